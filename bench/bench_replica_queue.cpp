// The push queue kept on disk as it changes: 1,000 edits in a burst while the
// server is away, and what they cost the window thread in all (the queueing,
// the text of the queue, the writes' hand-over) until the file holds them.
// Aim: under 50 ms of window-thread time.

#include <QFloat16>
#include <QWebEngineHistory>

#include "config.h"
#include "managers/replica_control.h"
#include "managers/replica_queue_file.h"
#include "server/store_link.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

namespace {

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

Json radar(int i) {
    return Json{{"name", "Radar " + std::to_string(i)}, {"lat", 39.0 + i * 1e-4}, {"lon", 32.0 + i * 1e-4},
                {"alt", 100.0}, {"range", 250.0}, {"k_factor", 1.333}, {"frequency", 3000.0}, {"power_kw", 750.0},
                {"gain_db", 38.5}, {"checked", true},
                {"_meta", Json{{"client_id", "radar_" + std::to_string(i)}, {"created_by", "ayse"},
                               {"created_at", "2026-01-01T10:00:00"}}}};
}

void BM_QueueBurstKeptOnDisk(benchmark::State& state) {
    test_support::quiet_window_settings();
    store_peer::set_client_settings();
    QTemporaryDir dir;
    const QString path = dir.filePath("sync_queue.json");
    const int n = static_cast<int>(state.range(0));
    double cpu_total = 0, wall_total = 0;
    int writes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        // Signed out: every edit waits in the queue.
        auto link = std::make_shared<store_link::StoreLink>(store_peer::StorePeer::dead_url(), 1);
        ReplicaControl rc(link, 5);
        ReplicaQueueFile file(&rc, [path] { return path; });
        rc.start_sync(Json(1), nullptr, "ayse");
        std::vector<Json> records;
        for (int i = 0; i < n; ++i) records.push_back(radar(i));
        state.ResumeTiming();

        const double cpu0 = thread_cpu_ms();
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < n; ++i) rc.push_entity_change("radar", "radar_" + std::to_string(i), records[i]);
        // Until no write is out or due.
        const bool settled = QTest::qWaitFor([&] { return !file.busy(); }, 10000);
        cpu_total += thread_cpu_ms() - cpu0;
        wall_total += static_cast<double>(wall.elapsed());
        writes += file.writes();
        state.PauseTiming();
        QFile f(path);
        const Json q = f.open(QIODevice::ReadOnly) ? json_text::try_loads(f.readAll().toStdString()) : Json();
        const bool done = settled && q.is_object() && !q.empty() && static_cast<int>(q.begin()->size()) == n;
        state.ResumeTiming();
        if (!done) state.SkipWithError("the queue did not reach the file");
        state.PauseTiming();
        rc.stop_sync();
        state.ResumeTiming();
    }
    const double iters = static_cast<double>(state.iterations());
    state.counters["window_thread_ms"] = cpu_total / iters;
    state.counters["wall_ms"] = wall_total / iters;
    state.counters["writes"] = writes / iters;
}
BENCHMARK(BM_QueueBurstKeptOnDisk)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
