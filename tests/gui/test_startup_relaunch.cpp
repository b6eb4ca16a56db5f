// The ASCII re-launch of the start script, driven through a fake platform.

#include "utils/platform_launch.h"

#include <QtTest>

#include <map>
#include <set>

namespace {

class FakePlatform : public platform_launch::Platform {
public:
    bool packaged = true;
    std::string exe = "C:\\Kullanıcılar\\Şule\\Tarvisk\\kirvo_tarvisk.exe";
    std::map<std::string, std::string> environment{{"ProgramData", "C:\\ProgramData"}};
    std::set<std::string> files;                  // existing files
    std::set<std::string> plain_dirs;             // folders that are not junctions
    std::map<std::string, std::string> junctions; // link -> target
    std::vector<std::string> calls;               // what was done, in order
    int child_code = 7;
    bool child_starts = true;
    std::map<std::string, std::string> child_env;
    std::string child_cwd;

    bool packaged_windows() const override { return packaged; }
    std::string executable_path() const override { return exe; }
    std::optional<std::string> env(const std::string& n) const override {
        auto it = environment.find(n);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    }
    char separator() const override { return '\\'; }
    bool is_file(const std::string& p) const override {
        // A file seen through a junction exists when it exists in the target.
        for (const auto& [link, target] : junctions)
            if (p.rfind(link + "\\", 0) == 0 && files.count(target + p.substr(link.size()))) return true;
        return files.count(p) > 0;
    }
    bool exists(const std::string& p) const override { return junctions.count(p) || plain_dirs.count(p) || is_file(p); }
    std::optional<std::string> junction_target(const std::string& p) const override {
        auto it = junctions.find(p);
        if (it == junctions.end()) return std::nullopt;
        return it->second;
    }
    bool remove_junction(const std::string& p) override {
        calls.push_back("remove " + p);
        return junctions.erase(p) > 0;
    }
    bool make_junction(const std::string& link, const std::string& target) override {
        calls.push_back("make " + link);
        if (plain_dirs.count(link) || junctions.count(link)) return false;
        junctions[link] = target;
        return true;
    }
    std::optional<int> run_child(const std::string& e, const std::vector<std::string>& args, const std::string& cwd,
                                 const std::map<std::string, std::string>& extra) override {
        std::string line = "run " + e;
        for (const auto& a : args) line += " " + a;
        calls.push_back(line);
        child_cwd = cwd;
        child_env = extra;
        if (!child_starts) return std::nullopt;
        return child_code;
    }
    bool set_app_user_model_id(const std::string&) override { return true; }

    std::string folder() const { return exe.substr(0, exe.rfind('\\')); }
    void install() { files.insert(exe); }
};

// The junction of FakePlatform's program folder, C:\Kullanıcılar\Şule\Tarvisk.
const std::string kJunction = "C:\\ProgramData\\kirvo_4370a255ac";

}  // namespace

