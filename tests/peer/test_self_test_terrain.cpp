// The self-test's server terrain, coverage and detection sections against a
// local peer that serves a seeded elevation file over pinned HTTPS, and the
// local terrain section's clean-up on every path.
#include "config.h"
#include "terrain/terrain_fetch.h"
#include "terrain/terrain_source.h"
#include "utils/json_text.h"
#include "utils/self_test.h"
#include "window/self_test_checks.h"

#include "support/geotiff_fixture.h"
#include "support/peer_fixture.h"

#include <QDir>
#include <QtTest>

#include <cmath>
#include <fstream>
#include <limits>

namespace gf = geotiff_fixture;
namespace stc = self_test_checks;

namespace {

// Names of the local terrain section's temporary folders. A test takes this list before and after
// a run and compares the two, so folders already there from elsewhere do not count as left behind.
QStringList dem_folders() {
    return QDir(QDir::tempPath()).entryList({"kirvo_paket_dem_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// The raster spans one degree each way (200 pixels of 0.005°) from 40 N, 32 E, so 39.5, 32.5 is
// its centre; an altitude of 930 m puts the radar 30 m above the 900 m top.
Json radar() {
    // On the hill's top (900 m), the mast above it.
    return Json{{"name", "Paket"}, {"lat", 39.5}, {"lon", 32.5}, {"alt", 930.0}, {"range", 40.0}};
}

// 200 route points 300 m apart, eastwards from near the radar.
Json route(int n = 200) {
    // Longitudes run from 32.2 to 32.2 + 199 × 0.0035 = 32.8965, short of the raster's east edge
    // at 33.0, so with the default count each point has terrain under it. Raising n past 229 would
    // take the route off the file.
    Json r = Json::array();
    for (int i = 0; i < n; ++i) r.push_back(Json{{"lat", 39.45}, {"lon", 32.2 + i * 0.0035}, {"alt", 3000.0}});
    return r;
}

}  // namespace

// One peer and one elevation file serve the whole class, while config overrides, the reader
// factory and the shared terrain source are reset before each test and each data row. A test that
// needs terrain must therefore call open_server itself before it runs an engine section; nothing
// carries over from the test before.
class TestSelfTestTerrain : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    // Filled once in initTestCase and written to the served file. It is kept so that expected
    // heights come from the same pixels the server hands out.
    gf::Raster raster_;

    // The argument true asks for the HTTPS address; the plain HTTP row builds its own address with
    // false.
    std::string url(const std::string& name = "paket.tif") const {
        return peer_->server().url_localhost(true) + "/dem/" + name;
    }
    const std::string& pin() const { return peer_->server().pin_sha256(); }
    // A complete input for the three sections, which tests copy and then change or erase from. It
    // leaves out "noktalar", "azimut", "adim_m" and "hava" on purpose of testing defaults: a test
    // that wants heights read has to add its own points.
    Json input() const {
        return Json{{"dem_url", url()},
                    {"pin", pin()},
                    {"kapsama", Json{{"radar", radar()}, {"irtifalar_m", Json::array({100.0, 1000.0})}}},
                    {"tespit", Json{{"radar", radar()}, {"rota", route()}, {"rcs", Json{{"angle_rcs", Json{{"0", 10.0}}}}}}}};
    }
    // The section as the runner sees it: a loaded reader kept, or not.
    std::pair<Json, std::shared_ptr<void>> open_server(const Json& girdi) { return stc::_sunucu_dem_sinavi(girdi); }

private Q_SLOTS:
    // The peer has to be up before the file is written, since the file goes into the peer's own
    // data folder.
    void initTestCase() {
        stc::_qt_uygulamasi();
        peer_ = std::make_unique<peer_fixture::PeerFixture>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        raster_ = gf::hill(200, 200, 900.0);
        // These three values place the pixels on the map: 200 × 0.005° = 1°, so the file covers 39
        // to 40 N and 32 to 33 E. The radar, the route and the test points all depend on that
        // extent.
        raster_.west = 32.0;
        raster_.north = 40.0;
        raster_.pixel_deg = 0.005;
        const std::string dir = peer_->server().data_dir() + "/dem";
        QVERIFY(QDir().mkpath(QString::fromStdString(dir)));
        gf::write(dir + "/paket.tif", raster_);
    }
    // QtTest calls this before each data row as well. Without it, a DEM_PATH or the 400 ms
    // DEM_TIMEOUT_MS set during one test, or a reader it installed, would reach the next one and
    // could make a "no reader" check fail.
    void init() {
        config::reset_overrides();
        terrain_fetch::_fabrikayi_sifirla();
        terrain_source::_reset_terrain_source();
    }
    // The terrain side is reset and shut down first and the peer goes last, so no reader is left
    // working against a server that has already been destroyed.
    void cleanupTestCase() {
        terrain_fetch::_fabrikayi_sifirla();
        terrain_source::_reset_terrain_source();
        terrain_fetch::_kapat();
        peer_.reset();
    }

    // ---- local terrain: the folder goes on every path
    void local_terrain_folder_goes_on_every_path() {
        // Taken before the first run, and compared again after the good run and after both broken
        // ones.
        const QStringList before = dem_folders();
        Json ok = stc::_yerel_dem_sinavi();
        QCOMPARE(json_text::compact(ok["okunan"]), std::string("[126.0,193.0,219.0,100.0]"));
        QVERIFY(ok["ayni"].get<bool>());
        QVERIFY(!ok.contains("kalan_klasor"));
        QCOMPARE(dem_folders(), before);
        // A failure between the write and the read still removes the folder.
        stc::_yerel_dem_araya_gir = [](const std::string&) { throw std::runtime_error("okuma bozuldu"); };
        // The hook runs once the file is written and before it is read, so the exception leaves
        // the section at the point where the folder exists. It must reach the caller, and the
        // folder must still go.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, stc::_yerel_dem_sinavi());
        // A file the reader cannot open: zeros, no system, and still no folder left.
        stc::_yerel_dem_araya_gir = [](const std::string& f) { std::ofstream(f, std::ios::trunc) << "bozuk"; };
        Json broken = stc::_yerel_dem_sinavi();
        // The hook is global to the section; left set, it would overwrite the file with "bozuk" in
        // any later run of the local terrain section in this process.
        stc::_yerel_dem_araya_gir = nullptr;
        QVERIFY(broken["crs"].is_null());
        QCOMPARE(json_text::compact(broken["okunan"]), std::string("[0.0,0.0,0.0,0.0]"));
        QVERIFY(!broken["ayni"].get<bool>());
        QCOMPARE(dem_folders(), before);
    }

    // ---- server terrain
    void server_terrain_reads_and_installs_the_reader() {
        // Points at pixel centres, so the expected height is the pixel's own value with no share
        // from its neighbours.
        const gf::LatLon a = gf::pixel_center(raster_, 10, 20), b = gf::pixel_center(raster_, 150, 3);
        Json girdi = input();
        girdi["noktalar"] = Json::array({Json::array({a.lat, a.lon}), Json::array({b.lat, b.lon})});
        auto [sonuc, okuyucu] = open_server(girdi);
        QVERIFY(sonuc["yuklendi"].get<bool>());
        QVERIFY(sonuc["acilis_sn"].is_number());
        QVERIFY2(sonuc["acilis_sn"].get<double>() < 1.0, json_text::compact(sonuc).c_str());
        qInfo("acilis_sn %.3f", sonuc["acilis_sn"].get<double>());
        QCOMPARE(sonuc["yukseklikler"][0].get<double>(), gf::value_at(raster_, 10, 20));
        QCOMPARE(sonuc["yukseklikler"][1].get<double>(), gf::value_at(raster_, 150, 3));
        QVERIFY(okuyucu);
        // The reader comes back as a shared_ptr<void>, so identity is checked by address: the
        // object returned has to be the very one installed as the shared source, not a second
        // reader on the same file.
        QCOMPARE(static_cast<void*>(terrain_source::current_terrain_source().get()), okuyucu.get());
        // No points: [] and the reader still installed.
        terrain_source::_reset_terrain_source();
        // The source was reset just above, so the reader found afterwards can only come from this
        // second call.
        auto [bos, okuyucu2] = open_server(input());
        QCOMPARE(json_text::compact(bos["yukseklikler"]), std::string("[]"));
        QVERIFY(okuyucu2);
        QCOMPARE(static_cast<void*>(terrain_source::current_terrain_source().get()), okuyucu2.get());
    }

    void server_terrain_without_a_reader_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // 64 characters is the length of a SHA-256 in hex, so this pin has the right form and
        // fails only by not matching; the next two rows have the wrong form.
        QTest::newRow("wrong pin") << "pin" << QString(64, 'a');
        QTest::newRow("pin of the wrong length") << "pin" << "abc";
        QTest::newRow("empty pin") << "pin" << "";
        QTest::newRow("plain http") << "dem_url" << "http://";
    }
    void server_terrain_without_a_reader() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        Json girdi = input();
        girdi[field.toStdString()] =
            value == "http://" ? peer_->server().url_localhost(false) + "/dem/paket.tif" : value.toStdString();
        // A point is asked for so that the missing "yukseklikler" below means no reader. With a
        // reader and no points the key would be there, holding [].
        girdi["noktalar"] = Json::array({Json::array({39.5, 32.5})});
        const long long before = peer_->server().request_count();
        auto [sonuc, okuyucu] = open_server(girdi);
        QVERIFY(!sonuc["yuklendi"].get<bool>());
        QVERIFY(sonuc["acilis_sn"].is_number());
        QVERIFY(!sonuc.contains("yukseklikler"));
        QVERIFY(!okuyucu);
        QVERIFY(!terrain_source::current_terrain_source());
        // An empty pin or a plain HTTP address has to be turned down before anything is sent, so
        // the peer's count must not move. The other two rows make no claim about the count.
        if (value == "http://" || value.isEmpty()) QCOMPARE(peer_->server().request_count(), before);
    }

