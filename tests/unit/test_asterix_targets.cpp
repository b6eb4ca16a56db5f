// The Qt-free receiver walk: datagram framing, record extraction per category,
// JSON datagrams, the site table and the encoder's round trip.
#include "utils/asterix_targets.h"

#include <QtTest>

#include <cmath>
#include <map>

using namespace asterix_targets;
namespace ac = asterix_codec;
using Bytes = std::vector<std::uint8_t>;

namespace {

const ac::Category& cat(int n) {
    return *ac::catalogue().newest(n);
}

std::uint64_t q(int c, const char* item, const char* sub, double v) {
    const ac::Variation* it = cat(c).item(item);
    return *ac::quantity_to_raw(*(*sub ? it->sub(sub)->var : it), v);
}

// A CAT062 track at 40/30 with SAC 25 SIC 1 and track 4711; `more` adds items.
Bytes rec062(const std::function<void(ac::RecordBuilder&)>& more = {}, bool with_040 = true, bool with_105 = true) {
    ac::RecordBuilder b(cat(62));
    b.put_fields("010", {{"SAC", 25}, {"SIC", 1}});
    if (with_040)
        b.put_fields("040", {{"040", 4711}});
    if (with_105)
        b.put_fields("105", {{"LAT", q(62, "105", "LAT", 40.0)}, {"LON", q(62, "105", "LON", 30.0)}});
    if (more)
        more(b);
    return b.bytes();
}

std::optional<Json> extract(int c, const Bytes& rec, std::uint64_t identity = 77, const SiteTable* sites = nullptr) {
    auto r = ac::parse_record(cat(c), ac::BitString::of(rec));
    if (!r.ok())
        qFatal("record did not parse: %s", ac::error_text(r.error));
    return _extract_from_record(c, r.record, identity, sites);
}

Bytes block(int c, const std::vector<Bytes>& recs) {
    return ac::make_datablock(c, recs);
}

Bytes cat_bytes(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<Json> walk(const Bytes& d, DropCounts& drops, std::vector<std::string>* logs = nullptr,
                       std::size_t cap = 65536) {
    WalkContext ctx;
    ctx.drops = &drops;
    ctx.max_packet_bytes = cap;
    if (logs)
        ctx.log = [logs](int, const std::string& t) { logs->push_back(t); };
    return parse_datablock(d, ctx);
}

std::vector<Json> walk_json(const std::string& text, DropCounts& drops) {
    WalkContext ctx;
    ctx.drops = &drops;
    return parse_json({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ctx);
}

std::string s(const Json& j, const char* k) {
    return j.at(k).get<std::string>();
}

}   // namespace

class TestAsterixTargets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cat062_record_keys();
    void cat062_velocity();
    void cat062_values();
    void cat062_without_target();
    void callsign_characters();
    void cat048_position_and_ids();
    void cat048_velocity_data();
    void cat048_velocity();
    void cat021_ids_and_ground_vector();
    void cat021_identification_from_octets();
    void other_categories();
    void own_layout_and_reused_fields();
    void framing();
    void records_without_target_by_reason();
    void size_cap();
    void long_datagram_in_order();
    void json_datagrams();
    void json_refusals();
    void sites();
    void encoder_round_trip();
    void encoder_time_of_day();
    void encoder_packs_datagrams();
};

void TestAsterixTargets::cat062_record_keys() {
    auto t = extract(62, rec062());
    QVERIFY(t);
    const char* keys[] = {"id",    "callsign",  "lat",      "lon",         "alt_m",    "heading",      "speed_kmh",
                          "type",  "mod1",      "mod2",     "mod3a",       "mod_c",    "mod5",         "icao_addr",
                          "track_no", "sensor_type", "psr_ssr", "flight_level", "geo_alt_ft", "vert_rate",
                          "ground_speed_kt", "sac_sic"};
    QCOMPARE(t->size(), std::size(keys));
    std::size_t i = 0;
    for (auto it = t->begin(); it != t->end(); ++it, ++i)
        QCOMPARE(it.key(), std::string(keys[i]));
    QCOMPARE(s(*t, "id"), std::string("C62_25_1_4711"));
    QCOMPARE(s(*t, "callsign"), std::string("C62_25_1_4711"));   // no I245
    QCOMPARE(s(*t, "track_no"), std::string("4711"));
    QCOMPARE(s(*t, "sac_sic"), std::string("25/1"));
    QCOMPARE(t->at("lat").get<double>(), 40.0);
    QCOMPARE(t->at("alt_m").get<double>(), 0.0);
    QCOMPARE(t->at("heading").get<int>(), 0);
    QCOMPARE(s(*t, "geo_alt_ft"), std::string(""));   // no I130: empty text
    QCOMPARE(s(*t, "type"), std::string("asterix"));
}

void TestAsterixTargets::cat062_velocity() {
    struct Row {
        double vx, vy;
        int heading;
        double speed;
        const char* kt;
    } rows[] = {
        {100, 0, 90, 360.0, "194.4"}, {0, -100, 180, 360.0, "194.4"}, {-100, 0, 270, 360.0, "194.4"},
        {-0.25, 100, 359, 360.0, "194.4"}, {0, 0, 0, 0.0, "0.0"},
    };
    for (const auto& r : rows) {
        auto t = extract(62, rec062([&](ac::RecordBuilder& b) {
            b.put_fields("185", {{"VX", q(62, "185", "VX", r.vx)}, {"VY", q(62, "185", "VY", r.vy)}});
        }));
        QVERIFY(t);
        QCOMPARE(t->at("heading").get<int>(), r.heading);
        QCOMPARE(t->at("speed_kmh").get<double>(), r.speed);
        QCOMPARE(s(*t, "ground_speed_kt"), std::string(r.kt));
    }
}

void TestAsterixTargets::cat062_values() {
    auto fl = [](double v) {
        return extract(62, rec062([&](ac::RecordBuilder& b) { b.put_fields("136", {{"136", q(62, "136", "", v)}}); }));
    };
    auto t = fl(350);
    QCOMPARE(t->at("alt_m").get<double>(), 10668.0);
    QCOMPARE(s(*t, "flight_level"), std::string("FL350"));
    t = fl(-2.5);
    QCOMPARE(s(*t, "flight_level"), std::string("FL-2"));
    QCOMPARE(t->at("alt_m").get<double>(), 0.0);

    for (auto [code, text] : {std::pair{07000u, "7000"}, std::pair{017u, "0017"}}) {
        auto m = extract(62, rec062([&](ac::RecordBuilder& b) {
            b.put_fields("060", {{"MODE3A", code}});
            b.put_fields("120", {{"MODE2", code}});
        }));
        QCOMPARE(s(*m, "mod3a"), std::string(text));
        QCOMPARE(s(*m, "mod2"), std::string(text));
    }

    const ac::Variation* i380 = cat(62).item("380");
    auto adr = [&](std::uint64_t a, double bvr) {
        auto ao = ac::encode_fixed(*i380->sub("ADR")->var, {{"ADR", a}});
        auto bo = ac::encode_fixed(*i380->sub("BVR")->var, {{"BVR", *ac::quantity_to_raw(*i380->sub("BVR")->var, bvr)}});
        return extract(62, rec062([&](ac::RecordBuilder& b) {
            b.put("380", *ac::encode_compound(*i380, {{"ADR", *ao}, {"BVR", *bo}}));
        }));
    };
    t = adr(0x3C6586, -1250.0);
    QCOMPARE(s(*t, "icao_addr"), std::string("3C6586"));
    QCOMPARE(s(*t, "vert_rate"), std::string("-1250 ft/min"));
    t = adr(0xABC, 12.5);
    QCOMPARE(s(*t, "icao_addr"), std::string("000ABC"));
    QCOMPARE(s(*t, "vert_rate"), std::string("12 ft/min"));   // 12.5 to even
    t = adr(0, 0.0);
    QCOMPARE(s(*t, "icao_addr"), std::string(""));

    auto flags = [](const ac::Fields& f) {
        return extract(62, rec062([&](ac::RecordBuilder& b) { b.put("080", *ac::encode_extended(*cat(62).item("080"), f)); }));
    };
    t = flags({{"SSR", 1}, {"MDS", 1}});
    QCOMPARE(s(*t, "psr_ssr"), std::string("SSR/MDS"));
    QCOMPARE(s(*t, "sensor_type"), std::string("SSR/MDS"));
    t = flags({{"MON", 1}});
    QCOMPARE(s(*t, "psr_ssr"), std::string(""));
    QCOMPARE(s(*t, "sensor_type"), std::string(""));

    t = extract(62, rec062([](ac::RecordBuilder& b) { b.put_fields("130", {{"130", q(62, "130", "", 35000)}}); }));
    QVERIFY(t->at("geo_alt_ft").is_number_integer());
    QCOMPARE(t->at("geo_alt_ft").get<int>(), 35000);

    // Mode 5 summary and PIN from I110 (compound of groups).
    const ac::Variation* i110 = cat(62).item("110");
    auto sum = ac::encode_fixed(*i110->sub("SUM")->var, {{"M5", 1}});
    auto pmn = ac::encode_fixed(*i110->sub("PMN")->var, {{"PIN", 5}});
    t = extract(62, rec062([&](ac::RecordBuilder& b) { b.put("110", *ac::encode_compound(*i110, {{"SUM", *sum}, {"PMN", *pmn}})); }));
    QCOMPARE(s(*t, "mod5"), std::string("128"));
    QCOMPARE(s(*t, "mod1"), std::to_string(5u << 16));
    // I340 MDC/LMC as Mode C.
    const ac::Variation* i340 = cat(62).item("340");
    const ac::Variation* mdc = i340->sub("MDC")->var;
    auto m = ac::encode_fixed(*mdc, {{"LMC", *ac::quantity_to_raw(*mdc->sub("LMC")->var, 123.75)}});
    t = extract(62, rec062([&](ac::RecordBuilder& b) { b.put("340", *ac::encode_compound(*i340, {{"MDC", *m}})); }));
    QCOMPARE(s(*t, "mod_c"), std::string("FL123"));
}

void TestAsterixTargets::cat062_without_target() {
    QVERIFY(!extract(62, rec062({}, false, true)));
    QVERIFY(!extract(62, rec062({}, true, false)));
    auto at = [](double lat, double lon) {
        ac::RecordBuilder b(cat(62));
        b.put_fields("040", {{"040", 1}});
        b.put_fields("105", {{"LAT", q(62, "105", "LAT", lat)}, {"LON", q(62, "105", "LON", lon)}});
        return extract(62, b.bytes());
    };
    QVERIFY(!at(40, 180.00001));
    QVERIFY(at(90.0, -180.0));
    QVERIFY(!at(90.00001, 0));
    // Track number 0: the record identity stands in.
    ac::RecordBuilder b(cat(62));
    b.put_fields("040", {{"040", 0}});
    b.put_fields("105", {{"LAT", q(62, "105", "LAT", 1)}, {"LON", q(62, "105", "LON", 1)}});
    auto t = extract(62, b.bytes(), 991);
    QCOMPARE(s(*t, "id"), std::string("C62_0_0_991"));
    QCOMPARE(s(*t, "track_no"), std::string("991"));
}

void TestAsterixTargets::callsign_characters() {
    auto chr = [](std::uint64_t codes) {
        return extract(62, rec062([&](ac::RecordBuilder& b) { b.put_fields("245", {{"CHR", codes}}); }));
    };
    auto pack = [](const char* eight) {
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i) {
            const unsigned c = unsigned(eight[i]);
            r = (r << 6) | (c >= 64 ? c - 64 : c);
        }
        return r;
    };
    QCOMPARE(s(*chr(pack("TKX4821 ")), "callsign"), std::string("TKX4821"));
    QCOMPARE(s(*chr(0), "callsign"), std::string("@@@@@@@@"));
    QCOMPARE(s(*chr(pack("        ")), "callsign"), std::string("C62_25_1_4711"));
    QCOMPARE(s(*chr(pack("[\\]^_!/?")), "callsign"), std::string("[\\]^_!/?"));
}

