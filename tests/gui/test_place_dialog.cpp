// The place dialog and its attachment list, with a recording attachment store
// in place of the window: the form, acceptance, uploads, retries and cancels.

#include "views/pin_board.h"

#include "config.h"
#include "utils/helpers.h"
#include "support/modal_script.h"
#include "support/test_root.h"
#include "views/number_field.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using pin_board::PlaceDialog;

namespace {

// Makes the folders on the way, so the tests can name paths in folders that do not exist yet. An
// existing file is overwritten.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// Uploads succeed with ids f1, f2, … unless a name is set to fail.
struct Store : pin_board::PinFileHost {
    // uploads lists attempts, refused ones included, because the entry is made before the name is
    // checked. That shows where a run of uploads stopped.
    QStringList uploads, deletes;
    QString fail_name;
    // Has tags and non-ASCII letters in it; both must reach the warning text unchanged.
    Json reply_for_fail = "Yükleme hatası (413): <b>çok büyük</b>";
    // The owner passed with the latest upload, refused or not.
    Json owner_seen;
    int n = 0;
    std::pair<bool, Json> upload_pin_file_to_server(const QString& path, const QString& name, const QString& type,
                                                   const Json& owner) override {
        uploads << name + "|" + type + "|" + QFileInfo(path).fileName();
        owner_seen = owner;
        // Returns before n is raised, so ids count successes: if 1.pdf gets f1 and 2.pdf fails,
        // 2.pdf gets f2 on the retry.
        if (name == fail_name) return {false, reply_for_fail};
        return {true, Json{{"file_id", "f" + std::to_string(++n)}, {"size", 7}}};
    }
    bool delete_pin_file_from_server(const QString& id) override {
        deletes << id;
        return true;
    }
};

}  // namespace

// The slots share the folder and the warnings list. init() empties both and stores the two
// categories that the tests count on; cleanup() restores the process-wide settings.
class TestPlaceDialog : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QStringList warnings;

    // Latitude and altitude have more digits than the form shows: 39.12345678 appears as 39.123457
    // and 850.26 as 850.3. A null place opens the dialog for a new one, a record for editing.
    PlaceDialog::Args args(const Json& place = Json(), pin_board::PinFileHost* host = nullptr) {
        PlaceDialog::Args a;
        a.lat = 39.12345678;
        a.lon = 32.5;
        a.alt = 850.26;
        a.place_data = place;
        a.host = host;
        return a;
    }
    // Records the attachment list's warnings instead of opening boxes. It has to run before
    // _on_accept() in a test that expects a warning.
    void script(PlaceDialog& d) {
        d.files->_warn = [this](const QString& t, const QString& x) { warnings << t + "|" + x; };
    }

