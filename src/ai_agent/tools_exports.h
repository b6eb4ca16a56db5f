#pragma once
// The assistant's result export (the HTML report, the workbook) and its
// ASTERIX zone-alert tool with the look-ups behind it: which zone an area text
// means, what a textual airspace limit is in feet, which stored definition a
// name means. Bodies run on the window thread with the window seen through
// ToolHost; zone alerts change only through the zone-alert manager.

#include "ai_agent/tool_host.h"
#include "utils/json_text.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

// Look-ups and the clock these tools use that live elsewhere. Defaults: the
// selection word as the radar tools see it (its owner sets that one), the
// local time.
struct ExportSeams {
    // Whether an area text means the current map selection.
    std::function<bool(const Json& text)> secim_mi;
    // The local date and time as "yyyyMMdd_HHmmss".
    std::function<std::string()> zaman_damgasi;
};
ExportSeams& export_seams();
void reset_export_seams();

// ---- result export ----
// Window members that may fill a workbook; coverage results go into the report only.
inline constexpr std::string_view _EXCEL_SOURCES[] = {"flight_results", "flight_routes", "detection_results",
                                                      "defense_results"};
// The most "_N" suffixes tried before an export name is given up.
inline constexpr int EXPORT_NAME_TRIES = 10000;

// Kind key -> element count of every non-empty result member, in table order.
Json _result_inventory(const ToolHost& window);
// The export folder: AI_EXPORT_DIR (relative to the program folder), else _data/exports there.
std::string _export_dir();
Json _export_report(ToolHost& window);
Json _export_excel(ToolHost& window);
Json export_results(ToolHost& window, const Json& args);

// ---- zone-alert references ----
// Feet per metre.
inline constexpr double _BU_FT = 3.28084;

// An altitude limit {ft, ref} of a limit text, or null.
Json _bu_sinir_coz(const Json& metin);

// The zone an area text means. On success `hata` is empty and the rest set;
// on failure only `hata` is set.
struct ZoneReference {
    Json anahtar;  // "openaip_asp_<id>" or "shape_<id>"
    Json ad;
    Json halka;  // [lon, lat] pairs
    Json alt;
    Json ust;
    std::optional<std::string> hata;
};
ZoneReference _bu_bolge_coz(const ToolHost& window, const Json& ad);

// The first definition named like `ad` (exact name, name containing it, exact
// label, label containing it), or nullptr. Points into `liste`.
const Json* _bu_kayit_bul(const Json& liste, const Json& ad);

// ---- zone-alert tool ----
// "list", "add", "enable", "disable", "delete", or the loose key unchanged.
std::string _zone_action(const Json& action);
Json zone_alert(ToolHost& window, const Json& args);

}  // namespace tools
