// Editing and deleting launch points through their list: what an edit keeps,
// when it drops the point's results (here and on the server), the three-way
// question after an edit that changed nothing, the deletion of the checked or
// current points, and the permission both need.

#include "window/desk_shell.h"

#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/study_window.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"
#include "views/number_field.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QtTest>

using log_capture::LogCapture;
using test_support::grant;
using test_support::wait_until;
using editor_dialogs::BallisticDialog;
using Kutu = StudyControlMixin::AnalizKutusu;

namespace {

// Used both by the dialog that builds the test points and by the window under test. Both must know
// the same model key, or the F16 choice stored in a point could read back differently and an
// untouched edit would look like a change.
const Json RCS_MODELS = Json{{"F16", Json{{"name", "F-16"}, {"angle_rcs", Json{{"0", 5.0}}}}}};

// A launch point as the dialog itself returns it (so an unchanged edit reads back
// equal), with the keys only the list and the engine keep.
Json launch_point(const std::string& name, const std::string& id, double lat = 39.0) {
    BallisticDialog d(nullptr, Json(), RCS_MODELS);
    d.name_edit->setText(QString::fromStdString(name));
    d.lat_edit->setText(QString::number(lat));
    d.lon_edit->setText("35");
    d.mass_edit->setText("50");
    d.drag_edit->setText("0.3");
    d.area_edit->setText("0.02");
    d.thrust_edit->setText("0");
    d.isp_edit->setText("200");
    d.burntime_edit->setText("0");
    d.el_edit->setText("45");
    d.az_edit->setText("90");
    d.max_range_edit->setText("40");
    // findData gives -1 for a key the combo does not hold; the combo then stays at its preset
    // choice instead of being cleared.
    const int f16 = d.rcs_combo->findData("F16");
    if (f16 >= 0) d.rcs_combo->setCurrentIndex(f16);
    // An empty object stands in when the dialog gives no record, so the keys added below always
    // land in an object.
    Json lp = d.get_data().value_or(Json::object());
    lp["id"] = id;
    // Not a dialog field. It is there to show that an edit keeps keys the dialog does not return,
    // and it is the speed from which a range is estimated when an edit sets the range to 0.
    lp["velocity_ms"] = 600.0;
    // The client_id is the name under which pushes are checked, for example launch_point_a for id
    // a. Both times are fixed in the past, so a save is visible as a changed modified_at beside an
    // untouched created_by.
    lp["_meta"] = Json{{"client_id", "launch_point_" + id}, {"created_by", "mehmet"}, {"created_at", "2024-01-01T00:00:00"},
                       {"modified_by", "mehmet"}, {"modified_at", "2024-01-01T00:00:00"}};
    return lp;
}

// Points on one parallel, each 0.01 degrees further east and 100 higher. path(3) has longitudes
// 35.00, 35.01, 35.02 and altitudes 0, 100, 200. The tests look at whether a path is stored or
// gone, not at its shape.
Json path(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) out.push_back(Json{{"lat", 39.0}, {"lon", 35.0 + 0.01 * i}, {"alt", 100.0 * i}});
    return out;
}

// The study window with its launch dialog and its three-way question replaced by hooks, so that no
// modal window opens for them. The hooks capture this object's address, so an Lp has to stay where
// it was built; a copy's hooks would still write to the first one.
struct Lp : test_support::StudyWindow {
    int dialogs = 0;
    QStringList dialog_names;
    // What the dialog does to its fields before OK; no value: Cancel.
    std::function<bool(BallisticDialog&)> fill = [](BallisticDialog&) { return true; };
    QStringList asked;  // the three-way box's texts
    // A test that sets no choice answers Cancel, so an unchanged edit ends at the question.
    QString choice = "İptal";

