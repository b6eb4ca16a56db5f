/*
 * Merges a document's route statistics with those stored before, and reads the stored ones back
 * out of the project's row. The merge puts both sets under route ids, learns from the change feed
 * which routes once existed, and leaves out the statistics of those the document no longer lists.
 * So the document's routes must already stand as the store holds them when the merge runs.
 */
#include "peer/route_statistics.h"

#include "peer/peer_server.h"
#include "peer/routes_store_api.h"
#include "utils/record_ids.h"
#include "utils/route_stats.h"
#include "utils/values.h"

#include <unordered_set>

namespace peer::store {

void settle_route_statistics(PeerContext& c, long long project_id, Json& doc, const Json& earlier) {
    if (!doc.is_object()) return;
    auto at = doc.find("flight_results");
    const bool has_own = at != doc.end() && at->is_object();
    if (at != doc.end() && !at->is_null() && !has_own) return;  // not a map: kept for its readers to refuse
    Json mine = has_own ? *at : Json::object();
    Json before = earlier.is_object() ? earlier : Json::object();
    if (mine.empty() && before.empty()) return;
    const Json& routes = values::member(doc, "flight_routes");
    // Both sets are keyed alike before they meet, or one route could appear twice, under its name
    // and under its id.
    route_stats::key_by_route(mine, routes, true);
    route_stats::key_by_route(before, routes, true);
    // Gone: a route the feed had that the store no longer holds.
    std::unordered_set<std::string> held, gone;
    if (routes.is_array())
        for (const Json& r : routes) held.insert(record_ids::of(r));
    for (const Json& r : c.db.query("SELECT DISTINCT client_id FROM store_changes WHERE project_id = ?1 AND "
                                    "entity_type = 'flight_route'",
                                    {project_id}))
        if (const std::string cid = values::text_of(r["client_id"]); !held.count(cid)) gone.insert(cid);
    Json out = Json::object();
    // `mine` goes first and a taken key is skipped: {A: 1} over {A: 2, B: 3} gives {A: 1, B: 3}.
    for (const Json* from : {&mine, &before})
        for (auto it = from->begin(); it != from->end(); ++it)
            if (!out.contains(it.key()) && !gone.count(route_stats::carried_id(it.value())))
                out[it.key()] = it.value();
    doc["flight_results"] = std::move(out);
}

Json stored_route_statistics(PeerContext& c, long long project_id) {
    const Json row = c.db.query(
        "SELECT CASE WHEN json_valid(document) THEN json_extract(document, '$.flight_results') END AS fr "
        "FROM store_projects WHERE id = ?1",
        {project_id});
    if (row.empty() || !row[0]["fr"].is_string()) return Json();
    const Json fr = parse_or(row[0]["fr"], Json());
    return fr.is_object() ? fr : Json();
}

}  // namespace peer::store
