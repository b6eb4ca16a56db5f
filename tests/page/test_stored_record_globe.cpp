// No stored record stops the globe: a project on the server whose radar has a
// range of 1e308 km (and an air-defence system as wide) is loaded into the real
// window; in 3D and after the 2D/3D switch the globe goes on drawing, the good
// records are drawn, the bad one's ring is skipped and said in the log.
// A globe that does stop is said on the map, and the bar's button loads the
// page again without a restart. Screenshots are saved.

#include "window/desk_shell.h"

#include "config.h"
#include "server/store_link.h"
#include "support/log_capture.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

namespace {

Json radar(const std::string& cid, const std::string& name, double lat, double lon, double range) {
    return Json{{"name", name}, {"lat", lat}, {"lon", lon}, {"alt", 900.0}, {"range", range}, {"checked", true},
                {"_meta", Json{{"client_id", cid}}}};
}

// A canvas that is not one flat colour: the globe was drawn.
bool drawn(const QString& png) {
    const QImage img(png);
    if (img.isNull()) return false;
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 16)
        for (int x = 0; x < img.width(); x += 16) colours.insert(img.pixel(x, y));
    return colours.size() > 20;
}

}  // namespace

class TestStoredRecordGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // The globe draws a frame when asked.
    bool draws() {
        const int before = value("__ZEF.frames").toInt();
        value("__ZEF.redraw()");
        return wait_until([&] { return value("__ZEF.frames").toInt() > before; }, 10000);
    }
    bool ring_drawn(const QString& id) {
        return value("!!(__ZEF.sources.scene && __ZEF.sources.scene.entities.getById('" + id + "'))").toBool();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("DB_ENABLED", true);
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        w->store_link = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        QVERIFY(w->store_link->login("ayse", "ayse-parola").first);
        w->_db_authenticated = true;
        w->_init_replica_control();
        w->_prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
    }
    void cleanupTestCase() {
        test_support::close_quietly(w);
        peer_.reset();
        config::reset_overrides();
    }

    void stored_1e308_radar_leaves_the_globe_drawing() {
        const Json pid = w->store_link->create_project("Menzil").second["id"];
        const Json doc = Json{
            {"radars", Json::array({radar("radar_iyi", "Ankara", 39.93, 32.86, 250.0),
                                    radar("radar_kotu", "Sonsuz", 40.5, 30.0, 1e308)})},
            {"defense_systems", Json::array({Json{{"name", "Geniş"}, {"lat", 39.0}, {"lon", 35.0}, {"alt", 0.0},
                                                  {"max_range_km", 1e308}, {"min_alt_m", 0.0}, {"max_alt_m", 1e308},
                                                  {"hit_probability", 0.8}, {"reaction_time_s", 10.0}, {"checked", true},
                                                  {"_meta", Json{{"client_id", "defense_system_genis"}}}}})}};
        QVERIFY(w->store_link->save_project(pid, doc).first);
        w->_prompts.choose_project = [&](const Json& list) {
            for (const Json& p : list)
                if (p["id"] == pid) return p;
            return Json();
        };
        log_capture::LogCapture log;
        w->load_project_from_server();
        QVERIFY(wait_until([&] { return w->radars.size() == 2; }, 15000));
        QVERIFY(wait_until([&] { return ring_drawn("radar_0_range"); }, 15000));
        QVERIFY(draws());
        QVERIFY(!value("window.renderStopped()").toBool());
        // The bad radar's marker is there; its ring, which no globe can draw, is not; both said once in the log.
        QVERIFY(ring_drawn("radar_1"));
        QVERIFY(!ring_drawn("radar_1_range"));
        QVERIFY(wait_until([&] { return log.has("Harita bir kaydı çizmedi: radar \"Sonsuz\""); }, 5000));
        QVERIFY(wait_until([&] { return log.has("Harita bir kaydı çizmedi: defense \"Geniş\""); }, 5000));
        QCOMPARE(log.count("range ring — range 1e+308 km cannot be drawn"), 1);
        w->run_js("window.flyTo(32.0, 40.0, 1800000);");
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.camera.positionCartographic.height < 2500000").toBool(); }, 20000));
        QVERIFY(drawn(test_support::save_screenshots(*w, "stored_1e308_radar_3d")));

        // The 2D/3D switch, as the ribbon's button does it: still drawing, both ways.
        w->toggle_map_dimension();
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.scene.mode === Cesium.SceneMode.SCENE2D").toBool(); }, 10000));
        QVERIFY(draws());
        QVERIFY(!value("window.renderStopped()").toBool());
        QVERIFY(drawn(test_support::save_screenshots(*w, "stored_1e308_radar_2d")));
        w->toggle_map_dimension();
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.scene.mode === Cesium.SceneMode.SCENE3D").toBool(); }, 10000));
        QVERIFY(draws());
        QVERIFY(!value("window.renderStopped()").toBool());
        QVERIFY(!w->_render_stop_bar || w->_render_stop_bar->isHidden());
        QVERIFY(!console.join("\n").contains("render failed"));
        QVERIFY(!console.join("\n").contains("Invalid array length"));
    }

    // Whatever else stops the globe: the window says so and loads the page again.
    void a_stopped_globe_is_said_and_recovered() {
        QVERIFY(wait_until([&] { return ring_drawn("radar_0_range"); }, 5000));
        value("__ZEF.viewer.scene.preRender.addEventListener(function () { throw new RangeError('Invalid array length'); })");
        value("__ZEF.redraw()");
        QVERIFY(wait_until([&] { return w->_render_stop_bar && w->_render_stop_bar->isVisible(); }, 10000));
        QVERIFY(w->_render_stop_label->text().contains("RangeError: Invalid array length"));
        QVERIFY(value("window.renderStopped()").toBool());
        test_support::save_screenshots(*w, "stopped_globe_said");

        w->_render_stop_btn->click();
        QVERIFY(w->_render_stop_bar->isHidden());
        QVERIFY(wait_until([&] { return w->is_cesium_ready; }, 60000));
        QVERIFY(wait_until([&] { return ring_drawn("radar_0_range"); }, 15000));
        QVERIFY(draws());
        QVERIFY(!value("window.renderStopped()").toBool());
        QCOMPARE(w->radars.size(), std::size_t(2));
        QVERIFY(drawn(test_support::save_screenshots(*w, "stopped_globe_reloaded")));
    }
};

QTEST_MAIN(TestStoredRecordGlobe)
#include "test_stored_record_globe.moc"
