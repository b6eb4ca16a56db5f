// The peer's vector-map service through its HTTP routes: 200 points against
// the demo's 81 province cells, a settlement search over 50,000 generated
// places (by prefix and by contained text), and on a generated 200 x 200 grid
// of roads (79,600 edges) the graph's load and one corner-to-corner route.

#include "peer/peer_server.h"
#include "peer/vektor_data.h"
#include "peer/vektor_service.h"
#include "utils/values.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <memory>
#include <random>
#include <string>

namespace vk = peer::vektor;

namespace {

struct Peer {
    peer::PeerServer srv;
    std::string token;
    Peer() {
        peer::PeerOptions o;
        o.https = false;
        o.demo_seed = true;  // the 81 cells, places and roads
        o.pbkdf2_iterations = 1000;
        srv.start(o);
        token = srv.auth().issue_token(srv.auth().add_user("analist", "analist-parola", "viewer"));
    }
    ~Peer() { srv.stop(); }
    httplib::Result get(httplib::Client& cli, const std::string& path, const httplib::Params& p) const {
        return cli.Get(path, p, httplib::Headers{{"Authorization", "Bearer " + token}});
    }
};

// Made on first use, stopped in main before the application object goes.
std::unique_ptr<Peer> g_demo;
Peer& demo_peer() {
    if (!g_demo) g_demo = std::make_unique<Peer>();
    return *g_demo;
}

std::unique_ptr<httplib::Client> client(const Peer& p) {
    auto cli = std::make_unique<httplib::Client>("127.0.0.1", p.srv.http_port());
    cli->set_read_timeout(60, 0);
    cli->set_keep_alive(true);
    return cli;
}

void BM_Nerede200(benchmark::State& state) {
    Peer& p = demo_peer();
    auto cli = client(p);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> lat(36.5, 41.5), lon(26.5, 44.5);
    std::string points;
    for (int i = 0; i < 200; ++i)
        points += (i ? ";" : "") + values::format_fixed(lat(rng), 3) + "," + values::format_fixed(lon(rng), 3);
    for (auto _ : state) {
        const auto r = p.get(*cli, "/api/vektor/nerede", {{"noktalar", points}});
        if (!r || r->status != 200) state.SkipWithError("nerede refused");
        benchmark::DoNotOptimize(r->body.data());
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Nerede200)->Unit(benchmark::kMillisecond);

// 50,000 places of made-up names from a few syllables, so that texts repeat inside names.
void seed_places(peer::Db& db) {
    static bool done = false;
    if (done) return;
    done = true;
    const char* syl[] = {"ka", "ya", "ör", "ten", "gül", "sa", "çam", "de", "re", "köy", "ak", "bel", "yur", "tepe"};
    const char* tur[] = {"koy", "mahalle", "mezra", "kasaba"};
    std::mt19937 rng(11);
    db.transaction([&] {
        for (int i = 0; i < 50000; ++i) {
            std::string name;
            const int n = 2 + int(rng() % 3);
            for (int k = 0; k < n; ++k) name += syl[rng() % std::size(syl)];
            name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
            vk::Place pl{name, tur[rng() % 4], "İl " + std::to_string(i % 81), "İlçe " + std::to_string(i % 900),
                         (long long)(rng() % 20000), 36.0 + (rng() % 5000) / 1000.0, 26.0 + (rng() % 18000) / 1000.0,
                         {}};
            vk::add_place(db, pl);
        }
    });
}

void BM_SearchPlaces(benchmark::State& state) {
    Peer& p = demo_peer();
    seed_places(p.srv.db());
    auto cli = client(p);
    const std::string q = state.range(0) == 0 ? "kaya" : "tenç";  // a prefix, and text inside names
    long long total = 0;
    for (auto _ : state) {
        const auto r = p.get(*cli, "/api/vektor/yer/ara", {{"q", q}, {"limit", "50"}});
        if (!r || r->status != 200) state.SkipWithError("search refused");
        total = json_text::try_loads(r->body).value("toplam", 0LL);
    }
    state.SetLabel(state.range(0) == 0 ? "prefix" : "contains");
    state.counters["matches"] = double(total);
}
BENCHMARK(BM_SearchPlaces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A grid of 200 x 200 nodes 0.01 degrees apart in a peer of its own.
struct GridPeer {
    peer::PeerServer srv;
    std::string token;
    GridPeer() {
        peer::PeerOptions o;
        o.https = false;
        o.pbkdf2_iterations = 1000;
        srv.start(o);
        token = srv.auth().issue_token(srv.auth().add_user("analist", "analist-parola", "viewer"));
        auto& db = srv.db();
        db.transaction([&] {
            auto id = [](int r, int c) { return (long long)r * 200 + c + 1; };
            for (int r = 0; r < 200; ++r)
                for (int c = 0; c < 200; ++c) vk::add_node(db, id(r, c), 38.0 + r * 0.01, 32.0 + c * 0.01);
            std::mt19937 rng(5);
            for (int r = 0; r < 200; ++r)
                for (int c = 0; c < 200; ++c) {
                    if (c + 1 < 200) vk::add_edge(db, id(r, c), id(r, c + 1), 0.87, 40.0 + rng() % 80);
                    if (r + 1 < 200) vk::add_edge(db, id(r, c), id(r + 1, c), 1.11, 40.0 + rng() % 80);
                }
        });
    }
    ~GridPeer() { srv.stop(); }
};

std::unique_ptr<GridPeer> g_grid;
GridPeer& grid_peer() {
    if (!g_grid) g_grid = std::make_unique<GridPeer>();
    return *g_grid;
}

void BM_GraphLoad(benchmark::State& state) {
    GridPeer& p = grid_peer();
    vk::Service service(p.srv.db());
    std::size_t edges = 0;
    for (auto _ : state) {
        state.PauseTiming();
        p.srv.db().query("UPDATE vektor_surum SET n = n + 1 WHERE ad = 'yol'");
        state.ResumeTiming();
        edges = service.graph_size().second;
    }
    state.counters["edges"] = double(edges);
}
BENCHMARK(BM_GraphLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RouteOnGrid(benchmark::State& state) {
    GridPeer& p = grid_peer();
    auto cli = std::make_unique<httplib::Client>("127.0.0.1", p.srv.http_port());
    cli->set_read_timeout(60, 0);
    const httplib::Headers h{{"Authorization", "Bearer " + p.token}};
    const httplib::Params q{{"nereden", "38.0, 32.0"}, {"nereye", "39.99, 33.99"}};
    cli->Get("/api/vektor/rota", q, h);  // the graph's first load is not the route's
    double km = 0;
    for (auto _ : state) {
        const auto r = cli->Get("/api/vektor/rota", q, h);
        if (!r || r->status != 200) state.SkipWithError("route refused");
        km = json_text::try_loads(r->body)["karayolu"].value("mesafe_km", 0.0);
    }
    state.counters["km"] = km;
}
BENCHMARK(BM_RouteOnGrid)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run(argc, argv, [] {
        g_demo.reset();
        g_grid.reset();
    });
}
