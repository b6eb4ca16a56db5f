#pragma once
// A stand-in for the globe page on the window's side: keeps every script the
// code sends, exactly, and can answer the bridge as the page would. Also a
// bridge host that records which window operation each slot handed work to.

// Complete types the Json metatype's stream-operator checks meet in test code.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/bridge.h"
#include "utils/json_text.h"

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace test_support {

class RecordingPage {
public:
    // The run_js sink: keeps the script, then lets the responder react.
    void run_js(const QString& script);
    std::function<void(const QString&)> sink() {
        return [this](const QString& s) { run_js(s); };
    }

    std::vector<QString> scripts;
    std::function<void(const QString&)> responder;

    void clear() { scripts.clear(); }
    int count_containing(const QString& part) const;
    bool contains(const QString& part) const { return count_containing(part) > 0; }

    // The script inside the window's queue wrapper (its first JSON string literal); the text itself otherwise.
    static QString unwrap(const QString& wrapped);
    // The request id a terrain script carries (the second string literal of its call).
    static std::optional<QString> terrain_request_id(const QString& script);
    // The point list a terrain script carries.
    static Json terrain_points(const QString& script);
    // Answers as the page does: {"request_id": id, "heights": heights}.
    static void answer_terrain(bridge::Bridge& bridge, const QString& id, const Json& heights);
    // A responder that answers every terrain request with heights(points).
    void answer_terrain_with(bridge::Bridge& bridge, std::function<Json(const Json& points)> heights);
};

// A window adapter that records the hand-overs: (operation, arguments).
class RecordingHost : public bridge::BridgeHost {
public:
    struct Call {
        std::string op;
        Json args;
    };
    std::vector<Call> calls;
    // Operations this window offers; others answer "not offered".
    std::set<std::string> offered;
    void offer_all();

    QMainWindow* window = nullptr;
    RecordingPage* page = nullptr;
    std::vector<std::pair<QString, int>> status;
    Json flight_routes = Json::array();
    Json custom_shapes = Json::array();
    Json obstacles = Json::array();
    Json coverage_layer_visibility = Json::object();
    bool has_coverage_map = true;
    Json last_drawn_shape;
    std::optional<bool> uplink;
    Json info_card_result;
    std::function<std::optional<PinSession>()> session;
    std::map<std::string, QDockWidget*> docks;
    std::map<std::string, QTabWidget*> tabs;

    int count(const std::string& op) const;
    const Call* last(const std::string& op) const;

    QMainWindow* host_window() override { return window; }
    void host_run_js(const QString& script) override;
    bool show_status(const QString& text, int timeout_ms) override;
    QDockWidget* dock_member(std::string_view name) override;
    QTabWidget* tab_member(std::string_view name) override;
    bool visualize_places() override;
    std::optional<bool> uplink_connected() override { return uplink; }
    std::optional<PinSession> pin_session() override { return session ? session() : std::nullopt; }
    bool open_file_viewer(const QString& p) override;
    bool set_last_clicked_point(const Json& p) override;
    bool show_context_menu(const QPoint& pos) override;
    bool show_feature_context_menu(const QString& id) override;
    bool clear_last_drawn_shape() override;
    bool visualize_custom_shapes() override;
    bool edit_flight_point_by_index(int pt, int route) override;
    bool edit_launch_point_by_index(int idx) override;
    bool edit_route_by_index(int idx) override;
    bool edit_radar_by_index(int idx) override;
    bool edit_defense_by_index(int idx) override;
    bool on_map_route_clicked(const QString& id) override;
    bool show_rcs_diagram(const QString& key) override;
    bool on_map_place_clicked(const QString& id) override;
    bool add_place_at_coordinates(const Json& lat, const Json& lon, const Json& alt, const Json& name) override;
    const Json* flight_routes_list() override { return &flight_routes; }
    const Json* custom_shapes_list() override { return &custom_shapes; }
    const Json* obstacles_list() override { return &obstacles; }
    Json* coverage_layer_visibility_map() override { return has_coverage_map ? &coverage_layer_visibility : nullptr; }
    bool olcum_los_iste(const Json& points, const Json& olcum_id) override;
    bool _on_measure_calculate(const Json& data) override;
    bool on_draw_started() override;
    bool on_draw_canceled() override;
    bool on_draw_finished(const QString& msg) override;
    bool toggle_fr24_live_analysis(const QString& id) override;
    bool toggle_asterix_live_analysis(const QString& id, const QString& rcs) override;
    bool _request_satellite_orbit(const QString& id) override;
    bool varlik_analizini_sil(const Json& ref) override;
    bool _edit_feature_obj(const Json& obj, const QString& type, int index) override;
    bool edit_place_by_id(const QString& id) override;
    bool teshis_ata(const Json& r) override;
    bool bolge_uyarilarini_kaydet(const Json& l) override;
    bool imagery_order_penceresini_ac(const Json& s) override;
    bool ikaz_ekle(const QString& tur, const Json& veri) override;
    bool toggle_app6_symbology(bool checked) override;
    bool selection_set_entity(const Json& e) override;
    bool selection_set_info_card(const Json& c) override;
    bool selection_set_camera(const Json& c) override;
    Json parse_info_card(const QString& html, const QString& title, const QString& entity_id) override;
    bool _on_agent_context_changed() override;
    bool set_last_camera_state(const Json& s) override;
    bool page_render_stopped(const QString& why) override;

private:
    bool record(const std::string& op, Json args);
};

// Waits, processing events, until pred() holds or ms pass.
bool wait_until(const std::function<bool()>& pred, int ms);

}  // namespace test_support
