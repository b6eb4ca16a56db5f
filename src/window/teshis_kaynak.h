#pragma once
// The source descriptor sent to the page with each drawn project record: the
// page builds the record's identity key from it and sends it back with the
// user's identity choice, so the window can find the record again.

#include "utils/json_text.h"

#include <cstddef>

namespace teshis_kaynak {

// {liste, client_id, id, index}: the client id from the record's `_meta` and
// the record's own `id`, each only when the record has it; `index` is the
// record's place in its own list.
inline Json build(const char* liste, const Json& record, std::size_t index) {
    Json d = Json::object();
    d["liste"] = liste;
    if (record.is_object()) {
        const auto meta = record.find("_meta");
        if (meta != record.end() && meta->is_object()) {
            const auto cid = meta->find("client_id");
            if (cid != meta->end()) d["client_id"] = *cid;
        }
        const auto id = record.find("id");
        if (id != record.end()) d["id"] = *id;
    }
    d["index"] = index;
    return d;
}

}  // namespace teshis_kaynak
