#pragma once
// The entity synchroniser of an open server project: every local change of a
// project record is pushed as it is made (one entity's changes one at a time,
// in the order made), other users' changes are fetched by polling the
// project's version and change feed, and applied to the window's lists and
// the globe. Changes that cannot reach the server wait in a queue kept per
// (project, user), so none is lost while the server or the session is away.

#include "utils/json_text.h"
#include "utils/seen_version.h"
#include "views/page_api.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>
#include <memory>
#include <string>

class MainWindow;
class QTimer;
namespace store_link { class StoreLink; }

// One push request on its own short-lived thread.
class _EntityPushWorker : public QThread {
    Q_OBJECT
public:
    _EntityPushWorker(std::shared_ptr<store_link::StoreLink> store_link, Json project_id, std::string entity_type,
                      std::string client_id, Json data, std::string action, std::string origin, quint64 seq,
                      quint64 run_id, std::string change_id = std::string(), Json base_version = nullptr);
    // What a failed push means for its change, from the answer's status (0:
    // none came) and code: "retry" (no answer, time-out, server error), "auth"
    // (session ended), "gone" (a deletion the server has no record of),
    // "conflict" (the record moved on since the change was made), "refused"
    // (the server will not take it).
    static std::string failure_kind(const std::string& action, int status, const std::string& code);
    const std::string& client_id() const { return _client_id; }

signals:
    // payload: the server's answer (a map), or {error, kind[, conflict]} on failure.
    void finished_signal(bool ok, const QString& client_id, const Json& payload, quint64 seq, quint64 run_id);

protected:
    void run() override;

private:
    std::shared_ptr<store_link::StoreLink> _store_link;
    Json _project_id;
    std::string _entity_type, _client_id;
    Json _data;
    std::string _action, _origin;
    quint64 _seq, _run_id;
    std::string _change_id;
    Json _base_version;
};

// One poll (version, then the changes since the last position) on its own thread.
class _DeltaPollWorker : public QThread {
    Q_OBJECT
public:
    _DeltaPollWorker(std::shared_ptr<store_link::StoreLink> store_link, Json project_id, std::string since,
                     Json last_version, Json after_id, quint64 run_id);

signals:
    // (true, changes, VersionInfo) or (false, error text, null).
    void finished_signal(bool ok, const Json& changes_or_error, const Json& version_info, quint64 run_id);

protected:
    void run() override;

private:
    std::shared_ptr<store_link::StoreLink> _store_link;
    Json _project_id;
    std::string _since;
    Json _last_version, _after_id;
    quint64 _run_id;
};

class ReplicaControl : public QObject {
    Q_OBJECT
public:
    static constexpr int POLL_INTERVAL_SEC = 5;
    // Upper bound of each wait for a worker's thread (ms).
    static constexpr unsigned long THREAD_WAIT_MS = 3000;
    // Pushes of different entities out at the same time.
    static constexpr int MAX_PARALLEL_PUSHES = 4;
    static constexpr int QUEUE_TICK_MS = 10000;
    static constexpr int BACKOFF_FIRST_MS = 500;
    static constexpr int BACKOFF_MAX_MS = 8000;
    static constexpr const char* SINCE_START = "1970-01-01T00:00:00";

    ReplicaControl(std::shared_ptr<store_link::StoreLink> store_link, double poll_interval_sec = POLL_INTERVAL_SEC,
                   QObject* parent = nullptr);
    ~ReplicaControl() override;

    // Starts synchronising the project for the user; a running one is stopped
    // first. `after_id` is the feed position the loaded document stands at
    // (none: from the project's beginning). Changes kept for this (project,
    // user) from an earlier run go out first.
    void start_sync(const Json& project_id, const Json& initial_version, const std::string& username,
                    const Json& after_id = nullptr);
    // Stops and forgets the project; its waiting changes are kept for the pair.
    void stop_sync();
    void force_sync();
    void set_poll_interval(int seconds);

