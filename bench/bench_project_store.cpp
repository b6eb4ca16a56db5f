// Project persistence hot paths: 10,000 remote changes applied over 5,000
// entities, saving and loading a 5,000-entity project file, and 1,000 queued
// pushes drained to the local peer.

#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "support/store_peer.h"
#include "support/window_test.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>
#include "bench/qt_bench_main.h"

namespace {

MainWindow* bench_window() {
    static MainWindow* w = nullptr;
    if (!w) {
        test_support::quiet_window_settings();
        w = new MainWindow;
    }
    return w;
}

Json radar(int i) {
    return Json{{"name", "Radar " + std::to_string(i)}, {"lat", 39.0 + i * 1e-4}, {"lon", 32.0 + i * 1e-4},
                {"alt", 100.0}, {"range", 250.0}, {"k_factor", 1.333},
                {"_meta", Json{{"client_id", "radar_" + std::to_string(i)}, {"created_by", "ayse"},
                               {"created_at", "2026-01-01T10:00:00"}}}};
}

Json project(int n) {
    Json radars = Json::array();
    for (int i = 0; i < n; ++i) radars.push_back(radar(i));
    return Json{{"radars", radars}};
}

// 10,000 changes over 5,000 radars: updates of present ones, creates of new
// ones (half of them repeats), and deletions.
Json changes(int n_changes, int n_entities) {
    Json out = Json::array();
    for (int i = 0; i < n_changes; ++i) {
        const int id = (i * 7919) % (n_entities * 2);
        const char* action = i % 10 == 9 ? "delete" : (id < n_entities ? "update" : "create");
        Json c = Json{{"entity_type", "radar"}, {"action", action}, {"client_id", "radar_" + std::to_string(id)},
                      {"username", "editor"}, {"changed_at", "2026-02-02T12:00:00"}};
        if (std::string(action) != "delete") c["data"] = radar(id);
        out.push_back(std::move(c));
    }
    return out;
}

void BM_ApplyRemoteChanges(benchmark::State& state) {
    MainWindow* w = bench_window();
    ReplicaControl rc(nullptr, 5);
    rc._page_sink = [](const QString&) {};
    const Json doc = project(static_cast<int>(state.range(1)));
    const Json batch = changes(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    int applied = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w->radars = doc["radars"];
        state.ResumeTiming();
        applied = rc.apply_remote_changes(batch, *w);
    }
    state.counters["applied"] = applied;
}
BENCHMARK(BM_ApplyRemoteChanges)->Args({10000, 5000})->Unit(benchmark::kMillisecond);

void BM_SaveProjectFile(benchmark::State& state) {
    MainWindow* w = bench_window();
    w->radars = project(static_cast<int>(state.range(0)))["radars"];
    QTemporaryDir dir;
    const QString path = dir.filePath("p.json");
    for (auto _ : state) ProjectStoreMixin::_write_project_file(path, w->_build_project_data());
    state.counters["MB"] = QFileInfo(path).size() / 1e6;
}
BENCHMARK(BM_SaveProjectFile)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_LoadProjectFile(benchmark::State& state) {
    MainWindow* w = bench_window();
    w->radars = project(static_cast<int>(state.range(0)))["radars"];
    QTemporaryDir dir;
    const QString path = dir.filePath("p.json");
    ProjectStoreMixin::_write_project_file(path, w->_build_project_data());
    for (auto _ : state) w->_apply_project_data(ProjectStoreMixin::_read_project_file(path));
    state.counters["MB"] = QFileInfo(path).size() / 1e6;
}
BENCHMARK(BM_LoadProjectFile)->Arg(5000)->Unit(benchmark::kMillisecond);

// Queued while signed out, then drained once the session is back.
void BM_DrainQueuedPushes(benchmark::State& state) {
    store_peer::set_client_settings();
    store_peer::StorePeer peer;
    for (auto _ : state) {
        state.PauseTiming();
        store_peer::Session s(peer, "ayse");
        s.w.store_link->logout(2.0);
        for (int i = 0; i < state.range(0); ++i)
            s.rc().push_entity_change("radar", "radar_" + std::to_string(i), radar(i));
        s.w.store_link->login("ayse", "ayse-parola");
        state.ResumeTiming();
        s.rc().push_entity_change("radar", "radar_last", radar(0));
        if (!QTest::qWaitFor([&] { return s.rc().pending_count() == 0; }, 600000)) state.SkipWithError("queue not drained");
    }
}
BENCHMARK(BM_DrainQueuedPushes)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run(argc, argv);
}
