// ASTERIX tracks on the real globe: entities kept by id and updated in place,
// symbol turned by heading, labels, identity look, the analysis ring and mark,
// the info card's RCS choice and toggle, an open card following its aircraft to
// a new track, clearing, and the time for 5,000 tracks.

#include "support/globe_window.h"
#include "support/window_test.h"

#include <QElapsedTimer>
#include <QWebEngineView>
#include <QtTest>

using test_support::GlobeWindow;
using test_support::wait_until;

// One globe window serves all the slots, which run in the order they are declared. The card test
// uses the track T1 that the first test leaves on the globe, while the later ones bring their own
// tracks.
class TestAsterixGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<GlobeWindow> w;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // Builds the text of a script expression, not a value, so tests can add a property to it or
    // put !! in front to ask whether the entity exists. T1 becomes asterix_T1, the prefix the page
    // gives its entities.
    QString ent(const QString& id) { return "__ZEF.source('asterix').entities.getById('asterix_" + id + "')"; }

private slots:
    void initTestCase() {
        w = std::make_unique<GlobeWindow>();
        // Set before the page loads. The card test later waits for the page to call this operation
        // and reads the call from host.calls.
        w->host.offered = {"toggle_asterix_live_analysis"};
        const bool up = w->load_and_wait(60000);
        // Printed before the check, because a failed QVERIFY leaves the function at once.
        if (!up)
            for (const QString& l : w->console) qWarning("%s", qPrintable(l));
        QVERIFY(up);
    }

    void tracks_updated_in_place() {
        // Seven entries, of which three become entities. The ones with a NaN latitude, with no
        // position, and the two that are not records are dropped. A latitude given as text and a
        // numeric id are accepted. The last entry has no id and is named after its index in the
        // list, 6 counting from zero.
        w->run_js(R"(updateAsterixTargets([
            {id: 'T1', lat: 41, lon: 29, alt_m: 1500, heading: 90, callsign: 'THY1 '},
            {id: 7, lat: '40.5', lon: 28, flight_level: 95},
            {id: 'bad', lat: NaN, lon: 28}, {id: 'nopos'}, 'x', null,
            {lat: 39, lon: 27, alt_m: 'NaN'}]);)");
        QVERIFY(wait_until([&] { return value("__ZEF.source('asterix').entities.values.length").toInt() == 3; }, 5000));
        QVERIFY(value("!" + ent("bad")).toBool());
        QVERIFY(value("!!" + ent("6")).toBool());  // id-less record keyed by its position
        // The call sign loses its trailing blank. Track 7 has no call sign or altitude in metres,
        // so its id and flight level stand in, with 95 padded to FL095.
        QCOMPARE(value(ent("T1") + ".label.text.getValue()").toString(), QString("THY1\n1500 m"));
        QCOMPARE(value(ent("7") + ".label.text.getValue()").toString(), QString("7\nFL095"));
        // Heading turns clockwise from north while a Cesium billboard turns counterclockwise, so
        // 90 degrees becomes minus a quarter turn.
        QVERIFY(qFuzzyCompare(value(ent("T1") + ".billboard.rotation.getValue()").toDouble(), -M_PI / 2));
        // Keeps the entity in the page so that its identity can be compared after the update. The
        // trailing 1 makes the expression return a number and not the entity itself.
        value("window.__kept = " + ent("T1") + ", 1");

        // The same id keeps its entity; a new position, heading and identity reach it.
        // The window's text form: a JSON text handed over as it came.
        w->run_js(R"(ZEF.APP6.teshisUygula('asterix:T1', '16'); )"
                  R"(updateAsterixTargets('[{"id": "T1", "lat": 41.5, "lon": 29, "alt_m": 2000, "heading": 180, )"
                  R"("is_analyzed": true, "live_det": {"snr": 20}}]');)");
        // A list replaces the one before it: the two tracks it leaves out are removed, and the
        // count falls from 3 to 1.
        QVERIFY(wait_until([&] { return value("__ZEF.source('asterix').entities.values.length").toInt() == 1; }, 5000));
        QVERIFY(value("window.__kept === " + ent("T1")).toBool());
        QCOMPARE(value(ent("T1") + ".zefLook").toString(), QString("hostile"));
        // 16 is the exercise's Faker: its letter stands before the name.
        QCOMPARE(value(ent("T1") + ".label.text.getValue()").toString(), QString("[K] T1\n2000 m"));
        // is_analyzed brings up the ring and live_det the mark, which is lime for an SNR of 20.
        // The card test gets red for -3.
        QVERIFY(value(ent("T1") + ".ellipse.show.getValue()").toBool());
        QVERIFY(value(ent("T1") + ".point.show.getValue()").toBool());
        QVERIFY(value(ent("T1") + ".point.color.getValue().equals(Cesium.Color.LIME)").toBool());
    }

    void card_offers_the_rcs_choice_and_toggles() {
        w->run_js("ZEF.rcsModelleriAyarla(['A', 'a', 'b']);");
        QVERIFY(wait_until([&] { return value("(__ZEF.rcsModels || []).length").toInt() == 3; }, 3000));
        QVERIFY(value("ZEF.asterixKartiGoster('T1')").toBool());
        // Three models and one further option make four. A and a stay apart, so names are compared
        // with their case.
        QCOMPARE(value("document.getElementById('zefAsterixRcs').options.length").toInt(), 4);
        value("document.getElementById('zefAsterixRcs').value = 'a', 1");
        value("Array.from(document.querySelectorAll('#zefInfoActions button')).find(b => /live analysis/.test(b.textContent)).click(), 1");
        QVERIFY(wait_until([&] { return !w->host.calls.empty() && w->host.calls.back().op == "toggle_asterix_live_analysis"; }, 5000));
        // The window gets the track's own id without the asterix_ prefix, and the model as it was
        // picked: a, not A.
        QCOMPARE(w->host.calls.back().args, (Json::array({"T1", "a"})));

        // A result shown on the card; a stop takes the ring away.
        w->run_js(R"(ZEF.asterixAnalizSonucu("T1", {"snr": -3, "radar_name": "R<b>1</b>"}, true);)");
        // The name has to appear with its tags as plain characters. Had the card taken it as
        // markup, the text would read R1.
        QVERIFY(wait_until([&] { return value("document.getElementById('zefInfoBody').textContent").toString().contains("R<b>1</b>"); }, 3000));
        QVERIFY(value(ent("T1") + ".point.color.getValue().equals(Cesium.Color.RED)").toBool());
        w->run_js(R"(ZEF.asterixAnalizSonucu("T1", null, false);)");
        QVERIFY(wait_until([&] { return !value(ent("T1") + ".ellipse.show.getValue()").toBool(); }, 3000));
    }

    // The open card of a track that leaves goes to the track that carries on its
    // aircraft (a category switch): by where, how high and when each was heard;
    // else it says the track was lost.
    void an_open_card_follows_its_aircraft() {
        // gone and next are pieces of a script record, pasted in after the id, so they must be
        // valid script fields. next brings its own position, while gone is placed by the test.
        struct Case {
            const char* name;
            const char* gone;  // the card's track, at 39.9 N 32.8 E
            const char* next;  // the one the next list has
            bool follows;
        };
        // The distance allowed grows with silence: after 30 s, 0.08 degrees of latitude (about 9
        // km) is followed and 0.135 (about 15 km) is not. Differing addresses outweigh an equal
        // code. The shared code 7000 counts only close by: 0.05 degrees, or 3 NM, is already too
        // far. A height of 6082 m against 900 m rules out a match even at the same spot.
        const Case cases[] = {
            {"CAT048 to CAT062 by its code", "mod3a: '3461'",
             "lat: 39.901, lon: 32.8, mod3a: '3461', icao_addr: '4BA9C1', callsign: 'WLOW1'", true},
            {"the same call sign, no code", "callsign: 'THY12'", "lat: 39.9, lon: 32.81, callsign: 'thy12 '", true},
            {"silent 30 s before it went, 9 km on", "mod3a: '3461', stale_s: 30", "lat: 39.98, lon: 32.8, mod3a: '3461'", true},
            {"silent 30 s before it went, 15 km on", "mod3a: '3461', stale_s: 30", "lat: 40.035, lon: 32.8, mod3a: '3461'", false},
            {"the same code 17,000 ft above", "mod3a: '3461', alt_m: 900",
             "lat: 39.9, lon: 32.8, mod3a: '3461', alt_m: 6082", false},
            {"the same code 60 km away", "mod3a: '3461'", "lat: 40.44, lon: 32.8, mod3a: '3461'", false},
            {"another address, the same code", "mod3a: '3461', icao_addr: '4BA9C1'",
             "lat: 39.9, lon: 32.8, mod3a: '3461', icao_addr: '4BA9C2'", false},
            {"a code many squawk, one place", "mod3a: '7000'", "lat: 39.9, lon: 32.8, mod3a: '7000'", true},
            {"a code many squawk, 3 NM on", "mod3a: '7000'", "lat: 39.95, lon: 32.8, mod3a: '7000'", false},
            {"nothing in common", "alt_m: 900", "lat: 39.9, lon: 32.8, alt_m: 900", false},
        };
        // Gives hidden, or the entity id and the card's text with a bar between them, so one read
        // shows whose card it is and what it says.
        const QString card = "(function(){var k=document.getElementById('zefInfoCard'); return k.hidden ? 'hidden' :"
                             " k.dataset.entityId + '|' + document.getElementById('zefInfoBody').textContent;})()";
        for (const Case& c : cases) {
            QCOMPARE(value(QString("updateAsterixTargets([{id: 'G', lat: 39.9, lon: 32.8, %1}])").arg(c.gone)).toInt(), 1);
            QVERIFY(value("ZEF.asterixKartiGoster('G')").toBool());
            // G leaves and N arrives in the same call, which is when the page has to decide
            // whether the card moves over.
            QCOMPARE(value(QString("updateAsterixTargets([{id: 'N', %1}])").arg(c.next)).toInt(), 1);
            const QString shown = value(card).toString();
            QVERIFY2(shown.startsWith(c.follows ? "asterix_N|" : "asterix_G|"), qPrintable(QString(c.name) + ": " + shown));
            // The comparison of two booleans demands exactly one outcome: either the card
            // followed, or it says the track was lost.
            QVERIFY2(shown.contains("Track lost") != c.follows, qPrintable(QString(c.name) + ": " + shown));
            // Followed, it is the new track's card, with its picker and toggle.
            if (c.follows) QCOMPARE(value("!!document.getElementById('zefAsterixRcs') && "
                                          "document.getElementById('zefAsterixToggle').textContent").toString(),
                                    QString("Start live analysis"));
            // Takes away the card and the tracks, so the next case does not start with anything
            // left from this one.
            value("(__ZEF.hideCard(), clearAsterixTargets(), 1)");
        }
    }

    void filter_then_clear() {
        w->run_js("updateAsterixTargets([{id: 'A', lat: 1, lon: 1}, {id: 'B', lat: 2, lon: 2}]); filterAsterixTargets('[\"B\"]');");
        QVERIFY(wait_until([&] { return value("__ZEF.asterix.filter && __ZEF.asterix.filter.size").toInt() == 1; }, 3000));
        // A filtered track is hidden but its entity stays, so it can still be looked up here.
        QVERIFY(!value(ent("A") + ".show").toBool());
        // A new list keeps the filter.
        w->run_js("updateAsterixTargets([{id: 'A', lat: 1.1, lon: 1}, {id: 'B', lat: 2, lon: 2}]);");
        QVERIFY(wait_until([&] { return value(ent("A") + ".position.getValue(Cesium.JulianDate.now()).x").isValid(); }, 3000));
        QVERIFY(!value(ent("A") + ".show").toBool());
        w->run_js("clearAsterixTargets();");
        QVERIFY(wait_until([&] { return value("__ZEF.source('asterix').entities.values.length").toInt() == 0; }, 3000));
    }

    // These ids are also names that each plain script object inherits. A lookup that took an
    // inherited member for a known track would lose them on the way in or leave them behind on the
    // way out, so both counts are checked.
    void ids_named_like_object_members_come_and_go() {
        const QString count = "__ZEF.source('asterix').entities.values.length";
        w->run_js("updateAsterixTargets([{id: 'constructor', lat: 1, lon: 1}, {id: 'toString', lat: 2, lon: 2}, "
                  "{id: '__proto__', lat: 3, lon: 3}, {id: 'keep', lat: 4, lon: 4}]);");
        QVERIFY(wait_until([&] { return value(count).toInt() == 4; }, 3000));
        w->run_js("updateAsterixTargets([{id: 'keep', lat: 4, lon: 4}]);");
        QVERIFY(wait_until([&] { return value(count).toInt() == 1; }, 3000));
        QVERIFY(value("!!" + ent("keep")).toBool());
        w->run_js("clearAsterixTargets();");
        QVERIFY(wait_until([&] { return value(count).toInt() == 0; }, 3000));
    }

    void five_thousand_tracks() {
        // Both times are taken inside the page, so the bridge does not count. The first call
        // builds every entity; the second moves 50 of 5000, or 1 %. The tracks lie on a grid of
        // 100 latitudes by 50 longitudes, so no two share a place.
        const QString ms = value(R"((function () {
            var list = [];
            for (var i = 0; i < 5000; i++) list.push({id: 'P' + i, lat: 36 + (i % 100) * 0.05, lon: 26 + Math.floor(i / 100) * 0.1,
                                                     alt_m: 1000 + i, heading: i % 360, callsign: 'C' + i});
            var t0 = performance.now(); updateAsterixTargets(list); var first = performance.now() - t0;
            for (var j = 0; j < 50; j++) list[j].lat += 0.01;
            t0 = performance.now(); updateAsterixTargets(list); var again = performance.now() - t0;
            return first.toFixed(1) + ' ' + again.toFixed(1) + ' ' + __ZEF.source('asterix').entities.values.length;
        })())").toString();
        qInfo("updateAsterixTargets 5000 tracks: first / 1%% moved (ms), count: %s", qPrintable(ms));
        // Only the count is checked, while the times are just logged. The leading blank keeps a
        // number such as 15000 from passing.
        QVERIFY(ms.endsWith(" 5000"));
        // Billboard images load on their own time; the scene draws on request.
        for (int i = 0; i < 10; ++i) {
            // Ten redraws 200 ms apart give the images about two seconds to arrive and be drawn
            // before the picture is taken.
            w->run_js("__ZEF.redraw();");
            QTest::qWait(200);
        }
        // Logged as a help in reading the picture; no check depends on it.
        qInfo("probe: %s", qPrintable(value("[__ZEF.source('asterix').show, __ZEF.viewer.dataSources.contains(__ZEF.source('asterix')), "
                                           "__ZEF.viewer.dataSourceDisplay.ready, " + ent("P10") + ".isShowing].join(',')").toString()));
        w->save_canvas_png(test_support::test_log_dir() + "/asterix_5000.png");
    }
};

QTEST_MAIN(TestAsterixGlobe)
#include "test_asterix_globe.moc"
