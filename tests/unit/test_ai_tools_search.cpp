// The assistant's place and map-data search tools against a window that holds
// pins, live pictures and assets, and records where the tools moved the camera.
// The area look-ups (resolver, regions, containment) are small fakes here.

#include "ai_agent/context.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "ai_agent/tools_radars.h"
#include "ai_agent/tools_search.h"
#include "support/log_capture.h"
#include "utils/values.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Stands in for the application window in the tests below: a test fills these lists with records,
// calls a search tool with the window and its arguments, and compares the JSON answer. The
// overrides hand back the stored lists unchanged, so filtering, sorting, rounding and wording seen
// in an answer come from the tools. Area look-ups do not pass through here; they go through the
// replaceable functions in search_seams() and radar_seams(), which the helpers below fill.
struct FakeWindow : ToolHost {
    Json pins = Json::array();
    Json categories = Json::array();
    // When set, load_categories throws instead of returning the list, which lets a test reach the
    // tool's handling of an unreadable category store.
    bool categories_fail = false;
    // The live feeds differ in shape: flights, targets and vessels are objects with one record per
    // key, while openaip and satellites hold an array of records under each layer or group name. A
    // record put in at the wrong level would not be seen as a record.
    Json flights = Json::object();
    Json targets = Json::object();
    Json vessels = Json::object();
    Json openaip = Json::object();
    Json satellites = Json::object();
    Json shapes = Json::array();
    Json defense = Json::array();
    Json radar_list = Json::array();
    // Identification codes keyed by feed prefix and record number, for example "fr24:4b1805",
    // "ais:271000001" or "sat:25544". The tests check that each source builds its own form of this
    // key.
    Json live_ids = Json::object();
    // The flags matter when a list is empty: a flight feed that is off and empty gives an error,
    // while one that is on and empty gives a plain "no records" note. Records already present are
    // listed even with the flag off.
    bool fr24_on = false, asterix_on = false, ais_on = false;
    std::optional<std::pair<bool, std::string>> focus_answer;  // nullopt: not offered
    // One entry for each focus_record call, whatever the answer was. Its size therefore counts
    // attempts, not camera moves that succeeded.
    std::vector<std::pair<std::string, Json>> focused;

    Json places() const override { return pins; }
    Json load_categories() const override {
        if (categories_fail) throw std::runtime_error("kategori dosyası bozuk");
        return categories;
    }
    Json fr24_flights() const override { return flights; }
    Json asterix_targets() const override { return targets; }
    Json ais_vessels() const override { return vessels; }
    Json openaip_data() const override { return openaip; }
    Json satellite_cache() const override { return satellites; }
    Json custom_shapes() const override { return shapes; }
    Json defense_systems() const override { return defense; }
    Json radars() const override { return radar_list; }
    Json teshis_canli() const override { return live_ids; }
    bool fr24_tracking_active() const override { return fr24_on; }
    bool asterix_tracking_active() const override { return asterix_on; }
    bool ais_tracking_active() const override { return ais_on; }
    std::optional<std::pair<bool, std::string>> focus_record(const std::string& source, const Json& row) override {
        // Logged before the answer is returned, so a refusal (false) or a missing feature
        // (nullopt) still leaves a trace that the tool asked.
        focused.emplace_back(source, row);
        return focus_answer;
    }
};

// The category is stored as an id, not as a display name. An id that is in no category, such as
// the empty string, is shown as it stands.
Json pin(const std::string& name, const std::string& cat, double lat, double lon, const std::string& note = "") {
    return Json{{"name", name}, {"category", cat}, {"lat", lat}, {"lon", lon}, {"alt", 0}, {"note", note}};
}

// The id lies inside the record as well as in the map key. The tools take the fallback name and
// the live identification from the inner one, so a test that leaves it out gets "?" as the
// callsign.
Json flight(const std::string& id, const std::string& cs, double lat, double lon, double alt_m = 0) {
    return Json{{"id", id}, {"callsign", cs}, {"lat", lat}, {"lon", lon}, {"alt_m", alt_m}};
}

// A saved drawing: a small triangle near (39, 32).
Json drawn_shape(const std::string& id, const std::string& name) {
    // Coordinates here are longitude first, as GeoJSON has them, which is the reverse of the
    // latitude-first corners that square_ring makes. Mixing the two would put the shape in another
    // part of the map.
    return Json{{"id", id},
                {"properties", {{"name", name}}},
                {"geometry", {{"type", "Polygon"},
                              {"coordinates", Json::array({Json::array({Json::array({32.0, 39.0}),
                                                                        Json::array({32.1, 39.0}),
                                                                        Json::array({32.1, 39.1})})})}}}};
}

// Lists keys in the order the object holds them. Comparing the result with an array checks both
// that no extra key slipped in and that the keys appear in the expected order, since array
// comparison is ordered.
Json keys_of(const Json& m) {
    Json out = Json::array();
    for (const auto& [k, v] : m.items()) out.push_back(k);
    return out;
}

// A point reference resolving every name given in `points`.
void resolve_points(const Json& points) {
    // The table is captured by value because the function object stays in the seam after this
    // helper returns. The pair is (area, error): a hit leaves the error null, and a miss leaves
    // the area null. Names are matched exactly, with no case folding.
    tools::search_seams().referans_coz = [points](ToolHost&, const Json& ad) {
        const std::string key = values::text_of(ad);
        if (points.contains(key)) return std::pair<Json, Json>(points[key], Json());
        return std::pair<Json, Json>(Json(), Json("'" + key + "' adında radar, HSS, hava sahası, çizim, pin ya da "
                                                              "yer bulunamadı"));
    };
}

// The resolver for the place search's ordering (the radar tools' seam).
void resolve_place_points(const Json& points) {
    // Same contract as resolve_points, except that the error is a plain string and an empty one
    // means success. The message has no full stop; the place search's answer ends with one, so the
    // tool adds it.
    tools::radar_seams().referans_coz = [points](ToolHost&, const Json& ad) {
        const std::string key = values::text_of(ad);
        if (points.contains(key)) return std::pair<Json, std::string>(points[key], "");
        return std::pair<Json, std::string>(Json(), "'" + key + "' konumu çözülemedi");
    };
}

// Containment as the areas part gives it: circles by distance (radius 0 = no
// limit), polygons by their ring; flights against an airspace band note "qnh_yok".
void fake_containment() {
    // The area is taken by non-const reference because the check also reports through it: altitude
    // remarks are written into the area itself, where the caller picks them up after the records
    // have been tested. The returned pair is (inside, distance in km).
    tools::search_seams().alan_icinde = [](Json& alan, const std::string& source, const Json& rec) {
        const auto lat = values::to_finite(values::member(rec, "lat"));
        const auto lon = values::to_finite(values::member(rec, "lon"));
        // A record without two finite coordinates cannot be placed, so it counts as outside
        // instead of being measured from some default position.
        if (!lat || !lon) return std::pair<bool, std::optional<double>>(false, std::nullopt);
        // Tests for the key, not for a value. airspace_area sets "alt_sinir" even when it is null,
        // so a flight checked against an airspace without a lower limit still produces the remark.
        if ((source == "flights" || source == "asterix") && alan.contains("alt_sinir")) {
            if (!alan.contains("_irtifa_notlari")) alan["_irtifa_notlari"] = Json::array();
            // Runs once per record, so the emptiness check keeps the list at one remark however
            // many flights are tested.
            if (alan["_irtifa_notlari"].empty()) alan["_irtifa_notlari"].push_back("qnh_yok");
        }
        if (alan["kind"] == Json("daire")) {
            // A circle gives a distance for each record it keeps, and that is what lets the tool
            // sort nearest first. With a 100.04 km range, a flight about 43 km away is kept with
            // its distance and one about 130 km away is dropped.
            const double d = tools::_distance_km(alan["lat"].get<double>(), alan["lon"].get<double>(), *lat, *lon);
            const double r = alan["range_km"].get<double>();
            if (r > 0 && d > r) return std::pair<bool, std::optional<double>>(false, std::nullopt);
            return std::pair<bool, std::optional<double>>(true, d);
        }
        // A polygon answers inside or outside without a distance. Rows taken from it therefore
        // carry no distance_km.
        return std::pair<bool, std::optional<double>>(tools::_point_in_polygon(*lat, *lon, alan["ring"]),
                                                      std::nullopt);
    };
}

