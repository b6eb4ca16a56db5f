#include "managers/project_store.h"

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/record_ids.h"
#include "utils/route_stats.h"
#include "utils/custom_shape.h"
#include "utils/name_rule.h"
#include "utils/values.h"
#include "views/defense.h"
#include "views/editor_dialogs.h"
#include "views/remote_project_view.h"

#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

MainWindow& ProjectStoreMixin::win() { return static_cast<MainWindow&>(*this); }

namespace {

logging::Logger& log() { return applog::logger(); }

std::string payload_text(const Json& v) { return v.is_string() ? v.get<std::string>() : json_text::compact(v); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The signed-in user's name; empty when nobody is signed in.
std::string user_of(const std::shared_ptr<store_link::StoreLink>& link) {
    if (!link) return std::string();
    const Json user = link->current_user();
    const Json& name = values::member(user, "username");
    return name.is_null() ? std::string() : values::text_of(name);
}

// Python's %s of the synchroniser's values, for its debug line.
std::string shown(const Json& v) { return v.is_null() ? std::string("None") : values::text_of(v); }

// Entity types a document keeps as lists of whole records.
const char* const HELD_LIST_TYPES[] = {"radar", "flight_route", "launch_point", "place", "obstacle",
                                       "custom_shape", "defense_system", "coverage"};

const char* const LIST_KEYS[] = {"radars", "flight_routes", "launch_points", "places", "obstacles",
                                 "custom_shapes", "defense_systems"};

// The record lists the document carries straight from the window, in the document's order.
const std::pair<const char*, Json MainWindow::*> WINDOW_LISTS[] = {
    {"radars", &MainWindow::radars},       {"flight_routes", &MainWindow::flight_routes},
    {"launch_points", &MainWindow::launch_points}, {"places", &MainWindow::places},
    {"obstacles", &MainWindow::obstacles}, {"custom_shapes", &MainWindow::custom_shapes}};

// Records a document holds without an identity (the demo seed's, those saved
// by an older copy or typed into a file) get one from what they hold, the
// same in every window that opens the document and on the server: the first
// edit anywhere then replaces that record instead of adding another. An older
// copy's coverage gets one too, and its detection point of no batch a batch of
// its own. A record that carries another's id (a merged or hand-edited file)
// gets its own, the first keeping it: the server keeps each id once.
void give_document_ids(MainWindow& w) {
    const std::vector<record_ids::Held> lists = {
        {"radar", &w.radars},   {"flight_route", &w.flight_routes}, {"launch_point", &w.launch_points},
        {"place", &w.places},   {"obstacle", &w.obstacles},         {"custom_shape", &w.custom_shapes},
        {"defense_system", w.defense_manager ? &w.defense_manager->systems : nullptr},
        {"coverage", &w.coverage_results}, {"detection", &w.detection_results}};
    // An older copy's result names no maker: it is the user's who opens it, as a run's is.
    const std::string user = user_of(w.store_link);
    for (const record_ids::Held& h : lists)
        if (h.list && std::string(h.type) != "detection")
            record_ids::give(h.type, *h.list, std::string(h.type) == "coverage" ? user : std::string());
    record_ids::give_batches(w.detection_results, user);
    if (record_ids::part_shared(lists)) log().info("[PROJE] Aynı kimliği taşıyan kayıtlara kendi kimlikleri verildi");
}

// Empties the window's records and results, the route statistics among them;
// the ballistic results' server ids stay.
void empty_project_data(MainWindow& w) {
    w.global_analysis_queue = Json::array();
    for (Json* m : {&w.radars, &w.flight_routes, &w.flight_path, &w.launch_points, &w.places, &w.obstacles,
                    &w.custom_shapes, &w.detection_results, &w.coverage_results, &w.ballistic_path})
        *m = Json::array();
    w.ballistic_results = Json::object();
    w.flight_results = Json::object();
    if (w.defense_manager) w.defense_manager->systems = Json::array();
}

void update_side_lists(MainWindow& w) {
    w.update_radar_list();
    w.update_route_list();
    w.update_flight_list();
    w.update_launch_points_list();
    w.update_ballistic_list();
    if (w.defense_manager) w.defense_manager->update_defense_list();
}

// The window bound to no server project: its title names only the program.
void show_no_server_project(MainWindow& w) {
    w.current_server_project_id = nullptr;
    w._current_project_name.clear();
    w.setWindowTitle(qs("KIRVO-Tarvisk " + values::text_of(config::get("APP_VERSION").value_or(Json("")))));
}

// A server project bound without a synchroniser gets one: its changes flow from now on.
void ensure_replica_control(MainWindow& w) {
    if (w.replica_control) return;
    w._db_authenticated = true;
    w._init_replica_control();
}

// A save's temporary left by a kill goes at the next save or open of its file.
// A live save writes its temporary in one go and replaces the file right after,
// so its temporary is seconds old; five minutes also covers a slow share's
// flush and a share's clock a little behind ours. Kept too long, one costs only
// disk space until a later save.
constexpr std::chrono::minutes STALE_SAVE_TEMPORARY{5};

void sweep_save_temporaries(const QString& path) {
    guard::run("[PROJE] Geçici dosyalar taranamadı: ", [&] {
        const auto swept = helpers::remove_stale_save_temporaries(path, STALE_SAVE_TEMPORARY);
        for (const QString& f : swept.removed)
            log().info("[PROJE] Yarım kalmış kaydın geçici dosyası silindi: " + f.toStdString());
        for (const QString& f : swept.failed)
            log().warning("[PROJE] Yarım kalmış kaydın geçici dosyası silinemedi: " + f.toStdString());
    }, &log());
}

// Starts a server call's worker, kept in `slot` while it runs; `done` gets its
// answer on the window thread.
template <class Done>
void start_server_io(MainWindow& w, QPointer<_ServerIOWorker>& slot, _ServerIOWorker* worker, Done done) {
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(worker, &_ServerIOWorker::finished_signal, &w, std::move(done));
    slot = worker;
    worker->start();
}

}  // namespace

// ---- server job worker ----

_ServerIOWorker::_ServerIOWorker(QString operation, std::shared_ptr<store_link::StoreLink> store_link, Json project_id,
                                 Json data, Json settings_base)
    : _operation(std::move(operation)), _store_link(std::move(store_link)), _project_id(std::move(project_id)),
      _data(std::move(data)), _settings_base(std::move(settings_base)) {}

namespace {

std::string field(const Json& m, const char* key) {
    const Json& v = values::member(m, key);
    return v.is_null() ? std::string() : values::text_of(v);
}

// Where a document keeps the records of an entity type held in a list: (the
// map holding it, empty for the top, its key); none for the other types.
std::optional<std::pair<const char*, const char*>> list_place(const std::string& type) {
    static const std::map<std::string, std::pair<const char*, const char*>> places = {
        {"radar", {"", "radars"}},
        {"flight_route", {"", "flight_routes"}},
        {"launch_point", {"", "launch_points"}},
        {"place", {"", "places"}},
        {"obstacle", {"", "obstacles"}},
        {"custom_shape", {"", "custom_shapes"}},
        {"defense_system", {"", "defense_systems"}},
        {"coverage", {"analysis", "coverages"}},
        {"detection", {"analysis", "detections"}}};
    auto it = places.find(type);
    if (it == places.end()) return std::nullopt;
    return it->second;
}

const Json& document_list(const Json& doc, const std::string& type) {
    static const Json none;
    const auto at = list_place(type);
    if (!at) return none;
    const Json& holder = *at->first ? values::member(doc, at->first) : doc;
    return values::member(holder, at->second);
}

// The same list, made when missing; null for a type held in no list.
Json* document_list(Json& doc, const std::string& type) {
    const auto at = list_place(type);
    if (!at) return nullptr;
    Json* holder = &doc;
    if (*at->first) {
        if (!doc.contains(at->first) || !doc[at->first].is_object()) doc[at->first] = Json::object();
        holder = &doc[at->first];
    }
    if (!holder->contains(at->second) || !(*holder)[at->second].is_array()) (*holder)[at->second] = Json::array();
    return &(*holder)[at->second];
}

// Records with a change the server has not taken are not the project's yet:
// a saved document leaves them out, and the server's state of them stays.
void leave_out_unsettled(Json& doc, const Json& unsettled) {
    for (const Json& u : unsettled) {
        const std::string type = field(u, "entity_type"), cid = field(u, "client_id");
        if (cid.empty()) continue;
        if (type == "ballistic_result") {
            if (const std::string key = field(u, "key"); !key.empty() && doc.contains("ballistic_results") &&
                                                         doc["ballistic_results"].is_object())
                doc["ballistic_results"].erase(key);
            continue;
        }
        if (!list_place(type) || !document_list(std::as_const(doc), type).is_array()) continue;
        Json& list = *document_list(doc, type);
        Json kept = Json::array();
        for (Json& r : list)
            if ((type == "detection" ? field(r, "_task_id") : ProjectStoreMixin::_record_cid(r)) != cid)
                kept.push_back(std::move(r));
        list = std::move(kept);
    }
}

}  // namespace

Json _ServerIOWorker::_merge_settings(Json& doc, const Json& stored, const Json& base) {
    Json both = Json::object();
    if (!doc.is_object()) return both;
    for (const char* section : {"perf_params", "flight_results"}) {
        const Json& theirs = values::member(stored, section);
        if (!theirs.is_object()) continue;  // the server holds none: this window's go
        const Json& was = values::member(base, section);
        const Json mine = doc.contains(section) && doc[section].is_object() ? doc[section] : Json::object();
        Json out = theirs;
        for (auto it = mine.begin(); it != mine.end(); ++it) {
            const std::string& k = it.key();
            auto t = theirs.find(k);
            if (t != theirs.end() && *t == it.value()) continue;
            // Unknown where the window started: what it holds is its own.
            const bool mine_changed = !was.is_object() || !was.contains(k) || was.at(k) != it.value();
            // Unchanged here, it is the server's word: its value, or gone when the server dropped it.
            if (!mine_changed) continue;
            out[k] = it.value();
            if (t == theirs.end()) continue;
            const bool theirs_changed = was.is_object() && (!was.contains(k) || was.at(k) != *t);
            if (theirs_changed && std::string(section) == "perf_params")
                both[k] = Json{{"mine", it.value()}, {"theirs", *t}};
        }
        doc[section] = std::move(out);
    }
    return both;
}

void _ServerIOWorker::run() {
    bool ok = false;
    QString text;
    guard::run(
        "ServerIOWorker hatası: ",
        [&] {
            if (!_store_link) throw std::runtime_error("sunucu istemcisi yok");
            if (_operation == "save") {
                // Merged with the sections stored last and sent naming them: when
                // another Save was stored meanwhile, read again and merged again.
                const Json mine{{"perf_params", values::member(_data, "perf_params")},
                                {"flight_results", values::member(_data, "flight_results")}};
                for (int attempt = 1;; ++attempt) {
                    auto [lok, stored] = _store_link->load_project_sections(_project_id);
                    if (!lok) {
                        text = qs(payload_text(stored));
                        return;
                    }
                    for (const char* section : {"perf_params", "flight_results"}) _data[section] = mine[section];
                    // A project stored by an older copy keeps them by route name: as this window keeps them.
                    if (stored.is_object() && stored.contains("flight_results"))
                        route_stats::key_by_route(stored["flight_results"], values::member(_data, "flight_routes"), false);
                    Json both;
                    if (_settings_base.is_object()) both = _merge_settings(_data, stored, _settings_base);
                    // Statistics of a route this window does not hold (a colleague's not
                    // polled yet, one left out for its queued edit) stay: the server drops
                    // them only with their route.
                    if (const Json& rev = values::member(stored, "document_revision"); rev.is_number_integer())
                        _data["document_revision"] = rev;
                    store_link::Refusal refusal;
                    const auto [sok, ans] = _store_link->save_project(_project_id, _data, &refusal);
                    if (!sok && refusal.code == "DOCUMENT_CHANGED" && attempt < SAVE_TRIES) {
                        log().info("[PROJE] Kayıt sürerken başka bir kayıt saklandı; ayarlar yeniden birleştiriliyor (" +
                                   std::to_string(attempt) + ". deneme)");
                        continue;
                    }
                    ok = sok;
                    text = sok ? QString("OK") : qs(payload_text(ans));
                    if (sok && both.is_object() && !both.empty())
                        emit settings_overrode(qs(json_text::compact(both, false)));
                    if (sok)
                        emit settings_stored(qs(json_text::compact(
                            Json{{"perf_params", values::member(_data, "perf_params")},
                                 {"flight_results", values::member(_data, "flight_results")}},
                            false)));
                    break;
                }
            } else {
                const auto [lok, ans] = _store_link->load_project(_project_id);
                ok = lok;
                text = qs(lok ? json_text::compact(ans, false) : payload_text(ans));
            }
        },
        &log(), [&](const std::string& what) {
            ok = false;
            text = qs(what);
        });
    emit finished_signal(ok, text);
}

// ---- dialogs ----

bool ProjectStoreMixin::_ask(const QString& title, const QString& text) {
    if (_prompts.ask_yes_no) return _prompts.ask_yes_no(title, text);
    return win().ask_yes_no(title, text);
}

bool ProjectStoreMixin::_ask_yes_first(const QString& title, const QString& text) {
    if (_prompts.question) return _prompts.question(title, text);
    return QMessageBox::question(&win(), title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

void ProjectStoreMixin::_box(const QString& kind, const QString& title, const QString& text) {
    if (_prompts.box) return _prompts.box(kind, title, text);
    if (kind == "critical")
        QMessageBox::critical(&win(), title, text);
    else if (kind == "warning")
        QMessageBox::warning(&win(), title, text);
    else
        QMessageBox::information(&win(), title, text);
}

// ---- document ----

Json ProjectStoreMixin::_build_project_data() {
    MainWindow& w = win();
    Json doc = Json::object();
    for (const auto& [key, member] : WINDOW_LISTS) doc[key] = w.*member;
    doc["defense_systems"] = w.defense_manager ? w.defense_manager->systems : Json::array();
    doc["ballistic_results"] = w.ballistic_results;
    doc["perf_params"] = w.perf;
    Json analysis = Json::object();
    analysis["detections"] = w.detection_results;
    analysis["coverages"] = w.coverage_results;
    doc["analysis"] = std::move(analysis);
    // The route statistics the exports read: a report after a reload is the report before it.
    doc["flight_results"] = w.flight_results.is_object() ? w.flight_results : Json::object();
    return doc;
}

void ProjectStoreMixin::_stats_of_routes_held(Json& stats, const Json& routes) {
    if (!stats.is_object() || stats.empty()) return;
    std::set<std::string> names;
    if (routes.is_array())
        for (const Json& r : routes)
            if (const Json& n = values::member(r, "name"); !n.is_null()) names.insert(values::text_of(n));
    Json kept = Json::object();
    for (auto it = stats.begin(); it != stats.end(); ++it)
        if (!route_stats::carried_id(it.value()).empty() || names.count(it.key())) kept[it.key()] = std::move(it.value());
    stats = std::move(kept);
}

std::string ProjectStoreMixin::_document_shape_error(const Json& doc) {
    if (!doc.is_object()) return "proje belgesi bir nesne değil";
    for (const char* key : LIST_KEYS) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null()) continue;
        if (!it->is_array()) return std::string("'") + key + "' bir liste değil";
        for (const Json& r : *it)
            if (!r.is_object()) return std::string("'") + key + "' içinde kayıt olmayan öğe var";
    }
    for (const char* key : {"ballistic_results", "perf_params", "analysis", "flight_results"}) {
        auto it = doc.find(key);
        if (it != doc.end() && !it->is_null() && !it->is_object()) return std::string("'") + key + "' bir nesne değil";
    }
    if (auto a = doc.find("analysis"); a != doc.end() && a->is_object()) {
        for (const char* key : {"detections", "coverages"}) {
            auto it = a->find(key);
            if (it != a->end() && !it->is_null() && !it->is_array())
                return std::string("'analysis/") + key + "' bir liste değil";
        }
    }
    return std::string();
}

void ProjectStoreMixin::_apply_project_data(const Json& document) {
    if (const std::string why = _document_shape_error(document); !why.empty()) throw std::invalid_argument(why);
    MainWindow& w = win();
    auto list = [&](const char* key) {
        auto it = document.find(key);
        return it != document.end() && it->is_array() ? *it : Json::array();
    };
    empty_project_data(w);
    // Server ids of another project's results would withdraw the wrong records.
    w._balistik_sonuc_meta = Json::object();
    for (const auto& [key, member] : WINDOW_LISTS) w.*member = list(key);
    if (w.defense_manager && document.contains("defense_systems")) w.defense_manager->systems = list("defense_systems");
    if (auto b = document.find("ballistic_results"); b != document.end() && b->is_object())
        for (auto it = b->begin(); it != b->end(); ++it) w.ballistic_results[it.key()] = it.value();
    if (auto pp = document.find("perf_params"); pp != document.end() && pp->is_object()) {
        if (!w.perf.is_object()) w.perf = Json::object();
        for (auto it = pp->begin(); it != pp->end(); ++it) w.perf[it.key()] = it.value();
        w.fill_perf_boxes();
    }
    if (auto a = document.find("analysis"); a != document.end() && a->is_object()) {
        if (auto d = a->find("detections"); d != a->end() && d->is_array()) w.detection_results = *d;
        if (auto c = a->find("coverages"); c != a->end() && c->is_array()) w.coverage_results = *c;
    }
    give_document_ids(w);
    // A document from before the statistics were kept has none: no route card until the next run.
    auto fr = document.find("flight_results");
    w.flight_results = fr != document.end() && fr->is_object() ? *fr : Json::object();
    // An older copy's are keyed by a route's name: given that route's id once, here.
    route_stats::key_by_route(w.flight_results, w.flight_routes, false);
}

void ProjectStoreMixin::_refresh_after_load(bool fit_view) {
    MainWindow& w = win();
    w.page().clear_all_analysis_results();
    update_side_lists(w);
    w.visualize_full_scene(fit_view);
    if (w.detection_results.is_array() && !w.detection_results.empty())
        w.page().visualize_detections(w.detection_results);
    // The loaded coverages are drawn too, merged when several, as after their run.
    if (w.coverage_results.is_array() && !w.coverage_results.empty()) w._kapsamalari_yeniden_ciz();
}

// ---- entity stamps and pushes ----

std::string ProjectStoreMixin::_record_cid(const Json& record) {
    const Json& meta = values::member(record, "_meta");
    const Json& id = values::member(meta, "client_id");
    return id.is_null() ? std::string() : values::text_of(id);
}

std::string ProjectStoreMixin::_make_client_id(const std::string& entity_type) {
    // All 128 bits: ids are matched across clients and a whole project's life.
    return entity_type + "_" + helpers::uuid_hex(32);
}

void ProjectStoreMixin::_attach_meta(Json& entity, const std::string& entity_type, const std::string& client_id) {
    if (!entity.is_object()) throw std::invalid_argument("_attach_meta: kayıt bir eşlem değil");
    // A record without a `_meta` map (none, or null from an older file) gets one.
    if (!entity.contains("_meta") || !entity["_meta"].is_object()) entity["_meta"] = Json::object();
    Json& meta = entity["_meta"];
    if (values::is_blank(values::member(meta, "client_id")))
        meta["client_id"] = !client_id.empty() ? client_id : _make_client_id(entity_type);
    const std::string user = user_of(win().store_link);
    const std::string now = QDateTime::currentDateTimeUtc().toString("yyyy-MM-ddTHH:mm:ss").toStdString();
    if (values::is_blank(values::member(meta, "created_by"))) {
        meta["created_by"] = user;
        meta["created_at"] = now;
    }
    meta["modified_by"] = user;
    meta["modified_at"] = now;
}

namespace {
// The synchroniser a change goes to, or null once the gate that stops it has
// been logged. Only the entity push names the synchroniser's state.
ReplicaControl* push_gate(ReplicaControl* rc, const std::string& op, const std::string& cid, bool say_state) {
    if (cid.empty()) {
        log().warning("[SYNC] " + op + ": client_id yok, atlanıyor");
        return nullptr;
    }
    if (!rc) {
        log().debug("[SYNC] " + op + ": replica_control yok");
        return nullptr;
    }
    if (!rc->is_active()) {
        const std::string state = say_state ? " (project_id=" + shown(rc->project_id()) +
                                                  ", enabled=" + (rc->enabled() ? "True" : "False") + ")"
                                            : std::string();
        log().debug("[SYNC] " + op + ": replica_control aktif değil" + state);
        return nullptr;
    }
    return rc;
}
}  // namespace

namespace {
// A result is an analysis's: the names it holds are copies of the records it met.
bool is_result_type(const std::string& entity_type) {
    return entity_type == "coverage" || entity_type == "detection" || entity_type == "ballistic_result";
}

// A record's name as its list shows it (a drawing keeps it in its properties).
std::string record_name(const std::string& entity_type, const Json& record) {
    if (entity_type == "custom_shape") return custom_shape::name_of(record);
    const Json& n = values::member(record, "name");
    return n.is_string() ? n.get<std::string>() : std::string();
}
}  // namespace

bool ProjectStoreMixin::_record_refused(const std::string& entity_type, const Json& entity) {
    const auto said = name_rule::record_refusal(entity_type, entity);
    if (!said) return false;
    const std::string name = record_name(entity_type, entity);
    log().warning("[SYNC] Kayıt kuralına uymayan kayıt gönderilmedi: " + entity_type + " / " + _record_cid(entity) +
                  ": " + *said);
    _box("warning", "Kayıt Gönderilmedi",
         (name.empty() ? QString("Kayıt") : "“" + values::shown(name) + "”") +
             " sunucuya gönderilmedi; sunucu bu kaydı saklamaz:\n\n" + values::shown(*said) +
             (is_result_type(entity_type)
                  ? "\n\nSonuç, bu adı adın geldiği kayıttan almış: o kaydı düzeltip analizi yeniden çalıştırın."
                  : "\n\nAlanı düzeltip kaydı yeniden kaydedin."));
    return true;
}

namespace {

// A result record the rule refuses, as the server takes it from a document.
struct RefusedResult {
    std::string said;
    QString what;  // how the user knows it: "Balistik sonuç “FN-1”"
};

QString launch_point_named(const MainWindow& w, const std::string& key) {
    if (w.launch_points.is_array())
        for (const Json& lp : w.launch_points)
            if (const Json& id = values::member(lp, "id"); !id.is_null() && values::text_of(id) == key)
                return "“" + values::shown(values::text_of(values::member(lp, "name"))) + "”";
    return "“" + values::shown(key) + "”";
}

// Leaves out of the document's results each record the rule refuses, held to
// the rule as the server takes them from a document: each coverage, each
// detection batch (the points of one task) and each point of no batch, each
// launch point's trajectory. They are the analyses' copies of names they met
// (an air-defence system's, a radar's): mended there, the next run carries the
// mended name.
std::vector<RefusedResult> leave_out_refused_results(const MainWindow& w, Json& doc) {
    std::vector<RefusedResult> out;
    const auto refused = [&](const char* type, const Json& data, const std::string& kayit, QString what) {
        const auto said = name_rule::record_refusal(type, data, kayit);
        if (!said) return false;
        log().warning("[PROJE] Kayıt kuralına uymayan sonuç sunucuya kaydedilmedi: " + *said);
        out.push_back({*said, std::move(what)});
        return true;
    };
    if (!doc.is_object()) return out;
    if (Json* a = doc.contains("analysis") && doc["analysis"].is_object() ? &doc["analysis"] : nullptr) {
        if (Json* covs = a->contains("coverages") && (*a)["coverages"].is_array() ? &(*a)["coverages"] : nullptr) {
            Json kept = Json::array();
            for (std::size_t i = 0; i < covs->size(); ++i) {
                const Json& c = (*covs)[i];
                const std::string radar = values::text_of(values::member(c, "radar_name"));
                if (!refused("coverage", c, "analysis.coverages listesinin " + std::to_string(i + 1) + ". kaydının",
                             "Kapsama sonucu" + (radar.empty() ? QString() : " “" + values::shown(radar) + "”")))
                    kept.push_back(c);
            }
            *covs = std::move(kept);
        }
        if (Json* points = a->contains("detections") && (*a)["detections"].is_array() ? &(*a)["detections"] : nullptr) {
            // A batch is the points one task made, numbered in the order their tasks first appear. Each
            // point is asked in place (its task's id and maker as the batch carries them); only a refused
            // batch is made, to be named as the server names it.
            std::map<std::string, std::size_t> ordinal;
            std::set<std::string> refused_tasks;
            std::set<std::size_t> dropped;
            for (std::size_t i = 0; i < points->size(); ++i) {
                const Json& p = (*points)[i];
                const std::string task = field(p, "_task_id");
                if (task.empty()) {
                    if (refused("detection", p, "analysis.detections listesinin " + std::to_string(i + 1) + ". noktasının",
                                "Tespit noktası"))
                        dropped.insert(i);
                    continue;
                }
                const std::size_t n = ordinal.emplace(task, ordinal.size() + 1).first->second;
                if (refused_tasks.count(task)) continue;
                if (!name_rule::record_fault("detection", p) && !name_rule::identifier_fault(task) &&
                    !name_rule::identifier_fault(field(p, "_task_by")))
                    continue;
                Json b{{"points", Json::array()}, {"_meta", {{"client_id", task}}}};
                if (const std::string by = field(p, "_task_by"); !by.empty()) b["_meta"]["created_by"] = by;
                for (const Json& q : *points)
                    if (field(q, "_task_id") == task) b["points"].push_back(StudyControlMixin::_tespit_noktasi_gonderilen(q));
                b["count"] = b["points"].size();
                if (refused("detection", b, "analysis.detections listesinin " + std::to_string(n) + ". kaydının",
                            QString("Tespit sonucu (%1 nokta)").arg(b["points"].size())))
                    refused_tasks.insert(task);
            }
            if (!dropped.empty() || !refused_tasks.empty()) {
                Json kept = Json::array();
                for (std::size_t i = 0; i < points->size(); ++i)
                    if (!dropped.count(i) && !refused_tasks.count(field((*points)[i], "_task_id")))
                        kept.push_back(std::move((*points)[i]));
                *points = std::move(kept);
            }
        }
    }
    if (Json* results = doc.contains("ballistic_results") && doc["ballistic_results"].is_object() ? &doc["ballistic_results"]
                                                                                                 : nullptr) {
        std::vector<std::string> gone;
        for (auto it = results->begin(); it != results->end(); ++it) {
            const Json& entry = it.value();
            const std::string own = entry.is_object() ? record_ids::of(entry) : std::string();
            Json data = entry.is_object() ? entry : Json{{"trajectory_points", entry}};
            data["lp_id"] = it.key();
            if (!data.contains("_meta") || !data["_meta"].is_object()) data["_meta"] = Json::object();
            data["_meta"]["client_id"] = own.empty() ? "ballistic_result_" + it.key() : own;
            if (refused("ballistic_result", data, "ballistic_results." + it.key() + " kaydının",
                        "Balistik sonuç " + launch_point_named(w, it.key())))
                gone.push_back(it.key());
        }
        for (const std::string& k : gone) results->erase(k);
    }
    return out;
}

}  // namespace

int ProjectStoreMixin::_leave_out_refused(Json& doc) {
    struct Refused {
        std::string type, said;
        Json record;
    };
    std::vector<Refused> refused;
    for (const char* list : LIST_KEYS) {
        if (!doc.is_object() || !doc.contains(list) || !doc[list].is_array()) continue;
        std::string type;
        for (const char* t : HELD_LIST_TYPES)
            if (const auto at = list_place(t); at && std::string(at->second) == list) type = t;
        Json kept = Json::array();
        const Json& records = doc[list];
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto said = name_rule::record_refusal(type, records[i],
                                                        std::string(list) + " listesinin " + std::to_string(i + 1) + ". kaydının");
            if (!said) {
                kept.push_back(records[i]);
                continue;
            }
            log().warning("[PROJE] Kayıt kuralına uymayan kayıt sunucuya kaydedilmedi: " + *said);
            refused.push_back({type, *said, records[i]});
        }
        doc[list] = std::move(kept);
    }
    const std::vector<RefusedResult> results = leave_out_refused_results(win(), doc);
    if (refused.empty() && results.empty()) return 0;
    // A result copies a name from the record it met: the record is what is mended.
    const QString of_results =
        results.empty() ? QString()
                        : QString("\n\nAnaliz sonuçlarından %1 tanesi de kaydedilmedi; %2: %3.\nSonuç, kuralın kabul etmediği "
                                  "bir adı, adın geldiği kayıttan almış: o kayıt düzeltilip analiz yeniden çalıştırılınca "
                                  "yeni sonuç düzeltilmiş adı taşır ve sunucuya gider.")
                              .arg(results.size())
                              .arg(results.front().what, values::shown(results.front().said));
    if (refused.empty()) {
        _box("warning", "Kayıt Kaydedilmedi",
             "Sunucunun saklamayacağı sonuçlar kaydedilmedi. Projenin geri kalanı kaydediliyor." + of_results);
        return static_cast<int>(results.size());
    }
    const Refused& first = refused.front();
    const std::string name = record_name(first.type, first.record);
    const QString more = refused.size() > 1 ? QString("\n\n(ve %1 kayıt daha; hepsi günlükte)").arg(refused.size() - 1) : QString();
    const QString text = "Bu kayıt sunucuya kaydedilmedi: sunucu onu saklamaz. Projenin geri kalanı kaydediliyor.\n\n" +
                         (name.empty() ? QString("Kayıt") : "“" + values::shown(name) + "”") + ": " +
                         values::shown(first.said) + more + of_results +
                         "\n\nKaydı düzeltince sunucuya gider. Kaydı şimdi açmak ister misiniz?";
    if (_ask("Kayıt Kaydedilmedi", text)) win()._open_record_to_mend(first.type, first.record);
    return static_cast<int>(refused.size() + results.size());
}

