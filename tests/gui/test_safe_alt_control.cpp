// Minimum-safe-altitude warnings on the window, with a fake terrain read, a
// clock of the test's own and a recording page: the terrain worker's answer,
// the rounds as the live picture runs them (cells asked once, retries, the
// cache limit), new alerts in the log, the history and on the page, an alert
// that ends off the terrain data, one warning across category switches, the
// ribbon's switch and its tool tip, and a round of CAT048 plots as the
// receiver hears them.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/safe_alt_control.h"
#include "support/log_capture.h"
#include "support/ridge_study.h"
#include "support/udp_probe.h"
#include "utils/asterix_targets.h"
#include "support/window_test.h"
#include "window/strip_widgets.h"

#include <QSignalSpy>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using log_capture::LogCapture;
using safe_alt_control::MsawAraziWorker;
using test_support::RecordingPage;

namespace {

Json j(const char* text) { return json_text::loads(text); }

// A track at (lat, lon) flying at `ft` feet (pressure altitude, no QNH).
Json track(const std::string& id, double lat, double lon, double ft, const std::string& cs = "") {
    return Json{{"id", id}, {"callsign", cs}, {"lat", lat}, {"lon", lon}, {"alt_ft", ft}, {"ground_speed_kt", 250}};
}

// The terrain read of the workers: every point at `metres`, or what `answer` says.
struct FakeTerrain {
    std::mutex m;
    std::vector<Json> asked;  // the point lists, one per read
    std::function<Json(const Json&)> answer;
    std::atomic<bool> hold{false};
    double metres = 800.0;

    MsawAraziWorker::Okuyucu reader() {
        return [this](const Json& pts) {
            for (int i = 0; i < 500 && hold.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard<std::mutex> lock(m);
            asked.push_back(pts);
            if (answer) return answer(pts);
            Json out = Json::array();
            for (std::size_t i = 0; i < pts.size(); ++i) out.push_back(metres);
            return out;
        };
    }
    std::size_t reads() {
        std::lock_guard<std::mutex> lock(m);
        return asked.size();
    }
};

// The scripts that reached ZEF.Msaw.guncelle, as their lists.
std::vector<Json> msaw_calls(const RecordingPage& page) {
    std::vector<Json> out;
    const QString head = "window.ZEF && ZEF.Msaw && ZEF.Msaw.guncelle(";
    for (const QString& s : page.scripts) {
        const QString u = RecordingPage::unwrap(s);
        if (!u.startsWith(head)) continue;
        out.push_back(json_text::loads(u.mid(head.size(), u.size() - head.size() - 2).toStdString()));
    }
    return out;
}

Json sonuc_of(MsawAraziWorker& w) {
    QSignalSpy spy(&w, &MsawAraziWorker::sonuc);
    w.start();
    if (!w.wait(10000)) return "still running";
    if (spy.count() != 1) return "signals: " + std::to_string(spy.count());
    return spy.at(0).at(0).value<Json>();
}

}  // namespace

class TestSafeAltControl : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> w;
    RecordingPage page;
    FakeTerrain terrain;
    double now = 1000.0;