void TestAsterixTargets::cat048_position_and_ids() {
    SiteTable sites;
    sites[{25, 1}] = RadarSite{39.9, 32.8, 900.0};
    auto rec = [](std::uint64_t code, std::optional<std::uint64_t> trn, double rho_nm, double theta, double fl) {
        ac::RecordBuilder b(cat(48));
        b.put_fields("010", {{"SAC", 25}, {"SIC", 1}});
        b.put_fields("040", {{"RHO", q(48, "040", "RHO", rho_nm)}, {"THETA", q(48, "040", "THETA", theta)}});
        b.put_fields("070", {{"MODE3A", code}});
        b.put_fields("090", {{"FL", q(48, "090", "FL", fl)}});
        if (trn)
            b.put_fields("161", {{"TRN", *trn}});
        return b.bytes();
    };
    // No site for the radar: no target.
    QVERIFY(!extract(48, rec(07000, 12, 50, 90, 350)));
    auto t = extract(48, rec(07000, std::nullopt, 50, 90, 350), 5, &sites);
    QVERIFY(t);
    QCOMPARE(s(*t, "id"), std::string("C48_25_1_3584"));   // code 7000, no flags
    QCOMPARE(s(*t, "mod3a"), std::string("7000"));
    QCOMPARE(s(*t, "mod_c"), std::string("FL350"));
    QCOMPARE(s(*t, "flight_level"), std::string("FL350"));
    QCOMPARE(s(*t, "sensor_type"), std::string("PSR/SSR"));
    QCOMPARE(t->at("alt_m").get<double>(), 10668.0);
    // Due east 50 NM slant at FL350 from 900 m: the ground range is shorter
    // than the slant (about 92.0 km rather than 92.6 km).
    const double lat = t->at("lat").get<double>(), lon = t->at("lon").get<double>();
    QVERIFY(std::fabs(lat - 39.9) < 0.02);
    const double dlon_km = (lon - 32.8) * 111.32 * std::cos(39.9 * M_PI / 180);
    QVERIFY2(dlon_km > 91.5 && dlon_km < 92.4, std::to_string(dlon_km).c_str());
    // Two aircraft squawking the same code stay apart by their I161 track number.
    auto a = extract(48, rec(07000, 12, 50, 90, 350), 1, &sites);
    auto b = extract(48, rec(07000, 13, 60, 90, 350), 2, &sites);
    QCOMPARE(s(*a, "id"), std::string("C48_25_1_12"));
    QCOMPARE(s(*b, "id"), std::string("C48_25_1_13"));
    QCOMPARE(s(*a, "track_no"), std::string("12"));
}

