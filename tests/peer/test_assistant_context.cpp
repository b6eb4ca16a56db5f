// What the assistant sees and records, in the real window against the peer's
// logbook: a region drawn for it through the page's drawing messages, the
// context record each question carries, the selection made through the
// bridge, and the episodes and feedback written locally and sent.

#include "ai_agent/context.h"
#include "ai_agent/rag.h"
#include "ai_agent/client.h"
#include "config.h"
#include "support/assistant_episode.h"
#include "support/log_capture.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "views/assistant_chat.h"
#include "views/defense.h"
#include "window/bridge.h"
#include "window/desk_shell.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSemaphore>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using assistant_episode::Model;
using log_capture::LogCapture;
using test_support::keys_of;
using test_support::wait_until;

namespace {

// Wraps the points as the page reports a drawing: compact text of an object with `type` and
// `points`, which the cases hand to the bridge's onDrawFinished.
std::string draw_message(const Json& points, const std::string& type = "polygon") {
    return json_text::compact(Json{{"type", type}, {"points", points}});
}

// Pairs are in latitude, longitude order, so {39.2, 32.9} becomes {"lat": 39.2, "lon": 32.9}. The
// order of the vertices is kept.
Json pts(std::initializer_list<std::pair<double, double>> ll) {
    Json out = Json::array();
    for (const auto& [lat, lon] : ll) out.push_back(Json{{"lat", lat}, {"lon", lon}});
    return out;
}

// The chip's text, or a null string while it is hidden. isHidden() asks about the widget's own
// state, so the answer does not depend on the dock or the window being on screen, as isVisible()
// would.
QString chip(AiChatDock* d) { return d->ctx_widget->isHidden() ? QString() : d->lbl_context->text(); }

// The logbook file's lines, decoded.
std::vector<Json> lines_of(const QString& path) {
    std::vector<Json> out;
    QFile f(path);
    // A file that was never written counts as no lines. The cases with logging off rely on this:
    // they ask for an empty list without first asking whether the file exists.
    if (!f.open(QIODevice::ReadOnly)) return out;
    // Splitting a text that ends in a newline leaves an empty last piece, which must be skipped
    // because it is not a record and would not decode.
    for (const QByteArray& l : f.readAll().split('\n'))
        if (!l.trimmed().isEmpty()) out.push_back(json_text::loads(l.toStdString()));
    return out;
}

// Keeps the order of the file, so the callers can take back() for the newest record and index the
// others in the order they were written.
std::vector<Json> of_kind(const std::vector<Json>& lines, const std::string& kind) {
    std::vector<Json> out;
    for (const Json& l : lines)
        if (values::member(l, "kind") == kind) out.push_back(l);
    return out;
}

// The peer's episode of that id with its feedback merged in, or null.
Json server_episode(const std::string& id) {
    // An unanswered request and an unknown id both come back as null. Callers therefore check
    // is_null() before reading members, and let the pushes finish first, or a record still on its
    // way would look missing.
    const auto eps = rag::fetch_server_episodes();
    if (!eps) return nullptr;
    for (const Json& e : *eps)
        if (values::member(e, "id") == id) return e;
    return nullptr;
}

}  // namespace

// Drives a real MainWindow per case against one Model, which answers both as the chat service and
// as the logbook server. Settings, log file and clock are renewed before each case. The selection
// context is shared by the whole process and the server's episodes outlive a case, so the context
// is cleared on both sides of a case and the episodes are told apart by ids of their own.
class TestAssistantContext : public QObject {
    Q_OBJECT
    std::unique_ptr<Model> model_;
    // Worked out once in initTestCase and handed to the settings again before each case, because
    // the reset there drops it.
    std::string peer_url_;
    // Replaced in init(), which deletes the previous directory with its log, so a case counts only
    // the lines it caused itself.
    std::unique_ptr<QTemporaryDir> dir_;
    QString log_path_;
    // The time the window is told, in seconds. It moves only when a case changes it, which makes
    // durations and the gap between two questions exact.
    double now_ = 1.0e9;