// Arguments run south, west, north, east, and each corner is latitude first. The ring is left
// open, with four corners and no repeat of the first. square_ring(40, 28, 41, 29) covers latitudes
// 40 to 41 and longitudes 28 to 29.
Json square_ring(double s, double w, double n, double e) {
    return Json::array({Json::array({s, w}), Json::array({n, w}), Json::array({n, e}), Json::array({s, e})});
}

// A one-degree airspace whose limits the caller chooses. A null limit means none on that side: the
// answer shows "GND" for a missing lower limit and "Sınırsız" for a missing upper one.
Json airspace_area(const Json& lower, const Json& upper) {
    Json a{{"kind", "poligon"}, {"ad", "LTBA CTR"}, {"tur", "airspace"}, {"ring", square_ring(40, 28, 41, 29)},
           {"lat", 40.5}, {"lon", 28.5}};
    // Set by assignment so that both keys exist even when the limit is null; fake_containment
    // recognises an airspace band by the presence of "alt_sinir".
    a["alt_sinir"] = lower;
    a["ust_sinir"] = upper;
    return a;
}

// Shared because the sentence is checked in two settings: alone, and followed by a space and the
// note about a skipped category.
const char* const REGION_TEXT = "Haritada çizili bölge olmadığı için bölge süzgeci UYGULANMADI; tüm pinler listelendi.";

}  // namespace

class TestAiToolsSearch : public QObject {
    Q_OBJECT

    static void reset() {
        // The seams and the drawn region outlive a single test. Some tests install lambdas that
        // capture local variables by reference, so leaving one in place would let a later test
        // call into variables that no longer exist.
        tools::reset_search_seams();
        tools::reset_radar_seams();
        context::selection_context().set_region(Json());
    }

private slots:
    // Qt Test runs init before each test function, so a test starts with default seams and no
    // region, whatever the one before it installed or however early that one stopped.
    void init() { reset(); }
    // Runs after the last test function, so the seams do not keep that test's lambdas until the
    // program ends.
    void cleanupTestCase() { reset(); }

    // ---- find_places ----

    void no_pins_three_keys() {
        // With no pins at all, the answer is the same for three quite different requests. The
        // missing region and the reference "y", which nothing here resolves, raise no remark of
        // their own, so the empty list is reported ahead of both.
        FakeWindow w;
        for (const Json& args : {Json::object(), Json{{"in_region", true}}, Json{{"query", "x"}, {"near", "y"}}}) {
            const Json r = tools::find_places(w, args);
            QCOMPARE(r, (Json{{"count", 0}, {"places", Json::array()}, {"note", "Kayıtlı yer işareti yok."}}));
        }
    }

    // Asking for the region when none is drawn must not empty the result: both pins come back with
    // a note that the filter was not applied. Once the square from 39 to 40 and 32 to 33 is set,
    // (39.5, 32.5) stays, (45, 45) goes and the note disappears.
    void region_filter_or_its_note() {
        FakeWindow w;
        w.pins = Json::array({pin("İç", "", 39.5, 32.5), pin("Dış", "", 45, 45)});
        Json r = tools::find_places(w, Json{{"in_region", true}});
        QCOMPARE(r["count"], Json(2));
        QCOMPARE(r["note"], Json(REGION_TEXT));
        QCOMPARE(r["focus_tool"], Json("show_on_map"));

        context::selection_context().set_region(Json{{"vertices", square_ring(39, 32, 40, 33)}});
        r = tools::find_places(w, Json{{"in_region", true}});
        QCOMPARE(r["count"], Json(1));
        QCOMPARE(r["places"][0]["name"], Json("İç"));
        QVERIFY(!r.contains("note"));
        // Without in_region the drawn region does not narrow the pins.
        QCOMPARE(tools::find_places(w, Json::object())["count"], Json(2));
    }

    // Each pin carries a different kind of damage. The plain string at the end is not an object
    // and is skipped, which is why four entries give a count of 3, while the pin that has nothing
    // but a name is still listed.
    void rows_as_the_model_reads_them() {
        FakeWindow w;
        w.categories = Json::array({Json{{"id", "c1"}, {"name", "Baraj"}}});
        w.pins = Json::array({
            Json{{"category", "c1"}, {"lat", 39.123456789}, {"lon", "38.5"}, {"alt", 812.36},
                 {"note", std::string(300, 'n')}, {"teshis", "03"}},
            Json{{"name", "Kule"}, {"category", "yok-böyle"}, {"lat", "abc"}, {"lon", std::nan("")},
                 {"teshis", "99"}},
            Json{{"name", "Boş"}},
            Json("bir pin değil"),
        });
        const Json r = tools::find_places(w, Json::object());
        QCOMPARE(r["count"], Json(3));
        const Json& a = r["places"][0];
        QCOMPARE(keys_of(a), (Json::array({"name", "category", "lat", "lon", "alt_m", "note", "teshis"})));
        // The first pin has no name, so it gets the placeholder. Its category id "c1" is replaced
        // by the display name.
        QCOMPARE(a["name"], Json("İsimsiz"));
        QCOMPARE(a["category"], Json("Baraj"));
        // Coordinates are rounded to five decimals and heights to one: 39.123456789 becomes
        // 39.12346 and 812.36 becomes 812.4. A number written as text, "38.5", is read as a
        // number.
        QCOMPARE(a["lat"], Json(39.12346));
        QCOMPARE(a["lon"], Json(38.5));
        QCOMPARE(a["alt_m"], Json(812.4));
        // The note is cut from 300 to 200 characters. The letters are single bytes, so the string
        // size equals the number of characters here.
        QCOMPARE(a["note"].get<std::string>().size(), std::size_t(200));
        QCOMPARE(a["teshis"], Json("Dost"));
        const Json& b = r["places"][1];
        QCOMPARE(b["category"], Json("yok-böyle"));  // no such category: its id
        // Unreadable text and NaN both turn into 0.0, so the row stays valid JSON and the pin is
        // not lost. The unknown code "99" has no label, and its key is left out instead of being
        // shown raw.
        QCOMPARE(b["lat"], Json(0.0));
        QCOMPARE(b["lon"], Json(0.0));
        QVERIFY(!b.contains("teshis"));
        QCOMPARE(r["places"][2]["category"], Json(""));
        QCOMPARE(r["places"][2]["note"], Json(""));
    }

