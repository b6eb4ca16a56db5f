// The window's side of the traffic simulator against a scripted server: the
// connection state and the refresh, the local flight store, the commands and
// their judgement, the manual flights, picking on the globe and the panel timer.

#include "window/desk_shell.h"

#include "config.h"
#include "server/surveillance_reader.h"
#include "server/uplink_monitor.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/sim_fake_server.h"
#include "support/test_root.h"
#include "support/window_test.h"
#include "views/surveillance_panel.h"
#include "window/shell_builder.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using log_capture::LogCapture;
using modal_script::BoxAnswers;
using sim_fake_server::FakeServer;
using test_support::RecordingPage;

namespace {

// Stands in for the window's MSAW seam. Both questions answer false, so no warning is ever
// reported, and the counter lets command_judgement check that a rebuild resets it exactly once.
struct FakeMsaw : live_seams::MsawSeam {
    int resets = 0;
    bool msaw_etkin() const override { return false; }
    bool uyari_var() const override { return false; }
    void msaw_sifirla() override { ++resets; }
    void msaw_tur(const Json&) override {}
};

// Records the prefixes the window asks to clear, in call order. The store is a member because the
// seam hands it out by reference, so it must outlive the call.
struct FakeIdentity : live_seams::IdentitySeam {
    Json store = Json::object();
    QStringList cleared;
    void teshis_canli_temizle(const QString& onek) override { cleared << onek; }
    const Json& _teshis_canli_deposu() override { return store; }
};

// Builds one entry of a refresh result: the HTTP code and the decoded body. Code 0 stands for a
// request that got no answer, as the "all unanswered" row uses it.
Json R(int code, const Json& data = Json::object()) { return Json{{"code", code}, {"data", data}}; }

// The status of a current server. The features key is what separates "server" from "legacy_server"
// in the state rules, and the target count of 3 agrees with the 2 synthetic and 1 manual flights.
Json full_status() {
    return Json{{"running", true}, {"features", {"emergency"}}, {"target_count", 3},
                {"counts", {{"synthetic", 2}, {"manual", 1}}}};
}

// A server with the whole simulator interface and one manual flight.
void serve_simulator(FakeServer& s, const Json& status = full_status()) {
    // Registers the five GET routes a refresh asks for. Tests that need another answer call this
    // first and then register the same route again, since the later registration is the one that
    // counts.
    s.on_json("GET /api/asterix/status", 200, status.dump());
    // Traffic is enabled here so that a ticked chk_trafik proves the configuration was applied,
    // even when other answers of the same refresh are malformed.
    s.on_json("GET /api/asterix/config", 200,
              Json{{"update_interval", 2.0}, {"traffic", {{"enabled", true}, {"seed", 7}}}}.dump());
    s.on_json("GET /api/asterix/flights", 200, Json{{"flights", {{{"id", "F1"}, {"callsign", "THY1"}}}}}.dump());
    // The query string is part of the route key, so this must change together with the limit the
    // refresh sends.
    s.on_json("GET /api/asterix/schedule?limit=200", 200, Json{{"schedule", Json::array()}}.dump());
    s.on_json("GET /api/asterix/profile", 200, Json{{"profile", Json::array()}}.dump());
}

Json body_of(const sim_fake_server::Seen& s) { return json_text::loads(s.body.toStdString()); }

}  // namespace

