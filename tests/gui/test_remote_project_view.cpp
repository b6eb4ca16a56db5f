// The server project browser and the sharing dialog offscreen against the peer.
#include "views/remote_project_view.h"

#include "config.h"
#include "peer/routes_store_api.h"
#include "support/store_modal.h"
#include "support/store_peer.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

using remote_project_view::ProjectShareDialog;
using remote_project_view::ServerProjectBrowserDialog;
namespace ps = peer::store;

namespace {

// The remove button is a cell widget in column 2, not a table item. The cast gives null both for
// an empty cell and for a widget of another type, so the tests read null as a row that offers no
// removal.
QPushButton* remove_button(QTableWidget* t, int row) { return qobject_cast<QPushButton*>(t->cellWidget(row, 2)); }

// Builds a canned answer for the peer to give in place of its own. The status may also be 200,
// which lets a test feed the dialogs a member or project list the real store would not produce.
// One fault answers one request: in delete_then_refresh the refresh after a failed one already
// gets the real list again. A test therefore queues a new fault before each request it wants to
// steer.
ps::Fault fault(const std::string& method, const std::string& path, int status, const std::string& body) {
    ps::Fault f;
    f.method = method;
    f.path = path;
    f.status = status;
    f.body = body;
    return f;
}

}  // namespace

// Each test runs against its own peer, with "ayse" logged in and one project that she created. The
// tests call the dialogs' methods directly or work their widgets, then compare the tables, the
// message boxes and what the peer received or still stores. Where a box is expected, a
// ModalAnswerer must exist before the call, because a modal box would otherwise wait for a user.
class TestRemoteProjectView : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;
    std::shared_ptr<store_link::StoreLink> link_;
    // Id of the project made in init(). Tests put it into the records they hand to the dialogs, so
    // a request that no fault answers reaches a real project.
    long long project_ = 0;