bool ProjectStoreMixin::_sync_push_entity(const std::string& entity_type, const Json& entity, const Json& seen_version,
                                          const Json& follow_ups) {
    if (_record_refused(entity_type, entity)) return false;
    if (_push_kaydi) _push_kaydi(false, entity_type, entity);
    const std::string cid = _record_cid(entity);
    ReplicaControl* rc = push_gate(win().replica_control.data(), "_sync_push_entity", cid, true);
    if (rc) log().info("[SYNC] Entity push: " + entity_type + " / " + cid);
    if (rc && rc->push_entity_change(entity_type, cid, entity, seen_version, follow_ups)) return true;
    // Nothing on a server waits for it: what follows the change follows now.
    win()._run_follow_ups(follow_ups);
    win()._say_kept_here_only(entity_type, entity);
    return false;
}

Json ProjectStoreMixin::_version_seen(const Json& entity) {
    ReplicaControl* rc = win().replica_control.data();
    const std::string cid = entity.is_object() ? _record_cid(entity) : std::string();
    return rc && !cid.empty() ? rc->version_seen(cid, entity) : Json();
}

bool ProjectStoreMixin::_sync_push_delete(const std::string& entity_type, const Json& entity, const SeenVersion& seen,
                                          const Json& follow_ups) {
    if (_push_kaydi) _push_kaydi(true, entity_type, entity);
    const std::string cid = _record_cid(entity);
    ReplicaControl* rc = push_gate(win().replica_control.data(), "_sync_push_delete", cid, false);
    if (rc) log().info("[SYNC] Entity delete: " + entity_type + " / " + cid);
    if (rc && rc->push_entity_delete(entity_type, cid, seen, entity, follow_ups)) return true;
    // Nothing on a server waits for it: what follows the deletion follows now.
    win()._run_follow_ups(follow_ups);
    return false;
}

