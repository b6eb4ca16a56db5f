// The page bridge: scene-ready sequence, each slot's hand-over to the window,
// the payload checks, and opening files from the page.

#include "window/bridge.h"
#include "config.h"
#include "support/recording_page.h"
#include "support/test_root.h"
#include "utils/logger.h"
#include "views/doc_viewer.h"

#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>

using test_support::RecordingHost;
using test_support::RecordingPage;

namespace {

struct CloseCounter : QMainWindow {
    int closes = 0;
    void closeEvent(QCloseEvent* e) override {
        ++closes;
        QMainWindow::closeEvent(e);
    }
};

// Keeps the paths handed to the desktop instead of starting anything.
struct FakeDesktop : doc_viewer::DesktopOpener {
    std::vector<QString>& opened;
    explicit FakeDesktop(std::vector<QString>& into) : opened(into) {}
    bool open(const QString& path) override {
        opened.push_back(path);
        return true;
    }
};

struct Rig {
    RecordingPage page;
    RecordingHost host;
    std::unique_ptr<bridge::Bridge> b;
    std::vector<QString> console;
    std::vector<std::pair<bridge::Bridge::BoxKind, QString>> boxes;
    std::vector<QString> opened;
    FakeDesktop desktop{opened};
    Rig() {
        host.page = &page;
        host.offer_all();
        doc_viewer::set_desktop_opener(&desktop);
        b = std::make_unique<bridge::Bridge>(&host);
        b->console = [this](const QString& l) { console.push_back(l); };
        b->message_box = [this](bridge::Bridge::BoxKind k, const QString&, const QString& t) { boxes.emplace_back(k, t); };
    }
    ~Rig() { doc_viewer::set_desktop_opener(nullptr); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
};

std::shared_ptr<logging::MemoryHandler> capture(const char* name) {
    auto h = std::make_shared<logging::MemoryHandler>();
    logging::getLogger(name).addHandler(h);
    return h;
}

bool any_line(const std::shared_ptr<logging::MemoryHandler>& h, const std::string& part) {
    for (const auto& l : h->lines())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

void spin() { QCoreApplication::processEvents(); }

}  // namespace

class TestBridge : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { config::reset_overrides(); }

    void scene_ready_without_data_server() {
        config::set("VOV_SERVER_ENABLED", false);
        Rig r;
        QSignalSpy ready(r.b.get(), &bridge::Bridge::sceneReady);
        r.b->onSceneReady();
        QCOMPARE(ready.count(), 1);
        QVERIFY(r.b->is_cesium_ready);
        QCOMPARE(r.page.scripts, (std::vector<QString>{"window.addWeatherLayers && addWeatherLayers();",
                                                       "window.initSatelliteLayers && initSatelliteLayers();"}));
        // Forced render after a second, then the places after two: in that order.
        QVERIFY(test_support::wait_until([&] { return r.host.count("visualize_places") == 1; }, 6000));
        auto at = [&](const QString& s) {
            return std::find(r.page.scripts.begin(), r.page.scripts.end(), s) - r.page.scripts.begin();
        };
        QVERIFY(at("window.forceRender && window.forceRender(true);") < at("window.forceRender && forceRender();"));
        QCOMPARE(r.page.scripts.back(), QString("window.forceRender && forceRender();"));
    }

    void scene_ready_with_data_server() {
        config::set("VOV_SERVER_ENABLED", true);
        config::set("VOV_SERVER_URL", "https://h\u00f6st/\"x\"\\y");
        Rig r;
        // The window's own scene scripts come first: it is connected directly.
        connect(r.b.get(), &bridge::Bridge::sceneReady, [&] { r.page.run_js("window-scene"); });
        r.b->onSceneReady();
        QCOMPARE(r.page.scripts.at(0), QString("window-scene"));
        QCOMPARE(r.page.scripts.at(1), QString("window.VOV_SERVER_URL = \"https://h\\u00f6st/\\\"x\\\"\\\\y\";"));
        // No monitor on the window: not connected.
        QCOMPARE(r.page.scripts.at(2), QString("window.VOV_SERVER_CONNECTED = false;"));
        QCOMPARE(r.page.scripts.at(3), QString("if(window._retryTerrainWithVOV) window._retryTerrainWithVOV();"));
        QCOMPARE(r.page.scripts.at(4), QString("if(window._tileSunucuYokla) window._tileSunucuYokla();"));
        QCOMPARE(r.page.scripts.at(5), QString("window.addWeatherLayers && addWeatherLayers();"));

        config::set("VOV_SERVER_URL", "");
        Rig empty;
        empty.b->onSceneReady();
        QVERIFY(!empty.page.contains("VOV_SERVER"));
    }

