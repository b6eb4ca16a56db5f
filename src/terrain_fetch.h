#pragma once
// Elevation rasters on the data server over certificate-pinned HTTPS.

#include "terrain_source.h"

#include <memory>
#include <string>

namespace terrain_fetch {

class TerrainFetchReader;

// An open pinned reader for `url`, or empty (see the source for the rules).
std::shared_ptr<terrain_source::TerrainSource> terrain_fetch_okuyucu(const std::string& url, const std::string& pin);

// Whether the factory's last failed open failed on the certificate pin.
bool son_hata_pin_mi();

}  // namespace terrain_fetch
