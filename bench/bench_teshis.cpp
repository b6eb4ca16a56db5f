// The live identity store at its default bound of 5,000 entries: a write that
// evicts the oldest entry, the clear of the ASTERIX identities (half the store)
// and the push of the whole store to the page. The page is a sink that counts
// the bytes it is sent: each script inside the window's page-queue wrapper,
// which carries the script once as a JSON string literal.

#include "config.h"
#include "support/window_test.h"
#include "window/desk_shell.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>
#include <string>

namespace {

std::size_t g_bytes = 0;
std::size_t g_calls = 0;

std::unique_ptr<MainWindow> g_window;

MainWindow& window() {
    if (!g_window) {
        test_support::quiet_window_settings();
        g_window = std::make_unique<MainWindow>();
        g_window->is_cesium_ready = true;
        g_window->_js_sink = [](const QString& s, std::function<void(const QVariant&)>) {
            g_bytes += std::size_t(s.toUtf8().size());
            ++g_calls;
        };
    }
    return *g_window;
}

// 5,000 entries: every other one an ASTERIX target, the rest vessels and
// flights, some keys with Turkish letters (escaped in the push).
Json full_store() {
    Json s = Json::object();
    auto& items = s.get_ref<Json::object_t&>();
    static const char* codes[] = {"03", "06", "16", "24", "11"};
    for (int i = 0; i < 5000; ++i) {
        std::string key = i % 2 ? "asterix:" + std::to_string(10000 + i)
                                : (i % 4 ? "ais:" + std::to_string(271000000 + i) : "fr24:ŞAHİN" + std::to_string(i));
        items.emplace_back(std::move(key), codes[i % 5]);
    }
    return s;
}

void report(benchmark::State& state) {
    state.counters["sent_bytes_per_op"] =
        benchmark::Counter(double(g_bytes) / double(state.iterations()), benchmark::Counter::kDefaults);
    state.counters["page_calls_per_op"] =
        benchmark::Counter(double(g_calls) / double(state.iterations()), benchmark::Counter::kDefaults);
}

void BM_LiveWriteEvicting(benchmark::State& state) {
    MainWindow& w = window();
    config::set("TESHIS_CANLI_AZAMI", 5000);
    w.teshis_canli = full_store();
    g_bytes = g_calls = 0;
    long long n = 0;
    for (auto _ : state) {
        const std::string r = w._teshis_canli_yaz("sat:" + std::to_string(n++), "06");
        benchmark::DoNotOptimize(r);
    }
    if (w.teshis_canli.size() != 5000) state.SkipWithError("the store left its bound");
    report(state);
}
BENCHMARK(BM_LiveWriteEvicting)->Unit(benchmark::kMicrosecond);

void BM_ClearAsterix(benchmark::State& state) {
    MainWindow& w = window();
    const Json full = full_store();
    g_bytes = g_calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.teshis_canli = full;
        state.ResumeTiming();
        benchmark::DoNotOptimize(w.teshis_canli_temizle("asterix:"));
    }
    if (w.teshis_canli.size() != 2500) state.SkipWithError("wrong count left");
    report(state);
}
BENCHMARK(BM_ClearAsterix)->Unit(benchmark::kMicrosecond);

void BM_PushStore(benchmark::State& state) {
    MainWindow& w = window();
    w.teshis_canli = full_store();
    g_bytes = g_calls = 0;
    for (auto _ : state) w.teshis_canli_it();
    report(state);
    // The store's own JSON text, without the wrapper.
    state.counters["store_json_bytes"] = double(json_text::dumps(w.teshis_canli).size());
}
BENCHMARK(BM_PushStore)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv, [] { g_window.reset(); }); }
