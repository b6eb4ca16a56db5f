#include "peer/project_records.h"

#include "peer/peer_server.h"
#include "peer/routes_store_api.h"
#include "utils/record_ids.h"
#include "utils/values.h"
#include "utils/view_flags.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace peer::store {

namespace {

struct ListPlace {
    const char* holder;  // "" for the document itself
    const char* key;
    const char* type;
};

// The lists of whole records a document holds, by the entity type of their records.
constexpr ListPlace RECORD_LISTS[] = {
    {"", "radars", "radar"},     {"", "flight_routes", "flight_route"}, {"", "launch_points", "launch_point"},
    {"", "places", "place"},     {"", "obstacles", "obstacle"},         {"", "custom_shapes", "custom_shape"},
    {"", "defense_systems", "defense_system"}, {"analysis", "coverages", "coverage"}};

std::string text_of(const Json& v) { return v.is_null() ? std::string() : values::text_of(v); }

// The list at a place of the document; null when it holds none and `make` is false.
Json* list_at(Json& doc, const char* holder, const char* key, bool make) {
    Json* h = &doc;
    if (*holder) {
        if (!doc.contains(holder) || !doc[holder].is_object()) {
            if (!make) return nullptr;
            doc[holder] = Json::object();
        }
        h = &doc[holder];
    }
    if (!h->contains(key) || !(*h)[key].is_array()) {
        if (!make) return nullptr;
        (*h)[key] = Json::array();
    }
    return &(*h)[key];
}

std::string task_of(const Json& point) { return text_of(values::member(point, "_task_id")); }

std::string ballistic_cid(const std::string& key, const Json& entry) {
    const std::string own = entry.is_object() ? record_ids::of(entry) : std::string();
    // A result loaded from a document carries no id: the window names it after its launch point.
    return own.empty() ? "ballistic_result_" + key : own;
}

std::string username_of(PeerContext& c, const Json& user_id) {
    const Json u = c.db.query("SELECT username FROM users WHERE id = ?1", {user_id});
    return u.empty() ? std::string() : text_of(u[0]["username"]);
}

// Every record of the document under an id, as every window gives them: a
// list record of none one made from what it holds (an older copy's coverage
// too), a detection point of no batch a batch of its own. Such a result names
// no maker: it is `taker`'s, who brings it in, as a run's is its user's.
void give_ids(Json& doc, const std::string& taker) {
    for (const ListPlace& at : RECORD_LISTS)
        if (Json* list = list_at(doc, at.holder, at.key, false))
            record_ids::give(at.type, *list, std::string(at.type) == "coverage" ? taker : std::string());
    if (Json* points = list_at(doc, "analysis", "detections", false)) record_ids::give_batches(*points, taker);
}

// The document's record lists in the order every window reads them, its detection points last.
std::vector<record_ids::Held> held_lists(Json& doc) {
    std::vector<record_ids::Held> out;
    for (const ListPlace& at : RECORD_LISTS) out.push_back({at.type, list_at(doc, at.holder, at.key, false)});
    out.push_back({"detection", list_at(doc, "analysis", "detections", false)});
    return out;
}

}  // namespace

std::optional<std::pair<const CarriedRecord*, const CarriedRecord*>> sharing_an_id(const std::vector<CarriedRecord>& records) {
    std::unordered_map<std::string, const CarriedRecord*> first;
    for (const CarriedRecord& r : records) {
        if (r.cid.empty()) continue;
        auto [it, fresh] = first.try_emplace(r.cid, &r);
        if (!fresh) return std::make_pair(it->second, &r);
    }
    return std::nullopt;
}

