#include "ai_agent/tools_areas.h"

#include "ai_agent/context.h"
#include "ai_agent/tools.h"
#include "ai_agent/tools_geo.h"
#include "ai_agent/tools_sources.h"
#include "utils/defense_record.h"
#include "utils/helpers.h"
#include "utils/irtifa.h"
#include "utils/values.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

namespace {

AreaSeams default_seams() {
    AreaSeams s;
    s.secim_mi = _secim_mi;
    return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A text that is not empty, as text; else the fallback.
std::string text_or(const Json& v, const std::string& fallback) {
    if (v.is_null()) return fallback;
    std::string t = values::text_of(v);
    return t.empty() ? fallback : t;
}

// The numbers of a point [lat, lon, ...], or nullopt.
std::optional<LatLon> pair_of(const Json& p) {
    if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) return std::nullopt;
    return LatLon{p[0].get<double>(), p[1].get<double>()};
}

// The box of an outline; each side is the point's own value (an integer stays one).
Json computed_box(const Json& ring, const std::string& name) {
    const Json *s = nullptr, *n = nullptr, *w = nullptr, *e = nullptr;
    for (const auto& p : ring) {
        if (!pair_of(p)) throw std::invalid_argument("'" + name + "' alanının sınırında sayı çifti olmayan bir nokta var.");
        const Json& lat = p[0];
        const Json& lon = p[1];
        if (!s || lat < *s) s = &lat;
        if (!n || lat > *n) n = &lat;
        if (!w || lon < *w) w = &lon;
        if (!e || lon > *e) e = &lon;
    }
    return Json{{"south", *s}, {"north", *n}, {"west", *w}, {"east", *e}};
}

// A member that counts as 0 when missing, null, zero or empty; else read as a number.
std::optional<double> zero_or_number(const Json& v) {
    if (!values::truthy(v)) return 0.0;
    return values::to_double(v);
}

// The four sides of a box when all read as numbers.
std::optional<std::array<double, 4>> box_sides(const Json& bb) {
    if (!bb.is_object()) return std::nullopt;
    std::array<double, 4> out{};
    const char* keys[4] = {"south", "north", "west", "east"};
    for (int i = 0; i < 4; ++i) {
        const Json& v = values::member(bb, keys[i]);
        if (!v.is_number()) return std::nullopt;
        out[i] = v.get<double>();
    }
    return out;
}

// An outline as numbers, in a buffer kept between calls; `readable` false
// when a point is no pair of numbers.
const std::vector<LatLon>& outline_of(const Json& ring, bool& readable) {
    thread_local std::vector<LatLon> buf;
    buf.clear();
    readable = ring.is_array();
    if (!readable) return buf;
    buf.reserve(ring.size());
    for (const auto& p : ring) {
        const auto ll = pair_of(p);
        if (!ll) {
            readable = false;
            break;
        }
        buf.push_back(*ll);
    }
    return buf;
}

// The parts of an outline: a record's or area's `rings` when it has two or
// more (each of three points at least, as the map keeps them), else its
// `ring` alone. Parts are tested one by one, never joined into one outline:
// the joining lines would make triangles that hold points of no part.
std::vector<const Json*> parts_of(const Json& rec) {
    std::vector<const Json*> out;
    const Json& rings = values::member(rec, "rings");
    if (rings.is_array() && rings.size() >= 2) {
        for (const Json& p : rings)
            if (p.is_array() && p.size() >= 3) out.push_back(&p);
    } else {
        out.push_back(&values::member(rec, "ring"));
    }
    return out;
}

using Outlines = std::vector<std::vector<LatLon>>;

// Every part as numbers, in a buffer kept between calls; `readable` false
// when a point of any part is no pair of numbers.
const Outlines& outlines_of(const std::vector<const Json*>& parts, bool& readable) {
    thread_local Outlines buf;
    buf.resize(parts.size());
    readable = true;
    for (std::size_t i = 0; i < parts.size() && readable; ++i) buf[i] = outline_of(*parts[i], readable);
    return buf;
}

// Inside any part, as the map's zone alert tests a zone of several polygons.
bool in_any(const Outlines& parts, double lat, double lon) {
    for (const auto& part : parts)
        if (_point_in_polygon(lat, lon, part)) return true;
    return false;
}

// A search tests thousands of records against one area: its outline is read
// once and kept under a number that the area map carries (`_halka_no`). A new
// area, or a copy with an outline of its own, is read afresh.
const Outlines& area_outline(Json& alan) {
    struct Kept {
        long long no = 0;
        const void* storage = nullptr;
        std::size_t size = 0;
        Outlines parts;
    };
    thread_local Kept kept;
    thread_local long long last_no = 0;
    const Json& rings = values::member(alan, "rings");
    const Json& ring = rings.is_array() && rings.size() >= 2 ? rings : values::member(alan, "ring");
    const void* storage = ring.is_array() ? static_cast<const void*>(ring.get_ptr<const Json::array_t*>()) : nullptr;
    const Json& no = values::member(alan, "_halka_no");
    if (storage && no.is_number_integer() && no.get<long long>() == kept.no && storage == kept.storage &&
        ring.size() == kept.size)
        return kept.parts;
    bool readable = false;
    const auto& parts = outlines_of(parts_of(alan), readable);
    if (!readable) throw std::invalid_argument("alanın sınırı sayı çiftlerinden oluşmuyor.");
    kept.parts = parts;
    kept.no = ++last_no;
    kept.storage = storage;
    kept.size = ring.size();
    alan["_halka_no"] = kept.no;
    return kept.parts;
}

double centre_number(const Json& alan, const char* key) {
    const Json& v = values::member(alan, key);
    if (!v.is_number()) throw std::invalid_argument(std::string("alanın merkezi okunamadı (") + key + ").");
    return v.get<double>();
}

void add_notes(Json& alan, const irtifa::Nedenler& notes) {
    Json& set = alan["_irtifa_notlari"];
    if (!set.is_array()) set = Json::array();
    for (const std::string& n : notes) {
        auto it = std::lower_bound(set.begin(), set.end(), n,
                                   [](const Json& a, const std::string& b) { return a.get<std::string>() < b; });
        if (it == set.end() || it->get<std::string>() != n) set.insert(it, n);
    }
}

// A record's outline over all its parts when it has several (an airspace of
// several polygons), else null: its `ring` alone is the outline then. Only
// for corners and the box; containment tests the parts one by one.
Json every_part(const Json& rec) {
    const Json& parts = values::member(rec, "rings");
    if (!parts.is_array() || parts.size() < 2) return nullptr;
    return _every_part_outline(rec, [](const Json& ring) { return ring; });
}

// The geometric layer of the containment test.
std::pair<bool, std::optional<double>> geometry(Json& alan, double lat, double lon, double alt,
                                                const Json& rec) {
    const Json& kind = values::member(alan, "kind");
    if (kind.is_null()) throw std::invalid_argument("alanın türü yok.");
    if (kind == "daire" || kind == "nokta") {
        double d = _distance_km(centre_number(alan, "lat"), centre_number(alan, "lon"), lat, lon);
        const double h = alt / 1000.0;
        if (h != 0.0) d = std::sqrt(d * d + h * h);
        if (kind == "nokta") return {true, d};
        const double r = zero_or_number(values::member(alan, "range_km")).value_or(0.0);
        return {r <= 0.0 || d <= r, d};
    }
    if (!alan.contains("ring")) throw std::invalid_argument("alanın sınırı yok.");
    const auto own = parts_of(rec);
    if (!own.empty() && values::truthy(*own[0]) && own[0]->is_array()) {
        if (!_bbox_overlap(values::member(alan, "bbox"), values::member(rec, "bbox"))) return {false, std::nullopt};
        const Outlines& area = area_outline(alan);
        for (const Json* part : own)
            for (const auto& p : *part) {
                const auto ll = pair_of(p);
                if (ll && in_any(area, ll->lat, ll->lon)) return {true, std::nullopt};
            }
        bool readable = false;
        const Outlines& theirs = outlines_of(own, readable);
        if (!readable) return {false, std::nullopt};
        for (const auto& part : area)
            for (const auto& p : part)
                if (in_any(theirs, p.lat, p.lon)) return {true, std::nullopt};
        return {false, std::nullopt};
    }
    const Json& bb = values::member(alan, "bbox");
    if (values::truthy(bb)) {
        if (const auto s = box_sides(bb); s && !((*s)[0] <= lat && lat <= (*s)[1] && (*s)[2] <= lon && lon <= (*s)[3]))
            return {false, std::nullopt};
    }
    return {in_any(area_outline(alan), lat, lon), std::nullopt};
}

// An area's metre limit: null when absent, else it must be a number.
std::optional<double> metre_limit(const Json& alan, const char* key) {
    const Json& v = values::member(alan, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_number()) throw std::invalid_argument(std::string("alanın irtifa sınırı sayı değil (") + key + ").");
    return v.get<double>();
}

Json point_of(std::string_view tur, const std::string& ad, double lat, double lon) {
    Json p = Json::object();
    p["kind"] = "nokta";
    p["tur"] = std::string(tur);
    p["ad"] = ad;
    p["lat"] = lat;
    p["lon"] = lon;
    return p;
}

}  // namespace

