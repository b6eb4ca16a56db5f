// The analysis report of real results: the coverage engine runs two radars
// and the detection engine a route over the ridge raster, the weather comes
// from the local peer, and the reporting tab's button writes the report that
// html5lib reads back; the browser stand-in gets the file.

#include "window/desk_shell.h"

#include "analysis/report_writer.h"
#include "config.h"
#include "support/peer_fixture.h"
#include "support/ridge_results.h"
#include "support/store_modal.h"
#include "support/study_window.h"
#include "support/test_root.h"
#include "utils/helpers.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"
#include "views/doc_viewer.h"
#include "window/strip_widgets.h"

#include <QDir>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

using test_support::grant;
using test_support::ridge_raster;
using Win = test_support::StudyWindow;

namespace {

struct Recorder : doc_viewer::DesktopOpener {
    QStringList opened;
    bool open(const QString& path) override {
        opened << path;
        return true;
    }
};

// Runs the reader script in its own process and parses the JSON it prints. It waits up to 60
// seconds. A reader that does not start, runs too long or exits with an error leads to an
// exception carrying its error output; the QVERIFY macros cannot be used here because they return
// without a value.
Json read_report(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TARVISK_SOURCE_ROOT) + "/tests/support/report_read.py", path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        p.kill();
        throw std::runtime_error("reader: " + p.readAllStandardError().toStdString());
    }
    return json_text::loads(p.readAllStandardOutput().toStdString());
}

}  // namespace

