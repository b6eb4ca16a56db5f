/*
 * Derives ids from record content instead of a random source or a clock, so the same records in
 * the same order get the same ids. One path fills in missing ids for records and detection points;
 * the other separates records that share an id across lists. Both hash the type, the compact JSON
 * without its identity members and a counter. part_shared passes over records without an id, so
 * ids have to be filled in first for it to cover them.
 */
#include "utils/record_ids.h"

#include "utils/values.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <map>
#include <set>

namespace record_ids {

namespace {

// Keeps 32 of the 64 hex digits of the SHA-256 digest, which is 128 bits, behind the type and an
// underscore.
std::string made(const std::string& type, const std::string& text) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
    return type + "_" + digest.toHex().left(32).toStdString();
}

std::string task_of(const Json& point) {
    const Json& t = values::member(point, "_task_id");
    return t.is_null() ? std::string() : values::text_of(t);
}

}  // namespace

std::string of(const Json& record) {
    const Json& id = values::member(values::member(record, "_meta"), "client_id");
    return id.is_null() ? std::string() : values::text_of(id);
}

void give(const std::string& type, Json& list, const std::string& maker) {
    if (!list.is_array()) return;
    std::map<std::string, int> seen;  // equal records apart by their order
    for (Json& rec : list) {
        if (!rec.is_object() || !of(rec).empty()) continue;
        // `_meta` stays out of the hash, so records that differ only there count as equal and are
        // told apart by the counter.
        Json bare = rec;
        bare.erase("_meta");
        const std::string text = type + "\n" + json_text::compact(bare, false);
        const int nth = seen[text]++;
        if (!rec.contains("_meta") || !rec["_meta"].is_object()) rec["_meta"] = Json::object();
        rec["_meta"]["client_id"] = made(type, text + "\n" + std::to_string(nth));
        // Reached only for a record that gets its id here; one that already had an id keeps its
        // `_meta` untouched, maker or not.
        if (!maker.empty() && values::is_blank(values::member(rec["_meta"], "created_by"))) rec["_meta"]["created_by"] = maker;
    }
}

void give_batches(Json& points, const std::string& maker) {
    if (!points.is_array()) return;
    std::map<std::string, int> seen;
    for (Json& p : points) {
        if (!p.is_object() || !task_of(p).empty()) continue;
        Json bare = p;
        bare.erase("_task_id");
        bare.erase("_task_by");
        const std::string text = std::string("detection\n") + json_text::compact(bare, false);
        const int nth = seen[text]++;
        p["_task_id"] = made("detection", text + "\n" + std::to_string(nth));
        if (!maker.empty() && values::is_blank(values::member(p, "_task_by"))) p["_task_by"] = maker;
    }
}

bool part_shared(const std::vector<Held>& lists) {
    // Filled from every list before anything changes, so a fresh id cannot collide with one that a
    // later record carries. Ids of all types share this set.
    std::set<std::string> taken;
    for (const Held& h : lists)
        if (h.list && h.list->is_array())
            for (const Json& r : *h.list)
                if (const std::string id = std::string(h.type) == "detection" ? task_of(r) : of(r); !id.empty())
                    taken.insert(id);
    // An id seen in an earlier record; for a batch, the batch that holds it.
    std::set<std::string> owned;
    std::map<std::string, std::string> batch_now;  // a batch's id as it was -> its own id
    bool changed = false;
    for (const Held& h : lists) {
        if (!h.list || !h.list->is_array()) continue;
        const std::string type = h.type;
        const bool points = type == "detection";
        // Reset for each list: the same batch id in a second list is a different batch and must be
        // renamed there.
        std::set<std::string> batches_here;  // the batches this list began
        for (Json& r : *h.list) {
            if (!r.is_object()) continue;
            const std::string id = points ? task_of(r) : of(r);
            if (id.empty()) continue;
            // Has to come before the `owned` test, which would otherwise take the second point of
            // a batch for a duplicate and split the batch.
            if (points && batches_here.count(id)) {
                // A point of a batch already met here: it follows its batch.
                if (auto b = batch_now.find(id); b != batch_now.end()) r["_task_id"] = b->second;
                continue;
            }
            if (owned.insert(id).second) {
                if (points) batches_here.insert(id);
                continue;
            }
            Json bare = r;
            bare.erase("_meta");
            bare.erase("_task_id");
            bare.erase("_task_by");
            const std::string text = type + "\n" + id + "\n" + json_text::compact(bare, false);
            std::string fresh;
            // Runs at least once because `fresh` starts empty. Two identical duplicates of one id
            // get counters 0 and 1, as the first result is in `taken` by then.
            for (int nth = 0; fresh.empty() || taken.count(fresh); ++nth) fresh = made(type, text + "\n" + std::to_string(nth));
            taken.insert(fresh);
            owned.insert(fresh);
            changed = true;
            if (points) {
                // Holds the old id, since that is what the batch's later points still carry when
                // the loop reaches them.
                batches_here.insert(id);
                batch_now[id] = fresh;
                r["_task_id"] = fresh;
            } else {
                if (!r.contains("_meta") || !r["_meta"].is_object()) r["_meta"] = Json::object();
                r["_meta"]["client_id"] = fresh;
            }
        }
    }
    return changed;
}

}  // namespace record_ids
