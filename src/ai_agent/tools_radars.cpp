/*
 * Carries out an assistant's tool calls about radars: listing them, adding one, and starting
 * coverage, detection or ballistic analyses through the ToolHost window. Tool arguments and
 * answers are Json; a refused call comes back as an object with an "error" text. For an analysis,
 * run_analysis picks the runner, which settles its targets and parameters and then tests
 * _analysis_guard. If the host is free, the runner registers a job and hands the work over; if it
 * is busy, _ertele queues a closure that calls the same runner later with the targets already
 * fixed. Selection, reference point and label lookups go through the hooks in radar_seams, which
 * are shared by the whole process.
 */
#include "ai_agent/tools_radars.h"

#include "ai_agent/tools.h"
#include "ai_agent/tools_areas.h"
#include "ai_agent/tools_geo.h"
#include "ai_agent/tools_sources.h"
#include "config.h"
#include "utils/helpers.h"
#include "utils/irtifa.h"
#include "utils/logger.h"
#include "utils/name_rule.h"
#include "utils/parcel_format.h"
#include "utils/values.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

namespace tools {

namespace {

// Goes into answers where the work was really handed to the host; queued requests get a different
// note from _ertele, so the two cases cannot be confused.
const char* const START_NOTE = "Analiz arka planda başladı. Tamamlanınca sohbete bildirim düşecek.";

// The lambdas adapt the underlying functions to the hook signatures. A missing diagnosis label
// becomes an empty string here, which _radar_summary reads as "leave the field out".
RadarSeams default_seams() {
    RadarSeams s;
    s.referans_coz = [](ToolHost& host, const Json& near) {
        auto [area, message] = _referans_coz(host, near);
        return std::pair<Json, std::string>(std::move(area), values::text_of(message));
    };
    s.secili_kayit = [](ToolHost& host) {
        SeciliKayit k = _secili_kayit(host);
        return std::pair<Json, Json>(std::move(k.kind), std::move(k.record));
    };
    s.teshis_etiketi = [](const Json& record) { return _teshis_etiketi(nullptr, record).value_or(std::string()); };
    s.secim_mi = _secim_mi;
    return s;
}

std::string num(double x) { return json_text::repr(x); }

// A list member as a list (anything else: empty).
Json as_list(const Json& v) { return v.is_array() ? v : Json::array(); }

// The fallback is used when the key is absent or the record is no object. A name that is present
// but null still goes through text_of.
std::string name_or(const Json& r, const char* fallback) {
    const Json& n = values::member(r, "name");
    if (!r.is_object() || !r.contains("name")) return fallback;
    return values::text_of(n);
}

// A short-row number: 0 when absent or false, else a number or numeric text.
double row_number(const Json& r, const char* key) {
    const Json& v = values::member(r, key);
    if (!values::truthy(v)) return 0.0;
    const auto d = values::to_double(v);
    // Thrown, not returned as an "error" object: _radar_summary, _radar_detail and list_radars do
    // not catch it, so one record with a non-numeric value ends the whole call.
    if (!d) throw std::invalid_argument(std::string("radar ") + key + " sayı değil: " + values::text_of(v));
    return *d;
}

// The first five names, "?" for one without a name.
std::string first_names(const Json& list, std::size_t n = 5) {
    std::string out;
    std::size_t i = 0;
    for (const auto& r : list) {
        if (i == n) break;
        // The post-increment does two jobs: it skips the separator before the first name and
        // counts towards n.
        if (i++) out += ", ";
        out += name_or(r, "?");
    }
    return out;
}

// Gives the model names to choose from after a failed match, cut at MAX_ROWS so a large project
// does not flood the answer.
Json names_of(const Json& list) {
    Json out = Json::array();
    for (const auto& r : list) {
        if (out.size() == std::size_t(MAX_ROWS)) break;
        out.push_back(name_or(r, "?"));
    }
    return out;
}

// Substring match on the _loose form of both names, so one request can hit several records. An
// empty key would match every record, since finding an empty string succeeds at position 0;
// callers therefore test the name before coming here.
Json name_matches(const Json& list, const Json& wanted) {
    const std::string key = _loose(wanted);
    Json out = Json::array();
    for (const auto& r : list)
        if (_loose(values::member(r, "name")).find(key) != std::string::npos) out.push_back(r);
    return out;
}

// ---- deferred requests hold their targets by identity ----

// The record's `_meta.client_id`, else its `id`; null when it has neither.
Json identity_of(const Json& r) {
    // The client id is tried first, so it wins when a record carries both. look_up compares the
    // results of this function, so changing the order changes which records a queued request finds
    // again.
    const Json& cid = values::member(values::member(r, "_meta"), "client_id");
    if (!values::is_blank(cid)) return cid;
    const Json& id = values::member(r, "id");
    if (!values::is_blank(id)) return id;
    return Json();
}

// Identities of the held targets; a record without one is held as it is.
Json hold(const Json& targets) {
    Json out = Json::array();
    for (const auto& r : targets) {
        const Json id = identity_of(r);
        // A record with id 7 is held as {"id": 7} and read afresh when the request runs, so edits
        // made meanwhile count. A record held whole comes back exactly as it was when queued.
        out.push_back(id.is_null() ? Json{{"record", r}} : Json{{"id", id}});
    }
    return out;
}

// The held targets as the project has them now; deleted ones left out.
Json look_up(const Json& held, const Json& live) {
    // The result follows the order of the held list, not the project's. It may be shorter than the
    // held list, and callers treat an empty result as "nothing left to analyse".
    Json out = Json::array();
    for (const auto& h : held) {
        if (h.contains("record")) {
            out.push_back(values::member(h, "record"));
            continue;
        }
        for (const auto& r : live)
            if (identity_of(r) == values::member(h, "id")) {
                out.push_back(r);
                // The first live record with the identity is taken, so a held id never yields more
                // than one target.
                break;
            }
    }
    return out;
}

// Used when none of the held targets exist any more. The request runs long after the user asked
// for it, so the reason is also put in the chat and the log besides the returned error. If some
// targets remain, the analysis goes ahead with those.
Json gone(ToolHost& window, const std::string& etiket) {
    const std::string text = etiket + " hedefleri artık projede yok; analiz başlatılmadı.";
    window.ai_note("⚠ " + text);
    applog::logger().info("YZ sıradaki analiz atlandı: " + text);
    return Json{{"error", text}};
}

std::optional<double> read_number(const Json& v) { return values::to_double(v); }

}  // namespace

// One instance, built on first use and returned by reference, so replacing a hook affects later
// calls everywhere. Access is not locked once it has been built.
RadarSeams& radar_seams() {
    static RadarSeams s = default_seams();
    return s;
}

// Assigns into the existing object, so references obtained earlier from radar_seams stay valid and
// see the defaults again.
void reset_radar_seams() { radar_seams() = default_seams(); }

// ---- radar listing ----

Json _radar_summary(const Json& r, const Json& idx) {
    Json row = Json::object();
    row["index"] = idx;
    row["name"] = r.is_object() && r.contains("name") ? r["name"] : Json("Radar");
    // Five decimals of a degree are about 1.1 m of latitude, enough to place a radar while keeping
    // the row short.
    row["lat"] = values::round_half_even(row_number(r, "lat"), 5);
    row["lon"] = values::round_half_even(row_number(r, "lon"), 5);
    row["alt_m"] = values::round_half_even(row_number(r, "alt"), 1);
    row["range_km"] = values::round_half_even(row_number(r, "range"), 1);
    // This hook may be unset, so it is tested before the call; the field appears only for a label
    // with text.
    const std::string label = radar_seams().teshis_etiketi ? radar_seams().teshis_etiketi(r) : std::string();
    if (!label.empty()) row["teshis"] = label;
    return row;
}

// The summary row plus the radio parameters, used when the radar was asked for by name. In each
// pair the first text is the key in the answer and the second the key in the stored record; the
// tilt angles gain a unit suffix on the way out.
Json _radar_detail(const Json& r, const Json& idx) {
    Json row = _radar_summary(r, idx);
    static const std::pair<const char*, const char*> keys[] = {
        {"min_tilt_angle_deg", "min_tilt_angle"}, {"max_tilt_angle_deg", "max_tilt_angle"},
        {"tx_power_dbm", "tx_power_dbm"},         {"gain_db", "gain_db"},
        {"noise_figure_db", "noise_figure_db"},   {"bandwidth_mhz", "bandwidth_mhz"},
        {"pulse_width_us", "pulse_width_us"},     {"system_losses_db", "system_losses_db"},
        {"num_pulses", "num_pulses"},             {"frequency_ghz", "frequency_ghz"},
        {"detection_threshold", "detection_threshold"}};
    for (const auto& [out, in] : keys) row[out] = values::member(r, in);
    // A stored frequency the analyses replace goes with the one they use.
    const Json& f = values::member(r, "frequency_ghz");
    const double used = helpers::resolve_frequency_ghz(r);
    // The comparison is between optionals, so a stored value that is not a finite number also
    // counts as different and the used frequency is shown. A radar with no stored frequency gets
    // no extra field.
    if (!f.is_null() && values::to_finite(f) != std::optional<double>(used)) row["frequency_ghz_used"] = used;
    return row;
}

namespace {

// The ranking behind _en_yakinlar over `n` elements reached by index; rows are
// built only for the elements returned.
Json rank_nearest(ToolHost& window, const Json& near, std::size_t n, const std::function<const Json&(std::size_t)>& record_at,
                  const std::function<Json(std::size_t)>& row_at, const std::string& anahtar, std::optional<int> limit) {
    // Resolves the reference first; on failure the answer keeps the usual shape with a zero count
    // and an empty list, plus the error, so readers of the list key need no special case.
    const auto [point, err] = radar_seams().referans_coz(window, near);
    if (!err.empty()) {
        Json out = Json::object();
        out["count"] = 0;
        out[anahtar] = Json::array();
        out["error"] = err + ".";
        return out;
    }
    // The reference may itself be one of the listed records. Records with the same normalised name
    // are skipped below, otherwise the nearest result would be the reference itself at 0 km.
    const std::string ref_name = _loose(values::member(point, "ad"));
    const double plat = values::to_double(values::member(point, "lat")).value_or(0.0);
    const double plon = values::to_double(values::member(point, "lon")).value_or(0.0);
    std::vector<std::pair<double, std::size_t>> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Json& rec = record_at(i);
        if (!ref_name.empty() && ref_name == _loose(values::member(rec, "name"))) continue;
        const auto lat = read_number(values::member(rec, "lat"));
        const auto lon = read_number(values::member(rec, "lon"));
        // Records whose coordinates do not convert to numbers are dropped here, not placed at 0,
        // 0, and so are missing from the count as well.
        if (!lat || !lon) continue;
        kept.emplace_back(_distance_km(plat, plon, *lat, *lon), i);
    }
    // Sorting (distance, index) pairs avoids building rows that are then cut off. The stable sort
    // keeps records at equal distance in their original order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json rows = Json::array();
    for (const auto& [d, i] : kept) {
        // No limit returns every kept record; a negative limit counts as 0 and returns no rows.
        if (limit && rows.size() >= std::size_t(std::max(0, *limit))) break;
        Json row = row_at(i);
        row["distance_km"] = values::round_half_even(d, 1);
        rows.push_back(std::move(row));
    }
    Json out = Json::object();
    // Counts the records ranked, not the rows returned: 25 ranked radars with a limit of 10 give
    // count 25 and 10 rows.
    out["count"] = kept.size();
    out["near"] = values::member(point, "ad");
    out[anahtar] = std::move(rows);
    out["note"] = values::text_of(values::member(point, "ad")) + " noktasına en yakından uzağa (kuş uçuşu).";
    return out;
}

}  // namespace

