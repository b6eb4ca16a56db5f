// The window set-up mixin: docks, panels, unit mode, full screen, the search
// and ASTERIX toggles, the globe page, and the bridge's adapter onto the window.

#include "window/shell_builder.h"
#include "views/pin_board.h"

#include "ai_agent/context.h"
#include "ai_agent/info_card.h"
#include "window/bridge.h"
#include "config.h"
#include "window/custom_web_page.h"
#include "window/desk_shell.h"
#include "views/defense.h"
#include "views/fold_panel.h"
#include "views/holdings_tree.h"
#include "views/lookup_panel.h"
#include "views/overlay_panel.h"
#include "server/store_link.h"
#include "views/surveillance_panel.h"
#include "server/uplink_monitor.h"
#include "window/scene_config.h"
#include "window/strip_widgets.h"
#include "analysis/footprint_kernel.h"
#include "analysis/sightline_runner.h"
#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/number_field.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

// Looked up by name on each call, so every message from this file goes out under "shell_builder".
logging::Logger& log() { return logging::getLogger("shell_builder"); }

// A web-engine setting by name; one this Qt has no attribute for
// ("AntialiasingEnabled", a Qt 5 name) is left alone without a word.
void set_safe_attr(QWebEngineSettings* s, std::string_view name, bool value) {
    // A name must match a row here in full. To switch another attribute by name, add its row
    // first, since a name that is not found changes nothing and says nothing.
    static const std::pair<std::string_view, QWebEngineSettings::WebAttribute> known[] = {
        {"Accelerated2dCanvasEnabled", QWebEngineSettings::Accelerated2dCanvasEnabled},
        {"WebGLEnabled", QWebEngineSettings::WebGLEnabled},
        {"FocusOnNavigationEnabled", QWebEngineSettings::FocusOnNavigationEnabled},
    };
    for (const auto& [n, attr] : known)
        if (n == name) {
            s->setAttribute(attr, value);
            return;
        }
}

// The fallback is used when `rec` is no object, the key is absent or its value is null. A stored
// empty string is a present value and does not bring the fallback: {"name": null} gives "Route"
// where {"name": ""} does not.
QString qtext_or(const Json& rec, const char* key, const char* fallback) {
    if (rec.is_object() && rec.contains(key) && !rec.at(key).is_null()) return QString::fromStdString(values::text_of(rec.at(key)));
    return QString::fromUtf8(fallback);
}

