// The radar editor offscreen: the texts of a new radar, reading the boxes back
// in both unit modes, a bad number keeping the dialog and its input, the
// threshold box, presets with and without a clicked position, and records
// holding something else than numbers.

#include "window/shell_dialogs.h"

#include "analysis/detection_engine.h"
#include "analysis/footprint_engine.h"
#include "config.h"
#include "server/replica_client.h"
#include "support/log_capture.h"
#include "support/store_modal.h"
#include "utils/helpers.h"
#include "utils/range_budget.h"
#include "utils/values.h"
#include "views/coord_clipboard.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using shell_dialogs::RadarDialog;

namespace {

void set_units(const char* mode) { qApp->setProperty("unit_mode", QString::fromLatin1(mode)); }

QString label_of(RadarDialog& d, QWidget* field) {
    auto* form = qobject_cast<QFormLayout*>(d.layout());
    auto* l = qobject_cast<QLabel*>(form->labelForField(field));
    return l ? l->text() : QString();
}

int row_of(RadarDialog& d, QWidget* w) {
    auto* form = qobject_cast<QFormLayout*>(d.layout());
    int row = -1;
    QFormLayout::ItemRole role;
    form->getWidgetPosition(w, &row, &role);
    return row;
}

// A preset offered in the name list, as the preset table would give it.
int add_preset(RadarDialog& d, const Json& p) {
    d.cmb_name->addItem(QString::fromStdString(p["name"].get<std::string>()), QVariant::fromValue(p));
    return d.cmb_name->count() - 1;
}

}  // namespace

class TestRadarDialog : public QObject {
    Q_OBJECT
private slots:
    void init() { set_units("metric"); }
    void cleanupTestCase() { config::reset_overrides(); }

    void new_radar_texts() {
        config::set("DEFAULT_RADAR_FREQ_GHZ", 9.4);
        config::set("DEFAULT_DETECTION_THRESHOLD", 0.65);
        RadarDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("Add New Radar"));
        QCOMPARE(d.size(), QSize(380, 640));
        QCOMPARE(d.minimumSize(), d.maximumSize());
        QCOMPARE(d.cmb_name->currentText(), QStringLiteral("New Radar"));
        QCOMPARE(d.cmb_name->currentIndex(), 0);
        QCOMPARE(d.cmb_name->itemText(0), QStringLiteral("— select —"));
        const std::map<std::string, QString> want = {
            {"lat", "41.0082"},     {"lon", "28.9784"},       {"alt", "50"},    {"range", "250"},
            {"min_tilt_angle", "-6"}, {"max_tilt_angle", "20"}, {"tx_power_dbm", "73.9"}, {"gain_db", "39.5"},
            {"noise_figure_db", "3"}, {"bandwidth_mhz", "185"}, {"pulse_width_us", "51.2"}, {"system_losses_db", "5"},
            {"num_pulses", "10"},   {"frequency_ghz", "9.4"}};
        for (const auto& [k, v] : want) QCOMPARE(d.ed[k]->text(), v);
        QCOMPARE(d.sp_thresh->value(), 0.65);
        QCOMPARE(label_of(d, d.ed["alt"]), QStringLiteral("Antenna Altitude (MSL m):"));
        QCOMPARE(label_of(d, d.ed["range"]), QStringLiteral("Range (km):"));

