/*
 * Answers the assistant's two listing calls by collecting records, narrowing them, ordering them
 * by distance where a reference asks for it, and cutting them to the row limit only after the
 * matches are counted. The pin search works on its own copy of the window's places and, when
 * nothing fits, relaxes its filters and then looks in the other map sources. The map-data search
 * first settles the source and its rows, passes them to narrow(), and turns the resulting Narrowed
 * into rows, an echo of the reference and notes. Candidates are pointers into row lists, so those
 * lists must stay alive and unchanged until the rows are built. Area and reference look-ups go
 * through the shared search_seams(), which can be replaced.
 */
#include "ai_agent/tools_search.h"

#include "ai_agent/tools.h"
#include "ai_agent/tools_areas.h"
#include "ai_agent/tools_radars.h"
#include "ai_agent/tools_sources.h"
#include "utils/helpers.h"
#include "utils/irtifa.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace tools {

// An initialiser list shorter than the array leaves value-initialised entries at its end, so
// testing the last one is enough to catch a wrong array size. An empty alias would otherwise match
// an empty loose key.
static_assert(!_MAP_SOURCE_ALIASES.back().loose.empty(), "every alias entry filled");

namespace {

// ---- seams ----

SearchSeams default_seams() {
    // The defaults forward to the free functions of the same names, so no setup call is needed
    // before a search.
    SearchSeams s;
    s.referans_coz = [](ToolHost& w, const Json& ad) { return _referans_coz(w, ad); };
    s.cizili_bolge_alani = [] { return _cizili_bolge_alani(); };
    s.secili_alan = [](ToolHost& w) { return _secili_alan(w); };
    // The area is passed on by reference because the containment test may write altitude note keys
    // into it, and find_map_data reads them after narrowing.
    s.alan_icinde = [](Json& alan, const std::string& source, const Json& rec) {
        return _alan_icinde(alan, source, rec);
    };
    return s;
}

// ---- small readers ----

std::string text(const Json& v) { return values::text_of(v); }

// A feed text as it may go back to the model.
Json cut_feed(const Json& v) {
    if (!v.is_string()) return v;
    const auto& s = v.get_ref<const std::string&>();
    // Size is in bytes while the cut counts code points. A text within the limit in bytes is also
    // within it in code points, so it can return early; 150 two-byte letters take 300 bytes and go
    // on to the code point cut.
    if (s.size() <= FEED_TEXT_MAX) return v;
    return Json(values::first_code_points(s, FEED_TEXT_MAX));
}

// A coordinate of a pin: a finite number, else 0 (absent, null, empty, unreadable).
double pin_number(const Json& rec, std::string_view key) {
    return values::to_finite(values::member(rec, key)).value_or(0.0);
}

// Appends to an existing text note with a space between. A note that is absent, empty or not a
// text is replaced, so callers may add several notes without checking for the first.
void add_note(Json& out, const std::string& sentence) {
    const Json& note = values::member(out, "note");
    if (note.is_string() && !note.get_ref<const std::string&>().empty())
        out["note"] = note.get_ref<const std::string&>() + " " + sentence;
    else
        out["note"] = sentence;
}

// A record reduced to its source's row fields, null and "" left out, texts cut.
Json source_fields(std::string_view source, const Json& rec) {
    // A source without a field list gives an empty object, not an error. Fields are copied by name
    // from the list, so other members of the record do not reach the model.
    Json row = Json::object();
    const auto* fields = map_fields(source);
    if (!fields) return row;
    for (auto f : *fields) {
        const Json& v = values::member(rec, f);
        if (values::is_blank(v)) continue;
        row[std::string(f)] = cut_feed(v);
    }
    return row;
}

bool less_distance(double a, double b) {
    // NaN last, so the order stays a strict weak one.
    if (std::isnan(a)) return false;
    // Only a non-NaN a gets here, so two NaNs compare false both ways and count as equal.
    if (std::isnan(b)) return true;
    return a < b;
}

// ---- place search ----

using CategoryNames = std::map<std::string, std::string>;

// Maps category id to display name, all or nothing: one malformed entry empties the map. Callers
// then show and match the raw id, so a failed read does not stop the search.
CategoryNames category_names(const ToolHost& window) {
    CategoryNames out;
    try {
        const Json cats = window.load_categories();
        if (!cats.is_array()) throw std::runtime_error("kategori listesi bir liste değil");
        for (const auto& c : cats) {
            if (!c.is_object() || !c.contains("id") || !c.contains("name"))
                throw std::runtime_error("kimliği ya da adı olmayan kategori");
            // Ids are compared as text, so a numeric id matches a pin holding the same id as a
            // string. For a repeated id the last name stays.
            out[text(c["id"])] = text(c["name"]);
        }
    } catch (const std::exception& e) {
        applog::logger().warning(std::string("YZ: yer kategorileri okunamadı: ") + e.what());
        // Drops the names read before the failure, so that pins are not shown partly by name and
        // partly by id.
        out.clear();
    }
    return out;
}

Json place_row(const Json& pin, const std::string& display) {
    Json row = Json::object();
    // The substitute name is used only when the key is absent; a null name is passed on as null.
    row["name"] = pin.contains("name") ? pin["name"] : Json("İsimsiz");
    row["category"] = display;
    // Five decimals of a degree are about one metre of latitude.
    row["lat"] = values::round_half_even(pin_number(pin, "lat"), 5);
    row["lon"] = values::round_half_even(pin_number(pin, "lon"), 5);
    row["alt_m"] = values::round_half_even(pin_number(pin, "alt"), 1);
    row["note"] = values::first_code_points(text(values::member(pin, "note")), FEED_TEXT_MAX);
    // The label is asked for without a window, and the key is left out when there is no label or
    // an empty one.
    if (const auto label = _teshis_etiketi(nullptr, pin); label && !label->empty()) row["teshis"] = *label;
    return row;
}

}  // namespace

