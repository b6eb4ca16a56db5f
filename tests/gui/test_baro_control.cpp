// The window's altimeter manager: poll period and steps, which refreshes ask
// for the table and the temperatures, dropped ticks, merging results, saving
// and the edit right. Workers go to a scripted server that answers slowly.

#include "window/desk_shell.h"

#include "config.h"
#include "server/uplink_monitor.h"
#include "support/log_capture.h"
#include "support/net_script_server.h"
#include "support/window_test.h"
#include "views/baro_setting_view.h"

#include <QElapsedTimer>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

using baro_control::AltimetreWorker;
using log_capture::LogCapture;
using net_script_server::ScriptServer;
using net_script_server::Step;

namespace {

// The code doubles as the name, since the tests here look at codes and row counts.
Json aerodrome(const std::string& icao) {
    return Json{{"icao", icao}, {"ad", icao}, {"lat", 40.0}, {"lon", 30.0}, {"rakim_ft", 0.0}, {"ta_ft", 5000.0}};
}

std::string base(const ScriptServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()); }

// The monitor is a child of the window and goes with it. The connected state is set by hand, so a
// test can refresh or save at once without the monitor first having to find the server.
void connect_to(MainWindow& w, const std::string& url) {
    w.uplink_monitor = new uplink_monitor::UplinkMonitorManager(url, 30, 1, &w);
    w.uplink_monitor->_set_connected(true);
}

// The pointer turns null when the window lets go of a finished worker or when the worker is
// deleted. Waiting here between refreshes matters because a refresh asked for while a worker runs
// is dropped, which would throw the tick counts off.
bool wait_idle(MainWindow& w) {
    return test_support::wait_until([&] { return w._altimetre_worker.isNull(); }, 10000);
}

}  // namespace

class TestBaroControl : public QObject {
    Q_OBJECT

private slots:
    void init() {
        test_support::quiet_window_settings();
        config::set("REPLICA_CLIENT_TIMEOUT", 3);
        test_support::grant({}, "editor");
    }
    void cleanup() { test_support::sign_out(); }

    // A step is the reading's own period divided by the poll period, cut to a whole number and
    // never below 1: 100 / 30 gives 3, 45 / 30 gives 1, and 60 / 600 gives 0, which is raised to
    // 1.
    void period_and_steps_data() {
        QTest::addColumn<Json>("qnh");
        QTest::addColumn<Json>("tablo");
        QTest::addColumn<Json>("sicaklik");  // null: unset
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("tablo_adim");
        QTest::addColumn<int>("sicaklik_adim");
        QTest::addColumn<bool>("warned");
        QTest::newRow("defaults") << Json(60) << Json(3600) << Json() << 60000 << 60 << 10 << false;
        QTest::newRow("floored") << Json(30) << Json(100) << Json(45) << 30000 << 3 << 1 << false;
        // A poll period under one second counts as 1 in the division, though the timer keeps its
        // 500 ms: 3.9 gives 3 and 600 gives 600, not 7 and 1200.
        QTest::newRow("half second") << Json(0.5) << Json(3.9) << Json(600) << 500 << 3 << 600 << false;
        QTest::newRow("smaller than the period") << Json(600) << Json(60) << Json(30) << 600000 << 1 << 1 << false;
        // A period that is zero, negative, text or infinite falls back to 60 s, so the steps match
        // the defaults row, and a warning is logged.
        QTest::newRow("zero period") << Json(0) << Json(3600) << Json() << 60000 << 60 << 10 << true;
        QTest::newRow("negative period") << Json(-5) << Json(3600) << Json() << 60000 << 60 << 10 << true;
        QTest::newRow("text period") << Json("abc") << Json(3600) << Json() << 60000 << 60 << 10 << true;
        QTest::newRow("infinite period") << Json(INFINITY) << Json(3600) << Json() << 60000 << 60 << 10 << true;
    }
    void period_and_steps() {
        QFETCH(Json, qnh);
        QFETCH(Json, tablo);
        QFETCH(Json, sicaklik);
        QFETCH(int, ms);
        QFETCH(int, tablo_adim);
        QFETCH(int, sicaklik_adim);
        QFETCH(bool, warned);
        config::set("QNH_YOKLAMA_SN", qnh);
        config::set("GECIS_TABLOSU_YOKLAMA_SN", tablo);
        // With the key unset, the step comes from the default of 600.0 handed to _adim below: 600
        // / 60 = 10.
        if (sicaklik.is_null()) config::unset("SICAKLIK_YOKLAMA_SN");
        else config::set("SICAKLIK_YOKLAMA_SN", sicaklik);
        // The capture starts before the window, because building the window already starts the
        // timer and reads the period.
        LogCapture log;
        MainWindow w;
        QVERIFY(w._altimetre_zamanlayici);
        QCOMPARE(w._altimetre_zamanlayici->interval(), ms);
        QVERIFY(w._altimetre_zamanlayici->isActive());
        const double p = w._yoklama_sn();
        // Reading the period again must not log again: the count below expects a single warning
        // for the timer's start and both reads together.
        w._yoklama_sn();
        QCOMPARE(BaroControlMixin::_adim("GECIS_TABLOSU_YOKLAMA_SN", std::nullopt, p), (long long)tablo_adim);
        QCOMPARE(BaroControlMixin::_adim("SICAKLIK_YOKLAMA_SN", 600.0, p), (long long)sicaklik_adim);
        QCOMPARE(log.count("QNH_YOKLAMA_SN geçersiz"), warned ? 1 : 0);
        // Started again, still one timer.
        w.altimetre_baslat();
        QCOMPARE(w.findChildren<QTimer*>().count(w._altimetre_zamanlayici.data()), 1);
    }