// Elements may be plain records or two-element arrays with the record in second place. Ranking
// reads name and coordinates from the record, while satir_fn gets the whole element and so can use
// the first part too.
Json _en_yakinlar(ToolHost& window, const Json& near, const Json& kayitlar,
                  const std::function<Json(const Json&)>& satir_fn, const std::string& anahtar,
                  std::optional<int> limit) {
    const Json list = as_list(kayitlar);
    // The lambdas capture the local list by reference, which holds because rank_nearest calls them
    // before it returns and does not store them.
    return rank_nearest(
        window, near, list.size(),
        [&list](std::size_t i) -> const Json& {
            const Json& el = list[i];
            return el.is_array() && el.size() == 2 ? el[1] : el;
        },
        [&list, &satir_fn](std::size_t i) { return satir_fn(list[i]); }, anahtar, limit);
}

// The filters have an order: near is answered first and ignores in_region and name, while
// in_region narrows the list that name then searches. An empty project returns before any argument
// is read.
Json list_radars(ToolHost& window, const Json& args) {
    Json work = as_list(window.radars());
    if (work.empty())
        return Json{{"count", 0}, {"radars", Json::array()}, {"note", "Projede tanımlı radar yok."}};

    const Json& near = values::member(args, "near");
    // At most the ten nearest rows are returned, but the count covers all radars that could be
    // ranked.
    if (values::truthy(near)) {
        return rank_nearest(
            window, near, work.size(), [&work](std::size_t i) -> const Json& { return work[i]; },
            [&work](std::size_t i) { return _radar_summary(work[i], i); }, "radars", 10);
    }

    if (values::truthy(values::member(args, "in_region"))) {
        // An empty predicate means no region is drawn. That is reported as an error telling the
        // model what to ask the user, unlike a drawn region with no radars in it, which is a
        // normal empty result.
        const RegionTest inside = _region_predicate();
        if (!inside)
            return Json{{"count", 0},
                        {"radars", Json::array()},
                        {"error", "Haritada çizili bölge yok. Kullanıcıdan sohbet panelindeki Bölge düğmesiyle "
                                  "haritada bölge çizmesini iste."}};
        Json kept = Json::array();
        for (const auto& r : work)
            if (inside(row_number(r, "lat"), row_number(r, "lon"))) kept.push_back(r);
        // Returning here keeps an empty region apart from a failed name search, and searched_in
        // tells the model that the project may still have radars elsewhere.
        if (kept.empty())
            return Json{{"count", 0},
                        {"radars", Json::array()},
                        {"note", "Seçili bölgede radar yok."},
                        {"searched_in", "seçili bölge"}};
        work = std::move(kept);
    }

    const Json& name = values::member(args, "name");
    if (values::truthy(name)) {
        const std::string key = _loose(name);
        Json rows = Json::array();
        std::size_t count = 0;
        for (std::size_t i = 0; i < work.size(); ++i) {
            if (_loose(values::member(work[i], "name")).find(key) == std::string::npos) continue;
            // Every match is counted but only the first five get a detail row: eight matches give
            // count 8 with five rows.
            if (count++ < 5) rows.push_back(_radar_detail(work[i], i));
        }
        // The suggested names come from the list that was searched, so with in_region they are the
        // names inside the region.
        if (!count)
            return Json{{"count", 0},
                        {"radars", Json::array()},
                        {"note", "'" + values::text_of(name) + "' ile eşleşen radar yok."},
                        {"available_names", names_of(work)}};
        return Json{{"count", count}, {"radars", std::move(rows)}};
    }

    Json rows = Json::array();
    for (std::size_t i = 0; i < work.size() && i < std::size_t(MAX_ROWS); ++i)
        rows.push_back(_radar_summary(work[i], i));
    Json out = Json{{"count", work.size()}, {"radars", std::move(rows)}};
    // The count above is the full number, so the note is what tells the model that the rows were
    // cut.
    if (work.size() > std::size_t(MAX_ROWS))
        out["note"] = std::to_string(work.size()) + " radardan ilk " + std::to_string(MAX_ROWS) +
                      " tanesi listelendi. Belirli bir radar için name argümanını kullan.";
    return out;
}