// Built on first use and returned by reference, so a replaced seam stays in force for later
// searches until the reset.
SearchSeams& search_seams() {
    static SearchSeams s = default_seams();
    return s;
}

void reset_search_seams() { search_seams() = default_seams(); }

// Aliases are tried before the source keys themselves: the loose key "gemi" gives "vessels", while
// "vessels" is not an alias and is found by the second look-up.
std::optional<std::string> _map_source_key(const Json& source) {
    const std::string key = _loose(source);
    for (const auto& a : _MAP_SOURCE_ALIASES)
        if (a.loose == key) return std::string(a.source);
    if (map_source(key)) return key;
    return std::nullopt;
}

int _row_limit(const Json& limit) {
    std::optional<double> n;
    if (limit.is_boolean()) {
        n = limit.get<bool>() ? 1.0 : 0.0;
    } else if (limit.is_number_integer()) {
        // An unsigned value is read as such because one above the signed 64-bit maximum would turn
        // negative and be clamped to 1 instead of MAX_ROWS.
        n = limit.is_number_unsigned() ? double(limit.get<std::uint64_t>()) : double(limit.get<std::int64_t>());
    } else if (limit.is_number_float()) {
        const double d = limit.get<double>();
        if (!std::isnan(d)) n = std::trunc(d);
    } else if (limit.is_string()) {
        const std::string s = values::strip(limit.get_ref<const std::string&>());
        std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
        // Only an optional sign followed by digits counts as a whole number. The text "2.9"
        // therefore gives the default 20, although the number 2.9 gives 2.
        const bool digits = i < s.size() && std::all_of(s.begin() + long(i), s.end(), [](char c) {
                                return c >= '0' && c <= '9';
                            });
        if (digits) n = values::to_double(std::string_view(s));
    }
    if (!n) return 20;
    // Clamping comes before the cast because converting a double outside the range of int is
    // undefined behaviour.
    return int(std::clamp(*n, 1.0, double(MAX_ROWS)));
}

