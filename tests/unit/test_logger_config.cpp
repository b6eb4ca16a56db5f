/*
 * Checks log setup, the routing of Qt messages, the exception guard and the layered settings,
 * using real files, environment variables and the process-wide loggers. Log checks attach a
 * MemoryHandler, produce records and compare the captured lines. Settings checks write a file or
 * set an override, call reload where a file or variable changed, and read the result through the
 * typed getters. Loggers and settings are shared by all the tests in the process, so temporary
 * handlers are detached and test keys cleared before the next test runs.
 */
#include "config.h"
#include "support/test_root.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/net/egress_rules.h"

#include <QtTest>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

namespace {
// A file that cannot be opened gives an empty string, so a later search in it fails as an ordinary
// check.
std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
// Counts only the handlers attached to this logger itself, not those of its parents. A setup that
// installed something twice would show up as 2.
int marked(const logging::Logger& lg, const char* marker) {
    int n = 0;
    for (const auto& h : lg.handlers()) n += h->marker(marker) ? 1 : 0;
    return n;
}
}  // namespace

// Qt Test runs the slots in the order declared. The first one calls setup_logger, and
// unwritable_folder later expects to find a file handler on the root.
class TestLoggerConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void setup_is_idempotent();
    void lines_and_propagation();
    void qt_messages_reach_the_log();
    void foreign_and_false_markers();
    void unwritable_folder();
    void guard_catches();
    void settings_file();
    void overrides_and_perf();
    void whole_number_settings();
    void number_list_settings();
    void site_network_file();
    void site_server_by_name_data();
    void site_server_by_name();
};

void TestLoggerConfig::setup_is_idempotent() {
    logging::Logger& a = applog::setup_logger();
    logging::Logger& b = applog::setup_logger();
    // Addresses are compared, since the same logger object must come back, not merely one of the
    // same name.
    QCOMPARE(&a, &b);
    QCOMPARE(&a, &applog::logger());
    QCOMPARE(a.name(), std::string("TarviskApp"));
    // The file handler sits on the root and the console handler on the shared logger. After two
    // setups there must still be one of each, or lines would be written twice.
    QCOMPARE(marked(logging::root(), applog::_DOSYA_ETIKETI), 1);
    QCOMPARE(marked(a, applog::_KONSOL_ETIKETI), 1);
    // A higher root level could hold back the debug records of module loggers, which the file is
    // meant to receive.
    QCOMPARE(logging::root().level(), int(logging::DEBUG));
    // The shared logger has to pass its records up, because the file handler is attached only to
    // the root.
    QVERIFY(a.propagate());
    QCOMPARE(applog::log_dosyasi_yolu(), applog::_log_dizini() + "/app.log");
    QCOMPARE(applog::stderr_dosyasi_yolu(), applog::_log_dizini() + "/stderr.log");
}

