#pragma once
// Project persistence: the project document built from and applied to the
// window, local project files, whole projects saved to and opened from the
// server (on a worker thread), the session prompt and the user project
// reload, and the entity stamps and change pushes handed to the synchroniser.

#include "utils/json_text.h"
#include "utils/seen_version.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class MainWindow;
namespace store_link { class StoreLink; }

// The one long server call of a server save or load, away from the window thread.
class _ServerIOWorker : public QThread {
    Q_OBJECT
public:
    // `data` is the worker's own copy of the document (null for a load).
    // `settings_base`: the project's settings and route statistics as this
    // window had them at its load or last save ({perf_params, flight_results});
    // with it, a save keeps what others stored since and this window did not change.
    _ServerIOWorker(QString operation, std::shared_ptr<store_link::StoreLink> store_link, Json project_id,
                    Json data = nullptr, Json settings_base = nullptr);

    // Times a save is merged again and sent when other saves keep coming between.
    static constexpr int SAVE_TRIES = 8;
    // Puts into `doc` the settings (`perf_params`) and route statistics
    // (`flight_results`) the server's `stored` document holds, key by key,
    // except those this window changed since `base`: those are this window's.
    // A key the server no longer holds stays out, unless this window changed it.
    // Gives the settings both changed, {key: {mine, theirs}}: stored as this
    // window's, and the user is told.
    static Json _merge_settings(Json& doc, const Json& stored, const Json& base);

signals:
    void finished_signal(bool ok, const QString& message);
    // Before a successful save's finished_signal: what _merge_settings gave, as JSON text.
    void settings_overrode(const QString& both_changed);
    // Before a successful save's finished_signal: the settings and route
    // statistics stored, {perf_params, flight_results}, as JSON text.
    void settings_stored(const QString& stored);

protected:
    void run() override;

private:
    QString _operation;
    std::shared_ptr<store_link::StoreLink> _store_link;
    Json _project_id;
    Json _data;
    Json _settings_base;
};

// The dialogs the project commands open; tests replace them.
struct ProjectPrompts {
    // "Evet" / "Hayır" question: true for yes.
    std::function<bool(const QString& title, const QString& text)> ask_yes_no;
    // File dialogs with the filter "JSON (*.json)": the chosen path, empty when cancelled.
    std::function<QString(const QString& caption)> save_file;
    std::function<QString(const QString& caption)> open_file;
    // kind: "critical", "information" or "warning".
    std::function<void(const QString& kind, const QString& title, const QString& text)> box;
    // Yes/No question with Yes as default.
    std::function<bool(const QString& title, const QString& text)> question;
    // A text input: none when cancelled.
    std::function<std::optional<QString>(const QString& title, const QString& label)> text_input;
    // The server project browser: the chosen record, null when none.
    std::function<Json(const Json& projects)> choose_project;
    // The session prompt's dialog, run modally (tests answer it).
    std::function<void(class QDialog& dlg)> run_login_dialog;
};

