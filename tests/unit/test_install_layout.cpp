// Where the program finds its resources and where it keeps the user's files:
// the package layout, the build tree, the setting, and a program folder the
// user cannot write into; an installed copy pointed at its server as the
// README tells.
#include "config.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/net/cert_anchor.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The parent folders are made first, because opening a file does not create them. WriteOnly also
// truncates, so a second call replaces the contents. A failed QVERIFY returns from this helper
// alone: the failure is recorded, but the calling test goes on without the file. The QFile closes
// as the function returns, so the bytes are on disk for the code under test.
void touch(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Environment variables set for one test and put back afterwards.
struct Env {
    // One entry per set() call, holding the value from just before it; nullopt means the variable
    // was not set, which differs from set but empty.
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved;
    // A null value, as from QByteArray(), unsets the variable; an empty but non-null one would set
    // it to nothing.
    void set(const char* name, const QByteArray& value) {
        saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }
    // Undone from last to first, so a name set twice ends at its oldest value. In per_user_folders
    // TARVISK_APP_DIR is saved first as the caller had it and later as unset; going backwards
    // unsets it and then restores the caller's value.
    ~Env() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) qputenv(it->first.constData(), *it->second);
            else qunsetenv(it->first.constData());
        }
    }
};

}  // namespace

class TestInstallLayout : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after every test and data row, failed ones included. The resource folder
    // is state of the whole process, and a failed check leaves its test early, so the reset cannot
    // sit at the end of a test.
    void cleanup() { helpers::set_resource_dir(""); }
    void resource_folder_order_data();
    void resource_folder_order();
    void a_named_folder_is_not_the_package();
    void per_user_folders();
    void an_installed_copy_finds_its_server();
};

// An entry of files is either a path to create or name=target, which writes the full path of
// target into the file called name. The looked column lists the folders tried, in order, up to and
// including the one found.
void TestInstallLayout::resource_folder_order_data() {
    QTest::addColumn<QStringList>("files");     // made under the temporary root
    QTest::addColumn<QString>("setting");       // relative to the root, or empty
    QTest::addColumn<QString>("found");         // relative to the root, empty for none
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QStringList>("looked");
    const QString page = "assets/cesium_scene.html";
    // Both layouts are present here: the package wins, and the search stops before the marker's
    // folder is tried.
    QTest::newRow("package layout") << QStringList{"share/tarvisk/" + page, "resource_root.txt=src", "src/" + page}
                                    << "" << "share/tarvisk" << true << QStringList{"share/tarvisk"};
    QTest::newRow("package with the manifest only (self-test)")
        << QStringList{"share/tarvisk/derleme_bildirimi.json"} << "" << "share/tarvisk" << true
        << QStringList{"share/tarvisk"};
    QTest::newRow("build tree") << QStringList{"resource_root.txt=src", "src/" + page} << "" << "src" << false
                                << QStringList{"share/tarvisk", "src"};
    // The folder exists but holds neither the page nor the manifest, so existence alone does not
    // make it the resource folder.
    QTest::newRow("an empty share folder falls through")
        << QStringList{"share/tarvisk/README", "resource_root.txt=src", "src/" + page} << "" << "src" << false
        << QStringList{"share/tarvisk", "src"};
    // The marker names a folder that was not made; it still counts as looked at, and the search
    // goes on to the setting.
    QTest::newRow("the setting last") << QStringList{"resource_root.txt=gone", "mine/" + page} << "mine" << "mine"
                                      << false << QStringList{"share/tarvisk", "gone", "mine"};
    // Without a marker file there is no entry for a build tree, while the setting is listed
    // although its folder is missing.
    QTest::newRow("nothing anywhere") << QStringList{} << "nowhere" << "" << false
                                      << QStringList{"share/tarvisk", "nowhere"};
}