AreaSeams& area_seams() {
    static AreaSeams s = default_seams();
    return s;
}

void reset_area_seams() { area_seams() = default_seams(); }

// ---- altitude limits ----

const QRegularExpression& _LIMIT_FL() { return irtifa::sinir_fl_deseni(); }
const QRegularExpression& _LIMIT_FT() { return irtifa::sinir_ft_deseni(); }
const QRegularExpression& _LIMIT_M() { return irtifa::sinir_m_deseni(); }

Json _limit_m(const Json& metin) {
    if (metin.is_null()) return nullptr;
    const std::string t = values::strip(values::text_of(metin));
    if (t.empty()) return nullptr;
    const std::string f = helpers::normalize_tr(t);
    if (f == "gnd" || f == "sfc" || f == "yer" || f == "zemin" || starts_with(f, "gnd") || starts_with(f, "sfc"))
        return 0.0;
    const auto olcu = irtifa::sinir_olcusu(QString::fromStdString(t));
    if (!olcu) return nullptr;
    const double factor = olcu->birim == irtifa::SinirOlcusu::FL   ? _LIMIT_FL_M
                          : olcu->birim == irtifa::SinirOlcusu::FT ? _LIMIT_FT_M
                                                                   : _LIMIT_M_M;
    const double m = values::round_half_even(olcu->sayi * factor, 1);
    if (!std::isfinite(m)) return nullptr;
    return m;
}

