// The symbol catalogue, the category file and the attachment rules of place pins,
// against catalogues and category files the tests write into a program folder of their own.

#include "views/pin_board.h"

#include "config.h"
#include "utils/helpers.h"
#include "utils/values.h"
#include "support/file_bytes.h"
#include "support/test_root.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <iostream>
#include <sstream>

using namespace pin_board;

using file_bytes::write;
using file_bytes::read;

namespace {

// Standard output of `f`, as the module's error lines go there.
template <class F>
std::string stdout_of(F&& f) {
    // Only what goes through std::cout is caught. A QVERIFY inside f returns from the lambda
    // alone, so the buffer is still put back and the calling test goes on.
    std::ostringstream buf;
    auto* old = std::cout.rdbuf(buf.rdbuf());
    f();
    // Has to happen before buf goes out of scope, or std::cout would keep a pointer to a destroyed
    // buffer.
    std::cout.rdbuf(old);
    return buf.str();
}

// Each entry has a part to play: "both" stands in the first and the third, the second carries the
// place tag, and the third has no name or emoji and points to an icon that the tests never write.
const char* kCatalogue = R"({"surum": 1, "nesneler": [
  {"id": "app6_karargah", "ad": "Karargâh", "sidc": "10031002001100000000", "ikon": "img/app6/a/b.svg", "emoji": "🏛️",
   "yer_kategorileri": ["hq", "both"], "kaynaklar": []},
  {"id": "app6_yer", "ad": "Genel", "sidc": "10032500001305000000", "ikon": "", "emoji": "📍",
   "yer_kategorileri": [], "kaynaklar": ["tur:place"]},
  {"id": "app6_radar", "sidc": "10031000001306000000", "ikon": "img/none.svg",
   "yer_kategorileri": ["both"]}
]})";

const char* kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)";

}  // namespace

// The slots share one temporary folder and settings that outlive a slot: the environment variable,
// the resource folder, the config overrides and the loaded catalogue. init and cleanup therefore
// run around each slot, and around each row of the slots that have a _data partner.
class TestPinBoard : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString app() const { return dir.path(); }