// ---- local files ----

void ProjectStoreMixin::_leave_server_project() {
    MainWindow& w = win();
    ++_server_load_generation;
    if (w.current_server_project_id.is_null() && !(w.replica_control && w.replica_control->is_active())) return;
    if (w.replica_control) {
        QObject::disconnect(w.replica_control.data(), &ReplicaControl::remote_changes_detected, &w, nullptr);
        w.replica_control->stop_sync();
    }
    log().info("[PROJE] Sunucu projesinden ayrıldı: id=" + shown(w.current_server_project_id));
    show_no_server_project(w);
}

void ProjectStoreMixin::new_project() {
    MainWindow& w = win();
    if (!_ask("Yeni Proje", "Yeni bir proje oluşturulacak.\nMevcut veriler silinecek.\n\nDevam etmek istiyor musunuz?"))
        return;
    // The question says all data goes: obstacles and drawn shapes too.
    empty_project_data(w);
    w.last_drawn_shape = nullptr;
    // The records are gone here only: the team's server project keeps them.
    _leave_server_project();
    _refresh_after_load();  // no detections are left to draw
    if (w.progress) w.progress->setFormat("Yeni proje oluşturuldu");
}

void ProjectStoreMixin::_write_project_file(const QString& path, const Json& document) {
    json_text::Style st;
    st.indent = 2;
    st.ensure_ascii = false;
    const std::string text = json_text::dumps(document, st);  // an encoding failure throws before any file is touched
    sweep_save_temporaries(path);
    helpers::write_file_whole(path, text, _before_project_file_replace);
}

