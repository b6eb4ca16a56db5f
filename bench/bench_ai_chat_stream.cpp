// A 4 MB answer streamed into the real chat dock at the stand-in model
// server's pace: the real model client reads the stream on a thread of its own
// and hands each piece to the dock as the wiring does (queued to the window
// thread). Aims: the window's event loop never stalls more than 50 ms (a 5 ms
// precise timer measures the longest gap between its ticks) and the process
// grows by less than twice the text's size. Exits 1 when an aim is missed.

#include "ai_agent/client.h"
#include "bench/qt_bench_main.h"
#include "config.h"
#include "support/assistant_episode.h"
#include "views/assistant_chat.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

namespace {

bool g_missed = false;

// Resident memory of the process, in bytes (Linux).
long long resident_bytes() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    if (parts.size() < 2) return 0;
    return parts[1].toLongLong() * static_cast<long long>(sysconf(_SC_PAGESIZE));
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
    qint64 worst_stall = 0;
    long long worst_growth = 0;
    for (auto _ : st) {
        model.reset();
        model.script(reply);
        auto dock = std::make_unique<AiChatDock>();
        dock->resize(380, 700);
        dock->show();
        QCoreApplication::processEvents();
        dock->begin_stream();
        const long long base = resident_bytes();
        long long peak = base;
        std::atomic<bool> done{false};
        AiChatDock* d = dock.get();
        std::thread reader([&] {
            try {
                ai_client::AiClient client;
                client.chat(Json::array({Json{{"role", "user"}, {"content", "write"}}}), nullptr, true,
                            [d](const std::string& t) {
                                QMetaObject::invokeMethod(
                                    d, [d, s = QString::fromStdString(t)] { d->append_stream(s); },
                                    Qt::QueuedConnection);
                            });
            } catch (...) {
            }
            done = true;
        });
        QElapsedTimer since;
        since.start();
        qint64 stall = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            stall = std::max(stall, since.elapsed());
            since.restart();
            peak = std::max(peak, resident_bytes());
        });
        tick.start();
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The pieces still queued, then the answer closed.
        QCoreApplication::processEvents();
        since.restart();
        dock->end_stream();
        QCoreApplication::processEvents();
        stall = std::max(stall, since.elapsed());
        peak = std::max(peak, resident_bytes());
        tick.stop();
        reader.join();
        worst_stall = std::max(worst_stall, stall);
        worst_growth = std::max(worst_growth, peak - base);
    }
    const double text_mb = double(total) / (1024.0 * 1024.0);
    st.counters["text_mb"] = text_mb;
    st.counters["longest_stall_ms"] = double(worst_stall);
    st.counters["growth_mb"] = double(worst_growth) / (1024.0 * 1024.0);
    if (worst_stall > 50 || double(worst_growth) > 2.0 * double(total)) {
        g_missed = true;
        st.SkipWithError("aim missed: a stall over 50 ms or growth over twice the text");
    }
}
BENCHMARK(stream_four_megabytes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    const int rc = qt_bench::run(argc, argv);
    return rc != 0 ? rc : (g_missed ? 1 : 0);
}
