// Every script the window sends the globe page is written here.

#include "views/page_api.h"

#include "analysis/coverage_merge.h"
#include "utils/field_limits.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "utils/zone_alert_rules.h"

#include <QRegularExpression>

#include <cmath>

namespace {

logging::Logger& log() { return applog::logger(); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Script text for a boolean: joined without quotes, it is a JavaScript literal and not a string.
const char* flag(bool b) { return b ? "true" : "false"; }

// The doors that take plain doubles call this before writing a number into a script, so that NaN
// or infinity ends in a logged refusal instead of a call with an unusable coordinate.
bool finite(std::initializer_list<double> xs) {
    for (double x : xs)
        if (!std::isfinite(x)) return false;
    return true;
}

// A record number as script text; nothing for what is not a finite number.
std::optional<std::string> number_text(const Json& v) {
    // The finite test is needed for floats alone; an integer cannot be NaN. The value itself is
    // dumped rather than a double made from it, so a whole number is not turned into a float on
    // the way.
    if (!v.is_number() || (v.is_number_float() && !std::isfinite(v.get<double>()))) return std::nullopt;
    return json_text::dumps(v);
}

// A track's coordinate: a missing one or empty text counts as 0; other text must read as a number.
std::optional<double> track_number(const Json& v) {
    double d = 0.0;
    if (!v.is_null() && !(v.is_string() && v.get<std::string>().empty())) {
        auto x = values::to_double(v);
        if (!x) return std::nullopt;
        d = *x;
    }
    // Tested after the parse, because something can read as a number and still be infinite or NaN.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// Changes the escaping alone and leaves the other style settings at their defaults.
json_text::Style style_of(PageApi::Text t) {
    json_text::Style s;
    s.ensure_ascii = t == PageApi::Text::ascii;
    return s;
}

// A JSON text for JSON.parse on the page: UTF-8 kept, NaN refused.
std::optional<std::string> parse_text(const Json& v) {
    // Whatever dumps throws here becomes an empty result, which show_measure_results and show_los
    // report as a refusal. JSON.parse would reject a bare NaN, so the value is stopped on this
    // side, where it can be logged.
    json_text::Style style;
    style.ensure_ascii = false;
    style.allow_nan = false;
    try {
        return json_text::dumps(v, style);
    } catch (...) {
        return std::nullopt;
    }
}

// Returns false so that a door can log the reason and report failure in one return statement.
bool refuse(const std::string& what) {
    log().warning("Sayfaya gönderilmedi: " + what);
    return false;
}

// window.fn && fn("<JSON text of ids>"), or fn(null) for everything.
std::string filter_call(const char* fn, const std::optional<Json>& ids) {
    // The ids are encoded twice: first to JSON text, then to a script string holding that text,
    // which the page decodes. No list gives fn(null), whereas a list with nothing in it gives the
    // text [], so the page can tell "no filter" from "a filter that names nobody".
    return std::string("window.") + fn + " && " + fn + "(" +
           (ids ? helpers::js_literal(json_text::dumps(*ids)) : std::string("null")) + ");";
}

// Keeps the difference between no list and an empty one, which filter_call turns into null and [].
std::optional<Json> text_ids(const std::optional<QStringList>& ids) {
    if (!ids) return std::nullopt;
    Json arr = Json::array();
    for (const QString& id : *ids) arr.push_back(id.toStdString());
    return arr;
}

// window.fn && fn("<text>"): the page parses the text itself.
std::string text_call(const char* fn, const std::string& text) {
    return std::string("window.") + fn + " && " + fn + "(" + helpers::js_literal(text) + ");";
}

// Builds a script that first asks the page's own function to fly to the track and stops if it
// answers with a true value. Otherwise the camera flies to the record's position. The camera
// stands extra_m above the altitude under alt_key, or at extra_m itself when there is no such key:
// an altitude of 3000 with 8000 extra gives 11000. Nothing is returned when the position cannot be
// used.
std::optional<QString> track_fly_script(const char* page_fn, const QString& id, const Json& rec,
                                        const char* alt_key, double extra_m, int pitch_deg) {
    auto lat = track_number(rec.is_object() ? rec.value("lat", Json()) : Json());
    auto lon = track_number(rec.is_object() ? rec.value("lon", Json()) : Json());
    std::string height;
    double at = 0.0;
    if (alt_key) {
        // An altitude that is missing or cannot be read counts as 0, so the flight still goes
        // ahead; latitude and longitude are treated more strictly.
        auto alt = values::to_double(rec.is_object() ? rec.value(alt_key, Json()) : Json());
        at = alt && std::isfinite(*alt) ? *alt : 0.0;
        height = json_text::repr(at + extra_m);
    } else {
        height = json_text::repr(extra_m);
    }
    // Has to come before the bounds test, which dereferences both values.
    if (!lat || !lon) return std::nullopt;
    // The camera's fallback goes only where the track could be drawn.
    if (!PageApi::point_fault(Json(*lat), Json(*lon), Json(at), field_limits::DRAWN_HEIGHT_M.max).empty())
        return std::nullopt;
    const std::string lit = helpers::js_literal(id);
    return qs(std::string("(function(){ if (typeof window.") + page_fn + " === 'function') { if (window." + page_fn +
              "(" + lit + ")) return; } var v = window.appViewer || window.viewer; if (v) { v.camera.flyTo({destination: "
              "Cesium.Cartesian3.fromDegrees(" + json_text::repr(*lon) + ", " + json_text::repr(*lat) + ", " + height +
              "), orientation: {heading: 0, pitch: Cesium.Math.toRadians(" + std::to_string(pitch_deg) +
              "), roll: 0}, duration: 1.5}); } })();");
}

}  // namespace

// Hands the script to the page as a string rather than as code to run on the spot. If the page has
// defined executeOrQueue, that function decides when to run it; until then the script is pushed
// onto window.commandQueue, which is created on first use, so scripts sent early stay in order.
QString PageApi::queued(const QString& script) {
    // ASCII-only JSON string literal; the page's string equals the script exactly.
    // Written once, into the wrapper itself: a detection list's script runs to tens of MB.
    QString out = QStringLiteral(
        "\n        (function (s) {\n            if (typeof window.executeOrQueue === 'function') return window.executeOrQueue(s);\n"
        "            window.commandQueue = window.commandQueue || [];\n"
        "            return window.commandQueue.push(s);\n        })(");
    json_text::append_ascii_literal(out, script);
    out += QLatin1String(");\n        ");
    return out;
}

// Without a sink the script is dropped silently. The doors still return true in that case, so true
// means that the arguments were accepted, not that the page has run the call.
void PageApi::send(const QString& script) const {
    if (sink_) sink_(script);
}

// The text is taken as UTF-8, so std::string pieces joined into a script must hold UTF-8.
void PageApi::send(const std::string& script) const { send(qs(script)); }

// ---- page set-up and the data server ----------------------------------------

QString PageApi::app_config_source(const Json& settings) {
    json_text::Style style;
    style.allow_nan = false;  // standard JSON only
    // The marker is replaced once and the inserted text is not scanned again, so a "%1" inside a
    // setting stays as written. An exception from dumps goes on to the caller.
    return QStringLiteral("window.APP_CONFIG = %1;").arg(QString::fromStdString(json_text::dumps(settings, style)));
}

void PageApi::set_server_mode() {
    send(QStringLiteral("(function(){ window.USE_ION = false; console.log('[Tarvisk] Sunucu modu aktif.'); })();"));
}

bool PageApi::set_unit_mode(const QString& mode) {
    // The word goes into the script unquoted by any escaping, so only the two modes pass.
    if (mode != "metric" && mode != "imperial") {
        log().warning("Birim kipi reddedildi, sayfaya gönderilmedi: " + mode.toStdString());
        return false;
    }
    send("window.setUnitMode && window.setUnitMode('" + mode + "');");
    return true;
}

void PageApi::set_app6_mode(bool on) {
    // The typeof test works even when the name was never declared, where a plain truth test would
    // throw a ReferenceError. An error inside the call itself is caught and written to the page's
    // console.
    send(QString("try{ typeof setApp6Mode==='function' && setApp6Mode(%1); }catch(e){ console.error('[APP6] kip "
                 "uygulanamadi', e); }")
             .arg(flag(on)));
}

void PageApi::set_server_url(const std::string& url) { send("window.VOV_SERVER_URL = " + helpers::js_literal(url) + ";"); }

void PageApi::set_server_connected(bool connected) {
    send(std::string("window.VOV_SERVER_CONNECTED = ") + flag(connected) + ";");
}

void PageApi::uplink_monitor_changed(bool connected) {
    const std::string v = flag(connected);
    // The global is set before the handler is called, so a handler that reads VOV_SERVER_CONNECTED
    // sees the same state as its argument.
    send("window.VOV_SERVER_CONNECTED = " + v + "; if (window.onUplinkMonitorChanged) window.onUplinkMonitorChanged(" + v +
         ");");
}

void PageApi::retry_terrain_with_server() { send(QStringLiteral("if(window._retryTerrainWithVOV) window._retryTerrainWithVOV();")); }

void PageApi::poll_tile_server() { send(QStringLiteral("if(window._tileSunucuYokla) window._tileSunucuYokla();")); }

void PageApi::add_weather_layers() { send(QStringLiteral("window.addWeatherLayers && addWeatherLayers();")); }

void PageApi::init_satellite_layers() { send(QStringLiteral("window.initSatelliteLayers && initSatelliteLayers();")); }

void PageApi::force_render() { send(QStringLiteral("window.forceRender && forceRender();")); }

void PageApi::force_render_full() { send(QStringLiteral("window.forceRender && window.forceRender(true);")); }

void PageApi::get_terrain_heights(const Json& points, const std::string& request_id) {
    // The points travel as a string of JSON text here, while the direct variant below writes them
    // as an array literal.
    send("getTerrainHeights(" + helpers::js_literal(json_text::compact(points)) + ", " + helpers::js_literal(request_id) +
         ")");
}

void PageApi::get_terrain_heights_direct(const Json& points, const std::string& request_id) {
    // getTerrainHeightsDirect gets the array itself. The fallback turns it back into text, because
    // getTerrainHeights is given text in the method above too. The same request id goes to
    // whichever of the two runs.
    send("try{ var _tPts = " + json_text::compact(points) + "; var _tId = " + helpers::js_literal(request_id) +
         "; if(typeof window.getTerrainHeightsDirect==='function'){ window.getTerrainHeightsDirect(_tPts, _tId); }"
         "else{ window.getTerrainHeights(JSON.stringify(_tPts), _tId); } }catch(e){ }");
}

void PageApi::add_remote_entity(const std::string& entity_type, const Json& data) {
    // The type is a quoted string, but the data is written as a literal, so the page's function
    // receives a ready value and has nothing to parse.
    send("if (typeof window.addRemoteEntity === 'function') window.addRemoteEntity(" + helpers::js_literal(entity_type) +
         ", " + json_text::dumps(data, style_of(Text::utf8)) + ");");
}

void PageApi::remove_remote_entity(const std::string& entity_type, const std::string& client_id) {
    send("if (typeof window.removeRemoteEntity === 'function') window.removeRemoteEntity(" +
         helpers::js_literal(entity_type) + ", " + helpers::js_literal(client_id) + ");");
}

// ---- the scene ------------------------------------------------------------------

QString PageApi::scene_script(const Json& assets, const Json& routes, const Json& ballistics, bool fit,
                              const std::optional<QString>& selected_route) {
    std::string s;
    // The flag is set ahead of the visualizeScene call so that it is already there when the scene
    // is drawn. The selected route is assigned after the call.
    if (fit) s += "window.ZEF_FIT_PENDING = true; ";
    s += "visualizeScene && visualizeScene(" + json_text::dumps(assets) + ", " + json_text::dumps(routes) + ", " +
         json_text::dumps(ballistics) + ");";
    s += " ZEF.selectedRouteId = ";
    // An empty id counts as no selection and is written as null, the same as a missing one.
    s += selected_route && !selected_route->isEmpty() ? helpers::js_literal(*selected_route) : std::string("null");
    s += ";";
    return qs(s);
}

// The three lists are checked before a script is built, so a wrong one leaves the page's scene as
// it was. scene_script does not check them, so code that uses it directly must pass arrays.
bool PageApi::visualize_scene(const Json& assets, const Json& routes, const Json& ballistics, bool fit,
                              const std::optional<QString>& selected_route) {
    if (!assets.is_array() || !routes.is_array() || !ballistics.is_array())
        return refuse("sahne: varlıklar, rotalar ve balistikler liste olmalı");
    send(scene_script(assets, routes, ballistics, fit, selected_route));
    return true;
}

void PageApi::set_selected_route(const std::optional<QString>& route_id) {
    // No route is written as null, which clears the selection on the page. The redraw is asked for
    // after the assignment, so the frame it brings can show the new selection.
    const std::string literal = route_id ? helpers::js_literal(*route_id) : std::string("null");
    // Through the page's door for frames: one with a record's build waiting joins that build's frame.
    send("ZEF.selectedRouteId = " + literal + "; if (window.__ZEF && window.__ZEF.redraw) window.__ZEF.redraw();");
}

// The list doors here share one pattern: a value that is not an array is refused before script
// text is made, and the call is skipped on a page that has not defined the function. An empty
// array is accepted and sent.
bool PageApi::visualize_places(const Json& places) {
    if (!places.is_array()) return refuse("yer listesi bir liste değil");
    send("window.visualizePlaces && visualizePlaces(" + json_text::dumps(places) + ");");
    return true;
}

bool PageApi::visualize_custom_shapes(const Json& shapes) {
    if (!shapes.is_array()) return refuse("şekil listesi bir liste değil");
    send("if (window.visualizeCustomShapes) visualizeCustomShapes(" + json_text::dumps(shapes) + ");");
    return true;
}

bool PageApi::visualize_obstacles(const Json& obstacles) {
    if (!obstacles.is_array()) return refuse("engel listesi bir liste değil");
    send("if (window.visualizeObstacles) visualizeObstacles(" + json_text::dumps(obstacles) + ");");
    return true;
}

bool PageApi::update_records(const std::string& kind, const Json& items) {
    if (!items.is_array()) return refuse("kayıt listesi bir liste değil");
    // The kind is sent as a quoted string without being checked against a list, so an unknown word
    // is left to the page's function.
    send("window.updateRecords && updateRecords(" + helpers::js_literal(kind) + ", " + json_text::dumps(items) + ");");
    return true;
}

bool PageApi::update_defense_systems(const Json& systems) {
    if (!systems.is_array()) return refuse("hava savunma listesi bir liste değil");
    send("window.updateDefenseSystems && updateDefenseSystems(" + json_text::dumps(systems) + ");");
    return true;
}

void PageApi::reset_view() { send(QStringLiteral("try{window.resetView();}catch(e){console.error(e);}")); }

void PageApi::end_follow_if_active() { send(QStringLiteral("try{ if(window.endFollow) endFollow(); }catch(e){}")); }

// Sends two scripts. Depth testing against the terrain is switched on for 3D and off for 2D first,
// then the scene morphs over one second. The first skips a scene without a globe, but both need
// window.__ZEF.viewer to exist.
void PageApi::morph_to(bool three_d) {
    send(std::string("if(window.__ZEF.viewer.scene.globe) window.__ZEF.viewer.scene.globe.depthTestAgainstTerrain = ") +
         flag(three_d) + ";");
    send(std::string("window.__ZEF.viewer.scene.morphTo") + (three_d ? "3D" : "2D") + "(1.0);");
}

// ---- cards and pins -----------------------------------------------------------------

void PageApi::show_custom_info_card(const std::string& title, const std::string& html, const std::string& entity_id) {
    // The quoting concerns the script's syntax alone: the page receives the HTML with its markup
    // as given, so the caller decides what it contains.
    send("window.showCustomInfoCard && showCustomInfoCard(" + json_text::dumps(Json(title)) + ", " +
         json_text::dumps(Json(html)) + ", " + helpers::js_literal(entity_id) + ");");
}

void PageApi::hide_custom_info_card() { send(QStringLiteral("window.hideCustomInfoCard && hideCustomInfoCard();")); }

void PageApi::hide_custom_info_card_from_window() {
    send(QStringLiteral("window.hideCustomInfoCard && window.hideCustomInfoCard();"));
}

void PageApi::leave_out(const Json& records) {
    // Anything but a list is ignored without a log line or a return value, unlike at the doors
    // that end in refuse.
    if (!records.is_array()) return;
    send("window.leaveOut && leaveOut(" + json_text::dumps(records) + ");");
}

void PageApi::remove_place_pin(const std::string& place_id) {
    send("window.removePlacePin && removePlacePin(" + helpers::js_literal(place_id) + ");");
}

std::string PageApi::fly_to_place_pin_call(const std::string& place_id) {
    // Returns the call as text and sends nothing, like the two builders after it. The caller
    // decides where the text is placed and when it runs.
    return "window.flyToPlacePin && window.flyToPlacePin(" + helpers::js_dizesi(place_id) + ");";
}

std::string PageApi::open_pin_file_call(const std::string& server_id, const std::string& name, const std::string& type) {
    return "window.qtObject && window.qtObject.onOpenPinFile(" + helpers::js_dizesi(server_id) + ", " +
           helpers::js_dizesi(name) + ", " + helpers::js_dizesi(type) + ");";
}

std::string PageApi::open_file_call(const std::string& path) {
    return "window.qtObject && window.qtObject.onOpenFile(" + helpers::js_dizesi(path) + ");";
}

// ---- camera -----------------------------------------------------------------------

QString PageApi::fly_to_script(const std::string& lon, const std::string& lat, const std::string& height) {
    // The three texts go into the script without quotes, so they must already be number text; both
    // fly_to overloads see to that. The strings of spaces are indentation and have no effect on
    // the flight. A pitch of -90 makes the camera look straight down, and the flight lasts 1.5
    // seconds.
    const std::string s16(16, ' '), s20(20, ' '), s24(24, ' '), s28(28, ' '), s12(12, ' ');
    return qs("(function() {\n" + s16 + "var viewer = window.appViewer || window.viewer;\n" + s16 + "if (viewer) {\n" +
              s20 + "viewer.camera.flyTo({\n" + s24 + "destination: Cesium.Cartesian3.fromDegrees(" + lon + ", " + lat +
              ", " + height + "),\n" + s24 + "orientation: {\n" + s28 + "heading: 0,\n" + s28 +
              "pitch: Cesium.Math.toRadians(-90),\n" + s28 + "roll: 0\n" + s24 + "},\n" + s24 + "duration: 1.5\n" + s20 +
              "});\n" + s16 + "}\n" + s12 + "}())");
}

// Returns an empty string when the point can be used, otherwise the reason as text for a log line.
// Latitude must lie within 90 degrees either way, with 90 itself allowed; longitude has to be
// finite but is not limited. The lower height bound is the same for all callers, while `top` is
// theirs to choose: the drawn limit for a record's position, the flight limit for a camera.
std::string PageApi::point_fault(const Json& lat, const Json& lon, const Json& alt, double top) {
    auto shown = [](const Json& v) {
        // Long values are cut to 24 bytes, so a faulty record does not fill the log line with its
        // contents.
        const std::string t = v.is_string() ? v.get<std::string>() : json_text::compact(v);
        return t.size() > 24 ? t.substr(0, 24) + "…" : t;
    };
    // Read as the page reads a record's number: a number, or text that reads as one.
    auto number = [](const Json& v) -> std::optional<double> {
        // A boolean, null, list or object matches neither branch and reads as no number, which for
        // a coordinate means a fault.
        std::optional<double> d;
        if (v.is_number()) d = v.get<double>();
        else if (v.is_string()) d = values::to_double(v);
        return d && std::isfinite(*d) ? d : std::nullopt;
    };
    const auto la = number(lat), lo = number(lon);
    if (!la || !lo || std::abs(*la) > 90.0) return "position " + shown(lat) + ", " + shown(lon) + " is off the globe";
    // A missing height is accepted, and `top` is then not looked at. Callers with no height to
    // check pass null and 0.0.
    if (alt.is_null()) return {};
    const auto h = number(alt);
    // Both ends of the range are allowed: a height equal to the lower bound or to `top` passes.
    const double low = field_limits::DRAWN_HEIGHT_M.min;
    if (!h || *h < low || *h > top)
        return "height " + shown(alt) + " m is outside " + values::format_fixed(low, 0) + " … " +
               values::format_fixed(top, 0) + " m";
    return {};
}

// Takes real JSON numbers. Text such as "41.5" is refused here although point_fault would read it,
// so a record's values go through fly_to_point, which converts them first. A null height is
// refused as well.
bool PageApi::fly_to(const Json& lon, const Json& lat, const Json& height) {
    auto x = number_text(lon), y = number_text(lat), h = number_text(height);
    if (!x || !y || !h)
        return refuse("uçuş konumu sonlu bir sayı değil: " + json_text::compact(Json::array({lon, lat, height})));
    if (const std::string why = point_fault(lat, lon, height, field_limits::FLIGHT_HEIGHT_M.max); !why.empty())
        return refuse("uçuş konumu: " + why);
    send(fly_to_script(*x, *y, *h));
    return true;
}

bool PageApi::fly_to(double lon, double lat, double height) {
    // Longitude comes first in this signature, as in Cesium, but point_fault takes latitude first.
    // Keep the swap when editing: latitude 30 with longitude 40 passes the test in either order,
    // so a mix-up would not show there.
    if (!finite({lon, lat, height})) return refuse("uçuş konumu sonlu bir sayı değil");
    if (const std::string why = point_fault(Json(lat), Json(lon), Json(height), field_limits::FLIGHT_HEIGHT_M.max);
        !why.empty())
        return refuse("uçuş konumu: " + why);
    send(fly_to_script(json_text::repr(lon), json_text::repr(lat), json_text::repr(height)));
    return true;
}

// Flies to a spot `above` metres over a record's point. The record itself is held to the bounds
// for drawn points, and fly_to then holds the resulting camera height to the bounds for flights.
// `why` may be null, and it is written when the record's own position or height is at fault.
bool PageApi::fly_to_point(const Json& lon, const Json& lat, const Json& alt, long long above, std::string* why) {
    if (const std::string fault = point_fault(lat, lon, alt, field_limits::DRAWN_HEIGHT_M.max); !fault.empty()) {
        if (why) *why = fault;
        return refuse("uçuş hedefi haritada çizilmiyor: " + fault);
    }
    // Read as the bounds read them: a number, or text that reads as one (the
    // page draws both); no height is the ground. `alt` + `above`, a whole number staying whole.
    auto number = [](const Json& v) { return v.is_number() ? Json(v.get<double>()) : Json(values::to_double(v).value_or(0.0)); };
    // With `above` at 500, a missing altitude gives 500, the integer 100 gives the integer 600,
    // and the text "100" gives 600.0. The altitude has passed point_fault by now, so it is known
    // to be within the drawn range.
    const Json height = alt.is_null()             ? Json(above)
                        : alt.is_number_integer() ? Json(alt.get<long long>() + above)
                                                  : Json(number(alt).get<double>() + double(above));
    // Numbers go on unchanged and text is converted. point_fault has already shown that both
    // coordinates can be read, so the 0.0 fallback does not stand in for a bad position here.
    return fly_to(lon.is_number() ? lon : number(lon), lat.is_number() ? lat : number(lat), height);
}

// Gives no orientation, so Cesium's own default view direction applies. look_down_at makes the
// same flight with the direction written out.
bool PageApi::fly_camera_to(double lon, double lat, double height) {
    if (!finite({lon, lat, height})) return refuse("kamera konumu sonlu bir sayı değil");
    if (const std::string why = point_fault(Json(lat), Json(lon), Json(height), field_limits::FLIGHT_HEIGHT_M.max);
        !why.empty())
        return refuse("kamera konumu: " + why);
    send("(function(){var v=window.appViewer||window.viewer;if(!v)return;v.camera.flyTo({destination:"
         "Cesium.Cartesian3.fromDegrees(" + json_text::repr(lon) + "," + json_text::repr(lat) + "," +
         json_text::repr(height) + "),duration:1.5});})();");
    return true;
}

bool PageApi::fly_camera_over(const Json& lon, const Json& lat, const Json& alt, std::string* why) {
    if (std::string fault = point_fault(lat, lon, alt, field_limits::DRAWN_HEIGHT_M.max); !fault.empty()) {
        if (why) *why = fault;
        return refuse("uçuş hedefi haritada çizilmiyor: " + fault);
    }
    // As the page draws the place: numbers, or text that reads as one; no altitude is 0.
    const double x = values::to_double(lon).value_or(0.0), y = values::to_double(lat).value_or(0.0);
    const double h = alt.is_null() ? 0.0 : values::to_double(alt).value_or(0.0);
    // The camera stays 1000 m above the place but not lower than 2000 m: a place at 500 m gives
    // 2000, one at 3000 m gives 4000. fly_camera_to checks the result against the flight bounds.
    return fly_camera_to(x, y, std::max(h + 1000.0, 2000.0));
}

bool PageApi::apply_camera_state(const Json& camera) {
    // Tests that the two keys are present, not what they hold; the values go to the page as they
    // were stored.
    if (!camera.is_object() || !camera.contains("lat") || !camera.contains("lon"))
        return refuse("kamera durumu lat ve lon taşıyan bir harita değil");
    // Keys in their stored order, non-ASCII as \u escapes: the page gets back what it reported.
    send("typeof applyCameraState==='function' && applyCameraState(" + json_text::dumps(camera) + ");");
    return true;
}

// No altitude key is passed, so the fallback camera stands at 4000 m whatever height the record
// carries, tilted to -70 degrees.
bool PageApi::fly_to_ais_vessel(const QString& mmsi, const Json& record) {
    auto s = track_fly_script("flyToAISVessel", mmsi, record, nullptr, 4000.0, -70);
    if (!s) {
        log().warning("Gemi konumu sayı değil, uçuş gönderilmedi: " + mmsi.toStdString());
        return false;
    }
    send(*s);
    return true;
}

// The fallback camera stands 8000 m above the record's alt_m and looks straight down. A record
// without a readable alt_m is treated as being at 0.
bool PageApi::fly_to_asterix_target(const QString& target_id, const Json& record) {
    auto s = track_fly_script("flyToAsterixTarget", target_id, record, "alt_m", 8000.0, -90);
    if (!s) {
        log().warning("ASTERIX iz konumu sayı değil, uçuş gönderilmedi: " + target_id.toStdString());
        return false;
    }
    send(*s);
    return true;
}

bool PageApi::fly_to_satellite(long long norad_id, double lat, double lon, double alt_km) {
    // The altitude arrives in kilometres and the bounds are in metres, hence the factor in the
    // check: 400 km is tested as 400000 m. The page's function still gets kilometres.
    if (!finite({lat, lon, alt_km})) return refuse("uydu konumu sonlu bir sayı değil");
    if (const std::string why = point_fault(Json(lat), Json(lon), Json(alt_km * 1000.0), field_limits::FLIGHT_HEIGHT_M.max);
        !why.empty())
        return refuse("uydu konumu: " + why);
    send("window.flyToSatellite && flyToSatellite(" + std::to_string(norad_id) + ", " + json_text::repr(lat) + ", " +
         json_text::repr(lon) + ", " + json_text::repr(alt_km) + ");");
    return true;
}

QString PageApi::alert_fly_script(const std::string& track_id, const std::optional<std::pair<double, double>>& lon_lat) {
    // The pair holds longitude first, as fromDegrees expects. Without a position the fallback
    // stays empty, and the script does nothing further when the page's own function is missing or
    // does not find the track.
    std::string fallback;
    if (lon_lat)
        fallback = "window.viewer.camera.flyTo({destination: Cesium.Cartesian3.fromDegrees(" +
                   json_text::repr(lon_lat->first) + ", " + json_text::repr(lon_lat->second) +
                   ", 60000), duration: 1.5});";
    return qs("(function(){ if (window.flyToAsterixTarget && window.flyToAsterixTarget(" + helpers::js_literal(track_id) +
              ")) return; " + fallback + " })();");
}

// The position is optional, and one coordinate alone counts as none. The script is then still sent
// and true returned, since the page may know the track by its id. A position that is given but
// cannot be used refuses the whole call.
bool PageApi::fly_to_alert(const std::string& track_id, std::optional<double> lat, std::optional<double> lon) {
    std::optional<std::pair<double, double>> lon_lat;
    if (lat && lon) {
        if (!finite({*lat, *lon})) return refuse("ikaz konumu sonlu bir sayı değil");
        // The null altitude makes point_fault skip the height, so the 0.0 limit plays no part.
        if (const std::string why = point_fault(Json(*lat), Json(*lon), Json(), 0.0); !why.empty())
            return refuse("ikaz konumu: " + why);
        lon_lat = std::make_pair(*lon, *lat);
    }
    send(alert_fly_script(track_id, lon_lat));
    return true;
}

void PageApi::highlight_satellite(long long norad_id) {
    send("window.highlightSatellite && highlightSatellite(" + std::to_string(norad_id) + ");");
}

void PageApi::show_satellite_info_card(long long norad_id) {
    send("window.showSatelliteInfoCard && showSatelliteInfoCard(" + std::to_string(norad_id) + ");");
}

// ---- filters ----------------------------------------------------------------------

void PageApi::filter_fr24_flights(const std::optional<QStringList>& ids) {
    // The ids go as JSON strings. Passing nothing sends null, while an empty list is sent as a
    // filter without ids.
    send(filter_call("filterFR24Flights", text_ids(ids)));
}

void PageApi::filter_ais_vessels(const std::optional<QStringList>& ids) {
    send(filter_call("filterAISVessels", text_ids(ids)));
}

void PageApi::filter_asterix_targets(const std::optional<QStringList>& ids) {
    send(filter_call("filterAsterixTargets", text_ids(ids)));
}

void PageApi::filter_satellites_on_map(const std::optional<QList<int>>& norad_ids) {
    // Built by hand because these ids go as JSON numbers, where the flight, vessel and track
    // filters send strings. `ids` stays unset when no list was given, which filter_call writes as
    // null.
    std::optional<Json> ids;
    if (norad_ids) {
        ids = Json::array();
        for (int n : *norad_ids) ids->push_back(n);
    }
    send(filter_call("filterSatellitesOnMap", ids));
}

// ---- drawing and measuring ------------------------------------------------------------

bool PageApi::start_drawing(const QString& mode) {
    // The mode is placed between single quotes without escaping, so this list also decides what
    // may enter the script. A new mode must be added here before it can reach the page.
    static const QStringList modes{"polygon", "circle", "rectangle", "point", "route"};
    if (!modes.contains(mode)) return refuse("bilinmeyen çizim kipi: " + mode.toStdString());
    send("if(window.ZEF_Draw) ZEF_Draw.start('" + mode + "');");
    return true;
}

void PageApi::cancel_drawing() { send(QStringLiteral("if(window.ZEF_Draw) ZEF_Draw.cancel();")); }

void PageApi::cancel_drawing_if_active() {
    // Unlike cancel_drawing, this first asks whether a drawing is under way and swallows errors,
    // so it can be sent when nothing is being drawn.
    send(QStringLiteral("try{ if(window.ZEF_Draw && ZEF_Draw._isDrawing) ZEF_Draw.cancel(); }catch(e){}"));
}

void PageApi::reset_measure_if_active() {
    send(QStringLiteral("try{ if(window.ZEF_Measure && ZEF_Measure._isActive) ZEF_Measure.reset(); }catch(e){}"));
}

bool PageApi::add_free_measure_point(double lat, double lon, double alt) {
    if (!finite({lat, lon, alt})) return refuse("ölçüm noktası sonlu bir sayı değil");
    // Uses the limit for drawn points and not the one for cameras, because the point itself is
    // placed on the map.
    if (const std::string why = point_fault(Json(lat), Json(lon), Json(alt), field_limits::DRAWN_HEIGHT_M.max); !why.empty())
        return refuse("ölçüm noktası: " + why);
    send("try{ if (window.ZEF_Measure) ZEF_Measure.addFreePoint(" + json_text::repr(lat) + ", " + json_text::repr(lon) +
         ", " + json_text::repr(alt) + "); }catch(e){ console.error(e); }");
    return true;
}

bool PageApi::show_measure_results(const Json& result) {
    // A value that is not an object never reaches parse_text and ends in the same refusal as one
    // that cannot be written as strict JSON.
    const auto text = result.is_object() ? parse_text(result) : std::nullopt;
    if (!text) return refuse("ölçüm sonucu bir harita değil ya da sonlu olmayan sayı taşıyor");
    send("try{ if (window.ZEF_Measure) ZEF_Measure.showResults(JSON.parse(" + helpers::js_literal(*text) +
         ")); }catch(e){ console.error('[Measure] showResults error:', e); }");
    return true;
}

bool PageApi::show_los(const Json& result) {
    const auto text = result.is_object() ? parse_text(result) : std::nullopt;
    if (!text) return refuse("görüş hattı sonucu bir harita değil ya da sonlu olmayan sayı taşıyor");
    // Also tests for showLos itself, so a page whose measuring tool lacks that function skips the
    // call.
    send("try{ if (window.ZEF_Measure && ZEF_Measure.showLos) ZEF_Measure.showLos(JSON.parse(" +
         helpers::js_literal(*text) + ")); }catch(e){ console.error('[Measure] showLos error:', e); }");
    return true;
}

bool PageApi::show_range_circle(double lat, double lon, double range_km) {
    // The position is checked without a height, so the 0.0 limit is not used. The range must be
    // finite, and its value is passed on in kilometres.
    if (!finite({lat, lon, range_km}) || !point_fault(Json(lat), Json(lon), Json(), 0.0).empty()) {
        log().warning("Menzil dairesi çizilmedi: konum ya da menzil sayı değil");
        return false;
    }
    send("showRangeCircle(" + json_text::repr(lat) + ", " + json_text::repr(lon) + ", " + json_text::repr(range_km) +
         ");");
    return true;
}

void PageApi::clear_range_circle() { send(QStringLiteral("clearRangeCircle();")); }

void PageApi::clear_range_circle_if_defined() { send(QStringLiteral("if(window.clearRangeCircle) clearRangeCircle();")); }

// ---- analyses -------------------------------------------------------------------------

bool PageApi::visualize_detections(const Json& results, Text text) {
    if (!results.is_array()) return refuse("tespit sonuçları bir liste değil");
    // Written into one buffer, sized for the list's points (some 300 bytes each): a
    // list of 50,000 runs to 15 MB, which growing and joining would copy several times.
    std::string script;
    // 64 bytes cover the call around the list and 320 go to each result, a little above the usual
    // size: 50,000 results reserve 16,000,064 bytes. A larger result still fits, at the price of a
    // reallocation.
    script.reserve(64 + results.size() * 320);
    script += "visualizeDetections && visualizeDetections(";
    json_text::append_dumps(script, results, style_of(text));
    script += ");";
    // An ASCII text (non-ASCII escaped) widens as it stands, without UTF-8 decoding.
    send(text == Text::ascii ? QString::fromLatin1(script.data(), qsizetype(script.size())) : qs(script));
    // Records how many points the page was last given. add_detections compares it with its own
    // starting index to decide whether a partial update is possible.
    detections_shown_ = results.size();
    return true;
}

// Sends the results from index `from` onward, provided the page was given exactly that many
// before. With 100 shown, `from` at 100 and a list of 130, the last 30 go out and the count
// becomes 130. With 80 shown, the whole list is sent again.
bool PageApi::add_detections(const Json& all, std::size_t from) {
    if (!all.is_array()) return refuse("tespit sonuçları bir liste değil");
    // A page that never had these points, or lost some, gets the whole list again.
    if (detections_shown_ != from || from > all.size()) return visualize_detections(all);
    Json batch = Json::array();
    // The new tail is copied straight into the array's storage. The test above has made sure that
    // `from` is not past the end, which the iterator arithmetic relies on.
    batch.get_ref<Json::array_t&>().assign(all.begin() + std::ptrdiff_t(from), all.end());
    send("window.addDetections && addDetections(" + json_text::dumps(batch) + ", " + std::to_string(from) + ");");
    detections_shown_ = all.size();
    return true;
}

void PageApi::clear_detections() {
    send(QStringLiteral("window.visualizeDetections && window.visualizeDetections([]);"));
    // Set to 0 and not left unknown: the page has been told to show an empty list, so a following
    // add_detections from index 0 can go out as a batch.
    detections_shown_ = 0;
}

bool PageApi::visualize_coverage(const Json& result, const Json& colours, Text text) {
    if (!result.is_object() || !colours.is_object()) return refuse("kapsama sonucu ya da renkleri bir harita değil");
    // One style serves both arguments, so the choice of escaping covers the colours as well as the
    // result.
    const json_text::Style st = style_of(text);
    send("visualizeCoverage && visualizeCoverage(" + json_text::dumps(result, st) + ", " + json_text::dumps(colours, st) +
         ");");
    return true;
}

void PageApi::clear_coverage() { send(QStringLiteral("window.clearCoverage && window.clearCoverage();")); }

bool PageApi::remove_coverage_for_radar(const Json& name, const Json& lat, const Json& lon) {
    // The three values go out as JSON of whatever type they have, with no check here, so the page
    // can compare them in the form they were stored.
    send("window.removeCoverageForRadar && removeCoverageForRadar(" + json_text::dumps(name) + ", " +
         json_text::dumps(lat) + ", " + json_text::dumps(lon) + ");");
    return true;
}

QString PageApi::merged_clear_script() {
    // Removes the entities of both id lists, then empties the lists and the table by altitude, so
    // that later toggles do not work on removed ids. Each removal has its own try block, so one
    // failure does not stop the rest. window.ZEF is created if missing, and a frame is requested
    // at the end.
    return QStringLiteral(
        "(function () { var Z = window.ZEF = window.ZEF || {}; var v = window.viewer;"
        " [Z.mergedCoverageIds || [], Z.mergedCoverageOutlineIds || []].forEach(function (ids) {"
        " ids.forEach(function (id) { try { if (v) v.entities.removeById(id); } catch (e) {} }); });"
        " Z.mergedCoverageIds = []; Z.mergedCoverageOutlineIds = []; Z.mergedByAlt = {};"
        " if (v && v.scene) v.scene.requestRender(); })();");
}

void PageApi::clear_merged_coverage() { send(merged_clear_script()); }

void PageApi::clear_merged_coverage_after_delete() {
    // Does the same clean-up on the page's bare ZEF and viewer names, joining the two id lists
    // into one before the removal. It does not request a frame itself.
    send(QStringLiteral(
        "(function(){var ids=(ZEF.mergedCoverageIds||[]).concat(ZEF.mergedCoverageOutlineIds||[]);for(var i=0;i<ids."
        "length;i++){try{viewer.entities.removeById(ids[i]);}catch(e){}}ZEF.mergedCoverageIds=[];ZEF."
        "mergedCoverageOutlineIds=[];ZEF.mergedByAlt={};})();"));
}

void PageApi::visualize_merged_coverage(const coverage_merge::PolygonRings& area, const std::string& altitude,
                                        const std::string& color) {
    // ring_text supplies the whole argument list, including the altitude and the colour, so a
    // change in the page function's parameters has to be made there.
    send("visualizeMergedCoverage && visualizeMergedCoverage(" + coverage_merge::ring_text(area, altitude, color) + ");");
}

void PageApi::toggle_merged_coverage_layer(const QString& altitude, bool visible) {
    send("window.toggleMergedCoverageLayer && toggleMergedCoverageLayer(" + helpers::js_literal(altitude) + ", " +
         flag(visible) + ");");
}

void PageApi::toggle_coverage_layer(const QString& altitude, bool visible) {
    send("window.toggleCoverageLayer && toggleCoverageLayer(" + helpers::js_literal(altitude) + ", " + flag(visible) +
         ");");
}

void PageApi::show_all_coverage_layers(bool show) {
    // Walks the tables of single and merged coverage, looks up each id and sets its visibility; an
    // id without an entity is skipped. The flag is passed once as the function's argument, so the
    // same script text serves for showing and hiding.
    send(QStringLiteral(
             "(function (show) { var Z = window.ZEF || {}; var v = window.viewer;"
             " [Z.coverageByAlt, Z.mergedByAlt].forEach(function (byAlt) { if (!byAlt) return;"
             " Object.keys(byAlt).forEach(function (alt) { (byAlt[alt] || []).forEach(function (id) {"
             " var e = v && v.entities.getById(id); if (e) e.show = show; }); }); });"
             " if (v && v.scene) v.scene.requestRender(); })(%1);")
             .arg(flag(show)));
}

void PageApi::clear_all_analysis_results() {
    // When the page has its clearing function it is called with true. Otherwise the viewer's whole
    // entity collection is emptied, which takes away more than analysis results.
    send(QStringLiteral("if(window.clearAllAnalysisResults) clearAllAnalysisResults(true); else if(window.viewer) "
                        "window.viewer.entities.removeAll();"));
    detections_shown_.reset();  // the fallback leaves the points drawn
}

void PageApi::clear_all_analysis_results_and_detections() {
    send(QStringLiteral(
        "if (window.clearAllAnalysisResults) { window.clearAllAnalysisResults(); } else { console.error("
        "'clearAllAnalysisResults is missing!'); } if (window.__ZEF) { window.__ZEF.lastDetections = null; }"));
    // The count becomes unknown rather than 0, so the next add_detections finds no match, not even
    // with `from` at 0, and sends the whole list.
    detections_shown_.reset();
}

// ---- live pictures --------------------------------------------------------------------------

bool PageApi::update_asterix_targets(const Json& tracks) {
    if (!tracks.is_array()) return refuse("ASTERIX izleri bir liste değil");
    send("window.updateAsterixTargets && updateAsterixTargets(" + json_text::dumps(tracks) + ");");
    return true;
}

bool PageApi::update_asterix_targets(const QString& tracks_text, const Json& decoded) {
    // The check looks at `decoded`, but what goes out is `tracks_text`, written into the script as
    // a literal without quotes. The caller must therefore pass the parsed form of that very text.
    // In return the list is not serialised a second time.
    if (!decoded.is_array()) return refuse("ASTERIX izleri bir JSON listesi değil");
    send("window.updateAsterixTargets && updateAsterixTargets(" + tracks_text + ");");
    return true;
}

void PageApi::clear_asterix_targets() { send(QStringLiteral("window.clearAsterixTargets && clearAsterixTargets();")); }

bool PageApi::show_asterix_route_preview(const Json& points) {
    if (!points.is_array()) return refuse("rota önizlemesi bir liste değil");
    send("window.showAsterixRoutePreview && showAsterixRoutePreview(" + json_text::dumps(points) + ");");
    return true;
}

void PageApi::clear_asterix_route_preview() {
    send(QStringLiteral("window.clearAsterixRoutePreview && clearAsterixRoutePreview();"));
}

bool PageApi::asterix_analysis_result(const Json& target_id, const Json& detection, bool on, const std::string& note) {
    // The id is sent as a string whatever its JSON type. An empty note leaves the last argument
    // out altogether, so the page's function sees it as undefined and not as an empty string.
    send("window.ZEF && window.ZEF.asterixAnalizSonucu && window.ZEF.asterixAnalizSonucu(" +
         json_text::dumps(Json(values::text_of(target_id))) + ", " + json_text::dumps(detection) + ", " + flag(on) +
         (note.empty() ? std::string() : ", " + json_text::dumps(Json(note))) + ");");
    return true;
}

bool PageApi::set_rcs_models(const Json& names) {
    if (!names.is_array()) return refuse("RCS model adları bir liste değil");
    send("window.ZEF && window.ZEF.rcsModelleriAyarla && window.ZEF.rcsModelleriAyarla(" + json_text::dumps(names) + ");");
    return true;
}

bool PageApi::update_fr24_flights(const std::string& flights_text) {
    // The text is passed on as a quoted string for the page to parse. It is not examined here, so
    // broken JSON shows up on the page and the return value is true regardless.
    send(text_call("updateFR24Flights", flights_text));
    return true;
}

void PageApi::clear_fr24_flights() { send(QStringLiteral("window.clearFR24Flights && clearFR24Flights();")); }

void PageApi::clear_fr24_live_detections() {
    send(QStringLiteral("window.clearFR24LiveDetections && clearFR24LiveDetections();"));
}

void PageApi::toggle_fr24_layer(bool on) { send(std::string("window.toggleFR24Layer && toggleFR24Layer(") + flag(on) + ");"); }

bool PageApi::update_ais_vessels(const std::string& vessels_text) {
    send(text_call("updateAISVessels", vessels_text));
    return true;
}

void PageApi::clear_ais_vessels() { send(QStringLiteral("window.clearAISVessels && clearAISVessels();")); }

bool PageApi::toggle_ais_layer(const QString& key, bool on) {
    // The key goes between single quotes unescaped: only a plain word passes.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]*$"));
    if (!plain.match(key).hasMatch()) return refuse("AIS katman adı düz bir sözcük değil: " + key.toStdString());
    send(QString("window.toggleAISLayer && toggleAISLayer('%1', %2);").arg(key, flag(on)));
    return true;
}

bool PageApi::update_openaip_entities(const std::string& source, const std::string& items_text,
                                      std::optional<bool> append) {
    std::string s = "window.updateOpenAIPEntities && updateOpenAIPEntities(" + helpers::js_literal(source) + ", " +
                    helpers::js_literal(items_text);
    // Three cases reach the page: true, false, or no argument at all when the caller has no
    // preference. A missing value must not be turned into false, since the page could no longer
    // tell the two apart.
    if (append) s += std::string(", ") + flag(*append);
    send(s + ");");
    return true;
}

bool PageApi::update_satellites(const std::string& group, const std::string& items_text, bool append, long long total) {
    // The items travel as a quoted text, whereas the append flag and the total are written as
    // plain literals and need no parsing.
    send("window.updateSatellites && updateSatellites(" + helpers::js_literal(group) + ", " +
         helpers::js_literal(items_text) + ", " + flag(append) + ", " + std::to_string(total) + ");");
    return true;
}

void PageApi::clear_satellites() { send(QStringLiteral("window.clearSatellites && clearSatellites();")); }

bool PageApi::show_satellite_orbit(const std::string& path_text, const Json& decoded) {
    // `decoded` serves for the check alone; the page gets `path_text` and parses it itself, so
    // both must come from the same answer.
    if (!decoded.is_object()) return refuse("yörünge yolu bir JSON nesnesi değil");
    send(text_call("showSatelliteOrbit", path_text));
    return true;
}

bool PageApi::msaw_guncelle(const Json& uyarilar) {
    if (!uyarilar.is_array()) return refuse("MSAW ikazları bir liste değil");
    // Written with non-ASCII characters escaped. The chain of tests skips the call when the page
    // has not loaded its Msaw part.
    send("window.ZEF && ZEF.Msaw && ZEF.Msaw.guncelle(" + json_text::dumps(uyarilar, style_of(Text::ascii)) + ");");
    return true;
}

bool PageApi::load_zone_alerts(const Json& zones) {
    if (!zones.is_array()) return refuse("bölge uyarıları bir liste değil");
    // The names' bounds go with the list: the form refuses what the window would, and stays open.
    const Json bounds{{"ad", zone_alert::AD_AZAMI},
                      {"etiket", zone_alert::etiket_azami()},
                      {"ft_en_az", field_limits::ZONE_BAND_FT.min},
                      {"ft_en_cok", field_limits::ZONE_BAND_FT.max}};
    // The zones are escaped to ASCII, and the bounds follow as a second argument in the same call,
    // so the page does not hold a list without the limits that belong to it.
    send("window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.yukle(" + json_text::dumps(zones, style_of(Text::ascii)) +
         ", " + json_text::compact(bounds) + ");");
    return true;
}

void PageApi::zone_alert_set_active(const std::string& key, bool on) {
    send("window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.aktifYap(" + helpers::js_literal(key) + ", " + flag(on) +
         ");");
}

void PageApi::zone_alert_remove(const std::string& key) {
    send("window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.kaldir(" + helpers::js_literal(key) + ");");
}

void PageApi::zone_alert_go(const std::string& key) {
    send("window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.bolgeyeGit(" + helpers::js_literal(key) + ");");
}

// ---- exports and zone alerts ----
bool PageApi::zone_alert_define(const Json& definition, const Json& zones) {
    if (!definition.is_object()) return refuse("bölge uyarısı tanımı bir nesne değil");
    if (!zones.is_array()) return refuse("bölge uyarıları bir liste değil");
    // Offers the single definition first. If tanimla answers with a false value, the page loads
    // the whole list instead. Both steps sit in one script, so the choice is made on the page
    // without a round trip to the window.
    send("(function(){var B=window.ZEF&&ZEF.BolgeUyari;if(!B)return;if(!B.tanimla(" +
         json_text::dumps(definition, style_of(Text::ascii)) + "))B.yukle(" +
         json_text::dumps(zones, style_of(Text::ascii)) + ");})();");
    return true;
}
// ---- end of exports and zone alerts ----

// ---- imagery requests --------------------------------------------------------------------------

QString PageApi::imagery_statuses_script(const Json& statuses) {
    // The closing "true;" makes the script's own value a plain true, whatever the call before it
    // returned.
    return qs("window.ZEF && window.ZEF.ImageryOrder && window.ZEF.ImageryOrder.durumlariYukle(" +
              json_text::dumps(statuses) + "); true;");
}

bool PageApi::load_imagery_statuses(const Json& statuses) {
    if (!statuses.is_object()) return refuse("görüntü isteği durumları bir eşlem değil");
    send(imagery_statuses_script(statuses));
    return true;
}

QString PageApi::imagery_region_script(double west, double south, double east, double north) {
    // Cesium takes the rectangle as west, south, east, north, in degrees, and picks the camera
    // height that brings it into view. The numbers are written unquoted, so they must be finite,
    // which fly_to_imagery_region checks before it builds the script.
    return qs("(function(){var v=window.viewer; if(!v) return; v.camera.flyTo({destination: Cesium.Rectangle.fromDegrees(" +
              json_text::repr(west) + ", " + json_text::repr(south) + ", " + json_text::repr(east) + ", " +
              json_text::repr(north) + "), duration: 1.5});})(); true;");
}

bool PageApi::fly_to_imagery_region(double west, double south, double east, double north) {
    for (double v : {west, south, east, north})
        if (!std::isfinite(v)) return refuse("görüntü isteği bölgesi sonlu değil");
    send(imagery_region_script(west, south, east, north));
    return true;
}

// ---- data-package import ------------------------------------------------------------------------

QString PageApi::parcel_records_script(const Json& west, const Json& south, const Json& east, const Json& north) {
    // Looks for the viewer in two places and does nothing if neither has one. The four edges are
    // dumped without quotes, so they must be JSON numbers; the door below tests this.
    return qs("try{var v=window.viewer||(window.__ZEF&&window.__ZEF.viewer);if(v){v.camera.flyTo({destination:"
              "Cesium.Rectangle.fromDegrees(" +
              json_text::dumps(west) + "," + json_text::dumps(south) + "," + json_text::dumps(east) + "," +
              json_text::dumps(north) + "),duration:1.5});}}catch(e){console.error('[PARCEL_FORMAT] kamera',e);}");
}

bool PageApi::fly_to_parcel_records(const Json& west, const Json& south, const Json& east, const Json& north) {
    // Pointers keep the loop from copying the JSON values. is_number has to be asked before the
    // value is read as a double, because reading text that way throws.
    for (const Json* v : {&west, &south, &east, &north})
        if (!v->is_number() || !std::isfinite(v->get<double>())) return refuse("veri paketi çerçevesi sonlu sayı değil");
    send(parcel_records_script(west, south, east, north));
    return true;
}

// ---- the layer panel ---------------------------------------------------------------------------

QString PageApi::single_quoted(const QString& text) {
    // Escapes text for use between single quotes in a script; the quotes themselves are the
    // caller's to add. "it's" becomes "it\'s", and a backslash is doubled so that it cannot join
    // with the character after it.
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029)
                out += QString("\\u%1").arg(u, 4, 16, QChar('0'));
            else
                out += c;
        }
    }
    return out;
}

