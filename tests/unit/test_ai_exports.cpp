// The assistant's result export and zone-alert tools against a window that
// records what they asked of it, with the real zone-alert cleaning.

#include "ai_agent/context.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "ai_agent/tools_exports.h"
#include "config.h"
#include "managers/zone_alert_control.h"
#include "support/log_capture.h"
#include "utils/helpers.h"
#include "utils/json_text.h"
#include "views/doc_viewer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Stands in for the program that opens files on the desktop. The path is recorded before `ok` is
// returned, so a refused opening shows up in `opened` as well. `init` installs it for each test,
// and no real browser starts.
struct RecordingOpener : doc_viewer::DesktopOpener {
    bool ok = true;
    QStringList opened;
    bool open(const QString& path) override {
        opened << path;
        return ok;
    }
};

// The window as the tools see it; zone changes act on `zones` as the manager does.
struct FakeWindow : ToolHost {
    // The defaults describe a window with no results: empty lists, an empty map of flights and a
    // null `defense`. `_result_inventory` must answer an empty object for exactly this state, so a
    // test fills only the fields it is about.
    Json det = Json::array(), cov = Json::array(), flights = Json::object(), routes = Json::array(), defense;
    Json shapes = Json::array(), last, openaip = Json::object();
    Json zones = Json::array();
    // Each `offers_` flag set to false makes the matching method answer as a window without that
    // interface does: nullopt for the report, false for storing, deleting and switching. `ready`
    // only decides what `is_cesium_ready` says; zones can still be stored when it is false.
    bool offers_report = true, offers_excel = true, offers_store = true, offers_switch = true, ready = true;
    std::optional<std::string> report_path = std::string("/tmp/raporlar/rapor_20240131_142501.html");
    std::optional<std::string> report_error;
    bool excel_data = true;
    std::optional<std::string> excel_error;
    // What the tools asked for, in order. A test that expects a refusal checks that this stays
    // empty, which proves that the tool gave up before it reached the window and not merely that
    // it answered with an error.
    std::vector<std::string> events;
    std::vector<std::string> written;
    std::vector<Json> page_calls;

    Json detection_results() const override { return det; }
    Json coverage_results() const override { return cov; }
    Json flight_results() const override { return flights; }
    Json flight_routes() const override { return routes; }
    Json defense_results() const override { return defense; }
    Json custom_shapes() const override { return shapes; }
    Json last_drawn_shape() const override { return last; }
    Json openaip_data() const override { return openaip; }

    // Three outcomes: nullopt when the window has no report interface, an answer holding only an
    // error, or one holding only a path. The event is recorded before the error is looked at, so a
    // failed report still counts as asked for.
    std::optional<ExportAnswer> build_analysis_report() override {
        if (!offers_report) return std::nullopt;
        events.push_back("report");
        return ExportAnswer(report_error ? std::nullopt : report_path, report_error);
    }
    // As the window does: the process's desktop opener.
    std::optional<bool> open_with_desktop(const std::string& path) override {
        // `init` has put the recording opener in this place, so the answer follows its `ok`. The
        // optional is filled either way: this window does offer opening, and false means that the
        // opening failed.
        return doc_viewer::desktop_opener().open(QString::fromStdString(path));
    }
    bool offers_excel_export() const override { return offers_excel; }
    // Creates a real file, because the tool finds a free file name by what already lies in the
    // folder. An `excel_error` returns before anything is written. `excel_data` false still leaves
    // the file behind and only tells the caller that no analysis data went into it.
    std::optional<std::pair<bool, std::optional<std::string>>> write_excel_export(const std::string& path) override {
        events.push_back("excel");
        if (excel_error) return std::make_pair(false, excel_error);
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::WriteOnly)) return std::make_pair(false, std::optional<std::string>("açılamadı"));
        f.write("PK");
        written.push_back(path);
        return std::make_pair(excel_data, std::optional<std::string>());
    }

    Json bolge_uyarilari() const override { return zones; }
    // The whole list is replaced by its cleaned form, and true says only that storing is offered.
    // A definition that the cleaning drops is simply missing afterwards, so the caller has to look
    // at the stored list to learn whether its zone was accepted.
    bool bolge_uyarilarini_kaydet(const Json& liste) override {
        if (!offers_store) return false;
        zones = zone_alert::tanimlari_temizle(liste);
        events.push_back("store");
        return true;
    }
    bool bolge_uyarisi_sil(const std::string& key) override {
        if (!offers_switch) return false;
        Json kept = Json::array();
        for (const Json& d : zones)
            if (d["anahtar"] != key) kept.push_back(d);
        // Nothing was filtered out, so no definition has this key. The list stays as it was and no
        // event is recorded.
        if (kept.size() == zones.size()) return false;
        zones = kept;
        events.push_back("delete:" + key);
        return true;
    }
    // Changes the entry in place, so its position and other fields stay. The stored list is not
    // cleaned again here. An unknown key ends in false with no event.
    bool bolge_uyarisi_aktif_yap(const std::string& key, bool on) override {
        if (!offers_switch) return false;
        for (Json& d : zones)
            if (d["anahtar"] == key) {
                d["aktif"] = on;
                events.push_back(std::string(on ? "on:" : "off:") + key);
                return true;
            }
        return false;
    }
    bool is_cesium_ready() const override { return ready; }
    // Keeps both arguments together, so a test can compare the definition sent to the page with
    // the list sent beside it and with what the window has stored.
    bool define_zone_alert_on_page(const Json& definition, const Json& liste) override {
        page_calls.push_back(Json{{"definition", definition}, {"list", liste}});
        return true;
    }
};

// Points are latitude first, the order used in airspace data, while stored definitions are
// longitude first. For (41.0, 29.0) the corners are [41.0, 29.0], [41.1, 29.0] and [41.1, 29.2],
// which is the ring in `definition` with each pair swapped.
Json ring_latlon(double lat, double lon) {
    return Json::array({Json::array({lat, lon}), Json::array({lat + 0.1, lon}), Json::array({lat + 0.1, lon + 0.2})});
}

