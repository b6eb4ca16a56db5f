// The window's server session: data-server monitor, login adoption, default
// project, synchroniser wiring and the database status label.

#include "window/desk_shell.h"

#include "server/account_control.h"
#include "window/bridge.h"
#include "config.h"
#include "views/defense.h"
#include "managers/replica_control.h"
#include "managers/replica_queue_file.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QFile>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

namespace {
logging::Logger& log() { return applog::logger(); }

// _refresh_after_remote goes round these with k % 6, so a seventh altitude takes the first colour
// again. The 6 there must follow the number of entries here.
const char* const PALETTE[] = {"#2ecc71", "#3498db", "#9b59b6", "#f1c40f", "#e67e22", "#e74c3c"};

// Runs `f` from the event loop once `w` is on screen (at the next turn when it is already).
class OnShown : public QObject {
public:
    // The widget is the parent, so a widget destroyed before it was shown takes this object along
    // and f never runs.
    OnShown(QWidget& w, std::function<void()> f) : QObject(&w), f_(std::move(f)) {
        if (w.isVisible()) go();
        else w.installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == parent() && e->type() == QEvent::Show) {
            // The filter comes off at the first Show, so hiding and showing the widget again does
            // not run f twice.
            parent()->removeEventFilter(this);
            go();
        }
        return false;
    }

private:
    void go() {
        // The zero timer lets the Show event finish and runs f from a later turn of the event
        // loop. With this object as context, the call is dropped if the object goes first.
        QTimer::singleShot(0, this, [this] {
            // Moved to a local so that f does not depend on this object while it runs: it may open
            // a dialog with an event loop of its own.
            const auto f = std::move(f_);
            deleteLater();
            if (f) f();
        });
    }
    std::function<void()> f_;
};

void when_shown(QWidget& w, std::function<void()> f) { new OnShown(w, std::move(f)); }

// The payload of a failed call as text (the server's error code is in it).
std::string payload_text(const Json& payload) {
    // A string goes out bare, without the quotes compact JSON would put round it.
    return payload.is_string() ? payload.get<std::string>() : json_text::compact(payload);
}
}  // namespace

// ---- data-server monitor ----

void MainWindow::_init_uplink_monitor() {
    // The order matters: both handlers are connected before _set_connected gives the first state,
    // so a change reported from there is handled, and the periodic monitoring starts last. A
    // failure, a missing address included, is logged and the start goes on.
    try {
        if (!config::get_bool("VOV_SERVER_ENABLED", false)) return;
        auto url = config::get("VOV_SERVER_URL");
        if (!url) throw std::runtime_error("VOV_SERVER_URL ayarı yok");
        const std::string server_url = values::text_of(*url);
        uplink_monitor = new uplink_monitor::UplinkMonitorManager(
            server_url, config::get_double("VOV_SERVER_HEALTH_INTERVAL_SEC", 30),
            config::get_double("VOV_SERVER_HEALTH_TIMEOUT_SEC", 3), this);
        connect(uplink_monitor.data(), &uplink_monitor::UplinkMonitorManager::connection_changed, this,
                [this](bool c) { guard::run("VOV Sunucu durumu işlenemedi: ", [&] { _on_uplink_monitor_changed(c); }); });
        // The status-bar light follows the monitor.
        connect(uplink_monitor.data(), &uplink_monitor::UplinkMonitorManager::connection_changed, this,
                [this](bool) { guard::run("Sunucu durumu yenilenemedi: ", [this] { update_server_status(); }); });
        // The server counts as connected only after a probe of its own address:
        // the map-server check may have been answered by the tile server alone.
        const bool answered = uplink_monitor->_yokla().first;
        log().debug(std::string("VOV Sunucu başlangıç yoklaması: ") + (answered ? "yanıt verdi" : "yanıt yok"));
        uplink_monitor->_set_connected(answered);
        uplink_monitor->start_monitoring();
        log().info("VOV Sunucu izleme başlatıldı: " + server_url);
    } catch (const std::exception& e) {
        log().error(std::string("VOV Sunucu bağlantı başlatma hatası: ") + e.what());
    }
}