QString PageApi::layer_toggle_script(Layer kind, const QString& name, bool on) {
    // The starting value covers a kind that the switch does not list, so the script names a
    // function in any case.
    const char* fn = "toggleLayer";
    switch (kind) {
    case Layer::base: fn = "toggleBaseLayer"; break;
    case Layer::vector: fn = "toggleVektorKatman"; break;
    case Layer::asset_category: fn = "toggleEntityCategory"; break;
    case Layer::analysis_category: fn = "toggleAnalysisCategory"; break;
    case Layer::place_category: fn = "togglePlaceCategory"; break;
    case Layer::ais: fn = "toggleAISLayer"; break;
    case Layer::openaip: fn = "toggleOpenAIPEntityLayer"; break;
    case Layer::satellite: fn = "toggleSatelliteLayer"; break;
    case Layer::other: fn = "toggleLayer"; break;
    }
    // The functions for base maps and for other layers are given 1 or 0, the rest true or false. A
    // new kind has to be placed on the side its page function expects.
    const bool digit = kind == Layer::base || kind == Layer::other;
    const QString flag_text = digit ? (on ? "1" : "0") : flag(on);
    // The function name is filled in before the layer's name is joined on, so a "%1" inside a
    // layer's name is not taken for a marker. For a satellite class "a" switched on, the result is
    // window.toggleSatelliteLayer && toggleSatelliteLayer('a', true).
    return QString("window.%1 && %1('").arg(fn) + single_quoted(name) + "', " + flag_text + ")";
}

