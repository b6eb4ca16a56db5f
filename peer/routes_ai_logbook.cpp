// The assistant's logbook server (the client is ai_agent/rag):
//   GET  /api/ai/health      {ok, episodes, retrievable}
//   POST /api/ai/episode     an episode object, kept as sent (a later one of the same id goes over it)
//   POST /api/ai/feedback    a feedback object
//   GET  /api/ai/episodes    ?verdict=&has_note=1&user=&limit=&offset=: episodes with their feedback
//                            merged in (last up/down verdict wins, else the last verdict), newest first
//   GET  /api/ai/stats       {ok, episodes, feedback, users, up, down}
//   POST /api/ai/examples    {message, k, require_tools}: the k episodes whose words overlap the message most
// Every request must carry "Authorization: Bearer <token>" of --ai-token, else 401;
// a peer started without --ai-token answers 401 to all of them.
// Test routes (--test-routes):
//   POST   /_test/ai/script    queues {status, delay_ms, body} answers for the next /api/ai/ requests;
//                              status 0 drops the connection after the head
//   DELETE /_test/ai/script    drops them
//   GET    /_test/ai/requests  {requests: [{method, path, authorization, body}]}; DELETE clears

#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/test_script.h"

#include "utils/helpers.h"
#include "utils/sent_number.h"
#include "utils/values.h"

#include <QDateTime>