// ---- radar creation ----

Json _RADAR_RF_DEFAULTS() {
    // The keys are those of the stored record, not the renamed ones _radar_detail puts out. A new
    // object is built per call, so create_radar can overwrite entries freely. The detection
    // threshold is not among them, because create_radar takes it from the configuration.
    Json d = Json::object();
    d["min_tilt_angle"] = -6.0;
    d["max_tilt_angle"] = 20.0;
    d["tx_power_dbm"] = 73.9;
    d["gain_db"] = 39.5;
    d["noise_figure_db"] = 3.0;
    d["bandwidth_mhz"] = 185.0;
    d["pulse_width_us"] = 51.2;
    d["system_losses_db"] = 5.0;
    d["num_pulses"] = 10;
    d["frequency_ghz"] = 3.0;
    return d;
}

namespace {
// Used by both the name check and create_radar, so the name that was checked is the very text that
// gets stored.
std::string radar_name_of(const Json& args) {
    const Json& raw_name = values::member(args, "name");
    return values::truthy(raw_name) ? values::strip(values::text_of(raw_name)) : std::string();
}
}  // namespace

// Returns an empty string when the name is acceptable. A name that is empty after stripping gives
// the "required" message, not the "invalid" one.
std::string _radar_name_problem(const Json& args) {
    const std::string name = radar_name_of(args);
    if (name.empty()) return "Radar adı zorunlu.";
    // A name goes into lists, logs, the page and the approval card; a huge one,
    // or one with control characters or marks that turn the text around, is no
    // name a user typed.
    if (name_rule::check(name_rule::Kind::record, name)) return "Radar adı geçersiz.";
    return {};
}

