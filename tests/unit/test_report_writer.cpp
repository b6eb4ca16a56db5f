// The HTML analysis report as a browser reads it: every report is parsed back
// by html5lib (tests/support/report_read.py) and checked by card, heading,
// row, cell and class; names, keys and bad records; the file's name, its
// folder and what a failure leaves behind.

#include "analysis/report_writer.h"
#include "support/test_root.h"

#include "utils/helpers.h"
#include "utils/values.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// The moment every report here is written at. It fixes the title, the footer and the file name,
// rapor_20250303_140509, so they can be compared as whole strings.
const QDateTime KLOK(QDate(2025, 3, 3), QTime(14, 5, 9));

// Parses the report in a separate Python process and returns its JSON. A reader that does not
// start, takes over a minute or exits with an error becomes an exception carrying its error
// output, so the test fails with the cause.
std::string run_reader(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(TARVISK_SOURCE_ROOT) + "/tests/support/report_read.py", path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        // Needed for the timeout case, where the reader is still running; for a process that has
        // ended it does nothing.
        p.kill();
        throw std::runtime_error("reader: " + p.readAllStandardError().toStdString());
    }
    return p.readAllStandardOutput().toStdString();
}

// A file that cannot be opened reads as empty, the same as an empty file. Where presence matters,
// the tests also look at the folder listing.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The texts of one table's rows, header row first.
std::vector<std::vector<std::string>> texts(const Json& table) {
    // Cells are reduced to their text so that a whole table can be compared with one literal.
    // Classes and nested tags are checked separately on the JSON.
    std::vector<std::vector<std::string>> out;
    for (const Json& row : table["rows"]) {
        std::vector<std::string> r;
        for (const Json& c : row) r.push_back(c["text"]);
        out.push_back(r);
    }
    return out;
}

using Rows = std::vector<std::vector<std::string>>;

}  // namespace

// All tests share one temporary application folder and one fixed clock. read() is the usual way
// in: it generates a report, has it parsed and returns the cards, tables and tags as JSON. The
// failure tests point TARVISK_APP_DIR at a folder of their own and set it back.
class TestReportWriter : public QObject {
    Q_OBJECT

    QTemporaryDir app_;

    // The report of these inputs written into the temporary folder and read back.
    Json read(const Json& det, const Json& cov, const Json& radars, const Json& flights = Json(),
              const Json& weather = Json()) {
        // The same name on each call, so every report replaces the previous one. That also
        // exercises writing over an existing file when a path is given.
        const QString path = QDir(app_.path()).filePath("r.html");
        if (report_writer::generate_analysis_report(det, cov, radars, flights, weather, path) != path)
            throw std::runtime_error("another path returned");
        return json_text::loads(run_reader(path));
    }
    // The card whose heading starts with `prefix`, or null.
    static Json card(const Json& doc, const std::string& prefix) {
        // rfind with position 0 can match only at the start, so this is a prefix test. An emoji is
        // enough as prefix, which lets a test find its card whether or not the heading ends in
        // "Özeti".
        for (const Json& c : doc["cards"])
            if (c["heading"].get<std::string>().rfind(prefix, 0) == 0) return c;
        return Json();
    }
    // The smallest useful detection list: one radar, one point. Tests of the other cards pass it
    // to have a valid detection part.
    static Json one_detection(double p) {
        return Json::array({Json{{"radar_name", "R"}, {"detection_prob", p}, {"snr", 12.0}, {"atm_loss_db", 0.5}}});
    }

private slots:
    void initTestCase() {
        QVERIFY(app_.isValid());
        // The writer finds its default folder through this variable, so it has to be set before
        // the first report, or reports would land outside the temporary folder.
        qputenv("TARVISK_APP_DIR", app_.path().toUtf8());
        report_writer::set_clock([] { return KLOK; });
    }
    void cleanupTestCase() {
        // The clock and the folder are process-wide state; both go back to normal once the tests
        // are over.
        report_writer::set_clock(nullptr);
        test_root::restore_app_dir();
    }

