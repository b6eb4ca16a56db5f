/*
 * Answers a request to show a named thing on the globe. show_on_map reads the sources in
 * _FOCUS_ORDER through _focus_rows and tests the query against the text _focus_blob gives for a
 * row; when no row passes, the same rows are tested again word by word. The first row of the first
 * source that matched goes to _focus_record, which uses the window's own routine for that source
 * or else a plain camera flight. project_row and dedicated must agree on the row keys. With no
 * match at all, a place-name search may be tried before an error that counts what was searched.
 */
#include "ai_agent/tools_show.h"

#include "ai_agent/tools.h"
#include "ai_agent/tools_sources.h"
#include "utils/defense_record.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tools {

// Entries are lower-case ASCII because they are looked up with words of the folded query. The
// lookup takes whole words, so an inflected form needs its own entry: "radari" is dropped from a
// query, while "radarlar" is not listed and stays a word that must be found.
const std::unordered_set<std::string> _TUR_SOZCUKLERI = {
    "radar",     "radari", "radarini", "radarinda", "sistem",   "sistemi",   "sistemini",  "hss",     "hava",
    "savunma",   "rota",   "rotasi",   "rotasini",  "ucus",     "guzergah",  "guzergahi",  "firlatma", "nokta",
    "noktasi",   "noktasini", "balistik", "fuze",   "fuzesi",   "pin",       "yer",        "isaret",  "isareti",
    "uydu",      "ucak",   "ucusu",    "havaalani", "havalimani", "katman",  "katmani",
};

const std::regex _ARTIK_NUMARA(R"(^\d+[.)]$)");

namespace {

logging::Logger& log() { return applog::logger(); }

// Tests ASCII bytes only. Bytes of a multi-byte UTF-8 character are 0x80 or higher and are never
// blanks, so splitting here cannot cut a letter such as "ş" in two.
bool blank(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F); }

// The pieces of `s` between runs of blanks.
std::vector<std::string_view> words_of(std::string_view s) {
    // The pieces are views into `s`, so the text must outlive them and stay unchanged while they
    // are used.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && blank(static_cast<unsigned char>(s[i]))) ++i;
        const std::size_t b = i;
        while (i < s.size() && !blank(static_cast<unsigned char>(s[i]))) ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

// Bytes of the UTF-8 sequence its lead byte starts.
std::size_t seq_len(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c >> 5) == 0x6) return 2;
    if ((c >> 4) == 0xE) return 3;
    if ((c >> 3) == 0x1E) return 4;
    return 1;
}

// Characters the two texts share from their start.
std::size_t common_start(std::string_view a, std::string_view b) {
    std::size_t i = 0, n = 0;
    while (i < a.size() && i < b.size()) {
        const std::size_t len = seq_len(static_cast<unsigned char>(a[i]));
        if (i + len > a.size() || i + len > b.size() || a.compare(i, len, b, i, len) != 0) break;
        i += len;
        ++n;
    }
    return n;
}

// A row number: absent, empty or zero is 0, a text reads as a decimal number;
// nothing for another kind of value or a number that is not finite.
std::optional<double> row_number(const Json& v) {
    if (!values::truthy(v)) return 0.0;
    if (v.is_boolean()) return std::nullopt;
    return values::to_finite(v);
}

const Json& field(const Json& rec, std::string_view key) { return values::member(rec, key); }

// The record's value, or `fallback` when the key is missing (a present null or
// empty text stays as it is).
Json or_missing(const Json& rec, const char* key, const Json& fallback) {
    auto it = rec.find(key);
    return it == rec.end() ? fallback : *it;
}

Json project_list(const ToolHost& w, std::string_view source) {
    if (source == "places") return w.places();
    if (source == "radars") return w.radars();
    if (source == "defense") return w.defense_systems();
    if (source == "routes") return w.flight_routes();
    return w.launch_points();
}

const char* empty_text(std::string_view source) {
    if (source == "places") return "Kayıtlı pin yok.";
    if (source == "radars") return "Projede radar yok.";
    if (source == "defense") return "Projede hava savunma sistemi yok.";
    if (source == "routes") return "Projede uçuş rotası yok.";
    return "Projede fırlatma noktası yok.";
}

// The names project_list, empty_text and project_row can serve. One added here without its own
// branches there would be read as launch points.
bool is_project_source(std::string_view source) {
    return source == "places" || source == "radars" || source == "defense" || source == "routes" ||
           source == "ballistic";
}

