#pragma once
// A worker's wait for terrain heights from the globe page: the request with its
// id, a nested event loop bounded by a time-out and a stop check, and the
// answer read once. Each worker owns one and waits on its own thread.

#include "utils/json_text.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QEventLoop;

namespace page_terrain_wait {

// How a wait ended.
enum class End {
    answered,   // the page answered this request
    timed_out,  // no answer in time
    stopped,    // the worker was stopped, before or during the wait
    busy,       // a wait of the same worker was still open: nothing was asked
};

// What one wait brought back.
struct PageHeights {
    End end = End::stopped;
    // Entries in the answer (0 when it was no list).
    std::size_t received = 0;
    // A list with one entry per point asked, each a number or null.
    bool well_formed = false;
    // Well formed only: one height per point, NaN where the page had none.
    std::vector<double> heights;
    // Points among them without a height.
    std::size_t unread = 0;
    // Well formed only: some entry was neither a number nor null (a word). Its
    // point is counted unread; a caller for whom that breaks the answer calls
    // require_numbers.
    bool non_numeric = false;
    // The first such entry as the page sent it, for the error text.
    std::string first_non_numeric;
};

// Throws std::invalid_argument when `got` holds an entry that is neither a number nor null.
void require_numbers(const PageHeights& got);

class PageTerrainWait {
public:
    // Emits the worker's requestTerrain with {"request_id": ..., "points": [...]}.
    using Send = std::function<void(const QString& request_json)>;

    // `prefix` starts every request id ("kapsama-1"); `running` is the worker's
    // stop flag, read by the wait's 50 ms stop check.
    PageTerrainWait(std::string prefix, const std::atomic<bool>& running, Send send);
    ~PageTerrainWait();
    PageTerrainWait(const PageTerrainWait&) = delete;
    PageTerrainWait& operator=(const PageTerrainWait&) = delete;

    // Asks the page for the heights of `points` and waits on the calling thread
    // at most `timeout_ms`. Nothing is asked once the worker is stopped, or while
    // another wait of this worker is open (a nested loop re-entering).
    PageHeights ask(const Json& points, double timeout_ms);

    // The worker's answer slot: taken only for the open wait's id; true when taken.
    bool answer(const QString& request_id, const Json& heights);
    // Ends the open wait as timed out.
    void time_out();
    // Any thread: ends the open wait at once.
    void stop();

    // Id of the open wait ("" when none), and of the latest request.
    QString pending_id() const;
    QString last_id() const;

    // Run at the time-out in place of time_out() (a worker's own handler, which calls it).
    std::function<void()> on_timeout;

private:
    void finish(End how);  // with mu_ held
    void close();

    const std::string prefix_;
    const std::atomic<bool>& running_;
    const Send send_;

    mutable std::mutex mu_;
    QEventLoop* loop_ = nullptr;
    QString pending_;
    QString last_;
    std::optional<End> ended_;
    Json answer_;
};

}  // namespace page_terrain_wait