class TestStartupRelaunch : public QObject {
    Q_OBJECT
private slots:
    // First ten hex digits of SHA-1 over the lower-cased UTF-8 path, worked out
    // outside this code (e.g. printf 'c:\\kullanıcılar\\şule' | sha1sum).
    void digest_is_case_blind_and_ten_hex_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("digest");
        QTest::newRow("upper case") << "C:\\Kullanıcılar\\ŞULE" << "83319aec5f";
        QTest::newRow("lower case") << "C:\\kullanıcılar\\şule" << "83319aec5f";
        QTest::newRow("program folder") << "C:\\Kullanıcılar\\Şule\\Tarvisk" << "4370a255ac";
        // Dotted capital I folds to i with a combining dot above (i U+0307).
        QTest::newRow("dotted capital I") << "İ" << "3b988a21a3";
        QTest::newRow("plain capital I") << "I" << "042dc4512f";
    }
    void digest_is_case_blind_and_ten_hex() {
        QFETCH(QString, folder);
        QFETCH(QString, digest);
        QCOMPARE(QString::fromStdString(platform_launch::klasor_ozeti(folder.toStdString())), digest);
    }

    void first_start_makes_the_junction_and_passes_the_code() {
        FakePlatform p;
        p.install();
        const auto code = platform_launch::_ascii_yoldan_yeniden_baslat(p, {"--self-test", "x"});
        QCOMPARE(code, std::optional<int>(7));
        const std::string j = kJunction;
        QCOMPARE(p.calls.size(), std::size_t(2));
        QCOMPARE(p.calls[0], "make " + j);
        QCOMPARE(p.calls[1], "run " + j + "\\kirvo_tarvisk.exe --self-test x");
        QCOMPARE(p.child_cwd, j);
        QCOMPARE(p.child_env.at("KIRVO_ASCII_YOLU"), std::string("1"));
        // A second start reuses the junction without making anything.
        p.calls.clear();
        QCOMPARE(platform_launch::_ascii_yoldan_yeniden_baslat(p, {}), std::optional<int>(7));
        QCOMPARE(p.calls.size(), std::size_t(1));
        QVERIFY(p.calls[0].rfind("run ", 0) == 0);
    }

    void nothing_to_do_data() {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("ascii_flag");
        QTest::addColumn<bool>("packaged");
        QTest::newRow("ascii folder") << "C:\\Tarvisk\\kirvo_tarvisk.exe" << "" << true;
        QTest::newRow("relaunched") << "C:\\Şule\\kirvo_tarvisk.exe" << "1" << true;
        QTest::newRow("not packaged") << "C:\\Şule\\kirvo_tarvisk.exe" << "" << false;
    }
    void nothing_to_do() {
        QFETCH(QString, exe);
        QFETCH(QString, ascii_flag);
        QFETCH(bool, packaged);
        FakePlatform p;
        p.exe = exe.toStdString();
        p.packaged = packaged;
        p.install();
        if (!ascii_flag.isEmpty()) p.environment["KIRVO_ASCII_YOLU"] = ascii_flag.toStdString();
        QCOMPARE(platform_launch::_ascii_yoldan_yeniden_baslat(p, {}), std::optional<int>());
        QVERIFY(p.calls.empty());
    }

    void other_flag_values_are_a_first_start_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << "";
        QTest::newRow("two") << "2";
        QTest::newRow("word") << "evet";
    }
    void other_flag_values_are_a_first_start() {
        QFETCH(QString, value);
        FakePlatform p;
        p.install();
        p.environment["KIRVO_ASCII_YOLU"] = value.toStdString();
        QCOMPARE(platform_launch::_ascii_yoldan_yeniden_baslat(p, {}), std::optional<int>(7));
    }

    void base_folder_rules() {
        FakePlatform unset;
        unset.install();
        unset.environment.clear();
        QVERIFY(platform_launch::_ascii_yoldan_yeniden_baslat(unset, {}));
        QVERIFY(unset.calls[0].rfind("make C:\\ProgramData\\kirvo_", 0) == 0);

        FakePlatform non_ascii;
        non_ascii.install();
        non_ascii.environment["ProgramData"] = "D:\\Programİ";
        QCOMPARE(platform_launch::_ascii_yoldan_yeniden_baslat(non_ascii, {}), std::optional<int>());
        QVERIFY(non_ascii.calls.empty());
    }

    void only_our_own_junction_is_used() {
        FakePlatform p;
        p.install();
        const std::string j = kJunction;
        // A stale junction elsewhere (with a program of the same name there) is replaced.
        p.junctions[j] = "C:\\Eski";
        p.files.insert("C:\\Eski\\kirvo_tarvisk.exe");
        QVERIFY(platform_launch::_ascii_yoldan_yeniden_baslat(p, {}));
        QCOMPARE(p.calls[0], "remove " + j);
        QCOMPARE(p.calls[1], "make " + j);
        QCOMPARE(p.junctions[j], p.folder());

        // A plain folder at that path is never removed and never launched from.
        FakePlatform q;
        q.install();
        q.plain_dirs.insert(j);
        q.files.insert(j + "\\kirvo_tarvisk.exe");
        QCOMPARE(platform_launch::_ascii_yoldan_yeniden_baslat(q, {}), std::optional<int>());
        for (const auto& c : q.calls) QVERIFY(c.rfind("run ", 0) != 0 && c.rfind("remove ", 0) != 0);
    }

    void child_that_cannot_start_goes_on_here() {
        FakePlatform p;
        p.install();
        p.child_starts = false;
        QCOMPARE(platform_launch::_ascii_yoldan_yeniden_baslat(p, {}), std::optional<int>());
    }

    void native_layer_has_nothing_to_do_here() {
        QVERIFY(!platform_launch::native().packaged_windows());
        QCOMPARE(platform_launch::_ascii_yoldan_yeniden_baslat(platform_launch::native(), {}), std::optional<int>());
    }
};

QTEST_GUILESS_MAIN(TestStartupRelaunch)
#include "test_startup_relaunch.moc"
