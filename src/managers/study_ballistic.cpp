// Ballistic analyses: trajectory runs of launch points through the analysis
// queue, their results (interception marks, the cap, the server push) and the
// detection analysis along finished trajectories.

#include "managers/study_control.h"

#include "window/desk_shell.h"

#include "analysis/trajectory_engine.h"
#include "managers/replica_control.h"
#include "server/account_control.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/defense.h"
#include "views/editor_dialogs.h"


#include <geodesic.h>

#include <stdexcept>

namespace {

logging::Logger& log() { return applog::logger(); }

// Null and the empty string mean no id; a number counts, 0 included.
bool has_id(const Json& v) { return !v.is_null() && !(v.is_string() && v.get<std::string>().empty()); }

// Only an absent key is filled, so a launch point run again keeps its id and with it its result
// entry and server record.
void give_id(Json& params) {
    if (params.is_object() && !params.contains("id"))
        params["id"] = helpers::uuid4_text();
}

// A missing or unreadable value throws instead of becoming 0, which would pass as a real place;
// the caller then falls back to the full trajectory.
double number(const Json& p, const char* key) {
    const auto v = p.is_object() && p.contains(key) ? values::to_double(p.at(key)) : std::nullopt;
    if (!v) throw std::invalid_argument(std::string(key) + " sayı değil");
    return *v;
}

// One point per `interval_m` of geodesic ground distance, plus the first and the last.
Json thin_trajectory(const Json& traj, double interval_m, const geod_geodesic& g) {
    if (!traj.is_array() || traj.size() < 2) return traj;
    Json out = Json::array({traj[0]});
    double acc = 0.0;
    for (std::size_t i = 1; i < traj.size(); ++i) {
        double s12 = 0.0, a1 = 0.0, a2 = 0.0;
        // Degrees in, metres out. Distance is summed from point to point, so a curved track is
        // measured along its course; altitude plays no part.
        geod_inverse(&g, number(traj[i - 1], "lat"), number(traj[i - 1], "lon"), number(traj[i], "lat"),
                     number(traj[i], "lon"), &s12, &a1, &a2);
        acc += s12;
        // The excess is dropped, not carried over: points 700 m apart with a 2,000 m interval
        // reach 700, 1,400, 2,100, so every third is kept, 2,100 m apart. An interval of 0 or less
        // keeps every point.
        if (acc >= interval_m) {
            out.push_back(traj[i]);
            acc = 0.0;
        }
    }
    // The track's end must survive even inside an unfinished interval; the comparison avoids
    // adding it twice when the loop has just kept it.
    if (traj.back() != out.back()) out.push_back(traj.back());
    return out;
}

}  // namespace

// Built from the launch point's key alone, so repeated runs arrive at the same name: key 7 gives
// ballistic_result_7.
std::string StudyControlMixin::_balistik_sonuc_kimligi(const std::string& lp_key) {
    return "ballistic_result_" + lp_key;
}

std::optional<std::string> StudyControlMixin::_balistik_sonuc_anahtari(const std::string& client_id) {
    MainWindow& w = win();
    if (client_id.empty() || !w.ballistic_results.is_object()) return std::nullopt;
    // A missing client_id reads as empty and never matches, since an empty search id was turned
    // away above.
    auto cid_in = [](const Json& meta) {
        const Json& c = values::member(meta, "client_id");
        return c.is_null() ? std::string() : values::text_of(c);
    };
    // Metadata counts only while its result is still held in the window.
    if (_balistik_sonuc_meta.is_object())
        for (const auto& [key, meta] : _balistik_sonuc_meta.items())
            if (cid_in(meta) == client_id && w.ballistic_results.contains(key)) return key;
    for (const auto& [key, entry] : w.ballistic_results.items()) {
        if (cid_in(values::member(entry, "_meta")) == client_id) return key;
        // The derived name is a fallback for results without metadata. One with metadata may be
        // recorded under another client_id, and matching it by name would tie it to the wrong
        // record.
        if (_balistik_sonuc_kimligi(key) == client_id && !(_balistik_sonuc_meta.is_object() && _balistik_sonuc_meta.contains(key)))
            return key;
    }
    return std::nullopt;
}

// Notes which version of the result was known when the run started; on_ballistic_finished hands it
// to the push. Taken only at the end, it would also cover a change that arrived during the run.
void StudyControlMixin::_balistik_kosusu_basladi(const Json& params) {
    MainWindow& w = win();
    const Json& id = values::member(params, "id");
    if (!has_id(id)) return;
    const std::string key = values::text_of(id);
    const Json& held = values::member(w.ballistic_results, key.c_str());
    _balistik_gorulen[key] = w._version_seen(w.result_entity(key, held));
}

