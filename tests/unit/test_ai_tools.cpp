// The assistant's tool catalogue as the model and the registry see it, the
// registry's checks in front of every tool body, the region and text helpers
// the bodies share, and the selection context they read.

#include "ai_agent/context.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "server/account_control.h"
#include "support/log_capture.h"
#include "support/window_test.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// The window as a tool sees it: offers a little and records what a tool did.
struct RecordingHost : ToolHost {
    // Scripts are kept in the order a tool body sent them; several tests check that this stays
    // empty to show that a refused or failed call did not reach the map.
    std::vector<std::string> scripts;
    int commits = 0;
    Json radars() const override { return Json::array({Json{{"name", "RAD-1"}}}); }
    // Answers true for any script, so a body that looks at the answer carries on as if the window
    // had accepted it.
    bool run_js(const std::string& script) override {
        scripts.push_back(script);
        return true;
    }
    // Hands the record back unchanged as the sign of success and counts the call, so a test can
    // tell a refused creation (0 commits) from one that went through.
    std::optional<Json> commit_radar(const Json& record) override {
        ++commits;
        return record;
    }
};

// Overrides nothing, so whatever it answers comes from ToolHost itself; it also stops compiling if
// ToolHost gains a pure virtual method.
struct BareHost : ToolHost {};

// Every call a recording body received: tool name and the arguments it got.
std::vector<std::pair<std::string, Json>> g_calls;

// The real catalogue, each body replaced by one that records its call.
void declare_recording_catalogue() {
    // Starting from an empty registry makes the result the same whether or not init() has already
    // declared the tools.
    registry::_clear_for_tests();
    tools::declare_tools();
    // The specs are copied out by value, in catalogue order, because the registry they come from
    // is emptied before they are registered again.
    std::vector<registry::ToolSpec> specs;
    for (const auto& entry : registry::schemas({"read", "write", "job"}))
        specs.push_back(*registry::get(entry["function"]["name"].get<std::string>()));
    // Emptied a second time so that the real bodies are gone and each name comes back with its
    // recording body alone. Kind, permission, parameters and approval rule stay those of the real
    // tool, so execute() applies its real checks.
    registry::_clear_for_tests();
    for (auto spec : specs) {
        // The name is copied before the spec is moved into the registry, and the lambda holds it
        // by value because this loop variable is gone by the time a call arrives.
        const std::string name = spec.name;
        spec.fn = [name](ToolHost&, const Json& args) {
            // The list is shared by the whole file and is not cleared here; init() clears it, so
            // counts start at zero for each test function and each data row.
            g_calls.emplace_back(name, args);
            return Json{{"ok", true}};
        };
        registry::tool(std::move(spec));
    }
}

// Comparing written text rather than values also pins the order of keys and the form of numbers,
// such as 7.0 against 7. Turning ensure_ascii off leaves Turkish letters as they are, so expected
// texts can be typed directly.
std::string text(const Json& v) {
    json_text::Style s;
    s.ensure_ascii = false;
    return json_text::dumps(v, s);
}

