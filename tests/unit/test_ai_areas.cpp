// Areas and references of the assistant's tools: altitude limit texts in
// metres, the area of an airspace, drawing, region, air-defence system or
// radar, the containment test with its altitude bands, the resolution of the
// model's references and the selection tool.

#include "ai_agent/context.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "ai_agent/tools_areas.h"
#include "ai_agent/tools_radars.h"
#include "utils/json_text.h"
#include "utils/values.h"

#include <QtTest>

#include <tuple>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace tools;

namespace {

// Stands in for the application behind ToolHost: the tests fill the public fields and the
// overrides hand them back unchanged. A default instance has no records of any kind and a place
// search that fails, so a test sets just the lists it needs.
struct FakeHost : ToolHost {
    Json radars_ = Json::array(), shapes_ = Json::array(), systems_ = Json::array(), lps_ = Json::array(),
         places_ = Json::array();
    Json fr24_ = Json::object(), ais_ = Json::object(), openaip_ = Json::object();
    std::optional<Json> osm_hits;  // nullopt: the search failed
    // The query and limit of each place search, in call order. An empty list at the end of a test
    // shows that a reference was settled from the project's own records or the selection, without
    // a search.
    std::vector<std::pair<std::string, int>> osm_calls;

    Json radars() const override { return radars_; }
    Json custom_shapes() const override { return shapes_; }
    Json defense_systems() const override { return systems_; }
    Json launch_points() const override { return lps_; }
    Json places() const override { return places_; }
    Json fr24_flights() const override { return fr24_; }
    Json ais_vessels() const override { return ais_; }
    Json openaip_data() const override { return openaip_; }
    std::optional<Json> osm_yer_ara(const std::string& sorgu, int limit) override {
        // The call is recorded before the answer is given, so failed searches count too. The limit
        // is noted but not applied to osm_hits: a test can hand back two hits for a limit of one
        // and see which is taken.
        osm_calls.emplace_back(sorgu, limit);
        return osm_hits;
    }
};

// Comparing the compact text is stricter than comparing values: the order of the keys and the
// difference between 39 and 39.0 show up as well.
std::string txt(const Json& j) { return json_text::compact(j); }
Json j(const char* text) { return json_text::loads(text); }

// The selection words as the geography share reads them, enough for these tests.
bool fake_secim_mi(const Json& ifade) {
    // The loose form folds case and Turkish letters, so "Seçili hava sahası" contains "secili" and
    // "burası" becomes "burasi". "bu radar" contains neither word and so stays a name to search
    // for.
    const std::string k = _loose(ifade);
    for (const char* w : {"secili", "burasi"})
        if (k.find(w) != std::string::npos) return true;
    // Identifier prefixes are looked for in the raw text, since the loose form does not keep
    // punctuation as it is ("Kule-7" and "kule 7" agree there). rfind with position 0 is a
    // starts-with test: "def_7" matches, "x def_7" does not.
    const std::string t = values::text_of(ifade);
    for (const char* p : {"def_", "radar_point_", "place_", "fr24_"})
        if (t.rfind(p, 0) == 0) return true;
    return false;
}

// Arguments run south, west, north, east. The corners are [lat, lon] pairs from the south-west by
// way of the south-east; the first point is not repeated at the end, so readers of the ring must
// close it themselves.
Json square(double s, double w, double n, double e) {
    return Json::array({Json::array({s, w}), Json::array({s, e}), Json::array({n, e}), Json::array({n, w})});
}

// A square airspace over central Anatolia with the given limit texts.
Json airspace(const std::string& name, const Json& lower, const Json& upper) {
    // The outline spans 39 to 40 north and 32 to 33 east, with lat and lon at its centre. The
    // limits are taken as JSON, so a test may pass any text. A test that changes the outline must
    // replace bbox too, or the box would reject points of the new outline.
    return Json{{"name", name}, {"ring", square(39.0, 32.0, 40.0, 33.0)},
                {"bbox", {{"south", 39.0}, {"north", 40.0}, {"west", 32.0}, {"east", 33.0}}},
                {"lat", 39.5}, {"lon", 32.5}, {"lower", lower}, {"upper", upper}};
}

// The latitude due north of (lat, 32.0) at `km` along the great circle.
double north_of(double lat, double km) { return lat + km / (6371.0 * M_PI / 180.0); }


// One project with a record of every kind a reference may name.
FakeHost fixture() {
    FakeHost h;
    // Names are chosen to collide: "Ankara" is also an airspace, "Kule 7 Kuzey" contains the name
    // of a pin, and "Bu Radar Doğu" begins with words that could be taken for the selection.
    // "Menzilsiz" has no range, so it can become a point but not a circle.
    h.radars_ = j(R"([{"name":"Ankara","lat":39.5,"lon":32.5,"range":300},
                      {"name":"Kule 7 Kuzey","lat":40.5,"lon":33.0,"range":150},
                      {"name":"Bu Radar Doğu","lat":38.0,"lon":40.0,"range":100},
                      {"name":"Menzilsiz","lat":37.0,"lon":35.0}])");
    // The systems' places in the list matter: a selection given as type and index 1 must reach
    // HSS-1, the second entry.
    h.systems_ = j(R"([{"name":"HSS-0","lat":38,"lon":35,"max_range_km":40},
                       {"name":"HSS-1","lat":39,"lon":35,"max_range_km":50,"min_alt_m":60}])");
    // Unlike the airspaces, a drawing keeps its name under properties and its outline one level
    // down in geometry.coordinates. A reference to it must still give a polygon named "Tatbikat".
    h.shapes_ = Json::array({Json{{"id", "s1"},
                                  {"properties", {{"name", "Tatbikat"}}},
                                  {"geometry", {{"coordinates", j("[[[30,40],[31,40],[31,41]]]")}}}}});
    h.openaip_ = Json{{"airspaces", Json::array({airspace("ANKARA", "GND", "FL245"), airspace("TATBIKAT", "GND", "FL100"),
                                                 airspace("KONYA CTR", "GND", "FL095")})}};
    // KONYA CTR alone gets an id, and as a number. The selection "openaip_asp_7" carries it as
    // text, so the look-up has to match the two forms.
    h.openaip_["airspaces"][2]["id"] = 7;
    // Two awkward pins: p2 is found by name but has no latitude, and p3 can be placed but has no
    // name.
    h.places_ = j(R"([{"id":"p1","name":"Kule-7","lat":40.1,"lon":32.9},
                      {"id":"p2","name":"Kale","lat":null,"lon":30},
                      {"id":"p3","lat":36.5,"lon":30.5}])");
    h.lps_ = j(R"([{"name":"Rampa","lat":37.0,"lon":36.0}])");
    h.fr24_ = j(R"({"4b1805":{"id":"4b1805","callsign":"PGT12","lat":39.0,"lon":32.0,"alt_m":9000}})");
    h.ais_ = j(R"({"271":{"id":"271","mmsi":271,"name":"DENIZ"},"272":{"id":"272","mmsi":272,"lat":41.0,"lon":29.0}})");
    return h;
}

}  // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the one it is
// named after. The tests share process-wide state, namely the seams, the selection context and the
// tool registry, so none may rely on what another left behind.
class TestAiAreas : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test and every data row. The seams are reset first, so that the
    // selection-word test is the one replacement in force; resetting afterwards would undo it.
    void init() {
        reset_area_seams();
        area_seams().secim_mi = fake_secim_mi;
    }
    // Runs after every row, failed ones included. Without the clearing, the info card set for the
    // row "selection with its card" would still be open in the next row, which expects it closed.
    void cleanup() {
        context::selection_context().clear();
        reset_area_seams();
        reset_radar_seams();
    }

    // The two results 0.0 and null must not be mixed up: 0.0 is a limit at the ground, null means
    // that no height could be read. Results are rounded to one decimal.
    void limit_metres_data() {
        QTest::addColumn<QString>("input");   // JSON
        QTest::addColumn<QString>("metres");  // JSON: a number or null
        // A flight level counts hundreds of feet: 95 x 100 x 0.3048 = 2895.6 m. Letter case, a
        // space and a leading zero change nothing.
        QTest::newRow("FL95") << R"("FL95")" << "2895.6";
        QTest::newRow("fl 95") << R"("fl 95")" << "2895.6";
        QTest::newRow("FL095") << R"("FL095")" << "2895.6";
        // 95.5 x 100 x 0.3048 = 2910.84, which rounds to 2910.8.
        QTest::newRow("FL 95,5 decimal comma") << R"("FL 95,5")" << "2910.8";
        QTest::newRow("1500 ft MSL") << R"("1500 ft MSL")" << "457.2";
        QTest::newRow("1500FT") << R"("1500FT")" << "457.2";
        QTest::newRow("reference ignored") << R"("1000 ft AGL")" << "304.8";
        QTest::newRow("300 m") << R"("300 m")" << "300.0";
        QTest::newRow("300 M AMSL") << R"("300 M AMSL")" << "300.0";
        // The m counts as metres when it stands alone, as in "300 M AMSL". Here it begins the word
        // msl, so 300 has no unit and is not read.
        QTest::newRow("m glued to a word") << R"("300 msl")" << "null";
        QTest::newRow("GND") << R"("GND")" << "0.0";
        QTest::newRow("SFC") << R"("SFC")" << "0.0";
        QTest::newRow("Yer") << R"("Yer")" << "0.0";
        // The dotted capital İ does not become a plain i under ordinary lower-casing, so this row
        // checks that the Turkish word is folded before it is compared.
        QTest::newRow("ZEMİN") << R"("ZEMİN")" << "0.0";
        QTest::newRow("gnd/msl") << R"("gnd/msl")" << "0.0";
        // A ground word settles the limit before any number is looked at; otherwise this would
        // give 152.4.
        QTest::newRow("SFC 500 ft") << R"("SFC 500 ft")" << "0.0";
        // Without a unit the number could be feet or metres, so nothing is guessed.
        QTest::newRow("bare number") << R"("5000")" << "null";
        // An unlimited ceiling has no height to give. Null leads to an area without an upper
        // bound, where a number would shut traffic out.
        QTest::newRow("UNL") << R"("UNL")" << "null";
        QTest::newRow("empty") << R"("")" << "null";
        QTest::newRow("blanks") << R"("   ")" << "null";
        QTest::newRow("null") << "null" << "null";
        // The longer raw-string delimiter is needed because the text itself contains a bracket
        // followed by a quote, which would end a plain raw string early.
        QTest::newRow("flight level wins") << R"~("FL100 (10000 ft)")~" << "3048.0";
        // Thousands groups and a sign are read.
        QTest::newRow("1,500 ft thousands") << R"("1,500 ft")" << "457.2";
        // Three digits after the comma make it a thousands separator: 10,000 ft is 3048 m, not 10
        // ft.
        QTest::newRow("10,000 ft thousands") << R"("10,000 ft")" << "3048.0";
        // Two digits after the comma make it a decimal one: 1.5 x 0.3048 = 0.457, rounded to 0.5.
        QTest::newRow("1,50 ft decimal") << R"("1,50 ft")" << "0.5";
        QTest::newRow("-500 ft") << R"("-500 ft")" << "-152.4";
        // Texts that hold no limit.
        QTest::newRow("FL alone") << R"("FL")" << "null";
        QTest::newRow("ft alone") << R"("ft")" << "null";
        // The digits after the e must not be picked out on their own, which would turn this text
        // into 400 ft, or 121.9 m.
        QTest::newRow("exponent") << R"("1e400 ft")" << "null";
        // Unicode classes these characters as digits too, but just the ASCII ones are read as a
        // height.
        QTest::newRow("arabic-indic digits") << R"("١٥٠٠ ft")" << "null";
        // JSON has no literal for this value, so the word is a marker that the test below turns
        // into a real NaN.
        QTest::newRow("not a number") << "NaN" << "null";
        QTest::newRow("a list") << "[1500]" << "null";
    }
    void limit_metres() {
        QFETCH(QString, input);
        QFETCH(QString, metres);
        const Json in = input == "NaN" ? Json(std::numeric_limits<double>::quiet_NaN()) : j(input.toUtf8().constData());
        // The result is compared as dumped JSON, so a null cannot pass for 0.0 and a failing row
        // prints both texts.
        QCOMPARE(QString::fromStdString(json_text::dumps(_limit_m(in))), metres);
    }

    // Very long texts must neither fail nor come back as infinity. The nines overflow a double,
    // and the flight level is still found behind 9,990 blanks.
    void limit_metres_long_texts() {
        QCOMPARE(_limit_m(std::string(10000, '9') + " ft"), Json());  // no finite height
        QCOMPARE(_limit_m(std::string(10000, 'x')), Json());
        QCOMPARE(_limit_m(std::string(9990, ' ') + "FL100"), Json(3048.0));
        // A pattern that did not compile would match nothing and read its limits as null, which
        // the rows expecting null could not reveal.
        QVERIFY(_LIMIT_FL().isValid() && _LIMIT_FT().isValid() && _LIMIT_M().isValid());
    }

    // The area holds each limit twice: in metres for plain comparisons, and as feet with a
    // reference for tracks. FL195 gives 19500 ft against STD and 5943.6 m. The lower limit GND
    // gives 0 ft AGL but no alt_min_m, since a band starting at the ground has no lower bound to
    // test.
    void airspace_area() {
        const Json a = _alan_kur("airspace", airspace("ANKARA TMA", "GND", "FL195"));
        QCOMPARE(txt(a),
                 std::string(R"({"kind":"poligon","ad":"ANKARA TMA","tur":"airspace","ring":[[39.0,32.0],[39.0,33.0],)"
                             R"([40.0,33.0],[40.0,32.0]],"bbox":{"south":39.0,"north":40.0,"west":32.0,"east":33.0},)"
                             R"("lat":39.5,"lon":32.5,"alt_max_m":5943.6,"alt_sinir":{"ft":0,"ref":"AGL"},)"
                             R"("ust_sinir":{"ft":19500,"ref":"STD"}})"));
        // Unreadable limits: no metre band, the limit maps kept as read.
        const Json u = _alan_kur("airspace", airspace("X", "UNL", "?"));
        // An unread limit leaves the metre keys out, while the two limit maps stay present as
        // null. Code reading the area has to check for the key in one case and for null in the
        // other.
        QVERIFY(!u.contains("alt_min_m") && !u.contains("alt_max_m"));
        QVERIFY(u.contains("alt_sinir") && u["alt_sinir"].is_null() && u["ust_sinir"].is_null());
        // The thousands rule gives the band and the metres the same height.
        const Json t = _alan_kur("airspace", airspace("Y", "1,500 ft", "10,000 ft"));
        QCOMPARE(t["alt_min_m"], Json(457.2));
        // Feet without a stated reference are taken as MSL.
        QCOMPARE(txt(t["ust_sinir"]), std::string(R"({"ft":10000,"ref":"MSL"})"));
    }

    // An expected area of null means that the record has no extent. That differs from a point
    // area, which radars of unknown range still get.
    void area_forms_data() {
        QTest::addColumn<QString>("tur");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("ad");
        QTest::addColumn<QString>("area");  // compact JSON
        QTest::newRow("two-point shape") << "shape" << R"({"name":"S","ring":[[1,1],[2,2]]})" << "" << "null";
        QTest::newRow("one-point ring") << "shape" << R"({"name":"S","ring":[[1,1]]})" << "" << "null";
        // The text has four characters, so a test of length alone would accept it as an outline of
        // four points.
        QTest::newRow("ring a text") << "shape" << R"({"name":"S","ring":"abcd"})" << "" << "null";
        // The box is the least and greatest of the vertices: latitudes 39, 41 and 40 give south 39
        // and north 41. The numbers keep their integer or decimal form, and lat and lon stay null
        // because the region has no centre of its own.
        QTest::newRow("region, box computed")
            << "bolge" << R"({"vertices":[[39,33],[41,32],[40,34.5]]})" << "çizili bağlam bölgesi"
            << R"({"kind":"poligon","ad":"çizili bağlam bölgesi","tur":"bolge","ring":[[39,33],[41,32],[40,34.5]],)"
               R"("bbox":{"south":39,"north":41,"west":32,"east":34.5},"lat":null,"lon":null})";
        // A missing name becomes "?". A box that comes with the record is kept as it is, even when
        // incomplete, and is not computed again.
        QTest::newRow("unnamed shape")
            << "shape" << R"({"ring":[[0,0],[0,1],[1,1]],"bbox":{"south":0}})" << ""
            << R"({"kind":"poligon","ad":"?","tur":"shape","ring":[[0,0],[0,1],[1,1]],"bbox":{"south":0},)"
               R"("lat":null,"lon":null})";
        // Numbers given as text are read, and positions and ranges come out as decimals: "250"
        // becomes 250.0.
        QTest::newRow("radar circle") << "radar" << R"({"name":"R","lat":39,"lon":"32.5","range":"250"})" << ""
                                      << R"({"kind":"daire","ad":"R","tur":"radar","lat":39.0,"lon":32.5,"range_km":250.0})";
        QTest::newRow("radar without range")
            << "radar" << R"({"name":"R","lat":39,"lon":32})" << ""
            << R"({"kind":"nokta","tur":"radar","ad":"R","lat":39.0,"lon":32.0,"range_unknown":true})";
        // A negative range counts as unknown, just like a missing one: the radar shrinks to its
        // point and range_unknown says why.
        QTest::newRow("radar range negative")
            << "radar" << R"({"name":"R","lat":39,"lon":32,"range":-5})" << ""
            << R"({"kind":"nokta","tur":"radar","ad":"R","lat":39.0,"lon":32.0,"range_unknown":true})";
        QTest::newRow("radar without lat") << "radar" << R"({"name":"R","lon":32,"range":100})" << "" << "null";
        // A range that is present but not a number rejects the whole record, unlike a missing or
        // negative one, which leaves a point.
        QTest::newRow("radar range a word") << "radar" << R"({"name":"R","lat":1,"lon":2,"range":"far"})" << ""
                                            << "null";
        // An unreadable altitude bound is dropped on its own: the circle and the other bound
        // survive, with "60" read as 60.0.
        QTest::newRow("defence, max alt unreadable")
            << "defense" << R"({"name":"HSS","lat":39,"lon":32,"max_range_km":40,"min_alt_m":"60","max_alt_m":"high"})"
            << "" << R"({"kind":"daire","ad":"HSS","tur":"defense","lat":39.0,"lon":32.0,"range_km":40.0,"alt_min_m":60.0})";
        // Without its range a system reaches the default 40 km, as the window reads it; a null bound is none.
        QTest::newRow("defence without range keeps its band")
            << "defense" << R"({"name":"HSS","lat":39,"lon":32,"min_alt_m":null,"max_alt_m":5000})" << ""
            << R"({"kind":"daire","ad":"HSS","tur":"defense","lat":39.0,"lon":32.0,"range_km":40.0,"alt_max_m":5000.0})";
        // Defaults fill in keys that are absent: 40 km, 0 m and 20000 m. A key that is present as
        // null is different: the row above gives min_alt_m as null and gets no lower bound rather
        // than 0.
        QTest::newRow("defence without its numbers: the defaults")
            << "defense" << R"({"name":"HSS","lat":39,"lon":32})" << ""
            << R"({"kind":"daire","ad":"HSS","tur":"defense","lat":39.0,"lon":32.0,"range_km":40.0,"alt_min_m":0.0,)"
               R"("alt_max_m":20000.0})";
        QTest::newRow("caller's name wins") << "radar" << R"({"name":"R","lat":1,"lon":2,"range":1})" << "Başka"
                                            << R"({"kind":"daire","ad":"Başka","tur":"radar","lat":1.0,"lon":2.0,"range_km":1.0})";
        // Pins and launch points have no extent, so nothing is built here. The reference look-up
        // turns them into point areas itself.
        QTest::newRow("place") << "place" << R"({"name":"P","lat":1,"lon":2})" << "" << "null";
        QTest::newRow("launch point") << "launch_point" << R"({"name":"L","lat":1,"lon":2})" << "" << "null";
        QTest::newRow("empty record") << "radar" << "{}" << "" << "null";
    }
    void area_forms() {
        QFETCH(QString, tur);
        QFETCH(QString, record);
        QFETCH(QString, ad);
        QFETCH(QString, area);
        // An empty name in the row is passed as null, which leaves the choice of name to the
        // record.
        const Json a = _alan_kur(tur.toStdString(), j(record.toUtf8().constData()),
                                 ad.isEmpty() ? Json() : Json(ad.toStdString()));
        // The expected text is parsed and printed again so that its spacing does not matter; key
        // order and number form are still compared.
        QCOMPARE(QString::fromStdString(txt(a)), QString::fromStdString(txt(j(area.toUtf8().constData()))));
    }

    // Three points pass the length check, but one of them is text. This is an exception rather
    // than a null area, and its message must carry the record's name so that the caller can tell
    // which outline is broken.
    void outline_of_text_points_fails_plainly() {
        try {
            _alan_kur("shape", j(R"({"name":"Bozuk","ring":[[1,1],["a","b"],[2,2]]})"));
            QFAIL("no failure");
        } catch (const std::invalid_argument& e) {
            QVERIFY(std::string(e.what()).find("'Bozuk'") != std::string::npos);
        }
    }

    // The containment test returns a flag and an optional distance in kilometres. The distance is
    // three-dimensional where the source has an altitude, and it is given for records outside the
    // circle too.
    void circle_containment() {
        Json c = _alan_kur("radar", Json{{"name", "R"}, {"lat", 39.0}, {"lon", 32.0}, {"range", 100.0}});
        auto r = _alan_icinde(c, "flights", Json{{"lat", 39.0}, {"lon", 32.0}, {"alt_m", 5000.0}});
        QCOMPARE(r.first, true);
        // Straight above the centre the ground distance is 0, so the 5000 m of height are the
        // whole distance: 5 km.
        QCOMPARE(*r.second, 5.0);
        // 99.9 km along the ground but 10 km up: the slant distance is past the edge.
        r = _alan_icinde(c, "asterix", Json{{"lat", north_of(39.0, 99.9)}, {"lon", 32.0}, {"alt_m", 10000.0}});
        // The square root of 99.9 squared plus 10 squared is about 100.4 km, beyond the range of
        // 100.
        QCOMPARE(r.first, false);
        QVERIFY(std::abs(*r.second - std::sqrt(99.9 * 99.9 + 100.0)) < 1e-6);
        // The edge itself counts.
        const Json vessel{{"lat", north_of(39.0, 100.0)}, {"lon", 32.0}};
        // The range is set to the distance that the code itself computes. A plain 100 could miss
        // the vessel by a rounding error, and the test would not show whether the edge is
        // included.
        c["range_km"] = _distance_km(39.0, 32.0, vessel["lat"].get<double>(), 32.0);
        QCOMPARE(_alan_icinde(c, "vessels", vessel).first, true);
        // Positions: absent reads as (0, 0), a numeric text as its number, anything else is out.
        c["range_km"] = 0.0;
        // With a range of 0 the circle sets no limit: the empty record is read as (0, 0), over
        // 5,000 km away, and still counts as inside.
        r = _alan_icinde(c, "vessels", Json::object());
        QCOMPARE(r.first, true);
        QCOMPARE(*r.second, _distance_km(39.0, 32.0, 0.0, 0.0));
        QCOMPARE(*_alan_icinde(c, "vessels", Json{{"lat", "39.5"}, {"lon", 32.0}}).second, _distance_km(39, 32, 39.5, 32));
        r = _alan_icinde(c, "vessels", Json{{"lat", "abc"}, {"lon", 32.0}});
        QCOMPARE(r.first, false);
        // A position that cannot be read is out even when the range sets no limit. It has no
        // distance, so callers must check before they use the second value.
        QVERIFY(!r.second);
        // A point area holds everything, ordered by distance.
        Json p = _alan_kur("radar", Json{{"name", "R"}, {"lat", 39.0}, {"lon", 32.0}});
        r = _alan_icinde(p, "airports", Json{{"lat", 41.0}, {"lon", 29.0}});
        QCOMPARE(r.first, true);
        QCOMPARE(*r.second, _distance_km(39, 32, 41, 29));
    }

    void defence_band_in_metres() {
        Json c = _alan_kur("defense", j(R"({"name":"HSS","lat":39,"lon":32,"max_range_km":1000,"min_alt_m":100,"max_alt_m":5000})"));
        // The record is taken by value and placed about 14 km from the centre of a 1000 km circle,
        // so the altitude band alone decides each answer.
        const auto in = [&](const char* source, Json rec) {
            rec["lat"] = 39.1;
            rec["lon"] = 32.1;
            return _alan_icinde(c, source, rec).first;
        };
        // The 400 km are within the circle's range, but as 400000 m they are far above the band's
        // 5000 m. The satellite height must be converted before it is compared.
        QCOMPARE(in("satellites", Json{{"alt_km", 400.0}}), false);
        // The bounds have a small tolerance for rounding: half a millionth of a metre below 100
        // passes, a centimetre does not. The upper bound behaves the same way.
        QCOMPARE(in("flights", Json{{"alt_m", 99.9999995}}), true);
        QCOMPARE(in("flights", Json{{"alt_m", 99.99}}), false);
        QCOMPARE(in("asterix", Json{{"alt_m", 5000.0000005}}), true);
        QCOMPARE(in("asterix", Json{{"alt_m", 5000.01}}), false);
        QCOMPARE(in("vessels", Json{{"alt_m", 1.0}}), true);       // no altitude test
        QCOMPARE(in("airports", Json{{"elev_m", 9000.0}}), true);  // nor here
        c["alt_min_m"] = "100";
        // A text bound inside a finished area is an error. Numeric texts are accepted in source
        // records, and building the area turns them into numbers; the containment test expects
        // that to have been done.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, _alan_icinde(c, "flights", Json{{"alt_m", 1.0}}));
    }

    void airspace_band_with_references() {
        // MSL limits and no QNH: every comparison carries the note "qnh_yok".
        Json a = _alan_kur("airspace", airspace("CTR", "1000 ft MSL", "5000 ft MSL"));
        QVERIFY(a.contains("alt_min_m"));  // present, yet tracks use the band with references
        // The altitude is given in feet alone, with no alt_m, so an answer that depends on height
        // can only come from the band with references.
        const auto flight = [](double lat, double lon, double alt_ft) {
            return Json{{"lat", lat}, {"lon", lon}, {"alt_ft", alt_ft}};
        };
        // Above the band but outside the outline: out, no notes.
        QCOMPARE(_alan_icinde(a, "flights", flight(45.0, 32.5, 9000)).first, false);
        // The containment test writes its notes into the area it is given, so the area changes as
        // records are tested. A record that is out on both counts leaves no trace there.
        QVERIFY(!a.contains("_irtifa_notlari"));
        // Above the band over the airspace: out, and the band is why.
        auto r = _alan_icinde(a, "flights", flight(39.5, 32.5, 9000));
        QCOMPARE(r.first, false);
        // A record kept out by the band gets no distance.
        QVERIFY(!r.second);
        QCOMPARE(txt(a["_irtifa_notlari"]), std::string(R"(["qnh_yok"])"));
        // Within the band but outside the outline: the notes are kept all the same.
        Json b = _alan_kur("airspace", airspace("CTR", "1000 ft MSL", "5000 ft MSL"));
        QCOMPARE(_alan_icinde(b, "asterix", flight(45.0, 32.5, 3000)).first, false);
        QCOMPARE(txt(b["_irtifa_notlari"]), std::string(R"(["qnh_yok"])"));
        // In the band and inside; the record has no alt_m, so a metre band would have kept it out.
        QCOMPARE(_alan_icinde(b, "flights", flight(39.5, 32.5, 3000)).first, true);
        // No usable altitude: the outline alone decides.
        QCOMPARE(_alan_icinde(b, "flights", Json{{"lat", 39.5}, {"lon", 32.5}}).first, true);
        // Satellites use the metre band.
        QCOMPARE(_alan_icinde(b, "satellites", Json{{"lat", 39.5}, {"lon", 32.5}, {"alt_km", 400.0}}).first, false);
        // The band runs from 304.8 to 1524 m, so 1 km is inside it and 400 km is not.
        QCOMPARE(_alan_icinde(b, "satellites", Json{{"lat", 39.5}, {"lon", 32.5}, {"alt_km", 1.0}}).first, true);
        // Flight levels compare with pressure altitude: no note at all.
        Json c = _alan_kur("airspace", airspace("TMA", "FL095", "FL195"));
        QCOMPARE(_alan_icinde(c, "flights", flight(39.5, 32.5, 12000)).first, true);
        // The limits are 9500 and 19500 ft, so 12000 lies between them and 20000 above.
        QCOMPARE(_alan_icinde(c, "flights", flight(39.5, 32.5, 20000)).first, false);
        // The key is present but empty: comparisons were made and none needed a note. That differs
        // from the missing key of an area where no comparison was noted.
        QCOMPARE(txt(c["_irtifa_notlari"]), std::string("[]"));
    }

    void outlines_and_boxes() {
        Json a = _alan_kur("shape", Json{{"name", "A"}, {"ring", square(39.0, 32.0, 40.0, 33.0)}});
        // Every record gets the position (0, 0), which is in none of these areas, so an answer of
        // inside can only come from the outline. The optional box is computed by the same code
        // that builds areas.
        const auto shape = [](const Json& ring, bool with_box) {
            Json s{{"ring", ring}, {"lat", 0}, {"lon", 0}};
            if (with_box) s["bbox"] = _alan_kur("shape", Json{{"name", "b"}, {"ring", ring}})["bbox"];
            return s;
        };
        // A plus sign: two long rectangles across each other, no corner of either inside the other.
        Json wide = _alan_kur("shape", Json{{"name", "W"}, {"ring", square(39.4, 30.0, 39.6, 35.0)}});
        // The two boxes overlap around 39.5 north and 32.5 east, so the box check lets the pair
        // through. The outlines are then compared by their corners, and crossing edges alone do
        // not count as a meeting.
        QCOMPARE(_alan_icinde(wide, "shapes", shape(square(37.0, 32.4, 42.0, 32.6), true)).first, false);
        // One corner inside, or the area inside the record's outline.
        QCOMPARE(_alan_icinde(a, "shapes", shape(square(39.5, 32.5, 41.0, 34.0), true)).first, true);
        // None of this record's corners is in the area, since it surrounds it. The test has to
        // look the other way as well, for a corner of the area inside the record. Without a box
        // there is no quick rejection either.
        QCOMPARE(_alan_icinde(a, "shapes", shape(square(38.0, 31.0, 41.0, 34.0), false)).first, true);
        // Boxes apart: out before any corner is looked at.
        QCOMPARE(_alan_icinde(a, "shapes", shape(square(10.0, 10.0, 11.0, 11.0), true)).first, false);
        // A point on the box's edge passes the box; the outline decides (south side in, north side out).
        QCOMPARE(_alan_icinde(a, "airports", Json{{"lat", 39.0}, {"lon", 32.5}}).first, true);
        QCOMPARE(_alan_icinde(a, "airports", Json{{"lat", 40.0}, {"lon", 32.5}}).first, false);
        QCOMPARE(_alan_icinde(a, "airports", Json{{"lat", 40.0001}, {"lon", 32.5}}).first, false);
        // A box of text values is no box; the outline still decides.
        a["bbox"] = Json{{"south", "x"}, {"north", "y"}, {"west", "z"}, {"east", "w"}};
        QCOMPARE(_alan_icinde(a, "airports", Json{{"lat", 39.5}, {"lon", 32.5}}).first, true);
        // An area without a readable outline is a failure of the caller's area.
        a["ring"] = Json::array({Json::array({"a", 1}), Json::array({1, 2}), Json::array({2, 2})});
        // A broken outline in a record just puts that record out, but in the area it would make
        // every answer meaningless, so it throws. The box still holds text here and cannot reject
        // the point first.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, _alan_icinde(a, "airports", Json{{"lat", 1}, {"lon", 1}}));
        Json nokind = Json::object();
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, _alan_icinde(nokind, "airports", Json{{"lat", 1}, {"lon", 1}}));
    }

    // An airspace of two squares apart, as the feed keeps one: every part
    // counts, for points and for records with outlines of their own (an
    // airspace of parts among them); the gap between the parts does not.
    void airspace_of_several_parts() {
        // The parts span 32 to 33 and 35 to 36 east, which leaves a gap of two degrees at the same
        // latitudes.
        const Json west = square(39.0, 32.0, 40.0, 33.0), east = square(39.0, 35.0, 40.0, 36.0);
        Json k = airspace("TWIN", "GND", "FL195");
        k["ring"] = west;
        // ring holds the first part alone and rings holds them all. Code that reads just ring
        // would miss the eastern square.
        k["rings"] = Json::array({west, east});
        // The box covers both parts and the gap between them, so it cannot settle the gap points;
        // the outlines must.
        k["bbox"] = Json{{"south", 39.0}, {"north", 40.0}, {"west", 32.0}, {"east", 36.0}};
        Json a = _alan_kur("airspace", k);
        QCOMPARE(a["kind"], Json("poligon"));
        const auto flight = [](double lat, double lon, double alt_ft) {
            return Json{{"lat", lat}, {"lon", lon}, {"alt_ft", alt_ft}};
        };
        // One point in each part, one in the gap and one north of the eastern part. Airports are
        // tested without altitude and flights with one; 9000 ft is within GND to FL195, so the
        // outline decides for both.
        for (const auto& [lat, lon, in] : {std::tuple{39.5, 32.5, true}, std::tuple{39.5, 35.5, true},
                                           std::tuple{39.5, 34.0, false}, std::tuple{40.5, 35.5, false}}) {
            QCOMPARE(_alan_icinde(a, "airports", Json{{"lat", lat}, {"lon", lon}}).first, in);
            QCOMPARE(_alan_icinde(a, "flights", flight(lat, lon, 9000)).first, in);
        }
        // A drawing over the second part only; a drawing in the gap.
        const auto shape = [](const Json& ring) { return Json{{"ring", ring}, {"lat", 0}, {"lon", 0}}; };
        QCOMPARE(_alan_icinde(a, "shapes", shape(square(39.4, 35.4, 39.6, 35.6))).first, true);
        QCOMPARE(_alan_icinde(a, "shapes", shape(square(39.4, 33.8, 39.6, 34.2))).first, false);
        // A record of two parts whose second part lies in a one-part area.
        Json one = _alan_kur("shape", Json{{"name", "E"}, {"ring", square(38.5, 34.5, 40.5, 36.5)}});
        QCOMPARE(_alan_icinde(one, "airspaces", k).first, true);
        Json first_only = k;
        first_only.erase("rings");
        // Without rings the record is its western square alone, which this area does not touch.
        // The positive answer just before therefore came from the second part.
        QCOMPARE(_alan_icinde(one, "airspaces", first_only).first, false);
        // Three parts: joined into one outline, their first points would make a
        // triangle holding points of no part and hiding points of a part.
        const Json north = square(42.0, 33.5, 43.0, 34.5);
        Json tri = airspace("TRIO", "GND", "FL195");
        tri["ring"] = west;
        tri["rings"] = Json::array({west, east, north});
        tri["bbox"] = Json{{"south", 39.0}, {"north", 43.0}, {"west", 32.0}, {"east", 36.0}};
        Json t = _alan_kur("airspace", tri);
        const Json gap = square(40.4, 33.4, 40.6, 33.6);  // inside that triangle, in no part
        // The first points (39, 32), (39, 35) and (42, 33.5) would form that triangle. (40.5,
        // 33.5) lies in it but in no part. (39.5, 32.8) lies in it and in the western square, so
        // counting crossings over one joined outline would cancel out and lose it.
        for (const auto& [lat, lon, in] : {std::tuple{40.5, 33.5, false}, std::tuple{39.5, 32.8, true},
                                           std::tuple{42.5, 34.0, true}}) {
            QCOMPARE(_alan_icinde(t, "airports", Json{{"lat", lat}, {"lon", lon}}).first, in);
            QCOMPARE(_alan_icinde(t, "flights", flight(lat, lon, 9000)).first, in);
        }
        QCOMPARE(_alan_icinde(t, "shapes", shape(gap)).first, false);
        Json small = _alan_kur("shape", Json{{"name", "G"}, {"ring", gap}});
        QCOMPARE(_alan_icinde(small, "airspaces", tri).first, false);
        // Parts that overlap: a point in both is inside.
        Json twice = airspace("TWICE", "GND", "FL195");
        // The squares share 39.5 to 40 north and 32.5 to 33 east. Each part must be tested by
        // itself: an even-odd count over both together would put (39.7, 32.7) outside.
        twice["rings"] = Json::array({west, square(39.5, 32.5, 40.5, 33.5)});
        twice["bbox"] = Json{{"south", 39.0}, {"north", 40.5}, {"west", 32.0}, {"east", 33.5}};
        Json w2 = _alan_kur("airspace", twice);
        QCOMPARE(_alan_icinde(w2, "airports", Json{{"lat", 39.7}, {"lon", 32.7}}).first, true);
        // One part in rings is the ring itself.
        Json single = airspace("ONE", "GND", "FL195");
        single["rings"] = Json::array({single["ring"]});
        // A single part must come out as a flat list of points, not as a list holding one list, so
        // that it reads like any other outline.
        QCOMPARE(_alan_kur("airspace", single)["ring"], single["ring"]);
    }

    // Each row expects either an area or a message, never both. An empty area text marks the rows
    // that expect a message.
    void references_empty_and_selection_data() {
        QTest::addColumn<QString>("ref");       // JSON
        QTest::addColumn<QString>("selected");  // the selection entity, JSON
        QTest::addColumn<QString>("area");      // compact JSON, or "" when a message is expected
        QTest::addColumn<QString>("message");
        const QString none = "null";
        QTest::newRow("null") << "null" << none << "" << "boş referans";
        // The value false is treated like null and blanks: an empty reference, not a name to
        // search for.
        QTest::newRow("false") << "false" << none << "" << "boş referans";
        QTest::newRow("blanks") << R"("   ")" << none << "" << "boş referans";
        QTest::newRow("seçili, nothing") << R"("seçili")" << none << "" << QString(_SECIM_YOK);
        QTest::newRow("seçili on an airspace")
            << R"("Seçili hava sahası")" << R"({"id":"openaip_asp_7"})"
            << R"({"kind":"poligon","ad":"KONYA CTR","tur":"airspace","ring":[[39.0,32.0],[39.0,33.0],[40.0,33.0],)"
               R"([40.0,32.0]],"bbox":{"south":39.0,"north":40.0,"west":32.0,"east":33.0},"lat":39.5,"lon":32.5,)"
               R"("alt_max_m":2895.6,"alt_sinir":{"ft":0,"ref":"AGL"},"ust_sinir":{"ft":9500,"ref":"STD"}})"
            << "";
        QTest::newRow("burası on a flight")
            << R"("burası")" << R"({"id":"fr24_4b1805"})"
            << R"({"kind":"nokta","tur":"flights","ad":"PGT12","lat":39.0,"lon":32.0})" << "";
        // The identifier passed in is not looked up: although it names a system, the selected
        // radar is returned. That radar is found by its position, which is the one of "Ankara",
        // and not by the number in radar_3.
        QTest::newRow("an identifier means the selection")
            << R"("def_7")" << R"({"id":"radar_3","lat":39.5,"lon":32.5})"
            << R"({"kind":"daire","ad":"Ankara","tur":"radar","lat":39.5,"lon":32.5,"range_km":300.0})" << "";
        // Something is selected here but cannot be placed, so the message must differ from the one
        // for no selection at all.
        QTest::newRow("selected vessel without a position")
            << R"("seçili")" << R"({"id":"ais_271"})" << "" << QString(_SECIM_KONUMU_YOK);
        QTest::newRow("selected vessel without a name")
            << R"("seçili")" << R"({"id":"ais_272"})"
            << R"({"kind":"nokta","tur":"vessels","ad":"seçili nesne","lat":41.0,"lon":29.0})" << "";
    }
    void references_empty_and_selection() {
        QFETCH(QString, ref);
        QFETCH(QString, selected);
        QFETCH(QString, area);
        QFETCH(QString, message);
        FakeHost h = fixture();
        const Json entity = j(selected.toUtf8().constData());
        // A null entity is not set at all, which leaves the context as empty as the previous
        // cleanup made it.
        if (!entity.is_null()) context::selection_context().set_entity(entity);
        // The look-up returns an area and a message, one of which is null. The checks below
        // confirm both halves.
        const auto [a, m] = _referans_coz(h, j(ref.toUtf8().constData()));
        if (area.isEmpty()) {
            QCOMPARE(a, Json());
            QCOMPARE(QString::fromStdString(values::text_of(m)), message);
        } else {
            QCOMPARE(m, Json());
            QCOMPARE(QString::fromStdString(txt(a)), QString::fromStdString(txt(j(area.toUtf8().constData()))));
        }
        // Neither an empty reference nor a selection may reach the place search.
        QVERIFY(h.osm_calls.empty());
    }

    // The rows fix the order of the search: exact matches over all kinds come before partial ones,
    // and among equals radars and drawings come before airspaces.
    void references_by_name_data() {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("tur");
        QTest::addColumn<QString>("ad");
        // Not the selection: searched by name.
        QTest::newRow("bu radar") << "bu radar" << "daire" << "radar" << "Bu Radar Doğu";
        QTest::newRow("radar beats airspace") << "ankara" << "daire" << "radar" << "Ankara";
        QTest::newRow("drawing beats airspace") << "tatbikat" << "poligon" << "shape" << "Tatbikat";
        // The radar "Kule 7 Kuzey" contains the words and is listed earlier, but the pin "Kule-7"
        // equals them once punctuation is evened out.
        QTest::newRow("exact pin beats partial radar") << "kule 7" << "nokta" << "place" << "Kule-7";
        QTest::newRow("partial in list order") << "kuzey" << "daire" << "radar" << "Kule 7 Kuzey";
        QTest::newRow("defence circle") << "HSS-1" << "daire" << "defense" << "HSS-1";
        QTest::newRow("airspace polygon") << "konya ctr" << "poligon" << "airspace" << "KONYA CTR";
        QTest::newRow("launch point") << "Rampa" << "nokta" << "launch_point" << "Rampa";
        QTest::newRow("rangeless radar is its point") << "menzilsiz" << "nokta" << "radar" << "Menzilsiz";
        // The dash folds to an empty key, which equals the empty key of the pin without a name.
        // The area is then named after the reference itself.
        QTest::newRow("empty key finds the unnamed") << "-" << "nokta" << "place" << "-";
    }
    void references_by_name() {
        QFETCH(QString, ref);
        QFETCH(QString, kind);
        QFETCH(QString, tur);
        QFETCH(QString, ad);
        FakeHost h = fixture();
        const auto [a, m] = _referans_coz(h, ref.toStdString());
        // Stops here with the message as the reason, before the fields of an area that would be
        // null are read.
        QVERIFY2(m.is_null(), values::text_of(m).c_str());
        QCOMPARE(QString::fromStdString(a["kind"].get<std::string>()), kind);
        QCOMPARE(QString::fromStdString(a["tur"].get<std::string>()), tur);
        QCOMPARE(QString::fromStdString(a["ad"].get<std::string>()), ad);
        QVERIFY(h.osm_calls.empty());
    }

    void references_unplaceable_and_towns() {
        FakeHost h = fixture();
        // The blanks around the name are dropped, in the message too. A record that is found but
        // cannot be placed ends the search with its own message and does not fall through to the
        // place names.
        auto [a, m] = _referans_coz(h, " Kale ");
        QCOMPARE(m, Json("'Kale' kaydının konumu okunamadı"));
        // Too short for a partial match: the place-name search is asked, for one hit.
        h.osm_hits = j(R"([{"ad":"Anamur","lat":36.07,"lon":32.83},{"ad":"x","lat":1,"lon":1}])");
        std::tie(a, m) = _referans_coz(h, "an");
        QCOMPARE(txt(a), std::string(R"({"kind":"nokta","tur":"osm_yer","ad":"Anamur","lat":36.07,"lon":32.83})"));
        QCOMPARE(h.osm_calls.size(), std::size_t(1));
        // "an" is part of "Ankara", yet two letters are too few for a partial match, so the search
        // is asked. One hit is requested, and the first of the two returned is used.
        QCOMPARE(h.osm_calls[0], std::make_pair(std::string("an"), 1));
        // A hit without a name takes the reference's.
        h.osm_hits = j(R"([{"lat":"38.5","lon":27.1}])");
        std::tie(a, m) = _referans_coz(h, "Çavdarhisar");
        QCOMPARE(a["ad"], Json("Çavdarhisar"));
        QCOMPARE(a["lat"], Json(38.5));
        // Hits that cannot be placed on the globe, no hit, a failed search: not found.
        const std::string nf = "'Yokköy' adında radar, HSS, hava sahası, çizim, pin ya da yer bulunamadı";
        // Each entry fails in its own way: a missing latitude, a latitude past 90, a longitude
        // past -180, a text that parses to NaN, a hit that is no object, and an empty list. All
        // must end in the same message.
        for (const char* hits : {R"([{"ad":"Y","lat":null,"lon":30}])", R"([{"ad":"Y","lat":91,"lon":30}])",
                                 R"([{"ad":"Y","lat":40,"lon":-180.5}])", R"([{"ad":"Y","lat":"nan","lon":30}])",
                                 R"(["Y"])", "[]"}) {
            h.osm_hits = j(hits);
            std::tie(a, m) = _referans_coz(h, "Yokköy");
            QCOMPARE(a, Json());
            QCOMPARE(m, Json(nf));
        }
        // Clearing the optional makes the search itself fail. The caller gets the same text as for
        // no hit.
        h.osm_hits.reset();
        std::tie(a, m) = _referans_coz(h, "Yokköy");
        QCOMPARE(m, Json(nf));
        // Lists of the wrong shape hold no records; nothing fails.
        FakeHost odd;
        odd.places_ = j(R"({"p1":{"name":"Kule-7","lat":1,"lon":2}})");
        // The bare text equals the reference and must still not match, because it is not a record.
        // The airspaces below hold an object where a list belongs, with a matching name inside.
        odd.radars_ = j(R"(["Ankara", 5, null])");
        odd.openaip_ = j(R"({"airspaces":{"name":"ANKARA"}})");
        std::tie(a, m) = _referans_coz(odd, "ankara");
        QCOMPARE(m, Json("'ankara' adında radar, HSS, hava sahası, çizim, pin ya da yer bulunamadı"));
        // A reference of 5,000 characters is looked for, and not found, like any other.
        const std::string longref(5000, 'q');
        std::tie(a, m) = _referans_coz(h, longref);
        QCOMPARE(m, Json("'" + longref + "' adında radar, HSS, hava sahası, çizim, pin ya da yer bulunamadı"));
    }

    void selected_area_and_drawn_region() {
        FakeHost h = fixture();
        QCOMPARE(_secili_alan(h), Json());
        // A pin, a flight and a vessel can be selected but have no extent, so they give no area
        // here, although a reference to the selection may turn them into points.
        for (const char* e : {R"({"id":"place_p1"})", R"({"id":"fr24_4b1805"})", R"({"id":"ais_271"})"}) {
            context::selection_context().set_entity(j(e));
            QVERIFY2(_secili_alan(h).is_null(), e);
        }
        // A selection may also come as type and index. The index counts from zero: 1 is the second
        // system.
        context::selection_context().set_entity(j(R"({"type":"defense","index":1})"));
        QCOMPARE(_secili_alan(h)["ad"], Json("HSS-1"));
        context::selection_context().set_entity(j(R"({"id":"openaip_asp_7"})"));
        QCOMPARE(_secili_alan(h)["kind"], Json("poligon"));

        QCOMPARE(_cizili_bolge_alani(), Json());
        // Two vertices enclose nothing, so there is no region, just as when none was drawn.
        context::selection_context().set_region(j(R"({"vertices":[[39,32],[40,33]],"bbox":null})"));
        QCOMPARE(_cizili_bolge_alani(), Json());
        context::selection_context().set_region(j(R"({"vertices":[[39,32],[40,33],[39,34]]})"));
        const Json r = _cizili_bolge_alani();
        QCOMPARE(r["ad"], Json("çizili bağlam bölgesi"));
        QCOMPARE(r["tur"], Json("bolge"));
        // The region came without a box, so it is taken from the vertices: latitudes 39, 40, 39
        // and longitudes 32, 33, 34.
        QCOMPARE(txt(r["bbox"]), std::string(R"({"south":39,"north":40,"west":32,"east":34})"));
    }

    // The first note is for a context with nothing in it, the second for a selection whose card is
    // closed. A region or a card alone is enough to suppress the first.
    void selection_tool_data() {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<bool>("card");
        QTest::addColumn<bool>("region");
        QTest::addColumn<QString>("note");  // "" none, "1" first, "2" second
        QTest::newRow("nothing") << "null" << false << false << "1";
        QTest::newRow("region only") << "null" << false << true << "";
        QTest::newRow("card only") << "null" << true << false << "";
        QTest::newRow("selection with its card") << R"({"id":"fr24_4b1805"})" << true << false << "";
        QTest::newRow("selection, card closed") << R"({"id":"fr24_4b1805"})" << false << false << "2";
    }
    void selection_tool() {
        QFETCH(QString, entity);
        QFETCH(bool, card);
        QFETCH(bool, region);
        QFETCH(QString, note);
        // The registry outlives a test row, so it is emptied before the tools are declared again,
        // and both steps must come before execute.
        registry::_clear_for_tests();
        declare_tools();
        FakeHost h = fixture();
        auto& ctx = context::selection_context();
        if (entity != "null") ctx.set_entity(j(entity.toUtf8().constData()));
        if (card) ctx.set_info_card(Json{{"title", "PGT12"}});
        if (region) ctx.set_region(j(R"({"vertices":[[39,32],[40,33],[39,34]]})"));
        // The tool answers with JSON text, which is parsed here so that the fields can be checked
        // one by one.
        const Json out = json_text::loads(registry::execute(h, "get_selection", Json::object()));
        QCOMPARE(out["has_selection"], Json(entity != "null"));
        QCOMPARE(out["has_info_card"], Json(card));
        QCOMPARE(out["has_region"], Json(region));
        // With nothing to remark on, the key is left out altogether rather than set to an empty
        // text.
        if (note.isEmpty()) QVERIFY(!out.contains("note"));
        else if (note == "1")
            QVERIFY(out["note"].get<std::string>().rfind("Haritada seçili nesne, açık bilgi kutusu veya çizili", 0) == 0);
        else
            QVERIFY(out["note"].get<std::string>().rfind("Bilgi kutusu kapalı; elde yalnızca seçim bilgisi var.", 0) == 0);
        // The flight behind the selection is described; nothing else is.
        if (entity != "null") QCOMPARE(out["selected_details"]["callsign"], Json("PGT12"));
        else QVERIFY(!out.contains("selected_details"));
    }

    void nearest_radars_through_the_references() {
        FakeHost h = fixture();
        registry::_clear_for_tests();
        declare_tools();
        // The radar listing's default look-up is this resolution: near a pin, nearest first.
        const Json out = json_text::loads(registry::execute(h, "list_radars", Json{{"near", "Kule-7"}}));
        QVERIFY2(!out.contains("error"), txt(out).c_str());
        // From the pin at 40.1, 32.9 this radar is about 45 km away and "Ankara" about 75 km,
        // although "Ankara" comes first in the project's list.
        QCOMPARE(out["radars"][0]["name"], Json("Kule 7 Kuzey"));
        const Json miss = json_text::loads(registry::execute(h, "list_radars", Json{{"near", "Yokköy"}}));
        // The tool passes on the look-up's message as its error and closes it with a full stop,
        // which the message itself does not have.
        QCOMPARE(miss["error"], Json("'Yokköy' adında radar, HSS, hava sahası, çizim, pin ya da yer bulunamadı."));
    }
};

// Supplies a main function with no GUI application, so the tests run without a display. The moc
// output is included after it because the Q_OBJECT class is defined in a source file, not a
// header.
QTEST_GUILESS_MAIN(TestAiAreas)
#include "test_ai_areas.moc"