    // The points are kept as JSON text and parsed in the test, which lets one row carry a bare
    // NaN. The error column holds only a part of the expected message.
    void server_terrain_bad_input_fails_the_section_data() {
        QTest::addColumn<QString>("noktalar");
        QTest::addColumn<QString>("error");
        QTest::newRow("three values") << "[[39.5, 32.5, 1]]" << "2 değer bekleniyordu, 3 geldi";
        QTest::newRow("text coordinate") << "[[\"39.5\", 32.5]]" << "bir sayı değil";
        QTest::newRow("NaN coordinate") << "[[NaN, 32.5]]" << "sonlu değil";
        QTest::newRow("not a list") << "{\"a\": 1}" << "liste olmalı";
    }
    void server_terrain_bad_input_fails_the_section() {
        QFETCH(QString, noktalar);
        QFETCH(QString, error);
        Json girdi = input();
        girdi["noktalar"] = json_text::loads(noktalar.toStdString());
        self_test::Kosucu k;
        std::shared_ptr<void> kept;
        // The section runs inside the runner, which turns its exception into "tamam": false and a
        // "hata" text. kept is assigned only if open_server returns, so it stays empty when the
        // input is refused.
        k.kos("sunucu_dem", [&] {
            auto r = open_server(girdi);
            kept = r.second;
            return r.first;
        });
        const Json& e = k.bolumler()["sunucu_dem"];
        QVERIFY(!e["tamam"].get<bool>());
        QVERIFY2(e["hata"].get<std::string>().find(error.toStdString()) != std::string::npos, e["hata"].dump().c_str());
        QVERIFY(!kept);
        // The address and pin are good here, so this shows that bad points alone must leave no
        // reader installed.
        QVERIFY(!terrain_source::current_terrain_source());
    }

