// The datagram walk on any octets, with a radar site so CAT048 reaches the extraction.
#include "utils/asterix_targets.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const asterix_targets::SiteTable sites = [] {
        asterix_targets::SiteTable t;
        t[{25, 1}] = asterix_targets::RadarSite{39.9, 32.8, 900.0};
        return t;
    }();
    asterix_targets::DropCounts drops;
    std::uint64_t serial = 0;
    asterix_targets::WalkContext ctx;
    ctx.sites = &sites;
    ctx.drops = &drops;
    ctx.record_serial = &serial;
    ctx.max_packet_bytes = 65536;
    for (const auto& t : asterix_targets::parse_datablock({data, size}, ctx)) {
        const double lat = t["lat"].get<double>(), lon = t["lon"].get<double>();
        if (t.size() != 22 || !(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180))
            std::abort();
    }
    return 0;
}
