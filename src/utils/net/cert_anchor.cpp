#include "utils/net/cert_anchor.h"

#include "config.h"
#include "utils/logger.h"
#include "utils/net/api_client.h"
#include "utils/net/egress_rules.h"
#include "utils/net/session_pool.h"
#include "utils/values.h"
#include "utils/helpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace cert_anchor {

namespace {

logging::Logger& log() { return logging::getLogger("utils.cert_anchor"); }

using values::ascii_lower;

using values::ascii_trim;

// The table is replaced whole; readers see the old one or the new one.
std::mutex g_pin_mutex;
std::shared_ptr<const std::map<std::string, std::string>> g_pinler =
    std::make_shared<const std::map<std::string, std::string>>();

std::shared_ptr<const std::map<std::string, std::string>> pin_tablosu() {
    std::lock_guard lk(g_pin_mutex);
    return g_pinler;
}

std::string app_folder(const std::optional<std::string>& app_dir) {
    if (app_dir) return *app_dir;
    try {
        return config::get_app_dir();
    } catch (...) {
        return helpers::user_folder("data");
    }
}

}  // namespace

std::string parmak_izi_hesapla(const QByteArray& der) {
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex().toStdString();
}

std::string _normalize(std::optional<std::string_view> pin) {
    if (!pin || pin->empty()) return {};
    std::string out;
    for (char c : *pin) {
        if (c == ':' || std::isspace(static_cast<unsigned char>(c))) continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool pin_bicimi_gecerli(std::string_view pin) {
    return pin.size() == 64 &&
           std::all_of(pin.begin(), pin.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> pin_oku(const std::optional<std::string>& app_dir) {
    const char* env = std::getenv("KIRVO_CERT_ANCHOR");
    const std::string from_env = _normalize(env ? std::string_view(env) : std::string_view());
    if (!from_env.empty()) return from_env;

    const QString path = QDir(QString::fromStdString(app_folder(app_dir))).filePath("_data/.cert_anchor");
    const QFileInfo fi(path);
    if (fi.exists() && fi.isFile()) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            log().warning("Cert anchor dosyası okunamadı (" + path.toStdString() + "): " + f.errorString().toStdString());
        } else {
            const QByteArray all = f.readAll();
            if (f.error() != QFileDevice::NoError) {
                log().warning("Cert anchor dosyası okunamadı (" + path.toStdString() + "): " +
                              f.errorString().toStdString());
            } else {
                if (!api_client::valid_utf8(std::string_view(all.constData(), static_cast<std::size_t>(all.size()))))
                    throw std::runtime_error("Cert anchor dosyası UTF-8 değil: " + path.toStdString());
                const QByteArray text = all.startsWith("\xEF\xBB\xBF") ? all.mid(3) : all;
                for (const QByteArray& raw : text.split('\n')) {
                    const std::string line = ascii_trim(raw.toStdString());
                    if (line.empty() || line[0] == '#') continue;
                    return _normalize(line);
                }
            }
        }
    }
    try {
        const std::string s = _normalize(config::get_string("VOV_SERVER_CERT_ANCHOR", ""));
        if (!s.empty()) return s;
    } catch (...) {
    }
    return std::nullopt;
}

std::string url_makinesi(std::string_view url) {
    const QUrl u(QString::fromUtf8(url.data(), static_cast<int>(url.size())));
    if (!u.isValid() || u.authority().isEmpty() || url.find("//") == std::string_view::npos) return {};
    return ascii_lower(u.host().toStdString());
}

std::set<std::string> ayarlardaki_makineler() {
    std::set<std::string> out;
    try {
        for (const char* key : {"VOV_SERVER_URL", "DB_SERVER_URL"}) {
            const std::string h = url_makinesi(config::get_string(key, ""));
            if (!h.empty()) out.insert(h);
        }
        const std::string host = config::get_string("VOV_SERVER_HOST", "");
        if (!host.empty()) out.insert(ascii_lower(host));
    } catch (...) {
    }
    return out;
}

std::map<std::string, std::string> pinli_makineler() { return *pin_tablosu(); }

// ---------------------------------------------------------------- transport

std::shared_ptr<const http_opener::TlsContext> pinli_baglam() {
    static std::atomic<std::shared_ptr<const http_opener::TlsContext>*> slot{nullptr};
    static std::mutex kilit;
    if (auto* p = slot.load(std::memory_order_acquire)) return *p;
    std::lock_guard lk(kilit);
    if (auto* p = slot.load(std::memory_order_relaxed)) return *p;
    auto ctx = std::make_shared<http_opener::TlsContext>();
    ctx->verify_peer = false;
    ctx->protocol = QSsl::TlsV1_2OrLater;
    auto* holder = new std::shared_ptr<const http_opener::TlsContext>(std::move(ctx));  // lives for the process
    slot.store(holder, std::memory_order_release);
    return *holder;
}

PinliHTTPSConnection::PinliHTTPSConnection(std::string host, int port, std::string pin,
                                           std::shared_ptr<const http_opener::TlsContext> context,
                                           std::optional<double> timeout_s)
    : Connection(std::move(host), port, true, context ? std::move(context) : pinli_baglam(), timeout_s),
      beklenen_pin(std::move(pin)) {}

void PinliHTTPSConnection::connect() {
    connect_socket();
    const QByteArray der = peer_certificate_der();
    if (der.isEmpty()) {
        close();
        throw PinDogrulanamadi("Sunucu sertifikası alınamadı — pin doğrulanamıyor");
    }
    const std::string gorulen = parmak_izi_hesapla(der);
    if (gorulen != beklenen_pin) {
        close();
        throw PinDogrulanamadi("Sunucu sertifikasının parmak izi UYUŞMUYOR.\n  beklenen: " + beklenen_pin +
                               "\n  görülen : " + gorulen +
                               "\nSertifika yenilendiyse _data/.cert_anchor güncellenmeli; yenilenmediyse araya "
                               "giren bir taraf var.");
    }
}

std::shared_ptr<PinliHTTPSConnection> PinliBaglantiTuru::olustur(const std::string& host, int port,
                                                                 std::optional<double> timeout_s) const {
    return std::make_shared<PinliHTTPSConnection>(host, port, beklenen_pin, pinli_baglam(), timeout_s);
}

std::shared_ptr<const PinliBaglantiTuru> _pinli_sinif(const std::string& pin) {
    static std::mutex kilit;
    static std::map<std::string, std::shared_ptr<const PinliBaglantiTuru>> siniflar;
    {
        std::lock_guard lk(kilit);
        auto it = siniflar.find(pin);
        if (it != siniflar.end()) return it->second;
    }
    auto tur = std::make_shared<const PinliBaglantiTuru>(pin);
    std::lock_guard lk(kilit);
    siniflar[pin] = tur;
    return tur;
}

PinliHTTPSHandler::PinliHTTPSHandler(std::map<std::string, std::string> pinler)
    : HTTPSHandler(http_opener::default_context()), _pinler(std::move(pinler)) {}

http_opener::Response PinliHTTPSHandler::open(const http_opener::Request& req) {
    const http_opener::UrlParts p = http_opener::split_url(req.url);
    const std::string makine = ascii_lower(p.host);
    auto it = _pinler.find(makine);
    if (it == _pinler.end() || it->second.empty()) return HTTPSHandler::open(req);
    const std::string pin = it->second;
    auto tur = _pinli_sinif(pin);
    const std::string ana = p.host;
    const int port = p.port;
    session_pool::BaglantiOlustur olustur = [tur, ana, port](std::optional<double> zaman) -> session_pool::Baglanti {
        return tur->olustur(ana, port, zaman);
    };
    return session_pool::havuzlu_istek(req, makine, port, olustur, nullptr, pin);
}

std::pair<bool, std::string> kur(const std::optional<std::string>& pin_arg,
                                 const std::optional<std::vector<std::string>>& makineler,
                                 const std::optional<std::string>& app_dir) {
    std::string pin;
    if (pin_arg && !pin_arg->empty()) pin = _normalize(*pin_arg);
    else pin = pin_oku(app_dir).value_or("");
    if (pin.empty()) {
        // Without a pin the opener stays as it is: HTTPS with ordinary
        // verification, plain HTTP only to this machine.
        log().info("Cert anchor bulunamadı — sunucuya yalnızca doğrulanmış HTTPS ile bağlanılıyor (düz HTTP yalnızca "
                   "bu makineye). `Sunucu/tls_kimlik` ile sertifika üretip _data/.cert_anchor dosyasına yazın.");
        return {false, "pin yok"};
    }
    if (!pin_bicimi_gecerli(pin)) {
        log().warning("Cert anchor biçimi geçersiz (64 haneli SHA-256 bekleniyor): '" + pin.substr(0, 24) +
                      "' — pin UYGULANMADI.");
        return {false, "pin biçimi geçersiz"};
    }
    std::set<std::string> hosts;
    if (makineler) {
        for (const auto& h : *makineler)
            if (!h.empty()) hosts.insert(ascii_lower(h));
    } else {
        hosts = ayarlardaki_makineler();
    }
    if (hosts.empty()) return {false, "pinlenecek sunucu adresi yok"};

    auto table = std::make_shared<std::map<std::string, std::string>>();
    for (const auto& h : hosts) (*table)[h] = pin;
    {
        std::lock_guard lk(g_pin_mutex);
        g_pinler = table;
    }
    egress_rules::kapiyi_kur({std::make_shared<PinliHTTPSHandler>(*table)});
    std::string names;
    for (const auto& h : hosts) names += (names.empty() ? "" : ", ") + h;
    log().info("Cert anchor kuruldu (" + pin.substr(0, 16) + "…) — sunucular: " + names);
    return {true, "kuruldu"};
}

bool sertifika_karari(const QUrl& url, const QList<QSslCertificate>& zincir, const std::optional<std::string>& pin_arg) {
    std::string pin;
    if (pin_arg) {
        pin = *pin_arg;
    } else {
        const auto table = pin_tablosu();
        auto it = table->find(ascii_lower(url.host().toStdString()));
        if (it != table->end()) pin = it->second;
        // A pin file that cannot be decoded reaches the caller, which rejects.
        if (pin.empty()) pin = pin_oku().value_or("");
    }
    if (pin.empty()) return false;
    if (zincir.isEmpty()) {
        log().warning("Sertifika zinciri BOŞ — reddedildi (" + url.toString().toStdString() + ")");
        return false;
    }
    const std::string ozet = zincir.front().digest(QCryptographicHash::Sha256).toHex().toStdString();
    if (ozet == pin) {
        log().debug("Sahne sertifikası pin ile doğrulandı (" + url.toString().toStdString() + ")");
        return true;
    }
    log().warning("Sahne sertifikası REDDEDİLDİ — parmak izi uyuşmuyor.\n  url      : " + url.toString().toStdString() +
                  "\n  beklenen : " + pin + "\n  görülen  : " + ozet);
    return false;
}

}  // namespace cert_anchor
