#pragma once
// An editor's result laid over the stored record it edited.

#include "utils/json_text.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace record_edit {

// The stored record with the editor's result over it: each key of the result
// takes its value, a key of `shown` (what the editor shows) that the result
// leaves out goes (a field the record lacked and nobody typed stays absent, one
// the user cleared is cleared), and every other key stays as stored. `_meta`
// is always the stored one.
Json over(const Json& stored, const Json& edited, const std::vector<std::string>& shown);

}  // namespace record_edit
