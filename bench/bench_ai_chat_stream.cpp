// A 4 MB answer streamed into the real chat dock at the stand-in model
// server's pace: the real model client reads the stream on a thread of its own
// and hands each piece to the dock as the wiring does (queued to the window
// thread). Aims: the window's event loop stalls no more than ten times as
// long into the dock as in the same stream read with its pieces dropped,
// timed beside it (a 5 ms precise timer measures the longest gap between its
// ticks; the machine's other work stretches both, a dock that lays out all
// its text for each piece only the one), and the window side holds less
// than twice the text's size once the answer is closed: the heap in use after
// the run into the dock less that after the same stream read with its pieces
// dropped, the middle of three rounds. The peak while it streams is printed,
// not judged: on a busy machine it holds the pieces still queued for the
// window thread, which only the load decides. Exits 1 when an aim is missed.

#include "ai_agent/client.h"
#include "bench/qt_bench_main.h"
#include "config.h"
#include "support/assistant_episode.h"
#include "views/assistant_chat.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include <malloc.h>

namespace {

bool g_missed = false;

// Measured here: 15-32 ms into the dock against 5 ms dropped when the machine
// is quiet, 52-76 ms against 20-36 ms beside 22 busy processes.
constexpr qint64 kStallOverDropped = 10;

// Heap bytes in use (the allocator's own count: unlike the resident size it
// falls again when memory is freed and kept for reuse).
long long heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

struct Figures {
    qint64 stall_ms = 0;
    long long growth = 0;  // peak while streaming
    long long held = 0;    // once the answer is closed and its events are done
    std::string failure;
};

// One streamed answer, its pieces handed to `dock` (dropped when null).
Figures stream_once(assistant_episode::Model& model, const Json& reply, AiChatDock* dock) {
    Figures out;
    model.reset();
    model.script(reply);
    QCoreApplication::processEvents();
    if (dock) dock->begin_stream();
    const long long base = heap_in_use();
    long long peak = base;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        try {
            ai_client::AiClient client;
            client.chat(Json::array({Json{{"role", "user"}, {"content", "write"}}}), nullptr, true,
                        [dock](const std::string& t) {
                            if (!dock) return;
                            QMetaObject::invokeMethod(
                                dock, [dock, s = QString::fromStdString(t)] { dock->append_stream(s); },
                                Qt::QueuedConnection);
                        });
        } catch (const std::exception& e) {
            out.failure = e.what();
        }
        done = true;
    });
    QElapsedTimer since;
    since.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        out.stall_ms = std::max(out.stall_ms, since.elapsed());
        since.restart();
        peak = std::max(peak, heap_in_use());
    });
    tick.start();
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    reader.join();
    // The pieces still queued, then the answer closed.
    QCoreApplication::processEvents();
    since.restart();
    if (dock) dock->end_stream();
    QCoreApplication::processEvents();
    out.stall_ms = std::max(out.stall_ms, since.elapsed());
    peak = std::max(peak, heap_in_use());
    tick.stop();
    out.growth = peak - base;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    out.held = heap_in_use() - base;
    return out;
}

void stream_four_megabytes(benchmark::State& st) {
    assistant_episode::Model model;
    if (!model.ok()) {
        st.SkipWithError(model.error().c_str());
        g_missed = true;
        return;
    }
    config::set("AI_CHAT_BASE_URL", model.llm_url());
    config::set("AI_TIMEOUT", 30);
    const std::string line = "The radar on the hill sees far out to sea; the ridge masks the valley below. ";
    std::vector<std::string> pieces;
    std::size_t total = 0;
    while (total < 4u * 1024 * 1024) {
        std::string piece;
        while (piece.size() < 2048) piece += line;
        total += piece.size();
        pieces.push_back(std::move(piece));
    }
    const Json reply = assistant_episode::text_reply(pieces);
    Figures worst;
    qint64 control_stall = 0;
    std::vector<long long> window_growth;
    std::vector<long long> window_held;
    for (auto _ : st) {
        const Figures control = stream_once(model, reply, nullptr);
        auto dock = std::make_unique<AiChatDock>();
        dock->resize(380, 700);
        dock->show();
        QCoreApplication::processEvents();
        const Figures f = stream_once(model, reply, dock.get());
        for (const Figures* x : {&control, &f})
            if (!x->failure.empty()) {
                g_missed = true;
                st.SkipWithError(x->failure.c_str());
                return;
            }
        worst.stall_ms = std::max(worst.stall_ms, f.stall_ms);
        control_stall = std::max(control_stall, control.stall_ms);
        window_growth.push_back(f.growth - control.growth);
        window_held.push_back(f.held - control.held);
        // The dock goes outside the measured span (its deferred deletions too).
        dock.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // The middle of the rounds.
    auto middle = [](std::vector<long long> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0LL : v[v.size() / 2];
    };
    const long long held = middle(window_held);
    const double mb = 1024.0 * 1024.0;
    const double text_mb = double(total) / mb;
    st.counters["text_mb"] = text_mb;
    st.counters["longest_stall_ms"] = double(worst.stall_ms);
    st.counters["window_held_mb"] = double(held) / mb;
    st.counters["window_peak_mb"] = double(middle(window_growth)) / mb;
    std::fprintf(stderr,
                 "text %.1f MB, longest stall %lld ms (pieces dropped: %lld ms), window side holds %.1f MB "
                 "(%.1f MB at its peak while streaming)\n",
                 text_mb, static_cast<long long>(worst.stall_ms), static_cast<long long>(control_stall),
                 double(held) / mb, double(middle(window_growth)) / mb);
    if (worst.stall_ms > kStallOverDropped * std::max<qint64>(control_stall, 5) || double(held) > 2.0 * double(total)) {
        g_missed = true;
        st.SkipWithError(
            "aim missed: a stall over ten times the one with the pieces dropped, or the window side holding past twice the text");
    }
}
BENCHMARK(stream_four_megabytes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    const int rc = qt_bench::run(argc, argv);
    return rc != 0 ? rc : (g_missed ? 1 : 0);
}