Json ProjectStoreMixin::_read_project_file(const QString& path) {
    sweep_save_temporaries(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
    const QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) throw std::runtime_error("dosya bir bayt sırası işaretiyle başlıyor");
    json_text::ParseOptions po;
    po.allow_bom = false;
    po.allow_nan = true;
    return json_text::loads(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), po);
}

void ProjectStoreMixin::save_project() {
    MainWindow& w = win();
    if (_perf_kutusu_soyledi()) return;
    const QString path = _prompts.save_file ? _prompts.save_file("Kaydet")
                                            : QFileDialog::getSaveFileName(&w, "Kaydet", "", "JSON (*.json)");
    if (path.isEmpty()) return;
    const Json doc = _build_project_data();
    try {
        _write_project_file(path, doc);
    } catch (const std::exception& e) {
        _box("critical", "Hata", qs(std::string("Kaydetme hatası: ") + e.what()));
        return;
    }
    const QString name = QFileInfo(path).fileName();
    if (w.progress) w.progress->setFormat("Proje kaydedildi: " + name);
    _box("information", "Kayıt", "Proje kaydedildi:\n" + name);
}

void ProjectStoreMixin::load_project() {
    MainWindow& w = win();
    if (!_ask("Proje Aç", "Yeni bir proje yüklenecek.\nMevcut veriler silinecek.\n\nDevam etmek istiyor musunuz?"))
        return;
    const QString path = _prompts.open_file ? _prompts.open_file("Aç")
                                            : QFileDialog::getOpenFileName(&w, "Aç", "", "JSON (*.json)");
    if (path.isEmpty()) return;
    Json doc;
    try {
        doc = _read_project_file(path);
        // A file of the wrong shape is refused before anything is emptied.
        if (const std::string why = _document_shape_error(doc); !why.empty()) throw std::runtime_error(why);
    } catch (const std::exception& e) {
        _box("critical", "Hata", qs(std::string("Dosya okunamadı:\n") + e.what()));
        return;
    }
    _leave_server_project();
    _apply_project_data(doc);
    _refresh_after_load(true);
    const QString name = QFileInfo(path).fileName();
    if (w.progress) w.progress->setFormat("Proje yüklendi: " + name);
    _box("information", "Proje", "Proje yüklendi:\n" + name);
    log().info("[PROJE] Yüklendi: " + path.toStdString());
}