std::vector<CarriedRecord> carried_records(Json& doc, const std::string& taker) {
    std::vector<CarriedRecord> out;
    if (!doc.is_object()) return out;
    give_ids(doc, taker);
    for (const ListPlace& at : RECORD_LISTS) {
        Json* list = list_at(doc, at.holder, at.key, false);
        if (!list) continue;
        const std::string name = *at.holder ? std::string(at.holder) + "." + at.key : std::string(at.key);
        for (std::size_t i = 0; i < list->size(); ++i) {
            const Json& r = (*list)[i];
            if (!r.is_object()) continue;
            const std::string cid = record_ids::of(r);
            out.push_back({at.type, cid, name + " listesinin " + std::to_string(i + 1) + ". kaydının", Json(), &r});
        }
    }
    // A detection record is its batch: the points one task made.
    if (Json* points = list_at(doc, "analysis", "detections", false)) {
        std::map<std::string, std::size_t> batch;
        for (std::size_t i = 0; i < points->size(); ++i) {
            const Json& p = (*points)[i];
            const std::string task = task_of(p);
            if (task.empty()) {
                // Not a point at all: no record, held to the rule all the same.
                out.push_back({"detection", "", "analysis.detections listesinin " + std::to_string(i + 1) + ". noktasının",
                               Json(), &p});
                continue;
            }
            auto [it, fresh] = batch.try_emplace(task, out.size());
            if (fresh) {
                Json meta{{"client_id", task}};
                if (const std::string by = text_of(values::member(p, "_task_by")); !by.empty()) meta["created_by"] = by;
                out.push_back({"detection", task,
                               "analysis.detections listesinin " + std::to_string(batch.size()) + ". kaydının",
                               Json{{"points", Json::array()}, {"_meta", std::move(meta)}}, nullptr});
            }
            Json q = p;
            if (q.is_object()) {
                q.erase("_task_id");
                q.erase("_task_by");
            }
            out[it->second].own["points"].push_back(std::move(q));
        }
        for (const auto& [task, i] : batch) out[i].own["count"] = out[i].own["points"].size();
    }
    if (const Json& results = values::member(doc, "ballistic_results"); results.is_object())
        for (auto it = results.begin(); it != results.end(); ++it) {
            const std::string cid = ballistic_cid(it.key(), it.value());
            Json data = it.value().is_object() ? it.value() : Json{{"trajectory_points", it.value()}};
            data["lp_id"] = it.key();
            if (!data.contains("_meta") || !data["_meta"].is_object()) data["_meta"] = Json::object();
            data["_meta"]["client_id"] = cid;
            out.push_back({"ballistic_result", cid, "ballistic_results." + it.key() + " kaydının", std::move(data), nullptr});
        }
    return out;
}