    // Builds the window with the settings of that moment, so a case that needs other ones at the
    // start sets them before calling this. There is no dock when the assistant is disabled, hence
    // the test before the wait.
    std::unique_ptr<MainWindow> window() {
        auto w = std::make_unique<MainWindow>();
        // Lets the health check begun by the window come to its end first, so that it does not run
        // on into the case.
        if (w->ai_dock) wait_until([&] { return !w->_ai_health_thread; }, 10000);
        // The function reads the member through `this` at each call, so a later change of now_
        // reaches a window that already exists.
        w->_ai_clock = [this] { return now_; };
        return w;
    }
    // A run as the window starts it: the start record, then its end.
    static void run_ends(MainWindow& w, const std::string& id, double ts, const Json& result) {
        // Puts the start record in place by hand, so an episode can be logged without asking the
        // model. The end is the window's clock: with now_ at 1000 and ts at 997.5 the episode
        // lasts 2.5 seconds.
        w._ai_episode_start = Json{{"id", id}, {"ts", ts}, {"message", "soru"}};
        w._log_ai_episode(result);
    }

private slots:
    void initTestCase() {
        model_ = std::make_unique<Model>("t");
        QVERIFY2(model_->ok(), model_->error().c_str());
        // Drops the last four characters of the chat address to get the base that the logbook
        // requests start from.
        peer_url_ = model_->llm_url().substr(0, model_->llm_url().size() - 4);
    }
    void init() {
        // Must come first: done later, it would throw away the overrides set below.
        config::reset_overrides();
        test_support::quiet_window_settings();
        test_support::sign_out();
        config::set("AI_ENABLED", true);
        config::set("AI_CHAT_BASE_URL", model_->llm_url());
        config::set("AI_SERVER_URL", peer_url_);
        config::set("AI_SERVER_TOKEN", "t");
        config::set("AI_TIMEOUT", 5);
        config::set("AI_HEALTH_TIMEOUT", 2);
        dir_ = std::make_unique<QTemporaryDir>();
        log_path_ = dir_->filePath("episodes.jsonl");
        // Only the path is set here. The switch AI_EPISODE_LOG_ENABLED is left alone, so a case
        // that wants episodes turns it on itself, and one that leaves it shows what happens
        // without logging.
        config::set("AI_EPISODE_LOG_PATH", log_path_.toStdString());
        context::selection_context().clear();
        now_ = 1.0e9;
        rag::_devre_kapat();  // a logbook found down by an earlier case is asked again
    }
    void cleanup() { context::selection_context().clear(); }

    // ---- a region drawn for the assistant ----

    void a_region_drawn_through_the_page_becomes_the_context_region() {
        auto w = window();
        test_support::RecordingPage page;
        // From here on the scripts the window sends to the map are recorded instead of needing a
        // real map. The test plays the page's part by calling the bridge.
        test_support::record_page(*w, page);
        w->show();
        QVERIFY(!w->ai_dock->isVisible());

        // One click has three results, checked in turn: the selection flag, the hint in the status
        // bar and the script that starts the polygon tool.
        w->ai_dock->btn_region->click();
        QVERIFY(w->_is_selecting_ai_region);
        QCOMPARE(w->statusBar()->currentMessage(),
                 QString("Draw a region on the map for the AI context — right-click to finish."));
        QVERIFY(page.contains("if(window.ZEF_Draw) ZEF_Draw.start('polygon');"));

        w->bridge->onDrawFinished(
            QString::fromStdString(draw_message(pts({{39.1234567, 32.7654321}, {39.2, 32.9}, {39.0, 33.0}}))));
        QVERIFY(!w->_is_selecting_ai_region);
        QVERIFY(w->last_drawn_shape.is_null());  // the region is no shape of the project
        const Json snap = context::selection_context().snapshot();
        // Coordinates are rounded to five decimals: 39.1234567 becomes 39.12346 and 32.7654321
        // becomes 32.76543. The box below shows the rounded value too, with 32.76543 as its west
        // side.
        QCOMPARE(snap["region"]["vertices"], Json::parse("[[39.12346, 32.76543], [39.2, 32.9], [39.0, 33.0]]"));
        QCOMPARE(snap["region"]["bbox"], Json::parse(R"({"south": 39.0, "north": 39.2, "west": 32.76543, "east": 33.0})"));
        // Compared as a list of names, so the order of the four sides counts as well as their
        // presence.
        QCOMPARE(keys_of(snap["region"]["bbox"]), (std::vector<std::string>{"south", "north", "west", "east"}));
        QVERIFY(snap["has_region"] == true);
        QCOMPARE(w->statusBar()->currentMessage(), QString("Region with 3 vertices added to the AI context."));
        QVERIFY(w->ai_dock->_blocks.size() > 0);
        QVERIFY(w->ai_dock->isVisible());  // hidden before: shown now
        QVERIFY(chip(w->ai_dock).contains("3"));
        bool noted = false;
        // The blocks hold widgets of several kinds, so only those that are labels are read.
        // Zero-width spaces are taken out before comparing, since they are invisible in the label
        // but would make the texts differ.
        for (const auto& b : w->ai_dock->_blocks)
            if (auto* l = qobject_cast<QLabel*>(b.second.data()))
                noted = noted || l->text().remove(QChar(0x200B)) == "▧ Region added to context (3 vertices)";
        QVERIFY(noted);

        // A second region replaces the first; a vertex without `lon` is at longitude 0.
        w->ai_dock->btn_region->click();
        w->bridge->onDrawFinished(QString::fromStdString(
            draw_message(Json::parse(R"([{"lat": 10}, {"lat": 11, "lon": 5}, {"lat": 12, "lon": 6}, {"lat": 10.5, "lon": 4}])"))));
        const Json second = context::selection_context().snapshot()["region"];
        QCOMPARE(second["vertices"].size(), std::size_t(4));
        QCOMPARE(second["vertices"][0], Json::parse("[10.0, 0.0]"));
        // The four longitudes read 0, 5, 6 and 4, so the box runs from 0 to 6. A box that skipped
        // the vertex without `lon` would start at 4.
        QCOMPARE(second["bbox"]["west"], Json(0.0));
        QCOMPARE(second["bbox"]["east"], Json(6.0));
        QVERIFY(chip(w->ai_dock).contains("4"));

        // The chip's ✕ empties the whole context and hides the chip.
        w->bridge->onAgentSelection(R"({"id": "radar_1", "name": "Kule"})");
        // The chip follows a bridge selection a little later, so it is polled. The clear button
        // below acts at once and is checked directly.
        QTRY_VERIFY_WITH_TIMEOUT(chip(w->ai_dock).contains("Kule"), 3000);
        w->ai_dock->btn_ctx_clear->click();
        const Json empty = context::selection_context().snapshot();
        // After clearing, the two flags stay in the snapshot as false while the region itself is
        // gone as a key, not left as null.
        QVERIFY(empty["has_region"] == false && empty["has_selection"] == false && !empty.contains("region"));
        QVERIFY(w->ai_dock->ctx_widget->isHidden());
        test_support::close_quietly(w);
    }

