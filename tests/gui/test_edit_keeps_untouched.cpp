// Every editor of a stored record, opened the way the user opens it, the real
// dialog renamed and OK: the stored record is as it was but its name. A field
// the record lacked stays absent (no default typed by nobody), a stored value
// goes back unrounded in either unit mode, and a key the dialog does not show
// stays.

#include "window/desk_shell.h"

#include "support/modal_script.h"
#include "support/study_window.h"
#include "support/test_root.h"
#include "support/window_test.h"
#include "utils/helpers.h"
#include "views/defense.h"
#include "views/pin_board.h"
#include "window/bridge.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Where the name the user changes lives: a drawn shape keeps it among its
// properties, a route point in its route's first point.
Json* name_holder(Json& r) {
    if (r.contains("properties")) return &r["properties"];
    if (r.contains("points") && r.contains("ozel_nokta")) return &r["points"][0];
    return &r;
}

// What the edit is meant to change or stamp is left out.
Json untouched_part(Json r) {
    name_holder(r)->erase("name");
    r.erase("_meta");
    return r;
}

std::string name_of(Json r) { return name_holder(r)->value("name", std::string()); }

Json meta(const std::string& cid) {
    return Json{{"client_id", cid}, {"created_by", "mehmet"}, {"created_at", "2024-01-01T00:00:00"}};
}

// One editor's road: where its record lives, how the user opens it, and the push it makes.
struct Road {
    std::function<void(MainWindow&, const Json&)> load;
    std::function<void(MainWindow&)> open;
    std::function<Json(const MainWindow&)> stored;
    std::string pushed;
};

const std::map<QString, Road>& roads() {
    static const std::map<QString, Road> r{
        {"radar",
         {[](MainWindow& w, const Json& rec) {
              w.radars = Json::array({rec});
              w.update_radar_list();
          },
          [](MainWindow& w) { w.edit_radar_by_index(0); }, [](const MainWindow& w) { return w.radars[0]; }, "radar"}},
        {"air defence",
         {[](MainWindow& w, const Json& rec) {
              w.defense_manager->systems = Json::array({rec});
              w.update_defense_list();
          },
          [](MainWindow& w) {
              w.lst_def->setCurrentRow(0);
              w.edit_selected_defense();
          },
          [](const MainWindow& w) { return w.defense_manager->systems[0]; }, "defense_system"}},
        {"launch point",
         {[](MainWindow& w, const Json& rec) {
              w.launch_points = Json::array({rec});
              w.update_launch_points_list();
          },
          [](MainWindow& w) {
              w.lst_launch_points->setCurrentRow(0);
              w.edit_selected_launch_point();
          },
          [](const MainWindow& w) { return w.launch_points[0]; }, "launch_point"}},
        {"place",
         {[](MainWindow& w, const Json& rec) { w.places = Json::array({rec}); },
          [](MainWindow& w) { w.bridge->onShapeOrObstacleEdit(R"({"id": "place_p1"})"); },
          [](const MainWindow& w) { return w.places[0]; }, "place"}},
        {"shape",
         {[](MainWindow& w, const Json& rec) { w.custom_shapes = Json::array({rec}); },
          [](MainWindow& w) { w.bridge->onShapeOrObstacleEdit(R"({"id": "shape_s1"})"); },
          [](const MainWindow& w) { return w.custom_shapes[0]; }, "custom_shape"}},
        {"obstacle",
         {[](MainWindow& w, const Json& rec) { w.obstacles = Json::array({rec}); },
          [](MainWindow& w) { w.bridge->onShapeOrObstacleEdit(R"({"id": "obstacle_o1"})"); },
          [](const MainWindow& w) { return w.obstacles[0]; }, "obstacle"}},
        {"route point",
         {[](MainWindow& w, const Json& rec) {
              // The terrain under every point: 300 m.
              w.terrain_raster = [](const Json& pts) {
                  shell_builder::RasterHeights r;
                  r.heights = std::vector<double>(pts.size(), 300.0);
                  r.source = "test";
                  return r;
              };
              w.flight_routes = Json::array({rec});
              w.update_route_list();
          },
          [](MainWindow& w) { w.edit_flight_point_by_index(0, 0); },
          [](const MainWindow& w) { return w.flight_routes[0]; }, "flight_route"}},
        {"route",
         {[](MainWindow& w, const Json& rec) {
              w.flight_routes = Json::array({rec});
              w.update_route_list();
          },
          [](MainWindow& w) { w.edit_route_by_index(0); }, [](const MainWindow& w) { return w.flight_routes[0]; },
          "flight_route"}},
    };
    return r;
}