// All checks come before commit_radar, so a refusal from any of them leaves the project unchanged.
// Keep new checks above that call.
Json create_radar(ToolHost& window, const Json& args) {
    auto refuse = [](const std::string& text) { return Json{{"error", text}}; };
    if (const std::string problem = _radar_name_problem(args); !problem.empty()) return refuse(problem);
    const std::string name = radar_name_of(args);

    Json lat = values::member(args, "lat");
    Json lon = values::member(args, "lon");
    const Json& city = values::member(args, "city");
    std::optional<std::string> province;
    // The city is consulted when either coordinate is missing, and it then replaces both: lat 39.9
    // alone with city "Ankara" gives the centre's lat and lon. With both coordinates given the
    // city is ignored and province stays empty.
    if (lat.is_null() || lon.is_null()) {
        if (!values::truthy(city))
            return refuse("Konum eksik: lat+lon ver ya da city=\"Ankara\" gibi bir şehir adı ver.");
        const auto centre = helpers::sehir_koordinati(city);
        if (!centre)
            return refuse("'" + values::text_of(city) +
                          "' tanınmayan bir yer. Türkiye ili adı ver ya da lat/lon ile koordinat belirt.");
        lat = centre->lat;
        lon = centre->lon;
        province = centre->name;
    }
    const auto la = values::to_double(lat);
    const auto lo = values::to_double(lon);
    if (!la || !lo) return refuse("lat ve lon sayısal olmalı.");
    // Written as "not inside the range" so that NaN, for which both comparisons are false, is
    // refused too. The longitude, altitude and range checks below work the same way.
    if (!(*la >= -90.0 && *la <= 90.0)) return refuse("Enlem geçersiz: " + num(*la) + ". -90 ile 90 arasında olmalı.");
    if (!(*lo >= -180.0 && *lo <= 180.0))
        return refuse("Boylam geçersiz: " + num(*lo) + ". -180 ile 180 arasında olmalı.");

    // Taken before the commit: it serves the duplicate check and, through its size, the index
    // reported for the new radar. With four radars present the new one is reported at index 4.
    const Json before = as_list(window.radars());
    const std::string key = _loose(Json(name));
    for (const auto& r : before)
        if (_loose(values::member(r, "name")) == key)
            return refuse("'" + name + "' adında bir radar zaten var. Farklı bir ad seç.");

    const Json& alt_in = values::member(args, "alt");
    const Json& range_in = values::member(args, "range_km");
    // The defaults of 50 m and 250 km apply to an absent value. A value that is present but not
    // numeric is refused, not silently replaced.
    const auto alt = alt_in.is_null() ? std::optional<double>(50.0) : values::to_double(alt_in);
    const auto range = range_in.is_null() ? std::optional<double>(250.0) : values::to_double(range_in);
    if (!alt || !range) return refuse("alt ve range_km sayısal olmalı.");
    if (!(*alt >= -500.0 && *alt <= 15000.0)) return refuse("Yükseklik geçersiz: " + num(*alt) + " m.");
    // Zero is excluded and 2000 included.
    if (!(*range > 0.0 && *range <= 2000.0))
        return refuse("Menzil geçersiz: " + num(*range) + " km. 0-2000 arasında olmalı.");

    // Starts from the defaults and overlays the request, so parameters the caller cannot set still
    // have a value for the analyses.
    Json record = _RADAR_RF_DEFAULTS();
    record["name"] = name;
    record["lat"] = *la;
    record["lon"] = *lo;
    record["alt"] = *alt;
    record["range"] = *range;
    // These three radio parameters are the ones a request may override; null leaves the default in
    // place.
    for (const char* k : {"frequency_ghz", "tx_power_dbm", "gain_db"}) {
        const Json& v = values::member(args, k);
        if (v.is_null()) continue;
        const auto d = values::to_double(v);
        if (!d) return refuse(std::string(k) + " sayısal olmalı.");
        // As the radar editor: a frequency the analyses would replace by the default one is refused.
        if (std::string_view(k) == "frequency_ghz" && !helpers::frequency_in_band(*d)) {
            const auto& band = helpers::frequency_constants();
            return refuse("Frekans geçersiz: " + num(*d) + " GHz. " + num(band.RADAR_FREQ_MIN_GHZ) + " ile " +
                          num(band.RADAR_FREQ_MAX_GHZ) + " GHz arasında olmalı (analizler başka bir frekansı " +
                          num(band.DEFAULT_RADAR_FREQ_GHZ) + " GHz sayar).");
        }
        record[k] = *d;
    }
    double threshold = 0.2;
    // A configuration lookup that throws must not stop the radar from being created, so the same
    // 0.2 is used as when the key has no value.
    try {
        threshold = config::get_double("DEFAULT_DETECTION_THRESHOLD", 0.2);
    } catch (...) {
        threshold = 0.2;
    }
    record["detection_threshold"] = threshold;
    // The same rules as the radar editor and a data package's rows.
    if (const auto k = parcel_format::deger_kurali("radars", record)) return refuse("Radar geçersiz: " + k->mesaj + ".");

    const auto committed = window.commit_radar(record);
    if (!committed) return refuse("Uygulama radar ekleme arayüzünü sunmuyor.");

    std::string line = "YZ ajanı radar oluşturdu: " + name + " (" + num(*la) + ", " + num(*lo) + ")";
    if (province) line += " [" + *province + " il merkezi]";
    applog::logger().info(line);

    Json out = Json::object();
    out["created"] = true;
    // Built from the record the host returned, not the local one, so the answer shows what was
    // committed.
    out["radar"] = _radar_summary(*committed, before.size());
    // Read again after the commit, so the total reflects the project's list as it now stands.
    out["total_radars"] = as_list(window.radars()).size();
    // Set only when the coordinates came from the city lookup; the note warns that the position is
    // approximate.
    if (province) {
        out["location_note"] = "Konum " + *province + " il merkezinin yaklaşık koordinatıdır.";
        out["resolved_city"] = *province;
    }
    return out;
}

