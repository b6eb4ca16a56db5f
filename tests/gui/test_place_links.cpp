// The place dialog's link section and the link search dialog: rows and
// tooltips, search candidates, note prompts, the saved form of a map pick,
// and searching by name, note and category.

#include "views/pin_board.h"

#include "config.h"
#include "utils/helpers.h"
#include "support/modal_script.h"
#include "support/test_root.h"
#include "support/window_test.h"
#include "views/number_field.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using pin_board::PlaceDialog;
using pin_board::PlaceLinkSearchDialog;

namespace {

// Makes the parent directories first, because QFile::open() creates a file but not the path to it.
// init() depends on this: it has just removed the whole temporary directory when it writes the
// asset. When the open fails nothing is written.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// Gives a record with each key the tests read, so a test reaches its edge case by overwriting or
// erasing single keys. Categories c1 and c2 are saved by init(); any other id, such as "zz", acts
// as an unknown category. The coordinates come back in the checks as "39.5000, 32.2500" in the
// search table and as the text "32.25" in a saved state.
Json place(const std::string& id, const std::string& name, const std::string& cat = "c1") {
    return Json{{"id", id}, {"category", cat}, {"name", name}, {"lat", 39.5}, {"lon", 32.25}, {"alt", 900.0},
                {"note", ""}, {"custom_fields", Json::object()}, {"files", Json::array()}, {"links", Json::array()}};
}

// Keeps the order and puts a null where the key is absent, so a comparison also checks the order
// and the number of entries.
Json ids_of(const Json& places, const char* key = "id") {
    Json out = Json::array();
    for (const Json& p : places) out.push_back(p.contains(key) ? p[key] : Json());
    return out;
}

// Refuses uploads and records the ids it is asked to delete, so a test can see which files a
// dialog gives up without a server.
struct NoStore : pin_board::PinFileHost {
    QStringList deletes;
    std::pair<bool, Json> upload_pin_file_to_server(const QString&, const QString&, const QString&, const Json&) override {
        return {false, "no"};
    }
    bool delete_pin_file_from_server(const QString& id) override {
        deletes << id;
        return true;
    }
};

}  // namespace

// The tests drive the dialogs through their own members. Where a step would wait for the user, a
// lambda replaces it (_note_prompt, _search_run, _warn); the real menu, prompt and message box
// open only where they are themselves under test. QtTest runs init() before and cleanup() after
// each test slot, so categories are saved afresh for each one and the slots don't depend on their
// order.
class TestPlaceLinks : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // The edited place is passed apart from the full list. The list also holds a place with the
    // same id, so the dialog has to leave it out of the link candidates itself.
    PlaceDialog::Args args(const Json& p, const Json& all, pin_board::PinFileHost* host = nullptr) {
        PlaceDialog::Args a;
        a.place_data = p;
        a.all_places = all;
        a.host = host;
        return a;
    }

