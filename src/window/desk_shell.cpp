// The main window's construction and shared state, the web cache and the
// identity index.

#include "window/desk_shell.h"

#include "window/admin_location.h"
#include "window/desk_shell_startup.h"

#include "server/account_control.h"
#include "window/bridge.h"
#include "config.h"
#include "views/number_field.h"
#include "views/defense.h"
#include "views/pin_board.h"
#include "views/lookup_panel.h"
#include "managers/replica_control.h"
#include "views/place_finder.h"
#include "server/replica_client.h"
#include "server/store_link.h"
#include "server/surveillance_reader.h"
#include "views/surveillance_panel.h"
#include "server/uplink_monitor.h"
#include "utils/net/cert_anchor.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "window/request_guard.h"
#include "utils/values.h"

#if __has_include("analysis/meteo_feed.h")
#include "analysis/meteo_feed.h"
#define TK_HAS_METEO_FEED 1
#endif

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineHistory>
#include <QWebEngineView>

#include "utils/wgs84.h"

#include <geodesic.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

logging::Logger& log() { return applog::logger(); }

// A setting that has no fallback where it is read.
Json required(const char* key) {
    auto v = config::get(key);
    if (!v) throw std::runtime_error(std::string("ayar yok: ") + key);
    return *v;
}

}  // namespace

int kimlik_indeksi(const Json& liste, const Json* nesne) {
    if (!liste.is_array() || !nesne) return -1;
    for (std::size_t i = 0; i < liste.size(); ++i)
        if (&liste[i] == nesne) return static_cast<int>(i);
    return -1;
}

namespace {
// Everything inside `dir`, the folder itself kept.
bool empty_folder(const QString& dir) {
    QDir d(dir);
    bool ok = true;
    for (const QFileInfo& e : d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        ok = (e.isDir() && !e.isSymLink() ? QDir(e.filePath()).removeRecursively() : QFile::remove(e.filePath())) && ok;
    return ok;
}
}  // namespace

std::string web_onbellegi_kur(QWebEngineProfile* profile) {
    if (config::get_bool("WEB_ONBELLEK_DISK", false)) {
        try {
            const QString dir = QDir(QString::fromStdString(config::cache_dir())).filePath("web");
            if (!QDir().mkpath(dir)) throw std::runtime_error("klasör oluşturulamadı: " + dir.toStdString());
            const QString marker = QDir(dir).filePath(".surum");
            QString stored;
            {
                QFile f(marker);
                if (f.open(QIODevice::ReadOnly)) stored = QString::fromUtf8(f.readAll()).trimmed();
            }
            const Json mb_value = required("WEB_ONBELLEK_MB");
            // The profile takes the size in bytes as an int: 2048 MB and more are held
            // at the largest whole size it can take, a negative size at 0 (the engine's own).
            constexpr long long MIB = 1024 * 1024;
            const auto mb = config::clamped_whole(mb_value, 0, std::numeric_limits<int>::max() / MIB);
            if (!mb) throw std::runtime_error("WEB_ONBELLEK_MB sayı değil");
            const QString version = QString::fromStdString(values::text_of(required("APP_VERSION")));
            // Emptied here, before the profile reads it: the engine's own clearing
            // ends in the background by replacing the profile's network, which
            // aborts every request of a page loading then without a word to it.
            if (stored != version && !empty_folder(dir))
                throw std::runtime_error("önbellek boşaltılamadı: " + dir.toStdString());
            profile->setCachePath(dir);
            profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
            profile->setHttpCacheMaximumSize(static_cast<int>(*mb * MIB));
            if (stored != version) {
                QFile f(marker);
                if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    throw std::runtime_error("sürüm işareti yazılamadı: " + f.errorString().toStdString());
                const QByteArray bytes = version.toUtf8();
                if (f.write(bytes) != bytes.size())
                    throw std::runtime_error("sürüm işareti yazılamadı: " + f.errorString().toStdString());
            }
            log().info("Harita önbelleği: disk (" + dir.toStdString() + ", " + values::text_of(mb_value) + " MB)");
            return "disk";
        } catch (const std::exception& e) {
            log().warning(std::string("Disk önbelleği kurulamadı, belleğe düşülüyor: ") + e.what());
        }
    }
    // A memory cache starts empty in each process; clearing it would only end,
    // later, in the network replacement above.
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    log().info("Harita önbelleği: bellek (açılışta temizlendi)");
    return "bellek";
}

MainWindow::MainWindow() : QMainWindow(nullptr) {
    try {
        // Every scrolled dock and dialog: a wheel over a box without focus scrolls, not edits.
        number_field::odaksiz_tekerlek_kaydirir();
        _setup_web_cache();
        _setup_request_interceptor();
        _setup_cert_pin();
        _setup_frame();
        _setup_view_state();
        _setup_store_link();
        _setup_search_dock();
        _setup_asterix_dock();
        init_ai_agent();
        _setup_geodesic();
        _setup_weather_feed();
        _setup_caches();
        _setup_layout();
        _setup_bridge();
        _setup_scene();
        // What a user without a stored layout gets after a change of user.
        _varsayilan_dock_duzeni = saveState();
        _dock_paylasimini_izle();
    } catch (const std::exception& e) {
        log().error(std::string("MainWindow initialization hatası: ") + e.what());
        std::fprintf(stderr, "MainWindow initialization hatası: %s\n", e.what());
        std::fflush(stderr);
        // The half-built window goes away with the exception; its weather
        // thread must not be destroyed while it runs.
        if (weather_thread) {
            weather_thread->quit();
            weather_thread->wait(2000);
            _thread_birak(weather_thread);
        }
        delete defense_manager;
        defense_manager = nullptr;
        throw;
    }
}

// ---- the constructor's set-up steps, in the order it calls them ----

void MainWindow::_setup_web_cache() {
    try {
        QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
        profile->clearAllVisitedLinks();
        web_onbellegi_kur(profile);
    } catch (const std::exception& e) {
        log().warning(std::string("Önbellek kurulum hatası: ") + e.what());
    }
}

void MainWindow::_setup_request_interceptor() {
    try {
        _net_kesici = request_guard::kesiciyi_kur(QWebEngineProfile::defaultProfile());
    } catch (const std::exception& e) {
        _net_kesici = nullptr;
        log().error(std::string("Ağ kesicisi kurulum hatası: ") + e.what());
    }
}

void MainWindow::_setup_cert_pin() {
    try {
        const auto [kuruldu, durum] = cert_anchor::kur();
        (void)kuruldu;
        log().debug("Cert anchor (pencere): " + durum);
    } catch (const std::exception& e) {
        log().error(std::string("Cert anchor kurulum hatası: ") + e.what());
    }
}

void MainWindow::_setup_frame() {
    setWindowTitle("KIRVO-Tarvisk " + QString::fromStdString(values::text_of(required("APP_VERSION"))));
    resize(1200, 800);
    setDockNestingEnabled(true);
    const QString icon = QString::fromStdString(helpers::get_resource_path("logo_icon.ico"));
    if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));
}