    void round(const Json& izler) { w->_on_asterix_flights_updated(QString::fromStdString(json_text::dumps(izler))); }
    bool worker_done() {
        return test_support::wait_until([&] { return !baro_control::isci_calisiyor(w->_msaw_worker); }, 10000) &&
               test_support::wait_until([&] { return w->_msaw_worker.isNull(); }, 10000);
    }
    static msaw::Hucre cell_of(double lat, double lon) { return msaw::hucre(lat, lon); }

private slots:
    void init() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        page.clear();
        terrain.asked.clear();
        terrain.answer = {};
        terrain.hold = false;
        terrain.metres = 800.0;
        now = 1000.0;
        w->_msaw_saat = [this] { return now; };
        w->_msaw_arazi_okuyucu = terrain.reader();
    }
    void cleanup() {
        terrain.hold = false;
        if (w && w->_msaw_worker) w->_msaw_worker->wait(10000);
        if (w) w->_stop_asterix_tracking();
        if (w) test_support::close_quietly(w);
        test_support::sign_out();
        config::reset_overrides();
    }

    // ---- the worker ----

    void worker_answers_once_per_run_data() {
        QTest::addColumn<QString>("heights");  // what the read gives for two cells; "throw" throws
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warns");
        QTest::newRow("all read") << "[304.8, 0]" << "[[[1, 2], 1000.0], [[3, 4], 0.0]]" << false;
        QTest::newRow("one short") << "[304.8]" << "[[[1, 2], null], [[3, 4], null]]" << false;
        QTest::newRow("no source") << "null" << "[[[1, 2], null], [[3, 4], null]]" << false;
        QTest::newRow("one empty") << "[null, 304.8]" << "[[[1, 2], null], [[3, 4], 1000.0]]" << false;
        QTest::newRow("nan and text") << R"([NaN, "304.8"])" << "[[[1, 2], null], [[3, 4], null]]" << false;
        QTest::newRow("error") << "throw" << "[[[1, 2], null], [[3, 4], null]]" << true;
    }
    void worker_answers_once_per_run() {
        QFETCH(QString, heights);
        QFETCH(QString, expected);
        QFETCH(bool, warns);
        LogCapture log;
        Json asked;
        MsawAraziWorker worker({{1, 2}, {3, 4}}, nullptr, [&](const Json& pts) -> Json {
            asked = pts;
            if (heights == "throw") throw std::runtime_error("okuma bozuldu");
            return json_text::loads(heights.toStdString());
        });
        QCOMPARE(sonuc_of(worker), json_text::loads(expected.toStdString()));
        QCOMPARE(asked, j(R"([{"lat": 0.005, "lon": 0.01}, {"lat": 0.015, "lon": 0.02}])"));
        QCOMPARE(log.count("MSAW: arazi okunamadı (2 hücre): okuma bozuldu"), warns ? 1 : 0);
        QCOMPARE(log.count("MSAW: arazi"), warns ? 1 : 0);
    }
    void worker_without_cells_answers_empty() {
        Json asked = "not asked";
        MsawAraziWorker worker({}, nullptr, [&](const Json& pts) -> Json {
            asked = pts;
            return Json::array();
        });
        QCOMPARE(sonuc_of(worker), Json::array());
        QCOMPARE(asked, Json::array());
        // A bad cell size fails on the worker's thread: logged, the cells unread, still one answer.
        LogCapture log;
        config::set("MSAW_HUCRE_DERECE", "abc");
        MsawAraziWorker bad({{1, 1}}, nullptr, [](const Json&) -> Json { return Json::array({1.0}); });
        QCOMPARE(sonuc_of(bad), j("[[[1, 1], null]]"));
        QCOMPARE(log.count("MSAW: arazi okunamadı (1 hücre)"), 1);
    }

    void the_real_read_keeps_the_cells_on_the_raster() {
        // A track far off the local raster leaves only its own cell unread.
        geotiff_fixture::TempDir dir;
        config::set("USE_LOCAL_DEM", true);
        config::set("DEM_PATH", test_support::ridge_raster(dir));
        MsawAraziWorker worker({cell_of(39.5, 30.1), cell_of(10.0, 10.0), cell_of(39.6, 30.2)});
        const Json out = sonuc_of(worker);
        QCOMPARE(out.size(), std::size_t(3));
        QCOMPARE(out[0][1], Json(0.0));
        QCOMPARE(out[1][1], Json(safe_alt_control::RASTER_DISI));  // outside the terrain data, not unread
        QCOMPARE(out[2][1], Json(0.0));
    }

    // ---- rounds ----

    void off_rounds() {
        w->msaw_etkin = false;
        round(Json::array({track("A", 39.0, 32.0, 1000)}));
        QVERIFY(msaw_calls(page).empty());
        QCOMPARE(terrain.reads(), std::size_t(0));
        QVERIFY(w->_msaw_son_tur.is_null());
        // Switched off with warnings still shown: one clearing call, then none.
        w->_msaw_aktif = j(R"({"A": {"id": "A"}})");
        round(Json::array({track("A", 39.0, 32.0, 1000)}));
        round(Json::array({track("A", 39.0, 32.0, 1000)}));
        QCOMPARE(msaw_calls(page), std::vector<Json>{Json::array()});
        QVERIFY(w->_msaw_aktif.empty());
    }

    void first_round_asks_each_missing_cell_once() {
        LogCapture log;
        // Two tracks share a cell; the cells go in the order first met.
        const Json izler = Json::array({track("B", 39.1, 32.1, 3000, "PGT2"), track("A", 39.0, 32.0, 3000, "THY1"),
                                        track("C", 39.1001, 32.1001, 3000, "SXS3")});
        round(izler);
        QCOMPARE(w->_msaw_son_tur, j(R"({"iz": 3, "arazili": 0, "ikaz": 0})"));
        QVERIFY(worker_done());
        QCOMPARE(terrain.reads(), std::size_t(1));
        QCOMPARE(terrain.asked[0].size(), std::size_t(2));
        QCOMPARE(msaw::hucre(terrain.asked[0][0]["lat"].get<double>(), terrain.asked[0][0]["lon"].get<double>()),
                 cell_of(39.1, 32.1));
        QCOMPARE(msaw::hucre(terrain.asked[0][1]["lat"].get<double>(), terrain.asked[0][1]["lon"].get<double>()),
                 cell_of(39.0, 32.0));
        // The answer evaluates the same candidates at once: 3000 ft over 800 m (2625 ft).
        QCOMPARE(w->_msaw_son_tur, j(R"({"iz": 3, "arazili": 3, "ikaz": 3})"));
        const auto calls = msaw_calls(page);
        QCOMPARE(calls.size(), std::size_t(1));
        QCOMPARE(calls[0].size(), std::size_t(3));
        QCOMPARE(calls[0][0]["yeni"], Json(true));
        QCOMPARE(log.count("MSAW İKAZI: "), 3);
        QVERIFY(log.has("MSAW İKAZI: PGT2 375 ft AGL (arazi 2625 ft, irtifa 3000 ft MSL, QNH yok)"));
        // Everything known now: no further read.
        round(izler);
        QCOMPARE(terrain.reads(), std::size_t(1));
    }

    void rounds_while_the_worker_runs_ask_nothing() {
        terrain.hold = true;
        round(Json::array({track("A", 39.0, 32.0, 3000)}));
        QVERIFY(baro_control::isci_calisiyor(w->_msaw_worker));
        round(Json::array({track("A", 39.0, 32.0, 3000), track("N", 38.0, 31.0, 3000)}));
        terrain.hold = false;
        QVERIFY(worker_done());
        QCOMPARE(terrain.reads(), std::size_t(1));
        QCOMPARE(terrain.asked[0].size(), std::size_t(1));
        // The next round asks for the cell still missing, and only for it.
        round(Json::array({track("A", 39.0, 32.0, 3000), track("N", 38.0, 31.0, 3000)}));
        QVERIFY(worker_done());
        QCOMPARE(terrain.reads(), std::size_t(2));
        QCOMPARE(terrain.asked[1].size(), std::size_t(1));
        QCOMPARE(w->_msaw_aktif.size(), std::size_t(2));
    }

    void a_failed_cell_is_asked_again_after_the_pause() {
        terrain.answer = [](const Json&) { return Json::array({nullptr}); };
        const Json izler = Json::array({track("A", 39.0, 32.0, 3000)});
        round(izler);
        QVERIFY(worker_done());
        QCOMPARE(w->_msaw_basarisiz.at(cell_of(39.0, 32.0)), 1000.0);
        QCOMPARE(w->_msaw_son_tur, j(R"({"iz": 1, "arazili": 0, "ikaz": 0})"));
        now = 1029.9;
        round(izler);
        QVERIFY(worker_done());
        QCOMPARE(terrain.reads(), std::size_t(1));
        now = 1030.0;
        terrain.answer = {};
        round(izler);
        QVERIFY(worker_done());
        QCOMPARE(terrain.reads(), std::size_t(2));
        QVERIFY(w->_msaw_basarisiz.empty());
        QCOMPARE(w->_msaw_arazi.size(), std::size_t(1));
    }

    void a_full_cache_is_emptied_first() {
        for (long long i = 0; i < 49990; ++i) w->_msaw_arazi[{i, -1}] = 1.0;
        Json cevap = Json::array();
        for (long long i = 0; i < 20; ++i) cevap.push_back(Json::array({Json::array({i, 5}), i == 7 ? Json() : Json(2.0)}));
        w->_msaw_arazi_geldi(cevap);
        QCOMPARE(w->_msaw_arazi.size(), std::size_t(19));
        QVERIFY(!w->_msaw_arazi.count({7, 5}));
        QCOMPARE(w->_msaw_basarisiz.count({7, 5}), std::size_t(1));
        // 49,980 + 20 stays within the limit.
        w->_msaw_arazi.clear();
        for (long long i = 0; i < 49980; ++i) w->_msaw_arazi[{i, -1}] = 1.0;
        w->_msaw_arazi_geldi(cevap);
        QCOMPARE(w->_msaw_arazi.size(), std::size_t(49999));
    }

    void new_alerts_are_logged_recorded_and_drawn() {
        LogCapture log;
        w->_msaw_arazi[cell_of(39.0, 32.0)] = 2625.0;
        w->_msaw_arazi[cell_of(38.0, 31.0)] = 0.0;
        const Json high = track("H", 38.0, 31.0, 3000, "HIGH");
        round(Json::array({track("A", 39.0, 32.0, 3000, "THY1"), high}));
        QCOMPARE(terrain.reads(), std::size_t(0));
        QCOMPARE(log.count("MSAW İKAZI: THY1 375 ft AGL (arazi 2625 ft, irtifa 3000 ft MSL, QNH yok)"), 1);
        const Json& gecmis = w->_ikaz_listesi();
        QCOMPARE(gecmis.size(), std::size_t(1));
        QCOMPARE(gecmis[0]["tur"], Json("msaw"));
        QCOMPARE(gecmis[0]["irtifa_ft"], Json(3000));
        QCOMPARE(gecmis[0]["ayrinti"], Json("375 ft AGL (arazi 2625 ft) — QNH yok"));
        auto calls = msaw_calls(page);
        QCOMPARE(calls.size(), std::size_t(1));
        QCOMPARE(calls[0], j(R"([{"id": "A", "callsign": "THY1", "lat": 39.0, "lon": 32.0, "agl_ft": 375,
                                  "msl_ft": 3000, "arazi_ft": 2625, "qnh_yok": true, "etiket": "", "pay_ft": 500,
                                  "soguk_ft": 0, "yeni": true}])"));
        // The same picture again: no page call.
        round(Json::array({track("A", 39.0, 32.0, 3000, "THY1"), high}));
        QCOMPARE(msaw_calls(page).size(), std::size_t(1));
        // A changed height: the list again, nothing new.
        round(Json::array({track("A", 39.0, 32.0, 3050, "THY1"), high}));
        calls = msaw_calls(page);
        QCOMPARE(calls.size(), std::size_t(2));
        QCOMPARE(calls[1][0]["agl_ft"], Json(425));
        QCOMPARE(calls[1][0]["yeni"], Json(false));
        // Gone, then back within the wait: shown, neither logged nor recorded.
        now += 10;
        round(Json::array({high}));
        now += 20;
        round(Json::array({track("A", 39.0, 32.0, 3000, "THY1")}));
        calls = msaw_calls(page);
        QCOMPARE(calls.size(), std::size_t(4));
        QCOMPARE(calls[2], Json::array());
        QCOMPARE(calls[3][0]["yeni"], Json(false));
        QCOMPARE(log.count("MSAW İKAZI: "), 1);
        QCOMPARE(w->_ikaz_listesi().size(), std::size_t(1));
        // An empty call sign is logged by the id; after the wait the same track is announced again.
        now += 60;
        round(Json::array({track("A", 39.0, 32.0, 3000, "THY1"), track("Z9", 39.0, 32.0, 3000)}));
        QCOMPARE(log.count("MSAW İKAZI: Z9 375 ft AGL"), 1);
        QCOMPARE(w->_ikaz_listesi().size(), std::size_t(2));
    }

    // Alerted at 3000 ft (375 ft above the ground), the track climbs to 30,000 ft
    // and flies north off the terrain data: its first new cell is held until
    // read, the read says "off the data", and the alert ends for good.
    void an_alert_ends_where_the_terrain_data_ends() {
        terrain.answer = [](const Json& pts) {
            Json out = Json::array();
            for (const Json& p : pts)
                out.push_back(p["lat"].get<double>() > 39.5 ? Json(safe_alt_control::RASTER_DISI) : Json(800.0));
            return out;
        };
        round(Json::array({track("N1", 39.0, 32.0, 3000, "NORTH1")}));
        QVERIFY(worker_done());
        QCOMPARE(w->_msaw_aktif.size(), std::size_t(1));
        for (int k = 1; k <= 13; ++k) {
            now += 4;
            round(Json::array({track("N1", 39.6 + 0.01 * k, 32.0, 30000, "NORTH1")}));
            QVERIFY(worker_done());
            QVERIFY2(w->_msaw_aktif.empty(), json_text::dumps(w->_msaw_aktif).c_str());
        }
        QCOMPARE(msaw_calls(page).back(), Json::array());  // the marker went with it
        QVERIFY2(w->btn_msaw->toolTip().contains("0 alert(s)."), qPrintable(w->btn_msaw->toolTip()));
        QVERIFY(w->btn_msaw->toolTip().contains("1 track(s) are outside the terrain data"));
        // A cell whose read gives nothing ends it too.
        terrain.answer = [](const Json& pts) { return Json(Json::array_t(pts.size(), Json())); };
        w->_msaw_arazi[cell_of(38.0, 31.0)] = 2625.0;
        round(Json::array({track("S1", 38.0, 31.0, 3000, "SOUTH1")}));
        QCOMPARE(w->_msaw_aktif.size(), std::size_t(1));
        round(Json::array({track("S1", 38.2, 31.0, 3000, "SOUTH1")}));
        QVERIFY(w->_msaw_aktif.contains("S1"));  // waiting for the read: held
        QVERIFY(worker_done());
        QVERIFY(w->_msaw_aktif.empty());
    }

    // One low aircraft over the ridge while its sender switches category five
    // times (each switch renames its track): one "MSAW İKAZI", one history entry,
    // its marker on throughout. A second aircraft is warned of on its own.
    void a_category_switch_gives_one_warning() {
        LogCapture log;
        w->_msaw_arazi[cell_of(39.0, 32.0)] = 2625.0;
        const char* const names[] = {"C21_1", "C48_1", "C62_1", "C21_1", "C48_1", "C62_1"};
        for (const char* id : names)
            for (int k = 0; k < 3; ++k) {
                now += 4;
                Json t = track(id, 39.0, 32.0, 3000, "LOW1");
                t["icao_addr"] = "4BA9C1";
                t["mod3a"] = "4701";
                round(Json::array({t}));
                QCOMPARE(w->_msaw_aktif.size(), std::size_t(1));
            }
        QCOMPARE(log.count("MSAW İKAZI: "), 1);
        QCOMPARE(w->_ikaz_listesi().size(), std::size_t(1));
        for (const Json& call : msaw_calls(page)) QCOMPARE(call.size(), std::size_t(1));
        Json other = track("C48_2", 39.0, 32.0, 3000, "LOW2");
        other["icao_addr"] = "4BA9C2";
        round(Json::array({other}));
        QCOMPARE(log.count("MSAW İKAZI: LOW2 "), 1);
    }

    void a_broken_setting_skips_the_round_and_keeps_the_state() {
        LogCapture log;
        w->_msaw_arazi[cell_of(39.0, 32.0)] = 2625.0;
        round(Json::array({track("A", 39.0, 32.0, 3000)}));
        const Json aktif = w->_msaw_aktif;
        const Json tur = w->_msaw_son_tur;
        QCOMPARE(aktif.size(), std::size_t(1));
        page.clear();
        auto skipped = [&] {
            round(Json::array({track("A", 39.0, 32.0, 100), track("B", 38.0, 31.0, 100)}));
            return w->_msaw_aktif == aktif && w->_msaw_son_tur == tur && w->_msaw_son_izler.size() == 1;
        };
        for (const Json& bad : {Json(0), Json("abc")}) {
            config::set("MSAW_HUCRE_DERECE", bad);
            QVERIFY(skipped());
        }
        config::set("MSAW_HUCRE_DERECE", 0.005);
        config::set("MSAW_PAY_FT", "abc");
        QVERIFY(skipped());
        QCOMPARE(log.count("MSAW denetimi atlandı: "), 3);
        QVERIFY(log.has("MSAW denetimi atlandı: float division (MSAW_HUCRE_DERECE 0)"));
        QVERIFY(log.has("MSAW denetimi atlandı: MSAW_HUCRE_DERECE bir sayı değil: 'abc'"));
        QVERIFY(log.has("MSAW denetimi atlandı: MSAW_PAY_FT bir sayı değil: 'abc'"));
        QVERIFY(msaw_calls(page).empty());
    }

    void reset_forgets_warnings_and_candidates() {
        w->_msaw_aktif = j(R"({"A": {}})");
        w->_msaw_kuruldu = false;
        w->msaw_sifirla();
        QCOMPARE(w->_msaw_aktif, j(R"({"A": {}})"));
        w->msaw_baslat();
        terrain.hold = true;
        round(Json::array({track("A", 39.0, 32.0, 3000)}));
        w->msaw_sifirla();
        QVERIFY(w->_msaw_son_izler.empty());
        terrain.hold = false;
        QVERIFY(worker_done());
        // The answer fills the cache but evaluates nothing.
        QCOMPARE(w->_msaw_arazi.size(), std::size_t(1));
        QVERIFY(w->_msaw_aktif.empty());
        QVERIFY(msaw_calls(page).empty());
    }

    // The worker cannot be stopped: the shutdown waits a bounded time, then lets it
    // go; a window destroyed meanwhile does not take it along.
    void a_running_worker_outlives_the_shutdown() {
        LogCapture log;
        terrain.hold = true;
        round(Json::array({track("A", 39.0, 32.0, 3000)}));
        QPointer<MsawAraziWorker> worker = w->_msaw_worker.data();
        QVERIFY(worker && worker->isRunning());
        w->msaw_kapat(50);
        QCOMPARE(log.count("MSAW arazi thread'i zamanaşımı, kendi bitmesi bekleniyor..."), 1);
        QVERIFY(worker && worker->isRunning());
        QVERIFY(worker->parent() != w.get());
        test_support::close_quietly(w);
        QVERIFY(worker && worker->isRunning());
        terrain.hold = false;
        QVERIFY(test_support::wait_until([&] { return worker.isNull(); }, 10000));
    }
    void a_window_destroyed_while_its_worker_runs() {
        terrain.hold = true;
        round(Json::array({track("A", 39.0, 32.0, 3000)}));
        QPointer<MsawAraziWorker> worker = w->_msaw_worker.data();
        QVERIFY(worker && worker->parent() == w.get());
        w.reset();  // no shutdown: the destructor alone
        QVERIFY(worker && worker->isRunning() && !worker->parent());
        terrain.hold = false;
        QVERIFY(test_support::wait_until([&] { return worker.isNull(); }, 10000));
    }

    // ---- the switch and its button ----

    void the_switch() {
        LogCapture log;
        QVERIFY(w->msaw_etkin);  // on by default
        QVERIFY(w->btn_msaw->isChecked());
        QCOMPARE(w->msaw_ac_kapat(), false);
        QVERIFY(!w->btn_msaw->isChecked());
        QCOMPARE(msaw_calls(page), std::vector<Json>{Json::array()});  // off clears the page at once
        QCOMPARE(w->statusBar()->currentMessage(),
                 QString("MSAW alert OFF — no terrain proximity alerts will be given."));
        QCOMPARE(w->msaw_ac_kapat(), true);
        QCOMPARE(w->msaw_ac_kapat(true), true);
        QCOMPARE(log.count("MSAW ikazı açıldı"), 2);
        QCOMPARE(log.count("MSAW ikazı kapatıldı"), 1);
        QCOMPARE(w->statusBar()->currentMessage(),
                 QString("MSAW alert ON — tracks lower than 500 ft above terrain will be alerted."));
        QCOMPARE(msaw_calls(page).size(), std::size_t(1));
        // The ribbon's click: one call with the button's new state, none from setting it.
        w->btn_msaw->click();
        QVERIFY(!w->msaw_etkin);
        QVERIFY(!w->btn_msaw->isChecked());
        QCOMPARE(log.count("MSAW ikazı kapatıldı"), 2);
        w->btn_msaw->click();
        QVERIFY(w->msaw_etkin);
        QCOMPARE(log.count("MSAW ikazı"), 5);
        QVERIFY(w->btn_msaw->toolTip().endsWith("Click to turn off."));
    }

    // CAT048 plots from the radar 25/1 over UDP, as a local run's peer sends them:
    // the moving ones are checked, the one slower than 50 kt is exempt.
    void cat048_plots_are_checked() {
        const int port = udp_probe::free_udp_port();
        config::set("ASTERIX_UDP_HOST", "127.0.0.1");
        config::set("ASTERIX_UDP_PORT", port);
        config::set("ASTERIX_RADAR_SITES", R"({"25/1": {"lat": 39.93, "lon": 32.85, "alt_m": 900}})");
        config::set("MSAW_MEYDAN_MUAF_NM", 0.0);  // the speed alone decides here
        test_support::grant({"run_live_analysis"});
        const asterix_targets::SiteTable sites{{{25, 1}, asterix_targets::RadarSite{39.93, 32.85, 900.0}}};
        std::vector<Json> plots;
        const double speeds[] = {820.0, 400.0, 220.0, 60.0};  // km/h; 60 is 32 kt
        for (int i = 0; i < 4; ++i)
            plots.push_back(Json{{"id", "P" + std::to_string(i)}, {"lat", 39.5 + 0.2 * i}, {"lon", 32.4}, {"alt_m", 3048.0},
                                 {"heading", 90.0 * i}, {"speed_kmh", speeds[i]}, {"track_no", std::to_string(100 + i)}});
        const auto datagrams = asterix_targets::encode_targets(48, plots, 25, 1, &sites);
        QCOMPARE(datagrams.size(), std::size_t(1));

        w->_start_asterix_tracking();
        QVERIFY(w->asterix_tracking_active);
        QUdpSocket out;
        QElapsedTimer since_send;
        // The receiver binds a moment after the start: send until a round ran.
        const bool checked = test_support::wait_until(
            [&] {
                if (!w->_msaw_son_tur.is_null()) return true;
                if (!since_send.isValid() || since_send.elapsed() > 500) {
                    out.writeDatagram(reinterpret_cast<const char*>(datagrams[0].data()), qint64(datagrams[0].size()),
                                      QHostAddress::LocalHost, quint16(port));
                    since_send.start();
                }
                return false;
            },
            20000);
        QVERIFY(checked);
        QCOMPARE(w->asterix_targets.size(), std::size_t(4));
        QCOMPARE(w->asterix_targets["C48_25_1_100"]["heading"], Json(0));
        QCOMPARE(w->asterix_targets["C48_25_1_101"]["heading"], Json(90));
        QVERIFY(worker_done());
        QVERIFY2(w->btn_msaw->toolTip().contains("\nLast round: 3 tracks checked, terrain read for 3, 0 alert(s).\n"),
                 qPrintable(w->btn_msaw->toolTip()));
    }

    void tool_tips() {
        QCOMPARE(safe_alt_control::msaw_ipucu(false, nullptr),
                 QString("MSAW — minimum safe altitude warning\nStatus: OFF\nAlerts with sound, card and map marker when "
                         "an ASTERIX track is lower than 500 ft above the terrain below it; logged in the alert "
                         "history.\nTracks within 5 NM of an aerodrome and slower than 50 kt are exempt.\nClick to "
                         "turn on."));
        QCOMPARE(safe_alt_control::msaw_ipucu(false, nullptr).count('\n'), 4);
        QVERIFY(w->btn_msaw->toolTip().contains("\nNo ASTERIX data checked yet (start the ASTERIX station).\nClick to turn off."));
        config::set("MSAW_MEYDAN_MUAF_NM", 2.5);
        config::set("MSAW_PAY_FT", 300);
        QVERIFY(safe_alt_control::msaw_ipucu(true, nullptr).contains("lower than 300 ft above"));
        QVERIFY(safe_alt_control::msaw_ipucu(true, nullptr).contains("within 2.5 NM"));
        config::set("MSAW_MEYDAN_MUAF_NM", 5.0);
        config::set("MSAW_PAY_FT", 500);
        // A round of ten candidates, seven with terrain, from `lat` north at `lon`; the tooltip after it.
        const auto ten_tracks = [&](const std::string& prefix, double lat, double lon) {
            Json izler = Json::array();
            for (int i = 0; i < 10; ++i) {
                izler.push_back(track(prefix + std::to_string(i), lat + i * 0.1, lon, 30000));
                if (i < 7) w->_msaw_arazi[cell_of(lat + i * 0.1, lon)] = 0.0;
            }
            round(izler);
            return worker_done() ? w->btn_msaw->toolTip() : QString("worker still running");
        };
        terrain.answer = [](const Json& pts) { return Json(Json::array_t(pts.size(), nullptr)); };
        const QString tip = ten_tracks("T", 39.0, 32.0);
        QVERIFY2(tip.contains("\nLast round: 10 tracks checked, terrain read for 7, 0 alert(s).\n⚠ Terrain could not be "
                              "read for 3 track(s) — they are not checked (no DEM?).\nClick to turn off."),
                 qPrintable(tip));
        // Two of three unread cells lie outside the terrain data: said so, not blamed on a missing DEM.
        terrain.answer = [](const Json& pts) {
            Json out = Json::array();
            for (std::size_t i = 0; i < pts.size(); ++i)
                out.push_back(i < 2 ? Json(safe_alt_control::RASTER_DISI) : Json(nullptr));
            return out;
        };
        const QString apart = ten_tracks("U", 36.0, 28.0);
        QVERIFY2(apart.contains("\nLast round: 10 tracks checked, terrain read for 7, 0 alert(s).\n⚠ 2 track(s) are "
                                "outside the terrain data — they are not checked.\n⚠ Terrain could not be read for 1 "
                                "track(s) — they are not checked (no DEM?).\nClick to turn off."),
                 qPrintable(apart));
        QCOMPARE(safe_alt_control::_ayar().nm, QString("5"));
    }
};

QTEST_MAIN(TestSafeAltControl)
#include "test_safe_alt_control.moc"