// I048/200: ground speed in 2^-14 NM/s and heading in 360/2^16 degrees, as
// the CAT062 velocity fills heading, speed_kmh and ground_speed_kt.
void TestAsterixTargets::cat048_velocity_data() {
    QTest::addColumn<double>("gsp");   // NM/s; negative: no I200
    QTest::addColumn<double>("hdg");
    QTest::addColumn<int>("heading");
    QTest::addColumn<double>("speed_kmh");
    QTest::addColumn<QString>("knots");
    QTest::newRow("450 kt east") << 0.125 << 90.0 << 90 << 833.4 << "450.0";
    QTest::newRow("just short of north") << 0.125 << 359.99 << 359 << 833.4 << "450.0";
    QTest::newRow("standing still") << 0.0 << 0.0 << 0 << 0.0 << "0.0";
    QTest::newRow("largest speed") << 65535.0 / 16384 << 180.0 << 180 << 26668.4 << "14399.8";
    QTest::newRow("no I200") << -1.0 << 0.0 << 0 << 0.0 << "";
}

void TestAsterixTargets::cat048_velocity() {
    QFETCH(double, gsp);
    QFETCH(double, hdg);
    SiteTable sites;
    sites[{25, 1}] = RadarSite{39.9, 32.8, 900.0};
    ac::RecordBuilder b(cat(48));
    b.put_fields("010", {{"SAC", 25}, {"SIC", 1}});
    b.put_fields("040", {{"RHO", q(48, "040", "RHO", 50)}, {"THETA", q(48, "040", "THETA", 90)}});
    b.put_fields("070", {{"MODE3A", 01234}});
    if (gsp >= 0)
        b.put_fields("200", {{"GSP", q(48, "200", "GSP", gsp)}, {"HDG", q(48, "200", "HDG", hdg)}});
    auto t = extract(48, b.bytes(), 1, &sites);
    QVERIFY(t);
    QTEST(t->at("heading").get<int>(), "heading");
    QTEST(t->at("speed_kmh").get<double>(), "speed_kmh");
    QTEST(QString::fromStdString(s(*t, "ground_speed_kt")), "knots");
}

