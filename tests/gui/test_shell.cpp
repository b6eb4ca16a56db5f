// The main window: construction and shared state, the page command path, the
// server session, the status slots, thread clean-up and the close sequence.

#include "window/desk_shell.h"

#include "server/account_control.h"
#include "window/bridge.h"
#include "config.h"
#include "views/lookup_panel.h"
#include "managers/replica_control.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "support/peer_fixture.h"
#include "support/modal_script.h"
#include "support/window_test.h"
#include "views/surveillance_panel.h"
#include "server/uplink_monitor.h"
#include "utils/logger.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QShortcut>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <limits>
#include <memory>
#include <unistd.h>

namespace {

// Keeps the log lines of one test.
struct LogCapture {
    // Ownership is shared with the root logger, and the handler exists before the constructor body
    // registers it.
    std::shared_ptr<logging::MemoryHandler> h = std::make_shared<logging::MemoryHandler>();
    LogCapture() { logging::root().addHandler(h); }
    // Unregistering at scope end keeps later tests out of this capture. Captures may overlap: each
    // one sees the lines logged while it is registered.
    ~LogCapture() { logging::root().removeHandler(h); }
    // Counts matching lines, not matches: a line that holds the text twice adds one.
    int count(const std::string& needle) const {
        int n = 0;
        for (const auto& l : h->lines())
            if (l.find(needle) != std::string::npos) ++n;
        return n;
    }
    bool has(const std::string& needle) const { return count(needle) > 0; }
};

// A thread that ignores quit() until it is released.
class StubbornThread : public QThread {
public:
    // Atomic because the test's thread sets it while run() reads it on the other thread.
    std::atomic<bool> release{false};
    // No event loop runs here, so quit() has nothing to end. The flag is polled every 5 ms; a test
    // that starts this thread must set release, or it never finishes.
    void run() override {
        while (!release) QThread::msleep(5);
    }
};

// A worker with the stop operations the window calls by name.
class FakeWorker : public QObject {
    Q_OBJECT
public:
    // One counter per operation, so a test can tell which stop was called and how often. Plain
    // ints suffice because no test moves the worker to another thread.
    int stops = 0, tracking_stops = 0, fetching_stops = 0;
    // Q_INVOKABLE puts the method in the meta-object; without it a call by name would not find it.
    Q_INVOKABLE void stop() { ++stops; }
    Q_INVOKABLE void stop_tracking() { ++tracking_stops; }
    Q_INVOKABLE void stop_fetching() { ++fetching_stops; }
};

// Runs before each test through init(). A test that needs other settings overrides them
// afterwards, and before it builds its window if the constructor reads them.
void quiet_defaults() {
    test_support::quiet_window_settings();
    config::set("HTTP_USER_AGENT", "KIRVO-Tarvisk-test");
    config::set("DB_HEALTH_TIMEOUT", 3);
}

// Records every script the window hands to the page.
struct Recorder {
    QStringList wrapped;
    // The sink holds a pointer to this recorder, so the recorder must stay at one address once
    // attached. The result callback is ignored: code that waits for an answer from the page gets
    // none here.
    void attach(MainWindow& w) {
        w._js_sink = [this](const QString& s, std::function<void(const QVariant&)>) { wrapped << s; };
    }
    // The script inside a wrapper (its one JSON literal, decoded).
    static QString inner(const QString& wrapper) {
        // The literal holds no raw line break, so the wrapper's own text is found.
        const QString key = "\n        })(";
        // Start of the literal: just past the wrapper's own closing "})(", searched with its line
        // break and indent so that a "})(" inside the script cannot match.
        const int a = wrapper.indexOf(key) + key.size();
        // The last match is needed: the wrapper's body has statements ending in the same
        // characters, and the first match would cut at one of those.
        const int b = wrapper.lastIndexOf(");\n");
        // Parsing the literal undoes its escapes, so the caller compares with the plain script
        // text.
        return QString::fromStdString(json_text::loads(wrapper.mid(a, b - a).toStdString()).get<std::string>());
    }
    QStringList scripts() const {
        QStringList out;
        for (const auto& w : wrapped) out << inner(w);
        return out;
    }
};

// A synchroniser that says it applied a fixed number of changes.
class CountingReplica : public ReplicaControl {
public:
    int applies;
    // Built with a null link, as only the overridden apply step matters to the test.
    CountingReplica(int n, QObject* parent) : ReplicaControl(nullptr, 5, parent), applies(n) {}
    // Indexes into the window's coverage_results, not record ids.
    std::vector<std::size_t> touched;
    // Reads neither the batch nor the window. It publishes the touched indexes the way the window
    // expects them and returns the preset count, so the redraw and the report can be tested
    // without real changes.
    int apply_remote_changes(const Json&, MainWindow&) override {
        _coverage_touched = touched;
        return applies;
    }
};

}  // namespace

// QtTest runs the private slots in the order declared here. A slot whose name ends in _data is not
// a test: it supplies the rows for the slot of the same name, which then runs once per row.
class TestShell : public QObject {
    Q_OBJECT
private slots:
    void init() { quiet_defaults(); }
    // QtTest calls this after a failed test too, so an override never leaks into the next test or
    // data row.
    void cleanup() { config::reset_overrides(); }

    void construction_sets_up_members();
    void construction_app6_mode_data();
    void construction_app6_mode();
    void construction_adopts_the_login_client();
    void construction_failure_reaches_the_caller();
    void construction_cache_size_beyond_range();
    void identity_index();
    void web_cache_choice();

    void run_js_wraps_data();
    void run_js_wraps();
    void run_js_logs_before_scene_ready();
    void scene_ready_sequence();
    void page_load_failure_sends_nothing();

    void db_status_label();
    void sync_status_label_data();
    void sync_status_label();
    void remote_changes_report();
    void feed_status_slots();
    void remote_changes_redraw_analyses();
    void weather_slots();

    void uplink_monitor_probes_its_own_address();
    void uplink_monitor_unreachable_is_not_connected();
    void default_project_paths();