        // No server: the note between the name row and the latitude row,
        // the paste button right under the altitude row.
        QVERIFY(d.lbl_sunucu_yok);
        QCOMPARE(d.lbl_sunucu_yok->text(), replica_client::SUNUCU_YOK_NOTU);
        QCOMPARE(row_of(d, d.lbl_sunucu_yok), 1);
        QCOMPARE(row_of(d, d.ed["lat"]), 2);
        QPushButton* paste = nullptr;
        for (auto* b : d.findChildren<QPushButton*>())
            if (b->text() == coord_clipboard::DUGME_METNI) paste = b;
        QVERIFY(paste);
        QCOMPARE(row_of(d, paste), row_of(d, d.ed["alt"]) + 1);
        config::reset_overrides();
    }

    // A stored radar lacking a key shows what the analyses take for it, never a
    // new radar's text; one without a stand-in shows an empty box.
    void edited_radar_shows_what_the_analyses_use() {
        RadarDialog d(Json{{"name", "Kule"}, {"lat", 39.5}, {"lon", 32}, {"alt", 50}});
        QCOMPARE(d.windowTitle(), QStringLiteral("Edit Radar"));
        QCOMPARE(d.cmb_name->currentText(), QStringLiteral("Kule"));
        QCOMPARE(d.ed["lat"]->text(), QStringLiteral("39.5"));
        QCOMPARE(d.ed["lon"]->text(), QStringLiteral("32"));
        const std::map<std::string, QString> want = {
            {"frequency_ghz", QString::number(helpers::resolve_frequency_ghz(Json::object()))},
            {"bandwidth_mhz", "1"}, {"pulse_width_us", ""}, {"range", ""}, {"min_tilt_angle", "-90"},
            {"max_tilt_angle", "90"}, {"tx_power_dbm", "73.9"}, {"num_pulses", "10"}, {"system_losses_db", "5"}};
        for (const auto& [k, v] : want) QVERIFY2(d.ed[k]->text() == v, k.c_str());
        QCOMPARE(d.ed["pulse_width_us"]->placeholderText(), QStringLiteral("not set"));
        QCOMPARE(d.sp_thresh->value(), range_budget::DEFAULT_DETECTION_THRESHOLD());
        QVERIFY(d._lock_geo);
        QVERIFY(!RadarDialog(Json{{"lat", 1}, {"lon", 2}})._lock_geo);
    }

    void boxes_read_back_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("want");  // JSON text of the record's value
        QTest::newRow("decimal comma") << "gain_db" << "12,5" << "12.5";
        QTest::newRow("blanks around") << "gain_db" << "  7 " << "7.0";
        QTest::newRow("empty box") << "gain_db" << "" << "0.0";
        QTest::newRow("pulses cut") << "num_pulses" << "7.9" << "7";
        QTest::newRow("pulses toward zero") << "num_pulses" << "-3.5" << "-3";
        QTest::newRow("pulses empty") << "num_pulses" << "" << "0";
        QTest::newRow("exponent") << "range" << "2.5e2" << "250.0";
        // The radar equation's terms are taken whatever their value, but for the
        // frequency (held to the analyses' band below).
        QTest::newRow("frequency at the band's top") << "frequency_ghz" << "100" << "100.0";
        QTest::newRow("bandwidth -1") << "bandwidth_mhz" << "-1" << "-1.0";
        QTest::newRow("power 1e308") << "tx_power_dbm" << "1e308" << "1e+308";
        QTest::newRow("losses -1e308") << "system_losses_db" << "-1e308" << "-1e+308";
        QTest::newRow("pulse width 5e-324") << "pulse_width_us" << "5e-324" << "5e-324";
        QTest::newRow("noise figure -3") << "noise_figure_db" << "-3" << "-3.0";
    }
    void boxes_read_back() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, want);
        RadarDialog d;
        d.ed[key.toStdString()]->setText(text);
        store_modal::ModalAnswerer boxes;
        const auto rec = d.get_data();
        QCOMPARE(boxes.summary(), QString());
        QVERIFY(rec);
        QCOMPARE(QString::fromStdString(json_text::compact((*rec)[key.toStdString()])), want);
    }

    // Pulses -3.5 and bandwidth -1 together: stored as typed (pulses cut toward
    // zero), analysed with no signal at all.
    void odd_radar_is_stored_and_sees_nothing() {
        RadarDialog d;
        d.ed["num_pulses"]->setText("-3.5");
        d.ed["bandwidth_mhz"]->setText("-1");
        const auto rec = d.get_data();
        QVERIFY(rec);
        QCOMPARE((*rec)["num_pulses"], Json(-3));
        QCOMPARE((*rec)["bandwidth_mhz"], Json(-1.0));
        const double snr = range_budget::integrated_snr_linear(*rec, Json(1000.0), Json(1.0), Json(0.0),
                                                               Json(helpers::resolve_frequency_ghz(*rec)));
        QCOMPARE(snr, 0.0);
        QCOMPARE(range_budget::detection_probability(Json(snr), Json(range_budget::snr_min_linear((*rec)["detection_threshold"]))),
                 0.0);
    }

    void record_order_name_and_tilts() {
        RadarDialog d;
        d.cmb_name->setEditText("   ");
        d.ed["min_tilt_angle"]->setText("20");
        d.ed["max_tilt_angle"]->setText("-6");
        const Json rec = *d.get_data();
        std::vector<std::string> keys;
        for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
        std::vector<std::string> want{"name"};
        want.insert(want.end(), RadarDialog::_FIELD_ORDER.begin(), RadarDialog::_FIELD_ORDER.end());
        want.push_back("detection_threshold");
        QCOMPARE(keys, want);
        QCOMPARE(rec["name"], Json("Radar"));
        QCOMPARE(rec["min_tilt_angle"], Json(-6.0));
        QCOMPARE(rec["max_tilt_angle"], Json(20.0));
        QCOMPARE(rec["lat"], Json(41.0082));
    }

    void bad_number_keeps_dialog_and_input_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("letters") << "range" << "abc";
        QTest::newRow("nan") << "gain_db" << "nan";
        QTest::newRow("infinity") << "lat" << "inf";
        QTest::newRow("beyond a double") << "tx_power_dbm" << "1e999";
        QTest::newRow("two points") << "num_pulses" << "1.2.3";
    }
    void bad_number_keeps_dialog_and_input() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        RadarDialog d;
        d.show();
        d.ed["alt"]->setText("75");
        QLineEdit* box = d.ed[key.toStdString()];
        box->setText(text);
        store_modal::ModalAnswerer boxes;
        d.accept();
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].kind, QStringLiteral("critical"));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("Please check numerical fields."));
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(box->text(), text);
        QCOMPARE(d.ed["alt"]->text(), QStringLiteral("75"));
        QCOMPARE(d.focusWidget(), box);
        // get_data says the same and gives nothing.
        QVERIFY(!d.get_data());
        QCOMPARE(boxes.boxes.size(), std::size_t(2));
        // Mended, OK closes the dialog as accepted.
        box->setText("1");
        d.accept();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(!d.isVisible());
    }

    // A typed value the analyses would not use is refused by its field, the
    // dialog left open on that box: a frequency out of the band (coverage,
    // detection and the report would take the default one) and an emptied
    // position (the radar would go to 0°). Another emptied box keeps its 0.
    void typed_values_the_analyses_would_not_use_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("said");  // the start of the refusal; empty: stored
        QTest::addColumn<Json>("stored");
        const QString band = "Frequency (GHz) must be between 0.1 and 100 GHz";
        QTest::newRow("frequency 0.05 GHz") << "frequency_ghz" << "0.05" << band << Json();
        QTest::newRow("frequency 150 GHz") << "frequency_ghz" << "150" << band << Json();
        QTest::newRow("1300 as MHz") << "frequency_ghz" << "1300" << band << Json();
        QTest::newRow("frequency emptied") << "frequency_ghz" << "" << band << Json();
        QTest::newRow("frequency 0,1") << "frequency_ghz" << "0,1" << "" << Json(0.1);
        QTest::newRow("frequency 9.4") << "frequency_ghz" << "9.4" << "" << Json(9.4);
        QTest::newRow("latitude emptied") << "lat" << "" << "Latitude (°) is required" << Json();
        QTest::newRow("longitude blank") << "lon" << "  " << "Longitude (°) is required" << Json();
        QTest::newRow("altitude emptied") << "alt" << "" << "" << Json(0.0);
        QTest::newRow("gain emptied") << "gain_db" << "" << "" << Json(0.0);
    }
    void typed_values_the_analyses_would_not_use() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, said);
        QFETCH(Json, stored);
        // An edit of a stored radar, as the list's Edit opens it.
        RadarDialog d(Json{{"name", "R"}, {"lat", 39.5}, {"lon", 32.5}, {"alt", 900.0}, {"range", 200.0},
                           {"frequency_ghz", 3.0}});
        d.show();
        QLineEdit* box = d.ed[key.toStdString()];
        box->setText(text);
        store_modal::ModalAnswerer boxes;
        QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        if (said.isEmpty()) {
            QCOMPARE(boxes.summary(), QString());
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE((*d.get_data())[key.toStdString()], stored);
            return;
        }
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Invalid Value"));
        QVERIFY2(boxes.boxes[0].text.startsWith(said), qPrintable(boxes.summary()));
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(d.focusWidget(), box);
        QCOMPARE(box->text(), text);
    }

    // A stored or imported frequency the analyses replace is kept as stored and
    // shown with the one they use; a typed one takes the note away.
    void stored_frequency_is_shown_with_the_one_used_data() {
        QTest::addColumn<Json>("frequency");
        QTest::addColumn<QString>("note");  // empty: none
        QTest::newRow("150 GHz") << Json(150.0) << "⚠ The analyses use 3 GHz: the stored 150.0 is outside 0.1 to 100 GHz.";
        QTest::newRow("0.05 GHz") << Json(0.05) << "⚠ The analyses use 3 GHz: the stored 0.05 is outside 0.1 to 100 GHz.";
        QTest::newRow("1300 as text") << Json("1300") << "⚠ The analyses use 3 GHz: the stored 1300 is outside 0.1 to 100 GHz.";
        QTest::newRow("in the band") << Json(9.4) << "";
    }
    void stored_frequency_is_shown_with_the_one_used() {
        QFETCH(Json, frequency);
        QFETCH(QString, note);
        const Json stored{{"name", "İthal"}, {"lat", 39.5}, {"lon", 32.5}, {"alt", 900.0}, {"range", 200.0},
                          {"frequency_ghz", frequency}};
        RadarDialog d(stored);
        d.show();
        QCOMPARE(d.lbl_frekans_notu ? d.lbl_frekans_notu->text() : QString(), note);
        if (note.isEmpty()) return;
        QVERIFY(d.lbl_frekans_notu->isVisible());
        QCOMPARE(helpers::resolve_frequency_ghz(stored), 3.0);
        // Left alone, OK keeps it as stored (a number the text gave).
        store_modal::ModalAnswerer boxes;
        const auto rec = d.get_data();
        QCOMPARE(boxes.summary(), QString());
        QVERIFY(rec);
        QCOMPARE(values::to_double((*rec)["frequency_ghz"]), values::to_double(frequency));
        d.ed["frequency_ghz"]->setText("5");
        QVERIFY(!d.lbl_frekans_notu->isVisible());
        QCOMPARE((*d.get_data())["frequency_ghz"], Json(5.0));
    }

    // The threshold a stored radar without one shows is the one the analyses
    // use, whatever other setting cannot be read.
    void threshold_shown_is_the_one_used() {
        config::set("COVERAGE_REF_RCS_M2", "geniş");
        config::set("DEFAULT_DETECTION_THRESHOLD", 0.5);
        range_budget::reload_settings();
        RadarDialog d(Json{{"name", "R"}, {"lat", 39.5}, {"lon", 32.5}, {"range", 200.0}});
        QCOMPARE(d.sp_thresh->value(), 0.5);
        QCOMPARE(footprint_engine::library_settings().DEFAULT_DETECTION_THRESHOLD, 0.5);
        QCOMPARE(detection_engine::library_settings().DEFAULT_DETECTION_THRESHOLD, 0.5);
        // Left alone, the threshold stays absent: the analyses keep using the setting.
        QVERIFY(!d.get_data()->contains("detection_threshold"));
        config::reset_overrides();
        range_budget::reload_settings();
    }

    void imperial_units() {
        set_units("imperial");
        RadarDialog d(Json{{"name", "R"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 50}, {"range", 250}});
        QCOMPARE(label_of(d, d.ed["alt"]), QStringLiteral("Antenna Altitude (MSL ft):"));
        QCOMPARE(label_of(d, d.ed["range"]), QStringLiteral("Range (NM):"));
        QCOMPARE(d.ed["alt"]->text(), QStringLiteral("164.04"));
        QCOMPARE(d.ed["range"]->text(), QStringLiteral("134.989"));
        // Left as shown, the stored metres and kilometres go back, not the rounded feet and miles.
        Json rec = *d.get_data();
        QCOMPARE(rec["alt"], Json(50));
        QCOMPARE(rec["range"], Json(250));
        // Typed, they are converted.
        d.ed["alt"]->setText("328.08");
        d.ed["range"]->setText("134.99");
        rec = *d.get_data();
        QVERIFY(std::fabs(rec["alt"].get<double>() - 99.9988) < 1e-4);
        QVERIFY2(std::fabs(rec["range"].get<double>() - 250.00148) < 1e-4, rec.dump().c_str());
        // A new radar's defaults are shown in feet and nautical miles as well.
        RadarDialog fresh;
        QCOMPARE(fresh.ed["alt"]->text(), QStringLiteral("164.04"));
        QCOMPARE(fresh.ed["range"]->text(), QStringLiteral("134.989"));
        // The record is converted by the mode in force when it is read.
        set_units("");
        QCOMPARE((*d.get_data())["alt"], Json(328.08));
    }

    // Shown to two decimals and kept as stored while the box is left alone;
    // one past the range is held at the bound (and said), and that is stored.
    void threshold_box_data() {
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("shown");
        QTest::addColumn<double>("want");
        QTest::newRow("two decimals") << 0.123 << 0.12 << 0.123;
        QTest::newRow("above one") << 1.5 << 1.0 << 1.0;
        QTest::newRow("below zero") << -0.2 << 0.0 << 0.0;
    }
    void threshold_box() {
        QFETCH(double, stored);
        QFETCH(double, shown);
        QFETCH(double, want);
        RadarDialog d(Json{{"lat", 39.0}, {"lon", 32.0}, {"range", 100.0}, {"detection_threshold", stored}});
        QCOMPARE(d.sp_thresh->value(), shown);
        QCOMPARE((*d.get_data())["detection_threshold"], Json(want));
        d.sp_thresh->setValue(0.5);
        QCOMPARE((*d.get_data())["detection_threshold"], Json(0.5));
    }

    void presets_apply_through_the_name_list() {
        RadarDialog d;
        const int full = add_preset(d, Json{{"name", " Kule-3 "}, {"lat", 40.0}, {"range", 300.0}, {"num_pulses", 16},
                                            {"detection_threshold", 0.8}, {"k_factor", 1.2}});
        const int name_only = add_preset(d, Json{{"name", "Adı yalnız"}});
        d.cmb_name->setCurrentIndex(full);
        QCOMPARE(d.cmb_name->currentText(), QStringLiteral("Kule-3"));
        QCOMPARE(d.ed["lat"]->text(), QStringLiteral("40.0"));
        QCOMPARE(d.ed["range"]->text(), QStringLiteral("300.0"));
        QCOMPARE(d.ed["num_pulses"]->text(), QStringLiteral("16"));
        QCOMPARE(d.sp_thresh->value(), 0.8);
        // "— select —" changes nothing; a preset with only a name changes only the name.
        d.cmb_name->setCurrentIndex(0);
        QCOMPARE(d.ed["range"]->text(), QStringLiteral("300.0"));
        d.cmb_name->setCurrentIndex(name_only);
        QCOMPARE(d.cmb_name->currentText(), QStringLiteral("Adı yalnız"));
        QCOMPARE(d.ed["range"]->text(), QStringLiteral("300.0"));
        QCOMPARE(d.ed["lat"]->text(), QStringLiteral("40.0"));
    }

    void preset_keeps_a_clicked_position() {
        RadarDialog d(Json{{"lat", 38.1}, {"lon", 27.2}, {"alt", 120.0}, {"range", 100.0}});
        d._apply_preset(Json{{"name", "P"}, {"lat", 1.0}, {"lon", 2.0}, {"alt", 3.0}, {"range", 250.0}, {"gain_db", "  "},
                             {"tx_power_dbm", nullptr}});
        QCOMPARE(d.ed["lat"]->text(), QStringLiteral("38.1"));
        QCOMPARE(d.ed["lon"]->text(), QStringLiteral("27.2"));
        QCOMPARE(d.ed["alt"]->text(), QStringLiteral("120.0"));
        QCOMPARE(d.ed["range"]->text(), QStringLiteral("250.0"));
        QCOMPARE(d.ed["gain_db"]->text(), QStringLiteral("39.5"));  // blank and null leave the box
        QCOMPARE(d.ed["tx_power_dbm"]->text(), QStringLiteral("73.9"));
    }

    void preset_in_imperial_and_a_failing_preset() {
        set_units("imperial");
        RadarDialog d;
        d._apply_preset(Json{{"name", "P"}, {"alt", 50.0}, {"range", 100.0}});
        QCOMPARE(d.ed["alt"]->text(), QStringLiteral("164.041994750656"));
        // Stops where it fails and says nothing: the boxes before keep the new values.
        d._apply_preset(Json{{"name", "Q"}, {"lat", 10.0}, {"alt", "yüksek"}, {"range", 5.0}});
        QCOMPARE(d.ed["lat"]->text(), QStringLiteral("10.0"));
        QCOMPARE(d.ed["alt"]->text(), QStringLiteral("164.041994750656"));
        QCOMPARE(d.ed["range"]->text(), QString::fromStdString(json_text::repr(100.0 * 0.5399568034557236)));
    }

    // Stored values that are no numbers are shown as stored, never as a
    // default: the threshold box says its own when the dialog opens and keeps
    // OK from passing, then OK names the first such field.
    void record_with_no_numbers() {
        RadarDialog d(Json{{"name", "R"}, {"range", "uzak"}, {"gain_db", std::nan("")}, {"alt", "120"},
                           {"detection_threshold", "çok"}});
        QCOMPARE(d.ed["range"]->text(), QStringLiteral("uzak"));
        QCOMPARE(d.ed["gain_db"]->text(), QStringLiteral("NaN"));
        QCOMPARE(d.ed["alt"]->text(), QStringLiteral("120"));
        QCOMPARE(d.sp_thresh->text(), QString());
        store_modal::ModalAnswerer boxes;
        d.show();
        QTRY_COMPARE(boxes.boxes.size(), std::size_t(1));
        QVERIFY2(boxes.boxes[0].text.startsWith("Detection Threshold: çok is not a number"), qPrintable(boxes.summary()));
        d.sp_thresh->setFocus();
        QTest::keyClicks(d.sp_thresh, "0.4");
        d.accept();
        QTRY_COMPARE(boxes.boxes.size(), std::size_t(2));
        QCOMPARE(boxes.boxes[1].text, QStringLiteral("Please check numerical fields."));
        QCOMPARE(d.focusWidget(), d.ed["range"]);
        QCOMPARE(d.ed["range"]->text(), QStringLiteral("uzak"));
        QCOMPARE(d.result(), 0);
    }
};

QTEST_MAIN(TestRadarDialog)
#include "test_radar_dialog.moc"