bool StudyControlMixin::_balistik_yetkisi() {
    if (account_control::account_control().has_permission("run_analysis")) return true;
    _analiz_kutusu_goster(AnalizKutusu::uyari, "Yetki Hatası", "Analiz başlatma yetkiniz bulunmuyor.");
    return false;
}

void StudyControlMixin::start_ballistic_analysis() {
    MainWindow& w = win();
    if (!_balistik_yetkisi()) return;
    if (w.bal_thread && helpers::thread_calisiyor(w.bal_thread)) {
        _analiz_kutusu_goster(AnalizKutusu::uyari, "Balistik", "Zaten bir balistik analiz çalışıyor.");
        return;
    }
    std::pair<bool, std::optional<Json>> answer;
    // When set, _balistik_diyalogu stands in for the dialog and answers in the same form: accepted
    // or not, then the parameters.
    if (_balistik_diyalogu) {
        answer = _balistik_diyalogu();
    } else {
        editor_dialogs::BallisticDialog dlg(&w);
        answer.first = dlg.exec() == QDialog::Accepted;
        if (answer.first) answer.second = dlg.get_data();
    }
    if (!answer.first) return;
    if (!answer.second || answer.second->is_null() || answer.second->empty()) {
        _analiz_kutusu_goster(AnalizKutusu::uyari, "Hata", "Geçersiz parametreler.");
        return;
    }
    Json params = *answer.second;
    _set_ui_busy(true, "Balistik Analiz");
    give_id(params);
    queue_analysis_task("ballistic", Json{{"params", params}});
}

// Changes params in place: a launch point without an id gets one in the window's own list, which
// is how on_ballistic_finished finds it again. There is no check for a running analysis here, so
// several runs can be queued in a row.
void StudyControlMixin::run_ballistic_analysis_with_params(Json& params) {
    if (!_balistik_yetkisi()) return;
    give_id(params);
    _set_ui_busy(true, "Balistik Analiz");
    queue_analysis_task("ballistic", Json{{"params", params}});
}

// Places are collected before the first start, so a point ticked while runs are being queued does
// not join the batch. A place past the end of a shortened list is skipped.
void StudyControlMixin::run_analysis_for_all_checked_launch_points() {
    MainWindow& w = win();
    if (!_balistik_yetkisi()) return;
    std::vector<std::size_t> picked;
    if (w.launch_points.is_array())
        for (std::size_t i = 0; i < w.launch_points.size(); ++i)
            if (values::truthy_or_absent(w.launch_points[i], "checked") && values::truthy_or_absent(w.launch_points[i], "active")) picked.push_back(i);
    if (picked.empty()) {
        _analiz_kutusu_goster(AnalizKutusu::uyari, "Analiz",
                              "Lütfen en az bir (aktif ve işaretli) fırlatma noktası seçin.");
        return;
    }
    // By place, not by reference: a start's weather wait may let the list change.
    for (std::size_t i : picked)
        if (w.launch_points.is_array() && i < w.launch_points.size())
            run_ballistic_analysis_with_params(w.launch_points[i]);
}