    void cleanup_thread_that_will_not_stop();
    void cleanup_worker_without_thread();
    void close_declined_keeps_window();
    void close_confirmed_shuts_down_in_order();
    void close_tells_about_unsent_changes();
    void shutdown_feed_thread_timeout();
};

void TestShell::construction_sets_up_members() {
    // Must come before the window, whose constructor reads the size.
    config::set("DEM_CACHE_SIZE", 1234);
    MainWindow w;
    QVERIFY(!w.is_cesium_ready);
    // The extra parentheses keep the commas of the initialiser from being taken as macro
    // arguments.
    QCOMPARE(w.last_clicked_point, (Json{{"lat", 0}, {"lon", 0}, {"alt", 0}}));
    QCOMPARE(w.unit_mode, QString("metric"));
    QCOMPARE(qApp->property("unit_mode").toString(), QString("metric"));
    QVERIFY(!w.store_link);
    QVERIFY(!w.uplink_monitor && !w.replica_control && !w._db_authenticated);
    QVERIFY(w.current_server_project_id.is_null());
    QCOMPARE(w.MAX_DETECTION_RESULTS, 100000);
    QVERIFY(w.radars.is_array() && w.radars.empty() && w.ballistic_results.is_object());
    QVERIFY(w.windowTitle().startsWith("KIRVO-Tarvisk "));
    QCOMPARE(w.size(), QSize(1200, 800));
    QVERIFY(w.weather_thread && w.weather_thread->isRunning());
    QCOMPARE(w.weather_thread->parent(), &w);
    // The feed belongs to the weather thread, so slots invoked through queued connections run
    // there and not on the GUI thread.
    QVERIFY(w.meteo_feed && w.meteo_feed->thread() == w.weather_thread);
    QVERIFY(w.dem_cache);
    QCOMPARE(w.dem_cache->max_size(), std::size_t(1234));
    QCOMPARE(w.perf, config::get_perf_dict());
    QVERIFY(w.geod);
    QVERIFY(w.bridge && w.channel);
    // The page reaches the bridge under this name, so renaming it here means renaming it in the
    // page's scripts. The cast gives both sides of the comparison the same type.
    QCOMPARE(w.channel->registeredObjects().value("qtObject"), static_cast<QObject*>(w.bridge));
    // The ASTERIX dock is a hidden tab behind the hidden search dock.
    QVERIFY(w.search_dock && w.asterix_dock);
    // isHidden() is the useful question, because this window is never shown: isVisible() would be
    // false for every child, whatever its own state.
    QVERIFY(w.search_dock->isHidden() && w.asterix_dock->isHidden());
    w.search_dock->show();
    w.asterix_dock->show();
    QVERIFY(w.tabifiedDockWidgets(w.search_dock).contains(w.asterix_dock));
    QStringList keys;
    for (auto* s : w.findChildren<QShortcut*>()) keys << s->key().toString();
    // The key itself is the failure message, so a missing shortcut is named in the test output.
    for (const char* k : {"Alt+Return", "Ctrl+Shift+A", "Esc"}) QVERIFY2(keys.contains(k), k);
    for (const char* n : {"lblFr24Status", "lblAisStatus", "lblAsterixStatus", "lblSatelliteStatus"}) {
        auto* l = w.status_bar_widget->findChild<QLabel*>(n);  // the simulator dock has an lblAsterixStatus too
        QVERIFY2(l && l->isHidden() && l->text().isEmpty(), n);
    }
    QVERIFY(w.web && w.progress && w.context_menu);
}

void TestShell::construction_app6_mode_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("expected");
    // An empty cell stands for "setting absent". That differs from the last row, where the setting
    // is present and holds an empty JSON string.
    QTest::newRow("missing") << "" << false;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("true") << "true" << true;
    QTest::newRow("zero") << "0" << false;
    // Text counts as true by being non-empty, whatever it says; zero and empty text count as
    // false.
    QTest::newRow("text") << "\"evet\"" << true;
    QTest::newRow("empty text") << "\"\"" << false;
}

void TestShell::construction_app6_mode() {
    QFETCH(QString, value);
    QFETCH(bool, expected);
    // Other cells are parsed as JSON, so the setting gets a real type: 0 arrives as a number and
    // "evet", with its quotes, as a string.
    if (value.isEmpty()) config::unset("APP6_DEFAULT_ENABLED");
    else config::set("APP6_DEFAULT_ENABLED", json_text::loads(value.toStdString()));
    MainWindow w;
    QCOMPARE(w.app6_mode, expected);
}

void TestShell::construction_adopts_the_login_client() {
    config::set("DB_ENABLED", true);
    config::set("DB_SERVER_URL", "https://127.0.0.1:9");
    // Taken before the window exists, so that the window has a client to adopt.
    auto link = account_control::account_control().store_link();
    QVERIFY(link);
    MainWindow w;
    // Compares addresses: the window must share that very client, and an equal second one would
    // fail.
    QCOMPARE(w.store_link.get(), link.get());
}

void TestShell::construction_failure_reaches_the_caller() {
    // Two ways to fail on the same setting: first it is absent, then it is text that is no number.
    for (bool missing : {true, false}) {
        LogCapture log;
        if (missing) config::unset("DEM_CACHE_SIZE");
        else config::set("DEM_CACHE_SIZE", "yok");
        bool threw = false;
        try {
            // When a constructor throws, the class's own destructor does not run. Whatever it had
            // started, such as the weather thread, has to be stopped on the failing path itself.
            MainWindow w;
        } catch (const std::exception&) {
            threw = true;
        }
        QVERIFY(threw);
        // The error is logged and still passed on; a constructor that only logged would leave
        // threw false.
        QVERIFY(log.has("MainWindow initialization hatası: "));
    }
    // The half-built window's weather thread was stopped, not destroyed while running.
    QCoreApplication::processEvents();
}

void TestShell::construction_cache_size_beyond_range() {
    // Beyond the integer range means no limit, never a wrapped one.
    for (double size : {1e30, std::numeric_limits<double>::infinity()}) {
        // Converting a double outside the integer range is undefined in C++, so the size has to be
        // compared with the limit before the cast. Both values end at the largest long long.
        config::set("DEM_CACHE_SIZE", size);
        MainWindow w;
        QCOMPARE(w.dem_cache->max_size(), std::size_t(std::numeric_limits<long long>::max()));
    }
}