#include <algorithm>
#include <cctype>
#include <climits>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// `seq` keeps the order of arrival, which decides between feedback lines and between episodes of
// equal `ts`. Feedback refers to its episode by plain text with no foreign key, so it may arrive
// before the episode does. IF NOT EXISTS lets the script run at each start and keep the rows
// already there.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS ai_episodes (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
    ts REAL NOT NULL, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS ai_feedback (seq INTEGER PRIMARY KEY AUTOINCREMENT, episode_id TEXT NOT NULL,
    body TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS ai_feedback_episode ON ai_feedback (episode_id);
CREATE TABLE IF NOT EXISTS ai_script (id INTEGER PRIMARY KEY AUTOINCREMENT, status INTEGER NOT NULL,
    delay_ms INTEGER NOT NULL, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS ai_requests (seq INTEGER PRIMARY KEY AUTOINCREMENT, method TEXT NOT NULL,
    path TEXT NOT NULL, authorization TEXT NOT NULL, body TEXT NOT NULL);
)SQL";

// The largest page /api/ai/episodes gives; a higher `limit` is held here.
constexpr long long kMaxLimit = 1000;

// Goes by truthiness and not by presence: a key with a falsy value counts as one that was not
// sent.
bool set(const Json& o, const char* k) { return values::truthy(values::member(o, k)); }

// A string id is taken as it is, another value as its compact JSON, so an episode sent with id 7
// and feedback sent with episode_id "7" meet under the same text.
std::string id_text(const Json& v) { return v.is_string() ? v.get<std::string>() : json_text::compact(v); }

// The request target as sent, query in its own order and encoding.
std::string full_path(const httplib::Request& req) { return req.target.empty() ? req.path : req.target; }

// Records the request, answers a scripted one or refuses a missing token; true when answered.
bool before(peer::PeerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    // The handlers of /api/ai/ call this first and return at once on true, since the answer is
    // then already in `res`.
    const std::string auth = req.get_header_value("Authorization");
    if (ctx.server.options().test_routes) {
        // Stored ahead of the token check, so a test also sees the requests that are refused with
        // 401, with the header they carried.
        ctx.db.query("INSERT INTO ai_requests (method, path, authorization, body) VALUES (?1, ?2, ?3, ?4)",
                     {req.method, full_path(req), auth, req.body});
        // A scripted answer goes out before the token is looked at, so a test can queue one for a
        // request without a token.
        if (peer::test_script::answer_next(ctx.db, "ai_script", res)) {
            if (res.status == 0) {
                // A head that promises a body the connection never brings.
                res.status = 200;
                // httplib sends a non-empty body in preference to a content provider, so the
                // scripted body has to go or the connection would not break off.
                res.body.clear();
                res.set_content_provider(
                    64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            }
            return true;
        }
    }
    const std::string& token = ctx.server.options().ai_token;
    // No token configured: the routes stay shut rather than open to anyone on the network.
    if (token.empty() || auth != "Bearer " + token) {
        peer::send_error(res, 401, "Geçersiz ya da eksik belirteç");
        return true;
    }
    return false;
}

// Every episode with its feedback merged in, newest first.
std::vector<Json> merged_episodes(peer::PeerContext& ctx) {
    // Both queries set the order the rest relies on: episodes newest first with the earlier
    // arrival ahead on equal `ts`, and feedback oldest first so that a later line overrides an
    // earlier one.
    const Json rows = ctx.db.query("SELECT id, body FROM ai_episodes ORDER BY ts DESC, seq ASC");
    const Json fbs = ctx.db.query("SELECT episode_id, body FROM ai_feedback ORDER BY seq ASC");
    std::unordered_map<std::string, std::vector<Json>> by_id;
    for (const Json& f : fbs) {
        // A stored body that does not parse to an object is passed over, here and for the episodes
        // below, so one bad row does not fail the whole list.
        Json b = json_text::try_loads(f["body"].get<std::string>());
        if (b.is_object()) by_id[f["episode_id"].get<std::string>()].push_back(std::move(b));
    }
    std::vector<Json> out;
    for (const Json& r : rows) {
        Json ep = json_text::try_loads(r["body"].get<std::string>());
        if (!ep.is_object()) continue;
        Json list = Json::array();
        // Each of these holds the last value seen, independently of the others. Verdicts "up" then
        // "later" leave `updown` at "up" and `any` at "later", and the final verdict is "up". A
        // note from the first line survives a second line that has none.
        Json updown = nullptr, any = nullptr, note = nullptr, corr = nullptr, fuser = nullptr;
        auto it = by_id.find(r["id"].get<std::string>());
        if (it != by_id.end()) {
            for (const Json& f : it->second) {
                const Json& v = values::member(f, "verdict");
                if (v == "up" || v == "down") updown = v;
                if (values::truthy(v)) any = v;
                if (set(f, "note")) note = f["note"];
                if (set(f, "corrected_response")) corr = f["corrected_response"];
                if (set(f, "user")) fuser = f["user"];
                list.push_back(f);
            }
        }
        ep["feedbacks"] = std::move(list);
        // With no verdict in the feedback lines, the episode's own `feedback` field stands in.
        ep["final_verdict"] = !updown.is_null() ? updown : !any.is_null() ? any : values::member(ep, "feedback");
        ep["user_note"] = note;
        ep["corrected_response"] = corr;
        // The episode's own user is kept; the one who gave feedback fills in just where it names
        // none. `feedback_user` is written in either case, as an empty string when no line names a
        // user.
        if (!set(ep, "user") && values::truthy(fuser)) ep["user"] = fuser;
        ep["feedback_user"] = values::truthy(fuser) ? fuser : Json("");
        out.push_back(std::move(ep));
    }
    return out;
}

// A count past its bounds is held there; one that is no whole number gives the default.
long long whole_param(const httplib::Request& req, const char* name, long long fallback, long long lo, long long hi) {
    // For `limit` (default 200, bounds 0 to 1000), 5000 gives 1000, -3 gives 0 and "abc" gives
    // 200.
    if (!req.has_param(name)) return fallback;
    return sent_number::whole(req.get_param_value(name), lo, hi, sent_number::Past::hold).value_or(fallback);
}

// The folded words of a text.
std::set<std::string> words(const Json& text) {
    const std::string folded = helpers::normalize_tr(text.is_string() ? text.get<std::string>() : std::string());
    std::set<std::string> out;
    std::string w;
    for (char c : folded) {
        // Bytes with the high bit set count as part of a word, so a letter of several UTF-8 bytes
        // does not split it. The cast matters because isalnum is undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80)) {
            w += c;
        } else if (!w.empty()) {
            out.insert(w);
            w.clear();
        }
    }
    // The last word has no separator after it to close it.
    if (!w.empty()) out.insert(w);
    return out;
}

}  // namespace

