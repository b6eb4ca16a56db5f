// Friend-or-foe identity on the window, against a recording page: every
// outcome of a request from the page with its log line, scripts and status,
// the source descriptors, the right to edit a project list, the bounded live
// store and its clears and pushes, the bridge's hand-over and the view state's
// share of the store.

#include "window/desk_shell.h"

#include "config.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "support/log_capture.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/defense.h"
#include "window/bridge.h"

#include <QStatusBar>
#include <QtTest>

#include <stdexcept>

using log_capture::LogCapture;
using test_support::RecordingPage;

namespace {

// Expected after a refused request. The chain of && makes the script do nothing on a page where
// the module is not loaded.
const QString REFRESH = "window.ZEF && ZEF.Teshis && ZEF.Teshis.tazele();";
// Both arguments are finished JavaScript literals with their quotes and escapes, so a test states
// the exact escaping it expects instead of deriving it with the same code that is under test.
QString apply(const QString& key_literal, const QString& code_literal) {
    return "window.ZEF && ZEF.APP6 && ZEF.APP6.teshisUygula(" + key_literal + ", " + code_literal + ");";
}
// The script for a key that the store itself drops. It ends in '' while a confirmed request with
// an empty code ends in "", so a comparison can tell an eviction or a bulk clear from the answer
// to a request.
QString clear(const QString& key_literal) {
    return "window.ZEF && ZEF.APP6 && ZEF.APP6.teshisUygula(" + key_literal + ", '');";
}
QString push(const QString& json) { return "window.ZEF && ZEF.APP6 && ZEF.APP6.canliTeshisYukle(" + json + ");"; }
// Status texts are compared whole. The first covers a key that cannot be stored, a bad descriptor
// and a record not found; the second is only for a denied right.
const QString FAIL = "Teşhis kaydedilemedi: nesne bulunamadı";
const QString NO_RIGHT = "Teşhis kaydedilemedi: yetki yok";

Json j(const char* text) { return json_text::loads(text); }
// Comparing dumped text makes key order count, and the store tests depend on it: the order of the
// keys is the order of eviction.
std::string show(const Json& v) { return json_text::dumps(v); }
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The lines of this module's logger, as "LEVEL message".
struct ModuleLog {
    LogCapture cap;
    ModuleLog() { cap.h->setFormatter(logging::Formatter("%(name)s|%(levelname)s %(message)s")); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string prefix = "managers.diag_control|";
        // Other parts of the window may log during the same step; only lines that start with this
        // logger's name are kept, with the name cut off.
        for (const std::string& l : cap.h->lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }
};

// One hand-over to synchronisation. The entity is a copy taken at the time of the call, so a
// change made to the record after the push would show up as a difference.
struct Push {
    std::string type;
    Json entity;
};

}  // namespace

class TestDiagControl : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> w;
    // What the window puts out, in the order it came: scripts, status texts with their duration in
    // milliseconds, and pushes. The hooks set in init write into these members through `this`.
    RecordingPage page;
    std::vector<std::pair<QString, int>> status;
    std::vector<Push> pushes;
    // When set, runs inside the push hook after the push is noted, so a test can make the push
    // throw and still see that it was tried.
    std::function<void()> push_fault;

    // Each element covers a different way of lookup: a client id without an id, a text id "7"
    // beside a client id "5", a plain string that must be stepped over, and a record with no
    // `_meta` at all. Tests address them by position, so the order must stay.
    Json radars() const {
        return j(R"([{"name": "Kule", "lat": 39.9, "lon": 32.8, "_meta": {"client_id": "radar_1"}},
                     {"id": "7", "name": "Yedi", "_meta": {"client_id": "5"}},
                     "not a record",
                     {"id": "r3", "name": "Üç"}])");
    }
    void reset_outputs() {
        page.clear();
        status.clear();
        pushes.clear();
    }

