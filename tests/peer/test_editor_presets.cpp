// The radar and launch-point editors against a local peer: workbooks from the
// data server fill the preset lists, a stopped server or a damaged workbook
// leaves manual entry with the note, and the local demo's own data files, whose
// missiles fly as far as their class.

#include "analysis/trajectory_engine.h"
#include "server/replica_client.h"
#include "views/editor_dialogs.h"
#include "views/number_field.h"
#include "window/shell_dialogs.h"

#include "peer/routes_store_api.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/log_capture.h"
#include "support/store_modal.h"
#include "support/store_peer.h"
#include "support/xlsx_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

using editor_dialogs::BallisticDialog;
using shell_dialogs::RadarDialog;
using xlsx_fixture::Rows;
namespace ps = peer::store;

namespace {

// Each oddity in these sheets has a check behind it. The sheet to be read comes second, so taking
// the first one would yield no radars. Kule-1's frequency is the date serial 45424, which is 12
// May 2024, and must come back as 12.5. Kule-2's range is text with a decimal comma, and two of
// its cells are empty.
QByteArray radar_book() {
    xlsx_fixture::SheetSpec notes, radars;
    notes.name = "Notlar";
    notes.rows = {{"bu sayfa okunmaz"}};
    radars.name = "radars";
    radars.rows = {{"name", "range", "frequency_ghz", "Tespit eşiği", "num_pulses"},
                   {"Kule-1", 300, 45424, 0.7, 12},
                   {"Kule-2", "150,5", 3.1, Json(), Json()}};
    // Row and column count from zero with the header as row 0, so {1, 2} is Kule-1's frequency_ghz
    // cell. Without the date format 45424 would be just a large number, with nothing to show that
    // it was once 12.5.
    radars.formats = {{{1, 2}, "d.mm.yyyy"}};
    return xlsx_fixture::bytes({notes, radars});
}

// The quasi column holds a text "yes" in one row and a real false in the other, so both forms are
// read. Tip-B's range of 0 stands for a value that must not overwrite what the dialog already
// shows.
QByteArray rocket_book() {
    xlsx_fixture::SheetSpec s;
    s.name = "Füzeler";
    s.rows = {{"name", "mass", "drag", "area", "thrust", "isp", "burn_time", "quasi", "range_km"},
              {"Tip-A", 1500, 0.32, 0.45, 120000, 235, 42, "yes", 300},
              {"Tip-B", 800, 0.28, 0.3, 60000, 220, 25, false, 0}};
    return xlsx_fixture::bytes({s});
}

}  // namespace

// The dialogs read their workbook while they are constructed, so a test stores its files and calls
// connect_monitor() before it builds one. init() gives each test a new peer and store link but no
// monitor; a test that forgets connect_monitor() has none.
class TestEditorPresets : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<uplink_monitor::UplinkMonitorManager> monitor_;

    // The connected state is set by hand and says nothing about whether the peer answers.
    // stopped_server_shows_the_note() depends on that.
    void connect_monitor() {
        monitor_ = std::make_unique<uplink_monitor::UplinkMonitorManager>(peer_->url(), 10.0, 1.0);
        monitor_->_set_connected(true);
    }

