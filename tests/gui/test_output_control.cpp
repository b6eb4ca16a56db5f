// The reporting tab's exports: the analysis workbook (read back by openpyxl)
// and the coverage GeoJSON (read back by GDAL), run from the ribbon's buttons
// with the save dialog and the outcome boxes scripted.

#include "window/desk_shell.h"

#include "config.h"
#include "support/log_capture.h"
#include "support/store_modal.h"
#include "support/window_test.h"
#include "utils/xlsx_reader.h"
#include "window/strip_widgets.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <cmath>
#include <limits>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

QString src(const QString& rel) { return QStringLiteral(TARVISK_SOURCE_ROOT) + "/" + rel; }

// stdout of a program, or a failure text starting with "!".
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(2000);
        return "!timed out: " + program;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "!" + program + " failed: " + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The workbook as openpyxl reads it: {"sheets": [{"name", "rows": [[[type, value]]]}]}.
Json openpyxl_read(const QString& path) {
    const QString out = run(QStringLiteral("/usr/bin/python3"), {src("tests/support/xlsx_dump.py"), path});
    if (out.startsWith("!")) throw std::runtime_error(out.toStdString());
    return json_text::loads(out.toStdString());
}

std::vector<std::string> sheet_names(const Json& book) {
    std::vector<std::string> names;
    for (const Json& s : book["sheets"]) names.push_back(s["name"].get<std::string>());
    return names;
}

const Json& sheet(const Json& book, const std::string& name) {
    for (const Json& s : book["sheets"])
        if (s["name"] == name) return s["rows"];
    throw std::runtime_error("no sheet " + name);
}

// The values of a row, and their types ("n", "s", "b", "" for empty).
Json values_of(const Json& row) {
    Json v = Json::array();
    for (const Json& c : row) v.push_back(c[1]);
    return v;
}
std::string types_of(const Json& row) {
    std::string t;
    for (const Json& c : row) t += c[0].get<std::string>().empty() ? "." : c[0].get<std::string>();
    return t;
}

RibbonButton* reporting_button(MainWindow& w, const QString& key) {
    for (auto* b : w.tab_reporting->findChildren<RibbonButton*>())
        if (b->serit_anahtari == key) return b;
    return nullptr;
}

// Answers the save dialog with `path` (cancels it for an empty path) and every box with OK.
struct Dialogs {
    store_modal::ModalAnswerer modal;
    QString caption, filter;
    explicit Dialogs(const QString& path) {
        modal.on_dialog = [this, path](QDialog* d) {
            auto* fd = qobject_cast<QFileDialog*>(d);
            caption = d->windowTitle();
            if (fd) filter = fd->nameFilters().join(";;");
            auto* edit = fd ? fd->findChild<QLineEdit*>("fileNameEdit") : nullptr;
            if (!fd || !edit || path.isEmpty()) return d->reject();
            // The replace question belongs to the dialog, not to the command under test.
            fd->setOption(QFileDialog::DontConfirmOverwrite);
            edit->setText(path);
            static_cast<QDialog*>(fd)->accept();
            if (fd->isVisible()) fd->reject();
        };
    }
    QString boxes() const { return modal.summary(); }
};

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Files in a folder beside the ones named (temporary names must not stay behind).
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

Json pt(double lat, double lon, double alt) { return Json{{"lat", lat}, {"lon", lon}, {"alt", alt}}; }

Json coverage(const Json& pos, const Json& az, const Json& cov, const Json& ref = nullptr, const Json& name = nullptr) {
    Json r = Json::object();
    if (!pos.is_null()) r["radar_pos"] = pos;
    if (!name.is_null()) r["radar_name"] = name;
    r["azimuths"] = az;
    r["coverage"] = cov;
    if (!ref.is_null()) r["hedef_referans"] = ref;
    return r;
}

Json azimuths(int n, double step) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(i * step);
    return a;
}
Json same(int n, double km) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(km);
    return a;
}

// The collection dumped at once, indent 2, non-ASCII raw.
std::string whole_dump(const Json& results) {
    json_text::Style st;
    st.indent = 2;
    st.ensure_ascii = false;
    return json_text::dumps(
        Json{{"type", "FeatureCollection"}, {"features", output_control::kapsama_ozellikleri(results)}}, st);
}

}  // namespace

class TestOutputControl : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