QString PageApi::place_names_script(bool on) {
    return QString("window.toggleYerAdlari && toggleYerAdlari(") + flag(on) + ")";
}

void PageApi::toggle_layer(Layer kind, const QString& name, bool on) { send(layer_toggle_script(kind, name, on)); }

bool PageApi::set_base_layer_order(const Json& ids) {
    if (!ids.is_array()) return refuse("altlık sırası bir liste değil");
    // The array's order is the message here, so the ids go out in the order given, without sorting
    // or removal of duplicates.
    send("window.setBaseLayerOrder && setBaseLayerOrder(" + json_text::dumps(ids) + ")");
    return true;
}

bool PageApi::set_base_layer_bounds(const Json& bounds) {
    // The values inside the object are not checked, and null is a valid one: the base-map merge
    // sends it for a map that was removed or has lost its bounds.
    if (!bounds.is_object()) return refuse("altlık kapsamları bir harita değil");
    send("window.setBaseLayerBounds && setBaseLayerBounds(" + json_text::dumps(bounds) + ")");
    return true;
}

bool PageApi::set_satellite_groups(const Json& states) {
    // The satellite panel fills this object with keys of the form "class:name" and boolean values.
    // Sending many states in one call spares the page a script per constellation.
    if (!states.is_object()) return refuse("uydu takımları bir harita değil");
    send("window.setSatelliteTakimlar && setSatelliteTakimlar(" + json_text::dumps(states) + ")");
    return true;
}

