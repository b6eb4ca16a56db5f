// The HTML analysis report in a real web engine on a display: the header's
// gradient, the cards, the status colours as rendered, and a screenshot of
// the whole page in the test's log folder.

#include "analysis/report_writer.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

QString shot_dir() { return qEnvironmentVariable("TARVISK_LOG_DIR", QDir::tempPath()); }

QVariant eval(QWebEnginePage* page, const QString& js) {
    QVariant out;
    bool done = false;
    page->runJavaScript(js, [&](const QVariant& v) {
        out = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000)) return QVariant();
    return out;
}

bool near(QColor a, QColor b, int tol = 30) {
    return std::abs(a.red() - b.red()) < tol && std::abs(a.green() - b.green()) < tol && std::abs(a.blue() - b.blue()) < tol;
}

}  // namespace

class TestReportView : public QObject {
    Q_OBJECT
private slots:
    void report_renders_with_its_colours() {
        QTemporaryDir dir;
        const QString path = dir.filePath("rapor.html");
        report_writer::set_clock([] { return QDateTime(QDate(2025, 3, 2), QTime(14, 3, 5)); });
        const Json radars = Json::array({Json{{"name", "Batı <Ana>"}, {"lat", 39.5}, {"lon", 30.3}, {"range", 150.0},
                                              {"tx_power_dbm", 60.0}, {"gain_db", 35.0}, {"frequency_ghz", 3.1}},
                                         Json{{"name", "Doğu & Yedek"}, {"lat", 39.5}, {"lon", 30.8}, {"range", 90.0}}});
        const Json det = Json::array({Json{{"radar_name", "Batı <Ana>"}, {"detection_prob", 0.9}, {"snr", 18.0}},
                                      Json{{"radar_name", "Doğu & Yedek"}, {"detection_prob", 0.45}, {"snr", 9.0}},
                                      Json{{"radar_name", "Kuzey"}, {"detection_prob", 0.1}, {"snr", 2.0}}});
        const Json cov = Json::array({Json{{"radar_name", "Batı <Ana>"}, {"coverage", {{"300.0", {40.0, 0.0, 55.0}}, {"1000.0", {80.0, 90.0}}}}}});
        const Json flights = Json{{"Kuzey", {{"total_dist", 82.4}, {"min_alt", 300.0}, {"max_alt", 300.0}, {"num_points", 9}}}};
        const Json weather = Json{{"temp_c", -3.5}, {"cloud_cover", 75}, {"rain_mmh", 1.2}, {"pressure_hpa", 1002.0}};
        report_writer::generate_analysis_report(det, cov, radars, flights, weather, path);
        report_writer::set_clock(nullptr);

        QWebEngineView view;
        view.resize(1000, 960);
        view.move(0, 0);
        QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
        view.load(QUrl::fromLocalFile(path));
        view.show();
        QVERIFY(loaded.wait(30000));
        QVERIFY(loaded.first().first().toBool());
        QCOMPARE(eval(view.page(), "document.querySelectorAll('.card').length").toInt(), 5);
        QCOMPARE(eval(view.page(), "getComputedStyle(document.querySelector('.status-bad')).color").toString(),
                 QString("rgb(198, 40, 40)"));
        QCOMPARE(eval(view.page(), "getComputedStyle(document.querySelector('.status-warn')).color").toString(),
                 QString("rgb(245, 127, 23)"));
        QCOMPARE(eval(view.page(), "getComputedStyle(document.querySelector('.status-good')).color").toString(),
                 QString("rgb(46, 125, 50)"));
        QVERIFY(eval(view.page(), "getComputedStyle(document.querySelector('.header')).backgroundImage")
                    .toString()
                    .startsWith("linear-gradient"));
        QCOMPARE(eval(view.page(), "document.querySelectorAll('script, b').length").toInt(), 0);

        QTest::qWait(800);
        const QRect g = view.frameGeometry();
        const QImage img =
            QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
        QVERIFY(!img.isNull());
        img.save(QDir(shot_dir()).filePath("report_view.png"));
        qInfo("screenshot: %s", qPrintable(QDir(shot_dir()).filePath("report_view.png")));
        // The header band is the dark blue of the gradient, the page around it light grey.
        const QRect header(g.width() / 2 - 100, 40, 200, 20);
        QVERIFY(near(img.pixelColor(60, 60), QColor(0x1a, 0x23, 0x7e), 40) ||
                near(img.pixelColor(header.center()), QColor(0x1f, 0x2c, 0x88), 40));
        QVERIFY(near(img.pixelColor(5, img.height() - 5), QColor(0xf5, 0xf5, 0xf5), 12));
    }
};

QTEST_MAIN(TestReportView)
#include "test_report_view.moc"