// ---- areas ----

Json _alan_kur(std::string_view tur, const Json& k, const Json& ad) {
    if (!k.is_object() || k.empty()) return nullptr;
    const std::string name = text_or(ad, text_or(values::member(k, "name"), "?"));

    if (tur == "airspace" || tur == "shape" || tur == "bolge") {
        const Json& ring = values::member(k, "ring");
        const Json& verts = values::member(k, "vertices");
        // An airspace of several parts is tested on all of them, not its first alone.
        const Json joined = tur == "airspace" && values::truthy(ring) ? every_part(k) : Json();
        const Json& outline = !joined.is_null() ? joined : values::truthy(ring) ? ring : verts;
        if (!outline.is_array() || outline.size() < 3) return nullptr;
        const Json& bbox = values::member(k, "bbox");
        Json a = Json::object();
        a["kind"] = "poligon";
        a["ad"] = name;
        a["tur"] = std::string(tur);
        a["ring"] = outline;
        if (!joined.is_null()) {
            // The joined outline gives the box and corners; the test reads each part.
            if (const auto parts = parts_of(k); parts.size() >= 2) {
                Json& kept = a["rings"] = Json::array();
                for (const Json* part : parts) kept.push_back(*part);
            }
        }
        a["bbox"] = values::truthy(bbox) ? bbox : computed_box(outline, name);
        a["lat"] = values::member(k, "lat");
        a["lon"] = values::member(k, "lon");
        if (tur == "airspace") {
            const Json& lower = values::member(k, "lower");
            const Json& upper = values::member(k, "upper");
            const Json lo = _limit_m(lower), hi = _limit_m(upper);
            if (lo.is_number() && lo.get<double>() != 0.0) a["alt_min_m"] = lo;
            if (hi.is_number() && hi.get<double>() != 0.0) a["alt_max_m"] = hi;
            a["alt_sinir"] = irtifa::sinir_coz(lower);
            a["ust_sinir"] = irtifa::sinir_coz(upper);
        }
        return a;
    }

    if (tur == "defense" || tur == "radar") {
        // A system without its range is read with the default the window uses.
        const auto range = tur == "defense" && !k.contains("max_range_km")
                               ? defense_record::default_of("max_range_km")
                               : zero_or_number(values::member(k, tur == "defense" ? "max_range_km" : "range"));
        const auto lat = values::to_finite(values::member(k, "lat"));
        const auto lon = values::to_finite(values::member(k, "lon"));
        if (!range || !lat || !lon) return nullptr;
        Json a;
        if (std::isfinite(*range) && *range > 0.0) {
            a = Json::object();
            a["kind"] = "daire";
            a["ad"] = name;
            a["tur"] = std::string(tur);
            a["lat"] = *lat;
            a["lon"] = *lon;
            a["range_km"] = *range;
        } else {
            // No range: a circle of radius 0 would hold every record; the
            // point orders by distance and the caller says the range is unknown.
            a = point_of(tur, name, *lat, *lon);
            a["range_unknown"] = true;
        }
        if (tur == "defense") {
            for (const auto& [from, to] : {std::pair{"min_alt_m", "alt_min_m"}, std::pair{"max_alt_m", "alt_max_m"}}) {
                // Lacking it, the band the window's interception takes.
                const std::optional<double> d = k.contains(from) ? values::to_finite(values::member(k, from))
                                                                 : defense_record::default_of(from);
                if (d) a[to] = *d;
            }
        }
        return a;
    }
    return nullptr;
}

