/*
 * Keeps a first-in, first-out queue of prepared HTTP answers in a database table that the caller
 * names. One function checks and appends the answers, the other removes the oldest and plays it
 * back, so each stored answer is used once.
 */
#include "peer/test_script.h"

#include "peer/peer_server.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace peer::test_script {

void queue(Db& db, const std::string& table, const httplib::Request& req, httplib::Response& res,
           const std::string& default_body) {
    auto body = read_json(req, res);
    if (!body) return;
    const Json list = body->is_array() ? *body : Json::array({*body});
    for (const Json& a : list) {
        if (!a.is_object()) return send_error(res, 400, "Yanıt bir nesne değil");
        const Json st = a.value("status", Json(200));
        const Json dl = a.value("delay_ms", Json(0));
        if (!st.is_number_integer() || !dl.is_number_integer()) return send_error(res, 400, "status/delay_ms");
        const Json b = a.value("body", Json(default_body));
        // A string body is stored as it stands, anything else as compact JSON text, so answer_next
        // can send the column unchanged.
        db.query("INSERT INTO " + table + " (status, delay_ms, body) VALUES (?1, ?2, ?3)",
                 {st, dl, b.is_string() ? b : Json(json_text::compact(b))});
    }
    send_json(res, 200, Json{{"queued", list.size()}});
}

bool answer_next(Db& db, const std::string& table, httplib::Response& res) {
    Json next;
    {
        // Reading and deleting under one lock keeps two simultaneous requests from getting the
        // same answer. The delay comes after the lock is released, so it does not block other
        // users of the database.
        std::lock_guard lock(db.mutex());
        next = db.query("SELECT id, status, delay_ms, body FROM " + table + " ORDER BY id LIMIT 1");
        if (!next.empty()) db.query("DELETE FROM " + table + " WHERE id = ?1", {next[0]["id"]});
    }
    if (next.empty()) return false;
    const long long delay = next[0]["delay_ms"].get<long long>();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(delay, 60000LL)));
    res.status = int(next[0]["status"].get<long long>());
    res.set_content(next[0]["body"].get<std::string>(), "application/json");
    return true;
}

}  // namespace peer::test_script