    void a_lost_drawing_ends_the_selection() {
        // Cancelled, discarded and too short: each ends the selection, so the
        // next polygon is the user's shape, not the assistant's region.
        auto w = window();
        test_support::RecordingPage page;
        test_support::record_page(*w, page);
        // The three ways out enter through different bridge calls, except that too few points
        // arrive as an ordinary finished drawing. The functions refer to the local window, so they
        // may run only while it lives.
        const std::vector<std::pair<const char*, std::function<void()>>> endings{
            {"cancelled", [&] { w->bridge->onDrawCanceled(); }},
            {"discarded", [&] { w->bridge->on_draw_discarded("{}"); }},
            {"two points", [&] { w->bridge->onDrawFinished(QString::fromStdString(draw_message(pts({{1, 1}, {2, 2}})))); }},
        };
        for (const auto& [name, end] : endings) {
            // Started anew in each round, because the ending of the round before has already
            // cleared the flag.
            w->start_ai_region_select();
            QVERIFY(w->_is_selecting_ai_region);
            end();
            QVERIFY2(!w->_is_selecting_ai_region, name);
            QVERIFY2(context::selection_context().snapshot()["has_region"] == false, name);
        }
        // The same message that would have made a region a moment ago. With the flag down it
        // becomes the project's shape and the context stays without a region, which shows that
        // none of the endings left the selection half open.
        w->bridge->onDrawFinished(QString::fromStdString(draw_message(pts({{1, 1}, {2, 2}, {1, 3}}))));
        QVERIFY(!w->last_drawn_shape.is_null());
        QVERIFY(context::selection_context().snapshot()["has_region"] == false);
        test_support::close_quietly(w);
    }

    // Calls the window's region handler directly with the points, so the rows reach it without the
    // page's message around them. One bad vertex refuses the whole region, even when the other two
    // are good.
    void bad_vertices_store_nothing() {
        auto w = window();
        // `first_lat` is the latitude expected in the first stored vertex and is read only when
        // `stored` is true; in the refused rows it is just a filler.
        struct Row {
            const char* name;
            const char* points;
            bool stored;
            double first_lat;
        };
        // What can be read as a number is taken: the text "39.5" becomes 39.5, and a missing `lat`
        // becomes 0. A `lat` that is present but null is not treated as missing: it refuses the
        // region, as do text that is no number, the text "nan" and a vertex that is no object.
        const Row rows[] = {
            {"numeric text", R"([{"lat": "39.5", "lon": 1}, {"lat": 1, "lon": 2}, {"lat": 2, "lon": 3}])", true, 39.5},
            {"lat missing", R"([{"lon": 1}, {"lat": 1, "lon": 2}, {"lat": 2, "lon": 3}])", true, 0.0},
            {"half-even tie", R"([{"lat": 0.125, "lon": 1}, {"lat": 1, "lon": 2}, {"lat": 2, "lon": 3}])", true, 0.125},
            {"text x", R"([{"lat": "x", "lon": 1}, {"lat": 1, "lon": 2}, {"lat": 2, "lon": 3}])", false, 0},
            {"not a map", R"([5, {"lat": 1, "lon": 2}, {"lat": 2, "lon": 3}])", false, 0},
            {"null", R"([{"lat": null, "lon": 1}, {"lat": 1, "lon": 2}, {"lat": 2, "lon": 3}])", false, 0},
            {"nan text", R"([{"lat": "nan", "lon": 1}, {"lat": 1, "lon": 2}, {"lat": 2, "lon": 3}])", false, 0},
            {"empty", "[]", false, 0},
        };
        for (const Row& r : rows) {
            // Without this the region of an accepted row would still be there in the next one and
            // a refusal could not be seen.
            context::selection_context().clear();
            const int notes = int(w->ai_dock->_blocks.size());
            // A new capture for each row, so a warning from an earlier row is not counted again.
            LogCapture logs;
            w->_on_agent_region_drawn(Json::parse(r.points));
            const Json snap = context::selection_context().snapshot();
            QVERIFY2(snap.contains("region") == r.stored, r.name);
            // Exactly one of the two happens: the region is stored, or the warning is logged. A
            // refusal without a log line would fail here.
            QVERIFY2(logs.has("YZ bölge bağlamı yazılamadı: ") == !r.stored, r.name);
            if (r.stored) {
                QVERIFY2(snap["region"]["vertices"][0][0] == Json(r.first_lat), r.name);
                QVERIFY(snap.dump().find("NaN") == std::string::npos);
            } else {
                QVERIFY2(int(w->ai_dock->_blocks.size()) == notes, r.name);  // the user is not told in the dock
            }
        }
        // 0.000015 is stored a hair below the tie, so it goes down; 2.5e-5 is exact halfway → even 2e-5.
        w->_on_agent_region_drawn(Json::parse(R"([{"lat": 0.000025, "lon": 0}, {"lat": 1, "lon": 0}, {"lat": 2, "lon": 0}])"));
        QCOMPARE(context::selection_context().snapshot()["region"]["vertices"][0][0], Json(values::round_half_even(0.000025, 5)));
        test_support::close_quietly(w);
    }