    // `seen_version`: the server version the user saw the record at when the
    // change began (an editor's opening); null: the window's copy as it stands now.
    // `follow_ups`: what must wait until the server has taken the change, as for a
    // deletion below; they follow the change into a later one that takes its place.
    // False when no project is held: nothing was queued.
    bool push_entity_change(const std::string& entity_type, const std::string& client_id, const Json& data,
                            const Json& seen_version = nullptr, const Json& follow_ups = nullptr);
    // `seen`: the version the user saw the record at before deciding to delete
    // it (no default: a poll under the question must not decide it). `record`:
    // the record as it was deleted, kept to show should the server hold a newer
    // one. `follow_ups` (a map, or a list of maps, each a job for the follow-up
    // runner) run once the server has taken the deletion (or holds the record no
    // more); a deletion refused, or dropped for the server's record, never runs
    // them. They are kept with the change, in the queue file too, so a change
    // sent after a restart still brings them. False when no project is held:
    // nothing was queued.
    bool push_entity_delete(const std::string& entity_type, const std::string& client_id, const SeenVersion& seen,
                            const Json& record = nullptr, const Json& follow_ups = nullptr);
    // Who runs a taken change's follow-ups (the window); without one they are logged and dropped.
    void set_follow_up_runner(std::function<void(const Json& follow_up)> runner) { _follow_up_runner = std::move(runner); }

    // Applies other users' changes to the window; the number that changed something.
    virtual int apply_remote_changes(const Json& changes, MainWindow& main_window);
    void _render_entity_on_map(MainWindow& main_window, const std::string& entity_type, const Json& data);
    void _remove_entity_from_map(MainWindow& main_window, const std::string& entity_type, const std::string& client_id);

    bool is_active() const { return _enabled && !_project_id.is_null(); }
    bool enabled() const { return _enabled; }
    const Json& project_id() const { return _project_id; }
    const Json& last_sync_time() const { return _last_sync_time; }
    const Json& last_known_version() const { return _last_known_version; }
    const Json& last_change_id() const { return _last_change_id; }
    const std::string& current_username() const { return _current_username; }
    // Random per synchronised run (each start_sync): the feed's own changes carry it.
    const std::string& origin() const { return _origin; }
    int poll_interval_ms() const { return _poll_interval; }
    bool is_polling() const { return _is_polling; }
    // The feed position a saved document stands at: {after_id}.
    Json sync_position() const;

    // Changes not yet taken by the server: this project's and those kept for other pairs.
    int pending_count() const;
    // This project's queue as {action, entity_type, client_id, data} maps, in order.
    Json queue_snapshot() const;
    // Pushes the server refused since the start.
    int failed_push_count() const { return _failed_pushes; }
    // Changes the server answered with a newer state of their record, waiting
    // for the user: {entity_type, client_id, mine (the record sent), deleted
    // (the record as the user saw it when deleting), server: {version, action,
    // data, username, changed_at}, waiting: every change of the record in the
    // queue, in order, as {action, data}}. Null when none.
    Json conflict_of(const std::string& client_id) const;
    int conflict_count() const;
    // The user's word on a conflict: keep theirs (sent again on the server's
    // version) or take the server's (the change is dropped; the record's later
    // changes stay on the version they were made on, so the server checks them
    // again). False when none waits.
    bool resolve_conflict(const std::string& client_id, bool keep_mine);
    // An edit of a record the server deleted while its editor was open, the
    // user's word on it left for later: it waits as a conflict with that
    // deletion (conflict_of), asked again when the record changes on the server,
    // and in the queue file it stands on the state before the deletion, so a
    // later run meets the deletion and asks too. False when no project is held.
    bool keep_undecided_edit(const std::string& entity_type, const std::string& client_id, const Json& data);
    // A deletion of the record waits in the queue (not one the user is asked about).
    bool deletion_waits(const std::string& client_id) const;
    // The records of `entity_type` this window deleted and the server has not
    // taken yet (waiting, out or undecided), as they were deleted.
    Json deletions_not_taken(const std::string& entity_type) const;
    // The server version the window's copy of a record stands on: the record's
    // own when known, else the project's last seen; null when neither is known.
    Json record_version(const std::string& client_id) const;
    // record_version, taken as a change of the record begins (an editor opens,
    // a deletion is asked about); the record as it stands then is kept with it,
    // so a deletion refused later shows what the user saw, not what a poll laid
    // under the question.
    Json version_seen(const std::string& client_id, const Json& record);
    // Records with a change the server has not taken (waiting, out, undecided,
    // refused) in this project, as {entity_type, client_id}: a saved document
    // holds the server's state of these, not the window's.
    Json unsettled_records() const;

