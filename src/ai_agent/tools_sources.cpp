/*
 * Reads the window's data through ToolHost and turns it into JSON rows, and finds the full record
 * behind the current selection. _map_rows gives one source's rows, or a note when it has no data,
 * while _cross_source_lookup searches the sources in table order until one has a hit. The builders
 * of satellite, shape and defense rows drop records they cannot read. _secili_kayit resolves the
 * selection by id, type, name or position, and secili_ayrinti reduces its record to a short
 * detail. Pointers passed between the helpers reach into a Held or a local list, which must
 * outlive them.
 */
#include "ai_agent/tools_sources.h"

#include "ai_agent/context.h"
#include "ai_agent/tools.h"
#include "utils/defense_record.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/teshis.h"
#include "utils/values.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace tools {

namespace {

// A window member read in place when the host offers that, else its copy.
class Held {
public:
    // copy() is called only when the host offers no view, so the cost of copying a large live
    // picture is paid only then. A view is not owned: the host's data must stay in place and
    // unchanged while the Held is in use.
    template <class Copy>
    Held(const Json* view, Copy copy) {
        if (view) {
            p_ = view;
        } else {
            copy_ = copy();
            p_ = &copy_;
        }
    }
    // p_ may point at this object's own copy_, so a copied Held would keep pointing into the old
    // one. live_member can still return a Held, because C++17 builds the returned temporary
    // directly in the caller's variable.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    const Json& get() const { return *p_; }

private:
    Json copy_;
    const Json* p_ = nullptr;
};

// One shared null for functions that return a reference and have nothing to refer to; it lives
// until the program ends, so the reference stays valid.
const Json& null_json() {
    static const Json n;
    return n;
}

// A map's values or a list's elements; anything else holds nothing.
bool walkable(const Json& j) { return j.is_object() || j.is_array(); }

// A stored number as the rows take it: empty (missing, null, false, 0, "")
// counts as 0; other values must read as a number.
std::optional<double> row_number(const Json& v) {
    // Tells a missing number from an unreadable one: a satellite without "alt" gets 0 and keeps
    // its row, while one whose "alt" does not read as a number gives nothing and is left out.
    if (v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_string() && v.get_ref<const std::string&>().empty()))
        return 0.0;
    return values::to_double(v);
}

bool present(const Json& rec, std::string_view key) {
    // A stored null counts as absent. A true result also proves that the key exists, which the
    // rec[key] reads after it rely on, since operator[] on a const object must not be given a
    // missing key.
    const Json& v = values::member(rec, key);
    return !v.is_null();
}

// Text form of an identifier, without a heap allocation for integers and short texts.
bool same_text(const Json& v, std::string_view want) {
    if (v.is_string()) return v.get_ref<const std::string&>() == want;
    if (v.is_number_integer() || v.is_number_unsigned()) {
        char buf[32];
        auto r = v.is_number_integer() ? std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>())
                                       : std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
        return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)) == want;
    }
    // A null is no identifier, so it matches nothing, not even an empty wanted text. A number does
    // match its decimal text: 25544 equals "25544".
    if (v.is_null()) return false;
    return values::text_of(v) == want;
}

// ---- satellite rows ----
Json satellite_name(const Json& rec) {
    const Json& name = values::member(rec, "name");
    if (values::truthy(name)) return name;
    if (rec.contains("id") && !rec["id"].is_null()) {
        std::string t = values::text_of(rec["id"]);
        if (!t.empty()) return t;
    }
    return "?";
}

// Whether the three numbers of a satellite read (the entry gives a row).
bool satellite_readable(const Json& rec) {
    // Must accept exactly what satellite_row accepts: _cross_source_lookup asks this first and
    // builds the row only after the text has matched.
    return rec.is_object() && row_number(values::member(rec, "lat")) && row_number(values::member(rec, "lon")) &&
           row_number(values::member(rec, "alt"));
}

std::optional<Json> satellite_row(const Json& rec) {
    if (!rec.is_object()) return std::nullopt;
    const auto lat = row_number(values::member(rec, "lat"));
    const auto lon = row_number(values::member(rec, "lon"));
    const auto alt = row_number(values::member(rec, "alt"));
    if (!lat || !lon || !alt) return std::nullopt;
    Json row = Json::object();
    row["name"] = satellite_name(rec);
    // The raw entry calls this "id"; rows carry it as norad_id, so code that reads raw entries and
    // code that reads rows use different keys.
    row["norad_id"] = values::member(rec, "id");
    row["lat"] = *lat;
    row["lon"] = *lon;
    row["alt_km"] = *alt;
    const Json& orbit = values::member(rec, "orbit");
    row["orbit"] = rec.contains("orbit") ? orbit : Json("");
    if (present(rec, "speed")) row["speed_kms"] = rec["speed"];
    if (present(rec, "incl")) row["inclination_deg"] = rec["incl"];
    if (present(rec, "period")) row["period_min"] = rec["period"];
    return row;
}