private slots:
    void init() {
        test_support::quiet_window_settings();
        config::set("APP_VERSION", "0.1.0");
        output_control::xlsx_kutuphanesi_yok_say(false);
    }

    // ---- workbook ----

    void nothing_at_all_gives_the_information_sheet_only() {
        MainWindow w;
        const QString p = path("bos.xlsx");
        Dialogs d(p);
        QVERIFY(reporting_button(w, "Export_E"));
        reporting_button(w, "Export_E")->click();
        QCOMPARE(d.caption, QString("Excel Olarak Kaydet"));
        QCOMPARE(d.filter, QString("Excel Dosyası (*.xlsx)"));
        QCOMPARE(d.boxes(), "warning:Uyarı:Analiz verisi bulunamadığı için sadece bilgi sayfası oluşturuldu:\n" + p);

        const Json book = openpyxl_read(p);
        QCOMPARE(sheet_names(book), std::vector<std::string>({"Rapor Bilgisi"}));
        const Json& info = sheet(book, "Rapor Bilgisi");
        QCOMPARE(info.size(), std::size_t(2));
        QCOMPARE(values_of(info[0]), Json({"Rapor Tarihi", "Durum", "Uygulama"}));
        QCOMPARE(values_of(info[1])[1], Json("Aktarılacak analiz verisi bulunamadı."));
        QCOMPARE(values_of(info[1])[2], Json("Tarvisk 0.1.0"));
        QCOMPARE(types_of(info[1]), std::string("sss"));

        const auto [has_data, error] = w.write_excel_export(path("direct.xlsx"));
        QVERIFY(!has_data);
        QVERIFY(!error);
        // Routes without points, detections held as a map: still no data sheet.
        w.flight_routes = Json::array({Json{{"name", "A"}}, Json{{"name", "B"}, {"points", Json::array()}}});
        w.detection_results = Json{{"x", Json{{"lat", 1}}}};
        const auto [has2, error2] = w.write_excel_export(path("direct2.xlsx"));
        QVERIFY(!has2);
        QVERIFY(!error2);
        QCOMPARE(sheet_names(openpyxl_read(path("direct2.xlsx"))), std::vector<std::string>({"Rapor Bilgisi"}));
    }

    void sheets_columns_and_values_with_their_types() {
        MainWindow w;
        log_capture::LogCapture logs;
        w.flight_results = Json::object();
        w.flight_results["Kuzey"] = Json{{"route_name", "Kuzey"}, {"total_dist", 12.5}, {"min_alt", 300}, {"max_alt", 900.0}};
        w.flight_results["Eksik"] = Json::object();
        w.flight_routes = Json::array({
            Json{{"name", "Kuzey"}, {"points", {pt(39.5, 30.1, 300), pt(39.6, 30.2, 400), pt(39.7, 30.3, 500)}}},
            Json{{"name", "Boş"}, {"points", Json::array()}},
            Json{{"points", {Json{{"lat", 40.0}, {"lon", 31.0}, {"alt", 100}, {"speed", 0.8}}, pt(40.1, 31.1, NaN)}}},
            Json{{"name", ""}, {"points", {Json{{"lon", INF}}}}},
        });
        const std::string long_text(40000, 'x');
        w.detection_results = Json::array({
            Json{{"radar_name", "=HYPERLINK(\"http://x\",\"y\")"}, {"route_name", "+1"}, {"lat", 39.5},
                 {"lon", 30.1}, {"alt", 300}, {"snr", 14.25}, {"intercepted_by", {"HSS-1"}}},
            Json{{"radar_name", "@x"}, {"route_name", "Rota\x01 🚀"}, {"idx", 7}, {"lat", NaN}, {"snr", "12"},
                 {"alt", true}, {"intercepted_by", Json::array()}},
            Json{{"radar_name", long_text}, {"route_name", Json::array({1, "ç"})}, {"lat", Json{{"a", 1}}},
                 {"snr", nullptr}, {"detection_prob", 0.9}},
            Json{{"radar_name", long_text}},
        });
        w.defense_results = Json::array({
            Json{{"hss_name", "HSS-1"}, {"target_name", "T1"}, {"intercept_time", 42.5}, {"intercept_pos", {39.5, 30.1}}},
            Json::object(),
        });

        const QString p = path("dolu.xlsx");
        Dialogs d(p);
        reporting_button(w, "Export_E")->click();
        QCOMPARE(d.boxes(), "information:Başarılı:Veriler başarıyla kaydedildi:\n" + p);
        QVERIFY(logs.has("[EXCEL] Dışa aktarım tamamlandı: " + p.toStdString()));
        QCOMPARE(logs.count("karakterde kesildi"), 1);

        const Json book = openpyxl_read(p);
        QCOMPARE(sheet_names(book), std::vector<std::string>({"Rapor Bilgisi", "Uçuş Özet", "Uçuş Noktaları",
                                                              "Tespit Sonuçları", "Önleme Sonuçları"}));
        QCOMPARE(values_of(sheet(book, "Rapor Bilgisi")[1])[1], Json("Veri başarıyla aktarıldı."));

        const Json& ozet = sheet(book, "Uçuş Özet");
        QCOMPARE(values_of(ozet[0]), Json({"Rota İsim", "Toplam Mesafe (km)", "Min Yükseklik (m)", "Mak Yükseklik (m)"}));
        QCOMPARE(values_of(ozet[1]), Json({"Kuzey", 12.5, 300, 900}));
        QCOMPARE(types_of(ozet[1]), std::string("snnn"));
        QCOMPARE(values_of(ozet[2]), Json({nullptr, 0, 0, 0}));  // an empty name is an empty cell

        const Json& nokta = sheet(book, "Uçuş Noktaları");
        QCOMPARE(values_of(nokta[0]), Json({"Rota", "Sıra", "Enlem", "Boylam", "Yükseklik (m)", "Hız (Mach)"}));
        QCOMPARE(nokta.size(), std::size_t(1 + 6));
        QStringList order;
        for (std::size_t r = 1; r < nokta.size(); ++r)
            order << QString::fromStdString(values_of(nokta[r])[0].is_null() ? "" : values_of(nokta[r])[0].get<std::string>()) +
                         ":" + QString::number(values_of(nokta[r])[1].get<int>());
        QCOMPARE(order, QStringList({"Kuzey:1", "Kuzey:2", "Kuzey:3", "Rota:1", "Rota:2", ":1"}));
        QCOMPARE(values_of(nokta[4]), Json({"Rota", 1, 40.0, 31.0, 100, 0.8}));
        QCOMPARE(values_of(nokta[1])[5], Json(0));  // no speed: 0
        QCOMPARE(types_of(nokta[5]), std::string("snnn.n"));  // NaN altitude: empty
        QCOMPARE(types_of(nokta[6]), std::string(".n...n"));  // infinite longitude, no lat/alt

        const Json& tespit = sheet(book, "Tespit Sonuçları");
        QCOMPARE(values_of(tespit[0]), Json({"Radar", "Rota", "Sıra", "Enlem", "Boylam", "Yükseklik (m)", "SNR (dB)", "Durum"}));
        // Texts that look like formulas stay texts.
        QCOMPARE(values_of(tespit[1]), Json({"=HYPERLINK(\"http://x\",\"y\")", "+1", nullptr, 39.5, 30.1, 300, 14.25, "Önleme"}));
        QCOMPARE(types_of(tespit[1]), std::string("ss.nnnns"));
        QCOMPARE(values_of(tespit[2])[0], Json("@x"));
        QCOMPARE(values_of(tespit[2])[1], Json("Rota<U+0001> 🚀"));  // a control written out, as the window shows it
        QCOMPARE(values_of(tespit[2])[2], Json(7));
        QCOMPARE(types_of(tespit[2]), std::string("ssn..bss"));
        QCOMPARE(values_of(tespit[2])[6], Json("12"));
        QCOMPARE(values_of(tespit[2])[7], Json("Tespit"));
        QCOMPARE(values_of(tespit[3])[0].get<std::string>(), std::string(32767, 'x'));
        QCOMPARE(values_of(tespit[3])[1], Json("[1,\"ç\"]"));
        QCOMPARE(values_of(tespit[3])[3], Json("{\"a\":1}"));
        QCOMPARE(types_of(tespit[3]), std::string("ss.s...s"));

        const Json& onleme = sheet(book, "Önleme Sonuçları");
        QCOMPARE(values_of(onleme[0]), Json({"HSS İsim", "Hedef", "Önleme Zamanı (s)", "Önleme Konumu"}));
        QCOMPARE(values_of(onleme[1]), Json({"HSS-1", "T1", 42.5, "[39.5,30.1]"}));
        QCOMPARE(values_of(onleme[2]), Json({nullptr, nullptr, 0, nullptr}));

        // The project's own reader sees the same sheets.
        const auto wb = xlsx_reader::Workbook::open(p);
        QCOMPARE(wb.sheet_names(), sheet_names(book));
        QCOMPARE(wb.values(3)[1][0], Json("=HYPERLINK(\"http://x\",\"y\")"));
    }

    void radar_names_and_interception_state() {
        MainWindow w;
        w.radars = Json::array({Json{{"name", "Kuzey"}}, Json{{"name", ""}}, Json::object()});
        struct Case {
            Json det;
            Json radar;
            const char* durum;
        };
        const std::vector<Case> cases = {
            {Json::object(), "Bilinmiyor", "Tespit"},
            {Json{{"radar_name", "Batı"}, {"radar_idx", 0}}, "Batı", "Tespit"},
            {Json{{"radar_name", ""}, {"radar_idx", 2}}, "Radar 3", "Tespit"},
            {Json{{"radar_idx", 0}}, "Kuzey", "Tespit"},
            {Json{{"radar_idx", 1}}, nullptr, "Tespit"},  // a present, empty name: empty cell
            {Json{{"radar_idx", 2.0}}, "Radar 3", "Tespit"},
            {Json{{"radar_idx", 2.5}}, "Bilinmiyor", "Tespit"},
            {Json{{"radar_idx", "2"}}, "Bilinmiyor", "Tespit"},
            {Json{{"radar_idx", true}}, "Bilinmiyor", "Tespit"},
            {Json{{"radar_idx", -1}}, "Bilinmiyor", "Tespit"},
            {Json{{"radar_idx", 3}}, "Bilinmiyor", "Tespit"},
            {Json{{"radar_idx", nullptr}}, "Bilinmiyor", "Tespit"},
            {Json{{"intercepted_by", Json::array()}}, "Bilinmiyor", "Tespit"},
            {Json{{"intercepted_by", {""}}}, "Bilinmiyor", "Önleme"},
            {Json{{"intercepted_by", "x"}}, "Bilinmiyor", "Önleme"},
            {Json{{"intercepted_by", Json::object()}}, "Bilinmiyor", "Tespit"},
            {Json{{"intercepted_by", ""}}, "Bilinmiyor", "Tespit"},
        };
        w.detection_results = Json::array();
        for (const auto& c : cases) w.detection_results.push_back(c.det);
        const auto [has_data, error] = w.write_excel_export(path("radar.xlsx"));
        QVERIFY(has_data);
        QVERIFY(!error);
        const Json book = openpyxl_read(path("radar.xlsx"));
        const Json& rows = sheet(book, "Tespit Sonuçları");
        QCOMPARE(rows.size(), cases.size() + 1);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Json v = values_of(rows[i + 1]);
            QVERIFY2(v[0] == cases[i].radar, (json_text::dumps(cases[i].det) + " -> " + json_text::dumps(v)).c_str());
            QVERIFY2(v[7] == cases[i].durum, json_text::dumps(cases[i].det).c_str());
        }
    }

    void application_version_text() {
        MainWindow w;
        const std::vector<std::pair<Json, std::string>> cases = {
            {" 2.1 ", "Tarvisk 2.1"}, {"", "Tarvisk"}, {"   ", "Tarvisk"}, {Json(Json::value_t::discarded), "Tarvisk"},
            {0, "Tarvisk"},          {false, "Tarvisk"}, {3, "Tarvisk 3"},
        };
        for (const auto& [version, text] : cases) {
            // A discarded value stands for a setting that is missing altogether.
            if (version.is_discarded())
                config::unset("APP_VERSION");
            else
                config::set("APP_VERSION", version);
            QVERIFY(!w.write_excel_export(path("surum.xlsx")).second);
            const Json v = values_of(sheet(openpyxl_read(path("surum.xlsx")), "Rapor Bilgisi")[1]);
            QVERIFY2(v[2] == text, ((version.is_discarded() ? std::string("missing") : json_text::dumps(version)) + " -> " + json_text::dumps(v[2])).c_str());
        }
    }

    void a_second_export_replaces_the_first() {
        MainWindow w;
        const QString p = path("iki.xlsx");
        w.flight_results = Json{{"A", {{"route_name", "A"}}}};
        QVERIFY(w.write_excel_export(p).first);
        const std::string first = values_of(sheet(openpyxl_read(p), "Rapor Bilgisi")[1])[0].get<std::string>();
        QTest::qWait(1100);
        w.flight_results = Json::object();
        const QDateTime before = QDateTime::currentDateTime();
        QVERIFY(!w.write_excel_export(p).first);
        const Json book = openpyxl_read(p);
        QCOMPARE(sheet_names(book), std::vector<std::string>({"Rapor Bilgisi"}));
        const std::string second = values_of(sheet(book, "Rapor Bilgisi")[1])[0].get<std::string>();
        QVERIFY(first != second);
        const QDateTime at = QDateTime::fromString(QString::fromStdString(second), "yyyy-MM-dd HH:mm:ss");
        QVERIFY(at.isValid());
        QVERIFY(std::abs(at.secsTo(before)) <= 2);
        QCOMPARE(entries(dir.path()).filter(".iki.xlsx").size(), 0);
    }

    void bad_records_fail_and_leave_the_earlier_file() {
        struct Case {
            const char* name;
            std::function<void(MainWindow&)> set;
        };
        const std::vector<Case> cases = {
            {"flight_results a list", [](MainWindow& w) { w.flight_results = Json::array({Json{{"route_name", "A"}}}); }},
            {"a summary that is no map", [](MainWindow& w) { w.flight_results = Json{{"A", 5}}; }},
            {"points a map", [](MainWindow& w) { w.flight_routes = Json::array({Json{{"points", {{"a", 1}}}}}); }},
            {"a route that is no map", [](MainWindow& w) { w.flight_routes = Json::array({"Kuzey"}); }},
            {"a point that is no map", [](MainWindow& w) { w.flight_routes = Json::array({Json{{"points", {1}}}}); }},
            {"a detection that is no map", [](MainWindow& w) { w.detection_results = Json::array({Json{{"lat", 1}}, 3}); }},
            {"a defence result that is no map", [](MainWindow& w) { w.defense_results = Json::array({"x"}); }},
        };
        QTemporaryDir own;
        const QString p = own.filePath("eski.xlsx");
        write_all(p, "earlier workbook");
        for (const auto& c : cases) {
            MainWindow w;
            log_capture::LogCapture logs;
            w.detection_results = Json::array({Json{{"radar_name", "R"}}});  // a good sheet before the bad one
            c.set(w);
            const auto [has_data, error] = w.write_excel_export(p);
            QVERIFY2(!has_data, c.name);
            QVERIFY2(error && error->startsWith("Dosya kaydedilirken hata oluştu: "), c.name);
            QVERIFY2(logs.has("Excel kaydetme hatası: "), c.name);
            QVERIFY2(!logs.has("[EXCEL] Dışa aktarım tamamlandı"), c.name);
            QCOMPARE(read_all(p), QByteArray("earlier workbook"));
            QCOMPARE(entries(own.path()), QStringList({"eski.xlsx"}));
        }

        // Through the command: the critical box, and a folder that does not exist.
        MainWindow w;
        const QString missing = own.filePath("yok/klasor/a.xlsx");
        Dialogs d(missing);
        reporting_button(w, "Export_E")->click();
        QVERIFY2(d.boxes().startsWith("critical:Hata:Dosya kaydedilirken hata oluştu: "), qPrintable(d.boxes()));
        QVERIFY(!QFile::exists(missing));
    }

    void a_folder_that_cannot_be_written() {
        QTemporaryDir own;
        write_all(own.filePath("dosya"), "x");
        QStringList targets = {own.filePath("dosya/a.xlsx")};  // the "folder" is a file
        const QString locked = own.filePath("kilitli");
        QDir().mkdir(locked);
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (::geteuid() != 0) targets << locked + "/a.xlsx";  // root writes into read-only folders
        MainWindow w;
        for (const QString& t : targets) {
            const auto [has_data, error] = w.write_excel_export(t);
            QVERIFY2(!has_data, qPrintable(t));
            QVERIFY2(error && error->startsWith("Dosya kaydedilirken hata oluştu: "), qPrintable(t));
        }
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(entries(locked), QStringList());
    }

    void without_the_library_and_cancelled() {
        MainWindow w;
        output_control::xlsx_kutuphanesi_yok_say(true);
        const QString text = "libxlsxwriter kütüphanesi yüklü değil. Excel ihracatı yapılamaz.";
        const auto [has_data, error] = w.write_excel_export(path("yok.xlsx"));
        QVERIFY(!has_data);
        QCOMPARE(error.value_or(""), text);
        QVERIFY(!QFile::exists(path("yok.xlsx")));
        {
            Dialogs d(path("yok.xlsx"));
            reporting_button(w, "Export_E")->click();
            QCOMPARE(d.boxes(), "warning:Hata:" + text);
            QCOMPARE(d.modal.dialogs_seen, 0);
        }
        output_control::xlsx_kutuphanesi_yok_say(false);
        Dialogs d("");
        reporting_button(w, "Export_E")->click();
        QCOMPARE(d.modal.dialogs_seen, 1);
        QCOMPARE(d.boxes(), QString());
        QCOMPARE(entries(dir.path()).filter("yok").size(), 0);
    }

    // ---- coverage GeoJSON ----

    void geojson_without_coverage_or_cancelled() {
        MainWindow w;
        {
            Dialogs d(path("x.geojson"));
            reporting_button(w, "Export_F")->click();
            QCOMPARE(d.boxes(), QString("warning:Uyarı:Kayıt edilecek kapsama analizi sonucu bulunamadı."));
            QCOMPARE(d.modal.dialogs_seen, 0);
        }
        w.coverage_results = Json::array({coverage(nullptr, azimuths(4, 90), Json{{"1000", same(4, 10)}})});
        Dialogs d("");
        reporting_button(w, "Export_F")->click();
        QCOMPARE(d.modal.dialogs_seen, 1);
        QCOMPARE(d.boxes(), QString());
        QVERIFY(!QFile::exists(path("x.geojson")));
    }

    void geojson_features_rings_and_properties() {
        MainWindow w;
        // A: no radar_pos, four altitudes; B: a named radar with the reference "fl".
        Json a_cov = Json::object();
        a_cov["1000"] = Json::array({0.1, 0.1, 0.1, 0.1});
        a_cov["2000"] = Json::array({5.0, 5.0, -3.0, 5.0, 5.0});      // negative skipped, one too many
        a_cov["3000"] = Json::array({5.0, 0.0, 5.0});                  // 0 skipped: two vertices, no feature
        a_cov["4000"] = Json::array({7.0, 7.0, 7.0});                  // shorter than the azimuths
        Json b_cov = Json::object();
        b_cov["3048"] = same(4, 20);
        w.coverage_results = Json::array({coverage(nullptr, azimuths(4, 90), a_cov, ""),
                                          coverage(Json{{"lat", 39.9}, {"lon", 32.8}}, azimuths(4, 90), b_cov, "fl", "Gölbaşı")});
        const QString p = path("kapsama.geojson");
        Dialogs d(p);
        reporting_button(w, "Export_F")->click();
        QCOMPARE(d.caption, QString("Harita (GIS) Olarak Kaydet"));
        QCOMPARE(d.filter, QString("GeoJSON Dosyası (*.geojson)"));
        QCOMPARE(d.boxes(), "information:Başarılı:Harita verisi (GIS) kaydedildi:\n" + p + "\n(QGIS ile açılabilir)");

        const QByteArray bytes = read_all(p);
        // Written a feature at a time, the text is the one dump of the whole collection.
        QCOMPARE(bytes, QByteArray::fromStdString(whole_dump(w.coverage_results)));
        QVERIFY(bytes.contains("\"Tip\": \"Kapsama Alanı\""));
        QVERIFY(bytes.contains("\"Yükseklik_AGL\": \"1000m\""));
        QVERIFY(!bytes.contains("\\u"));
        QVERIFY(bytes.startsWith("{\n  \"type\": \"FeatureCollection\",\n  \"features\": ["));
        const Json doc = json_text::loads(bytes.toStdString());
        const Json& f = doc["features"];
        QCOMPARE(f.size(), std::size_t(4));
        QCOMPARE(test_support::keys_of(f[0]), std::vector<std::string>({"type", "properties", "geometry"}));
        QCOMPARE(test_support::keys_of(f[0]["properties"]),
                 std::vector<std::string>({"Radar", "Hedef", "Hedef_Referans", "Tip", "Yükseklik_AGL"}));
        QCOMPARE(f[0]["properties"], Json({{"Radar", "Radar"}, {"Hedef", "1000 m AGL"}, {"Hedef_Referans", "AGL"},
                                           {"Tip", "Kapsama Alanı"}, {"Yükseklik_AGL", "1000m"}}));
        // 0.1 km due north of (0, 0); the ring closes on its first vertex.
        const Json& ring = f[0]["geometry"]["coordinates"][0];
        QCOMPARE(f[0]["geometry"]["type"], Json("Polygon"));
        QCOMPARE(ring.size(), std::size_t(5));
        QCOMPARE(ring[0][0].get<double>(), 0.0);
        QVERIFY(std::abs(ring[0][1].get<double>() - 0.00089932) < 1e-8);
        QVERIFY(std::abs(ring[1][0].get<double>() - 0.00089932) < 1e-8);  // east, on the equator
        QCOMPARE(ring[4], ring[0]);
        // Vertices of azimuths 0, 90 and 270 for 2000 (180 had -3), in azimuth order.
        QCOMPARE(f[1]["properties"]["Hedef"], Json("2000 m AGL"));
        QCOMPARE(f[1]["geometry"]["coordinates"][0].size(), std::size_t(3 + 1));
        QVERIFY(f[1]["geometry"]["coordinates"][0][1][0].get<double>() > 0);  // 90 degrees: east
        QVERIFY(f[1]["geometry"]["coordinates"][0][2][0].get<double>() < 0);  // 270 degrees: west
        QCOMPARE(f[2]["properties"]["Hedef"], Json("4000 m AGL"));
        QCOMPARE(f[2]["geometry"]["coordinates"][0].size(), std::size_t(3 + 1));
        QCOMPARE(f[3]["properties"], Json({{"Radar", "Gölbaşı"}, {"Hedef", "FL100"}, {"Hedef_Referans", "STD"},
                                           {"Tip", "Kapsama Alanı"}}));
        const double north = f[3]["geometry"]["coordinates"][0][0][1].get<double>();
        QVERIFY(north > 39.9 + 0.17 && north < 39.9 + 0.19);  // 20 km ≈ 0.18°

        // GDAL reads the same features.
        const QString info = run("ogrinfo", {"-ro", "-al", "-so", p});
        QVERIFY2(info.contains("Feature Count: 4"), qPrintable(info));
        const QString csv = run("ogr2ogr", {"-f", "CSV", "/vsistdout/", p, "-lco", "GEOMETRY=AS_WKT"});
        QVERIFY2(!csv.startsWith("!"), qPrintable(csv));
        const QStringList lines = csv.trimmed().split('\n');
        QCOMPARE(lines.size(), 5);
        QVERIFY2(lines[0].contains("Radar,Hedef,Hedef_Referans,Tip,Yükseklik_AGL"), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith("\"POLYGON ((0") && lines[1].contains(" 0.0008993216"), qPrintable(lines[1]));
        QVERIFY2(lines[1].endsWith(",Radar,1000 m AGL,AGL,Kapsama Alanı,1000m"), qPrintable(lines[1]));
        QVERIFY2(lines[4].endsWith(",Gölbaşı,FL100,STD,Kapsama Alanı,"), qPrintable(lines[4]));
    }

    void geojson_sector_and_empty_collection() {
        MainWindow w;
        Json az = Json::array();
        for (int a = 30; a <= 90; a += 10) az.push_back(a);
        w.coverage_results = Json::array({coverage(Json{{"lat", 39.0}, {"lon", 32.0}}, az, Json{{"500", same(7, 10)}}, "MSL")});
        const QString p = path("sektor.geojson");
        {
            Dialogs d(p);
            reporting_button(w, "Export_F")->click();
            QVERIFY(d.boxes().startsWith("information:Başarılı:"));
        }
        const Json f = json_text::loads(read_all(p).toStdString())["features"];
        QCOMPARE(f.size(), std::size_t(1));
        QVERIFY(!f[0]["properties"].contains("Yükseklik_AGL"));
        QCOMPARE(f[0]["properties"]["Hedef"], Json("500 m MSL"));
        const Json& ring = f[0]["geometry"]["coordinates"][0];
        // The arc's seven vertices and the first again: the radar is no vertex.
        QCOMPARE(ring.size(), std::size_t(8));
        QCOMPARE(ring[7], ring[0]);
        for (const Json& v : ring) QVERIFY(!(v[0] == 32.0 && v[1] == 39.0));
        const auto first = output_control::hedef_nokta(39.0, 32.0, 30, 10);
        QCOMPARE(ring[0][0].get<double>(), first.first);
        QCOMPARE(ring[0][1].get<double>(), first.second);

        // No altitude gives three vertices: an empty collection, still a success.
        w.coverage_results = Json::array({coverage(nullptr, azimuths(4, 90), Json{{"500", {1.0, 1.0, 0.0, -1.0}}})});
        Dialogs d(p);
        reporting_button(w, "Export_F")->click();
        QVERIFY(d.boxes().startsWith("information:Başarılı:"));
        const Json doc = json_text::loads(read_all(p).toStdString());
        QCOMPARE(doc, Json({{"type", "FeatureCollection"}, {"features", Json::array()}}));
        QCOMPARE(read_all(p), QByteArray::fromStdString(whole_dump(w.coverage_results)));
        QVERIFY(run("ogrinfo", {"-ro", "-al", "-so", p}).contains("Feature Count: 0"));
    }

    void geojson_bad_input_keeps_the_earlier_file() {
        const Json az = azimuths(4, 90);
        struct Case {
            const char* name;
            Json results;
        };
        const std::vector<Case> cases = {
            {"a range as text", Json::array({coverage(nullptr, az, Json{{"1000", {5.0, "5", 5.0, 5.0}}})})},
            {"a null range", Json::array({coverage(nullptr, az, Json{{"1000", {5.0, nullptr, 5.0, 5.0}}})})},
            {"a NaN range", Json::array({coverage(nullptr, az, Json{{"1000", {5.0, NaN, 5.0, 5.0}}})})},
            {"an infinite range", Json::array({coverage(nullptr, az, Json{{"1000", {5.0, INF, 5.0, 5.0}}})})},
            {"coverage a list", Json::array({coverage(nullptr, az, Json::array({same(4, 5)}))})},
            {"ranges a map", Json::array({coverage(nullptr, az, Json{{"1000", {{"a", 1}}}})})},
            {"radar_pos a text", Json::array({coverage("39,32", az, Json{{"1000", same(4, 5)}})})},
            {"latitude NaN", Json::array({coverage(Json{{"lat", NaN}, {"lon", 0}}, az, Json{{"1000", same(4, 5)}})})},
            {"latitude a text", Json::array({coverage(Json{{"lat", "39"}, {"lon", 0}}, az, Json{{"1000", same(4, 5)}})})},
            {"an altitude key abc", Json::array({coverage(nullptr, az, Json{{"abc", same(4, 5)}})})},
            {"a result that is no map", Json::array({5})},
            {"coverage_results a map", Json{{"a", coverage(nullptr, az, Json{{"1000", same(4, 5)}})}}},
        };
        QTemporaryDir own;
        const QString p = own.filePath("eski.geojson");
        write_all(p, "earlier map");
        for (const auto& c : cases) {
            MainWindow w;
            log_capture::LogCapture logs;
            w.coverage_results = c.results;
            const Json before = w.coverage_results;
            Dialogs d(p);
            reporting_button(w, "Export_F")->click();
            QVERIFY2(d.boxes().startsWith("critical:Hata:Dosya kaydedilirken hata oluştu:\n"),
                     qPrintable(QString(c.name) + ": " + d.boxes()));
            QVERIFY2(logs.has("GIS kaydetme hatası: "), c.name);
            QCOMPARE(read_all(p), QByteArray("earlier map"));
            QCOMPARE(entries(own.path()), QStringList({"eski.geojson"}));
            QVERIFY(w.coverage_results == before || c.name == std::string("a NaN range") ||
                    c.name == std::string("latitude NaN"));  // NaN never equals itself
        }
        // A folder that does not exist.
        MainWindow w;
        w.coverage_results = Json::array({coverage(nullptr, az, Json{{"1000", same(4, 5)}})});
        Dialogs d(own.filePath("yok/a.geojson"));
        reporting_button(w, "Export_F")->click();
        QVERIFY2(d.boxes().startsWith("critical:Hata:Dosya kaydedilirken hata oluştu:\n"), qPrintable(d.boxes()));
    }
};

QTEST_MAIN(TestOutputControl)
#include "test_output_control.moc"
