// The assistant's logbook: the local load and merge of 100,000 episodes and
// 50,000 feedback lines (aim 2 s), one search keystroke of the logbook window
// over 10,000 and 50,000 records (aims 50 and 250 ms), the workbook of 10,000
// rows (aim 2 s), the training file of 50,000 (aim 1 s), and appends from four
// threads (lines per second). Offscreen; the files live in a temporary folder.

#include "ai_agent/defter.h"
#include "config.h"
#include "views/notes_view.h"

#include "bench/qt_bench_main.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

double peak_rss_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

QTemporaryDir& folder() {
    static QTemporaryDir d;
    return d;
}

// An episode line as the assistant writes it (about 700 bytes), and every
// second episode rated, one in five with a note.
Json episode(int i) {
    return Json{{"id", "ep" + std::to_string(i)},
                {"ts", 1.7e9 + i},
                {"duration_s", 2.5},
                {"app_version", "0.1.0"},
                {"model", "yerel-model"},
                {"user", "ops" + std::to_string(i % 7)},
                {"message", "Ankara çevresindeki radar " + std::to_string(i) + " kapsamasını 3000 m için hesapla"},
                {"context", Json{{"radars", 12}, {"view", Json{{"lat", 39.9}, {"lon", 32.8}}}}},
                {"response", std::string(300, 'y') + " radar " + std::to_string(i)},
                {"tool_calls", Json::array({Json{{"name", "list_radars"}, {"args", Json{{"il", "Ankara"}}}, {"output", "12 radar"}}})},
                {"turns", 2},
                {"canceled", false},
                {"error", ""},
                {"false_claim", false},
                {"implicit", Json{{"tool_count", 1}, {"tool_error", false}}},
                {"rag_examples", 0},
                {"kind", "episode"}};
}

// The logbook file of `n` episodes and n / 2 feedback lines, made once per size.
std::string logbook(int n) {
    static std::map<int, std::string> made;
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    const std::string path = folder().filePath(QString("defter_%1.jsonl").arg(n)).toStdString();
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::WriteOnly);
    for (int i = 0; i < n; ++i) {
        f.write(QByteArray::fromStdString(defter::satir_metni(episode(i))) + "\n");
        if (i % 2 == 0) {
            Json fb{{"kind", "feedback"}, {"episode_id", "ep" + std::to_string(i)}, {"ts", 1.7e9 + i + 1},
                    {"user", "ops1"}, {"verdict", i % 4 ? "down" : "up"}, {"reason", "explicit"}};
            if (i % 10 == 0) fb["note"] = "yanlış radar seçildi";
            f.write(QByteArray::fromStdString(defter::satir_metni(fb)) + "\n");
        }
    }
    f.close();
    made[n] = path;
    return path;
}

void BM_LoadAndMerge(benchmark::State& state) {
    const std::string path = logbook(100000);
    const double before = peak_rss_mb();
    std::size_t n = 0;
    for (auto _ : state) n = defter::kayitlari_yukle(path).size();
    state.counters["records"] = double(n);
    state.counters["peak_rss_mb"] = peak_rss_mb();
    state.counters["peak_growth_mb"] = peak_rss_mb() - before;
}
BENCHMARK(BM_LoadAndMerge)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchKeystroke(benchmark::State& state) {
    config::set("AI_SERVER_URL", "");
    config::set("AI_EPISODE_LOG_PATH", logbook(int(state.range(0))));
    AiDefterDialog d;
    bool flip = false;
    for (auto _ : state) {
        // One keystroke: a character typed, then taken back on the next round.
        d.txt_ara->setText(flip ? "radar" : "radar 1");
        flip = !flip;
        benchmark::DoNotOptimize(d.tbl_kayitlar->rowCount());
    }
    state.counters["rows"] = d.tbl_kayitlar->rowCount();
    config::set("AI_EPISODE_LOG_PATH", nullptr);
}
BENCHMARK(BM_SearchKeystroke)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_Workbook(benchmark::State& state) {
    config::set("AI_SERVER_URL", "");
    const std::string path = logbook(10000);
    const std::string out = folder().filePath("defter.xlsx").toStdString();
    for (auto _ : state) defter::excel_aktar(path, out);
    state.counters["file_mb"] = double(QFile(QString::fromStdString(out)).size()) / 1e6;
}
BENCHMARK(BM_Workbook)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TrainingFile(benchmark::State& state) {
    config::set("AI_SERVER_URL", "");
    const std::string path = logbook(50000);
    const std::string out = folder().filePath("egitim.jsonl").toStdString();
    std::size_t n = 0;
    for (auto _ : state) n = defter::egitim_verisi_olustur(path, out).size();
    state.counters["samples"] = double(n);
}
BENCHMARK(BM_TrainingFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AppendFourThreads(benchmark::State& state) {
    const std::string path = folder().filePath("ekle.jsonl").toStdString();
    const Json rec = episode(1);
    constexpr int per_thread = 2000;
    for (auto _ : state) {
        QFile::remove(QString::fromStdString(path));
        std::vector<std::thread> ts;
        for (int t = 0; t < 4; ++t)
            ts.emplace_back([&] {
                for (int i = 0; i < per_thread; ++i) defter::kayit_ekle(rec, path);
            });
        for (auto& t : ts) t.join();
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(double(4 * per_thread) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppendFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
