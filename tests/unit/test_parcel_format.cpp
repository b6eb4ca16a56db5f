// Data-package files: the bounded reader, the package and record checks with
// their exact Turkish texts, package keys, persistent fields and link filtering.
#include "config.h"
#include "utils/parcel_format.h"
#include "utils/teshis.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace parcel_format;

// addColumn<std::string> and QFETCH keep their cells by meta-type, so std::string has to be
// declared to that system. The macro specialises a Qt template, so it stands at global scope,
// ahead of the data functions that use the type.
Q_DECLARE_METATYPE(std::string)

// Failures print the texts compared.
namespace QTest {
// QCOMPARE calls toString on both sides when a comparison fails. The specialisation has to come
// before the first comparison of this type, or the generic template would already have been
// instantiated for it.
template <>
inline char* toString(const std::string& s) {
    // QtTest frees the returned text with delete[], so it must be a copy made by qstrdup and not a
    // pointer into s. The copy ends at the first NUL byte, so a text holding one prints shortened
    // although the whole string was compared.
    return qstrdup(s.c_str());
}
// Puts each element on a line of its own, so that two differing warning lists can be read side by
// side in the failure output. An empty vector prints as an empty text.
template <>
inline char* toString(const std::vector<std::string>& v) {
    std::string all;
    for (const auto& s : v) all += "\n  " + s;
    return qstrdup(all.c_str());
}
}  // namespace QTest

// QtTest runs a slot named x_data before x and then calls x once for each row it added. The tests
// build their own temporary directories and packages, so the state they share is the configuration
// overrides, which cleanup() takes back.
class TestParcelFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this after each test function and each data row, also when a failed QCOMPARE
    // has left the function early. Without it, the 1 MB limit set in reader_bounds_the_size could
    // stay in force for the tests that follow.
    void cleanup() { config::reset_overrides(); }

    void reader_takes_a_package_file();
    void reader_refuses_what_it_cannot_use_data();
    void reader_refuses_what_it_cannot_use();
    void reader_bounds_the_size();
    void reader_refuses_other_kinds_of_file();

    void package_faults_data();
    void package_faults();
    void accepted_packages();
    void record_rules_data();
    void record_rules();
    void fixture_with_every_kind_of_fault();
    void keys_within_and_across_lists();
    void identity_codes();
    void accepted_copies();
    void attachments_data();
    void attachments();
    void numbers();
    void hostile_values();

    void package_keys();
    void persistent_fields();
    void link_filtering();
};