// Gaining the connection reloads the server data and then rearms the workers; losing it brings
// just a notice in the status bar. The bridge is told in both cases.
void MainWindow::_on_uplink_monitor_changed(bool connected) {
    if (connected) {
        statusBar()->showMessage("VOV Sunucu bağlantısı kuruldu", 5000);
        _reload_server_data();
        _rearm_server_workers();
    } else {
        statusBar()->showMessage("VOV Sunucu bağlantısı kesildi — yerel mod", 5000);
    }
    if (bridge) bridge->update_server_status(connected);
}

// No monitor and a monitor without a connection give the same empty answer, so a caller cannot
// take it to mean that no server is configured.
std::optional<std::string> MainWindow::_get_server_url() const {
    if (!uplink_monitor) return std::nullopt;
    if (!uplink_monitor->is_connected()) return std::nullopt;
    return uplink_monitor->server_url();
}

// ---- login adoption and default project ----

void MainWindow::_init_db_auto_login(const std::string& username) {
    // No login takes place here: a session that store_link already holds is adopted. The user name
    // serves the log and the status label, yet without one nothing is adopted.
    if (!store_link) return;
    if (!config::get_bool("DB_AUTO_LOGIN", true)) return;
    std::string name = username;
    if (name.empty()) {
        try {
            name = account_control::account_control().current_user.value_or("");
        } catch (...) {
            name.clear();
        }
    }
    if (name.empty()) {
        log().debug("DB oturumu: Aktif kullanıcı yok, atlanıyor");
        return;
    }
    try {
        if (store_link->is_authenticated()) {
            // Must be set before _init_replica_control, which returns at once while it is false.
            _db_authenticated = true;
            log().info("DB oturumu devralındı: " + name);
            _update_db_status(true, QString::fromStdString("DB: " + name));
            _init_replica_control();
            // Just a note that the default project is still to be loaded;
            // _auto_load_default_project is not called from here.
            _pending_default_project = true;
            fetch_ui_state();  // keeps the record in _restored_ui_state
        } else {
            log().warning("DB oturumu yok — giriş jetonu taşınmamış (" + name + ")");
            _update_db_status(false, "DB oturumu yok");
        }
    } catch (const std::exception& e) {
        log().warning(std::string("DB auto-login hatası: ") + e.what());
        _update_db_status(false, "DB bağlantı hatası");
    }
}