// One project record as its FocusRow; nothing when one of its numbers does not read.
std::optional<Json> project_row(std::string_view source, const Json& rec, std::size_t index) {
    // A record of the wrong kind is passed over, like an unreadable one.
    if (!rec.is_object()) return std::nullopt;
    const Json* at = &rec;  // where the position is read
    Json points;
    if (source == "routes") {
        // The list is copied into a local that lives as long as `at`, which may point into it. A
        // route has no position of its own: its first point stands for it, and a route without one
        // gives no row.
        points = field(rec, "points");
        if (!points.is_array() || points.empty() || !points[0].is_object()) return std::nullopt;
        at = &points[0];
    }
    const auto lat = row_number(field(*at, "lat"));
    const auto lon = row_number(field(*at, "lon"));
    const auto alt = row_number(field(*at, "alt"));
    // A missing coordinate or altitude reads as 0 and keeps the record; a value that is there but
    // does not read as a number drops it.
    if (!lat || !lon || !alt) return std::nullopt;
    Json row = Json::object();
    if (source == "places") {
        row["id"] = field(rec, "id");
        row["name"] = or_missing(rec, "name", "İsimsiz");
        row["note"] = or_missing(rec, "note", "");
    } else {
        // The position in the window's own list, not among the kept rows, because dedicated()
        // passes it to fly_to_asset. If entry 0 is unreadable, the first row carries 1.
        row["index"] = index;
        if (source == "routes" || source == "ballistic") row["id"] = field(rec, "id");
        const char* fallback = source == "radars" ? "Radar" : source == "defense" ? "HSS"
                             : source == "routes" ? "Rota" : "Fırlatma Noktası";
        row["name"] = or_missing(rec, "name", fallback);
        if (source == "ballistic") {
            const Json& m = field(rec, "missile_model");
            row["missile"] = values::truthy(m) ? m : Json("");
        }
    }
    row["lat"] = *lat;
    row["lon"] = *lon;
    row["alt_m"] = *alt;
    if (source == "defense") {
        // A system without its range is read with the default the window uses.
        const bool lacks = !rec.contains("max_range_km");
        // Only a missing key takes the default. A present null or empty text reads as 0, and a
        // value that does not read drops the system.
        const auto range = lacks ? defense_record::default_of("max_range_km") : row_number(field(rec, "max_range_km"));
        if (!range) return std::nullopt;
        row["range_km"] = *range;
        if (lacks) row["range_default"] = true;
    }
    if (source == "routes") row["point_count"] = points.size();
    return row;
}

std::string text_or_empty(const Json& rec, std::string_view key) { return values::text_of(field(rec, key)); }

// The name an answer gives a row: its own, else the query as it came.
Json name_of(const Json& rec, const Json& query) {
    auto it = rec.is_object() ? rec.find("name") : rec.end();
    return it == rec.end() ? query : *it;
}

std::pair<bool, std::string> generic(ToolHost& w, const Json& rec, std::string detail = {}) {
    return {_fly_generic(w, rec), std::move(detail)};
}

// A window routine's answer: nullopt falls back to the camera flight.
std::optional<std::pair<bool, std::string>> routine(std::optional<bool> found, std::string detail) {
    if (!found) return std::nullopt;
    // A plain false is final: _focus_record passes the failure on, and no camera flight is tried
    // in its place.
    if (!*found) return std::make_pair(false, std::string());
    return std::make_pair(true, std::move(detail));
}

std::optional<std::pair<bool, std::string>> dedicated(ToolHost& w, std::string_view source, const Json& rec) {
    if (source == "satellites") {
        const Json& norad = field(rec, "norad_id");
        if (norad.is_null()) return std::nullopt;
        auto zero = [&](const char* k) { return rec.contains(k) ? rec[k] : Json(0); };
        const auto flown = w.fly_to_satellite(norad, zero("lat"), zero("lon"), zero("alt_km"));
        // The satellite is selected only once the flight is reported as done; both a missing
        // answer and a false leave the selection alone.
        if (flown && *flown) w.select_satellite(norad);
        return routine(flown, "yörünge çizgisi ve bilgi kutusu açıldı");
    }
    if (source == "flights") return routine(w.fly_to_fr24_flight(text_or_empty(rec, "id")), "");
    if (source == "vessels") {
        std::string key;
        // The mmsi goes before the id, and a zero or empty one counts as missing. With neither
        // there is nothing to ask the vessel routine for, so the row falls to the camera flight.
        if (values::truthy(field(rec, "mmsi"))) key = values::text_of(field(rec, "mmsi"));
        else if (values::truthy(field(rec, "id"))) key = values::text_of(field(rec, "id"));
        if (key.empty()) return std::nullopt;
        return routine(w.fly_to_ais_vessel(key), "bilgi kutusu açıldı");
    }
    if (source == "places") return routine(w.fly_to_place(field(rec, "id")), "bilgi kutusu açıldı");
    auto index_text = [&] {
        const Json& i = field(rec, "index");
        return i.is_null() ? std::string("0") : values::text_of(i);
    };
    if (source == "radars") return routine(w.fly_to_asset("radar", index_text()), "");
    if (source == "defense") return routine(w.fly_to_asset("defense", index_text()), "");
    if (source == "routes") {
        const Json& id = field(rec, "id");
        if (id.is_null()) return std::nullopt;
        const Json& n = field(rec, "point_count");
        return routine(w.fly_to_asset("route", values::text_of(id)),
                       "rotanın ilk noktası (" + (n.is_null() ? std::string("0") : values::text_of(n)) + " nokta)");
    }
    if (source == "ballistic") {
        const Json& id = field(rec, "id");
        return routine(w.fly_to_asset("ballistic", id.is_null() ? index_text() : values::text_of(id)), "");
    }
    return std::nullopt;
}

