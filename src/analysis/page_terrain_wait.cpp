#include "analysis/page_terrain_wait.h"

#include "utils/logger.h"
#include "utils/values.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace page_terrain_wait {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxWaitMs = 24.0 * 3600.0 * 1000.0;

logging::Logger& log() { return logging::getLogger("page_terrain_wait"); }

// Ids are unique in the process, whichever worker asks.
std::atomic<unsigned long long> g_request_counter{0};

void quit(QEventLoop* loop) {
    if (QThread::currentThread() == loop->thread())
        loop->quit();
    else
        QMetaObject::invokeMethod(loop, [loop] { loop->quit(); }, Qt::QueuedConnection);
}

// The page's list as heights; null, non-finite and non-numeric entries have none.
void read_answer(const Json& answer, std::size_t expected, PageHeights& out) {
    if (!answer.is_array()) return;
    out.received = answer.size();
    if (out.received != expected) return;
    out.heights.reserve(expected);
    for (const Json& h : answer) {
        if (h.is_null()) {
            out.heights.push_back(kNaN);
            ++out.unread;
            continue;
        }
        auto v = values::to_double(h);
        if (!v && !out.non_numeric) {
            out.non_numeric = true;
            out.first_non_numeric = json_text::compact(h);
        }
        if (!v || !std::isfinite(*v)) {
            out.heights.push_back(kNaN);
            ++out.unread;
        } else {
            out.heights.push_back(*v);
        }
    }
    out.well_formed = true;
}

}  // namespace

void require_numbers(const PageHeights& got) {
    if (got.non_numeric)
        throw std::invalid_argument("arazi yaniti sayi olmayan bir deger iceriyor: " + got.first_non_numeric);
}

PageTerrainWait::PageTerrainWait(std::string prefix, const std::atomic<bool>& running, Send send)
    : prefix_(std::move(prefix)), running_(running), send_(std::move(send)) {
    // Answers reach the worker's thread queued, as a value.
    qRegisterMetaType<Json>("Json");
}

PageTerrainWait::~PageTerrainWait() = default;

QString PageTerrainWait::pending_id() const {
    std::lock_guard g(mu_);
    return pending_;
}

QString PageTerrainWait::last_id() const {
    std::lock_guard g(mu_);
    return last_;
}

void PageTerrainWait::finish(End how) {
    if (!loop_ || ended_) return;
    ended_ = how;
    quit(loop_);
}

bool PageTerrainWait::answer(const QString& request_id, const Json& heights) {
    std::lock_guard g(mu_);
    // A late answer finds no wait; one for another request is not ours.
    if (!loop_ || ended_ || pending_.isEmpty() || request_id != pending_) return false;
    answer_ = heights;
    finish(End::answered);
    return true;
}

void PageTerrainWait::time_out() {
    std::lock_guard g(mu_);
    finish(End::timed_out);
}

void PageTerrainWait::stop() {
    std::lock_guard g(mu_);
    finish(End::stopped);
}

void PageTerrainWait::close() {
    std::lock_guard g(mu_);
    loop_ = nullptr;
    pending_.clear();
}

PageHeights PageTerrainWait::ask(const Json& points, double timeout_ms) {
    PageHeights out;
    if (!running_.load()) return out;
    const std::size_t expected = points.is_array() ? points.size() : 0;
    QEventLoop loop;
    QString id;
    {
        std::lock_guard g(mu_);
        if (loop_) {
            log().warning("Arazi beklemesi sürerken yeni bir arazi isteği geldi; sorulmadı.");
            out.end = End::busy;
            return out;
        }
        id = QStringLiteral("%1-%2").arg(QString::fromStdString(prefix_)).arg(++g_request_counter);
        loop_ = &loop;
        pending_ = last_ = id;
        ended_.reset();
        answer_ = Json();
    }
    struct Closer {
        PageTerrainWait& w;
        ~Closer() { w.close(); }
    } closer{*this};

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [this] {
        if (on_timeout)
            on_timeout();
        else
            time_out();
    });
    QTimer pulse;
    pulse.setInterval(50);
    QObject::connect(&pulse, &QTimer::timeout, &loop, [this] {
        if (!running_.load()) stop();
    });
    const double ms = timeout_ms > 0.0 ? std::min(timeout_ms, kMaxWaitMs) : 0.0;
    timer.start(int(ms));
    pulse.start();

    Json request = Json::object();
    request["request_id"] = id.toStdString();
    request["points"] = points;
    send_(QString::fromStdString(json_text::compact(request)));

    bool wait = false;
    {
        std::lock_guard g(mu_);
        // An answer delivered within the emission (same thread) is already here.
        wait = !ended_ && running_.load();
    }
    if (wait) loop.exec();
    pulse.stop();
    timer.stop();

    std::optional<End> ended;
    Json answer;
    {
        std::lock_guard g(mu_);
        ended = ended_;
        answer = std::move(answer_);
        answer_ = Json();
    }
    close();
    if (!running_.load()) return out;
    out.end = ended.value_or(End::stopped);
    if (out.end == End::answered) read_answer(answer, expected, out);
    return out;
}

}  // namespace page_terrain_wait