// Calls f(record) for every entry of every class list, in order.
template <class F>
void each_satellite(const Json& cache, F f) {
    // `f` returns true to go on. A false ends the whole walk, not just the current class, which is
    // how _secili_kayit stops at the satellite it wants.
    if (!cache.is_object()) return;
    for (const auto& cls : cache) {
        if (!cls.is_array()) continue;  // a class of the wrong kind holds nothing
        for (const auto& rec : cls)
            if (!f(rec)) return;
    }
}

// ---- text matching with the query folded once ----
bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F); }

// normalize_tr of `text` into `out`; a plain ASCII text (most call signs and
// names) is folded here without the Unicode round trip, with the same result.
void fold_into(std::string& out, std::string_view text) {
    // The result must equal that of normalize_tr, because Matcher folds the query with it; a
    // difference would make plain names unfindable. " THY1AB " is trimmed and lowered to "thy1ab".
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        out = helpers::normalize_tr(text);
        return;
    }
    std::size_t b = 0, e = text.size();
    while (b < e && ascii_space(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && ascii_space(static_cast<unsigned char>(text[e - 1]))) --e;
    out.assign(text.substr(b, e - b));
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// _metin_uyar with the query folded once and the row's buffers kept.
class Matcher {
public:
    explicit Matcher(const Json& query) : q_(helpers::normalize_tr(query)), lq_(_loose(query)) {}
    bool matches(std::string_view blob) const {
        // Both buffers keep their capacity from row to row, which saves allocations but changes
        // them in a const method, so one Matcher must not be used by two threads at once.
        fold_into(folded_, blob);
        // An empty needle is found in any text, so both empty forms are kept out: an empty query
        // matches nothing.
        if (!q_.empty() && folded_.find(q_) != std::string::npos) return true;
        if (lq_.empty()) return false;
        loose_.clear();
        // Blanks, underscores and hyphens are dropped from the row text, so "F-16 A" becomes
        // "f16a" and a query written without separators finds it.
        for (char c : folded_)
            if (c != ' ' && c != '_' && c != '-') loose_ += c;
        return loose_.find(lq_) != std::string::npos;
    }

private:
    std::string q_;
    std::string lq_;
    mutable std::string folded_;
    mutable std::string loose_;
};

// The fields searched per source, by the key names of the rows and in the order their values are
// joined. satellite_blob_into repeats the order of BLOB_SAT on raw entries, so the two must change
// together.
constexpr std::array<std::string_view, 7> BLOB_TRACK = {"callsign", "id", "aircraft", "registration",
                                                       "origin", "destination", "mod3a"};
constexpr std::array<std::string_view, 3> BLOB_SAT = {"name", "norad_id", "orbit"};
constexpr std::array<std::string_view, 6> BLOB_VESSEL = {"name", "mmsi", "callsign", "imo", "destination",
                                                        "ship_type_text"};
constexpr std::array<std::string_view, 3> BLOB_SHAPE = {"name", "shape_type", "note"};
constexpr std::array<std::string_view, 1> BLOB_DEFENSE = {"name"};
constexpr std::array<std::string_view, 3> BLOB_OTHER = {"name", "icao", "type"};

void append_blob_value(std::string& out, const Json& v) {
    // Empty values add neither text nor a blank: a track with callsign "THY1AB", no id and
    // aircraft "A320" reads "THY1AB A320".
    if (!values::truthy(v)) return;
    if (!out.empty()) out += ' ';
    if (v.is_string())
        out += v.get_ref<const std::string&>();
    else
        out += values::text_of(v);
}

template <std::size_t N>
void blob_of(std::string& out, const Json& rec, const std::array<std::string_view, N>& fields) {
    for (auto f : fields) append_blob_value(out, values::member(rec, f));
}

void blob_into(std::string& out, std::string_view source, const Json& rec) {
    out.clear();
    if (source == "flights" || source == "asterix") blob_of(out, rec, BLOB_TRACK);
    else if (source == "satellites") blob_of(out, rec, BLOB_SAT);
    else if (source == "vessels") blob_of(out, rec, BLOB_VESSEL);
    else if (source == "shapes") blob_of(out, rec, BLOB_SHAPE);
    else if (source == "defense") blob_of(out, rec, BLOB_DEFENSE);
    else blob_of(out, rec, BLOB_OTHER);
}

// The searchable text of a raw satellite entry, equal to that of its row.
void satellite_blob_into(std::string& out, const Json& rec) {
    out.clear();
    const Json& name = values::member(rec, "name");
    if (values::truthy(name))
        append_blob_value(out, name);
    else
        append_blob_value(out, satellite_name(rec));  // the fallback name, a short text
    // An unnamed satellite repeats its number, as its row would: id 25544 in orbit "LEO" gives
    // "25544 25544 LEO".
    append_blob_value(out, values::member(rec, "id"));
    append_blob_value(out, values::member(rec, "orbit"));
}

std::string capitalized(std::string_view label) {
    // QString works on characters rather than UTF-8 bytes, so a first letter such as "ç" is raised
    // correctly. The rest is lowered, which turns "FR24" into "Fr24".
    const QString s = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    if (s.isEmpty()) return {};
    return (s.left(1).toUpper() + s.mid(1).toLower()).toStdString();
}

Held live_member(const ToolHost& host, std::string_view source) {
    if (source == "flights") return Held(host.fr24_flights_in_place(), [&] { return host.fr24_flights(); });
    if (source == "asterix") return Held(host.asterix_targets_in_place(), [&] { return host.asterix_targets(); });
    return Held(host.ais_vessels_in_place(), [&] { return host.ais_vessels(); });
}

bool feed_flag(const ToolHost& host, std::string_view source) {
    if (source == "flights") return host.fr24_tracking_active();
    if (source == "asterix") return host.asterix_tracking_active();
    if (source == "vessels") return host.ais_tracking_active();
    return host.satellite_tracking_active();
}

// The OpenAIP list of one resource; null reference-safe.
const Json& openaip_list(const Json& data, std::string_view name) {
    // A missing list and one of the wrong kind both come back as the shared null, so callers test
    // one thing. Otherwise the reference points into `data`, which has to stay alive.
    const Json& l = values::member(data, name);
    return l.is_array() ? l : null_json();
}

}  // namespace

