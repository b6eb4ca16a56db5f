// The JSON datagram parse on any octets.
#include "utils/asterix_targets.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    asterix_targets::DropCounts drops;
    asterix_targets::WalkContext ctx;
    ctx.drops = &drops;
    for (const auto& t : asterix_targets::parse_json({data, size}, ctx)) {
        const double lat = t["lat"].get<double>(), lon = t["lon"].get<double>();
        if (t.size() != 26 || !(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180))
            std::abort();
    }
    return 0;
}