    Lp() {
        w.is_cesium_ready = true;
        w.rcs_models = RCS_MODELS;
        // The count and the name are taken before fill runs. A cancelled dialog is therefore
        // counted too, and the name is that of the record the dialog was opened with, not what the
        // test typed into it.
        w._firlatma_diyalogu = [this](BallisticDialog& d) -> std::optional<Json> {
            ++dialogs;
            dialog_names << d.name_edit->text();
            if (!fill(d)) return std::nullopt;
            return d.get_data();
        };
        // Title, text and buttons are joined into one string, so a single comparison covers
        // wording, button order and the number of questions asked.
        w._yeniden_analiz_sorusu = [this](const QString& title, const QString& text, const QStringList& buttons) {
            asked << title + "|" + text + "|" + buttons.join("/");
            return choice;
        };
    }
    VarlikAgaci* tree() { return w.lst_launch_points; }
    void load(const Json& lps) {
        w.launch_points = lps;
        w.update_launch_points_list();
    }
    QStringList scripts() const {
        QStringList out;
        for (const QString& s : page.scripts) out << test_support::RecordingPage::unwrap(s);
        return out;
    }
};

}  // namespace

class TestLaunchPointEdit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test_support::quiet_window_settings(); }
    // QtTest runs init before each test function and before each data row, so rights that one test
    // narrows are whole again for the next.
    void init() { grant({"manage_assets", "run_analysis"}); }

    void edit_by_index_opens_only_listed_rows() {
        Lp t;
        t.fill = [](BallisticDialog&) { return false; };
        // A record with a text latitude keeps its own leaf, so later rows stay on their records.
        Json bad = launch_point("Bozuk", "b");
        // A text where a number belongs: the list shows question marks for the position but still
        // gives the record a row. If it were skipped, row 1 would be C and index 2 would open
        // nothing.
        bad["lat"] = "kırk";
        t.load(Json::array({launch_point("A", "a"), bad, launch_point("C", "c")}));
        QCOMPARE(t.tree()->item(1)->text(), QString("Bozuk (?, ?)"));
        // Just outside both ends of the three rows 0 to 2; neither may open a dialog.
        for (int idx : {-1, 3}) t.w.edit_launch_point_by_index(idx);
        QCOMPARE(t.dialogs, 0);
        t.w.edit_launch_point_by_index(2);
        QCOMPARE(t.dialog_names, QStringList{"C"});
        // The page's request goes the same way.
        t.w.bridge_host()->edit_launch_point_by_index(0);
        QCOMPARE(t.dialog_names, QStringList({"C", "A"}));
        QVERIFY(t.pushes.empty());  // cancelled: nothing stored
    }

    void unchanged_edit_keeps_results_and_asks_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("circle");
        QTest::newRow("cancel") << "İptal" << false;
        QTest::newRow("closed") << "" << false;
        QTest::newRow("new target") << "Yeni Hedef Seç" << true;
    }
    void unchanged_edit_keeps_results_and_asks() {
        QFETCH(QString, choice);
        QFETCH(bool, circle);
        Lp t;
        t.choice = choice;
        Json a = launch_point("A", "a");
        // The list's own keys get values that differ from a plain point's, so an edit that rebuilt
        // the record from the dialog alone would be caught by the loop over the kept keys.
        a["checked"] = false;
        a["active"] = false;
        a["teshis"] = "hostile";
        a["grup"] = Json::array({"Kuzey"});
        t.load(Json::array({a}));
        t.w.ballistic_results["a"] = path(3);
        t.tree()->setCurrentRow(0);
        // Name and position are no flight parameters; velocity_ms, which the dialog
        // never returns, is kept and so is no change either.
        t.fill = [](BallisticDialog& d) {
            d.name_edit->setText("  Yeni Ad ");
            d.lat_edit->setText("39.5");
            return true;
        };
        t.w.edit_selected_launch_point();

        QCOMPARE(t.asked, QStringList{"Analiz|Parametreler değişmedi. Ne yapmak istersiniz?|"
                                      "Aynı Ayarlarla Yeniden Analiz/Yeni Hedef Seç/İptal"});
        QVERIFY(t.w.ballistic_results.contains("a"));
        const Json& e = t.w.launch_points[0];
        QCOMPARE(e["name"], Json("Yeni Ad"));
        QCOMPARE(e["lat"].get<double>(), 39.5);
        for (const char* k : {"id", "velocity_ms", "checked", "active", "teshis", "grup"}) QCOMPARE(e[k], a[k]);
        QCOMPARE(e["_meta"]["client_id"], Json("launch_point_a"));
        QCOMPARE(e["_meta"]["created_by"], Json("mehmet"));
        QVERIFY(e["_meta"]["modified_at"] != Json("2024-01-01T00:00:00"));
        // One push, the point itself. A deletion of the result would show here as a second entry,
        // as it does when a flight parameter changes.
        QCOMPARE(t.pushes, std::vector<std::string>{"launch_point launch_point_a sunucuya"});
        QCOMPARE(t.tree()->item(0)->text(), QString("Yeni Ad (39.5000, 35.0000)"));

        // The circle uses the latitude just edited, 39.5, and the typed range of 40. Only the
        // new-target answer draws it and fills the preparation record; Cancel and a closed box (an
        // empty answer) leave both alone, though the edit itself is already stored.
        QCOMPARE(t.scripts().contains("showRangeCircle(39.5, 35.0, 40.0);"), circle);
        QCOMPARE(t.w.ballistic_prep_data.is_object(), circle);
        if (circle) {
            QVERIFY(!t.w._ballistic_prep_yeni);
            QCOMPARE(t.titles(), QStringList{"Hedef Seçimi: Menzil dairesi gösterildi. Harita üzerinde sağ tıklayarak "
                                             "'Balistik: Hedef Olarak Vur' seçeneğini kullanın."});
        } else {
            QVERIFY(t.boxes.empty());
        }
    }

    void rerun_goes_through_the_queue_and_needs_run_analysis() {
        Lp t;
        t.choice = "Aynı Ayarlarla Yeniden Analiz";
        t.load(Json::array({launch_point("A", "a")}));
        t.tree()->setCurrentRow(0);
        // The right to edit without the right to run: the edit gets as far as the question, and
        // the refusal comes only once a new run is chosen.
        grant({"manage_assets"});
        t.w.edit_selected_launch_point();
        QCOMPARE(t.titles(), QStringList{"Yetki Hatası: Analiz başlatma yetkiniz bulunmuyor."});
        QVERIFY(!t.w.is_analysis_running);

        grant({"manage_assets", "run_analysis"});
        // Cleared so that the failure text printed below holds the boxes of the second attempt
        // alone.
        t.boxes.clear();
        t.tree()->setCurrentRow(0);
        t.w.edit_selected_launch_point();
        QVERIFY(t.idle());
        // The run's result lands under the edited point's own id.
        QVERIFY2(t.w.ballistic_results.contains("a"), qPrintable(t.titles().join("\n")));
        QCOMPARE(t.w.launch_points.size(), std::size_t(1));
    }

    void changed_parameter_drops_results_everywhere() {
        Lp t;
        t.load(Json::array({launch_point("A", "a"), launch_point("B", "b", 38.0)}));
        t.w.ballistic_results["a"] = path(3);
        t.w.ballistic_results["b"] = path(3);
        // Only point a has a server record for its result. Its client_id is what the deletion is
        // sent under, so the expected push list names it.
        t.w._balistik_sonuc_meta["a"] = Json{{"client_id", "ballistic_result_a"}};
        t.tree()->setCurrentRow(0);
        t.fill = [](BallisticDialog& d) {
            d.mass_edit->setText("60");
            // A range of 0 counts as none given, which makes the window estimate one from the
            // stored speed.
            d.max_range_edit->setText("0");
            return true;
        };
        t.w.edit_selected_launch_point();

        QVERIFY(t.asked.isEmpty());
        QVERIFY(!t.w.ballistic_results.contains("a"));
        QVERIFY(t.w.ballistic_results.contains("b"));
        QVERIFY(!t.w._balistik_sonuc_meta.contains("a"));
        // The order matters in this comparison: the changed point is sent first, then the deletion
        // of its outdated result. Point b, which has a result of its own, causes no push.
        QCOMPARE(t.pushes, (std::vector<std::string>{"launch_point launch_point_a sunucuya",
                                                     "ballistic_result ballistic_result_a silinmesi"}));
        // No range: the estimate from the kept 600 m/s, written into the stored point.
        const double est = 600.0 * 600.0 / 9.81 * 0.8 / 1000.0;
        // 600 squared over 9.81 is about 36697 m; times 0.8 and divided by 1000 that is about
        // 29.36 km. The doubles are compared closely and then as printed text in the script, so
        // the formula here has to keep its order of steps.
        QCOMPARE(t.w.launch_points[0]["max_range_km"].get<double>(), est);
        QVERIFY(t.scripts().contains("showRangeCircle(39.0, 35.0, " + QString::fromStdString(json_text::repr(est)) + ");"));
        QCOMPARE(t.w.ballistic_prep_data["id"], Json("a"));
        QVERIFY(!t.w._ballistic_prep_yeni);
        QCOMPARE(t.titles(), QStringList{"Hedef Seçimi: Parametreler değiştirildi — yeni hedef seçimi gerekli!\n\nHarita "
                                         "üzerinde sağ tıklayarak 'Balistik: Hedef Olarak Vur' seçeneğini kullanın."});
        // The result list no longer shows the dropped run.
        QVERIFY(wait_until([&] { return t.w.lst_bal->count() > 0; }, 1000));
        // A run's block in the result list is headed by its point's name, so no row may begin with
        // A's heading. The wait before it is needed because the list is filled later, not within
        // the edit call.
        for (int i = 0; i < t.w.lst_bal->count(); ++i) QVERIFY(!t.w.lst_bal->item(i)->text().startsWith("--- A "));
    }

    void edit_of_a_point_removed_meanwhile_stores_nothing() {
        Lp t;
        t.load(Json::array({launch_point("A", "a"), launch_point("B", "b")}));
        t.tree()->setCurrentRow(1);
        // The hook changes the window's own list in the middle of the edit. Row 1 was B when the
        // dialog opened; afterwards the list holds one point and that index lies past its end, so
        // the edit must find its point again before storing.
        t.fill = [&t](BallisticDialog& d) {
            // Another user's deletion arrives while the dialog is open.
            t.w.launch_points.erase(1);
            d.mass_edit->setText("70");
            return true;
        };
        // The user is asked, as every editor asks, and lets the edit go.
        std::vector<Json> asked;
        t.w._conflict_prompt = [&](const Json& c) -> std::optional<bool> {
            asked.push_back(c);
            return false;
        };
        t.w.edit_selected_launch_point();
        QCOMPARE(asked.size(), std::size_t(1));
        QCOMPARE(asked[0]["server"]["action"], Json("delete"));
        QCOMPARE(asked[0]["mine"]["mass_kg"].get<double>(), 70.0);
        QCOMPARE(t.w.launch_points.size(), std::size_t(1));
        QCOMPARE(t.w.launch_points[0]["name"], Json("A"));
        // A still weighs 50, so the 70 typed for B was not written into the point that remained.
        QCOMPARE(t.w.launch_points[0]["mass_kg"].get<double>(), 50.0);
        QVERIFY(t.pushes.empty());
    }

    void delete_checked_or_current() {
        Lp t;
        // None of the points is ticked by the test, yet the first question below speaks of 3:
        // freshly loaded points count as checked.
        t.load(Json::array({launch_point("A", "a"), launch_point("B", "b"), launch_point("C", "c")}));
        t.w.ballistic_results["a"] = path(2);
        t.w._balistik_sonuc_meta["a"] = Json{{"client_id", "ballistic_result_a"}};
        t.w.ballistic_path = path(2);

        // No: nothing goes.
        t.w.remove_selected_launch_point();
        QCOMPARE(t.w.launch_points.size(), std::size_t(3));

        // Only the current one when none is checked.
        t.tree()->item(0)->setCheckState(Qt::Unchecked);
        // The first point was unticked through its tree row, these two through their records. The
        // list is then built again from the records, and with nothing checked the current row
        // decides.
        t.w.launch_points[1]["checked"] = false;
        t.w.launch_points[2]["checked"] = false;
        t.w.update_launch_points_list();
        t.tree()->setCurrentRow(1);
        // Up to here the fixture answers No, which is what the first call relied on.
        t.answer_yes = true;
        t.w.remove_selected_launch_point();
        QCOMPARE(t.w.launch_points.size(), std::size_t(2));
        QCOMPARE(t.w.launch_points[1]["id"], Json("c"));

        // All checked: all go, with their results, after one question.
        for (Json& lp : t.w.launch_points) lp["checked"] = true;
        t.w.update_launch_points_list();
        // Drops the push for B's deletion, so the later comparison starts with the last question.
        // The boxes are not cleared, which is why all three questions are compared together.
        t.pushes.clear();
        t.w.remove_selected_launch_point();
        QCOMPARE(t.titles(), (QStringList{"Sil: Seçili 3 fırlatma noktasını silmek istediğinize emin misiniz?",
                                          "Sil: Seçili 1 fırlatma noktasını silmek istediğinize emin misiniz?",
                                          "Sil: Seçili 2 fırlatma noktasını silmek istediğinize emin misiniz?"}));
        QVERIFY(t.w.launch_points.empty());
        QVERIFY(t.w.ballistic_results.empty());
        // The path held apart from the per-point results goes as well; it would otherwise outlive
        // the points.
        QVERIFY(t.w.ballistic_path.empty());
        // A point's result goes after the point's deletion: once it is taken.
        QCOMPARE(t.pushes, (std::vector<std::string>{"launch_point launch_point_c silinmesi",
                                                     "launch_point launch_point_a silinmesi",
                                                     "ballistic_result ballistic_result_a silinmesi"}));
        QVERIFY(t.scripts().contains("if(window.clearRangeCircle) clearRangeCircle();"));
        QCOMPARE(t.tree()->count(), 0);

        // Nothing checked and nothing current: no question.
        t.load(Json::array({launch_point("D", "d")}));
        t.w.launch_points[0]["checked"] = false;
        t.w.update_launch_points_list();
        t.boxes.clear();
        t.w.remove_selected_launch_point();
        QVERIFY(t.boxes.empty());
        QCOMPARE(t.w.launch_points.size(), std::size_t(1));
    }

    void both_need_manage_assets() {
        Lp t;
        t.load(Json::array({launch_point("A", "a")}));
        t.tree()->setCurrentRow(0);
        grant({"run_analysis"});
        // One OK for each of the two refused calls. The refusals appear in real message boxes,
        // read through this helper, while the fixture's own list of boxes stays empty: neither the
        // deletion question nor the edit dialog is reached.
        modal_script::BoxAnswers boxes({"OK", "OK"});
        t.w.edit_selected_launch_point();
        t.w.remove_selected_launch_point();
        QCOMPARE(boxes.seen(), (QStringList{"Permission Error|You do not have permission for this action.",
                                          "Permission Error|You do not have permission for this action."}));
        QCOMPARE(t.dialogs, 0);
        QVERIFY(t.boxes.empty());
        QCOMPARE(t.w.launch_points.size(), std::size_t(1));
    }
};

QTEST_MAIN(TestLaunchPointEdit)
#include "test_launch_point_edit.moc"