    void server_status_only_after_scene_ready() {
        Rig r;
        r.b->update_server_status(true);
        QVERIFY(r.page.scripts.empty());
        r.b->is_cesium_ready = true;
        r.b->update_server_status(true);
        r.b->update_server_status(true);
        QCOMPARE(r.page.count_containing(
                     "window.VOV_SERVER_CONNECTED = true; if (window.onUplinkMonitorChanged) "
                     "window.onUplinkMonitorChanged(true);"),
                 2);
    }

    // A page error is a console line each time and a log warning once: a frame
    // that fails again and again must not fill the log.
    void js_error_goes_to_the_console_and_once_to_the_log() {
        auto logged = capture("bridge");
        Rig r;
        r.b->onJsError("x");
        r.b->onJsError("x");
        r.b->onJsError("y");
        QCOMPARE(r.console, (std::vector<QString>{"[JS ERROR] x", "[JS ERROR] x", "[JS ERROR] y"}));
        const auto lines = logged->lines();
        QCOMPARE(lines.size(), std::size_t(2));
        QVERIFY(lines[0].find("Harita sayfası hatası: x") != std::string::npos);
    }

    // What the page could not draw goes to the log; a stopped globe to the window too.
    void skipped_record_and_stopped_globe() {
        auto logged = capture("bridge");
        Rig r;
        r.b->onRecordSkipped(R"({"kind":"radar","id":"r1","name":"Sonsuz","part":"range ring","reason":"range 1e+308 km cannot be drawn"})");
        r.b->onRecordSkipped("not json");
        r.b->onRenderStopped("RangeError: Invalid array length");
        const auto lines = logged->lines();
        QVERIFY(lines.size() >= 3);
        QVERIFY(lines[0].find("Harita bir kaydı çizmedi: radar \"Sonsuz\" (r1): range ring — range 1e+308 km cannot be drawn") !=
                std::string::npos);
        QVERIFY(lines.back().find("Harita çizimi durdu: RangeError: Invalid array length") != std::string::npos);
        QCOMPARE(r.host.count("page_render_stopped"), 1);
        QCOMPARE(r.host.calls.back().args, Json::array({"RangeError: Invalid array length"}));
    }

    // Deferred slots: nothing runs inside the page's call; the window gets the payload next turn.
    void deferred_handover_data() {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("args");
        QTest::newRow("los") << "onMeasurePoint" << R"({"command":"measure_los","olcum_id":"o1"})" << "olcum_los_iste"
                             << R"([[],"o1"])";
        QTest::newRow("los-case") << "onMeasurePoint" << R"({"command":"MEASURE_LOS","points":[]})"
                                  << "_on_measure_calculate" << R"([{"command":"MEASURE_LOS","points":[]}])";
        QTest::newRow("analysis") << "onAnalizSil" << R"({"tur":"radar","idx":2})" << "varlik_analizini_sil"
                                  << R"([{"tur":"radar","idx":2}])";
        QTest::newRow("analysis-any") << "onAnalizSil" << "7" << "varlik_analizini_sil" << "[7]";
        QTest::newRow("identity") << "onTeshisAta" << R"({"anahtar":"k","kod":"13"})" << "teshis_ata"
                                  << R"([{"anahtar":"k","kod":"13"}])";
        QTest::newRow("zones") << "onBolgeUyarilari" << "[]" << "bolge_uyarilarini_kaydet" << "[[]]";
        QTest::newRow("imagery") << "onImageryOrder" << R"({"id":"s1"})" << "imagery_order_penceresini_ac"
                                 << R"([{"id":"s1"}])";
        QTest::newRow("zone-violation") << "onBolgeIhlali" << R"({"id":"t"})" << "ikaz_ekle" << R"(["bolge",{"id":"t"}])";
        QTest::newRow("fr24") << "toggleFR24LiveAnalysis" << "abc" << "toggle_fr24_live_analysis" << R"(["abc"])";
        QTest::newRow("orbit") << "requestSatelliteOrbit" << "not-a-number" << "_request_satellite_orbit"
                               << R"(["not-a-number"])";
    }
    void deferred_handover() {
        QFETCH(QString, slot);
        QFETCH(QString, payload);
        QFETCH(QString, op);
        QFETCH(QString, args);
        Rig r;
        QVERIFY(QMetaObject::invokeMethod(r.b.get(), slot.toLatin1().constData(), Qt::DirectConnection,
                                          Q_ARG(QString, payload)));
        QCOMPARE(r.host.count(op.toStdString()), 0);
        spin();
        QCOMPARE(r.host.count(op.toStdString()), 1);
        QCOMPARE(QString::fromStdString(json_text::compact(r.host.last(op.toStdString())->args)), args);
    }