// The id is looked for in two ways, first as the server's default project, then in the project
// list. current_server_project_id is set only after load_project has given a document or a project
// that is still empty; the earlier exits do not reach that line.
void MainWindow::_auto_load_default_project() {
    try {
        Json project_id;
        try {
            if (!store_link) throw std::runtime_error("StoreLink yok");
            // Told by the answer's code, never by words that may name one.
            store_link::Refusal refusal;
            const auto [ok, payload] = store_link->get_default_project(&refusal);
            // An id that is missing, null or an empty text counts as no answer: project_id stays
            // null and the list is tried below.
            if (ok && payload.is_object() && payload.contains("id") && !payload["id"].is_null() &&
                !values::text_of(payload["id"]).empty()) {
                project_id = payload["id"];
                log().info("Ana Proje (default endpoint): id=" + values::text_of(project_id));
            } else if (!ok && refusal.code == "APPROVAL_REQUIRED") {
                // This refusal and NO_PROJECT end the attempt with a status of their own; other
                // failed answers fall through to the list.
                log().warning("Ana Proje erişimi yok — yönetici onayı bekleniyor");
                _update_db_status(false, "Yönetici onayı bekleniyor");
                statusBar()->showMessage("Sunucu projesine erişim yetkiniz yok — yöneticiden onay isteyin.", 8000);
                return;
            } else if (!ok && refusal.code == "NO_PROJECT") {
                log().warning("Sunucuda Ana Proje yok — yöneticinin oluşturması gerekiyor");
                _update_db_status(false, "Sunucuda proje yok");
                return;
            }
        } catch (const std::exception& e) {
            // A throw here costs only the first way. Without a store link, though, the same check
            // throws again below and ends the attempt in the outer catch.
            log().debug(std::string("get_default_project başarısız, fallback: ") + e.what());
        }

        if (project_id.is_null()) {
            log().info("Fallback: list_projects ile Ana Proje aranıyor...");
            if (!store_link) throw std::runtime_error("StoreLink yok");
            const auto [ok, projects] = store_link->list_projects();
            if (ok && projects.is_array()) {
                for (const auto& p : projects) {
                    if (!p.is_object()) throw std::runtime_error("proje kaydı bir nesne değil");
                    // Compared as JSON values, so a name that is missing or not a string simply
                    // does not match. The first match in the server's order wins; case and spaces
                    // count.
                    if (p.value("name", Json()) == Json("Ana Proje")) {
                        if (!p.contains("id")) throw std::runtime_error("proje kaydında id yok");
                        project_id = p["id"];
                        break;
                    }
                }
            }
        }
        if (project_id.is_null()) {
            log().warning("Ana Proje bulunamadı — sync başlatılamıyor (yönetici onayı ya da proje oluşturma gerekebilir)");
            _update_db_status(false, "Sunucu projesi yok/erişim yok");
            return;
        }

        const std::string id_text = values::text_of(project_id);
        const auto [ok, document] = store_link->load_project(project_id);
        // Three ways lead on from here: a filled object is applied, null or an empty object with
        // ok set is taken as a project still empty, and all else returns. So {} reaches the sync
        // below, while a list, or a payload with ok false, does not.
        if (ok && document.is_object() && !document.empty()) {
            _apply_project_data(document);
            _refresh_after_load();
            statusBar()->showMessage("Loaded from server: Main Project", 3000);
            if (progress) progress->setFormat("Loaded from server: Main project");
            log().info("Ana Proje otomatik yüklendi: id=" + id_text);
        } else if (ok && (document.is_null() || (document.is_object() && document.empty()))) {
            log().info("Ana Proje henüz boş veya yüklenemedi: id=" + id_text + " (ok=True)");
        } else {
            // A failed load must not become an empty current project that then
            // synchronises as if it were the server's.
            const std::string why = ok ? std::string("proje belgesi bir nesne değil") : payload_text(document);
            log().error("Ana Proje yüklenemedi: id=" + id_text + " (" + why + ")");
            _update_db_status(false, "Ana Proje yüklenemedi");
            statusBar()->showMessage(values::shown("Main Project could not be loaded from the server: " + why), 8000);
            return;
        }

        current_server_project_id = project_id;
        _current_project_name = "Main Project";
        setWindowTitle("KIRVO-Tarvisk — Main Project");

        if (replica_control) {
            // Polling goes on from where the loaded document stands.
            const Json pos = values::member(values::member(document, "sync_position"), "after_id");
            // Only an integer is handed on: an after_id of 120 goes as 120, while a missing one or
            // the text "120" becomes null.
            _start_project_sync(project_id, pos.is_number_integer() ? pos : Json(), "auto_load");
            log().info("Delta sync başlatıldı: project_id=" + id_text + ", user=" + replica_control->current_username());
        } else {
            log().warning("ReplicaControl mevcut değil — delta sync başlatılamadı");
        }
    } catch (const std::exception& e) {
        log().warning(std::string("Ana Proje otomatik yükleme hatası: ") + e.what());
    }
}

// ---- synchroniser ----

