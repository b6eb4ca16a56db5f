// The user editor and the administration panel offscreen against the peer.
#include "views/admin_console.h"

#include "server/account_control.h"
#include "config.h"
#include "peer/routes_store_api.h"
#include "support/store_modal.h"
#include "support/store_peer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using admin_console::AdminPanelDialog;
using admin_console::UserEditDialog;
namespace ps = peer::store;

namespace {

// Counts the recorded requests whose path starts with `prefix`, as rfind from position 0 can match
// only at the start. "/api/db/users" therefore also counts calls on a single account, while
// "/api/db/users/" counts only those. Tests call clear_seen just before the step they measure.
int count_requests(const std::string& method, const std::string& prefix) {
    int n = 0;
    for (const auto& s : ps::seen()) n += (s.method == method && s.path.rfind(prefix, 0) == 0);
    return n;
}

// The server's user list answered with this body.
ps::Fault users_answer(const std::string& body) {
    // A fault need not be an error: with status 200 it serves as a canned answer, which lets a
    // test show the panel lists that the peer's own accounts would not produce.
    ps::Fault f;
    f.method = "GET";
    f.path = "/api/db/users";
    f.status = 200;
    f.body = body;
    return f;
}

// Finds an account by the text shown in the first column; -1 when it is not listed, which the
// deletion test uses as proof that a row has gone.
int row_of(QTableWidget* t, const QString& name) {
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, 0) && t->item(r, 0)->text() == name) return r;
    return -1;
}

}  // namespace

// Runs the dialogs against a peer server created afresh for each test. Qt Test calls init before
// and cleanup after each test function, so accounts added, faults set or passwords changed in one
// test do not reach the next.
class TestAdminConsole : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;
    // Holds the data folder and the cached user list of the running test, and is deleted with its
    // contents when reset.
    std::unique_ptr<QTemporaryDir> dir_;

    // One object shared by all tests and by the dialogs, which are given no link of their own.
    // Whatever a test changes on it has to be put back by init or cleanup.
    account_control::AccountControl& ac() { return account_control::account_control(); }
    // Asks the account control for the list, so a test compares what was stored instead of what
    // the dialog's fields hold. An unknown name gives a null Json.
    Json server_user(const std::string& name) {
        Json all = ac().get_all_users();
        return all.contains(name) ? all[name] : Json();
    }

