// The administrative-location service on the scene drawing's path: 5,000
// radar and launch-point records filled from the cache, and the same records
// with an empty cache (keys formed and queued; no server, so nothing is sent);
// the page script of 5,000 answers; the query text of a 500-point batch.

#include "server/geodata_link.h"
#include "views/page_api.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

namespace {

Json records(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"name", "Radar " + std::to_string(i)}, {"lat", 36.0 + (i % 100) * 0.061},
                           {"lon", 26.0 + (i / 100) * 0.37}, {"range", 250.0}});
    return out;
}

void BM_KayitlaraEkleCached(benchmark::State& state) {
    geodata_link::IdariKonumServisi s({}, {}, {});
    Json recs = records(5000);
    for (const Json& r : recs) s.onbellek[*geodata_link::nokta_anahtari(r["lat"], r["lon"])] = "Türkiye / Sivas / Kangal";
    for (auto _ : state) benchmark::DoNotOptimize(s.kayitlara_ekle(recs));
}
BENCHMARK(BM_KayitlaraEkleCached)->Unit(benchmark::kMillisecond);

void BM_KayitlaraEkleEmptyCache(benchmark::State& state) {
    geodata_link::IdariKonumServisi s({}, {}, {});
    Json recs = records(5000);
    for (auto _ : state) benchmark::DoNotOptimize(s.kayitlara_ekle(recs));
}
BENCHMARK(BM_KayitlaraEkleEmptyCache)->Unit(benchmark::kMillisecond);

void BM_IdariKonumScript(benchmark::State& state) {
    geodata_link::IdariSonuc answers;
    for (int i = 0; i < 5000; ++i)
        answers.emplace_back(geodata_link::NoktaAnahtari{36.0 + i * 0.001, 26.0 + i * 0.002}, "Türkiye / Çankırı / Merkez");
    for (auto _ : state)
        benchmark::DoNotOptimize(PageApi::idari_konum_script(geodata_link::IdariKonumServisi::sayfa_listesi(answers)));
}
BENCHMARK(BM_IdariKonumScript)->Unit(benchmark::kMillisecond);

void BM_NoktaListesi500(benchmark::State& state) {
    std::vector<geodata_link::NoktaAnahtari> keys;
    for (int i = 0; i < 500; ++i) keys.push_back({36.0 + i * 0.0123, 26.0 + i * 0.0345});
    for (auto _ : state) benchmark::DoNotOptimize(geodata_link::nokta_listesi(keys));
}
BENCHMARK(BM_NoktaListesi500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
