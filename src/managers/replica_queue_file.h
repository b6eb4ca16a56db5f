#pragma once
// The synchroniser's waiting changes on disk (SYNC_QUEUE_FILE), and the ones
// the server refused, rewritten as they change, so a crash, a kill or a power
// loss loses none of them. A burst
// of changes makes a few writes a second: the window thread only takes the
// text of the queue; the write, its flush to disk and the replace run on a
// short writer thread, one at a time.
//
// Each running copy of the program owns a file of its own, held by a lock file
// beside it for the copy's life: the first copy the configured name, the next
// ones name.2.json, name.3.json ...; a copy writes and removes only its own. A
// copy that starts takes over the files of copies no longer running (their lock
// free or stale), so their changes are sent once, by it.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QLockFile;
class QThread;
class QTimer;
class ReplicaControl;

class ReplicaQueueFile : public QObject {
    Q_OBJECT
public:
    // At most one write starts in this long.
    static constexpr int MIN_WRITE_GAP_MS = 250;
    // The file's key of the refused changes ({changes: [...]}, beside the queues by pair).
    static constexpr const char* REFUSED_KEY = "_refused";

    // Slots looked at for a file of this copy's own and for files to take over.
    static constexpr int MAX_SLOTS = 32;

    // `path`: the first copy's file; this copy's own is chosen from it once,
    // at the first load or write.
    ReplicaQueueFile(ReplicaControl* replica, std::function<QString()> path, QObject* parent = nullptr);
    ~ReplicaQueueFile() override;

    // Takes the kept changes back into the synchroniser: this copy's file, then
    // those of copies no longer running, each removed once its changes are in
    // this copy's file. A file that cannot be
    // read is moved aside under a new name with a warning (never overwritten);
    // one that cannot even be moved stops all writing to that path.
    void load();
    // The copy is closing after its last write: the file is left to the next
    // copy to start, and nothing is written any more.
    void release();
    // The file of slot `slot` (1: `base` itself).
    static QString slot_path(const QString& base, int slot);
    // This copy's slot (0: none held, its writes go to the first copy's name).
    int slot() const { return _slot; }
    // Files taken over from copies no longer running, at the last load.
    int taken_over() const { return _taken_over; }
    // Writes what is waiting now, on this thread, after a running write (the
    // close). Throws with the reason when it cannot be kept.
    void write_now();
    // Waits for a running write (bounded).
    bool wait_idle(int timeout_ms = 10000);

    // This copy's own file.
    QString path();
    ReplicaControl* replica() const { return _replica.data(); }
    // A write is out or due.
    bool busy() const;
    // Writes started so far, and the reason of the last failed one ("" none).
    int writes() const { return _writes; }
    const std::string& last_error() const { return _last_error; }
    // Where an unreadable file was put aside ("" none).
    const QString& set_aside() const { return _set_aside; }
    // What the last load could not take back. `why`: the file could not be
    // read (`changes`: as many as its text names); else `changes` and `parts`
    // of the wrong shape were left out of a file read. `copy`: where the file
    // as it was is kept (the file itself when it could not be moved aside,
    // `blocked`); `copy_error`: why no copy could be made.
    struct Loss {
        std::string why;
        int changes = 0;
        int parts = 0;
        QString copy;
        std::string copy_error;
        bool blocked = false;
    };
    const Loss& loss() const { return _loss; }
    // The loss as said to the user; empty when nothing was lost.
    QString loss_text() const;

signals:
    // A write ended (ok false: it failed, see last_error()).
    void written(bool ok);

private:
    // Holds this copy's slot, once.
    void _claim();
    // Reads one file into the synchroniser; false when it could not be read
    // (moved aside, or blocked when `own`).
    bool _read(const QString& path, bool own);
    void _take_over();
    void _changed();
    void _start_write();
    void _write_done();
    // The queue's text; empty when nothing waits.
    std::string _snapshot() const;
    static void _store(const QString& path, const std::string& text);
    static QString _aside_name(const QString& path);

    QPointer<ReplicaControl> _replica;
    std::function<QString()> _path;
    QTimer* _timer = nullptr;
    QThread* _writer = nullptr;
    bool _again = false;
    bool _blocked = false;
    int _writes = 0;
    std::string _last_error;
    std::shared_ptr<std::string> _writer_error;  // the running write's failure
    QString _set_aside;
    Loss _loss;
    QElapsedTimer _since_write;
    std::unique_ptr<QLockFile> _lock;
    QString _own;
    int _slot = 0;
    bool _claimed = false;
    bool _released = false;
    int _taken_over = 0;
};