void TestAsterixTargets::cat021_ids_and_ground_vector() {
    auto rec = [](bool with_010, std::optional<std::uint64_t> address, double gs_kt, double ta) {
        ac::RecordBuilder b(cat(21));
        if (with_010)
            b.put_fields("010", {{"SAC", 7}, {"SIC", 3}});
        b.put_fields("040", {{"ATP", 1}});
        if (address)
            b.put_fields("080", {{"080", *address}});
        b.put_fields("131", {{"LAT", q(21, "131", "LAT", 41.0)}, {"LON", q(21, "131", "LON", 29.0)}});
        b.put_fields("145", {{"145", q(21, "145", "", 120)}});
        b.put_fields("160", {{"GS", q(21, "160", "GS", gs_kt / 3600.0)}, {"TA", q(21, "160", "TA", ta)}});
        return b.bytes();
    };
    auto t = extract(21, rec(false, std::nullopt, 0, 0), 31);
    QCOMPARE(s(*t, "id"), std::string("C21_0_0_31"));
    QCOMPARE(s(*t, "sac_sic"), std::string(""));
    QCOMPARE(s(*t, "track_no"), std::string(""));
    t = extract(21, rec(true, 0x4B8123, 450, 271.5));
    QCOMPARE(s(*t, "id"), "C21_7_3_" + std::to_string(0x4B8123));
    QCOMPARE(s(*t, "icao_addr"), std::string("4B8123"));   // the address numbers the id and names the aircraft
    QCOMPARE(t->at("heading").get<int>(), 271);
    QCOMPARE(s(*t, "ground_speed_kt"), std::string("450.0"));
    QCOMPARE(t->at("speed_kmh").get<double>(), 833.4);
    QCOMPARE(s(*t, "flight_level"), std::string("FL120"));
    // Without an address, two reports of one datablock never share an id.
    DropCounts d;
    auto two = walk(block(21, {rec(false, std::nullopt, 0, 0), rec(false, std::nullopt, 0, 0)}), d);
    QCOMPARE(two.size(), std::size_t(2));
    QVERIFY(s(two[0], "id") != s(two[1], "id"));
    QVERIFY(s(two[0], "id").starts_with("C21_0_0_"));
    // With one, one aircraft is one target.
    auto same = walk(block(21, {rec(true, 0x111111, 0, 0), rec(true, 0x111111, 0, 0)}), d);
    QCOMPARE(s(same[0], "id"), s(same[1], "id"));
}

// One ADS-B report written octet by octet from the CAT021 edition 2.7 layout:
// I010, I040, I161, I131, I080 and I170 (the UAP's FRN 1, 2, 3, 7, 11 and 29).
void TestAsterixTargets::cat021_identification_from_octets() {
    const Bytes with_170 = {
        0xE3, 0x11, 0x01, 0x01, 0x80,         // FSPEC: FRN 1-3, 7; 11; -; -; 29
        0x03, 0x04,                           // I010 SAC 3, SIC 4
        0x00,                                 // I040 ATP 0 (24-bit ICAO), no extension
        0x04, 0xD2,                           // I161 spare 4, TRNUM 1234
        0x10, 0x00, 0x00, 0x00,               // I131 LAT 2^28 x 180/2^30 = 45 deg
        0xE0, 0x00, 0x00, 0x00,               // I131 LON -2^29 x 180/2^30 = -90 deg
        0x7C, 0x12, 0x34,                     // I080 address 7C1234
        0x44, 0x60, 0x71, 0x82, 0x08, 0x20,   // I170 "QFA1    ": Q=17 F=6 A=1 1=49, blanks 32
    };
    auto t = extract(21, with_170, 5);
    QVERIFY(t);
    QCOMPARE(s(*t, "callsign"), std::string("QFA1"));   // the trailing blanks trimmed
    QCOMPARE(s(*t, "track_no"), std::string("1234"));
    QCOMPARE(s(*t, "sac_sic"), std::string("3/4"));
    QCOMPARE(s(*t, "id"), "C21_3_4_" + std::to_string(0x7C1234));
    QCOMPARE(t->at("lat").get<double>(), 45.0);
    QCOMPARE(t->at("lon").get<double>(), -90.0);

    // Without I170 the FSPEC ends at its second octet (E3 10) and the label stays the made-up id.
    Bytes without_170(with_170.begin(), with_170.end() - 6);
    without_170.erase(without_170.begin() + 2, without_170.begin() + 5);
    without_170[1] = 0x10;
    t = extract(21, without_170, 5);
    QVERIFY(t);
    QCOMPARE(s(*t, "id"), "C21_3_4_" + std::to_string(0x7C1234));
    QCOMPARE(s(*t, "callsign"), s(*t, "id"));
    QCOMPARE(s(*t, "track_no"), std::string("1234"));
}

void TestAsterixTargets::other_categories() {
    ac::RecordBuilder b(cat(62));
    b.put_fields("010", {{"SAC", 1}, {"SIC", 1}});
    const Bytes octets = b.bytes();
    auto r = ac::parse_record(cat(62), ac::BitString::of(octets));
    QVERIFY(!_extract_from_record(34, r.record, 1));
    QVERIFY(!_get_quantity(std::nullopt));
    QVERIFY(!_get_field(std::nullopt, "SAC"));
    // A group gives its raw bits; an extended item nothing.
    QCOMPARE(_get_quantity(r.record.item("010"))->u, std::uint64_t(0x0101));
}

