// The layer tool in the real window, against its layer dock, the real page and
// the local peer: "hava durumu" on and "uydu" on then off change the dock and
// the page as the user's ticks do; a screenshot of the result.

#include "window/desk_shell.h"

#include "ai_agent/tools_layers.h"
#include "config.h"
#include "server/account_control.h"
#include "views/overlay_panel.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "window/window_tool_host.h"
#include "support/peer_fixture.h"
#include "support/window_test.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

// The slots run in declaration order on the one window built in initTestCase, and state carries
// over: the weather layers ticked by the first test are checked again by the satellite test and
// appear in the screenshot. Each tool test calls tools::toggle_layer through a ToolHost made for
// that window, then compares the reply, the dock's check states and what the page reports. The
// page is polled, since it may follow the dock a little later.
class TestAiLayersGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    // Declared after peer_, so reverse destruction also takes the window down before the server it
    // talks to.
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QTemporaryDir caches;  // the satellite tick starts the real feed: empty caches bring nothing
    // Borrowed from the window in initTestCase and usable only while the window lives; nothing
    // here deletes it.
    MapLayersDock* dock = nullptr;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // True needs both the page's entry for the id and its presence among the viewer's imagery
    // layers, so a layer created but not on the globe counts as off. One arg() call fills both %1
    // marks.
    bool weather_on(const char* id) {
        return value(QString("!!__ZEF.layers.weather.%1 && __ZEF.viewer.imageryLayers.contains(__ZEF.layers.weather.%1)")
                         .arg(id))
            .toBool();
    }
    // One digit per class in the fixed order leo, meo, geo, heo: leo alone would read "1000". A
    // missing flag reads as 0.
    QString classes() {
        return value("(function(){var c=__ZEF.layers.satellite.classes;return ['leo','meo','geo','heo']"
                     ".map(function(k){return c[k]?'1':'0';}).join('');})()")
            .toString();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        peer_ = std::make_unique<peer_fixture::PeerFixture>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        // Both overrides come before the window is constructed, so whatever it reads while
        // starting already names the peer and the temporary folder.
        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false));
        config::set("SATELLITE_CACHE_DIR", caches.filePath("satellites").toStdString());
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        w->resize(1400, 900);
        w->show();
        dock = qobject_cast<MapLayersDock*>(w->dck_layers);
        QVERIFY(dock);
        const bool up = wait_until([&] { return w->is_cesium_ready && dock->_katmanlar_etkin; }, 60000);
        // The collected console lines are printed before the check below, because a failing
        // QVERIFY2 returns from the function at once.
        if (!up)
            for (const QString& l : console) qWarning("%s", qPrintable(l));
        QVERIFY2(up, "the page never came up, or the layers were never activated");
        auto& ac = account_control::account_control();
        // The session is filled in directly, with no login: an admin with an empty permission
        // list.
        ac.current_user = "deneme";
        ac._oturum = Json{{"username", "deneme"}, {"role", "admin"}, {"permissions", Json::array()}};
    }
    // The window closes while the peer still runs, and the overrides are dropped last, when
    // neither uses them.
    void cleanupTestCase() {
        test_support::close_quietly(w);
        peer_.reset();
        config::reset_overrides();
    }

    void weather_on_through_the_tool() {
        const auto host_view = window_tool_host::make(*w);
        ToolHost& host = *host_view;
        // One phrase stands for three dock items, hence changed 3; already 0 says that none was on
        // before. The expected object has its own parentheses because the macro would split at the
        // commas inside its braces.
        QCOMPARE(tools::toggle_layer(host, Json{{"layer", "hava durumu"}, {"on", true}}),
                 (Json{{"layer", "Hava Durumu (OWM)"}, {"on", true}, {"changed", 3}, {"already", 0}}));
        for (const char* id : {"clouds", "precipitation", "temperature"}) {
            QCOMPARE(dock->layer_items.value(id)->checkState(0), Qt::Checked);
            QVERIFY2(wait_until([&] { return weather_on(id); }, 10000), id);
        }
    }

    void satellites_on_and_off_through_the_tool() {
        const auto host_view = window_tool_host::make(*w);
        ToolHost& host = *host_view;
        // "uydu" covers the four orbit classes, so 4 items change here and the same 4 on the way
        // back.
        QCOMPARE(tools::toggle_layer(host, Json{{"layer", "uydu"}, {"on", true}})["changed"], Json(4));
        QVERIFY(wait_until([&] { return classes() == "1111"; }, 10000));
        QVERIFY(w->satellite_tracking_active);
        QCOMPARE(tools::toggle_layer(host, Json{{"layer", "uydu"}, {"on", false}})["changed"], Json(4));
        QVERIFY(wait_until([&] { return classes() == "0000"; }, 10000));
        QVERIFY(!w->satellite_tracking_active);
        for (const char* id : {"satellite:leo", "satellite:meo", "satellite:geo", "satellite:heo"})
            QCOMPARE(dock->layer_items.value(id)->checkState(0), Qt::Unchecked);
        // The weather switched on before is still on: the tool touched only its own items.
        QVERIFY(weather_on("clouds"));
    }

    void screenshot() {
        dock->show();
        const QString shot = test_support::save_screenshots(*w, "ai_layers_weather_on");
        QVERIFY(!shot.isEmpty());
        qInfo("screenshot: %s", qPrintable(shot));
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its moc output is included after it.
QTEST_MAIN(TestAiLayersGlobe)
#include "test_ai_layers_globe.moc"