TakenIn take_in(PeerContext& c, long long project_id, const std::vector<CarriedRecord>& records,
                const std::string& username) {
    TakenIn out;
    if (records.empty()) return out;
    // Known: held now, or once in the feed (so deleted since, unless held).
    std::unordered_set<std::string> known;
    for (std::vector<std::string>& r : c.db.texts("SELECT client_id FROM store_entities WHERE project_id = ?1", {project_id}))
        known.insert(std::move(r[0]));
    // A repeat Save holds nothing new: the feed is read only for what is not held.
    const bool all_held = std::all_of(records.begin(), records.end(), [&](const CarriedRecord& r) {
        return r.cid.empty() || known.count(r.cid) > 0;
    });
    if (all_held) return out;
    out.held_before = !known.empty();
    for (std::vector<std::string>& r : c.db.texts("SELECT DISTINCT client_id FROM store_changes WHERE project_id = ?1", {project_id}))
        known.insert(std::move(r[0]));
    // A launch point's result run here has an id of its own: a document names it by its launch point.
    std::unordered_set<std::string> known_results;
    bool results_read = false;
    auto result_known = [&](const Json& data) {
        if (!results_read) {
            results_read = true;
            for (const char* sql : {"SELECT data FROM store_entities WHERE project_id = ?1 AND entity_type = 'ballistic_result'",
                                    "SELECT data FROM store_changes WHERE project_id = ?1 AND entity_type = "
                                    "'ballistic_result' AND data IS NOT NULL"})
                for (const Json& r : c.db.query(sql, {project_id}))
                    known_results.insert(text_of(values::member(parse_or(r["data"], Json()), "lp_id")));
        }
        return known_results.count(text_of(values::member(data, "lp_id"))) > 0;
    };
    const Json row = c.db.query("SELECT version FROM store_projects WHERE id = ?1", {project_id});
    if (row.empty()) return out;
    struct Fresh {
        const CarriedRecord* r;
        std::string* text;  // in out.written
    };
    std::vector<Fresh> fresh;
    for (const CarriedRecord& r : records) {
        if (r.cid.empty() || known.count(r.cid) || (r.type == "ballistic_result" && result_known(r.data()))) continue;
        known.insert(r.cid);
        fresh.push_back({&r, &out.written.emplace(r.cid, json_text::compact(r.data())).first->second});
        if (r.in_document && values::member(values::member(r.data(), "_meta"), "client_id").is_string())
            out.as_sent.insert(r.cid);
    }
    if (fresh.empty()) return out;
    // Rows made now come after every row there is: the feed's creates copy theirs.
    out.last_rowid_before = c.db.query("SELECT COALESCE(MAX(rowid), 0) AS m FROM store_entities")[0]["m"].get<long long>();
    const long long before = row[0]["version"].get<long long>();
    const Json t = now_iso(), by = username, project = project_id;
    // Prepared once, each record's text lent to its row and given back: a
    // project of thousands of records is one Save.
    std::size_t i = 0;
    c.db.run_each(
        "INSERT INTO store_entities (project_id, client_id, entity_type, data, updated_at, updated_by) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        [&](std::vector<Json>& p) {
            if (i > 0) *fresh[i - 1].text = std::move(p[3].get_ref<std::string&>());
            if (i == fresh.size()) return false;
            const Fresh& f = fresh[i++];
            p.resize(6);
            p[0] = project;
            p[1] = f.r->cid;
            p[2] = f.r->type;
            p[3] = std::move(*f.text);
            p[4] = t;
            p[5] = by;
            return true;
        });
    // Rows made one after another under the writer's lock fill the rowids
    // after the last one, so a row's rowid numbers it; numbered by a window,
    // every row's data would be sorted in a temporary table first.
    const long long made = static_cast<long long>(fresh.size());
    const Json span = c.db.query("SELECT COUNT(*) AS n, COALESCE(MAX(rowid), 0) AS m FROM store_entities WHERE rowid > ?1",
                                 {out.last_rowid_before})[0];
    const bool in_a_row = span["n"] == Json(made) && span["m"] == Json(out.last_rowid_before + made);
    c.db.query(in_a_row ? "INSERT INTO store_changes (project_id, client_id, entity_type, action, data, username, server_time, "
                          "version) SELECT project_id, client_id, entity_type, 'create', data, ?2, ?3, ?4 + (rowid - ?5) "
                          "FROM store_entities WHERE project_id = ?1 AND rowid > ?5 ORDER BY rowid"
                        : "INSERT INTO store_changes (project_id, client_id, entity_type, action, data, username, server_time, "
                          "version) SELECT project_id, client_id, entity_type, 'create', data, ?2, ?3, "
                          "?4 + ROW_NUMBER() OVER (ORDER BY rowid) "
                          "FROM store_entities WHERE project_id = ?1 AND rowid > ?5 ORDER BY rowid",
               {project, by, t, before, out.last_rowid_before});
    c.db.query("UPDATE store_projects SET version = ?1, updated_at = ?2 WHERE id = ?3",
               {before + static_cast<long long>(fresh.size()), t, project_id});
    return out;
}

