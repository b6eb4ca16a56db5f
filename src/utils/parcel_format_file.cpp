// The bounded reader of package files. Apart from the rest of the module so
// that the fuzz build takes the text checks without the settings.

#include "utils/parcel_format.h"

#include "config.h"
#include "utils/values.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <QFileInfo>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace parcel_format {

namespace {

constexpr double MIB = 1024.0 * 1024.0;

std::uint64_t ayarli_sinir() {
    const long long mb = std::clamp(config::get_int("PARCEL_FORMAT_AZAMI_MB", VARSAYILAN_AZAMI_MB), 0LL, 1LL << 20);
    return std::uint64_t(mb) << 20;
}

[[noreturn]] void cok_buyuk(std::uint64_t boyut, std::uint64_t sinir) {
    // Rounded up, so a file just over the limit never reads as the limit itself.
    const double mb = std::ceil(double(boyut) * 10.0 / MIB) / 10.0;
    throw OkumaHatasi("Dosya çok büyük: " + values::format_fixed(mb, 1) + " MB (üst sınır " +
                      values::format_g(double(sinir) / MIB, 6) + " MB)");
}

std::string yol_metni(const QString& yol) { return yol.toStdString(); }

#ifndef _WIN32
struct Tanitici {
    int fd;
    ~Tanitici() {
        if (fd >= 0) ::close(fd);
    }
};
#endif

// At most `sinir` + 1 bytes of a regular file.
std::string sinirli_oku(const QString& yol, std::uint64_t sinir) {
#ifdef _WIN32
    const QFileInfo bilgi(yol);
    if (!bilgi.exists()) throw OkumaHatasi("Dosya bulunamadı: " + yol_metni(yol));
    if (!bilgi.isFile()) throw OkumaHatasi("Düzenli bir dosya değil: " + yol_metni(yol));
    if (std::uint64_t(bilgi.size()) > sinir) cok_buyuk(std::uint64_t(bilgi.size()), sinir);
    QFile f(yol);
    if (!f.open(QIODevice::ReadOnly)) throw OkumaHatasi("Dosya açılamadı: " + yol_metni(yol) + " (" + f.errorString().toStdString() + ")");
    const QByteArray b = f.read(qint64(sinir + 1));
    if (f.error() != QFileDevice::NoError) throw OkumaHatasi("Dosya okunamadı: " + yol_metni(yol) + " (" + f.errorString().toStdString() + ")");
    if (std::uint64_t(b.size()) > sinir) cok_buyuk(std::uint64_t(b.size()), sinir);
    return b.toStdString();
#else
    // Non-blocking, so a FIFO put where the file was cannot hold the window; the
    // kind is judged on the opened file itself, not on the name.
    Tanitici t{::open(QFile::encodeName(yol).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (t.fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) throw OkumaHatasi("Dosya bulunamadı: " + yol_metni(yol));
        throw OkumaHatasi("Dosya açılamadı: " + yol_metni(yol) + " (" + std::strerror(e) + ")");
    }
    struct stat st {};
    if (::fstat(t.fd, &st) != 0) throw OkumaHatasi("Dosya açılamadı: " + yol_metni(yol) + " (" + std::strerror(errno) + ")");
    if (!S_ISREG(st.st_mode)) throw OkumaHatasi("Düzenli bir dosya değil: " + yol_metni(yol));
    if (std::uint64_t(st.st_size) > sinir) cok_buyuk(std::uint64_t(st.st_size), sinir);
    std::string bayt;
    bayt.resize(std::size_t(std::min<std::uint64_t>(std::uint64_t(st.st_size), sinir) + 1));
    std::size_t dolu = 0;
    // The file may grow while it is read: never past the limit + 1 bytes.
    while (dolu <= sinir) {
        if (dolu == bayt.size()) bayt.resize(std::size_t(std::min<std::uint64_t>(sinir + 1, bayt.size() * 2)));
        const ssize_t n = ::read(t.fd, bayt.data() + dolu, bayt.size() - dolu);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw OkumaHatasi("Dosya okunamadı: " + yol_metni(yol) + " (" + std::strerror(errno) + ")");
        }
        if (n == 0) break;
        dolu += std::size_t(n);
    }
    if (dolu > sinir) cok_buyuk(dolu, sinir);
    bayt.resize(dolu);
    return bayt;
#endif
}

}  // namespace

Json paketi_oku(const QString& yol, std::optional<std::uint64_t> azami_bayt) {
    return paket_metnini_coz(sinirli_oku(yol, azami_bayt ? *azami_bayt : ayarli_sinir()));
}

}  // namespace parcel_format
