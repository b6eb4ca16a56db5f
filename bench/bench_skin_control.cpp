// The theme's hot paths: the frame watcher sees every event of the program,
// the sheet is rebuilt on each theme change, and a change of theme (icons
// drawn or found on disk) runs while the user waits.

#include "views/skin_control.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QEvent>
#include <QTemporaryDir>
#include <QWidget>

namespace sk = skin_control;

namespace {

// A back end that answers at once, so the watcher is installed as on Windows.
struct Quiet : sk::PencereArkaUcu {
    long dwm_set_window_attribute(std::uintptr_t, std::uint32_t, std::uint32_t) override { return 0; }
    bool set_window_pos(std::uintptr_t, std::uint32_t) override { return true; }
    std::optional<std::uint32_t> apps_use_light_theme() override { return 1; }
};

void BM_WatcherOtherEvents(benchmark::State& st) {
    sk::_CerceveGozcusu g;
    QWidget w;
    QEvent paint(QEvent::UpdateRequest), move(QEvent::Move), timer(QEvent::Timer);
    QEvent* events[] = {&paint, &move, &timer};
    std::size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(g.eventFilter(&w, events[i++ % 3]));
    }
}
BENCHMARK(BM_WatcherOtherEvents);

void BM_GenerateStylesheet(benchmark::State& st) {
    const auto ik = sk::_isaret_ikonlari(sk::DARK_PALETTE);
    for (auto _ : st) benchmark::DoNotOptimize(sk::_generate_stylesheet(sk::DARK_PALETTE, ik));
    st.SetLabel(ik ? "with icon rules" : "without icon rules");
}
BENCHMARK(BM_GenerateStylesheet)->Unit(benchmark::kMicrosecond);

// arg 1: icons already on disk; 0: every file drawn anew.
void BM_ApplyTheme(benchmark::State& st) {
    sk::_arka_ucu_kur(std::make_shared<Quiet>());
    QWidget shown;
    shown.show();
    const bool on_disk = st.range(0) == 1;
    bool dark = false;
    for (auto _ : st) {
        if (!on_disk) {
            st.PauseTiming();
            QDir(sk::_ikon_klasoru()).removeRecursively();
            st.ResumeTiming();
        }
        sk::apply_theme((dark = !dark) ? "dark" : "light");
    }
    sk::_arka_ucu_kur(nullptr);
}
BENCHMARK(BM_ApplyTheme)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    return qt_bench::run(argc, argv);
}
