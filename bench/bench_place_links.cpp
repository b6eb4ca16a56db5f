// Place links and categories on the window thread: one keystroke of the link
// search over 10,000 places (filter and table refill), and the category manager
// opened on 200 user categories plus the shipped symbol catalogue, icons included.

#include "support/window_test.h"
#include "utils/helpers.h"
#include "views/pin_board.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTableWidget>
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

Json places(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"id", "p" + std::to_string(i)}, {"category", "c" + std::to_string(i % 50)},
                           {"name", "Yer " + std::to_string(i)}, {"lat", 39.0 + i * 1e-4}, {"lon", 32.0 + i * 1e-4},
                           {"note", "Çok satırlı\nnot " + std::to_string(i % 97)}});
    return out;
}

// Two queries in turn, so every keystroke changes the result (about 1,100 and 10,000 rows).
void BM_LinkSearchKeystroke(benchmark::State& state) {
    pin_board::save_categories(categories(50));
    pin_board::PlaceLinkSearchDialog d(nullptr, places(int(state.range(0))));
    const QString queries[2] = {"yer 1", ""};
    int k = 0;
    for (auto _ : state) {
        d.txt_search->setText(queries[k++ % 2]);
        benchmark::DoNotOptimize(d.table->rowCount());
    }
}
BENCHMARK(BM_LinkSearchKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);

// Only the filter, without the table: what the search itself costs.
void BM_LinkSearchMatch(benchmark::State& state) {
    pin_board::save_categories(categories(50));
    pin_board::PlaceLinkSearchDialog d(nullptr, places(int(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(d._match("not 4", QString()).size());
}
BENCHMARK(BM_LinkSearchMatch)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CategoryManagerOpen(benchmark::State& state) {
    pin_board::save_categories(categories(int(state.range(0))));
    pin_board::_app6_katalog_unut();
    for (auto _ : state) {
        pin_board::CategoryManagerDialog m;
        benchmark::DoNotOptimize(m.table->rowCount());
    }
    pin_board::CategoryManagerDialog m;
    state.counters["rows"] = m.table->rowCount();
}
BENCHMARK(BM_CategoryManagerOpen)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("TARVISK_APP_DIR", app_dir().path().toUtf8());
    // The catalogue and its icons as shipped, from the source tree.
    helpers::set_resource_dir(QDir(QFileInfo(__FILE__).absolutePath() + "/..").absolutePath().toStdString());
    return qt_bench::run(argc, argv);
}