void ProjectStoreMixin::clear_all_data_fixed() {
    MainWindow& w = win();
    if (!_ask("Veri Temizle", "Tüm analiz sonuçları haritadan silinecek.\nDevam etmek istiyor musunuz?")) return;
    w.detection_results = Json::array();
    w.coverage_results = Json::array();
    w.flight_results = Json::object();
    w.merged_layer_visibility = Json::object();
    if (w.dem_cache) w.dem_cache->clear();
    w.page().clear_all_analysis_results_and_detections();
    // All results means the ballistic ones too; like the others, their server records stay.
    w.clear_ballistic_path(nullptr);
    w.statusBar()->showMessage("Analiz sonuçları temizlendi.");
}

// ---- server projects ----

void ProjectStoreMixin::_start_project_sync(const Json& project_id, const Json& after_id, const char* log_what) {
    MainWindow& w = win();
    if (!w.replica_control) return;
    const std::string user = user_of(w.store_link);
    QObject::disconnect(w.replica_control.data(), &ReplicaControl::remote_changes_detected, &w, nullptr);
    w.replica_control->start_sync(project_id, nullptr, user, after_id);
    MainWindow* wp = &w;
    QObject::connect(w.replica_control.data(), &ReplicaControl::remote_changes_detected, &w, [wp](const Json& c) {
        guard::run("Uzak değişiklikler işlenemedi: ", [&] { wp->_on_remote_changes(c); });
    });
    // The window holds what the server gave it (a load) or what it is about to
    // write there (a new project): the server's records the run starts on.
    w.replica_control->hold_server_records(_document_records(_build_project_data()));
    _settings_base = Json{{"perf_params", w.perf}, {"flight_results", w.flight_results}};
    log().info(std::string("[SYNC] Delta sync başlatıldı (") + log_what + "): project=" + shown(project_id) +
               ", user=" + user);
}

