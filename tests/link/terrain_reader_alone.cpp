// Built from the terrain reader's own files and the layers below it, without
// terrain_fetch: the build fails if the reader reaches up into the fetcher.
#include "terrain/terrain_source.h"

#include <cstdio>
#include <typeinfo>

int main() {
    using namespace terrain_source;
    int faults = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "terrain reader alone: %s\n", what);
            ++faults;
        }
    };
    check(!_create_terrain_source(""), "an empty path gives no reader");
    auto local = _create_terrain_source("/nonexistent/terrain_reader_alone.tif");
    check(local && typeid(*local) == typeid(TerrainSource) && !local->is_loaded(), "a local path gives the plain reader");
    check(local && local->get_height(39.9, 32.8) == 0.0, "an unopened raster answers 0.0");
    return faults == 0 ? 0 : 1;
}