namespace peer {

void install_ai_logbook_routes(httplib::Server& srv, PeerContext& ctx) {
    // Runs before the handlers are installed, since they query these tables without checking for
    // them.
    ctx.db.exec_script(kSchema);

    srv.Get("/api/ai/health", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (before(ctx, req, res)) return;
        const std::vector<Json> eps = merged_episodes(ctx);
        // Episodes without a message can never match in /api/ai/examples, so they are left out of
        // `retrievable`.
        const auto retrievable = std::count_if(eps.begin(), eps.end(), [](const Json& e) { return set(e, "message"); });
        send_json(res, 200, Json{{"ok", true}, {"episodes", eps.size()}, {"retrievable", retrievable}});
    });

    srv.Post("/api/ai/episode", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (before(ctx, req, res)) return;
        auto body = read_json(req, res);
        if (!body) return;
        if (!body->is_object() || !set(*body, "id")) return send_error(res, 400, "Bölüm bir nesne değil ya da id yok");
        const std::string id = id_text((*body)["id"]);
        const Json& ts = values::member(*body, "ts");
        // The look-up and the write stay under one lock. Otherwise two posts of one new id could
        // both find no row, and the second INSERT would break the UNIQUE id.
        std::lock_guard lock(ctx.db.mutex());
        const Json old = ctx.db.query("SELECT body FROM ai_episodes WHERE id = ?1", {id});
        if (old.empty()) {
            // A first episode is stored as the bytes that came. An episode whose `ts` is no number
            // gets 0 in the column, which is NOT NULL and sets the order of the list.
            ctx.db.query("INSERT INTO ai_episodes (id, ts, body) VALUES (?1, ?2, ?3)",
                         {id, values::is_number(ts) ? ts : Json(0), req.body});
        } else {
            Json merged = json_text::try_loads(old[0]["body"].get<std::string>());
            if (!merged.is_object()) merged = Json::object();
            // The merge is by top-level key: stored {a: 1, b: 2} and sent {b: 3} give {a: 1, b:
            // 3}. A nested object is replaced whole, not merged.
            for (const auto& [k, v] : body->items()) merged[k] = v;
            ctx.db.query("UPDATE ai_episodes SET ts = ?2, body = ?3 WHERE id = ?1",
                         {id, values::is_number(merged["ts"]) ? merged["ts"] : Json(0), json_text::compact(merged)});
        }
        send_json(res, 200, Json{{"ok", true}});
    });

    srv.Post("/api/ai/feedback", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (before(ctx, req, res)) return;
        auto body = read_json(req, res);
        if (!body) return;
        if (!body->is_object() || !set(*body, "episode_id") || !set(*body, "verdict"))
            return send_error(res, 400, "episode_id ve verdict gerekli");
        // Works on a copy, because the body may need a `ts` of its own: seconds with a fraction,
        // so 1500 ms becomes 1.5. Whether the episode exists is not checked, and each post adds a
        // row.
        Json line = *body;
        if (!line.contains("ts")) line["ts"] = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        ctx.db.query("INSERT INTO ai_feedback (episode_id, body) VALUES (?1, ?2)",
                     {id_text(line["episode_id"]), json_text::compact(line)});
        send_json(res, 200, Json{{"ok", true}});
    });

    srv.Get("/api/ai/episodes", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (before(ctx, req, res)) return;
        const std::string verdict = req.has_param("verdict") ? req.get_param_value("verdict") : "";
        const bool has_note = req.has_param("has_note") && req.get_param_value("has_note") == "1";
        const std::string user = req.has_param("user") ? req.get_param_value("user") : "";
        const long long limit = whole_param(req, "limit", 200, 0, kMaxLimit);
        const long long offset = whole_param(req, "offset", 0, 0, LLONG_MAX);
        Json page = Json::array();
        long long matched = 0;
        // The filters run over the whole merged list and paging comes after them, so `offset`
        // counts matches and `total` is the number of matches, not the size of the page.
        for (Json& e : merged_episodes(ctx)) {
            if (!verdict.empty() && values::member(e, "final_verdict") != verdict) continue;
            if (has_note && !set(e, "user_note") && !set(e, "corrected_response")) continue;
            // A user matches as the episode's own or as the one who gave the feedback.
            if (!user.empty() && values::member(e, "user") != user && values::member(e, "feedback_user") != user)
                continue;
            // Written as a difference because `offset` may be as large as LLONG_MAX, where offset
            // + limit would overflow. The first test keeps the difference from being negative.
            if (matched >= offset && matched - offset < limit) page.push_back(std::move(e));
            ++matched;
        }
        send_json(res, 200, Json{{"ok", true}, {"episodes", page}, {"total", matched}});
    });

    srv.Get("/api/ai/stats", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (before(ctx, req, res)) return;
        const std::vector<Json> eps = merged_episodes(ctx);
        std::set<std::string> users;
        long long up = 0, down = 0;
        for (const Json& e : eps) {
            if (set(e, "user")) users.insert(values::text_of(e["user"]));
            // `up` and `down` count episodes by their final verdict, so an episode with three "up"
            // lines adds one. `feedback` below counts the stored lines themselves, whether or not
            // their episode is held.
            if (e["final_verdict"] == "up") ++up;
            if (e["final_verdict"] == "down") ++down;
        }
        const Json n = ctx.db.query("SELECT COUNT(*) AS n FROM ai_feedback");
        send_json(res, 200, Json{{"ok", true}, {"episodes", eps.size()}, {"feedback", n[0]["n"]},
                                 {"users", users.size()}, {"up", up}, {"down", down}});
    });

    srv.Post("/api/ai/examples", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (before(ctx, req, res)) return;
        auto body = read_json(req, res);
        if (!body) return;
        if (!body->is_object()) return send_error(res, 400, "İstek bir nesne değil");
        const std::set<std::string> asked = words(values::member(*body, "message"));
        // A missing `k` counts as 3, and the result is held between 0 and 50; 0 gives an empty
        // list.
        const long long k = std::clamp(static_cast<long long>(values::to_finite((*body).value("k", Json(3))).value_or(3)),
                                       0LL, 50LL);
        const bool require_tools = set(*body, "require_tools");
        // (score, place): the list is newest first, so a lower place wins a tie.
        std::vector<std::pair<double, std::size_t>> scored;
        std::vector<Json> eps = merged_episodes(ctx);
        for (std::size_t i = 0; i < eps.size(); ++i) {
            if (require_tools && !set(eps[i], "tool_calls")) continue;
            const std::set<std::string> w = words(values::member(eps[i], "message"));
            std::size_t common = 0;
            // The score is shared words over all distinct words of both texts. Asked {radar, ekle,
            // ankara} against {radar, ekle, konya, yeni}: 2 common, 3 + 4 - 2 = 5 in all, score
            // 0.4.
            for (const auto& x : w) common += asked.count(x);
            const std::size_t all = asked.size() + w.size() - common;
            // No shared word means no example, even when fewer than `k` are found.
            if (!common || !all) continue;
            scored.emplace_back(double(common) / double(all), i);
        }
        // Has to be stable: the comparison sees the score alone, and equal scores keep the
        // newest-first order in which they were added.
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        Json examples = Json::array();
        for (std::size_t i = 0; i < scored.size() && i < std::size_t(k); ++i) examples.push_back(eps[scored[i].second]);
        send_json(res, 200, Json{{"ok", true}, {"examples", examples}});
    });

    // From here on the routes exist just on a peer started with test routes. They do not call
    // before(), so they need no token and do not show up in the recorded requests.
    if (!ctx.server.options().test_routes) return;

    srv.Post("/_test/ai/script", [&ctx](const httplib::Request& req, httplib::Response& res) {
        test_script::queue(ctx.db, "ai_script", req, res, "{\"ok\": true}");
    });
    srv.Delete("/_test/ai/script", [&ctx](const httplib::Request&, httplib::Response& res) {
        ctx.db.query("DELETE FROM ai_script");
        send_json(res, 200, Json{{"ok", true}});
    });
    srv.Get("/_test/ai/requests", [&ctx](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, Json{{"requests", ctx.db.query("SELECT method, path, authorization, body FROM ai_requests ORDER BY seq")}});
    });
    srv.Delete("/_test/ai/requests", [&ctx](const httplib::Request&, httplib::Response& res) {
        ctx.db.query("DELETE FROM ai_requests");
        send_json(res, 200, Json{{"ok", true}});
    });
}

}  // namespace peer
