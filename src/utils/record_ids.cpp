#include "utils/record_ids.h"

#include "utils/values.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <map>

namespace record_ids {

std::string of(const Json& record) {
    const Json& id = values::member(values::member(record, "_meta"), "client_id");
    return id.is_null() ? std::string() : values::text_of(id);
}

void give(const std::string& type, Json& list) {
    if (!list.is_array()) return;
    std::map<std::string, int> seen;  // equal records apart by their order
    for (Json& rec : list) {
        if (!rec.is_object() || !of(rec).empty()) continue;
        Json bare = rec;
        bare.erase("_meta");
        const std::string text = type + "\n" + json_text::compact(bare, false);
        const int nth = seen[text]++;
        const QByteArray digest =
            QCryptographicHash::hash(QByteArray::fromStdString(text + "\n" + std::to_string(nth)), QCryptographicHash::Sha256);
        if (!rec.contains("_meta") || !rec["_meta"].is_object()) rec["_meta"] = Json::object();
        rec["_meta"]["client_id"] = type + "_" + digest.toHex().left(32).toStdString();
    }
}

}  // namespace record_ids