void TestShell::identity_index() {
    // The first two entries are equal in value, so only their addresses tell them apart.
    Json list = Json::array({Json{{"id", 1}}, Json{{"id", 1}}, Json{{"id", 2}}});
    // A search by value would return 0 here; the expected 1 shows that the element's address
    // decides.
    QCOMPARE(kimlik_indeksi(list, &list[1]), 1);
    QCOMPARE(kimlik_indeksi(list, &list[0]), 0);
    const Json equal_copy = list[1];
    // Equal content in another object is not a member of the list, hence -1. An empty list gives
    // the same answer.
    QCOMPARE(kimlik_indeksi(list, &equal_copy), -1);
    const Json empty = Json::array();
    QCOMPARE(kimlik_indeksi(empty, &equal_copy), -1);
}

void TestShell::web_cache_choice() {
    LogCapture log;
    // A profile with a storage name is not off the record, so it can take a disk cache as well as
    // a memory one.
    QWebEngineProfile profile("tk-test-cache");
    config::set("WEB_ONBELLEK_DISK", false);
    QCOMPARE(web_onbellegi_kur(&profile), std::string("bellek"));
    QVERIFY(log.has("Harita önbelleği: bellek (açılışta temizlendi)"));

    // A bad size falls back to memory with the warning.
    config::set("WEB_ONBELLEK_DISK", true);
    config::set("WEB_ONBELLEK_MB", "çok");
    QCOMPARE(web_onbellegi_kur(&profile), std::string("bellek"));
    QVERIFY(log.has("Disk önbelleği kurulamadı, belleğe düşülüyor: "));

    // A new version empties the folder, entries in sub-folders too; the same version keeps it.
    const QDir web(QDir(QString::fromStdString(config::get_app_dir())).filePath("_data/cache/web"));
    // The helper below does not create folders, so the sub-folder must exist before an entry is
    // put in it.
    QVERIFY(web.mkpath("Cache_Data"));
    // Writes a one-byte file and reports whether both opening and writing worked, so a failed
    // set-up is not mistaken for an emptied folder.
    const auto put = [&](const QString& name) {
        QFile f(web.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    };
    QVERIFY(put("Cache_Data/old-entry") && put("index"));
    config::set("WEB_ONBELLEK_MB", 8);
    // This differs from whatever version the folder was last marked with, which triggers the
    // emptying.
    config::set("APP_VERSION", "9.9.9-test");
    QCOMPARE(web_onbellegi_kur(&profile), std::string("disk"));
    QVERIFY(!web.exists("Cache_Data/old-entry") && !web.exists("index"));
    // The marker file records which version filled the folder. It is written after the emptying,
    // otherwise it would be swept away with the old entries.
    QFile marker(web.filePath(".surum"));
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QCOMPARE(marker.readAll(), QByteArray("9.9.9-test"));
    // The setting is in megabytes and the profile counts bytes: 8 becomes 8388608.
    QCOMPARE(profile.httpCacheMaximumSize(), 8 * 1024 * 1024);
    QVERIFY(put("kept-entry"));
    QCOMPARE(web_onbellegi_kur(&profile), std::string("disk"));
    QVERIFY(web.exists("kept-entry"));

    // The profile's size is an int of bytes: 2048 MB and more are held at 2047 MB, not wrapped.
    const int largest = 2047 * 1024 * 1024;
    // Numbers may come as text: "4096.5" is read and then held at the limit. 2047.9 ends at 2047
    // whole megabytes, and a negative size becomes 0, which for the profile means that the engine
    // picks the size.
    const std::vector<std::pair<Json, int>> sizes = {
        {2048, largest}, {1e30, largest}, {"4096.5", largest}, {2047.9, largest}, {-5, 0}};
    // The version does not change between the rounds, so only the size differs from one call to
    // the next.
    for (const auto& [mb, bytes] : sizes) {
        config::set("WEB_ONBELLEK_MB", mb);
        QCOMPARE(web_onbellegi_kur(&profile), std::string("disk"));
        QCOMPARE(profile.httpCacheMaximumSize(), bytes);
    }
    // Not a finite number: the memory cache, as for any unusable size.
    config::set("WEB_ONBELLEK_MB", std::numeric_limits<double>::infinity());
    QCOMPARE(web_onbellegi_kur(&profile), std::string("bellek"));
    // The disk cache was active until now, so this also shows that the fallback switches the
    // profile back and does not just return another word.
    QCOMPARE(profile.httpCacheType(), QWebEngineProfile::MemoryHttpCache);
}

void TestShell::run_js_wraps_data() {
    QTest::addColumn<QString>("script");
    QTest::newRow("plain") << "setUnitMode('metric');";
    QTest::newRow("quotes and backslash") << "a = \"x\\y\" + 'z';";
    // Raw control characters are not allowed inside a JSON string, so each of these must come out
    // as an escape.
    QTest::newRow("line breaks and tab") << "a();\nb();\r\n\tc();\b\f";
    QTest::newRow("turkish") << "ad = 'Şırnak İğdır çğüöı';";
    // The satellite lies beyond 16 bits and needs two escapes, the surrogates D83D and DEF0. Both
    // must survive the round trip through UTF-8 and back.
    QTest::newRow("emoji") << "x = '✈ 🛰';";
    // The literal is then just two quotes, and the wrapper 252 characters long.
    QTest::newRow("empty") << "";
}

void TestShell::run_js_wraps() {
    QFETCH(QString, script);
    // js_sarmala is static, so the wrapping is tested without building a window.
    const QString w = MainWindow::js_sarmala(script);
    for (QChar c : w) QVERIFY2(c.unicode() < 0x80, "wrapper is ASCII only");
    QCOMPARE(Recorder::inner(w), script);
    const QString lit = QString::fromStdString(json_text::dumps(Json(script.toStdString())));
    // The literal once, handed to the queue function or the early array.
    QCOMPARE(w.size(), 250 + lit.size());
    QCOMPARE(w.count(lit), 1);
    QVERIFY(w.startsWith("\n        (function (s) {\n"));
    QVERIFY(w.contains("if (typeof window.executeOrQueue === 'function') return window.executeOrQueue(s);\n"));
    QVERIFY(w.contains("            window.commandQueue = window.commandQueue || [];\n"));
    QVERIFY(w.contains("return window.commandQueue.push(s);"));
    QVERIFY(w.endsWith("})(" + lit + ");\n        "));
}

void TestShell::run_js_logs_before_scene_ready() {
    MainWindow w;
    Recorder rec;
    rec.attach(w);
    // Started after the window, so lines logged during construction are not counted.
    LogCapture log;
    w.run_js("a();");
    QCOMPARE(log.count("Cesium sahne hazır değil, script kuyruğa alındı"), 1);
    // The flag decides only whether the notice is logged. Both scripts reach the sink, since it is
    // the wrapper that queues on the page side.
    w.is_cesium_ready = true;
    w.run_js("b();");
    QCOMPARE(log.count("Cesium sahne hazır değil, script kuyruğa alındı"), 1);
    QCOMPARE(rec.scripts(), (QStringList{"a();", "b();"}));
    w._js_set_units("imperial");
    // The leading test makes the script do nothing on a page that has not defined the function
    // yet.
    QCOMPARE(rec.scripts().last(), QString("window.setUnitMode && window.setUnitMode('imperial');"));
}

void TestShell::scene_ready_sequence() {
    MainWindow w;
    Recorder rec;
    rec.attach(w);
    w.unit_mode = "imperial";
    w.app6_mode = true;
    // An optional flag: true means a default project load is still waiting for the scene.
    // Afterwards it must hold false, not be empty.
    w._pending_default_project = true;
    w.on_scene_ready();
    QVERIFY(w.is_cesium_ready);
    QCOMPARE(w._pending_default_project, std::optional<bool>(false));
    const QStringList s = rec.scripts();
    // Guards the indexing below: a failed check returns from the test before s[0] is touched.
    QVERIFY(s.size() >= 4);
    QVERIFY(s[0].contains("setApp6Mode(true)"));
    // The unit mode goes once, through the checked road.
    QCOMPARE(s.filter("setUnitMode").size(), 1);
    QVERIFY(s.contains("window.setUnitMode && window.setUnitMode('imperial');"));
    QVERIFY(s.last().contains("rcsModelleriAyarla([])"));
    // A second report loads no default project again; a unit word that is not
    // one of the two modes never reaches a script.
    LogCapture log;
    rec.wrapped.clear();
    // Pasted between the quotes of the script, this value would end the string early and add a
    // call of its own.
    w.unit_mode = "metric');alert(1);('";
    w.on_scene_ready();
    QVERIFY(!log.has("Fallback: list_projects"));
    QVERIFY(rec.scripts().filter("setUnitMode").isEmpty());
    w.unit_mode = "imperial";
    // The full-scene redraw comes from its 150 ms timer, once.
    rec.wrapped.clear();
    // Twice the timer's interval, with the event loop running so that it can fire.
    // on_scene_ready() has run twice by now, yet a single redraw is expected.
    QTest::qWait(300);
    int scenes = 0;
    for (const auto& x : rec.scripts()) scenes += x.contains("visualizeScene(") ? 1 : 0;
    QCOMPARE(scenes, 1);
}

void TestShell::page_load_failure_sends_nothing() {
    MainWindow w;
    Recorder rec;
    rec.attach(w);
    LogCapture log;
    w._on_page_loaded(false);
    QVERIFY(log.has("Cesium HTML sayfası yüklenemedi!"));
    QVERIFY(rec.wrapped.isEmpty());
    // A later success still works after the failure, and its set-up goes out as one script that
    // holds both texts checked below.
    w._on_page_loaded(true);
    QCOMPARE(rec.scripts().size(), 1);
    QVERIFY(rec.scripts()[0].contains("window.USE_ION = false") && rec.scripts()[0].contains("Sunucu modu aktif."));
}

void TestShell::db_status_label() {
    MainWindow w;
    // The label's isVisible() is true only when the window around it is shown too.
    w.show();
    // The label is not made by the constructor but by the first status update.
    QVERIFY(!w.lbl_db_status);
    // Made while a notice is up: it shows once the notice ends.
    w.statusBar()->showMessage("bir not", 100000);
    w._update_db_status(false);
    QLabel* l = w.lbl_db_status;
    QVERIFY(l);
    w.statusBar()->clearMessage();
    QVERIFY(l->isVisible());
    QCOMPARE(l->text(), QString("○ Veritabanı"));
    QCOMPARE(l->styleSheet(), QString("color: #e74c3c; padding: 0 8px;"));
    QCOMPARE(l->toolTip(), QString("Sunucu Veritabanı Durumu"));
    w._update_db_status(true, "DB: ayşe");
    // Later updates reuse the same label; making a new one each time would pile them up in the
    // bar.
    QCOMPARE(w.lbl_db_status, l);
    QCOMPARE(l->text(), QString("● DB: ayşe"));
    QCOMPARE(l->styleSheet(), QString("color: #27ae60; padding: 0 8px;"));
    w._update_db_status(true, QString::number(5));
    QCOMPARE(l->text(), QString("● 5"));
    // The synchroniser's state is shown in the same label and replaces the connection text.
    w._on_sync_status_changed("synced");
    QCOMPARE(l->text(), QString("● Senkron"));
}

void TestShell::sync_status_label_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("color");
    QTest::newRow("synced") << "synced" << "● Senkron" << "#27ae60";
    QTest::newRow("syncing") << "syncing" << "↻ Çekiliyor..." << "#f39c12";
    QTest::newRow("pushing") << "pushing" << "↑ Gönderiliyor..." << "#3498db";
    QTest::newRow("offline") << "offline" << "○ Çevrimdışı" << "#e74c3c";
    // A state outside the four known words shows a grey question mark and does not keep the
    // previous text.
    QTest::newRow("other") << "bozuk" << "?" << "#95a5a6";
}

