#include "window/command_strip.h"

#include "server/account_control.h"
#include "config.h"
#include "window/desk_shell.h"
#include "server/uplink_monitor.h"
#include "terrain/terrain_source.h"
#include "window/shell_dialogs.h"
#include "utils/guard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineHistory>
#include <QWebEngineView>

MainWindow& RibbonMixin::win() { return static_cast<MainWindow&>(*this); }

namespace {
// The monitor decides when there is one; without it the map server is probed
// directly, and a probe that fails in any way counts as unreachable.
bool map_server_reached(const MainWindow& w) {
    if (w.uplink_monitor) return w.uplink_monitor->is_connected();
    try {
        return shell_dialogs::check_local_server();
    } catch (...) {
        return false;
    }
}

QLabel* feed_label(const char* object_name) {
    auto* l = new QLabel;
    l->setObjectName(object_name);
    l->hide();
    return l;
}
}  // namespace

void RibbonMixin::create_ribbon_ui() {
    MainWindow& w = win();
    auto* central = new QWidget(&w);
    auto* lay = new QVBoxLayout(central);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    ribbon = new QTabWidget(central);
    ribbon->setObjectName("ribbon");
    ribbon->setMaximumHeight(96);
    for (const char* tab : {"File&&Project", "Entities", "Analysis", "View", "Drawing", "Reporting", "ASTERIX"}) {
        auto* page = new QWidget;
        auto* pl = new QHBoxLayout(page);
        pl->setContentsMargins(8, 4, 8, 4);
        if (QString(tab) == "View") {
            auto* btn_full = new QPushButton("Full Screen Map");
            QObject::connect(btn_full, &QPushButton::clicked, &w, [&w] { w.toggle_fullscreen_map(); });
            pl->addWidget(btn_full);
            auto* btn_ai = new QPushButton("AI Assistant");
            QObject::connect(btn_ai, &QPushButton::clicked, &w, [&w] { w.toggle_ai_panel(); });
            pl->addWidget(btn_ai);
        } else if (QString(tab) == "Analysis") {
            // The run commands; each checks its permission itself.
            const auto run_button = [&](const char* name, const char* text, auto&& command) {
                auto* b = new QPushButton(text);
                b->setObjectName(name);
                // A click must leave the keyboard focus on the list the command acts on.
                b->setFocusPolicy(Qt::NoFocus);
                QObject::connect(b, &QPushButton::clicked, &w, [&w, command] {
                    guard::run("Analiz komutu çalışmadı: ", [&] { command(w); });
                });
                pl->addWidget(b);
            };
            run_button("btn_run_det", "Detection\nAnalysis", [](MainWindow& m) { m.start_analysis_ribbon(); });
            run_button("btn_run_bal_det", "Ballistic\nDetection",
                       [](MainWindow& m) { m.start_ballistic_detection_analysis(); });
            run_button("btn_run_bal", "Ballistic\nSimulation", [](MainWindow& m) { m.start_ballistic_analysis_ribbon(); });
            run_button("btn_run_cov", "Coverage\nAnalysis", [](MainWindow& m) { m.start_coverage_analysis(); });
            auto* btn_fr24 = new QPushButton("Live Flights");
            QObject::connect(btn_fr24, &QPushButton::clicked, &w, [&w] {
                w._check_permission("run_live_analysis", [&w] { w.toggle_fr24_tracking(); });
            });
            pl->addWidget(btn_fr24);
            auto* btn_ast = new QPushButton("ASTERIX");
            QObject::connect(btn_ast, &QPushButton::clicked, &w, [&w] {
                w._check_permission("run_live_analysis", [&w] { w.toggle_asterix_tracking(); });
            });
            pl->addWidget(btn_ast);
        } else if (QString(tab) == "Entities") {
            // Group "Editing": both act on the asset lists and need manage_assets.
            const auto edit_button = [&](const char* name, const char* text, void (MainWindow::*command)()) {
                auto* b = new QPushButton(text);
                b->setObjectName(name);
                // A click must leave the keyboard focus on the list the command acts on.
                b->setFocusPolicy(Qt::NoFocus);
                QObject::connect(b, &QPushButton::clicked, &w, [&w, command] {
                    guard::run("Varlık komutu çalışmadı: ",
                               [&] { w._check_permission("manage_assets", [&w, command] { (w.*command)(); }); });
                });
                pl->addWidget(b);
            };
            edit_button("btn_asset_edit", "Edit", &MainWindow::edit_selected_asset);
            edit_button("btn_asset_delete", "Delete", &MainWindow::remove_selected_asset);
            auto* l = new QLabel("The other commands of this tab are not available in this version.");
            l->setEnabled(false);
            pl->addWidget(l);
        } else {
            auto* l = new QLabel("The commands of this tab are not available in this version.");
            l->setEnabled(false);
            pl->addWidget(l);
        }
        pl->addStretch(1);
        ribbon->addTab(page, tab);
    }
    lay->addWidget(ribbon);

    w.web = new QWebEngineView(central);
    w.web->setObjectName("web");
    auto* s = w.web->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, true);
    QObject::connect(w.web, &QWebEngineView::loadFinished, &w, [&w](bool ok) { w.on_map_load_finished(ok); });
    lay->addWidget(w.web, 1);
    w.setCentralWidget(central);

    QStatusBar* sb = w.statusBar();
    w.status_bar_widget = sb;
    lbl_server_status = new QLabel;
    lbl_server_status->setObjectName("lblServerStatus");
    sb->addPermanentWidget(lbl_server_status);
    w.lbl_fr24_status = feed_label("lblFr24Status");
    w.lbl_ais_status = feed_label("lblAisStatus");
    w.lbl_asterix_status = feed_label("lblAsterixStatus");
    w.lbl_satellite_status = feed_label("lblSatelliteStatus");
    for (QLabel* l : {w.lbl_fr24_status, w.lbl_ais_status, w.lbl_asterix_status, w.lbl_satellite_status})
        sb->addPermanentWidget(l);
    w.lbl_queue_status = new QLabel;
    w.lbl_queue_status->setObjectName("lblQueueStatus");
    sb->addPermanentWidget(w.lbl_queue_status);
    btn_stop_analysis = new QToolButton;
    btn_stop_analysis->setObjectName("btn_stop_analysis");
    btn_stop_analysis->setIcon(w.style()->standardIcon(QStyle::SP_MediaStop));
    btn_stop_analysis->setToolTip("Stop Analysis");
    btn_stop_analysis->setEnabled(false);
    QObject::connect(btn_stop_analysis, &QToolButton::clicked, &w, [&w] {
        guard::run("Analiz durdurulamadı: ", [&w] { w.stop_current_analysis(); });
    });
    sb->addPermanentWidget(btn_stop_analysis);
    w.progress = new QProgressBar;
    w.progress->setMaximumWidth(220);
    w.progress->setTextVisible(true);
    w.progress->setValue(0);
    w.progress->setAlignment(Qt::AlignCenter);
    w.progress->setFormat("Ready");
    sb->addPermanentWidget(w.progress);
    w._update_queue_status();
}