    void without_the_dock_the_region_is_still_kept() {
        // Has to be set before the window is built, because that is when the dock is made or left
        // out.
        config::set("AI_ENABLED", false);
        auto w = window();
        QVERIFY(!w->ai_dock);
        // The region lives in the selection context and the message in the status bar, so neither
        // needs the dock. Code that handles a region must therefore test for a null dock before it
        // writes a note there.
        w->_on_agent_region_drawn(Json(pts({{1, 1}, {2, 2}, {3, 1}})));
        QVERIFY(context::selection_context().snapshot()["has_region"] == true);
        QCOMPARE(w->statusBar()->currentMessage(), QString("Region with 3 vertices added to the AI context."));
        // A selection on the globe changes nothing and logs nothing.
        LogCapture logs;
        w->bridge->onAgentSelection(R"({"id": "x"})");
        // Gives a chip update that was put off the time to run, so the missing log line means
        // something.
        QTest::qWait(20);
        QVERIFY(!logs.has("çipi"));
        test_support::close_quietly(w);
    }

    // ---- the context record ----

    void context_rows() {
        auto w = window();
        // The keys of a record with nothing loaded, in their order. The first six are counts and
        // are the ones the loop below expects to be zero; these keys are present even when there
        // is nothing to count.
        const std::vector<std::string> base{"radar_count",
                                            "route_count",
                                            "launch_point_count",
                                            "place_count",
                                            "detection_result_count",
                                            "coverage_result_count",
                                            "unit_mode",
                                            "has_selection",
                                            "has_region",
                                            "has_info_card"};
        Json ctx = w->_collect_ai_context();
        QCOMPARE(keys_of(ctx), base);
        for (std::size_t i = 0; i < 6; ++i) QCOMPARE(ctx[base[i]], Json(0));
        QCOMPARE(ctx["unit_mode"], Json("metric"));

        // Later counts appear only with content, each in its place.
        w->_satellite_cache = Json{{"stations", Json::array({1, 2, 3})}, {"gps", Json::array({1, 2, 3, 4, 5})}, {"x", nullptr}};
        w->last_drawn_shape = Json{{"id", "p"}};
        w->openaip_data = Json{{"airspaces", Json::array()}, {"airports", Json::array({1, 2})}};
        w->fr24_flights = Json{{"a", 1}};
        w->bolge_uyarilari = Json::array({Json::object()});
        w->radars = Json::array({1, 2});
        ctx = w->_collect_ai_context();
        // The lists of the cache are added up: 3 stations and 5 gps entries make 8, and the null
        // member adds nothing.
        QCOMPARE(ctx["satellite_count"], Json(8));
        QCOMPARE(ctx["shape_count"], Json(1));
        // The empty `airspaces` list gets no entry of its own, while the two airports are counted
        // by name.
        QCOMPARE(ctx["openaip_counts"], Json::parse(R"({"airports": 2})"));
        QCOMPARE(ctx["radar_count"], Json(2));
        QVERIFY(!ctx.contains("asterix_target_count") && !ctx.contains("vessel_count"));
        auto keys = keys_of(ctx);
        // Gives the position of a key. An absent key lands one past the end, so a gap before the
        // last name breaks the chain of comparisons below, just as a wrong order does.
        const auto at = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
        QVERIFY(at("unit_mode") < at("live_flight_count") && at("live_flight_count") < at("satellite_count") &&
                at("satellite_count") < at("shape_count") && at("shape_count") < at("openaip_counts") &&
                at("openaip_counts") < at("zone_alert_count") && at("zone_alert_count") < at("has_selection"));

        // Air-defence systems only with a manager that holds some.
        QVERIFY(!ctx.contains("defense_count"));
        if (w->defense_manager) {
            w->defense_manager->systems = Json::array({Json::object()});
            QCOMPARE(w->_collect_ai_context()["defense_count"], Json(1));
            // The pointer is only set aside to show the record without a manager. It is put back
            // before the window goes on to use it and to close.
            DefenseManager* keep = w->defense_manager;
            w->defense_manager = nullptr;
            QVERIFY(!w->_collect_ai_context().contains("defense_count"));
            w->defense_manager = keep;
        }

        // The units the user has switched to, not the configured default.
        w->unit_mode = "imperial";
        config::set("DEFAULT_METRIC_UNITS", true);
        QCOMPARE(w->_collect_ai_context()["unit_mode"], Json("imperial"));
        w->unit_mode = "";
        config::set("DEFAULT_METRIC_UNITS", false);
        QCOMPARE(w->_collect_ai_context()["unit_mode"], Json("imperial"));

        // The selected record's details: absent for null and {}.
        for (const Json& d : {Json(), Json::object()}) {
            // The hook is replaced by a function that holds its own copy of the value, since the
            // loop variable is gone after the round.
            w->_ai_selected_details = [d] { return d; };
            QVERIFY(!w->_collect_ai_context().contains("selected_details"));
        }
        w->_ai_selected_details = [] { return Json{{"source", "radars"}}; };
        QCOMPARE(w->_collect_ai_context()["selected_details"], Json::parse(R"({"source": "radars"})"));
        // The details come after the rest of the record, so adding them moves no other key.
        QCOMPARE(keys_of(w->_collect_ai_context()).back(), std::string("selected_details"));

        // A member of the wrong kind: the warning, and the keys set before it kept.
        w->flight_routes = "bozuk";
        LogCapture logs;
        ctx = w->_collect_ai_context();
        QVERIFY(logs.has("YZ bağlamı toplanamadı: "));
        // `route_count` is the second key, so the text in place of the routes stops the collecting
        // with only `radar_count` done. The caller still gets that partial record and no
        // exception.
        QCOMPARE(keys_of(ctx), std::vector<std::string>{"radar_count"});
        test_support::close_quietly(w);
    }

