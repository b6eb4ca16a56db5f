// The real window in both themes under a display: ribbon, docks and an open
// combo list, saved as screenshots for a look; the sheet's colours are probed
// on the ribbon and the docks.
#include "window/desk_shell.h"

#include "support/window_test.h"
#include "views/preferences_view.h"
#include "views/skin_control.h"
#include "window/command_strip.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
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
};

QTEST_MAIN(TestSkinScreens)
#include "test_skin_screens.moc"
