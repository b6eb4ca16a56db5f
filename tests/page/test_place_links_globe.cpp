// Esc and the link pick on the real globe: Esc's two scripts end a drawing and a
// measurement through the tools' busy flags; a pick reported by the page over the
// web channel reopens the place dialog with the picked link.

#include "window/desk_shell.h"

#include "config.h"
#include "support/window_test.h"
#include "views/pin_board.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QLineEdit>
#include <QTest>
#include <QWebEngineView>

#include <deque>

using test_support::wait_until;

class TestPlaceLinksGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        w->resize(1400, 900);
        QVERIFY(test_support::show_until_scene_ready(*w, console));
    }
    void cleanupTestCase() { test_support::close_quietly(w); }

    void escape_ends_drawing_and_measuring() {
        QCOMPARE(value("ZEF_Draw._isDrawing").toBool(), false);
        QCOMPARE(value("ZEF_Measure._isActive").toBool(), false);
        QVERIFY(value("ZEF_Draw.start('polygon') && ZEF_Draw.addPoint({lat: 39, lon: 32}) && ZEF_Draw._isDrawing").toBool());
        QVERIFY(value("ZEF_Measure.start('distance') && ZEF_Measure._isActive").toBool());
        w->_on_escape();
        QVERIFY(wait_until([&] { return !value("ZEF_Draw.isActive() || ZEF_Measure.isActive()").toBool(); }, 10000));
        w->_on_escape();  // nothing busy: still quiet
        QTest::qWait(300);
        for (const QString& l : console) QVERIFY2(!l.contains("Uncaught"), qPrintable(l));
    }

    void pick_reported_by_the_page() {
        test_support::grant({"manage_pins"});
        w->places = json_text::loads(R"([
            {"id": "a", "category": "x", "name": "A", "lat": 39.9, "lon": 32.8, "alt": 900, "links": []},
            {"id": "b", "category": "x", "name": "B", "lat": 39.8, "lon": 32.9, "alt": 900, "links": []}])");
        std::vector<Json> seen;
        std::deque<std::function<int(pin_board::PlaceDialog&)>> steps{
            [](pin_board::PlaceDialog& d) {
                d.txt_name->setText("A yeni");
                d._link_from_map();
                return d.result();
            },
            [](pin_board::PlaceDialog&) { return 0; }};
        w->_place_dialog_run = [&](pin_board::PlaceDialog& d) {
            seen.push_back(Json{{"name", d.txt_name->text().toStdString()}, {"links", d._pending_links}});
            auto f = steps.front();
            steps.pop_front();
            return f(d);
        };
        w->edit_place_by_id("a");
        QVERIFY(w->_link_selection_mode);
        value("window.qtObject.onPlaceClicked(JSON.stringify({placeId: 'b'})), true");
        QVERIFY(wait_until([&] { return seen.size() == 2; }, 10000));
        QCOMPARE(seen[1]["name"], Json("A yeni"));
        QCOMPARE(seen[1]["links"], json_text::loads(R"([{"target_id": "b", "target_name": "B", "note": ""}])"));
        test_support::sign_out();
    }
};

QTEST_MAIN(TestPlaceLinksGlobe)
#include "test_place_links_globe.moc"
