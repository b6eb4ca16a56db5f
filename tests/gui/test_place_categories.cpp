// The category editor and the category manager: the editor's form, its OK
// rules (name, emoji, field names, symbol, id) and attachments; the manager's
// rows, built-in refusals, saves, failed saves and an unreadable file.

#include "views/pin_board.h"

#include "config.h"
#include "utils/helpers.h"
#include "support/modal_script.h"
#include "support/test_root.h"
#include "support/window_test.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using pin_board::CategoryEditorDialog;
using pin_board::CategoryManagerDialog;

namespace {

// Creates the parent folders first, because opening a file for writing does not make them, and
// replaces whatever the file held. A failed open passes silently and shows up later in the test
// that reads the file. The file is closed on return, so the dialogs can read the bytes at once.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// Three entries for three cases: a full one that also stands for the user category id "kule" and
// has a picture; one with a four-digit sidc; one without ad and emoji, which the editor lists
// under its id with the default emoji.
const char* kCatalogue = R"({"nesneler": [
  {"id": "app6_radar", "ad": "Radar", "sidc": "10031000001306000000", "ikon": "img/radar.svg", "emoji": "📡",
   "yer_kategorileri": ["kule"]},
  {"id": "app6_kisa", "ad": "Kısa", "sidc": "1003", "emoji": "❓"},
  {"id": "app6_adsiz", "sidc": "10031000001211000000"}]})";

// The smallest picture that still gives the radar entry a non-null icon.
const char* kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>)";

// Uploads succeed with ids u1, u2, …; deletes are recorded.
struct Store : pin_board::PinFileHost {
    // Ids in the order of the calls. The tests compare the whole list, so a deletion too many
    // fails as much as a missing one.
    QStringList deletes;
    // Counts successful uploads: the offline reply returns before the increment, so a failed
    // upload uses up no id.
    int n = 0;
    bool offline = false;  // every upload fails: the editor keeps local copies
    // A failed reply carries a text where a successful one carries an object with file_id and
    // size. The size is a fixed 3, whatever the file holds.
    std::pair<bool, Json> upload_pin_file_to_server(const QString&, const QString&, const QString&, const Json&) override {
        if (offline) return {false, "offline"};
        return {true, Json{{"file_id", "u" + std::to_string(++n)}, {"size", 3}}};
    }
    bool delete_pin_file_from_server(const QString& id) override {
        deletes << id;
        return true;
    }
};

// A cell without an item gives "?", so it cannot pass for a cell whose text is empty, such as the
// symbol cell that shows an icon.
QStringList row_texts(QTableWidget* t, int r) {
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c) out << (t->item(r, c) ? t->item(r, c)->text() : QString("?"));
    return out;
}

}  // namespace

// The slots share one temporary folder and the process-wide settings, so they depend on init() and
// cleanup() around them: init() gives each an empty folder with the test catalogue, cleanup() puts
// the settings back.
class TestPlaceCategories : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // Reads the user's categories from storage again, without the built-in ones, so a comparison
    // tests what was saved and not the list the dialog holds in memory.
    Json user_file() { return pin_board::load_user_categories(); }

