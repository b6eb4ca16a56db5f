// The package self-test: the runner's switches, gates, report and exit status
// with stand-in checks; the manifest and library checks; the real bridge,
// signal and login checks; and the program itself run with --self-test from
// the build folder and from an installed-like layout.

#include "utils/self_test.h"

#include "server/account_control.h"
#include "support/store_peer.h"
#include "utils/helpers.h"
#include "views/sign_in_view.h"
#include "window/desk_shell_startup.h"
#include "window/self_test_checks.h"
#include "support/file_bytes.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <cmath>
#include <limits>

using namespace self_test;

using file_bytes::write;
using file_bytes::read;

namespace {

// Parses the report through json_text::loads. The tests then compare keys in order, so the checks
// rest on Json keeping members in the order they were written.
Json report(const QString& path) { return json_text::loads(read(path).toStdString()); }

// Returns the member names in stored order, so comparing the result with a Names list checks order
// as well as presence.
std::vector<std::string> keys(const Json& obj) {
    std::vector<std::string> out;
    for (const auto& [k, v] : obj.items()) {
        (void)v;
        out.push_back(k);
    }
    return out;
}

using Names = std::vector<std::string>;
// Sections a run writes without a module manifest or an input file, in report order. The list
// holds seven names; uygulama_modulleri joins them at index 2, right after ucuncu_parti, when the
// manifest calls for it (see manifest_outcomes).
const Names FIRST_EIGHT = {"qt", "ucuncu_parti", "terrain_source", "kopru_yuvalari",
                           "sinyal_uyumu", "giris_dugmesi", "yerel_dem"};

// A request to end the program that is not an ordinary error.
struct CikisIstegi {};

// Stand-ins for every check: each records that it ran; the server terrain
// check hands back a reader unless told otherwise.
struct Fakes {
    Names ran;
    // The input as the server terrain check received it, stored before the pin is looked up, so it
    // is filled in even when that lookup throws.
    Json seen_input;
    bool reader = true;
    // The closures hold a pointer to this object, so it has to outlive the set of checks installed
    // with kontrolleri_kur. The fixture keeps it as a member and installs an empty set in
    // cleanup().
    Kontroller make() {
        Kontroller k;
        // Builds a check that notes its name and returns true. The inner closure copies the name
        // pointer, which stays valid because the callers below pass string literals.
        auto simple = [this](const char* name) { return [this, name] { ran.push_back(name); return Json(true); }; };
        k.qt = simple("qt");
        k.terrain_source = simple("terrain_source");
        k.kopru_yuvalari = simple("kopru_yuvalari");
        k.sinyal_uyumu = simple("sinyal_uyumu");
        k.giris_dugmesi = simple("giris_dugmesi");
        k.yerel_dem = simple("yerel_dem");
        k.sunucu_dem = [this](const Json& g) -> std::pair<Json, std::shared_ptr<void>> {
            ran.push_back("sunucu_dem");
            seen_input = g;
            // With no "pin" member, at() throws and the error text names the key. The "no pin" row
            // of input_gates looks for that word in the recorded error.
            const std::string pin = g.at("pin").get<std::string>();  // missing: the key error
            // The first part becomes the section's result; the second is the reader that later
            // sections need. A null reader is not an error: the section still counts as passed,
            // but kapsama and tespit are left out.
            return {Json{{"yuklendi", reader}}, reader ? std::make_shared<int>(1) : nullptr};
        };
        k.kapsama = [this](const Json&) { ran.push_back("kapsama"); return Json{{"ok", 1}}; };
        k.tespit = [this](const Json&) { ran.push_back("tespit"); return Json{{"ok", 2}}; };
        // The value 5 differs from the runner's own statuses 0, 1 and 2, so seeing it returned
        // proves that the main window check's status is passed through.
        k.ana_pencere = [this](const std::vector<std::string>&) { ran.push_back("ana_pencere"); return 5; };
        return k;
    }
};

}  // namespace

// Meta-object fixtures: nothing of its own; names that differ in case or "_".
class Bare : public QObject {
    Q_OBJECT
};
// Mixes overloads, a leading underscore, upper and lower case, and a signal among slots, so that
// bridge_signatures can pin down both the sort order and which kinds of method are listed.
class Cased : public QObject {
    Q_OBJECT
public slots:
    void ab() {}
    void ab(int) {}
    void _a() {}
    void aB() {}
signals:
    void Ab();
};

// Qt Test runs the private slots in declaration order, with init() and cleanup() around each test
// and each data row. The temporary folder tmp_ is shared by the whole class, so a file such as
// r.json stays there for later tests unless one of them removes it.
class TestSelfTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // The environment value and the current folder from before the first test; cleanup() puts both
    // back after every test.
    QByteArray old_tmpdir_;
    QString old_cwd_;
    Fakes fakes_;

    QString path(const QString& name) const { return tmp_.filePath(name); }
    // Worked out anew on each call, because QDir::tempPath() follows TMPDIR and init() points that
    // at the test's own folder. A value cached before init() would name the wrong place.
    QString default_report() const { return QDir(QDir::tempPath()).filePath("kirvo_self_test.json"); }
    // Calls the runner inside this process and returns the exit status. The program name goes in
    // front because the runner expects a full argument vector; args is a copy, so the caller's
    // list is untouched.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "kirvo_tarvisk");
        return calistir(args);
    }

