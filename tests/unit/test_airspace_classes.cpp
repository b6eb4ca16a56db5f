// OpenAIP vocabulary and records: limit texts, categories and their order,
// labelling of a layer, and the normalisation of features into flat records.
#include "server/airspace_feed.h"
#include "utils/airspace_classes.h"
#include "utils/values.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace airspace_classes;
using airspace_feed::normalize_item;

namespace {

// Builds one limit record. A discarded argument leaves its member out, which is different from
// passing nullptr: lim(nullptr, 1, 1) holds "value": null, while lim(kAbsent, 1, 1) has no "value"
// key at all. The argument order is value, unit, datum.
Json lim(const Json& value, const Json& unit, const Json& datum) {
    Json l = Json::object();
    if (!value.is_discarded()) l["value"] = value;
    if (!unit.is_discarded()) l["unit"] = unit;
    if (!datum.is_discarded()) l["referenceDatum"] = datum;
    return l;
}
// Marks an argument of lim() as missing. A plain Json() would not do, because null is a value that
// lim() stores.
const Json kAbsent = Json(Json::value_t::discarded);

// Coordinates go in GeoJSON order, longitude first, and are passed through unchecked so that tests
// can hand in short, textual or otherwise malformed positions.
Json point_feature(const Json& props, const Json& coords) {
    return Json{{"type", "Feature"}, {"properties", props}, {"geometry", {{"type", "Point"}, {"coordinates", coords}}}};
}

// A ring of n distinct points on a line of longitudes 0..n-1, latitude = index / 10.
Json numbered_ring(int n) {
    // Point i is [30 + 0.01 i, 40 + 0.001 i], so index 48 gives [30.48, 40.048]. The steps are
    // much larger than the fifth decimal, so points stay distinct after rounding and polygon_rings
    // can tell which source index each output point came from.
    Json ring = Json::array();
    for (int i = 0; i < n; ++i) ring.push_back(Json::array({30.0 + i * 0.01, 40.0 + i * 0.001}));
    return ring;
}

}  // namespace