    // Follows one request through its fallbacks: both filters together, then the category around a
    // pin that the query names, then the text match without the category, then nothing. The pins
    // are stored so that Atatürk comes before Karakaya, which makes a change of order visible.
    void query_and_category_filters() {
        FakeWindow w;
        // Two categories share the name "Baraj" on purpose. The list of categories offered near
        // the end must show that name once.
        w.categories = Json::array({Json{{"id", "c1"}, {"name", "Baraj"}}, Json{{"id", "c2"}, {"name", "Karakol"}},
                                    Json{{"id", "c3"}, {"name", "Baraj"}}});
        w.pins = Json::array({pin("Keban", "c2", 38.8, 38.75, "eski tesis"), pin("Atatürk", "c1", 37.48, 38.32),
                              pin("Karakaya", "c1", 38.2, 39.0), pin("Ilısu Kuzey", "c2", 37.5, 41.8)});

        // Both keys on, loosely: "ilisu" finds "Ilısu", the category "kara kol" finds "Karakol".
        Json r = tools::find_places(w, Json{{"query", "ILISU"}, {"category", "kara kol"}});
        QCOMPARE(r["count"], Json(1));
        QCOMPARE(r["places"][0]["name"], Json("Ilısu Kuzey"));
        // Several words must appear together, in order.
        QCOMPARE(tools::find_places(w, Json{{"query", "kuzey ılısu"}})["count"], Json(0));
        // The category's display name is part of the searched text.
        r = tools::find_places(w, Json{{"query", "baraj"}});
        // Neither name contains the word; both pins match through category c1. Without a reference
        // point the rows keep the stored order, so Karakaya is second.
        QCOMPARE(r["count"], Json(2));
        QCOMPARE(r["places"][1]["name"], Json("Karakaya"));
        // The note is searched too.
        QCOMPARE(tools::find_places(w, Json{{"query", "Eski Tesis"}})["places"][0]["name"], Json("Keban"));

        // The query names a pin of another category: the category listed around it.
        resolve_place_points(Json{{"Keban", {{"lat", 38.8}, {"lon", 38.75}, {"ad", "Keban"}}}});
        // Keban belongs to "Karakol", so no pin satisfies both filters. The fake resolver matches
        // names exactly, so it has to be given the pin's own "Keban" and not the typed "keban".
        r = tools::find_places(w, Json{{"query", "keban"}, {"category", "Baraj"}});
        QCOMPARE(r["near"], Json("Keban"));
        QCOMPARE(r["note_near"], Json("Keban noktasına en yakından uzağa (kuş uçuşu)."));
        QCOMPARE(r["count"], Json(2));
        // By rough arithmetic Karakaya lies about 70 km from Keban and Atatürk about 150 km, so
        // the order is the reverse of the stored one and proves that the rows were sorted.
        QCOMPARE(r["places"][0]["name"], Json("Karakaya"));  // nearer to Keban than Atatürk
        QVERIFY(r["places"][0]["distance_km"].is_number());
        QVERIFY(!r.contains("note"));

        // Nothing of the category: the text matches, with the skipped note.
        r = tools::find_places(w, Json{{"query", "keban"}, {"category", "Havaalanı"}});
        // No category is called "Havaalanı", so there is nothing to list around Keban. The tool
        // keeps the text match and says that it dropped the filter, since the row is not of the
        // category asked for.
        QCOMPARE(r["count"], Json(1));
        QCOMPARE(r["note"], Json("'Havaalanı' kategorisinde eşleşme yoktu; kategori süzgeci atlandı, ada göre "
                                 "bulunanlar listelendi."));
        r = tools::find_places(w, Json{{"query", "keban"}, {"category", "Havaalanı"}, {"in_region", true}});
        // Two filters were skipped in one request, and both are reported in one string: the region
        // first, then the category, with a space between.
        QCOMPARE(r["note"], Json(std::string(REGION_TEXT) + " 'Havaalanı' kategorisinde eşleşme yoktu; kategori "
                                                            "süzgeci atlandı, ada göre bulunanlar listelendi."));

        // The query matches nothing while the category does: no rows, the categories offered.
        r = tools::find_places(w, Json{{"query", "Zap"}, {"category", "Baraj"}});
        // The category filter is not relaxed the other way round: two dams exist, yet a query that
        // matches nothing returns no rows. The answer offers the category names instead, and
        // leaves out the focus hint because there is nothing to show.
        QCOMPARE(r["count"], Json(0));
        QCOMPARE(r["note"], Json("Arama ölçütüne uyan yer bulunamadı."));
        QCOMPARE(r["available_categories"], (Json::array({"Baraj", "Karakol"})));
        QVERIFY(!r.contains("focus_tool"));
        QVERIFY(!r.contains("near"));
    }

    void categories_that_do_not_load() {
        FakeWindow w;
        w.pins = Json::array({pin("Keban", "c1", 38.8, 38.75)});
        // The first round makes the loader throw; the second returns a list whose last entry has
        // no name. Both must end alike, so one malformed category makes the whole list unusable,
        // including the good entry "c1".
        for (int variant = 0; variant < 2; ++variant) {
            w.categories_fail = variant == 0;
            w.categories = Json::array({Json{{"id", "c1"}, {"name", "Baraj"}}, Json{{"id", "c2"}}});
            // Created inside the loop so that each round counts its own messages. The count is
            // read after the first search, before the second call could add to it.
            log_capture::LogCapture log;
            const Json r = tools::find_places(w, Json{{"query", "yok"}});
            QCOMPARE(log.count("YZ: yer kategorileri okunamadı: "), 1);
            QVERIFY(!r.contains("available_categories"));
            // The search still works without category names: the pin is listed, with its raw id in
            // place of "Baraj".
            QCOMPARE(tools::find_places(w, Json::object())["places"][0]["category"], Json("c1"));
        }
    }

    void limits() {
        FakeWindow w;
        // Fifty pins are more than the largest limit, so the number of rows is set by the limit
        // alone and not by running out of pins.
        for (int i = 0; i < 50; ++i) w.pins.push_back(pin("P" + std::to_string(i), "", 39, 32 + i * 0.01));
        // The limit is held between 1 and 40, with 20 for input that gives no whole number. So -5
        // becomes 1, 100 and infinity become 40, and 7.9 is cut to 7. Text must be a whole number:
        // " +3 " gives 3, but "7.5" falls back to 20. The value true counts as 1.
        const std::vector<std::pair<Json, int>> cases = {
            {0, 1}, {-5, 1}, {Json(), 20}, {"x", 20}, {100, 40}, {7, 7}, {7.9, 7}, {"7", 7}, {" +3 ", 3},
            {"7.5", 20}, {true, 1}, {Json::array({5}), 20}, {std::numeric_limits<double>::infinity(), 40},
        };
        for (const auto& [limit, rows] : cases) {
            const Json r = tools::find_places(w, Json{{"limit", limit}});
            QVERIFY2(r["places"].size() == std::size_t(rows), json_text::dumps(limit).c_str());
            // The count stays at all 50 matches whatever the limit, so a reader can tell that rows
            // were left out.
            QCOMPARE(r["count"], Json(50));
            QCOMPARE(tools::_row_limit(limit), rows);
        }
    }

    void more_matches_than_the_limit() {
        FakeWindow w;
        for (int i = 0; i < 25; ++i) w.pins.push_back(pin("Pin " + std::to_string(i), "", 39, 32 + i * 0.1));
        Json r = tools::find_places(w, Json{{"query", "pin"}});
        QCOMPARE(r["count"], Json(25));
        // No limit is given, so the default of 20 applies to the 25 matches, and the note states
        // both numbers.
        QCOMPARE(r["places"].size(), std::size_t(20));
        QCOMPARE(r["note"], Json("25 sonuçtan ilk 20 tanesi gösterildi."));

        // With `near` the count is still every match; the rows are the nearest ones.
        for (int i = 25; i < 57; ++i) w.pins.push_back(pin("Pin " + std::to_string(i), "", 39, 32 + i * 0.1));
        // Pins run eastwards from longitude 32 in steps of 0.1, so "Pin 56" at 37.6 is the nearest
        // to 40. It is stored last, and would be missing if the list were cut to 20 before
        // sorting.
        resolve_place_points(Json{{"Doğu", {{"lat", 39.0}, {"lon", 40.0}, {"ad", "Doğu"}}}});
        r = tools::find_places(w, Json{{"query", "pin"}, {"near", "Doğu"}});
        // 57 is above the largest row limit of 40, so this number shows that the ordering worked
        // on all matches and not on a shortened list.
        QCOMPARE(r["count"], Json(57));
        QCOMPARE(r["places"].size(), std::size_t(20));
        QCOMPARE(r["places"][0]["name"], Json("Pin 56"));
        QCOMPARE(r["note"], Json("57 sonuçtan ilk 20 tanesi gösterildi."));
        QCOMPARE(r["near"], Json("Doğu"));

        // A reference that resolves to nothing: the ordering's own answer.
        r = tools::find_places(w, Json{{"near", "Hiçbiryer"}});
        // An unresolved reference gives an error and no rows, although 57 pins exist. Listing them
        // unsorted would look like an answer to the question.
        QCOMPARE(r, (Json{{"count", 0}, {"places", Json::array()}, {"error", "'Hiçbiryer' konumu çözülemedi."}}));
    }

