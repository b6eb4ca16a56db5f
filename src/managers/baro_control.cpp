#include "managers/baro_control.h"

#include "config.h"
#include "server/account_control.h"
#include "server/replica_client.h"
#include "server/store_link.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/net/api_client.h"
#include "utils/net/http_opener.h"
#include "utils/values.h"
#include "views/baro_setting_view.h"
#include "window/desk_shell.h"

#include <QBuffer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace baro_control {

logging::Logger& log() { return logging::getLogger("managers.baro_control"); }

namespace {

std::string without_trailing_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string coordinate_text(const Json& rec, const char* key) {
    const Json& v = values::member(rec, key);
    const auto d = values::to_finite(v);
    if (!d) throw std::invalid_argument(std::string("\"") + key + "\" sayı değil: " + values::text_of(v));
    return values::format_fixed(*d, 5);
}

bool usable_qnh(const Json& rec) {
    return rec.is_object() && values::to_finite(values::member(rec, "hpa")).has_value();
}

}  // namespace

Json _istek(const std::string& server_url, const std::string& yol, const std::optional<std::string>& token,
            const std::string& yontem, const std::optional<Json>& govde, std::optional<double> zaman_asimi) {
    http_opener::Request req;
    req.method = yontem;
    req.url = without_trailing_slash(server_url) + yol;
    req.headers.emplace_back("User-Agent", api_client::user_agent());
    req.headers.emplace_back("Accept", "application/json");
    if (token && !token->empty()) req.headers.emplace_back("Authorization", "Bearer " + *token);
    if (govde) {
        req.headers.emplace_back("Content-Type", "application/json");
        const std::string text = json_text::dumps(*govde);  // non-ASCII as \u escapes
        req.body = QByteArray(text.data(), qsizetype(text.size()));
    }
    const bool own = zaman_asimi && std::isfinite(*zaman_asimi) && *zaman_asimi > 0;
    req.timeout_s = own ? *zaman_asimi : replica_client::default_timeout();
    const http_opener::Response r = http_opener::open(req);
    return api_client::strict_json(r.body);
}

Json qnh_oku(const std::string& server_url, const std::optional<std::string>& token) {
    const Json answer = _istek(server_url, "/api/qnh", token);
    const Json& map = values::member(answer, "qnh");
    Json out = Json::object();
    if (!map.is_object()) return out;
    // A record without a readable QNH is no QNH at all (never a number that throws later).
    for (auto it = map.begin(); it != map.end(); ++it)
        if (usable_qnh(it.value())) out[it.key()] = it.value();
    return out;
}

std::pair<bool, Json> qnh_yaz(const std::string& server_url, const std::optional<std::string>& token,
                              const std::string& icao, const Json& hpa) {
    try {
        const Json answer = _istek(server_url, "/api/qnh/" + store_link::quote(icao, ""), token, "PUT",
                                   Json{{"hpa", hpa}});
        if (!answer.is_object()) return {false, "sunucu yanıtı bir JSON nesnesi değil"};
        auto it = answer.find("kayit");
        return {true, it == answer.end() ? Json() : *it};
    } catch (const http_opener::HTTPError& e) {
        const std::string_view raw(e.body().constData(), std::size_t(e.body().size()));
        const Json body = api_client::valid_utf8(raw) ? json_text::try_loads(raw) : Json();
        const Json& err = values::member(body, "error");
        if (err.is_string() && !err.get_ref<const std::string&>().empty()) return {false, err};
        return {false, std::string(e.what())};
    } catch (...) {
        return {false, guard::current_what()};
    }
}

Json meydan_sicakliklari(const std::string& server_url, const std::optional<std::string>& token,
                         const Json& meydanlar) {
    Json out = Json::object();
    if (!meydanlar.is_array()) return out;
    const double timeout = config::get_double("WEATHER_HTTP_TIMEOUT_S", 3);
    for (const Json& m : meydanlar) {
        const Json& icao = values::member(m, "icao");
        Json answer;
        try {
            if (!m.is_object()) throw std::invalid_argument("meydan kaydı bir nesne değil");
            const std::string path =
                "/api/weather/point?lat=" + coordinate_text(m, "lat") + "&lon=" + coordinate_text(m, "lon");
            answer = _istek(server_url, path, token, "GET", std::nullopt, timeout);
        } catch (...) {
            log().warning("Meydan sıcaklığı okunamadı (" + values::text_of(icao) + "): " + guard::current_what());
            continue;
        }
        const Json& olculen = values::member(answer, "olculen");
        if (!olculen.is_array() || std::find(olculen.begin(), olculen.end(), Json("temp_c")) == olculen.end())
            continue;
        const auto t = values::to_finite(values::member(answer, "temp_c"));
        if (!t || !icao.is_string()) continue;
        out[icao.get<std::string>()] = Json{{"temp_c", *t}};
    }
    return out;
}

