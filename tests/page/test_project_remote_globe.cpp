// Another user's radar on the real globe: added, updated and removed through
// the synchroniser's page calls, drawn once per client id; a full redraw takes
// the single drawing over; screenshots are saved.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "support/window_test.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

class TestProjectRemoteGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // Entities drawn for one record: in the full drawing of its kind or as a single drawing (a part
    // kept hidden until the ground's batches are built again is not drawn).
    int drawn(const QString& key) {
        const QString cid = key.section('|', 1);
        return value("(function(){var n=__ZEF.remoteEntities.entities.values.filter(function (e) { return e.zefRemoteKey === '" +
                     key + "'; }).length; Object.keys(__ZEF.sources).forEach(function (s) { if (s === 'remoteEntities') return;"
                     " __ZEF.sources[s].entities.values.forEach(function (e) { var r = e.zefRecord;"
                     " if (r && r._meta && r._meta.client_id === '" + cid + "' && e.isShowing) n++; }); }); return n;})()")
            .toInt();
    }
    QString scene_label(const QString& cid) {
        return value("(function(){var e=__ZEF.sources.scene.entities.values.filter(function (x) { return x.zefRecord &&"
                     " x.zefRecord._meta && x.zefRecord._meta.client_id === '" + cid + "' && x.label; })[0];"
                     " return e ? e.label.text.getValue() : '';})()")
            .toString();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        w->replica_control = new ReplicaControl(nullptr, 5, w.get());
    }
    void cleanupTestCase() { test_support::close_quietly(w); }

    void remote_radar_added_updated_removed() {
        ReplicaControl& rc = *w->replica_control;
        const Json meta = Json{{"client_id", "radar_remote1"}};
        const auto ch = [&](const char* action, const Json& data) {
            Json c = Json{{"entity_type", "radar"}, {"action", action}, {"client_id", "radar_remote1"},
                          {"username", "editor"}, {"changed_at", "2026-02-02T12:00:00"}};
            if (!data.is_null()) c["data"] = data;
            return c;
        };
        QCOMPARE(rc.apply_remote_changes(Json::array({ch("create", Json{{"name", "Uzak Radar"}, {"lat", 39.9}, {"lon", 32.8},
                                                                         {"range", 40.0}, {"_meta", meta}})}),
                                         *w),
                 1);
        QVERIFY(wait_until([&] { return drawn("radar|radar_remote1") == 2; }, 10000));
        QCOMPARE(scene_label("radar_remote1"), QString("Uzak Radar"));
        w->run_js("window.flyTo(32.85, 39.9, 450000);");
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.camera.positionCartographic.height < 600000").toBool(); },
                           20000));
        test_support::save_screenshots(*w, "remote_radar_added");

        // An update replaces the drawing: still one point and one ring.
        rc.apply_remote_changes(Json::array({ch("update", Json{{"name", "Uzak Radar 2"}, {"lat", 39.95}, {"lon", 32.85},
                                                               {"range", 60.0}, {"_meta", meta}})}),
                                *w);
        QVERIFY(wait_until([&] { return scene_label("radar_remote1") == "Uzak Radar 2"; }, 10000));
        QCOMPARE(drawn("radar|radar_remote1"), 2);
        // Drawn twice by hand: still once.
        value("window.addRemoteEntity('radar', {name: 'Uzak Radar 2', lat: 39.95, lon: 32.85, range: 60, _meta: {client_id: 'radar_remote1'}})");
        QCOMPARE(drawn("radar|radar_remote1"), 2);
        test_support::save_screenshots(*w, "remote_radar_updated");

        rc.apply_remote_changes(Json::array({ch("delete", nullptr)}), *w);
        QVERIFY(wait_until([&] { return drawn("radar|radar_remote1") == 0; }, 10000));
        QVERIFY(w->radars.empty());
        test_support::save_screenshots(*w, "remote_radar_removed");
    }

    void full_redraw_takes_over_and_clear_all() {
        value("window.addRemoteEntity('place', {name: 'Pin', lat: 39, lon: 32, _meta: {client_id: 'place_1'}})");
        QCOMPARE(drawn("place|place_1"), 1);
        value("window.visualizePlaces([])");
        QCOMPARE(drawn("place|place_1"), 0);
        value("window.addRemoteEntity('custom_shape', {name: 'Alan', points: [{lat: 39, lon: 32}, {lat: 39.2, lon: 32},"
              " {lat: 39.2, lon: 32.3}], _meta: {client_id: 'custom_shape_1'}})");
        QCOMPARE(drawn("custom_shape|custom_shape_1"), 1);
        QCOMPARE(value("window.clearAllAnalysisResults(true)").toBool(), true);
        QCOMPARE(drawn("custom_shape|custom_shape_1"), 0);
        QCOMPARE(value("typeof window.removeRemoteEntity").toString(), QString("function"));
    }
};

QTEST_MAIN(TestProjectRemoteGlobe)
#include "test_project_remote_globe.moc"
