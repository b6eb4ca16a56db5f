#include "server/vessel_feed.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "utils/vessel_codes.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <stdexcept>
#include <unordered_map>

namespace vessel_feed {

namespace {

logging::Logger& log() { return logging::getLogger("vessel_feed"); }

constexpr qint64 kMaxBody = MAX_ANSWER_BODY;

// A finite number in any numeric form of the answer (a number or a numeric text) is fine;
// an infinite or NaN one spoils the record.
bool non_finite(const Json& v) {
    if (v.is_number_float()) return !std::isfinite(v.get<double>());
    if (v.is_string()) {
        const auto d = values::to_double(std::string_view(v.get<std::string>()));
        return d && !std::isfinite(*d);
    }
    return false;
}

// A vessel that cannot be shown at all; counted, not logged one by one.
struct Malformed {};

Json or_empty_text(const Json& v) { return values::truthy(v) ? v : Json(""); }

// A text field: empty gives "", a text is trimmed, anything else spoils the vessel.
std::string text_field(const Json& v) {
    if (!values::truthy(v)) return "";
    if (!v.is_string()) throw Malformed{};
    return values::strip(v.get<std::string>());
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view t) {
    std::size_t i = 0;
    const std::size_t n = t.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return false;
        if (i + std::size_t(len) > n) return false;
        for (int k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(t[i + std::size_t(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += std::size_t(len);
    }
    return true;
}

}  // namespace

std::string form_escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Json parse_answer(const http_opener::Response& r) {
    if (r.body.size() > kMaxBody)
        throw std::runtime_error("Yanıt gövdesi çok büyük (" + std::to_string(r.body.size()) + " bayt)");
    const std::string_view text(r.body.constData(), std::size_t(r.body.size()));
    if (!valid_utf8(text)) throw std::runtime_error("Yanıt gövdesi geçerli UTF-8 değil");
    json_text::ParseOptions opt;
    opt.allow_nan = false;
    return json_text::loads(text, opt);
}

std::string area_value(const Json& v) { return values::text_of(v); }

double rounded(double x, int places) {
    if (!std::isfinite(x) || places < 0 || places > 17) return values::round_half_even(x, places);
    char buf[400];
    const auto w = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
    if (w.ec != std::errc()) return values::round_half_even(x, places);
    double out = 0;
    std::from_chars(buf, w.ptr, out);
    return out;
}

std::string list_text(const std::vector<Json>& records) {
    // The array's own text, written record by record so the list is not copied first.
    json_text::Style st;
    st.ensure_ascii = false;
    st.allow_nan = false;
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += ", ";
        out += json_text::dumps(records[i], st);
    }
    out += "]";
    return out;
}

VesselFeed::VesselFeed(Args a)
    : update_interval_sec(a.update_interval_sec), max_vessels(a.max_vessels), stale_seconds(std::move(a.stale_seconds)),
      server_url(a.server_url.value_or("")), token(std::move(a.token)),
      _last_vessels(std::make_shared<const VesselMap>()), _cancel(std::make_shared<std::atomic<bool>>(false)) {
    if (a.bounds && a.bounds->is_object() && !a.bounds->empty())
        bounds = std::move(*a.bounds);
    else
        bounds = Json{{"north", 47.0}, {"south", 31.0}, {"west", 21.5}, {"east", 42.5}};
    _empty_tolerance = config::required_whole("AIS_EMPTY_TOLERANCE", -1000000, 1000000);
    _timeout = config::required_number("AIS_API_TIMEOUT");
}

VesselFeed::~VesselFeed() { delete _timer; }

std::shared_ptr<const VesselMap> VesselFeed::last_vessels() const {
    std::lock_guard lk(_map_lock);
    return _last_vessels;
}

void VesselFeed::_set_last(std::shared_ptr<const VesselMap> m) {
    std::lock_guard lk(_map_lock);
    _last_vessels = std::move(m);
}

bool VesselFeed::_stale_cycle() const { return _in_cycle && _cycle_gen != _run_gen.load(); }

// ---- start and stop ----

void VesselFeed::start_tracking() {
    guard::run("AIS başlatma hatası: ", [&] {
        if (server_url.empty()) {
            Q_EMIT error(QStringLiteral("Deniz trafiği verisi yalnızca sunucudan gelir; sunucu adresi tanımlı değil."));
            log().warning("AIS: sunucu URL yok — takip başlatılmadı");
            return;
        }
        {
            std::lock_guard lk(_run_lock);
            _start_seen = true;
            if (_stop_pending) {  // stopped before this start ran
                _stop_pending = false;
                return;
            }
            _cancel = std::make_shared<std::atomic<bool>>(false);
            ++_run_gen;
            _running = true;
        }
        Q_EMIT status_changed(QStringLiteral("AIS takip başlatıldı (VOV Sunucu)"));
        log().info("vessel_feed başlatıldı (sunucu: " + server_url + ")");
        _fetch_vessels();
        if (!_running) return;  // stopped during the first cycle
        _timer = new QTimer();
        _timer->setInterval(update_interval_sec * 1000);
        connect(_timer, &QTimer::timeout, this, &VesselFeed::_fetch_vessels);
        // A thread that ends without the queued stop still stops its own timer.
        QThread* t = QThread::currentThread();
        if (QCoreApplication* app = QCoreApplication::instance(); !app || t != app->thread())
            connect(t, &QThread::finished, this, &VesselFeed::_do_stop_timer,
                    Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
        _timer->start();
    }, &log(), [&](const std::string& what) {
        // A failed start leaves the feed stopped.
        _running = false;
        if (_timer) {
            _timer->stop();
            delete _timer;
            _timer = nullptr;
        }
        Q_EMIT error(QString::fromStdString("AIS başlatma hatası: " + what));
    });
}

void VesselFeed::_do_stop_timer() {
    if (!_timer) return;
    _timer->stop();
    delete _timer;
    _timer = nullptr;
}

void VesselFeed::stop_tracking() {
    std::shared_ptr<std::atomic<bool>> cancel;
    {
        // Under the lock with the start's check: a start not yet run then does not begin.
        std::lock_guard lk(_run_lock);
        // Only a stop that comes before the first start holds that start back; a stop
        // of a feed already stopped must not swallow the user's next start.
        if (!_running.exchange(false) && !_start_seen) _stop_pending = true;
        cancel = _cancel;
    }
    cancel->store(true);  // a request under way ends now
    QMetaObject::invokeMethod(this, "_do_stop_timer", Qt::QueuedConnection);
    {
        // Waits for a cycle that is reporting; a cycle still in its request sees the new
        // run number afterwards and reports nothing.
        std::lock_guard lk(_run_lock);
        ++_run_gen;
        _set_last(std::make_shared<const VesselMap>());
        _empty_streak = 0;
        _server_stream_checked = false;
        _kapali_uyarildi = false;
        _son_sunucu_hatasi.reset();
        _bildirilen_sunucu_hatasi.reset();
    }
    Q_EMIT status_changed(QStringLiteral("AIS takip durduruldu"));
    log().info("vessel_feed durduruldu");
}

// ---- reports ----

void VesselFeed::_sunucu_hatasi_bildir(const std::string& mesaj) {
    std::lock_guard lk(_run_lock);
    if (_stale_cycle() || _bildirilen_sunucu_hatasi == mesaj) return;
    _bildirilen_sunucu_hatasi = mesaj;
    Q_EMIT error(QString::fromStdString("Sunucudaki AIS kaynağı veri veremiyor: " + mesaj));
}

void VesselFeed::_sunucu_kapali_bildir() {
    std::lock_guard lk(_run_lock);
    if (_stale_cycle()) return;
    if (!_kapali_uyarildi) {
        _kapali_uyarildi = true;
        Q_EMIT error(QStringLiteral(
            "Sunucuda AIS servisi kapalı. Sunucu arayüzündeki VERİ KAYNAKLARI → AIS sekmesinden başlatın."));
        log().warning("AIS: sunucuda servis yapılandırılmamış");
    }
    Q_EMIT status_changed(QStringLiteral("Gemi verisi yok (sunucuda AIS kapalı)"));
}

http_opener::HeaderList bearer_header(const Token& token) {
    std::optional<std::string> t;
    if (const auto* s = std::get_if<std::string>(&token)) t = *s;
    else if (const auto* f = std::get_if<TokenSupplier>(&token); f && *f) t = (*f)();
    if (!t || t->empty()) return {};
    return {{"Authorization", "Bearer " + *t}};
}

std::optional<std::string> closed_service_message(const Json& veri) {
    if (!veri.is_object()) return std::nullopt;
    const Json& en = values::member(veri, "enabled");
    if (!en.is_boolean() || en.get<bool>()) return std::nullopt;
    const Json& gate = values::member(veri, "gate_message");
    const Json& err = values::member(veri, "error");
    if (gate.is_string() && !gate.get<std::string>().empty()) return gate.get<std::string>();
    if (err.is_string() && !err.get<std::string>().empty()) return err.get<std::string>();
    return std::string("Bu servis sunucu arayüzünden kapatıldı.");
}

http_opener::HeaderList VesselFeed::_yetki_basligi() const { return bearer_header(token); }

bool VesselFeed::_servis_kapisi_kapali(const Json& veri) {
    const auto closed = closed_service_message(veri);
    if (!closed) return false;
    const std::string& msg = *closed;
    std::lock_guard lk(_run_lock);
    if (!_kapi_bildirildi && !_stale_cycle()) {
        _kapi_bildirildi = true;
        log().warning("Servis sunucuda kapalı: " + msg);
        Q_EMIT servis_kapali(QString::fromStdString(msg));
    }
    return true;
}

std::string VesselFeed::_bounds_str() const {
    std::string out;
    for (const char* k : {"north", "south", "west", "east"}) {
        if (!bounds.is_object() || !bounds.contains(k)) throw std::out_of_range(std::string("bounds içinde '") + k + "' yok");
        if (!out.empty()) out += ",";
        out += area_value(bounds[k]);
    }
    return out;
}

// ---- stream check ----

bool VesselFeed::_ensure_server_stream() {
    try {
        const std::string ua = config::required_text("HTTP_USER_AGENT");
        http_opener::Request probe;
        probe.url = server_url + "/api/ais/status";
        probe.headers = {{"User-Agent", ua}, {"Accept", "application/json"}};
        probe.timeout_s = config::required_number("NET_STATUS_TIMEOUT");
        probe.max_body = MAX_ANSWER_BODY;
        probe.cancel = _cancel;
        const Json st = parse_answer(http_opener::open(probe));
        if (_servis_kapisi_kapali(st)) return false;
        if (!st.is_object()) throw std::runtime_error("durum yanıtı bir nesne değil");
        if (!values::truthy(values::member(st, "configured"))) {
            log().warning("AIS sunucuda yapılandırılmamış: " + values::text_of(values::member(st, "error")));
            return false;
        }
        if (values::truthy(values::member(st, "polling"))) {
            const auto n = values::to_finite(values::member(st, "vessel_count"));
            log().debug("AIS sunucu akışı zaten aktif (gemi: " + std::to_string(n ? static_cast<long long>(*n) : 0) + ")");
            return true;
        }
        log().info("AIS sunucu akışı başlatılıyor...");
        http_opener::Request start;
        start.method = "POST";
        start.url = server_url + "/api/ais/start";
        start.headers = {{"User-Agent", ua}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
        for (auto& h : _yetki_basligi()) start.headers.push_back(h);
        start.body = QByteArray::fromStdString(
            json_text::dumps(Json{{"interval", update_interval_sec}, {"bounds", _bounds_str()}}));
        start.timeout_s = _timeout;
        start.max_body = MAX_ANSWER_BODY;
        start.cancel = _cancel;
        const Json ans = parse_answer(http_opener::open(start));
        if (!ans.is_object()) throw std::runtime_error("başlatma yanıtı bir nesne değil");
        if (values::truthy(values::member(ans, "success"))) {
            const Json& mode = values::member(ans, "mode");
            log().info("AIS sunucu akışı başlatıldı (mod: " + (ans.contains("mode") ? values::text_of(mode) : "?") + ")");
            return true;
        }
        log().warning("AIS akışı başlatılamadı: " + values::text_of(values::member(ans, "error")));
        return false;
    } catch (const http_opener::HTTPError& e) {
        if (e.code() == 401 || e.code() == 403)
            log().warning("AIS akışını istemciden başlatma yetkisi yok (HTTP " + std::to_string(e.code()) +
                          "); sunucu arayüzündeki VERİ KAYNAKLARI → AIS sekmesinden başlatın.");
        else
            log().warning(std::string("AIS sunucu akışı başlatılamadı: ") + e.what());
        return false;
    } catch (...) {
        log().warning("AIS sunucu durum kontrolü hatası: " + guard::current_what());
        return false;
    }
}

// ---- the list ----

Json VesselFeed::_sayi(const Json& deger, bool tamsayi) {
    if (deger.is_null() || (deger.is_string() && deger.get<std::string>().empty())) return nullptr;
    if (tamsayi) {
        const auto n = vessel_codes::whole_code(deger);
        return n ? Json(*n) : Json(nullptr);
    }
    if (deger.is_number()) {
        const double d = deger.get<double>();
        return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    if (!deger.is_string()) return nullptr;
    const auto d = values::to_double(std::string_view(deger.get<std::string>()));
    return d && std::isfinite(*d) ? Json(*d) : Json(nullptr);
}

namespace {

// The server vessel's keys read here, found in one pass over the vessel.
enum Field {
    LAT, LON, MMSI, ID, NAME, CALLSIGN, IMO, SOG, VOV, HEADING, NAV, NAVTXT, STYPE, SCAT, STEXT, LEN, BEAM,
    DRAUGHT, DEST, ETA, COUNTRY, CNAME, ATON, CLASSB, AGE, LAST, SOURCE, FIELD_COUNT
};

const std::unordered_map<std::string_view, int>& field_index() {
    static const std::unordered_map<std::string_view, int> m{
        {"lat", LAT},         {"lon", LON},         {"mmsi", MMSI},         {"id", ID},
        {"name", NAME},       {"callsign", CALLSIGN}, {"imo", IMO},         {"sog_kts", SOG},
        {"vov", VOV},         {"heading", HEADING}, {"nav_status", NAV},    {"nav_status_text", NAVTXT},
        {"ship_type", STYPE}, {"ship_type_cat", SCAT}, {"ship_type_text", STEXT}, {"length_m", LEN},
        {"beam_m", BEAM},     {"draught_m", DRAUGHT}, {"destination", DEST}, {"eta", ETA},
        {"country", COUNTRY}, {"country_name", CNAME}, {"aton", ATON},      {"class_b", CLASSB},
        {"age_s", AGE},       {"last_seen", LAST},  {"source", SOURCE}};
    return m;
}

const Json& null_json() {
    static const Json n;
    return n;
}

}  // namespace

std::optional<VesselRecord> VesselFeed::_normalize(const Json& v) const {
    if (!v.is_object()) throw Malformed{};
    std::array<const Json*, FIELD_COUNT> slot{};
    const auto& index = field_index();
    for (auto it = v.begin(); it != v.end(); ++it)
        if (auto f = index.find(it.key()); f != index.end()) slot[std::size_t(f->second)] = &it.value();
    auto get = [&](Field k) -> const Json& { return slot[k] ? *slot[k] : null_json(); };
    for (Field k : {LAT, LON, SOG, VOV, HEADING, NAV, STYPE, LEN, BEAM, DRAUGHT, AGE, IMO, MMSI, ID})
        if (non_finite(get(k))) throw Malformed{};
    const Json lat = _sayi(get(LAT));
    const Json lon = _sayi(get(LON));
    if (lat.is_null() || lon.is_null()) return std::nullopt;
    if (lat.get<double>() == 0.0 && lon.get<double>() == 0.0) return std::nullopt;
    const Json& m = get(MMSI);
    const Json& ident_raw = values::truthy(m) ? m : get(ID);
    const std::string ident = values::truthy(ident_raw) ? values::strip(values::text_of(ident_raw)) : std::string();
    if (ident.empty()) return std::nullopt;
    const bool aton = values::truthy(get(ATON));

    const Json sog0 = _sayi(get(SOG));
    const double sog = sog0.is_null() ? 0.0 : sog0.get<double>();
    auto whole_or = [&](Field k, Json fallback) {
        Json n = _sayi(get(k), true);
        return n.is_null() ? fallback : n;
    };
    const Json& name = get(NAME);
    std::string name_text;
    if (values::truthy(name)) {
        if (!name.is_string()) throw Malformed{};
        name_text = values::strip(name.get<std::string>());
    } else {
        name_text = values::strip("MMSI " + ident);
    }
    const Json& nst = get(NAVTXT);
    const Json& cat = get(SCAT);

    // Laid out in order into a reserved object: no key search while building.
    VesselRecord r(Json::value_t::object);
    auto& o = r.get_ref<Json::object_t&>();
    o.reserve(28);
    o.emplace_back("id", ident);
    o.emplace_back("mmsi", ident);
    o.emplace_back("name", std::move(name_text));
    o.emplace_back("callsign", text_field(get(CALLSIGN)));
    o.emplace_back("imo", or_empty_text(get(IMO)));
    o.emplace_back("lat", rounded(lat.get<double>(), 5));
    o.emplace_back("lon", rounded(lon.get<double>(), 5));
    o.emplace_back("sog_kts", rounded(sog, 1));
    o.emplace_back("sog_kmh", rounded(sog * 1.852, 1));
    o.emplace_back("vov", _sayi(get(VOV)));
    o.emplace_back("heading", _sayi(get(HEADING), true));
    o.emplace_back("nav_status", _sayi(get(NAV), true));
    o.emplace_back("nav_status_text", !nst.is_null() ? nst : Json(vessel_codes::nav_status_text(get(NAV))));
    o.emplace_back("ship_type", whole_or(STYPE, 0));
    o.emplace_back("ship_type_cat", values::truthy(cat) ? cat : Json(vessel_codes::ship_type_cat(get(STYPE), Json(aton))));
    o.emplace_back("ship_type_text", or_empty_text(get(STEXT)));
    o.emplace_back("length_m", _sayi(get(LEN), true));
    o.emplace_back("beam_m", _sayi(get(BEAM), true));
    o.emplace_back("draught_m", _sayi(get(DRAUGHT)));
    o.emplace_back("destination", text_field(get(DEST)));
    o.emplace_back("eta", or_empty_text(get(ETA)));
    o.emplace_back("country", or_empty_text(get(COUNTRY)));
    o.emplace_back("country_name", or_empty_text(get(CNAME)));
    o.emplace_back("aton", aton);
    o.emplace_back("class_b", values::truthy(get(CLASSB)));
    o.emplace_back("age_s", whole_or(AGE, 0));
    o.emplace_back("last_seen", or_empty_text(get(LAST)));
    o.emplace_back("source", or_empty_text(get(SOURCE)));
    // Values passed on as received must not carry a non-finite number either.
    for (const auto& [k, val] : o)
        if (val.is_number_float() && !std::isfinite(val.get<double>())) throw Malformed{};
    return r;
}

std::vector<VesselRecord> VesselFeed::_fetch_from_server() {
    if (!_server_stream_checked) {
        _ensure_server_stream();
        std::lock_guard lk(_run_lock);
        if (!_stale_cycle()) _server_stream_checked = true;
    }
    const std::string query = "bounds=" + form_escape(_bounds_str()) + "&max=" + form_escape(std::to_string(max_vessels)) +
                              "&stale=" + form_escape(values::text_of(stale_seconds));
    http_opener::Request req;
    req.url = server_url + "/api/ais/vessels?" + query;
    req.headers = {{"User-Agent", config::required_text("HTTP_USER_AGENT")}, {"Accept", "application/json"}};
    for (auto& h : _yetki_basligi()) {
        // A header of the same name given before is replaced.
        std::erase_if(req.headers, [&](const auto& p) { return http_opener::iequals(p.first, h.first); });
        req.headers.push_back(h);
    }
    req.timeout_s = _timeout;
    req.max_body = MAX_ANSWER_BODY;
    req.cancel = _cancel;
    const Json ans = parse_answer(http_opener::open(req));
    if (_servis_kapisi_kapali(ans)) return {};
    if (!ans.is_object()) throw BadAnswer("yanıt bir nesne değil");
    const Json& err = values::member(ans, "error");
    {
        std::lock_guard lk(_run_lock);
        if (!_stale_cycle()) {
            if (values::truthy(err)) _son_sunucu_hatasi = values::text_of(err);
            else _son_sunucu_hatasi.reset();
        }
    }
    if (values::truthy(err)) log().warning("AIS sunucu hatası: " + values::text_of(err));
    const Json& list = values::member(ans, "vessels");
    if (!values::truthy(list)) {
        const auto n = values::to_finite(values::member(ans, "count"));
        const std::string polling = ans.contains("polling") ? values::text_of(ans["polling"]) : std::string("False");
        log().debug("AIS sunucu: gemi verisi yok (count=" + std::to_string(n ? static_cast<long long>(*n) : 0) +
                    ", polling=" + polling + ")");
        return {};
    }
    if (!list.is_array()) throw BadAnswer("vessels bir liste değil");
    std::vector<VesselRecord> out;
    const std::size_t n = std::min<std::size_t>(list.size(), std::size_t(std::max(0LL, max_vessels)));
    out.reserve(n);
    int bozuk = 0;
    for (std::size_t i = 0; i < n; ++i) {
        try {
            if (auto r = _normalize(list[i])) out.push_back(std::move(*r));
        } catch (const Malformed&) {
            ++bozuk;
        }
    }
    _bozuk_sayisi = bozuk;
    if (bozuk) log().warning("AIS: " + std::to_string(bozuk) + " bozuk gemi kaydı atlandı");
    log().info("AIS sunucudan " + std::to_string(out.size()) + " gemi alındı");
    return out;
}

void VesselFeed::_fetch_vessels() {
    guard::run("AIS döngü hatası: ", [&] {
        // The run number first: a stop between the two then makes this cycle stale.
        const std::uint64_t gen = _run_gen.load();
        if (!_running || server_url.empty()) return;
        _cycle_gen = gen;
        _in_cycle = true;
        struct Leave {
            bool& f;
            ~Leave() { f = false; }
        } leave{_in_cycle};

        std::vector<VesselRecord> list;
        try {
            list = _fetch_from_server();
        } catch (const http_opener::HTTPError& e) {
            if (e.code() == 503) return _sunucu_kapali_bildir();
            log().warning(std::string("AIS sunucu HTTP hatası: ") + e.what());
            std::lock_guard lk(_run_lock);
            if (!_stale_cycle())
                Q_EMIT status_changed(QString::fromStdString("Gemi verisi yok (sunucu hatası " + std::to_string(e.code()) + ")"));
            return;
        } catch (const BadAnswer& e) {
            log().warning(std::string("AIS sunucu yanıtı geçersiz: ") + e.what());
            std::lock_guard lk(_run_lock);
            if (!_stale_cycle()) Q_EMIT status_changed(QStringLiteral("Gemi verisi yok (sunucu yanıtı geçersiz)"));
            return;
        } catch (...) {
            log().warning("AIS sunucu isteği başarısız: " + guard::current_what());
            std::lock_guard lk(_run_lock);
            if (!_stale_cycle()) Q_EMIT status_changed(QStringLiteral("Gemi verisi yok (sunucu erişilemiyor)"));
            return;
        }

        // The text and the map are made before the lock; the lock covers the decision and the reports.
        std::string text;
        std::shared_ptr<const VesselMap> fresh;
        const std::size_t count = list.size();
        if (!list.empty()) {
            text = list_text(list);
            auto m = std::make_shared<VesselMap>();
            for (auto& r : list) {
                std::string id = r["id"].get<std::string>();
                (*m)[std::move(id)] = std::move(r);
            }
            fresh = std::move(m);
        }
        std::lock_guard lk(_run_lock);
        if (_stale_cycle()) return;
        const auto last = last_vessels();
        if (count == 0 && !last->empty()) {
            ++_empty_streak;
            if (_empty_streak < _empty_tolerance) {
                log().debug("AIS boş yanıt (" + std::to_string(_empty_streak) + "/" + std::to_string(_empty_tolerance) +
                            ") — son liste korunuyor");
                Q_EMIT status_changed(QString::number(qulonglong(last->size())) + QStringLiteral(" gemi (önbellek)"));
                return;
            }
        }
        if (count == 0 && _son_sunucu_hatasi && !_son_sunucu_hatasi->empty()) {
            _empty_streak = 0;
            _set_last(std::make_shared<const VesselMap>());
            Q_EMIT vessels_updated(QStringLiteral("[]"));
            _sunucu_hatasi_bildir(*_son_sunucu_hatasi);
            return;
        }
        _empty_streak = 0;
        _set_last(fresh ? fresh : std::make_shared<const VesselMap>());
        Q_EMIT vessels_updated(count == 0 ? QStringLiteral("[]") : QString::fromStdString(text));
        Q_EMIT status_changed(QString::number(qulonglong(count)) + QStringLiteral(" gemi (sunucu)"));
    }, &log());
}

std::optional<VesselRecord> VesselFeed::get_vessel_by_id(const Json& mmsi) const {
    const auto m = last_vessels();
    const auto it = m->find(values::text_of(mmsi));
    if (it == m->end()) return std::nullopt;
    return it->second;
}

VesselMap VesselFeed::get_all_vessels() const { return *last_vessels(); }

}  // namespace vessel_feed
