// The assistant's radar tools and analysis jobs against a window that records
// what the tools asked of it.

#include "ai_agent/context.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "ai_agent/tools_radars.h"
#include "config.h"
#include "server/account_control.h"
#include "support/log_capture.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// The window as the tools see it; every call that changes something is
// recorded in `events` in the order it came.
struct FakeWindow : ToolHost {
    // Backing store for radars(). Tests fill it directly and commit_radar appends to it, so a
    // radar created by a tool shows up in the next listing.
    Json radar_list = Json::array();
    Json routes = Json::array();
    Json points = Json::array();
    // Set by a test to play a busy window; run_analysis then defers its work into `pending`
    // instead of starting it.
    bool running = false;
    // Each switch turned off imitates a window that lacks that interface. The method concerned
    // then answers nullopt or false and records nothing, which lets a test prove that a refusal
    // left no trace. offers_ballistic is different: it is only reported by
    // offers_ballistic_analysis, and run_ballistic_analysis_with_params does not look at it.
    bool offers_commit = true, offers_jobs = true, offers_detection = true, offers_ballistic = true,
         offers_coverage = true, offers_pending = true;
    std::vector<std::string> events;
    std::vector<std::string> notes;
    // Deferred requests are kept whole, so a test can set `running` to false and call `calistir`
    // itself to play the end of the running analysis.
    std::vector<QueuedAnalysisRequest> pending;
    std::vector<std::pair<std::string, Json>> queued;
    // One entry per registered job, in the order type, label, detail; tests index into it, for
    // example [2] for the detail text.
    std::vector<std::vector<std::string>> jobs;
    std::vector<Json> ballistic_calls;
    // What each detection build was asked for: a list of routes when the tool was given a name,
    // null when it leaves the choice to the window's ticked routes.
    std::vector<Json> build_args;
    // Canned answers of build_detection_queue: the window's real choice of tasks is not imitated,
    // so a test sets these before it calls the tool.
    Json build_tasks = Json::array();
    std::optional<std::string> build_error;
    Json analysis_queue;
    Json cov_params;
    int commits = 0;

    // The three lists are returned by value, so a tool cannot change the window's data through
    // them; it has to go through commit_radar.
    Json radars() const override { return radar_list; }
    Json flight_routes() const override { return routes; }
    Json launch_points() const override { return points; }
    bool is_analysis_running() const override { return running; }
    // Stores a copy of the record with a `_meta.client_id` added, and returns that same copy. The
    // ids count up from "c1" within one window, so two radars committed to the same FakeWindow do
    // not share one. With offers_commit off, neither the list nor the counter moves.
    std::optional<Json> commit_radar(const Json& record) override {
        if (!offers_commit) return std::nullopt;
        Json d = record;
        d["_meta"] = Json{{"client_id", "c" + std::to_string(++commits)}};
        radar_list.push_back(d);
        events.push_back("commit");
        return d;
    }
    // The argument is recorded before the canned answer goes out, so it can be checked even when
    // build_error makes the tool give up.
    std::optional<std::pair<Json, std::optional<std::string>>> build_detection_queue(const Json& r) override {
        if (!offers_detection) return std::nullopt;
        build_args.push_back(r);
        return std::make_pair(build_tasks, build_error);
    }
    bool set_analysis_queue(const Json& tasks) override {
        analysis_queue = tasks;
        events.push_back("analysis_queue");
        return true;
    }
    // Only `params` is kept; the other arguments stay unnamed because no test looks at them. The
    // event is what the order check in coverage_started_in_order relies on.
    bool set_coverage_state(const Json&, const Json& params, int, int, const Json&) override {
        if (!offers_coverage) return false;
        cov_params = params;
        events.push_back("cov_state");
        return true;
    }
    // The type is part of the event name, so an order check can tell "queue:coverage" from
    // "queue:detection".
    bool queue_analysis_task(const std::string& type, const Json& data) override {
        queued.emplace_back(type, data);
        events.push_back("queue:" + type);
        return true;
    }
    bool offers_ballistic_analysis() const override { return offers_ballistic; }
    // The interface passes the parameters by non-const reference; the copy pushed here holds them
    // as they came in. Tools call this once per launch point, so the size of ballistic_calls is
    // the number of points analysed.
    bool run_ballistic_analysis_with_params(Json& p) override {
        ballistic_calls.push_back(p);
        events.push_back("ballistic");
        return true;
    }
    bool clear_coverage() override {
        events.push_back("clear_coverage");
        return true;
    }
    // Notes go to their own list and not to `events`, so the order checks there are not disturbed
    // by messages to the user.
    bool ai_note(const std::string& text) override {
        notes.push_back(text);
        return true;
    }
    // The id is the first three letters of the type and a fixed tail, so "coverage" gives
    // "cov-abc123" and a test can compare it exactly. With offers_jobs off the caller gets nullopt
    // and must still be able to start the analysis.
    std::optional<std::string> register_ai_job(const std::string& t, const std::string& l,
                                               const std::string& d) override {
        if (!offers_jobs) return std::nullopt;
        jobs.push_back({t, l, d});
        events.push_back("job");
        return t.substr(0, 3) + "-abc123";
    }
    // The number of waiting requests that run_analysis holds against its limit; it falls when a
    // test clears `pending`.
    int pending_ai_analyses() const override { return int(pending.size()); }
    // Takes the request by value and moves it in, so the window owns the callable until the test
    // runs it. On refusal the request is dropped with the parameter.
    bool queue_ai_analysis_request(QueuedAnalysisRequest r) override {
        if (!offers_pending) return false;
        pending.push_back(std::move(r));
        return true;
    }
};

// Builds a complete radar record. `extra` is applied last, so it can add keys such as "checked" or
// replace a default: passing {"range": 50} gives 50 and not 200.
Json radar(const std::string& name, double lat, double lon, Json extra = Json::object()) {
    Json r{{"name", name}, {"lat", lat}, {"lon", lon}, {"alt", 100.0}, {"range", 200.0}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// Builds n records whose names count from 1 and ids from 0: named("R", 2) gives "R1" with id
// "R-id-0" and "R2" with id "R-id-1". There is no position unless `extra` brings one, which the
// radar listing has to bear.
Json named(const std::string& prefix, int n, Json extra = Json::object()) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        Json r{{"name", prefix + std::to_string(i + 1)}, {"id", prefix + "-id-" + std::to_string(i)}};
        for (auto& [k, v] : extra.items()) r[k] = v;
        out.push_back(r);
    }
    return out;
}

// Each row must carry a text under "name"; rows without one need another check.
std::vector<std::string> names_of(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["name"].get<std::string>());
    return out;
}

// Joins the keys in the order the object yields them. The tests compare the result with a literal
// such as "index,name,lat", so they hold the order of the answer's keys as well as the set, and a
// reordered field fails them.
std::string keys_of(const Json& o) {
    std::string out;
    for (auto it = o.begin(); it != o.end(); ++it) out += (out.empty() ? "" : ",") + it.key();
    return out;
}

// The resolver the reference tools will give: a few fixed places.
void fake_resolver() {
    // The seam answers with a pair: the place and an empty text on success, or a null Json and a
    // message on failure. The message has no full stop here; list_radars is expected to add it, as
    // the "Hiçbir" case shows. `near` must be text, because the get below would throw on another
    // type.
    tools::radar_seams().referans_coz = [](ToolHost&, const Json& near) {
        const std::string t = near.get<std::string>();
        if (t == "Sivas") return std::pair<Json, std::string>(Json{{"lat", 39.75}, {"lon", 37.02}, {"ad", "Sivas"}}, "");
        if (t == "RAD-2") return std::pair<Json, std::string>(Json{{"lat", 40.0}, {"lon", 33.0}, {"ad", "RAD-2"}}, "");
        return std::pair<Json, std::string>(Json(), "'" + t + "' bulunamadı");
    };
}