// Makes a dock that belongs to `w` and may sit only at the left or right edge. Placing it with
// addDockWidget is left to the caller.
QDockWidget* yan_dock(QMainWindow* w, const QString& title, const QString& name) {
    auto* d = new QDockWidget(title, w);
    d->setFeatures(QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable);
    d->setAllowedAreas(Qt::RightDockWidgetArea | Qt::LeftDockWidgetArea);
    // QMainWindow's saveState and restoreState tell docks apart by object name, so each name has
    // to be unique in the window and stay the same between runs.
    d->setObjectName(name);
    d->setMinimumWidth(180);
    return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// The bridge's adapter onto MainWindow

namespace shell_builder {

// Gives the bridge one interface onto the window. Most methods pass the call on and return true
// for "the window took it"; false, null or an empty optional means the part that would answer is
// absent or there was nothing to do. The adapter is owned by the mixin through `host_`.
class WindowHost : public bridge::BridgeHost {
public:
    // `m` and `w` are two views of one object, because the mixin is a base of MainWindow;
    // bridge_host passes `this` and `&win()`. Neither pointer is owned here.
    explicit WindowHost(MainWindowSetupMixin* m, MainWindow* w) : mixin(m), win(w) {}
    MainWindowSetupMixin* mixin;
    MainWindow* win;

    QMainWindow* host_window() override { return win; }
    void host_run_js(const QString& script) override { win->run_js(script); }
    // The text goes through values::shown before it reaches the status bar; the timeout is in
    // milliseconds, as QStatusBar takes it.
    bool show_status(const QString& text, int timeout_ms) override {
        win->statusBar()->showMessage(values::shown(text), timeout_ms);
        return true;
    }
    // Resolves a dock by its member name, null for a name not in the list. "dck_flt" and "dck_red"
    // give the same dock, as do "dck_rad" and "dck_blue", because create_split_docks assigns the
    // one to the other.
    QDockWidget* dock_member(std::string_view n) override {
        if (n == "dck_flt") return mixin->dck_flt;
        if (n == "dck_rad") return mixin->dck_rad;
        if (n == "dck_blue") return mixin->dck_blue;
        if (n == "dck_red") return mixin->dck_red;
        if (n == "dck_layers") return mixin->dck_layers;
        if (n == "dck_perf") return mixin->dck_perf;
        return nullptr;
    }
    // "tab_radar" and "tab_blue" name one widget, the tab set of the DEFENSE dock; an unknown name
    // gives null.
    QTabWidget* tab_member(std::string_view n) override {
        if (n == "tab_radar" || n == "tab_blue") return mixin->tab_radar;
        if (n == "tab_red") return mixin->tab_red;
        return nullptr;
    }
    // Three answers: empty while the window has no monitor, otherwise connected or not. A caller
    // must not read the empty answer as "disconnected".
    std::optional<bool> uplink_connected() override {
        if (!win->uplink_monitor) return std::nullopt;
        return win->uplink_monitor->is_connected();
    }
    // A session needs a store link that is logged in and a project id that reads as a number other
    // than 0; if one of these fails the result is empty. An id of 42 gives project_id 42, and a
    // fraction would be cut off by the cast.
    std::optional<PinSession> pin_session() override {
        auto link = win->store_link;
        if (!link || !link->is_authenticated()) return std::nullopt;
        auto id = values::to_double(win->current_server_project_id);
        if (!id || *id == 0.0) return std::nullopt;
        PinSession s;
        s.project_id = static_cast<long long>(*id);
        // The link is captured by value, so a session already handed out goes on with the link it
        // was made from and does not read `win->store_link` again.
        s.download = [link](long long project, const std::string& file_id, const std::string& dest) {
            // The store's second value is JSON; it is turned into text here so that the bridge
            // needs only a flag and a string.
            auto r = link->download_pin_file(Json(project), file_id, dest);
            return std::pair<bool, std::string>(r.first, values::text_of(r.second));
        };
        return s;
    }
    // What is kept is not the page's point as it came but the one _clicked_point_on_terrain
    // returns, whose height is the raster's where the raster has one.
    bool set_last_clicked_point(const Json& p) override {
        win->last_clicked_point = win->_clicked_point_on_terrain(p);
        return true;
    }
    bool show_context_menu(const QPoint& pos) override {
        win->show_context_menu(pos);
        return true;
    }
    bool edit_radar_by_index(int idx) override {
        win->edit_radar_by_index(idx);
        return true;
    }
    // False here means there is no defense manager yet; an index that does not fit is left for the
    // manager to deal with.
    bool edit_defense_by_index(int idx) override {
        if (!win->defense_manager) return false;
        win->defense_manager->edit_defense_by_index(idx);
        return true;
    }
    // Launch points and the RCS diagram.
    bool edit_launch_point_by_index(int idx) override {
        win->edit_launch_point_by_index(idx);
        return true;
    }
    bool show_rcs_diagram(const QString& key) override {
        win->show_rcs_diagram(key, true);
        return true;
    }
    // Place pins.
    bool visualize_places() override {
        win->visualize_places();
        return true;
    }
    bool on_map_place_clicked(const QString& id) override {
        win->on_map_place_clicked(id);
        return true;
    }
    bool add_place_at_coordinates(const Json& lat, const Json& lon, const Json& alt, const Json& name) override {
        win->add_place_at_coordinates(lat, lon, alt, name);
        return true;
    }
    bool edit_place_by_id(const QString& id) override {
        win->edit_place_by_id(id);
        return true;
    }
    // Map view control: drawing, drawn shapes and their menu, APP-6D, orbits.
    bool show_feature_context_menu(const QString& id) override {
        win->show_feature_context_menu(id);
        return true;
    }
    bool clear_last_drawn_shape() override {
        // A discarded drawing ends a region selection for the assistant too.
        win->_is_selecting_ai_region = false;
        // The selection flag above is cleared before this exit, so a region selection ends even
        // when no shape was drawn. False tells the caller that there was no shape to drop.
        if (win->last_drawn_shape.is_null()) return false;
        win->last_drawn_shape = Json();
        return true;
    }
    bool visualize_custom_shapes() override {
        win->visualize_custom_shapes();
        return true;
    }
    bool on_draw_started() override {
        win->on_draw_started();
        return true;
    }
    bool on_draw_canceled() override {
        win->on_draw_canceled();
        return true;
    }
    bool on_draw_finished(const QString& message) override {
        win->on_draw_finished(message);
        return true;
    }
    bool _edit_feature_obj(const Json& obj, const QString& obj_type, int obj_index) override {
        win->_edit_feature_obj(obj, obj_type, obj_index);
        return true;
    }
    bool toggle_app6_symbology(bool checked) override {
        win->toggle_app6_symbology(checked);
        return true;
    }
    // Friend-or-foe identity: the outcome reaches the page, the log and the status bar itself.
    bool teshis_ata(const Json& istek) override {
        win->teshis_ata(istek);
        return true;
    }
    // The id is handed on as a JSON string even when it is all digits: "12345" stays text and does
    // not become the number 12345.
    bool _request_satellite_orbit(const QString& norad_id) override {
        win->_request_satellite_orbit(Json(norad_id.toStdString()));
        return true;
    }
    bool toggle_asterix_live_analysis(const QString& target_id, const QString& rcs_name) override {
        win->toggle_asterix_live_analysis(Json(target_id.toStdString()), rcs_name);
        return true;
    }
    bool toggle_fr24_live_analysis(const QString& flight_id) override {
        win->toggle_fr24_live_analysis(flight_id);
        return true;
    }
    bool varlik_analizini_sil(const Json& ref) override {
        win->varlik_analizini_sil(ref);
        return true;
    }
    // Routes and their points.
    bool edit_route_by_index(int idx) override {
        win->edit_route_by_index(idx);
        return true;
    }
    bool edit_flight_point_by_index(int pt_idx, int route_idx) override {
        win->edit_flight_point_by_index(pt_idx, route_idx);
        return true;
    }
    bool on_map_route_clicked(const QString& route_id) override {
        win->on_map_route_clicked(Json(route_id.toStdString()));
        return true;
    }
    // Distance and area measurement.
    bool _on_measure_calculate(const Json& data) override {
        win->_on_measure_calculate(data);
        return true;
    }
    // Measured line of sight.
    bool olcum_los_iste(const Json& points, const Json& olcum_id) override {
        win->olcum_los_iste(points, olcum_id);
        return true;
    }
    // Imagery requests: a drawn rectangle's request dialog.
    bool imagery_order_penceresini_ac(const Json& veri) override {
        win->imagery_order_penceresini_ac(veri);
        return true;
    }
    // The alert history: zone violations and emergency squawks from the page.
    bool ikaz_ekle(const QString& tur, const Json& veri) override {
        win->ikaz_ekle(tur, veri);
        return true;
    }
    // Zone alerts: the page's whole list of definitions.
    bool bolge_uyarilarini_kaydet(const Json& liste) override {
        win->bolge_uyarilarini_kaydet(liste);
        return true;
    }
    // This pointer and the next two lead to the window's own lists, not to copies: the bridge
    // reads the current contents, may not change them and does not own them.
    const Json* flight_routes_list() override { return &win->flight_routes; }
    const Json* custom_shapes_list() override { return &win->custom_shapes; }
    const Json* obstacles_list() override { return &win->obstacles; }
    // Unlike the lists above this one is not const, so the bridge can change the mixin's
    // visibility map in place.
    Json* coverage_layer_visibility_map() override { return &mixin->coverage_layer_visibility; }
    bool set_last_camera_state(const Json& s) override {
        win->_last_camera_state = s;
        return true;
    }
    // The page's own report of a stopped globe ends in the same bar as a lost page process, which
    // load_cesium_scene connects.
    bool page_render_stopped(const QString& why) override {
        mixin->_on_page_render_stopped(why);
        return true;
    }
    bool records_not_drawn(const Json& report) override {
        win->_on_records_not_drawn(report);
        return true;
    }
    bool record_left_out(const Json& record) override {
        win->_on_record_left_out(record);
        return true;
    }
    Json parse_info_card(const QString& html, const QString& title, const QString& entity_id) override {
        return info_card::parse_info_card(html.toStdString(), title.toStdString(), entity_id.toStdString());
    }
    // The assistant's selection context, kept for the model and the map tools.
    bool selection_set_entity(const Json& entity) override {
        context::selection_context().set_entity(entity);
        return true;
    }
    bool selection_set_info_card(const Json& card) override {
        context::selection_context().set_info_card(card);
        return true;
    }
    bool selection_set_camera(const Json& camera) override {
        context::selection_context().set_camera(camera);
        return true;
    }
    bool _on_agent_context_changed() override {
        win->_on_agent_context_changed();
        return true;
    }
};

}  // namespace shell_builder

namespace bridge {
// Delegates to the constructor that takes a host: the window is seen as its mixin and
// bridge_host() makes or returns the adapter. `main_window` must not be null, and the adapter
// stays the mixin's property.
Bridge::Bridge(MainWindow* main_window) : Bridge(static_cast<MainWindowSetupMixin*>(main_window)->bridge_host()) {}
}  // namespace bridge

// ---------------------------------------------------------------------------

MainWindowSetupMixin::MainWindowSetupMixin() = default;
// Defined in this file, where WindowHost is a complete type; a unique_ptr needs that to delete
// what it holds.
MainWindowSetupMixin::~MainWindowSetupMixin() = default;

// An unchecked cast down to the derived class. It holds because the mixin is used as a base of
// MainWindow, and it must not be relied on in the mixin's own constructor, when the MainWindow
// part does not exist yet.
MainWindow& MainWindowSetupMixin::win() { return static_cast<MainWindow&>(*this); }

// Makes the adapter on the first call and returns the same one afterwards. Callers borrow the
// pointer, which lives as long as the mixin.
bridge::BridgeHost* MainWindowSetupMixin::bridge_host() {
    if (!host_) host_ = std::make_unique<shell_builder::WindowHost>(this, &win());
    return host_.get();
}

// -- globe page ----------------------------------------------------------------

void MainWindowSetupMixin::load_cesium_scene() {
    // The order of the steps matters: settings, page, web channel and injected script are all in
    // place before setUrl, so the first document loaded already finds them. Moving setUrl up would
    // start the scene without its bridge or its settings.
    MainWindow& w = win();
    if (!w.web) throw std::runtime_error("web view missing");
    // Own local files only; remote addresses pass the profile's request interceptor;
    // never insecure content on a secure page.
    auto apply = [](QWebEngineSettings* s) {
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
        // The globe draws with WebGL; a page load does not take the keyboard focus.
        set_safe_attr(s, "Accelerated2dCanvasEnabled", true);
        set_safe_attr(s, "WebGLEnabled", true);
        set_safe_attr(s, "AntialiasingEnabled", true);
        set_safe_attr(s, "FocusOnNavigationEnabled", false);
    };
    // QWebEngineView::settings() gives the settings of the page the view holds at this moment.
    // setPage below replaces that page, which is why the same settings are applied to
    // `custom_page` as well.
    apply(w.web->settings());
    custom_page = new shell_builder::CustomWebEnginePage(w.web);
    apply(custom_page->settings());
    // Set on the new page alone: media in the scene may start without a click from the user first.
    custom_page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    w.web->setPage(custom_page);
    try {
        // A channel is optional here; without one, or when attaching it throws, the page still
        // loads.
        if (w.channel) w.web->page()->setWebChannel(w.channel);
    } catch (...) {
    }
    try {
        QWebEngineScript script = scene_config::app_config_betigi();
        // Inserted into this page's own script collection, so it is run again by each load of the
        // page, reload_map_page's included. A failure is logged and the scene loads without these
        // settings.
        custom_page->scripts().insert(script);
        log().info("APP_CONFIG sahneye enjekte edildi (" + std::to_string(scene_config::js_ayarlari().size()) +
                   " ayar).");
    } catch (...) {
        log().error("APP_CONFIG enjekte edilemedi: " + guard::current_what());
    }
    // The resource folder is tried first, then the "assets" folder beside the program. The second
    // path is not tested: if the page is missing there too, the load ends with ok = false and
    // _on_page_loaded receives that.
    QString path = QString::fromStdString(helpers::get_resource_path("assets/cesium_scene.html"));
    if (!QFileInfo::exists(path))
        path = QCoreApplication::applicationDirPath() + QStringLiteral("/assets/cesium_scene.html");
    w.web->setUrl(QUrl::fromLocalFile(path));
    // `&w` is the context object, so Qt drops the connection with the window and the captured
    // reference is not used after it. The same holds for the other connections in this file that
    // name `&w`.
    QObject::connect(w.web, &QWebEngineView::loadFinished, &w, [&w](bool ok) {
        guard::run("Sayfa yükleme sonucu işlenemedi: ", [&] { w._on_page_loaded(ok); }, &log());
    });
    // A page whose process ended draws nothing more: said, and offered again, like a stopped globe.
    QObject::connect(custom_page, &QWebEnginePage::renderProcessTerminated, &w,
                     [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                         // An orderly end of the page's process needs no word to the user. The
                         // other states (abnormal, crashed, killed) go on to the bar, with the
                         // exit code in its text, e.g. "the page's process ended (code 9)".
                         if (status == QWebEnginePage::NormalTerminationStatus) return;
                         guard::run("Sayfa süreci sonu işlenemedi: ", [&] {
                             _on_page_render_stopped("the page's process ended (code " + QString::number(code) + ")");
                         }, &log());
                     });
}

// -- a globe that stopped drawing ------------------------------------------------

void MainWindowSetupMixin::_on_page_render_stopped(const QString& why) {
    // Reached from two sides: the page's report through WindowHost and the end of the page's
    // process. It may be called repeatedly; the bar is built once and later calls only change its
    // text.
    MainWindow& w = win();
    if (!w.web) return;
    if (!_render_stop_bar) {
        // A child of the web view, so it lies over the map, moves with it and is deleted with it.
        _render_stop_bar = new QFrame(w.web);
        // The style sheet below selects the frame by this name; changing the one without the other
        // loses the red background.
        _render_stop_bar->setObjectName("renderStopBar");
        _render_stop_bar->setStyleSheet(
            "QFrame#renderStopBar { background: rgba(120, 20, 20, 230); border-radius: 6px; }"
            " QLabel { color: white; } QPushButton { padding: 4px 12px; }");
        auto* lay = new QHBoxLayout(_render_stop_bar);
        lay->setContentsMargins(12, 8, 12, 8);
        _render_stop_label = new QLabel(_render_stop_bar);
        _render_stop_label->setWordWrap(true);
        _render_stop_label->setTextFormat(Qt::PlainText);  // the page's error text, never markup
        lay->addWidget(_render_stop_label, 1);
        _render_stop_btn = new QPushButton("Reload Map", _render_stop_bar);
        QObject::connect(_render_stop_btn, &QPushButton::clicked, &w,
                         [this] { guard::run("Harita yeniden yüklenemedi: ", [this] { reload_map_page(); }, &log()); });
        lay->addWidget(_render_stop_btn);
    }
    _render_stop_label->setText("The map has stopped drawing (" + why +
                                "). Your data is safe; reload the map to draw it again.");
    // Shown before it is placed, because _position_render_stop_bar returns at once for a bar that
    // is not visible.
    _render_stop_bar->show();
    _render_stop_bar->raise();
    _position_render_stop_bar();
    w.statusBar()->showMessage("Harita çizimi durdu — haritayı yeniden yükleyin.", 10000);
}

void MainWindowSetupMixin::_position_render_stop_bar() {
    MainWindow& w = win();
    // Nothing to do while there is no bar or it is hidden, so this can be called on a size change
    // without testing first.
    if (!_render_stop_bar || !_render_stop_bar->isVisible() || !w.web) return;
    // Leaves 20 pixels free on each side but never goes under 200: a view 1000 wide gives 960, and
    // one 220 wide gives 200 instead of 180.
    const int width = std::max(200, w.web->width() - 40);
    // The width is fixed before adjustSize, since the label wraps its words and the height it
    // needs depends on the width it gets.
    _render_stop_bar->setFixedWidth(width);
    _render_stop_bar->adjustSize();
    _render_stop_bar->move(20, 20);
}

void MainWindowSetupMixin::reload_map_page() {
    MainWindow& w = win();
    // Reloads the same page object; its channel, scripts and settings stay as load_cesium_scene
    // left them, so that method need not run again.
    if (!w.web) return;
    if (_render_stop_bar) _render_stop_bar->hide();
    // Scripts wait in the new page's queue until its scene is up; the scene-ready
    // set-up then draws the project again.
    w.is_cesium_ready = false;
    // The bridge keeps a ready flag of its own beside the window's. Both are cleared together and
    // before reload(), so neither reports the old scene as ready while the new one loads.
    if (w.bridge) w.bridge->is_cesium_ready = false;
    log().warning("Harita sayfası yeniden yükleniyor");
    w.web->reload();
}

void MainWindowSetupMixin::toggle_map_dimension() {
    // The flag is flipped first, and all that follows describes the new mode. A button's icon
    // shows where the next click leads: in 3D it carries the 2D icon, in 2D the 3D one.
    _is_3d_mode = !_is_3d_mode;
    QIcon icon;
    QString tip;
    if (_is_3d_mode) {
        win().page().morph_to(true);
        icon = _icon_2d;
        tip = "3D View (Click to switch to 2D)";
    } else {
        win().page().morph_to(false);
        icon = _icon_3d;
        tip = "2D View (Click to switch to 3D)";
    }
    // The list holds QPointers, which turn null when a button is deleted elsewhere. Living buttons
    // are collected into a new list, which avoids removing entries from the one being walked.
    QList<QPointer<QToolButton>> kept;
    for (const QPointer<QToolButton>& b : _toggle_3d_buttons) {
        if (!b) {
            log().warning("toggle_map_dimension: Silinmiş bir QToolButton referansı temizlendi.");
            continue;
        }
        b->setIcon(icon);
        b->setToolTip(tip);
        kept.push_back(b);
    }
    // Replaces the old list, so a deleted button is reported in the log once and not at each later
    // toggle.
    _toggle_3d_buttons = kept;
}

// -- full-screen map -------------------------------------------------------------

void MainWindowSetupMixin::_setup_fullscreen_overlay() {
    // Builds the exit button and its hint as a child of the window, hidden until
    // toggle_fullscreen_map shows it. It is called on the first toggle if nothing has called it
    // before.
    MainWindow& w = win();
    _fs_is_active = false;
    _fs_exit_widget = new QWidget(&w);
    _fs_exit_widget->setStyleSheet("background: transparent;");
    auto* lay = new QHBoxLayout(_fs_exit_widget);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);
    _fs_exit_btn = new QPushButton("✖");
    // A radius of 18 on a 36 by 36 button draws a circle; change the three numbers together.
    _fs_exit_btn->setFixedSize(36, 36);
    _fs_exit_btn->setStyleSheet("QPushButton { background-color: #2196F3; color: white; border-radius: 18px; }");
    QObject::connect(_fs_exit_btn, &QPushButton::clicked, &w, [this] {
        guard::run("Tam ekran hatası: ", [this] { toggle_fullscreen_map(); }, &log());
    });
    lay->addWidget(_fs_exit_btn);
    auto* hint = new QLabel("Click to exit full screen or press Alt+Enter");
    hint->setStyleSheet("color: white; background: rgba(0,0,0,160); padding: 4px 10px; border-radius: 6px;");
    lay->addWidget(hint);
    // Sized here, before it is hidden, because _position_fs_overlay works from the widget's
    // current size.
    _fs_exit_widget->adjustSize();
    _fs_exit_widget->hide();
}