    void the_chip_follows_the_bridge() {
        auto w = window();
        w->bridge->onAgentSelection(R"({"id": "radar_1", "name": "Kule", "type": "radar"})");
        // Polled, because the chip is updated some time after the bridge call returns.
        QTRY_COMPARE_WITH_TIMEOUT(chip(w->ai_dock).contains("Kule"), true, 3000);
        QCOMPARE(w->_collect_ai_context()["selected_entity"]["name"], Json("Kule"));
        // Not a map: ignored, the selection stays.
        for (const char* bad : {"[1, 2]", "\"x\"", "5", "{bozuk"}) w->bridge->onAgentSelection(bad);
        // An array is refused for the camera as well, and the proper object sent right after it is
        // taken. A bad message thus does not block the next good one.
        w->bridge->onAgentCameraChanged("[1]");
        w->bridge->onAgentCameraChanged(R"({"lat": 39, "lon": 32, "height": 1000})");
        QTest::qWait(20);
        const Json snap = context::selection_context().snapshot();
        QCOMPARE(snap["selected_entity"]["id"], Json("radar_1"));
        QCOMPARE(snap["camera"]["height"], Json(1000));
        w->bridge->onAgentSelectionCleared();
        QTRY_VERIFY_WITH_TIMEOUT(w->ai_dock->ctx_widget->isHidden(), 3000);
        test_support::close_quietly(w);
    }

    // ---- episodes and feedback ----

    void implicit_signal_rows() {
        // Both columns are JSON text. The function under test is static and works on the result of
        // a run alone, so no window is needed here.
        struct Row {
            const char* name;
            const char* result;
            const char* implicit;
        };
        // Refusal goes before failure: a call with `approved` false counts as rejected, and the
        // error in its output does not raise `tool_error`. The output REDDEDILDI is enough for a
        // rejection even without `approved`. Two calls give a count of 2, but something that is
        // not a list gives 0. An answer of blanks and line breaks counts as empty.
        const Row rows[] = {
            {"error run", R"({"content": "", "error": "boom"})",
             R"({"tool_count": 0, "tool_error": false, "approval_rejected": false, "false_claim": false, "empty_response": true})"},
            {"refused with error output",
             "{\"content\": \"ok\", \"tool_calls\": [{\"name\": \"a\", \"approved\": false, \"output\": \"{\\\"error\\\": \\\"x\\\"}\"}]}",
             R"({"tool_count": 1, "tool_error": false, "approval_rejected": true, "false_claim": false, "empty_response": false})"},
            {"REDDEDILDI without approved", R"({"content": "ok", "tool_calls": [{"name": "a", "output": "REDDEDILDI"}]})",
             R"({"tool_count": 1, "tool_error": false, "approval_rejected": true, "false_claim": false, "empty_response": false})"},
            {"tool error", "{\"content\": \"ok\", \"tool_calls\": [{\"output\": \"{\\\"error\\\": \\\"x\\\"}\"}, {\"output\": \"error\"}]}",
             R"({"tool_count": 2, "tool_error": true, "approval_rejected": false, "false_claim": false, "empty_response": false})"},
            {"blanks and a claim", "{\"content\": \" \\n\\t \", \"false_claim\": true}",
             R"({"tool_count": 0, "tool_error": false, "approval_rejected": false, "false_claim": true, "empty_response": true})"},
            {"tool_calls not a list", R"({"content": "a", "tool_calls": "x"})",
             R"({"tool_count": 0, "tool_error": false, "approval_rejected": false, "false_claim": false, "empty_response": false})"},
        };
        for (const Row& r : rows) {
            const Json got = AssistantHubMixin::_ai_implicit_signals(Json::parse(r.result));
            QVERIFY2(got == Json::parse(r.implicit), (std::string(r.name) + ": " + got.dump()).c_str());
            // The members are compared by value above and by order here.
            QCOMPARE(keys_of(got), keys_of(Json::parse(r.implicit)));
        }
    }