bool PageApi::set_satellite_group(const QString& group_class, const QString& name, bool on) {
    // Class and name go as two separate arguments here, not joined by a colon as in the map
    // version. Both are escaped for the single quotes around them.
    send("window.setSatelliteTakim && setSatelliteTakim('" + single_quoted(group_class) + "', '" + single_quoted(name) +
         "', " + flag(on) + ")");
    return true;
}

bool PageApi::set_airspace_classes(const Json& states) {
    if (!states.is_object()) return refuse("hava sahası sınıfları bir harita değil");
    send("window.setAirspaceClassesler && setAirspaceClassesler(" + json_text::dumps(states) + ")");
    return true;
}

bool PageApi::set_openaip_hidden(const QString& source, const Json& ids) {
    // The list goes out whole, and an empty one is accepted, so the caller passes the full set of
    // hidden ids for the source and not a change to it.
    if (!ids.is_array()) return refuse("gizli OpenAIP kayıtları bir liste değil");
    send("window.setOpenAIPKayitGizli && setOpenAIPKayitGizli(" + json_text::dumps(Json(source.toStdString())) + ", " +
         json_text::dumps(ids) + ")");
    return true;
}

bool PageApi::set_layer_opacity(const QString& layer, double opacity) {
    // Tests that the number is finite but not its range, so the caller has to pass a value that
    // suits the page.
    if (!std::isfinite(opacity)) return refuse("katman opaklığı sonlu bir sayı değil");
    send("window.setLayerOpacity && setLayerOpacity('" + single_quoted(layer) + "', " +
         QString::fromStdString(json_text::dumps(Json(opacity))) + ")");
    return true;
}

