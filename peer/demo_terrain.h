#pragma once
// The generated elevation raster of the local demo: a small tiled GeoTIFF
// (WGS84, metres) around the demo radar near Ankara with a few ridges, a
// massif and two valleys, so that a coverage run shows terrain shadows. Made,
// not measured: its description says so, and the program's status bar reads it.

#include <string>

namespace peer {

inline constexpr const char* DEMO_TERRAIN_FILE = "demo_terrain.tif";

// Writes the raster to `path` (its folder made first) through a temporary
// renamed into place only when whole. False with `error` set on failure.
bool write_demo_terrain(const std::string& path, std::string* error = nullptr);

// A data folder whose dem/ holds no raster gets the demo one there: the path
// written, or empty when dem/ had one already. Throws std::runtime_error when
// the raster cannot be written.
std::string ensure_demo_terrain(const std::string& data_dir);

}  // namespace peer