    // The project's records as the server last gave or took them: from the
    // document the run started on (hold_server_records), the feed, this
    // window's changes the server took and the server's side of a conflict.
    // What the window's lists drop by themselves (a rerun, "Veri Temizle")
    // stays here until the server takes its deletion.
    struct HeldRecord {
        std::string entity_type;
        Json data;         // as the feed carries it
        quint64 order = 0; // when it was first held
    };
    const std::map<std::string, HeldRecord>& server_records() const { return _held; }
    // The records the run's document holds, {client_id: {entity_type, data}}.
    void hold_server_records(const Json& records);

    // A change the server refused: out of the queue (it will not be taken as
    // it is), kept here until the user exports or discards it. One per entity
    // and pair: a later refused change of the same record replaces it, one
    // the server takes ends it.
    struct RefusedChange {
        std::string action, entity_type, client_id;
        Json data;
        std::string error;   // the server's answer as the client reports it
        std::string reason;  // short: "account disabled", "read-only account", ...
        Json project_id;
        std::string username;
        std::string at;      // local time of the refusal, ISO
    };
    // The refusals are their user's, as a queue is its pair's: what the window
    // shows, exports and discards are those of the user signed in (the pair's
    // user while no login is known); the others stay kept for their users.
    std::vector<RefusedChange> refused_changes() const;
    int refused_count() const;
    // The refusal of a record in this project, when one is kept for it.
    const RefusedChange* refused_of(const std::string& client_id) const;
    // The user's refusals as {exported_at, changes: [...]}, for a file of their own.
    Json refused_export() const;
    // Every user's refusals, as refused_export gives them: the queue file keeps them all.
    Json refused_kept() const;
    int refused_kept_count() const { return static_cast<int>(_refused.size()); }
    // What a restore could not take back: changes of the wrong shape (no
    // client id, an unknown action, no object) and queues that are no list.
    struct Dropped {
        int changes = 0;
        int parts = 0;
    };
    // Takes back refusals kept by an earlier run (the `changes` of refused_export).
    Dropped restore_refused(const Json& changes);
    void discard_refused();
    // The few words said to the user for a refusal: from the answer's status,
    // code and `permission` (the right it lacked); the error text itself when
    // the server named no code.
    static std::string refusal_reason(int status, const std::string& code, const std::string& permission,
                                      const std::string& error);
    // Every waiting change, by pair, to keep until the next run; and taken back.
    Json pending_changes() const;
    Dropped restore_pending(const Json& kept);
    // Appends a queue entry as it stands (tests).
    void _kuyruga_ekle(Json degisiklik);

    // Coverage results the last apply added or replaced, as positions in coverage_results.
    const std::vector<std::size_t>& last_coverage_touched() const { return _coverage_touched; }
    // Whether that apply removed a coverage result (the page then draws them anew).
    bool last_coverage_removed() const { return _coverage_removed; }
    // Deletions the last apply skipped: no record held their id (one already gone, say).
    int last_skipped_deletes() const { return _skipped_deletes; }

    int remote_listener_count() const { return receivers(SIGNAL(remote_changes_detected(Json))); }
    int active_worker_count() const { return static_cast<int>(_active_workers.size()); }

    // Where the two page calls go; the window's web page unless a test replaces it.
    std::function<void(const QString& script)> _page_sink;
    // The page functions, sent to _page_sink or else straight to the web view's page.
    PageApi _direct_page(MainWindow& main_window);

signals:
    void remote_changes_detected(const Json& changes);
    void entity_synced(const QString& client_id, const Json& answer);
    void entity_sync_failed(const QString& client_id, const QString& error);
    // A change met a newer state of its record on the server (see conflict_of).
    void entity_conflict(const QString& client_id, const Json& conflict);
    // Another member brought back a record this window deleted: the feed's change.
    void record_restored(const Json& change);
    void sync_status_changed(const QString& status);
    void sync_error(const QString& message);
    // What pending_changes() gives changed: a change queued, taken or dropped.
    void pending_changed();
    // A refusal was kept, ended or discarded.
    void refused_changed();

private:
    struct Item {
        std::string action, entity_type, client_id;
        Json data;
        // The origin the change goes out under: this run's for changes made now,
        // another for changes kept from an earlier session, whose echo the
        // window must apply (it may hold the server's older state by then).
        std::string origin;
        quint64 seq = 0;
        bool in_flight = false;
        // Sent with the change: the server answers a repeat of it without writing.
        std::string change_id;
        // The record's server version the change was made on (null: unknown, not checked).
        Json base_version;
        // The server's newer state while the user decides; null otherwise.
        Json conflict;
        // What follows the change once the server has taken it, in order, as a
        // list of jobs for the runner; the follow-ups of the waiting changes it
        // took the place of come first.
        Json follow_ups = Json::array();
        // Taken by the server, its follow-ups waiting for the run's first whole
        // poll: kept, so that a kill meanwhile sends it again (answered as the
        // first time) and its jobs still run, once.
        bool taken = false;
    };
    using Queue = std::deque<Item>;

