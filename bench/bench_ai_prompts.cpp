// The assistant's prompt-side costs, each under its aim: the information box of
// the largest HTML read with 2,000 rows (20 ms), trimming 200 messages with
// 50 KB tool results (20 ms), and the system message with a 5,000-key context
// (10 ms).

#include "ai_agent/assistant_runner.h"
#include "ai_agent/info_card.h"
#include "ai_agent/prompts.h"
#include "config.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <string>
#include "bench/qt_bench_main.h"

namespace {

void BM_ParseInfoCard2000Rows(benchmark::State& state) {
    const long long max_html = config::get_int("AI_INFO_CARD_MAX_HTML_CHARS", 100000);
    std::string html = "<table>";
    for (int i = 0; i < 2000; ++i)
        html += "<tr><th>A" + std::to_string(i) + "</th><td>" + std::to_string(i * 7) + " km</td></tr>";
    html += "</table>";
    // Up to the HTML limit exactly: free text after the table.
    while (static_cast<long long>(html.size()) < max_html) html += "<p>serbest metin &amp; daha</p>";
    html.resize(std::size_t(max_html));
    if (html.find("<th>A1999</th>") == std::string::npos) state.SkipWithError("the rows do not fit the HTML limit");
    for (auto _ : state) {
        // Rows are read to the end; the field limit stops only the record.
        const Json card = info_card::parse_info_card(html, "Radar", "radar_1");
        benchmark::DoNotOptimize(card);
        if (!card.contains("fields")) state.SkipWithError("no fields read");
    }
    state.counters["html_chars"] = double(html.size());
}
BENCHMARK(BM_ParseInfoCard2000Rows)->Unit(benchmark::kMillisecond);

void BM_KirpGecmis200Messages(benchmark::State& state) {
    // 200 messages: history, then the current exchange with 50 KB tool results.
    Json list = Json::array({Json{{"role", "system"}, {"content", std::string(4000, 's')}}});
    for (int i = 0; i < 150; ++i)
        list.push_back(Json{{"role", i % 2 ? "assistant" : "user"}, {"content", std::string(600, 'g')}});
    list.push_back(Json{{"role", "user"}, {"content", "soru"}});
    Json rows = Json::array();
    for (int i = 0; i < 1000; ++i) rows.push_back(Json{{"ad", "kayıt " + std::to_string(i)}, {"not", std::string(30, 'n')}});
    const std::string big = json_text::dumps(rows, json_text::Style{.ensure_ascii = false});
    for (int i = 0; static_cast<int>(list.size()) < 200; ++i) {
        list.push_back(Json{{"role", "assistant"},
                            {"content", ""},
                            {"tool_calls", Json::array({Json{{"id", "c" + std::to_string(i)}, {"type", "function"},
                                                             {"function", Json{{"name", "t"}, {"arguments", "{}"}}}}})}});
        list.push_back(Json{{"role", "tool"}, {"tool_call_id", "c" + std::to_string(i)}, {"name", "t"}, {"content", big}});
    }
    // Everything droppable goes and the results still must shrink.
    for (auto _ : state) {
        const auto out = AssistantRunner::_kirp_gecmis(list, 60000, 20000);
        benchmark::DoNotOptimize(out);
        if (!out) state.SkipWithError("nothing trimmed");
    }
    state.counters["messages"] = double(list.size());
    state.counters["tool_result_chars"] = double(big.size());
}
BENCHMARK(BM_KirpGecmis200Messages)->Unit(benchmark::kMillisecond);

void BM_SystemMessage5000Keys(benchmark::State& state) {
    Json ctx = Json::object();
    for (int i = 4999; i >= 0; --i)
        ctx["anahtar_" + std::to_string(i)] = Json{{"ad", "Şırnak " + std::to_string(i)}, {"n", i}};
    for (auto _ : state) {
        const Json m = prompts::build_system_message(ctx, true);
        benchmark::DoNotOptimize(m);
    }
    state.counters["keys"] = double(ctx.size());
}
BENCHMARK(BM_SystemMessage5000Keys)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