std::pair<bool, std::optional<double>> _alan_icinde(Json& alan, std::string_view source, const Json& rec) {
    if (!alan.is_object()) throw std::invalid_argument("alan okunamadı.");
    if (!rec.is_object()) throw std::invalid_argument("kayıt okunamadı.");
    const auto lat = zero_or_number(values::member(rec, "lat"));
    const auto lon = zero_or_number(values::member(rec, "lon"));
    if (!lat || !lon) return {false, std::nullopt};
    const double alt = _record_alt_m(source, rec);

    const bool track = source == "flights" || source == "asterix";
    if (track && (alan.contains("alt_sinir") || alan.contains("ust_sinir"))) {
        if (const auto izin = irtifa::izin_irtifalari(rec)) {
            const auto [ok, notes] =
                irtifa::irtifa_bandinda(*izin, values::member(alan, "alt_sinir"), values::member(alan, "ust_sinir"));
            if (!ok) {
                // Only a record that the band alone kept out tells the user why.
                if (!notes.empty() && geometry(alan, *lat, *lon, alt, rec).first) add_notes(alan, notes);
                return {false, std::nullopt};
            }
            add_notes(alan, notes);
        }
    } else if (track || source == "satellites") {
        const auto lo = metre_limit(alan, "alt_min_m");
        const auto hi = metre_limit(alan, "alt_max_m");
        if (lo && alt < *lo - 0.000001) return {false, std::nullopt};
        if (hi && alt > *hi + 0.000001) return {false, std::nullopt};
    }
    return geometry(alan, *lat, *lon, alt, rec);
}

// ---- references ----

Json _secili_alan(const ToolHost& window) {
    const SeciliKayit s = _secili_kayit(window);
    if (!s.kind.is_string()) return nullptr;
    const std::string kind = s.kind.get<std::string>();
    if (kind == "airspace" || kind == "shape" || kind == "defense" || kind == "radar") return _alan_kur(kind, s.record);
    return nullptr;
}

Json _cizili_bolge_alani() {
    const Json region = _selected_region();
    if (!values::truthy(region)) return nullptr;
    return _alan_kur("bolge", region, _CIZILI_BOLGE);
}

