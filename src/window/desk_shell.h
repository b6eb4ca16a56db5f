#pragma once
// The main window: the one object through which the program's parts share
// state. Its behaviour is put together from QMainWindow, the feature mixins of
// the other subsystems and the window's own operations (desk_shell_*.cpp).
//
// Lookup rule: an operation defined here wins over a mixin's operation of the
// same name; mixins call each other through win().name(...).

#include "utils/helpers.h"
#include "utils/json_text.h"

#include "window/command_strip.h"
#include "views/page_api.h"
#include "window/shell_builder.h"
#include "managers/study_control.h"
#include "managers/live_feeds.h"
#include "managers/project_store.h"
#include "managers/output_control.h"
#include "managers/assistant_hub.h"
#include "managers/view_memory.h"
#include "managers/measure_sightline.h"
#include "managers/diag_control.h"
#include "managers/parcel_exchange.h"
#include "managers/group_control.h"
#include "managers/zone_alert_control.h"
#include "managers/alert_log_control.h"
#include "managers/baro_control.h"
#include "managers/safe_alt_control.h"
#include "managers/imagery_order_control.h"
#include "views/defense_host.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QLabel;
class ReplicaQueueFile;
class QMenu;
class QProgressBar;
class QThread;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
struct geod_geodesic;
class QDateTime;
class QCloseEvent;
class QResizeEvent;
class QAbstractButton;
class QAction;
class QTimer;
class QListWidgetItem;
class QTreeWidgetItem;
class VarlikAgaci;
namespace bridge { class Bridge; }
namespace editor_dialogs { class BallisticDialog; }
namespace shell_dialogs { class RcsPlotDialog; }
namespace coverage_merge { class Geometry; }
namespace pin_board { class AttachmentList; class CategoryManagerDialog; class PinFileHost; class PlaceDialog; }

class SearchDockWidget;
class AsterixDockWidget;
class DefenseManager;
class ReplicaControl;
namespace request_guard { class YerelSunucuKesici; }
namespace store_link { class StoreLink; }
namespace geodata_link { class IdariKonumServisi; }
namespace admin_location { struct PencereBaglami; }
namespace uplink_monitor { class UplinkMonitorManager; }

// Position of the very object `nesne` in `liste` (identity, never equality); -1 when absent.
template <class T>
int kimlik_indeksi(const std::vector<T>& liste, const T* nesne) {
    for (std::size_t i = 0; i < liste.size(); ++i)
        if (&liste[i] == nesne) return static_cast<int>(i);
    return -1;
}
int kimlik_indeksi(const Json& liste, const Json* nesne);

// Chooses the HTTP cache of the page's web profile: "disk" or "bellek".
std::string web_onbellegi_kur(QWebEngineProfile* profile);

