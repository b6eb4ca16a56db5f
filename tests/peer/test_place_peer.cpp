// Place pins end to end against the peer, with scripted place dialogs: what
// each step leaves in the project's entities and pin-file store, the page's
// requests refused to a viewer, the size limit on both sides and the cache.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/peer_fixture.h"
#include "support/store_peer.h"
#include "support/test_root.h"
#include "support/window_test.h"
#include "views/pin_board.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>

using store_peer::Session;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

}  // namespace

// Qt Test runs init() before and cleanup() after each test slot, so each test gets a peer with a
// fresh lifetime. A test opens a Session, drives its window, then compares the window's answer
// with what files_of() and places_of() find on the peer. The temporary folder is shared by the
// whole run, so a file left in it by one test is still there for the next.
class TestPlacePeer : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    QTemporaryDir dir;

    // Asks the peer's database itself, not the window. Sorting by name fixes the row order
    // whatever the upload order: foto.jpg comes before rapor.pdf.
    Json files_of(const Json& pid) {
        return peer_->ctx().db.query("SELECT id, name, size FROM store_files WHERE project_id = ?1 ORDER BY name", {pid});
    }
    // Keeps the "place" entities and returns their data part without the wrapper. With no places
    // it gives an empty array, not null, which the tests compare with Json::array().
    Json places_of(const Json& pid) {
        Json out = Json::array();
        for (const Json& r : store_peer::entities(*peer_, pid))
            if (r["entity_type"] == Json("place")) out.push_back(r["data"]);
        return out;
    }

