// The project document, local project files, New and Clear Results, and
// applying other users' changes to the window.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/window_test.h"
#include "utils/helpers.h"
#include "utils/json_text.h"
#include "views/defense.h"
#include "window/strip_widgets.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QListWidget>
#include <QProgressBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using log_capture::LogCapture;
using test_support::keys_of;

namespace {

// Rows come out in widget order, so comparing the result with a QStringList checks the order and
// the number of rows as well as their texts. A widget with no rows gives an empty list.
QStringList texts_of(QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    return out;
}

// The creation stamps are fixed ("ayse", January) and differ from the author and time that
// change() puts on a change ("editor", February), so a test can tell whether a stamp was kept or
// overwritten.
Json rec(const std::string& cid, const std::string& name) {
    return Json{{"name", name}, {"lat", 39.9}, {"lon", 32.8}, {"_meta", Json{{"client_id", cid}, {"created_by", "ayse"}, {"created_at", "2026-01-01T10:00:00"}}}};
}

// A null data argument leaves the "data" key out altogether, which is how the delete changes below
// are built. Any other value goes in as it is, even a bare number, and that is how malformed
// changes are made.
Json change(const std::string& type, const std::string& action, const std::string& cid, const Json& data = nullptr,
            const std::string& user = "editor") {
    Json c = Json{{"entity_type", type}, {"action", action}, {"client_id", cid}};
    if (!data.is_null()) c["data"] = data;
    c["username"] = user;
    c["changed_at"] = "2026-02-02T12:00:00";
    return c;
}

// The file is opened without QIODevice::Text, so no line ending is translated and comparisons of
// the result are exact to the byte.
QByteArray read_all(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

}  // namespace

// QtTest runs each private slot as a test of its own, and each test here builds its own
// MainWindow, so no project state passes from one to the next. Questions, file dialogs and page
// scripts are caught by replacing the window's function members with lambdas. These have to be set
// before the call that would use them.
class TestProjectStore : public QObject {
    Q_OBJECT
private slots:
    void init() { test_support::quiet_window_settings(); }
    // QtTest calls this after a failed test too, where a QCOMPARE has left the slot early, so an
    // override cannot leak into the next test.
    void cleanup() { config::reset_overrides(); }

    // The key lists are compared in order, so a section that is added, dropped or moved in
    // _build_project_data fails here and the expected list has to change with it.
    void document_keys_and_perf_merge() {
        MainWindow w;
        w.radars.push_back(rec("radar_a", "A"));
        const Json doc = w._build_project_data();
        QCOMPARE(keys_of(doc), (std::vector<std::string>{"radars", "flight_routes", "launch_points", "places", "obstacles",
                                                          "custom_shapes", "defense_systems", "ballistic_results",
                                                          "perf_params", "analysis", "flight_results"}));
        QCOMPARE(keys_of(doc["analysis"]), (std::vector<std::string>{"detections", "coverages"}));
        // The record's _meta goes into the document with it, so the client id that identifies the
        // record to other users survives a save.
        QCOMPARE(doc["radars"][0]["_meta"]["client_id"], Json("radar_a"));

        // An empty document empties the project and keeps the settings.
        w.perf = Json{{"coverage_azimuths", 360}, {"profile_step_m", 50}};
        w.obstacles.push_back(Json{{"id", "o"}});
        w.custom_shapes.push_back(Json{{"id", "s"}});
        w.ballistic_results["lp1"] = Json::array({Json{{"lat", 1}}});
        w.global_analysis_queue.push_back(Json{{"type", "coverage"}});
        w._apply_project_data(Json::object());
        QVERIFY(w.radars.empty() && w.obstacles.empty() && w.custom_shapes.empty() && w.ballistic_results.empty());
        // The queue is not one of the document's sections, yet applying a document empties it as
        // well. Otherwise a queued analysis would outlive the project it was queued for.
        QVERIFY(w.global_analysis_queue.empty());
        QCOMPARE(w.perf, (Json{{"coverage_azimuths", 360}, {"profile_step_m", 50}}));
        // The route statistics go with the project: an older document without them leaves none.
        w.flight_results["Rota-1"] = Json{{"route_name", "Rota-1"}, {"total_dist", 259.3}};
        // The section is the member itself, keyed by route name, so what is built here can be
        // handed straight back to _apply_project_data below.
        QCOMPARE(w._build_project_data()["flight_results"], w.flight_results);
        const Json stats = w.flight_results;
        w._apply_project_data(Json{{"flight_results", stats}});
        QCOMPARE(w.flight_results, stats);
        w._apply_project_data(Json::object());
        QCOMPARE(w.flight_results, Json::object());

        // perf_params merges key by key; analysis fills both result lists.
        w._apply_project_data(Json{{"perf_params", Json{{"coverage_azimuths", 720}, {"new_key", 1}}},
                                   {"analysis", Json{{"detections", Json::array({Json{{"lat", 1.0}}})}}},
                                   {"unknown", 5}});
        // Before this call perf held 360 and 50. The document's 720 replaces the 360, the 50 stays
        // because the document does not name that key, and new_key is added though perf never had
        // it. The unknown top-level section is passed over without an error.
        QCOMPARE(w.perf, (Json{{"coverage_azimuths", 720}, {"profile_step_m", 50}, {"new_key", 1}}));
        QCOMPARE(w.detection_results.size(), std::size_t(1));
        // An analysis section with no "coverages" is valid and means an empty list. Only a value
        // of the wrong type is refused, as the next test shows.
        QVERIFY(w.coverage_results.empty());
    }