// The argument has no name and is not read: each call flips the state kept in `_fs_is_active`, so
// passing true while in full screen leaves it.
void MainWindowSetupMixin::toggle_fullscreen_map(std::optional<bool>) {
    MainWindow& w = win();
    if (!_fs_exit_widget) _setup_fullscreen_overlay();
    // Built anew at each call from the current pointers. The names are the link between entering
    // and leaving: `_dock_states` keeps name and visibility, not pointers, so a dock that is null
    // on the way back is passed over.
    const std::pair<const char*, QWidget*> docks[] = {
        {"dck_layers", dck_layers}, {"dck_blue", dck_blue},       {"dck_red", dck_red},
        {"dck_perf", dck_perf},     {"search_dock", w.search_dock}, {"asterix_dock", w.asterix_dock},
    };
    if (!_fs_is_active) {
        // The states of an earlier round are dropped before the new ones are taken; otherwise a
        // dock closed since then would come back on leaving.
        _dock_states.clear();
        for (const auto& [name, dock] : docks) {
            if (!dock) continue;
            // Visibility is read before hide(), or every dock would be remembered as closed.
            _dock_states.emplace_back(name, dock->isVisible());
            dock->hide();
        }
        if (w.ribbon) w.ribbon->hide();
        if (w.status_bar_widget) w.status_bar_widget->hide();
        w.showFullScreen();
        _fs_is_active = true;
        // The overlay has to be visible before the call to _position_fs_overlay below, which
        // returns at once for a hidden one.
        _fs_exit_widget->show();
        _fs_exit_widget->raise();
        _watch_floating_docks(true);
        _position_fs_overlay();
    } else {
        // The watch ends first, so the docks that are shown again below no longer queue placements
        // of an overlay that is going away.
        _watch_floating_docks(false);
        _fs_exit_widget->hide();
        w.showNormal();
        // The ribbon and the status bar come back whatever their state was before; only the docks
        // have a remembered one.
        if (w.ribbon) w.ribbon->show();
        if (w.status_bar_widget) w.status_bar_widget->show();
        // Shows just the docks that were visible on entering. One that was hidden then stays as it
        // is now, so a dock opened during full screen is not closed here.
        for (const auto& [name, was_visible] : _dock_states) {
            for (const auto& [n, dock] : docks)
                if (name == n && dock && was_visible) dock->show();
        }
        _fs_is_active = false;
    }
}