class ProjectStoreMixin {
public:
    std::string _make_client_id(const std::string& entity_type);
    // A record's client id as text, as the page and the feed name it; empty
    // when it has none (a `_meta` that is no map holds none).
    static std::string _record_cid(const Json& record);
    // Entity metadata: makes sure `entity` has "_meta" with a client id (the
    // given one, else a new one for `entity_type`), the creation fields when
    // missing or empty, and always the modification fields (user, UTC time).
    // A `_meta` that is no map is replaced; an entity that is no map throws.
    void _attach_meta(Json& entity, const std::string& entity_type, const std::string& client_id = std::string());
    // Hand a create-or-update / a deletion to the synchroniser when it is
    // active; without a client id, a synchroniser or an active one, the
    // change stays local (logged). True when the change was handed on.
    // `seen_version`: what `_version_seen` gave when the editor of the change
    // opened; without it the change stands on the window's copy as it is now.
    // `follow_ups`: jobs that must wait until the server has taken the change
    // (run at once when it stays local; see MainWindow::_run_follow_ups); a
    // change refused, or dropped for the server's record, never runs them.
    // They are kept with the queued change, across a restart too.
    // A record the server's record rule refuses (name_rule::record_refusal) is
    // never sent: the user is told its name and field, false is returned and
    // no follow-up runs.
    bool _sync_push_entity(const std::string& entity_type, const Json& entity, const Json& seen_version = nullptr,
                           const Json& follow_ups = nullptr);
    // Whether the record rule refuses `entity`; a refusal is said (the record's
    // name and the field, in the server's words) and logged. Every door that
    // makes or changes a record asks it before anything is stored or sent:
    // `_sync_push_entity` always, and a door that uploads or keeps the record
    // locally first asks it before that.
    bool _record_refused(const std::string& entity_type, const Json& entity);
    // The one door of every deletion of a shared record. `seen`: what
    // `_version_seen` gave before any question or menu of the deletion (each
    // record its own), or SeenVersion::never_seen() for one the server never
    // had. `follow_ups`: jobs that must wait until the server has taken the
    // deletion (run at once when the deletion stays local); see push_entity_delete.
    bool _sync_push_delete(const std::string& entity_type, const Json& entity, const SeenVersion& seen,
                           const Json& follow_ups = nullptr);
    // The server version the window's copy of `entity` stands on now (null
    // without a synchroniser): an editor takes it as it opens, so that a
    // change laid under it meanwhile by a poll is not passed over.
    Json _version_seen(const Json& entity);
    // The same, as a deletion takes it.
    SeenVersion _seen_for_delete(const Json& entity) { return SeenVersion::of(_version_seen(entity)); }
    void new_project();
    void kullanici_projesini_yenile();
    // The window's project as one document (its keys in their fixed order, the
    // route statistics last).
    Json _build_project_data();
    // Replaces the window's project data by the document's; a document of the
    // wrong shape throws std::invalid_argument before anything is emptied.
    void _apply_project_data(const Json& document);
    // Drops from `stats` the older copy's entries (keyed by a route's name)
    // that no route of `routes` names. Entries kept under a route's id stay:
    // they leave only with their route in the store, as the server decides,
    // and the outputs show those of the routes held. A `stats` that is no map
    // is left as it is, for its readers to refuse.
    static void _stats_of_routes_held(Json& stats, const Json& routes);
    // Why a document cannot be applied; empty when it can.
    static std::string _document_shape_error(const Json& document);
    void _refresh_after_load(bool fit_view = false);
    void save_project();
    void load_project();
    void save_project_to_server();
    // The one check both Saves make first; true when it said something and the Save stops.
    bool _perf_kutusu_soyledi();
    void _on_server_save_done(bool success, const QString& message);
    // A document the server would refuse for its size: said, and false.
    bool _fits_the_server(const Json& doc);
    // A project a failed first Save made goes again, while no Save stored it.
    bool _drop_unsaved_project(const Json& project_id);
    void load_project_from_server();
    void _on_server_load_done(bool success, const QString& message, qint64 project_id, const QString& project_name);
    void _server_login_prompt();
    void clear_all_data_fixed();

    // Starts the synchroniser for the bound project at `after_id` and connects
    // its remote changes to the window once.
    void _start_project_sync(const Json& project_id, const Json& after_id, const char* log_what);
    // The records of a document by client id as the feed carries them,
    // {client_id: {entity_type, data}}; records without an id are left out.
    Json _document_records(const Json& document);
    // Writes a document as a local project file; the old file stays whole until
    // the new one is on disk. Throws on failure.
    static void _write_project_file(const QString& path, const Json& document);
    // Runs between the new file's write and its replacing the old one (tests).
    static inline std::function<void()> _before_project_file_replace;
    // Reads a local project file; throws with the reason on failure.
    static Json _read_project_file(const QString& path);

    // Told of every change handed to the two pushes, before their gates (tests).
    std::function<void(bool is_delete, const std::string& entity_type, const Json& entity)> _push_kaydi;
    ProjectPrompts _prompts;
    QPointer<_ServerIOWorker> _server_save_worker;
    QPointer<_ServerIOWorker> _server_load_worker;
    // Moves on whenever the window leaves what a server load was started for
    // (New, a local load, a user switch): a late answer of that load is dropped.
    quint64 _server_load_generation = 0;
    // The project's settings and route statistics as this window had them when
    // it last loaded or saved the project; null before the first.
    Json _settings_base;

protected:
    MainWindow& win();

private:
    bool _ask(const QString& title, const QString& text);
    // The same question with Yes as the default answer.
    bool _ask_yes_first(const QString& title, const QString& text);
    void _box(const QString& kind, const QString& title, const QString& text);
    // Leaves the bound server project: unbound, sync stopped, queue kept.
    void _leave_server_project();
    // True (with a status message) while a server save or load runs.
    bool _server_io_refused();
    bool _server_at_hand(const QString& offer_local, void (ProjectStoreMixin::*local)());
    // After a Save: the window holds the settings and route statistics stored
    // (`stored`), but for those it changed while the Save ran (from `sent`)
    // and those it had removed since `base` (what the Save counted from): a
    // section the user cleared stays cleared here until a load. It counts its
    // next changes from there.
    void _hold_stored_settings(const Json& sent, const Json& stored, const Json& base);
    // Leaves out of the document every record the record rule refuses (the
    // server keeps its own copy of one it holds and would take none of them), so
    // the rest of the project is saved; the first is told with its list, place
    // and field, and the user offered its editor to mend it. How many were left out.
    int _leave_out_refused(Json& doc);
    // Tells which settings a save stored over a colleague's newer ones.
    void _say_settings_overrode(const Json& both_changed);
};
