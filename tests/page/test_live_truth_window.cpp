// What the live picture shows in the real window is what its feeds say: an open
// web-flight or vessel card follows its record as the peer moves it (and an
// open card's redraws are logged once, not once a second); an aircraft inside a
// zone whose sender switches from CAT048 to CAT062 rings one zone alert, not a
// second under its new track name; a UDP feed silent past a minute says so on
// the status row, since when, and after five failed polls how to poll the
// server again.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/peer_server.h"
#include "peer/routes_feeds.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "server/surveillance_reader.h"
#include "server/uplink_monitor.h"
#include "support/display_child.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/udp_probe.h"
#include "support/window_test.h"
#include "utils/asterix_targets.h"
#include "views/assistant_chat.h"
#include "views/lookup_panel.h"
#include "views/surveillance_search.h"
#include "views/surveillance_panel.h"
#include "window/bridge.h"
#include "window/command_strip.h"
#include "window/custom_web_page.h"
#include "window/strip_widgets.h"

#include <QAbstractButton>
#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QPushButton>
#include <QLineEdit>
#include <QScreen>
#include <QStandardPaths>
#include <QTabBar>
#include <QTest>
#include <QTime>
#include <QToolTip>
#include <QUdpSocket>
#include <QWebEngineView>
#include <QWindow>

using surveillance_reader::SurveillanceReader;
using test_support::wait_until;

namespace {

// The radar the CAT048 plots are measured from, near Ankara.
const char* const kSite = R"({"25/1": {"lat": 39.5, "lon": 32.5, "alt_m": 900}})";

// One aircraft as a sender reports it: CAT048 tells it by its Mode 3/A code,
// CAT062 also by its address and call sign.
Json aircraft(double lat, double lon) {
    return Json{{"id", "WLOW1"}, {"callsign", "WLOW1"}, {"lat", lat}, {"lon", lon}, {"alt_m", 3000.0},
                {"heading", 90}, {"speed_kmh", 400.0}, {"mod3a", "3461"}, {"icao_addr", "4BA9C1"}, {"track_no", "77"}};
}

}  // namespace

class TestLiveTruthWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<MainWindow> w;
    QStringList console;
    int udp_port = 0;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QString card() {
        return value("(function(){var k=document.getElementById('zefInfoCard'); return k.hidden ? 'hidden' :"
                     " k.dataset.entityId + '|' + document.getElementById('zefInfoBody').textContent;})()")
            .toString();
    }
    // A row's value on the open card, as text.
    QString card_row(const QString& label) {
        return value("(function(){var b=document.getElementById('zefInfoBody'); for (var i=0;i<b.rows.length;i++)"
                     " if (b.rows[i].cells[0].textContent==='" + label + "') return b.rows[i].cells[1].textContent;"
                     " return '';})()")
            .toString();
    }
    QString source_ids(const char* source) {
        return value(QString("__ZEF.viewer.dataSources.getByName('%1')[0].entities.values.map(function(e){"
                             " return e.id; }).sort().join(',')").arg(source))
            .toString();
    }
    int zone_alerts() {
        int n = 0;
        for (const Json& r : w->_ikaz_listesi())
            if (r.value("tur", "") == "bolge") ++n;
        return n;
    }
    SurveillanceReader* reader() { return qobject_cast<SurveillanceReader*>(w->surveillance_reader.data()); }
    void send(int cat, const Json& t) {
        const auto sites = asterix_targets::parse_sites(kSite);
        QUdpSocket s;
        for (const auto& d : asterix_targets::encode_targets(cat, {t}, 25, 1, &sites))
            s.writeDatagram(reinterpret_cast<const char*>(d.data()), qint64(d.size()), QHostAddress::LocalHost,
                            quint16(udp_port));
    }
    // Sends the aircraft's plots every half second until `done` holds (or 20 s pass).
    bool send_until(int cat, const std::function<bool()>& done) {
        return wait_until([&] {
            if (done()) return true;
            send(cat, aircraft(39.9, 32.8));
            QTest::qWait(500);
            return done();
        }, 20000);
    }
    QString asterix_status() { return w->lbl_asterix_status ? w->lbl_asterix_status->text() : QString(); }

    void fits_on_this_screen() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        // A running peer: the simulator dock connects and shows its controls.
        store_peer::StorePeer peer;
        QVERIFY2(peer.ok(), peer.error().c_str());
        auto link = std::make_shared<store_link::StoreLink>(peer.url(), 5);
        account_control::account_control()._set_store_link(link);
        QVERIFY(account_control::account_control().login("admin", "admin-parola"));
        config::set("AI_ENABLED", true);
        config::set("AI_CHAT_BASE_URL", store_peer::StorePeer::dead_url());  // nothing answers its health check
        auto win = std::make_unique<MainWindow>();
        config::set("AI_ENABLED", false);
        win->store_link = link;
        win->uplink_monitor = new uplink_monitor::UplinkMonitorManager(peer.url(), 30, 1, win.get());
        win->uplink_monitor->_set_connected(true);
        QVERIFY(win->ai_dock && win->btn_toggle_ai && win->btn_toggle_asterix_panel);
        const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
        // The window and its docks, for a failure's message.
        const auto shown = [&] {
            const QRect g = win->frameGeometry();
            const QSize least = win->minimumSizeHint();
            QString t = QString("window %1,%2 %3x%4 (least %5x%6) on %7x%8").arg(g.x()).arg(g.y()).arg(g.width())
                            .arg(g.height()).arg(least.width()).arg(least.height()).arg(a.width()).arg(a.height());
            for (QDockWidget* d : win->findChildren<QDockWidget*>())
                if (d->isVisible())
                    t += QString("; %1 %2 %3x%4 at %5 (least %6)").arg(d->objectName(), d->isFloating() ? "floating" : "docked")
                             .arg(d->width()).arg(d->height()).arg(d->x()).arg(d->minimumSizeHint().width());
            if (QWidget* c = win->centralWidget()) t += QString("; centre least %1").arg(c->minimumSizeHint().width());
            if (QWidget* m = win->menuWidget()) t += QString("; top least %1").arg(m->minimumSizeHint().width());
            return t;
        };
        // Maximised, as a first start opens it.
        win->showMaximized();
        // Without a window manager (Xvfb) nothing makes a maximised window as large as the
        // screen; this does it as a desktop's manager would, from outside the widget.
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        win->windowHandle()->setGeometry(a);
        QVERIFY(wait_until([&] { return win->size() == a.size(); }, 3000));
        QVERIFY(wait_until([&] { return win->is_cesium_ready; }, 60000));
        const auto on_screen = [&] {
            QTest::qWait(300);
            return wait_until([&] { return a.contains(win->frameGeometry()); }, 3000);
        };
        // What the X server holds of the window: its frame on the screen, its least size
        // as the window manager is told it (WM_NORMAL_HINTS), every docked dock inside
        // it with its own buttons (float, close) on the screen.
        const QDir dir(test_support::test_log_dir());
        const auto told_least = [&] {
            QSize least = win->windowHandle()->minimumSize();
            if (QStandardPaths::findExecutable("xprop").isEmpty()) return least;
            QProcess xprop;
            xprop.start("xprop", {"-id", QString::number(win->winId()), "WM_NORMAL_HINTS"});
            if (!xprop.waitForFinished(5000)) return least;
            static const QRegularExpression said("program specified minimum size: (\\d+) by (\\d+)");
            const auto m = said.match(QString::fromLocal8Bit(xprop.readAllStandardOutput()));
            if (m.hasMatch()) least = QSize(m.captured(1).toInt(), m.captured(2).toInt());
            return least;
        };
        const auto fits = [&](const QString& when, const QString& shot) {
            QVERIFY2(on_screen(), qPrintable(when + ": " + shown()));
            QVERIFY2(win->frameGeometry().width() <= a.width(), qPrintable(when + ": " + shown()));
            QVERIFY2(win->minimumSizeHint().width() <= a.width() && win->minimumSizeHint().height() <= a.height(),
                     qPrintable(when + ": " + shown()));
            const QSize hinted = told_least();
            QVERIFY2(hinted.width() <= a.width() && hinted.height() <= a.height(),
                     qPrintable(QString("%1: least %2x%3 told; ").arg(when).arg(hinted.width()).arg(hinted.height()) + shown()));
            for (QDockWidget* d : win->findChildren<QDockWidget*>()) {
                if (!d->isVisible() || d->isFloating() || d->visibleRegion().isEmpty()) continue;  // a tab behind another
                QVERIFY2(win->rect().contains(d->geometry()), qPrintable(when + ", " + d->objectName() + ": " + shown()));
                for (QAbstractButton* b : d->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
                    if (b->isVisible())
                        QVERIFY2(a.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())),
                                 qPrintable(when + ", " + d->objectName() + "'s buttons: " + shown()));
            }
            qInfo("%s: %s; least told %dx%d", qPrintable(when), qPrintable(shown()), hinted.width(), hinted.height());
            // The screen as the X server has it.
            QGuiApplication::primaryScreen()->grabWindow(0).save(dir.filePath(shot + ".png"));
        };
        // The Search tab clicked, as a user brings it before the simulator.
        const auto raise_search = [&] {
            for (QTabBar* bar : win->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly))
                for (int i = 0; i < bar->count(); ++i)
                    if (bar->isVisible() && bar->tabText(i) == win->search_dock->windowTitle()) {
                        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
                        return wait_until([&] { return !win->search_dock->visibleRegion().isEmpty(); }, 3000);
                    }
            return false;
        };
        // The Performance button is lit only while its dock shows: not at a first start,
        // lit when a click opens the dock, plain again when the dock's own close button closes it.
        QVERIFY(win->btn_toggle_perf && win->dck_perf);
        const auto perf_lit_as_shown = [&](const char* when) {
            QVERIFY2(win->btn_toggle_perf->isChecked() == win->dck_perf->isVisible(),
                     qPrintable(QString("%1: button %2, dock %3").arg(when).arg(win->btn_toggle_perf->isChecked())
                                    .arg(win->dck_perf->isVisible())));
        };
        perf_lit_as_shown("a first start");
        win->btn_toggle_perf->click();
        QVERIFY(wait_until([&] { return win->dck_perf->isVisible(); }, 3000));
        perf_lit_as_shown("opened from the ribbon");
        auto* perf_close = win->dck_perf->findChild<QAbstractButton*>("qt_dockwidget_closebutton");
        QVERIFY(perf_close && perf_close->isVisible());
        QTest::mouseClick(perf_close, Qt::LeftButton);
        QVERIFY(wait_until([&] { return !win->dck_perf->isVisible(); }, 3000));
        perf_lit_as_shown("closed by its own button");
        if (QTest::currentTestFailed()) return;
        win->btn_toggle_asterix_panel->click();
        QVERIFY(wait_until([&] { return win->asterix_dock->isVisible(); }, 5000));
        QVERIFY2(wait_until([&] { return win->asterix_dock->connection_state() == "server"; }, 20000),
                 qPrintable(win->asterix_dock->tab_sim->lbl_baglanti->text()));
        fits("the simulator dock", "fit_1280_simulator");
        if (QTest::currentTestFailed()) return;
        win->btn_toggle_search->click();
        QVERIFY(wait_until([&] { return win->search_dock->isVisible(); }, 5000));
        fits("the search dock behind the simulator", "fit_1280_search_behind");
        if (QTest::currentTestFailed()) return;
        QVERIFY(raise_search());
        fits("the search dock before the simulator", "fit_1280_search_before");
        if (QTest::currentTestFailed()) return;
        // The assistant opens floating, then is docked, as a double click on its title docks it.
        win->btn_toggle_ai->click();
        QVERIFY(wait_until([&] { return win->ai_dock->isVisible(); }, 5000));
        win->ai_dock->setFloating(false);
        fits("the assistant docked on the left", "fit_1280_assistant_left");
        if (QTest::currentTestFailed()) return;
        // Tracks gone stale while UDP is silent, on the map this layout leaves: each
        // feed's short form reads whole, the stale count too.
        QWidget* row = win->status_bar_widget;
        const auto name = [&](QWidget* x) {
            const QRect g = x->geometry();
            return QString("%1 %2 at %3 +%4 (least %5) in %6").arg(x->metaObject()->className(), x->objectName()).arg(g.x())
                .arg(g.width()).arg(x->minimumSizeHint().width()).arg(row->width());
        };
        const auto reads = [&](const char* what, QLabel* l, const QString& brief) {
            QTest::qWait(300);
            QCOMPARE(l->property("short_text").toString(), brief);
            const int need = l->fontMetrics().horizontalAdvance(brief);
            QVERIFY2(l->isVisible() && l->contentsRect().width() >= need,
                     qPrintable(QString("%1: %2 of %3 px for %4; map %5 px").arg(what).arg(l->contentsRect().width())
                                    .arg(need).arg(brief).arg(row->width())));
            QVERIFY2(row->rect().contains(l->geometry()), qPrintable(name(l)));
        };
        win->_on_fr24_status("27 uçuş (sunucu)");
        win->_on_ais_status("40 gemi (sunucu)");
        win->_on_asterix_status("30 hedef (ASTERIX)");
        reads("live ASTERIX", win->lbl_asterix_status, "📡 ASTERIX: 30 hedef");
        win->_on_asterix_status("30 hedef (ASTERIX), 30 eski");
        reads("stale ASTERIX", win->lbl_asterix_status, "📡 ASTERIX: 30 hedef, 30 eski");
        reads("FR24 beside stale ASTERIX", win->lbl_fr24_status, "✈ FR24: 27");
        reads("AIS beside stale ASTERIX", win->lbl_ais_status, "🚢 AIS: 40");
        win->_on_asterix_status("30 hedef (ASTERIX), 30 eski — UDP 30062 sessiz, 14:02:11 sonrası veri yok");
        reads("stale and silent ASTERIX", win->lbl_asterix_status, "📡 ASTERIX: 30 hedef, 30 eski, sessiz");
        row->grab().save(dir.filePath("fit_1280_status_row_stale.png"));
        if (QTest::currentTestFailed()) return;
        // Dropped into the right-hand column, under the docks there.
        win->addDockWidget(Qt::RightDockWidgetArea, win->ai_dock);
        win->ai_dock->show();
        fits("the assistant docked on the right", "fit_1280_assistant_right");
        if (QTest::currentTestFailed()) return;

        // The status row with long feed texts and the progress's server text: side by side, each within the row.
        win->_on_asterix_status("12 hedef (ASTERIX), 1 eski — UDP 30062 sessiz, 14:02:11 sonrası veri yok; "
                                "sunucuyu yeniden sorgulamak için Listen ASTERIX'i kapatıp açın");
        win->_on_fr24_status("27 uçuş (sunucu)");
        win->_on_ais_status("40 gemi (sunucu)");
        win->progress->setFormat("Loaded from server: Ana Proje");
        QTest::qWait(300);
        std::vector<QWidget*> parts;
        for (QWidget* x : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (x->isVisible()) parts.push_back(x);
        QVERIFY(parts.size() >= 6);
        row->grab().save(dir.filePath("fit_1280_status_row.png"));
        QString all;
        for (QWidget* x : parts) all += "; " + name(x);
        for (QWidget* x : parts) {
            QVERIFY2(row->rect().contains(x->geometry()), qPrintable(name(x)));
            for (QWidget* y : parts)
                QVERIFY2(x == y || !x->geometry().intersects(y->geometry()), qPrintable(name(x) + " over " + name(y) + all));
        }
        // The progress keeps room for its text; a cut label says it whole in its tooltip.
        QVERIFY(win->progress->width() >= win->progress->fontMetrics().horizontalAdvance(win->progress->format()) + 8);
        QVERIFY(win->lbl_asterix_status->width() < win->lbl_asterix_status->sizeHint().width());
        // Cut, the ASTERIX label shows its short form without the feed's name, then
        // without its words, cut in the middle: the count first and whole, what to do last.
        const QString brief = win->lbl_asterix_status->property("short_text").toString();
        QCOMPARE(brief, QString("📡 ASTERIX: 12 hedef, 1 eski, sessiz ⚠"));
        const QString seen = status_row_shown_text(win->lbl_asterix_status);
        QVERIFY2(QRegularExpression("^📡 (ASTERIX: )?12(\\D|$)").match(seen).hasMatch() && seen.endsWith("⚠"), qPrintable(seen));
        // A peer outage's count: the stale part, at its end, stays in sight.
        win->_on_asterix_status("62 hedef (ASTERIX), 62 eski");
        win->_on_fr24_status("27 uçuş (sunucu) — sunucu yanıt vermiyor, yeniden deneniyor");
        QTest::qWait(300);
        const QString outage = status_row_shown_text(win->lbl_asterix_status);
        QVERIFY2(QRegularExpression("^📡 (ASTERIX: )?62(\\D|$)").match(outage).hasMatch() && outage.endsWith("62 eski"),
                 qPrintable(outage));
        QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), win->lbl_asterix_status->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(win->lbl_asterix_status, &tip);
        QVERIFY(wait_until([&] { return QToolTip::isVisible() && QToolTip::text() == win->lbl_asterix_status->text(); }, 3000));
        win->grab().save(dir.filePath("fit_1280_window.png"));
        row->grab().save(dir.filePath("fit_1280_status_row.png"));

        // The search and defence docks open, the others closed (the map about 766 px):
        // each feed's count and stale count read whole, the advice a sign, whole in the tooltip.
        win->ai_dock->hide();
        win->asterix_dock->hide();
        if (!win->dck_blue->isVisible()) win->btn_toggle_assets->click();
        QVERIFY(wait_until([&] { return win->dck_blue->isVisible() && win->search_dock->isVisible(); }, 5000));
        // As wide as the user had them: the map about 766 px.
        win->resizeDocks({win->dck_blue}, {1280 - 766 - 6}, Qt::Horizontal);
        QVERIFY2(on_screen(), qPrintable("the search and defence docks: " + shown()));
        win->_on_asterix_status("12 hedef (ASTERIX), 4 eski — UDP 30062 sessiz, 14:02:11 sonrası veri yok; "
                                "sunucuyu yeniden sorgulamak için Listen ASTERIX'i kapatıp açın");
        win->_on_fr24_status("27 uçuş (sunucu)");
        win->_on_ais_status("40 gemi (sunucu)");
        QVERIFY2(row->width() <= 775, qPrintable(QString("map %1 px; ").arg(row->width()) + shown()));
        reads("silent ASTERIX", win->lbl_asterix_status, "📡 ASTERIX: 12 hedef, 4 eski, sessiz ⚠");
        reads("FR24", win->lbl_fr24_status, "✈ FR24: 27");
        reads("AIS", win->lbl_ais_status, "🚢 AIS: 40");
        row->grab().save(dir.filePath("fit_766_status_row_silent.png"));
        QHelpEvent advice(QEvent::ToolTip, QPoint(5, 5), win->lbl_asterix_status->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(win->lbl_asterix_status, &advice);
        QVERIFY(wait_until([&] { return QToolTip::isVisible() && QToolTip::text().endsWith("Listen ASTERIX'i kapatıp açın"); }, 3000));
        // A peer outage: the ASTERIX count with its stale part, and each web feed's word.
        win->_on_asterix_status("62 hedef (ASTERIX), 62 eski");
        win->_on_fr24_status("Uçuş verisi yok (sunucu erişilemiyor)");
        win->_on_ais_status("Gemi verisi yok (sunucu erişilemiyor)");
        reads("ASTERIX in an outage", win->lbl_asterix_status, "📡 ASTERIX: 62 hedef, 62 eski");
        reads("FR24 in an outage", win->lbl_fr24_status, "✈ FR24: yok");
        reads("AIS in an outage", win->lbl_ais_status, "🚢 AIS: yok");
        win->grab().save(dir.filePath("fit_766_window_outage.png"));
        row->grab().save(dir.filePath("fit_766_status_row_outage.png"));
        for (QWidget* x : parts)
            for (QWidget* y : parts)
                QVERIFY2(x == y || !x->isVisible() || !y->isVisible() || !x->geometry().intersects(y->geometry()),
                         qPrintable(name(x) + " over " + name(y)));

        // Every dock again, the assistant back on the left: Switch User admin -> editor -> admin
        // brings each user's layout, and the window still fits.
        win->addDockWidget(Qt::LeftDockWidgetArea, win->ai_dock);
        win->ai_dock->show();
        win->btn_toggle_asterix_panel->click();
        QVERIFY(wait_until([&] { return win->asterix_dock->isVisible(); }, 5000));
        QVERIFY(raise_search());
        fits("every dock again", "fit_1280_every_dock_again");
        if (QTest::currentTestFailed()) return;
        // Every dock open, the map at its narrowest: each feed's count reads whole on
        // the row (as the label shows it), whatever else gives way, from 50 to 99 tracks.
        {
            QWidget* row = win->status_bar_widget;
            win->progress->setFormat("Loaded from server: Ana Proje");
            win->_on_fr24_status("27 uçuş (sunucu)");
            win->_on_ais_status("40 gemi (sunucu)");
            win->_on_satellite_status("24 uydu izleniyor");
            win->lbl_queue_status->setText(QString::fromUtf8("🟢 C48_25_2_3584 Canlı Analiz aktif"));
            const auto whole = [](const QString& seen, const QString& sign, const QString& n) {
                return seen.startsWith(sign) && QRegularExpression("(^|\\D)" + n + "(\\D|$)").match(seen).hasMatch();
            };
            struct Row {
                const char* status;
                const char* count;
            };
            for (const Row& r : {Row{"50 hedef (ASTERIX)", "50"}, Row{"81 hedef (ASTERIX)", "81"},
                                 Row{"88 hedef (ASTERIX)", "88"}, Row{"53 hedef (ASTERIX), 1 eski", "53"},
                                 Row{"99 hedef (ASTERIX), 12 eski — UDP 30062 sessiz, 14:02:11 sonrası veri yok", "99"}}) {
                win->_on_asterix_status(QString::fromUtf8(r.status));
                QTest::qWait(300);
                const QString seen = status_row_shown_text(win->lbl_asterix_status);
                QString all;
                for (QWidget* x : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                    if (x->isVisible())
                        all += QString("; %1 %2 +%3").arg(x->objectName()).arg(x->x()).arg(x->width());
                qInfo("map %d px, %s: \"%s\"%s", row->width(), r.status, qPrintable(seen), qPrintable(all));
                QVERIFY2(whole(seen, QString::fromUtf8("📡"), r.count),
                         qPrintable(QString("%1 shown as \"%2\" on a row of %3 px%4").arg(r.status, seen).arg(row->width()).arg(all)));
                QVERIFY2(whole(status_row_shown_text(win->lbl_fr24_status), QString::fromUtf8("✈"), "27"),
                         qPrintable(status_row_shown_text(win->lbl_fr24_status) + all));
                QVERIFY2(whole(status_row_shown_text(win->lbl_ais_status), QString::fromUtf8("🚢"), "40"),
                         qPrintable(status_row_shown_text(win->lbl_ais_status) + all));
                for (QLabel* l : {win->lbl_fr24_status, win->lbl_ais_status, win->lbl_asterix_status})
                    QVERIFY2(row->rect().contains(l->geometry()), qPrintable(l->objectName() + all));
            }
            row->grab().save(dir.filePath("fit_1280_every_dock_counts.png"));
        }
        // Every dock open: the Search dock's region bar, tabs and a tab's search box, and
        // the simulator's status and Start/Stop, are in view without scrolling.
        {
            const auto in_view = [](QWidget* x, QAbstractScrollArea* area) {
                // Up and down: a tab bar wider than the dock scrolls its own tabs.
                const int top = x->mapTo(area->viewport(), QPoint(0, 0)).y();
                return top >= 0 && top + x->height() <= area->viewport()->height();
            };
            win->search_dock->tabs->setCurrentWidget(win->search_dock->asterix_widget);
            QTest::qWait(300);
            auto* scroll = win->search_dock->findChild<QScrollArea*>("searchDockScroll");
            auto* box = win->search_dock->asterix_widget->findChild<QLineEdit*>();
            QVERIFY(scroll && box);
            QVERIFY2(in_view(win->search_dock->tabs->tabBar(), scroll) && in_view(box, scroll),
                     qPrintable(QString("the search box at %1 in %2 px of the dock; ").arg(box->mapTo(scroll->viewport(), QPoint()).y())
                                    .arg(scroll->viewport()->height()) + shown()));
            for (QTabBar* bar : win->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly))
                for (int i = 0; i < bar->count(); ++i)
                    if (bar->isVisible() && bar->tabText(i) == win->asterix_dock->windowTitle())
                        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
            QVERIFY(wait_until([&] { return !win->asterix_dock->visibleRegion().isEmpty(); }, 3000));
            win->asterix_dock->tabs->setCurrentIndex(0);
            QTest::qWait(300);
            auto* sim_area = qobject_cast<QScrollArea*>(win->asterix_dock->tabs->widget(0));
            QVERIFY(sim_area);
            for (QWidget* x : {static_cast<QWidget*>(win->asterix_dock->tab_sim->lbl_hedefler),
                               static_cast<QWidget*>(win->asterix_dock->tab_sim->btn_baslat)})
                QVERIFY2(in_view(x, sim_area),
                         qPrintable(QString("%1 at %2 +%3 out of the simulator's %4 px (least %5); ").arg(x->objectName())
                                        .arg(x->mapTo(sim_area->viewport(), QPoint()).y()).arg(x->height())
                                        .arg(sim_area->viewport()->height()).arg(sim_area->minimumHeight()) + shown()));
            fits("every dock, each dock's controls in view", "fit_1280_every_dock_controls");
            if (QTest::currentTestFailed()) return;
            QVERIFY(raise_search());
        }
        for (const char* user : {"ayse", "admin"}) {
            win->_giris_diyalogu = [user] {
                return account_control::account_control().login(user, std::string(user) + "-parola");
            };
            modal_script::BoxAnswers boxes;
            win->change_user_session();
            QVERIFY2(boxes.seen().size() == 1 && boxes.seen().first().startsWith("Information|Session switched"),
                     qPrintable(boxes.seen().join("; ")));
            fits(QString("after switching to %1").arg(user), QString("fit_1280_switched_to_%1").arg(user));
            if (QTest::currentTestFailed()) return;
        }
        QVERIFY2(win->search_dock->isVisible() && win->asterix_dock->isVisible() && win->ai_dock->isVisible() &&
                     !win->ai_dock->isFloating(),
                 qPrintable("admin's layout back: " + shown()));
        QVERIFY(raise_search());
        fits("admin's layout, the search dock before the simulator", "fit_1280_switched_back_search_before");
        if (QTest::currentTestFailed()) return;

        // The next login, from the layout the window's close stored.
        win->_kapanis_onayi = [] { return true; };
        win->_bekleyen_degisiklik_onayi = [](int) { return true; };
        win->close();
        win.reset();
        account_control::account_control().logout();
        QVERIFY(account_control::account_control().login("admin", "admin-parola"));
        config::set("AI_ENABLED", true);
        win = std::make_unique<MainWindow>();
        config::set("AI_ENABLED", false);
        win->store_link = link;
        win->uplink_monitor = new uplink_monitor::UplinkMonitorManager(peer.url(), 30, 1, win.get());
        win->uplink_monitor->_set_connected(true);
        win->_init_db_auto_login("admin");
        QVERIFY(win->_restored_ui_state.is_object());
        if (win->apply_window_layout())
            win->show();
        else
            win->showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        if (win->isMaximized()) win->windowHandle()->setGeometry(a);
        QVERIFY(wait_until([&] { return win->is_cesium_ready; }, 60000));
        QVERIFY2(wait_until([&] { return win->asterix_dock->connection_state() == "server"; }, 20000),
                 qPrintable(win->asterix_dock->tab_sim->lbl_baglanti->text()));
        QVERIFY2(win->search_dock->isVisible() && win->asterix_dock->isVisible() && win->ai_dock->isVisible() &&
                     !win->ai_dock->isFloating(),
                 qPrintable("the stored layout: " + shown()));
        perf_lit_as_shown("the next login");
        fits("the next login", "fit_1280_next_login");
        if (QTest::currentTestFailed()) return;
        QVERIFY(raise_search());
        fits("the next login, the search dock before the simulator", "fit_1280_next_login_search_before");
        if (QTest::currentTestFailed()) return;
        test_support::close_quietly(win);
        account_control::account_control()._set_store_link(nullptr);
        test_support::sign_out();
    }