    void an_episode_is_logged_and_sent() {
        config::set("AI_EPISODE_LOG_ENABLED", true);
        config::set("AI_MODEL", "m1");
        auto w = window();
        // The record names the model the server resolved, not the bare setting.
        ai_client::_cozulen_model_yaz("m1:latest");
        now_ = 1000.0;
        run_ends(*w, "e1", 997.5, Json{{"content", ""}, {"error", "boom"}});
        // The push runs on another thread. Asking the server before it is finished could miss the
        // episode.
        QVERIFY(w->_ai_pushes.wait());
        QCOMPARE(w->_ai_last_episode_id.value_or(""), std::string("e1"));
        QCOMPARE(w->_ai_last_episode_ts, 1000.0);
        const auto eps = of_kind(lines_of(log_path_), "episode");
        QCOMPARE(eps.size(), std::size_t(1));
        const Json& e = eps[0];
        for (const char* k : {"id", "ts", "duration_s", "app_version", "model", "user", "message", "context", "response",
                              "tool_calls", "turns", "canceled", "error", "false_claim", "implicit", "rag_examples"})
            QVERIFY2(e.contains(k), k);
        QCOMPARE(e["error"], Json("boom"));
        QCOMPARE(e["response"], Json(""));
        // The result of this run had neither `turns` nor `tool_calls`; the record still has both,
        // filled in as 1 and an empty list.
        QCOMPARE(e["turns"], Json(1));
        QCOMPARE(e["duration_s"], Json(2.5));
        QCOMPARE(e["tool_calls"], Json::array());
        QCOMPARE(e["model"], Json("m1:latest"));
        QCOMPARE(e["user"], Json(""));  // nobody signed in anywhere
        QCOMPARE(e["rag_examples"], Json(0));
        QVERIFY(e["canceled"] == false && e["false_claim"] == false && e["implicit"]["empty_response"] == true);
        QCOMPARE(e["context"]["radar_count"], Json(0));
        const Json on_server = server_episode("e1");
        QVERIFY2(!on_server.is_null(), "the episode reached the logbook server");
        QCOMPARE(on_server["error"], Json("boom"));

        // The record's own 16 keys, in order, as sent.
        const std::vector<std::string> order{"id", "ts", "duration_s", "app_version", "model", "user", "message", "context",
                                             "response", "tool_calls", "turns", "canceled", "error", "false_claim",
                                             "implicit", "rag_examples"};
        auto got = keys_of(on_server);
        // The server's copy may carry more after the record's own keys, such as the merged
        // feedback, so only the first sixteen names are compared. Taking the smaller size keeps a
        // short list from being padded with blanks, which would hide what is missing.
        got.resize(std::min(got.size(), order.size()));
        QCOMPARE(got, order);

        // A long answer is cut by code points; odd kinds still give a record.
        std::string long_answer;
        // Each of these letters takes two bytes in UTF-8, so the answer has 9000 bytes but only
        // 4500 code points. It stays whole under the limit of 8000; a limit in bytes would have
        // cut it.
        for (int i = 0; i < 4500; ++i) long_answer += "ş";
        run_ends(*w, "e2", 999, Json{{"content", long_answer}, {"tool_calls", "x"}, {"turns", "iki"}});
        run_ends(*w, "e3", 999, Json{{"content", std::string(1 << 20, 'a')}});
        QVERIFY(w->_ai_pushes.wait());
        const auto more = of_kind(lines_of(log_path_), "episode");
        QCOMPARE(more.size(), std::size_t(3));
        QCOMPARE(values::code_points(more[1]["response"].get<std::string>()), std::size_t(4500));
        // A turn count of the wrong kind is passed on as it came, and the `tool_calls` text next
        // to it does not stop the record either.
        QCOMPARE(more[1]["turns"], Json("iki"));
        QCOMPARE(more[2]["response"].get<std::string>().size(), std::size_t(8000));
        std::string s9000(9000, 'b');
        run_ends(*w, "e4", 999, Json{{"content", s9000}});
        // Read before the wait for the pushes: the local line is already there when the logging
        // call returns.
        QCOMPARE(of_kind(lines_of(log_path_), "episode").back()["response"].get<std::string>(), std::string(8000, 'b'));
        QVERIFY(w->_ai_pushes.wait());
        test_support::close_quietly(w);
    }

    void logging_off_keeps_nothing_and_refuses_feedback() {
        auto w = window();
        run_ends(*w, "off1", 999, Json{{"content", "ok"}});
        // No id is kept without logging, which is why the vote below is refused: feedback is tied
        // to the last logged episode.
        QVERIFY(!w->_ai_last_episode_id);
        QVERIFY(w->_ai_episode_start.is_object());  // not taken: nothing is logged
        QVERIFY(lines_of(log_path_).empty());
        LogCapture logs;
        QVERIFY(!w->submit_ai_feedback("up"));
        QVERIFY(logs.has("YZ geri bildirimi atlandı: oy verilecek bölüm yok."));
        QVERIFY(lines_of(log_path_).empty());
        test_support::close_quietly(w);
    }

