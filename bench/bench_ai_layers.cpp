// The layer tool's slow road: a name that fits no alias goes through the whole
// alias table, then through the panel's 2,000 item texts (aim under 2 ms).

#include "ai_agent/tools_layers.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>
#include "bench/qt_bench_main.h"

namespace {

// A panel of 2,000 items, made once; the tool reads copies as the window would give them.
struct BigPanel : ToolHost {
    std::vector<LayerPanelItem> items;
    BigPanel() {
        for (int i = 0; i < 2000; ++i)
            items.push_back({"place:cat" + std::to_string(i), std::to_string(i % 9) + "# Yer kategorisi " +
                                                                   std::to_string(i) + " (" + std::to_string(i * 3) + ")",
                             i < 40});
    }
    std::optional<std::vector<LayerPanelItem>> layer_panel_items() const override { return items; }
};

void BM_resolve_then_panel_search_2000(benchmark::State& state) {
    BigPanel panel;
    const Json name = "Kuzey Çöl Sınır Bölgesi katmanı";
    (void)tools::_LAYER_ALIASES();  // the table is built at load, not in the pass
    for (auto _ : state) {
        auto r = tools::_resolve_layer(name);
        auto p = tools::_agac_katmani_bul(panel, name);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_resolve_then_panel_search_2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