// ---- tables ----
const MapSource* map_source(std::string_view key) {
    for (const auto& s : _MAP_SOURCES)
        if (s.key == key) return &s;
    return nullptr;
}

const std::vector<std::string_view>* map_fields(std::string_view source) {
    for (const auto& f : _MAP_FIELDS)
        if (f.source == source) return &f.fields;
    return nullptr;
}

std::string_view teshis_onek(std::string_view source) {
    for (const auto& t : _TESHIS_ONEK)
        if (t.key == source) return t.text;
    return {};
}

bool is_openaip_source(std::string_view key) {
    return std::find(_OPENAIP_SOURCES.begin(), _OPENAIP_SOURCES.end(), key) != _OPENAIP_SOURCES.end();
}

bool is_live_source(std::string_view key) {
    return std::find(_LIVE_SOURCES.begin(), _LIVE_SOURCES.end(), key) != _LIVE_SOURCES.end();
}

// ---- air-defence and satellite rows ----
Json _defense_records(const ToolHost& host) {
    Json out = Json::array();
    for (const auto& rec : _hss_kayitlari(host)) {
        const auto lat = row_number(values::member(rec, "lat"));
        const auto lon = row_number(values::member(rec, "lon"));
        const auto alt = row_number(values::member(rec, "alt"));
        // A performance field the system lacks is its default, as the window reads it, and said so.
        const bool lacks = !rec.is_object() || !rec.contains("max_range_km");
        const auto range = lacks ? defense_record::default_of("max_range_km") : row_number(values::member(rec, "max_range_km"));
        // Any of the four that does not read drops the system. A missing position counts as 0 and
        // keeps it.
        if (!lat || !lon || !alt || !range) continue;
        Json row = Json::object();
        row["name"] = rec.contains("name") ? rec["name"] : Json("HSS");
        row["lat"] = *lat;
        row["lon"] = *lon;
        row["alt_m"] = *alt;
        row["range_km"] = *range;
        // Names the row keys filled from defaults, so that a reader can tell them from stored
        // values; the range appears under its row key range_km, not under max_range_km.
        Json defaulted = Json::array();
        if (lacks) defaulted.push_back("range_km");
        for (const char* k : {"min_alt_m", "max_alt_m", "hit_probability"}) {
            const auto f = defense_record::field(rec, k);
            if (f.defaulted) {
                row[k] = *f.value;
                defaulted.push_back(k);
            } else if (present(rec, k)) {
                row[k] = rec[k];
            }
        }
        if (!defaulted.empty()) row["varsayilan"] = std::move(defaulted);
        if (values::truthy(values::member(rec, "teshis"))) row["teshis"] = rec["teshis"];
        out.push_back(std::move(row));
    }
    return out;
}

Json _satellite_records(const ToolHost& host) {
    const Held cache(host.satellite_cache_in_place(), [&] { return host.satellite_cache(); });
    Json out = Json::array();
    each_satellite(cache.get(), [&](const Json& rec) {
        if (auto row = satellite_row(rec)) out.push_back(std::move(*row));
        return true;
    });
    return out;
}

