// The ballistic work of the window: launch points from the ribbon and from the
// map, the pending preparation and its range circle, the strike (range test,
// real trajectory runs, a replaced run), the cancel, the launch-point list and
// the result list with its context menu.

#include "window/desk_shell.h"

#include "config.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/study_window.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"
#include "views/number_field.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>
#include <QThread>
#include <QtTest>

#include <geodesic.h>

#include <iostream>
#include <sstream>

using log_capture::LogCapture;
using test_support::grant;
using test_support::wait_until;
using Kutu = StudyControlMixin::AnalizKutusu;
using editor_dialogs::BallisticDialog;
using number_field::SayiKutusu;

namespace {

// A shell at 600 m/s: a real run of a second or so.
Json shell(const std::string& name, const std::string& id, double lat = 39.0) {
    // The record has no max_range_km, so tests that need a limit add one. Azimuth 90 points due
    // east, the direction in which east_of lays its targets, and lat lets a second shell stand
    // apart from the first.
    return Json{{"id", id},           {"name", name},          {"lat", lat},          {"lon", 35.0},
                {"alt", 0.0},         {"mass_kg", 50.0},       {"velocity_ms", 600.0}, {"drag_coeff", 0.3},
                {"cross_area_m2", 0.02}, {"elevation_deg", 45.0}, {"azimuth_deg", 90.0}};
}

// Altitude and longitude grow with the index, so a list row can be worked out from its position:
// index 20 lies at 2000 m and is shown as "[20] 2000.0m".
Json path(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) out.push_back(Json{{"lat", 39.0}, {"lon", 35.0 + 0.01 * i}, {"alt", 100.0 * i}, {"time", i}});
    return out;
}

// A point `km` east of (lat, lon).
std::pair<double, double> east_of(double lat, double lon, double km) {
    // A geodesic that leaves due east does not stay on its parallel, so the latitude changes
    // slightly too and both coordinates are returned. geod_direct takes metres, hence the factor
    // 1000; the null pointer drops the final azimuth.
    double la = 0.0, lo = 0.0;
    geod_direct(&helpers::wgs84(), lat, lon, 90.0, km * 1000.0, &la, &lo, nullptr);
    return {la, lo};
}

// The window lists launch points in an asset tree; until it builds one itself, the test does.
VarlikAgaci* lp_tree(MainWindow& w) {
    // The cast gives null for a plain list widget as well as for a null pointer, and a tree is
    // then built. Once it is stored in the window, later calls find it here and return the same
    // object.
    if (auto* t = qobject_cast<VarlikAgaci*>(w.lst_launch_points)) return t;
    MainWindow* wp = &w;
    // The tree gets a function that returns the address of launch_points, so it reads the window's
    // current array and not a copy. The window is its parent and deletes it.
    auto* t = new VarlikAgaci("ballistic", [wp] { return &wp->launch_points; }, &w);
    w.lst_launch_points = t;
    return t;
}

// Rows are compared as plain text in display order, headers included.
QStringList texts(QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    return out;
}

// Fills the dialog as a user would and accepts it (the six missile boxes are empty without presets).
std::function<std::optional<Json>(BallisticDialog&)> accept_with(const QString& name, const QString& range,
                                                                 QStringList* seen = nullptr) {
    // The lambda copies its captures, but seen is copied as a pointer: the caller's list must
    // outlive the dialog call. Each run appends six entries and does not clear the earlier ones.
    return [=](BallisticDialog& d) -> std::optional<Json> {
        if (seen)
            *seen << d.name_edit->text() << d.lat_edit->text() << d.lon_edit->text() << d.alt_edit->text()
                  << QString(d.lat_edit->isEnabled() ? "lat editable" : "lat fixed")
                  << QString(d.lon_edit->isEnabled() ? "lon editable" : "lon fixed");
        // From here the fields are overwritten, so the values the dialog opened with have to be
        // recorded before this line. The velocity is not touched and keeps the dialog's own value.
        d.name_edit->setText(name);
        for (SayiKutusu* b : {d.mass_edit, d.drag_edit, d.area_edit, d.thrust_edit, d.isp_edit, d.burntime_edit})
            b->setText("1");
        d.max_range_edit->setText(range);
        // The result comes from the dialog's own get_data, so its checks and defaults apply here
        // as well, such as the default name that replaces a blank one.
        return d.get_data();
    };
}

