#pragma once
// The window set-up mixin: the right-hand dock column, the performance dock,
// the unit mode, the full-screen map, the search and ASTERIX panel toggles,
// loading the globe page, and the window's terrain height service (terrain_service).

#include "utils/helpers.h"
#include "utils/json_text.h"
#include "views/fold_panel.h"
#include "window/terrain_service.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QIcon>
#include <QList>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MainWindow;
class QAbstractButton;
class QDockWidget;
class QToolButton;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class VarlikAgaci;
class QWidget;

namespace bridge {
class Bridge;
class BridgeHost;
}

namespace shell_builder {

class CustomWebEnginePage;

// A page settings map for `window.APP_CONFIG` is built by scene_config.

}  // namespace shell_builder

// One of MainWindow's bases. Holds the members it creates; reaches the window
// through win().
class MainWindowSetupMixin {
public:
    MainWindowSetupMixin();
    virtual ~MainWindowSetupMixin();
    MainWindowSetupMixin(const MainWindowSetupMixin&) = delete;
    MainWindowSetupMixin& operator=(const MainWindowSetupMixin&) = delete;

    // Globe page loading and the 2D/3D switch.
    void load_cesium_scene();
    void toggle_map_dimension();
    // The page reported that its globe stopped drawing (or its process ended):
    // a bar over the map says so and offers reload_map_page, which loads the
    // page again without a restart.
    void _on_page_render_stopped(const QString& why);
    void _position_render_stop_bar();
    void reload_map_page();

    // Full-screen map.
    void _setup_fullscreen_overlay();
    void toggle_fullscreen_map(std::optional<bool> checked = std::nullopt);
    void _position_fs_overlay();
    // While full screen: a floating dock that moves, changes size, shows or
    // hides places the exit control again.
    void _watch_floating_docks(bool on);

    // Terrain height service (window thread).
    static std::string _terrain_cache_key(const Json& pts);
    void on_worker_terrain_request(const QString& json_str);
    std::optional<std::vector<double>> _get_terrain_heights_sync(const Json& points, bool kesin = false);
    double sample_terrain_sync(double lat, double lon);
    std::optional<std::vector<double>> _arazi_yukseklikleri_kesin(const Json& points);
    bool _convert_flight_points_agl_to_msl(Json& pts);
    // A clicked point with the raster's height where the raster covers it; the page's elsewhere.
    Json _clicked_point_on_terrain(const Json& p);
    shell_builder::TerrainService* terrain_service();

    // Asset docks and result panels.
    void create_split_docks();
    AcilirListePaneli* sonuc_paneli(const QString& asset_type);
    bool sonuc_panelini_goster(const QString& asset_type, QTreeWidgetItem* item = nullptr);
    void _rota_paneli_basligi();
    void _balistik_paneli_basligi();
    std::vector<QDockWidget*> _varlik_panelleri();
    void toggle_radars_panel(std::optional<bool> checked = std::nullopt);

    // Layers dock.
    void create_layers_dock();
    void toggle_layers_panel();

    // Performance dock.
    void create_perf_dock();
    // Shows the project's settings (w.perf) in the dock's boxes, in the unit
    // mode: called wherever those settings are replaced.
    void fill_perf_boxes();
    // Says beside each box a setting it cannot show (past its range, or an
    // azimuth count its one decimal does not give back): the analyses use the
    // setting, and the box writes over it only when the user changes the box.
    void _perf_notlari();
    void _set_perf(const std::string& k, const Json& v);
    void _on_flt_step_changed(double val_ui);
    void _on_dem_step_changed(double val_ui);

    // Unit mode.
    void toggle_units(bool checked);
    void apply_unit_mode();

    // Search and ASTERIX panels.
    void toggle_search_panel(std::optional<bool> checked = std::nullopt);
    void toggle_asterix_panel(std::optional<bool> checked = std::nullopt);
    void open_asterix_new_flight();
    void open_asterix_flight_list();
    void set_asterix_density(long long kademe);
    // Whether the vessel (by live key, else by MMSI) was found and the camera sent there.
    bool _fly_to_ais_vessel(const QString& mmsi);
    void _apply_ais_filter(const QStringList& filtered_ids);
    void _clear_ais_filter();
    void _fly_to_asterix_target(const QString& target_id);
    void _apply_asterix_filter(const QStringList& filtered_ids);
    void _clear_asterix_filter();

    // The bridge's adapter onto this window.
    bridge::BridgeHost* bridge_host();

    // Members this mixin creates.
    shell_builder::CustomWebEnginePage* custom_page = nullptr;

    bool _fs_is_active = false;
    QWidget* _fs_exit_widget = nullptr;
    QPushButton* _fs_exit_btn = nullptr;
    QObject* _fs_dock_watch = nullptr;
    QWidget* _render_stop_bar = nullptr;
    QLabel* _render_stop_label = nullptr;
    QPushButton* _render_stop_btn = nullptr;
    std::vector<std::pair<std::string, bool>> _dock_states;

    QDockWidget* dck_layers = nullptr;
    QDockWidget* dck_blue = nullptr;
    QDockWidget* dck_rad = nullptr;
    QDockWidget* dck_red = nullptr;
    QDockWidget* dck_flt = nullptr;
    QTabWidget* tab_blue = nullptr;
    QTabWidget* tab_radar = nullptr;
    QTabWidget* tab_red = nullptr;
    // The asset trees: row i is record i of radars, defense systems, flight_routes, launch_points.
    VarlikAgaci* lst_rad = nullptr;
    VarlikAgaci* lst_def = nullptr;
    VarlikAgaci* lst_routes = nullptr;
    VarlikAgaci* lst_launch_points = nullptr;
    QListWidget* lst_flt = nullptr;
    QListWidget* lst_bal = nullptr;
    AcilirListePaneli* pnl_flt = nullptr;
    AcilirListePaneli* pnl_bal = nullptr;

    // The ribbon's 2D/3D buttons and panel buttons, filled by the ribbon's set-up.
    bool _is_3d_mode = true;
    QList<QPointer<QToolButton>> _toggle_3d_buttons;
    QIcon _icon_2d;
    QIcon _icon_3d;
    QAbstractButton* btn_toggle_assets = nullptr;
    QAbstractButton* btn_toggle_search = nullptr;
    QAbstractButton* btn_toggle_asterix_panel = nullptr;
    // Coverage altitude key -> shown, as the page reports it.
    Json coverage_layer_visibility = Json::object();
    // Replaces the raster road of the terrain service (by default the line-of-sight module's reader).
    std::function<shell_builder::RasterHeights(const Json&)> terrain_raster;

    QDockWidget* dck_perf = nullptr;
    QDoubleSpinBox* sp_flt_step = nullptr;
    QDoubleSpinBox* sp_dem = nullptr;
    QSpinBox* sp_max_dem = nullptr;
    QDoubleSpinBox* sp_cov_az = nullptr;
    QSpinBox* sp_cov_rng = nullptr;
    // The settings the boxes above cannot show, one note under each (hidden when none).
    QLabel* lbl_flt_step_not = nullptr;
    QLabel* lbl_dem_not = nullptr;
    QLabel* lbl_max_dem_not = nullptr;
    QLabel* lbl_cov_az_not = nullptr;
    QLabel* lbl_cov_rng_not = nullptr;

private:
    MainWindow& win();
    std::unique_ptr<shell_builder::TerrainService> terrain_;
    bridge::Bridge* terrain_bridge_ = nullptr;
    std::unique_ptr<bridge::BridgeHost> host_;
};