// ---- drawn shapes ----
Json _shape_ring(const Json& geom) {
    Json ring = Json::array();
    const Json& coords = values::member(geom, "coordinates");
    if (!coords.is_array() || coords.empty()) return ring;
    // An array in first place is taken as the outer ring, so any further rings, such as the holes
    // of a GeoJSON polygon, are left out. Otherwise the list itself is walked as the ring.
    const Json& pts = coords.front().is_array() ? coords.front() : coords;
    for (const auto& p : pts) {
        std::optional<double> lat, lon;
        if (p.is_object()) {
            lat = p.contains("lat") ? values::to_double(p["lat"]) : 0.0;
            lon = p.contains("lon") ? values::to_double(p["lon"]) : 0.0;
        } else if (p.is_array() && p.size() >= 2) {
            // Pairs are stored as longitude, latitude, the GeoJSON order, and are turned round
            // here: [32.85, 39.93] becomes [39.93, 32.85].
            lat = values::to_double(p[1]);
            lon = values::to_double(p[0]);
        }
        if (!lat || !lon) continue;
        ring.push_back(Json::array({*lat, *lon}));
    }
    return ring;
}

namespace {

// A height property: absent when it does not read as a number or reads as 0.
std::optional<double> shape_height(const Json& props, std::string_view key) {
    const Json& v = values::member(props, key);
    const auto n = row_number(v);
    // 0 counts as not set, so the record has no height key at all and _record_alt_m later reads 0
    // for alt_msl_m.
    if (!n || *n == 0.0) return std::nullopt;
    return values::round_half_even(*n, 1);
}

std::optional<Json> shape_record(const Json& shape, bool temporary) {
    if (!shape.is_object()) return std::nullopt;
    const Json& props_in = values::member(shape, "properties");
    const Json& geom = values::member(shape, "geometry");
    const bool bad_props = values::truthy(props_in) && !props_in.is_object();
    const bool bad_geom = values::truthy(geom) && !geom.is_object();
    const Json& coords = values::member(geom, "coordinates");
    // Text coordinates pass this test and cause no warning; _shape_ring finds no points in them,
    // and the shape is dropped at the empty ring below.
    const bool bad_coords = values::truthy(coords) && !coords.is_array() && !coords.is_string();
    if (bad_props || bad_geom || bad_coords) {
        applog::logger().warning("YZ çizim kaydı: " + values::text_of(values::member(shape, "id")) +
                                 " kimlikli çizimin geometrisi okunamadı; listelenmedi.");
        return std::nullopt;
    }
    const Json& props = props_in.is_object() ? props_in : null_json();
    const Json ring_raw = _shape_ring(geom);
    // This also guarantees a first vertex for the bounds and a count above zero for the average.
    if (ring_raw.empty()) return std::nullopt;

    double slat = 0, slon = 0;
    // The bounds start from the first vertex; starting from 0 would stretch the box of a shape
    // near 39, 32 to the equator.
    double s = ring_raw[0][0].get<double>(), n = s;
    double w = ring_raw[0][1].get<double>(), e = w;
    Json ring = Json::array();
    for (const auto& p : ring_raw) {
        const double la = p[0].get<double>(), lo = p[1].get<double>();
        slat += la;
        slon += lo;
        s = std::min(s, la);
        n = std::max(n, la);
        w = std::min(w, lo);
        e = std::max(e, lo);
        // Five decimals are about one metre on the ground. The sums and bounds use the unrounded
        // values.
        ring.push_back(Json::array({values::round_half_even(la, 5), values::round_half_even(lo, 5)}));
    }
    const double count = static_cast<double>(ring_raw.size());

    Json rec = Json::object();
    const bool has_id = shape.contains("id");
    rec["id"] = has_id ? shape["id"] : Json();
    const Json& name = values::member(props, "name");
    if (values::truthy(name)) {
        rec["name"] = name;
    } else {
        // A null identifier names the drawing like a missing one.
        const std::string id_text = has_id && !shape["id"].is_null() ? values::text_of(shape["id"]) : "?";
        rec["name"] = "Çizim-" + id_text;
    }
    const Json& type = values::member(props, "type");
    rec["shape_type"] = values::truthy(type) ? type : Json("polygon");
    // The average of the vertices, not the centre of the area. A closing vertex that repeats the
    // first counts twice: latitudes 0, 0, 2, 2, 0 give 0.8.
    rec["lat"] = values::round_half_even(slat / count, 5);
    rec["lon"] = values::round_half_even(slon / count, 5);
    rec["vertex_count"] = ring_raw.size();
    rec["ring"] = std::move(ring);
    rec["bbox"] = Json{{"south", values::round_half_even(s, 5)},
                       {"north", values::round_half_even(n, 5)},
                       {"west", values::round_half_even(w, 5)},
                       {"east", values::round_half_even(e, 5)}};
    if (auto h = shape_height(props, "extrudedHeight")) rec["extruded_height_m"] = *h;
    if (auto h = shape_height(props, "alt_msl")) rec["alt_msl_m"] = *h;
    const Json& note = values::member(props, "note");
    // Cut by code points, not bytes, so that a Turkish letter is not split at the limit.
    if (values::truthy(note)) rec["note"] = values::first_code_points(values::text_of(note), 200);
    if (temporary) rec["temporary"] = true;
    return rec;
}

}  // namespace