namespace {

// The text must be valid JSON as json_text reads it, which includes the bare words NaN and
// Infinity. A parse error escapes as an exception and fails the running test.
Json J(const char* text) { return json_text::loads(text); }

// The macro is joined to the path as adjacent string literals, so it must itself expand to a
// literal. The result does not depend on the working directory, but the source tree has to be
// present where the tests run.
QString fixture(const char* name) {
    return QStringLiteral(TARVISK_SOURCE_ROOT "/tests/data/parcel/") + QString::fromUtf8(name);
}

// The helper returns a value, so QVERIFY, which expands to a bare return, cannot be used here.
// qFatal ends the whole test program instead of letting a test go on with a missing file. The
// QFile closes as the function ends, so the bytes are flushed before the caller reads the path.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The read error's description, or "" when the file read.
std::string read_error(const QString& path, std::optional<std::uint64_t> limit = std::nullopt) {
    // Just OkumaHatasi is turned into text; an exception of another type passes through and fails
    // the test, so a reader that throws the wrong class is noticed. With no limit given,
    // paketi_oku falls back on the PARCEL_FORMAT_AZAMI_MB setting.
    try {
        paketi_oku(path, limit);
        return "";
    } catch (const OkumaHatasi& e) {
        return e.what();
    }
}

// Gives the text that refuses a package as a whole. The lists and warnings of an accepted package
// are dropped here, so an empty result does not mean that its records were taken: a package whose
// single radar is skipped gives one too.
std::string format_error(const Json& paket) {
    try {
        paketi_dogrula(paket);
        return "";
    } catch (const BicimHatasi& e) {
        return e.what();
    }
}

// The argument is raw JSON member text, spliced in before the closing brace: package("\"places\":
// []") gives the three required keys followed by "places". The pointer is dereferenced to see
// whether there is any text, so it must not be null.
Json package(const char* lists = "") {
    std::string t = R"({"tur": "kirvo_parcel_format", "surum": 1, "paket": "p")";
    if (*lists) t += std::string(", ") + lists;
    return json_text::loads(t + "}");
}

// Builds a radar that passes the record rules. The extra members come last and the parser lets the
// last repeated key win, so an extra "parcel_format" replaces the one holding "k". It has neither
// "paket" nor "teshis", which leaves both to paketi_dogrula.
Json radar(const char* extra = "") {
    std::string t = R"({"name": "R", "lat": 39, "lon": 32, "range": 100, "parcel_format": {"anahtar": "k"})";
    if (*extra) t += std::string(", ") + extra;
    return json_text::loads(t + "}");
}

// Sets the named list in an otherwise minimal package. The entries are put in unchecked, so a test
// can pass numbers or far too many records here.
Json one_list(const char* liste, const Json& entries) {
    Json p = package();
    p[liste] = entries;
    return p;
}

// Turns literals into the vector type of the warnings, because QCOMPARE needs the same type on
// both sides and the toString above is written for that type.
std::vector<std::string> strings(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

}  // namespace

void TestParcelFormat::reader_takes_a_package_file() {
    QTemporaryDir dir;
    QFile f(fixture("tam.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray plain = f.readAll();
    const QString p1 = write_file(dir, "a.json", plain);
    // The same JSON behind a UTF-8 byte order mark. It has to read as the same value as the plain
    // file, so the three mark bytes must be passed over before parsing.
    const QString p2 = write_file(dir, "b.json", "\xEF\xBB\xBF" + plain);
    // The link points at the copy with the mark, so one read covers both following a symbolic link
    // and skipping the mark. It also shows that the refusal of non-regular files judges the link's
    // target and not the link.
    QVERIFY(QFile::link(p2, dir.filePath("link.json")));

    const auto hash = [](const QString& p) {
        QFile g(p);
        g.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(g.readAll(), QCryptographicHash::Sha256);
    };
    // Hash and time are taken before the first read, since they are the reference for the
    // comparison afterwards. The two complement each other: rewriting the same bytes would leave
    // the hash alone, and a quick change might fall within the clock's resolution.
    const QByteArray before = hash(p2);
    const QDateTime mtime = QFileInfo(p2).lastModified();

    const Json a = paketi_oku(p1);
    QCOMPARE(paketi_oku(p2), a);
    QCOMPARE(paketi_oku(dir.filePath("link.json")), a);
    QCOMPARE(a["baslik"], Json("Ege Tatbikatı"));
    // Read, never written.
    QCOMPARE(hash(p2), before);
    QCOMPARE(QFileInfo(p2).lastModified(), mtime);

    // A letter across the reader's 1 MiB pieces of the UTF-8 check.
    const QByteArray across = "[\"" + QByteArray(1024 * 1024 - 3, 'a') + "\xC5\x9F\"]";
    // The opening bracket and quote take 2 bytes and the run of 'a' 1,048,573, so the byte C5 is
    // at offset 1,048,575, the last of the first piece, and 9F opens the second. Judging the
    // pieces separately would refuse both halves. The expected size counts bytes: 1,048,573 + 2 =
    // 1,048,575.
    QCOMPARE(paketi_oku(write_file(dir, "across.json", across))[0].get<std::string>().size(), std::size_t(1024 * 1024 - 1));

    // Whatever the value's kind; NaN and Infinity as numbers; the last repeated key wins.
    QCOMPARE(paketi_oku(write_file(dir, "l.json", "[1, 2]")), J("[1, 2]"));
    const Json n = paketi_oku(write_file(dir, "n.json", R"({"a": NaN, "b": -Infinity, "c": 1, "c": 2})"));
    // NaN is unequal to itself, so an ordinary comparison with an expected object would fail here;
    // the value has to be tested with isnan.
    QVERIFY(std::isnan(n["a"].get<double>()));
    QVERIFY(std::isinf(n["b"].get<double>()));
    QCOMPARE(n["c"], Json(2));
    QCOMPARE(n.size(), std::size_t(3));
}

// The rows fix two things besides the wording. Positions count bytes from the start of the file,
// mark included, and the UTF-8 check covers the whole file before its JSON is judged, so an
// encoding fault wins over a syntax fault.
void TestParcelFormat::reader_refuses_what_it_cannot_use_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::string>("message");
    const std::string utf8 = "Dosya geçerli UTF-8 değil";
    QTest::newRow("empty") << QByteArray() << std::string("Geçersiz JSON: Expecting value at position 0");
    // Nothing follows the mark, and the position is 3 and not 0, because the three bytes passed
    // over still count.
    QTest::newRow("BOM alone") << QByteArray("\xEF\xBB\xBF") << std::string("Geçersiz JSON: Expecting value at position 3");
    // The last string opens at offset 43 and the text is 46 bytes long. The position given is thus
    // where the text ran out, not where the open string began.
    QTest::newRow("cut") << QByteArray(R"({"tur": "kirvo_parcel_format", "radars": [{"na)")
                         << std::string("Geçersiz JSON: Unterminated string at position 46");
    // The object ends at offset 2 and the blank there is skipped, so the first surplus character
    // is the x at 3.
    QTest::newRow("trailing") << QByteArray("{} x") << std::string("Geçersiz JSON: Extra data at position 3");
    // The 'a' is written as \x61 because a hex escape takes as many hex digits as follow; "\xDEa"
    // would be read as one overlong escape. DE opens a two-byte sequence, and 61 is not a
    // continuation byte.
    QTest::newRow("latin-1") << QByteArray("{\"name\": \"\xDE\x61hin\"}") << utf8;
    // C0 AF spells the slash, 2F, in two bytes where one is enough. UTF-8 forbids such longer
    // spellings, and a decoder that merely joins the bits would accept it as "/".
    QTest::newRow("overlong slash") << QByteArray("{\"a\": \"\xC0\xAF\"}") << utf8;
    // ED A0 80 joins to U+D800, half of a UTF-16 surrogate pair, which has no valid UTF-8 form of
    // its own.
    QTest::newRow("encoded surrogate") << QByteArray("{\"a\": \"\xED\xA0\x80\"}") << utf8;
    // F4 90 80 80 joins to 0x110000, one past the last code point. F4 itself is a valid lead byte,
    // so the second byte has to be looked at too.
    QTest::newRow("beyond U+10FFFF") << QByteArray("{\"a\": \"\xF4\x90\x80\x80\"}") << utf8;
    // The JSON value is complete before the stray bytes, so a reader that parsed first would
    // answer "Extra data". E2 announces three bytes and the file ends after two, which the check
    // has to notice at the end of its last piece.
    QTest::newRow("cut sequence at end") << QByteArray("{}\xE2\x82") << utf8;
    QTest::newRow("bad byte outside strings") << QByteArray("{\xFF}") << utf8;
    // The bad pair begins at offset 2 + 1,048,576 = 1,048,578, inside the second piece, so
    // checking just the first piece would let it through.
    QTest::newRow("bad byte after 1 MiB") << "[\"" + QByteArray(1024 * 1024, 'a') + "\xC0\xAF\"]" << utf8;
    // No byte in the run can start a character, so looking back from the end of a piece for the
    // start of a cut sequence finds none. The answer must still be the ordinary refusal.
    QTest::newRow("2 MiB of continuation bytes") << "[\"" + QByteArray(2 * 1024 * 1024, '\x80') + "\"]" << utf8;
    // Two of the mark's three bytes do not make a mark, so they are not passed over, and as text
    // they are a sequence cut off by the brace.
    QTest::newRow("cut BOM") << QByteArray("\xEF\xBB{}") << utf8;
    QTest::newRow("514 levels") << QByteArray(514, '[') + QByteArray(514, ']')
                                << std::string("Geçersiz JSON: Nesting too deep at position 513");
    // The second brace stands where a property name has to be, so the syntax fault at position 1
    // ends the parse long before depth matters.
    QTest::newRow("100,000 levels") << QByteArray(100000, '{')
                                    << std::string("Geçersiz JSON: Expecting property name enclosed in double quotes at position 1");
    // Refused at the same place as 514 levels: the bracket at offset 513 is the 514th. The depth
    // is therefore stopped while going down, and a long run of brackets does not cost a matching
    // depth of stack.
    QTest::newRow("100,000 list levels") << QByteArray(100000, '[')
                                         << std::string("Geçersiz JSON: Nesting too deep at position 513");
}

void TestParcelFormat::reader_refuses_what_it_cannot_use() {
    QFETCH(QByteArray, bytes);
    QFETCH(std::string, message);
    QTemporaryDir dir;
    QCOMPARE(read_error(write_file(dir, "x.json", bytes)), message);
}

// Covers the limit in its three sources, in this order: passed as an argument in bytes, taken from
// the setting in MB, and the default. All three files are valid targets for opening, so the size
// alone decides between them.
void TestParcelFormat::reader_bounds_the_size() {
    QTemporaryDir dir;
    // The text before the padding is 39 bytes and the closing quote and brace are 2, together the
    // 41 taken off, so the file has exactly 1,048,576 bytes.
    const QByteArray body = R"({"tur": "kirvo_parcel_format", "pad": ")" + QByteArray(1024 * 1024 - 41, 'x') + "\"}";
    QCOMPARE(body.size(), 1024 * 1024);
    const QString path = write_file(dir, "big.json", body);
    // A file of exactly the limit is read: the limit is the largest size allowed. The content
    // lacks "surum" and "paket", which does not matter, as the reader parses and leaves the
    // package rules to paketi_dogrula.
    QCOMPARE(read_error(path, 1024 * 1024), std::string());
    QCOMPARE(read_error(path, 512 * 1024), std::string("Dosya çok büyük: 1.0 MB (üst sınır 0.5 MB)"));

    // The setting gives the limit; just over it is never shown as the limit itself.
    config::set("PARCEL_FORMAT_AZAMI_MB", 1);
    // The setting counts in units of 1,048,576 bytes, so the same file again sits exactly on the
    // limit.
    QCOMPARE(read_error(path), std::string());
    // The added blank leaves the JSON valid, so nothing but the size can refuse the file. Its
    // 1,048,577 bytes are 1.000001 MB, which ordinary rounding would print as 1.0 beside a limit
    // of 1; the message shows 1.1.
    const QString over = write_file(dir, "over.json", body + " ");
    QCOMPARE(read_error(over), std::string("Dosya çok büyük: 1.1 MB (üst sınır 1 MB)"));
    // Setting null takes the override away, so the next check meets the default. cleanup() would
    // come too late for that, since it runs after the function has ended.
    config::set("PARCEL_FORMAT_AZAMI_MB", nullptr);
    // The default, 64 MB: a sparse file of 70 MB is refused from its size, unread.
    const QString huge = dir.filePath("huge.json");
    {
        // The inner scope closes the file before it is read. Its content is zero bytes, which are
        // no JSON, so a reader that parsed before looking at the size would give another message.
        QFile f(huge);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(70LL * 1024 * 1024));
    }
    QCOMPARE(read_error(huge), std::string("Dosya çok büyük: 70.0 MB (üst sınır 64 MB)"));
}

// The paths are ones where opening or reading blindly would fail, block or go on without end. The
// kind of file has to be settled before any content is read.
void TestParcelFormat::reader_refuses_other_kinds_of_file() {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.json");
    // With no process writing to it, the FIFO would hold a blocking open for as long as the test
    // program runs, so a mistake here shows as a hang and not as a wrong text.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const std::string p = dir.path().toStdString();
    struct Case {
        QString path;
        std::string message;
    };
    // A missing file and a missing directory on the way give the same message. /dev/zero has no
    // end and reports no useful size, so a size check in place of the check on the kind of file
    // would not stop it.
    const Case cases[] = {
        {dir.filePath("none.json"), "Dosya bulunamadı: " + p + "/none.json"},
        {dir.filePath("none/x.json"), "Dosya bulunamadı: " + p + "/none/x.json"},
        {dir.path(), "Düzenli bir dosya değil: " + p},
        // A FIFO would block a plain open until a writer came.
        {fifo, "Düzenli bir dosya değil: " + p + "/fifo.json"},
        {"/dev/zero", "Düzenli bir dosya değil: /dev/zero"},
    };
    for (const Case& c : cases) QCOMPARE(read_error(c.path), c.message);
}