// The two memory handlers stand where the real ones do. A module's record reaches only the one on
// the root, while a record of the shared logger reaches both, so 2 and 1 lines are expected.
void TestLoggerConfig::lines_and_propagation() {
    auto file_like = std::make_shared<logging::MemoryHandler>();
    file_like->setFormatter(logging::Formatter("%(asctime)s - %(name)s - %(levelname)s - %(message)s"));
    auto console_like = std::make_shared<logging::MemoryHandler>();
    console_like->setFormatter(logging::Formatter("%(asctime)s - %(levelname)s - %(message)s", "%H:%M:%S"));
    logging::root().addHandler(file_like);
    applog::logger().addHandler(console_like);

    logging::getLogger("terrain_source").debug("modul kaydi");
    applog::logger().info(QString::fromUtf8("paylaşılan kayıt"));

    const auto f = file_like->lines();
    const auto c = console_like->lines();
    logging::root().removeHandler(file_like);
    applog::logger().removeHandler(console_like);

    QCOMPARE(f.size(), std::size_t(2));
    // Without a date format the time has a full date and milliseconds after a comma; the console's
    // "%H:%M:%S" gives only the clock time.
    QVERIFY(std::regex_match(f[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - terrain_source - DEBUG - modul kaydi)")));
    QVERIFY(std::regex_match(f[1], std::regex(R"(.* - TarviskApp - INFO - paylaşılan kayıt)")));
    QCOMPARE(c.size(), std::size_t(1));
    QVERIFY(std::regex_match(c[0], std::regex(R"(\d\d:\d\d:\d\d - INFO - paylaşılan kayıt)")));

    // The real file got both records too.
    const std::string text = read_file(applog::log_dosyasi_yolu());
    QVERIFY(text.find("terrain_source - DEBUG - modul kaydi") != std::string::npos);
}

// Qt's own warnings (TLS, network, web engine) land in app.log at their level;
// the console still gets them from the handler before.
void TestLoggerConfig::qt_messages_reach_the_log() {
    // Qt takes a plain function pointer as message handler, so the lambda may not capture
    // anything. The list is static to be reachable from it.
    static QStringList earlier;
    static QtMessageHandler console = nullptr;
    // Must be installed before the redirection, which passes messages on to the handler it finds.
    // This one then stands in for the console.
    console = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { earlier << m; });
    applog::qt_iletilerini_yonlendir();
    applog::qt_iletilerini_yonlendir();  // once is enough: no line twice
    auto mem = std::make_shared<logging::MemoryHandler>();
    mem->setFormatter(logging::Formatter("%(name)s - %(levelname)s - %(message)s"));
    logging::root().addHandler(mem);
    qWarning("sertifika zinciri doğrulanamadı");
    qCritical("soket hatası");
    qInfo("bilgi satırı");
    // A message from a named category gets that name in brackets in front, while the plain
    // qWarning above has no such tag.
    const QLoggingCategory ssl("qt.network.ssl");
    qCWarning(ssl) << "el sıkışma kesildi";
    logging::root().removeHandler(mem);
    const auto lines = mem->lines();
    QCOMPARE(lines.size(), std::size_t(4));
    QCOMPARE(lines[0], std::string("qt - WARNING - sertifika zinciri doğrulanamadı"));
    // Qt's critical level is logged as ERROR.
    QCOMPARE(lines[1], std::string("qt - ERROR - soket hatası"));
    QCOMPARE(lines[2], std::string("qt - INFO - bilgi satırı"));
    QCOMPARE(lines[3], std::string("qt - WARNING - [qt.network.ssl] el sıkışma kesildi"));
    // Four messages give four calls to the earlier handler, so the doubled redirection did not
    // chain to itself.
    QCOMPARE(earlier.size(), 4);
    QVERIFY(read_file(applog::log_dosyasi_yolu()).find("qt - WARNING - sertifika zinciri doğrulanamadı") !=
            std::string::npos);
    (void)console;
}

void TestLoggerConfig::foreign_and_false_markers() {
    auto foreign = std::make_shared<logging::MemoryHandler>();
    auto fake = std::make_shared<logging::MemoryHandler>();
    // The marker is present but false. The check must read its value, as mere presence would take
    // this handler for the file handler.
    fake->setMarker(applog::_DOSYA_ETIKETI, false);
    // The probe has no parent, so handlers installed on the root cannot influence the answer.
    logging::Logger probe("probe", nullptr);
    probe.addHandler(foreign);
    probe.addHandler(fake);
    QVERIFY(!applog::_dosya_handleri_var(probe));
    fake->setMarker(applog::_DOSYA_ETIKETI, true);
    QVERIFY(applog::_dosya_handleri_var(probe));
}

void TestLoggerConfig::unwritable_folder() {
    // Take the installed file handler away, point the logs at a folder that
    // cannot be made (under a file, so not even root makes it), and set up
    // again: no file, no exception, console kept, the log on the error stream.
    std::shared_ptr<logging::Handler> saved;
    // The shared pointer keeps the handler alive after the root lets go of it, so the same object
    // can be put back at the end.
    for (const auto& h : logging::root().handlers())
        if (h->marker(applog::_DOSYA_ETIKETI)) saved = h;
    QVERIFY(saved);
    // With the marked handler still on the root, setup would find it there and the check for a
    // missing file handler could not hold.
    logging::root().removeHandler(saved);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QFile plain(tmp.filePath("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // "plain" is an ordinary file, so no folder can be created beneath it.
    const QString impossible = tmp.filePath("plain/tarvisk-logs");
    const QByteArray old = qgetenv("TARVISK_LOG_DIR");
    qputenv("TARVISK_LOG_DIR", QFile::encodeName(impossible));
    applog::setup_logger();
    QVERIFY(!applog::_dosya_handleri_var(logging::root()));
    QVERIFY(!QFile::exists(impossible));
    // The fallback is one marked error-stream handler on the root, and the console handler is
    // neither lost nor doubled by the repeated setup.
    QCOMPARE(marked(logging::root(), applog::_HATA_AKISI_ETIKETI), 1);
    QCOMPARE(marked(applog::logger(), applog::_KONSOL_ETIKETI), 1);
    QVERIFY(QString::fromStdString(applog::gunluk_nerede()).startsWith("Logging to: the error stream ("));
    applog::logger().warning("konsol hala calisiyor");

    // A folder that is only missing is made, and the log goes there.
    const QString missing = tmp.filePath("not/yet/logs");
    qputenv("TARVISK_LOG_DIR", QFile::encodeName(missing));
    applog::setup_logger();
    // Once a file can be opened the fallback must go, or records would reach both the file and the
    // error stream.
    QCOMPARE(marked(logging::root(), applog::_HATA_AKISI_ETIKETI), 0);
    QVERIFY(applog::_dosya_handleri_var(logging::root()));
    QVERIFY(QFileInfo(missing).isDir());
    // The handler writing into the temporary folder is removed before the saved one returns;
    // otherwise the root would hold two file handlers.
    for (const auto& h : logging::root().handlers())
        if (h->marker(applog::_DOSYA_ETIKETI)) logging::root().removeHandler(h);
    qputenv("TARVISK_LOG_DIR", old);
    logging::root().addHandler(saved);
}

void TestLoggerConfig::guard_catches() {
    auto mem = std::make_shared<logging::MemoryHandler>();
    logging::Logger& lg = logging::getLogger("guard_test");
    lg.addHandler(mem);
    std::string seen;
    // A body that finishes gives true and logs nothing, which is why only two lines are expected
    // below for three runs.
    QVERIFY(guard::run("ok: ", [] {}, &lg));
    // The log line joins the prefix and the exception text, while the callback gets the text
    // alone: "Hesap hatasi: bozuk" against "bozuk".
    QVERIFY(!guard::run("Hesap hatasi: ", [] { throw std::runtime_error("bozuk"); }, &lg,
                        [&](const std::string& w) { seen = w; }));
    // A thrown int has no what() text, yet it must be caught and logged as well. The callback may
    // be left out.
    QVERIFY(!guard::run("Bilinmeyen: ", [] { throw 42; }, &lg));
    lg.removeHandler(mem);
    QCOMPARE(seen, std::string("bozuk"));
    const auto lines = mem->lines();
    QCOMPARE(lines.size(), std::size_t(2));
    QCOMPARE(lines[0], std::string("Hesap hatasi: bozuk"));
}

void TestLoggerConfig::settings_file() {
    QTemporaryDir dir;
    const QString path = dir.filePath("tarvisk_settings.json");
    qputenv("TARVISK_SETTINGS", path.toUtf8());
    auto mem = std::make_shared<logging::MemoryHandler>();
    logging::getLogger("config").addHandler(mem);

    // The temporary folder is still empty, so the path names a file that does not exist and the
    // built-in defaults apply.
    config::reload();  // missing
    QCOMPARE(config::get_string("DB_SERVER_URL", ""), std::string("https://127.0.0.1:8443"));
    {
        // The inner block closes the file before reload reads it, so the text is complete on disk.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{ not json");
    }
    config::reload();  // bad
    QCOMPARE(config::get_int("DEM_CACHE_SIZE", -1), 25000LL);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file starts with a UTF-8 byte order mark, which must not make it unreadable. It also
        // holds a text where a number belongs and a key without a default.
        f.write("\xEF\xBB\xBF{\"DEM_CACHE_SIZE\": \"many\", \"DB_SERVER_URL\": \"https://db.example:9443\", \"EXTRA\": 5}");
    }
    config::reload();  // one bad value among good ones
    // The wrong type falls back to the built-in 25000, not to the caller's -1, and does not spoil
    // the other keys.
    QCOMPARE(config::get_int("DEM_CACHE_SIZE", -1), 25000LL);
    QCOMPARE(config::get_string("DB_SERVER_URL", ""), std::string("https://db.example:9443"));
    QCOMPARE(config::get_int("EXTRA", 0), 5LL);

    logging::getLogger("config").removeHandler(mem);
    const auto lines = mem->lines();
    QCOMPARE(lines.size(), std::size_t(3));  // one warning per reading
    QVERIFY(lines[0].find("bulunamadi") != std::string::npos);
    QVERIFY(lines[1].find("bozuk") != std::string::npos);
    QVERIFY(lines[2].find("DEM_CACHE_SIZE") != std::string::npos);

    // The variable is cleared before the reload, so that later tests do not read from the
    // temporary folder.
    qunsetenv("TARVISK_SETTINGS");
    config::reload();
}

void TestLoggerConfig::overrides_and_perf() {
    QCOMPARE(config::get_double("NO_SUCH_KEY", 2.5), 2.5);
    QVERIFY(!config::get("NO_SUCH_KEY").has_value());
    // A number given as text is converted by the typed getter.
    config::set("NO_SUCH_KEY", "7.5");
    QCOMPARE(config::get_double("NO_SUCH_KEY", 2.5), 7.5);
    // Setting null removes the override. This key has no default beneath it, so it is gone
    // altogether.
    config::set("NO_SUCH_KEY", Json());
    QVERIFY(!config::has("NO_SUCH_KEY"));
    // Unlike setting null, unset hides the default as well, so the caller's fallback is returned.
    // Setting null afterwards brings the default back.
    config::unset("DB_SERVER_URL");  // a default hidden reads as missing
    QVERIFY(!config::get("DB_SERVER_URL").has_value());
    QCOMPARE(config::get_string("DB_SERVER_URL", "fb"), std::string("fb"));
    config::set("DB_SERVER_URL", Json());
    QVERIFY(config::has("DB_SERVER_URL"));
    // Changing the returned map must not reach the stored settings, so the next call is checked
    // for the old value.
    Json a = config::get_perf_dict();
    a["profile_step_m"] = 1.0;
    QVERIFY(config::get_perf_dict()["profile_step_m"].get<double>() != 1.0);  // a fresh map each time
    for (const char* k : {"flight_interval_km", "profile_step_m", "max_profile_samples", "coverage_azimuths",
                          "coverage_range_steps"})
        QVERIFY2(a.contains(k), k);
    QCOMPARE(config::il_merkezleri().size(), std::size_t(81));
}

// Beyond the integer range a whole-number setting is held at the range's end (a
// huge limit is no limit); a value that is not a finite number gives the fallback.
void TestLoggerConfig::whole_number_settings() {
    constexpr long long MAX = std::numeric_limits<long long>::max(), MIN = std::numeric_limits<long long>::min();
    // Fractions are cut towards zero, also in text: "12.9" gives 12 and -12.9 gives -12, not -13.
    // Infinity and NaN give the fallback 7 and are not held at an end. 1e30 has to be limited
    // before conversion, since C++ leaves an out-of-range cast undefined.
    const std::vector<std::pair<Json, long long>> rows = {
        {1e30, MAX},           {-1e30, MIN},          {std::numeric_limits<double>::infinity(), 7},
        {std::nan(""), 7},     {"12.9", 12},          {-12.9, -12},
        {Json(std::numeric_limits<unsigned long long>::max()), MAX}, {Json(MIN), MIN}, {"çok", 7}};
    for (const auto& [value, expected] : rows) {
        config::set("TEST_WHOLE", value);
        QCOMPARE(config::get_int("TEST_WHOLE", 7), expected);
    }
    config::set("TEST_WHOLE", Json());
    QCOMPARE(*config::clamped_whole(5000, 0, 2047), 2047LL);
    QCOMPARE(*config::clamped_whole(-3.5, 0, 2047), 0LL);
    // 9.3e18 lies just above the largest long long, about 9.22e18. With no upper bound passed, the
    // type's own limit applies.
    QCOMPARE(*config::clamped_whole(9.3e18, 0), MAX);
    // A non-finite text gives an empty optional and not the bound 2047, leaving the choice of a
    // fallback to the caller.
    QVERIFY(!config::clamped_whole("inf", 0, 2047));
}

// A list of numbers, or an error naming the key; the height list may not be empty.
void TestLoggerConfig::number_list_settings() {
    // Whole numbers come back as doubles, so 50 prints as 50.0. Unlike get_int, the list does not
    // convert text, so "100" is an error. Null clears the override, so a missing key reports the
    // same error as a value that is no list.
    const std::vector<std::pair<Json, std::string>> rows = {
        {Json::array({50, 32.8}), "[50.0,32.8]"},
        {Json::array(), "[]"},
        {Json("50,100"), "TEST_LIST bir liste değil"},
        {Json(), "TEST_LIST bir liste değil"},
        {Json::array({50, "100"}), "TEST_LIST içinde sayı olmayan değer: \"100\""},
        {Json::array({true}), "TEST_LIST içinde sayı olmayan değer: true"},
    };
    for (const auto& [value, expected] : rows) {
        config::set("TEST_LIST", value);
        std::string got;
        // Result and error text end up in the same string, so a single column can hold either
        // outcome.
        try {
            Json out = Json::array();
            for (double d : config::get_number_list("TEST_LIST")) out.push_back(d);
            got = json_text::compact(out);
        } catch (const std::runtime_error& e) {
            got = e.what();
        }
        QCOMPARE(got, expected);
    }
    config::set("TEST_LIST", Json());
    // get_number_list accepts an empty list, as the table shows, so the refusal here is a rule of
    // get_default_altitudes itself.
    config::set("KAPSAMA_IRTIFA_VARSAYILAN_M", Json::array());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, config::get_default_altitudes());
    config::set("KAPSAMA_IRTIFA_VARSAYILAN_M", Json());
    QCOMPARE(config::get_default_altitudes().size(), std::size_t(6));
}

void TestLoggerConfig::site_network_file() {
    QTemporaryDir dir;
    {
        QFile f(dir.filePath("network_settings.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The database port goes into both DB_SERVER_URL and LOCAL_SERVER_URL, the map port into
        // VOV_SERVER_URL. The UDP port 70000 is above 65535, the highest possible, and is dropped
        // without affecting the other values.
        f.write("[SUNUCU]\nadres = 10.20.30.40\nharita_portu = 8081\nveritabani_portu = 9443\n"
                "[ASTERIX]\nudp_portu = 70000\n");
    }
    qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
    config::reload();
    QCOMPARE(config::get_string("SERVER_HOST", ""), std::string("10.20.30.40"));
    QCOMPARE(config::get_string("DB_SERVER_URL", ""), std::string("https://10.20.30.40:9443"));
    QCOMPARE(config::get_string("LOCAL_SERVER_URL", ""), std::string("https://10.20.30.40:9443"));
    QCOMPARE(config::get_string("VOV_SERVER_URL", ""), std::string("https://10.20.30.40:8081"));
    QCOMPARE(config::get_int("ASTERIX_UDP_PORT", -1), 30062LL);  // out of range: the default stays
    // The full settings file and run-time overrides still win over the site file.
    config::set("DB_SERVER_URL", "https://other:1");
    QCOMPARE(config::get_string("DB_SERVER_URL", ""), std::string("https://other:1"));
    // The override has to go as well, or it would still hide the default that the last check
    // expects after the reload.
    config::reset_overrides();
    test_root::restore_app_dir();
    config::reload();
    QCOMPARE(config::get_string("DB_SERVER_URL", ""), std::string("https://127.0.0.1:8443"));
}

void TestLoggerConfig::site_server_by_name_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("db_url");
    QTest::newRow("host name") << "Veri.Sunucu.Example" << "Veri.Sunucu.Example"
                               << "https://Veri.Sunucu.Example:9443";
    // A port written behind the host is cut off. The URL takes its port from db_port, so 8000
    // appears nowhere.
    QTest::newRow("host name with a port") << "veri.sunucu.example:8000" << "veri.sunucu.example"
                                           << "https://veri.sunucu.example:9443";
    // The colons belong to the address, so "::5" must not be read as a port. Only the URL puts the
    // address in brackets; the host value stays bare.
    QTest::newRow("IPv6 address") << "fd00::5" << "fd00::5" << "https://[fd00::5]:9443";
}

// A server named by the site file is one of the gate's server hosts, so requests reach it.
void TestLoggerConfig::site_server_by_name() {
    QFETCH(QString, address);
    QFETCH(QString, host);
    QFETCH(QString, db_url);
    QTemporaryDir dir;
    {
        QFile f(dir.filePath("network_settings.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The English section and key names are accepted just like the Turkish ones in
        // site_network_file.
        f.write("[SERVER]\nhost = " + address.toUtf8() + "\nmap_port = 8081\ndb_port = 9443\n");
    }
    qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
    config::reload();
    QCOMPARE(config::get_string("VOV_SERVER_HOST", ""), host.toStdString());
    QCOMPARE(config::get_string("LOCAL_SERVER_HOST", ""), host.toStdString());
    QCOMPARE(config::get_string("DB_SERVER_URL", ""), db_url.toStdString());
    egress_rules::YalnizLanKapisi gate;
    for (const char* key : {"DB_SERVER_URL", "VOV_SERVER_URL"}) {
        http_opener::Request req;
        req.url = config::get_string(key, "") + "/api/health";
        // Throwing is how the gate refuses. Catching it here makes the test fail with the gate's
        // own message.
        try {
            gate.request_hook(req);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        QVERIFY(egress_rules::sayfa_url_izinli(req.url));
    }
    http_opener::Request elsewhere;
    // Scheme, port and path match the allowed database request, so the host name alone causes the
    // refusal.
    elsewhere.url = "https://baska.sunucu.example:9443/api/health";
    QVERIFY_THROWS_EXCEPTION(egress_rules::InternetEngellendi, gate.request_hook(elsewhere));
    test_root::restore_app_dir();
    config::reload();
    // The key has no default, so getting the caller's "none" back shows that the site file's value
    // is gone after the reload.
    QCOMPARE(config::get_string("VOV_SERVER_HOST", "none"), std::string("none"));
}

QTEST_GUILESS_MAIN(TestLoggerConfig)
#include "test_logger_config.moc"
