// The assistant's action-claim check on its worst case, an 8,000-character
// English answer with no claim, so every sentence is tested (aim under 1 ms);
// and the token path: 10,000 tokenReceived pieces from a run's thread reaching
// a window-thread receiver in order (aim under 50 ms).

#include "ai_agent/assistant_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <benchmark/benchmark.h>

#include <string>
#include "bench/qt_bench_main.h"

namespace {

std::string answer_without_claim() {
    std::string s;
    int i = 0;
    while (s.size() < 8000) s += "Radar " + std::to_string(i++) + " covers the northern sector at low altitude. ";
    return s.substr(0, 8000);
}

void BM_ClaimCheckNoClaim(benchmark::State& state) {
    AssistantRunner runner(Json::array());
    const std::string text = answer_without_claim();
    for (auto _ : state) {
        const bool c = runner._claims_action(text);
        benchmark::DoNotOptimize(c);
        if (c) state.SkipWithError("the answer was taken for a claim");
    }
}
BENCHMARK(BM_ClaimCheckNoClaim)->Unit(benchmark::kMicrosecond);

void BM_TokenSignalPath(benchmark::State& state) {
    constexpr int N = 10000;
    for (auto _ : state) {
        auto* runner = new AssistantRunner(Json::array());
        int next = 0;
        bool in_order = true;
        QObject receiver;
        QObject::connect(runner, &AssistantRunner::tokenReceived, &receiver, [&](const QString& t) {
            in_order = in_order && t.toInt() == next;
            ++next;
        });
        QThread thread;
        runner->moveToThread(&thread);
        QElapsedTimer t;
        t.start();
        thread.start();
        // The pieces leave from the run's thread, as the client's callback sends them.
        QMetaObject::invokeMethod(runner, [runner] {
            for (int i = 0; i < N; ++i) runner->_emit_token(std::to_string(i));
        });
        while (next < N && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        thread.quit();
        thread.wait();
        if (next != N || !in_order) state.SkipWithError("pieces lost or out of order");
        delete runner;
    }
    state.counters["pieces"] = N;
}
BENCHMARK(BM_TokenSignalPath)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