private slots:
    // Points both the data and the resources at the temporary folder: saved categories land under
    // _data, the catalogue is read from assets.
    void init() {
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
        helpers::set_resource_dir(dir.path().toStdString());
        // Removes the folder itself along with everything the last test left, also a _data that
        // was turned into a file. The path stays the same, and the next write() creates it again.
        QDir(dir.path()).removeRecursively();
        write(dir.path() + "/assets/app6_katalog.json", kCatalogue);
        write(dir.path() + "/assets/img/radar.svg", kSvg);
        // Comes after the catalogue is written, so that the dialogs read this one and not entries
        // held from before.
        pin_board::_app6_katalog_unut();
    }
    // QtTest runs this after a failed test too, so a changed folder or setting does not leak into
    // the next one.
    void cleanup() {
        test_root::restore_app_dir();
        helpers::set_resource_dir("");
        config::reset_overrides();
        pin_board::_app6_katalog_unut();
    }

    void editor_new_category() {
        CategoryEditorDialog d;
        QCOMPARE(d.windowTitle(), QString("New Category"));
        QCOMPARE(d.txt_name->text(), QString());
        QCOMPARE(d.txt_emoji->text(), QString("📍"));
        QCOMPARE(d.table_fields->rowCount(), 0);
        QCOMPARE(d.lst_files->count(), 0);
        QCOMPARE(d.cmb_app6->currentIndex(), 0);
        QCOMPARE(d.cmb_app6->itemText(0), QString("Automatic — General Point of Interest"));
        QStringList items;
        // Starts at 1 because item 0 is the automatic choice. Label, sidc and icon are joined into
        // one string, so a single comparison covers the order and the content of the list.
        for (int i = 1; i < d.cmb_app6->count(); ++i)
            items << d.cmb_app6->itemText(i) + "|" + d.cmb_app6->itemData(i).toString() + "|" +
                         (d.cmb_app6->itemIcon(i).isNull() ? "-" : "icon");
        // The third label shows both fallbacks: the id in place of the absent ad, and the default
        // pin in place of the absent emoji. The other two have no ikon, hence no icon.
        QCOMPARE(items, (QStringList{"📡 Radar|10031000001306000000|icon", "❓ Kısa|1003|-",
                                     "📍 app6_adsiz|10031000001211000000|-"}));
        QCOMPARE(d.cmb_app6->itemData(1, Qt::ToolTipRole).toString(), QString("10031000001306000000"));

        QStringList warned;
        // Takes the place of the warning box, which would otherwise wait for a click.
        d._warn = [&](const QString& t, const QString& x) { warned << t + "|" + x; };
        // A space and a tab: the name is trimmed before it is tested for being empty.
        d.txt_name->setText(" \t ");
        d._on_accept();
        QCOMPARE(warned, QStringList{"Hata|Kategori adı boş olamaz."});
        QVERIFY(d.result() != QDialog::Accepted);
        QCOMPARE((*d.category)["name"], Json(""));  // unchanged until OK passes

        d.txt_name->setText("  Depo  ");
        // A blank emoji does not stop OK as a blank name does; the default pin is stored instead.
        d.txt_emoji->setText("  ");
        // The four rows are "Kat", a blank, " Kat " and "Sahip". Row 3, "Sahip", is deleted below.
        // On OK the blank is dropped and the rest trimmed, which leaves "Kat" twice.
        d._add_field_row("Kat");
        d._add_field_row("  ");
        d._add_field_row(" Kat ");
        d._add_field_row("Sahip");
        d.table_fields->setCurrentCell(3, 0);
        d._del_field_row();
        d.cmb_app6->setCurrentIndex(1);
        d._on_accept();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const Json& c = *d.category;
        // A new category gets its id from the editor: eight lowercase hex digits.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}$").match(QString::fromStdString(c["id"])).hasMatch());
        QCOMPARE(c["name"], Json("Depo"));
        QCOMPARE(c["emoji"], Json("📍"));
        QCOMPARE(c["fields"], (Json{"Kat", "Kat"}));  // blanks dropped, repeats kept
        QCOMPARE(c["app6_sidc"], Json("10031000001306000000"));
    }

    void editor_symbol_rules() {
        // One row of the table below: what the record holds, what is chosen, and what must be
        // shown before and stored after OK. Null stands for an absent key in stored and in after.
        struct Case {
            const char* name;
            Json stored;      // app6_sidc of the passed record (null: none)
            // Counts as the combo box does: 0 is the automatic choice, 1 to 3 are the catalogue
            // entries in file order.
            int choose;       // item to choose before OK (-1: leave as shown)
            int shown;        // current item when opened
            Json after;       // app6_sidc after OK (null: removed)
        };
        // The second row loses its symbol without any choice being made: no entry has that sidc,
        // so the box opens on 0, and OK stores what the box shows. The fourth chooses entry 2,
        // whose sidc "1003" is too short to be stored, so the key stays absent.
        const std::vector<Case> cases{
            {"stored symbol is shown and kept", "10031000001306000000", -1, 1, "10031000001306000000"},
            {"unknown symbol shows automatic and goes", "99999999999999999999", -1, 0, nullptr},
            {"automatic removes a stored symbol", "10031000001306000000", 0, 1, nullptr},
            {"a short sidc is no symbol", nullptr, 2, 0, nullptr},
            {"an entry without ad", nullptr, 3, 0, "10031000001211000000"},
        };
        // The cases run in one test function, so k.name goes along as the message; without it a
        // failure would not tell which row it came from.
        for (const Case& k : cases) {
            Json cat = Json{{"id", "kule"}, {"emoji", "🗼"}, {"name", "Kule"}, {"fields", Json::array()}};
            // The key is added only for a stored symbol, so that the record of a null case really
            // lacks it instead of holding a null.
            if (!k.stored.is_null()) cat["app6_sidc"] = k.stored;
            // The editor works on cat through the pointer, so the outcome is read from cat after
            // OK. A fresh record for each case keeps one result from becoming the next input.
            CategoryEditorDialog d(nullptr, &cat);
            QVERIFY2(d.windowTitle() == "Edit Category", k.name);
            // The category stands for the radar entry by itself.
            QVERIFY2(d.cmb_app6->itemText(0) == "Automatic — Radar", k.name);
            QVERIFY2(d.cmb_app6->currentIndex() == k.shown, k.name);
            if (k.choose >= 0) d.cmb_app6->setCurrentIndex(k.choose);
            d._on_accept();
            // An absent key is turned into null to match the after column.
            QVERIFY2((cat.contains("app6_sidc") ? cat["app6_sidc"] : Json()) == k.after, k.name);
        }
    }

    void editor_cancel_and_id() {
        Json cat = json_text::loads(R"({"id": "c1", "emoji": "🏠", "name": "Ev", "fields": ["Kat"],
                                        "app6_sidc": "10031000001306000000"})");
        // Taken before the editor is built, since the constructor already changes cat.
        const Json before = Json(cat);
        {
            CategoryEditorDialog d(nullptr, &cat);
            QCOMPARE(cat["files"], Json::array());  // the editor adds the key it needs
            d.txt_name->setText("Başka");
            d._add_field_row("Yeni");
            d.cmb_app6->setCurrentIndex(0);
            // Put straight into the pending list, as if it had been chosen. After the cancel it
            // must not turn up in the record, whose files stay an empty array.
            d.files->_pending_files.push_back(Json{{"name", "a.txt"}, {"source", "/nonexistent"}, {"type", "document"}});
            d.reject();
        }
        Json expect = before;
        // The one change that outlives a cancel is the empty files key; name, fields and symbol
        // must be as they were.
        expect["files"] = Json::array();
        QCOMPARE(cat, expect);

        // A record without id gets one on OK and keeps it: its local copies are found again.
        Json noid = json_text::loads(R"({"emoji": "🏠", "name": "Ev", "fields": []})");
        CategoryEditorDialog d(nullptr, &noid);
        d._on_accept();
        QVERIFY(noid.contains("id"));
        const Json id = noid["id"];
        CategoryEditorDialog again(nullptr, &noid);
        again._on_accept();
        QCOMPARE(noid["id"], id);

        // A record without name or emoji: empty name, the default emoji.
        Json bare = Json{{"id", "b"}};
        // No OK here: the form alone shows the fallbacks.
        CategoryEditorDialog b(nullptr, &bare);
        QCOMPARE(b.txt_name->text(), QString());
        QCOMPARE(b.txt_emoji->text(), QString("📍"));
    }

    // The editor has no argument for the store; it looks for one among its parents.
    void editor_finds_the_store_up_the_chain() {
        Store store;
        QWidget top;
        // The store is offered on the outermost widget, two levels above the editor, so the search
        // has to go on past middle, which offers none.
        pin_board::offer_pin_file_host(&top, &store);
        QWidget middle(&top);
        CategoryEditorDialog d(&middle);
        QCOMPARE(d._ana_pencere(), &store);
        // Without a parent the search ends with null.
        CategoryEditorDialog alone;
        QVERIFY(!alone._ana_pencere());

        const QString src = dir.path() + "/src/plan.pdf";
        write(src, "pdf");
        d.txt_name->setText("Plan");
        d.files->_pending_files.push_back(Json{{"name", "plan.pdf"}, {"source", src.toStdString()}, {"type", "document"}});
        d._on_accept();
        // The upload took place during OK. The record has no source any more: server_id and size
        // come from the store's reply and replace it.
        QCOMPARE((*d.category)["files"],
                 json_text::loads(R"([{"name": "plan.pdf", "type": "document", "server_id": "u1", "size": 3}])"));
    }

    void manager_rows_and_refusals() {
        // Saved before the manager is built, which reads its rows on construction. The second
        // record lacks emoji, name and files, to show what the table puts in their place.
        pin_board::save_categories(json_text::loads(R"([
            {"id": "c1", "emoji": "🏠", "name": "Ev", "fields": ["A", "B"], "files": [{"name": "x", "server_id": "s"}]},
            {"id": "c2", "fields": []},
            {"id": "kule", "emoji": "🗼", "name": "Kule", "app6_sidc": "10031000001306000000"}])"));
        CategoryManagerDialog m;
        QStringList boxes;
        // Joins kind, title and text into one string and keeps the box from opening.
        m._box = [&](const QString& k, const QString& t, const QString& x) { boxes << k + "|" + t + "|" + x; };
        QCOMPARE(m.windowTitle(), QString("Manage Place Categories"));
        // The radar entry stands for "kule", so two built-in rows follow the user's three.
        QCOMPARE(m.table->rowCount(), 5);
        // The columns are emoji, symbol, name, number of fields and number of files: "Ev" has the
        // fields A and B and one file, hence "2" and "1".
        QCOMPARE(row_texts(m.table, 0), (QStringList{"🏠", "—", "Ev", "2", "1"}));
        QCOMPARE(row_texts(m.table, 1), (QStringList{"📍", "—", "Unnamed", "0", "0"}));
        // The symbol cell has no text here because the icon stands in it; the dash in the other
        // rows means no symbol.
        QCOMPARE(row_texts(m.table, 2), (QStringList{"🗼", "", "Kule", "0", "0"}));
        QVERIFY(!m.table->item(2, 1)->icon().isNull());
        QCOMPARE(row_texts(m.table, 3), (QStringList{"❓", "—", "Kısa", "0", "0"}));
        // Grey names mark the built-in rows; the user's own keep another colour.
        QCOMPARE(m.table->item(3, 2)->foreground().color(), QColor(Qt::gray));
        QVERIFY(m.table->item(0, 2)->foreground().color() != QColor(Qt::gray));

        const Json file_before = user_file();
        int edits = 0;
        // Counts its calls and would accept, so an edit that got past the refusal would be
        // noticed.
        m._editor_run = [&](CategoryEditorDialog&) {
            ++edits;
            return int(QDialog::Accepted);
        };
        // Answers yes, so that nothing but the built-in rule can stop the deletion.
        m._ask = [](const QString&, const QString&) { return true; };
        // Row 4 is the second of the two built-in rows, after the user's rows 0 to 2.
        m.table->setCurrentCell(4, 0);
        m._edit_cat();
        m._del_cat();
        QCOMPARE(edits, 0);
        QCOMPARE(boxes.size(), 2);
        const QString tail = "\n\nThe symbology definition is in `assets/js/features/app6.js`; to modify it, edit "
                             "that table and run `node tools/app6_katalog.js`.";
        QCOMPARE(boxes[0], "information|Built-in APP-6D Object|This category comes from the APP-6D catalog and "
                           "cannot be edited." + tail);
        QCOMPARE(boxes[1], "information|Built-in APP-6D Object|This category comes from the APP-6D catalog and "
                           "cannot be deleted." + tail);
        // Three user rows and two built-in ones: the refusals took nothing from the list, and the
        // file is unchanged as well.
        QCOMPARE(m.categories.size(), std::size_t(5));
        QCOMPARE(user_file(), file_before);

        // No current row: nothing, silently.
        m.table->setCurrentCell(-1, -1);
        m._edit_cat();
        m._del_cat();
        QCOMPARE(boxes.size(), 2);
    }

    void manager_add_edit_delete() {
        pin_board::save_categories(json_text::loads(R"([{"id": "c1", "emoji": "🏠", "name": "Ev", "fields": []}])"));
        CategoryManagerDialog m;
        // Add: the new row stands last, below the built-in rows, and the file has it.
        m._editor_run = [](CategoryEditorDialog& e) {
            // Fills in the form and presses OK by calls, without showing the editor. The manager
            // goes by the returned result, as it would with a dialog that was run.
            e.txt_name->setText("Depo");
            e._add_field_row("Kapı");
            e._on_accept();
            return e.result();
        };
        m._add_cat();
        // One user row, three built-in rows and the new one: 1 + 3 + 1 = 5, with the new row at
        // index 4. No category "kule" exists here, so the radar entry has a row of its own.
        QCOMPARE(m.table->rowCount(), 5);
        QCOMPARE(m.table->item(4, 2)->text(), QString("Depo"));
        Json file = user_file();
        QCOMPARE(file.size(), std::size_t(2));
        QCOMPARE(file[1]["name"], Json("Depo"));
        // Braces around a single string build an array of one, which is the stored form of the
        // fields.
        QCOMPARE(file[1]["fields"], (Json{"Kapı"}));
        {
            CategoryManagerDialog again;  // opened anew: after the user's others, before the built-ins
            QCOMPARE(again.table->item(1, 2)->text(), QString("Depo"));
        }

        // A cancelled editor leaves the row and the file.
        m._editor_run = [](CategoryEditorDialog& e) {
            e.txt_name->setText("Değişmez");
            e.reject();
            return e.result();
        };
        // The table was rebuilt after the add, so the row has to be chosen again.
        m.table->setCurrentCell(0, 0);
        m._edit_cat();
        QCOMPARE(m.table->item(0, 2)->text(), QString("Ev"));
        QCOMPARE(user_file(), file);

        // Edit through the editor.
        m._editor_run = [](CategoryEditorDialog& e) {
            e.txt_name->setText("Konut");
            e._on_accept();
            return e.result();
        };
        // Row 0 is still current: the cancelled edit saved nothing and so did not rebuild the
        // table.
        m._edit_cat();
        QCOMPARE(user_file()[0]["name"], Json("Konut"));

        // Delete: No keeps it; Yes removes it from the list and the file.
        bool answer = false;
        QStringList asked;
        // Holds answer by reference, so setting it to true further down changes the reply without
        // a new function.
        m._ask = [&](const QString& t, const QString& x) {
            asked << t + "|" + x;
            return answer;
        };
        m.table->setCurrentCell(0, 0);  // a save rebuilds the table, leaving no row current
        m._del_cat();
        // Asked exactly once so far, and before anything was removed.
        QCOMPARE(asked, QStringList{"Delete|Are you sure you want to delete this category?"});
        QCOMPARE(user_file().size(), std::size_t(2));
        answer = true;
        m._del_cat();
        QCOMPARE(user_file().size(), std::size_t(1));  // the answer No rebuilt nothing: still row 0
        QCOMPARE(user_file()[0]["name"], Json("Depo"));
        // The three built-in rows and "Depo", which keeps its place after them.
        QCOMPARE(m.table->rowCount(), 4);
        QCOMPARE(m.table->item(3, 2)->text(), QString("Depo"));  // the list's own order until reopened
    }

    void manager_failed_save_is_shown_and_undone() {
        Store store;
        QWidget top;
        pin_board::offer_pin_file_host(&top, &store);
        pin_board::save_categories(json_text::loads(R"([{"id": "c1", "emoji": "🏠", "name": "Ev", "fields": []}])"));
        // The manager gets top as its parent, so the editors it opens can find the store there.
        CategoryManagerDialog m(&top);
        QStringList boxes;
        m._box = [&](const QString& k, const QString& t, const QString& x) { boxes << k + "|" + t + "|" + x; };
        // The data folder becomes a file: no save can succeed.
        QDir(dir.path() + "/_data").removeRecursively();
        // Works only after the folder is gone, as a file cannot take the name of an existing
        // folder. With a file in its place, nothing can be created beneath _data.
        write(dir.path() + "/_data", "not a folder");
        const QString src = dir.path() + "/src/a.png";
        write(src, "png");
        m._editor_run = [&](CategoryEditorDialog& e) {
            e.txt_name->setText("Yeni");
            // Uploaded during the editor's OK, before the manager tries to save. When that save
            // fails the file is already on the server, and there is something to take back.
            e.files->_pending_files.push_back(Json{{"name", "a.png"}, {"source", src.toStdString()}, {"type", "image"}});
            e._on_accept();
            return e.result();
        };
        m._add_cat();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith("critical|Hata|Kategori dosyası kaydedilemedi: "), qPrintable(boxes[0]));
        // The message must be longer than its fixed beginning, so a reason follows. The wording of
        // the reason is left open because it depends on the system.
        QVERIFY(boxes[0].size() > QString("critical|Hata|Kategori dosyası kaydedilemedi: ").size());  // the reason
        QCOMPARE(store.deletes, QStringList{"u1"});  // the editor's upload belongs to nothing now
        // The table shows what the file holds (no user file now): the built-in rows only.
        QCOMPARE(m.table->rowCount(), 3);
        for (int r = 0; r < 3; ++r) QVERIFY(m.table->item(r, 2)->text() != "Yeni");
    }

    // The data folder becomes a file around an edit: the box, the table back to the file's rows,
    // the editor's upload deleted again.
    void manager_failed_edit_is_undone() {
        Store store;
        QWidget top;
        pin_board::offer_pin_file_host(&top, &store);
        pin_board::save_categories(json_text::loads(R"([{"id": "c1", "emoji": "🏠", "name": "Ev", "fields": []}])"));
        // Built while the file can still be read, so "Ev" is in row 0 and can be edited after the
        // folder is gone.
        CategoryManagerDialog m(&top);
        QStringList boxes;
        m._box = [&](const QString& k, const QString& t, const QString& x) { boxes << k + "|" + t + "|" + x; };
        const QString src = dir.path() + "/src/a.png";
        write(src, "png");
        QDir(dir.path() + "/_data").removeRecursively();
        write(dir.path() + "/_data", "not a folder");
        m._editor_run = [&](CategoryEditorDialog& e) {
            e.txt_name->setText("Konut");
            e.files->_pending_files.push_back(Json{{"name", "a.png"}, {"source", src.toStdString()}, {"type", "image"}});
            e._on_accept();
            return e.result();
        };
        m.table->setCurrentCell(0, 0);
        m._edit_cat();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith("critical|Hata|Kategori dosyası kaydedilemedi: "), qPrintable(boxes[0]));
        // One upload, one deletion: the manager takes the file back after a failed edit just as
        // after a failed add.
        QCOMPARE(store.deletes, QStringList{"u1"});
        QCOMPARE(m.table->rowCount(), 3);  // the file is gone with its folder: built-in rows only
        for (int r = 0; r < 3; ++r) QVERIFY(m.table->item(r, 2)->text() != "Konut");
    }

    // Uploads fail, so the editor copies files into the category's folder. A failed save takes
    // those copies away again; a copy never replaces a stored one of the same name.
    void manager_local_copies_follow_the_save() {
        Store store;
        // With each upload refused, the editor falls back to copies on disk, in a folder named
        // after the category's id.
        store.offline = true;
        QWidget top;
        pin_board::offer_pin_file_host(&top, &store);
        const QString folder = dir.path() + "/_data/place_files";
        // The stored copy that must survive. Its content "old" tells it from the new file of the
        // same name, which holds "new". The path in the record is relative to _data.
        write(folder + "/c1/a.png", "old");
        pin_board::save_categories(json_text::loads(R"([{"id": "c1", "emoji": "🏠", "name": "Ev", "fields": [],
            "files": [{"name": "a.png", "path": "place_files/c1/a.png", "type": "image"}]}])"));
        const QString src = dir.path() + "/src/a.png";
        write(src, "new");
        CategoryManagerDialog m(&top);
        QStringList boxes;
        m._box = [&](const QString& k, const QString& t, const QString& x) { boxes << k + "|" + t + "|" + x; };
        // Serves the add and both edits. It attaches the same source each time, so the name
        // clashes with the stored a.png whenever the category is c1.
        auto add_file = [&](CategoryEditorDialog& e) {
            e.txt_name->setText("Yeni");
            e.files->_pending_files.push_back(Json{{"name", "a.png"}, {"source", src.toStdString()}, {"type", "image"}});
            e._on_accept();
            return e.result();
        };
        // The marker for a file that cannot be opened keeps a missing copy apart from an empty
        // one.
        auto read = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
        };
        // Sorted because the iterator promises no order. A space sorts before a dot, so "a
        // (1).png" comes before "a.png" in the list expected below.
        auto files_under = [&] {
            QStringList out;
            QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
            out.sort();
            return out;
        };
        // The category file becomes a link into a file: no save can succeed, the files folder stays writable.
        const QString cat_file = dir.path() + "/_data/place_categories.json";
        const QString kept = dir.path() + "/kept.json";
        // The real file is put aside, not deleted; the last part of the test needs it back.
        QVERIFY(QFile::rename(cat_file, kept));
        write(dir.path() + "/blocker", "x");
        // The link's target would lie inside blocker, which is a plain file, so it can neither be
        // opened nor created. Unlike a blocked _data, this lets the copying succeed and fails only
        // the save after it.
        QVERIFY(QFile::link(dir.path() + "/blocker/place_categories.json", cat_file));
        // Keeps the list with c1 in it, for the edit after the failed add has emptied the table of
        // user rows.
        const Json listed = m.categories;

        m._editor_run = add_file;
        m._add_cat();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(files_under(), QStringList{"c1/a.png"});  // the new id's folder went with its copy
        // The folders are checked separately, since an empty one left behind would not appear in
        // files_under().
        QCOMPARE(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"c1"});

        m.categories = listed;  // the failed save left the table empty of user rows
        m._refresh_table();
        m.table->setCurrentCell(0, 0);
        m._edit_cat();  // the category already holds an a.png
        QCOMPARE(boxes.size(), 2);
        QVERIFY2(boxes[1].startsWith("critical|Hata|Kategori dosyası kaydedilemedi: "), qPrintable(boxes[1]));
        QCOMPARE(files_under(), QStringList{"c1/a.png"});
        // Taking back the copy must remove the new file alone: the old one is still there with its
        // old content.
        QCOMPARE(read(folder + "/c1/a.png"), QByteArray("old"));

        // Stored after all: the new copy takes a name of its own beside the old one.
        QVERIFY(QFile::remove(cat_file));
        QVERIFY(QFile::rename(kept, cat_file));
        // Read from the restored file, so the record starts again with its one stored attachment.
        m.categories = pin_board::load_categories();
        m._refresh_table();
        m.table->setCurrentCell(0, 0);
        m._edit_cat();
        // Still the two boxes from before: this save went through.
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(files_under(), (QStringList{"c1/a (1).png", "c1/a.png"}));
        QCOMPARE(read(folder + "/c1/a.png"), QByteArray("old"));
        QCOMPARE(read(folder + "/c1/a (1).png"), QByteArray("new"));
        // The record names the copy as it is on disk, "a (1).png", not as its source was called.
        // Local copies have a path and neither server_id nor size.
        QCOMPARE(user_file()[0]["files"], json_text::loads(R"([
            {"name": "a.png", "path": "place_files/c1/a.png", "type": "image"},
            {"name": "a (1).png", "path": "place_files/c1/a (1).png", "type": "image"}])"));
        // No upload ever succeeded, so there was nothing on the server to delete.
        QVERIFY(store.deletes.isEmpty());
    }

    void manager_screenshot() {
        pin_board::save_categories(json_text::loads(R"([
            {"id": "c1", "emoji": "🏠", "name": "Ev", "fields": ["Kat", "Sahip"]},
            {"id": "kule", "emoji": "🗼", "name": "Kule", "fields": [], "app6_sidc": "10031000001306000000"}])"));
        CategoryManagerDialog m;
        // A fixed size keeps the picture alike from run to run.
        m.resize(640, 420);
        m.show();
        // The picture is taken only once the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&m));
        const QString path = test_support::test_log_dir() + "/category_manager.png";
        QVERIFY(m.grab().save(path));
        // Read back from disk, to show that what was saved can be loaded as a picture.
        QVERIFY(!QImage(path).isNull());
    }

    void manager_warns_of_an_unreadable_file() {
        // Not valid JSON, but present: a different case from a file that does not exist.
        write(dir.path() + "/_data/place_categories.json", "{broken");
        CategoryManagerDialog m;
        QStringList boxes;
        m._box = [&](const QString& k, const QString& t, const QString& x) { boxes << k + "|" + t + "|" + x; };
        // The constructor has already found the problem but keeps it for later; the box comes with
        // the first show, so setting _box after construction is early enough.
        QVERIFY(!m._file_problem.isEmpty());
        m.show();
        // Waits, since the box may come from the event loop after show() has returned.
        QTRY_COMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].startsWith("warning|Uyarı|Kategori dosyası okunamadı: "));
        m.hide();
        m.show();
        // Gives a second box time to appear; without the wait the count could be right merely
        // because it was read too early.
        QTest::qWait(50);
        QCOMPARE(boxes.size(), 1);  // told once
        QVERIFY(QFile::exists(dir.path() + "/_data/place_categories.json"));  // nothing set aside yet
        // Saving over the unreadable file is allowed, and a manager opened after it has nothing to
        // report.
        pin_board::save_categories(json_text::loads("[]"));
        CategoryManagerDialog fine;
        QVERIFY(fine._file_problem.isEmpty());
    }
};

QTEST_MAIN(TestPlaceCategories)
#include "test_place_categories.moc"
