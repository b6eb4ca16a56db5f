/*
 * Asks the server for the administrative names of points, for settlement searches and for road
 * routes, and keeps the names in a cache keyed by rounded coordinates. The request classes do
 * their blocking GET in run and report through one bitti signal, with an error text that is empty
 * on success. IdariKonumServisi fills records from the cache, collects the missing keys in
 * _bekleyen and lets one worker thread at a time fetch them. The answer comes back to the
 * service's own thread, where _bitti stores it, passes it to the page and starts the next request
 * if more keys are waiting.
 */
#include "server/geodata_link.h"

#include "config.h"
#include "server/vessel_feed.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/net/http_opener.h"
#include "utils/values.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <cmath>

namespace geodata_link {

namespace {

logging::Logger& log() { return applog::logger(); }

// The same number of digits rounds the cache keys and writes them into the request, so the server
// is asked about exactly the point that the key names.
int ondalik() { return int(config::required_whole("VEKTOR_IDARI_ONDALIK", 0, 12)); }

double ayar_saniye(const char* key) { return config::required_number(key); }

// "True" as the server's flags are read: anything but false, null, 0, "", [] and {}.
bool dogru(const Json& obj, const char* key) { return values::truthy(values::member(obj, key)); }

// Cuts by code points rather than bytes, so a multi-byte character is not split. Text shorter than
// n comes back whole.
std::string cut_chars(const std::string& text, int n) {
    const std::u32string u = QString::fromStdString(text).toStdU32String();
    return QString::fromStdU32String(u.substr(0, std::size_t(n))).toStdString();
}

double monotonic_s() {
    using namespace std::chrono;
    // A steady clock is used because the retry pause compares two readings; a change of the system
    // time must not shorten or lengthen it.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Wraps a fixed value as a Metin, for callers whose address or token does not change.
Metin sabit(std::optional<std::string> text) {
    return [text = std::move(text)] { return text; };
}

HttpDurumHatasi::HttpDurumHatasi(int c, std::string a)
    : std::runtime_error("HTTP " + std::to_string(c) + " " + a), code(c), ayrinti(std::move(a)) {}

// The start of the answer goes into the message for diagnosis; the cut at 200 characters keeps a
// large answer out of the log.
BeklenmeyenYanit::BeklenmeyenYanit(const Json& answer)
    : std::runtime_error("Beklenmeyen yanıt: " + cut_chars(json_text::compact(answer), 200)) {}

// The request paths begin with "/", so all trailing slashes go. An address of nothing but slashes
// becomes empty, which the requests treat as no server.
std::string taban_url(const std::optional<std::string>& url) {
    std::string u = url.value_or("");
    while (!u.empty() && u.back() == '/') u.pop_back();
    return u;
}

// Turns an HTTP error status into HttpDurumHatasi with the server's own detail; other failures
// pass through unchanged. A timeout of 0 or less selects the configured one.
Json json_getir(const std::string& url, const Metin& token, double timeout, long long max_body) {
    http_opener::Request req;
    req.url = url;
    req.headers = {{"User-Agent", config::required_text("HTTP_USER_AGENT")}, {"Accept", "application/json"}};
    // The token is asked for at each request, so a renewed one is used at once. Without a supplier
    // or with an empty token, the request goes out without an Authorization header.
    const std::optional<std::string> t = token ? token() : std::nullopt;
    if (t && !t->empty()) req.headers.emplace_back("Authorization", "Bearer " + *t);
    req.timeout_s = timeout > 0 ? timeout : ayar_saniye("VEKTOR_IDARI_TIMEOUT_S");
    req.max_body = max_body;
    http_opener::Response res;
    try {
        res = http_opener::open(req);
    } catch (const http_opener::HTTPError& e) {
        std::string ayrinti;
        const QByteArray& body = e.body();
        const Json j = body.isEmpty() ? Json::object()
                                      : json_text::try_loads(std::string_view(body.constData(), std::size_t(body.size())));
        // The detail stays empty when the error body is not a JSON object, and istek_hatasi then
        // falls back to the bare code.
        if (j.is_object()) ayrinti = values::text_of(values::member(j, "error"));
        throw HttpDurumHatasi(e.code(), ayrinti);
    }
    // An empty body becomes {}, which has no "success", so the callers here reject it as an
    // unexpected answer.
    if (res.body.isEmpty()) return Json::object();
    return vessel_feed::parse_answer(res);
}

namespace {

std::optional<NoktaAnahtari> anahtar(const Json& lat, const Json& lon, int n) {
    const auto a = values::to_double(lat);
    const auto o = values::to_double(lon);
    if (!a || !o) return std::nullopt;
    // The range test is negated so that NaN, which fails every comparison, is refused as well.
    if (!(*a >= -90.0 && *a <= 90.0 && *o >= -180.0 && *o <= 180.0)) return std::nullopt;
    // Adding 0.0 turns a -0.0 into 0.0: both are one key.
    return NoktaAnahtari{vessel_feed::rounded(*a, n) + 0.0, vessel_feed::rounded(*o, n) + 0.0};
}

}  // namespace

// Reads the digit setting on each call; loops over many records use anahtar with the digits read
// once.
std::optional<NoktaAnahtari> nokta_anahtari(const Json& lat, const Json& lon) { return anahtar(lat, lon, ondalik()); }

// Joins country, province and district, leaving out empty parts: ulke "A", il "" and ilce "C" give
// "A / C". Without a country the fixed text is returned, and being text it is cached like any
// other answer.
std::string idari_metin(const Json& sonuc) {
    if (!sonuc.is_object() || !values::truthy(values::member(sonuc, "ulke"))) return "Belirlenemedi";
    std::string out = values::text_of(sonuc["ulke"]);
    for (const char* k : {"il", "ilce"}) {
        const Json& v = values::member(sonuc, k);
        if (values::truthy(v)) out += " / " + values::text_of(v);
    }
    return out;
}

// Writes "lat,lon" pairs separated by ";": with 3 digits, two points read
// "41.012,29.005;39.900,32.850".
std::string nokta_listesi(const std::vector<NoktaAnahtari>& parti) {
    const int n = ondalik();
    std::string out;
    // An estimate that saves reallocations; a wrong one would not change the result.
    out.reserve(parti.size() * std::size_t(2 * n + 10));
    for (std::size_t i = 0; i < parti.size(); ++i) {
        if (i) out += ';';
        out += values::format_fixed(parti[i].lat, n);
        out += ',';
        out += values::format_fixed(parti[i].lon, n);
    }
    return out;
}

std::string yer_arama_sorgusu(const Json& parametreler) {
    std::string out;
    if (!parametreler.is_object()) return out;
    for (auto it = parametreler.begin(); it != parametreler.end(); ++it) {
        const Json& v = it.value();
        // Only null and the empty string are left out; 0 and false are real values and go out.
        if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) continue;
        if (!out.empty()) out += '&';
        out += vessel_feed::form_escape(it.key()) + "=" + vessel_feed::form_escape(values::text_of(v));
    }
    return out;
}

// Call this only from inside a catch block: the bare throw raises the current exception again to
// sort it by type, and without one the program would terminate.
QString istek_hatasi(const std::string& yok_503) {
    try {
        throw;
    } catch (const HttpDurumHatasi& e) {
        // 401 and 503 have fixed texts that win over the server's detail. Any other code shows the
        // detail, or for example "HTTP 404" when there is none.
        if (e.code == 401) return QStringLiteral("Oturum yok ya da süresi dolmuş");
        if (e.code == 503) return QString::fromStdString(yok_503);
        if (!e.ayrinti.empty()) return QString::fromStdString(e.ayrinti);
        return QStringLiteral("HTTP %1").arg(e.code);
    } catch (...) {
        return QString::fromStdString("Sunucuya ulaşılamadı: " + guard::current_what());
    }
}

// ---- the administrative look-up ----

IdariKonumIstegi::IdariKonumIstegi(const std::optional<std::string>& url, std::vector<NoktaAnahtari> keys, Metin t,
                                   std::optional<double> to)
    : sunucu_url(taban_url(url)), anahtarlar(std::move(keys)), token(std::move(t)),
      timeout(to ? *to : ayar_saniye("VEKTOR_IDARI_TIMEOUT_S")) {}

// Fetches one batch. There must be exactly one result per point, in the same order, because run
// pairs them by index; any other count is rejected as a whole.
std::vector<Json> IdariKonumIstegi::_getir(const std::vector<NoktaAnahtari>& parti) const {
    // Digits, ".", "-", "," and ";" are all the list holds: it goes out as it is.
    const Json ans = json_getir(sunucu_url + "/api/vektor/nerede?noktalar=" + nokta_listesi(parti), token, timeout);
    if (!ans.is_object() || !dogru(ans, "success") || !ans.contains("sonuclar") || !ans["sonuclar"].is_array() ||
        ans["sonuclar"].size() != parti.size())
        throw BeklenmeyenYanit(ans);
    return std::vector<Json>(ans["sonuclar"].begin(), ans["sonuclar"].end());
}

// Emits bitti once, whatever happens. If a later batch fails, the names from the earlier ones are
// still delivered along with the error.
void IdariKonumIstegi::run() {
    IdariSonuc sonuc;
    QString hata;
    try {
        if (sunucu_url.empty()) {
            hata = QStringLiteral("Sunucu bağlantısı yok");
        } else {
            const double raw = config::required_number("VEKTOR_IDARI_TOPLU_AZAMI");
            // Keeps the batch size at 1 or more, since a step of 0 would never end the loop below:
            // 0.5 is cut to 0 and raised to 1, while 2.9 becomes 2. The upper bound keeps the
            // conversion to an integer in range.
            const std::size_t azami = std::size_t(std::max(1.0, std::trunc(std::min(raw, 1e9))));
            // 250 keys with a limit of 100 go out as batches of 100, 100 and 50.
            for (std::size_t i = 0; i < anahtarlar.size(); i += azami) {
                const std::vector<NoktaAnahtari> parti(anahtarlar.begin() + std::ptrdiff_t(i),
                                                       anahtarlar.begin() + std::ptrdiff_t(std::min(anahtarlar.size(), i + azami)));
                const std::vector<Json> kayitlar = _getir(parti);
                for (std::size_t k = 0; k < parti.size(); ++k) sonuc.emplace_back(parti[k], idari_metin(kayitlar[k]));
            }
        }
    } catch (...) {
        // An HTTP status reads "HTTP <code> <detail>", the rest their own description.
        hata = QString::fromStdString(guard::current_what());
        // An empty hata means success to the receiver, so a failure without a description needs
        // some text.
        if (hata.isEmpty()) hata = QStringLiteral("bilinmeyen hata");
    }
    Q_EMIT bitti(sonuc, hata);
}

// ---- settlement search and road route ----

namespace {

// The common run of both requests: one GET, the answer checked, one bitti.
template <class Istek, class Kabul>
void tek_get(Istek& r, const std::string& url, const char* yok_503, Kabul kabul) {
    // Stays null unless the whole answer is accepted, so the receiver gets either data or an error
    // text.
    Json veri;
    QString hata;
    try {
        if (r.sunucu_url.empty()) {
            hata = QStringLiteral("Sunucu bağlantısı yok");
        } else {
            Json ans = json_getir(url, r.token, r.timeout);
            // The request's own test runs last, when the answer is known to be an object that
            // reports success.
            if (!ans.is_object() || !dogru(ans, "success") || !kabul(ans)) throw BeklenmeyenYanit(ans);
            veri = std::move(ans);
        }
    } catch (...) {
        hata = istek_hatasi(yok_503);
        veri = nullptr;
    }
    // sira goes back unchanged, so the receiver can tell which request this answer belongs to.
    Q_EMIT r.bitti(r.sira, veri, hata);
}

}  // namespace

YerAramaIstegi::YerAramaIstegi(const std::optional<std::string>& url, const Json& p, int s, Metin t,
                               std::optional<double> to)
    : sunucu_url(taban_url(url)), parametreler(p.is_object() ? p : Json::object()), sira(s), token(std::move(t)),
      timeout(to ? *to : ayar_saniye("VEKTOR_YER_ARA_TIMEOUT_S")) {}

std::string YerAramaIstegi::url() const { return sunucu_url + "/api/vektor/yer/ara?" + yer_arama_sorgusu(parametreler); }

void YerAramaIstegi::run() {
    // Without a server no address is built; tek_get makes the same test and reports the missing
    // connection.
    tek_get(*this, sunucu_url.empty() ? std::string() : url(), "Sunucuda yer adı verisi yok",
            [](const Json& a) { return a.contains("sonuclar") && a["sonuclar"].is_array(); });
}

RotaIstegi::RotaIstegi(const std::optional<std::string>& url, std::string from, std::string to_, int s, Metin t,
                       std::optional<double> to)
    : sunucu_url(taban_url(url)), nereden(std::move(from)), nereye(std::move(to_)), sira(s), token(std::move(t)),
      timeout(to ? *to : ayar_saniye("VEKTOR_ROTA_TIMEOUT_S")) {}

std::string RotaIstegi::url() const {
    // Both ends always go out, an empty one as an empty value.
    return sunucu_url + "/api/vektor/rota?nereden=" + vessel_feed::form_escape(nereden) +
           "&nereye=" + vessel_feed::form_escape(nereye);
}

void RotaIstegi::run() {
    // The answer is accepted by the presence of this key alone; its value is not examined.
    tek_get(*this, sunucu_url.empty() ? std::string() : url(), "Sunucuda vektör veri yok",
            [](const Json& a) { return a.contains("kus_ucusu_km"); });
}

// ---- the administrative-location service ----

IdariKonumServisi::IdariKonumServisi(Metin sunucu_url, Metin token, JsCalistir js_calistir, QObject* parent)
    : QObject(parent), saat(monotonic_s), _sunucu_url(std::move(sunucu_url)), _token(std::move(token)),
      _js(std::move(js_calistir)) {
    // The result type travels from the worker's thread in a queued signal, which Qt can deliver
    // only for registered types.
    qRegisterMetaType<IdariSonuc>();
    // Quitting the application waits for the worker through durdur. The guard keeps an exception
    // from leaving the slot and entering Qt's event loop.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this,
                [this] { guard::run("İdari konum isteği durdurulamadı: ", [this] { durdur(); }); });
}

// Does not wait for a running request; it only lets go of the thread, which would otherwise be
// destroyed as a child of this object.
IdariKonumServisi::~IdariKonumServisi() { _birak_calisan(); }

void IdariKonumServisi::_birak_calisan() {
    if (!_calisan) return;
    QThread* t = _calisan->thread.data();
    if (!t || !t->isRunning()) return;
    // Never destroyed while it runs: without a parent, it deletes itself (and
    // its request) on finished, as wired at its start.
    t->quit();
    t->setParent(nullptr);
}

// Writes the known names into the records and returns the keys still missing. Their names arrive
// later through _bitti, which hands them to the page and does not touch these records.
std::set<NoktaAnahtari> IdariKonumServisi::kayitlara_ekle(Json& kayitlar) {
    std::set<NoktaAnahtari> eksik;
    if (kayitlar.is_array()) {
        const int n = ondalik();  // once a drawing, not once a record
        for (Json& rec : kayitlar) {
            if (!rec.is_object()) continue;
            const auto key = anahtar(values::member(rec, "lat"), values::member(rec, "lon"), n);
            // A record without a usable position is left as it is and is not reported as missing.
            if (!key) continue;
            const auto it = onbellek.find(*key);
            if (it != onbellek.end()) rec["idari"] = it->second;
            else eksik.insert(*key);
        }
    }
    // Also called when nothing new is missing, so keys held back by a running request or by the
    // retry pause get another chance.
    if (!eksik.empty() || !_bekleyen.empty()) _iste(eksik);
    return eksik;
}

bool IdariKonumServisi::bekliyor_mu() const { return _calisan.has_value(); }

void IdariKonumServisi::_iste(const std::set<NoktaAnahtari>& anahtarlar) {
    // Stored before the early returns below, so keys that cannot be requested now are kept for
    // later.
    _bekleyen.insert(anahtarlar.begin(), anahtarlar.end());
    // One worker at a time: while it runs, new keys wait for _bitti. After a failure they wait
    // until the pause is over.
    if (_calisan || saat() < _sonraki_deneme) return;
    const std::optional<std::string> url = _sunucu_url ? _sunucu_url() : std::nullopt;
    if (!url || url->empty()) return;
    std::vector<NoktaAnahtari> liste;
    // A waiting key may have been answered in the meantime, so the cache is checked again.
    for (const NoktaAnahtari& k : _bekleyen)  // a std::set: already sorted as pairs
        if (!onbellek.count(k)) liste.push_back(k);
    // From here the keys belong to the request. If it fails they are not put back, but the next
    // kayitlara_ekle that misses them adds them again.
    _bekleyen.clear();
    if (liste.empty()) return;

    auto* thread = new QThread(this);
    // Created without a parent, because Qt does not move an object that has one to another thread.
    // The token supplier goes with it and is called on the worker's thread.
    auto* istek = new IdariKonumIstegi(url, std::move(liste), _token);
    istek->moveToThread(thread);
    connect(thread, &QThread::started, istek, &IdariKonumIstegi::run);
    // Sender and receiver live in different threads, so _bitti runs queued on the service's thread
    // and the cache needs no lock.
    connect(istek, &IdariKonumIstegi::bitti, this, &IdariKonumServisi::_bitti);
    // Direct: the worker's loop ends even while the GUI thread waits in durdur.
    connect(istek, &IdariKonumIstegi::bitti, thread, &QThread::quit, Qt::DirectConnection);
    connect(thread, &QThread::finished, istek, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Set before the start, so bekliyor_mu and the one-worker rule hold from the first moment.
    _calisan = Calisan{thread, istek};
    thread->start();
}

// The coordinates are those of the rounded keys, not the original ones of the records.
Json IdariKonumServisi::sayfa_listesi(const IdariSonuc& sonuc) {
    Json list = Json::array();
    for (const auto& [k, metin] : sonuc) list.push_back(Json{{"lat", k.lat}, {"lon", k.lon}, {"metin", metin}});
    return list;
}

void IdariKonumServisi::_bitti(const IdariSonuc& sonuc, const QString& hata) {
    guard::run("İdari konum yanıtı işlenemedi: ", [&] {
        // Cleared first, because _iste refuses to start anything while a worker is recorded.
        _calisan.reset();
        if (!hata.isEmpty()) {
            // With a pause of 30 s, a failure at saat() 100 blocks new requests until 130.
            _sonraki_deneme = saat() + ayar_saniye("VEKTOR_IDARI_YENIDEN_DENEME_S");
            if (!_uyarildi) {
                _uyarildi = true;
                log().warning("İdari konum sorgulanamadı (vektör veri): " + hata.toStdString());
            }
        }
        // Not tied to success: the names of batches that finished before an error are kept too.
        if (!sonuc.empty()) {
            for (const auto& [k, metin] : sonuc) onbellek[k] = metin;
            // Caught here so that a failing page call does not prevent the request for the waiting
            // keys below.
            try {
                if (_js) _js(sayfa_listesi(sonuc));
            } catch (...) {
                log().warning("İdari konum sahneye yazılamadı: " + guard::current_what());
            }
        }
        // After an error the waiting keys stay where they are until a later kayitlara_ekle,
        // instead of being retried at once.
        if (!_bekleyen.empty() && hata.isEmpty()) _iste({});
    });
}

// Returns true when no worker is running or it ended in time, and false when it had to be left to
// finish on its own. _calisan is not cleared here; _bitti does that.
bool IdariKonumServisi::durdur(std::optional<int> azami_ms) {
    if (!_calisan) return true;
    QThread* t = _calisan->thread.data();
    if (!t || t->isFinished()) return true;
    // The default is one request's timeout plus a second: 8 s gives 9000 ms.
    const int ms = azami_ms ? *azami_ms : int((ayar_saniye("VEKTOR_IDARI_TIMEOUT_S") + 1.0) * 1000.0);
    // Takes effect only once run has returned, since run blocks the worker's event loop; hence the
    // wait that follows.
    t->quit();
    // Negative times become 0, because -1 would make QDeadlineTimer wait without end.
    if (t->wait(QDeadlineTimer(std::max(0, ms)))) return true;
    _birak_calisan();
    return false;
}

}  // namespace geodata_link