bool isci_calisiyor(const QPointer<QThread>& w) { return helpers::thread_calisiyor(w); }

AltimetreWorker::AltimetreWorker(const std::optional<std::string>& server_url_,
                                 const std::optional<std::string>& token_, bool tablo_da_, QObject* parent,
                                 bool sicaklik_da_, const Json& meydanlar_)
    : QThread(parent),
      server_url(without_trailing_slash(server_url_.value_or(""))),
      token(token_),
      tablo_da(tablo_da_),
      sicaklik_da(sicaklik_da_),
      meydanlar(meydanlar_.is_array() ? meydanlar_ : Json::array()) {
    qRegisterMetaType<Json>("Json");
}

Json AltimetreWorker::_yenile() const {
    Json veri = Json{{"qnh", nullptr}, {"meydanlar", nullptr}, {"sicaklik", nullptr}};
    if (tablo_da) {
        try {
            auto book = replica_client::parametre_dosyasi_oku(TABLO_DOSYASI);
            if (book) veri["meydanlar"] = irtifa::meydan_tablosu_oku(book->data());
        } catch (...) {
            log().warning("Geçiş irtifası tablosu okunamadı: " + guard::current_what());
        }
    }
    if (!server_url.empty()) {
        try {
            veri["qnh"] = qnh_oku(server_url, token);
        } catch (...) {
            log().warning("Ortak QNH okunamadı: " + guard::current_what());
        }
    }
    // Without a QNH answer there is nothing to ask temperatures for, and an
    // empty map would wipe the temperatures held: "sicaklik" stays null.
    if (sicaklik_da && !server_url.empty() && veri["qnh"].is_object()) {
        const Json& tablo = veri["meydanlar"];
        const Json& liste = tablo.is_array() && !tablo.empty() ? tablo : meydanlar;
        const Json& qnh = veri["qnh"];
        Json adaylar = Json::array();
        for (const Json& m : liste) {
            const Json& icao = values::member(m, "icao");
            if (icao.is_string() && qnh.contains(icao.get<std::string>())) adaylar.push_back(m);
        }
        veri["sicaklik"] = meydan_sicakliklari(server_url, token, adaylar);
    }
    return veri;
}

void AltimetreWorker::run() {
    Json veri;
    if (guard::run("Altimetre yenilemesi başarısız: ", [&] { veri = _yenile(); }, &log())) emit sonuc(veri);
}

}  // namespace baro_control

// ---------------------------------------------------------------- the mixin

using baro_control::AltimetreWorker;
using baro_control::log;

MainWindow& BaroControlMixin::win() { return static_cast<MainWindow&>(*this); }
const MainWindow& BaroControlMixin::win() const { return static_cast<const MainWindow&>(*this); }

BaroControlMixin::~BaroControlMixin() {
    // The worker is the window's child: one still running must outlive the window.
    if (AltimetreWorker* w = _altimetre_worker.data()) {
        // Its finished signal already asks for its deletion.
        if (w->isRunning()) w->setParent(nullptr);
    }
}

double BaroControlMixin::_yoklama_sn() {
    const auto v = config::get("QNH_YOKLAMA_SN");
    const auto d = v ? values::to_finite(*v) : std::nullopt;
    if (d && *d > 0) return *d;
    if (std::exchange(_yoklama_uyarildi, true)) return 60.0;
    log().warning("QNH_YOKLAMA_SN geçersiz (" + (v ? values::text_of(*v) : std::string("yok")) +
                  "), 60 sn kullanılıyor");
    return 60.0;
}