void TestShell::sync_status_label() {
    QFETCH(QString, state);
    QFETCH(QString, text);
    QFETCH(QString, color);
    MainWindow w;
    w._on_sync_status_changed(state);  // before the label exists: nothing, no failure
    QVERIFY(!w.lbl_db_status);
    w._update_db_status(true, "x");
    w._on_sync_status_changed(state);
    QCOMPARE(w.lbl_db_status->text(), text);
    QCOMPARE(w.lbl_db_status->styleSheet(), "color: " + color + "; padding: 0 8px;");
}

void TestShell::remote_changes_report() {
    MainWindow w;
    // Clears anything the constructor showed, so the check after the empty batch sees only what
    // that call did.
    w.statusBar()->clearMessage();
    w._on_remote_changes(Json::array());
    QVERIFY(w.statusBar()->currentMessage().isEmpty());
    const Json batch = Json::array({Json{{"entity_type", "radar"}, {"username", "ali"}},
                                    Json{{"entity_type", "place"}, {"username", "veli"}},
                                    Json{{"entity_type", "place"}, {"username", "ali"}}});
    // There is no synchroniser in this window, so none of the three changes is applied, yet the
    // report still comes. "ali" sent two of them and is named once.
    w._on_remote_changes(batch);
    const QString msg = w.statusBar()->currentMessage();
    // Either order of the names passes, as the report does not promise one.
    QVERIFY2(msg == "Sunucudan 0/3 değişiklik uygulandı (ali, veli)" || msg == "Sunucudan 0/3 değişiklik uygulandı (veli, ali)",
             qPrintable(msg));
}

