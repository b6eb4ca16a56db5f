// Identities end to end in the real window on the real globe against the local
// peer with the demo project: a radar's identity picked in the page's own menu
// is written on the record, pushed to the peer and drawn red; an AIS vessel's
// identity goes to the live store and survives redraws; a viewer's choice is
// refused and undone. Screenshots are saved.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/routes.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QStatusBar>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

class TestIdentityWindowE2e : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<store_peer::Session> s;
    QStringList console;
    Json pid;

    MainWindow& w() { return s->w; }
    QVariant value(const QString& expr) { return test_support::page_value(w().web->page(), expr); }
    // The entity with this id in any source: its identity key and its colour's red/blue.
    QString key_of(const QString& id) { return value(QString("(__find('%1') || {}).zefTeshisKey").arg(id)).toString(); }
    QString colour_of(const QString& id, const QString& graphic) {
        return value(QString("(function(){var e=__find('%1'); if (!e) return '';"
                             "var c=e.%2.getValue(Cesium.JulianDate.now()); return c.toCssHexString();})()")
                         .arg(id, graphic))
            .toString();
    }
    // A choice made the way the user makes it: the menu of the entity, then the
    // identity's button. The code the page shows right after the click.
    QString choose(const QString& id, const QString& code) {
        if (!value(QString("ZEF.Teshis.menuAc(__find('%1'), {x: 300, y: 200}, null)").arg(id)).toBool()) return "no menu";
        return value(QString("(function(){var b=document.querySelector('#zefTeshisMenu button[data-kod=\"%1\"]');"
                             "if (!b) return 'no button'; b.click(); return ZEF.APP6.kod(__find('%2').zefTeshisKey);})()")
                         .arg(code, id))
            .toString();
    }
    Json peer_radar() {
        for (const Json& r : store_peer::entities(*peer_, pid))
            if (r["entity_type"] == Json("radar")) return r["data"];
        return Json();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        // The demo project of a local run, with ayse as its editor.
        const Json project = store_peer::seed_demo_project_for_ayse(*peer_);
        QVERIFY(project.is_object());
        pid = project["id"];
        test_support::grant({"manage_assets", "manage_pins", "manage_drawings"});

        s = std::make_unique<store_peer::Session>(*peer_, "ayse", pid);
        QVERIFY(w().replica_control && s->rc().is_active());
        QVERIFY2(store_peer::open_project_on_page(*s, project, console), "the window's page never reported its scene ready");
        QVERIFY(value("(function(){window.__find = function (id) { var d = __ZEF.viewer.dataSources;"
                      " for (var i = 0; i < d.length; i++) { var e = d.get(i).entities.getById(id); if (e) return e; }"
                      " return null; }; return true;})()")
                    .toBool());
        // The demo radar comes with its identity: keyed by it from the first drawing.
        QVERIFY(wait_until([&] { return key_of("radar_0") == "proje:radars:c:radar_demo-radar-1"; }, 10000));
        w().run_js("setApp6Mode(false); __ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(32.86, 39.93, 60000)});"
                   " __ZEF.redraw();");
        QVERIFY(wait_until([&] { return !colour_of("radar_0", "point.color").isEmpty(); }, 5000));
    }
    void cleanupTestCase() {
        if (s) {
            s->w._kapanis_onayi = [] { return true; };
            s->w._bekleyen_degisiklik_onayi = [](int) { return true; };
            s.reset();
        }
        test_support::sign_out();
        peer_.reset();
        config::reset_overrides();
    }

    void radar_identity_is_written_pushed_and_drawn() {
        QCOMPARE(choose("radar_0", "06"), QString("06"));
        QVERIFY(wait_until([&] { return w().radars[0].value("teshis", Json()) == Json("06"); }, 5000));
        QCOMPARE(colour_of("radar_0", "point.color"), QString("#ff3030"));
        QVERIFY(wait_until([&] { return w().statusBar()->currentMessage() == "Teşhis: Ankara Demo Radar → Düşman"; }, 5000));
        QCOMPARE(s->settle(), 0);
        const Json pushed = peer_radar();
        QCOMPARE(pushed.value("teshis", Json()), Json("06"));
        QCOMPARE(pushed.value("name", Json()), Json("Ankara Demo Radar"));
        // The next full drawing keys the radar by the client id it now has, still hostile.
        w().visualize_full_scene();
        const QString cid = QString::fromStdString(w().radars[0]["_meta"]["client_id"].get<std::string>());
        QVERIFY(wait_until([&] { return key_of("radar_0") == "proje:radars:c:" + cid; }, 5000));
        QCOMPARE(colour_of("radar_0", "point.color"), QString("#ff3030"));
        QVERIFY(!test_support::save_screenshots(w(), "identity_e2e_radar_hostile").isEmpty());
    }

    void vessel_identity_goes_to_the_live_store() {
        const QString vessels = R"(updateAISVessels('[{"id": "V1", "name": "Gemi", "lat": 39.9, "lon": 32.8}]');)";
        w().run_js(vessels);
        QVERIFY(wait_until([&] { return key_of("ais_V1") == "ais:V1"; }, 5000));
        const QString automatic = colour_of("ais_V1", "label.fillColor");
        QCOMPARE(choose("ais_V1", "05"), QString("05"));
        QVERIFY(wait_until([&] { return w().teshis_canli.value("ais:V1", Json()) == Json("05"); }, 5000));
        QCOMPARE(colour_of("ais_V1", "label.fillColor"), QString("#ff3030"));
        // A new list of vessels and a push of the whole store keep it.
        w().run_js(R"(updateAISVessels('[{"id": "V1", "name": "Gemi", "lat": 39.91, "lon": 32.81}]');)");
        w().teshis_canli_it();
        QTest::qWait(500);
        QCOMPARE(colour_of("ais_V1", "label.fillColor"), QString("#ff3030"));
        // The vessel leaves the picture and comes back: still suspect.
        w().run_js("clearAISVessels();");
        QVERIFY(wait_until([&] { return key_of("ais_V1").isEmpty(); }, 5000));
        w().run_js(vessels);
        QVERIFY(wait_until([&] { return key_of("ais_V1") == "ais:V1"; }, 5000));
        QCOMPARE(colour_of("ais_V1", "label.fillColor"), QString("#ff3030"));
        QVERIFY(colour_of("ais_V1", "label.fillColor") != automatic);
    }

    void viewer_choice_is_refused_and_undone() {
        test_support::grant({}, "viewer");
        QCOMPARE(choose("radar_0", "03"), QString("03"));  // shown at once, then undone
        QVERIFY(wait_until([&] { return w().statusBar()->currentMessage() == "Teşhis kaydedilemedi: yetki yok"; }, 5000));
        QVERIFY(wait_until([&] { return colour_of("radar_0", "point.color") == "#ff3030"; }, 5000));
        QCOMPARE(w().radars[0]["teshis"], Json("06"));
        QCOMPARE(s->settle(), 0);
        QCOMPARE(peer_radar().value("teshis", Json()), Json("06"));
        QVERIFY(!test_support::save_screenshots(w(), "identity_e2e_viewer_refused").isEmpty());
        test_support::grant({"manage_assets", "manage_pins", "manage_drawings"});
    }
};

QTEST_MAIN(TestIdentityWindowE2e)
#include "test_identity_window_e2e.moc"