// The window fixture for the ballistic tests. It adds the launch-point tree and the wait for a
// running strike to the base's window, recorded page scripts, message boxes and pushes.
struct Bal : test_support::StudyWindow {
    Bal() {
        // Set before the test body runs, because the tests judge the map work by the scripts that
        // reach the page.
        w.is_cesium_ready = true;
        lp_tree(w);
    }
    // This body runs before the base and its window are destroyed, so w can still be used. The
    // wait ends after 20 seconds at the latest, even if the thread is still running.
    ~Bal() {
        // Strike runs are no queue tasks: wait for them here.
        wait_until([this] { return !w.bal_thread || !w.bal_thread->isRunning(); }, 20000);
        // A finished run may have left queued signals behind. They are delivered now, while the
        // window that receives them still exists.
        QCoreApplication::processEvents();
    }
    // Takes the wrapping off each recorded script, so that the tests can compare the bare call in
    // the order of sending.
    QStringList unwrapped() const {
        QStringList out;
        for (const QString& s : page.scripts) out << test_support::RecordingPage::unwrap(s);
        return out;
    }
    // Matches a whole script, not a part of one: "clearRangeCircle();" does not match the guarded
    // form that contains it.
    bool sent(const QString& script) const { return unwrapped().contains(script); }
};

}  // namespace

