#include "window/desk_shell.h"

#include "server/replica_client.h"

#include <QMenu>

#include "utils/logger.h"

namespace {
[[maybe_unused]] logging::Logger& log() { return applog::logger(); }
}  // namespace

// Stand-ins until the asset lists land: a two-entry menu and an empty radar list.
void MainWindow::create_context_menu() {
    delete context_menu;
    context_menu = new QMenu(this);
    context_menu->addAction("Location information")->setEnabled(false);
    auto* hava = context_menu->addAction("Hava Durumu Verisi Bekleniyor...");
    hava->setEnabled(false);
}

void MainWindow::show_context_menu(const QPoint& pos) {
    if (context_menu) context_menu->popup(pos);
}

void MainWindow::load_rcs_models() {
    rcs_models = Json::object();
    try {
        auto mgr = replica_client::sunucu_senkronu();
        if (!mgr) return;
        auto models = mgr->fetch_rcs_models();
        if (models && models->is_object() && !models->empty()) {
            rcs_models = *models;
            log().info("RCS modelleri sunucudan okundu (" + std::to_string(rcs_models.size()) + " model)");
        } else {
            log().warning("RCS modelleri sunucudan okunamadı");
        }
    } catch (const std::exception& e) {
        log().warning(std::string("RCS sunucu okuma hatası: ") + e.what());
    }
}

void MainWindow::update_radar_list() {}
