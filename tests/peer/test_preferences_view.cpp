// The user settings dialog against the peer: what it shows from the stored
// settings, what Save writes and applies, the password change, and each way
// the server can fail it; the ribbon's menu opens it.

#include "views/preferences_view.h"

#include "config.h"
#include "peer/routes_store_api.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/peer_fixture.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/sign_in_view.h"
#include "views/skin_control.h"
#include "window/desk_shell.h"
#include "window/desk_shell_startup.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace ps = peer::store;
using modal_script::BoxAnswers;

namespace {

// These constants have the form "title|text", as BoxAnswers::seen() reports a box. They are
// compared whole, so a change to the dialog's wording has to be made here too.
const QString kSaved = "Success|Settings saved successfully.";
const QString kNotSaved = "Settings Not Saved|Your settings could not be written to the server; they will apply to "
                          "this session but may not persist on next login.";
const QString kChanged = "Success|Your password has been changed.";
const QString kWrongOld = "Error|Old password is incorrect!";
const QString kNoChange =
    "Error|The password could not be changed: the server could not be reached or refused the request.";
const QString kBoth = "Error|To change password, you must enter both old and new password.";

// A status of 400 or more gets an error body, anything else an empty object. A time-out is made
// with status 200 and a long delay: the answer would be a success, but it comes after the client
// has stopped waiting.
ps::Fault fault(const std::string& method, const std::string& path, int status, int delay_ms = 0) {
    ps::Fault f;
    f.method = method;
    f.path = path;
    f.status = status;
    f.body = status >= 400 ? R"({"error":"olmadı"})" : "{}";
    f.delay_ms = delay_ms;
    return f;
}

// The shared controller whose session the dialog shows. What a test changes through it outlives
// the test unless cleanup() undoes it.
account_control::AccountControl& ac() { return account_control::account_control(); }

// The server's copy of the user's settings, read by a login of its own.
Json stored_settings(const std::string& url, const std::string& user, const std::string& password) {
    // A separate controller with its own link, so the result shows what the server holds and not
    // what the session in ac() remembers. Gives null when the login is refused, so the caller must
    // pass the password that is valid at that moment.
    account_control::AccountControl other(std::make_shared<store_link::StoreLink>(url, 5));
    if (!other.login(user, password)) return nullptr;
    return other.get_current_user_settings();
}

}  // namespace

// A test signs in on the shared controller, builds the dialog, sets up the answers to the coming
// message boxes and clicks Save. The answers must be in place before the click, because a modal
// box holds click() until it is closed. Then the boxes seen, the dialog's result, the theme and
// the server's copy are compared. Session, store link, faults and theme live outside the dialog,
// so init() sets them up anew.
class TestPreferencesView : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;
    // Lives for the whole run, because XDG_CACHE_HOME is pointed at it once, in initTestCase().
    std::unique_ptr<QTemporaryDir> cache_;

    // A failed QVERIFY in a helper marks the test as failed but returns only from the helper; the
    // caller's next lines still run.
    void sign_in(const std::string& user = "ayse", const std::string& password = "ayse-parola") {
        QVERIFY(ac().login(user, password));
    }
    // Replaces the settings held in the session without a request to the server, so odd values
    // such as a numeric theme can be tried. Call it after sign_in(), whose login sets up the
    // session.
    void settings(const Json& s) { ac()._oturum["settings"] = s; }