long long BaroControlMixin::_adim(const char* anahtar, std::optional<double> varsayilan, double yoklama_sn) {
    const auto v = config::get(anahtar);
    std::optional<double> d = v ? values::to_finite(*v) : std::nullopt;
    if (!d) {
        if (!varsayilan) throw std::runtime_error(std::string(anahtar) + " ayarı yok ya da sayı değil");
        d = varsayilan;
    }
    const double q = std::floor(*d / std::max(1.0, yoklama_sn));
    if (!(q >= 1)) return 1;
    return q >= 1e15 ? static_cast<long long>(1e15) : static_cast<long long>(q);
}

void BaroControlMixin::altimetre_baslat() {
    altimetre = irtifa::AltimetreDurumu();
    _altimetre_worker = nullptr;
    _altimetre_tablo_sayac = 0;
    delete _altimetre_zamanlayici.data();  // a second start keeps one timer
    auto* timer = new QTimer(&win());
    _altimetre_zamanlayici = timer;
    QObject::connect(timer, &QTimer::timeout, &win(), [this] {
        guard::run("Altimetre yenilenemedi: ", [this] { _altimetre_tazele(); }, &log());
    });
    const double ms = std::floor(_yoklama_sn() * 1000.0);
    timer->start(static_cast<int>(std::clamp(ms, 1.0, double(INT_MAX))));
    // Precise: a coarse timer may fire up to 5 % early, before the 3 s are up.
    QTimer::singleShot(3000, Qt::PreciseTimer, &win(), [this] {
        guard::run("Altimetre yenilenemedi: ", [this] { _altimetre_tazele(true); }, &log());
    });
}

void BaroControlMixin::_altimetre_tazele(std::optional<bool> tablo) {
    if (baro_control::isci_calisiyor(_altimetre_worker)) return;
    const auto url = win()._get_server_url();
    if (!url || url->empty()) return;
    const double yoklama = _yoklama_sn();
    if (!tablo) {
        const long long adim = _adim("GECIS_TABLOSU_YOKLAMA_SN", std::nullopt, yoklama);
        _altimetre_tablo_sayac += 1;
        tablo = _altimetre_tablo_sayac % adim == 0 || altimetre.meydanlar.empty();
    }
    const auto token = win()._sunucu_oturum_token();
    const long long sicaklik_adim = _adim("SICAKLIK_YOKLAMA_SN", 600.0, yoklama);
    bool yeni_qnh = false;
    for (auto it = altimetre.qnh.begin(); it != altimetre.qnh.end() && !yeni_qnh; ++it)
        yeni_qnh = !_sicaklik_denenen || !_sicaklik_denenen->count(it.key());
    const bool sicaklik_da = _altimetre_tablo_sayac % sicaklik_adim == 0 || yeni_qnh;

    auto* w = new AltimetreWorker(*url, token, *tablo, &win(), sicaklik_da, altimetre.meydanlar);
    const long long ilk_kayit = _kayit_sayac;
    QObject::connect(w, &AltimetreWorker::sonuc, &win(), [this, ilk_kayit](const Json& veri) {
        guard::run("Altimetre sonucu işlenemedi: ", [&] { _altimetre_sonucu(veri, ilk_kayit); }, &log());
    });
    QObject::connect(w, &QThread::finished, &win(), [this, w] { _altimetre_isci_bitti(w); });
    QObject::connect(w, &QThread::finished, w, &QObject::deleteLater);
    _altimetre_worker = w;
    w->start();
}

void BaroControlMixin::_altimetre_isci_bitti(QThread* w) {
    if (_altimetre_worker.data() == w) _altimetre_worker = nullptr;
}