// ---- identities -------------------------------------------------------------------------------

void PageApi::refresh_identities() { send(QStringLiteral("window.ZEF && ZEF.Teshis && ZEF.Teshis.tazele();")); }

void PageApi::close_identity_menu() { send(QStringLiteral("if (window.ZEF && ZEF.Teshis) ZEF.Teshis.kapat();")); }

void PageApi::close_identity_menu_quietly() {
    send(QStringLiteral("try{ if(window.ZEF && ZEF.Teshis) ZEF.Teshis.kapat(); }catch(e){}"));
}

void PageApi::apply_identity(const std::string& key, const std::string& code) {
    send("window.ZEF && ZEF.APP6 && ZEF.APP6.teshisUygula(" + helpers::js_literal(key) + ", " + helpers::js_literal(code) +
         ");");
}

void PageApi::clear_identity(const std::string& key) {
    // Uses the same page function as apply_identity, with an empty code in place of an identity.
    send("window.ZEF && ZEF.APP6 && ZEF.APP6.teshisUygula(" + helpers::js_literal(key) + ", '');");
}

bool PageApi::load_live_identities(const Json& store) {
    // Accepts an array as well as an object, unlike the doors around it, so an empty store may
    // arrive in either form.
    if (!store.is_object() && !store.is_array()) return refuse("canlı teşhis deposu bir harita değil");
    send("window.ZEF && ZEF.APP6 && ZEF.APP6.canliTeshisYukle(" + json_text::dumps(store) + ");");
    return true;
}

