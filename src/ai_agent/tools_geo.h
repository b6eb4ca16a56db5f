#pragma once
// The assistant's geography tools: the administrative location of a point
// (the vector-map service's text or one query of its own), the settlement
// search, the location tool, the selection test and the ends of a distance,
// and the distance tool with its road route, drawing and line of sight.
//
// The server requests and the line of sight run on a worker thread while the
// tool waits on a local event loop that takes no user input: the window goes
// on painting and its timers tick, and the wait is bounded by the request's
// own time-out and by what is left of the caller's (AI_TOOL_TIMEOUT - 2 s).

#include "ai_agent/tool_host.h"
#include "utils/json_text.h"

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace tools {

// ---- administrative location ----
// {ulke, il, ilce, text} of an administrative text ("Türkiye / Ankara /
// Çankaya"), or null for an empty, undetermined or country-less text.
Json _idari_ayikla(const Json& metin);
// The administrative location of a point: from the window's point cache, else
// one query to /api/vektor/nerede (a found answer is cached). Null when it is
// not known; the reason is in the log ("YZ konum…").
Json _idari_konum_coz(ToolHost& window, const Json& lat, const Json& lon);
// The server's settlement list for a name (possibly empty), or nullopt when
// nothing could be asked or the search failed ("YZ yer araması…"). `limit` is
// read as a whole number; one that is not throws std::invalid_argument.
std::optional<Json> _osm_yer_ara(ToolHost& window, const Json& sorgu, const Json& limit = Json(1));

// The location tool: {radar, lat, lon}.
Json konum_bilgisi(ToolHost& window, const Json& args);

// ---- selection references and distance ends ----
// Loose forms of the words that mean the map's selection, in order.
const std::vector<std::string>& _SECILI_KELIMELER();
// A page identifier of a selectable object, matched on the whole trimmed text.
const std::regex& _SECIM_KIMLIGI();
// Whether a reference means what is selected on the map.
bool _secim_mi(const Json& ifade);

// A project asset's position: radars, places, launch points, then air-defence systems.
struct VarlikKonumu {
    double lat = 0.0;
    double lon = 0.0;
    Json name;  // the record's name, null when it has none
    double alt = 0.0;
};
std::optional<VarlikKonumu> _ic_varlik_konum(ToolHost& window, const Json& ad);

// One end of a distance. Every member is null when absent.
struct DistanceEndpoint {
    Json sorgu;  // the text sent to the road-route service
    Json ad;     // display name
    Json hata;   // error text; null when resolved
    Json konum;  // {lat, lon, alt} when known here
};
DistanceEndpoint _mesafe_uc_coz(ToolHost& window, const Json& ifade);
// "lat,lon" of a known position, each number in its shortest round-trip form.
std::string _uc_sorgu_metni(double lat, double lon);

// ---- the distance tool ----
// {lat, lon, alt, ad} of one end from its local position, else from the
// server's answer for it; null when neither gives finite coordinates.
Json _uc(const Json& konum, const Json& yer, const Json& ad);
// The model's summary of one line-of-sight result.
Json _los_ozeti(const Json& seg);
// The fall-back answer: great-circle distance between two local positions.
Json _kus_ucusu_cevabi(const DistanceEndpoint& a, const DistanceEndpoint& b);
// {nereden, nereye, line_of_sight, sightline}.
Json mesafe_olc(ToolHost& window, const Json& args);

// ---- what the tools wait for ----
// Runs `is` on a worker thread and waits on a local event loop (no user
// input) at most `saniye` seconds. The result, or nullopt on a time-out; a
// failure of `is` is thrown again here. A late result is dropped.
std::optional<Json> _isci_bekle(std::function<Json()> is, double saniye);
// The seconds a geography tool may still wait in this call.
double _kalan_sure();

// The seams tests replace: the line of sight and the clock of the caller's budget.
struct GeoSeams {
    // sightline_senkron(p1, p2, engelleri_hazirla(obstacles, shapes)); runs on the worker.
    std::function<Json(const Json& p1, const Json& p2, const Json& obstacles, const Json& shapes)> gorus_hatti;
};
GeoSeams& geo_seams();
void reset_geo_seams();

}  // namespace tools
