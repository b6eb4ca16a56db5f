// The approval card's title and detail for each action and its arguments:
// numbers as decoded, the province look-up, the analysis and export kinds, the
// deletion row, the generic row, and arguments that are no map.

#include "managers/assistant_hub.h"
#include "support/proc_usage.h"
#include "utils/helpers.h"
#include "utils/json_text.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {

const QString DOT = QString::fromUtf8(" \u00b7 ");

std::pair<QString, QString> card(const std::string& name, const std::string& args_json, bool mesgul = false) {
    const auto [t, d] = AssistantHubMixin::_describe_ai_action(name, json_text::loads(args_json), mesgul);
    return {QString::fromStdString(t), QString::fromStdString(d)};
}

}  // namespace

class TestAiActionCard : public QObject {
    Q_OBJECT
private slots:
    void rows_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("args");
        QTest::addColumn<bool>("mesgul");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        const QString cov = "radar selected on the map, otherwise the checked radars";
        QTest::newRow("radar, numbers as decoded")
            << "create_radar" << R"({"name": "R1", "lat": 39.9, "lon": 32.8, "alt": 50, "range_km": 250})" << false
            << "Radar 'R1' will be created." << "Location: 39.9, 32.8" + DOT + "Height: 50 m" + DOT + "Range: 250 km";
        QTest::newRow("radar, whole float keeps its point")
            << "create_radar" << R"({"name": "R2", "lat": 40, "lon": 33.0, "range_km": 250.0})" << false
            << "Radar 'R2' will be created." << "Location: 40, 33.0" + DOT + "Range: 250.0 km";
        QTest::newRow("radar, radio values on the card")
            << "create_radar"
            << R"({"name": "R4", "lat": 39.9, "lon": 32.8, "frequency_ghz": 9.4, "tx_power_dbm": 70, "gain_db": 35.5})"
            << false << "Radar 'R4' will be created."
            << "Location: 39.9, 32.8" + DOT + "Frequency: 9.4 GHz" + DOT + "Power: 70 dBm" + DOT + "Gain: 35.5 dB";
        QTest::newRow("coverage, flight levels and reference")
            << "run_analysis" << R"({"analysis_type": "coverage", "flight_levels": [100, 250], "altitude_ref": "MSL"})"
            << false << "Coverage analysis will be started."
            << "Target: radar selected on the map, otherwise the checked radars" + DOT + "Flight levels: [100, 250]" +
                   DOT + "Reference: MSL" + DOT + "It may take minutes.";
        QTest::newRow("radar, unknown city")
            << "create_radar" << R"({"name": "R3", "city": "Atlantis"})" << false << "Radar 'R3' will be created."
            << "WARNING: 'Atlantis' could not be resolved, location unknown.";
        // A name and a label that try to add lines to the card or turn it around.
        QTest::newRow("radar, a name with controls and bidi marks")
            << "create_radar"
            << "{\"name\": \" Ankara-\u202Egnirt\u202C\\n\\nAlso: nothing else will change\", \"lat\": 39.9, \"lon\": 32.8}"
            << false << "Radar 'Ankara-<U+202E>gnirt<U+202C><U+000A><U+000A>Also: nothing else will change' will be created."
            << "Location: 39.9, 32.8";
        QTest::newRow("zone alert, a label with isolates and a line break")
            << "zone_alert" << "{\"action\": \"delete\", \"area\": \"TMA\\u2066 1\\u2069\\r\\nOK\"}" << false
            << "Zone alert 'TMA<U+2066> 1<U+2069><U+000D><U+000A>OK' will be DELETED."
            << "The alert definition is removed permanently.";
        QTest::newRow("radar, a name with characters that draw nothing")
            << "create_radar" << "{\"name\": \"Ank\\u200Bara\\u2060\\uFEFF\\u00AD\\u034F\\u3164\\udb40\\udc41\", \"lat\": 39.9, \"lon\": 32.8}"
            << false << "Radar 'Ank<U+200B>ara<U+2060><U+FEFF><U+00AD><U+034F><U+3164><U+E0041>' will be created."
            << "Location: 39.9, 32.8";
        QTest::newRow("radar, no name, no position")
            << "create_radar" << R"({"lat": null})" << false << "Radar '?' will be created." << "Location: ?, ?";
        QTest::newRow("coverage, az_start only")
            << "run_analysis" << R"({"analysis_type": "Coverage", "az_start": 30})" << false
            << "Coverage analysis will be started."
            << "Target: " + cov + DOT + "Azimuth: 30-360°" + DOT + "It may take minutes.";
        QTest::newRow("coverage while another runs")
            << "run_analysis" << R"({"analysis_type": "coverage", "az_start": 30})" << true
            << "Coverage analysis will be QUEUED."
            << "Target: " + cov + DOT + "Azimuth: 30-360°" + DOT +
                   "Another analysis is running; this one starts automatically when it finishes.";
        QTest::newRow("unknown kind") << "run_analysis" << R"({"analysis_type": "kapsama"})" << false
                                      << "Analysis will be started." << "Target: all" + DOT + "It may take minutes.";
        QTest::newRow("kind is not trimmed") << "run_analysis" << R"({"analysis_type": " detection"})" << false
                                             << "Analysis will be started." << "Target: all" + DOT + "It may take minutes.";
        QTest::newRow("detection, target, altitudes, az_end only")
            << "run_analysis"
            << R"({"analysis_type": "DETECTION", "target_name": "Rota-7", "altitudes_m": [1000, 2500.0], "az_end": 90})"
            << false << "Detection analysis will be started."
            << "Target: Rota-7" + DOT + "Altitudes: [1000, 2500.0]" + DOT + "Azimuth: 0-90°" + DOT + "It may take minutes.";
        QTest::newRow("ballistic, altitudes with texts and lists as JSON")
            << "run_analysis" << R"({"analysis_type": "ballistic", "altitudes_m": ["100", [2]], "az_start": null, "az_end": 10})"
            << false << "Ballistic analysis will be started."
            << "Target: all checked launch points" + DOT + "Altitudes: [\"100\", [2]]" + DOT + "Azimuth: null-10°" + DOT +
                   "It may take minutes.";
        QTest::newRow("empty target falls back") << "run_analysis" << R"({"analysis_type": "coverage", "target_name": ""})"
                                                 << false << "Coverage analysis will be started."
                                                 << "Target: " + cov + DOT + "It may take minutes.";
        QTest::newRow("export, spreadsheet") << "export_results" << R"({"format": " XLSX "})" << false
                                             << "An Excel file will be created."
                                             << "Flight, detection and interception sheets" + DOT + "written under _data/exports.";
        QTest::newRow("export, report") << "export_results" << R"({"format": "Rapor"})" << false
                                        << "An HTML analysis report will be created."
                                        << "Generated from the current detection and coverage results" + DOT +
                                               "written under _data/reports and opened in the browser.";
        QTest::newRow("export, other") << "export_results" << R"({"format": "pdf"})" << false
                                       << "Analysis results will be exported." << "Format: pdf";
        QTest::newRow("export, none") << "export_results" << "{}" << false << "Analysis results will be exported."
                                      << "Format: not specified";
        QTest::newRow("zone alert delete") << "zone_alert" << R"({"action": " Delete ", "area": "TMA-1"})" << false
                                           << "Zone alert 'TMA-1' will be DELETED."
                                           << "The alert definition is removed permanently.";
        QTest::newRow("zone alert delete, no area") << "zone_alert" << R"({"action": "delete"})" << false
                                                    << "Zone alert '?' will be DELETED."
                                                    << "The alert definition is removed permanently.";
        // Every delete word gets the deletion card; the other changes name the zone and the band.
        QTest::newRow("zone alert sil") << "zone_alert" << R"({"action": "sil", "area": "TMA-1"})" << false
                                        << "Zone alert 'TMA-1' will be DELETED."
                                        << "The alert definition is removed permanently.";
        QTest::newRow("zone alert kaldır") << "zone_alert" << R"({"action": "Kaldır", "area": "TMA-1"})" << false
                                           << "Zone alert 'TMA-1' will be DELETED."
                                           << "The alert definition is removed permanently.";
        const QString alarm = DOT + "An ASTERIX track entering the zone raises an audible and visual alert.";
        QTest::newRow("zone alert add, zone's band") << "zone_alert" << R"({"action": "add", "area": "Ankara TMA"})"
                                                     << false << "Zone alert for 'Ankara TMA' will be SET UP."
                                                     << "Band: the zone's lower limit \u2013 the zone's upper limit" + alarm;
        QTest::newRow("zone alert kur, given band and label")
            << "zone_alert" << R"({"action": "kur", "lower_ft": 1000, "upper_ft": 9500, "upper_ref": "fl", "label": "Dikkat"})"
            << false << "Zone alert for the zone selected on the map will be SET UP."
            << "Band: 1000 ft MSL \u2013 FL095" + DOT + "Label: Dikkat" + alarm;
        QTest::newRow("zone alert enable") << "zone_alert" << R"({"action": "etkin", "area": "TMA"})" << false
                                           << "Zone alert 'TMA' will be switched ON."
                                           << "Tracks entering the zone raise the alert again.";
        QTest::newRow("zone alert disable, selection") << "zone_alert" << R"({"action": "kapat"})" << false
                                                       << "Zone alert of the zone selected on the map will be switched OFF."
                                                       << "The definition is kept, but tracks entering the zone raise no alert.";
        QTest::newRow("generic, every kind of value")
            << "x" << R"({"k": "v", "n": 2.0, "b": true, "z": null, "m": {"a": 1}, "l": [1, "ş"]})" << false
            << "Action 'x' will be run." << R"(k=v, n=2.0, b=true, z=null, m={"a": 1}, l=[1, "ş"])";
        QTest::newRow("generic, no arguments") << "x" << "null" << false << "Action 'x' will be run." << "";
        QTest::newRow("empty list is an empty map") << "x" << "[]" << false << "Action 'x' will be run." << "";
    }
    void rows() {
        QFETCH(QString, name);
        QFETCH(QString, args);
        QFETCH(bool, mesgul);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        const auto [t, d] = card(name.toStdString(), args.toStdString(), mesgul);
        QCOMPARE(t, title);
        QCOMPARE(d, detail);
    }

    void province_centre_stands_in_for_the_position() {
        const auto centre = helpers::sehir_koordinati(Json("Konya"));
        QVERIFY(centre);
        const auto [t, d] = card("create_radar", R"({"name": "K1", "city": "konya", "lat": 38.0, "alt": 1200})");
        QCOMPARE(t, QString("Radar 'K1' will be created."));
        const QString lat = QString::fromStdString(json_text::dumps(Json(centre->lat)));
        const QString lon = QString::fromStdString(json_text::dumps(Json(centre->lon)));
        QCOMPARE(d, "Location: " + lat + ", " + lon + " (approx. " + QString::fromStdString(centre->name) +
                        " province center)" + DOT + "Height: 1200 m");
    }

    void arguments_that_are_no_map_fail_the_card() {
        for (const char* bad : {R"([1, 2])", R"("create it")", "5"})
            QVERIFY_THROWS_EXCEPTION(std::exception, card("create_radar", bad));
    }

    void a_card_takes_microseconds() {
        const Json args = json_text::loads(R"({"analysis_type": "coverage", "altitudes_m": [100, 200], "az_start": 10})");
        // The thread's own time: a slice another process takes is not the card's.
        const double cpu0 = proc_usage::thread_cpu_seconds();
        for (int i = 0; i < 2000; ++i) AssistantHubMixin::_describe_ai_action("run_analysis", args, i % 2);
        QVERIFY2((proc_usage::thread_cpu_seconds() - cpu0) / 2000 < 0.0002, "one card took longer than 0.2 ms");
    }
};

QTEST_GUILESS_MAIN(TestAiActionCard)
#include "test_ai_action_card.moc"