// Runs the region filter, then category and query together, then a relaxation if nothing passed,
// then the ranking by distance. Failures of the ranking are returned as the whole answer; other
// deviations from the request are told to the model in the note.
Json find_places(ToolHost& window, const Json& args) {
    const Json& query = values::member(args, "query");
    const Json& category = values::member(args, "category");
    const Json& in_region = values::member(args, "in_region");
    // A copy, since the relaxation step may put a pin's name in its place.
    Json near = values::member(args, "near");

    // 1. the working list
    const Json all = window.places();
    // Entries that are not objects are dropped here, so the later steps can read members without
    // checking the type.
    Json work = Json::array();
    if (all.is_array())
        for (const auto& p : all)
            if (p.is_object()) work.push_back(p);
    if (work.empty()) return Json{{"count", 0}, {"places", Json::array()}, {"note", "Kayıtlı yer işareti yok."}};

    // 2. region
    bool no_region = false;
    if (values::truthy(in_region)) {
        // An empty predicate means no region is drawn. The list then stays whole and a note says
        // the filter was not applied, because an empty result would read as no pins in the region.
        const RegionTest inside = _region_predicate();
        if (!inside) {
            no_region = true;
        } else {
            Json kept = Json::array();
            // Pins can be moved out because the working list is replaced right after the loop. A
            // pin without readable coordinates is tested at 0, 0.
            for (auto& p : work)
                if (inside(pin_number(p, "lat"), pin_number(p, "lon"))) kept.push_back(std::move(p));
            work = std::move(kept);
        }
    }

    // 3.-5. categories, keys and the inner filter
    const CategoryNames names = category_names(window);
    const std::string sorgu_key = helpers::normalize_tr(query);
    const std::string kategori_key = _loose(category);
    // Returns the category name to display when the pin passes and nullopt when it does not. The
    // category key may match inside either the name or the id; the query key is sought in name,
    // note and category name together, so a query naming a category also finds its pins. An empty
    // key turns its filter off, and the two flags let the relaxation drop one filter at a time.
    auto _uyar = [&](const Json& pin, bool kategori_suz = true, bool sorgu_suz = true) -> std::optional<std::string> {
        const std::string id = text(values::member(pin, "category"));
        const auto it = names.find(id);
        const std::string display = it != names.end() ? it->second : id;
        if (kategori_suz && !kategori_key.empty()) {
            if (_loose(Json(display)).find(kategori_key) == std::string::npos &&
                _loose(Json(id)).find(kategori_key) == std::string::npos)
                return std::nullopt;
        }
        if (sorgu_suz && !sorgu_key.empty()) {
            const std::string blob =
                text(values::member(pin, "name")) + " " + text(values::member(pin, "note")) + " " + display;
            if (helpers::normalize_tr(blob).find(sorgu_key) == std::string::npos) return std::nullopt;
        }
        return display;
    };

    // 6. candidates
    std::vector<std::pair<const Json*, std::string>> cand;
    // The candidates point into the working list, which must not be changed from here until the
    // rows are built.
    for (const auto& p : work)
        if (auto d = _uyar(p)) cand.emplace_back(&p, std::move(*d));

    // 7. relaxation
    bool category_skipped = false;
    // Entered only when both filters were given and no pin met both. List a holds pins matching
    // the query alone, b those matching the category alone. With query "Ankara" and category
    // "hastane", one pin named Ankara and three hospitals, the query is taken as a place: near
    // becomes "Ankara" and the three hospitals are ranked by distance from it.
    if (cand.empty() && !sorgu_key.empty() && !kategori_key.empty()) {
        decltype(cand) a, b;
        for (const auto& p : work) {
            if (auto d = _uyar(p, false, true)) a.emplace_back(&p, std::move(*d));
            if (auto d = _uyar(p, true, false)) b.emplace_back(&p, std::move(*d));
        }
        if (!a.empty() && !b.empty() && !values::truthy(near)) {
            // The first match supplies the reference. If it has no name, near stays null and the
            // category matches are listed unranked.
            near = a.front().first->contains("name") ? (*a.front().first)["name"] : Json();
            cand = std::move(b);
        } else {
            // Taken when one list is empty or the caller already gave near. The query outweighs
            // the category, so if only the category matched, the result stays empty.
            cand = std::move(a);
            category_skipped = !cand.empty();
        }
    }

    // 8.-10. rows, limit, nearest first
    Json rows = Json::array();
    for (const auto& [pin, display] : cand) rows.push_back(place_row(*pin, display));
    const int limit = _row_limit(values::member(args, "limit"));
    Json note_near;
    // Ranking is skipped for an empty list, so a near that cannot be resolved does not hide the
    // not-found answer and its suggestions.
    if (values::truthy(near) && !rows.empty()) {
        // Every row ranked; the cut to `limit` comes after, so `count` stays the number of matches.
        Json ranked = _en_yakinlar(window, near, rows, [](const Json& r) { return r; }, "places", std::nullopt);
        if (ranked.contains("error")) return ranked;
        rows = std::move(ranked["places"]);
        note_near = ranked["note"];
    }

    // 11. result
    Json out = Json::object();
    // The full number of matches, which may exceed the number of places shown.
    out["count"] = rows.size();
    Json shown = Json::array();
    for (std::size_t i = 0; i < rows.size() && i < std::size_t(limit); ++i) shown.push_back(rows[i]);
    out["places"] = std::move(shown);
    if (!note_near.is_null()) {
        out["near"] = near;
        out["note_near"] = note_near;
    }
    if (!rows.empty()) {
        out["focus_tool"] = "show_on_map";
        out["note_focus"] = "Bu araç yalnızca listeler. Kullanıcı görmek/gitmek istiyorsa show_on_map çağır.";
    }

    // 12. nothing found: the categories and the other sources
    if (rows.empty()) {
        out["note"] = "Arama ölçütüne uyan yer bulunamadı.";
        if (!names.empty()) {
            // The set makes a name shared by several ids appear once and gives a sorted list.
            std::set<std::string> distinct;
            for (const auto& [id, name] : names) distinct.insert(name);
            out["available_categories"] = Json(std::vector<std::string>(distinct.begin(), distinct.end()));
        }
        // The pins had no match, so the query alone is tried on the other sources. The count stays
        // 0, as what is found is not a pin; it goes into separate keys.
        if (values::truthy(query)) {
            SourceHits hits = _cross_source_lookup(window, Json(), query);
            if (!hits.hits.empty()) {
                const std::string src = text(hits.source);
                const MapSource* ms = map_source(src);
                const std::string label = ms ? std::string(ms->label) : src;
                const std::string q = text(query);
                out["found_in"] = src;
                Json items = Json::array();
                for (std::size_t i = 0; i < hits.hits.size() && i < 5; ++i)
                    items.push_back(source_fields(src, hits.hits[i]));
                out["items"] = std::move(items);
                bool focused = false;
                // The globe is moved only when there is a single hit in a live source, so there is
                // no doubt which record is meant. With several hits, or when the window does not
                // confirm the move, the note tells the model to call show_on_map.
                if (hits.hits.size() == 1 && is_live_source(src)) {
                    const auto moved = window.focus_record(src, hits.hits[0]);
                    focused = moved && moved->first;
                }
                if (focused) {
                    out["focused"] = true;
                    out["note"] = "'" + q + "' pinlerde yok; " + label +
                                  " kaydı olarak bulundu ve haritada ona odaklanıldı.";
                } else {
                    out["focus_tool"] = "show_on_map";
                    out["note"] = "'" + q + "' pinlerde yok; " + label +
                                  " kaydı olarak bulundu. Kullanıcı \"bul/göster/git\" dediyse ŞİMDİ "
                                  "show_on_map(query='" +
                                  q + "') çağır.";
                }
            }
        }
    } else if (rows.size() > std::size_t(limit)) {
        // 13.
        out["note"] = std::to_string(rows.size()) + " sonuçtan ilk " + std::to_string(limit) + " tanesi gösterildi.";
    }
    // 14., 15.
    if (no_region)
        add_note(out, "Haritada çizili bölge olmadığı için bölge süzgeci UYGULANMADI; tüm pinler listelendi.");
    // Comes after the main note is set, because add_note appends while a plain assignment would
    // wipe an earlier sentence.
    if (category_skipped)
        add_note(out, "'" + text(category) +
                          "' kategorisinde eşleşme yoktu; kategori süzgeci atlandı, ada göre bulunanlar listelendi.");
    return out;
}