void MainWindowSetupMixin::_position_fs_overlay() {
    // Called from queued events as well as directly, so the overlay may be gone from view by the
    // time this runs.
    if (!_fs_exit_widget || !_fs_exit_widget->isVisible()) return;
    MainWindow& w = win();
    const QSize size = _fs_exit_widget->size();
    // Starts at the bottom-left with a margin of 10: in a window 1000 high, an overlay 36 high
    // begins at y = 954.
    int y = w.height() - size.height() - 10;
    // A floating dock is a window of its own over the map (the assistant opens
    // at the bottom-left): the exit goes up above whatever floats over it.
    const QList<QDockWidget*> docks = w.findChildren<QDockWidget*>();
    // Every dock met lifts the overlay clear of that dock's top, and y only gets smaller, so no
    // dock is met twice. One pass per dock and a last one that finds none are therefore enough,
    // and the count also guarantees an end.
    for (qsizetype tries = 0; tries <= docks.size() && y > 10; ++tries) {
        // A floating dock's frame is in screen coordinates, so the overlay's place is mapped to
        // the screen for the comparison and the result mapped back below.
        const QRect here(w.mapToGlobal(QPoint(10, y)), size);
        const QDockWidget* over = nullptr;
        // If several docks overlap the spot the last one found is taken; the next pass tests the
        // new place against all of them again.
        for (const QDockWidget* d : docks)
            if (d->isFloating() && d->isVisible() && d->frameGeometry().intersects(here)) over = d;
        if (!over) break;
        // Goes 10 pixels above the dock's top edge: a top at y = 700 in the window and an overlay
        // 36 high give 700 - 36 - 10 = 654.
        y = w.mapFromGlobal(over->frameGeometry().topLeft()).y() - size.height() - 10;
    }
    // When docks reach up to the top there may be no free place; the overlay then stays at y = 10,
    // inside the window, and is raised.
    _fs_exit_widget->move(10, std::max(10, y));
    _fs_exit_widget->raise();
}

namespace {
// Calls `f` when a watched dock moves, changes size, or is shown or hidden.
class DockWatch : public QObject {
public:
    // `parent` owns the watcher, though _watch_floating_docks normally deletes it sooner. The
    // function must stay callable as long as the watcher lives.
    DockWatch(QObject* parent, std::function<void()> f) : QObject(parent), f_(std::move(f)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            // The filter sees the event before the dock does, so its geometry may not be settled
            // yet. A zero timer runs `f_` once control is back in the event loop, and with `this`
            // as context a pending call is dropped if the watcher is deleted first.
            QTimer::singleShot(0, this, [this] { guard::run("Tam ekran katmanı yerleştirilemedi: ", f_, &log()); });
            break;
        default:
            break;
        }
        // The event is only observed: the base class returns false, and the dock goes on to handle
        // it itself.
        return QObject::eventFilter(o, e);
    }

private:
    std::function<void()> f_;
};
}  // namespace

void MainWindowSetupMixin::_watch_floating_docks(bool on) {
    MainWindow& w = win();
    // Deleting a QObject also takes it off every object it filtered, so no dock needs visiting.
    // Doing it on each call means that turning the watch on twice leaves one watcher, not two.
    delete _fs_dock_watch;
    _fs_dock_watch = nullptr;
    if (!on) return;
    _fs_dock_watch = new DockWatch(&w, [this] { _position_fs_overlay(); });
    // Only docks that exist at this moment are watched; one created during full screen is not
    // noticed until the watch is set again.
    for (QDockWidget* d : w.findChildren<QDockWidget*>()) d->installEventFilter(_fs_dock_watch);
}

// -- terrain height service --------------------------------------------------

shell_builder::TerrainService* MainWindowSetupMixin::terrain_service() {
    // Makes the service on first use and makes it again when the window has got another bridge. A
    // caller should use the returned pointer at once and not keep it, because a remake destroys
    // the service it points to.
    MainWindow& w = win();
    // Answers come through the bridge; a service made before it existed is made again.
    if (terrain_ && (terrain_bridge_ == w.bridge || !w.bridge)) return terrain_.get();
    // Remembers which bridge the new service is built on; the test above compares against it at
    // the next call.
    terrain_bridge_ = w.bridge;
    shell_builder::TerrainService::Deps d;
    d.bridge = w.bridge;
    // Two ways to the page: `run_direct` gives the script to the page's runJavaScript at once,
    // while `run_js` goes through the window's own run_js. Without a view or page the direct way
    // does nothing.
    d.run_direct = [this](const QString& s) {
        MainWindow& mw = win();
        if (mw.web && mw.web->page()) mw.web->page()->runJavaScript(s);
    };
    d.run_js = [this](const QString& s) { win().run_js(s); };
    // Read at each question, not stored, so the service sees the flag that reload_map_page clears.
    d.scene_ready = [this] { return win().is_cesium_ready; };
    d.raster = [this](const Json& pts) {
        // `terrain_raster`, when set, takes the place of the raster readers altogether; there is
        // no falling back to them if it finds nothing.
        if (terrain_raster) return terrain_raster(pts);
        // The local raster, then the pinned server raster, as the line-of-sight module reads them.
        sightline_runner::AraziSonucu r = sightline_runner::arazi_yukseklikleri_senkron(pts);
        return shell_builder::RasterHeights{r.yukseklikler, r.kaynak, r.raster_disi};
    };
    // A borrowed pointer: the cache stays the window's and has to outlive the service.
    d.cache = w.dem_cache.get();
    // Replaces and destroys any earlier service. The size is read from the settings only here,
    // 25000 if none is given, so a changed setting counts from the next time the service is made.
    terrain_ = std::make_unique<shell_builder::TerrainService>(
        std::move(d), static_cast<std::size_t>(config::get_int("DEM_CACHE_SIZE", 25000)));
    return terrain_.get();
}

std::string MainWindowSetupMixin::_terrain_cache_key(const Json& pts) {
    // A static call: a key can be worked out without a service being made, unlike the forwards
    // below, which make one if needed.
    return shell_builder::TerrainService::_terrain_cache_key(pts);
}
void MainWindowSetupMixin::on_worker_terrain_request(const QString& json_str) {
    // Like the forwards that follow, it asks terrain_service() anew each time instead of keeping
    // the pointer, and so follows a change of bridge.
    terrain_service()->on_worker_terrain_request(json_str);
}
std::optional<std::vector<double>> MainWindowSetupMixin::_get_terrain_heights_sync(const Json& points, bool kesin) {
    return terrain_service()->_get_terrain_heights_sync(points, kesin);
}
double MainWindowSetupMixin::sample_terrain_sync(double lat, double lon) {
    return terrain_service()->sample_terrain_sync(lat, lon);
}
std::optional<std::vector<double>> MainWindowSetupMixin::_arazi_yukseklikleri_kesin(const Json& points) {
    return terrain_service()->_arazi_yukseklikleri_kesin(points);
}
bool MainWindowSetupMixin::_convert_flight_points_agl_to_msl(Json& pts) {
    return terrain_service()->_convert_flight_points_agl_to_msl(pts);
}
Json MainWindowSetupMixin::_clicked_point_on_terrain(const Json& p) {
    // The page's height is the ellipsoid's until its terrain tiles have come.
    Json out = p;
    const auto lat = values::to_finite(values::member(p, "lat"));
    const auto lon = values::to_finite(values::member(p, "lon"));
    // Without two finite coordinates there is nothing to look up, and the point goes back as it
    // came, other fields included.
    if (!lat || !lon) return out;
    // Filled by raster_height. No height and no flag leaves the page's "alt" untouched, which
    // keeps a click usable where no raster is loaded.
    bool off_raster = false;
    if (const auto h = terrain_service()->raster_height(*lat, *lon, &off_raster))
        out["alt"] = values::round_half_even(*h, 2);
    // The page's height there is the bare ellipsoid's, not the ground's.
    if (off_raster) out["no_terrain"] = true;
    return out;
}

// -- asset docks and result panels ---------------------------------------------