private slots:
    // Runs before each test. Recording is connected first and the outputs are emptied last, so
    // whatever the new window sent while being set up does not count. The three rights together
    // cover the project lists used here.
    void init() {
        test_support::quiet_window_settings();
        test_support::grant({"manage_assets", "manage_pins", "manage_drawings"});
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        w->_teshis_durum_kaydi = [this](const QString& t, int ms) { status.emplace_back(t, ms); };
        w->_push_kaydi = [this](bool, const std::string& t, const Json& e) {
            pushes.push_back({t, e});
            if (push_fault) push_fault();
        };
        push_fault = nullptr;
        w->radars = radars();
        reset_outputs();
    }
    // Runs after each test, also after a failed one, so a changed bound or a signed-in user cannot
    // leak into the next test.
    void cleanup() {
        test_support::close_quietly(w);
        test_support::sign_out();
        config::reset_overrides();
    }

    // Every outcome of a request: result, this module's log lines, scripts, status.
    void outcomes_of_a_request() {
        // The prefix "ais:" has 4 characters: 4 + 297 = 301 is one too many, 4 + 296 = 300 is the
        // longest key that is accepted.
        const std::string k301 = "ais:" + repeat("x", 297);
        const std::string k300 = "ais:" + repeat("y", 296);
        // A null result stands for a refusal. An accepted request returns the code that was
        // stored.
        struct Row {
            const char* name;
            Json istek;
            Json result;
            std::vector<std::string> log;
            std::vector<QString> scripts;
            std::vector<std::pair<QString, int>> status;
        };
        // The rows follow the checks in order. A request that is no map leaves no trace at all; a
        // bad key or code logs a warning and refreshes the page without a status text; a
        // well-formed key that cannot be written adds the failure status. The overlong key is
        // logged with its first 80 characters only.
        const std::vector<Row> rows = {
            {"not a map", j(R"(["ais:1", "03"])"), nullptr, {}, {}, {}},
            {"text", "ais:1", nullptr, {}, {}, {}},
            {"key missing", j(R"({"kod": "03"})"), nullptr,
             {"WARNING Teşhis isteği geçersiz anahtarla geldi: 'None'"}, {REFRESH}, {}},
            {"key a number", j(R"({"anahtar": 12, "kod": "03"})"), nullptr,
             {"WARNING Teşhis isteği geçersiz anahtarla geldi: '12'"}, {REFRESH}, {}},
            {"key a list", j(R"({"anahtar": ["ais:1"], "kod": "03"})"), nullptr,
             {"WARNING Teşhis isteği geçersiz anahtarla geldi: '[\"ais:1\"]'"}, {REFRESH}, {}},
            {"key empty", j(R"({"anahtar": "", "kod": "03"})"), nullptr,
             {"WARNING Teşhis isteği geçersiz anahtarla geldi: ''"}, {REFRESH}, {}},
            {"key of 301 characters", Json{{"anahtar", k301}, {"kod", "03"}}, nullptr,
             {"WARNING Teşhis isteği geçersiz anahtarla geldi: '" + k301.substr(0, 80) + "'"}, {REFRESH}, {}},
            {"code 07", j(R"({"anahtar": "ais:1", "kod": "07"})"), nullptr,
             {"WARNING Teşhis isteği geçersiz kodla geldi: '07' (ais:1)"}, {REFRESH}, {}},
            {"code a number", j(R"({"anahtar": "ais:1", "kod": 12})"), nullptr,
             {"WARNING Teşhis isteği geçersiz kodla geldi: 12 (ais:1)"}, {REFRESH}, {}},
            {"code of one digit", j(R"({"anahtar": "ais:1", "kod": "3"})"), nullptr,
             {"WARNING Teşhis isteği geçersiz kodla geldi: '3' (ais:1)"}, {REFRESH}, {}},
            {"temporary key", j(R"({"anahtar": "nesne:1", "kod": "03"})"), nullptr,
             {"WARNING Teşhis kaydedilemez anahtar türü: nesne:1"}, {REFRESH}, {{FAIL, 5000}}},
            {"upper-case live prefix", j(R"({"anahtar": "AIS:1", "kod": "03"})"), nullptr,
             {"WARNING Teşhis kaydedilemez anahtar türü: AIS:1"}, {REFRESH}, {{FAIL, 5000}}},
            {"project key without descriptor", j(R"({"anahtar": "proje:radars:i:7", "kod": "03"})"), nullptr, {},
             {REFRESH}, {{FAIL, 5000}}},
            {"descriptor a list", j(R"({"anahtar": "proje:radars:i:7", "kod": "03", "kaynak": [{"liste": "radars", "id": "7"}]})"),
             nullptr, {}, {REFRESH}, {{FAIL, 5000}}},
            {"key and descriptor differ",
             Json{{"anahtar", "proje:radars:i:7"}, {"kod", "03"}, {"kaynak", {{"liste", "radars"}, {"id", 8}, {"ad", "it's"}}}},
             nullptr,
             {"WARNING Teşhis anahtarı kaynakla uyuşmuyor: proje:radars:i:7 / {'liste': 'radars', 'id': 8, 'ad': 'it\\'s'}"},
             {REFRESH}, {{FAIL, 5000}}},
            {"record not found", j(R"({"anahtar": "proje:radars:i:99", "kod": "03", "kaynak": {"liste": "radars", "id": "99"}})"),
             nullptr, {"WARNING Teşhis için kayıt bulunamadı: proje:radars:i:99"}, {REFRESH}, {{FAIL, 5000}}},
            {"project record written",
             j(R"({"anahtar": "proje:radars:c:radar_1", "kod": "06", "ad": "Kule", "kaynak": {"liste": "radars", "client_id": "radar_1", "id": "x"}})"),
             "06", {"INFO Teşhis atandı: Kule → Düşman (proje:radars:c:radar_1)"},
             {apply("\"proje:radars:c:radar_1\"", "\"06\"")}, {{"Teşhis: Kule → Düşman", 4000}}},
            {"live identity without a name", j(R"({"anahtar": "ais:271000001", "kod": "13"})"), "13",
             {"INFO Teşhis atandı: ais:271000001 → Tatbikat · Dost (ais:271000001)"},
             {apply("\"ais:271000001\"", "\"13\"")}, {{"Teşhis: nesne → Tatbikat · Dost", 4000}}},
            {"key of 300 characters", Json{{"anahtar", k300}, {"kod", "15"}, {"ad", "Gemi"}}, "15",
             {"INFO Teşhis atandı: Gemi → Tatbikat · Şüpheli (Joker) (" + k300 + ")"},
             {apply(QString::fromStdString("\"" + k300 + "\""), "\"15\"")}, {{"Teşhis: Gemi → Tatbikat · Şüpheli (Joker)", 4000}}},
            {"key with quotes, backslash, line break and U+2028",
             Json{{"anahtar", "fr24:a\"b\\c\nd\u2028e'"}, {"kod", "05"}, {"ad", "<b>X</b>"}}, "05",
             {"INFO Teşhis atandı: <b>X</b> → Şüpheli (fr24:a\"b\\c\nd\u2028e')"},
             {apply("\"fr24:a\\\"b\\\\c\\nd\\u2028e'\"", "\"05\"")}, {{"Teşhis: <b>X</b> → Şüpheli", 4000}}},
        };
        // Outputs and log start afresh for each row but the window does not, so accepted rows add
        // up in the radar list and the live store and can be checked together afterwards.
        for (const Row& r : rows) {
            reset_outputs();
            ModuleLog log;
            const Json result = w->teshis_ata(r.istek);
            QVERIFY2(result == r.result, r.name);
            QVERIFY2(log.lines() == r.log, r.name);
            QVERIFY2(page.scripts == r.scripts, r.name);
            QVERIFY2(status == r.status, r.name);
        }
        // What was accepted was stored, what was refused was not.
        QCOMPARE(w->radars[0].value("teshis", ""), std::string("06"));
        QVERIFY(!w->radars[1].contains("teshis"));
        // The live store holds the accepted live keys in the order they came. The project key is
        // not in it, because its code lives on the record.
        QCOMPARE(show(w->teshis_canli),
                 show(Json{{"ais:271000001", "13"}, {k300, "15"}, {"fr24:a\"b\\c\nd\u2028e'", "05"}}));
    }

    // An empty or absent code clears a record's identity and still stamps and pushes it.
    void clearing_a_project_identity() {
        for (const Json& istek : {j(R"({"anahtar": "proje:radars:i:r3", "kod": "", "ad": "Üç", "kaynak": {"liste": "radars", "id": "r3"}})"),
                                  j(R"({"anahtar": "proje:radars:i:r3", "ad": "Üç", "kaynak": {"liste": "radars", "id": "r3"}})")}) {
            // Puts a code back for each of the two requests, so the second has something to clear
            // as well.
            w->radars[3]["teshis"] = "06";
            reset_outputs();
            QCOMPARE(w->teshis_ata(istek), Json(""));
            QVERIFY(!w->radars[3].contains("teshis"));
            // This record started without `_meta`. Writing it creates the block with a generated
            // client id, whose prefix is the entity type, and a modification time.
            QVERIFY(w->radars[3]["_meta"].value("client_id", "").rfind("radar_", 0) == 0);
            QVERIFY(!w->radars[3]["_meta"].value("modified_at", "").empty());
            QCOMPARE(int(pushes.size()), 1);
            QCOMPARE(pushes[0].type, std::string("radar"));
            // The pushed copy equals the record as it stands afterwards, so the code was removed
            // and the stamps were set before the push, not after it.
            QCOMPARE(show(pushes[0].entity), show(w->radars[3]));
            QCOMPARE(page.scripts, (std::vector<QString>{apply("\"proje:radars:i:r3\"", "\"\"")}));
            QCOMPARE(status, (std::vector<std::pair<QString, int>>{{"Teşhis: Üç → Otomatik", 4000}}));
        }
        // A second assignment keeps the client id it got.
        const std::string cid = w->radars[3]["_meta"]["client_id"].get<std::string>();
        w->teshis_ata(j(R"({"anahtar": "proje:radars:i:r3", "kod": "03", "kaynak": {"liste": "radars", "id": "r3"}})"));
        QCOMPARE(w->radars[3]["_meta"]["client_id"].get<std::string>(), cid);
    }

    void a_long_name_is_cut_to_120_characters() {
        // The letter takes two bytes in UTF-8: 200 characters are 400 bytes. The cut counts
        // characters, so 240 bytes remain; a cut at byte 120 would leave only 60 letters.
        const std::string name = repeat("ğ", 200);
        ModuleLog log;
        w->teshis_ata(Json{{"anahtar", "sat:1"}, {"kod", "01"}, {"ad", name}});
        const std::string cut = repeat("ğ", 120);
        QCOMPARE(status, (std::vector<std::pair<QString, int>>{{QString::fromStdString("Teşhis: " + cut + " → Bilinmiyor"), 4000}}));
        QCOMPARE(log.lines(), (std::vector<std::string>{"INFO Teşhis atandı: " + cut + " → Bilinmiyor (sat:1)"}));
    }

    // Each list is found where it lives and pushed under its entity type.
    void every_project_list() {
        // Each list gets one record with its own id, so a write that lands in the wrong list
        // cannot go unnoticed.
        w->launch_points = j(R"([{"id": "lp1"}])");
        w->flight_routes = j(R"([{"id": "rt1"}])");
        w->places = j(R"([{"id": "p1"}])");
        w->obstacles = j(R"([{"id": "o1"}])");
        w->custom_shapes = j(R"([{"id": "s1"}])");
        w->defense_manager->systems = j(R"([{"id": "d1"}])");
        // Ties the list name used in keys and descriptors to the singular entity type of the push
        // and to the list in memory. The air-defence list belongs to its manager, not to the
        // window.
        struct Case {
            const char* liste;
            const char* id;
            const char* type;
            Json* list;
        };
        const std::vector<Case> cases = {
            {"radars", "r3", "radar", &w->radars},
            {"launch_points", "lp1", "launch_point", &w->launch_points},
            {"defense_systems", "d1", "defense_system", &w->defense_manager->systems},
            {"flight_routes", "rt1", "flight_route", &w->flight_routes},
            {"places", "p1", "place", &w->places},
            {"obstacles", "o1", "obstacle", &w->obstacles},
            {"custom_shapes", "s1", "custom_shape", &w->custom_shapes},
        };
        for (const Case& c : cases) {
            reset_outputs();
            const std::string key = std::string("proje:") + c.liste + ":i:" + c.id;
            QVERIFY2(w->teshis_ata(Json{{"anahtar", key}, {"kod", "24"}, {"kaynak", {{"liste", c.liste}, {"id", c.id}}}}) ==
                         Json("24"),
                     c.liste);
            // The record is searched again after the write, in the list itself, so the check sees
            // the stored data and not a copy that the request worked on.
            Json* rec = nullptr;
            for (Json& r : *c.list)
                if (r.is_object() && r.value("id", "") == c.id) rec = &r;
            QVERIFY2(rec && rec->value("teshis", "") == "24", c.liste);
            QVERIFY2(pushes.size() == 1 && pushes[0].type == c.type, c.liste);
        }
    }

    // A failed push leaves the record written and the request a success.
    void a_failed_push_is_logged() {
        push_fault = [] { throw std::runtime_error("kuyruk dolu"); };
        ModuleLog log;
        // The descriptor's id is the number 7, while the key and the record carry the text 7. Both
        // the match of key against descriptor and the lookup compare them as text.
        const Json r = w->teshis_ata(j(R"({"anahtar": "proje:radars:i:7", "kod": "04", "ad": "Yedi", "kaynak": {"liste": "radars", "id": 7}})"));
        QCOMPARE(r, Json("04"));
        QCOMPARE(w->radars[1].value("teshis", ""), std::string("04"));
        // The warning comes first because the push is tried before the assignment is reported; the
        // exception must not get past that step.
        QCOMPARE(log.lines(), (std::vector<std::string>{"WARNING Teşhis senkronu gönderilemedi: kuyruk dolu",
                                                        "INFO Teşhis atandı: Yedi → Tarafsız (proje:radars:i:7)"}));
        QCOMPARE(page.scripts, (std::vector<QString>{apply("\"proje:radars:i:7\"", "\"04\"")}));
        QCOMPARE(status, (std::vector<std::pair<QString, int>>{{"Teşhis: Yedi → Tarafsız", 4000}}));
    }

    // Which record a descriptor names: the client id alone when given, then the id
    // as text, then a true integer index.
    void source_descriptors() {
        struct Case {
            const char* name;
            Json kaynak;
            int index;  // -1: none
        };
        // The length is read from the list so that the row "index = length" stays exactly one past
        // the end when a radar is added.
        const int n = int(w->radars.size());
        // A descriptor field that is present but finds nothing ends the search. Falling through to
        // the id or the index could name another record, and the code would be written to the
        // wrong object.
        const std::vector<Case> cases = {
            {"client id", j(R"({"liste": "radars", "client_id": "radar_1"})"), 0},
            {"client id not found, id not tried", j(R"({"liste": "radars", "client_id": "nope", "id": "7"})"), -1},
            {"client id compared without conversion", j(R"({"liste": "radars", "client_id": 5})"), -1},
            {"id 7 finds \"7\"", j(R"({"liste": "radars", "id": 7})"), 1},
            {"id \"7\"", j(R"({"liste": "radars", "id": "7"})"), 1},
            {"id not found, index not tried", j(R"({"liste": "radars", "id": "nope", "index": 0})"), -1},
            {"index", j(R"({"liste": "radars", "index": 3})"), 3},
            {"index true", j(R"({"liste": "radars", "index": true})"), -1},
            {"index -1", j(R"({"liste": "radars", "index": -1})"), -1},
            {"index = length", Json{{"liste", "radars"}, {"index", n}}, -1},
            {"index of an element that is no map", j(R"({"liste": "radars", "index": 2})"), -1},
            {"index as a double", j(R"({"liste": "radars", "index": 3.0})"), -1},
            {"unknown list", j(R"({"liste": "systems", "index": 0})"), -1},
            {"no list name", j(R"({"index": 0})"), -1},
        };
        for (const Case& c : cases) {
            // Addresses are compared, not contents: the lookup has to return the element in the
            // window's own list, because the caller writes through it.
            const Json* found = w->_teshis_kaydi_bul(c.kaynak);
            const Json* expected = c.index < 0 ? nullptr : &w->radars[std::size_t(c.index)];
            QVERIFY2(found == expected, c.name);
        }
        QVERIFY(!w->_teshis_kaydi_bul(j(R"([{"liste": "radars", "index": 0}])")));
    }

    void no_air_defence_manager() {
        // The manager is put back before the first check. A failing QVERIFY or QCOMPARE returns
        // from the test at once, and the window would otherwise be closed with a null manager.
        DefenseManager* kept = w->defense_manager;
        kept->systems = j(R"([{"id": "d1"}])");
        w->defense_manager = nullptr;
        const bool no_list = w->_teshis_listesi("defense_systems") == nullptr;
        ModuleLog log;
        const Json r = w->teshis_ata(j(R"({"anahtar": "proje:defense_systems:i:d1", "kod": "03", "kaynak": {"liste": "defense_systems", "id": "d1"}})"));
        w->defense_manager = kept;
        QVERIFY(no_list);
        QVERIFY(r.is_null());
        // An absent list is treated like an absent record: the same warning, the same status text,
        // and no crash on the null pointer.
        QCOMPARE(log.lines(), (std::vector<std::string>{"WARNING Teşhis için kayıt bulunamadı: proje:defense_systems:i:d1"}));
        QCOMPARE(status, (std::vector<std::pair<QString, int>>{{FAIL, 5000}}));
        QVERIFY(!kept->systems[0].contains("teshis"));
    }

    // A project identity needs the right to edit its list; a live one needs none.
    void the_right_to_edit_the_list() {
        w->places = j(R"([{"id": "p1"}])");
        w->obstacles = j(R"([{"id": "o1"}])");
        struct Case {
            const char* name;
            std::vector<std::string> rights;
            const char* role;
            const char* liste;
            const char* id;
            const char* needed;  // nullptr: allowed
        };
        // Radars need manage_assets, places manage_pins and obstacles manage_drawings; holding one
        // of them does not open the others. The admin row passes with an empty list of rights, so
        // the role alone is enough.
        const std::vector<Case> cases = {
            {"viewer, radar", {}, "viewer", "radars", "r3", "manage_assets"},
            {"viewer, place", {}, "viewer", "places", "p1", "manage_pins"},
            {"pins only, radar", {"manage_pins"}, "editor", "radars", "r3", "manage_assets"},
            {"pins only, place", {"manage_pins"}, "editor", "places", "p1", nullptr},
            {"pins only, obstacle", {"manage_pins"}, "editor", "obstacles", "o1", "manage_drawings"},
            {"drawings only, obstacle", {"manage_drawings"}, "editor", "obstacles", "o1", nullptr},
            {"drawings only, place", {"manage_drawings"}, "editor", "places", "p1", "manage_pins"},
            {"admin", {}, "admin", "radars", "r3", nullptr},
        };
        for (const Case& c : cases) {
            test_support::grant(c.rights, c.role);
            Json& list = std::string(c.liste) == "radars" ? w->radars : std::string(c.liste) == "places" ? w->places : w->obstacles;
            // Earlier rows may have written a code into the same list. It is removed before the
            // snapshot, so "unchanged" and "written" both refer to this row only.
            for (Json& r : list)
                if (r.is_object()) r.erase("teshis");
            const Json before = list;
            reset_outputs();
            ModuleLog log;
            const std::string key = std::string("proje:") + c.liste + ":i:" + c.id;
            const Json r = w->teshis_ata(Json{{"anahtar", key}, {"kod", "06"}, {"kaynak", {{"liste", c.liste}, {"id", c.id}}}});
            if (c.needed) {
                QVERIFY2(r.is_null(), c.name);
                // A refusal has to come before any write, including the stamps in `_meta`, so the
                // whole list is compared and not just the code.
                QVERIFY2(show(list) == show(before), c.name);
                QVERIFY2(pushes.empty(), c.name);
                QVERIFY2(log.lines() == std::vector<std::string>{"WARNING Teşhis yazılmadı, yetki yok (" + std::string(c.needed) +
                                                                "): " + key},
                         c.name);
                QVERIFY2(page.scripts == std::vector<QString>{REFRESH}, c.name);
                QVERIFY2(status.size() == 1 && status[0].first == NO_RIGHT && status[0].second == 5000, c.name);
            } else {
                QVERIFY2(r == Json("06"), c.name);
                QVERIFY2(pushes.size() == 1, c.name);
            }
        }
        // The right is asked after the key's own checks and before the lookup: a
        // mismatch is still a mismatch, a missing record is a refusal.
        test_support::grant({}, "viewer");
        ModuleLog log;
        // The key says 7 and the descriptor says 8. The viewer lacks the right as well, but the
        // mismatch is what gets reported.
        w->teshis_ata(j(R"({"anahtar": "proje:radars:i:7", "kod": "03", "kaynak": {"liste": "radars", "id": 8}})"));
        // No radar has the id 99, yet the log names the missing right and not the missing record,
        // so someone who may not edit the list does not learn what is in it.
        w->teshis_ata(j(R"({"anahtar": "proje:radars:i:99", "kod": "03", "kaynak": {"liste": "radars", "id": "99"}})"));
        const auto lines = log.lines();
        QCOMPARE(int(lines.size()), 2);
        QVERIFY(lines[0].find("uyuşmuyor") != std::string::npos);
        QVERIFY(lines[1].find("yetki yok (manage_assets): proje:radars:i:99") != std::string::npos);
        // Signed out is refused too; live identities stay open to everyone.
        test_support::sign_out();
        reset_outputs();
        QVERIFY(w->teshis_ata(j(R"({"anahtar": "proje:radars:i:r3", "kod": "03", "kaynak": {"liste": "radars", "id": "r3"}})")).is_null());
        QCOMPARE(status.back(), (std::pair<QString, int>{NO_RIGHT, 5000}));
        // Still signed out at this point: a live key goes to the window's own store and touches no
        // shared project list, so no right is asked for.
        QCOMPARE(w->teshis_ata(j(R"({"anahtar": "ais:1", "kod": "03"})")), Json("03"));
        QCOMPARE(w->teshis_canli.value("ais:1", ""), std::string("03"));
    }

    // Bound 3: A, B, C, A, D evicts B (not A), whose clear comes before D's apply.
    void store_bound_and_order() {
        config::set("TESHIS_CANLI_AZAMI", 3);
        // Writing A a second time moves it to the end, so the order is B, C, A. D then makes four
        // entries and the oldest, B, has to go.
        for (const char* k : {"ais:A", "ais:B", "ais:C", "ais:A"})
            QCOMPARE(w->teshis_ata(Json{{"anahtar", k}, {"kod", "03"}}), Json("03"));
        page.clear();
        QCOMPARE(w->teshis_ata(j(R"({"anahtar": "ais:D", "kod": "16"})")), Json("16"));
        QCOMPARE(page.scripts, (std::vector<QString>{clear("\"ais:B\""), apply("\"ais:D\"", "\"16\"")}));
        QCOMPARE(show(w->teshis_canli), show(j(R"({"ais:C": "03", "ais:A": "03", "ais:D": "16"})")));
        // A new code for a present key: one entry, now last.
        w->teshis_ata(j(R"({"anahtar": "ais:C", "kod": "22"})"));
        QCOMPARE(show(w->teshis_canli), show(j(R"({"ais:A": "03", "ais:D": "16", "ais:C": "22"})")));
        // An empty code for an absent key changes nothing and is confirmed as empty.
        page.clear();
        QCOMPARE(w->teshis_ata(j(R"({"anahtar": "ais:Z", "kod": ""})")), Json(""));
        QCOMPARE(page.scripts, (std::vector<QString>{apply("\"ais:Z\"", "\"\"")}));
        QCOMPARE(show(w->teshis_canli), show(j(R"({"ais:A": "03", "ais:D": "16", "ais:C": "22"})")));
        // An empty code for a present key removes it; nothing is sent from the store.
        QCOMPARE(w->_teshis_canli_yaz("ais:D", ""), std::string(""));
        QCOMPARE(show(w->teshis_canli), show(j(R"({"ais:A": "03", "ais:C": "22"})")));
        // The bound is read at every write.
        config::set("TESHIS_CANLI_AZAMI", 1);
        page.clear();
        w->_teshis_canli_yaz("ais:E", "01");
        QCOMPARE(show(w->teshis_canli), show(j(R"({"ais:E": "01"})")));
        QCOMPARE(page.scripts, (std::vector<QString>{clear("\"ais:A\""), clear("\"ais:C\"")}));
    }

    void store_bound_settings() {
        struct Case {
            const char* name;
            Json setting;  // null: not configured
            int kept;
            bool warned;
        };
        // Numbers are cut towards zero (2.9 gives 2), number text is converted, and a negative
        // bound acts like 0. Values that are no number, true among them, fall back to 5000 with a
        // warning; a setting that is not configured gives 5000 without one.
        const std::vector<Case> cases = {
            {"0", 0, 0, false},          {"-1", -1, 0, false},        {"2.9", 2.9, 2, false},
            {"text 2", "2", 2, false},   {"not configured", nullptr, 5000, false},
            {"text abc", "abc", 5000, true}, {"boolean", true, 5000, true}, {"list", j("[3]"), 5000, true},
        };
        for (const Case& c : cases) {
            Json full = Json::object();
            auto& items = full.get_ref<Json::object_t&>();
            // Appends straight to the underlying sequence, which skips a search for the key at
            // each of the 5000 inserts. That is only right because the keys are all different.
            for (int i = 0; i < 5000; ++i) items.emplace_back("ais:" + std::to_string(i), "03");
            w->teshis_canli = full;
            if (c.setting.is_null())
                config::unset("TESHIS_CANLI_AZAMI");
            else
                config::set("TESHIS_CANLI_AZAMI", c.setting);
            ModuleLog log;
            // The write makes 5001 entries, so even the default bound has to evict one. With a
            // bound of 0 the new entry itself goes too and the store ends up empty.
            w->_teshis_canli_yaz("ais:new", "04");
            QVERIFY2(int(w->teshis_canli.size()) == c.kept, c.name);
            if (c.kept > 0) QVERIFY2(w->teshis_canli.back() == Json("04"), c.name);  // the newest stays
            // A setting that cannot be used is reported exactly once per write, not once per
            // evicted entry.
            QVERIFY2((log.lines().size() == 1) == c.warned, c.name);
            if (c.warned) QVERIFY2(log.lines()[0].find("WARNING TESHIS_CANLI_AZAMI bir sayı değil") == 0, c.name);
            config::set("TESHIS_CANLI_AZAMI", nullptr);
        }
    }

    void clearing_by_prefix() {
        // The key with the capital A must survive: the prefix is compared case-sensitively, just
        // as an upper-case live prefix is refused in a request.
        w->teshis_canli = j(R"({"asterix:1": "06", "ais:2": "03", "asterix:3": "16", "fr24:4": "13", "Asterix:5": "05"})");
        ModuleLog log;
        QCOMPARE(w->teshis_canli_temizle("asterix:"), 2);
        QCOMPARE(show(w->teshis_canli), show(j(R"({"ais:2": "03", "fr24:4": "13", "Asterix:5": "05"})")));
        QCOMPARE(page.scripts, (std::vector<QString>{clear("\"asterix:1\""), clear("\"asterix:3\"")}));
        QCOMPARE(log.lines(), (std::vector<std::string>{"INFO 2 canlı teşhis silindi (asterix:)"}));
        // Nothing matches: no script, no line.
        page.clear();
        // A second capture is needed because the first one still holds the line from the clear
        // above.
        ModuleLog quiet;
        QCOMPARE(w->teshis_canli_temizle("sat:"), 0);
        QVERIFY(page.scripts.empty());
        QVERIFY(quiet.lines().empty());
        // The empty prefix clears everything, one script per key in store order.
        ModuleLog all;
        // Every key starts with the empty prefix, so the general rule covers this case. The prefix
        // is printed between the brackets, which is why they are empty in the log line.
        QCOMPARE(w->teshis_canli_temizle(""), 3);
        QVERIFY(w->teshis_canli.empty());
        QCOMPARE(page.scripts, (std::vector<QString>{clear("\"ais:2\""), clear("\"fr24:4\""), clear("\"Asterix:5\"")}));
        QCOMPARE(all.lines(), (std::vector<std::string>{"INFO 3 canlı teşhis silindi ()"}));
        // The live picture's own seam reaches the same store.
        w->teshis_canli = j(R"({"asterix:9": "06", "ais:9": "03"})");
        // Reached through the interface that the live picture uses. If it worked on a copy of the
        // store, asterix:9 would still be there at the next read.
        w->_teshis_seami().teshis_canli_temizle("asterix:");
        QCOMPARE(show(w->_teshis_seami()._teshis_canli_deposu()), show(j(R"({"ais:9": "03"})")));
    }

    void pushing_the_store() {
        w->teshis_canli_it();
        // Non-ASCII letters and the quote have to arrive as escapes, because the dumped JSON is
        // placed in the script directly as an object literal.
        w->teshis_canli = Json{{"ais:Çaykara", "03"}, {"fr24:ŞAHİN\"1", "16"}};
        w->teshis_canli_it();
        w->teshis_canli = nullptr;  // no store yet: an empty one is made
        w->teshis_canli_it();
        // One script per call, also for an empty store: the page has to receive {} in order to
        // drop what it showed before.
        QCOMPARE(page.scripts, (std::vector<QString>{push("{}"),
                                                     push("{\"ais:\\u00c7aykara\": \"03\", \"fr24:\\u015eAH\\u0130N\\\"1\": \"16\"}"),
                                                     push("{}")}));
        QVERIFY(w->teshis_canli.is_object());
    }

    // A status bar that cannot show the text changes nothing else of the outcome.
    void a_failing_status_bar_is_ignored() {
        // Replaces the recording hook, so the status step throws in both requests below, the
        // accepted one and the refused one.
        w->_teshis_durum_kaydi = [](const QString&, int) { throw std::runtime_error("no status bar"); };
        ModuleLog log;
        const Json stored = w->teshis_ata(j(R"({"anahtar": "ais:8", "kod": "03", "ad": "Gemi"})"));
        QCOMPARE(show(stored), show(Json("03")));
        QCOMPARE(page.scripts, (std::vector<QString>{apply("\"ais:8\"", "\"03\"")}));
        QCOMPARE(log.lines(), (std::vector<std::string>{"INFO Teşhis atandı: Gemi → Dost (ais:8)"}));
        page.clear();
        // The refusal shows a status text as well. The refresh must reach the page even though
        // that step fails.
        QVERIFY(w->teshis_ata(j(R"({"anahtar": "nesne:8", "kod": "03"})")).is_null());
        QCOMPARE(page.scripts, (std::vector<QString>{REFRESH}));
    }

    // The page's message reaches the window's operation through the bridge.
    void the_bridge_hands_requests_over() {
        w->bridge->onTeshisAta(R"({"anahtar": "ais:271", "kod": "14", "ad": "Gemi"})");
        // The bridge hands the request on without returning a result, so the test polls the store;
        // the long limit only matters when the message never arrives.
        QVERIFY(test_support::wait_until([&] { return w->teshis_canli.contains("ais:271"); }, 10000));
        QCOMPARE(w->teshis_canli["ais:271"].get<std::string>(), std::string("14"));
        QCOMPARE(status.back(), (std::pair<QString, int>{"Teşhis: Gemi → Tatbikat · Tarafsız", 4000}));
    }

    // The view state keeps a copy of the store and gives it back cleaned and bounded.
    void view_state_capture_and_restore() {
        // An empty store is left out of the captured state altogether instead of being saved as an
        // empty map.
        QVERIFY(!w->capture_ui_state().contains("teshis_canli"));
        w->teshis_canli = j(R"({"ais:1": "03", "sat:2": "16"})");
        const Json captured = w->capture_ui_state();
        // Changes the store after the capture. If the captured state shared its data with the
        // store, ais:3 would appear in it too.
        w->teshis_canli["ais:3"] = "05";
        QCOMPARE(show(captured["teshis_canli"]), show(j(R"({"ais:1": "03", "sat:2": "16"})")));

        config::set("TESHIS_CANLI_AZAMI", 2);
        // nesne:b has no live prefix and 44 is not a valid code, so a, c and e remain. With a
        // bound of 2 the oldest, ais:a, goes as well, which leaves fr24:c and asterix:e.
        const Json saved = j(R"({"ais:a": "01", "nesne:b": "02", "fr24:c": "03", "sat:d": "44", "asterix:e": "05"})");
        struct Case {
            const char* name;
            bool ready;
            Json record;
            const char* store;  // after
            std::vector<QString> scripts;
        };
        // The store is restored whether or not the page is ready, but only a ready page gets the
        // script. A saved value of the wrong type empties the store, while a state without the key
        // leaves the present identities alone.
        const std::vector<Case> cases = {
            {"page not ready", false, Json{{"version", 1}, {"teshis_canli", saved}}, R"({"fr24:c": "03", "asterix:e": "05"})", {}},
            {"page ready", true, Json{{"version", 1}, {"teshis_canli", saved}}, R"({"fr24:c": "03", "asterix:e": "05"})",
             {push(R"({"fr24:c": "03", "asterix:e": "05"})")}},
            {"saved store not a map", true, Json{{"version", 1}, {"teshis_canli", "x"}}, "{}", {push("{}")}},
            {"no saved store", true, Json{{"version", 1}, {"serit_sirasi", nullptr}}, R"({"ais:keep": "03"})", {}},
        };
        for (const Case& c : cases) {
            w->teshis_canli = j(R"({"ais:keep": "03"})");
            w->is_cesium_ready = c.ready;
            w->_restored_ui_state = c.record;
            page.clear();
            w->apply_window_layout();
            QVERIFY2(show(w->teshis_canli) == show(j(c.store)), c.name);
            std::vector<QString> pushed;
            // Applying the layout may send other scripts too, so only those that load the store
            // are compared.
            for (const QString& s : page.scripts)
                if (s.contains("canliTeshisYukle")) pushed.push_back(s);
            QVERIFY2(pushed == c.scripts, c.name);
        }
        // A bound with no integer form: the writes' bound (5000, warned) holds on restore too.
        config::set("TESHIS_CANLI_AZAMI", "iki");
        w->teshis_canli = j(R"({"ais:keep": "03"})");
        w->_restored_ui_state = Json{{"version", 1}, {"teshis_canli", saved}};
        // Captures from all loggers, since the first check is that no restore failure was reported
        // at all, whichever module would report it.
        LogCapture log;
        w->apply_window_layout();
        QVERIFY(!log.has("Canlı teşhisler geri yüklenemedi: "));
        QVERIFY(log.has("TESHIS_CANLI_AZAMI bir sayı değil"));
        QCOMPARE(show(w->teshis_canli), show(j(R"({"ais:a": "01", "fr24:c": "03", "asterix:e": "05"})")));
    }

    // Against the peer: the user's saved identities come back; the previous
    // user's do not stay; a store emptied since is not revived by a save.
    void view_state_through_the_peer() {
        store_peer::StorePeer peer;
        QVERIFY2(peer.ok(), peer.error().c_str());
        // The client settings come before the link and the logins, which are the first steps that
        // talk to the peer.
        store_peer::set_client_settings();
        auto link = std::make_shared<store_link::StoreLink>(peer.url(), 5);
        // The account control is shared by the whole process. It gets the link before its own
        // login, and the window is given the same link, so all three act for one session.
        account_control::account_control()._set_store_link(link);
        QVERIFY(link->login("ayse", "ayse-parola").first);
        QVERIFY(account_control::account_control().login("ayse", "ayse-parola"));
        w->store_link = link;
        w->is_cesium_ready = true;

        // The saved copy contains a key that is not live, nesne:2. It must be gone after loading,
        // so the cleaning applies to data from the server as well.
        QVERIFY(link->save_user_state(j(R"({"version": 1, "teshis_canli": {"ais:1": "03", "nesne:2": "03", "sat:3": "26"}})")).first);
        // Stands for what an earlier user left in the same window. Loading has to replace the
        // store; merging would keep this key.
        w->teshis_canli = j(R"({"fr24:previous": "06"})");
        page.clear();
        w->kullanici_ozellestirmelerini_yukle();
        QCOMPARE(show(w->teshis_canli), show(j(R"({"ais:1": "03", "sat:3": "26"})")));
        QVERIFY(page.contains(push(R"({"ais:1": "03", "sat:3": "26"})")));

        // The store emptied, then saved: the stored copy goes too.
        w->teshis_canli = Json::object();
        QVERIFY(w->save_ui_state());
        // Asks the peer itself instead of trusting the window's memory: a key left there would
        // bring the identities back at the next load.
        const auto [ok, answer] = link->get_user_state("ui_state", 5);
        QVERIFY(ok);
        QVERIFY2(!answer.value("value", Json::object()).contains("teshis_canli"), show(answer).c_str());

        // Nothing saved: the defaults, an empty store.
        w->teshis_canli = j(R"({"fr24:previous": "06"})");
        w->kullanici_ozellestirmelerini_yukle();
        QVERIFY(w->teshis_canli.empty());

        // The next user's state cannot be read: the previous user's identities still go.
        auto refused = std::make_shared<store_link::StoreLink>(peer.url(), 5);
        refused->restore_session("not-a-session", Json{{"username", "ayse"}});
        w->store_link = refused;
        w->teshis_canli = j(R"({"fr24:previous": "06"})");
        page.clear();
        {
            LogCapture log;
            w->kullanici_ozellestirmelerini_yukle();
            QVERIFY(log.has("Oturum görünümü okunamadı: "));
        }
        // The store is emptied even though there is nothing to put in its place, and the page is
        // told so; otherwise the map would go on showing the earlier user's identities.
        QVERIFY(w->teshis_canli.empty());
        QVERIFY(page.contains(push("{}")));
        // The working link goes back in before the window closes, so closing does not run on the
        // refused session.
        w->store_link = link;

        // Closed here and not left to cleanup: the peer is a local variable and is destroyed when
        // this function returns, before cleanup runs.
        test_support::close_quietly(w);
        // The account control outlives this test, so it must not keep a link to a peer that is
        // about to disappear.
        account_control::account_control()._set_store_link(nullptr);
    }
};

QTEST_MAIN(TestDiagControl)
#include "test_diag_control.moc"