private slots:
    // Remembers TMPDIR and the current folder before init() changes the environment for the first
    // time.
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        old_tmpdir_ = qgetenv("TMPDIR");
        old_cwd_ = QDir::currentPath();
    }
    void init() {
        // The default report lands in a temporary folder of the test's own.
        QDir().mkpath(path("tmp"));
        // The folder has to exist by now, since the runner writes its default report straight into
        // it.
        qputenv("TMPDIR", path("tmp").toUtf8());
        // A report left by an earlier test would otherwise satisfy, or spoil, the checks on
        // whether the default file exists.
        QFile::remove(default_report());
        // An empty resource folder is what makes the run a development run: frozen is false and
        // meipass is null. The manifest tests set a real folder to get the packaged case.
        helpers::set_resource_dir("");
        // Assigning in place keeps the address of fakes_, so closures that point at it stay valid,
        // while the record of calls starts empty for each row.
        fakes_ = Fakes();
        kontrolleri_kur(fakes_.make());
    }
    // Also runs after a test that failed and returned early, so the global state is restored here
    // even where a test did not reach its own clean-up lines.
    void cleanup() {
        qputenv("TMPDIR", old_tmpdir_);
        QDir::setCurrent(old_cwd_);
        helpers::set_resource_dir("");
        // Takes out the closures that point into fakes_, so none stays installed between tests or
        // after the fixture is destroyed.
        kontrolleri_kur({});
    }

    // ---- the runner

    void self_test_alone_runs_first_sections_to_default_path() {
        QCOMPARE(run({"--self-test"}), 0);
        // With no --cikti given, the report has to appear at the default path.
        const Json r = report(default_report());
        QCOMPARE(keys(r), (Names{"frozen", "meipass", "ortam_surumu", "bolumler", "bildirim"}));
        QCOMPARE(keys(r["bolumler"]), FIRST_EIGHT);
        QCOMPARE(r["frozen"], Json(false));  // a development run
        QVERIFY(r["meipass"].is_null());
        QVERIFY(r["bildirim"].is_null());
        // rfind with position 0 is a "starts with" test: the text has to begin with the running Qt
        // version followed by " / "; what comes after is left open.
        QVERIFY(r["ortam_surumu"].get<std::string>().rfind(std::string(qVersion()) + " / ", 0) == 0);
        QCOMPARE(r["bolumler"]["qt"], (Json{{"tamam", true}, {"sonuc", true}}));
        // The report's file ends with its brace.
        QVERIFY(read(default_report()).endsWith("}"));
    }

    void main_window_switch_anywhere_writes_no_report() {
        QCOMPARE(run({"--cikti", path("r.json").toStdString(), "--self-test", "--ana-pencere"}), 5);
        QCOMPARE(fakes_.ran, (Names{"ana_pencere"}));
        QVERIFY(!QFile::exists(path("r.json")));
        QVERIFY(!QFile::exists(default_report()));
    }

    void switch_values_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("report");  // relative to the current folder, "" = default
        QTest::addColumn<bool>("input_read");
        // A switch at the very end has no value and counts as not given, so the report goes to the
        // default path. The next row shows that an empty value does the same.
        QTest::newRow("cikti last") << QStringList{"--self-test", "--cikti"} << "" << false;
        QTest::newRow("cikti empty") << QStringList{"--cikti", "", "--self-test"} << "" << false;
        // A value is simply the next word, even if it looks like a switch. Here --cikti takes
        // "--girdi" as its file name, while --girdi is looked up on its own and still finds
        // "in.json". The report is therefore a file called "--girdi", and the input is read.
        QTest::newRow("cikti takes the next switch") << QStringList{"--self-test", "--cikti", "--girdi", "in.json"}
                                                     << "--girdi" << true;
        QTest::newRow("first occurrence wins") << QStringList{"--cikti", "a.json", "--cikti", "b.json", "--self-test"}
                                               << "a.json" << false;
        QTest::newRow("girdi empty reads nothing") << QStringList{"--self-test", "--girdi", "", "--cikti", "c.json"}
                                                   << "c.json" << false;
    }
    void switch_values() {
        QFETCH(QStringList, args);
        QFETCH(QString, report);
        QFETCH(bool, input_read);
        QTemporaryDir cwd;
        QDir::setCurrent(cwd.path());
        // Written for every row, so a row that does not name the file shows that it is not picked
        // up by itself. Its dem_url is what makes sunucu_dem appear once it is read.
        write(cwd.filePath("in.json"), "{\"dem_url\": \"https://127.0.0.1/dem.tif\", \"pin\": \"p\"}");
        std::vector<std::string> a;
        for (const auto& s : args) a.push_back(s.toStdString());
        QCOMPARE(run(a), 0);
        const QString where = report.isEmpty() ? default_report() : cwd.filePath(report);
        QVERIFY2(QFile::exists(where), qPrintable(where));
        // The leading :: is needed because the fetched column named report hides the helper
        // function.
        const Json r = ::report(where);
        QCOMPARE(r["bolumler"].contains("sunucu_dem"), input_read);
        // Leaves the folder before cwd is destroyed and removes it, so the process is not left
        // standing in a deleted directory.
        QDir::setCurrent(old_cwd_);
    }

    // Each row lists the sections expected after the basic ones. The gates open in turn: dem_url
    // must be non-empty for sunucu_dem to run, a reader must come back, and then kapsama and
    // tespit each need a non-empty value of their own.
    void input_gates_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("reader");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("after_eight");
        QTest::newRow("empty object") << QByteArray("{}") << true << 0 << QStringList{};
        QTest::newRow("null") << QByteArray("null") << true << 0 << QStringList{};
        // An empty list passes as "no input", whereas the non-empty list [1] in
        // unusable_input_or_report ends with status 2.
        QTest::newRow("empty list") << QByteArray("[]") << true << 0 << QStringList{};
        QTest::newRow("dem_url empty") << QByteArray("{\"dem_url\": \"\", \"kapsama\": {\"a\": 1}}") << true << 0
                                       << QStringList{};
        QTest::newRow("no pin") << QByteArray("{\"dem_url\": \"https://h/x.tif\", \"kapsama\": {\"a\": 1}}") << true << 1
                                << QStringList{"sunucu_dem"};
        // The check passes but returns no reader, so both later sections stay out of the report
        // and the status remains 0: a skipped section is not a failure.
        QTest::newRow("reader not loaded") << QByteArray("{\"dem_url\": \"https://h/x.tif\", \"pin\": \"p\", \"kapsama\": {\"a\": 1}, \"tespit\": {\"b\": 1}}")
                                           << false << 0 << QStringList{"sunucu_dem"};
        QTest::newRow("kapsama only") << QByteArray("{\"dem_url\": \"https://h/x.tif\", \"pin\": \"p\", \"kapsama\": {\"a\": 1}, \"tespit\": {}}")
                                      << true << 0 << QStringList{"sunucu_dem", "kapsama"};
        QTest::newRow("both") << QByteArray("{\"dem_url\": \"https://h/x.tif\", \"pin\": \"p\", \"kapsama\": {\"a\": 1}, \"tespit\": {\"b\": 1}}")
                              << true << 0 << QStringList{"sunucu_dem", "kapsama", "tespit"};
    }
    void input_gates() {
        QFETCH(QByteArray, input);
        QFETCH(bool, reader);
        QFETCH(int, status);
        QFETCH(QStringList, after_eight);
        fakes_.reader = reader;
        kontrolleri_kur(fakes_.make());
        write(path("in.json"), input);
        QCOMPARE(run({"--self-test", "--girdi", path("in.json").toStdString(), "--cikti", path("r.json").toStdString()}),
                 status);
        const Json r = report(path("r.json"));
        Names expected = FIRST_EIGHT;
        for (const auto& s : after_eight) expected.push_back(s.toStdString());
        // Compares the complete ordered list, so an extra section fails the test just as an absent
        // or misplaced one does.
        QCOMPARE(keys(r["bolumler"]), expected);
        if (status == 1) {
            const Json& e = r["bolumler"]["sunucu_dem"];
            // A failed section carries the error text and a trace in place of the sonuc member
            // that a passed one has.
            QCOMPARE(keys(e), (Names{"tamam", "hata", "iz"}));
            QVERIFY(e["hata"].get<std::string>().find("pin") != std::string::npos);
        } else if (!after_eight.isEmpty()) {
            QCOMPARE(r["bolumler"]["sunucu_dem"]["sonuc"], (Json{{"yuklendi", reader}}));
        }
    }

    // A failed check and a check that asks the program to end are recorded,
    // and the sections after them still run, in order.
    void failing_checks_are_recorded_and_the_run_goes_on() {
        Kontroller k = fakes_.make();
        // CikisIstegi does not derive from std::exception, so a handler for that base class alone
        // would let it escape and end the run before the later sections.
        k.kopru_yuvalari = []() -> Json { throw CikisIstegi{}; };
        k.qt = []() -> Json { throw std::runtime_error(""); };
        kontrolleri_kur(k);
        QCOMPARE(run({"--self-test", "--cikti", path("r.json").toStdString()}), 1);
        const Json b = report(path("r.json"))["bolumler"];
        QCOMPARE(keys(b), FIRST_EIGHT);
        QCOMPARE(b["qt"]["tamam"], Json(false));
        // An empty message still leaves the colon and space after the type name, so the type can
        // always be read off the front.
        QCOMPARE(b["qt"]["hata"], Json("runtime_error: "));
        QCOMPARE(b["kopru_yuvalari"]["hata"], Json("CikisIstegi: "));
        const std::string iz = b["kopru_yuvalari"]["iz"].get<std::string>();
        QVERIFY(iz.find("kopru_yuvalari") != std::string::npos);
        // "CikisIstegi: " is 13 characters long, and the trace has to end with it. The length test
        // comes first because size() is unsigned and subtracting 13 from a shorter size would wrap
        // around.
        QVERIFY(iz.size() >= 13 && iz.compare(iz.size() - 13, 13, "CikisIstegi: ") == 0);
        // giris_dugmesi comes after kopru_yuvalari in the report, so its pass shows that the run
        // went on past the failure.
        QCOMPARE(b["giris_dugmesi"]["tamam"], Json(true));
    }

    // A check this build does not hold fails saying so: never a pretended pass.
    void missing_checks_fail_honestly() {
        kontrolleri_kur({});
        write(path("in.json"), "{\"dem_url\": \"https://h/x.tif\", \"pin\": \"p\", \"kapsama\": {\"a\": 1}}");
        QCOMPARE(run({"--self-test", "--girdi", path("in.json").toStdString(), "--cikti", path("r.json").toStdString()}), 1);
        const Json b = report(path("r.json"))["bolumler"];
        QCOMPARE(b["yerel_dem"]["hata"], Json("BuSurumdeYok: bu sürümde yok: yerel_dem"));
        QCOMPARE(b["sunucu_dem"]["tamam"], Json(false));
        QVERIFY(!b.contains("kapsama"));  // no reader was kept
        // The library section is not one of the replaceable checks, so it passes even with the
        // empty set.
        QCOMPARE(b["ucuncu_parti"]["tamam"], Json(true));
        // The main window check alone cannot run: no report, status 2.
        QCOMPARE(run({"--self-test", "--ana-pencere"}), 2);
    }

    // Input or report the run cannot use: one line on stderr, status 2, no report.
    void unusable_input_or_report_data() {
        QTest::addColumn<QByteArray>("input");   // null: no file
        QTest::addColumn<QString>("report");
        // A null QByteArray means that no file is written, unlike an empty one, which would create
        // an empty file; the test tells them apart with isNull().
        QTest::newRow("missing file") << QByteArray() << "r.json";
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}") << "r.json";
        QTest::newRow("not json") << QByteArray("{\"a\": 1,}") << "r.json";
        QTest::newRow("top level a list") << QByteArray("[1]") << "r.json";
        QTest::newRow("top level a number") << QByteArray("5") << "r.json";
        QTest::newRow("report folder missing") << QByteArray("{}") << "nowhere/r.json";
    }
    void unusable_input_or_report() {
        QFETCH(QByteArray, input);
        QFETCH(QString, report);
        // Both removals are needed because tmp_ is shared between rows: a leftover in.json would
        // give the "missing file" row an input, and a leftover r.json would break the check that
        // no report was written.
        QFile::remove(path("in.json"));
        QFile::remove(path(report));
        if (!input.isNull()) write(path("in.json"), input);
        QCOMPARE(run({"--self-test", "--girdi", path("in.json").toStdString(), "--cikti", path(report).toStdString()}), 2);
        QVERIFY(!QFile::exists(path(report)));
        // Picks the rows for a missing file, a byte-order mark and malformed JSON. The rows with
        // [1], 5 and the absent report folder are checked for status and report alone; the last
        // starts with a brace too, so the report name is what tells it from the malformed row.
        if (input.isNull() || input.startsWith('\xEF') || (input.startsWith('{') && report == "r.json"))
            QVERIFY(fakes_.ran.empty());  // the input is refused before any section runs
    }

    void large_and_deep_inputs_run() {
        // 100 MB of input and nesting 10,000 deep: read, gated, never a crash.
        QByteArray big = "{\"pad\": \"" + QByteArray(100 * 1024 * 1024, 'x') + "\"}";
        write(path("big.json"), big);
        // Frees this copy of about 100 MB before the runner, in the same process, loads the file
        // into memory again.
        big.clear();
        QCOMPARE(run({"--self-test", "--girdi", path("big.json").toStdString(), "--cikti", path("r.json").toStdString()}), 0);
        // The file is large and tmp_ lives until the end of the class, so it is deleted at once.
        QFile::remove(path("big.json"));
        // Nesting deeper than the JSON reader takes is a parse error: the run
        // cannot be made, status 2, no report.
        const QByteArray deep = "{\"a\": " + QByteArray(10000, '[') + QByteArray(10000, ']') + "}";
        write(path("deep.json"), deep);
        // The large run above has just written r.json; without this the check that no report
        // exists would fail.
        QFile::remove(path("r.json"));
        QCOMPARE(run({"--self-test", "--girdi", path("deep.json").toStdString(), "--cikti", path("r.json").toStdString()}), 2);
        QVERIFY(!QFile::exists(path("r.json")));
        // Points of strings reach the server terrain check unchanged.
        write(path("pts.json"), "{\"dem_url\": \"https://h/x.tif\", \"pin\": \"p\", \"noktalar\": [\"a\", \"b\"]}");
        QCOMPARE(run({"--self-test", "--girdi", path("pts.json").toStdString(), "--cikti", path("r.json").toStdString()}), 0);
        // The list arrives as strings in the same order, so the runner hands the input on without
        // converting the points to numbers.
        QCOMPARE(fakes_.seen_input["noktalar"], (Json{"a", "b"}));
    }

    // ---- shared operations

    void arguman_and_hata_metni() {
        // Covers the lookup rules in one vector. "--a" occurs twice and the first one wins, giving
        // "--b" and not "y". "--c" is last and "--d" is absent, and both give no value, so a
        // caller cannot tell those two cases apart.
        const std::vector<std::string> argv = {"p", "--a", "--b", "x", "--a", "y", "--c"};
        QCOMPARE(_arguman(argv, "--a"), std::optional<std::string>("--b"));
        QCOMPARE(_arguman(argv, "--b"), std::optional<std::string>("x"));
        QCOMPARE(_arguman(argv, "--c"), std::optional<std::string>());
        QCOMPARE(_arguman(argv, "--d"), std::optional<std::string>());
        // The type name is written without its namespace, so std::invalid_argument becomes
        // "invalid_argument". The same holds for JsonError below, and for CikisIstegi, which has
        // no message at all.
        QCOMPARE(_hata_metni(std::make_exception_ptr(std::invalid_argument("kötü değer"))),
                 std::string("invalid_argument: kötü değer"));
        QCOMPARE(_hata_metni(std::make_exception_ptr(json_text::JsonError("x"))), std::string("JsonError: x"));
        QCOMPARE(_hata_metni(std::make_exception_ptr(CikisIstegi{})), std::string("CikisIstegi: "));
        QCOMPARE(_hata_metni(std::make_exception_ptr(std::runtime_error(""))), std::string("runtime_error: "));
    }

    void report_text_format() {
        Json r = Json::object();
        r["a"] = Json::object();
        r["b"] = Json::array();
        // Each number tests one formatting rule: 600.0 keeps its decimal point, 0.001 stays in
        // plain notation, 1e-05 uses an exponent with two digits, and the integer 3 gains no
        // point. The string checks that non-ASCII letters are not escaped.
        r["c"] = Json::array({600.0, 0.001, 1e-05, 3, "ğüş"});
        r["d"] = Json{{"n", std::nan("")}, {"i", std::numeric_limits<double>::infinity()},
                      {"m", -std::numeric_limits<double>::infinity()}};
        // The layout is fixed to the character: one space of indent per level, empty containers on
        // one line, and no newline at the end. NaN, Infinity and -Infinity are written as bare
        // words, which standard JSON does not allow, so a strict parser would refuse such a
        // report.
        QCOMPARE(rapor_metni(r), std::string("{\n \"a\": {},\n \"b\": [],\n \"c\": [\n  600.0,\n  0.001,\n  1e-05,\n  3,\n"
                                             "  \"ğüş\"\n ],\n \"d\": {\n  \"n\": NaN,\n  \"i\": Infinity,\n  \"m\": -Infinity\n }\n}"));
        const Json copy = _json_uyumlu(r);
        QCOMPARE(copy["c"], r["c"]);
        // NaN is not equal to itself, so the copy has to be tested with isnan and not by comparing
        // it with r.
        QVERIFY(std::isnan(copy["d"]["n"].get<double>()));
    }

    // Pins down what counts as filled. Null, false, both zeros, and empty strings, lists and
    // objects do not. A container counts as soon as it has one member, whatever that is, so [0]
    // and {"a": null} are filled.
    void dolu_table() {
        for (const Json& v : {Json(), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()})
            QVERIFY2(!dolu(v), v.dump().c_str());
        for (const Json& v : {Json(true), Json(1), Json(-0.5), Json("x"), Json::array({0}), Json{{"a", nullptr}}})
            QVERIFY2(dolu(v), v.dump().c_str());
    }

    // ---- manifest and modules

    void manifest_outcomes_data() {
        QTest::addColumn<QByteArray>("manifest");  // null: no file
        QTest::addColumn<QByteArray>("bildirim");  // as the report holds it
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("modules");   // section 3's result; "" = no section, "fail" = failed
        QTest::newRow("no file") << QByteArray() << QByteArray("null") << 0 << QByteArray();
        // A manifest that cannot be parsed is reported as null and the run still ends with 0. The
        // same mistake in the --girdi file ends the run with status 2.
        QTest::newRow("trailing comma") << QByteArray("{\"derlenen\": [\"a\"],}") << QByteArray("null") << 0 << QByteArray();
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"derlenen\": [\"a\"]}") << QByteArray("null") << 0
                                         << QByteArray();
        QTest::newRow("null") << QByteArray("null") << QByteArray("null") << 0 << QByteArray();
        QTest::newRow("empty object") << QByteArray("{}") << QByteArray("{}") << 0 << QByteArray();
        // The object is not empty, so the section appears, but it names no modules and its result
        // is {}. The empty object in the row above brings no section at all.
        QTest::newRow("neither list") << QByteArray("{\"x\": 1}") << QByteArray("{\"x\": 1}") << 0 << QByteArray("{}");
        // The top level has to be an object and derlenen has to be a list; otherwise the section
        // itself fails and the status becomes 1. The manifest is still copied into the report as
        // it was read.
        QTest::newRow("a list") << QByteArray("[\"utils.self_test\"]") << QByteArray("[\"utils.self_test\"]") << 1
                                << QByteArray("fail");
        QTest::newRow("derlenen not a list") << QByteArray("{\"derlenen\": \"utils.self_test\"}")
                                             << QByteArray("{\"derlenen\": \"utils.self_test\"}") << 1 << QByteArray("fail");
        // A name in both lists gives one row. A module that is not found is an outcome inside the
        // result, not a failed section, so the status stays 0.
        QTest::newRow("twice keeps one") << QByteArray("{\"derlenen\": [\"a\"], \"bytecode\": [\"a\"]}")
                                         << QByteArray("{\"derlenen\": [\"a\"], \"bytecode\": [\"a\"]}") << 0
                                         << QByteArray("{\"a\": [false, \"ModuleNotFoundError: No module named 'a'\"]}");
        // Mixes known, unknown and malformed names. Those with a slash or backslash get the
        // invalid-name message instead of "No module named". The four backslashes in the C++ text
        // become two in the JSON and one in the name. Rows come out with derlenen first, then
        // bytecode.
        QTest::newRow("names and paths")
            << QByteArray("{\"derlenen\": [\"utils.self_test\", \"window.bridge\", \"../etc/passwd\"], \"bytecode\": [\"yok.modul\", \"a\\\\b\", \"x/y\"], \"surum\": 3}")
            << QByteArray("{\"derlenen\": [\"utils.self_test\", \"window.bridge\", \"../etc/passwd\"], \"bytecode\": [\"yok.modul\", \"a\\\\b\", \"x/y\"], \"surum\": 3}")
            << 0
            << QByteArray("{\"utils.self_test\": [true, \"\"], \"window.bridge\": [true, \"\"], \"../etc/passwd\": [false, \"Geçersiz modül adı\"],"
                          " \"yok.modul\": [false, \"ModuleNotFoundError: No module named 'yok.modul'\"], \"a\\\\b\": [false, \"Geçersiz modül adı\"],"
                          " \"x/y\": [false, \"Geçersiz modül adı\"]}");
    }
    void manifest_outcomes() {
        QFETCH(QByteArray, manifest);
        QFETCH(QByteArray, bildirim);
        QFETCH(int, status);
        QFETCH(QByteArray, modules);
        QTemporaryDir pkg;
        if (!manifest.isNull()) write(QDir(pkg.path()).filePath(BILDIRIM_DOSYASI), manifest);
        // A non-empty resource folder turns this into a packaged run: the manifest is read from
        // there, frozen becomes true and meipass holds the path.
        helpers::set_resource_dir(pkg.path().toStdString());
        QCOMPARE(run({"--self-test", "--cikti", path("r.json").toStdString()}), status);
        const Json r = report(path("r.json"));
        QCOMPARE(r["frozen"], Json(true));
        QCOMPARE(r["meipass"], Json(pkg.path().toStdString()));
        QCOMPARE(r["bildirim"], json_text::loads(bildirim.toStdString()));
        const Json& b = r["bolumler"];
        if (modules.isEmpty()) {
            QCOMPARE(keys(b), FIRST_EIGHT);
        } else {
            // The module section is placed third, between ucuncu_parti and terrain_source, and is
            // not appended at the end.
            QCOMPARE(keys(b)[2], std::string("uygulama_modulleri"));
            if (modules == "fail") QCOMPARE(b["uygulama_modulleri"]["tamam"], Json(false));
            else QCOMPARE(b["uygulama_modulleri"]["sonuc"], json_text::loads(modules.toStdString()));
        }
    }

    void module_name_with_nul_is_refused() {
        // The explicit length 17 covers the 15 letters of utils.self_test, the NUL and the x.
        // Without it the string would stop at the NUL and become a valid, known name, and the test
        // would prove nothing.
        QCOMPARE(_modul_yukle(std::string("utils.self_test\0x", 17)), (Json{false, "Geçersiz modül adı"}));
        QCOMPARE(_modul_yukle(""), (Json{false, "Geçersiz modül adı"}));
        QCOMPARE(_modul_yukle("kirvo_baslat"), (Json{true, ""}));
    }

    void large_manifest_is_read() {
        // 10 MB of names: read and looked up, never a crash.
        QTemporaryDir pkg;
        QByteArray m = "{\"derlenen\": [";
        // Each name gets a unique number and padding, and every one but the first is preceded by a
        // comma. The 400,000 entries come to about 9 MB, enough to clear the 8 MB floor checked
        // below.
        for (int i = 0; i < 400000; ++i) m += (i ? ",\"m" : "\"m") + QByteArray::number(i) + "xxxxxxxxxxxxx\"";
        m += "]}";
        QVERIFY(m.size() > 8 * 1024 * 1024);
        write(QDir(pkg.path()).filePath(BILDIRIM_DOSYASI), m);
        helpers::set_resource_dir(pkg.path().toStdString());
        QElapsedTimer t;
        t.start();
        QCOMPARE(run({"--self-test", "--cikti", path("r.json").toStdString()}), 0);
        // The limit covers the whole run, including lookup of every name and writing the report,
        // so work that grows with the square of the list would show up here.
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
        // Read as text: the last name is there, with its outcome.
        const QByteArray text = read(path("r.json"));
        // The five spaces follow from the one-space indent: bolumler is at level 1, the section at
        // 2, sonuc at 3, the module name at 4 and its two values at 5.
        QVERIFY(text.contains("\"m399999xxxxxxxxxxxxx\": [\n     false,\n     \"ModuleNotFoundError"));
    }

    // ---- libraries

    void library_rows() {
        QCOMPARE(UCUNCU_PARTI().size(), std::size_t(29));
        // Each row is a report name, a library file and a symbol or path. The rows taken from
        // UCUNCU_PARTI()[6] need that entry to be GDAL, so reordering the list means changing this
        // index. With no library file, the third field is checked as a file path, and if it is
        // empty as well the row simply passes.
        const std::vector<Kutuphane> rows = {
            {"libgdal", UCUNCU_PARTI()[6].soname, "GDALOpenEx"},
            {"yok", "libtarvisk_yok.so.9", "x"},
            {"gdal yok sembol", UCUNCU_PARTI()[6].soname, "tarvisk_yok_sembol"},
            {"libsqlite3", "libsqlite3.so.0", "sqlite3_open_v2"},
            {"stem", "libstdc++.so", ""},  // no file of that name: the loaded libstdc++.so.6 is found
            {"yerlesik", "", ""},
            {"ca", "", CA_DOSYASI},
            {"ca yok", "", "/yok/ca.crt"},
        };
        const Json out = _ucuncu_parti(rows);
        QCOMPARE(keys(out), (Names{"libgdal", "yok", "gdal yok sembol", "libsqlite3", "stem", "yerlesik", "ca", "ca yok"}));
        QCOMPARE(out["libgdal"][0], Json(true));
        QVERIFY(out["libgdal"][1].get<std::string>().find("/libgdal.so") != std::string::npos);
        QCOMPARE(out["yok"][0], Json(false));
        // A library that cannot be loaded gives a row with false and an import error naming the
        // file; it does not throw.
        QVERIFY(out["yok"][1].get<std::string>().rfind("ImportError: libtarvisk_yok.so.9", 0) == 0);
        QCOMPARE(out["gdal yok sembol"][0], Json(false));
        // Loading is not enough: GDAL is present here, but a symbol it does not have turns the row
        // false, and the message names that symbol.
        QVERIFY(out["gdal yok sembol"][1].get<std::string>().find("tarvisk_yok_sembol") != std::string::npos);
        QCOMPARE(out["libsqlite3"][0], Json(true));  // loaded on demand, not linked
        QCOMPARE(out["stem"][0], Json(true));
        QVERIFY(out["stem"][1].get<std::string>().find("libstdc++.so.6") != std::string::npos);
        QCOMPARE(out["yerlesik"], (Json{true, ""}));
        QCOMPARE(out["ca"], (Json{true, CA_DOSYASI}));
        QCOMPARE(out["ca yok"][0], Json(false));
        // The build's own list loads whole here.
        const Json all = _ucuncu_parti(UCUNCU_PARTI());
        // Every library in the list has to be installed on the machine that runs the tests; the
        // failure message shows the name and the reason.
        for (const auto& [name, row] : all.items()) QVERIFY2(row[0].get<bool>(), (name + ": " + row.dump()).c_str());
    }

    // ---- the real checks

    void qt_application_is_the_existing_one() {
        // QTEST_MAIN has already created the application, and Qt allows one at a time, so the
        // helper has to hand back the existing object, on the second call too.
        QApplication* a = self_test_checks::_qt_uygulamasi();
        QCOMPARE(a, qApp);
        QCOMPARE(self_test_checks::_qt_uygulamasi(), a);
    }

    void bridge_signatures() {
        const Json s = self_test_checks::_kopru_yuvalari();
        // The same count of 50 is checked in the report of the program itself further down; a
        // change to the bridge's own methods means updating both numbers.
        QCOMPARE(s.size(), std::size_t(50));
        auto at = [&](const char* sig) {
            for (std::size_t i = 0; i < s.size(); ++i)
                if (s[i] == sig) return int(i);
            return -1;
        };
        for (const char* sig : {"onOpenPinFile(QString,QString,QString)", "terrainRequest(QString)", "sceneReady()",
                                "toggleAsterixLiveAnalysis(QString,QString)", "onApp6KipAc()",
                                "onRecordSkipped(QString)", "onRenderStopped(QString)", "onRecordsNotDrawn(QString)",
                                "onRecordLeftOut(QString)"})
            QVERIFY2(at(sig) >= 0, sig);
        // The order is by code point: "T" (0x54) comes before "_" (0x5F). A sort that ignored case
        // would put them the other way round, as "t" is 0x74.
        QVERIFY(at("onTeshisAta(QString)") < at("on_draw_discarded(QString)"));
        QCOMPARE(at("notifyMapLoadError(QString)"), -1);
        QCOMPARE(at("update_server_status(bool)"), -1);
        QCOMPARE(at("deleteLater()"), -1);  // inherited
        // A class that declares nothing of its own lists nothing; names that
        // differ in case or by "_" sort by code point, upper case first.
        QCOMPARE(self_test_checks::_kopru_yuvalari(Bare::staticMetaObject), Json::array());
        // Traced by code point: "A" is 0x41, "_" is 0x5F and "a" is 0x61; then "B" comes before
        // "b", and ")" before "i", which puts ab() ahead of ab(int). Ab() is a signal, so signals
        // are listed along with slots.
        QCOMPARE(self_test_checks::_kopru_yuvalari(Cased::staticMetaObject),
                 (Json{"Ab()", "_a()", "aB()", "ab()", "ab(int)"}));
    }

    void signal_delivery_and_hook_restored() {
        Json before_hook_seen = Json::array();
        // Installs a hook of the test's own first, so that it can be seen whether the check takes
        // it out of force while running and puts it back afterwards.
        desk_shell::hata_kancasini_koy([&](const std::string& t, const std::string&, const std::string&) {
            before_hook_seen.push_back(t);
        });
        const Json r = self_test_checks::_sinyal_uyumu();
        QCOMPARE(keys(r), (Names{"alici", "lambda", "yakalanan"}));
        QCOMPARE(r["alici"], json_text::loads("[\"sifir\", [\"varsayilanli\", true, \"yok\"], [\"bir\", 7], \"sifir\"]"));
        QCOMPARE(r["lambda"], json_text::loads("[\"l0\", [\"l1\", 7]]"));
        // The exception thrown on purpose lands in the check's own record, and the test's hook,
        // compared two lines down, sees nothing of it.
        QCOMPARE(r["yakalanan"], (Json{"invalid_argument: govdeden gelen hata"}));
        QVERIFY(before_hook_seen.empty());
        // The hook in force before is in force again.
        desk_shell::kenar("test", [] { throw std::logic_error("sonra"); });
        QCOMPARE(before_hook_seen, (Json{"logic_error"}));
        // The hook refers to a local variable of this test, so it must be gone before the function
        // returns.
        desk_shell::hata_kancasini_koy(nullptr);
    }

    void login_button_with_empty_fields() {
        auto& ac = account_control::account_control();
        QTemporaryDir dir;
        // Both paths point into the temporary folder, so the name cache written below is the
        // test's own.
        ac.data_dir = QDir(dir.path()).filePath("_data").toStdString();
        ac.ad_onbellegi = QDir(dir.path()).filePath("_data/son_kullanicilar.json").toStdString();
        // Puts a remembered user into the cache. The check still has to report empty fields, so a
        // remembered name must not fill in the form for it.
        ac._ad_onbellegini_yaz(Json::array({Json{{"ad", "veli"}, {"son_giris", "2024-01-01T10:00:00"}}}));
        Json hooked = Json::array();
        desk_shell::hata_kancasini_koy([&](const std::string& t, const std::string&, const std::string&) {
            hooked.push_back(t);
        });
        const Json r = self_test_checks::_giris_dugmesi();
        // One warning and no caught exception: the click reached the empty-field branch and
        // returned normally.
        QCOMPARE(r, json_text::loads("{\"uyarilar\": [[\"Error\", \"Username and password cannot be empty.\"]], \"yakalanan\": []}"));
        QVERIFY(!sign_in_view::message_box());  // QMessageBox is back
        desk_shell::kenar("test", [] { throw std::logic_error("sonra"); });
        // The exception thrown after the check arrives at the test's hook, and it is the sole
        // entry: the hook was put back, and nothing leaked into it during the check.
        QCOMPARE(hooked, (Json{"logic_error"}));
        desk_shell::hata_kancasini_koy(nullptr);
    }

    // Every box of the dialog goes through the replaceable function, in call
    // order and whatever its kind.
    void dialog_boxes_reach_the_recorder_in_order() {
        auto& ac = account_control::account_control();
        // Points the login at an address where no store answers, so the second click gets as far
        // as the connection and fails there.
        ac._set_store_link(std::make_shared<store_link::StoreLink>(store_peer::StorePeer::dead_url(), 1));
        std::vector<std::pair<sign_in_view::BoxKind, QString>> seen;
        // Replaces the real message boxes, which would otherwise wait for someone to close them
        // and hang the test.
        sign_in_view::set_message_box([&](sign_in_view::BoxKind k, QWidget*, const QString& title, const QString&) {
            seen.emplace_back(k, title);
        });
        sign_in_view::LoginDialog dlg;
        dlg.cmb_user->setEditText("");
        // Three clicks take three paths: an empty user name gives the warning, filled fields reach
        // the dead store and give the critical box, and the third click finds the password emptied
        // and warns again.
        dlg.btn_login->click();
        dlg.cmb_user->setEditText("ayse");
        dlg.edt_pass->setText("parola");
        dlg.btn_login->click();
        dlg.btn_login->click();  // the password was emptied
        // Both replacements are undone before the comparisons. A failing QCOMPARE returns at once
        // and would otherwise leave a recorder pointing at the destroyed local list.
        sign_in_view::set_message_box(nullptr);
        ac._set_store_link(nullptr);
        using K = sign_in_view::BoxKind;
        QCOMPARE(seen.size(), std::size_t(3));
        QCOMPARE(seen[0], (std::pair<K, QString>{K::Warning, "Error"}));
        QCOMPARE(seen[1], (std::pair<K, QString>{K::Critical, "Server Unreachable"}));
        QCOMPARE(seen[2], (std::pair<K, QString>{K::Warning, "Error"}));
    }

    void local_terrain_reads_back_what_was_written() {
        const Json r = self_test_checks::_yerel_dem_sinavi();
        QCOMPARE(keys(r), (Names{"yuklendi", "crs", "okunan", "beklenen", "ayni"}));
        QCOMPARE(r["crs"], Json("EPSG:4326"));
        QCOMPARE(r["beklenen"], (Json{126.0, 193.0, 219.0, 100.0}));
        QCOMPARE(r["okunan"], r["beklenen"]);
        QCOMPARE(r["ayni"], Json(true));
        // Json compares 126 and 126.0 as equal, so the type needs a check of its own to show that
        // the value was read as a float.
        QVERIFY(r["okunan"][0].is_number_float());
        // Its folder is gone afterwards.
        QCOMPARE(QDir(QDir::tempPath()).entryList({"kirvo_paket_dem_*"}, QDir::Dirs), QStringList());
    }

    // ---- the program itself

    void program_from_build_folder_and_installed_layout() {
        // The path is relative to the test binary, so the program has to be built into the sibling
        // bin folder before this test runs.
        const QString exe = QCoreApplication::applicationDirPath() + "/../bin/kirvo_tarvisk";
        QVERIFY2(QFile::exists(exe), qPrintable(exe));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", path("tmp"));
        // Runs the program to its end and returns its exit code. After 60 seconds it is killed and
        // waited for, and -100 is returned, which no Unix exit code (0 to 255) can equal.
        auto start = [&](const QString& program, const QString& out) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(program, {"--self-test", "--cikti", out});
            if (!p.waitForFinished(60000)) {
                p.kill();
                p.waitForFinished(5000);
                return -100;
            }
            return p.exitCode();
        };
        // From the build folder: a development run.
        QElapsedTimer t;
        t.start();
        const int dev_status = start(exe, path("dev.json"));
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        const Json dev = report(path("dev.json"));
        QCOMPARE(dev["frozen"], Json(false));
        QVERIFY(dev["bildirim"].is_null());
        QVERIFY(!dev["bolumler"].contains("uygulama_modulleri"));
        QCOMPARE(keys(dev["bolumler"]), FIRST_EIGHT);
        for (const char* s : {"qt", "ucuncu_parti", "terrain_source", "kopru_yuvalari", "sinyal_uyumu", "giris_dugmesi"})
            QVERIFY2(dev["bolumler"][s]["tamam"] == Json(true), (std::string(s) + ": " + dev["bolumler"][s].dump()).c_str());
        QCOMPARE(dev["bolumler"]["kopru_yuvalari"]["sonuc"].size(), std::size_t(50));
        QCOMPARE(dev["bolumler"]["sinyal_uyumu"]["sonuc"]["yakalanan"], (Json{"invalid_argument: govdeden gelen hata"}));
        QCOMPARE(dev["bolumler"]["yerel_dem"]["sonuc"]["ayni"], Json(true));
        // Compared last on purpose of order: the section checks above fail first and show the
        // section's own error, which says more than a bare status 1.
        QCOMPARE(dev_status, 0);

        // An installed-like layout: bin/ and share/tarvisk/ with the build's manifest.
        QTemporaryDir root;
        QDir(root.path()).mkpath("bin");
        QDir(root.path()).mkpath("share/tarvisk");
        const QString linked = root.filePath("bin/kirvo_tarvisk");
        // A hard link has a path of its own under root, where a symbolic link would resolve back
        // to the build folder. The source path is made canonical so that the real file gets
        // linked. link() fails across file systems, and then the program is copied.
        if (::link(QFileInfo(exe).canonicalFilePath().toLocal8Bit().constData(), linked.toLocal8Bit().constData()) != 0)
            QVERIFY(QFile::copy(exe, linked));
        const QString manifest = QCoreApplication::applicationDirPath() + "/../paket/" + BILDIRIM_DOSYASI;
        // The manifest in share/tarvisk beside bin/ is what this layout adds to the build folder;
        // the run then reports itself as packaged and gains the module section.
        QVERIFY(QFile::copy(manifest, root.filePath("share/tarvisk/") + BILDIRIM_DOSYASI));
        QCOMPARE(start(linked, path("inst.json")), dev_status);
        const Json inst = report(path("inst.json"));
        QCOMPARE(inst["frozen"], Json(true));
        // The expected path is made canonical because the temporary folder may itself be reached
        // through a symbolic link.
        QCOMPARE(inst["meipass"], Json(QFileInfo(root.filePath("share/tarvisk")).canonicalFilePath().toStdString()));
        QCOMPARE(inst["bildirim"]["bytecode"], Json::array());
        const Json& mods = inst["bolumler"]["uygulama_modulleri"]["sonuc"];
        QVERIFY(mods.size() > 100);
        QCOMPARE(mods["utils.self_test"], (Json{true, ""}));
        // Every module named in the build's manifest has to be found by the program, so a name
        // added to the manifest alone fails here and is printed.
        for (const auto& [name, row] : mods.items()) QVERIFY2(row[0].get<bool>(), name.c_str());
    }

    // Started where no display can be reached (a service, a login over su): the
    // checks run offscreen, or it says in one line why it cannot run.
    void program_without_a_display() {
        const QString exe = QCoreApplication::applicationDirPath() + "/../bin/kirvo_tarvisk";
        struct Row {
            const char* name;
            const char* platform;  // null: not set
            int status;
            bool report;
        };
        // With no platform named, the program has to manage without a display by itself. If a
        // display platform is asked for by name, it does not switch quietly but stops with status
        // 2 and no report.
        const Row rows[] = {
            {"no platform named", nullptr, 0, true},
            {"offscreen named", "offscreen", 0, true},
            {"a display's platform named", "xcb", 2, false},
        };
        for (const Row& row : rows) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Clears the tester's own display settings, so the rows behave the same on a desktop
            // as on a machine without one.
            for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
            if (row.platform) env.insert("QT_QPA_PLATFORM", row.platform);
            env.insert("TMPDIR", path("tmp"));
            // Status and platform together give each row its own file, such as nodisplay_0.json
            // and nodisplay_0.jsonoffscreen, so one row's report cannot pass for another's.
            const QString out = path(QString("nodisplay_%1.json").arg(row.status) + (row.platform ? row.platform : ""));
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(exe, {"--self-test", "--cikti", out});
            QVERIFY2(p.waitForFinished(120000), row.name);
            const QString err = QString::fromUtf8(p.readAllStandardError());
            // Tested before the exit code because Qt aborts the process when its platform plugin
            // cannot start; such a crash must not be mistaken for an orderly refusal.
            QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(QString(row.name) + ": " + err));
            QVERIFY2(p.exitCode() == row.status, qPrintable(QString("%1: exit %2, %3").arg(row.name).arg(p.exitCode()).arg(err)));
            QCOMPARE(QFile::exists(out), row.report);
            if (!row.report) {
                // Trimming removes the final newline, which would otherwise add an empty second
                // line. The one line left has to name the setting that makes the run possible.
                const QStringList lines = err.trimmed().split('\n');
                QVERIFY2(lines.size() == 1 && lines[0].contains("QT_QPA_PLATFORM=offscreen"), qPrintable(err));
            }
        }
    }
};

// Creates the QApplication that the real checks use and runs the class. The .moc include after it
// is required because the Q_OBJECT classes are defined in a .cpp file.
QTEST_MAIN(TestSelfTest)
#include "test_self_test.moc"