private slots:
    // The app folder variable has to be set before a Session builds its window; the cache test
    // relies on it when it looks under _data/cache. A failed check here makes Qt Test skip the
    // test that would follow.
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
        pin_board::_app6_katalog_unut();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    // Also runs after a test that stopped early at a failed check, so a PIN_FILE_MAX_MB override
    // set halfway cannot leak into the next one. The Session is local to the test and is gone by
    // now.
    void cleanup() {
        peer_.reset();
        test_support::sign_out();
        test_root::restore_app_dir();
        config::reset_overrides();
    }

    void viewer_cannot_add_or_edit_from_the_page() {
        // The project's owner signed in, the window's user a viewer: the window's own gate refuses.
        Session s(*peer_, "ayse");
        s.w.current_server_project_id = s.pid;
        test_support::grant({}, "viewer");
        // Put straight into the window's list so that the edit has an id to find. It is not sent
        // to the peer, which is why places_of() must still be empty at the end.
        s.w.places = Json::array({Json{{"id", "p1"}, {"name", "P"}, {"lat", 1}, {"lon", 2}, {"alt", 3}}});
        int dialogs = 0;
        // The comma expression counts the call and returns 0, the value of QDialog::Rejected. The
        // count must stay 0, as the refusal has to come before a dialog is run.
        s.w._place_dialog_run = [&](pin_board::PlaceDialog&) { return ++dialogs, 0; };
        modal_script::BoxAnswers boxes({"OK", "OK"});
        s.w.add_place_at_coordinates(39.9, 32.8, 850, "Radar 1");
        s.w.edit_place_by_id("p1");
        // One box for the add and one for the edit. QTRY_COMPARE keeps the event loop turning, so
        // a box that opens after the call has returned is still counted.
        QTRY_COMPARE(boxes.seen().size(), 2);
        QCOMPARE(dialogs, 0);
        QCOMPARE(places_of(s.pid), Json::array());
        QCOMPARE(files_of(s.pid), Json::array());
    }

    void editor_adds_edits_and_deletes() {
        Session s(*peer_, "ayse");
        MainWindow& w = s.w;
        w.current_server_project_id = s.pid;
        test_support::grant({"manage_pins", "manage_assets"});
        write(dir.path() + "/in/rapor.pdf", "pdf bytes");
        write(dir.path() + "/in/foto.jpg", "jpg");

        // Add with two files.
        w._place_dialog_run = [&](pin_board::PlaceDialog& d) {
            // The hook takes the place of the modal run: it fills in the form, accepts it and
            // hands back the result code the window acts on.
            d.txt_name->setText("Depo");
            // Replaces the file picker. One _add_file() call receives two paths, so it must
            // produce two entries, in the order given.
            d.files->_chooser = [&](const QString&, const QString&) {
                return QStringList{dir.path() + "/in/rapor.pdf", dir.path() + "/in/foto.jpg"};
            };
            d.files->_add_file("document");
            d._on_accept();
            return d.result();
        };
        w.add_place_at_location(39.9, 32.8, 850);
        QCOMPARE(w.places.size(), std::size_t(1));
        // The peer is read only after settle() has returned 0; the same holds after the edit and
        // the delete.
        QCOMPARE(s.settle(), 0);
        Json stored = files_of(s.pid);
        QCOMPARE(stored.size(), std::size_t(2));
        Json on_peer = places_of(s.pid);
        QCOMPARE(on_peer.size(), std::size_t(1));
        QCOMPARE(on_peer[0]["files"].size(), std::size_t(2));
        // Both sides must name the stored file by the same server_id. Index 0 here is rapor.pdf,
        // the first one chosen, unlike files_of(), which sorts by name.
        QCOMPARE(on_peer[0]["files"][0]["server_id"], Json(w.places[0]["files"][0]["server_id"]));
        // "pdf bytes" is 9 bytes long.
        QCOMPARE(on_peer[0]["files"][0]["size"], Json(9));

        // Edit: one file removed; the peer keeps only the other.
        const std::string id = w.places[0]["id"];
        w._place_dialog_run = [&](pin_board::PlaceDialog& d) {
            // Row 0 is rapor.pdf, so foto.jpg is the one that must survive in both the store and
            // the entity.
            d.lst_files->setCurrentRow(0);
            d.files->_del_file();
            d._on_accept();
            return d.result();
        };
        w.edit_place_by_id(QString::fromStdString(id));
        QCOMPARE(s.settle(), 0);
        stored = files_of(s.pid);
        QCOMPARE(stored.size(), std::size_t(1));
        QCOMPARE(stored[0]["name"], Json("foto.jpg"));
        on_peer = places_of(s.pid);
        QCOMPARE(on_peer[0]["files"].size(), std::size_t(1));
        // After the edit the window and the peer must still agree on the client_id, so that both
        // speak of one entity.
        QCOMPARE(on_peer[0]["_meta"]["client_id"], w.places[0]["_meta"]["client_id"]);

        // Delete: the entity and its file go.
        w._place_dialog_run = [](pin_board::PlaceDialog&) { return 3; };
        {
            // A dialog result of 3 asks for deletion, and the window then wants a confirmation,
            // answered here with "Evet".
            modal_script::BoxAnswers boxes({"Evet"});
            w.edit_place_by_id(QString::fromStdString(id));
            QTRY_COMPARE(boxes.seen().size(), 1);
        }
        QCOMPARE(s.settle(), 0);
        QCOMPARE(places_of(s.pid), Json::array());
        QCOMPARE(files_of(s.pid), Json::array());
        QVERIFY(w.places.empty());
    }

    void size_limits() {
        Session s(*peer_, "ayse");
        MainWindow& w = s.w;
        w.current_server_project_id = s.pid;
        // The window: a file of exactly the limit passes, one byte more is refused before any request.
        config::set("PIN_FILE_MAX_MB", 0.001);  // 1048.576 bytes
        // The limit is a fraction of a byte above 1048, so 1048 fits and 1049 does not.
        write(dir.path() + "/ok.bin", QByteArray(1048, 'x'));
        write(dir.path() + "/big.bin", QByteArray(1049, 'x'));
        auto r = w.upload_pin_file_to_server(dir.path() + "/ok.bin", "ok.bin", "document");
        QVERIFY2(r.first, json_text::compact(r.second).c_str());
        r = w.upload_pin_file_to_server(dir.path() + "/big.bin", "big.bin");
        // Both figures are rounded for display: 1049 bytes is about 0.001 MB and prints as 0.0,
        // and the limit of 0.001 prints as 0.
        QCOMPARE(r.second, Json("Dosya çok büyük: 0.0 MB. Üst sınır 0 MB."));
        config::reset_overrides();
        QFile sparse(dir.path() + "/sparse.bin");
        // resize() sets the length without writing data: 100 x 1048576 + 1 = 104857601 bytes, one
        // over the default limit that the reset has just restored.
        QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(100) * 1048576 + 1));
        sparse.close();
        r = w.upload_pin_file_to_server(dir.path() + "/sparse.bin", "sparse.bin");
        QCOMPARE(r.second, Json("Dosya çok büyük: 100.0 MB. Üst sınır 100 MB."));
        r = w.upload_pin_file_to_server(dir.path(), "a folder");
        // rfind with position 0 is a "starts with" test; the reason after the colon is left open.
        QVERIFY(!r.first && r.second.get<std::string>().rfind("Dosya okunamadı: ", 0) == 0);
        // An endless device: reading it to its end would never finish, so it has to be refused.
        r = w.upload_pin_file_to_server("/dev/zero", "device");
        QVERIFY(!r.first && r.second.get<std::string>().rfind("Dosya okunamadı: ", 0) == 0);
        w.current_server_project_id = nullptr;
        // ok.bin is within the limit, so the missing project is the sole reason for this refusal.
        QCOMPARE(w.upload_pin_file_to_server(dir.path() + "/ok.bin", "x").second, Json("Aktif sunucu projesi bulunamadı."));
        QCOMPARE(files_of(s.pid).size(), std::size_t(1));

        // The peer: its own limit, answered 413.
        peer::PeerOptions o = peer_fixture::PeerFixture::fast_options();
        // A second peer with a small limit of its own. It is reached through a StoreLink directly,
        // so the window's size check does not get in first: 1024 bytes pass, 1025 do not.
        o.max_pin_file_bytes = 1024;
        peer_fixture::PeerFixture small(o);
        QVERIFY2(small.ok(), small.error().c_str());
        // The schema must exist before a user can be added, and the user before the login below.
        peer::store::ensure_schema(small->context().db);
        peer::store::add_user(small->context(), {"pinci", "pinci-parola", "editor", "", Json::array({"all"})});
        store_link::StoreLink link("http://127.0.0.1:" + std::to_string(small->http_port()), 5);
        QVERIFY(link.login("pinci", "pinci-parola").first);
        const Json pid = link.create_project("P").second.value("id", Json());
        write(dir.path() + "/k1.bin", QByteArray(1024, 'x'));
        write(dir.path() + "/k2.bin", QByteArray(1025, 'x'));
        QVERIFY(link.upload_pin_file(pid, (dir.path() + "/k1.bin").toStdString()).first);
        const auto refused = link.upload_pin_file(pid, (dir.path() + "/k2.bin").toStdString());
        QCOMPARE(refused, (std::pair<bool, Json>(false, "Yükleme hatası (413): Dosya çok büyük")));
        // Read at most to the caller's limit: a file grown past it since it was measured is refused unsent.
        const std::string k1 = (dir.path() + "/k1.bin").toStdString(), k2 = (dir.path() + "/k2.bin").toStdString();
        // The same k2.bin as above, now with the caller's limit: the text is the client's own and
        // not the 413. A file of exactly 1024 bytes still goes through.
        QCOMPARE(link.upload_pin_file(pid, k2, std::nullopt, "", std::nullopt, 1024),
                 (std::pair<bool, Json>(false, "Dosya çok büyük: okunurken 1024 bayt sınırını aştı.")));
        QVERIFY(link.upload_pin_file(pid, k1, std::nullopt, "", std::nullopt, 1024).first);
    }

    void deletion_clears_matching_cache_copies() {
        Session s(*peer_, "ayse");
        MainWindow& w = s.w;
        w.current_server_project_id = s.pid;
        write(dir.path() + "/f.pdf", "x");
        const auto up = w.upload_pin_file_to_server(dir.path() + "/f.pdf", "f.pdf");
        QVERIFY(up.first);
        const QString id = QString::fromStdString(up.second["file_id"].get<std::string>());
        const QString cache = dir.path() + "/_data/cache/pin_files/";
        // Two names start with the id and "__" and must go, whatever file name follows. The third
        // starts with the same id but continues with "ab", so a match on the id without the
        // separator would wrongly remove it.
        for (const QString& n : QStringList{id + "__f.pdf", id + "__other.pdf", id + "ab__longer.pdf", "zz__unrelated.pdf"})
            write(cache + n, "x");
        QVERIFY(w.delete_pin_file_from_server(id));
        QCOMPARE(QDir(cache).entryList(QDir::Files, QDir::Name), (QStringList{id + "ab__longer.pdf", "zz__unrelated.pdf"}));
        // Started after the successful deletion, so the logged line can come only from the second
        // attempt.
        log_capture::LogCapture logs;
        QVERIFY(!w.delete_pin_file_from_server(id));  // gone already: refused by the peer, logged
        QVERIFY(logs.has("Pin dosyası sunucudan silinemedi: " + id.toStdString() + " — "));
    }
};

// QTEST_MAIN supplies main() and the application object. The moc output is included below because
// the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(TestPlacePeer)
#include "test_place_peer.moc"
