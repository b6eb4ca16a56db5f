// Imagery requests on every poll: cleaning the server's list and mapping it to
// drawn rectangles, the list window's search per record, and the window's refill.

#include "bench/qt_bench_main.h"

#include "utils/imagery_order.h"
#include "views/imagery_order_view.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const char* const KEYS[] = {"BEKLEMEDE", "DEVAM", "TAMAMLANDI", "REDDEDILDI"};

// A server answer: ids shuffled, a shape per three requests, notes with Turkish letters.
Json answer(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        // Since 7919 is prime, the ids are a permutation of 1 to n unless n is a multiple of it.
        // For n = 1000 they begin 1, 920, 839. The product is an int and would overflow for n
        // above roughly 271,000.
        const int id = (i * 7919) % n + 1;
        // With n = 1000 the shape divisor is 334, so id 920 gets "shape-252", together with 252
        // and 586. The added 1 keeps the divisor above zero when n is below 3.
        out.push_back(Json{{"id", id},
                           {"durum", KEYS[i % 4]},
                           {"shape_id", "shape-" + std::to_string(id % (n / 3 + 1))},
                           {"shape_name", "Çizim " + std::to_string(id % 50)},
                           {"note", "Işık ölçümü için görüntü, çözünürlük 0.5 m, istek " + std::to_string(id)},
                           {"created_at", "2024-05-03T14:07:09.123456+03:00"},
                           {"updated_at", "2024-05-04T08:00:00"},
                           {"min_lon", 32.5},
                           {"min_lat", 39.8},
                           {"max_lon", 32.8},
                           {"max_lat", 40.0}});
    }
    return out;
}

void BM_FilterAndShapeMap(benchmark::State& state) {
    const Json raw = answer(int(state.range(0)));
    for (auto _ : state) {
        // Filtering is inside the loop because it is half of what is measured; the search and
        // refill benchmarks below filter once, beforehand.
        const Json list = imagery_order::istekleri_suz(raw);
        benchmark::DoNotOptimize(imagery_order::sekil_durum_haritasi(list).size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FilterAndShapeMap)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_SearchTwoWords(benchmark::State& state) {
    const Json list = imagery_order::istekleri_suz(answer(int(state.range(0))));
    for (auto _ : state) {
        int hits = 0;
        // The query is in lower case while the notes begin with "Işık", so a hit on a note depends
        // on folding the Turkish dotless I.
        for (const auto& r : list) hits += imagery_order::istek_eslesir(r, "ışık 12", "") ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    // Per record: the time per item in the report.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SearchTwoWords)->Arg(1000)->Unit(benchmark::kMicrosecond);

std::unique_ptr<imagery_order_view::GoruntuIsteklerimPenceresi> kept;

void BM_ListRefill(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count, so
    // the window is built once and kept. It cannot be a static object, as a widget needs the
    // application first.
    if (!kept) kept = std::make_unique<imagery_order_view::GoruntuIsteklerimPenceresi>();
    const Json list = imagery_order::istekleri_suz(answer(int(state.range(0))));
    for (auto _ : state) {
        // Only the very first pass fills an empty window; the others replace a list of equal size,
        // as a poll does.
        kept->istekleri_goster(list);
        benchmark::DoNotOptimize(kept->_istekler.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListRefill)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Destroys the kept window before the application goes, which static destruction would do too
    // late.
    return qt_bench::run(argc, argv, [] { kept.reset(); });
}