void MainWindow::_init_replica_control() {
    // Returns without touching replica_control when there is no adopted session, so the other
    // methods here test that pointer before they use it.
    if (!store_link || !_db_authenticated) return;
    try {
        const double interval = config::get_double("DB_SYNC_INTERVAL_SEC", 5);
        // The follow-up runner and the refusal handler must stand before _restore_pending_pushes
        // is called below, because changes and jobs taken back there may need them at once.
        replica_control = new ReplicaControl(store_link, interval, this);
        connect(replica_control.data(), &ReplicaControl::sync_status_changed, this,
                [this](const QString& s) { guard::run("Senkron durumu gösterilemedi: ", [&] { _on_sync_status_changed(s); }); });
        connect(replica_control.data(), &ReplicaControl::sync_error, this, [this](const QString& t) {
            log().warning("Sync hatası: " + t);
            statusBar()->showMessage(values::shown(t), 8000);
        });
        // A refusal kept or ended shows in the status and on its record's row;
        // also those an earlier run kept, taken back just below.
        connect(replica_control.data(), &ReplicaControl::refused_changed, this, [this] {
            guard::run("Reddedilen değişiklikler gösterilemedi: ", [this] {
                _show_sync_status();
                update_radar_list();
                update_route_list();
            });
        });
        // Jobs of a taken change, those kept from an earlier run too.
        replica_control->set_follow_up_runner([this](const Json& job) { _run_follow_ups(job); });
        // Changes left unsent by an earlier run go out when their project is open again;
        // from now on the file follows the queue.
        guard::run("Bekleyen değişiklikler okunamadı: ", [this] { _restore_pending_pushes(); });
        connect(replica_control.data(), &ReplicaControl::entity_synced, this,
                [](const QString& cid, const Json&) { log().debug("Entity synced: " + cid); });
        connect(replica_control.data(), &ReplicaControl::entity_conflict, this, [this](const QString& cid, const Json&) {
            guard::run("Çakışma gösterilemedi: ", [&] { _on_entity_conflict(cid); });
        });
        connect(replica_control.data(), &ReplicaControl::record_restored, this, [this](const Json& change) {
            guard::run("Geri yüklenen kayıt bildirilemedi: ", [&] { _on_record_restored(change); });
        });
        // The cast drops the fraction in this message only: an interval of 2.5 is logged as 2s,
        // while the synchroniser was given 2.5.
        log().info("ReplicaControl başlatıldı (delta, interval=" +
                   std::to_string(static_cast<long long>(config::get_double("DB_SYNC_INTERVAL_SEC", 5))) + "s)");
    } catch (const std::exception& e) {
        log().warning(std::string("ReplicaControl başlatılamadı: ") + e.what());
    }
}

void MainWindow::_on_sync_status_changed(const QString& status) {
    // Kept because _show_sync_status is also called from the refused_changed handler, which brings
    // no status of its own.
    _last_sync_status = status;
    _show_sync_status();
}

// Applies first and redraws only if something was taken, but the message comes either way: of
// three changes with two applied it says 2/3, and without a synchroniser 0/3.
void MainWindow::_on_remote_changes(const Json& changes) {
    if (!changes.is_array() || changes.empty()) return;
    int applied = 0;
    if (replica_control) applied = replica_control->apply_remote_changes(changes, *this);
    if (applied > 0) _refresh_after_remote(changes);
    std::set<std::string> users;
    for (const auto& c : changes)
        if (c.is_object() && c.contains("username")) {
            const std::string u = values::text_of(c["username"]);
            if (!u.empty()) users.insert(u);
        }
    // The members' names are the server's: each shown as text.
    QStringList joined;
    for (const auto& u : users) joined << values::shown(u);
    statusBar()->showMessage(QString::fromStdString("Sunucudan " + std::to_string(applied) + "/" +
                                                    std::to_string(changes.size()) + " değişiklik uygulandı (") +
                                 joined.join(QStringLiteral(", ")) + QStringLiteral(")"),
                             5000);
}