bool is_filterable(std::string_view source) {
    return std::find(_FILTERABLE.begin(), _FILTERABLE.end(), source) != _FILTERABLE.end();
}

std::string query_text(const Json& query) { return query.is_null() ? std::string() : values::text_of(query); }

}  // namespace

// ---- loose query matching ----

std::vector<std::string> _sorgu_parcalari(std::string_view q) {
    // `q` must be folded already, or the kind words would not be recognised. "1. ankara, radar"
    // loses "1." as a list marker and "radar" as a kind word and gives just "ankara". A query made
    // up of such words alone gives an empty list.
    std::string s(q);
    std::replace(s.begin(), s.end(), ',', ' ');
    std::vector<std::string> out;
    for (std::string_view w : words_of(s)) {
        std::string word(w);
        if (_TUR_SOZCUKLERI.count(word) || std::regex_match(word, _ARTIK_NUMARA)) continue;
        out.push_back(std::move(word));
    }
    return out;
}

bool _sozcuk_uyar(std::string_view t, std::string_view w) {
    if (w.substr(0, t.size()) == t) return true;
    if (t.substr(0, w.size()) == w) return true;
    const std::size_t lt = values::code_points(t), lw = values::code_points(w);
    // The condition keeps the unsigned subtraction from going below zero. "ankaradan" and
    // "ankarali" have 9 and 8 letters, so 6 shared ones are needed and their 6 suffice; "kara" and
    // "karsi" need 4 but share 3.
    const std::size_t need = std::max<std::size_t>(4, std::min(lt, lw) >= 2 ? std::min(lt, lw) - 2 : 0);
    return common_start(t, w) >= need;
}

bool _gevsek_eslesir(const std::vector<std::string>& parcalar, std::string_view blob) {
    // With no words the loop below would find nothing missing and accept every row.
    if (parcalar.empty()) return false;
    const auto words = words_of(blob);
    // Word order does not count, and one text word may satisfy several query words.
    for (const auto& t : parcalar) {
        const bool found = std::any_of(words.begin(), words.end(), [&](std::string_view w) { return _sozcuk_uyar(t, w); });
        if (!found) return false;
    }
    return true;
}

// ---- focusing primitives ----

std::string _focus_label(std::string_view source) {
    for (const auto& e : _FOCUS_EXTRA_LABELS)
        if (e.source == source && !e.label.empty()) return std::string(e.label);
    const MapSource* s = map_source(source);
    return s ? std::string(s->label) : std::string();
}

FocusRows _focus_rows(const ToolHost& window, std::string_view source) {
    // Project records are rebuilt by project_row; the other sources come as _map_rows gives them.
    // _map_rows throws for a key missing from its table, so each further name in _FOCUS_ORDER must
    // be listed there.
    if (!is_project_source(source)) {
        MapRows m = _map_rows(window, source);
        return {std::move(m.rows), std::move(m.note)};
    }
    const Json list = project_list(window, source);
    Json rows = Json::array();
    if (list.is_array())
        for (std::size_t i = 0; i < list.size(); ++i)
            if (auto row = project_row(source, list[i], i)) rows.push_back(std::move(*row));
    // Records that all failed to read end here too and are reported like an empty list.
    if (rows.empty()) return {Json::array(), Json(empty_text(source))};
    return {std::move(rows), Json()};
}