// Each row gives the single text that refuses the package. Values are printed in Python's
// notation: a missing "surum" as None, true as True, text in single quotes.
void TestParcelFormat::package_faults_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::string>("message");
    const std::string not_kirvo = "Dosya bir KIRVO parcel format değil (\"tur\" alanı yok ya da farklı).";
    const std::string no_name = "Paket adı (\"paket\") yok.";
    QTest::newRow("a list") << "[]" << std::string("Dosya bir parcel format değil (JSON nesnesi bekleniyordu).");
    QTest::newRow("a text") << "\"x\"" << std::string("Dosya bir parcel format değil (JSON nesnesi bekleniyordu).");
    QTest::newRow("no tur") << R"({"surum": 1, "paket": "p"})" << not_kirvo;
    // The name ends in a blank, and the comparison is exact: nothing is trimmed before it.
    QTest::newRow("other tur") << R"({"tur": "kirvo_parcel_format ", "surum": 1, "paket": "p"})" << not_kirvo;
    QTest::newRow("tur not text") << R"({"tur": 1, "surum": 1, "paket": "p"})" << not_kirvo;
    QTest::newRow("surum text") << R"({"tur": "kirvo_parcel_format", "surum": "1", "paket": "p"})"
                                << std::string("Desteklenmeyen paket sürümü: '1'");
    QTest::newRow("surum 2") << R"({"tur": "kirvo_parcel_format", "surum": 2, "paket": "p"})"
                             << std::string("Desteklenmeyen paket sürümü: 2");
    // 1.5 has to be refused as it stands; cutting it to an integer first would give the accepted
    // version 1.
    QTest::newRow("surum 1.5") << R"({"tur": "kirvo_parcel_format", "surum": 1.5, "paket": "p"})"
                               << std::string("Desteklenmeyen paket sürümü: 1.5");
    QTest::newRow("surum missing") << R"({"tur": "kirvo_parcel_format", "paket": "p"})"
                                   << std::string("Desteklenmeyen paket sürümü: None");
    // In a loose comparison true equals 1, so the kind of the value has to be tested as well as
    // its size.
    QTest::newRow("surum true") << R"({"tur": "kirvo_parcel_format", "surum": true, "paket": "p"})"
                                << std::string("Desteklenmeyen paket sürümü: True");
    QTest::newRow("surum NaN") << R"({"tur": "kirvo_parcel_format", "surum": NaN, "paket": "p"})"
                               << std::string("Desteklenmeyen paket sürümü: nan");
    QTest::newRow("paket missing") << R"({"tur": "kirvo_parcel_format", "surum": 1})" << no_name;
    // Inside the raw string the escapes reach the JSON parser, which makes a tab and an
    // ideographic space of them. Blankness therefore covers Unicode spaces and not just the ASCII
    // ones.
    QTest::newRow("paket blank") << R"({"tur": "kirvo_parcel_format", "surum": 1, "paket": " \t\u3000"})" << no_name;
    QTest::newRow("paket number") << R"({"tur": "kirvo_parcel_format", "surum": 1, "paket": 5})" << no_name;
    // Every record it brings carries its name: held to the rule the server holds a record's identifiers to.
    QTest::newRow("paket with an override") << "{\"tur\": \"kirvo_parcel_format\", \"surum\": 1, \"paket\": \"p\u202Eq\"}"
                                            << std::string("Paket adı (\"paket\") tek satır olmalı, denetim karakteri içeremez.");
    QTest::newRow("paket past a name's bound")
        << QString::fromStdString("{\"tur\": \"kirvo_parcel_format\", \"surum\": 1, \"paket\": \"" + std::string(101, 'p') + "\"}")
        << std::string("Paket adı (\"paket\") en çok 100 karakter olabilir (101 karakter).");
    // An empty map is refused although it holds nothing, whereas null, as accepted_packages shows,
    // counts as an empty list.
    QTest::newRow("radars a map") << R"({"tur": "kirvo_parcel_format", "surum": 1, "paket": "p", "radars": {}})"
                                  << std::string("\"radars\" bir liste değil.");
    QTest::newRow("places a text") << R"({"tur": "kirvo_parcel_format", "surum": 1, "paket": "p", "places": "x"})"
                                   << std::string("\"places\" bir liste değil.");
    // The faults of a later list refuse the package although an earlier one passed with warnings.
    QTest::newRow("places after radars")
        << R"({"tur": "kirvo_parcel_format", "surum": 1, "paket": "p", "radars": [1], "places": false})"
        << std::string("\"places\" bir liste değil.");
}

void TestParcelFormat::package_faults() {
    QFETCH(QString, text);
    QFETCH(std::string, message);
    QCOMPARE(format_error(json_text::loads(text.toStdString())), message);
}

void TestParcelFormat::accepted_packages() {
    // Only the three required keys: three empty lists, in order, and nothing said.
    auto [lists, warnings] = paketi_dogrula(package());
    QCOMPARE(lists, J(R"({"radars": [], "defense_systems": [], "places": []})"));
    QVERIFY(warnings.empty());
    // A list given as null gives the same result as one left out, so a caller can index all three
    // lists without testing for them.
    QCOMPARE(paketi_dogrula(package(R"("radars": null, "places": [])")).first, lists);
    Json v = package();
    // The version is compared as a number: 1.0 equals 1 and passes, while 1.5 above does not.
    v["surum"] = 1.0;
    QCOMPARE(format_error(v), std::string());

    // 5,000 records in one list and in every list pass; 5,001 refuse the package.
    Json many = Json::array();
    // The extra "parcel_format" overrides the default key "k" with the running number. Without
    // that, the second radar onwards would be skipped as a repeat and the accepted count would be
    // 1.
    for (int i = 0; i < 5000; ++i) many.push_back(radar(("\"parcel_format\": {\"anahtar\": \"" + std::to_string(i) + "\"}").c_str()));
    Json full = one_list("radars", many);
    auto [accepted, none] = paketi_dogrula(full);
    QCOMPARE(accepted["radars"].size(), std::size_t(5000));
    QVERIFY(none.empty());
    many.push_back(radar());
    // The entries are radars standing in the list of defence systems, where they would fail the
    // record rules. Nothing of that shows, because the count is tested before any record is looked
    // at.
    QCOMPARE(format_error(one_list("defense_systems", many)),
             std::string("\"defense_systems\" çok büyük (5001 > 5000 kayıt)."));
    // The limit counts entries, not accepted records.
    QCOMPARE(format_error(one_list("places", Json(std::vector<int>(5001, 0)))),
             std::string("\"places\" çok büyük (5001 > 5000 kayıt)."));
}