// Keys in `extra` replace the defaults, so a test can pass its own ring or an empty name. There is
// no "lower" or "upper" unless given, which leaves the airspace with missing limits.
Json airspace(const std::string& name, const std::string& id, Json extra = Json::object()) {
    Json a{{"name", name}, {"id", id}, {"ring", ring_latlon(41.0, 29.0)}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
}

// A saved drawing; `height` 0 leaves the extruded height out.
Json shape(const std::string& id, const std::string& name, double height = 0) {
    Json props{{"name", name}};
    if (height != 0) props["extrudedHeight"] = height;
    // GeoJSON form: a list of rings, one level deeper than an airspace's ring, with longitude
    // first in each point. The id is the bare one; the zone key made from it carries the prefix
    // "shape_", as in "shape_s1".
    return Json{{"id", id},
                {"geometry",
                 {{"type", "Polygon"},
                  {"coordinates", Json::array({Json::array({Json::array({32.0, 39.0}), Json::array({33.0, 39.0}),
                                                            Json::array({33.0, 40.0})})})}}},
                {"properties", props}};
}

// A definition running from GND (0 ft AGL) to FL095 (9500 ft STD), active and with a blank label.
// `extra` replaces single fields. It has not been through the cleaning yet, which is why tests
// wrap it in `stored` before giving it to a window.
Json definition(const std::string& key, const std::string& name, Json extra = Json::object()) {
    Json d{{"anahtar", key},
           {"ad", name},
           {"halka", Json::array({Json::array({29.0, 41.0}), Json::array({29.0, 41.1}), Json::array({29.2, 41.1})})},
           {"alt", {{"ft", 0}, {"ref", "AGL"}}},
           {"ust", {{"ft", 9500}, {"ref", "STD"}}},
           {"etiket", ""},
           {"aktif", true}};
    for (auto& [k, v] : extra.items()) d[k] = v;
    return d;
}

// Puts a list through the same cleaning that the fake window's store uses. A list prepared this
// way can be compared directly with `zones` after a call, without differences that come from the
// cleaning alone.
Json stored(const Json& list) { return zone_alert::tanimlari_temizle(list); }

// Keys and names both carry the index, from 0 to n - 1, so "Bölge 39" is the fortieth entry. The
// tests on the 40 entry cut and on the full store rely on that numbering.
Json many_definitions(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) out.push_back(definition("openaip_asp_" + std::to_string(i), "Bölge " + std::to_string(i)));
    return stored(out);
}

// The selection is held by the process and not by the window, so it would carry over into the next
// test if `init` and `cleanup` did not clear it.
void select(const Json& entity) { context::selection_context().set_entity(entity); }

// Goes straight to the tool body. There is no approval check, no schema check and no filling in of
// defaults here, so left-out arguments are really absent. `only_list_runs_unasked` covers the way
// through the registry.
Json call(FakeWindow& w, Json args) { return tools::zone_alert(w, args); }

// The answers are compared with these texts in full, so a change of wording in the tool has to be
// made here too.
const std::string FORMAT_ERROR =
    R"~(format zorunlu ve şunlardan biri olmalı: "report" (HTML rapor) veya "excel" (xlsx tablo). Kullanıcıya hangisini istediğini sor.)~";
const std::string ACTION_ERROR = R"~(action zorunlu: "list", "add", "enable", "disable" ya da "delete".)~";

}  // namespace

// Each test builds its own `FakeWindow`, while the desktop opener, the configuration, the export
// seams and the selection are shared by the process. Qt Test calls `init` and `cleanup` around
// each test function and each data row, and these two put the shared state back.
class TestAiExports : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    RecordingOpener opener;

    // Only names the folder and never creates it. Since `init` removes it as well, its existence
    // after a call shows that the tool made it.
    QString export_dir() const { return tmp.filePath("cikti"); }