// The other data members start as declared in the header.
void MainWindow::_setup_view_state() {
    app6_mode = values::truthy(config::get("APP6_DEFAULT_ENABLED").value_or(false));
    altimetre_baslat();
    msaw_baslat();
}

// The database client: the one the login went through.
void MainWindow::_setup_store_link() {
    if (!config::get_bool("DB_ENABLED", false)) return;
    try {
        store_link = account_control::account_control().store_link();
        if (!store_link) {
            const std::string url = config::get_string("DB_SERVER_URL", values::text_of(required("LOCAL_SERVER_URL")));
            store_link = std::make_shared<store_link::StoreLink>(url, config::get_double("DB_API_TIMEOUT", 15));
        }
    } catch (const std::exception& e) {
        store_link.reset();
        log().warning(std::string("StoreLink başlatılamadı: ") + e.what());
    }
}

void MainWindow::_setup_search_dock() {
    search_dock = new SearchDockWidget(this);
    addDockWidget(Qt::RightDockWidgetArea, search_dock);
    search_dock->hide();
    auto* sd = search_dock;
    connect(sd, &SearchDockWidget::flyToFlight, this, [this](const QString& id) { _fly_to_fr24_flight(id); });
    connect(sd, &SearchDockWidget::filterApplied, this, [this](const QStringList& ids) { _apply_fr24_filter(ids); });
    connect(sd, &SearchDockWidget::filterCleared, this, [this] { _clear_fr24_filter(); });
    connect(sd, &SearchDockWidget::flyToAsterix, this, [this](const QString& id) { _fly_to_asterix_target(id); });
    connect(sd, &SearchDockWidget::asterixFilterApplied, this, [this](const QStringList& ids) { _apply_asterix_filter(ids); });
    connect(sd, &SearchDockWidget::asterixFilterCleared, this, [this] { _clear_asterix_filter(); });
    connect(sd, &SearchDockWidget::flyToVessel, this, [this](const QString& id) { _fly_to_ais_vessel(id); });
    connect(sd, &SearchDockWidget::aisFilterApplied, this, [this](const QStringList& ids) { _apply_ais_filter(ids); });
    connect(sd, &SearchDockWidget::aisFilterCleared, this, [this] { _clear_ais_filter(); });
    connect(sd, &SearchDockWidget::flyToPlace, this, [this](const QString& id) { _fly_to_place(id); });
    connect(sd, &SearchDockWidget::flyToAsset, this, [this](const QString& k, const QString& id) { _fly_to_asset(k, id); });
    connect(sd, &SearchDockWidget::flyToSatellite, this,
            [this](int n, double la, double lo, double a) { _fly_to_satellite(n, la, lo, a); });
    connect(sd, &SearchDockWidget::selectSatellite, this, [this](int n) { _select_satellite(n); });
    connect(sd, &SearchDockWidget::satelliteFilterApplied, this, [this](const QList<int>& n) { _apply_satellite_map_filter(n); });
    connect(sd, &SearchDockWidget::satelliteFilterCleared, this, [this] { _clear_satellite_map_filter(); });
    connect(sd, &SearchDockWidget::requestRegionSelect, this, [this] { _start_search_region_select(); });
    admin_location::arama_sekmelerini_bagla(*this);
}