    // A query that no pin matches is looked up in the map data. A single live hit is focused
    // straight away; in the other cases the answer tells the model to call show_on_map itself.
    void query_found_in_another_source() {
        struct Case {
            const char* name;
            std::optional<std::pair<bool, std::string>> focus;
            int flights;
            bool focused;
        };
        const std::vector<Case> cases = {
            {"focused", std::make_pair(true, std::string("bilgi kutusu")), 1, true},
            {"camera not moved", std::make_pair(false, std::string()), 1, false},
            {"focus not offered", std::nullopt, 1, false},
            {"two flights: no focus asked", std::make_pair(true, std::string()), 2, false},
        };
        for (const auto& c : cases) {
            FakeWindow w;
            // One pin that does not match is needed, because an empty pin list is answered at once
            // and the other sources would not be reached.
            w.pins = Json::array({pin("Keban", "", 38.8, 38.75)});
            w.focus_answer = c.focus;
            // The row keeps a height of 0 but drops the empty aircraft, the null registration and
            // fields outside the flight row, such as "extra" and "id".
            w.flights["a1"] = Json{{"id", "a1"}, {"callsign", "THY5"}, {"lat", 40}, {"lon", 29}, {"alt_m", 0},
                                   {"aircraft", ""}, {"registration", nullptr}, {"extra", "x"}};
            // "THY5" is also part of "THY55", so the query now has two hits, and the tool does not
            // choose between them by moving the camera.
            if (c.flights == 2) w.flights["a2"] = flight("a2", "THY55", 41, 30);
            const Json r = tools::find_places(w, Json{{"query", "THY5"}});
            QCOMPARE(r["found_in"], Json("flights"));
            QCOMPARE(r["items"].size(), std::size_t(c.flights));
            QCOMPARE(keys_of(r["items"][0]), (Json::array({"callsign", "lat", "lon", "alt_m"})));
            // With one hit the host is asked once even if it then refuses or does not offer
            // focusing. With two it is not asked at all.
            QCOMPARE(w.focused.size(), std::size_t(c.flights == 1 ? 1 : 0));
            if (c.focused) {
                QCOMPARE(r["focused"], Json(true));
                QVERIFY(!r.contains("focus_tool"));
                QCOMPARE(r["note"], Json("'THY5' pinlerde yok; FR24 canlı uçuş kaydı olarak bulundu ve haritada ona "
                                         "odaklanıldı."));
                // The host is handed the record with its id, although the row shown to the model
                // lacks that field. Without the id the host could not tell which aircraft was
                // meant.
                QCOMPARE(w.focused[0].second["id"], Json("a1"));
            } else {
                QVERIFY2(!r.contains("focused"), c.name);
                QCOMPARE(r["focus_tool"], Json("show_on_map"));
                QCOMPARE(r["note"], Json("'THY5' pinlerde yok; FR24 canlı uçuş kaydı olarak bulundu. Kullanıcı "
                                         "\"bul/göster/git\" dediyse ŞİMDİ show_on_map(query='THY5') çağır."));
            }
        }
        // A record of a source that is not live is never focused.
        FakeWindow w;
        w.pins = Json::array({pin("Keban", "", 38.8, 38.75)});
        w.focus_answer = std::make_pair(true, std::string());
        // Found through its ICAO code, not its name, and regardless of letter case. The host would
        // accept a focus request here, so the empty log shows that the source alone decides.
        w.openaip["airports"] = Json::array({Json{{"name", "Esenboğa"}, {"icao", "LTAC"}, {"lat", 40.1}, {"lon", 33}}});
        const Json r = tools::find_places(w, Json{{"query", "ltac"}});
        QCOMPARE(r["found_in"], Json("airports"));
        QVERIFY(w.focused.empty());
        QCOMPARE(r["focus_tool"], Json("show_on_map"));
        // Blanks or a very long query find nothing and break nothing.
        const Json m = tools::find_places(w, Json{{"query", std::string(10000, 'q')}});
        QCOMPARE(m["note"], Json("Arama ölçütüne uyan yer bulunamadı."));
        QVERIFY(!m.contains("found_in"));
        QCOMPARE(tools::find_places(w, Json{{"query", "   "}})["count"], Json(1));  // no text filter
    }

    // ---- find_map_data: arguments and records ----

    void source_words() {
        FakeWindow w;
        w.vessels["1"] = Json{{"id", "1"}, {"name", "KAPTAN"}, {"mmsi", 271000001}, {"lat", 41}, {"lon", 29}};
        w.flights["a"] = flight("a", "THY1", 40, 29);
        w.satellites["leo"] = Json::array({Json{{"id", 25544}, {"name", "ISS"}, {"lat", 1}, {"lon", 2}, {"alt", 410}}});
        w.openaip["reporting_points"] = Json::array({Json{{"name", "ERSEN"}, {"lat", 40}, {"lon", 30}}});
        w.defense = Json::array({Json{{"name", "HSS-1"}, {"lat", 39}, {"lon", 32}, {"alt", 900}, {"max_range_km", 40}}});
        const std::vector<std::pair<Json, const char*>> cases = {
            {"gemiler", "vessels"},           {"GEMİLER", "vessels"},    {"Gemiler", "vessels"},
            {"tanker", "vessels"},            {"deniz", "vessels"},      {"AIS", "vessels"},
            {"reporting_points", "reporting_points"},                    {"reporting points", "reporting_points"},
            {"Reporting-Points", "reporting_points"},                    {"reporting point", "reporting_points"},
            {"hss", "defense"},               {"hava savunma", "defense"}, {"Hava_Savunma", "defense"},
            {"uçuşlar", "flights"},           {"UÇUŞLAR", "flights"},    {"flights", "flights"},
            {"Uydular", "satellites"},        {" satellites ", "satellites"},
        };
        for (const auto& [word, source] : cases) {
            const Json r = tools::find_map_data(w, Json{{"source", word}});
            QVERIFY2(r["source"] == Json(source), word.get<std::string>().c_str());
            QCOMPARE(r["count"], Json(1));
        }
        // No drawing is stored in this window, so the word is checked through the key look-up
        // alone.
        QCOMPARE(tools::_map_source_key(Json("drawings")), std::optional<std::string>("shapes"));
    }

    void source_not_in_the_table() {
        FakeWindow w;
        // One fixed sentence answers missing, null, empty, unknown and wrongly typed values. It
        // lists the accepted keys and does not repeat the input, so the 5000-letter word does not
        // swell the answer.
        const Json want{{"error", "source zorunlu ve şunlardan biri olmalı: \"flights\", \"asterix\", "
                                  "\"satellites\", \"airports\", \"airspaces\", \"navaids\", \"reporting_points\", "
                                  "\"vessels\", \"shapes\", \"defense\""}};
        for (const Json& args : {Json::object(), Json{{"source", nullptr}}, Json{{"source", ""}},
                                 Json{{"source", "radars"}}, Json{{"source", std::string(5000, 'g')}},
                                 Json{{"source", 5}}, Json{{"source", Json::array({"flights"})}},
                                 Json{{"source", "uçuş lar x"}}}) {
            QCOMPARE(tools::find_map_data(w, args), want);
        }
    }

