// A group's name cleaned: the part of the group model that the data-package
// check shares, with no setting read here but the length limit.

#include "utils/group_model.h"

#include <QChar>
#include <QLatin1Char>
#include <QString>
#include <QStringList>

namespace group_model {

namespace {

bool kontrol_mu(char32_t c) { return c <= 0x1F || c == 0x7F; }
bool bosluk_mu(char32_t c) { return c == 0x20 || (c >= 0x80 && QChar::isSpace(c)); }

}  // namespace

// One name cleaned, N = the length limit in code points. The UTF-8 text is
// walked in place: only white space and control characters are rewritten.
std::string _ad_kirp(std::string_view ad, std::size_t n) {
    std::string out;
    out.reserve(ad.size());
    std::size_t adet = 0;  // code points in `out`
    bool bosluk = false;
    std::size_t i = 0;
    while (i < ad.size() && adet <= n) {
        const auto b = static_cast<unsigned char>(ad[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        if (i + len > ad.size()) len = 1;
        char32_t c = b;
        if (len > 1) {
            c = b & (0x3F >> (len - 1));
            for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(ad[i + k]) & 0x3F);
        }
        if (kontrol_mu(c) || bosluk_mu(c)) {
            bosluk = true;
        } else {
            if (bosluk && adet) {
                out.push_back(' ');
                ++adet;
            }
            bosluk = false;
            out.append(ad.substr(i, len));
            ++adet;
        }
        i += len;
    }
    if (adet > n) {
        // Cut back to n code points, then drop the space the cut may end on.
        std::size_t at = out.size();
        while (adet > n) {
            do --at;
            while (at > 0 && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80);
            --adet;
        }
        out.resize(at);
        while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    return out;
}

std::string ad_temizle(const Json& ad) { return ad.is_string() ? ad_temizle(ad.get<std::string>()) : std::string(); }

std::string ad_temizle(const std::string& ad) { return _ad_kirp(ad, static_cast<std::size_t>(_azami_uzunluk())); }

std::string paket_grup_adi(const std::string& paket, const Json& adlar) {
    if (adlar.is_object() && !adlar.empty()) {
        const auto it = adlar.find(paket);
        if (it != adlar.end()) {
            std::string ad = ad_temizle(*it);
            if (!ad.empty()) return ad;
        }
    }
    const QString id = QString::fromStdString(paket);
    QStringList parcalar;
    for (const QString& p : id.split(QLatin1Char('_'), Qt::SkipEmptyParts)) {
        const qsizetype ilk = p.at(0).isHighSurrogate() && p.size() > 1 ? 2 : 1;
        parcalar << p.left(ilk).toUpper() + p.mid(ilk);
    }
    return ad_temizle(parcalar.join(QLatin1Char(' ')).toStdString());
}

}  // namespace group_model