class MainWindow : public QMainWindow,
                   public RibbonMixin,
                   public MainWindowSetupMixin,
                   public StudyControlMixin,
                   public LiveFeedsMixin,
                   public ProjectStoreMixin,
                   public OutputControlMixin,
                   public AssistantHubMixin,
                   public ViewMemoryMixin,
                   public MeasureSightlineMixin,
                   public DiagControlMixin,
                   public ParcelExchangeMixin,
                   public GroupControlMixin,
                   public ZoneAlertControlMixin,
                   public AlertLogControlMixin,
                   public BaroControlMixin,
                   public SafeAltControlMixin,
                   public ImageryOrderControlMixin,
                   public DefenseHost {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // ---- what the air-defence keeper reaches (window/desk_shell_defense.cpp) ----
    QWidget* defense_parent() override;
    VarlikAgaci* defense_tree() override;
    bool defense_globe_ready() const override;
    void defense_show_list() override;
    void defense_check_permission(const QString& permission, const std::function<void()>& func) override;
    void defense_attach_meta(Json& rec, const std::string& client_id) override;
    void defense_push(const Json& rec, const Json& seen_version = nullptr) override;
    Json defense_version_seen(const Json& rec) override { return _version_seen(rec); }
    void defense_push_delete(const Json& rec, const SeenVersion& seen) override;
    std::optional<Json> defense_edit_of_deleted(const Json& original, const Json& edited) override;
    void defense_send_to_page(const Json& list) override;
    void defense_not_drawn(const Json& records) override;
    const geod_geodesic* defense_geod() const override;

    // ---- data model of the open project ----
    Json radars = Json::array();
    Json flight_routes = Json::array();
    Json flight_path = Json::array();
    Json ballistic_path = Json::array();
    Json ballistic_results = Json::object();
    Json launch_points = Json::array();
    Json detection_results = Json::array();
    Json coverage_results = Json::array();
    Json flight_results = Json::object();
    int MAX_DETECTION_RESULTS = 100000;
    Json rcs_models = Json::object();
    Json places = Json::array();
    Json obstacles = Json::array();
    Json custom_shapes = Json::array();
    Json cov_queue = Json::array();
    Json ballistic_prep_data;  // null: none

    // ---- view and mode state ----
    QString unit_mode = "metric";
    bool app6_mode = false;
    Json teshis_canli = Json::object();
    bool is_cesium_ready = false;
    Json last_clicked_point = Json{{"lat", 0}, {"lon", 0}, {"alt", 0}};
    Json _last_camera_state;
    Json _restored_ui_state;

    // ---- live feeds (started and stopped by the live-feed control) ----
    QPointer<QObject> fr24_worker;
    QPointer<QThread> fr24_thread;
    Json fr24_flights = Json::object();
    bool fr24_tracking_active = false;
    QPointer<QObject> vessel_feed;
    QPointer<QThread> ais_thread;
    Json ais_vessels = Json::object();
    bool ais_tracking_active = false;
    QPointer<QThread> surveillance_reader;  // the receiver is a thread itself
    QPointer<QThread> asterix_thread;       // always empty
    Json asterix_targets = Json::object();
    bool asterix_tracking_active = false;
    QPointer<QObject> airspace_feed;
    QPointer<QThread> openaip_thread;
    Json openaip_data = Json::object();
    bool openaip_tracking_active = false;
    QPointer<QObject> orbit_feed;
    QPointer<QThread> satellite_thread;
    bool satellite_tracking_active = false;
    std::optional<QString> _fr24_son_durum;
    std::optional<QString> _asterix_son_durum;

    // ---- server session ----
    QPointer<uplink_monitor::UplinkMonitorManager> uplink_monitor;
    std::shared_ptr<store_link::StoreLink> store_link;
    Json current_server_project_id;  // null: none
    QPointer<ReplicaControl> replica_control;
    // The synchroniser's waiting changes on disk, rewritten as they change.
    QPointer<ReplicaQueueFile> replica_queue_file;
    bool _db_authenticated = false;
    std::optional<bool> _pending_default_project;
    QString _current_project_name;

    // ---- services, workers and widgets ----
    request_guard::YerelSunucuKesici* _net_kesici = nullptr;
    SearchDockWidget* search_dock = nullptr;
    AsterixDockWidget* asterix_dock = nullptr;
    std::unique_ptr<geod_geodesic> geod;
    QPointer<QThread> ana_thread, cov_thread, bal_thread;
    QPointer<QObject> ana_worker, cov_worker, bal_worker;
    // Running analysis threads; each carries its worker in the property "_worker".
    QList<QPointer<QThread>> active_threads;
    QThread* weather_thread = nullptr;
    QPointer<QObject> meteo_feed;
    Json global_analysis_queue = Json::array();
    bool is_analysis_running = false;
    Json perf;
    std::unique_ptr<helpers::TerrainCache<>> dem_cache;
    DefenseManager* defense_manager = nullptr;
    bridge::Bridge* bridge = nullptr;
    QWebChannel* channel = nullptr;

    // Made by the set-up operations the constructor calls.
    QMenu* context_menu = nullptr;
    QWebEngineView* web = nullptr;
    QWidget* status_bar_widget = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* lbl_fr24_status = nullptr;
    QLabel* lbl_ais_status = nullptr;
    QLabel* lbl_asterix_status = nullptr;
    QLabel* lbl_satellite_status = nullptr;
    QLabel* lbl_queue_status = nullptr;
    QLabel* lbl_db_status = nullptr;

    // ---- page command path ----
    // Hands `script` to the page's own queue; the window keeps nothing.
    void run_js(const QString& script, std::function<void(const QVariant&)> callback = {});
    // The typed page functions; every script they build goes through run_js.
    PageApi& page() { return _page; }
    PageApi _page{[this](const QString& s) { run_js(s); }};
    // The exact wrapper run_js sends for `script`.
    static QString js_sarmala(const QString& script);
    // Where run_js sends its wrapper; the web view's page unless a test replaces it.
    std::function<void(const QString&, std::function<void(const QVariant&)>)> _js_sink;
    void _js_set_units(const QString& mode);
    void on_map_load_finished(bool ok);
    void visualize_full_scene(bool fit_view = false);
    void _do_visualize_full_scene();
    // A remote change's records drawn again alone, each as its list holds it
    // now (the ticks included); a full redraw waiting draws them anyway.
    void visualize_records(const std::string& kind, const std::vector<std::string>& client_ids);
    // Its items for the records of `list`: {cid, rec, at} per client id, `rec`
    // made by `make` for a record that is there and `drawn` (null otherwise),
    // `at` counting the records before it that the full drawing draws too.
    static Json _record_items(const Json& list, const std::vector<std::string>& client_ids,
                              const std::function<bool(const Json&)>& drawn,
                              const std::function<Json(const Json&, std::size_t)>& make);
    void _js_set_app6(bool acik);
    void _sync_app6_button();

    // ---- operations the window defines over its mixins ----
    void clear_search_filters();
    void toggle_flight_path_panel();
    void toggle_performance_panel(std::optional<bool> checked = std::nullopt);
    void _apply_fr24_filter(const QStringList& filtered_ids);
    void _clear_fr24_filter();
    // The fly-tos answer whether they found the object and sent the camera there.
    bool _fly_to_asset(const QString& kind, const QString& id);
    bool _fly_to_fr24_flight(const QString& flight_id);
    bool _fly_to_place(const QString& place_id);
    void _start_search_region_select();
    bool _fly_to_satellite(int norad_id, double lat, double lon, double alt_km);
    void _select_satellite(int norad_id);
    void _apply_satellite_map_filter(const QList<int>& norad_ids);
    void _clear_satellite_map_filter();
    // `radar_name`: the radar whose engine failed, when known.
    void on_coverage_error(const QString& msg, const QString& radar_name = QString());
    void start_analysis_ribbon();
    void start_ballistic_analysis_ribbon();

    // ---- map view: full-scene redraw (desk_shell_scene.cpp) ----
    // Coalesces redraw requests: made by the first request, 150 ms single shot.
    QTimer* _viz_timer = nullptr;
    bool _viz_fit_pending = false;
    // The redraw's three arrays, built from copies; a record that cannot be
    // read is left out and named in `warnings`.
    static Json _scene_assets(const Json& radars, const Json& launch_points, std::vector<std::string>& warnings);
    // One route as the scene draws it: its points, the first with its descriptor;
    // null when it is not drawn.
    static Json _scene_route(const Json& route, std::size_t index, const std::optional<QString>& selected_route,
                             std::vector<std::string>& warnings);
    static Json _scene_routes(const Json& flight_path, const Json& flight_routes,
                              const std::optional<QString>& selected_route, std::vector<std::string>& warnings);
    static Json _scene_ballistics(const Json& ballistic_results, const Json& launch_points, const Json& ballistic_path,
                                  std::vector<std::string>& warnings);
    // The route selected in the route list (its id as text); none without a selection.
    std::optional<QString> _selected_route_id() const;
    // Administrative place names for the assets: idari_konum_servisi(window).kayitlara_ekle
    // (window/admin_location.h) fills `idari` from its cache and looks the rest up.
    void _idari_konum_ekle(Json& assets);
    // The window's administrative-location service, made at first use, and what its
    // token function reads from a worker thread (cleared before the window's members go).
    QPointer<geodata_link::IdariKonumServisi> _idari_konum_servisi;
    std::shared_ptr<admin_location::PencereBaglami> _idari_konum_baglami;

    // ---- map view: merged coverage per altitude (desk_shell_coverage.cpp) ----
    void _merge_and_visualize_coverages();
    void _visualize_merged_polygon(const std::string& alt_key, const coverage_merge::Geometry& merged_geom,
                                   const std::string& color_hex);

    // ---- map view: coverage layer menu (desk_shell_coverage.cpp) ----
    // Attached to the ribbon's layer-visibility button; rebuilt on every opening.
    QMenu* menu_layer_visibility = nullptr;
    // Altitude key -> shown, for the merged layers; null until the menu first fills.
    Json merged_layer_visibility;
    void _populate_layer_visibility_menu();
    void _toggle_coverage_layer_visibility(const QString& alt_str, bool visible);
    void _toggle_merged_layer_visibility(const QString& alt_str, bool visible);
    void _show_all_coverage_layers();
    void _hide_all_coverage_layers();
    void _toggled(bool checked, const QString& alt);
    void _toggled_merged(bool checked, const QString& alt);
    // The menu's order of an altitude key: the number left after dropping "m",
    // blanks and "AGL"; 0 for a key that is no number.
    static double _layer_sort_value(const QString& key);

    // ---- map view: drawn shapes and their menu (desk_shell_shapes.cpp) ----
    Json last_drawn_shape;  // the pending CustomShapeFeature; null: none
    bool _is_selecting_search_region = false;
    bool _is_selecting_ai_region = false;
    void on_draw_started();
    void on_draw_canceled();
    void on_draw_finished(const QString& geojson_message);
    void visualize_custom_shapes();
    void visualize_obstacles();
    void show_feature_context_menu(const QString& feature_id);
    void _edit_feature_obj(const Json& obj_data, const QString& obj_type, int obj_index);
    // The drawing and obstacle editor, run modally: the new record on acceptance.
    // `args` holds is_point_obstacle, points, lat, lon, alt and obj_data.
    std::optional<Json> _open_feature_editor(const Json& args);
    // Replace the editor and the menu's choice (tests).
    std::function<std::optional<Json>(const Json& args)> _feature_editor;
    std::function<QAction*(QMenu* menu)> _feature_menu_exec;

    // ---- map view: records the globe does not draw (desk_shell_not_drawn.cpp) ----
    // Each drawing pass of the page tells which of its records it did not draw
    // and why; a bar over the map says them, each record once, and offers the
    // records' own doors (a place's dialog, a drawing's or obstacle's menu).
    void _on_records_not_drawn(const Json& report);
    // Records of `kind` the window itself keeps off the page (the page never
    // sees them, so its passes cannot say them): listed beside the page's own.
    void _window_not_drawn(const std::string& kind, const Json& records);
    // A record the page left out after its drawing stopped a frame: said too,
    // and handed back to a reloaded page so it is not drawn again.
    void _on_record_left_out(const Json& record);
    // The page's left-out records, sent to each new page before its first redraw.
    void _send_left_out_records();
    void _position_not_drawn_bar();
    // Shows the list; `fresh`: a record not said before is in it (a closed bar comes back).
    void _show_not_drawn(bool fresh);
    void _open_not_drawn_menu();
    bool _said(const Json& record);  // true the first time a record is said with this reason
    // Another user took the window: what the bar lists is said to them anew.
    void _say_not_drawn_to_new_user();
    Json _not_drawn = Json::object();  // kind -> [{kind, id, name, part, reason}], the latest pass of that kind
    std::map<std::string, long long> _not_drawn_said;  // each record and reason said, in the order first said
    Json _left_out_records = Json::array();
    bool _left_out_reload_pending = false;
    QWidget* _not_drawn_bar = nullptr;
    QLabel* _not_drawn_label = nullptr;
    QPushButton* _not_drawn_mend_btn = nullptr;
    // Replaces the bar's menu of records to mend (tests).
    std::function<QAction*(QMenu* menu)> _not_drawn_menu_exec;

    // ---- map view: view and ribbon commands (desk_shell_view.cpp) ----
    // Set up once by the constructor: the layer menu and the two view hooks.
    void _setup_map_view_control();
    // Ribbon buttons the ribbon's set-up fills in.
    QAbstractButton* btn_app6 = nullptr;
    QAbstractButton* btn_unit_toggle = nullptr;
    void toggle_units_ribbon(bool checked);
    void toggle_app6_symbology(std::optional<bool> checked = std::nullopt);
    void show_about();
    void setup_view_menu_toggles();
    void update_ribbon_visibility();

    // ---- map view: fly-to and filters (desk_shell_flyto.cpp) ----
    // Asks the satellite feed's own thread for the orbit path; the id is a whole number or its text.
    void _request_satellite_orbit(const Json& norad_id);

    // ---- place pins: lifecycle, drawing, card, attachments, two-way links (desk_shell_places.cpp) ----
    void visualize_places();
    // The page's items for visualize_records: {cid, rec, at} per client id.
    Json _place_items(const std::vector<std::string>& client_ids);
    Json _obstacle_or_shape_items(const std::string& kind, const std::vector<std::string>& client_ids);
    // The search dock's places tab, when open, given the pins as they are now.
    void _arama_yerlerini_guncelle(const Json& categories = Json());
    void on_place_clicked(const QString& place_id);
    void on_map_place_clicked(const QString& place_id);
    // The card's table and its two optional rows.
    QString _place_card_html(const Json& place);
    QString _build_links_html(const Json& place);
    QString _build_files_html(const Json& files);
    void fly_to_linked_place(const QString& place_id);
    void add_place_at_location(double lat, double lon, double alt = 0.0, const QString& name = QString());
    void add_place_at_coordinates(const Json& lat, const Json& lon, const Json& alt, const Json& name);
    void edit_place_by_id(const QString& place_id);
    // Opens the editor (or a drawing's, an obstacle's menu) of the window's
    // record that `record` of `entity_type` is, found by its client id, so the
    // user can mend what the record rule refused; logged when it has none here.
    void _open_record_to_mend(const std::string& entity_type, const Json& record);
    void _do_edit_place(const Json& place, const QString& place_id, const Json& extra_link = Json(),
                        const Json& saved_state = Json());
    // The dialog's OK on a place that left the list while it was open: the user
    // decides through _edit_of_deleted; restored, it keeps only the files this
    // dialog added and its links' other ends get it back.
    void _edited_place_deleted(const Json& place, const QString& place_id, Json fresh,
                               pin_board::AttachmentList& files);
    // `seen`: the place's server version when its dialog opened. Its files and
    // the reverse links of the places it links to go once the server has taken
    // the deletion: one refused as stale, and the server's record taken, keeps them.
    void _delete_place_confirmed(const Json& place, const QString& place_id, const SeenVersion& seen);
    // The job of a place's change that waits for the server's yes: reverse links
    // to add and to remove on the places named, and files to delete on the
    // server; null when there is nothing. Run by _run_place_attachments.
    static Json place_attachments_job(const std::string& place_id, const std::string& name,
                                      const std::vector<std::string>& linked, const std::vector<std::string>& unlinked,
                                      const std::vector<std::string>& files);
    void _run_place_attachments(const Json& job);
    // The two-way rule; each returns whether the target place changed.
    void _sync_bidirectional_links(const Json& place_data, std::vector<std::string>* changed = nullptr);
    bool _add_reverse_link(const std::string& target_id, const std::string& source_id, const std::string& source_name);
    bool _remove_reverse_link(const std::string& target_id, const std::string& source_id);
    // Stamps and pushes the places the two-way rule changed.
    void _push_link_targets(const std::vector<std::string>& ids);
    std::pair<bool, Json> upload_pin_file_to_server(const QString& local_path, const QString& name,
                                                    const QString& ftype = QString(), const Json& owner_client_id = Json());
    bool delete_pin_file_from_server(const QString& server_id);
    // Picking a link target on the globe: the pick, Esc's cancel, and the dialog they reopen.
    void _on_link_target_selected(const QString& target_place_id);
    void _cancel_link_selection();
    void _reopen_after_link_selection(const std::string& source_id, const Json& extra_link, const Json& saved_state,
                                      const QString& box_title = QString(), const QString& box_text = QString());
    bool _link_selection_mode = false;
    Json _link_selection_source_id;
    Json _link_selection_saved_state;
    // The place's server version when its form first opened, kept over a pick on the map.
    Json _link_selection_seen;
    // The place as its form first opened on it, kept over a pick: when a colleague
    // deletes it meanwhile, the form comes back on it and its OK asks as the dialog's does.
    Json _link_selection_place;
    // True from a pick or cancel until its dialog opens on the next turn; clicks and Esc then do nothing.
    bool _link_selection_reopen_pending = false;
    // The form that pending reopen takes up, and its turn: a reopen ended meanwhile opens nothing.
    Json _link_selection_pending_state;
    unsigned _link_selection_reopen_ticket = 0;
    // Another place dialog or the closing window ends a wait or a pending reopen; the form is dropped.
    void _end_link_selection();
    // The category manager behind the ribbon's Edit; tests replace its modal run.
    void _open_category_manager();
    std::function<int(pin_board::CategoryManagerDialog& dlg)> _category_manager_run;
    std::unique_ptr<pin_board::PinFileHost> _pin_file_host;
    // Runs a place dialog modally: its result code. Tests replace it.
    std::function<int(pin_board::PlaceDialog& dlg)> _place_dialog_run;

    // ---- asset lists: air-defence commands, handed to defense_manager (nothing without one) ----
    void update_defense_list();
    void visualize_defense_systems();
    void load_defense_systems();
    void add_air_defense();
    // `item` (the double-clicked entry) is ignored: the list's current row is edited.
    void edit_selected_defense(QTreeWidgetItem* item = nullptr);
    void remove_selected_defense();
    void _on_escape();
    void _clear_pin_file_cache();

    // ---- asset lists: radars, RCS models, quick actions, globe menu (desk_shell_assets.cpp) ----
    void create_context_menu();
    void show_context_menu(const QPoint& pos);
    void load_rcs_models();
    void update_radar_list();
    // The radar list's rows from `radars` in the given unit mode; signals blocked while filling.
    static void _fill_radar_list(VarlikAgaci& tree, const Json& radars, const QString& unit_mode,
                                 const std::function<void(QTreeWidgetItem&, const Json&)>& mark = {});
    // One radar's list text, e.g. "Kule (100m, 250.0km)"; `bad` is set when alt or range is no number.
    static QString _radar_list_text(const Json& radar, const QString& unit_mode, bool* bad = nullptr);
    // The radar list as the asset tree; null while the layout has none.
    VarlikAgaci* _radar_tree() const;
    // True only when the user chose "Evet".
    bool ask_yes_no(const QString& title, const QString& text);
    // `proposed`: radar_data holds a new radar's starting values, not a stored radar.
    void add_radar(const std::optional<Json>& radar_data = std::nullopt, bool proposed = false);
    // Stores `d` as a new radar, or over the stored radar that `replacing` names
    // (the very element, else the same client id); the stored record, or none
    // without manage_assets.
    // `seen_version`: the record's server version when its editor opened (see _version_seen).
    std::optional<Json> _commit_radar(Json d, const Json* replacing = nullptr, const Json& seen_version = nullptr);
    // Where a stored radar is now: the one with its client id, else (none) an equal record; -1 when gone.
    int _radar_position(const Json& rec) const;
    void edit_selected_radar(QTreeWidgetItem* item = nullptr);
    void remove_selected_radar();
    void edit_radar_by_index(int idx);

    // Quick actions at last_clicked_point.
    void copy_coords_to_clipboard();
    void add_radar_from_context();
    void add_flight_point_from_context();
    void add_measure_point_from_context();
    void add_defense_from_context();
    void add_place_from_context();
    void add_obstacle_from_context();

    // The globe menu's actions, made by create_context_menu.
    QAction* act_copy_coords = nullptr;
    QAction* act_add_radar = nullptr;
    QAction* act_add_flight_point = nullptr;
    QAction* act_add_defense = nullptr;
    QAction* act_add_measure_point = nullptr;
    QAction* act_add_place = nullptr;
    QAction* act_add_obstacle = nullptr;
    QAction* act_ballistic_prep = nullptr;
    QAction* act_ballistic_strike = nullptr;
    QAction* act_ballistic_cancel = nullptr;
    QAction* act_weather = nullptr;

    // Replace the radar dialog (the accepted record), the menu's choice and the
    // menu's weather request (tests).
    std::function<std::optional<Json>(const Json& start)> _radar_editor;
    std::function<QAction*(QMenu* menu, const QPoint& pos)> _context_menu_exec;
    std::function<std::optional<Json>(double lat, double lon)> _menu_weather;

    // ---- asset lists: context menus, ribbon Edit/Delete, RCS diagram (desk_shell_assets.cpp) ----
    // `list_widget` is one of the four asset trees or lst_flt; binding again replaces the menu.
    void setup_list_context_menu(QWidget* list_widget, const QString& asset_type);
    // `pos` in the list's viewport coordinates, as its context-menu request gives it.
    void show_asset_context_menu(const QPoint& pos, QWidget* list_widget, const QString& asset_type);
    // The live record list of a kind; an unknown kind (and "flight_point") gets
    // an empty list that is emptied again on every call.
    Json& _get_asset_list_by_type(const QString& asset_type);
    void toggle_asset_active(const QString& asset_type, int idx);
    void edit_selected_asset();
    void remove_selected_asset();
    // The RCS model's polar diagram, from the route dialog (from_dialog) or the globe.
    void show_rcs_diagram(const QString& key, bool from_dialog = false);
    // The diagram's angles (radians) and cross-sections (m²) in ascending angle
    // order; keys or values that are no number are skipped and counted.
    struct RcsEgrisi {
        std::vector<double> angles_rad, values_m2;
        int skipped = 0;
    };
    static RcsEgrisi _rcs_egrisi(const Json& angle_rcs);
    // Replace the asset-list menu's loop (the chosen action) and the RCS
    // dialog's modal run (tests).
    std::function<QAction*(QMenu* menu, const QPoint& global_pos)> _varlik_menusu_exec;
    std::function<void(shell_dialogs::RcsPlotDialog& dlg)> _rcs_diyalogu;
    Json _bos_varlik_listesi = Json::array();

    // ---- asset lists: routes and their flight points (desk_shell_routes.cpp) ----
    // Row i of the route list is record i of flight_routes; a refill keeps the
    // current route when it is still there.
    void update_route_list();
    void add_new_route();
    // The route dialog and the new route's record; `push` false keeps it off the
    // server for now. False when nothing was made.
    bool _rota_ekle(bool push);
    // The route made for a point that was not stored: sent when the user only
    // cancelled, dropped when the terrain had refused the point.
    void _rota_birak(const std::string& route_id, int row, bool refused);
    void edit_selected_route(QTreeWidgetItem* item = nullptr);
    void edit_route_by_index(int idx);
    void remove_selected_route();
    // Route ids are compared as text, whatever type the page sends.
    void on_map_route_clicked(const Json& route_id);
    void _js_update_route_selection();
    // The points of the current route, heights as stored (MSL).
    void update_flight_list();
    // `point_data`: a start (such as the clicked point, `alt` MSL) or one of the
    // current route's own points, which is then edited in place.
    void add_flight_point(const Json* point_data = nullptr);
    void edit_selected_flight_point(QListWidgetItem* item = nullptr);
    void remove_selected_flight_point();
    void edit_flight_point_by_index(int pt_idx, int route_idx = -1);
    // The route list as the asset tree it is; null before the layout made it.
    VarlikAgaci* _rota_agaci() const;
    // The route dialog (name, RCS key) and the point dialog (point, AGL), run
    // modally: the result on acceptance. Tests replace them.
    std::function<std::optional<Json>(const QString& name, const QString& rcs_key)> _rota_diyalogu;
    std::function<std::optional<Json>(const Json& point)> _nokta_diyalogu;

    // ---- ballistic preparation, strike and result list (desk_shell_ballistic.cpp) ----
    // Whether the pending preparation made its own launch point (a cancel removes it then).
    bool _ballistic_prep_yeni = true;
    void add_ballistic_point_ribbon();
    void start_ballistic_prep_context();
    void start_ballistic_prep(double lat, double lon, double alt = 0.0);
    // `lp_params` is the launch point in launch_points; a range estimate is written into it.
    void _balistik_hedef_hazirla(Json& lp_params);
    // The user took the server's launch point over their edit of it: a target
    // selection made for the edit (its circle, its box) ends.
    void _balistik_hedefi_birak(const Json& edited_lp);
    void execute_ballistic_strike();
    void cancel_ballistic_prep_context();
    QString _next_launch_point_name() const;
    void update_launch_points_list();
    // Makes row `idx` current and edits it; an index outside launch_points does nothing.
    void edit_launch_point_by_index(int idx);
    // Edits the current row's launch point (manage_assets); `item` is ignored.
    void edit_selected_launch_point(QTreeWidgetItem* item = nullptr);
    // Deletes the checked launch points, else the current one, with their results.
    void remove_selected_launch_point();
    // The box after an edit that changed no flight parameter: the chosen
    // button's text, empty when closed. Tests replace it.
    std::function<QString(const QString& title, const QString& text, const QStringList& buttons)> _yeniden_analiz_sorusu;
    void update_ballistic_list();
    // Empties the results and the path. `withdraw`: the results the user was
    // asked about, by launch-point id, with the versions seen before the
    // question: those leave the server too, and one that came in under the
    // question stays (null: nothing leaves the server). False when one of
    // those could not be withdrawn.
    bool clear_ballistic_path(const std::map<std::string, SeenVersion>* withdraw);
    void show_ballistic_results_context_menu(const QPoint& pos);
    // The server's ballistic_result of one launch point as a deletion names it:
    // {lp_id, _meta} with its id from _balistik_sonuc_meta, else the entry's own
    // _meta, else the one named after the launch point.
    Json result_entity(const std::string& key, const Json& entry) const;
    // Every result's seen version by launch-point id, taken before a question.
    std::map<std::string, SeenVersion> result_versions_seen();
    // Withdraws that entity, on the version seen before the deletion's
    // question, and forgets its id.
    // False when the window holds a server project and that cannot be done.
    bool withdraw_result_entity(const std::string& key, const Json& entry, const SeenVersion& seen);
    // The job that withdraws a launch point's result once the server has taken
    // the point's deletion or an edit of its flight parameters: the result as it
    // stood before the question (its entity, the version `seen`, a digest of its
    // points); null when the point has none. Run by _run_result_withdrawal,
    // which leaves a newer result of the point (a rerun meanwhile) alone.
    Json result_withdrawal_job(const Json& lp, const SeenVersion& seen) const;
    void _run_result_withdrawal(const Json& job);
    // The stored launch point the pending preparation stands for; null when none is.
    Json* _hazirlik_kaydi();
    // The range estimate of a launch point without a positive max_range_km.
    static double _menzil_tahmini(const Json& lp);
    // Runs the launch-point dialog: its record when accepted, else none. Tests replace it.
    std::function<std::optional<Json>(editor_dialogs::BallisticDialog& dlg)> _firlatma_diyalogu;
    // Runs a result-list menu at a screen position: the chosen action. Tests replace it.
    std::function<QAction*(QMenu* menu, const QPoint& global_pos)> _bal_menu_exec;

    // ---- distance and area measurement (desk_shell_measure.cpp) ----
    void _on_measure_calculate(const Json& data);
    // The MeasureResult of a chain of points; none for fewer than two. Throws on a bad point.
    static std::optional<Json> _olcum_sonucu(const Json& points);

    // ---- worker threads and weather ----
    void _cleanup_thread(const std::string& thread_attr, const std::string& worker_attr);
    void _cleanup_all_threads();
    void on_weather_received(const Json& data);
    void on_weather_error(const QString& msg);

    // ---- data-server monitor ----
    void _init_uplink_monitor();
    void _on_uplink_monitor_changed(bool connected);
    std::optional<std::string> _get_server_url() const;

    // ---- login adoption and default project ----
    void _init_db_auto_login(const std::string& username);
    void _auto_load_default_project();

    // ---- synchroniser ----
    void _init_replica_control();
    // What a change brings along once the server has taken it (the jobs the
    // change was handed on with, kept with it in the queue file): each by its
    // `kind`, guarded; an unknown kind is logged.
    void _run_follow_ups(const Json& jobs);
    void _on_sync_status_changed(const QString& status);
    void _on_remote_changes(const Json& changes);
    // The views a batch of applied changes touches: lists, the places tab,
    // detections, coverages, ballistic results. A poll and a conflict's decision alike.
    void _refresh_after_remote(const Json& changes);
    // Another member brought back a record deleted here: said, not just drawn.
    void _on_record_restored(const Json& change);
    // A record made while no server project takes the window's changes: said
    // once to the window, as it is made, that it lives in this window only.
    void _say_kept_here_only(const std::string& entity_type, const Json& record);
    bool _kept_here_told = false;
    // A change the server answered with a newer state of its record (or its
    // deletion): the user keeps theirs or takes the server's, one at a time.
    void _on_entity_conflict(const QString& client_id);
    void _ask_next_conflict();
    // The question itself: true keeps (or restores) the user's record, false
    // takes the server's (or drops the edit); none leaves it for later. Tests replace it.
    std::function<std::optional<bool>(const Json& conflict)> _conflict_prompt;
    std::optional<bool> _ask_conflict(const Json& conflict);
    // The change of the window that makes it show what the server holds once
    // the decision is done; null when the window shows that already.
    static Json _decided_change(const Json& conflict, bool keep_mine, bool deletion_waits);
    // An editor's OK on a record deleted while it was open: true restores it
    // with the edit, false drops the edit or, left for later, keeps it waiting
    // as an undecided conflict (asked through _conflict_prompt).
    bool _restore_deleted_record(const std::string& entity_type, const std::string& client_id, const Json& edited);
    // The one door of every editor whose record left its list while it was open:
    // the user is told and asked; the edit on the record as it was, under its own
    // id and stamped, when they restore it; none when the edit goes.
    std::optional<Json> _edit_of_deleted(const std::string& entity_type, const Json& original, Json edited);
    std::deque<std::string> _conflicts_to_ask;
    bool _conflict_asking = false;
    // Unsent changes of the synchroniser, kept in a file between runs and
    // rewritten whenever they change (replica_queue_file).
    QString _pending_pushes_path() const;
    void _restore_pending_pushes();
    // Writes them now (the close); throws when they cannot be kept.
    void _save_pending_pushes();

    // ---- changes the server refused (kept by the synchroniser) ----
    // The status label for the last synchroniser status, refusals counted.
    void _show_sync_status();
    QString _last_sync_status;
    // The server ended the session (a password change, a reset, a re-enabling):
    // the login prompt, once for each ending unless the user asks again.
    void _offer_session_login();
    bool _session_login_offered = false;
    // Marks a list row whose record holds a refused change: sign, colour, reason.
    void _mark_refused(QTreeWidgetItem& item, const Json& record) const;
    // The "Refused Changes" dialog: which records, why; Export and Discard.
    void show_refused_changes();
    // Writes the kept refusals to `path`, whole or not at all; throws with the reason.
    void _export_refused(const QString& path);
    // Asks for the path and writes; false when cancelled or failed (said in a box).
    bool _export_refused_prompt();
    // The close's question when refusals are kept: "export", "exit" or "stay" (tests answer it).
    std::function<QString(int pending, int refused, const QString& text)> _reddedilen_onayi;
    QString _reddedilenleri_sor(int pending, int refused);

    // ---- database status ----
    void _update_db_status(bool connected, const QString& text = QString());
    void _reload_server_data();

    // ---- live-feed toggles and status ----
    void toggle_fr24_tracking();
    void toggle_asterix_tracking();
    void _on_fr24_error(const QString& error_msg);
    void _on_fr24_status(const QString& status_msg);
    void _on_ais_error(const QString& error_msg);
    void _on_ais_status(const QString& status_msg);
    void _on_asterix_status(const QString& status_msg);
    void _on_satellite_status(const QString& status_msg);
    void _on_satellite_error(const QString& error_msg);

    // ---- page load and scene ready ----
    void _on_page_loaded(bool ok);
    void _activate_initial_layers();
    void on_scene_ready();
    void _arazi_okunamadi_uyarisi();

    // ---- shutdown ----
    void safe_shutdown();
    // Asks before closing; tests replace the questions with scripted answers.
    std::function<bool()> _kapanis_onayi;
    std::function<bool(int)> _bekleyen_degisiklik_onayi;

    // The threads a clean-up left running; released once they finish.
    int _bekleyen_thread_sayisi() const;
    // Frees a finished thread; one still running is kept out of any parent and
    // counted until it reports finished (the mixins' shutdowns hand theirs here).
    void _thread_birak(QThread* thread);

private slots:
    // The weather feed's signals, connected by name.
    void _weather_received_slot(const Json& data);
    void _weather_error_slot(const QString& msg);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The constructor's set-up steps, in the order it calls them.
    void _setup_web_cache();
    void _setup_request_interceptor();
    void _setup_cert_pin();
    void _setup_frame();
    void _setup_view_state();
    void _setup_store_link();
    void _setup_search_dock();
    void _setup_asterix_dock();
    void _setup_geodesic();
    void _setup_weather_feed();
    void _setup_caches();
    void _setup_layout();
    void _setup_bridge();
    void _setup_scene();

    QPointer<QThread>* _thread_uyesi(const std::string& name);
    QPointer<QObject>* _worker_uyesi(const std::string& name);
    bool _kapanis_sor();
    bool _bekleyenleri_sor(int adet);

};