void TestShell::remote_changes_redraw_analyses() {
    MainWindow w;
    Recorder rec;
    rec.attach(w);
    auto* counting = new CountingReplica(2, &w);
    counting->touched = {3, 4};
    w.replica_control = counting;
    w.detection_results = Json::array({Json{{"lat", 1}}});
    auto cov = [](const char* id, Json alts) { return Json{{"id", id}, {"coverage", alts}}; };
    // The three empty records fill indexes 0 to 2, so the touched indexes 3 and 4 pick c4 and c5.
    w.coverage_results = Json::array({cov("c1", Json::object()), cov("c2", Json::object()), cov("c3", Json::object()),
                                      cov("c4", Json{{"300", 1}, {"50", 2}, {"100.5", 3}}),
                                      cov("c5", Json{{"1", 0}, {"2", 0}, {"3", 0}, {"4", 0}, {"5", 0}, {"6", 0}, {"7", 0}})});
    // Entries without a user name count in the total but add no name to the report.
    const Json batch = Json::array({Json{{"entity_type", "coverage"}, {"username", "ali"}},
                                    Json{{"entity_type", "coverage"}}, Json{{"entity_type", "detection"}}});
    w._on_remote_changes(batch);
    QStringList coverage;
    for (const auto& x : rec.scripts()) {
        if (x.startsWith("visualizeDetections && visualizeDetections(")) QVERIFY(x.contains("\"lat\": 1"));
        if (x.startsWith("visualizeCoverage")) coverage << x;
    }
    QCOMPARE(coverage.size(), 2);  // only the two records the apply changed
    QVERIFY(coverage[0].contains("\"id\": \"c4\""));
    // Colours follow the altitudes in numeric order: 50, 100.5, 300. Sorted as text the keys would
    // run "100.5", "300", "50" and each would get another colour.
    QVERIFY(coverage[0].endsWith(", {\"50\": \"#2ecc71\", \"100.5\": \"#3498db\", \"300\": \"#9b59b6\"});"));
    // The palette has six colours, so the key at position 6 takes the one at position 0, the same
    // green that 50 gets above.
    QVERIFY(coverage[1].contains("\"7\": \"#2ecc71\""));  // the seventh colour wraps round
    // The 2 is what the synchroniser returned, and the 3 is the size of the batch.
    QCOMPARE(w.statusBar()->currentMessage(), QString("Sunucudan 2/3 değişiklik uygulandı (ali)"));

    // A key that is not a number stops the redraw with a debug line; the report still comes.
    LogCapture log;
    rec.wrapped.clear();
    // The key cannot be read as an altitude, so it has no place in the numeric order that picks
    // the colours.
    w.coverage_results = Json::array({cov("c6", Json{{"alçak", 1}})});
    counting->touched = {0};
    w._on_remote_changes(Json::array({Json{{"entity_type", "coverage"}}, Json{{"entity_type", "ballistic_result"}}}));
    QVERIFY(log.has("UI güncelleme hatası: "));
    QCOMPARE(w.statusBar()->currentMessage(), QString("Sunucudan 2/2 değişiklik uygulandı ()"));
}

void TestShell::weather_slots() {
    MainWindow w;
    LogCapture log;
    // Missing fields count as zero, so an empty answer still gives a complete line.
    w.on_weather_received(Json::object());
    QVERIFY(log.has("Hava durumu güncellendi: Hava: 0°C, Yağış: 0 mm/h"));
    w.on_weather_received(Json{{"temp_c", 12.5}, {"rain_mmh", 3}});
    QVERIFY(log.has("Hava durumu güncellendi: Hava: 12.5°C, Yağış: 3 mm/h"));
    const auto before = log.h->lines().size();
    // The error slot is silent: the line count must be the same before and after.
    w.on_weather_error("zaman aşımı");
    QCOMPARE(log.h->lines().size(), before);
}