    static std::string _pair_key(const Json& project_id, const std::string& username);
    bool _project_held() const;
    bool _authenticated() const;
    void _enqueue(const std::string& action, const std::string& entity_type, const std::string& client_id,
                  const Json& data, const Json& seen_version, const Json& follow_ups);
    // Starts every change whose entity has nothing out, up to the parallel limit.
    void _pump();
    void _start_push_worker(Item& item);
    void _on_push_finished(bool ok, const QString& client_id, const Json& payload, quint64 seq, quint64 run_id);
    // The follow-ups of the taken change `seq`, each guarded and run once; the
    // change leaves the queue with its last one.
    void _run_taken(quint64 seq);
    void _process_queue();
    void _poll_changes();
    void _on_poll_finished(bool ok, const Json& changes_or_error, const Json& version_info, quint64 run_id);
    void _cleanup_worker(QThread* worker);
    void _release_workers();
    // Server user of the link; empty without one.
    std::string _link_user() const;
    int _in_flight() const;
    bool _has_conflict() const;
    // Undecided conflicts whose record a colleague changed again in `others`:
    // each takes the newer state; the ids to ask about again, in order.
    std::vector<std::string> _conflicts_moved_on(const Json& others);
    void _settle_status();
    void _note_version(const std::string& client_id, const Json& version);
    // A server state of a record: deleted, or its data.
    void _hold(const std::string& entity_type, const std::string& client_id, const std::string& action,
               const Json& data);

    std::shared_ptr<store_link::StoreLink> _store_link;
    int _poll_interval;
    Json _project_id;
    Json _last_sync_time;
    Json _last_known_version;
    Json _last_change_id;
    bool _is_polling = false;
    bool _enabled = false;
    std::string _current_username;
    std::string _origin;
    Queue _push_queue;
    std::map<std::string, Queue> _kept;  // queues of pairs not synchronised now
    std::vector<QThread*> _active_workers;
    QTimer* _timer = nullptr;
    QTimer* _retry_timer = nullptr;
    QTimer* _backoff_timer = nullptr;
    int _backoff_ms = 0;
    bool _auth_wait = false;
    quint64 _run = 1;
    quint64 _next_seq = 1;
    int _failed_pushes = 0;
    std::vector<RefusedChange> _refused;
    std::function<void(const Json&)> _follow_up_runner;
    // Follow-ups of a change made in an earlier session wait for the run's
    // first whole poll: they touch other records (a link's other end), which
    // the window holds only once the feed since its document is in. Until then
    // the taken change stays in the queue (Item::taken), and so in the file.
    bool _caught_up = false;
    // Keeps the refusal of `item`, replacing an earlier one of its record.
    void _keep_refused(const Item& item, const std::string& error, const std::string& reason);
    // The server took a change of the record: its kept refusal ends.
    void _end_refused(const std::string& client_id);
    // Whether a refusal is the window's user's (see refused_changes).
    bool _refusal_shown(const RefusedChange& r) const;
    // Entities whose push of a stopped run is still out: nothing of theirs goes until it ends.
    std::multiset<std::string> _detached_pushes;
    // Server version of each record as the window holds it (feed and push answers).
    std::map<std::string, long long> _record_versions;
    // Per record, this window's last change the server took: {base it was made on, version it got}.
    std::map<std::string, std::pair<long long, long long>> _own_accepted;
    // Records whose deletion from here the server took in this run.
    std::set<std::string> _deleted_here;
    // Per record, the last version_seen: the version and the record as the user saw it.
    struct Seen {
        long long version = 0;
        Json record;
        quint64 at = 0;
    };
    std::map<std::string, Seen> _seen;
    quint64 _seen_count = 0;
    std::map<std::string, HeldRecord> _held;
    quint64 _held_count = 0;

protected:
    // Filled by apply_remote_changes (an override fills it too).
    std::vector<std::size_t> _coverage_touched;
    bool _coverage_removed = false;
    int _skipped_deletes = 0;
};
