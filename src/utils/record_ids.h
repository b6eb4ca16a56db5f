#pragma once
// Identities of records a project document holds without one (the demo seed's,
// those saved by an older copy or typed into a file): made from what each
// record holds, so every window and the server give a record the same one.

#include "utils/json_text.h"

#include <string>

namespace record_ids {

// The client id a record carries in its `_meta`; empty when none.
std::string of(const Json& record);

// Gives each record of `list` (records of entity type `type`) that has no
// client id one made from its content and its place among equal records.
void give(const std::string& type, Json& list);

}  // namespace record_ids