// Builds one entry per finished trajectory and queues them together. The checks come first, so the
// old analysis_queue is replaced only once targets, radars and RCS models are there.
void StudyControlMixin::start_ballistic_detection_analysis() {
    MainWindow& w = win();
    if (!_balistik_yetkisi() || _performans_kutusu_soyledi()) return;
    _otomatik_secilen_radar_adlari.reset();

    struct Target {
        Json name, path, params;
    };
    std::vector<Target> targets;
    if (w.launch_points.is_array() && w.ballistic_results.is_object()) {
        for (const Json& lp : w.launch_points) {
            if (!values::truthy_or_absent(lp, "checked") || !lp.is_object() || !lp.contains("id") || !has_id(lp.at("id"))) continue;
            const std::string key = values::text_of(lp.at("id"));
            auto it = w.ballistic_results.find(key);
            // A path needs at least two points; a ticked point without such a result is passed
            // over without a message.
            if (it == w.ballistic_results.end() || !it->is_array() || it->size() < 2) continue;
            targets.push_back({lp.value("name", Json()), *it, lp});
        }
    }
    if (targets.empty()) {
        if (w.ballistic_path.is_array() && w.ballistic_path.size() >= 2) {
            if (!_analiz_kutusu_goster(AnalizKutusu::soru, "Analiz",
                                       "Seçili noktalarda sonuç bulunamadı. Son yapılan simülasyon sonucu "
                                       "kullanılsın mı?"))
                return;
            targets.push_back({"Son Simülasyon", w.ballistic_path, Json::object()});
        } else {
            _analiz_kutusu_goster(AnalizKutusu::uyari, "Balistik Analiz",
                                  "Analiz için lütfen simülasyonu tamamlanmış ve işaretli fırlatma noktaları seçin.");
            return;
        }
    }
    if (!w.radars.is_array() || w.radars.empty()) {
        _analiz_kutusu_goster(AnalizKutusu::uyari, "Balistik Analiz", "Hiç radar yok. Lütfen radar ekleyin.");
        return;
    }
    if (!w.rcs_models.is_object() || w.rcs_models.empty()) {
        _analiz_kutusu_goster(AnalizKutusu::uyari, "Hata", "Yüklü RCS modeli bulunamadı.");
        return;
    }
    const std::string default_rcs = w.rcs_models.begin().key();
    if (w.ana_thread && helpers::thread_calisiyor(w.ana_thread)) {
        _analiz_kutusu_goster(AnalizKutusu::uyari, "Analiz", "Zaten bir tespit analizi çalışıyor.");
        return;
    }

    const geod_geodesic& g = w.geod ? *w.geod : helpers::wgs84();

    analysis_queue = Json::array();
    const std::size_t total = targets.size();
    for (std::size_t i = 0; i < total; ++i) {
        const Target& t = targets[i];
        std::string rcs_key = t.params.is_object() && t.params.contains("rcs_model") && t.params["rcs_model"].is_string()
                                  ? t.params["rcs_model"].get<std::string>()
                                  : std::string();
        // A missing, non-text or unknown model name falls back to the default, so the at() below
        // finds its key.
        if (rcs_key.empty() || !w.rcs_models.contains(rcs_key)) rcs_key = default_rcs;
        Json thinned;
        try {
            // Without the setting 2.0 km applies, an interval of 2,000 m. A setting that is
            // present but unreadable throws, and the catch below uses the full path.
            const auto km = w.perf.is_object() && w.perf.contains("flight_interval_km")
                                ? values::to_double(w.perf.at("flight_interval_km"))
                                : std::optional<double>(2.0);
            if (!km) throw std::invalid_argument("flight_interval_km sayı değil");
            thinned = thin_trajectory(t.path, 1000.0 * *km, g);
        } catch (const std::exception& e) {
            log().warning(std::string("Yörünge seyreltilemedi, tamamı kullanılacak: ") + e.what());
            thinned = t.path;
        }
        // task_idx counts from 1: three targets give 1, 2 and 3, each with total_tasks 3.
        analysis_queue.push_back(Json{{"points", thinned},
                                      {"rcs_data", w.rcs_models.at(rcs_key)},
                                      {"route_name", t.name},
                                      {"total_tasks", total},
                                      {"task_idx", i + 1}});
    }
    // The batch goes in as a single task carrying the whole list, not one task per trajectory.
    queue_analysis_task("detection", Json{{"queue", analysis_queue}});
}

