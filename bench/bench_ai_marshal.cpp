// A tool call's round trip from a run's worker thread to an idle window thread
// and back: 1,000 calls of a tool that returns at once (aim under 1 ms a call).

#include "ai_agent/marshal.h"
#include "ai_agent/registry.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include "bench/qt_bench_main.h"

namespace {

struct BenchWindow : QObject, ToolHost {};

void BM_marshal_round_trip(benchmark::State& state) {
    if (!registry::get("bench_noop"))
        registry::tool({.name = "bench_noop",
                        .description = "Hemen döner.",
                        .kind = "read",
                        .fn = [](ToolHost&, const Json&) { return Json{{"ok", true}}; }});
    BenchWindow w;
    marshal::ToolMarshaller m(&w, w);
    const Json args = Json::object();
    constexpr int calls = 1000;
    for (auto _ : state) {
        std::atomic<int> ok{0};
        std::atomic<long long> ns{0};
        QThread* t = QThread::create([&] {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < calls; ++i)
                if (m.call("bench_noop", args)) ++ok;
            ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        });
        // The window thread idles in its event loop, taking up each call as it comes.
        QEventLoop loop;
        QObject::connect(t, &QThread::finished, &loop, &QEventLoop::quit);
        t->start();
        loop.exec();
        t->wait();
        delete t;
        if (ok != calls) state.SkipWithError("a call did not come back");
        state.SetIterationTime(static_cast<double>(ns.load()) / 1e9);
        state.counters["us_per_call"] = static_cast<double>(ns.load()) / 1e3 / calls;
    }
    state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(BM_marshal_round_trip)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