void MainWindowSetupMixin::create_split_docks() {
    // Builds both docks, their trees and lists, and sets the members that the panel, toggle and
    // adapter methods read. Meant to run once per window, and after create_layers_dock if the
    // layers are to stand above.
    MainWindow& w = win();
    // A record's folder in a tree is its path in the user's own layout.
    const auto kayit_yolu_of = [&w](const char* kategori) {
        // The category is copied into the returned function as a QString, so the function does not
        // depend on the caller's character pointer.
        return [&w, k = QString::fromLatin1(kategori)](const Json& kayit) { return w._varlik_kayit_yolu(k, kayit); };
    };
    dck_blue = yan_dock(&w, "DEFENSE", "dckBlue");
    {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        tab_blue = new QTabWidget;
        auto* p1 = new QWidget;
        auto* l1 = new QVBoxLayout(p1);
        // The tree gets a function that returns the address of the window's list, not the list, so
        // it finds the current radars whenever it asks.
        lst_rad = new VarlikAgaci("radar", [this] { return &win().radars; }, nullptr, kayit_yolu_of("radar"));
        QObject::connect(lst_rad, &VarlikAgaci::ogeCiftTiklandi, &w, [&w] {
            guard::run("Radar düzenlenemedi: ", [&w] { w.edit_selected_radar(); }, &log());
        });
        l1->addWidget(lst_rad);
        tab_blue->addTab(p1, "Radars");
        auto* p2 = new QWidget;
        auto* l2 = new QVBoxLayout(p2);
        // The defense manager may not exist yet; the source then returns null, and it finds the
        // systems once the manager is there.
        lst_def = new VarlikAgaci("defense", [this]() -> const Json* {
            return win().defense_manager ? &win().defense_manager->systems : nullptr;
        }, nullptr, kayit_yolu_of("defense"));
        // This handler passes on the item that was double-clicked, while the radar one above works
        // from the tree's selection.
        QObject::connect(lst_def, &VarlikAgaci::ogeCiftTiklandi, &w, [&w](QTreeWidgetItem* item) {
            guard::run("Hava savunma sistemi düzenlenemedi: ", [&w, item] { w.edit_selected_defense(item); }, &log());
        });
        l2->addWidget(lst_def);
        tab_blue->addTab(p2, "Air Defense");
        v->addWidget(tab_blue);
        dck_blue->setWidget(box);
        w.addDockWidget(Qt::RightDockWidgetArea, dck_blue);
    }
    dck_red = yan_dock(&w, "OFFENSE", "dckRed");
    {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        tab_red = new QTabWidget;

        auto* p1 = new QWidget;
        auto* l1 = new QVBoxLayout(p1);
        lst_routes = new VarlikAgaci("route", [this] { return &win().flight_routes; }, nullptr, kayit_yolu_of("route"));
        // The first of two connections to the same signal. Qt calls slots in the order they were
        // connected, so the list of points is refreshed before the panel's title, which is
        // connected further down.
        QObject::connect(lst_routes, &QTreeWidget::itemSelectionChanged, &w, [this] {
            guard::run("Rota listesi güncellenemedi: ", [this] { win().update_flight_list(); }, &log());
        });
        l1->addWidget(new QLabel("Defined Routes:"));
        l1->addWidget(lst_routes);
        QObject::connect(lst_routes, &VarlikAgaci::ogeCiftTiklandi, &w, [&w] {
            guard::run("Rota düzenlenemedi: ", [&w] { w.edit_selected_route(); }, &log());
        });
        lst_flt = new QListWidget;
        QObject::connect(lst_flt, &QListWidget::itemDoubleClicked, &w, [&w] {
            guard::run("Uçuş noktası düzenlenemedi: ", [&w] { w.edit_selected_flight_point(); }, &log());
        });
        pnl_flt = new AcilirListePaneli(lst_flt, "Route Points");
        l1->addWidget(pnl_flt);
        // Kept apart from the list refresh with a guard message of its own, so the log tells which
        // of the two steps failed.
        QObject::connect(lst_routes, &QTreeWidget::itemSelectionChanged, &w, [this] {
            guard::run("Rota paneli başlığı: ", [this] { _rota_paneli_basligi(); }, &log());
        });
        tab_red->addTab(p1, "Aircraft (Route)");

        auto* p2 = new QWidget;
        auto* l2 = new QVBoxLayout(p2);
        l2->addWidget(new QLabel("Launch Points:"));
        lst_launch_points = new VarlikAgaci("ballistic", [this] { return &win().launch_points; }, nullptr,
                                            kayit_yolu_of("ballistic"));
        // Same pattern as for routes: the results list first, the title of its panel second.
        QObject::connect(lst_launch_points, &QTreeWidget::itemSelectionChanged, &w, [this] {
            guard::run("Balistik listesi güncellenemedi: ", [this] { win().update_ballistic_list(); }, &log());
        });
        l2->addWidget(lst_launch_points);
        lst_bal = new QListWidget;
        // With this policy a right click emits customContextMenuRequested instead of going to the
        // widget's own menu event; without it the connection below would never fire.
        lst_bal->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(lst_bal, &QWidget::customContextMenuRequested, &w, [&w](const QPoint& pos) {
            guard::run("Balistik sonuç menüsü açılamadı: ", [&] { w.show_ballistic_results_context_menu(pos); }, &log());
        });
        pnl_bal = new AcilirListePaneli(lst_bal, "Analysis Results");
        l2->addWidget(pnl_bal);
        QObject::connect(lst_launch_points, &QTreeWidget::itemSelectionChanged, &w, [this] {
            guard::run("Balistik paneli başlığı: ", [this] { _balistik_paneli_basligi(); }, &log());
        });
        tab_red->addTab(p2, "Ballistic Missiles");

        v->addWidget(tab_red);
        dck_red->setWidget(box);
        w.addDockWidget(Qt::RightDockWidgetArea, dck_red);
    }
    // Stacks the docks from top to bottom as layers, defense, offense. Both splits need their
    // first dock to be in the window already, which is why they come after the addDockWidget
    // calls.
    if (dck_layers) w.splitDockWidget(dck_layers, dck_blue, Qt::Vertical);
    w.splitDockWidget(dck_blue, dck_red, Qt::Vertical);
    // Second names for the same widgets, not further docks. WindowHost's dock_member and
    // tab_member look these members up, so they must be set again if the docks are ever rebuilt.
    dck_rad = dck_blue;
    dck_flt = dck_red;
    tab_radar = tab_blue;
    // Comes after all four trees have been created.
    w.varlik_agaclarini_bagla();
    QObject::connect(lst_launch_points, &VarlikAgaci::ogeCiftTiklandi, &w, [&w] {
        guard::run("Fırlatma noktası düzenlenemedi: ", [&w] { w.edit_selected_launch_point(); }, &log());
    });
    // The ballistic results list is not among these calls, because its menu is connected directly
    // where the list is made.
    w.setup_list_context_menu(lst_rad, "radar");
    w.setup_list_context_menu(lst_def, "defense");
    w.setup_list_context_menu(lst_routes, "route");
    w.setup_list_context_menu(lst_launch_points, "ballistic");
    w.setup_list_context_menu(lst_flt, "flight_point");
}

// Only routes and launch points have a results panel; any other type gives null, which callers
// have to test.
AcilirListePaneli* MainWindowSetupMixin::sonuc_paneli(const QString& asset_type) {
    if (asset_type == "route") return pnl_flt;
    if (asset_type == "ballistic") return pnl_bal;
    return nullptr;
}

bool MainWindowSetupMixin::sonuc_panelini_goster(const QString& asset_type, QTreeWidgetItem* item) {
    AcilirListePaneli* panel = sonuc_paneli(asset_type);
    if (!panel) return false;
    // Only "route" and "ballistic" get past the test above, so two cases are enough here and
    // below.
    VarlikAgaci* tree = asset_type == "route" ? lst_routes : lst_launch_points;
    // The qualified name calls QTreeWidget's own setCurrentItem, whatever VarlikAgaci declares
    // under that name.
    if (item && tree) tree->QTreeWidget::setCurrentItem(item);
    if (asset_type == "route") {
        // Done explicitly although a changed selection triggers the same two steps: if the item
        // was already selected no signal comes, and the panel would open with what it last held.
        win().update_flight_list();
        _rota_paneli_basligi();
    } else {
        win().update_ballistic_list();
        _balistik_paneli_basligi();
    }
    // Opened last, so that the panel appears with its list and title already up to date. True
    // means that the type has a panel, not that the list holds anything.
    panel->goster();
    return true;
}

void MainWindowSetupMixin::_rota_paneli_basligi() {
    // Selection signals can arrive while the docks are only partly built, so both widgets are
    // tested.
    if (!pnl_flt || !lst_routes) return;
    // Row i is route i, whatever folder its leaf sits in.
    const Json& routes = win().flight_routes;
    // The row is a negative number when nothing is current. With three routes, row 2 gives
    // routes[2], while -1 or 3 leaves `match` null and leads to the "no route selected" title.
    const int row = lst_routes->currentRow();
    Json match;
    if (row >= 0 && routes.is_array() && std::size_t(row) < routes.size()) match = routes[std::size_t(row)];
    // An empty object is treated like no route at all.
    if (match.is_object() && !match.empty())
        pnl_flt->baslik_ayarla(QString("Route Points — %1").arg(qtext_or(match, "name", "Route")));
    else
        pnl_flt->baslik_ayarla("Route Points (no route selected)");
}

void MainWindowSetupMixin::_balistik_paneli_basligi() {
    if (!pnl_bal || !lst_launch_points) return;
    const Json& lps = win().launch_points;
    // Taken as 0 when the list is no array, which makes the row test below reject every selected
    // item.
    const int n = lps.is_array() ? int(lps.size()) : 0;
    QStringList names;
    for (VarlikOgesi* it : lst_launch_points->selectedItems()) {
        const int row = lst_launch_points->row(it);
        // An item whose row has no launch point behind it, for example while tree and list are
        // being brought into step, is left out of the title.
        if (row < 0 || row >= n) continue;
        names << qtext_or(lps[std::size_t(row)], "name", "Launch Point");
    }
    // The title stays short however many are chosen: none gives "all", "A" and "B" give "A, B",
    // and three give "3 launch points".
    QString ozet;
    if (names.isEmpty())
        ozet = "all";
    else if (names.size() <= 2)
        ozet = names.join(", ");
    else
        ozet = QString("%1 launch points").arg(names.size());
    pnl_bal->baslik_ayarla("Analysis Results — " + ozet);
}

std::vector<QDockWidget*> MainWindowSetupMixin::_varlik_panelleri() {
    // Leaves out docks that have not been made, so callers can go through the result without null
    // tests.
    std::vector<QDockWidget*> out;
    if (dck_blue) out.push_back(dck_blue);
    if (dck_red) out.push_back(dck_red);
    return out;
}

