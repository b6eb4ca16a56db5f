// The page door: every page function's script, byte for byte, as the page
// receives it; and what the door refuses (nothing sent, one warning).

#include "views/page_api.h"

#include "analysis/coverage_merge.h"
#include "support/log_capture.h"

#include <QCryptographicHash>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using log_capture::LogCapture;

namespace {

using Call = std::function<void(PageApi&)>;

// One case of a script that must reach the page. The tables fill this struct by position, so the
// order of its fields is part of how the rows are written. Each case gets its own PageApi, which
// means that whatever the door remembers between calls starts empty and a case has to build its
// own history inside `call`.
struct Row {
    // Becomes the row's tag in the test output. A function with several forms needs a different
    // name for each, as with "visualize_scene" and "visualize_scene_no_route", or a failure would
    // not tell which form broke.
    const char* name;
    // May make several calls on the same page. The add_detections cases depend on that, because
    // what the last call sends there depends on the calls before it.
    Call call;
    // Everything the sink receives, in order, compared whole: an extra, missing or swapped script
    // fails the row. morph_to, for example, must send the depth test setting first and the morph
    // second. Escapes are exact too. The filter functions put JSON text inside a JS string
    // literal, so the entry a"b is escaped twice: JSON makes it "a\"b", and the literal around
    // that turns each quote into \" and the backslash into \\.
    std::vector<QString> sent;
};

// Lives at namespace scope, so the rows' lambdas can use it without capturing it. JSON has no way
// to write this value, which is why the refused rows pass it to many of the functions that take
// numbers.
const double NaN = std::numeric_limits<double>::quiet_NaN();
// Kept apart from NaN because the two fail different checks: infinity compares as larger than a
// limit, while a comparison with NaN is false either way. A door that tested only one of them
// would let the other into a script.
const double Inf = std::numeric_limits<double>::infinity();

// Builds the script expected from fly_to and fly_to_point. The numbers come in as text so that a
// row states how each must be printed. A JSON integer stays whole and a double keeps a decimal:
// Json(39) is expected as "39", but the double 39.0 as "39.0". Longitude comes first, as in
// Cartesian3.fromDegrees.
QString fly(const char* lon, const char* lat, const char* h) {
    // The line breaks and the deep indentation belong to the expected bytes, since the comparison
    // is exact. Tidying the layout here makes the fly_to and fly_to_point rows fail, even though
    // the page would run the script the same way.
    return QString("(function() {\n"
                   "                var viewer = window.appViewer || window.viewer;\n"
                   "                if (viewer) {\n"
                   "                    viewer.camera.flyTo({\n"
                   "                        destination: Cesium.Cartesian3.fromDegrees(%1, %2, %3),\n"
                   "                        orientation: {\n"
                   "                            heading: 0,\n"
                   "                            pitch: Cesium.Math.toRadians(-90),\n"
                   "                            roll: 0\n"
                   "                        },\n"
                   "                        duration: 1.5\n"
                   "                    });\n"
                   "                }\n"
                   "            }())")
        .arg(lon, lat, h);
}

// Expected script for showing or hiding the coverage layers, where only the final argument
// differs. `flag` has to be the JS word true or false. The script walks both tables, coverageByAlt
// and mergedByAlt, skips one that is absent, sets `show` on each entity it can still find, and
// then asks the scene for a new frame.
QString show_all(const char* flag) {
    return QString("(function (show) { var Z = window.ZEF || {}; var v = window.viewer;"
                   " [Z.coverageByAlt, Z.mergedByAlt].forEach(function (byAlt) { if (!byAlt) return;"
                   " Object.keys(byAlt).forEach(function (alt) { (byAlt[alt] || []).forEach(function (id) {"
                   " var e = v && v.entities.getById(id); if (e) e.show = show; }); }); });"
                   " if (v && v.scene) v.scene.requestRender(); })(%1);")
        .arg(flag);
}

// Input for the merged coverage row, which calls this twice: once for the page and once to work
// out the expected text through coverage_merge::ring_text. Both calls must give the same rings.
// The row therefore checks that the page receives ring_text's output inside the right call, not
// what that output looks like.
coverage_merge::PolygonRings triangle() {
    coverage_merge::PolygonRings a;
    // The ring is closed by hand: the fourth point repeats the first, 32.0, 39.0, so three corners
    // take four entries.
    a.outer = {{32.0, 39.0}, {33.0, 39.0}, {32.5, 40.0}, {32.0, 39.0}};
    return a;
}

// One row per page function; a function with two forms has a row for each.
std::vector<Row> sent_rows() {
    // Shared by the AIS and ASTERIX rows, which capture it by copy because their lambdas outlive
    // this function. It mixes number forms on purpose of the check: the longitude is text and must
    // still come out as a bare 32.25. The height is the integer 1200. The ASTERIX row expects the
    // camera at 9200.0, which is 8000 above it, and the AIS row expects 4000.0.
    const Json track{{"lat", 39.5}, {"lon", "32.25"}, {"alt_m", 1200}};
    return {
        // set-up and the data server
        {"set_server_mode", [](PageApi& p) { p.set_server_mode(); },
         {"(function(){ window.USE_ION = false; console.log('[Tarvisk] Sunucu modu aktif.'); })();"}},
        {"set_unit_mode", [](PageApi& p) { p.set_unit_mode("imperial"); },
         {"window.setUnitMode && window.setUnitMode('imperial');"}},
        {"set_app6_mode", [](PageApi& p) { p.set_app6_mode(true); },
         {"try{ typeof setApp6Mode==='function' && setApp6Mode(true); }catch(e){ console.error('[APP6] kip uygulanamadi', e); }"}},
        {"set_server_url", [](PageApi& p) { p.set_server_url("http://127.0.0.1:8080/a'b"); },
         {"window.VOV_SERVER_URL = \"http://127.0.0.1:8080/a'b\";"}},
        {"set_server_connected", [](PageApi& p) { p.set_server_connected(false); }, {"window.VOV_SERVER_CONNECTED = false;"}},
        {"uplink_monitor_changed", [](PageApi& p) { p.uplink_monitor_changed(true); },
         {"window.VOV_SERVER_CONNECTED = true; if (window.onUplinkMonitorChanged) window.onUplinkMonitorChanged(true);"}},
        {"retry_terrain_with_server", [](PageApi& p) { p.retry_terrain_with_server(); },
         {"if(window._retryTerrainWithVOV) window._retryTerrainWithVOV();"}},
        {"poll_tile_server", [](PageApi& p) { p.poll_tile_server(); }, {"if(window._tileSunucuYokla) window._tileSunucuYokla();"}},
        {"add_weather_layers", [](PageApi& p) { p.add_weather_layers(); }, {"window.addWeatherLayers && addWeatherLayers();"}},
        {"init_satellite_layers", [](PageApi& p) { p.init_satellite_layers(); },
         {"window.initSatelliteLayers && initSatelliteLayers();"}},
        {"force_render", [](PageApi& p) { p.force_render(); }, {"window.forceRender && forceRender();"}},
        {"force_render_full", [](PageApi& p) { p.force_render_full(); }, {"window.forceRender && window.forceRender(true);"}},
        {"get_terrain_heights",
         [](PageApi& p) { p.get_terrain_heights(Json::array({Json::array({39.5, 32})}), "t-1"); },
         {"getTerrainHeights(\"[[39.5,32]]\", \"t-1\")"}},
        {"get_terrain_heights_direct",
         [](PageApi& p) { p.get_terrain_heights_direct(Json::array({Json::array({39.5, 32})}), "s-2"); },
         {"try{ var _tPts = [[39.5,32]]; var _tId = \"s-2\"; if(typeof window.getTerrainHeightsDirect==='function'){ "
          "window.getTerrainHeightsDirect(_tPts, _tId); }else{ window.getTerrainHeights(JSON.stringify(_tPts), _tId); } "
          "}catch(e){ }"}},
        {"add_remote_entity", [](PageApi& p) { p.add_remote_entity("radar", Json{{"name", "Işık"}}); },
         {"if (typeof window.addRemoteEntity === 'function') window.addRemoteEntity(\"radar\", {\"name\": \"Işık\"});"}},
        {"remove_remote_entity", [](PageApi& p) { p.remove_remote_entity("radar", "c-9"); },
         {"if (typeof window.removeRemoteEntity === 'function') window.removeRemoteEntity(\"radar\", \"c-9\");"}},

        // the scene
        {"visualize_scene",
         [](PageApi& p) { p.visualize_scene(Json::array({Json{{"id", 1}}}), Json::array(), Json::array(), true, QString("r\"1")); },
         {"window.ZEF_FIT_PENDING = true; visualizeScene && visualizeScene([{\"id\": 1}], [], []); "
          "ZEF.selectedRouteId = \"r\\\"1\";"}},
        {"visualize_scene_no_route",
         [](PageApi& p) { p.visualize_scene(Json::array(), Json::array(), Json::array(), false, QString()); },
         {"visualizeScene && visualizeScene([], [], []); ZEF.selectedRouteId = null;"}},
        {"set_selected_route", [](PageApi& p) { p.set_selected_route(QString("r7")); },
         {"ZEF.selectedRouteId = \"r7\"; if (window.__ZEF && window.__ZEF.redraw) window.__ZEF.redraw();"}},
        {"set_selected_route_none", [](PageApi& p) { p.set_selected_route(std::nullopt); },
         {"ZEF.selectedRouteId = null; if (window.__ZEF && window.__ZEF.redraw) window.__ZEF.redraw();"}},
        {"visualize_places", [](PageApi& p) { p.visualize_places(Json::array({Json{{"emoji", "📍"}}})); },
         {"window.visualizePlaces && visualizePlaces([{\"emoji\": \"\\ud83d\\udccd\"}]);"}},
        {"visualize_custom_shapes", [](PageApi& p) { p.visualize_custom_shapes(Json::array()); },
         {"if (window.visualizeCustomShapes) visualizeCustomShapes([]);"}},
        {"visualize_obstacles", [](PageApi& p) { p.visualize_obstacles(Json::array({1})); },
         {"if (window.visualizeObstacles) visualizeObstacles([1]);"}},
        {"update_defense_systems", [](PageApi& p) { p.update_defense_systems(Json::array()); },
         {"window.updateDefenseSystems && updateDefenseSystems([]);"}},
        {"update_records", [](PageApi& p) { p.update_records("place", Json::array({Json{{"cid", "p\"1"}, {"rec", nullptr}}})); },
         {"window.updateRecords && updateRecords(\"place\", [{\"cid\": \"p\\\"1\", \"rec\": null}]);"}},
        {"reset_view", [](PageApi& p) { p.reset_view(); }, {"try{window.resetView();}catch(e){console.error(e);}"}},
        {"morph_to_3d", [](PageApi& p) { p.morph_to(true); },
         {"if(window.__ZEF.viewer.scene.globe) window.__ZEF.viewer.scene.globe.depthTestAgainstTerrain = true;",
          "window.__ZEF.viewer.scene.morphTo3D(1.0);"}},
        {"morph_to_2d", [](PageApi& p) { p.morph_to(false); },
         {"if(window.__ZEF.viewer.scene.globe) window.__ZEF.viewer.scene.globe.depthTestAgainstTerrain = false;",
          "window.__ZEF.viewer.scene.morphTo2D(1.0);"}},

        // cards and pins
        {"show_custom_info_card", [](PageApi& p) { p.show_custom_info_card("Yer", "<b>ş</b>", "place_p'1"); },
         {"window.showCustomInfoCard && showCustomInfoCard(\"Yer\", \"<b>\\u015f</b>\", \"place_p'1\");"}},
        {"hide_custom_info_card", [](PageApi& p) { p.hide_custom_info_card(); },
         {"window.hideCustomInfoCard && hideCustomInfoCard();"}},
        {"hide_custom_info_card_from_window", [](PageApi& p) { p.hide_custom_info_card_from_window(); },
         {"window.hideCustomInfoCard && window.hideCustomInfoCard();"}},
        {"remove_place_pin", [](PageApi& p) { p.remove_place_pin("p1"); }, {"window.removePlacePin && removePlacePin(\"p1\");"}},

        // camera
        {"fly_to_record_numbers", [](PageApi& p) { p.fly_to(Json(32.8), Json(39), Json(5000)); }, {fly("32.8", "39", "5000")}},
        {"fly_to_doubles", [](PageApi& p) { p.fly_to(35.0, 39.0, 5250.0); }, {fly("35.0", "39.0", "5250.0")}},
        // A record's point at the top of what the record table allows: drawn, so flown to.
        {"fly_to_point_at_the_tables_top", [](PageApi& p) { p.fly_to_point(Json(33.2), Json(39.2), Json(1050000), 5000); },
         {fly("33.2", "39.2", "1055000")}},
        {"fly_to_point_floating", [](PageApi& p) { p.fly_to_point(Json(29.0), Json(41.0), Json(100.5), 3000); },
         {fly("29.0", "41.0", "3100.5")}},
        // Numbers written as text are drawn by the page, so flown to; no height is the ground.
        {"fly_to_point_text_numbers", [](PageApi& p) { p.fly_to_point(Json("29.5"), Json("41"), Json("120"), 3000); },
         {fly("29.5", "41.0", "3120.0")}},
        {"fly_to_point_no_height", [](PageApi& p) { p.fly_to_point(Json(29.0), Json(41.0), Json(), 3000); },
         {fly("29.0", "41.0", "3000")}},
        {"fly_camera_over_a_low_place", [](PageApi& p) { p.fly_camera_over(Json(29.0), Json(41.0), Json()); },
         {"(function(){var v=window.appViewer||window.viewer;if(!v)return;v.camera.flyTo({destination:"
          "Cesium.Cartesian3.fromDegrees(29.0,41.0,2000.0),duration:1.5});})();"}},
        {"fly_camera_to", [](PageApi& p) { p.fly_camera_to(29.0, 41.0, 2000.0); },
         {"(function(){var v=window.appViewer||window.viewer;if(!v)return;v.camera.flyTo({destination:"
          "Cesium.Cartesian3.fromDegrees(29.0,41.0,2000.0),duration:1.5});})();"}},
        {"apply_camera_state", [](PageApi& p) { p.apply_camera_state(Json{{"lon", 32.5}, {"lat", 39}, {"not", "ş"}}); },
         {"typeof applyCameraState==='function' && applyCameraState({\"lon\": 32.5, \"lat\": 39, \"not\": \"\\u015f\"});"}},
        {"fly_to_ais_vessel", [track](PageApi& p) { p.fly_to_ais_vessel("271'1", track); },
         {"(function(){ if (typeof window.flyToAISVessel === 'function') { if (window.flyToAISVessel(\"271'1\")) return; } "
          "var v = window.appViewer || window.viewer; if (v) { v.camera.flyTo({destination: "
          "Cesium.Cartesian3.fromDegrees(32.25, 39.5, 4000.0), orientation: {heading: 0, pitch: "
          "Cesium.Math.toRadians(-70), roll: 0}, duration: 1.5}); } })();"}},
        {"fly_to_asterix_target", [track](PageApi& p) { p.fly_to_asterix_target("T1", track); },
         {"(function(){ if (typeof window.flyToAsterixTarget === 'function') { if (window.flyToAsterixTarget(\"T1\")) return; } "
          "var v = window.appViewer || window.viewer; if (v) { v.camera.flyTo({destination: "
          "Cesium.Cartesian3.fromDegrees(32.25, 39.5, 9200.0), orientation: {heading: 0, pitch: "
          "Cesium.Math.toRadians(-90), roll: 0}, duration: 1.5}); } })();"}},
        {"fly_to_satellite", [](PageApi& p) { p.fly_to_satellite(25544, 51.5, -0.1, 420.3); },
         {"window.flyToSatellite && flyToSatellite(25544, 51.5, -0.1, 420.3);"}},
        // the alert history's fly-to: the track first, the camera to the alert's place as fallback
        {"fly_to_alert", [](PageApi& p) { p.fly_to_alert("T\"1ş", 39.92, 32.0); },
         {"(function(){ if (window.flyToAsterixTarget && window.flyToAsterixTarget(\"T\\\"1\\u015f\")) return; "
          "window.viewer.camera.flyTo({destination: Cesium.Cartesian3.fromDegrees(32.0, 39.92, 60000), duration: 1.5});"
          " })();"}},
        {"fly_to_alert_small", [](PageApi& p) { p.fly_to_alert("", 1e-05, -0.00001); },
         {"(function(){ if (window.flyToAsterixTarget && window.flyToAsterixTarget(\"\")) return; "
          "window.viewer.camera.flyTo({destination: Cesium.Cartesian3.fromDegrees(-1e-05, 1e-05, 60000), duration: 1.5});"
          " })();"}},
        {"fly_to_alert_no_place", [](PageApi& p) { p.fly_to_alert("T1", 39.9, std::nullopt); },
         {"(function(){ if (window.flyToAsterixTarget && window.flyToAsterixTarget(\"T1\")) return;  })();"}},
        {"highlight_satellite", [](PageApi& p) { p.highlight_satellite(43013); },
         {"window.highlightSatellite && highlightSatellite(43013);"}},
        {"show_satellite_info_card", [](PageApi& p) { p.show_satellite_info_card(43013); },
         {"window.showSatelliteInfoCard && showSatelliteInfoCard(43013);"}},

        // filters
        {"filter_fr24_flights", [](PageApi& p) { p.filter_fr24_flights(QStringList{"TK1", "a\"b"}); },
         {"window.filterFR24Flights && filterFR24Flights(\"[\\\"TK1\\\", \\\"a\\\\\\\"b\\\"]\");"}},
        {"filter_fr24_flights_all", [](PageApi& p) { p.filter_fr24_flights(std::nullopt); },
         {"window.filterFR24Flights && filterFR24Flights(null);"}},
        {"filter_ais_vessels", [](PageApi& p) { p.filter_ais_vessels(QStringList{}); },
         {"window.filterAISVessels && filterAISVessels(\"[]\");"}},
        {"filter_ais_vessels_all", [](PageApi& p) { p.filter_ais_vessels(std::nullopt); },
         {"window.filterAISVessels && filterAISVessels(null);"}},
        {"filter_asterix_targets", [](PageApi& p) { p.filter_asterix_targets(QStringList{"7"}); },
         {"window.filterAsterixTargets && filterAsterixTargets(\"[\\\"7\\\"]\");"}},
        {"filter_asterix_targets_all", [](PageApi& p) { p.filter_asterix_targets(std::nullopt); },
         {"window.filterAsterixTargets && filterAsterixTargets(null);"}},
        {"filter_satellites_on_map", [](PageApi& p) { p.filter_satellites_on_map(QList<int>{25544, 43013}); },
         {"window.filterSatellitesOnMap && filterSatellitesOnMap(\"[25544, 43013]\");"}},
        {"filter_satellites_on_map_all", [](PageApi& p) { p.filter_satellites_on_map(std::nullopt); },
         {"window.filterSatellitesOnMap && filterSatellitesOnMap(null);"}},

        // drawing and measuring
        {"start_drawing", [](PageApi& p) { p.start_drawing("route"); }, {"if(window.ZEF_Draw) ZEF_Draw.start('route');"}},
        {"cancel_drawing", [](PageApi& p) { p.cancel_drawing(); }, {"if(window.ZEF_Draw) ZEF_Draw.cancel();"}},
        {"cancel_drawing_if_active", [](PageApi& p) { p.cancel_drawing_if_active(); },
         {"try{ if(window.ZEF_Draw && ZEF_Draw._isDrawing) ZEF_Draw.cancel(); }catch(e){}"}},
        {"reset_measure_if_active", [](PageApi& p) { p.reset_measure_if_active(); },
         {"try{ if(window.ZEF_Measure && ZEF_Measure._isActive) ZEF_Measure.reset(); }catch(e){}"}},
        {"add_free_measure_point", [](PageApi& p) { p.add_free_measure_point(39.0, 32.5, 850.0); },
         {"try{ if (window.ZEF_Measure) ZEF_Measure.addFreePoint(39.0, 32.5, 850.0); }catch(e){ console.error(e); }"}},
        {"show_measure_results", [](PageApi& p) { p.show_measure_results(Json{{"ad", "Ölçüm"}}); },
         // The inner JSON keeps UTF-8 for JSON.parse; the literal around it is ASCII.
         {"try{ if (window.ZEF_Measure) ZEF_Measure.showResults(JSON.parse(\"{\\\"ad\\\": \\\"\\u00d6l\\u00e7\\u00fcm\\\"}\")); }catch(e){ "
          "console.error('[Measure] showResults error:', e); }"}},
        {"show_los", [](PageApi& p) { p.show_los(Json{{"olcum_id", "o1"}}); },
         {"try{ if (window.ZEF_Measure && ZEF_Measure.showLos) ZEF_Measure.showLos(JSON.parse(\"{\\\"olcum_id\\\": "
          "\\\"o1\\\"}\")); }catch(e){ console.error('[Measure] showLos error:', e); }"}},
        {"show_range_circle", [](PageApi& p) { p.show_range_circle(39.0, 32.0, 51.0); }, {"showRangeCircle(39.0, 32.0, 51.0);"}},
        {"clear_range_circle", [](PageApi& p) { p.clear_range_circle(); }, {"clearRangeCircle();"}},
        {"clear_range_circle_if_defined", [](PageApi& p) { p.clear_range_circle_if_defined(); },
         {"if(window.clearRangeCircle) clearRangeCircle();"}},

        // analyses
        {"visualize_detections", [](PageApi& p) { p.visualize_detections(Json::array({Json{{"n", "ş"}}})); },
         {"visualizeDetections && visualizeDetections([{\"n\": \"\\u015f\"}]);"}},
        {"visualize_detections_utf8",
         [](PageApi& p) { p.visualize_detections(Json::array({Json{{"n", "ş"}}}), PageApi::Text::utf8); },
         {"visualizeDetections && visualizeDetections([{\"n\": \"ş\"}]);"}},
        {"clear_detections", [](PageApi& p) { p.clear_detections(); },
         {"window.visualizeDetections && window.visualizeDetections([]);"}},
        // A finished analysis's batch alone, only when the page holds just the points before it.
        {"add_detections_after_the_list", [](PageApi& p) {
             // Draws the whole list, after which the door knows that the page holds one point. The
             // two calls below build on that count.
             p.visualize_detections(Json::array({1}));
             // The second argument is how many points came before this batch. It matches the one
             // point already drawn, so the first entry is left out and only [2, 3] goes to the
             // page, together with the offset 1.
             p.add_detections(Json::array({1, 2, 3}), 1);
             // Shows that an append also moves the remembered count: one point plus the two just
             // added is 3, which matches the argument, so only [4] is sent. If the count had
             // stayed at 1, the whole list would be drawn again.
             p.add_detections(Json::array({1, 2, 3, 4}), 3);
         },
         {"visualizeDetections && visualizeDetections([1]);", "window.addDetections && addDetections([2, 3], 1);",
          "window.addDetections && addDetections([4], 3);"}},
        {"add_detections_after_a_clear", [](PageApi& p) {
             // Clearing leaves a known count of zero, which is not the same as knowing nothing
             // about the page.
             p.clear_detections();
             // A batch starting at 0 matches the cleared page, so it goes out through
             // addDetections even though it is the whole list. The text is escaped to ASCII here
             // just as it is in a full redraw.
             p.add_detections(Json::array({"ş"}), 0);
         },
         {"window.visualizeDetections && window.visualizeDetections([]);",
          "window.addDetections && addDetections([\"\\u015f\"], 0);"}},
        {"add_detections_to_a_page_never_given_any", [](PageApi& p) { p.add_detections(Json::array({1, 2}), 1); },
         {"visualizeDetections && visualizeDetections([1, 2]);"}},
        {"add_detections_when_the_counts_differ", [](PageApi& p) {
             // Leaves two points on the page, one more than the next call says came before its
             // batch.
             p.visualize_detections(Json::array({1, 2}));
             // The caller says 1 and the page holds 2, so appending [3] would leave the old second
             // point on the map beside the new one. The door sends the full list [1, 3] instead,
             // which replaces what was drawn.
             p.add_detections(Json::array({1, 3}), 1);
         },
         {"visualizeDetections && visualizeDetections([1, 2]);", "visualizeDetections && visualizeDetections([1, 3]);"}},
        {"add_detections_after_a_page_load", [](PageApi& p) {
             // Gives the page one point, so the count passed further down would match if nothing
             // happened in between.
             p.visualize_detections(Json::array({1}));
             // Sends no script of its own, as the expected list shows with its two entries. It
             // only makes the door drop what it believed about the page, because a newly loaded
             // page no longer has the points drawn earlier.
             p.page_loaded();
             // The argument 1 equals the count from before the load, yet the full list is
             // expected. An append here would send only the second point, and the first would be
             // missing from the new page.
             p.add_detections(Json::array({1, 2}), 1);
         },
         {"visualizeDetections && visualizeDetections([1]);", "visualizeDetections && visualizeDetections([1, 2]);"}},
        {"add_detections_after_every_result_cleared", [](PageApi& p) {
             // Sets up a count of one, which the next call has to make invalid.
             p.visualize_detections(Json::array({1}));
             // This script removes detections along with the other results, so the remembered
             // count must change here as well, not only in clear_detections.
             p.clear_all_analysis_results();
             // The count of 1 no longer holds, so both points are sent again. Without that, the
             // page would get [2] on its own and the first point would stay gone.
             p.add_detections(Json::array({1, 2}), 1);
         },
         {"visualizeDetections && visualizeDetections([1]);",
          "if(window.clearAllAnalysisResults) clearAllAnalysisResults(true); else if(window.viewer) "
          "window.viewer.entities.removeAll();",
          "visualizeDetections && visualizeDetections([1, 2]);"}},
        {"visualize_coverage", [](PageApi& p) { p.visualize_coverage(Json{{"a", 1}}, Json{{"1000", "#2ecc71"}}); },
         {"visualizeCoverage && visualizeCoverage({\"a\": 1}, {\"1000\": \"#2ecc71\"});"}},
        {"clear_coverage", [](PageApi& p) { p.clear_coverage(); }, {"window.clearCoverage && window.clearCoverage();"}},
        {"remove_coverage_for_radar", [](PageApi& p) { p.remove_coverage_for_radar(Json("Erzurum"), Json(39.5), Json()); },
         {"window.removeCoverageForRadar && removeCoverageForRadar(\"Erzurum\", 39.5, null);"}},
        {"clear_merged_coverage", [](PageApi& p) { p.clear_merged_coverage(); },
         {"(function () { var Z = window.ZEF = window.ZEF || {}; var v = window.viewer; [Z.mergedCoverageIds || [], "
          "Z.mergedCoverageOutlineIds || []].forEach(function (ids) { ids.forEach(function (id) { try { if (v) "
          "v.entities.removeById(id); } catch (e) {} }); }); Z.mergedCoverageIds = []; Z.mergedCoverageOutlineIds = []; "
          "Z.mergedByAlt = {}; if (v && v.scene) v.scene.requestRender(); })();"}},
        {"clear_merged_coverage_after_delete", [](PageApi& p) { p.clear_merged_coverage_after_delete(); },
         {"(function(){var ids=(ZEF.mergedCoverageIds||[]).concat(ZEF.mergedCoverageOutlineIds||[]);for(var i=0;i<ids.length;"
          "i++){try{viewer.entities.removeById(ids[i]);}catch(e){}}ZEF.mergedCoverageIds=[];ZEF.mergedCoverageOutlineIds=[];"
          "ZEF.mergedByAlt={};})();"}},
        {"visualize_merged_coverage", [](PageApi& p) { p.visualize_merged_coverage(triangle(), "3000", "#2ecc71"); },
         {"visualizeMergedCoverage && visualizeMergedCoverage(" +
          QString::fromStdString(coverage_merge::ring_text(triangle(), "3000", "#2ecc71")) + ");"}},
        {"toggle_merged_coverage_layer", [](PageApi& p) { p.toggle_merged_coverage_layer("1000 ş", false); },
         {"window.toggleMergedCoverageLayer && toggleMergedCoverageLayer(\"1000 \\u015f\", false);"}},
        {"toggle_coverage_layer", [](PageApi& p) { p.toggle_coverage_layer("500", true); },
         {"window.toggleCoverageLayer && toggleCoverageLayer(\"500\", true);"}},
        {"show_all_coverage_layers", [](PageApi& p) { p.show_all_coverage_layers(true); }, {show_all("true")}},
        {"hide_all_coverage_layers", [](PageApi& p) { p.show_all_coverage_layers(false); }, {show_all("false")}},
        {"clear_all_analysis_results", [](PageApi& p) { p.clear_all_analysis_results(); },
         {"if(window.clearAllAnalysisResults) clearAllAnalysisResults(true); else if(window.viewer) "
          "window.viewer.entities.removeAll();"}},
        {"clear_all_analysis_results_and_detections", [](PageApi& p) { p.clear_all_analysis_results_and_detections(); },
         {"if (window.clearAllAnalysisResults) { window.clearAllAnalysisResults(); } else { console.error("
          "'clearAllAnalysisResults is missing!'); } if (window.__ZEF) { window.__ZEF.lastDetections = null; }"}},

        // live pictures
        {"update_asterix_targets", [](PageApi& p) { p.update_asterix_targets(Json::array({Json{{"id", "ş"}}})); },
         {"window.updateAsterixTargets && updateAsterixTargets([{\"id\": \"\\u015f\"}]);"}},
        {"update_asterix_targets_as_received", [](PageApi& p) { p.update_asterix_targets(QString("[{\"id\":1}]"), Json::array({Json{{"id", 1}}})); },
         {"window.updateAsterixTargets && updateAsterixTargets([{\"id\":1}]);"}},
        {"clear_asterix_targets", [](PageApi& p) { p.clear_asterix_targets(); },
         {"window.clearAsterixTargets && clearAsterixTargets();"}},
        {"show_asterix_route_preview", [](PageApi& p) { p.show_asterix_route_preview(Json::array({1, 2})); },
         {"window.showAsterixRoutePreview && showAsterixRoutePreview([1, 2]);"}},
        {"clear_asterix_route_preview", [](PageApi& p) { p.clear_asterix_route_preview(); },
         {"window.clearAsterixRoutePreview && clearAsterixRoutePreview();"}},
        {"asterix_analysis_result", [](PageApi& p) { p.asterix_analysis_result(Json(42), Json{{"d", true}}, true); },
         {"window.ZEF && window.ZEF.asterixAnalizSonucu && window.ZEF.asterixAnalizSonucu(\"42\", {\"d\": true}, true);"}},
        {"set_rcs_models", [](PageApi& p) { p.set_rcs_models(Json::array({"Fighter"})); },
         {"window.ZEF && window.ZEF.rcsModelleriAyarla && window.ZEF.rcsModelleriAyarla([\"Fighter\"]);"}},
        {"update_fr24_flights", [](PageApi& p) { p.update_fr24_flights("[{\"id\":\"TK1\"}]\u2028"); },
         {"window.updateFR24Flights && updateFR24Flights(\"[{\\\"id\\\":\\\"TK1\\\"}]\\u2028\");"}},
        {"clear_fr24_flights", [](PageApi& p) { p.clear_fr24_flights(); }, {"window.clearFR24Flights && clearFR24Flights();"}},
        {"clear_fr24_live_detections", [](PageApi& p) { p.clear_fr24_live_detections(); },
         {"window.clearFR24LiveDetections && clearFR24LiveDetections();"}},
        {"toggle_fr24_layer", [](PageApi& p) { p.toggle_fr24_layer(true); }, {"window.toggleFR24Layer && toggleFR24Layer(true);"}},
        {"update_ais_vessels", [](PageApi& p) { p.update_ais_vessels("[]"); },
         {"window.updateAISVessels && updateAISVessels(\"[]\");"}},
        {"clear_ais_vessels", [](PageApi& p) { p.clear_ais_vessels(); }, {"window.clearAISVessels && clearAISVessels();"}},
        {"toggle_ais_layer", [](PageApi& p) { p.toggle_ais_layer("cargo", false); },
         {"window.toggleAISLayer && toggleAISLayer('cargo', false);"}},
        {"update_openaip_entities", [](PageApi& p) { p.update_openaip_entities("airports", "[]"); },
         {"window.updateOpenAIPEntities && updateOpenAIPEntities(\"airports\", \"[]\");"}},
        {"update_openaip_entities_part", [](PageApi& p) { p.update_openaip_entities("airports", "[1]", true); },
         {"window.updateOpenAIPEntities && updateOpenAIPEntities(\"airports\", \"[1]\", true);"}},
        {"update_satellites", [](PageApi& p) { p.update_satellites("leo", "[]", false, 12); },
         {"window.updateSatellites && updateSatellites(\"leo\", \"[]\", false, 12);"}},
        {"clear_satellites", [](PageApi& p) { p.clear_satellites(); }, {"window.clearSatellites && clearSatellites();"}},
        {"show_satellite_orbit", [](PageApi& p) { p.show_satellite_orbit("{\"p\": []}", Json{{"p", Json::array()}}); },
         {"window.showSatelliteOrbit && showSatelliteOrbit(\"{\\\"p\\\": []}\");"}},
        {"msaw_guncelle", [](PageApi& p) { p.msaw_guncelle(Json::array({Json{{"id", "Ç1"}, {"agl_ft", 420}, {"yeni", true}}})); },
         {"window.ZEF && ZEF.Msaw && ZEF.Msaw.guncelle([{\"id\": \"\\u00c71\", \"agl_ft\": 420, \"yeni\": true}]);"}},
        {"msaw_guncelle_empty", [](PageApi& p) { p.msaw_guncelle(Json::array()); },
         {"window.ZEF && ZEF.Msaw && ZEF.Msaw.guncelle([]);"}},
        // zone alerts: the list and the keys non-ASCII escaped
        {"load_zone_alerts", [](PageApi& p) { p.load_zone_alerts(Json::array({Json{{"ad", "Bölge"}, {"aktif", true}}})); },
         {"window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.yukle([{\"ad\": \"B\\u00f6lge\", \"aktif\": true}], "
          "{\"ad\":200,\"etiket\":200,\"ft_en_az\":0.0,\"ft_en_cok\":100000.0});"}},
        {"load_zone_alerts_empty", [](PageApi& p) { p.load_zone_alerts(Json::array()); },
         {"window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.yukle([], {\"ad\":200,\"etiket\":200,\"ft_en_az\":0.0,\"ft_en_cok\":100000.0});"}},
        {"zone_alert_set_active", [](PageApi& p) { p.zone_alert_set_active("shape_Ç\"7", false); },
         {"window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.aktifYap(\"shape_\\u00c7\\\"7\", false);"}},
        {"zone_alert_remove", [](PageApi& p) { p.zone_alert_remove("openaip_asp_9"); },
         {"window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.kaldir(\"openaip_asp_9\");"}},
        {"zone_alert_go", [](PageApi& p) { p.zone_alert_go("shape_</script>"); },
         {"window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.bolgeyeGit(\"shape_</script>\");"}},
        // exports and zone alerts: one definition set up, the whole list as the fallback
        {"zone_alert_define",
         [](PageApi& p) {
             // The first argument is the single definition and the second is the whole list, which
             // already contains it. The script tries the single one through tanimla and loads the
             // list with yukle only if that returns something falsy, so the list must include the
             // new definition or the fallback would lose it. When BolgeUyari is absent, the script
             // returns without doing either.
             p.zone_alert_define(Json{{"anahtar", "shape_7"}, {"ad", "Çizim"}},
                                 Json::array({Json{{"anahtar", "shape_7"}, {"ad", "Çizim"}}}));
         },
         {"(function(){var B=window.ZEF&&ZEF.BolgeUyari;if(!B)return;if(!B.tanimla({\"anahtar\": \"shape_7\", "
          "\"ad\": \"\\u00c7izim\"}))B.yukle([{\"anahtar\": \"shape_7\", \"ad\": \"\\u00c7izim\"}]);})();"}},
        // imagery requests: the whole status map as the call's argument, non-ASCII escaped; the region in
        // shortest round-trip numbers
        {"load_imagery_statuses",
         [](PageApi& p) { p.load_imagery_statuses(Json{{"12", Json{{"id", 7}, {"durum", "DEVAM"}, {"tarih", "Çarş"}}}}); },
         {"window.ZEF && window.ZEF.ImageryOrder && window.ZEF.ImageryOrder.durumlariYukle({\"12\": {\"id\": 7, "
          "\"durum\": \"DEVAM\", \"tarih\": \"\\u00c7ar\\u015f\"}}); true;"}},
        {"load_imagery_statuses_empty", [](PageApi& p) { p.load_imagery_statuses(Json::object()); },
         {"window.ZEF && window.ZEF.ImageryOrder && window.ZEF.ImageryOrder.durumlariYukle({}); true;"}},
        {"fly_to_imagery_region", [](PageApi& p) { p.fly_to_imagery_region(-180.0, 5e-05, -168.2, 90.0); },
         {"(function(){var v=window.viewer; if(!v) return; v.camera.flyTo({destination: "
          "Cesium.Rectangle.fromDegrees(-180.0, 5e-05, -168.2, 90.0), duration: 1.5});})(); true;"}},
        // data-package import: the camera over the records, bounds as JSON numbers (whole when whole)
        {"fly_to_parcel_records", [](PageApi& p) { p.fly_to_parcel_records(Json(-180), Json(89.3), Json(30.5), Json(90)); },
         {"try{var v=window.viewer||(window.__ZEF&&window.__ZEF.viewer);if(v){v.camera.flyTo({destination:"
          "Cesium.Rectangle.fromDegrees(-180,89.3,30.5,90),duration:1.5});}}catch(e){console.error('[PARCEL_FORMAT] kamera',e);}"}},
        // administrative location texts: non-ASCII as it is, compact
        {"set_idari_konum", [](PageApi& p) { p.set_idari_konum(Json::array({Json{{"lat", 39.93}, {"lon", 32.0}, {"metin", "Türkiye / Ankara"}}})); },
         {"window.setIdariKonum && setIdariKonum([{\"lat\":39.93,\"lon\":32.0,\"metin\":\"Türkiye / Ankara\"}])"}},
        // settlement search and road routes: non-ASCII escaped, ", " and ": "
        {"yer_arama_git", [](PageApi& p) { p.yer_arama_git(Json{{"lat", 39.2353}, {"lon", 37.0}, {"ad", "Muş"}, {"tur", ""}}); },
         {"window.yerAramaGit && yerAramaGit({\"lat\": 39.2353, \"lon\": 37.0, \"ad\": \"Mu\\u015f\", \"tur\": \"\"})"}},
        {"yer_arama_temizle", [](PageApi& p) { p.yer_arama_temizle(); }, {"window.yerAramaTemizle && yerAramaTemizle()"}},
        {"rota_ciz", [](PageApi& p) { p.rota_ciz(Json{{"karayolu", true}, {"geometri", Json::array({Json::array({32.5, 39.0})})}, {"etiket", "1,0 km"}}); },
         {"window.rotaCiz && rotaCiz({\"karayolu\": true, \"geometri\": [[32.5, 39.0]], \"etiket\": \"1,0 km\"})"}},
        {"rota_temizle", [](PageApi& p) { p.rota_temizle(); }, {"window.rotaTemizle && rotaTemizle()"}},

        // the layer panel
        {"toggle_layer_base", [](PageApi& p) { p.toggle_layer(PageApi::Layer::base, "osm", true); },
         {"window.toggleBaseLayer && toggleBaseLayer('osm', 1)"}},
        {"toggle_layer_other", [](PageApi& p) { p.toggle_layer(PageApi::Layer::other, "o'k\n", false); },
         {"window.toggleLayer && toggleLayer('o\\'k\\n', 0)"}},
        {"toggle_layer_vector", [](PageApi& p) { p.toggle_layer(PageApi::Layer::vector, "vektor:yol", true); },
         {"window.toggleVektorKatman && toggleVektorKatman('vektor:yol', true)"}},
        {"toggle_layer_asset_category", [](PageApi& p) { p.toggle_layer(PageApi::Layer::asset_category, "radar", false); },
         {"window.toggleEntityCategory && toggleEntityCategory('radar', false)"}},
        {"toggle_layer_analysis_category", [](PageApi& p) { p.toggle_layer(PageApi::Layer::analysis_category, "det", true); },
         {"window.toggleAnalysisCategory && toggleAnalysisCategory('det', true)"}},
        {"toggle_layer_place_category", [](PageApi& p) { p.toggle_layer(PageApi::Layer::place_category, "3", true); },
         {"window.togglePlaceCategory && togglePlaceCategory('3', true)"}},
        {"toggle_layer_ais", [](PageApi& p) { p.toggle_layer(PageApi::Layer::ais, "x", true); },
         {"window.toggleAISLayer && toggleAISLayer('x', true)"}},
        {"toggle_layer_openaip", [](PageApi& p) { p.toggle_layer(PageApi::Layer::openaip, "airspaces", true); },
         {"window.toggleOpenAIPEntityLayer && toggleOpenAIPEntityLayer('airspaces', true)"}},
        {"toggle_layer_satellite", [](PageApi& p) { p.toggle_layer(PageApi::Layer::satellite, "leo", false); },
         {"window.toggleSatelliteLayer && toggleSatelliteLayer('leo', false)"}},
        {"set_base_layer_order", [](PageApi& p) { p.set_base_layer_order(Json::array({"osm", "ş"})); },
         {"window.setBaseLayerOrder && setBaseLayerOrder([\"osm\", \"\\u015f\"])"}},
        {"set_base_layer_bounds", [](PageApi& p) { p.set_base_layer_bounds(Json{{"osm", nullptr}}); },
         {"window.setBaseLayerBounds && setBaseLayerBounds({\"osm\": null})"}},
        {"set_satellite_groups", [](PageApi& p) { p.set_satellite_groups(Json{{"leo:gps", true}}); },
         {"window.setSatelliteTakimlar && setSatelliteTakimlar({\"leo:gps\": true})"}},
        {"set_satellite_group", [](PageApi& p) { p.set_satellite_group("leo", "g'ps", false); },
         {"window.setSatelliteTakim && setSatelliteTakim('leo', 'g\\'ps', false)"}},
        {"set_airspace_classes", [](PageApi& p) { p.set_airspace_classes(Json{{"airspaces:4", false}}); },
         {"window.setAirspaceClassesler && setAirspaceClassesler({\"airspaces:4\": false})"}},
        {"set_openaip_hidden", [](PageApi& p) { p.set_openaip_hidden("airports", Json::array({"a1"})); },
         {"window.setOpenAIPKayitGizli && setOpenAIPKayitGizli(\"airports\", [\"a1\"])"}},
        {"set_layer_opacity", [](PageApi& p) { p.set_layer_opacity("osm", 0.35); },
         {"window.setLayerOpacity && setLayerOpacity('osm', 0.35)"}},

        // identities
        {"refresh_identities", [](PageApi& p) { p.refresh_identities(); }, {"window.ZEF && ZEF.Teshis && ZEF.Teshis.tazele();"}},
        {"close_identity_menu", [](PageApi& p) { p.close_identity_menu(); }, {"if (window.ZEF && ZEF.Teshis) ZEF.Teshis.kapat();"}},
        {"close_identity_menu_quietly", [](PageApi& p) { p.close_identity_menu_quietly(); },
         {"try{ if(window.ZEF && ZEF.Teshis) ZEF.Teshis.kapat(); }catch(e){}"}},
        {"apply_identity", [](PageApi& p) { p.apply_identity("radar:r1", "H"); },
         {"window.ZEF && ZEF.APP6 && ZEF.APP6.teshisUygula(\"radar:r1\", \"H\");"}},
        {"clear_identity", [](PageApi& p) { p.clear_identity("radar:r1"); },
         {"window.ZEF && ZEF.APP6 && ZEF.APP6.teshisUygula(\"radar:r1\", '');"}},
        {"load_live_identities", [](PageApi& p) { p.load_live_identities(Json{{"asterix:1", "H"}}); },
         {"window.ZEF && ZEF.APP6 && ZEF.APP6.canliTeshisYukle({\"asterix:1\": \"H\"});"}},

        // show on map: whole heights keep one decimal, the numbers in lon, lat, height order
        {"look_down_at", [](PageApi& p) { p.look_down_at(32.85, 39.92, 10850.0); },
         {"(function(){var v=window.appViewer||window.viewer;if(v){v.camera.flyTo({destination:Cesium.Cartesian3."
          "fromDegrees(32.85,39.92,10850.0),orientation:{heading:0,pitch:Cesium.Math.toRadians(-90),roll:0},"
          "duration:1.5});}}())"}},
        {"filter_fr24_flights_crafted_id", [](PageApi& p) { p.filter_fr24_flights(QStringList{"x');alert(1);//"}); },
         {"window.filterFR24Flights && filterFR24Flights(\"[\\\"x');alert(1);//\\\"]\");"}},
    };
}

// What the door refuses: the call, and a piece of its one warning.
struct Refusal {
    // Tag of the row in the test output; it names the function and what is wrong with the input.
    const char* name;
    // Must cause exactly one refusal. A second call here, even an accepted one, would break the
    // checks that nothing is sent and that a single line is logged.
    Call call;
    // Any part of the expected log line will do, since it is searched for and not compared whole.
    // A short piece names only the subject, while a longer one also fixes the reason and the
    // number, such as "height 1e+308 m is outside -12000 … 1050000 m".
    const char* warning;
};

// Calls that must leave the page untouched, grouped by cause: numbers that are not finite,
// positions or heights out of range, values of the wrong JSON type, and words outside a known set.
// The limits are tested next to their edge. A record height of 1050000 is sent in the other table,
// and 1050001 is refused here.
std::vector<Refusal> refused_rows() {
    // Near pairs with the accepted rows show where the lines run. fly_to refuses the text "32.8",
    // while fly_to_point accepts "29.5" and refuses only text that is no number, such as "abc".
    // fly_to_alert refuses an infinite longitude outright, but with a missing one it still sends
    // the track part of its script. The position in a warning reads latitude first, "position 91,
    // 32.6", although fly_to_point takes longitude first.
    return {
        {"unit_mode_injection", [](PageApi& p) { p.set_unit_mode("metric'); alert(1); ('"); }, "Birim kipi reddedildi"},
        {"fly_to_nan", [](PageApi& p) { p.fly_to(NaN, 39.0, 5000.0); }, "uçuş konumu sonlu bir sayı değil"},
        {"fly_to_text_number", [](PageApi& p) { p.fly_to(Json("32.8"), Json(39), Json(5000)); }, "uçuş konumu"},
        {"fly_to_bool", [](PageApi& p) { p.fly_to(Json(32.8), Json(true), Json(5000)); }, "uçuş konumu"},
        {"fly_to_record_inf", [](PageApi& p) { p.fly_to(Json(32.8), Json(39), Json(Inf)); }, "uçuş konumu"},
        {"fly_camera_to_inf", [](PageApi& p) { p.fly_camera_to(Inf, 41.0, 2000.0); }, "kamera konumu"},
        // The camera and every point the window sends ask the bounds the globe draws by.
        {"fly_to_point_past_the_top",
         [](PageApi& p) { p.fly_to_point(Json(32.6), Json(39.8), Json(1e308), 3000); },
         "uçuş hedefi haritada çizilmiyor: height 1e+308 m is outside -12000 … 1050000 m"},
        {"fly_to_point_a_metre_past_the_top",
         [](PageApi& p) { p.fly_to_point(Json(32.6), Json(39.8), Json(1050001), 3000); }, "is outside -12000 … 1050000 m"},
        {"fly_to_point_text_latitude", [](PageApi& p) { p.fly_to_point(Json(32.6), Json("abc"), Json(0), 3000); },
         "position abc, 32.6 is off the globe"},
        {"fly_to_point_past_the_pole", [](PageApi& p) { p.fly_to_point(Json(32.6), Json(91), Json(0), 3000); },
         "position 91, 32.6 is off the globe"},
        {"fly_camera_over_deep", [](PageApi& p) { p.fly_camera_over(Json(32.0), Json(39.0), Json(-1e308)); },
         "uçuş hedefi haritada çizilmiyor: height -1e+308 m"},
        {"fly_to_past_the_farthest_path", [](PageApi& p) { p.fly_to(32.0, 39.0, 1e9); }, "uçuş konumu: height 1000000000"},
        {"fly_camera_to_past_the_farthest_path", [](PageApi& p) { p.fly_camera_to(32.0, 39.0, 2e8); }, "kamera konumu: height"},
        {"look_down_at_past_the_pole", [](PageApi& p) { p.look_down_at(32.0, 95.0, 1000.0); }, "kamera konumu haritada değil: position"},
        {"look_down_at_past_the_farthest_path", [](PageApi& p) { p.look_down_at(32.0, 39.0, 1e12); },
         "kamera konumu haritada değil: height"},
        {"fly_to_satellite_past_the_farthest_path", [](PageApi& p) { p.fly_to_satellite(1, 0.0, 0.0, 1e9); }, "uydu konumu: height"},
        {"add_free_measure_point_past_the_top", [](PageApi& p) { p.add_free_measure_point(39.0, 32.0, 2e6); },
         "ölçüm noktası: height"},
        {"fly_to_asterix_target_past_the_top",
         [](PageApi& p) { p.fly_to_asterix_target("T", Json{{"lat", 39}, {"lon", 32}, {"alt_m", 1e308}}); },
         "ASTERIX iz konumu sayı değil"},
        {"apply_camera_state_without_lon", [](PageApi& p) { p.apply_camera_state(Json{{"lat", 39}}); }, "kamera durumu"},
        {"fly_to_satellite_nan", [](PageApi& p) { p.fly_to_satellite(25544, NaN, 0.0, 400.0); }, "uydu konumu"},
        {"fly_to_ais_vessel_text_lat", [](PageApi& p) { p.fly_to_ais_vessel("1", Json{{"lat", "kuzey"}, {"lon", 1}}); },
         "Gemi konumu sayı değil"},
        {"fly_to_asterix_target_nan",
         [](PageApi& p) { p.fly_to_asterix_target("T", Json{{"lat", NaN}, {"lon", 1}}); }, "ASTERIX iz konumu sayı değil"},
        {"fly_to_alert_inf", [](PageApi& p) { p.fly_to_alert("T", 39.0, Inf); }, "ikaz konumu sonlu bir sayı değil"},
        {"add_free_measure_point_nan", [](PageApi& p) { p.add_free_measure_point(39.0, NaN, 0.0); }, "ölçüm noktası"},
        {"show_range_circle_inf", [](PageApi& p) { p.show_range_circle(39.0, 32.0, Inf); }, "Menzil dairesi çizilmedi"},
        {"set_layer_opacity_nan", [](PageApi& p) { p.set_layer_opacity("osm", NaN); }, "katman opaklığı"},
        {"show_los_nan", [](PageApi& p) { p.show_los(Json{{"x", NaN}}); }, "görüş hattı sonucu"},
        {"show_measure_results_not_a_map", [](PageApi& p) { p.show_measure_results(Json::array()); }, "ölçüm sonucu"},
        {"start_drawing_unknown_mode", [](PageApi& p) { p.start_drawing("polygon'); alert(1); ('"); }, "bilinmeyen çizim kipi"},
        {"toggle_ais_layer_quote", [](PageApi& p) { p.toggle_ais_layer("a'); alert(1); ('", true); }, "AIS katman adı"},
        {"visualize_scene_assets_not_a_list",
         [](PageApi& p) { p.visualize_scene(Json::object(), Json::array(), Json::array(), false, std::nullopt); }, "sahne"},
        {"visualize_places_not_a_list", [](PageApi& p) { p.visualize_places(Json("yer")); }, "yer listesi"},
        {"visualize_detections_not_a_list", [](PageApi& p) { p.visualize_detections(Json()); }, "tespit sonuçları"},
        {"visualize_coverage_not_a_map", [](PageApi& p) { p.visualize_coverage(Json::array(), Json::object()); }, "kapsama"},
        {"update_asterix_targets_not_a_list", [](PageApi& p) { p.update_asterix_targets(Json::object()); }, "ASTERIX izleri"},
        {"update_asterix_text_not_a_list", [](PageApi& p) { p.update_asterix_targets(QString("1); alert(1"), Json(1)); },
         "ASTERIX izleri bir JSON listesi değil"},
        {"show_satellite_orbit_not_an_object", [](PageApi& p) { p.show_satellite_orbit("[]", Json::array()); }, "yörünge yolu"},
        {"load_zone_alerts_not_a_list", [](PageApi& p) { p.load_zone_alerts(Json::object()); }, "bölge uyarıları"},
        {"zone_alert_define_not_a_map", [](PageApi& p) { p.zone_alert_define(Json::array(), Json::array()); },
         "bölge uyarısı tanımı"},
        {"zone_alert_define_list_not_a_list", [](PageApi& p) { p.zone_alert_define(Json::object(), Json("x")); },
         "bölge uyarıları"},
        {"msaw_guncelle_not_a_list", [](PageApi& p) { p.msaw_guncelle(Json::object()); }, "MSAW ikazları"},
        {"set_base_layer_order_not_a_list", [](PageApi& p) { p.set_base_layer_order(Json("osm")); }, "altlık sırası"},
        {"set_idari_konum_not_a_list", [](PageApi& p) { p.set_idari_konum(Json::object()); }, "idari konum listesi"},
        {"yer_arama_git_not_a_map", [](PageApi& p) { p.yer_arama_git(Json::array()); }, "yer araması kaydı"},
        {"rota_ciz_not_a_map", [](PageApi& p) { p.rota_ciz(Json("x")); }, "rota bir sözlük"},
        {"load_imagery_statuses_not_a_map", [](PageApi& p) { p.load_imagery_statuses(Json::array()); }, "görüntü isteği durumları"},
        {"fly_to_imagery_region_nan", [](PageApi& p) { p.fly_to_imagery_region(0.0, NaN, 1.0, 1.0); }, "görüntü isteği bölgesi"},
        {"fly_to_parcel_records_text", [](PageApi& p) { p.fly_to_parcel_records(Json(1), Json("2"), Json(3), Json(4)); }, "veri paketi çerçevesi"},
        {"fly_to_parcel_records_nan", [](PageApi& p) { p.fly_to_parcel_records(Json(1), Json(2), Json(NaN), Json(4)); }, "veri paketi çerçevesi"},
        // show on map
        {"look_down_at_nan", [](PageApi& p) { p.look_down_at(32.0, NaN, 10000.0); }, "kamera konumu"},
        {"look_down_at_inf_height", [](PageApi& p) { p.look_down_at(32.0, 39.0, Inf); }, "kamera konumu"},
    };
}

// A detection list with every kind of value the writer meets: whole and
// fractional doubles over many magnitudes, -0.0, NaN and infinities, integers
// at their limits, null, booleans, text with quotes, escapes, non-ASCII and a
// pair of surrogates, nested lists and maps.
Json detection_fixture() {
    // Everything below depends on the index alone, with no clock and no random source, because the
    // digests in detection_list_script_keeps_its_recorded_text are taken over the text this list
    // produces. Changing a value, a key, the order of the keys or the number of points changes all
    // four digests.
    Json out = Json::array();
    // Five texts, picked by i % 5, each putting different work on the escaping: non-ASCII letters,
    // plain ASCII, a quote with a backslash and control characters, a character written as four
    // UTF-8 bytes, and an empty text. A \x escape takes as many hex digits as follow it, so the
    // space after \xA9 also ends that escape.
    const char* names[] = {"Kuzey Çamlıca", "Erzurum", "q\"uo\\te\n\t\x01", "\xF0\x9F\x9B\xA9 ✈", ""};
    // Lives outside the loop because each point's value is made from the one before it.
    double wide = 1.0e-9;
    // The length lets each cycle below run several times: detection_prob repeats every 1000
    // points, so it goes round three times, and the extra keys come back every 400. It is also
    // long enough for `wide` to run out of the range of a double.
    for (int i = 0; i < 3000; ++i) {
        // Multiplied before it is stored, so point 0 holds -1.37e-9 and point 1 holds about
        // 1.88e-9, with the sign changing at each step. The size grows by 1.37 each time and
        // passes the largest double near i = 2320. From there on the value is infinity with
        // alternating sign, so the writer meets infinities here as well as in `edges`.
        wide *= -1.37;
        // A new object for each pass. The one before was moved into the list, and "edges" and
        // "nested" must not carry over to points that should lack them.
        Json p = Json::object();
        // Runs from 39.0 to 39.2999. Most steps of 0.0001 have no exact binary form, so the writer
        // has to find digits for values that are only near a short decimal.
        p["lat"] = 39.0 + 0.0001 * i;
        p["lon"] = 32.0 + 0.00007 * i;
        // Whole numbers held as doubles, 3000.0 to 3049.0, repeating every 50 points. Their text
        // must stay different from that of the integers under "n".
        p["alt"] = 3000.0 + (i % 50);
        p["radar_name"] = names[i % 5];
        // Gives 0.0 to 0.999 in steps of a thousandth. The divisor has to be a double: with the
        // integer 1000 the division would give 0 for each point.
        p["detection_prob"] = (i % 1000) / 1000.0;
        // Null at i = 0, 97, 194 and so on up to 2910, otherwise a value between 4 and 20 with
        // many digits. Both branches are made Json because the conditional operator needs one
        // common type.
        p["snr"] = i % 97 == 0 ? Json() : Json(12.0 + 8.0 * std::sin(i * 0.01));
        p["wide"] = wide;
        // Whole doubles too large for a 32-bit integer from the first step on. They pass 2^53 at i
        // = 901 and reach 1e16 at i = 1000, so a writer that takes a shortcut for whole values is
        // tested on both sides of those sizes.
        p["whole"] = double(i) * 1.0e13;
        // Switches between the two integer kinds: signed and negative for multiples of 3, unsigned
        // for the rest, so i = 3 gives -3000009 and i = 2 gives 15838. The casts come before the
        // multiplication because the products outgrow a 32-bit int: i = 2997 gives -2997008991.
        p["n"] = i % 3 == 0 ? Json(std::int64_t(-i) * 1000003) : Json(std::uint64_t(i) * 7919u);
        // The comparison yields a bool, so this is written as true or false and not as 1 or 0.
        p["flag"] = i % 2 == 0;
        // Holds for eight points, i = 0 to 2800. The others have no such keys, so the list mixes
        // maps of two sizes.
        if (i % 400 == 0) {
            // Limits for the number writer. -0.0 must be a floating literal, since an integer zero
            // has no sign to keep. The smallest int64 has no positive counterpart in its own type,
            // so printing it by negating first would overflow, and the largest uint64 needs 20
            // digits. NaN and the infinities have no JSON form; the digests record whatever text
            // the writer gives them. Small values may need an exponent, as the fly_to_alert row
            // shows with 1e-05.
            p["edges"] = Json::array({-0.0, 0.0, NaN, Inf, -Inf, std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::denorm_min(), 1e16, 1e-5, 0.0001, 1e15,
                                      std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::uint64_t>::max()});
            // Empty containers take their own path in a writer, since there is no item to put a
            // separator after. The inner values are spelled Json::array and Json::object because
            // bare braces leave the kind to be worked out: a list of pairs that each begin with a
            // text becomes a map.
            p["nested"] = Json{{"a", Json::array()}, {"b", Json::object()}, {"c", Json::array({1, "x"})}};
        }
        // The point is not used again in this pass, so it is moved to spare a deep copy of its
        // nested values.
        out.push_back(std::move(p));
    }
    return out;
}

// Short fingerprint for texts too long to keep in the test. It is taken over UTF-8 bytes, so it
// does not depend on how QString stores text. A mismatch shows only that something changed, not
// where; to find the place, the two texts themselves have to be compared.
QByteArray digest(const QString& text) {
    // SHA-256 gives 64 hex digits and the first 32 are kept. The recorded values have that length,
    // so the cut and the literals must change together.
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the test
// of the same name. The two table-driven tests cover what is sent and what is refused. The rest
// check return values, the queue wrapper, the long detection script, the HTML escaping and a page
// without a sink. Each test makes its own PageApi, so they share no state and none depends on
// another having run.
class TestPageApi : public QObject {
    Q_OBJECT

private slots:
    // Passes only an index through Qt's data table, because a plain int needs no further set-up
    // while a row holds a std::function and a vector. This works because sent_rows builds the same
    // rows in the same order at each call.
    void each_page_function_sends_its_script_data() {
        // The name and type must match the QFETCH in the test, which looks the column up by this
        // text.
        QTest::addColumn<int>("row");
        const auto rows = sent_rows();
        // The cast to int is needed: Qt Test checks each streamed value against the column's
        // declared type, and std::size_t would not match.
        for (std::size_t i = 0; i < rows.size(); ++i) QTest::newRow(rows[i].name) << int(i);
    }
    // Runs once per row and rebuilds the table each time to pick out one entry.
    void each_page_function_sends_its_script() {
        QFETCH(int, row);
        // Takes a copy, because the vector is a temporary that is gone at the end of this
        // statement. A reference to its element would be left dangling.
        const Row r = sent_rows()[std::size_t(row)];
        // Declared before the page whose sink writes into it. Locals are destroyed in reverse
        // order, so the page goes first and its reference to this vector stays valid for as long
        // as the page lives.
        std::vector<QString> sent;
        PageApi page([&sent](const QString& s) { sent.push_back(s); });
        // Has to exist before the call, or a warning logged by it would not be counted.
        LogCapture log;
        r.call(page);
        // Comes ahead of the log check, so a wrong script is reported with the text that differs.
        // QCOMPARE leaves the test at the first failure.
        QCOMPARE(sent, r.sent);
        // Only the refusal phrase is ruled out here. Other log lines do not fail an accepted call,
        // unlike in the refusal test, which limits the whole log to one line.
        QCOMPARE(log.count("Sayfaya gönderilmedi"), 0);
    }

    // Same index scheme as for the accepted calls, over the other table.
    void bad_input_is_refused_data() {
        QTest::addColumn<int>("row");
        const auto rows = refused_rows();
        for (std::size_t i = 0; i < rows.size(); ++i) QTest::newRow(rows[i].name) << int(i);
    }
    // Checks three things together: nothing reached the sink, the expected warning was logged
    // once, and nothing else was logged. A function that warned and still sent its script would
    // fail, and so would one that refused in silence.
    void bad_input_is_refused() {
        QFETCH(int, row);
        // Copied out of the temporary table, for the same reason as in the accepted test.
        const Refusal r = refused_rows()[std::size_t(row)];
        std::vector<QString> sent;
        PageApi page([&sent](const QString& s) { sent.push_back(s); });
        LogCapture log;
        r.call(page);
        // Refusing has to happen before the first send. A function that sent one script and only
        // then found the bad value would leave the page half changed.
        QVERIFY(sent.empty());
        // Exactly one match, so a check repeated at two levels, with each level logging, is caught
        // as well.
        QCOMPARE(log.count(r.warning), 1);
        // With the count above, this means that the matching warning is the only line in the log.
        // The cast gives both sides the same type, which QCOMPARE requires.
        QCOMPARE(int(log.h->lines().size()), 1);
    }

    // Callers can tell from the result whether the script went out, so each function is tried with
    // a good and a bad value. The sink throws the scripts away, as their text is checked
    // elsewhere.
    void refusals_answer_false_and_sends_answer_true() {
        PageApi page([](const QString&) {});
        LogCapture log;
        QVERIFY(page.fly_to(32.0, 39.0, 100.0));
        // Only the middle argument is bad; one value that is not finite is enough to refuse the
        // whole call.
        QVERIFY(!page.fly_to(32.0, Inf, 100.0));
        QVERIFY(page.show_range_circle(39.0, 32.0, 10.0));
        // The NaN is the latitude here, since show_range_circle takes latitude first while fly_to
        // takes longitude first. Copying arguments from one call to the other would swap the two.
        QVERIFY(!page.show_range_circle(NaN, 32.0, 10.0));
        QVERIFY(page.start_drawing("polygon"));
        // Mode names are matched with their case, so "Polygon" is as unknown as any other word
        // even though "polygon" is accepted.
        QVERIFY(!page.start_drawing("Polygon"));
    }

    // The wrapper passes the script to the page as data: executeOrQueue gets it when that function
    // exists, otherwise it is pushed onto window.commandQueue, which is created if absent. The
    // script must therefore arrive as one well-formed string, whatever it contains. queued is
    // called on the class and needs neither a page nor a sink.
    void queue_wrapper_carries_the_script_unchanged() {
        // Quotes, a line separator and non-ASCII reach the page as one ASCII string literal.
        const QString script = QString("a(\"x\u2028ş\");");
        const QString lit = "\"a(\\\"x\\u2028\\u015f\\\");\"";
        // The result is compared with its line breaks and indentation, so the wrapper's layout is
        // fixed here as well as its logic.
        QCOMPARE(PageApi::queued(script),
                 "\n        (function (s) {\n            if (typeof window.executeOrQueue === 'function') return "
                 "window.executeOrQueue(s);\n            window.commandQueue = window.commandQueue || [];\n"
                 "            return window.commandQueue.push(s);\n        })(" + lit + ");\n        ");
    }

    // Covers what the short rows can't: the writer's output over thousands of mixed values. A
    // change to number printing, escaping, separators or key order shows up as a different digest,
    // even if the page would read the text the same way.
    void detection_list_script_keeps_its_recorded_text() {
        // Digests of the redraw script and its queue wrapper as they were written
        // before the writer was made faster, for both text forms.
        const Json points = detection_fixture();
        std::vector<QString> sent;
        PageApi page([&sent](const QString& s) { sent.push_back(s); });
        // The return value is checked too, so a refusal of the fixture shows up here and not later
        // as a wrong digest. The NaN and infinities inside the list do not make this function
        // refuse, whereas show_los refuses a NaN in its map.
        QVERIFY(page.visualize_detections(points));
        QVERIFY(page.visualize_detections(points, PageApi::Text::utf8));
        // Guards the indexing below: when it fails, the test returns before sent[1] is read.
        QCOMPARE(sent.size(), std::size_t(2));
        QCOMPARE(digest(sent[0]), QByteArray("208872d6e6f438f672ff5d271d9c1a81"));
        // The wrapper escapes the script a second time as a string literal, so this covers the
        // literal writer on a long input full of quotes and backslashes.
        QCOMPARE(digest(PageApi::queued(sent[0])), QByteArray("504095972bbb394ca48da576f51fc191"));
        QCOMPARE(digest(sent[1]), QByteArray("401e177a15d968a870a60e6edbacf44d"));
        QCOMPARE(digest(PageApi::queued(sent[1])), QByteArray("ed562a085915e8ee1cc06fea4d8abd79"));
    }

    // The order of the two escapes matters. p"1 first becomes the JS literal "p\"1", and then each
    // quote becomes &quot;. The browser undoes the HTML step before it runs the handler, so the
    // backslash is back in front of the inner quote in time. With the steps swapped, the browser
    // would hand the script quotes that the JS step never saw.
    void card_click_handlers_escape_for_html() {
        // Inside an onclick attribute: a JS string literal, then HTML-escaped.
        QCOMPARE(QString::fromStdString(PageApi::fly_to_place_pin_call("p\"1")),
                 QString("window.flyToPlacePin && window.flyToPlacePin(&quot;p\\&quot;1&quot;);"));
        // Nothing in this name needs a JS escape, so only the HTML step shows: the angle brackets
        // become &lt; and &gt;, and the quotes around the literal become &quot;. Left raw, the
        // quotes would end the attribute.
        QCOMPARE(QString::fromStdString(PageApi::open_file_call("a<b>.pdf")),
                 QString("window.qtObject && window.qtObject.onOpenFile(&quot;a&lt;b&gt;.pdf&quot;);"));
    }

    // A page can be built before there is anything to send to. The calls made in that time are
    // dropped and not stored.
    void no_sink_sends_nothing() {
        PageApi page;
        page.reset_view();  // no sink yet: nothing to reach, nothing thrown
        std::vector<QString> sent;
        // From here on scripts are delivered. Setting the sink does not replay the earlier call.
        page.set_sink([&sent](const QString& s) { sent.push_back(s); });
        page.reset_view();
        // One script for two calls to reset_view. If the first had been kept for later, there
        // would be two.
        QCOMPARE(sent.size(), std::size_t(1));
    }

};

// Starts the tests with a QCoreApplication, so no display is needed. The moc include below must
// stay in this file because the class with Q_OBJECT is declared here and not in a header; without
// it the class's meta-object code would be missing at link time.
QTEST_GUILESS_MAIN(TestPageApi)
#include "test_page_api.moc"