    // A payload of the wrong shape, or bad JSON, hands nothing over; bad JSON is logged with the slot's prefix.
    void wrong_payloads_data() {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("logged");
        QTest::newRow("identity-list") << "onTeshisAta" << "[1]" << "";
        QTest::newRow("zones-map") << "onBolgeUyarilari" << "{}" << "";
        QTest::newRow("imagery-text") << "onImageryOrder" << "\"x\"" << "";
        QTest::newRow("measure-bad") << "onMeasurePoint" << "{bad" << "Bridge onMeasurePoint error: ";
        QTest::newRow("analysis-bad") << "onAnalizSil" << "{bad" << "Bridge onAnalizSil error: ";
        QTest::newRow("selection-list") << "onAgentSelection" << "[1]" << "";
        QTest::newRow("camera-number") << "onCameraState" << "5" << "";
        QTest::newRow("fr24-bad") << "onFR24FlightSelected" << "nope" << "Bridge onFR24FlightSelected error: ";
    }
    void wrong_payloads() {
        QFETCH(QString, slot);
        QFETCH(QString, payload);
        QFETCH(QString, logged);
        auto lines = capture("bridge");
        lines->clear();
        Rig r;
        QVERIFY(QMetaObject::invokeMethod(r.b.get(), slot.toLatin1().constData(), Qt::DirectConnection,
                                          Q_ARG(QString, payload)));
        spin();
        QVERIFY(r.host.calls.empty());
        if (logged.isEmpty())
            QVERIFY(lines->lines().empty());
        else
            QVERIFY(any_line(lines, logged.toStdString()));
    }

    void not_offered_means_nothing() {
        Rig r;
        r.host.offered.clear();
        r.b->onMeasurePoint(R"({"command":"measure_los"})");
        r.b->onDrawFinished("x");
        r.b->editRadar(R"({"command":"edit_radar","index":1})");
        spin();
        QVERIFY(r.host.calls.empty());
    }

    void drawing_slots_call_at_once_and_pass_text_unread() {
        Rig r;
        r.b->onDrawStarted();
        r.b->onDrawCanceled();
        r.b->onDrawFinished("not json");
        QCOMPARE(r.host.count("on_draw_started"), 1);
        QCOMPARE(r.host.count("on_draw_canceled"), 1);
        QCOMPARE(r.host.last("on_draw_finished")->args, Json::array({"not json"}));
    }

    void right_click_stores_numbers_and_opens_menu() {
        Rig r;
        r.b->rightClickReceived(R"({"command":"right_click","lat":"39.5","lon":"32.25","alt":"900"})");
        QCOMPARE(r.host.last("set_last_clicked_point")->args[0], (Json{{"lat", 39.5}, {"lon", 32.25}, {"alt", 900.0}}));
        QCOMPARE(r.host.count("show_context_menu"), 1);
        r.b->rightClickReceived(R"({"command":"other","lat":1,"lon":2,"alt":3})");
        r.b->rightClickReceived("not json");
        r.b->rightClickReceived(R"({"command":"right_click","lat":1,"lon":2})");  // no alt: nothing stored
        QCOMPARE(r.host.count("set_last_clicked_point"), 1);
        QCOMPARE(r.host.count("show_context_menu"), 1);
    }

    void feature_right_click_strips_pin() {
        Rig r;
        r.b->featureRightClicked(R"({"command":"feature_right_click","id":"shape_7_pin"})");
        r.b->featureRightClicked(R"({"command":"feature_right_click","id":"_pin"})");
        r.b->featureRightClicked(R"({"command":"feature_right_click"})");
        QCOMPARE(r.host.count("show_feature_context_menu"), 1);
        QCOMPARE(r.host.last("show_feature_context_menu")->args[0], Json("shape_7"));
    }