// The single test runs the whole chain in run_all and undoes the global settings afterwards.
// Weather from the peer and results from the two engines meet in the window, the button writes
// them to a file, and the file is read back. The expected numbers come either from the inputs or
// from the window's own results, so the report is checked against what it was made from.
class TestReportEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test_support::quiet_window_settings(); }

    void real_results_become_the_report() {
        try {
            // A failed check inside run_all leaves only that function, so the resets below still
            // run.
            run_all();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        report_writer::set_clock(nullptr);
        // The recorder was a local of run_all and no longer exists, so the hook must let go of it
        // before anything else is opened.
        doc_viewer::set_desktop_opener(nullptr);
        test_root::restore_app_dir();
        http_opener::install_opener(nullptr);
        config::set("DEM_PATH", "");
        config::set("USE_LOCAL_DEM", false);
    }

private:
    // Order matters here: the peer and its address, the weather row, the folder, the clock and the
    // raster are all set up before the window exists, and the window has its results before the
    // button is clicked.
    void run_all() {
        auto o = peer_fixture::PeerFixture::fast_options();
        // Plain HTTP, to match the url(false) handed to the configuration below.
        o.https = false;
        peer_fixture::PeerFixture peer(o);
        QVERIFY2(peer.ok(), peer.error().c_str());
        egress_rules::kapiyi_kur();
        config::set("VOV_SERVER_URL", peer.server().url(false));
        config::set("WEATHER_FETCH_TIMEOUT_MS", 5000);
        // The body is bound as ?1. Its four values come back in the report as "1.2", "%75", "-3.5"
        // and "1002".
        peer.server().db().query(
            "INSERT INTO weather_points (lat, lon, status, body, delay_ms) VALUES (39.5, 30.3, 200, ?1, 0)",
            {R"({"temp_c": -3.5, "cloud_cover": 75, "rain_mmh": 1.2, "pressure_hpa": 1002.0})"});

        // Declared before the window, as are the application folder and the recorder. Locals are
        // destroyed in reverse order, so the window goes while its files and the opener still
        // exist.
        geotiff_fixture::TempDir dir;
        QTemporaryDir app;
        qputenv("TARVISK_APP_DIR", app.path().toUtf8());
        Recorder rec;
        doc_viewer::set_desktop_opener(&rec);
        report_writer::set_clock([] { return QDateTime(QDate(2025, 3, 2), QTime(14, 3, 5)); });
        config::set("DEM_PATH", ridge_raster(dir));
        config::set("USE_LOCAL_DEM", true);
        grant({"run_analysis"});
        Win t;
        MainWindow& w = t.w;
        // The two altitudes, 300 and 1000, return as the coverage rows checked at the end.
        test_support::run_ridge_results(t, Json::array({300.0, 1000.0}), 360.0);
        QCOMPARE(w.flight_results["r1"]["num_points"], Json(9));

        // Created only now, so that its empty summary speaks for the button click alone.
        store_modal::ModalAnswerer modal;
        RibbonButton* button = nullptr;
        for (auto* b : w.tab_reporting->findChildren<RibbonButton*>())
            if (b->serit_anahtari == "Analiz_Raporu") button = b;
        QVERIFY(button);
        button->click();
        QCOMPARE(modal.summary(), QString());
        const QString path = QDir(app.path()).filePath("_data/reports/rapor_20250302_140305.html");
        QCOMPARE(rec.opened, QStringList({path}));
        QCOMPARE(w.progress->format(), QString("Rapor oluşturuldu: rapor_20250302_140305.html"));

        const Json doc = read_report(path);
        std::vector<std::string> headings;
        for (const Json& c : doc["cards"]) headings.push_back(c["heading"]);
        QCOMPARE(headings, std::vector<std::string>({"📡 Radar Parametreleri (2 adet)", "🌤️ Hava Durumu (OWM)",
                                                     "✈️ Uçuş Rotaları (1 adet)", "🎯 Tespit Analizi Özeti",
                                                     "🗺️ Kapsama Analizi Özeti"}));
        // The peer's weather.
        std::vector<std::string> strong;
        for (const Json& it : doc["cards"][1]["weather"]) strong.push_back(it["strong"]);
        // The last entry is left out of the comparison. This needs at least one entry in the list,
        // as end() - 1 is not valid on an empty one.
        QCOMPARE(std::vector<std::string>(strong.begin(), strong.end() - 1),
                 std::vector<std::string>({"1.2", "%75", "-3.5", "1002"}));
        // Radars, the route with its nine points, one detection row per radar that saw the route.
        const Json& radar_rows = doc["cards"][0]["tables"][0]["rows"];
        QCOMPARE(radar_rows[1][0]["text"], Json("Batı"));
        QCOMPARE(radar_rows[2][1]["text"], Json("39.5000, 30.8000"));
        QCOMPARE(radar_rows[1][3]["text"], Json("60 km"));
        // The records hold no power or gain: the report gives what the analyses
        // used for them, the transmitter whose coverage is reported below.
        for (int r : {1, 2}) {
            QCOMPARE(radar_rows[r][4]["text"], Json("73.9 dBm"));
            QCOMPARE(radar_rows[r][5]["text"], Json("39.5 dB"));
        }
        // The values shown were used for the analyses but must not have been written back into the
        // radar record.
        QVERIFY(!w.radars[0].contains("tx_power_dbm") && !w.radars[0].contains("gain_db"));
        const Json& route = doc["cards"][2]["tables"][0]["rows"][1];
        QCOMPARE(route[0]["text"], Json("Kuzey"));
        QCOMPARE(route[4]["text"], Json("9"));
        const Json& det = doc["cards"][3];
        QCOMPARE(det["boxes"][0][0], Json(std::to_string(w.detection_results.size())));
        // Column 5 holds the number of points in each row. Their sum must equal the number of
        // detection results, so a result that was dropped or counted twice would show.
        int points = 0;
        // Starts at 1 to skip the header, whose text std::stoi could not read as a number.
        for (std::size_t r = 1; r < det["tables"][0]["rows"].size(); ++r) {
            const Json& row = det["tables"][0]["rows"][r];
            QVERIFY(row[0]["text"] == "Batı" || row[0]["text"] == "Doğu");
            // rfind with position 0 tests only the start of the text, so any class name beginning
            // with "status-" passes.
            QVERIFY(row[1]["class"].get<std::string>().rfind("status-", 0) == 0);
            points += std::stoi(row[5]["text"].get<std::string>());
        }
        QCOMPARE(std::size_t(points), w.detection_results.size());
        // Two radars, two altitudes each.
        const Json& cov = doc["cards"][4]["tables"][0]["rows"];
        // One header plus two radars times two altitudes makes 5. Rows 1 and 2 belong to the first
        // radar, rows 3 and 4 to the second.
        QCOMPARE(cov.size(), std::size_t(5));
        QCOMPARE(cov[1][0]["text"], Json("Batı"));
        QCOMPARE(cov[3][0]["text"], Json("Doğu"));
        // Only the leading digits are compared, so text after the altitude does not matter. The
        // lower altitude comes first.
        QVERIFY(cov[1][1]["text"].get<std::string>().rfind("300", 0) == 0);
        QVERIFY(cov[2][1]["text"].get<std::string>().rfind("1000", 0) == 0);
    }
};

QTEST_MAIN(TestReportEndToEnd)
#include "test_report_end_to_end.moc"
