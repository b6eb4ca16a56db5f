// The message list a chat message starts its run with, built on the window
// thread: a long history cut to the limit (and sent whole), and the system
// message over a context of 5,000 keys written out as the request body would.

#include "window/desk_shell.h"

#include "ai_agent/context.h"
#include "ai_agent/prompts.h"
#include "config.h"
#include "support/window_test.h"
#include "utils/json_text.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

Json long_history(int n) {
    Json h = Json::array();
    for (int i = 0; i < n; ++i)
        h.push_back(Json{{"role", i % 2 ? "assistant" : "user"},
                         {"content", std::string(400, static_cast<char>('a' + i % 26)) + " ğüşiöç"}});
    return h;
}

Json context_of(int keys) {
    Json c = Json::object();
    for (int i = 0; i < keys; ++i) c["key_" + std::to_string(i)] = Json{{"n", i}, {"name", "Radar " + std::to_string(i)}};
    return c;
}

// arg: AI_HISTORY_LIMIT (0: the whole history of 2,000 entries).
void BM_BuildAiMessages(benchmark::State& state) {
    test_support::quiet_window_settings();
    config::set("AI_ENABLED", true);
    config::set("AI_CHAT_BASE_URL", "http://127.0.0.1:9");  // no check answers; nothing here waits on it
    config::set("AI_HISTORY_LIMIT", static_cast<int>(state.range(0)));
    auto w = std::make_unique<MainWindow>();
    w->_ai_history = long_history(2000);
    for (auto _ : state) {
        Json m = w->_build_ai_messages();
        benchmark::DoNotOptimize(m.size());
    }
    w->_kapanis_onayi = [] { return true; };
    w->_bekleyen_degisiklik_onayi = [](int) { return true; };
    test_support::close_quietly(w);
}
BENCHMARK(BM_BuildAiMessages)->Arg(12)->Arg(0)->Unit(benchmark::kMillisecond);

// The system message over a large context plus the 12 newest entries, written
// out once as the request would carry them; the context is also written out as
// text on its own, the form the system message hands it to the model in.
void BM_SystemMessageLargeContext(benchmark::State& state) {
    const Json ctx = context_of(5000);
    const Json hist = long_history(12);
    json_text::Style style;
    style.ensure_ascii = false;
    for (auto _ : state) {
        Json m = Json::array();
        m.push_back(prompts::build_system_message(ctx, true));
        const std::string ctx_text = json_text::dumps(ctx, style);
        benchmark::DoNotOptimize(ctx_text.size());
        for (const Json& e : hist) m.push_back(e);
        const std::string body = json_text::dumps(m, style);
        benchmark::DoNotOptimize(body.size());
    }
}
BENCHMARK(BM_SystemMessageLargeContext)->Unit(benchmark::kMillisecond);

// The context record a question carries, collected on the window thread with
// 10,000 cached satellites, 5,000 flights and a satellite selected.
void BM_CollectAiContext(benchmark::State& state) {
    test_support::quiet_window_settings();
    config::set("AI_ENABLED", true);
    config::set("AI_CHAT_BASE_URL", "http://127.0.0.1:9");
    auto w = std::make_unique<MainWindow>();
    Json sats = Json::array();
    for (int i = 0; i < 10000; ++i)
        sats.push_back(Json{{"id", 40000 + i}, {"name", "SAT " + std::to_string(i)}, {"lat", 10.0}, {"lon", 20.0}});
    w->_satellite_cache = Json{{"active", sats}};
    for (int i = 0; i < 5000; ++i)
        w->fr24_flights["f" + std::to_string(i)] = Json{{"callsign", "THY" + std::to_string(i)}, {"lat", 39.0}, {"lon", 32.0}};
    context::selection_context().set_entity(Json{{"id", "sat_45000"}, {"type", "satellite"}, {"name", "SAT 5000"}});
    if (!w->_collect_ai_context().contains("selected_details")) state.SkipWithError("no selected record found");
    for (auto _ : state) {
        Json c = w->_collect_ai_context();
        benchmark::DoNotOptimize(c.size());
    }
    context::selection_context().clear();
    w->_kapanis_onayi = [] { return true; };
    w->_bekleyen_degisiklik_onayi = [](int) { return true; };
    test_support::close_quietly(w);
}
BENCHMARK(BM_CollectAiContext)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run(argc, argv);
}