void MainWindowSetupMixin::toggle_radars_panel(std::optional<bool> checked) {
    auto docks = _varlik_panelleri();
    bool on = false;
    if (checked) {
        // An explicit wish sets both docks alike. Without one, a single hidden dock is enough to
        // show both, and they are hidden only when neither is hidden.
        on = *checked;
    } else {
        for (QDockWidget* d : docks)
            if (d->isHidden()) on = true;
    }
    for (QDockWidget* d : docks) d->setVisible(on);
    // The button follows the docks. Its signals are blocked during the change so that it does not
    // answer with a toggle of its own, and the earlier blocking state is put back instead of
    // simply being switched off.
    if (btn_toggle_assets && btn_toggle_assets->isChecked() != on) {
        const bool was = btn_toggle_assets->blockSignals(true);
        btn_toggle_assets->setChecked(on);
        btn_toggle_assets->blockSignals(was);
    }
}

// -- layers dock -------------------------------------------------------------------

namespace {

// The window's live feeds as the layer dock sees them: the running flags it keeps,
// and starts and stops that say so while the feeds are not in this build.
class WindowFeedHost : public LiveFeedHost {
public:
    // Holds a reference to the window, so it must not outlive it; create_layers_dock gives the
    // object to a dock that is itself a child of the window.
    explicit WindowFeedHost(MainWindow& w) : w_(w) {}
    // The flags are read from the window at every call, so the dock sees a feed that was started
    // or stopped elsewhere.
    std::optional<bool> ais_tracking_active() const override { return w_.ais_tracking_active; }
    std::optional<bool> openaip_tracking_active() const override { return w_.openaip_tracking_active; }
    std::optional<bool> satellite_tracking_active() const override { return w_.satellite_tracking_active; }
    void _start_ais_tracking() override { w_._start_ais_tracking(); }
    void _stop_ais_tracking() override { w_._stop_ais_tracking(); }
    void _start_openaip_tracking() override { w_._start_openaip_tracking(); }
    void _start_satellite_tracking() override { w_._start_satellite_tracking(); }
    void _stop_satellite_tracking() override { w_._stop_satellite_tracking(); }

private:
    MainWindow& w_;
};

}  // namespace

void MainWindowSetupMixin::create_layers_dock() {
    MainWindow& w = win();
    // The dock is given two functions instead of the window itself: one to run a script on the
    // page, one to load the pin categories when it wants them.
    auto* dock = new MapLayersDock(&w, [&w](const QString& script) { w.run_js(script); }, [] { return pin_board::load_categories(); });
    // Ownership of the feed host passes to the dock.
    dock->set_feed_host(std::make_unique<WindowFeedHost>(w));
    dck_layers = dock;
    QObject::connect(dock, &MapLayersDock::duzenDegisti, &w, [&w] {
        guard::run("Katman düzeni kaydedilemedi: ", [&] { w.kisisel_duzen_degisti(); }, &log());
    });
    w.addDockWidget(Qt::RightDockWidgetArea, dock);
    dock->show();
    // Ticks the default base map if it is not ticked yet. An id without an item gives null from
    // value() and is passed over.
    if (const auto lid = dock->_varsayilan_altlik_kimligi())
        if (QTreeWidgetItem* it = dock->base_map_items.value(*lid); it && it->checkState(0) != Qt::Checked)
            it->setCheckState(0, Qt::Checked);
}

void MainWindowSetupMixin::toggle_layers_panel() {
    if (!dck_layers) return;
    // Judged by isVisible(), so a dock that is not on screen for whatever reason is asked to show.
    dck_layers->setVisible(!dck_layers->isVisible());
}

// -- performance dock -----------------------------------------------------------

void MainWindowSetupMixin::create_perf_dock() {
    // The order matters: make the boxes, set their limits, check that the settings exist, fill,
    // and only then connect. Signals connected earlier could write a starting value over a
    // project's setting.
    MainWindow& w = win();
    dck_perf = new QDockWidget("PERFORMANCE", &w);
    dck_perf->setFeatures(QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetMovable |
                          QDockWidget::DockWidgetClosable);
    dck_perf->setAllowedAreas(Qt::AllDockWidgetAreas);
    dck_perf->setMinimumWidth(180);
    auto* content = new QWidget;
    auto* form = new QFormLayout(content);
    sp_flt_step = new number_field::SayiKutusu("Flight Path Sampling");
    sp_dem = new number_field::SayiKutusu("DEM Profile Step");
    sp_max_dem = new number_field::TamSayiKutusu("Max DEM Samples");
    sp_cov_az = new number_field::SayiKutusu("Angular Resolution");
    sp_cov_rng = new number_field::TamSayiKutusu("Coverage Range Step");
    sp_flt_step->setDecimals(2);
    sp_flt_step->setSingleStep(0.2);
    sp_dem->setDecimals(1);
    sp_dem->setSingleStep(50.0);
    // These limits appear again in the clamps of fill_perf_boxes; change both places together, and
    // likewise 30 to 200 for the coverage range step.
    sp_max_dem->setRange(50, 2000);
    sp_max_dem->setSingleStep(10);
    // The lower bound also protects the division in the change handler below: 0.1° gives 3600
    // azimuths, 30° gives 12, and zero cannot be entered.
    sp_cov_az->setRange(0.1, 30.0);
    sp_cov_az->setSingleStep(0.1);
    sp_cov_az->setDecimals(1);
    sp_cov_rng->setRange(30, 200);
    sp_cov_rng->setSingleStep(5);
    // The settings these boxes start from must be there: a window without them is not made.
    for (const char* key : {"max_profile_samples", "coverage_range_steps"})
        if (!w.perf.is_object() || !w.perf.contains(key) || !values::to_double(w.perf.at(key)))
            throw std::out_of_range(std::string("perf: missing key ") + key);
    // The ranges and suffixes of the flight and DEM step boxes, which depend on the unit, are set
    // in here too.
    fill_perf_boxes();

    QObject::connect(sp_max_dem, qOverload<int>(&QSpinBox::valueChanged), &w,
                     [this](int v) { _set_perf("max_profile_samples", Json(v)); });
    QObject::connect(sp_cov_az, qOverload<double>(&QDoubleSpinBox::valueChanged), &w, [this](double v) {
        // The box shows degrees but the setting is a count of azimuths, cut to a whole number:
        // 1.0° gives 360, and 0.7° gives 514 from 514.28.
        _set_perf("coverage_azimuths", Json(static_cast<long long>(std::trunc(360.0 / v))));
    });
    QObject::connect(sp_cov_rng, qOverload<int>(&QSpinBox::valueChanged), &w,
                     [this](int v) { _set_perf("coverage_range_steps", Json(v)); });
    // These two boxes show the chosen unit, so they go through handlers that convert to km or
    // metres before storing.
    QObject::connect(sp_flt_step, qOverload<double>(&QDoubleSpinBox::valueChanged), &w,
                     [this](double v) { _on_flt_step_changed(v); });
    QObject::connect(sp_dem, qOverload<double>(&QDoubleSpinBox::valueChanged), &w,
                     [this](double v) { _on_dem_step_changed(v); });

    sp_flt_step->setToolTip("Flight Path Sampling Interval (km)\n↑ Increase: Fast, ↓ Decrease: Precise");
    sp_dem->setToolTip("DEM Profile Step (meters)\n↑ Increase: Fast, ↓ Decrease: Precise");
    sp_max_dem->setToolTip("Maximum DEM Sample Count");
    sp_cov_az->setToolTip("Analysis Angular Resolution (Degrees)");
    sp_cov_rng->setToolTip("Coverage Range Step Count");
    // Each box with its note under it, hidden while the box shows the setting.
    const auto row = [form](const char* label, QWidget* box, QLabel*& note) {
        auto* cell = new QWidget;
        auto* v = new QVBoxLayout(cell);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(1);
        v->addWidget(box);
        // `note` is a reference to the member passed in, so each call of `row` also sets one of
        // the lbl_..._not pointers that _perf_notlari uses.
        note = new QLabel;
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setStyleSheet("color: #e0a000;");
        note->hide();
        v->addWidget(note);
        form->addRow(label, cell);
    };
    row("Flight Path Sampling:", sp_flt_step, lbl_flt_step_not);
    row("DEM Profile Step:", sp_dem, lbl_dem_not);
    row("Max DEM Samples:", sp_max_dem, lbl_max_dem_not);
    row("Angular Resolution:", sp_cov_az, lbl_cov_az_not);
    row("Coverage Range Step:", sp_cov_rng, lbl_cov_rng_not);
    // Called again because the labels did not exist when fill_perf_boxes ran above; without this
    // call a setting outside its box would have no note until the next change.
    _perf_notlari();

    dck_perf->setObjectName("dckPerf");
    dck_perf->setWidget(content);
    w.addDockWidget(Qt::RightDockWidgetArea, dck_perf);
    // Hidden only after it has been added, so the dock has its place in the layout when it is
    // opened for the first time.
    dck_perf->hide();
    // The ribbon's button is lit while the dock is open: not at a first start, and no
    // longer once the dock's own close button (or the full-screen map) hides it.
    if (QPointer<QToolButton> b = w.btn_toggle_perf) {
        // Both pointers are weak, so the function does nothing once the button or the dock is
        // gone.
        const auto follow = [b, d = QPointer<QDockWidget>(dck_perf)] {
            if (!b || !d) return;
            // Setting the button must not make it act as if it had been clicked; the block ends
            // with this function.
            const QSignalBlocker block(b.data());
            // Reads isHidden() instead of the signal's value: visibilityChanged also reports a
            // dock as invisible when another tab covers it, and the button should stay lit then.
            b->setChecked(!d->isHidden());
        };
        // Run once by hand, since the hide() above happened before the connection was made.
        follow();
        QObject::connect(dck_perf, &QDockWidget::visibilityChanged, b.data(), follow);
    }
}

