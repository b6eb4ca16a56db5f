// The asset-group commands in a real window: moving 5,000 radars into a group
// with the list's refill, capturing the user's layout (four categories of 800
// overrides and 200 defined groups), one step of the ordered send over 20,000
// records, and reading the group names of 50 data-package files of 1 MB.

#include "window/desk_shell.h"

#include "support/test_root.h"
#include "support/window_test.h"
#include "views/defense.h"
#include "views/holdings_tree.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>

using group_model::AssetGroupPath;

namespace {

// One window for the whole run, released before the application goes.
std::unique_ptr<MainWindow> g_window;
// At namespace scope because the window, once built, is reused by the later benchmarks, and the
// page it was given has to last as long as it does.
test_support::RecordingPage g_page;

// Built on the first call and not as a static initialiser, since a widget needs a running
// QApplication. The quiet settings and the grant come before the constructor so that the window
// starts with them. Later calls return the same object, so records left in it would reach the next
// benchmark; each one empties its lists at the end.
MainWindow& window() {
    if (!g_window) {
        test_support::quiet_window_settings();
        test_support::grant({"manage_assets"});
        g_window = std::make_unique<MainWindow>();
        test_support::record_page(*g_window, g_page);
    }
    return *g_window;
}

// The client id is the prefix, an underscore and the index, such as "s_19999". BM_OrderedSendStep
// builds its ids by the same pattern, so a change here must be made there too. Different prefixes
// keep ids apart between categories.
Json records(int n, const std::string& prefix) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"name", prefix + std::to_string(i)}, {"lat", 39.0 + i * 1e-4}, {"lon", 32.0}, {"alt", 900.0},
                           {"range", 100.0}, {"_meta", {{"client_id", prefix + "_" + std::to_string(i)}}}});
    return out;
}

void BM_MoveIntoGroupWithRefill(benchmark::State& state) {
    MainWindow& w = window();
    w.radars = records(5000, "r");
    w.update_radar_list();
    std::vector<int> rows(5000);
    for (int i = 0; i < 5000; ++i) rows[std::size_t(i)] = i;
    // From 0, the first pass files the radars under Kuzey/B, the second under Kuzey/A, and so on.
    // With a fixed target, each pass after the first would find the radars already in place.
    int n = 0;
    for (auto _ : state) {
        // Each pass moves every radar, between two groups.
        const bool moved = w.varlik_tasi("radar", rows, {}, AssetGroupPath{"Kuzey", n++ % 2 ? "A" : "B"});
        benchmark::DoNotOptimize(moved);
    }
    // Read before the list is emptied below, or the counter would describe an empty tree.
    state.counters["leaves"] = w.lst_rad->count();
    w.radars = Json::array();
    w.update_radar_list();
}
BENCHMARK(BM_MoveIntoGroupWithRefill)->Unit(benchmark::kMillisecond);

void BM_LayoutCapture(benchmark::State& state) {
    MainWindow& w = window();
    w.radars = records(800, "r");
    w.flight_routes = records(800, "f");
    w.launch_points = records(800, "l");
    w.defense_manager->systems = records(800, "d");
    for (const char* k : {"radar", "defense", "route", "ballistic"}) {
        Json* list = w._varlik_kayitlari(k);
        const auto e = w._varlik_erisim(k);
        // 20 and 7 share no factor, so the pairs repeat only after 140 records and 800 records
        // fill 140 distinct groups. Record 141 lands in "Bölge 1" / "Alt 1", as record 1 does.
        for (std::size_t i = 0; i < list->size(); ++i)
            e.yaz((*list)[i], AssetGroupPath{"Bölge " + std::to_string(i % 20), "Alt " + std::to_string(i % 7)});
        // These names match no record's group, so the 200 paths are groups without records, on top
        // of the 140 used ones.
        std::vector<AssetGroupPath> defined;
        for (int g = 0; g < 200; ++g) defined.push_back(AssetGroupPath{"Boş " + std::to_string(g), "Grup"});
        w._varlik_agaci(k)->tanimli_gruplari_ayarla(defined);
        w._varlik_agaci(k)->kapali_gruplari_ayarla({AssetGroupPath{"Bölge 1"}});
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const Json d = w.varlik_duzeni_sozluk();
        benchmark::DoNotOptimize(d.size());
        // The dump only serves the size counter, so it is kept out of the measured time.
        state.PauseTiming();
        bytes = json_text::dumps(d).size();
        state.ResumeTiming();
    }
    state.counters["bytes"] = double(bytes);
    // All four lists are emptied, as the later benchmarks replace only the radars, or nothing, and
    // would otherwise carry the other 2,400 records along.
    w.radars = w.flight_routes = w.launch_points = w.defense_manager->systems = Json::array();
}
BENCHMARK(BM_LayoutCapture)->Unit(benchmark::kMicrosecond);