private slots:
    void initTestCase() { store_peer::set_client_settings(); }
    // A failed check here makes Qt Test skip the test function, so no test body runs with a null
    // link or without a login. The peer is checked before its address is used for the link.
    void init() {
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        link_ = std::make_shared<store_link::StoreLink>(peer_->url(), 2);
        QVERIFY(link_->login("ayse", "ayse-parola").first);
        project_ = link_->create_project("Ege Sektörü").second["id"].get<long long>();
    }
    // The link goes first because it is a client of the peer; the reverse order would leave it
    // holding the address of a server that is gone.
    void cleanup() {
        link_.reset();
        peer_.reset();
    }

    // ---------------------------------------------------------------- sharing

    void share_dialog_lists_members() {
        // The member is written straight into the peer's store, before the dialog exists. The two
        // rows below therefore show that the constructor loads the members by itself.
        ps::add_member(peer_->ctx(), project_, peer_->users.veli, "viewer");
        ProjectShareDialog dlg(Json{{"id", project_}, {"name", "Ege Sektörü"}}, link_);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Share: Ege Sektörü"));
        QCOMPARE(dlg.minimumWidth(), 450);
        QCOMPARE(dlg.member_table->rowCount(), 2);
        QCOMPARE(dlg.member_table->item(0, 0)->text(), QStringLiteral("Ayşe Yılmaz"));
        QCOMPARE(dlg.member_table->item(0, 1)->text(), QStringLiteral("Owner"));
        // The owner's row has no button, so the owner cannot be removed from this table, while the
        // viewer's row has one.
        QVERIFY(!remove_button(dlg.member_table, 0));
        QCOMPARE(dlg.member_table->item(1, 1)->text(), QStringLiteral("Viewer"));
        QVERIFY(remove_button(dlg.member_table, 1));
        // The role box shows the plain value "editor", whereas the table shows the capitalised
        // label, such as "Viewer".
        QCOMPARE(dlg.cmb_role->currentText(), QStringLiteral("editor"));
        QCOMPARE(dlg.cmb_role->count(), 2);
    }

    // The project's and members' names from the server are shown as text.
    void share_dialog_shows_names_as_text() {
        ps::add_fault(fault("GET", "/api/db/projects/*", 200,
                            R"([{"user_id":5,"display_name":"Bidi\u202eTers\nİki","role":"editor"}])"));
        ProjectShareDialog dlg(Json{{"id", project_}, {"name", "Ege\u202eSek\ntör"}}, link_);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Share: Ege<U+202E>Sek<U+000A>tör"));
        QCOMPARE(dlg.member_table->item(0, 0)->text(), QStringLiteral("Bidi<U+202E>Ters<U+000A>İki"));

        // The server's refusal quotes the name it refused: its boxes show it as text.
        store_modal::ModalAnswerer boxes;
        ps::add_fault(fault("POST", "/api/db/projects/*", 400, R"({"error":"Kullanıcı bulunamadı: kim\u202ese\nX"})"));
        dlg.txt_username->setText("kimse");
        dlg._add_member();
        // The removal is called by id, without a row for that member in the table, so the text of
        // the refusal is tested apart from the list.
        ps::add_fault(fault("DELETE", "/api/db/projects/*", 400, R"({"error":"kilitli: kim\u202ese"})"));
        dlg._remove_member(peer_->users.veli);
        // The summary joins the boxes with " | " and gives each one as kind:title:text, so this
        // one comparison also fixes their number and order.
        QCOMPARE(boxes.summary(), QStringLiteral("critical:Error:Sharing error:\nSunucu hatası (400): Kullanıcı bulunamadı: kim<U+202E>se<U+000A>X | "
                                                 "critical:Error:Could not remove member:\nSunucu hatası (400): kilitli: kim<U+202E>se"));
    }

    void share_dialog_odd_records() {
        // The first record has no display_name, so the username stands in, and its unknown role
        // "admin" is shown unchanged. The second has no role and gets an empty cell. Both stay
        // removable; of the three, the row with the role "owner" is the one without a button.
        ps::add_fault(fault("GET", "/api/db/projects/*", 200,
                            R"([{"user_id":5,"username":"u5","role":"admin"},{"user_id":6,"display_name":"Altı"},{"user_id":1,"username":"own","role":"owner"}])"));
        ProjectShareDialog dlg(Json{{"id", project_}}, link_);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Share: "));
        QCOMPARE(dlg.member_table->item(0, 0)->text(), QStringLiteral("u5"));
        QCOMPARE(dlg.member_table->item(0, 1)->text(), QStringLiteral("admin"));
        QVERIFY(remove_button(dlg.member_table, 0));
        QCOMPARE(dlg.member_table->item(1, 0)->text(), QStringLiteral("Altı"));
        QCOMPARE(dlg.member_table->item(1, 1)->text(), QString());
        QVERIFY(remove_button(dlg.member_table, 1));
        QVERIFY(!remove_button(dlg.member_table, 2));
        // A success answer that is no list shows no members and does not fail.
        ps::add_fault(fault("GET", "/api/db/projects/*", 200, ""));
        // Loading again replaces the rows instead of adding to them: the three from the first
        // answer are gone.
        dlg._load_members();
        QCOMPARE(dlg.member_table->rowCount(), 0);
    }

    // Loading members fails quietly: the table is empty and no box appears, unlike adding or
    // removing, where a refusal is reported in a critical box.
    void failed_load_shows_nothing() {
        store_modal::ModalAnswerer boxes;
        ps::add_fault(fault("GET", "/api/db/projects/*", 500, "{}"));
        ProjectShareDialog dlg(Json{{"id", project_}, {"name", "P"}}, link_);
        QCOMPARE(dlg.member_table->rowCount(), 0);
        QVERIFY(boxes.boxes.empty());
        // A record whose id names no project opens the same way instead of failing.
        ProjectShareDialog odd(Json{{"id", "yok"}, {"name", "P"}}, link_);
        QCOMPARE(odd.member_table->rowCount(), 0);
        QVERIFY(boxes.boxes.empty());
    }

    void add_and_remove_members() {
        store_modal::ModalAnswerer boxes;
        ProjectShareDialog dlg(Json{{"id", project_}, {"name", "P"}}, link_);
        // Opening the dialog has already sent the request for the members. Clearing the record
        // here means that an empty one below proves the blank username was stopped before any
        // request.
        ps::clear_seen();
        dlg.txt_username->setText("   ");
        dlg._add_member();
        QCOMPARE(boxes.summary(), QStringLiteral("warning:Warning:Please enter a username."));
        QVERIFY(ps::seen().empty());

        // The spaces around the name must be gone in the request: " veli " is sent as "veli".
        dlg.txt_username->setText(" veli ");
        dlg.cmb_role->setCurrentIndex(1);
        dlg._add_member();
        std::string share_body;
        // The record may hold more than the share request, since the member list is fetched again
        // after it, so the body is picked by method.
        for (const auto& r : ps::seen())
            if (r.method == "POST") share_body = r.body;
        QCOMPARE(share_body, std::string(R"({"username":"veli","role":"viewer"})"));
        // After a successful add the name field is emptied for the next entry, but the chosen role
        // stays. The second row shows that the table was reloaded.
        QCOMPARE(dlg.txt_username->text(), QString());
        QCOMPARE(dlg.cmb_role->currentText(), QStringLiteral("viewer"));
        QCOMPARE(dlg.member_table->rowCount(), 2);

        // This refusal comes from the peer itself, not from a fault. It carries a code, so the
        // message starts with the code in brackets; the refusals without a code in
        // share_dialog_shows_names_as_text start with the HTTP status instead. The typed name
        // stays in the field so that it can be corrected.
        dlg.txt_username->setText("kimse");
        dlg._add_member();
        QCOMPARE(boxes.boxes.back().kind, QStringLiteral("critical"));
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("Sharing error:\n[USER_NOT_FOUND] Kullanıcı bulunamadı: kimse"));
        QCOMPARE(dlg.txt_username->text(), QStringLiteral("kimse"));

        // Remove acts at once, without a question.
        const std::size_t before = boxes.boxes.size();
        remove_button(dlg.member_table, 1)->click();
        QCOMPARE(boxes.boxes.size(), before);
        QCOMPARE(dlg.member_table->rowCount(), 1);
        QVERIFY(!remove_button(dlg.member_table, 0));

        // With status 403 and an empty error text the box falls back to a general sentence about
        // missing permission, so the user does not get a blank reason. The member is already gone
        // by now, but the fault answers before that matters.
        ps::add_fault(fault("DELETE", "/api/db/projects/*", 403, R"({"error":""})"));
        dlg._remove_member(peer_->users.veli);
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("Could not remove member:\nBu işlem için yetkiniz yok."));
    }

    void close_accepts_escape_rejects() {
        ProjectShareDialog dlg(Json{{"id", project_}, {"name", "P"}}, link_);
        QPushButton* close = nullptr;
        for (auto* b : dlg.findChildren<QPushButton*>())
            if (b->text() == "Close") close = b;
        QVERIFY(close);
        // exec() blocks until the dialog closes, so the click has to be queued beforehand. The
        // zero timer fires once the dialog's own event loop runs. The Escape key below works the
        // same way on the same dialog, opened a second time.
        QTimer::singleShot(0, close, &QPushButton::click);
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        QTimer::singleShot(0, &dlg, [&dlg] { QTest::keyClick(&dlg, Qt::Key_Escape); });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    }

    // ---------------------------------------------------------------- browser

    void browser_table() {
        // Row 0 shows that "owner" wins over "owner_name", and that a time with fraction and
        // offset is cut to "2024-05-01 10:00:00". Row 1 has no "owner" and falls back to
        // "owner_name"; its time has neither fraction nor offset and is shown unchanged, with the
        // T. Row 2 has only an id, and its missing name must give an empty cell.
        const Json projects = json_text::loads(R"([
            {"id":3,"name":"A","owner":"ayse","owner_name":"x","updated_at":"2024-05-01T10:00:00.123456+03:00","role":"owner"},
            {"id":4,"name":"B","owner_name":"veli","updated_at":"2024-05-01T10:00:00","role":"admin"},
            {"id":5}])");
        ServerProjectBrowserDialog dlg(projects, link_);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Server Projects"));
        QCOMPARE(dlg.minimumSize(), QSize(700, 450));
        QCOMPARE(dlg.table->columnCount(), 5);
        QCOMPARE(dlg.table->item(0, 0)->text(), QStringLiteral("3"));
        QCOMPARE(dlg.table->item(0, 2)->text(), QStringLiteral("ayse"));
        QCOMPARE(dlg.table->item(0, 3)->text(), QStringLiteral("2024-05-01 10:00:00"));
        QCOMPARE(dlg.table->item(0, 4)->text(), QStringLiteral("Owner"));
        QCOMPARE(dlg.table->item(1, 2)->text(), QStringLiteral("veli"));
        QCOMPARE(dlg.table->item(1, 3)->text(), QStringLiteral("2024-05-01T10:00:00"));
        QCOMPARE(dlg.table->item(1, 4)->text(), QStringLiteral("admin"));
        QCOMPARE(dlg.table->item(2, 1)->text(), QString());
        QVERIFY(dlg.btn_open->isDefault());
        // The caller reads selected_project after the dialog closes, so it has to be null until a
        // project is opened.
        QVERIFY(dlg.selected_project.is_null());
    }

    void open_needs_a_selection() {
        store_modal::ModalAnswerer boxes;
        // A fresh browser has no row selected even when the list has entries, so opening straight
        // away must warn and leave the dialog unaccepted.
        ServerProjectBrowserDialog dlg(link_->list_projects().second, link_);
        dlg._on_open();
        QCOMPARE(boxes.summary(), QStringLiteral("warning:Warning:Please select a project."));
        QVERIFY(dlg.selected_project.is_null());
        QVERIFY(dlg.result() != int(QDialog::Accepted));
    }

    void double_click_opens() {
        ServerProjectBrowserDialog dlg(link_->list_projects().second, link_);
        QTimer::singleShot(0, &dlg, [&dlg] {
            // Emitting the signal by hand does not select a row as a real double click would, so
            // the row is selected first.
            dlg.table->selectRow(0);
            emit dlg.table->cellDoubleClicked(0, 1);
        });
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        QCOMPARE(dlg.selected_project["id"], Json(project_));
    }

    void role_rules_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("may_share");
        QTest::addColumn<bool>("may_delete");
        QTest::newRow("owner") << "owner" << true << true;
        QTest::newRow("editor") << "editor" << true << false;
        QTest::newRow("viewer") << "viewer" << false << false;
        // An empty role stands for a record without the "role" key; role_rules leaves the key out
        // in that case.
        QTest::newRow("none") << "" << false << false;
    }
    // The role comes from the record given to the browser, while the logged-in user really owns
    // the project on the peer. A refusal for "editor" or "viewer" is therefore the dialog's own
    // decision from the record.
    void role_rules() {
        QFETCH(QString, role);
        QFETCH(bool, may_share);
        QFETCH(bool, may_delete);
        Json rec = {{"id", project_}, {"name", "Ege Sektörü"}};
        if (!role.isEmpty()) rec["role"] = role.toStdString();
        store_modal::ModalAnswerer boxes;
        boxes.answer(QMessageBox::No);  // the delete question, when it comes
        ServerProjectBrowserDialog dlg(Json::array({rec}), link_);
        dlg.table->selectRow(0);
        dlg._share_project();
        // The share dialog is counted in dialogs_seen and a message box in boxes, so a permitted
        // share gives 1 here and a refused one gives 0 plus a warning.
        QCOMPARE(boxes.dialogs_seen, may_share ? 1 : 0);
        if (!may_share)
            QCOMPARE(boxes.boxes.back().text, QStringLiteral("You do not have permission to share this project."));
        // Without this the share warning for "viewer" would still be in the summary compared after
        // the deletion.
        boxes.boxes.clear();
        dlg._delete_project();
        if (may_delete) {
            QCOMPARE(boxes.boxes.back().title, QStringLiteral("Delete Project"));
            QCOMPARE(boxes.boxes.back().text,
                     QStringLiteral("Project 'Ege Sektörü' will be permanently deleted.\n\nAre you sure?"));
        } else {
            QCOMPARE(boxes.summary(), QStringLiteral("warning:Permission:Only the project owner can delete this project."));
        }
        QVERIFY(link_->load_project(project_).first);  // nothing was deleted
    }

    // Follows one browser through four cases: a good deletion, a refused one, a deletion whose
    // refresh fails, and an empty list. Each step starts from the rows the previous one left, so
    // the order matters.
    void delete_then_refresh() {
        store_modal::ModalAnswerer boxes;
        const long long second = link_->create_project("İkinci").second["id"].get<long long>();
        ServerProjectBrowserDialog dlg(link_->list_projects().second, link_);
        QCOMPARE(dlg.table->rowCount(), 2);
        // The project made last is listed last, so row 1 is the second project; the failed
        // load_project below confirms that the right one was deleted.
        dlg.table->selectRow(1);
        boxes.answer(QMessageBox::Yes);
        dlg._delete_project();
        QCOMPARE(dlg.table->rowCount(), 1);
        QVERIFY(!link_->load_project(second).first);

        // Delete refused: the list stays.
        dlg.table->selectRow(0);
        ps::add_fault(fault("DELETE", "/api/db/projects/*", 409, R"({"error":"kilitli","code":"LOCKED"})"));
        boxes.answer(QMessageBox::Yes);
        dlg._delete_project();
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("Could not delete project:\n[LOCKED] kilitli"));
        QCOMPARE(dlg.table->rowCount(), 1);

        // Deleted, but the new list cannot be fetched: the old rows stay until a good refresh.
        const long long third = link_->create_project("Üçüncü").second["id"].get<long long>();
        // The third project was created through the link behind the dialog's back, so the table
        // shows it only after a refresh.
        dlg._refresh_projects();
        QCOMPARE(dlg.table->rowCount(), 2);
        dlg.table->selectRow(1);
        ps::add_fault(fault("GET", "/api/db/projects", 500, R"({"error":"db"})"));
        boxes.answer(QMessageBox::Yes);
        dlg._delete_project();
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("Failed to retrieve project list:\nSunucu hatası (500): db"));
        QCOMPARE(dlg.table->rowCount(), 2);
        QVERIFY(!link_->load_project(third).first);
        dlg._refresh_projects();
        QCOMPARE(dlg.table->rowCount(), 1);

        ps::add_fault(fault("GET", "/api/db/projects", 200, "[]"));
        dlg._refresh_projects();
        QCOMPARE(dlg.table->rowCount(), 0);
        // Emptying the table must also drop the selection, so opening asks for a project instead
        // of using a row that has gone.
        dlg._on_open();
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("Please select a project."));
    }

    void share_opens_share_dialog_for_selection() {
        store_modal::ModalAnswerer boxes;
        ServerProjectBrowserDialog dlg(link_->list_projects().second, link_);
        dlg.table->selectRow(0);
        QString title;
        // Starts at -1 so that a hook that never ran cannot be mistaken for an empty member table.
        int rows = -1;
        // The hook runs while the dialog is open, which is the only time its title and rows can be
        // read. It must close the dialog itself, or _share_project would not return. A failed
        // check inside leaves only the lambda, so the comparisons after the call are still needed.
        boxes.on_dialog = [&](QDialog* d) {
            auto* share = qobject_cast<ProjectShareDialog*>(d);
            QVERIFY(share);
            title = share->windowTitle();
            rows = share->member_table->rowCount();
            share->reject();
        };
        dlg._share_project();
        QCOMPARE(title, QStringLiteral("Share: Ege Sektörü"));
        QCOMPARE(rows, 1);
    }
};

QTEST_MAIN(TestRemoteProjectView)
#include "test_remote_project_view.moc"