private slots:
    void init() {
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
        helpers::set_resource_dir(dir.path().toStdString());
        // Removes the directory itself, not just its contents. It has to come before write(),
        // which makes the path again; afterwards it would take the new asset with it.
        QDir(dir.path()).removeRecursively();
        write(dir.path() + "/assets/app6_katalog.json", "{\"nesneler\": []}");
        pin_board::_app6_katalog_unut();
        // c1 has the custom field "Kat" and c2 has none. saved_form_round_trip() uses that
        // difference to show when saved field values are kept and when they are dropped.
        pin_board::save_categories(json_text::loads(
            R"([{"id": "c1", "emoji": "🏠", "name": "Ev", "fields": ["Kat"]},
                {"id": "c2", "emoji": "🗼", "name": "Kule Yapısı", "fields": []}])"));
    }
    // The environment variable, resource directory and config overrides belong to the process, not
    // to this object, so they are put back here. QtTest calls this after a failed check too, so
    // one failing test doesn't leave its settings to the next.
    void cleanup() {
        test_root::restore_app_dir();
        helpers::set_resource_dir("");
        config::reset_overrides();
        pin_board::_app6_katalog_unut();
    }

    // A row draws on two sources: the emoji comes from the target's category, looked up through
    // the list of all places, and the name from the link's own target_name. Place b is named "B"
    // in the list, yet its row reads "Kule B".
    void link_rows_and_tooltips() {
        const Json all = Json::array({place("a", "A"), place("b", "B", "c2"), place("c", "C", "zz")});
        Json a = place("a", "A");
        a["links"] = json_text::loads(R"([
            {"target_id": "b", "target_name": "Kule B", "note": "kuzey"},
            {"target_id": "c", "target_name": "C"},
            {"target_id": "gone", "target_name": "Eski", "note": ""},
            {"target_id": "b"}])");
        PlaceDialog d(nullptr, args(a, all));
        struct Row {
            const char* text;
            const char* tip;
        };
        // An absent note and an empty one give the same row: no dash after the name, and the hint
        // as tooltip. The last link points to b, which exists, but the row says "Unknown" instead
        // of borrowing the place's name.
        const std::vector<Row> rows{
            {"🔗 🗼 Kule B  —  kuzey", "Note: kuzey"},
            {"🔗 📍 C", "Double-click to add a note"},      // category unknown
            {"🔗 📍 Eski", "Double-click to add a note"},   // target gone
            {"🔗 🗼 Unknown", "Double-click to add a note"},  // no target_name
        };
        QCOMPARE(d.lst_links->count(), int(rows.size()));
        for (int i = 0; i < int(rows.size()); ++i) {
            QCOMPARE(d.lst_links->item(i)->text(), QString(rows[i].text));
            QCOMPARE(d.lst_links->item(i)->toolTip(), QString(rows[i].tip));
        }

        // Editing the note: the prompt names the target; a cancel changes nothing; an empty entry clears it.
        QString label, initial;
        // Without a value it stands for a cancelled prompt, which is not the same as an entered
        // empty text. The lambda captures it by reference, so each assignment below sets the reply
        // to the next prompt.
        std::optional<QString> answer;
        d._note_prompt = [&](const QString& l, const QString& t) {
            label = l;
            initial = t;
            return answer;
        };
        d._edit_link_note(d.lst_links->item(0));
        QCOMPARE(label, QString("\"Kule B\" short note:"));
        QCOMPARE(initial, QString("kuzey"));
        QCOMPARE(d._pending_links[0]["note"], Json("kuzey"));
        // Two spaces are trimmed to nothing, which counts as an empty entry: the note goes, and
        // the tooltip falls back to the hint.
        answer = QString("  ");
        d._edit_link_note(d.lst_links->item(0));
        QCOMPARE(d.lst_links->item(0)->text(), QString("🔗 🗼 Kule B"));
        QCOMPARE(d.lst_links->item(0)->toolTip(), QString("Double-click to add a note"));
        answer = QString(" güney ");
        d._edit_link_note(d.lst_links->item(3));
        // The row shows "Unknown" for the missing target_name, while the prompt quotes it as it
        // is, empty.
        QCOMPARE(label, QString("\"\" short note:"));
        QCOMPARE(d._pending_links[3]["note"], Json("güney"));
        d._edit_link_note(nullptr);  // a row outside the list: nothing

        // Removal: none without a row, then the selected one; the list is rebuilt unselected.
        d.lst_links->setCurrentRow(-1);
        d._del_link();
        QCOMPARE(d._pending_links.size(), std::size_t(4));
        d.lst_links->setCurrentRow(1);
        d._del_link();
        // Row 1 was c, so b, c, gone, b becomes b, gone, b. Both links to b stay: a duplicate in
        // the stored links is kept on loading, and it is add_link() that refuses a further one.
        QCOMPARE(ids_of(d._pending_links, "target_id"), (Json{"b", "gone", "b"}));
        // With no current row, another _del_link() removes nothing, so a repeated press can't run
        // on into the next link.
        QCOMPARE(d.lst_links->currentRow(), -1);

        // add_link: a linked target changes nothing, whatever the note; the place itself is added.
        QVERIFY(!d.add_link("b", "other", "different"));
        // An empty target id is refused even when a name comes with it.
        QVERIFY(!d.add_link("", "empty", ""));
        QVERIFY(d.add_link("a", "A", ""));
        QCOMPARE(d._pending_links.back(), json_text::loads(R"({"target_id": "a", "target_name": "A", "note": ""})"));
        // The stored place keeps its links: only the dialog's copies changed.
        QCOMPARE(a["links"][0]["note"], Json("kuzey"));
    }

    void search_candidates_and_prompt() {
        Json noid = place("x", "Kimliksiz");
        noid.erase("id");
        const Json all = Json::array({place("a", "A"), place("b", "B"), place("c", "C"), noid});
        Json a = place("a", "A");
        a["links"] = json_text::loads(R"([{"target_id": "b", "target_name": "B", "note": ""}])");
        PlaceDialog d(nullptr, args(a, all));
        // Neither the place, nor a pending target, nor a place that has no id to link to.
        QCOMPARE(ids_of(d._link_candidates()), (Json{"c"}));
        d.lst_links->setCurrentRow(0);
        d._del_link();
        // The candidates follow _pending_links, not the stored place, whose links still name b.
        // They keep the order of all_places, so b comes before c again.
        QCOMPARE(ids_of(d._link_candidates()), (Json{"b", "c"}));  // a removed target is offered again

        Json offered;
        // Null until assigned, which _link_from_search() takes as a cancelled search. It is
        // captured by reference, so later assignments decide what the next search returns.
        Json pick;
        d._search_run = [&](const Json& c) {
            offered = c;
            return pick;
        };
        d._link_from_search();  // cancelled search: nothing
        QCOMPARE(ids_of(offered), (Json{"b", "c"}));
        QVERIFY(d._pending_links.empty());

        // A cancelled note prompt still adds the link, with an empty note.
        pick = all[2];
        QString label;
        d._note_prompt = [&](const QString& l, const QString&) {
            label = l;
            return std::optional<QString>();
        };
        d._link_from_search();
        QCOMPARE(label, QString("\"C\" short note (optional):"));
        QCOMPARE(d._pending_links[0], json_text::loads(R"({"target_id": "c", "target_name": "C", "note": ""})"));
        // Linking b as well uses up the last candidate; the check below that no search opens
        // depends on it.
        pick = all[1];
        d._note_prompt = [](const QString&, const QString&) { return std::optional<QString>(" yakın "); };
        d._link_from_search();
        QCOMPARE(d._pending_links[1]["note"], Json("yakın"));

        // Every other place linked: told, and no search opens.
        int searches = 0;
        d._search_run = [&](const Json&) {
            ++searches;
            return Json();
        };
        // Set up before the call, so that it is ready when the message box opens.
        modal_script::BoxAnswers boxes({"OK"});
        d._link_from_search();
        // QTRY_COMPARE keeps the event loop running while it waits, so the check holds whether the
        // box is answered during the call or after it.
        QTRY_COMPARE(boxes.seen().size(), 1);
        QCOMPARE(boxes.seen()[0], QString("Information|No other place pin found to link."));
        QCOMPARE(searches, 0);
    }

    // The entries are compared straight after click(), so the timer has to do its work while
    // click() is still running, inside the menu's own event loop. That is why it is started before
    // the click.
    void link_menu() {
        const Json all = Json::array({place("a", "A"), place("b", "B")});
        PlaceDialog d(nullptr, args(place("a", "A"), all));
        d.show();
        QStringList entries;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // A tick may come before the popup is up; the next one, 20 ms later, looks again.
            if (!m) return;
            // Stopped before the action is triggered, so no later tick can handle the menu a
            // second time.
            poll.stop();
            for (QAction* a : m->actions()) entries << a->text();
            m->actions()[0]->trigger();
            // QAction::trigger() runs the action but doesn't close the popup; closing it lets
            // click() return.
            m->close();
        });
        poll.start();
        d.btn_add_link->click();
        QCOMPARE(entries, (QStringList{"📍 Select from Map", "🔍 Search and Select"}));
        // 2 is neither QDialog::Rejected (0) nor QDialog::Accepted (1), so the caller can tell a
        // map pick from a cancel and from an OK.
        QCOMPARE(d.result(), 2);  // the map pick ends the dialog with its own code
        QVERIFY(d.get_saved_state().is_object());
    }

    // _note_prompt is left alone here, so the real QInputDialog opens. A QLabel left on
    // Qt::AutoText would take the name for rich text and show "Kalın" in bold without its tags;
    // the prompt must set plain text to show the name as it was typed.
    void note_prompt_shows_names_as_plain_text() {
        const Json all = Json::array({place("a", "A"), place("b", "<b>Kalın</b> & Co")});
        PlaceDialog d(nullptr, args(place("a", "A"), all));
        d._search_run = [&](const Json& c) { return c[0]; };
        modal_script::ModalScript prompt(8000);
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        prompt.then([&](QWidget* m) {
            auto* in = qobject_cast<QInputDialog*>(m);
            QVERIFY(in);
            QCOMPARE(in->windowTitle(), QString("Link Note"));
            // The label is found by its text. If none matches, shown stays empty and format stays
            // AutoText, so both checks below fail.
            for (QLabel* l : in->findChildren<QLabel*>())
                if (l->text().contains("Kalın")) {
                    shown = l->text();
                    format = l->textFormat();
                }
            in->setTextValue("not");
            in->accept();
        });
        // Started before the search, because _link_from_search() waits in the prompt until the
        // script accepts it.
        prompt.start();
        d._link_from_search();
        QCOMPARE(prompt.done(), 1);
        QCOMPARE(shown, QString("\"<b>Kalın</b> & Co\" short note (optional):"));
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(d._pending_links[0]["note"], Json("not"));
    }

    // Follows one map pick through its dialogs. The first, d, closes with a saved state; d2 opens
    // from that state with the picked link added; d3 and d4 open from altered copies of the state,
    // to show what is kept when the category is unknown or differs from the place's own.
    void saved_form_round_trip() {
        NoStore store;
        const Json all = Json::array({place("a", "A"), place("b", "B")});
        Json a = place("a", "A");
        a["links"] = json_text::loads(R"([{"target_id": "b", "target_name": "B", "note": "eski"}])");
        PlaceDialog d(nullptr, args(a, all, &store));
        // Null until a map pick is made, so an object here means that the dialog was left for the
        // map.
        QVERIFY(d.get_saved_state().is_null());
        // The spaces and the line break around the entered texts must be gone from the saved
        // state: "  Yeni Ad " is saved as "Yeni Ad", " 3 " as "3".
        d.txt_name->setText("  Yeni Ad ");
        d.txt_lat->setText("40.123456789");
        d.txt_note->setPlainText(" not \n");
        d.custom_widgets.at("Kat")->setText(" 3 ");
        d._pending_links[0]["note"] = "değişti";
        // The entry goes straight into the pending list, and its id into _uploaded_ids, as if an
        // upload had succeeded; NoStore would refuse a real one.
        Json f = Json{{"name", "r.pdf"}, {"type", "document"}, {"server_id", "up1"}, {"size", 4}};
        d.files->_pending_files.push_back(f);
        d.files->_uploaded_ids.insert("up1");
        d._link_from_map();
        QCOMPARE(d.result(), 2);
        const Json s = d.get_saved_state();
        // The expected keys are not in alphabetical order, so this checks the order in which the
        // state is written as well as which keys it has.
        QCOMPARE(test_keys(s), (std::vector<std::string>{"category", "name", "lat", "lon", "alt", "note",
                                                         "custom_fields", "files", "links", "uploaded_ids"}));
        QCOMPARE(s["category"], Json("c1"));
        QCOMPARE(s["name"], Json("Yeni Ad"));
        QCOMPARE(s["lat"], Json("40.123456789"));  // the box's text, every digit
        QCOMPARE(s["lon"], Json("32.25"));  // a value set from outside keeps its text
        QCOMPARE(s["note"], Json("not"));
        QCOMPARE(s["custom_fields"], (Json{{"Kat", "3"}}));
        QCOMPARE(s["uploaded_ids"], (Json{"up1"}));
        QCOMPARE(a["links"][0]["note"], Json("eski"));  // the stored place is untouched

        // The second dialog of the pick: the form as left, the picked link, the upload adopted.
        PlaceDialog::Args a2 = args(a, all, &store);
        a2.saved_state = s;
        // b is already linked in the saved state, so this link must be refused. Its other name and
        // empty note would show in the row if it replaced the saved one.
        a2.extra_link = Json{{"target_id", "b"}, {"target_name", "B again"}, {"note", ""}};
        PlaceDialog d2(nullptr, a2);
        QCOMPARE(d2.txt_name->text(), QString("Yeni Ad"));
        QCOMPARE(d2.txt_lat->text(), QString("40.123456789"));
        QCOMPARE(d2.custom_widgets.at("Kat")->text(), QString("3"));
        QCOMPARE(d2._pending_links.size(), std::size_t(1));  // already linked: not added twice
        QCOMPARE(d2.lst_links->item(0)->text(), QString("🔗 🏠 B  —  değişti"));
        QCOMPARE(d2.lst_files->count(), 1);
        // d2 uploaded nothing itself; it knows "up1" from uploaded_ids in the state. The single
        // entry in deletes also shows that d, closed for the pick, left the file in place for its
        // successor.
        d2.reject();  // a cancel there deletes what the first dialog uploaded
        QCOMPARE(store.deletes, QStringList{"up1"});

        // A saved state whose category vanished keeps the current one; fields it lacks are dropped.
        Json odd = s;
        odd["category"] = "vanished";
        // "Yok" is in no category and "Kat" belongs to c1. The place opened below is in c2, which
        // has no fields, so neither value has a box to go to.
        odd["custom_fields"] = Json{{"Yok", "x"}, {"Kat", "7"}};
        odd.erase("uploaded_ids");
        PlaceDialog::Args a3 = args(place("a", "A", "c2"), all);
        a3.saved_state = odd;
        PlaceDialog d3(nullptr, a3);
        QCOMPARE(d3.cmb_category->currentData().toString(), QString("c2"));
        QVERIFY(d3.custom_widgets.empty());
        QCOMPARE(d3.txt_name->text(), QString("Yeni Ad"));
        QCOMPARE(d3._pending_links.size(), std::size_t(1));
        // A saved category that exists is chosen and its fields are filled.
        odd["category"] = "c1";
        a3.saved_state = odd;
        PlaceDialog d4(nullptr, a3);
        // The place is in c2, but the saved c1 wins. The field boxes come from the chosen
        // category, so that has to be set before the saved values are filled in; the other way
        // round, "7" would find no box.
        QCOMPARE(d4.custom_widgets.at("Kat")->text(), QString("7"));
    }

    void dialog_screenshot() {
        const Json all = Json::array({place("a", "Ana Depo"), place("b", "Kuzey Kulesi", "c2"), place("c", "Köprü")});
        Json a = place("a", "Ana Depo");
        a["links"] = json_text::loads(R"([{"target_id": "b", "target_name": "Kuzey Kulesi", "note": "görüş hattı"},
                                          {"target_id": "c", "target_name": "Köprü", "note": ""}])");
        PlaceDialog d(nullptr, args(a, all));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QString path = test_support::test_log_dir() + "/place_dialog_links.png";
        QVERIFY(d.grab().save(path));
        // Reading the file back shows that a decodable image was written; how it looks is not
        // compared.
        QVERIFY(!QImage(path).isNull());
    }

    void lower_case_mapping() {
        QCOMPARE(pin_board::lower_full("I"), QString("i"));
        QCOMPARE(pin_board::lower_full(QString::fromUtf8("İSTANBUL")), QString::fromUtf8("i\u0307stanbul"));
        QCOMPARE(pin_board::lower_full("ÇAĞ Ş"), QString("çağ ş"));
    }

    void search_dialog() {
        Json all = Json::array();
        // Place i is named "Yer i" and sits at index i; the row numbers in the cases below are
        // these indexes. The lines that follow give single places one oddity each.
        for (int i = 0; i < 10; ++i) all.push_back(place("p" + std::to_string(i), "Yer " + std::to_string(i), "c1"));
        all[1]["name"] = "İSTANBUL Kulesi";
        all[2]["name"] = "Iğdır";
        all[3]["note"] = "Rüzgâr ölçer";
        all[4]["category"] = "c2";
        all[5]["category"] = "zz";
        all[6].erase("name");
        all[7].erase("lat");
        all[7]["lon"] = 33;
        all[8].erase("category");
        PlaceLinkSearchDialog d(nullptr, all);
        QCOMPARE(d.windowTitle(), QString("🔍 Select Place Pin"));
        QCOMPARE(d.lbl_count->text(), QString("Showing 10/10 place pins"));
        // Filter entries: "All", then each category in order of first appearance.
        QStringList entries;
        for (int i = 0; i < d.cmb_filter->count(); ++i)
            entries << d.cmb_filter->itemText(i) + "=" + d.cmb_filter->itemData(i).toString();
        // The categories first appear at places 0, 4 and 5. The unknown zz is labelled with its
        // id, and place 8, which has no category, adds no entry, so it can be listed only under
        // "All".
        QCOMPARE(entries, (QStringList{"All=", "🏠 Ev=c1", "🗼 Kule Yapısı=c2", "📍 zz=zz"}));
        QCOMPARE(d.table->item(5, 0)->text(), QString("📍"));
        // The substitute is for display; the query "unnamed" below finds nothing.
        QCOMPARE(d.table->item(6, 1)->text(), QString("Unnamed"));
        // A missing lat reads as 0, and the integer 33 is printed with four decimals like any
        // other value.
        QCOMPARE(d.table->item(7, 2)->text(), QString("0.0000, 33.0000"));
        QCOMPARE(d.table->item(0, 2)->text(), QString("39.5000, 32.2500"));

        struct Case {
            const char* query;
            const char* filter;
            std::vector<int> rows;
        };
        // A query is trimmed and lowered, then looked for inside the name, the note and the
        // category's name, and the filter must match too. The filter c1 alone leaves out 4 (c2), 5
        // (zz) and 8 (none). Adding "yer" also drops 1 and 2, which were renamed, and 6, which has
        // no name, leaving 0, 3, 7 and 9.
        const std::vector<Case> cases{
            {"yer 0", "", {0}},
            {" \tYER 0\t ", "", {0}},
            {"i\u0307stanbul", "", {1}},   // İ lowers to i and a combining dot
            {"istanbul", "", {}},    // no folding beyond that
            {"iğdır", "", {2}},      // I lowers to i
            {"rüzgâr", "", {3}},     // the note
            {"yapı", "", {4}},       // part of the category's name
            {"zz", "", {}},          // an unknown category is not found by its id
            {"unnamed", "", {}},
            {"", "c2", {4}},
            {"", "c1", {0, 1, 2, 3, 6, 7, 9}},
            {"yer", "c1", {0, 3, 7, 9}},
        };
        for (const Case& c : cases) {
            // The dialog keeps its filter and text from one case to the next, so both are set each
            // time. findData() gives -1 for a value that isn't there, and max() turns that into
            // entry 0, "All".
            d.cmb_filter->setCurrentIndex(std::max(0, d.cmb_filter->findData(QString(c.filter))));
            d.txt_search->setText(QString::fromUtf8(c.query));
            std::vector<int> got;
            // _filtered holds indexes into the list given to the dialog, not table rows.
            for (std::size_t i : d._filtered) got.push_back(int(i));
            QVERIFY2(got == c.rows, c.query);
            QCOMPARE(d.table->rowCount(), int(c.rows.size()));
            QCOMPARE(d.lbl_count->text(), QString("Showing %1/10 place pins").arg(c.rows.size()));
        }

        // OK without a row warns and stays; a chosen row is the caller's own place.
        QStringList warned;
        d._warn = [&](const QString& t, const QString& x) { warned << t + "|" + x; };
        d.cmb_filter->setCurrentIndex(0);
        d.txt_search->setText("yer 3");
        d._on_accept();
        QCOMPARE(warned, QStringList{"Warning|Please select a place pin."});
        QVERIFY(d.get_selected().is_null());
        // The search has left a single row, so table row 0 stands for place 3. The selection must
        // go through _filtered; taking the row number as an index would return place 0.
        d.table->setCurrentCell(0, 1);
        d._on_double_click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.get_selected(), all[3]);

        // A null list is treated like an empty one, and the filter keeps its "All" entry.
        PlaceLinkSearchDialog empty(nullptr, Json());
        QCOMPARE(empty.lbl_count->text(), QString("Showing 0/0 place pins"));
        QCOMPARE(empty.cmb_filter->count(), 1);
    }

private:
    // Returns a vector rather than a set, so that the order of the keys counts in a comparison.
    static std::vector<std::string> test_keys(const Json& o) {
        std::vector<std::string> k;
        for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
        return k;
    }
};

QTEST_MAIN(TestPlaceLinks)
#include "test_place_links.moc"
