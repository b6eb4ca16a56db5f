// A burst of alerts against a full history with the "Alert History" window
// open: 50 adds (each updates the bell) and the window's refill that follows,
// all on the window thread. Aim: under 300 ms for the whole burst.
// BM_Refill alone is one rebuild of 1000 rows, for comparison.

#include "window/desk_shell.h"

#include "config.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "views/alert_log_view.h"

#include "bench/qt_bench_main.h"

#include <QApplication>
#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

namespace {

Json event(int i) {
    return Json{{"id", "TRK" + std::to_string(i)}, {"callsign", "THY" + std::to_string(i)},
                {"bolge", "Ankara TMA"},           {"etiket", "FL100-FL245"},
                {"alt_m", 3000 + i % 500},         {"lat", 39.9 + i * 1e-4},
                {"lon", 32.8}};
}

struct Window {
    std::unique_ptr<MainWindow> w;
    test_support::RecordingPage page;
    Window() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        for (int i = 0; i < 1000; ++i) w->ikaz_ekle("bolge", event(i));
        w->ikaz_gecmisi_penceresini_ac();
        QApplication::processEvents();
    }
    ~Window() { test_support::close_quietly(w); }
};

void BM_BurstWithWindowOpen(benchmark::State& state) {
    Window t;
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) t.w->ikaz_ekle(i % 5 == 0 ? "acil" : "bolge", event(n++));
        QApplication::processEvents();  // the window's one refill
        benchmark::DoNotOptimize(t.w->_ikaz_penceresi->tablo->rowCount());
    }
    state.counters["rows"] = t.w->_ikaz_penceresi->tablo->rowCount();
}
BENCHMARK(BM_BurstWithWindowOpen)->Unit(benchmark::kMillisecond);

void BM_Refill(benchmark::State& state) {
    Window t;
    for (auto _ : state) {
        t.w->_ikaz_penceresi->yenile();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_Refill)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run(argc, argv);
}