private slots:
    void init() {
        QVERIFY(tmp.isValid());
        // The temporary folder lives as long as the test object. Workbooks left by an earlier test
        // would otherwise add to the file count and push new names on to a higher number.
        QDir(export_dir()).removeRecursively();
        config::set("AI_EXPORT_DIR", export_dir().toStdString());
        // Assigning a fresh value clears the record and sets `ok` back to true while the object
        // stays at the same address, which is the one handed over on the next line.
        opener = RecordingOpener();
        doc_viewer::set_desktop_opener(&opener);
        tools::reset_export_seams();
        context::selection_context().clear();
    }
    // A failed QCOMPARE or QVERIFY returns from the test at once, so resets written at the end of
    // a test could be skipped. Qt calls this slot after a failure too.
    void cleanup() {
        doc_viewer::set_desktop_opener(nullptr);
        config::reset_overrides();
        tools::reset_export_seams();
        context::selection_context().clear();
    }

    // ---- result export ----

    void format_words_data() {
        QTest::addColumn<QString>("format");
        // Set when `format` is to be passed as null instead of as a text. The tool must refuse
        // both with the same message, which lists the two choices and asks for the user's wish.
        QTest::addColumn<bool>("absent");
        QTest::addColumn<QString>("branch");
        QTest::newRow("Analiz Raporu") << "Analiz Raporu" << false << "report";
        QTest::newRow("HTML") << "HTML" << false << "report";
        QTest::newRow("rapor") << "rapor" << false << "report";
        QTest::newRow("report") << "report" << false << "report";
        QTest::newRow("XLSX") << "XLSX" << false << "excel";
        QTest::newRow("Tablo") << "Tablo" << false << "excel";
        QTest::newRow("excel") << "excel" << false << "excel";
        QTest::newRow("pdf") << "pdf" << false << "error";
        QTest::newRow("empty") << "" << false << "error";
        QTest::newRow("absent") << "" << true << "error";
    }
    void format_words() {
        QFETCH(QString, format);
        QFETCH(bool, absent);
        QFETCH(QString, branch);
        FakeWindow w;
        // One detection point gives the Excel branch something to export. Without it the three
        // Excel rows would end in the "no data" error and have no `format` in their answer.
        w.det = Json::array({Json{{"lat", 1}}});
        const Json args = absent ? Json{{"format", nullptr}} : Json{{"format", format.toStdString()}};
        const Json r = tools::export_results(w, args);
        if (branch == "error") {
            QCOMPARE(r, (Json{{"error", FORMAT_ERROR}}));
            QVERIFY(w.events.empty());
        } else {
            QCOMPARE(r.value("format", ""), branch.toStdString());
            // Exactly one event: choosing one format must not start the other export as well.
            QCOMPARE(w.events, std::vector<std::string>{branch == "report" ? "report" : "excel"});
        }
    }

    void report_is_opened_and_answered() {
        FakeWindow w;
        w.cov = Json::array({Json::object()});
        log_capture::LogCapture logs;
        const Json r = tools::_export_report(w);
        // The path from the window is split: the part after the last slash becomes `file` and the
        // rest `directory`. `contents` names only the coverage list, which holds one entry,
        // because the other results are empty. Comparing dumped text checks how values are
        // written, not just that they are equal.
        QCOMPARE(r.dump(), Json({{"created", true},
                                 {"format", "report"},
                                 {"file", "rapor_20240131_142501.html"},
                                 {"directory", "/tmp/raporlar"},
                                 {"contents", {{"coverage_results", 1}}},
                                 {"note", "HTML rapor oluşturuldu ve tarayıcıda açıldı."}})
                               .dump());
        QCOMPARE(opener.opened, QStringList{"/tmp/raporlar/rapor_20240131_142501.html"});
        QVERIFY(logs.has("YZ ajanı analiz raporu üretti: /tmp/raporlar/rapor_20240131_142501.html"));

        // A browser that does not start: the note says so and names the file.
        opener.ok = false;
        // The report exists although nothing could be opened, so this is still an answer with a
        // note and not an error. The full path goes into the note so that the user can open the
        // file by hand.
        const Json r2 = tools::_export_report(w);
        QCOMPARE(r2["note"], Json("HTML rapor oluşturuldu; tarayıcı açılamadı: /tmp/raporlar/rapor_20240131_142501.html"));
        QVERIFY(logs.has("Rapor tarayıcıda açılamadı"));
    }

    void report_refusals() {
        FakeWindow w;
        w.report_error = "Rapor oluşturmak için önce bir analiz çalıştırın (Tespit veya Kapsama Analizi).";
        // The window's own error text comes through word for word. The tool does not refuse by
        // itself on an empty inventory here; it lets the window decide whether there is enough for
        // a report.
        QCOMPARE(tools::_export_report(w),
                 (Json{{"error", "Rapor oluşturmak için önce bir analiz çalıştırın (Tespit veya Kapsama Analizi)."}}));
        w.offers_report = false;
        QCOMPARE(tools::_export_report(w), (Json{{"error", "Uygulama rapor arayüzünü sunmuyor."}}));
        QVERIFY(opener.opened.isEmpty());
    }

    void coverage_only_goes_to_the_report() {
        FakeWindow w;
        w.cov = Json::array({Json::object(), Json::object()});
        // Coverage results have no place in the workbook, so two of them still count as nothing to
        // export. The error points to the report format, and the last check shows that the same
        // window can produce that report.
        const Json r = tools::_export_excel(w);
        QCOMPARE(r["error"].get<std::string>(),
                 std::string(R"~(Excel'e aktarılacak veri yok (uçuş rotası, tespit veya önleme sonucu bulunamadı). Önce tespit analizi çalıştırılmalı. Not: kapsama sonuçları Excel'e değil HTML rapora (format="report") girer.)~"));
        QVERIFY(!QDir(export_dir()).exists());  // nothing to write: no folder either
        QVERIFY(w.events.empty());
        QCOMPARE(tools::_export_report(w)["created"], Json(true));
    }

    void workbook_written_and_named() {
        FakeWindow w;
        w.det = Json::array();
        for (int i = 0; i < 250; ++i) w.det.push_back(Json{{"i", i}});
        // Flights are a map from route to results, and the count is the number of routes. Both
        // entries are empty lists, yet `flight_results` is 2.
        w.flights = Json{{"R1", Json::array()}, {"R2", Json::array()}};
        // Fixes the time stamp used in file names. The three exports below then fall in the same
        // second whatever the clock says, which is the case the numbered names exist for.
        tools::export_seams().zaman_damgasi = [] { return std::string("20240131_142501"); };
        log_capture::LogCapture logs;
        const Json r = tools::_export_excel(w);
        const std::string dir = export_dir().toStdString();
        QCOMPARE(r.dump(), Json({{"created", true},
                                 {"format", "excel"},
                                 {"file", "disa_aktarim_20240131_142501.xlsx"},
                                 {"directory", dir},
                                 {"contents", {{"detection_points", 250}, {"flight_results", 2}}},
                                 {"note", "Excel dosyası oluşturuldu."}})
                               .dump());
        QVERIFY(logs.has("YZ ajanı Excel dışa aktarımı yaptı: " + dir + "/disa_aktarim_20240131_142501.xlsx"));

        // The same second again: a second file beside the first, none replaced.
        const Json r2 = tools::_export_excel(w);
        // The plain name is taken by the first file, so the second export gets the ending "_2" and
        // the third "_3". This works only because the fake window really writes each file.
        QCOMPARE(r2["file"], Json("disa_aktarim_20240131_142501_2.xlsx"));
        QCOMPARE(tools::_export_excel(w)["file"], Json("disa_aktarim_20240131_142501_3.xlsx"));
        QCOMPARE(QDir(export_dir()).entryList(QDir::Files).size(), 3);
    }

    void routes_without_analysis_leave_an_empty_workbook() {
        FakeWindow w;
        // A route alone counts as something to export, so the check before writing passes. Whether
        // analysis data went into the file is known only from the writer's answer, and that turns
        // the result into an error.
        w.routes = Json::array({Json{{"name", "R"}}});
        w.excel_data = false;
        const Json r = tools::_export_excel(w);
        QCOMPARE(r, (Json{{"error", "Dosya yazıldı ama içine aktarılacak analiz verisi bulunamadı."}}));
        QCOMPARE(w.written.size(), std::size_t(1));
        // The file stays on disk although the tool answers with an error; the message itself says
        // that the file was written.
        QVERIFY(QFile::exists(QString::fromStdString(w.written[0])));
    }

    void workbook_refusals_data() {
        QTest::addColumn<QString>("case_");
        // Holds only the beginning of the error, because the folder messages go on after the colon
        // with text that depends on the path or the system.
        QTest::addColumn<QString>("error");
        QTest::newRow("empty folder setting") << "empty" << "Çıktı dizini oluşturulamadı: ";
        QTest::newRow("folder is a file") << "file" << "Çıktı dizini oluşturulamadı: ";
        QTest::newRow("writer error") << "writer" << "Dosya kaydedilirken hata oluştu: disk dolu";
        QTest::newRow("not offered") << "offer" << "Uygulama Excel dışa aktarma arayüzünü sunmuyor.";
    }
    void workbook_refusals() {
        QFETCH(QString, case_);
        QFETCH(QString, error);
        FakeWindow w;
        // One detection point gets the export past the "no data" check, so that each row fails at
        // the later step it is named after.
        w.det = Json::array({Json::object()});
        if (case_ == "empty") config::set("AI_EXPORT_DIR", "");
        // A plain file stands where the export folder should be, so the directory cannot be
        // created and the tool has to answer before it asks the window to write.
        if (case_ == "file") {
            QFile f(tmp.filePath("bir_dosya"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            config::set("AI_EXPORT_DIR", tmp.filePath("bir_dosya").toStdString());
        }
        if (case_ == "writer") w.excel_error = "Dosya kaydedilirken hata oluştu: disk dolu";
        if (case_ == "offer") w.offers_excel = false;
        const Json r = tools::_export_excel(w);
        QVERIFY2(r.size() == 1 && r.contains("error"), r.dump().c_str());
        QVERIFY2(QString::fromStdString(r["error"].get<std::string>()).startsWith(error), r.dump().c_str());
        if (case_ != "writer") QVERIFY(w.written.empty());
    }

    void export_folder_beside_the_program() {
        const std::string app = config::get_app_dir();
        // `init` has pointed the setting at the temporary folder. That override has to go before
        // the built-in default can be seen.
        config::set("AI_EXPORT_DIR", nullptr);
        config::unset("AI_EXPORT_DIR");
        QCOMPARE(tools::_export_dir(), app + "/_data/exports");
        config::set("AI_EXPORT_DIR", "ciktilar/yz");
        // A relative setting is joined to the program's folder and not to the current working
        // directory, so the result does not depend on where the program was started. An absolute
        // path is used unchanged.
        QCOMPARE(tools::_export_dir(), app + "/ciktilar/yz");
        config::set("AI_EXPORT_DIR", "/var/tmp/x");
        QCOMPARE(tools::_export_dir(), std::string("/var/tmp/x"));
    }

    // Empty results leave no key at all instead of a 0. Here the coverage list and the flight map
    // are empty and missing from the answer, while 250 points, 2 routes and the single defense
    // value are counted.
    void inventory_counts_and_leaves_out() {
        FakeWindow w;
        QCOMPARE(tools::_result_inventory(w), Json::object());
        w.det = Json::array();
        for (int i = 0; i < 250; ++i) w.det.push_back(Json::object());
        w.cov = Json::array();
        w.flights = Json::object();
        w.routes = Json::array({Json::object(), Json::object()});
        w.defense = Json(true);  // not a list: counts one
        QCOMPARE(tools::_result_inventory(w).dump(),
                 Json({{"detection_points", 250}, {"flight_routes", 2}, {"defense_results", 1}}).dump());
    }

    // ---- zone references ----

    void zone_by_name_data() {
        QTest::addColumn<QString>("shapes");
        QTest::addColumn<QString>("airspaces");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("key");  // or the error's beginning
        // A key is a prefix plus the record's id: shape "s1" gives "shape_s1" and airspace "a1"
        // gives "openaip_asp_a1". Both names match the query in full here once case is ignored,
        // and the drawing wins.
        QTest::newRow("shape before airspace") << "Ankara" << "ANKARA" << "ankara" << "shape_s1";
        // A full match in the second list beats a partial match in the first. If drawings were
        // searched completely before airspaces, "ankara" would end at "Ankara kuzey".
        QTest::newRow("exact airspace before partial shape") << "Ankara kuzey" << "ANKARA" << "ankara" << "openaip_asp_a1";
        // Names are compared in a folded form: a hyphen equals a blank, case does not matter, and
        // the next row shows that "ç" equals "c".
        QTest::newRow("hyphen and blank") << "" << "KUZEY TMA" << "Kuzey-TMA" << "openaip_asp_a1";
        QTest::newRow("Turkish letters") << "" << "CORLU" << "çorlu" << "openaip_asp_a1";
        QTest::newRow("partial airspace") << "" << "ANKARA TMA" << "ankara" << "openaip_asp_a1";
        QTest::newRow("not found, airspaces loaded")
            << "" << "CORLU" << "Konya" << "'Konya' adında hava sahası ya da çizim bulunamadı.";
        // The advice to switch on the airspace layer appears only when no airspaces are loaded.
        // The drawing that is present does not change that, and in the row above, with an airspace
        // loaded, the advice is left out.
        QTest::newRow("not found, none loaded")
            << "Ankara" << "" << "Konya"
            << "'Konya' adında hava sahası ya da çizim bulunamadı. OpenAIP hava sahaları yüklü değil; toggle_layer ile "
               "'hava sahaları' katmanını aç.";
    }
    void zone_by_name() {
        QFETCH(QString, shapes);
        QFETCH(QString, airspaces);
        QFETCH(QString, query);
        QFETCH(QString, key);
        FakeWindow w;
        if (!shapes.isEmpty()) w.shapes.push_back(shape("s1", shapes.toStdString()));
        if (!airspaces.isEmpty()) w.openaip["airspaces"] = Json::array({airspace(airspaces.toStdString(), "a1")});
        const tools::ZoneReference z = tools::_bu_bolge_coz(w, query.toStdString());
        // The not-found texts begin with the quoted query and a key never begins with a quote, so
        // the first character tells which kind of result the row expects.
        if (key.startsWith("'")) {
            QVERIFY(z.hata);
            QCOMPARE(QString::fromStdString(*z.hata), key);
            QVERIFY(z.anahtar.is_null() && z.halka.is_null());
        } else {
            QVERIFY2(!z.hata, z.hata ? z.hata->c_str() : "");
            QCOMPARE(QString::fromStdString(z.anahtar.get<std::string>()), key);
        }
    }

    void zone_limits_data() {
        QTest::addColumn<QString>("record");  // an airspace, or a shape when it has "h"
        QTest::addColumn<QString>("alt");
        QTest::addColumn<QString>("ust");
        // A flight level counts hundreds of feet above the standard pressure surface, so "FL 95"
        // becomes 9500 ft with reference STD. GND becomes 0 ft AGL.
        QTest::newRow("GND / FL 95") << R"({"lower":"GND","upper":"FL 95"})" << R"({"ft":0,"ref":"AGL"})"
                                     << R"({"ft":9500,"ref":"STD"})";
        QTest::newRow("feet MSL") << R"({"lower":"5500 ft MSL","upper":"FL 245"})" << R"({"ft":5500,"ref":"MSL"})"
                                  << R"({"ft":24500,"ref":"STD"})";
        // Without limits the zone starts at the ground and has no ceiling, written as a null `ft`.
        // The next row shows that texts that cannot be read, "yok" and "UNL", end the same way and
        // do not cause an error.
        QTest::newRow("missing limits") << "{}" << R"({"ft":0,"ref":"AGL"})" << R"({"ft":null,"ref":"MSL"})";
        QTest::newRow("unreadable limits") << R"({"lower":"yok","upper":"UNL"})" << R"({"ft":0,"ref":"AGL"})"
                                           << R"({"ft":null,"ref":"MSL"})";
        // Drawings give their height in metres above ground: 1500 / 0.3048 = 4921.26, stored as
        // 4921 ft AGL. In the next row `shape` leaves the height out, so the ceiling is open.
        QTest::newRow("shape 1500 m") << R"({"h":1500})" << R"({"ft":0,"ref":"AGL"})" << R"({"ft":4921,"ref":"AGL"})";
        QTest::newRow("shape without height") << R"({"h":0})" << R"({"ft":0,"ref":"AGL"})" << R"({"ft":null,"ref":"MSL"})";
    }
    void zone_limits() {
        QFETCH(QString, record);
        QFETCH(QString, alt);
        QFETCH(QString, ust);
        const Json rec = Json::parse(record.toStdString());
        FakeWindow w;
        if (rec.contains("h")) {
            w.shapes.push_back(shape("s1", "Alan", rec["h"].get<double>()));
        } else {
            Json a = airspace("BOLGE", "a1");
            for (auto& [k, v] : rec.items()) a[k] = v;
            w.openaip["airspaces"] = Json::array({a});
        }
        const tools::ZoneReference z = tools::_bu_bolge_coz(w, rec.contains("h") ? "Alan" : "BOLGE");
        QVERIFY(!z.hata);
        QCOMPARE(z.alt, Json::parse(alt.toStdString()));
        QCOMPARE(z.ust, Json::parse(ust.toStdString()));
        // A null limit stays null in this function, so the ground and the open ceiling that the
        // rows above expect for missing limits are not supplied by it.
        QCOMPARE(tools::_bu_sinir_coz(Json()), Json());
    }

    void zone_ring_and_identity() {
        FakeWindow w;
        // ESKI has no id, DELIK has a text where a latitude belongs, and ADSIZ has no name. They
        // stand in one list so that a broken record is also shown not to disturb the lookup of its
        // neighbours.
        w.openaip["airspaces"] = Json::array({airspace("ESKI", ""), airspace("YENI", "9"),
                                              airspace("DELIK", "10", {{"ring", Json::array({Json::array({41.0, 29.0}),
                                                                                              Json::array({"x", 29.0}),
                                                                                              Json::array({41.1, 29.2}),
                                                                                              Json::array({41.2, 29.3})})}}),
                                              airspace("ADSIZ", "11", {{"name", ""}})});
        const tools::ZoneReference z = tools::_bu_bolge_coz(w, "yeni");
        QVERIFY(!z.hata);
        // The airspace's [41.0, 29.0] comes out as [29.0, 41.0]: the lookup turns latitude first
        // into the longitude first order that definitions are stored in.
        QCOMPARE(z.halka, Json::parse("[[29.0,41.0],[29.0,41.1],[29.2,41.1]]"));
        QCOMPARE(z.ad, Json("YENI"));
        // The key is built from the id, so without one no alert can be tied to the zone on the
        // map. The name was found, and the answer therefore explains how to reload the layer
        // instead of saying that nothing matched.
        QCOMPARE(*tools::_bu_bolge_coz(w, "eski").hata,
                 std::string("Hava sahasının harita kimliği yok (veri eski önbellekten); katmanı kapatıp açarak tazele."));
        // One unreadable point: no ring at all rather than a ring with a hole.
        QCOMPARE(tools::_bu_bolge_coz(w, "delik").halka, Json::array());

        // The drawing not yet made permanent.
        w.last = shape("tmp1", "Taslak");
        // The drawing is found by its name and then refused with the reason, so the user learns
        // what is missing instead of being told that no such zone exists.
        QCOMPARE(*tools::_bu_bolge_coz(w, "taslak").hata,
                 std::string("Çizim henüz kalıcı değil (Yükseklik Oluştur basılmamış); uyarı tanımlanamaz."));
        Json no_id = shape("x", "Kimliksiz");
        no_id.erase("id");
        w.shapes.push_back(no_id);
        QVERIFY(tools::_bu_bolge_coz(w, "kimliksiz").hata);
    }

    void zone_by_selection_data() {
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("key");
        const QString none = "Haritada seçili hava sahası ya da çizim yok. Kullanıcıdan bölgeyi seçmesini ya da adını vermesini iste.";
        // The selected entity brings only its id, which is already the full zone key with its
        // prefix. The lookup has to find the airspace "a1" from it.
        QTest::newRow("no area, airspace") << "" << R"({"id":"openaip_asp_a1"})" << "openaip_asp_a1";
        QTest::newRow("blanks, shape") << "   " << R"({"id":"shape_s1"})" << "shape_s1";
        QTest::newRow("selection word") << "seçili" << R"({"id":"shape_s1"})" << "shape_s1";
        // A selected radar is no zone, so it gets the same answer as an empty selection, and its
        // name "R1" is not tried as a zone name.
        QTest::newRow("radar selected") << "" << R"({"id":"radar_1","type":"radar","name":"R1"})" << none;
        QTest::newRow("nothing selected") << "" << "null" << none;
    }
    void zone_by_selection() {
        QFETCH(QString, area);
        QFETCH(QString, entity);
        QFETCH(QString, key);
        FakeWindow w;
        w.shapes.push_back(shape("s1", "Tatbikat"));
        w.openaip["airspaces"] = Json::array({airspace("ANKARA TMA", "a1")});
        // Replaces the test for words that mean "the selected one", so that exactly "seçili"
        // counts here and the result does not hang on the real word list.
        tools::export_seams().secim_mi = [](const Json& t) { return t == Json("seçili"); };
        select(Json::parse(entity.toStdString()));
        const tools::ZoneReference z = tools::_bu_bolge_coz(w, area.toStdString());
        QCOMPARE(QString::fromStdString(z.hata ? *z.hata : z.anahtar.get<std::string>()), key);
    }

    void definition_lookup() {
        const Json defs = stored(Json::array({definition("openaip_asp_1", "Ankara TMA"), definition("openaip_asp_2", "TMA"),
                                              definition("shape_3", "Alan", {{"etiket", "Tatbikat bölgesi"}})}));
        // "Ankara TMA" stands first and contains the query, but "TMA" equals it. The full match
        // must win, or a delete for "tma" would hit the wrong alert.
        QCOMPARE((*tools::_bu_kayit_bul(defs, "tma"))["ad"], Json("TMA"));
        QCOMPARE((*tools::_bu_kayit_bul(defs, "ankara"))["ad"], Json("Ankara TMA"));
        // No name contains this word; the record is found through its label "Tatbikat bölgesi".
        QCOMPARE((*tools::_bu_kayit_bul(defs, "tatbikat"))["ad"], Json("Alan"));
        QVERIFY(!tools::_bu_kayit_bul(defs, "konya"));
        // An empty query finds nothing, not even a definition whose name is empty.
        Json with_empty = defs;
        with_empty.push_back(definition("shape_4", ""));
        with_empty.back()["ad"] = "";
        QVERIFY(!tools::_bu_kayit_bul(with_empty, ""));
        QVERIFY(!tools::_bu_kayit_bul(with_empty, Json()));
    }

    // ---- zone-alert tool ----

    void action_words_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("action");
        for (const char* w : {"Tanımla", "EKLE", "kur", "add"}) QTest::newRow(w) << w << "add";
        // The second word ends in a blank, which is trimmed before the comparison. Capital letters
        // and the Turkish forms lead to the same action names as the plain English ones.
        for (const char* w : {"Listele", "list "}) QTest::newRow(w) << w << "list";
        for (const char* w : {"Kaldır", "sil", "Delete"}) QTest::newRow(w) << w << "delete";
        for (const char* w : {"Aktif", "etkin", "enable"}) QTest::newRow(w) << w << "enable";
        for (const char* w : {"kapat", "pasif", "disable"}) QTest::newRow(w) << w << "disable";
        // An unknown word comes back unchanged and is not mapped to some default action. The tool
        // then refuses it, and `action_words` checks that in this row, along with a null action.
        QTest::newRow("sustur") << "sustur" << "sustur";
    }
    void action_words() {
        QFETCH(QString, word);
        QFETCH(QString, action);
        QCOMPARE(QString::fromStdString(tools::_zone_action(word.toStdString())), action);
        if (action == "sustur") {
            FakeWindow w;
            QCOMPARE(call(w, {{"action", "sustur"}}), (Json{{"error", ACTION_ERROR}}));
            QCOMPARE(call(w, {{"action", nullptr}}), (Json{{"error", ACTION_ERROR}}));
            QVERIFY(w.events.empty());
        }
    }

    void only_list_runs_unasked() {
        // Through the registry as the model's call comes: without approval no change happens.
        registry::_clear_for_tests();
        tools::declare_tools();
        // `ok` is the user's approval. The registry answers with JSON text, which is parsed here
        // so that the tests can look at single fields.
        auto run = [](FakeWindow& w, const Json& args, bool ok) {
            return json_text::loads(registry::execute(w, "zone_alert", args, ok));
        };
        FakeWindow w;
        w.openaip["airspaces"] = Json::array({airspace("ANKARA TMA", "a1")});
        w.zones = stored(Json::array({definition("openaip_asp_a1", "ANKARA TMA")}));
        const Json before = w.zones;
        for (const char* action : {"add", "enable", "disable", "delete"}) {
            const Json r = run(w, {{"action", action}, {"area", "ankara tma"}}, false);
            QCOMPARE(r, (Json{{"error", "Kullanıcı onayı alınmadı; işlem yapılmadı."}}));
            // Asks the approval rule itself, besides the refusal seen from outside. For "list" the
            // same rule says no, which is why the call below runs without approval.
            QVERIFY(tools::_zone_alert_onay({{"action", action}}));
        }
        QCOMPARE(w.zones, before);
        QVERIFY(w.events.empty());
        QVERIFY(!tools::_zone_alert_onay({{"action", "list"}}));
        QCOMPARE(run(w, {{"action", "list"}}, false)["count"], Json(1));
        // Approved, the add runs with the registry's defaults for what was left out.
        const Json r = run(w, {{"action", "add"}, {"area", "ankara tma"}, {"label", "Dikkat"}}, true);
        // The zone was already in the list under the same key, so the add counts as an update and
        // the new label is found in entry 0.
        QCOMPARE(r["updated"], Json(true));
        QCOMPARE(w.zones[0]["etiket"], Json("Dikkat"));
        // A label the names' rule refuses is said, never cleaned into another.
        for (const std::string& label : {std::string("Dik\u202ekat"), std::string("İki\nsatır"), std::string(201, 'l')}) {
            const Json refused = run(w, {{"action", "add"}, {"area", "ankara tma"}, {"label", label}}, true);
            // `rfind` with position 0 can match only at the start, so this asks whether the error
            // begins with the field's name.
            QVERIFY2(refused.contains("error") && refused["error"].get<std::string>().rfind("Etiket (Label) ", 0) == 0,
                     refused.dump().c_str());
            QCOMPARE(w.zones[0]["etiket"], Json("Dikkat"));
        }
        // A limit the schema refuses never reaches the body.
        const Json bad = run(w, {{"action", "add"}, {"lower_ft", "çok"}}, true);
        QVERIFY(bad["error"].get<std::string>().find("lower_ft") != std::string::npos);
    }

    void add_limits_data() {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("alt");  // stored limits, or the error text
        QTest::addColumn<QString>("ust");
        QTest::addColumn<QString>("band");
        const QString NUM = "lower_ft / upper_ft sayısal olmalı (ft).", REV = "Üst sınır alt sınırdan büyük olmalı.";
        QTest::newRow("zone's own") << "{}" << R"({"ft":0,"ref":"AGL"})" << R"({"ft":9500,"ref":"STD"})"
                                    << "GND \u2013 FL095";
        // A number without a reference is taken as MSL. The upper limit was not given and stays
        // the zone's own, which shows that the two limits are replaced independently.
        QTest::newRow("lower, no ref") << R"({"lower_ft":1000})" << R"({"ft":1000,"ref":"MSL"})"
                                       << R"({"ft":9500,"ref":"STD"})" << "1000 ft MSL \u2013 FL095";
        // The reference is read without regard to case, and "fl" is stored as STD. The band then
        // shows the limit as a flight level: 1000 / 100 gives FL010, padded to three digits.
        QTest::newRow("lower fl") << R"({"lower_ft":1000,"lower_ref":"fl"})" << R"({"ft":1000,"ref":"STD"})"
                                  << R"({"ft":9500,"ref":"STD"})" << "FL010 \u2013 FL095";
        QTest::newRow("lower AGL") << R"({"lower_ft":1000,"lower_ref":"AGL"})" << R"({"ft":1000,"ref":"AGL"})"
                                   << R"({"ft":9500,"ref":"STD"})" << "1000 ft AGL \u2013 FL095";
        // A reference that the tool does not know is not an error; the number is kept and counts
        // as MSL.
        QTest::newRow("lower other word") << R"({"lower_ft":1000,"lower_ref":"QNH"})" << R"({"ft":1000,"ref":"MSL"})"
                                          << R"({"ft":9500,"ref":"STD"})" << "1000 ft MSL \u2013 FL095";
        // A reference without a number has nothing to apply to, so the zone's own lower limit
        // stays as it is, including its AGL.
        QTest::newRow("ref alone") << R"({"lower_ref":"MSL"})" << R"({"ft":0,"ref":"AGL"})" << R"({"ft":9500,"ref":"STD"})"
                                   << "GND \u2013 FL095";
        // Zero is a given value and not the same as a missing one. It replaces the ground limit
        // with 0 ft MSL, and the band no longer says GND.
        QTest::newRow("lower 0") << R"({"lower_ft":0})" << R"({"ft":0,"ref":"MSL"})" << R"({"ft":9500,"ref":"STD"})"
                                 << "0 ft MSL \u2013 FL095";
        // Halves are rounded to the even neighbour: 2500.5 becomes 2500 here, and 2501.5 becomes
        // 2502 in the next row. Rounding halves up would give 2501 in this row.
        QTest::newRow("half down to even") << R"({"upper_ft":2500.5})" << R"({"ft":0,"ref":"AGL"})"
                                           << R"({"ft":2500,"ref":"MSL"})" << "GND \u2013 2500 ft MSL";
        QTest::newRow("half up to even") << R"({"upper_ft":2501.5})" << R"({"ft":0,"ref":"AGL"})"
                                         << R"({"ft":2502,"ref":"MSL"})" << "GND \u2013 2502 ft MSL";
        QTest::newRow("numeric text") << R"({"upper_ft":"3000"})" << R"({"ft":0,"ref":"AGL"})"
                                      << R"({"ft":3000,"ref":"MSL"})" << "GND \u2013 3000 ft MSL";
        QTest::newRow("word") << R"({"upper_ft":"çok"})" << NUM << "" << "";
        // This text and "1e400" can both pass as numbers when converted, one as not-a-number and
        // the other by overflowing to infinity. Neither is a usable height, so both get the same
        // answer as a plain word.
        QTest::newRow("nan text") << R"({"lower_ft":"nan"})" << NUM << "" << "";
        QTest::newRow("inf text") << R"({"lower_ft":"1e400"})" << NUM << "" << "";
        // Equal limits are refused as well, since the upper one has to be greater: 5000 is not
        // above 5000.
        QTest::newRow("reversed, same ref") << R"({"lower_ft":5000,"upper_ft":5000})" << REV << "" << "";
        QTest::newRow("far below") << R"({"lower_ft":0,"upper_ft":-1e9})" << REV << "" << "";
        // 3000 is less than 5000, yet the definition is accepted. Height above ground and height
        // above sea level differ by the terrain, so the two numbers cannot be put in order.
        QTest::newRow("AGL not compared") << R"({"lower_ft":5000,"upper_ft":3000,"upper_ref":"AGL"})"
                                          << R"({"ft":5000,"ref":"MSL"})" << R"({"ft":3000,"ref":"AGL"})"
                                          << "5000 ft MSL \u2013 3000 ft AGL";
    }
    void add_limits() {
        QFETCH(QString, args);
        QFETCH(QString, alt);
        QFETCH(QString, ust);
        QFETCH(QString, band);
        FakeWindow w;
        // The zone brings limits of its own, GND to FL 95, so a row that leaves a limit out can
        // show that it is taken from the airspace.
        w.openaip["airspaces"] = Json::array({airspace("ANKARA TMA", "a1", {{"lower", "GND"}, {"upper", "FL 95"}})});
        Json a = Json::parse(args.toStdString());
        a["action"] = "add";
        a["area"] = "Ankara TMA";
        const Json r = call(w, a);
        // Rows that expect an error have their text in the `alt` column and leave `ust` blank. A
        // refused limit must leave nothing behind, neither in the store nor on the page.
        if (ust.isEmpty()) {
            QCOMPARE(r, (Json{{"error", alt.toStdString()}}));
            QCOMPARE(w.zones, Json::array());
            QVERIFY(w.events.empty() && w.page_calls.empty());
            return;
        }
        QVERIFY2(!r.contains("error"), r.dump().c_str());
        QCOMPARE(w.zones.size(), std::size_t(1));
        QCOMPARE(w.zones[0]["alt"], Json::parse(alt.toStdString()));
        QCOMPARE(w.zones[0]["ust"], Json::parse(ust.toStdString()));
        QCOMPARE(QString::fromStdString(r["band"].get<std::string>()), band);
    }

    void add_stores_shows_and_answers() {
        FakeWindow w;
        w.openaip["airspaces"] = Json::array({airspace("ANKARA TMA", "a1", {{"lower", "GND"}, {"upper", "FL 95"}})});
        // An alert for another zone is already there, so the new one has to be appended at index 1
        // and `updated` has to stay false.
        w.zones = stored(Json::array({definition("shape_x", "Önceki")}));
        log_capture::LogCapture logs;
        const Json r = call(w, {{"action", "Tanımla"}, {"area", "Ankara TMA"}, {"label", "Dikkat"}});
        QCOMPARE(r.dump(), Json({{"defined", true},
                                 {"updated", false},
                                 {"area", "ANKARA TMA"},
                                 {"band", "GND \u2013 FL095"},
                                 {"active", true},
                                 {"label", "Dikkat"},
                                 {"note", "ASTERIX izi bu bölgeye girince sesli ve görsel uyarı verilir."}})
                               .dump());
        QCOMPARE(w.zones.size(), std::size_t(2));
        // A reference into `w.zones`, valid as long as that list is not changed. The later call
        // works on the copy `quiet` and leaves it alone.
        const Json& d = w.zones[1];
        QCOMPARE(d.dump(), Json({{"anahtar", "openaip_asp_a1"},
                                 {"kaynak", "openaip"},
                                 {"ad", "ANKARA TMA"},
                                 {"halka", Json::parse("[[29.0,41.0],[29.0,41.1],[29.2,41.1]]")},
                                 {"alt", {{"ft", 0}, {"ref", "AGL"}}},
                                 {"ust", {{"ft", 9500}, {"ref", "STD"}}},
                                 {"etiket", "Dikkat"},
                                 {"aktif", true}})
                               .dump());
        // The page gets the stored definition and the list just given to the manager.
        QCOMPARE(w.page_calls.size(), std::size_t(1));
        QCOMPARE(w.page_calls[0]["definition"], d);
        QCOMPARE(w.page_calls[0]["list"], w.zones);
        QVERIFY(logs.has("YZ ajanı bölge uyarısı tanımladı: ANKARA TMA (GND \u2013 FL095)"));

        // Page not ready: stored the same, nothing sent.
        FakeWindow quiet = w;
        // The copy already contains the new alert, so the list is set back to the one earlier
        // entry. Otherwise the same call would be an update and answer `updated` true.
        quiet.zones = stored(Json::array({definition("shape_x", "Önceki")}));
        quiet.page_calls.clear();
        quiet.ready = false;
        // The answer is the same as before: it speaks of the stored alert and does not mention
        // that the page was not told yet.
        QCOMPARE(call(quiet, {{"action", "Tanımla"}, {"area", "Ankara TMA"}, {"label", "Dikkat"}}), r);
        QCOMPARE(quiet.zones, w.zones);
        QVERIFY(quiet.page_calls.empty());
    }

    void update_in_place_keeps_state_and_label() {
        FakeWindow w;
        w.openaip["airspaces"] = Json::array({airspace("ANKARA TMA", "a1")});
        // The existing alert is switched off and has a label. The add below names neither, so both
        // must be carried over from the old definition; a silent return to active would start
        // warnings the user had turned off.
        w.zones = stored(Json::array({definition("openaip_asp_a1", "ANKARA TMA", {{"aktif", false}, {"etiket", "Eski not"}}),
                                      definition("shape_x", "Diğer")}));
        const Json r = call(w, {{"action", "add"}, {"area", "ankara tma"}, {"upper_ft", 3000}});
        QCOMPARE(r["updated"], Json(true));
        QCOMPARE(r["active"], Json(false));
        QCOMPARE(r["label"], Json("Eski not"));
        QCOMPARE(w.zones.size(), std::size_t(2));
        QCOMPARE(w.zones[0]["anahtar"], Json("shape_x"));  // the update moved to the end
        QCOMPARE(w.zones[1]["ust"], (Json{{"ft", 3000}, {"ref", "MSL"}}));

        // An empty label clears the old one; the answer then has no label.
        const Json cleared = call(w, {{"action", "add"}, {"area", "ankara tma"}, {"label", ""}});
        QVERIFY(!cleared.contains("label"));
        // Index 1 again: each update takes the definition out of its place and puts it at the end,
        // where it already was this time.
        QCOMPARE(w.zones[1]["etiket"], Json(""));

        // A label of 10,000 characters with control characters is said, not cut
        // and joined into one line without a word; the zone keeps its label.
        std::string longer = "a\x01\x02\nb";
        longer += std::string(10000, 'x');
        const Json cut = call(w, {{"action", "add"}, {"area", "ankara tma"}, {"label", longer}});
        // The first part has five characters, counting the two control characters and the line
        // break, and 10000 more follow, which makes 10005. The length is counted on the label as
        // given, before anything could be removed from it.
        QCOMPARE(cut, (Json{{"error", "Etiket (Label) en çok 200 karakter olabilir (10005 karakter)."}}));
        QCOMPARE(w.zones[1]["etiket"], Json(""));
    }

    void add_refusals_data() {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("error");
        // One message serves two causes. The tool learns only that the definition is not in the
        // list after storing, since the cleaning drops a bad ring and an entry beyond the limit in
        // the same silent way.
        const QString dropped = "Uyarı tanımlanamadı (bölge sınırı geçersiz ya da azami uyarı sayısına ulaşıldı).";
        QTest::newRow("empty ring") << "ring" << dropped;
        QTest::newRow("ring with a bad point") << "hole" << dropped;
        QTest::newRow("200 already") << "full" << dropped;
        QTest::newRow("no store") << "store" << "Uygulama bölge uyarısı arayüzünü sunmuyor.";
        QTest::newRow("blank area, nothing selected")
            << "blank" << "Haritada seçili hava sahası ya da çizim yok. Kullanıcıdan bölgeyi seçmesini ya da adını vermesini iste.";
    }
    void add_refusals() {
        QFETCH(QString, case_);
        QFETCH(QString, error);
        FakeWindow w;
        Json a = airspace("ANKARA TMA", "a1");
        if (case_ == "ring") a["ring"] = Json::array();
        // The longitude of the second point is not a number. The other three points would still
        // make a triangle, but it would be a different area from the airspace, so the whole
        // definition is refused.
        if (case_ == "hole")
            a["ring"] = Json::array({Json::array({41.0, 29.0}), Json::array({41.0, std::numeric_limits<double>::quiet_NaN()}),
                                     Json::array({41.1, 29.0}), Json::array({41.1, 29.2})});
        w.openaip["airspaces"] = Json::array({a});
        // The store is filled to its limit of 200, so the new alert would be number 201. The
        // comparison with `before` also shows that no old alert is pushed out to make room.
        if (case_ == "full") w.zones = many_definitions(200);
        if (case_ == "store") w.offers_store = false;
        const Json before = w.zones;
        const Json r = call(w, {{"action", "add"}, {"area", case_ == "blank" ? "   " : "Ankara TMA"}});
        QCOMPARE(r, (Json{{"error", error.toStdString()}}));
        QCOMPARE(w.zones, before);
        QVERIFY(w.page_calls.empty());
    }

    void switches_data() {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("event");
        // "tma" also occurs in "Ankara TMA", which stands first in the list. Deleting must follow
        // the full match and remove only `openaip_asp_2`.
        QTest::newRow("delete tma") << R"({"action":"Kaldır","area":"tma"})" << R"({"deleted":true,"area":"TMA"})"
                                    << "delete:openaip_asp_2";
        QTest::newRow("disable by label") << R"({"action":"kapat","area":"tatbikat"})"
                                          << R"({"area":"Alan","active":false,"note":"Pasif: tanım saklanır ama denetlenmez."})"
                                          << "off:shape_3";
        // With no area given, the target comes from the map selection, which `switches` sets to
        // the first zone.
        QTest::newRow("enable from the selection") << R"({"action":"etkin"})"
                                                   << R"({"area":"Ankara TMA","active":true,"note":"Etkin: bölgedeki iz hemen uyarı verir."})"
                                                   << "on:openaip_asp_1";
        // When switching, a given area is looked up as a name even if it is a word for the
        // selection, although a zone is selected and the seam would accept the word. The answer
        // lists the defined names so that a right one can be chosen.
        QTest::newRow("selection word is a name") << R"({"action":"enable","area":"seçili"})"
                                                  << R"({"error":"'seçili' için tanımlı uyarı yok.","defined":["Ankara TMA","TMA","Alan"]})"
                                                  << "";
    }
    void switches() {
        QFETCH(QString, args);
        QFETCH(QString, answer);
        QFETCH(QString, event);
        FakeWindow w;
        w.openaip["airspaces"] = Json::array({airspace("Ankara TMA", "1")});
        w.zones = stored(Json::array({definition("openaip_asp_1", "Ankara TMA", {{"aktif", false}}),
                                      definition("openaip_asp_2", "TMA"),
                                      definition("shape_3", "Alan", {{"etiket", "Tatbikat bölgesi"}})}));
        tools::export_seams().secim_mi = [](const Json& t) { return t == Json("seçili"); };
        select(Json{{"id", "openaip_asp_1"}});
        log_capture::LogCapture logs;
        QCOMPARE(call(w, Json::parse(args.toStdString())).dump(), Json::parse(answer.toStdString()).dump());
        // Compares the whole list of events, so a switch that also stored the list or touched a
        // second alert would fail here.
        QCOMPARE(w.events, event.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{event.toStdString()});
        if (event.startsWith("delete")) QVERIFY(logs.has("YZ ajanı bölge uyarısını sildi: TMA"));
        if (event.startsWith("off")) QVERIFY(logs.has("YZ ajanı bölge uyarısını pasifleştirdi: Alan"));
        if (event.startsWith("on")) QVERIFY(logs.has("YZ ajanı bölge uyarısını etkinleştirdi: Ankara TMA"));
    }

    void switch_refusals() {
        FakeWindow w;
        // With no alerts at all the tool answers before it looks at the area, so the user hears
        // that the list is empty and not that "x" was not found.
        for (const char* action : {"enable", "disable", "delete"})
            QCOMPARE(call(w, {{"action", action}, {"area", "x"}}), (Json{{"error", "Tanımlı bölge uyarısı yok."}}));
        w.zones = many_definitions(45);
        const Json nf = call(w, {{"action", "delete"}, {"area", "Konya"}});
        QCOMPARE(nf["error"], Json("'Konya' için tanımlı uyarı yok."));
        // The names offered are cut at 40 of the 45 to keep the answer short. They are the first
        // ones in stored order, so the last is "Bölge 39".
        QCOMPARE(nf["defined"].size(), std::size_t(40));
        QCOMPARE(nf["defined"][39], Json("Bölge 39"));
        // Nothing selected and no area: the quoted area says so.
        QCOMPARE(call(w, {{"action", "disable"}})["error"], Json("'seçili bölge' için tanımlı uyarı yok."));
        // The zone is found but the window refuses the change. The tool has to pass on that false
        // as an error; it must not report a deletion that did not happen.
        w.offers_switch = false;
        QCOMPARE(call(w, {{"action", "delete"}, {"area", "Bölge 3"}}), (Json{{"error", "Uyarı silinemedi."}}));
        QCOMPARE(call(w, {{"action", "disable"}, {"area", "Bölge 3"}}), (Json{{"error", "Uyarının durumu değiştirilemedi."}}));
        QCOMPARE(w.zones.size(), std::size_t(45));
    }

    void listing() {
        FakeWindow w;
        QCOMPARE(call(w, {{"action", "Listele"}}).dump(),
                 Json({{"count", 0}, {"alerts", Json::array()}, {"note", "Tanımlı bölge uyarısı yok."}}).dump());
        w.zones = many_definitions(45);
        // A definition without the field is listed as active, as the first entry of the answer
        // shows. Only a stored false, as in the next entry, makes it inactive.
        w.zones[0].erase("aktif");
        w.zones[1]["aktif"] = false;
        w.zones[2] = stored(Json::array({definition("shape_9", "Çizim", {{"etiket", "Not"}, {"ust", {{"ft", 5500}, {"ref", "MSL"}}}})}))[0];
        w.zones.push_back("bozuk");  // not a map: not counted
        const Json r = call(w, {{"action", "list"}});
        // The count covers all 45 real definitions while `alerts` is cut at 40, so the difference
        // tells the reader that the list is not complete. The 46th entry is the plain text pushed
        // above.
        QCOMPARE(r["count"], Json(45));
        QCOMPARE(r["alerts"].size(), std::size_t(40));
        QVERIFY(!r.contains("note"));
        // The key `label` is left out for an alert without one; the third entry, which has the
        // label "Not", carries it.
        QCOMPARE(r["alerts"][0].dump(),
                 Json({{"area", "Bölge 0"}, {"source", "OpenAIP"}, {"band", "GND \u2013 FL095"}, {"active", true}}).dump());
        QCOMPARE(r["alerts"][1]["active"], Json(false));
        QCOMPARE(r["alerts"][2].dump(), Json({{"area", "Çizim"},
                                               {"source", "çizim"},
                                               {"band", "GND \u2013 5500 ft MSL"},
                                               {"active", true},
                                               {"label", "Not"}})
                                             .dump());
    }
};

// Runs the tests with a core application only, so no display is needed. Because the class with
// Q_OBJECT is defined in a .cpp file, its generated moc code has to be included below it.
QTEST_GUILESS_MAIN(TestAiExports)
#include "test_ai_exports.moc"
