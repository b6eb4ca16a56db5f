// The RCS polar plot (points, orientation, log radius, grid, legend, toolbar,
// PNG) and the About box (size, flags, version, logo, missing version).

#include "window/shell_dialogs.h"

#include "config.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QPolarChart>
#include <QtCharts/QValueAxis>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <numbers>

using shell_dialogs::AboutDialog;
using shell_dialogs::RcsPlotDialog;

namespace {

// 0..350° every 10°, the values spread over three decades.
void model(std::vector<double>& a, std::vector<double>& v) {
    // Angles go in as radians, 36 of them. The values repeat every 90°: 0° gives 0.1, 30° gives 1,
    // 60° gives 10 and 80° gives about 46.4, the largest. The axis limits expected below follow
    // from that 0.1 and 46.4.
    for (int d = 0; d < 360; d += 10) {
        a.push_back(d * std::numbers::pi / 180.0);
        v.push_back(std::pow(10.0, (d % 90) / 30.0 - 1.0));
    }
}

}  // namespace

// Each slot builds its own dialogs and reads the chart, toolbar and labels through their public
// members. The config overrides are the one state the slots share: the two About tests change
// APP_VERSION, so they have to put it back for whatever runs next.
class TestRcsAbout : public QObject {
    Q_OBJECT
private slots:
    // A failed QVERIFY returns from its slot at once and skips the reset at the end of
    // about_without_version, so the overrides are dropped here as well.
    void cleanupTestCase() { config::reset_overrides(); }

