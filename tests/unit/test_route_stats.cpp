// Route statistics taken in from an older copy (keyed by route name) and
// shown by the outputs: which route an entry becomes, which entry wins, and
// what a detection row calls its route.
#include "utils/json_text.h"
#include "utils/route_stats.h"

#include <QtTest>

namespace {

// An empty cid or id leaves its key out altogether, so route("", "c", "Güney") has no _meta member
// at all rather than an empty client id.
Json route(const char* cid, const char* id, const char* name) {
    Json r{{"name", name}};
    if (*id) r["id"] = id;
    if (*cid) r["_meta"] = Json{{"client_id", cid}};
    return r;
}

}  // namespace

// Both tests build their routes with the helper above and compare whole JSON values, so a stray,
// missing or renamed key fails as surely as a wrong number.
class TestRouteStats : public QObject {
    Q_OBJECT
private slots:
    void an_older_copys_entries_are_given_their_routes_id() {
        // Two routes share the name Kuzey, so the name alone is ambiguous and the earlier one,
        // rt_a, has to win. The third has no client id and falls back to its id, c.
        const Json routes = Json::array({route("rt_a", "a", "Kuzey"), route("rt_b", "b", "Kuzey"), route("", "c", "Güney")});
        struct Case {
            const char* name;
            Json stats;
            bool drop_unnamed;
            Json want;
        };
        // No route_id marks an entry still keyed by name. The distances 1.0 and 2.0 differ so that
        // the result shows which of two competing entries survived.
        const Json old{{"total_dist", 1.0}};
        const Json mine{{"total_dist", 2.0}, {"route_id", "rt_a"}};
        const std::vector<Case> cases = {
            {"the first route of the name", Json{{"Kuzey", old}}, true, Json{{"rt_a", {{"total_dist", 1.0}, {"route_id", "rt_a"}}}}},
            {"a route without a client id: its id", Json{{"Güney", old}}, true, Json{{"c", {{"total_dist", 1.0}, {"route_id", "c"}}}}},
            {"the route's own entry wins, either order", Json{{"Kuzey", old}, {"rt_a", mine}}, true, Json{{"rt_a", mine}}},
            {"the route's own entry first", Json{{"rt_a", mine}, {"Kuzey", old}}, true, Json{{"rt_a", mine}}},
            {"no route of the name, dropped", Json{{"Batı", old}}, true, Json::object()},
            {"no route of the name, kept", Json{{"Batı", old}}, false, Json{{"Batı", old}}},
            {"an entry that is no map is no route's", Json{{"Kuzey", 5}}, false, Json{{"Kuzey", 5}}},
            {"an entry by id stays, its route held or not", Json{{"rt_x", Json{{"route_id", "rt_x"}}}}, true,
             Json{{"rt_x", Json{{"route_id", "rt_x"}}}}},
        };
        for (const Case& c : cases) {
            // key_by_route rewrites its argument in place, so each case works on a copy of its
            // const input.
            Json stats = c.stats;
            route_stats::key_by_route(stats, routes, c.drop_unnamed);
            QVERIFY2(stats == c.want, (std::string(c.name) + ": " + json_text::compact(stats)).c_str());
        }
    }

    void outputs_name_each_route_as_it_is() {
        // Renamed since its run, given its client id after it (a first Save), and one deleted.
        const Json routes = Json::array({route("rt_a", "a", "Kuzey-2"), route("rt_b", "b", "Güney")});
        // The second entry is keyed by b although that route now has the client id rt_b: it must
        // still be found by its plain id and keep its key.
        const Json stats{{"rt_a", {{"route_name", "Kuzey"}, {"route_id", "rt_a"}}},
                         {"b", {{"route_name", "Güney"}, {"route_id", "b"}}},
                         {"rt_gone", {{"route_name", "Doğu"}, {"route_id", "rt_gone"}}},
                         {"Eski", {{"route_name", "Eski"}}}};
        const Json shown = route_stats::shown(stats, routes);
        // rt_gone names a route that is not in the list and is left out, while Eski has no
        // route_id and stays. The extra parentheses keep the macro from splitting the braces at
        // their commas.
        QCOMPARE(shown, (Json{{"rt_a", {{"route_name", "Kuzey-2"}, {"route_id", "rt_a"}}},
                              {"b", {{"route_name", "Güney"}, {"route_id", "b"}}},
                              {"Eski", {{"route_name", "Eski"}}}}));
        struct Point {
            Json point, name;
        };
        // The id a finds the route whose client id is rt_a, giving its present name. A deleted
        // route keeps its stored name with a suffix, a point without an id keeps its name as it
        // is, and an empty point gives null.
        for (const Point& p : {Point{Json{{"route_name", "Kuzey"}, {"route_id", "a"}}, Json("Kuzey-2")},
                               Point{Json{{"route_name", "Doğu"}, {"route_id", "rt_gone"}}, Json("Doğu (silinmiş rota)")},
                               Point{Json{{"route_name", "Kuzey"}}, Json("Kuzey")},
                               Point{Json::object(), Json()}})
            QCOMPARE(route_stats::point_route_name(p.point, routes), p.name);
    }
};

// The generated .moc is included below because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_MAIN(TestRouteStats)
#include "test_route_stats.moc"