// Each row puts one entry into one list, so the warnings always speak of #1. Many rows hold more
// than one fault on purpose: they fix which rule speaks first, and reordering the checks would
// change the texts.
void TestParcelFormat::record_rules_data() {
    QTest::addColumn<QString>("liste");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<std::string>("warning");  // "" when the entry is accepted
    const char* hss = R"("name": "H", "lat": 0, "lon": 0, "parcel_format": {"anahtar": "k"})";
    // Both places are filled in one pass, so a % in the first argument would not be taken for a
    // placeholder by the second. The two parts are joined by a comma and neither may be empty.
    auto with = [](const char* base, const char* extra) { return QString("{%1, %2}").arg(base, extra); };
    const char* common = R"("name": "R", "parcel_format": {"anahtar": "k"}, "range": 1)";
    // An entry that is no map has no name to quote, so the label ends at its number. From the rows
    // below, a name that is present is quoted even when it is itself the fault.
    QTest::newRow("not a map") << "radars" << "[1]" << std::string("Radar #1 atlandı: kayıt sözlük değil.");
    QTest::newRow("no name") << "radars" << R"({"lat": 0})" << std::string("Radar #1 atlandı: ad (name) yok.");
    QTest::newRow("blank name") << "radars" << R"({"name": "  "})"
                                << std::string("Radar #1 \"  \" atlandı: ad (name) yok.");
    QTest::newRow("number name") << "radars" << R"({"name": 5})" << std::string("Radar #1 \"5\" atlandı: ad (name) yok.");
    // A name of another kind is printed in Python's notation, with single quotes inside the list
    // and 1.0 keeping its decimal.
    QTest::newRow("list name") << "radars" << R"({"name": ["a", 1.0]})"
                               << std::string("Radar #1 \"['a', 1.0]\" atlandı: ad (name) yok.");
    // The row's other names and identifiers, wherever they stand, as the server holds them.
    QTest::newRow("inner identifier") << "radars" << with(common, "\"lat\": 0, \"lon\": 0, \"rcs_model\": \"F\\n16\"")
                                      << std::string("Radar #1 \"R\" atlandı: Kayıt alanı (rcs_model) tek satır olmalı, "
                                                     "denetim karakteri içeremez.");
    // A name nested in a map is reported by its dotted path. U+2066 is an invisible direction
    // mark, refused under the same rule as a newline.
    QTest::newRow("custom field under a name") << "places"
        << "{\"name\": \"Y\", \"id\": \"y1\", \"category\": \"c\", \"lat\": 0, \"lon\": 0, \"parcel_format\": "
           "{\"anahtar\": \"k\"}, \"custom_fields\": {\"label\": \"a\u2066b\"}}"
        << std::string("Yer #1 \"Y\" atlandı: Kayıt alanı (custom_fields.label) tek satır olmalı, denetim karakteri içeremez.");
    // Both limits belong to the range: 90 and -180 are taken here, -90 and 180 in the next row,
    // and 90.000001 is already outside.
    QTest::newRow("lat 90 lon -180") << "radars" << with(common, R"("lat": 90, "lon": -180)") << std::string();
    QTest::newRow("lat -90 lon 180") << "radars" << with(common, R"("lat": -90.0, "lon": 180.0)") << std::string();
    QTest::newRow("lat beyond") << "radars" << with(common, R"("lat": 90.000001, "lon": 0)")
                                << std::string("Radar #1 \"R\" atlandı: enlem geçersiz.");
    // Comparisons with NaN are false, so a test of the form "below -90 or above 90" would let it
    // pass. Being finite has to be tested separately.
    QTest::newRow("lat NaN") << "radars" << with(common, R"("lat": NaN, "lon": 0)")
                             << std::string("Radar #1 \"R\" atlandı: enlem geçersiz.");
    QTest::newRow("lat text") << "radars" << with(common, R"("lat": "39", "lon": 0)")
                              << std::string("Radar #1 \"R\" atlandı: enlem geçersiz.");
    QTest::newRow("lat true") << "radars" << with(common, R"("lat": true, "lon": 0)")
                              << std::string("Radar #1 \"R\" atlandı: enlem geçersiz.");
    QTest::newRow("lat missing") << "radars" << with(common, R"("lon": 0)")
                                 << std::string("Radar #1 \"R\" atlandı: enlem geçersiz.");
    QTest::newRow("lon Infinity") << "radars" << with(common, R"("lat": 0, "lon": -Infinity)")
                                  << std::string("Radar #1 \"R\" atlandı: boylam geçersiz.");
    // A one and 400 zeros is far above the largest double, about 1.8e308, so the integer must be
    // treated as no usable number instead of throwing out of the check.
    QTest::newRow("lon 10^400") << "radars" << with(common, ("\"lat\": 0, \"lon\": 1" + std::string(400, '0')).c_str())
                                << std::string("Radar #1 \"R\" atlandı: boylam geçersiz.");
    // "alt" may be left out, as the rows above do, but once the key is there its value has to be a
    // number. Null is not the same as a missing key.
    QTest::newRow("alt null") << "radars" << with(common, R"("lat": 0, "lon": 0, "alt": null)")
                              << std::string("Radar #1 \"R\" atlandı: yükseklik (alt) sayı değil.");
    QTest::newRow("alt NaN") << "radars" << with(common, R"("lat": 0, "lon": 0, "alt": NaN)")
                             << std::string("Radar #1 \"R\" atlandı: yükseklik (alt) sayı değil.");
    QTest::newRow("alt -1e2") << "radars" << with(common, R"("lat": 0, "lon": 0, "alt": -1e2)") << std::string();
    // The range rows are written out in full because the common base already has a range of 1.
    QTest::newRow("range 0") << "radars"
                             << R"({"name": "R", "lat": 0, "lon": 0, "range": 0, "parcel_format": {"anahtar": "k"}})"
                             << std::string("Radar #1 \"R\" atlandı: radar menzili (range) geçersiz.");
    // The smallest positive double. It is above zero, so it passes the test that refuses 0 and is
    // stopped by the lower bound of 0.1, which has a different text.
    QTest::newRow("range tiny") << "radars"
                                << R"({"name": "R", "lat": 0, "lon": 0, "range": 5e-324, "parcel_format": {"anahtar": "k"}})"
                                << std::string("Radar #1 \"R\" atlandı: range 0.1 ile 2000 arasında olmalı (5e-324).");
    QTest::newRow("range 1e400") << "radars"
                                 << R"({"name": "R", "lat": 0, "lon": 0, "range": 1e400, "parcel_format": {"anahtar": "k"}})"
                                 << std::string("Radar #1 \"R\" atlandı: radar menzili (range) geçersiz.");
    // Stands on several limits at once: the shortest range, equal altitudes, probability 0 and
    // reaction time 0. "min_alt_m" may equal "max_alt_m" and is refused only above it.
    QTest::newRow("hss bounds") << "defense_systems"
                                << with(hss, R"("max_range_km": 0.1, "min_alt_m": 5, "max_alt_m": 5, "hit_probability": 0, "reaction_time_s": 0)")
                                << std::string();
    QTest::newRow("hss p 1") << "defense_systems"
                             << with(hss, R"("max_range_km": 1, "min_alt_m": 0, "max_alt_m": 5, "hit_probability": 1, "reaction_time_s": 0)")
                             << std::string();
    QTest::newRow("hss no reaction") << "defense_systems"
                                     << with(hss, R"("max_range_km": 1, "min_alt_m": 0, "max_alt_m": 5, "hit_probability": 1)")
                                     << std::string("Hava Savunma Sistemi #1 \"H\" atlandı: reaction_time_s sayı değil.");
    // The numbers are tested in their order before any range.
    QTest::newRow("hss first not a number") << "defense_systems"
                                            << with(hss, R"("max_range_km": -1, "min_alt_m": null, "hit_probability": 7)")
                                            << std::string("Hava Savunma Sistemi #1 \"H\" atlandı: min_alt_m sayı değil.");
    // Three faults in one entry: range 0, altitude 9 above 5 and probability 2. The range is
    // reported. The next row mends the range and gets the probability, and the one after it the
    // altitudes, which fixes the order of the three.
    QTest::newRow("hss range 0") << "defense_systems"
                                 << with(hss, R"("max_range_km": 0, "min_alt_m": 9, "max_alt_m": 5, "hit_probability": 2, "reaction_time_s": 1)")
                                 << std::string("Hava Savunma Sistemi #1 \"H\" atlandı: HSS menzili (max_range_km) geçersiz.");
    QTest::newRow("hss p above 1") << "defense_systems"
                                   << with(hss, R"("max_range_km": 1, "min_alt_m": 9, "max_alt_m": 5, "hit_probability": 1.01, "reaction_time_s": 1)")
                                   << std::string("Hava Savunma Sistemi #1 \"H\" atlandı: vuruş olasılığı 0-1 dışında.");
    QTest::newRow("hss min above max") << "defense_systems"
                                       << with(hss, R"("max_range_km": 1, "min_alt_m": 5.5, "max_alt_m": 5, "hit_probability": 0.5, "reaction_time_s": 1)")
                                       << std::string("Hava Savunma Sistemi #1 \"H\" atlandı: asgari irtifa azami irtifadan büyük.");
    // The bounds every editor holds a record to: the field, the bound and the value named.
    const char* r0 = R"("name": "R", "lat": 0, "lon": 0, "parcel_format": {"anahtar": "k"})";
    // (row, field, value in the file, the bound, the value as the warning prints it)
    auto radar_out = [&](const char* what, const char* field, const char* value, const char* bound, const char* shown) {
        // For the "range" rows the text holds the key twice, first 100 and then the tested value;
        // the last one wins, so 5000 is what gets judged. The temporary made by toUtf8() lives
        // until the end of the statement, long enough for with() to read the pointer.
        QTest::newRow(what) << "radars" << with(r0, QString("\"range\": 100, \"%1\": %2").arg(field, value).toUtf8().constData())
                            << "Radar #1 \"R\" atlandı: " + std::string(field) + " " + bound + " arasında olmalı (" + shown + ").";
    };
    radar_out("range 5000 km", "range", "5000", "0.1 ile 2000", "5000");
    // 1e308 is finite and so passes as a number; only the bound of 2000 refuses it. The warning
    // prints it as 1e+308, not in the form it had in the file.
    radar_out("range 1e308", "range", "1e308", "0.1 ile 2000", "1e+308");
    radar_out("alt 1e308", "alt", "1e308", "-500 ile 15000", "1e+308");
    radar_out("alt -1e308", "alt", "-1e308", "-500 ile 15000", "-1e+308");
    // The radar equation's terms take any finite number, as the radar editor takes them.
    QTest::newRow("radar terms at every extreme")
        << "radars"
        << with(r0, R"("range": 100, "tx_power_dbm": 1e308, "gain_db": -1e308, "noise_figure_db": 5e-324,
                       "bandwidth_mhz": -1, "pulse_width_us": -5e-324, "system_losses_db": -1e308, "num_pulses": -3,
                       "frequency_ghz": 0)")
        << std::string();
    // Numeric text is not converted. The equation's terms have no bounds, but they still have to
    // be finite numbers when they are given.
    QTest::newRow("power a text") << "radars" << with(r0, R"("range": 100, "tx_power_dbm": "73")")
                                  << std::string("Radar #1 \"R\" atlandı: tx_power_dbm sayı değil.");
    QTest::newRow("frequency Infinity") << "radars" << with(r0, R"("range": 100, "frequency_ghz": Infinity)")
                                        << std::string("Radar #1 \"R\" atlandı: frequency_ghz sayı değil.");
    // The demo's medium-range radar, with every term of its equation.
    QTest::newRow("an ordinary radar") << "radars"
                                       << with(r0, R"("range": 250, "alt": 50, "min_tilt_angle": -6, "max_tilt_angle": 20,
                                                      "tx_power_dbm": 73.9, "gain_db": 39.5, "noise_figure_db": 3,
                                                      "bandwidth_mhz": 185, "pulse_width_us": 51.2, "system_losses_db": 5,
                                                      "num_pulses": 10, "frequency_ghz": 3.0)")
                                       << std::string();
    QTest::newRow("a long-range L-band radar") << "radars"
                                               << with(r0, R"("range": 450, "tx_power_dbm": 82, "gain_db": 38, "noise_figure_db": 3,
                                                              "bandwidth_mhz": 2, "pulse_width_us": 100, "system_losses_db": 6,
                                                              "num_pulses": 16, "frequency_ghz": 1.3)")
                                               << std::string();
    QTest::newRow("a coastal X-band radar") << "radars"
                                            << with(r0, R"("range": 120, "tx_power_dbm": 66, "gain_db": 34, "noise_figure_db": 2.5,
                                                           "bandwidth_mhz": 50, "pulse_width_us": 1, "system_losses_db": 4,
                                                           "num_pulses": 24, "frequency_ghz": 9.4)")
                                            << std::string();
    // Range 2000 and altitude -500 are the limits themselves and pass, so these bounds are
    // inclusive as well.
    QTest::newRow("radar at its bounds") << "radars"
                                         << with(r0, R"("range": 2000, "alt": -500, "tx_power_dbm": 0, "noise_figure_db": 30,
                                                        "bandwidth_mhz": 0, "pulse_width_us": 0, "system_losses_db": 100,
                                                        "num_pulses": 0, "frequency_ghz": 100)")
                                         << std::string();
    const char* hss_ok = R"("max_range_km": 40, "min_alt_m": 0, "max_alt_m": 10000, "hit_probability": 0.8)";
    // The value is swapped by replacing text, which hits every place it occurs in. "40" stands
    // once in the base; another member containing those digits would be changed along with it.
    QTest::newRow("hss range 1e308") << "defense_systems"
                                     << with(hss, QString("%1, \"reaction_time_s\": 5, \"alt\": 0").arg(hss_ok).replace("40", "1e308").toUtf8().constData())
                                     << std::string("Hava Savunma Sistemi #1 \"H\" atlandı: max_range_km 0.1 ile 2000 arasında olmalı (1e+308).");
    QTest::newRow("hss ceiling 1e308") << "defense_systems"
                                       << with(hss, QString("%1, \"reaction_time_s\": 5").arg(hss_ok).replace("10000", "1e308").toUtf8().constData())
                                       << std::string("Hava Savunma Sistemi #1 \"H\" atlandı: max_alt_m 0 ile 1000000 arasında olmalı (1e+308).");
    // The same field has different bounds in different lists: -1000 to 50000 here, -500 to 15000
    // for a radar and -1000 to 100000 for a place.
    QTest::newRow("hss site 1e308") << "defense_systems"
                                    << with(hss, QString("%1, \"reaction_time_s\": 5, \"alt\": 1e308").arg(hss_ok).toUtf8().constData())
                                    << std::string("Hava Savunma Sistemi #1 \"H\" atlandı: alt -1000 ile 50000 arasında olmalı (1e+308).");
    // The site takes what its editor's box holds: 20,000 m is a site, 50,001 m none.
    QTest::newRow("hss site 20000") << "defense_systems"
                                    << with(hss, QString("%1, \"reaction_time_s\": 5, \"alt\": 20000").arg(hss_ok).toUtf8().constData())
                                    << std::string();
    QTest::newRow("hss site 50001") << "defense_systems"
                                    << with(hss, QString("%1, \"reaction_time_s\": 5, \"alt\": 50001").arg(hss_ok).toUtf8().constData())
                                    << std::string("Hava Savunma Sistemi #1 \"H\" atlandı: alt -1000 ile 50000 arasında olmalı (50001).");
    QTest::newRow("hss reaction -1") << "defense_systems"
                                     << with(hss, QString("%1, \"reaction_time_s\": -1").arg(hss_ok).toUtf8().constData())
                                     << std::string("Hava Savunma Sistemi #1 \"H\" atlandı: reaction_time_s 0 ile 1000000 arasında olmalı (-1).");
    // Names: as long as an editor's name may be, one line.
    const std::string long_name(10000, 'N');
    // The label quotes the refused name at full length, so the warning can be much longer than the
    // limit it speaks of.
    QTest::newRow("name of 10000 characters")
        << "radars" << QString(R"({"name": "%1", "lat": 0, "lon": 0, "range": 1, "parcel_format": {"anahtar": "k"}})").arg(QString::fromStdString(long_name))
        << "Radar #1 \"" + long_name + "\" atlandı: ad (name) en çok 100 karakter olabilir (10000 karakter).";
    // U+015F takes two bytes in UTF-8, so this name has 200 bytes and 100 characters. It passes,
    // which shows that characters are counted.
    QTest::newRow("name of 100 characters")
        << "radars" << QString(R"({"name": "%1", "lat": 0, "lon": 0, "range": 1, "parcel_format": {"anahtar": "k"}})").arg(QString(100, QChar(0x15F)))
        << std::string();
    // The joiners and selectors of real writing are taken; a hidden one is not.
    QTest::newRow("Persian place name") << "places"
                                        << R"({"name": "خرم\u200cآباد", "lat": 33.49, "lon": 48.35, "id": "y", "category": "c", "parcel_format": {"anahtar": "k"}})"
                                        << std::string();
    QTest::newRow("anchor radar name") << "radars" << R"({"name": "⚓\ufe0f Liman", "lat": 0, "lon": 0, "range": 1, "parcel_format": {"anahtar": "k"}})"
                                       << std::string();
    QTest::newRow("name with a zero-width space") << "radars" << R"({"name": "Ank\u200bara", "lat": 0, "lon": 0, "range": 1, "parcel_format": {"anahtar": "k"}})"
                                                  << std::string("Radar #1 \"Ank\u200bara\" atlandı: ad (name) tek satır olmalı, denetim karakteri içeremez.");
    // The parser turns the escape into a real newline, and the warning quotes it as it is, so a
    // single warning may run over two lines.
    QTest::newRow("name with a newline") << "radars" << R"({"name": "İki\nsatır", "lat": 0, "lon": 0, "range": 1, "parcel_format": {"anahtar": "k"}})"
                                         << std::string("Radar #1 \"İki\nsatır\" atlandı: ad (name) tek satır olmalı, denetim karakteri içeremez.");
    const char* yer = R"("name": "Y", "lat": 0, "lon": 0, "parcel_format": {"anahtar": "k"})";
    QTest::newRow("place alt 1e308") << "places" << with(yer, R"("id": "y", "category": "c", "alt": 1e308)")
                                     << std::string("Yer #1 \"Y\" atlandı: alt -1000 ile 100000 arasında olmalı (1e+308).");
    // A blank is enough for "id" and "category", unlike for a name. No set of categories is handed
    // over in this test, so the category is not looked up either.
    QTest::newRow("place") << "places" << with(yer, R"("id": " ", "category": " ")") << std::string();
    QTest::newRow("place id empty") << "places" << with(yer, R"("id": "", "category": "c")")
                                    << std::string("Yer #1 \"Y\" atlandı: yer kimliği (id) yok.");
    QTest::newRow("place id number") << "places" << with(yer, R"("id": 4, "category": "c")")
                                     << std::string("Yer #1 \"Y\" atlandı: yer kimliği (id) yok.");
    QTest::newRow("place no category") << "places" << with(yer, R"("id": "i")")
                                       << std::string("Yer #1 \"Y\" atlandı: kategori yok.");
    QTest::newRow("ref a text") << "radars" << R"({"name": "R", "lat": 0, "lon": 0, "range": 1, "parcel_format": "k"})"
                                << std::string("Radar #1 \"R\" atlandı: parcel_format.anahtar yok.");
    // "paket" alone does not identify a record. A reference that is missing, is no map or lacks a
    // usable "anahtar" leads to the same text.
    QTest::newRow("ref empty key") << "radars"
                                   << R"({"name": "R", "lat": 0, "lon": 0, "range": 1, "parcel_format": {"paket": "p", "anahtar": ""}})"
                                   << std::string("Radar #1 \"R\" atlandı: parcel_format.anahtar yok.");
    QTest::newRow("ref missing") << "radars" << R"({"name": "R", "lat": 0, "lon": 0, "range": 1})"
                                 << std::string("Radar #1 \"R\" atlandı: parcel_format.anahtar yok.");
}

