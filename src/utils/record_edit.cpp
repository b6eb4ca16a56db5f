/*
 * Starts from the stored record, so a key the editor never showed survives the merge.
 */
#include "utils/record_edit.h"

namespace record_edit {

// With `shown` {a, b}, stored {a:1, b:2, c:3} and edited {a:5} give {a:5, c:3}.
Json over(const Json& stored, const Json& edited, const std::vector<std::string>& shown) {
    Json out = stored.is_object() ? stored : Json::object();
    for (const std::string& key : shown)
        if (key != "_meta" && !(edited.is_object() && edited.contains(key))) out.erase(key);
    if (edited.is_object())
        for (auto it = edited.begin(); it != edited.end(); ++it)
            if (it.key() != "_meta") out[it.key()] = it.value();
    if (stored.is_object() && stored.contains("_meta"))
        out["_meta"] = stored.at("_meta");
    else
        out.erase("_meta");
    return out;
}

}  // namespace record_edit