// The ASTERIX dock, a tab behind the search dock.
void MainWindow::_setup_asterix_dock() {
    asterix_dock = new AsterixDockWidget(this);
    addDockWidget(Qt::RightDockWidgetArea, asterix_dock);
    tabifyDockWidget(search_dock, asterix_dock);
    asterix_dock->hide();
    auto* ad = asterix_dock;
    connect(ad, &AsterixDockWidget::simToggled, this, [this](bool on) { _on_asterix_sim_toggled(on); });
    connect(ad, &AsterixDockWidget::configChanged, this, [this](const Json& d) { _on_asterix_config_changed(d); });
    connect(ad, &AsterixDockWidget::clockChanged, this, [this](const QString& b, double h) { _on_asterix_clock_changed(b, h); });
    connect(ad, &AsterixDockWidget::flightSaved, this, [this](const Json& u) { _on_asterix_flight_saved(u); });
    connect(ad, &AsterixDockWidget::flightDeleted, this, [this](const QString& f) { _on_asterix_flight_deleted(f); });
    connect(ad, &AsterixDockWidget::flightsImportRequested, this, [this](const Json& u, bool o) { _on_asterix_flights_import(u, o); });
    connect(ad, &AsterixDockWidget::rebuildRequested, this, [this](int t) { _on_asterix_rebuild(t); });
    connect(ad, &AsterixDockWidget::resetRequested, this, [this](const QString& k) { _on_asterix_reset(k); });
    connect(ad, &AsterixDockWidget::requestPickPoint, this, [this](const QString& h) { _on_asterix_pick_point(h); });
    connect(ad, &AsterixDockWidget::requestDrawRoute, this, [this] { _on_asterix_draw_route(); });
    connect(ad, &AsterixDockWidget::waypointsChanged, this, [this](const Json& n) { _on_asterix_waypoints_changed(n); });
    connect(ad, &AsterixDockWidget::refreshRequested, this, [this] { _asterix_refresh(); });
    connect(ad, &QDockWidget::visibilityChanged, this, [this](bool v) { _sync_asterix_button(v); });
}

void MainWindow::_setup_geodesic() {
    try {
        geod = std::make_unique<geod_geodesic>(helpers::wgs84());
    } catch (const std::exception& e) {
        geod.reset();
        log().warning(std::string("Geod başlatılamadı: ") + e.what());
    }
}

// The weather feed on its own thread.
void MainWindow::_setup_weather_feed() {
    weather_thread = new QThread(this);
    weather_thread->setObjectName("weather_thread");
#ifdef TK_HAS_METEO_FEED
    meteo_feed = new ::meteo_feed::MeteoFeed();
#endif
    if (meteo_feed) {
        meteo_feed->moveToThread(weather_thread);
        connect(weather_thread, &QThread::finished, meteo_feed.data(), &QObject::deleteLater);
        // By name: the feed's payload types are its own.
        connect(meteo_feed.data(), SIGNAL(weatherReceived(Json)), this, SLOT(_weather_received_slot(Json)));
        connect(meteo_feed.data(), SIGNAL(errorOccurred(QString)), this, SLOT(_weather_error_slot(QString)));
    } else {
        log().warning("Hava durumu beslemesi bu sürümde yok; hava örnekleri alınamayacak");
    }
    connect(weather_thread, &QThread::started, this, [] { log().info("Meteo Feed Thread başlatıldı."); });
    weather_thread->start();
}

void MainWindow::_setup_caches() {
    perf = config::get_perf_dict();
    const Json size_value = required("DEM_CACHE_SIZE");
    const auto size = values::to_double(size_value);
    if (!size || std::isnan(*size) || *size < 0) throw std::runtime_error("DEM_CACHE_SIZE sayı değil");
    // A size beyond the integer range (infinity included) means no limit.
    const auto entries = config::clamped_whole(size_value, 0).value_or(std::numeric_limits<long long>::max());
    dem_cache = std::make_unique<helpers::TerrainCache<>>(static_cast<std::size_t>(entries));
}

