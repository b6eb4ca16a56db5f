#pragma once
// Everything behind the pinned terrain reader, for terrain_fetch itself and its tests.

#include "terrain/range_reading.h"
#include "terrain/terrain_fetch.h"