void TestInstallLayout::resource_folder_order() {
    QFETCH(QStringList, files);
    QFETCH(QString, setting);
    QFETCH(QString, found);
    QFETCH(bool, installed);
    QFETCH(QStringList, looked);
    QTemporaryDir tmp;
    const QString root = QDir::cleanPath(tmp.path());
    QDir().mkpath(root + "/bin");
    for (const auto& f : files) {
        // For example "resource_root.txt=src" writes "<root>/src" and a line end into
        // <root>/resource_root.txt, so the reader has to drop the line end before using the path.
        const auto eq = f.indexOf('=');
        if (eq < 0) touch(root + "/" + f);
        else touch(root + "/" + f.left(eq), (root + "/" + f.mid(eq + 1) + "\n").toUtf8());
    }
    // The program folder is <root>/bin, so the package folder and the marker are both found from
    // its parent. An empty setting is passed as empty, since joining it to the root would name the
    // root itself.
    const auto r = helpers::find_resource_dir((root + "/bin").toStdString(),
                                              setting.isEmpty() ? std::string() : (root + "/" + setting).toStdString());
    QCOMPARE(QString::fromStdString(r.dir), found.isEmpty() ? QString() : root + "/" + found);
    QCOMPARE(r.installed, installed);
    std::vector<std::string> want;
    for (const auto& l : looked) want.push_back((root + "/" + l).toStdString());
    QCOMPARE(r.looked, want);
}

void TestInstallLayout::a_named_folder_is_not_the_package() {
    // The build tree's own marker gives the source tree these tests run from.
    QCOMPARE(QString::fromStdString(helpers::get_app_dir()), QDir::cleanPath(QStringLiteral(TARVISK_SOURCE_ROOT)));
    // The second argument tells a folder that was merely named from the installed package; left
    // out, as below, the folder counts as the package.
    helpers::set_resource_dir("/srv/tarvisk", false);
    QVERIFY(!helpers::is_packaged());
    QCOMPARE(helpers::get_resource_path("assets/cesium_scene.html"), std::string("/srv/tarvisk/assets/cesium_scene.html"));
    helpers::set_resource_dir("/usr/share/tarvisk");
    QVERIFY(helpers::is_packaged());
    // An empty name drops the override and the packaged state with it, so the marker decides
    // again.
    helpers::set_resource_dir("");
    QVERIFY(!helpers::is_packaged());
    QCOMPARE(QString::fromStdString(helpers::get_app_dir()), QDir::cleanPath(QStringLiteral(TARVISK_SOURCE_ROOT)));
}

void TestInstallLayout::per_user_folders() {
    QTemporaryDir tmp;
    const QString t = tmp.path();
    // Declared before the first change, so the caller's environment comes back even when a check
    // ends the test early.
    Env env;
    env.set("TARVISK_APP_DIR", QByteArray());
    env.set("TARVISK_SETTINGS", QByteArray());
    env.set("TARVISK_LOG_DIR", QByteArray());
    env.set("XDG_CONFIG_HOME", (t + "/config").toUtf8());
    env.set("XDG_DATA_HOME", (t + "/data").toUtf8());
    env.set("XDG_CACHE_HOME", (t + "/cache").toUtf8());

    // A writable program folder: a portable run keeps everything beside it.
    helpers::set_resource_dir((t + "/portable").toStdString(), false);
    // The folder has to exist before user_folders() is asked, because being able to write into it
    // decides for the portable layout.
    QDir().mkpath(t + "/portable");
    auto f = config::user_folders();
    QVERIFY(f.portable);
    QCOMPARE(QString::fromStdString(f.data), t + "/portable");
    QCOMPARE(QString::fromStdString(f.config), t + "/portable");
    QCOMPARE(QString::fromStdString(f.cache), t + "/portable/_data/cache");
    QCOMPARE(QString::fromStdString(config::settings_file_path()), t + "/portable/tarvisk_settings.json");
    QCOMPARE(QString::fromStdString(applog::_log_dizini()), t + "/portable");

    // A program folder that cannot be written (an installed /usr/bin): the user's folders.
    helpers::set_resource_dir((t + "/read-only/share/tarvisk").toStdString(), false);
    // This program folder is not created at all, which makes it unwritable whatever rights the
    // test runs with. The same call now gives another answer, so the choice follows the current
    // resource folder.
    f = config::user_folders();
    QVERIFY(!f.portable);
    QCOMPARE(QString::fromStdString(f.data), t + "/data/tarvisk");
    QCOMPARE(QString::fromStdString(config::get_app_dir()), t + "/data/tarvisk");
    QCOMPARE(QString::fromStdString(f.config), t + "/config/tarvisk");
    QCOMPARE(QString::fromStdString(config::cache_dir()), t + "/cache/tarvisk");
    QCOMPARE(QString::fromStdString(config::settings_file_path()), t + "/config/tarvisk/tarvisk_settings.json");
    QCOMPARE(QString::fromStdString(applog::_log_dizini()), t + "/data/tarvisk/logs");
    QVERIFY2(QFileInfo(t + "/data/tarvisk/logs").isDir(), "the user's log folder is made on first use");

    // Tests and operators still name the folder outright.
    env.set("TARVISK_APP_DIR", (t + "/given").toUtf8());
    // The program folder is still the unwritable one, so the variable outranks that test and
    // brings back the portable layout.
    f = config::user_folders();
    QVERIFY(f.portable);
    QCOMPARE(QString::fromStdString(f.data), t + "/given");
    QCOMPARE(QString::fromStdString(f.cache), t + "/given/_data/cache");
}

