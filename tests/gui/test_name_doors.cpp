// Every name a user gives goes through one rule. Each door of the window (the
// record editors, a place category's name, emoji and field names, a group, a
// server project, Add New User, the display name in User Settings and Edit
// User) refuses a name past its bound, with a zero-width space or with a bidi
// override: one warning, the dialog left open, nothing stored. The peer's
// account routes refuse the same and the user names that read like another
// (a trailing blank, a NUL), and a password shorter than the program's. The
// names real writing needs are stored and shown as typed, and User Settings
// saves the name and theme before it looks at a new password.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/routes_store_api.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "utils/helpers.h"
#include "views/admin_console.h"
#include "views/defense.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"
#include "views/pin_board.h"
#include "views/preferences_view.h"
#include "views/sketch_tools.h"
#include "window/shell_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

using Step = modal_script::Step;
using group_model::AssetGroupPath;

// Takes the first QDialogButtonBox found anywhere under the dialog, so it suits dialogs that have
// one such box with a standard Ok button. Steps for dialogs that save through a button of their
// own press btn_save instead.
void click_ok(QWidget* d) { d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); }

// Finds a button by its exact caption, searching all descendants and returning the first match, or
// nullptr when none has that text. The comparison is literal, so case and any shortcut ampersand
// in the caption count.
QPushButton* button(QWidget* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Presses a button of the modal after the step returns, so the dialog it opens
// is the script's next modal.
void press_later(QAbstractButton* b) { QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection); }

// Reads one text column of the first row of a query result. No rows, or a cell that is not a
// string such as an SQL NULL, gives an empty string, so a comparison fails with a readable value
// instead of throwing. The key has to be one of the selected columns.
std::string text_of_cell(const Json& rows, const char* key) {
    return rows.empty() || !rows[0][key].is_string() ? std::string() : rows[0][key].get<std::string>();
}

// The three names every door refuses, with the message each gets.
struct BadName {
    // Goes into the failure tag only, after the door's own name, as in "Add Radar / bidi
    // override".
    const char* what;
    QString text;
};
const QString kZwsp = QStringLiteral("Ank\u200Bara");
const QString kBidi = QStringLiteral("Ankara\u202Eranka");

}  // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each one, so
// each test gets a peer of its own and no account or project made by one test is seen by the next.
// The temporary directory, by contrast, is shared by the whole run.
class TestNameDoors : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Held by pointer so that init() can build a new peer for each test and cleanup() can destroy
    // it at a chosen moment, after the links to it are gone.
    std::unique_ptr<store_peer::StorePeer> peer_;

    // The account control is reached through a global accessor and outlives each test's peer,
    // which is why init() points it at the new one and cleanup() takes that link away again.
    account_control::AccountControl& ac() { return account_control::account_control(); }
    peer::Db& db() { return peer_->ctx().db; }
    // The table name is joined into the SQL because a bound parameter cannot stand for an
    // identifier, so pass literals only. COUNT(*) yields a row even for an empty table, which
    // makes [0] valid, and the result is text so that it fits Door::state.
    std::string count(const char* table) {
        return std::to_string(db().query(std::string("SELECT COUNT(*) AS n FROM ") + table)[0]["n"].get<long long>());
    }
    // Returns the profile row of one user, or an empty array when the user or the profile does not
    // exist. The user name is bound as a parameter and matched by its exact spelling. Tests either
    // dump the whole result to detect a change or pick a column with text_of_cell.
    Json profile(const std::string& user) {
        return db().query("SELECT p.display_name AS display_name, p.settings AS settings FROM store_profiles p "
                          "JOIN users u ON u.id = p.user_id WHERE u.username = ?1",
                          {user});
    }
    // The window signed in to the peer as the administrator, its pushes recorded.
    std::unique_ptr<test_support::RecordedWindow> window() {
        auto t = std::make_unique<test_support::RecordedWindow>();
        // The window gets its own StoreLink, separate from the one init() hands to the account
        // control, so it needs its own login.
        t->w.store_link = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        t->w.store_link->login("admin", "admin-parola");
        // Set by hand because the login above goes straight to the link and not through the
        // window's own sign-in.
        t->w._db_authenticated = true;
        return t;
    }

