// The per-user view state of a real window: capturing the record (5,000 live
// identities, 200 zone alerts, a layer layout of 2,000 layer states, 1,000
// grouped assets) with its JSON text, as the window thread does before a write;
// and applying that record to the window, as before the window shows.

#include "window/desk_shell.h"

#include "views/overlay_panel.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "utils/values.h"

#include "bench/qt_bench_main.h"

#include <memory>

using group_model::AssetGroupPath;

namespace {

std::unique_ptr<MainWindow> g_window;
test_support::RecordingPage g_page;

MainWindow& window() {
    if (g_window) return *g_window;
    test_support::quiet_window_settings();
    test_support::grant({"manage_assets"});
    g_window = std::make_unique<MainWindow>();
    MainWindow& w = *g_window;
    test_support::record_page(w, g_page);
    for (int i = 0; i < 5000; ++i) w.teshis_canli["asterix:" + std::to_string(i)] = "03";
    w.bolge_uyarilari = Json::array();
    for (int i = 0; i < 200; ++i)
        w.bolge_uyarilari.push_back(Json{{"id", "z" + std::to_string(i)}, {"ad", "Bölge " + std::to_string(i)},
                                         {"aktif", true}, {"tur", "daire"},
                                         {"merkez", {{"lat", 39.0 + i * 0.01}, {"lon", 32.0}}}, {"yaricap_km", 20}});
    // 2,000 layer states the panel keeps for layers it has not built yet.
    if (auto* dock = qobject_cast<MapLayersDock*>(w.dck_layers)) {
        Json duzen = dock->duzen_sozlugu();
        for (int i = 0; i < 2000; ++i) duzen["acik"]["wms:katman_" + std::to_string(i)] = (i % 2 == 0);
        dock->duzeni_uygula(duzen);
    }
    // 1,000 grouped assets: 500 radars and 500 routes (a category keeps at most 800 assignments).
    const auto records = [](const std::string& prefix) {
        Json out = Json::array();
        for (int i = 0; i < 500; ++i)
            out.push_back(Json{{"name", prefix + std::to_string(i)}, {"lat", 39.0 + i * 1e-4}, {"lon", 32.0},
                               {"alt", 900.0}, {"range", 100.0}, {"_meta", {{"client_id", prefix + "_" + std::to_string(i)}}}});
        return out;
    };
    w.radars = records("r");
    w.flight_routes = records("f");
    w.update_radar_list();
    for (const char* k : {"radar", "route"}) {
        Json* list = w._varlik_kayitlari(k);
        const auto e = w._varlik_erisim(k);
        for (std::size_t i = 0; i < list->size(); ++i)
            e.yaz((*list)[i], AssetGroupPath{"Bölge " + std::to_string(i % 20), "Alt " + std::to_string(i % 7)});
    }
    w.varlik_duzenini_uygula(w.varlik_duzeni_sozluk());
    w.resize(1400, 900);
    return w;
}

void BM_CaptureWithText(benchmark::State& state) {
    MainWindow& w = window();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const Json record = w.capture_ui_state();
        const std::string text = json_text::compact(record);
        bytes = text.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    const Json record = w.capture_ui_state();
    state.counters["identities"] = static_cast<double>(record["teshis_canli"].size());
    state.counters["zones"] = static_cast<double>(record["bolge_uyarilari"].size());
    state.counters["layer_states"] = static_cast<double>(values::member(record["katman_duzeni"], "acik").size());
    double grouped = 0;
    for (const char* k : {"radar", "route"})
        grouped += static_cast<double>(values::member(values::member(record["varlik_duzeni"], k), "atama").size());
    state.counters["grouped"] = grouped;
}
BENCHMARK(BM_CaptureWithText)->Unit(benchmark::kMillisecond);

void BM_ApplyWindowLayout(benchmark::State& state) {
    MainWindow& w = window();
    const Json record = w.capture_ui_state();
    for (auto _ : state) {
        w._restored_ui_state = record;
        benchmark::DoNotOptimize(w.apply_window_layout());
    }
}
BENCHMARK(BM_ApplyWindowLayout)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run(argc, argv, [] {
        if (g_window) test_support::close_quietly(g_window);
    });
}
