// Place pins on the window thread: the full drawing script of 10,000 places in
// 50 categories (the category file read anew each time), one card with 100 files
// and 100 links, and the shutdown's clearing of a cache of 1,000 files.

#include "window/desk_shell.h"

#include "support/window_test.h"
#include "utils/helpers.h"
#include "views/pin_board.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include "bench/qt_bench_main.h"

namespace {

QTemporaryDir& app_dir() {
    static QTemporaryDir d;
    return d;
}

Json categories(int n) {
    Json cats = Json::array();
    for (int i = 0; i < n; ++i)
        cats.push_back(Json{{"id", "c" + std::to_string(i)}, {"emoji", "🏠"}, {"name", "Kategori " + std::to_string(i)},
                            {"fields", {"Kat", "Renk"}}, {"files", Json::array()}});
    return cats;
}

Json places(int n, int links, int files) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        Json p = Json{{"id", "p" + std::to_string(i)}, {"category", "c" + std::to_string(i % 50)},
                      {"name", "Yer " + std::to_string(i)}, {"lat", 39.0 + i * 1e-4}, {"lon", 32.0 + i * 1e-4},
                      {"alt", 900.0}, {"note", "Çok satırlı\nnot"}, {"custom_fields", {{"Kat", "3"}, {"Renk", "<mavi>"}}}};
        Json f = Json::array(), l = Json::array();
        for (int k = 0; k < files; ++k)
            f.push_back(Json{{"name", "dosya" + std::to_string(k) + ".pdf"}, {"type", "document"},
                             {"server_id", "abcdef" + std::to_string(k)}, {"size", 100}});
        for (int k = 0; k < links; ++k)
            l.push_back(Json{{"target_id", "p" + std::to_string((i + k + 1) % n)}, {"target_name", "Hedef"}, {"note", "not"}});
        p["files"] = f;
        p["links"] = l;
        p["_meta"] = Json{{"client_id", "place_" + std::to_string(i)}};
        out.push_back(p);
    }
    return out;
}

std::unique_ptr<MainWindow> window() {
    test_support::quiet_window_settings();
    auto w = std::make_unique<MainWindow>();
    w->_js_sink = [](const QString& s, std::function<void(const QVariant&)>) { benchmark::DoNotOptimize(s.size()); };
    w->is_cesium_ready = true;
    return w;
}

void BM_VisualizePlaces(benchmark::State& state) {
    pin_board::save_categories(categories(50));
    auto w = window();
    w->places = places(int(state.range(0)), 1, 1);
    for (auto _ : state) w->visualize_places();
    test_support::close_quietly(w);
}
BENCHMARK(BM_VisualizePlaces)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PlaceCard(benchmark::State& state) {
    pin_board::save_categories(categories(50));
    auto w = window();
    w->places = places(200, 100, 100);
    for (auto _ : state) w->on_place_clicked("p0");
    test_support::close_quietly(w);
}
BENCHMARK(BM_PlaceCard)->Unit(benchmark::kMillisecond);

void BM_ClearPinFileCache(benchmark::State& state) {
    auto w = window();
    const QString cache = app_dir().path() + "/_data/cache/pin_files";
    for (auto _ : state) {
        state.PauseTiming();
        QDir().mkpath(cache);
        for (int i = 0; i < state.range(0); ++i) {
            QFile f(cache + "/abcdef" + QString::number(i) + "__f.pdf");
            if (f.open(QIODevice::WriteOnly)) f.write("x");
        }
        state.ResumeTiming();
        w->_clear_pin_file_cache();
    }
    test_support::close_quietly(w);
}
BENCHMARK(BM_ClearPinFileCache)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("TARVISK_APP_DIR", app_dir().path().toUtf8());
    return qt_bench::run(argc, argv);
}
