// The window's side of the globe: the full-scene redraw, merged coverage and
// the coverage layer menu, drawn shapes and their menu, view commands, fly-to
// and filters, each checked against the exact scripts a recording page keeps.

#include "window/desk_shell.h"

#include "server/account_control.h"
#include "window/bridge.h"
#include "config.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "utils/logger.h"
#include "views/defense.h"
#include "views/lookup_panel.h"
#include "views/sketch_tools.h"

#include <QAction>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QThread>
#include <QToolButton>
#include "views/holdings_tree.h"

#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <cmath>

using log_capture::LogCapture;
using test_support::box_shape;
using test_support::grant;
using test_support::RecordingPage;
using test_support::sign_out;
using test_support::wait_until;

namespace {

// Builds one radar's coverage result with n evenly spaced bearings: for n = 72 the step is 5
// degrees, from 0 up to 355. The coverage map goes from an altitude written as text to one range
// per bearing, so its lists must have the same n as the bearings.
Json circle(double lat, double lon, const Json& coverage, int n = 72) {
    Json az = Json::array();
    for (int i = 0; i < n; ++i) az.push_back(360.0 * i / n);
    return Json{{"radar_pos", {{"lat", lat}, {"lon", lon}}}, {"azimuths", az}, {"coverage", coverage}, {"span_deg", 360}};
}
// The same range at n bearings, which makes a full circle of radius r. Pass the same n here as to
// circle(); the palette test uses 24 for both.
Json km(double r, int n = 72) { return Json(std::vector<double>(std::size_t(n), r)); }

// The MergedCoverageRing of a merge call.
Json ring_of(const QString& script) {
    // The guard "visualizeMergedCoverage &&" is part of the head, so the match holds only for a
    // real draw call. The clear script and other scripts give a null Json, which merged_rings()
    // uses to skip them.
    const QString head = "visualizeMergedCoverage && visualizeMergedCoverage(";
    if (!script.startsWith(head)) return Json();
    // Cutting the head and two characters at the end leaves the bare JSON, since the call closes
    // with ");".
    return json_text::loads(script.mid(head.size(), script.size() - head.size() - 2).toStdString());
}
// Keeps the order in which the page received the rings, which the altitude and palette checks
// depend on.
std::vector<Json> merged_rings(const RecordingPage& page) {
    std::vector<Json> out;
    for (const QString& s : page.scripts)
        if (auto r = ring_of(s); !r.is_null()) out.push_back(r);
    return out;
}

// The JSON argument of a page call "prefix(<json>);".
Json argument(const QString& script, const QString& prefix) {
    // The prefix is cut off by length and not compared, so the caller must pass a script that
    // really begins with it. The last two characters, ");", go as well.
    return json_text::loads(script.mid(prefix.size(), script.size() - prefix.size() - 2).toStdString());
}

// The three arrays of a redraw script.
Json scene_arrays(const QString& script) {
    // The head is searched for instead of expected at position 0, because a redraw that asks for a
    // fit puts "window.ZEF_FIT_PENDING = true; " before it.
    const QString head = "visualizeScene && visualizeScene(";
    const int a = script.indexOf(head) + head.size();
    const int b = script.indexOf("); ZEF.selectedRouteId");
    // The call has three separate arguments. Putting brackets round them turns them into one JSON
    // array, so callers read assets at [0] and routes at [1].
    return json_text::loads(("[" + script.mid(a, b - a) + "]").toStdString());
}

// A separator has no text and comes out as an empty string, so a menu's layout can be compared
// along with its entries.
QStringList texts(QMenu* m) {
    QStringList out;
    for (QAction* a : m->actions()) out << a->text();
    return out;
}
// Matches the whole text, so in the layer menu the icon in front tells the merged entry of an
// altitude from the single-radar entry of the same altitude.
QAction* action(QMenu* m, const QString& text) {
    for (QAction* a : m->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Gives an empty text for a dialog that is not a QMessageBox, so a scripted answer can call it on
// whatever opens.
QString message_text(QWidget* m) {
    auto* box = qobject_cast<QMessageBox*>(m);
    return box ? box->text() : QString();
}

// An area from 39.0, 32.0 to 39.5, 32.5 with no further properties of its own. The cid ends up as
// the record's _meta client_id, which the editing test expects to find again after an edit.
Json shape(const std::string& id, const std::string& name, const std::string& cid = "") {
    return box_shape(id, name, 39.0, 32.0, 39.5, 32.5, Json::object(), cid);
}

// Runs `call` while a scripted answer closes the one box it opens; its title and text.
template <class F>
std::pair<QString, QString> one_box(F&& call, const QString& button = "OK") {
    // The script has to be started before `call` runs, because a modal box blocks inside `call`
    // until something closes it. If no box opens, both strings stay empty, and coverage_errors()
    // reads that as "no box shown".
    modal_script::ModalScript script(3000);
    QString title, text;
    script.then([&](QWidget* m) {
        title = m->windowTitle();
        text = message_text(m);
        modal_script::click_button(m, button);
    });
    script.start();
    call();
    return {title, text};
}

// A window whose page is a recording one; `ready` as if the scene had reported.
struct Recorded {
    MainWindow w;
    RecordingPage page;
    // With ready left false, the scene redraw, shapes and obstacles send nothing, while merged
    // coverage, view commands and fly-to calls are recorded all the same. Tests that need the
    // change in the middle set is_cesium_ready themselves.
    explicit Recorded(bool ready = false) {
        test_support::record_page(w, page);
        w.is_cesium_ready = ready;
    }
};

// Four corners, not closed by repeating the first one. As a search region it reads as latitudes 39
// to 40 and longitudes 32 to 33.
const char* const RECT = R"({"type":"rectangle","points":[{"lat":39.0,"lon":32.0},{"lat":39.0,"lon":33.0},{"lat":40.0,"lon":33.0},{"lat":40.0,"lon":32.0}]})";

// A satellite feed stand-in on its own thread: records where the request ran.
class FakeOrbitFeed : public QObject {
    Q_OBJECT
public:
    // Both fields are written on the feed's thread and read on the test's thread, hence the
    // atomics.
    std::atomic<int> asked{0};
    std::atomic<bool> on_own_thread{false};
    // Q_INVOKABLE lets the method be called by name through Qt's meta-object system, so a queued
    // call can be delivered on the thread the feed lives on.
    Q_INVOKABLE void compute_orbit_path(int norad_id) {
        // thread() is the thread the object was moved to. A direct call from the window's thread
        // would make the two differ and leave false here.
        on_own_thread = QThread::currentThread() == thread();
        // Written last on purpose of order: once the test sees the new id in `asked`,
        // on_own_thread already holds the answer for that same call.
        asked = norad_id;
    }
};

}  // namespace

// Qt Test runs the private slots in turn. A slot whose name ends in _data fills the rows for the
// slot of the same name, and init() and cleanup() run around every row, so each row starts signed
// out and builds its own window.
class TestMapView : public QObject {
    Q_OBJECT
private slots:
    // On the offscreen platform DISPLAY is removed from the environment, so code that looks for an
    // X display during the tests finds none.
    void initTestCase() {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    }
    // Runs before the test builds its window, so the window starts from the quiet settings and
    // with nobody signed in. Tests that need a permission call grant() themselves.
    void init() {
        test_support::quiet_window_settings();
        sign_out();
    }
    // A failed QVERIFY or QCOMPARE returns from the test at once, so anything that must be undone
    // for the next test belongs here and not at the end of a test body.
    void cleanup() {
        config::reset_overrides();
        sign_out();
    }

    // ---- full-scene redraw ---------------------------------------------

    void redraw_waits_for_the_scene_and_coalesces() {
        Recorded r;
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        w.visualize_full_scene(true);
        // A request made before the scene is ready is dropped, not queued: not even the timer is
        // created. That is why the wait below, longer than the 150 ms delay, sees no redraw after
        // the flag turns true.
        QVERIFY(!w._viz_timer);
        w.is_cesium_ready = true;
        QTest::qWait(250);
        QCOMPARE(page.count_containing("visualizeScene("), 0);  // a request before the scene was ready never redraws

        // Three calls at about 0, 50 and 100 ms. The check comes at about 180 ms: a timer counted
        // from the first call would have fired at 150, but one restarted by each call is due at
        // about 250.
        w.visualize_full_scene();
        QTest::qWait(50);
        // Only the middle call asks for a fit. The plain call after it must not cancel that wish,
        // which the ZEF_FIT_PENDING check further down confirms.
        w.visualize_full_scene(true);
        QTest::qWait(50);
        w.visualize_full_scene();
        QTest::qWait(80);
        QCOMPARE(page.count_containing("visualizeScene("), 0);  // 150 ms after the last call, not the first
        QVERIFY(wait_until([&] { return page.count_containing("visualizeScene(") == 1; }, 1000));
        // Longer than the delay, so a second redraw left over from the earlier calls would show up
        // in the count.
        QTest::qWait(200);
        QCOMPARE(page.count_containing("visualizeScene("), 1);
        // The page's own load may send its set-up script meanwhile; the redraw's three come together.
        std::vector<QString> redraw;
        for (const QString& x : page.scripts)
            if (!x.contains("USE_ION")) redraw.push_back(x);
        // One scene script followed by places, obstacles and drawn shapes. The three followers are
        // sent even when their lists are empty, which is how an emptied list gets cleared from the
        // globe.
        QCOMPARE(redraw.size(), std::size_t(4));
        QVERIFY(redraw[0].startsWith("window.ZEF_FIT_PENDING = true; visualizeScene && visualizeScene("));
        // The wish for a fit is used up by the redraw that carries it, so the next redraw does not
        // ask for one again.
        QVERIFY(!w._viz_fit_pending);
        // Then places, obstacles and drawn shapes.
        QCOMPARE(redraw[1], QString("window.visualizePlaces && visualizePlaces([]);"));
        QCOMPARE(redraw[2], QString("if (window.visualizeObstacles) visualizeObstacles([]);"));
        QCOMPARE(redraw[3], QString("if (window.visualizeCustomShapes) visualizeCustomShapes([]);"));
    }

    void empty_scene() {
        Recorded r(true);
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        // Calling the worker directly skips the timer, so the script is there as soon as the call
        // returns. No fit was asked for, so the script starts with the scene call itself.
        w._do_visualize_full_scene();
        QCOMPARE(page.scripts.at(0), QString("visualizeScene && visualizeScene([], [], []); ZEF.selectedRouteId = null;"));
    }

    void launch_point_rows_data() {
        QTest::addColumn<QString>("record");
        // How a number is written matters: 1.0 is compared as a float with a tolerance and must
        // arrive as a float, while 0 is compared by plain equality.
        QTest::addColumn<QString>("expected");  // keys that must hold these values
        QTest::addColumn<QStringList>("absent");
        // Metres per second become knots with the factor 1.94384: 250 * 1.94384 = 485.96. With no
        // missile model the rcsName key is left out altogether.
        QTest::newRow("velocity only") << R"({"name":"L","velocity_ms":250})"
                                       << R"({"speed_knts":485.96,"name":"L","range":0,"alpha":1.0,"angle":0,"heading":0,"max_range":0,"is_launcher":true,"lp_index":0})"
                                       << QStringList{"rcsName"};
        // 100 * 1.94384 = 194.384, so the 250 of velocity_ms is not used. The record has no name
        // and falls back to "Launcher".
        QTest::newRow("max speed wins") << R"({"max_speed_ms":100,"velocity_ms":250})" << R"({"speed_knts":194.384,"name":"Launcher"})"
                                        << QStringList{"rcsName"};
        // A zero max speed counts as not given, so the velocity is used: 250 gives 485.96 again.
        QTest::newRow("zero max speed") << R"({"max_speed_ms":0,"velocity_ms":250})" << R"({"speed_knts":485.96})" << QStringList{};
        // 25000 m / 1000 = 25.0 km, and a range in metres wins over the 99 given in kilometres.
        QTest::newRow("range in metres") << R"({"range_m":25000,"max_range_km":99})" << R"({"max_range":25.0})" << QStringList{};
        // A zero range_m counts as not given, and max_range_km is passed on without conversion.
        QTest::newRow("range in km") << R"({"range_m":0,"max_range_km":40})" << R"({"max_range":40})" << QStringList{};
        // The missile model takes the place of the launch point's own name, and rcs_model travels
        // as rcsName.
        QTest::newRow("missile model") << R"({"name":"L","missile_model":"SM-2","rcs_model":"Füze"})"
                                       << R"({"name":"SM-2","rcsName":"Füze"})" << QStringList{};
        // With a model but no rcs_model the key is present and null, unlike the rows without a
        // model, where the key is absent.
        QTest::newRow("model without rcs") << R"({"missile_model":"X"})" << R"({"name":"X","rcsName":null})" << QStringList{};
        // An inactive launch point is drawn at half alpha. The elevation becomes `angle` and the
        // azimuth becomes `heading`.
        QTest::newRow("inactive") << R"({"active":false,"elevation_deg":45,"azimuth_deg":90})"
                                  << R"({"alpha":0.5,"angle":45,"heading":90})" << QStringList{};
        // Unticking dims a launch point in the same way as deactivating it; it stays in the scene.
        QTest::newRow("unticked") << R"({"checked":false})" << R"({"alpha":0.5,"range":0})" << QStringList{};
    }
    void launch_point_rows() {
        QFETCH(QString, record);
        QFETCH(QString, expected);
        QFETCH(QStringList, absent);
        std::vector<std::string> warnings;
        const Json stored = Json::array({json_text::loads(record.toStdString())});
        // The radar list is empty, so the only asset that comes back is the launch point of this
        // row.
        const Json assets = MainWindow::_scene_assets(Json::array(), stored, warnings);
        QVERIFY(warnings.empty());
        QCOMPARE(assets.size(), std::size_t(1));
        const Json& lp = assets[0];
        const Json want = json_text::loads(expected.toStdString());
        for (const auto& [k, v] : want.items()) {
            // Converted values such as 485.96 are products of floating-point numbers, so they get
            // a tolerance of 1e-9. The second check makes sure the value was not sent as an
            // integer.
            if (v.is_number_float()) {
                QVERIFY2(lp.contains(k) && std::abs(lp[k].get<double>() - v.get<double>()) < 1e-9, k.c_str());
                QVERIFY2(lp[k].is_number_float(), k.c_str());
            } else {
                QVERIFY2(lp.value(k, Json("<none>")) == v, (k + " = " + json_text::dumps(lp.value(k, Json()))).c_str());
            }
        }
        for (const QString& k : absent) QVERIFY(!lp.contains(k.toStdString()));
        QCOMPARE(stored[0].contains("speed_knts"), false);  // the stored record is untouched
    }

    void radars_routes_and_selection() {
        Recorded r(true);
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        // One radar for each way to lose the range: R1 is unticked and R2 inactive, and both get
        // range 0. R3 has neither key, counts as ticked and active, and keeps its 60.
        w.radars = Json::array({Json{{"name", "R1"}, {"range", 150}, {"checked", false}},
                                Json{{"name", "R2"}, {"range", 90}, {"active", false}},
                                Json{{"name", "R3"}, {"range", 60}}});
        w.flight_path = Json::array({Json{{"lat", 1}, {"lon", 2}}});
        // The first id holds a quote and a backslash to test the escaping. Route 8 is hidden and
        // route 9 has no points, so these two are left out of the scene.
        w.flight_routes = Json::array({Json{{"id", "a\"b\\c"}, {"name", "Seçili"}, {"points", Json::array({Json{{"lat", 39}}})}},
                                       Json{{"id", 7}, {"checked", false}, {"points", Json::array({Json{{"lat", 40}}})}},
                                       Json{{"id", 8}, {"visible", false}, {"points", Json::array({Json{{"lat", 41}}})}},
                                       Json{{"id", 9}, {"points", Json::array()}}});
        // The selection is read by row: row 0 is route 0, whatever the leaf carries.
        w.lst_routes->addItem("Seçili");
        w.lst_routes->setCurrentRow(0);
        page.clear();  // the selection change has told the page already
        w._do_visualize_full_scene();
        const QString s = page.scripts.at(0);
        // The id a"b\c is written as a JSON string, with the quote and the backslash each escaped.
        // Put in raw, the quote would end the string early and break the whole script.
        QVERIFY(s.endsWith("); ZEF.selectedRouteId = \"a\\\"b\\\\c\";"));
        const Json args = scene_arrays(s);
        const Json& assets = args[0];
        QCOMPARE(assets[0]["range"], Json(0));
        // An unticked radar loses its range but keeps full alpha, whereas an unticked launch point
        // is dimmed to 0.5.
        QCOMPARE(assets[0]["alpha"], Json(1.0));
        QCOMPARE(assets[1]["range"], Json(0));
        QCOMPARE(assets[2]["range"], Json(60));
        QCOMPARE(w.radars[0]["range"], Json(150));  // the stored record keeps its range
        const Json& routes = args[1];
        QCOMPARE(routes.size(), std::size_t(3));  // flight path, the selected route, the unticked one
        QCOMPARE(routes[0], w.flight_path);
        // Route-wide values are carried by the route's points, so the first point is where the
        // selection, name and id are read. Absent texts arrive as "" and an absent rcsName as
        // null.
        QCOMPARE(routes[1][0]["isSelected"], Json(true));
        QCOMPARE(routes[1][0]["routeName"], Json("Seçili"));
        QCOMPARE(routes[1][0]["teshis"], Json(""));
        QCOMPARE(routes[1][0]["rcsName"], Json());
        QCOMPARE(routes[2][0]["isSelected"], Json(false));
        // checked = false only fades the line to half, while visible = false removes the route.
        QCOMPARE(routes[2][0]["lineAlpha"], Json(0.5));
        QCOMPARE(routes[2][0]["routeId"], Json(7));
        QCOMPARE(routes[2][0]["routeName"], Json(""));
        // The script is ASCII: the route name travels escaped.
        QVERIFY(s.contains("Se\\u00e7ili"));
    }

    void ballistic_trajectories() {
        std::vector<std::string> warnings;
        // Launch points are matched to results by the text form of their id, so the integer 2
        // finds the key "2". "1" is unticked and drops its trajectory; the record without an id
        // matches nothing and raises no warning.
        const Json lps = Json::array({Json{{"id", "1"}, {"checked", false}}, Json{{"id", 2}, {"active", false}},
                                      Json{{"id", "3"}, {"checked", false}}, Json{{"id", "3"}}, Json{{"name", "no id"}}});
        // The key "gone" has no launch point any more, so its trajectory must not be drawn.
        const Json results = Json{{"1", Json::array({Json{{"lat", 1}}})},
                                  {"2", Json::array({Json{{"lat", 2}, {"intercepted_by", "HSS"}}})},
                                  {"3", Json::array({Json{{"lat", 3}}})},
                                  {"gone", Json::array({Json{{"lat", 4}}})}};
        const Json setup = Json::array({Json{{"lat", 5}}});
        const Json b = MainWindow::_scene_ballistics(results, lps, setup, warnings);
        // Three remain of four results plus the set-up: "2", "3" and the set-up itself.
        QCOMPARE(b.size(), std::size_t(3));
        QCOMPARE(b[0][0]["lineAlpha"], Json(0.5));  // inactive launch point
        QCOMPARE(b[0][0]["intercepted_by"], Json("HSS"));
        QCOMPARE(b[1][0]["lat"], Json(3));  // of two records with id "3" the last (ticked) counts
        QCOMPARE(b[2], setup);              // the set-up being prepared comes last
        QVERIFY(warnings.empty());
    }

    void unreadable_records_are_left_out() {
        Recorded r;
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        LogCapture log;
        w.is_cesium_ready = true;
        // A bare number in place of a record cannot be read as a radar; the good radar beside it
        // must still be drawn.
        w.radars = Json::array({Json{{"name", "ok"}}, 42});
        // A text as velocity and a null range_m make the first two records unreadable. The third
        // is good and must survive its neighbours.
        w.launch_points = Json::array({Json{{"velocity_ms", "hızlı"}}, Json{{"name", "L2"}, {"range_m", Json()}},
                                       Json{{"name", "L3"}}});
        w.flight_routes = Json::array({Json{{"id", "r1"}}, Json{{"id", "r2"}, {"points", Json::array({1, 2})}},
                                       Json{{"id", "r3"}, {"points", Json::array({Json{{"lat", 1}}})}}});
        w._do_visualize_full_scene();
        // One radar, two launch points and two routes: r1 has no points and the points of r2 are
        // numbers instead of maps. Each is logged once and skipped on its own.
        QCOMPARE(log.count("kaydı okunamadı, sahneye alınmadı"), 5);
        QCOMPARE(page.count_containing("visualizeScene && visualizeScene("), 1);
        QVERIFY(page.contains("\"L3\""));
        QVERIFY(page.contains("\"routeId\": \"r3\""));
        QCOMPARE(page.scripts.size(), std::size_t(4));  // the rest of the scene follows
    }

    // ---- merged coverage -----------------------------------------------

    void merge_per_altitude() {
        Recorded r;
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        LogCapture log;
        // With no results at all the merge returns early: nothing is cleared on the page and
        // nothing is logged.
        w._merge_and_visualize_coverages();
        QVERIFY(page.scripts.empty());
        QCOMPARE(log.count("birleştirildi"), 0);

        // Results that hold no altitudes are a different case from no results: the old rings are
        // cleared and the merge reports 0 altitudes.
        w.coverage_results = Json::array({circle(39, 32, Json::object()), circle(39, 33, Json::object())});
        w._merge_and_visualize_coverages();
        QCOMPARE(page.scripts.size(), std::size_t(1));
        QCOMPARE(page.scripts[0], PageApi::merged_clear_script());
        QCOMPARE(log.count("Kapsama alanları birleştirildi: 0 yükseklik"), 1);

        page.clear();
        // At latitude 39 a step of 0.8 degrees of longitude is about 69 km, less than the 120 km
        // of two 60 km radii, so the circles at 1000 join into one ring. Only the first radar has
        // 3000, which gives the second ring.
        w.coverage_results = Json::array({circle(39, 32, Json{{"1000", km(60)}, {"3000", km(40)}}),
                                          circle(39, 32.8, Json{{"1000", km(60)}})});
        w._merge_and_visualize_coverages();
        auto rings = merged_rings(page);
        QCOMPARE(rings.size(), std::size_t(2));
        QCOMPARE(rings[0]["altitude"], Json("1000"));
        QCOMPARE(rings[0]["color"], Json("#2ecc71"));
        QCOMPARE(rings[1]["altitude"], Json("3000"));
        QCOMPARE(rings[1]["color"], Json("#3498db"));
        // 72 bearings give 72 points, and the first one is repeated to close the ring.
        QCOMPARE(rings[1]["positions"].size(), std::size_t(73));  // one circle: N + 1
        QCOMPARE(rings[0]["merged"], Json(true));
        // The key order inside a position is part of the check: "lon" is written first.
        QCOMPARE(rings[0]["positions"][0].begin().key(), std::string("lon"));

        page.clear();
        // Eight degrees of longitude are roughly 690 km here, so the two circles cannot touch and
        // stay separate rings. The colour follows the altitude and not the ring's place in the
        // list, so both are alike.
        w.coverage_results = Json::array({circle(39, 32, Json{{"1000", km(60)}}), circle(39, 40, Json{{"1000", km(60)}})});
        w._merge_and_visualize_coverages();
        rings = merged_rings(page);
        QCOMPARE(rings.size(), std::size_t(2));  // two areas of one altitude: same altitude, same colour
        QCOMPARE(rings[1]["altitude"], Json("1000"));
        QCOMPARE(rings[1]["color"], Json("#2ecc71"));
    }

    void merge_palette_keys_and_holes() {
        Recorded r;
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        LogCapture log;
        Json cov = Json::object();
        // The keys go in out of order, and sorting them as text would put "1000" ahead of "500".
        // The expected order further down therefore shows a sort by number.
        for (const char* k : {"7000", "500", "2000", "1000", "3000", "4000", "5000"}) cov[k] = km(30, 24);
        // "1000" and "1000.0" are equal as numbers but remain two altitudes with a ring and a
        // colour each, because results are grouped by the key's text.
        cov["1000.0"] = km(30, 24);
        cov["yüksek"] = km(30, 24);
        // The second radar is about 14 km away with the same 30 km radius, so at "1000" the two
        // merge and every key still yields exactly one ring.
        w.coverage_results = Json::array({circle(39, 32, cov, 24), circle(39.1, 32.1, Json{{"1000", km(30, 24)}}, 24)});
        w._merge_and_visualize_coverages();
        std::vector<std::string> order, colours;
        for (const Json& r : merged_rings(page)) {
            order.push_back(r["altitude"]);
            colours.push_back(r["color"]);
        }
        QCOMPARE(order, (std::vector<std::string>{"500", "1000", "1000.0", "2000", "3000", "4000", "5000", "7000"}));
        // Index 6 has the colour of index 0, so the palette holds six colours: the altitude 5000
        // is green again, like 500.
        QCOMPARE(colours[6], std::string("#2ecc71"));  // the seventh key wraps round the palette
        QCOMPARE(colours[2], std::string("#9b59b6"));
        // The key that is no number is logged and left out, so the closing message counts 8
        // altitudes and not 9.
        QCOMPARE(log.count("Kapsama yüksekliği sayı değil, birleştirmeye alınmadı: yüksek"), 1);
        QCOMPARE(log.count("Kapsama alanları birleştirildi: 8 yükseklik"), 1);

        // Radars around an uncovered middle: the hole travels with the ring.
        page.clear();
        Json around = Json::array();
        for (int i = 0; i < 8; ++i) {
            const double t = 2 * 3.14159265358979 * i / 8;
            // 0.9 degrees of latitude and 1.16 of longitude are both about 100 km, so the radars
            // stand on a circle around 39, 33. Neighbours are about 77 km apart and overlap with
            // 60 km radii, while the centre, 100 km from each radar, stays uncovered.
            around.push_back(circle(39 + 0.9 * std::cos(t), 33 + 1.16 * std::sin(t), Json{{"1000", km(60)}}));
        }
        w.coverage_results = around;
        w._merge_and_visualize_coverages();
        const auto rings = merged_rings(page);
        QCOMPARE(rings.size(), std::size_t(1));
        QCOMPARE(rings[0]["holes"].size(), std::size_t(1));
    }

    void coverage_errors_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("box");
        // A cancellation is recognised by the wording of the message, in Turkish or English and in
        // either case. Any other text counts as a failure.
        QTest::newRow("engine's cancel") << "Kapsama analizi iptal edildi." << false;
        QTest::newRow("capital CANCEL") << "USER CANCELLED" << false;
        QTest::newRow("capital IPTAL") << "IPTAL EDILDI" << false;
        QTest::newRow("failure") << "disk dolu" << true;
    }
    void coverage_errors() {
        QFETCH(QString, message);
        QFETCH(bool, box);
        MainWindow w;
        // The button and the bar are put into the state of a running analysis first; otherwise the
        // reset checked at the end would hold without any code having run.
        w.btn_stop_analysis->setEnabled(true);
        w.progress->setValue(40);
        // Used for the cancellations too: when no box opens, the title comes back empty and the
        // test goes on.
        const auto [title, text] = one_box([&] { w.on_coverage_error(message); });
        if (box) {
            QCOMPARE(title, QString("Kapsama"));
            QCOMPARE(text, "Hata: " + message);
        } else {
            QVERIFY(title.isEmpty());  // a cancellation shows no box
        }
        // The reset applies to both outcomes, so a cancelled run leaves the window ready for a new
        // one just as a failed run does.
        QVERIFY(!w.btn_stop_analysis->isEnabled());
        QCOMPARE(w.progress->value(), 0);
        QCOMPARE(w.progress->format(), QString("Hazır"));
    }

    // ---- coverage layer menu -------------------------------------------

    void layer_menu_sort_values_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("value");
        QTest::newRow("plain") << "1500" << 1500.0;
        QTest::newRow("metres and AGL") << "1500 m AGL" << 1500.0;
        QTest::newRow("glued m") << "1500m" << 1500.0;
        // Blanks are dropped everywhere, not only at the ends: " 2 000 " reads as 2000.
        QTest::newRow("blanks inside") << " 2 000 " << 2000.0;
        QTest::newRow("decimal") << "1000.0" << 1000.0;
        // A key without a readable number sorts as 0, which puts it in front of the positive
        // altitudes. The next test shows this with a"b\c standing before 500.
        QTest::newRow("letters") << "yüksek" << 0.0;
        QTest::newRow("AGL only") << "AGL" << 0.0;
        QTest::newRow("negative") << "-50" << -50.0;
    }
    void layer_menu_sort_values() {
        QFETCH(QString, key);
        QFETCH(double, value);
        // The value serves only for sorting; the menu still shows the key as it was written.
        QCOMPARE(MainWindow::_layer_sort_value(key), value);
    }