    void thumb_then_note_gives_two_lines_and_two_posts() {
        config::set("AI_EPISODE_LOG_ENABLED", true);
        auto w = window();
        run_ends(*w, "fb1", 999, Json{{"content", "cevap"}});
        QVERIFY(w->_ai_pushes.wait());
        LogCapture logs;
        // As the dock emits them: the thumb, then the saved note.
        emit w->ai_dock->feedbackGiven("down", QVariant(), QVariant());
        emit w->ai_dock->feedbackGiven("down", QVariant(QString("yanlış")), QVariant(QString("doğrusu")));
        // Set once the user has voted. This is what the quick question at the end of the case
        // comes up against.
        QVERIFY(w->_ai_feedback_done);
        QVERIFY(w->_ai_pushes.wait());
        const auto fbs = of_kind(lines_of(log_path_), "feedback");
        QCOMPARE(fbs.size(), std::size_t(2));
        QCOMPARE(fbs[0]["episode_id"], Json("fb1"));
        // The thumb alone leaves the key out; it does not write a null note.
        QVERIFY(!fbs[0].contains("note"));
        QCOMPARE(fbs[1]["note"], Json("yanlış"));
        QCOMPARE(fbs[1]["corrected_response"], Json("doğrusu"));
        QCOMPARE(fbs[1]["reason"], Json("explicit"));
        QVERIFY(logs.has("YZ geri bildirimi (): down → fb1 (not: False)"));
        QVERIFY(logs.has("YZ geri bildirimi (): down → fb1 (not: True)"));
        const Json on_server = server_episode("fb1");
        QVERIFY(!on_server.is_null());
        QCOMPARE(on_server["feedbacks"].size(), std::size_t(2));
        // The two posts run side by side: nothing orders them on the server.
        int with_note = 0;
        for (const Json& f : on_server["feedbacks"]) with_note += values::member(f, "note") == "yanlış";
        QCOMPARE(with_note, 1);

        // After the thumb a quick new question sends nothing more.
        now_ += 5;
        w->_flag_quick_retry();
        QVERIFY(w->_ai_pushes.wait());
        QCOMPARE(server_episode("fb1")["feedbacks"].size(), std::size_t(2));
        test_support::close_quietly(w);
    }

    void quick_retry_rows() {
        config::set("AI_EPISODE_LOG_ENABLED", true);
        struct Row {
            const char* id;
            double gap;
            bool sent;
        };
        // The limit includes its end: a gap of 30 seconds still counts as a quick retry, 31 does
        // not.
        const Row rows[] = {{"qr10", 10, true}, {"qr30", 30, true}, {"qr31", 31, false}};
        auto w = window();
        for (const Row& r : rows) {
            // Set back in each round, so the episode ends at 2000 and the next question comes at
            // 2000 plus the gap, whatever the rows before did.
            now_ = 2000;
            run_ends(*w, r.id, 1999, Json{{"content", "ok"}});
            now_ += r.gap;
            LogCapture logs;
            w->_flag_quick_retry();
            QVERIFY(w->_ai_pushes.wait());
            const Json e = server_episode(r.id);
            QVERIFY2(!e.is_null(), r.id);
            int negatives = 0;
            for (const Json& f : values::member(e, "feedbacks"))
                if (f["verdict"] == "implicit_negative") {
                    ++negatives;
                    QCOMPARE(f["reason"], Json("quick_retry"));
                }
            QVERIFY2((negatives > 0) == r.sent, r.id);
            // The gap is written with one decimal, so the first row looks for "10.0 sn". For the
            // row over the limit the line must be absent.
            QVERIFY2(logs.has("YZ örtük olumsuz sinyal (quick_retry, " + values::format_fixed(r.gap, 1) + " sn) → " +
                              r.id) == r.sent,
                     r.id);
            // The implicit verdict goes to the server only.
            QVERIFY(of_kind(lines_of(log_path_), "feedback").empty());
        }
        test_support::close_quietly(w);
    }

    void through_the_dock_a_quick_second_question_counts_once() {
        // The road a user takes: an answer, then a new question within the limit.
        config::set("AI_EPISODE_LOG_ENABLED", true);
        auto w = window();
        model_->reset();
        // The two replies are used in turn, one for each question sent below.
        model_->script(Json::array({assistant_episode::text_reply({"bir"}), assistant_episode::text_reply({"iki"})}));
        w->ai_dock->input->setPlainText("ilk");
        w->ai_dock->btn_send->click();
        // Both conditions are needed: the worker must be gone and the dock free again before the
        // episode's id is read and the next question is sent.
        QVERIFY(wait_until([&] { return !w->ai_thread && !w->ai_dock->_busy; }, 15000));
        const std::string first = w->_ai_last_episode_id.value_or("");
        QVERIFY(!first.empty());
        // The clock stands still during the real waiting, so the gap is exactly these 3 seconds
        // however long the model took.
        now_ += 3;
        w->ai_dock->input->setPlainText("tekrar");
        w->ai_dock->btn_send->click();
        QVERIFY(wait_until([&] { return !w->ai_thread && !w->ai_dock->_busy; }, 15000));
        QVERIFY(w->_ai_pushes.wait());
        const Json e = server_episode(first);
        // The signal belongs to the first episode, so it is looked up under the id kept from
        // before the second answer replaced it.
        QCOMPARE(e["feedbacks"].size(), std::size_t(1));
        QCOMPARE(e["feedbacks"][0]["verdict"], Json("implicit_negative"));
        QCOMPARE(of_kind(lines_of(log_path_), "episode").size(), std::size_t(2));
        test_support::close_quietly(w);
    }

