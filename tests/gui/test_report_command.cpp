// The reporting tab's analysis report: the ribbon button runs the command,
// the file lands under _data/reports, the browser gets that file (a recorder
// stands in for the desktop), the progress bar names it, and every failure
// ends in the warning box or a log line with nothing half-written.

#include "window/desk_shell.h"

#include "analysis/report_writer.h"
#include "support/log_capture.h"
#include "support/store_modal.h"
#include "support/test_root.h"
#include "support/window_test.h"
#include "utils/helpers.h"
#include "views/doc_viewer.h"
#include "window/strip_widgets.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using log_capture::LogCapture;

namespace {

// The same text is expected in the warning box and as the error of the pair from
// build_analysis_report.
const QString NO_RESULTS = "Rapor oluşturmak için önce bir analiz çalıştırın (Tespit veya Kapsama Analizi).";

// The desktop's opener replaced: what it was given, and whether it "starts".
struct Recorder : doc_viewer::DesktopOpener {
    // The path is noted even when starts is false, so a failed opening still counts as one
    // attempt.
    QStringList opened;
    bool starts = true;
    bool open(const QString& path) override {
        opened << path;
        return starts;
    }
};

Json detection(double p) { return Json::array({Json{{"radar_name", "R"}, {"detection_prob", p}}}); }
// The nested braces become {"300": [5.0, 0.0]}: the altitude is a text key, not a number.
Json coverage() { return Json::array({Json{{"radar_name", "R"}, {"coverage", {{"300", {5.0, 0.0}}}}}}); }

// Hidden files are included so that a leftover dot file from writing would show up in the
// comparison. A missing folder gives an empty list.
QStringList reports(const QString& app) {
    return QDir(QDir(app).filePath("_data/reports")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

// Every test gets a new window and a new temporary application folder, while the opener and the
// clock are installed once for the whole class. Tests put results straight into the window's
// fields, then either click the ribbon button or call build_analysis_report, which returns a path
// or an error. The first road shows errors in a box, the second only returns and logs them.
class TestReportCommand : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> app_;
    // The opener hook keeps a pointer to this object, so it lives as long as the class and is
    // reset in init() rather than recreated.
    Recorder rec_;
    std::unique_ptr<MainWindow> w_;
    // The fixed time makes the file name predictable: 2 March 2025, 14:03:05 gives
    // rapor_20250302_140305.html.
    QDateTime now_{QDate(2025, 3, 2), QTime(14, 3, 5)};

    // Clicks "Analysis Report" with every box answered.
    QString click(store_modal::ModalAnswerer& modal) {
        // The button is found by its key, not by its visible label. An empty result means that no
        // box appeared; "!no button" matches no expected summary, so a missing button fails the
        // caller's comparison.
        for (auto* b : w_->tab_reporting->findChildren<RibbonButton*>())
            if (b->serit_anahtari == "Analiz_Raporu") {
                b->click();
                return modal.summary();
            }
        return "!no button";
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        doc_viewer::set_desktop_opener(&rec_);
        report_writer::set_clock([this] { return now_; });
    }
    void cleanupTestCase() {
        // The clock function captures this object and the opener points into it, so both are taken
        // back before the object goes away.
        report_writer::set_clock(nullptr);
        doc_viewer::set_desktop_opener(nullptr);
        test_root::restore_app_dir();
    }
    void init() {
        app_ = std::make_unique<QTemporaryDir>();
        // The folder is named before the window is built, so the window does not start on the
        // folder of the previous test, which the line above has just removed.
        qputenv("TARVISK_APP_DIR", app_->path().toUtf8());
        rec_.opened.clear();
        rec_.starts = true;
        w_ = std::make_unique<MainWindow>();
    }
    void cleanup() { w_.reset(); }

    // Either kind of result is enough for a report; the rows cover each alone and both together.
    void ribbon_writes_opens_and_names_the_report_data() {
        QTest::addColumn<bool>("det");
        QTest::addColumn<bool>("cov");
        QTest::newRow("only detection") << true << false;
        QTest::newRow("only coverage") << false << true;
        QTest::newRow("both") << true << true;
    }
    void ribbon_writes_opens_and_names_the_report() {
        QFETCH(bool, det);
        QFETCH(bool, cov);
        if (det) w_->detection_results = detection(0.8);
        if (cov) w_->coverage_results = coverage();
        w_->flight_results = Json{{"Kuzey", {{"total_dist", 3.0}}}};
        LogCapture logs;
        store_modal::ModalAnswerer modal;
        QCOMPARE(click(modal), QString());
        const QString path = QDir(app_->path()).filePath("_data/reports/rapor_20250302_140305.html");
        QCOMPARE(reports(app_->path()), QStringList({"rapor_20250302_140305.html"}));
        QCOMPARE(w_->progress->format(), QString("Rapor oluşturuldu: rapor_20250302_140305.html"));
        QCOMPARE(rec_.opened, QStringList({path}));
        // The path must survive the trip through a file URL and back.
        QCOMPARE(QUrl::fromLocalFile(rec_.opened[0]).toLocalFile(), path);
        QCOMPARE(logs.count("[RAPOR] Analiz raporu oluşturuldu: " + path.toStdString()), 1);
    }

    void nothing_to_report() {
        w_->flight_results = Json{{"Kuzey", {{"total_dist", 3.0}}}};  // summaries alone are not enough
        const QString before = w_->progress->format();
        LogCapture logs;
        store_modal::ModalAnswerer modal;
        QCOMPARE(click(modal), "warning:Rapor:" + NO_RESULTS);
        // A refusal must not even create the _data folder.
        QVERIFY(!QFileInfo::exists(QDir(app_->path()).filePath("_data")));
        QVERIFY(rec_.opened.isEmpty());
        QCOMPARE(w_->progress->format(), before);
        QCOMPARE(logs.count("Rapor"), 0);
        const auto [path, error] = w_->build_analysis_report(false);
        QVERIFY(!path);
        QCOMPARE(error, std::optional<QString>(NO_RESULTS));
    }

    // The clock stands still, so the second report would get the name of the first. It gets the
    // suffix _2 instead, and both files remain.
    void pair_without_browser_and_with_a_failing_one() {
        w_->detection_results = detection(0.2);
        LogCapture logs;
        // With false the file is written and logged, but the opener is not called.
        const auto [path, error] = w_->build_analysis_report(false);
        QVERIFY(!error);
        QVERIFY(path && QFileInfo(*path).isFile());
        QVERIFY(rec_.opened.isEmpty());
        QCOMPARE(logs.count("[RAPOR] Analiz raporu oluşturuldu: " + path->toStdString()), 1);

        // A browser that does not start: a warning line, and still success.
        rec_.starts = false;
        store_modal::ModalAnswerer modal;
        QCOMPARE(click(modal), QString());
        QCOMPARE(rec_.opened.size(), 1);
        QCOMPARE(logs.count("Rapor tarayıcıda açılamadı: "), 1);
        QCOMPARE(w_->progress->format(), QString("Rapor oluşturuldu: rapor_20250302_140305_2.html"));
        QCOMPARE(reports(app_->path()), QStringList({"rapor_20250302_140305.html", "rapor_20250302_140305_2.html"}));
    }

    void writer_failure_is_an_error_pair_and_a_box() {
        // The first value has a number where a record belongs, the second a word where a
        // probability belongs. Both must come back as an error and not escape as an exception.
        for (const Json& bad : {Json::array({5}), Json::array({Json{{"detection_prob", "yüksek"}}})}) {
            w_->detection_results = bad;
            LogCapture logs;
            const auto [path, error] = w_->build_analysis_report(true);
            QVERIFY(!path);
            // The prefix has 24 characters, so a size above 25 demands that an actual reason
            // follows it.
            QVERIFY(error && error->startsWith("Rapor oluşturma hatası: ") && error->size() > 25);
            // Counted before the click, because the click builds the report a second time.
            QCOMPARE(logs.count(error->toStdString()), 1);
            store_modal::ModalAnswerer modal;
            QCOMPARE(click(modal), "warning:Rapor:" + *error);
        }
        // "_data/reports" a file: the same road.
        w_->detection_results = detection(0.5);
        QVERIFY(QDir(app_->path()).mkpath("_data"));
        // A plain file in the place of the reports folder makes it impossible to create the folder
        // or write into it.
        QFile f(QDir(app_->path()).filePath("_data/reports"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const auto [path, error] = w_->build_analysis_report(true);
        QVERIFY(!path && error && error->startsWith("Rapor oluşturma hatası: "));
        QVERIFY(rec_.opened.isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(app_->path()).filePath("_data/reports/rapor_20250302_140305.html")));
    }

    void window_without_a_progress_bar() {
        w_->detection_results = detection(0.5);
        w_->progress = nullptr;  // the status bar keeps its own; the window no longer names it
        store_modal::ModalAnswerer modal;
        QCOMPARE(click(modal), QString());
        QCOMPARE(reports(app_->path()), QStringList({"rapor_20250302_140305.html"}));
        QCOMPARE(rec_.opened.size(), 1);
    }

    void awkward_folder_reaches_the_browser_as_that_file() {
        QTemporaryDir outer;
        // In a URL an unescaped # would start a fragment and ? a query, and the literal %20 would
        // be read back as a space. Each would point the browser at another file.
        const QString app = QDir(outer.path()).filePath("Analiz Klasörü ş #1 %20 ?x");
        QVERIFY(QDir().mkpath(app));
        // Set after the window was built: the folder is looked up when the report is written, not
        // remembered from the start.
        qputenv("TARVISK_APP_DIR", app.toUtf8());
        w_->coverage_results = coverage();
        const auto [path, error] = w_->build_analysis_report(true);
        QVERIFY(!error);
        QCOMPARE(*path, QDir(app).filePath("_data/reports/rapor_20250302_140305.html"));
        QCOMPARE(rec_.opened, QStringList({*path}));
        const QUrl url = QUrl::fromLocalFile(rec_.opened[0]);
        // An absolute path must give exactly three slashes; a fourth would mean that a slash was
        // added twice.
        QVERIFY2(url.toString(QUrl::FullyEncoded).startsWith("file:///"), qPrintable(url.toString()));
        QVERIFY2(!url.toString(QUrl::FullyEncoded).startsWith("file:////"), qPrintable(url.toString()));
        QVERIFY(url.toString(QUrl::FullyEncoded).contains("%23"));
        QCOMPARE(url.toLocalFile(), *path);
        QVERIFY(QFileInfo(url.toLocalFile()).isFile());
    }
};

QTEST_MAIN(TestReportCommand)
#include "test_report_command.moc"
