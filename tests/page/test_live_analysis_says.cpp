// A live analysis that finds nothing says so, in the real window on the real
// globe: an aircraft far beyond the one active radar's horizon, its card open
// and its analysis started from the card's button, reads that the run found no
// detection instead of "waiting…" for ever; with the radar switched off the
// card says why no run starts, on an ASTERIX track's card and a web flight's.

#include "window/desk_shell.h"

#include "config.h"
#include "support/window_test.h"
#include "window/custom_web_page.h"

#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

class TestLiveAnalysisSays : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // The open card's "Live analysis" row, as text ("" without one).
    QString analysis_row() {
        return value("(function(){var b=document.getElementById('zefInfoBody'); if (!b) return '';"
                     " for (var i=0;i<b.rows.length;i++) if (b.rows[i].cells[0].textContent==='Live analysis')"
                     " return b.rows[i].cells[1].textContent; return '';})()")
            .toString();
    }
    void update(const Json& tracks) { w->_on_asterix_flights_updated(QString::fromStdString(json_text::dumps(tracks))); }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        test_support::grant({"run_live_analysis"});
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
    }
    void cleanupTestCase() {
        if (w) test_support::close_quietly(w);
        test_support::sign_out();
        config::reset_overrides();
    }

    void a_run_that_finds_nothing_says_so() {
        w->radars = Json::array({Json{{"name", "Kuzey"}, {"id", "r-k"}, {"lat", 39.0}, {"lon", 30.0}, {"alt", 100.0},
                                      {"range", 100.0}}});
        w->rcs_models = Json{{"M1", Json{{"name", "M1"}, {"angle_rcs", Json{{"0", 10}}}}}};
        w->page().set_rcs_models(Json::array({"M1"}));
        // 500 km north at 300 m: far below the radar's horizon.
        const Json far = Json::array({Json{{"id", "FAR1"}, {"callsign", "FAR1"}, {"lat", 43.5}, {"lon", 30.0}, {"alt_m", 300.0},
                                           {"heading", 0}, {"speed_kmh", 500.0}}});
        update(far);
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('asterix').entities.getById('asterix_FAR1')").toBool(); }, 10000));
        QVERIFY(wait_until([&] { return value("(__ZEF.rcsModels || []).length").toInt() == 1; }, 5000));
        // As the user starts it: the card, its RCS choice, its button.
        QVERIFY(value("ZEF.asterixKartiGoster('FAR1')").toBool());
        value("document.getElementById('zefAsterixRcs').value = 'M1', 1");
        value("Array.from(document.querySelectorAll('#zefInfoActions button'))"
              ".find(function (b) { return /Start live analysis/.test(b.textContent); }).click(), 1");
        QVERIFY(wait_until([&] { return w->asterix_live_analysis_id.has_value(); }, 5000));
        QString row;
        QVERIFY2(wait_until([&] {
                     row = analysis_row();
                     return row.startsWith("No detection");
                 }, 60000),
                 qPrintable("the card reads: " + row));
        QCOMPARE(row, QString("No detection: the active radar does not detect it here"));
        // The next update keeps saying it (a new run follows and finds nothing again).
        update(far);
        QTest::qWait(1500);
        QVERIFY(wait_until([&] { return !w->_ast_live_thr; }, 30000));
        QCOMPARE(analysis_row(), QString("No detection: the active radar does not detect it here"));

        // The radar switched off: no run can start, and the card says why.
        w->radars[0]["active"] = false;
        update(far);
        QVERIFY2(wait_until([&] { return analysis_row() == "Not run: no active radar"; }, 10000), qPrintable(analysis_row()));
        qInfo("screenshot: %s", qPrintable(test_support::save_screenshots(*w, "live_analysis_says")));

        // Stopped from the card: the row goes.
        value("Array.from(document.querySelectorAll('#zefInfoActions button'))"
              ".find(function (b) { return /Stop live analysis/.test(b.textContent); }).click(), 1");
        QVERIFY(wait_until([&] { return !w->asterix_live_analysis_id.has_value(); }, 5000));

        // A web flight under analysis with no radar on: its card says so too.
        w->fr24_live_analysis_id = QString("F1");
        w->_on_fr24_flights_updated(R"([{"id": "F1", "callsign": "PGT9", "lat": 41.0, "lon": 29.0, "alt_m": 3000}])");
        QVERIFY(wait_until([&] { return value("!!__ZEF.fr24.ds.entities.getById('fr24_F1')").toBool(); }, 10000));
        QVERIFY(value("ZEF.fr24KartiGoster('F1')").toBool());
        QVERIFY2(wait_until([&] { return analysis_row() == "Not run: no active radar"; }, 5000), qPrintable(analysis_row()));
        w->fr24_live_analysis_id.reset();
        for (const QString& l : console)
            QVERIFY2(!l.contains("[JS ERROR]") && !l.contains("[Queue] script failed"), qPrintable(l));
    }
};

QTEST_MAIN(TestLiveAnalysisSays)
#include "test_live_analysis_says.moc"