    void edit_slots_data() {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("args");  // empty: not called
        QTest::newRow("radar-text-index") << "editRadar" << R"({"command":"edit_radar","index":"2"})"
                                          << "edit_radar_by_index" << "[2]";
        QTest::newRow("radar-minus") << "editRadar" << R"({"command":"edit_radar","index":-1})" << "edit_radar_by_index"
                                     << "";
        QTest::newRow("radar-none") << "editRadar" << R"({"command":"edit_radar"})" << "edit_radar_by_index" << "";
        QTest::newRow("radar-fraction") << "editRadar" << R"({"command":"edit_radar","index":2.9})"
                                        << "edit_radar_by_index" << "[2]";
        QTest::newRow("radar-word") << "editRadar" << R"({"command":"edit_radar","index":"two"})"
                                    << "edit_radar_by_index" << "";
        QTest::newRow("radar-wrong-command") << "editRadar" << R"({"command":"edit_route","index":1})"
                                             << "edit_radar_by_index" << "";
        // Indexes that do not fit an int are refused, not wrapped onto another system.
        QTest::newRow("defense") << "editDefense" << R"({"command":"edit_defense","index":3})"
                                 << "edit_defense_by_index" << "[3]";
        QTest::newRow("defense-int-max") << "editDefense" << R"({"command":"edit_defense","index":2147483647})"
                                         << "edit_defense_by_index" << "[2147483647]";
        QTest::newRow("defense-past-int") << "editDefense" << R"({"command":"edit_defense","index":4294967297})"
                                          << "edit_defense_by_index" << "";
        QTest::newRow("defense-past-int-text") << "editDefense" << R"({"command":"edit_defense","index":"4294967297"})"
                                               << "edit_defense_by_index" << "";
        QTest::newRow("defense-huge-float") << "editDefense" << R"({"command":"edit_defense","index":1e300})"
                                            << "edit_defense_by_index" << "";
        QTest::newRow("waypoint") << "editWaypoint" << R"({"command":"edit_waypoint","index":3})"
                                  << "edit_flight_point_by_index" << "[3,-1]";
        QTest::newRow("ballistics") << "editBallistics" << R"({"command":"edit_ballistics","index":0})"
                                    << "edit_launch_point_by_index" << "[0]";
        QTest::newRow("route-number") << "editRoute" << R"({"command":"edit_route","route_id":5})"
                                      << "edit_route_by_index" << "[1]";
        QTest::newRow("route-missing") << "editRoute" << R"({"command":"edit_route","route_id":"9"})"
                                       << "edit_route_by_index" << "";
        QTest::newRow("route-click") << "routeClickedReceived" << R"({"route_id":7})" << "on_map_route_clicked"
                                     << R"(["7"])";
        QTest::newRow("place-click") << "onPlaceClicked" << R"({"placeId":"p1"})" << "on_map_place_clicked"
                                     << R"(["p1"])";
        QTest::newRow("place-click-empty") << "onPlaceClicked" << R"({"placeId":""})" << "on_map_place_clicked" << "";
        QTest::newRow("rcs") << "showRCSProfile" << R"({"rcs_name":"F16"})" << "show_rcs_diagram" << R"(["F16"])";
        QTest::newRow("pin-defaults") << "addPinToObject" << R"({"lat":39,"lon":32})" << "add_place_at_coordinates"
                                      << R"([39,32,0.0,""])";
        QTest::newRow("pin-no-lat") << "addPinToObject" << R"({"lon":32})" << "add_place_at_coordinates" << "";
    }
    void edit_slots() {
        QFETCH(QString, slot);
        QFETCH(QString, payload);
        QFETCH(QString, op);
        QFETCH(QString, args);
        Rig r;
        r.host.flight_routes = Json::array({Json{{"id", "4"}}, Json{{"id", "5"}}, Json{{"id", 5}}});
        QVERIFY(QMetaObject::invokeMethod(r.b.get(), slot.toLatin1().constData(), Qt::DirectConnection,
                                          Q_ARG(QString, payload)));
        if (args.isEmpty()) {
            QCOMPARE(r.host.count(op.toStdString()), 0);
        } else {
            QCOMPARE(r.host.count(op.toStdString()), 1);
            QCOMPARE(QString::fromStdString(json_text::compact(r.host.last(op.toStdString())->args)), args);
        }
    }

    void edits_bring_their_dock_forward() {
        Rig r;
        QMainWindow w;
        auto* flt = new QDockWidget(&w);
        auto* rad = new QDockWidget(&w);
        auto* tabs = new QTabWidget;
        tabs->addTab(new QWidget, "Radars");
        tabs->addTab(new QWidget, "Air Defense");
        flt->hide();
        rad->hide();
        r.host.docks = {{"dck_flt", flt}, {"dck_rad", rad}};
        r.host.tabs = {{"tab_radar", tabs}};
        r.b->editRadar(R"({"command":"edit_radar","index":99})");
        QVERIFY(!rad->isHidden());
        r.b->editWaypoint(R"({"command":"edit_waypoint","index":0,"route_index":1})");
        QVERIFY(!flt->isHidden());
        r.b->editDefense(R"({"command":"edit_defense","index":0})");
        QCOMPARE(tabs->currentIndex(), 1);
        // Without an air-defence manager the tab stays where it is.
        tabs->setCurrentIndex(0);
        r.host.offered.erase("edit_defense_by_index");
        r.b->editDefense(R"({"command":"edit_defense","index":0})");
        QCOMPARE(tabs->currentIndex(), 0);
    }

