// The ribbon's greyed icon at its usual 38 x 38, and a user's stored arrangement
// (every tab reordered) applied to the whole ribbon, with the File tab rebuilt.

#include "window/desk_shell.h"
#include "window/strip_widgets.h"

#include "config.h"
#include "support/window_test.h"

#include "bench/qt_bench_main.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace {

void BM_KapaliIkon(benchmark::State& state) {
    QPixmap pm(38, 38);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setBrush(QColor("#1e6fb8"));
        p.drawRoundedRect(2, 2, 34, 34, 6, 6);
    }
    const QIcon icon(pm);
    for (auto _ : state) {
        QIcon grey = kapali_ikon(icon, QSize(38, 38));
        benchmark::DoNotOptimize(grey.cacheKey());
    }
    state.counters["us_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KapaliIkon)->Unit(benchmark::kMicrosecond);

// Alternates between a reversed arrangement and the defaults, so every call moves every tab and button.
void BM_ApplyArrangement(benchmark::State& state) {
    test_support::quiet_window_settings();
    test_support::grant({"all"}, "admin");
    auto w = std::make_unique<MainWindow>();
    Json reversed_tabs = Json::array();
    for (auto it = RibbonMixin::SERIT_VARSAYILAN_SIRA.rbegin(); it != RibbonMixin::SERIT_VARSAYILAN_SIRA.rend(); ++it)
        reversed_tabs.push_back(it->toStdString());
    Json reversed_buttons = Json::object();
    for (const auto& [key, tab] : w->_serit_sekme_tablosu()) {
        Json l = Json::array();
        QStringList keys = tab->varsayilan_sira;
        std::reverse(keys.begin(), keys.end());
        for (const QString& k : keys) l.push_back(k.toStdString());
        reversed_buttons[key.toStdString()] = l;
    }
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        w->serit_sirasini_uygula(flip ? reversed_tabs : Json());
        w->serit_dugmelerini_uygula(flip ? reversed_buttons : Json());
        w->refresh_tab_file();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    w->_kapanis_onayi = [] { return true; };
    w->_bekleyen_degisiklik_onayi = [](int) { return true; };
    test_support::close_quietly(w);
}
BENCHMARK(BM_ApplyArrangement)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run(argc, argv);
}
