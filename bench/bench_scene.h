// What a benchmark case depends on is set at its start and put back at its end,
// so a case measures its own scene whatever ran before it (random interleaving
// included), and each case says which raster it really read.
#pragma once

#include "config.h"
#include "terrain/terrain_source.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench_scene {

class Settings {
public:
    // Each key is set to its value now and given back its earlier value (or
    // none) when the case ends. A changed raster path drops the process-wide
    // reader, so the case opens its own raster.
    explicit Settings(std::vector<std::pair<std::string, Json>> values) {
        for (auto& [key, value] : values) {
            kept_.emplace_back(key, config::get(key));
            if (key == "DEM_PATH") dem_changes_ = !_reads(value.is_string() ? value.get<std::string>() : "");
            config::set(key, value);
        }
        if (dem_changes_) terrain_source::_reset_terrain_source();
    }
    ~Settings() {
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->second) config::set(it->first, *it->second);
            else config::unset(it->first);
        }
    }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

private:
    static bool _reads(const std::string& path) {
        const auto r = terrain_source::current_terrain_source();
        return r && r->dem_path() == path;
    }
    std::vector<std::pair<std::string, std::optional<Json>>> kept_;
    bool dem_changes_ = false;
};

inline std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The label "scene=<named> read=<raster read>"; a case that read another raster
// than the one it names fails, so a mixed-up order cannot pass as a figure.
inline void report(benchmark::State& state, const std::string& named_path) {
    const auto r = terrain_source::current_terrain_source();
    const std::string read = r ? base_name(r->dem_path()) : std::string("none");
    const std::string named = base_name(named_path);
    state.SetLabel("scene=" + named + " read=" + read);
    if (read != named) state.SkipWithError(("read " + read + " instead of " + named).c_str());
}

}  // namespace bench_scene
