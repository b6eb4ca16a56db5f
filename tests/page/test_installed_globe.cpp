// The installed copy's page: the built tree is installed into a temporary root
// (DESTDIR), the resources are taken from its share/tarvisk as the package
// layout gives them, and the main window loads its globe from there, draws a
// radar's coverage and is photographed.

#include "window/desk_shell.h"

#include "utils/helpers.h"
#include "window/custom_web_page.h"
#include "window/bridge.h"
#include "support/globe_window.h"
#include "support/window_test.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

namespace {

std::string js(const Json& v) { return json_text::dumps(v); }

// A radar on a ridge north of Ankara: 140 km, shadowed to the east, at two altitudes.
Json coverage() {
    Json az = Json::array(), low = Json::array(), high = Json::array();
    for (int a = 0; a < 360; ++a) {
        az.push_back(double(a));
        low.push_back(a >= 60 && a <= 120 ? 45.0 : 110.0);
        high.push_back(a >= 75 && a <= 100 ? 95.0 : 150.0);
    }
    return Json{{"azimuths", az},
                {"radar_pos", {{"lat", 39.93}, {"lon", 32.86}, {"alt", 900.0}}},
                {"radar_name", "Çubuk Radarı"},
                {"coverage", {{"1000", low}, {"3000", high}}},
                {"hedef_referans", "AGL"},
                {"hedef_qnh_hpa", nullptr},
                {"span_deg", 360.0}};
}

}  // namespace

class TestInstalledGlobe : public QObject {
    Q_OBJECT
    QTemporaryDir root;
    QString share;
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }

private slots:
    void initTestCase() {
        QVERIFY(root.isValid());
        QProcess install;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DESTDIR", root.path());
        install.setProcessEnvironment(env);
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start("cmake", {"--install", QCoreApplication::applicationDirPath() + "/..", "--prefix", "/usr"});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
        share = QDir::cleanPath(root.path() + "/usr/share/tarvisk");
        const auto found = helpers::find_resource_dir((root.path() + "/usr/bin").toStdString(), {});
        QCOMPARE(QString::fromStdString(found.dir), share);
        QVERIFY(found.installed);
        helpers::set_resource_dir(found.dir, found.installed);

        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
    }

    void the_page_comes_from_the_installed_copy() {
        QCOMPARE(w->web->url(), QUrl::fromLocalFile(share + "/assets/cesium_scene.html"));
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the installed page never reported its scene ready");
        // Cesium and milsymbol were loaded from beside the page, not from the source tree.
        QVERIFY(value("typeof Cesium === 'object' && typeof ms === 'object'").toBool());
        const QString base = QUrl::fromLocalFile(share + "/assets/").toString();
        // Every script file of the page; the web channel's own comes from Qt's resources.
        const QString strays =
            value("Array.prototype.filter.call(document.scripts, function (s) { return s.src && s.src.indexOf('qrc:') !== 0"
                  " && s.src.indexOf(" + QString::fromStdString(js(base.toStdString())) + ") !== 0; })"
                  ".map(function (s) { return s.src; }).join(' ')")
                .toString();
        QCOMPARE(strays, QString());
        QVERIFY(value("Array.prototype.some.call(document.scripts, function (s) { return /Cesium\\/Cesium\\.js$/.test(s.src); })")
                    .toBool());
    }

    void coverage_drawn_and_photographed() {
        w->run_js(QString::fromStdString("visualizeCoverage && visualizeCoverage(" + js(coverage()) + ", " +
                                         js(Json{{"1000", "#2ecc71"}, {"3000", "#3498db"}}) + ");"));
        QVERIFY(wait_until([&] { return value("ZEF.coverageByRadar.length").toInt() == 1; }, 5000));
        w->run_js("window.flyTo(32.86, 39.6, 700000);");
        QTest::qWait(2500);
        QTest::qWait(1500);  // ground geometry arrives from the web workers
        const QString png = test_support::save_screenshots(*w, "installed_main_window");
        QVERIFY2(!png.isEmpty(), "the installed page gave no picture");
        for (const QString& l : console) QVERIFY2(!l.contains("[JS ERROR]"), qPrintable(l));
    }

    void cleanupTestCase() {
        test_support::close_quietly(w);
        helpers::set_resource_dir("");
    }
};

QTEST_MAIN(TestInstalledGlobe)
#include "test_installed_globe.moc"
