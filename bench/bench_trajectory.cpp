// A full aimed ballistic run (aiming flights plus the kept 0.1 s trajectory),
// and one kept flight on its own: steps per second and trajectory memory.

#include "analysis/trajectory_engine.h"

#include <benchmark/benchmark.h>

#include <iostream>

namespace {

Json missile() {
    return {{"lat", 39.0},        {"lon", 35.0},         {"alt", 0.0},          {"mass_kg", 1500.0},
            {"thrust_n", 60000.0}, {"isp_s", 230.0},     {"burn_time_s", 20.0}, {"cross_area_m2", 0.3},
            {"drag_coeff", 0.3},  {"weather", {{"temp_c", 20}, {"pressure_hpa", 1005}, {"wind_speed_ms", 8}, {"wind_dir_deg", 300}}}};
}

// Rough bytes of a trajectory list of records {lat, lon, alt, time}.
double traj_bytes(const Json& traj) {
    const double per_point = sizeof(Json) + sizeof(Json::object_t) + 4.0 * (sizeof(std::pair<const std::string, Json>) + 8.0);
    return per_point * static_cast<double>(traj.size());
}

void BM_AimedRun(benchmark::State& state) {
    std::cout.setstate(std::ios::failbit);  // the engine's console lines
    double points = 0, bytes = 0;
    for (auto _ : state) {
        Json p = missile();
        p["target_lat"] = 39.6;
        p["target_lon"] = 35.9;
        trajectory_engine::TrajectoryEngine e(p);
        Json traj;
        QObject::connect(&e, &trajectory_engine::TrajectoryEngine::finished, [&](const Json& t) { traj = t; });
        e.run();
        points = static_cast<double>(traj.size());
        bytes = traj_bytes(traj);
        benchmark::DoNotOptimize(traj);
    }
    std::cout.clear();
    state.counters["traj_points"] = points;
    state.counters["traj_bytes"] = bytes;
}
BENCHMARK(BM_AimedRun)->Unit(benchmark::kMillisecond);

void BM_KeptFlight(benchmark::State& state) {
    trajectory_engine::TrajectoryEngine e(missile());
    double steps = 0;
    for (auto _ : state) {
        auto r = e.simulate_flight(45.0, 45.0, true, 0.1);
        steps += static_cast<double>(r.traj.size());
        benchmark::DoNotOptimize(r);
    }
    state.counters["steps/s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KeptFlight)->Unit(benchmark::kMillisecond);

void BM_TrialFlight(benchmark::State& state) {
    trajectory_engine::TrajectoryEngine e(missile());
    double steps = 0;
    for (auto _ : state) {
        auto r = e.simulate_flight(45.0, 45.0, false, 1.0);
        steps += r.time;
        benchmark::DoNotOptimize(r);
    }
    state.counters["steps/s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrialFlight)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