Json ProjectStoreMixin::_document_records(const Json& doc) {
    MainWindow& w = win();
    Json out = Json::object();
    auto put = [&](const std::string& type, const std::string& cid, Json data) {
        if (!cid.empty() && data.is_object() && !data.empty())
            out[cid] = Json{{"entity_type", type}, {"data", std::move(data)}};
    };
    for (const char* type : HELD_LIST_TYPES) {
        const Json& list = document_list(doc, type);
        if (!list.is_array()) continue;
        for (const Json& r : list) put(type, _record_cid(r), r);
    }
    // A detection record is its batch: the points that came with one task.
    std::map<std::string, Json> batches;
    if (const Json& points = document_list(doc, "detection"); points.is_array())
        for (const Json& p : points) {
            const std::string task = field(p, "_task_id");
            if (task.empty()) continue;
            Json& b = batches[task];
            if (b.is_null()) {
                b = Json{{"points", Json::array()}, {"_meta", {{"client_id", task}}}};
                if (const std::string by = field(p, "_task_by"); !by.empty()) b["_meta"]["created_by"] = by;
            }
            b["points"].push_back(StudyControlMixin::_tespit_noktasi_gonderilen(p));
        }
    for (auto& [task, b] : batches) {
        b["count"] = b["points"].size();
        put("detection", task, std::move(b));
    }
    if (const Json& results = values::member(doc, "ballistic_results"); results.is_object())
        for (auto it = results.begin(); it != results.end(); ++it) {
            Json e = w.result_entity(it.key(), it.value());
            e["trajectory_points"] = it.value();
            // Named before the record moves: an argument's order of evaluation is not fixed.
            const std::string cid = _record_cid(e);
            put("ballistic_result", cid, std::move(e));
        }
    return out;
}

// A server save or load goes on only with a signed-in client; without a client
// the user may take the local file instead.
bool ProjectStoreMixin::_server_at_hand(const QString& offer_local, void (ProjectStoreMixin::*local)()) {
    MainWindow& w = win();
    if (!w.store_link) {
        if (_ask_yes_first("Sunucu Bağlantısı Yok", offer_local)) (this->*local)();
        return false;
    }
    if (_server_io_refused()) return false;
    if (!w.store_link->is_authenticated()) {
        _server_login_prompt();
        if (!w.store_link->is_authenticated()) return false;
    }
    return true;
}

bool ProjectStoreMixin::_perf_kutusu_soyledi() {
    // Both Saves, before anything is asked: a number half-typed in the
    // Performance dock is taken as leaving its box would take it, and one held
    // at a bound is said and stops the Save, so the file or the server gets
    // what the box shows.
    return win()._performans_kutusu_soyledi(QStringLiteral("\nCheck the value and press Save again."));
}

void ProjectStoreMixin::save_project_to_server() {
    MainWindow& w = win();
    if (_perf_kutusu_soyledi()) return;
    if (!_server_at_hand("Sunucu veritabanına bağlantı kurulamadı.\nYerel dosyaya kaydetmek ister misiniz?",
                         &ProjectStoreMixin::save_project))
        return;
    // What the server cannot take is said before anything is made or sent.
    Json doc = _build_project_data();
    if (!_fits_the_server(doc)) return;
    Json target = w.current_server_project_id;
    const bool made = target.is_null();
    if (made) {
        const std::optional<QString> typed =
            _prompts.text_input ? _prompts.text_input("Proje Adı", "Sunucuya kaydedilecek proje adı:") : [&] {
                bool ok = false;
                const QString t = QInputDialog::getText(&w, "Proje Adı", "Sunucuya kaydedilecek proje adı:",
                                                        QLineEdit::Normal, "", &ok);
                return ok ? std::optional<QString>(t) : std::nullopt;
            }();
        if (!typed) return;
        const QString name = typed->trimmed();
        if (name.isEmpty()) return;
        if (auto m = editor_dialogs::ad_sorunu("Project name", name, name_rule::Kind::project)) {
            _box("warning", "Proje Adı", *m);
            return;
        }
        const auto [ok, ans] = w.store_link->create_project(name.toStdString());
        if (!ok || !ans.is_object() || !ans.contains("id") || ans["id"].is_null()) {
            _box("critical", "Hata", qs("Proje oluşturulamadı:\n" + (ok ? std::string("yanıtta proje kimliği yok") : payload_text(ans))));
            return;
        }
        target = ans["id"];
        w.current_server_project_id = target;
        w._current_project_name = name;
        // A project made here is the window's project from now on: its changes flow.
        ensure_replica_control(w);
        _start_project_sync(target, nullptr, "save_to_server");
    }
    Json settings_base;
    if (w.replica_control && w.replica_control->is_active() && w.replica_control->project_id() == target) {
        settings_base = _settings_base;
        Json unsettled = w.replica_control->unsettled_records();
        for (Json& u : unsettled)
            if (u["entity_type"] == Json("ballistic_result"))
                if (const auto key = w._balistik_sonuc_anahtari(u["client_id"].get<std::string>())) u["key"] = *key;
        leave_out_unsettled(doc, unsettled);
    }
    _leave_out_refused(doc);
    if (w.progress) w.progress->setFormat("Sunucuya kaydediliyor...");
    // Once stored, what this window sent is where its next save's changes are counted from.
    const Json sent{{"perf_params", doc["perf_params"]}, {"flight_results", doc["flight_results"]}};
    const Json counted_from = settings_base;
    auto* worker = new _ServerIOWorker("save", w.store_link, target, std::move(doc), std::move(settings_base));
    auto overrode = std::make_shared<Json>();
    auto stored = std::make_shared<Json>();
    QObject::connect(worker, &_ServerIOWorker::settings_overrode, &w, [overrode](const QString& both) {
        *overrode = json_text::try_loads(both.toStdString());
    });
    QObject::connect(worker, &_ServerIOWorker::settings_stored, &w, [stored](const QString& text) {
        *stored = json_text::try_loads(text.toStdString());
    });
    start_server_io(w, _server_save_worker, worker,
                    [this, sent, counted_from, overrode, stored, made, target](bool ok, const QString& m) {
        guard::run("Sunucu kaydı sonucu işlenemedi: ", [&] {
            if (ok) _hold_stored_settings(sent, stored->is_object() ? *stored : sent, counted_from);
            // A first Save that failed leaves no empty project behind.
            const bool dropped = !ok && made && _drop_unsaved_project(target);
            _on_server_save_done(ok, dropped ? m + "\n\nBu kayıt için sunucuda açılan boş proje silindi." : m);
            if (ok && overrode->is_object() && !overrode->empty()) _say_settings_overrode(*overrode);
        });
    });
}

