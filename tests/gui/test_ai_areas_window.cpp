// Areas and references read from the real main window: its radars, pins and
// OpenAIP airspaces reach the reference resolution and the area test through
// the window's ToolHost, and the selection tool reports the globe's pick.

#include "ai_agent/context.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "ai_agent/tools_areas.h"
#include "config.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "window/desk_shell.h"
#include "window/window_tool_host.h"

#include <QtTest>

#include <memory>

class TestAiAreasWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    test_support::RecordingPage page;

private slots:
    void init() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        w->radars = json_text::loads(R"([{"name":"Ankara","lat":39.9,"lon":32.8,"range":200},
                                          {"name":"Sivas Kuzey","lat":40.2,"lon":37.0,"range":250}])");
        w->places = json_text::loads(R"([{"id":"p1","name":"Kule-7","lat":39.95,"lon":32.9}])");
        w->openaip_data = Json{{"airspaces", json_text::loads(R"([{"id":7,"name":"ANKARA","lower":"GND","upper":"FL195",
            "ring":[[39.5,32.3],[39.5,33.3],[40.3,33.3],[40.3,32.3]]}])")}};
    }
    void cleanup() {
        context::selection_context().clear();
        tools::reset_area_seams();
        test_support::close_quietly(w);
        config::reset_overrides();
    }

    void references_and_areas_from_the_window() {
        auto host = window_tool_host::make(*w);
        auto [radar, m1] = tools::_referans_coz(*host, "ankara");
        QCOMPARE(m1, Json());
        QCOMPARE(radar["kind"], Json("daire"));
        QCOMPARE(radar["range_km"], Json(200.0));
        // The pin's point, then the airspace by a partial name after every list came up empty.
        auto [pin, m2] = tools::_referans_coz(*host, "KULE 7");
        QCOMPARE(pin["tur"], Json("place"));
        Json asp = tools::_referans_coz(*host, "ANKAR").first;  // the radar comes first in the partial walk too
        QCOMPARE(asp["tur"], Json("radar"));
        // The window's own airspace as the selection: a polygon with its band, and a flight in it.
        context::selection_context().set_entity(Json{{"id", "openaip_asp_7"}});
        Json area = tools::_secili_alan(*host);
        QCOMPARE(area["kind"], Json("poligon"));
        QCOMPARE(area["alt_max_m"], Json(5943.6));
        QCOMPARE(tools::_alan_icinde(area, "flights", Json{{"lat", 39.9}, {"lon", 32.8}, {"alt_ft", 15000}}).first, true);
        QCOMPARE(tools::_alan_icinde(area, "flights", Json{{"lat", 39.9}, {"lon", 32.8}, {"alt_ft", 25000}}).first, false);
    }

    void selection_tool_through_the_catalogue() {
        registry::_clear_for_tests();
        tools::declare_tools();
        auto host = window_tool_host::make(*w);
        Json out = json_text::loads(registry::execute(*host, "get_selection", Json::object()));
        QVERIFY(out["note"].get<std::string>().rfind("Haritada seçili nesne", 0) == 0);
        context::selection_context().set_entity(Json{{"id", "radar_0"}, {"type", "radar"}, {"name", "Ankara"}});
        out = json_text::loads(registry::execute(*host, "get_selection", Json::object()));
        QCOMPARE(out["has_selection"], Json(true));
        QVERIFY(out["note"].get<std::string>().rfind("Bilgi kutusu kapalı", 0) == 0);
    }
};

QTEST_MAIN(TestAiAreasWindow)
#include "test_ai_areas_window.moc"
