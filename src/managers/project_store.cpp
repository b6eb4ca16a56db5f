#include "managers/project_store.h"

#include "window/desk_shell.h"

MainWindow& ProjectStoreMixin::win() { return static_cast<MainWindow&>(*this); }

namespace {
Json list_of(const Json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_array() ? *it : Json::array();
}
Json map_of(const Json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_object() ? *it : Json::object();
}
}  // namespace

void ProjectStoreMixin::_apply_project_data(const Json& document) {
    MainWindow& w = win();
    const Json doc = document.is_object() ? document : Json::object();
    w.global_analysis_queue = Json::array();
    w.radars = list_of(doc, "radars");
    w.flight_routes = list_of(doc, "flight_routes");
    w.launch_points = list_of(doc, "launch_points");
    w.places = list_of(doc, "places");
    w.obstacles = list_of(doc, "obstacles");
    w.custom_shapes = list_of(doc, "custom_shapes");
    w.defense_systems = list_of(doc, "defense_systems");
    w.ballistic_results = map_of(doc, "ballistic_results");
    w.detection_results = list_of(doc, "detection_results");
    w.coverage_results = list_of(doc, "coverage_results");
    auto pp = doc.find("perf_params");
    if (pp != doc.end() && pp->is_object()) {
        if (!w.perf.is_object()) w.perf = Json::object();
        for (auto it = pp->begin(); it != pp->end(); ++it) w.perf[it.key()] = it.value();
    }
}

void ProjectStoreMixin::_refresh_after_load() {
    MainWindow& w = win();
    w.run_js("typeof clearAnalysisLayers==='function' && clearAnalysisLayers();");
    w.update_radar_list();
    w.update_route_list();
    w.update_launch_points_list();
    w.update_ballistic_list();
    w.update_defense_list();
    w.update_flight_list();
    w.visualize_full_scene(true);
}