// Items are found by name in the record's own layout, not at the positions the
// catalogue's layout gives them; a reused TargetFields keeps nothing of the
// record before.
void TestAsterixTargets::own_layout_and_reused_fields() {
    const char* text = "asterix 062 \"own\"\nedition 9.9\nitems\n"
                       "    105 \"p\"\n        group\n"
                       "            LAT \"a\"\n                element 32\n                    signed quantity 180/2^25 \"d\"\n"
                       "            LON \"o\"\n                element 32\n                    signed quantity 180/2^25 \"d\"\n"
                       "    040 \"t\"\n        element 16\n            raw\n"
                       "    010 \"s\"\n        group\n"
                       "            SAC \"a\"\n                element 8\n                    raw\n"
                       "            SIC \"i\"\n                element 8\n                    raw\n"
                       "uap\n    105\n    040\n    010\n";
    std::string error;
    auto own = ac::Catalogue::parse_layout(text, &error);
    QVERIFY2(own, error.c_str());
    ac::RecordBuilder b(*own);
    b.put_fields("010", {{"SAC", 25}, {"SIC", 1}});
    b.put_fields("040", {{"040", 4711}});
    b.put_fields("105", {{"LAT", q(62, "105", "LAT", 40.0)}, {"LON", q(62, "105", "LON", 30.0)}});
    const Bytes octets = b.bytes();
    auto r = ac::parse_record(*own, ac::BitString::of(octets));
    QVERIFY(r.ok());
    auto t = _extract_from_record(62, r.record, 1);
    QVERIFY(t);
    QCOMPARE((*t)["id"].get<std::string>(), std::string("C62_25_1_4711"));
    QCOMPARE((*t)["lat"].get<double>(), 40.0);
    QCOMPARE((*t)["lon"].get<double>(), 30.0);

    TargetFields f;
    const Bytes with_callsign = rec062([](ac::RecordBuilder& rb) {
        rb.put_fields("245", {{"CHR", 0x050C10F3CB20ull}});   // six-bit "AL1234" then blanks
        rb.put_fields("130", {{"130", q(62, "130", "", 1000)}});
    });
    auto r1 = ac::parse_record(cat(62), ac::BitString::of(with_callsign));
    QVERIFY(read_target_fields(62, r1.record, 1, nullptr, f));
    QVERIFY(!f.callsign.empty());
    QVERIFY(f.geo_alt_ft);
    const Bytes plain = rec062();
    auto r2 = ac::parse_record(cat(62), ac::BitString::of(plain));
    QVERIFY(read_target_fields(62, r2.record, 2, nullptr, f));
    QVERIFY(f.callsign.empty());
    QVERIFY(!f.geo_alt_ft);
    auto t2 = target_from_fields(std::move(f));
    QVERIFY(t2);
    QCOMPARE(t2->dump(), extract(62, plain, 2)->dump());
    QVERIFY(!read_target_fields(34, r2.record, 3, nullptr, f));
}

void TestAsterixTargets::framing() {
    const Bytes good = block(62, {rec062()});
    DropCounts d;
    // A complete datablock followed by a truncated one keeps the first.
    Bytes trunc = good;
    trunc.resize(trunc.size() - 2);
    QCOMPARE(walk(cat_bytes({good, trunc}), d).size(), std::size_t(1));
    QCOMPARE(d.count("truncated_block"), std::uint64_t(1));
    // LEN 3 carries nothing; the walk goes on.
    QCOMPARE(walk(cat_bytes({Bytes{62, 0, 3}, good}), d).size(), std::size_t(1));
    // LEN below 3 stops the walk; fewer than 3 octets left stops it too.
    d = {};
    QCOMPARE(walk(cat_bytes({good, Bytes{62, 0, 2}, good}), d).size(), std::size_t(1));
    QCOMPARE(d.count("bad_len"), std::uint64_t(1));
    QCOMPARE(walk(cat_bytes({good, Bytes{62, 0}}), d).size(), std::size_t(1));
    // "{" and blanks are category 123 and 32: skipped without a target.
    d = {};
    QVERIFY(walk({'{', 0, 3}, d).empty());
    QVERIFY(walk({' ', 0, 4, '['}, d).empty());
    QCOMPARE(d.count("unknown_category"), std::uint64_t(2));
    // An unknown category between two good blocks.
    QCOMPARE(walk(cat_bytes({good, Bytes{34, 0, 4, 0}, good}), d).size(), std::size_t(2));
    // A strict refusal ends its datablock: the records before it stay, the
    // next datablock is walked.
    d = {};
    const Bytes bad_then = block(62, {rec062(), Bytes{0x40}, rec062()});
    QCOMPARE(walk(cat_bytes({bad_then, good}), d).size(), std::size_t(2));
    QCOMPARE(d.count("strict_record"), std::uint64_t(1));
    // An overlong LEN (padding after the records) is a refusal of the tail only:
    // an FSPEC naming no item is malformed, counted on its own.
    Bytes overlong = block(62, {rec062(), Bytes{0x00, 0x00, 0x00}});
    d = {};
    QCOMPARE(walk(overlong, d).size(), std::size_t(1));
    QCOMPARE(d.count("empty_fspec"), std::uint64_t(1));
    QCOMPARE(d.count("no_target") + d.count("strict_record"), std::uint64_t(0));
    QVERIFY(walk({}, d).empty());
    // A record serial shared across datagrams keeps identities apart.
    std::uint64_t serial = 0;
    WalkContext ctx;
    ctx.record_serial = &serial;
    ac::RecordBuilder z(cat(62));
    z.put_fields("040", {{"040", 0}});
    z.put_fields("105", {{"LAT", 0}, {"LON", 0}});
    auto a = parse_datablock(block(62, {z.bytes()}), ctx);
    auto b = parse_datablock(block(62, {z.bytes()}), ctx);
    QVERIFY(s(a[0], "id") != s(b[0], "id"));
    QCOMPARE(serial, std::uint64_t(2));
}

void TestAsterixTargets::records_without_target_by_reason() {
    // Only a record whose own position is missing or invalid is no_position;
    // a missing id is no_target, a radar site the table lacks no_site.
    SiteTable sites;
    sites[{25, 1}] = RadarSite{39.9, 32.8, 900.0};
    auto rec048 = [](int sic, bool with_040) {
        ac::RecordBuilder b(cat(48));
        b.put_fields("010", {{"SAC", 25}, {"SIC", std::uint64_t(sic)}});
        if (with_040)
            b.put_fields("040", {{"RHO", q(48, "040", "RHO", 50)}, {"THETA", q(48, "040", "THETA", 90)}});
        b.put_fields("161", {{"TRN", 12}});
        return b.bytes();
    };
    ac::RecordBuilder far(cat(62));
    far.put_fields("040", {{"040", 1}});
    far.put_fields("105", {{"LAT", q(62, "105", "LAT", 40.0)}, {"LON", *ac::quantity_to_raw(*cat(62).item("105")->sub("LON")->var, 180.0) + 1}});
    struct Row {
        const char* name;
        Bytes datagram;
        const char* reason;
    } rows[] = {
        {"062 without I040", block(62, {rec062({}, false, true)}), "no_target"},
        {"062 without I105", block(62, {rec062({}, true, false)}), "no_position"},
        {"062 beyond 180 E", block(62, {far.bytes()}), "no_position"},
        {"048 of an unknown site", block(48, {rec048(2, true)}), "no_site"},
        {"048 without I040", block(48, {rec048(1, false)}), "no_position"},
    };
    for (const auto& r : rows) {
        DropCounts d;
        std::set<std::pair<int, int>> unknown;
        WalkContext ctx;
        ctx.drops = &d;
        ctx.sites = &sites;
        ctx.unknown_sites = &unknown;
        QVERIFY2(parse_datablock(r.datagram, ctx).empty(), r.name);
        QVERIFY2(d.count(r.reason) == 1 && d.total() == 1, r.name);
        // The unknown site is named for the receiver's status.
        const bool site_missing = std::string(r.reason) == "no_site";
        QVERIFY2(unknown == (site_missing ? std::set<std::pair<int, int>>{{25, 2}} : std::set<std::pair<int, int>>{}),
                 r.name);
    }
}