// Brings lists and page in line with data that apply_remote_changes has already changed. The steps
// share one try: an exception in one skips those after it and is logged at debug level, while the
// data stays applied.
void MainWindow::_refresh_after_remote(const Json& changes) {
    try {
        update_radar_list();
        update_route_list();
        update_launch_points_list();
        std::set<std::string> types;
        for (const auto& c : changes)
            types.insert(c.is_object() && c.contains("entity_type") ? values::text_of(c["entity_type"]) : "");
        // The systems' drawing is made whole again: only when one of them changed.
        if (defense_manager && types.count("defense_system")) defense_manager->update_defense_list();
        if (types.count("place")) _arama_yerlerini_guncelle();
        // Each changed record drawn again alone, as the window's list holds it
        // now (its ticks included), in place of the single drawing the change
        // brought: one drawing per record, whatever the project's size.
        for (const char* kind : {"radar", "launch_point", "flight_route", "place", "obstacle", "custom_shape"}) {
            std::vector<std::string> cids;
            // seen drops repeats while cids keeps the order of first appearance: changes to a, b
            // and a again give a, b.
            std::set<std::string> seen;
            for (const auto& c : changes) {
                if (!c.is_object() || values::text_of(c.value("entity_type", Json(""))) != kind) continue;
                const std::string cid = values::text_of(c.value("client_id", Json("")));
                if (!cid.empty() && seen.insert(cid).second) cids.push_back(cid);
            }
            // A kind with no changed record gives an empty list, on which visualize_records
            // returns at once. The id of a deleted radar, launch point or route is still sent,
            // with a null rec.
            visualize_records(kind, cids);
        }
        // A launch point's trajectory is drawn with the scene's ballistics, only
        // while its launch point stands and is ticked: they are drawn again.
        if (types.count("launch_point") && ballistic_results.is_object() && !ballistic_results.empty())
            visualize_full_scene();
        // Also when a deletion left none: the page still shows the old points.
        if (types.count("detection") && detection_results.is_array())
            page().visualize_detections(detection_results, PageApi::Text::utf8);
        if (types.count("coverage") && replica_control && replica_control->last_coverage_removed()) {
            // A withdrawn coverage leaves the page too.
            _kapsamalari_yeniden_ciz();
        } else if (types.count("coverage") && coverage_results.is_array() && !coverage_results.empty() && replica_control) {
            // Those the apply added or replaced in place: a repeat is not at the end.
            for (const std::size_t i : replica_control->last_coverage_touched()) {
                if (i >= coverage_results.size()) continue;
                const Json& rec = coverage_results[i];
                // Altitudes are sorted as numbers, since text order would put "1000" before "500".
                // Keys "1000", "500" and "3000" come out as 500, 1000, 3000 and take the first
                // three palette colours in that order.
                std::vector<std::pair<double, std::string>> keys;
                auto cov = rec.is_object() ? rec.find("coverage") : rec.end();
                if (rec.is_object() && cov != rec.end() && cov->is_object())
                    for (auto it = cov->begin(); it != cov->end(); ++it) {
                        auto v = values::to_double(Json(it.key()));
                        if (!v) throw std::runtime_error("irtifa anahtarı sayı değil: " + it.key());
                        keys.emplace_back(*v, it.key());
                    }
                std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
                Json colors = Json::object();
                // Keyed by the altitude's original text, not by the number, so a colour stands
                // under the same key as its coverage.
                for (std::size_t k = 0; k < keys.size(); ++k) colors[keys[k].second] = PALETTE[k % 6];
                page().visualize_coverage(rec, colors, PageApi::Text::utf8);
            }
        }
        if (types.count("ballistic_result")) {
            update_ballistic_list();
            // visualize_records has no ballistic kind, so the whole scene is asked for. If the
            // launch point step above has already done so, the restarted timer makes one drawing
            // of the two requests.
            visualize_full_scene();
        }
    } catch (const std::exception& e) {
        log().debug(std::string("UI güncelleme hatası: ") + e.what());
    }
}

