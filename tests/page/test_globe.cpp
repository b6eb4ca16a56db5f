// The real globe page in the web engine: scene ready, WebGL and the globe up,
// bridge slots driven from the page, page functions driven from the window,
// terrain answers carrying their request ids (null where the globe has no
// height, and the workers saying so), and a screenshot.

#include "support/globe_window.h"
#include "support/window_test.h"

#include "window/terrain_service.h"

#include "analysis/detection_engine.h"
#include "analysis/footprint_engine.h"
#include "analysis/sightline_runner.h"
#include "config.h"
#include "utils/helpers.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

using test_support::GlobeWindow;
using test_support::wait_until;

class TestGlobe : public QObject {
    Q_OBJECT

    std::unique_ptr<GlobeWindow> w;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }

private slots:
    void initTestCase() {
        w = std::make_unique<GlobeWindow>();
        // A script sent once the document is there, before the scene exists, waits in the page's queue.
        const bool up = w->load_and_wait(60000, "window.__queuedEarly = (window.__queuedEarly || 0) + 1; "
                                                "window.__earlyBeforeReady = !window.__ZEF.isReady();");
        if (!up)
            for (const QString& l : w->console) qWarning("%s", qPrintable(l));
        QVERIFY2(up, "the page never reported its scene ready");
        QCOMPARE(w->scene_ready_count, 1);
    }

    void webgl_and_globe_are_up() {
        QVERIFY(value("!!(window.__ZEF.viewer && window.__ZEF.viewer.scene && window.__ZEF.viewer.scene.context)").toBool());
        QVERIFY(value("window.__ZEF.viewer.scene.context.webgl2 !== undefined").toBool());
        QVERIFY(value("!!window.__ZEF.viewer.scene.globe").toBool());
        QVERIFY(value("window.__ZEF.viewer.imageryLayers.length >= 1").toBool());
        QVERIFY(value("window.USE_ION === false && !window.Cesium.Ion.defaultAccessToken").toBool());
        QVERIFY(value("typeof window.APP_CONFIG === 'object' && 'HOME_VIEW' in window.APP_CONFIG").toBool());
        QVERIFY(value("window.appViewer === window.__ZEF.viewer && window.viewer === window.__ZEF.viewer").toBool());
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
    }

    void queued_scripts_ran_once_ready() {
        QCOMPARE(value("window.__queuedEarly").toInt(), 1);
        QCOMPARE(value("window.__earlyBeforeReady").toBool(), false);  // ran by the queue, after ready
        w->run_js("window.__queuedLate = 7;");
        QVERIFY(wait_until([&] { return value("window.__queuedLate").toInt() == 7; }, 3000));
    }

    void page_calls_reach_the_window() {
        auto& h = w->host;
        h.calls.clear();
        w->probe("__ZEF.send('rightClickReceived', {command: 'right_click', lat: 39.5, lon: 32.8, alt: 900})");
        w->probe("__ZEF.send('editRadar', {command: 'edit_radar', index: 2})");
        w->probe("ZEF_Draw.start('polygon')");
        w->probe("ZEF_Draw.addPoint({lat: 39, lon: 32}), ZEF_Draw.addPoint({lat: 39.1, lon: 32}), "
                 "ZEF_Draw.addPoint({lat: 39.1, lon: 32.1}), ZEF_Draw.finish()");
        w->probe("ZEF_Measure.start('los'), ZEF_Measure.addPoint({lat: 39, lon: 32, alt: 10}), "
                 "ZEF_Measure.addPoint({lat: 39.2, lon: 32.2, alt: 20})");
        w->probe("__ZEF.send('onAcilKod', {kod: '7700', callsign: 'THY1', lat: 40, lon: 30})");
        // The information card of a drawn shape: its name as text, its edit button reaches the editor.
        h.custom_shapes = Json::array({Json{{"id", "k1"}, {"properties", Json{{"name", "Alan <i>"}}}}});
        w->probe("visualizeCustomShapes([{id: 'k1', type: 'Feature', properties: {name: 'Alan <i>', color: '#00ff00'}, "
                 "geometry: {type: 'Polygon', coordinates: [[{lat: 39, lon: 32}, {lat: 39.2, lon: 32}, {lat: 39.2, lon: 32.2}]]}}])");
        w->probe("__ZEF.cardFor(__ZEF.source('shapes').entities.getById('shape_k1'))");
        QCOMPARE(w->probe("document.getElementById('zefInfoTitle').innerHTML").value("v").toString(), QString("Alan &lt;i&gt;"));
        w->probe("document.querySelector('#zefInfoActions button').click()");
        QVERIFY(wait_until([&] { return h.count("_edit_feature_obj") == 1; }, 3000));
        QCOMPARE(h.last("_edit_feature_obj")->args[1], Json("custom_shape"));
        QVERIFY(h.count("parse_info_card") >= 1);
        QVERIFY(h.count("selection_set_entity") >= 1);
        QVERIFY(wait_until([&] { return h.count("olcum_los_iste") == 1 && h.count("ikaz_ekle") == 1; }, 5000));
        QCOMPARE(h.last("set_last_clicked_point")->args[0], (Json{{"lat", 39.5}, {"lon", 32.8}, {"alt", 900.0}}));
        QCOMPARE(h.last("edit_radar_by_index")->args, Json::array({2}));
        QCOMPARE(h.count("on_draw_started"), 1);
        const Json drawn = json_text::loads(h.last("on_draw_finished")->args[0].get<std::string>());
        QCOMPARE(drawn["type"], Json("polygon"));
        QCOMPARE(drawn["points"].size(), std::size_t(3));
        QCOMPARE(h.last("olcum_los_iste")->args[1], Json("olcum-1"));
        QCOMPARE(h.last("ikaz_ekle")->args[0], Json("acil"));
    }

    void window_calls_reach_the_page() {
        w->run_js(R"(visualizeScene([{id: 1, name: "R<b>1</b>", lat: 39.9, lon: 32.8, alt: 900, range: 150, alpha: 1.0}],
                  [[{lat: 39, lon: 32, alt: 3000, routeId: 5, routeName: "Rota", lineAlpha: 1.0, isSelected: false},
                    {lat: 40, lon: 33, alt: 3000, routeId: 5, routeName: "Rota", lineAlpha: 1.0, isSelected: false}]], []);)");
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('scene').entities.getById('radar_0')").toBool(); }, 3000));
        QVERIFY(value("!!__ZEF.source('scene').entities.getById('route_5')").toBool());
        // A record's name is label text, never markup.
        QCOMPARE(value("__ZEF.source('scene').entities.getById('radar_0').label.text.getValue()").toString(),
                 QString("R<b>1</b>"));
        w->run_js("window.setUnitMode && window.setUnitMode('imperial');");
        QVERIFY(wait_until([&] { return value("__ZEF.unitMode").toString() == "imperial"; }, 3000));

        w->run_js("updateAsterixTargets([{id: 'T1', lat: 41, lon: 29, alt_m: 1500}, {id: 'T\"2', lat: 40, lon: 28}]);");
        w->run_js("window.filterAsterixTargets && filterAsterixTargets(" + QString::fromStdString(helpers::js_literal("[\"T\\\"2\"]")) + ");");
        QVERIFY(wait_until([&] { return value("__ZEF.asterix.filter && __ZEF.asterix.filter.size").toInt() == 1; }, 3000));
        QCOMPARE(value("__ZEF.source('asterix').entities.getById('asterix_T1').show").toBool(), false);
        QCOMPARE(value("__ZEF.source('asterix').entities.getById('asterix_T\"2').show").toBool(), true);
        QCOMPARE(value("flyToAsterixTarget('T1')").toBool(), true);
        QCOMPARE(value("flyToAsterixTarget('none')").toBool(), false);
        w->run_js("window.filterAsterixTargets && filterAsterixTargets(null);");
        QVERIFY(wait_until([&] { return value("__ZEF.asterix.filter === null").toBool(); }, 3000));

        w->run_js("if(window.__ZEF.viewer.scene.globe) window.__ZEF.viewer.scene.globe.depthTestAgainstTerrain = false;");
        w->run_js("window.__ZEF.viewer.scene.morphTo2D(0.0);");
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.scene.mode === Cesium.SceneMode.SCENE2D").toBool(); }, 5000));
        w->run_js("window.__ZEF.viewer.scene.morphTo3D(0.0);");
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.scene.mode === Cesium.SceneMode.SCENE3D").toBool(); }, 5000));
    }

    void redraws_keep_one_entity_per_id() {
        // A restyle (symbology switch) changes the entity an id already has; a record
        // left out goes; two records with one id give one entity and do not stop the rest.
        const QString r = value(R"((function () {
            var ds = __ZEF.source('obstacles');
            var o = function (id, name) { return { id: id, name: name, lat: 39, lon: 32, alt_msl: 100, radius: 50 }; };
            var n1 = visualizeObstacles([o('a', 'A'), o('b', 'B'), o('a', 'A again'), o('c', 'C')]);
            var a = ds.entities.getById('obstacle_a');
            setApp6Mode(true);
            var same = ds.entities.getById('obstacle_a') === a;
            var framed = !!a.billboard && !a.point;
            var name = a.label.text.getValue();
            setApp6Mode(false);
            var pointBack = !!a.point && !a.billboard;
            var n2 = visualizeObstacles([o('a', 'A2')]);
            var out = { n1: n1, same: same, framed: framed, name: name, pointBack: pointBack,
                        n2: n2, kept: ds.entities.getById('obstacle_a') === a, label2: a.label.text.getValue(),
                        bGone: !ds.entities.getById('obstacle_b') && !ds.entities.getById('obstacle_b_pin') };
            visualizeObstacles([]);
            return JSON.stringify(out);
          })())").toString();
        const Json got = json_text::loads(r.toStdString());
        QCOMPARE(got["n1"], Json(6));  // a, b, c with their rings
        QCOMPARE(got["same"], Json(true));
        QCOMPARE(got["framed"], Json(true));
        QCOMPARE(got["name"], Json("A"));  // the first record of an id is the one drawn
        QCOMPARE(got["pointBack"], Json(true));
        QCOMPARE(got["n2"], Json(2));
        QCOMPARE(got["kept"], Json(true));
        QCOMPARE(got["label2"], Json("A2"));
        QCOMPARE(got["bGone"], Json(true));

        // Pending is the last shape without metadata or still of the drawn kind "Polygon".
        const QString ring = "geometry: {type: 'Polygon', coordinates: [[{lat: 39, lon: 32}, {lat: 39.2, lon: 32}, {lat: 39.2, lon: 32.2}]]}";
        struct Case { const char* shapes; const char* pending; };
        const Case cases[] = {
            {"[{id: 'p', properties: {type: 'Polygon'}, RING}]", "p"},
            {"[{id: 'p', properties: {type: 'Polygon'}, _meta: {client_id: 'custom_shape_1'}, RING}]", "p"},
            {"[{id: 'q', properties: {type: 'restricted'}, _meta: {client_id: 'custom_shape_2'}, RING}]", ""},
            {"[{id: 'p', properties: {type: 'Polygon'}, RING}, {id: 'q', properties: {type: 'obstacle'}, _meta: {}, RING}]", ""},
        };
        for (const Case& c : cases) {
            const QString shapes = QString(c.shapes).replace("RING", ring);
            QCOMPARE(value("visualizeCustomShapes(" + shapes + "), String(__ZEF.pendingShapeId || '')").toString(), QString(c.pending));
        }
        value("visualizeCustomShapes([])");
    }

    void terrain_answers_name_their_request() {
        using shell_builder::TerrainService;
        QSignalSpy out(w->terrain.get(), &TerrainService::terrainHeightsFor);
        w->terrain->on_worker_terrain_request(
            QStringLiteral(R"({"request_id":"kapsama-7","points":[{"lon":32.8,"lat":39.9},{"lon":33,"lat":40}]})"));
        QVERIFY(wait_until([&] { return out.count() >= 1; }, 5000));
        QCOMPARE(out.at(0).at(0).toString(), QString("kapsama-7"));
        // The page has no terrain provider: no height, never a sea level of 0 m.
        QCOMPARE(out.at(0).at(1).value<Json>(), Json::array({nullptr, nullptr}));
        // The blocking road waits for its own answer: a precise caller hears the terrain is unread.
        const Json one = Json::array({Json{{"lat", 39.9}, {"lon", 32.8}}});
        QVERIFY(!w->terrain->_get_terrain_heights_sync(one, true).has_value());
        QVERIFY(!w->terrain->_arazi_yukseklikleri_kesin(one).has_value());
    }

    void sampling_failures_answer_null() {
        // Stand-in providers, for this call only: the page's sampling on a provider
        // whose tiles give a height, NaN or none, whose tiles fail, or that cannot be
        // sampled at all (then the globe's surface is the last resort).
        QSignalSpy out(w->terrain.get(), &shell_builder::TerrainService::terrainHeightsFor);
        const QString call = R"((function (provider, globeHeight, id) {
            var real = __ZEF.viewer;
            __ZEF.viewer = { terrainProvider: provider, scene: { globe: { getHeight: globeHeight } } };
            try {
              getTerrainHeightsDirect([{lat: 39, lon: 32}, {lat: 39.1, lon: 32.1}, {lat: 39.2, lon: 32.2},
                                       {lat: 'x', lon: 32}], id);
            } finally { __ZEF.viewer = real; }
            return true; }))";
        // Heights by latitude (radians): 39.0 -> a, 39.1 -> b, 39.2 -> c.
        const QString by_lat = "function (a, b, c) { return function (lat) { return lat > 0.684 ? c : (lat > 0.6815 ? b : a); }; }";
        const QString tiles = "function (tile) { return { tilingScheme: new Cesium.GeographicTilingScheme(), "
                              "requestTileGeometry: function () { return tile(); } }; }";
        w->probe(call + "((" + tiles + ")(function () { return Promise.resolve({"
                 "interpolateHeight: function (r, lon, lat) { return (" + by_lat + ")(812.5, NaN, undefined)(lat); },"
                 "createMesh: function () { return Promise.resolve(); } }); }), null, 'tiles')");
        w->probe(call + "((" + tiles + ")(function () { return Promise.reject(new Error('tile server down')); }), null, 'tile-failed')");
        w->probe(call + "({}, function (c) { return (" + by_lat + ")(undefined, Infinity, 640)(c.latitude); }, 'unsampled')");
        QVERIFY(wait_until([&] { return out.count() >= 3; }, 5000));
        std::map<QString, Json> got;
        for (const auto& a : out) got[a.at(0).toString()] = a.at(1).value<Json>();
        const std::map<QString, Json> expected{
            {"tiles", Json::array({812.5, nullptr, nullptr, nullptr})},
            {"tile-failed", Json::array({nullptr, nullptr, nullptr, nullptr})},
            {"unsampled", Json::array({nullptr, nullptr, 640, nullptr})},
        };
        for (const auto& [id, h] : expected)
            QVERIFY2(got[id] == h, qPrintable(id + ": " + QString::fromStdString(json_text::dumps(got[id]))));
    }

    void workers_hear_the_terrain_is_unread() {
        using shell_builder::TerrainService;
        // No raster for this test only: the later tests see the settings as they were,
        // however this one ends.
        struct NoRaster {
            NoRaster() {
                config::set("USE_LOCAL_DEM", false);
                config::set("DEM_PATH", "");
                config::set("DEM_PATH_HTTP", "");
            }
            ~NoRaster() {
                for (const char* k : {"USE_LOCAL_DEM", "DEM_PATH", "DEM_PATH_HTTP"}) config::set(k, Json());
            }
        } no_raster;
        auto wire = [&](auto* worker) {
            using W = std::remove_pointer_t<decltype(worker)>;
            connect(worker, &W::requestTerrain, w->terrain.get(), &TerrainService::on_worker_terrain_request);
            connect(w->terrain.get(), &TerrainService::terrainHeightsFor, worker, &W::on_terrain_heights_result);
        };
        const Json radar{{"name", "R1"}, {"lat", 39.9}, {"lon", 32.8}, {"alt", 900.0}, {"range", 5.0}};
        {
            // Line of sight: no source, so the verdict is not made over an assumed sea level.
            sightline_runner::SightlineRunner los(
                Json::array({Json{{"lat", 39.9}, {"lon", 32.8}, {"alt", 10.0}}, Json{{"lat", 39.95}, {"lon", 32.85}, {"alt", 10.0}}}),
                Json::array());
            wire(&los);
            QSignalSpy done(&los, &sightline_runner::SightlineRunner::finished);
            los.run();
            QCOMPARE(done.count(), 1);
            const Json r = done.at(0).at(0).value<Json>();
            QCOMPARE(r["arazi_kaynagi"], Json("yok"));
            QCOMPARE(r["segmentler"][0]["arazi"]["durum"], Json("bilinmiyor"));
        }
        {
            // Coverage: the unread points are reported, and give no ground under the antenna.
            footprint_engine::Options o;
            o.num_azimuths = 720;
            o.azimuth_end_deg = 0.5;
            footprint_engine::FootprintEngine cov(radar, Json::array({100}), o);
            wire(&cov);
            QSignalSpy fin(&cov, &footprint_engine::FootprintEngine::finished);
            QSignalSpy warn(&cov, &footprint_engine::FootprintEngine::warning);
            cov.run();
            QCOMPARE(fin.count(), 1);
            const Json rec = fin.at(0).at(0).value<Json>();
            QCOMPARE(warn.count(), 1);
            QVERIFY(rec.value("terrain_warning", std::string()).find("arazi yüksekliği vermedi") != std::string::npos);
            QVERIFY(rec["weather"]["radar_ground_m"].is_null());
        }
        {
            // Detection: the paths go by the radio horizon and are marked.
            const Json a{{"lat", 39.95}, {"lon", 32.8}, {"alt", 1500.0}};
            Json near = radar;
            near["range"] = 20.0;
            detection_engine::DetectionEngine det(Json::array({near}), Json::array({a, a}),
                                                  Json{{"angle_rcs", Json{{"0", 10.0}}}});
            wire(&det);
            QSignalSpy fin(&det, &detection_engine::DetectionEngine::finished);
            det.run();
            QCOMPARE(fin.count(), 1);
            const Json recs = fin.at(0).at(0).value<Json>();
            QVERIFY(!recs.empty());
            for (const Json& r : recs) QCOMPARE(r.value("terrain_degraded", false), true);
        }
    }

    void screenshot() {
        w->run_js("window.flyTo(32.8, 39.9, 3000000);");
        QTest::qWait(2500);
        QDir dir(qEnvironmentVariableIsSet("TARVISK_LOG_DIR") ? qEnvironmentVariable("TARVISK_LOG_DIR") : QDir::tempPath());
        const QString png = dir.filePath("globe.png");
        QVERIFY(w->save_canvas_png(png));
        QImage img(png);
        QVERIFY(!img.isNull());
        // Not a blank canvas: the globe's imagery gives many colours.
        QSet<QRgb> colours;
        for (int y = 0; y < img.height(); y += 16)
            for (int x = 0; x < img.width(); x += 16) colours.insert(img.pixel(x, y));
        QVERIFY2(colours.size() > 20, qPrintable(QString("only %1 colours").arg(colours.size())));
        w->grab().save(dir.filePath("globe_window.png"));
        qInfo("screenshot: %s", qPrintable(png));
    }

    void cleanupTestCase() { w.reset(); }
};

QTEST_MAIN(TestGlobe)
#include "test_globe.moc"