// Replaces the seam that tells what is selected on the globe. Kind and record are captured by
// value, so changes a test makes to its list afterwards do not reach the selection.
void select_on_globe(const std::string& kind, const Json& record) {
    tools::radar_seams().secili_kayit = [kind, record](ToolHost&) { return std::make_pair(Json(kind), record); };
}

// Takes a text for a selection phrase when it contains "seçili". The is_string test has to come
// first, since a call without a target passes null and the get would throw on it.
void selection_words() {
    tools::radar_seams().secim_mi = [](const Json& t) {
        return t.is_string() && t.get<std::string>().find("seçili") != std::string::npos;
    };
}

}  // namespace

// QtTest runs each private slot as a test of its own, apart from init, cleanupTestCase and the
// `_data` functions, which supply rows to the test of the same name. Tests mostly call the tool
// bodies directly with a fresh FakeWindow; the last two go through the registry.
class TestAiToolsRadars : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row. Seams, drawn region and config overrides are shared
    // by the whole process, so without this a resolver or a limit set by one test would decide the
    // outcome of the next.
    void init() {
        tools::reset_radar_seams();
        context::selection_context().set_region(Json());
        config::reset_overrides();
    }
    // init only clears what the previous test left, so the state set by the last test is cleared
    // here.
    void cleanupTestCase() {
        tools::reset_radar_seams();
        context::selection_context().set_region(Json());
        config::reset_overrides();
    }

    // ---- radar listing ----

    void no_radars_whatever_the_arguments() {
        FakeWindow w;
        fake_resolver();
        // An empty project is answered before the other arguments are looked at. No region is
        // drawn, and in_region would otherwise give an error; the same plain note must come back
        // for each of the four.
        for (const Json& args : {Json::object(), Json{{"name", "x"}}, Json{{"in_region", true}}, Json{{"near", "Sivas"}}}) {
            const Json r = tools::list_radars(w, args);
            QCOMPARE(r, (Json{{"count", 0}, {"radars", Json::array()}, {"note", "Projede tanımlı radar yok."}}));
        }
    }

    // Rows of the unfiltered list: positions are rounded to five decimals, altitude and range to
    // one, and numbers stored as text are read as numbers. The original list is not cleaned first,
    // so a missing or oddly typed value must not break the listing.
    void short_rows_round_and_read_loosely() {
        FakeWindow w;
        w.radar_list = Json::array({Json{{"name", "A"}, {"lat", 39.123456}, {"lon", "32.5"}, {"alt", 120.25}},
                                    Json{{"lat", "39.9"}, {"lon", 0}, {"range", 75.55}}});
        const Json r = tools::list_radars(w, Json::object());
        QCOMPARE(keys_of(r), std::string("count,radars"));
        const Json& a = r["radars"][0];
        QCOMPARE(keys_of(a), std::string("index,name,lat,lon,alt_m,range_km"));
        QCOMPARE(a["lat"].get<double>(), 39.12346);
        QCOMPARE(a["lon"].get<double>(), 32.5);
        QCOMPARE(a["alt_m"].get<double>(), 120.2);  // the stored tie goes to the even digit
        // Radar A has no range at all; it is told as 0 and the key stays in the row.
        QCOMPARE(a["range_km"].get<double>(), 0.0);
        const Json& b = r["radars"][1];
        // A radar stored without a name still gets a readable one here, while the available_names
        // list shows it as "?".
        QCOMPARE(b["name"], Json("Radar"));
        QCOMPARE(b["index"], Json(1));
        QCOMPARE(b["lat"].get<double>(), 39.9);
        QCOMPARE(b["range_km"].get<double>(), 75.5);  // 75.55 is stored below the tie
    }

    // Checks both sides of the limit: 41 radars give 40 rows and a note, exactly 40 give 40 rows
    // and none. `count` keeps the true total, so the model can tell that rows are left out.
    void listing_stops_at_forty_with_a_note() {
        FakeWindow w;
        w.radar_list = named("R", 41);
        Json r = tools::list_radars(w, Json::object());
        QCOMPARE(r["count"], Json(41));
        QCOMPARE(r["radars"].size(), std::size_t(40));
        QCOMPARE(r["note"], Json("41 radardan ilk 40 tanesi listelendi. Belirli bir radar için name argümanını kullan."));
        w.radar_list = named("R", 40);
        r = tools::list_radars(w, Json::object());
        QCOMPARE(r["radars"].size(), std::size_t(40));
        QVERIFY(!r.contains("note"));
    }

    void name_search_is_loose_and_detailed() {
        FakeWindow w;
        // Only the second radar has a gain and neither has num_pulses, so the detailed row below
        // shows a stored value next to one that is absent.
        w.radar_list = Json::array({radar("Kuzey", 41, 30), radar("Ankara-2", 39.9, 32.8, Json{{"gain_db", 39.55}})});
        Json r = tools::list_radars(w, Json{{"name", "ank"}});
        QCOMPARE(r["count"], Json(1));
        const Json& d = r["radars"][0];
        QCOMPARE(d["index"], Json(1));
        QCOMPARE(d["gain_db"].get<double>(), 39.55);  // stored values unrounded
        // In a detailed row an absent radio value is told as null under its key. Leaving the key
        // out would hide from the model that the value is not set.
        QVERIFY(d.contains("num_pulses") && d["num_pulses"].is_null());
        QCOMPARE(keys_of(d), std::string("index,name,lat,lon,alt_m,range_km,min_tilt_angle_deg,max_tilt_angle_deg,"
                                         "tx_power_dbm,gain_db,noise_figure_db,bandwidth_mhz,pulse_width_us,"
                                         "system_losses_db,num_pulses,frequency_ghz,detection_threshold"));
        // Case and the separator between words do not count: "ANKARA 2" finds "Ankara-2".
        QCOMPARE(tools::list_radars(w, Json{{"name", "ANKARA 2"}})["count"], Json(1));
        // A stored frequency the analyses replace is told with the one they use.
        w.radar_list.push_back(radar("İthal", 39.0, 32.0, Json{{"frequency_ghz", 150.0}}));
        // The stored name starts with the Turkish dotted capital İ; the search has to fold it to a
        // plain i for "ithal" to match.
        const Json far = tools::list_radars(w, Json{{"name", "ithal"}})["radars"][0];
        QCOMPARE(far["frequency_ghz"], Json(150.0));
        // 150 GHz is outside the range the analyses accept, so they work with 3.0. The stored
        // value is still told unchanged beside it.
        QCOMPARE(far["frequency_ghz_used"], Json(3.0));

        w.radar_list = named("Sivas-", 6);
        // A seventh radar without a name: it must not match "sivas", nor break the search that
        // passes over it.
        w.radar_list.push_back(Json{{"lat", 1}});
        r = tools::list_radars(w, Json{{"name", "sivas"}});
        QCOMPARE(r["count"], Json(6));
        // Detailed rows are long, so at most five are given, while count still says that six
        // matched.
        QCOMPARE(r["radars"].size(), std::size_t(5));

        // A miss is not an error: the answer carries the names there are, so the model can correct
        // itself. The nameless radar comes last as "?" and is counted among the seven.
        r = tools::list_radars(w, Json{{"name", "Yok"}});
        QCOMPARE(r["count"], Json(0));
        QCOMPARE(r["note"], Json("'Yok' ile eşleşen radar yok."));
        QCOMPARE(r["available_names"].back(), Json("?"));
        QCOMPARE(r["available_names"].size(), std::size_t(7));
    }

    void region_filters_before_the_name() {
        FakeWindow w;
        w.radar_list = Json::array({radar("Dış-1", 10, 10), radar("İç-1", 39.5, 32.5), radar("Dış-2", 12, 10),
                                    radar("İç-2", 39.6, 32.6)});
        // Asking for the region when none is drawn gives an error with count 0, although the
        // project has radars. Falling back to the whole list would pass off radars from elsewhere
        // as being in the region.
        Json r = tools::list_radars(w, Json{{"in_region", true}});
        QCOMPARE(r["error"], Json("Haritada çizili bölge yok. Kullanıcıdan sohbet panelindeki Bölge düğmesiyle "
                                  "haritada bölge çizmesini iste."));
        QCOMPARE(r["count"], Json(0));

        // Vertices are latitude first, then longitude: a square from 39 to 40 north and 32 to 33
        // east. Both "İç" radars lie inside it, both "Dış" radars far outside.
        context::selection_context().set_region(
            Json{{"vertices", Json::array({Json::array({39, 32}), Json::array({40, 32}), Json::array({40, 33}),
                                           Json::array({39, 33})})}});
        r = tools::list_radars(w, Json{{"in_region", true}, {"name", "iç-2"}});
        QCOMPARE(r["count"], Json(1));
        // "İç-2" is fourth in the project (position 3) but second inside the region, hence 1.
        QCOMPARE(r["radars"][0]["index"], Json(1));  // position among the radars inside
        r = tools::list_radars(w, Json{{"in_region", true}, {"name", "dış"}});
        // "dış" would match two radars of the project. They are already filtered out, so the
        // search misses, and the names offered are those inside the region only.
        QCOMPARE(r["available_names"], (Json::array({"İç-1", "İç-2"})));

        w.radar_list = Json::array({radar("Dış-1", 10, 10)});
        r = tools::list_radars(w, Json{{"in_region", true}});
        // An empty region has its own note and a searched_in key, which sets it apart from a
        // project with no radars at all.
        QCOMPARE(r, (Json{{"count", 0}, {"radars", Json::array()}, {"note", "Seçili bölgede radar yok."},
                          {"searched_in", "seçili bölge"}}));
    }

    void near_ranks_only_and_leaves_the_reference_out() {
        FakeWindow w;
        fake_resolver();
        w.radar_list = Json::array({radar("Uzak", 40.0, 36.0), radar("RAD-2", 40.0, 33.0), radar("Eş-A", 40.0, 34.0),
                                    Json{{"name", "Konumsuz"}, {"lon", 33.1}}, radar("Eş-B", 40.0, 32.0),
                                    radar("Yakın", 40.0, 33.5)});
        // `near` overrides the other two arguments. The name alone would leave one row, and
        // in_region would fail since no region is drawn, yet the ranking covers the whole list.
        const Json r = tools::list_radars(w, Json{{"near", "RAD-2"}, {"name", "Uzak"}, {"in_region", true}});
        QCOMPARE(keys_of(r), std::string("count,near,radars,note"));
        // Six radars less two: RAD-2 is the reference itself, and "Konumsuz" has no latitude, so
        // no distance can be worked out for it.
        QCOMPARE(r["count"], Json(4));
        // Eş-A and Eş-B lie at the same distance: list order holds.
        QCOMPARE(names_of(r["radars"]), (std::vector<std::string>{"Yakın", "Eş-A", "Eş-B", "Uzak"}));
        // The index stays the radar's position in the project list, not its rank: Eş-A is second
        // by distance and also at position 2, counted from 0.
        QCOMPARE(r["radars"][1]["index"], Json(2));
        QCOMPARE(keys_of(r["radars"][0]), std::string("index,name,lat,lon,alt_m,range_km,distance_km"));
        QCOMPARE(r["note"], Json("RAD-2 noktasına en yakından uzağa (kuş uçuşu)."));
        // The radar without a latitude still lists, as latitude 0.
        QCOMPARE(tools::list_radars(w, Json{{"name", "Konumsuz"}})["radars"][0]["lat"].get<double>(), 0.0);

        const Json bad = tools::list_radars(w, Json{{"near", "Hiçbir"}});
        // The resolver's message becomes the error with a full stop added, next to an empty list
        // and count 0.
        QCOMPARE(bad, (Json{{"count", 0}, {"radars", Json::array()}, {"error", "'Hiçbir' bulunamadı."}}));

        // All 25 radars stand at one point, so the cut at ten is tested without regard to order,
        // and the first and the tenth must show the same distance.
        w.radar_list = named("R", 25, Json{{"lat", 39.0}, {"lon", 35.0}});
        const Json many = tools::list_radars(w, Json{{"near", "Sivas"}});
        QCOMPARE(many["count"], Json(25));
        QCOMPARE(many["radars"].size(), std::size_t(10));
        QCOMPARE(many["radars"][0]["distance_km"].get<double>(), many["radars"][9]["distance_km"].get<double>());
    }

    void teshis_label_only_when_given() {
        FakeWindow w;
        w.radar_list = Json::array({radar("A", 1, 1), radar("B", 1, 1)});
        // The seam returns an empty text for a radar without a label. The key is then left out of
        // the row altogether, not given as an empty text.
        tools::radar_seams().teshis_etiketi = [](const Json& r) {
            return r["name"] == Json("A") ? std::string("Dost") : std::string();
        };
        const Json r = tools::list_radars(w, Json::object());
        QCOMPARE(r["radars"][0]["teshis"], Json("Dost"));
        QVERIFY(!r["radars"][1].contains("teshis"));
    }

    // ---- radar creation ----

    void create_radar_refusals_data() {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("error");
        // The texts hold Turkish letters in UTF-8, so they are converted with fromUtf8 explicitly;
        // the test turns them back with toStdString, which gives UTF-8 again.
        auto row = [](const char* tag, const char* args, const char* err) {
            QTest::newRow(tag) << QString::fromUtf8(args) << QString::fromUtf8(err);
        };
        // A missing name and one made of blanks get the same answer, so the name must be trimmed
        // before it is tested for being empty.
        row("no name", R"({"lat": 1, "lon": 1})", "Radar adı zorunlu.");
        row("blanks", R"({"name": "   ", "lat": 1, "lon": 1})", "Radar adı zorunlu.");
        // The backslash is doubled so that the JSON parser, and not the C++ compiler, turns the
        // escape into the character. The tool thus gets the character itself inside the name.
        row("control character", "{\"name\": \"R\\u0007x\", \"lat\": 1, \"lon\": 1}", "Radar adı geçersiz.");
        row("right-to-left override", "{\"name\": \"R\\u202Ex\\u202C\", \"lat\": 1, \"lon\": 1}", "Radar adı geçersiz.");
        row("line separator", "{\"name\": \"R\\u2028x\", \"lat\": 1, \"lon\": 1}", "Radar adı geçersiz.");
        // Characters that draw nothing: "Ankara" with one is another name that reads the same.
        for (const char* hidden : {"\\u200B", "\\u2060", "\\uFEFF", "\\u00AD", "\\u034F", "\\u3164", " \\uFE0F",
                                   "\\u200D ", "\\udb40\\udc41"}) {
            // The hidden character goes into the middle of the name, where trimming the ends
            // cannot remove it. Two entries bring a blank along, so a character next to a space is
            // covered too. The last one is a surrogate pair, because a JSON escape holds only four
            // hex digits and this code point lies above U+FFFF.
            const std::string args = std::string("{\"name\": \"Ank") + hidden + "ara\", \"lat\": 1, \"lon\": 1}";
            // The tag holds the escape as plain ASCII, so a failing row can be recognised in the
            // test output although the character itself draws nothing.
            QTest::newRow(("hidden " + std::string(hidden)).c_str()) << QString::fromStdString(args)
                                                                    << QString::fromUtf8("Radar adı geçersiz.");
        }
        row("no location", R"({"name": "R"})", "Konum eksik: lat+lon ver ya da city=\"Ankara\" gibi bir şehir adı ver.");
        // One coordinate without the other counts as no location; the tool does not fill in a 0
        // for the missing one.
        row("lat alone", R"({"name": "R", "lat": 1})", "Konum eksik: lat+lon ver ya da city=\"Ankara\" gibi bir şehir adı ver.");
        row("unknown city", R"({"name": "R", "city": "Atlantis"})",
            "'Atlantis' tanınmayan bir yer. Türkiye ili adı ver ya da lat/lon ile koordinat belirt.");
        row("lat text", R"({"name": "R", "lat": "abc", "lon": 1})", "lat ve lon sayısal olmalı.");
        row("lat 90.5", R"({"name": "R", "lat": 90.5, "lon": 1})", "Enlem geçersiz: 90.5. -90 ile 90 arasında olmalı.");
        // The text "nan" does parse as a number, so it gets past the numeric check and must fall
        // at the range check. NaN compares false with both ends; a test for "below -90 or above
        // 90" would let it through.
        row("lat nan", R"({"name": "R", "lat": "nan", "lon": 1})", "Enlem geçersiz: nan. -90 ile 90 arasında olmalı.");
        row("lon inf", R"({"name": "R", "lat": 1, "lon": "-inf"})", "Boylam geçersiz: -inf. -180 ile 180 arasında olmalı.");
        // Two faults in one call fix the order: range 0 would be refused as well, but the
        // duplicate name is told first. "radar 1" clashes with the stored "Radar-1", so names are
        // compared as loosely as in the search.
        row("duplicate", R"({"name": "radar 1", "lat": 1, "lon": 1, "range_km": 0})",
            "'radar 1' adında bir radar zaten var. Farklı bir ad seç.");
        // Here the name is a duplicate too, but the position is checked before it.
        row("latitude before duplicate", R"({"name": "radar 1", "lat": 91, "lon": 1})",
            "Enlem geçersiz: 91.0. -90 ile 90 arasında olmalı.");
        row("alt text", R"({"name": "R", "lat": 1, "lon": 1, "alt": "x"})", "alt ve range_km sayısal olmalı.");
        row("alt 15001", R"({"name": "R", "lat": 1, "lon": 1, "alt": 15001})", "Yükseklik geçersiz: 15001.0 m.");
        // A finite but huge number goes through the same bound, and the message prints it in short
        // exponent form.
        row("alt 1e308", R"({"name": "R", "lat": 1, "lon": 1, "alt": 1e308})", "Yükseklik geçersiz: 1e+308 m.");
        // The lower bound is open: 0 itself is refused, whereas 2000 is accepted in
        // bounds_at_their_ends_accepted.
        row("range 0", R"({"name": "R", "lat": 1, "lon": 1, "range_km": 0})", "Menzil geçersiz: 0.0 km. 0-2000 arasında olmalı.");
        row("range 2000.5", R"({"name": "R", "lat": 1, "lon": 1, "range_km": 2000.5})",
            "Menzil geçersiz: 2000.5 km. 0-2000 arasında olmalı.");
        row("frequency text", R"({"name": "R", "lat": 1, "lon": 1, "frequency_ghz": "abc"})", "frequency_ghz sayısal olmalı.");
        // A call that skipped the registry is held to the editors' table all the same.
        row("range 0.05", R"({"name": "R", "lat": 1, "lon": 1, "range_km": 0.05})",
            "Radar geçersiz: range 0.1 ile 2000 arasında olmalı (0.05).");
    }
    void create_radar_refusals() {
        QFETCH(QString, args);
        QFETCH(QString, error);
        FakeWindow w;
        // The one radar that the duplicate rows clash with; the other rows use the name "R" or
        // variants of "Ank".
        w.radar_list = Json::array({radar("Radar-1", 1, 1)});
        const Json r = tools::create_radar(w, json_text::loads(args.toStdString()));
        // The whole answer is compared, so a refusal may carry nothing but the error, in
        // particular no "created" key.
        QCOMPARE(r, (Json{{"error", error.toStdString()}}));
        QCOMPARE(w.commits, 0);
        QCOMPARE(w.radar_list.size(), std::size_t(1));
    }

    void long_name_refused() {
        FakeWindow w;
        // The limit is tested at its edge: 100 characters pass, 101 do not. The names use
        // different letters so that the second cannot be refused as a duplicate.
        const Json ok = tools::create_radar(w, Json{{"name", std::string(100, 'a')}, {"lat", 1}, {"lon", 1}});
        QVERIFY(ok.value("created", false));
        const Json r = tools::create_radar(w, Json{{"name", std::string(101, 'b')}, {"lat", 1}, {"lon", 1}});
        QCOMPARE(r, (Json{{"error", "Radar adı geçersiz."}}));
    }

    void created_radar_record_and_answer() {
        FakeWindow w;
        w.radar_list = named("R", 3);
        // The override is removed so that the built-in threshold applies; the record below is
        // expected to hold 0.2.
        config::unset("DEFAULT_DETECTION_THRESHOLD");
        log_capture::LogCapture log;
        // Each argument shows a different way of reading: a number as the name, a number given as
        // text, an explicit null, a zero, and a key the tool does not know. Latitude and longitude
        // sit at their ends.
        const Json r = tools::create_radar(
            w, Json{{"name", 12}, {"lat", 90}, {"lon", -180}, {"frequency_ghz", "3.2"}, {"gain_db", nullptr},
                    {"tx_power_dbm", 0}, {"other", "ignored"}});
        QCOMPARE(keys_of(r), std::string("created,radar,total_radars"));
        // Three radars are already there, so the new one is at position 3 and the total is 4.
        QCOMPARE(r["radar"]["index"], Json(3));
        QCOMPARE(r["total_radars"], Json(4));
        QCOMPARE(r["radar"]["name"], Json("12"));
        const Json& rec = w.radar_list.back();
        QCOMPARE(keys_of(rec), std::string("min_tilt_angle,max_tilt_angle,tx_power_dbm,gain_db,noise_figure_db,"
                                           "bandwidth_mhz,pulse_width_us,system_losses_db,num_pulses,frequency_ghz,"
                                           "name,lat,lon,alt,range,detection_threshold,_meta"));
        // num_pulses is a count; it must stay an integer in the record and not become a floating
        // value like its neighbours.
        QVERIFY(rec["num_pulses"].is_number_integer());
        QCOMPARE(rec["frequency_ghz"].get<double>(), 3.2);
        // null is treated like an argument that was not given, so the default gain is stored.
        QCOMPARE(rec["gain_db"].get<double>(), 39.5);
        // Zero is a given value. A test for "empty" that also caught 0 would put the default power
        // here.
        QCOMPARE(rec["tx_power_dbm"].get<double>(), 0.0);
        // Altitude and range were not given: 50 m and 250 km are the tool's own defaults. The
        // record uses the keys "alt" and "range", although the argument is called range_km.
        QCOMPARE(rec["alt"].get<double>(), 50.0);
        QCOMPARE(rec["range"].get<double>(), 250.0);
        QCOMPARE(rec["detection_threshold"].get<double>(), 0.2);
        QVERIFY(!rec.contains("other"));
        QVERIFY(log.has("YZ ajanı radar oluşturdu: 12 (90.0, -180.0)"));
    }

    void bounds_at_their_ends_accepted() {
        FakeWindow w;
        // The ends of latitude, longitude, altitude and range belong to the allowed values.
        // Together with the refusal rows for 90.5, 15001 and 2000.5 this pins the bounds from both
        // sides.
        const Json a = tools::create_radar(w, Json{{"name", "A"}, {"lat", -90}, {"lon", 180}, {"alt", -500}, {"range_km", 2000}});
        const Json b = tools::create_radar(w, Json{{"name", "B"}, {"lat", 0}, {"lon", 0}, {"alt", 15000}});
        QVERIFY(a.value("created", false));
        QVERIFY(b.value("created", false));
        // The threshold is read from the configuration when a radar is created, so a change
        // between two calls takes effect at once.
        config::set("DEFAULT_DETECTION_THRESHOLD", 0.35);
        tools::create_radar(w, Json{{"name", "C"}, {"lat", 0}, {"lon", 0}});
        QCOMPARE(w.radar_list.back()["detection_threshold"].get<double>(), 0.35);
    }

    // The radio values are stored as given, as the radar editor stores them,
    // but for a frequency the analyses would replace by the default one.
    void radio_values_taken_as_given() {
        FakeWindow w;
        // Two values below the lower limit and two above the upper one. A refused radar stores
        // nothing, so the same name can be used in each turn without becoming a duplicate.
        for (const double f : {0.0, 0.05, 150.0, 1300.0})
            QCOMPARE(tools::create_radar(w, Json{{"name", "Liman"}, {"lat", 1}, {"lon", 1}, {"frequency_ghz", f}})["error"],
                     Json("Frekans geçersiz: " + json_text::repr(f) +
                          " GHz. 0.1 ile 100.0 GHz arasında olmalı (analizler başka bir frekansı 3.0 GHz sayar)."));
        QVERIFY(w.radar_list.empty());
        // 0.1 is the lowest accepted frequency. The negative power and the enormous gain show that
        // the other radio values have no such limit in this tool.
        const Json r = tools::create_radar(
            w, Json{{"name", "Liman"}, {"lat", 1}, {"lon", 1}, {"frequency_ghz", 0.1}, {"tx_power_dbm", -5}, {"gain_db", 1e308}});
        QVERIFY(r.value("created", false));
        QCOMPARE(w.radar_list.back()["frequency_ghz"].get<double>(), 0.1);
        QCOMPARE(w.radar_list.back()["tx_power_dbm"].get<double>(), -5.0);
        QCOMPARE(w.radar_list.back()["gain_db"].get<double>(), 1e308);
        // A number that is none is still refused.
        const Json inf = tools::create_radar(w, Json{{"name", "Sonsuz"}, {"lat", 1}, {"lon", 1}, {"tx_power_dbm", "inf"}});
        QVERIFY(inf.contains("error"));
        QCOMPARE(w.radar_list.size(), std::size_t(1));
    }

    void city_gives_the_location() {
        FakeWindow w;
        log_capture::LogCapture log;
        // A lone latitude does not make a location, so the city decides and the given 5 is
        // discarded rather than mixed with the city's longitude.
        Json r = tools::create_radar(w, Json{{"name", "K"}, {"lat", 5}, {"city", "konya"}});
        QCOMPARE(keys_of(r), std::string("created,radar,total_radars,location_note,resolved_city"));
        QCOMPARE(r["resolved_city"], Json("Konya"));
        QCOMPARE(r["location_note"], Json("Konum Konya il merkezinin yaklaşık koordinatıdır."));
        // Only checks that the latitude is no longer the given one; the exact coordinates belong
        // to the city table and are not pinned here.
        QVERIFY(std::abs(r["radar"]["lat"].get<double>() - 5) > 1);
        QVERIFY(log.has("[Konya il merkezi]"));
        // With both coordinates given the city is not consulted at all: the unknown "Atlantis"
        // would otherwise be refused, and no location note is added.
        r = tools::create_radar(w, Json{{"name", "L"}, {"lat", 5}, {"lon", 6}, {"city", "Atlantis"}});
        QCOMPARE(r["radar"]["lat"].get<double>(), 5.0);
        QVERIFY(!r.contains("location_note"));
    }

    void no_commit_capability_stores_nothing() {
        FakeWindow w;
        w.offers_commit = false;
        // commit_radar answers nullopt here, and the tool must turn that into an error instead of
        // reporting a radar that was never stored.
        QCOMPARE(tools::create_radar(w, Json{{"name", "R"}, {"lat", 1}, {"lon", 1}}),
                 (Json{{"error", "Uygulama radar ekleme arayüzünü sunmuyor."}}));
        // Every check still runs first.
        QCOMPARE(tools::create_radar(w, Json{{"name", "R"}, {"lat", 1}, {"lon", 1}, {"alt", 99999}})["error"],
                 Json("Yükseklik geçersiz: 99999.0 m."));
        QVERIFY(w.radar_list.empty());
    }

    // ---- analysis jobs ----

    void analysis_type_by_loose_key_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("coverage");
        // The key is folded before it is compared: case, outer blanks and a hyphen are dropped, so
        // "kap-sama" is "kapsama". The match is on the whole key, though, so "coverage analysis"
        // is refused although it begins with a valid one.
        QTest::newRow("Kapsama") << "Kapsama" << true;
        QTest::newRow("blanks") << " COVERAGE " << true;
        QTest::newRow("hyphen") << "kap-sama" << true;
        QTest::newRow("two words") << "coverage analysis" << false;
        QTest::newRow("empty") << "" << false;
    }
    void analysis_type_by_loose_key() {
        QFETCH(QString, type);
        QFETCH(bool, coverage);
        FakeWindow w;
        w.radar_list = Json::array({radar("A", 1, 1)});
        const Json r = tools::run_analysis(w, Json{{"analysis_type", type.toStdString()}});
        if (coverage) {
            QCOMPARE(r["job_type"], Json("coverage"));
        } else {
            // rfind with position 0 tests whether the text starts this way. The rest of the
            // message is left open.
            QVERIFY(r["error"].get<std::string>().rfind("analysis_type zorunlu ve şunlardan biri olmalı: \"coverage\"", 0) == 0);
            QVERIFY(w.events.empty());
        }
    }

    void busy_window_queues_three_then_refuses() {
        FakeWindow w;
        w.running = true;
        w.radar_list = Json::array({radar("A", 1, 1)});
        log_capture::LogCapture log;
        // `running` stays true, so nothing leaves the queue and the position told to the user
        // rises from 1 to 3.
        for (int i = 1; i <= 3; ++i) {
            const Json r = tools::run_analysis(w, Json{{"analysis_type", "coverage"}});
            QCOMPARE(keys_of(r), std::string("queued,job_type,position,targets,note"));
            QCOMPARE(r["position"], Json(i));
            QCOMPARE(r["targets"], Json("1 radar: A"));
        }
        const Json fourth = tools::run_analysis(w, Json{{"analysis_type", "coverage"}});
        // The fourth request is refused outright and `pending` stays at three; the message says in
        // capitals that nothing was started, so the model does not report success.
        QCOMPARE(fourth["error"], Json("Analiz BAŞLATILMADI: başka bir analiz sürüyor ve sırada zaten 3 istek var. "
                                       "Kullanıcı mevcut analizi durdurabilir ya da bitmesini bekleyebilir."));
        QCOMPARE(w.pending.size(), std::size_t(3));
        QCOMPARE(w.pending[0].tur, std::string("coverage"));
        QCOMPARE(w.pending[0].etiket, std::string("Kapsama analizi"));
        QCOMPARE(w.notes[0], std::string("⏸ Kapsama analizi sıraya alındı (1 radar: A) — mevcut analiz bitince başlayacak"));
        QVERIFY(log.has("YZ ajanı Kapsama analizi isteğini sıraya aldı (1 radar: A); sırada 3"));
        // The deferred requests must not have reached the window's task queue while the other
        // analysis runs.
        QVERIFY(w.queued.empty());

        // The limit is read from the configuration on each call. With 1 and an emptied queue, the
        // first request is taken and the second refused.
        config::set("AI_BEKLEYEN_ANALIZ_AZAMI", 1);
        w.pending.clear();
        tools::run_analysis(w, Json{{"analysis_type", "coverage"}});
        QVERIFY(tools::run_analysis(w, Json{{"analysis_type", "coverage"}}).contains("error"));

        // A window that is busy and has no queue: the request can neither run nor wait, so the
        // answer must be an error and not a "queued" that nobody will act on.
        FakeWindow bare;
        bare.running = true;
        bare.offers_pending = false;
        bare.radar_list = w.radar_list;
        QCOMPARE(tools::run_analysis(bare, Json{{"analysis_type", "coverage"}})["error"],
                 Json("Uygulama analiz sırası arayüzünü sunmuyor."));
    }

    void coverage_started_in_order() {
        FakeWindow w;
        w.radar_list = named("R", 7);
        log_capture::LogCapture log;
        // The altitudes are cleaned before use: -5 is dropped, the second 100 is merged, and the
        // rest is sorted, so 300, 100, 100, -5 becomes 100, 300. Only az_end is given; az_start
        // then counts as 0.
        const Json r = tools::run_analysis(
            w, Json{{"analysis_type", "coverage"}, {"altitudes_m", Json::array({300, 100, 100, -5})}, {"az_end", 90}});
        QCOMPARE(keys_of(r), std::string("started,job_id,job_type,radar_count,radars,selected_by,altitudes_m,"
                                         "altitude_ref,targets,azimuth,note"));
        // The order matters: the parameters are set and the old coverage removed before the job is
        // registered, and the task is queued last, so the job entry already exists when the work
        // can begin.
        QCOMPARE(w.events, (std::vector<std::string>{"cov_state", "clear_coverage", "job", "queue:coverage"}));
        // Five names are spelled out and the other two counted.
        QCOMPARE(r["radars"], Json("R1, R2, R3, R4, R5 (+2)"));
        QCOMPARE(r["selected_by"], Json("tüm radarlar"));
        QCOMPARE(r["altitudes_m"], (Json::array({100.0, 300.0})));
        QCOMPARE(r["altitude_ref"], Json("AGL"));
        QCOMPARE(r["targets"], (Json::array({"100 m AGL", "300 m AGL"})));
        QCOMPARE(r["azimuth"], Json("0.0-90.0"));
        QCOMPARE(r["job_id"], Json("cov-abc123"));
        // The job's detail counts the cleaned altitudes, two, and not the four that were passed.
        QCOMPARE(w.jobs[0], (std::vector<std::string>{"coverage", "Kapsama analizi", "7 radar · 2 irtifa"}));
        const Json& data = w.queued[0].second;
        QCOMPARE(keys_of(data), std::string("queue,params,total"));
        QCOMPARE(data["total"], Json(7));
        // The parameters carry the first radar of the queue as their "radar"; the full set of
        // seven travels under "queue".
        QCOMPARE(data["params"]["radar"]["name"], Json("R1"));
        QCOMPARE(keys_of(w.cov_params), std::string("radar,altitudes,referans,az_start,az_end"));
        QVERIFY(log.has("YZ ajanı kapsama analizi başlattı: 7 radar (tüm radarlar)"));
    }

    void coverage_altitude_and_azimuth_checks_data() {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("error");
        // One bad entry refuses the whole list, whereas values of zero or below are dropped
        // silently. Only when nothing is left after that, as in the next row, does it become an
        // error.
        QTest::newRow("fl text") << R"({"flight_levels": [100, "x"]})" << "flight_levels sayısal bir liste olmalı (100 = FL100).";
        QTest::newRow("fl none above 0") << R"({"flight_levels": [0, -10]})" << "Geçerli uçuş seviyesi yok.";
        QTest::newRow("alt text") << R"({"altitudes_m": [100, "x"]})" << "altitudes_m sayısal bir liste olmalı.";
        QTest::newRow("alt none above 0") << R"({"altitudes_m": [0, -1]})" << "Geçerli irtifa yok (hepsi sıfır veya negatif).";
        QTest::newRow("az_end 361") << R"({"az_end": 361})" << "Azimut değerleri 0-360 arasında olmalı.";
        QTest::newRow("az_start -1") << R"({"az_start": -1})" << "Azimut değerleri 0-360 arasında olmalı.";
        QTest::newRow("az_start abc") << R"({"az_start": "abc"})" << "az_start ve az_end sayısal olmalı.";
        // "nan" passes as a number, as it does for the latitude of a new radar, and is caught by
        // the range check.
        QTest::newRow("az nan") << R"({"az_start": "nan"})" << "Azimut değerleri 0-360 arasında olmalı.";
    }
    void coverage_altitude_and_azimuth_checks() {
        QFETCH(QString, args);
        QFETCH(QString, error);
        FakeWindow w;
        w.radar_list = Json::array({radar("A", 1, 1)});
        w.running = true;  // checks come before the busy test
        Json a = json_text::loads(args.toStdString());
        // The rows hold only the argument under test; the type is the same for all of them and is
        // added here.
        a["analysis_type"] = "coverage";
        QCOMPARE(tools::run_analysis(w, a), (Json{{"error", error.toStdString()}}));
        QVERIFY(w.events.empty() && w.pending.empty());
    }

    void flight_levels_become_metres_in_std() {
        FakeWindow w;
        w.radar_list = Json::array({radar("A", 1, 1)});
        // Flight levels take precedence: the altitude list with 7 is ignored, and the reference
        // becomes STD although MSL was asked for.
        const Json r = tools::run_analysis(w, Json{{"analysis_type", "coverage"}, {"altitude_ref", "MSL"},
                                                   {"flight_levels", Json::array({100, 0, 50})},
                                                   {"altitudes_m", Json::array({7})}});
        QCOMPARE(r["altitude_ref"], Json("STD"));
        QCOMPARE(r["altitudes_m"].size(), std::size_t(2));
        // A flight level counts hundreds of feet: FL50 is 5000 ft, and 5000 × 0.3048 = 1524 m.
        // Level 0 is dropped and the rest sorted, so 50 comes before 100.
        QVERIFY(std::abs(r["altitudes_m"][0].get<double>() - 1524.0) < 1e-6);
        QVERIFY(std::abs(r["altitudes_m"][1].get<double>() - 3048.0) < 1e-6);
        // The labels are padded to three digits, FL050.
        QCOMPARE(r["targets"], (Json::array({"FL050", "FL100"})));
    }

    void coverage_target_choice() {
        FakeWindow w;
        // A is ticked, B is not, and C has no key, which counts as ticked; so the first choice
        // below is A and C.
        w.radar_list = Json::array({radar("A", 1, 1, Json{{"checked", true}}), radar("B", 1, 1, Json{{"checked", false}}),
                                    radar("C", 1, 1)});
        selection_words();
        auto chosen = [&](const Json& name) { return tools::_kapsama_hedefleri(w, name); };
        auto h = chosen(Json());
        QCOMPARE(h.chosen_by, Json("işaretli radarlar"));
        QCOMPARE(names_of(h.radars), (std::vector<std::string>{"A", "C"}));
        // Now all three are ticked. The same rule picks them, but the answer calls them "all
        // radars", not "ticked radars".
        w.radar_list[1]["checked"] = true;
        QCOMPARE(chosen(Json()).chosen_by, Json("tüm radarlar"));
        // With nothing ticked the choice falls back to the whole project instead of failing.
        for (auto& r : w.radar_list) r["checked"] = false;
        QCOMPARE(chosen(Json()).radars.size(), std::size_t(3));

        // The user spoke of the selected radar while none is selected. Falling back to the ticked
        // ones would analyse something else than was asked for, so this is an error.
        h = chosen(Json("seçili radar"));
        QCOMPARE(h.error.value_or(""), std::string("Haritada seçili radar yok. Kullanıcıdan radarı haritada seçmesini "
                                                   "ya da adını vermesini iste."));
        select_on_globe("radar", w.radar_list[1]);
        // Without a name a selection on the globe goes before the ticks: B is chosen although it
        // is unticked.
        h = chosen(Json());
        QCOMPARE(h.chosen_by, Json("haritada seçili radar"));
        QCOMPARE(names_of(h.radars), (std::vector<std::string>{"B"}));
        // A name goes before the selection; chosen_by then says "ad".
        QCOMPARE(chosen(Json("b")).chosen_by, Json("ad"));
        QCOMPARE(chosen(Json("Z")).error.value_or(""), std::string("'Z' ile eşleşen radar yok."));

        FakeWindow empty;
        QCOMPARE(tools::_kapsama_hedefleri(empty, Json()).error.value_or(""), std::string("Projede radar yok. Önce radar ekle."));
    }

    // Registration only serves to follow the job. Without it the analysis still starts, and job_id
    // stays in the answer as null so that its shape does not change.
    void job_id_null_without_registration() {
        FakeWindow w;
        w.offers_jobs = false;
        w.radar_list = Json::array({radar("A", 1, 1)});
        const Json r = tools::run_analysis(w, Json{{"analysis_type", "coverage"}});
        QVERIFY(r.value("started", false));
        QVERIFY(r.contains("job_id") && r["job_id"].is_null());
    }

    void detection_routes() {
        FakeWindow w;
        // "Rota 1" is also part of "Rota 10", so a search by that name is meant to return both and
        // leave "Kuzey" out.
        w.routes = Json::array({Json{{"name", "Rota 1"}}, Json{{"name", "Kuzey"}}, Json{{"name", "Rota 10"}}});
        w.build_tasks = Json::array({Json{{"route_name", "Rota 1"}}, Json{{"route_name", "Rota 10"}}});
        log_capture::LogCapture log;
        Json r = tools::run_analysis(w, Json{{"analysis_type", "tespit"}, {"target_name", "Rota 1"}});
        QCOMPARE(names_of(w.build_args[0]), (std::vector<std::string>{"Rota 1", "Rota 10"}));
        QCOMPARE(keys_of(r), std::string("started,job_id,job_type,route_count,routes,note"));
        QCOMPARE(r["routes"], Json("Rota 1, Rota 10"));
        // The tasks are built first, then the job is registered, the analysis queue set and the
        // worker's task queued last.
        QCOMPARE(w.events, (std::vector<std::string>{"job", "analysis_queue", "queue:detection"}));
        QCOMPARE(w.queued[0].second, (Json{{"queue", w.build_tasks}}));

        // Without a name the tool passes null, which leaves the choice of routes to the window.
        tools::run_analysis(w, Json{{"analysis_type", "detection"}});
        QVERIFY(w.build_args[1].is_null());

        // Twelve tasks against a list of five names: route_count and the job detail give the full
        // number, and unlike the coverage answer the names carry no "(+7)".
        w.build_tasks = Json::array();
        for (int i = 0; i < 12; ++i) w.build_tasks.push_back(Json{{"route_name", "T" + std::to_string(i)}});
        r = tools::run_analysis(w, Json{{"analysis_type", "detection"}});
        QCOMPARE(r["route_count"], Json(12));
        QCOMPARE(r["routes"], Json("T0, T1, T2, T3, T4"));
        QCOMPARE(w.jobs.back()[2], std::string("12 rota"));
        QVERIFY(log.has("YZ ajanı tespit analizi başlattı: 12 rota"));

        // An error from the window goes to the caller word for word. Since the build comes before
        // the registration, the number of jobs must not change.
        w.build_error = "En az bir radar tanımlı olmalıdır.";
        const std::size_t jobs = w.jobs.size();
        QCOMPARE(tools::run_analysis(w, Json{{"analysis_type", "detection"}}),
                 (Json{{"error", "En az bir radar tanımlı olmalıdır."}}));
        QCOMPARE(w.jobs.size(), jobs);

        w.offers_detection = false;
        QCOMPARE(tools::run_analysis(w, Json{{"analysis_type", "detection"}}),
                 (Json{{"error", "Uygulama tespit analizi arayüzünü sunmuyor."}}));
        QCOMPARE(w.jobs.size(), jobs);
    }

    void detection_name_misses() {
        FakeWindow w;
        // 45 named routes and one without a name: the suggestions stop at 40, and the nameless
        // route must not break the search.
        w.routes = named("Rota-", 45);
        w.routes.push_back(Json{{"id", 1}});
        Json r = tools::run_analysis(w, Json{{"analysis_type", "detection"}, {"target_name", "Yok"}});
        QCOMPARE(r["error"], Json("'Yok' ile eşleşen rota yok."));
        QCOMPARE(r["available_routes"].size(), std::size_t(40));
        // The only route has no name, so nothing can match; the answer must still be a proper
        // error text.
        w.routes = Json::array({Json{{"id", 1}}});
        r = tools::run_analysis(w, Json{{"analysis_type", "detection"}, {"target_name", "Yok"}});
        QVERIFY(r["error"].is_string());
        r = tools::run_analysis(w, Json{{"analysis_type", "detection"}, {"target_name", ""}});
        QVERIFY(!r.contains("available_routes"));  // an empty name makes no search
    }

    void detection_deferred_then_rerun() {
        FakeWindow w;
        w.running = true;
        w.routes = named("Rota-", 7);
        w.build_tasks = Json::array({Json{{"route_name", "x"}}});
        // While the window is busy nothing is built, so without a name the targets can only be
        // described as the ticked routes, not listed.
        Json r = tools::run_analysis(w, Json{{"analysis_type", "detection"}});
        QCOMPARE(r["targets"], Json("işaretli rotalar"));
        // All seven routes match "rota", but the label shows five names. The request itself keeps
        // all seven, as the last check shows.
        r = tools::run_analysis(w, Json{{"analysis_type", "detection"}, {"target_name", "rota"}});
        QCOMPARE(r["targets"], Json("Rota-1, Rota-2, Rota-3, Rota-4, Rota-5"));
        w.running = false;
        // Plays the end of the running analysis by calling the stored request. These are the first
        // calls to build_detection_queue, so build_args[0] belongs to this one.
        QVERIFY(w.pending[0].calistir().value("started", false));
        QVERIFY(w.build_args[0].is_null());  // ticked routes at the later time
        QVERIFY(w.pending[1].calistir().value("started", false));
        QCOMPARE(w.build_args[1].size(), std::size_t(7));
    }

    void ballistic_choice() {
        FakeWindow w;
        selection_words();
        // Counts how often the selection is asked for. With no launch points in the project the
        // answer must come before that, so the count stays 0.
        int asked = 0;
        tools::radar_seams().secili_kayit = [&asked](ToolHost&) {
            ++asked;
            return std::make_pair(Json("radar"), Json{{"name", "R"}});
        };
        QCOMPARE(tools::run_analysis(w, Json{{"analysis_type", "balistik"}}),
                 (Json{{"error", "Projede fırlatma noktası yok. Önce bir tane ekle."}}));
        QCOMPARE(asked, 0);

        // Three cases of the two flags: Alfa is ticked but not active, Alfa-2 has no active key
        // but is unticked, and Beta has neither key.
        w.points = Json::array({Json{{"name", "Alfa"}, {"checked", true}, {"active", false}},
                                Json{{"name", "Alfa-2"}, {"checked", false}}, Json{{"name", "Beta"}}});
        // The seam still reports a selected radar. A selection of another kind does not count as a
        // launch point.
        QCOMPARE(tools::_run_ballistic(w, Json("seçili nokta"))["error"],
                 Json("Haritada seçili fırlatma noktası yok. Kullanıcıdan seçmesini ya da adını vermesini iste."));
        select_on_globe("launch_point", w.points[1]);
        Json r = tools::_run_ballistic(w, Json("seçili nokta"));
        QCOMPARE(r["launch_points"], Json("Alfa-2"));  // selected although not ticked

        // A name picks by name only: Alfa is inactive and Alfa-2 unticked, yet both are analysed,
        // because the user asked for them expressly.
        r = tools::_run_ballistic(w, Json("alfa"));
        QCOMPARE(r["launch_point_count"], Json(2));
        QCOMPARE(w.jobs.back()[2], std::string("2 fırlatma noktası"));

        // Cleared so that the order check below sees only the events of the next call.
        w.ballistic_calls.clear();
        w.events.clear();
        r = tools::_run_ballistic(w, Json());
        QCOMPARE(keys_of(r), std::string("started,job_id,job_type,launch_point_count,launch_points,note"));
        QCOMPARE(r["launch_points"], Json("Beta"));  // no keys: ticked and active; active false: left out
        QCOMPARE(w.events, (std::vector<std::string>{"job", "ballistic"}));

        w.points = Json::array({Json{{"name", "A"}, {"active", false}}});
        // Unlike coverage, which falls back to all radars, a ballistic run with nothing ticked and
        // active is refused.
        QCOMPARE(tools::_run_ballistic(w, Json())["error"], Json("İşaretli/aktif fırlatma noktası yok."));

        w.points = named("LP", 50);
        r = tools::_run_ballistic(w, Json("Yok"));
        QCOMPARE(r["error"], Json("'Yok' ile eşleşen fırlatma noktası yok."));
        QCOMPARE(r["available_launch_points"].size(), std::size_t(40));

        w.offers_ballistic = false;
        // Taken before the call, to show that the missing interface is noticed before a job is
        // registered.
        const std::size_t jobs = w.jobs.size();
        QCOMPARE(tools::_run_ballistic(w, Json())["error"], Json("Uygulama balistik analiz arayüzünü sunmuyor."));
        QCOMPARE(w.jobs.size(), jobs);
    }

    void ballistic_three_points_one_job_and_deferral() {
        FakeWindow w;
        w.points = named("LP", 3);
        log_capture::LogCapture log;
        const Json r = tools::run_analysis(w, Json{{"analysis_type", "ballistic"}});
        // The window takes one launch point per call, so three points make three calls, but they
        // belong to a single job.
        QCOMPARE(w.ballistic_calls.size(), std::size_t(3));
        QCOMPARE(w.jobs.size(), std::size_t(1));
        QCOMPARE(r["launch_point_count"], Json(3));
        QVERIFY(log.has("YZ ajanı balistik analiz başlattı: 3 nokta"));

        FakeWindow busy;
        busy.running = true;
        busy.points = named("LP", 7);
        const Json q = tools::run_analysis(busy, Json{{"analysis_type", "ballistic"}});
        // The label is cut to five names; the run after the wait must still cover all seven
        // points.
        QCOMPARE(q["targets"], Json("LP1, LP2, LP3, LP4, LP5"));
        busy.running = false;
        const Json again = busy.pending[0].calistir();
        QCOMPARE(again["launch_point_count"], Json(7));
        QCOMPARE(busy.ballistic_calls.size(), std::size_t(7));
    }

    // A deferred request holds its targets by identity, so what was deleted
    // meanwhile is not analysed.
    void deferred_targets_deleted_meanwhile() {
        FakeWindow w;
        w.running = true;
        // The two radars carry their identity in different places, A under `_meta.client_id` and B
        // under `id`; the request has to recognise both kinds later.
        w.radar_list = Json::array({radar("A", 1, 1, Json{{"_meta", Json{{"client_id", "ca"}}}}),
                                    radar("B", 1, 1, Json{{"id", "rb"}})});
        w.points = named("LP", 2);
        w.routes = named("Rota-", 2);
        // Each kind of analysis puts one request in the queue, in the order coverage, ballistic,
        // detection; the indexes 0 to 2 below rely on it.
        tools::run_analysis(w, Json{{"analysis_type", "coverage"}});
        tools::run_analysis(w, Json{{"analysis_type", "ballistic"}});
        tools::run_analysis(w, Json{{"analysis_type", "detection"}, {"target_name", "rota"}});
        QCOMPARE(w.pending.size(), std::size_t(3));
        w.running = false;

        // The cast picks removal by index, since a literal 0 could also be taken for a null
        // pointer. B moves up to position 0, and the edit on the next line is made to it.
        w.radar_list.erase(std::size_t(0));
        w.radar_list[0]["range"] = 99.0;  // edited meanwhile: analysed as it is now
        Json r = w.pending[0].calistir();
        QCOMPARE(r["radars"], Json("B"));
        // The targets come from the stored request, so the answer names the waiting request and
        // not ticks or a selection as the source.
        QCOMPARE(r["selected_by"], Json("sıradaki istek"));
        QCOMPARE(w.queued.back().second["queue"][0]["range"], Json(99.0));

        // A point exists, but with an id the request does not hold. It must not be analysed in
        // place of the deleted ones.
        w.points = Json::array({Json{{"name", "Other"}, {"id", "new"}}});
        w.routes = Json::array();
        const std::size_t queued = w.queued.size();
        r = w.pending[1].calistir();
        QCOMPARE(r["error"], Json("Balistik analiz hedefleri artık projede yok; analiz başlatılmadı."));
        r = w.pending[2].calistir();
        QCOMPARE(r["error"], Json("Tespit analizi hedefleri artık projede yok; analiz başlatılmadı."));
        QCOMPARE(w.queued.size(), queued);
        QVERIFY(w.ballistic_calls.empty());
        // The detection request gives up before it asks the window for tasks. Passing null or an
        // empty list on would risk analysing routes nobody asked for.
        QVERIFY(w.build_args.empty());
        // The failure is also shown as a note in the window, not only returned as an error.
        QCOMPARE(w.notes.back(), std::string("⚠ Tespit analizi hedefleri artık projede yok; analiz başlatılmadı."));
    }

    // Through the registry: the permission and the approval come first, then the body stores the radar.
    void create_radar_through_the_registry() {
        // The registry is shared by the process, so it is emptied before the tools are declared
        // anew.
        registry::_clear_for_tests();
        tools::declare_tools();
        auto& ac = account_control::account_control();
        ac.current_user = "deneme";
        // An operator who is signed in but has no permissions; the next call is approved, so only
        // the missing permission can refuse it.
        ac._oturum = Json{{"username", "deneme"}, {"role", "operator"}, {"permissions", Json::array()}};
        FakeWindow w;
        const Json args{{"name", "RAD-9"}, {"city", "Konya"}};
        QVERIFY(json_text::loads(registry::execute(w, "create_radar", args, true)).contains("error"));
        ac._oturum = Json{{"username", "deneme"}, {"role", "operator"}, {"permissions", Json::array({"manage_assets"})}};
        // Now the permission is there and the approval is missing. Either lack alone has to stop
        // the call before the window is touched, which the commit count of 0 confirms.
        QVERIFY(json_text::loads(registry::execute(w, "create_radar", args, false)).contains("error"));
        QCOMPARE(w.commits, 0);
        const Json r = json_text::loads(registry::execute(w, "create_radar", args, true));
        QCOMPARE(r["resolved_city"], Json("Konya"));
        QCOMPARE(w.commits, 1);
        QCOMPARE(w.radar_list[0]["name"], Json("RAD-9"));
        // init does not reset the account state, so the signed-in user is removed here; otherwise
        // later tests would run under that session.
        ac.current_user.reset();
        ac._oturum = Json::object();
    }

    // The catalogue runs these bodies, not the placeholder.
    void catalogue_runs_the_bodies() {
        registry::_clear_for_tests();
        tools::declare_tools();
        FakeWindow w;
        // Calls the registered function directly, without the permission and approval checks of
        // registry::execute. The expected texts come from the real bodies and so show that these
        // are wired in.
        QCOMPARE(registry::get("list_radars")->fn(w, Json::object())["note"], Json("Projede tanımlı radar yok."));
        // An explicit null as the name is treated like a missing one and must not throw.
        QCOMPARE(registry::get("create_radar")->fn(w, Json{{"name", nullptr}})["error"], Json("Radar adı zorunlu."));
        QVERIFY(registry::get("run_analysis")->fn(w, Json{{"analysis_type", nullptr}})["error"].is_string());
        QCOMPARE(registry::get("run_analysis")->kind, std::string("job"));
        QCOMPARE(registry::get("create_radar")->permission, std::string("manage_assets"));
    }
};

// Builds a main without a GUI application, so the tests run on a machine with no display. The moc
// include after it is needed because the class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_GUILESS_MAIN(TestAiToolsRadars)
#include "test_ai_tools_radars.moc"
