// fuzz_seeds <datablock corpus dir> <json corpus dir> [<parcel corpus dir> [<number corpus dir>]]:
// the encoder's datagrams of each category, JSON datagrams of the same targets,
// the data-package fixtures (a finding of the fuzzer becomes one of them) and
// numbers as peers send them, those past a double's reach among them.
#include "utils/asterix_targets.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {
void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}
}   // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5)
        return 2;
    asterix_targets::SiteTable sites;
    sites[{25, 1}] = asterix_targets::RadarSite{39.9, 32.8, 900.0};
    std::vector<asterix_targets::Json> targets;
    for (int i = 0; i < 8; ++i)
        targets.push_back({{"id", "SYN_" + std::to_string(i)}, {"callsign", "TK" + std::to_string(10 * i)},
                           {"lat", 39.0 + i * 0.2}, {"lon", 32.0 + i * 0.3}, {"alt_m", 900.0 * i},
                           {"heading", 45 * i}, {"speed_kmh", 250 + 40 * i}, {"mod3a", "7000"},
                           {"icao_addr", "3C658" + std::to_string(i)}, {"psr_ssr", "SSR/MDS"}});
    int n = 0;
    for (int c : {62, 48, 21})
        for (std::size_t per : {std::size_t(1), targets.size()}) {
            std::vector<asterix_targets::Json> some(targets.begin(), targets.begin() + std::ptrdiff_t(per));
            for (const auto& d : asterix_targets::encode_targets(c, some, 25, 1, &sites))
                write(std::string(argv[1]) + "/seed" + std::to_string(n++), d);
        }
    const std::string json = asterix_targets::Json(targets).dump();
    write(std::string(argv[2]) + "/seed0", {json.begin(), json.end()});
    write(std::string(argv[2]) + "/seed1", {'[', ']'});
    if (argc >= 4) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(PARCEL_FIXTURES, ec))
            if (e.path().extension() == ".json" &&
                !std::filesystem::copy_file(e.path(), std::filesystem::path(argv[3]) / e.path().filename(),
                                            std::filesystem::copy_options::overwrite_existing, ec))
                return 1;
        if (ec)
            return 1;
    }
    if (argc == 5) {
        const std::vector<std::string> numbers = {
            "120", "1.5", "2e2", "1e400", "1e-400", "99999999999999999999",
            "1" + std::string(500, '0') + "e-100",  // 1e400 by its digits
            "0." + std::string(1200, '0') + "1",    // nothing, by its digits
        };
        int k = 0;
        for (const std::string& t : numbers)
            write(std::string(argv[4]) + "/seed" + std::to_string(k++), {t.begin(), t.end()});
    }
    return 0;
}