// ---- analysis jobs ----

std::optional<std::string> _analysis_guard(const ToolHost& window) {
    // A value means busy. The runners here test only whether there is one and then queue the
    // request instead of returning this text.
    if (window.is_analysis_running()) return std::string("Şu anda başka bir analiz çalışıyor.");
    return std::nullopt;
}

// Puts a request in the host's waiting line instead of failing it. The closure calistir is moved
// into the host's request and must therefore own, or outlive, everything it uses.
Json _ertele(ToolHost& window, const std::string& tur, const std::string& etiket, std::function<Json()> calistir,
             const std::string& ozet) {
    const long long azami = config::get_int("AI_BEKLEYEN_ANALIZ_AZAMI", 3);
    const int waiting = window.pending_ai_analyses();
    // The limit counts waiting requests, not the running one: with the default of 3, a request is
    // refused when three already wait.
    if (waiting >= azami)
        return Json{{"error", "Analiz BAŞLATILMADI: başka bir analiz sürüyor ve sırada zaten " +
                                  std::to_string(waiting) +
                                  " istek var. Kullanıcı mevcut analizi durdurabilir ya da bitmesini bekleyebilir."}};
    if (!window.queue_ai_analysis_request({tur, etiket, ozet, std::move(calistir)}))
        return Json{{"error", "Uygulama analiz sırası arayüzünü sunmuyor."}};
    // Asked again after queueing so that the position includes this request: one already waiting
    // makes it number 2.
    const int length = window.pending_ai_analyses();
    window.ai_note("⏸ " + etiket + " sıraya alındı (" + ozet + ") — mevcut analiz bitince başlayacak");
    applog::logger().info("YZ ajanı " + etiket + " isteğini sıraya aldı (" + ozet + "); sırada " + std::to_string(length));
    Json out = Json::object();
    // The answer has "queued" and no "started" key, and the note tells the model to word its reply
    // accordingly, since nothing has run yet.
    out["queued"] = true;
    out["job_type"] = tur;
    out["position"] = length;
    out["targets"] = ozet;
    out["note"] = "Başka bir analiz sürüyor. Bu analiz SIRAYA ALINDI ve mevcut analiz bitince otomatik başlayacak. "
                  "Kullanıcıya \"sıraya alındı\" de, \"başlatıldı\" DEME.";
    return out;
}