void MainWindowSetupMixin::fill_perf_boxes() {
    MainWindow& w = win();
    // A change of unit can come before the performance dock exists; there is then nothing to fill.
    if (!sp_flt_step || !sp_dem || !sp_max_dem || !sp_cov_az || !sp_cov_rng) return;
    // A setting that is missing or no number leaves its box as it was.
    auto number = [&w](const char* key) -> std::optional<double> {
        if (!w.perf.is_object() || !w.perf.contains(key)) return std::nullopt;
        const auto d = values::to_double(w.perf.at(key));
        // NaN and infinity are treated as missing too, so they never reach a box or the clamps.
        return d && std::isfinite(*d) ? d : std::nullopt;
    };
    // The boxes show the settings; they write nothing back while they are filled.
    const QSignalBlocker b1(sp_flt_step), b2(sp_dem), b3(sp_max_dem), b4(sp_cov_az), b5(sp_cov_rng);
    const bool imperial = w.unit_mode == "imperial";
    if (imperial) {
        // The range comes before the value, because setValue clamps to the range in force. When
        // changing from NM to km the old upper limit of about 10.8 would cut a setting of 15 km.
        sp_flt_step->setRange(0.1, helpers::km_to_nm(20.0));
        sp_flt_step->setSuffix(" NM");
        sp_dem->setRange(300.0, 10000.0);
        sp_dem->setSuffix(" ft");
    } else {
        sp_flt_step->setRange(0.2, 20.0);
        sp_flt_step->setSuffix(" km");
        sp_dem->setRange(100.0, 3000.0);
        sp_dem->setSuffix(" m");
    }
    // The setting itself stays in km; only the figure shown is converted. 3 km appears as 1.62 NM
    // in imperial mode.
    if (const auto v = number("flight_interval_km")) sp_flt_step->setValue(imperial ? helpers::km_to_nm(*v) : *v);
    if (const auto v = number("profile_step_m")) sp_dem->setValue(imperial ? helpers::m_to_ft(*v) : *v);
    // A setting past a box's range is shown at its bound and said beside it (_perf_notlari).
    if (const auto v = number("max_profile_samples")) sp_max_dem->setValue(int(std::clamp(*v, 50.0, 2000.0)));
    // The inverse of the change handler: 360 azimuths show as 1.0°. A count of zero or below
    // cannot be divided by and shows 1.0° as well.
    if (const auto v = number("coverage_azimuths")) sp_cov_az->setValue(*v > 0 ? 360.0 / *v : 1.0);
    // Clamped while still a double, since turning a number too large for int into one is
    // undefined. 500 shows as 200, and the setting stays 500.
    if (const auto v = number("coverage_range_steps")) sp_cov_rng->setValue(int(std::clamp(*v, 30.0, 200.0)));
    // The notes compare settings with what the boxes now show, so they come after all the values
    // are set.
    _perf_notlari();
}

void MainWindowSetupMixin::_perf_notlari() {
    // Goes by the stored settings and the boxes as they stand, and changes neither. It has to run
    // after each change of setting, unit or range.
    MainWindow& w = win();
    auto number = [&w](const char* key) -> std::optional<double> {
        if (!w.perf.is_object() || !w.perf.contains(key)) return std::nullopt;
        const auto d = values::to_double(w.perf.at(key));
        return d && std::isfinite(*d) ? d : std::nullopt;
    };
    const auto say = [](QLabel* note, const QString& used, const QString& why) {
        // The labels are made after the boxes, so a call between the two finds none and does
        // nothing.
        if (!note) return;
        // An empty `used` means that the box tells the truth: the note is hidden and its text and
        // tooltip are emptied.
        note->setVisible(!used.isEmpty());
        note->setText(used.isEmpty() ? QString() : "⚠ kullanılan: " + used);
        note->setToolTip(why);
    };
    const auto text = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
    // Said with the words and bounds of the box, so the user sees why the box reads otherwise.
    // A real setting, in the unit shown: said when it lies past the box's range
    // by more than the box's last decimal rounds away.
    const auto real = [&](QLabel* note, QDoubleSpinBox* box, std::optional<double> shown_v) {
        if (!box) return;
        // Half of the last decimal shown: 0.005 for two decimals. With a range of 0.20 to 20.00, a
        // setting of 20.004 still counts as shown while 20.01 gets a note.
        const double half = 0.5 * std::pow(10.0, -box->decimals());
        if (!shown_v || (*shown_v >= box->minimum() - half && *shown_v <= box->maximum() + half))
            return say(note, {}, {});
        const QString range = text(box->minimum(), box->decimals()) + "–" + text(box->maximum(), box->decimals());
        // Six significant digits, more than the box shows, so that a value just past the limit
        // does not read like the limit itself.
        say(note, QString::number(*shown_v, 'g', 6) + box->suffix(),
            "Projedeki değer kutunun aralığının (" + range + box->suffix() +
                ") dışında; analizler bu değeri kullanır, kutu değiştirilene kadar korunur.");
    };
    const auto whole = [&](QLabel* note, QSpinBox* box, std::optional<double> v) {
        if (!box) return;
        // Whole-number settings have no rounding to allow for, so the limits are compared exactly:
        // with 50 to 2000, a setting of 2000 passes and 2500 gets a note.
        if (!v || (*v >= box->minimum() && *v <= box->maximum())) return say(note, {}, {});
        say(note, number_field::sayi_metni(*v),
            QString("Projedeki değer kutunun aralığının (%1–%2) dışında; analizler bu değeri kullanır, kutu "
                    "değiştirilene kadar korunur.").arg(box->minimum()).arg(box->maximum()));
    };
    const bool imperial = w.unit_mode == "imperial";
    const auto flt = number("flight_interval_km");
    const auto dem = number("profile_step_m");
    // Converted to the unit on display first, because the limits of the box are in that unit. A
    // missing setting is passed as empty and hides its note.
    real(lbl_flt_step_not, sp_flt_step, flt ? std::optional(imperial ? helpers::km_to_nm(*flt) : *flt) : std::nullopt);
    real(lbl_dem_not, sp_dem, dem ? std::optional(imperial ? helpers::m_to_ft(*dem) : *dem) : std::nullopt);
    whole(lbl_max_dem_not, sp_max_dem, number("max_profile_samples"));
    whole(lbl_cov_rng_not, sp_cov_rng, number("coverage_range_steps"));
    // The azimuth count: said when the box, with its one decimal, would give another count back
    // than the coverage engine takes (a whole count, a full circle at 3 azimuths at least).
    const auto count = number("coverage_azimuths");
    // The count the coverage engine will really use, taken from its own functions so that the note
    // cannot drift from the analysis. The 0 for a missing setting is not divided by, as the test
    // below asks for `count` first.
    const int used = count ? footprint_engine::full_circle_azimuths(footprint_engine::azimuth_count(*count)) : 0;
    // Turns the box's rounded degrees back into a count as the change handler would. 360 shows
    // 1.0° and gives 360, so no note; 350 is 1.02857°, shows 1.0°, gives 360, and the note says
    // 1.029° (350 azimut).
    if (sp_cov_az && count && std::trunc(360.0 / sp_cov_az->value()) != used)
        say(lbl_cov_az_not, QString::number(360.0 / used, 'g', 4) + "° (" + QString::number(used) + " azimut)",
            "Projedeki azimut sayısını (" + QString::number(*count, 'g', 15) +
                ") kutu bir ondalıkla gösteremiyor (aralık 0.1–30.0°); kapsama analizi tam çemberi bu sayıda "
                "azimutla tarar (en az 3), kutu değiştirilene kadar korunur.");
    else
        say(lbl_cov_az_not, {}, {});
}

void MainWindowSetupMixin::_set_perf(const std::string& k, const Json& v) {
    MainWindow& w = win();
    // A project whose perf entry is no object gets a new, empty one, so the write below cannot
    // fail on its type.
    if (!w.perf.is_object()) w.perf = Json::object();
    w.perf[k] = v;
    w.statusBar()->showMessage(QString::fromStdString("Updated: " + k + "=" + values::text_of(v)), 1500);
    // Once the user moves a box, its setting lies within the range again, and this call takes the
    // note away.
    _perf_notlari();
}

