// The map's record sources as the assistant's tools read them: air-defence,
// satellite and drawn-shape rows, the rows and notes of every source, their
// searchable text, the cross-source look-up, record lists and matching, the
// record behind the globe selection and the identity labels.

#include "ai_agent/context.h"
#include "ai_agent/tools.h"
#include "ai_agent/tools_sources.h"
#include "support/log_capture.h"
#include "utils/json_text.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <string>

using namespace tools;

namespace {

// The window's members as plain JSON; `in_place` also hands the live members
// out in place, as the window does, so both roads are read.
struct FakeHost : ToolHost {
    // The list sources start as empty arrays, while last_ starts as null, which stands for no
    // shape drawn last.
    Json radars_ = Json::array(), shapes_ = Json::array(), systems_ = Json::array(), lps_ = Json::array(),
         places_ = Json::array(), last_;
    // These sources are maps: tracks by their key, OpenAIP data by resource name, satellites by
    // orbit group, and identity codes by "prefix:key", such as "fr24:4b1805".
    Json ais_ = Json::object(), asterix_ = Json::object(), fr24_ = Json::object(), openaip_ = Json::object(),
         sats_ = Json::object(), teshis_ = Json::object();
    bool fr24_on = false, asterix_on = false, ais_on = false, sat_on = false;
    bool in_place = false;
    mutable int copies = 0;

    Json radars() const override { return radars_; }
    Json custom_shapes() const override { return shapes_; }
    Json defense_systems() const override { return systems_; }
    Json launch_points() const override { return lps_; }
    Json places() const override { return places_; }
    Json last_drawn_shape() const override { return last_; }
    Json ais_vessels() const override { return ++copies, ais_; }
    Json asterix_targets() const override { return ++copies, asterix_; }
    Json fr24_flights() const override { return ++copies, fr24_; }
    Json openaip_data() const override { return ++copies, openaip_; }
    Json satellite_cache() const override { return ++copies, sats_; }
    Json teshis_canli() const override { return teshis_; }
    bool fr24_tracking_active() const override { return fr24_on; }
    bool asterix_tracking_active() const override { return asterix_on; }
    bool ais_tracking_active() const override { return ais_on; }
    bool satellite_tracking_active() const override { return sat_on; }
    // A null pointer says there is no member to read in place, so the caller has to use the
    // copying getter. A non-null one points into this host, so it lives only as long as the host
    // and shows later changes to the member.
    const Json* fr24_flights_in_place() const override { return in_place ? &fr24_ : nullptr; }
    const Json* asterix_targets_in_place() const override { return in_place ? &asterix_ : nullptr; }
    const Json* ais_vessels_in_place() const override { return in_place ? &ais_ : nullptr; }
    const Json* openaip_data_in_place() const override { return in_place ? &openaip_ : nullptr; }
    const Json* satellite_cache_in_place() const override { return in_place ? &sats_ : nullptr; }
};

// Keys come out in iteration order, so tests that compare this list pin the field order of a row
// as well as its field set.
Json keys_of(const Json& m) {
    Json k = Json::array();
    for (auto it = m.begin(); it != m.end(); ++it) k.push_back(it.key());
    return k;
}

// Comparing the compact text also pins key order and number form: 39.0 and 0 are written
// differently, which a comparison of values need not show.
std::string txt(const Json& j) { return json_text::compact(j); }

// The selection lives in a shared context outside the host, so it outlasts the test body and has
// to be cleared afterwards.
void select(const Json& entity) { context::selection_context().set_entity(entity); }

// One host with a record in every source the selection can name.
FakeHost selection_fixture() {
    FakeHost h;
    // THY5 is also the start of THY501, so an exact match on THY5 can be told from a partial one,
    // and "501" can only mean A2.
    h.asterix_ = {{"A1", {{"id", "A1"}, {"callsign", "THY5"}, {"lat", 40.0}, {"lon", 30.0}}},
                  {"A2", {{"id", "A2"}, {"callsign", "THY501"}, {"lat", 41.0}, {"lon", 31.0}}}};
    // The zero in vov is deliberate data: the detail test expects a course of 0 to be shown, not
    // dropped as empty.
    h.ais_ = {{"271000001", {{"id", "271000001"}, {"mmsi", 271000001}, {"name", "KARADENIZ"}, {"vov", 0}}}};
    // Two satellites with different ids let a selection carry id sat_1 together with norad_id
    // 25544 and show which of the two decides.
    h.sats_ = {{"leo", Json::array({Json{{"id", 1}, {"name", "BIR"}, {"lat", 1}, {"lon", 2}, {"alt", 500}},
                                    Json{{"id", 25544}, {"name", "ISS"}, {"lat", 10}, {"lon", 20}, {"alt", 420}}})}};
    h.fr24_ = {{"4b1805", {{"id", "4b1805"}, {"callsign", "PGT12"}, {"lat", 39.0}, {"lon", 32.0}}}};
    // One airspace id is text and the other a number, since the key cut from a selection id is
    // text and must still find 77.
    h.openaip_ = {{"airspaces", Json::array({Json{{"id", "as1"}, {"name", "ANKARA TMA"}},
                                             Json{{"id", 77}, {"name", "KONYA CTR"}}})}};
    h.shapes_ = Json::array({Json{{"id", "s1"},
                                  {"properties", {{"name", "Tatbikat Alanı"}}},
                                  {"geometry", {{"coordinates", Json::array({Json::array({Json::array({30, 40}),
                                                                                         Json::array({31, 40}),
                                                                                         Json::array({31, 41})})})}}}}});
    h.systems_ = Json::array();
    // Latitudes run from 38 to 42 at one longitude, so an index, a name and a position each point
    // to exactly one system: latitude 39 is HSS-1.
    for (int i = 0; i < 5; ++i)
        h.systems_.push_back(Json{{"name", "HSS-" + std::to_string(i)}, {"lat", 38.0 + i}, {"lon", 35.0}});
    // As with the airspaces, a numeric and a textual id are both present.
    h.places_ = Json::array({Json{{"id", 7}, {"name", "Kışla"}}, Json{{"id", "p8"}, {"name", "Depo"}}});
    h.radars_ = Json::array({Json{{"name", "RAD-A"}, {"lat", 39.5}, {"lon", 32.5}}});
    // The first launch point has the radar's coordinates and contains its name, so position or
    // name alone cannot tell the two apart; the selected kind has to.
    h.lps_ = Json::array({Json{{"name", "RAD-A fırlatma"}, {"lat", 39.5}, {"lon", 32.5}},
                          Json{{"name", "Rampa"}, {"lat", 37.0}, {"lon", 36.0}}});
    return h;
}

}  // namespace