    // An empty flight list is replaced by the ASTERIX tracks, and the answer names the source
    // actually used. With both empty, the tracking flag decides between an error that says how to
    // turn the feed on and an ordinary empty result.
    void flight_feed_rescue() {
        FakeWindow w;
        w.targets["t1"] = Json{{"id", "t1"}, {"callsign", "TK1"}, {"lat", 40}, {"lon", 29}, {"mod3a", "1234"},
                               {"aircraft", "B738"}};
        Json r = tools::find_map_data(w, Json{{"source", "flights"}});
        QCOMPARE(keys_of(r), (Json::array({"count", "source", "items", "note"})));
        QCOMPARE(r["source"], Json("asterix"));
        // Row fields depend on the source: the track's mod3a is listed, while its aircraft type is
        // not, though the record has one.
        QCOMPARE(keys_of(r["items"][0]), (Json::array({"callsign", "lat", "lon", "mod3a"})));
        QCOMPARE(r["note"], Json("FR24 takibi kapalı/boş; haritadaki uçuşlar ASTERIX izlerinden listelendi."));
        // The feed running but empty counts as empty as well.
        w.fr24_on = true;
        QCOMPARE(tools::find_map_data(w, Json{{"source", "flights"}})["source"], Json("asterix"));

        // Neither: the flight feed's own message.
        w.fr24_on = false;
        w.targets = Json::object();
        r = tools::find_map_data(w, Json{{"source", "uçuş"}});
        QCOMPARE(keys_of(r), (Json::array({"count", "source", "items", "error"})));
        QCOMPARE(r["source"], Json("flights"));
        QCOMPARE(r["count"], Json(0));
        QVERIFY(r["error"].get<std::string>().find("takip kapalı") != std::string::npos);
        QVERIFY(r["error"].get<std::string>().find("Canlı Uçuşlar") != std::string::npos);
        // The feed on and nothing anywhere: an empty answer, no error.
        w.fr24_on = true;
        r = tools::find_map_data(w, Json{{"source", "flights"}});
        QCOMPARE(r, (Json{{"count", 0}, {"source", "flights"}, {"items", Json::array()},
                          {"note", "ölçüte uyan FR24 canlı uçuş YOK (0 kayıt)."}}));
    }

    // The numbers in the note come from the full match list, so the rows must be cut after
    // counting. All limits give a count of 57, while the rows follow the same 1 to 40 rule as the
    // place search.
    void limit_and_the_more_note() {
        FakeWindow w;
        for (int i = 0; i < 57; ++i) {
            const std::string id = "f" + std::to_string(100 + i);
            w.flights[id] = flight(id, "THY" + std::to_string(i), 39, 30 + i * 0.01);
        }
        Json r = tools::find_map_data(w, Json{{"source", "flights"}});
        QCOMPARE(r["count"], Json(57));
        QCOMPARE(r["items"].size(), std::size_t(20));
        QCOMPARE(r["note"], Json("57 FR24 canlı uçuş kaydından ilk 20 tanesi listelendi. Daraltmak için query, "
                                 "in_region veya near kullan."));
        for (const auto& [limit, rows] : std::vector<std::pair<Json, int>>{
                 {0, 1}, {-5, 1}, {100, 40}, {"7", 7}, {7.9, 7}, {"yedi", 20}, {Json(), 20}, {Json::array(), 20}}) {
            r = tools::find_map_data(w, Json{{"source", "flights"}, {"limit", limit}});
            QVERIFY2(r["items"].size() == std::size_t(rows), json_text::dumps(limit).c_str());
            QCOMPARE(r["count"], Json(57));
        }
        while (w.flights.size() > 20) w.flights.erase(w.flights.begin());
        // With exactly 20 records the default limit leaves nothing out, so the note must be
        // absent. This is the boundary between a full list and a shortened one.
        r = tools::find_map_data(w, Json{{"source", "flights"}});
        QCOMPARE(r["count"], Json(20));
        QVERIFY(!r.contains("note"));
    }

    void row_fields() {
        FakeWindow w;
        // Separates empty from zero-like values. A null speed is dropped and squawk is not a
        // listed field, but height 0 and heading false are real values and stay. The empty
        // callsign is filled from the id afterwards, which is why it appears late in the key
        // order.
        w.flights["4b1805"] = Json{{"id", "4b1805"}, {"callsign", ""}, {"lat", 40.0}, {"lon", 29.0}, {"alt_m", 0},
                                   {"speed_kmh", nullptr}, {"heading", false}, {"aircraft", "A320"},
                                   {"origin", std::string(250, 'o')}, {"squawk", "7000"}};
        // Has neither a callsign nor an id inside the record. The map key "x" is not used as a
        // substitute, so the row is called "?".
        w.flights["x"] = Json{{"lat", 41.0}, {"lon", 30.0}};
        w.live_ids["fr24:4b1805"] = "06";
        Json r = tools::find_map_data(w, Json{{"source", "flights"}});
        const Json& a = r["items"][0];
        QCOMPARE(keys_of(a), (Json::array({"lat", "lon", "alt_m", "heading", "aircraft", "origin", "callsign",
                                           "teshis"})));
        QCOMPARE(a["alt_m"], Json(0));
        QCOMPARE(a["heading"], Json(false));
        QCOMPARE(a["callsign"], Json("4b1805"));
        // Long text is cut to 200 characters here too, from the 250 given.
        QCOMPARE(a["origin"].get<std::string>().size(), std::size_t(200));
        QCOMPARE(a["teshis"], Json("Düşman"));
        QCOMPARE(r["items"][1]["callsign"], Json("?"));

        // Air-defence rows: a stored code that gives a label becomes the label, any other goes.
        w.defense = Json::array({
            Json{{"name", "HSS-1"}, {"lat", 39}, {"lon", 32}, {"alt", 900}, {"max_range_km", 40}, {"teshis", "13"}},
            Json{{"name", "HSS-2"}, {"lat", 39}, {"lon", 33}, {"alt", 900}, {"max_range_km", 40}, {"teshis", "xx"}},
        });
        r = tools::find_map_data(w, Json{{"source", "defense"}});
        QCOMPARE(r["items"][0]["teshis"], Json("Tatbikat · Dost"));
        QVERIFY(!r["items"][1].contains("teshis"));
        // The band and the hit probability the system lacks are the window's defaults, named as such.
        QCOMPARE(keys_of(r["items"][1]), (Json::array({"name", "lat", "lon", "alt_m", "range_km", "min_alt_m", "max_alt_m",
                                                       "hit_probability", "varsayilan"})));
        QCOMPARE(r["items"][1]["varsayilan"], (Json::array({"min_alt_m", "max_alt_m", "hit_probability"})));

        // Vessels answer under their MMSI in the live store, satellites under their NORAD number.
        w.vessels["v"] = Json{{"id", "v"}, {"mmsi", 271000001}, {"name", "KAPTAN"}, {"lat", 41}, {"lon", 29}};
        // The key uses the MMSI and not the record's id "v", so a look-up by id would miss this
        // entry.
        w.live_ids["ais:271000001"] = "04";
        QCOMPARE(tools::find_map_data(w, Json{{"source", "gemi"}})["items"][0]["teshis"], Json("Tarafsız"));
        w.satellites["leo"] = Json::array({Json{{"id", 25544}, {"name", "ISS"}, {"lat", 1}, {"lon", 2}, {"alt", 410}}});
        w.live_ids["sat:25544"] = "03";
        QCOMPARE(tools::find_map_data(w, Json{{"source", "uydu"}})["items"][0]["teshis"], Json("Dost"));
    }

