// The editors read their preset workbooks anew each time they open, on the
// window thread: 1,000-row radar.xlsx and rocket.xlsx from their bytes.
#include "support/xlsx_fixture.h"
#include "utils/logger.h"
#include "views/editor_dialogs.h"
#include "window/shell_dialogs.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

QByteArray radar_book(int rows) {
    xlsx_fixture::SheetSpec s;
    s.name = "radars";
    s.rows.push_back({"name", "lat", "lon", "alt", "range", "min_tilt_angle", "max_tilt_angle", "tx_power_dbm", "gain_db",
                      "noise_figure_db", "bandwidth_mhz", "pulse_width_us", "system_losses_db", "num_pulses",
                      "frequency_ghz", "Tespit eşiği", "notes"});
    for (int i = 0; i < rows; ++i) {
        // Every tenth frequency typed with a comma, every fiftieth turned into a date.
        const Json freq = i % 10 == 0 ? Json("3,1") : Json(1.0 + (i % 90) / 10.0);
        s.rows.push_back({"Radar " + std::to_string(i), 36.0 + i * 0.006, 26.0 + i * 0.018, 100.0 + i, 150.0 + i % 300, -5.0,
                          20.0, 73.9, 39.5, 3.0, 185.0, 51.2, 5.0, 10 + i % 20,
                          i % 50 == 0 ? Json(45424.0) : freq, 0.5, "açıklama"});
        if (i % 50 == 0) s.formats[{i + 1, 14}] = "d.mm.yyyy";
    }
    return xlsx_fixture::bytes({s});
}

QByteArray rocket_book(int rows) {
    xlsx_fixture::SheetSpec s;
    s.name = "rockets";
    s.rows.push_back({"name", "vel", "mass", "drag", "area", "thrust", "isp", "burn_time", "stages", "quasi", "range_km"});
    for (int i = 0; i < rows; ++i)
        s.rows.push_back({"Füze " + std::to_string(i), 1500.0, i % 7 == 0 ? Json("1200,5") : Json(1000.0 + i), 0.3, 0.5,
                          100000.0 + i, 230, 40, i % 3 == 0 ? Json("2") : Json(1), i % 2 == 0 ? Json("yes") : Json(false),
                          250.0});
    return xlsx_fixture::bytes({s});
}

void BM_RadarPresets1000(benchmark::State& st) {
    const QByteArray book = radar_book(1000);
    // The date cells warn on every read; keep the console quiet.
    applog::logger().setLevel(logging::ERROR);
    std::size_t n = 0;
    for (auto _ : st) n = shell_dialogs::radar_presets_from_xlsx(book).size();
    st.counters["presets"] = double(n);
    st.counters["bytes"] = double(book.size());
}
BENCHMARK(BM_RadarPresets1000)->Unit(benchmark::kMillisecond);

void BM_RocketPresets1000(benchmark::State& st) {
    const QByteArray book = rocket_book(1000);
    std::size_t n = 0;
    for (auto _ : st) n = editor_dialogs::rocket_presets_from_xlsx(book).size();
    st.counters["presets"] = double(n);
    st.counters["bytes"] = double(book.size());
}
BENCHMARK(BM_RocketPresets1000)->Unit(benchmark::kMillisecond);

// The workbook reading alone, for comparison with the preset readers above.
void BM_RadarSheetOnly1000(benchmark::State& st) {
    const QByteArray book = radar_book(1000);
    std::size_t n = 0;
    for (auto _ : st) {
        const auto wb = xlsx_reader::Workbook::from_bytes(book);
        n = wb.sheet(0).rows.size();
    }
    st.counters["rows"] = double(n);
}
BENCHMARK(BM_RadarSheetOnly1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
