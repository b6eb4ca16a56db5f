// The model client's streamed answer: the line parser over 20,000 in-memory
// chunks of content, reasoning and interleaved tool-call deltas (aim 100,000
// chunks/s on one core), and on loopback the delay from the moment the peer
// writes a line to its on_token call (aim 5 ms).

#include "ai_agent/client.h"
#include "config.h"
#include "support/peer_fixture.h"

#include <httplib.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include "bench/qt_bench_main.h"

namespace {

// Steady time does not jump when the system clock is set, and it is one clock for the whole
// process, so a time taken on the peer's thread can be subtracted from one taken in on_token.
long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wraps a delta as one event line without its line end. The parser benchmark feeds it as it is;
// the streaming route adds the blank line that ends an event.
std::string data_line(const Json& delta) {
    return "data: " + json_text::compact(
                          Json{{"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}})}});
}

// Repeats a cycle of four: content, reasoning, a piece of call 0, a piece of call 1. With n =
// 20,000 that is 5,000 of each.
std::vector<QByteArray> chunks(int n) {
    std::vector<QByteArray> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        Json d;
        switch (i % 4) {
            case 0: d = Json{{"content", "word " + std::to_string(i) + " "}}; break;
            case 1: d = Json{{"reasoning_content", "thinking about step " + std::to_string(i)}}; break;
            default: {
                const int idx = i % 4 - 2;  // 0, 1: two calls interleaved
                Json c{{"index", idx}, {"function", Json{{"arguments", "{\"k\": " + std::to_string(i) + "}"}}}};
                // Only the first piece of each call, at i = 2 and i = 3, carries an id and a name.
                // Later ones, such as i = 6 for call 0, have just the index to tie them to their
                // call.
                if (i < 4) {
                    c["id"] = "call_" + std::to_string(idx);
                    c["function"]["name"] = idx == 0 ? "list_radars" : "show_on_map";
                }
                d = Json{{"tool_calls", Json::array({c})}};
            }
        }
        out.push_back(QByteArray::fromStdString(data_line(d)));
    }
    return out;
}

void BM_ParseChunks(benchmark::State& state) {
    const auto lines = chunks(20000);
    std::size_t tokens = 0;
    for (auto _ : state) {
        // A fresh state for each pass; a kept one would go on gathering argument text, and later
        // passes would do more work than earlier ones.
        ai_client::StreamState st;
        for (const auto& l : lines)
            ai_client::_handle_stream_line(l, st, [&](const std::string&) { ++tokens; }, [](const std::string&) {});
        benchmark::DoNotOptimize(ai_client::AiClient::_finalize_tool_calls(st.tool_acc));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(lines.size()));
    // The library multiplies the value by the passes and divides by the time: 10 passes of 20,000
    // lines in 0.5 s would show 400,000 a second.
    state.counters["chunks_per_s"] =
        benchmark::Counter(static_cast<double>(lines.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseChunks)->Unit(benchmark::kMillisecond);

// The time the peer wrote each line, read by on_token.
std::atomic<long long> g_written_ns{0};

void BM_FirstTokenLatency(benchmark::State& state) {
    auto o = peer_fixture::PeerFixture::fast_options();
    o.https = false;
    // Routes are part of the options, so this one must be added before the fixture is built. Its
    // path has to begin with the "/bench" given to the client as its base address.
    o.extra_routes.push_back([](httplib::Server& srv, peer::PeerContext&) {
        srv.Post("/bench/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/event-stream", [](std::size_t offset, httplib::DataSink& sink) {
                // The whole answer is sent in the first call, at offset 0; a later call has
                // nothing to add and ends the stream.
                if (offset > 0) return false;
                for (int i = 0; i < 20; ++i) {
                    // The lines share one time stamp, so the pause has to leave room for a token
                    // to be read before the next line overwrites it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    const std::string l = data_line(Json{{"content", "t" + std::to_string(i)}}) + "\n\n";
                    // Stored before the write: afterwards, the reader could already have the line
                    // and would subtract the previous line's time.
                    g_written_ns = now_ns();
                    if (!sink.write(l.data(), l.size())) return false;
                }
                const std::string done = "data: [DONE]\n\n";
                sink.write(done.data(), done.size());
                sink.done();
                return true;
            });
        });
    });
    peer_fixture::PeerFixture peer(o);
    if (!peer.ok()) {
        state.SkipWithError(peer.error().c_str());
        return;
    }
    config::set("AI_TIMEOUT", 5);
    config::set("AI_TEMPERATURE", 0.2);
    config::set("AI_MAX_TOKENS", 64);
    ai_client::AiClient client(peer.server().url(false) + "/bench");
    double worst_ms = 0, first_sum_ms = 0;
    long long runs = 0;
    // A pass sleeps 20 * 5 = 100 ms in the peer, so the benchmark's own time mostly shows those
    // pauses. The delays are in the two counters: the mean over first tokens, and the worst over
    // all tokens.
    for (auto _ : state) {
        bool first = true;
        client.chat(Json::array({Json{{"role", "user"}, {"content", "hi"}}}), nullptr, true, [&](const std::string&) {
            const double ms = double(now_ns() - g_written_ns.load()) / 1e6;
            worst_ms = std::max(worst_ms, ms);
            if (first) first_sum_ms += ms;
            first = false;
        });
        ++runs;
    }
    state.counters["first_token_ms"] = runs ? first_sum_ms / double(runs) : 0;
    state.counters["worst_token_ms"] = worst_ms;
}
BENCHMARK(BM_FirstTokenLatency)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