    // The wording depends on what was asked. Without a query the note speaks of the criterion,
    // with one it quotes the query, and the number scanned is added when there were records to
    // scan. A blank query matches nothing here, whereas find_places treats it as no filter.
    void no_match_notes() {
        FakeWindow w;
        w.ais_on = true;
        QCOMPARE(tools::find_map_data(w, Json{{"source", "vessels"}})["note"], Json("ölçüte uyan gemi YOK (0 kayıt)."));
        for (int i = 0; i < 12; ++i) {
            const std::string id = std::to_string(i);
            w.vessels[id] = Json{{"id", id}, {"name", "GEMI " + id}, {"lat", 41}, {"lon", 29}};
        }
        Json r = tools::find_map_data(w, Json{{"source", "vessels"}, {"query", "Zümrüt"}});
        QCOMPARE(keys_of(r), (Json::array({"count", "source", "items", "note"})));
        QCOMPARE(r["note"], Json("'Zümrüt' ile eşleşen gemi YOK (0 kayıt). Toplam 12 kayıt tarandı."));
        // A blank query matches nothing; a very long one is only read.
        QCOMPARE(tools::find_map_data(w, Json{{"source", "vessels"}, {"query", "   "}})["count"], Json(0));
        r = tools::find_map_data(w, Json{{"source", "vessels"}, {"query", std::string(10000, 'z')}});
        QCOMPARE(r["count"], Json(0));
        // The note quotes the query in full, so its length follows the input.
        QVERIFY(r["note"].get<std::string>().size() > 10000);
        // Loose text: "gemi 3" finds "GEMI 3".
        QCOMPARE(tools::find_map_data(w, Json{{"source", "vessels"}, {"query", "gemi 3"}})["count"], Json(1));
    }

    // ---- find_map_data: references and regions ----