    void rcs_profile_boxes() {
        Rig r;
        r.b->showRCSProfile(R"({"x":1})");
        QCOMPARE(r.boxes.size(), std::size_t(1));
        QCOMPARE(r.boxes[0].first, bridge::Bridge::BoxKind::Warning);
        QCOMPARE(r.boxes[0].second, QString(R"(RCS verisi okunamadı: {"x":1})"));
        r.b->showRCSProfile("{bad");
        QCOMPARE(r.boxes.back().first, bridge::Bridge::BoxKind::Critical);
        QVERIFY(r.boxes.back().second.startsWith("RCS Gösterim Hatası:\n"));
    }

    void coverage_layer_toggle() {
        Rig r;
        r.b->onCoverageLayerToggled(R"({"alt":"1000"})");
        r.b->onCoverageLayerToggled(R"({"alt":500,"visible":false})");
        r.b->onCoverageLayerToggled(R"({"alt":0,"visible":false})");
        r.b->onCoverageLayerToggled(R"({"alt":"","visible":false})");
        QCOMPARE(r.host.coverage_layer_visibility, (Json{{"1000", true}, {"500", false}}));
    }

    void draw_discarded_only_with_pending_shape() {
        Rig r;
        r.b->on_draw_discarded("");
        QCOMPARE(r.host.count("visualize_custom_shapes"), 0);
        QVERIFY(r.host.status.empty());
        r.host.last_drawn_shape = Json{{"id", "ab"}};
        r.b->on_draw_discarded("");
        QCOMPARE(r.host.count("visualize_custom_shapes"), 1);
        QCOMPARE(r.host.status.back(), (std::pair<QString, int>{"Çizim işlemi iptal edildi ve silindi.", 3000}));
    }

    void terrain_answer_passes_unchanged() {
        // The bridge does not read the answer: the window's terrain service does.
        Rig r;
        QSignalSpy raw(r.b.get(), &bridge::Bridge::terrainHeightsResult);
        for (const QString& text : {QString(""), QString(R"({"request_id":"w-1","heights":[1.5,2,null]})"), QString("{oops")}) {
            r.b->onTerrainHeightsResult(text);
            QCOMPARE(raw.last().at(0).toString(), text);
        }
        QCOMPARE(raw.count(), 3);
    }

    void shape_obstacle_place_edit() {
        Rig r;
        r.host.custom_shapes = Json::array({Json{{"id", 4}}, Json{{"id", 5}, {"name", "B"}}});
        r.host.obstacles = Json::array({Json{{"id", "o1"}}});
        r.b->onShapeOrObstacleEdit(R"({"id":"shape_5_vertex_2_pin"})");
        QCOMPARE(QString::fromStdString(json_text::compact(r.host.last("_edit_feature_obj")->args)),
                 QString(R"([{"id":5,"name":"B"},"custom_shape",1])"));
        r.b->onShapeOrObstacleEdit(R"({"id":"obstacle_o1_pin"})");
        QCOMPARE(r.host.last("_edit_feature_obj")->args[1], Json("obstacle"));
        r.b->onShapeOrObstacleEdit(R"({"id":"place_7_pin"})");
        QCOMPARE(r.host.last("edit_place_by_id")->args[0], Json("7"));
        r.console.clear();
        r.b->onShapeOrObstacleEdit(R"({"id":"obstacle_zz"})");
        QCOMPARE(r.console.back(), QString("Uyarı: Düzenlenecek nesne bulunamadı: obstacle_zz"));
        r.console.clear();
        r.b->onShapeOrObstacleEdit(R"({"id":""})");
        r.b->onShapeOrObstacleEdit(R"({})");
        QVERIFY(r.console.empty());
        QCOMPARE(r.host.count("_edit_feature_obj"), 2);
    }