void BM_OrderedSendStep(benchmark::State& state) {
    MainWindow& w = window();
    w.radars = records(20000, "s");
    // Far from the front first: the step must not search the whole list for each id.
    std::vector<std::string> ids;
    for (int i = 19999; i >= 0; --i) ids.push_back("s_" + std::to_string(i));
    std::shared_ptr<ordered_send::SiraliGonderim> send;
    for (auto _ : state) {
        // One iteration is one step, so a send lasts 20,000 iterations. When none is left a new
        // one is made with the clock stopped, which keeps its setup out of the step's time.
        if (!send || send->kalan() == 0) {
            state.PauseTiming();
            send = w._varlik_sirali_gonder("radar", ids, 24 * 3600 * 1000);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(send->adim());
    }
    // Lets go of the send before the records it was made for are removed.
    send.reset();
    w.radars = Json::array();
}
BENCHMARK(BM_OrderedSendStep)->Unit(benchmark::kMicrosecond);

void BM_PackageGroupNames(benchmark::State& state) {
    QTemporaryDir app;
    const QDir base(app.path());
    base.mkpath("_data/veri_paketleri");
    const QDir dir(base.filePath("_data/veri_paketleri"));
    std::size_t total = 0;
    for (int f = 0; f < 50; ++f) {
        // Package names repeat after 40 files (file 43 is "P3" again), while the group name is
        // different in each of the 50.
        Json pkg = Json{{"tur", "tarvisk_veri_paketi"}, {"surum", 1}, {"paket", "P" + std::to_string(f % 40)},
                        {"grup", "Paket " + std::to_string(f)}, {"radars", Json::array()}};
        std::string text;
        // Adds 500 radars at a time until the dumped text reaches 1,000,000 bytes, so a file
        // overshoots by less than one batch. Numbering runs on across batches: batch 2, item 3 is
        // "Radar 1003".
        for (int i = 0; json_text::dumps(pkg).size() < 1000000; ++i) {
            Json& list = pkg["radars"];
            for (int k = 0; k < 500; ++k)
                list.push_back(Json{{"name", "Radar " + std::to_string(i * 500 + k)}, {"lat", 39.12345}, {"lon", 32.54321},
                                    {"alt", 900.5}, {"range", 150.0}, {"anahtar", "k" + std::to_string(i * 500 + k)}});
        }
        text = json_text::dumps(pkg);
        // Two digits padded with zero give paket_00.json to paket_49.json. The QFile is local to
        // the pass, so its destructor closes and flushes it before anything is measured.
        QFile out(dir.filePath(QString("paket_%1.json").arg(f, 2, 10, QChar('0'))));
        out.open(QIODevice::WriteOnly);
        out.write(text.data(), qint64(text.size()));
        total += text.size();
    }
    // Fetched before the variable changes, so that a window built here does not start up on the
    // temporary folder.
    MainWindow& w = window();
    qputenv("TARVISK_APP_DIR", app.path().toLocal8Bit());
    for (auto _ : state) benchmark::DoNotOptimize(w._parcel_format_grup_adlari().size());
    // Must run before the function returns, because QTemporaryDir then deletes the folder the
    // variable points to.
    test_root::restore_app_dir();
    state.counters["MB"] = double(total) / 1e6;
}
// Three fixed passes, as each one covers about 50 MB of files and the library would otherwise
// choose the count itself.
BENCHMARK(BM_PackageGroupNames)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The hook closes the window while the application still exists. Left to static destruction,
// g_window would go only after main had returned.
int main(int argc, char** argv) {
    return qt_bench::run(argc, argv, [] { test_support::close_quietly(g_window); });
}
