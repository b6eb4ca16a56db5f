// The window's map view on the real globe: an idle window draws no frames and
// costs next to no CPU, a change is drawn on request, and two radars' merged
// coverage (with the hole they leave), drawn shapes and a route are drawn;
// one altitude is switched off from the layer menu; a screenshot is saved.

#include "window/desk_shell.h"

#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "support/globe_window.h"
#include "support/window_test.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QTest>
#include "views/holdings_tree.h"

#include <QTreeWidget>
#include <QWebEngineView>

#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

using test_support::probe_page;
using test_support::wait_until;

namespace {

// CPU seconds used so far by this process and every process under it (the web
// engine's renderer and GPU processes).
double tree_cpu_seconds() {
    std::map<int, int> parent;
    std::map<int, double> ticks;
    QDir proc("/proc");
    for (const QString& name : proc.entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (!ok) continue;
        std::ifstream f("/proc/" + name.toStdString() + "/stat");
        std::string line;
        if (!std::getline(f, line)) continue;
        // Fields after the command name, which may hold blanks: state ppid ... utime(14) stime(15).
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        if (fields.size() < 13) continue;
        parent[pid] = std::stoi(fields[1]);
        ticks[pid] = std::stod(fields[11]) + std::stod(fields[12]);
    }
    const int self = int(getpid());
    double total = 0.0;
    for (const auto& [pid, t] : ticks) {
        for (int p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == self) {
                total += t;
                break;
            }
    }
    return total / double(sysconf(_SC_CLK_TCK));
}

Json circle_result(double lat, double lon, const Json& coverage) {
    Json az = Json::array();
    for (int i = 0; i < 360; ++i) az.push_back(i);
    return Json{{"radar_pos", {{"lat", lat}, {"lon", lon}, {"alt", 900}}}, {"azimuths", az}, {"coverage", coverage}, {"span_deg", 360}};
}

// Ranges per degree: `km` everywhere, `notch_km` between the two azimuths.
Json ranges(double km, int notch_from = -1, int notch_to = -1, double notch_km = 0) {
    Json r = Json::array();
    for (int a = 0; a < 360; ++a) r.push_back(a >= notch_from && a <= notch_to ? notch_km : km);
    return r;
}

}  // namespace

class TestMapViewGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    int frames() { return value("window.__ZEF.frames").toInt(); }
    // The canvas as the globe last drew it, without asking for a frame.
    QImage canvas() {
        const QString url = value("window.__ZEF.viewer.canvas.toDataURL('image/png')").toString();
        return QImage::fromData(QByteArray::fromBase64(url.mid(url.indexOf(',') + 1).toLatin1()), "PNG");
    }
    QDir log_dir() {
        return QDir(qEnvironmentVariableIsSet("TARVISK_LOG_DIR") ? qEnvironmentVariable("TARVISK_LOG_DIR") : QDir::tempPath());
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
        QVERIFY(value("window.__ZEF.viewer.scene.requestRenderMode === true").toBool());
    }

    void an_idle_window_draws_nothing() {
        // The scene-ready redraw and its follow-ups settle, the frame loop rests, and the web
        // engine's own work after the last frame (workers, collection) dies down.
        QVERIFY2(wait_until([&] { return !value("window.__ZEF.loopAwake()").toBool(); }, 30000),
                 "the frame loop never went to rest");
        QTest::qWait(6000);
        const int f0 = frames();
        const int p0 = value("window.__ZEF.passes").toInt();
        const double cpu0 = tree_cpu_seconds();
        QElapsedTimer t;
        t.start();
        QTest::qWait(4000);
        const double cores = (tree_cpu_seconds() - cpu0) / (double(t.elapsed()) / 1000.0);
        const int drawn = frames() - f0;
        const int passes = value("window.__ZEF.passes").toInt() - p0;
        qInfo("idle: %.3f cores over %.1f s, %d frames, %d passes", cores, double(t.elapsed()) / 1000.0, drawn,
              passes);
        QCOMPARE(drawn, 0);
        // At rest a few checks a second; a loop running every display frame makes some 240.
        QVERIFY2(passes <= 20, qPrintable(QString("%1 scene passes while idle").arg(passes)));
        // A resting window costs about a hundredth of a core here; Cesium's own loop costs a third.
        QVERIFY2(cores < 0.15, qPrintable(QString("idle window used %1 cores").arg(cores)));

        // A request wakes the loop, draws, and the loop rests again.
        w->run_js("window.__ZEF.redraw();");
        QVERIFY(wait_until([&] { return frames() > f0; }, 5000));
        QVERIFY2(wait_until([&] { return !value("window.__ZEF.loopAwake()").toBool(); }, 30000),
                 "the frame loop did not rest again after a request");
    }

    void a_change_is_drawn_on_request() {
        w->run_js("window.flyTo(32.9, 39.0, 900000);");
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.camera.positionCartographic.height < 1000000").toBool(); }, 8000));
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
        QTest::qWait(500);
        const int f0 = frames();
        // A committed magenta shape over the middle of the view.
        w->custom_shapes = Json::array(
            {test_support::box_shape("kare", "Kare", 38.8, 32.7, 39.2, 33.1, Json{{"color", "#ff00ff"}}, "c1")});
        w->visualize_custom_shapes();
        auto magenta_at_centre = [&] {
            const QImage img = canvas();
            if (img.isNull()) return false;
            const QColor c = img.pixelColor(img.width() / 2, img.height() / 2);
            return c.red() > 150 && c.blue() > 150 && c.green() < 120;
        };
        QVERIFY2(wait_until(magenta_at_centre, 8000), "the shape never reached the canvas");
        QVERIFY(frames() > f0);
        w->custom_shapes = Json::array();
        w->visualize_custom_shapes();
        QVERIFY2(wait_until([&] { return !magenta_at_centre(); }, 8000), "the removed shape stayed on the canvas");
    }

    void drawing_tool_kinds() {
        // What the tool sends for each kind, caught before the bridge.
        const QString sent = value(R"((function () {
            var out = [], send = __ZEF.send, cancelled;
            __ZEF.send = function (slot, obj) { out.push({ slot: slot, obj: obj }); };
            try {
              ZEF_Draw.start('circle'); ZEF_Draw.addPoint({lat: 39, lon: 32}); ZEF_Draw.addPoint({lat: 39, lon: 33});
              ZEF_Draw.start('rectangle'); ZEF_Draw.addPoint({lat: 39, lon: 32});
              ZEF_Draw.hover({lat: 39.5, lon: 32.5}); ZEF_Draw.addPoint({lat: 40, lon: 33});
              ZEF_Draw.start('point'); ZEF_Draw.addPoint({lat: 41, lon: 29, alt: 120});
              ZEF_Draw.start('route'); ZEF_Draw.addPoint({lat: 41, lon: 29, alt: 100});
              ZEF_Draw.addPoint({lat: 41.5, lon: 29.5, alt: 200}); ZEF_Draw.finish();
              ZEF_Draw.start('polygon'); ZEF_Draw.addPoint({lat: 1, lon: 1}); cancelled = ZEF_Draw.cancel();
            } finally { __ZEF.send = send; }
            return JSON.stringify({ out: out, cancelled: cancelled, active: ZEF_Draw.isActive() });
          })())").toString();
        const Json r = json_text::loads(sent.toStdString());
        QCOMPARE(r["out"].size(), std::size_t(4));
        for (const Json& m : r["out"]) QCOMPARE(m["slot"], Json("onDrawFinished"));
        const Json& circle = r["out"][0]["obj"];
        QCOMPARE(circle["type"], Json("circle"));
        QCOMPARE(circle["points"].size(), std::size_t(64));
        QVERIFY(std::abs(circle["points"][16]["lon"].get<double>() - 33.0) < 0.01);  // due east, on the edge
        QCOMPARE(r["out"][1]["obj"],
                 json_text::loads(R"({"type":"rectangle","points":[{"lat":39,"lon":32},{"lat":39,"lon":33},{"lat":40,"lon":33},{"lat":40,"lon":32}]})"));
        QCOMPARE(r["out"][2]["obj"], json_text::loads(R"({"type":"point","points":[{"lat":41,"lon":29,"alt":120}]})"));
        QCOMPARE(r["out"][3]["obj"]["type"], Json("route"));
        QCOMPARE(r["out"][3]["obj"]["points"].size(), std::size_t(2));
        QCOMPARE(r["cancelled"], Json(true));
        QCOMPARE(r["active"], Json(false));
    }

    void merged_coverage_shapes_route_and_a_layer_switched_off() {
        MainWindow& m = *w;
        // Radar A sees little to the east (a notch at 80..100 degrees); radar B, 150 km east,
        // covers beyond the notch: at 1000 m the two leave a pocket no radar sees.
        m.radars = Json::array({Json{{"name", "Radar A"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 900}, {"range", 100}},
                                Json{{"name", "Radar B"}, {"lat", 39.0}, {"lon", 33.736}, {"alt", 1100}, {"range", 80}}});
        m.coverage_results = Json::array({circle_result(39.0, 32.0, Json{{"1000", ranges(100, 80, 100, 30)}, {"3000", ranges(120)}}),
                                          circle_result(39.0, 33.736, Json{{"1000", ranges(80)}, {"3000", ranges(95)}})});
        m.flight_routes = Json::array({Json{{"id", "rota-1"},
                                            {"name", "Kuzey Rotası"},
                                            {"points", Json::array({Json{{"lat", 38.0}, {"lon", 31.0}, {"alt", 3000}},
                                                                    Json{{"lat", 39.6}, {"lon", 33.0}, {"alt", 3000}},
                                                                    Json{{"lat", 40.1}, {"lon", 34.8}, {"alt", 3000}}})}}});
        m.lst_routes->addItem("Kuzey Rotası");
        m.lst_routes->setCurrentRow(0);
        m.custom_shapes = Json::array({test_support::box_shape(
            "engel", "Yasak Bölge", 38.1, 33.0, 38.4, 33.6,
            Json{{"type", "restricted"}, {"color", "#e74c3c"}, {"extrudedHeight", 20000.0}, {"alt_msl", 0.0}}, "c2")});
        // A finished drawing on the page becomes the pending shape.
        m.bridge->onDrawFinished(R"({"type":"polygon","points":[{"lat":39.55,"lon":31.0},{"lat":39.85,"lon":31.2},{"lat":39.7,"lon":31.7}]})");
        QCOMPARE(m.last_drawn_shape["properties"]["name"], Json("Çizim-2"));

        m._merge_and_visualize_coverages();
        m.visualize_full_scene();
        QVERIFY(wait_until([&] { return value("!!(window.ZEF.mergedByAlt['1000'] && window.ZEF.mergedByAlt['3000'])").toBool(); }, 5000));
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('scene').entities.getById('route_rota-1')").toBool(); }, 5000));
        QCOMPARE(value("window.ZEF.selectedRouteId").toString(), QString("rota-1"));
        QCOMPARE(value("__ZEF.source('scene').entities.getById('route_rota-1').polyline.width.getValue()").toInt(), 5);
        QCOMPARE(value("window.viewer.entities.getById(window.ZEF.mergedByAlt['1000'][0]).polygon.hierarchy.getValue().holes.length").toInt(), 1);
        QCOMPARE(value("window.viewer.entities.getById(window.ZEF.mergedByAlt['3000'][0]).polygon.hierarchy.getValue().holes.length").toInt(), 0);
        QVERIFY(wait_until([&] { return value("__ZEF.pendingShapeId").toString() == QString::fromStdString(m.last_drawn_shape["id"]); }, 5000));
        QCOMPARE(value("__ZEF.source('shapes').entities.getById('shape_engel').polygon.extrudedHeight.getValue()").toDouble(), 20000.0);

        // The layer menu switches the merged 3000 m layer off on the page.
        test_support::grant({}, "admin");
        emit m.menu_layer_visibility->aboutToShow();
        QAction* off = nullptr;
        for (QAction* a : m.menu_layer_visibility->actions())
            if (a->text() == "🔗 3000") off = a;
        QVERIFY(off);
        off->setChecked(false);
        QVERIFY(wait_until([&] {
            return value("window.ZEF.mergedByAlt['3000'].every(function (id) { return window.viewer.entities.getById(id).show === false; })").toBool();
        }, 5000));
        QVERIFY(value("window.ZEF.mergedByAlt['1000'].every(function (id) { return window.viewer.entities.getById(id).show; })").toBool());

        w->run_js("window.flyTo(32.9, 39.0, 700000);");
        QTest::qWait(2500);
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
        QTest::qWait(1500);  // ground geometry arrives from the web workers
        const QString png = log_dir().filePath("map_view.png");
        QVERIFY(test_support::save_globe_png(w->web->page(), png));
        QVERIFY(!QImage(png).isNull());
        w->grab().save(log_dir().filePath("map_view_window.png"));
        qInfo("screenshot: %s", qPrintable(png));
        for (const QString& l : console) QVERIFY2(!l.contains("[JS ERROR]") && !l.contains("[Queue] script failed"), qPrintable(l));
    }

    void cleanupTestCase() {
        test_support::sign_out();
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestMapViewGlobe)
#include "test_map_view_globe.moc"