Json _shape_records(const ToolHost& host) {
    Json out = Json::array();
    const Json shapes = host.custom_shapes();
    if (shapes.is_array())
        for (const auto& shape : shapes)
            if (auto r = shape_record(shape, false)) out.push_back(std::move(*r));
    const Json last = host.last_drawn_shape();
    if (values::truthy(last))
        if (auto r = shape_record(last, true)) out.push_back(std::move(*r));
    return out;
}

// ---- map rows ----
MapRows _map_rows(const ToolHost& host, std::string_view source) {
    const MapSource* src = map_source(source);
    // An unknown key throws instead of giving a note, so callers must pass a name from
    // _MAP_SOURCES. In the results below, null rows with a note mean no data, while an empty list
    // without one means the feed is on but holds nothing at the moment.
    if (!src) throw std::out_of_range("bilinmeyen kaynak: " + std::string(source));
    const std::string label(src->label), hint(src->hint);
    if (is_openaip_source(source)) {
        const Held data(host.openaip_data_in_place(), [&] { return host.openaip_data(); });
        const Json& list = openaip_list(data.get(), src->member);
        if (list.is_null() || list.empty()) return {Json(), "OpenAIP " + label + " verisi yüklü değil. " + hint};
        return {list, Json()};
    }
    if (source == "shapes") {
        Json rows = _shape_records(host);
        if (rows.empty()) return {Json(), "Haritada çizili " + label + " yok. " + hint};
        return {std::move(rows), Json()};
    }
    if (source == "defense") {
        Json rows = _defense_records(host);
        if (rows.empty()) return {Json(), "Projede " + label + " yok. " + hint};
        return {std::move(rows), Json()};
    }
    if (source == "satellites") {
        Json rows = _satellite_records(host);
        if (!rows.empty()) return {std::move(rows), Json()};
        if (feed_flag(host, source)) return {Json::array(), Json()};
        return {Json(), "Uydu verisi akmıyor (takip kapalı). " + hint};
    }
    const Held member = live_member(host, source);
    Json rows = Json::array();
    if (walkable(member.get()))
        for (const auto& rec : member.get()) rows.push_back(rec);
    if (!rows.empty()) return {std::move(rows), Json()};
    if (feed_flag(host, source)) return {Json::array(), Json()};
    return {Json(), capitalized(label) + " verisi akmıyor (takip kapalı). " + hint};
}

std::string _map_blob(std::string_view source, const Json& rec) {
    std::string out;
    blob_into(out, source, rec);
    return out;
}

SourceHits _cross_source_lookup(const ToolHost& host, const Json& istenen, const Json& query) {
    const Matcher m(query);
    const std::string_view skip = istenen.is_string() ? std::string_view(istenen.get_ref<const std::string&>()) : "";
    std::string blob;
    blob.reserve(256);
    // Reads the rows in place: the same rows _map_rows gives, without copying
    // the live pictures or building a satellite row that does not match.
    for (const auto& src : _MAP_SOURCES) {
        if (src.key == skip) continue;
        Json hits = Json::array();
        auto test = [&](const Json& rec) {
            blob_into(blob, src.key, rec);
            if (m.matches(blob)) hits.push_back(rec);
        };
        if (is_openaip_source(src.key)) {
            const Held data(host.openaip_data_in_place(), [&] { return host.openaip_data(); });
            const Json& list = openaip_list(data.get(), src.member);
            if (list.is_array())
                for (const auto& rec : list) test(rec);
        } else if (src.key == "satellites") {
            const Held cache(host.satellite_cache_in_place(), [&] { return host.satellite_cache(); });
            each_satellite(cache.get(), [&](const Json& rec) {
                if (!satellite_readable(rec)) return true;
                satellite_blob_into(blob, rec);
                if (m.matches(blob))
                    if (auto row = satellite_row(rec)) hits.push_back(std::move(*row));
                return true;
            });
        } else if (src.key == "shapes") {
            for (const auto& rec : _shape_records(host)) test(rec);
        } else if (src.key == "defense") {
            for (const auto& rec : _defense_records(host)) test(rec);
        } else {
            const Held member = live_member(host, src.key);
            if (walkable(member.get()))
                for (const auto& rec : member.get()) test(rec);
        }
        // The first source with a hit ends the search, so table order decides between sources that
        // both know the name.
        if (!hits.empty()) return {Json(std::string(src.key)), std::move(hits)};
    }
    return {Json(), Json::array()};
}

