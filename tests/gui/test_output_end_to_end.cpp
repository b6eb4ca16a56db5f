// The exports of real analysis results: the coverage engine runs two radars
// (one over a sector) and the detection engine a route over a small ridge
// raster; the reporting tab's buttons write the workbook and the GeoJSON, and
// openpyxl and GDAL read them back.

#include "window/desk_shell.h"

#include "config.h"
#include "support/geotiff_fixture.h"
#include "support/ridge_results.h"
#include "support/store_modal.h"
#include "support/study_window.h"
#include "window/strip_widgets.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using test_support::grant;
using test_support::ridge_raster;
using Win = test_support::StudyWindow;

namespace {

// Standard output on success, otherwise a text starting with "!" that holds the program name and
// its standard error. Callers test for that mark, or print the text when an expected string is
// missing from it.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // False covers a program that cannot be started as well as one still running after 60 seconds;
    // kill() then ends the latter.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        p.kill();
        return "!" + program + ": " + QString::fromUtf8(p.readAllStandardError());
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The dialog runs inside b->click(), so its answer has to be installed before the button is
// pressed.
void click(MainWindow& w, const QString& key, const QString& path, store_modal::ModalAnswerer& modal) {
    modal.on_dialog = [path](QDialog* d) {
        auto* fd = qobject_cast<QFileDialog*>(d);
        auto* edit = fd ? fd->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        // Rejecting an unexpected dialog ends its event loop; left open, it would block the click.
        if (!edit) return d->reject();
        edit->setText(path);
        // accept() is protected in QFileDialog but public in QDialog, and the virtual call still
        // reaches the file dialog's own version.
        static_cast<QDialog*>(fd)->accept();
        // A file dialog may stay open when it does not take the name, so it is closed here.
        if (fd->isVisible()) fd->reject();
    };
    for (auto* b : w.tab_reporting->findChildren<RibbonButton*>())
        if (b->serit_anahtari == key) return b->click();
    QFAIL(qPrintable("no button " + key));
}

}  // namespace

class TestOutputEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test_support::quiet_window_settings(); }

    // The JSON access in run_all() can throw; caught here, that becomes an ordinary test failure
    // with its message.
    void analysis_results_leave_as_workbook_and_geojson() {
        try {
            run_all();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

private:
    // Not a slot, so Qt Test does not run it as a test of its own.
    void run_all() {
        // Both directories are declared before the window and therefore outlive it, even when a
        // failed check returns early.
        geotiff_fixture::TempDir dir;
        QTemporaryDir out;
        config::set("DEM_PATH", ridge_raster(dir));
        config::set("USE_LOCAL_DEM", true);
        grant({"run_analysis"});
        Win t;
        MainWindow& w = t.w;
        // The western radar all round, then the eastern one over 0°-90°.
        test_support::run_ridge_results(t, Json::array({300.0}), 90.0);

        // The workbook through the ribbon, read by openpyxl.
        const QString xlsx = out.filePath("analiz.xlsx");
        {
            store_modal::ModalAnswerer modal;
            click(w, "Export_E", xlsx, modal);
            QCOMPARE(modal.summary(), "information:Başarılı:Veriler başarıyla kaydedildi:\n" + xlsx);
        }
        const QString dumped = run(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TARVISK_SOURCE_ROOT) + "/tests/support/xlsx_dump.py", xlsx});
        QVERIFY2(!dumped.startsWith("!"), qPrintable(dumped));
        const Json book = json_text::loads(dumped.toStdString());
        std::vector<std::string> names;
        for (const Json& s : book["sheets"]) names.push_back(s["name"]);
        // The order matters too: the checks below pick sheets by index.
        QCOMPARE(names, std::vector<std::string>({"Rapor Bilgisi", "Uçuş Özet", "Uçuş Noktaları", "Tespit Sonuçları"}));
        // Row 0 is the header, and each cell is a pair of type tag and value: ozet[1][1][1] is the
        // value in the second column of the first data row.
        const Json& ozet = book["sheets"][1]["rows"];
        QCOMPARE(ozet.size(), std::size_t(2));
        QCOMPARE(ozet[1][0][1], Json("Kuzey"));
        QCOMPARE(ozet[1][1][0], Json("n"));
        QVERIFY(std::abs(ozet[1][1][1].get<double>() - w.flight_results["r1"]["total_dist"].get<double>()) < 1e-9);
        QCOMPARE(book["sheets"][2]["rows"].size(), std::size_t(1 + 9));
        const Json& tespit = book["sheets"][3]["rows"];
        QCOMPARE(tespit.size(), w.detection_results.size() + 1);
        for (std::size_t r = 1; r < tespit.size(); ++r) {
            const Json radar_name = tespit[r][0][1];
            QVERIFY2(radar_name == "Batı" || radar_name == "Doğu", json_text::dumps(radar_name).c_str());
            QCOMPARE(tespit[r][1][1], Json("Kuzey"));
            QCOMPARE(tespit[r][3][0], Json("n"));  // latitude as a number
            QCOMPARE(tespit[r][7][1], Json("Tespit"));
        }

        // The coverage as GeoJSON, read by GDAL.
        const QString geo = out.filePath("kapsama.geojson");
        {
            store_modal::ModalAnswerer modal;
            click(w, "Export_F", geo, modal);
            QVERIFY2(modal.summary().startsWith("information:Başarılı:Harita verisi (GIS) kaydedildi:\n" + geo),
                     qPrintable(modal.summary()));
        }
        const QString info = run("ogrinfo", {"-ro", "-al", "-so", geo});
        QVERIFY2(info.contains("Feature Count: 2"), qPrintable(info));
        QVERIFY2(info.contains("Polygon"), qPrintable(info));
        // /vsistdout/ sends the CSV to standard output, where run() collects it; AS_WKT writes
        // each polygon as text in the first column.
        const QString csv = run("ogr2ogr", {"-f", "CSV", "/vsistdout/", geo, "-lco", "GEOMETRY=AS_WKT"});
        const QStringList lines = csv.trimmed().split('\n');
        // A header and one line per radar; trimmed() drops the final newline, which would
        // otherwise split into a fourth, empty entry.
        QCOMPARE(lines.size(), 3);
        // Matching the line's end leaves the coordinates out. Both expected endings hold four
        // commas, so any difference in the comma counts below comes from the geometry, where
        // commas separate vertices.
        QVERIFY2(lines[1].endsWith(",Batı,300 m MSL,MSL,Kapsama Alanı"), qPrintable(lines[1]));
        QVERIFY2(lines[2].endsWith(",Doğu,300 m MSL,MSL,Kapsama Alanı"), qPrintable(lines[2]));
        // The sector's ring holds only its arc: fewer vertices than the full circle's.
        QVERIFY(lines[2].count(',') < lines[1].count(','));

        config::set("DEM_PATH", "");
        config::set("USE_LOCAL_DEM", false);
    }
};

QTEST_MAIN(TestOutputEndToEnd)
#include "test_output_end_to_end.moc"