private slots:
    void init() {
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
        helpers::set_resource_dir(dir.path().toStdString());
        // Clears what the last test stored before the catalogue and the categories are written
        // anew.
        QDir(dir.path()).removeRecursively();
        write(dir.path() + "/assets/app6_katalog.json",
              R"({"nesneler": [{"id": "app6_a", "ad": "A", "sidc": "10031000001211000000", "emoji": "🪖"}]})");
        pin_board::_app6_katalog_unut();
        // Goes into the folder set above, so the environment variable must already be in place.
        // Both categories have a field "Kat" and just c1 has "Renk", which the tests on changing
        // the category rely on.
        pin_board::save_categories(json_text::loads(
            R"([{"id": "c1", "emoji": "🏠", "name": "Ev", "fields": ["Kat", "Renk"]},
                {"id": "c2", "emoji": "🗼", "name": "Kule", "fields": ["Kat"]}])"));
        warnings.clear();
    }
    // Also drops the upload limit that adding_files() sets through config.
    void cleanup() {
        test_root::restore_app_dir();
        helpers::set_resource_dir("");
        config::reset_overrides();
        pin_board::_app6_katalog_unut();
    }

    void new_place_form() {
        PlaceDialog d(nullptr, args());
        QCOMPARE(d.windowTitle(), QString("📍 Add Place"));
        // A new place cannot be deleted, so the button is not created and the pointer stays null.
        QVERIFY(!d.btn_delete_pin);
        QCOMPARE(d.cmb_category->currentData().toString(), QString("c1"));
        QCOMPARE((QStringList{d.txt_lat->text(), d.txt_lon->text(), d.txt_alt->text()}),
                 (QStringList{"39.123457", "32.500000", "850.3"}));
        // One widget for each field of c1, "Kat" and "Renk".
        QCOMPARE(d.custom_widgets.size(), std::size_t(2));
        // Two user categories, one separator, then the built-in one.
        QCOMPARE(d.cmb_category->count(), 4);
        // The separator counts as an item with empty text, which puts the built-in category at
        // index 3 and not 2.
        QCOMPARE(d.cmb_category->itemText(2), QString());
        QCOMPARE(d.cmb_category->itemData(3).toString(), QString("app6_a"));
        QVERIFY(QRegularExpression("^[0-9a-f]{8}$").match(d._place_id).hasMatch());
        // Changing the category clears the fields, also one both categories have.
        d.custom_widgets.at("Kat")->setText("3");
        d.cmb_category->setCurrentIndex(1);
        QCOMPARE(d.custom_widgets.size(), std::size_t(1));
        QCOMPARE(d.custom_widgets.at("Kat")->text(), QString());
        // Blank name: stays open, no upload, focus on the name.
        d.txt_name->setText("  ");
        d._on_accept();
        // The data stays null until the dialog has been accepted, so a refused OK cannot be taken
        // for a result.
        QVERIFY(d.get_data().is_null());
        d.txt_name->setText(" Depo ");
        d.txt_note->setPlainText("  iki\nsatır ");
        d._on_accept();
        QCOMPARE(d.result(), 1);
        const Json r = d.get_data();
        std::vector<std::string> keys;
        for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
        // The order counts as well: the keys are compared in the order in which the record lists
        // them.
        QCOMPARE(keys, (std::vector<std::string>{"id", "category", "name", "lat", "lon", "alt", "note", "custom_fields",
                                                 "files", "links"}));
        QCOMPARE(r["category"], Json("c2"));
        QCOMPARE(r["name"], Json("Depo"));
        // A new place is stored with the digits the form shows, not with the 39.12345678 it was
        // opened with. An edited place keeps its digits, see edit_form().
        QCOMPARE(r["lat"], Json(39.123457));
        QCOMPARE(r["alt"], Json(850.3));
        QCOMPARE(r["note"], Json("iki\nsatır"));
        // A field left blank is stored as an empty text and not left out. "Renk" is absent because
        // c2 does not have it.
        QCOMPARE(r["custom_fields"], (Json{{"Kat", ""}}));
    }

    void built_ins_alone_and_fallback() {
        // Removes the categories that init() saved, so the catalogue's one entry is all there is.
        QFile::remove(QString::fromStdString(pin_board::DATA_PATH()));
        {
            PlaceDialog d(nullptr, args());
            QCOMPARE(d.cmb_category->count(), 1);  // no separator before a list of built-ins alone
        }
        QFile::remove(dir.path() + "/assets/app6_katalog.json");
        // Needed after deleting the file: the dialog above has already used the catalogue, and its
        // entries could otherwise still be offered.
        pin_board::_app6_katalog_unut();
        PlaceDialog d(nullptr, args());
        // With neither source the box is not left empty: it offers one general entry, which is
        // stored as "default".
        QCOMPARE(d.cmb_category->count(), 1);
        QCOMPARE(d.cmb_category->itemText(0), QString("📍 General"));
        d.txt_name->setText("x");
        d._on_accept();
        QCOMPARE(d.get_data()["category"], Json("default"));
    }

    void edit_form() {
        const Json p = json_text::loads(R"({"id": "p1", "category": "c2", "name": "Kule", "lat": 39.123456789,
            "lon": 32.1, "alt": 5, "note": "n", "custom_fields": {"Kat": 4, "Eski": "x"},
            "files": [{"name": "a.pdf", "type": "document", "server_id": "s1", "size": 1}],
            "links": [{"target_id": "p2", "target_name": "İki", "note": ""}], "_meta": {"client_id": "place_p1"},
            "teshis": "13"})");
        PlaceDialog::Args a = args(p);
        // Points to p2, which the place already links to, under another name.
        a.extra_link = Json{{"target_id", "p2"}, {"target_name", "again"}};
        PlaceDialog d(nullptr, a);
        QCOMPARE(d.windowTitle(), QString("📍 Edit Place"));
        QVERIFY(d.btn_delete_pin);
        // The stored number 4 is shown as text; further down it is still a number after OK,
        // because nobody typed in the field.
        QCOMPARE(d.custom_widgets.at("Kat")->text(), QString("4"));
        QCOMPARE(d._pending_links.size(), std::size_t(1));  // the extra link to a linked target is not added again
        // Comes from _meta in the record; the store receives it as the owner of the uploads.
        QCOMPARE(d._owner_client_id, Json("place_p1"));
        QVERIFY(d.add_link("p3", "Üç", "yakın"));
        d.txt_name->setText("Kule");
        d._on_accept();
        const Json r = d.get_data();
        // The form shows 39.123457. Reading the number back from the text would lose the last
        // digits, so the stored value is used while the field is unchanged.
        QCOMPARE(r["lat"], Json(39.123456789));  // untouched: every digit kept
        // Untouched: as stored, a number too; a field the category no longer shows stays.
        QCOMPARE(r["custom_fields"], (Json{{"Kat", 4}, {"Eski", "x"}}));
        QCOMPARE(r["links"][1], json_text::loads(R"({"target_id": "p3", "target_name": "Üç", "note": "yakın"})"));
        // The result holds the form's own keys. Other keys of the record are not carried over, so
        // a caller that needs them has to take them from the old record.
        QVERIFY(!r.contains("teshis") && !r.contains("_meta"));
        // A category that no longer exists: shown as the first, stored as it was until one is chosen;
        // a field typed into is stored as text.
        Json gone = p;
        gone["category"] = "zz";
        PlaceDialog g(nullptr, args(gone));
        // Accepted without touching the category box, so "zz" is returned although the box shows
        // the first category.
        g._on_accept();
        QCOMPARE(g.get_data()["category"], Json("zz"));
        PlaceDialog other(nullptr, args(p));
        other.cmb_category->setCurrentIndex(other.cmb_category->findData("c1"));
        other._on_accept();
        // Another category chosen: its own fields, as the form shows them.
        QCOMPARE(other.get_data()["category"], Json("c1"));
        // "Kat" is empty although the place had 4 and both categories have the field: changing the
        // category clears it. "Eski", kept while the category stays, goes too.
        QCOMPARE(other.get_data()["custom_fields"], (Json{{"Kat", ""}, {"Renk", ""}}));
        PlaceDialog one(nullptr, args(p));
        one.custom_widgets.at("Kat")->setText(" 5 ");
        one._on_accept();
        // The typed text is trimmed and stored as the text "5", where the untouched field stayed
        // the number 4.
        QCOMPARE(one.get_data()["custom_fields"], (Json{{"Kat", "5"}, {"Eski", "x"}}));
        PlaceDialog del(nullptr, args(p));
        del._on_delete_clicked();
        // 3 stands beside 1 for accepted and 0 for cancelled. The data is null for a deletion as
        // for a cancel, so a caller must look at the result to tell them apart.
        QCOMPARE(del.result(), 3);
        QVERIFY(del.get_data().is_null());
    }

    void adding_files() {
        Store store;
        PlaceDialog d(nullptr, args(Json(), &store));
        QStringList chosen;
        QString caption, filter;
        // Stands in for the file dialog and returns chosen, which is still empty for the first
        // call, as if the user had cancelled.
        d.files->_chooser = [&](const QString& c, const QString& f) {
            caption = c;
            filter = f;
            return chosen;
        };
        d.files->_add_file("image");
        QCOMPARE(caption, QString("Image Files Seç"));
        QCOMPARE(filter, QString("Image Files (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
        QCOMPARE(d.lst_files->count(), 0);
        write(dir.path() + "/a/photo.jpg", "1");
        write(dir.path() + "/b/photo.jpg", "2");
        write(dir.path() + "/big.pdf", "");
        QFile big(dir.path() + "/big.pdf");
        // 2 * 1048576 + 1 = 2097153 bytes, one byte over the limit of 2 MB, which the message
        // rounds to "2.0 MB". resize() gives the length without writing the content.
        QVERIFY(big.open(QIODevice::ReadWrite) && big.resize(qint64(2) * 1048576 + 1));
        big.close();
        config::set("PIN_FILE_MAX_MB", 2);
        // The oversized file stands in the middle, so the test also shows that its refusal does
        // not keep the next file from being added.
        chosen = {dir.path() + "/a/photo.jpg", dir.path() + "/big.pdf", dir.path() + "/b/photo.jpg"};
        // Set up before the add, so that the box finds its answer waiting.
        modal_script::BoxAnswers boxes({"OK"});
        d.files->_add_file("video");  // the button's kind, whatever the extension
        QTRY_COMPARE(boxes.seen().size(), 1);
        QCOMPARE(boxes.seen()[0],
                 QString("File Too Large|'big.pdf' was not added.\n\nSize: 2.0 MB — limit: 2 MB.\nPlease add a smaller version."));
        QCOMPARE(d.files->_pending_files.size(), std::size_t(2));
        QCOMPARE(d.files->_pending_files[0]["type"], Json("video"));
        // The second photo.jpg gets four hex digits in its name, as the first already has the
        // plain one.
        QVERIFY(QRegularExpression("^photo_[0-9a-f]{4}\\.jpg$")
                    .match(QString::fromStdString(d.files->_pending_files[1]["name"])).hasMatch());
        QCOMPARE(d.lst_files->item(0)->text(), QString("🎥  photo.jpg"));
        d.files->_del_file();  // nothing selected
        QCOMPARE(d.lst_files->count(), 2);
        // Row 1 is the renamed second photo; the first stays.
        d.lst_files->setCurrentRow(1);
        d.files->_del_file();
        QCOMPARE(d.lst_files->count(), 1);
        QVERIFY(store.uploads.isEmpty());  // nothing leaves before acceptance
    }

    // Uploads, a failure halfway, the retry and the removal of a server file.
    void accepting_files() {
        Store store;
        // A has a key the list does not know, B lacks type and size. In the result B has
        // "document" and 0 for them.
        const Json p = json_text::loads(R"({"id": "p1", "category": "c1", "name": "P", "lat": 1, "lon": 2, "alt": 3,
            "files": [{"name": "A", "type": "image", "server_id": "sa", "size": 1, "extra": 1},
                      {"name": "B", "server_id": "sb"}], "_meta": {"client_id": "place_p1"}})");
        PlaceDialog d(nullptr, args(p, &store));
        script(d);
        for (const char* n : {"1.pdf", "2.pdf", "3.pdf"}) write(dir.path() + "/" + n, "x");
        d.files->_chooser = [&](const QString&, const QString&) {
            return QStringList{dir.path() + "/1.pdf", dir.path() + "/2.pdf", dir.path() + "/3.pdf"};
        };
        d.files->_add_file("document");
        // The list was A, B, 1.pdf, 2.pdf, 3.pdf. Without A four entries remain, and 1.pdf is at
        // index 1.
        d.files->_pending_files.erase(d.files->_pending_files.begin());  // A taken off the list
        store.fail_name = "2.pdf";
        d._on_accept();
        QVERIFY(d.get_data().is_null());
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings[0], QString("File Upload|'2.pdf' could not be uploaded to server:\nYükleme hatası (413): "
                                      "<b>çok büyük</b>\n\nYou must be connected to the server and authorized to add files."));
        // 3.pdf is not tried: the first failure ends the run and leaves the dialog open.
        QCOMPARE(store.uploads, (QStringList{"1.pdf|document|1.pdf", "2.pdf|document|2.pdf"}));
        QCOMPARE(store.owner_seen, Json("place_p1"));
        // The upload of 1.pdf stays on the server, since the user may press OK again and it need
        // not be sent twice.
        QVERIFY(store.deletes.isEmpty());
        QCOMPARE(d.files->_pending_files.size(), std::size_t(4));
        // 1.pdf, already on the server, leaves the list; the retry uploads only what is not there yet
        // and deletes that upload; the original taken off the list is left to the window, which
        // deletes it once the edit is taken.
        QCOMPARE(d.files->_pending_files[1]["server_id"], Json("f1"));
        // Taken off as a user might between the two attempts. No record has ever held f1, so the
        // dialog can delete it by itself.
        d.files->_pending_files.erase(d.files->_pending_files.begin() + 1);
        store.fail_name.clear();
        d._on_accept();
        // Two attempts before and two now. B has a server_id and is not sent again.
        QCOMPARE(store.uploads.size(), 4);
        QCOMPARE(store.uploads.mid(2), (QStringList{"2.pdf|document|2.pdf", "3.pdf|document|3.pdf"}));
        QCOMPARE(store.deletes, QStringList{"f1"});
        // A belongs to the stored place, so its id is only noted here. Deleting it now would leave
        // the place pointing to nothing if the edit were not stored after all.
        QCOMPARE(d.files->_removed_server_ids, std::set<std::string>{"sa"});
        const Json files = d.get_data()["files"];
        QCOMPARE(json_text::compact(files[0]), std::string(R"({"name":"B","type":"document","server_id":"sb","size":0})"));
        QCOMPARE(json_text::compact(files[1]), std::string(R"({"name":"2.pdf","type":"document","server_id":"f2","size":7})"));
        QCOMPARE(files.size(), std::size_t(3));
        // Rolled back later (the window could not store it): only the uploads still listed go.
        d.files->_uploads_geri_al();
        // f1 is not deleted a second time, and sb is left alone because this dialog did not upload
        // it.
        QCOMPARE(store.deletes, (QStringList{"f1", "f2", "f3"}));
    }

    void reply_without_file_id_and_no_store() {
        // Reports success but gives no file_id. Without an id the file could not be found again,
        // so this must count as a failed upload.
        struct Odd : Store {
            std::pair<bool, Json> upload_pin_file_to_server(const QString&, const QString&, const QString&,
                                                           const Json&) override {
                return {true, Json{{"size", 3}}};
            }
        } odd;
        write(dir.path() + "/x.pdf", "x");
        // The casts give both elements the same type, which the braced list needs. One round has
        // the odd store, the other has none.
        for (pin_board::PinFileHost* host : {static_cast<pin_board::PinFileHost*>(&odd), static_cast<pin_board::PinFileHost*>(nullptr)}) {
            warnings.clear();
            PlaceDialog d(nullptr, args(Json(), host));
            script(d);
            d.files->_pending_files.push_back(Json{{"name", "x.pdf"}, {"source", (dir.path() + "/x.pdf").toStdString()}, {"type", "document"}});
            // A vanished source adds no warning of its own: one warning in all is expected, about
            // x.pdf or the absent store.
            d.files->_pending_files.push_back(Json{{"name", "gone.pdf"}, {"source", "/nonexistent/gone.pdf"}, {"type", "document"}});
            d.txt_name->setText("x");
            d._on_accept();
            QVERIFY(d.get_data().is_null());
            QCOMPARE(warnings.size(), 1);
            QVERIFY(warnings[0].startsWith(host ? "File Upload|'x.pdf' could not be uploaded" : "File|Server service is unavailable."));
        }
        // Nothing new to upload: accepted without any store, the vanished file dropped silently.
        PlaceDialog d(nullptr, args());
        d.files->_pending_files.push_back(Json{{"name", "gone.pdf"}, {"source", "/nonexistent/gone.pdf"}});
        d.txt_name->setText("x");
        d._on_accept();
        QCOMPARE(d.get_data()["files"], Json::array());
    }

    void cancel_deletes_uploads() {
        Store store;
        write(dir.path() + "/1.pdf", "x");
        write(dir.path() + "/2.pdf", "x");
        PlaceDialog d(nullptr, args(Json(), &store));
        script(d);
        // Joined from strings because the paths are known only at run time. The entries have no
        // type, which must not hinder the upload.
        d.files->_pending_files = json_text::loads(
            "[{\"name\": \"1.pdf\", \"source\": \"" + (dir.path() + "/1.pdf").toStdString() + "\"}, "
            "{\"name\": \"2.pdf\", \"source\": \"" + (dir.path() + "/2.pdf").toStdString() + "\"}]");
        store.fail_name = "2.pdf";
        d.txt_name->setText("x");
        // 1.pdf goes up as f1, then 2.pdf fails and the dialog stays open. The cancel that follows
        // has to delete f1, since no place will refer to it.
        d._on_accept();
        d.reject();
        QCOMPARE(store.deletes, QStringList{"f1"});
        QCOMPARE(d.result(), 0);
    }

    void older_local_copies() {
        Store store;
        // The paths in the record are relative to _data, so the first names this copy, while
        // "../elsewhere.pdf" leads out of _data to the other file.
        write(dir.path() + "/_data/place_files/c1/a.pdf", "x");
        write(dir.path() + "/elsewhere.pdf", "x");
        const Json p = json_text::loads(R"({"id": "p1", "category": "c1", "name": "P", "lat": 1, "lon": 2, "alt": 3,
            "_meta": {"client_id": "place_p1"},
            "files": [{"name": "a.pdf", "type": "document", "path": "place_files/c1/a.pdf"},
                      {"name": "e.pdf", "path": "../elsewhere.pdf"}]})");
        PlaceDialog d(nullptr, args(p, &store));
        d._on_accept();
        const Json files = d.get_data()["files"];
        // Just the copy inside the data folder is uploaded. The other file exists as well, but its
        // path leaves the folder, so it is not sent and its entry stays in the record.
        QCOMPARE(store.uploads, QStringList{"a.pdf|document|a.pdf"});
        QCOMPARE(store.owner_seen, Json("place_p1"));
        QCOMPARE(json_text::compact(files[0]), std::string(R"({"name":"a.pdf","type":"document","server_id":"f1","size":7})"));
        QCOMPARE(json_text::compact(files[1]), std::string(R"({"name":"e.pdf","type":"document","path":"../elsewhere.pdf"})"));
        // The upload does not remove the local copy.
        QVERIFY(QFile::exists(dir.path() + "/_data/place_files/c1/a.pdf"));
    }

    void category_copies() {
        write(dir.path() + "/src/a.pdf", "x");
        QListWidget list;
        // Works with a list widget alone: copying into the category's folder needs neither a
        // parent nor a store.
        pin_board::AttachmentList files(nullptr, &list, nullptr);
        // Both entries have a source that exists, so the second can be left out for one reason
        // only: its name would climb out of the category's folder.
        files._pending_files = json_text::loads("[{\"name\": \"a.pdf\", \"source\": \"" +
                                                (dir.path() + "/src/a.pdf").toStdString() + "\", \"type\": \"document\"},"
                                                "{\"name\": \"../up.pdf\", \"source\": \"" +
                                                (dir.path() + "/src/a.pdf").toStdString() + "\"}]");
        const Json out = files._copy_files_to_storage_category("c1");
        QCOMPARE(json_text::compact(out),
                 std::string(R"([{"name":"a.pdf","path":"place_files/c1/a.pdf","type":"document"}])"));
        QVERIFY(QFile::exists(dir.path() + "/_data/place_files/c1/a.pdf"));
        QVERIFY(!QFile::exists(dir.path() + "/_data/place_files/up.pdf"));
        // The category id becomes a folder name and is held to the same rule: an id that leads
        // elsewhere yields an empty list.
        QCOMPARE(files._copy_files_to_storage_category("../x"), Json::array());
        // Later, with no source: kept while the copy exists, dropped once it is gone.
        files._pending_files = out;
        // The entries now have a path and no source. The same list comes back, without a second
        // copy under another name.
        QCOMPARE(files._copy_files_to_storage_category("c1"), out);
        QFile::remove(dir.path() + "/_data/place_files/c1/a.pdf");
        QCOMPARE(files._copy_files_to_storage_category("c1"), Json::array());
    }

    void boxes_are_plain_text() {
        // script() is not called here, so the real message box opens and can be examined.
        PlaceDialog d(nullptr, args());
        bool plain = false;
        modal_script::ModalScript s;
        // Written and started before the OK, so it is ready when the box appears. It notes the
        // text format and then closes the box.
        s.then([&](QWidget* m) {
            auto* box = qobject_cast<QMessageBox*>(m);
            plain = box && box->textFormat() == Qt::PlainText;
            modal_script::click_button(m, "OK");
        });
        s.start();
        // The slash in the closing tag splits the path, so write() makes a folder and a file
        // inside it. The source exists all the same, which keeps the entry from being dropped as
        // vanished.
        write(dir.path() + "/<b>x</b>.pdf", "x");
        d.files->_pending_files.push_back(Json{{"name", "<b>x</b>.pdf"}, {"source", (dir.path() + "/<b>x</b>.pdf").toStdString()}});
        d.txt_name->setText("x");
        // No store was given, so the file cannot be uploaded and a warning box must open.
        d._on_accept();
        // Waits until the script has dealt with the box; plain has no meaning before that.
        QTRY_COMPARE(s.done(), 1);
        QVERIFY(plain);
    }
};

QTEST_MAIN(TestPlaceDialog)
#include "test_place_dialog.moc"
