// The window's ribbon: construction, the tabs and their permission gates, the
// status overlay, the user display and menu, the change of user, and each
// user's order of tabs and buttons kept in the user's view state on the peer.

#include "views/overlay_panel.h"
#include "window/desk_shell.h"

#include "window/strip_widgets.h"

#include "config.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/recording_page.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/helpers.h"
#include "utils/net/http_opener.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QToolButton>
#include <QWidgetAction>
#include <QtTest>

#include <memory>
#include <unistd.h>

using log_capture::LogCapture;
using test_support::grant;
using test_support::RecordingPage;
using test_support::sign_out;
using test_support::wait_until;

namespace {

// BoxAnswers::seen() gives a message box as its title and text joined by '|'. The tests compare
// the whole list with this one entry, so a second box fails them as surely as a changed word.
const QString NO_PERMISSION = "Permission Error|You do not have permission for this action.";

// Reads the titles in the order the tab bar shows them at this moment. tabText() returns the raw
// text, so a title with an escaped ampersand comes back with both of them, as in "File&&Project".
QStringList tab_titles(const MainWindow& w) {
    QStringList out;
    for (int i = 0; i < w.ribbon->count(); ++i) out << w.ribbon->tabText(i);
    return out;
}

// Searches only the buttons that serit_dugmeleri() returns. Reset View stands outside that list,
// so tests fetch it as the last item of the tab's layout instead. An unknown key gives nullptr.
RibbonButton* by_key(RibbonTab* tab, const QString& key) {
    for (RibbonButton* b : tab->serit_dugmeleri())
        if (b->serit_anahtari == key) return b;
    return nullptr;
}

// Builds the same JSON shape as the stored "serit_sirasi" member, so it serves both as input for
// applying an order and as the expected value when reading one back. Starting from Json::array()
// makes an empty list come out as [] and not as null.
Json order(const QStringList& keys) {
    Json j = Json::array();
    for (const QString& k : keys) j.push_back(k.toStdString());
    return j;
}

// What the peer holds as the user's view state.
Json stored_state(store_peer::StorePeer& peer, long long user_id) {
    // Asks the peer's database directly, not through the client link, so the tests see what really
    // arrived there. A user without a saved state has no row and gives a null Json; otherwise the
    // text in the value column is parsed.
    const Json rows = peer.ctx().db.query("SELECT value FROM store_user_state WHERE user_id = ?1 AND key = 'ui_state'",
                                          {user_id});
    return rows.empty() ? Json() : json_text::loads(rows[0]["value"].get<std::string>());
}

}  // namespace

// One peer serves the whole run, while the link, the settings and the stored states are renewed
// before each test. Qt Test calls init() and cleanup() around every test function and once per row
// of a _data slot, so the tests do not depend on each other's order. A test either sets
// permissions locally with grant(), or signs in to the peer as a real user when the stored state
// or the session matters.
class TestRibbon : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    // Held in common by this fixture, the account manager and the windows from window_of(). A
    // sign-in through the manager therefore makes the window's store_link authenticated too, and a
    // change of user changes the token for all of them.
    std::shared_ptr<store_link::StoreLink> link_;

    // The process's account manager signed in to the peer as `user`; the window shares its client.
    void sign_in(const std::string& user) {
        auto& ac = account_control::account_control();
        // QVERIFY returns only from this helper. A failed login marks the test as failed, but the
        // caller runs on, so the first message in the output is the one to look at.
        QVERIFY(ac.login(user, user + "-parola"));
    }
    std::unique_ptr<MainWindow> window_of(const std::string& user) {
        // The sign-in comes before the window is constructed, because the File tab is built for
        // the role of the user present at that time. With the order reversed, a window for the
        // admin would not start with the three groups that change_of_user() expects.
        sign_in(user);
        auto w = std::make_unique<MainWindow>();
        w->store_link = link_;
        return w;
    }

