#pragma once
// The synchroniser's waiting changes on disk (SYNC_QUEUE_FILE), and the ones
// the server refused, rewritten as they change, so a crash, a kill or a power
// loss loses none of them. A burst
// of changes makes a few writes a second: the window thread only takes the
// text of the queue; the write, its flush to disk and the replace run on a
// short writer thread, one at a time.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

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

    // `path` is asked at every write.
    ReplicaQueueFile(ReplicaControl* replica, std::function<QString()> path, QObject* parent = nullptr);
    ~ReplicaQueueFile() override;

    // Takes the kept changes back into the synchroniser. A file that cannot be
    // read is moved aside under a new name with a warning (never overwritten);
    // one that cannot even be moved stops all writing to that path.
    void load();
    // Writes what is waiting now, on this thread, after a running write (the
    // close). Throws with the reason when it cannot be kept.
    void write_now();
    // Waits for a running write (bounded).
    bool wait_idle(int timeout_ms = 10000);

    QString path() const { return _path(); }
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
};
