// No stored record stops the globe: a project on the server whose radar has a
// range of 1e308 km (and an air-defence system as wide) is loaded into the real
// window; in 3D and after the 2D/3D switch the globe goes on drawing, the good
// records are drawn, the bad one's ring is skipped and said in the log.
// A globe that does stop is said on the map, and the bar's button loads the
// page again without a restart. A project whose records of every kind hold
// heights and extrusions of ±1e308 and a 10,000-character name loads with the
// globe drawing, each bad record said once, the long name drawn cut; a globe
// stopped by a drawing no check saw names that record, and reloads drawing.
// Screenshots are saved.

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
    bool in_source(const QString& source, const QString& id) {
        return value("!!(__ZEF.sources['" + source + "'] && __ZEF.sources['" + source + "'].entities.getById('" + id + "'))")
            .toBool();
    }
    void load_project(const Json& pid) {
        w->_prompts.choose_project = [pid](const Json& list) {
            for (const Json& p : list)
                if (p["id"] == pid) return p;
            return Json();
        };
        w->load_project_from_server();
    }
    // A project holding records of each kind past what a globe can draw, beside good ones.
    static Json out_of_bounds_project() {
        const std::string long_name(10000, 'U');
        Json r_high = radar("radar_yuksek", "Yüksek", 40.5, 30.0, 100.0);
        r_high["alt"] = 1e308;
        Json r_deep = radar("radar_derin", "Derin", 38.0, 31.0, 100.0);
        r_deep["alt"] = -1e308;
        Json shape = test_support::box_shape("s1", "Kule Alanı", 39.0, 33.0, 39.2, 33.3, Json{{"extrudedHeight", 1e308}},
                                             "shape_kule");
        Json shape_ok = test_support::box_shape("s2", "Düz Alan", 39.5, 33.5, 39.7, 33.8, Json{{"extrudedHeight", 500.0}},
                                                "shape_duz");
        return Json{
            {"radars", Json::array({radar("radar_iyi", "Ankara", 39.93, 32.86, 250.0), r_high, r_deep,
                                    radar("radar_uzun", long_name, 39.0, 34.5, 80.0)})},
            {"defense_systems",
             Json::array({Json{{"name", "Tavan"}, {"lat", 39.0}, {"lon", 35.0}, {"alt", 1e308}, {"max_range_km", 50.0},
                               {"min_alt_m", 0.0}, {"max_alt_m", 20000.0}, {"hit_probability", 0.8},
                               {"reaction_time_s", 10.0}, {"checked", true},
                               {"_meta", Json{{"client_id", "defense_system_tavan"}}}},
                          Json{{"name", "Kubbe"}, {"lat", 38.5}, {"lon", 35.5}, {"alt", 0.0}, {"max_range_km", 40.0},
                               {"min_alt_m", 0.0}, {"max_alt_m", 1e308}, {"hit_probability", 0.8},
                               {"reaction_time_s", 10.0}, {"checked", true},
                               {"_meta", Json{{"client_id", "defense_system_kubbe"}}}}})},
            {"places", Json::array({Json{{"id", "p1"}, {"name", "Zirve"}, {"lat", 39.8}, {"lon", 32.6}, {"alt", 1e308},
                                         {"_meta", Json{{"client_id", "place_zirve"}}}},
                                    Json{{"id", "p2"}, {"name", "Depo"}, {"lat", 39.85}, {"lon", 32.7}, {"alt", 900.0},
                                         {"_meta", Json{{"client_id", "place_depo"}}}}})},
            {"obstacles", Json::array({Json{{"id", "o1"}, {"type", "obstacle"}, {"name", "Sonsuz Kule"}, {"lat", 39.88},
                                            {"lon", 32.7}, {"alt_msl", 900.0}, {"height", 1e308}, {"radius", 50.0},
                                            {"color", "#8B4513"}}})},
            {"custom_shapes", Json::array({shape, shape_ok})},
            {"flight_routes",
             Json::array({Json{{"id", "rota-uzay"}, {"name", "Uzay Rotası"}, {"visible", true},
                               {"points", Json::array({Json{{"lat", 40.2}, {"lon", 32.4}, {"alt", 3000.0}},
                                                       Json{{"lat", 40.3}, {"lon", 32.8}, {"alt", 1e308}}})}}})},
            {"launch_points", Json::array({Json{{"id", "lp-kuyu"}, {"name", "Kuyu"}, {"lat", 39.5}, {"lon", 32.3},
                                                {"alt", -1e308}}})}};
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

    // Heights and extrusions of ±1e308 in every kind of record, and a name of
    // 10,000 characters: the globe goes on drawing the rest; each bad record is
    // said once, by its name, however often the scene is drawn again.
    void out_of_bounds_records_of_every_kind_leave_the_globe_drawing() {
        const Json pid = w->store_link->create_project("Sınırsız").second["id"];
        QVERIFY(w->store_link->save_project(pid, out_of_bounds_project()).first);
        log_capture::LogCapture log;
        console.clear();
        load_project(pid);
        QVERIFY(wait_until([&] { return w->radars.size() == 4 && w->custom_shapes.size() == 2; }, 15000));
        QVERIFY(wait_until([&] { return ring_drawn("radar_0_range") && ring_drawn("radar_3_range"); }, 15000));
        QVERIFY(wait_until([&] { return in_source("places", "place_p2") && in_source("shapes", "shape_s2"); }, 15000));
        QVERIFY(wait_until([&] { return value("window.ZEF_Defense.count()").toInt() == 1; }, 15000));
        // Whole rounds of drawing again: nothing is said twice.
        w->visualize_full_scene();
        w->visualize_custom_shapes();
        QVERIFY(draws());
        QVERIFY(!value("window.renderStopped()").toBool());

        const struct {
            const char* said;
        } refused[] = {
            {"Harita bir kaydı çizmedi: radar \"Yüksek\""},     {"Harita bir kaydı çizmedi: radar \"Derin\""},
            {"Harita bir kaydı çizmedi: defense \"Tavan\""},    {"Harita bir kaydı çizmedi: defense \"Kubbe\""},
            {"Harita bir kaydı çizmedi: place \"Zirve\""},      {"Harita bir kaydı çizmedi: obstacle \"Sonsuz Kule\""},
            {"Harita bir kaydı çizmedi: shape \"Kule Alanı\""}, {"Harita bir kaydı çizmedi: route \"Uzay Rotası\""},
            {"Harita bir kaydı çizmedi: launcher \"Kuyu\""},
        };
        for (const auto& r : refused) {
            QVERIFY2(wait_until([&] { return log.has(r.said); }, 5000), r.said);
            QVERIFY2(log.count(r.said) == 1, r.said);
        }
        QVERIFY(log.has("height 1e+308 m is outside -12000 … 1000000 m"));
        QVERIFY(log.has("extrusion 1e+308 m over 0 m is outside"));
        QVERIFY(!log.has("Harita bir kaydı çizmedi: radar \"Ankara\""));
        QVERIFY(!log.has("Harita bir kaydı çizmedi: radar \"UUU"));
        QVERIFY(!log.has("Harita çizimi durdu"));

        // The bad ones are not on the globe (nor parts of them); the good ones are.
        QVERIFY(ring_drawn("radar_0"));
        QVERIFY(!ring_drawn("radar_1") && !ring_drawn("radar_1_range"));
        QVERIFY(!ring_drawn("radar_2") && !ring_drawn("radar_2_range"));
        QVERIFY(!in_source("places", "place_p1"));
        QVERIFY(!in_source("obstacles", "obstacle_o1") && !in_source("obstacles", "obstacle_o1_pin"));
        QVERIFY(!in_source("shapes", "shape_s1") && !in_source("shapes", "shape_s1_pin"));
        QVERIFY(!ring_drawn("route_rota-uzay"));
        QVERIFY(!ring_drawn("lp_0"));
        // The dome no globe can draw is left off its system, which keeps its site and ring.
        QCOMPARE(value("window.ZEF_Defense.zones()").toInt(), 0);

        // The long name is drawn cut, on the marker and on its ring's label.
        const QString label = value("__ZEF.sources.scene.entities.getById('radar_3').label.text.getValue()").toString();
        QVERIFY2(label.startsWith(QString(64, 'U') + QStringLiteral("…")), qPrintable(label.left(100)));
        QVERIFY2(label.size() < 80, qPrintable(QString::number(label.size())));
        QVERIFY(value("__ZEF.sources.scene.entities.values.every(function (e) {"
                      " return !e.label || e.label.text.getValue().length < 120; })")
                    .toBool());
        QCOMPARE(w->radars[3]["name"].get<std::string>().size(), std::size_t(10000));  // the record keeps its name

        w->run_js("window.flyTo(33.0, 39.4, 1200000);");
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.camera.positionCartographic.height < 1500000").toBool(); }, 20000));
        QVERIFY(draws());
        QVERIFY(!value("window.renderStopped()").toBool());
        QVERIFY(drawn(test_support::save_screenshots(*w, "out_of_bounds_records")));
        QVERIFY(!console.join("\n").contains("Invalid array length"));
    }

    // Live tracks and other members' records come past no store: the same bounds
    // hold at their doors. A track at 1e308 m and one with a 10,000-character
    // call sign, a member's route into space and a member's radar of -1e308 m.
    void live_tracks_and_members_records_past_the_bounds() {
        log_capture::LogCapture log;
        const QString sign(10000, 'C');
        w->run_js("updateAsterixTargets([{id: 'A1', lat: 40.1, lon: 32.1, alt_m: 1500, callsign: 'IYI1'},"
                  " {id: 'A2', lat: 40.2, lon: 32.2, alt_m: 1e308, callsign: 'UZAY'},"
                  " {id: 'A3', lat: 40.3, lon: 32.3, alt_m: 2000, callsign: '" + sign + "'}]);"
                  "addRemoteEntity('flight_route', {name: 'Üye Rotası', _meta: {client_id: 'route_uye'},"
                  " points: [{lat: 39.1, lon: 31.1, alt: 1000}, {lat: 39.2, lon: 31.3, alt: 1e308}]});"
                  "addRemoteEntity('defense_system', {name: 'Üye Savunma', lat: 38.9, lon: 31.9, alt: -1e308,"
                  " range_km: 30, _meta: {client_id: 'defense_uye'}});");
        QVERIFY(wait_until([&] { return value("__ZEF.source('asterix').entities.values.length").toInt() == 2; }, 10000));
        QVERIFY(draws());
        QVERIFY(!value("window.renderStopped()").toBool());
        QVERIFY(!in_source("asterix", "asterix_A2"));
        for (const char* said : {"Harita bir kaydı çizmedi: asterix \"UZAY\" (A2): track — height 1e+308 m",
                                 "Harita bir kaydı çizmedi: flight_route \"Üye Rotası\"",
                                 "Harita bir kaydı çizmedi: defense_system \"Üye Savunma\""}) {
            QVERIFY2(wait_until([&] { return log.has(said); }, 5000), said);
            QVERIFY2(log.count(said) == 1, said);
        }
        QCOMPARE(value("__ZEF.remoteEntities.entities.values.length").toInt(), 0);
        const QString label = value("__ZEF.source('asterix').entities.getById('asterix_A3').label.text.getValue()").toString();
        QVERIFY2(label.startsWith(QString(64, 'C') + QStringLiteral("…")), qPrintable(label.left(100)));
        QVERIFY(label.size() < 90);
        // The same track climbing on: said once, not once per update.
        for (const char* alt : {"3e300", "4e300", "5e300"})
            w->run_js(QStringLiteral("updateAsterixTargets([{id: 'A2', lat: 40.2, lon: 32.2, alt_m: %1, callsign: 'UZAY'}]);")
                          .arg(alt));
        QVERIFY(draws());
        QCOMPARE(log.count("Harita bir kaydı çizmedi: asterix \"UZAY\" (A2): track"), 1);
        QVERIFY(!log.has("Harita çizimi durdu"));
        w->run_js("updateAsterixTargets([]);");
    }

    // A drawing that reached the scene past every check (here put straight into
    // the scene's layer, as a drawing path without the check would) stops the
    // frame: the bar and the log name its record, and the reload comes back
    // drawing, the project's bad records refused again.
    void a_stop_names_the_record_and_the_reload_draws() {
        log_capture::LogCapture log;
        value("(function () { var e = __ZEF.sources.scene.entities.add({ id: 'radar_9',"
              " position: Cesium.Cartesian3.fromDegrees(30.0, 40.0, 1e308),"
              " point: { pixelSize: 10, disableDepthTestDistance: Number.POSITIVE_INFINITY },"
              " label: { text: 'Hayalet', disableDepthTestDistance: Number.POSITIVE_INFINITY } });"
              " e.zefKind = 'radar'; e.zefRecord = { id: 'radar_hayalet', name: 'Hayalet' }; __ZEF.redraw(); })()");
        QVERIFY(wait_until([&] { return w->_render_stop_bar && w->_render_stop_bar->isVisible(); }, 10000));
        const QString bar = w->_render_stop_label->text();
        QVERIFY2(bar.contains("while drawing radar \"Hayalet\" (radar_hayalet)"), qPrintable(bar));
        QVERIFY(log.has("Harita çizimi durdu: "));
        QVERIFY(log.has("while drawing radar \"Hayalet\""));
        QVERIFY(value("window.renderStopped()").toBool());
        test_support::save_screenshots(*w, "stopped_by_record_said");

        w->_render_stop_btn->click();
        QVERIFY(wait_until([&] { return w->is_cesium_ready; }, 60000));
        QVERIFY(wait_until([&] { return ring_drawn("radar_0_range") && ring_drawn("radar_3_range"); }, 15000));
        QVERIFY(draws());
        QVERIFY(!value("window.renderStopped()").toBool());
        QVERIFY(!ring_drawn("radar_1"));
        QVERIFY(wait_until([&] { return log.has("Harita bir kaydı çizmedi: radar \"Yüksek\""); }, 5000));
        QVERIFY(drawn(test_support::save_screenshots(*w, "stopped_by_record_reloaded")));
        QVERIFY(w->_render_stop_bar->isHidden());
    }
};

QTEST_MAIN(TestStoredRecordGlobe)
#include "test_stored_record_globe.moc"
