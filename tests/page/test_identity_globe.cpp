// Standard identities on the real globe in the real window: every drawn project
// record and live track carries its identity key (project keys built from the
// descriptors the window sends), objects take their identity's colour, frame
// and context letter, live identities wait for tracks drawn later, a refused
// choice is undone, and the page's identity menu sends the user's choice.
// A screenshot of a coloured scene is saved.

#include "window/desk_shell.h"

#include "config.h"
#include "views/defense.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "support/window_test.h"
#include "utils/teshis.h"

#include <QTest>
#include <QWebEngineView>

#include <cmath>

using test_support::wait_until;

namespace {

Json site(const std::string& name, double lat, double lon, const Json& extra = Json::object()) {
    Json r = Json{{"name", name},          {"lat", lat},          {"lon", lon},          {"alt", 10.0},
                  {"max_range_km", 3.0}, {"min_alt_m", 0.0}, {"max_alt_m", 2000.0}, {"hit_probability", 0.8},
                  {"reaction_time_s", 10.0}};
    for (const auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// Page helpers: an entity by id in any source, a colour's hue name, and the
// identity requests kept instead of reaching the window.
const char* kHelpers = R"JS((function () {
window.__find = function (id) {
  var d = __ZEF.viewer.dataSources;
  for (var i = 0; i < d.length; i++) { var e = d.get(i).entities.getById(id); if (e) return e; }
  return null;
};
window.__hue = function (p) {
  var c = p && p.getValue ? p.getValue(Cesium.JulianDate.now()) : p;
  if (c && c.color) c = c.color;
  if (!c) return 'none';
  if (c.red > 0.8 && c.green < 0.45 && c.blue < 0.45) return 'red';
  if (c.red > 0.8 && c.green > 0.7 && c.blue < 0.45) return 'yellow';
  if (c.green > 0.6 && c.red < 0.45 && c.blue < 0.45) return 'green';
  if (c.green > 0.8 && c.blue > 0.8 && c.red < 0.45) return 'cyan';
  if (c.blue > 0.8 && c.red < 0.45) return 'blue';
  return [c.red, c.green, c.blue].map(function (x) { return x.toFixed(2); }).join(',');
};
window.__sent = [];
(function () {
  var call = __ZEF.call;
  __ZEF.call = function (slot) {
    if (slot === 'onTeshisAta' || slot === 'featureRightClicked' || slot === 'rightClickReceived') { __sent.push([slot, JSON.parse(arguments[1])]); return; }
    return call.apply(null, arguments);
  };
})();
return true;
})())JS";

}  // namespace

class TestIdentityGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QString hue(const QString& id, const QString& graphic) {
        return value(QString("__hue(__find('%1').%2)").arg(id, graphic)).toString();
    }
    QString key_of(const QString& id) { return value(QString("(__find('%1') || {}).zefTeshisKey").arg(id)).toString(); }
    QString label_of(const QString& id) {
        return value(QString("__find('%1').label.text.getValue(Cesium.JulianDate.now())").arg(id)).toString();
    }
    Json sent() { return json_text::loads(value("JSON.stringify(__sent)").toString().toStdString()); }

    // Real right-clicks where the entity stands, through the page's own mouse
    // handling, until its identity menu is open: the first may come before the
    // view has settled.
    bool right_click_until_menu(const QString& id) {
        const QString at = QString("(function(){var T=Cesium.SceneTransforms, f=T.worldToWindowCoordinates || T.wgs84ToWindowCoordinates;"
                                   "var p=f(__ZEF.viewer.scene, __find('%1').position.getValue(Cesium.JulianDate.now()));"
                                   "return p ? [p.x, p.y] : null;})()")
                               .arg(id);
        const QString menu = "!!document.getElementById('zefTeshisMenu')";
        return wait_until(
            [&] {
                const QVariantList xy = value(at).toList();
                if (xy.size() == 2)
                    value(QString("(function(){var c=__ZEF.viewer.scene.canvas, r=c.getBoundingClientRect();"
                                  "var o={clientX:r.left+%1, clientY:r.top+%2, button:2, buttons:2, pointerId:1,"
                                  " pointerType:'mouse', bubbles:true, isPrimary:true};"
                                  "c.dispatchEvent(new PointerEvent('pointerdown', o));"
                                  "o.buttons=0; c.dispatchEvent(new PointerEvent('pointerup', o));"
                                  "return true;})()")
                              .arg(xy[0].toDouble())
                              .arg(xy[1].toDouble()));
                return wait_until([&] { return value(menu).toBool(); }, 500);
            },
            30000);
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        QTest::qWait(1500);  // the first redraw after scene ready is over
        QVERIFY(value(kHelpers).toBool());
        w->_js_set_app6(false);

        w->radars = Json::array({Json{{"name", "R0"}, {"id", "r-a"}, {"lat", 39.9}, {"lon", 32.6}, {"alt", 900},
                                      {"range", 20}, {"_meta", {{"client_id", "radar_0001"}}}},
                                 Json{{"name", "R1"}, {"id", 4.0}, {"lat", 39.95}, {"lon", 32.9}, {"alt", 900}},
                                 Json{{"name", "R2"}, {"lat", 39.8}, {"lon", 32.75}, {"alt", 900}},
                                 Json{{"name", "R3"}, {"id", ""}, {"lat", 39.85}, {"lon", 32.95}, {"alt", 900},
                                      {"_meta", {{"client_id", ""}}}}});
        w->launch_points = Json::array({Json{{"name", "L0"}, {"id", true}, {"lat", 39.75}, {"lon", 32.6}, {"alt", 900}}});
        w->flight_routes = Json::array({Json{{"id", 0}, {"name", "Rota"}, {"visible", true},
                                             {"points", Json::array({Json{{"lat", 39.7}, {"lon", 32.5}, {"alt", 3000}},
                                                                     Json{{"lat", 40.0}, {"lon", 33.0}, {"alt", 3000}}})}}});
        w->places = Json::array({Json{{"id", "p1"}, {"name", "<b>Depo</b>"}, {"lat", 39.92}, {"lon", 32.8}, {"alt", 900},
                                      {"_meta", {{"client_id", "place_77"}}}}});
        w->obstacles = Json::array({Json{{"id", "o1"}, {"type", "obstacle"}, {"name", "Kule"}, {"lat", 39.88},
                                         {"lon", 32.7}, {"alt_msl", 900}, {"height", 100}, {"color", "#8B4513"}}});
        w->custom_shapes = Json::array({test_support::box_shape("s1", "Alan", 39.6, 32.9, 39.7, 33.05,
                                                                Json{{"color", "#ff00ff"}}, "shape_c1")});
        w->defense_manager->systems = Json::array(
            {site("HSS-A", 39.78, 32.85, Json{{"_meta", {{"client_id", "defense_system_0000000a"}}}}), site("HSS-B", 39.8, 33.0)});
        w->update_defense_list();
        w->visualize_defense_systems();
        w->visualize_full_scene(false);
        w->run_js(R"(updateFR24Flights('[{"id": "F1", "callsign": "THY1", "lat": 39.9, "lon": 32.5, "alt_m": 3000}]');)"
                  R"(updateAISVessels('[{"id": "V1", "name": "Gemi", "lat": 39.7, "lon": 32.7}]');)"
                  R"(updateAsterixTargets('[{"id": "T7", "callsign": "TK7", "lat": 39.95, "lon": 32.7, "alt_m": 1000}]');)"
                  R"(updateSatellites([{id: '25544', lat: 39.8, lon: 32.55, alt: 400}]);)"
                  R"(updateOpenAIPEntities('airports', '[{"type": "Feature", "properties": {"_id": "A1", "name": "Esb", )"
                  R"("_kat": "airport"}, "geometry": {"type": "Point", "coordinates": [32.99, 39.93]}}]');)");
        QVERIFY(wait_until([&] { return !key_of("shape_s1").isEmpty() && !key_of("def_1").isEmpty() &&
                                        !key_of("openaip:airports:A1").isEmpty(); }, 10000));
    }
    void cleanupTestCase() { test_support::close_quietly(w); }

    // The key of each drawn kind: project keys from the window's descriptors.
    void every_drawn_object_carries_its_key() {
        const std::vector<std::pair<const char*, const char*>> cases = {
            {"radar_0", "proje:radars:c:radar_0001"},      // the client id wins over the id
            {"radar_0_range", "proje:radars:c:radar_0001"},
            {"radar_1", "proje:radars:i:4"},               // 4.0 written as the page writes it
            {"radar_2", "proje:radars:n:2"},               // no id: the place in the list
            {"radar_3", "proje:radars:n:3"},               // empty client id and empty id
            {"lp_0", "proje:launch_points:i:true"},
            {"route_0", "proje:flight_routes:i:0"},        // zero is an id
            {"place_p1", "proje:places:c:place_77"},
            {"obstacle_o1", "proje:obstacles:i:o1"},
            {"shape_s1", "proje:custom_shapes:c:shape_c1"},
            {"shape_s1_pin", "proje:custom_shapes:c:shape_c1"},
            {"def_0", "proje:defense_systems:c:defense_system_0000000a"},
            {"def_1", "proje:defense_systems:n:1"},
            {"fr24_F1", "fr24:F1"},
            {"ais_V1", "ais:V1"},
            {"asterix_T7", "asterix:T7"},
            {"sat_25544", "sat:25544"},
            {"openaip:airports:A1", "openaip:airports:A1"},
        };
        for (const auto& [id, key] : cases) QCOMPARE(key_of(id), QString(key));
        // The same as the window finds the record by.
        for (std::size_t i = 0; i < w->radars.size(); ++i) {
            const Json want = teshis::proje_anahtari("radars", teshis::kaynak_tanimi("radars", w->radars[i], i));
            QCOMPARE(key_of(QString("radar_%1").arg(i)).toStdString(), want.get<std::string>());
        }
        // The descriptor travels with the entity, for the request.
        QCOMPARE(json_text::loads(value("JSON.stringify(__find('radar_0').zefTeshisKaynak)").toString().toStdString()),
                 json_text::loads(R"({"liste": "radars", "client_id": "radar_0001", "id": "r-a", "index": 0})"));
    }

    // The page's key of a descriptor, for the window's edge cases.
    void page_keys_of_descriptors() {
        const std::vector<std::pair<const char*, QVariant>> cases = {
            {R"({"liste": "radars", "client_id": "c7", "id": "x", "index": 1})", "proje:radars:c:c7"},
            {R"({"liste": "radars", "id": "x", "index": 1})", "proje:radars:i:x"},
            {R"({"liste": "radars", "index": 5})", "proje:radars:n:5"},
            {R"({"liste": "radars", "id": 4.0})", "proje:radars:i:4"},
            {R"({"liste": "radars", "id": true})", "proje:radars:i:true"},
            {R"({"liste": "radars", "id": 0})", "proje:radars:i:0"},
            {R"({"liste": "radars", "id": "", "index": 2})", "proje:radars:n:2"},
            {R"({"liste": "radars", "index": ""})", "proje:radars:n:"},
            {R"({"liste": "radars", "client_id": "", "id": 0})", "proje:radars:i:0"},
            {R"({"liste": "radars", "client_id": 0, "id": "a"})", "proje:radars:i:a"},
            {R"({"liste": "radars", "client_id": 42, "id": "a"})", "proje:radars:c:42"},  // as the window writes numbers
            {R"({"liste": "radars", "client_id": 1e-05})", "proje:radars:c:1e-05"},
            {R"({"liste": "radars", "client_id": 1e22})", "proje:radars:c:10000000000000000000000"},
            {R"({"liste": "radars", "client_id": [1, 2]})", "proje:radars:c:[1,2]"},
            {R"({"liste": "radars", "client_id": null, "id": null, "index": 3})", "proje:radars:n:3"},
            {R"({"liste": "radars", "id": 2.5})", "proje:radars:i:2.5"},
            {R"({"liste": "radars", "id": 1e-05})", "proje:radars:i:1e-05"},
            {R"({"liste": "radars", "id": -0.0})", "proje:radars:i:0"},
            {R"({"liste": "radars", "id": 1e20})", "proje:radars:i:100000000000000000000"},
            {R"({"liste": "radars", "id": 1e22})", "proje:radars:i:10000000000000000000000"},
            {R"({"liste": "radars", "index": true})", "proje:radars:n:true"},
            {R"({"liste": "radars"})", QVariant()},
            {R"({"liste": "radars", "id": ""})", QVariant()},
            {R"({"liste": "", "id": "a"})", QVariant()},
            {R"({"id": "a"})", QVariant()},
            {R"(["radars", "a"])", QVariant()},
            {"null", QVariant()},
        };
        for (const auto& [desc, key] : cases) {
            const QVariant got = value(QString("ZEF.APP6.anahtar(%1)").arg(desc));
            QVERIFY2(got == key || (!key.isValid() && got.isNull()), desc);
            // The window builds the same key from the same descriptor.
            const Json d = json_text::loads(desc);
            const Json mine = teshis::proje_anahtari(d.is_object() ? d.value("liste", Json()) : Json(), d);
            QVERIFY2(key.isValid() ? mine == Json(key.toString().toStdString()) : mine.is_null(), desc);
        }
    }

    // Each identity's colour and letter, read back from the drawn radar; the
    // empty code brings the automatic look back. One identity restyles only
    // its object: the scene is not drawn again.
    void radar_takes_its_identity_look() {
        value("(function(){window.__scenes = 0; var f=window.visualizeScene; window.visualizeScene=function(){"
              "__scenes++; return f.apply(null, arguments);};})(), 1");
        const QString key = "proje:radars:c:radar_0001";
        value("window.__kept = __find('radar_0'), 1");
        // Another object's painter is not called for this radar's identity.
        value("(function(){var e=__find('radar_1'), f=e.zefBoya; window.__others=0;"
              " e.zefBoya=function(){__others++; return f.apply(null, arguments);};})(), 1");
        const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
            {"03", "blue", "R0"},        {"02", "blue", "R0"},        {"04", "green", "R0"},
            {"01", "yellow", "R0"},      {"00", "yellow", "R0"},      {"05", "red", "R0"},
            {"06", "red", "R0"},         {"13", "blue", "[X] R0"},    {"15", "red", "[J] R0"},
            {"16", "red", "[K] R0"},     {"20", "yellow", "[S] R0"},  {"26", "red", "[S] R0"},
        };
        for (const auto& [code, colour, label] : cases) {
            value(QString("ZEF.APP6.teshisUygula('%1', '%2'), 1").arg(key, code));
            QCOMPARE(hue("radar_0", "point.color"), QString(colour));
            QCOMPARE(hue("radar_0_range", "polyline.material"), QString(colour));
            QCOMPARE(label_of("radar_0"), QString(label));
            QCOMPARE(value(QString("ZEF.APP6.kod('%1')").arg(key)).toString(), QString(code));
        }
        QVERIFY(value("__find('radar_0') === __kept && __scenes === 0 && __others === 0").toBool());

        // The launcher's automatic crimson differs from the hostile red.
        const QString lp = "proje:launch_points:i:true";
        const QString automatic = value("__find('lp_0').point.color.getValue(Cesium.JulianDate.now()).toCssHexString()").toString();
        value(QString("ZEF.APP6.teshisUygula('%1', '06'), 1").arg(lp));
        QCOMPARE(value("__find('lp_0').point.color.getValue(Cesium.JulianDate.now()).toCssHexString()").toString(),
                 QString("#ff3030"));
        value(QString("ZEF.APP6.teshisUygula('%1', ''), 1").arg(lp));
        QCOMPARE(value("__find('lp_0').point.color.getValue(Cesium.JulianDate.now()).toCssHexString()").toString(), automatic);
        value(QString("ZEF.APP6.teshisUygula('%1', ''), 1").arg(key));
        QCOMPARE(label_of("radar_0"), QString("R0"));
        QVERIFY(value("__find('radar_0').point.color.getValue(Cesium.JulianDate.now()).equals(Cesium.Color.DODGERBLUE)").toBool());
        // A code the page cannot read is the automatic look.
        value(QString("ZEF.APP6.teshisUygula('%1', '07'), 1").arg(key));
        QCOMPARE(value(QString("ZEF.APP6.kod('%1')").arg(key)).toString(), QString(""));
    }

    // Every kind of object shows the same identity in the same colour.
    void every_kind_turns_red_for_hostile() {
        const std::vector<std::pair<const char*, const char*>> cases = {
            {"lp_0", "point.color"},           {"route_0", "polyline.material.color"},
            {"place_p1", "point.color"},       {"obstacle_o1", "point.color"},
            {"shape_s1", "polygon.material.color"}, {"shape_s1_pin_edge", "polyline.material.color"},
            {"def_0", "point.color"},          {"def_0_ring", "polyline.material.color"},
            {"fr24_F1", "label.fillColor"},    {"ais_V1", "label.fillColor"},
            {"asterix_T7", "label.fillColor"}, {"sat_25544", "point.color"},
            {"openaip:airports:A1", "point.color"},
        };
        for (const auto& [id, graphic] : cases) {
            const QString before = hue(id, graphic);
            value(QString("ZEF.APP6.teshisUygula(__find('%1').zefTeshisKey, '06'), 1").arg(id));
            QVERIFY2(hue(id, graphic) == "red", id);
            value(QString("ZEF.APP6.teshisUygula(__find('%1').zefTeshisKey, ''), 1").arg(id));
            QVERIFY2(hue(id, graphic) == before, id);
        }
        // The defence system stays hostile through its next drawing when its record says so.
        w->defense_manager->systems[0]["teshis"] = "06";
        w->visualize_defense_systems();
        QVERIFY(wait_until([&] { return hue("def_0", "point.color") == "red"; }, 5000));
        w->defense_manager->systems[0].erase("teshis");
        w->visualize_defense_systems();
        QVERIFY(wait_until([&] { return hue("def_0", "point.color") == "blue"; }, 5000));
    }

    // In APP-6D mode the symbol's frame follows the identity; places take the
    // identity's digits into their symbol.
    void app6_frames_follow_the_identity() {
        w->_js_set_app6(true);
        QVERIFY(wait_until([&] { return value("!!__find('radar_0') && !!__find('radar_0').billboard").toBool(); }, 5000));
        QStringList frames;
        for (const char* code : {"03", "04", "01", "06", "16"}) {
            value(QString("ZEF.APP6.teshisUygula('proje:radars:c:radar_0001', '%1'), 1").arg(code));
            const QString img = value("__find('radar_0').billboard.image.getValue(Cesium.JulianDate.now())").toString();
            QCOMPARE(img, value(QString("ZEF.APP6.sembol(APP6_NESNE.sidc('radar', '%1'), {size: 26})").arg(code)).toString());
            frames << img;
        }
        frames.removeDuplicates();
        QCOMPARE(frames.size(), 5);  // 16 differs from 06 by its letter
        const QString place = "__find('place_p1').billboard.image.getValue(Cesium.JulianDate.now())";
        QVERIFY(wait_until([&] { return value("!!__find('place_p1').billboard").toBool(); }, 5000));
        const QString automatic = value(place).toString();
        value("ZEF.APP6.teshisUygula('proje:places:c:place_77', '06'), 1");
        const QString hostile = value(place).toString();
        QVERIFY(!hostile.isEmpty() && hostile != automatic);
        value("ZEF.APP6.teshisUygula('proje:places:c:place_77', ''), 1");
        QCOMPARE(value(place).toString(), automatic);
        value("ZEF.APP6.teshisUygula('proje:radars:c:radar_0001', ''), 1");
        w->_js_set_app6(false);
        QVERIFY(wait_until([&] { return value("!!__find('radar_0').point").toBool(); }, 5000));
    }

    // The live store arrives before its tracks: they are drawn in it later,
    // and a store without them brings the automatic look back.
    void live_identities_wait_for_their_tracks() {
        value(R"(ZEF.APP6.canliTeshisYukle({"ais:V9": "06", "fr24:F9": "13", "nesne:x": "06", "ais:V1": "99"}), 1)");
        w->run_js(R"(updateAISVessels('[{"id": "V1", "name": "Gemi", "lat": 39.7, "lon": 32.7}, )"
                  R"({"id": "V9", "name": "Yelken", "lat": 39.72, "lon": 32.72}]');)"
                  R"(updateFR24Flights('[{"id": "F1", "callsign": "THY1", "lat": 39.9, "lon": 32.5, "alt_m": 3000}, )"
                  R"({"id": "F9", "callsign": "PGT9", "lat": 39.91, "lon": 32.52, "alt_m": 3000}]');)");
        QVERIFY(wait_until([&] { return !key_of("ais_V9").isEmpty() && !key_of("fr24_F9").isEmpty(); }, 5000));
        QCOMPARE(hue("ais_V9", "label.fillColor"), QString("red"));
        QCOMPARE(hue("fr24_F9", "label.fillColor"), QString("blue"));
        QCOMPARE(label_of("fr24_F9"), QString("[X] PGT9"));
        QCOMPARE(value("ZEF.APP6.kod('ais:V1')").toString(), QString(""));  // an invalid code is not kept
        QCOMPARE(value("ZEF.APP6.kod('nesne:x')").toString(), QString(""));
        // A redraw of the track keeps its identity.
        w->run_js(R"(updateAISVessels('[{"id": "V9", "name": "Yelken", "lat": 39.73, "lon": 32.73}]');)");
        QVERIFY(wait_until([&] { return key_of("ais_V1").isEmpty(); }, 5000));
        QCOMPARE(hue("ais_V9", "label.fillColor"), QString("red"));
        // The next store replaces the live identities as a whole; project ones stay.
        value("ZEF.APP6.teshisUygula('proje:obstacles:i:o1', '04'), 1");
        value("ZEF.APP6.canliTeshisYukle({}), 1");
        QCOMPARE(hue("ais_V9", "label.fillColor"), QString("cyan"));
        QCOMPARE(label_of("fr24_F9"), QString("PGT9"));
        QCOMPARE(hue("obstacle_o1", "point.color"), QString("green"));
        value("ZEF.APP6.teshisUygula('proje:obstacles:i:o1', ''), 1");
    }

    // A choice shows at once; refreshing undoes it unless the window confirmed it.
    void a_refused_choice_is_undone() {
        const QString key = "proje:radars:i:4";
        value(QString("ZEF.APP6.teshisUygula('%1', '03'), __sent.length = 0, 1").arg(key));
        value(QString("ZEF.Teshis.sec('%1', '06', 'R1', __find('radar_1').zefTeshisKaynak), 1").arg(key));
        QCOMPARE(hue("radar_1", "point.color"), QString("red"));
        value("ZEF.Teshis.tazele(), 1");
        QCOMPARE(hue("radar_1", "point.color"), QString("blue"));
        QCOMPARE(value(QString("ZEF.APP6.kod('%1')").arg(key)).toString(), QString("03"));
        // Confirmed: the refresh leaves it.
        value(QString("ZEF.Teshis.sec('%1', '04', 'R1', __find('radar_1').zefTeshisKaynak), 1").arg(key));
        value(QString("ZEF.APP6.teshisUygula('%1', '04'), ZEF.Teshis.tazele(), 1").arg(key));
        QCOMPARE(hue("radar_1", "point.color"), QString("green"));
        // A live track's refused choice falls back to the automatic look.
        value("ZEF.Teshis.sec('ais:V9', '05', 'Yelken'), ZEF.Teshis.tazele(), 1");
        QCOMPARE(hue("ais_V9", "label.fillColor"), QString("cyan"));
        value(QString("ZEF.APP6.teshisUygula('%1', ''), 1").arg(key));
    }

    // The page drawing again from what it holds (units or symbology, a route
    // selection, another user's record) keeps what the window confirmed; a
    // drawing that brings the record a new code of its own wins.
    void page_redraws_keep_a_confirmed_identity() {
        const QString radar = "proje:radars:c:radar_0001", site = "proje:defense_systems:c:defense_system_0000000a";
        value("(function(){var f=ZEF.APP6.bagla; window.__bagla=f; ZEF.APP6.bagla=function(){"
              "var k=f.apply(null, arguments); if (k) __drawn[k]=(__drawn[k]||0)+1; return k;};})(), 1");
        value(QString("ZEF.APP6.teshisUygula('%1', '06'), ZEF.APP6.teshisUygula('%2', '06'), 1").arg(radar, site));
        struct Redraw {
            const char* what;
            const char* script;
            bool site_too;
            bool radar_too = true;  // false: only the arriving record is drawn
        };
        const std::vector<Redraw> cases = {
            {"units or symbology", "__ZEF.restyle()", true},
            {"a route selected", "ZEF.selectedRouteId = 0", false},
            {"no route selected", "ZEF.selectedRouteId = null", false},
            {"another user's record", "addRemoteEntity('radar', {name: 'RX', lat: 39.6, lon: 32.4, alt: 900, _meta: {client_id: 'radar_x'}})",
             false, false},
        };
        for (const Redraw& c : cases) {
            value(QString("window.__drawn = {}, %1, 1").arg(c.script));
            // It did draw the radar again, or (another user's record) left it as it was.
            QVERIFY2(value(QString("__drawn['%1'] > 0").arg(radar)).toBool() == c.radar_too, c.what);
            QVERIFY2(hue("radar_0", "point.color") == "red", c.what);
            QVERIFY2(hue("radar_0_range", "polyline.material") == "red", c.what);
            if (c.site_too) {
                QVERIFY2(value(QString("__drawn['%1'] > 0").arg(site)).toBool(), c.what);
                QVERIFY2(hue("def_0", "point.color") == "red", c.what);
            }
        }
        value("ZEF.APP6.bagla = __bagla, 1");
        value(QString("ZEF.APP6.teshisUygula('%1', ''), 1").arg(site));

        // The window's next drawing with the record's own new code wins, and so does its clearing.
        w->radars[0]["teshis"] = "04";
        w->visualize_full_scene(false);
        QVERIFY(wait_until([&] { return hue("radar_0", "point.color") == "green"; }, 10000));
        QCOMPARE(value(QString("ZEF.APP6.kod('%1')").arg(radar)).toString(), QString("04"));
        w->radars[0].erase("teshis");
        w->visualize_full_scene(false);
        QVERIFY(wait_until([&] { return hue("radar_0", "point.color") == "blue"; }, 10000));
        QCOMPARE(value(QString("ZEF.APP6.kod('%1')").arg(radar)).toString(), QString(""));
    }

    // Right-click on a radar opens the identity menu; a choice sends the request.
    void menu_sends_the_identity_request() {
        value("__sent.length = 0, 1");
        // A real right-click where the radar stands.
        w->run_js("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(32.75, 39.85, 90000)}); __ZEF.redraw();");
        QVERIFY(right_click_until_menu("radar_0"));
        QCOMPARE(value("document.querySelector('#zefTeshisMenu .zef-teshis-baslik').textContent").toString(), QString("R0"));
        QCOMPARE(value("Array.from(document.querySelectorAll('#zefTeshisMenu .zef-teshis-baglam'))"
                       ".map(function (e) { return e.textContent; }).join('|')").toString(),
                 QString("Gerçek|Tatbikat|Simülasyon"));
        const QStringList labels = value("Array.from(document.querySelectorAll('#zefTeshisMenu button.zef-teshis-kod'))"
                                         ".map(function (b) { return b.textContent; })").toStringList();
        QCOMPARE(labels.size(), 22);
        for (const char* l : {"Beklemede", "Varsayılan Dost", "Düşman", "Tatbikat · Şüpheli (Joker)",
                              "Tatbikat · Düşman (Faker)", "Simülasyon · Tarafsız", "Otomatik"})
            QVERIFY2(labels.contains(QString::fromUtf8(l)), l);
        QVERIFY(!value("!!document.querySelector('#zefTeshisMenu .zef-teshis-nesne')").toBool());
        // The map's own menu stays reachable through the object, as its first entry.
        QCOMPARE(value("document.querySelector('#zefTeshisMenu button').className").toString(), QString("zef-teshis-harita"));
        QCOMPARE(value("document.querySelector('#zefTeshisMenu .zef-teshis-harita').textContent").toString(),
                 QString::fromUtf8("Harita menüsü…"));
        value("document.querySelector('#zefTeshisMenu button[data-kod=\"15\"]').click(), 1");
        QVERIFY(!value("!!document.getElementById('zefTeshisMenu')").toBool());
        QCOMPARE(sent(), json_text::loads(R"([["onTeshisAta", {"anahtar": "proje:radars:c:radar_0001", "kod": "15", "ad": "R0",
            "kaynak": {"liste": "radars", "client_id": "radar_0001", "id": "r-a", "index": 0}}]])"));
        QCOMPARE(label_of("radar_0"), QString("[J] R0"));  // shown before the window answers
        value("ZEF.Teshis.tazele(), 1");

        // Its map entry hands the window the point as a right-click on the map does.
        value("__sent.length = 0, 1");
        QVERIFY(right_click_until_menu("radar_0"));
        value("document.querySelector('#zefTeshisMenu .zef-teshis-harita').click(), 1");
        QVERIFY(!value("!!document.getElementById('zefTeshisMenu')").toBool());
        const Json map = sent();
        QCOMPARE(map.size(), std::size_t(1));
        QCOMPARE(map[0][0], Json("rightClickReceived"));
        QCOMPARE(map[0][1]["command"], Json("right_click"));
        QVERIFY2(std::abs(map[0][1]["lat"].get<double>() - 39.9) < 0.05 && std::abs(map[0][1]["lon"].get<double>() - 32.6) < 0.05 &&
                     map[0][1]["alt"].is_number(),
                 map.dump().c_str());

        // "Otomatik" sends the empty code; a live track's request has no descriptor.
        value("__sent.length = 0, ZEF.Teshis.menuAc(__find('ais_V9'), {x: 100, y: 100}, null), 1");
        QVERIFY(!value("!!document.querySelector('#zefTeshisMenu .zef-teshis-harita')").toBool());  // no ground point
        value("document.querySelector('#zefTeshisMenu button[data-kod=\"\"]').click(), 1");
        QCOMPARE(sent(), json_text::loads(R"([["onTeshisAta", {"anahtar": "ais:V9", "kod": "", "ad": "Yelken"}]])"));
        value("ZEF.Teshis.tazele(), 1");

        // A name is text, never markup; a feature's own window menu stays its first entry.
        value("__sent.length = 0, ZEF.Teshis.menuAc(__find('place_p1'), {x: 100, y: 100}, 'place_p1', {lat: 39.9, lon: 32.8, alt: 0}), 1");
        QVERIFY(!value("!!document.querySelector('#zefTeshisMenu .zef-teshis-harita')").toBool());
        QCOMPARE(value("document.querySelector('#zefTeshisMenu .zef-teshis-baslik').textContent").toString(),
                 QString("<b>Depo</b>"));
        QCOMPARE(value("document.querySelectorAll('#zefTeshisMenu b').length").toInt(), 0);
        value("document.querySelector('#zefTeshisMenu .zef-teshis-nesne').click(), 1");
        QCOMPARE(sent(), json_text::loads(R"([["featureRightClicked", {"command": "feature_right_click", "id": "place_p1"}]])"));
        // Escape closes without sending.
        value("__sent.length = 0, ZEF.Teshis.menuAc(__find('obstacle_o1'), {x: 100, y: 100}, 'obstacle_o1'), "
              "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), 1");
        QVERIFY(!value("!!document.getElementById('zefTeshisMenu')").toBool());
        QCOMPARE(sent().size(), std::size_t(0));
    }

    // Another user's record with a number for its client id: the page's request
    // names it by that number, and the window finds and stores it.
    void another_users_numeric_client_id_record_takes_its_identity() {
        const Json want = teshis::proje_anahtari("radars", Json{{"liste", "radars"}, {"client_id", 42}});
        QCOMPARE(want, Json("proje:radars:c:42"));
        w->radars.push_back(Json{{"name", "R9"}, {"lat", 39.65}, {"lon", 32.45}, {"alt", 900}, {"_meta", {{"client_id", 42}}}});
        value("addRemoteEntity('radar', {name: 'R9', lat: 39.65, lon: 32.45, alt: 900, _meta: {client_id: 42}}), 1");
        const QString find = "(function(){var d=__ZEF.viewer.dataSources;"
                             "for (var i=0;i<d.length;i++){var v=d.get(i).entities.values;"
                             "for (var j=0;j<v.length;j++) if (v[j].zefTeshisKey==='proje:radars:c:42' && v[j].point) return v[j];}"
                             "return null;})()";
        QVERIFY(value(QString("!!%1").arg(find)).toBool());
        value(QString("__sent.length = 0, ZEF.Teshis.menuAc(%1, {x: 100, y: 100}, null, null), "
                      "document.querySelector('#zefTeshisMenu button[data-kod=\"06\"]').click(), 1")
                  .arg(find));
        const Json got = sent();
        QCOMPARE(got.size(), std::size_t(1));
        const Json istek = got[0][1];
        QCOMPARE(istek["anahtar"], want);
        QCOMPARE(istek["kaynak"]["client_id"], Json(42));  // not its text
        test_support::grant({"manage_assets"});
        const Json stored = w->teshis_ata(istek);
        test_support::sign_out();
        QCOMPARE(stored, Json("06"));
        QCOMPARE(w->radars.back()["teshis"], Json("06"));
        QVERIFY(wait_until([&] { return value(QString("__hue(%1.point.color)").arg(find)).toString() == "red"; }, 5000));
        value("ZEF.Teshis.tazele(), ZEF.APP6.teshisUygula('proje:radars:c:42', ''), 1");
        w->radars.erase(w->radars.size() - 1);
        w->visualize_full_scene(false);
        QVERIFY(wait_until([&] { return !value(QString("!!%1").arg(find)).toBool(); }, 10000));
    }

    void coloured_scene_screenshot() {
        for (const char* k : {"'proje:radars:c:radar_0001', '06'", "'proje:radars:i:4', '03'", "'proje:radars:n:2', '04'",
                              "'proje:radars:n:3', '01'", "'proje:custom_shapes:c:shape_c1', '16'",
                              "'proje:flight_routes:i:0', '13'", "'ais:V9', '05'"})
            value(QString("ZEF.APP6.teshisUygula(%1), 1").arg(k));
        w->run_js("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(32.75, 39.82, 70000)}); __ZEF.redraw();");
        QVERIFY(!test_support::save_screenshots(*w, "identity_scene").isEmpty());
    }
};

QTEST_MAIN(TestIdentityGlobe)
#include "test_identity_globe.moc"