    void emergency_squawk() {
        auto lines = capture("bridge");
        lines->clear();
        Rig r;
        r.b->onAcilKod(R"({"kod":"77001","callsign":"","id":"TRK9","lat":"39.123456","alt_m":1200})");
        QVERIFY(any_line(lines, "ACİL DURUM SQUAWK 7700: TRK9 (iz TRK9, 39.1235, 0.0000, 1200 m)"));
        QVERIFY(r.host.status.empty());
        spin();
        QCOMPARE(r.host.status.size(), std::size_t(1));
        QCOMPARE(r.host.status[0].first, QString("\u26A0 ACİL DURUM SQUAWK 7700: TRK9"));
        QCOMPARE(r.host.status[0].second, 15000);
        QCOMPARE(r.host.last("ikaz_ekle")->args[0], Json("acil"));
        QCOMPARE(r.host.last("ikaz_ekle")->args[1]["kod"], Json("77001"));  // the whole payload
        // A latitude that is no number: nothing at all.
        Rig bad;
        bad.b->onAcilKod(R"({"kod":"7500","lat":"north"})");
        spin();
        QVERIFY(bad.host.status.empty());
        QCOMPARE(bad.host.count("ikaz_ekle"), 0);
        QVERIFY(any_line(lines, "Bridge onAcilKod error: "));
    }

    void app_close_goes_through_the_window() {
        Rig r;
        CloseCounter w;
        w.show();
        r.host.window = &w;
        r.b->requestAppClose();
        QCOMPARE(w.closes, 0);  // not inside the page's call
        spin();
        QCOMPARE(w.closes, 1);
    }

    void assistant_context() {
        auto lines = capture("bridge");
        lines->clear();
        Rig r;
        r.b->onAgentSelection(R"({"id":"radar_1"})");
        QCOMPARE(r.host.count("selection_set_entity"), 1);
        QCOMPARE(r.host.count("_on_agent_context_changed"), 0);
        spin();
        QCOMPARE(r.host.count("_on_agent_context_changed"), 1);

        r.b->onAgentInfoCard(R"({"html":""})");
        QVERIFY(r.host.last("selection_set_info_card")->args[0].is_null());
        QVERIFY(any_line(lines, "YZ bilgi kutusu alındı ama BOŞ ayrıştı: '' (html 0 karakter)"));
        // The card's fields are a map of label to value.
        r.host.info_card_result = Json{{"title", "T"}, {"fields", Json{{"Menzil", "12 km"}, {"Tür", "Radar"}}}};
        r.b->onAgentInfoCard(R"({"html":"<td>a</td>","title":"R1"})");
        QVERIFY(any_line(lines, "YZ bilgi kutusu alındı: 'R1' (2 alan)"));
        r.host.info_card_result = Json{{"title", "T"}, {"text", "düz"}};
        r.b->onAgentInfoCard(R"({"html":"<p>düz</p>","title":"R2"})");
        QVERIFY(any_line(lines, "YZ bilgi kutusu alındı: 'R2' (düz metin)"));

        // A card drawn again for its track's every update is said once; another
        // object's card, or the same one opened again after a close, is said anew.
        const auto said = [&](const std::string& title) {
            const auto all = lines->lines();
            return std::count_if(all.begin(), all.end(), [&](const std::string& l) {
                return l.find("YZ bilgi kutusu alındı: '" + title + "'") != std::string::npos;
            });
        };
        r.host.info_card_result = Json{{"title", "T"}, {"fields", Json{{"lat", "37.7"}}}};
        for (int i = 0; i < 3; ++i) r.b->onAgentInfoCard(R"({"html":"<td>a</td>","title":"PGT170","entity_id":"fr24_1"})");
        QCOMPARE(said("PGT170"), 1);
        QCOMPARE(r.host.count("selection_set_info_card"), 6);  // the assistant still reads each one
        r.b->onAgentInfoCard(R"({"html":"<td>a</td>","title":"WLOW1","entity_id":"asterix_C62_25_1_7"})");
        r.b->onAgentInfoCard(R"({"html":"<td>a</td>","title":"PGT170","entity_id":"fr24_1"})");
        QCOMPARE(said("WLOW1"), 1);
        QCOMPARE(said("PGT170"), 2);
        r.b->onAgentInfoCardCleared();
        r.b->onAgentInfoCard(R"({"html":"<td>a</td>","title":"PGT170","entity_id":"fr24_1"})");
        QCOMPARE(said("PGT170"), 3);

        config::set("AI_INFO_CARD_ENABLED", false);
        const int before = r.host.count("parse_info_card");
        r.b->onAgentInfoCard("{not json");
        QCOMPARE(r.host.count("parse_info_card"), before);
        r.b->onAgentInfoCardCleared();
        QVERIFY(r.host.last("selection_set_info_card")->args[0].is_null());

        r.b->onAgentCameraChanged(R"({"lat":1})");
        r.b->onCameraState(R"({"lon":2})");
        QCOMPARE(r.host.last("selection_set_camera")->args[0], (Json{{"lat", 1}}));
        QCOMPARE(r.host.last("set_last_camera_state")->args[0], (Json{{"lon", 2}}));
    }

