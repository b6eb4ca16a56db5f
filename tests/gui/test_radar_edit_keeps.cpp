// Edit Radar from the radar list, the real dialog, only the name changed and
// OK: every other member of the stored radar is as it was (a member it lacked
// stays absent, a stored number goes back unrounded in either unit mode), and
// the analyses' range budget of the radar is the same number as before.

#include "window/desk_shell.h"

#include "support/modal_script.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "utils/helpers.h"
#include "utils/range_budget.h"
#include "window/shell_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QtTest>

namespace {

// The record without what the edit is meant to change or stamp.
Json untouched_part(Json r) {
    r.erase("name");
    r.erase("_meta");
    return r;
}

// What the coverage of the radar is made of: the integrated ratio of the
// reference target at 10, 50 and 150 km, with the record's own losses and frequency.
std::vector<double> budget(const Json& r) {
    std::vector<double> out;
    const Json losses = r.contains("system_losses_db") ? r["system_losses_db"] : Json(range_budget::DEFAULT_SYSTEM_LOSSES_DB);
    for (double km : {10.0, 50.0, 150.0})
        out.push_back(range_budget::integrated_snr_linear(r, Json(km * 1000.0), Json(range_budget::coverage_rcs_m2(r)),
                                                          losses, Json(helpers::resolve_frequency_ghz(r))));
    return out;
}

}  // namespace

class TestRadarEditKeeps : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { test_support::quiet_window_settings(); }
    void cleanup() {
        test_support::sign_out();
        qApp->setProperty("unit_mode", QString());
    }

    void name_only_edit_keeps_the_rest_data() {
        QTest::addColumn<Json>("radar");
        QTest::addColumn<QString>("units");
        // The demo's radar: position and range only; the analyses take 1 MHz, no pulse width.
        const Json demo{{"id", "demo-radar-1"}, {"name", "Ankara Demo Radar"}, {"lat", 39.93}, {"lon", 32.86},
                        {"alt", 900.0},         {"range", 250.0},              {"active", true}, {"checked", true}};
        QTest::newRow("demo radar") << demo << "metric";
        QTest::newRow("demo radar, imperial") << demo << "imperial";
        Json gain0 = demo;
        gain0["gain_db"] = 0;
        QTest::newRow("gain 0, no bandwidth or pulse width") << gain0 << "metric";
        // Every member the dialog shows, in values its boxes would round or retype.
        const Json full{{"name", "Dolu"},
                        {"lat", 38.123456789},
                        {"lon", 27.987654321},
                        {"alt", 857.123456789},
                        {"range", 249},
                        {"min_tilt_angle", 25},
                        {"max_tilt_angle", -3.5},
                        {"tx_power_dbm", 80.25},
                        {"gain_db", 41},
                        {"noise_figure_db", 2.75},
                        {"bandwidth_mhz", 3},
                        {"pulse_width_us", 1.5},
                        {"system_losses_db", 4.5},
                        {"num_pulses", 12.0},
                        {"frequency_ghz", 9.41},
                        {"detection_threshold", 0.123},
                        {"k_factor", 1.2},
                        {"min_detectable_rcs", 0.5},
                        {"teshis", "03"},
                        {"grup", Json::array({"Kuzey"})}};
        QTest::newRow("every member") << full << "metric";
        QTest::newRow("every member, imperial") << full << "imperial";
        Json some = demo;
        some["tx_power_dbm"] = 70;
        some["detection_threshold"] = 0.5;
        QTest::newRow("some members") << some << "metric";
    }
    void name_only_edit_keeps_the_rest() {
        QFETCH(Json, radar);
        QFETCH(QString, units);
        test_support::grant({"manage_assets"});
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        w.unit_mode = units;
        qApp->setProperty("unit_mode", units);
        w.radars = Json::array({radar});
        w.update_radar_list();
        const std::vector<double> before = budget(radar);

        QString title;
        modal_script::ModalScript script(15000);
        script.then([&](QWidget* m) {
            title = m->windowTitle();
            auto* d = qobject_cast<shell_dialogs::RadarDialog*>(m);
            if (!d) return void(modal_script::click_button(m, "OK"));
            d->cmb_name->setEditText("Yeni Ad");
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        script.start();
        w.edit_radar_by_index(0);
        QVERIFY(!script.timed_out());
        QCOMPARE(title, QStringLiteral("Edit Radar"));
        QCOMPARE(w.radars.size(), std::size_t(1));
        const Json& after = w.radars[0];
        QCOMPARE(after["name"], Json("Yeni Ad"));
        const Json was = untouched_part(radar), now = untouched_part(after);
        for (const std::string& key : shell_dialogs::RadarDialog::_FIELD_ORDER)
            QVERIFY2(was.contains(key) == now.contains(key) && (!was.contains(key) || was[key] == now[key]),
                     qPrintable(QString::fromStdString(key + ": " + was.value(key, Json("absent")).dump() + " -> " +
                                                       now.value(key, Json("absent")).dump())));
        QCOMPARE(now.dump(), was.dump());
        QCOMPARE(budget(after), before);
        QCOMPARE(t.pushed("radar"), 1);
    }
};

QTEST_MAIN(TestRadarEditKeeps)
#include "test_radar_edit_keeps.moc"
