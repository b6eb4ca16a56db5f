// What every result of a data-package check must hold, whatever the file was:
// shared by the mutation test and the libFuzzer target.
#pragma once

#include "utils/parcel_format.h"
#include "utils/teshis.h"

#include <set>
#include <string>

namespace parcel_invariants {

// The first broken rule, or "" when the result is sound.
inline std::string broken(const Json& paket, const parcel_format::DogrulamaSonucu& sonuc) {
    const Json& lists = sonuc.first;
    if (!lists.is_object() || lists.size() != parcel_format::LISTELER.size()) return "not the three lists";
    std::size_t i = 0;
    for (auto it = lists.begin(); it != lists.end(); ++it, ++i) {
        const std::string liste(parcel_format::LISTELER[i].liste);
        if (it.key() != liste || !it.value().is_array()) return "lists out of order";
        if (it.value().size() > parcel_format::AZAMI_KAYIT) return "too many records";
        std::set<std::string> keys;
        for (const Json& r : it.value()) {
            if (parcel_format::_kayit_hatasi(liste, r)) return "an accepted record breaks a rule";
            if (r.contains("_meta")) return "_meta kept";
            if (r["parcel_format"].value("paket", Json()) != paket["paket"]) return "package name not rewritten";
            if (r.contains("teshis") && !teshis::gecerli_mi(r["teshis"])) return "invalid identity kept";
            if (!keys.insert(r["parcel_format"]["anahtar"].get<std::string>()).second) return "repeated key";
            if (liste == "places" && r.contains("files") && r["files"].is_array())
                for (const Json& f : r["files"])
                    if (f.is_object() && f.contains("source")) return "pending attachment kept";
        }
    }
    return {};
}

}  // namespace parcel_invariants