// A host that gives no id yields null; the callers put that into job_id and start the analysis all
// the same.
Json _register_job(ToolHost& window, const std::string& job_type, const std::string& label,
                   const std::string& detail) {
    const auto id = window.register_ai_job(job_type, label, detail);
    return id ? Json(*id) : Json();
}

// Chooses targets in a fixed order: a given name, the radar selected on the map, the ticked
// radars, then all radars. chosen_by records which step decided, for the log and the answer.
// Either error is set or radars is non-empty.
KapsamaHedefleri _kapsama_hedefleri(ToolHost& window, const Json& radar_name) {
    KapsamaHedefleri out;
    Json radars = Json::array();
    for (const auto& r : as_list(window.radars()))
        if (r.is_object()) radars.push_back(r);
    if (radars.empty()) {
        out.error = "Projede radar yok. Önce radar ekle.";
        return out;
    }
    const std::string ad = values::strip(values::text_of(radar_name));
    // The text may be a way of saying "the selected one" instead of a name. In that case it must
    // not be searched for as a name, and a missing selection becomes an error further down.
    const bool secim = !ad.empty() && radar_seams().secim_mi(Json(ad));
    if (!ad.empty() && !secim) {
        Json hits = name_matches(radars, Json(ad));
        if (hits.empty()) {
            out.error = "'" + ad + "' ile eşleşen radar yok.";
            return out;
        }
        out.radars = std::move(hits);
        out.chosen_by = "ad";
        return out;
    }
    const auto [kind, record] = radar_seams().secili_kayit(window);
    // The selection can be of another kind, such as a launch point, so the kind is tested as well
    // as the record.
    if (kind == Json("radar") && !record.is_null()) {
        out.radars = Json::array({record});
        out.chosen_by = "haritada seçili radar";
        return out;
    }
    // Only an explicit request for the selection fails here; with no name given, the choice falls
    // through to the ticked radars.
    if (secim) {
        out.error = "Haritada seçili radar yok. Kullanıcıdan radarı haritada seçmesini ya da adını vermesini iste.";
        return out;
    }
    Json checked = Json::array();
    for (const auto& r : radars)
        if (values::truthy_or_absent(r, "checked")) checked.push_back(r);
    // Ticks matter only when they single out some radars. Of five radars, two ticked gives those
    // two, while none or all five ticked gives all five. A radar without the "checked" field
    // counts as ticked.
    if (!checked.empty() && checked.size() < radars.size()) {
        out.radars = std::move(checked);
        out.chosen_by = "işaretli radarlar";
    } else {
        out.radars = std::move(radars);
        out.chosen_by = "tüm radarlar";
    }
    return out;
}