    void layer_menu_lists_and_toggles() {
        Recorded r;
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        QMenu* m = w.menu_layer_visibility;
        QVERIFY(m);
        // With no coverage the menu gets one disabled line, so it opens with an explanation
        // instead of being empty.
        w._populate_layer_visibility_menu();
        QCOMPARE(texts(m), QStringList{"Kapsama verisi yok"});
        QVERIFY(!m->actions()[0]->isEnabled());

        // The altitudes are collected across the radars, each key once, and listed for merged and
        // single coverage. The last record has bearings but no coverage and must add nothing and
        // raise nothing.
        w.coverage_results = Json::array({Json{{"coverage", {{"2000", km(1)}, {"500", km(1)}}}},
                                          Json{{"coverage", {{"1000", km(1)}, {"a\"b\\c", km(1)}}}}, Json{{"azimuths", {}}}});
        w._populate_layer_visibility_menu();
        QCOMPARE(texts(m), (QStringList{"🔗 Birleştirilmiş Kapsamalar", "🔗 a\"b\\c", "🔗 500", "🔗 1000", "🔗 2000",
                                        "📍 Tekil Radar Kapsamaları", "📍 a\"b\\c", "📍 500", "📍 1000", "📍 2000", "",
                                        "✓ Tümünü Göster", "✗ Tümünü Gizle"}));
        QVERIFY(page.scripts.empty());  // filling sends nothing
        for (QAction* a : m->actions())
            if (a->isCheckable()) QVERIFY(a->isChecked());
        // The first filling records each altitude as visible, because an altitude nobody has
        // switched yet starts out shown.
        QCOMPARE(w.merged_layer_visibility,
                 (Json{{"a\"b\\c", true}, {"500", true}, {"1000", true}, {"2000", true}}));
        QCOMPARE(w.coverage_layer_visibility.size(), std::size_t(4));

        // setChecked() emits toggled just as a click does, so this runs the handler that stores
        // the choice and tells the page.
        action(m, "🔗 1000")->setChecked(false);
        QCOMPARE(w.merged_layer_visibility["1000"], Json(false));
        QCOMPARE(page.scripts.back(), QString("window.toggleMergedCoverageLayer && toggleMergedCoverageLayer(\"1000\", false);"));
        action(m, "📍 a\"b\\c")->setChecked(false);
        QCOMPARE(page.scripts.back(),
                 QString("window.toggleCoverageLayer && toggleCoverageLayer(\"a\\\"b\\\\c\", false);"));
        // The page's own toggle counts too.
        w.bridge->onCoverageLayerToggled(R"({"alt":"500","visible":false})");
        // Refilling must take the ticks from the stored choices and not reset them to visible. The
        // actions are looked up by text again, since the menu has been filled anew.
        w._populate_layer_visibility_menu();
        QCOMPARE(action(m, "🔗 1000")->isChecked(), false);
        QCOMPARE(action(m, "🔗 500")->isChecked(), true);
        QCOMPARE(action(m, "📍 a\"b\\c")->isChecked(), false);
        QCOMPARE(action(m, "📍 500")->isChecked(), false);
        QCOMPARE(action(m, "📍 1000")->isChecked(), true);

        // Hiding everything sends one script that covers both page collections, with false as the
        // argument. The stored choices change too, or the next filling would tick the entries
        // again.
        action(m, "✗ Tümünü Gizle")->trigger();
        QVERIFY(page.scripts.back().endsWith("})(false);"));
        QVERIFY(page.scripts.back().contains("[Z.coverageByAlt, Z.mergedByAlt]"));
        w._populate_layer_visibility_menu();
        for (QAction* a : m->actions())
            if (a->isCheckable()) QVERIFY(!a->isChecked());
        action(m, "✓ Tümünü Göster")->trigger();
        QVERIFY(page.scripts.back().endsWith("})(true);"));
        for (const auto& [k, v] : w.coverage_layer_visibility.items()) QCOMPARE(v, Json(true));
        for (const auto& [k, v] : w.merged_layer_visibility.items()) QCOMPARE(v, Json(true));
    }