// ---- administrative location texts ----

QString PageApi::idari_konum_script(const Json& answers) {
    // Builds the text without a check; set_idari_konum makes sure that the answers are a list
    // before it calls this.
    return QString::fromStdString("window.setIdariKonum && setIdariKonum(" + json_text::compact(answers) + ")");
}

bool PageApi::set_idari_konum(const Json& answers) {
    if (!answers.is_array()) return refuse("idari konum listesi bir liste değil");
    send(idari_konum_script(answers));
    return true;
}

// ---- settlement search and road routes ----

QString PageApi::yer_arama_git_script(const Json& record) {
    // The record is written with non-ASCII characters escaped, so place names arrive intact even
    // where the script's encoding is not kept.
    return QString::fromStdString("window.yerAramaGit && yerAramaGit(" + json_text::dumps(record, style_of(Text::ascii)) + ")");
}

bool PageApi::yer_arama_git(const Json& record) {
    if (!record.is_object()) return refuse("yer araması kaydı bir sözlük değil");
    send(yer_arama_git_script(record));
    return true;
}

void PageApi::yer_arama_temizle() { send(QString("window.yerAramaTemizle && yerAramaTemizle()")); }

QString PageApi::rota_ciz_script(const Json& route) {
    // Like the search script, this is pure ASCII and does no check of its own; a caller other than
    // rota_ciz has to pass an object.
    return QString::fromStdString("window.rotaCiz && rotaCiz(" + json_text::dumps(route, style_of(Text::ascii)) + ")");
}