private slots:
    void initTestCase() {
        // With the offscreen platform the DISPLAY variable is dropped from this process, so code
        // that looks for an X display later finds none.
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
        // Set before any peer or window is built, so whatever reads the variable during the tests
        // gets the temporary directory, which QTemporaryDir removes when the test object is
        // destroyed.
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
        // The hook is static and so applies to each AirDefenseDialog, including the one the Add
        // Air Defense door opens. A null buffer means the dialog gets no source data in this test,
        // and cleanupTestCase() has to empty the hook again.
        AirDefenseDialog::_kaynak = [] { return std::unique_ptr<QBuffer>(); };
    }
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        // A failed QVERIFY in init() makes Qt Test skip the test function, so no test runs against
        // a peer that did not start.
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        // Ends whatever session the shared account control still holds before its paths and its
        // link are changed for this test.
        ac().logout();
        ac().data_dir = dir.filePath("_data").toStdString();
        ac().ad_onbellegi = dir.filePath("_data/son_kullanicilar.json").toStdString();
        // The link is put in place before the login below, so that the administrator signs in to
        // this test's peer and not to one already destroyed.
        ac()._set_store_link(std::make_shared<store_link::StoreLink>(peer_->url(), 5));
        QVERIFY(ac().login("admin", "admin-parola"));
    }
    // Undoes init() in reverse: log out while the peer still answers, drop the link, and only then
    // destroy the peer. Resetting the peer first would leave the logout with a link to a server
    // that is gone.
    void cleanup() {
        ac().logout();
        ac()._set_store_link(nullptr);
        peer_.reset();
    }
    void cleanupTestCase() {
        AirDefenseDialog::_kaynak = {};
        config::reset_overrides();
    }

    // ------------------------------------------------------------ the window

    void every_door_of_the_window() {
        // Table-driven: each Door says how to open a dialog, type a name and read the state a
        // stored name would change. One window serves the whole table, which works because a
        // refused name leaves nothing behind for the next run.
        auto tw = window();
        MainWindow& w = tw->w;
        // The route starts with no points and is selected in the list below, because the Add
        // Flight Point door needs a current route and its state counts the points of
        // flight_routes[0].
        Json route = Json{{"id", "r1"}, {"name", "Rota"}, {"points", Json::array()}, {"rcs_model", "MIG29"}};
        w.flight_routes = Json::array({route});
        w.update_route_list();
        w._rota_agaci()->setCurrentRow(0);
        // Rename Group needs a group to rename. With the name passed in, no dialog opens here. It
        // has to exist before the table runs, since that door's state reads the last group path,
        // and this one stays the last as long as New Group stores nothing.
        QVERIFY(w.group_model_olustur("radar", {}, QStringLiteral("Kuzey")));

        // The modals of one run come in a fixed order: those of before, the dialog with the name,
        // the warning, the same dialog again if stays_open, then as many as after says. For Add
        // New User that is the admin panel, the user dialog, the warning, the user dialog, the
        // admin panel.
        struct Door {
            const char* what;
            QString label;  // the field as the message names it
            int max;
            std::function<void()> run;
            std::vector<Step> before;                          // modals before the one with the name
            std::function<void(QWidget*, const QString&)> fill;  // writes the name, presses OK
            // Returned as text so that counts and JSON dumps can share one comparison, made before
            // and after the run.
            std::function<std::string()> state;                // what a stored name would change
            // False for the doors that use a QInputDialog: its accept() closes it before the name
            // is judged, so after the warning there is no dialog left to find.
            bool stays_open = true;
            // The category and admin doors open their editor from another modal, which is still on
            // screen when the editor closes and must be closed too, or run() would not return.
            int after = 0;  // modals left to close when the name's is done
        };
        // The radar's name is typed into an editable combo box, so the step sets the edit text and
        // does not pick an item from the list.
        auto radar_name = [](QWidget* m, const QString& n) {
            auto* d = qobject_cast<shell_dialogs::RadarDialog*>(m);
            d->cmb_name->setEditText(n);
            click_ok(d);
        };
        // Builds the step for one field of the category editor: 0 is the name, 1 the emoji, 2 a
        // custom field's name. For 1 and 2 the category is called "Kule", a good name, so the
        // warning can only be about the field under test. With category(2), for example, the bad
        // text goes into a new field row and the message must say "Field Name".
        auto category = [](int which) {
            return [which](QWidget* m, const QString& n) {
                auto* d = qobject_cast<pin_board::CategoryEditorDialog*>(m);
                d->txt_name->setText(which == 0 ? n : QStringLiteral("Kule"));
                if (which == 1) d->txt_emoji->setText(n);
                if (which == 2) d->_add_field_row(n);
                click_ok(d);
            };
        };
        // These three steps drive the dialog underneath and never close it, so each door that uses
        // one of them has an after of 1.
        const Step open_editor = [](QWidget* m) { press_later(button(m, "New Category")); };
        const Step add_user = [](QWidget* m) { press_later(qobject_cast<admin_console::AdminPanelDialog*>(m)->btn_add); };
        const Step edit_veli = [](QWidget* m) {
            // The user is looked up by the text in column 0, so the step does not depend on the
            // order in which the panel lists accounts. The row must be selected before Edit is
            // pressed, as the button has no other way to know which user is meant.
            auto* p = qobject_cast<admin_console::AdminPanelDialog*>(m);
            for (int r = 0; r < p->table->rowCount(); ++r)
                if (p->table->item(r, 0)->text() == "veli") p->table->selectRow(r);
            press_later(p->btn_edit);
        };
        // The lambdas capture the window by reference, which holds because the table and the
        // window both live to the end of this function. Each state reads the very store its door
        // would write to: a list in the window, the saved categories, or a table of the peer.
        const std::vector<Door> doors = {
            {"Add Radar", "Radar Name", 100, [&] { w.add_radar(); }, {}, radar_name,
             [&] { return std::to_string(w.radars.size()); }},
            {"Add Air Defense", "System Name", 100, [&] { w.add_air_defense(); }, {},
             [](QWidget* m, const QString& n) {
                 qobject_cast<AirDefenseDialog*>(m)->name_edit->setText(n);
                 click_ok(m);
             },
             [&] { return std::to_string(w.defense_manager->systems.size()); }},
            {"Create Route", "Route Name", 100, [&] { w.add_new_route(); }, {},
             [](QWidget* m, const QString& n) {
                 qobject_cast<editor_dialogs::RouteEditDialog*>(m)->name_edit->setText(n);
                 click_ok(m);
             },
             [&] { return std::to_string(w.flight_routes.size()); }},
            {"Add Flight Point", "Point Name", 100, [&] { w.add_flight_point(); }, {},
             [](QWidget* m, const QString& n) {
                 qobject_cast<editor_dialogs::FlightPointDialog*>(m)->name_edit->setText(n);
                 click_ok(m);
             },
             [&] { return std::to_string(w.flight_routes[0]["points"].size()); }},
            {"Add Launch Point", "Point Name", 100, [&] { w.add_ballistic_point_ribbon(); }, {},
             [](QWidget* m, const QString& n) {
                 auto* d = qobject_cast<editor_dialogs::BallisticDialog*>(m);
                 d->name_edit->setText(n);
                 d->buttons->button(QDialogButtonBox::Ok)->click();
             },
             [&] { return std::to_string(w.launch_points.size()); }},
            {"Add Place", "Name", 100, [&] { w.add_place_at_location(39.9, 32.8, 900.0); }, {},
             [](QWidget* m, const QString& n) {
                 qobject_cast<pin_board::PlaceDialog*>(m)->txt_name->setText(n);
                 click_ok(m);
             },
             [&] { return std::to_string(w.places.size()); }},
            {"Add Object", "Object Name", 100,
             [&] {
                 // Adding an object from the context menu relies on the last clicked point, so it
                 // is set anew before each run, as a click on the map would leave it.
                 w.last_clicked_point = Json{{"lat", 39.9}, {"lon", 32.8}, {"alt", 900.0}};
                 w.add_obstacle_from_context();
             },
             {},
             [](QWidget* m, const QString& n) {
                 qobject_cast<sketch_tools::FeatureEditDialog*>(m)->txt_name->setText(n);
                 click_ok(m);
             },
             [&] { return std::to_string(w.obstacles.size()); }},
            {"New Category: name", "Category Name", 100, [&] { w._open_category_manager(); }, {open_editor},
             category(0), [] { return pin_board::load_user_categories().dump(); }, true, 1},
            {"New Category: emoji", "Emoji", 100, [&] { w._open_category_manager(); }, {open_editor}, category(1),
             [] { return pin_board::load_user_categories().dump(); }, true, 1},
            {"New Category: field name", "Field Name", 100, [&] { w._open_category_manager(); }, {open_editor},
             category(2), [] { return pin_board::load_user_categories().dump(); }, true, 1},
            {"New Group", "Group name", 60, [&] { w.group_model_olustur("radar"); }, {},
             [](QWidget* m, const QString& n) {
                 // An input dialog has no button box to search for here, so the step calls
                 // accept(), which has the same effect as pressing OK.
                 auto* d = qobject_cast<QInputDialog*>(m);
                 d->setTextValue(n);
                 d->accept();
             },
             [&] { return std::to_string(w._varlik_agaci("radar")->grup_yollari().size()); }, false},
            {"Rename Group", "Group name", 60, [&] { w.group_model_yeniden_adlandir("radar", AssetGroupPath{"Kuzey"}); }, {},
             [](QWidget* m, const QString& n) {
                 auto* d = qobject_cast<QInputDialog*>(m);
                 d->setTextValue(n);
                 d->accept();
             },
             [&] { return json_text::compact(Json(w._varlik_agaci("radar")->grup_yollari().back().json())); }, false},
            {"Save to Server: project", "Project name", 100, [&] { w.save_project_to_server(); }, {},
             [](QWidget* m, const QString& n) {
                 auto* d = qobject_cast<QInputDialog*>(m);
                 d->setTextValue(n);
                 d->accept();
             },
             [&] { return count("store_projects"); }, false},
            {"Add New User", "Username", 64, [&] { w.show_admin_panel(); }, {add_user},
             [](QWidget* m, const QString& n) {
                 auto* d = qobject_cast<admin_console::UserEditDialog*>(m);
                 d->edt_username->setText(n);
                 // A password of 11 characters, above the minimum of 8, leaves the user name as
                 // the only thing to refuse.
                 d->edt_password->setText("uzun-parola");
                 d->btn_save->click();
             },
             [&] { return count("users"); }, true, 1},
            {"Edit User: display name", "Display name", 100, [&] { w.show_admin_panel(); }, {edit_veli},
             [](QWidget* m, const QString& n) {
                 auto* d = qobject_cast<admin_console::UserEditDialog*>(m);
                 d->edt_display_name->setText(n);
                 d->btn_save->click();
             },
             [&] { return profile("veli").dump(); }, true, 1},
            {"User Settings: display name", "Display name", 100, [&] { w.show_user_settings(); }, {},
             [](QWidget* m, const QString& n) {
                 auto* d = qobject_cast<UserSettingsDialog*>(m);
                 d->edt_display_name->setText(n);
                 d->btn_save->click();
             },
             [&] { return profile("admin").dump(); }},
        };
        // One character past the largest bound in the table, so the same text is too long for the
        // bounds of 60, 64 and 100 alike.
        const BadName bad[] = {{"101 characters", QString(101, 'N')}, {"zero-width space", kZwsp}, {"bidi override", kBidi}};
        for (const Door& door : doors) {
            for (const BadName& b : bad) {
                const QString tag = QString::fromUtf8(door.what) + " / " + b.what;
                // A 101-character name is within a group's bound only past 60.
                const QString message =
                    b.text.size() > 100 ? door.label + QStringLiteral(" can be at most %1 characters (this one has 101).")
                                                           .arg(door.max)
                                        : door.label + QStringLiteral(" must be a single line without control characters.");
                // Read just before the run, not once for the whole table, so each name is compared
                // with the state it actually met.
                const std::string before = door.state();
                QStringList said;
                QString left_open;
                // Remembers which dialog took the name. It is only compared as an address
                // afterwards, to tell the same dialog left open from a new one of the same kind.
                QWidget* named = nullptr;
                modal_script::ModalScript script(15000);
                for (const Step& s : door.before) script.then(s);
                script.then([&](QWidget* m) {
                          named = m;
                          door.fill(m, b.text);
                      })
                    .then([&](QWidget* m) {
                        auto* box = qobject_cast<QMessageBox*>(m);
                        // If something other than a message box turns up, its window title is
                        // recorded instead, so the comparison below shows what appeared in place
                        // of the warning.
                        said << (box ? box->text() : "not a box: " + m->windowTitle());
                        modal_script::click_button(m, "OK");
                    });
                if (door.stays_open)
                    script.then([&](QWidget* m) {
                        // A second warning, or a dialog that closed itself, would put some other
                        // modal here, and its title then becomes the failure text.
                        left_open = m == named ? "open" : m->windowTitle();
                        qobject_cast<QDialog*>(m)->reject();
                    });
                for (int i = 0; i < door.after; ++i) script.then([](QWidget* m) { qobject_cast<QDialog*>(m)->reject(); });
                // The script must be running before the door is opened, because run() blocks in
                // the modal dialogs until the steps have closed them.
                script.start();
                door.run();
                // Checked first, since a script that ran out of time leaves the recorded texts
                // incomplete. The titles in the message show how far it got.
                QVERIFY2(!script.timed_out(), qPrintable(tag + ": " + script.titles().join(" / ")));
                // Comparing the whole list requires exactly one recorded text with exactly these
                // words.
                QCOMPARE(said, QStringList{message});
                if (door.stays_open) QVERIFY2(left_open == "open", qPrintable(tag + ": " + left_open));
                QVERIFY2(door.state() == before, qPrintable(tag));
            }
        }
        // Covers the whole table at once: no refused name was pushed by the window, and the setup
        // at the top pushed nothing either.
        QVERIFY(tw->pushes.empty());
    }

    // "⚓️ Liman" (a variation selector) and "خرم‌آباد" (a non-joiner between
    // letters) are stored as typed, listed as typed, and a stored one edits again.
    void names_real_writing_needs() {
        auto tw = window();
        MainWindow& w = tw->w;
        // U+200C belongs to the same Unicode category of format characters as the refused U+200B,
        // so a rule that simply banned the category would reject this Persian name. U+FE0F is a
        // mark that selects the emoji form of the anchor before it.
        const QString anchor = QStringLiteral("⚓\uFE0F Liman"), persian = QStringLiteral("خرم\u200Cآباد");
        {
            modal_script::ModalScript script(15000);
            script.then([&](QWidget* m) {
                qobject_cast<shell_dialogs::RadarDialog*>(m)->cmb_name->setEditText(anchor);
                click_ok(m);
            });
            script.start();
            w.add_radar();
            QVERIFY(!script.timed_out());
        }
        QCOMPARE(w.radars.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(w.radars[0]["name"].get<std::string>()), anchor);
        QVERIFY(w._varlik_agaci("radar")->topLevelItemCount() == 1);
        // Only the start is compared, so the row may show more text after the name. The name
        // itself must come first and unaltered.
        QVERIFY2(w._varlik_agaci("radar")->topLevelItem(0)->text(0).startsWith(anchor),
                 qPrintable(w._varlik_agaci("radar")->topLevelItem(0)->text(0)));
        {
            modal_script::ModalScript script(15000);
            script.then([&](QWidget* m) {
                qobject_cast<pin_board::PlaceDialog*>(m)->txt_name->setText(persian);
                click_ok(m);
            });
            script.start();
            w.add_place_at_location(33.49, 48.35, 1150.0);
            QVERIFY(!script.timed_out());
        }
        QCOMPARE(w.places.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(w.places[0]["name"].get<std::string>()), persian);
        // Edited again with its name untouched: the dialog takes it as it took it.
        {
            // Takes the text the edit dialog opens with, to show that the stored name reaches the
            // field unchanged before it is saved again.
            QString shown;
            modal_script::ModalScript script(15000);
            script.then([&](QWidget* m) {
                auto* d = qobject_cast<pin_board::PlaceDialog*>(m);
                shown = d->txt_name->text();
                // Changing only the note gives the save a visible effect: the new note proves that
                // OK was accepted, and the name beside it must still be the one typed at first.
                d->txt_note->setPlainText("Lorestan");
                click_ok(m);
            });
            script.start();
            w.edit_place_by_id(QString::fromStdString(w.places[0]["id"].get<std::string>()));
            QVERIFY(!script.timed_out());
            QCOMPARE(shown, persian);
        }
        QCOMPARE(QString::fromStdString(w.places[0]["note"].get<std::string>()), QString("Lorestan"));
        QCOMPARE(QString::fromStdString(w.places[0]["name"].get<std::string>()), persian);
        QCOMPARE(tw->pushed("radar "), 1);
        // Two pushes for the place, one when it was added and one when its note was edited. The
        // radar was added once and not edited.
        QCOMPARE(tw->pushed("place "), 2);
    }

    // Save writes the display name and the theme, then refuses the short new
    // password: the settings stay saved, the password unchanged.
    void user_settings_saves_before_the_password() {
        auto tw = window();
        QStringList said;
        bool open_after = false;
        modal_script::ModalScript script(15000);
        script
            .then([](QWidget* m) {
                auto* d = qobject_cast<UserSettingsDialog*>(m);
                // The blanks around the name are deliberate: two before and one after go in, and
                // the stored name checked below has none. The non-joiner inside it stays.
                d->edt_display_name->setText(QStringLiteral("  Yönetici خرم\u200Cآباد "));
                d->cmb_theme->setCurrentText("Dark");
                // The old password is the right one and the new one has 7 characters, one too few,
                // so its length is the only reason left to refuse.
                d->edt_old_pass->setText("admin-parola");
                d->edt_new_pass->setText("1234567");
                d->btn_save->click();
            })
            .then([&](QWidget* m) {
                auto* box = qobject_cast<QMessageBox*>(m);
                said << m->windowTitle() + "|" + (box ? box->text() : QString());
                modal_script::click_button(m, "OK");
            })
            .then([&](QWidget* m) {
                open_after = qobject_cast<UserSettingsDialog*>(m) != nullptr;
                qobject_cast<QDialog*>(m)->reject();
            });
        script.start();
        tw->w.show_user_settings();
        QVERIFY(!script.timed_out());
        QCOMPARE(said, QStringList{"Warning|The password must be at least 8 characters."});
        QVERIFY(open_after);
        // The settings column holds JSON as text, so it is parsed before the fields are compared.
        // The theme picked as "Dark" is stored in lower case.
        const Json settings = json_text::loads(text_of_cell(profile("admin"), "settings"));
        QCOMPARE(QString::fromStdString(settings["display_name"].get<std::string>()), QStringLiteral("Yönetici خرم\u200Cآباد"));
        QCOMPARE(settings["theme"], Json("dark"));
        // A new link has no session yet, so this login succeeds only if the old password is still
        // the one on the peer.
        store_link::StoreLink fresh(peer_->url(), 5);
        QVERIFY(fresh.login("admin", "admin-parola").first);
    }

    // ------------------------------------------------------------ the peer

    // Every account route holds what it is given to the same rule, before
    // anything is stored; a user name takes no hidden character and no blank
    // at either end, and no route takes a password shorter than the program's.
    void every_account_route_of_the_peer() {
        // Two sessions are needed: the administrator creates and updates accounts, while the
        // routes for one's own settings and password are called as an ordinary user.
        store_link::StoreLink admin(peer_->url(), 5);
        QVERIFY(admin.login("admin", "admin-parola").first);
        store_link::StoreLink veli(peer_->url(), 5);
        QVERIFY(veli.login("veli", "veli-parola").first);
        const long long veli_id = peer_->users.veli;
        const std::string long_name(101, 'n'), zwsp = "ad\u200Bmin", bidi = "edi\u202Etor";
        struct Row {
            const char* what;
            // The call is kept as a function and made only in the loop below, after the tables
            // have been read. Calling while the rows were being built would let a wrongly stored
            // name slip into the "before" state.
            std::function<store_link::Result()> call;
            std::string said;  // the peer's refusal
        };
        // The returned function copies its arguments because they are gone by the time it is
        // called. Each call uses a new link that has not logged in, as someone registering would.
        auto reg = [this](const std::string& user, const std::string& pw, const std::string& display = "x") {
            return [this, user, pw, display] { return store_link::StoreLink(peer_->url(), 5).register_(user, pw, display); };
        };
        // Copies the values but holds admin by reference, so these functions must not outlive this
        // test. A null settings value stands for none given, which lets one row put the bad name
        // inside the settings instead.
        auto create = [&admin](const std::string& user, const std::string& pw, const std::string& display = "",
                               const Json& settings = nullptr) {
            return [&admin, user, pw, display, settings] { return admin.create_user(user, pw, display, "editor", nullptr, settings); };
        };
        auto update = [&admin, veli_id](const Json& fields) { return [&admin, veli_id, fields] { return admin.update_user(veli_id, fields); }; };
        // The texts are the peer's own, compared word for word. The bounds differ: 64 characters
        // for a user name and 100 for a display name, so 101 is too long for both.
        const std::string user_long = "Kullanıcı adı en çok 64 karakter olabilir (101 karakter)",
                          user_hidden = "Kullanıcı adı tek satır olmalı, denetim karakteri içeremez",
                          user_blank = "Kullanıcı adı boşlukla başlayamaz ya da bitemez",
                          display_long = "Görünen ad en çok 100 karakter olabilir (101 karakter)",
                          display_hidden = "Görünen ad tek satır olmalı, denetim karakteri içeremez",
                          short_pw = "Şifre en az 8 karakter olmalı";
        // Each row is wrong in one respect only. Rows about display names and passwords use new
        // user names, so "already taken" cannot be the reason. The NUL rows give the length 7
        // because a plain C string would end at the NUL and send just "ed". Two update rows also
        // carry a valid role change, which must be dropped along with the refused field.
        const std::vector<Row> rows = {
            {"register: user name of 101", reg(long_name, "uzun-parola"), user_long},
            {"register: zero-width space", reg(zwsp, "uzun-parola"), user_hidden},
            {"register: bidi override", reg(bidi, "uzun-parola"), user_hidden},
            {"register: NUL", reg(std::string("ed\0itor", 7), "uzun-parola"), user_hidden},
            {"register: trailing blank", reg("admin ", "uzun-parola"), user_blank},
            {"register: joiner in a user name", reg("ed\u200Ditor", "uzun-parola"), user_hidden},
            {"register: display name of 101", reg("yeni1", "uzun-parola", long_name), display_long},
            {"register: display name with a bidi override", reg("yeni2", "uzun-parola", bidi), display_hidden},
            {"register: password a", reg("yeni3", "a"), short_pw},
            {"create: user name of 101", create(long_name, "uzun-parola"), user_long},
            {"create: zero-width space", create(zwsp, "uzun-parola"), user_hidden},
            {"create: bidi override", create(bidi, "uzun-parola"), user_hidden},
            {"create: NUL", create(std::string("ed\0itor", 7), "uzun-parola"), user_hidden},
            {"create: trailing blank", create("admin ", "uzun-parola"), user_blank},
            {"create: display name with a zero-width space", create("yeni4", "uzun-parola", zwsp), display_hidden},
            {"create: settings' display name", create("yeni5", "uzun-parola", "", Json{{"display_name", bidi}}), display_hidden},
            {"create: password a", create("yeni6", "a"), short_pw},
            {"update: display name of 101", update(Json{{"display_name", long_name}}), display_long},
            {"update: display name with a zero-width space", update(Json{{"display_name", zwsp}}), display_hidden},
            {"update: display name with a bidi override", update(Json{{"display_name", bidi}, {"role", "admin"}}), display_hidden},
            {"update: settings' display name", update(Json{{"settings", Json{{"display_name", zwsp}}}}), display_hidden},
            {"update: password a", update(Json{{"password", "a"}, {"role", "admin"}}), short_pw},
            {"own settings: display name", [&veli, &bidi] { return veli.save_my_settings(Json{{"display_name", bidi}}); }, display_hidden},
            {"own password: a", [&veli] { return veli.change_password("veli-parola", "a"); }, short_pw},
        };
        // The password hash and the role are included so that a change to an existing account
        // shows up, not just an added row. The fixed order makes the two results comparable as a
        // whole.
        const auto users_before = db().query("SELECT id, username, role, password_hash FROM users ORDER BY id");
        const auto profiles_before = db().query("SELECT * FROM store_profiles ORDER BY user_id");
        for (const Row& r : rows) {
            const auto [ok, answer] = r.call();
            QVERIFY2(!ok, r.what);
            // A refusal normally arrives as a string. Anything else is dumped to JSON, so a
            // mismatch can still be printed.
            const std::string text = answer.is_string() ? answer.get<std::string>() : answer.dump();
            QVERIFY2(text == "Sunucu hatası (400): " + r.said, (std::string(r.what) + ": " + text).c_str());
        }
        QCOMPARE(db().query("SELECT id, username, role, password_hash FROM users ORDER BY id"), users_before);
        QCOMPARE(db().query("SELECT * FROM store_profiles ORDER BY user_id"), profiles_before);

        // The names of real writing are display names; the bounds themselves are taken.
        QVERIFY(store_link::StoreLink(peer_->url(), 5).register_("yeni", "12345678", "خرم\u200Cآباد").first);
        QCOMPARE(QString::fromStdString(text_of_cell(profile("yeni"), "display_name")), QStringLiteral("خرم\u200Cآباد"));
        // Exactly at the bounds: 64 characters for the user name, 100 for the display name and 8
        // for the password. A check written with "at least" where "more than" is meant would fail
        // here.
        QVERIFY(admin.create_user(std::string(64, 'k'), "12345678", std::string(100, 'K')).first);
        QVERIFY(admin.update_user(veli_id, Json{{"display_name", "⚓\uFE0F Veli"}}).first);
        QCOMPARE(QString::fromStdString(text_of_cell(profile("veli"), "display_name")), QStringLiteral("⚓\uFE0F Veli"));
    }

    // A user name that reads as another is refused at registration and at
    // creation, before anything is stored: a second script, a blank or letter
    // that draws nothing, or the skeleton of an existing account's name. The
    // existing spellings stay taken, and a name in one script is a name.
    void user_names_that_read_alike_are_one_name() {
        store_link::StoreLink admin(peer_->url(), 5);
        QVERIFY(admin.login("admin", "admin-parola").first);
        // Two different refusals. The first judges the name by itself, by its scripts and
        // characters. The second needs the existing accounts, since the name is well formed and
        // only reads like one of theirs.
        const std::string spoof = "Sunucu hatası (400): Kullanıcı adı tek bir yazı sisteminde, adlarda kullanılan "
                                  "karakterlerle yazılmalı (karışık alfabe, bölünmez boşluk ya da görünmeyen harf olamaz)",
                          alike = "Sunucu hatası (400): Kullanıcı adı var olan bir hesabın adıyla aynı okunuyor";
        struct Row {
            const char* what;
            std::string name;
            std::string said;
        };
        // "admin" and "veli" are already accounts on the peer. "adrnin" shows the second refusal:
        // all its letters are plain Latin, but r and n together look like m, so it reads as
        // "admin". A leading U+0430 with "dmin" mixes Cyrillic and Latin and gets the first
        // refusal even though it looks the same as "admin".
        const std::vector<Row> rows = {
            {"Braille blank", "admin\u2800", spoof},
            {"Khmer vowel that draws nothing", "admin\u17B4", spoof},
            {"Cyrillic a", "\u0430dmin", spoof},
            {"capitals", "ADMIN", alike},
            {"a capital first", "Admin", alike},
            {"no-break space inside", "ve\u00A0li", spoof},
            {"r and n for m", "adrnin", alike},
            {"Cyrillic i in a Latin name", "v\u0435li", spoof},
        };
        const auto users_before = db().query("SELECT id, username, role, password_hash FROM users ORDER BY id");
        for (const Row& r : rows) {
            const auto reg = store_link::StoreLink(peer_->url(), 5).register_(r.name, "uzun-parola", "x");
            // The same name goes through both doors, open registration and the administrator's
            // creation, and both answers must be identical.
            const auto made = admin.create_user(r.name, "uzun-parola", "", "editor");
            for (const auto& [ok, answer] : {reg, made}) {
                QVERIFY2(!ok, r.what);
                const std::string text = answer.is_string() ? answer.get<std::string>() : answer.dump();
                QVERIFY2(text == r.said, (std::string(r.what) + ": " + text).c_str());
            }
        }
        QCOMPARE(db().query("SELECT id, username, role, password_hash FROM users ORDER BY id"), users_before);
        // The spellings themselves are still taken, as before.
        for (const char* taken : {"admin", "veli"}) {
            const auto r = admin.create_user(taken, "uzun-parola", "", "editor");
            QVERIFY(!r.first);
            // The exact spelling gets the "taken" answer and not the "reads alike" one, so a plain
            // duplicate is still reported as such.
            QCOMPARE(r.second, Json("[USERNAME_TAKEN] Bu kullanıcı adı kullanılıyor"));
        }
        // Names in one script are names; a second that reads as one of them is not.
        QVERIFY(store_link::StoreLink(peer_->url(), 5).register_("ılgın", "uzun-parola", "x").first);
        // Written wholly in Cyrillic, and the next wholly in Arabic script. It is the mixing that
        // is refused, not the script.
        QVERIFY(admin.create_user("иван", "uzun-parola", "", "editor").first);
        QVERIFY(admin.create_user("علی", "uzun-parola", "", "editor").first);
        const auto second = admin.create_user("ILGIN", "uzun-parola", "", "editor");
        QVERIFY(!second.first);
        QCOMPARE(second.second, Json(alike));
    }

    // User names as a Turkish reader reads them, at the peer's two doors: ı
    // and i, I and İ are two letters, so each pair is two accounts that log in
    // by their own names; a name in other capitals, or with a mark that draws
    // nothing new, is refused beside the one it reads as.
    void user_names_as_a_turkish_reader_reads_them() {
        // This test registers far more names within a minute than the others do, so both limits
        // are raised to keep them from refusing a call and hiding the answer about the name.
        const int limit = peer::store::settings().max_registrations_per_minute;
        const int network_limit = peer::store::settings().max_registrations_per_network_per_minute;
        peer::store::settings().max_registrations_per_minute = 1000;
        peer::store::settings().max_registrations_per_network_per_minute = 1000;
        // The settings are shared by the process, and a failing QVERIFY returns at once, so the
        // old limits are put back by a scope guard that runs on each way out.
        const auto restore = qScopeGuard([limit, network_limit] {
            peer::store::settings().max_registrations_per_minute = limit;
            peer::store::settings().max_registrations_per_network_per_minute = network_limit;
        });
        store_link::StoreLink admin(peer_->url(), 5);
        QVERIFY(admin.login("admin", "admin-parola").first);
        const std::string alike = "Sunucu hatası (400): Kullanıcı adı var olan bir hesabın adıyla aynı okunuyor",
                          loose = "Sunucu hatası (400): Kullanıcı adı harflerini birleşik yazmalı: harften ayrı "
                                  "eklenmiş ya da yeni bir şey çizmeyen işaret (i'nin üstünde ikinci bir nokta gibi) olamaz";
        struct Pair {
            const char* first;
            const char* second;
            std::string said;  // empty: the second is an account of its own
        };
        const std::vector<Pair> pairs = {
            {"ılgın", "ilgin", ""},          {"sıla", "sila", ""},           {"ılkay", "ilkay", ""},
            {"ILKIN", "İLKİN", ""},          {"editor", "EDITOR", alike},    {"viewer", "Viewer", alike},
            {"şule", "ŞULE", alike},         {"editor", "edi\u0307tor", loose}, {"viewer", "vi\u0307ewer", loose},
            {"editor", "editor\u0307", loose},
        };
        for (const Pair& p : pairs) {
            const std::string what = std::string(p.first) + " / " + p.second;
            // Some first names stand in several rows, such as "editor", and must be registered
            // only once. Registering one again would fail as taken and stop the test.
            if (db().query("SELECT id FROM users WHERE username = ?1", {std::string(p.first)}).empty()) {
                const auto made = store_link::StoreLink(peer_->url(), 5).register_(p.first, "uzun-parola", "x");
                QVERIFY2(made.first, (what + ": " + made.second.dump()).c_str());
            }
            // By registration, then by the administrator's creation.
            const auto reg = store_link::StoreLink(peer_->url(), 5).register_(p.second, "uzun-parola", "x");
            // The order matters where two names are expected: registration makes the account, so
            // creation must then find that very spelling taken. Where a refusal is expected, both
            // get the same text.
            const auto made = admin.create_user(p.second, "uzun-parola", "", "viewer");
            if (p.said.empty()) {
                // Two names: registration makes it, the administrator then finds it taken by its own spelling.
                QVERIFY2(reg.first, (what + ": " + reg.second.dump()).c_str());
                QCOMPARE(made.second, Json("[USERNAME_TAKEN] Bu kullanıcı adı kullanılıyor"));
            } else {
                for (const auto& r : {reg, made}) {
                    QVERIFY2(!r.first, what.c_str());
                    QCOMPARE(r.second, Json(p.said));
                }
            }
        }
        // Each account logs in by its own name, and only by it.
        for (const Pair& p : pairs) {
            // Run after the whole table, so it also shows that the accounts made later did not
            // disturb the earlier ones.
            QVERIFY2(store_link::StoreLink(peer_->url(), 5).login(p.first, "uzun-parola").first, p.first);
            if (p.said.empty()) QVERIFY2(store_link::StoreLink(peer_->url(), 5).login(p.second, "uzun-parola").first, p.second);
        }
        // The password is the administrator's real one, so it is the spelling that fails: the
        // likeness that blocks a new account does not open an existing one.
        QVERIFY(!store_link::StoreLink(peer_->url(), 5).login("ADMIN", "admin-parola").first);
    }

    // Accounts made before the names had keys ("Admin" beside "admin", as the
    // peer once took them) get theirs when the database opens: each still logs
    // in by its own spelling, and no third spelling of the name is taken.
    void accounts_made_before_the_keys_get_theirs_when_the_database_opens() {
        // Hashed by the peer's own code, so that the rows written straight into the table can be
        // used to log in later. Going through the routes is no option, since they would refuse
        // "eski" beside "Eski".
        const auto hash = peer_->server().auth().hash_password("eski-parola");
        for (const char* name : {"Eski", "eski"})
            db().query("INSERT INTO users (username, password_hash, role, created_at) VALUES (?1, ?2, 'viewer', 0)", {name, hash});
        // Gives both accounts a profile row too, so that apart from their missing keys they look
        // like accounts the peer made.
        db().query("INSERT INTO store_profiles (user_id, display_name) SELECT id, username FROM users WHERE username IN ('Eski', 'eski')");
        // Keys made by another rule are made again.
        db().query("UPDATE users_name_rule SET version = 'eski kural'");
        // A key that is present but wrong. It is not NULL, so filling in missing keys alone would
        // leave it; it is replaced only if the changed rule version makes the peer compute all
        // keys again.
        db().query("UPDATE users SET name_key = 'yanlis', name_key_other = 'yanlis' WHERE username = 'veli'");
        // Stands for opening the database again: it runs on a schema that already exists, and it
        // must come after the edits above to have something to repair.
        peer_->server().auth().init_schema();
        // Checks both cases together: no key is missing, as for the two inserted accounts, and
        // none still has the wrong value given to "veli".
        QCOMPARE(db().query("SELECT COUNT(*) AS n FROM users WHERE name_key IS NULL OR name_key = 'yanlis'")[0]["n"], Json(0));
        for (const char* name : {"Eski", "eski"})
            QVERIFY2(store_link::StoreLink(peer_->url(), 5).login(name, "eski-parola").first, name);
        store_link::StoreLink admin(peer_->url(), 5);
        QVERIFY(admin.login("admin", "admin-parola").first);
        // "ESKİ" reads as the two old accounts and "VELİ" as "veli". The second is refused only
        // because veli's key was made again; with the wrong key left in place nothing would match.
        for (const char* third : {"ESKİ", "VELİ"}) {
            const auto r = admin.create_user(third, "uzun-parola", "", "viewer");
            QVERIFY2(!r.first, third);
            QCOMPARE(r.second, Json("Sunucu hatası (400): Kullanıcı adı var olan bir hesabın adıyla aynı okunuyor"));
        }
    }
};

// Provides main() with the application object the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestNameDoors)
#include "test_name_doors.moc"