std::pair<Json, Json> _referans_coz(ToolHost& window, const Json& ad) {
    const std::string ref = values::truthy(ad) ? values::strip(values::text_of(ad)) : std::string();
    if (ref.empty()) return {Json(), _BOS_REFERANS};
    const std::string key = _loose(ref);

    if (area_seams().secim_mi && area_seams().secim_mi(Json(ref))) {
        const SeciliKayit s = _secili_kayit(window);
        if (!values::truthy(s.record)) return {Json(), _SECIM_YOK};
        const std::string kind = s.kind.is_string() ? s.kind.get<std::string>() : std::string();
        Json area = _alan_kur(kind, s.record);
        if (!area.is_null()) return {std::move(area), Json()};
        const auto lat = values::to_finite(values::member(s.record, "lat"));
        const auto lon = values::to_finite(values::member(s.record, "lon"));
        if (!lat || !lon) return {Json(), _SECIM_KONUMU_YOK};
        const std::string name =
            text_or(values::member(s.record, "name"), text_or(values::member(s.record, "callsign"), _SECILI_NESNE));
        return {point_of(kind, name, *lat, *lon), Json()};
    }

    // The six record lists, in the order a name is looked for.
    struct Source {
        const char* kind;
        Json own;                       // a list the look-up had to build
        const Json* list;
        std::vector<std::string> keys;  // loose names, made on the first walk
    };
    const auto source = [](const char* kind, Json own) { return Source{kind, std::move(own), nullptr, {}}; };
    // The host's own copies are walked as they come (elements that are no
    // map are passed over, as _liste and _hss_kayitlari leave them out).
    std::array<Source, 6> sources{source("radar", window.radars()), source("defense", window.defense_systems()),
                                  source("shape", _shape_records(window)), source("airspace", Json()),
                                  source("place", window.places()), source("launch_point", window.launch_points())};
    Json openaip_copy;
    const Json* openaip = window.openaip_data_in_place();
    if (!openaip) openaip = &(openaip_copy = window.openaip_data());
    for (auto& s : sources) s.list = &s.own;
    if (const Json& asp = values::member(*openaip, "airspaces"); asp.is_array()) sources[3].list = &asp;

    const Json* match = nullptr;
    const char* match_kind = nullptr;
    for (auto& s : sources) {
        if (!s.list->is_array()) continue;
        s.keys.reserve(s.list->size());
        for (const auto& rec : *s.list) {
            s.keys.push_back(rec.is_object() ? _loose(values::member(rec, "name")) : std::string("\x01"));
            if (!match && s.keys.back() == key) {
                match = &rec;
                match_kind = s.kind;
            }
        }
        if (match) break;
    }
    if (!match && static_cast<int>(values::code_points(key)) >= _ALT_DIZE_ASGARI) {
        for (auto& s : sources) {
            if (!s.list->is_array()) continue;
            std::size_t i = 0;
            for (const auto& rec : *s.list) {
                if (rec.is_object() && s.keys[i].find(key) != std::string::npos) {
                    match = &rec;
                    match_kind = s.kind;
                    break;
                }
                ++i;
            }
            if (match) break;
        }
    }

    if (match) {
        Json area = _alan_kur(match_kind, *match);
        if (!area.is_null()) return {std::move(area), Json()};
        const auto lat = values::to_finite(values::member(*match, "lat"));
        const auto lon = values::to_finite(values::member(*match, "lon"));
        if (!lat || !lon) return {Json(), "'" + ref + "' kaydının konumu okunamadı"};
        const std::string name = match->contains("name") ? values::text_of((*match)["name"]) : ref;
        return {point_of(match_kind, name, *lat, *lon), Json()};
    }

    if (const auto hits = window.osm_yer_ara(ref, 1); hits && hits->is_array() && !hits->empty()) {
        const Json& hit = hits->front();
        const auto lat = values::to_finite(values::member(hit, "lat"));
        const auto lon = values::to_finite(values::member(hit, "lon"));
        // A town the search cannot place on the globe is no answer.
        if (hit.is_object() && lat && lon && std::abs(*lat) <= 90.0 && std::abs(*lon) <= 180.0) {
            const std::string name = hit.contains("ad") ? values::text_of(hit["ad"]) : ref;
            return {point_of("osm_yer", name, *lat, *lon), Json()};
        }
    }
    return {Json(), "'" + ref + "' adında radar, HSS, hava sahası, çizim, pin ya da yer bulunamadı"};
}

// ---- the selection tool ----

Json get_selection(ToolHost& window, const Json& /*args*/) {
    Json out = context::selection_context().snapshot();
    Json details = secili_ayrinti(window);
    if (values::truthy(details)) out["selected_details"] = std::move(details);
    const auto flag = [&](const char* key) { return values::truthy(values::member(out, key)); };
    const bool sel = flag("has_selection"), region = flag("has_region"), card = flag("has_info_card");
    if (!sel && !region && !card) {
        out["note"] =
            "Haritada seçili nesne, açık bilgi kutusu veya çizili bağlam bölgesi yok. Kullanıcı LİSTE istediyse doğru "
            "araç bu değil: pinler için find_places, çizim alanları için find_map_data(source=\"shapes\"), "
            "uçuş/hedef/uydu/havaalanı için find_map_data. Gerçekten seçim gerekiyorsa kullanıcıdan haritada seçim "
            "yapmasını iste.";
    } else if (sel && !card) {
        out["note"] = "Bilgi kutusu kapalı; elde yalnızca seçim bilgisi var. Menzil, irtifa gibi ayrıntılar "
                      "gerekiyorsa nesnenin adıyla list_radars veya find_map_data çağır.";
    }
    return out;
}

}  // namespace tools