    // -- files ---------------------------------------------------------------

    void open_file_stays_in_data_folder() {
        QTemporaryDir dir;
        namespace fs = std::filesystem;
        const fs::path root(dir.path().toStdString());
        fs::create_directories(root / "_data" / "docs");
        fs::create_directories(root / "_data_old");
        fs::create_directories(root / "outside");
        std::ofstream(root / "_data" / "docs" / "a.pdf") << "x";
        std::ofstream(root / "_data" / "run.sh") << "x";
        std::ofstream(root / "_data_old" / "b.pdf") << "x";
        std::ofstream(root / "outside" / "c.pdf") << "x";
        fs::create_directory_symlink(root / "outside", root / "_data" / "link");
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());

        Rig r;
        r.b->onOpenFile("../_data_old/b.pdf");
        r.b->onOpenFile(QString::fromStdString((root / "outside" / "c.pdf").string()));
        r.b->onOpenFile("link/c.pdf");
        QCOMPARE(r.console.size(), std::size_t(3));
        for (const auto& l : r.console) QVERIFY2(l.startsWith("[BRIDGE] Güvenlik: _data dışı dosya engellendi: "), qPrintable(l));
        r.console.clear();
        r.b->onOpenFile("");
        r.b->onOpenFile("docs/none.pdf");
        QCOMPARE(r.console.size(), std::size_t(2));
        QVERIFY(r.console[0].startsWith("[BRIDGE] Dosya bulunamadı: "));

        // An allowed document goes to the viewer on the next turn; a script never leaves.
        r.b->onOpenFile("docs/a.pdf");
        QCOMPARE(r.host.count("open_file_viewer"), 0);
        spin();
        QCOMPARE(r.host.count("open_file_viewer"), 1);
        r.b->onOpenFile("run.sh");
        QVERIFY(r.opened.empty());
        QCOMPARE(r.boxes.size(), std::size_t(1));
        QCOMPARE(r.boxes[0].second, QString("Bu dosya türü güvenlik gereği açılmıyor: sh\n\nDosya diske kaydedildi:\n") +
                                        QString::fromStdString(fs::weakly_canonical(root / "_data" / "run.sh").string()) +
                                        "\n\nGerekiyorsa dosyayı kendiniz açın.");
        test_root::restore_app_dir();
    }

