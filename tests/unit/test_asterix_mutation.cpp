// 100,000 seeded mutants of encoder output through the datagram walk and the
// JSON parse: no crash, no read past the datagram (ASan in the sanitizer run),
// and every target that comes out is whole.
#include "utils/asterix_targets.h"

#include <QtTest>

#include <random>

using namespace asterix_targets;
using Bytes = std::vector<std::uint8_t>;

class TestAsterixMutation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mutants_never_break_the_walk();
};

namespace {
void check_targets(const std::vector<Json>& out, std::size_t keys) {
    for (const auto& t : out) {
        if (!t.is_object() || t.size() != keys)
            QFAIL("target with the wrong keys");
        const double lat = t["lat"].get<double>(), lon = t["lon"].get<double>();
        if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180))
            QFAIL("target outside the globe");
        if (!t["id"].is_string() || !t["callsign"].is_string())
            QFAIL("id or callsign not text");
    }
}
}   // namespace

void TestAsterixMutation::mutants_never_break_the_walk() {
    SiteTable sites;
    sites[{25, 1}] = RadarSite{39.9, 32.8, 900.0};
    std::vector<Json> targets;
    for (int i = 0; i < 6; ++i)
        targets.push_back({{"id", "SYN_" + std::to_string(i)}, {"callsign", "TK" + std::to_string(100 + i)},
                           {"lat", 39.0 + i * 0.3}, {"lon", 32.0 + i * 0.2}, {"alt_m", 1000.0 * i},
                           {"heading", 40 * i}, {"speed_kmh", 300 + 50 * i}, {"mod3a", "1234"},
                           {"icao_addr", "4B81" + std::to_string(10 + i)}, {"psr_ssr", "PSR/SSR"}});
    std::vector<Bytes> seeds;
    for (int c : {62, 48, 21})
        for (auto& d : encode_targets(c, targets, 25, 1, &sites))
            seeds.push_back(std::move(d));
    {
        Bytes two = seeds[0];
        two.insert(two.end(), seeds[1].begin(), seeds[1].end());
        seeds.push_back(std::move(two));
    }
    const std::string json = Json(targets).dump();
    const Bytes json_seed(json.begin(), json.end());

    std::mt19937 rng(20240528);
    auto pick = [&](std::size_t n) { return std::size_t(rng() % std::max<std::size_t>(n, 1)); };
    DropCounts drops;
    std::uint64_t serial = 0;
    WalkContext ctx;
    ctx.sites = &sites;
    ctx.drops = &drops;
    ctx.record_serial = &serial;
    std::size_t targets_seen = 0;
    for (int n = 0; n < 100000; ++n) {
        const bool is_json = n % 10 == 9;
        Bytes m = is_json ? json_seed : seeds[pick(seeds.size())];
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits && !m.empty(); ++e) {
            switch (rng() % 6) {
            case 0: m[pick(m.size())] ^= std::uint8_t(1u << (rng() % 8)); break;
            case 1: m[pick(m.size())] = std::uint8_t(rng()); break;
            case 2: m.resize(pick(m.size())); break;
            case 3: m.insert(m.begin() + std::ptrdiff_t(pick(m.size())), std::uint8_t(rng())); break;
            case 4:   // LEN of the first block
                if (m.size() > 2 && !is_json) {
                    m[1] = std::uint8_t(rng());
                    m[2] = std::uint8_t(rng());
                }
                break;
            case 5: m[pick(m.size())] = is_json ? std::uint8_t("[]{},:\"0.-e"[rng() % 11]) : 0xFF; break;
            }
        }
        // Exactly sized copies so ASan catches a read one past the end.
        auto heap = std::make_unique<std::uint8_t[]>(m.size());
        std::copy(m.begin(), m.end(), heap.get());
        std::span<const std::uint8_t> view(heap.get(), m.size());
        if (!m.empty() && m[0] == '[') {
            auto out = parse_json(view, ctx);
            check_targets(out, 26);
            targets_seen += out.size();
        } else {
            auto out = parse_datablock(view, ctx);
            check_targets(out, 22);
            targets_seen += out.size();
        }
    }
    // The mutants still reach the extraction, and faults were counted.
    QVERIFY(targets_seen > 10000);
    QVERIFY(drops.count("strict_record") > 0);
    QVERIFY(drops.count("truncated_block") > 0);
    QVERIFY(drops.count("bad_json") > 0);
}

QTEST_GUILESS_MAIN(TestAsterixMutation)
#include "test_asterix_mutation.moc"
