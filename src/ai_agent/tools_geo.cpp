/*
 * Answers two kinds of question for the assistant: which administrative area a point lies in, and
 * how far apart two ends are, with an optional line-of-sight check. Each tool opens a Cagri first,
 * which sets the deadline in g_bitis; requests and the sight computation then go through
 * _isci_bekle, which waits for a worker no longer than the time that is left. Ends of a distance
 * are resolved locally where possible, and other texts are left to the map server. If the server
 * gives no usable distance, two locally known ends still yield a straight-line one. The budget
 * state is kept in plain globals without a lock, so the tools and their waits belong on one
 * thread, the window's.
 */
#include "ai_agent/tools_geo.h"

#include "ai_agent/context.h"
#include "ai_agent/marshal.h"
#include "ai_agent/tools.h"
#include "ai_agent/tools_sources.h"
#include "analysis/sightline_runner.h"
#include "config.h"
#include "server/geodata_link.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/route_texts.h"
#include "utils/sightline.h"
#include "utils/values.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tools {

namespace {

logging::Logger& log() { return applog::logger(); }

// Unlike the messages after it, this text is compared with data: a location that equals it is
// treated as not known.
constexpr const char* BELIRLENEMEDI = "Belirlenemedi";
constexpr const char* KONUM_EKSIK = "Konum eksik: radar adı ver ya da lat+lon ver.";
constexpr const char* SAYISAL_OLMALI = "lat/lon sayısal olmalı.";
constexpr const char* IDARI_YOK =
    "İdari konum bulunamadı. Vektör veri sunucusu kapalı olabilir ya da nokta Türkiye sınırları dışında.";
constexpr const char* SECIM_YOK =
    "haritada seçili nokta yok; kullanıcıdan bir nokta/nesne seçmesini iste ya da yer adı ver";
constexpr const char* KARAYOLU_YOK = "Karayolu mesafesi yok; yalnızca kuş uçuşu.";
constexpr const char* SUNUCU_KAPALI_KUS = "Sunucu kapalı; yalnız kuş uçuşu.";
constexpr const char* UCLAR_YOK = "Uçların konumu çözülemedi.";
constexpr const char* LOS_NOTU =
    "Arazi verisi okunamadı; yalnız yer eğriliği (radyo ufku) açık. Arazi bilinmeden görüş VAR denemez.";

// A steady clock, so a change of the system time neither stretches nor cuts a running budget.
double monotonic_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A setting in seconds; the fallback for a missing, unreadable or non-positive value.
double saniye_ayari(const char* key, double fallback) {
    // Zero or a negative number must not get through: _isci_bekle gives up on such a wait before
    // it starts the job.
    const double v = config::get_double(key, fallback);
    return std::isfinite(v) && v > 0 ? v : fallback;
}

// The caller's budget of the geography tool running now: its end on the
// monotonic clock (negative: no tool running) and the call's token.
double g_bitis = -1.0;
// Only ever counts up. It is not put back when a nested call ends, which is how an outer call
// notices that a newer one was opened.
unsigned long long g_cagri = 0;
// Set when a wait of this call was cut by its caller's budget rather than by
// the request's own time-out: the caller is giving up, so nothing is drawn.
bool g_butce_asildi = false;

// Two seconds less than the setting, leaving time to put the answer together after the last wait.
// The default of 30 gives 28; a setting of 1.5 gives 0, and then the waits return at once with
// nothing.
double butce_saniye() { return std::max(0.0, saniye_ayari("AI_TOOL_TIMEOUT", 30.0) - 2.0); }

// Opens a call's budget and token; a call nested in another's wait gets its
// own and hands the outer one back when it ends.
class Cagri {
public:
    // The outer call's deadline and flag are saved by the initialisers, before the body overwrites
    // them.
    Cagri() : onceki_(g_bitis), onceki_asildi_(g_butce_asildi), token_(++g_cagri) {
        g_bitis = monotonic_s() + butce_saniye();
        g_butce_asildi = false;
    }
    // Gives back the deadline and the flag but not the token. An outer call that had another one
    // nested in its wait therefore fails gecerli() afterwards and draws nothing.
    ~Cagri() {
        g_bitis = onceki_;
        g_butce_asildi = onceki_asildi_;
    }
    // A copy would put the saved values back a second time, possibly over the state of a later
    // call.
    Cagri(const Cagri&) = delete;
    Cagri& operator=(const Cagri&) = delete;
    // Still the latest call and within its caller's wait: what it draws is still asked for.
    bool gecerli() const { return token_ == g_cagri && !g_butce_asildi && _kalan_sure() > 0.0; }

private:
    double onceki_;
    bool onceki_asildi_;
    unsigned long long token_;
};

// The worker threads of the geography tools: a stalled request holds one of
// them, never one of the shared pool's.
QThreadPool& havuz() {
    // Made on first use and never deleted, because the destructor of a QThreadPool waits for its
    // running jobs and a stalled request would hold up the program's exit. With four threads busy
    // a further job queues, and its time in the queue counts against the wait of its caller.
    static QThreadPool* p = [] {
        auto* pool = new QThreadPool();
        pool->setMaxThreadCount(4);
        pool->setExpiryTimeout(30000);
        return pool;
    }();
    return *p;
}

// Rounded to a tenth for the message: 3.1415 becomes 3.1.
std::string sure_metni(double saniye) {
    return "zaman aşımı (" + marshal::seconds_text(std::round(saniye * 10.0) / 10.0) + " s)";
}

// The longest answer the tools take from the vector-map service.
constexpr long long AZAMI_GOVDE = 16LL * 1024 * 1024;


// The server base and the session token, read on the window thread.
struct Sunucu {
    // Empty when there is no server to ask; the callers test for that before they build an
    // address.
    std::string taban;
    std::optional<std::string> token;
};
Sunucu sunucu(ToolHost& window) {
    return {geodata_link::taban_url(window.server_url()), window.session_token()};
}

// One GET of the vector-map service on the worker, waited for at most the
// smaller of `timeout` and the caller's budget. Throws on failure and time-out.
Json getir(const std::string& url, const std::optional<std::string>& token, double timeout) {
    // Read before the wait, since the comparison after a time-out needs the budget as it stood at
    // the start.
    const double kalan = _kalan_sure();
    const double bound = std::min(timeout, kalan);
    // The job captures copies because it may outlive this call. It is given the full `timeout`,
    // not the bound, so an abandoned request can still occupy its worker for a while.
    auto sonuc = _isci_bekle(
        [url, token, timeout] { return geodata_link::json_getir(url, geodata_link::sabit(token), timeout, AZAMI_GOVDE); },
        bound);
    if (!sonuc) {
        // Tells the two kinds of time-out apart. With a timeout of 4 s and 2.5 s left, the bound
        // is 2.5 and the caller's budget was the limit, so the flag is set. With 10 s left the
        // request itself was too slow, and the tool may go on to its fallback and still draw.
        if (kalan < timeout) g_butce_asildi = true;
        throw std::runtime_error(sure_metni(bound));
    }
    return std::move(*sonuc);
}

bool bos_metin(const Json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

// "Empty, absent or zero" counts as 0, as the records' heights and the radar's coordinates are read.
std::optional<double> sayi_ya_da_sifir(const Json& v) {
    // A value that is present but cannot be read as a finite number gives nullopt rather than 0,
    // so each caller decides: _ic_varlik_konum skips the record, others fall back to 0.
    if (!values::truthy(v)) return 0.0;
    return values::to_finite(v);
}

// Five decimals of a degree are about 1.1 m of latitude.
double bes_ondalik(double x) { return values::round_half_even(x, 5); }

// Returns a reference, either to `v` itself or to the static empty object, so `v` has to outlive
// the result. Members can then be looked up without a test for null.
const Json& nesne_ya_da_bos(const Json& v) {
    static const Json bos = Json::object();
    return v.is_object() && !v.empty() ? v : bos;
}

// The whole number of a limit, as int() reads it: a number is cut, a text must be an integer.
long long tam_sayi(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) throw std::invalid_argument("limit tam sayı değil: " + values::text_of(v));
        // Clamped first because casting a double beyond the range of long long is undefined; 9e18
        // lies just below the largest value, about 9.22e18. The cut is towards zero: 7.9 gives 7
        // and -7.9 gives -7.
        return static_cast<long long>(std::trunc(std::clamp(d, -9e18, 9e18)));
    }
    if (v.is_string()) {
        const std::string t = values::ascii_trim(v.get_ref<const std::string&>());
        std::size_t used = 0;
        try {
            // stoll stops at the first character it cannot use, so the whole text must have been
            // consumed: "12abc" uses 2 of 5 characters and is refused. An empty or overflowing
            // text makes it throw, which ends in the same error below.
            const long long n = std::stoll(t, &used);
            if (used == t.size() && !t.empty()) return n;
        } catch (const std::exception&) {
        }
    }
    throw std::invalid_argument("limit tam sayı değil: " + values::text_of(v));
}

}  // namespace

