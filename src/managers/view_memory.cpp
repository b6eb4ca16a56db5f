#include "managers/view_memory.h"

#include "window/desk_shell.h"
#include "utils/logger.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QStyle>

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
        app->setProperty("theme_palette", QVariant::fromValue(pal));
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