// QtTest runs the private slots as tests. A slot whose name ends in _data only fills the table for
// the slot with the same stem, which then runs once per row.
class TestAiSources : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this after every test function and every data row, so a selection made in one
    // cannot leak into the next.
    void cleanup() { context::selection_context().clear(); }

    void tables_in_order() {
        // QCOMPARE leaves the function when it fails, so a shorter source table never reaches the
        // indexing below.
        QCOMPARE(_MAP_SOURCES.size(), 10u);
        const char* order[] = {"flights", "asterix", "satellites", "airports", "airspaces",
                               "navaids", "reporting_points", "vessels", "shapes", "defense"};
        // The two tables are parallel: entry i of the field table must belong to entry i of the
        // source table, so a source added to one needs the same place in the other.
        for (std::size_t i = 0; i < 10; ++i) {
            QCOMPARE(_MAP_SOURCES[i].key, std::string_view(order[i]));
            QCOMPARE(_MAP_FIELDS[i].source, std::string_view(order[i]));
        }
        // The identity prefix differs from the source key: vessels are stored under "ais". Defence
        // systems have no prefix, so the result is empty.
        QCOMPARE(teshis_onek("vessels"), std::string_view("ais"));
        QVERIFY(teshis_onek("defense").empty());
        // An unknown key gives null here, whereas _map_rows throws for the same key.
        QVERIFY(map_source("radars") == nullptr);
        QCOMPARE(map_fields("shapes")->back(), std::string_view("temporary"));
    }

    void defense_rows() {
        FakeHost h;
        // Six entries go in and three rows come out: the first, the third and the last. Unreadable
        // text, a list or a stray string drops the entry, but an empty text does not.
        h.systems_ = Json::array({
            Json{{"lat", 39}, {"lon", 32}, {"alt", 900}, {"max_range_km", 40}, {"min_alt_m", nullptr},
                 {"max_alt_m", 0}, {"teshis", ""}},
            Json{{"name", nullptr}, {"lat", "abc"}, {"lon", 32}},               // left out
            Json{{"name", nullptr}, {"lat", ""}, {"lon", "32.5"}, {"teshis", "03"}, {"hit_probability", 0.7}},
            "stray",                                                           // not a record
            Json{{"name", "L"}, {"lat", Json::array()}, {"lon", 1}},           // a list where a number belongs
            Json{{"name", "N"}, {"lat", std::numeric_limits<double>::quiet_NaN()}, {"lon", 1e300 * 1e300}},
        });
        const Json rows = _defense_records(h);
        QCOMPARE(rows.size(), 3u);
        // A field the system lacks is the default the window reads, and named as one; a null is no value.
        QCOMPARE(txt(rows[0]), std::string(R"({"name":"HSS","lat":39.0,"lon":32.0,"alt_m":900.0,"range_km":40.0,)"
                                           R"("max_alt_m":0,"hit_probability":0.8,"varsayilan":["hit_probability"]})"));
        // A null name stays null; only a system without the name key gets "HSS", as in the first
        // row.
        QVERIFY(rows[1]["name"].is_null());
        // An empty text reads as 0 and "32.5" as a number, while "abc" above costs the system its
        // row.
        QCOMPARE(rows[1]["lat"].get<double>(), 0.0);
        QCOMPARE(rows[1]["lon"].get<double>(), 32.5);
        // The altitude this system lacks is still a field of the row, and the identity code is
        // listed because it is not empty.
        QCOMPARE(txt(keys_of(rows[1])), std::string(R"(["name","lat","lon","alt_m","range_km","min_alt_m","max_alt_m",)"
                                                    R"("hit_probability","varsayilan","teshis"])"));
        // Without its range: 40 km, as the list, the globe and the interception take it.
        QCOMPARE(rows[1]["range_km"], Json(40.0));
        // Only these three are named as defaults. The hit probability was given as 0.7, and the
        // missing altitude is filled in without being named.
        QCOMPARE(txt(rows[1]["varsayilan"]), std::string(R"(["range_km","min_alt_m","max_alt_m"])"));
        // The product 1e300 * 1e300 overflows a double to infinity, so this entry carries both
        // special values through the reader.
        QVERIFY(std::isnan(rows[2]["lat"].get<double>()));  // read as stored, never a failure
        QVERIFY(std::isinf(rows[2]["lon"].get<double>()));
    }

    void satellite_rows() {
        FakeHost h;
        QVERIFY(_satellite_records(h).empty());  // no update yet
        // Of the four "leo" entries two are readable; the string and the one with latitude "x" are
        // passed over. "meo" is a map and "geo" is null, so they add nothing, and "heo" adds one:
        // 2 + 0 + 0 + 1 = 3.
        h.sats_ = {{"leo", Json::array({Json{{"name", ""}, {"id", 25544}, {"lat", 1}, {"lon", 2}, {"alt", 400},
                                             {"orbit", "leo"}},
                                        Json{{"lat", 1}, {"lon", 2}, {"alt", 400}, {"speed", 7.6}, {"period", nullptr}},
                                        "garbage", Json{{"id", 3}, {"lat", "x"}, {"lon", 0}, {"alt", 0}}})},
                   {"meo", Json{{"not", "a list"}}},
                   {"geo", nullptr},
                   {"heo", Json::array({Json{{"id", "H1"}, {"name", "H"}, {"lat", 0}, {"lon", 0}, {"alt", 0},
                                             {"incl", 63.4}}})}};
        // The copied and the in-place road must give identical rows, so the same checks run on
        // both.
        for (bool in_place : {false, true}) {
            h.in_place = in_place;
            const Json rows = _satellite_records(h);
            QCOMPARE(rows.size(), 3u);
            // An empty name is replaced by the id as text, while norad_id keeps the id as the
            // number it was.
            QCOMPARE(txt(rows[0]),
                     std::string(R"({"name":"25544","norad_id":25544,"lat":1.0,"lon":2.0,"alt_km":400.0,"orbit":"leo"})"));
            // With neither name nor id the name ends as "?".
            QCOMPARE(rows[1]["name"].get<std::string>(), std::string("?"));
            QVERIFY(rows[1]["norad_id"].is_null());
            // The orbit comes from the satellite's own field and not from the group it is filed
            // under: this one sits in "leo" and still reads as empty.
            QCOMPARE(rows[1]["orbit"].get<std::string>(), std::string(""));
            // Optional fields appear only when they hold a value: speed becomes speed_kms, while
            // the null period and the absent inclination leave no key.
            QCOMPARE(txt(keys_of(rows[1])),
                     std::string(R"(["name","norad_id","lat","lon","alt_km","orbit","speed_kms"])"));
            QCOMPARE(rows[2]["inclination_deg"].get<double>(), 63.4);
        }
        h.sats_ = Json::array({1, 2});  // a cache of the wrong kind holds nothing
        QVERIFY(_satellite_records(h).empty());
    }

    // Stored positions are [lon, lat] and the ring is [lat, lon], so each expected value has its
    // pair swapped. Getting this wrong would move a shape without any error.
    void shape_ring_forms_data() {
        QTest::addColumn<QString>("geom");
        QTest::addColumn<QString>("ring");
        // A third number in a position is ignored, so [33,40,100] becomes [40.0,33.0].
        QTest::newRow("rings of positions") << R"({"coordinates":[[[32,39],[33,40,100]]]})" << "[[39.0,32.0],[40.0,33.0]]";
        QTest::newRow("rings of maps") << R"({"coordinates":[[{"lat":39,"lon":32},{"lat":40,"lon":33}]]})"
                                       << "[[39.0,32.0],[40.0,33.0]]";
        // Maps are accepted without the outer ring list, which bare positions are not (see the
        // line case below).
        QTest::newRow("flat list of maps") << R"({"coordinates":[{"lat":39,"lon":32},{"lat":40,"lon":33}]})"
                                           << "[[39.0,32.0],[40.0,33.0]]";
        QTest::newRow("missing lon reads 0") << R"({"coordinates":[{"lat":39.9}]})" << "[[39.9,0.0]]";
        QTest::newRow("numeric texts") << R"({"coordinates":[[["32.5","39"]]]})" << "[[39.0,32.5]]";
        // Here [32,39] stands where a ring is expected, and its members 32 and 39 are no points,
        // so the ring stays empty.
        QTest::newRow("a line is a ring list") << R"({"coordinates":[[32,39],[33,40]]})" << "[]";
        QTest::newRow("single position") << R"({"coordinates":[32,39]})" << "[]";
        // Only [32,39] survives. A position that is too short or holds a null is skipped, and so
        // is a map with a null latitude, although a missing longitude reads as 0 above.
        QTest::newRow("bad points skipped")
            << R"({"coordinates":[[[32],null,5,[null,1],{"lat":null,"lon":1},[32,39]]]})" << "[[39.0,32.0]]";
        QTest::newRow("empty") << R"({"coordinates":[]})" << "[]";
        QTest::newRow("no geometry") << "null" << "[]";
    }
    // The geometry is parsed from text in each row, so "null" stands for a shape without geometry.
    void shape_ring_forms() {
        QFETCH(QString, geom);
        QFETCH(QString, ring);
        QCOMPARE(QString::fromStdString(txt(_shape_ring(json_text::loads(geom.toStdString())))), ring);
    }

    void shape_records() {
        FakeHost h;
        // The ring is closed: the first corner is repeated at the end, giving five positions for
        // four corners.
        const Json square = Json::array({Json::array({Json::array({32, 39}), Json::array({33, 39}), Json::array({33, 40}),
                                                      Json::array({32, 40}), Json::array({32, 39})})});
        h.shapes_ = Json::array({
            Json{{"id", "a1b2"}, {"properties", {{"extrudedHeight", 0}, {"alt_msl", "-120"}, {"note", std::string(250, 'n')}}},
                 {"geometry", {{"coordinates", square}}}},
            Json{{"properties", {{"name", ""}, {"type", "circle"}, {"extrudedHeight", ""}, {"alt_msl", "yüksek"}}},
                 {"geometry", {{"coordinates", square}}}},
            Json{{"id", 9}, {"geometry", {{"coordinates", Json::array({Json::array({32, 39}), Json::array({33, 40})})}}}},
            "not a shape",
        });
        // The last drawn shape is a copy of the first saved one, so it should be listed twice, the
        // second time marked as temporary.
        h.last_ = h.shapes_[0];
        const Json recs = _shape_records(h);
        // The flat coordinates of shape 9 give no ring and the string is no shape, so two saved
        // shapes remain, plus the last drawn one.
        QCOMPARE(recs.size(), 3u);
        const Json& a = recs[0];
        // An extruded height of 0 counts as no height and has no key, while the height above sea
        // level is kept when given as text.
        QCOMPARE(txt(keys_of(a)), std::string(R"(["id","name","shape_type","lat","lon","vertex_count","ring","bbox",)"
                                              R"("alt_msl_m","note"])"));
        // Without a name the label is built from the id; with an empty name and no id it becomes
        // "Çizim-?", as the second record shows.
        QCOMPARE(a["name"].get<std::string>(), std::string("Çizim-a1b2"));
        QCOMPARE(a["shape_type"].get<std::string>(), std::string("polygon"));
        QCOMPARE(a["vertex_count"].get<int>(), 5);
        QCOMPARE(a["ring"].size(), 5u);
        // The latitudes average (39 + 39 + 40 + 40 + 39) / 5 = 39.4, and the longitudes 162 / 5 =
        // 32.4. Dropping the closing corner would give 39.5 and 32.5.
        QCOMPARE(a["lat"].get<double>(), 39.4);  // the repeated corner pulls the plain mean
        QCOMPARE(a["lon"].get<double>(), 32.4);
        QCOMPARE(txt(a["bbox"]), std::string(R"({"south":39.0,"north":40.0,"west":32.0,"east":33.0})"));
        QCOMPARE(a["alt_msl_m"].get<double>(), -120.0);
        // The note was 250 letters long and is cut to 200.
        QCOMPARE(a["note"].get<std::string>().size(), 200u);
        const Json& b = recs[1];
        QCOMPARE(b["name"].get<std::string>(), std::string("Çizim-?"));
        QVERIFY(b["id"].is_null());
        QCOMPARE(b["shape_type"].get<std::string>(), std::string("circle"));
        // Neither the empty height nor the word "yüksek" can be read as a number, so the fields
        // are absent and not 0, and the shape itself stays.
        QVERIFY(!b.contains("extruded_height_m") && !b.contains("alt_msl_m") && !b.contains("temporary"));
        QCOMPARE(recs[2]["temporary"], Json(true));  // the last shape again, though it is saved too
        QCOMPARE(recs[2]["name"], a["name"]);

        // Rounding half to even on the stored double, heights to one decimal.
        h.shapes_ = Json::array({Json{{"id", 1}, {"properties", {{"extrudedHeight", 12.25}}},
                                      {"geometry", {{"coordinates", Json::array({Json::array({Json::array({32.000005, 39.123455})})})}}}}});
        // Clearing the last drawn shape leaves the saved one as the only record.
        h.last_ = Json();
        const Json r = _shape_records(h)[0];
        // 12.25 is exact in binary, so it is a true tie and goes to the even digit: 12.2, not
        // 12.3.
        QCOMPARE(r["extruded_height_m"].get<double>(), 12.2);
        // Coordinates keep five decimals. Neither value is exact as a double, so they are no true
        // ties: 39.123455 goes down while 32.000005 goes up.
        QCOMPARE(txt(r["ring"]), std::string("[[39.12345,32.00001]]"));  // each decided by its stored double
    }

    // A shape whose geometry or properties is of the wrong kind is left out
    // with a warning; the other shapes are still listed.
    void shape_of_wrong_kind_left_out() {
        FakeHost h;
        // A single position is enough for a shape to be listed.
        const Json ok{{"id", "ok"}, {"geometry", {{"coordinates", Json::array({Json::array({Json::array({32, 39})})})}}}};
        // Each of the four bad shapes has a different fault: a text geometry, a properties list, a
        // coordinates map and a coordinates number. The good one stands between them to show that
        // reading goes on after a failure.
        h.shapes_ = Json::array({Json{{"id", "g"}, {"geometry", "text"}}, ok,
                                 Json{{"id", "p"}, {"properties", Json::array({1})}, {"geometry", ok["geometry"]}},
                                 Json{{"id", "c"}, {"geometry", {{"coordinates", {{"lat", 1}}}}}},
                                 Json{{"id", "n"}, {"geometry", {{"coordinates", 5}}}}});
        // The capture has to exist before the records are read, or the warnings would be missed.
        log_capture::LogCapture log;
        const Json recs = _shape_records(h);
        QCOMPARE(recs.size(), 1u);
        QCOMPARE(recs[0]["id"], Json("ok"));
        // One warning is expected for each shape left out, so a shape cannot vanish from the list
        // silently.
        QCOMPARE(log.count("YZ çizim kaydı"), 4);
    }

    // The result holds either rows with a null note or null rows with a note telling the user what
    // to switch on. An empty list is a real answer and differs from null rows.
    void map_rows_and_notes() {
        FakeHost h;
        // The lambda holds the host by reference, so each call sees the flags and members as the
        // test last set them.
        auto rows = [&](const char* s) { return _map_rows(h, s); };
        // With tracking on and no targets the source is working but empty, so the rows are [] and
        // there is no note.
        h.asterix_on = true;
        QCOMPARE(txt(rows("asterix").rows), std::string("[]"));
        QVERIFY(rows("asterix").note.is_null());
        h.asterix_on = false;
        QVERIFY(rows("asterix").rows.is_null());
        QCOMPARE(rows("asterix").note.get<std::string>(),
                 std::string("Asterix hedefi verisi akmıyor (takip kapalı). ASTERIX veri istasyonunu başlatın."));
        QCOMPARE(rows("flights").note.get<std::string>(),
                 std::string("Fr24 canlı uçuş verisi akmıyor (takip kapalı). Analiz sekmesindeki 'Canlı Uçuşlar' "
                             "düğmesiyle FR24 takibini açın."));
        QCOMPARE(rows("vessels").note.get<std::string>().substr(0, 4), std::string("Gemi"));
        QCOMPARE(rows("satellites").note.get<std::string>(),
                 std::string("Uydu verisi akmıyor (takip kapalı). Katmanlar panelinden 'Uydular' katmanını açın."));
        // Shapes and defence systems have no tracking flag, so an empty list alone is enough to
        // produce the note.
        QCOMPARE(rows("shapes").note.get<std::string>(),
                 std::string("Haritada çizili çizim alanı yok. Çizim sekmesindeki Çokgen / Daire / Dikdörtgen "
                             "araçlarıyla haritaya alan çizin."));
        QCOMPARE(rows("defense").note.get<std::string>(),
                 std::string("Projede hava savunma sistemi yok. Varlıklar panelinden hava savunma sistemi (HSS) ekleyin."));

        // Targets left while the receiver is stopped are still rows.
        h.asterix_ = {{"A1", {{"callsign", "X"}}}};
        QCOMPARE(rows("asterix").rows.size(), 1u);
        QVERIFY(rows("asterix").note.is_null());

        // This covers a filled list, an empty list, a map where a list belongs, and, with
        // reporting points, a missing resource. Only the filled list gives rows.
        h.openaip_ = {{"airports", Json::array({Json{{"name", "Esenboğa"}}})}, {"navaids", Json::array()},
                      {"airspaces", Json{{"k", Json{{"name", "x"}}}}}};
        for (bool in_place : {false, true}) {
            h.in_place = in_place;
            QCOMPARE(rows("airports").rows.size(), 1u);
            QCOMPARE(rows("navaids").note.get<std::string>(),
                     std::string("OpenAIP seyrüsefer yardımcısı verisi yüklü değil. Katmanlar panelinden OpenAIP "
                                 "'Navaid' katmanını açın."));
            QVERIFY(rows("airspaces").rows.is_null());  // a resource that is a map holds no list
            QVERIFY(rows("reporting_points").rows.is_null());
        }
        h.sats_ = {{"leo", Json::array({Json{{"id", 1}, {"lat", 0}, {"lon", 0}, {"alt", 1}}})}};
        QCOMPARE(rows("satellites").rows.size(), 1u);  // the flag matters only without satellites
        // A key outside the source table is a caller's error and throws, so it cannot be mistaken
        // for a source without data.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, rows("radars"));
    }

    // The searchable text joins the filled fields with single spaces. Empty, null, zero and absent
    // values add neither text nor a second space.
    void blob_and_altitude() {
        QCOMPARE(_map_blob("vessels", Json{{"name", "MAVİ"}, {"mmsi", 123}}), std::string("MAVİ 123"));
        // An MMSI of 0 is treated as no number; otherwise a search for "0" would find such
        // vessels.
        QCOMPARE(_map_blob("vessels", Json{{"name", "MAVİ"}, {"mmsi", 0}}), std::string("MAVİ"));
        // The empty aircraft leaves no gap, and the latitude stays out because position is not
        // searchable text.
        QCOMPARE(_map_blob("flights", Json{{"callsign", "THY5"}, {"id", "4b"}, {"aircraft", ""}, {"origin", "ESB"},
                                          {"mod3a", "7000"}, {"lat", 39}}),
                 std::string("THY5 4b ESB 7000"));
        // A numeric field is written as text, so type 4 can be searched as "4".
        QCOMPARE(_map_blob("airspaces", Json{{"name", "TMA"}, {"icao", nullptr}, {"type", 4}}), std::string("TMA 4"));
        QCOMPARE(_map_blob("defense", Json{{"lat", 1}}), std::string(""));

        struct Row {
            const char* source;
            Json rec;
            double alt;
        };
        // The altitude field depends on the source: satellites are in kilometres, so 0.4 becomes
        // 400 m, and airports use their elevation. Vessels and airspaces give 0 even with an alt_m
        // present, and unreadable values also give 0.
        const Row rows[] = {
            {"satellites", Json{{"alt_km", 0.4}}, 400.0},  {"flights", Json::object(), 0.0},
            {"asterix", Json{{"alt_m", "3000"}}, 3000.0},   {"airports", Json{{"elev_m", 938}}, 938.0},
            {"shapes", Json{{"alt_msl_m", -120.0}}, -120.0}, {"defense", Json{{"alt_m", "abc"}}, 0.0},
            {"vessels", Json{{"alt_m", 50}}, 0.0},          {"airspaces", Json{{"lower", "FL100"}, {"alt_m", 9}}, 0.0},
            {"flights", Json{{"alt_m", Json::array()}}, 0.0},
        };
        for (const auto& r : rows) QCOMPARE(_record_alt_m(r.source, r.rec), r.alt);
    }

    // The second argument names the source to skip, normally the one already searched. The others
    // are tried in order, and the first one with a match returns its hits alone.
    void cross_source_lookup() {
        FakeHost h;
        h.fr24_ = {{"f1", {{"callsign", "THY5"}}}};
        // Spaces and case are ignored, so "thy 52" becomes "thy52" and contains "thy5"; PGT does
        // not.
        h.asterix_ = {{"a1", {{"callsign", "THY5"}}}, {"a2", {{"callsign", "PGT"}}}, {"a3", {{"callsign", "thy 52"}}}};
        h.ais_ = {{"v1", {{"name", "THY5 gemisi"}}}};
        for (bool in_place : {false, true}) {
            h.in_place = in_place;
            auto hit = _cross_source_lookup(h, Json("flights"), Json("thy5"));
            QCOMPARE(hit.source, Json("asterix"));  // flights skipped; asterix before vessels
            QCOMPARE(hit.hits.size(), 2u);           // all hits, loose "thy 52" too
            // A null source skips nothing, so flights, the first in order, answers.
            hit = _cross_source_lookup(h, Json(), Json("THY5"));
            QCOMPARE(hit.source, Json("flights"));
            hit = _cross_source_lookup(h, Json("asterix"), Json("gemisi"));
            QCOMPARE(hit.source, Json("vessels"));
            // A search without result gives a null source and an empty list, so callers can count
            // the hits without testing for null first.
            hit = _cross_source_lookup(h, Json("flights"), Json("yok-böyle"));
            QVERIFY(hit.source.is_null());
            QCOMPARE(txt(hit.hits), std::string("[]"));
        }
        // A satellite hit is its row; an unreadable entry never is.
        h.sats_ = {{"leo", Json::array({Json{{"id", 5}, {"name", "TÜRKSAT"}, {"lat", "x"}, {"lon", 0}, {"alt", 0}},
                                        Json{{"id", 6}, {"name", "TÜRKSAT 6A"}, {"lat", 0}, {"lon", 0}, {"alt", 35786}}})}};
        // A skip value that is not a source key does not stop the search, and "turksat" finds
        // "TÜRKSAT" because the accent is folded.
        const auto sat = _cross_source_lookup(h, Json(1), Json("turksat"));
        QCOMPARE(sat.source, Json("satellites"));
        QCOMPARE(sat.hits.size(), 1u);
        QCOMPARE(sat.hits[0]["alt_km"].get<double>(), 35786.0);
        QCOMPARE(sat.hits[0]["norad_id"], Json(6));
    }

    // The look-up folds plain ASCII rows itself; it must agree with _metin_uyar.
    void lookup_matches_as_metin_uyar() {
        // These texts mix Turkish letters, separators, outer spaces and a lone "-", the places
        // where a plain ASCII shortcut could part from the general matcher.
        const char* queries[] = {"ıstanbul", "İST", "ist anbul", "a_b", " thy5 ", "ŞAHİN", "-", "Ab\t"};
        // The last name is two literals because a hex escape takes every hex digit that follows:
        // "\x1cAB" would be read as one oversized character.
        const char* names[] = {"ISTANBUL", "\tIST-ANBUL ", "A B C", "THY5", "SAHIN", "şahin kuşu", "x-y", "AB\x1f",
                               "\x1c" "AB"};
        for (const char* q : queries)
            for (const char* n : names) {
                // A fresh host holding one flight means a hit can only come from the name of this
                // pair; 8 queries by 9 names make 72 pairs.
                FakeHost h;
                h.fr24_ = {{"f", {{"callsign", n}}}};
                const bool hit = !_cross_source_lookup(h, Json(), Json(q)).source.is_null();
                // The expected result is whatever _metin_uyar says, so a change to its folding
                // rules has to be made in the look-up as well.
                QVERIFY2(hit == _metin_uyar(Json(q), Json(n)), (std::string(q) + " / " + n).c_str());
            }
    }

    void lists_and_matching() {
        FakeHost h;
        h.radars_ = Json::array({Json{{"name", "A"}}, "stray", Json{{"name", "B"}}});
        // The stray string between the two radars is dropped, so callers may treat every element
        // as a record.
        QCOMPARE(_liste(h, "radars").size(), 2u);
        QVERIFY(_liste(h, "nothing").empty());
        h.systems_ = Json{{"k", Json{{"name", "x"}}}};  // a map's keys are no records
        QVERIFY(_hss_kayitlari(h).empty());

        // The first point cannot be read and must be passed over. The second is 0.0004 degrees off
        // the target and the third is exactly on it.
        const Json pts = Json::array({Json{{"lat", "abc"}, {"lon", 32.0}}, Json{{"id", 1}, {"lat", 39.0004}, {"lon", 32.0004}},
                                      Json{{"id", 2}, {"lat", 39.0}, {"lon", 32.0}}});
        QCOMPARE((*_yakin_kayit(pts, Json(39.0), Json(32.0)))["id"], Json(1));  // first, not nearest
        // The tolerance of 0.0001 shuts out the point 0.0004 away, so the exact one is found.
        // Coordinates given as text are accepted.
        QCOMPARE((*_yakin_kayit(pts, Json("39.0"), Json("32"), 0.0001))["id"], Json(2));
        // An offset of 0.0006 is beyond the default tolerance, which the 0.0004 above was within.
        const Json far = Json::array({Json{{"lat", 39.0}, {"lon", 32.0006}}});
        QVERIFY(_yakin_kayit(far, Json(39.0), Json(32.0)) == nullptr);
        // Null or NaN targets match nothing; a null read as 0 would instead look for a record at
        // latitude 0.
        QVERIFY(_yakin_kayit(pts, Json(), Json(32.0)) == nullptr);
        QVERIFY(_yakin_kayit(pts, Json(std::numeric_limits<double>::quiet_NaN()), Json(32.0)) == nullptr);

        // The order matters: "Ankara Kuzey" precedes "Ankara" and "ab cd" precedes "AB", so taking
        // the first partial match would return the wrong record.
        const Json names = Json::array({Json{{"name", "Ankara Kuzey"}}, Json{{"name", "ab cd"}}, 5,
                                        Json{{"name", "Ankara"}, {"callsign", "AB"}}, Json{{"name", "AB"}}});
        QCOMPARE((*_ad_esle(names, Json("ANKARA")))["name"], Json("Ankara"));     // exact before part
        QCOMPARE((*_ad_esle(names, Json("kuzey")))["name"], Json("Ankara Kuzey"));  // part, 3+ letters
        QCOMPARE((*_ad_esle(names, Json("ab")))["name"], Json("AB"));               // two letters: exact only
        // "nk" is inside "Ankara" but is too short for a partial match.
        QVERIFY(_ad_esle(names, Json("nk")) == nullptr);
        // Nothing is left of " - " once separators are removed, and an empty text must not match
        // every name.
        QVERIFY(_ad_esle(names, Json(" - ")) == nullptr);
        // The last argument chooses the field compared: "a-b" folds to the callsign AB, whose
        // record is named Ankara.
        QCOMPARE((*_ad_esle(names, Json("a-b"), "callsign"))["name"], Json("Ankara"));
        QCOMPARE((*_ad_esle(names, Json("abcd")))["name"], Json("ab cd"));
    }

    // An empty kind together with an empty record is the expected result when the selection names
    // nothing that can be found.
    void selected_record_data() {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("record");  // the found record's name or callsign

        QTest::newRow("nothing") << "null" << "" << "";
        QTest::newRow("empty entity") << "{}" << "" << "";
        // The part of the id after the prefix is the target's key. When it is found the label is
        // not consulted, so "XYZ" does no harm.
        QTest::newRow("asterix key") << R"({"id":"asterix_A2","name":"ASTERIX: XYZ"})" << "asterix" << "THY501";
        // When the key is gone, the label without its "ASTERIX:" prefix is the fallback, and an
        // exact THY5 is preferred to THY501.
        QTest::newRow("asterix label exact") << R"({"id":"asterix_GONE","name":"ASTERIX: THY5"})" << "asterix" << "THY5";
        QTest::newRow("asterix label part") << R"({"id":"asterix_GONE","name":"asterix : 501"})" << "asterix" << "THY501";
        QTest::newRow("asterix no label") << R"({"id":"asterix_GONE"})" << "" << "";
        QTest::newRow("ais key") << R"({"id":"ais_271000001"})" << "vessels" << "KARADENIZ";
        // A vessel whose key is gone is not looked up by name, unlike the radar targets above.
        QTest::newRow("ais never by name") << R"({"id":"ais_1","name":"KARADENIZ"})" << "" << "";
        QTest::newRow("sat by id") << R"({"id":"sat_25544"})" << "satellites" << "ISS";
        QTest::newRow("norad wins") << R"({"id":"sat_1","norad_id":25544})" << "satellites" << "ISS";
        // A norad_id alone makes the selection a satellite, even against its type, and it may be
        // text.
        QTest::newRow("norad text") << R"({"norad_id":"25544","type":"radar"})" << "satellites" << "ISS";
        // A norad_id of 0 still takes the satellite road. No satellite has that id, and the search
        // does not go on to the flight named PGT12.
        QTest::newRow("norad 0") << R"({"norad_id":0,"type":"flight","name":"PGT12"})" << "" << "";
        QTest::newRow("fr24 key") << R"({"id":"fr24_4b1805"})" << "flights" << "PGT12";
        QTest::newRow("fr24 label") << R"({"type":"flight","name":"FR24: pgt12"})" << "flights" << "PGT12";
        // An id without the fr24_ prefix is not used as a flight key, even when the type says it
        // is a flight.
        QTest::newRow("fr24 nothing") << R"({"type":"fr24","id":"4b1805"})" << "" << "";
        QTest::newRow("airspace id") << R"({"id":"openaip_asp_77"})" << "airspace" << "KONYA CTR";
        QTest::newRow("airspace name") << R"({"type":"openaip_airspace","name":"ankara tma"})" << "airspace" << "ANKARA TMA";
        QTest::newRow("shape id") << R"({"id":"shape_s1"})" << "shape" << "Tatbikat Alanı";
        QTest::newRow("shape vanished") << R"({"id":"shape_zz","name":"TATBİKAT ALANI"})" << "shape" << "Tatbikat Alanı";
        QTest::newRow("def index") << R"({"type":"defense","index":2})" << "defense" << "HSS-2";
        QTest::newRow("def index same name") << R"({"id":"def_x","index":2,"name":"hss 2"})" << "defense" << "HSS-2";
        // The index holds only while the name agrees. After systems are removed or reordered it
        // may point to another one, so here the name wins and gives HSS-4.
        QTest::newRow("def index name differs") << R"({"id":"def_x","index":2,"name":"HSS-4"})" << "defense" << "HSS-4";
        // An index given as text is not used, so the position decides: latitude 39 is HSS-1 and
        // not HSS-2.
        QTest::newRow("def index text") << R"({"type":"defense","index":"2","lat":39,"lon":35})" << "defense" << "HSS-1";
        // A fractional index is not cut down to 2; latitude 42 leads to HSS-4.
        QTest::newRow("def index 2.5") << R"({"type":"defense","index":2.5,"lat":42,"lon":35})" << "defense" << "HSS-4";
        // A negative index does not count from the end, and with no name or position left nothing
        // is found.
        QTest::newRow("def index -1") << R"({"type":"defense","index":-1})" << "" << "";
        QTest::newRow("def index 99") << R"({"type":"defense","index":99,"name":"HSS-0"})" << "defense" << "HSS-0";
        QTest::newRow("place id") << R"({"id":"place_7"})" << "place" << "Kışla";
        QTest::newRow("place_id wins") << R"({"id":"place_7","place_id":"p8"})" << "place" << "Depo";
        QTest::newRow("place by name") << R"({"type":"place","name":"depo"})" << "place" << "Depo";
        // The number in a radar id is not a list index: the only radar is found by its position.
        QTest::newRow("radar at point") << R"({"id":"radar_3","lat":39.5,"lon":32.5})" << "radar" << "RAD-A";
        QTest::newRow("radar by name") << R"({"type":"radar","name":"rad a"})" << "radar" << "RAD-A";
        // Radars are tried first and launch points after them, and the kind reports where the
        // record was really found.
        QTest::newRow("radar type falls to lp") << R"({"type":"radar","name":"Rampa"})" << "launch_point" << "Rampa";
        // A launch point standing on a radar is the launch point.
        QTest::newRow("lp on a radar") << R"({"type":"launch_point","lat":39.5,"lon":32.5,"name":"x"})"
                                       << "launch_point" << "RAD-A fırlatma";
        QTest::newRow("lp named like a radar") << R"({"id":"lp_1","name":"RAD-A"})" << "launch_point" << "RAD-A fırlatma";
        // The position 0, 0 matches no record, so the name decides, and a partial match among
        // launch points comes before the radar's exact one.
        QTest::newRow("lp part name before radar") << R"({"type":"launch_point","name":"RAD-A","lat":0,"lon":0})"
                                           << "launch_point" << "RAD-A fırlatma";
        // An id that is not text has no prefix to read, so the type decides. With id true and no
        // type, nothing is found, not even by name.
        QTest::newRow("id a number") << R"({"id":42,"type":"radar","name":"RAD-A"})" << "radar" << "RAD-A";
        QTest::newRow("id a list") << R"({"id":["place_7"],"type":"place","name":"Depo"})" << "place" << "Depo";
        QTest::newRow("id true") << R"({"id":true,"name":"Depo"})" << "" << "";
        QTest::newRow("unknown kind") << R"({"id":"obstacle_1","type":"obstacle","name":"RAD-A"})" << "" << "";
    }
    void selected_record() {
        QFETCH(QString, entity);
        QFETCH(QString, kind);
        QFETCH(QString, record);
        FakeHost h = selection_fixture();
        select(json_text::loads(entity.toStdString()));
        for (bool in_place : {false, true}) {
            h.in_place = in_place;
            const auto sel = _secili_kayit(h);
            // A null kind becomes an empty text, which is how the table writes a selection without
            // a result.
            QCOMPARE(QString::fromStdString(values_text(sel.kind)), kind);
            const Json& r = sel.record;
            std::string got = r.is_object() ? (r.contains("name") ? r["name"].get<std::string>()
                                                                  : r["callsign"].get<std::string>())
                                            : std::string();
            // Targets and flights are compared by callsign, the others by name.
            if (kind == "asterix" || kind == "flights") got = r["callsign"].get<std::string>();
            QCOMPARE(QString::fromStdString(got), record);
        }
    }

    void identity_label_data() {
        QTest::addColumn<QString>("rec");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("ident");
        QTest::addColumn<QString>("label");
        // The first digit of a code gives the setting and the second the identity. In these rows 0
        // adds no prefix, 1 gives "Tatbikat" and 2 gives "Simülasyon", so "26" reads "Simülasyon ·
        // Düşman".
        QTest::newRow("own 03") << R"({"teshis":"03"})" << "" << "null" << "Dost";
        QTest::newRow("joker") << R"({"teshis":"15"})" << "" << "null" << "Tatbikat · Şüpheli (Joker)";
        // A code that is present but invalid gives no label and blocks the store, although the
        // store has a valid "10" under fr24:k. Only an empty or missing code goes to the store.
        QTest::newRow("37 no store") << R"({"teshis":"37"})" << "fr24" << R"("k")" << "";
        QTest::newRow("7") << R"({"teshis":"7"})" << "fr24" << R"("k")" << "";
        QTest::newRow("number 3") << R"({"teshis":3})" << "fr24" << R"("k")" << "";
        QTest::newRow("empty goes to store") << R"({"teshis":""})" << "fr24" << R"("k")" << "Tatbikat · Beklemede";
        QTest::newRow("empty no prefix") << R"({"teshis":""})" << "" << R"("k")" << "";
        QTest::newRow("live flight") << "{}" << "fr24" << R"("4b1805")" << "Düşman";
        // An identifier of 0 is a real key, sat:0, and only null means that there is none.
        QTest::newRow("identifier 0") << "{}" << "sat" << "0" << "Simülasyon · Düşman";
        QTest::newRow("identifier null") << "{}" << "sat" << "null" << "";
        // A record that is not a map simply has no code of its own, so the store is still asked.
        QTest::newRow("not a map") << "[1]" << "sat" << "25544" << "Varsayılan Dost";
        QTest::newRow("store code invalid") << "null" << "ais" << "1" << "";
    }
    void identity_label() {
        QFETCH(QString, rec);
        QFETCH(QString, prefix);
        QFETCH(QString, ident);
        QFETCH(QString, label);
        FakeHost h;
        // The last entry is the number 6 and not a two-digit text, so it must give no label.
        h.teshis_ = {{"fr24:4b1805", "06"}, {"fr24:k", "10"}, {"sat:0", "26"}, {"sat:25544", "02"}, {"ais:1", 6}};
        const auto got = _teshis_etiketi(&h, json_text::loads(rec.toStdString()),
                                         prefix.isEmpty() ? Json() : Json(prefix.toStdString()),
                                         json_text::loads(ident.toStdString()));
        // No label and an empty label look the same here, which lets the table use an empty text
        // for both.
        QCOMPARE(QString::fromStdString(got.value_or("")), label);
        // Without a window only the record's own code counts.
        if (!rec.contains("teshis"))
            QVERIFY(!_teshis_etiketi(nullptr, json_text::loads(rec.toStdString()), Json("fr24"), Json("4b1805")));
    }

    void selection_detail() {
        FakeHost h = selection_fixture();
        QVERIFY(secili_ayrinti(h).is_null());  // nothing selected
        // Replacing the fixture's flight gives it an empty aircraft and a null origin, neither of
        // which may appear in the detail.
        h.fr24_["4b1805"] = Json{{"id", "4b1805"}, {"callsign", "THY5"}, {"alt_m", 10500}, {"speed_kmh", 860},
                                 {"heading", 90}, {"aircraft", ""}, {"origin", nullptr}};
        select(Json{{"id", "fr24_4b1805"}});
        // Values keep their stored number form, and heading is shown as ucus_basi_heading_deg.
        // With no identity stored yet there is no teshis field.
        QCOMPARE(txt(secili_ayrinti(h)),
                 std::string(R"({"source":"flights","callsign":"THY5","alt_m":10500,"speed_kmh":860,)"
                             R"("ucus_basi_heading_deg":90})"));
        h.teshis_ = {{"fr24:4b1805", "06"}, {"ais:271000001", "04"}, {"sat:25544", "03"}};
        QCOMPARE(secili_ayrinti(h)["teshis"], Json("Düşman"));

        select(Json{{"id", "ais_271000001"}});
        // The name and number are taken over, and vov becomes course_deg with its 0 kept.
        QCOMPARE(txt(secili_ayrinti(h)), std::string(R"({"source":"vessels","name":"KARADENIZ","mmsi":271000001,)"
                                                     R"("course_deg":0,"teshis":"Tarafsız"})"));
        // The identity follows the satellite that was found, 25544, and not the 1 in the selection
        // id.
        select(Json{{"id", "sat_1"}, {"norad_id", 25544}});
        QCOMPARE(txt(secili_ayrinti(h)), std::string(R"({"source":"satellites","name":"ISS","norad_id":25544,)"
                                                     R"("alt_km":420.0,"teshis":"Dost"})"));
        // Each of these selections finds a record in the fixture, so the null result comes from
        // its kind: only flights, targets, vessels and satellites have a detail.
        for (const char* other : {"radar_1", "place_7", "openaip_asp_77", "shape_s1", "def_1"}) {
            select(Json{{"id", other}, {"lat", 39.5}, {"lon", 32.5}, {"index", 0}});
            QVERIFY2(secili_ayrinti(h).is_null(), other);
        }
        // A track with no field of its row and no identity: nothing, not {source}.
        h.asterix_["EMPTY"] = Json{{"id", "EMPTY"}, {"lat", 1}};
        select(Json{{"id", "asterix_EMPTY"}});
        QVERIFY(secili_ayrinti(h).is_null());
    }

private:
    // The kind is null when nothing is found, and asking a null for its text would throw.
    static std::string values_text(const Json& j) { return j.is_string() ? j.get<std::string>() : std::string(); }
};

// The guiless main creates a core application only, so the tests need no display. The moc include
// below is required because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestAiSources)
#include "test_ai_sources.moc"