std::string _focus_blob(std::string_view source, const Json& rec) {
    if (source == "places") return text_or_empty(rec, "name") + " " + text_or_empty(rec, "note");
    if (source == "radars" || source == "defense" || source == "routes") return text_or_empty(rec, "name");
    if (source == "ballistic") return text_or_empty(rec, "name") + " " + text_or_empty(rec, "missile");
    return _map_blob(source, rec);
}

bool _fly_generic(ToolHost& window, const Json& rec) {
    // Read again because live and OpenAIP rows arrive as stored, without the number checks of
    // project_row. A row without alt_m counts as 0 and is viewed from 10000 m; one with 500 from
    // 10500 m.
    const auto lat = row_number(field(rec, "lat"));
    const auto lon = row_number(field(rec, "lon"));
    const auto alt = row_number(field(rec, "alt_m"));
    if (!lat || !lon || !alt) return false;
    const double height = *alt + 10000.0;
    if (!std::isfinite(height)) return false;
    return window.look_down_at(*lon, *lat, height);
}

std::pair<bool, std::string> _focus_record(ToolHost& window, std::string_view source, const Json& rec) {
    // Tests whether a routine answered, not whether it succeeded: a failed answer is returned as
    // it is.
    if (auto done = dedicated(window, source, rec)) return *done;
    if (source == "routes") return generic(window, rec, "rotanın ilk noktası");
    return generic(window, rec);
}

bool _apply_map_filter(ToolHost& window, std::string_view source, const Json& rows) {
    if (!rows.is_array()) return false;
    if (source == "flights") {
        std::vector<std::string> ids;
        ids.reserve(rows.size());
        for (const Json& r : rows) ids.push_back(text_or_empty(r, "id"));
        return window.apply_fr24_filter(ids);
    }
    if (source == "satellites") {
        Json ids = Json::array();
        for (const Json& r : rows)
            if (!field(r, "norad_id").is_null()) ids.push_back(field(r, "norad_id"));
        return window.apply_satellite_map_filter(ids);
    }
    return false;
}

// ---- the tool ----

