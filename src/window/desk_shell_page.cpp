// The window's road to the globe page, and the page-load and scene-ready set-up.

#include "window/desk_shell.h"

#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QDockWidget>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineHistory>
#include <QWebEngineView>

namespace {
// Wraps scripts for the globe page and runs the set-up steps that follow a page load and a ready
// scene. Scripts pass through one wrapper and then go either to an installed sink or to the web
// page, with results coming back through a guarded callback. A finished load selects server mode
// and schedules the initial layers; the ready scene then receives modes, warnings, records and the
// last view in a fixed order.
logging::Logger& log() { return applog::logger(); }

// A warning-level guard around one optional step of the scene set-up.
template <class F>
void adim(const char* prefix, F&& f, bool debug = false) {
    // Catches everything f throws and logs it with the prefix, so a failing optional step does not
    // keep the later ones from running.
    try {
        f();
    } catch (...) {
        const std::string what = guard::current_what();
        if (debug) log().debug(prefix + what);
        else log().warning(prefix + what);
    }
}
}  // namespace

QString MainWindow::js_sarmala(const QString& script) { return PageApi::queued(script); }

void MainWindow::run_js(const QString& script, std::function<void(const QVariant&)> callback) {
    // Only logged, not refused: the wrapped script is still handed on while the scene is not
    // ready.
    if (!is_cesium_ready) log().debug("Cesium sahne hazır değil, script kuyruğa alındı");
    const QString wrapped = js_sarmala(script);
    // The callback is captured by copy because the result arrives after run_js has returned.
    auto done = [callback](const QVariant& result) {
        guard::run("JS sonucu işlenemedi: ", [&] {
            const QString text = result.toString();
            if (!text.isEmpty()) log().debug("JS result: " + text.left(100));
            if (callback) callback(result);
        });
    };
    // An installed sink replaces the page altogether; it gets the wrapped script and the same
    // completion handler.
    if (_js_sink) {
        _js_sink(wrapped, done);
        return;
    }
    if (web && web->page()) web->page()->runJavaScript(wrapped, QWebEngineScript::MainWorld, done);
}

void MainWindow::_js_set_units(const QString& mode) {
    page().set_unit_mode(mode);
}

void MainWindow::on_map_load_finished(bool ok) {
    if (!ok) return;
    QTimer::singleShot(5000, this, [this] { guard::run("Sunucu durumu yenilenemedi: ", [this] { update_server_status(); }); });
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    guard::run("Tam ekran katmanı yerleştirilemedi: ", [this] {
        _position_fs_overlay();
        _position_render_stop_bar();
        _position_not_drawn_bar();
    });
}

void MainWindow::_on_page_loaded(bool ok) {
    // Told even when the load failed, before the result is looked at.
    page().page_loaded();
    if (!ok) {
        log().error("Cesium HTML sayfası yüklenemedi!");
        return;
    }
    page().set_server_mode();
    QTimer::singleShot(2000, this, [this] {
        guard::run("Başlangıç katmanları açılamadı: ", [this] { _activate_initial_layers(); });
    });
}

void MainWindow::_activate_initial_layers() {
    if (!dck_layers) return;
    // The layer panel offers the activation when its subsystem is built.
    QMetaObject::invokeMethod(dck_layers, "activate_checked_layers", Qt::DirectConnection);
}

void MainWindow::on_scene_ready() {
    // Set first, because drawing calls such as visualize_places return early while it is false.
    is_cesium_ready = true;
    adim("APP-6D kipi uygulanamadı: ", [this] {
        _js_set_app6(app6_mode);
        _sync_app6_button();
    });
    adim("Canlı teşhisler haritaya itilemedi: ", [this] { teshis_canli_it(); });
    adim("Bölge uyarıları haritaya itilemedi: ", [this] { bolge_uyarilarini_it(); });
    adim("Görüntü istekleri alınamadı: ", [this] { goruntu_isteklerini_yenile(); });
    statusBar()->showMessage("Harita hazır (Sunucu)", 3000);
    // Sent ahead of the drawing calls below, so the page knows which records to leave out before
    // it is given them.
    adim("Dışarıda bırakılan kayıtlar sayfaya iletilemedi: ", [this] { _send_left_out_records(); });
    visualize_full_scene();
    visualize_defense_systems();
    _js_set_units(unit_mode);
    create_context_menu();
    _asterix_rcs_listesini_gonder();
    // An unset value counts as false, and clearing the flag before the load makes a pending
    // default project load once.
    if (_pending_default_project.value_or(false)) {
        _pending_default_project = false;
        _auto_load_default_project();
    }
    adim("Son görünüm geri yüklenemedi: ", [this] { apply_scene_state(); });
}

void MainWindow::_arazi_okunamadi_uyarisi() {
    const QString why = "Flight points are entered as height above ground (AGL) and stored as altitude above mean sea "
                        "level (MSL), so they cannot be saved without the terrain elevation. The point was not saved";
    // Off the raster, waiting for the map changes nothing: say so.
    if (terrain_service()->last_read_off_raster())
        QMessageBox::warning(this, "Terrain Elevation Unavailable",
                             "The terrain data does not cover this location: the elevation raster holds no height "
                             "here.\n\n" + why + "; place the point inside the area the terrain data covers.");
    else
        QMessageBox::warning(this, "Terrain Elevation Unavailable",
                             "The terrain elevation at this location could not be read (neither the DEM nor the map "
                             "terrain responded).\n\n" + why + "; try again after the map has loaded.");
}