    void layer_menu_needs_view_layers() {
        MainWindow w;
        w.show();
        w.coverage_results = Json::array({Json{{"coverage", {{"1000", km(1)}}}}});
        // The signal is emitted by hand, so the permission check and the filling run without a
        // popup menu that would block the test.
        const auto box = one_box([&] { emit w.menu_layer_visibility->aboutToShow(); });
        QCOMPARE(box.first, QString("Permission Error"));
        QVERIFY(w.menu_layer_visibility->actions().isEmpty());
        grant({"view_layers"});
        emit w.menu_layer_visibility->aboutToShow();
        // Two headings, one altitude under each, the separator, and the entries for showing and
        // hiding all: seven in total.
        QCOMPARE(w.menu_layer_visibility->actions().size(), 7);
    }

    // ---- drawn shapes ----------------------------------------------------

    void finished_area_becomes_the_pending_shape() {
        Recorded r(true);
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        // The number is the count of saved shapes plus one. With none saved the first drawing is
        // number 1; with the three set below, the next one is number 4.
        w.on_draw_finished(RECT);
        QCOMPARE(w.last_drawn_shape["properties"]["name"], Json("Çizim-1"));
        w.custom_shapes = Json::array({shape("a", "A"), shape("b", "B"), shape("c", "C")});
        w.on_draw_finished(RECT);
        const Json first = w.last_drawn_shape;
        QCOMPARE(first["properties"],
                 (Json{{"name", "Çizim-4"}, {"type", "Polygon"}, {"color", "#ff0000"}, {"extrudedHeight", 0}, {"note", ""}}));
        QVERIFY(QRegularExpression("^[0-9a-f]{8}$").match(QString::fromStdString(first["id"])).hasMatch());
        QCOMPARE(first["type"], Json("Feature"));
        // The drawn vertices are kept as lat/lon maps in the order they came, as the one ring of
        // the polygon.
        QCOMPARE(first["geometry"]["coordinates"][0], json_text::loads(RECT)["points"]);
        std::vector<std::string> keys;
        // The order of the keys in the record is checked as well as their presence, by walking it
        // from the front.
        for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
        QCOMPARE(keys, (std::vector<std::string>{"id", "type", "properties", "geometry"}));
        QVERIFY(w.statusBar()->currentMessage().startsWith("Çizim algılandı."));
        const QString head = "if (window.visualizeCustomShapes) visualizeCustomShapes(";
        Json sent = argument(page.scripts.back(), head);
        // The page gets the three saved shapes and the pending one together, although the pending
        // one is not yet in custom_shapes.
        QCOMPARE(sent.size(), std::size_t(4));
        QCOMPARE(sent[3]["id"], first["id"]);  // the pending shape comes last
        QVERIFY(page.scripts.back().contains("\\u00c7izim-4"));

        // The pending shape is not counted as saved, so a second drawing gets the number 4 again.
        // It has a new id, and the page still receives four shapes, not five.
        w.on_draw_finished(RECT);  // replaces the pending one, same number
        QCOMPARE(w.last_drawn_shape["properties"]["name"], Json("Çizim-4"));
        QVERIFY(w.last_drawn_shape["id"] != first["id"]);
        QCOMPARE(argument(page.scripts.back(), head).size(), std::size_t(4));

        // Discarded from the page: gone, shapes resent, a notice.
        w.bridge->on_draw_discarded("{}");
        QVERIFY(w.last_drawn_shape.is_null());
        QCOMPARE(argument(page.scripts.back(), head).size(), std::size_t(3));
        QCOMPARE(w.statusBar()->currentMessage(), QString("Çizim işlemi iptal edildi ve silindi."));
    }