    void document_frame_name_and_order() {
        // Starts from an empty folder, since the numbered names and the file count below depend on
        // what is already there. The folder "_data/reports" is left for the writer to create.
        QDir(app_.path()).removeRecursively();
        QDir().mkpath(app_.path());
        // The second route has no figures at all and a name that looks like a tag, to show the
        // defaults and the escaping in one table.
        const Json flights = Json{{"Kuzey", {{"total_dist", 12.34}, {"min_alt", 300.4}, {"max_alt", 1200.5}, {"num_points", 9}}},
                                  {"<Güney>", {{"route_name", "<Güney>"}}}};
        // No path is passed, so the writer chooses the folder and builds the name from the clock.
        const QString path = report_writer::generate_analysis_report(one_detection(0.9), Json::array(),
                                                                     Json::array({Json{{"name", "A"}}}), flights);
        const QString dir = QDir(app_.path()).filePath("_data/reports");
        QCOMPARE(path, QDir(dir).filePath("rapor_20250303_140509.html"));
        const Json doc = json_text::loads(run_reader(path));
        QCOMPARE(doc["lang"], Json("tr"));
        QCOMPARE(doc["title"], Json("Tarvisk Raporu — 2025-03-03 14:05"));
        QCOMPARE(doc["h1"], Json("📡 Tarvisk Raporu"));
        QCOMPARE(doc["subtitle"], Json("KIRVO — Tarvisk"));
        QCOMPARE(doc["date"], Json("📅 2025-03-03 14:05"));
        QCOMPARE(doc["footer"], Json("KIRVO Tarvisk • Otomatik oluşturulmuş rapor • 03/03/2025 14:05:09"));
        QCOMPARE(doc["metas"][0]["charset"], Json("UTF-8"));
        QCOMPARE(doc["metas"][1]["content"], Json("width=device-width, initial-scale=1.0"));
        QCOMPARE(doc["containers"], Json(1));
        // The five cards are radars, weather, routes, detection and coverage. The route card is
        // there because flights were given.
        QCOMPARE(doc["order"], Json({"header", "card", "card", "card", "card", "card", "footer"}));
        std::vector<std::string> headings;
        for (const Json& c : doc["cards"]) {
            headings.push_back(c["heading"]);
            QVERIFY(c["first_is_h2"].get<bool>());
        }
        // The coverage list is empty, so its card keeps the short heading; "Özeti" is added when
        // there are results, as on the detection card.
        QCOMPARE(headings, std::vector<std::string>({"📡 Radar Parametreleri (1 adet)", "🌤️ Hava Durumu",
                                                     "✈️ Uçuş Rotaları (2 adet)", "🎯 Tespit Analizi Özeti",
                                                     "🗺️ Kapsama Analizi"}));
        // The rules are looked up as plain text in the style element. The status classes appear
        // again in the detection table, so renaming one there without the style would lose its
        // colour.
        const std::string style = doc["style"][0];
        for (const char* rule : {"linear-gradient(135deg, #1a237e, #283593)", ".status-bad { color: #c62828",
                                 ".status-warn { color: #f57f17", ".status-good { color: #2e7d32",
                                 "repeat(auto-fit, minmax(180px, 1fr))", "@media print", "#1a237e !important"})
            QVERIFY2(style.find(rule) != std::string::npos, rule);

        // Routes: the key escaped, the point count or 0.
        const Json routes = card(doc, "✈️");
        // Routes keep the order of the record: sorted by key, "<Güney>" would come first. 1200.5
        // is shown as 1200 because halves go to the even digit.
        QCOMPARE(texts(routes["tables"][0]),
                 (Rows{{"Rota", "Toplam Mesafe", "Min İrtifa", "Max İrtifa", "Nokta Sayısı"},
                       {"Kuzey", "12.3 km", "300 m", "1200 m", "9"},
                       {"<Güney>", "0.0 km", "0 m", "0 m", "0"}}));
        // The name is one text inside the strong element. Unescaped, the parser would have taken
        // it for a tag.
        QCOMPARE(routes["tables"][0]["rows"][2][0]["strong"], Json({"<Güney>"}));

        // The same second again: a name of its own, the earlier report kept.
        const QByteArray first = contents(path);
        // The clock stands still, so both calls want a name that is taken. The writer counts up
        // from _2 rather than replacing a report.
        const QString second = report_writer::generate_analysis_report(one_detection(0.1), Json(), Json());
        const QString third = report_writer::generate_analysis_report(one_detection(0.2), Json(), Json());
        QCOMPARE(second, QDir(dir).filePath("rapor_20250303_140509_2.html"));
        QCOMPARE(third, QDir(dir).filePath("rapor_20250303_140509_3.html"));
        QCOMPARE(contents(path), first);
        QVERIFY(contents(second) != first);
        // Three reports and nothing else, which also shows that no intermediate file is left in
        // the folder.
        QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 3);  // no temporary file left beside them
    }

    void no_routes_no_route_card() {
        // The coverage record has no "coverage" member. That is accepted, and the report still has
        // its four other cards.
        const Json doc = read(Json(), Json::array({Json{{"radar_name", "K"}}}), Json());
        QCOMPARE(doc["cards"].size(), std::size_t(4));
        // Without the route card the detection card moves up to index 2; tests that use fixed
        // indices depend on whether flights are passed.
        QCOMPARE(doc["cards"][2]["heading"], Json("🎯 Tespit Analizi"));
        QCOMPARE(doc["cards"][2]["paragraphs"], Json({"Tespit analizi sonucu bulunamadı."}));
        // An empty flight map counts as no flights, the same as null.
        QCOMPARE(read(one_detection(1), Json(), Json(), Json::object())["cards"].size(), std::size_t(4));
    }

    void radar_section() {
        // Null and an empty list are both "no radars" and give a paragraph instead of an empty
        // table.
        for (const Json& none : {Json(), Json::array()}) {
            const Json c = read(one_detection(1), Json(), none)["cards"][0];
            QCOMPARE(c["heading"], Json("📡 Radarlar"));
            QCOMPARE(c["paragraphs"], Json({"Radar tanımlı değil."}));
        }
        // Each record leaves out or spoils something different, so the table shows which default
        // stands in for which member.
        const Json radars = Json::array({
            Json{{"name", "Yalnız"}},
            Json{{"name", "Konum"}, {"lat", 41.0}, {"lon", 29.123456}, {"range", 149.5}, {"tx_power_dbm", 60.25},
                 {"gain_db", -3.0}, {"frequency_ghz", 9.4}},
            Json{{"name", "Çift"}, {"range", 150.5}, {"frequency_ghz", "abc"}},
            Json{{"name", "Yüksek"}, {"frequency_ghz", 100.5}},
            Json{{"name", "Metin"}, {"frequency_ghz", "1.3"}},
            Json{{"lat", -0.00006}},
            Json{{"name", nullptr}},
        });
        const Json c = read(one_detection(1), Json(), radars)["cards"][0];
        QCOMPARE(c["heading"], Json("📡 Radar Parametreleri (7 adet)"));
        // 149.5 and 150.5 both become 150, and 60.25 becomes 60.2: halves go to the even digit.
        // The frequency falls back to 3.0 GHz for "abc" and for 100.5, while the text "1.3" is
        // converted. A missing name reads "Bilinmiyor", but a null name stays empty.
        QCOMPARE(texts(c["tables"][0]), (Rows{{"Radar", "Konum", "Frekans", "Menzil", "Güç", "Kazanç"},
                                              {"Yalnız", "0.0000, 0.0000", "3.0 GHz", "0 km", "73.9 dBm", "39.5 dB"},
                                              {"Konum", "41.0000, 29.1235", "9.4 GHz", "150 km", "60.2 dBm", "-3.0 dB"},
                                              {"Çift", "0.0000, 0.0000", "3.0 GHz", "150 km", "73.9 dBm", "39.5 dB"},
                                              {"Yüksek", "0.0000, 0.0000", "3.0 GHz", "0 km", "73.9 dBm", "39.5 dB"},
                                              {"Metin", "0.0000, 0.0000", "1.3 GHz", "0 km", "73.9 dBm", "39.5 dB"},
                                              {"Bilinmiyor", "-0.0001, 0.0000", "3.0 GHz", "0 km", "73.9 dBm", "39.5 dB"},
                                              {"", "0.0000, 0.0000", "3.0 GHz", "0 km", "73.9 dBm", "39.5 dB"}}));
        // Row 0 is the header, so the first radar is row 1.
        const Json& first = c["tables"][0]["rows"][1];
        QCOMPARE(first[0]["strong"], Json({"Yalnız"}));
        QCOMPARE(c["tables"][0]["rows"][0][0]["tag"], Json("th"));
    }

    // The same names go through all four tables, since each writes its name cells itself as far as
    // a reader of the report can tell.
    void names_are_text_never_markup() {
        const std::string long_name(100000, 'x');
        // The control characters sit in split literals because a hex escape takes every hex digit
        // after it: "\x01b" would be a single character. The list also holds numbers, an entity
        // written as text and a very long name.
        const std::vector<Json> names = {"<script>alert(1)</script>", "&amp; &lt;", "\"çift\" 'tek'", "📡✈️ radar",
                                         "a\x01" "b\x7f" "c", long_name, 42, 2.5, "<b>kalın</b>"};
        Json radars = Json::array(), dets = Json::array(), cov = Json::array(), flights = Json::object();
        for (const Json& n : names) {
            radars.push_back(Json{{"name", n}});
            dets.push_back(Json{{"radar_name", n}, {"detection_prob", 0.5}});
            cov.push_back(Json{{"radar_name", n}, {"coverage", {{"300", {1.0}}}}});
            // Only strings can be keys of the flight map, so the two numeric names are left out
            // here and the route table has fewer rows.
            if (n.is_string()) flights[n.get<std::string>()] = Json::object();
        }
        const Json doc = read(dets, cov, radars, flights);
        const Json tags = doc["tags"];
        // The reader lists the tags it met while parsing. A name that got through as markup would
        // add "script" or "b", which the report itself does not use.
        for (const char* t : {"script", "b"}) QVERIFY2(std::find(tags.begin(), tags.end(), Json(t)) == tags.end(), t);
        const Json radar_t = doc["cards"][0]["tables"][0]["rows"], route_t = doc["cards"][2]["tables"][0]["rows"],
                   det_t = doc["cards"][3]["tables"][0]["rows"], cov_t = doc["cards"][4]["tables"][0]["rows"];
        // One row for each name plus the header. The names all differ, so grouping detections by
        // radar does not merge any of them.
        QCOMPARE(det_t.size(), names.size() + 1);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Controls written out as the window shows them.
            const std::string want = values::visible_controls(names[i].is_string() ? names[i].get<std::string>()
                                                                                   : values::text_of(names[i]));
            QCOMPARE(radar_t[i + 1][0]["strong"][0].get<std::string>(), want);
            QCOMPARE(det_t[i + 1][0]["strong"][0].get<std::string>(), want);
            QCOMPARE(cov_t[i + 1][0]["strong"][0].get<std::string>(), want);
        }
        // The route names come from object keys rather than a name member, so one of them is
        // checked on its own. The first name inserted is the first row.
        QCOMPARE(route_t[1][0]["text"], Json("<script>alert(1)</script>"));
    }

    void weather_section() {
        // Both forms of "no weather" give the paragraph about default values and a heading without
        // "(OWM)".
        for (const Json& none : {Json(), Json::object()}) {
            const Json c = read(one_detection(1), Json(), Json(), Json(), none)["cards"][1];
            QCOMPARE(c["heading"], Json("🌤️ Hava Durumu"));
            QCOMPARE(c["paragraphs"], Json({"OWM verisi mevcut değil — varsayılan değerler kullanıldı."}));
        }
        // One member is enough to count as a weather record. The others show their defaults: no
        // rain, no cloud and 1013 hPa.
        const Json w{{"temp_c", 21.5}};
        const Json c = read(one_detection(1), Json(), Json(), Json(), w)["cards"][1];
        QCOMPARE(c["heading"], Json("🌤️ Hava Durumu (OWM)"));
        // The expected factor comes from the same helper the engines' code base offers, so this
        // checks that the report passes the record on and rounds to three digits, not the formula
        // itself.
        const std::string k = values::format_fixed(helpers::calculate_dynamic_k_factor(w), 3);
        std::vector<std::string> items, emojis, strong;
        for (const Json& it : c["weather"]) {
            items.push_back(it["text"]);
            emojis.push_back(it["emoji"]);
            strong.push_back(it["strong"]);
        }
        QCOMPARE(items, std::vector<std::string>({"🌧️ Yağış: 0.0 mm/h", "☁️ Bulutluluk: %0", "🌡️ Sıcaklık: 21.5 °C",
                                                  "🔵 Basınç: 1013 hPa", "🔄 K-Faktörü: " + k}));
        QCOMPARE(strong, std::vector<std::string>({"0.0", "%0", "21.5", "1013", k}));
        // 1.333 is the common 4/3 value. If the report ignored the temperature, the earlier
        // comparison alone would not say so clearly.
        QVERIFY(k != "1.333");  // the record's own factor, not the default

        const Json full{{"rain_mmh", 2.25}, {"cloud_cover", 62.5}, {"temp_c", -3.0}, {"pressure_hpa", 1002.5}};
        strong.clear();
        const Json doc = read(one_detection(1), Json(), Json(), Json(), full);
        for (const Json& it : doc["cards"][1]["weather"]) strong.push_back(it["strong"]);
        QCOMPARE(strong.size(), std::size_t(5));
        // The last item, the K-factor, is dropped because its number depends on the formula. 2.25,
        // 62.5 and 1002.5 are exact halves and become 2.2, 62 and 1002.
        QCOMPARE(std::vector<std::string>(strong.begin(), strong.end() - 1),
                 std::vector<std::string>({"2.2", "%62", "-3.0", "1002"}));  // halves to even
    }

    void detection_section() {
        {
            // Exactly one half: the box counts what is above 50 %, so this point is not detected
            // and the totals are 0 and 1.
            const Json c = card(read(one_detection(0.5), Json(), Json()), "🎯");
            QCOMPARE(c["heading"], Json("🎯 Tespit Analizi Özeti"));
            QCOMPARE(c["boxes"], Json::array({Json::array({"1", "Toplam Analiz Noktası"}),
                                              Json::array({"%50.0", "Ortalama Tespit Olasılığı"}),
                                              Json::array({"0", "Tespit Edilen (>%50)"}),
                                              Json::array({"1", "Tespit Edilemeyen"})}));
            QCOMPARE(c["tables"][0]["style"], Json("margin-top:16px;"));
            QCOMPARE(texts(c["tables"][0]), (Rows{{"Radar", "Ort. Tespit", "Min — Max", "Ort. SNR", "Ort. Atm. Kayıp", "Nokta"},
                                                  {"R", "%50.0", "%50.0 — %50.0", "12.0 dB", "0.5 dB", "1"}}));
            // The class follows the average probability: below 0.3 is good, from 0.3 to below 0.7
            // is a warning, 0.7 and up is bad. Being seen is the bad outcome here.
            QCOMPARE(c["tables"][0]["rows"][1][1]["class"], Json("status-warn"));
        }
        // First appearance order, classes at the limits, missing keys.
        const Json dets = Json::array({
            Json{{"radar_name", "Yeşil"}, {"detection_prob", 0.29}, {"snr", 3.0}},
            Json{{"radar_name", "Kırmızı"}, {"detection_prob", 0.7}, {"atm_loss_db", 1.25}},
            Json{{"radar_name", "Yeşil"}, {"detection_prob", 0.29}, {"snr", 6.0}},
            Json{{"radar_name", "Turuncu"}, {"detection_prob", 0.3}},
            Json{{"detection_prob", 0.9}},
            Json{{"radar_name", "Bilinmiyor"}},
            Json{{"radar_name", "Kırmızı"}, {"detection_prob", 0.7}, {"atm_loss_db", 1.25}},
        });
        // The records of one radar are not adjacent, so the grouping has to go by name while
        // keeping the order of first appearance.
        const Json c = card(read(dets, Json(), Json()), "🎯");
        // A record without a name joins the one actually called "Bilinmiyor". Its partner has no
        // probability and counts as 0, so the average is (0.9 + 0) / 2 = %45.0. For "Yeşil" the
        // ratio is (3 + 6) / 2 = 4.5 dB.
        QCOMPARE(texts(c["tables"][0]), (Rows{{"Radar", "Ort. Tespit", "Min — Max", "Ort. SNR", "Ort. Atm. Kayıp", "Nokta"},
                                              {"Yeşil", "%29.0", "%29.0 — %29.0", "4.5 dB", "0.0 dB", "2"},
                                              {"Kırmızı", "%70.0", "%70.0 — %70.0", "0.0 dB", "1.2 dB", "2"},
                                              {"Turuncu", "%30.0", "%30.0 — %30.0", "0.0 dB", "0.0 dB", "1"},
                                              {"Bilinmiyor", "%45.0", "%0.0 — %90.0", "0.0 dB", "0.0 dB", "2"}}));
        std::vector<std::string> cls;
        for (std::size_t r = 1; r < 5; ++r) cls.push_back(c["tables"][0]["rows"][r][1]["class"]);
        // The values sit on the limits: 0.29 is still good, 0.3 is already a warning and 0.7 is
        // already bad.
        QCOMPARE(cls, std::vector<std::string>({"status-good", "status-bad", "status-warn", "status-warn"}));
        QCOMPARE(c["boxes"][0][0], Json("7"));
        // The mean is over all seven points, not over the four radars: 2 * 0.29 + 2 * 0.7 + 0.3 +
        // 0.9 + 0 = 3.18. The mean of the four rows would be another number.
        QCOMPARE(c["boxes"][1][0], Json("%45.4"));  // 3.18 / 7
        QCOMPARE(c["boxes"][2][0], Json("3"));      // 0.7, 0.9, 0.7 above one half
        // The two counts add up to the total, so the point without a probability is among the
        // undetected.
        QCOMPARE(c["boxes"][3][0], Json("4"));
    }

    void coverage_section() {
        // The range lists cover the cases that matter for the averages: zeros beside real ranges,
        // nothing positive, an empty list, and shares that need rounding.
        const Json cov = Json::array({
            Json{{"radar_name", "A&B"},
                 {"coverage",
                  {{"300", {0, 0, 10, 20}}, {"500", {0, -1.0}}, {"600", Json::array()}, {"700", {1.0, 2.0, 0}},
                   {"800", {1.0, 0, 0, 0, 0, 0, 0, 0}}, {"<i>", {5.0}}}}},
            Json{{"radar_name", "Boş"}, {"coverage", Json::object()}},
            Json{{"coverage", {{"100", {2.5}}}}},
        });
        const Json c = card(read(Json(), cov, Json()), "🗺️");
        QCOMPARE(c["heading"], Json("🗺️ Kapsama Analizi Özeti"));
        // Average, maximum and minimum use the ranges above zero, while the share is taken over
        // every direction. For 300 m that is (10 + 20) / 2 = 15.0 km and 2 of 4, %50. One of eight
        // is 12.5, shown as %12. A list with nothing positive, or an empty one, gives zeros.
        QCOMPARE(texts(c["tables"][0]), (Rows{{"Radar", "İrtifa", "Ort. Menzil", "Max Menzil", "Min Menzil", "Kapsama"},
                                              {"A&B", "300 m", "15.0 km", "20.0 km", "10.0 km", "%50"},
                                              {"A&B", "500 m", "0.0 km", "0.0 km", "0.0 km", "%0"},
                                              {"A&B", "600 m", "0.0 km", "0.0 km", "0.0 km", "%0"},
                                              {"A&B", "700 m", "1.5 km", "2.0 km", "1.0 km", "%67"},
                                              {"A&B", "800 m", "1.0 km", "1.0 km", "1.0 km", "%12"},
                                              {"A&B", "<i> m", "5.0 km", "5.0 km", "5.0 km", "%100"},
                                              {"Bilinmiyor", "100 m", "2.5 km", "2.5 km", "2.5 km", "%100"}}));
        // The altitude is an object key and printed as it stands, so it needs escaping just like a
        // name.
        const Json tags = read(Json(), cov, Json())["tags"];
        QVERIFY(std::find(tags.begin(), tags.end(), Json("i")) == tags.end());

        // A radar with an empty coverage map still gets the table, with the header row alone. The
        // paragraph is for an empty list.
        const Json only_header = read(Json(), Json::array({Json{{"radar_name", "X"}, {"coverage", Json::object()}}}), Json());
        QCOMPARE(texts(card(only_header, "🗺️")["tables"][0]).size(), std::size_t(1));
        const Json none = card(read(one_detection(1), Json::array(), Json()), "🗺️");
        QCOMPARE(none["heading"], Json("🗺️ Kapsama Analizi"));
        QCOMPARE(none["paragraphs"], Json({"Kapsama analizi sonucu bulunamadı."}));
    }

    // Each row spoils one argument and gives the others a valid or empty value, so the failure has
    // a single cause.
    void bad_input_fails_and_writes_nothing_data() {
        QTest::addColumn<QByteArray>("det");
        QTest::addColumn<QByteArray>("cov");
        QTest::addColumn<QByteArray>("radars");
        QTest::addColumn<QByteArray>("weather");
        // A valid detection list for the rows about other arguments, so the detection part cannot
        // be what fails.
        const QByteArray ok = R"([{"radar_name":"R","detection_prob":0.5}])";
        const QByteArray n = "null";
        QTest::newRow("detection not a map") << QByteArray("[5]") << n << n << n;
        QTest::newRow("detections a map") << QByteArray(R"({"a":1})") << n << n << n;
        QTest::newRow("coverage record not a map") << ok << QByteArray(R"(["x"])") << n << n;
        QTest::newRow("coverage not a map") << ok << QByteArray(R"([{"coverage":[1,2]}])") << n << n;
        QTest::newRow("ranges not a list") << ok << QByteArray(R"([{"coverage":{"300":5}}])") << n << n;
        QTest::newRow("range text") << ok << QByteArray(R"([{"coverage":{"300":["10"]}}])") << n << n;
        // Null is refused where a number is expected, and so is true two lines on; neither is
        // quietly taken as 0 or 1.
        QTest::newRow("range null") << ok << QByteArray(R"([{"coverage":{"300":[null]}}])") << n << n;
        QTest::newRow("range true") << ok << QByteArray(R"([{"coverage":{"300":[true]}}])") << n << n;
        QTest::newRow("radars a map") << ok << n << QByteArray(R"({"name":"R"})") << n;
        // A latitude given as text is refused, although the frequency accepts one. The conversion
        // is for the frequency alone among the radar members tried here.
        QTest::newRow("radar lat text") << ok << n << QByteArray(R"([{"lat":"41"}])") << n;
        QTest::newRow("weather a list") << ok << n << n << QByteArray(R"([{"temp_c":1}])");
        // An empty list is refused although null and an empty map mean "no weather": the type is
        // checked before emptiness.
        QTest::newRow("weather empty list") << ok << n << n << QByteArray("[]");
        QTest::newRow("weather temp text") << ok << n << n << QByteArray(R"({"temp_c":"sıcak"})");
        QTest::newRow("probability text") << QByteArray(R"([{"detection_prob":"0.5"}])") << n << n << n;
        QTest::newRow("probability null") << QByteArray(R"([{"detection_prob":null}])") << n << n << n;
        QTest::newRow("probability true") << QByteArray(R"([{"detection_prob":true}])") << n << n << n;
        QTest::newRow("snr text") << QByteArray(R"([{"snr":"12"}])") << n << n << n;
        QTest::newRow("loss null") << QByteArray(R"([{"atm_loss_db":null}])") << n << n << n;
        // "nan" and "inf" are markers, not JSON. The test replaces them with records built in code
        // that hold the special value.
        QTest::newRow("probability NaN") << QByteArray("nan") << n << n << n;
        QTest::newRow("snr infinite") << QByteArray("inf") << n << n << n;
        QTest::newRow("range NaN") << ok << QByteArray("nan") << n << n;
    }
    void bad_input_fails_and_writes_nothing() {
        QFETCH(QByteArray, det);
        QFETCH(QByteArray, cov);
        QFETCH(QByteArray, radars);
        QFETCH(QByteArray, weather);
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        constexpr double inf = std::numeric_limits<double>::infinity();
        // The marker "nan" means a range in the coverage column and a probability elsewhere, hence
        // the flag.
        const auto parse = [&](const QByteArray& t, bool coverage) {
            if (t == "nan" && coverage) return Json::array({Json{{"coverage", {{"300", {1.0, nan}}}}}});
            if (t == "nan") return Json::array({Json{{"detection_prob", nan}}});
            if (t == "inf") return Json::array({Json{{"snr", inf}}});
            return json_text::loads(t.toStdString());
        };
        // A folder of its own, so that the listing at the end shows exactly what the failed calls
        // left behind.
        QTemporaryDir app;
        qputenv("TARVISK_APP_DIR", app.path().toUtf8());
        // Stands for a report from an earlier run. As a target it shows that a failure does not
        // empty or shorten the file it was to replace.
        const QString earlier = QDir(app.path()).filePath("eski.html");
        {
            QFile f(earlier);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("eski rapor");
        }
        // Once with the default name, once over the existing file: both ways of choosing the
        // target have to fail alike.
        for (const std::optional<QString>& target : {std::optional<QString>(), std::optional<QString>(earlier)}) {
            bool threw = false;
            try {
                report_writer::generate_analysis_report(parse(det, false), parse(cov, true), parse(radars, false), Json(),
                                                        parse(weather, false), target);
            } catch (const std::runtime_error& e) {
                // The message has to say something, as it is what can be shown to the user. An
                // exception of another type is not caught and fails the test.
                threw = std::string(e.what()).size() > 0;
            }
            QVERIFY(threw);
        }
        // Set back before the two comparisons, because a failing one returns from the function at
        // once.
        qputenv("TARVISK_APP_DIR", app_.path().toUtf8());
        // Not even the "_data" folder may appear, so bad input has to be noticed before the writer
        // prepares its default folder, or the folder has to go again.
        QCOMPARE(QDir(app.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"eski.html"}));
        QCOMPARE(contents(earlier), QByteArray("eski rapor"));
    }

    void file_failures() {
        QTemporaryDir app;
        qputenv("TARVISK_APP_DIR", app.path().toUtf8());
        // The input is always valid, so a failure can come only from the path. The exception type
        // is part of the contract here too.
        const auto fails = [](const std::optional<QString>& path) {
            try {
                report_writer::generate_analysis_report(one_detection(1), Json(), Json(), Json(), Json(), path);
            } catch (const std::runtime_error&) {
                return true;
            }
            return false;
        };
        // A target in a missing folder: nothing made.
        QVERIFY(fails(QDir(app.path()).filePath("yok/alt/r.html")));
        // The writer creates its own "_data/reports" but not the folders of a path it is given; a
        // mistyped path must not leave new folders behind.
        QVERIFY(!QFileInfo::exists(QDir(app.path()).filePath("yok")));
        // A null QString is still a given path, unlike nullopt. It has to fail rather than fall
        // back to the default name.
        QVERIFY(fails(QString()));
        // A folder where the file should be: left as it was.
        QVERIFY(QDir(app.path()).mkpath("klasor/icinde"));
        // The folder has content, so a writer that removed the target before renaming its file
        // would show up in the next check.
        QVERIFY(fails(QDir(app.path()).filePath("klasor")));
        QVERIFY(QFileInfo(QDir(app.path()).filePath("klasor/icinde")).isDir());
        // "_data/reports" (or "_data") a file.
        QVERIFY(QDir(app.path()).mkpath("_data"));
        // The default folder cannot be made when a file stands in its place, at the lower level
        // first and then at the upper one.
        for (const char* blocker : {"_data/reports", "_data"}) {
            // The first round left "_data" as a folder holding its blocker. It has to go before a
            // file of the same name can be created.
            if (QString(blocker) == "_data") QDir(QDir(app.path()).filePath("_data")).removeRecursively();
            QFile f(QDir(app.path()).filePath(blocker));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
            // Closed before the report is attempted, so the byte is on disk and can be compared
            // afterwards.
            f.close();
            QVERIFY2(fails(std::nullopt), blocker);
            // The blocking file belongs to someone else as far as the writer knows, so it is
            // neither replaced nor emptied.
            QCOMPARE(contents(f.fileName()), QByteArray("x"));
        }
        // The last test in the class still hands back the shared folder, so the order of the tests
        // can change without affecting them.
        qputenv("TARVISK_APP_DIR", app_.path().toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestReportWriter)
#include "test_report_writer.moc"
