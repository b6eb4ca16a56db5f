// The assistant's radar, analysis and layer tools end to end: the real window
// signed in to a peer's store with its page up, the peer's stand-in model
// asking for the tools, the user approving each card in the chat. A radar the
// model adds is in the list, on the store and ringed on the globe; a coverage
// asked for while the model's detection runs waits its turn, starts when the
// detection ends and the chat says so; the layer switches change the layer
// panel and the page as the user's ticks do.

#include "window/desk_shell.h"

#include "config.h"
#include "utils/helpers.h"
#include "support/chat_road.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/holdings_tree.h"
#include "views/overlay_panel.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>
#include <QWebEngineView>

using namespace chat_road;
using assistant_episode::call_reply;
using assistant_episode::text_reply;
using assistant_episode::tool_call;
using test_support::wait_until;

namespace {

// The page keeps the terrain questions it is asked until let go: an analysis
// waiting for them runs as long as the test needs.
const char* const kHoldTerrain =
    "(function(){ if (window.__heldTerrain) return true; window.__heldTerrain = [];"
    " window.getTerrainHeights = function (t, id) { window.__heldTerrain.push(['getTerrainHeights', t, id]); };"
    " window.getTerrainHeightsDirect = function (p, id) { window.__heldTerrain.push(['getTerrainHeightsDirect', p, id]); };"
    " return true; })()";
// The page's own answers back in place, and the kept questions answered by them.
const char* const kReleaseTerrain =
    "(function(){ var h = window.__heldTerrain || []; delete window.__heldTerrain;"
    " window.getTerrainHeights = __ZEF.api.getTerrainHeights;"
    " window.getTerrainHeightsDirect = __ZEF.api.getTerrainHeightsDirect;"
    " h.forEach(function (q) { __ZEF.api[q[0]](q[1], q[2]); });"
    " return h.length; })()";

// Every clamped line on the globe is built and ready to draw.
const char* const kGroundLinesReady =
    "(function(){ var n = 0, ready = 0;"
    " (function walk(c) {"
    "   if (!c) return;"
    "   if (Array.isArray(c._collectionsArray)) { c._collectionsArray.forEach(walk); return; }"
    "   if (typeof c.get === 'function' && typeof c.length === 'number') {"
    "     for (var i = 0; i < c.length; i++) walk(c.get(i)); return; }"
    "   if (c.ready !== undefined) { n++; if (c.ready) ready++; } })(__ZEF.viewer.scene.groundPrimitives);"
    " __ZEF.viewer.scene.requestRender(); return n > 0 && n === ready; })()";

// Gives the place of the first note that starts with head, so that two events can be compared by
// their order in the chat. A note that is not there gives -1, which would compare as the earliest
// of all, so wait for the note before relying on its index.
int index_of_note(AiChatDock* d, const QString& head) {
    const QStringList n = notes(d);
    for (int i = 0; i < n.size(); ++i)
        if (n[i].startsWith(head)) return i;
    return -1;
}

}  // namespace

// The slots share one signed-in window and run in the order they are declared. The coverage test
// needs the RAD-9 radar that the first test leaves behind, so it cannot be run alone or moved
// ahead of it.
class TestAssistantToolsE2e : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> store_;
    // The store, model and session are held by pointer so that initTestCase can build them after
    // the settings are in place, and cleanupTestCase can take them down in a chosen order.
    std::unique_ptr<assistant_episode::Model> model_;
    std::unique_ptr<store_peer::Session> s;
    QTemporaryDir caches_;
    QStringList console;
    AiChatDock* d = nullptr;

    // Valid only while the session exists, from its creation in initTestCase until cleanupTestCase
    // resets it.
    MainWindow& w() { return s->w; }
    QVariant value(const QString& expr) { return test_support::page_value(w().web->page(), expr); }
    // The newest request the model has received, or a null Json when there is none. After a tool
    // has run, this is the request that carries the tool's result back, which is what tool_answers
    // reads.
    Json last_request() {
        const Json r = model_->requests();
        return r.empty() ? Json() : r.back();
    }
    // Approves the card after `previous` (the card object itself changes per question).
    bool approve_card_after(QObject*& previous) {
        // A null previous accepts the first card that appears. Otherwise the card must be a
        // different object and already have its approve button, so a card that was answered
        // earlier is not approved twice.
        if (!wait_until([&] { return d->_approval_card && d->_approval_card.data() != previous &&
                                     card_button(d, true); }, 20000))
            return false;
        // Read before the click, because answering may take the card away. The next call then
        // waits for a newer one.
        previous = d->_approval_card.data();
        // Emitting the signal runs the connected slots directly, without a mouse event or a need
        // for the button to be in view.
        emit card_button(d, true)->clicked();
        return true;
    }