    void regions_and_picks() {
        Recorded r(true);
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        // From here the window waits for a region. The flag is cleared only by a drawing that
        // encloses an area, and the steps below offer several that do not.
        w._start_search_region_select();
        QCOMPARE(page.scripts.back(), QString("if(window.ZEF_Draw) ZEF_Draw.start('rectangle');"));
        QCOMPARE(w.statusBar()->currentMessage(), QString("Arama bölgesini seçmek için haritada bir dikdörtgen çizin."));
        w.on_draw_canceled();
        QCOMPARE(w.statusBar()->currentMessage(), QString("Çizim iptal edildi."));
        w.on_draw_finished(R"({"type":"polygon","points":[{"lat":1,"lon":2},{"lat":3,"lon":4}]})");
        QVERIFY(w._is_selecting_search_region);  // a cancel or two vertices leave it waiting
        w.on_draw_finished(R"({"type":"point","points":[{"lat":41.5,"lon":29.25},{"lat":1,"lon":1}]})");
        QVERIFY(w._is_selecting_search_region);
        // A route drawing is written to the flight profile, even with a single vertex, and does
        // not count as the region.
        w.on_draw_finished(R"({"type":"route","points":[{"lat":41,"lon":29}]})");
        QCOMPARE(w.statusBar()->currentMessage(), QString("1 waypoint uçuş profiline yazıldı."));
        QVERIFY(w._is_selecting_search_region);

        // Both wait: the assistant takes the region, the search keeps waiting.
        w._is_selecting_ai_region = true;
        // Both flags are set at once to pin the order: one rectangle serves one request, and the
        // assistant's comes first. The second rectangle then goes to the search.
        w.on_draw_finished(RECT);
        QVERIFY(!w._is_selecting_ai_region);
        QVERIFY(w._is_selecting_search_region);
        QVERIFY(w.last_drawn_shape.is_null());
        w.on_draw_finished(RECT);
        QVERIFY(!w._is_selecting_search_region);
        QVERIFY(w.search_dock->region_filter.has_value());
        // The filter's order is lowest latitude, highest latitude, lowest longitude, highest
        // longitude.
        QCOMPARE(*w.search_dock->region_filter, (std::array<double, 4>{39.0, 40.0, 32.0, 33.0}));
        QCOMPARE(w.statusBar()->currentMessage(), QString("Arama bölgesi başarıyla sınırlandırıldı."));
        // A rectangle drawn as a region is used up by the request and must not also turn into a
        // pending shape.
        QVERIFY(w.last_drawn_shape.is_null());
    }