// Runs each entry twice: through the whole package check, which adds label and number, and through
// the single rule, which knows neither.
void TestParcelFormat::record_rules() {
    QFETCH(QString, liste);
    QFETCH(QString, entry);
    QFETCH(std::string, warning);
    const Json e = json_text::loads(entry.toStdString());
    auto [lists, warnings] = paketi_dogrula(one_list(qPrintable(liste), Json::array({e})));
    // A skipped record leaves the list empty but does not refuse the package, so the list is there
    // in both cases.
    QCOMPARE(lists[liste.toStdString()].size(), std::size_t(warning.empty() ? 1 : 0));
    QCOMPARE(warnings, warning.empty() ? std::vector<std::string>() : std::vector<std::string>{warning});
    // The rule alone, as the label-free message.
    const auto rule = _kayit_hatasi(liste.toStdString(), e);
    QCOMPARE(rule.has_value(), !warning.empty());
    // The warning is the label, " atlandı: ", the rule's text and a full stop. Finding the rule's
    // text between these two shows that the package check passes it on unchanged.
    if (rule) QVERIFY(warning.find(" atlandı: " + *rule + ".") != std::string::npos);
}

// The fixture is read twice, with and without known categories, to show how the one setting
// changes which places are taken and which warnings follow.
void TestParcelFormat::fixture_with_every_kind_of_fault() {
    const MetinKumesi categories{"app6_hq", "c"};
    auto [lists, warnings] = paketi_dogrula(paketi_oku(fixture("kusurlu.json")), &categories);
    // The order is part of what is tested: first the package's own default, then the lists as
    // radars, defence systems and places, and within a list by position. Numbers count the entries
    // in the file, skipped ones too. Lines without "atlandı" belong to records that were kept with
    // something removed.
    const std::vector<std::string> expected = {
        "Paketin varsayılan teşhisi geçersiz ('99') — Otomatik kullanılacak.",
        "Radar #1 atlandı: kayıt sözlük değil.",
        "Radar #2 \"  \" atlandı: ad (name) yok.",
        "Radar #3 \"NaN enlem\" atlandı: enlem geçersiz.",
        "Radar #4 \"Kutup\" atlandı: yükseklik (alt) sayı değil.",
        "Radar #5 \"Kutup\" atlandı: radar menzili (range) geçersiz.",
        "Radar #6 \"Kutup\" atlandı: radar menzili (range) geçersiz.",
        "Radar #7 \"Yedi\": teşhis kodu geçersiz (12) — Otomatik bırakıldı.",
        "Radar #8 \"Tekrar\" atlandı: anahtar tekrarı (a).",
        "Radar #9 \"Tekrar ve kusur\" atlandı: radar menzili (range) geçersiz.",
        "Hava Savunma Sistemi #1 \"Tepkisiz\" atlandı: reaction_time_s sayı değil.",
        "Hava Savunma Sistemi #2 \"Ters\" atlandı: asgari irtifa azami irtifadan büyük.",
        "Hava Savunma Sistemi #3 \"Olası\" atlandı: vuruş olasılığı 0-1 dışında.",
        "Yer #1 \"Kimliksiz\" atlandı: yer kimliği (id) yok.",
        "Yer #2 \"Yabancı\" atlandı: uygulamada \"bilinmez\" kategorisi yok.",
        "Yer #3 \"Bilinen\": 3 güvensiz dosya eki kaldırıldı.",
        "Yer #4 \"Metin anahtar\" atlandı: parcel_format.anahtar yok.",
    };
    QCOMPARE(warnings, expected);
    // Radar #7 is the one kept. Its invalid code is gone instead of costing the record, and
    // "paket" carries the package's name with its blanks.
    QCOMPARE(lists["radars"], J(R"([{"name": "Yedi", "lat": -90, "lon": 180, "range": 1,
                                     "parcel_format": {"anahtar": "a", "paket": "  sınır paketi "}}])"));
    QCOMPARE(lists["defense_systems"], J("[]"));
    QCOMPARE(lists["places"].size(), std::size_t(1));
    QCOMPARE(lists["places"][0]["files"], J(R"([{"name": "d", "server_id": "ABCDEF0123"}])"));
    QVERIFY(!lists["places"][0].contains("teshis"));

    // Without categories places are not tested against them: the foreign one
    // is taken, and the next place with its key is now the repeat.
    auto [all, w2] = paketi_dogrula(paketi_oku(fixture("kusurlu.json")));
    QCOMPARE(all["places"].size(), std::size_t(1));
    QCOMPARE(all["places"][0]["id"], Json("q1"));
    std::vector<std::string> expected2(expected.begin(), expected.end() - 3);
    expected2.push_back("Yer #3 \"Bilinen\" atlandı: anahtar tekrarı (a).");
    expected2.push_back(expected.back());
    QCOMPARE(w2, expected2);
}

