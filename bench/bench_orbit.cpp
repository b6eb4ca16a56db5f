// The satellite feed's hot paths: one position step over 10,000 satellites
// (85 % near-earth, 15 % deep-space, a day past epoch) at 1 to 8 threads, one
// propagation of each kind, the record texts alone, the table build with 20
// name patterns, and one orbit path.

#include "config.h"
#include "peer/routes_orbit.h"
#include "server/orbit_feed.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>
#include "bench/qt_bench_main.h"

using orbit_feed::OrbitFeed;

namespace {

// Fills one satellite feed with generated elements and a fixed clock, then times its position
// step, single propagations, record texts, table build and orbit path. The cases share that
// fixture, which is made on first use and never deleted, so a worker count or a rebuilt table left
// by one case is what the next one finds. Most cases read the records through the feed's table,
// which the fixture's constructor has already built.
constexpr double kNow = 1798718400.0;

Json elements() {
    // 8,500 near-earth; 1,500 deep-space (12 h, geostationary, Molniya).
    return peer::generated_orbit_elements(kNow - 86400, 8500, 600, 600, 300);
}

// Each row holds the pattern's first four bytes as a short key, then the pattern twice: "STARLINK"
// gives "STAR". The twenty keys are all different, and no cut falls inside a multi-byte letter.
void twenty_patterns() {
    Json t = Json::array();
    for (const char* p : {"STARLINK", "ONEWEB", "^ISS\\b|ZARYA", "NAVSTAR|GPS BI", "GLONASS", "GALILEO", "BEIDOU",
                          "IRIDIUM", "GLOBALSTAR", "ORBCOMM", "TURKSAT|TÜRKSAT", "GOKTURK|IMECE", "NOAA|GOES",
                          "METEOSAT|METOP", "INTELSAT", "SES[- ]", "EUTELSAT", "ASTRA", "FLOCK", "LEMUR"})
        t.push_back(Json::array({std::string(p).substr(0, 4), p, p}));
    config::set("SATELLITE_TAKIMLAR", t);
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<OrbitFeed> feed;
    // The order matters: the patterns are in the config before the feed exists, and the elements
    // are in the feed before the table is built from them.
    Fixture() {
        twenty_patterns();
        feed = std::make_unique<OrbitFeed>(dir.path().toStdString(), 6.0, 60);
        // A constant clock makes every step compute the same instant, so iterations do equal work.
        feed->clock = [] { return kNow; };
        feed->_satellites = elements();
        feed->_build_satrecs();
        feed->_running = true;
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void BM_PropagateAndEmit(benchmark::State& state) {
    Fixture& f = fixture();
    f.feed->set_worker_threads(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    auto c = QObject::connect(f.feed.get(), &OrbitFeed::data_updated,
                              [&](const QString&, const QString& t) { bytes += static_cast<std::size_t>(t.size()); });
    for (auto _ : state) f.feed->_propagate_and_emit();
    // The lambda holds a reference to the local `bytes`, while the feed outlives this function, so
    // the connection must be cut before returning.
    QObject::disconnect(c);
    state.counters["satellites"] = static_cast<double>(f.feed->table()->size());
    state.counters["chars_per_run"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
// The work is spread over worker threads, so wall time is the measure; the calling thread's CPU
// time would miss their share.
BENCHMARK(BM_PropagateAndEmit)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Propagate(benchmark::State& state) {
    Fixture& f = fixture();
    const bool deep = state.range(0) != 0;
    std::vector<const orbit_feed::PropagatorRecord*> recs;
    // Keeps only the records of the wanted kind; SGP4 marks deep-space ones with method 'd'. The
    // pointers refer into the current table, so it must not be rebuilt while this case runs.
    for (const auto& r : f.feed->table()->records)
        if ((r.satrec.method == 'd') == deep) recs.push_back(&r);
    const auto when = orbit_feed::julian_of_unix(kNow);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sgp4::propagate(recs[i]->satrec, when.jd, when.fr));
        // The wrap is tested after the use, so the list must not be empty; the generated elements
        // supply both kinds.
        if (++i == recs.size()) i = 0;
    }
    state.SetLabel(deep ? "deep-space" : "near-earth");
}
BENCHMARK(BM_Propagate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The twelve-key texts of 10,000 records, without the propagation.
void BM_RecordTexts(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        std::string text;
        for (const auto& r : f.feed->table()->records)
            text += orbit_feed::satellite_record_text(r, 39.12345, 32.56789, 550.12, 7.6123);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_RecordTexts)->Unit(benchmark::kMillisecond);

void BM_BuildSatrecs(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.feed->_build_satrecs();
}
BENCHMARK(BM_BuildSatrecs)->Unit(benchmark::kMillisecond);

void BM_OrbitPath(benchmark::State& state) {
    Fixture& f = fixture();
    const long id = f.feed->table()->records.front().norad_id;
    for (auto _ : state) f.feed->compute_orbit_path(id);
}
BENCHMARK(BM_OrbitPath)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
