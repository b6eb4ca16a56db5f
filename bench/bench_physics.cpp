// Per-sample cost of the radar range equation and the atmospheric loss, as the
// coverage and detection engines call them.
#include "utils/propagation_loss.h"
#include "utils/range_budget.h"

#include <benchmark/benchmark.h>

namespace {

// The radar and weather stay fixed as JSON records; the benchmarks vary range, distance, ratio or
// cover instead.
const Json kRadar = Json{{"tx_power_dbm", 80.0}, {"gain_db", 36.0}, {"noise_figure_db", 3.5},
                         {"num_pulses", 16}, {"pulse_width_us", 1.5}, {"bandwidth_mhz", 2.0}};
const Json kWeather = Json{{"temp_c", 8.0}, {"cloud_cover", 65.0}, {"rain_mmh", 4.0}, {"pressure_hpa", 1005.0}};

// Passes the JSON record on every call, so its handling is part of the cost;
// BM_IntegratedSnrParams is the counterpart with the record converted beforehand.
void BM_IntegratedSnrRecord(benchmark::State& s) {
    double r = 1000.0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(range_budget::integrated_snr_linear(kRadar, r, 1.0, 3.0, 3.0));
        // Sweeps the range instead of repeating one value. The test comes before the step, so the
        // last range used is 300,071, after which it returns to 1,000.
        r = r > 300000.0 ? 1000.0 : r + 137.0;
    }
}
BENCHMARK(BM_IntegratedSnrRecord);

void BM_IntegratedSnrParams(benchmark::State& s) {
    // Converted once, outside the timed loop.
    const auto p = range_budget::radar_params(kRadar);
    double r = 1000.0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(range_budget::integrated_snr_linear(p, r, 1.0, 3.0, 3.0));
        r = r > 300000.0 ? 1000.0 : r + 137.0;
    }
}
BENCHMARK(BM_IntegratedSnrParams);

void BM_DetectionProbability(benchmark::State& s) {
    // The threshold is worked out ahead, so only the probability is timed; BM_SnrMin times the
    // threshold function by itself.
    const double smin = range_budget::snr_min_linear(0.2);
    double snr = 1.0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(range_budget::detection_probability(snr, smin));
        snr = snr > 500.0 ? 1.0 : snr + 0.7;
    }
}
BENCHMARK(BM_DetectionProbability);

void BM_SnrMin(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(range_budget::snr_min_linear(0.35));
}
BENCHMARK(BM_SnrMin);

void BM_TotalAtmosphericLoss(benchmark::State& s) {
    double d = 1.0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(propagation_loss::calculate_total_atmospheric_loss(3.0, d, kWeather));
        d = d > 400.0 ? 1.0 : d + 0.37;
    }
}
BENCHMARK(BM_TotalAtmosphericLoss);

// Prepares the attenuation for one weather record once and times only loss_db, where
// BM_TotalAtmosphericLoss hands over the weather on each call. Both sweep the same distances.
void BM_PathAttenuationLoss(benchmark::State& s) {
    const auto p = propagation_loss::path_attenuation(3.0, kWeather);
    double d = 1.0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(p.loss_db(d));
        d = d > 400.0 ? 1.0 : d + 0.37;
    }
}
BENCHMARK(BM_PathAttenuationLoss);

void BM_LiquidWater(benchmark::State& s) {
    double c = 0.0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(propagation_loss::estimate_liquid_water_content(c));
        // Starts at zero and goes one step past 100, to about 100.1, before wrapping, so both ends
        // are covered.
        c = c > 100.0 ? 0.0 : c + 1.3;
    }
}
BENCHMARK(BM_LiquidWater);

}  // namespace

BENCHMARK_MAIN();