namespace {

// A QnhRecord's "zaman" in seconds since the epoch, or absent when unreadable.
std::optional<long long> zaman_sn(const Json& kayit) {
    const auto yas = irtifa::qnh_yasi_saat(kayit, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    if (!yas) return std::nullopt;
    return std::llround(-*yas * 3600.0);
}

}  // namespace

void BaroControlMixin::_kayitlari_uygula(Json& qnh, long long ilk_kayit) const {
    for (const Kayit& k : _kayitlar) {
        if (k.sira < ilk_kayit) continue;
        auto it = qnh.find(k.icao);
        if (it != qnh.end()) {
            // The refresh read a record newer than this save: it stands.
            const auto gelen = zaman_sn(*it);
            if (gelen && k.zaman && *gelen > *k.zaman) continue;
        }
        if (k.kayit.is_null()) {
            if (it != qnh.end()) qnh.erase(it);
        } else {
            qnh[k.icao] = k.kayit;
        }
    }
}

void BaroControlMixin::_altimetre_sonucu(const Json& veri, std::optional<long long> ilk_kayit) {
    const Json& meydanlar = values::member(veri, "meydanlar");
    if (!meydanlar.is_null()) altimetre.meydanlar = meydanlar;
    const Json& qnh = values::member(veri, "qnh");
    if (!qnh.is_null()) {
        Json yeni = qnh;
        if (ilk_kayit) {
            _kayitlari_uygula(yeni, *ilk_kayit);
            // Saves older than this refresh are in what it read.
            std::erase_if(_kayitlar, [&](const Kayit& k) { return k.sira < *ilk_kayit; });
        }
        altimetre.qnh = std::move(yeni);
    }
    const Json& sicaklik = values::member(veri, "sicaklik");
    if (!sicaklik.is_null()) {
        altimetre.sicaklik = sicaklik;
        std::set<std::string> denenen;
        for (auto it = altimetre.qnh.begin(); it != altimetre.qnh.end(); ++it) denenen.insert(it.key());
        _sicaklik_denenen = std::move(denenen);
    }
    if (_qnh_penceresi && _qnh_penceresi->isVisible()) _qnh_penceresi->durumu_goster(altimetre);
}

std::pair<bool, Json> BaroControlMixin::qnh_kaydet(const std::string& icao, std::optional<double> hpa) {
    const auto url = win()._get_server_url();
    if (!url || url->empty()) return {false, "Server not connected"};
    const std::string deger = hpa ? json_text::repr(*hpa) : std::string("boş");
    if (!qnh_duzenleyebilir_mi()) {
        const std::string m = "Editing permission is required to enter QNH.";
        log().warning("QNH yazılamadı (" + icao + "): " + m);
        return {false, m};
    }
    const auto token = win()._sunucu_oturum_token();
    auto [ok, payload] = baro_control::qnh_yaz(*url, token, icao, hpa ? Json(*hpa) : Json());
    if (!ok) {
        log().warning("QNH yazılamadı (" + icao + "): " + values::text_of(payload));
        return {ok, payload};
    }
    const bool kayit = payload.is_object() && !payload.empty();
    if (kayit) {
        altimetre.qnh[icao] = payload;
    } else if (altimetre.qnh.contains(icao)) {
        altimetre.qnh.erase(icao);
    }
    // Remembered so that a refresh already under way does not undo it.
    Kayit k{_kayit_sayac++, icao, kayit ? payload : Json(), std::nullopt};
    k.zaman = kayit ? zaman_sn(payload) : std::optional<long long>(QDateTime::currentSecsSinceEpoch());
    _kayitlar.push_back(std::move(k));
    if (_kayitlar.size() > 1000) _kayitlar.erase(_kayitlar.begin());
    log().info("QNH güncellendi: " + icao + " = " + deger);
    return {ok, payload};
}

bool BaroControlMixin::qnh_duzenleyebilir_mi() const {
    try {
        const std::string rol = account_control::account_control().sunucu_rolu();
        return rol == "editor" || rol == "admin";
    } catch (...) {
        return false;
    }
}

void BaroControlMixin::qnh_penceresini_ac() {
    if (!_qnh_penceresi) {
        baro_setting_view::QnhSahibi sahip;
        sahip.duzenleyebilir = [this] { return qnh_duzenleyebilir_mi(); };
        sahip.kaydet = [this](const std::string& icao, std::optional<double> hpa) { return qnh_kaydet(icao, hpa); };
        sahip.altimetre = [this]() -> const irtifa::AltimetreDurumu& { return altimetre; };
        _qnh_penceresi = new baro_setting_view::QnhPenceresi(&win(), std::move(sahip));
    }
    _qnh_penceresi->durumu_goster(altimetre);
    _qnh_penceresi->show();
    _qnh_penceresi->raise();
    _altimetre_tazele(true);
}

void BaroControlMixin::altimetre_kapat(int bekleme_ms) {
    if (_altimetre_zamanlayici) _altimetre_zamanlayici->stop();
    AltimetreWorker* w = _altimetre_worker.data();
    if (!w || !w->isRunning()) return;
    if (w->wait(std::max(0, bekleme_ms))) return;
    log().warning("Altimetre thread'i zamanaşımı, kendi bitmesi bekleniyor...");
    // Kept alive and counted among the threads left running until it finishes.
    win()._thread_birak(w);
}
