#pragma once
// The one object the globe page calls, registered on the web channel as
// "qtObject". Each slot hands its work to an operation the window offers;
// an operation the window does not offer makes the slot do nothing.

#include "utils/json_text.h"

#include <QDialog>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

class QMainWindow;
class QDockWidget;
class QTabWidget;
class MainWindow;

namespace bridge {

// What the bridge needs of the window, as an adapter: every operation has a
// default that says "not offered" (false, nullopt or null). The window set-up
// mixin provides the adapter for MainWindow (`bridge_host()`), forwarding to
// the operations the window has; tests provide their own.
class BridgeHost {
public:
    virtual ~BridgeHost();

    // The window itself: parent of message boxes, owner of the status bar.
    virtual QMainWindow* host_window() { return nullptr; }
    // The window's one road to the page.
    virtual void host_run_js(const QString& script);
    // Status bar notice; false when the window has none.
    virtual bool show_status(const QString& text, int timeout_ms);
    // Docks and tab widgets by member name ("dck_flt", "dck_rad", "tab_radar").
    virtual QDockWidget* dock_member(std::string_view name);
    virtual QTabWidget* tab_member(std::string_view name);

    // Scene ready and the data server.
    virtual bool visualize_places() { return false; }
    // The data-server monitor's last reachability; nullopt without a monitor.
    virtual std::optional<bool> uplink_connected() { return std::nullopt; }

    // Attachments. A signed-in session with an open server project.
    struct PinSession {
        long long project_id = 0;
        // (project id, server id, destination) -> (ok, message); any thread.
        std::function<std::pair<bool, std::string>(long long, const std::string&, const std::string&)> download;
    };
    virtual std::optional<PinSession> pin_session() { return std::nullopt; }
    // Opens the built-in attachment viewer (kept alive by the window).
    virtual bool open_file_viewer(const QString& /*full_path*/) { return false; }

    // Map interaction.
    virtual bool set_last_clicked_point(const Json& /*point*/) { return false; }
    virtual bool show_context_menu(const QPoint& /*global_pos*/) { return false; }
    virtual bool show_feature_context_menu(const QString& /*feature_id*/) { return false; }
    // Drops the pending drawn shape; false when none was pending.
    virtual bool clear_last_drawn_shape() { return false; }
    virtual bool visualize_custom_shapes() { return false; }
    virtual bool edit_flight_point_by_index(int /*pt_idx*/, int /*route_idx*/) { return false; }
    virtual bool edit_launch_point_by_index(int /*idx*/) { return false; }
    virtual bool edit_route_by_index(int /*idx*/) { return false; }
    virtual bool edit_radar_by_index(int /*idx*/) { return false; }
    // False also when the window has no air-defence manager.
    virtual bool edit_defense_by_index(int /*idx*/) { return false; }
    virtual bool on_map_route_clicked(const QString& /*route_id*/) { return false; }
    virtual bool show_rcs_diagram(const QString& /*key*/) { return false; }
    virtual bool on_map_place_clicked(const QString& /*place_id*/) { return false; }
    virtual bool add_place_at_coordinates(const Json& /*lat*/, const Json& /*lon*/, const Json& /*alt*/,
                                          const Json& /*name*/) {
        return false;
    }
    // Window record lists and maps; null when the window has none.
    virtual const Json* flight_routes_list() { return nullptr; }
    virtual const Json* custom_shapes_list() { return nullptr; }
    virtual const Json* obstacles_list() { return nullptr; }
    virtual Json* coverage_layer_visibility_map() { return nullptr; }

    // Measurement, drawing, live analysis, satellites.
    virtual bool olcum_los_iste(const Json& /*points*/, const Json& /*olcum_id*/) { return false; }
    virtual bool _on_measure_calculate(const Json& /*data*/) { return false; }
    virtual bool on_draw_started() { return false; }
    virtual bool on_draw_canceled() { return false; }
    virtual bool on_draw_finished(const QString& /*geojson_message*/) { return false; }
    virtual bool toggle_fr24_live_analysis(const QString& /*flight_id*/) { return false; }
    virtual bool toggle_asterix_live_analysis(const QString& /*target_id*/, const QString& /*rcs_name*/) {
        return false;
    }
    virtual bool _request_satellite_orbit(const QString& /*norad_id*/) { return false; }

    // Analysis, identity, zone alerts, imagery, emergencies.
    virtual bool varlik_analizini_sil(const Json& /*ref*/) { return false; }
    virtual bool _edit_feature_obj(const Json& /*obj*/, const QString& /*obj_type*/, int /*obj_index*/) {
        return false;
    }
    virtual bool edit_place_by_id(const QString& /*place_id*/) { return false; }
    virtual bool teshis_ata(const Json& /*istek*/) { return false; }
    virtual bool bolge_uyarilarini_kaydet(const Json& /*liste*/) { return false; }
    virtual bool imagery_order_penceresini_ac(const Json& /*shape*/) { return false; }
    virtual bool ikaz_ekle(const QString& /*tur*/, const Json& /*veri*/) { return false; }
    virtual bool toggle_app6_symbology(bool /*checked*/) { return false; }

