// The radar list and its commands, the quick actions at the right-clicked
// point and the globe's context menu, against a recording page with scripted
// dialogs and boxes.

#include "window/desk_shell.h"

#include "config.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "views/holdings_tree.h"
#include "window/bridge.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QtTest>

#include <limits>

using log_capture::LogCapture;
using test_support::grant;
using test_support::RecordingPage;
using test_support::sign_out;

namespace {

// Joins a window to a page that keeps the scripts sent to it in page.scripts, where tests compare
// them as text. A replacement tree reads w.radars through its lambda and so sees the live list,
// not a copy.
struct Recorded {
    MainWindow w;
    RecordingPage page;
    Recorded() {
        test_support::record_page(w, page);
        // The layout's radar list is the asset tree; make sure of it where the layout still has a plain tree.
        if (!qobject_cast<VarlikAgaci*>(w.lst_rad)) w.lst_rad = new VarlikAgaci("radar", [this] { return &w.radars; }, &w);
    }
    // Not null after construction, since the constructor puts a VarlikAgaci in place when the
    // layout has another kind of list.
    VarlikAgaci* tree() { return qobject_cast<VarlikAgaci*>(w.lst_rad); }
};

// Gives an empty string for a window that is no message box, so an unexpected dialog is still
// recorded by boxes() under its title.
QString message_text(QWidget* m) {
    auto* box = qobject_cast<QMessageBox*>(m);
    return box ? box->text() : QString();
}

// Runs `call` while a scripted answer closes each box it opens; titles and texts.
template <class F>
QStringList boxes(F&& call, int n = 1, const QString& button = "OK") {
    // The script starts before call(), because a modal box blocks the command that opened it. Only
    // boxes that really opened add to the result, so an empty list means that the command asked
    // and said nothing.
    modal_script::ModalScript script(3000);
    // Shared between the queued steps, so that all of them append to the same list, in the order
    // the boxes open.
    auto seen = std::make_shared<QStringList>();
    for (int i = 0; i < n; ++i)
        script.then([seen, button](QWidget* m) {
            *seen << m->windowTitle() + " / " + message_text(m);
            modal_script::click_button(m, button);
        });
    script.start();
    call();
    return *seen;
}

// Makes a stored radar, or with an empty cid one without _meta, as a new proposal has it. The keys
// of extra are written last and win over the defaults: an extra range of 10 would replace the 200.
Json radar(const std::string& name, const std::string& cid, Json extra = Json::object()) {
    Json r = Json{{"name", name}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 900.0}, {"range", 200.0}};
    if (!cid.empty()) r["_meta"] = Json{{"client_id", cid}, {"created_by", "mehmet"}, {"created_at", "2024-01-01T00:00:00"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

// Needs a record that has _meta.client_id as text. Do not use it on a radar made with an empty cid
// before it has been committed.
QString cid_of(const Json& r) { return QString::fromStdString(r["_meta"]["client_id"].get<std::string>()); }

// A nullptr from here counts as a dismissed menu, so a test with a misspelt entry sees no box and
// no script and fails on that.
QAction* action(QMenu* m, const QString& text) {
    for (QAction* a : m->actions())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

// Tests that need a window build a Recorded and grant the rights they are about. They replace the
// window's hooks, such as _radar_editor, _push_kaydi and _context_menu_exec, to play the user and
// to record what would be sent, then compare the lists, the pushes, the page scripts and the
// boxes.
class TestDeskAssets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Offscreen runs need no X display. Without the variable, code that looks for one cannot
        // reach a real desktop.
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    }
    void init() {
        test_support::quiet_window_settings();
        // Starts without a signed-in user, so a test that needs a right has to grant it and cannot
        // lean on the test before it.
        sign_out();
    }
    void cleanup() {
        config::reset_overrides();
        sign_out();
    }

    // ---- radar list ------------------------------------------------------

    void list_text_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        // Tells whether the record holds an altitude or range that cannot be read as a number.
        QTest::addColumn<bool>("bad");
        QTest::newRow("metric") << R"({"name":"Kule","alt":100,"range":250})" << "metric" << "Kule (100m, 250.0km)" << false;
        // 100 m times 3.28084 is 328.08, shown as 328ft. 250 km divided by 1.852 is 134.99, shown
        // as 135.0NM.
        QTest::newRow("imperial") << R"({"name":"Kule","alt":100,"range":250})" << "imperial" << "Kule (328ft, 135.0NM)" << false;
        // A missing field counts as 0 and is not reported as bad, unlike a text that is no number.
        QTest::newRow("none metric") << R"({"name":"Boş"})" << "metric" << "Boş (0m, 0.0km)" << false;
        QTest::newRow("none imperial") << R"({"name":"Boş"})" << "imperial" << "Boş (0ft, 0.0NM)" << false;
        // Numbers held as text are still read: 950.6 rounds to 951. 80.25 lies exactly halfway
        // between two results and comes out as the even 80.2.
        QTest::newRow("numeric text") << R"({"name":"T","alt":"950.6","range":"80.25"})" << "metric" << "T (951m, 80.2km)" << false;
        // The unreadable altitude becomes 0 and sets the flag, while the range beside it keeps its
        // value.
        QTest::newRow("text alt") << R"({"name":"X","alt":"yüksek","range":120})" << "metric" << "X (0m, 120.0km)" << true;
        QTest::newRow("text range") << R"({"name":"Y","alt":10,"range":"uzak"})" << "metric" << "Y (10m, 0.0km)" << true;
    }
    void list_text() {
        QFETCH(QString, record);
        QFETCH(QString, mode);
        QFETCH(QString, text);
        QFETCH(bool, bad);
        // Starts as the opposite of the expected value, so the check passes only if the function
        // writes the flag in both cases, true and false.
        bool was_bad = !bad;
        QCOMPARE(MainWindow::_radar_list_text(json_text::loads(record.toStdString()), mode, &was_bad), text);
        QCOMPARE(was_bad, bad);
    }

    void list_rows_checks_and_folders() {
        // A has just its numbers, B is unchecked, inactive and in a folder, C has a bad altitude
        // inside that folder and D has one outside it. The warning must name C and D together.
        Json radars = Json::array({
            Json{{"name", "A"}, {"alt", 1}, {"range", 1}},
            Json{{"name", "B"}, {"checked", false}, {"active", false}, {"grup", "Kuzey"}},
            Json{{"name", "C"}, {"alt", "çok"}, {"grup", "Kuzey"}},
            Json{{"name", "D"}, {"alt", "?"}},
        });
        VarlikAgaci tree("radar", [&radars] { return &radars; });
        // Connected before the fill, or a signal sent during it would be missed.
        QSignalSpy marks(&tree, &VarlikAgaci::isaretlerDegisti);
        LogCapture log;
        MainWindow::_fill_radar_list(tree, radars, "metric");
        QCOMPARE(tree.count(), 4);
        QCOMPARE(marks.count(), 0);  // filling reports no check changes
        QCOMPARE(log.count("sayı olmayan irtifa veya menzil 0 sayıldı: C, D"), 1);  // one warning, the rest listed
        // A has no "checked" key, so a missing key has to mean checked.
        QCOMPARE(tree.item(0)->checkState(), Qt::Checked);
        QVERIFY(tree.item(0)->flags() & Qt::ItemIsUserCheckable);
        QVERIFY(!tree.item(0)->font().strikeOut());
        QCOMPARE(tree.item(1)->checkState(), Qt::Unchecked);
        QCOMPARE(tree.item(1)->foreground().color(), QColor(Qt::red));
        QVERIFY(tree.item(1)->font().strikeOut());
        QCOMPARE(tree.item(2)->text(), QString("C (0m, 0.0km)"));
        QVERIFY(tree.item(1)->parent() != nullptr);  // filed under its folder, still row 1
        // A fill leaves no row selected. Tests that edit or remove by selection therefore set the
        // row after the list was filled.
        QCOMPARE(tree.currentRow(), -1);
    }

    // ---- adding, editing, removing ---------------------------------------

    void commit_new_and_edit_keeps_what_the_dialog_does_not_edit() {
        Recorded r;
        MainWindow& w = r.w;
        grant({"manage_assets"});
        std::vector<std::pair<bool, std::string>> pushes;
        // Replaces the push and notes the delete flag and the type, so the test can tell a save
        // from a removal without a store.
        w._push_kaydi = [&](bool del, const std::string& type, const Json&) { pushes.emplace_back(del, type); };

        // Carries keys that the dialog's record below does not have, among them the folder and the
        // check mark. An edit that replaced the whole record would lose them.
        w.radars.push_back(radar("Eski", "radar_00000000000000aa",
                                 Json{{"checked", false}, {"active", false}, {"k_factor", 1.2}, {"refractivity_k", 1.33},
                                      {"min_detectable_rcs", 0.1}, {"teshis", "H"}, {"grup", "Güney"},
                                      {"parcel_format", "paket-1"}}));
        w.radars.push_back(radar("İkinci", "radar_00000000000000bb"));

        // The dialog's record: its own keys only, a new name and range.
        Json edited = Json{{"name", "Yeni Ad"}, {"lat", 39.5}, {"lon", 32.5}, {"alt", 1000.0}, {"range", 300.0},
                           {"detection_threshold", 13.0}};
        // Copied before the commit, because the commit changes the stored record itself and there
        // would be nothing left to compare with.
        Json stored_copy = w.radars[0];
        // The second argument says which radar the edit started from. Here it points into
        // w.radars, so the record is merged into that entry and none is added.
        auto got = w._commit_radar(edited, &w.radars[0]);
        QVERIFY(got);
        QCOMPARE(w.radars.size(), std::size_t(2));
        const Json& e = w.radars[0];
        QCOMPARE(e["name"], Json("Yeni Ad"));
        QCOMPARE(e["range"], Json(300.0));
        QCOMPARE(cid_of(e), QString("radar_00000000000000aa"));
        QCOMPARE(e["_meta"]["created_by"], Json("mehmet"));
        for (const char* key : {"checked", "active", "k_factor", "refractivity_k", "min_detectable_rcs", "teshis", "grup",
                                "parcel_format"})
            QVERIFY2(e[key] == stored_copy[key], key);
        // The caller gets the merged record back, with its id and the kept keys, and not just what
        // the dialog returned.
        QCOMPARE(*got, e);
        QCOMPARE(r.tree()->count(), 2);
        QCOMPARE(r.tree()->currentRow(), -1);

        // A proposal that is no stored radar is a new one, appended with a new client id.
        Json proposal = radar("Yeni Radar", "");
        // The start record lies outside w.radars and has no client id, so no stored radar can
        // match it.
        auto added = w._commit_radar(proposal, &proposal);
        QVERIFY(added);
        QCOMPARE(w.radars.size(), std::size_t(3));
        QVERIFY(QRegularExpression("^radar_[0-9a-f]{8,}$").match(cid_of(w.radars[2])).hasMatch());
        // One save for the edit and one for the new radar, neither of them a delete.
        QCOMPARE(pushes, (std::vector<std::pair<bool, std::string>>{{false, "radar"}, {false, "radar"}}));
    }

    void commit_finds_a_record_replaced_meanwhile() {
        Recorded r;
        MainWindow& w = r.w;
        grant({"manage_assets"});
        w.radars.push_back(radar("A", "radar_000000000000000a"));
        w.radars.push_back(radar("B", "radar_000000000000000b"));
        // A copy of what the dialog opened with. The next lines change the list underneath it, so
        // neither its contents nor its index 1 still fit.
        const Json started_from = w.radars[1];
        // While the dialog was open another user's change replaced B and a radar came before it.
        w.radars[1] = radar("B uzaktan", "radar_000000000000000b", Json{{"k_factor", 1.5}});
        w.radars.insert(w.radars.begin(), radar("Z", "radar_000000000000000c"));
        // The match goes by client id: with Z in front, B has moved from index 1 to 2. The edit
        // lands on B as it is now, so the k_factor of 1.5 from the other user survives beside the
        // local name.
        w._commit_radar(Json{{"name", "B yerel"}, {"range", 99.0}}, &started_from);
        QCOMPARE(w.radars.size(), std::size_t(3));  // never added twice
        QCOMPARE(w.radars[2]["name"], Json("B yerel"));
        QCOMPARE(w.radars[2]["k_factor"], Json(1.5));
        QCOMPARE(cid_of(w.radars[2]), QString("radar_000000000000000b"));

        // Removed meanwhile: the user is asked; dropping the edit adds nothing,
        // restoring brings the radar back under its own id with the edit.
        const Json gone = w.radars[0];
        w.radars.erase(0);
        Json asked;
        bool restore = false;
        // Plays the user's answer to the conflict: false drops the edit, true brings the radar
        // back. The conflict itself is kept, to check that it names the server's delete and holds
        // the local edit.
        w._conflict_prompt = [&](const Json& c) -> std::optional<bool> {
            asked = c;
            return restore;
        };
        QVERIFY(!w._commit_radar(Json{{"name", "Z yeniden"}}, &gone));
        QCOMPARE(w.radars.size(), std::size_t(2));
        QCOMPARE(asked["server"]["action"], Json("delete"));
        QCOMPARE(asked["mine"]["name"], Json("Z yeniden"));
        restore = true;
        QVERIFY(w._commit_radar(Json{{"name", "Z yeniden"}}, &gone));
        QCOMPARE(w.radars.size(), std::size_t(3));
        // The restored radar is appended at the end, at index 2, and does not return to its old
        // place at the front.
        QCOMPARE(w.radars[2]["name"], Json("Z yeniden"));
        QCOMPARE(cid_of(w.radars[2]), cid_of(gone));

        // A stored radar without a client id is still found when edited from a copy.
        w.radars.push_back(Json{{"name", "Kimliksiz"}, {"range", 10}});
        const Json copy = w.radars[3];
        w._commit_radar(Json{{"name", "Kimliksiz 2"}}, &copy);
        QCOMPARE(w.radars.size(), std::size_t(4));
        // The edit holds just a name, so the range of 10 has to come from the stored record.
        QCOMPARE(w.radars[3]["name"], Json("Kimliksiz 2"));
        QCOMPARE(w.radars[3]["range"], Json(10));
    }

    void without_permission_nothing_changes() {
        Recorded r;
        MainWindow& w = r.w;
        // Some right is granted, but not manage_assets, so the refusals depend on that one right.
        grant({"view_layers"});
        w.radars.push_back(radar("A", "radar_000000000000000a"));
        const Json before = w.radars;
        int editor_runs = 0;
        // Would accept whatever it is given. If a command missed its check, both the run count and
        // the radar list could show it.
        w._radar_editor = [&](const Json& s) {
            ++editor_runs;
            return std::optional<Json>(s);
        };
        const QString refusal = "Yetki Hatası / Radar yönetimi yetkiniz bulunmuyor.";
        QCOMPARE(boxes([&] { w.add_radar(); }), QStringList{refusal});
        QCOMPARE(boxes([&] { w.edit_radar_by_index(0); }), QStringList{refusal});
        // The commit checks the right by itself, so a caller that comes without the dialog is
        // refused too.
        QCOMPARE(boxes([&] { QVERIFY(!w._commit_radar(radar("Asistan", ""))); }), QStringList{refusal});
        r.tree()->setCurrentRow(0);
        QCOMPARE(boxes([&] { w.remove_selected_radar(); }),
                 QStringList{"Permission Error / You do not have permission for this action."});
        QCOMPARE(editor_runs, 0);
        QCOMPARE(w.radars, before);
    }

    void edit_by_index_and_selection_bounds() {
        Recorded r;
        MainWindow& w = r.w;
        grant({"manage_assets"});
        w.radars.push_back(radar("A", "radar_000000000000000a", Json{{"grup", "Kuzey"}}));
        w.radars.push_back(radar("B", "radar_000000000000000b"));
        // Records pushed straight into w.radars do not show by themselves. The rows and the folder
        // used below need this refill.
        w.update_radar_list();
        std::vector<Json> started;
        // Keeps the record each editor run starts from, then cancels. The size of started thus
        // counts the runs, and the radars stay as they are.
        w._radar_editor = [&](const Json& s) -> std::optional<Json> {
            started.push_back(s);
            return std::nullopt;  // cancel
        };
        // With two radars the valid indexes are 0 and 1, so these are the nearest ones on either
        // side. They must be ignored without opening the editor.
        for (int idx : {-1, 2}) w.edit_radar_by_index(idx);
        QVERIFY(started.empty());
        w.edit_radar_by_index(1);
        QCOMPARE(started.size(), std::size_t(1));
        QCOMPARE(started[0]["name"], Json("B"));

        // A folder as current item: no row, so neither edit nor remove does anything.
        VarlikAgaci* t = r.tree();
        // A is filed under "Kuzey", so the parent of its row is the folder item.
        QTreeWidgetItem* folder = t->item(0)->parent();
        QVERIFY(folder);
        t->setCurrentItem(folder);
        QCOMPARE(t->currentRow(), -1);
        w.edit_selected_radar();
        QCOMPARE(started.size(), std::size_t(1));
        QVERIFY(boxes([&] { w.remove_selected_radar(); }).isEmpty());
        QCOMPARE(w.radars.size(), std::size_t(2));

        // The page's editRadar reaches the radar through the bridge's adapter.
        w.bridge->editRadar(R"({"command":"edit_radar","index":0})");
        // The page's index 0 means the first radar of the list, here A, whatever is selected in
        // the tree.
        QCOMPARE(started.size(), std::size_t(2));
        QCOMPARE(started[1]["name"], Json("A"));
    }

    void remove_asks_first() {
        Recorded r;
        MainWindow& w = r.w;
        grant({"manage_assets"});
        w.radars.push_back(radar("A", "radar_000000000000000a"));
        w.radars.push_back(radar("B", "radar_000000000000000b"));
        std::vector<std::string> deleted;
        // Notes the client id of deletions and ignores other pushes, so an empty list proves that
        // nothing was removed at the store.
        w._push_kaydi = [&](bool del, const std::string&, const Json& e) {
            if (del) deleted.push_back(e["_meta"]["client_id"].get<std::string>());
        };
        using Answer = std::function<void(QWidget*)>;
        // Ways to leave the question without agreeing: the "Hayır" button, the Escape key and
        // closing the box. None of them may remove the radar.
        const std::vector<std::pair<const char*, Answer>> keep{
            {"Hayır", [](QWidget* m) { modal_script::click_button(m, "Hayır"); }},
            {"Escape", [](QWidget* m) { QTest::keyClick(m, Qt::Key_Escape); }},
            {"close", [](QWidget* m) { m->close(); }},
        };
        for (const auto& [name, answer] : keep) {
            // Each round refills the list and selects again, because a fill drops the selection
            // and without a row no question would come.
            w.update_radar_list();
            r.tree()->setCurrentRow(1);
            modal_script::ModalScript s(3000);
            QString question;
            // The init-capture copies answer, since before C++20 a lambda cannot capture a
            // structured binding by its name alone.
            s.then([&, answer = answer](QWidget* m) {
                question = m->windowTitle() + " / " + message_text(m);
                answer(m);
            });
            s.start();
            w.remove_selected_radar();
            QCOMPARE(question, QString("Sil / Seçili radarı silmek istediğinize emin misiniz?"));
            QVERIFY2(w.radars.size() == 2, name);
        }
        QVERIFY(deleted.empty());

        w.update_radar_list();
        r.tree()->setCurrentRow(1);
        modal_script::ModalScript yes(3000);
        // When the box opens, the list is A, B and row 1 is B. After the insert it is Z, A, B, so
        // removing by the old row number would take A.
        yes.then([&](QWidget* m) {
            // Another radar arrives while the question is open: B is still the one removed.
            w.radars.insert(w.radars.begin(), radar("Z", "radar_000000000000000c"));
            modal_script::click_button(m, "Evet");
        });
        yes.start();
        w.remove_selected_radar();
        // Two radars plus Z minus B. What is left is Z and A, with A now at index 1.
        QCOMPARE(w.radars.size(), std::size_t(2));
        QCOMPARE(deleted, std::vector<std::string>{"radar_000000000000000b"});
        QCOMPARE(w.radars[1]["name"], Json("A"));
        QCOMPARE(r.tree()->count(), 2);
        QCOMPARE(r.tree()->currentRow(), -1);

        // No current row: no question at all.
        QVERIFY(boxes([&] { w.remove_selected_radar(); }).isEmpty());
    }

    // ---- quick actions ---------------------------------------------------

    void copy_coords_data() {
        QTest::addColumn<QString>("point");
        QTest::addColumn<QString>("text");
        // The clipboard text has six decimals for the position and one for the altitude, so
        // 41.0082 becomes 41.008200.
        QTest::newRow("istanbul") << R"({"lat":41.0082,"lon":28.9784,"alt":35})"
                                  << "Konum: 41.008200, 28.978400, İrtifa: 35.0m";
        // Western and southern positions keep their minus sign, and a missing altitude is written
        // as 0.0.
        QTest::newRow("south west, no alt") << R"({"lat":-12.5,"lon":-45.25})"
                                            << "Konum: -12.500000, -45.250000, İrtifa: 0.0m";
    }
    void copy_coords() {
        QFETCH(QString, point);
        QFETCH(QString, text);
        Recorded r;
        // Puts a known text in first, so a leftover from an earlier row cannot pass for a fresh
        // copy.
        QApplication::clipboard()->setText("önceki");
        r.w.last_clicked_point = json_text::loads(point.toStdString());
        r.w.copy_coords_to_clipboard();
        QCOMPARE(QApplication::clipboard()->text(), text);
        QCOMPARE(r.w.statusBar()->currentMessage(), QString("Enlem/Boylam/İrtifa panoya kopyalandı"));
    }

    void empty_point_does_nothing() {
        Recorded r;
        MainWindow& w = r.w;
        // The rights are there, so the empty point is the one reason left for nothing to happen.
        grant({"manage_assets", "manage_drawings"});
        int editor_runs = 0;
        w._radar_editor = [&](const Json&) {
            ++editor_runs;
            return std::optional<Json>();
        };
        QApplication::clipboard()->setText("önceki");
        // A null value and an empty object both stand for "no point clicked", and the commands
        // have to accept either.
        for (const Json& p : {Json(), Json::object()}) {
            w.last_clicked_point = p;
            w.copy_coords_to_clipboard();
            w.add_radar_from_context();
            w.add_measure_point_from_context();
        }
        QCOMPARE(QApplication::clipboard()->text(), QString("önceki"));
        QCOMPARE(editor_runs, 0);
        QVERIFY(r.page.scripts.empty());
    }

    void measure_point_script() {
        Recorded r;
        MainWindow& w = r.w;
        w.last_clicked_point = Json{{"lat", 39.925533}, {"lon", 32.866287}, {"alt", 938.5}};
        w.add_measure_point_from_context();
        w.last_clicked_point = Json{{"lat", 40.0}, {"lon", -3.1}};
        w.add_measure_point_from_context();
        QCOMPARE(r.page.scripts.size(), std::size_t(2));
        // The script tests for ZEF_Measure and catches errors, so a page without the tool just
        // does nothing. The coordinates appear with all their digits.
        QCOMPARE(r.page.scripts[0], QString("try{ if (window.ZEF_Measure) ZEF_Measure.addFreePoint(39.925533, 32.866287, "
                                            "938.5); }catch(e){ console.error(e); }"));
        // Whole numbers keep a decimal, 40.0 and not 40, and the altitude missing from the point
        // is passed as 0.0.
        QCOMPARE(r.page.scripts[1], QString("try{ if (window.ZEF_Measure) ZEF_Measure.addFreePoint(40.0, -3.1, 0.0); "
                                            "}catch(e){ console.error(e); }"));
        // A position that is no finite number never enters a script.
        LogCapture log;
        // NaN is a number type but not finite, and the next point holds text. Both are dropped
        // with a warning, which leaves the two earlier scripts and gives two log lines.
        w.last_clicked_point = Json{{"lat", std::numeric_limits<double>::quiet_NaN()}, {"lon", 30.0}, {"alt", 0.0}};
        w.add_measure_point_from_context();
        w.last_clicked_point = Json{{"lat", "kırk"}, {"lon", 30.0}};
        w.add_measure_point_from_context();
        QCOMPARE(r.page.scripts.size(), std::size_t(2));
        QCOMPARE(log.count("Ölçüm noktası: tıklanan noktanın konumu sayı değil"), 2);
    }

    void radar_from_context_is_appended_as_new() {
        Recorded r;
        MainWindow& w = r.w;
        grant({"manage_assets"});
        w.radars.push_back(radar("A", "radar_000000000000000a"));
        w.last_clicked_point = Json{{"lat", 38.5}, {"lon", 27.25}, {"alt", 112.0}};
        Json offered;
        // Notes what the editor is offered, which is the clicked position together with the
        // default radar values, and accepts it as it is.
        w._radar_editor = [&](const Json& s) {
            offered = s;
            return std::optional<Json>(s);  // accepted unchanged
        };
        w.add_radar_from_context();
        // The whole text is compared, so a changed default, key order or number form fails here,
        // such as 250 in place of 250.0.
        QCOMPARE(json_text::compact(offered),
                 std::string(R"({"name":"Yeni Radar","lat":38.5,"lon":27.25,"alt":112.0,"range":250.0,)"
                             R"("min_tilt_angle":-6.0,"max_tilt_angle":20.0,"tx_power_dbm":73.9,"gain_db":39.5,)"
                             R"("noise_figure_db":3.0,"bandwidth_mhz":185.0,"pulse_width_us":51.2,)"
                             R"("system_losses_db":5.0,"num_pulses":10,"frequency_ghz":3.0})"));
        QCOMPARE(w.radars.size(), std::size_t(2));
        QCOMPARE(w.radars[1]["name"], Json("Yeni Radar"));
        QCOMPARE(w.radars[1]["range"], Json(250.0));
        QCOMPARE(w.radars[1]["frequency_ghz"], Json(3.0));
        // The offered record had no _meta. The id is given when the radar is committed.
        QVERIFY(cid_of(w.radars[1]).startsWith("radar_"));
        QCOMPARE(r.tree()->item(1)->text(), QString("Yeni Radar (112m, 250.0km)"));
    }

    // ---- globe context menu ----------------------------------------------

    void menu_order_and_states() {
        Recorded r;
        MainWindow& w = r.w;
        QMenu* m = w.context_menu;
        QVERIFY(m);
        QStringList shown;
        // Separators become "---", so that one comparison covers the entries, their order and
        // their grouping.
        for (QAction* a : m->actions()) shown << (a->isSeparator() ? QString("---") : a->text());
        QCOMPARE(shown, (QStringList{"Konum bilgisi", "---", "Buraya Radar Ekle", "Buraya Uçuş Noktası Ekle",
                                     "Hava Savunma Sistemi Ekle", "Ölçüm Noktası Ekle", "📍 Yer Ekle",
                                     "🏢 Yapay Mania Ekle", "---", "Balistik: Fırlatma Konumu Seç",
                                     "Balistik: Hedef Olarak Vur", "Balistik: Hazırlığı İptal Et", "---",
                                     "Hava Durumu Verisi Bekleniyor..."}));
        // The weather entry just shows text. It stays disabled even when there is data to show, as
        // checked again below.
        QVERIFY(!w.act_weather->isEnabled());

        int exec_runs = 0;
        // Returning nullptr runs no command, so the test sees just how the entries are prepared
        // before the menu opens. The count proves that the menu was reached.
        w._context_menu_exec = [&](QMenu* menu, const QPoint&) -> QAction* {
            if (menu == w.context_menu) ++exec_runs;
            return nullptr;  // dismissed
        };
        w.last_clicked_point = Json{{"lat", 41.0082}, {"lon", 28.9784}};
        w.show_context_menu(QPoint(10, 10));
        QCOMPARE(exec_runs, 1);
        // The entry shows the position with five decimals, where the clipboard text has six, and
        // fills in 0.0 for the missing altitude.
        QCOMPARE(w.act_copy_coords->text(), QString("📋 Koordinatları Kopyala (Konum: 41.00820, 28.97840, İrtifa: 0.0m)"));
        QVERIFY(!w.act_weather->isVisible());  // no weather feed
        // Strike and cancel need a prepared launch point, while choosing one is possible at any
        // time. Setting ballistic_prep_data below turns both on.
        QVERIFY(!w.act_ballistic_strike->isEnabled());
        QVERIFY(!w.act_ballistic_cancel->isEnabled());
        QVERIFY(w.act_ballistic_prep->isEnabled());

        w.ballistic_prep_data = Json{{"id", "lp-1"}, {"lat", 40.0}, {"lon", 30.0}};
        // The answer is not empty but lacks rain, cloud and temperature. The line is shown with
        // zeros for them and is not hidden.
        w._menu_weather = [](double, double) { return std::optional<Json>(Json{{"pressure_hpa", 1013.0}}); };
        w.show_context_menu(QPoint(10, 10));
        QVERIFY(w.act_ballistic_strike->isEnabled());
        QVERIFY(w.act_ballistic_cancel->isEnabled());
        QVERIFY(w.act_weather->isVisible());
        QVERIFY(!w.act_weather->isEnabled());
        QCOMPARE(w.act_weather->text(), QString("☁️ Yağış: 0.0 lt/m², Bulut: %0, Sıcaklık: 0.0 °C"));

        w._menu_weather = [](double, double) {
            return std::optional<Json>(Json{{"rain_mmh", 2.25}, {"cloud_cover", 87.6}, {"temp_c", -3.04}});
        };
        w.show_context_menu(QPoint(10, 10));
        // 2.25 is an exact half and becomes the even 2.2, 87.6 rounds to 88, and -3.04 becomes
        // -3.0.
        QCOMPARE(w.act_weather->text(), QString("☁️ Yağış: 2.2 lt/m², Bulut: %88, Sıcaklık: -3.0 °C"));

        // An empty answer or a failing request: the line stays hidden, the menu still opens.
        w._menu_weather = [](double, double) { return std::optional<Json>(Json::object()); };
        w.show_context_menu(QPoint(10, 10));
        QVERIFY(!w.act_weather->isVisible());
        w._menu_weather = [](double, double) -> std::optional<Json> { throw std::runtime_error("zaman aşımı"); };
        w.show_context_menu(QPoint(10, 10));
        QVERIFY(!w.act_weather->isVisible());
        // One run for each of the five calls above, so the request that threw did not keep the
        // menu from opening.
        QCOMPARE(exec_runs, 5);

        // The build at scene-ready replaces menu and actions.
        QPointer<QMenu> old = w.context_menu;
        w.create_context_menu();
        QVERIFY(w.context_menu != old.data());
        QTRY_VERIFY(old.isNull());
    }

    void menu_gates_data() {
        // A row names a menu entry and the single box it must answer with. The radar and place
        // entries word their refusal differently from the rest.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("box");
        const QString plain = "Permission Error / You do not have permission for this action.";
        QTest::newRow("flight point") << "Buraya Uçuş Noktası Ekle" << plain;
        QTest::newRow("defense") << "Hava Savunma Sistemi Ekle" << plain;
        QTest::newRow("measure") << "Ölçüm Noktası Ekle" << plain;
        QTest::newRow("place") << "📍 Yer Ekle" << "Permission Error / Bu işlem için Yetkiniz bulunmuyor.";
        QTest::newRow("obstacle") << "🏢 Yapay Mania Ekle" << plain;
        QTest::newRow("ballistic prep") << "Balistik: Fırlatma Konumu Seç" << plain;
        QTest::newRow("ballistic strike") << "Balistik: Hedef Olarak Vur" << plain;
        QTest::newRow("radar") << "Buraya Radar Ekle" << "Yetki Hatası / Radar yönetimi yetkiniz bulunmuyor.";
    }
    void menu_gates() {
        QFETCH(QString, entry);
        QFETCH(QString, box);
        Recorded r;
        MainWindow& w = r.w;
        grant({"view_layers"});
        // Without a prepared launch the strike entry is disabled, so its row needs this data to
        // get as far as the permission check.
        w.ballistic_prep_data = Json{{"id", "lp-1"}};
        w.last_clicked_point = Json{{"lat", 40.0}, {"lon", 30.0}, {"alt", 5.0}};
        w._context_menu_exec = [&](QMenu* m, const QPoint&) { return action(m, entry); };
        int editors = 0;
        // Both editors are counted, because a refusal has to come before any of them opens and not
        // after the user has filled it in.
        w._radar_editor = [&](const Json&) {
            ++editors;
            return std::optional<Json>();
        };
        w._feature_editor = [&](const Json&) {
            ++editors;
            return std::optional<Json>();
        };
        // The box must be the only visible effect. The checks after it make sure that no editor
        // ran, no script went to the page and nothing was stored.
        QCOMPARE(boxes([&] { w.show_context_menu(QPoint(5, 5)); }), QStringList{box});
        QCOMPARE(editors, 0);
        QVERIFY(r.page.scripts.empty());
        QVERIFY(w.radars.empty() && w.obstacles.empty());
    }

    void menu_runs_the_command_at_the_clicked_point() {
        Recorded r;
        MainWindow& w = r.w;
        // This right alone is enough for the measuring point, with no need for manage_assets.
        grant({"manage_drawings"});
        w.last_clicked_point = Json{{"lat", 40.5}, {"lon", 30.25}, {"alt", 12.0}};
        w._context_menu_exec = [&](QMenu* m, const QPoint&) { return action(m, "Ölçüm Noktası Ekle"); };
        w.show_context_menu(QPoint(5, 5));
        QCOMPARE(r.page.scripts.size(), std::size_t(1));
        QVERIFY(r.page.scripts[0].contains("ZEF_Measure.addFreePoint(40.5, 30.25, 12.0)"));

        // The copy entry is not gated.
        sign_out();
        QApplication::clipboard()->clear();
        // Taken by position, because the text of the copy entry changes with the clicked point
        // each time the menu is shown.
        w._context_menu_exec = [&](QMenu* m, const QPoint&) { return m->actions().at(0); };
        w.show_context_menu(QPoint(5, 5));
        QCOMPARE(QApplication::clipboard()->text(), QString("Konum: 40.500000, 30.250000, İrtifa: 12.0m"));

        // A point obstacle from the menu: stored, pushed, drawn.
        grant({"manage_drawings"});
        Json editor_args;
        // Returns a feature at the position it was offered and without _meta, so the client id
        // checked below must have been added by the window.
        w._feature_editor = [&](const Json& a) {
            editor_args = a;
            return std::optional<Json>(Json{{"id", "obs-1"}, {"name", "Kule"}, {"lat", a["lat"]}, {"lon", a["lon"]}});
        };
        std::vector<std::string> pushed;
        w._push_kaydi = [&](bool, const std::string& type, const Json&) { pushed.push_back(type); };
        w._context_menu_exec = [&](QMenu* m, const QPoint&) { return action(m, "🏢 Yapay Mania Ekle"); };
        w.show_context_menu(QPoint(5, 5));
        // The editor learns that a point obstacle is wanted and gets the altitude of the clicked
        // point along with its position.
        QCOMPARE(editor_args["is_point_obstacle"], Json(true));
        QCOMPARE(editor_args["alt"], Json(12.0));
        QCOMPARE(w.obstacles.size(), std::size_t(1));
        QVERIFY(cid_of(w.obstacles[0]).startsWith("obstacle_"));
        QCOMPARE(pushed, std::vector<std::string>{"obstacle"});
        QCOMPARE(w.statusBar()->currentMessage(), QString("Yapay Mania başarıyla eklendi."));
    }
};

QTEST_MAIN(TestDeskAssets)
#include "test_desk_assets.moc"