private slots:
    // The settings come before the session because the window is built with it. If a check fails
    // here, Qt Test skips the test slots but still calls cleanupTestCase, which is why that one
    // first asks whether s exists.
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        store_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(store_->ok(), store_->error().c_str());
        model_ = std::make_unique<assistant_episode::Model>("t");
        QVERIFY2(model_->ok(), model_->error().c_str());
        point_at(*model_);
        config::set("LOCAL_TILE_SERVER_URL", store_->url());
        config::set("SATELLITE_CACHE_DIR", caches_.filePath("satellites").toStdString());
        config::set("DEM_PATH", "");
        // With local elevation data off, the analyses put their terrain questions to the page,
        // where kHoldTerrain can keep them. The coverage test checks that at least one was kept.
        config::set("USE_LOCAL_DEM", false);
        config::set("DEM_TIMEOUT_MS", 90000);  // a held terrain question waits for the test, not the clock
        test_support::grant({}, "admin");

        s = std::make_unique<store_peer::Session>(*store_, "admin", nullptr, "Asistan");
        QVERIFY(w().replica_control && s->rc().is_active());
        // Both sinks feed the same list, and they are set before the scene loads so that messages
        // from loading are kept too.
        w().custom_page->console_sink = [this](const QString& l) { console << l; };
        w().bridge->console = [this](const QString& l) { console << l; };
        QVERIFY(test_support::show_until_scene_ready(w(), console));
        // Answers yes to whatever box an analysis would put up, so no modal dialog stops the run.
        w()._analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        // Coarse sampling keeps the two analyses short: 36 azimuths over a full circle are 10
        // degrees apart.
        w().perf = Json{{"coverage_azimuths", 36}, {"profile_step_m", 2000.0}, {"flight_interval_km", 5.0},
                        {"max_profile_samples", 40}};
        w().toggle_ai_panel(true);
        d = w().ai_dock;
        QVERIFY(d && d->isVisible());
        // Lets the health check started with the panel finish before a test begins to talk to the
        // model.
        QVERIFY(wait_until([&] { return !w()._ai_health_thread; }, 15000));
    }
    // Qt Test calls this before each test slot, so no script or request carries over from the one
    // before.
    void init() { model_->reset(); }
    void cleanupTestCase() {
        if (s) {
            // A test that failed halfway may have left terrain questions held and an analysis
            // waiting on them. Releasing them first lets that thread end; with nothing held the
            // script just returns 0.
            value(kReleaseTerrain);
            w().stop_current_analysis();
            // The result is not checked: after 10 s the teardown goes on whether or not threads
            // are left.
            wait_until([&] { return w().active_threads.isEmpty(); }, 10000);
            // Set before s.reset(), which destroys the window, so that its closing does not wait
            // for an answer.
            s->w._kapanis_onayi = [] { return true; };
            s->w._bekleyen_degisiklik_onayi = [](int) { return true; };
            s.reset();
        }
        test_support::sign_out();
        // The model and the store go after the session, whose window talks to both of them.
        model_.reset();
        store_.reset();
        config::reset_overrides();
    }

    void a_radar_the_model_adds_is_listed_stored_and_ringed() {
        // The model answers twice in one run. The first reply asks for the tool, and the second is
        // given once the tool's result has been sent back. The call names a city and no
        // coordinates, so the tool has to find the place itself.
        model_->script(Json::array(
            {call_reply(Json::array({tool_call("c1", "create_radar", R"({"name": "RAD-9", "city": "Konya"})")})),
             text_reply({"RAD-9 was added at the Konya province centre."})}));
        ask(d, "add a radar RAD-9 in Konya");
        // Null here, so approve_card_after takes the first card it sees.
        QObject* card = nullptr;
        QVERIFY(wait_until([&] { return card_button(d, true) != nullptr; }, 20000));
        QCOMPARE(card_texts(d).value(0), QString("Radar 'RAD-9' will be created."));
        QVERIFY2(card_texts(d).value(1).contains("province center"), qPrintable(card_texts(d).join(" | ")));
        QVERIFY(approve_card_after(card));
        QVERIFY(run_ended(w()));

        // The expected place comes from the application's own lookup, so the test holds the tool
        // to that table and not to numbers copied here.
        const auto konya = helpers::sehir_koordinati(Json("Konya"));
        QVERIFY(konya);
        QCOMPARE(w().radars.size(), std::size_t(1));
        const Json r = w().radars[0];
        QCOMPARE(r["name"], Json("RAD-9"));
        QCOMPARE(r["lat"].get<double>(), konya->lat);
        QCOMPARE(r["lon"].get<double>(), konya->lon);
        // The call gave no range, so 250 is the value the tool fills in by itself.
        QCOMPARE(r["range"], Json(250.0));
        QCOMPARE(w().lst_rad->count(), 1);
        QVERIFY(w().lst_rad->item(0)->text().startsWith("RAD-9"));
        // On the store, under the client id the window gave it.
        QCOMPARE(s->settle(), 0);
        // The id is taken from the window's record and compared with the stored one, which shows
        // that both are the same radar and not two that share a name.
        const std::string cid = r["_meta"]["client_id"].get<std::string>();
        Json stored;
        for (const Json& e : store_peer::entities(*store_, s->pid))
            if (e["entity_type"] == Json("radar")) stored = e;
        QVERIFY2(!stored.is_null(), "the radar never reached the store");
        QCOMPARE(stored["client_id"], Json(cid));
        QCOMPARE(stored["data"]["name"], Json("RAD-9"));
        QCOMPARE(stored["data"]["range"], Json(250.0));

        // Its range ring on the globe: 250 km around the province centre.
        QVERIFY(wait_until([&] {
            // Looks in each data source for the range entity of radar 0 and gives the number of
            // points on its line, or 0 while it is missing. More than 16 points tells a drawn ring
            // from a line with a few corners.
            return value("(function(){var d=__ZEF.viewer.dataSources;for(var i=0;i<d.length;i++){"
                         "var e=d.get(i).entities.getById('radar_0_range');"
                         "if(e&&e.polyline&&e.zefRecord&&e.zefRecord.name==='RAD-9')"
                         "return e.polyline.positions.getValue(Cesium.JulianDate.now()).length;}return 0;})()")
                       .toInt() > 16;
        }, 10000));
        // From 1,400 km up the whole ring, 500 km across, fits in the view. setView jumps there
        // without a flight, so there is no animation to wait for.
        w().run_js(QString("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(%1, %2, 1400000)});"
                           " __ZEF.redraw();")
                       .arg(konya->lon)
                       .arg(konya->lat));
        // The clamped ring is built off the page's main thread: the shot waits until it is ready.
        QVERIFY(wait_until([&] { return value(kGroundLinesReady).toBool(); }, 30000));
        const QString shot = test_support::save_screenshots(w(), "assistant_new_radar_ring");
        QVERIFY(!shot.isEmpty());
        qInfo("screenshot: %s", qPrintable(shot));
    }

    void a_coverage_asked_while_a_detection_runs_waits_then_starts() {
        QCOMPARE(w().radars.size(), std::size_t(1));  // RAD-9, added above
        const Json r = w().radars[0];
        const double lat = r["lat"].get<double>(), lon = r["lon"].get<double>();
        // The key has to match the route's rcs_model below, since the route refers to its model by
        // that name.
        w().rcs_models = Json{{"Uçak", {{"angle_rcs", {{"0", 10.0}}}}}};
        Json pts = Json::array();
        for (int i = 0; i <= 4; ++i) pts.push_back(Json{{"lat", lat + 0.3}, {"lon", lon - 0.2 + 0.1 * i}, {"alt", 3000.0}});
        w().flight_routes = Json::array({Json{{"id", "r1"}, {"name", "R-1"}, {"rcs_model", "Uçak"}, {"points", pts}}});
        w().update_route_list();
        // Held before the question is asked. Otherwise the detection could finish before the
        // coverage is requested, and nothing would have to queue.
        QVERIFY(value(kHoldTerrain).toBool());

        QObject* card = nullptr;
        model_->script(Json::array(
            {call_reply(Json::array({tool_call("c1", "run_analysis", R"({"analysis_type": "detection", "target_name": "R-1"})")})),
             text_reply({"The detection analysis was started."})}));
        ask(d, "run detection for R-1");
        QVERIFY(approve_card_after(card));
        QVERIFY(run_ended(w()));
        // The chat run ends once the model has given its text, while the analysis it started goes
        // on in the background.
        QVERIFY(w().is_analysis_running);
        QVERIFY2(has_note_starting(d, "⏳ Tespit analizi started (1 rota) · det-"), qPrintable(notes(d).join("\n")));

        // Clears the first exchange from the model, so last_request below can only return a
        // request that belongs to the second question.
        model_->reset();
        model_->script(Json::array({call_reply(Json::array({tool_call(
                                        "c2", "run_analysis",
                                        R"({"analysis_type": "coverage", "target_name": "RAD-9", "altitudes_m": [300]})")})),
                                    text_reply({"The coverage analysis was queued."})}));
        ask(d, "and coverage for RAD-9 at 300 m");
        // Waits without approving, so the card's text can be read first. The variable card still
        // holds the first question's card, so approve_card_after then accepts this new one.
        QVERIFY(wait_until([&] { return d->_approval_card && d->_approval_card.data() != card; }, 20000));
        QCOMPARE(card_texts(d).value(0), QString("Coverage analysis will be QUEUED."));
        QVERIFY(approve_card_after(card));
        QVERIFY(run_ended(w()));
        QVERIFY2(notes(d).contains("⏸ Kapsama analizi sıraya alındı (1 radar: RAD-9) — mevcut analiz bitince başlayacak"),
                 qPrintable(notes(d).join("\n")));
        // The request sits in the window's queue, and the model is told so as well: position
        // counts from 1.
        QCOMPARE(w()._ai_bekleyen_analizler.size(), std::size_t(1));
        const std::string back = tool_answers(last_request());
        QVERIFY2(back.find("\"queued\": true") != std::string::npos && back.find("\"position\": 1") != std::string::npos,
                 back.c_str());
        QVERIFY(w().is_analysis_running);
        QCOMPARE(w()._ai_jobs.size(), std::size_t(1));  // the queued request has no job yet

        // The detection gets its terrain and ends; the queued coverage starts on its own.
        QVERIFY(value(kReleaseTerrain).toInt() > 0);
        // The detection could not end until its terrain questions were released, so its completion
        // note belongs to the time after that.
        QVERIFY(wait_until([&] { return has_note_starting(d, "✔ Tespit analizi completed ("); }, 120000));
        QVERIFY(wait_until([&] { return has_note_starting(d, "⏳ Kapsama analizi started (1 radar · 1 irtifa) · cov-"); },
                           30000));
        // Starting the request takes it off the queue, so it cannot start a second time.
        QVERIFY(w()._ai_bekleyen_analizler.empty());
        QVERIFY(wait_until([&] { return has_note_starting(d, "✔ Kapsama analizi completed ("); }, 120000));
        QVERIFY(!w().is_analysis_running);
        // The waits above have seen all three notes, so none of these indexes is -1. Their order
        // shows that the coverage began only after the detection had ended.
        const int done_det = index_of_note(d, "✔ Tespit analizi completed (");
        const int started_cov = index_of_note(d, "⏳ Kapsama analizi started");
        const int done_cov = index_of_note(d, "✔ Kapsama analizi completed (");
        QVERIFY2(done_det < started_cov && started_cov < done_cov, qPrintable(notes(d).join("\n")));
        // The second job was made when the queued request started, not when it was asked for.
        QCOMPARE(w()._ai_jobs.size(), std::size_t(2));
        QVERIFY(!w().coverage_results.empty());
    }

    // Checks each switch in three places: the tick in the panel, the state of the page, and the
    // answer that goes back to the model.
    void layer_switches_through_the_chat_act_as_ticks() {
        auto* dock = qobject_cast<MapLayersDock*>(w().dck_layers);
        QVERIFY(dock);
        // The panel has to report its layers enabled before any ticks are made.
        QVERIFY(wait_until([&] { return dock->_katmanlar_etkin; }, 30000));
        // Four digits for leo, meo, geo and heo in that order: 1010 would mean that leo and geo
        // are on.
        const auto classes = [&] {
            return value("(function(){var c=__ZEF.layers.satellite.classes;return ['leo','meo','geo','heo']"
                         ".map(function(k){return c[k]?'1':'0';}).join('');})()")
                .toString();
        };
        // A weather layer counts as on when its object exists and the viewer's imagery list holds
        // it. arg() fills in the id at both %1 marks.
        const auto weather_on = [&](const char* id) {
            return value(QString("!!__ZEF.layers.weather.%1 && __ZEF.viewer.imageryLayers.contains(__ZEF.layers.weather.%1)")
                             .arg(id))
                .toBool();
        };
        // The user ticks the satellite classes first, as clicks in the panel.
        for (const char* id : {"satellite:leo", "satellite:meo", "satellite:geo", "satellite:heo"})
            dock->layer_items.value(id)->setCheckState(0, Qt::Checked);
        // Ticks reach the page asynchronously, so all four must be seen on before the model is
        // asked to switch them off; otherwise the later 0000 would prove nothing.
        QVERIFY(wait_until([&] { return classes() == "1111"; }, 10000));
        QVERIFY(w().satellite_tracking_active);

        // One reply asks for two tools. Each names a whole group in the user's own language, so
        // one call has to change several items.
        model_->script(Json::array(
            {call_reply(Json::array({tool_call("c1", "toggle_layer", R"({"layer": "hava durumu", "on": true})"),
                                     tool_call("c2", "toggle_layer", R"({"layer": "uydu", "on": false})")})),
             text_reply({"Weather is on and the satellites are hidden."})}));
        ask(d, "hava durumunu aç, uyduları kapat");
        // A view change never asks: both switches run with no card.
        bool carded = false;
        // The flag keeps its value once set, so a card seen during one poll and gone by the last
        // still fails the check.
        QVERIFY(wait_until([&] {
            carded = carded || d->_approval_card || w()._ai_pending_approval;
            return !w().ai_thread && !d->_busy;
        }, 30000));
        QVERIFY(!carded);
        QVERIFY2(notes(d).contains(QString::fromUtf8("⚙ toggle_layer {\"layer\": \"hava durumu\", \"on\": true}")),
                 qPrintable(notes(d).join("\n")));

        for (const char* id : {"clouds", "precipitation", "temperature"}) {
            QCOMPARE(dock->layer_items.value(id)->checkState(0), Qt::Checked);
            QVERIFY2(wait_until([&] { return weather_on(id); }, 10000), id);
        }
        QVERIFY(wait_until([&] { return classes() == "0000"; }, 10000));
        QVERIFY(!w().satellite_tracking_active);
        for (const char* id : {"satellite:leo", "satellite:meo", "satellite:geo", "satellite:heo"})
            QCOMPARE(dock->layer_items.value(id)->checkState(0), Qt::Unchecked);
        // The counts are the items behind each name: three weather layers switched on and four
        // satellite classes switched off.
        const std::string back = tool_answers(last_request());
        QVERIFY2(back.find("\"layer\": \"Hava Durumu (OWM)\"") != std::string::npos &&
                     back.find("\"changed\": 3") != std::string::npos && back.find("\"changed\": 4") != std::string::npos,
                 back.c_str());
        dock->show();
        // Streaming weather tiles may keep the globe from ever reporting its tiles
        // loaded on a busy machine: then the window as it is now.
        QString shot = test_support::save_screenshots(w(), "assistant_layers");
        // An empty name means the settled screenshot failed. The fallback grabs the widget, and if
        // saving that fails too, shot is cleared so that the check below fails.
        if (shot.isEmpty()) {
            qWarning("the globe's tiles never settled; the window grabbed as it is");
            shot = QDir(test_support::test_log_dir()).filePath("assistant_layers_window.png");
            if (!w().grab().save(shot)) shot.clear();
        }
        QVERIFY(!shot.isEmpty());
        qInfo("screenshot: %s", qPrintable(shot));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the generated .moc has to be included after it
// or the test would not link.
QTEST_MAIN(TestAssistantToolsE2e)
#include "test_assistant_tools_e2e.moc"