// ---- waiting ----

double _kalan_sure() {
    // Outside a tool there is no deadline, so a helper called directly gets a full budget.
    if (g_bitis < 0.0) return butce_saniye();
    return std::max(0.0, g_bitis - monotonic_s());
}

// Runs `is` on a worker while the calling thread keeps its event loop turning. Returns the result,
// nullopt when the time ran out, or throws on the calling thread what the job threw. A job that
// runs late is not cancelled; its result is simply dropped.
std::optional<Json> _isci_bekle(std::function<Json()> is, double saniye) {
    // Written as a negation so that NaN is turned away too.
    if (!(saniye > 0.0)) return std::nullopt;
    struct Durum {
        std::mutex mutex;
        std::optional<Json> sonuc;
        std::exception_ptr hata;
    };
    // Shared by the waiter and the job: after a time-out this function returns while the worker
    // may still be writing, and the job's own pointer keeps the state alive. For the same reason
    // `is` must not capture references to the caller's locals.
    auto durum = std::make_shared<Durum>();
    auto gorev = [durum, is = std::move(is)] {
        Json v;
        std::exception_ptr e;
        // The job runs before the lock is taken. Were the lock held during it, a waiter whose time
        // is up would block on the mutex until the job ended.
        try {
            v = is();
        } catch (...) {
            e = std::current_exception();
        }
        std::lock_guard<std::mutex> l(durum->mutex);
        if (e) durum->hata = e;
        else durum->sonuc = std::move(v);
    };
    // Without a Qt application the job runs right here, and `saniye` does not limit it.
    if (!QCoreApplication::instance()) {
        gorev();
    } else {
        QFuture<void> f = QtConcurrent::run(&havuz(), std::move(gorev));
        QEventLoop loop;
        QFutureWatcher<void> izleyici;
        // Connected before setFuture, so that the end of a very quick job is not missed.
        QObject::connect(&izleyici, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        QTimer sure;
        sure.setSingleShot(true);
        QObject::connect(&sure, &QTimer::timeout, &loop, &QEventLoop::quit);
        izleyici.setFuture(f);
        // The timer takes milliseconds as an int: 4.0 s becomes 4000. The cap of 2.0e9, about 23
        // days, stays below the largest int.
        sure.start(static_cast<int>(std::min(saniye * 1000.0, 2.0e9)));
        // Clicks and key presses are held back while waiting, but other events such as timers and
        // painting are handled. One of those can start another tool inside this wait, the case for
        // which Cagri saves and restores the budget.
        if (!f.isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The shared state decides, not the signal that ended the loop, so a job that finished just as
    // the timer fired still counts.
    std::lock_guard<std::mutex> l(durum->mutex);
    if (durum->hata) std::rethrow_exception(durum->hata);
    return durum->sonuc;
}

// ---- administrative location ----

Json _idari_ayikla(const Json& metin) {
    // Null tells the callers that the text holds no location, and they go on to another source or
    // an error.
    if (bos_metin(metin) || !values::truthy(metin) || metin == Json(BELIRLENEMEDI)) return Json();
    const std::string text = values::text_of(metin);
    std::vector<std::string> parcalar;
    std::size_t bas = 0;
    // Splits at " / ": "Türkiye / Ankara / Çankaya" gives country, province and district, while
    // "Türkiye / Ankara" leaves `ilce` null. A slash without blanks around it does not split, and
    // blank pieces are skipped.
    while (true) {
        const std::size_t i = text.find(" / ", bas);
        const std::string p = values::strip(std::string_view(text).substr(bas, i == std::string::npos ? std::string::npos : i - bas));
        if (!p.empty()) parcalar.push_back(p);
        if (i == std::string::npos) break;
        bas = i + 3;
    }
    if (parcalar.empty()) return Json();
    Json out = Json::object();
    out["ulke"] = parcalar[0];
    out["il"] = parcalar.size() > 1 ? Json(parcalar[1]) : Json();
    out["ilce"] = parcalar.size() > 2 ? Json(parcalar[2]) : Json();
    // The text is kept whole as well, so further parts beyond the third are not lost.
    out["text"] = metin;
    return out;
}

// Asks the window's cache first and the server second. Failures of either one are logged and end
// in null, not in an exception, so konum_bilgisi has one case to report.
Json _idari_konum_coz(ToolHost& window, const Json& lat, const Json& lon) {
    const auto anahtar = geodata_link::nokta_anahtari(lat, lon);
    if (!anahtar) return Json();

    geodata_link::IdariKonumServisi* servis = nullptr;
    try {
        servis = window.idari_konum_servisi();
        // Leads to the handler below, which logs it; the search then goes on at the server, just
        // without a cache.
        if (!servis) throw std::runtime_error("pencere bu hizmeti sunmuyor");
        // A hit is final: even a cached text without a location is answered with null and the
        // server is not asked again.
        if (const auto it = servis->onbellek.find(*anahtar); it != servis->onbellek.end())
            return _idari_ayikla(Json(it->second));
    } catch (...) {
        log().info("YZ konum: servis önbelleği okunamadı (" + guard::current_what() + ")");
    }

    const Sunucu s = sunucu(window);
    if (s.taban.empty()) return Json();
    const int n = static_cast<int>(config::required_whole("VEKTOR_IDARI_ONDALIK", 0, 12));
    const std::string nokta = values::format_fixed(*values::to_double(lat), n) + "," +
                              values::format_fixed(*values::to_double(lon), n);
    const std::string url = s.taban + "/api/vektor/nerede?noktalar=" + nokta;

    Json cevap;
    try {
        cevap = getir(url, s.token, saniye_ayari("AI_KONUM_TIMEOUT_S", 4.0));
    } catch (...) {
        log().info("YZ konum sorgusu başarısız: " + guard::current_what());
        return Json();
    }
    const Json& sonuclar = values::member(cevap, "sonuclar");
    if (!values::truthy(values::member(cevap, "success")) || !sonuclar.is_array() || sonuclar.empty()) return Json();
    const std::string text = geodata_link::idari_metin(sonuclar[0]);
    Json sonuc = _idari_ayikla(Json(text));
    // Only a text that yields a location is stored, so a point that failed is asked for again next
    // time.
    if (!sonuc.is_null() && servis) {
        try {
            // The answer is already in hand, so a failure to store it is ignored.
            servis->onbellek[*anahtar] = text;
        } catch (...) {
        }
    }
    return sonuc;
}

// nullopt means that the search was not made or failed; an empty array means that it was made and
// found nothing.
std::optional<Json> _osm_yer_ara(ToolHost& window, const Json& sorgu, const Json& limit) {
    if (bos_metin(sorgu) || !values::truthy(sorgu)) return std::nullopt;
    const Sunucu s = sunucu(window);
    if (s.taban.empty()) return std::nullopt;
    Json p = Json::object();
    p["q"] = values::text_of(sorgu);
    // An unreadable limit throws out of this function before any request is sent.
    p["limit"] = tam_sayi(limit);
    const std::string url = s.taban + "/api/vektor/yer/ara?" + geodata_link::yer_arama_sorgusu(p);

    Json cevap;
    try {
        cevap = getir(url, s.token, saniye_ayari("AI_KONUM_TIMEOUT_S", 4.0));
    } catch (...) {
        log().info("YZ yer araması başarısız: " + guard::current_what());
        return std::nullopt;
    }
    if (!values::truthy(values::member(cevap, "success"))) return std::nullopt;
    const Json& sonuclar = values::member(cevap, "sonuclar");
    // A list that is no list counts as none found: the callers read its elements.
    if (!sonuclar.is_array()) return Json::array();
    return sonuclar;
}

// ---- the location tool ----

Json konum_bilgisi(ToolHost& window, const Json& args) {
    // Opened before anything that can wait, and kept until the return, so that all waits of this
    // answer share one deadline.
    Cagri cagri;
    const Json& radar = values::member(args, "radar");
    Json lat = values::member(args, "lat");
    Json lon = values::member(args, "lon");
    std::string source = "koordinat";
    // A named radar takes precedence: `lat` and `lon` of the arguments are not used then, even if
    // they are given.
    const bool radar_verildi = radar.is_string() && !radar.get_ref<const std::string&>().empty();

    if (radar_verildi) {
        const Json radarlar = window.radars();
        const std::string key = _loose(radar);
        // Points into `radarlar`, which must stay unchanged while it is used. The first radar
        // whose loosened name contains the key wins, in list order.
        const Json* eslesen = nullptr;
        if (radarlar.is_array())
            for (const Json& r : radarlar)
                if (r.is_object() && _loose(values::member(r, "name")).find(key) != std::string::npos) {
                    eslesen = &r;
                    break;
                }
        if (!eslesen) {
            Json adlar = Json::array();
            if (radarlar.is_array())
                for (const Json& r : radarlar) {
                    if (static_cast<int>(adlar.size()) >= MAX_ROWS) break;
                    adlar.push_back(r.is_object() && r.contains("name") ? r["name"] : Json("?"));
                }
            return Json{{"error", "'" + radar.get<std::string>() + "' ile eşleşen radar yok."}, {"available_names", adlar}};
        }
        const Json& r = *eslesen;
        // A location stored with the radar answers the question without a request to the server.
        Json adm = _idari_ayikla(values::member(r, "idari"));
        if (!adm.is_null()) {
            adm["radar"] = values::member(r, "name");
            adm["source"] = "radar";
            adm["lat"] = bes_ondalik(sayi_ya_da_sifir(values::member(r, "lat")).value_or(0.0));
            adm["lon"] = bes_ondalik(sayi_ya_da_sifir(values::member(r, "lon")).value_or(0.0));
            return adm;
        }
        // No stored location: the radar's own coordinates go through the same look-up as
        // coordinates given by the caller.
        lat = values::member(r, "lat");
        lon = values::member(r, "lon");
        source = "radar";
    }

    if (lat.is_null() || lon.is_null()) return Json{{"error", KONUM_EKSIK}};
    const auto la = values::to_double(lat);
    const auto lo = values::to_double(lon);
    if (!la || !lo) return Json{{"error", SAYISAL_OLMALI}};

    const Json adm = _idari_konum_coz(window, Json(*la), Json(*lo));
    // The coordinates go along with the error, so the caller sees which point had no result.
    if (adm.is_null()) return Json{{"error", IDARI_YOK}, {"lat", bes_ondalik(*la)}, {"lon", bes_ondalik(*lo)}};
    Json out = Json::object();
    out["lat"] = bes_ondalik(*la);
    out["lon"] = bes_ondalik(*lo);
    out["source"] = source;
    for (const char* k : {"ulke", "il", "ilce", "text"}) out[k] = values::member(adm, k);
    if (radar_verildi) out["radar"] = radar;
    return out;
}

// ---- selection references and distance ends ----

const std::vector<std::string>& _SECILI_KELIMELER() {
    // Searched for within the output of _loose, hence the spelling without blanks, capitals or
    // Turkish letters; a new entry needs the same form.
    static const std::vector<std::string> w = {"secili",   "secilen",    "sectigim", "secilinokta",
                                               "secilinoktanin", "secilikonum", "secilikonumun",
                                               "buradan",  "burasi",     "buranin"};
    return w;
}

const std::regex& _SECIM_KIMLIGI() {
    // One of the listed prefixes, an underscore and at least one character, with no blanks:
    // "shape_12" matches, "shape_" and "shape 12" do not.
    static const std::regex re(R"(^(radar_point|def|place|shape|asterix|sat|ais|openaip_asp|fr24|flight_point)_\S+$)");
    return re;
}

// A selection word counts anywhere in the loosened text, so a longer phrase around it is
// recognised too. An id has to be the whole text and is tested on the original spelling, where
// capitals and underscores matter.
bool _secim_mi(const Json& ifade) {
    const std::string text = values::strip(values::text_of(ifade));
    if (text.empty()) return false;
    const std::string l = _loose(Json(text));
    for (const std::string& w : _SECILI_KELIMELER())
        if (l.find(w) != std::string::npos) return true;
    return std::regex_match(text, _SECIM_KIMLIGI());
}

// Two passes: equal names first, then names that contain the key. With "Ankara 2" listed before
// "Ankara", the query "Ankara" thus finds the second record. A match without a usable position is
// passed over and the search goes on.
std::optional<VarlikKonumu> _ic_varlik_konum(ToolHost& window, const Json& ad) {
    const std::string key = _loose(ad);
    if (key.empty()) return std::nullopt;
    // The order of collection is the order of preference when several records match.
    std::vector<Json> adaylar;
    for (const char* liste : {"radars", "places", "launch_points"})
        for (const Json& r : _liste(window, liste)) adaylar.push_back(r);
    for (const Json& r : _hss_kayitlari(window)) adaylar.push_back(r);

    const auto konum = [](const Json& r) -> std::optional<VarlikKonumu> {
        const auto lat = values::to_finite(values::member(r, "lat"));
        const auto lon = values::to_finite(values::member(r, "lon"));
        // A missing height counts as 0, but one that cannot be read rules the record out.
        const auto alt = sayi_ya_da_sifir(values::member(r, "alt"));
        if (!lat || !lon || !alt) return std::nullopt;
        return VarlikKonumu{*lat, *lon, values::member(r, "name"), *alt};
    };
    for (const Json& r : adaylar)
        if (_loose(values::member(r, "name")) == key)
            if (auto k = konum(r)) return k;
    // Short keys get no second pass, as they would be contained in too many names. The length is
    // counted in characters, not in UTF-8 bytes.
    if (values::code_points(key) >= static_cast<std::size_t>(_ALT_DIZE_ASGARI))
        for (const Json& r : adaylar)
            if (_loose(values::member(r, "name")).find(key) != std::string::npos)
                if (auto k = konum(r)) return k;
    return std::nullopt;
}

std::string _uc_sorgu_metni(double lat, double lon) { return json_text::repr(lat) + "," + json_text::repr(lon); }

namespace {

const std::regex& koordinat_deseni() {
    // Takes "39.9, 32.8", "39.9;32.8" and "39.9 32.8". The decimal mark has to be a dot, since a
    // comma separates the two numbers.
    static const std::regex re(R"(^\s*(-?\d+(?:\.\d+)?)\s*[,; ]\s*(-?\d+(?:\.\d+)?)\s*$)");
    return re;
}

Json konum_haritasi(double lat, double lon, double alt) { return Json{{"lat", lat}, {"lon", lon}, {"alt", alt}}; }

}  // namespace

// Tries the selection, then a coordinate pair, then the window's own records, and leaves what
// remains to the server. The result holds the query text, the name, the error and the position, in
// that order. A null position without an error means that only the server can place this end.
DistanceEndpoint _mesafe_uc_coz(ToolHost& window, const Json& ifade) {
    // The caller puts this word into its sentence about the start or the destination.
    if (ifade.is_null() || values::strip(values::text_of(ifade)).empty()) return {Json(), Json(), Json("boş"), Json()};
    const std::string text = values::strip(values::text_of(ifade));

    if (_secim_mi(Json(text))) {
        Json snap = Json::object();
        try {
            snap = context::selection_context().snapshot();
        } catch (...) {
            // A selection that cannot be read is handled like no selection and ends in the same
            // message below.
            snap = Json::object();
        }
        const Json& varlik = nesne_ya_da_bos(values::member(snap, "selected_entity"));
        const auto lat = values::to_finite(values::member(varlik, "lat"));
        const auto lon = values::to_finite(values::member(varlik, "lon"));
        if (!lat || !lon) return {Json(), Json(), Json(SECIM_YOK), Json()};
        const double alt = sayi_ya_da_sifir(values::member(varlik, "alt_m")).value_or(0.0);
        const Json& name = values::member(varlik, "name");
        return {Json(_uc_sorgu_metni(*lat, *lon)), values::truthy(name) ? Json(values::text_of(name)) : Json("seçili nokta"),
                Json(), konum_haritasi(*lat, *lon, alt)};
    }

    std::smatch m;
    if (std::regex_match(text, m, koordinat_deseni())) {
        const double lat = std::stod(m[1].str());
        const double lon = std::stod(m[2].str());
        return {Json(_uc_sorgu_metni(lat, lon)), Json(text), Json(), konum_haritasi(lat, lon, 0.0)};
    }

    if (const auto v = _ic_varlik_konum(window, Json(text))) {
        const Json ad = values::truthy(v->name) ? Json(values::text_of(v->name)) : Json(text);
        return {Json(_uc_sorgu_metni(v->lat, v->lon)), ad, Json(), konum_haritasi(v->lat, v->lon, v->alt)};
    }
    // Not known here, so the text itself is the query; without a server answer no distance can be
    // worked out from it.
    return {Json(text), Json(text), Json(), Json()};
}

// ---- the distance tool ----

Json _uc(const Json& konum, const Json& yer, const Json& ad) {
    // A position resolved locally wins over the server's, and it is the one that can carry a
    // height; the server's ends get 0 further down.
    if (konum.is_object() && !konum.empty()) {
        const Json& alt = values::member(konum, "alt");
        return Json{{"lat", values::member(konum, "lat")},
                    {"lon", values::member(konum, "lon")},
                    {"alt", konum.contains("alt") && !alt.is_null() ? alt : Json(0.0)},
                    {"ad", ad}};
    }
    if (!yer.is_object()) return Json();
    // The server's numbers count only when finite.
    const auto lat = values::to_finite(values::member(yer, "lat"));
    const auto lon = values::to_finite(values::member(yer, "lon"));
    if (!lat || !lon) return Json();
    return Json{{"lat", *lat}, {"lon", *lon}, {"alt", 0.0}, {"ad", ad}};
}

Json _los_ozeti(const Json& seg) {
    Json out = Json::object();
    out["durum"] = values::member(seg, "durum");
    out["arazi_kaynagi"] = values::member(seg, "arazi_kaynagi");
    if (values::truthy(values::member(seg, "nedenler"))) out["engel"] = seg["nedenler"];
    // Tested for null, not for truth, so that a clearance of exactly 0 is still reported.
    if (!values::member(seg, "min_aciklik_m").is_null()) {
        out["min_aciklik_m"] = seg["min_aciklik_m"];
        out["min_aciklik_km"] = values::member(seg, "min_aciklik_km");
    }
    const Json& kn = values::member(seg, "kritik_nokta");
    if (kn.is_object() && !kn.empty()) {
        Json k = Json::object();
        for (const char* key : {"lat", "lon", "alt", "mesafe_km", "etiket"}) k[key] = values::member(kn, key);
        out["kritik_nokta"] = std::move(k);
    }
    out["uc_yukseklik_m"] = Json::array({values::member(seg, "h1_m"), values::member(seg, "h2_m")});
    // An undecided result carries a note, so that it is not passed on as a clear view.
    if (values::member(seg, "durum") == Json("belirsiz")) out["note"] = LOS_NOTU;
    return out;
}

// Both positions must be known, which mesafe_olc checks before the call; a missing coordinate
// would be read as 0. The result has the shape of a server answer, so the code after it reads both
// alike.
Json _kus_ucusu_cevabi(const DistanceEndpoint& a, const DistanceEndpoint& b) {
    const auto d = [](const Json& k, const char* key) { return values::to_double(values::member(k, key)).value_or(0.0); };
    const double km = _distance_km(d(a.konum, "lat"), d(a.konum, "lon"), d(b.konum, "lat"), d(b.konum, "lon"));
    Json nereden = a.konum;
    nereden["ad"] = a.ad;
    Json nereye = b.konum;
    nereye["ad"] = b.ad;
    return Json{{"success", true},
                {"kus_ucusu_km", values::round_half_even(km, 2)},
                {"karayolu", Json{{"var", false}, {"neden", SUNUCU_KAPALI_KUS}}},
                {"nereden", std::move(nereden)},
                {"nereye", std::move(nereye)}};
}

namespace {

// A server number handed on: the value when it is finite, else null.
Json sonlu(const Json& v) {
    // Numbers written as text are refused as well, since only JSON numbers pass.
    const auto d = v.is_number() ? values::to_finite(v) : std::nullopt;
    return d ? v : Json();
}

// A reply that reports success but has no finite distance is as good as none, and the
// straight-line fallback takes over.
bool kullanilir(const Json& cevap) {
    return cevap.is_object() && values::truthy(values::member(cevap, "success")) && cevap.contains("kus_ucusu_km") &&
           !sonlu(cevap["kus_ucusu_km"]).is_null();
}

// Runs on the worker, where waiting for the synchronous computation does not block the window.
Json gorus_hatti_varsayilan(const Json& p1, const Json& p2, const Json& obstacles, const Json& shapes) {
    return sightline_runner::sightline_senkron(p1, p2, sightline::engelleri_hazirla(obstacles, shapes));
}

GeoSeams default_geo_seams() { return GeoSeams{gorus_hatti_varsayilan}; }

}  // namespace

// One shared set; mesafe_olc reads it on each call, so a replaced function takes effect with the
// next measurement.
GeoSeams& geo_seams() {
    static GeoSeams s = default_geo_seams();
    return s;
}

void reset_geo_seams() { geo_seams() = default_geo_seams(); }

// The distance is the core of the answer: a failed drawing is only logged, and a failed sight
// computation is reported under "sightline", with the distance kept in both cases.
Json mesafe_olc(ToolHost& window, const Json& args) {
    Cagri cagri;
    const bool los = values::truthy(values::member(args, "line_of_sight")) || values::truthy(values::member(args, "sightline"));

    const DistanceEndpoint a = _mesafe_uc_coz(window, values::member(args, "nereden"));
    if (!a.hata.is_null()) return Json{{"error", "Başlangıç noktası: " + values::text_of(a.hata) + "."}};
    const DistanceEndpoint b = _mesafe_uc_coz(window, values::member(args, "nereye"));
    if (!b.hata.is_null()) return Json{{"error", "Varış noktası: " + values::text_of(b.hata) + "."}};

    Sunucu s;
    try {
        s = sunucu(window);
    } catch (...) {
        // An address that cannot be read is handled like a closed server.
        s = Sunucu{};
    }
    Json cevap;
    if (!s.taban.empty()) {
        const std::string url = s.taban + "/api/vektor/rota?" +
                                geodata_link::yer_arama_sorgusu(Json{{"nereden", a.sorgu}, {"nereye", b.sorgu}});
        try {
            cevap = getir(url, s.token, saniye_ayari("AI_ROTA_TIMEOUT_S", 8.0));
        } catch (...) {
            log().info("YZ mesafe sorgusu başarısız: " + guard::current_what());
            cevap = Json();
        }
    }
    // Folds a failed request, a refusal and an incomplete reply into one case, null.
    if (!kullanilir(cevap)) cevap = Json();
    if (cevap.is_null()) {
        // The fallback needs both positions. The two messages tell a closed server from one that
        // gave no usable answer.
        if (a.konum.is_null() || b.konum.is_null()) {
            if (s.taban.empty())
                return Json{{"error", "Vektör veri sunucusu kapalı; yer adı çözülemediği için mesafe hesaplanamadı."}};
            return Json{{"error", "Mesafe hesaplanamadı: sunucuya ulaşılamadı ya da yer adlarından biri çözülemedi."}};
        }
        cevap = _kus_ucusu_cevabi(a, b);
    }

    const Json& yol = nesne_ya_da_bos(values::member(cevap, "karayolu"));
    const Json& yer_a = nesne_ya_da_bos(values::member(cevap, "nereden"));
    const Json& yer_b = nesne_ya_da_bos(values::member(cevap, "nereye"));
    // An end resolved locally keeps its own name; for one placed by the server, the server's name
    // is preferred if it has one.
    const auto ad_of = [](const DistanceEndpoint& e, const Json& yer) {
        if (!e.konum.is_null()) return e.ad;
        const Json& ad = values::member(yer, "ad");
        return values::truthy(ad) ? ad : e.ad;
    };
    const Json ad_a = ad_of(a, yer_a);
    const Json ad_b = ad_of(b, yer_b);

    Json out = Json::object();
    out["nereden"] = ad_a;
    out["nereye"] = ad_b;
    out["kus_ucusu_km"] = cevap["kus_ucusu_km"];
    // Only a JSON true counts as a road route; 1 or "true" leads to the note instead.
    if (values::member(yol, "var") == Json(true)) {
        out["karayolu_km"] = sonlu(values::member(yol, "mesafe_km"));
        out["karayolu_sure_dk"] = sonlu(values::member(yol, "sure_dk"));
    } else {
        const Json& neden = values::member(yol, "neden");
        out["karayolu_note"] = neden.is_string() && !neden.get_ref<const std::string&>().empty() ? neden : Json(KARAYOLU_YOK);
    }
    if (values::truthy(values::member(cevap, "uyarilar"))) out["uyarilar"] = cevap["uyarilar"];

    const Json ua = _uc(a.konum, yer_a, ad_a);
    const Json ub = _uc(b.konum, yer_b, ad_b);

    // A caller that stopped waiting (or a newer call) is not drawn over.
    if (!ua.is_null() && !ub.is_null() && cagri.gecerli()) {
        try {
            const Json rota = route_texts::rota_nesnesi(cevap, Json{{"nereden", ua}, {"nereye", ub}});
            // The answer mentions the map only when the window reports that it drew the route.
            if (window.rota_ciz(rota)) out["map"] = "haritaya çizildi";
        } catch (...) {
            log().warning("YZ mesafe çizimi başarısız: " + guard::current_what());
        }
    }

    if (los) {
        if (ua.is_null() || ub.is_null()) {
            out["sightline"] = Json{{"error", UCLAR_YOK}};
        } else {
            try {
                const auto fn = geo_seams().gorus_hatti;
                // What the route request left over: of 28 s, about 20 remain after a request that
                // took 8.
                const double bound = _kalan_sure();
                // Obstacles and shapes are read from the window here, before the worker starts,
                // and captured by value, so the job itself does not touch the window.
                auto seg = _isci_bekle([fn, ua, ub, obs = window.obstacles(), shapes = window.custom_shapes()] {
                    return fn(ua, ub, obs, shapes);
                }, bound);
                if (!seg) {
                    g_butce_asildi = true;
                    throw std::runtime_error(sure_metni(bound));
                }
                out["sightline"] = _los_ozeti(*seg);
            } catch (...) {
                const std::string why = guard::current_what();
                log().warning("YZ görüş hattı hesaplanamadı: " + why);
                out["sightline"] = Json{{"error", "Görüş hattı hesaplanamadı: " + why}};
            }
        }
    }
    return out;
}

}  // namespace tools
