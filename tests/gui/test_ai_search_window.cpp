// The place and map-data search tools in the real main window, called through
// the catalogue as the assistant calls them: the window's own pins and
// categories, its live pictures read in place, the drawn region of the chat.

#include "window/desk_shell.h"

#include "ai_agent/context.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "support/window_test.h"
#include "views/pin_board.h"

#include <QtTest>

#include <memory>

// Each test sets the public data members of a fresh MainWindow, calls a tool by name through
// call() and checks the JSON reply. The window is rebuilt for every test, but the chat region
// lives in a shared context outside it, so it is cleared both before and after each one.
class TestAiSearchWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;

    // The host is taken from the window at call time, so whatever a test assigned to w just before
    // is what the tool sees.
    Json call(const std::string& name, const Json& args) {
        return json_text::loads(registry::execute(w->ai_tool_host(), name, args));
    }

private slots:
    void initTestCase() { ai_agent::load_tools(); }
    void init() {
        test_support::quiet_window_settings();
        context::selection_context().set_region(Json());
        w = std::make_unique<MainWindow>();
    }
    void cleanup() {
        context::selection_context().set_region(Json());
        test_support::close_quietly(w);
    }

    void pins_with_the_window_categories() {
        const Json cats = pin_board::load_categories();
        QVERIFY(!cats.empty());
        const Json cat = cats[0];
        // The first pin stores its category by id, while the reply must carry the category's name.
        // The second has an empty category.
        w->places = Json::array({
            Json{{"name", "Keban Barajı"}, {"category", cat["id"]}, {"lat", 38.8}, {"lon", 38.75}, {"alt", 800}},
            Json{{"name", "Kule-7"}, {"category", ""}, {"lat", 39.9}, {"lon", 32.8}, {"alt", 0}, {"note", "gözetleme"}},
        });
        Json r = call("find_places", Json{{"query", "keban"}});
        QCOMPARE(r["count"], Json(1));
        QCOMPARE(r["places"][0]["category"], cat["name"]);
        QCOMPARE(r["focus_tool"], Json("show_on_map"));

        // Only inside the region drawn for the chat.
        context::selection_context().set_region(
            Json{{"vertices", Json::array({Json::array({39.5, 32.5}), Json::array({40.5, 32.5}),
                                           Json::array({40.5, 33.5}), Json::array({39.5, 33.5})})}});
        // With no query, the region alone selects: latitude 39.5 to 40.5 and longitude 32.5 to
        // 33.5 hold Kule-7 (39.9, 32.8) but not the pin at 38.8, 38.75.
        r = call("find_places", Json{{"in_region", true}});
        QCOMPARE(r["count"], Json(1));
        QCOMPARE(r["places"][0]["name"], Json("Kule-7"));

        // A name that is no pin but a live flight of the window.
        w->fr24_flights = Json{{"4b1805", {{"id", "4b1805"}, {"callsign", "THY7"}, {"lat", 40.0}, {"lon", 29.0}}}};
        // The region is still set, yet the flight at longitude 29.0 is found, because in_region is
        // not passed. count stays 0 since it counts pins; found_in tells where the items came
        // from.
        r = call("find_places", Json{{"query", "THY7"}});
        QCOMPARE(r["count"], Json(0));
        QCOMPARE(r["found_in"], Json("flights"));
        QCOMPARE(r["items"][0]["callsign"], Json("THY7"));
        QVERIFY(r.contains("available_categories"));
    }

    void map_data_from_the_window_members() {
        w->fr24_flights = Json::object();
        // The empty callsign makes the tool fall back to the target's id, "7".
        w->asterix_targets = Json{{"7", {{"id", "7"}, {"callsign", ""}, {"lat", 39.0}, {"lon", 33.0}, {"mod3a", "4521"}}}};
        Json r = call("find_map_data", Json{{"source", "flights"}});
        QCOMPARE(r["source"], Json("asterix"));
        QCOMPARE(r["items"][0]["callsign"], Json("7"));
        QCOMPARE(r["note"], Json("FR24 takibi kapalı/boş; haritadaki uçuşlar ASTERIX izlerinden listelendi."));

        // With both sources empty, the reply names the requested source again and carries an
        // error.
        w->asterix_targets = Json::object();
        r = call("find_map_data", Json{{"source", "flights"}});
        QCOMPARE(r["source"], Json("flights"));
        QVERIFY(r["error"].get<std::string>().find("takip kapalı") != std::string::npos);
    }
};

QTEST_MAIN(TestAiSearchWindow)
#include "test_ai_search_window.moc"