// A key no editor shows.
const Json kForeign = Json{{"not", "shown"}, {"n", 7}};

}  // namespace

class TestEditKeepsUntouched : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
        test_support::quiet_window_settings();
        // The place form's categories, none of them the stored place's.
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
        helpers::set_resource_dir(dir.path().toStdString());
        pin_board::save_categories(json_text::loads(R"([{"id": "c1", "emoji": "🏠", "name": "Ev", "fields": ["Kat"]}])"));
    }
    void cleanupTestCase() {
        test_root::restore_app_dir();
        helpers::set_resource_dir("");
    }
    void cleanup() {
        test_support::sign_out();
        qApp->setProperty("unit_mode", QString());
    }

    void rename_only_keeps_the_rest_data() {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<Json>("record");
        QTest::addColumn<QString>("units");

        const Json radar{{"id", "r-1"},          {"name", "Radar Eksik"}, {"lat", 39.93}, {"lon", 32.86},
                         {"alt", 900.0},         {"range", 250.0},        {"ozel", kForeign}, {"teshis", "03"},
                         {"_meta", meta("radar_0000000000000001")}};
        QTest::newRow("radar") << "radar" << radar << "metric";
        QTest::newRow("radar, imperial") << "radar" << radar << "imperial";

        // The system of an older project: its number fields absent, a key of its own.
        Json hss = json_text::loads(R"({"name":"HSS Eksik","lat":39,"lon":32,"alt":900,"range_km":40})");
        hss["_meta"] = meta("defense_system_0000000a");
        QTest::newRow("air defence without its numbers") << "air defence" << hss << "metric";
        QTest::newRow("air defence without its numbers, imperial") << "air defence" << hss << "imperial";
        const Json full{{"name", "HSS Dolu"},        {"lat", 38.123456789},   {"lon", 27.987654321},
                        {"alt", 857.123456789},      {"max_range_km", 40.004}, {"min_alt_m", 12.5},
                        {"max_alt_m", 20000.4},      {"hit_probability", 0.875}, {"reaction_time_s", 7.25},
                        {"checked", false},          {"active", false},       {"grup", Json::array({"Kuzey"})},
                        {"ozel", kForeign},          {"_meta", meta("defense_system_0000000b")}};
        QTest::newRow("air defence, values a box rounds, imperial") << "air defence" << full << "imperial";

        // Without azimuth, elevation, step, range, flags and target, with a model this window does not list.
        const Json lp{{"id", "lp-1"},          {"name", "FN Eksik"},    {"lat", 39.5},      {"lon", 33.25},
                      {"alt", 850.0},          {"mass_kg", 1500.25},    {"drag_coeff", 0.3}, {"cross_area_m2", 0.5},
                      {"thrust_n", 90000},     {"isp_s", 230},          {"burn_time_s", 35}, {"rcs_model", "listede-yok"},
                      {"velocity_ms", 900},    {"ozel", kForeign},      {"_meta", meta("launch_point_0000000c")}};
        QTest::newRow("launch point, a model not listed") << "launch point" << lp << "metric";
        Json listed = lp;
        listed["rcs_model"] = "iha";
        QTest::newRow("launch point") << "launch point" << listed << "metric";

        // A category the window does not list; no height, note, fields, files or links.
        const Json place{{"id", "p1"},    {"category", "eski-kategori"}, {"name", "Yer Eksik"}, {"lat", 39.123456789},
                         {"lon", 32.5},   {"ozel", kForeign},            {"_meta", meta("place_p1")}};
        QTest::newRow("place") << "place" << place << "metric";

        const Json shape{{"id", "s1"},
                         {"type", "Feature"},
                         {"geometry", Json{{"type", "Polygon"},
                                           {"coordinates", json_text::loads("[[[32,39],[32.1,39],[32.1,39.1],[32,39]]]")}}},
                         {"properties", Json{{"name", "Çizim Eksik"}, {"ozel", kForeign}}},
                         {"grup", Json::array({"Bölge"})},
                         {"_meta", meta("custom_shape_0000000d")}};
        QTest::newRow("shape") << "shape" << shape << "metric";

        const Json obstacle{{"id", "o1"},     {"type", "obstacle"}, {"name", "Engel Eksik"}, {"lat", 39.2},
                            {"lon", 32.2},    {"ozel", kForeign},   {"_meta", meta("obstacle_0000000e")}};
        QTest::newRow("obstacle") << "obstacle" << obstacle << "metric";

        const Json route{{"id", "rt1"},
                         {"name", "Rota Eksik"},
                         {"points", Json::array({Json{{"name", "N1"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 1000.0}}})},
                         {"ozel", kForeign},
                         {"_meta", meta("flight_route_0000000f")}};
        QTest::newRow("route without a model") << "route" << route << "metric";
        // A point 50 m under the terrain (shown 0 m over it), one without a height, keys of their own.
        Json points = route;
        points["ozel_nokta"] = true;
        points["points"] = Json::array({Json{{"name", "N1"}, {"lat", 39.123456789}, {"lon", 32.0}, {"alt", 250.0},
                                              {"speed_kt", 250}},
                                        Json{{"name", "N2"}, {"lat", 39.2}, {"lon", 32.1}}});
        QTest::newRow("route point under the terrain") << "route point" << points << "metric";
        QTest::newRow("route point under the terrain, imperial") << "route point" << points << "imperial";
        Json unlisted = route;
        unlisted["rcs_model"] = "listede-yok";
        QTest::newRow("route with a model this window does not list") << "route" << unlisted << "metric";
    }
    void rename_only_keeps_the_rest() {
        QFETCH(QString, editor);
        QFETCH(Json, record);
        QFETCH(QString, units);
        test_support::grant({"manage_assets", "manage_pins", "manage_drawings"});
        test_support::StudyWindow t;
        MainWindow& w = t.w;
        w.is_cesium_ready = true;
        w.unit_mode = units;
        qApp->setProperty("unit_mode", units);
        w.rcs_models = Json{{"iha", Json{{"name", "İHA"}}}};
        w._yeniden_analiz_sorusu = [](const QString&, const QString&, const QStringList&) { return QString("İptal"); };
        const Road& road = roads().at(editor);
        road.load(w, record);

        const QString old_name = QString::fromStdString(name_of(record));
        QString title, renamed;
        // Anything that opens after OK (a refusal, a question) is noted and closed, and so is an
        // editor left open by it: the edit then fails on what it said.
        QStringList after_ok;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            QWidget* m = QApplication::activeModalWidget();
            if (!m) return;
            if (auto* box = qobject_cast<QMessageBox*>(m)) {
                after_ok << box->windowTitle() + ": " + box->text();
                box->buttons().value(0)->click();
            } else if (auto* d = qobject_cast<QDialog*>(m)) {
                after_ok << d->windowTitle() + " left open";
                d->reject();
            }
        });
        modal_script::ModalScript script(15000);
        script.then([&](QWidget* m) {
            title = m->windowTitle();
            // The box that shows the name, as the user finds it.
            for (QLineEdit* e : m->findChildren<QLineEdit*>())
                if (e->text() == old_name && renamed.isEmpty()) {
                    e->setText("Yeni Ad");
                    renamed = e->metaObject()->className();
                }
            closer.start(100);
            if (auto* bb = m->findChild<QDialogButtonBox*>()) bb->button(QDialogButtonBox::Ok)->click();
        });
        script.start();
        road.open(w);
        closer.stop();
        QVERIFY2(!script.timed_out(), qPrintable(title));
        QVERIFY2(!renamed.isEmpty(), qPrintable(title));
        QVERIFY2(after_ok.isEmpty(), qPrintable(after_ok.join("\n")));

        const Json after = road.stored(w);
        QCOMPARE(name_of(after), std::string("Yeni Ad"));
        const Json was = untouched_part(record), now = untouched_part(after);
        QVERIFY2(now == was, qPrintable(QString::fromStdString("was " + json_text::compact(was) + "\nnow " +
                                                               json_text::compact(now))));
        QCOMPARE(after["_meta"]["client_id"], record["_meta"]["client_id"]);
        QCOMPARE(t.pushed(road.pushed + " "), 1);
    }
};

QTEST_MAIN(TestEditKeepsUntouched)
#include "test_edit_keeps_untouched.moc"