void TestAsterixTargets::size_cap() {
    // Pad with empty LEN-3 blocks to an exact size.
    Bytes d = block(62, {rec062()});
    while (d.size() + 3 <= 1400)
        d.insert(d.end(), {62, 0, 3});
    while (d.size() < 1400)
        d.push_back(0);   // fewer than 3 left: the walk stops there
    DropCounts drops;
    std::vector<std::string> logs;
    QCOMPARE(walk(d, drops, &logs, 1400).size(), std::size_t(1));
    d.push_back(0);
    QVERIFY(walk(d, drops, &logs, 1400).empty());
    QCOMPARE(drops.count("oversize"), std::uint64_t(1));
    QCOMPARE(logs.back(), std::string("ASTERIX paketi boyut tavanini asti (1401 > 1400 bayt), atlandi"));
}

void TestAsterixTargets::long_datagram_in_order() {
    // Far more records than the walk lays out at once, dropped ones among them,
    // over two blocks: every target equals its record's own extraction, in order.
    std::vector<Bytes> tracks;
    std::vector<Json> expected;
    std::uint64_t dropped = 0;
    for (int i = 0; i < 300; ++i) {
        const bool positioned = i % 7 != 3;
        ac::RecordBuilder b(cat(62));
        b.put_fields("010", {{"SAC", 25}, {"SIC", 1}});
        b.put_fields("040", {{"040", std::uint64_t(1000 + i)}});
        if (positioned)
            b.put_fields("105", {{"LAT", q(62, "105", "LAT", 38.0 + i * 0.01)}, {"LON", q(62, "105", "LON", 30.0)}});
        b.put_fields("245", {{"CHR", std::uint64_t(0x0C2104) << 24 | std::uint64_t(i)}});
        tracks.push_back(b.bytes());
        if (auto t = extract(62, tracks.back()))
            expected.push_back(*t);
        else
            ++dropped;
    }
    std::vector<Bytes> plots;
    for (int i = 0; i < 5; ++i) {
        ac::RecordBuilder b(cat(21));
        b.put_fields("040", {{"ATP", 0}});
        b.put_fields("080", {{"080", std::uint64_t(0x4B8000 + i)}});
        b.put_fields("131", {{"LAT", q(21, "131", "LAT", 41.0)}, {"LON", q(21, "131", "LON", 29.0 + i)}});
        plots.push_back(b.bytes());
        expected.push_back(*extract(21, plots.back()));
    }
    const Bytes d = cat_bytes({block(62, tracks), block(21, plots)});
    QCOMPARE(dropped, std::uint64_t(43));
    for (int round = 0; round < 2; ++round) {   // nothing of one datagram is left for the next
        DropCounts drops;
        const auto got = walk(d, drops);
        QCOMPARE(got.size(), expected.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            QVERIFY2(got[k] == expected[k], got[k].dump().c_str());
        QCOMPARE(drops.count("no_position"), dropped);
        QCOMPARE(drops.total(), dropped);
    }
}

void TestAsterixTargets::json_datagrams() {
    DropCounts d;
    auto t = walk_json(R"([{"id":"SYN_1","lat":"39.5","lon":32.25,"heading":12.9,"alt_m":-50,"speed_kmh":100.25,
                           "mod3a":"7000","rcs":2.5,"origin":0,"destination":"LTBA","extra":1},
                          {"lat":1,"lon":2,"heading":-12.9,"callsign":""},
                          {"id":7,"lat":1,"lon":2,"heading":"12"}])",
                       d);
    QCOMPARE(t.size(), std::size_t(3));
    QCOMPARE(t[0].size(), std::size_t(26));
    QCOMPARE(t[0].begin().key(), std::string("id"));
    QCOMPARE(s(t[0], "callsign"), std::string("SYN_1"));
    QCOMPARE(t[0]["lat"].get<double>(), 39.5);
    QCOMPARE(t[0]["heading"].get<int>(), 12);
    QCOMPARE(t[0]["alt_m"].get<double>(), 0.0);
    QCOMPARE(t[0]["speed_kmh"].get<double>(), 100.2);
    QCOMPARE(t[0]["rcs"].get<double>(), 2.5);
    QCOMPARE(s(t[0], "mod1"), std::string(""));
    QCOMPARE(s(t[0], "origin"), std::string(""));
    QCOMPARE(s(t[0], "destination"), std::string("LTBA"));
    QVERIFY(!t[0].contains("extra"));
    QCOMPARE(t[1]["heading"].get<int>(), -12);
    QCOMPARE(s(t[1], "id"), std::string(""));
    QCOMPARE(s(t[1], "callsign"), std::string(""));
    QCOMPARE(s(t[2], "id"), std::string("7"));
    QCOMPARE(t[2]["heading"].get<int>(), 12);
    QCOMPARE(d.total(), std::uint64_t(0));
}