    void wrong_shape_is_refused_before_anything_goes() {
        MainWindow w;
        w.radars.push_back(rec("radar_a", "A"));
        for (const Json& bad : {Json::array(), Json{{"radars", "x"}}, Json{{"places", Json::array({1})}},
                                Json{{"perf_params", Json::array()}}, Json{{"analysis", Json{{"coverages", 3}}}},
                                Json{{"flight_results", Json::array()}}}) {
            // One window takes all six bad documents in turn. If any section were cleared before
            // the whole document had been checked, the radar would already be gone at the size
            // check that follows.
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, w._apply_project_data(bad));
            QCOMPARE(w.radars.size(), std::size_t(1));
        }
    }

    void file_format_round_trip() {
        QTemporaryDir dir;
        const QString path = dir.filePath("proje.json");
        // NaN and Infinity are not standard JSON, yet a project may hold them, so the writer and
        // the reader have to agree on the bare words checked below.
        Json doc = Json{{"radars", Json::array({Json{{"name", "Çanakkale Işık"}, {"gain", NAN}, {"inf", INFINITY}}})},
                        {"empty", Json::object()}, {"list", Json::array()}};
        ProjectStoreMixin::_write_project_file(path, doc);
        const QByteArray bytes = read_all(path);
        QVERIFY(bytes.contains("Çanakkale Işık"));  // written raw, not \u escapes
        QVERIFY(bytes.startsWith("{\n  \"radars\": [\n    {\n      \"name\": "));
        QVERIFY(bytes.contains("\"gain\": NaN") && bytes.contains("\"inf\": Infinity"));
        QVERIFY(bytes.contains("\"empty\": {}") && bytes.contains("\"list\": []"));
        QVERIFY(!bytes.endsWith("\n"));
        QVERIFY(!QFile::exists(path + ".tmp"));
        const Json back = ProjectStoreMixin::_read_project_file(path);
        // NaN never equals itself, so a comparison of the whole documents could not succeed. The
        // number is tested on its own, and the key order separately.
        QVERIFY(std::isnan(back["radars"][0]["gain"].get<double>()));
        QCOMPARE(keys_of(back), keys_of(doc));

        // A failed encoding keeps the old file and leaves no temporary beside it.
        Json broken = Json{{"name", "ok"}, {"blob", Json::binary({1, 2, 3})}};
        // A binary value has no JSON text form, so the encoder throws. Comparing with the bytes
        // read earlier proves that the old content is untouched, not merely that a file of that
        // name still exists.
        QVERIFY_THROWS_EXCEPTION(std::exception, ProjectStoreMixin::_write_project_file(path, broken));
        QCOMPARE(read_all(path), bytes);
        QVERIFY(!QFile::exists(path + ".tmp"));

        // A byte-order mark is refused.
        QFile f(dir.filePath("bom.json"));
        f.open(QIODevice::WriteOnly);
        // What follows the three mark bytes is a valid empty object, so the mark alone can be the
        // cause of the refusal.
        f.write("\xEF\xBB\xBF{}");
        // Closing flushes the buffered bytes to disk. The reader opens the file by name and would
        // otherwise find it empty.
        f.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ProjectStoreMixin::_read_project_file(f.fileName()));
    }

    void local_save_and_load_through_the_dialogs() {
        QTemporaryDir dir;
        MainWindow w;
        std::vector<QString> boxes;
        // Kind, title and text are joined into one string, so a single comparison checks all three
        // and the last box shown is always at the back.
        w._prompts.box = [&](const QString& kind, const QString& title, const QString& text) {
            boxes.push_back(kind + "|" + title + "|" + text);
        };
        w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        const QString path = dir.filePath("a.json");
        // Both dialogs answer with the same path, so the load further down reads exactly what the
        // save wrote.
        w._prompts.save_file = [&](const QString&) { return path; };
        w._prompts.open_file = [&](const QString&) { return path; };
        w.radars.push_back(rec("radar_a", "Ankara"));
        w.save_project();
        QCOMPARE(boxes.back(), QString("information|Kayıt|Proje kaydedildi:\na.json"));
        QCOMPARE(w.progress->format(), QString("Proje kaydedildi: a.json"));

        // The list is emptied first, so the one radar counted after the load can only have come
        // from the file.
        w.radars = Json::array();
        LogCapture log;
        w.load_project();
        QCOMPARE(w.radars.size(), std::size_t(1));
        QCOMPARE(boxes.back(), QString("information|Proje|Proje yüklendi:\na.json"));
        // The log line carries the full path, while the boxes and the progress text show the file
        // name alone.
        QVERIFY(log.has("[PROJE] Yüklendi: " + path.toStdString()));

        // A file of the wrong shape: the read-error box, the window as it was.
        QFile f(path);
        // Truncate drops the saved document. The new text is valid JSON whose "radars" is a
        // number, so parsing succeeds and it is the shape check that refuses it.
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write("{\"radars\": 5}");
        f.close();
        w.load_project();
        // Only the start is compared, because the rest of the text is the error's own wording.
        QVERIFY(boxes.back().startsWith("critical|Hata|Dosya okunamadı:\n"));
        QCOMPARE(w.radars.size(), std::size_t(1));
    }

    // The Performance dock shows the settings of the project that was opened,
    // in the unit mode, and writes nothing back while it fills.
    void the_performance_dock_shows_a_loaded_project() {
        QTemporaryDir dir;
        MainWindow w;
        w._prompts.box = [](const QString&, const QString&, const QString&) {};
        w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        const QString path = dir.filePath("perf.json");
        w._prompts.save_file = [&](const QString&) { return path; };
        w._prompts.open_file = [&](const QString&) { return path; };
        // The starting settings are kept so that the window can be put back to them after the
        // save. The loaded values then differ from what the boxes show, and the load has something
        // to prove.
        const Json started = w.perf;
        const double az_at_start = w.sp_cov_az->value();
        w.perf = Json{{"coverage_azimuths", 720}, {"max_profile_samples", 300}, {"coverage_range_steps", 80},
                      {"flight_interval_km", 3.5}, {"profile_step_m", 900.0}};
        w.save_project();
        w.perf = started;
        // perf is plain data, and assigning it does not move the boxes. They follow only when they
        // are filled from it.
        w.fill_perf_boxes();
        QCOMPARE(w.sp_cov_az->value(), az_at_start);

        w.load_project();
        // perf holds a count of azimuths while the box shows the step between them: 360 / 720 =
        // 0.5.
        QCOMPARE(w.sp_cov_az->value(), 0.5);
        QCOMPARE(w.sp_max_dem->value(), 300);
        QCOMPARE(w.sp_cov_rng->value(), 80);
        QCOMPARE(w.sp_flt_step->value(), 3.5);
        QCOMPARE(w.sp_dem->value(), 900.0);
        // The boxes hold converted or rounded values, so a write-back during filling could change
        // the stored ones. The count has to remain the integer 720.
        QCOMPARE(w.perf["coverage_azimuths"], Json(720));
        QCOMPARE(w.perf["flight_interval_km"], Json(3.5));

        // The same settings in feet and nautical miles; the boxes still write.
        w.toggle_units(true);
        // The box shows one decimal: 900 m is about 2952.756 ft, which is shown as 2952.8.
        QCOMPARE(w.sp_dem->value(), std::round(helpers::m_to_ft(900.0) * 10) / 10);
        QCOMPARE(w.sp_dem->suffix(), QString(" ft"));
        // Switching units must not store the rounded value: 2952.8 ft converted back would be
        // about 900.013 m instead of 900.
        QCOMPARE(w.perf["profile_step_m"], Json(900.0));
        w.toggle_units(false);
        // setValue emits the box's change signal just as typing does, so this shows that the link
        // from box to perf works again once filling is over.
        w.sp_cov_rng->setValue(100);
        QCOMPARE(w.perf["coverage_range_steps"], Json(100));
    }

    // A save killed before its replace leaves its bytes under a name of the
    // program's own beside the file: the next save or open removes an old one.
    // A fresh one (another process's live save) stays, and so does every file
    // the program cannot show it wrote, the user's own "a.json.backup" above all.
    void stale_save_temporaries_go_at_the_next_save_and_open() {
        QTemporaryDir dir;
        MainWindow w;
        w._prompts.box = [](const QString&, const QString&, const QString&) {};
        w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        const QString path = dir.filePath("a.json");
        w._prompts.save_file = [&](const QString&) { return path; };
        w._prompts.open_file = [&](const QString&) { return path; };
        // The content is a document cut off in the middle, like an interrupted save. The age is
        // set after the write, because writing would renew the file's time.
        const auto make = [&](const QString& name, qint64 age) {
            file_bytes::write(dir.filePath(name), "{\"radars\": [");
            file_bytes::age(dir.filePath(name), age);
        };
        // Near misses, each breaking the name pattern in one way: another file's name in front, a
        // missing or non-numeric number, a suffix of three or seven letters instead of six, a
        // trailing character. All are made old, so nothing but the name can save them.
        const QStringList users = {"a.json.backup", "a.json.before", "a.json.latest", "a.json.OldTmp",
                                   "a.json.abc1ef", "a.json.abcdefg", "a.json.tmp", "b.json.tarvisk-save-12-1",
                                   "a.json.tarvisk-save-", "a.json.tarvisk-save-12", "a.json.tarvisk-save-x-1",
                                   "a.json.tarvisk-save-12-1.abc", "a.json.tarvisk-save-12-1.abcdefg",
                                   "xa.json.tarvisk-save-12-1", "a.json.tarvisk-save-12-1~"};
        for (const QString& n : users) make(n, 3600);
        // This name fits the pattern, and only its small age keeps it.
        make("a.json.tarvisk-save-77-3", 10);
        make("old-target", 3600);
        // A link whose name fits the pattern and whose target is old. Neither the link nor the
        // file it points to may be removed.
        QVERIFY(QFile::link(dir.filePath("old-target"), dir.filePath("a.json.tarvisk-save-5-5")));
        w.radars.push_back(rec("radar_a", "Ankara"));

        // The order matters: the save pass writes the a.json that the open pass then loads.
        for (const char* road : {"save", "open"}) {
            const QStringList ours = {"a.json.tarvisk-save-4711-2", "a.json.tarvisk-save-4711-3.AbCdEf"};
            // Made anew on each pass, since the pass before has removed them. The two names cover
            // the pattern without and with the six-letter suffix.
            for (const QString& n : ours) make(n, 3600);
            // A new capture for each pass, so the messages of the save cannot satisfy the checks
            // made for the open.
            LogCapture log;
            if (std::string(road) == "save")
                w.save_project();
            else
                w.load_project();
            for (const QString& n : ours) {
                QVERIFY2(!QFile::exists(dir.filePath(n)), road);
                QVERIFY(log.has("[PROJE] Yarım kalmış kaydın geçici dosyası silindi: " + dir.filePath(n).toStdString()));
            }
            // QFileInfo::exists follows links, so the check on a.json.tarvisk-save-5-5 also fails
            // if its target has gone.
            for (const QString& n : users + QStringList{"a.json.tarvisk-save-77-3", "a.json.tarvisk-save-5-5", "old-target"})
                QVERIFY2(QFileInfo::exists(dir.filePath(n)), qPrintable(n));
            QCOMPARE(w.radars.size(), std::size_t(1));
        }
        // The save itself left nothing of its own behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), users.size() + 4);
    }

    void new_and_clear_results_members() {
        MainWindow w;
        w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        w.radars.push_back(rec("radar_a", "A"));
        w.obstacles.push_back(Json{{"id", "o"}});
        w.custom_shapes.push_back(Json{{"id", "s"}});
        w.last_drawn_shape = Json{{"id", "pending"}};
        w.ballistic_results["lp1"] = Json::array({Json{{"lat", 1}}});
        w.detection_results.push_back(Json{{"lat", 1}});
        w.coverage_results.push_back(Json{{"coverage", Json::object()}});
        // The server id and the project name are set so that the New step below has a team project
        // to leave.
        w.current_server_project_id = 7;
        w._current_project_name = "Takım";

        w.ballistic_path = Json::array({Json{{"lat", 1}}});
        w._balistik_sonuc_meta["lp1"] = Json{{"client_id", "ballistic_result_lp1"}};
        std::vector<std::string> pushes;
        // Takes the place of the push to the server and records the type of each record sent, so
        // an empty list means that nothing was pushed.
        w._push_kaydi = [&](bool, const std::string& type, const Json&) { pushes.push_back(type); };

        // Clear Results from the ribbon: only the analysis results go, the ballistic
        // ones too; their server records stay, as the others' do.
        w.btn_clear_data->click();
        QVERIFY(w.detection_results.empty() && w.coverage_results.empty());
        QVERIFY(w.ballistic_results.empty() && w.ballistic_path.empty());
        // An emptied result list still has one row, the placeholder text, so a check for zero rows
        // would be wrong here.
        QCOMPARE(texts_of(w.lst_bal), QStringList{"Analiz sonucu yok."});
        QVERIFY(pushes.empty());
        // The meta entry ties lp1 to its server record through the client id. It has to outlast
        // the local result, because the record itself stays on the server.
        QVERIFY(w._balistik_sonuc_meta.contains("lp1"));
        QCOMPARE(w.radars.size(), std::size_t(1));
        QCOMPARE(w.statusBar()->currentMessage(), QString("Analiz sonuçları temizlendi."));

        // New: everything goes, and the team's server project is left, not emptied.
        w.new_project();
        QVERIFY(w.radars.empty() && w.obstacles.empty() && w.custom_shapes.empty() && w.ballistic_results.empty());
        QVERIFY(w.last_drawn_shape.is_null());
        // Having no server project is stored as null, not as zero.
        QVERIFY(w.current_server_project_id.is_null());
        QVERIFY(w._current_project_name.isEmpty());
        QCOMPARE(w.progress->format(), QString("Yeni proje oluşturuldu"));

        // "Hayır" changes nothing.
        w._prompts.ask_yes_no = [](const QString&, const QString&) { return false; };
        // New has just emptied the list, so this single radar is what a refused New has to leave
        // in place.
        w.radars.push_back(rec("radar_b", "B"));
        w.new_project();
        QCOMPARE(w.radars.size(), std::size_t(1));
    }

    void apply_rows() {
        MainWindow w;
        ReplicaControl rc(nullptr, 5);
        QStringList page;
        rc._page_sink = [&](const QString& s) { page << s; };
        w.radars.push_back(rec("radar_a", "A"));

        // An update of a missing id is ignored; "upsert" and no action ignored.
        QCOMPARE(rc.apply_remote_changes(Json::array({change("radar", "update", "radar_zz", Json{{"name", "Y"}}),
                                                      change("radar", "upsert", "radar_b", Json{{"name", "Z"}}),
                                                      change("radar", "", "radar_b", Json{{"name", "Z"}})}),
                                         w),
                 0);
        QCOMPARE(w.radars.size(), std::size_t(1));
        // An ignored change must not reach the page either, or the globe would show something the
        // project does not hold.
        QVERIFY(page.isEmpty());
        // A create of a present id is that record's state on the server: it
        // replaces the window's copy (never a second record), keeping its stamps.
        const Json before = w.radars[0];
        // The return value counts the changes applied, not the changes received: the three above
        // gave 0, this one gives 1.
        QCOMPARE(rc.apply_remote_changes(Json::array({change("radar", "create", "radar_a", Json{{"name", "X"}})}), w), 1);
        QCOMPARE(w.radars.size(), std::size_t(1));
        QCOMPARE(w.radars[0]["name"], Json("X"));
        // The incoming data has no _meta at all, so the creation author can only have been carried
        // over from the window's copy.
        QCOMPARE(w.radars[0]["_meta"]["created_by"], before["_meta"]["created_by"]);
        // Drawn again in its place: taken off first, it came back at the end of its kind.
        QCOMPARE(page.size(), 1);
        QVERIFY(page[0].contains("addRemoteEntity"));
        // Puts the original record back, so the update of radar_a further down starts from the
        // name and stamps that rec() gave it.
        w.radars[0] = before;
        page.clear();

        // create + update of one new id: 2, and the page gets add, add.
        QCOMPARE(rc.apply_remote_changes(Json::array({change("radar", "create", "radar_n", Json{{"name", "N"}}),
                                                      change("radar", "update", "radar_n", Json{{"name", "N2"}})}),
                                         w),
                 2);
        QCOMPARE(w.radars.size(), std::size_t(2));
        // The update found the record that the create had added a moment before, so changes of one
        // batch are applied in order, each seeing the result of the last.
        QCOMPARE(w.radars[1]["name"], Json("N2"));
        QCOMPARE(page.size(), 2);
        QVERIFY(page[0].contains("addRemoteEntity") && page[1].contains("addRemoteEntity"));
        // An update without _meta keeps the creation stamps and gets the change's author.
        QCOMPARE(w.radars[1]["_meta"]["created_by"], Json("editor"));
        // The time comes from the change's changed_at, not from the clock of the machine that
        // applies it.
        QCOMPARE(w.radars[1]["_meta"]["modified_at"], Json("2026-02-02T12:00:00"));
        rc.apply_remote_changes(Json::array({change("radar", "update", "radar_a", Json{{"name", "A2"}})}), w);
        QCOMPARE(w.radars[0]["_meta"]["created_by"], Json("ayse"));
        QCOMPARE(w.radars[0]["_meta"]["created_at"], Json("2026-01-01T10:00:00"));
        QCOMPARE(w.radars[0]["_meta"]["modified_by"], Json("editor"));

        // A quote in a client id reaches the page as one string.
        page.clear();
        w.places.push_back(rec("place_\"q'", "P"));
        QCOMPARE(rc.apply_remote_changes(Json::array({change("place", "delete", "place_\"q'")}), w), 1);
        QVERIFY(w.places.empty());
        QCOMPARE(page.size(), 1);
        // The id goes into the script as a JSON string: the double quote is escaped and the single
        // quote is left alone. Pasted in unescaped, the double quote would end the string early
        // and break the call.
        QVERIFY(page[0].contains("window.removeRemoteEntity(\"place\", \"place_\\\"q\'\")"));

        // Malformed changes are skipped with a warning, the rest of the batch applies.
        LogCapture log;
        // In order: a change that is no object, data that is a number, a _meta that is a number,
        // and points given as text. The fifth is well formed and is the one counted.
        QCOMPARE(rc.apply_remote_changes(Json::array({Json(5), change("radar", "create", "radar_m", Json(3)),
                                                      change("radar", "create", "radar_m2", Json{{"_meta", 4}}),
                                                      change("detection", "create", "det_1", Json{{"points", "x"}}),
                                                      change("obstacle", "create", "obstacle_1", Json{{"id", "o1"}})}),
                                         w),
                 1);
        QCOMPARE(log.count("Uzak değişiklik atlandı"), 4);
        QCOMPARE(w.obstacles.size(), std::size_t(1));

        // Results keep their id: a repeat replaces, never doubles.
        const Json det = change("detection", "create", "detection_1", Json{{"points", Json::array({Json{{"lat", 1}}, Json{{"lat", 2}}})}});
        const Json cov = change("coverage", "create", "coverage_1", Json{{"coverage", Json{{"100", 1}}}, {"_meta", Json{{"client_id", "coverage_1"}}}});
        // The detection's two points become two rows, but each pass returns 2 because it applied
        // two changes. The second pass has to replace those rows: appending would leave four
        // detections and two coverages.
        for (int i = 0; i < 2; ++i) QCOMPARE(rc.apply_remote_changes(Json::array({det, cov}), w), 2);
        QCOMPARE(w.detection_results.size(), std::size_t(2));
        QCOMPARE(w.coverage_results.size(), std::size_t(1));
        QCOMPARE(w.coverage_results[0]["_meta"]["client_id"], Json("coverage_1"));
        // Air-defence systems land in the manager's list.
        if (w.defense_manager) {
            // Checked only when the window has a defence manager, since the systems are kept there
            // and not in the window.
            QCOMPARE(rc.apply_remote_changes(Json::array({change("defense_system", "create", "defense_system_1", Json{{"name", "S"}})}), w), 1);
            QCOMPARE(w.defense_manager->systems.size(), std::size_t(1));
        }
    }

    void remote_coverage_draws_what_it_changed() {
        MainWindow w;
        // The window is passed as the parent, so Qt deletes the control together with it.
        w.replica_control = new ReplicaControl(nullptr, 5, &w);
        w.replica_control->_page_sink = [](const QString&) {};
        QStringList drawn;
        int cleared = 0;
        // Page scripts end here and are sorted by the call they contain. The result callback is
        // dropped, so nothing that waits for the page's answer will run.
        w._js_sink = [&](const QString& s, std::function<void(const QVariant&)>) {
            if (s.contains("visualizeCoverage(")) drawn << s;
            if (s.contains("window.clearCoverage()")) ++cleared;
        };
        const auto cov = [](const std::string& cid, const std::string& name) {
            return Json{{"name", name}, {"coverage", Json{{"100", 1}}}, {"_meta", Json{{"client_id", cid}}}};
        };
        w.coverage_results = Json::array({cov("coverage_a", "A"), cov("coverage_b", "B")});
        // A repeat of the first replaces it in place; a new one is added; a deletion shifts what follows.
        w._on_remote_changes(Json::array({change("coverage", "update", "coverage_a", cov("coverage_a", "A-yeni")),
                                          change("coverage", "create", "coverage_c", cov("coverage_c", "C")),
                                          change("coverage", "delete", "coverage_a")}));
        // Traced through the batch: A and B, then A-yeni and B, then A-yeni, B and C, and after
        // the deletion B and C.
        QCOMPARE(w.coverage_results.size(), std::size_t(2));
        // The deleted one leaves the globe: the page is cleared and what is kept drawn anew.
        QCOMPARE(cleared, 1);
        // coverage_a was updated and then deleted in the same batch, so it must not be drawn,
        // although its update came first.
        QCOMPARE(drawn.size(), 2);
        QVERIFY(drawn[0].contains("coverage_b") && drawn[1].contains("coverage_c"));
        drawn.clear();
        w._on_remote_changes(Json::array({change("coverage", "update", "coverage_b", cov("coverage_b", "B-yeni"))}));
        // With no deletion in the batch, the changed coverage alone is drawn again and the other
        // one is left as it is.
        QCOMPARE(drawn.size(), 1);
        QVERIFY(drawn[0].contains("coverage_b") && drawn[0].contains("B-yeni"));
    }

    void remote_changes_summary() {
        MainWindow w;
        w._db_authenticated = true;
        w.replica_control = new ReplicaControl(nullptr, 5, &w);
        w.replica_control->_page_sink = [](const QString&) {};
        w._on_remote_changes(Json::array({change("radar", "create", "radar_s", Json{{"name", "S"}})}));
        // The name in brackets is the username of the change, here the default that change() fills
        // in.
        QCOMPARE(w.statusBar()->currentMessage(), QString("Sunucudan 1/1 değişiklik uygulandı (editor)"));
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestProjectStore)
#include "test_project_store.moc"
