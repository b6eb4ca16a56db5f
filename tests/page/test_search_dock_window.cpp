// The search dock as a user opens it from the ribbon in the real window: under
// the dark theme its region block is dark too (a screenshot is saved), and the
// window never grows taller than its screen, neither when the dock opens nor
// when a stored geometry taller than the screen comes back; nor wider, when the
// assistant opens beside it (on a 1280 px screen it went to 1445 px) or is
// docked beside it.

#include "window/desk_shell.h"

#include "config.h"
#include "support/window_test.h"
#include "views/assistant_chat.h"
#include "views/lookup_panel.h"
#include "views/skin_control.h"
#include "window/strip_widgets.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

using test_support::wait_until;

namespace {

// The share of an image's pixels darker than `limit` (0-255 lightness).
double dark_share(const QImage& img, int limit) {
    if (img.isNull()) return 0;
    long long dark = 0, all = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            ++all;
            if (QColor(img.pixel(x, y)).lightness() < limit) ++dark;
        }
    return all ? double(dark) / double(all) : 0;
}

QRect available(const QWidget& w) {
    QScreen* s = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    return s->availableGeometry();
}

}  // namespace

class TestSearchDockWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> window() {
        auto w = std::make_unique<MainWindow>();
        return w;
    }
    static void open_search(MainWindow& w) {
        w.btn_toggle_search->click();
        QVERIFY(wait_until([&] { return w.search_dock->isVisible(); }, 5000));
        QTest::qWait(300);  // its layout passes
    }