class TestAirspaceClasses : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tables_have_their_rows() {
        QCOMPARE(HAVA_SAHASI_TURLERI.size(), std::size_t(37));
        QCOMPARE(HAVAALANI_TURLERI.size(), std::size_t(14));
        QCOMPARE(SEYRUSEFER_TURLERI.size(), std::size_t(9));
        QCOMPARE(RAPORLAMA_TURLERI.size(), std::size_t(2));
        // Class numbers have a gap: 7 has no row although 8 does. airspace_members relies on it
        // when it expects a record of class 7 to carry no icao_class.
        QVERIFY(!ICAO_SINIF_ADLARI.count(7));
        QCOMPARE(ICAO_SINIF_ADLARI.at(8), std::string("Unclassified"));
        // The first half of an index entry is the display position, not the type number: type 4
        // stands at position 19. _sira and the order of etiketle's counts are checked against this
        // kind of ordering further down.
        QCOMPARE(_DIZIN.at("airspaces").at("4").first, 19);
        QCOMPARE(_DIZIN.at("reporting_points").at("zorunlu").first, 0);
        QCOMPARE(KAYNAK_ADLARI[2].second, std::string("Navigation Aids"));
    }

    void limit_texts_data() {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QString>("text");
        // A limit travels through the data table as JSON text and is parsed again in limit_texts.
        // Numbers keep their kind on the way, so 6.0 comes back as a float. Infinity would be
        // written as null, which is why that case is tested apart, in limit_of_no_map_is_empty.
        const auto row = [](const char* name, const Json& l, const char* text) {
            QTest::newRow(name) << QString::fromStdString(l.dump()) << QString::fromUtf8(text);
        };
        // Zero feet reads "GND" when the datum is 0 or absent. With datum 1 the number is kept,
        // since sea level is not the ground.
        row("0 ft agl", lim(0, 1, 0), "GND");
        row("0 ft no datum", lim(0, 1, kAbsent), "GND");
        row("0 ft msl", lim(0, 1, 1), "0 ft MSL");
        row("2500 agl", lim(2500, 1, 0), "2500 ft AGL");
        row("4500 msl", lim(4500, 1, 1), "4500 ft MSL");
        row("unknown datum", lim(1500, 1, 7), "1500 ft");
        row("fl95", lim(95, 6, 2), "FL95");
        row("fl95.5", lim(95.5, 6, 2), "FL96");
        // Ties go to the even neighbour: 94.5 becomes 94 and 2.5 becomes 2, while 95.5 above
        // becomes 96. Rounding halves up would give FL95 and FL3 here.
        row("fl94.5 to even", lim(94.5, 6, 2), "FL94");
        row("fl2.5 to even", lim(2.5, 6, 2), "FL2");
        // Unit 0 is metres and is converted to feet before rounding: 300 / 0.3048 = 984.25, shown
        // as 984, and 1000 m gives 3280.84, shown as 3281.
        row("300 m", lim(300, 0, 1), "984 ft MSL");
        row("1000 m", lim(1000, 0, 0), "3281 ft AGL");
        // 0.1524 m is half a foot, which rounds to 0. The expected "GND" shows that the ground
        // case is decided on the rounded feet and not on the raw value, which is above zero.
        row("almost nothing in metres", lim(0.1524, 0, 0), "GND");
        row("text value", lim("1200", 1, 1), "1200 ft MSL");
        row("no value", lim(kAbsent, 1, 1), "");
        row("unit 2", lim(1000, 2, 1), "");
        row("no unit", lim(1000, kAbsent, 1), "");
        row("unit as float", lim(100, 6.0, 2), "FL100");
        // Only the value may be numeric text. The unit must be a number, so "6" gives an empty
        // text although 6 and 6.0 both mean a flight level.
        row("unit as text", lim(100, "6", 2), "");
        row("negative", lim(-30, 1, 1), "-30 ft MSL");
        row("nan text", lim("nan", 1, 1), "");
        row("inf text", lim("inf", 6, 1), "");
        row("null value", lim(nullptr, 1, 1), "");
    }
    void limit_texts() {
        QFETCH(QString, limit);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(limit_metni(Json::parse(limit.toStdString()))), text);
        // Both entry points are held to the same table, so the text in the feed's records cannot
        // drift from the text used for labelling.
        QCOMPARE(QString::fromStdString(airspace_feed::_limit_text(Json::parse(limit.toStdString()))), text);
    }
    void limit_of_no_map_is_empty() {
        QCOMPARE(limit_metni(Json("FL95")), std::string());
        QCOMPARE(limit_metni(Json()), std::string());
        QCOMPARE(limit_metni(lim(std::numeric_limits<double>::infinity(), 1, 1)), std::string());
    }

    void categories() {
        using P = std::pair<std::string, std::string>;
        QCOMPARE(kategori("airspaces", Json{{"properties", {{"type", 4}}}}), P("4", "CTR \u2014 Control Zone"));
        // The type is also found on the item itself when there is no properties map. A fractional
        // number is cut towards zero, so 3.7 counts as 3, whereas the text "3.0" below is not read
        // as a whole number and falls to "bilinmiyor".
        QCOMPARE(kategori("airspaces", Json{{"type", 3.7}}), P("3", "P \u2014 Prohibited Area"));
        QCOMPARE(kategori("airspaces", Json{{"type", "12"}}), P("12", "ADIZ \u2014 Air Defense Identification Zone"));
        QCOMPARE(kategori("airspaces", Json{{"type", "abc"}}), P("bilinmiyor", "Unknown"));
        QCOMPARE(kategori("airspaces", Json{{"type", "3.0"}}), P("bilinmiyor", "Unknown"));
        QCOMPARE(kategori("airspaces", Json::object()), P("bilinmiyor", "Unknown"));
        // A readable number without a table row keeps its own key and the name "Type N". Only a
        // missing or unreadable type shares the "bilinmiyor" category.
        QCOMPARE(kategori("airspaces", Json{{"type", 37}}), P("37", "Type 37"));
        QCOMPARE(kategori("airports", Json{{"type", -1}}), P("-1", "Type -1"));
        QCOMPARE(kategori("reporting_points", Json{{"compulsory", true}}), P("zorunlu", "Compulsory Reporting Point"));
        QCOMPARE(kategori("reporting_points", Json{{"compulsory", false}}).first, std::string("istege_bagli"));
        // A missing compulsory flag counts the same as false.
        QCOMPARE(kategori("reporting_points", Json::object()).first, std::string("istege_bagli"));
        // Type 4 has a name among airspaces but not here: tables belong to one layer, and a layer
        // without a matching row falls back to "Type 4".
        QCOMPARE(kategori("obstacles", Json{{"type", 4}}), P("4", "Type 4"));
        QCOMPARE(tur_adi("airspaces", 4), std::string("CTR \u2014 Control Zone"));
        QCOMPARE(tur_adi("navaids", nullptr), std::string("Unknown"));
        QCOMPARE(tur_adi("reporting_points", 1), std::string("On-request Reporting Point"));
        QCOMPARE(tur_adi("airspaces", std::numeric_limits<double>::infinity()), std::string("Unknown"));
    }

    void category_order() {
        QVERIFY(_sira("airspaces", "3") < _sira("airspaces", "4"));
        QVERIFY(_sira("airspaces", "0") < _sira("airspaces", "-1"));  // known before unknown
        QVERIFY(_sira("airspaces", "-1") < _sira("airspaces", "37"));
        QVERIFY(_sira("airspaces", "37") < _sira("airspaces", "bilinmiyor"));
        // Numbers without a row compare as text, not by size: "100" comes before "37" because '1'
        // sorts before '3'. In the same way "-1" comes before "37" above.
        QVERIFY(_sira("airspaces", "100") < _sira("airspaces", "37"));
    }

    void labelling_counts_in_display_order() {
        Json layer = Json::array();
        // Types 4, 3, 99, 4 should yield three categories. Type 3 leads because of its table
        // position, 4 is counted twice, and 99 comes last as a number without a row.
        for (int t : {4, 3, 99, 4}) layer.push_back(Json{{"properties", {{"type", t}, {"lowerLimit", lim(0, 1, 0)}}}});
        // Entries that are no map must neither be counted nor changed. They take indices 4 and 5,
        // after the four features.
        layer.push_back("text");
        layer.push_back(7);
        const auto counts = etiketle("airspaces", layer);
        const std::vector<AirspaceCategoryCount> want = {
            {"3", "P \u2014 Prohibited Area", 1}, {"4", "CTR \u2014 Control Zone", 2}, {"99", "Type 99", 1}};
        QCOMPARE(counts, want);
        const Json& p = layer[0]["properties"];
        QCOMPARE(p["_kat"], Json("4"));
        QCOMPARE(p["_kat_adi"], Json("CTR \u2014 Control Zone"));
        QCOMPARE(p["_alt_limit"], Json("GND"));
        QCOMPARE(p["_ust_limit"], Json(""));  // present, empty
        // Labels go into the properties map when there is one, so the feature itself stays free of
        // them.
        QVERIFY(!layer[0].contains("_kat"));
        QCOMPARE(layer[4], Json("text"));
        QCOMPARE(to_json(counts)[1], Json::array({"4", "CTR \u2014 Control Zone", 2}));
    }
    void labelling_other_layers_and_flat_records() {
        Json airports = Json::array({Json{{"type", 3}}, Json{{"properties", "x"}, {"type", 9}}});
        const auto counts = etiketle("airports", airports);
        QCOMPARE(counts.size(), std::size_t(2));
        QCOMPARE(airports[0]["_kat"], Json("3"));
        // Limit labels belong to airspaces alone; for those they are present even when empty, as
        // the test above shows.
        QVERIFY(!airports[0].contains("_alt_limit"));
        QCOMPARE(airports[1]["_kat"], Json("9"));  // properties no map: labelled on itself
        Json points = Json::array({Json{{"compulsory", false}}, Json{{"compulsory", true}}});
        const auto pc = etiketle("reporting_points", points);
        QCOMPARE(pc.front().anahtar, std::string("zorunlu"));
        // A null layer gives no counts and no failure.
        Json none;
        QVERIFY(etiketle("airports", none).empty());
        // The input order is 37, -1, then an item without a type; the expected order differs from
        // it, so the result must come from sorting and not from the order of arrival.
        Json unknown = Json::array({Json{{"type", 37}}, Json{{"type", -1}}, Json::object()});
        const auto uc = etiketle("obstacles", unknown);
        QCOMPARE(uc[0].anahtar, std::string("-1"));
        QCOMPARE(uc[1].anahtar, std::string("37"));
        QCOMPARE(uc[2].anahtar, std::string("bilinmiyor"));
    }

    // ---- normalisation ----

    void point_record() {
        // The name carries outer blanks to show that it is trimmed. Position input is [lon, lat],
        // while the record has separate lat and lon members.
        const auto r = normalize_item("airports", point_feature({{"name", "  Esenboğa  "}, {"_id", "a1"}, {"type", 3},
                                                                 {"icaoCode", "LTAC"},
                                                                 {"elevation", {{"value", 120}, {"unit", 0}}}},
                                                                Json::array({29.0, 41.0})));
        QVERIFY(r);
        const Json want = Json::parse(R"({"name": "Esenboğa", "id": "a1", "lat": 41.0, "lon": 29.0,
            "type": "International Airport", "icao": "LTAC", "elev_m": 120.0})");
        QCOMPARE(*r, want);
        // The record keeps the order in which members were added. A map sorted by key would begin
        // with "elev_m".
        QCOMPARE(r->begin().key(), std::string("name"));
    }
    void rejected_features() {
        QVERIFY(!normalize_item("airports", Json("x")));
        // An empty outer ring, even with a position in the properties.
        QVERIFY(!normalize_item("airspaces", Json{{"properties", {{"lat", 40}, {"lon", 30}}},
                                                  {"geometry", {{"type", "Polygon"}, {"coordinates", {Json::array()}}}}}));
        // A present null lon wins over longitude.
        QVERIFY(!normalize_item("navaids", Json{{"properties", {{"lon", nullptr}, {"longitude", 30}, {"lat", 40}}}}));
        // Not a map where a map belongs, and malformed ring points: no record, no failure.
        QVERIFY(!normalize_item("airspaces", Json{{"properties", "x"}, {"lat", 1}, {"lon", 2}}));
        QVERIFY(!normalize_item("airspaces", Json{{"geometry", Json::array({1})}, {"lat", 1}, {"lon", 2}}));
        // A single point with one coordinate, or with text that is no number, spoils the whole
        // ring. As this is the only ring, nothing remains to build a record from; in a
        // multipolygon the other parts would still count.
        QVERIFY(!normalize_item("airspaces", Json{{"geometry", {{"type", "Polygon"},
                                                                {"coordinates", {{{30, 40}, {31}, {30, 41}}}}}}}));
        QVERIFY(!normalize_item("airspaces", Json{{"geometry", {{"type", "Polygon"},
                                                                {"coordinates", {{{30, 40}, {"a", 41}}}}}}}));
        // A point needs two finite numbers. The text "nan" is refused here even though numeric
        // text is accepted in positions_from_properties_and_texts.
        QVERIFY(!normalize_item("airports", point_feature(Json::object(), Json::array({29.0}))));
        QVERIFY(!normalize_item("airports", point_feature(Json::object(), Json::array({"nan", 41.0}))));
        QVERIFY(!normalize_item("airports", Json{{"geometry", {{"type", "Point"}, {"coordinates", 5}}}}));
        QVERIFY(!normalize_item("airspaces", Json{{"geometry", {{"type", "MultiPolygon"},
                                                                {"coordinates", {Json::array()}}}}}));
    }
    void positions_from_properties_and_texts() {
        auto r = normalize_item("reporting_points", Json{{"properties", {{"longitude", "30.5"}, {"latitude", 40.25}}}});
        QVERIFY(r);
        QCOMPARE((*r)["lon"], Json(30.5));
        // A reporting point without a name gets a fixed default. Other layers fall back
        // differently: an airspace takes its type name and an airport its ICAO code.
        QCOMPARE((*r)["name"], Json("Raporlama Noktası"));
        r = normalize_item("airports", point_feature({{"name", "X"}}, Json::array({"29.1", "41.5"})));
        QVERIFY(r);
        QCOMPARE((*r)["lat"], Json(41.5));
        // In a record a missing type reads "Type -1", whereas kategori gives "Unknown" for the
        // same input.
        QCOMPARE((*r)["type"], Json("Type -1"));
        QCOMPARE((*r)["lon"], Json(29.1));
    }
    void polygon_rings_data() {
        QTest::addColumn<int>("points");
        QTest::addColumn<QList<int>>("indices");
        // Index k of the output is floor(k * 100 / 48): k = 11 gives 22.9, so 22, and k = 12 gives
        // exactly 25, hence the step of three. The last one, k = 47, gives 97, so source points 98
        // and 99 are left out.
        QList<int> hundred = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 25, 27, 29, 31,
                              33, 35, 37, 39, 41, 43, 45, 47, 50, 52, 54, 56, 58, 60, 62, 64,
                              66, 68, 70, 72, 75, 77, 79, 81, 83, 85, 87, 89, 91, 93, 95, 97};
        // With 49 points floor(k * 49 / 48) equals k for every k up to 47, so just the final point
        // is dropped. A ring of 48 is within the limit and stays whole, which makes both lists
        // equal.
        QList<int> fortynine, fortyeight, five = {0, 1, 2, 3, 4};
        for (int i = 0; i < 48; ++i) fortynine << i, fortyeight << i;
        QTest::newRow("100") << 100 << hundred;
        QTest::newRow("49") << 49 << fortynine;
        QTest::newRow("48") << 48 << fortyeight;
        QTest::newRow("5") << 5 << five;
    }
    void polygon_rings() {
        QFETCH(int, points);
        QFETCH(QList<int>, indices);
        const Json ring = numbered_ring(points);
        const auto r = normalize_item("airspaces", Json{{"properties", {{"name", "A"}, {"type", 4}}},
                                                        {"geometry", {{"type", "Polygon"}, {"coordinates", {ring}}}}});
        QVERIFY(r);
        const Json& out = (*r)["ring"];
        QCOMPARE(int(out.size()), int(indices.size()));
        for (int i = 0; i < indices.size(); ++i) {
            const Json& src = ring[std::size_t(indices[i])];
            // Each output point is [lat, lon], the reverse of the GeoJSON source, and rounded to
            // five decimals.
            QCOMPARE(out[std::size_t(i)], Json::array({values_round(src[1]), values_round(src[0])}));
        }
        // The box and the centre use every point.
        const double last_lon = 30.0 + (points - 1) * 0.01, last_lat = 40.0 + (points - 1) * 0.001;
        QCOMPARE((*r)["bbox"]["east"].get<double>(), values_round(last_lon));
        QCOMPARE((*r)["bbox"]["north"].get<double>(), values_round(last_lat));
        QCOMPARE((*r)["lon"].get<double>(), values_round((30.0 + last_lon) / 2));
        QCOMPARE((*r)["type"], Json("CTR \u2014 Control Zone"));
    }
    void positions_round_as_the_exact_decimal_rule() {
        // The fast rounding of positions agrees with the exact one, near ties too.
        std::vector<double> xs = {30.000005, 40.123455, -0.000005, 179.999995, 2.5e-6, 0.125, 12.3456749999};
        // A fixed seed gives the same 20000 values on every run, so a failure can be repeated. The
        // multiplication relies on unsigned wrap-around, which the language defines.
        std::uint64_t seed = 12345;
        for (int i = 0; i < 20000; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            // The shift leaves 53 bits, which a double holds exactly; dividing by 2^53 gives a
            // value from 0 up to but not including 1, scaled to a longitude from -180 up to 180.
            // Halving it later keeps the latitude within 90 degrees.
            xs.push_back((static_cast<double>(seed >> 11) / 9007199254740992.0) * 360.0 - 180.0);
        }
        for (const double x : xs) {
            const auto r = normalize_item("airports", point_feature(Json::object(), Json::array({x, x / 2})));
            QCOMPARE((*r)["lon"].get<double>(), values::round_half_even(x, 5));
            QCOMPARE((*r)["lat"].get<double>(), values::round_half_even(x / 2, 5));
        }
    }
    void decimate_keeps_short_rings() {
        const Json ring = numbered_ring(48);
        QCOMPARE(airspace_feed::_decimate(ring), ring);
        QCOMPARE(airspace_feed::_decimate(numbered_ring(49)).size(), std::size_t(48));
        // floor(k * 10 / 4) for k = 0..3 gives 0, 2.5, 5 and 7.5, cut to 0, 2, 5 and 7. The outer
        // parentheses keep the commas of the braces from splitting the macro's arguments.
        QCOMPARE(airspace_feed::_decimate_indices(10, 4), (std::vector<std::size_t>{0, 2, 5, 7}));
    }
    void multipolygon_keeps_every_outer_ring() {
        // Nesting is polygon, ring, point. The second polygon has a further ring, its hole, which
        // must not show up in the output.
        const Json first = {{{30, 40}, {31, 40}, {31, 41}, {30, 40}}};
        const Json second = {{{50, 10}, {51, 10}, {51, 11}, {50, 10}}, {{50.2, 10.2}, {50.4, 10.2}, {50.4, 10.4}}};
        // One bad point makes this part unusable, and two_points is too short to be an area. Both
        // are passed over without losing the good parts around them.
        const Json unreadable = Json::parse(R"([[[60, 10], ["x", 10], [61, 11]]])");
        const Json two_points = {{{70, 10}, {71, 10}}};
        const auto r = normalize_item("airspaces", Json{{"geometry", {{"type", "MultiPolygon"},
                                                                      {"coordinates", {first, unreadable, second, two_points}}}}});
        QVERIFY(r);
        // The first part's outer ring as before; every usable part's in `rings`, holes left out.
        QCOMPARE((*r)["ring"], Json::parse("[[40, 30], [40, 31], [41, 31], [40, 30]]"));
        QCOMPARE((*r)["rings"], Json::parse("[[[40, 30], [40, 31], [41, 31], [40, 30]], [[10, 50], [10, 51], [11, 51], [10, 50]]]"));
        QCOMPARE((*r)["bbox"], Json::parse(R"({"south": 10.0, "north": 41.0, "west": 30.0, "east": 51.0})"));
        // The centre is the middle of the joint box, (10 + 41) / 2 = 25.5, and so need not lie
        // inside either polygon.
        QCOMPARE((*r)["lat"], Json(25.5));
        QCOMPARE((*r)["name"], Json("Type -1"));
        // One polygon, or a multipolygon with one usable part, has no `rings`.
        const auto one = normalize_item("airspaces", Json{{"geometry", {{"type", "MultiPolygon"},
                                                                        {"coordinates", {first, two_points}}}}});
        QVERIFY(one && !one->contains("rings"));
        QCOMPARE((*one)["bbox"], Json::parse(R"({"south": 40.0, "north": 41.0, "west": 30.0, "east": 31.0})"));
    }
    void airspace_members() {
        const auto r = normalize_item("airspaces", point_feature({{"name", "TMA"}, {"type", 7}, {"icaoClass", 3},
                                                                  {"lowerLimit", lim(0, 1, 0)},
                                                                  {"upperLimit", lim(95, 6, 2)}},
                                                                 Json::array({30, 40})));
        QCOMPARE((*r)["lower"], Json("GND"));
        QCOMPARE((*r)["upper"], Json("FL95"));
        QCOMPARE((*r)["icao_class"], Json("D"));
        // Class 7 has no name and unit 9 gives no text, so the members are left out. This differs
        // from labelling, where an empty limit is stored as "".
        const auto s = normalize_item("airspaces", point_feature({{"icaoClass", 7}, {"lowerLimit", lim(1, 9, 0)}},
                                                                 Json::array({30, 40})));
        QVERIFY(!s->contains("icao_class"));
        QVERIFY(!s->contains("lower"));
        QVERIFY(!s->contains("upper"));
    }
    void airport_elevation_units() {
        // Returns null when the record has no elev_m, so comparing with Json() below means "left
        // out".
        const auto elev = [](const Json& e) {
            const auto r = normalize_item("airports", point_feature({{"elevation", e}}, Json::array({30, 40})));
            return r->contains("elev_m") ? (*r)["elev_m"] : Json();
        };
        QCOMPARE(elev({{"value", 120}, {"unit", 0}}), Json(120.0));
        // Without a unit the value is taken as metres. With unit 1 it is feet: 1000 * 0.3048 =
        // 304.8.
        QCOMPARE(elev({{"value", 120}}), Json(120.0));
        QCOMPARE(elev({{"value", 1000}, {"unit", 1}}), Json(304.8));  // feet become metres
        QCOMPARE(elev({{"value", nullptr}}), Json());
        QCOMPARE(elev({{"value", "high"}}), Json());
        const auto named = normalize_item("airports", point_feature({{"icao", "LTBA"}}, Json::array({30, 40})));
        QCOMPARE((*named)["name"], Json("LTBA"));
    }
    void navaid_members() {
        // QCOMPARE returns without a value on failure and cannot be used in a lambda that returns
        // Json. A wrong name or type is therefore reported as a text that matches none of the
        // expected frequencies.
        const auto freq = [](const Json& v) -> Json {
            const auto r = normalize_item("navaids", point_feature({{"ident", "ANK"}, {"type", 4},
                                                                    {"frequency", {{"value", v}}}},
                                                                   Json::array({30, 40})));
            if ((*r)["name"] != Json("ANK") || (*r)["type"] != Json("VOR-DME")) return "wrong name or type";
            return r->contains("freq") ? (*r)["freq"] : Json();
        };
        // Text is kept as written, trailing zeros included, while a number gets its shortest form
        // without ".0". Zero and empty text count as no frequency.
        QCOMPARE(freq("115.300"), Json("115.300"));
        QCOMPARE(freq(115.3), Json("115.3"));
        QCOMPARE(freq(380), Json("380"));
        QCOMPARE(freq(0), Json());
        QCOMPARE(freq(""), Json());
    }

private:
    // Takes a JSON coordinate and hands it to the double overload. Standing outside the slots
    // section, these helpers are not run as tests.
    static double values_round(const Json& v) { return values_round(v.get<double>()); }
    static double values_round(double v) { return values::round_half_even(v, 5); }
};

// No application object is created: these tests use no timers, signals or event loop.
QTEST_APPLESS_MAIN(TestAirspaceClasses)
#include "test_airspace_classes.moc"