void TestParcelFormat::keys_within_and_across_lists() {
    const MetinKumesi categories{"known"};
    // Unknown category first, then a known one with the same key: only the first is skipped.
    const Json p = package(R"("radars": [{"name": "R", "lat": 0, "lon": 0, "range": 1, "parcel_format": {"anahtar": "k"}}],
        "places": [{"id": "a", "category": "unknown", "name": "A", "lat": 0, "lon": 0, "parcel_format": {"anahtar": "k"}},
                   {"id": "b", "category": "known", "name": "B", "lat": 0, "lon": 0, "parcel_format": {"anahtar": "k"}},
                   {"id": "c", "category": "known", "name": "C", "lat": 0, "lon": 0, "parcel_format": {"anahtar": "k"}},
                   {"id": "d", "category": "known", "name": "D", "lat": 0, "lon": 0, "parcel_format": {"anahtar": "K"}},
                   {"id": "e", "category": "known", "name": "E", "lat": 0, "lon": 0, "parcel_format": {"anahtar": " k"}}])");
    // "A" is skipped for its category before its key is noted, so "B" can take "k" and "C" is the
    // repeat. "D" with "K" and "E" with " k" are different keys, as nothing is folded or trimmed.
    // Noting keys before the category check would lose "B" as well.
    auto [lists, warnings] = paketi_dogrula(p, &categories);
    QCOMPARE(warnings, strings({"Yer #1 \"A\" atlandı: uygulamada \"unknown\" kategorisi yok.",
                                "Yer #3 \"C\" atlandı: anahtar tekrarı (k)."}));
    // The radar's key "k" is no repeat in places; keys differ by case and blanks.
    QCOMPARE(lists["radars"].size(), std::size_t(1));
    std::vector<std::string> ids;
    for (const auto& y : lists["places"]) ids.push_back(y["id"].get<std::string>());
    QCOMPARE(ids, strings({"b", "d", "e"}));
}

