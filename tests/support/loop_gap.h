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

}  // namespace test_support
