#pragma once
// Real analysis results over the ridge study, made through the window's own
// commands: the coverage of "Batı" all round and of "Doğu" up to `east_az_end`
// at the given altitudes, then the detection of the route "Kuzey" (nine points
// at 300 m MSL across the ridge). The caller sets DEM_PATH and the grant.

#include "window/desk_shell.h"

#include "support/ridge_study.h"
#include "support/study_window.h"
#include "views/holdings_tree.h"

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Ticks the list's rows whose record name is in `names`.
inline void tick_names(VarlikAgaci* list, const Json& records, const std::set<std::string>& names) {
    list->clear();
    for (const Json& r : records) {
        const std::string name = r.value("name", std::string());
        auto* item = new VarlikOgesi(QString::fromStdString(name));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(names.count(name) ? Qt::Checked : Qt::Unchecked);
        list->addItem(item);
    }
}

// Throws std::runtime_error when an analysis does not finish or gives nothing.
inline void run_ridge_results(StudyWindow& t, const Json& altitudes, double east_az_end) {
    MainWindow& w = t.w;
    w.perf = Json{{"coverage_azimuths", 36}, {"profile_step_m", 500.0}, {"flight_interval_km", 2.0},
                  {"max_profile_samples", 100}};
    w.radars = Json::array({study_radar("Batı", 39.5, 30.3), study_radar("Doğu", 39.5, 30.8)});

    Json results = Json::array();
    for (const auto& [name, az_end] : std::vector<std::pair<std::string, double>>{{"Batı", 360.0}, {"Doğu", east_az_end}}) {
        tick_names(w.lst_rad, w.radars, {name});
        w._kapsama_diyalogu = [az_end, altitudes](const Json&, const Json& ticked) -> std::optional<Json> {
            if (ticked.size() != 1) return std::nullopt;
            return Json{{"radar", nullptr}, {"altitudes", altitudes}, {"referans", "MSL"}, {"az_start", 0.0}, {"az_end", az_end}};
        };
        w.start_coverage_analysis();
        if (!t.idle(60000) || w.coverage_results.size() != 1)
            throw std::runtime_error("coverage of " + name + " did not finish with one result");
        results.push_back(w.coverage_results[0]);
    }
    w.coverage_results = results;

    w.rcs_models = Json{{"Uçak", {{"angle_rcs", {{"0", 10.0}}}}}};
    Json pts = Json::array();
    for (int i = 0; i <= 8; ++i) pts.push_back(Json{{"lat", 39.5}, {"lon", 30.1 + 0.1 * i}, {"alt", 300.0}});
    w.flight_routes = Json::array({Json{{"id", "r1"}, {"name", "Kuzey"}, {"rcs_model", "Uçak"}, {"points", pts}}});
    tick_names(w.lst_routes, w.flight_routes, {"Kuzey"});
    w.start_analysis_ribbon();
    if (!t.idle(60000) || w.detection_results.empty() || !w.flight_results.contains("r1"))
        throw std::runtime_error("the route's detection did not finish with results");
}

}  // namespace test_support