void TestParcelFormat::identity_codes() {
    // A null pointer leaves the key out, while the text "null" puts the key in with a null value.
    // The two differ: a missing key takes the package's default, a null one declines it.
    struct Case {
        const char* name;
        const char* varsayilan;  // member text, or nullptr for no key
        const char* teshis;      // member text, or nullptr for no key
        Json expected;           // null: no teshis
        std::vector<std::string> warnings;
    };
    const std::string bad_default = "Paketin varsayılan teşhisi geçersiz (";
    const Case cases[] = {
        {"own code", "\"03\"", "\"26\"", "26", {}},
        {"default for no key", "\"03\"", nullptr, "03", {}},
        {"empty text keeps none", "\"03\"", "\"\"", nullptr, {}},
        {"null keeps none", "\"03\"", "null", nullptr, {}},
        {"no default", nullptr, nullptr, nullptr, {}},
        {"blank default", "\"\"", nullptr, nullptr, {}},
        {"bad default once", "\"37\"", nullptr, nullptr,
         {"Paketin varsayılan teşhisi geçersiz ('37') — Otomatik kullanılacak."}},
        {"number default", "3", nullptr, nullptr,
         {"Paketin varsayılan teşhisi geçersiz (3) — Otomatik kullanılacak."}},
        {"bad own code", "\"03\"", "\"3\"", nullptr,
         {"Radar #1 \"R\": teşhis kodu geçersiz ('3') — Otomatik bırakıldı."}},
        {"own code a number", nullptr, "3.0", nullptr,
         {"Radar #1 \"R\": teşhis kodu geçersiz (3.0) — Otomatik bırakıldı."}},
        {"quote in code", nullptr, "\"0'\"", nullptr,
         {"Radar #1 \"R\": teşhis kodu geçersiz (\"0'\") — Otomatik bırakıldı."}},
    };
    for (const Case& c : cases) {
        Json p = package();
        if (c.varsayilan) p["varsayilan_teshis"] = J(c.varsayilan);
        // The second radar has a key of its own, or it would be dropped as a repeat, and it has no
        // "teshis". It therefore shows whether the default reaches a record that says nothing.
        Json r1 = radar(), r2 = radar(R"("parcel_format": {"anahtar": "k2"})");
        if (c.teshis) r1["teshis"] = J(c.teshis);
        p["radars"] = Json::array({r1, r2});
        auto [lists, warnings] = paketi_dogrula(p);
        const Json& got = lists["radars"][0];
        // A code that is not accepted is removed, so the test is for the key's absence and not for
        // a null value. In the row with the bad own code the default "03" is valid and still does
        // not step in.
        QVERIFY2(c.expected.is_null() ? !got.contains("teshis") : got["teshis"] == c.expected, c.name);
        QVERIFY2(warnings == c.warnings, c.name);
        // An invalid default leaves the other records without a code, with no warning of their own.
        const bool default_used = c.varsayilan && teshis::gecerli_mi(J(c.varsayilan));
        // With "03" as default the second radar receives a code, with "37" or the number 3 it does
        // not, whatever the first radar's own code was.
        QVERIFY2(lists["radars"][1].contains("teshis") == default_used, c.name);
    }
}

void TestParcelFormat::accepted_copies() {
    Json p = paketi_oku(fixture("tam.json"));
    // The blanks show that the name is copied to the records as it stands; trimming it would give
    // records a different package key from the one in the file.
    p["paket"] = " ege_tatbikati ";
    const std::string before = json_text::dumps(p);
    auto [lists, warnings] = paketi_dogrula(p);
    QVERIFY(warnings.empty());
    QCOMPARE(json_text::dumps(p), before);  // the input is never modified

    // The keys of the result and their order, whatever the package's own order.
    std::vector<std::string> keys;
    // The order checked is not alphabetical, so Json has to keep the order of insertion. With a
    // sorted map "defense_systems" would come first.
    for (auto it = lists.begin(); it != lists.end(); ++it) keys.push_back(it.key());
    QCOMPARE(keys, strings({"radars", "defense_systems", "places"}));

    const Json& r = lists["radars"];
    QCOMPARE(r.size(), std::size_t(3));
    // A foreign package name is rewritten; the name is copied with its blanks; _meta goes.
    QCOMPARE(r[0], J(R"({"name": "Kuzey Radarı", "lat": 39.42, "lon": 26.71, "alt": 850, "range": 250.5,
                         "parcel_format": {"anahtar": "r1", "paket": " ege_tatbikati "}, "teshis": "03"})"));
    QCOMPARE(r[1]["grup"], J(R"(["Ege", "Güney"])"));
    QCOMPARE(r[1]["teshis"], Json("16"));
    QVERIFY(!r[2].contains("teshis"));
    QCOMPARE(r[2]["parcel_format"], J(R"({"anahtar": "r3", "not": "kendi alanı", "paket": " ege_tatbikati "})"));
    QCOMPARE(lists["defense_systems"][1]["teshis"], Json("26"));
    QCOMPARE(lists["places"][0]["files"], p["places"][0]["files"]);
    QCOMPARE(lists["places"][0]["links"], p["places"][0]["links"]);

    // The copies are the caller's own.
    Json& own = lists["radars"][1]["grup"];
    own.push_back("x");
    QCOMPARE(p["radars"][1]["grup"].size(), std::size_t(2));
}

// Each row is one attachment and whether it survives. An attachment may name a server id or a
// relative path, or neither; what it does name has to have the accepted form.
void TestParcelFormat::attachments_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("kept");
    QTest::newRow("server form") << R"({"name": "a", "type": "image", "server_id": "0123abcd", "size": 3})" << true;
    QTest::newRow("64 hex") << QString(R"({"name": "a", "server_id": "%1"})").arg(QString(64, 'F')) << true;
    QTest::newRow("local form") << R"({"name": "a", "type": "image", "path": "place_files/p1/a.png"})" << true;
    QTest::newRow("no path nor id") << R"({"name": "a"})" << true;
    QTest::newRow("pending source") << R"({"name": "a", "source": "/home/u/a.pdf", "type": "document"})" << false;
    // The key's presence is enough to refuse the attachment, even with a null value.
    QTest::newRow("source null") << R"({"name": "a", "source": null})" << false;
    QTest::newRow("absolute") << R"({"name": "a", "path": "/etc/passwd"})" << false;
    // The path begins with the right directory, so a test on the beginning alone would take it;
    // the ".." further on is what refuses it.
    QTest::newRow("climbs") << R"({"name": "a", "path": "place_files/../../etc/passwd"})" << false;
    QTest::newRow("backslash") << R"({"name": "a", "path": "place_files\\a.png"})" << false;
    // There is no leading slash, so a test for absolute paths would not catch the drive letter.
    QTest::newRow("drive") << R"({"name": "a", "path": "c:windows/a.png"})" << false;
    QTest::newRow("path number") << R"({"name": "a", "path": 1})" << false;
    // Seven hex digits are too few, and 65 in the next row too many; the kept rows have 8 and 64.
    QTest::newRow("id short") << R"({"name": "a", "server_id": "0123abc"})" << false;
    QTest::newRow("id 65") << QString(R"({"name": "a", "server_id": "%1"})").arg(QString(65, 'a')) << false;
    QTest::newRow("id not hex") << R"({"name": "a", "server_id": "0123abcg"})" << false;
    QTest::newRow("id number") << R"({"name": "a", "server_id": 12345678})" << false;
}

void TestParcelFormat::attachments() {
    QFETCH(QString, file);
    QFETCH(bool, kept);
    const Json f = json_text::loads(file.toStdString());
    Json place = J(R"({"id": "i", "category": "c", "name": "Y", "lat": 0, "lon": 0, "parcel_format": {"anahtar": "k"}})");
    const Json good = J(R"({"name": "g", "server_id": "deadbeef"})");
    // The tested attachment stands between two good ones, so removing it must neither stop the
    // loop nor skip its neighbour. The place itself stays, which is why the warning has no
    // "atlandı".
    place["files"] = Json::array({good, f, good});
    auto [lists, warnings] = paketi_dogrula(one_list("places", Json::array({place})));
    QCOMPARE(lists["places"][0]["files"], kept ? place["files"] : Json::array({good, good}));
    QCOMPARE(warnings, kept ? std::vector<std::string>()
                            : strings({"Yer #1 \"Y\": 1 güvensiz dosya eki kaldırıldı."}));
}

void TestParcelFormat::numbers() {
    QCOMPARE(_sayi(J("1")), std::optional<double>(1.0));
    QCOMPARE(_sayi(J("-2.5e3")), std::optional<double>(-2500.0));
    // This is 2^64 - 1, which a double cannot hold exactly. The literal on the right rounds to the
    // same double, 2^64, so the comparison holds.
    QCOMPARE(_sayi(J("18446744073709551615")), std::optional<double>(18446744073709551615.0));
    // Numbers in text, booleans and non-finite values give no value at all instead of 0, so a
    // caller can tell a missing number from a real zero.
    for (const char* none : {"true", "false", "null", "\"1\"", "[1]", "{}", "NaN", "Infinity", "-Infinity", "1e400", "-1e400"})
        QVERIFY2(!_sayi(J(none)), none);
    // A 400-digit integer is beyond every double: not a number, never an escape.
    QVERIFY(!_sayi(json_text::loads("1" + std::string(400, '0'))));
}

