// The assistant's chat dock: a streamed piece only extends the buffer (10,000
// pieces, no widget touched), one timer tick that draws a 30,000-character
// answer into a 340 px bubble (aim 15 ms), and a theme switch over 500
// bubbles (aim 100 ms).

#include "bench/qt_bench_main.h"
#include "views/assistant_chat.h"
#include "views/skin_control.h"

#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

void append_stream(benchmark::State& st) {
    AiChatDock dock;
    const QString piece = QStringLiteral("word ");
    for (auto _ : st) {
        dock.begin_stream();
        dock._render_timer->stop();
        for (int i = 0; i < 10000; ++i) dock.append_stream(piece);
        benchmark::DoNotOptimize(dock._stream_buffer.size());
    }
    st.counters["us_per_piece"] =
        benchmark::Counter(double(st.iterations()) * 10000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void flush_stream(benchmark::State& st) {
    AiChatDock dock;
    dock.resize(340, 600);
    dock.show();
    QCoreApplication::processEvents();
    dock.begin_stream();
    dock._render_timer->stop();
    QString text;
    while (text.size() < 30000) text += QStringLiteral("The radar at the hill sees 140 km out to sea. ");
    dock.append_stream(text.left(30000));
    dock._flush_stream();
    int n = 0;
    for (auto _ : st) {
        dock.append_stream(QString(QChar('a' + (n++ % 26))));
        dock._flush_stream();
        QCoreApplication::sendPostedEvents();
    }
}

void refresh_theme(benchmark::State& st) {
    AiChatDock dock;
    dock.resize(400, 600);
    dock.show();
    for (int i = 0; i < 500; ++i) {
        if (i % 2) dock.add_user_message(QStringLiteral("How many radars cover the strait at 3000 ft?"));
        else dock.add_system_note(QStringLiteral("Tool: coverage analysis finished"));
    }
    QCoreApplication::processEvents();
    int n = 0;
    for (auto _ : st) {
        const bool dark = n++ % 2;
        qApp->setProperty("theme_palette", skin_control::palette_map(dark ? skin_control::DARK_PALETTE : skin_control::LIGHT_PALETTE));
        dock.refresh_theme();
        QCoreApplication::sendPostedEvents();
    }
}

// The same switch under the application's own sheet, as the window runs it:
// every polish matches the bubbles against that sheet's rules as well.
void refresh_theme_app_sheet(benchmark::State& st) {
    skin_control::apply_theme(QStringLiteral("light"));
    refresh_theme(st);
    qApp->setStyleSheet(QString());
}

}  // namespace

BENCHMARK(append_stream)->Unit(benchmark::kMicrosecond);
BENCHMARK(flush_stream)->Unit(benchmark::kMillisecond);
BENCHMARK(refresh_theme)->Unit(benchmark::kMillisecond);
BENCHMARK(refresh_theme_app_sheet)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