double _record_alt_m(std::string_view source, const Json& rec) {
    auto read = [&](std::string_view key) {
        const auto n = row_number(values::member(rec, key));
        return n ? *n : 0.0;
    };
    // Satellite rows hold kilometres: 408 becomes 408000 m.
    if (source == "satellites") return read("alt_km") * 1000.0;
    if (source == "flights" || source == "asterix" || source == "defense") return read("alt_m");
    if (source == "airports") return read("elev_m");
    if (source == "shapes") return read("alt_msl_m");
    return 0.0;
}

// ---- record lists and matching ----
namespace {
Json maps_of(const Json& member) {
    Json out = Json::array();
    if (!member.is_array()) return out;  // a map's keys are no records
    // Entries that are not maps are left out, so the ones after them move up: a position in this
    // list can be lower than in the window's list.
    for (const auto& e : member)
        if (e.is_object()) out.push_back(e);
    return out;
}
}  // namespace

Json _liste(const ToolHost& host, std::string_view ad) {
    if (ad == "radars") return maps_of(host.radars());
    if (ad == "places") return maps_of(host.places());
    if (ad == "launch_points") return maps_of(host.launch_points());
    if (ad == "custom_shapes") return maps_of(host.custom_shapes());
    if (ad == "flight_routes") return maps_of(host.flight_routes());
    return Json::array();
}

Json _hss_kayitlari(const ToolHost& host) { return maps_of(host.defense_systems()); }

const Json* _yakin_kayit(const Json& kayitlar, const Json& lat, const Json& lon, double tol_derece) {
    const auto la = values::to_double(lat);
    const auto lo = values::to_double(lon);
    if (!la || !lo || !walkable(kayitlar)) return nullptr;
    for (const auto& rec : kayitlar) {
        if (!rec.is_object()) continue;
        const auto rla = values::to_double(values::member(rec, "lat"));
        // Takes the first record inside the tolerance, not the nearest, and tests each axis by
        // itself in degrees. With a tolerance of 0.01, 39.935 passes for 39.93 and 39.95 does not.
        // The negated form also turns away a distance that is not a number.
        if (!rla || !(std::abs(*rla - *la) <= tol_derece)) continue;
        const auto rlo = values::to_double(values::member(rec, "lon"));
        if (rlo && std::abs(*rlo - *lo) <= tol_derece) return &rec;
    }
    return nullptr;
}

const Json* _ad_esle(const Json& kayitlar, const Json& ad, std::string_view alan) {
    const std::string key = _loose(ad);
    // An empty key is contained in every name and would pick the first record.
    if (key.empty() || !walkable(kayitlar)) return nullptr;
    // Equal names are tried over the whole list before partial ones. Looking for "radar1" among
    // "radar10" and "radar1" finds the second; a single pass by containment would stop at the
    // first.
    for (const auto& rec : kayitlar)
        if (rec.is_object() && _loose(values::member(rec, alan)) == key) return &rec;
    // Short keys occur inside too many names, so below this length only an equal name counts.
    if (static_cast<int>(values::code_points(key)) < _ALT_DIZE_ASGARI) return nullptr;
    for (const auto& rec : kayitlar)
        if (rec.is_object() && _loose(values::member(rec, alan)).find(key) != std::string::npos) return &rec;
    return nullptr;
}