void compose(PeerContext& c, long long project_id, Json& doc, const TakenIn* taken) {
    if (!doc.is_object()) doc = Json::object();
    // Each row: client id, entity type, data; a row just taken in is read without
    // its data, which is the text it was written from. When the store held
    // nothing before the take-in, its list records are the document's own and
    // only the results are read back.
    std::vector<std::vector<std::string>> rows;
    Json end;
    const long long made_after = taken && !taken->written.empty() ? taken->last_rowid_before : -1;
    const bool only_taken = made_after >= 0 && !taken->held_before;
    c.db.read_snapshot([&] {
        rows = c.db.texts("SELECT client_id, entity_type, CASE WHEN ?2 >= 0 AND rowid > ?2 THEN NULL ELSE data END "
                          "FROM store_entities WHERE project_id = ?1 AND (?3 = 0 OR entity_type IN "
                          "('detection', 'ballistic_result')) ORDER BY rowid",
                          {project_id, made_after, only_taken ? 1 : 0});
        end = c.db.query("SELECT COALESCE(MAX(id), 0) AS m FROM store_changes WHERE project_id = ?1", {project_id});
    });
    std::vector<const std::string*> text(rows.size());
    std::unordered_map<std::string, std::size_t> at;
    std::unordered_map<std::string, std::vector<std::size_t>> of_type;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        text[i] = &rows[i][2];
        if (made_after >= 0 && rows[i][2].empty())
            if (auto w = taken->written.find(rows[i][0]); w != taken->written.end()) text[i] = &w->second;
        at.emplace(rows[i][0], i);
        of_type[rows[i][1]].push_back(i);
    }
    std::vector<bool> used(rows.size(), false);
    std::unordered_set<std::string> placed;  // with only_taken, the records placed so far
    auto parsed = [](const std::string& data, const std::string& cid) {
        Json d = json_text::try_loads(data);
        if (!d.is_object()) d = Json::object();
        if (!d.contains("_meta") || !d["_meta"].is_object()) d["_meta"] = Json::object();
        d["_meta"]["client_id"] = cid;
        return d;
    };
    auto record = [&](std::size_t i) { return parsed(*text[i], rows[i][0]); };
    auto held = [&](const char* type) -> const std::vector<std::size_t>& {
        static const std::vector<std::size_t> none;
        auto it = of_type.find(type);
        return it == of_type.end() ? none : it->second;
    };
    // Every list record one the take-in wrote as it stands (a first Save): the lists are the store's as they are.
    std::size_t listed = 0;
    for (const ListPlace& place : RECORD_LISTS)
        if (const Json* list = list_at(doc, place.holder, place.key, false)) listed += list->size();
    const bool lists_as_sent = only_taken && listed == taken->as_sent.size();
    for (const ListPlace& place : RECORD_LISTS) {
        if (lists_as_sent) break;
        const auto& mine = held(place.type);
        Json* list = list_at(doc, place.holder, place.key, !mine.empty());
        if (!list) continue;
        Json out = Json::array();
        for (Json& r : *list) {
            const std::string cid = r.is_object() ? record_ids::of(r) : std::string();
            if (cid.empty()) {
                out.push_back(std::move(r));  // no record: what is not one stays as it came
                continue;
            }
            // The window's copy word for word as held (a record taken in now, or held unchanged): it is the record.
            const bool own_id = values::member(r["_meta"], "client_id").is_string();
            if (only_taken) {
                if (!placed.insert(cid).second) continue;
                if (own_id && taken->as_sent.count(cid)) {
                    out.push_back(std::move(r));
                } else if (auto w = taken->written.find(cid); w != taken->written.end()) {
                    out.push_back(view_flags::with_window_view(place.type, parsed(w->second, cid), r));
                }
                continue;  // else one the store does not hold (deleted in the feed)
            }
            auto h = at.find(cid);
            if (h == at.end() || used[h->second] || rows[h->second][1] != place.type) continue;
            used[h->second] = true;
            if (own_id && ((taken && taken->as_sent.count(cid)) || *text[h->second] == json_text::compact(r))) {
                out.push_back(std::move(r));
                continue;
            }
            out.push_back(view_flags::with_window_view(place.type, record(h->second), r));
        }
        for (std::size_t i : mine)
            if (!used[i]) {
                used[i] = true;
                out.push_back(record(i));
            }
        *list = std::move(out);
    }
    const auto& batches = held("detection");
    if (Json* points = list_at(doc, "analysis", "detections", !batches.empty())) {
        Json out = Json::array();
        for (Json& p : *points)
            if (task_of(p).empty()) out.push_back(std::move(p));
        for (std::size_t i : batches) {
            const Json b = record(i);
            const std::string maker = text_of(values::member(values::member(b, "_meta"), "created_by"));
            const Json& pts = values::member(b, "points");
            if (!pts.is_array()) continue;
            for (Json p : pts) {
                if (!p.is_object()) continue;
                p["_task_id"] = rows[i][0];
                if (!maker.empty()) p["_task_by"] = maker;
                out.push_back(std::move(p));
            }
        }
        *points = std::move(out);
    }
    const auto& results = held("ballistic_result");
    if (doc.contains("ballistic_results") || !results.empty()) {
        Json out = Json::object();
        for (std::size_t i : results) {
            Json r = record(i);
            const std::string key = text_of(values::member(r, "lp_id"));
            if (key.empty()) continue;
            bool bare = r.contains("trajectory_points");
            for (auto it = r.begin(); it != r.end() && bare; ++it)
                bare = it.key() == "lp_id" || it.key() == "_meta" || it.key() == "trajectory_points";
            // The document's form: the points alone, unless the result carries more than them.
            if (bare) {
                out[key] = std::move(r["trajectory_points"]);
            } else {
                r.erase("lp_id");
                out[key] = std::move(r);
            }
        }
        doc["ballistic_results"] = std::move(out);
    }
    doc["sync_position"] = Json{{"after_id", end.empty() ? Json(0) : end[0]["m"]}};
}