void MainWindow::_run_follow_ups(const Json& jobs) {
    if (jobs.is_array()) {
        // Calls itself for each element, so every job gets a guard of its own and a failing one
        // does not keep the rest from running.
        for (const Json& job : jobs) _run_follow_ups(job);
        return;
    }
    // Anything that is neither a list nor an object is ignored in silence; an object whose kind is
    // missing or unknown is logged, cut to the first 200 bytes of its text.
    if (!jobs.is_object()) return;
    const std::string kind = values::text_of(jobs.value("kind", Json("")));
    guard::run("Değişiklik sonrası iş yapılamadı (" + kind + "): ", [&] {
        if (kind == "place_attachments")
            _run_place_attachments(jobs);
        else if (kind == "ballistic_result")
            _run_result_withdrawal(jobs);
        else
            log().warning("Bilinmeyen değişiklik sonrası iş atlandı: " + json_text::compact(jobs).substr(0, 200));
    });
}

QString MainWindow::_pending_pushes_path() const {
    const std::string set = values::text_of(config::get("SYNC_QUEUE_FILE").value_or(Json("")));
    if (!set.empty()) return QString::fromStdString(set);
    return QString::fromStdString(config::get_app_dir() + "/_data/sync_queue.json");
}

void MainWindow::_restore_pending_pushes() {
    if (!replica_control) return;
    // One file for the window's life, read and written at the same place.
    if (replica_queue_file && replica_queue_file->replica() != replica_control.data()) delete replica_queue_file.data();
    // True on the first call and after the delete above, when the old one belonged to another
    // synchroniser. The path is captured at creation, so a later change of the setting does not
    // move the file.
    if (!replica_queue_file)
        replica_queue_file = new ReplicaQueueFile(replica_control.data(), [path = _pending_pushes_path()] { return path; }, this);
    replica_queue_file->load();
    const QString lost = replica_queue_file->loss_text();
    if (lost.isEmpty()) return;
    // Said once the window is on screen: the start runs before it shows.
    when_shown(*this, [this, lost] {
        guard::run("Kayıp değişiklik uyarısı gösterilemedi: ", [&] {
            const QString title = "Unsent Changes";
            // When _prompts.box is set it takes the place of the dialog. Otherwise
            // QMessageBox::warning waits until the user closes it, which would hold up the start
            // if it were called there directly.
            if (_prompts.box)
                _prompts.box("warning", title, lost);
            else
                QMessageBox::warning(this, title, lost);
        });
    });
}

// ---- database status ----

void MainWindow::_update_db_status(bool connected, const QString& text) {
    // Built on first use, so callers need not prepare it. Index 0 puts it first in the status bar,
    // which becomes its owner.
    if (!lbl_db_status) {
        lbl_db_status = new QLabel;
        lbl_db_status->setObjectName("lblDbStatus");
        lbl_db_status->setToolTip("Sunucu Veritabanı Durumu");
        statusBar()->insertWidget(0, lbl_db_status);
        // Inserted while a notice is shown, the status bar hides it for good;
        // it must come back when the notice ends.
        lbl_db_status->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
    }
    if (connected) {
        // The filled circle here and the hollow one below tell the state without the colour too.
        // An empty text falls back to a general label.
        lbl_db_status->setText(text.isEmpty() ? "● Veritabanı" : "● " + text);
        lbl_db_status->setStyleSheet("color: #27ae60; padding: 0 8px;");
    } else {
        lbl_db_status->setText(text.isEmpty() ? "○ Veritabanı" : "○ " + text);
        lbl_db_status->setStyleSheet("color: #e74c3c; padding: 0 8px;");
    }
}

void MainWindow::_reload_server_data() {
    // Errors are caught here, so _on_uplink_monitor_changed goes on to rearm the workers even when
    // loading fails.
    try {
        load_rcs_models();
        log().info("RCS modelleri yüklendi (" + std::to_string(rcs_models.size()) + " model)");
        // Comes after load_rcs_models so that it runs with the newly loaded models; if loading
        // throws, this call and the success message are both skipped.
        _asterix_rcs_listesini_gonder();
        statusBar()->showMessage("Sunucu verileri yüklendi", 3000);
    } catch (const std::exception& e) {
        log().warning(std::string("Sunucu veri yükleme hatası: ") + e.what());
    }
}