private slots:
    void init() {
        QVERIFY(dir.isValid());
        qputenv("TARVISK_APP_DIR", app().toUtf8());
        helpers::set_resource_dir(app().toStdString());
        // This removes the folder itself as well, so it has to be made again before a test writes
        // into it.
        QDir(app()).removeRecursively();
        QDir().mkpath(app());
        // The module keeps a catalogue once it is loaded; without this a test could be answered
        // from the file of the test before it.
        _app6_katalog_unut();
    }
    // Runs after a failed test too, so its overrides and paths do not reach the next one.
    void cleanup() {
        test_root::restore_app_dir();
        helpers::set_resource_dir("");
        config::reset_overrides();
        _app6_katalog_unut();
    }

    // The values are JSON texts, not plain strings, so that a row can also hold null or a bare
    // number; the inner quotes make a JSON string.
    void sidc_check_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("20 digits") << R"("10031000001211000000")" << true;
        QTest::newRow("19 digits") << R"("1003100000121100000")" << false;
        QTest::newRow("21 digits") << R"("100310000012110000000")" << false;
        // Nineteen digits and a blank make 20 characters, so a check of the length alone would
        // pass it.
        QTest::newRow("a blank") << R"("1003100000121100000 ")" << false;
        QTest::newRow("a letter") << R"("1003100000121100000A")" << false;
        QTest::newRow("empty") << R"("")" << false;
        QTest::newRow("null") << "null" << false;
        // Above the signed 64-bit maximum, 9223372036854775807, but within the unsigned one, so
        // the number keeps all its 20 digits.
        QTest::newRow("whole number") << "10031000001211000000" << true;
        // A digit to Unicode but not to ASCII; a test by character class alone would let it in.
        QTest::newRow("non-ASCII digit") << R"("1003100000121100000٣")" << false;
    }
    void sidc_check() {
        QFETCH(QString, value);
        QFETCH(bool, valid);
        QCOMPARE(sidc_gecerli_mi(json_text::loads(value.toStdString())), valid);
    }

    // Pins the order of the lookup: a known code, then the id, then the place entry as the last
    // resort. An id with the built-in prefix never gets that last resort.
    void lookup_order() {
        write(app() + "/assets/app6_katalog.json", kCatalogue);
        struct Case {
            const char* name;
            Json kategori;
            const char* entry;  // id of the entry found; nullptr: none
        };
        // In the first row the id alone would lead to app6_karargah and the code leads to
        // app6_radar, so the entry that comes back shows which of the two was used.
        const std::vector<Case> cases{
            {"chosen code wins over the id", Json{{"id", "hq"}, {"app6_sidc", "10031000001306000000"}}, "app6_radar"},
            {"unknown code falls back to the id's entry", Json{{"id", "hq"}, {"app6_sidc", "10039999999999999999"}}, "app6_karargah"},
            {"built-in id", Json{{"id", "app6_radar"}}, "app6_radar"},
            {"built-in id no entry has: none, even with a place entry", Json{{"id", "app6_gone"}}, nullptr},
            {"user id in two entries: the first", Json{{"id", "both"}}, "app6_karargah"},
            {"unmentioned user id: the place entry", Json{{"id", "c1"}}, "app6_yer"},
            {"bare id", Json("hq"), "app6_karargah"},
            {"null: the place entry", Json(), "app6_yer"},
            {"case matters", Json("HQ"), "app6_yer"},
        };
        for (const Case& c : cases) {
            const Json* e = app6_kaydi(c.kategori);
            if (!c.entry)
                QVERIFY2(!e, c.name);
            else
                QVERIFY2(e && (*e)["id"] == Json(c.entry), c.name);
        }
    }

    void icon_paths() {
        write(app() + "/assets/app6_katalog.json", kCatalogue);
        write(app() + "/assets/img/app6/a/b.svg", kSvg);
        write(app() + "/assets/img/own.svg", kSvg);
        const QString hq = QDir::toNativeSeparators(app() + "/assets/img/app6/a/b.svg");
        // value_or turns a missing path into an empty string, so a miss shows up as a failed
        // comparison with both values printed.
        QCOMPARE(QString::fromStdString(app6_ikon_yolu(Json{{"id", "hq"}}).value_or("")), hq);
        // With a valid code the entry's icon goes first, without one the record's own.
        QCOMPARE(QString::fromStdString(
                     app6_ikon_yolu(Json{{"id", "x"}, {"app6_sidc", "10031002001100000000"}, {"ikon", "img/own.svg"}})
                         .value_or("")),
                 hq);
        // This id does have an entry with an icon file, yet the record's own icon wins because the
        // record carries no code.
        QVERIFY(QString::fromStdString(app6_ikon_yolu(Json{{"id", "hq"}, {"ikon", "img/own.svg"}}).value_or(""))
                    .endsWith("own.svg"));
        QVERIFY(!app6_ikon_yolu(Json{{"id", "app6_radar"}}));  // its file is missing
        QVERIFY(app6_ikonu(Json{{"id", "app6_radar"}}).isNull());
        QVERIFY(!app6_ikonu(Json{{"id", "hq"}}).isNull());
        QVERIFY(!app6_ikon_yolu(Json("hq")));  // a bare id is no record
    }

    // A failed load is remembered like a good one: the error is printed once and the empty
    // catalogue stays until it is forgotten explicitly.
    void broken_catalogue_reports_once() {
        write(app() + "/assets/app6_katalog.json", "{\"nesneler\": [");
        const std::string first = stdout_of([] { QVERIFY(load_app6_katalog().empty()); });
        QVERIFY(first.find("APP-6D katalog yükleme hatası: ") != std::string::npos);
        write(app() + "/assets/app6_katalog.json", kCatalogue);  // repaired: not read again in this run
        const std::string second = stdout_of([] { QVERIFY(load_app6_katalog().empty()); });
        QVERIFY(second.empty());
        // The lookup works from the same remembered catalogue, so the repaired file does not help
        // it either.
        QVERIFY(!app6_kaydi(Json("hq")));
        _app6_katalog_unut();
        // The text after the mark is valid JSON, so the mark alone causes the error.
        write(app() + "/assets/app6_katalog.json", "\xEF\xBB\xBF{\"nesneler\": []}");
        QVERIFY(stdout_of([] { load_app6_katalog(); }).find("APP-6D katalog yükleme hatası") != std::string::npos);
    }

    // The second column tells whether an error line is due. An object in place of the array parses
    // well and is passed over silently; only text that fails to parse is reported.
    void user_file_faults_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("reported");
        QTest::newRow("empty array") << QByteArray("[]") << false;
        QTest::newRow("invalid JSON") << QByteArray("[{\"id\": ") << true;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[]") << true;
        QTest::newRow("no array") << QByteArray("{\"id\": \"c1\"}") << false;
    }
    void user_file_faults() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, reported);
        write(app() + "/assets/app6_katalog.json", kCatalogue);
        write(QString::fromStdString(DATA_PATH()), bytes);
        Json cats;
        const std::string said = stdout_of([&] { cats = load_categories(); });
        QCOMPARE(said.find("Kategori yükleme hatası: ") != std::string::npos, reported);
        // Whatever is wrong with the user's file, the built-in records still come through, one for
        // each of the three entries.
        QCOMPARE(cats.size(), std::size_t(3));  // only the built-in records
        for (const Json& c : cats) QCOMPARE(c["builtin_app6"], Json(true));
    }

    void merge_and_save() {
        write(app() + "/assets/app6_katalog.json", kCatalogue);
        // No file: one built-in record per entry, in the store's key order and defaults.
        Json cats = load_categories();
        QCOMPARE(cats.size(), std::size_t(3));
        // Comparing the text checks the key order as well as the values. This entry has no name
        // and no emoji, so the id stands in for the name and the pin for the emoji.
        QCOMPARE(json_text::compact(cats[2]),
                 std::string(R"({"id":"app6_radar","emoji":"📍","name":"app6_radar","fields":[],"files":[],)"
                             R"("builtin_app6":true,"sidc":"10031000001306000000","ikon":"img/none.svg"})"));
        // A user category standing for an entry hides it; one with a built-in id replaces it.
        Json mine = Json::array();
        // "hq" is listed under app6_karargah, so this record hides that entry. The markup in the
        // name must come back from the file unchanged.
        mine.push_back(Json{{"id", "hq"}, {"emoji", "🏛"}, {"name", "Karargâh <b>"}, {"fields", {"Komutan"}}, {"files", Json::array()}});
        mine.push_back(Json{{"id", "app6_yer"}, {"emoji", "📍"}, {"name", "Yer"}, {"fields", Json::array()}});
        // Not a record; the expected bytes below show that saving drops it.
        mine.push_back(Json("not a map"));
        cats = mine;
        // There is no file yet, so this adds the three built-in records to the three items above.
        // Of the six, only the two user records may reach the file.
        for (const Json& b : load_categories()) cats.push_back(b);  // the caller saves the whole merged list
        QVERIFY(save_categories(cats));
        // Fixes the layout byte for byte: two blanks of indent, letters outside ASCII written as
        // they are, no line end at the close. The second record has no "files", and saving does
        // not add it.
        const QByteArray expected =
            "[\n  {\n    \"id\": \"hq\",\n    \"emoji\": \"🏛\",\n    \"name\": \"Karargâh <b>\",\n    \"fields\": [\n"
            "      \"Komutan\"\n    ],\n    \"files\": []\n  },\n  {\n    \"id\": \"app6_yer\",\n    \"emoji\": \"📍\",\n"
            "    \"name\": \"Yer\",\n    \"fields\": []\n  }\n]";
        QCOMPARE(read(QString::fromStdString(DATA_PATH())), expected);
        const Json merged = load_categories();
        QCOMPARE(merged.size(), std::size_t(3));  // hq, app6_yer, then app6_radar ("both" is no user id)
        QCOMPARE(merged[0]["name"], Json("Karargâh <b>"));
        QCOMPARE(merged[2]["id"], Json("app6_radar"));
        // The merged list holds the built-in app6_radar again, so this also checks that a load
        // followed by a save does not turn it into a user record.
        QVERIFY(save_categories(merged));
        QCOMPARE(read(QString::fromStdString(DATA_PATH())), expected);  // load then save gives the same bytes
        // A null list is saved as an empty array, not as the word null.
        QVERIFY(save_categories(Json()));
        QCOMPARE(read(QString::fromStdString(DATA_PATH())), QByteArray("[]"));
    }

    // The merge stops at the first entry without an id but keeps what it has already added: app6_a
    // stays, and app6_c, though sound, is not reached.
    void entry_without_id_stops_merge() {
        write(app() + "/assets/app6_katalog.json",
              R"({"nesneler": [{"id": "app6_a"}, {"ad": "no id"}, {"id": "app6_c"}]})");
        Json cats;
        const std::string said = stdout_of([&] { cats = load_categories(); });
        QVERIFY(said.find("APP-6D kategorileri eklenemedi: ") != std::string::npos);
        QCOMPARE(cats.size(), std::size_t(1));
        QCOMPARE(cats[0]["id"], Json("app6_a"));
    }

    // Saving looks at the old file first. If that does not hold a JSON array, its bytes go to a
    // copy before the new list takes its place; a readable array is simply replaced.
    void unreadable_file_is_set_aside_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("aside");
        QTest::newRow("invalid JSON") << QByteArray("[{\"id\": \"c1\", broken") << true;
        QTest::newRow("no array") << QByteArray("{\"id\": \"c1\"}") << true;
        QTest::newRow("array") << QByteArray("[{\"id\": \"c1\"}]") << false;
    }
    void unreadable_file_is_set_aside() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, aside);
        const QString path = QString::fromStdString(DATA_PATH());
        const QString folder = QFileInfo(path).absolutePath();
        write(path, bytes);
        QVERIFY(save_categories(Json::array({Json{{"id", "c2"}}})));
        const QStringList copies = QDir(folder).entryList({"place_categories.json.bad-*"});
        QCOMPARE(copies.size(), aside ? 1 : 0);
        // The copy must match byte for byte, so that whatever the user had in the damaged file can
        // still be recovered.
        if (aside) QCOMPARE(read(folder + "/" + copies[0]), bytes);
        QCOMPARE(load_user_categories(), json_text::loads(R"([{"id": "c2"}])"));
        // What follows does not depend on the row, so it runs only for the one with a readable
        // array.
        if (aside) return;
        // A folder where the file should be: false, and the folder stays.
        QDir().mkpath(path + ".d");
        // Moves the program folder to one where a plain file has taken the name _data, so no data
        // folder can be made there and the save has to fail with a message.
        qputenv("TARVISK_APP_DIR", (app() + "/blocked").toUtf8());
        write(app() + "/blocked/_data", "a file, not a folder");
        QVERIFY(stdout_of([] { QVERIFY(!save_categories(Json::array())); }).find("Kategori kaydetme hatası: ") !=
                std::string::npos);
    }

    // A free name comes back unchanged; a taken one gets an underscore and four hex digits before
    // its last extension, so a.tar.gz becomes a.tar_, the digits, then .gz. A leading dot does not
    // start an extension. Photo.jpg counts as free beside photo.jpg, because case matters.
    void unique_names() {
        const Json files = json_text::loads(
            R"([{"name": "photo.jpg"}, {"name": "readme"}, {"name": ".profile"}, {"name": "a.tar.gz"}, {"name": "x", "server_id": "ab"}])");
        struct Case {
            const char* base;
            const char* pattern;
        };
        const std::vector<Case> cases{
            {"photo.jpg", "^photo_[0-9a-f]{4}\\.jpg$"}, {"Photo.jpg", "^Photo\\.jpg$"},
            {"readme", "^readme_[0-9a-f]{4}$"},         {".profile", "^\\.profile_[0-9a-f]{4}$"},
            {"a.tar.gz", "^a\\.tar_[0-9a-f]{4}\\.gz$"}, {"x", "^x_[0-9a-f]{4}$"},
            {"new.pdf", "^new\\.pdf$"},
        };
        for (const Case& c : cases) {
            // The digits are matched by pattern, as the test does not know their value.
            const QString got = unique_file_name(files, c.base);
            QVERIFY2(QRegularExpression(c.pattern).match(got).hasMatch(), qPrintable(QString(c.base) + " -> " + got));
        }
    }

    void size_limit() {
        const QString exact = app() + "/exact.bin", over = app() + "/over.bin";
        {
            QFile a(exact), b(over);
            QVERIFY(a.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly));
            // Sets the length without writing the data. The limit of 100 MB is 104857600 bytes;
            // the second file is one byte longer.
            QVERIFY(a.resize(qint64(100) * 1048576) && b.resize(qint64(100) * 1048576 + 1));  // sparse
        }
        QCOMPARE(pin_file_limit_mb(), 100.0);
        config::unset("PIN_FILE_MAX_MB");
        // Removing the setting gives the same 100 as the default.
        QCOMPARE(pin_file_limit_mb(), 100.0);
        config::set("PIN_FILE_MAX_MB", "lots");
        // A value that is no number is reported by its setting's name, and the default applies.
        QVERIFY(stdout_of([] { QCOMPARE(pin_file_limit_mb(), 100.0); }).find("PIN_FILE_MAX_MB") != std::string::npos);
        config::set("PIN_FILE_MAX_MB", "2.5");
        QCOMPARE(pin_file_limit_mb(), 2.5);
        // Needed before the next check: with the limit still at 2.5 the file of exactly 100 MB
        // would be too large.
        config::reset_overrides();
        // A file of exactly the limit is still allowed; only a larger one is over.
        QVERIFY(!_boyut_siniri_asildi(nullptr, exact));
        QVERIFY(!_boyut_siniri_asildi(nullptr, app() + "/missing.bin"));  // unreadable counts as within
        QCOMPARE(regular_file_size(over), std::optional<qint64>(qint64(100) * 1048576 + 1));
        // Only regular files count: folders and devices have no size here.
        QVERIFY(!regular_file_size(app()));
        QVERIFY(!regular_file_size("/dev/zero"));
        QVERIFY(QFile::link(over, app() + "/link.bin"));
        // A link to a regular file is followed and has the size of its target.
        QVERIFY(regular_file_size(app() + "/link.bin"));
    }

    void path_rules() {
        QDir().mkpath(app() + "/_data/place_files/c1");
        write(app() + "/_data/place_files/c1/a.pdf", "x");
        write(app() + "/outside.pdf", "x");
        // By its text this path lies inside the data folder; only resolving the link shows that it
        // leads out.
        QVERIFY(QFile::link(app() + "/outside.pdf", app() + "/_data/sneaky.pdf"));
        const QString data = app() + "/_data";
        QVERIFY(klasor_icinde(data, data + "/place_files/c1/a.pdf"));
        // The folder counts as being inside itself.
        QVERIFY(klasor_icinde(data, data));
        QVERIFY(!klasor_icinde(data, data + "/../outside.pdf"));
        QVERIFY(!klasor_icinde(data, data + "/sneaky.pdf"));  // the link leads out
        // Shares the leading text "_data" with the folder, so a plain prefix comparison would
        // wrongly accept it.
        QVERIFY(!klasor_icinde(data, app() + "/_data_other/x"));
        // Both kinds of slash are refused, whichever one the platform uses. Two dots are refused
        // only as the whole name, so a..b.pdf below passes.
        for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) QVERIFY2(!tek_yol_parcasi(bad), bad);
        QVERIFY(tek_yol_parcasi("c1"));
        QVERIFY(tek_yol_parcasi("a..b.pdf"));
    }

    // The catalogue in the tree is the tool's output from the page's table, and the program can read it.
    void shipped_catalogue() {
        // Points the module at the source tree instead of the temporary folder; cleanup undoes
        // this.
        qputenv("TARVISK_APP_DIR", QByteArray(TARVISK_SOURCE_ROOT));
        helpers::set_resource_dir("");
        _app6_katalog_unut();
        const Json& k = load_app6_katalog();
        QVERIFY(k.size() >= 5);
        std::set<std::string> ids;
        int place_entries = 0;
        // The page's script is searched as plain text, not run, so the checks below depend on its
        // single quotes and its spelling of "sidc: '".
        const QString table = QString::fromUtf8(read(QString(TARVISK_SOURCE_ROOT) + "/assets/js/features/app6.js"));
        for (const Json& e : k) {
            const std::string id = e["id"];
            // insert reports false for an id already in the set, so a duplicate fails here under
            // its own name.
            QVERIFY2(ids.insert(id).second, id.c_str());
            QVERIFY(id.rfind(APP6_ONEK, 0) == 0);
            QVERIFY2(sidc_gecerli_mi(e["sidc"]), id.c_str());
            // The quotes are part of the search, so an id that is only the beginning of a longer
            // one does not count as found.
            QVERIFY2(table.contains(QString::fromStdString("'" + id + "'")), id.c_str());
            QVERIFY2(table.contains(QString::fromStdString("'" + e["sidc"].get<std::string>() + "'")), id.c_str());
            // The record holds neither id nor code, so its own icon path is the one tried first.
            QVERIFY2(!app6_ikonu(Json{{"ikon", e["ikon"]}}).isNull(), id.c_str());
            // An icon object can exist without being drawable; asking for 32 by 32 pixels makes it
            // render.
            QVERIFY(!app6_ikonu(Json{{"ikon", e["ikon"]}}).pixmap(32, 32).isNull());
            for (const char* key : {"ad", "emoji", "yer_kategorileri", "kaynaklar"}) QVERIFY(e.contains(key));
            if (values::member(e, "kaynaklar").is_array())
                for (const Json& t : e["kaynaklar"])
                    if (t == Json("tur:place")) ++place_entries;
        }
        // Exactly one, so that the last resort of the lookup has an entry and cannot be in doubt
        // between two.
        QCOMPARE(place_entries, 1);
        // The loop proves that every entry is in the table; equal counts cover the other
        // direction, a table row that the catalogue lacks.
        QCOMPARE(int(table.count("sidc: '")), int(k.size()));
    }
};

// The icon and pixmap checks need a GUI application object, which this macro creates.
QTEST_MAIN(TestPinBoard)
#include "test_pin_board.moc"
