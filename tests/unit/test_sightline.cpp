// Line-of-sight geometry, obstacles and verdict.

#include "config.h"
#include "utils/sightline.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace sightline;

namespace {

Json pt(double lat, double lon, Json alt = nullptr) {
    Json p = {{"lat", lat}, {"lon", lon}};
    if (!alt.is_null()) p["alt"] = alt;
    return p;
}

// A point `dist` metres from (lat, lon) along `az`.
Json ahead(const Geod& g, double lat, double lon, double az, double dist, Json alt = nullptr) {
    auto [lo, la] = g.forward(lon, lat, az, dist);
    return pt(la, lo, alt);
}

double num(const Json& v) { return v.get<double>(); }

Json point_obstacle(double lat, double lon, double radius, double top, const char* name = "M") {
    return {{"tur", "nokta"}, {"ad", name},     {"sinif", "obstacle"},  {"lat", lat},
            {"lon", lon},     {"yaricap_m", radius}, {"tepe_msl_m", top}};
}

Json polygon_obstacle(Json halka, double top, const char* name = "P") {
    return {{"tur", "poligon"}, {"ad", name},   {"sinif", "obstacle"}, {"halka", std::move(halka)},
            {"taban_msl_m", 0.0}, {"boy_m", top}, {"tepe_msl_m", top}};
}

}  // namespace

class TestSightline : public QObject {
    Q_OBJECT

private slots:
    void init() { config::reset_overrides(); }