// Each test runs on a fresh window and a fresh temporary application folder, built in init and
// torn down in cleanup. Until connect_to is called the window has no uplink and takes its offline
// paths: the local flight store and immediate message boxes. After it, work goes through the
// workers in _asterix_ctrl_workers, so a test has to wait for idle before reading their results.
class TestAsterixSimClient : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> w;
    // This one object serves all the tests, which is why init clears it after attaching it to the
    // new window.
    RecordingPage page;
    // Borrowed pointers: the window owns both fakes through its seams, so they may be used just as
    // long as that window lives.
    FakeMsaw* msaw = nullptr;
    FakeIdentity* ident = nullptr;
    std::unique_ptr<QTemporaryDir> dir;

    // Makes the window count as connected to the given server. The flag is set by hand, so that no
    // test depends on a first connection check, and the monitor is a child of the window, which
    // deletes it.
    void connect_to(const std::string& url) {
        w->uplink_monitor = new uplink_monitor::UplinkMonitorManager(url, 30, 1, w.get());
        w->uplink_monitor->_set_connected(true);
    }
    QString store_path() const { return dir->path() + "/_data/asterix_manual_flights.json"; }
    // Puts raw bytes in the local store, broken ones included. The folder has to be made here
    // because the window may not have touched it yet. A failed QVERIFY leaves just this helper, so
    // the test is marked failed but its next lines still run.
    void write_store(const QByteArray& bytes) {
        QDir().mkpath(dir->path() + "/_data");
        QFile f(store_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened reads as empty bytes, so comparing with the expected content
    // also catches a missing file.
    QByteArray read_store() const {
        QFile f(store_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Waits until no control worker is left in the window's list. An empty list is idle at once,
    // so when a follow-up request is still to be started, wait first for a sign of it, such as the
    // profile request reaching the server.
    bool idle(int ms = 15000) {
        return test_support::wait_until([&] { return w->_asterix_ctrl_workers.isEmpty(); }, ms);
    }

private slots:
    // The order matters: the settings, the application folder and the permission are in place
    // before the window is built, so nothing it reads or writes touches the real folder. The
    // permission is the one that toggle_refreshes_after_1200_ms_even_when_refused takes away
    // again.
    void init() {
        test_support::quiet_window_settings();
        // In seconds. Short, so that a request without an answer ends soon; tests that hold or
        // delay an answer raise it themselves.
        config::set("ASTERIX_API_TIMEOUT", 3);
        dir = std::make_unique<QTemporaryDir>();
        qputenv("TARVISK_APP_DIR", dir->path().toUtf8());
        test_support::grant({"run_live_analysis"});
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        page.clear();
        auto m = std::make_unique<FakeMsaw>();
        // The raw pointer is taken before the move, because the unique_ptr is empty afterwards.
        msaw = m.get();
        w->msaw_seam = std::move(m);
        auto i = std::make_unique<FakeIdentity>();
        ident = i.get();
        w->teshis_seam = std::move(i);
    }
    // Runs after failed tests too. Workers may end first, then tracking stops, then the window
    // closes, and the user and folder are restored last, when no window can use them any more. The
    // guard covers the tests that close the window themselves.
    void cleanup() {
        if (w) {
            idle();
            w->_stop_asterix_tracking();
        }
        test_support::close_quietly(w);
        test_support::sign_out();
        test_root::restore_app_dir();
    }

    // ---- connection state ----

    void state_rules_data() {
        QTest::addColumn<Json>("sonuc");
        QTest::addColumn<QString>("state");
        // An empty list is enough: the rules ask whether the features key is there, not what it
        // holds.
        const Json feat = Json{{"features", Json::array()}};
        QTest::newRow("no result") << Json() << "offline";
        QTest::newRow("empty map") << Json::object() << "offline";
        QTest::newRow("all unanswered") << Json{{"status", R(0)}, {"config", R(0)}} << "offline";
        // A single answered request is enough to leave "offline"; the requests with code 0 are
        // then ignored.
        QTest::newRow("one answer among failures")
            << Json{{"status", R(200, feat)}, {"config", R(0)}, {"flights", R(0)}} << "server";
        // One 403 outweighs four good answers, even on the last request of the batch, because the
        // state describes what the user may do with the whole simulator.
        QTest::newRow("403 on profile alone") << Json{{"status", R(200, feat)}, {"config", R(200)}, {"flights", R(200)},
                                                      {"schedule", R(200)}, {"profile", R(403)}}
                                              << "nopriv";
        QTest::newRow("401") << Json{{"status", R(401)}} << "nopriv";
        // A missing configuration route marks an old server even though its status does list
        // features.
        QTest::newRow("features, config 404") << Json{{"status", R(200, feat)}, {"config", R(404)}} << "legacy_server";
        // The reverse case: the configuration answers, but the status has no features key.
        QTest::newRow("no features") << Json{{"status", R(200, {{"running", true}})}, {"config", R(200)}}
                                     << "legacy_server";
        // The features are looked up in the body whatever the code says, so a 500 that carries
        // them still counts as a current server.
        QTest::newRow("500 body with features") << Json{{"status", R(500, feat)}, {"config", R(200)}} << "server";
        // An entry without a code must not throw. The 200 on the configuration proves a server is
        // there, and the status without features makes it an old one.
        QTest::newRow("result without code") << Json{{"status", Json::object()}, {"config", R(200)}} << "legacy_server";
    }
    void state_rules() {
        QFETCH(Json, sonuc);
        QFETCH(QString, state);
        // The first value is the state and the second a detail text, which just the
        // "legacy_server" state fills.
        const auto [s, d] = w->_asterix_baglanti_durumu(sonuc);
        QCOMPARE(s, state);
        QCOMPARE(d, state == "legacy_server" ? QString("sunucu güncellenmeli") : QString());
    }

    void udp_mode_wins_over_results_but_not_over_no_result() {
        auto* r = new surveillance_reader::SurveillanceReader();
        // The flag is set directly on a reader that is never started, so the rule is tested
        // without a socket.
        r->_udp_modunda = true;
        w->surveillance_reader = r;
        w->asterix_tracking_active = true;
        QCOMPARE(w->_asterix_baglanti_durumu(Json{{"status", R(200, {{"features", {}}})}}).first, QString("udp"));
        // The order of the rules shows here: a null result gives "offline" before the UDP mode is
        // looked at.
        QCOMPARE(w->_asterix_baglanti_durumu(Json()).first, QString("offline"));
        w->asterix_tracking_active = false;
        // The window must let go of the reader before it is deleted, or the tracking stop in
        // cleanup would work on a dangling pointer.
        w->surveillance_reader = nullptr;
        delete r;
    }

    // ---- refresh ----

    void refresh_without_server_shows_the_local_flights_at_once() {
        write_store(R"({"version": 1, "flights": [{"id": "MAN_abcdef", "callsign": "LOC1"}]})");
        w->_asterix_refresh();
        // Offline, no worker is started at all, so the state and the flights can be checked right
        // after the call without waiting.
        QVERIFY(w->_asterix_ctrl_workers.isEmpty());
        QCOMPARE(w->asterix_dock->connection_state(), QString("offline"));
        QCOMPARE(w->asterix_dock->tab_ucus->_ucuslar.size(), std::size_t(1));
        QCOMPARE(w->asterix_dock->tab_ucus->_ucuslar[0]["callsign"], Json("LOC1"));
    }

    void refresh_applies_a_full_server() {
        FakeServer s;
        serve_simulator(s);
        connect_to(s.url());
        w->_asterix_refresh();
        // The whole refresh is one worker that sends its requests one after another, not five
        // workers.
        QCOMPARE(w->_asterix_ctrl_workers.size(), 1);
        QVERIFY(idle());
        QCOMPARE(w->asterix_dock->connection_state(), QString("server"));
        QCOMPARE(w->asterix_dock->tab_sim->lbl_durum->text(), QString("Running"));
        QCOMPARE(w->asterix_dock->tab_ucus->_ucuslar.size(), std::size_t(1));
        QStringList order;
        for (const auto& r : s.seen()) order << QString::fromLatin1(r.target);
        // The exact order matters to other tests: since the profile is asked last, they take its
        // arrival at the server as the sign that a refresh is nearly done.
        QCOMPARE(order, QStringList({"/api/asterix/status", "/api/asterix/config", "/api/asterix/flights",
                                     "/api/asterix/schedule?limit=200", "/api/asterix/profile"}));
    }

    // Answers of the wrong shape: that key's defaults with a warning, the rest applied.
    void refresh_wrong_shapes_fall_back_per_key() {
        FakeServer s;
        // Two keys of an otherwise good status have the wrong type: counts is a string and clock a
        // number. The running flag beside them must still be applied.
        serve_simulator(s, Json{{"running", true}, {"features", {}}, {"counts", "many"}, {"clock", 5}});
        // The flights are a map here instead of a list, and the schedule below is a list instead
        // of an object.
        s.on_json("GET /api/asterix/flights", 200, Json{{"flights", {{"id", "x"}}}}.dump());
        s.on_json("GET /api/asterix/schedule?limit=200", 200, "[1, 2]");
        connect_to(s.url());
        // Puts a row in the table first, so that an empty table afterwards proves the malformed
        // answer was replaced by the default and did not just leave the old rows.
        w->asterix_dock->update_manual_flights(Json::array({{{"id", "old"}}}));
        LogCapture logs;
        w->_asterix_refresh();
        QVERIFY(idle());
        QCOMPARE(w->asterix_dock->connection_state(), QString("server"));
        QCOMPARE(w->asterix_dock->tab_sim->lbl_durum->text(), QString("Running"));
        // The count falls back to 0 because counts could not be read as a map.
        QVERIFY(w->asterix_dock->tab_sim->lbl_hedefler->text().contains("synthetic 0"));
        QVERIFY(w->asterix_dock->tab_ucus->_ucuslar.empty());
        QVERIFY(w->asterix_dock->tab_sim->chk_trafik->isChecked());  // the configuration still applied
        QVERIFY(logs.has("'counts' beklenen biçimde değil"));
        QVERIFY(logs.has("uçuşlar bir liste değil"));
        QVERIFY(logs.has("tarife bir nesne değil"));
    }

    void nopriv_and_legacy_apply_the_status_only() {
        FakeServer s;
        serve_simulator(s);
        // Registered after serve_simulator, so it replaces the good profile answer; the other four
        // still return 200.
        s.on_json("GET /api/asterix/profile", 403, R"({"error": "admin"})");
        connect_to(s.url());
        w->_asterix_refresh();
        QVERIFY(idle());
        QCOMPARE(w->asterix_dock->connection_state(), QString("nopriv"));
        QCOMPARE(w->asterix_dock->tab_sim->lbl_durum->text(), QString("Running"));
        // The server did send flight F1 with code 200. The table stays empty because in this state
        // just the status is applied.
        QVERIFY(w->asterix_dock->tab_ucus->_ucuslar.empty());
        QVERIFY(w->asterix_dock->tab_sim->lbl_baglanti->text().startsWith("View only"));
    }

    // An older refresh that ends after a newer one was shown is dropped.
    void older_refresh_never_overwrites_a_newer_one() {
        // The late answer must come well within the time-out, so that it
        // carries "running" and would show if it were not dropped.
        config::set("ASTERIX_API_TIMEOUT", 30);
        FakeServer s;
        serve_simulator(s);
        // The last field delays the answer by 4000 ms. The flag before it, false here, would hold
        // the answer back for good.
        sim_fake_server::Answer slow{200, QByteArray::fromStdString(full_status().dump()), "application/json", false, 4000};
        s.on("GET /api/asterix/status", slow);
        connect_to(s.url());
        w->_asterix_refresh();
        // Gives the first refresh time to reach the server and take the slow answer. Without it
        // both refreshes could get the quick one registered next, and nothing would arrive late.
        QTest::qWait(300);
        Json stopped = full_status();
        stopped["running"] = false;
        s.on_json("GET /api/asterix/status", 200, stopped.dump());
        w->_asterix_refresh();
        QCOMPARE(w->_asterix_ctrl_workers.size(), 2);
        // One worker left means the newer refresh has ended while the older still waits, so the
        // label must already show the newer answer.
        QVERIFY(test_support::wait_until([&] { return w->_asterix_ctrl_workers.size() == 1; }, 10000));
        QCOMPARE(w->asterix_dock->tab_sim->lbl_durum->text(), QString("Stopped"));
        QVERIFY(idle());
        QCOMPARE(s.count("GET /api/asterix/profile"), 2);  // the older one did end with its answers
        QCOMPARE(w->asterix_dock->connection_state(), QString("server"));
        QCOMPARE(w->asterix_dock->tab_sim->lbl_durum->text(), QString("Stopped"));
    }

    // Closing cancels a stalled request: with room to wait it ends within the
    // bound and is deleted there; with none it ends soon after and deletes
    // itself. Either way long before its own time-out.
    void close_ends_a_stalled_request_data() {
        QTest::addColumn<int>("bound");
        QTest::newRow("ends within the bound") << 10000;
        QTest::newRow("no wait, deleted once ended") << 0;
    }
    // A held status request is in flight when the window closes. The bound is the time the close
    // may wait for its threads, in milliseconds.
    void close_ends_a_stalled_request() {
        QFETCH(int, bound);
        FakeServer s;
        s.on("GET /api/asterix/status", {200, "{}", "application/json", true, 0});
        config::set("ASTERIX_API_TIMEOUT", 120);
        connect_to(s.url());
        w->_asterix_refresh();
        // The pointer becomes null when the worker is deleted, which lets the test watch its end
        // after the window itself is gone.
        QPointer<sim_control_worker::AsterixControlWorker> p = w->_asterix_ctrl_workers.value(0);
        QVERIFY(p);
        // The request must have reached the server before the close, or the test would cancel a
        // worker that has not sent anything yet.
        QVERIFY(test_support::wait_until([&] { return s.count("GET /api/asterix/status") == 1; }, 15000));
        config::set("THREAD_CLEANUP_TIMEOUT_MS", bound);
        QElapsedTimer t;
        t.start();
        test_support::close_quietly(w);
        // Deletion by the time the close returns is promised just when there was room to wait.
        // With a bound of 0 the worker ends later, which the next line waits for.
        if (bound > 0) QVERIFY(p.isNull());
        QVERIFY(test_support::wait_until([&] { return p.isNull(); }, 30000));
        // Half of the request's own 120 s time-out, so a worker that merely timed out would fail
        // here.
        QVERIFY(t.elapsed() < 60000);
        QCOMPARE(s.count("GET /api/asterix/config"), 0);  // the rest of the batch was not sent
    }

    // The window goes while the dock's refresh and the receiver's start both
    // wait on the server's status: nothing lands on the window that is gone,
    // and the refresh's worker and the receiver end within the bound, cancelled,
    // long before their own time-outs. Closed by the user first, or destroyed
    // as it stands.
    void the_window_goes_while_its_status_requests_wait_data() {
        QTest::addColumn<bool>("closed_first");
        QTest::newRow("destroyed open") << false;
        QTest::newRow("closed, then destroyed") << true;
    }
    void the_window_goes_while_its_status_requests_wait() {
        QFETCH(bool, closed_first);
        FakeServer s;
        serve_simulator(s);
        s.on("GET /api/asterix/status", {200, full_status().dump().c_str(), "application/json", true, 0});
        // The refresh and the receiver have separate time-outs. Both are raised to 60 s, so that
        // an end within the 15 s checked below can come from cancelling alone.
        config::set("ASTERIX_API_TIMEOUT", 60);
        config::set("NET_STATUS_TIMEOUT", 60);
        connect_to(s.url());
        w->show();
        w->btn_toggle_asterix_panel->click();            // the dock opens and asks the status
        w->asterix_dock->tab_sim->btn_baslat->click();   // Start: the receiver asks it too
        // Two requests held at the server show that the dock's worker and the receiver are both
        // waiting. More than two is accepted, as a further refresh may have been started.
        QVERIFY(test_support::wait_until([&] { return s.count("GET /api/asterix/status") >= 2; }, 15000));
        QVERIFY(w->asterix_dock->isVisible());
        // Copied into guarded pointers, because the window's own list goes away with the window.
        QList<QPointer<sim_control_worker::AsterixControlWorker>> workers;
        for (const auto& p : w->_asterix_ctrl_workers) workers << p;
        QVERIFY(!workers.isEmpty());
        QPointer<QThread> reader = w->surveillance_reader;
        QVERIFY(reader && reader->isRunning());
        QElapsedTimer t;
        t.start();
        if (closed_first) {
            // Both closing questions are answered yes through their hooks, so that close() does
            // not stop at a modal box.
            w->_kapanis_onayi = [] { return true; };
            w->_bekleyen_degisiklik_onayi = [](int) { return true; };
            QVERIFY(w->close());
        }
        test_support::close_quietly(w);
        for (const auto& p : workers) QVERIFY(p.isNull());
        QVERIFY(reader.isNull());
        QVERIFY2(t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
    }

    // ---- offline store ----

    void store_reads_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("warned");
        // Two layouts are accepted: a bare list, and a map with the list under "flights". The
        // version number in the second is not checked, as the next row shows.
        QTest::newRow("bare list") << QByteArray(R"([{"id": "a"}, {"id": "b"}])") << 2 << false;
        QTest::newRow("version 7") << QByteArray(R"({"version": 7, "flights": [{"id": "a"}]})") << 1 << false;
        // Valid JSON of another shape counts as an empty store without a warning. A warning is
        // kept for bytes that cannot be decoded or parsed, as in the last two rows.
        QTest::newRow("flights a map") << QByteArray(R"({"flights": {}})") << 0 << false;
        QTest::newRow("a number") << QByteArray("42") << 0 << false;
        QTest::newRow("broken") << QByteArray("{\"flights\": [") << 0 << true;
        // The byte 0xFF cannot occur in UTF-8, so decoding fails even though the brackets and
        // quotes are in order.
        QTest::newRow("not UTF-8") << QByteArray("[\"\xff\"]") << 0 << true;
    }
    void store_reads() {
        QFETCH(QByteArray, file);
        QFETCH(int, count);
        QFETCH(bool, warned);
        write_store(file);
        LogCapture logs;
        QCOMPARE(int(w->_asterix_yerel_ucuslari_oku().size()), count);
        QCOMPARE(logs.has("ASTERIX yerel uçuş dosyası okunamadı: "), warned);
    }

    void store_writes_its_layout_and_makes_the_folder() {
        QVERIFY(!QDir(dir->path() + "/_data").exists());
        // Reading creates the missing folder and gives an empty list, so a first start is not
        // treated as an error.
        QVERIFY(w->_asterix_yerel_ucuslari_oku().empty());
        QVERIFY(QDir(dir->path() + "/_data").exists());
        QVERIFY(w->_asterix_yerel_ucuslari_yaz(Json::array()));
        // Compared byte for byte: one space of indentation, "version" before "flights" and no
        // newline at the end. The keys keep the order they were added in and are not sorted.
        QCOMPARE(read_store(), QByteArray("{\n \"version\": 1,\n \"flights\": []\n}"));
        QVERIFY(w->_asterix_yerel_ucuslari_yaz(Json::array({{{"id", "x"}, {"callsign", "ŞİMŞEK"}}})));
        // Letters outside ASCII go into the file as plain UTF-8, unlike in the scripts sent to the
        // page, where they are escaped.
        QCOMPARE(QString::fromUtf8(read_store()),
                 QString("{\n \"version\": 1,\n \"flights\": [\n  {\n   \"id\": \"x\",\n   \"callsign\": \"ŞİMŞEK\"\n  }\n ]\n}"));
        // The content is written beside the store and then put in its place, so no temporary file
        // may remain after a success.
        QVERIFY(!QFile::exists(store_path() + ".tmp"));
    }

    void failed_write_keeps_the_old_file() {
        write_store(R"([{"id": "keep"}])");
        // Stopped between the new file's write and its replace, as a failing disk or a kill would.
        w->_asterix_yerel_yazim_kancasi = [] { throw std::runtime_error("disk dolu"); };
        LogCapture logs;
        QVERIFY(!w->_asterix_yerel_ucuslari_yaz(Json::array()));
        QVERIFY(logs.has("disk dolu"));
        // The folder holds just the store itself, which means the half-finished new file was
        // removed when the write failed.
        QCOMPARE(QDir(QFileInfo(store_path()).absolutePath()).entryList(QDir::Files).size(), qsizetype(1));  // no stray file
        QVERIFY(logs.has("ASTERIX yerel uçuş dosyası yazılamadı: "));
        QCOMPARE(read_store(), QByteArray(R"([{"id": "keep"}])"));
        // The same failure reached through an import must also tell the user, since the log line
        // alone would leave the lost change unnoticed.
        BoxAnswers boxes;
        w->_asterix_yerel_ice_aktar(Json::array({{{"id", "n"}}}), false);
        QCOMPARE(boxes.seen(), QStringList({"ASTERIX Import|Flights could not be written to the local file."}));
        w->_asterix_yerel_yazim_kancasi = nullptr;
    }

    // A store that exists but cannot be read is never overwritten.
    void unreadable_store_refuses_local_changes() {
        write_store("{not json");
        // Save, delete and import each get their own BoxAnswers, so the count of one box holds for
        // each operation by itself. The import asks to replace everything, and even that may not
        // overwrite the file.
        for (int op = 0; op < 3; ++op) {
            BoxAnswers boxes;
            if (op == 0) w->_on_asterix_flight_saved(Json{{"callsign", "A"}});
            if (op == 1) w->_on_asterix_flight_deleted("x");
            if (op == 2) w->_on_asterix_flights_import(Json::array({{{"id", "n"}}}), true);
            QCOMPARE(boxes.seen().size(), 1);
            // The box names the full path, so the user can find the file that blocks the change.
            QVERIFY2(boxes.seen()[0].contains(store_path()), qPrintable(boxes.seen()[0]));
            QCOMPARE(read_store(), QByteArray("{not json"));
        }
    }

    // ---- commands ----

    void commands_send_their_bodies() {
        FakeServer s;
        serve_simulator(s);
        for (const char* p : {"config", "clock", "reset", "rebuild"}) s.on_json(QString("POST /api/asterix/%1").arg(p), 200, "{}");
        connect_to(s.url());
        // An empty change sends nothing. This can be checked without waiting because no worker is
        // created for it.
        w->_on_asterix_config_changed(Json::object());
        QVERIFY(w->_asterix_ctrl_workers.isEmpty());
        // The two configuration commands are sent without waiting in between, to show that one
        // running command neither blocks nor swallows the next.
        w->_on_asterix_config_changed(Json{{"update_interval", 3.0}});
        w->_on_asterix_config_changed(Json{{"traffic_enabled", true}});
        QVERIFY(idle());
        // An empty start time is sent as an empty string and not left out.
        w->_on_asterix_clock_changed("", 1.0);
        QVERIFY(idle());
        // The speed is passed as an integer but goes out as 10.0, because it is handled as a
        // floating-point number on the way.
        w->_on_asterix_clock_changed("08:30", 10);
        QVERIFY(idle());
        // Raises the panel's signal instead of calling the window's method, so the connection
        // between the two is tested as well.
        w->asterix_dock->tab_sim->resetRequested("clock");
        w->asterix_dock->tab_sim->resetRequested("traffic");
        QVERIFY(idle());
        QStringList bodies;
        for (const auto& r : s.seen())
            if (r.method == "POST") bodies << QString::fromLatin1(r.target) + " " + QString::fromUtf8(r.body);
        bodies.sort();  // concurrent commands end in any order
        QCOMPARE(bodies, QStringList({"/api/asterix/clock {\"start\": \"\", \"speed\": 1.0}",
                                      "/api/asterix/clock {\"start\": \"08:30\", \"speed\": 10.0}",
                                      "/api/asterix/config {\"traffic_enabled\": true}",
                                      "/api/asterix/config {\"update_interval\": 3.0}",
                                      "/api/asterix/reset {\"scope\": \"clock\"}",
                                      "/api/asterix/reset {\"scope\": \"traffic\"}"}));
        // Every command is followed by its own refresh.
        QCOMPARE(s.count("GET /api/asterix/status"), 6);
    }

    void command_judgement_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("box");  // empty: none
        QTest::newRow("201") << 201 << QByteArray("{}") << "";
        // Any 2xx code is a success, and an empty body does not turn it into an error.
        QTest::newRow("204") << 204 << QByteArray() << "";
        // A 403 has its own title and fixed text, whatever the body says.
        QTest::newRow("403") << 403 << QByteArray("{}") << "Yetki Hatası|Bu işlem için sunucuda admin yetkisi gerekiyor.";
        QTest::newRow("404 no error") << 404 << QByteArray("{}") << "ASTERIX Hatası|Bilinmeyen hata";
        // The server's error text reaches the box unchanged, angle brackets included.
        QTest::newRow("400 error") << 400 << QByteArray(R"({"error": "<b>bad</b> HH:mm"})")
                                   << "ASTERIX Hatası|<b>bad</b> HH:mm";
        // A body that is not JSON is treated like one without an error field, so the user gets the
        // general text and not the page.
        QTest::newRow("500 page") << 500 << QByteArray("<html>") << "ASTERIX Hatası|Bilinmeyen hata";
    }
    void command_judgement() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, box);
        FakeServer s;
        serve_simulator(s);
        // A rebuild is used because it has the most effects to check: a cleared page, the MSAW
        // reset, the cleared identities, the log line and the box.
        s.on("POST /api/asterix/rebuild", {status, body, "application/json", false, 0});
        connect_to(s.url());
        LogCapture logs;
        // Created before the command, so that it is ready to answer a modal box that opens while
        // the test waits.
        BoxAnswers boxes;
        w->_on_asterix_rebuild(42);
        // Cleared before any answer.
        QVERIFY(page.contains("window.clearAsterixTargets && clearAsterixTargets();"));
        // This and the next check run right after the call, so the clean-up happens whether or not
        // the server later accepts the rebuild.
        QCOMPARE(msaw->resets, 1);
        QCOMPARE(ident->cleared, QStringList({"asterix:"}));
        // Waiting for idle alone could succeed in the gap between the command's end and the start
        // of its refresh. The profile request proves that the refresh has begun and is on its last
        // step.
        QVERIFY(test_support::wait_until([&] { return s.count("GET /api/asterix/profile") == 1; }, 15000));
        QVERIFY(idle());
        QCOMPARE(boxes.seen(), box.isEmpty() ? QStringList() : QStringList({box}));
        QCOMPARE(logs.has("ASTERIX: tarife yeniden üretildi"), box.isEmpty());
        // The first request the server saw must be the command itself, with the seed in its body;
        // the refresh comes after it.
        QCOMPARE(body_of(s.seen()[0]), (Json{{"seed", 42}}));
    }

    void command_offline_shows_its_box_before_returning() {
        BoxAnswers boxes;
        // No server is connected, so the refusal is shown inside the call and nothing has to be
        // waited for.
        w->_on_asterix_reset("clock");
        QCOMPARE(boxes.seen(), QStringList({"ASTERIX Sunucusu|Sunucuya ulaşılamadı; ayar uygulanmadı."}));
        QCOMPARE(w->asterix_dock->connection_state(), QString("offline"));
    }

    void toggle_refreshes_after_1200_ms_even_when_refused() {
        // Takes away the permission granted in init, so that starting to track is refused.
        test_support::grant({});
        FakeServer s;
        serve_simulator(s);
        connect_to(s.url());
        BoxAnswers boxes;
        QElapsedTimer t;
        t.start();
        w->_on_asterix_sim_toggled(false);
        QCOMPARE(boxes.seen(), QStringList({"Yetki Hatası|ASTERIX izleme başlatma yetkiniz yok."}));
        QVERIFY(test_support::wait_until([&] { return s.count("GET /api/asterix/status") == 1; }, 15000));
        // The lower limit leaves 50 ms of slack below the 1200 ms delay. A refresh sent directly
        // from the call would arrive far sooner and fail.
        QVERIFY(t.elapsed() >= 1150);
    }

    // ---- manual flights ----

    void local_save_gives_ids_and_replaces_in_place() {
        w->_on_asterix_flight_saved(Json{{"callsign", "NEW"}});
        Json st = w->_asterix_yerel_ucuslari_oku();
        QCOMPARE(st.size(), std::size_t(1));
        const QString id = QString::fromStdString(st[0]["id"].get<std::string>());
        // A local flight saved without an id gets "MAN_" and six lowercase hexadecimal digits, the
        // same form as MAN_abcdef in the refresh test.
        QVERIFY2(QRegularExpression("^MAN_[0-9a-f]{6}$").match(id).hasMatch(), qPrintable(id));
        QCOMPARE(w->asterix_dock->connection_state(), QString("offline"));
        QVERIFY(w->asterix_dock->tab_sim->lbl_baglanti->text().endsWith("uçuş yerel olarak kaydedildi"));
        // An id that is given but not in the store is kept and the flight is added at the end.
        w->_on_asterix_flight_saved(Json{{"id", "OTHER"}, {"callsign", "B"}});
        // A known id replaces the whole flight at its old position, so the list stays at two
        // entries and index 0 now reads NEW2.
        w->_on_asterix_flight_saved(Json{{"callsign", "NEW2"}, {"id", id.toStdString()}});
        st = w->_asterix_yerel_ucuslari_oku();
        QCOMPARE(st.size(), std::size_t(2));
        QCOMPARE(st[0]["callsign"], Json("NEW2"));
        QCOMPARE(st[1]["id"], Json("OTHER"));
        // Deleting an unknown id changes nothing.
        w->_on_asterix_flight_deleted("nope");
        QCOMPARE(w->_asterix_yerel_ucuslari_oku().size(), std::size_t(2));
        w->_on_asterix_flight_deleted("OTHER");
        QCOMPARE(w->_asterix_yerel_ucuslari_oku().size(), std::size_t(1));
        QCOMPARE(w->asterix_dock->tab_ucus->_ucuslar.size(), std::size_t(1));
    }

    void server_save_and_delete_paths() {
        FakeServer s;
        serve_simulator(s);
        for (const char* p : {"add", "update", "delete"}) s.on_json(QString("POST /api/asterix/flights/%1").arg(p), 200, "{}");
        connect_to(s.url());
        // An empty id means a new flight, so it goes to "add", and the empty id is still part of
        // the body. A filled one goes to "update".
        w->_on_asterix_flight_saved(Json{{"callsign", "A"}, {"id", ""}});
        QVERIFY(idle());
        w->_on_asterix_flight_saved(Json{{"id", "F1"}, {"callsign", "B"}});
        QVERIFY(idle());
        w->_on_asterix_flight_deleted("F1");
        QVERIFY(idle());
        QStringList posts;
        for (const auto& r : s.seen())
            if (r.method == "POST") posts << QString::fromLatin1(r.target) + " " + QString::fromUtf8(r.body);
        // The order can be compared directly, without sorting, because each command was waited for
        // before the next.
        QCOMPARE(posts, QStringList({"/api/asterix/flights/add {\"callsign\": \"A\", \"id\": \"\"}",
                                     "/api/asterix/flights/update {\"id\": \"F1\", \"callsign\": \"B\"}",
                                     "/api/asterix/flights/delete {\"id\": \"F1\"}"}));
        // While connected, the server holds the flights and the local store is left alone.
        QVERIFY(w->_asterix_yerel_ucuslari_oku().empty());
    }

    void import_chunks_and_summary_data() {
        QTest::addColumn<QList<int>>("codes");  // per chunk
        QTest::addColumn<int>("flights");
        QTest::addColumn<QByteArray>("refusal");  // the body of every non-2xx answer
        QTest::addColumn<QString>("box");
        // A part refused with 403 is not counted as skipped: three flights fail and Skipped stays
        // 0. The next rows show that other errors do count their flights.
        QTest::newRow("all 403") << QList<int>{403, 403, 403} << 3 << QByteArray("{}")
                                 << "ASTERIX Import|3 of 3 parts could not be imported: admin privileges required\n\n"
                                    "Added: 0\nUpdated: 0\nSkipped: 0";
        // The first part adds 1, as its answer says; the one flight in the second part is counted
        // as skipped, and the error text of that part is quoted.
        QTest::newRow("one of two 500") << QList<int>{200, 500} << 2 << QByteArray(R"({"error": "disk full"})")
                                        << "ASTERIX Import|1 of 2 parts could not be imported: disk full\n\n"
                                           "Added: 1\nUpdated: 0\nSkipped: 1";
        // Without an error text in the body, the reason falls back to the HTTP code.
        QTest::newRow("500 without error") << QList<int>{500} << 1 << QByteArray("{}")
                                           << "ASTERIX Import|1 of 1 parts could not be imported: HTTP 500\n\n"
                                              "Added: 0\nUpdated: 0\nSkipped: 1";
        QTest::newRow("201 counts") << QList<int>{201} << 1 << QByteArray() << "ASTERIX Import|1 flights imported.\n\nAdded: 1\nUpdated: 0\nSkipped: 0";
        // An empty list still sends one request, so that a replacing import can empty the server.
        // The 0 is the length of the list, while "Added: 1" is taken from the scripted answer.
        QTest::newRow("empty list") << QList<int>{200} << 0 << QByteArray()
                                    << "ASTERIX Import|0 flights imported.\n\nAdded: 1\nUpdated: 0\nSkipped: 0";
    }
    void import_chunks_and_summary() {
        QFETCH(QList<int>, codes);
        QFETCH(int, flights);
        QFETCH(QByteArray, refusal);
        QFETCH(QString, box);
        // In the JSON form used for the bodies one such flight takes 43 bytes, so two pass the
        // limit of 60 and each gets a request of its own.
        config::set("ASTERIX_ICE_AKTARMA_PARCA_BAYT", 60);  // one flight per chunk
        FakeServer s;
        serve_simulator(s);
        // The two entries that are not objects are dropped before the list is split, which is why
        // the summaries count just the real flights.
        Json list = Json::array({"not a map", 7});
        for (int i = 0; i < flights; ++i)
            list.push_back(Json{{"id", "I" + std::to_string(i)}, {"callsign", "CALLSIGN_LONG_" + std::to_string(i)}});
        // The answers are queued and handed out one per request, in order. Accepted parts report
        // one added flight.
        for (int c : codes)
            s.then_json("POST /api/asterix/flights/import", c, c < 300 ? R"({"added": 1})" : refusal.toStdString());
        connect_to(s.url());
        BoxAnswers boxes({"OK"}, 15000);
        w->_on_asterix_flights_import(list, true);
        QVERIFY(test_support::wait_until([&] { return s.count("GET /api/asterix/profile") == 1; }, 15000));
        QVERIFY(idle());
        QCOMPARE(boxes.seen(), QStringList({box}));
        std::vector<Json> bodies;
        for (const auto& r : s.seen())
            if (r.target == "/api/asterix/flights/import") bodies.push_back(body_of(r));
        // As many requests as codes: a refused part does not stop the ones after it.
        QCOMPARE(int(bodies.size()), codes.size());
        // Just the first part may carry the replace flag. If a later one did, the server would
        // throw away the parts imported before it.
        for (std::size_t i = 0; i < bodies.size(); ++i) QCOMPARE(bodies[i]["replace"], Json(i == 0));
        if (flights == 0) QCOMPARE(bodies[0]["flights"], Json::array());
    }

    void import_counts_of_the_wrong_type() {
        FakeServer s;
        serve_simulator(s);
        // The added count is a string and the skipped count is missing. Both read as 0, the first
        // with a warning, while the valid updated count is kept.
        s.on_json("POST /api/asterix/flights/import", 200, R"({"added": "5", "updated": 2})");
        connect_to(s.url());
        LogCapture logs;
        BoxAnswers boxes({"OK"}, 15000);
        w->_on_asterix_flights_import(Json::array({{{"id", "a"}}}), false);
        QVERIFY(test_support::wait_until([&] { return s.count("GET /api/asterix/profile") == 1; }, 15000));
        QCOMPARE(boxes.seen(), QStringList({"ASTERIX Import|1 flights imported.\n\nAdded: 0\nUpdated: 2\nSkipped: 0"}));
        QVERIFY(logs.has("'added' bir sayı değil"));
    }

    void local_import_merges_by_id() {
        write_store(R"([{"id": "A", "v": 1}, {"id": "B", "v": 1}])");
        // The trace: B becomes v 2, the 5 is dropped, v 3 is added with a new id, B becomes v 4,
        // and v 5 is added. The result is A, B, v 3, v 5, so four flights with B still at index 1.
        w->_on_asterix_flights_import(Json::array({{{"id", "B"}, {"v", 2}}, 5, {{"v", 3}}, {{"id", "B"}, {"v", 4}},
                                                   {{"v", 5}}}),
                                      false);
        const Json st = w->_asterix_yerel_ucuslari_oku();
        QCOMPARE(st.size(), std::size_t(4));
        QCOMPARE(st[1], (Json{{"id", "B"}, {"v", 4}}));
        QVERIFY(st[2]["id"].get<std::string>().rfind("MAN_", 0) == 0);
        // Two flights without an id in the same import must not receive the same one, or the
        // second would replace the first.
        QVERIFY(st[3]["id"] != st[2]["id"]);
        QCOMPARE(st[2]["v"], Json(3));
        QVERIFY(w->asterix_dock->tab_sim->lbl_baglanti->text().endsWith("flights imported locally"));
        // With the replace flag an empty list empties the store, where a merge would have left it
        // as it was.
        w->_on_asterix_flights_import(Json::array(), true);
        QVERIFY(w->_asterix_yerel_ucuslari_oku().empty());
    }

    // ---- picking, preview, button, timer ----

    void point_picks_are_used_once() {
        w->_on_asterix_pick_point("wp");
        QVERIFY(page.contains("if(window.ZEF_Draw) ZEF_Draw.start('point');"));
        QCOMPARE(w->statusBar()->currentMessage(), QString("Haritada waypoint noktasını seçin..."));
        // Asking for the same pick twice does not queue a second one; it is still used up by the
        // first point drawn.
        w->_on_asterix_pick_point("wp");
        w->on_draw_finished(R"({"type": "point", "points": [{"lat": 40.5, "lon": 30.25}]})");
        // No pick is pending any more, so this point is ignored. The single waypoint at 40.5
        // checked below shows it.
        w->on_draw_finished(R"({"type": "point", "points": [{"lat": 41, "lon": 31}]})");
        Json wps = w->asterix_dock->tab_ucus->waypointleri_oku();
        QCOMPARE(wps.size(), std::size_t(1));
        QCOMPARE(wps[0]["lat"], Json(40.5));
        QVERIFY(!w->_asterix_nokta_hedefi);
        // A route while a pick is pending replaces the waypoints and leaves the pick pending.
        w->_on_asterix_pick_point("wp");
        w->_on_asterix_draw_route();
        QVERIFY(page.contains("if(window.ZEF_Draw) ZEF_Draw.start('route');"));
        // Seven points that differ in latitude, from 40 to 46; the number comes back in the status
        // bar message.
        Json route = Json::array();
        for (int i = 0; i < 7; ++i) route.push_back(Json{{"lat", 40.0 + i}, {"lon", 30.0}});
        w->on_draw_finished(QString::fromStdString(Json{{"type", "route"}, {"points", route}}.dump()));
        QCOMPARE(w->asterix_dock->tab_ucus->waypointleri_oku().size(), std::size_t(7));
        QCOMPARE(w->statusBar()->currentMessage(), QString("7 waypoint uçuş profiline yazıldı."));
        QCOMPARE(w->_asterix_nokta_hedefi.value_or(""), QString("wp"));
        // Cleared first, so that an empty status bar proves the route without points was ignored
        // and did not report 0 waypoints.
        w->statusBar()->clearMessage();
        w->on_draw_finished(R"({"type": "route", "points": []})");
        QCOMPARE(w->statusBar()->currentMessage(), QString());
        QCOMPARE(w->asterix_dock->tab_ucus->waypointleri_oku().size(), std::size_t(7));
    }

    void preview_escapes_and_empty_list() {
        page.clear();
        w->_on_asterix_waypoints_changed(Json::array({{{"lat", 1.5}, {"lon", 2.0}, {"alt_m", nullptr}, {"speed_kmh", nullptr},
                                                       {"name", "Çağrı"}}}));
        // A null list has to give an empty array in the script, so that the page removes the
        // preview.
        w->_on_asterix_waypoints_changed(Json());
        QCOMPARE(page.scripts.size(), std::size_t(2));
        QCOMPARE(page.scripts[0], QString("window.showAsterixRoutePreview && showAsterixRoutePreview([{\"lat\": 1.5, \"lon\": "
                                          "2.0, \"alt_m\": null, \"speed_kmh\": null, \"name\": \"\\u00c7a\\u011fr\\u0131\"}]);"));
        QCOMPARE(page.scripts[1], QString("window.showAsterixRoutePreview && showAsterixRoutePreview([]);"));
    }

    void button_follows_the_dock() {
        QAbstractButton* b = w->btn_toggle_asterix_panel;
        QVERIFY(b);
        b->setChecked(false);
        QSignalSpy clicks(b, &QAbstractButton::clicked);
        QSignalSpy toggles(b, &QAbstractButton::toggled);
        w->_sync_asterix_button(true);
        QVERIFY(b->isChecked());
        w->_sync_asterix_button(true);
        // The second call finds the button already in the wanted state and emits nothing. No click
        // is seen either, because setting the state from code must not look like the user pressing
        // the button.
        QCOMPARE(toggles.count(), 1);
        QCOMPARE(clicks.count(), 0);
    }

    void one_timer_and_its_interval_data() {
        QTest::addColumn<Json>("setting");
        QTest::addColumn<int>("ms");
        QTest::newRow("2.5 s") << Json(2.5) << 2500;
        // The null value stands for a missing setting, which gives the default of 5 s.
        QTest::newRow("unset") << Json() << 5000;
        // 1.0007 s is 1000.7 ms and is cut, not rounded up, to 1000.
        QTest::newRow("fraction of a ms dropped") << Json(1.0007) << 1000;
        // 1e7 s would be 1e10 ms, more than a timer's int can hold, so the value is limited to 24
        // h, which is 86400000 ms.
        QTest::newRow("beyond a day held at a day") << Json(1e7) << 86400000;
    }
    void one_timer_and_its_interval() {
        QFETCH(Json, setting);
        QFETCH(int, ms);
        if (setting.is_null()) config::unset("ASTERIX_PANEL_REFRESH_SEC");
        else config::set("ASTERIX_PANEL_REFRESH_SEC", setting);
        // Shown, hidden and shown again, because the second showing is where an extra timer could
        // be created.
        w->toggle_asterix_panel(true);
        w->toggle_asterix_panel(false);
        w->toggle_asterix_panel(true);
        QVERIFY(w->_asterix_timer);
        QCOMPARE(w->findChildren<QTimer*>().count(w->_asterix_timer.data()), 1);
        QCOMPARE(w->_asterix_timer->interval(), ms);
        QVERIFY(w->_asterix_timer->isActive());
        QTimer* first = w->_asterix_timer;
        // Setting the timer up again must keep the same object, or two timers would refresh the
        // panel.
        w->_asterix_timer_kur();
        QCOMPARE(w->_asterix_timer.data(), first);
    }

    void hidden_dock_ticks_do_nothing() {
        FakeServer s;
        serve_simulator(s);
        // Connected on purpose: without a server the tick would send nothing anyway, and the test
        // would prove nothing about the hidden dock.
        connect_to(s.url());
        w->asterix_dock->hide();
        w->_asterix_timer_tetik();
        QVERIFY(w->_asterix_ctrl_workers.isEmpty());
        QCOMPARE(s.seen().size(), 0);
    }
};

// Provides the main function with the application object that the widgets need. The moc file is
// included after it because the class with Q_OBJECT is defined in this source file and must be
// complete by then.
QTEST_MAIN(TestAsterixSimClient)
#include "test_asterix_sim_client.moc"
