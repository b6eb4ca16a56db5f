// One poll's answer taken on the window thread: 1,000 requests over 300 drawn
// rectangles, once with nothing new (the signature alone decides) and once with
// one status changed (message, status map to the globe), without and with
// "My Image Requests" open.

#include "window/desk_shell.h"

#include "managers/imagery_order_control.h"
#include "support/recording_page.h"
#include "support/window_test.h"

#include "bench/qt_bench_main.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

namespace {

const char* const KEYS[] = {"BEKLEMEDE", "DEVAM", "TAMAMLANDI", "REDDEDILDI"};

// Only the first entry, id 1000, takes the given status; the others follow from their id. Two
// answers with different arguments therefore differ in exactly one field. Shapes repeat every 300
// ids, so 1000, 700, 400 and 100 share shape "100".
Json answer(const char* first_status) {
    Json list = Json::array();
    for (int i = 1000; i >= 1; --i) {
        list.push_back(Json{{"id", i},
                            {"durum", i == 1000 ? first_status : KEYS[i % 4]},
                            {"shape_id", std::to_string(i % 300)},
                            {"shape_name", "Çizim " + std::to_string(i % 300)},
                            {"note", "Işık ölçümü için görüntü, istek " + std::to_string(i)},
                            {"created_at", "2026-05-03T14:07:09.123456+00:00"},
                            {"updated_at", "2026-05-04T08:00:00"},
                            {"min_lon", 32.5}, {"min_lat", 39.8}, {"max_lon", 32.8}, {"max_lat", 40.0}});
    }
    return Json{{"istekler", list}};
}

// Sets up one window per benchmark call. The destructor body closes it while the page is still
// alive; the page, declared after it, would otherwise be destroyed first.
struct Window {
    std::unique_ptr<MainWindow> w;
    test_support::RecordingPage page;
    explicit Window(bool list_open) {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        w->is_cesium_ready = true;
        if (list_open) w->goruntu_istekleri_listesini_ac();
        // Delivers a first answer and drains the events it queued, so the timed loop starts from a
        // known list and does not pay for the first fill.
        w->_gi_liste_geldi(true, answer("BEKLEMEDE"));
        QApplication::processEvents();
    }
    ~Window() { test_support::close_quietly(w); }
};

void BM_PollUnchanged(benchmark::State& state) {
    Window t(state.range(0) != 0);
    // Equal to the answer the constructor delivered, so even the first timed poll brings nothing
    // new.
    const Json same = answer("BEKLEMEDE");
    for (auto _ : state) t.w->_gi_liste_geldi(true, same);
    // The page is not cleared here, so this includes the scripts from setup. If unchanged polls
    // sent scripts, the figure would grow with the iterations.
    state.counters["scripts"] = double(t.page.scripts.size());
}
BENCHMARK(BM_PollUnchanged)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PollOneStatusChanged(benchmark::State& state) {
    Window t(state.range(0) != 0);
    const Json a = answer("DEVAM"), b = answer("BEKLEMEDE");
    bool flip = false;
    for (auto _ : state) {
        // The flag turns before it is read, so the first pass sends "DEVAM" against the
        // constructor's "BEKLEMEDE". Starting with b would make that pass an unchanged poll.
        t.w->_gi_liste_geldi(true, (flip = !flip) ? a : b);
        // Keeps recorded scripts from piling up over the run; the clearing is part of the measured
        // time.
        t.page.clear();
    }
}
BENCHMARK(BM_PollOneStatusChanged)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // No closing hook is needed, as each Window closes itself when its benchmark returns.
    return qt_bench::run(argc, argv);
}