void TestShell::feed_status_slots() {
    MainWindow w;
    LogCapture log;
    w._on_ais_error("bağlantı yok");
    QCOMPARE(w.lbl_ais_status->text(), QString("🚢 AIS: hata"));
    QCOMPARE(w.lbl_ais_status->toolTip(), QString("bağlantı yok"));
    QCOMPARE(w.lbl_ais_status->styleSheet(), QString("color: #dc3545; font-weight: bold;"));
    QVERIFY(!w.lbl_ais_status->isHidden());
    // A good status must also undo what the error left behind, the tooltip and the red style, not
    // just the text.
    w._on_ais_status("12 gemi");
    QCOMPARE(w.lbl_ais_status->text(), QString("🚢 AIS: 12 gemi"));
    QVERIFY(w.lbl_ais_status->toolTip().isEmpty() && w.lbl_ais_status->styleSheet().isEmpty());

    w._on_fr24_status("");
    QCOMPARE(w.lbl_fr24_status->text(), QString("✈ FR24: "));
    // The remembered text is not empty even for an empty status: it starts with a separator.
    QVERIFY(w._fr24_son_durum && w._fr24_son_durum->startsWith(" — "));
    w._on_fr24_status("40 uçuş");
    // Unlike the AIS slot, this one only logs an error; the label keeps the last good status.
    w._on_fr24_error("zaman aşımı");
    QCOMPARE(w.lbl_fr24_status->text(), QString("✈ FR24: 40 uçuş"));
    QVERIFY(log.has("FR24: zaman aşımı"));

    w._on_satellite_error("TLE yok");
    QCOMPARE(w.lbl_satellite_status->text(), QString("🛰 Uydu verisi yok: TLE yok"));
    w._on_satellite_status("30 uydu");
    QCOMPARE(w.lbl_satellite_status->text(), QString("🛰 30 uydu"));
    QVERIFY(log.has("Satellite: TLE yok") && log.has("Satellite: 30 uydu"));

    // An ASTERIX status before its label exists is remembered; the label step is skipped.
    w.lbl_asterix_status = nullptr;
    w._on_asterix_status("alınıyor");
    QCOMPARE(w._asterix_son_durum, std::optional<QString>("alınıyor"));

    // Without the right the flight feed's toggle refuses with its box; the flag stays off.
    test_support::grant({});
    {
        // Answers the modal box, which would otherwise wait for a user and block the test. It must
        // be alive when the toggle is called.
        modal_script::BoxAnswers boxes;
        w.toggle_fr24_tracking();
        QCOMPARE(boxes.seen(), QStringList({"Permission Error|You do not have permission to start live flight tracking."}));
    }
    QVERIFY(!w.fr24_tracking_active && !w.fr24_thread);
    // cleanup() resets only the configuration, so the sign-in has to be ended here.
    test_support::sign_out();
}

void TestShell::uplink_monitor_probes_its_own_address() {
    peer_fixture::PeerFixture peer;
    QVERIFY2(peer.ok(), peer.error().c_str());
    config::set("VOV_SERVER_ENABLED", true);
    // The two extra slashes must be gone from the address that the window reports below.
    config::set("VOV_SERVER_URL", peer->url(false) + "//");
    MainWindow w;
    Recorder rec;
    rec.attach(w);
    QVERIFY(!w._get_server_url());
    w._init_uplink_monitor();
    QVERIFY(w.uplink_monitor);
    // No wait in between: the first probe is finished when _init_uplink_monitor() returns.
    QVERIFY(w.uplink_monitor->is_connected());
    QCOMPARE(w._get_server_url(), std::optional<std::string>(peer->url(false)));
    QCOMPARE(w.statusBar()->currentMessage(), QString("Sunucu verileri yüklendi"));
}

void TestShell::uplink_monitor_unreachable_is_not_connected() {
    // Nothing listens on the address: the window must not claim the server.
    peer_fixture::PeerFixture peer;
    QVERIFY(peer.ok());
    // The address is taken from the running peer and the peer is stopped afterwards, which gives a
    // valid address that nobody answers.
    const std::string url = peer->url(false);
    peer->stop();
    config::set("VOV_SERVER_ENABLED", true);
    config::set("VOV_SERVER_URL", url);
    config::set("VOV_SERVER_HEALTH_TIMEOUT_SEC", 1);
    MainWindow w;
    LogCapture log;
    w._init_uplink_monitor();
    // With an address that fails, the monitor exists but is not connected, and the window reports
    // no server address.
    QVERIFY(w.uplink_monitor);
    QVERIFY(!w.uplink_monitor->is_connected());
    QVERIFY(!w._get_server_url());
    QVERIFY(!log.has("VOV Sunucu bağlantısı kuruldu"));

    // Enabled without an address: one error line, no monitor.
    config::unset("VOV_SERVER_URL");
    MainWindow w3;
    LogCapture log3;
    w3._init_uplink_monitor();
    QVERIFY(!w3.uplink_monitor);
    QVERIFY(log3.has("VOV Sunucu bağlantı başlatma hatası: "));

    // Disabled: no monitor at all.
    config::set("VOV_SERVER_ENABLED", false);
    MainWindow w2;
    w2._init_uplink_monitor();
    QVERIFY(!w2.uplink_monitor);
}