    void bad_drawing_messages_data() {
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << "{points: [";
        QTest::newRow("an array") << "[1, 2, 3]";
        // The bad vertex stands between two good ones, so it is not enough to look at the first
        // element.
        QTest::newRow("a vertex that is not a map") << R"({"points":[{"lat":1,"lon":2},5,{"lat":3,"lon":4}]})";
        QTest::newRow("points not a list") << R"({"points":"abc"})";
        // A latitude as text is refused in a drawing, although the fly-to for flights accepts one.
        QTest::newRow("lat that is text") << R"({"points":[{"lat":"x","lon":2},{"lat":1,"lon":2},{"lat":3,"lon":4}]})";
    }
    void bad_drawing_messages() {
        QFETCH(QString, message);
        MainWindow w;
        LogCapture log;
        // A pending shape and a waiting region are set up beforehand, so that the checks at the
        // end can show that a bad message changes neither.
        w.last_drawn_shape = shape("p", "Çizim-1");
        w._is_selecting_search_region = true;
        const auto [title, text] = one_box([&] { w.on_draw_finished(message); });
        QCOMPARE(title, QString("Hata"));
        QVERIFY(text.startsWith("Çizim verisi işlenemedi:\n"));
        QCOMPARE(log.count("Draw Finished islenirken hata: "), 1);
        QCOMPARE(w.last_drawn_shape["id"], Json("p"));
        QVERIFY(w._is_selecting_search_region);
    }

    void shapes_wait_for_the_scene() {
        Recorded r;
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        // The list is not empty, so the silence comes from the scene not being ready. An empty
        // obstacle list would be sent too once the scene is ready, as the redraw test shows.
        w.custom_shapes = Json::array({shape("a", "A")});
        w.visualize_custom_shapes();
        w.visualize_obstacles();
        QVERIFY(page.scripts.empty());
    }

    // ---- feature menu and editing ------------------------------------------

    void feature_menu_finds_its_record() {
        MainWindow w;
        QStringList titles;
        // Stands in for opening the menu and returns the chosen action. The first entry is the
        // heading with the record's name, and nullptr means nothing was chosen.
        w._feature_menu_exec = [&](QMenu* m) -> QAction* {
            titles << m->actions().first()->text();
            return nullptr;
        };
        // Three kinds of shape: a text id, a number as id, and a record with neither properties
        // nor name. The last one still gets a menu, with an empty name in the heading.
        w.custom_shapes = Json::array({shape("s1", "Alan"), Json{{"id", 5}, {"properties", {{"name", "Sayı"}}}},
                                       Json{{"id", "s2"}}});
        w.obstacles = Json::array({Json{{"id", 7}, {"name", "Direk"}}});
        w.last_drawn_shape = shape("pend", "Çizim-4");
        // None of these four calls may open a menu. "shape_5" fails because the text "5" is not
        // equal to the number 5, and "place_1" has a prefix this menu does not serve.
        w.show_feature_context_menu("shape_none");
        w.show_feature_context_menu("shape_pend");  // the pending shape is not in the list
        w.show_feature_context_menu("shape_5");     // a shape's id is compared as it is
        w.show_feature_context_menu("place_1");
        QVERIFY(titles.isEmpty());
        w.show_feature_context_menu("shape_s1");
        w.show_feature_context_menu("obstacle_7");  // an obstacle's id by its text form
        w.show_feature_context_menu("shape_s2");
        QCOMPARE(titles, (QStringList{"Seçili: Alan", "Seçili: Direk", "Seçili: "}));
    }

