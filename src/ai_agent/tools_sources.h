#pragma once
// The map's record sources as the assistant's tools see them: flat rows of
// every source (live tracks, satellites, OpenAIP resources, vessels, drawings,
// air-defence systems), their searchable text and altitude, the record lists
// of the project, the record behind the globe selection and the identity
// label of tracks and assets. Pure readers over the host, window thread only;
// nothing here changes a window record or keeps state between calls.

#include "ai_agent/tool_host.h"
#include "utils/json_text.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

// ---- source tables (their order is the look-up order) ----
struct MapSource {
    std::string_view key;
    std::string_view member;  // the window member; for OpenAIP the key in openaip_data
    std::string_view label;   // one record of the source, in notes
    std::string_view hint;    // how the user fills an empty source
};

inline constexpr std::array<MapSource, 10> _MAP_SOURCES = {{
    {"flights", "fr24_flights", "FR24 canlı uçuş",
     "Analiz sekmesindeki 'Canlı Uçuşlar' düğmesiyle FR24 takibini açın."},
    {"asterix", "asterix_targets", "ASTERIX hedefi", "ASTERIX veri istasyonunu başlatın."},
    {"satellites", "_satellite_cache", "uydu", "Katmanlar panelinden 'Uydular' katmanını açın."},
    {"airports", "airports", "havaalanı", "Katmanlar panelinden OpenAIP 'Havaalanları' katmanını açın."},
    {"airspaces", "airspaces", "hava sahası", "Katmanlar panelinden OpenAIP 'Hava Sahaları' katmanını açın."},
    {"navaids", "navaids", "seyrüsefer yardımcısı", "Katmanlar panelinden OpenAIP 'Navaid' katmanını açın."},
    {"reporting_points", "reporting_points", "raporlama noktası",
     "Katmanlar panelinden OpenAIP 'Raporlama Noktaları' katmanını açın."},
    {"vessels", "ais_vessels", "gemi", "Katmanlar panelinden 'Canlı Deniz Trafiği (AIS)' katmanını açın."},
    {"shapes", "custom_shapes", "çizim alanı",
     "Çizim sekmesindeki Çokgen / Daire / Dikdörtgen araçlarıyla haritaya alan çizin."},
    {"defense", "defense_manager", "hava savunma sistemi", "Varlıklar panelinden hava savunma sistemi (HSS) ekleyin."},
}};

inline constexpr std::array<std::string_view, 4> _OPENAIP_SOURCES = {"airports", "airspaces", "navaids",
                                                                     "reporting_points"};
inline constexpr std::array<std::string_view, 4> _LIVE_SOURCES = {"flights", "asterix", "satellites", "vessels"};
// The sources whose globe display the show-on-map tool can narrow.
inline constexpr std::array<std::string_view, 2> _FILTERABLE = {"flights", "satellites"};

struct SourceFields {
    std::string_view source;
    std::vector<std::string_view> fields;
};
// The fields a listed row carries, per source, in order.
inline const std::vector<SourceFields> _MAP_FIELDS = {
    {"flights",
     {"callsign", "lat", "lon", "alt_m", "speed_kmh", "heading", "aircraft", "registration", "origin", "destination"}},
    {"asterix",
     {"callsign", "lat", "lon", "alt_m", "speed_kmh", "heading", "mod3a", "flight_level", "sensor_type", "psr_ssr"}},
    {"satellites", {"name", "norad_id", "lat", "lon", "alt_km", "orbit", "speed_kms", "inclination_deg", "period_min"}},
    {"airports", {"name", "icao", "type", "lat", "lon", "elev_m"}},
    {"airspaces", {"name", "type", "icao_class", "lower", "upper", "lat", "lon"}},
    {"navaids", {"name", "icao", "type", "freq", "lat", "lon"}},
    {"reporting_points", {"name", "lat", "lon"}},
    {"vessels",
     {"name", "mmsi", "callsign", "lat", "lon", "sog_kmh", "vov", "ship_type_text", "nav_status_text", "destination",
      "country_name"}},
    {"shapes", {"name", "shape_type", "lat", "lon", "vertex_count", "extruded_height_m", "alt_msl_m", "note", "temporary"}},
    {"defense", {"name", "lat", "lon", "alt_m", "range_km", "min_alt_m", "max_alt_m", "hit_probability", "varsayilan",
                 "teshis"}},
};

struct KeyText {
    std::string_view key;
    std::string_view text;
};
// Source -> prefix of its live identity key ("fr24:4b1805").
inline constexpr std::array<KeyText, 4> _TESHIS_ONEK = {{
    {"flights", "fr24"},
    {"asterix", "asterix"},
    {"vessels", "ais"},
    {"satellites", "sat"},
}};
// Altitude note key -> the sentence the model is told.
inline constexpr std::array<KeyText, 2> _IRTIFA_NOTU = {{
    {"qnh_yok", "QNH girilmemiş: MSL/AGL sınır basınç irtifasıyla (FL) kıyaslandı, birkaç yüz ft kayabilir"},
    {"arazi_yok", "AGL sınır arazi bilinmeden deniz seviyesinden kıyaslandı"},
}};