// QtTest runs the private slots as tests and takes a slot ending in _data as the table for the
// slot of the same name. Each test builds its own Bal, so lists, pushes and scripts do not carry
// over.
class TestDeskBallistic : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test_support::quiet_window_settings(); }
    // QtTest calls init before every test function and every data row, so the two permissions are
    // granted afresh each time. Preparing points needs asset rights and the strike needs analysis
    // rights.
    void init() { grant({"manage_assets", "run_analysis"}); }

    // ---- preparation from the map --------------------------------------------

    void prep_at_the_clicked_point_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("circle");
        QTest::addColumn<double>("stored");
        // The expected value equals 0.8 · v² / 9.81 in metres: 800² / 9.81 = 65239.55, times 0.8 =
        // 52191.64 m, so 52.19 km. It is compared with all its digits, both in the record and in
        // the script.
        QTest::newRow("no range: the estimate at 800 m/s") << "0" << "showRangeCircle(39.9, 32.85, 52.191641182466874);"
                                                           << 52.191641182466874;
        // A given range replaces the estimate. The whole number reaches the script as "120.0",
        // with its decimal.
        QTest::newRow("range given") << "120" << "showRangeCircle(39.9, 32.85, 120.0);" << 120.0;
    }
    void prep_at_the_clicked_point() {
        QFETCH(QString, range);
        QFETCH(QString, circle);
        QFETCH(double, stored);
        Bal t;
        QStringList seen;
        t.w._firlatma_diyalogu = accept_with("  ", range, &seen);
        // The context command takes no arguments and reads the place from last_clicked_point,
        // which therefore has to be set first.
        t.w.last_clicked_point = Json{{"lat", 39.9}, {"lon", 32.85}, {"alt", 1200.0}};
        t.w.start_ballistic_prep_context();

        // For a point clicked on the map the position comes filled in and locked, while the ribbon
        // command leaves it editable.
        QCOMPARE(seen, QStringList({"Fırlatma Noktası 1", "39.9", "32.85", "1200.0", "lat fixed", "lon fixed"}));
        QCOMPARE(t.w.launch_points.size(), std::size_t(1));
        const Json& lp = t.w.launch_points[0];
        QCOMPARE(lp["name"], Json("Fırlatma Noktası 1"));  // blank name: the default
        QCOMPARE(lp["max_range_km"].get<double>(), stored);
        QCOMPARE(lp["id"].get<std::string>().size(), std::size_t(36));
        // rfind with start position 0 can match at the very beginning only, so this is a prefix
        // test; the rest of the client id differs from run to run.
        QVERIFY(lp["_meta"]["client_id"].get<std::string>().rfind("launch_point_", 0) == 0);
        // The pending record must match the stored one in full, with the default name, the id and
        // the final range already in it.
        QCOMPARE(t.w.ballistic_prep_data, lp);
        // The flag marks a point that the preparation itself added. It goes with the cancel: a new
        // point is removed again, while one that was in the list before stays.
        QVERIFY(t.w._ballistic_prep_yeni);
        QCOMPARE(t.pushed("launch_point launch_point_"), 1);
        QVERIFY(t.sent(circle));
        QCOMPARE(t.titles(), QStringList({"Hedef Seçimi: Fırlatma Noktası Eklendi! Şimdi harita üzerinde sağ tıklayarak "
                                          "'Balistik: Hedef Olarak Vur' seçeneğini kullanın."}));
        QCOMPARE(lp_tree(t.w)->count(), 1);
    }

    void cancelled_dialog_changes_nothing() {
        Bal t;
        t.w.launch_points = Json::array({shell("A", "a")});
        // A preparation is made pending first, so that the two cancelled dialogs below have
        // something they could wrongly replace.
        t.w._balistik_hedef_hazirla(t.w.launch_points[0]);
        // The copy is taken after the preparation, since that step can write an estimated range
        // into the stored record.
        const Json before = t.w.launch_points;
        // Drops the circle script of the preparation above; an empty page at the end then shows
        // that neither cancelled dialog drew anything.
        t.page.clear();
        // An empty optional stands for a dialog closed without accepting. Both ways into the
        // dialog, map and ribbon, must then leave without a trace.
        t.w._firlatma_diyalogu = [](BallisticDialog&) { return std::optional<Json>(); };
        t.w.start_ballistic_prep(39.0, 35.0);
        t.w.add_ballistic_point_ribbon();
        QCOMPARE(t.w.launch_points, before);
        QCOMPARE(t.w.ballistic_prep_data, before[0]);
        QVERIFY(!t.w._ballistic_prep_yeni);
        QVERIFY(t.page.scripts.empty());
        QVERIFY(t.pushes.empty());
    }

    void prep_of_an_existing_point_and_two_starts() {
        Bal t;
        Json fast = shell("A", "a");
        // A stored range of 0 counts as no range, so the estimate takes its place: 0.8 · 1000² /
        // 9.81 = 81549.4 m, or 81.549 km.
        fast["max_range_km"] = 0;
        fast["velocity_ms"] = 1000;
        t.w.launch_points = Json::array({fast});
        t.w._balistik_hedef_hazirla(t.w.launch_points[0]);
        QCOMPARE(t.w.launch_points[0]["max_range_km"].get<double>(), 81.54943934760448);
        QVERIFY(!t.w._ballistic_prep_yeni);
        QVERIFY(t.sent("showRangeCircle(39.0, 35.0, 81.54943934760448);"));
        QVERIFY(t.pushes.empty());  // written in place only

        // Cancelling an existing point's preparation keeps the point.
        t.w.cancel_ballistic_prep_context();
        QCOMPARE(t.w.launch_points.size(), std::size_t(1));
        QVERIFY(t.w.ballistic_prep_data.is_null());

        // Two starts in a row: both points stay, the second is pending.
        t.w._firlatma_diyalogu = accept_with("", "50");
        t.w.start_ballistic_prep(39.1, 35.1);
        t.w.start_ballistic_prep(39.2, 35.2);
        QCOMPARE(t.w.launch_points.size(), std::size_t(3));
        // The existing point is called "A" and takes no number from the default names, so
        // numbering starts at 1 even though the list is not empty.
        QCOMPARE(t.w.launch_points[1]["name"], Json("Fırlatma Noktası 1"));
        QCOMPARE(t.w.launch_points[2]["name"], Json("Fırlatma Noktası 2"));
        QCOMPARE(t.w.ballistic_prep_data, t.w.launch_points[2]);
    }

    // Cancel: a new point goes from the list and the server; nothing pending still clears the circle.
    void cancel_of_a_new_point() {
        Bal t;
        t.w._firlatma_diyalogu = accept_with("Kuzey", "30");
        t.w.start_ballistic_prep(39.1, 35.1);
        // A copy, not a reference: the cancel erases the record that holds this string, and the
        // push is checked afterwards.
        const std::string cid = t.w.launch_points[0]["_meta"]["client_id"];
        // A tick written into the stored record meanwhile does not hide it from the cancel.
        t.w.launch_points[0]["checked"] = false;
        t.page.clear();
        t.w.cancel_ballistic_prep_context();
        QVERIFY(t.w.launch_points.empty());
        QCOMPARE(t.pushed("launch_point " + cid + " silinmesi"), 1);
        QVERIFY(t.w.ballistic_prep_data.is_null());
        QCOMPARE(lp_tree(t.w)->count(), 0);
        // The guard makes the script harmless on a page that has not defined clearRangeCircle yet.
        QCOMPARE(t.unwrapped().back(), QString("if(window.clearRangeCircle) clearRangeCircle();"));

        t.page.clear();
        t.pushes.clear();
        t.w.cancel_ballistic_prep_context();
        QCOMPARE(t.unwrapped(), QStringList({"if(window.clearRangeCircle) clearRangeCircle();"}));
        QVERIFY(t.pushes.empty());
    }

    void ribbon_point_takes_the_next_free_name() {
        Bal t;
        // The second name differs in the case of its first letter alone. It does not count as
        // taken, so the free name is number 2: the gap is filled, instead of continuing after 3 or
        // after the number of points.
        t.w.launch_points = Json::array({shell("Fırlatma Noktası 1", "a"), shell("fırlatma noktası 2", "b"),
                                         shell("Fırlatma Noktası 3", "c")});
        QCOMPARE(t.w._next_launch_point_name(), QString("Fırlatma Noktası 2"));
        QStringList seen;
        t.w._firlatma_diyalogu = accept_with("", "0", &seen);
        t.w.add_ballistic_point_ribbon();
        QCOMPARE(seen.first(), QString("Fırlatma Noktası 2"));
        QCOMPARE(seen.at(4), QString("lat editable"));
        QCOMPARE(t.w.launch_points.size(), std::size_t(4));
        QCOMPARE(t.w.launch_points[3]["name"], Json("Fırlatma Noktası 2"));
        QCOMPARE(t.w.launch_points[3]["max_range_km"].get<double>(), 0.0);  // no estimate outside a preparation
        QCOMPARE(t.pushed("launch_point launch_point_"), 1);
        // Unlike the map command, the ribbon adds a point without making it pending, so no circle
        // is drawn either.
        QVERIFY(t.w.ballistic_prep_data.is_null());
        QVERIFY(t.page.scripts.empty());
        // With 1, 2 and 3 now taken, the next free number is 4.
        QCOMPARE(t.w._next_launch_point_name(), QString("Fırlatma Noktası 4"));
    }

    // The real dialog, run modally: filled and accepted by a scripted user.
    void ribbon_runs_the_dialog_modally() {
        // No _firlatma_diyalogu is set here, so the window opens its own dialog and blocks in it.
        Bal t;
        // The single model becomes the combo entry at index 1, which the script selects below; its
        // key "f16", not the shown name "F-16", ends up in the record.
        t.w.rcs_models = Json{{"f16", {{"name", "F-16"}}}};
        modal_script::ModalScript script(5000);
        script.then([](QWidget* m) {
            auto* d = qobject_cast<BallisticDialog*>(m);
            QVERIFY(d);
            for (SayiKutusu* b : {d->mass_edit, d->drag_edit, d->area_edit, d->thrust_edit, d->isp_edit, d->burntime_edit})
                b->setText("2");
            d->rcs_combo->setCurrentIndex(1);
            d->accept();
        });
        // Must come before the ribbon call: that call does not return until the dialog closes, so
        // the step has to be waiting already.
        script.start();
        t.w.add_ballistic_point_ribbon();
        // A failing QVERIFY inside the step leaves just the lambda. The count shows here that the
        // step ran at all.
        QCOMPARE(script.done(), 1);
        QCOMPARE(t.w.launch_points.size(), std::size_t(1));
        QCOMPARE(t.w.launch_points[0]["rcs_model"], Json("f16"));
        QCOMPARE(t.w.launch_points[0]["name"], Json("Fırlatma Noktası 1"));
    }

    // ---- the strike ---------------------------------------------------------------

    void strike_range_test() {
        Bal t;
        t.w.launch_points = Json::array({shell("A", "a")});
        // The target below lies 10.3 km away, just past this limit, and the strike must be refused
        // with both distances in the message.
        t.w.launch_points[0]["max_range_km"] = 10.0;
        t.w._balistik_hedef_hazirla(t.w.launch_points[0]);
        const auto [la, lo] = east_of(39.0, 35.0, 10.3);
        t.w.last_clicked_point = Json{{"lat", la}, {"lon", lo}, {"alt", 0.0}};
        t.page.clear();
        t.w.execute_ballistic_strike();
        QCOMPARE(t.titles(), QStringList({"Menzil Hatası: Seçilen hedef (10.3 km) bu füzenin maksimum menzilini (10.0 km) "
                                          "aşıyor!\n\nLütfen menzil dairesi içinde bir nokta seçin."}));
        QVERIFY(t.w.ballistic_prep_data.is_object());  // still pending, circle still there
        QVERIFY(t.page.scripts.empty());
        QVERIFY(!t.w.bal_thread);

        // Exactly at the maximum range: accepted.
        double s12 = 0.0;
        // The distance is computed back from the coordinates instead of using 10.3, because the
        // way there and back may differ in the last digits and the limit has to equal the distance
        // exactly.
        geod_inverse(&helpers::wgs84(), 39.0, 35.0, la, lo, &s12, nullptr, nullptr);
        t.w.launch_points[0]["max_range_km"] = s12 / 1000.0;
        // The pending record is a value of its own, so the new limit reaches the strike through a
        // fresh preparation. Boxes and scripts are cleared afterwards, so the counts below concern
        // the second strike alone.
        t.w._balistik_hedef_hazirla(t.w.launch_points[0]);
        t.boxes.clear();
        t.page.clear();
        t.w.execute_ballistic_strike();
        QVERIFY(t.w.bal_thread);
        QVERIFY(t.w.ballistic_prep_data.is_null());
        QCOMPARE(t.unwrapped(), QStringList({"clearRangeCircle();"}));  // at once, before the result
        // Results are stored under the id of the launch point. The wait runs the event loop,
        // through which the finished run reports back.
        QVERIFY(wait_until([&] { return t.w.ballistic_results.contains("a"); }, 30000));
        // The reference is taken after the wait, when the record has received its target and
        // impact fields.
        const Json& lp = t.w.launch_points[0];
        QCOMPARE(lp["target_lat"].get<double>(), la);
        QVERIFY(lp.contains("impact_lat"));
        QCOMPARE(t.titles().size(), 1);
        QVERIFY(t.titles()[0].startsWith("Balistik: Simülasyon Tamamlandı.\n"));
        QCOMPARE(t.pushed("ballistic_result ballistic_result_"), 1);
    }

    void strike_without_range_or_geodesic() {
        Bal t;
        // Nothing pending: nothing happens.
        t.w.execute_ballistic_strike();
        QVERIFY(!t.w.bal_thread);
        QVERIFY(t.page.scripts.empty());

        t.w.launch_points = Json::array({shell("A", "a")});
        t.w.launch_points[0]["max_range_km"] = 5.0;
        // Assigned directly, without the preparing call, so no circle is involved.
        t.w.ballistic_prep_data = t.w.launch_points[0];
        // Without this object the distance cannot be worked out. The target lies 20 km away with a
        // limit of 5 km, so a working range test would have refused the strike.
        t.w.geod.reset();
        const auto [la, lo] = east_of(39.0, 35.0, 20.0);
        t.w.last_clicked_point = Json{{"lat", la}, {"lon", lo}};
        std::stringstream out;
        std::streambuf* was = std::cout.rdbuf(out.rdbuf());
        t.w.execute_ballistic_strike();
        // The old buffer goes back before the first check: a failing QVERIFY returns at once, and
        // std::cout would be left pointing at a local stream that no longer exists.
        std::cout.rdbuf(was);
        QVERIFY(QString::fromStdString(out.str()).startsWith("Distance calculation error: "));
        QVERIFY(t.w.bal_thread);  // went ahead without the range test
        QVERIFY(t.w.ballistic_prep_data.is_null());
    }

    // A run replaced by a newer strike while it still ran: its late result
    // lands nowhere, and the newer run's result on its own launch point.
    void replaced_run_never_lands_on_the_newer_point() {
        Bal t;
        LogCapture logs;
        // Configuration is shared beyond this window, so the value is kept and put back; 2000
        // stands in when the key is not set.
        const Json kept = config::get("THREAD_CLEANUP_TIMEOUT_MS").value_or(Json(2000));
        config::set("THREAD_CLEANUP_TIMEOUT_MS", 0);  // the earlier run outlives the wait
        t.w.launch_points = Json::array({shell("A", "a"), shell("B", "b", 39.3)});
        // The target is about 25 km from A and 16 km from B. By the estimate a shell at 600 m/s
        // reaches 0.8 · 600² / 9.81, about 29.4 km, so both strikes lie within range.
        const auto [la, lo] = east_of(39.2, 35.0, 12.0);
        t.w.last_clicked_point = Json{{"lat", la}, {"lon", lo}, {"alt", 0.0}};
        t.w._balistik_hedef_hazirla(t.w.launch_points[0]);
        t.w.execute_ballistic_strike();
        // A QPointer turns null when the thread object is deleted. The wait below therefore
        // accepts either a vanished or a finished first run.
        QPointer<QThread> first = t.w.bal_thread;
        t.w._balistik_hedef_hazirla(t.w.launch_points[1]);
        t.w.execute_ballistic_strike();
        // Restored before any check can end the test early.
        config::set("THREAD_CLEANUP_TIMEOUT_MS", kept);
        QVERIFY(t.w.bal_thread != first);
        QVERIFY(wait_until([&] { return (!first || first->isFinished()) && t.w.ballistic_results.contains("b"); }, 30000));
        QTest::qWait(50);  // the earlier run's last signals
        QVERIFY(logs.has("Yerine yenisi başlatılmış balistik atış"));
        // One entry, under "b": the late trajectory was not stored under either id.
        QCOMPARE(t.w.ballistic_results.size(), std::size_t(1));
        QVERIFY(!t.w.launch_points[0].contains("impact_lat"));
        const Json& b = t.w.launch_points[1];
        QCOMPARE(b["id"], Json("b"));
        // B's trajectory starts at B.
        QVERIFY(std::abs(t.w.ballistic_results["b"][0]["lat"].get<double>() - 39.3) < 0.01);
        // The replaced run must not announce itself either, so one completion message remains for
        // two strikes.
        QCOMPARE(t.titles().filter("Simülasyon Tamamlandı").size(), 1);
    }

    // ---- the launch-point list ---------------------------------------------------

    void launch_point_rows() {
        Bal t;
        LogCapture logs;
        // This record has no id, active or checked field. It shows the defaults: an id is written
        // in, the row is ticked and it is not struck out.
        Json a = Json{{"name", "A"}, {"lat", 39.92077}, {"lon", 32.85411}};
        Json off = Json{{"id", "off"}, {"name", "Kapalı"}, {"lat", 1.0}, {"lon", 2.0}, {"active", false}, {"checked", false}};
        Json bad = Json{{"id", "bad"}, {"name", "Bozuk"}, {"lat", "39.5"}, {"lon", 2.0}};
        t.w.launch_points = Json::array({a, Json::object(), bad, off});
        t.w.update_launch_points_list();
        VarlikAgaci* tree = lp_tree(t.w);
        QCOMPARE(tree->count(), 4);
        QCOMPARE(tree->item(0)->text(), QString("A (39.9208, 32.8541)"));
        QCOMPARE(tree->item(1)->text(), QString("Fırlatma Noktası (0.0000, 0.0000)"));
        // The record with a text latitude keeps a leaf of its own, so the next keeps its row.
        QCOMPARE(tree->item(2)->text(), QString("Bozuk (?, ?)"));
        // The bad record costs one log entry and does not stop the loop; the empty object is no
        // error and falls back to a default name and zeros.
        QCOMPARE(logs.count("Balistik listeye öğe eklenirken hata: "), 1);
        QCOMPARE(tree->item(3)->text(), QString("Kapalı (1.0000, 2.0000)"));
        QCOMPARE(tree->item(0)->checkState(), Qt::Checked);
        QCOMPARE(tree->item(3)->checkState(), Qt::Unchecked);
        // The two flags act separately: "checked" sets the tick box, while "active" being false
        // gives the red, struck-out text.
        QVERIFY(tree->item(3)->font().strikeOut());
        QCOMPARE(tree->item(3)->foreground().color(), QColor(Qt::red));
        QVERIFY(!tree->item(0)->font().strikeOut());

        // Records without id get one, once.
        const Json id = t.w.launch_points[0]["id"];
        QCOMPARE(id.get<std::string>().size(), std::size_t(36));
        t.w.update_launch_points_list();
        QCOMPARE(t.w.launch_points[0]["id"], id);
        QVERIFY(t.pushes.empty());
    }

    // ---- the result list ------------------------------------------------------------

    void result_rows_data() {
        QTest::addColumn<int>("points");
        QTest::addColumn<QStringList>("positions");
        // Every tenth point is listed, and the last one too: 25 points have indices 0 to 24, so 24
        // follows 20.
        QTest::newRow("25") << 25 << QStringList{"0", "10", "20", "24"};
        // The last index, 10, is itself a tenth step and must not be listed twice.
        QTest::newRow("11") << 11 << QStringList{"0", "10"};
        QTest::newRow("10") << 10 << QStringList{"0", "9"};
        // Here the first point is also the last and appears once.
        QTest::newRow("1") << 1 << QStringList{"0"};
    }
    void result_rows() {
        QFETCH(int, points);
        QFETCH(QStringList, positions);
        Bal t;
        t.w.launch_points = Json::array({shell("A", "a")});
        t.w.ballistic_results = Json{{"a", path(points)}};
        t.w.update_ballistic_list();
        QStringList want{QString("--- A (%1 nokta) ---").arg(points)};
        // Follows path(), with 100 m per index: position 24 gives "[24] 2400.0m".
        for (const QString& p : positions) want << "[" + p + "] " + QString::number(100 * p.toInt()) + ".0m";
        QCOMPARE(texts(t.w.lst_bal), want);
        QCOMPARE(t.w.lst_bal->item(0)->background().color(), QColor("#ddd"));
    }

    void result_list_selection_units_and_unknown() {
        Bal t;
        t.w.launch_points = Json::array({shell("A", "a"), shell("B", "b")});
        t.w.update_launch_points_list();
        t.w.update_ballistic_list();
        QCOMPARE(texts(t.w.lst_bal), QStringList({"Analiz sonucu yok."}));

        // No launch point has the id "gone", so its header uses the name for unknown ones. 1234.56
        // m is 4050.4 ft and is shown as 4050ft; a point without "alt" counts as 0. The expected
        // rows keep the order written here, not the alphabetical one.
        t.w.ballistic_results = Json{{"gone", Json::array({Json{{"alt", 1234.56}}})},
                                     {"a", Json::array({Json{{"alt", 1000.0}}, Json{{"time", 1}}})}};
        t.w.unit_mode = "imperial";
        t.w.update_ballistic_list();
        QCOMPARE(texts(t.w.lst_bal), QStringList({"--- Bilinmeyen (1 nokta) ---", "[0] 4050ft", "--- A (2 nokta) ---",
                                                  "[0] 3281ft", "[1] 0ft"}));
        t.w.unit_mode = "metric";

        // Selected launch points: only theirs; B has none.
        VarlikAgaci* tree = lp_tree(t.w);
        // With nothing selected the list showed every result, even the unknown one. A selection
        // turns the filter on, and a selected point without results leaves the placeholder row.
        tree->item(1)->setSelected(true);
        t.w.update_ballistic_list();
        QCOMPARE(texts(t.w.lst_bal), QStringList({"Analiz sonucu yok."}));
        tree->item(0)->setSelected(true);
        t.w.update_ballistic_list();
        QCOMPARE(texts(t.w.lst_bal), QStringList({"--- A (2 nokta) ---", "[0] 1000.0m", "[1] 0.0m"}));
    }

    // The menu finds its launch point by the id of the header above the row:
    // "LP 10" is not "LP 1", though its name begins so.
    void result_menu_targets_by_id() {
        Bal t;
        t.w.launch_points = Json::array({shell("LP 1", "one"), shell("LP 10", "ten")});
        t.w.launch_points[1]["alt"] = 250.0;
        // Twelve points give four rows: the header at 0, then the positions 0, 10 and 11. Row 2
        // clicked below is thus position 10.
        t.w.ballistic_results = Json{{"ten", path(12)}};
        t.w._balistik_sonuc_meta = Json{{"ten", {{"client_id", "ballistic_result_ten"}}}};
        t.w.update_ballistic_list();
        t.w.pnl_bal->show();
        t.w.show();
        // The clicks use visualItemRect, which needs a laid-out list, so panel and window are
        // shown and exposed first.
        QVERIFY(QTest::qWaitForWindowExposed(&t.w));

        QStringList labels;
        QString pick;
        // Stands in for the blocking menu. It captures by reference, so pick is set before each
        // click; null means that the menu was closed without a choice.
        t.w._bal_menu_exec = [&](QMenu* m, const QPoint&) -> QAction* {
            labels.clear();
            QAction* chosen = nullptr;
            for (QAction* a : m->actions()) {
                if (a->isSeparator()) continue;
                labels << a->text() + (a->isEnabled() ? "" : " (off)");
                if (a->text() == pick) chosen = a;
            }
            return chosen;
        };
        // A right click: the list's own signal, as the window connected it.
        auto click_at = [&](const QPoint& pos) { emit t.w.lst_bal->customContextMenuRequested(pos); };
        auto click_row = [&](int row) { click_at(t.w.lst_bal->visualItemRect(t.w.lst_bal->item(row)).center()); };

        // Go to: the point of the clicked row, 5 km above it.
        pick = "🎯 \"LP 10\" Konumuna Git";
        click_row(2);
        QCOMPARE(labels, QStringList({"🗑️ \"LP 10\" Sonuçlarını Sil", "🧹 Tüm Analiz Sonuçlarını Temizle",
                                      "🎯 \"LP 10\" Konumuna Git"}));
        // The target is the launch point, not the trajectory point of the row: longitude 35.0 and
        // 250 m + 5000 m = 5250 m, whereas position 10 has longitude 35.1 and 1000 m. Longitude
        // comes first in the script.
        QCOMPARE(t.unwrapped().back(), PageApi::fly_to_script("35.0", "39.0", "5250.0"));
        QCOMPARE(t.w.statusBar()->currentMessage(), QString("🎯 \"LP 10\" konumuna odaklanılıyor..."));

        // Delete, asked first: No keeps everything.
        pick = "🗑️ \"LP 10\" Sonuçlarını Sil";
        click_row(1);
        QCOMPARE(t.titles().back(), QString("Silme Onayı: \"LP 10\" için analiz sonuçları silinecek.\nDevam etmek "
                                            "istiyor musunuz?"));
        QVERIFY(t.w.ballistic_results.contains("ten"));
        t.answer_yes = true;
        click_row(1);
        QVERIFY(t.w.ballistic_results.empty());
        QCOMPARE(t.pushed("ballistic_result ballistic_result_ten silinmesi"), 1);
        QCOMPARE(t.w.statusBar()->currentMessage(), QString("\"LP 10\" analiz sonuçları silindi."));
        QCOMPARE(texts(t.w.lst_bal), QStringList({"Analiz sonucu yok."}));

        // Below the rows, or with no results: only the clear command, greyed out.
        pick.clear();
        // The list holds just its placeholder row now, and this position near the lower edge lies
        // beneath it. With pick empty, no action is chosen and the labels alone are recorded.
        click_at(QPoint(5, t.w.lst_bal->viewport()->height() - 2));
        QCOMPARE(labels, QStringList({"🧹 Tüm Analiz Sonuçlarını Temizle (off)"}));
    }

    // On a server project whose deletions cannot be handed on, a result is
    // still removed here, and the user is told the server keeps it.
    void result_menu_says_what_the_server_keeps() {
        Bal t;
        t.w.launch_points = Json::array({shell("A", "a"), shell("B", "b")});
        t.w.ballistic_results = Json{{"a", path(3)}, {"b", path(2)}};
        // Only "a" has a client id recorded for its result; "b" has none.
        t.w._balistik_sonuc_meta = Json{{"a", {{"client_id", "ballistic_result_a"}}}};
        t.w.current_server_project_id = 7;  // no synchroniser runs: nothing can be handed on
        t.w.update_ballistic_list();
        t.w.pnl_bal->show();
        t.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.w));
        QString pick;
        t.w._bal_menu_exec = [&](QMenu* m, const QPoint&) -> QAction* {
            for (QAction* a : m->actions())
                if (a->text() == pick) return a;
            return nullptr;
        };
        t.answer_yes = true;
        pick = "🗑️ \"B\" Sonuçlarını Sil";
        const QStringList rows = texts(t.w.lst_bal);
        // The row is looked up by its header text, so the test does not depend on which result is
        // listed first.
        emit t.w.lst_bal->customContextMenuRequested(
            t.w.lst_bal->visualItemRect(t.w.lst_bal->item(int(rows.indexOf("--- B (2 nokta) ---")))).center());
        QVERIFY(!t.w.ballistic_results.contains("b"));
        QCOMPARE(t.titles().back(), QString("Balistik Sonuçlar: \"B\": the results were removed from this window, but the "
                                            "ballistic trajectory could not be deleted on the server."));
        // The status bar must not report a deletion that the message box has just qualified.
        QVERIFY(!t.w.statusBar()->currentMessage().contains("silindi"));

        pick = "🧹 Tüm Analiz Sonuçlarını Temizle";
        // A position outside the rows belongs to no launch point, yet the clear command still
        // works from there.
        emit t.w.lst_bal->customContextMenuRequested(QPoint(-5, -5));
        QVERIFY(t.w.ballistic_results.empty());
        QVERIFY(t.w._balistik_sonuc_meta.empty());
        QCOMPARE(t.titles().back(), QString("Balistik Sonuçlar: The results were removed from this window, but some "
                                            "ballistic trajectories could not be deleted on the server."));
        // The limited outcome does not hold back the deletion of "a", which is still pushed once
        // under its recorded client id.
        QCOMPARE(t.pushed("ballistic_result ballistic_result_a silinmesi"), 1);
    }

    void clear_keeps_a_pending_preparation() {
        Bal t;
        t.w.launch_points = Json::array({shell("A", "a"), shell("B", "b")});
        t.w.ballistic_results = Json{{"a", path(3)}, {"b", path(2)}};
        t.w.ballistic_path = path(2);
        t.w._balistik_sonuc_meta = Json{{"a", {{"client_id", "ballistic_result_a"}}}};
        // Makes B pending although it also has results: clearing removes the results but must
        // leave the preparation itself in place.
        t.w._balistik_hedef_hazirla(t.w.launch_points[1]);
        t.w.update_ballistic_list();
        t.w._bal_menu_exec = [](QMenu* m, const QPoint&) {
            for (QAction* a : m->actions())
                if (a->text() == "🧹 Tüm Analiz Sonuçlarını Temizle") return a;
            // The cast gives both returns the type QAction*, which the deduction of the lambda's
            // return type requires.
            return static_cast<QAction*>(nullptr);
        };
        t.answer_yes = true;
        t.page.clear();
        emit t.w.lst_bal->customContextMenuRequested(QPoint(-5, -5));
        QCOMPARE(t.titles().back(),
                 QString("Temizleme Onayı: Tüm balistik analiz sonuçları silinecek.\nDevam etmek istiyor musunuz?"));
        QVERIFY(t.w.ballistic_results.empty());
        QVERIFY(t.w.ballistic_path.empty());
        // The pending record stays while the circle script is sent all the same, so the map loses
        // the circle but the strike can still be made.
        QVERIFY(t.w.ballistic_prep_data.is_object());
        QVERIFY(t.sent("if(window.clearRangeCircle) clearRangeCircle();"));
        QCOMPARE(t.pushed("ballistic_result ballistic_result_a silinmesi"), 1);
        // b's server id is not known here (a result loaded with the project): it goes under the one named after b.
        QCOMPARE(t.pushed("ballistic_result ballistic_result_b silinmesi"), 1);
        // The total shows that clearing pushes the two deletions and nothing else.
        QCOMPARE(t.pushes.size(), std::size_t(2));
        QCOMPARE(t.w.statusBar()->currentMessage(), QString("Tüm balistik analiz sonuçları temizlendi."));
    }

    // A launch point whose position is no number flies nowhere.
    void go_to_needs_a_finite_position() {
        Bal t;
        t.w.launch_points = Json::array({shell("A", "a")});
        t.w.launch_points[0]["lat"] = "kuzey";
        t.w.ballistic_results = Json{{"a", path(2)}};
        t.w.update_ballistic_list();
        t.w.pnl_bal->show();
        t.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.w));
        // The go-to command comes last in the menu, as the label order in
        // result_menu_targets_by_id shows.
        t.w._bal_menu_exec = [](QMenu* m, const QPoint&) { return m->actions().last(); };
        LogCapture logs;
        t.page.clear();
        // Row 1 is the first point under A's header. The trajectory itself is sound; what stops
        // the flight is the text in the launch point's latitude, and it ends in one log entry with
        // no script sent.
        t.w.show_ballistic_results_context_menu(t.w.lst_bal->visualItemRect(t.w.lst_bal->item(1)).center());
        QVERIFY(t.page.scripts.empty());
        QCOMPARE(logs.count("Fırlatma noktasına gidilemedi"), 1);
    }
};

// Supplies main() with the application object that the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestDeskBallistic)
#include "test_desk_ballistic.moc"
