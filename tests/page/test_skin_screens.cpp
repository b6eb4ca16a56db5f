// The real window in both themes under a display: ribbon, docks and an open
// combo list, saved as screenshots for a look; the sheet's colours are probed
// on the ribbon and the docks, and on a disabled push button.
#include "window/desk_shell.h"

#include "support/window_test.h"
#include "views/preferences_view.h"
#include "views/surveillance_panel.h"
#include "views/skin_control.h"
#include "window/command_strip.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <memory>

using test_support::wait_until;

class TestSkinScreens : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> cache_;
    std::unique_ptr<MainWindow> w_;
    QStringList console_;

private slots:
    void initTestCase() {
        cache_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CACHE_HOME", cache_->path().toUtf8());
        test_support::quiet_window_settings();
        skin_control::apply_theme("light");
        w_ = std::make_unique<MainWindow>();
        QVERIFY2(test_support::show_until_scene_ready(*w_, console_), "the page never reported its scene ready");
        for (QDockWidget* d : w_->findChildren<QDockWidget*>())
            if (d->objectName() == "dckBlue" || d->objectName() == "dckLayers") d->show();
    }
    void cleanupTestCase() { test_support::close_quietly(w_); }

    void both_themes_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("ribbon_bg");
        QTest::newRow("light") << "light" << "#ffffff";
        QTest::newRow("dark") << "dark" << "#1e1e1e";
    }

    void both_themes() {
        QFETCH(QString, theme);
        QFETCH(QString, ribbon_bg);
        skin_control::apply_theme(theme);
        QTest::qWait(300);
        auto* ribbon = w_->findChild<RibbonTabWidget*>();
        QVERIFY(ribbon);
        const QImage tabs = ribbon->tabBar()->grab().toImage();
        // Right of the last tab: the tab bar's own ground (tab_selected_bg).
        const QRect last = ribbon->tabBar()->tabRect(ribbon->count() - 1);
        if (last.right() + 5 < tabs.width())
            QCOMPARE(tabs.pixelColor(last.right() + 4, tabs.height() / 2).name(), ribbon_bg);

        // The settings dialog over the window, its theme list open.
        UserSettingsDialog settings(w_.get());
        settings.setModal(false);
        settings.move(w_->geometry().center() - QPoint(210, 140));
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        const QString shots = qEnvironmentVariable("TARVISK_LOG_DIR", QDir::tempPath());
        QVERIFY(settings.grab().save(QDir(shots).filePath("skin_" + theme + "_dialog.png")));
        QComboBox* combo = settings.cmb_theme;
        combo->showPopup();
        QTest::qWait(400);
        QVERIFY(combo->view()->isVisible());
        const QString dir = QDir(shots).filePath("skin_" + theme + ".png");
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(dir));
        qInfo("screenshot: %s", qPrintable(dir));
        combo->hidePopup();
        settings.close();
    }

    // The simulator's Save and Delete stayed bright green and red while disabled
    // (a viewer, listening): a disabled push button loses its accent in both themes.
    void disabled_buttons_look_disabled_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void disabled_buttons_look_disabled() {
        QFETCH(QString, theme);
        skin_control::apply_theme(theme);
        const Json& pal = theme == "dark" ? skin_control::DARK_PALETTE : skin_control::LIGHT_PALETTE;
        const QColor green(QString::fromStdString(pal["accent_green"].get<std::string>()));
        const QColor panel(QString::fromStdString(pal["panel_bg"].get<std::string>()));
        AsterixDockWidget* dock = w_->asterix_dock;
        dock->show();
        dock->raise();
        dock->tabs->setCurrentIndex(1);
        QPushButton* save = dock->tab_ucus->btn_kaydet;
        // A point of the button's face clear of its text and its rounded corners.
        auto face = [&] {
            const QImage img = save->grab().toImage();
            return img.pixelColor(10, img.height() / 2);
        };
        // The row of New, Save and Delete, enabled above and disabled below, for a look.
        QWidget* row = save->parentWidget();
        const QString shots = qEnvironmentVariable("TARVISK_LOG_DIR", QDir::tempPath());
        dock->set_connection_state("server");
        QTest::qWait(200);
        QVERIFY(save->isEnabled());
        QCOMPARE(face().name(), green.name());
        const QImage on = row->grab().toImage();
        dock->set_connection_state("nopriv");
        QTest::qWait(200);
        QVERIFY(!save->isEnabled());
        QCOMPARE(face().name(), panel.name());
        const QImage off = row->grab().toImage();
        QImage both(on.width(), on.height() + off.height(), QImage::Format_RGB32);
        both.fill(Qt::white);
        {
            QPainter p(&both);
            p.drawImage(0, 0, on);
            p.drawImage(0, on.height(), off);
        }
        const QString path = QDir(shots).filePath("skin_" + theme + "_disabled_buttons.png");
        QVERIFY(both.save(path));
        qInfo("screenshot: %s", qPrintable(path));
        dock->set_connection_state("server");
        dock->hide();
    }
};

QTEST_MAIN(TestSkinScreens)
#include "test_skin_screens.moc"
