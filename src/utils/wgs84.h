#pragma once
// The WGS-84 geodesic calculator, made once and shared read-only. Qt-free, so the
// receiver walk's fuzz build can use it too.

#include <geodesic.h>

namespace helpers {

inline const geod_geodesic& wgs84() {
    static const geod_geodesic g = [] {
        geod_geodesic x;
        geod_init(&x, 6378137.0, 1.0 / 298.257223563);
        return x;
    }();
    return g;
}

}  // namespace helpers
