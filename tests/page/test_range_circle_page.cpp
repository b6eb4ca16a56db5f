// The launch point's range circle on the real globe: drawn at its radius,
// replaced by the next one, removed, refused for input that is no number; a
// screenshot is saved.

#include "support/globe_window.h"
#include "support/window_test.h"

#include <QDir>
#include <QImage>
#include <QTest>
#include <QWebEngineView>

#include <memory>

using test_support::GlobeWindow;
using test_support::wait_until;

class TestRangeCirclePage : public QObject {
    Q_OBJECT

    std::unique_ptr<GlobeWindow> w;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QString shot(const QString& name) {
        const QString dir = qEnvironmentVariableIsSet("TARVISK_LOG_DIR") ? qEnvironmentVariable("TARVISK_LOG_DIR") : QDir::tempPath();
        return QDir(dir).filePath(name);
    }
    // Pixels of the circle's orange outline in the canvas.
    int orange_pixels(const QString& path) {
        const QImage img(path);
        int n = 0;
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2) {
                const QColor c = img.pixelColor(x, y);
                n += c.red() > 200 && c.green() > 120 && c.green() < 190 && c.blue() < 60;
            }
        return n;
    }

private slots:
    void initTestCase() {
        w = std::make_unique<GlobeWindow>();
        w->resize(1200, 800);
        const bool up = w->load_and_wait(60000);
        if (!up)
            for (const QString& l : w->console) qWarning("%s", qPrintable(l));
        QVERIFY2(up, "the page never reported its scene ready");
    }

    void circle_drawn_replaced_and_cleared() {
        value("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(32.0, 39.0, 350000)}), true");
        QVERIFY(value("showRangeCircle(39.0, 32.0, 52.191641182466874)").toBool());
        QCOMPARE(value("__ZEF.viewer.entities.getById('rangeCircle').ellipse.semiMajorAxis.getValue()").toDouble(),
                 52191.641182466874);
        QCOMPARE(value("__ZEF.viewer.entities.getById('rangeCircleCentre').label.text.getValue()").toString(),
                 QString("52.2 km"));
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
        // The outline may take a few frames to appear on a loaded machine: ask for frames until it does.
        const QString png = shot("range_circle.png");
        QVERIFY2(wait_until(
                     [&] {
                         value("__ZEF.viewer.scene.requestRender(), true");
                         QTest::qWait(300);
                         return w->save_canvas_png(png) && orange_pixels(png) > 50;
                     },
                     15000),
                 "no orange outline on the canvas");

        // A second circle replaces the first.
        QVERIFY(value("showRangeCircle('39.5', '32.5', '20')").toBool());
        QCOMPARE(value("__ZEF.viewer.entities.values.filter(function (e) { return e.id.indexOf('rangeCircle') === 0; }).length").toInt(), 2);
        QCOMPARE(value("ZEF.rangeCircle.km").toDouble(), 20.0);

        QVERIFY(value("clearRangeCircle()").toBool());
        QVERIFY(value("!__ZEF.viewer.entities.getById('rangeCircle') && ZEF.rangeCircle === null").toBool());
        QVERIFY(!value("clearRangeCircle()").toBool());  // nothing left to clear

        for (const char* bad : {"showRangeCircle(NaN, 32, 10)", "showRangeCircle(39, 'doğu', 10)", "showRangeCircle(39, 32, 0)",
                                "showRangeCircle(39, 32, -5)"}) {
            QVERIFY2(!value(bad).toBool(), bad);
            QVERIFY2(value("!__ZEF.viewer.entities.getById('rangeCircle')").toBool(), bad);
        }
    }
};

QTEST_MAIN(TestRangeCirclePage)
#include "test_range_circle_page.moc"