void TestParcelFormat::hostile_values() {
    QTemporaryDir dir;
    // NaN in every field of the package, then in every field of a record.
    QCOMPARE(read_error(write_file(dir, "nan.json", R"({"tur": NaN, "surum": NaN, "paket": NaN, "radars": NaN})")),
             std::string());
    // All fields are NaN, but "tur" is tested first and ends the check, so one text comes back and
    // the other fields are not reached.
    QCOMPARE(format_error(paketi_oku(dir.filePath("nan.json"))), std::string(
                 "Dosya bir KIRVO parcel format değil (\"tur\" alanı yok ya da farklı)."));
    const QByteArray nan_record = R"({"tur": "kirvo_parcel_format", "surum": 1, "paket": "p", "varsayilan_teshis": NaN,
        "radars": [{"name": NaN, "lat": NaN, "lon": NaN, "alt": NaN, "range": NaN, "parcel_format": NaN, "teshis": NaN}]})";
    auto [lists, warnings] = paketi_dogrula(paketi_oku(write_file(dir, "rec.json", nan_record)));
    // The record's name is tested before its numbers, so a radar made of NaN throughout yields one
    // warning and not one per field.
    QCOMPARE(warnings, strings({"Paketin varsayılan teşhisi geçersiz (nan) — Otomatik kullanılacak.",
                                "Radar #1 \"nan\" atlandı: ad (name) yok."}));
    QVERIFY(lists["radars"].empty());

    // A 10 MB name reads and is checked like any other; the warning quotes it whole.
    const std::string name(10 * 1024 * 1024, 'a');
    const QByteArray big = QByteArray(R"({"tur": "kirvo_parcel_format", "surum": 1, "paket": "p", "radars": [{"name": ")") +
                           QByteArray::fromStdString(name) + R"(", "lat": 0, "lon": 0, "range": 0}]})";
    // About 10 MB lies under the default limit of 64 MB, so the file is read. The name is far over
    // 100 characters, yet the warning speaks of the range: that rule comes before the one for the
    // name's length.
    auto [none, w] = paketi_dogrula(paketi_oku(write_file(dir, "name.json", big)));
    QCOMPARE(w.size(), std::size_t(1));
    QCOMPARE(w[0], "Radar #1 \"" + name + "\" atlandı: radar menzili (range) geçersiz.");
}

void TestParcelFormat::package_keys() {
    struct Case {
        const char* record;
        std::optional<PaketAnahtari> key;
    };
    const Case cases[] = {
        {R"({"parcel_format": {"paket": "p", "anahtar": "k"}})", PaketAnahtari{"p", "k"}},
        {R"({"parcel_format": {"paket": " p", "anahtar": "K "}})", PaketAnahtari{" p", "K "}},
        {R"({"parcel_format": {"paket": "p", "anahtar": ""}})", std::nullopt},
        {R"({"parcel_format": {"paket": "", "anahtar": "k"}})", std::nullopt},
        {R"({"parcel_format": {"paket": "p", "anahtar": 1}})", std::nullopt},
        {R"({"parcel_format": {"anahtar": "k"}})", std::nullopt},
        {R"({"parcel_format": "p:k"})", std::nullopt},
        {R"({"name": "R"})", std::nullopt},
        {R"(["parcel_format"])", std::nullopt},
        {"null", std::nullopt},
    };
    // Keys are compared exactly, blanks and case included. A record where either part is empty,
    // missing or no text has no key, and a value that is no map gives none instead of throwing.
    for (const Case& c : cases) QVERIFY2(paket_anahtari(J(c.record)) == c.key, c.record);

    QVERIFY(mevcut_anahtarlar(Json()).empty());
    QVERIFY(mevcut_anahtarlar(J("{}")).empty());
    // Six entries give three keys: the record without a reference and the bare number are passed
    // over, and the last entry repeats the first, which the set holds once.
    const Json records = J(R"([{"parcel_format": {"paket": "a", "anahtar": "k"}},
                               {"parcel_format": {"paket": "a", "anahtar": "K"}},
                               {"name": "own"}, 3,
                               {"parcel_format": {"paket": "b", "anahtar": "k"}},
                               {"parcel_format": {"paket": "a", "anahtar": "k"}}])");
    const std::set<PaketAnahtari> expected{{"a", "k"}, {"a", "K"}, {"b", "k"}};
    QCOMPARE(mevcut_anahtarlar(records), expected);

    // Every accepted record of a package is found again by its key.
    auto [lists, w] = paketi_dogrula(paketi_oku(fixture("tam.json")));
    // Ties the two halves together: the "paket" and "anahtar" that paketi_dogrula writes into an
    // accepted record are what mevcut_anahtarlar reads back, so a second import can recognise the
    // record.
    QCOMPARE(mevcut_anahtarlar(lists["radars"]),
             (std::set<PaketAnahtari>{{"ege_tatbikati", "r1"}, {"ege_tatbikati", "r2"}, {"ege_tatbikati", "r3"}}));
}

void TestParcelFormat::persistent_fields() {
    const Json stored = J(R"({"name": "old", "teshis": "06", "grup": ["A", "B"],
                              "parcel_format": {"paket": "p", "anahtar": "k"}, "_meta": {"client_id": "c"}})");
    Json edited = J(R"({"name": "new", "teshis": null})");
    Json& same = kalici_alanlari_tasi(edited, stored);
    // The function changes its first argument and returns a reference to it. Comparing the
    // addresses rules out a changed copy, which a caller that ignores the result would lose.
    QCOMPARE(&same, &edited);
    // A key the edit has stays (null too); the others are copied; _meta is the editor's own business.
    QCOMPARE(edited, J(R"({"name": "new", "teshis": null, "parcel_format": {"paket": "p", "anahtar": "k"}, "grup": ["A", "B"]})"));
    // A deep copy: a later change of one record's group path leaves the other.
    edited["grup"].push_back("C");
    edited["parcel_format"]["anahtar"] = "z";
    QCOMPARE(stored["grup"], J(R"(["A", "B"])"));
    QCOMPARE(stored["parcel_format"]["anahtar"], Json("k"));

    Json plain = J(R"({"name": "n"})");
    kalici_alanlari_tasi(plain, J(R"({"name": "o"})"));
    QCOMPARE(plain, J(R"({"name": "n"})"));  // a key the old record lacks is not made
    // Tried from both sides: with an old record that is no map nothing is copied, and an edited
    // value that is no map comes back unchanged and is not turned into one.
    for (const char* not_map : {"null", "[]", "\"x\""}) {
        Json e = J(R"({"name": "n"})");
        QCOMPARE(kalici_alanlari_tasi(e, J(not_map)), J(R"({"name": "n"})"));
        Json n = J(not_map);
        QCOMPARE(kalici_alanlari_tasi(n, stored), J(not_map));
    }
}

void TestParcelFormat::link_filtering() {
    Json places = J(R"([{"id": "a", "links": [{"target_id": "b", "note": "1"}, {"target_id": "x"}, {"target_id": "c"}]},
                        {"id": "b"},
                        {"id": "c", "links": "b"},
                        {"id": "d", "links": [1, {"note": "no target"}, {"target_id": 2}, {"target_id": "A"}, {"target_id": "a"}]},
                        {"id": "e", "links": []}])");
    // The set holds the text "2", but the link in "d" has the number 2. It is removed, so a target
    // has to be text and is not converted before the lookup.
    const MetinKumesi known{"a", "b", "c", "2"};
    // One link goes from "a", the one to "x", and four from "d": the bare 1, the one without a
    // target, the number 2 and "A", which differs in case. The text standing in place of the list
    // in "c" is replaced by an empty list but not counted.
    QCOMPARE(baglantilari_suz(places, known), std::size_t(5));
    // The places are changed in place. "b" had no "links" and now has an empty list, so later code
    // can go through the links of these records without testing for the key.
    QCOMPARE(places, J(R"([{"id": "a", "links": [{"target_id": "b", "note": "1"}, {"target_id": "c"}]},
                           {"id": "b", "links": []},
                           {"id": "c", "links": []},
                           {"id": "d", "links": [{"target_id": "a"}]},
                           {"id": "e", "links": []}])"));
    Json none = Json::array();
    QCOMPARE(baglantilari_suz(none, known), std::size_t(0));
}

// The guiless form creates a QCoreApplication, so the tests run without a display. The .moc file
// has to be included after the class, because a Q_OBJECT class defined in a .cpp file gets its
// meta-object code that way.
QTEST_GUILESS_MAIN(TestParcelFormat)
#include "test_parcel_format.moc"