private slots:
    // On a 1280 x 800 screen (a child of this test on an Xvfb of that size): the
    // Performance button lit only while its dock shows; the simulator dock connected,
    // the Search dock a tab before it, the assistant docked beside them: the window's
    // frame and the least size the window manager is told within the screen, every
    // dock and its buttons inside it, also after Switch User and at the next login
    // from the stored layout; the status row's parts side by side, none over another,
    // with long feed texts and "Loaded from server", each feed's short form whole
    // when its tracks go stale.
    void the_window_fits_a_1280_screen_with_every_dock() {
        if (QGuiApplication::primaryScreen()->size() != QSize(1280, 800)) {
            const auto run = test_support::run_on_display("TestLiveTruthWindow", "the_window_fits_a_1280_screen_with_every_dock");
            // The child's failure lines, not the page's chatter before them.
            QByteArray said;
            for (const QByteArray& l : run.output.split('\n'))
                if (l.startsWith("FAIL!") || l.startsWith("   Loc:") || l.startsWith("   Actual") || l.startsWith("   Expected"))
                    said += l + '\n';
            QVERIFY2(run.passed, (said.isEmpty() ? run.output.right(6000) : said).constData());
            return;
        }
        fits_on_this_screen();
    }

    // The window and its peer, made by the first case that needs them (the
    // screen case runs without them, in a child of its own).
    void init() {
        if (QString(QTest::currentTestFunction()) == "the_window_fits_a_1280_screen_with_every_dock" || w) return;
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false));
        config::set("FR24_UPDATE_INTERVAL_SEC", 1);
        config::set("AIS_UPDATE_INTERVAL_SEC", 1);
        udp_port = udp_probe::free_udp_port();
        config::set("ASTERIX_UDP_HOST", "127.0.0.1");
        config::set("ASTERIX_UDP_PORT", udp_port);
        config::set("ASTERIX_RADAR_SITES", kSite);
        config::set("ASTERIX_POLL_INTERVAL_SEC", 0.5);
        test_support::grant({"run_live_analysis"});
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the page never reported its scene ready");
    }
    // Each case starts with no feed running and no server to poll.
    void cleanup() {
        if (!w) return;
        w->_stop_fr24_tracking();
        w->_stop_ais_tracking();
        w->_stop_asterix_tracking();
        value("(__ZEF.hideCard(), 1)");
        delete w->uplink_monitor.data();
        w->uplink_monitor = nullptr;
    }
    void cleanupTestCase() {
        test_support::close_quietly(w);
        peer_.reset();
        test_support::sign_out();
        config::reset_overrides();
    }

    // The peer moves its flights and vessels a step at every list: the open card's
    // position moves with them, and the card is said in the log once.
    void an_open_web_flight_or_vessel_card_follows_its_record() {
        peer::PeerContext& ctx = peer_->ctx();
        peer::with_feed(ctx, "fr24", [](peer::FeedService& s) { s.records = peer::demo_flights(3); });
        peer::with_feed(ctx, "ais", [](peer::FeedService& s) { s.records = peer::demo_vessels(3); });
        const std::string started = store_peer::start_web_feeds(*w, *peer_);
        QVERIFY2(started.empty(), started.c_str());
        QVERIFY2(wait_until([&] { return w->fr24_flights.size() == 3 && w->ais_vessels.size() == 3; }, 30000),
                 qPrintable(source_ids("fr24") + " " + source_ids("ais")));
        QVERIFY(wait_until([&] { return source_ids("fr24").count(',') == 2; }, 10000));

        log_capture::LogCapture logs;
        const std::string fid = w->fr24_flights.begin().key();
        const QString title = QString::fromStdString(w->fr24_flights.begin().value().value("callsign", fid));
        QVERIFY(value("ZEF.fr24KartiGoster('" + QString::fromStdString(fid) + "')").toBool());
        const QString lat0 = card_row("lat"), lon0 = card_row("lon");
        QVERIFY2(!lat0.isEmpty(), qPrintable(card()));
        // The next lists carry the flight a step on: its card says where it is now.
        QVERIFY2(wait_until([&] { return card_row("lat") != lat0 || card_row("lon") != lon0; }, 15000),
                 qPrintable(card()));
        // And it is the record the map draws the aircraft at.
        const QString drawn = "__ZEF.text(__ZEF.fr24.ds.entities.getById('fr24_" + QString::fromStdString(fid) + "').zefRecord.lat)";
        QVERIFY2(wait_until([&] { return card_row("lat") == value(drawn).toString(); }, 10000),
                 qPrintable(card() + " / " + value(drawn).toString()));
        QVERIFY2(card().startsWith("fr24_" + QString::fromStdString(fid) + "|"), qPrintable(card()));
        QVERIFY(value("document.getElementById('zefInfoActions').children.length").toInt() > 0);  // its switch stays
        qInfo("screenshot: %s", qPrintable(test_support::save_screenshots(*w, "live_truth_flight_card")));
        QCOMPARE(logs.count("YZ bilgi kutusu alındı: '" + title.toStdString() + "'"), 1);

        // A vessel's card, opened as a click opens it, follows too.
        QVERIFY(value("(function(){var e=__ZEF.ais.ds.entities.values[0]; __ZEF.cardFor(e); return 1;})()").toBool());
        const QString vessel = card().section('|', 0, 0);
        QVERIFY2(vessel.startsWith("ais_"), qPrintable(card()));
        const QString vlat = card_row("lat"), vlon = card_row("lon");
        QVERIFY2(wait_until([&] { return card_row("lat") != vlat || card_row("lon") != vlon; }, 15000),
                 qPrintable(card()));
        QVERIFY(card().startsWith(vessel + "|"));
    }

    // The same aircraft inside a zone, first as CAT048 plots, then as CAT062
    // tracks: one zone alert in the history. The page's rule for "the same
    // aircraft" is checked on its own in a table.
    void a_category_switch_inside_a_zone_rings_once() {
        w->bolge_uyarilarini_kaydet(Json::array({Json{
            {"anahtar", "shape_kare"}, {"ad", "Kare"},
            {"halka", json_text::loads("[[32.6,39.7],[33.0,39.7],[33.0,40.1],[32.6,40.1]]")},
            {"alt", {{"ft", nullptr}, {"ref", "MSL"}}}, {"ust", {{"ft", nullptr}, {"ref", "MSL"}}}, {"aktif", true}}}));
        w->bolge_uyarilarini_it();
        QVERIFY(wait_until([&] { return value("ZEF.BolgeUyari.etkinSayisi()").toInt() == 1; }, 5000));
        w->ikaz_gecmisini_temizle();
        w->_start_asterix_tracking();
        QVERIFY(w->asterix_tracking_active);
        QVERIFY2(send_until(48, [&] { return source_ids("asterix").startsWith("asterix_C48_"); }),
                 qPrintable(source_ids("asterix")));
        QVERIFY(wait_until([&] { return zone_alerts() == 1; }, 5000));
        // The sender switches: the CAT048 track goes, the CAT062 one stands inside.
        QVERIFY2(send_until(62, [&] { return source_ids("asterix") == "asterix_C62_25_1_77"; }),
                 qPrintable(source_ids("asterix")));
        QTest::qWait(1500);  // a few more updates with the renamed track inside
        send(62, aircraft(39.9, 32.8));
        QTest::qWait(600);
        QCOMPARE(zone_alerts(), 1);
        QCOMPARE(value("ZEF.BolgeUyari.ihlaller").toInt(), 1);
        qInfo("screenshot: %s", qPrintable(test_support::save_screenshots(*w, "live_truth_category_switch")));

        // The page's rule, update by update: (the track inside before, the one coming in, alerts).
        struct Case {
            const char* name;
            Json before, after;
            int alerts;
        };
        const auto t = [](const char* id, const Json& extra) {
            Json r{{"id", id}, {"lat", 39.9}, {"lon", 32.8}, {"alt_m", 3000.0}, {"callsign", id}};
            for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
            return r;
        };
        const std::vector<Case> cases{
            {"CAT048 to CAT062 by its code", t("C48_25_1_3461", {{"mod3a", "3461"}}),
             t("C62_25_1_77", {{"mod3a", "3461"}, {"icao_addr", "4BA9C1"}, {"callsign", "WLOW1"}}), 0},
            {"the same address", t("C62_25_1_7", {{"icao_addr", "4BA9C1"}, {"mod3a", "3461"}}),
             t("C21_4BA9C1", {{"icao_addr", "4ba9c1"}, {"mod3a", "2211"}}), 0},
            {"the same call sign", t("A1", {{"callsign", "THY12"}}), t("A2", {{"callsign", "THY12"}}), 0},
            {"another address, the same code", t("C62_1", {{"icao_addr", "4BA9C1"}, {"mod3a", "3461"}}),
             t("C62_2", {{"icao_addr", "4BA9C2"}, {"mod3a", "3461"}}), 1},
            {"another call sign, the same code", t("B1", {{"callsign", "THY12"}, {"mod3a", "3461"}}),
             t("B2", {{"callsign", "PGT7"}, {"mod3a", "3461"}}), 1},
            {"a code many squawk", t("C48_1", {{"mod3a", "7000"}}), t("C48_2", {{"mod3a", "7000"}}), 1},
            {"nothing in common", t("C48_1", Json::object()), t("C48_2", Json::object()), 1},
        };
        for (const Case& c : cases) {
            value("ZEF.BolgeUyari.izleriUnut()");
            const auto run = [&](const Json& list) {
                return value("ZEF.BolgeUyari.izle(" + QString::fromStdString(json_text::compact(list)) + ")").toInt();
            };
            QCOMPARE(run(Json::array({c.before})), 1);
            QVERIFY2(run(Json::array({c.before, c.after})) == c.alerts, c.name);
            QCOMPARE(run(Json::array({c.after})), 0);  // the old name gone: nothing new
        }
        // A renamed track that comes in from outside is a new entry.
        value("ZEF.BolgeUyari.izleriUnut()");
        QCOMPARE(value("ZEF.BolgeUyari.izle([" + QString::fromStdString(json_text::compact(
                           t("O1", {{"mod3a", "3461"}, {"lat", 41.0}}))) + "])").toInt(), 0);
        QCOMPARE(value("ZEF.BolgeUyari.izle([" + QString::fromStdString(json_text::compact(
                           t("O2", {{"mod3a", "3461"}}))) + "])").toInt(), 1);
        value("ZEF.BolgeUyari.izleriUnut()");
    }

    // The sender stops. The receiver's last data is set back 70 s rather than
    // waited for: the status row says the feed is silent and since when; data again
    // takes it back. A copy that turned to UDP after five failed polls says how to
    // poll the server again.
    void a_silent_udp_feed_is_said_on_the_status_row() {
        w->_start_asterix_tracking();
        QVERIFY(w->asterix_tracking_active && reader());
        QVERIFY2(send_until(62, [&] { return asterix_status().contains("1 hedef (ASTERIX)"); }), qPrintable(asterix_status()));
        QVERIFY(!reader()->_udp_after_polls.load());
        reader()->_udp_last_heard = reader()->monotonic() - 70.0;
        const QTime at = QTime::currentTime().addSecs(-70);
        static const QRegularExpression re("UDP \\d+ sessiz, (\\d\\d:\\d\\d:\\d\\d) sonrası veri yok");
        QVERIFY2(wait_until([&] { return re.match(asterix_status()).hasMatch(); }, 5000), qPrintable(asterix_status()));
        const int off = std::abs(QTime::fromString(re.match(asterix_status()).captured(1), "HH:mm:ss").secsTo(at));
        QVERIFY2(off <= 3 || off >= 86397, qPrintable(asterix_status()));
        QVERIFY(w->lbl_asterix_status->isVisible());
        QVERIFY(!asterix_status().contains("Listen ASTERIX"));
        const QString dir = test_support::test_log_dir();
        w->status_bar_widget->grab().save(QDir(dir).filePath("live_truth_silent_status.png"));
        w->grab().save(QDir(dir).filePath("live_truth_silent_window.png"));
        QVERIFY2(send_until(62, [&] { return !asterix_status().contains("sessiz"); }), qPrintable(asterix_status()));
        w->_stop_asterix_tracking();
        QVERIFY(!w->lbl_asterix_status->isVisible());

        // Polls that fail (nothing answers there): five of them, then UDP, never polled again.
        w->uplink_monitor = new uplink_monitor::UplinkMonitorManager(store_peer::StorePeer::dead_url(), 30, 1, w.get());
        w->uplink_monitor->_set_connected(true);
        w->_start_asterix_tracking();
        QVERIFY(reader() && reader()->server_url);
        QVERIFY2(wait_until([&] { return reader()->_udp_modunda.load(); }, 30000), qPrintable(asterix_status()));
        reader()->_udp_last_heard = reader()->monotonic() - 70.0;
        QVERIFY2(wait_until([&] { return asterix_status().contains("sunucuyu yeniden sorgulamak için Listen ASTERIX'i kapatıp açın"); },
                            5000),
                 qPrintable(asterix_status()));
        QVERIFY(re.match(asterix_status()).hasMatch());
        w->status_bar_widget->grab().save(QDir(dir).filePath("live_truth_silent_after_polls_status.png"));
    }
};

QTEST_MAIN(TestLiveTruthWindow)
#include "test_live_truth_window.moc"
