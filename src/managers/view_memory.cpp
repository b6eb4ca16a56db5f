#include "managers/view_memory.h"

#include "window/desk_shell.h"
#include "utils/logger.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QStyle>

namespace view_memory {

const Json LIGHT_PALETTE = Json{
    {"window_bg", "#ffffff"},
    {"window_fg", "#333333"},
    {"panel_bg", "#f0f0f0"},
    {"panel_fg", "#333333"},
    {"input_bg", "#fafafa"},
    {"input_bg_focus", "#ffffff"},
    {"input_border", "#dddddd"},
    {"input_border_focus", "#e67e22"},
    {"tab_bg", "#E8E8E8"},
    {"tab_selected_bg", "#ffffff"},
    {"tab_selected_fg", "#333333"},
    {"tab_unselected_fg", "#666666"},
    {"border", "#dddddd"},
    {"border_light", "#cccccc"},
    {"hover_bg", "#e0e0e0"},
    {"pressed_bg", "#d0d0d0"},
    {"ribbon_hover", "#FFF9C4"},
    {"alternate_row", "#FFF8E7"},
    {"header_bg", "#f0f0f0"},
    {"status_bg", "#f0f0f0"},
    {"progress_bg", "#f8f9fa"},
    {"progress_text", "#2c3e50"},
    {"progress_chunk", "#2196f3"},
    {"muted_text", "#666666"},
    {"dock_title_bg", "#F0F0F0"},
    {"menu_bg", "#ffffff"},
    {"menu_hover", "#e0e0e0"},
    {"tooltip_bg", "#333333"},
    {"tooltip_fg", "#ffffff"},
    {"scrollbar_bg", "#f0f0f0"},
    {"scrollbar_handle", "#c0c0c0"},
    {"scrollbar_hover", "#a0a0a0"},
    {"accent_blue", "#2196f3"},
    {"accent_orange", "#e67e22"},
    {"accent_green", "#27ae60"},
    {"accent_red", "#e74c3c"},
    {"accent_blue_hover", "#1976D2"},
    {"accent_orange_hover", "#d35400"},
    {"accent_green_hover", "#219a52"},
    {"accent_red_hover", "#c0392b"},
    {"fr24_color", "#1565C0"},
    {"asterix_color", "#E65100"},
    {"satellite_color", "#6A1B9A"},
    {"dock_blue_fg", "#1565C0"},
    {"dock_red_fg", "#c0392b"},
    {"dock_green_fg", "#2e7d32"},
    {"dock_perf_fg", "#333333"},
};

const Json DARK_PALETTE = Json{
    {"window_bg", "#1e1e1e"},
    {"window_fg", "#e0e0e0"},
    {"panel_bg", "#2d2d2d"},
    {"panel_fg", "#e0e0e0"},
    {"input_bg", "#3c3c3c"},
    {"input_bg_focus", "#454545"},
    {"input_border", "#555555"},
    {"input_border_focus", "#e67e22"},
    {"tab_bg", "#383838"},
    {"tab_selected_bg", "#1e1e1e"},
    {"tab_selected_fg", "#ffffff"},
    {"tab_unselected_fg", "#aaaaaa"},
    {"border", "#555555"},
    {"border_light", "#444444"},
    {"hover_bg", "#4a4a4a"},
    {"pressed_bg", "#555555"},
    {"ribbon_hover", "#4a4020"},
    {"alternate_row", "#2a2a2a"},
    {"header_bg", "#383838"},
    {"status_bg", "#2d2d2d"},
    {"progress_bg", "#3c3c3c"},
    {"progress_text", "#e0e0e0"},
    {"progress_chunk", "#2196f3"},
    {"muted_text", "#999999"},
    {"dock_title_bg", "#2d2d2d"},
    {"menu_bg", "#2d2d2d"},
    {"menu_hover", "#4a4a4a"},
    {"tooltip_bg", "#e0e0e0"},
    {"tooltip_fg", "#1e1e1e"},
    {"scrollbar_bg", "#2d2d2d"},
    {"scrollbar_handle", "#555555"},
    {"scrollbar_hover", "#777777"},
    {"accent_blue", "#2196f3"},
    {"accent_orange", "#e67e22"},
    {"accent_green", "#27ae60"},
    {"accent_red", "#e74c3c"},
    {"accent_blue_hover", "#42a5f5"},
    {"accent_orange_hover", "#f39c12"},
    {"accent_green_hover", "#2ecc71"},
    {"accent_red_hover", "#e74c3c"},
    {"fr24_color", "#42a5f5"},
    {"asterix_color", "#ff9800"},
    {"satellite_color", "#ba68c8"},
    {"dock_blue_fg", "#42a5f5"},
    {"dock_red_fg", "#ef5350"},
    {"dock_green_fg", "#66bb6a"},
    {"dock_perf_fg", "#e0e0e0"},
};

Json get_palette() {
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant v = app->property("theme_palette");
        if (v.isValid() && v.canConvert<Json>()) {
            Json pal = v.value<Json>();
            if (pal.is_object() && !pal.empty()) return pal;
        }
    }
    return LIGHT_PALETTE;
}

}  // namespace view_memory

MainWindow& ViewMemoryMixin::win() { return static_cast<MainWindow&>(*this); }

bool ViewMemoryMixin::apply_window_layout() { return false; }

void ViewMemoryMixin::apply_theme(const QString& theme_name) {
    QString name = theme_name;
    if (name != "light" && name != "dark") name = "system";
    QString effective = name;
    if (name == "system")
        effective = QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light";
    QPalette pal;
    if (effective == "dark") {
        pal.setColor(QPalette::Window, QColor(45, 45, 48));
        pal.setColor(QPalette::WindowText, Qt::white);
        pal.setColor(QPalette::Base, QColor(30, 30, 30));
        pal.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
        pal.setColor(QPalette::Text, Qt::white);
        pal.setColor(QPalette::Button, QColor(55, 55, 58));
        pal.setColor(QPalette::ButtonText, Qt::white);
        pal.setColor(QPalette::Highlight, QColor(38, 79, 120));
        pal.setColor(QPalette::HighlightedText, Qt::white);
    } else {
        pal = QApplication::style() ? QApplication::style()->standardPalette() : QPalette();
    }
    QApplication::setPalette(pal);
    if (auto* app = QCoreApplication::instance()) {
        app->setProperty("theme", name);
        app->setProperty("theme_palette",
                         QVariant::fromValue(effective == "dark" ? view_memory::DARK_PALETTE : view_memory::LIGHT_PALETTE));
    }
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible()) top->update();
    applog::logger().info("Tema uygulandı: " + name);
}

void ViewMemoryMixin::fetch_ui_state() {
    applog::logger().debug("Oturum görünümü: sunucudaki görünüm kaydı bu sürümde okunmuyor");
}

void ViewMemoryMixin::apply_scene_state() {}

bool ViewMemoryMixin::save_ui_state() {
    applog::logger().debug("Oturum görünümü: kaydetme bu sürümde yok, atlandı");
    return false;
}

void ViewMemoryMixin::kisisel_duzen_degisti() {}
