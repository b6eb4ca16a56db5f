// Place pins in the window, against a recording page and scripted place
// dialogs: drawing, the card, creating, editing and deleting with the two-way
// link rule and its pushes, and the attachment cache.

#include "window/desk_shell.h"

#include "config.h"
#include "utils/helpers.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/test_root.h"
#include "support/window_test.h"
#include "views/number_field.h"
#include "views/pin_board.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using log_capture::LogCapture;
using test_support::RecordingPage;

namespace {

// Makes the missing parent folders first, which also recreates the temp dir after init() has
// removed it. A file that cannot be opened is skipped silently, so such a failure shows up only
// later, in whatever reads the file.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// The single entry is used by drawing() as a category id that no saved category has. It carries
// both an emoji and an sidc, yet the test expects only the emoji to reach the page.
const char* kCatalogue = "{\"nesneler\": [ " "  {\"id\": \"app6_radar\", \"ad\": \"Radar\", \"sidc\": \"10031000001306000000\", \"ikon\": \"\", \"emoji\": \"📡\", " "   \"yer_kategorileri\": [], \"kaynaklar\": [\"tur:place\"]}]}";

// The scripts that call `fn`, in order.
std::vector<QString> calls(const RecordingPage& page, const QString& fn) {
    // The opening bracket is part of the match, so the guard "window.visualizePlaces &&" alone
    // does not count as a call. A script that calls the function twice is still returned once.
    std::vector<QString> out;
    for (const QString& s : page.scripts)
        if (s.contains(fn + "(")) out.push_back(s);
    return out;
}

// The JSON array inside "… visualizePlaces(<array>);".
Json sent_places(const QString& script) {
    // For "window.visualizePlaces && visualizePlaces([]);" the call starts at 26, the array at 26
    // + 16 = 42 and the last ");" at 44, so two characters, "[]", are parsed. Searching for the
    // end from the back keeps a ");" inside a place name from cutting the array short.
    const int a = script.indexOf("visualizePlaces(") + int(strlen("visualizePlaces("));
    return json_text::loads(script.mid(a, script.lastIndexOf(");") - a).toStdString());
}

// The record has no "_meta", so a test that needs a fixed client id adds one itself. The default
// category is the "c1" that init() saves, and the note is not empty, so a card built from it has a
// note to show.
Json place(const std::string& id, const std::string& name, const std::string& cat = "c1") {
    return Json{{"id", id}, {"category", cat}, {"name", name}, {"lat", 39.9}, {"lon", 32.85}, {"alt", 1000.0},
                {"note", "n"}, {"custom_fields", Json::object()}, {"files", Json::array()}, {"links", Json::array()}};
}

// One row of card_rows(): the patch is laid over a plain place, then each string in has must occur
// in the card's HTML and none in lacks may. The name only labels a failed check.
struct CardCase {
    const char* name;
    Json patch;
    QStringList has;
    QStringList lacks;
};

// One call of the window's push hook. The entity is held by value, so it shows the record as it
// was when pushed, whatever later happens to the window's list.
struct Push {
    bool deleted;
    std::string type;
    Json entity;
};

}  // namespace

// Qt Test runs init() before and cleanup() after each test slot, on one object of this class. The
// members therefore outlive a slot, and init() has to reset what the previous one left in them.
// Each test fills the window's places, sets the scripted dialog, calls a window method and then
// reads the recorded scripts, pushes, message boxes and records.
class TestPlacePins : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> w;
    RecordingPage page;
    std::vector<Push> pushes;
    // It is not used up by an opening: the same function answers every later dialog until the test
    // assigns another.
    std::function<int(pin_board::PlaceDialog&)> dialog;  // the scripted dialog of the next opening
    // Only the latitude is filled in; the tests use the list to tell whether a dialog was opened
    // at all.
    std::vector<pin_board::PlaceDialog::Args> opened;

