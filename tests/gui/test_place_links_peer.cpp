// A link picked on the globe, end to end against the local peer: A's dialog
// asks for a map pick, B's pin is clicked through the bridge, the second
// dialog holds the typed name, the file and the link; accepted, A links B and
// B links back, both in the peer's store, the file in its pin-file store.
// Esc instead reopens the dialog without a link.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "support/store_peer.h"
#include "support/test_root.h"
#include "support/window_test.h"
#include "utils/helpers.h"
#include "views/pin_board.h"
#include "window/bridge.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>

namespace {

// Makes the directories on the way to the file, which QFile::open() doesn't; both assets/ and in/
// are missing when their files are written.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// The peer's rows are looked up by client_id, not by the local ids "a" and "b". Null when no row
// matches.
Json row_of(const Json& rows, const std::string& client_id) {
    for (const Json& r : rows)
        if (r["client_id"] == Json(client_id)) return r["data"];
    return Json();
}

}  // namespace

// A real main window works against the local peer, with _place_dialog_run replaced so that no
// dialog waits for a user. Each dialog that opens takes the next function from a queue, and what
// that returns counts as the dialog's result.
class TestPlaceLinksPeer : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<store_peer::StorePeer> peer_;
    test_support::RecordingPage page;

private slots:
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
        helpers::set_resource_dir(dir.path().toStdString());
        QDir(dir.path()).removeRecursively();
        write(dir.path() + "/assets/app6_katalog.json", "{\"nesneler\": []}");
        pin_board::_app6_katalog_unut();
        pin_board::save_categories(json_text::loads(R"([{"id": "c1", "emoji": "🏠", "name": "Ev", "fields": []}])"));
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        test_support::grant({"manage_pins", "manage_assets"});
    }
    // Signs out while the peer still exists, and drops the peer before the application directory
    // it was started under is restored.
    void cleanup() {
        test_support::sign_out();
        peer_.reset();
        test_root::restore_app_dir();
        helpers::set_resource_dir("");
        config::reset_overrides();
        pin_board::_app6_katalog_unut();
    }

    void pick_accept_and_escape() {
        store_peer::Session s(*peer_, "admin");
        MainWindow& w = s.w;
        QVERIFY(w.replica_control && s.rc().is_active());
        test_support::record_page(w, page);
        w.is_cesium_ready = true;
        w.current_server_project_id = s.pid;
        for (const char* id : {"a", "b"}) {
            // Subtracting 32 turns the lower-case ASCII letter into its capital: 'a' (97) gives
            // 'A' (65), so place a is named "A".
            Json p = Json{{"id", id}, {"category", "c1"}, {"name", std::string(1, char(id[0] - 32))}, {"lat", 39.9},
                          {"lon", 32.8}, {"alt", 900.0}, {"note", ""}, {"custom_fields", Json::object()},
                          {"files", Json::array()}, {"links", Json::array()}};
            // Attached before the place is stored and pushed, so the local copy and the peer's row
            // carry the same client_id, by which the row is found later.
            w._attach_meta(p, "place");
            w.places.push_back(p);
            w._sync_push_entity("place", p);
        }
        QCOMPARE(s.settle(), 0);
        const std::string cid_a = w.places[0]["_meta"]["client_id"], cid_b = w.places[1]["_meta"]["client_id"];

        const QString file = dir.path() + "/in/plan.txt";
        write(file, "plan");
        struct Seen {
            QString name;
            Json links, files;
        };
        std::vector<Seen> seen;
        std::deque<std::function<int(pin_board::PlaceDialog&)>> steps;
        w._place_dialog_run = [&](pin_board::PlaceDialog& d) {
            // Recorded before the step touches the dialog, so seen[1] is what the reopened dialog
            // was given.
            seen.push_back({d.txt_name->text(), d._pending_links, d.files->_pending_files});
            // A step must be queued for each dialog that opens, because front() on an empty deque
            // is undefined. It is taken off before it runs, so the next dialog gets the next step.
            auto f = steps.front();
            steps.pop_front();
            return f(d);
        };
        // Both passes begin with this: a typed name, a file and then the map pick, whose result
        // code 2 goes back to the window.
        auto first = [&](pin_board::PlaceDialog& d) {
            d.txt_name->setText("Ana Depo");
            d.files->_chooser = [&](const QString&, const QString&) { return QStringList{file}; };
            d.files->_add_file("document");
            d._link_from_map();
            return d.result();
        };

        // Esc: the dialog comes back as it was left, without a link; nothing reaches the peer.
        steps.push_back(first);
        // 0 is QDialog::Rejected, so the reopened dialog is cancelled and the typed name must not
        // be saved.
        steps.push_back([](pin_board::PlaceDialog&) { return 0; });
        w.edit_place_by_id("a");
        QVERIFY(w._link_selection_mode);
        w._on_escape();
        // The dialog may reopen from the event loop after _on_escape() has returned, so the test
        // waits for it.
        QTRY_COMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen[1].name, QString("Ana Depo"));
        QVERIFY(seen[1].links.empty());
        QCOMPARE(seen[1].files.size(), std::size_t(1));
        QCOMPARE(s.settle(), 0);
        QCOMPARE(row_of(store_peer::entities(*peer_, s.pid), cid_a)["name"], Json("A"));

        // The pick: a click on B's pin through the bridge slot.
        seen.clear();
        steps.push_back(first);
        steps.push_back([](pin_board::PlaceDialog& d) {
            d._on_accept();
            return d.result();
        });
        w.edit_place_by_id("a");
        w.bridge->onPlaceClicked(R"({"placeId": "b"})");
        QTRY_COMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen[1].name, QString("Ana Depo"));
        QCOMPARE(seen[1].files.size(), std::size_t(1));
        QCOMPARE(seen[1].links, json_text::loads(R"([{"target_id": "b", "target_name": "B", "note": ""}])"));
        QCOMPARE(s.settle(), 0);
        const Json rows = store_peer::entities(*peer_, s.pid);
        const Json a = row_of(rows, cid_a), b = row_of(rows, cid_b);
        QCOMPARE(a["name"], Json("Ana Depo"));
        QCOMPARE(a["links"], seen[1].links);
        // The link back carries the new name, not "A", so it is made from the accepted form.
        // Unlike A's own link it has no note key.
        QCOMPARE(b["links"], json_text::loads(R"([{"target_id": "a", "target_name": "Ana Depo"}])"));
        QCOMPARE(a["files"].size(), std::size_t(1));
        QVERIFY(a["files"][0].contains("server_id"));
        // Both passes added plan.txt, so a single row shows that the cancelled one left no file
        // behind.
        const Json stored = peer_->ctx().db.query("SELECT name FROM store_files WHERE project_id = ?1", {s.pid});
        QCOMPARE(stored.size(), std::size_t(1));
        QCOMPARE(stored[0]["name"], Json("plan.txt"));
        page.clear();
    }
};

QTEST_MAIN(TestPlaceLinksPeer)
#include "test_place_links_peer.moc"