Json _run_coverage(ToolHost& window, const Json& radar_name, const Json& altitudes_m, const Json& az_start,
                   const Json& az_end, const Json& hedefler, const Json& altitude_ref, const Json& flight_levels) {
    auto refuse = [](const std::string& text) { return Json{{"error", text}}; };
    Json radars;
    Json chosen_by;
    // Non-empty hedefler marks a deferred run: its targets were chosen when it was queued, so
    // name, selection and ticks are not consulted again.
    if (hedefler.is_array() && !hedefler.empty()) {
        radars = look_up(hedefler, as_list(window.radars()));
        if (radars.empty()) return gone(window, "Kapsama analizi");
        chosen_by = "sıradaki istek";
    } else {
        KapsamaHedefleri h = _kapsama_hedefleri(window, radar_name);
        if (h.error) return refuse(*h.error);
        radars = std::move(h.radars);
        chosen_by = std::move(h.chosen_by);
    }

    std::string referans = irtifa::kapsama_referansi(altitude_ref);
    Json wanted = altitudes_m;
    // Flight levels take precedence over altitudes_m and force the STD reference, whatever
    // altitude_ref says. The result still passes through the altitude checks below.
    if (values::truthy(flight_levels)) {
        if (!flight_levels.is_array()) return refuse("flight_levels sayısal bir liste olmalı (100 = FL100).");
        Json metres = Json::array();
        for (const auto& fl : flight_levels) {
            const auto d = values::to_double(fl);
            if (!d) return refuse("flight_levels sayısal bir liste olmalı (100 = FL100).");
            // A flight level is hundreds of feet: FL100 is 100 * 100 * 0.3048 = 3048 m. Zero and
            // negative levels are dropped, and the request fails only if none are left.
            if (*d > 0) metres.push_back(*d * 100.0 * 0.3048);
        }
        if (metres.empty()) return refuse("Geçerli uçuş seviyesi yok.");
        wanted = std::move(metres);
        referans = "STD";
    }
    Json altitudes = Json::array();
    if (values::truthy(wanted)) {
        if (!wanted.is_array()) return refuse("altitudes_m sayısal bir liste olmalı.");
        // The set sorts the altitudes upwards and removes duplicates: 300, 100, 300 becomes 100,
        // 300.
        std::set<double> kept;
        for (const auto& a : wanted) {
            const auto d = values::to_double(a);
            if (!d) return refuse("altitudes_m sayısal bir liste olmalı.");
            if (*d > 0) kept.insert(*d);
        }
        if (kept.empty()) return refuse("Geçerli irtifa yok (hepsi sıfır veya negatif).");
        for (double a : kept) altitudes.push_back(a);
    } else {
        std::vector<double> defaults;
        // No altitudes were asked for, so the configured ones apply, with a fixed list if reading
        // them throws.
        try {
            defaults = config::get_default_altitudes();
        } catch (...) {
            defaults = {50.0, 100.0, 150.0, 200.0, 250.0, 300.0};
        }
        for (double a : defaults) altitudes.push_back(a);
    }

    // Missing bounds mean the full circle from 0 to 360. Each bound is checked on its own, so a
    // start greater than the end, such as 350 to 10, is passed on as given.
    const auto a0 = values::to_double(az_start.is_null() ? Json(0.0) : az_start);
    const auto a1 = values::to_double(az_end.is_null() ? Json(360.0) : az_end);
    if (!a0 || !a1) return refuse("az_start ve az_end sayısal olmalı.");
    if (!(*a0 >= 0 && *a0 <= 360 && *a1 >= 0 && *a1 <= 360)) return refuse("Azimut değerleri 0-360 arasında olmalı.");

    const std::size_t n = radars.size();
    // Tested after all validation, so a bad request is refused at once and not later from the
    // queue. The targets are fixed now by identity, which keeps later changes of selection or
    // ticks from altering the request.
    if (_analysis_guard(window)) {
        const Json held = hold(radars);
        const std::string ozet = std::to_string(n) + " radar: " + first_names(radars);
        return _ertele(window, "coverage", "Kapsama analizi",
                       [&window, altitudes, a0 = *a0, a1 = *a1, referans, held]() {
                           return _run_coverage(window, Json(), altitudes, a0, a1, held, referans, Json());
                       },
                       ozet);
    }

    Json params = Json::object();
    // Indexing is valid because every path above returns early when no radar was found.
    params["radar"] = radars[0];
    params["altitudes"] = altitudes;
    params["referans"] = referans;
    params["az_start"] = *a0;
    params["az_end"] = *a1;
    // Comes before clearing and job registration, so a host that does not support this keeps its
    // old coverage and gets no job entry.
    if (!window.set_coverage_state(radars, params, int(n), 0, Json::array()))
        return refuse("Uygulama kapsama analizi arayüzünü sunmuyor.");
    window.clear_coverage();
    const Json job_id = _register_job(window, "coverage", "Kapsama analizi",
                                      std::to_string(n) + " radar · " + std::to_string(altitudes.size()) + " irtifa");
    if (!window.queue_analysis_task("coverage", Json{{"queue", radars}, {"params", params}, {"total", n}}))
        return refuse("Uygulama kapsama analizi arayüzünü sunmuyor.");
    applog::logger().info("YZ ajanı kapsama analizi başlattı: " + std::to_string(n) + " radar (" +
                  values::text_of(chosen_by) + ")");

    std::string names = first_names(radars);
    // first_names stops at five, so the remainder is shown as a number: seven radars give five
    // names and "(+2)".
    if (n > 5) names += " (+" + std::to_string(n - 5) + ")";
    Json targets = Json::array();
    for (const auto& a : altitudes) targets.push_back(irtifa::hedef_metni(a, Json(referans)));
    Json out = Json::object();
    out["started"] = true;
    out["job_id"] = job_id;
    out["job_type"] = "coverage";
    out["radar_count"] = n;
    out["radars"] = names;
    out["selected_by"] = chosen_by;
    out["altitudes_m"] = altitudes;
    out["altitude_ref"] = referans;
    out["targets"] = std::move(targets);
    out["azimuth"] = num(*a0) + "-" + num(*a1);
    out["note"] = START_NOTE;
    return out;
}

// A null rotalar means a direct request, where route_name decides; a non-empty list means a
// deferred one, whose held routes are looked up again. With neither, null is carried through to
// build_detection_queue.
Json _run_detection(ToolHost& window, const Json& route_name, const Json& rotalar) {
    Json routes = rotalar;  // null: the routes ticked in the window's list
    if (values::truthy(route_name) && rotalar.is_null()) {
        const Json all = as_list(window.flight_routes());
        routes = name_matches(all, route_name);
        if (routes.empty())
            return Json{{"error", "'" + values::text_of(route_name) + "' ile eşleşen rota yok."},
                        {"available_routes", names_of(all)}};
    } else if (routes.is_array() && !routes.empty()) {
        // A deferred request: the held routes as the project has them now.
        routes = look_up(routes, as_list(window.flight_routes()));
        if (routes.empty()) return gone(window, "Tespit analizi");
    }

    if (_analysis_guard(window)) {
        // Named routes are held by identity, but a request for the ticked routes is held as null.
        // The ticks are therefore read when the analysis starts, not when it was queued.
        const bool chosen = routes.is_array() && !routes.empty();
        const Json held = chosen ? hold(routes) : Json();
        return _ertele(window, "detection", "Tespit analizi",
                       [&window, held]() { return _run_detection(window, Json(), held); },
                       chosen ? first_names(routes) : std::string("işaretli rotalar"));
    }

    const auto built = window.build_detection_queue(routes);
    // No value means the host lacks this function; a value with a non-empty error text means it
    // tried and found a reason not to run.
    if (!built) return Json{{"error", "Uygulama tespit analizi arayüzünü sunmuyor."}};
    const auto& [tasks, err] = *built;
    if (err && !err->empty()) return Json{{"error", *err}};
    const Json queue = as_list(tasks);

    std::string summary;
    for (std::size_t i = 0; i < queue.size() && i < 5; ++i) {
        if (i) summary += ", ";
        const Json& rn = values::member(queue[i], "route_name");
        summary += queue[i].is_object() && queue[i].contains("route_name") ? values::text_of(rn) : "?";
    }
    const std::string count = std::to_string(queue.size());
    const Json job_id = _register_job(window, "detection", "Tespit analizi", count + " rota");
    window.set_analysis_queue(queue);
    if (!window.queue_analysis_task("detection", Json{{"queue", queue}}))
        return Json{{"error", "Uygulama tespit analizi arayüzünü sunmuyor."}};
    applog::logger().info("YZ ajanı tespit analizi başlattı: " + count + " rota");
    Json out = Json::object();
    out["started"] = true;
    out["job_id"] = job_id;
    out["job_type"] = "detection";
    // Counts the entries of the queue the host built, which is also what the job and the summary
    // describe.
    out["route_count"] = queue.size();
    out["routes"] = summary;
    out["note"] = START_NOTE;
    return out;
}