// ---- the record behind the selection ----
namespace {

std::string text_field(const Json& e, std::string_view key) {
    const Json& v = values::member(e, key);
    return values::truthy(v) ? values::text_of(v) : std::string();
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

SeciliKayit found(const char* kind, const Json* rec) {
    // The record is copied into the result, so it outlives the list or view it was found in. A
    // null, empty or non-map record gives a result whose kind is null, which is what
    // radar_or_launch_point tests.
    if (rec && rec->is_object() && !rec->empty()) return {kind, *rec};
    return {};
}

// The record under `key` of a live map, or nullptr.
const Json* by_key(const Json& member, const std::string& key) {
    if (!member.is_object()) return nullptr;
    auto it = member.find(key);
    return it == member.end() ? nullptr : &*it;
}

const Json* first_by_id(const Json& list, std::string_view want) {
    for (const auto& rec : list)
        if (rec.is_object() && same_text(values::member(rec, "id"), want)) return &rec;
    return nullptr;
}

SeciliKayit radar_or_launch_point(const ToolHost& host, bool launch_first, const Json& e, const std::string& name) {
    const Json radars = _liste(host, "radars");
    const Json lps = _liste(host, "launch_points");
    auto search = [&](const Json& list) -> const Json* {
        // Position goes before name, so of two radars with the same name the one at the selected
        // spot is found.
        const Json* r = _yakin_kayit(list, values::member(e, "lat"), values::member(e, "lon"));
        if (!r && !name.empty()) r = _ad_esle(list, Json(name));
        return r;
    };
    if (launch_first) {
        // The second kind is searched only when neither position nor name found one of the first
        // kind.
        if (auto r = found("launch_point", search(lps)); !r.kind.is_null()) return r;
        return found("radar", search(radars));
    }
    if (auto r = found("radar", search(radars)); !r.kind.is_null()) return r;
    return found("launch_point", search(lps));
}

}  // namespace

SeciliKayit _secili_kayit(const ToolHost& host) {
    const Json snap = context::selection_context().snapshot();
    const Json& e = values::member(snap, "selected_entity");
    if (!e.is_object() || e.empty()) return {};
    const std::string id = text_field(e, "id");
    const std::string type = text_field(e, "type");
    std::string name = text_field(e, "name");
    // Removes a feed prefix, in any letter case: "fr24: THY1AB" becomes "THY1AB". Other names keep
    // their colon, so "Tepe: kuzey" is searched whole.
    if (const auto colon = name.find(':'); colon != std::string::npos) {
        std::string head = values::strip(std::string_view(name).substr(0, colon));
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
        if (head == "ASTERIX" || head == "FR24" || head == "AIS") name = values::strip(std::string_view(name).substr(colon + 1));
    }
    const Json name_j(name);

    // The tests run from the id prefixes of the live feeds to the looser type checks, and every
    // branch returns; the first that fits decides the kind.
    if (starts(id, "asterix_")) {
        const Held targets(host.asterix_targets_in_place(), [&] { return host.asterix_targets(); });
        // The map key follows the eight characters of the prefix: "asterix_123" gives "123".
        const Json* rec = by_key(targets.get(), id.substr(8));
        if (!rec && !name.empty()) rec = _ad_esle(targets.get(), name_j, "callsign");
        return found("asterix", rec);
    }
    if (starts(id, "ais_")) {
        const Held vessels(host.ais_vessels_in_place(), [&] { return host.ais_vessels(); });
        return found("vessels", by_key(vessels.get(), id.substr(4)));
    }
    const Json& norad = values::member(e, "norad_id");
    if (starts(id, "sat_") || !norad.is_null()) {
        // The norad_id wins over the id text, from which "sat_25544" would give "25544".
        const std::string want = !norad.is_null() ? values::text_of(norad) : id.substr(std::min<std::size_t>(4, id.size()));
        const Held cache(host.satellite_cache_in_place(), [&] { return host.satellite_cache(); });
        std::optional<Json> row;
        // Only the matching entry is made a row: this runs on every message.
        each_satellite(cache.get(), [&](const Json& rec) {
            if (!rec.is_object() || !same_text(values::member(rec, "id"), want)) return true;
            row = satellite_row(rec);
            // Stops only once a row was built. An entry with the right id but unreadable numbers
            // lets the walk go on to a later one with the same id.
            return !row;
        });
        return row ? found("satellites", &*row) : SeciliKayit{};
    }
    if (type == "flight" || type == "fr24" || starts(id, "fr24_")) {
        const Held flights(host.fr24_flights_in_place(), [&] { return host.fr24_flights(); });
        const Json* rec = starts(id, "fr24_") ? by_key(flights.get(), id.substr(5)) : nullptr;
        // An empty or non-map record under the key counts as not found, and the callsign is tried.
        if (!(rec && rec->is_object() && !rec->empty()) && !name.empty()) rec = _ad_esle(flights.get(), name_j, "callsign");
        return found("flights", rec);
    }
    if (type == "openaip_airspace" || starts(id, "openaip_asp_")) {
        const Held data(host.openaip_data_in_place(), [&] { return host.openaip_data(); });
        const Json& list = openaip_list(data.get(), "airspaces");
        // The type alone can lead here, with an id shorter than the 12-character prefix; substr
        // past the end would throw.
        const Json* rec = first_by_id(list, id.size() > 12 ? std::string_view(id).substr(12) : std::string_view());
        if (!rec) rec = _ad_esle(list, name_j);
        return found("airspace", rec);
    }
    if (starts(id, "shape_")) {
        const Json shapes = _shape_records(host);
        const Json* rec = first_by_id(shapes, std::string_view(id).substr(6));
        if (!rec) rec = _ad_esle(shapes, name_j);
        return found("shape", rec);
    }
    if (type == "defense" || starts(id, "def_")) {
        const Json systems = _hss_kayitlari(host);
        const Json* rec = nullptr;
        const Json& index = values::member(e, "index");
        if (values::is_integer_number(index)) {
            // An unsigned value is capped at 2^62 before the cast, so a huge one stays positive
            // and fails the range test below instead of turning negative.
            const long long i = index.is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(
                                                                 index.get<std::uint64_t>(), 1ull << 62))
                                                           : index.get<std::int64_t>();
            if (i >= 0 && i < static_cast<long long>(systems.size())) {
                const Json& s = systems[static_cast<std::size_t>(i)];
                // A position may have come to belong to another system since the selection was
                // made, so a selection that has a name must agree with it.
                if (name.empty() || _loose(values::member(s, "name")) == _loose(name_j)) rec = &s;
            }
        }
        if (!rec && !name.empty()) rec = _ad_esle(systems, name_j);
        if (!rec) rec = _yakin_kayit(systems, values::member(e, "lat"), values::member(e, "lon"));
        return found("defense", rec);
    }
    if (type == "place" || starts(id, "place_")) {
        const Json places = _liste(host, "places");
        const std::string pid = text_field(e, "place_id");
        // The place_id field comes first, then what follows the prefix: "place_ab12" gives "ab12".
        // The size test keeps substr within a short id.
        const std::string want = !pid.empty() ? pid : (id.size() > 6 ? id.substr(6) : std::string());
        const Json* rec = first_by_id(places, want);
        if (!rec && !name.empty()) rec = _ad_esle(places, name_j);
        return found("place", rec);
    }
    // A launch point is looked for among the launch points first, so one
    // standing on a radar or named like one is not taken for that radar.
    const bool launch_first = (type == "launch_point" || starts(id, "lp_")) && !starts(id, "radar_");
    if (type == "radar" || type == "launch_point" || starts(id, "radar_") || starts(id, "lp_"))
        return radar_or_launch_point(host, launch_first, e, name);
    return {};
}