void TestShell::default_project_paths() {
    peer_fixture::PeerFixture peer;
    QVERIFY2(peer.ok(), peer.error().c_str());
    auto& ctx = peer->context();
    // The first block below needs a server without any project.
    peer::store::reset();
    // The password is derived from the name, and window_for() builds it the same way; the two must
    // be changed together.
    auto seed = [&](const char* name, const char* role) {
        peer::store::UserSeed s;
        s.username = name;
        s.password = std::string(name) + "-parola";
        s.role = role;
        return peer::store::add_user(ctx, s);
    };
    const long long owner = seed("sahip", "admin");
    const long long member = seed("uye", "editor");
    // The id is not kept, because this user is never made a member of the project.
    seed("yabanci", "editor");

    // Builds a signed-in window in the order it depends on: the client, the login, the flag, then
    // the synchroniser that uses them.
    auto window_for = [&](const std::string& user) {
        auto w = std::make_unique<MainWindow>();
        w->store_link = std::make_shared<store_link::StoreLink>(peer->url(false), 5);
        const auto [ok, why] = w->store_link->login(user, user + "-parola");
        // A refused login only warns here; the checks in the calling block then fail, with this
        // line as the explanation.
        if (!ok) qWarning("login: %s", json_text::compact(why).c_str());
        w->_db_authenticated = true;
        w->_init_replica_control();
        Recorder* rec = new Recorder;
        rec->attach(*w);
        // The recorder lives on the heap so that its address, which the sink holds, stays valid
        // while the pair is handed out.
        return std::pair(std::move(w), std::unique_ptr<Recorder>(rec));
    };

    {  // No project on the server.
        auto [w, rec] = window_for("uye");
        w->_auto_load_default_project();
        QCOMPARE(w->lbl_db_status->text(), QString("○ Sunucuda proje yok"));
        QVERIFY(w->current_server_project_id.is_null());
    }
    // Added only now: the block above needed a server with no project, and the blocks below need
    // this one.
    const long long pid = peer::store::add_project(ctx, "Ana Proje", owner, "", true);
    peer::store::add_member(ctx, pid, member, "editor");
    // The content is written straight into the store's table: one radar, which the loading block
    // counts in the window.
    ctx.db.query("UPDATE store_projects SET document = ?1 WHERE id = ?2",
                 {json_text::compact(Json{{"radars", Json::array({Json{{"id", "r1"}, {"lat", 39.0}, {"lon", 32.0}}})}}), pid});
    {  // Not a member yet: approval required, nothing loaded.
        auto [w, rec] = window_for("yabanci");
        w->_auto_load_default_project();
        QCOMPARE(w->lbl_db_status->text(), QString("○ Yönetici onayı bekleniyor"));
        QCOMPARE(w->statusBar()->currentMessage(), QString("Sunucu projesine erişim yetkiniz yok — yöneticiden onay isteyin."));
        QVERIFY(w->current_server_project_id.is_null());
    }
    {  // Found and loaded: current project, title, synchroniser started.
        auto [w, rec] = window_for("uye");
        LogCapture log;
        w->_auto_load_default_project();
        QCOMPARE(w->radars.size(), std::size_t(1));
        QCOMPARE(w->current_server_project_id, Json(pid));
        // The title carries a fixed English name, not the name stored on the server.
        QCOMPARE(w->windowTitle(), QString("KIRVO-Tarvisk — Main Project"));
        QVERIFY(log.has("Ana Proje otomatik yüklendi: id=" + std::to_string(pid)));
        QVERIFY(log.has("Delta sync başlatıldı: project_id=" + std::to_string(pid) + ", user=uye"));
        // Loading twice keeps one connection of the remote changes.
        w->_auto_load_default_project();
        QCOMPARE(w->replica_control->remote_listener_count(), 1);
    }
    {  // A failed load is an error the user sees; nothing becomes current or syncs.
        auto [w, rec] = window_for("uye");
        peer::store::Fault f;
        f.method = "GET";
        f.path = "/api/db/projects/" + std::to_string(pid) + "/load";
        f.status = 500;
        f.body = R"({"detail":"disk dolu"})";
        f.times = -1;
        peer::store::add_fault(f);
        LogCapture log;
        w->_auto_load_default_project();
        // Cleared before the checks, because a failing check leaves the function at once and the
        // fault would stay in place for later tests.
        peer::store::clear_faults();
        QVERIFY(w->current_server_project_id.is_null());
        QCOMPARE(w->lbl_db_status->text(), QString("○ Ana Proje yüklenemedi"));
        QVERIFY(w->statusBar()->currentMessage().startsWith("Main Project could not be loaded from the server: "));
        QVERIFY(!log.has("Delta sync başlatıldı"));
        QVERIFY(w->radars.empty());
    }
}

void TestShell::cleanup_thread_that_will_not_stop() {
    MainWindow w;
    LogCapture log;
    auto* t = new StubbornThread;
    // Given a parent on purpose. The window's destructor would delete this child, and destroying a
    // QThread that is still running aborts the program.
    t->setParent(&w);
    t->start();
    auto* worker = new FakeWorker;
    w.cov_thread = t;
    w.cov_worker = worker;
    // The members are chosen by name: the strings must match the window's thread and worker
    // fields.
    w._cleanup_thread("cov_thread", "cov_worker");
    QCOMPARE(worker->stops, 1);
    QVERIFY(log.has("cov_thread timeout, kapatılması bekleniyor..."));
    QVERIFY(!w.cov_thread && !w.cov_worker);
    // Left running, out of the window's ownership; released once it ends.
    QPointer<QThread> watch(t);
    QVERIFY(watch && t->isRunning());
    QVERIFY(t->parent() == nullptr);
    QCOMPARE(w._bekleyen_thread_sayisi(), 1);
    t->release = true;
    // Spins the event loop while waiting, which the deletion needs; a plain sleep would not let it
    // happen.
    QTRY_VERIFY(!watch);
    QCOMPARE(w._bekleyen_thread_sayisi(), 0);
    // The clean-up clears the window's pointer but does not delete the worker, so the test does.
    delete worker;
}

void TestShell::cleanup_worker_without_thread() {
    MainWindow w;
    LogCapture log;
    FakeWorker worker;
    // The worker is on the stack and has no thread: clean-up must call stop() but must not delete
    // it.
    w.bal_worker = &worker;
    auto* plain = new QObject;  // a worker without stop(): a debug line, clean-up goes on
    w.ana_worker = plain;
    // Never started, so there is nothing to wait for; the entry only has to leave the list.
    w.active_threads.append(QPointer<QThread>(new QThread(&w)));
    w._cleanup_all_threads();
    QCOMPARE(worker.stops, 1);
    QVERIFY(log.has("Worker durdurma hatası: "));
    QVERIFY(!w.bal_worker && !w.ana_worker && w.active_threads.isEmpty());
    delete plain;
}

void TestShell::close_declined_keeps_window() {
    MainWindow w;
    w.show();
    int asked = 0;
    // Stands in for the confirmation box, which would block the test, and counts how often it is
    // asked.
    w._kapanis_onayi = [&] { ++asked; return false; };
    LogCapture log;
    // close() returns false when the window ignores the close event.
    QVERIFY(!w.close());
    QCOMPARE(asked, 1);
    QVERIFY(w.isVisible());
    QVERIFY(w.weather_thread->isRunning());
    // The question comes before any clean-up: after a refusal not even the first shutdown line may
    // be logged.
    QVERIFY(log.h->lines().empty());
}