// The unit square as four corners without a repeated closing point; both coordinates run from 0 to
// 1, so tests can name sides and corners with plain numbers.
Json square_ring() { return Json::array({{0, 0}, {0, 1}, {1, 1}, {1, 0}}); }

}  // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data fills the rows for
// the slot named without that ending. Column names and types there must match the QFETCH lines of
// the test.
class TestAiTools : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row. Login,
    // selection and registry are shared by the process, so a test that swaps in recording or
    // broken tools relies on this to bring the real catalogue back.
    void init() {
        test_support::sign_out();
        g_calls.clear();
        context::selection_context().clear();
        registry::_clear_for_tests();
        tools::declare_tools();
    }
    // Runs once after the last test, when no further init() follows, so that the last login and
    // selection are not left behind.
    void cleanupTestCase() {
        test_support::sign_out();
        context::selection_context().clear();
    }

    // ---- the catalogue ----

    void catalogue_order_kinds_permissions() {
        // An empty permission means the tool asks for none. The row order is part of the check,
        // because the loop below compares position by position.
        struct Row {
            const char* name;
            const char* kind;
            const char* permission;
        };
        const std::vector<Row> rows = {
            {"list_radars", "read", ""},      {"create_radar", "write", "manage_assets"},
            {"run_analysis", "job", "run_analysis"}, {"get_selection", "read", ""},
            {"find_places", "read", ""},      {"find_map_data", "read", ""},
            {"show_on_map", "write", ""},     {"konum_bilgisi", "read", ""},
            {"mesafe_olc", "read", ""},       {"toggle_layer", "write", ""},
            {"export_results", "write", ""},  {"zone_alert", "write", ""},
        };
        const Json all = registry::schemas({"read", "write", "job"});
        // Both counts are needed: the first covers the three kinds asked for, the second the whole
        // registry. A tool declared with some other kind would be missing from the first and still
        // raise the second.
        QCOMPARE(all.size(), rows.size());
        QCOMPARE(registry::all_tools().size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            QCOMPARE(all[i]["type"], Json("function"));
            QCOMPARE(all[i]["function"]["name"].get<std::string>(), std::string(rows[i].name));
            const auto spec = registry::get(rows[i].name);
            QVERIFY(spec);
            QCOMPARE(spec->kind, std::string(rows[i].kind));
            QCOMPARE(spec->permission, std::string(rows[i].permission));
        }
        const Json read = registry::schemas({"read"});
        // Six of the twelve tools read, five write and one is a job; a new tool changes one of
        // these counts as well as the table above.
        QCOMPARE(read.size(), std::size_t(6));
        for (const auto& e : read) QCOMPARE(registry::get(e["function"]["name"].get<std::string>())->kind, std::string("read"));
        QCOMPARE(registry::schemas({"job"}).size(), std::size_t(1));
        // The package's own door loads the catalogue (once) and offers the same list.
        registry::_clear_for_tests();
        ai_agent::load_tools();
        // The registry was emptied just before, so a full count shows that the load filled it and
        // that asking for the schemas did not add a second set.
        QCOMPARE(ai_agent::tool_schemas({"read", "write", "job"}).size(), rows.size());
    }

    void declarations_as_the_model_reads_them() {
        // Whole parameter texts, key order included.
        QCOMPARE(text(registry::get("toggle_layer")->parameters),
                 std::string("{\"type\": \"object\", \"properties\": {\"layer\": {\"type\": \"string\", \"description\": \"Kullanıcının "
                             "söylediği katman adı, türüyle birlikte (kısmi eşleşir). Örn. \\\"hava durumu\\\", \\\"FR24\\\", "
                             "\\\"uydu\\\", \\\"uydu altlığı\\\", \\\"havaalanları\\\".\"}, \"on\": {\"type\": \"boolean\", \"description\": "
                             "\"true = katmanı aç/göster, false = kapat/gizle.\"}}, \"required\": [\"layer\", \"on\"]}"));
        // No "required" at all for konum_bilgisi; an empty one for the two listers.
        QCOMPARE(text(registry::get("konum_bilgisi")->parameters),
                 std::string("{\"type\": \"object\", \"properties\": {\"radar\": {\"type\": \"string\", \"description\": \"Radar adı; "
                             "konum bu radardan alınır.\"}, \"lat\": {\"type\": \"number\", \"description\": \"Enlem (radar "
                             "verilmediyse lat+lon zorunlu).\"}, \"lon\": {\"type\": \"number\", \"description\": \"Boylam (radar "
                             "verilmediyse lat+lon zorunlu).\"}}}"));
        // An empty list and a missing "required" key are different texts to the reader of the
        // schema, so both forms are pinned.
        QCOMPARE(registry::get("list_radars")->parameters["required"], Json::array());
        QCOMPARE(registry::get("find_places")->parameters["required"], Json::array());
        QCOMPARE(registry::get("get_selection")->parameters, registry::NO_ARGS());
        // `action` has its type and values and no description.
        QCOMPARE(text(registry::get("zone_alert")->parameters["properties"]["action"]),
                 std::string("{\"type\": \"string\", \"enum\": [\"list\", \"add\", \"enable\", \"disable\", \"delete\"]}"));
        QCOMPARE(registry::get("zone_alert")->parameters["properties"].size(), std::size_t(7));
        // Array properties carry number items, bounded as the coverage request's box, before their description.
        QCOMPARE(text(registry::get("run_analysis")->parameters["properties"]["flight_levels"]).substr(0, 84),
                 std::string("{\"type\": \"array\", \"items\": {\"type\": \"number\", \"minimum\": 0.0, \"maximum\": 600.0}, \"de"));
        // A radar's site and range are bounded as its editor bounds them; its radio
        // values carry no bounds here (the frequency's band is a setting, which the
        // tool itself holds it to, as the editor does).
        const Json& radar = registry::get("create_radar")->parameters["properties"];
        for (const char* key : {"lat", "lon", "alt", "range_km"})
            QVERIFY2(radar[key].contains("minimum") && radar[key].contains("maximum"), key);
        for (const char* key : {"frequency_ghz", "tx_power_dbm", "gain_db"})
            QVERIFY2(!radar[key].contains("minimum") && !radar[key].contains("maximum"), key);
        QCOMPARE(radar["range_km"]["maximum"], Json(2000.0));
        // The two limit texts name MAX_ROWS.
        QCOMPARE(registry::get("find_places")->parameters["properties"]["limit"]["description"].get<std::string>(),
                 std::string("Azami kayıt sayısı (varsayılan 20, üst sınır 40)."));
        QCOMPARE(registry::get("find_map_data")->parameters["properties"]["limit"]["description"].get<std::string>(),
                 std::string("Azami kayıt (varsayılan 20, üst sınır 40)."));
        // Every property: type, then enum or items, then the bounds of a number, then description; nothing else.
        for (const auto& [name, spec] : registry::all_tools()) {
            QVERIFY2(!spec->description.empty(), name.c_str());
            // Keys are gathered by iterating, which gives them in stored order. The parameters
            // must open with type and properties; a "required" list may follow, as in
            // toggle_layer, or be absent, as in konum_bilgisi.
            std::vector<std::string> top;
            for (auto it = spec->parameters.begin(); it != spec->parameters.end(); ++it) top.push_back(it.key());
            QVERIFY2(top.size() >= 2 && top[0] == "type" && top[1] == "properties", name.c_str());
            for (const auto& prop : spec->parameters["properties"]) {
                std::vector<std::string> keys;
                for (auto it = prop.begin(); it != prop.end(); ++it) keys.push_back(it.key());
                QVERIFY2(!keys.empty() && keys[0] == "type", name.c_str());
                // The zone_alert exception is there for its `action`, whose last key is enum. It
                // is granted by tool name, so it covers the other zone_alert properties too.
                QVERIFY2(keys.back() == "description" || name == "zone_alert", name.c_str());
                const bool bounded = keys.size() > 2 && keys[1] == "minimum" && keys[2] == "maximum";
                // An unbounded property has at most type, one of enum or items, and description,
                // which makes 3. A bounded number has type, minimum, maximum and description,
                // which makes 4, as with the radar's lat. One key more in either case fails.
                QVERIFY2(keys.size() <= (bounded ? 4u : 3u), name.c_str());
            }
        }
        QVERIFY(registry::get("find_map_data")->description.find("\"shapes\" (kullanıcının haritaya") !=
                std::string::npos);
        // The limit descriptions checked above say "üst sınır 40", so a change to this constant
        // must agree with those texts as well.
        QCOMPARE(tools::MAX_ROWS, 40);
        QCOMPARE(tools::_ALT_DIZE_ASGARI, 3);
    }

    void approval_rule_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("args");
        QTest::addColumn<bool>("asks");
        QTest::newRow("create_radar") << "create_radar" << "{\"name\": \"R\"}" << true;
        // Approval is asked even for arguments that the later checks would refuse, because the
        // rule here looks at the tool and not at whether the call is complete.
        QTest::newRow("create_radar empty") << "create_radar" << "{}" << true;
        QTest::newRow("run_analysis") << "run_analysis" << "{\"analysis_type\": \"coverage\"}" << true;
        QTest::newRow("export_results") << "export_results" << "{\"format\": \"report\"}" << true;
        QTest::newRow("show_on_map") << "show_on_map" << "{\"query\": \"RAD-3\"}" << false;
        QTest::newRow("toggle_layer") << "toggle_layer" << "{\"layer\": \"FR24\", \"on\": false}" << false;
        QTest::newRow("read tool") << "find_map_data" << "{\"source\": \"shapes\"}" << false;
        QTest::newRow("zone list") << "zone_alert" << "{\"action\": \"list\"}" << false;
        // Case and surrounding blanks do not matter: "List " is still the listing action and goes
        // without approval.
        QTest::newRow("zone List blank") << "zone_alert" << "{\"action\": \"List \"}" << false;
        QTest::newRow("zone add") << "zone_alert" << "{\"action\": \"add\", \"area\": \"LTBA\"}" << true;
        QTest::newRow("zone enable") << "zone_alert" << "{\"action\": \"enable\"}" << true;
        QTest::newRow("zone disable") << "zone_alert" << "{\"action\": \"disable\"}" << true;
        QTest::newRow("zone delete") << "zone_alert" << "{\"action\": \"delete\"}" << true;
        QTest::newRow("zone Delete blank") << "zone_alert" << "{\"action\": \"Delete \"}" << true;
        // Words outside the enum also ask, as does a missing action below. The rule names the one
        // action that is free instead of those that are not, so an unknown word falls on the
        // asking side.
        QTest::newRow("zone sil") << "zone_alert" << "{\"action\": \"sil\"}" << true;
        QTest::newRow("zone kaldır") << "zone_alert" << "{\"action\": \"kaldır\"}" << true;
        QTest::newRow("zone no action") << "zone_alert" << "{}" << true;
    }
    void approval_rule() {
        QFETCH(QString, name);
        QFETCH(QString, args);
        QFETCH(bool, asks);
        const Json a = json_text::loads(args.toStdString());
        // The rule is called directly, without execute(), so the arguments reach it unchecked.
        // That is how rows such as "sil" can be tried here although execute() refuses them for the
        // enum.
        QCOMPARE(registry::get(name.toStdString())->onay_gerekli(a), asks);
        // Every call asks anew: the same answer the second time.
        QCOMPARE(registry::get(name.toStdString())->onay_gerekli(a), asks);
    }

    // ---- execute: the checks in front of the body ----

    void argument_errors_run_nothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Json>("args");
        QTest::addColumn<QString>("error");
        // 10 * 1024 * 1024 is 10,485,760 characters against a limit of 2000, so the length check
        // is met with a text far past it, not just over it.
        const std::string big(10 * 1024 * 1024, 'a');
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // Builds the full refusal from the argument's key and the broken rule. The expected texts
        // thus share one frame, and a change to the common wording is made here.
        auto bad = [](const char* key, const char* rule) {
            return QString::fromUtf8(std::string("Araç argümanı geçersiz: '") + key + "' " + rule +
                                     ". Hiçbir işlem yapılmadı.");
        };
        const QString not_object = "Araç argümanı geçersiz: argümanlar bir nesne olmalı. Hiçbir işlem yapılmadı.";
        QTest::newRow("list") << "list_radars" << Json::array({1}) << not_object;
        // This is a JSON string that happens to hold two braces. It is not parsed into an object,
        // so it is refused like the list and the bare null.
        QTest::newRow("string") << "list_radars" << Json("{}") << not_object;
        QTest::newRow("null") << "list_radars" << Json() << not_object;
        QTest::newRow("on as text") << "toggle_layer" << Json{{"layer", "FR24"}, {"on", "false"}}
                                    << bad("on", "true/false olmalı");
        // No conversion is made between types: 0 is not taken for false, just as the text "false"
        // above is not.
        QTest::newRow("on as number") << "toggle_layer" << Json{{"layer", "FR24"}, {"on", 0}}
                                      << bad("on", "true/false olmalı");
        QTest::newRow("required missing") << "toggle_layer" << Json{{"layer", "FR24"}} << bad("on", "zorunlu");
        // A required argument given as null gets the same answer as one left out, which matches
        // the rule that null counts as absent.
        QTest::newRow("required null") << "create_radar" << Json{{"name", nullptr}} << bad("name", "zorunlu");
        QTest::newRow("10 MB text") << "create_radar" << Json{{"name", big}}
                                    << bad("name", "en çok 2000 karakter olmalı");
        QTest::newRow("NaN") << "create_radar" << Json{{"name", "R"}, {"lat", nan}} << bad("lat", "sonlu bir sayı olmalı");
        // 1e400 is larger than a double can hold (about 1.8e308), so the number goes through the
        // JSON reader here and must still end in the "finite number" refusal.
        QTest::newRow("1e400") << "create_radar" << json_text::loads("{\"name\": \"R\", \"lon\": 1e400}")
                               << bad("lon", "sonlu bir sayı olmalı");
        QTest::newRow("inf") << "create_radar" << Json{{"name", "R"}, {"alt", -inf}} << bad("alt", "sonlu bir sayı olmalı");
        QTest::newRow("number as text") << "create_radar" << Json{{"name", "R"}, {"lat", "39.9"}}
                                        << bad("lat", "sonlu bir sayı olmalı");
        QTest::newRow("limit 7.9") << "find_places" << Json{{"limit", 7.9}} << bad("limit", "tam sayı olmalı");
        QTest::newRow("limit text") << "find_places" << Json{{"limit", "20"}} << bad("limit", "tam sayı olmalı");
        // Enum values are compared exactly, so "Coverage" is refused although "coverage" is
        // allowed. The approval rule for zone_alert is looser, which is no help to a call that
        // fails here.
        QTest::newRow("enum case") << "run_analysis" << Json{{"analysis_type", "Coverage"}}
                                   << bad("analysis_type", "şunlardan biri olmalı: \"coverage\", \"detection\", \"ballistic\"");
        // The type is checked before the list of values: the number 1 is told to be text and does
        // not get the list of allowed formats.
        QTest::newRow("enum not text") << "export_results" << Json{{"format", 1}} << bad("format", "metin olmalı");
        QTest::newRow("array item text") << "run_analysis" << Json{{"analysis_type", "coverage"}, {"altitudes_m", {100, "200"}}}
                                         << bad("altitudes_m", "listesinin her öğesi sayı olmalı");
        // Json::array is spelled out so that a single NaN stays a list of one item and meets the
        // item check, not the "must be a list" check.
        QTest::newRow("array item NaN") << "run_analysis" << Json{{"analysis_type", "coverage"}, {"flight_levels", Json::array({nan})}}
                                        << bad("flight_levels", "listesinin her öğesi sayı olmalı");
        QTest::newRow("array as number") << "run_analysis" << Json{{"analysis_type", "coverage"}, {"altitudes_m", 100}}
                                         << bad("altitudes_m", "liste olmalı");
        // An undeclared argument is refused even when its value is empty, so a caller learns that
        // the filter was not applied instead of getting an unfiltered answer.
        QTest::newRow("near_radar") << "find_map_data" << Json{{"source", "defense"}, {"near_radar", Json::object()}}
                                    << bad("near_radar", "bu araçta tanımlı değil");
        QTest::newRow("sightline") << "mesafe_olc" << Json{{"nereden", "a"}, {"nereye", "b"}, {"sightline", "x"}}
                                   << bad("sightline", "bu araçta tanımlı değil");
        QTest::newRow("argument to no-args tool") << "get_selection" << Json{{"id", 1}} << bad("id", "bu araçta tanımlı değil");
        QTest::newRow("zone action unknown") << "zone_alert" << Json{{"action", "sil"}}
                                             << bad("action", "şunlardan biri olmalı: \"list\", \"add\", \"enable\", \"disable\", \"delete\"");
    }
    void argument_errors_run_nothing() {
        QFETCH(QString, name);
        QFETCH(Json, args);
        QFETCH(QString, error);
        declare_recording_catalogue();
        // Signed in as admin and with approval passed as true below, the call has no other ground
        // for refusal, so the error must come from the argument checks.
        test_support::grant({}, "admin");
        RecordingHost w;
        const std::string out = registry::execute(w, name.toStdString(), args, true);
        // The whole answer is compared, so a refusal carries the error text and no other key.
        QCOMPARE(json_text::loads(out), (Json{{"error", error.toStdString()}}));
        // The recording bodies note each call they get, so an empty list shows that the check
        // stopped the call before the body and not inside it.
        QVERIFY(g_calls.empty());
        QVERIFY(w.scripts.empty() && w.commits == 0);
    }

    void refusals_in_order() {
        declare_recording_catalogue();
        RecordingHost w;
        auto error_of = [&](const std::string& name, const Json& args, bool ok) {
            // Gives an empty string when the answer has no "error", so comparing with
            // std::string() below means that the call went through.
            const Json j = json_text::loads(registry::execute(w, name, args, ok));
            return j.value("error", std::string());
        };
        // Unknown name first, whatever the arguments.
        QCOMPARE(error_of("yok_boyle", Json::array(), true), std::string("Bilinmeyen araç: 'yok_boyle'. Hiçbir işlem yapılmadı."));
        // Arguments before permission: a viewer learns the shape is wrong.
        test_support::grant({}, "viewer");
        // This call has two faults, a missing name and a viewer without manage_assets; the answer
        // shows which check comes first.
        QVERIFY(error_of("create_radar", Json::object(), true).starts_with("Araç argümanı geçersiz: 'name' zorunlu"));
        // Permission before approval: a viewer's call is refused for the permission,
        // approved or not, and so never reaches an approval card.
        const std::string denied = "'create_radar' için yetkiniz yok (gereken izin: manage_assets).";
        QCOMPARE(error_of("create_radar", Json{{"name", "R"}}, false), denied);
        QCOMPARE(error_of("create_radar", Json{{"name", "R"}}, true), denied);
        QCOMPARE(error_of("run_analysis", Json{{"analysis_type", "coverage"}}, true),
                 std::string("'run_analysis' için yetkiniz yok (gereken izin: run_analysis)."));
        // Nobody logged in holds no permission either.
        test_support::sign_out();
        QCOMPARE(error_of("create_radar", Json{{"name", "R"}}, true), denied);
        // With the permission, approval is still needed on every call.
        test_support::grant({"manage_assets"}, "editor");
        QCOMPARE(error_of("create_radar", Json{{"name", "R"}}, false), std::string("Kullanıcı onayı alınmadı; işlem yapılmadı."));
        // The same call is made with approval absent, given and absent again. The third is refused
        // like the first, so an approval covers one call and is not remembered.
        QCOMPARE(error_of("create_radar", Json{{"name", "R"}}, true), std::string());
        QCOMPARE(error_of("create_radar", Json{{"name", "R"}}, false), std::string("Kullanıcı onayı alınmadı; işlem yapılmadı."));
        // The permission is asked on every call: taken away, the next call is refused.
        test_support::grant({}, "editor");
        QCOMPARE(error_of("create_radar", Json{{"name", "R"}}, true), denied);
        // Of all the create_radar calls so far one had both the permission and the approval, and
        // that one alone reached a body.
        QCOMPARE(g_calls.size(), std::size_t(1));
        // Actions that never ask run without approval; a list of zone alerts too.
        QCOMPARE(error_of("toggle_layer", Json{{"layer", "FR24"}, {"on", true}}, false), std::string());
        QCOMPARE(error_of("zone_alert", Json{{"action", "list"}}, false), std::string());
        QCOMPARE(error_of("zone_alert", Json{{"action", "disable"}}, false), std::string("Kullanıcı onayı alınmadı; işlem yapılmadı."));
        // toggle_layer and the zone list add two calls to the earlier one. The refused "disable"
        // adds nothing, which gives 3.
        QCOMPARE(g_calls.size(), std::size_t(3));
    }

    void absent_and_null_parameters_take_defaults_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Json>("args");
        QTest::addColumn<Json>("body_gets");
        // Absent parameters are filled in the order the tool declares them, so a body can read
        // each of these keys without asking whether it is there.
        QTest::newRow("list_radars empty") << "list_radars" << Json::object()
                                           << Json{{"name", nullptr}, {"in_region", false}, {"near", nullptr}};
        // Given arguments keep their place at the front and defaults are added behind them. Here
        // in_region is null, so it is dropped and comes back last with its default: near, name,
        // in_region false.
        QTest::newRow("null counts as absent") << "list_radars" << Json{{"in_region", nullptr}, {"near", "Ankara"}}
                                               << Json{{"near", "Ankara"}, {"name", nullptr}, {"in_region", false}};
        QTest::newRow("find_places") << "find_places" << Json::object()
                                     << Json{{"query", nullptr}, {"category", nullptr}, {"in_region", false},
                                             {"near", nullptr}, {"limit", 20}};
        // For this tool in_region defaults to null where list_radars has false, so its body can
        // tell "not said" from a plain no.
        QTest::newRow("find_map_data in_region null") << "find_map_data" << Json{{"source", "vessels"}}
                                                      << Json{{"source", "vessels"}, {"query", nullptr}, {"in_region", nullptr},
                                                              {"near", nullptr}, {"limit", 20}};
        // 7.0 passes the whole-number check that 7.9 fails, yet it is handed on as 7.0. A body
        // must therefore be ready for a limit stored as a floating-point number.
        QTest::newRow("limit 7.0 is whole") << "find_map_data" << Json{{"source", "vessels"}, {"limit", 7.0}}
                                            << Json{{"source", "vessels"}, {"limit", 7.0}, {"query", nullptr},
                                                    {"in_region", nullptr}, {"near", nullptr}};
        // frequency_ghz, tx_power_dbm and gain_db are not filled in, not even with null. The body
        // sees from the missing keys that the caller gave no radio values.
        QTest::newRow("create_radar RF absent") << "create_radar" << Json{{"name", "R"}, {"lat", 39}}
                                                << Json{{"name", "R"}, {"lat", 39}, {"lon", nullptr}, {"city", nullptr},
                                                        {"alt", nullptr}, {"range_km", nullptr}};
        QTest::newRow("get_selection") << "get_selection" << Json::object() << Json::object();
        QTest::newRow("mesafe_olc") << "mesafe_olc" << Json{{"nereden", "a"}, {"nereye", "b"}}
                                    << Json{{"nereden", "a"}, {"nereye", "b"}, {"line_of_sight", false}};
    }
    void absent_and_null_parameters_take_defaults() {
        QFETCH(QString, name);
        QFETCH(Json, args);
        QFETCH(Json, body_gets);
        declare_recording_catalogue();
        test_support::grant({}, "admin");
        RecordingHost w;
        QCOMPARE(json_text::loads(registry::execute(w, name.toStdString(), args, true)), (Json{{"ok", true}}));
        QCOMPARE(g_calls.size(), std::size_t(1));
        QCOMPARE(g_calls[0].first, name.toStdString());
        // Compared as text so that key order and 7.0 against 7 count; a plain value comparison
        // could let the number form pass.
        QCOMPARE(text(g_calls[0].second), text(body_gets));
    }

    // Every declared tool has its body; one whose capability the host lacks says so.
    void a_body_without_its_capability_answers_plainly() {
        // This test keeps the real catalogue from init(), since the answer wanted is the one the
        // real body gives when the host cannot make a report.
        test_support::grant({}, "admin");
        RecordingHost w;
        QCOMPARE(json_text::loads(registry::execute(w, "export_results", Json{{"format", "report"}}, true)),
                 (Json{{"error", "Uygulama rapor arayüzünü sunmuyor."}}));
        QVERIFY(w.scripts.empty() && w.commits == 0);
    }

    void throwing_body_answers_error_and_changes_nothing() {
        registry::_clear_for_tests();
        registry::tool({.name = "bozuk",
                        .description = "Bozuk.",
                        .parameters = registry::NO_ARGS(),
                        .kind = "read",
                        .fn = [](ToolHost& w, const Json&) -> Json {
                            // RecordingHost lists one radar, so this branch is taken and the body
                            // throws after it has already used the host.
                            if (!w.radars().empty()) throw std::runtime_error("dizin taştı");
                            return Json::object();
                        }});
        // Throws an int, which is not a std::exception, so execute() needs a catch-all handler as
        // well; without one the exception would leave the call and end the test.
        registry::tool({.name = "sirasiz",
                        .description = "Sırasız.",
                        .parameters = registry::NO_ARGS(),
                        .kind = "read",
                        .fn = [](ToolHost&, const Json&) -> Json { throw 42; }});
        RecordingHost w;
        // The capture has to exist before the calls, because the log line is looked for in it
        // afterwards.
        log_capture::LogCapture log;
        QCOMPARE(json_text::loads(registry::execute(w, "bozuk", Json::object())),
                 (Json{{"error", "'bozuk' aracı çalışırken hata oluştu: dizin taştı"}}));
        QVERIFY(log.has("YZ aracı 'bozuk' hata verdi: dizin taştı"));
        // A thrown int carries no message to quote, so the test asks for an error key and leaves
        // its wording open.
        QVERIFY(json_text::loads(registry::execute(w, "sirasiz", Json::object())).contains("error"));
        QVERIFY(w.scripts.empty() && w.commits == 0);
    }

    void sigdir_fits_and_stays_json_data() {
        QTest::addColumn<int>("azami");
        QTest::newRow("2000") << 2000;
        QTest::newRow("400") << 400;
    }
    void sigdir_fits_and_stays_json() {
        QFETCH(int, azami);
        Json result{{"count", 300}, {"items", Json::array()}};
        std::string note;
        // Each "ş" takes two bytes in UTF-8, so a note is 150 characters but 300 bytes. A
        // shortening that cuts by bytes could split a letter in half.
        for (int i = 0; i < 150; ++i) note += "ş";
        for (int i = 0; i < 300; ++i)
            result["items"].push_back(Json{{"name", "Kayıt " + std::to_string(i)}, {"not", note}});
        // Makes sure the input is far over both limits; the notes alone come to 300 * 300 = 90,000
        // bytes. Without this the test could pass with nothing shortened.
        QVERIFY(text(result).size() > 50000);
        const std::string out = registry::_sigdir(result, "kırpma", static_cast<std::size_t>(azami));
        // The length is taken from a QString, which counts "ş" as one unit. The limit is therefore
        // one of characters, and the same text may be longer in bytes.
        QVERIFY(QString::fromStdString(out).size() <= azami);
        // Cutting the text at the limit would leave open quotes and brackets; the shortened result
        // must still parse.
        QVERIFY(!json_text::try_loads(out).is_discarded());
    }

    // ---- the host's honest defaults ----

    void host_offers_nothing_by_default() {
        BareHost h;
        QCOMPARE(h.radars(), Json::array());
        QCOMPARE(h.asterix_targets(), Json::object());
        QVERIFY(h.last_drawn_shape().is_null());
        QVERIFY(!h.is_analysis_running() && !h.fr24_tracking_active());
        QVERIFY(!h.run_js("window.x()"));
        // The default gives back an empty result and not the record, so a body can tell that no
        // radar was stored.
        QVERIFY(!h.commit_radar(Json::object()));
        QVERIFY(!h.build_detection_queue(Json()));
        QVERIFY(!h.register_ai_job("coverage", "Kapsama", "RAD-1"));
        QVERIFY(!h.osm_yer_ara("Ankara", 1));
        QVERIFY(!h.ai_note("not"));
        // A named object is passed instead of a temporary, so that the line after the call can
        // show that a host without this ability wrote nothing into it.
        Json params = Json::object();
        QVERIFY(!h.run_ballistic_analysis_with_params(params));
        QCOMPARE(params, Json::object());
    }

    // ---- region and text helpers ----

    void point_in_square_ring_data() {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<bool>("inside");
        // South and west sides count as inside, north and east sides as outside. Two squares that
        // share a side therefore do not both claim a point on it.
        QTest::newRow("west side") << 0.5 << 0.0 << true;
        QTest::newRow("south side") << 0.0 << 0.5 << true;
        QTest::newRow("south-west corner") << 0.0 << 0.0 << true;
        QTest::newRow("centre") << 0.5 << 0.5 << true;
        QTest::newRow("east side") << 0.5 << 1.0 << false;
        QTest::newRow("north side") << 1.0 << 0.5 << false;
        // A corner is inside only if both sides meeting there are inside ones. West is and north
        // is not, so this corner is out, and the south-west corner is the one that counts.
        QTest::newRow("north-west corner") << 1.0 << 0.0 << false;
        QTest::newRow("south-east corner") << 0.0 << 1.0 << false;
        QTest::newRow("north-east corner") << 1.0 << 1.0 << false;
        QTest::newRow("far") << 5.0 << 5.0 << false;
    }
    void point_in_square_ring() {
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(bool, inside);
        QCOMPARE(tools::_point_in_polygon(lat, lon, square_ring()), inside);
        // A closing point that repeats the first adds nothing.
        Json closed = square_ring();
        // The repeated point makes an edge of zero length, which must not add a crossing;
        // otherwise inside and outside would swap for some points.
        closed.push_back({0, 0});
        QCOMPARE(tools::_point_in_polygon(lat, lon, closed), inside);
    }

    void bad_rings_and_boxes() {
        log_capture::LogCapture log;
        QVERIFY(!tools::_point_in_polygon(0.5, 0.5, Json::array({{0, 0}, {1, 1}})));
        QVERIFY(!tools::_point_in_polygon(0.5, 0.5, Json::array()));
        // One coordinate is text, and in the next ring one vertex has a single number. Both must
        // give false instead of letting a JSON type or range error reach the tool.
        QVERIFY(!tools::_point_in_polygon(0.5, 0.5, Json::array({{0, 0}, {0, "1"}, {1, 1}, {1, 0}})));
        QVERIFY(!tools::_point_in_polygon(0.5, 0.5, Json::array({Json::array({0, 0}), Json::array({0}), Json::array({1, 1}), Json::array({1, 0})})));
        // Four rings were refused and two lines were logged, so not every false answer is
        // reported. The count goes on from here to 3 below.
        QCOMPARE(log.count("YZ bölge testi"), 2);
        // A drawn region whose box lacks a key: every point tests false, one line.
        context::selection_context().set_region(
            Json{{"vertices", square_ring()}, {"bbox", {{"south", 0}, {"north", 1}, {"west", 0}}}});
        const auto test = tools::_region_predicate();
        // A predicate is still made although the box has no "east"; the fault shows when points
        // are tested, and then each point is turned away.
        QVERIFY(test);
        QVERIFY(!test(0.5, 0.5));
        QVERIFY(!test(0.2, 0.2));
        // Two points were tested and one line was added. A tool may test a long list of records,
        // and a line per record would flood the log.
        QCOMPARE(log.count("YZ bölge testi"), 3);
    }

    void drawn_region() {
        // Without a region the predicate itself is empty, which differs from one that answers
        // false. A caller must check it first, since calling an empty std::function throws.
        QVERIFY(!tools::_region_predicate());
        QVERIFY(tools::_selected_region().is_null());
        auto& ctx = context::selection_context();
        // Two vertices make no region.
        ctx.set_region(Json{{"vertices", {{0, 0}, {1, 1}}}, {"bbox", {{"south", 0}, {"north", 1}, {"west", 0}, {"east", 1}}}});
        QVERIFY(!tools::_region_predicate());
        QVERIFY(tools::_selected_region().is_null());
        // No box: the ring alone decides.
        ctx.set_region(Json{{"vertices", square_ring()}});
        auto test = tools::_region_predicate();
        // The leading check of `test` guards the calls after it. (1.0, 0.5) lies on the north side
        // and is out by the ring's own rule.
        QVERIFY(test && test(0.5, 0.5) && test(0.0, 0.0) && !test(1.0, 0.5));
        QCOMPARE(tools::_selected_region()["vertices"], square_ring());
        // A box narrower than the ring turns points away first; its edges count.
        ctx.set_region(Json{{"vertices", square_ring()},
                            {"bbox", {{"south", 0}, {"north", 0.5}, {"west", 0}, {"east", 1}}}});
        test = tools::_region_predicate();
        // (0.5, 0.5) lies on the box's north edge and passes, because box edges count on all
        // sides. (0.7, 0.5) is inside the ring but above 0.5, so the box turns it away.
        QVERIFY(test(0.5, 0.5) && !test(0.7, 0.5));
        // The test keeps the region of its making.
        ctx.clear();
        // The predicate holds its own copy of the region, so a selection cleared or redrawn while
        // a tool is working does not change the answers halfway.
        QVERIFY(test(0.5, 0.5));
        QVERIFY(!tools::_region_predicate());
    }

    void bbox_overlap_data() {
        QTest::addColumn<Json>("a");
        QTest::addColumn<Json>("b");
        QTest::addColumn<bool>("overlap");
        const Json unit{{"south", 0}, {"north", 1}, {"west", 0}, {"east", 1}};
        // A box that is absent or empty counts as overlapping: with nothing known about the place,
        // the record is kept and not silently dropped.
        QTest::newRow("a absent") << Json() << unit << true;
        QTest::newRow("b empty") << unit << Json::object() << true;
        QTest::newRow("inside") << unit << Json{{"south", 0.2}, {"north", 0.4}, {"west", 0.2}, {"east", 0.4}} << true;
        // Touching is enough here, on an edge or at a corner. This differs from the ring test,
        // where the north and east sides are out.
        QTest::newRow("share edge") << unit << Json{{"south", 1}, {"north", 2}, {"west", 0}, {"east", 1}} << true;
        QTest::newRow("share corner") << unit << Json{{"south", 1}, {"north", 2}, {"west", 1}, {"east", 2}} << true;
        QTest::newRow("north of") << unit << Json{{"south", 1.01}, {"north", 2}, {"west", 0}, {"east", 1}} << false;
        QTest::newRow("south of") << unit << Json{{"south", -2}, {"north", -0.01}, {"west", 0}, {"east", 1}} << false;
        QTest::newRow("east of") << unit << Json{{"south", 0}, {"north", 1}, {"west", 1.5}, {"east", 2}} << false;
        QTest::newRow("west of") << unit << Json{{"south", 0}, {"north", 1}, {"west", -2}, {"east", -0.5}} << false;
        // The latitudes 5 to 6 are clear of 0 to 1, yet the answer is true, because west and east
        // are missing and the whole box is then treated as unknown.
        QTest::newRow("missing key counts as unknown") << unit << Json{{"south", 5}, {"north", 6}} << true;
    }
    void bbox_overlap() {
        QFETCH(Json, a);
        QFETCH(Json, b);
        QFETCH(bool, overlap);
        QCOMPARE(tools::_bbox_overlap(a, b), overlap);
        // Swapped arguments must give the same answer, so each row also covers the opposite case.
        QCOMPARE(tools::_bbox_overlap(b, a), overlap);
    }

    void distance_km() {
        // Half the way round a sphere of radius 6371 km is pi * 6371 = 20015.0868 km, and one
        // degree is a 180th of that, 111.1949 km. The repr text pins every digit, so even a
        // reordering of the arithmetic can fail here.
        QCOMPARE(json_text::repr(tools::_distance_km(0, 0, 0, 180)), std::string("20015.086796020572"));
        QCOMPARE(json_text::repr(tools::_distance_km(0, 0, 1, 0)), std::string("111.19492664455873"));
        QVERIFY(tools::_distance_km(39.9, 32.8, 39.9, 32.8) == 0.0);
        // Antipodes round to a root of 1, never a NaN.
        QVERIFY(std::isfinite(tools::_distance_km(90, 0, -90, 0)));
    }

    void loose_key_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("key");
        // Lower case, Turkish letters folded to plain ones, and blanks removed. The capital dotted
        // İ needs its own care, since ordinary lowercasing can leave a combining dot behind.
        QTest::newRow("İstanbul") << Json("İstanbul Havalimanı") << "istanbulhavalimani";
        QTest::newRow("RAD-3") << Json("RAD-3") << "rad3";
        QTest::newRow("underscore") << Json("hava_savunma sistemi") << "havasavunmasistemi";
        QTest::newRow("ŞĞÜÖÇ") << Json("ŞĞÜÖÇ Âlî") << "sguoc ali";
        QTest::newRow("null") << Json() << "";
        // Zero and false give an empty key just as null does, while 12 below gives "12". A value
        // of 0 can therefore not be found by its key.
        QTest::newRow("zero") << Json(0) << "";
        QTest::newRow("false") << Json(false) << "";
        QTest::newRow("blanks") << Json("   ") << "";
        QTest::newRow("number") << Json(12) << "12";
    }
    void loose_key() {
        QFETCH(Json, value);
        QFETCH(QString, key);
        // Blanks are taken out of the expected key before comparing, so a row may be written
        // readably: "sguoc ali" stands for "sguocali".
        QCOMPARE(QString::fromStdString(tools::_loose(value)), QString(key).remove(' '));
    }

    void metin_uyar_data() {
        QTest::addColumn<QString>("sorgu");
        QTest::addColumn<QString>("blob");
        QTest::addColumn<bool>("match");
        // The plain text "radar rad-3" does not contain "rad 3". The loose keys do match: "rad3"
        // is found in "radarrad3".
        QTest::newRow("rad 3 by loose keys") << "rad 3" << "Radar RAD-3" << true;
        QTest::newRow("a-b in a b") << "a-b" << "a b" << true;
        QTest::newRow("ank at first step") << "ank" << "Ankara-2" << true;
        QTest::newRow("Turkish letters") << "IĞDIR" << "ığdır havalimanı" << true;
        QTest::newRow("empty") << "" << "Ankara" << false;
        QTest::newRow("blanks") << "   " << "Ankara" << false;
        // The loose key of this query is empty, and an empty text is contained in any other.
        // Without a check for that, a query of separators would match every record.
        QTest::newRow("separators only") << " - _ " << "a-b" << false;
        QTest::newRow("absent") << "izmir" << "Ankara-2" << false;
    }
    void metin_uyar() {
        QFETCH(QString, sorgu);
        QFETCH(QString, blob);
        QFETCH(bool, match);
        QCOMPARE(tools::_metin_uyar(Json(sorgu.toStdString()), Json(blob.toStdString())), match);
    }

    // ---- the selection context ----

    void selection_context_snapshot() {
        auto& ctx = context::selection_context();
        // Kept until the end of the test, where clear() must bring back exactly this: the three
        // flags and no other key.
        Json empty = ctx.snapshot();
        QCOMPARE(empty, (Json{{"has_selection", false}, {"has_region", false}, {"has_info_card", false}}));
        QCOMPARE(ctx.chip_text(), std::string());
        // A camera report alone shows no chip.
        ctx.set_camera(Json{{"lat", 39}, {"lon", 32}, {"height_m", 12000}});
        QCOMPARE(ctx.chip_text(), std::string());
        QCOMPARE(ctx.snapshot()["camera"]["height_m"], Json(12000));

        // Selection, info card and region are set separately, and the camera set before stays in
        // place, so the snapshot below has to gather parts that arrived at different times.
        ctx.set_entity(Json{{"id", "radar_point_0"}, {"type", "radar"}, {"name", "RAD-1"}, {"lat", 39.9}, {"lon", 32.8}, {"index", 0}});
        ctx.set_info_card(Json{{"title", "RAD-1"}, {"fields", {{"Menzil", "250 km"}}}});
        ctx.set_region(Json{{"vertices", square_ring()}, {"bbox", {{"south", 0}, {"north", 1}, {"west", 0}, {"east", 1}}}});
        Json snap = ctx.snapshot();
        QCOMPARE(snap["has_selection"], Json(true));
        QCOMPARE(snap["has_region"], Json(true));
        QCOMPARE(snap["has_info_card"], Json(true));
        QCOMPARE(snap["selected_entity"]["id"], Json("radar_point_0"));
        QCOMPARE(snap["region"]["vertices"].size(), std::size_t(4));
        QVERIFY(!json_text::try_loads(text(snap)).is_discarded());
        // The parts follow a fixed order, selection, info card, region, and parts that are not set
        // are left out. The camera has no part in it.
        QCOMPARE(ctx.chip_text(), std::string("Seçili: RAD-1 · Bilgi kutusu: RAD-1 · Bölge: 4 köşe"));
        // The caller owns its copy: extending it changes no later snapshot.
        snap["selected_details"] = Json{{"x", 1}};
        // Changes a nested object, which a shallow copy would still share with the context; the
        // next snapshot must show the old name.
        snap["selected_entity"]["name"] = "değişti";
        QVERIFY(!ctx.snapshot().contains("selected_details"));
        QCOMPARE(ctx.snapshot()["selected_entity"]["name"], Json("RAD-1"));

        // Cleared selection and box; a region of two vertices is no region.
        ctx.set_entity(Json());
        ctx.set_info_card(Json());
        ctx.set_region(Json{{"vertices", {{0, 0}, {1, 1}}}});
        snap = ctx.snapshot();
        QCOMPARE(snap["has_selection"], Json(false));
        // The key disappears altogether and is not left as null, so a reader can go by its
        // presence.
        QVERIFY(!snap.contains("selected_entity"));
        QCOMPARE(snap["has_region"], Json(false));
        // The camera from the start of the test is still set here, and the chip is empty all the
        // same.
        QCOMPARE(ctx.chip_text(), std::string());
        // A selection report that is no map counts as nothing selected.
        ctx.set_entity(Json::array({1, 2}));
        QCOMPARE(ctx.snapshot()["has_selection"], Json(false));
        ctx.set_entity(Json{{"id", "ais_271000"}});
        // An entity without a name is shown by its id, so the chip still tells the user what is
        // selected.
        QCOMPARE(ctx.chip_text(), std::string("Seçili: ais_271000"));
        ctx.clear();
        // The first snapshot had no camera key, so equality also shows that clear() drops the
        // camera and not just the selection.
        QCOMPARE(ctx.snapshot(), empty);
    }
};

// The guiless main starts a QCoreApplication, so the tests run without a display. The .moc include
// after it is needed because the Q_OBJECT class is defined in this .cpp; without it the class's
// meta-object code would be missing at link time.
QTEST_GUILESS_MAIN(TestAiTools)
#include "test_ai_tools.moc"