void RibbonMixin::update_server_status() {
    if (!lbl_server_status) return;
    MainWindow& w = win();
    const bool connected = map_server_reached(w);
    const bool dem = config::get_bool("USE_LOCAL_DEM", false);
    QString color, text;
    if (connected && dem) {
        color = "#27ae60";
        text = "● Sunucu bağlı";
        // The local run's made-up raster must not pass for measured terrain.
        auto src = terrain_source::current_terrain_source();
        auto info = src && src->is_loaded() ? src->info() : std::nullopt;
        if (info && terrain_source::is_demo_terrain(*info)) text = "● Sunucu bağlı (üretilmiş demo arazi)";
    } else if (connected) {
        color = "#f39c12";
        text = "● Sunucu bağlı (arazi verisi yok)";
    } else {
        color = "#e74c3c";
        text = "○ Sunucu bağlı değil";
    }
    lbl_server_status->setText(text);
    lbl_server_status->setStyleSheet("color: " + color + "; padding: 0 8px;");
}

void RibbonMixin::_check_permission(const QString& permission_name, const std::function<void()>& func,
                                    const QString& error_msg) {
    if (account_control::account_control().has_permission(permission_name.toStdString())) {
        func();
        return;
    }
    QMessageBox::warning(&win(), "Permission Error", error_msg);
}