    void missing_table_period_fails_the_tick() {
        ScriptServer s;
        MainWindow w;
        connect_to(w, base(s));
        // Removed only after the window is built, so that building still finds the key as the
        // settings left it. The table step has no default, so the tick throws; the unchanged
        // counter and the missing worker show that this happens before anything is counted or
        // started.
        config::unset("GECIS_TABLOSU_YOKLAMA_SN");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, w._altimetre_tazele());
        QCOMPARE(w._altimetre_tablo_sayac, 0LL);
        QVERIFY(!w._altimetre_worker);
    }

    // Which refreshes read the table and the temperatures; dropped ticks count nothing.
    void refresh_flags() {
        // 180 / 60 = 3 and 120 / 60 = 2, so the counter makes the table due at ticks 3 and 6 and
        // the temperatures at ticks 2, 4 and 6.
        config::set("QNH_YOKLAMA_SN", 60);
        config::set("GECIS_TABLOSU_YOKLAMA_SN", 180);  // step 3
        config::set("SICAKLIK_YOKLAMA_SN", 120);       // step 2
        ScriptServer s;
        // Each answer is held back for 250 ms, so the worker is still there when its flags are
        // read. Forty answers leave room for refreshes that send more than one request.
        for (int i = 0; i < 40; ++i)
            s.push({Step{Step::Stall, net_script_server::ok_answer(R"({"qnh": {}})"), 250}});
        MainWindow w;
        w._altimetre_tazele();  // no server: dropped
        QCOMPARE(w._altimetre_tablo_sayac, 0LL);
        QVERIFY(!w._altimetre_worker);
        connect_to(w, base(s));

        // Gives an empty text on a match and the difference otherwise, such as "0/1 != 1/0" for
        // table/temperatures, so the QCOMPARE around the call reports the failure at the tick that
        // caused it. The table is filled first because an empty one would set the table flag
        // whatever the counter says.
        auto tick = [&](std::optional<bool> tablo, bool want_tablo, bool want_sicaklik) {
            w.altimetre.meydanlar = Json::array({aerodrome("LTAA")});
            w._altimetre_tazele(tablo);
            if (!w._altimetre_worker) return QString("no worker");
            const QString got = QString("%1/%2").arg(w._altimetre_worker->tablo_da).arg(w._altimetre_worker->sicaklik_da);
            const QString want = QString("%1/%2").arg(want_tablo).arg(want_sicaklik);
            if (got != want) return got + " != " + want;
            return QString();
        };
        // No temperature tried yet, QNH map empty: the counter decides.
        QCOMPARE(tick(std::nullopt, false, false), QString());  // 1
        const long long before = w._altimetre_tablo_sayac;
        // The same worker must still be held after both calls below: while one runs, an explicit
        // request for the table is dropped just like a plain tick.
        QPointer<AltimetreWorker> running = w._altimetre_worker;
        w._altimetre_tazele();  // still running: dropped, not counted
        w._altimetre_tazele(true);
        QCOMPARE(w._altimetre_tablo_sayac, before);
        QCOMPARE(w._altimetre_worker.data(), running.data());
        QVERIFY(wait_idle(w));
        QCOMPARE(tick(std::nullopt, false, true), QString());  // 2
        QVERIFY(wait_idle(w));
        QCOMPARE(tick(std::nullopt, true, false), QString());  // 3
        QVERIFY(wait_idle(w));
        QCOMPARE(tick(true, true, false), QString());  // explicit: counter stays 3
        QCOMPARE(w._altimetre_tablo_sayac, 3LL);
        QVERIFY(wait_idle(w));
        // An empty table is asked for at every tick.
        w._altimetre_tazele();
        // Tick 4 with a filled table: 4 is no multiple of 3, so the table is left alone. This is
        // the contrast to the emptied table at tick 5.
        QVERIFY(w._altimetre_worker);
        QVERIFY(!w._altimetre_worker->tablo_da);
        QVERIFY(wait_idle(w));
        w.altimetre.meydanlar = Json::array();
        w._altimetre_tazele();  // 5
        QVERIFY(w._altimetre_worker && w._altimetre_worker->tablo_da);
        QCOMPARE(w._altimetre_worker->meydanlar, Json::array());
        QVERIFY(wait_idle(w));
        QCOMPARE(tick(std::nullopt, true, true), QString());  // 6: both steps
        QVERIFY(wait_idle(w));
        // A QNH for an aerodrome not tried yet asks for temperatures.
        w._sicaklik_denenen = std::set<std::string>{"LTAA"};
        w.altimetre.qnh = Json{{"LTAA", Json{{"hpa", 1000.0}}}, {"LTAB", Json{{"hpa", 1001.0}}}};
        QCOMPARE(tick(std::nullopt, false, true), QString());  // 7
        QVERIFY(wait_idle(w));
    }

    // Each part replaces the held one whole; a null part keeps it.
    void merging_results() {
        MainWindow w;
        w.altimetre.meydanlar = Json::array({aerodrome("LTAA")});
        w.altimetre.qnh = Json{{"LTAA", Json{{"hpa", 1000.0}}}};
        w.altimetre.sicaklik = Json{{"LTAA", Json{{"temp_c", -3.0}}}};
        w._altimetre_sonucu(Json{{"qnh", nullptr}, {"meydanlar", nullptr}, {"sicaklik", nullptr}});
        QCOMPARE(w.altimetre.meydanlar.size(), std::size_t(1));
        QCOMPARE(w.altimetre.sicaklik["LTAA"]["temp_c"], Json(-3.0));
        // No temperatures have come in yet, so the tried set is still unset, which is not the same
        // as an empty set.
        QVERIFY(!w._sicaklik_denenen);
        const Json q{{"LTAB", Json{{"hpa", 1010.0}}}, {"LTAC", Json{{"hpa", 1011.0}}}};
        // An empty array or object is still a result and clears what was held. The tried set takes
        // the codes of the new QNH map, not those that got a temperature, so an aerodrome without
        // one does not count as untried at the next tick.
        w._altimetre_sonucu(Json{{"qnh", q}, {"meydanlar", Json::array()}, {"sicaklik", Json::object()}});
        QCOMPARE(w.altimetre.meydanlar, Json::array());
        QCOMPARE(w.altimetre.qnh, q);
        QCOMPARE(w.altimetre.sicaklik, Json::object());
        QCOMPARE(*w._sicaklik_denenen, (std::set<std::string>{"LTAB", "LTAC"}));
        w._altimetre_sonucu(Json{{"qnh", Json::object()}, {"meydanlar", nullptr}, {"sicaklik", nullptr}});
        QCOMPARE(*w._sicaklik_denenen, (std::set<std::string>{"LTAB", "LTAC"}));  // kept with a null part
    }

    void late_worker_finish() {
        MainWindow w;
        // Neither worker is started; they serve as two distinct objects and the finish handler is
        // called by hand. If the late finish of the old one cleared the pointer, the window would
        // forget the current worker and could start another beside it.
        AltimetreWorker old_one(std::string("http://127.0.0.1:1"), std::nullopt);
        AltimetreWorker current(std::string("http://127.0.0.1:1"), std::nullopt);
        w._altimetre_worker = &current;
        w._altimetre_isci_bitti(&old_one);
        QCOMPARE(w._altimetre_worker.data(), &current);
        w._altimetre_isci_bitti(&current);
        QVERIFY(!w._altimetre_worker);
    }

    void edit_right_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("may");
        QTest::newRow("editor") << "editor" << true;
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("viewer") << "viewer" << false;
        // Role names are matched with their case, so a capital letter is enough to lose the right.
        QTest::newRow("other") << "Editor" << false;
        QTest::newRow("nobody") << "" << false;
    }
    void edit_right() {
        QFETCH(QString, role);
        QFETCH(bool, may);
        // An empty role stands for nobody signed in, not for a user whose role is empty.
        if (role.isEmpty()) test_support::sign_out();
        else test_support::grant({}, role.toStdString());
        MainWindow w;
        QCOMPARE(w.qnh_duzenleyebilir_mi(), may);
    }

    // Saving: refused at once without a server or without the right; the
    // record the server returns is held as returned; no record removes the entry.
    void saving() {
        ScriptServer s;
        MainWindow w;
        {
            // This capture ends with its block, so the silence of the refusal is checked apart
            // from the messages of the later saves.
            LogCapture log;
            const auto r = w.qnh_kaydet("LTAA", 1000.0);
            QCOMPARE(r, (std::pair<bool, Json>{false, "Server not connected"}));
            QCOMPARE(log.count("QNH"), 0);
        }
        connect_to(w, base(s));
        // The role changes after the window was built, so the right has to be read at the time of
        // the save. The server's count of zero shows that the refusals came before any connection.
        test_support::grant({}, "viewer");
        QCOMPARE(w.qnh_kaydet("LTAA", 1000.0).second, Json("Editing permission is required to enter QNH."));
        QCOMPARE(s.accepted(), 0);

        test_support::grant({}, "editor");
        // The hpa differs from the 999.96 sent below, and ek is an extra field, so the comparison
        // holds only if the entry is the server's record unchanged and not one rebuilt from the
        // typed value.
        const Json stored{{"hpa", 1000.0}, {"zaman", "2025-03-01T06:50:00Z"}, {"kullanici", "ayse"}, {"ek", 1}};
        // Answers are used in order, one for each save: a record, a null record, then a body that
        // has no record.
        s.push({Step{Step::Answer, net_script_server::ok_answer(json_text::dumps(Json{{"kayit", stored}}))}});
        s.push({Step{Step::Answer, net_script_server::ok_answer(R"({"kayit": null})")}});
        s.push({Step{Step::Answer, net_script_server::ok_answer(R"({"error": "x"})", "")}});
        LogCapture log;
        auto r = w.qnh_kaydet("LTAA", 999.96);
        QVERIFY(r.first);
        QCOMPARE(w.altimetre.qnh["LTAA"], stored);
        QVERIFY(log.has("QNH güncellendi: LTAA = 999.96") && !log.has("999.960"));
        r = w.qnh_kaydet("LTAA", std::nullopt);
        QVERIFY(r.first);
        QVERIFY(!w.altimetre.qnh.contains("LTAA"));
        // Put in by hand so that its removal by the next save can be seen.
        w.altimetre.qnh["LTAB"] = stored;
        r = w.qnh_kaydet("LTAB", 1001.0);  // {"error": "x"} with status 200: stored without a record
        QVERIFY(r.first);
        QVERIFY(!w.altimetre.qnh.contains("LTAB"));
        const auto failed = w.qnh_kaydet("LTAC", 1001.0);  // no more scripts: the connection closes
        QVERIFY(!failed.first);
        QVERIFY(log.has("QNH yazılamadı (LTAC): "));
    }

    void one_window() {
        MainWindow w;
        w.altimetre.meydanlar = Json::array({aerodrome("LTAA")});
        w.qnh_penceresini_ac();
        QPointer<baro_setting_view::QnhPenceresi> first = w._qnh_penceresi;
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->tablo->rowCount(), 1);
        // Closing only hides the window: the pointer stays valid, and the next opening shows the
        // same object.
        first->close();
        w.altimetre.meydanlar = Json::array({aerodrome("LTAA"), aerodrome("LTAB")});
        // Hidden: a result does not redraw it; the next opening does.
        w._altimetre_sonucu(Json{{"qnh", nullptr}, {"meydanlar", w.altimetre.meydanlar}, {"sicaklik", nullptr}});
        QCOMPARE(first->tablo->rowCount(), 1);
        w.qnh_penceresini_ac();
        QCOMPARE(w._qnh_penceresi.data(), first.data());
        QCOMPARE(w.findChildren<baro_setting_view::QnhPenceresi*>().size(), 1);
        QCOMPARE(first->tablo->rowCount(), 2);
        w._altimetre_sonucu(Json{{"qnh", nullptr}, {"meydanlar", Json::array({aerodrome("LTAC")})}, {"sicaklik", nullptr}});
        QCOMPARE(first->tablo->rowCount(), 1);  // visible: redrawn
    }

    // The first refresh comes 3 s after the start, long before the first tick, and reads the table.
    void first_refresh_after_three_seconds() {
        config::set("QNH_YOKLAMA_SN", 60);
        ScriptServer s;
        // Holds the worker for a second, so that the wait below can catch it and its table flag
        // can still be read.
        s.push({Step{Step::Stall, net_script_server::ok_answer(R"({"qnh": {}})"), 1000}});
        QElapsedTimer clock;
        clock.start();
        MainWindow w;
        connect_to(w, base(s));
        // Not before three seconds (the clock started before the window), and long before the 60 s poll; a
        // fixed upper mark would fail when building the window alone takes half a second.
        QVERIFY(test_support::wait_until([&] { return !w._altimetre_worker.isNull(); }, 8000));
        // The mark lies 100 ms under the three seconds, which leaves room for a timer that fires a
        // little early.
        QVERIFY2(clock.elapsed() >= 2900, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(w._altimetre_worker->tablo_da);
        QCOMPARE(w._altimetre_tablo_sayac, 0LL);  // an asked-for refresh is no tick
        QVERIFY(wait_idle(w));
    }

    // The shutdown stops the timer and never destroys a running worker.
    void shutdown_releases_a_running_worker() {
        ScriptServer s;
        s.push({Step{Step::Stall, net_script_server::ok_answer(R"({"qnh": {}})"), 1500}});
        // Declared outside the block so that the worker can still be watched when the window is
        // gone.
        QPointer<AltimetreWorker> worker;
        {
            MainWindow w;
            connect_to(w, base(s));
            w._altimetre_tazele(false);
            worker = w._altimetre_worker;
            QVERIFY(worker && worker->isRunning());
            LogCapture log;
            // The wait of 100 ms is shorter than the 1500 ms stall, so it runs out. The worker
            // then has to lose its parent, or the window's destructor would delete it with the
            // other children while its thread still runs.
            w.altimetre_kapat(100);
            QVERIFY(!w._altimetre_zamanlayici->isActive());
            QVERIFY(log.has("Altimetre thread'i zamanaşımı"));
            QVERIFY(worker);
            QVERIFY(!worker->parent());
            QCOMPARE(w._bekleyen_thread_sayisi(), 1);  // counted among those left running
        }
        QVERIFY(worker);  // outlived the window
        // With the window gone, nobody here deletes the worker: it has to go by itself once the
        // stalled answer has come and its thread has ended.
        QVERIFY(test_support::wait_until([&] { return worker.isNull(); }, 10000));
        // A window destroyed without the shutdown does the same.
        s.push({Step{Step::Stall, net_script_server::ok_answer(R"({"qnh": {}})"), 800}});
        {
            MainWindow w;
            connect_to(w, base(s));
            w._altimetre_tazele(false);
            worker = w._altimetre_worker;
            QVERIFY(worker && worker->isRunning());
        }
        QVERIFY(test_support::wait_until([&] { return worker.isNull(); }, 10000));
    }
};

int main(int argc, char** argv) {
    // Chromium refuses to start as root with its sandbox on. The environment and the attribute
    // below have to be set before the QApplication is built, hence a written-out main.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The offscreen platform needs no display, and with DISPLAY gone a library that looks for an X
    // server by itself does not find one.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestBaroControl t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_baro_control.moc"
