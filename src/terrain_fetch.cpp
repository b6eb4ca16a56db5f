#include "terrain_fetch.h"

namespace terrain_fetch {

// The pinned connection is not built yet: no pinned reader can be made.
std::shared_ptr<terrain_source::TerrainSource> terrain_fetch_okuyucu(const std::string&, const std::string&) {
    return nullptr;
}

bool son_hata_pin_mi() { return false; }

}  // namespace terrain_fetch