    // ---- utilities ----
    void numbers_and_rounding() {
        QCOMPARE(_sayi(Json("12.5"), 0.0), 12.5);
        QCOMPARE(_sayi(Json(" 7 "), 0.0), 7.0);
        QCOMPARE(_sayi(Json(true), 0.0), 1.0);
        QCOMPARE(_sayi(Json(nullptr), 0.0), 0.0);
        QCOMPARE(_sayi(Json("abc"), 0.0), 0.0);
        QCOMPARE(_sayi(Json(std::numeric_limits<double>::quiet_NaN()), 0.0), 0.0);
        QCOMPARE(_sayi(Json(std::numeric_limits<double>::infinity()), 0.0), 0.0);
        QCOMPARE(_sayi(Json::array({1}), 3.0), 3.0);
        QVERIFY(_yuvarla(Json(nullptr)).is_null());
        QCOMPARE(num(_yuvarla(Json(1234.5678), 3)), 1234.568);
        QCOMPARE(num(_yuvarla(Json(2.675), 2)), 2.67);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, _yuvarla(Json("x")));
    }

    void settings_fallbacks() {
        QCOMPARE(num(_cfg("OLCUM_LOS_NO_SUCH_KEY", 50.0)), 50.0);
        config::set("OLCUM_LOS_ADIM_M", 25.0);
        QCOMPARE(num(_cfg("OLCUM_LOS_ADIM_M", 50.0)), 25.0);
    }

    // ---- sampling ----
    void sample_counts_data() {
        QTest::addColumn<double>("dist");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("count");
        QTest::newRow("10 km at 50 m") << 10000.0 << 50.0 << 3000 << 201;
        QTest::newRow("10.025 km") << 10025.0 << 50.0 << 3000 << 202;
        QTest::newRow("200 km capped") << 200000.0 << 50.0 << 3000 << 3000;
        QTest::newRow("30 m") << 30.0 << 50.0 << 3000 << 2;
        QTest::newRow("step 0.2 counts as 1 m") << 10.4 << 0.2 << 3000 << 12;
        QTest::newRow("step 0 counts as 1 m") << 10.4 << 0.0 << 3000 << 12;
        QTest::newRow("negative step") << 10.4 << -5.0 << 3000 << 12;
        QTest::newRow("NaN step") << 10.4 << std::numeric_limits<double>::quiet_NaN() << 3000 << 12;
        QTest::newRow("cap 1") << 10000.0 << 50.0 << 1 << 2;
        QTest::newRow("cap 0") << 10000.0 << 50.0 << 0 << 2;
    }
    void sample_counts() {
        QFETCH(double, dist);
        QFETCH(double, step);
        QFETCH(int, cap);
        QFETCH(int, count);
        Geod g;
        // Along a meridian the geodesic distance is exact enough for the count.
        Json p1 = pt(0.0, 30.0);
        Json p2 = ahead(g, 0.0, 30.0, 0.0, dist);
        TerrainProfile p = profil_olustur(p1, p2, g, step, cap);
        QCOMPARE(int(p.size()), count);
        QCOMPARE(p.lon.size(), p.size());
        QCOMPARE(p.mesafeler.front(), 0.0);
        QCOMPARE(p.mesafeler.back(), p.toplam_m);
        QCOMPARE(p.lat.front(), 0.0);
        QCOMPARE(p.lat.back(), num(p2["lat"]));
        QCOMPARE(p.lon.back(), num(p2["lon"]));
        QVERIFY(std::fabs(p.toplam_m - dist) < 1e-6);
    }

    void sampling_from_settings() {
        Geod g;
        config::set("OLCUM_LOS_ADIM_M", 100.0);
        TerrainProfile p = profil_olustur(pt(0, 0), ahead(g, 0, 0, 0, 1000.0), g);
        QCOMPARE(int(p.size()), 11);
        config::set("OLCUM_LOS_AZAMI_ORNEK", 1e30);  // beyond the integer range: no cap at all
        QCOMPARE(int(profil_olustur(pt(0, 0), ahead(g, 0, 0, 0, 1000.0), g).size()), 11);
        config::set("OLCUM_LOS_ADIM_M", "abc");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 profil_olustur(pt(0, 0), ahead(g, 0, 0, 0, 1000.0), g));
    }

    void azimuth_and_positions() {
        Geod g;
        TerrainProfile west = profil_olustur(pt(0, 0), pt(0, -1), g, 50.0, 3000);
        QCOMPARE(west.azimut, 270.0);
        TerrainProfile south = profil_olustur(pt(1, 0), pt(0, 0), g, 50.0, 3000);
        QCOMPARE(south.azimut, 180.0);
        // A hair west of due north (an azimuth of -6e-15) is 0, neither 360 nor -0.
        for (double dlon : {-1e-16, -0.0}) {
            TerrainProfile north = profil_olustur(pt(0, 0), pt(1, dlon), g, 50.0, 3000);
            QCOMPARE(north.azimut, 0.0);
            QVERIFY(!std::signbit(north.azimut));
        }
        // Samples follow the geodesic and lie on the meridian here.
        for (std::size_t i = 0; i < south.size(); ++i) QVERIFY(std::fabs(south.lon[i]) < 1e-9);
        QVERIFY(south.lat[100] < 1.0 && south.lat[100] > 0.0);
        Json q = profil_sorgu_noktalari(south);
        QCOMPARE(q.size(), south.size());
        QCOMPARE(q[0].begin().key(), std::string("lat"));
        QCOMPARE(num(q[5]["lat"]), south.lat[5]);
    }

    void coincident_points() {
        Geod g;
        TerrainProfile p = profil_olustur(pt(39.5, 32.5), pt(39.5, 32.5), g, 50.0, 3000);
        QCOMPARE(int(p.size()), 2);
        QCOMPARE(p.toplam_m, 0.0);
        QCOMPARE(p.mesafeler[1], 0.0);
        QCOMPARE(p.lat[1], 39.5);
        TerrainLayerResult t = _arazi_katmani(p, {0.0, 0.0}, 10.0, 10.0, 8e6);
        QVERIFY(!t.engelliyor);
        QVERIFY(!t.aciklik_m);
        QVERIFY(!t.to_json().contains("mesafe_m"));
    }

    void bad_points_fail() {
        Geod g;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 profil_olustur(Json{{"lat", 1.0}}, pt(0, 0), g, 50.0, 3000));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 profil_olustur(pt(0, 0), Json{{"lat", "x"}, {"lon", 1}}, g, 50.0, 3000));
    }

    // ---- ray and terrain test ----
    void bulge_and_ray() {
        const double reff = 4.0 / 3.0 * 6371000.0;
        QCOMPARE(values_round(tumsek_m(20000.0, 40000.0, reff)), 23.54);
        QCOMPARE(tumsek_m(0.0, 40000.0, reff), 0.0);
        QCOMPARE(isin_yuksekligi(123.0, 0.0, 7.0, 9.0, reff), 7.0);
        auto v = isin_yuksekligi(std::vector<double>{0.0, 40000.0}, 40000.0, 10.0, 20.0, reff);
        QCOMPARE(v[0], 10.0);
        QCOMPARE(v[1], 20.0);
    }

    void terrain_curvature_40km() {
        Geod g;
        TerrainProfile p = profil_olustur(pt(0, 30), ahead(g, 0, 30, 0, 40000.0), g, 50.0, 3000);
        QCOMPARE(int(p.size()), 801);
        const double reff = 4.0 / 3.0 * 6371000.0;
        std::vector<double> flat(p.size(), 0.0);
        TerrainLayerResult t = _arazi_katmani(p, flat, 10.0, 10.0, reff);
        QVERIFY(t.engelliyor);
        QVERIFY(t.egrilik_belirleyici);
        QCOMPARE(values_round(*t.aciklik_m), -13.54);
        QCOMPARE(t.mesafe_m, p.mesafeler[400]);

        std::vector<double> hill = flat;
        hill[400] = 12.0;
        TerrainLayerResult h = _arazi_katmani(p, hill, 10.0, 10.0, reff);
        QVERIFY(h.engelliyor);
        QVERIFY(!h.egrilik_belirleyici);
        QCOMPARE(h.kot_m, 12.0);
    }

    void terrain_touch_and_ties() {
        Geod g;
        TerrainProfile p = profil_olustur(pt(0, 30), ahead(g, 0, 30, 0, 1000.0), g, 100.0, 3000);
        const double reff = 1e12;  // practically flat
        std::vector<double> t(p.size(), 0.0);
        const double ray3 = isin_yuksekligi(p.mesafeler[3], p.toplam_m, 10.0, 10.0, reff);
        t[3] = ray3;
        TerrainLayerResult r = _arazi_katmani(p, t, 10.0, 10.0, reff);
        QVERIFY(r.engelliyor);  // exactly touching blocks
        QCOMPARE(*r.aciklik_m, 0.0);

        std::vector<double> tie(p.size(), 5.0);
        TerrainLayerResult r2 = _arazi_katmani(p, tie, 10.0, 10.0, 1e300);
        QCOMPARE(r2.mesafe_m, p.mesafeler[1]);  // nearest of equal clearances
        QVERIFY(!r2.engelliyor);
    }

    void position_along_profile() {
        Geod g;
        TerrainProfile p = profil_olustur(pt(0, 30), ahead(g, 0, 30, 0, 1000.0), g, 100.0, 3000);
        auto [la0, lo0] = _profil_konumu(p, -5.0);
        QCOMPARE(la0, p.lat.front());
        QCOMPARE(lo0, p.lon.front());
        auto [la1, lo1] = _profil_konumu(p, 5000.0);
        QCOMPARE(la1, p.lat.back());
        Q_UNUSED(lo1);
        auto [lam, lom] = _profil_konumu(p, 150.0);
        QVERIFY(std::fabs(lam - 0.5 * (p.lat[1] + p.lat[2])) < 1e-12);
        Q_UNUSED(lom);
    }

    // ---- verdict ----
    void verdict_curvature_40km_without_terrain() {
        Geod g;
        Json a = pt(0, 30, 10.0), b = ahead(g, 0, 30, 0, 40000.0, 10.0);
        TerrainProfile p = profil_olustur(a, b, g);
        Json r = sightline_hesapla(a, b, p, Json(nullptr), Json(nullptr), &g);
        QCOMPARE(r["durum"], Json("yok"));
        QCOMPARE(r["nedenler"], Json::array({"egrilik"}));
        QCOMPARE(num(r["mesafe_km"]), 40.0);
        QCOMPARE(num(r["h1_m"]), 10.0);
        QCOMPARE(num(r["h2_m"]), 10.0);
        QCOMPARE(r["h1_yukseltildi"], Json(false));
        QCOMPARE(r["h2_yukseltildi"], Json(false));
        QCOMPARE(num(r["k"]), 1.3333);
        QCOMPARE(num(r["zemin_payi_m"]), 2.0);
        QVERIFY(r["min_aciklik_m"].is_null());
        QVERIFY(r["min_aciklik_km"].is_null());
        QCOMPARE(num(r["egrilik"]["maks_tumsek_m"]), 23.54);
        QCOMPARE(r["egrilik"]["belirleyici"], Json(true));
        QCOMPARE(num(r["egrilik"]["ufuk_aciklik_m"]), -13.54);
        QCOMPARE(r["arazi"],
                 Json({{"durum", "bilinmiyor"}, {"aciklik_m", nullptr}, {"mesafe_km", nullptr}, {"kot_m", nullptr}}));
        QCOMPARE(r["mania"], Json({{"durum", "yok"},
                                   {"sayi", 0},
                                   {"atlanan", 0},
                                   {"uc_noktada", 0},
                                   {"kritik", nullptr},
                                   {"engelleyenler", Json::array()}}));
        const Json& kn = r["kritik_nokta"];
        QCOMPARE(num(kn["lat"]), p.lat[400]);
        QCOMPARE(num(kn["lon"]), p.lon[400]);
        QCOMPARE(num(kn["alt"]), 0.0);
        QCOMPARE(num(kn["mesafe_km"]), 20.0);
        QCOMPARE(num(kn["aciklik_m"]), -13.54);
        QCOMPARE(kn["etiket"], Json("Yer eğriliği"));

        std::vector<std::string> keys;
        for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
        const std::vector<std::string> want = {"durum", "nedenler", "mesafe_km", "h1_m", "h2_m",
                                               "h1_yukseltildi", "h2_yukseltildi", "k", "zemin_payi_m",
                                               "min_aciklik_m", "min_aciklik_km", "egrilik", "arazi",
                                               "mania", "kritik_nokta"};
        QVERIFY(keys == want);
    }

    void verdict_10km_data() {
        QTest::addColumn<int>("terrain");  // 0 none, 1 zeros, 2 one short, 3 with an unread sample
        QTest::addColumn<QString>("durum");
        QTest::addColumn<QString>("arazi_durum");
        QTest::newRow("no terrain") << 0 << "belirsiz" << "bilinmiyor";
        QTest::newRow("flat terrain") << 1 << "var" << "acik";
        QTest::newRow("one short") << 2 << "belirsiz" << "bilinmiyor";
        QTest::newRow("unread sample") << 3 << "belirsiz" << "bilinmiyor";
    }
    void verdict_10km() {
        QFETCH(int, terrain);
        QFETCH(QString, durum);
        QFETCH(QString, arazi_durum);
        Geod g;
        Json a = pt(0, 30, 10.0), b = ahead(g, 0, 30, 0, 10000.0, 10.0);
        TerrainProfile p = profil_olustur(a, b, g);
        Json h = nullptr;
        if (terrain == 1) h = Json(std::vector<double>(p.size(), 0.0));
        if (terrain == 2) h = Json(std::vector<double>(p.size() - 1, 0.0));
        if (terrain == 3) {
            h = Json(std::vector<double>(p.size(), 0.0));
            h[17] = nullptr;  // a height that was not read is not sea level
        }
        Json r = sightline_hesapla(a, b, p, h, Json(nullptr), &g);
        QCOMPARE(QString::fromStdString(r["durum"].get<std::string>()), durum);
        QCOMPARE(QString::fromStdString(r["arazi"]["durum"].get<std::string>()), arazi_durum);
        QCOMPARE(num(r["egrilik"]["maks_tumsek_m"]), 1.47);
        QVERIFY(r["kritik_nokta"].is_null());
        QVERIFY(r["nedenler"].empty());
        if (terrain == 1) {
            QCOMPARE(num(r["arazi"]["aciklik_m"]), 8.53);
            QCOMPARE(num(r["arazi"]["mesafe_km"]), 5.0);
            QCOMPARE(num(r["arazi"]["kot_m"]), 0.0);
            QVERIFY(r["egrilik"]["ufuk_aciklik_m"].is_null());
            QCOMPARE(num(r["min_aciklik_m"]), 8.53);
            QCOMPARE(num(r["min_aciklik_km"]), 5.0);
        } else {
            QCOMPARE(num(r["egrilik"]["ufuk_aciklik_m"]), 8.53);
            QVERIFY(r["min_aciklik_m"].is_null());
        }
    }

    void verdict_bad_terrain_value() {
        Geod g;
        Json a = pt(0, 30, 10.0), b = ahead(g, 0, 30, 0, 1000.0, 10.0);
        TerrainProfile p = profil_olustur(a, b, g);
        Json h = Json(std::vector<double>(p.size(), 0.0));
        h[3] = "high";
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, sightline_hesapla(a, b, p, h));
        h[3] = "4.5";  // numeric text is a height
        Json r = sightline_hesapla(a, b, p, h);
        QCOMPARE(r["durum"], Json("var"));
    }

    void end_points_lifted() {
        Geod g;
        Json a = pt(0, 30, 100.0), b = ahead(g, 0, 30, 0, 1000.0, 152.0);
        TerrainProfile p = profil_olustur(a, b, g);
        std::vector<double> h(p.size(), 150.0);
        Json r = sightline_hesapla(a, b, p, &h, Json(nullptr), &g);
        QCOMPARE(num(r["h1_m"]), 152.0);
        QCOMPARE(r["h1_yukseltildi"], Json(true));
        QCOMPARE(num(r["h2_m"]), 152.0);
        QCOMPARE(r["h2_yukseltildi"], Json(false));  // exactly terrain + margin
        // A missing or unreadable alt counts as 0.
        Json c = pt(0, 30), d = b;
        d["alt"] = "n/a";
        Json r2 = sightline_hesapla(c, d, p, &h, Json(nullptr), &g);
        QCOMPARE(num(r2["h1_m"]), 152.0);
        QCOMPARE(r2["h2_yukseltildi"], Json(true));
    }

    void ridge_blocks() {
        Geod g;
        Json a = pt(0, 30, 20.0), b = ahead(g, 0, 30, 0, 5000.0, 20.0);
        TerrainProfile p = profil_olustur(a, b, g);
        std::vector<double> h(p.size(), 0.0);
        h[40] = 60.0;
        h[41] = 80.0;
        h[42] = 60.0;
        Json r = sightline_hesapla(a, b, p, &h, Json(nullptr), &g);
        QCOMPARE(r["durum"], Json("yok"));
        QCOMPARE(r["nedenler"], Json::array({"arazi"}));
        QCOMPARE(r["arazi"]["durum"], Json("engelliyor"));
        QCOMPARE(r["kritik_nokta"]["etiket"], Json("Arazi"));
        QCOMPARE(num(r["kritik_nokta"]["alt"]), 80.0);
        QCOMPARE(num(r["kritik_nokta"]["mesafe_km"]), num(_yuvarla(p.mesafeler[41] / 1000.0, 3)));
        QCOMPARE(r["egrilik"]["belirleyici"], Json(false));
    }

    void terrain_and_obstacle_both_block_data() {
        QTest::addColumn<double>("obstacle_top");
        QTest::addColumn<QString>("etiket");
        QTest::newRow("obstacle lower clearance") << 120.0 << "Kule";
        QTest::newRow("terrain lower clearance") << 70.0 << "Arazi";
    }
    void terrain_and_obstacle_both_block() {
        QFETCH(double, obstacle_top);
        QFETCH(QString, etiket);
        Geod g;
        Json a = pt(0, 30, 20.0), b = ahead(g, 0, 30, 0, 5000.0, 20.0);
        TerrainProfile p = profil_olustur(a, b, g);
        std::vector<double> h(p.size(), 0.0);
        h[20] = 80.0;  // 1 km out
        Json tower = ahead(g, 0, 30, 0, 3000.0);
        Json obs = Json::array({point_obstacle(num(tower["lat"]), num(tower["lon"]), 30.0, obstacle_top, "Kule")});
        Json r = sightline_hesapla(a, b, p, &h, obs, &g);
        QCOMPARE(r["nedenler"], Json::array({"arazi", "mania"}));
        QCOMPARE(QString::fromStdString(r["kritik_nokta"]["etiket"].get<std::string>()), etiket);
        QCOMPARE(r["mania"]["durum"], Json("engelliyor"));
        QCOMPARE(r["mania"]["engelleyenler"].size(), std::size_t(1));
    }

    void terrain_wins_exact_tie() {
        Geod g;
        Json a = pt(0, 30, 20.0), b = ahead(g, 0, 30, 0, 5000.0, 20.0);
        TerrainProfile p = profil_olustur(a, b, g);
        const double reff = 4.0 / 3.0 * 6371000.0;
        Json tower = ahead(g, 0, 30, 0, 3000.0);
        Json obs = Json::array({point_obstacle(num(tower["lat"]), num(tower["lon"]), 30.0, 100.0, "Kule")});
        // Find the obstacle's clearance, then give the terrain exactly the same one.
        Json layer = _mania_katmani(obs, a, b, p, 20.0, 20.0, reff, &g);
        const double c = num(layer["kritik"]["aciklik_m"]);
        std::vector<double> h(p.size(), 0.0);
        h[20] = isin_yuksekligi(p.mesafeler[20], p.toplam_m, 20.0, 20.0, reff) - c;
        Json r = sightline_hesapla(a, b, p, &h, obs, &g);
        QCOMPARE(r["kritik_nokta"]["etiket"], Json("Arazi"));
    }

    void obstacles_not_blocking() {
        Geod g;
        Json a = pt(0, 30, 50.0), b = ahead(g, 0, 30, 0, 5000.0, 50.0);
        TerrainProfile p = profil_olustur(a, b, g);
        std::vector<double> h(p.size(), 0.0);
        Json tower = ahead(g, 0, 30, 0, 2500.0);
        Json obs = Json::array({point_obstacle(num(tower["lat"]), num(tower["lon"]), 20.0, 45.0, "Kule")});
        Json r = sightline_hesapla(a, b, p, &h, obs, &g);
        QCOMPARE(r["durum"], Json("var"));
        QCOMPARE(r["mania"]["durum"], Json("acik"));
        QVERIFY(r["mania"]["engelleyenler"].empty());
        QCOMPARE(r["mania"]["kritik"]["ad"], Json("Kule"));
        QVERIFY(num(r["mania"]["kritik"]["aciklik_m"]) > 3.0);
        // The obstacle's clearance (about 4.6 m) is below the terrain's (about 49.6 m).
        QCOMPARE(num(r["min_aciklik_m"]), num(r["mania"]["kritik"]["aciklik_m"]));
        std::vector<std::string> keys;
        for (auto it = r["mania"]["kritik"].begin(); it != r["mania"]["kritik"].end(); ++it)
            keys.push_back(it.key());
        QVERIFY((keys == std::vector<std::string>{"ad", "sinif", "mesafe_km", "aciklik_m", "tepe_msl_m"}));
    }

    void zero_length_and_short_segments() {
        Geod g;
        Json a = pt(39, 32, 10.0);
        TerrainProfile p0 = profil_olustur(a, a, g);
        Json tower = point_obstacle(39.0, 32.0, 100.0, 500.0);
        std::vector<double> h0(2, 0.0);
        Json r = sightline_hesapla(a, a, p0, &h0, Json::array({tower}), &g);
        QCOMPARE(num(r["mesafe_km"]), 0.0);
        QCOMPARE(num(r["egrilik"]["maks_tumsek_m"]), 0.0);
        QCOMPARE(r["durum"], Json("var"));
        QCOMPARE(r["arazi"]["durum"], Json("acik"));
        QVERIFY(r["arazi"]["aciklik_m"].is_null());
        QCOMPARE(r["mania"]["sayi"], Json(0));
        Json r2 = sightline_hesapla(a, a, p0, Json(nullptr));
        QCOMPARE(r2["durum"], Json("belirsiz"));

        // Shorter than one step: 2 samples, terrain cannot block.
        Json b = ahead(g, 39, 32, 10, 40.0, 10.0);
        TerrainProfile p1 = profil_olustur(a, b, g);
        std::vector<double> high(2, 0.0);
        Json r3 = sightline_hesapla(a, b, p1, &high, Json(nullptr), &g);
        QCOMPARE(r3["durum"], Json("var"));
    }

    void k_reported() {
        Geod g;
        Json a = pt(0, 30, 10.0), b = ahead(g, 0, 30, 0, 1000.0, 10.0);
        TerrainProfile p = profil_olustur(a, b, g);
        QCOMPARE(num(sightline_hesapla(a, b, p, nullptr, Json(nullptr), &g, 1.0)["k"]), 1.0);
        config::set("K_FACTOR_DEFAULT", "x");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, sightline_hesapla(a, b, p));
    }

    // ---- obstacles ----
    void prepare_point_obstacles() {
        Json recs = Json::array({
            {{"lat", 39.0}, {"lon", 32.0}},
            {{"lat", "39.1"}, {"lon", 32.1}, {"radius", -5}, {"alt_msl", 100}, {"height", 20},
             {"name", "Anten"}, {"type", "antenna"}},
            {{"lat", 39.2}, {"lon", 32.2}, {"radius", 0}, {"name", 7}},
            {{"lat", nullptr}, {"lon", 32.0}},
            "not a record",
        });
        Json out = engelleri_hazirla(recs, nullptr);
        QCOMPARE(out.size(), std::size_t(3));
        QCOMPARE(out[0], Json({{"tur", "nokta"}, {"ad", "Mania"}, {"sinif", "obstacle"}, {"lat", 39.0},
                               {"lon", 32.0}, {"yaricap_m", 15.0}, {"tepe_msl_m", 50.0}}));
        QCOMPARE(num(out[1]["yaricap_m"]), 0.0);
        QCOMPARE(num(out[1]["tepe_msl_m"]), 120.0);
        QCOMPARE(out[1]["ad"], Json("Anten"));
        QCOMPARE(out[1]["sinif"], Json("antenna"));
        QCOMPARE(out[2]["ad"], Json("7"));
        QVERIFY(engelleri_hazirla().empty());
    }

    void prepare_drawn_obstacles() {
        auto shape = [](Json type, Json ring) {
            return Json{{"properties", {{"type", type}, {"name", "Bina"}, {"alt_msl", 900}, {"extrudedHeight", 30}}},
                        {"geometry", {{"type", "Polygon"}, {"coordinates", Json::array({ring})}}}};
        };
        Json mixed = Json::array({Json{{"lon", 32.0}, {"lat", 39.0}}, Json::array({32.1, 39.0, 5.0}),
                                  Json{{"lon", 32.1}, {"lat", "abc"}}, Json::array({32.1, 39.1}),
                                  Json::array({32.0})});
        Json shapes = Json::array({shape("obstacle", mixed), shape("restricted", mixed), shape("polygon", mixed),
                                   shape("wind_turbine", Json::array({Json::array({1, 2}), Json::array({3, 4})})),
                                   Json{{"properties", {{"type", "wind_turbine"}}},
                                        {"geometry", {{"coordinates", Json::array({Json::array({Json::array({0, 0}), Json::array({1, 0}), Json::array({1, 1})})})}}}}});
        Json pts = Json::array({{{"lat", 1.0}, {"lon", 1.0}}});
        Json out = engelleri_hazirla(pts, shapes);
        QCOMPARE(out.size(), std::size_t(3));
        QCOMPARE(out[0]["tur"], Json("nokta"));  // point obstacles first
        QCOMPARE(out[1]["tur"], Json("poligon"));
        QCOMPARE(out[1]["halka"], Json::array({Json::array({32.0, 39.0}), Json::array({32.1, 39.0}),
                                               Json::array({32.1, 39.1})}));
        QCOMPARE(num(out[1]["taban_msl_m"]), 900.0);
        QCOMPARE(num(out[1]["boy_m"]), 30.0);
        QCOMPARE(num(out[1]["tepe_msl_m"]), 930.0);
        QCOMPARE(out[2]["ad"], Json("Poligon Mania"));
        QCOMPARE(out[2]["sinif"], Json("wind_turbine"));
        QCOMPARE(num(out[2]["tepe_msl_m"]), 50.0);

        // A point geometry's coordinates cannot be a ring.
        Json bad = Json::array({Json{{"properties", {{"type", "obstacle"}}},
                                     {"geometry", {{"coordinates", Json::array({32.0, 39.0})}}}}});
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, engelleri_hazirla(nullptr, bad));
    }

    void polygon_bases_from_corner_heights() {
        Json obs = Json::array({point_obstacle(0, 0, 10, 50),
                                polygon_obstacle(Json::array({Json::array({0, 0}), Json::array({1, 0}), Json::array({1, 1})}), 30.0),
                                polygon_obstacle(Json::array({Json::array({2, 0}), Json::array({3, 0}), Json::array({3, 1}), Json::array({2, 1})}), 10.0)});
        obs[1]["taban_msl_m"] = 100.0;
        obs[1]["tepe_msl_m"] = 130.0;
        Json corners = poligon_kose_noktalari(obs);
        QCOMPARE(corners.size(), std::size_t(7));
        QCOMPARE(corners[3], Json({{"lat", 0.0}, {"lon", 2.0}}));

        // All null, or all at or below the base: the top stays.
        poligon_tabanlarini_uygula(obs, Json::array({nullptr, nullptr, nullptr}));
        QCOMPARE(num(obs[1]["tepe_msl_m"]), 130.0);
        poligon_tabanlarini_uygula(obs, Json::array({90, 100, nullptr, -5, nullptr, nullptr, nullptr}));
        QCOMPARE(num(obs[1]["tepe_msl_m"]), 130.0);
        QCOMPARE(num(obs[2]["tepe_msl_m"]), 10.0);
        // One corner above the base lifts the prism; twice gives the same.
        for (int i = 0; i < 2; ++i) {
            poligon_tabanlarini_uygula(obs, Json::array({90, "120.5", nullptr, 7, 3, nullptr, 1}));
            QCOMPARE(num(obs[1]["tepe_msl_m"]), 150.5);
            QCOMPARE(num(obs[2]["tepe_msl_m"]), 17.0);
            QCOMPARE(num(obs[1]["taban_msl_m"]), 100.0);
        }
        QCOMPARE(num(obs[0]["tepe_msl_m"]), 50.0);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 poligon_tabanlarini_uygula(obs, Json::array({"high"})));
    }

    void point_obstacle_worked_example() {
        Geod g;
        Json a = pt(0, 30), b = ahead(g, 0, 30, 0, 10000.0);
        TerrainProfile p = profil_olustur(a, b, g);
        QCOMPARE(p.azimut, 0.0);
        Json c = ahead(g, 0, 30, 0.5729578, 5000.0);
        Json obs = point_obstacle(num(c["lat"]), num(c["lon"]), 60.0, 95.0);
        auto iv = _nokta_mania_araligi(obs, a, p, &g);
        QCOMPARE(iv.size(), std::size_t(1));
        QVERIFY(std::fabs(iv[0].first - 4966.58) < 0.01);
        QVERIFY(std::fabs(iv[0].second - 5032.92) < 0.01);
        const double reff = 4.0 / 3.0 * 6371000.0;
        Json layer = _mania_katmani(Json::array({obs}), a, b, p, 100.0, 100.0, reff, &g);
        QCOMPARE(layer["sayi"], Json(1));
        QVERIFY(layer["engelleyenler"].empty());
        QVERIFY(std::fabs(num(layer["kritik"]["mesafe_m"]) - 5032.92) < 0.01);
        QVERIFY(std::fabs(num(layer["kritik"]["aciklik_m"]) - 3.5286) < 0.001);
    }

    void point_obstacle_geometry_cases() {
        Geod g;
        Json a = pt(0, 30), b = ahead(g, 0, 30, 0, 10000.0);
        TerrainProfile p = profil_olustur(a, b, g);
        // Cross-track distance equal to the radius: a single touching point.
        Json c = ahead(g, 0, 30, 0.5729578, 5000.0);
        auto first = _nokta_mania_araligi(point_obstacle(num(c["lat"]), num(c["lon"]), 60.0, 0.0), a, p, &g);
        const double cross = std::sqrt(std::pow(first[0].second - first[0].first, 2) / -4.0 + 3600.0);
        auto touch = _nokta_mania_araligi(point_obstacle(num(c["lat"]), num(c["lon"]), cross + 1e-7, 0.0), a, p, &g);
        QCOMPARE(touch.size(), std::size_t(1));
        QVERIFY(std::fabs(touch[0].second - touch[0].first) < 0.5);
        // Behind the first point or beyond the second: nothing.
        Json behind = ahead(g, 0, 30, 180.0, 500.0);
        QVERIFY(_nokta_mania_araligi(point_obstacle(num(behind["lat"]), num(behind["lon"]), 100.0, 0.0), a, p, &g).empty());
        Json beyond = ahead(g, 0, 30, 0.0, 10500.0);
        QVERIFY(_nokta_mania_araligi(point_obstacle(num(beyond["lat"]), num(beyond["lon"]), 100.0, 0.0), a, p, &g).empty());
        // Counted nowhere.
        Json layer = _mania_katmani(Json::array({point_obstacle(num(behind["lat"]), num(behind["lon"]), 100.0, 1e4)}),
                                    a, b, p, 10, 10, 8e6, &g);
        QCOMPARE(layer["sayi"], Json(0));
        QCOMPARE(layer["uc_noktada"], Json(0));
    }

    void obstacle_at_an_end_point() {
        Geod g;
        Json a = pt(0, 30), b = ahead(g, 0, 30, 0, 10000.0);
        TerrainProfile p = profil_olustur(a, b, g);
        Json near_a = ahead(g, 0, 30, 90.0, 14.999);
        Json square = Json::array({Json::array({29.99, 0.08}), Json::array({30.01, 0.08}),
                                   Json::array({30.01, num(b["lat"])}), Json::array({29.99, num(b["lat"])})});
        Json obs = Json::array({point_obstacle(num(near_a["lat"]), num(near_a["lon"]), 15.0, 1e4),
                                polygon_obstacle(square, 1e4)});
        Json layer = _mania_katmani(obs, a, b, p, 10, 10, 8e6, &g);
        QCOMPARE(layer["uc_noktada"], Json(2));  // rim and boundary count as inside
        QCOMPARE(layer["sayi"], Json(0));
        QVERIFY(layer["kritik"].is_null());
    }

    void obstacle_layer_order_ties_and_touch() {
        Geod g;
        Json a = pt(0, 30), b = ahead(g, 0, 30, 0, 10000.0);
        TerrainProfile p = profil_olustur(a, b, g);
        const double reff = 4.0 / 3.0 * 6371000.0;
        Json far = ahead(g, 0, 30, 0, 8000.0), near = ahead(g, 0, 30, 0, 2000.0);
        Json far_o = point_obstacle(num(far["lat"]), num(far["lon"]), 10.0, 500.0, "Uzak");
        Json near_o = point_obstacle(num(near["lat"]), num(near["lon"]), 10.0, 500.0, "Yakin");
        Json layer = _mania_katmani(Json::array({far_o, near_o}), a, b, p, 100, 100, reff, &g);
        QCOMPARE(layer["engelleyenler"][0]["ad"], Json("Yakin"));
        QCOMPARE(layer["engelleyenler"][1]["ad"], Json("Uzak"));
        // Equal clearances: the first in list order is critical.
        Json twin = near_o;
        twin["ad"] = "Ikiz";
        QCOMPARE(_mania_katmani(Json::array({near_o, twin}), a, b, p, 100, 100, reff, &g)["kritik"]["ad"],
                 Json("Yakin"));
        QCOMPARE(_mania_katmani(Json::array({twin, near_o}), a, b, p, 100, 100, reff, &g)["kritik"]["ad"],
                 Json("Ikiz"));

        // Exactly touching the top blocks.
        Json mid = ahead(g, 0, 30, 0, 5000.0);
        Json o = point_obstacle(num(mid["lat"]), num(mid["lon"]), 10.0, 0.0, "T");
        auto iv = _nokta_mania_araligi(o, a, p, &g);
        const double top = std::min(isin_yuksekligi(iv[0].first, p.toplam_m, 100, 100, reff),
                                    isin_yuksekligi(iv[0].second, p.toplam_m, 100, 100, reff));
        o["tepe_msl_m"] = top;
        Json l2 = _mania_katmani(Json::array({o}), a, b, p, 100, 100, reff, &g);
        QCOMPARE(num(l2["kritik"]["aciklik_m"]), 0.0);
        QCOMPARE(l2["engelleyenler"].size(), std::size_t(1));
    }

    void polygon_crossings() {
        Geod g;
        Json a = pt(0, 30), b = pt(0.1, 30);
        TerrainProfile p = profil_olustur(a, b, g);
        const double reff = 4.0 / 3.0 * 6371000.0;
        // A "U" whose two arms the path crosses.
        Json u = Json::array({Json::array({29.99, 0.02}), Json::array({30.01, 0.02}), Json::array({30.01, 0.08}),
                              Json::array({29.99, 0.08}), Json::array({29.99, 0.07}), Json::array({30.005, 0.07}),
                              Json::array({30.005, 0.03}), Json::array({29.99, 0.03})});
        auto iv = _poligon_mania_araliklari(polygon_obstacle(u, 10.0), p);
        QVERIFY(iv.has_value());
        QCOMPARE(iv->size(), std::size_t(2));
        const double m_per_deg = p.toplam_m / 0.1;
        QVERIFY(std::fabs((*iv)[0].first - 0.02 * m_per_deg) < 5.0);
        QVERIFY(std::fabs((*iv)[0].second - 0.03 * m_per_deg) < 5.0);
        QVERIFY(std::fabs((*iv)[1].first - 0.07 * m_per_deg) < 5.0);
        QVERIFY(p.hat != nullptr);  // the line is kept for the next polygon

        // The lowest ray of all four ends decides.
        Json layer = _mania_katmani(Json::array({polygon_obstacle(u, 10.0)}), a, b, p, 10, 10, reff, &g);
        const double expect = isin_yuksekligi((*iv)[1].first, p.toplam_m, 10, 10, reff) - 10.0;
        QVERIFY(std::fabs(num(layer["kritik"]["aciklik_m"]) - expect) < 1e-9);
        QCOMPARE(layer["engelleyenler"].size(), std::size_t(1));

        // Touching a corner only: a single-point interval.
        Json tri = Json::array({Json::array({30.0, 0.05}), Json::array({30.01, 0.04}), Json::array({30.01, 0.06})});
        auto touch = _poligon_mania_araliklari(polygon_obstacle(tri, 10.0), p);
        QCOMPARE(touch->size(), std::size_t(1));
        QVERIFY(std::fabs((*touch)[0].first - (*touch)[0].second) < 1e-6);

        // A bow-tie ring is repaired before the test.
        Json bow = Json::array({Json::array({29.99, 0.04}), Json::array({30.01, 0.06}), Json::array({30.01, 0.04}),
                                Json::array({29.99, 0.06})});
        auto rep = _poligon_mania_araliklari(polygon_obstacle(bow, 10.0), p);
        QVERIFY(!rep->empty());

        // Far away: nothing.
        Json away = Json::array({Json::array({31, 1}), Json::array({31.1, 1}), Json::array({31.1, 1.1})});
        QVERIFY(_poligon_mania_araliklari(polygon_obstacle(away, 10.0), p)->empty());
    }

    void empty_obstacle_layers() {
        Geod g;
        Json a = pt(0, 30), b = pt(0.01, 30);
        TerrainProfile p = profil_olustur(a, b, g);
        Json want = {{"sayi", 0}, {"engelleyenler", Json::array()}, {"kritik", nullptr}, {"atlanan", 0}, {"uc_noktada", 0}};
        QCOMPARE(_mania_katmani(nullptr, a, b, p, 1, 1, 8e6, &g), want);
        QCOMPARE(_mania_katmani(Json::array(), a, b, p, 1, 1, 8e6, &g), want);
        Json obs = Json::array({point_obstacle(0.005, 30, 10, 1e4)});
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, _mania_katmani(obs, a, b, p, 1, 1, 8e6, nullptr));
    }

private:
    static double values_round(double v) { return num(_yuvarla(v, 2)); }
};

QTEST_GUILESS_MAIN(TestSightline)
#include "test_sightline.moc"
