#pragma once
// Identities of records a project document holds without one (the demo seed's,
// those saved by an older copy or typed into a file): made from what each
// record holds, so every window and the server give a record the same one.

#include "utils/json_text.h"

#include <string>
#include <vector>

namespace record_ids {

// The client id a record carries in its `_meta`; empty when none.
std::string of(const Json& record);

// Gives each record of `list` (records of entity type `type`) that has no
// client id one made from its content and its place among equal records; a
// `maker` given is its maker (`_meta.created_by`) when it names none.
void give(const std::string& type, Json& list, const std::string& maker = {});

// Gives each detection point of `points` that names no batch (`_task_id`, an
// older copy's) a batch of its own, made the same way, and its batch the
// `maker` given when it names none (`_task_by`).
void give_batches(Json& points, const std::string& maker = {});

// One list of records of one entity type, or (type "detection") the detection
// points, whose batch id is the record's.
struct Held {
    const char* type;
    Json* list;
};

// Across every list of a document: a record that carries an id an earlier
// one carries (a merged or hand-edited file) gets one of its own, made from
// the id it had and its content; the first keeps its id. A detection batch is
// one record, its points moved together. True when any id changed.
bool part_shared(const std::vector<Held>& lists);

}  // namespace record_ids
