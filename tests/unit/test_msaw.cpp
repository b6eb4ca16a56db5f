// The minimum-safe-altitude rules: grid cells, number reading, ground speed,
// candidates (bad input, speed floor, aerodrome exemption), alerts with the
// margin and hysteresis, an alert held only while its cell waits for a read,
// the aircraft's identity across track names, and which alerts are announced.
#include "config.h"
#include "utils/irtifa.h"
#include "utils/msaw.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace msaw;

namespace {

Json j(const char* text) { return json_text::loads(text); }

Json track(const Json& extra = Json::object()) {
    Json t{{"id", "T1"}, {"callsign", "THY1"}, {"lat", 39.0}, {"lon", 32.0}, {"alt_ft", 3000}, {"ground_speed_kt", 200}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().is_null() && it.key() != "id" && it.key() != "callsign") t.erase(it.key());
        else t[it.key()] = it.value();
    }
    return t;
}

Json ids(const Json& candidates) {
    Json out = Json::array();
    for (const Json& c : candidates) out.push_back(c["id"]);
    return out;
}

// A candidate at cell (0, 0) with an altitude of `msl` feet.
Json candidate(const char* id, double msl, Json soguk = nullptr, bool qnh = true) {
    return Json{{"id", id},     {"callsign", ""}, {"lat", 0.0},        {"lon", 0.0},
                {"msl_ft", msl}, {"pa_ft", msl},  {"qnh", qnh},        {"soguk_ft", std::move(soguk)},
                {"hucre", Json::array({0, 0})},   {"etiket", "A030"}};
}

const AraziHaritasi kFlat{{{0, 0}, 0.0}};

// The rules driven as the window's round drives them, 5 s a round: the alerted
// tracks' marks kept with where and when each was last heard.
struct Watch {
    AraziHaritasi terrain;
    Json aktif = Json::object(), son = Json::object(), kim = Json::object();
    Json said = Json::array(), first_x;
    double t = 0;
    // A candidate low over flat ground (300 ft unless `alt_ft` says otherwise) whose cell is read.
    Json plane(Json extra) {
        if (!extra.contains("alt_ft")) extra["alt_ft"] = 300;
        Json c = adaylar(Json::array({track(extra)}))[0];
        terrain[hucre_of(c["hucre"])] = 0.0;
        return c;
    }
    void round(const Json& candidates, const HucreKumesi& waiting = {}) {
        t += 5;
        const Json simdiki = degerlendir(candidates, &terrain, aktif, Json(), &waiting, &kim, t);
        for (const Json& a : candidates) {
            const std::string id = a["id"];
            if (simdiki.contains(id) || kim.contains(id)) kimligi_tazele(kim[id], a, t);
        }
        for (const Json& u : yeni_girenler(aktif, simdiki, son, t, std::nullopt, &kim)) said.push_back(u["id"]);
        if (first_x.is_null() && simdiki.contains("X")) first_x = simdiki["X"];
        aktif = simdiki;
    }
};

}  // namespace