namespace {

// ---- map-data search: the narrowing ----

struct Candidate {
    // Not owned: points into the caller's rows or, after a move to another source, into
    // Narrowed::moved_rows.
    const Json* rec;
    // Set when a reference gave a distance; without it the row carries no distance_km.
    std::optional<double> dist;
};

// When error is set it is the finished answer and the caller ignores the other fields. Otherwise
// source and label name where the candidates really come from, which may differ from what was
// asked.
struct Narrowed {
    std::optional<Json> error;  // returned as it is
    std::vector<Candidate> cand;
    Json reference;             // area, point, or null
    // The drawn region was applied without being asked for, so the caller explains it in a note
    // instead of echoing it as near.
    bool auto_region = false;
    bool region_missing = false;
    std::optional<std::string> requested;  // the source asked for, after a move
    std::string source;
    std::string label;
    // Moving this struct keeps the candidates valid, since a moved JSON array hands over its
    // elements in place. A copy would leave them pointing into the source object.
    Json moved_rows;            // holds the records of the source moved to
};

// Keeps the keys of a normal answer next to the error, so the model can read count and items in
// either case.
Json no_rows(const std::string& source, const Json& error) {
    Json out = Json::object();
    out["count"] = 0;
    out["source"] = source;
    out["items"] = Json::array();
    out["error"] = error;
    return out;
}

// A record coordinate for a distance search: an empty value is 0, one that
// does not read as a finite number drops the record.
std::optional<double> position_number(const Json& v) {
    if (!values::truthy(v)) return 0.0;
    return values::to_finite(v);
}

// Settles the reference first, then filters by geometry, then by text, and moves to another source
// only if the text search ends empty. The order matters: text filtering keeps the distance order
// already made.
Narrowed narrow(ToolHost& window, const std::string& source, const std::string& label, const Json& rows,
                const Json& query, const Json& in_region, const Json& ref_name, bool query_only,
                const Json& message) {
    SearchSeams& seams = search_seams();
    Narrowed n;
    n.source = source;
    n.label = label;

    // reference
    if (values::truthy(ref_name)) {
        auto [ref, msg] = seams.referans_coz(window, ref_name);
        if (values::truthy(msg)) {
            // An unresolved name ends the search, with the radar names as alternatives, so the
            // model does not take an unfiltered list for the wanted neighbourhood.
            Json err = no_rows(source, text(msg) + ".");
            Json radars = Json::array();
            for (const auto& r : _liste(window, "radars")) {
                if (radars.size() >= std::size_t(MAX_ROWS)) break;
                const Json& name = values::member(r, "name");
                radars.push_back(r.contains("name") ? (name.is_string() ? name : Json(text(name))) : Json("?"));
            }
            err["available_radars"] = std::move(radars);
            n.error = std::move(err);
            return n;
        }
        n.reference = std::move(ref);
    } else if (values::truthy(in_region)) {
        // An explicit region request prefers the drawn region and falls back to the area selected
        // on the globe.
        Json region = seams.cizili_bolge_alani();
        if (!values::truthy(region)) region = seams.secili_alan(window);
        if (values::truthy(region))
            n.reference = std::move(region);
        else
            n.region_missing = true;
    } else if (in_region.is_null() && !values::truthy(query)) {
        // Applies only when in_region is absent or null and there is no query. An explicit false
        // keeps the whole map, and a text search is not silently confined to the drawing.
        Json region = seams.cizili_bolge_alani();
        if (values::truthy(region)) {
            n.reference = std::move(region);
            n.auto_region = true;
        }
    }

    // candidates
    if (rows.is_array()) {
        n.cand.reserve(rows.size());
        for (const auto& r : rows) n.cand.push_back({&r, std::nullopt});
    }
    auto by_distance = [](const Candidate& a, const Candidate& b) {
        return less_distance(a.dist.value_or(0.0), b.dist.value_or(0.0));
    };
    if (n.reference.is_object()) {
        // A copy: containment writes its notes and its outline number into the area.
        const Json kind = values::member(n.reference, "kind");
        // A point has no range, so each record with a readable position stays and is only ranked.
        if (kind == Json("nokta")) {
            const double plat = values::to_double(values::member(n.reference, "lat")).value_or(0.0);
            const double plon = values::to_double(values::member(n.reference, "lon")).value_or(0.0);
            std::vector<Candidate> kept;
            kept.reserve(n.cand.size());
            for (const auto& c : n.cand) {
                const auto lat = position_number(values::member(*c.rec, "lat"));
                const auto lon = position_number(values::member(*c.rec, "lon"));
                if (!lat || !lon) continue;
                double d = _distance_km(plat, plon, *lat, *lon);
                const double h = _record_alt_m(source, *c.rec) / 1000.0;
                // Height turns ground distance into slant distance: 8 km along the ground and 6000
                // m up give the root of 64 + 36, which is 10 km.
                if (h != 0.0) d = std::sqrt(d * d + h * h);
                kept.push_back({c.rec, d});
            }
            // The stable sort keeps the source's order among equal distances.
            std::stable_sort(kept.begin(), kept.end(), by_distance);
            n.cand = std::move(kept);
        } else {
            std::vector<Candidate> kept;
            for (const auto& c : n.cand) {
                const auto [inside, d] = seams.alan_icinde(n.reference, source, *c.rec);
                if (inside) kept.push_back({c.rec, d});
            }
            // Only a circle is ordered by distance; records inside other areas keep the order of
            // their source.
            if (kind == Json("daire")) std::stable_sort(kept.begin(), kept.end(), by_distance);
            n.cand = std::move(kept);
        }
    }

    // text
    if (values::truthy(query)) {
        std::vector<Candidate> kept;
        for (const auto& c : n.cand)
            if (_metin_uyar(query, Json(_map_blob(source, *c.rec)))) kept.push_back(c);
        n.cand = std::move(kept);
        // Moving on is limited to searches by text alone. Records of another source have not been
        // tested against a region or reference, so they could break the condition the user set.
        if (n.cand.empty() && query_only) {
            SourceHits hits = _cross_source_lookup(window, Json(source), query);
            if (!hits.hits.empty()) {
                n.requested = source;
                n.source = text(hits.source);
                const MapSource* ms = map_source(n.source);
                n.label = ms ? std::string(ms->label) : n.source;
                n.moved_rows = std::move(hits.hits);
                // The pointers are taken after the records have reached their final holder;
                // pointers into the look-up result would dangle at the end of this block.
                for (const auto& r : n.moved_rows) n.cand.push_back({&r, std::nullopt});
            }
        }
        // The source's own message, such as why it has no rows, becomes the error only when no
        // other source had the text either.
        if (n.cand.empty() && values::truthy(message)) n.error = no_rows(source, message);
    }
    return n;
}

// The name a reference is called by in the tool's own sentences: the user's
// own records and the drawn region by their name, anything else (an airspace
// of the feed, a tracked object, a place found by the server) by the words the
// model used, so no feed text enters a sentence.
std::string sentence_name(const Json& ref, const Json& ref_name) {
    static const std::set<std::string> own = {"radar", "defense", "shape", "bolge", "place", "launch_point"};
    const std::string tur = text(values::member(ref, "tur"));
    if (own.count(tur))
        return ref.contains("ad") ? values::first_code_points(text(ref["ad"]), FEED_TEXT_MAX) : "?";
    if (values::truthy(ref_name)) return values::strip(text(ref_name));
    // Reached when the area came from in_region, so there are no words of the model to quote.
    return "seçili alan";
}

// This name goes into a data field and not into a sentence, so feed text is allowed here, only
// cut.
Json reference_name(const Json& ref) {
    if (!ref.contains("ad")) return "?";
    return cut_feed(ref["ad"].is_string() ? ref["ad"] : Json(text(ref["ad"])));
}

// Accepts a list, an object's keys or a single text. The set removes duplicates and sorts, so the
// sentences built from the keys come in a fixed order.
std::vector<std::string> note_keys(const Json& notes) {
    std::set<std::string> keys;
    if (notes.is_array()) {
        for (const auto& k : notes)
            if (k.is_string()) keys.insert(k.get<std::string>());
    } else if (notes.is_object()) {
        for (const auto& [k, v] : notes.items()) keys.insert(k);
    } else if (notes.is_string()) {
        keys.insert(notes.get<std::string>());
    }
    return {keys.begin(), keys.end()};
}

}  // namespace