void ProjectStoreMixin::_hold_stored_settings(const Json& sent, const Json& stored, const Json& counted_from) {
    MainWindow& w = win();
    Json base = Json::object();
    for (const auto& [section, held] : {std::pair<const char*, Json*>{"perf_params", &w.perf},
                                        std::pair<const char*, Json*>{"flight_results", &w.flight_results}}) {
        if (!held->is_object()) *held = Json::object();
        const Json& kept = values::member(stored, section);
        if (!kept.is_object()) {
            base[section] = *held;
            continue;
        }
        const Json& was_sent = values::member(sent, section);
        const Json& was = values::member(counted_from, section);
        const Json now = *held;
        // Changed here while the Save ran: the window's, counted as a change at the next Save.
        auto changed_meanwhile = [&](const std::string& k) {
            return now.contains(k) != was_sent.contains(k) ||
                   values::member(now, k.c_str()) != values::member(was_sent, k.c_str());
        };
        // Gone here before the Save ("Veri Temizle", a deleted route): the project may keep it, this window does not.
        auto removed_here = [&](const std::string& k) { return !was_sent.contains(k) && was.is_object() && was.contains(k); };
        Json out = Json::object(), counted = kept;
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (!changed_meanwhile(it.key())) {
                if (!removed_here(it.key())) out[it.key()] = it.value();
            } else if (now.contains(it.key())) {
                out[it.key()] = now.at(it.key());
            }
        }
        for (auto it = now.begin(); it != now.end(); ++it) {
            if (kept.contains(it.key())) continue;
            if (changed_meanwhile(it.key())) {
                out[it.key()] = it.value();
            } else if (std::string(section) == "perf_params") {
                // A setting the project no longer holds stays, as a load leaves it: the analyses read it.
                out[it.key()] = it.value();
                counted[it.key()] = it.value();
            }
        }
        *held = std::move(out);
        base[section] = std::move(counted);
    }
    _settings_base = std::move(base);
    w.fill_perf_boxes();
}

bool ProjectStoreMixin::_fits_the_server(const Json& doc) {
    const std::size_t size = json_text::compact(doc, false).size();
    if (size <= store_link::LARGEST_BODY_BYTES) return true;
    const auto mb = [](std::size_t n) { return values::format_fixed(double(n) / (1024.0 * 1024.0), 1); };
    log().warning("[PROJE] Sunucuya kaydedilmedi: belge " + std::to_string(size) + " bayt, sunucu en çok " +
                  std::to_string(store_link::LARGEST_BODY_BYTES) + " bayt alır");
    _box("critical", "Sunucu Sınırı",
         qs("Proje sunucuya kaydedilemez: " + mb(size) + " MB, sunucu bir kayıtta en çok " +
            mb(store_link::LARGEST_BODY_BYTES) + " MB alır.\nSunucuda hiçbir şey oluşturulmadı ya da değiştirilmedi; "
            "projeyi yerel dosyaya kaydedebilir ya da uzun rotaları bölebilirsiniz."));
    return false;
}

bool ProjectStoreMixin::_drop_unsaved_project(const Json& project_id) {
    MainWindow& w = win();
    if (!w.store_link || w.current_server_project_id != project_id) return false;
    // Only while it holds no Save's document: one whose answer was lost may have been stored.
    const auto [ok, sections] = w.store_link->load_project_sections(project_id);
    if (!ok || values::member(sections, "document_revision") != Json(0)) return false;
    const auto [dok, answer] = w.store_link->delete_project(project_id);
    if (!dok) {
        log().warning("[PROJE] İlk kaydı başarısız olan boş proje silinemedi: id=" + shown(project_id) + " — " +
                      payload_text(answer));
        return false;
    }
    log().info("[PROJE] İlk kaydı başarısız olan boş proje silindi: id=" + shown(project_id));
    _leave_server_project();
    return true;
}

void ProjectStoreMixin::_on_server_save_done(bool success, const QString& message) {
    MainWindow& w = win();
    if (success) {
        if (w.progress) w.progress->setFormat("Sunucuya kaydedildi");
        w.statusBar()->showMessage("Proje sunucuya kaydedildi.", 3000);
    } else {
        if (w.progress) w.progress->setFormat("Sunucu kaydetme hatası");
        _box("critical", "Sunucu Hatası", "Proje kaydedilemedi:\n" + message);
    }
}

void ProjectStoreMixin::_say_settings_overrode(const Json& both) {
    std::string lines;
    for (auto it = both.begin(); it != both.end(); ++it)
        lines += "  " + values::shown(it.key()).toStdString() + ": " + json_text::compact(values::member(it.value(), "mine")) +
                 "  (sunucudaki: " + json_text::compact(values::member(it.value(), "theirs")) + ")\n";
    log().info("[PROJE] Performans ayarlarında sunucudakinin yerine bu pencerenin değerleri kaydedildi: " +
               json_text::compact(both));
    _box("information", "Performans Ayarları",
         qs("Bu ayarları siz değiştirirken sunucuda başka bir kullanıcı da değiştirmişti. Kaydedilen, sizin "
            "değerleriniz:\n" + lines));
}