void TestAsterixTargets::json_refusals() {
    DropCounts d;
    // One element that cannot be converted is skipped; the others stay.
    auto t = walk_json(R"([{"id":"a","lat":"abc","lon":1},{"id":"b","lat":1,"lon":1,"heading":"12.5"},
                          {"id":"c","lat":1,"lon":1},{"id":"d","lat":true,"lon":1}])", d);
    QCOMPARE(t.size(), std::size_t(1));
    QCOMPARE(s(t[0], "id"), std::string("c"));
    QCOMPARE(d.count("bad_element"), std::uint64_t(3));
    // Out of range, missing or null positions and non-objects are skipped.
    d = {};
    t = walk_json(R"([{"lat":90.00001,"lon":0},{"lat":0},{"lat":null,"lon":1},3,{"lat":90,"lon":-180},
                     {"lat":"nan","lon":1}])", d);
    QCOMPARE(t.size(), std::size_t(1));
    QCOMPARE(d.count("no_position"), std::uint64_t(4));
    QCOMPARE(d.count("bad_element"), std::uint64_t(1));
    // Whole-datagram failures.
    struct Row {
        std::string text;
        const char* reason;
    } rows[] = {{"[", "bad_json"},        {"[NaN]", "bad_json"},       {"{\"lat\":1}", "not_array"},
                {"[\"\xC3\x28\"]", "bad_utf8"}, {"[\"\xED\xA0\x80\"]", "bad_utf8"}, {"[\"\xC0\xAF\"]", "bad_utf8"},
                {"[] x", "bad_json"}};
    for (const auto& r : rows) {
        d = {};
        QVERIFY(walk_json(r.text, d).empty());
        QCOMPARE(d.count(r.reason), std::uint64_t(1));
    }
    // Nesting: 64 levels pass, deeper refuses the datagram before anything
    // recurses over it (32,000 levels fit in one datagram); brackets in texts
    // do not count.
    auto nested = [](int levels) {   // the list and its target are two levels
        return "[{\"lat\":1,\"lon\":1,\"rcs\":" + std::string(std::size_t(levels - 2), '[') +
               std::string(std::size_t(levels - 2), ']') + "}]";
    };
    d = {};
    QCOMPARE(walk_json(nested(64), d).size(), std::size_t(1));
    QCOMPARE(walk_json("[{\"lat\":1,\"lon\":1,\"id\":\"\\\"" + std::string(100, '[') + "\"}]", d).size(),
             std::size_t(1));
    QCOMPARE(d.total(), std::uint64_t(0));
    for (int levels : {65, 32000}) {
        const std::string text = nested(levels);
        std::vector<std::string> logs;
        WalkContext ctx;
        ctx.drops = &d;
        ctx.log = [&](int, const std::string& t) { logs.push_back(t); };
        d = {};
        QVERIFY(parse_json({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ctx).empty());
        QCOMPARE(d.count("bad_json"), std::uint64_t(1));
        QCOMPARE(logs.size(), std::size_t(1));
        QVERIFY(logs[0].starts_with("JSON parse hatasi: "));
    }
    d = {};
    QVERIFY(walk_json("[]", d).empty());
    QCOMPARE(d.total(), std::uint64_t(0));
    QCOMPARE(walk_json("[{\"id\":\"\xC3\xA7\",\"lat\":1,\"lon\":1}]", d).size(), std::size_t(1));
}

void TestAsterixTargets::sites() {
    std::vector<std::string> errors;
    auto t = parse_sites(R"([{"sac":25,"sic":1,"lat":39.9,"lon":32.8,"alt_m":900},{"sac":25,"lat":1,"lon":1},
                            {"sac":300,"sic":1,"lat":1,"lon":1},{"sac":1,"sic":2,"lat":"x","lon":1}])", &errors);
    QCOMPARE(t.size(), std::size_t(1));
    QCOMPARE(t.at({25, 1}).alt_m, 900.0);
    QCOMPARE(errors.size(), std::size_t(3));
    QVERIFY(errors[0].find("#2") != std::string::npos);
    errors.clear();
    t = parse_sites(R"({"7/3":{"lat":41,"lon":29},"bad":{"lat":1,"lon":1}})", &errors);
    QCOMPARE(t.size(), std::size_t(1));
    QCOMPARE(t.at({7, 3}).lat_deg, 41.0);
    QCOMPARE(errors.size(), std::size_t(1));
    QVERIFY(parse_sites("  ").empty());
    errors.clear();
    QVERIFY(parse_sites("{", &errors).empty());
    QCOMPARE(errors.size(), std::size_t(1));
}

