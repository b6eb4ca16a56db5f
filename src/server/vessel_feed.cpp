#include "server/vessel_feed.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "utils/vessel_codes.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <stdexcept>
#include <unordered_map>

namespace vessel_feed {

namespace {

logging::Logger& log() { return logging::getLogger("vessel_feed"); }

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

VesselFeed::VesselFeed(Args a)
    : PollingFeed({.log_name = "vessel_feed",
                   .tag = "AIS",
                   .no_server = QStringLiteral("Deniz trafiği verisi yalnızca sunucudan gelir; sunucu adresi tanımlı değil."),
                   .started = QStringLiteral("AIS takip başlatıldı (VOV Sunucu)"),
                   .stopped = QStringLiteral("AIS takip durduruldu"),
                   .log_started = "vessel_feed başlatıldı",
                   .log_stopped = "vessel_feed durduruldu",
                   .unit = QStringLiteral("gemi")},
                  a.server_url.value_or(""), a.update_interval_sec, std::move(a.token)),
      max_vessels(a.max_vessels), stale_seconds(std::move(a.stale_seconds)) {
    if (a.bounds && a.bounds->is_object() && !a.bounds->empty())
        bounds = std::move(*a.bounds);
    else
        bounds = Json{{"north", 47.0}, {"south", 31.0}, {"west", 21.5}, {"east", 42.5}};
    _empty_tolerance = config::required_whole("AIS_EMPTY_TOLERANCE", -1000000, 1000000);
    _timeout = config::required_number("AIS_API_TIMEOUT");
}

void VesselFeed::_reset_run() {
    _server_stream_checked = false;
    _kapali_uyarildi = false;
    _son_sunucu_hatasi.reset();
    _bildirilen_sunucu_hatasi.reset();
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
    _cycle([&] {
        std::vector<VesselRecord> list;
        try {
            list = _fetch_from_server();
        } catch (const http_opener::HTTPError& e) {
            if (e.code() == 503) return _sunucu_kapali_bildir();
            log().warning(std::string("AIS sunucu HTTP hatası: ") + e.what());
            return _fresh_status(QString::fromStdString("Gemi verisi yok (sunucu hatası " + std::to_string(e.code()) + ")"));
        } catch (const BadAnswer& e) {
            log().warning(std::string("AIS sunucu yanıtı geçersiz: ") + e.what());
            return _fresh_status(QStringLiteral("Gemi verisi yok (sunucu yanıtı geçersiz)"));
        } catch (...) {
            log().warning("AIS sunucu isteği başarısız: " + guard::current_what());
            return _fresh_status(QStringLiteral("Gemi verisi yok (sunucu erişilemiyor)"));
        }

        // The text and the map are made before the lock; the lock covers the decision and the reports.
        const std::size_t count = list.size();
        const std::string text = list.empty() ? std::string("[]") : list_text(list);
        auto fresh = by_id(list);
        std::lock_guard lk(_run_lock);
        if (_stale_cycle() || _bridge_empty(count)) return;
        if (count == 0 && _son_sunucu_hatasi && !_son_sunucu_hatasi->empty()) {
            _set_last(std::move(fresh));
            Q_EMIT vessels_updated(QStringLiteral("[]"));
            _sunucu_hatasi_bildir(*_son_sunucu_hatasi);
            return;
        }
        _set_last(std::move(fresh));
        Q_EMIT vessels_updated(QString::fromStdString(text));
        Q_EMIT status_changed(QString::number(qulonglong(count)) + QStringLiteral(" gemi (sunucu)"));
    });
}

std::optional<VesselRecord> VesselFeed::get_vessel_by_id(const Json& mmsi) const {
    const auto m = last_vessels();
    const auto it = m->find(values::text_of(mmsi));
    if (it == m->end()) return std::nullopt;
    return it->second;
}

VesselMap VesselFeed::get_all_vessels() const { return *last_vessels(); }

}  // namespace vessel_feed