    void delete_from_the_menu() {
        Recorded r(true);
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        LogCapture log;
        // Chooses the delete entry whenever the feature menu would open, so the test only has to
        // answer the boxes that follow.
        w._feature_menu_exec = [](QMenu* m) { return action(m, "Haritadan Sil"); };
        w.custom_shapes = Json::array({shape("a", "A", "c-a"), shape("b", "B", "c-b"), shape("c", "C", "c-c")});

        // Without the permission: the refusal, no question, nothing deleted.
        modal_script::ModalScript refuse(3000);
        refuse.click("OK");
        refuse.start();
        w.show_feature_context_menu("shape_b");
        QCOMPARE(refuse.titles(), QStringList{"Permission Error"});
        QCOMPARE(w.custom_shapes.size(), std::size_t(3));

        grant({"manage_drawings"});
        modal_script::ModalScript yes(3000);
        QString question;
        yes.then([&](QWidget* m) {
            question = message_text(m);
            modal_script::click_button(m, "Yes");
        });
        yes.start();
        w.show_feature_context_menu("shape_b");
        QCOMPARE(yes.titles(), QStringList{"Silme Onayı"});
        QCOMPARE(question, QString("'B' silinecek, emin misiniz?"));
        QCOMPARE(w.custom_shapes.size(), std::size_t(2));
        // The neighbours on both sides are checked, so a deletion that took the wrong position
        // would be noticed.
        QCOMPARE(w.custom_shapes[0]["id"], Json("a"));
        QCOMPARE(w.custom_shapes[1]["id"], Json("c"));
        // The log line stands as evidence that the deletion was offered to the other stations:
        // there is no replica control in this window, so the push ends with this message.
        QCOMPARE(log.count("[SYNC] _sync_push_delete: replica_control yok"), 1);
        QCOMPARE(w.statusBar()->currentMessage(), QString("'B' isimli nesne silindi."));
        QCOMPARE(argument(page.scripts.back(), "if (window.visualizeCustomShapes) visualizeCustomShapes(").size(),
                 std::size_t(2));

        // Removed by a remote change while the question was open: nothing else goes.
        modal_script::ModalScript remote(3000);
        remote.then([&](QWidget* m) {
            // When the question was asked, "a" stood at position 0. After this erase "c" stands
            // there, so deleting by the remembered position would remove the wrong shape. The
            // record has to be looked up again after the answer.
            w.custom_shapes.erase(0);
            modal_script::click_button(m, "Yes");
        });
        remote.start();
        w.show_feature_context_menu("shape_a");
        // Confirms that the question really opened. Otherwise the unchanged list would prove
        // nothing.
        QCOMPARE(remote.done(), 1);
        QCOMPARE(w.custom_shapes.size(), std::size_t(1));
        QCOMPARE(w.custom_shapes[0]["id"], Json("c"));
        // Still 1, from the deletion of "b": a shape that was already gone is not pushed a second
        // time.
        QCOMPARE(log.count("[SYNC] _sync_push_delete: replica_control yok"), 1);
    }

    void editing_keeps_identity() {
        Recorded r(true);
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        LogCapture log;
        Json old = shape("s1", "Eski", "cid-1");
        old["properties"]["type"] = "Polygon";
        old["_meta"]["created_by"] = "mehmet";
        old["_meta"]["created_at"] = "2020-01-01T00:00:00";
        old["teshis"] = "26";
        old["extra"] = "gider";
        w.custom_shapes = Json::array({shape("s0", "Önce"), old});
        Json seen;
        // Takes the place of the edit dialog. It returns a new record with its own id and without
        // metadata, so whatever identity is found afterwards was carried over by the window.
        w._feature_editor = [&](const Json& args) -> std::optional<Json> {
            seen = args;
            return Json{{"id", "0f1e2d3c-aaaa-bbbb-cccc-000000000000"},
                        {"type", "Feature"},
                        {"geometry", {{"type", "Polygon"}, {"coordinates", args["points"].empty() ? Json::array() : Json::array({args["points"]})}}},
                        {"properties", {{"name", "Yeni"}, {"type", "restricted"}, {"extrudedHeight", 300.0}}}};
        };
        grant({"manage_drawings"});
        w._feature_menu_exec = [](QMenu* m) { return action(m, "Düzenle (Özellikler)"); };
        w.show_feature_context_menu("shape_s1");
        // An area goes to the editor as its ring of points, with lat at 0.0, while an obstacle
        // goes as a position with no points.
        QCOMPARE(seen["is_point_obstacle"], Json(false));
        QCOMPARE(seen["points"], old["geometry"]["coordinates"][0]);
        QCOMPARE(seen["lat"], Json(0.0));
        QCOMPARE(seen["obj_data"], old);
        // The edited record stays at its old position in the list. What the editor returned wins,
        // here the properties; the id, the creation data and the keys the editor did not return
        // come from the old record.
        const Json& now = w.custom_shapes[1];
        QCOMPARE(now["id"], Json("s1"));
        QCOMPARE(now["teshis"], Json("26"));
        QCOMPARE(now["properties"]["type"], Json("restricted"));
        QCOMPARE(now["extra"], Json("gider"));  // a key the editor does not show stays
        QCOMPARE(now["_meta"]["client_id"], Json("cid-1"));
        QCOMPARE(now["_meta"]["created_by"], Json("mehmet"));
        QCOMPARE(now["_meta"]["created_at"], Json("2020-01-01T00:00:00"));
        QCOMPARE(now["_meta"]["modified_by"], Json(""));  // the window's server client has nobody signed in
        // Local form of the time: date, "T" and whole seconds, with no fraction and no zone.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                    .match(QString::fromStdString(now["_meta"]["modified_at"]))
                    .hasMatch());
        QCOMPARE(log.count("[SYNC] _sync_push_entity: replica_control yok"), 1);
        QCOMPARE(w.statusBar()->currentMessage(), QString("Çizim nesnesi güncellendi."));

        // An obstacle: its position goes to the editor; without metadata it gets a client id.
        w.obstacles = Json::array({Json{{"id", 7}, {"name", "Direk"}, {"lat", 39.5}, {"lon", 32.5}, {"alt_msl", 1200}}});
        w._feature_editor = [&](const Json& args) -> std::optional<Json> {
            seen = args;
            return Json{{"name", "Direk 2"}, {"lat", 39.5}, {"lon", 32.5}};
        };
        w._edit_feature_obj(w.obstacles[0], "obstacle", 0);
        QCOMPARE(seen["is_point_obstacle"], Json(true));
        // The altitude handed to the editor is read from alt_msl.
        QCOMPARE(seen["alt"], Json(1200.0));
        QCOMPARE(seen["points"], Json::array());
        QCOMPARE(w.obstacles[0]["id"], Json(7));
        QVERIFY(QString::fromStdString(w.obstacles[0]["_meta"]["client_id"]).startsWith("obstacle_"));
        QCOMPARE(w.statusBar()->currentMessage(), QString("Yapay Mania güncellendi."));
        QVERIFY(page.scripts.back().startsWith("if (window.visualizeObstacles) visualizeObstacles("));

        // Records without an id are found by their position while they are still there.
        const Json twin = Json{{"name", "İsimsiz"}, {"lat", 39.0}, {"lon", 32.0}};
        // Two equal records without ids can be told apart only by position. Editing number 1 must
        // leave number 0 as it was.
        w.obstacles = Json::array({twin, twin});
        w._edit_feature_obj(w.obstacles[1], "obstacle", 1);
        QCOMPARE(w.obstacles[0], twin);
        QCOMPARE(w.obstacles[1]["name"], Json("Direk 2"));
        QVERIFY(w.obstacles[1]["id"].is_null());
        const Json moved = w.obstacles;
        w._feature_editor = [&](const Json&) -> std::optional<Json> {
            // After this erase, position 0 holds the record already renamed to "Direk 2", which no
            // longer equals the one being edited. The result is dropped instead of being written
            // over a stranger.
            w.obstacles.erase(0);  // a remote change while the editor is open
            return Json{{"name", "Direk 3"}};
        };
        w._edit_feature_obj(twin, "obstacle", 0);
        QCOMPARE(w.obstacles, Json::array({moved[1]}));


        // Cancelled: nothing changes, with the stand-in and with the real editor.
        const Json before = w.custom_shapes;
        // An empty optional means the user cancelled.
        w._feature_editor = [](const Json&) { return std::optional<Json>(); };
        w._edit_feature_obj(w.custom_shapes[1], "custom_shape", 1);
        w._feature_editor = nullptr;
        QString editor_name;
        {
            modal_script::ModalScript cancel(3000);
            cancel.then([&](QWidget* m) {
                // The cast leaves any other widget alone. The name is copied while the dialog is
                // open, to show that it was filled from the record.
                if (auto* dlg = qobject_cast<sketch_tools::FeatureEditDialog*>(m)) {
                    editor_name = dlg->txt_name->text();
                    dlg->reject();
                }
            });
            cancel.start();
            w._edit_feature_obj(w.custom_shapes[1], "custom_shape", 1);
            // The script ran to its end, so the dialog did open and the unchanged list is not the
            // result of nothing happening.
            QVERIFY(!cancel.timed_out());
        }
        QCOMPARE(editor_name, QString::fromStdString(w.custom_shapes[1]["properties"]["name"]));
        QCOMPARE(w.custom_shapes, before);

