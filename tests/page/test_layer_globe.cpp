// The layer dock in the real window against the real page and the local peer:
// two base maps ticked and reordered, opacity, weather and a vector layer on,
// the radars switched off and still off after a redraw; a screenshot.

#include "window/desk_shell.h"

#include "config.h"
#include "views/overlay_panel.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "support/globe_window.h"
#include "support/peer_fixture.h"
#include "support/window_test.h"

#include <QSlider>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

// One window, page, dock and console list serve every slot, and Qt Test runs the slots in the
// order they are declared. Later slots build on what earlier ones leave behind: opacity() needs
// the Anadolu layer already ticked, and new_vessels_alone_are_looked_at() needs the two vessels
// drawn by the radar test. Moving a slot, or running one of these alone, takes away its starting
// state.
class TestLayerGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    // Declared after the peer, so on destruction the window goes first even if the cleanup slot
    // never ran.
    std::unique_ptr<MainWindow> w;
    QStringList console;
    MapLayersDock* dock = nullptr;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // The imagery layer index of a base map on the page, or -1.
    int index_of(const QString& id) {
        // Gives -1 both when the page has no such layer and when the layer exists but is not in
        // the viewer's collection. Higher indexes draw on top, and 0 is the bottom. The id is
        // pasted into a single-quoted script string, so it must hold no single quote.
        return value("(function(){var l=__ZEF.layers.base['" + id + "'];return l?__ZEF.viewer.imageryLayers.indexOf(l):-1;})()")
            .toInt();
    }