struct FieldKey {
    std::string_view field;  // of the record
    std::string_view key;    // in the detail
};
struct SeciliAlanlar {
    std::string_view kind;
    std::vector<FieldKey> pairs;
};
// What the selection detail copies of each kind of live track, in order.
inline const std::vector<SeciliAlanlar> _SECILI_ALANLAR = {
    {"asterix",
     {{"callsign", "callsign"}, {"alt_m", "alt_m"}, {"flight_level", "flight_level"}, {"speed_kmh", "speed_kmh"},
      {"heading", "ucus_basi_heading_deg"}, {"mod3a", "iff_mod3a"}, {"psr_ssr", "psr_ssr"}}},
    {"flights",
     {{"callsign", "callsign"}, {"aircraft", "aircraft"}, {"registration", "registration"}, {"alt_m", "alt_m"},
      {"speed_kmh", "speed_kmh"}, {"heading", "ucus_basi_heading_deg"}, {"origin", "origin"},
      {"destination", "destination"}}},
    {"vessels",
     {{"name", "name"}, {"mmsi", "mmsi"}, {"sog_kmh", "sog_kmh"}, {"vov", "course_deg"}, {"ship_type_text", "ship_type"},
      {"destination", "destination"}}},
    {"satellites",
     {{"name", "name"}, {"norad_id", "norad_id"}, {"alt_km", "alt_km"}, {"orbit", "orbit"}, {"period_min", "period_min"}}},
};

// Table look-ups; nullptr / empty when the source has no entry.
const MapSource* map_source(std::string_view key);
const std::vector<std::string_view>* map_fields(std::string_view source);
std::string_view teshis_onek(std::string_view source);
bool is_openaip_source(std::string_view key);
bool is_live_source(std::string_view key);

// ---- air-defence and satellite rows ----
// {name, lat, lon, alt_m, range_km[, min_alt_m, max_alt_m, hit_probability][, varsayilan][, teshis]}
// per system; a performance field the system lacks is its default (defense_record.h), named in
// varsayilan; a system whose position, altitude or range does not read as a number is left out.
Json _defense_records(const ToolHost& host);
// {name, norad_id, lat, lon, alt_km, orbit[, speed_kms, inclination_deg, period_min]} per satellite,
// class after class; unreadable entries (and classes that are not lists) are left out.
Json _satellite_records(const ToolHost& host);

// ---- drawn shapes ----
// A shape's outline as [lat, lon] pairs: the first ring of a list of rings, or
// the list itself; {lat, lon} maps and [lon, lat, ...] positions alike.
Json _shape_ring(const Json& geom);
// DrawnShapeRecord maps: {id, name, shape_type, lat, lon, vertex_count, ring,
// bbox[, extruded_height_m][, alt_msl_m][, note][, temporary]}; the saved
// drawings, then the shape finished last (with temporary). A shape whose
// geometry or properties is no map is left out with one warning.
Json _shape_records(const ToolHost& host);

// ---- map rows ----
// rows: a list (possibly empty while the feed runs but has delivered nothing)
// or null; note: null, or why the source is empty and what the user can do.
struct MapRows {
    Json rows;
    Json note;
};
// `source` must be a key of _MAP_SOURCES (std::out_of_range otherwise).
MapRows _map_rows(const ToolHost& host, std::string_view source);
// The record's searchable text: its non-empty fields of the source, joined by one space.
std::string _map_blob(std::string_view source, const Json& rec);
// The first source but `istenen`, in table order, with rows whose text
// matches `query`: (source, all its hits), or (null, []).
struct SourceHits {
    Json source;
    Json hits;
};
SourceHits _cross_source_lookup(const ToolHost& host, const Json& istenen, const Json& query);
// The record's altitude in metres; 0 for sources without one or an unreadable value.
double _record_alt_m(std::string_view source, const Json& rec);

// ---- record lists and matching ----
// The maps of a list member of the window ("radars", "places", "launch_points",
// "custom_shapes", "flight_routes"); an unknown name gives an empty list.
Json _liste(const ToolHost& host, std::string_view ad);
// The air-defence system records that are maps.
Json _hss_kayitlari(const ToolHost& host);
// The first record of `kayitlar` (a list, or a map's values) within
// ±tol_derece of the point in both coordinates, or nullptr. Points into `kayitlar`.
const Json* _yakin_kayit(const Json& kayitlar, const Json& lat, const Json& lon, double tol_derece = 0.0005);
// The first record whose loose `alan` equals the loose name; failing that, for
// a key of _ALT_DIZE_ASGARI letters or more, the first that contains it.
// Elements that are not maps are passed over. Points into `kayitlar`.
const Json* _ad_esle(const Json& kayitlar, const Json& ad, std::string_view alan = "name");

// ---- the record behind the selection ----
// kind: null, or one of "asterix", "vessels", "satellites", "flights",
// "airspace", "shape", "defense", "place", "radar", "launch_point"; record: a
// copy of the record found, or null.
struct SeciliKayit {
    Json kind;
    Json record;
};
SeciliKayit _secili_kayit(const ToolHost& host);

// ---- identity ----
// The identity label of a record ("Dost", "Tatbikat · Şüpheli (Joker)"): its
// own teshis, else for live tracks the window's live store under
// "PREFIX:ID". Null host: the record's own code only.
std::optional<std::string> _teshis_etiketi(const ToolHost* host, const Json& rec, const Json& canli_onek = Json(),
                                           const Json& canli_id = Json());
// {source, the kind's fields that are set, teshis} of a selected live track, or null.
Json secili_ayrinti(const ToolHost& host);

}  // namespace tools