private slots:
    void initTestCase() { test_support::quiet_window_settings(); }
    void cleanup() { skin_control::apply_theme("light"); }

    void the_dark_theme_paints_the_region_block() {
        skin_control::apply_theme("dark");
        auto w = window();
        w->resize(1400, 900);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        open_search(*w);
        SearchDockWidget* d = w->search_dock;
        QWidget* block = d->lbl_region_status->parentWidget();
        QLabel* title = block->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).value(0);
        QVERIFY(title && title != d->lbl_region_status);
        const QImage bar = block->grab().toImage();
        QVERIFY(bar.save(QDir(test_support::test_log_dir()).filePath("search_dock_dark_region.png")));
        w->grab().save(QDir(test_support::test_log_dir()).filePath("search_dock_dark_window.png"));
        // The block's ground is the theme's, not a light one: all but its text and buttons.
        QVERIFY2(dark_share(bar, 80) > 0.6, qPrintable(QString::number(dark_share(bar, 80))));
        const QColor ground(skin_control::get_palette().value("window_bg").toString());
        QCOMPARE(QColor(bar.pixel(2, 2)).name(), ground.name());
        // Its title is drawn in the theme's text colour.
        QCOMPARE(title->palette().color(title->foregroundRole()).name(),
                 QColor(skin_control::get_palette().value("window_fg").toString()).name());
        // Back to light while open: the block follows.
        skin_control::apply_theme("light");
        QTest::qWait(100);
        const QImage light = block->grab().toImage();
        QVERIFY2(dark_share(light, 80) < 0.2, qPrintable(QString::number(dark_share(light, 80))));
        test_support::close_quietly(w);
    }

    // A window as tall as the screen, then the search dock opened beside the other docks.
    void opening_the_search_dock_never_makes_the_window_taller_than_the_screen() {
        auto w = window();
        const QRect a = available(*w);
        w->setGeometry(a.x(), a.y(), std::min(1400, a.width()), a.height());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTest::qWait(200);
        open_search(*w);
        QVERIFY2(w->frameGeometry().height() <= a.height(),
                 qPrintable(QString("%1 > %2").arg(w->frameGeometry().height()).arg(a.height())));
        QVERIFY(w->minimumSizeHint().height() <= a.height());
        test_support::close_quietly(w);
    }

    // A window nearly as wide as the screen, the search dock open, then the
    // assistant from the ribbon, floating and then docked on the left.
    void the_assistant_beside_the_search_dock_keeps_the_window_on_the_screen() {
        config::set("AI_ENABLED", true);
        config::set("AI_CHAT_BASE_URL", "http://127.0.0.1:1");  // nothing answers its health check
        auto w = window();
        config::set("AI_ENABLED", false);
        QVERIFY(w->ai_dock && w->btn_toggle_ai);
        const QRect a = available(*w);
        const auto shown = [&] {
            const QRect g = w->frameGeometry();
            return QString("%1,%2 %3x%4 on %5,%6 %7x%8").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())
                .arg(a.x()).arg(a.y()).arg(a.width()).arg(a.height());
        };
        w->setGeometry(a.x() + 20, a.y() + 20, a.width() - 80, std::min(800, a.height() - 100));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTest::qWait(200);
        open_search(*w);
        const QRect before = w->frameGeometry();
        QVERIFY2(a.contains(before), qPrintable(shown()));
        const int search_least = w->search_dock->minimumWidth();

        w->btn_toggle_ai->click();
        QVERIFY(wait_until([&] { return w->ai_dock->isVisible(); }, 5000));
        QTest::qWait(300);
        QVERIFY2(w->frameGeometry() == before, qPrintable(shown()));
        QVERIFY(a.contains(w->ai_dock->frameGeometry()));

        // Docked beside the search dock: the docks share the width, the window stays on the screen.
        w->addDockWidget(Qt::LeftDockWidgetArea, w->ai_dock);
        w->ai_dock->setFloating(false);
        w->ai_dock->show();
        QTest::qWait(300);
        QVERIFY2(wait_until([&] { return a.contains(w->frameGeometry()); }, 3000), qPrintable(shown()));
        QVERIFY(w->minimumSizeHint().width() <= a.width());
        w->grab().save(QDir(test_support::test_log_dir()).filePath("assistant_beside_search_window.png"));
        for (QDockWidget* d : {static_cast<QDockWidget*>(w->search_dock), static_cast<QDockWidget*>(w->ai_dock)}) {
            QVERIFY(d->isVisible());
            QVERIFY2(w->rect().contains(d->geometry()), qPrintable(d->objectName()));
        }

        // Closed again: the search dock gets its own least width back.
        w->btn_toggle_ai->click();
        QVERIFY(wait_until([&] { return !w->ai_dock->isVisible(); }, 5000));
        QTest::qWait(300);
        QCOMPARE(w->search_dock->minimumWidth(), search_least);
        QVERIFY2(a.contains(w->frameGeometry()), qPrintable(shown()));
        test_support::close_quietly(w);
    }

    // A geometry stored on a taller screen comes back no taller than this one.
    void a_stored_geometry_taller_than_the_screen_is_cut_to_it() {
        QByteArray tall;
        {
            auto w = window();
            const QRect a = available(*w);
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            // From outside the widget, as on a screen twice as tall.
            w->windowHandle()->setGeometry(a.x(), a.y(), 1200, a.height() * 2);
            QVERIFY(wait_until([&] { return w->height() > a.height(); }, 2000));
            tall = w->saveGeometry();
            test_support::close_quietly(w);
        }
        auto w = window();
        w->_restored_ui_state = Json{{"version", 1}, {"window", {{"geometry", tall.toBase64().toStdString()}}}};
        if (w->apply_window_layout())
            w->show();
        else
            w->showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const QRect a = available(*w);
        QVERIFY2(w->frameGeometry().height() <= a.height(),
                 qPrintable(QString("%1 > %2").arg(w->frameGeometry().height()).arg(a.height())));
        open_search(*w);
        QVERIFY2(w->frameGeometry().height() <= a.height(),
                 qPrintable(QString("%1 > %2").arg(w->frameGeometry().height()).arg(a.height())));
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestSearchDockWindow)
#include "test_search_dock_window.moc"
