// The ASTERIX receiver's hot paths: merging a batch into the target table with
// its emission (1,000 and 5,000 targets), and 10,000 datagrams of 20 records
// over loopback UDP into a running reader (records/s, records lost).

#include "server/surveillance_reader.h"
#include "utils/asterix_targets.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QUdpSocket>

#include <chrono>
#include <string>
#include <thread>
#include "bench/qt_bench_main.h"

using surveillance_reader::SurveillanceReader;

namespace {

Json target(int i) {
    Json t = Json::object();
    t["id"] = "SYN_" + std::to_string(i);
    t["callsign"] = "TK" + std::to_string(1000 + i);
    t["lat"] = 36.0 + (i % 600) * 0.01;
    t["lon"] = 26.0 + (i / 600) * 0.05;
    t["alt_m"] = 9144.0;
    t["heading"] = i % 360;
    t["speed_kmh"] = 820.0;
    t["type"] = "asterix";
    for (const char* k : {"mod1", "mod2", "mod3a", "mod_c", "mod5", "icao_addr", "track_no", "sensor_type", "psr_ssr",
                          "flight_level", "geo_alt_ft", "vert_rate", "ground_speed_kt", "sac_sic"})
        t[k] = "";
    t["mod3a"] = "4701";
    t["flight_level"] = "FL300";
    return t;
}

void BM_MergeAndEmit(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<Json> batch;
    for (int i = 0; i < n; ++i) batch.push_back(target(i));
    SurveillanceReader r("127.0.0.1", 0, n, std::nullopt, 1.0);
    double clock = 0;
    r.monotonic = [&] { return clock += 10.0; };  // every merge is past the interval: each one emits
    std::size_t bytes = 0;
    QObject::connect(&r, &SurveillanceReader::flights_updated, [&](const QString& s) { bytes = std::size_t(s.size()); });
    for (auto _ : state) r._update_targets(batch);
    state.counters["text_chars"] = double(bytes);
}
BENCHMARK(BM_MergeAndEmit)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

std::vector<QByteArray> json_datagrams(int count, int per) {
    std::vector<QByteArray> out;
    for (int d = 0; d < count; ++d) {
        Json arr = Json::array();
        for (int k = 0; k < per; ++k) {
            Json t = target((d * per + k) % 2000);
            arr.push_back(Json{{"id", t["id"]}, {"lat", t["lat"]}, {"lon", t["lon"]}, {"alt_m", 9144.0},
                               {"heading", t["heading"]}, {"speed_kmh", 820.0}, {"callsign", t["callsign"]}});
        }
        out.push_back(QByteArray::fromStdString(arr.dump()));
    }
    return out;
}

std::vector<QByteArray> cat062_datagrams(int count, int per) {
    std::vector<QByteArray> out;
    for (int d = 0; d < count; ++d) {
        std::vector<Json> ts;
        for (int k = 0; k < per; ++k) ts.push_back(target((d * per + k) % 2000));
        const auto enc = asterix_targets::encode_targets(62, ts, 25, 1, nullptr, 65000);
        if (enc.size() != 1) return {};
        out.emplace_back(reinterpret_cast<const char*>(enc[0].data()), qsizetype(enc[0].size()));
    }
    return out;
}

void loopback(benchmark::State& state, const std::vector<QByteArray>& datagrams, int per) {
    if (datagrams.empty()) {
        state.SkipWithError("the encoder made no datagram");
        return;
    }
    const std::uint64_t expected = std::uint64_t(datagrams.size()) * std::uint64_t(per);
    double seconds = 0;
    std::uint64_t lost = 0;
    for (auto _ : state) {
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        const quint16 port = probe.localPort();
        probe.close();
        SurveillanceReader r("127.0.0.1", port, 2000, std::nullopt, 0.5);
        r.start();
        while (!r._udp_modunda) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // bound
        QUdpSocket out;
        const auto t0 = std::chrono::steady_clock::now();
        std::uint64_t sent = 0;
        for (const QByteArray& d : datagrams) {
            // Stay a little ahead of the reader rather than overrun the socket's buffer.
            while (sent - r._received / std::uint64_t(per) > 400) std::this_thread::yield();
            out.writeDatagram(d, QHostAddress::LocalHost, port);
            ++sent;
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (r._received < expected && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        lost += expected - std::min(expected, r._received.load());
        r.stop_tracking();
    }
    state.counters["records_per_s"] = double(expected) * double(state.iterations()) / seconds;
    state.counters["lost"] = double(lost);
}

void BM_LoopbackJson(benchmark::State& state) { loopback(state, json_datagrams(10000, 20), 20); }
BENCHMARK(BM_LoopbackJson)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoopbackCat062(benchmark::State& state) { loopback(state, cat062_datagrams(10000, 20), 20); }
BENCHMARK(BM_LoopbackCat062)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