std::string document_text(const Json& doc, const TakenIn* taken) {
    if (!taken || taken->as_sent.empty() || !doc.is_object()) return json_text::compact(doc);
    json_text::Style st;
    st.compact = true;
    st.ensure_ascii = false;
    // A list whose records were written as the document holds them: their texts as written.
    auto list = [&](std::string& out, const Json& records) {
        out += '[';
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (i) out += ',';
            const Json& r = records[i];
            const Json& id = values::member(values::member(r, "_meta"), "client_id");
            auto w = id.is_string() && taken->as_sent.count(id.get_ref<const std::string&>())
                         ? taken->written.find(id.get_ref<const std::string&>())
                         : taken->written.end();
            if (w != taken->written.end())
                out += w->second;
            else
                json_text::append_dumps(out, r, st);
        }
        out += ']';
    };
    auto object = [&](std::string& out, const Json& o, const char* holder, auto& self) -> void {
        out += '{';
        bool first = true;
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!first) out += ',';
            first = false;
            json_text::append_dumps(out, Json(it.key()), st);
            out += ':';
            const bool records = it.value().is_array() && std::any_of(std::begin(RECORD_LISTS), std::end(RECORD_LISTS),
                                                                      [&](const ListPlace& at) {
                                                                          return std::string(at.holder) == holder &&
                                                                                 it.key() == at.key;
                                                                      });
            if (records)
                list(out, it.value());
            else if (!*holder && it.key() == "analysis" && it.value().is_object())
                self(out, it.value(), "analysis", self);
            else
                json_text::append_dumps(out, it.value(), st);
        }
        out += '}';
    };
    std::string out;
    object(out, doc, "", object);
    return out;
}

void take_in_stored_document(PeerContext& c, long long project_id) {
    auto done = [](const Json& rows) {
        return rows.empty() || rows[0].value("records_in_store", 0LL) >= RECORDS_AND_RESULTS;
    };
    // A project without a stored document (a new one) has nothing to take in.
    if (done(c.db.query("SELECT records_in_store FROM store_projects WHERE id = ?1 AND document IS NOT NULL", {project_id})))
        return;
    c.db.transaction([&] {
        const Json row = c.db.query("SELECT document, owner_id, records_in_store FROM store_projects WHERE id = ?1",
                                    {project_id});
        if (done(row)) return;
        Json doc = parse_or(row[0]["document"], Json());
        if (doc.is_object()) {
            // Nothing lost: every record, its name as it was stored, two that shared an id each with one.
            const std::string owner = username_of(c, row[0]["owner_id"]);
            give_ids(doc, owner);
            record_ids::part_shared(held_lists(doc));
            const TakenIn taken = take_in(c, project_id, carried_records(doc, owner), owner);
            compose(c, project_id, doc, &taken);
            c.db.query("UPDATE store_projects SET document = ?1 WHERE id = ?2", {document_text(doc, &taken), project_id});
        }
        c.db.query("UPDATE store_projects SET records_in_store = ?1 WHERE id = ?2", {RECORDS_AND_RESULTS, project_id});
    });
}

}  // namespace peer::store