// The network file in the user's config folder names the server; the pin
// lies in the data folder, and the environment's wins over it.
void TestInstallLayout::an_installed_copy_finds_its_server() {
    QTemporaryDir tmp;
    const QString t = tmp.path();
    {
        // The inner block ends the life of env before the last reload, which then reads the
        // restored environment.
        Env env;
        env.set("TARVISK_APP_DIR", QByteArray());
        env.set("TARVISK_SETTINGS", QByteArray());
        env.set("KIRVO_CERT_ANCHOR", QByteArray());
        env.set("XDG_CONFIG_HOME", (t + "/config").toUtf8());
        env.set("XDG_DATA_HOME", (t + "/data").toUtf8());
        // A program folder the user cannot write into, as /usr/bin.
        helpers::set_resource_dir((t + "/read-only/share/tarvisk").toStdString(), false);
        QVERIFY(!config::user_folders().portable);
        config::reload();
        // No network file exists yet, so this is the built-in address and not the empty fallback
        // passed in.
        QCOMPARE(config::get_string("DB_SERVER_URL", ""), std::string("https://127.0.0.1:8443"));
        QVERIFY(!cert_anchor::pin_oku());

        // db_port goes into the database and local server addresses, map_port into the VOV one;
        // the host is shared by all three.
        touch(t + "/config/tarvisk/network_settings.ini", "[SERVER]\nhost = 10.0.0.5\ndb_port = 9443\nmap_port = 9444\n");
        touch(t + "/config/tarvisk/tarvisk_settings.json", R"({"LOCAL_TILE_SERVER_URL": "https://10.0.0.5:9443"})");
        const std::string pin(64, 'a');
        // The line end after the 64 digits is not part of the pin and must be gone from the
        // result.
        touch(t + "/data/tarvisk/_data/.cert_anchor", QByteArray::fromStdString(pin + "\n"));
        config::reload();
        QCOMPARE(config::get_string("DB_SERVER_URL", ""), std::string("https://10.0.0.5:9443"));
        QCOMPARE(config::get_string("LOCAL_SERVER_URL", ""), std::string("https://10.0.0.5:9443"));
        QCOMPARE(config::get_string("VOV_SERVER_URL", ""), std::string("https://10.0.0.5:9444"));
        QCOMPARE(config::get_string("LOCAL_SERVER_HOST", ""), std::string("10.0.0.5"));
        QCOMPARE(config::get_string("LOCAL_TILE_SERVER_URL", ""), std::string("https://10.0.0.5:9443"));
        QCOMPARE(cert_anchor::pin_oku(), std::optional<std::string>(pin));
        // No reload is needed for the pin: the variable is read at the call, and its capitals come
        // back in lower case.
        env.set("KIRVO_CERT_ANCHOR", QByteArray(64, 'B'));
        QCOMPARE(cert_anchor::pin_oku(), std::optional<std::string>(std::string(64, 'b')));
    }
    // Settings are shared by the process, so the values read from the temporary folder are
    // replaced before the next test.
    config::reload();
}

QTEST_GUILESS_MAIN(TestInstallLayout)
#include "test_install_layout.moc"