// Stores a finished run, redraws and moves the queue on. A run with an id is filed under it,
// checked for interceptions and pushed to the server; one without only replaces ballistic_path.
void StudyControlMixin::on_ballistic_finished(const Json& trajectory_points, QObject* engine) {
    MainWindow& w = win();
    // The engine that sent the result names its own launch point; only a run
    // outside the queue (the strike command) is found through bal_worker.
    QObject* source = engine ? engine : w.bal_worker.data();
    // A null source or an object of another class gives null; without params there is no id, and
    // the result goes to ballistic_path.
    auto* eng = qobject_cast<trajectory_engine::TrajectoryEngine*>(source);
    std::optional<Json> run_params;
    if (eng && eng->params) run_params = *eng->params;
    Json lp_id;
    if (run_params && run_params->is_object() && run_params->contains("id")) lp_id = run_params->at("id");

    Json points = trajectory_points.is_array() ? trajectory_points : Json::array();
    if (has_id(lp_id)) {
        const std::string key = values::text_of(lp_id);
        if (w.defense_manager) {
            for (Json& p : points) {
                const auto lat = p.is_object() && p.contains("lat") ? values::to_double(p.at("lat")) : std::nullopt;
                const auto lon = p.is_object() && p.contains("lon") ? values::to_double(p.at("lon")) : std::nullopt;
                if (!lat || !lon) {
                    log().warning("Yörünge noktası okunamadı, önleme denetimi atlandı");
                    continue;
                }
                const auto alt = p.contains("alt") ? values::to_double(p.at("alt")) : std::nullopt;
                // An absent or unreadable altitude is checked as 0.
                const Json intercepts = w.defense_manager->check_interception(*lat, *lon, alt.value_or(0.0));
                if (intercepts.is_array() && !intercepts.empty()) p["intercepted_by"] = intercepts;
            }
        }
        if (!w.ballistic_results.is_object()) w.ballistic_results = Json::object();
        // A launch point run again replaces its entry and does not count twice.
        if (!w.ballistic_results.contains(key) &&
            static_cast<int>(w.ballistic_results.size()) >= MAX_BALLISTIC_TRAJECTORIES) {
            // The oldest half leaves this window; on the server only this user's
            // own go, as with coverages and detections.
            int kept = 0;
            // Dropping half at once keeps the cleanup from running again at the next new launch
            // point: a cap of 10 would lose five and stand at six with the new one. begin() is
            // taken afresh because the erase invalidates the iterator.
            for (int n = 0; n < MAX_BALLISTIC_TRAJECTORIES / 2 && !w.ballistic_results.empty(); ++n) {
                auto oldest = w.ballistic_results.begin();
                const Json entity = w.result_entity(oldest.key(), oldest.value());
                const Json& meta = values::member(entity, "_meta");
                if (_sunucudan_cekilir(values::text_of(values::member(meta, "client_id")),
                                       values::member(meta, "created_by"))) {
                    // Nothing is asked: it goes on what the window holds now.
                    const SeenVersion now = w._seen_for_delete(entity);
                    // kept counts the entries whose withdrawal did not go through; they leave the
                    // window all the same, and the notice below gives their number.
                    if (!w.withdraw_result_entity(oldest.key(), oldest.value(), now)) ++kept;
                }
                // Comes last, because the withdrawal above still reads key and value through this
                // iterator.
                w.ballistic_results.erase(oldest);
            }
            if (kept) _sunucuda_kalanlari_bildir({QString::number(kept) + " of the oldest ballistic trajectories"});
        }
        w.ballistic_results[key] = points;

        Json record{{"lp_id", lp_id}, {"trajectory_points", points}};
        // The launch point's own server record: the one it was pushed or loaded
        // under, else the one named after the launch point.
        std::string client_id = _balistik_sonuc_kimligi(key);
        // Metadata wins over the derived name; otherwise a result held under another client_id
        // would be pushed as a second record.
        if (_balistik_sonuc_meta.contains(key)) {
            const Json& m = _balistik_sonuc_meta[key];
            if (m.is_object() && m.contains("client_id") && m["client_id"].is_string())
                client_id = m["client_id"].get<std::string>();
        }
        w._attach_meta(record, "ballistic_result", client_id);
        if (record.contains("_meta")) _balistik_sonuc_meta[key] = record["_meta"];
        Json seen;
        // Used once: removing the note keeps a later run from pushing with an outdated version.
        // Without a noted start, seen stays null.
        if (auto s = _balistik_gorulen.find(key); s != _balistik_gorulen.end()) {
            seen = s->second;
            _balistik_gorulen.erase(s);
        }
        w._sync_push_entity("ballistic_result", record, seen);
    } else {
        w.ballistic_path = points;
    }

    if (run_params) {
        if (has_id(lp_id) && w.launch_points.is_array()) {
            for (Json& lp : w.launch_points) {
                if (lp.is_object() && lp.contains("id") && lp.at("id") == lp_id) {
                    // The launch point takes on the values this run used; keys the run did not
                    // carry stay as they are.
                    for (const auto& [k, v] : run_params->items()) lp[k] = v;
                    break;
                }
            }
        }
        w.update_launch_points_list();
    }
    w.update_ballistic_list();
    w.visualize_full_scene();
    // A queued engine clears bal_worker only if it is the one held there; a direct run always
    // clears it.
    if (!engine || w.bal_worker.data() == engine) w.bal_worker = nullptr;
    _set_ui_busy(false);

    const QString msg = QString("Simülasyon Tamamlandı.\n%1 nokta listelendi.").arg(points.size());
    if (engine) {
        // A queued run: the batch summary shows it.
        if (!analysis_message_buffer.is_array()) analysis_message_buffer = Json::array();
        analysis_message_buffer.push_back(msg.toStdString());
    } else {
        _analiz_kutusu_goster(AnalizKutusu::bilgi, "Balistik", msg);
    }
    // Comes last, so that the result is stored, the message buffered and the busy state released
    // before another task can start.
    process_next_analysis_task();
}

void StudyControlMixin::on_ballistic_error(const QString& msg, QObject* engine) {
    MainWindow& w = win();
    const QString lower = msg.toLower();
    // Cancellation is recognised by the message text alone and is logged without a box.
    if (lower.contains("iptal") || lower.contains("cancel"))
        log().info("Balistik analiz iptal edildi: " + msg.toStdString());
    else
        _analiz_kutusu_goster(AnalizKutusu::kritik, "Balistik Hata", msg);
    // Only this engine's own members: another run may hold bal_worker by now.
    const bool own = !engine || w.bal_worker.data() == engine;
    if (own) {
        // quit only asks the event loop to end, so wait gives the thread up to 3 seconds, during
        // which the calling thread is blocked.
        if (w.bal_thread && helpers::thread_calisiyor(w.bal_thread)) {
            w.bal_thread->quit();
            w.bal_thread->wait(3000);
        }
        w.bal_thread = nullptr;
        w.bal_worker = nullptr;
    }
    _set_ui_busy(false);
}