private slots:
    // The layer list and the settings are written before the window is built, because its three
    // base map rows are expected right after show(), without a wait.
    void initTestCase() {
        test_support::quiet_window_settings();
        peer_ = std::make_unique<peer_fixture::PeerFixture>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        // Two base maps over the same shipped tiles; the second covers Anatolia only.
        const Json list = Json::array(
            {Json{{"name", "1#Natural Earth II"}, {"url", "tiles/naturalearth/{z}/{x}/{y}.jpg"}, {"scheme", "tms"},
                  {"tiling", "geographic"}, {"global", true}, {"maxLevel", 2}, {"size", 2}},
             Json{{"name", "2#Anadolu"}, {"url", "tiles/naturalearth/{z}/{x}/{y}.jpg"}, {"scheme", "tms"},
                  {"tiling", "geographic"}, {"global", false}, {"maxLevel", 2},
                  {"bounds", Json{{"west", 25.0}, {"south", 35.0}, {"east", 45.0}, {"north", 43.0}}}},
             // Global for the dock: its bounds are no extent, and no info record is sent for it.
             Json{{"name", "3#Genel"}, {"url", "tiles/naturalearth/{z}/{x}/{y}.jpg"}, {"scheme", "tms"},
                  {"tiling", "geographic"}, {"global", true},
                  {"bounds", Json{{"west", 25.0}, {"south", 35.0}, {"east", 45.0}, {"north", 43.0}}}}});
        // An UPDATE adds no row, so the peer's database must already hold the one with id 1. The
        // row count checked below would show a list that did not arrive.
        peer_->server().db().query("UPDATE tile_layer_list SET body = ?1 WHERE id = 1", {json_text::compact(list)});
        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false));
        // Written without the "1#" prefix and in lower case, yet the first test expects it to turn
        // on "Local:1#Natural Earth II".
        config::set("VARSAYILAN_ALTLIK", "natural earth ii");
        w = std::make_unique<MainWindow>();
        // The lines pile up over the whole run: they are printed when start-up fails, and the last
        // test searches them for render errors.
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        w->resize(1400, 900);
        w->show();
        dock = qobject_cast<MapLayersDock*>(w->dck_layers);
        QVERIFY(dock);
        QCOMPARE(dock->root_base->childCount(), 3);
        // Both conditions matter: a ready page does not yet mean that the dock has activated its
        // layers. The result is kept in a variable so that the console can be printed before
        // QVERIFY2 leaves the function.
        const bool up = wait_until([&] { return w->is_cesium_ready && dock->_katmanlar_etkin; }, 60000);
        if (!up)
            for (const QString& l : console) qWarning("%s", qPrintable(l));
        QVERIFY2(up, "the page never came up, or the layers were never activated");
    }
    void cleanupTestCase() {
        // The window goes before the peer whose tiles and layer list it uses. This slot also runs
        // after a failed start, when either pointer may still be null, and reset() accepts that.
        w.reset();
        peer_.reset();
        config::reset_overrides();
    }

    void base_maps_ticked_and_reordered() {
        // The default base map came on at activation, above the shipped imagery.
        const bool on = wait_until([&] { return index_of("Local:1#Natural Earth II") == 1; }, 10000);
        if (!on)
            for (const QString& l : console) qWarning("%s", qPrintable(l));
        QVERIFY(on);
        dock->layer_items.value("Local:2#Anadolu")->setCheckState(0, Qt::Checked);
        // Above 0, not just present: -1 means absent, and 0 is the place of the shipped imagery.
        QVERIFY(wait_until([&] { return index_of("Local:2#Anadolu") > 0; }, 10000));
        // The tree's order: Natural Earth first, so on top.
        QVERIFY(index_of("Local:1#Natural Earth II") > index_of("Local:2#Anadolu"));
        // Cesium rectangles are in radians: 25 to 45 degrees east is 20 degrees, about 0.35, while
        // the whole globe is about 6.28.
        QVERIFY(value("__ZEF.layers.base['Local:2#Anadolu'].imageryProvider.rectangle.width < 1").toBool());
        // Moves Anadolu past Natural Earth in the tree; the page must then swap the two layers, so
        // that Anadolu is drawn on top.
        QVERIFY(dock->altlik_tasi(dock->layer_items.value("Local:2#Anadolu"), dock->layer_items.value("Local:1#Natural Earth II")));
        QVERIFY(wait_until([&] { return index_of("Local:2#Anadolu") > index_of("Local:1#Natural Earth II"); }, 5000));
        // Natural Earth sinks to 1 and no further: the shipped imagery has to stay beneath it at
        // 0, and still be shown.
        QCOMPARE(index_of("Local:1#Natural Earth II"), 1);
        QVERIFY(value("__ZEF.viewer.imageryLayers.get(0).show").toBool());
        // Bad bounds mean a global layer, never a render error.
        QVERIFY(value("__ZEF.layers.rectangleOf({west: 10, south: 5, east: 1, north: 8}) === null").toBool());
        // Every comparison with NaN is false, so a test for west >= east alone would let this one
        // through.
        QVERIFY(value("__ZEF.layers.rectangleOf({west: NaN, south: 5, east: 1, north: 8}) === null").toBool());
        // Here west is less than east, but -200 lies outside the range of longitudes, which starts
        // at -180.
        QVERIFY(value("__ZEF.layers.rectangleOf({west: -200, south: 5, east: 1, north: 8}) === null").toBool());
    }

    void global_base_map_keeps_the_whole_globe() {
        // The list entry does carry bounds from 25 to 45 degrees east; its "global" flag must win,
        // so the dock keeps none for it.
        QVERIFY(!dock->layer_bounds.contains("Local:3#Genel"));
        dock->layer_items.value("Local:3#Genel")->setCheckState(0, Qt::Checked);
        QVERIFY(wait_until([&] { return index_of("Local:3#Genel") > 0; }, 10000));
        // A full turn is about 6.28 radians; had the entry's bounds been used, the width would be
        // about 0.35.
        QVERIFY(value("__ZEF.layers.base['Local:3#Genel'].imageryProvider.rectangle.width > 6").toBool());
        dock->layer_items.value("Local:3#Genel")->setCheckState(0, Qt::Unchecked);
        QVERIFY(wait_until([&] { return index_of("Local:3#Genel") < 0; }, 5000));
    }

    void opacity() {
        auto* t = dock->tree_layers;
        QTreeWidgetItem* it = dock->layer_items.value("Local:2#Anadolu");
        // The click handler takes a position, not an item, so the row is scrolled into view before
        // its rectangle is read.
        t->scrollToItem(it);
        dock->_on_right_click(t->visualItemRect(it).center());
        QVERIFY(dock->slider_widget);
        dock->slider_widget->findChild<QSlider*>()->setValue(35);
        // The slider counts in percent: 35 becomes an alpha of 0.35, compared with a tolerance
        // because it is a floating-point number.
        QVERIFY(wait_until([&] { return std::abs(value("__ZEF.layers.base['Local:2#Anadolu'].alpha").toDouble() - 0.35) < 1e-9; }, 5000));
        dock->_close_slider();
    }

    void weather_and_vector_layers() {
        dock->layer_items.value("clouds")->setCheckState(0, Qt::Checked);
        QVERIFY(wait_until([&] { return value("!!__ZEF.layers.weather.clouds && __ZEF.viewer.imageryLayers.contains(__ZEF.layers.weather.clouds)").toBool(); }, 5000));
        // Nobody has moved a slider for the clouds, so 0.8 is the opacity they start with.
        QVERIFY(value("Math.abs(__ZEF.layers.weather.clouds.alpha - 0.8) < 1e-9").toBool());
        dock->layer_items.value("vektor:ulke")->setCheckState(0, Qt::Checked);
        dock->layer_items.value("vektor:yerler")->setCheckState(0, Qt::Checked);
        // The expression gives 0 until the source exists, so polling early does not raise a script
        // error.
        QVERIFY(wait_until([&] { return value("__ZEF.layers.vector['vektor:ulke'] ? __ZEF.layers.vector['vektor:ulke'].entities.values.length : 0").toInt() == 1; }, 10000));
        QVERIFY(wait_until([&] { return value("__ZEF.layers.vector['vektor:yerler'] ? __ZEF.layers.vector['vektor:yerler'].entities.values.length : 0").toInt() == 3; }, 10000));
        QVERIFY(value("__ZEF.viewer.dataSources.contains(__ZEF.layers.vector['vektor:ulke'])").toBool());
        // Borders lie on the ground: under terrain a line at 0 m shows only in scattered dashes.
        QVERIFY(value("__ZEF.layers.vector['vektor:ulke'].entities.values[0].polyline.clampToGround.getValue(Cesium.JulianDate.now())")
                    .toBool());
        QCOMPARE(value("__ZEF.layers.vector['vektor:yerler'].entities.values[0].point.heightReference.getValue(Cesium.JulianDate.now())")
                     .toInt(),
                 1);  // HeightReference.CLAMP_TO_GROUND
        // Only the places are switched off again; the borders and the clouds stay on for the
        // screenshot.
        dock->layer_items.value("vektor:yerler")->setCheckState(0, Qt::Unchecked);
        QVERIFY(wait_until([&] { return value("!__ZEF.layers.vector['vektor:yerler']").toBool(); }, 5000));
    }

    void radars_off_stay_off_after_a_redraw() {
        MainWindow& m = *w;
        // The page names radars by their place in this list: the first is radar_0, and the one
        // appended below becomes radar_1 without renaming it.
        m.radars = Json::array({Json{{"name", "Radar A"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 900}, {"range", 100}}});
        m.visualize_full_scene();
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('scene').entities.getById('radar_0')").toBool(); }, 5000));
        QVERIFY(value("__ZEF.source('scene').entities.getById('radar_0').show").toBool());
        dock->layer_items.value("asset:radars")->setCheckState(0, Qt::Unchecked);
        QVERIFY(wait_until([&] { return value("__ZEF.source('scene').entities.getById('radar_0').show === false").toBool(); }, 5000));
        QVERIFY(value("__ZEF.source('scene').entities.getById('radar_0_range').show === false").toBool());
        // Its range label too: no entity of the scene that names the radar is left shown.
        QVERIFY(value("__ZEF.source('scene').entities.values.every(function (e) { return e.show === false || "
                      "!(e.label && String(e.label.text.getValue()).indexOf('Radar A') === 0); })").toBool());
        // A new radar drawn later is hidden as it arrives, and the first stays hidden.
        m.radars.push_back(Json{{"name", "Radar B"}, {"lat", 40.0}, {"lon", 34.0}, {"alt", 900}, {"range", 50}});
        m.visualize_full_scene();
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('scene').entities.getById('radar_1')").toBool(); }, 5000));
        // Read once, with no further wait: the radar must already be hidden when it is first
        // found.
        QVERIFY(value("__ZEF.source('scene').entities.getById('radar_1').show === false").toBool());
        QVERIFY(value("__ZEF.source('scene').entities.getById('radar_0').show === false").toBool());
        // Vessel classes: a hidden class stays hidden through the feed's redraws.
        dock->layer_items.value("ais:cargo")->setCheckState(0, Qt::Unchecked);
        // The class is switched off in the same script, ahead of the vessels, so the order on the
        // page is certain. The tanker is the control that must stay visible.
        w->run_js("toggleAISLayer('cargo', false); updateAISVessels([{id: 'V1', lat: 40, lon: 28, ship_type_cat: 'cargo'},"
                  "{id: 'V2', lat: 40.2, lon: 28.2, ship_type_cat: 'tanker'}]);");
        // Hidden vessels count too: they stay in the source with show set to false.
        QVERIFY(wait_until([&] { return value("__ZEF.source('ais').entities.values.length").toInt() == 2; }, 5000));
        QVERIFY(value("__ZEF.source('ais').entities.getById('ais_V1').show === false").toBool());
        QVERIFY(value("__ZEF.source('ais').entities.getById('ais_V2').show === true").toBool());
        dock->layer_items.value("asset:radars")->setCheckState(0, Qt::Checked);
        QVERIFY(wait_until([&] { return value("__ZEF.source('scene').entities.getById('radar_0').show === true").toBool(); }, 5000));
        // Left off, so the radars are hidden in the screenshot as well.
        dock->layer_items.value("asset:radars")->setCheckState(0, Qt::Unchecked);
    }

    // Coverage switched off and on: what the layer hid comes back, an altitude
    // switched off on its own stays off, and coverage drawn meanwhile arrives hidden.
    void coverage_off_and_on() {
        // A template: %1 takes the altitude that coverageByAlt uses as its key. Each call is
        // expected to return 2, matching the two ids kept per altitude.
        const QString draw = "visualizeCoverage({radar_name: 'C', radar_pos: {lat: 39, lon: 32},"
                             " coverage: {'%1': [[39, 32], [39.5, 32.5], [39, 33]]}}, {})";
        QCOMPARE(value(draw.arg("1000")).toInt(), 2);
        QCOMPARE(value(draw.arg("3000")).toInt(), 2);
        value("toggleCoverageLayer('3000', false)");
        // Joins the show flags of one altitude's entities, such as "true,true", so a half-hidden
        // pair fails the comparison.
        const auto shown = [&](const char* alt) {
            return value(QString("ZEF.coverageByAlt['%1'].map(function (id) { return __ZEF.viewer.entities.getById(id).show; })"
                                 ".join(',')").arg(alt)).toString();
        };
        dock->layer_items.value("analysis:coverage")->setCheckState(0, Qt::Unchecked);
        QVERIFY(wait_until([&] { return shown("1000") == "false,false"; }, 5000));
        QCOMPARE(value(draw.arg("5000")).toInt(), 2);
        QCOMPARE(shown("5000"), QString("false,false"));
        dock->layer_items.value("analysis:coverage")->setCheckState(0, Qt::Checked);
        QVERIFY(wait_until([&] { return shown("1000") == "true,true"; }, 5000));
        QCOMPARE(shown("5000"), QString("true,true"));
        // This altitude was switched off by itself before the layer was, so turning the layer back
        // on must not revive it.
        QCOMPARE(shown("3000"), QString("false,false"));
        value("clearCoverage()");
    }

    // Vessels arrive one at a time: each new one takes the hidden classes, and
    // the ones already there are not looked at again.
    void new_vessels_alone_are_looked_at() {
        // An own "show" property on the first vessel covers the prototype's accessor, counts each
        // read and write, and passes it on. The 300 probes are added one by one; deleting the
        // property then uncovers the accessor, which works only because it was made configurable.
        // Removing the probes comes after that and is not counted.
        const int reads = value(
            "(function () { var ds = __ZEF.source('ais'); var e = ds.entities.values[0];"
            " var d = Object.getOwnPropertyDescriptor(Cesium.Entity.prototype, 'show'); var n = 0;"
            " Object.defineProperty(e, 'show', {configurable: true, get: function () { n++; return d.get.call(this); },"
            "   set: function (v) { n++; d.set.call(this, v); }});"
            " for (var i = 0; i < 300; i++) ds.entities.add({id: 'probe_' + i, position: Cesium.Cartesian3.fromDegrees(28, 40)});"
            " delete e.show;"
            " for (i = 0; i < 300; i++) ds.entities.removeById('probe_' + i);"
            " return n; })()").toInt();
        // Looking at every vessel on each arrival would touch the first one at least 300 times, so
        // fewer than 30 rules that out.
        QVERIFY2(reads < 30, qPrintable(QString::number(reads)));
        // Unclassified vessels fall in "other": hidden on arrival while that class is off.
        value("toggleAISLayer('other', false)");
        // The flag is read in the same script, straight after add(), so hiding that came in a
        // later step would fail.
        QVERIFY(value("(function () { var ds = __ZEF.source('ais');"
                      " var e = ds.entities.add({id: 'probe_x', position: Cesium.Cartesian3.fromDegrees(28, 40)});"
                      " var s = e.show; ds.entities.remove(e); return s === false; })()").toBool());
        value("toggleAISLayer('other', true)");
    }

    void screenshot() {
        w->run_js("window.flyTo && window.flyTo(33.0, 39.0, 2500000);");
        // A fixed pause for the flight and the tiles, since no condition is polled here.
        QTest::qWait(2500);
        QVERIFY(!test_support::save_screenshots(*w, "layers").isEmpty());
        // Covers the whole run: a render error logged during any earlier test fails here.
        QVERIFY(!console.join("\n").contains("render failed"));
    }
};

QTEST_MAIN(TestLayerGlobe)
#include "test_layer_globe.moc"