private slots:
    void initTestCase() {
        store_peer::set_client_settings();
        // Set once for the whole run. The expected texts are the workbooks' own figures without
        // conversion, such as a range of 300 shown as "300.0".
        qApp->setProperty("unit_mode", "metric");
    }
    void init() {
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        // account_control() outlives the single test, so it has to be pointed at the new peer's
        // URL each time; cleanup() takes the link out again before that peer goes.
        account_control::account_control()._set_store_link(std::make_shared<store_link::StoreLink>(peer_->url(), 2));
    }
    void cleanup() {
        monitor_.reset();
        account_control::account_control()._set_store_link(nullptr);
        peer_.reset();
    }

    void seeded_workbooks_fill_the_lists() {
        ps::put_data_file(peer_->ctx(), "radar.xlsx", radar_book());
        ps::put_data_file(peer_->ctx(), "rocket.xlsx", rocket_book());
        connect_monitor();
        log_capture::LogCapture log;

        RadarDialog radar;
        QVERIFY(!radar.lbl_sunucu_yok);
        // Two radars and a first entry that stands for no preset, which is why Kule-1 is at index
        // 1.
        QCOMPARE(radar.cmb_name->count(), 3);
        QCOMPARE(radar.cmb_name->itemText(1), QStringLiteral("Kule-1"));
        QCOMPARE(radar.cmb_name->itemText(2), QStringLiteral("Kule-2"));
        QCOMPARE(radar.cmb_name->currentIndex(), 0);  // nothing applied until chosen
        // The dialog's own default, still there because no radar has been chosen; choosing Kule-1
        // turns it into 300.0.
        QCOMPARE(radar.ed["range"]->text(), QStringLiteral("250"));
        radar.cmb_name->setCurrentIndex(1);
        QCOMPARE(radar.ed["range"]->text(), QStringLiteral("300.0"));
        QCOMPARE(radar.ed["frequency_ghz"]->text(), QStringLiteral("12.5"));  // the date repaired, and said
        QCOMPARE(radar.ed["num_pulses"]->text(), QStringLiteral("12"));
        QCOMPARE(radar.sp_thresh->value(), 0.7);
        QVERIFY(log.has("frequency_ghz hücresi tarihe dönmüş (2024-05-12), gun.ay okunarak 12.50"));
        radar.cmb_name->setCurrentIndex(2);
        // The cell held the text "150,5": the comma is taken as a decimal point, neither dropped
        // nor refused.
        QCOMPARE(radar.ed["range"]->text(), QStringLiteral("150.5"));

        BallisticDialog missile;
        QVERIFY(!missile.lbl_sunucu_yok);
        // Unlike the radar list, a new missile's list has no neutral first entry, so Tip-A is
        // current from the start.
        QCOMPARE(missile.cmb_preset->count(), 2);
        QCOMPARE(missile.cmb_preset->currentText(), QStringLiteral("Tip-A"));
        // The first preset is applied at once.
        QCOMPARE(missile.mass_edit->text(), QStringLiteral("1500.0"));
        QCOMPARE(missile.isp_edit->text(), QStringLiteral("235.0"));
        QCOMPARE(missile.max_range_edit->text(), QStringLiteral("300.0"));
        QVERIFY(missile.chk_quasi->isChecked());
        // The workbook has no column for this box or the next, so these two checks pin the
        // dialog's own defaults, as do the latitude and elevation below.
        QVERIFY(missile.chk_dynamic_drag->isChecked());
        QVERIFY(!missile.chk_altitude_thrust->isChecked());
        QCOMPARE(missile.lat_edit->text(), QStringLiteral("39.0"));
        QCOMPARE(missile.el_edit->text(), QStringLiteral("45.0"));
        QVERIFY(missile.target_lat_edit->_bos_mu() && missile.target_lon_edit->_bos_mu());
        missile.cmb_preset->setCurrentText("Tip-B");
        QCOMPARE(missile.mass_edit->text(), QStringLiteral("800.0"));
        QCOMPARE(missile.max_range_edit->text(), QStringLiteral("300.0"));  // range 0 keeps the box
        QVERIFY(!missile.chk_quasi->isChecked());

        // Editing a record: "Current Values" first and current, the table's names after it.
        BallisticDialog edit(nullptr, Json{{"name", "FN"}, {"mass_kg", 999}});
        QCOMPARE(edit.cmb_preset->count(), 3);
        QCOMPARE(edit.cmb_preset->itemText(0), BallisticDialog::CURRENT_VALUES);
        QCOMPARE(edit.cmb_preset->currentIndex(), 0);
        // The record's 999 is shown rather than Tip-A's 1500.0. The drag box stays empty for the
        // same reason: a value the record lacks is not borrowed from a preset.
        QCOMPARE(edit.mass_edit->text(), QStringLiteral("999"));
        QVERIFY(edit.drag_edit->_bos_mu());
    }

    // A table row may carry the same text as the dialog's entry for the record. If the row were
    // offered, or its values looked up by that name, the record's mass of 5 would turn into 20
    // without the user choosing anything.
    void preset_named_current_values() {
        ps::put_data_file(peer_->ctx(), "rocket.xlsx",
                          xlsx_fixture::bytes(Rows{{"name", "mass"}, {"Other", 10}, {"Current Values", 20}}));
        connect_monitor();
        BallisticDialog edit(nullptr, Json{{"mass_kg", 5}});
        QCOMPARE(edit.cmb_preset->count(), 2);  // no second "Current Values"
        QCOMPARE(edit.cmb_preset->currentText(), BallisticDialog::CURRENT_VALUES);
        QCOMPARE(edit.mass_edit->text(), QStringLiteral("5"));  // its values are not applied
    }

    // The table's types are the server's words: one the rule would refuse as a
    // launch point's missile type is not offered, and the list says which and
    // why, written out; the others are offered as written and become the
    // record's type. A record's own type stored before the rule is refused at OK.
    void a_missile_type_the_rule_refuses_is_not_offered() {
        // One character over the limit of 100, the shortest name that is refused for its length.
        const std::string too_long(101, 'M');
        ps::put_data_file(peer_->ctx(), "rocket.xlsx",
                          xlsx_fixture::bytes(Rows{{"name", "mass", "drag", "area", "thrust", "isp", "burn_time"},
                                                   {"Ters\u202EYön", 1500, 0.3, 0.4, 0, 200, 0},
                                                   {"Tip & <b>B</b>", 800, 0.3, 0.4, 0, 200, 0},
                                                   {"Gizli\u200BAd", 700, 0.3, 0.4, 0, 200, 0},
                                                   {too_long, 600, 0.3, 0.4, 0, 200, 0}}));
        connect_monitor();
        BallisticDialog missile(nullptr, Json(), Json{{"f16", Json{{"name", "F-16"}}}});
        // Four rows go in and one is offered. Ampersands and angle brackets are no ground for
        // refusal, and the mass of 800 below shows that the first offered row is applied, not the
        // table's first row with its 1500.
        QCOMPARE(missile.cmb_preset->count(), 1);
        QCOMPARE(missile.cmb_preset->itemText(0), QStringLiteral("Tip & <b>B</b>"));
        QCOMPARE(missile.mass_edit->text(), QStringLiteral("800.0"));
        const auto* note = missile.findChild<QLabel*>("refusedMissileTypes");
        QVERIFY(note);
        const QString why = note->text();
        for (const QString& said :
             {QStringLiteral("Missile type “Ters<U+202E>Yön” must be a single line without control characters."),
              QStringLiteral("Missile type “Gizli<U+200B>Ad” must be a single line without control characters."),
              QString("Missile type “%1” can be at most 100 characters (this one has 101).").arg(QString::fromStdString(too_long))})
            QVERIFY2(why.contains("• " + said), qPrintable(why));
        // The note must spell these characters out as <U+202E> and <U+200B>. Printed raw, the
        // first would reverse the text after it on screen and the second would be invisible, so
        // the user could not see what was wrong with the name.
        QVERIFY2(!why.contains(QChar(0x202E)) && !why.contains(QChar(0x200B)), qPrintable(why));
        // The names come from the server and may contain markup, so the label must show tags as
        // typed instead of rendering them.
        QCOMPARE(note->textFormat(), Qt::PlainText);
        missile.rcs_combo->setCurrentIndex(1);
        QCOMPARE((*missile.get_data())["missile_model"], Json("Tip & <b>B</b>"));

        // Without a refused type the dialog says nothing of one.
        ps::put_data_file(peer_->ctx(), "rocket.xlsx", rocket_book());
        // A new dialog reads the workbook again, so the replaced file counts without reconnecting
        // the monitor.
        QVERIFY(!BallisticDialog().findChild<QLabel*>("refusedMissileTypes"));

        // A point whose own type the rule refuses: OK says so and stays; a type from the list is taken.
        BallisticDialog edit(nullptr,
                             Json{{"name", "FN"}, {"missile_model", "Eski\u202ETip"}, {"mass_kg", 5}, {"drag_coeff", 0.3},
                                  {"cross_area_m2", 0.4}, {"thrust_n", 0}, {"isp_s", 200}, {"burn_time_s", 0},
                                  {"rcs_model", "f16"}},
                             Json{{"f16", Json{{"name", "F-16"}}}});
        // Has to exist before accept(), because the message box is modal and would otherwise wait
        // for a user. It collects the boxes over its whole life, so the count still being 1 after
        // the second accept() means that no further box appeared.
        store_modal::ModalAnswerer boxes;
        // Without this, isVisible() below would be false whatever accept() did, and the check that
        // the dialog stays open would mean nothing.
        edit.show();
        edit.accept();
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Missile Type"));
        QVERIFY2(boxes.boxes[0].text.startsWith("The missile type “Eski<U+202E>Tip” must be a single line"),
                 qPrintable(boxes.boxes[0].text));
        QVERIFY(edit.isVisible());
        edit.cmb_preset->setCurrentText("Tip-B");
        edit.accept();
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(edit.result(), int(QDialog::Accepted));
        QCOMPARE((*edit.get_data())["missile_model"], Json("Tip-B"));
    }

    // The unreadable "abc" leaves the mass box empty. Falling back on Tip-A's 1500 would put a
    // figure in the box that looks like the record's own.
    void record_value_that_is_no_number_gets_no_preset_value() {
        ps::put_data_file(peer_->ctx(), "rocket.xlsx", xlsx_fixture::bytes(Rows{{"name", "mass"}, {"Tip-A", 1500}}));
        connect_monitor();
        BallisticDialog edit(nullptr, Json{{"name", "FN"}, {"mass_kg", "abc"}});
        QCOMPARE(edit.cmb_preset->count(), 2);
        QCOMPARE(edit.cmb_preset->currentText(), BallisticDialog::CURRENT_VALUES);
        QVERIFY2(edit.mass_edit->_bos_mu(), qPrintable(edit.mass_edit->text()));
    }

    void stopped_server_shows_the_note() {
        connect_monitor();
        // With the monitor still connected the dialogs do try to fetch their workbooks and fail on
        // the way, as the two log lines show. The reset in cleanup() then finds an empty pointer
        // and does nothing.
        peer_.reset();  // the monitor still says connected
        log_capture::LogCapture log;
        RadarDialog radar;
        QVERIFY(radar.lbl_sunucu_yok);
        QCOMPARE(radar.lbl_sunucu_yok->text(), replica_client::SUNUCU_YOK_NOTU);
        QCOMPARE(radar.lbl_sunucu_yok->styleSheet(), QStringLiteral("color: #e67e22;"));
        // Only the neutral first entry is left here, while the missile list, which has no such
        // entry, is empty.
        QCOMPARE(radar.cmb_name->count(), 1);
        BallisticDialog missile;
        QVERIFY(missile.lbl_sunucu_yok);
        QCOMPARE(missile.cmb_preset->count(), 0);
        QVERIFY(missile.mass_edit->_bos_mu());
        QCOMPARE(log.count("radar.xlsx sunucudan okunamadı"), 1);
        QCOMPARE(log.count("rocket.xlsx sunucudan okunamadı"), 1);
    }

    void damaged_workbooks_are_logged_by_name() {
        // An xlsx file is a zip archive. This one has the zip signature and nothing usable after
        // it; the rocket workbook is a genuine one cut at 300 bytes, which loses the archive's
        // directory at its end.
        ps::put_data_file(peer_->ctx(), "radar.xlsx", QByteArray("PK\x03\x04 not really a workbook"));
        ps::put_data_file(peer_->ctx(), "rocket.xlsx", rocket_book().left(300));
        connect_monitor();
        log_capture::LogCapture log;
        RadarDialog radar;
        BallisticDialog missile;
        QVERIFY(radar.lbl_sunucu_yok);
        QVERIFY(missile.lbl_sunucu_yok);
        // A different message from the one for a failed fetch, "sunucudan okunamadı": here the
        // bytes arrived and could not be parsed. Neither text contains the other, so the two cases
        // cannot be mistaken in a count.
        QCOMPARE(log.count("radar.xlsx okunamadı: "), 1);
        QCOMPARE(log.count("rocket.xlsx okunamadı: "), 1);
    }

    // The peer is running but holds no radar.xlsx. The user gets the same note and the log the
    // same line as with a stopped server.
    void missing_workbook_means_manual_entry() {
        connect_monitor();
        log_capture::LogCapture log;
        RadarDialog radar;
        QVERIFY(radar.lbl_sunucu_yok);
        QCOMPARE(log.count("radar.xlsx sunucudan okunamadı"), 1);
    }

    void local_demo_data_files() {
        // QtTest has already run init(), and the demo data depends on the environment variable
        // being set while the peer is built. So the peer is torn down and rebuilt by hand, and the
        // variable is removed at once to keep later tests' peers free of demo files.
        cleanup();
        qputenv("TARVISK_PEER_DEMO", "1");
        init();
        qunsetenv("TARVISK_PEER_DEMO");
        connect_monitor();
        RadarDialog radar;
        QCOMPARE(radar.cmb_name->count(), 4);
        radar.cmb_name->setCurrentIndex(2);
        QCOMPARE(radar.ed["frequency_ghz"]->text(), QStringLiteral("3.0"));
        QCOMPARE(radar.sp_thresh->value(), 0.5);
        BallisticDialog missile;
        QCOMPARE(missile.cmb_preset->count(), 2);
        QVERIFY(!missile.mass_edit->_bos_mu());
        replica_client::ReplicaClientManager client(peer_->url());
        const auto models = client.fetch_rcs_models();
        QVERIFY(models);
        QCOMPARE(models->size(), std::size_t(2));
        for (auto it = models->begin(); it != models->end(); ++it) {
            QVERIFY(it.value().contains("name"));
            // The angles are object keys, hence the lookup of "90" as text rather than as an
            // index.
            QCOMPARE(it.value()["angle_rcs"].size(), std::size_t(36));
            QVERIFY(it.value()["angle_rcs"].contains("90"));
        }
    }

    // A new launch point on the demo's own data is accepted as it opens: the
    // first missile and the first RCS model (the one the ballistic detection
    // falls back on), not "Undefined".
    void demo_defaults_are_accepted() {
        cleanup();
        qputenv("TARVISK_PEER_DEMO", "1");
        init();
        qunsetenv("TARVISK_PEER_DEMO");
        connect_monitor();
        const auto models = replica_client::ReplicaClientManager(peer_->url()).fetch_rcs_models();
        QVERIFY(models && !models->empty());
        BallisticDialog dialog(nullptr, Json(), *models);
        // The combo's data holds the model's key, which is also what get_data() returns as
        // rcs_model; the displayed text is not compared.
        QCOMPARE(dialog.rcs_combo->currentData().toString(), QString::fromStdString(models->begin().key()));
        store_modal::ModalAnswerer boxes;
        dialog.show();
        dialog.accept();
        // An empty summary means that accept() raised no box at all.
        QCOMPARE(boxes.summary(), QString());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE((*dialog.get_data())["rcs_model"], Json(models->begin().key()));
        // "Undefined" chosen by hand is still refused; an edited point keeps its own choice.
        BallisticDialog chosen(nullptr, Json(), *models);
        chosen.rcs_combo->setCurrentIndex(0);
        chosen.show();
        chosen.accept();
        QCOMPARE(boxes.boxes.back().title, QStringLiteral("Missing Selection"));
        BallisticDialog edited(nullptr, Json{{"name", "FN"}}, *models);
        // This record names no RCS model. Selecting the first one, as for a new point, would
        // change the record merely by opening it.
        QCOMPARE(edited.rcs_combo->currentIndex(), 0);
    }

    // Each missile of the demo's workbook, chosen in the dialog and flown with
    // the dialog's defaults, lands within the range of its class.
    void demo_missiles_fly_their_class() {
        cleanup();
        qputenv("TARVISK_PEER_DEMO", "1");
        init();
        qunsetenv("TARVISK_PEER_DEMO");
        connect_monitor();
        // name -> (least, most) range in km; apogee at most half the range.
        const std::map<QString, std::pair<double, double>> classes = {
            {QStringLiteral("Kısa Menzil Balistik"), {200.0, 300.0}},
            {QStringLiteral("Yarı Balistik Taktik"), {100.0, 200.0}},
        };
        BallisticDialog dialog;
        // With an empty list the loop below would check nothing and the test would pass.
        QVERIFY(dialog.cmb_preset->count() > 0);
        for (int i = 0; i < dialog.cmb_preset->count(); ++i) {
            const QString name = dialog.cmb_preset->itemText(i);
            const auto cls = classes.find(name);
            // A missile added to the demo workbook without an entry in classes fails here instead
            // of going unchecked.
            QVERIFY2(cls != classes.end(), qPrintable("no range class for the demo missile " + name));
            // For i = 0 this changes nothing, as the first preset was already applied when the
            // dialog was built.
            dialog.cmb_preset->setCurrentIndex(i);
            const auto data = dialog.get_data();
            QVERIFY(data);
            trajectory_engine::TrajectoryEngine engine(*data);
            QString failure;
            // Connected before run(), which is called directly in this thread, so a reported error
            // is in failure by the time run() returns.
            connect(&engine, &trajectory_engine::TrajectoryEngine::error, this, [&](const QString& m) { failure = m; });
            engine.run();
            QVERIFY2(failure.isEmpty(), qPrintable(name + ": " + failure));
            const double range_km = (*engine.params)["range_km"].get<double>();
            // The apogee is in metres while range_km is in kilometres, so it is divided by 1000
            // before the two are compared.
            const double apogee_km = (*engine.params)["apogee"].get<double>() / 1000.0;
            qInfo("%s: %.1f km, apogee %.1f km", qPrintable(name), range_km, apogee_km);
            QVERIFY2(range_km >= cls->second.first && range_km <= cls->second.second,
                     qPrintable(name + QString(" flew %1 km").arg(range_km, 0, 'f', 1)));
            // A flight of 280 km, for example, may climb to 140 km at most. The lower bound
            // catches a missile that never left the ground.
            QVERIFY2(apogee_km > 0.0 && apogee_km <= range_km / 2.0,
                     qPrintable(name + QString(" climbed to %1 km").arg(apogee_km, 0, 'f', 1)));
        }
    }
};

QTEST_MAIN(TestEditorPresets)
#include "test_editor_presets.moc"