class TestMsaw : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { config::reset_overrides(); }

    void cells_and_centres() {
        QCOMPARE(hucre(0.25, 0.75, 0.5), Hucre(1, 2));
        QCOMPARE(hucre(-0.25, -0.75, 0.5), Hucre(0, -1));
        // Exactly halfway goes to the upper multiple on both sides of zero.
        QCOMPARE(hucre(0.125, -0.125, 0.25), Hucre(1, 0));
        const Json c = hucre_merkezi({1, 2}, 0.5);
        QCOMPARE(c, j(R"({"lat": 0.5, "lon": 1.0})"));
        // Default size 0.005 degrees.
        QCOMPARE(hucre(39.0026, 31.9974, std::nullopt), Hucre(7801, 6399));
        // A size of 0 means "the setting".
        config::set("MSAW_HUCRE_DERECE", 0.25);
        QCOMPARE(hucre(0.25, 0.75, 0.0), Hucre(1, 3));
        QCOMPARE(hucre_merkezi({1, 3}, 0.0), j(R"({"lat": 0.25, "lon": 0.75})"));
        // A setting of 0, null or text is an error the caller sees.
        config::set("MSAW_HUCRE_DERECE", 0);
        QVERIFY_THROWS_EXCEPTION(std::domain_error, hucre(1.0, 1.0));
        config::set("MSAW_HUCRE_DERECE", "abc");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, hucre_merkezi({1, 1}));
        config::set("MSAW_HUCRE_DERECE", "0.5");  // numeric text reads as its number
        QCOMPARE(hucre(0.25, 0.75), Hucre(1, 2));
        // Cell keys travel as [i, j] of whole numbers.
        QCOMPARE(hucre_of(hucre_json({-3, 9000000000LL})), Hucre(-3, 9000000000LL));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, hucre_of(j("[1.5, 2]")));
    }

    void numbers_from_any_value_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("expected");  // NaN: nothing
        const double none = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("text") << R"("12.5")" << 12.5;
        QTest::newRow("blanks") << R"(" 7 ")" << 7.0;
        QTest::newRow("word") << R"("abc")" << none;
        QTest::newRow("null") << "null" << none;
        QTest::newRow("nan text") << R"("nan")" << none;
        QTest::newRow("inf text") << R"("inf")" << none;
        QTest::newRow("true") << "true" << 1.0;
        QTest::newRow("false") << "false" << 0.0;
        QTest::newRow("list") << "[1]" << none;
        QTest::newRow("integer") << "-3" << -3.0;
    }
    void numbers_from_any_value() {
        QFETCH(QString, value);
        QFETCH(double, expected);
        const auto got = _sayi(json_text::loads(value.toStdString()));
        if (std::isnan(expected)) QVERIFY(!got);
        else QCOMPARE(got.value_or(-999), expected);
        QVERIFY(!_sayi(Json(std::numeric_limits<double>::quiet_NaN())));
    }

    void speed_and_speed_floor() {
        QCOMPARE(iz_hiz_kt(j(R"({"ground_speed_kt": 0, "speed_kmh": 926})")).value_or(-1), 0.0);
        QCOMPARE(iz_hiz_kt(j(R"({"speed_kmh": 926})")).value_or(-1), 500.0);
        QCOMPARE(iz_hiz_kt(j(R"({"ground_speed_kt": "abc", "speed_kmh": "926"})")).value_or(-1), 500.0);
        QVERIFY(!iz_hiz_kt(j("{}")));
        const Json izler = Json::array({
            track({{"id", "gs0"}, {"ground_speed_kt", 0}, {"speed_kmh", 926}}),
            track({{"id", "kmh"}, {"ground_speed_kt", nullptr}, {"speed_kmh", 926}}),
            track({{"id", "none"}, {"ground_speed_kt", nullptr}}),
            track({{"id", "text"}, {"ground_speed_kt", "fast"}}),
            track({{"id", "50"}, {"ground_speed_kt", 50}}),
            track({{"id", "49.9"}, {"ground_speed_kt", 49.9}}),
        });
        QCOMPARE(ids(adaylar(izler)), j(R"(["kmh", "none", "text", "50"])"));
        QCOMPARE(ids(adaylar(izler, Json(), j(R"({"asgari_hiz_kt": 0})"))).size(), std::size_t(6));
    }

    // What a track must carry to be checked.
    void candidates_skip_unusable_tracks() {
        const Json izler = Json::array({
            Json("not a map"),
            track({{"id", nullptr}}),
            track({{"id", 0}}),  // 0 is an id
            track({{"id", "txt"}, {"lat", "39.5"}, {"lon", " 32.5 "}}),
            track({{"id", "abc"}, {"lat", "north"}}),
            track({{"id", "nan"}, {"lat", std::numeric_limits<double>::quiet_NaN()}}),
            track({{"id", "inf"}, {"lon", "inf"}}),
            track({{"id", "noalt"}, {"alt_ft", nullptr}}),
            Json::array({1, 2}),
        });
        QCOMPARE(ids(adaylar(izler)), j(R"(["0", "txt"])"));
        QCOMPARE(adaylar(Json()), Json::array());
        QCOMPARE(adaylar(Json::array()), Json::array());
        // A position no cell index can hold gives no candidate instead of ending the round.
        QCOMPARE(adaylar(Json::array({track({{"lat", 1e300}})})), Json::array());
    }

    void candidate_record() {
        const Json a = adaylar(Json::array({track({{"id", 42}, {"callsign", nullptr}, {"flight_level", "FL120"}})}))[0];
        QCOMPARE(a, j(R"({"id": "42", "callsign": "", "lat": 39.0, "lon": 32.0, "msl_ft": 12000.0, "pa_ft": 12000.0,
                          "qnh": false, "soguk_ft": null, "hucre": [7800, 6400], "etiket": "FL120"})"));
        QCOMPARE(json_text::dumps(a).substr(0, 12), std::string("{\"id\": \"42\","));
        // A QNH altitude with a cold correction: the corrected altitude and its whole feet.
        const Json q = adaylar(Json::array({track({{"irtifa_msl_ft", 3100.0}, {"irtifa_msl_kaynak", "QNH"},
                                                   {"irtifa_gercek_ft", 2950.0}, {"irtifa_soguk_ft", -150.7},
                                                   {"irtifa_etiketi", "A031"}, {"flight_level", "FL120"}})}))[0];
        QCOMPARE(q["msl_ft"], Json(2950.0));
        QCOMPARE(q["qnh"], Json(true));
        QCOMPARE(q["soguk_ft"], Json(-150));
        QCOMPARE(q["etiket"], Json("A031"));
        // The marks of the aircraft ride along only when the track has them, and read as the track's.
        const Json t = track({{"icao_addr", "4ba9c1"}, {"mod3a", "4701"}, {"stale_s", 6.0}});
        const Json m = adaylar(Json::array({t}))[0];
        QCOMPARE(m["icao_addr"], Json("4ba9c1"));
        QCOMPARE(m["stale_s"], Json(6.0));
        QCOMPARE(kimlik(m), kimlik(t));
    }

    void aerodrome_exemption() {
        const Json ltac{{"icao", "LTAC"}, {"lat", 39.05}, {"lon", 32.0}};
        const double d = irtifa::_mesafe_nm(39.0, 32.0, 39.05, 32.0);
        QCOMPARE(meydana_yakin(39.0, 32.0, Json::array({ltac}), d), std::string("LTAC"));  // exactly at the radius
        QCOMPARE(meydana_yakin(39.0, 32.0, Json::array({ltac}), d * 0.999), std::string());
        QCOMPARE(meydana_yakin(39.0, 32.0, Json::array({ltac}), 0.0), std::string());
        QCOMPARE(meydana_yakin(39.0, 32.0, Json::array({ltac}), -5.0), std::string());
        QCOMPARE(meydana_yakin(39.0, 32.0, Json::array({ltac}), std::nullopt), std::string());
        const Json unnamed{{"lat", 39.01}, {"lon", 32.01}};
        QCOMPARE(meydana_yakin(39.0, 32.0, Json::array({unnamed}), 5.0), std::string("?"));
        // The first listed within the radius decides, not the nearest; broken records are passed over.
        const Json near{{"icao", "NEAR"}, {"lat", 39.0}, {"lon", 32.001}};
        const Json list = Json::array({Json("x"), Json{{"icao", "BAD"}, {"lat", "39"}, {"lon", 32.0}},
                                       Json{{"icao", "NOLON"}, {"lat", 39.0}}, ltac, near});
        QCOMPARE(meydana_yakin(39.0, 32.0, list, 5.0), std::string("LTAC"));
        // South of the track exactly at the radius, listed after many out of reach.
        Json many = Json::array();
        for (int i = 0; i < 50; ++i) many.push_back(Json{{"icao", "F" + std::to_string(i)}, {"lat", 20.0 + i}, {"lon", 40.0}});
        many.push_back(Json{{"icao", "SOUTH"}, {"lat", 38.95}, {"lon", 32.0}});
        QCOMPARE(meydana_yakin(39.0, 32.0, many, irtifa::_mesafe_nm(39.0, 32.0, 38.95, 32.0)), std::string("SOUTH"));
        // Through the candidates, with the setting and its override.
        const Json izler = Json::array({track()});
        QCOMPARE(adaylar(izler, Json::array({ltac})).size(), std::size_t(0));
        QCOMPARE(adaylar(izler, Json::array({ltac}), j(R"({"muaf_nm": 0})")).size(), std::size_t(1));
        config::set("MSAW_MEYDAN_MUAF_NM", 1.0);
        QCOMPARE(adaylar(izler, Json::array({ltac})).size(), std::size_t(1));
        config::set("MSAW_MEYDAN_MUAF_NM", "far");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, adaylar(izler, Json::array({ltac})));
    }

    void margin_and_hysteresis() {
        const Json adaylar = Json::array({candidate("in", 499), candidate("edge", 500), candidate("stay", 550),
                                          candidate("leave", 600)});
        const Json onceki = j(R"({"stay": {}, "leave": {}})");
        QCOMPARE(test_support_keys(degerlendir(adaylar, &kFlat, onceki)), j(R"(["in", "stay"])"));
        // Terrain not known this round: no new alert; an alert held stays as it was
        // only while its cell waits for its first read. Off the data or unreadable, it ends.
        const AraziHaritasi other{{{5, 5}, 0.0}};
        const HucreKumesi waiting{{0, 0}}, elsewhere{{5, 5}};
        QCOMPARE(degerlendir(adaylar, &other, onceki, Json(), &waiting), onceki);
        QCOMPARE(degerlendir(adaylar, &other, onceki, Json(), &elsewhere), Json::object());
        QCOMPARE(degerlendir(adaylar, &other, onceki), Json::object());
        QCOMPARE(degerlendir(adaylar, nullptr, onceki), Json::object());
        QCOMPARE(test_support_keys(degerlendir(adaylar, &kFlat, Json::object())), j(R"(["in"])"));
        // Overrides and settings of the margin.
        QCOMPARE(degerlendir(adaylar, &kFlat, Json(), j(R"({"pay_ft": 600})")).size(), std::size_t(3));
        config::set("MSAW_HISTEREZIS_FT", 0);
        QCOMPARE(test_support_keys(degerlendir(adaylar, &kFlat, onceki)), j(R"(["in"])"));
        // An override that is present is used whatever it holds (null is no number).
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, degerlendir(adaylar, &kFlat, Json(), j(R"({"pay_ft": null})")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, adaylar_of_nothing(j(R"({"muaf_nm": null})")));
        config::set("MSAW_PAY_FT", "abc");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, degerlendir(adaylar, &kFlat));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, degerlendir(Json(), &kFlat, Json(), j(R"({"pay_ft": 1})")));
    }

    void alert_record_and_rounding() {
        const AraziHaritasi terrain{{{0, 0}, 1000.25}};
        const Json r = degerlendir(Json::array({candidate("A", 1499.75, 12.9, false), candidate("B", 1498.75, -3.7),
                                                candidate("C", 1400, nullptr)}),
                                   &terrain);
        QCOMPARE(r["A"], j(R"({"id": "A", "callsign": "", "lat": 0.0, "lon": 0.0, "agl_ft": 500, "msl_ft": 1500,
                               "arazi_ft": 1000, "qnh_yok": true, "etiket": "A030", "pay_ft": 500, "soguk_ft": 12})"));
        QCOMPARE(json_text::dumps(r["A"]).substr(0, 10), std::string("{\"id\": \"A\""));
        QCOMPARE(r["B"]["agl_ft"], Json(498));  // 498.5 to the even neighbour
        QCOMPARE(r["B"]["soguk_ft"], Json(-3));  // cut towards zero
        QCOMPARE(r["B"]["qnh_yok"], Json(false));
        QCOMPARE(r["C"]["soguk_ft"], Json(0));
        QCOMPARE(degerlendir(Json::array({candidate("P", 100)}), &kFlat, Json(), j(R"({"pay_ft": 499.5})"))["P"]["pay_ft"],
                 Json(500));
    }

    // One low pass, 10 s a round for five minutes: the track enters a cell not
    // read yet every third round (its height comes after that round). The
    // conflict is announced once; after it cleared, a new one is announced again.
    void one_pass_one_announcement() {
        AraziHaritasi terrain;
        Json aktif = Json::object(), son = Json::object();
        int announced = 0;
        auto round = [&](int k, double msl_ft) {
            const int cell = k / 3;
            Json a = candidate("LOW1", msl_ft);
            a["hucre"] = Json::array({cell, 0});
            HucreKumesi waiting;
            if (!terrain.count({cell, 0})) waiting.insert({cell, 0});
            const Json simdiki = degerlendir(Json::array({a}), &terrain, aktif, Json(), &waiting);
            announced += int(yeni_girenler(aktif, simdiki, son, 10.0 * k).size());
            aktif = simdiki;
            terrain[{cell, 0}] = 0.0;
        };
        for (int k = 0; k < 30; ++k) round(k, 300);   // 300 ft over flat ground
        QCOMPARE(announced, 1);
        QVERIFY(aktif.contains("LOW1"));
        round(31, 2000);   // climbed, over a cell not read yet: held
        QVERIFY(aktif.contains("LOW1"));
        round(32, 2000);   // and clear over ground that is known
        QVERIFY(aktif.empty());
        for (int k = 37; k < 40; ++k) round(k, 300);   // low again, past the wait
        QCOMPARE(announced, 2);
    }

    // An alerted track whose next cells lie off the terrain data: read, found
    // off, the alert ends there and does not come back with its old figures.
    void an_alert_ends_where_the_terrain_data_ends() {
        AraziHaritasi terrain{{{0, 0}, 0.0}};
        HucreKumesi failed;
        Json aktif = degerlendir(Json::array({candidate("N", 3000)}), &terrain, Json(), j(R"({"pay_ft": 3400})"));
        QVERIFY(aktif.contains("N"));
        for (int k = 1; k <= 13; ++k) {
            Json a = candidate("N", 30000);
            a["hucre"] = Json::array({k, 0});
            HucreKumesi waiting;
            if (!failed.count({k, 0})) waiting.insert({k, 0});
            // The first look at a new cell holds the alert; its read says "off the data".
            const Json held = degerlendir(Json::array({a}), &terrain, aktif, Json(), &waiting);
            failed.insert({k, 0});
            const HucreKumesi none;
            aktif = degerlendir(Json::array({a}), &terrain, held, Json(), &none);
            QVERIFY2(aktif.empty(), json_text::dumps(aktif).c_str());
        }
    }

    void identity_of_an_aircraft_data() {
        QTest::addColumn<Json>("track");
        QTest::addColumn<Json>("expected");
        QTest::newRow("all three") << j(R"({"id": "C48_1", "icao_addr": " 4ba9c1", "callsign": "thy1 ", "mod3a": "4701"})")
                                   << j(R"({"adres": "4BA9C1", "cagri": "THY1", "kod": "4701", "ortak": "", "kaynak": ""})");
        QTest::newRow("call sign is the id") << j(R"({"id": "C21_7", "callsign": "C21_7", "mod3a": 4701})")
                                             << j(R"({"adres": "", "cagri": "", "kod": "4701", "ortak": "", "kaynak": ""})");
        QTest::newRow("shared code") << j(R"({"id": "C48_25_1_3584~2", "mod3a": "7000"})")
                                     << j(R"({"adres": "", "cagri": "", "kod": "", "ortak": "7000", "kaynak": "C48_25_1"})");
        QTest::newRow("not octal") << j(R"({"id": 1, "mod3a": "4781", "icao_addr": null})")
                                   << j(R"({"adres": "", "cagri": "", "kod": "", "ortak": "", "kaynak": ""})");
    }
    void identity_of_an_aircraft() {
        QFETCH(Json, track);
        QFETCH(Json, expected);
        QCOMPARE(kimlik(track), expected);
        const auto k = [](const char* a, const char* c, const char* m) { return Json{{"adres", a}, {"cagri", c}, {"kod", m}}; };
        QVERIFY(ayni_ucak(k("4BA9C1", "", ""), k("4BA9C1", "THY1", "4701")));
        QVERIFY(!ayni_ucak(k("4BA9C1", "THY1", ""), k("4BA9C2", "THY1", "")));  // two addresses: two aircraft
        QVERIFY(ayni_ucak(k("", "THY1", "1234"), k("4BA9C1", "THY1", "4701")));
        QVERIFY(!ayni_ucak(k("", "", ""), k("", "", "")));
        QVERIFY(!ayni_ucak(Json(), k("", "", "")));
        // A code alone: only a track close by, heard at another time, is the same aircraft.
        const auto at = [&](double lat, double lon, Json t) {
            Json r = k("", "", "4701");
            r["lat"] = lat;
            r["lon"] = lon;
            if (!t.is_null()) r["t"] = t;
            return r;
        };
        QVERIFY(!ayni_ucak(k("", "", "4701"), k("4BA9C1", "THY1", "4701")));  // no place: no join
        QVERIFY(ayni_ucak(at(39.0, 32.0, 15.0), at(39.005, 32.0, 15.0)));      // heard at once, 0.3 NM apart
        QVERIFY(!ayni_ucak(at(39.0, 32.0, 15.0), at(39.05, 32.0, 15.0)));      // heard at once, 3 NM apart
        QVERIFY(ayni_ucak(at(39.0, 32.0, 15.0), at(39.05, 32.0, 30.0)));       // 3 NM in 15 s
        QVERIFY(!ayni_ucak(at(39.0, 32.0, 10.0), at(39.1, 32.1, 15.0)));       // 7.5 NM in 5 s
        QVERIFY(ayni_ucak(at(39.0, 32.0, nullptr), at(39.1, 32.1, 15.0)));     // no time: within 10 NM
        QVERIFY(!ayni_ucak(at(39.0, 32.0, 0.0), at(40.0, 33.0, 3600.0)));      // 75 NM: never
        Json low = at(39.0, 32.0, 15.0), high = at(39.0, 32.0, 15.0);
        low["ft"] = 3000.0;
        high["ft"] = 20000.0;
        QVERIFY(!ayni_ucak(low, high));  // one place, 17,000 ft apart
        // The track as it is heard: its height from the altitude it carries.
        const auto heard = [](const char* id, const char* code, double lat, double alt_m, double t) {
            return kimlik_duyuldu(Json{{"id", id}, {"mod3a", code}, {"lat", lat}, {"lon", 32.0}, {"alt_m", alt_m},
                                       {"callsign", id}},
                                  t);
        };
        struct Pair {
            const char* name;
            Json a, b;
            bool same;
        };
        const std::vector<Pair> pairs{
            {"a code of its own, 17,000 ft above, 60 s on", heard("C48_25_1_1", "5301", 39.0, 914.4, 0.0),
             heard("C62_25_1_2", "5301", 39.04, 6096.0, 60.0), false},
            {"a code of its own, the same height, 60 s on", heard("C48_25_1_1", "5301", 39.0, 914.4, 0.0),
             heard("C62_25_1_2", "5301", 39.04, 950.0, 60.0), true},
            {"a code many squawk, 2 s on, close by", heard("C48_25_1_3584", "7000", 39.0, 300.0, 0.0),
             heard("C62_25_1_9", "7000", 39.005, 300.0, 2.0), true},
            {"a code many squawk, far apart", heard("C48_25_1_3584", "7000", 39.0, 300.0, 0.0),
             heard("C48_25_1_3584", "7000", 39.6, 300.0, 4.0), false},
            {"a code many squawk, no times", kimlik_duyuldu(Json{{"mod3a", "7000"}, {"lat", 39.0}, {"lon", 32.0}}, std::nullopt),
             kimlik_duyuldu(Json{{"mod3a", "7000"}, {"lat", 39.0}, {"lon", 32.0}}, std::nullopt), false},
            {"two codes many squawk", heard("A", "7000", 39.0, 300.0, 0.0), heard("B", "2000", 39.0, 300.0, 2.0), false},
            {"one sensor's two tracks at once", heard("C48_25_1_3584", "7000", 39.0, 300.0, 5.0),
             heard("C48_25_1_3584~2", "7000", 39.004, 300.0, 5.0), false},
            {"two sensors' tracks at once", heard("C48_25_1_3584", "7000", 39.0, 300.0, 5.0),
             heard("C62_25_1_9", "7000", 39.004, 300.0, 5.0), true},
            {"a code many squawk at once, sensors unknown", heard("X", "7000", 39.0, 300.0, 5.0),
             heard("Y", "7000", 39.004, 300.0, 5.0), false},
            {"a code of its own at once, sensors unknown", heard("X", "5301", 39.0, 300.0, 5.0),
             heard("Y", "5301", 39.004, 300.0, 5.0), true},
        };
        for (const Pair& p : pairs) QVERIFY2(ayni_ucak(p.a, p.b) == p.same && ayni_ucak(p.b, p.a) == p.same, p.name);
    }

    // One low aircraft over the ridge while its sender switches category five
    // times: each switch renames its track. One conflict, one announcement; the
    // hysteresis follows the aircraft too. Another aircraft is still its own.
    void a_category_switch_is_one_conflict() {
        Watch w;
        const char* const names[] = {"C21_9", "C48_9", "C62_9", "C21_9b", "C48_9b", "C62_9b"};
        auto round = [&](const char* id, double ft, const char* addr) {
            w.round(Json::array({w.plane({{"id", id}, {"callsign", "LOW1"}, {"icao_addr", addr}, {"alt_ft", ft}})}));
        };
        round(names[0], 300, "4BA9C1");
        // Each new name at 550 ft: within the hysteresis, still the same conflict.
        for (std::size_t i = 1; i < std::size(names); ++i) round(names[i], 550, "4BA9C1");
        QCOMPARE(w.said.size(), std::size_t(1));
        QVERIFY(w.aktif.contains("C62_9b"));
        QCOMPARE(w.aktif.size(), std::size_t(1));
        // Out and back within the wait under yet another name: not said again.
        round("X1", 900, "4BA9C1");
        QVERIFY(w.aktif.empty());
        round("X2", 300, "4BA9C1");
        QCOMPARE(w.said.size(), std::size_t(1));
        // Another aircraft with the same call sign but its own address is announced.
        round("Y1", 300, "4BA9C2");
        QCOMPARE(w.said.size(), std::size_t(2));
        // Without identities each track name is its own, as before.
        Json s2 = Json::object();
        QCOMPARE(yeni_girenler(j(R"({"A": {}})"), j(R"({"B": {"id": "B"}})"), s2, 1.0).size(), std::size_t(1));
    }

    // X is low and announced; then Y goes low too (rounds 2-4), X still heard
    // beside it or gone. Y is warned and announced unless its marks say it is
    // X under a new track name; one aircraft has one warning on the globe (the
    // track heard, of two heard the newer). Y at 20,000 ft in a cell not read
    // yet gets no alert of another aircraft.
    void two_aircraft_with_one_code_data() {
        QTest::addColumn<Json>("x");
        QTest::addColumn<Json>("y");
        QTest::addColumn<bool>("x_heard");
        QTest::addColumn<bool>("y_pending");
        QTest::addColumn<bool>("y_alert");
        QTest::addColumn<QString>("shown");  // in alert in rounds 2-4
        QTest::addColumn<QString>("said");
        const Json code{{"callsign", nullptr}, {"mod3a", "4701"}};
        const Json shared{{"callsign", nullptr}, {"mod3a", "7000"}};
        auto with = [](Json base, const Json& extra) {
            for (auto it = extra.begin(); it != extra.end(); ++it) base[it.key()] = it.value();
            return base;
        };
        const Json far{{"lat", 40.0}, {"lon", 33.0}};      // some 75 NM from X
        const Json apart{{"lat", 39.05}, {"lon", 32.0}};   // 3 NM
        const Json close{{"lat", 39.01}, {"lon", 32.01}};  // under 1 NM
        const Json high{{"alt_ft", 20000}};
        QTest::newRow("same code far apart, both heard") << code << with(code, far) << true << false << true << "X,Y" << "X,Y";
        QTest::newRow("same code far apart, X gone") << code << with(code, far) << false << false << true << "Y" << "X,Y";
        QTest::newRow("same code 3 NM apart, both heard") << code << with(code, apart) << true << false << true << "X,Y" << "X,Y";
        // Two sensors' tracks of one aircraft (a category switch's moment): one warning said and shown.
        QTest::newRow("same code close together, both heard") << code << with(code, close) << true << false << true << "Y" << "X";
        QTest::newRow("same code close together, X gone: renamed") << code << with(code, close) << false << false << true << "Y" << "X";
        QTest::newRow("shared code 7000 close together, X gone: renamed")
            << shared << with(shared, {{"lat", 39.01}}) << false << false << true << "Y" << "X";
        QTest::newRow("shared code 7000 far apart, both heard") << shared << with(shared, far) << true << false << true << "X,Y" << "X,Y";
        // One radar's two plots at once are two aircraft, however close.
        QTest::newRow("one sensor's two 7000 tracks close together, both heard")
            << with(shared, {{"id", "C48_25_2_3584"}}) << with(with(shared, close), {{"id", "C48_25_2_3584~2"}}) << true
            << false << true << "C48_25_2_3584,C48_25_2_3584~2" << "C48_25_2_3584,C48_25_2_3584~2";
        QTest::newRow("two addresses, one code") << with(code, {{"icao_addr", "4BA9C1"}})
                                                 << with(with(code, close), {{"icao_addr", "4BA9C2"}}) << false << false
                                                 << true << "Y" << "X,Y";
        QTest::newRow("same address far apart") << Json{{"icao_addr", "4BA9C1"}} << with(far, {{"icao_addr", "4ba9c1"}})
                                                << true << false << true << "Y" << "X";
        QTest::newRow("same call sign, X gone") << Json{{"callsign", "LOW1"}} << with(close, {{"callsign", "LOW1"}})
                                                << false << false << true << "Y" << "X";
        QTest::newRow("no identity at all, close, X gone")
            << Json{{"callsign", nullptr}} << Json{{"callsign", nullptr}, {"lat", 39.01}} << false << false << true << "Y" << "X,Y";
        QTest::newRow("a pending cell, same code far apart") << code << with(with(code, far), high) << true << true << false << "X" << "X";
        QTest::newRow("a pending cell, same code close together, far above")
            << code << with(with(code, close), high) << true << true << false << "X" << "X";
        QTest::newRow("a pending cell, same code far apart, X gone")
            << code << with(with(code, far), high) << false << true << false << "" << "X";
        QTest::newRow("a pending cell, climbed away, X gone") << code << with(with(code, close), high) << false << true << false << "" << "X";
        // X itself under a new name: its conflict is held until the ground is read.
        QTest::newRow("a pending cell, renamed close by") << code << with(code, close) << false << true << true << "Y" << "X";
        // X still listed but fallen silent from round 2 on: where it was last heard, and when, counts.
        const Json mid{{"lat", 39.025}, {"lon", 32.0}};  // 1.5 NM
        QTest::newRow("same code 1.5 NM apart, both heard") << code << with(code, mid) << true << false << true << "X,Y" << "X,Y";
        QTest::newRow("same code 1.5 NM apart, X silent: handed to Y")
            << with(code, {{"silent", true}}) << with(code, mid) << true << false << true << "Y" << "X";
        QTest::newRow("shared code 1.5 NM apart, X silent: handed to Y")
            << with(shared, {{"silent", true}}) << with(shared, mid) << true << false << true << "Y" << "X";
    }
    void two_aircraft_with_one_code() {
        QFETCH(Json, x);
        QFETCH(Json, y);
        QFETCH(bool, x_heard);
        QFETCH(bool, y_pending);
        QFETCH(bool, y_alert);
        QFETCH(QString, shown);
        QFETCH(QString, said);
        Watch w;
        if (!x.contains("id")) x["id"] = "X";
        if (!y.contains("id")) y["id"] = "Y";
        const std::string yid = y["id"];
        const bool silent = x.value("silent", false);
        x.erase("silent");
        const Json px = w.plane(x), py = w.plane(y);
        Json later = px;  // X as rounds 2-4 list it
        if (silent) later["stale_s"] = 6.0;
        if (y_pending) w.terrain.erase(hucre_of(py["hucre"]));
        HucreKumesi waiting;
        if (y_pending) waiting.insert(hucre_of(py["hucre"]));
        w.round(Json::array({px}));
        QVERIFY(w.aktif.contains(px["id"].get<std::string>()));
        for (int k = 2; k <= 4; ++k) {
            w.round(x_heard ? Json::array({later, py}) : Json::array({py}), waiting);
            QCOMPARE(w.aktif.contains(yid), y_alert);
            QStringList on;
            for (auto it = w.aktif.begin(); it != w.aktif.end(); ++it) on << QString::fromStdString(it.key());
            on.sort();
            QCOMPARE(on.join(','), shown);
        }
        if (y_alert && y_pending) QCOMPARE(w.aktif[yid]["agl_ft"], w.first_x["agl_ft"]);  // X's conflict, renamed
        QStringList ids;
        for (const Json& id : w.said) ids << QString::fromStdString(id.get<std::string>());
        QCOMPARE(ids.join(','), said);
    }

    void announcing_new_alerts() {
        const Json alert = j(R"({"A": {"id": "A"}})");
        Json son = Json::object();
        QCOMPARE(yeni_girenler(Json::object(), alert, son, 100.0).size(), std::size_t(1));
        QCOMPARE(son["A"], Json(100.0));
        // Continuing an alert is not new.
        QCOMPARE(yeni_girenler(alert, alert, son, 110.0).size(), std::size_t(0));
        // Back after leaving, too early, then from exactly the wait on.
        QCOMPARE(yeni_girenler(Json(), alert, son, 150.0).size(), std::size_t(0));
        QCOMPARE(son["A"], Json(100.0));
        QCOMPARE(yeni_girenler(Json(), alert, son, 160.0).size(), std::size_t(1));
        QCOMPARE(son["A"], Json(160.0));
        QCOMPARE(yeni_girenler(Json(), alert, son, 161.0, 0.0).size(), std::size_t(1));
        config::set("MSAW_TEKRAR_BEKLEME_SN", 1000);
        QCOMPARE(yeni_girenler(Json(), alert, son, 900.0).size(), std::size_t(0));
        // Order of the current map.
        Json s2 = Json::object();
        const Json two = j(R"({"Z": {"id": "Z"}, "B": {"id": "B"}})");
        QCOMPARE(yeni_girenler(Json(), two, s2, 1.0), j(R"([{"id": "Z"}, {"id": "B"}])"));
    }

private:
    static Json adaylar_of_nothing(const Json& ayar) { return msaw::adaylar(Json::array(), Json(), ayar); }
    static Json test_support_keys(const Json& obj) {
        Json out = Json::array();
        for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
        return out;
    }
};

QTEST_GUILESS_MAIN(TestMsaw)
#include "test_msaw.moc"