private slots:
    void initTestCase() { store_peer::set_client_settings(); }
    void init() {
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        dir_ = std::make_unique<QTemporaryDir>();
        // Signs out before the paths and the link change, so no session of an earlier test is
        // carried to the new peer. The login comes last because it needs that link, and as admin
        // because the user list is refused to other roles.
        ac().logout();
        ac().data_dir = dir_->filePath("_data").toStdString();
        ac().ad_onbellegi = dir_->filePath("_data/son_kullanicilar.json").toStdString();
        ac()._set_store_link(std::make_shared<store_link::StoreLink>(peer_->url(), 2));
        QVERIFY(ac().login("admin", "admin-parola"));
    }
    void cleanup() {
        // Signs out and drops the link while the peer still exists; the peer goes only when
        // nothing points at it any more.
        ac().logout();
        ac()._set_store_link(nullptr);
        peer_.reset();
        dir_.reset();
    }

    // ---------------------------------------------------------------- editor

    void editor_modes() {
        // Without a user name the dialog is in add mode: the name can be typed, a password is
        // required and the role starts at editor.
        UserEditDialog add;
        QCOMPARE(add.windowTitle(), QStringLiteral("New User"));
        QVERIFY(!add.is_edit);
        QVERIFY(add.edt_username->isEnabled());
        QCOMPARE(add.edt_password->placeholderText(), QStringLiteral("Required"));
        QCOMPARE(add.cmb_role->currentData().toString(), QStringLiteral("editor"));
        QCOMPARE(add.size(), QSize(350, 350));
        QCOMPARE(add.cmb_role->itemText(0), QString::fromUtf8("Viewer \u2014 read only, cannot modify"));

        // Unknown input must not break the editor: the role "bogus" falls back to editor, and the
        // permission "unknown" is ignored while "manage_pins" beside it is still ticked.
        UserEditDialog edit(nullptr, std::string("ayse"), "bogus", Json::array({"manage_pins", "unknown"}), "Ayşe");
        QCOMPARE(edit.windowTitle(), QStringLiteral("Edit User"));
        QVERIFY(!edit.edt_username->isEnabled());
        QCOMPARE(edit.edt_password->placeholderText(), QStringLiteral("Leave blank to keep unchanged"));
        QCOMPARE(edit.cmb_role->currentData().toString(), QStringLiteral("editor"));  // unknown role
        QVERIFY(edit.chk_manage_pins->isChecked());
        QVERIFY(!edit.chk_view_layers->isChecked());
        QCOMPARE(edit.edt_display_name->text(), QStringLiteral("Ayşe"));

        // For the admin account the role is locked, and the single entry "all" ticks every
        // permission box.
        UserEditDialog all(nullptr, std::string("admin"), "admin", Json::array({"all"}));
        QVERIFY(!all.cmb_role->isEnabled());
        for (auto* b : all.permission_boxes()) QVERIFY(b->isChecked());
        // Edit mode depends on whether a name was passed, not on its text, so even an empty name
        // opens the editor for an existing user.
        UserEditDialog empty_name(nullptr, std::string(""));
        QVERIFY(empty_name.is_edit);
    }

    void add_mode_saves() {
        store_modal::ModalAnswerer boxes;
        UserEditDialog dlg;
        // Three blanks count as no user name, so the save stops at the warning.
        dlg.edt_username->setText("   ");
        dlg.edt_password->setText("p");
        dlg._handle_save();
        QCOMPARE(boxes.summary(), QStringLiteral("warning:Warning:Username and password are required!"));

        // The blanks around the name are cut, but those of the password belong to it and must be
        // kept; the login at the end of this test works only with them.
        dlg.edt_username->setText(" mehmet ");
        dlg.edt_password->setText(" boşluklu ");
        dlg.chk_view_layers->setChecked(true);
        dlg.chk_manage_pins->setChecked(true);
        dlg._handle_save();
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("User added."));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        const Json u = server_user("mehmet");
        // No display name was typed, so the user name takes its place.
        QCOMPARE(u["display_name"], Json("mehmet"));
        // manage_pins comes first although view_layers was ticked first: the order sent does not
        // follow the order of the clicks.
        QCOMPARE(u["permissions"], (Json::array({"manage_pins", "view_layers"})));
        // Uses a separate link, so the administrator's session held by the account control stays
        // as it is.
        QVERIFY(store_link::StoreLink(peer_->url()).login("mehmet", " boşluklu ").first);

    }

    // A refused account says the server's reason, not a guess at it; the
    // dialog stays open with its fields. With no server to ask it says so.
    void add_mode_says_why_the_server_refused() {
        ps::UserSeed seed;
        seed.username = "mehmet";
        seed.password = "mehmet-parola";
        // Creates the account directly in the peer, so the dialog below is the first to meet the
        // taken name.
        ps::add_user(peer_->ctx(), seed);
        store_modal::ModalAnswerer boxes;
        // Two refusals of different shape: the exact name is answered with a code in brackets, the
        // same name in capitals with a plain message and status 400. Both have to reach the user
        // in full.
        const struct {
            const char* name;
            QString said;
        } rows[] = {
            {"mehmet", QStringLiteral("Could not add user: [USERNAME_TAKEN] Bu kullanıcı adı kullanılıyor")},
            {"MEHMET", QStringLiteral("Could not add user: Sunucu hatası (400): Kullanıcı adı var olan bir hesabın adıyla "
                                      "aynı okunuyor")},
        };
        for (const auto& r : rows) {
            UserEditDialog again;
            again.edt_username->setText(QString::fromUtf8(r.name));
            again.edt_password->setText("x-uzun-parola");
            again.btn_save->click();
            QCOMPARE(boxes.boxes.back().title, QStringLiteral("Error"));
            QCOMPARE(boxes.boxes.back().text, r.said);
            QVERIFY(again.result() != int(QDialog::Accepted));
            QCOMPARE(again.edt_username->text(), QString::fromUtf8(r.name));
        }
        // Nothing listens on this port, so the connection itself fails. The peer keeps running but
        // is no longer asked.
        ac()._set_store_link(std::make_shared<store_link::StoreLink>("http://127.0.0.1:1", 2));
        UserEditDialog unreachable;
        unreachable.edt_username->setText("ayse");
        unreachable.edt_password->setText("x-uzun-parola");
        unreachable.btn_save->click();
        // Only the start is compared, because the rest is the connection error's own wording,
        // which may differ between systems.
        QVERIFY2(boxes.boxes.back().text.startsWith(QStringLiteral("Could not add user: Sunucuya bağlanılamıyor: ")),
                 qPrintable(boxes.boxes.back().text));
    }

    void admin_role_sends_all() {
        store_modal::ModalAnswerer boxes;
        UserEditDialog dlg(nullptr, std::string("ayse"), "editor", Json::array({"manage_pins"}), "");
        // The roles stand in the order viewer, editor, admin, so index 2 is the administrator.
        dlg.cmb_role->setCurrentIndex(2);
        dlg._handle_save();
        QCOMPARE(boxes.summary(), QStringLiteral("information:Success:User updated."));
        const Json u = server_user("ayse");
        QCOMPARE(u["role"], Json("admin"));
        // Only manage_pins was ticked, yet "all" is stored: the administrator role replaces the
        // ticks.
        QCOMPARE(u["permissions"], Json::array({"all"}));
    }

    // The editor says when a ticked right cannot work for the chosen role: a
    // viewer's writes are refused by the server, an administrator's ticks unused.
    void the_note_names_ticked_rights_the_role_cannot_use() {
        UserEditDialog dlg(nullptr, std::string("veli"), "viewer", Json::array({"manage_assets", "view_layers"}), "");
        // Reads isHidden instead of isVisible, because the dialog is never shown here and
        // isVisible would be false for the label whatever its state.
        const auto note = [&] { return dlg.lbl_role_note->isHidden() ? QString() : dlg.lbl_role_note->text(); };
        // Of the two ticked rights only manage_assets is named, since viewing layers is something
        // a viewer can do.
        QVERIFY2(note().contains("Manage entities (Radar, Air Defense, etc.)"), qPrintable(note()));
        QVERIFY(note().contains("read-only"));
        QVERIFY(!note().contains("View map layers"));
        // The note needs room, so the dialog grows beyond its usual 350 and must return to exactly
        // that size once the note goes.
        QVERIFY(dlg.height() > 350);

        dlg.cmb_role->setCurrentIndex(1);  // editor: every tick can work
        QCOMPARE(note(), QString());
        QCOMPARE(dlg.size(), QSize(350, 350));

        dlg.cmb_role->setCurrentIndex(0);
        QVERIFY(!note().isEmpty());
        dlg.chk_manage_assets->setChecked(false);  // view_layers alone works for a viewer
        QCOMPARE(note(), QString());
        // With two unusable rights ticked, the note has to name both and not stop at the first.
        dlg.chk_manage_pins->setChecked(true);
        dlg.chk_run_live_analysis->setChecked(true);
        QVERIFY(note().contains("Add/edit/delete pins") && note().contains("Run live detection analysis (FR24)"));

        dlg.cmb_role->setCurrentIndex(2);
        QVERIFY(note().contains("every permission"));
        // Without ticks there is nothing to warn about, whichever of the two roles is asked for.
        QCOMPARE(UserEditDialog::role_note("admin", {}), QString());
        QCOMPARE(UserEditDialog::role_note("viewer", {}), QString());
    }

    void edit_mode_sends_only_what_was_typed() {
        store_modal::ModalAnswerer boxes;
        UserEditDialog dlg(nullptr, std::string("veli"), "viewer", Json(), "");
        ps::clear_seen();
        dlg._handle_save();
        // Role and permissions are sent on each save in one request. The blank password and
        // display name add none, so an untouched password is not overwritten.
        QCOMPARE(count_requests("PUT", "/api/db/users/"), 1);
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("User updated."));

        UserEditDialog full(nullptr, std::string("veli"), "viewer", Json(), "");
        full.edt_display_name->setText("  Veli Can ");
        full.edt_password->setText("yeni-parola");
        ps::clear_seen();
        full._handle_save();
        // One request each for role with permissions, display name and password. The display name
        // is stored without its outer blanks.
        QCOMPARE(count_requests("PUT", "/api/db/users/"), 3);
        QCOMPARE(server_user("veli")["display_name"], Json("Veli Can"));
        QVERIFY(store_link::StoreLink(peer_->url()).login("veli", "yeni-parola").first);
    }

    void edit_failures_stop_at_first() {
        store_modal::ModalAnswerer boxes;
        // The server knows no such account, so the first step fails. A display name is given too,
        // but the message is about the role, which shows that the save stopped there.
        UserEditDialog gone(nullptr, std::string("kimse"), "editor", Json(), "Ad");
        gone._handle_save();
        QCOMPARE(boxes.summary(), QStringLiteral("warning:Error:Could not update role/permissions (server access?)."));
        QVERIFY(gone.result() != int(QDialog::Accepted));

        UserEditDialog dlg(nullptr, std::string("veli"), "viewer", Json(), "");
        dlg.edt_display_name->setText("Yeni Ad");
        ps::Fault f;
        f.method = "PUT";
        // Accounts are addressed by number in the path, so the fault takes veli's id from the
        // peer.
        f.path = "/api/db/users/" + std::to_string(peer_->users.veli);
        f.status = 500;
        f.body = R"({"error":"x"})";
        // The fault is used up by one request, which lets the next save meet fresh answers.
        f.times = 1;
        ps::clear_seen();
        // The first PUT (role) fails.
        ps::add_fault(f);
        dlg._handle_save();
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("Could not update role/permissions (server access?)."));
        // Role taken, display name refused.
        ps::Fault pass = f;
        // Answers the role request with success without the peer handling it. Faults are used in
        // the order they were added, so the error added after it hits the second request, the
        // display name.
        pass.status = 200;
        pass.body = "{}";
        ps::add_fault(pass);
        ps::add_fault(f);
        dlg._handle_save();
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("Could not update display name."));
    }

    // ---------------------------------------------------------------- panel

    void panel_lists_users() {
        // The canned answer has to be set before the panel is created, because the constructor
        // already loads the list. The three rows cover a complete account, one that never signed
        // in, and one with an unknown role and no permissions.
        ps::add_fault(users_answer(R"({"users":[{"id":1,"username":"admin","role":"admin","last_login":"2024-03-01T08:15:00","permissions":["all"]},
                {"id":2,"username":"ayse","role":"editor","display_name":"Ayşe","permissions":["manage_pins","view_layers"]},
                {"id":3,"username":"x","role":"pilot","permissions":[]}]})"));
        AdminPanelDialog panel;
        QCOMPARE(panel.windowTitle(), QStringLiteral("User Management Panel"));
        QCOMPARE(panel.size(), QSize(550, 400));
        QCOMPARE(panel.table->rowCount(), 3);
        QCOMPARE(panel.table->item(0, 2)->text(), QStringLiteral("Admin"));
        // The T between date and time is shown as a blank. A missing last login gives a dash
        // instead, as the second row shows.
        QCOMPARE(panel.table->item(0, 4)->text(), QStringLiteral("2024-03-01 08:15:00"));
        QCOMPARE(panel.table->item(1, 1)->text(), QStringLiteral("Ayşe"));
        QCOMPARE(panel.table->item(1, 2)->text(), QStringLiteral("Editor"));
        QCOMPARE(panel.table->item(1, 3)->text(), QStringLiteral("manage_pins, view_layers"));
        QCOMPARE(panel.table->item(1, 4)->text(), QString::fromUtf8("\u2014"));
        // A role the panel does not know is shown under the server's own name for it.
        QCOMPARE(panel.table->item(2, 2)->text(), QStringLiteral("pilot"));
        QCOMPARE(panel.table->item(2, 3)->text(), QString());
        QCOMPARE(panel.lbl_kaynak->styleSheet(), QStringLiteral("color: gray; font-size: 11px;"));
    }

    // The server's texts are shown as text: a display name, a user name and a
    // role that turn their line around or split it are written out, and the
    // account is still found by the name the server gave.
    void panel_shows_the_servers_texts_as_text() {
        ps::add_fault(users_answer(R"({"users":[{"id":9,"username":"u\u202ex\nv","role":"r\u202e","display_name":"Bidi\u202eTers\nİki",
                "permissions":["p\u202e"],"last_login":"2024\u202e"}]})"));
        store_modal::ModalAnswerer boxes;
        AdminPanelDialog panel;
        QCOMPARE(panel.table->rowCount(), 1);
        QCOMPARE(panel.table->item(0, 0)->text(), QStringLiteral("u<U+202E>x<U+000A>v"));
        QCOMPARE(panel.table->item(0, 1)->text(), QStringLiteral("Bidi<U+202E>Ters<U+000A>İki"));
        QCOMPARE(panel.table->item(0, 2)->text(), QStringLiteral("r<U+202E>"));
        QCOMPARE(panel.table->item(0, 3)->text(), QStringLiteral("p<U+202E>"));
        QCOMPARE(panel.table->item(0, 4)->text(), QStringLiteral("2024<U+202E>"));
        panel.table->setCurrentCell(0, 0);
        // The answer is set before the command, because the question box blocks inside _del_user
        // until something answers it.
        boxes.answer(QMessageBox::No);
        panel._del_user();
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("Are you sure you want to delete user 'u<U+202E>x<U+000A>v'?"));
        // The selection gives back the server's exact name, not the written-out cell text; with
        // the latter no account would be found.
        QCOMPARE(panel._get_selected_username(), std::optional<std::string>("u\u202ex\nv"));
    }

    void panel_failure_note() {
        ac().logout();
        QVERIFY(ac().login("ayse", "ayse-parola"));  // not an administrator: the server refuses the list
        AdminPanelDialog panel;
        // An empty table alone could mean that there are no users, so the red note has to say that
        // the list could not be read.
        QCOMPARE(panel.table->rowCount(), 0);
        QCOMPARE(panel.lbl_kaynak->text(),
                 QString::fromUtf8("Could not retrieve user list \u2014 server unreachable or you do not have admin permissions."));
        QCOMPARE(panel.lbl_kaynak->styleSheet(), QStringLiteral("color: #d9534f; font-size: 11px;"));
        QVERIFY(panel.btn_add->isEnabled());
    }

    void panel_commands_without_selection() {
        store_modal::ModalAnswerer boxes;
        AdminPanelDialog panel;
        // Clears any current cell the freshly filled table may have, so both commands really start
        // without a selection.
        panel.table->setCurrentCell(-1, -1);
        ps::clear_seen();
        panel._edit_user();
        panel._del_user();
        QCOMPARE(boxes.summary(), QStringLiteral("warning:Warning:Select a user to edit. | warning:Warning:Select a user to delete."));
        // Both commands stop at their warning before asking the server anything.
        QVERIFY(ps::seen().empty());
    }

    void panel_delete_rules() {
        store_modal::ModalAnswerer boxes;
        AdminPanelDialog panel;
        // The account named admin is protected by the client itself: the refusal comes without a
        // question and without a request.
        panel.table->setCurrentCell(row_of(panel.table, "admin"), 0);
        ps::clear_seen();
        panel._del_user();
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("Default admin user cannot be deleted."));
        QVERIFY(ps::seen().empty());

        // "No" sends nothing.
        panel.table->setCurrentCell(row_of(panel.table, "veli"), 0);
        boxes.answer(QMessageBox::No);
        panel._del_user();
        QCOMPARE(boxes.boxes.back().title, QStringLiteral("Are you sure?"));
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("Are you sure you want to delete user 'veli'?"));
        QCOMPARE(count_requests("DELETE", "/api/db/users/"), 0);

        boxes.answer(QMessageBox::Yes);
        panel._del_user();
        // The row disappears because the list is loaded again after the deletion.
        QCOMPARE(row_of(panel.table, "veli"), -1);
        QCOMPARE(count_requests("DELETE", "/api/db/users/"), 1);

        // A refusal shows its box and still reloads.
        panel.table->setCurrentCell(row_of(panel.table, "ayse"), 0);
        ps::Fault f;
        f.method = "DELETE";
        // The star stands for any account number, so the test need not know ayse's.
        f.path = "/api/db/users/*";
        f.status = 500;
        f.body = "{}";
        ps::add_fault(f);
        boxes.answer(QMessageBox::Yes);
        // Forgets the loads made so far, so the count below covers this deletion alone.
        ps::clear_seen();
        panel._del_user();
        QCOMPARE(boxes.boxes.back().title, QStringLiteral("Failed to Delete"));
        QCOMPARE(boxes.boxes.back().text,
                 QStringLiteral("Could not delete 'ayse'. Server unreachable or this account may be protected."));
        QVERIFY(count_requests("GET", "/api/db/users") >= 2);  // the look-up and the reload
        // The server refused, so the reloaded list must still hold the account.
        QVERIFY(row_of(panel.table, "ayse") >= 0);
    }

    void panel_refuses_deleting_self() {
        store_modal::ModalAnswerer boxes;
        // A second administrator is needed here: signed in as admin, the rule for the default
        // account would answer first and the one against deleting oneself would go untested.
        ps::UserSeed boss{"boss", "boss-parola", "admin", "", Json::array({"all"}), Json::object()};
        ps::add_user(peer_->ctx(), boss);
        ac().logout();
        QVERIFY(ac().login("boss", "boss-parola"));
        AdminPanelDialog panel;
        panel.table->setCurrentCell(row_of(panel.table, "boss"), 0);
        panel._del_user();
        // The summary holds this single box, so no confirmation was asked before the refusal.
        QCOMPARE(boxes.summary(), QStringLiteral("critical:Error:You cannot delete yourself."));
    }

    void panel_edit_opens_editor_with_server_values() {
        store_modal::ModalAnswerer boxes;
        AdminPanelDialog panel;
        panel.table->setCurrentCell(row_of(panel.table, "ayse"), 0);
        QString role, name;
        bool pins = false;
        // Runs while _edit_user is blocked in the open editor. It copies the fields out, since the
        // editor is not at hand afterwards, and rejects the dialog so that the command can return.
        boxes.on_dialog = [&](QDialog* d) {
            auto* ed = qobject_cast<UserEditDialog*>(d);
            QVERIFY(ed);
            role = ed->cmb_role->currentData().toString();
            name = ed->edt_display_name->text();
            pins = ed->chk_manage_pins->isChecked();
            ed->reject();
        };
        ps::clear_seen();
        panel._edit_user();
        // Proves that the hook ran; a failed check inside it leaves only the lambda, not the test
        // function.
        QCOMPARE(boxes.dialogs_seen, 1);
        QCOMPARE(role, QStringLiteral("editor"));
        QCOMPARE(name, QStringLiteral("Ayşe Y."));  // the settings' display name comes first
        QVERIFY(pins);
        QCOMPARE(count_requests("GET", "/api/db/users"), 1);  // no reload after a cancelled editor
    }
};

// Supplies main with an application object, which widgets need before any can be created. The
// class uses Q_OBJECT inside a .cpp file, so its generated moc code has to be included after it.
QTEST_MAIN(TestAdminConsole)
#include "test_admin_console.moc"