        // The real editor, renamed and accepted: the record keeps its id.
        {
            modal_script::ModalScript rename(3000);
            rename.then([&](QWidget* m) {
                if (auto* dlg = qobject_cast<sketch_tools::FeatureEditDialog*>(m)) {
                    dlg->txt_name->setText("Yeni Ad");
                    // Goes through the dialog's own accept step, where its fields are turned into
                    // the returned record; a bare accept() would pass that by.
                    dlg->_on_accept();
                }
            });
            rename.start();
            w._edit_feature_obj(w.custom_shapes[1], "custom_shape", 1);
            QVERIFY(!rename.timed_out());
        }
        QCOMPARE(w.custom_shapes[1]["properties"]["name"], Json("Yeni Ad"));
        QCOMPARE(w.custom_shapes[1]["id"], before[1]["id"]);
    }

    void about_box_opens() {
        Recorded r;
        MainWindow& w = r.w;
        QSize size;
        modal_script::ModalScript about(3000);
        about.then([&](QWidget* m) {
            // The size is read while the box is open, and accept() then lets show_about() return.
            size = m->size();
            if (auto* d = qobject_cast<QDialog*>(m)) d->accept();
        });
        about.start();
        w.show_about();
        QVERIFY(!about.timed_out());
        QCOMPARE(size, QSize(450, 250));
    }

    // ---- view and ribbon commands ------------------------------------------

    void app6_switch() {
        Recorded r;
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        // Without an argument the new mode is read from the button, and with no button it counts
        // as off.
        w.toggle_app6_symbology();  // no button, no argument: off
        QVERIFY(!w.app6_mode);
        QToolButton button;
        button.setCheckable(true);
        int handler_runs = 0;
        // Counts the toggled signals. The window must set the button's tick without emitting one,
        // or a connected handler would start the switch again.
        connect(&button, &QToolButton::toggled, [&] { ++handler_runs; });
        w.btn_app6 = &button;
        w.toggle_app6_symbology(true);
        QVERIFY(w.app6_mode);
        QCOMPARE(page.scripts.back(), QString("try{ typeof setApp6Mode==='function' && setApp6Mode(true); }catch(e){ "
                                              "console.error('[APP6] kip uygulanamadi', e); }"));
        QVERIFY(button.isChecked());
        QCOMPARE(handler_runs, 0);
        QCOMPARE(button.toolTip(), QString("APP-6D Symbology — Enabled (NATO common military symbols)\nClick to disable; "
                                           "assets revert to application icons."));
        QCOMPARE(w.statusBar()->currentMessage(), QString("APP-6D symbology enabled"));
        // The page's request while already on repeats the call.
        w.bridge->onApp6KipAc();
        // The request from the page is handled later, not inside the call, so the test waits. The
        // count of 2 is the first switch plus the repeat.
        QVERIFY(wait_until([&] { return page.count_containing("setApp6Mode(true)") == 2; }, 1000));
        QVERIFY(w.app6_mode);
        // Nothing connects this button to the window, so the test sets the tick as a click would
        // and then calls the switch without an argument.
        button.setChecked(false);  // as a click leaves it
        w.toggle_app6_symbology();
        QVERIFY(!w.app6_mode);
        QVERIFY(page.scripts.back().contains("setApp6Mode(false)"));
        QVERIFY(button.toolTip().startsWith("APP-6D Symbology — Disabled (App icons)\nWhen enabled, radar, air defense"));
        QCOMPARE(w.statusBar()->currentMessage(), QString("Application symbology (APP-6D disabled)"));
        // The button is a local variable. The window must let go of it before it is destroyed at
        // the end of the test.
        w.btn_app6 = nullptr;
    }

    void units_button_and_performance_panel() {
        Recorded r;
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        QToolButton unit;
        w.btn_unit_toggle = &unit;
        w.toggle_units_ribbon(true);
        QCOMPARE(w.unit_mode, QString("imperial"));
        QCOMPARE(unit.text(), QString("Unit:\nImperial"));
        QCOMPARE(page.scripts.back(), QString("window.setUnitMode && window.setUnitMode('imperial');"));
        w.toggle_units_ribbon(false);
        QCOMPARE(unit.text(), QString("Unit:\nMetric"));
        w.btn_unit_toggle = nullptr;
        // Only the two words reach the page.
        LogCapture log;
        page.clear();
        // The mode is placed between quotes in the script, so a text with a quote of its own would
        // change the script. It is refused with a log line, and the page gets nothing.
        w._js_set_units("metric'); alert(1); ('");
        QVERIFY(page.scripts.empty());
        QCOMPARE(log.count("Birim kipi reddedildi"), 1);

        // A dock in a hidden window never counts as visible, so the window has to be shown before
        // the checks with isVisible().
        w.show();
        QVERIFY(w.dck_perf->isHidden());
        // Without an argument the panel flips; with one it takes that state, and asking a hidden
        // panel to hide leaves it hidden.
        w.toggle_performance_panel();
        QVERIFY(w.dck_perf->isVisible());
        w.toggle_performance_panel();
        QVERIFY(w.dck_perf->isHidden());
        w.toggle_performance_panel(false);
        QVERIFY(w.dck_perf->isHidden());
        w.toggle_performance_panel(true);
        QVERIFY(w.dck_perf->isVisible());
    }

    void analyses_need_run_analysis() {
        MainWindow w;
        w.show();
        modal_script::ModalScript script(3000);
        QStringList boxes;
        // Two answers are queued, one for each refused command, and the order of the collected
        // texts follows the order of the commands.
        for (int i = 0; i < 2; ++i)
            script.then([&](QWidget* m) {
                boxes << m->windowTitle() + ": " + message_text(m);
                modal_script::click_button(m, "OK");
            });
        script.start();
        w.start_analysis_ribbon();
        w.start_ballistic_analysis_ribbon();
        QCOMPARE(boxes, (QStringList{"Yetki Hatası: Analiz başlatma yetkiniz bulunmuyor.",
                                     "Yetki Hatası: Analiz başlatma yetkiniz bulunmuyor."}));
        grant({"run_analysis"});
        QString shown;
        // Replaces the message box of the analysis code, so its text can be read without a modal
        // script.
        w._analiz_kutusu = [&](StudyControlMixin::AnalizKutusu, const QString& title, const QString& text) {
            shown = title + ": " + text;
            return true;
        };
        // The missing launch point is reported only once the permission check has passed, so this
        // message shows that the permission was accepted.
        w.start_ballistic_analysis_ribbon();  // permitted: on to the launch points (none here)
        QCOMPARE(shown, QString("Analiz: Lütfen en az bir (aktif ve işaretli) fırlatma noktası seçin."));
    }

    // ---- fly-to and filters ------------------------------------------------

    void fly_to_script_text() {
        const QString s = PageApi::fly_to_script("32.8", "39.9", "10000");
        const QStringList lines = s.split('\n');
        QCOMPARE(lines.size(), 14);
        // Longitude comes before latitude, as Cesium's fromDegrees expects, and the height is
        // last.
        QCOMPARE(lines[4], QString(24, ' ') + "destination: Cesium.Cartesian3.fromDegrees(32.8, 39.9, 10000),");
        QCOMPARE(lines[0], QString("(function() {"));
        QCOMPARE(lines[13], QString(12, ' ') + "}())");
        // The three numbers joined are taken off, which leaves the fixed part of the script. Its
        // length catches any change in wording or indentation that the four compared lines do not
        // show.
        QCOMPARE(s.size() - QString("32.839.910000").size(), 525);
    }

    void fly_to_targets_data() {
        QTest::addColumn<QString>("kind");  // flight, place or an asset kind
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("numbers");  // line 5's numbers, or empty: nothing sent
        QTest::addColumn<QString>("status");
        // A flight without an altitude is viewed from 10000. With one, 5000 is added to it: 1200 +
        // 5000 = 6200 in the next row.
        QTest::newRow("flight without alt_m") << "flight" << "TK1" << "32.8, 39.9, 10000" << "";
        QTest::newRow("flight at 1200 m") << "flight" << "TK2" << "33, 40, 6200" << "";
        QTest::newRow("flight not found") << "flight" << "TK9" << "" << "Uçuş bulunamadı: TK9";
        // A latitude written as text is drawn by the page, so the camera goes there too.
        QTest::newRow("flight with text latitude") << "flight" << "TK3" << "32.8, 39.9, 10000" << "";
        // Places use an offset of 3000, so a place without an altitude gets 3000 and one at 100.5
        // gets 3100.5. Ids are compared with their case.
        QTest::newRow("place without alt") << "place" << "p1" << "29.0, 41.0, 3000" << "";
        QTest::newRow("place, other case") << "place" << "P1" << "" << "Yer bulunamadı: P1";
        QTest::newRow("place, first of two") << "place" << "p2" << "30, 40, 3100.5" << "";
        // Assets are viewed from 5000 above their altitude: 850 + 5000 = 5850. A radar's id is its
        // position in the list.
        QTest::newRow("radar 0") << "radar" << "0" << "32.5, 39.5, 5850.0" << "🎯 Erzurum konumuna odaklanıldı.";
        // Blanks round the position are ignored, and an altitude that is an empty text counts as
        // 0. A record without a name is reported by its kind.
        QTest::newRow("radar without name") << "radar" << " 1 " << "33, 40, 5000.0" << "🎯 Radar konumuna odaklanıldı.";
        // A negative position is refused and does not count from the end of the list.
        QTest::newRow("radar -1") << "radar" << "-1" << "" << "Varlık bulunamadı: radar / -1";
        QTest::newRow("radar abc") << "radar" << "abc" << "" << "Varlık bulunamadı: radar / abc";
        QTest::newRow("radar past the end") << "radar" << "2" << "" << "Varlık bulunamadı: radar / 2";
        // The camera goes to the route's first point: 3000 + 5000 = 8000. A route is found by its
        // id, not by its position.
        QTest::newRow("route") << "route" << "r1" << "28, 41, 8000.0" << "🎯 Rota konumuna odaklanıldı.";
        QTest::newRow("route without points") << "route" << "r2" << "" << "Varlık bulunamadı: route / r2";
        QTest::newRow("defense") << "defense" << "0" << "34, 38, 5000.0" << "🎯 HSS konumuna odaklanıldı.";
        QTest::newRow("defense past the end") << "defense" << "1" << "" << "Varlık bulunamadı: defense / 1";
        // The id is tried first: "2" finds the record with that id although the list has only
        // positions 0 and 1.
        QTest::newRow("ballistic by id") << "ballistic" << "2" << "35, 37, 5000.0" << "🎯 İki konumuna odaklanıldı.";
        // No launch point has the id "1", so it is taken as a position. The altitude "100" is a
        // text and is still read as a number: 100 + 5000 = 5100.
        QTest::newRow("ballistic by position") << "ballistic" << "1" << "36, 36, 5100.0" << "🎯 Fırlatma Noktası konumuna odaklanıldı.";
        QTest::newRow("other kind") << "vessel" << "0" << "" << "Varlık bulunamadı: vessel / 0";
    }
    void fly_to_targets() {
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QFETCH(QString, numbers);
        QFETCH(QString, status);
        Recorded r;
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        // Emptied first, so that an expected empty status means that the call wrote nothing there.
        w.statusBar()->clearMessage();
        w.fr24_flights = Json{{"TK1", {{"lat", 39.9}, {"lon", 32.8}}},
                              {"TK2", {{"lat", 40}, {"lon", 33}, {"alt_m", 1200}}},
                              {"TK3", {{"lat", "39.9"}, {"lon", 32.8}}}};
        w.places = Json::array({Json{{"id", "p1"}, {"lat", 41.0}, {"lon", 29.0}},
                                Json{{"id", "p2"}, {"lat", 40}, {"lon", 30}, {"alt", 100.5}},
                                Json{{"id", "p2"}, {"lat", 0}, {"lon", 0}}});
        w.radars = Json::array({Json{{"name", "Erzurum"}, {"lat", 39.5}, {"lon", 32.5}, {"alt", 850}},
                                Json{{"lat", 40}, {"lon", 33}, {"alt", ""}}});
        w.flight_routes = Json::array({Json{{"id", "r1"}, {"points", Json::array({Json{{"lat", 41}, {"lon", 28}, {"alt", 3000}}})}},
                                       Json{{"id", "r2"}, {"name", "Boş"}}});
        w.defense_manager->systems = Json::array({Json{{"lat", 38}, {"lon", 34}, {"alt", 0}}});
        w.launch_points = Json::array({Json{{"id", "2"}, {"name", "İki"}, {"lat", 37}, {"lon", 35}},
                                       Json{{"id", "x"}, {"lat", 36}, {"lon", 36}, {"alt", "100"}}});
        if (kind == "flight")
            w._fly_to_fr24_flight(id);
        else if (kind == "place")
            w._fly_to_place(id);
        else
            w._fly_to_asset(kind, id);
        if (numbers.isEmpty()) {
            QVERIFY(page.scripts.empty());
        } else {
            // A place's card follows its flight.
            QCOMPARE(page.scripts.size(), std::size_t(kind == "place" ? 2 : 1));
            if (kind == "place") QVERIFY(page.scripts[1].startsWith("window.showCustomInfoCard && showCustomInfoCard("));
            // The row holds longitude, latitude and height as one text; they are split here
            // because the whole script is compared, not just its numbers.
            QCOMPARE(page.scripts[0], PageApi::fly_to_script(numbers.section(", ", 0, 0).toStdString(),
                                                                 numbers.section(", ", 1, 1).toStdString(),
                                                                 numbers.section(", ", 2, 2).toStdString()));
        }
        QCOMPARE(w.statusBar()->currentMessage(), status);
    }

    void satellites_and_filters() {
        Recorded r;
        MainWindow& w = r.w;
        RecordingPage& page = r.page;
        LogCapture log;
        w._fly_to_satellite(25544, 51.5, -0.1, 420.3);  // tracking stopped: the orbit request does nothing
        QCOMPARE(page.scripts, (std::vector<QString>{"window.flyToSatellite && flyToSatellite(25544, 51.5, -0.1, 420.3);"}));
        // A position that is not a finite number stops the call with a log line. The count is
        // still the one script from before.
        w._fly_to_satellite(25544, std::nan(""), 0, 400);
        QCOMPARE(page.scripts.size(), std::size_t(1));
        QCOMPARE(log.count("Sayfaya gönderilmedi: uydu konumu sonlu bir sayı değil"), 1);
        w._select_satellite(43013);
        // Selecting a satellite sends two calls in this order, the highlight first and then the
        // card.
        QCOMPARE(page.scripts[1], QString("window.highlightSatellite && highlightSatellite(43013);"));
        QCOMPARE(page.scripts[2], QString("window.showSatelliteInfoCard && showSatelliteInfoCard(43013);"));

        w._apply_satellite_map_filter({25544, 43013});
        // The ids travel as a JSON text inside a string argument, not as an array.
        QCOMPARE(page.scripts.back(), QString("window.filterSatellitesOnMap && filterSatellitesOnMap(\"[25544, 43013]\");"));
        w._apply_satellite_map_filter({});
        // An empty list and a cleared filter are different messages: the text "[]" here, null
        // after clearing.
        QCOMPARE(page.scripts.back(), QString("window.filterSatellitesOnMap && filterSatellitesOnMap(\"[]\");"));
        w._clear_satellite_map_filter();
        QCOMPARE(page.scripts.back(), QString("window.filterSatellitesOnMap && filterSatellitesOnMap(null);"));
        w._apply_fr24_filter({"THY-Çağrı", "a\"b"});
        const QString f = page.scripts.back();
        QCOMPARE(f, QString("window.filterFR24Flights && filterFR24Flights(\"[\\\"THY-\\\\u00c7a\\\\u011fr\\\\u0131\\\", "
                            "\\\"a\\\\\\\"b\\\"]\");"));
        // The page's string parses back to the ids unchanged.
        const Json text = json_text::loads(f.mid(f.indexOf('(') + 1, f.size() - f.indexOf('(') - 3).toStdString());
        QCOMPARE(json_text::loads(text.get<std::string>()), (Json::array({"THY-Çağrı", "a\"b"})));
        w._clear_fr24_filter();
        QCOMPARE(page.scripts.back(), QString("window.filterFR24Flights && filterFR24Flights(null);"));
    }

    void orbit_request_runs_on_the_feed_thread() {
        Recorded r;
        MainWindow& w = r.w;
        LogCapture log;
        QThread thread;
        auto* feed = new FakeOrbitFeed;
        // Moved before the thread starts and created without a parent, since Qt does not move an
        // object that has one.
        feed->moveToThread(&thread);
        thread.start();
        w.orbit_feed = feed;
        w._fly_to_satellite(25544, 51.5, -0.1, 420.3);
        // The request is queued to the other thread, so its effect has to be waited for.
        QVERIFY(wait_until([&] { return feed->asked == 25544; }, 2000));
        QVERIFY(feed->on_own_thread);
        // From the page: a text id, deferred; a text that is no whole number is an error.
        w.bridge->requestSatelliteOrbit("43013");
        QVERIFY(wait_until([&] { return feed->asked == 43013; }, 2000));
        w.bridge->requestSatelliteOrbit("uydu");
        // The text is turned into a number in the deferred part, so the failure appears later in
        // the log and not at the call.
        QVERIFY(wait_until([&] { return log.count("Bridge requestSatelliteOrbit deferred error: ") == 1; }, 2000));
        // The window lets go of the feed first, then the thread is ended and waited for, and only
        // then is the feed deleted, so no call can still be running in it.
        w.orbit_feed = nullptr;
        thread.quit();
        thread.wait();
        delete feed;
    }
};

// QTEST_MAIN creates the application object the widgets need and runs the slots. The moc file has
// to be included below it because the two Q_OBJECT classes are defined in this source file and not
// in a header.
QTEST_MAIN(TestMapView)
#include "test_map_view.moc"