// Resolves the source, loads its rows, narrows them and builds the answer from the source the
// candidates ended in. The reference is read again after narrowing, since the containment test may
// have added altitude notes to it.
Json find_map_data(ToolHost& window, const Json& args) {
    const Json& query = values::member(args, "query");
    const Json& in_region = values::member(args, "in_region");
    const Json& near = values::member(args, "near");

    // arguments
    const Json ref_name = values::truthy(near) ? near : values::member(args, "near_radar");
    const auto key = _map_source_key(values::member(args, "source"));
    if (!key) {
        std::string keys;
        for (const auto& s : _MAP_SOURCES) {
            if (!keys.empty()) keys += ", ";
            keys += "\"" + std::string(s.key) + "\"";
        }
        return Json{{"error", "source zorunlu ve şunlardan biri olmalı: " + keys}};
    }
    std::string source = *key;
    // Decides two things: a source's message does not end the search yet, and narrow() may look in
    // other sources.
    const bool query_only = values::truthy(query) && !values::truthy(in_region) && !values::truthy(ref_name);

    // records
    MapRows got = _map_rows(window, source);
    bool feed_replaced = false;
    // Flights without rows are replaced by the ASTERIX tracks if there are some. If those are
    // empty too, the flights result stays, together with its message.
    if (source == "flights" && (!got.rows.is_array() || got.rows.empty())) {
        MapRows targets = _map_rows(window, "asterix");
        if (targets.rows.is_array() && !targets.rows.empty()) {
            source = "asterix";
            got = std::move(targets);
            // A message left here would end a search with a region or reference at the check
            // below, although tracks were found.
            got.note = Json();
            feed_replaced = true;
        }
    }
    if (values::truthy(got.note) && !query_only) return no_rows(source, got.note);
    // The look-up result is used without a null test, so each alias must lead to a key that
    // map_source knows.
    const std::string label(map_source(source)->label);
    // Counted before narrowing, so the notes can tell an empty source from one where nothing
    // matched.
    const std::size_t scanned = got.rows.is_array() ? got.rows.size() : 0;

    // narrowing
    Narrowed n = narrow(window, source, label, got.rows, query, in_region, ref_name, query_only, got.note);
    if (n.error) return *n.error;
    // From here on the fields, label prefix and identifiers follow the source the records were
    // found in, not the one requested.
    source = n.source;

    // limit and rows
    const int limit = _row_limit(values::member(args, "limit"));
    const std::string_view prefix = teshis_onek(source);
    const Json prefix_json = prefix.empty() ? Json() : Json(std::string(prefix));
    const bool track = source == "flights" || source == "asterix";
    Json items = Json::array();
    for (std::size_t i = 0; i < n.cand.size() && i < std::size_t(limit); ++i) {
        const Json& rec = *n.cand[i].rec;
        Json row = source_fields(source, rec);
        // A track without a call sign is still listed, under its id, or "?" when it has none.
        if (track && !values::truthy(values::member(row, "callsign")))
            row["callsign"] = rec.contains("id") ? cut_feed(Json(text(rec["id"]))) : Json("?");
        // Satellites are identified by norad_id; for other sources mmsi is preferred and id is the
        // fallback.
        Json live_id;
        if (source == "satellites")
            live_id = values::member(rec, "norad_id");
        else
            live_id = values::truthy(values::member(rec, "mmsi")) ? values::member(rec, "mmsi")
                                                                   : values::member(rec, "id");
        const auto label_text = _teshis_etiketi(&window, rec, prefix_json, live_id);
        if (label_text && !label_text->empty())
            row["teshis"] = *label_text;
        else
            row.erase("teshis");
        if (n.cand[i].dist) row["distance_km"] = values::round_half_even(*n.cand[i].dist, 1);
        items.push_back(std::move(row));
    }
    Json out = Json::object();
    out["count"] = n.cand.size();
    out["source"] = source;
    out["items"] = std::move(items);

    // reference echo
    const Json& ref = n.reference;
    if (ref.is_object() && !n.auto_region) {
        const Json name = reference_name(ref);
        out["near"] = name;
        if (values::member(ref, "tur") == Json("radar")) out["near_radar"] = name;
        const Json& range = values::member(ref, "range_km");
        if (values::truthy(range))
            if (const auto r = values::to_double(range)) out["range_km"] = values::round_half_even(*r, 1);
        // Altitude bands are reported for flights and tracks only. An area may carry them as limit
        // records or as plain metres, and the limit records come first.
        if (track) {
            if (ref.contains("alt_sinir") || ref.contains("ust_sinir")) {
                const Json& lower = values::member(ref, "alt_sinir");
                const Json& upper = values::member(ref, "ust_sinir");
                // One effective limit is enough to show the band, and both ends are then written
                // so their positions stay fixed.
                if (irtifa::sinir_etkin(lower, true) || irtifa::sinir_etkin(upper, false))
                    out["altitude_band"] = Json::array({irtifa::sinir_metni(lower, true),
                                                        irtifa::sinir_metni(upper, false)});
                std::string sentences;
                // The keys were gathered during the containment tests. A key without an entry in
                // the sentence table adds nothing.
                for (const auto& k : note_keys(values::member(ref, "_irtifa_notlari"))) {
                    for (const auto& [nk, sentence] : _IRTIFA_NOTU) {
                        if (nk != k) continue;
                        if (!sentences.empty()) sentences += "; ";
                        sentences += sentence;
                    }
                }
                if (!sentences.empty()) out["altitude_note"] = sentences;
            } else if (!values::member(ref, "alt_min_m").is_null() || !values::member(ref, "alt_max_m").is_null()) {
                out["altitude_band_m"] = Json::array({values::member(ref, "alt_min_m"), values::member(ref, "alt_max_m")});
            }
        }
    }

    // notes
    const std::size_t count = n.cand.size();
    // The limit is at least 1, so this branch and the empty one below exclude each other.
    if (count > std::size_t(limit)) {
        out["note"] = std::to_string(count) + " " + n.label + " kaydından ilk " + std::to_string(limit) +
                      " tanesi listelendi. Daraltmak için query, in_region veya near kullan.";
    } else if (count == 0) {
        // Builds the sentence from the conditions in force. A circle named R1, the query TK and 40
        // scanned records give "R1 menzilinde 'TK' ile eşleşen", the source label, "YOK (0
        // kayıt)." and then "Toplam 40 kayıt tarandı."
        std::vector<std::string> conds;
        if (ref.is_object()) {
            const Json& kind = values::member(ref, "kind");
            const char* where = kind == Json("daire") ? " menzilinde" : kind == Json("poligon") ? " içinde" : " yakınında";
            conds.push_back(sentence_name(ref, ref_name) + where);
        }
        if (values::truthy(query)) conds.push_back("'" + text(query) + "' ile eşleşen");
        std::string cond;
        for (const auto& c : conds) cond += (cond.empty() ? "" : " ") + c;
        if (cond.empty()) cond = "ölçüte uyan";
        std::string note = cond + " " + n.label + " YOK (0 kayıt).";
        if (scanned) note += " Toplam " + std::to_string(scanned) + " kayıt tarandı.";
        out["note"] = note;
    }
    // This and the following sentences are appended, so they can stand together with the cut or
    // empty note above.
    if (feed_replaced) add_note(out, "FR24 takibi kapalı/boş; haritadaki uçuşlar ASTERIX izlerinden listelendi.");
    if (n.auto_region)
        add_note(out, "Çizili bağlam bölgesi uygulandı (" + std::to_string(scanned) + " kayıttan " +
                          std::to_string(count) + " tanesi içinde). Tüm harita için in_region=false gönder.");
    if (n.requested)
        add_note(out, "'" + text(query) + "' istenen kaynakta (" + *n.requested + ") yoktu, " + source +
                          " kaynağında bulundu. Yanıtta kaydın gerçekte hangi katmanda olduğunu belirt.");
    if (n.region_missing)
        add_note(out, "Haritada çizili bölge ya da seçili alan (hava sahası, çizim, HSS, radar) olmadığı için bölge "
                      "süzgeci UYGULANMADI; sonuçlar tüm haritayı kapsıyor. Kullanıcı belirli bir alanı kastediyorsa "
                      "alanı haritada seçmesini ya da sohbet panelindeki Bölge düğmesiyle çizmesini iste.");
    return out;
}

}  // namespace tools
