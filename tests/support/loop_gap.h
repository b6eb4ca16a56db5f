#pragma once
// How long the event loop of the calling thread was held: the longest time
// between two runs of a timer of `interval_ms`, from start() to stop().

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace test_support {

struct LoopGap {
    explicit LoopGap(int interval_ms = 5) {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(interval_ms);
        QObject::connect(&tick_, &QTimer::timeout, [this] { note(); });
    }
    void start() {
        longest_ = last_ = 0;
        clock_.start();
        tick_.start();
    }
    // The longest gap in ms, the one up to this call included.
    qint64 stop() {
        note();
        tick_.stop();
        return longest_;
    }

private:
    void note() {
        const qint64 now = clock_.elapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QElapsedTimer clock_;
    QTimer tick_;
    qint64 last_ = 0, longest_ = 0;
};

// The least of the longest gaps over up to `tries` runs of `run`, which
// measures one attempt and returns its longest gap: a busy machine can stall
// one attempt, a window thread that does the work holds every one.
template <typename Run>
qint64 least_longest_gap(Run&& run, int tries = 3, qint64 below = 100) {
    qint64 least = run();
    for (int i = 1; i < tries && least >= below; ++i) least = std::min(least, run());
    return least;
}

}  // namespace test_support