    void plot_points_and_axes() {
        std::vector<double> a, v;
        model(a, v);
        RcsPlotDialog d("Hedef-1", a, v);
        QCOMPARE(d.windowTitle(), QString::fromUtf8("RCS – Hedef-1"));
        QVERIFY(d.minimumWidth() >= 620 && d.minimumHeight() >= 640);
        QCOMPARE(d.chart()->title(), QStringLiteral("Hedef-1"));
        QCOMPARE(d.chart()->series().size(), 1);
        QCOMPARE(d.series()->name(), QString::fromUtf8("RCS (m²)"));
        const auto pts = d.series()->points();
        QCOMPARE(pts.size(), 36);
        for (int i = 0; i < 36; ++i) {
            // The dialog was given radians, but the series holds degrees. An absolute tolerance is
            // used because the conversion rounds and the first angle is 0, where a relative
            // comparison is of no use.
            QVERIFY(std::fabs(pts[i].x() - 10.0 * i) < 1e-9);
            QCOMPARE(pts[i].y(), v[std::size_t(i)]);
        }
        // An open line: the last point is 350°, not a return to the first.
        QVERIFY(std::fabs(pts.back().x() - 350.0) < 1e-9);
        QCOMPARE(d.radial_axis()->base(), 10.0);
        // The smallest value, 0.1, would sit on the centre: the radius starts a decade lower.
        QCOMPARE(d.radial_axis()->min(), 0.01);
        // The largest value, about 46.4, is rounded up to the next full decade.
        QCOMPARE(d.radial_axis()->max(), 100.0);
        QCOMPARE(d.angular_axis()->min(), 0.0);
        QCOMPARE(d.angular_axis()->max(), 360.0);
        auto* labels = qobject_cast<QCategoryAxis*>(d.angular_axis());
        QVERIFY(labels);
        QCOMPARE(labels->categoriesLabels(), (QStringList{"0°", "45°", "90°", "135°", "180°", "225°", "270°", "315°"}));
        // The label texts alone would pass even if they were spread wrongly; this ties the text
        // "90°" to the angle 90.
        QCOMPARE(labels->endValue("90°"), 90.0);
        for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(d.angular_axis()), static_cast<QAbstractAxis*>(d.radial_axis())}) {
            QCOMPARE(axis->gridLinePen().style(), Qt::DashLine);
            QVERIFY(std::fabs(axis->gridLinePen().color().alphaF() - 0.6) < 0.01);
        }
        QVERIFY(d.chart()->legend()->isVisible());
        QCOMPARE(d.chart()->legend()->markers(d.series()).size(), 1);
    }

    void zero_at_top_clockwise() {
        std::vector<double> a, v;
        model(a, v);
        RcsPlotDialog d("Hedef-1", a, v);
        // Pixel positions mean something only once the chart has been laid out, so the dialog is
        // sized, shown and exposed before any are read.
        d.resize(720, 760);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QPointF centre = d.chart()->plotArea().center();
        const QPointF top = d.chart()->mapToPosition(QPointF(0.0, 10.0), d.series());
        const QPointF right = d.chart()->mapToPosition(QPointF(90.0, 10.0), d.series());
        // Pixel y grows downwards, so a point above the centre has the smaller y.
        QVERIFY2(std::fabs(top.x() - centre.x()) < 1.0 && top.y() < centre.y() - 10, "0° is not at the top");
        QVERIFY2(std::fabs(right.y() - centre.y()) < 1.0 && right.x() > centre.x() + 10, "90° is not on the right");
        // A decade further out lies an equal step further from the centre.
        const double r1 = centre.y() - d.chart()->mapToPosition(QPointF(0.0, 1.0), d.series()).y();
        const double r10 = centre.y() - top.y();
        const double r100 = centre.y() - d.chart()->mapToPosition(QPointF(0.0, 100.0), d.series()).y();
        // On the axis from 0.01 to 100, the radii 1, 10 and 100 lie at 1/2, 3/4 and the whole of
        // the plot radius, so both steps are a quarter. A linear axis would give steps in the
        // ratio 9 to 90.
        QVERIFY(std::fabs((r10 - r1) - (r100 - r10)) < 1.0);
    }

    void toolbar_zoom_and_png() {
        std::vector<double> a, v;
        model(a, v);
        RcsPlotDialog d("Hedef-1", a, v);
        QStringList actions;
        for (QAction* act : d.toolbar->actions())
            if (!act->isSeparator()) actions << act->text();
        QCOMPARE(actions, (QStringList{"Zoom In", "Zoom Out", "Reset", QString::fromUtf8("Save PNG…")}));
        d.zoom_in();
        QVERIFY(d.radial_axis()->max() < 100.0);
        // Zooming moves the outer end only; the centre stays at the same value.
        QCOMPARE(d.radial_axis()->min(), 0.01);
        // Back to the full range first, so that the zoom out below is measured from 100 and not
        // from the zoomed-in limit.
        d.reset_zoom();
        QCOMPARE(d.radial_axis()->max(), 100.0);
        d.zoom_out();
        QVERIFY(d.radial_axis()->max() > 100.0);

        QTemporaryDir dir;
        d.resize(720, 760);
        QVERIFY(d.save_png(dir.filePath("rcs.png")));
        // Loading the file again shows that it decodes as an image, not merely that something was
        // written.
        QImage img(dir.filePath("rcs.png"));
        QVERIFY(!img.isNull());
        QVERIFY(!d.save_png(dir.filePath("missing/folder/rcs.png")));
    }

    void values_a_log_radius_cannot_show() {
        // Only 2.0 has a place on a log radius. Zero and negatives have no logarithm, and NaN
        // needs its own care because a test such as v <= 0 is false for it.
        RcsPlotDialog d("X", {0.0, 0.5, 1.0, 1.5}, {2.0, 0.0, -1.0, std::nan("")});
        QCOMPARE(d.series()->points().size(), 1);
        // With two angles and one value, only the complete pair is plotted.
        RcsPlotDialog uneven("Y", {0.0, 0.5}, {5.0});
        QCOMPARE(uneven.series()->points().size(), 1);
        // 5 lies inside the decade from 1 to 10, so no extra decade is added below it, unlike the
        // 0.1 case above.
        QCOMPARE(uneven.radial_axis()->min(), 1.0);
        QCOMPARE(uneven.radial_axis()->max(), 10.0);
    }

    void about_box() {
        // Set before the dialog is built, since the constructor reads the version. The angle
        // brackets check escaping: the label holds rich text, where a raw <beta> would be taken as
        // a tag.
        config::set("APP_VERSION", "2.5.0-test <beta>");
        AboutDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("About"));
        QCOMPARE(d.size(), QSize(450, 250));
        QCOMPARE(d.minimumSize(), QSize(450, 250));
        QCOMPARE(d.maximumSize(), QSize(450, 250));
        QVERIFY(!(d.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(!d.logo_pixmap.isNull());
        QCOMPARE(d.icon_label->pixmap().size(), QSize(64, 64));
        QVERIFY(d.text_label->wordWrap());
        QVERIFY(d.text_label->text().startsWith("<b>Tarvisk</b><br><b>Version:</b> 2.5.0-test &lt;beta&gt;"));

        // The logo is stretched over the whole box at 0.7 opacity: a corner shows it.
        d.show();
        const QImage with_logo = d.grab().toImage();
        // The picture is kept for looking at; the result of save() is not checked, so a failed
        // write does not fail the test.
        with_logo.save(QString::fromLocal8Bit(qgetenv("TARVISK_LOG_DIR")) + "/about_box.png");
        // The same dialog is grabbed again without its logo, so a pixel that differs between the
        // two images differs because of the logo.
        d.logo_pixmap = QPixmap();
        const QImage plain = d.grab().toImage();
        QVERIFY(with_logo.pixel(2, 2) != plain.pixel(2, 2));
        // Together with (2, 2) this covers opposite corners of the 450 by 250 box, each about two
        // pixels in from the edges.
        QVERIFY(with_logo.pixel(447, 247) != plain.pixel(447, 247));
        // ...but neither its graphic nor its bars cross the text: the text panel
        // looks the same with the logo behind it as without.
        const QRect panel = d.text_label->geometry().adjusted(4, 4, -4, -4);
        // Largest difference of any one colour channel over the panel, which was inset by 4 pixels
        // to leave out the label's edge. A pixel whose channels differ by 3, 7 and 2 counts as 7
        // and still passes the limit of 8.
        int worst = 0;
        for (int y = panel.top(); y <= panel.bottom(); ++y)
            for (int x = panel.left(); x <= panel.right(); ++x) {
                const QColor a = with_logo.pixelColor(x, y), b = plain.pixelColor(x, y);
                worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                  std::abs(a.blue() - b.blue())});
            }
        QVERIFY2(worst < 8, qPrintable(QString("the logo shows through the text by %1 levels").arg(worst)));

        // A long version wraps; the box keeps its size.
        config::set("APP_VERSION", std::string(300, '9'));
        AboutDialog long_one;
        long_one.show();
        QCOMPARE(long_one.size(), QSize(450, 250));
    }

    void about_without_version() {
        // Unsetting is not the same as resetting: it makes the key absent, hiding the default too,
        // while reset_overrides() below brings the default 0.1.0 back.
        config::unset("APP_VERSION");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, AboutDialog());
        config::reset_overrides();
        AboutDialog ok;
        QVERIFY(ok.text_label->text().contains("0.1.0"));
    }
};

QTEST_MAIN(TestRcsAbout)
#include "test_rcs_about.moc"
