// The record sources' look-ups that run often: a cross-source look-up that
// finds nothing over a full live picture (5,000 flights, 3,000 targets, 10,000
// satellites, 2,000 vessels, 10,000 airspaces; aim under 20 ms) and the
// record behind a selected satellite among 10,000 (aim under 1 ms; it runs on
// every assistant message through secili_ayrinti). Heap allocations are
// counted per pass.

#include "ai_agent/context.h"
#include "ai_agent/tools_sources.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {
// Atomic because operator new may run on more than one thread. The constant initial value is in
// place before dynamic initialisers run, so allocations made before main can already be counted.
std::atomic<long long> g_allocs{0};
}

// Replaces the program's global operator new, which is why it stands outside the unnamed
// namespace. The standard new[] forwards here and is counted too; direct malloc calls are not.
// Relaxed order is enough, as the counter guards no other data.
void* operator new(std::size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failed allocation, so a request for 0
    // bytes asks for 1.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must give it back
// with free. Frees are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The window's members held in place, as the window hands them over.
struct PictureHost : ToolHost {
    Json fr24 = Json::object(), asterix = Json::object(), ais = Json::object(), openaip = Json::object(),
         sats = Json::object();
    // Handing out addresses keeps host-side copies out of the allocation count.
    const Json* fr24_flights_in_place() const override { return &fr24; }
    const Json* asterix_targets_in_place() const override { return &asterix; }
    const Json* ais_vessels_in_place() const override { return &ais; }
    const Json* openaip_data_in_place() const override { return &openaip; }
    const Json* satellite_cache_in_place() const override { return &sats; }
};

// Built on the first call and kept until the program ends, because the library may call a
// benchmark function several times while choosing its pass count. Both benchmarks share the
// picture, hence the const reference.
const PictureHost& picture() {
    static const PictureHost h = [] {
        PictureHost p;
        for (int i = 0; i < 5000; ++i) {
            const std::string id = "4b" + std::to_string(100000 + i);
            p.fr24[id] = Json{{"id", id}, {"callsign", "THY" + std::to_string(i)}, {"lat", 39.0}, {"lon", 32.0},
                              {"alt_m", 10000.0}, {"aircraft", "A320"}, {"registration", "TC-J" + std::to_string(i)},
                              {"origin", "ESB"}, {"destination", "IST"}};
        }
        for (int i = 0; i < 3000; ++i) {
            const std::string id = "T" + std::to_string(i);
            p.asterix[id] = Json{{"id", id}, {"callsign", "PGT" + std::to_string(i)}, {"mod3a", "7000"},
                                 {"lat", 40.0}, {"lon", 30.0}, {"alt_m", 3000.0}};
        }
        const char* classes[] = {"leo", "meo", "geo", "heo"};
        for (int c = 0; c < 4; ++c) {
            Json list = Json::array();
            // Ids run on across the four classes: the last row has c = 3 and i = 2499, so its id
            // is 10000 + 7500 + 2499 = 19999 and its name ends in 9999. The satellite benchmark
            // selects exactly this row, so a change to the numbering must be made there too.
            for (int i = 0; i < 2500; ++i)
                list.push_back(Json{{"id", 10000 + c * 2500 + i}, {"name", "STARLINK-" + std::to_string(c * 2500 + i)},
                                    {"lat", 1.0}, {"lon", 2.0}, {"alt", 550.0}, {"orbit", classes[c]},
                                    {"speed", 7.6}, {"incl", 53.0}, {"period", 95.0}});
            p.sats[classes[c]] = std::move(list);
        }
        for (int i = 0; i < 2000; ++i) {
            const std::string id = std::to_string(271000000 + i);
            p.ais[id] = Json{{"id", id}, {"mmsi", 271000000 + i}, {"name", "GEMI " + std::to_string(i)},
                             {"destination", "IZMIR"}, {"ship_type_text", "Cargo"}};
        }
        Json airspaces = Json::array();
        for (int i = 0; i < 10000; ++i)
            airspaces.push_back(Json{{"id", i}, {"name", "SAHA " + std::to_string(i)}, {"icao", "LTAA"}, {"type", 4}});
        p.openaip["airspaces"] = std::move(airspaces);
        return p;
    }();
    return h;
}

void BM_cross_source_lookup_miss(benchmark::State& state) {
    const PictureHost& h = picture();
    long long allocs = 0;
    for (auto _ : state) {
        const long long before = g_allocs.load();
        auto r = tools::_cross_source_lookup(h, Json(), Json("yokboylebirsey"));
        // Read straight after the call, before anything else can allocate. The value is
        // overwritten in each pass, so the counter reports the last pass, not a sum or a mean.
        allocs = g_allocs.load() - before;
        benchmark::DoNotOptimize(r);
    }
    // Written by hand from the sizes in picture(): 5,000 + 3,000 + 10,000 + 2,000 + 10,000. It
    // must be changed along with them.
    state.counters["rows"] = 30000;
    state.counters["allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_cross_source_lookup_miss)->Unit(benchmark::kMillisecond);

// The look-up takes its satellite from the shared selection context, so the entity is set before
// the loop and cleared after it. Setting it there also keeps its allocations out of the count.
void BM_secili_kayit_satellite(benchmark::State& state) {
    const PictureHost& h = picture();
    // The last satellite of the last class: the whole cache is walked.
    context::selection_context().set_entity(Json{{"id", "sat_19999"}, {"norad_id", 19999}, {"name", "STARLINK-9999"}});
    long long allocs = 0;
    for (auto _ : state) {
        const long long before = g_allocs.load();
        auto r = tools::_secili_kayit(h);
        allocs = g_allocs.load() - before;
        benchmark::DoNotOptimize(r);
    }
    state.counters["allocs"] = static_cast<double>(allocs);
    context::selection_context().clear();
}
BENCHMARK(BM_secili_kayit_satellite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