// ---- identity ----
std::optional<std::string> _teshis_etiketi(const ToolHost* host, const Json& rec, const Json& canli_onek,
                                           const Json& canli_id) {
    Json code;
    if (rec.is_object()) {
        code = values::member(rec, "teshis");
        if (code.is_object() && code.empty()) code = Json();
    }
    // The record's own code wins. Only without one is the live store asked, under prefix and id
    // joined by a colon: "p" and 42 give "p:42".
    if (!values::truthy(code) && values::truthy(canli_onek) && !canli_id.is_null() && host) {
        const Json store = host->teshis_canli();
        const std::string key = values::text_of(canli_onek) + ":" + values::text_of(canli_id);
        code = values::member(store, key);
    }
    if (!values::truthy(code)) return std::nullopt;
    try {
        if (teshis::gecerli_mi(code)) return teshis::etiket(code);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

Json secili_ayrinti(const ToolHost& host) {
    SeciliKayit sel;
    // A selection that cannot be resolved is only logged; the caller then gets null, the same as
    // when nothing is selected.
    try {
        sel = _secili_kayit(host);
    } catch (const std::exception& ex) {
        applog::logger().debug(std::string("YZ seçili ayrıntı çözülemedi: ") + ex.what());
        return Json();
    }
    if (!sel.record.is_object() || sel.record.empty() || !sel.kind.is_string()) return Json();
    const std::string& kind = sel.kind.get_ref<const std::string&>();
    const SeciliAlanlar* row = nullptr;
    for (const auto& r : _SECILI_ALANLAR)
        if (r.kind == kind) row = &r;
    if (!row) return Json();
    Json detail = Json::object();
    detail["source"] = kind;
    for (const auto& [field, key] : row->pairs) {
        const Json& v = values::member(sel.record, field);
        // Null and empty text are left out, but 0 and false are kept as real values.
        if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) continue;
        detail[std::string(key)] = v;
    }
    Json ident;
    // The id under which the live store is asked for the object: norad_id for satellites,
    // otherwise the mmsi if there is one, else the id.
    if (kind == "satellites") {
        ident = values::member(sel.record, "norad_id");
    } else {
        const Json& mmsi = values::member(sel.record, "mmsi");
        ident = values::truthy(mmsi) ? mmsi : values::member(sel.record, "id");
    }
    if (auto label = _teshis_etiketi(&host, sel.record, Json(std::string(teshis_onek(kind))), ident);
        label && !label->empty())
        detail["teshis"] = *label;
    // "source" is always in the map, so fewer than two keys mean that nothing else was found worth
    // telling.
    if (detail.size() < 2) return Json();
    return detail;
}

}  // namespace tools