void ProjectStoreMixin::load_project_from_server() {
    MainWindow& w = win();
    if (!_server_at_hand("Sunucu veritabanına bağlantı kurulamadı.\nYerel dosyadan açmak ister misiniz?",
                         &ProjectStoreMixin::load_project))
        return;
    const auto [ok, projects] = w.store_link->list_projects();
    if (!ok) {
        _box("critical", "Hata", qs("Proje listesi alınamadı:\n" + payload_text(projects)));
        return;
    }
    if (!projects.is_array() || projects.empty()) {
        _box("information", "Sunucu", "Sunucuda kayıtlı proje bulunamadı.");
        return;
    }
    Json chosen;
    if (_prompts.choose_project) {
        chosen = _prompts.choose_project(projects);
    } else {
        remote_project_view::ServerProjectBrowserDialog dlg(projects, w.store_link, &w);
        if (dlg.exec() != QDialog::Accepted) return;
        chosen = dlg.selected_project;
    }
    if (!chosen.is_object() || chosen.empty() || !chosen.contains("id")) return;
    const Json pid = chosen["id"];
    const QString name = qs(chosen.contains("name") && !chosen["name"].is_null() ? values::text_of(chosen["name"]) : "");
    if (!_ask("Proje Yükle", "'" + values::shown(name) + "' projesi yüklenecek.\nMevcut veriler silinecek.\n\nDevam etmek istiyor musunuz?"))
        return;
    if (w.progress) w.progress->setFormat("Sunucudan yükleniyor...");
    const qint64 id = store_link::whole_id(pid, "proje kimliği");
    const quint64 generation = _server_load_generation;
    start_server_io(w, _server_load_worker, new _ServerIOWorker("load", w.store_link, pid),
                    [this, id, name, generation](bool ok, const QString& m) {
                        guard::run("Sunucu yükleme sonucu işlenemedi: ", [&] {
                            if (generation != _server_load_generation) {
                                // The window moved on (New, a local load, another user): this answer is not for it.
                                log().info("[PROJE] Geç gelen sunucu yükleme yanıtı bırakıldı: id=" +
                                           std::to_string(id));
                                return;
                            }
                            _on_server_load_done(ok, m, id, name);
                        });
                    });
}

void ProjectStoreMixin::_on_server_load_done(bool success, const QString& message, qint64 project_id,
                                             const QString& project_name) {
    MainWindow& w = win();
    if (!success) {
        if (w.progress) w.progress->setFormat("Sunucu yükleme hatası");
        _box("critical", "Sunucu Hatası", "Proje yüklenemedi:\n" + message);
        return;
    }
    const QByteArray bytes = message.toUtf8();
    const Json doc = json_text::try_loads(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (doc.is_discarded() || !_document_shape_error(doc).empty()) {
        if (!doc.is_discarded()) {
            log().warning("[PROJE] Sunucudan gelen proje belgesi reddedildi: " + _document_shape_error(doc));
            if (w.progress) w.progress->setFormat("Sunucu yükleme hatası");
        }
        _box("critical", "Error", "Invalid data received from server.");
        return;
    }
    _apply_project_data(doc);
    _refresh_after_load(true);
    w.current_server_project_id = project_id;
    w._current_project_name = project_name;
    if (w.progress) w.progress->setFormat("Loaded from server: " + values::shown(project_name));
    w.statusBar()->showMessage("Project loaded: " + values::shown(project_name), 3000);
    w.setWindowTitle("KIRVO-Tarvisk — " + values::shown(project_name));
    log().info("[PROJE] Sunucudan yüklendi: id=" + std::to_string(project_id) + ", name=" + project_name.toStdString());
    ensure_replica_control(w);
    const Json pos = values::member(values::member(doc, "sync_position"), "after_id");
    _start_project_sync(project_id, pos.is_number_integer() ? pos : Json(), "load_from_server");
}

bool ProjectStoreMixin::_server_io_refused() {
    MainWindow& w = win();
    // One server save or load at a time: the second would race the first's answer.
    if (_server_save_worker && _server_save_worker->isRunning()) {
        w.statusBar()->showMessage("Sunucuya kaydetme sürüyor; bitince yeniden deneyin.", 5000);
        return true;
    }
    if (_server_load_worker && _server_load_worker->isRunning()) {
        w.statusBar()->showMessage("Sunucudan yükleme sürüyor; bitince yeniden deneyin.", 5000);
        return true;
    }
    return false;
}

// ---- session ----

void ProjectStoreMixin::_server_login_prompt() {
    MainWindow& w = win();
    auto& ac = account_control::account_control();
    const QString kullanici = qs(ac.current_user.value_or(""));
    if (kullanici.isEmpty()) {
        _box("warning", "No Session", "No active user. Please restart the application.");
        return;
    }
    QDialog dlg(&w);
    dlg.setWindowTitle("Refresh Server Session");
    dlg.setMinimumWidth(340);
    auto* lay = new QVBoxLayout(&dlg);
    lay->addWidget(new QLabel("Your server session has expired.\nPlease re-enter your password to continue."));
    lay->addWidget(new QLabel("Username:"));
    auto* txt_user = new QLineEdit(kullanici);
    txt_user->setObjectName("txt_user");
    txt_user->setReadOnly(true);
    lay->addWidget(txt_user);
    lay->addWidget(new QLabel("Password:"));
    auto* txt_pass = new QLineEdit;
    txt_pass->setObjectName("txt_pass");
    txt_pass->setEchoMode(QLineEdit::Password);
    lay->addWidget(txt_pass);
    auto* btn_layout = new QHBoxLayout;
    auto* btn_ok = new QPushButton("Giriş");
    btn_ok->setObjectName("btn_ok");
    auto* btn_cancel = new QPushButton("İptal");
    btn_cancel->setObjectName("btn_cancel");
    btn_layout->addWidget(btn_ok);
    btn_layout->addWidget(btn_cancel);
    lay->addLayout(btn_layout);
    auto* lbl_status = new QLabel;
    lbl_status->setObjectName("lbl_status");
    lbl_status->setStyleSheet("color: red;");
    lbl_status->setWordWrap(true);
    lay->addWidget(lbl_status);
    // Nested by the dialog's own loop: a second click waits for the first login.
    bool busy = false;
    auto do_login = [&] {
        if (busy) return;
        const QString password = txt_pass->text();
        if (password.isEmpty()) {
            lbl_status->setText("Şifre gerekli.");
            return;
        }
        busy = true;
        const bool ok = ac.login(kullanici.toStdString(), password.toStdString());
        busy = false;
        if (ok) {
            w._db_authenticated = true;
            w._update_db_status(true, "DB: " + kullanici);
            dlg.accept();
        } else if (ac.son_hata.value_or("") == account_control::GIRIS_SUNUCU_YOK) {
            lbl_status->setText("Sunucuya erişilemiyor. Bağlantıyı kontrol edin.");
        } else {
            lbl_status->setText("Şifre hatalı.");
        }
    };
    QObject::connect(btn_ok, &QPushButton::clicked, &dlg, [&] { guard::run("Oturum yenilenemedi: ", do_login); });
    QObject::connect(txt_pass, &QLineEdit::returnPressed, &dlg, [&] { guard::run("Oturum yenilenemedi: ", do_login); });
    QObject::connect(btn_cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    txt_pass->setFocus();
    if (_prompts.run_login_dialog)
        _prompts.run_login_dialog(dlg);
    else
        dlg.exec();
}

void ProjectStoreMixin::kullanici_projesini_yenile() {
    MainWindow& w = win();
    ++_server_load_generation;
    if (w.replica_control) {
        QObject::disconnect(w.replica_control.data(), &ReplicaControl::remote_changes_detected, nullptr, nullptr);
        // The previous user's waiting changes stay kept for that user and project.
        w.replica_control->stop_sync();
    }
    _apply_project_data(Json::object());
    w.last_drawn_shape = nullptr;
    show_no_server_project(w);
    if (w.is_cesium_ready)
        _refresh_after_load();
    else
        update_side_lists(w);
    w._auto_load_default_project();
}