void MainWindowSetupMixin::_on_flt_step_changed(double val_ui) {
    // Settings are kept in km whatever the display shows: 1.00 NM is stored as 1.852. A change of
    // unit alone therefore never alters a project.
    _set_perf("flight_interval_km", Json(win().unit_mode == "imperial" ? helpers::nm_to_km(val_ui) : val_ui));
}

void MainWindowSetupMixin::_on_dem_step_changed(double val_ui) {
    // The same rule in metres: 1000 ft is stored as 304.8.
    _set_perf("profile_step_m", Json(win().unit_mode == "imperial" ? helpers::ft_to_m(val_ui) : val_ui));
}

// -- unit mode --------------------------------------------------------------------

void MainWindowSetupMixin::toggle_units(bool checked) {
    MainWindow& w = win();
    // Every test in this file compares with "imperial", so any other text counts as metric.
    w.unit_mode = checked ? "imperial" : "metric";
    // Also kept as a property of the application, where code that holds no window can read it.
    if (qApp) qApp->setProperty("unit_mode", w.unit_mode);
    apply_unit_mode();
}

void MainWindowSetupMixin::apply_unit_mode() {
    // Brings lists, boxes and scene into line with whatever `unit_mode` holds and does not change
    // it, so it can also be called after the mode was set in another way.
    MainWindow& w = win();
    fill_perf_boxes();
    w.update_radar_list();
    w.update_flight_list();
    w.visualize_full_scene();
    w._js_set_units(w.unit_mode);
    w.statusBar()->showMessage(QString("Unit mode: ") + (w.unit_mode == "imperial" ? "ft/NM" : "m/km"), 2000);
}

// -- search and ASTERIX panels ---------------------------------------------------

void MainWindowSetupMixin::toggle_search_panel(std::optional<bool> checked) {
    MainWindow& w = win();
    if (!w.search_dock) return;
    // An argument sets the state, none flips it. With true the tabs are filled again even if the
    // dock was already open.
    const bool want = checked ? *checked : !w.search_dock->isVisible();
    w.search_dock->setVisible(want);
    // The live handlers feed the ASTERIX and satellite tabs only while the dock is
    // visible: they are brought up to date now, whatever the other tabs' filling meets.
    if (want) guard::run("Arama paneli canlı sekme hatası: ", [&] {
        if (w.asterix_targets.is_object() && !w.asterix_targets.empty()) {
            Json targets = Json::array();
            // The tab takes a plain list, so the records are copied out of the map and the keys
            // dropped.
            for (const auto& [k, v] : w.asterix_targets.items()) targets.push_back(v);
            w.search_dock->update_asterix(targets, w._teshis_seami()._teshis_canli_deposu());
        }
        // An empty satellite list is not passed on, which leaves the tab with what it has.
        if (Json sats = w._uydu_listesi_birlesik(); !sats.empty()) w.search_dock->update_satellites(sats);
    });
    // A separate guarded run from the live tabs above, so trouble in the one does not keep the
    // other from being filled.
    if (want) guard::run("Arama paneli doldurma hatası: ", [&] {
        // The tabs keep pointers to the window's own lists and read them at every pass.
        static const Json no_systems = Json::array();
        w.search_dock->update_places(&w.places, pin_board::load_categories());
        // `no_systems` is static because the tab keeps the address it is given; a local array
        // would be gone after this call.
        w.search_dock->update_assets(&w.radars, &w.flight_routes, w.defense_manager ? &w.defense_manager->systems : &no_systems,
                                     &w.launch_points);
        auto values_of = [](const Json& by_id) {
            Json list = Json::array();
            if (by_id.is_object())
                for (const auto& [k, v] : by_id.items()) list.push_back(v);
            return list;
        };
        // Flights and vessels are passed as newly built lists, not as pointers to the window's
        // maps, so they are as of this moment.
        w.search_dock->update_flights(values_of(w.fr24_flights));
        w.search_dock->update_vessels(values_of(w.ais_vessels));
    });
    // Done last for both ways of calling. A button that already has this state emits nothing,
    // since Qt signals toggled only on a change.
    if (btn_toggle_search) btn_toggle_search->setChecked(want);
}

void MainWindowSetupMixin::toggle_asterix_panel(std::optional<bool> checked) {
    MainWindow& w = win();
    if (!w.asterix_dock) return;
    // As for the search panel: an argument sets the state, none flips it.
    const bool want = checked ? *checked : !w.asterix_dock->isVisible();
    w.asterix_dock->setVisible(want);
    if (want) {
        w.asterix_dock->raise();
        // Refreshed on opening, and only then is the timer set up, so the user does not wait for
        // its first tick to see current data.
        w._asterix_refresh();
        w._asterix_timer_kur();
    } else {
        // The route preview belongs to the panel and would otherwise stay on the map with nothing
        // left to remove it.
        w.page().clear_asterix_route_preview();
    }
    if (btn_toggle_asterix_panel) btn_toggle_asterix_panel->setChecked(want);
}

// The Flights tab is index 1 of the simulator dock.
static void asterix_ucuslar_sekmesini_ac(MainWindow& w, bool formu_bosalt) {
    // Returns quietly when the dock or its tabs have not been made, so the callers need no test.
    if (!w.asterix_dock || !w.asterix_dock->tabs) return;
    w.asterix_dock->tabs->setCurrentIndex(1);
    // A form left holding the last loaded flight's id would save the "new" flight over it.
    if (formu_bosalt && w.asterix_dock->tab_ucus) w.asterix_dock->tab_ucus->formu_temizle();
}

void MainWindowSetupMixin::open_asterix_new_flight() {
    // True, not a toggle: the panel stays open if it already is. The form is emptied for a new
    // flight.
    toggle_asterix_panel(true);
    asterix_ucuslar_sekmesini_ac(win(), true);
}

void MainWindowSetupMixin::open_asterix_flight_list() {
    toggle_asterix_panel(true);
    // Same way in, but whatever is in the flight form is kept.
    asterix_ucuslar_sekmesini_ac(win(), false);
}

void MainWindowSetupMixin::set_asterix_density(long long kademe) {
    // Sends only the key that changes, e.g. {"density": 2}, through the same handler as other
    // changes to the simulator's configuration.
    win()._on_asterix_config_changed(Json{{"density", kademe}});
}


bool MainWindowSetupMixin::_fly_to_ais_vessel(const QString& mmsi) {
    MainWindow& w = win();
    const std::string key = mmsi.toStdString();
    // contains() is asked before the lookup, because [] on a missing key would add an empty record
    // to the live map.
    Json rec = w.ais_vessels.is_object() && w.ais_vessels.contains(key) ? w.ais_vessels[key] : Json();
    QString page_key = mmsi;
    // The assistant names a vessel by its MMSI, which the live key need not be.
    if ((rec.is_null() || rec.empty()) && w.ais_vessels.is_object() && !key.empty())
        for (const auto& v : w.ais_vessels)
            if (v.is_object() && values::text_of(values::member(v, "mmsi")) == key && values::truthy(values::member(v, "id"))) {
                // The first match wins. The page knows the vessel by its "id", so that becomes the
                // key: asked for "123456789" with a record {"id": "V1", "mmsi": 123456789}, the
                // page is called with "V1". Records without an id are skipped for this reason.
                rec = v;
                page_key = QString::fromStdString(values::text_of(v["id"]));
                break;
            }
    if (rec.is_null() || rec.empty()) {
        // Neither the live key nor an MMSI matched: the user is told, and false lets the caller
        // say so as well.
        w.statusBar()->showMessage(values::shown("Vessel not found: " + mmsi), 3000);
        return false;
    }
    return w.page().fly_to_ais_vessel(page_key, rec);
}

void MainWindowSetupMixin::_apply_ais_filter(const QStringList& filtered_ids) {
    // The list is passed as it is, even when empty; no filter at all is said in another way, see
    // _clear_ais_filter.
    win().page().filter_ais_vessels(filtered_ids);
}

// std::nullopt stands for "no filter" and is kept apart from an empty list, which is a filter that
// nothing matched.
void MainWindowSetupMixin::_clear_ais_filter() { win().page().filter_ais_vessels(std::nullopt); }

void MainWindowSetupMixin::_fly_to_asterix_target(const QString& target_id) {
    MainWindow& w = win();
    const std::string key = target_id.toStdString();
    // Found by the live key only; there is no second search through the records as there is for
    // vessels.
    const Json rec = w.asterix_targets.is_object() && w.asterix_targets.contains(key) ? w.asterix_targets[key] : Json();
    if (rec.is_null() || rec.empty()) {
        w.statusBar()->showMessage(values::shown("ASTERIX track not found: " + target_id), 3000);
        return;
    }
    w.page().fly_to_asterix_target(target_id, rec);
}

void MainWindowSetupMixin::_apply_asterix_filter(const QStringList& filtered_ids) {
    // Same convention as for vessels: a list, even an empty one, is a filter.
    win().page().filter_asterix_targets(filtered_ids);
}

void MainWindowSetupMixin::_clear_asterix_filter() {
    // std::nullopt lifts the filter.
    win().page().filter_asterix_targets(std::nullopt);
}