void TestShell::close_confirmed_shuts_down_in_order() {
    MainWindow w;
    w.show();
    w._kapanis_onayi = [] { return true; };
    w.launch_points = Json::array({Json{{"id", 1}}});
    w.places = Json::array({Json{{"id", 2}}});
    w.global_analysis_queue = Json::array({Json{{"type", "coverage"}}});
    w.ballistic_prep_data = Json{{"x", 1}};
    auto* sat_worker = new FakeWorker;
    w.orbit_feed = sat_worker;  // its thread does not run: no stop_fetching
    LogCapture log;
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
    QVERIFY(log.has("Uygulama kapatılıyor, kaynaklar temizleniyor..."));
    QVERIFY(log.has("Temizlik tamamlandı."));
    // No thread used up its waiting time, so all that were running stopped when asked.
    QVERIFY(!log.has("timeout"));
    QVERIFY(!w.weather_thread->isRunning());
    QVERIFY(w.launch_points.empty() && w.places.empty() && w.global_analysis_queue.empty());
    QVERIFY(w.ballistic_prep_data.is_null());
    QCOMPARE(sat_worker->fetching_stops, 0);
    delete sat_worker;
}

void TestShell::close_tells_about_unsent_changes() {
    config::set("DB_ENABLED", true);
    // Declared before the windows, so it outlives them: a window may still write its queue file
    // while it closes.
    QTemporaryDir keep;
    config::set("SYNC_QUEUE_FILE", keep.filePath("queue.json").toStdString());
    MainWindow w;
    w.show();
    w._db_authenticated = true;
    w.store_link = std::make_shared<store_link::StoreLink>("https://127.0.0.1:9", 1);
    w._init_replica_control();
    QVERIFY(w.replica_control);
    // Puts two changes straight into the queue, so they count as unsent without any server.
    w.replica_control->_kuyruga_ekle(Json{{"client_id", "a"}});
    w.replica_control->_kuyruga_ekle(Json{{"client_id", "b"}});
    w._kapanis_onayi = [] { return true; };
    int told = -1;
    // Receives the number of unsent changes. Returning false must stop the close before anything
    // is shut down.
    w._bekleyen_degisiklik_onayi = [&](int n) { told = n; return false; };
    QVERIFY(!w.close());
    QCOMPARE(told, 2);
    QVERIFY(w.isVisible() && w.weather_thread->isRunning());
    // Ten times the count tells this answer from the first: 20 can only come from the second hook.
    w._bekleyen_degisiklik_onayi = [&](int n) { told = n * 10; return true; };
    QVERIFY(w.close());
    QCOMPARE(told, 20);
    // Kept for the next run, not dropped: a new synchroniser takes them back.
    QVERIFY(QFile::exists(keep.filePath("queue.json")));
    MainWindow next;
    next._db_authenticated = true;
    // The second window shares the client; only the queue file carries the changes over to it.
    next.store_link = w.store_link;
    next._init_replica_control();
    QCOMPARE(next.replica_control->pending_count(), 2);
    // Still on disk while unsent: a crash of this run loses none.
    QVERIFY(QFile::exists(keep.filePath("queue.json")));

    // Where they cannot be kept, the window stays open and says so.
    QVERIFY(QFile::remove(keep.filePath("queue.json")));
    // A folder with content now sits where the file should go, so the queue can be neither written
    // nor moved into place.
    QVERIFY(QDir().mkpath(keep.filePath("queue.json/in-the-way")));
    next.show();
    next._kapanis_onayi = [] { return true; };
    next._bekleyen_degisiklik_onayi = [](int) { return true; };
    QStringList boxes;
    // Records the kind and the title only; the body text is dropped, so its wording is free to
    // change.
    next._prompts.box = [&](const QString& kind, const QString& title, const QString&) { boxes << kind + "|" + title; };
    QVERIFY(!next.close());
    QVERIFY(next.isVisible());
    QCOMPARE(boxes, QStringList{"critical|Unsent Changes"});
    // The failed save must not empty the queue in memory, since that is the only copy left.
    QCOMPARE(next.replica_control->pending_count(), 2);
    // With the obstacle gone the same window can close, which shows that the refusal left it
    // usable.
    QVERIFY(QDir(keep.filePath("queue.json")).removeRecursively());
    QVERIFY(next.close());
    QVERIFY(QFile::exists(keep.filePath("queue.json")));
}

void TestShell::shutdown_feed_thread_timeout() {
    MainWindow w;
    auto* t = new StubbornThread;
    t->setParent(&w);
    t->start();
    // Watches the worker's lifetime. The object has no stop operations, so the feed's shutdown has
    // to manage without them.
    QPointer<QObject> worker = new QObject;
    w.fr24_worker = worker.data();
    w.fr24_thread = t;
    w.fr24_tracking_active = true;
    LogCapture log;
    // Called directly, so no confirmation is involved.
    w.safe_shutdown();
    // The feed's own stop: a bounded wait, then the thread is let go with its worker.
    QCOMPARE(log.count("FR24 thread did not finish within 2000ms; it is deleted once it ends"), 1);
    QVERIFY(log.has("Temizlik tamamlandı."));
    QVERIFY(!w.fr24_tracking_active && !w.fr24_thread && !w.fr24_worker);
    QPointer<QThread> watch(t);
    // The worker must still exist here: its thread is running, and deleting the worker first could
    // pull it away from code in use.
    QVERIFY(watch && !t->parent() && worker);
    t->release = true;
    // Once run() returns, both objects go. The event loop has to turn for that, hence the waiting
    // form of the check.
    QTRY_VERIFY(!watch && !worker);
}

int main(int argc, char** argv) {
    // The web engine's Chromium refuses to start as root with its sandbox on. The variable must be
    // set before the engine starts.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Offscreen widgets with a display server around: the web engine would
    // render through the display and the offscreen scene graph crashes on it.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    // Qt WebEngine needs shared OpenGL contexts, and the attribute has an effect only when set
    // before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Takes argc by reference and removes the options it knows, so QtTest below sees only the
    // rest.
    QApplication app(argc, argv);
    TestShell t;
    // Passing the arguments on lets a single test be chosen by name; the result becomes the exit
    // code.
    return QTest::qExec(&t, argc, argv);
}

#include "test_shell.moc"