private slots:
    void init() {
        test_support::quiet_window_settings();
        // Both directories are pointed at the temp dir before the categories are saved and the
        // window is built, so that setup already works on the test's own files.
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
        helpers::set_resource_dir(dir.path().toStdString());
        // Removes the directory itself along with its contents, so no file of an earlier slot is
        // left. The QTemporaryDir object keeps its path, and the write() below creates the folder
        // again.
        QDir(dir.path()).removeRecursively();
        write(dir.path() + "/assets/app6_katalog.json", kCatalogue);
        pin_board::_app6_katalog_unut();
        // "c1" has an emoji and a field but no sidc, "c2" has both an emoji and an sidc; drawing()
        // relies on that difference.
        pin_board::save_categories(json_text::loads(
            "[{\"id\": \"c1\", \"emoji\": \"🏠\", \"name\": \"Ev\", \"fields\": [\"Kat\"]},"
            " {\"id\": \"c2\", \"emoji\": \"🗼\", \"name\": \"Kule\", \"fields\": [],"
            " \"app6_sidc\": \"10031000001211000000\"}]"));
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        // Drops whatever was recorded while the window was being set up, so that tests can count
        // scripts from zero.
        page.clear();
        pushes.clear();
        opened.clear();
        w->is_cesium_ready = true;
        w->_push_kaydi = [this](bool d, const std::string& t, const Json& e) { pushes.push_back({d, t, e}); };
        // Stands in for running the dialog: the dialog object is real, but a function fills it in
        // and its return value is the code the window acts on. In these tests 0 stores nothing, 2
        // asks for a pick on the map, 3 asks for deletion, and d.result() after _on_accept() hands
        // on the dialog's own outcome.
        w->_place_dialog_run = [this](pin_board::PlaceDialog& d) {
            pin_board::PlaceDialog::Args a;
            a.lat = d.txt_lat->value();
            opened.push_back(a);
            return dialog ? dialog(d) : 0;
        };
        // Several tests assign lambdas that capture their local variables by reference. Those
        // variables are gone once the slot returns, so the function must not survive into the next
        // test.
        dialog = nullptr;
        test_support::grant({"manage_pins", "manage_assets"});
    }
    // Runs after a failed test too. The window is closed first, while the app dir still points at
    // the temp dir, and only then are the process-wide settings put back.
    void cleanup() {
        test_support::close_quietly(w);
        test_support::sign_out();
        test_root::restore_app_dir();
        helpers::set_resource_dir("");
        config::reset_overrides();
        pin_board::_app6_katalog_unut();
    }

    void drawing() {
        w->places = Json::array({place("a", "Çarşı"), place("b", "Kule", "c2"), place("c", "Yok", "gone"),
                                 place("d", "Builtin", "app6_radar")});
        w->places[0]["emoji"] = "x";  // a stored key of that name is sent with the window's value
        // A full copy, not a reference; the comparison at the end would otherwise compare the list
        // with itself.
        const Json before = w->places;
        // A request made before the globe is ready is dropped, not queued: after the second call
        // exactly one visualizePlaces script exists, not two.
        w->is_cesium_ready = false;
        w->visualize_places();
        QVERIFY(page.scripts.empty());
        w->is_cesium_ready = true;
        w->visualize_places();
        const auto sent = calls(page, "visualizePlaces");
        QCOMPARE(int(sent.size()), 1);
        QVERIFY(sent[0].startsWith("window.visualizePlaces && visualizePlaces(["));
        QVERIFY(sent[0].contains("\\u00c7ar\\u015f\\u0131"));  // ASCII only
        const Json arr = sent_places(sent[0]);
        struct Row {
            const char* emoji;
            const char* sidc;
        };
        // Expected values in the order of the places above. The unknown category "gone" falls back
        // to the pin emoji with an empty sidc, and the built-in one gets its catalogue emoji, also
        // with an empty sidc.
        const std::vector<Row> rows{{"🏠", ""}, {"🗼", "10031000001211000000"}, {"📍", ""}, {"📡", ""}};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            QCOMPARE(arr[i]["emoji"], Json(rows[i].emoji));
            QCOMPARE(arr[i]["app6_sidc"], Json(rows[i].sidc));
            // The category id is sent as stored, even when it names no known category; only the
            // emoji and the sidc are worked out.
            QCOMPARE(arr[i]["category"], before[i]["category"]);
        }
        QCOMPARE(w->places, before);  // drawing never changes the records
        // A category the page cannot name, a place without a position: the others are still sent.
        pin_board::save_categories(json_text::loads("[{\"name\": \"no id\"}, {\"id\": \"c1\", \"name\": \"no emoji\"}]"));
        w->places = Json::array({Json{{"id", "x"}, {"name", "no position"}}, place("a", "A")});
        page.clear();
        w->visualize_places();
        QCOMPARE(sent_places(calls(page, "visualizePlaces").at(0)).size(), std::size_t(2));
        w->places = Json::array();
        page.clear();
        w->visualize_places();
        // An empty list still produces a call, with an empty array, instead of no script at all.
        QCOMPARE(page.scripts.at(0), QString("window.visualizePlaces && visualizePlaces([]);"));
    }

    void card_rows() {
        // Latitude has six decimals and longitude five, and 1000 m is 3280.84 ft, shown as 3281.
        // The cases separate values that are easily confused: an elevation of 0 is shown while
        // null gives a dash, and an empty note gives an empty cell while a missing one gives a
        // dash. Custom fields holding an empty string or the number 0 are left out of the card,
        // label included.
        const std::vector<CardCase> cases{
            {"position and heights", Json::object(),
             {"<th scope=\"row\">Konum</th><td>39.900000, 32.85000</td>", "<td>1000.0 m / 3281 ft</td>",
              "<th scope=\"row\">Kategori</th><td>🏠 Ev</td>"},
             {"Dosyalar", "Bağlantılar"}},
            {"zero elevation", Json{{"alt", 0}}, {"<td>0.0 m / 0 ft</td>"}, {}},
            {"no note key", Json{{"note", nullptr}}, {"<td style=\"white-space: pre-wrap;\">—</td>"}, {}},
            {"empty note", Json{{"note", ""}}, {"<td style=\"white-space: pre-wrap;\"></td>"}, {}},
            {"markup in fields is text", Json{{"custom_fields", {{"Kat", "<b>"}, {"Boş", ""}, {"Sıfır", 0}}}},
             {"<th scope=\"row\">Kat</th><td>&lt;b&gt;</td>"}, {"Boş", "Sıfır"}},
            {"unknown category", Json{{"category", "gone"}}, {"<td>📍 Bilinmiyor</td>"}, {}},
            {"no position", Json{{"lat", "x"}, {"alt", nullptr}}, {"<th scope=\"row\">Konum</th><td>—</td>",
                                                                 "<th scope=\"row\">Elevation (MSL)</th><td>—</td>"}, {}},
        };
        for (const CardCase& c : cases) {
            Json p = place("a", "A");
            for (const auto& [k, v] : c.patch.items()) {
                // A patch cannot say "remove this key", so null stands for that, but for the note
                // alone. The last case needs a real null in "alt", which the other branch stores.
                if (v.is_null() && k == "note")
                    p.erase("note");
                else
                    p[k] = v;
            }
            const QString html = w->_place_card_html(p);
            QVERIFY2(html.startsWith("<table class=\"cesium-infoCard-customTable\"><tbody>"), c.name);
            for (const QString& s : c.has) QVERIFY2(html.contains(s), qPrintable(QString(c.name) + ": " + s));
            for (const QString& s : c.lacks) QVERIFY2(!html.contains(s), qPrintable(QString(c.name) + ": " + s));
        }
        // Order: Not, then files, then links.
        Json p = place("a", "A");
        // One file of each kind: with a server id, with a local path, and with neither. The first
        // two get different open calls on the card, and the third must still be listed by name.
        p["files"] = json_text::loads("[{\"name\": \"r.pdf\", \"type\": \"document\", \"server_id\": \"abcdef12\", \"size\": 3}, " "                                          {\"name\": \"old\\\"s.png\", \"type\": \"image\", \"path\": \"place_files/c1/o.png\"}, " "                                          {\"name\": \"z\", \"type\": \"other\"}]");
        // Only "b" is in the list, so the second link below has no target. The emoji of the first
        // link comes from the category of this record, as the link itself stores none.
        w->places = Json::array({place("b", "Hedef", "c2")});
        p["links"] = json_text::loads("[{\"target_id\": \"b\", \"target_name\": \"Hedef\", \"note\": \"yakın\"}, " "                                          {\"target_id\": \"gone\", \"target_name\": \"Eski\"}]");
        const QString html = w->_place_card_html(p);
        QVERIFY(html.indexOf("Not") < html.indexOf("Dosyalar") && html.indexOf("Dosyalar") < html.indexOf("Bağlantılar"));
        // The quotes of the script's strings must appear as &quot;, because the script sits inside
        // an HTML attribute that is itself closed by a double quote.
        QVERIFY(html.contains("onOpenPinFile(&quot;abcdef12&quot;, &quot;r.pdf&quot;, &quot;document&quot;);"));
        QVERIFY(html.contains("onOpenFile(&quot;place_files/c1/o.png&quot;);"));
        QVERIFY(html.contains("📎 z</a>"));
        QVERIFY(html.contains("📷 old&quot;s.png</a>"));
        QVERIFY(html.contains("window.flyToPlacePin(&quot;b&quot;);\">🔗 🗼 Hedef</a><span "));
        QVERIFY(html.contains(">yakın</span>"));
        QVERIFY(html.contains("🔗 📍 Eski</a><"));  // a dangling link still shows
        // Two links but one span: a link without a note gets no empty note element.
        QCOMPARE(html.count("<span"), 1);
    }

    void card_script() {
        // The id holds a single quote, a double quote and a backslash, and the name holds quotes,
        // markup and Turkish letters, since both end up inside script string literals.
        Json p = place("q'\"\\", "A \"<b>\" ışık");
        w->places = Json::array({p});
        w->on_map_place_clicked("nobody");
        QVERIFY(page.scripts.empty());
        w->on_map_place_clicked(QString::fromStdString(p["id"].get<std::string>()));
        const QString s = page.scripts.at(0);
        QVERIFY(s.startsWith("window.showCustomInfoCard && showCustomInfoCard(\"A \\\"<b>\\\" \\u0131\\u015f\\u0131k\", \"<table"));
        // The third argument is "place_" followed by the id. The single quote passes unchanged,
        // while the double quote and the backslash each gain a backslash.
        QVERIFY(s.endsWith(", \"place_q'\\\"\\\\\");"));
    }

    // The camera height is not a fixed offset from the ground: an altitude of 500 gives 2000,
    // which is 1500 above it, and 1500 gives 2500, which is 1000 above it. An unknown id sends no
    // script, hence two scripts for three calls.
    void fly_heights() {
        w->places = Json::array({place("a", "A"), place("b", "B")});
        w->places[0]["alt"] = 500;
        w->places[1]["alt"] = 1500;
        w->fly_to_linked_place("a");
        w->fly_to_linked_place("b");
        w->fly_to_linked_place("none");
        QCOMPARE(int(page.scripts.size()), 2);
        QVERIFY(page.scripts[0].contains("Cesium.Cartesian3.fromDegrees(32.85,39.9,2000.0),duration:1.5"));
        QVERIFY(page.scripts[1].contains("fromDegrees(32.85,39.9,2500.0)"));
        // The card is not sent together with the flight. This has to be checked before the next
        // line, which runs the event loop until both cards have arrived.
        QVERIFY(calls(page, "showCustomInfoCard").empty());
        QTRY_COMPARE_WITH_TIMEOUT(int(calls(page, "showCustomInfoCard").size()), 2, 10000);
    }

    void add_from_context_and_page() {
        w->last_clicked_point = Json{{"lat", 39.9}, {"lon", 32.8}, {"alt", 850}};
        QString lat, lon, alt, name;
        dialog = [&](pin_board::PlaceDialog& d) {
            lat = d.txt_lat->text();
            lon = d.txt_lon->text();
            alt = d.txt_alt->text();
            name = d.txt_name->text();
            return 0;
        };
        w->add_place_from_context();
        // The form writes both coordinates with six decimals and the altitude with one, unlike the
        // card, which shows the longitude with five.
        QCOMPARE((QStringList{lat, lon, alt, name}), (QStringList{"39.900000", "32.800000", "850.0", ""}));
        // A clicked point without an altitude must open the form with 0.0 instead of failing on
        // the missing key.
        w->last_clicked_point = Json{{"lat", 1}, {"lon", 2}};
        w->add_place_from_context();
        QCOMPARE(alt, QString("0.0"));
        // A given name gets " Pin" appended, but an empty name stays empty and does not become "
        // Pin".
        w->add_place_at_coordinates(1, 2, 3, "Radar 1");
        QCOMPARE(name, QString("Radar 1 Pin"));
        w->add_place_at_coordinates(1, 2, 3, "");
        QCOMPARE(name, QString());
        QVERIFY(w->places.empty());
        QVERIFY(pushes.empty());
        // Code 2 for a new place: told, nothing stored, no wait begins.
        dialog = [](pin_board::PlaceDialog&) { return 2; };
        {
            // The scripted answers have to exist before the call that raises the box. The block
            // ends their life before the remaining checks.
            modal_script::BoxAnswers boxes({"OK"});
            w->add_place_at_coordinates(1, 2, 3, "x");
            QTRY_COMPARE(boxes.seen().size(), 1);
            QVERIFY(boxes.seen()[0].startsWith("Bilgi|Önce yeri kaydedin"));
        }
        QVERIFY(!w->_link_selection_mode);
        QVERIFY(w->places.empty());
    }

    void page_requests_need_manage_pins() {
        test_support::grant({"view_layers"}, "viewer");
        w->places = Json::array({place("a", "A")});
        // Two answers, because each of the two refused requests raises its own box. The refusal
        // comes before any dialog is built, which the empty opened list shows.
        modal_script::BoxAnswers boxes({"OK", "OK"});
        w->add_place_at_coordinates(1, 2, 3, "x");
        w->edit_place_by_id("a");
        QTRY_COMPARE(boxes.seen().size(), 2);
        for (const QString& b : boxes.seen()) QCOMPARE(b, QString("Permission Error|Bu işlem için Yetkiniz bulunmuyor."));
        QVERIFY(opened.empty());
    }

    void create_with_links() {
        w->places = Json::array({place("b", "B"), place("c", "C")});
        w->places[0]["_meta"] = Json{{"client_id", "place_b"}};
        // This place already links to an id that does not exist yet. When the new place links to
        // it, the rule must find that link and add no second one.
        w->places[1]["links"] = Json::array({Json{{"target_id", "new1"}, {"target_name", "Old"}, {"note", "kept"}}});
        dialog = [](pin_board::PlaceDialog& d) {
            // The id is set by hand so that it matches the link prepared above and can be named in
            // the checks.
            d._place_id = "new1";
            d.txt_name->setText("Yeni");
            d.add_link("b", "B", "");
            d.add_link("c", "C", "");
            Json bad = Json::object();  // a link without a target is skipped, not thrown on
            d._pending_links.push_back(bad);
            d._on_accept();
            return d.result();
        };
        w->add_place_at_location(39, 32, 0);
        QCOMPARE(w->places.size(), std::size_t(3));
        const Json& fresh = w->places[2];
        QCOMPARE(fresh["id"], Json("new1"));
        QVERIFY(fresh["_meta"]["client_id"].get<std::string>().rfind("place_", 0) == 0);
        // The link back carries the name typed in the dialog and has no "note" key.
        QCOMPARE(w->places[0]["links"], json_text::loads("[{\"target_id\": \"new1\", \"target_name\": \"Yeni\"}]"));
        QCOMPARE(w->places[1]["links"].size(), std::size_t(1));  // an existing link back stays as it was
        QCOMPARE(w->places[1]["links"][0]["note"], Json("kept"));
        // The new place, then the place the rule changed, stamped with its own client id.
        QCOMPARE(int(pushes.size()), 2);
        QCOMPARE(pushes[0].entity["id"], Json("new1"));
        QCOMPARE(pushes[1].entity["id"], Json("b"));
        QCOMPARE(pushes[1].entity["_meta"]["client_id"], Json("place_b"));
        QVERIFY(pushes[1].entity["_meta"].contains("modified_at"));
        // One redraw covers the whole save, although two records changed.
        QCOMPARE(int(calls(page, "visualizePlaces").size()), 1);
    }

    void edit_keeps_what_others_own() {
        Json a = place("a", "A");
        // These keys, down to "grup", are not among those the dialog script touches. They must
        // come through the save, so the stored record cannot simply be replaced by a bare form.
        a["_meta"] = Json{{"client_id", "place_aaa"}, {"created_by", "x"}};
        a["teshis"] = "13";
        a["parcel_format"] = Json{{"paket", "p"}, {"anahtar", "k"}};
        a["grup"] = Json::array({"G"});
        a["links"] = Json::array({Json{{"target_id", "b"}, {"target_name", "B"}, {"note", ""}}});
        // Two links back to the same place, the second with its own note and no name. Removing
        // just the first match would leave one behind.
        Json b = place("b", "B");
        b["links"] = Json::array({Json{{"target_id", "a"}, {"target_name", "A"}}, Json{{"target_id", "a"}, {"note", "own"}}});
        w->places = Json::array({a, b, place("c", "C"), place("n", "No meta")});
        // The net effect is that the link to "b" is replaced by one to "c". A single save
        // therefore has to remove a link back in one place and add one in another.
        dialog = [](pin_board::PlaceDialog& d) {
            d._place_id = "changed";  // the stored id wins
            d._del_link();            // nothing selected: nothing removed
            d.lst_links->setCurrentRow(0);
            d._del_link();
            d.add_link("c", "C", "");
            d._on_accept();
            return d.result();
        };
        w->edit_place_by_id("a");
        const Json& e = w->places[0];
        QCOMPARE(e["id"], Json("a"));
        QCOMPARE(e["_meta"]["client_id"], Json("place_aaa"));
        QCOMPARE(e["_meta"]["created_by"], Json("x"));
        QCOMPARE(e["teshis"], Json("13"));
        QCOMPARE(e["parcel_format"]["paket"], Json("p"));
        QCOMPARE(e["grup"], Json::array({"G"}));
        QCOMPARE(w->places[1]["links"], Json::array());  // every link back to A goes
        QCOMPARE(w->places[2]["links"], json_text::loads("[{\"target_id\": \"a\", \"target_name\": \"A\"}]"));
        std::vector<std::string> ids;
        for (const Push& p : pushes) ids.push_back(p.entity["id"]);
        // The edited place is pushed first, then the one that gained a link back, then the one
        // that lost its link. "n" was not affected and is not pushed.
        QCOMPARE(ids, (std::vector<std::string>{"a", "c", "b"}));
        QCOMPARE(w->statusBar()->currentMessage(), QString("Yer güncellendi."));
        QCOMPARE(int(calls(page, "showCustomInfoCard").size()), 1);
        // An edit that changes no link touches no other place; one without _meta gets a new client id.
        pushes.clear();
        dialog = [](pin_board::PlaceDialog& d) { d._on_accept(); return d.result(); };
        w->edit_place_by_id("n");
        QCOMPARE(int(pushes.size()), 1);
        QVERIFY(pushes[0].entity["_meta"]["client_id"].get<std::string>().rfind("place_", 0) == 0);
    }

    void edit_while_list_changes() {
        w->places = Json::array({place("a", "A"), place("z", "Z")});
        // Replaced by another user's change meanwhile: the edit lands on the record with the id.
        dialog = [this](pin_board::PlaceDialog& d) {
            w->places = Json::array({place("z", "Z"), place("a", "Remote")});
            d.txt_name->setText("Mine");
            d._on_accept();
            return d.result();
        };
        w->edit_place_by_id("a");
        QCOMPARE(w->places.size(), std::size_t(2));
        QCOMPARE(w->places[1]["name"], Json("Mine"));
        // A link between A and Z added or removed by another user meanwhile: the dialog's links win
        // and Z's link back follows them, measured against the record as it is now.
        for (const bool linked_before : {false, true}) {
            const Json to_z = Json::array({Json{{"target_id", "z"}, {"target_name", "Z"}}});
            const Json to_a = Json::array({Json{{"target_id", "a"}, {"target_name", "A"}}});
            Json a = place("a", "A"), z = place("z", "Z");
            if (linked_before) {
                a["links"] = to_z;
                z["links"] = to_a;
            }
            w->places = Json::array({a, z});
            dialog = [&](pin_board::PlaceDialog& d) {
                Json ra = place("a", "A"), rz = place("z", "Z");
                if (!linked_before) {
                    ra["links"] = to_z;
                    rz["links"] = to_a;
                }
                w->places = Json::array({ra, rz});
                d._on_accept();
                return d.result();
            };
            w->edit_place_by_id("a");
            QCOMPARE(w->places[0]["links"], linked_before ? to_z : Json::array());
            QCOMPARE(w->places[1]["links"], linked_before ? to_a : Json::array());
        }
        // Deleted meanwhile: asked as every editor asks; dropped, it is not
        // brought back and nothing is pushed.
        pushes.clear();
        dialog = [this](pin_board::PlaceDialog& d) {
            w->places = Json::array({place("z", "Z")});
            d._on_accept();
            return d.result();
        };
        // The answer is the caption of the button that drops the edit.
        modal_script::BoxAnswers boxes({"Düzenlemeyi Bırak"});
        w->edit_place_by_id("a");
        QTRY_COMPARE(boxes.seen().size(), 1);
        QVERIFY2(boxes.seen()[0].startsWith("⚠ Çakışma|"), qPrintable(boxes.seen()[0]));
        QCOMPARE(w->places.size(), std::size_t(1));
        QVERIFY(pushes.empty());
    }

    void delete_place() {
        Json a = place("it's \"q\"\\", "Depo");
        a["_meta"] = Json{{"client_id", "place_a"}};
        // Only "b" is linked in both directions. The second entry has no target and must not stop
        // the deletion.
        a["links"] = Json::array({Json{{"target_id", "b"}}, Json{{"note", "no target"}}});
        // Three files have a server id and one has only a path, so three server deletions are
        // expected, not four.
        a["files"] = json_text::loads("[{\"name\": \"1\", \"server_id\": \"aa11aa11\"}, {\"name\": \"2\", \"server_id\": \"bb22bb22\"}, " "                                          {\"name\": \"3\", \"server_id\": \"cc33cc33\"}, {\"name\": \"4\", \"path\": \"x\"}]");
        Json b = place("b", "B");
        b["links"] = Json::array({Json{{"target_id", a["id"]}, {"target_name", "Depo"}}});
        Json c = place("c", "C");
        c["links"] = b["links"];  // links to A without A linking back: kept, dangling
        w->places = Json::array({a, b, c});
        const QString id = QString::fromStdString(a["id"].get<std::string>());
        dialog = [](pin_board::PlaceDialog&) { return 3; };

        // The right to manage pins opens the dialog but is not enough to delete. The request is
        // refused with its own message, and the place is still there for the next steps.
        test_support::grant({"manage_pins"});
        {
            modal_script::BoxAnswers boxes({"OK"});
            w->edit_place_by_id(id);
            QTRY_COMPARE(boxes.seen().size(), 1);
            QCOMPARE(boxes.seen()[0], QString("Permission Error|Pin silmek için yetkiniz bulunmuyor."));
        }
        test_support::grant({"manage_pins", "manage_assets"});
        {
            modal_script::BoxAnswers boxes({"Hayır"});
            w->edit_place_by_id(id);
            QTRY_COMPARE(boxes.seen().size(), 1);
            QVERIFY(boxes.seen()[0].startsWith("Pini Sil|'Depo' adlı yer işaretini silmek istediğinize emin misiniz?\nBu işlem geri alınamaz."));
        }
        QCOMPARE(w->places.size(), std::size_t(3));
        LogCapture logs;  // no session: each of the three deletions is tried and logged
        {
            modal_script::BoxAnswers boxes({"Evet"});
            w->edit_place_by_id(id);
            QTRY_COMPARE(boxes.seen().size(), 1);
        }
        QCOMPARE(logs.count("Pin dosyası sunucudan silinemedi (oturum/proje yok): "), 3);
        QCOMPARE(w->places.size(), std::size_t(2));
        // With "a" gone, "b" has moved to index 0 and has lost its link, while "c" at index 1
        // keeps its own.
        QCOMPARE(w->places[0]["links"], Json::array());
        QCOMPARE(w->places[1]["links"].size(), std::size_t(1));
        QVERIFY(page.contains("window.removePlacePin && removePlacePin(\"it's \\\"q\\\"\\\\\");"));
        QVERIFY(page.contains("window.hideCustomInfoCard && hideCustomInfoCard();"));
        QCOMPARE(pushes.at(0).deleted, true);
        QCOMPARE(pushes.at(1).entity["id"], Json("b"));
        QCOMPARE(w->statusBar()->currentMessage(), QString("'Depo' silindi."));
        QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(), QString(), 6000);
        // A record another user replaced meanwhile: every record with the id goes.
        w->places = Json::array({place("d", "D"), place("d", "D2"), place("e", "E")});
        modal_script::BoxAnswers boxes({"Evet"});
        // The record passed in has a different name from both stored ones, so the match is by id
        // alone. Both "d" records go and "e" remains.
        w->_delete_place_confirmed(place("d", "other"), "d", SeenVersion::never_seen());
        QTRY_COMPARE(w->places.size(), std::size_t(1));
    }

    // What a dialog uploaded is deleted again unless the dialog ends accepted and stored.
    void uploads_of_a_dialog_not_stored() {
        // Hands out the ids up1, up2 and so on in upload order. A refused upload does not use up a
        // number, so the expected lists below stay easy to follow.
        struct Store : pin_board::PinFileHost {
            QStringList deletes;
            int n = 0;
            std::pair<bool, Json> upload_pin_file_to_server(const QString&, const QString& name, const QString&,
                                                           const Json&) override {
                if (name == "bad.pdf") return {false, "Yükleme hatası (500): x"};
                return {true, Json{{"file_id", "up" + std::to_string(++n)}, {"size", 1}}};
            }
            bool delete_pin_file_from_server(const QString& id) override {
                deletes << id;
                return true;
            }
        };
        auto* store = new Store;
        // The window takes ownership here. The raw pointer is kept only to read the recorded
        // deletions and is valid as long as the window holds this host.
        w->_pin_file_host.reset(store);
        write(dir.path() + "/ok.pdf", "x");
        write(dir.path() + "/bad.pdf", "x");
        w->places = Json::array({place("a", "A")});
        // Queues files as if the user had picked them, then accepts, which is when they are
        // uploaded. The warning hook is emptied so that the refused upload raises no message box,
        // which would upset the count of boxes.
        const auto pending = [&](pin_board::PlaceDialog& d, bool with_bad) {
            d.files->_warn = [](const QString&, const QString&) {};
            d.files->_pending_files.push_back(Json{{"name", "ok.pdf"}, {"source", (dir.path() + "/ok.pdf").toStdString()}});
            if (with_bad)
                d.files->_pending_files.push_back(Json{{"name", "bad.pdf"}, {"source", (dir.path() + "/bad.pdf").toStdString()}});
            d._on_accept();
        };
        dialog = [&](pin_board::PlaceDialog& d) { pending(d, true); return 3; };  // then asked to delete
        // Without the second right the deletion is refused, so the dialog ends with nothing stored
        // although one upload went through. Only up1 is deleted, since the refused file never got
        // an id.
        test_support::grant({"manage_pins"});
        {
            modal_script::BoxAnswers boxes({"OK"});
            w->edit_place_by_id("a");
            QTRY_COMPARE(boxes.seen().size(), 1);
        }
        QCOMPARE(store->deletes, QStringList{"up1"});
        // Accepted, but the place was deleted meanwhile: the upload goes too.
        dialog = [&](pin_board::PlaceDialog& d) {
            w->places = Json::array();
            pending(d, false);
            return d.result();
        };
        w->places = Json::array({place("a", "A")});
        w->edit_place_by_id("a");
        // Never given an id, nobody else took it: said as every editor says it.
        QCOMPARE(w->statusBar()->currentMessage(), QString("Kayıt düzenlenirken listeden kalktı; değişiklik kaydedilmedi."));
        // The list was not cleared in between, so up1 is still the deletion from the first part
        // and up2 is the new one.
        QCOMPARE(store->deletes, (QStringList{"up1", "up2"}));
    }

    void cache_clearing() {
        // The first two calls meet a cache folder the test has not made yet and then an empty one.
        // Neither may log anything.
        const QString cache = dir.path() + "/_data/cache/pin_files";
        {
            LogCapture logs;
            w->_clear_pin_file_cache();
            QDir().mkpath(cache);
            w->_clear_pin_file_cache();
            QVERIFY(!logs.has("Pin eki önbelleği"));
        }
        // The hidden file counts as one of the three. The subfolder below is neither counted nor
        // removed.
        for (const char* n : {"aa__1.pdf", "bb__2.png", ".hidden"}) write(cache + "/" + n, "x");
        QDir().mkpath(cache + "/sub");
        LogCapture logs;
        w->_clear_pin_file_cache();
        QVERIFY(logs.has("Pin eki önbelleği temizlendi: 3 dosya"));
        // Hidden entries have to be asked for explicitly, or a leftover ".hidden" would go
        // unnoticed.
        QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"sub"});
    }

    void upload_guards() {
        // The file does not exist either, yet the message is about the missing session, so the
        // session is checked first. Failure comes back as false with a text, not as an exception.
        auto r = w->upload_pin_file_to_server("/nonexistent", "n");
        QCOMPARE(r, (std::pair<bool, Json>(false, "Sunucu oturumu yok (giriş gerekli).")));
        QVERIFY(!w->delete_pin_file_from_server("abcdef12"));
    }
};

// Creates the application object that widgets need and runs the slots. The class with Q_OBJECT is
// defined in this .cpp, so its generated moc code has to be included after it.
QTEST_MAIN(TestPlacePins)
#include "test_place_pins.moc"