private slots:
    void initTestCase() {
        peer_ = std::make_unique<store_peer::StorePeer>();
        // When initTestCase() fails, Qt Test runs none of the test functions, so a peer that
        // cannot start is reported once with its own error text rather than by every test that
        // needs it.
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void cleanupTestCase() {
        // The account manager is reached through a global function and outlives this object. It
        // has to let go of the link before the peer behind that link is destroyed.
        account_control::account_control()._set_store_link(nullptr);
        peer_.reset();
    }
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        // burst_gives_one_save() measures against this delay: its pauses of 300 ms must stay well
        // below it and its final wait of 2000 ms above it. cleanup() resets the overrides, so the
        // value is set again for each test.
        config::set("VARLIK_DUZENI_KAYIT_GECIKMESI_MS", 1500);
        // A new link per test starts without the token of the previous one. The account manager
        // must be given it in the next step, or sign_in() would authenticate the old link while
        // the windows hold the new one.
        link_ = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        account_control::account_control()._set_store_link(link_);
        // Removes the states of all users, not just one, so an arrangement saved by an earlier
        // test cannot be applied to a window of this one.
        peer_->ctx().db.query("DELETE FROM store_user_state", {});
        sign_out();
    }
    void cleanup() {
        // Qt Test calls cleanup() after a failed test as well, so granted permissions and changed
        // settings do not reach the next test even when a check returned early.
        sign_out();
        config::reset_overrides();
    }

    // ---- construction ----

    void construction() {
        MainWindow w;
        QCOMPARE(tab_titles(w), QStringList({"File&&Project", "Entities", "Analysis", "View", "Drawing", "Reporting", "ASTERIX"}));
        QVERIFY(w.ribbon->tabBar()->isMovable());
        QCOMPARE(w.ribbon->height(), MainWindow::RIBBON_HEIGHT);
        QCOMPARE(w.ribbon->cornerWidget(Qt::TopRightCorner), w.btn_user_settings);
        QCOMPARE(w.btn_user_settings->size(), QSize(36, 36));
        QCOMPARE(w.btn_user_settings->toolTip(), QString("Settings / Profile"));
        QVERIFY(!w.btn_user_settings->icon().isNull());
        QVERIFY(!w.lbl_current_user->isVisible());
        QCOMPARE(w.status_bar_widget->parentWidget(), w._map_container);
        QCOMPARE(w.status_bar_widget->height(), 26);
        QCOMPARE(w.server_status_indicator->text(), QString("●"));
        // The window has not been shown yet, so isVisible() would be false for a label that is
        // merely inside it. isHidden() tells whether the label is hidden in its own right and
        // would stay so once the window appears.
        for (QLabel* l : {w.lbl_fr24_status, w.lbl_ais_status, w.lbl_asterix_status, w.lbl_satellite_status})
            QVERIFY(l->isHidden() && l->text().isEmpty());
        QCOMPARE(w.lbl_queue_status->text(), QString("Kuyruk: 0"));
        QVERIFY(!w.btn_stop_analysis->isEnabled());
        QCOMPARE(w.progress->format(), QString("Ready"));
        QCOMPARE(w.progress->value(), 0);
        // The overlay covers the map's lowest 26 pixels and follows every resize.
        w.resize(1000, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The sizes go up and then below the start, so the overlay has to follow a shrinking
        // window too and not only a growing one.
        for (const QSize s : {QSize(1000, 700), QSize(1300, 900), QSize(800, 600)}) {
            w.resize(s);
            // The container's width is compared with the central widget first; otherwise the
            // overlay could match a container that has not yet followed the resize. For a
            // container of 900 x 500 the overlay must be QRect(0, 474, 900, 26). Layouts settle
            // through events, which is why the condition is polled and not checked once.
            const auto covers = [&] {
                return w._map_container->width() == w.centralWidget()->width() &&
                       w.status_bar_widget->geometry() ==
                           QRect(0, w._map_container->height() - 26, w._map_container->width(), 26);
            };
            QVERIFY(wait_until(covers, 3000));
            QCOMPARE(w.ribbon->height(), MainWindow::RIBBON_HEIGHT);
        }
        // The indicator's own states.
        w._update_server_indicator("checking");
        QCOMPARE(w.server_status_indicator->toolTip(), QString("Checking server status..."));
        QCOMPARE(w.server_status_indicator->styleSheet(), QString("color: #9E9E9E; font-size: 28px;"));
        w._update_server_indicator("purple", "");
        QCOMPARE(w.server_status_indicator->toolTip(), QString("Checking server status..."));
        w._update_server_indicator("yellow");
        QCOMPARE(w.server_status_indicator->toolTip(), QString("Partial Connection"));
        // Both hooks answer yes from here on, so no question they stand for can hold up the end of
        // a test that nobody is watching. The tests that call show() on their window end with this
        // pair; those using window_of() call close_quietly() instead.
        w._kapanis_onayi = [] { return true; };
        w._bekleyen_degisiklik_onayi = [](int) { return true; };
    }

    void tab_widget_overlay() {
        RibbonTabWidget tw;
        tw.resize(600, 85);
        tw.update_overlay_position();  // no overlay: nothing
        // Created without a parent. set_user_overlay() puts it under the tab widget, which then
        // owns and deletes it, so the test must not delete the label itself.
        auto* overlay = new QLabel("user");
        overlay->move(7, 7);
        tw.set_user_overlay(overlay);
        QCOMPARE(overlay->parentWidget(), &tw);
        QCOMPARE(overlay->pos(), QPoint(7, 7));  // no tabs: left where it is
        tw.addTab(new QWidget, "One");
        tw.addTab(new QWidget, "Two");
        tw.update_overlay_position();
        // tabRect() is in the tab bar's own coordinates, so the bar's left edge has to be added to
        // reach those of the tab widget. With the bar at 0 and the last tab ending at 119, the
        // overlay belongs at x = 0 + 119 + 15 = 134.
        const QRect last = tw.tabBar()->tabRect(1);
        QCOMPARE(overlay->x(), tw.tabBar()->geometry().left() + last.right() + 15);
        // Taller than the tab bar: placed at y = 5.
        overlay->setText("a\nb\nc\nd\ne\nf\ng");
        // Makes sure the label really is too tall before the fixed y is checked. Centred on the
        // bar it would start at top + (bar height - label height) / 2, which is negative exactly
        // under this condition: with top 0, a bar of 30 and a label of 110 that is -40.
        QVERIFY(overlay->sizeHint().height() > tw.tabBar()->height() + 2 * tw.tabBar()->geometry().top());
        tw.update_overlay_position();
        QCOMPARE(overlay->y(), 5);
    }

    void panel_buttons_follow_the_docks() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.dck_layers->show();
        w.dck_perf->hide();
        w.dck_blue->hide();
        w.dck_red->show();
        // toggled fires on a change made by code as well as by a click. The sync only copies the
        // state of the docks to the buttons; if it let the signal out, connected slots would act
        // as though the user had pressed the button.
        QSignalSpy clicks(w.btn_toggle_layers, &QAbstractButton::toggled);
        w._sync_panel_buttons();
        QVERIFY(w.btn_toggle_layers->isChecked());
        QVERIFY(!w.btn_toggle_perf->isChecked());
        QVERIFY(!w.btn_toggle_assets->isChecked());  // both asset panels, not one
        QVERIFY(!w.btn_toggle_search->isChecked());
        QCOMPARE(clicks.count(), 0);  // signals blocked
        w.dck_blue->show();
        w._sync_panel_buttons();
        QVERIFY(w.btn_toggle_assets->isChecked());
        w._kapanis_onayi = [] { return true; };
        w._bekleyen_degisiklik_onayi = [](int) { return true; };
    }

    // Status messages still show once the construction removed the window's own bar.
    void status_messages_still_show() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // QMainWindow::statusBar() creates a new bar when the window has none. The label therefore
        // has to end up in the bar that this call returns, or it would exist without ever being
        // seen.
        w._update_db_status(true, "DB: ayse");
        QVERIFY(wait_until([&] { return w.statusBar()->isVisible(); }, 3000));
        // A notice of the page load may be showing; once none is, the label shows.
        w.statusBar()->clearMessage();
        // QStatusBar hides its ordinary widgets while a temporary message is up, so the label can
        // become visible only after the message has been cleared.
        QVERIFY(wait_until([&] { return w.lbl_db_status->isVisible(); }, 3000));
        w.statusBar()->showMessage("hello", 5000);
        QVERIFY(w.statusBar()->isVisible());
        QCOMPARE(w.statusBar()->currentMessage(), QString("hello"));
        w._kapanis_onayi = [] { return true; };
        w._bekleyen_degisiklik_onayi = [](int) { return true; };
    }

    void default_orders_and_keys() {
        // Granted before the window exists, because the File tab gets the buttons its user's role
        // allows. The nine keys expected for it below hold for the admin; an editor gets just two,
        // as file_tab_follows_the_role() shows.
        grant({"all"}, "admin");
        MainWindow w;
        QCOMPARE(w.serit_sirasi_sozlugu(), RibbonMixin::SERIT_VARSAYILAN_SIRA);
        QCOMPARE(w.tab_file->varsayilan_sira,
                 QStringList({"Yeni", "Sunucu_Ac", "Sunucu_Kaydet", "Paylas", "Yerel_Ac", "Yerel_Kaydet", "user2", "Bilgi", "Cikis"}));
        QCOMPARE(w.tab_assets->varsayilan_sira,
                 QStringList({"Radar", "HSS", "Rota", "Roket", "Duzenle", "Sil", "Parcel_Format"}));
        QCOMPARE(w.tab_analysis->varsayilan_sira, QStringList({"Tespit", "B_Tespit", "Roket1", "Kapsama", "Katman",
                                                               "Canli_Ucus", "Eurocontrol", "Zil", "Temizle"}));
        QCOMPARE(w.tab_view->varsayilan_sira,
                 QStringList({"Arama", "Asistan", "Varliklar", "Map_Layer", "Performans", "m&ft", "APP6", "Full"}));
        QCOMPARE(w.tab_drawing->varsayilan_sira, QStringList({"Poligon", "circal", "squer", "Goruntu_Istekleri", "3D",
                                                              "Cizim_Iptal", "Cizim_Temizle"}));
        QCOMPARE(w.tab_reporting->varsayilan_sira, QStringList({"Analiz_Raporu", "Export_E", "Export_F"}));
        QCOMPARE(w.tab_asterix->varsayilan_sira, QStringList({"Eurocontrol", "Kontrol_Paneli", "Yeni_Ucus", "Ucus_Listesi",
                                                              "Yogunluk", "QNH", "MSAW"}));
        // The dictionary names only the tabs whose buttons the user has arranged. A fresh window
        // has none, so the result is an empty object and not a list of the defaults.
        QCOMPARE(w.serit_dugme_sozlugu(), Json::object());
        // Every tab ends with the 2D/3D switch and Reset View, outside its groups.
        for (const auto& [key, tab] : w._serit_sekme_tablosu()) {
            // The number of groups differs between tabs, so the fixed tail is counted from the
            // end. With n = 6, item 3 is the spacer, item 4 the 2D/3D switch and item 5 Reset
            // View.
            const int n = tab->layout->count();
            QVERIFY(tab->layout->itemAt(n - 3)->spacerItem());
            QCOMPARE(tab->layout->itemAt(n - 2)->widget()->toolTip(), QString("3D View (Click to switch to 2D)"));
            auto* reset = qobject_cast<RibbonButton*>(tab->layout->itemAt(n - 1)->widget());
            QVERIFY(reset);
            QCOMPARE(reset->serit_anahtari, QString("Sıfırla"));
            QVERIFY(!tab->serit_dugmeleri().contains(reset));
        }
        QCOMPARE(w._toggle_3d_buttons.size(), 7);
        // The View tab's start states: each panel button as its dock opens (the performance dock hidden).
        QVERIFY(w.btn_toggle_assets->isChecked() && !w.btn_toggle_perf->isChecked() && w.dck_perf->isHidden());
        QVERIFY(!w.btn_toggle_search->isChecked() && !w.btn_toggle_ai->isChecked() && !w.btn_toggle_layers->isChecked());
        QVERIFY(!w.btn_fullscreen->isCheckable());
        QVERIFY(w.btn_app6->toolTip().startsWith("APP-6D Symbology — Disabled (App icons)\n"));
        QCOMPARE(w.btn_bolge_uyarilari->toolTip(), QString("Zone Alerts: list configured alerts, enable/disable, delete"));
    }

    // The fall-back pictures decide the keys.
    void fallback_icons() {
        QTemporaryDir dir;
        // A directory with just these three pictures makes the first choices missing, so the
        // set-up has to take its second ones. Keys follow the picture that was found, which is why
        // a missing file changes the key under which a button's place is stored.
        for (const char* f : {"Home.svg", "Bilgi.svg", "Secim.svg"})
            QVERIFY(QFile::copy(QString::fromStdString(helpers::get_resource_path("assets/img/ribbon/")) + f, dir.filePath(f)));
        MainWindow w;
        // The window has already built its own tabs from the full directory. Only what is set up
        // after this point sees the small one, so a new tab is put into tab_view before
        // setup_tab_view() fills it.
        w.img_dir = dir.path();
        auto* tab = new RibbonTab(&w);
        w.tab_view = tab;
        w.setup_tab_view();
        tab->varsayilan_al();
        QVERIFY(by_key(tab, "Bilgi"));
        QVERIFY(by_key(tab, "Secim"));
        auto* reset = qobject_cast<RibbonButton*>(tab->layout->itemAt(tab->layout->count() - 1)->widget());
        QCOMPARE(reset->serit_anahtari, QString("Home"));
        QFile::remove(dir.filePath("Home.svg"));
        auto* bare = new RibbonTab(&w);
        w._add_global_home_button(bare);
        reset = qobject_cast<RibbonButton*>(bare->layout->itemAt(bare->layout->count() - 1)->widget());
        // With no picture at all the key is made from the button's text, "t_" followed by "Reset
        // View", and the button still gets an icon. The same button thus has three possible keys:
        // "Sıfırla" with the full set, "Home" with the fall-back picture, and this one.
        QCOMPARE(reset->serit_anahtari, QString("t_Reset View"));
        QVERIFY(!reset->icon().isNull());
    }

    void file_tab_follows_the_role() {
        grant({"all"}, "admin");
        MainWindow w;
        QCOMPARE(w.tab_file->_gruplar().size(), 3);
        sign_out();
        grant({"manage_assets"}, "editor");
        // Two rebuilds in a row show that a rebuild replaces the old contents and does not add to
        // them. Groups, switch and reset button must each be there once afterwards.
        w.refresh_tab_file();
        w.refresh_tab_file();
        // Widgets removed with deleteLater() stay children of the tab until their DeferredDelete
        // event is handled, and findChildren() would still count them. Sending these events by
        // hand makes the counts below exact.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(w.tab_file->serit_sirasi(), QStringList({"Bilgi", "Cikis"}));
        QCOMPARE(w.tab_file->_gruplar().size(), 1);
        QCOMPARE(w.tab_file->findChildren<QToolButton*>("btn_toggle_3d").size(), 1);
        QCOMPARE(w.tab_file->findChildren<RibbonButton*>("btn_reset_view").size(), 1);
        // An entry can be null once its button is gone, so the live ones are counted instead of
        // taking size(). After two rebuilds of the File tab there must again be one switch for
        // each of the seven tabs.
        int live = 0;
        for (const auto& b : w._toggle_3d_buttons) live += b ? 1 : 0;
        QCOMPARE(live, 7);
        // The reset button asks the page for its home view.
        RecordingPage page;
        test_support::record_page(w, page);
        w.tab_file->findChild<RibbonButton*>("btn_reset_view")->click();
        QVERIFY(page.contains("try{window.resetView();}catch(e){console.error(e);}"));
    }

    // ---- the permission gates ----

    void refusals_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("permission");
        for (const char* k : {"Radar", "HSS", "Rota", "Roket", "Duzenle", "Sil", "Parcel_Format"})
            QTest::newRow(k) << "varliklar" << k << "manage_assets";
        for (const char* k : {"Poligon", "circal", "squer", "3D", "Cizim_Iptal", "Cizim_Temizle"})
            QTest::newRow(k) << "cizim" << k << "manage_drawings";
        // The tab's name goes in front because "Eurocontrol" occurs in the analysis tab and in the
        // ASTERIX tab. Without it both rows would carry the same name and a failure could not be
        // told apart.
        for (const char* k : {"B_Tespit", "Roket1", "Canli_Ucus", "Eurocontrol"})
            QTest::newRow(qPrintable(QString("analiz ") + k)) << "analiz" << k << "run_live_analysis|run_analysis";
        for (const char* k : {"Eurocontrol", "Yeni_Ucus", "Ucus_Listesi"})
            QTest::newRow(qPrintable(QString("asterix ") + k)) << "asterix" << k << "run_live_analysis";
        for (const char* k : {"Varliklar", "Map_Layer"}) QTest::newRow(k) << "gorunum" << k << "view_layers";
    }
    void refusals() {
        QFETCH(QString, tab);
        QFETCH(QString, key);
        // A permission that none of the rows asks for: the user does hold something, yet every
        // command tried here has to be refused.
        grant({"manage_pins"});
        MainWindow w;
        RecordingPage page;
        test_support::record_page(w, page);
        RibbonTab* t = nullptr;
        for (const auto& [k, tb] : w._serit_sekme_tablosu())
            if (k == tab) t = tb;
        RibbonButton* b = by_key(t, key);
        QVERIFY(b);
        // A click flips a checkable button before the handler is called, so a refusal has to put
        // the state back. Without that the button would show as on although nothing ran.
        const bool was = b->isChecked();
        LogCapture log;
        {
            // Answers the message box for as long as this object lives. The box is modal, so
            // without it click() would not return. The braces end its life before the checks that
            // follow.
            modal_script::BoxAnswers boxes;
            b->click();
            QCOMPARE(boxes.seen(), QStringList{NO_PERMISSION});
        }
        QVERIFY(page.scripts.empty());
        // A refused checkable button is back where it was.
        QCOMPARE(b->isChecked(), was);
        // Tells a refusal by the gate from a command that was let through and then found to have
        // nothing behind it.
        QVERIFY(!log.has("is not available in this build"));
    }

    void permitted_commands_run() {
        grant({"manage_drawings", "view_layers", "run_live_analysis"});
        MainWindow w;
        RecordingPage page;
        test_support::record_page(w, page);
        by_key(w.tab_drawing, "Poligon")->click();
        QVERIFY(page.contains("if(window.ZEF_Draw) ZEF_Draw.start('polygon');"));
        by_key(w.tab_drawing, "Cizim_Iptal")->click();
        QVERIFY(page.contains("if(window.ZEF_Draw) ZEF_Draw.cancel();"));
        // Show/Hide Assets runs and follows the panels.
        const bool assets_on = w.btn_toggle_assets->isChecked();
        w.btn_toggle_assets->click();
        QCOMPARE(w.btn_toggle_assets->isChecked(), !assets_on);
        // Unit flips the window's units.
        w.btn_unit_toggle->click();
        QCOMPARE(w.unit_mode, QString("imperial"));
        w.btn_unit_toggle->click();
        QCOMPARE(w.unit_mode, QString("metric"));
        // The density menu: eleven levels, each entry sends its own.
        QStringList texts;
        for (QAction* a : w.menu_asterix_density->actions()) texts << a->text();
        QCOMPARE(texts, QStringList({"0 — Synthetic traffic disabled", "1 — 0.2x", "2 — 0.4x", "3 — 0.6x", "4 — 0.8x",
                                     "5 — FR24 real density (1.0x)", "6 — 1.2x", "7 — 1.4x", "8 — 1.6x", "9 — 1.8x",
                                     "10 — Double real density (2.0x)"}));
        QList<long long> sent;
        w._yogunluk_kancasi = [&](long long k) { sent << k; };
        // The position in the menu equals the level, since the list starts at 0. Entry 7 must send
        // 7 and entry 0 must send 0, which shows that zero is a level of its own and not taken as
        // "none".
        w.menu_asterix_density->actions()[7]->trigger();
        w.menu_asterix_density->actions()[0]->trigger();
        QCOMPARE(sent, (QList<long long>{7, 0}));
        QCOMPARE(w.btn_asterix_density->popupMode(), QToolButton::InstantPopup);
        sign_out();
        grant({});
        {
            modal_script::BoxAnswers boxes;
            // The menu was built while the user still had the permission. The refusal shows that
            // the gate is asked when an entry is triggered, not when the menu is made, and the
            // unchanged count of two shows that the hook was not reached.
            w.menu_asterix_density->actions()[3]->trigger();
            QCOMPARE(boxes.seen(), QStringList{NO_PERMISSION});
        }
        QCOMPARE(sent.size(), 2);
    }

    // ---- drawing commands ----

    void extrusion() {
        grant({"manage_drawings"});
        MainWindow w;
        RecordingPage page;
        test_support::record_page(w, page);
        {
            modal_script::BoxAnswers boxes;
            w._handle_extrusion();
            QCOMPARE(boxes.seen().size(), 1);
            QVERIFY(boxes.seen()[0].startsWith("Warning|To apply extrusion (3D height)"));
        }
        const Json ring = Json::array({Json::array({32.0, 39.0}), Json::array({32.1, 39.0}), Json::array({32.1, 39.1})});
        w.last_drawn_shape = Json{{"geometry", {{"type", "Polygon"}, {"coordinates", Json::array({ring})}}},
                                  {"properties", {{"name", "Alan"}}}};
        // Starts at a value the code does not hand over here, so the 0.0 checked later proves that
        // the hook was really called.
        double got_alt = -1;
        // Stands in for the shape dialog. It receives the ring without its outer array and wraps
        // it again for the polygon it returns. An empty optional means that the user cancelled, as
        // the second hook below does.
        w._sekil_diyalogu = [&](const Json& pts, const Json&, double alt) -> std::optional<Json> {
            got_alt = alt;
            return Json{{"type", "Feature"},
                        {"geometry", {{"type", "Polygon"}, {"coordinates", Json::array({pts})}}},
                        {"properties", {{"name", "Alan"}, {"extrudedHeight", 150.0}}}};
        };
        w._handle_extrusion();
        QCOMPARE(got_alt, 0.0);  // two numbers per point: base 0
        QCOMPARE(w.custom_shapes.size(), std::size_t(1));
        QVERIFY(w.custom_shapes[0].contains("_meta"));
        QVERIFY(w.last_drawn_shape.is_null());
        const QString msg = "Applied 150.0m 3D extrusion to Alan.";
        QCOMPARE(w.lbl_queue_status->text(), msg);
        // The message must still be there after one second and be gone some time later. The second
        // check polls for up to 15 s, so it holds the clearing itself and not its exact moment.
        QTest::qWait(1000);
        QCOMPARE(w.lbl_queue_status->text(), msg);
        QVERIFY(wait_until([&] { return w.lbl_queue_status->text().isEmpty(); }, 15000));
        // Cancelled: nothing stored, the pending shape stays.
        w.last_drawn_shape = Json{{"geometry", {{"coordinates", Json::array({ring})}}}};
        w._sekil_diyalogu = [](const Json&, const Json&, double) -> std::optional<Json> { return std::nullopt; };
        w._handle_extrusion();
        QCOMPARE(w.lbl_queue_status->text(), QString("Extrusion cancelled."));
        QVERIFY(!w.last_drawn_shape.is_null());
        QCOMPARE(w.custom_shapes.size(), std::size_t(1));
        // Clearing asks first, and says the shapes go for every member.
        {
            modal_script::BoxAnswers boxes({"No"});
            w._clear_custom_shapes();
            QCOMPARE(boxes.seen().size(), 1);
            QVERIFY(boxes.seen()[0].contains("for every member"));
        }
        QCOMPARE(w.custom_shapes.size(), std::size_t(1));
        {
            modal_script::BoxAnswers boxes({"Yes"});
            w._clear_custom_shapes();
        }
        QVERIFY(w.custom_shapes.empty());
    }

    // ---- account commands ----

    void share_preconditions() {
        MainWindow w;
        // A project is set on purpose, so the missing login is the only thing that can stop the
        // command. The login is checked before the project, and the next step turns this round:
        // signed in, but without a project.
        w.current_server_project_id = 7;
        {
            modal_script::BoxAnswers boxes;
            w._share_current_project();
            QCOMPARE(boxes.seen(), QStringList{"Share|Not logged into server database."});
        }
        w.store_link = link_;
        sign_in("admin");
        w.current_server_project_id = nullptr;
        {
            modal_script::BoxAnswers boxes;
            w._share_current_project();
            QCOMPARE(boxes.seen(), QStringList{"Share|Please open or save a project on the server first."});
        }
        w.current_server_project_id = 12;
        Json got;
        w._paylasim_diyalogu = [&](const Json& p) { got = p; };
        w._share_current_project();
        // The window knows only the project's id here, so the name is made from it: id 12 gives
        // "Project #12".
        QCOMPARE(got, (Json{{"id", 12}, {"name", "Project #12"}}));
        // An exception from the dialog must end in a message box with its text, not leave the
        // command and travel into Qt's event handling.
        w._paylasim_diyalogu = [](const Json&) { throw std::runtime_error("boom"); };
        {
            modal_script::BoxAnswers boxes;
            w._share_current_project();
            QCOMPARE(boxes.seen(), QStringList{"Error|Failed to open share dialog: boom"});
        }
    }

    void user_display_and_menu() {
        MainWindow w;
        QStringList entries;
        QString header;
        // Takes the place of running the menu, so show_user_menu() returns at once. The header is
        // a label inside a QWidgetAction and has no action text, hence the separate branch;
        // separators are skipped so that only real entries are compared.
        w._kullanici_menusu_calistir = [&](QMenu& m, const QPoint&) {
            entries.clear();
            for (QAction* a : m.actions()) {
                if (auto* wa = qobject_cast<QWidgetAction*>(a))
                    header = qobject_cast<QLabel*>(wa->defaultWidget())->text();
                else if (!a->isSeparator())
                    entries << a->text();
            }
        };
        w.update_user_info_display();
        QCOMPARE(w.lbl_current_user->text(), QString());
        w.show_user_menu();
        QCOMPARE(header, QString("  Kullanıcı"));
        QCOMPARE(entries, QStringList({"Switch User", "User Settings"}));
        sign_in("admin");
        // A reference into the live session, so the erase changes what the window reads. Without a
        // display name the text falls back to the user name with the role in brackets, here "admin
        // (admin)".
        Json& settings = account_control::account_control()._oturum["settings"];
        if (settings.is_object()) settings.erase("display_name");
        w.update_user_info_display();
        QCOMPARE(w.lbl_current_user->text(), QString("admin (admin)"));
        sign_in("ayse");
        w.update_user_info_display();
        QCOMPARE(w.lbl_current_user->text(), QString("Ayşe Y."));
        w.show_user_menu();
        QCOMPARE(header, QString("  Ayşe Y."));
    }

    // ---- per-user order ----

    void tab_order() {
        MainWindow w;
        LogCapture log;
        // A partial list is completed: the named tabs come first in the given order and the others
        // follow in their default order. The return value tells whether anything moved, which is
        // why applying the current order again gives false.
        QVERIFY(w.serit_sirasini_uygula(order({"asterix", "cizim"})));
        QCOMPARE(w.serit_sirasi_sozlugu(),
                 QStringList({"asterix", "cizim", "dosya", "varliklar", "analiz", "gorunum", "raporlama"}));
        QCOMPARE(w.ribbon->tabText(0), QString("ASTERIX"));
        QVERIFY(!w.serit_sirasini_uygula(order(w.serit_sirasi_sozlugu())));
        QVERIFY(!w._varlik_kayit_zamanlayici || !w._varlik_kayit_zamanlayici->isActive());  // applying saves nothing
        QVERIFY(w.serit_sirasini_uygula(Json("not a list")));  // cleaned: the default order
        QCOMPARE(w.serit_sirasi_sozlugu(), RibbonMixin::SERIT_VARSAYILAN_SIRA);
        QCOMPARE(log.count("Şerit sekme sırası bir liste değil"), 1);
        // Unknown entries are dropped and reported together in one line, including the number 7,
        // which is no tab key at all. The valid "cizim" is still applied and moves to the front.
        QVERIFY(w.serit_sirasini_uygula(json_text::loads(R"(["gone", 7, "cizim"])")));
        QCOMPARE(w.serit_sirasi_sozlugu().first(), QString("cizim"));
        QCOMPARE(log.count("Şerit sekme sırasında bilinmeyen sekmeler yok sayıldı: gone, 7"), 1);
        w.serit_sirasini_uygula(Json(nullptr));  // nothing stored: quietly the default
        // Both earlier warnings begin with these words, the one for a value that is no list and
        // the one for unknown tabs. A count that stays at two shows that null added none.
        QCOMPARE(log.count("Şerit sekme sırası"), 2);
        QVERIFY(!w._varlik_kayit_zamanlayici || !w._varlik_kayit_zamanlayici->isActive());
        // A user's drag on the tab bar asks for a save; applying does not.
        w.ribbon->tabBar()->moveTab(2, 0);
        QVERIFY(w._varlik_kayit_zamanlayici && w._varlik_kayit_zamanlayici->isActive());
    }

    void button_orders() {
        MainWindow w;
        LogCapture log;
        // One good member among three bad ones of different kinds: an unknown tab, a value that is
        // no list, and a list holding a list. Each is handled by itself, so the good one takes
        // effect and the others are only logged.
        w.serit_dugmelerini_uygula(json_text::loads(
            R"({"analiz": ["Temizle", "Tespit"], "bilinmeyen": ["x"], "cizim": "no list", "raporlama": [["bad"]]})"));
        QCOMPARE(w.tab_analysis->serit_sirasi().first(), QString("Temizle"));
        // The keys it does not name come back at their default index.
        QCOMPARE(w.serit_dugme_sozlugu(), json_text::loads(R"({"analiz": ["Temizle", "B_Tespit", "Roket1", "Kapsama",
            "Katman", "Canli_Ucus", "Eurocontrol", "Zil", "Tespit"]})"));
        QVERIFY(log.has("Şerit düğme sırası uygulanamadı (raporlama): "));
        QCOMPARE(log.count("Şerit düğme sırası bir liste değil (cizim)"), 1);
        QCOMPARE(log.count("Şerit düğme sıralarında bilinmeyen sekmeler yok sayıldı: bilinmeyen"), 1);
        w.serit_dugmelerini_uygula(Json("no map"));
        QCOMPARE(log.count("Şerit düğme sıraları bir sözlük değil"), 1);
        QCOMPARE(w.serit_dugme_sozlugu(), Json::object());
        w.serit_dugmelerini_uygula(json_text::loads(R"({"analiz": ["Temizle", "Tespit"], "bilinmeyen": ["x"]})"));
        QVERIFY(!w._varlik_kayit_zamanlayici || !w._varlik_kayit_zamanlayici->isActive());
        // The member of the unknown tab is still held here although serit_dugme_sozlugu() leaves
        // it out, as the check after the reset shows.
        QVERIFY(w._serit_dugme_son.contains("bilinmeyen"));
        // Reset drops the tab's member and asks for a save.
        w.tab_analysis->sifirla();
        QCOMPARE(w.serit_dugme_sozlugu(), Json::object());
        QVERIFY(w._varlik_kayit_zamanlayici->isActive());
        // A stored File-tab order survives a rebuild with other buttons.
        grant({"all"}, "admin");
        // "Gone" matches no button and is passed over. The admin's tab has more buttons than the
        // list names, so only the relative place of the two known ones is checked.
        w.serit_dugmelerini_uygula(json_text::loads(R"({"dosya": ["Cikis", "Gone", "Bilgi"]})"));
        QVERIFY(w.tab_file->serit_sirasi().indexOf("Cikis") < w.tab_file->serit_sirasi().indexOf("Bilgi"));
        sign_out();
        w.refresh_tab_file();
        QCOMPARE(w.tab_file->serit_sirasi(), QStringList({"Cikis", "Bilgi"}));
        // A bad stored File-tab member is reported by a rebuild, not raised from it.
        w.serit_dugmelerini_uygula(json_text::loads(R"({"dosya": [["bad"]]})"));
        w.refresh_tab_file();
        // One report comes from applying the list and the second from the rebuild that applies it
        // again. The rebuild must finish in spite of it, since it also runs when the user changes.
        QCOMPARE(log.count("Şerit düğme sırası uygulanamadı (dosya): "), 2);
    }

    // Three tab drags within a second give one save about 1.5 s after the last.
    void burst_gives_one_save() {
        auto w = window_of("ayse");
        QVERIFY(w->store_link->is_authenticated());
        QTabBar* bar = w->ribbon->tabBar();
        // The pauses of 300 ms are shorter than the delay of 1500 ms, so each move has to start
        // the waiting time afresh. The clock below is started after the last move, because the
        // delay counts from there.
        bar->moveTab(3, 0);
        QTest::qWait(300);
        bar->moveTab(4, 0);
        QTest::qWait(300);
        bar->moveTab(5, 0);
        QElapsedTimer since_last;
        since_last.start();
        const QStringList wanted = w->serit_sirasi_sozlugu();
        QVERIFY(wait_until([&] { return w->_ui_state_writes > 0; }, 15000));
        // The lower limit is 100 ms under the delay of 1500 ms, which leaves room for the
        // tolerance of timers and clocks. A save counted from the first move would come about 600
        // ms earlier and fail here.
        QVERIFY2(since_last.elapsed() >= 1400, qPrintable(QString::number(since_last.elapsed())));
        QVERIFY(w->_ui_state_last_ok);
        // Longer than the delay, so a second save still waiting would have been started by now and
        // would show in the count.
        QTest::qWait(2000);
        QCOMPARE(w->_ui_state_writes, 1);
        const Json s = stored_state(*peer_, peer_->users.ayse);
        QCOMPARE(s["serit_sirasi"], order(wanted));
        QCOMPARE(s["serit_dugmeleri"], Json::object());
        QCOMPARE(s["version"], Json(1));
        test_support::close_quietly(w);
    }

    // An editor's arrangement reaches the peer, comes back in the next window of
    // that user, and nobody else sees it.
    void arrangement_follows_the_user() {
        // Other keys of the stored state stay.
        link_->login("ayse", "ayse-parola");
        QVERIFY(link_->save_user_state(Json{{"version", 1}, {"varlik_duzeni", {{"a", 1}}}}).first);
        // Gives nullptr when the dock is of another type or has no such layer. The first use
        // checks the result before following it.
        const auto radars_item = [](MainWindow& w) -> QTreeWidgetItem* {
            auto* dock = qobject_cast<MapLayersDock*>(w.dck_layers);
            return dock ? dock->layer_items.value("asset:radars") : nullptr;
        };
        {
            auto w = window_of("ayse");
            QVERIFY(radars_item(*w));
            radars_item(*w)->setCheckState(0, Qt::Unchecked);  // a layer switched off is kept too
            w->ribbon->tabBar()->moveTab(2, 0);  // Analysis to the front
            QStringList seen;
            // Chooses the second entry of the button's menu in place of a user. The hook is static
            // and shared by all buttons, so the real version has to be put back right after the
            // event, or later menus would choose by themselves as well.
            RibbonButton::menu_calistir = [](QMenu& m, const QPoint&) -> QAction* { return m.actions().value(1); };
            QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(3, 3), QPoint(3, 3));
            QApplication::sendEvent(by_key(w->tab_analysis, "Tespit"), &ev);  // one place right
            RibbonButton::menu_calistir = [](QMenu& m, const QPoint& at) { return m.exec(at); };
            QVERIFY(wait_until([&] { return w->_ui_state_writes > 0; }, 15000));
            QVERIFY(w->_ui_state_last_ok);
            test_support::close_quietly(w);
        }
        const Json s = stored_state(*peer_, peer_->users.ayse);
        QCOMPARE(s["serit_sirasi"][0], Json("analiz"));
        QCOMPARE(s["serit_dugmeleri"]["analiz"][0], Json("B_Tespit"));
        // The window does not capture this key in the test, so it must come through the save as it
        // was. A write that replaced the whole record would lose it.
        QCOMPARE(s["varlik_duzeni"], (Json{{"a", 1}}));
        QCOMPARE(s["katman_duzeni"]["acik"]["asset:radars"], Json(false));
        {
            auto w = window_of("ayse");
            // window_of() only signs in and sets the link; it applies no stored state. Reading and
            // applying are two steps, and the second one works on what the first has fetched.
            w->fetch_ui_state();
            QVERIFY(w->apply_window_layout());  // the first window's geometry too
            QCOMPARE(radars_item(*w)->checkState(0), Qt::Unchecked);
            QCOMPARE(w->serit_sirasi_sozlugu().first(), QString("analiz"));
            QCOMPARE(w->tab_analysis->serit_sirasi().first(), QString("B_Tespit"));
            // Applying moves tabs and buttons just as a user would, yet it must not start the
            // timer. Otherwise each opening of a window would write back the state it had just
            // read.
            QVERIFY(!w->_varlik_kayit_zamanlayici || !w->_varlik_kayit_zamanlayici->isActive());
            test_support::close_quietly(w);
        }
        {
            auto w = window_of("veli");
            w->fetch_ui_state();
            QVERIFY(!w->apply_window_layout());
            QCOMPARE(radars_item(*w)->checkState(0), Qt::Checked);
            QCOMPARE(w->serit_sirasi_sozlugu(), RibbonMixin::SERIT_VARSAYILAN_SIRA);
            QCOMPARE(w->serit_dugme_sozlugu(), Json::object());
            test_support::close_quietly(w);
        }
    }

    void bad_stored_states_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("warning");
        QTest::newRow("not an object") << R"([1,2])" << "Oturum görünümü: kayıt yok (ilk giriş)";
        QTest::newRow("other version") << R"({"version": 99, "serit_sirasi": ["asterix"]})"
                                       << "Oturum görünümü sürümü uyumsuz (v99), yok sayılıyor";
        QTest::newRow("list in the order") << R"({"version": 1, "serit_sirasi": [["asterix"]]})" << "Şerit sekme sırası geri yüklenemedi";
    }
    void bad_stored_states() {
        QFETCH(QString, stored);
        QFETCH(QString, warning);
        link_->login("ayse", "ayse-parola");
        QVERIFY(link_->save_user_state(json_text::loads(stored.toStdString())).first);
        // The bad state is stored before the window is made, and the log capture starts after it.
        // The warning must therefore come from reading or applying the state, not from the
        // construction.
        auto w = window_of("ayse");
        LogCapture log;
        w->fetch_ui_state();
        w->apply_window_layout();
        QCOMPARE(w->serit_sirasi_sozlugu(), RibbonMixin::SERIT_VARSAYILAN_SIRA);
        QVERIFY(log.has(warning.toStdString()));
        QVERIFY(!w->_varlik_kayit_zamanlayici || !w->_varlik_kayit_zamanlayici->isActive());
        test_support::close_quietly(w);
    }

    // A peer that is down: a failed write, bounded by the time-out, nothing raised.
    void write_failure_is_bounded() {
        auto dead = std::make_shared<store_link::StoreLink>(store_peer::StorePeer::dead_url(), 2);
        QElapsedTimer t;
        t.start();
        // Called without a window, since the function works only on the link and the values handed
        // to it. A failure comes back as false with a reason, not as an exception, and the limit
        // of 10 s is a generous bound over the time-out of 2 s.
        const auto [ok, why] = ViewMemoryMixin::_write_ui_state(dead, Json{{"version", 1}}, "ui_state", 2);
        QVERIFY(!ok);
        QVERIFY(!why.empty());
        QVERIFY(t.elapsed() < 10000);
        // Logged out: nothing is written and no save is pretended.
        MainWindow w;
        QVERIFY(!w.save_ui_state_async());
        QVERIFY(!w.save_ui_state());
    }

    // A read that fails: the orders go back to their defaults (nothing of the
    // previous user stays), and no save writes over the record it could not read.
    void failed_read_writes_nothing_over() {
        config::set("UI_STATE_TIMEOUT_SEC", 2);
        MainWindow w;
        auto dead = std::make_shared<store_link::StoreLink>(store_peer::StorePeer::dead_url(), 2);
        // Gives the link a session without asking the peer, so the window takes the user as signed
        // in and really tries to read. Without a session it would be the logged-out case of the
        // previous test.
        dead->restore_session("tok", Json{{"username", "ayse"}});
        w.store_link = dead;
        // Both orders are moved away from their defaults first. Otherwise the later comparison
        // with the defaults would hold even if the failed read reset nothing.
        w.serit_sirasini_uygula(order({"asterix"}));
        w.serit_dugmelerini_uygula(json_text::loads(R"({"analiz": ["Temizle"]})"));
        LogCapture log;
        QElapsedTimer t;
        t.start();
        w.kullanici_ozellestirmelerini_yukle();
        // The time-out is 2 s, so two attempts one after the other would need about 4 s. The limit
        // allows one failed attempt.
        QVERIFY(t.elapsed() < 4000);
        QVERIFY(w._restored_ui_state.is_null());
        QVERIFY(!w.apply_window_layout());
        QCOMPARE(w.serit_sirasi_sozlugu(), RibbonMixin::SERIT_VARSAYILAN_SIRA);
        QCOMPARE(w.serit_dugme_sozlugu(), Json::object());
        QCOMPARE(log.count("Oturum görünümü okunamadı: "), 1);
        QVERIFY(!w._varlik_kayit_zamanlayici || !w._varlik_kayit_zamanlayici->isActive());
        QVERIFY(w._ui_state_okunamadi);
        // After a failed read the window does not know what the record holds, so both ways of
        // saving must refuse, and the background one must not even start a writer. The two
        // refusals together log the message once.
        QVERIFY(!w.save_ui_state_async());
        QVERIFY(!w._ui_state_yazici);
        QVERIFY(!w.save_ui_state());
        QCOMPARE(log.count("kayıtlı görünüm okunamamıştı, üzerine yazılmadı"), 1);
    }

    // A save replaces what it captured, drops what it read empty and keeps what it could not read.
    void save_keeps_keys_not_captured() {
        QVERIFY(link_->login("ayse", "ayse-parola").first);
        QVERIFY(link_->save_user_state(json_text::loads(
                                           R"({"version": 1, "serit_sirasi": ["cizim"], "serit_dugmeleri": {"analiz": ["Temizle"]},
                                               "katman_duzeni": {"a": 1}, "varlik_duzeni": {"b": 2}, "teshis_canli": {"ais:1": "03"}})"))
                    .first);
        // The last argument names the keys that were read and found empty. "teshis_canli" is in
        // the record and is removed; "camera" is not in it and does no harm. Keys that appear
        // neither there nor in the new values keep their stored contents.
        const auto [ok, why] = ViewMemoryMixin::_write_ui_state(link_, Json{{"version", 1}, {"serit_sirasi", order({"asterix"})}},
                                                                "ui_state", 5, {"teshis_canli", "camera"});
        QVERIFY2(ok, why.c_str());
        const Json s = stored_state(*peer_, peer_->users.ayse);
        QCOMPARE(s["serit_sirasi"], order({"asterix"}));
        QCOMPARE(s["serit_dugmeleri"], json_text::loads(R"({"analiz": ["Temizle"]})"));
        QCOMPARE(s["katman_duzeni"], (Json{{"a", 1}}));
        QCOMPARE(s["varlik_duzeni"], (Json{{"b", 2}}));
        QVERIFY(!s.contains("teshis_canli"));
    }

    // A save now settles the delayed and background saves first: no older write lands after it.
    void save_waits_for_the_background_write() {
        auto w = window_of("ayse");
        w->ribbon->tabBar()->moveTab(3, 0);
        QVERIFY(w->_varlik_kayit_zamanlayici->isActive());
        QVERIFY(w->save_ui_state_async());
        QVERIFY(w->save_ui_state_async());  // asks for one more after it
        // While the first background write is under way the second request only sets this flag.
        // One writer at a time keeps two writes from overtaking each other.
        QVERIFY(w->_ui_state_yeniden_yaz);
        // The direct save stops the timer, clears the request for another write and waits for the
        // running writer. If one of them were left, an older state could reach the peer after the
        // newer one.
        QVERIFY(w->save_ui_state());
        QVERIFY(!w->_varlik_kayit_zamanlayici->isActive());
        QVERIFY(!w->_ui_state_yeniden_yaz);
        QVERIFY(!w->_ui_state_yazici || w->_ui_state_yazici->isFinished());
        QVERIFY(wait_until([&] { return w->_ui_state_writes == 1; }, 15000));
        // Gives a write that was not settled the time to arrive. Two background saves and a direct
        // one were asked for, and the counter must still stand at 1.
        QTest::qWait(500);
        QCOMPARE(w->_ui_state_writes, 1);
        QCOMPARE(stored_state(*peer_, peer_->users.ayse)["serit_sirasi"], order(w->serit_sirasi_sozlugu()));
        test_support::close_quietly(w);
    }

    // ---- change of user ----

    void change_of_user() {
        // The editor's stored arrangement, made beforehand.
        link_->login("ayse", "ayse-parola");
        QVERIFY(link_->save_user_state(json_text::loads(
                                           R"({"version": 1, "serit_sirasi": ["cizim"], "serit_dugmeleri": {"dosya": ["Cikis", "Bilgi"]}})"))
                    .first);
        auto w = window_of("admin");
        QCOMPARE(w->tab_file->_gruplar().size(), 3);
        // A copy, because the shared link holds another token after the change of user. It is
        // needed at the end to show that the old session is closed on the peer.
        const std::string admin_token = *link_->token();
        // Cancelled after a refused password: nothing changes, no message; the
        // state was saved all the same and the session still holds on the peer.
        bool refused_attempt = false;
        // The login fails inside the dialog and the user then cancels. The checks afterwards show
        // that the failed attempt has not thrown away the admin's token, and get_me() shows that
        // the peer still accepts it.
        w->_giris_diyalogu = [&] {
            refused_attempt = !account_control::account_control().login("ayse", "wrong");
            return false;
        };
        {
            modal_script::BoxAnswers boxes;
            w->change_user_session();
            // Leaves time for a box that would be opened late from the event loop, so the empty
            // list does not merely mean that it was checked too early.
            QTest::qWait(300);
            QVERIFY(boxes.seen().isEmpty());
        }
        QVERIFY(refused_attempt);
        QVERIFY(stored_state(*peer_, peer_->users.admin).is_object());
        QVERIFY(link_->is_authenticated());
        QCOMPARE(*link_->token(), admin_token);
        QCOMPARE(link_->current_user()["username"], Json("admin"));
        QVERIFY(link_->get_me().first);
        w->_giris_diyalogu = [this] {
            sign_in("ayse");
            return true;
        };
        // Names the live sources that had to stop for the new user. The names are joined with a
        // comma in the message, and an empty list leaves that part out, as the last box of this
        // test shows.
        w->_canli_adim = [] { return QStringList({"FR24", "AIS"}); };
        {
            modal_script::BoxAnswers boxes;
            w->change_user_session();
            QCOMPARE(boxes.seen(), QStringList{QString("Information|Session switched: Ayşe Y.\n\n") +
                                               "Live tracking stopped due to insufficient permissions: " + "FR24, AIS"});
        }
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(w->tab_file->_gruplar().size(), 1);
        QCOMPARE(w->tab_file->serit_sirasi(), QStringList({"Cikis", "Bilgi"}));
        QCOMPARE(w->serit_sirasi_sozlugu().first(), QString("cizim"));
        QCOMPARE(w->lbl_current_user->text(), QString("Ayşe Y."));
        // The leaving session is over on the server.
        store_link::StoreLink probe(peer_->url(), 5);
        // Sent as a plain request because the old token is no longer in any link. The probe only
        // supplies the base URL. A 401 shows that the peer itself has ended the session and not
        // just the client forgotten it.
        http_opener::Request req;
        req.url = probe.base_url() + "/auth/me";
        req.headers.emplace_back("Authorization", "Bearer " + admin_token);
        req.timeout_s = 5;
        bool refused = false;
        try {
            (void)http_opener::open(req);
        } catch (const http_opener::HTTPError& e) {
            refused = e.code() == 401;
        }
        QVERIFY(refused);
        // The same user again: no step runs, the message is still shown.
        w->_canli_adim = [] { return QStringList({"X"}); };
        w->_tema_adim = [] { throw std::runtime_error("should not run"); };
        {
            modal_script::BoxAnswers boxes;
            w->change_user_session();
            QCOMPARE(boxes.seen(), QStringList{"Information|Session switched: Ayşe Y."});
        }
        test_support::close_quietly(w);
    }

    void failing_step_is_logged_and_the_rest_run() {
        MainWindow w;
        w._tema_adim = [] { throw std::runtime_error("no palette"); };
        LogCapture log;
        // The exception is caught for the step it came from and logged with that step's name, so
        // the other steps still run. The empty list means that no live source was stopped, not
        // that the change failed.
        QCOMPARE(w._kullanici_degisimini_uygula(), QStringList());
        QVERIFY(log.has("User switch — Theme could not be applied: no palette"));
        QVERIFY(!log.has("User switch — Live tracking could not be applied"));  // the live step ran and held
    }
};

int main(int argc, char** argv) {
    // Chromium, on which Qt WebEngine is built, refuses to start as root with its sandbox on. The
    // variable has to be set before the engine starts, and only for root, so that ordinary users
    // keep the sandbox.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // With the offscreen platform nothing should reach an X server. Removing DISPLAY keeps
    // libraries that look at the variable themselves from trying to connect to one.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    // Qt reads this attribute when the application object is created, so it must be set before
    // that. Qt WebEngine needs it to share its OpenGL context with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Made after the application object and destroyed before it, since the tests create widgets.
    // qExec() returns the number of failed tests as the exit code, 0 when all passed.
    TestRibbon t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_ribbon.moc"