    // Assistant context and camera.
    virtual bool selection_set_entity(const Json& /*entity*/) { return false; }
    virtual bool selection_set_info_card(const Json& /*card*/) { return false; }
    virtual bool selection_set_camera(const Json& /*camera*/) { return false; }
    // The card record made of an information card's HTML; null when nothing is read.
    virtual Json parse_info_card(const QString& /*html*/, const QString& /*title*/, const QString& /*entity_id*/) {
        return Json();
    }
    virtual bool _on_agent_context_changed() { return false; }
    virtual bool set_last_camera_state(const Json& /*state*/) { return false; }

    // The page's globe stopped drawing (`why`: the page's error).
    virtual bool page_render_stopped(const QString& /*why*/) { return false; }
    // A drawing pass's records the globe did not draw: {"kinds": [...], "records": [{kind, id, name, part, reason}]}.
    virtual bool records_not_drawn(const Json& /*report*/) { return false; }
    // A record left out after its drawing stopped a frame: {key, kind, id, name, reason}.
    virtual bool record_left_out(const Json& /*record*/) { return false; }
};

// Whether the built-in attachment viewer shows the file (pictures, PDF,
// video). Which types may go to the desktop is the settings' attachment_ext_ok.
bool attachment_uses_viewer(const QString& path);

// Cleans an attachment name for the cache: no separators, no leading dot.
std::string temiz_dosya_adi(const std::string& name);

class Bridge : public QObject {
    Q_OBJECT
public:
    explicit Bridge(BridgeHost* main_window);
    // The window's own adapter (MainWindowSetupMixin::bridge_host()).
    explicit Bridge(MainWindow* main_window);

    BridgeHost* main;
    bool is_cesium_ready = false;

    // Called by the window when the data server's reachability changes.
    void update_server_status(bool connected);

    // Opening attachments (not reachable from the page).
    void _open_by_type(const QString& full_path);
    void _show_file_error(const QString& msg);
    void _open_file_viewer(const QString& full_path);
    // The last viewer opened here; it deletes itself when closed.
    QPointer<QDialog> _file_viewer;
    void _acilista_yerleri_ciz();

    // Message boxes (modal) and console lines; tests replace them.
    enum class BoxKind { Warning, Critical };
    std::function<void(BoxKind, const QString& title, const QString& text)> message_box;
    std::function<void(const QString& line)> console;

private:
    // Page errors already written to the log (bounded).
    std::set<QString> _logged_errors;
    // The open card's object whose arrival is logged; a redraw of its card is not.
    std::optional<QString> _logged_card;

signals:
    void sceneReady();
    // The page's terrain answer as it came: {"request_id": id, "heights": [...]};
    // the window's terrain service reads it.
    void terrainHeightsResult(const QString& heights_json);
    void terrainRequest(const QString& text);
    void pinFileReady(const QString& path);
    void pinFileError(const QString& message);

public slots:
    // A page error: the console line, and once per text a warning in the log.
    void onJsError(const QString& err_text);
    // A record, or a part of it, the page could not draw:
    // {"kind", "id", "name", "part", "reason"}; a warning in the log.
    void onRecordSkipped(const QString& message);
    // The globe stopped drawing; the window says so and offers to load the page again.
    void onRenderStopped(const QString& why);
    // What a drawing pass of the window's records left off the globe, and a
    // record left out after it stopped a frame: the window says them on the map.
    void onRecordsNotDrawn(const QString& message);
    void onRecordLeftOut(const QString& message);
    void onOpenFile(const QString& rel_path);
    void onOpenPinFile(const QString& server_id, const QString& name, const QString& ftype);
    void onSceneReady();
    void rightClickReceived(const QString& message);
    void featureRightClicked(const QString& message);
    void on_draw_discarded(const QString& message);
    void onTerrainHeightsResult(const QString& heights_json);
    void editWaypoint(const QString& message);
    void editBallistics(const QString& message);
    void editRoute(const QString& message);
    void editRadar(const QString& message);
    void editDefense(const QString& message);
    void routeClickedReceived(const QString& message);
    void showRCSProfile(const QString& message);
    void onPlaceClicked(const QString& message);
    void addPinToObject(const QString& message);
    void onCoverageLayerToggled(const QString& message);
    void onAnalizSil(const QString& message);
    void onShapeOrObstacleEdit(const QString& message);
    void onTeshisAta(const QString& message);
    void onBolgeUyarilari(const QString& message);
    void onImageryOrder(const QString& message);
    void onBolgeIhlali(const QString& message);
    void onAcilKod(const QString& message);
    void onApp6KipAc();
    void requestAppClose();
    void onMeasurePoint(const QString& message);
    void onDrawStarted();
    void onDrawCanceled();
    void onDrawFinished(const QString& message);
    void onAgentSelection(const QString& message);
    void onAgentSelectionCleared();
    void onAgentInfoCard(const QString& message);
    void onAgentInfoCardCleared();
    void onAgentCameraChanged(const QString& message);
    void onCameraState(const QString& message);
    void onFR24FlightSelected(const QString& message);
    void toggleFR24LiveAnalysis(const QString& flight_id);
    void toggleAsterixLiveAnalysis(const QString& target_id, const QString& rcs_name);
    void requestSatelliteOrbit(const QString& norad_id);
};

}  // namespace bridge

using bridge::Bridge;
