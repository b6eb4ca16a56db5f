// Distance and area of the page's measured points: per leg the geodesic and
// slant distance, bearing, elevation angle and height difference, the totals,
// first to last, and the enclosed area; shown by the page's measuring tool.

#include "window/desk_shell.h"

#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <geodesic.h>

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace {

// Turns a JSON list of points into one measurement record and hands it to the page. The message
// handler pulls out the points, has them checked and computed, then shows the result or reports
// the failure. The checked list is walked leg by leg on the shared WGS84 ellipsoid, then used
// again for the first-to-last figures and, from three points up, for the enclosed area. Work is
// done in metres and degrees, and the totals are summed from unrounded values and rounded only
// when the record is built.
logging::Logger& log() { return applog::logger(); }

// Square metres in one square nautical mile: an area of 6859808 m² comes out as 2.
constexpr double M2_PER_NM2 = 3429904.0;  // 1852²

struct Nokta {
    double lat, lon, alt;
};

// Reads one coordinate strictly: a missing key or a value that gives no finite number throws with
// the point's zero-based index, so one bad point stops the whole measurement instead of counting
// as zero.
double field(const Json& p, const char* key, std::size_t i) {
    if (!p.contains(key)) throw std::invalid_argument("nokta " + std::to_string(i) + ": '" + key + "' yok");
    const auto v = values::to_finite(p.at(key));
    if (!v)
        throw std::invalid_argument("nokta " + std::to_string(i) + ": '" + key + "' sayı değil: " +
                                    json_text::compact(p.at(key)));
    return *v;
}

// Upwards positive; straight up or down over one spot.
double elevation_deg(double d, double dh) {
    // With d = 1000 and dh = 1000 this gives 45. The returns below take d = 0, where two identical
    // points count as level.
    if (d > 0.0) return std::atan2(dh, d) * 180.0 / M_PI;
    if (dh > 0.0) return 90.0;
    if (dh < 0.0) return -90.0;
    return 0.0;
}

// geod_inverse gives azimuths from -180 to 180; the modulo turns -90 into 270.
double bearing(double az) { return values::floor_mod(az, 360.0); }

// Rounding for the result record: four places for angles, two for height differences, six for
// totals and areas.
double r4(double x) { return values::round_half_even(x, 4); }
double r2(double x) { return values::round_half_even(x, 2); }
double r6(double x) { return values::round_half_even(x, 6); }

// |area| in m² of the ring through the points; 0 when it cannot be had.
double ring_area_m2(const geod_geodesic& g, const std::vector<Nokta>& pts) {
    geod_polygon poly;
    geod_polygon_init(&poly, 0);
    for (const Nokta& p : pts) geod_polygon_addpoint(&g, &poly, p.lat, p.lon);
    // Repeating the first point closes the ring. The library also closes it by itself, and that
    // last edge then has zero length and adds nothing.
    geod_polygon_addpoint(&g, &poly, pts.front().lat, pts.front().lon);
    double area = 0.0, perimeter = 0.0;
    // The arguments 0 and 1 ask for a signed area, positive counter-clockwise; fabs below makes
    // the order in which the points were entered irrelevant.
    geod_polygon_compute(&g, &poly, 0, 1, &area, &perimeter);
    return std::isfinite(area) ? std::fabs(area) : 0.0;
}

}  // namespace

std::optional<Json> MainWindow::_olcum_sonucu(const Json& points) {
    if (points.is_null()) return std::nullopt;
    if (!points.is_array()) throw std::invalid_argument("'points' bir liste değil");
    if (points.size() < 2) return std::nullopt;

    std::vector<Nokta> pts;
    pts.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Json& p = points[i];
        if (!p.is_object()) throw std::invalid_argument("nokta " + std::to_string(i) + " bir harita değil");
        pts.push_back({field(p, "lat", i), field(p, "lon", i), field(p, "alt", i)});
    }

    // The shared read-only calculator; the window's own one is not needed.
    const geod_geodesic& g = helpers::wgs84();

    Json segments = Json::array();
    double horiz_sum = 0.0, slant_sum = 0.0;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const Nokta& a = pts[i];
        const Nokta& b = pts[i + 1];
        double d = 0.0, az = 0.0, az2 = 0.0;
        // d comes back in metres; az is the direction on leaving a, and is the one reported.
        geod_inverse(&g, a.lat, a.lon, b.lat, b.lon, &d, &az, &az2);
        const double dh = b.alt - a.alt;
        // Pythagoras over the ground distance: d = 3000 and dh = 4000 give 5000 m, a slant_km of
        // 5.
        const double s = std::sqrt(d * d + dh * dh);
        segments.push_back(Json{{"from_idx", i},
                                {"to_idx", i + 1},
                                {"horiz_km", d / 1000.0},
                                {"slant_km", s / 1000.0},
                                {"bearing_deg", r4(bearing(az))},
                                {"elev_deg", r4(elevation_deg(d, dh))},
                                {"dh", r2(dh)}});
        horiz_sum += d;
        slant_sum += s;
    }

    double d_fl = 0.0, az_fl = 0.0, az2_fl = 0.0;
    // Measured directly between the two end points, so on a path that returns to its start this
    // distance is 0 even though the totals are not.
    geod_inverse(&g, pts.front().lat, pts.front().lon, pts.back().lat, pts.back().lon, &d_fl, &az_fl, &az2_fl);
    const double dh_fl = pts.back().alt - pts.front().alt;

    double area_m2 = 0.0;
    if (pts.size() >= 3) area_m2 = ring_area_m2(g, pts);

    return Json{{"segments", std::move(segments)},
                {"total_horiz_km", r6(horiz_sum / 1000.0)},
                {"total_slant_km", r6(slant_sum / 1000.0)},
                {"first_last_bearing", r4(bearing(az_fl))},
                {"first_last_dh", r2(dh_fl)},
                {"first_last_elev_deg", r4(elevation_deg(d_fl, dh_fl))},
                {"area_km2", r6(area_m2 / 1e6)},
                {"area_nm2", r6(area_m2 / M2_PER_NM2)},
                {"points", points}};
}

void MainWindow::_on_measure_calculate(const Json& data) {
    try {
        if (!data.is_object()) throw std::invalid_argument("ölçüm mesajı bir harita değil");
        const Json& points = values::member(data, "points");
        const std::optional<Json> result = _olcum_sonucu(points);
        if (!result) return;
        page().show_measure_results(*result);
    } catch (const std::exception& e) {
        log().error(std::string("Ölçüm hesaplama hatası: ") + e.what());
        std::cerr << "Ölçüm hesaplama hatası: " << e.what() << std::endl;
    }
}