Json show_on_map(ToolHost& window, const Json& query, bool only_matching, bool clear_filter) {
    // Clearing comes before anything else and ignores the query. Both layers are tried, and the
    // call fails only when neither of them could be cleared.
    if (clear_filter) {
        Json layers = Json::array();
        if (window.clear_fr24_filter()) layers.push_back("FR24 uçuşları");
        if (window.clear_satellite_map_filter()) layers.push_back("uydular");
        if (layers.empty()) return Json{{"error", "Harita süzme arayüzü kullanılamıyor."}};
        log().info("YZ ajanı harita süzmesini kaldırdı");
        return Json{{"filter_cleared", true},
                    {"layers", std::move(layers)},
                    {"note", "Harita süzmesi kaldırıldı, tüm kayıtlar tekrar görünüyor."}};
    }
    const std::string q = query_text(query);
    const std::string folded = helpers::normalize_tr(q);
    if (folded.empty()) return Json{{"error", "query zorunlu: aranacak adı ver."}};

    // Rows of a source that had some, kept so that the second pass and the final counts need not
    // ask the window again. The view points at a name in _FOCUS_ORDER, which outlives the call.
    struct Pool {
        std::string_view source;
        Json rows;
    };
    // Added only with at least one row, so taking the front row later needs no test.
    struct Match {
        std::string_view source;
        Json rows;  // the matching rows, in row order
    };
    std::vector<Pool> pools;
    std::vector<Match> matches;
    const Json qj(q);
    // The loop goes on after a match because later matches are counted in other_sources; the order
    // of the names decides which source is focused.
    for (std::string_view source : _FOCUS_ORDER) {
        FocusRows fr = _focus_rows(window, source);
        if (!fr.note.is_null() || !fr.rows.is_array() || fr.rows.empty()) continue;
        Json hits = Json::array();
        for (const Json& row : fr.rows)
            if (_metin_uyar(qj, Json(_focus_blob(source, row)))) hits.push_back(row);
        if (!hits.empty()) matches.push_back({source, std::move(hits)});
        // This moves the rows out of fr, so it has to follow the matching loop.
        pools.push_back({source, std::move(fr.rows)});
    }
    bool loose = false;
    if (matches.empty()) {
        // The tolerant pass runs only when no source had a strict match, so a near miss in an
        // early source never beats a strict hit in a later one.
        const auto parts = _sorgu_parcalari(folded);
        if (!parts.empty())
            for (const Pool& pool : pools) {
                Json hits = Json::array();
                for (const Json& row : pool.rows)
                    if (_gevsek_eslesir(parts, helpers::normalize_tr(_focus_blob(pool.source, row)))) hits.push_back(row);
                if (!hits.empty()) {
                    matches.push_back({pool.source, std::move(hits)});
                    loose = true;
                }
            }
    }

    if (!matches.empty()) {
        const Match& first = matches.front();
        const std::string source(first.source);
        const Json& target = first.rows.front();
        const std::string label = _focus_label(source);
        const std::size_t n = first.rows.size();

        bool filtered = false;
        std::string filter_note;
        if (only_matching) {
            // The whole list of matches goes to the filter, not just the target. A source that has
            // no filter and a window that refuses one end in the same note, and the focus goes on
            // either way.
            if (is_filterable(source) && _apply_map_filter(window, source, first.rows)) {
                filtered = true;
                log().info("YZ ajanı haritayı süzdü: " + source + " · '" + q + "' · " + std::to_string(n) + " kayıt");
            } else {
                filter_note = "Harita süzme yalnızca uydu ve FR24 uçuşlarında var; " + label +
                              " katmanında yapılamadı, yalnızca odaklanıldı.";
            }
        }

        const Json name = name_of(target, query);
        const std::string name_text = values::text_of(name);
        const auto [ok, detail] = _focus_record(window, source, target);
        if (!ok) return Json{{"error", "'" + name_text + "' haritada gösterilemedi."}};
        log().info("YZ ajanı haritada odaklandı: " + source + " · " + name_text);

        Json out{{"focused", true}, {"source", source}, {"name", name},
                 {"lat", field(target, "lat")}, {"lon", field(target, "lon")}};
        if (loose) out["loose_match"] = true;
        if (!detail.empty()) out["detail"] = detail;
        if (filtered) {
            out["filtered"] = true;
            out["visible_count"] = n;
            out["note"] = "Haritada artık yalnızca eşleşen " + std::to_string(n) + " " + label + " görünüyor.";
        } else if (!filter_note.empty()) {
            out["note"] = filter_note;
        } else if (n >= 2) {
            out["note"] = "'" + q + "' ile " + std::to_string(n) + " " + label + " eşleşti, ilkine odaklanıldı.";
        }
        if (matches.size() > 1) {
            // With two places and three flights matched, the first place is focused and this
            // becomes {"flights": 3}.
            Json others = Json::object();
            for (std::size_t i = 1; i < matches.size(); ++i)
                others[std::string(matches[i].source)] = matches[i].rows.size();
            out["other_sources"] = std::move(others);
        }
        return out;
    }

    // Skipped for only_matching, since a place name has no records to narrow the map to.
    if (!only_matching) {
        const auto hits = window.osm_yer_ara(q, 1);
        if (hits && hits->is_array() && !hits->empty()) {
            const Json& yer = (*hits)[0];
            const Json& ad = field(yer, "ad");
            const Json shown = yer.is_object() && yer.contains("ad") ? ad : Json(q);
            // Shaped like a row so that _fly_generic can take it; altitude 0 puts the camera at
            // 10000 m. If the flight is not sent, control falls through to the error answer below.
            const Json row{{"name", shown}, {"lat", field(yer, "lat")}, {"lon", field(yer, "lon")}, {"alt_m", 0}};
            if (_fly_generic(window, row)) {
                log().info("YZ ajanı OSM yerine odaklandı: " + values::text_of(ad) + " (" +
                           values::text_of(field(yer, "il")) + ")");
                return Json{{"focused", true},
                            {"source", "osm_yer"},
                            {"name", shown},
                            {"lat", field(yer, "lat")},
                            {"lon", field(yer, "lon")},
                            {"il", field(yer, "il")},
                            {"ilce", field(yer, "ilce")},
                            {"tur", field(yer, "tur")},
                            {"note", "Kayıtlı varlıklarda yoktu; OSM yer adlarından bulunup haritada ortalandı."}};
            }
        }
    }

    // Sources that had no rows are missing here, so the counts show what could be searched at all.
    Json searched = Json::object();
    for (const Pool& pool : pools) searched[_focus_label(pool.source)] = pool.rows.size();
    Json out{{"error", "'" + q + "' ile eşleşen bir şey haritada bulunamadı. Katman kapalıysa verisi de yüklü "
                                 "olmayabilir; toggle_layer ile açtırabilirsin."},
             {"searched", searched}};
    if (searched.empty()) out["hint"] = "Aranabilir hiçbir kayıt yok: proje boş ya da katmanlar kapalı.";
    return out;
}

Json show_on_map(ToolHost& window, const Json& args) {
    return show_on_map(window, values::member(args, "query"), values::truthy(values::member(args, "only_matching")),
                       values::truthy(values::member(args, "clear_filter")));
}

}  // namespace tools
