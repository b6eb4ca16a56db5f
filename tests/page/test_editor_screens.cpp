// The RCS polar plot and the launch-point editor on a real display, read back
// from the screen and saved as PNGs in the test's log folder.

#include "views/editor_dialogs.h"
#include "views/number_field.h"
#include "window/shell_dialogs.h"

#include "peer/routes_store_api.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/store_peer.h"
#include "support/xlsx_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QtCharts/QLineSeries>

#include <cmath>
#include <numbers>

namespace {

QString shot_dir() { return qEnvironmentVariable("TARVISK_LOG_DIR", QDir::tempPath()); }

QImage screenshot(QWidget& w, const QString& name) {
    QTest::qWait(400);
    const QRect g = w.frameGeometry();
    QImage img = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
    img.save(QDir(shot_dir()).filePath(name));
    return img;
}

// Pixels clearly darker than the background: text and frames are drawn.
int dark_pixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            if (qGray(img.pixel(x, y)) < 120) ++n;
    return n;
}

// Strongly blue pixels: the plotted line (the chart's first series colour).
int blue_pixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.blue() > c.red() + 80 && c.blue() > 150) ++n;
        }
    return n;
}

}  // namespace

class TestEditorScreens : public QObject {
    Q_OBJECT
private slots:
    void rcs_plot_on_screen() {
        // A fighter-like model: small nose-on, large broadside, every 10°.
        std::vector<double> a, v;
        for (int d = 0; d < 360; d += 10) {
            a.push_back(d * std::numbers::pi / 180.0);
            const double dbsm = 0.0 + 12.0 * std::fabs(std::sin(d * std::numbers::pi / 180.0));
            v.push_back(std::pow(10.0, dbsm / 10.0));
        }
        shell_dialogs::RcsPlotDialog d("Hedef-1", a, v);
        d.move(40, 40);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QImage img = screenshot(d, "rcs_plot.png");
        QVERIFY(!img.isNull());
        QVERIFY(img.width() >= 620 && img.height() >= 640);
        QVERIFY(blue_pixels(img) > 300);
        QVERIFY(dark_pixels(img) > 200);
        QCOMPARE(d.series()->points().size(), 36);
        QVERIFY(d.save_png(QDir(shot_dir()).filePath("rcs_plot_canvas.png")));
    }

    void ballistic_dialog_on_screen() {
        store_peer::set_client_settings();
        store_peer::StorePeer peer;
        QVERIFY2(peer.ok(), peer.error().c_str());
        account_control::account_control()._set_store_link(std::make_shared<store_link::StoreLink>(peer.url(), 2));
        xlsx_fixture::SheetSpec s;
        s.rows = {{"name", "mass", "drag", "area", "thrust", "isp", "burn_time", "quasi", "range_km"},
                  {"Kısa Menzil Balistik", 3800, 0.32, 0.55, 180000, 240, 45, false, 280},
                  {"Yarı Balistik Taktik", 2500, 0.28, 0.38, 110000, 230, 40, true, 0}};
        peer::store::put_data_file(peer.ctx(), "rocket.xlsx", xlsx_fixture::bytes({s}));
        uplink_monitor::UplinkMonitorManager monitor(peer.url(), 10.0, 1.0);
        monitor._set_connected(true);

        const Json models{{"savasci", Json{{"name", "Savaşçı Uçak"}}}, {"iha", Json{{"name", "İHA"}}}};
        editor_dialogs::BallisticDialog d(nullptr, Json(), models);
        d.name_edit->setText("Fırlatma Noktası 1");
        d.rcs_combo->setCurrentIndex(1);
        d.move(40, 40);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QImage img = screenshot(d, "ballistic_dialog.png");
        QVERIFY(!img.isNull());
        QCOMPARE(d.cmb_preset->currentText(), QString::fromUtf8("Kısa Menzil Balistik"));
        QCOMPARE(d.mass_edit->text(), QStringLiteral("3800.0"));
        const int available = QGuiApplication::primaryScreen()->availableGeometry().height();
        QVERIFY(d.height() <= std::max(300, available - 80));
        QVERIFY(dark_pixels(img) > 500);
        // Nothing of the form is cut off at the fixed width.
        QVERIFY(d.content->minimumSizeHint().width() <= d.scroll->viewport()->width());
        // Scrolled to the end the buttons stay in view below the form.
        d.scroll->ensureWidgetVisible(d.max_range_edit);
        screenshot(d, "ballistic_dialog_scrolled.png");
        d.close();
        account_control::account_control()._set_store_link(nullptr);
    }
};

QTEST_MAIN(TestEditorScreens)
#include "test_editor_screens.moc"