// Targets come from the held list, the map selection, a name match, or the points that are both
// ticked and active. Unlike coverage, a selected point is used only when the request asks for the
// selection, not merely because it exists.
Json _run_ballistic(ToolHost& window, const Json& launch_point_name, const Json& noktalar) {
    const Json all = as_list(window.launch_points());
    if (all.empty()) return Json{{"error", "Projede fırlatma noktası yok. Önce bir tane ekle."}};
    const auto [kind, record] = radar_seams().secili_kayit(window);

    Json chosen;
    if (noktalar.is_array() && !noktalar.empty()) {
        chosen = look_up(noktalar, all);
        if (chosen.empty()) return gone(window, "Balistik analiz");
    } else if (values::truthy(launch_point_name) && radar_seams().secim_mi(launch_point_name)) {
        if (kind != Json("launch_point") || record.is_null())
            return Json{{"error", "Haritada seçili fırlatma noktası yok. Kullanıcıdan seçmesini ya da adını "
                                  "vermesini iste."}};
        chosen = Json::array({record});
    } else if (values::truthy(launch_point_name)) {
        chosen = name_matches(all, launch_point_name);
        if (chosen.empty())
            return Json{{"error", "'" + values::text_of(launch_point_name) + "' ile eşleşen fırlatma noktası yok."},
                        {"available_launch_points", names_of(all)}};
    } else {
        chosen = Json::array();
        for (const auto& p : all)
            if (values::truthy_or_absent(p, "checked") && values::truthy_or_absent(p, "active")) chosen.push_back(p);
        if (chosen.empty()) return Json{{"error", "İşaretli/aktif fırlatma noktası yok."}};
    }

    const std::string summary = first_names(chosen);
    if (_analysis_guard(window)) {
        const Json held = hold(chosen);
        return _ertele(window, "ballistic", "Balistik analiz",
                       [&window, held]() { return _run_ballistic(window, Json(), held); }, summary);
    }
    // Asked before the job is registered, so an unsupported host is left without a job entry.
    if (!window.offers_ballistic_analysis())
        return Json{{"error", "Uygulama balistik analiz arayüzünü sunmuyor."}};

    const std::string count = std::to_string(chosen.size());
    const Json job_id = _register_job(window, "ballistic", "Balistik analiz", count + " fırlatma noktası");
    // One call per point, all covered by the single job registered above.
    for (auto& p : chosen) window.run_ballistic_analysis_with_params(p);
    applog::logger().info("YZ ajanı balistik analiz başlattı: " + count + " nokta");
    Json out = Json::object();
    out["started"] = true;
    out["job_id"] = job_id;
    out["job_type"] = "ballistic";
    out["launch_point_count"] = chosen.size();
    out["launch_points"] = summary;
    out["note"] = START_NOTE;
    return out;
}

// The type is compared in its normalised form and accepted in English or Turkish. target_name is a
// radar, a route or a launch point depending on the type, and the altitude and azimuth arguments
// are read for coverage alone.
Json run_analysis(ToolHost& window, const Json& args) {
    const std::string kind = _loose(values::member(args, "analysis_type"));
    const Json& target = values::member(args, "target_name");
    if (kind == "coverage" || kind == "kapsama")
        return _run_coverage(window, target, values::member(args, "altitudes_m"), values::member(args, "az_start"),
                             values::member(args, "az_end"), Json(), values::member(args, "altitude_ref"),
                             values::member(args, "flight_levels"));
    if (kind == "detection" || kind == "tespit") return _run_detection(window, target);
    if (kind == "ballistic" || kind == "balistik") return _run_ballistic(window, target);
    // An unknown or missing type is not guessed; the error lists the choices and tells the model
    // to ask the user.
    return Json{{"error", "analysis_type zorunlu ve şunlardan biri olmalı: \"coverage\" (kapsama), \"detection\" "
                          "(tespit), \"ballistic\" (balistik). Kullanıcıya hangisini istediğini sor."}};
}

}  // namespace tools