// The layout of the other subsystems.
void MainWindow::_setup_layout() {
    create_context_menu();
    create_ribbon_ui();
    create_layers_dock();
    create_split_docks();
    create_perf_dock();
    if (auto* app = QCoreApplication::instance()) app->setProperty("unit_mode", unit_mode);
    apply_unit_mode();
    _setup_map_view_control();
    _setup_fullscreen_overlay();
    auto* sc_full = new QShortcut(QKeySequence("Alt+Return"), this);
    connect(sc_full, &QShortcut::activated, this, [this] {
        guard::run("Tam ekran hatası: ", [this] { toggle_fullscreen_map(); });
    });
    auto* sc_ai = new QShortcut(QKeySequence("Ctrl+Shift+A"), this);
    connect(sc_ai, &QShortcut::activated, this, [this] { guard::run("YZ paneli hatası: ", [this] { toggle_ai_panel(); }); });
    auto* sc_esc = new QShortcut(QKeySequence("Esc"), this);
    connect(sc_esc, &QShortcut::activated, this, [this] { guard::run("Esc hatası: ", [this] { _on_escape(); }); });
    update_server_status();
}

void MainWindow::_setup_bridge() {
    defense_manager = new DefenseManager(this);
    bridge = new bridge::Bridge(this);
    bridge->setParent(this);
    channel = new QWebChannel(this);
    channel->registerObject("qtObject", bridge);
}

void MainWindow::_setup_scene() {
    load_rcs_models();
    update_radar_list();
    update_defense_list();
    update_flight_list();
    load_cesium_scene();
    connect(bridge, &bridge::Bridge::sceneReady, this, [this] { desk_shell::kenar("on_scene_ready", [this] { on_scene_ready(); }); });
}

MainWindow::~MainWindow() {
    // Off the screen while the window is whole: its docks say they are hidden
    // (the simulator's clears its route) to this window, not from QWidget's
    // destructor to the half of it that is left.
    hide();
    admin_location::pencere_gidiyor(*this);
    // The simulator's receiver, should the window go without being closed: its
    // request cancelled, a bounded wait; one still busy deletes itself once it ends.
    if (auto* r = qobject_cast<surveillance_reader::SurveillanceReader*>(surveillance_reader.data())) {
        r->disconnect(this);
        if (r->stop_tracking()) delete r;
        surveillance_reader = nullptr;
    }
    // Threads the window owns are asked to end; one that does not in its
    // bounded wait is left to end by itself, never destroyed while it runs.
    QList<QThread*> own;
    if (weather_thread) own << weather_thread;
    for (auto* p : {&fr24_thread, &ais_thread, &openaip_thread, &satellite_thread, &ana_thread, &cov_thread, &bal_thread})
        if (*p && (*p)->parent() == this) own << p->data();
    for (QThread* t : own) t->quit();
    for (QThread* t : own) {
        t->wait(2000);
        _thread_birak(t);
    }
    weather_thread = nullptr;
    // The assistant's run and health check: let go, never destroyed running.
    _ai_release_threads();
    delete defense_manager;
}

// ---- operations of other subsystems that the window defines itself ----

void MainWindow::clear_search_filters() {
    _clear_fr24_filter();
    _clear_asterix_filter();
    _clear_ais_filter();
    _clear_satellite_map_filter();
}

void MainWindow::toggle_flight_path_panel() {
    if (dck_flt) dck_flt->setVisible(!dck_flt->isVisible());
}

// ---- asset lists ----

void MainWindow::update_defense_list() {
    if (defense_manager) defense_manager->update_defense_list();
}
void MainWindow::visualize_defense_systems() {
    if (defense_manager) defense_manager->visualize_defense_systems();
}
void MainWindow::load_defense_systems() {
    if (defense_manager) defense_manager->load_defense_systems();
}
void MainWindow::add_air_defense() {
    if (defense_manager) defense_manager->add_air_defense();
}
void MainWindow::edit_selected_defense(QTreeWidgetItem*) {
    if (defense_manager) defense_manager->edit_selected_defense();
}
void MainWindow::remove_selected_defense() {
    if (defense_manager) defense_manager->remove_selected_defense();
}

void MainWindow::_on_escape() {
    page().cancel_drawing_if_active();
    page().reset_measure_if_active();
    // The window's shortcut takes Escape before the page sees it: the page's menus close
    // and a follow ends here. Full screen stays: only its own exit, Alt+Return or the ribbon leave it.
    page().close_identity_menu_quietly();
    page().end_follow_if_active();
    _cancel_link_selection();
}