private slots:
    void initTestCase() {
        cache_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CACHE_HOME", cache_->path().toUtf8());
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
    }
    void init() {
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        // The 2 keeps the wait short: the faults with a 4000 ms delay have to outlast it.
        ac()._set_store_link(std::make_shared<store_link::StoreLink>(peer_->url(), 2));
        ps::clear_faults();
        // Starting from light lets a test that ends in dark show that the dialog applied the
        // theme.
        skin_control::apply_theme("light");
    }
    // The order matters: faults go first so that none can hit the logout, the logout still has its
    // link, and the link is dropped before the peer it points to is destroyed.
    void cleanup() {
        ps::clear_faults();
        ac().logout(1);
        ac()._set_store_link(nullptr);
        peer_.reset();
    }

    // ---- what it shows ----

    void shape_of_the_dialog() {
        sign_in();
        UserSettingsDialog d;
        QCOMPARE(d.windowTitle(), QString("User Settings"));
        QCOMPARE(d.minimumSize(), QSize(420, 280));
        // The same value as the minimum, which fixes the dialog's size.
        QCOMPARE(d.maximumSize(), QSize(420, 280));
        QVERIFY(!(d.windowFlags() & Qt::WindowContextHelpButtonHint));
        QStringList items;
        for (int i = 0; i < d.cmb_theme->count(); ++i) items << d.cmb_theme->itemText(i);
        QCOMPARE(items, QStringList({"System", "Light", "Dark"}));
        QVERIFY(!d.cmb_theme->isEditable());
        QCOMPARE(d.edt_old_pass->echoMode(), QLineEdit::Password);
        QCOMPARE(d.edt_new_pass->echoMode(), QLineEdit::Password);
        QCOMPARE(d.btn_save->text(), QString("Save"));
        QCOMPARE(d.btn_cancel->text(), QString("Close"));
        // show() and not exec(): the test keeps control, click() runs the handler at once, and
        // result() can be read on the next line.
        d.show();
        d.btn_cancel->click();
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    // Theme: the exact lower-case "dark" and "light" select their entry, while "Dark", "blue", an
    // empty string, null and a number fall back to System. Name: a missing key gives the login
    // name "ayse", but a key that is present is taken as it is, so empty and null give an empty
    // field and 12 gives "12".
    void fills_from_the_stored_settings_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("combo");
        QTest::newRow("dark") << R"({"theme":"dark","display_name":"Ayşe"})" << "Ayşe" << "Dark";
        QTest::newRow("light") << R"({"theme":"light","display_name":""})" << "" << "Light";
        QTest::newRow("blue") << R"({"theme":"blue"})" << "ayse" << "System";
        QTest::newRow("Dark") << R"({"theme":"Dark"})" << "ayse" << "System";
        QTest::newRow("empty theme") << R"({"theme":""})" << "ayse" << "System";
        QTest::newRow("null theme") << R"({"theme":null,"display_name":null})" << "" << "System";
        QTest::newRow("number theme") << R"({"theme":5,"display_name":12})" << "12" << "System";
        QTest::newRow("nothing") << R"({})" << "ayse" << "System";
        // A name of 300 characters must arrive uncut, so the field may not have a shorter maximum
        // length.
        QTest::newRow("long name") << QString(R"({"display_name":"%1"})").arg(QString(300, 'n')) << QString(300, 'n')
                                   << "System";
    }

    void fills_from_the_stored_settings() {
        QFETCH(QString, settings);
        QFETCH(QString, name);
        QFETCH(QString, combo);
        sign_in();
        // this-> is needed because the local variable made by QFETCH hides the method of the same
        // name.
        this->settings(json_text::loads(settings.toStdString()));
        UserSettingsDialog d;
        QCOMPARE(d.edt_display_name->text(), name);
        QCOMPARE(d.cmb_theme->currentText(), combo);
    }

    void nobody_logged_in() {
        // No sign_in() before this, so there is neither a stored name nor a theme to show.
        UserSettingsDialog d;
        QCOMPARE(d.edt_display_name->text(), QString());
        QCOMPARE(d.cmb_theme->currentText(), QString("System"));
        d.show();
        d.cmb_theme->setCurrentText("Dark");
        // One box is expected and the second answer is a spare: an unexpected extra box is
        // answered too and then shows up as a difference in the list.
        BoxAnswers boxes({"OK", "OK"});
        d.btn_save->click();
        // Nothing could be written, the theme still applies for this run.
        QCOMPARE(boxes.seen(), QStringList({kNotSaved}));
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(skin_control::get_theme_name(), QString("dark"));
    }

    // ---- Save ----

    void save_sends_the_trimmed_name_and_applies_the_theme() {
        sign_in();
        UserSettingsDialog d;
        d.show();
        // Blanks and the tab at the ends must go, the blank inside the name must stay.
        d.edt_display_name->setText("  Ayşe Kaya \t");
        d.cmb_theme->setCurrentText("Dark");
        BoxAnswers boxes({"OK", "OK"});
        d.btn_save->click();
        QCOMPARE(boxes.seen(), QStringList({kSaved}));
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(skin_control::get_theme_name(), QString("dark"));
        // The save is checked on both sides: first the server's copy through a login of its own,
        // then the copy in the running session.
        const Json stored = stored_settings(peer_->url(), "ayse", "ayse-parola");
        QCOMPARE(QString::fromStdString(stored.value("display_name", "")), QString("Ayşe Kaya"));
        QCOMPARE(QString::fromStdString(stored.value("theme", "")), QString("dark"));
        QCOMPARE(QString::fromStdString(ac().get_current_user_settings().value("display_name", "")),
                 QString("Ayşe Kaya"));
    }

    void an_empty_name_is_sent_empty() {
        sign_in();
        UserSettingsDialog d;
        d.show();
        d.edt_display_name->setText("   ");
        d.cmb_theme->setCurrentText("System");
        BoxAnswers boxes({"OK"});
        d.btn_save->click();
        QCOMPARE(boxes.seen(), QStringList({kSaved}));
        const Json stored = stored_settings(peer_->url(), "ayse", "ayse-parola");
        // The default "?" tells a missing key from a stored empty string: if the name had not been
        // sent, "?" would come back and the comparison would fail.
        QCOMPARE(QString::fromStdString(stored.value("display_name", "?")), QString());
        // The label "System" is stored in lower case, like the other theme names.
        QCOMPARE(QString::fromStdString(stored.value("theme", "")), QString("system"));
    }

    void a_new_session_reads_them_and_starts_dark() {
        sign_in();
        {
            UserSettingsDialog d;
            d.show();
            d.edt_display_name->setText("Ayşe Yeni");
            d.cmb_theme->setCurrentText("Dark");
            BoxAnswers boxes({"OK"});
            d.btn_save->click();
            QCOMPARE(boxes.seen(), QStringList({kSaved}));
        }
        ac().logout(1);
        // Undoes the dark theme that Save applied, so the dark found further down can only come
        // from the settings read at the new login.
        skin_control::apply_theme("light");
        sign_in();
        desk_shell::kullanici_temasini_uygula();  // the start-up's step
        QCOMPARE(skin_control::get_theme_name(), QString("dark"));
        // The name alone would not show that the colours changed with it, so one palette entry is
        // checked too.
        QCOMPARE(skin_control::get_palette().value("window_bg").toString(), QString("#1e1e1e"));
        UserSettingsDialog again;
        QCOMPARE(again.edt_display_name->text(), QString("Ayşe Yeni"));
        QCOMPARE(again.cmb_theme->currentText(), QString("Dark"));
    }

    // A missing, null or empty theme counts as "system" and ends as light. Other values are kept
    // as the theme's name even if no such theme exists: "Dark" stays "Dark" and 5 becomes "5",
    // both with the light background.
    void start_up_theme_step_bad_input_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("window_bg");
        QTest::newRow("dark") << R"({"theme":"dark"})" << "dark" << "#1e1e1e";
        QTest::newRow("Dark") << R"({"theme":"Dark"})" << "Dark" << "#ffffff";
        QTest::newRow("none") << R"({})" << "light" << "#ffffff";  // "system", light off Windows
        QTest::newRow("null") << R"({"theme":null})" << "light" << "#ffffff";
        QTest::newRow("empty") << R"({"theme":""})" << "light" << "#ffffff";  // "system" too, as on a change of user
        QTest::newRow("number") << R"({"theme":5})" << "5" << "#ffffff";
    }

    void start_up_theme_step_bad_input() {
        QFETCH(QString, settings);
        QFETCH(QString, name);
        QFETCH(QString, window_bg);
        sign_in();
        this->settings(json_text::loads(settings.toStdString()));
        // Starting from dark, the rows that expect a white background show that the step really
        // applied something.
        skin_control::apply_theme("dark");
        desk_shell::kullanici_temasini_uygula();
        QCOMPARE(skin_control::get_theme_name(), name);
        QCOMPARE(skin_control::get_palette().value("window_bg").toString(), window_bg);
    }

    // A failed write is told once and never called a success; the rest of Save goes on.
    void failed_write_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("delay_ms");
        QTest::newRow("401") << 401 << 0;
        QTest::newRow("500") << 500 << 0;
        // The status is a success, but the answer is held back for 4000 ms, so the client sees no
        // answer in time.
        QTest::newRow("time-out") << 200 << 4000;
    }

    void failed_write() {
        QFETCH(int, status);
        QFETCH(int, delay_ms);
        sign_in();
        // "Eski" differs from the name typed below, so a session updated in spite of the failed
        // write would be noticed.
        settings(Json{{"theme", "light"}, {"display_name", "Eski"}});
        // Added after the sign-in, and for the PUT on the settings path, so other requests are not
        // affected.
        ps::add_fault(fault("PUT", "/api/db/user/settings", status, delay_ms));
        UserSettingsDialog d;
        d.show();
        d.edt_display_name->setText("Yeni");
        d.cmb_theme->setCurrentText("Dark");
        BoxAnswers boxes({"OK", "OK", "OK"});
        QElapsedTimer t;
        t.start();
        d.btn_save->click();
        // A generous upper bound: it catches a Save that hangs and does not measure speed.
        QVERIFY2(t.elapsed() < 15000, "Save waited without end");
        QCOMPARE(boxes.seen(), QStringList({kNotSaved}));
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(skin_control::get_theme_name(), QString("dark"));
        // The session keeps what it had.
        QCOMPARE(QString::fromStdString(ac().get_current_user_settings().value("display_name", "")), QString("Eski"));
    }

    void failed_write_then_a_password_change() {
        sign_in();
        ps::add_fault(fault("PUT", "/api/db/user/settings", 500));
        UserSettingsDialog d;
        d.show();
        d.edt_old_pass->setText("ayse-parola");
        d.edt_new_pass->setText("yeni-parola");
        BoxAnswers boxes({"OK", "OK", "OK"});
        d.btn_save->click();
        // The order is part of the check: the failed settings are reported first, and the password
        // is still changed afterwards. No kSaved box may follow.
        QCOMPARE(boxes.seen(), QStringList({kNotSaved, kChanged}));
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    // An account the server holds no profile row for: its answer is a refusal,
    // and the dialog says so instead of calling it saved.
    void a_save_that_writes_no_row_is_not_saved() {
        // Added to the login accounts directly, so the sign-in works although the settings have no
        // row to go to.
        peer_->server().auth().add_user("eski", "eski-parola", "editor");
        sign_in("eski", "eski-parola");
        UserSettingsDialog d;
        d.show();
        d.cmb_theme->setCurrentText("Dark");
        BoxAnswers boxes({"OK", "OK"});
        d.btn_save->click();
        QCOMPARE(boxes.seen(), QStringList({kNotSaved}));
        // After a refused write the session must not take over the theme either, or the dialog
        // would later show a value the server does not hold.
        QVERIFY(!ac().get_current_user_settings().contains("theme"));
    }

    // The demo's editor, as a local run starts it: Dark saved from the ribbon's
    // dialog, then a new login through the login dialog starts dark.
    void the_demo_editor_keeps_a_saved_theme() {
        // A second peer beside the one from init(), with the demo data and without https, which is
        // why its address is asked for with url(false).
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.demo_seed = true;
        peer_fixture::PeerFixture demo(o);
        QVERIFY2(demo.ok(), demo.error().c_str());
        ac()._set_store_link(std::make_shared<store_link::StoreLink>(demo.server().url(false), 5));
        // The script is started before exec(), which does not return until the dialog closes. The
        // step is handed the open modal widget and leaves it alone if it is not the login dialog.
        const auto log_in_through_the_dialog = [] {
            sign_in_view::LoginDialog dlg;
            modal_script::ModalScript script;
            script.then([](QWidget* m) {
                auto* d = qobject_cast<sign_in_view::LoginDialog*>(m);
                if (!d) return;
                d->cmb_user->setCurrentText("editor");
                d->edt_pass->setText("editor");
                d->btn_login->click();
            });
            script.start();
            return dlg.exec() == QDialog::Accepted;
        };
        QVERIFY(log_in_through_the_dialog());
        {
            MainWindow w;
            // Takes the place of the menu's popup, which would wait for a click: the entry is
            // found by its text and triggered.
            w._kullanici_menusu_calistir = [](QMenu& m, const QPoint&) {
                for (QAction* a : m.actions())
                    if (a->text() == "User Settings") a->trigger();
            };
            QStringList seen;
            modal_script::ModalScript script;
            script.then([&](QWidget* m) {
                auto* d = qobject_cast<UserSettingsDialog*>(m);
                if (!d) return;
                d->cmb_theme->setCurrentText("Dark");
                BoxAnswers boxes({"OK", "OK"});
                d->btn_save->click();
                // Copied out because the BoxAnswers object ends with this step, while the
                // comparison is made after the dialog has closed.
                seen = boxes.seen();
            });
            script.start();
            w.btn_user_settings->click();
            // Waits until the step has run and no modal window is left; comparing earlier could
            // find the list still empty.
            QTRY_VERIFY_WITH_TIMEOUT(script.done() == 1 && !QApplication::activeModalWidget(), 10000);
            QCOMPARE(seen, QStringList({kSaved}));
        }
        ac().logout(1);
        skin_control::apply_theme("light");
        QVERIFY(log_in_through_the_dialog());
        desk_shell::kullanici_temasini_uygula();  // the start-up's step after the login
        QCOMPARE(skin_control::get_theme_name(), QString("dark"));
        QCOMPARE(skin_control::get_palette().value("window_bg").toString(), QString("#1e1e1e"));
        // Sign out while the demo peer is still running, then point the shared controller back at
        // the peer from init(). The demo peer is local and is destroyed on return, and cleanup()
        // needs a link that still has a peer behind it.
        ac().logout(1);
        ac()._set_store_link(std::make_shared<store_link::StoreLink>(peer_->url(), 2));
    }

    // ---- the password ----

    void one_password_field_stops_after_the_settings() {
        // Both halves of the rule: first the old password alone, then the new one alone. The theme
        // changes with each pass, Dark and then Light, so the second pass cannot succeed on what
        // the first one left behind.
        for (const bool old_only : {true, false}) {
            sign_in();
            UserSettingsDialog d;
            d.show();
            d.cmb_theme->setCurrentText(old_only ? "Dark" : "Light");
            (old_only ? d.edt_old_pass : d.edt_new_pass)->setText(" x ");
            BoxAnswers boxes({"OK", "OK"});
            d.btn_save->click();
            // No kSaved box, although the settings were written: that box is held back when the
            // password part stops the save.
            QCOMPARE(boxes.seen(), QStringList({kBoth}));
            QVERIFY(d.isVisible());
            // The dialog has not been closed; Rejected is the value result() holds from the start.
            QCOMPARE(d.result(), int(QDialog::Rejected));
            QCOMPARE((old_only ? d.edt_old_pass : d.edt_new_pass)->text(), QString(" x "));
            // Settings and theme went through before the password was looked at.
            QCOMPARE(skin_control::get_theme_name(), QString(old_only ? "dark" : "light"));
            QCOMPARE(QString::fromStdString(stored_settings(peer_->url(), "ayse", "ayse-parola").value("theme", "")),
                     QString(old_only ? "dark" : "light"));
        }
    }

    void a_changed_password_clears_both_fields_first() {
        sign_in();
        UserSettingsDialog d;
        d.show();
        d.edt_old_pass->setText("ayse-parola");
        d.edt_new_pass->setText(" yeni parola ");  // as typed, blanks and all
        QStringList at_success;
        modal_script::ModalScript script;
        // Reads the two fields while the first success box is still open. Both must be empty by
        // then, which gives just the separator "|".
        script.then([&](QWidget* m) {
                  at_success << d.edt_old_pass->text() + "|" + d.edt_new_pass->text();
                  modal_script::click_button(m, "OK");
              })
            .click("OK");
        script.start();
        d.btn_save->click();
        // Two boxes, one for the password and one for the settings, both with the same title.
        QCOMPARE(script.titles(), QStringList({"Success", "Success"}));
        QCOMPARE(at_success, QStringList({"|"}));
        QCOMPARE(d.result(), int(QDialog::Accepted));
        ac().logout(1);
        // The old password must have stopped working, and the new one must work with its outer
        // blanks. They belong to the password, whereas the display name is trimmed.
        QVERIFY(!ac().login("ayse", "ayse-parola"));
        QVERIFY(ac().login("ayse", " yeni parola "));
    }

    // The peer's own refusal of a wrong password gives kWrongOld; the injected failures give the
    // general text. The 403 row has a different error body, so the status 403 alone must not be
    // read as a wrong old password.
    void a_refused_change_keeps_the_fields_data() {
        QTest::addColumn<QString>("old_password");
        QTest::addColumn<int>("status");  // 0: no fault
        QTest::addColumn<int>("delay_ms");
        QTest::addColumn<QString>("box");
        QTest::newRow("wrong old password") << "yanlis" << 0 << 0 << kWrongOld;
        QTest::newRow("500") << "ayse-parola" << 500 << 0 << kNoChange;
        QTest::newRow("401") << "ayse-parola" << 401 << 0 << kNoChange;
        QTest::newRow("403 other") << "ayse-parola" << 403 << 0 << kNoChange;
        QTest::newRow("time-out") << "ayse-parola" << 200 << 4000 << kNoChange;
    }

    void a_refused_change_keeps_the_fields() {
        QFETCH(QString, old_password);
        QFETCH(int, status);
        QFETCH(int, delay_ms);
        QFETCH(QString, box);
        sign_in();
        // With status 0 there is no fault and the peer itself judges the password. The fault
        // covers the password request, not the settings, which are saved before it.
        if (status) ps::add_fault(fault("POST", "/api/db/auth/change-password", status, delay_ms));
        UserSettingsDialog d;
        d.show();
        d.edt_old_pass->setText(old_password);
        d.edt_new_pass->setText("yeni-parola");
        BoxAnswers boxes({"OK", "OK"});
        QElapsedTimer t;
        t.start();
        d.btn_save->click();
        QVERIFY(t.elapsed() < 15000);
        // The refusal stands alone, without a settings box before or after it.
        QCOMPARE(boxes.seen(), QStringList({box}));
        QVERIFY(d.isVisible());
        // Both fields keep their text, so the user can correct one of them and press Save again.
        QCOMPARE(d.edt_old_pass->text(), old_password);
        QCOMPARE(d.edt_new_pass->text(), QString("yeni-parola"));
    }

    // ---- the ribbon opens it ----

    void the_user_menu_opens_the_dialog() {
        sign_in();
        // Set in the session after the login, so finding "Ayşe Y." in the dialog shows that it
        // reads the session when it opens.
        settings(Json{{"display_name", "Ayşe Y."}, {"theme", "light"}});
        MainWindow w;
        w._kullanici_menusu_calistir = [](QMenu& m, const QPoint&) {
            for (QAction* a : m.actions())
                if (a->text() == "User Settings") a->trigger();
        };
        QString seen_name;
        modal_script::ModalScript script;
        script.then([&](QWidget* m) {
            auto* d = qobject_cast<UserSettingsDialog*>(m);
            if (!d) return;
            seen_name = d->edt_display_name->text();
            d->edt_display_name->setText("Ayşe Menüden");
            // The answer has to exist before the click, since the success box opens inside it, and
            // is removed as soon as the click returns.
            BoxAnswers* ok = new BoxAnswers({"OK"});
            d->btn_save->click();
            delete ok;
        });
        script.start();
        w.show_user_menu();
        QTRY_VERIFY_WITH_TIMEOUT(script.done() == 1 && !QApplication::activeModalWidget(), 10000);
        QCOMPARE(seen_name, QString("Ayşe Y."));
        // The ribbon shows the new name once the dialog is gone.
        QTRY_COMPARE(w.lbl_current_user->text(), QString("Ayşe Menüden"));
    }
};

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test of its own: it supplies the rows for the slot with the same name without the ending, with
// init() and cleanup() around each row.
QTEST_MAIN(TestPreferencesView)
#include "test_preferences_view.moc"