void TestAsterixTargets::encoder_round_trip() {
    SiteTable sites;
    sites[{25, 1}] = RadarSite{39.9, 32.8, 900.0};
    std::vector<Json> in = {
        Json::parse(R"({"id":"SYN_1","callsign":"THY123","lat":40.5,"lon":33.25,"alt_m":10668,"heading":135,
                        "speed_kmh":800,"mod3a":"4321","icao_addr":"4B8123","track_no":"321","psr_ssr":"SSR/ADS"})"),
        Json::parse(R"({"id":"SYN_2","lat":39.0,"lon":32.0,"alt_m":3048,"heading":300,"speed_kmh":400})"),
    };
    // Each category names the first aircraft alike: "address code call sign".
    std::map<int, std::string> named;
    for (int c : {62, 21, 48}) {
        auto dgs = encode_targets(c, in, 25, 1, &sites);
        QCOMPARE(dgs.size(), std::size_t(1));
        DropCounts d;
        WalkContext ctx;
        ctx.sites = &sites;
        ctx.drops = &d;
        auto out = parse_datablock(dgs[0], ctx);
        QCOMPARE(out.size(), in.size());
        QCOMPARE(d.total(), std::uint64_t(0));
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double tol = c == 48 ? 2e-3 : 1e-4;
            QVERIFY(std::fabs(out[i]["lat"].get<double>() - in[i]["lat"].get<double>()) < tol);
            QVERIFY(std::fabs(out[i]["lon"].get<double>() - in[i]["lon"].get<double>()) < tol);
            QVERIFY(std::fabs(out[i]["alt_m"].get<double>() - in[i]["alt_m"].get<double>()) < 8.0);
            QVERIFY(std::abs(out[i]["heading"].get<int>() - in[i]["heading"].get<int>()) <= 1);
            QVERIFY(std::fabs(out[i]["speed_kmh"].get<double>() - in[i]["speed_kmh"].get<double>()) < 1.0);
        }
        if (c == 62) {
            QCOMPARE(s(out[0], "callsign"), std::string("THY123"));
            QCOMPARE(s(out[0], "mod3a"), std::string("4321"));
            QCOMPARE(s(out[0], "icao_addr"), std::string("4B8123"));
            QCOMPARE(s(out[0], "id"), std::string("C62_25_1_321"));
            QCOMPARE(s(out[0], "psr_ssr"), std::string("SSR/ADS"));
        }
        if (c == 21) {
            QCOMPARE(s(out[0], "id"), "C21_25_1_" + std::to_string(0x4B8123));
            QCOMPARE(s(out[0], "callsign"), std::string("THY123"));   // I170
            QCOMPARE(s(out[0], "track_no"), std::string("321"));      // I161
            QCOMPARE(s(out[1], "callsign"), s(out[1], "id"));
        }
        if (c == 48)
            QCOMPARE(s(out[0], "id"), std::string("C48_25_1_321"));
        named[c] = s(out[0], "icao_addr") + " " + s(out[0], "mod3a") + " " + s(out[0], "callsign");
        // An aircraft without an address gets one of its id, the same in CAT021 and CAT048.
        if (c != 62)
            named[-c] = s(out[1], "icao_addr");
    }
    QCOMPARE(named[21], std::string("4B8123 4321 THY123"));
    QCOMPARE(named[48], named[21]);
    QCOMPARE(named[62], named[21]);
    QVERIFY(named[-21].size() == 6);
    QCOMPARE(named[-48], named[-21]);
    // A CAT048 plot faster than I200 holds (4 NM/s) goes without a velocity, not without the plot.
    {
        const std::vector<Json> fast = {Json::parse(R"({"id":"M","lat":40.0,"lon":33.0,"alt_m":20000,"heading":45,
                                                         "speed_kmh":30000})")};
        auto dgs = encode_targets(48, fast, 25, 1, &sites);
        QCOMPARE(dgs.size(), std::size_t(1));
        WalkContext ctx;
        ctx.sites = &sites;
        auto out = parse_datablock(dgs[0], ctx);
        QCOMPARE(out.size(), std::size_t(1));
        QCOMPARE(out[0]["speed_kmh"].get<double>(), 0.0);
        QCOMPARE(s(out[0], "ground_speed_kt"), std::string(""));
    }
    // CAT048 without the radar's site makes nothing; bad targets are left out.
    QVERIFY(encode_targets(48, in, 9, 9, &sites).empty());
    QVERIFY(encode_targets(48, in, 25, 1, nullptr).empty());
    QVERIFY(encode_targets(34, in, 25, 1).empty());
    QVERIFY(encode_targets(62, {Json::parse(R"({"id":"x","lat":91,"lon":0})"), Json(3)}, 1, 1).empty());
}

// Every record carries the time of day it was sent (1/128 s) and CAT021 a
// 24-bit ICAO address type.
void TestAsterixTargets::encoder_time_of_day() {
    SiteTable sites;
    sites[{25, 1}] = RadarSite{39.9, 32.8, 900.0};
    const std::vector<Json> in = {Json::parse(R"({"id":"A","lat":40.0,"lon":33.0,"alt_m":9000,"icao_addr":"4B8123"})")};
    struct Row {
        int category;
        const char* item;
        double given, stamped;
    } rows[] = {
        {62, "070", 45296.789, 45296.78125}, {48, "140", 45296.789, 45296.78125}, {21, "073", 45296.789, 45296.78125},
        {62, "070", 86400.5, 0.5},            {21, "073", 0.0, 0.0},
    };
    for (const auto& r : rows) {
        const auto dgs = encode_targets(r.category, in, 25, 1, &sites, 1400, r.given);
        QCOMPARE(dgs.size(), std::size_t(1));
        const Bytes rec(dgs[0].begin() + 3, dgs[0].end());
        auto p = ac::parse_record(cat(r.category), ac::BitString::of(rec));
        QVERIFY(p.ok());
        auto v = _get_quantity(p.record.item(r.item));
        QVERIFY(v);
        QCOMPARE(v->as_double(), r.stamped);
        if (r.category == 21)
            QCOMPARE(_get_quantity(_get_field(p.record.item("040"), "ATP"))->as_double(), 0.0);
    }
    // Without a given time the stamp is now.
    const auto dgs = encode_targets(62, in, 25, 1);
    const Bytes rec(dgs[0].begin() + 3, dgs[0].end());
    auto p = ac::parse_record(cat(62), ac::BitString::of(rec));
    const double gap = std::fabs(_get_quantity(p.record.item("070"))->as_double() - utc_time_of_day());
    QVERIFY(std::min(gap, 86400.0 - gap) < 1.0);
}

void TestAsterixTargets::encoder_packs_datagrams() {
    std::vector<Json> many;
    for (int i = 0; i < 200; ++i)
        many.push_back({{"id", "T" + std::to_string(i)}, {"lat", 38.0 + i * 0.01}, {"lon", 30.0}, {"alt_m", 5000},
                        {"speed_kmh", 700}, {"heading", i}});
    auto dgs = encode_targets(62, many, 1, 2, nullptr, 512);
    QVERIFY(dgs.size() > 1);
    std::size_t n = 0;
    for (const auto& g : dgs) {
        QVERIFY(g.size() <= 512);
        QCOMPARE(std::size_t(g[1]) * 256 + g[2], g.size());
        DropCounts d;
        n += walk(g, d).size();
    }
    QCOMPARE(n, many.size());
}

QTEST_GUILESS_MAIN(TestAsterixTargets)
#include "test_asterix_targets.moc"