    // Each path names the key to remove, its parts split by slashes. The expected error gives the
    // key's place within its section: a top-level or section key alone, a nested one as
    // 'radar.lat', a list item as 'rota[0].alt'.
    void missing_keys_name_the_key_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("no dem_url") << "sunucu_dem" << "dem_url" << "KeyError: 'dem_url'";
        QTest::newRow("no pin") << "sunucu_dem" << "pin" << "KeyError: 'pin'";
        QTest::newRow("no kapsama") << "kapsama" << "kapsama" << "KeyError: 'kapsama'";
        QTest::newRow("no altitudes") << "kapsama" << "kapsama/irtifalar_m" << "KeyError: 'irtifalar_m'";
        QTest::newRow("radar without lat") << "kapsama" << "kapsama/radar/lat" << "KeyError: 'radar.lat'";
        QTest::newRow("no rcs") << "tespit" << "tespit/rcs" << "KeyError: 'rcs'";
        QTest::newRow("route point without alt") << "tespit" << "tespit/rota/0/alt" << "KeyError: 'rota[0].alt'";
    }
    void missing_keys_name_the_key() {
        QFETCH(QString, section);
        QFETCH(QString, path);
        QFETCH(QString, error);
        Json girdi = input();
        Json* at = &girdi;
        const QStringList parts = path.split('/');
        // Walks down to the parent of the last part, taking a numeric part as a list index. For
        // "tespit/rota/0/alt" it steps through tespit, rota and item 0, and "alt" is then erased
        // from that item.
        for (int i = 0; i + 1 < parts.size(); ++i) {
            bool num = false;
            const int idx = parts[i].toInt(&num);
            at = num ? &(*at)[std::size_t(idx)] : &(*at)[parts[i].toStdString()];
        }
        at->erase(parts.last().toStdString());
        self_test::Kosucu k;
        const std::string s = section.toStdString();
        // No reader is opened for the coverage and detection rows, so the missing key has to be
        // reported even with no terrain loaded.
        k.kos(s, [&] {
            if (s == "sunucu_dem") return open_server(girdi).first;
            return s == "kapsama" ? stc::_kapsama_sinavi(girdi) : stc::_tespit_sinavi(girdi);
        });
        const Json& e = k.bolumler()[s];
        QVERIFY(!e["tamam"].get<bool>());
        QCOMPARE(e["hata"].get<std::string>(), error.toStdString());
    }

    // ---- the engines over the pinned terrain
    void engines_over_the_server_terrain() {
        const Json girdi = input();
        // Both engine sections below use the shared source this call installs; without it they
        // would turn to the page for heights.
        QVERIFY(open_server(girdi).second);
        const Json kapsama = stc::_kapsama_sinavi(girdi);
        QVERIFY2(kapsama["hata"].is_null(), json_text::compact(kapsama["hata"]).c_str());
        QCOMPARE(kapsama["cesiuma_dustu"].get<bool>(), false);
        QVERIFY(kapsama["radar_ground_m"].is_number());
        QVERIFY(kapsama["radar_ground_m"].get<double>() > 0.0);
        QCOMPARE(kapsama["coverage"].size(), std::size_t(2));
        // The input sets no "azimut", so each of the two altitudes gets the default 36 ranges.
        for (const auto& [alt, ranges] : kapsama["coverage"].items()) QCOMPARE(ranges.size(), std::size_t(36));
        QVERIFY2(kapsama["sure_sn"].get<double>() < 5.0, json_text::compact(kapsama["sure_sn"]).c_str());
        qInfo("kapsama sure_sn %.3f", kapsama["sure_sn"].get<double>());
        QCOMPARE(config::get_string("DEM_PATH", ""), url());
        QVERIFY(config::get_bool("USE_LOCAL_DEM", false));

        const Json tespit = stc::_tespit_sinavi(girdi);
        QVERIFY2(tespit["hata"].is_null(), json_text::compact(tespit["hata"]).c_str());
        // Zero page requests means the reader answered for all heights; the fallback test sees
        // this same counter rise.
        QCOMPARE(tespit["cesium_istegi"].get<long long>(), 0LL);
        QCOMPARE(tespit["hizli_yol_taklit_sanildi"].get<bool>(), false);
        QVERIFY(tespit["sonuc"].is_array());
        QVERIFY(!tespit["sonuc"].empty());
        qInfo("tespit (200 points) sure_sn %.3f", tespit["sure_sn"].get<double>());
    }

    void weather_and_defaults() {
        const Json girdi = input();
        QVERIFY(open_server(girdi).second);
        Json with = girdi;
        // Eight azimuths must give eight ranges per altitude instead of 36, which shows that the
        // setting reaches the engine.
        with["kapsama"]["azimut"] = 8;
        with["kapsama"]["adim_m"] = 1200.0;
        with["kapsama"]["hava"] = Json{{"rain_mmh", 10.0}, {"cloud_cover", 0.5}};
        const Json k = stc::_kapsama_sinavi(with);
        QVERIFY(k["hata"].is_null());
        for (const auto& [alt, ranges] : k["coverage"].items()) QCOMPARE(ranges.size(), std::size_t(8));
        // "hava" absent: the engine's own default weather; a run still completes.
        const Json t = stc::_tespit_sinavi(girdi);
        QVERIFY(t["hata"].is_null());
        // A route given as an object fails the section.
        Json bad = girdi;
        bad["tespit"]["rota"] = Json{{"lat", 39.0}};
        // A wrongly shaped route is thrown to the caller, unlike an engine's own failure, which
        // comes back in "hata".
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, stc::_tespit_sinavi(bad));
        // No altitudes: the engine's own refusal or an error, never a crash.
        Json empty_alts = girdi;
        empty_alts["kapsama"]["irtifalar_m"] = Json::array();
        // Several outcomes pass: a message in "hata", a coverage object, or an exception derived
        // from std::exception.
        try {
            const Json r = stc::_kapsama_sinavi(empty_alts);
            QVERIFY(!r["hata"].is_null() || r["coverage"].is_object());
        } catch (const std::exception&) {
        }
    }

    // The shared reader no longer loaded: coverage falls back on the page and
    // stops; detection is answered with no heights and completes.
    void engines_fall_back_when_the_reader_is_gone() {
        const Json girdi = input();
        auto [sonuc, okuyucu] = open_server(girdi);
        QVERIFY(okuyucu);
        Json short_route = girdi;
        short_route["tespit"]["rota"] = route(10);
        // Run while the reader is still loaded, to get the result length that the same ten-point
        // route must give later without terrain.
        const Json loaded_short = stc::_tespit_sinavi(short_route);
        QCOMPARE(loaded_short["cesium_istegi"].get<long long>(), 0LL);
        config::set("DEM_TIMEOUT_MS", 400);
        // The cast restores the concrete type hidden by shared_ptr<void>, as close() belongs to
        // the fetching reader. It has to come after the reference run above, which needs the
        // terrain.
        static_cast<terrain_fetch::TerrainFetchReader*>(okuyucu.get())->close();
        const Json k = stc::_kapsama_sinavi(girdi);
        // Coverage without terrain ends as cancelled, with null results rather than ranges worked
        // out over flat ground.
        QCOMPARE(k["hata"].get<std::string>(), std::string("Kapsama analizi iptal edildi."));
        QCOMPARE(k["cesiuma_dustu"].get<bool>(), true);
        QVERIFY(k["coverage"].is_null());
        QVERIFY(k["radar_ground_m"].is_null());
        // The engine ends its page wait as soon as it is stopped, so the run
        // does not sit out the time-out.
        QVERIFY2(k["sure_sn"].get<double>() < 5.0, json_text::compact(k["sure_sn"]).c_str());

        const Json t = stc::_tespit_sinavi(girdi);
        QVERIFY2(t["hata"].is_null(), json_text::compact(t["hata"]).c_str());
        // A short route whose profiles take three page queries, after one for the
        // ground under the radar: each is answered with no heights and the list
        // is as long as over the terrain.
        Json g = girdi;
        g["tespit"]["rota"] = route(10);
        const Json three = stc::_tespit_sinavi(g);
        QCOMPARE(three["cesium_istegi"].get<long long>(), 4LL);
        QVERIFY(three["hata"].is_null());
        QCOMPARE(three["sonuc"].size(), loaded_short["sonuc"].size());
        QVERIFY(t["cesium_istegi"].get<long long>() >= 1);
        QVERIFY(t["sonuc"].is_array());
        QVERIFY2(t["sure_sn"].get<double>() < 5.0, "answered at once, not after the time-out");
    }

    // The whole run with an input file: every section, the analysis ones included.
    void full_run_with_input() {
        QTemporaryDir dir;
        const QString in = dir.filePath("girdi.json"), out = dir.filePath("rapor.json");
        Json girdi = input();
        girdi["noktalar"] = Json::array({Json::array({39.5, 32.5})});
        {
            // The inner scope closes the stream, so the whole input is on disk before the run
            // opens it.
            std::ofstream f(in.toStdString());
            f << json_text::compact(girdi);
        }
        stc::kur("test_self_test_terrain");
        const int rc = self_test::calistir({"x", "--self-test", "--girdi", in.toStdString(), "--cikti", out.toStdString()});
        std::ifstream f(out.toStdString());
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration.
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const Json rapor = json_text::loads(text);
        QVERIFY2(rc == 0, text.c_str());
        for (const char* s : {"sunucu_dem", "kapsama", "tespit"}) {
            QVERIFY2(rapor["bolumler"].contains(s), s);
            QVERIFY2(rapor["bolumler"][s]["tamam"].get<bool>(), s);
        }
        // "kapsama" without "tespit": one section.
        girdi.erase("tespit");
        {
            std::ofstream g(in.toStdString(), std::ios::trunc);
            g << json_text::compact(girdi);
        }
        // init() does not run between two runs within one test, so the first run's reader is
        // dropped by hand and the second has to open its own.
        terrain_fetch::_fabrikayi_sifirla();
        terrain_source::_reset_terrain_source();
        QCOMPARE(self_test::calistir({"x", "--self-test", "--girdi", in.toStdString(), "--cikti", out.toStdString()}), 0);
        std::ifstream g(out.toStdString());
        const Json r2 = json_text::loads(std::string((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>()));
        QVERIFY(r2["bolumler"].contains("kapsama"));
        // Both runs write to the same report path, so the absent section also shows that the
        // second report replaced the first.
        QVERIFY(!r2["bolumler"].contains("tespit"));
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included after it for the
// Q_OBJECT code to be built.
QTEST_MAIN(TestSelfTestTerrain)
#include "test_self_test_terrain.moc"