bool PageApi::rota_ciz(const Json& route) {
    if (!route.is_object()) return refuse("rota bir sözlük değil");
    send(rota_ciz_script(route));
    return true;
}

void PageApi::rota_temizle() { send(QString("window.rotaTemizle && rotaTemizle()")); }

// ---- show on map ----

bool PageApi::look_down_at(double lon, double lat, double height) {
    // Checked first because the bounds test below would describe a NaN as a position off the
    // globe, which hides the real reason in the log.
    if (!finite({lon, lat, height})) return refuse("kamera konumu sonlu bir sayı değil");
    // The bounds every camera door asks.
    if (const std::string why = point_fault(Json(lat), Json(lon), Json(height), field_limits::FLIGHT_HEIGHT_M.max);
        !why.empty())
        return refuse("kamera konumu haritada değil: " + why);
    // Heading 0 and pitch -90 are written out, so north is up and the camera looks straight down,
    // however it was turned before the flight.
    send("(function(){var v=window.appViewer||window.viewer;if(v){v.camera.flyTo({destination:Cesium.Cartesian3."
         "fromDegrees(" + json_text::repr(lon) + "," + json_text::repr(lat) + "," + json_text::repr(height) +
         "),orientation:{heading:0,pitch:Cesium.Math.toRadians(-90),roll:0},duration:1.5});}}())");
    return true;
}
