// No stored record stops the globe: a project on the server whose radar has a
// range of 1e308 km (and an air-defence system as wide) is loaded into the real
// window; in 3D and after the 2D/3D switch the globe goes on drawing, the good
// records are drawn, the bad one's ring is skipped and said in the log.
// A globe that does stop is said on the map, and the bar's button loads the
// page again without a restart. A project whose records of every kind hold
// heights and extrusions of ±1e308 and a 10,000-character name loads with the
// globe drawing, each bad record said once, the long name drawn cut. A drawing
// whose outline the scene cannot build (another member's, corners on opposite
// sides of the earth) is refused and said on the map, and mended there; a frame
// that a record still stops goes on without it, and Reload Map never draws it
// again. Places the globe refuses are said, shown as stored in their list, take
// no camera there and are edited and deleted through their own dialog; an
// air-defence system at the highest the record table allows is drawn.
// Screenshots are saved.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/field_limits.h"
#include "utils/helpers.h"
#include "utils/values.h"
#include "views/editor_dialogs.h"
#include "views/lookup_panel.h"
#include "views/number_field.h"
#include "views/pin_board.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <QWebEngineView>

using test_support::wait_until;

namespace {

Json radar(const std::string& cid, const std::string& name, double lat, double lon, double range) {
    return Json{{"name", name}, {"lat", lat}, {"lon", lon}, {"alt", 900.0}, {"range", range}, {"checked", true},
                {"_meta", Json{{"client_id", cid}}}};
}

// A drawing whose three corners are one point and the two sides of the earth opposite it.
Json antipodal_shape(const std::string& id, const std::string& name, const std::string& cid, double extrusion = 0.0) {
    const Json ring = Json::array({Json{{"lat", 0.0}, {"lon", 0.0}}, Json{{"lat", 0.0}, {"lon", 180.0}},
                                   Json{{"lat", 0.0}, {"lon", -180.0}}});
    return Json{{"id", id},
                {"type", "Feature"},
                {"properties", Json{{"name", name}, {"type", "polygon"}, {"color", "#FF0000"}, {"extrudedHeight", extrusion}}},
                {"geometry", {{"type", "Polygon"}, {"coordinates", Json::array({ring})}}},
                {"_meta", Json{{"client_id", cid}}}};
}

// The actions of a menu, by text.
QAction* action_named(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text().contains(text)) return a;
    return nullptr;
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
    // Every drawing the data sources asked for is built, and the globe draws a frame.
    bool settled_and_drawing() {
        const bool ok = wait_until([&] { return value("__ZEF.viewer.dataSourceDisplay.ready").toBool(); }, 20000) && draws() &&
                        !value("window.renderStopped()").toBool();
        // The page's last words say why, when it does not.
        if (!ok) qWarning("%s", qPrintable(console.join("\n").right(3000)));
        return ok;
    }
    QString bar() { return w->_not_drawn_bar && w->_not_drawn_bar->isVisible() ? w->_not_drawn_label->text() : QString(); }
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
        // The rights the mending doors ask for, as the signed-in editor holds them.
        test_support::grant({"manage_drawings", "manage_pins", "manage_assets"}, "editor");
    }
    void cleanupTestCase() {
        test_support::sign_out();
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
        // Stored as a document from before the peer held record names to the name
        // rule (its 10,000-character name is refused on a save today).
        {
            std::lock_guard lk(peer_->ctx().db.mutex());
            peer_->ctx().db.query("UPDATE store_projects SET document = ?1 WHERE id = ?2",
                                  {json_text::compact(out_of_bounds_project()), pid});
        }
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
        QVERIFY(log.has("height 1e+308 m is outside -12000 … 1050000 m"));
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
    // the scene's layer, as a drawing path without the check would) stops its
    // frame: the page is drawn again without it, the bar and the log name it.
    void a_frame_a_record_stops_goes_on_without_it() {
        log_capture::LogCapture log;
        value("(function () { var e = __ZEF.sources.scene.entities.add({ id: 'radar_9',"
              " position: Cesium.Cartesian3.fromDegrees(30.0, 40.0, 1e308),"
              " point: { pixelSize: 10, disableDepthTestDistance: Number.POSITIVE_INFINITY },"
              " label: { text: 'Hayalet', disableDepthTestDistance: Number.POSITIVE_INFINITY } });"
              " e.zefKind = 'radar'; e.zefRecord = { id: 'radar_hayalet', name: 'Hayalet' }; __ZEF.redraw(); })()");
        QVERIFY(wait_until([&] { return bar().contains("radar \"Hayalet\" (radar_hayalet): drawing"); }, 10000));
        QVERIFY(log.has("Harita bir kaydı dışarıda bıraktı: radar \"Hayalet\""));
        QVERIFY(wait_until([&] { return log.has("Harita sayfası yeniden yükleniyor"); }, 5000));
        QVERIFY(wait_until([&] { return w->is_cesium_ready; }, 60000));
        QVERIFY(wait_until([&] { return ring_drawn("radar_0_range"); }, 15000));
        QVERIFY(!ring_drawn("radar_9"));
        QVERIFY(settled_and_drawing());
        QVERIFY(!w->_render_stop_bar || w->_render_stop_bar->isHidden());
        QVERIFY(!log.has("Harita çizimi durdu"));
        QVERIFY(drawn(test_support::save_screenshots(*w, "stopped_by_record_left_out")));
    }

    // A window's drawing whose outline the scene cannot build, drawn with the
    // page's check switched off: its frame fails, the record is left out, and a
    // reloaded page is told so and never draws it.
    void a_record_that_stopped_a_frame_stays_out_after_reload() {
        log_capture::LogCapture log;
        Json shape = antipodal_shape("dort", "Dört Yön", "shape_dort", 500.0);
        shape["geometry"]["coordinates"] = Json::array({Json::array(
            {Json{{"lat", 10.0}, {"lon", 0.0}}, Json{{"lat", 0.0}, {"lon", 90.0}}, Json{{"lat", -10.0}, {"lon", 180.0}},
             Json{{"lat", 0.0}, {"lon", -90.0}}})});
        w->custom_shapes.push_back(shape);
        const QString unchecked = "(function () { var D = __ZEF.drawable; D.checkedOutline = D.checkedOutline || D.outlineFault;"
                                  " D.outlineFault = function () { return ''; }; return true; })()";
        value(unchecked);
        w->visualize_custom_shapes();
        QVERIFY(wait_until([&] { return bar().contains("drawing \"Dört Yön\" (dort)"); }, 15000));
        QVERIFY(bar().contains("its drawing stopped the map"));
        QVERIFY(settled_and_drawing());
        QVERIFY(!in_source("shapes", "shape_dort") && !in_source("shapes", "shape_dort_pin"));
        QCOMPARE(log.count("Harita bir kaydı dışarıda bıraktı: shape \"Dört Yön\""), 1);
        const auto kept = [&] {
            int n = 0;
            for (const Json& r : w->_left_out_records) n += r.value("id", Json()) == Json("dort");
            return n;
        };
        QCOMPARE(kept(), 1);
        const int left_out = int(w->_left_out_records.size());

        w->reload_map_page();
        QVERIFY(wait_until([&] { return w->is_cesium_ready; }, 60000));
        QVERIFY(wait_until([&] { return value("__ZEF.drawable.leftOutCount()").toInt() == left_out; }, 10000));
        value(unchecked);
        w->visualize_custom_shapes();
        QVERIFY(settled_and_drawing());
        QVERIFY(!in_source("shapes", "shape_dort"));
        QCOMPARE(log.count("Harita bir kaydı dışarıda bıraktı: shape \"Dört Yön\""), 1);
        QVERIFY(w->_render_stop_bar->isHidden());
        QVERIFY(bar().contains("drawing \"Dört Yön\" (dort)"));
        value("(function () { __ZEF.drawable.outlineFault = __ZEF.drawable.checkedOutline; return true; })()");
        w->custom_shapes.erase(w->custom_shapes.size() - 1);
        w->visualize_custom_shapes();
        QVERIFY(wait_until([&] { return !bar().contains("Dört Yön"); }, 5000));
    }

    // Outlines and lines as the page's check judges them, and every one it
    // takes built by the scene's own geometry code there and then.
    void outlines_and_legs_the_scene_cannot_build_are_refused() {
        const struct {
            const char* name;
            const char* ring;  // [lat, lon] corners
            const char* refused;  // a piece of the reason, or "" when taken
        } outlines[] = {
            {"one corner and its opposite twice", "[[0,0],[0,180],[0,-180]]", "2 distinct corners"},
            {"opposite off the equator", "[[20,10],[-20,-170],[30,40]]", "on opposite sides of the earth"},
            {"no middle", "[[10,0],[0,90],[-10,180],[0,-90]]", "no middle"},
            {"around the equator", "[[0,0],[0,120],[0,-120]]", "from the outline's middle"},
            {"one arc of the equator", "[[0,0],[0,60],[0,-60]]", "enclose no area"},
            {"one point three times", "[[39,32],[39,32],[39,32]]", "1 distinct corner, fewer than three"},
            {"two points", "[[39,32],[39,32],[40,33]]", "2 distinct corners"},
            {"on one meridian", "[[39,32],[40,32],[41,32]]", "enclose no area"},
            {"out and back", "[[39,32],[40,33],[39,32],[40,33]]", "enclose no area"},
            {"closed ring", "[[39,32],[39,33],[40,33],[39,32]]", ""},
            {"across the antimeridian", "[[10,170],[10,-170],[20,-170],[20,170]]", ""},
            {"over the pole", "[[80,0],[80,120],[80,-120]]", ""},
            {"a quarter of the earth", "[[-30,-40],[-30,40],[30,40],[30,-40]]", ""},
            {"a sliver", "[[39,32],[39.00001,33],[39,34]]", ""},
        };
        for (const auto& o : outlines) {
            const QString ring = QString("%1.map(function (c) { return {lat: c[0], lon: c[1]}; })").arg(o.ring);
            const QString why = value("__ZEF.drawable.outlineFault(" + ring + ")").toString();
            if (*o.refused) {
                QVERIFY2(why.contains(o.refused), qPrintable(QString(o.name) + ": " + why));
                continue;
            }
            QVERIFY2(why.isEmpty(), qPrintable(QString(o.name) + ": " + why));
            // Flat on the ground and lifted with an extrusion, as the shapes are drawn.
            const QString built = value(
                "(function () { var p = " + ring + ".map(function (c) { return Cesium.Cartesian3.fromDegrees(c.lon, c.lat, 0); });"
                " var n = 0; [{}, {height: 100, extrudedHeight: 600}].forEach(function (h) {"
                " var g = Cesium.PolygonGeometry.createGeometry(new Cesium.PolygonGeometry(Object.assign({"
                " polygonHierarchy: new Cesium.PolygonHierarchy(p), vertexFormat: Cesium.PerInstanceColorAppearance.VERTEX_FORMAT }, h)));"
                " n += g ? g.attributes.position.values.length : 0; }); return String(n); })()").toString();
            QVERIFY2(built.toLongLong() > 0, qPrintable(QString(o.name) + ": " + built));
        }
        const struct {
            const char* name;
            const char* line;
            bool taken;
        } lines[] = {
            {"opposite ends", "[[0,0],[0,180]]", false},
            {"within half a degree of opposite", "[[0,0],[0,179.5]]", false},
            {"opposite off the equator", "[[39,32],[-39,-148]]", false},
            {"a long leg", "[[0,0],[0,170]]", true},
            {"down a meridian past the pole", "[[80,0],[-70,180]]", true},
            {"a route over Anatolia", "[[39,32],[40,33],[41,29]]", true},
        };
        for (const auto& l : lines) {
            const QString pts = QString("%1.map(function (c) { return {lat: c[0], lon: c[1]}; })").arg(l.line);
            const QString why = value("__ZEF.drawable.legFault(" + pts + ", false)").toString();
            QVERIFY2(why.isEmpty() == l.taken, qPrintable(QString(l.name) + ": " + why));
            if (!l.taken) continue;
            const int n = value("Cesium.PolylineGeometry.createGeometry(new Cesium.PolylineGeometry({ positions: " + pts +
                                ".map(function (c) { return Cesium.Cartesian3.fromDegrees(c.lon, c.lat, 1000); }),"
                                " vertexFormat: Cesium.PolylineColorAppearance.VERTEX_FORMAT })).attributes.position.values.length")
                                .toInt();
            QVERIFY2(n > 0, l.name);
        }
    }

    // Another member stores the drawing whose corners are one point and the two
    // sides of the earth opposite it: the globe goes on drawing every member's
    // map, the bar names the drawing and why, Reload Map draws again, and the
    // bar's door deletes it through the drawing's own menu.
    void a_members_shape_the_scene_cannot_build_is_said_and_deleted() {
        const Json pid = w->store_link->create_project("Karşı Uç").second["id"];
        const Json good = test_support::box_shape("iyi", "Düz Alan", 39.5, 33.5, 39.7, 33.8, Json::object(), "shape_iyi");
        QVERIFY(w->store_link->save_project(pid, Json{{"custom_shapes", Json::array({good})}}).first);
        load_project(pid);
        QVERIFY(wait_until([&] { return w->custom_shapes.size() == 1 && in_source("shapes", "shape_iyi"); }, 15000));
        log_capture::LogCapture log;
        store_link::StoreLink other(peer_->url(), 5);
        QVERIFY(other.login("admin", "admin-parola").first);
        QVERIFY(other.upsert_entity(pid, "custom_shape", "custom_shape_karsi",
                                    antipodal_shape("karsi", "Karşı Uç", "custom_shape_karsi")).first);
        w->replica_control->force_sync();
        QVERIFY(wait_until([&] { return w->custom_shapes.size() == 2; }, 20000));
        // Said as it arrives and again with the next full redraw, once on the bar.
        QVERIFY(wait_until([&] { return bar().contains("drawing \"Karşı Uç\" (karsi)"); }, 10000));
        QVERIFY(bar().contains("on opposite sides of the earth"));
        w->visualize_full_scene();
        QVERIFY(wait_until([&] { return log.has("Harita bir kaydı çizmedi: shape \"Karşı Uç\""); }, 10000));
        QVERIFY(settled_and_drawing());
        QCOMPARE(bar().count("Karşı Uç"), 1);
        QVERIFY(in_source("shapes", "shape_iyi") && !in_source("shapes", "shape_karsi"));
        w->run_js("window.flyTo(33.6, 39.6, 400000);");
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.camera.positionCartographic.height < 500000").toBool(); }, 20000));
        QVERIFY(settled_and_drawing());
        QVERIFY(drawn(test_support::save_screenshots(*w, "member_shape_said")));

        w->reload_map_page();
        QVERIFY(wait_until([&] { return w->is_cesium_ready; }, 60000));
        QVERIFY(wait_until([&] { return in_source("shapes", "shape_iyi"); }, 15000));
        QVERIFY(settled_and_drawing());
        QVERIFY(!in_source("shapes", "shape_karsi"));
        QVERIFY(!w->_render_stop_bar || w->_render_stop_bar->isHidden());
        QVERIFY(drawn(test_support::save_screenshots(*w, "member_shape_reloaded")));

        w->_not_drawn_menu_exec = [](QMenu* m) { return action_named(m, "Karşı Uç"); };
        w->_feature_menu_exec = [](QMenu* m) { return action_named(m, "Haritadan Sil"); };
        modal_script::ModalScript yes(5000);
        yes.then([](QWidget* m) {
               auto* box = qobject_cast<QMessageBox*>(m);
               if (box && box->button(QMessageBox::Yes)) box->button(QMessageBox::Yes)->click();
               else if (box) box->reject();
           })
            .start();
        QTest::mouseClick(w->_not_drawn_mend_btn, Qt::LeftButton);
        QCOMPARE(yes.done(), 1);
        w->_not_drawn_menu_exec = nullptr;
        w->_feature_menu_exec = nullptr;
        QCOMPARE(w->custom_shapes.size(), std::size_t(1));
        QVERIFY(wait_until([&] { return bar().isEmpty(); }, 5000));
        QVERIFY(wait_until([&] {
            for (const Json& e : store_peer::entities(*peer_, pid))
                if (e["client_id"] == "custom_shape_karsi") return false;
            return true;
        }, 15000));
    }

    // Places the globe refuses (a latitude "abc", an altitude of -1e308): said on
    // the map, listed as stored, no camera sent to them by any door; one is
    // deleted through its list, card and dialog, the other mended through the
    // bar's door and its dialog.
    void a_place_the_globe_refuses_is_said_and_mended_through_its_dialog() {
        const Json pid = w->store_link->create_project("Yerler").second["id"];
        const Json doc = Json{{"places", Json::array({Json{{"id", "p_zirve"}, {"name", "Zirve"}, {"lat", "abc"}, {"lon", 32.6},
                                                          {"alt", 900.0}, {"_meta", Json{{"client_id", "place_zirve"}}}},
                                                     Json{{"id", "p_derin"}, {"name", "Derin"}, {"lat", 39.6}, {"lon", 32.9},
                                                          {"alt", -1e308}, {"_meta", Json{{"client_id", "place_derin"}}}},
                                                     Json{{"id", "p_depo"}, {"name", "Depo"}, {"lat", 39.85}, {"lon", 32.7},
                                                          {"alt", 900.0}, {"_meta", Json{{"client_id", "place_depo"}}}}})}};
        QVERIFY(w->store_link->save_project(pid, doc).first);
        load_project(pid);
        QVERIFY(wait_until([&] { return w->places.size() == 3 && in_source("places", "place_p_depo"); }, 15000));
        QVERIFY(wait_until([&] { return bar().contains("place \"Zirve\" (p_zirve): place — position abc"); }, 10000));
        QVERIFY(bar().contains("place \"Derin\" (p_derin): place — height -1e+308 m is outside -12000 … 1050000 m"));

        // The place's own list shows what the record holds.
        w->search_dock->show();
        w->_arama_yerlerini_guncelle();
        QTreeWidget* tree = w->search_dock->place_widget->tree_results;
        QTreeWidgetItem* zirve = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == "Zirve") zirve = tree->topLevelItem(i);
        QVERIFY(zirve);
        QCOMPARE(zirve->text(2), QString("abc"));

        // No door sends the camera to a place the globe refuses.
        QCOMPARE(value("window.flyToPlacePin('p_derin')").toBool(), false);
        QCOMPARE(value("window.flyTo(32.9, 39.6, 1e308)").toBool(), false);
        w->fly_to_linked_place("p_derin");
        QVERIFY(w->statusBar()->currentMessage().contains("'Derin' haritada çizilmiyor: height -1e+308 m"));
        QVERIFY(!w->_fly_to_place("p_derin"));
        // The list's door opens the place's card instead, and says why. The row as the
        // list holds it now: a poll's redraw may have filled the list anew meanwhile.
        zirve = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == "Zirve") zirve = tree->topLevelItem(i);
        QVERIFY(zirve);
        emit tree->itemDoubleClicked(zirve, 0);
        QVERIFY(w->statusBar()->currentMessage().contains("'Zirve' haritada çizilmiyor: position abc, 32.6 is off the globe"));
        QVERIFY(wait_until([&] { return value("document.getElementById('zefInfoCard').dataset.entityId").toString() == "place_p_zirve"; },
                           5000));
        QVERIFY(!value("document.getElementById('zefInfoCard').hidden").toBool());
        QCOMPARE(value("__ZEF.viewer.scene.tweens.length").toInt(), 0);
        test_support::save_screenshots(*w, "refused_place_card");

        // Deleted through its card's edit and its dialog's Delete Pin, as a user does.
        w->_place_dialog_run = [](pin_board::PlaceDialog& dlg) {
            QTest::mouseClick(dlg.btn_delete_pin, Qt::LeftButton);
            return dlg.result();
        };
        modal_script::ModalScript yes(5000);
        yes.click("Evet").start();
        value("document.querySelector('#zefInfoActions button').click()");
        QVERIFY(wait_until([&] { return w->places.size() == 2; }, 10000));
        QCOMPARE(yes.done(), 1);
        QVERIFY(wait_until([&] {
            for (const Json& e : store_peer::entities(*peer_, pid))
                if (e["client_id"] == "place_zirve") return false;
            return true;
        }, 15000));
        QVERIFY(wait_until([&] { return !bar().contains("Zirve"); }, 5000));
        QVERIFY(w->places[0]["id"] == "p_derin" || w->places[1]["id"] == "p_derin");

        // Mended through the bar's door: the dialog takes the record as stored.
        QString shown;
        w->_place_dialog_run = [&shown](pin_board::PlaceDialog& dlg) {
            shown = dlg.txt_name->text();
            dlg.txt_alt->setText("900");
            dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            return dlg.result();
        };
        w->_not_drawn_menu_exec = [](QMenu* m) { return action_named(m, "Derin"); };
        QTest::mouseClick(w->_not_drawn_mend_btn, Qt::LeftButton);
        w->_not_drawn_menu_exec = nullptr;
        w->_place_dialog_run = nullptr;
        QCOMPARE(shown, QString("Derin"));
        QVERIFY(wait_until([&] { return in_source("places", "place_p_derin"); }, 10000));
        QVERIFY(wait_until([&] { return bar().isEmpty(); }, 5000));
        QVERIFY(w->_fly_to_place("p_derin"));
        QVERIFY(settled_and_drawing());
        QVERIFY(drawn(test_support::save_screenshots(*w, "refused_place_mended")));
    }

    // Names stored before the names' rule held them (a radar's bidi override,
    // a place's name and a note that turns and breaks) and another member's
    // record: the globe's labels and cards and the Coverage picker show each as text.
    void names_stored_before_the_rule_are_shown_as_text() {
        const Json pid = w->store_link->create_project("Eski Adlar").second["id"];
        const Json doc = Json{
            {"radars", Json::array({radar("radar_bidi", "Bidi\u202eTers", 39.6, 32.6, 80.0)})},
            {"places", Json::array({Json{{"id", "p_not"}, {"name", "Yer\u202eİki"}, {"lat", 39.7}, {"lon", 32.7},
                                         {"alt", 900.0}, {"note", "N\u202eOT\nX"},
                                         {"_meta", Json{{"client_id", "place_not"}}}}})}};
        {
            std::lock_guard lk(peer_->ctx().db.mutex());
            peer_->ctx().db.query("UPDATE store_projects SET document = ?1 WHERE id = ?2", {json_text::compact(doc), pid});
        }
        load_project(pid);
        QVERIFY(wait_until([&] { return w->radars.size() == 1 && ring_drawn("radar_0") && in_source("places", "place_p_not"); },
                           15000));
        const QString bidi = QStringLiteral("Bidi<U+202E>Ters");
        QCOMPARE(value("__ZEF.sources.scene.entities.getById('radar_0').label.text.getValue()").toString(), bidi);
        QCOMPARE(value("__ZEF.source('places').entities.getById('place_p_not').label.text.getValue()").toString(),
                 QStringLiteral("Yer<U+202E>İki"));

        // The radar's card, as a click on it opens it.
        value("__ZEF.cardFor(__ZEF.sources.scene.entities.getById('radar_0'))");
        QCOMPARE(value("document.getElementById('zefInfoTitle').textContent").toString(), bidi);
        QVERIFY(value("document.getElementById('zefInfoBody').textContent").toString().contains(bidi));
        QVERIFY(!value("document.getElementById('zefInfoCard').textContent").toString().contains(QChar(0x202e)));

        // The place's card from the window: the name as text, the note on its own two lines.
        w->on_place_clicked("p_not");
        QVERIFY(wait_until([&] { return value("document.getElementById('zefInfoTitle').textContent").toString() ==
                                        QStringLiteral("Yer<U+202E>İki"); }, 5000));
        const QString card = value("document.getElementById('zefInfoBody').innerText").toString();
        QVERIFY2(card.contains("N<U+202E>OT\nX") && !card.contains(QChar(0x202e)), qPrintable(card));
        test_support::save_screenshots(*w, "names_stored_before_the_rule");

        // Another member's record drawn as it comes.
        w->run_js("addRemoteEntity('radar', {name: 'Uzak\\u202eAd', lat: 39.5, lon: 32.9, alt: 900, range: 50,"
                  " _meta: {client_id: 'radar_uzak'}});");
        const QString remote = "(function(){var e=__ZEF.sources.scene.entities.values.filter(function(x){return x.zefRecord &&"
                               " x.zefRecord._meta && x.zefRecord._meta.client_id === 'radar_uzak' && x.label;})[0];"
                               " return e ? e.label.text.getValue() : '';})()";
        QVERIFY(wait_until([&] { return value(remote).toString().startsWith("Uzak<U+202E>Ad"); }, 5000));

        // The Coverage Analysis picker over the window's list.
        editor_dialogs::CoverageDialog dlg(w.get(), &w->radars, Json::array());
        QCOMPARE(dlg.radar_combo->itemText(0), bidi);
    }

    // The page writes a text out as the window does, whatever it holds: the
    // same text in a card, a label and a list reads the same.
    void the_page_shows_a_text_as_the_window_does() {
        const std::string texts[] = {
            "Ankara", "Bidi\u202eTers\nİki", "tab\there", "C1\u0085\u009f", "zw\u200bsp", "bom\ufeffx",
            "\u2028\u2029", "❤\ufe0f خرم\u200cآباد", "❤\ufe0f\u200d🔥", " \u200d", "\ufe0fx", "a\u200d", "tag\U000E0041",
            "\u115f\u3164\uffa0\u034f", "\u180e\u2066\u2069\u061c", "<b>1</b> & '\"", std::string(1, '\0') + "z",
        };
        for (const std::string& t : texts) {
            const QString page = value(QString::fromStdString("__ZEF.shown(" + helpers::js_literal(t) + ")")).toString();
            QCOMPARE(page, QString::fromStdString(values::visible_controls(t)));
        }
    }

    // The page's bounds are the record table's: an air-defence system at its
    // highest site with its highest engagement band is drawn, dome and all.
    void an_air_defence_system_at_the_tables_highest_is_drawn() {
        QCOMPARE(value("__ZEF.drawable.MAX_HEIGHT_M").toDouble(), field_limits::DRAWN_HEIGHT_M.max);
        QCOMPARE(value("__ZEF.drawable.MIN_HEIGHT_M").toDouble(), field_limits::DRAWN_HEIGHT_M.min);
        const Json pid = w->store_link->create_project("Tavan").second["id"];
        const Json doc = Json{{"defense_systems",
                               Json::array({Json{{"name", "Zirve Kalkanı"}, {"lat", 39.2}, {"lon", 33.2},
                                                 {"alt", field_limits::ANTENNA_ALTITUDE_M.max}, {"max_range_km", 60.0},
                                                 {"min_alt_m", 0.0}, {"max_alt_m", field_limits::ENGAGEMENT_ALTITUDE_M.max},
                                                 {"hit_probability", 0.8}, {"reaction_time_s", 10.0}, {"checked", true},
                                                 {"_meta", Json{{"client_id", "defense_system_zirve"}}}}})}};
        QVERIFY(w->store_link->save_project(pid, doc).first);
        log_capture::LogCapture log;
        load_project(pid);
        QVERIFY(wait_until([&] { return value("window.ZEF_Defense.count()").toInt() == 1; }, 15000));
        QCOMPARE(value("window.ZEF_Defense.zones()").toInt(), 1);
        QVERIFY(!log.has("Harita bir kaydı çizmedi: defense"));
        QVERIFY(w->_fly_to_asset("defense", "0"));
        value("__ZEF.viewer.camera.cancelFlight()");
        w->run_js("window.__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(33.2, 36.0, 900000),"
                  " orientation: {heading: 0, pitch: Cesium.Math.toRadians(-20), roll: 0}});");
        QVERIFY(settled_and_drawing());
        QVERIFY(drawn(test_support::save_screenshots(*w, "defense_at_the_tables_highest")));
    }
};

QTEST_MAIN(TestStoredRecordGlobe)
#include "test_stored_record_globe.moc"
