#pragma once
// A project's records are kept once, each as one entity row with its version
// and feed rows, whichever road brought it: a change, a saved document, the
// demo seed, a project stored before the feed. A document is composed from them.

#include "utils/json_text.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace peer {
struct PeerContext;
}

namespace peer::store {

// One record a project document carries, as its own change would carry it.
struct CarriedRecord {
    std::string type;   // entity type
    std::string cid;    // client id; empty for what is no record (a detection "point" that is no map)
    std::string label;  // names it in a refusal: "radars listesinin 2. kaydının"
    Json own;           // the record made for it (a detection batch, a ballistic result)
    const Json* in_document = nullptr;  // or the document's own record, valid until the document changes
    const Json& data() const { return in_document ? *in_document : own; }
};

// The records a document carries: those of its lists (the coverages' too), its
// detection batches and its ballistic results. A list record without an id gets
// the one every window gives it, a detection point of no batch a batch of its
// own; such a result is `taker`'s when it names no maker. Records of the
// lists are referred to in `doc`.
std::vector<CarriedRecord> carried_records(Json& doc, const std::string& taker = {});

// The first two of `records` that carry one id; none when each has its own.
std::optional<std::pair<const CarriedRecord*, const CarriedRecord*>> sharing_an_id(const std::vector<CarriedRecord>& records);

// What a take-in wrote, so the document composed right after needs none of it read back.
struct TakenIn {
    long long last_rowid_before = 0;                        // the rows it made come after this one
    bool held_before = true;                                // the store held records of the project before it
    std::unordered_map<std::string, std::string> written;   // client id -> the text stored
    std::unordered_set<std::string> as_sent;                // stored as the document holds it, word for word
};

// Brings in, as creates with feed rows, the records the store has never held; a
// record the feed deleted stays deleted, and a held one is never written over.
// Runs under the writer's lock, inside the caller's transaction, before the
// document the records refer to changes.
TakenIn take_in(PeerContext& c, long long project_id, const std::vector<CarriedRecord>& records,
                const std::string& username);

// `doc` with its records as the store holds them: a held record in the place
// `doc` gives it, with `doc`'s view flags; one the store no longer holds
// dropped; the store's others after them. `sync_position` names the feed
// position the records stand at. `taken`, the take-in just made in the same
// transaction on this `doc`, spares reading its rows back.
void compose(PeerContext& c, long long project_id, Json& doc, const TakenIn* taken = nullptr);

// `doc`'s compact text; the records `taken` wrote as `doc` holds them are
// written as they were, not once more.
std::string document_text(const Json& doc, const TakenIn* taken);

// How far a project's stored document was taken in (`records_in_store`): 1 its
// lists' records, as a release before this one took them; 2 its results of no
// id too (an older copy's coverages and points of no batch), which that one
// left in the document. A document a Save stores is composed from the store.
inline constexpr long long RECORDS_AND_RESULTS = 2;

// A project stored before its document's records were kept as entities (an
// older release's, the demo seed's), or before its results of no id were: its
// records are taken in once, at its first open. Takes the writer's lock when
// there is work.
void take_in_stored_document(PeerContext& c, long long project_id);

}  // namespace peer::store
