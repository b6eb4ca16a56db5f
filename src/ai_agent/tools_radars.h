#pragma once
// The assistant's radar tools (listing, creation) and its analysis-job tool
// with the coverage, detection and ballistic runners. Bodies run on the
// window thread with the window seen through ToolHost.

#include "ai_agent/tool_host.h"
#include "utils/json_text.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tools {

// Look-ups these tools use that live in other parts of the tool layer. Each
// has an honest default until its owner sets it: nothing resolves, nothing is
// selected, no identity label, no text means the selection.
struct RadarSeams {
    // (point {lat, lon, ad}, error text); the point counts only when the text is empty.
    std::function<std::pair<Json, std::string>(ToolHost&, const Json& near)> referans_coz;
    // (kind, record) of the globe selection; (null, null) when nothing is found.
    std::function<std::pair<Json, Json>(ToolHost&)> secili_kayit;
    // The identity label of a record, asked without a window; empty: none.
    std::function<std::string(const Json& record)> teshis_etiketi;
    // Whether a reference text means the current selection.
    std::function<bool(const Json& text)> secim_mi;
};
RadarSeams& radar_seams();
// Puts every seam back to its default (tests).
void reset_radar_seams();

// ---- radar listing ----
Json _radar_summary(const Json& r, const Json& idx);
Json _radar_detail(const Json& r, const Json& idx);
// Elements of `kayitlar` are records, or [index, record] pairs; `satir_fn`
// gets the element itself. A null limit returns every row.
Json _en_yakinlar(ToolHost& window, const Json& near, const Json& kayitlar,
                  const std::function<Json(const Json&)>& satir_fn, const std::string& anahtar,
                  std::optional<int> limit = 10);
Json list_radars(ToolHost& window, const Json& args);

// ---- radar creation ----
// The radio-frequency defaults of a radar the assistant creates, in order.
Json _RADAR_RF_DEFAULTS();
// Why the `name` of a create_radar call is no name the tool takes, or empty
// when it is one: nothing left once blanks are trimmed ("Radar adı zorunlu."),
// or a record's name the name rule refuses ("Radar adı geçersiz."). The
// registry checks it before any approval card; the tool again.
std::string _radar_name_problem(const Json& args);
Json create_radar(ToolHost& window, const Json& args);

// ---- analysis jobs ----
std::optional<std::string> _analysis_guard(const ToolHost& window);
Json _ertele(ToolHost& window, const std::string& tur, const std::string& etiket, std::function<Json()> calistir,
             const std::string& ozet);
// The job identifier text, or null when the window registers no jobs.
Json _register_job(ToolHost& window, const std::string& job_type, const std::string& label,
                   const std::string& detail);

struct KapsamaHedefleri {
    Json radars = Json::array();
    Json chosen_by;  // text, or null with an error
    std::optional<std::string> error;
};
KapsamaHedefleri _kapsama_hedefleri(ToolHost& window, const Json& radar_name);

// `hedefler`: only from the re-run of a deferred request.
Json _run_coverage(ToolHost& window, const Json& radar_name, const Json& altitudes_m, const Json& az_start,
                   const Json& az_end, const Json& hedefler, const Json& altitude_ref, const Json& flight_levels);
// `rotalar`: the routes held by a deferred request; null: the ticked ones.
Json _run_detection(ToolHost& window, const Json& route_name, const Json& rotalar = Json());
Json _run_ballistic(ToolHost& window, const Json& launch_point_name, const Json& noktalar = Json());
Json run_analysis(ToolHost& window, const Json& args);

}  // namespace tools