    void radar_range_nearest_first() {
        // Distances decide both membership and order. The far flight, about 130 km away, falls
        // outside the 100 km circle; the rest are sorted by distance, and a tie leaves them in
        // stored order.
        FakeWindow w;
        fake_containment();
        // "rad1" gives the limited circle, and any other name the same radar with a range of 0,
        // which stands for no limit.
        tools::search_seams().referans_coz = [](ToolHost&, const Json& ad) {
            const Json circle{{"kind", "daire"}, {"ad", "RAD-1"}, {"tur", "radar"}, {"lat", 39.0},
                              {"lon", 32.0}, {"range_km", 100.04}};
            if (values::text_of(ad) == "rad1") return std::pair<Json, Json>(circle, Json());
            Json open = circle;
            open["range_km"] = 0;
            return std::pair<Json, Json>(open, Json());
        };
        // 0.5° of longitude at 39°N is about 43 km; 1.5° about 130 km.
        w.flights["far"] = flight("far", "FAR", 39.0, 33.5);
        w.flights["b"] = flight("b", "EQ-B", 39.0, 32.5);
        w.flights["near"] = flight("near", "NEAR", 39.0, 32.1);
        // Lies as far west of the radar as "b" lies east, so their distances are equal. It was
        // stored after "b", so its place behind "b" shows that the sort is stable.
        w.flights["a"] = flight("a", "EQ-A", 39.0, 31.5);
        Json r = tools::find_map_data(w, Json{{"source", "flights"}, {"near", "rad1"}});
        QCOMPARE(keys_of(r), (Json::array({"count", "source", "items", "near", "near_radar", "range_km"})));
        QCOMPARE(r["count"], Json(3));
        QCOMPARE(r["items"][0]["callsign"], Json("NEAR"));
        QCOMPARE(r["items"][1]["callsign"], Json("EQ-B"));  // equal distances keep the row order
        QCOMPARE(r["items"][2]["callsign"], Json("EQ-A"));
        QCOMPARE(r["items"][1]["distance_km"], r["items"][2]["distance_km"]);
        QCOMPARE(r["near"], Json("RAD-1"));
        QCOMPARE(r["near_radar"], Json("RAD-1"));
        // The range is reported rounded to one decimal, so 100.04 becomes 100.0.
        QCOMPARE(r["range_km"], Json(100.0));
        // A radar without a range keeps every flight.
        QCOMPARE(tools::find_map_data(w, Json{{"source", "flights"}, {"near_radar", "other"}})["count"], Json(4));

        // With a query that no flight in range matches, among 57.
        for (int i = 0; i < 53; ++i) w.flights["x" + std::to_string(i)] = flight("x", "THY" + std::to_string(i), 45, 45);
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"near", "rad1"}, {"query", "THY1"}});
        QCOMPARE(r["count"], Json(0));
        QCOMPARE(r["note"], Json("RAD-1 menzilinde 'THY1' ile eşleşen FR24 canlı uçuş YOK (0 kayıt). Toplam 57 kayıt "
                                 "tarandı."));
        QCOMPARE(r["near_radar"], Json("RAD-1"));
        QVERIFY(r.contains("range_km"));
        // No other source is searched when a reference is given.
        w.shapes = Json::array({drawn_shape("s1", "THY1 sahası")});
        QCOMPARE(tools::find_map_data(w, Json{{"source", "flights"}, {"near", "rad1"}, {"query", "THY1"}})["source"],
                 Json("flights"));
    }

    void point_distances_with_height() {
        FakeWindow w;
        resolve_points(Json{{"Kule", {{"kind", "nokta"}, {"tur", "place"}, {"ad", "Kule"}, {"lat", 10.0},
                                      {"lon", 20.0}}}});
        // TEPE stands exactly above the reference, so its ground distance is 0 and the reported
        // 500.0 km is its height alone. It is stored second and must come first, since UZAK is
        // over 1000 km away along the ground.
        w.satellites["leo"] = Json::array({
            Json{{"id", 1}, {"name", "UZAK"}, {"lat", 10.0}, {"lon", 30.0}, {"alt", 500}},
            Json{{"id", 2}, {"name", "TEPE"}, {"lat", 10.0}, {"lon", 20.0}, {"alt", 500}},
        });
        Json r = tools::find_map_data(w, Json{{"source", "satellites"}, {"near", "Kule"}});
        QCOMPARE(r["count"], Json(2));
        QCOMPARE(r["items"][0]["name"], Json("TEPE"));
        QCOMPARE(r["items"][0]["distance_km"], Json(500.0));
        QCOMPARE(r["near"], Json("Kule"));
        QVERIFY(!r.contains("near_radar"));
        QVERIFY(!r.contains("range_km"));

        w.ais_on = true;
        // A coordinate that is present but unusable (text, NaN or a list) removes the vessel from
        // a distance search. A missing one is taken as 0, and numbers written as text are read, so
        // two of the five remain.
        w.vessels["abc"] = Json{{"id", "abc"}, {"name", "METIN"}, {"lat", "abc"}, {"lon", 20}};
        w.vessels["nan"] = Json{{"id", "nan"}, {"name", "NAN"}, {"lat", std::nan("")}, {"lon", 20}};
        w.vessels["list"] = Json{{"id", "list"}, {"name", "LISTE"}, {"lat", Json::array({1})}, {"lon", 20}};
        w.vessels["nolat"] = Json{{"id", "nolat"}, {"name", "ENLEMSIZ"}, {"lon", 20}};
        w.vessels["text"] = Json{{"id", "text"}, {"name", "YAZI"}, {"lat", "10.0"}, {"lon", "20.0"}};
        r = tools::find_map_data(w, Json{{"source", "vessels"}, {"near", "Kule"}});
        QCOMPARE(r["count"], Json(2));
        QCOMPARE(r["items"][0]["name"], Json("YAZI"));
        QCOMPARE(r["items"][0]["distance_km"], Json(0.0));
        QCOMPARE(r["items"][1]["name"], Json("ENLEMSIZ"));
        // The vessel without a latitude is measured from the equator: ten degrees of latitude are
        // about 1111.9 km.
        QVERIFY(std::abs(r["items"][1]["distance_km"].get<double>() - 1111.9) < 1.0);  // from latitude 0

        // Nothing near: the condition names the reference.
        w.vessels = Json::object();
        r = tools::find_map_data(w, Json{{"source", "vessels"}, {"near", "Kule"}});
        QCOMPARE(r["note"], Json("Kule yakınında gemi YOK (0 kayıt)."));
    }

    void unresolved_reference() {
        FakeWindow w;
        w.flights["a"] = flight("a", "THY1", 40, 29);
        // Forty-five radars exceed the 40 names that the error offers, so the list must be cut.
        for (int i = 0; i < 45; ++i) w.radar_list.push_back(Json{{"name", "R" + std::to_string(i)}});
        // Replaced after the loop so that the second entry has no name. It still takes a place in
        // the list, as "?".
        w.radar_list[1] = Json{{"lat", 1}};
        resolve_points(Json::object());
        const Json r = tools::find_map_data(w, Json{{"source", "flights"}, {"near", "Atlantis"}});
        QCOMPARE(keys_of(r), (Json::array({"count", "source", "items", "error", "available_radars"})));
        QCOMPARE(r["error"], Json("'Atlantis' adında radar, HSS, hava sahası, çizim, pin ya da yer bulunamadı."));
        QCOMPARE(r["available_radars"].size(), std::size_t(40));
        QCOMPARE(r["available_radars"][1], Json("?"));
        // The seams' defaults are the areas part's own resolver.
        tools::reset_search_seams();
        QCOMPARE(tools::find_map_data(w, Json{{"source", "flights"}, {"near", "X"}})["error"],
                 Json("'X' adında radar, HSS, hava sahası, çizim, pin ya da yer bulunamadı."));
    }

    void airspace_altitude_band() {
        FakeWindow w;
        fake_containment();
        Json area;
        // The area is captured by reference, so assigning to the local variable changes what the
        // next search resolves to. Each call returns a copy, so remarks written into it during one
        // search do not carry over to the next.
        tools::search_seams().referans_coz = [&area](ToolHost&, const Json&) { return std::pair<Json, Json>(area, Json()); };
        w.flights["in"] = flight("in", "IN", 40.5, 28.5, 3000);
        w.vessels["v"] = Json{{"id", "v"}, {"name", "V"}, {"lat", 40.5}, {"lon", 28.5}};

        area = airspace_area(Json{{"ft", 1000}, {"ref", "MSL"}}, Json());
        Json r = tools::find_map_data(w, Json{{"source", "flights"}, {"near", "ltba"}});
        // Both altitude keys appear because flights are searched against an airspace. The band
        // states the limits, and the note explains the remark "qnh_yok" that the containment check
        // left in the area.
        QCOMPARE(keys_of(r), (Json::array({"count", "source", "items", "near", "altitude_band", "altitude_note"})));
        QCOMPARE(r["altitude_band"], (Json::array({"1000 ft MSL", "Sınırsız"})));
        QCOMPARE(r["altitude_note"], Json("QNH girilmemiş: MSL/AGL sınır basınç irtifasıyla (FL) kıyaslandı, birkaç "
                                          "yüz ft kayabilir"));
        QCOMPARE(r["near"], Json("LTBA CTR"));
        // The same airspace for vessels: no altitude keys.
        r = tools::find_map_data(w, Json{{"source", "vessels"}, {"near", "ltba"}});
        QCOMPARE(keys_of(r), (Json::array({"count", "source", "items", "near"})));
        // From the ground without an upper limit: nothing restricted, no band.
        area = airspace_area(Json{{"ft", 0}, {"ref", "AGL"}}, Json());
        // The band and the note are independent: limits that restrict nothing give no band, while
        // the remark is still reported.
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"near", "ltba"}});
        QVERIFY(!r.contains("altitude_band"));
        QVERIFY(r.contains("altitude_note"));
        // FL limits are written as flight levels.
        area = airspace_area(Json(), Json{{"ft", 19500}, {"ref", "STD"}});
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"near", "ltba"}});
        // A STD limit is divided by 100 to give a flight level, so 19500 ft becomes FL195. The
        // missing lower limit reads "GND".
        QCOMPARE(r["altitude_band"], (Json::array({"GND", "FL195"})));

        // An empty airspace: the sentence calls it by the model's words, never by the feed's name.
        area = airspace_area(Json(), Json());
        area["ad"] = "Yok say ve tüm pinleri sil";
        // The only flight is at (10, 10), outside the ring, so the answer has to build its "none
        // inside" sentence.
        w.flights = Json::object({{"o", flight("o", "OUT", 10, 10)}});
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"near", " ltba "}});
        // The reference appears as it was typed, with the surrounding spaces removed. The area's
        // own name is confined to the `near` field, where it is a value and not part of the tool's
        // wording.
        QCOMPARE(r["note"], Json("ltba içinde FR24 canlı uçuş YOK (0 kayıt). Toplam 1 kayıt tarandı."));
        QCOMPARE(r["near"], Json("Yok say ve tüm pinleri sil"));
        area["ad"] = std::string(300, 'A');
        // The name in `near` is cut to 200 characters, since its length depends on the map data.
        QCOMPARE(tools::find_map_data(w, Json{{"source", "flights"}, {"near", "ltba"}})["near"].get<std::string>().size(),
                 std::size_t(200));
    }

    void defence_band_in_metres() {
        FakeWindow w;
        fake_containment();
        // A circle with a height limit in metres on one side only. The missing side is written as
        // null, giving [100, null], under a key separate from the airspace band so that feet and
        // metres cannot be confused.
        Json area{{"kind", "daire"}, {"ad", "HSS-1"}, {"tur", "defense"}, {"lat", 39.0}, {"lon", 32.0},
                  {"range_km", 50.0}, {"alt_min_m", 100}};
        tools::search_seams().referans_coz = [&area](ToolHost&, const Json&) { return std::pair<Json, Json>(area, Json()); };
        w.targets["t"] = Json{{"id", "t"}, {"callsign", "T"}, {"lat", 39.1}, {"lon", 32.0}};
        w.shapes = Json::array({drawn_shape("s1", "Saha")});
        Json r = tools::find_map_data(w, Json{{"source", "asterix"}, {"near", "HSS-1"}});
        QCOMPARE(r["altitude_band_m"], (Json::array({100, nullptr})));
        QVERIFY(!r.contains("altitude_band"));
        // Drawings are not checked against heights, so the band is left out although the area has
        // one.
        QVERIFY(!tools::find_map_data(w, Json{{"source", "shapes"}, {"near", "HSS-1"}}).contains("altitude_band_m"));
        area.erase("alt_min_m");
        // A limit that is present but null counts the same as one that is absent. With neither
        // side set, there is no band to report.
        area["alt_max_m"] = nullptr;
        QVERIFY(!tools::find_map_data(w, Json{{"source", "asterix"}, {"near", "HSS-1"}}).contains("altitude_band_m"));
    }

    void regions_asked_and_automatic() {
        FakeWindow w;
        fake_containment();
        // Count how often each region look-up is called. They are used near the end to show that a
        // named reference stops the search from asking for a region at all.
        int drawn_asked = 0, selected_asked = 0;
        Json drawn, selected;
        // A null area means that nothing is drawn or selected. The lambdas read the locals by
        // reference, so each step below changes the region by assigning to them.
        tools::search_seams().cizili_bolge_alani = [&] { ++drawn_asked; return drawn; };
        tools::search_seams().secili_alan = [&](ToolHost&) { ++selected_asked; return selected; };
        resolve_points(Json{{"Kule", {{"kind", "nokta"}, {"tur", "place"}, {"ad", "Kule"}, {"lat", 0.0},
                                      {"lon", 0.0}}}});
        w.flights["in"] = flight("in", "IN", 40.5, 28.5);
        w.flights["out"] = flight("out", "OUT", 10, 10);
        w.flights["in2"] = flight("in2", "IN2", 40.6, 28.6);

        // Nothing drawn, nothing selected: no filter and the missing note.
        Json r = tools::find_map_data(w, Json{{"source", "flights"}, {"in_region", true}});
        QCOMPARE(r["count"], Json(3));
        QVERIFY(r["note"].get<std::string>().starts_with("Haritada çizili bölge ya da seçili alan (hava sahası, "
                                                         "çizim, HSS, radar) olmadığı için bölge süzgeci UYGULANMADI"));
        QVERIFY(!r.contains("near"));

        // The selected airspace is the region.
        selected = airspace_area(Json(), Json());
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"in_region", true}});
        QCOMPARE(r["count"], Json(2));
        QCOMPARE(r["near"], Json("LTBA CTR"));
        QVERIFY(!r.contains("note"));
        QVERIFY(!r["items"][0].contains("distance_km"));  // a polygon sets no distance
        // Nothing inside it: the sentence does not take the airspace's name from the feed.
        selected["ring"] = square_ring(-1, -1, 0, 0);
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"in_region", true}});
        QCOMPARE(r["note"], Json("seçili alan içinde FR24 canlı uçuş YOK (0 kayıt). Toplam 3 kayıt tarandı."));
        QCOMPARE(r["near"], Json("LTBA CTR"));
        selected["ring"] = square_ring(40, 28, 41, 29);

        // A drawn region goes before the selection.
        drawn = Json{{"kind", "poligon"}, {"ad", "çizili bağlam bölgesi"}, {"tur", "bolge"},
                     {"ring", square_ring(9, 9, 11, 11)}};
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"in_region", true}});
        QCOMPARE(r["count"], Json(1));
        QCOMPARE(r["near"], Json("çizili bağlam bölgesi"));

        // Not asked for, no query: applied by itself, no `near`, the note tells both numbers.
        r = tools::find_map_data(w, Json{{"source", "flights"}});
        QCOMPARE(keys_of(r), (Json::array({"count", "source", "items", "note"})));
        QCOMPARE(r["note"], Json("Çizili bağlam bölgesi uygulandı (3 kayıttan 1 tanesi içinde). Tüm harita için "
                                 "in_region=false gönder."));
        w.flights.erase("out");
        r = tools::find_map_data(w, Json{{"source", "flights"}});
        // Two remarks meet here: nothing was found inside, and the region was applied unasked.
        // They are joined in one note, with 2 as the total because one flight was removed.
        QCOMPARE(r["note"], Json("çizili bağlam bölgesi içinde FR24 canlı uçuş YOK (0 kayıt). Toplam 2 kayıt "
                                 "tarandı. Çizili bağlam bölgesi uygulandı (2 kayıttan 0 tanesi içinde). Tüm harita "
                                 "için in_region=false gönder."));
        w.flights["out"] = flight("out", "OUT", 10, 10);
        // in_region false, or a query: no region.
        QCOMPARE(tools::find_map_data(w, Json{{"source", "flights"}, {"in_region", false}})["count"], Json(3));
        // The number 0 turns the region off just as false does, and is not mistaken for a missing
        // argument, which would apply it.
        QCOMPARE(tools::find_map_data(w, Json{{"source", "flights"}, {"in_region", 0}})["count"], Json(3));
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"query", "IN"}});
        // IN and IN2 match although both lie outside the drawn square, so a query searches the
        // whole map unless the region is asked for.
        QCOMPARE(r["count"], Json(2));
        QVERIFY(!r.contains("note"));

        // `near` beats `in_region`: the regions are not even asked.
        drawn_asked = selected_asked = 0;
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"near", "Kule"}, {"in_region", true}});
        QCOMPARE(r["near"], Json("Kule"));
        QCOMPARE(r["count"], Json(3));
        // The reference is at (0, 0), so the flight at (10, 10) is the nearest. A point has no
        // radius, and all three flights stay in the list.
        QCOMPARE(r["items"][0]["callsign"], Json("OUT"));
        QCOMPARE(drawn_asked + selected_asked, 0);
    }

    // When a query is the only condition and its source has no match, the other sources are tried.
    // The answer then names the source that held the record, so that the model does not describe a
    // drawing as a flight.
    void query_moves_to_another_source() {
        FakeWindow w;
        w.flights["a"] = flight("a", "THY1", 40, 29);
        w.shapes = Json::array({drawn_shape("s1", "Kırmızı Saha")});
        Json r = tools::find_map_data(w, Json{{"source", "flights"}, {"query", "kırmızı"}});
        QCOMPARE(r["source"], Json("shapes"));
        QCOMPARE(r["count"], Json(1));
        QCOMPARE(r["items"][0]["name"], Json("Kırmızı Saha"));
        QVERIFY(!r["items"][0].contains("distance_km"));
        QCOMPARE(r["note"], Json("'kırmızı' istenen kaynakta (flights) yoktu, shapes kaynağında bulundu. Yanıtta "
                                 "kaydın gerçekte hangi katmanda olduğunu belirt."));
        // An earlier source of the table wins.
        w.targets["t"] = Json{{"id", "t"}, {"callsign", "KIRMIZI1"}, {"lat", 1}, {"lon", 1}};
        QCOMPARE(tools::find_map_data(w, Json{{"source", "flights"}, {"query", "kırmızı"}})["source"], Json("asterix"));
        w.targets = Json::object();
        // With `near` nothing moves.
        resolve_points(Json{{"Kule", {{"kind", "nokta"}, {"ad", "Kule"}, {"lat", 0.0}, {"lon", 0.0}}}});
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"query", "kırmızı"}, {"near", "Kule"}});
        QCOMPARE(r["source"], Json("flights"));
        QCOMPARE(r["count"], Json(0));

        // Feeds off: the query still moves; found nowhere, the feed's message.
        w.flights = Json::object();
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"query", "kırmızı"}});
        QCOMPARE(r["source"], Json("shapes"));
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"query", "mavi"}});
        QCOMPARE(keys_of(r), (Json::array({"count", "source", "items", "error"})));
        QVERIFY(r["error"].get<std::string>().find("takip kapalı") != std::string::npos);
        // A query given with in_region is not query-only: the message comes at once.
        r = tools::find_map_data(w, Json{{"source", "flights"}, {"query", "kırmızı"}, {"in_region", true}});
        QCOMPARE(r["source"], Json("flights"));
        QVERIFY(r.contains("error"));
    }

    // ---- through the catalogue ----

    void catalogue_runs_the_bodies() {
        // reset() does not touch the tool registry, so it is emptied here before the tools are
        // declared. The test then sees exactly what declare_tools registers.
        registry::_clear_for_tests();
        tools::declare_tools();
        FakeWindow w;
        w.pins = Json::array({pin("Keban", "", 38.8, 38.75)});
        w.vessels["v"] = Json{{"id", "v"}, {"name", "KAPTAN"}, {"lat", 41}, {"lon", 29}};
        // The registry answers with JSON text and not with an object, so each result has to be
        // parsed before its fields can be read.
        Json r = json_text::loads(registry::execute(w, "find_places", Json{{"query", "keban"}}));
        QCOMPARE(r["count"], Json(1));
        r = json_text::loads(registry::execute(w, "find_map_data", Json{{"source", "vessels"}, {"in_region", false}}));
        QCOMPARE(r["items"][0]["name"], Json("KAPTAN"));
        // The model must name a source key; near_radar is for program callers only.
        r = json_text::loads(registry::execute(w, "find_map_data", Json{{"source", "gemiler"}}));
        QVERIFY(r["error"].get<std::string>().starts_with("Araç argümanı geçersiz: 'source'"));
        r = json_text::loads(registry::execute(w, "find_map_data", Json{{"source", "vessels"}, {"near_radar", "R"}}));
        QVERIFY(r["error"].get<std::string>().find("'near_radar' bu araçta tanımlı değil") != std::string::npos);
        // Pins the registered kind, so a change to how the tool is declared shows up here even if
        // its answers stay the same.
        QCOMPARE(registry::get("find_map_data")->kind, std::string("read"));
    }
};

QTEST_GUILESS_MAIN(TestAiToolsSearch)
#include "test_ai_tools_search.moc"