    void with_the_logbook_down_lines_are_written_and_nothing_waits() {
        config::set("AI_EPISODE_LOG_ENABLED", true);
        QTcpServer closed;
        // Listening and closing again yields a port number on which nothing answers, so a
        // connection to it is refused quickly instead of timing out.
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        config::set("AI_SERVER_URL", "http://127.0.0.1:" + std::to_string(port));
        auto w = window();
        LogCapture logs;
        // Both push threads held until the calls are back: had the window thread
        // waited for a push, it would have found it unanswered or hung.
        auto gate = std::make_shared<QSemaphore>();
        // The two waiting tasks fill the pool, so the real pushes queue up behind them. The gate
        // is shared with the tasks and so outlives an early return of the case, and the ten
        // seconds keep a failed case from hanging.
        for (int i = 0; i < 2; ++i) w->_ai_pushes.get()->start([gate] { gate->tryAcquire(1, 10000); });
        run_ends(*w, "down1", 999, Json{{"content", "ok"}});
        QVERIFY(w->submit_ai_feedback("up"));
        QVERIFY2(!logs.has("yazılamadı"), "the window thread never waits for the server");
        QCOMPARE(of_kind(lines_of(log_path_), "episode").size(), std::size_t(1));
        // One permit for each of the two holders; with fewer, the other would sit out its ten
        // seconds.
        gate->release(2);
        QVERIFY(w->_ai_pushes.wait());
        // Still one line of each kind after the pushes have failed: the failure neither removes
        // the local record nor writes it again.
        QCOMPARE(of_kind(lines_of(log_path_), "episode").size(), std::size_t(1));
        QCOMPARE(of_kind(lines_of(log_path_), "feedback").size(), std::size_t(1));
        QVERIFY(logs.has("YZ bölümü sunucuya yazılamadı (down1) — sunucu çevrimdışı."));
        test_support::close_quietly(w);
    }

    void the_user_name_comes_from_the_session() {
        config::set("AI_EPISODE_LOG_ENABLED", true);
        test_support::grant({}, "editor");
        auto w = window();
        const std::string name = w->_get_current_username();
        QCOMPARE(name, std::string("ayse"));
        run_ends(*w, "u1", 999, Json{{"content", "ok"}});
        // The name is taken into the record when the episode is logged, so signing out later does
        // not change it.
        QCOMPARE(of_kind(lines_of(log_path_), "episode").back()["user"], Json("ayse"));
        QVERIFY(w->_ai_pushes.wait());
        test_support::sign_out();
        // The same window now gives no name: it is looked up at each call and not remembered from
        // the start.
        QCOMPARE(w->_get_current_username(), std::string());
        test_support::close_quietly(w);
    }

    void closing_waits_for_a_stuck_push_only_a_bounded_time() {
        // A logbook that takes the connection and never answers.
        config::set("AI_EPISODE_LOG_ENABLED", true);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // How long closing may wait for threads, in milliseconds. It is kept far below the push's
        // own time-out so the two can be told apart.
        config::set("THREAD_CLEANUP_TIMEOUT_MS", 200);
        auto w = window();
        // Changed only after the window is up, so that its start is not held up by the silent
        // server.
        config::set("AI_SERVER_URL", "http://127.0.0.1:" + std::to_string(silent.serverPort()));
        // The push's own time-out far above the wait for it, so a close that
        // waited for the push cannot pass however slow the machine is.
        config::set("AI_SERVER_TIMEOUT", 6.0);
        // Makes sure the pushes really try to connect. Were the logbook still held to be down,
        // they could end at once and there would be nothing stuck to close over.
        rag::_devre_kapat();
        run_ends(*w, "stuck1", 999, Json{{"content", "ok"}});
        QVERIFY(w->submit_ai_feedback("up"));
        // Lets the pushes get under way, so the close meets requests that are already waiting for
        // an answer.
        QTest::qWait(50);
        LogCapture logs;
        QElapsedTimer t;
        t.start();
        test_support::close_quietly(w);
        // The bound lies between the two times: a close that gives up after about 200 ms passes
        // easily, one that sits out the push's 6 seconds cannot.
        QVERIFY2(t.elapsed() < 4000, std::to_string(t.elapsed()).c_str());
        QVERIFY(logs.has("YZ sunucu gönderimleri zamanında bitmedi."));
        // The let-go pushes end on their own time-out, before the process does.
        QTest::qWait(6500);
    }
};

QTEST_MAIN(TestAssistantContext)
#include "test_assistant_context.moc"