    void attachment_types_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("viewer");
        QTest::newRow("pdf") << "a.PDF" << true << true;
        QTest::newRow("xlsx") << "t.xlsx" << true << false;
        QTest::newRow("png") << "m.png" << true << true;
        QTest::newRow("video") << "clip.MP4" << true << true;
        QTest::newRow("exe") << "setup.exe" << false << false;
        QTest::newRow("desktop") << "x.desktop" << false << false;
        QTest::newRow("script") << "x.sh" << false << false;
        QTest::newRow("python") << "x.py" << false << false;
        QTest::newRow("appimage") << "x.AppImage" << false << false;
        QTest::newRow("jar") << "x.jar" << false << false;
        QTest::newRow("html") << "x.html" << false << false;
        QTest::newRow("double") << "x.pdf.sh" << false << false;
        QTest::newRow("unknown") << "x.qqq" << false << false;
        // Shown by the viewer itself, never handed to the desktop.
        QTest::newRow("svg") << "x.svg" << false << true;
        QTest::newRow("none") << "README" << false << false;
        QTest::newRow("trailing dot") << "x." << false << false;
        QTest::newRow("dotfile") << ".pdf" << false << false;
    }
    void attachment_types() {
        QFETCH(QString, name);
        QFETCH(bool, allowed);
        QFETCH(bool, viewer);
        QCOMPARE(config::attachment_ext_ok("/d/" + name).first, allowed);
        QCOMPARE(bridge::attachment_uses_viewer("/d/" + name), viewer);
    }

    // Without a window that opens viewers itself, the bridge opens the built-in
    // viewer above the window; the desktop gets only allowed types the viewer does not show.
    void viewer_opens_above_window() {
        QTemporaryDir dir;
        namespace fs = std::filesystem;
        const fs::path root(dir.path().toStdString());
        fs::create_directories(root / "_data");
        QImage png(4, 3, QImage::Format_RGB32);
        png.fill(Qt::red);
        png.save(QString::fromStdString((root / "_data" / "m.png").string()));
        std::ofstream(root / "_data" / "t.xlsx") << "x";
        std::ofstream(root / "_data" / "v.svg") << "<svg/>";
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());

        Rig r;
        r.host.offered.erase("open_file_viewer");
        QMainWindow win;
        r.host.window = &win;
        r.b->onOpenFile("m.png");
        QVERIFY(!r.b->_file_viewer);
        spin();
        QPointer<QDialog> first = r.b->_file_viewer;
        QVERIFY(first);
        auto* v = qobject_cast<doc_viewer::FileViewerDialog*>(first.data());
        QVERIFY(v);
        QCOMPARE(v->parentWidget(), &win);
        QCOMPARE(v->windowModality(), Qt::ApplicationModal);
        QVERIFY(v->isVisible());
        QVERIFY(v->file_path.endsWith("/_data/m.png"));
        v->close();
        QTRY_VERIFY(!first);  // a closed viewer goes away

        r.b->onOpenFile("v.svg");
        spin();
        QVERIFY(r.b->_file_viewer);
        QCOMPARE(qobject_cast<doc_viewer::FileViewerDialog*>(r.b->_file_viewer.data())->kind, doc_viewer::Kind::Picture);
        r.b->_file_viewer->close();
        QVERIFY(r.opened.empty());

        r.b->onOpenFile("t.xlsx");
        QCOMPARE(r.opened.size(), std::size_t(1));
        QVERIFY(r.opened[0].endsWith("/_data/t.xlsx"));
        QVERIFY(r.boxes.empty());
        test_root::restore_app_dir();
    }

    void attachment_names_are_cleaned() {
        QCOMPARE(bridge::temiz_dosya_adi("..\\..\\rapor.pdf"), std::string("_.._rapor.pdf"));
        QCOMPARE(bridge::temiz_dosya_adi("   "), std::string("dosya"));
        QCOMPARE(bridge::temiz_dosya_adi("..."), std::string("dosya"));
        QCOMPARE(bridge::temiz_dosya_adi("C:evil.pdf"), std::string("evil.pdf"));
        QCOMPARE(bridge::temiz_dosya_adi("a/b.pdf"), std::string("a_b.pdf"));
    }

    void pin_file_download_and_cache() {
        QTemporaryDir dir;
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
        Rig r;
        r.b->onOpenPinFile("abc", "r.pdf", "");
        r.b->onOpenPinFile(QString(65, 'a'), "r.pdf", "");
        QCOMPARE(r.console.size(), std::size_t(2));
        QVERIFY(r.console[0].startsWith("[BRIDGE] Geçersiz server_id: "));

        r.b->onOpenPinFile("0a1b2c3d", "rapor.pdf", "");  // no session
        QCOMPARE(r.boxes.size(), std::size_t(1));
        QCOMPARE(r.boxes[0].second, QString("Sunucu oturumu yok. Dosyayı açmak için sunucuya bağlı olmalısınız."));

        std::atomic<int> downloads{0};
        r.host.session = [&]() -> std::optional<bridge::BridgeHost::PinSession> {
            bridge::BridgeHost::PinSession s;
            s.project_id = 3;
            s.download = [&](long long, const std::string& id, const std::string& dest) {
                ++downloads;
                if (id == "ffffffff") return std::pair<bool, std::string>(false, "İndirme hatası (404)");
                std::filesystem::create_directories(std::filesystem::path(dest).parent_path());
                std::ofstream(dest) << "pdf";
                return std::pair<bool, std::string>(true, dest);
            };
            return s;
        };
        r.b->onOpenPinFile("0a1b2c3d", "rapor.pdf", "");
        QVERIFY(test_support::wait_until([&] { return r.host.count("open_file_viewer") == 1; }, 3000));
        const QString cached = QString::fromStdString(r.host.last("open_file_viewer")->args[0].get<std::string>());
        QVERIFY(cached.endsWith("/_data/cache/pin_files/0a1b2c3d__rapor.pdf"));
        // Cached: opened again without a download.
        r.b->onOpenPinFile("0a1b2c3d", "rapor.pdf", "");
        QVERIFY(test_support::wait_until([&] { return r.host.count("open_file_viewer") == 2; }, 3000));
        QCOMPARE(downloads.load(), 1);
        // A failed download: one box, nothing opened.
        r.boxes.clear();
        r.b->onOpenPinFile("ffffffff", "x.pdf", "");
        QVERIFY(test_support::wait_until([&] { return !r.boxes.empty(); }, 3000));
        QCOMPARE(r.boxes.size(), std::size_t(1));
        QCOMPARE(r.boxes[0].second, QString("Dosya sunucudan indirilemedi: İndirme hatası (404)"));
        test_root::restore_app_dir();
    }
};

QTEST_MAIN(TestBridge)
#include "test_bridge.moc"
