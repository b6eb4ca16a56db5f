// Deleting the analysis results of one asset (a radar, a launch point or a
// route) at the page's request: locally, on the page and on the server.

#include "managers/study_control.h"

#include "managers/replica_control.h"
#include "server/account_control.h"
#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/route_stats.h"
#include "utils/values.h"
#include "window/desk_shell.h"

#include <QStatusBar>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// Takes one asset's analysis results out of the window's lists, the page and the server, and holds
// the helpers that withdraw earlier results when an analysis is run again. A deletion resolves the
// request to a record, builds predicates for its coverages and detection points, notes the version
// of what they pick, asks the user, then looks the results up again and removes them. Whole
// results leave the server through _sonucu_geri_cek; detection batches go through
// _tespit_gruplarini_esitle, which re-sends what is left of a batch. That method reads the
// window's detection list, so the dropped points must be out of it before the call.
logging::Logger& log() { return applog::logger(); }

// A result as its withdrawal names it: by its ids alone. A coverage holds tens of
// thousands of numbers that neither the queue nor its file needs.
Json kimligi(const Json& result) { return Json{{"_meta", values::member(result, "_meta")}}; }

// The detection batch a point came with: the client id of its server entity.
std::string task_of(const Json& point) {
    // A missing or non-string id gives the empty string, so points without a batch share the key
    // "" in the maps that count points per batch.
    const Json& t = values::member(point, "_task_id");
    return t.is_string() ? t.get<std::string>() : std::string();
}

// A coverage result's server id; empty when it never had one.
std::string coverage_cid(const Json& r) {
    const Json& c = values::member(values::member(r, "_meta"), "client_id");
    return c.is_null() ? std::string() : values::text_of(c);
}

}  // namespace

// Both differences must be below 0.0001 degrees, about 11 m of latitude: 39.92000 and 39.92005 are
// the same place, 39.9200 and 39.9202 are not. A coordinate that cannot be read matches nothing,
// not even another unreadable one.
bool StudyControlMixin::_ayni_konum(const Json& lat1, const Json& lon1, const Json& lat2, const Json& lon2) {
    const auto a = values::to_double(lat1), b = values::to_double(lon1);
    const auto c = values::to_double(lat2), d = values::to_double(lon2);
    if (!a || !b || !c || !d) return false;
    return std::fabs(*a - *c) < 0.0001 && std::fabs(*b - *d) < 0.0001;
}

// Accepts whole numbers from 0 to size - 1. With size 3, 2 and 2.0 give 2, while 2.5, -1, 3 and
// NaN give nullopt. The range is tested before the cast because converting a double that does not
// fit size_t is undefined.
std::optional<std::size_t> StudyControlMixin::_liste_indeksi(const Json& value, std::size_t size) {
    const auto d = values::to_double(value);
    if (!d || !std::isfinite(*d) || *d != std::floor(*d) || *d < 0.0 || *d >= double(size)) return std::nullopt;
    return static_cast<std::size_t>(*d);
}

// A malformed request or a bad index throws into the guard, while an asset that has gone since the
// page drew it, or an unknown "tur", ends quietly. Local lists change only after the user's
// consent, and the server is told after that.
void StudyControlMixin::varlik_analizini_sil(const Json& ref) {
    guard::run("varlik_analizini_sil hatası: ", [&] {
        MainWindow& w = win();
        if (!account_control::account_control().has_permission("run_analysis")) {
            _analiz_mesaji("warning", "Yetki Hatası", "Analiz sonuçlarını silme yetkiniz bulunmuyor.");
            return;
        }
        if (!ref.is_object()) throw std::runtime_error("istek bir nesne değil: " + json_text::compact(ref));
        const std::string tur = values::text_of(values::member(ref, "tur"));

        QString name;
        Json radar;  // the radar record, for "radar"
        // Set only for a launch point that has a stored trajectory, so it is also the flag for
        // whether a ballistic result is part of the deletion.
        std::optional<std::string> bal_key;
        // Which detection points (kept or pushed) belong to the asset.
        std::function<bool(const Json&)> is_asset_point;
        // Coverages belong to radars alone. For a launch point or a route this default keeps the
        // coverage lists below empty, which also skips the page calls that need the radar record.
        std::function<bool(const Json&)> is_asset_coverage = [](const Json&) { return false; };

        // A list that is not an array counts as size 0, so any index into it throws here and the
        // subscript in find is never reached.
        auto index_of = [](const Json& v, const Json& list, const char* what) {
            const std::size_t size = list.is_array() ? list.size() : 0;
            const auto i = _liste_indeksi(v, size);
            if (!i) throw std::out_of_range(std::string("geçersiz ") + what + " indeksi: " + json_text::compact(v));
            return *i;
        };
        // The asset by the id the page drew it with. A position alone names only a
        // record that has no id: one with an id may have been moved by a poll since.
        auto find = [&](const Json& list, const char* id_key, const char* pos_key, const char* what,
                        const std::function<std::string(const Json&)>& id_of) -> const Json* {
            // The pointer that find returns reaches into the window's own list and holds only
            // until that list changes. An id that is given but no longer found does not fall back
            // to the position, which could by now name a different record.
            const std::string wanted = values::text_of(values::member(ref, id_key));
            if (!wanted.empty()) {
                if (list.is_array())
                    for (const Json& r : list)
                        if (id_of(r) == wanted) return &r;
                log().info(std::string("Analizi Sil: ") + what + " artık yok: " + wanted);
                return nullptr;
            }
            const Json& at = list[index_of(values::member(ref, pos_key), list, what)];
            if (!id_of(at).empty()) {
                log().info(std::string("Analizi Sil: kimliksiz istek yok sayıldı (") + what + ")");
                return nullptr;
            }
            return &at;
        };

        if (tur == "radar") {
            const Json* found = find(w.radars, "id", "idx", "radar", [](const Json& r) {
                const Json& c = values::member(values::member(r, "_meta"), "client_id");
                return values::is_blank(c) ? std::string() : values::text_of(c);
            });
            if (!found) return;
            // Copied because the predicates run a second time after the question, when a poll may
            // have replaced w.radars and left the found pointer dangling. The launch point's name
            // and the route are copied for the same reason.
            radar = *found;
            const Json name_json = radar.contains("name") ? radar["name"] : Json("Radar");
            name = QString::fromStdString(values::text_of(name_json));
            const std::string name_text = name.toStdString();
            const Json lat = values::member(radar, "lat"), lon = values::member(radar, "lon");
            is_asset_coverage = [radar](const Json& c) { return _radarin_kapsamasi(c, radar); };
            // Name and position must both agree, since two radars may share a name. Unlike a
            // coverage, a point without radar_name is not given the default name and so matches no
            // radar.
            is_asset_point = [name_text, lat, lon](const Json& p) {
                if (!p.is_object() || !p.contains("radar_name") || values::text_of(p["radar_name"]) != name_text)
                    return false;
                return _ayni_konum(values::member(p, "radar_lat"), values::member(p, "radar_lon"), lat, lon);
            };
        } else if (tur == "launcher") {
            const Json* found = find(w.launch_points, "lpId", "lpIdx", "fırlatma noktası", [](const Json& r) {
                const Json& id = values::member(r, "id");
                return values::is_blank(id) ? std::string() : values::text_of(id);
            });
            if (!found) return;
            const Json& lp = *found;
            name = QString::fromStdString(lp.contains("name") ? values::text_of(lp["name"]) : "Fırlatma Noktası");
            if (lp.contains("id") && w.ballistic_results.is_object()) {
                const std::string id = values::text_of(lp["id"]);
                // The keys of a JSON object are strings, so the launch point's id is compared in
                // its text form.
                for (const auto& [key, value] : w.ballistic_results.items()) {
                    (void)value;
                    if (key == id) {
                        bal_key = key;
                        break;
                    }
                }
            }
            // Compared as stored: the default name is not used here.
            const Json lp_name = values::member(lp, "name");
            is_asset_point = [lp_name](const Json& p) { return values::member(p, "route_name") == lp_name; };
        } else if (tur == "route") {
            const std::string wanted = values::text_of(values::member(ref, "routeId"));
            const Json* route = nullptr;
            if (w.flight_routes.is_array())
                for (const Json& r : w.flight_routes)
                    if (r.is_object() && values::text_of(values::member(r, "id")) == wanted) {
                        route = &r;
                        break;
                    }
            if (!route) return;
            const Json name_json = route->contains("name") ? (*route)["name"] : Json("Rota");
            name = QString::fromStdString(values::text_of(name_json));
            // A point that carries its route's id is that route's, whatever either is called now.
            const Json held = *route;
            is_asset_point = [name_json, held](const Json& p) {
                const std::string id = route_stats::carried_id(p);
                return id.empty() ? values::member(p, "route_name") == name_json : route_stats::is_route(held, id);
            };
        } else {
            return;
        }

        // What the question names, each result with the version it stood on: the
        // question's loop may let a poll lay another's change on one, or take
        // another asset's results out of the lists. Found again by id after it.
        struct AskedCoverage {
            std::string cid;  // empty: a result that never had a server record (an older file)
            // A copy, since it is used after the list entry is gone: the withdrawal reads its
            // _meta, and a result without an id is found again by comparing the whole record.
            Json record;
            SeenVersion seen;
        };
        std::vector<AskedCoverage> cov_asked;
        if (w.coverage_results.is_array())
            for (const Json& c : w.coverage_results)
                if (is_asset_coverage(c)) cov_asked.push_back({coverage_cid(c), c, w._seen_for_delete(kimligi(c))});
        // Detection batches (by the id their points carry) -> points of the asset in them.
        std::map<std::string, int> det_asked;
        // A batch can hold points of several radars, so the count is of this asset's points, not
        // the batch's size: a batch of 10 points with 4 from the radar is entered as 4.
        if (w.detection_results.is_array())
            for (const Json& p : w.detection_results)
                if (is_asset_point(p)) ++det_asked[task_of(p)];
        const std::map<std::string, SeenVersion> det_seen = _tespit_surumleri(det_asked);
        std::optional<SeenVersion> bal_seen;
        if (bal_key) bal_seen = w._seen_for_delete(w.result_entity(*bal_key, w.ballistic_results[*bal_key]));

        const QString quoted = "\"" + values::shown(name) + "\"";
        if (cov_asked.empty() && det_asked.empty() && !bal_key) {
            _analiz_mesaji("information", "Analizi Sil", quoted + " için silinecek analiz sonucu yok.");
            return;
        }
        int det_count = 0;
        for (const auto& [task, n] : det_asked) det_count += n;
        QStringList kinds;
        if (!cov_asked.empty()) kinds << "kapsama";
        if (bal_key) kinds << "balistik yörünge";
        if (det_count) kinds << QString::number(det_count) + " tespit noktası";
        const QString question = quoted + " için oluşturulan analiz sonuçları (" + kinds.join(", ") + ") silinecek.\n" +
                                 "Diğer varlıkların analizleri etkilenmez.\n" + "Devam etmek istiyor musunuz?";
        // Nothing has been changed up to here, so a refusal leaves the lists, the page and the
        // server as they were. What was gathered above may be out of date once the call returns.
        if (!_analiz_onayi("Silme Onayı", question)) return;

        // The coverages asked about, wherever they are now.
        std::vector<const AskedCoverage*> cov_removed;
        if (w.coverage_results.is_array() && !cov_asked.empty()) {
            Json kept = Json::array();
            for (Json& c : w.coverage_results) {
                const std::string cid = coverage_cid(c);
                const auto asked = std::find_if(cov_asked.begin(), cov_asked.end(), [&](const AskedCoverage& a) {
                    // With an id, the id alone decides, so a coverage that a poll altered during
                    // the question is still found. Without one, the whole record has to be equal.
                    return cid.empty() ? a.cid.empty() && a.record == c : a.cid == cid;
                });
                if (asked == cov_asked.end()) {
                    kept.push_back(std::move(c));
                    continue;
                }
                // Points into cov_asked, which must not grow from here on, or these pointers would
                // dangle.
                cov_removed.push_back(&*asked);
            }
            // The kept entries were moved out of the old list, so it has to be replaced even when
            // nothing was removed.
            w.coverage_results = std::move(kept);
        }
        // The asset's points of the batches asked about: a batch a poll brought meanwhile stays.
        std::map<std::string, int> det_tasks;
        if (w.detection_results.is_array() && !det_asked.empty()) {
            Json kept = Json::array();
            for (Json& p : w.detection_results) {
                if (is_asset_point(p) && det_asked.count(task_of(p))) {
                    // Counts what is really taken out now, which can be less than was asked about:
                    // if 4 points were counted and a poll took one away meanwhile, 3 are entered.
                    ++det_tasks[task_of(p)];
                    continue;
                }
                kept.push_back(std::move(p));
            }
            w.detection_results = std::move(kept);
        }
        Json bal_removed;
        // Checked again because a poll may have removed the trajectory while the question was
        // open. When this is true, bal_key and bal_seen are both set, so the dereferences below
        // hold. The record is copied before the erase because the withdrawal needs it.
        const bool bal_gone = bal_key && w.ballistic_results.is_object() && w.ballistic_results.contains(*bal_key);
        if (bal_gone) {
            bal_removed = w.ballistic_results[*bal_key];
            w.ballistic_results.erase(*bal_key);
        }

        // Their server entities go too, by the ids the records carry, on the versions asked about.
        QStringList not_withdrawn;
        int cov_kept = 0;
        // A failed withdrawal does not stop the others and does not bring the result back into the
        // window; it only adds to the closing message.
        for (const AskedCoverage* c : cov_removed)
            if (!_sonucu_geri_cek("coverage", kimligi(c->record), c->seen)) ++cov_kept;
        if (cov_kept) not_withdrawn << "the coverage";
        if (bal_gone && !w.withdraw_result_entity(*bal_key, bal_removed, *bal_seen))
            not_withdrawn << "the ballistic trajectory";
        // Has to follow the replacement of w.detection_results. For the batch of 10 with 4 removed
        // it finds the other 6 there and sends them again; run earlier, it would send all 10.
        const int det_kept = _tespit_gruplarini_esitle(det_tasks, det_seen);
        if (det_kept) not_withdrawn << QString::number(det_kept) + " detection points";

        w.page().hide_custom_info_card_from_window();
        if (!det_tasks.empty()) w.page().visualize_detections(w.detection_results);
        if (!cov_removed.empty()) {
            const Json name_json = radar.contains("name") ? radar["name"] : Json("Radar");
            w.page().remove_coverage_for_radar(name_json, values::member(radar, "lat"), values::member(radar, "lon"));
            // A merged picture needs at least two coverages. With one or none left, the old merged
            // drawing is cleared instead, as it would still include the deleted radar.
            if (w.coverage_results.size() >= 2)
                w._merge_and_visualize_coverages();
            else
                w.page().clear_merged_coverage_after_delete();
        }
        if (bal_gone) {
            w.update_ballistic_list();
            w.visualize_full_scene();
        }
        if (not_withdrawn.isEmpty())
            w.statusBar()->showMessage(quoted + " analiz sonuçları silindi.", 3000);
        else
            _analiz_mesaji("warning", "Analizi Sil", _sunucuda_silinemedi(quoted, not_withdrawn));
    });
}

// An empty `who` gives a sentence with no asset in it, for withdrawals that come with a new run
// rather than with a deletion the user asked for.
QString StudyControlMixin::_sunucuda_silinemedi(const QString& who, const QStringList& parts) {
    const QString head = who.isEmpty() ? QStringLiteral("The results were") : who + ": the results were";
    return head + " removed from this window, but " + parts.join(", ") + " could not be deleted on the server.";
}

// Counts points per batch for the batches this user may withdraw. Points without a batch id are
// counted too, as they name no server record that could be another member's.
std::map<std::string, int> StudyControlMixin::_kendi_tespit_gruplari(const Json& points) {
    std::map<std::string, int> out;
    if (points.is_array())
        for (const Json& p : points) {
            const std::string task = task_of(p);
            if (task.empty() || _sunucudan_cekilir(task, values::member(p, "_task_by"))) ++out[task];
        }
    return out;
}

// An unknown maker is left out rather than written as blank; _sonucu_yapan then looks for it in
// the server record the window holds.
void StudyControlMixin::_tespit_noktasini_bagla(Json& point, const Json& task, const std::string& maker) {
    if (!point.is_object()) return;
    point["_task_id"] = task;
    if (!maker.empty()) point["_task_by"] = maker;
}

// Takes off, on a copy, the two keys that _tespit_noktasini_bagla adds. They tie a point to its
// batch within the window, and the point kept there still needs them.
Json StudyControlMixin::_tespit_noktasi_gonderilen(const Json& point) {
    Json q = point;
    if (q.is_object()) {
        q.erase("_task_id");
        q.erase("_task_by");
    }
    return q;
}

std::string StudyControlMixin::_tespit_grubunu_yapan(const Json& entity) {
    const Json& by = values::member(values::member(entity, "_meta"), "created_by");
    return values::is_blank(by) ? std::string() : values::text_of(by);
}

// False when the maker, the store link or the current user is not known, so a result is never
// taken for the user's own by default.
bool StudyControlMixin::_kullanicinin(const Json& maker) {
    MainWindow& w = win();
    if (values::is_blank(maker) || !w.store_link) return false;
    const Json user = w.store_link->current_user();
    const Json& me = values::member(user, "username");
    return !values::is_blank(me) && values::text_of(me) == values::text_of(maker);
}

// The maker written on the result comes first, then created_by of the server record as the window
// last held it. An empty answer means not known, and _sunucudan_cekilir then refuses the
// withdrawal.
std::string StudyControlMixin::_sonucu_yapan(const std::string& client_id, const Json& maker) {
    MainWindow& w = win();
    if (!values::is_blank(maker)) return values::text_of(maker);
    if (client_id.empty() || !w.replica_control) return std::string();
    const auto& held = w.replica_control->server_records();
    auto h = held.find(client_id);
    if (h == held.end()) return std::string();
    const Json& by = values::member(values::member(h->second.data, "_meta"), "created_by");
    return values::is_blank(by) ? std::string() : values::text_of(by);
}

bool StudyControlMixin::_sunucudan_cekilir(const std::string& client_id, const Json& maker) {
    const std::string by = _sonucu_yapan(client_id, maker);
    return !by.empty() && _kullanicinin(Json(by));
}

// Only the batch ids matter here, not the counts. The versions are those of the moment of the
// call, so a deletion must call this before its question opens.
std::map<std::string, SeenVersion> StudyControlMixin::_tespit_surumleri(const std::map<std::string, int>& batches) {
    std::map<std::string, SeenVersion> out;
    for (const auto& [task, n] : batches)
        out.emplace(task, win()._seen_for_delete(Json{{"_meta", {{"client_id", task}}}}));
    return out;
}

// `dropped` maps a batch to the number of points already taken out of the window. The return value
// counts the points whose removal did not reach the server: if b1 lost 4 and its remaining 6 are
// sent, and b2 lost all 5 but its withdrawal fails, the result is 5.
int StudyControlMixin::_tespit_gruplarini_esitle(const std::map<std::string, int>& dropped,
                                                 const std::map<std::string, SeenVersion>& seen) {
    MainWindow& w = win();
    int kept = 0;
    for (const auto& [task, count] : dropped) {
        // What is left of a batch is sent again; an emptied batch is withdrawn.
        Json rest = Json::array();
        Json maker;
        if (!task.empty() && w.detection_results.is_array())
            for (const Json& p : w.detection_results)
                if (task_of(p) == task) {
                    if (maker.is_null()) maker = values::member(p, "_task_by");
                    rest.push_back(_tespit_noktasi_gonderilen(p));
                }
        bool ok = false;
        if (task.empty()) {
            // Points without a batch id cannot be addressed on the server. They count as settled
            // only when no server project is open.
            ok = w.current_server_project_id.is_null();
        } else if (rest.empty()) {
            // Both callers in this file look up a version for each batch they pass; never_seen()
            // covers a batch handed over without one.
            const auto at = seen.find(task);
            ok = _sonucu_geri_cek("detection", Json{{"_meta", {{"client_id", task}}}},
                                  at != seen.end() ? at->second : SeenVersion::never_seen());
        } else {
            Json e{{"points", std::move(rest)}};
            // Read from e["points"], because `rest` has just been moved from and no longer holds
            // the points.
            e["count"] = e["points"].size();
            // Still its maker's batch, whoever sends what is left of it.
            if (!values::is_blank(maker)) e["_meta"] = Json{{"created_by", maker}};
            // The old batch id is passed on, so what is sent keeps the id that the points left in
            // the window carry in _task_id.
            w._attach_meta(e, "detection", task);
            ok = w._sync_push_entity("detection", e) || w.current_server_project_id.is_null();
        }
        if (!ok) kept += count;
    }
    return kept;
}

// Withdraws what is in `before` and no longer in `after`, and returns false if something could not
// be withdrawn. With A, B, B, C before and C after, all the user's own, A and B are each withdrawn
// once and C stays.
bool StudyControlMixin::_kapsama_birakilanlari_geri_cek(const Json& before, const Json& after) {
    MainWindow& w = win();
    std::set<std::string> still;
    if (after.is_array())
        for (const Json& r : after) still.insert(coverage_cid(r));
    // In the loop the withdrawal stands to the left of `&& ok`, so it is still tried after an
    // earlier one has failed.
    bool ok = true;
    if (!before.is_array()) return ok;
    // Another member's result is theirs, and one of a maker not known may be: it
    // stays on the server, and in their window.
    std::set<std::string> sent;
    for (const Json& r : before) {
        const std::string cid = coverage_cid(r);
        if (cid.empty()) {
            // A result that never had a server record (an older file) leaves nothing there.
            ok = ok && w.current_server_project_id.is_null();
            continue;
        }
        // The insert comes last so that it records only ids about to be withdrawn. Repeats do
        // occur: a new coverage run lists a result from the window and may list it again from the
        // server's records.
        if (still.count(cid) || !_sunucudan_cekilir(cid, values::member(values::member(r, "_meta"), "created_by")) ||
            !sent.insert(cid).second)
            continue;
        // Nothing was asked: it goes on what the window holds now.
        ok = _sonucu_geri_cek("coverage", kimligi(r), w._seen_for_delete(kimligi(r))) && ok;
    }
    return ok;
}

// Matches on name and position together. A missing name counts as "Radar" on either side, but a
// coverage without radar_pos belongs to no radar, since the name alone could be that of another.
bool StudyControlMixin::_radarin_kapsamasi(const Json& c, const Json& radar) {
    const auto name_of = [](const Json& r, const char* key) {
        return r.contains(key) ? values::text_of(values::member(r, key)) : std::string("Radar");
    };
    if (!c.is_object() || !radar.is_object() || name_of(c, "radar_name") != name_of(radar, "name")) return false;
    const Json& pos = values::member(c, "radar_pos");
    if (!pos.is_object() || pos.empty()) return false;
    return _ayni_konum(values::member(pos, "lat"), values::member(pos, "lon"), values::member(radar, "lat"),
                       values::member(radar, "lon"));
}

namespace {

// This user's records of `type` the server holds, as the window last knew them, that `wanted` picks.
template <class Wanted>
std::vector<std::pair<std::string, const Json*>> own_on_server(MainWindow& w, const std::string& type, Wanted wanted) {
    // The pointers reach into the replica's own records, so callers take what they need from them
    // before anything can change those records. An inactive replica gives an empty list.
    std::vector<std::pair<std::string, const Json*>> out;
    if (!w.replica_control || !w.replica_control->is_active()) return out;
    for (const auto& [cid, h] : w.replica_control->server_records())
        if (h.entity_type == type && wanted(h.data) &&
            w._sunucudan_cekilir(cid, values::member(values::member(h.data, "_meta"), "created_by")))
            out.emplace_back(cid, &h.data);
    return out;
}

// The routes a detection queue's tasks run: by id, and by name for a point that carries no id (an older copy's).
struct QueuedRoutes {
    std::set<std::string> names, ids;
    bool empty() const { return names.empty() && ids.empty(); }
};

QueuedRoutes queued_routes(const Json& queue) {
    QueuedRoutes routes;
    if (queue.is_array())
        for (const Json& t : queue) {
            if (const Json& n = values::member(t, "route_name"); !n.is_null()) routes.names.insert(values::text_of(n));
            if (const std::string id = route_stats::carried_id(t); !id.empty()) routes.ids.insert(id);
        }
    return routes;
}

// An id on the point decides by itself. If the queue runs route r1 named "A", a point carrying id
// r2 and the name "A" is not one of its points, while a point named "A" without an id is.
bool of_routes(const Json& point, const QueuedRoutes& routes) {
    if (const std::string id = route_stats::carried_id(point); !id.empty()) return routes.ids.count(id) > 0;
    const Json& n = values::member(point, "route_name");
    return !n.is_null() && routes.names.count(values::text_of(n));
}

}  // namespace

// Finds batches of the queued routes that the server holds, including those whose points are not
// in the window. One matching point claims the whole batch, and the count is the batch's full
// size.
std::map<std::string, int> StudyControlMixin::_rotalarin_sunucudaki_tespitleri(const Json& queue) {
    const QueuedRoutes routes = queued_routes(queue);
    std::map<std::string, int> out;
    if (routes.empty()) return out;
    // A batch is one route's task: its points name the route.
    const auto run_again = [&](const Json& batch) {
        const Json& points = values::member(batch, "points");
        return points.is_array() &&
               std::any_of(points.begin(), points.end(), [&](const Json& p) { return of_routes(p, routes); });
    };
    for (const auto& [cid, batch] : own_on_server(win(), "detection", run_again))
        out[cid] = std::max<int>(1, static_cast<int>(values::member(*batch, "points").size()));
    return out;
}

// With whole_view the window loses all its points, other members' too, but only this user's
// batches are withdrawn. Otherwise only the user's own points of the queued routes go and the rest
// stay. Either way the list is reduced before the batches are settled, or the old points would be
// sent again.
void StudyControlMixin::_onceki_tespitleri_birak(const Json& queue, bool whole_view) {
    MainWindow& w = win();
    std::map<std::string, int> earlier;
    if (whole_view) {
        earlier = _kendi_tespit_gruplari(w.detection_results);
        w.detection_results = Json::array();
        w.page().clear_detections();
    } else if (w.detection_results.is_array()) {
        const QueuedRoutes routes = queued_routes(queue);
        const auto own = _kendi_tespit_gruplari(w.detection_results);
        Json kept = Json::array();
        for (Json& p : w.detection_results) {
            if (own.count(task_of(p)) && of_routes(p, routes))
                ++earlier[task_of(p)];
            else
                kept.push_back(std::move(p));
        }
        w.detection_results = std::move(kept);
        if (!earlier.empty()) w.page().visualize_detections(w.detection_results);
    }
    // emplace keeps a count already taken from the window: with 8 points of b1 dropped here and 10
    // in the server's record, b1 stays at 8. A batch that only the server holds is added and,
    // having no points in the window, is withdrawn.
    for (const auto& [batch, n] : _rotalarin_sunucudaki_tespitleri(queue)) earlier.emplace(batch, n);
    if (const int kept = _tespit_gruplarini_esitle(earlier, _tespit_surumleri(earlier)))
        _sunucuda_kalanlari_bildir({QString::number(kept) + " earlier detection points"});
}

// Returns stubs holding only _meta, which is enough for _kapsama_birakilanlari_geri_cek: it reads
// created_by to decide whose result it is and client_id to name it.
Json StudyControlMixin::_radarlarin_sunucudaki_kapsamalari(const Json& radars) {
    Json out = Json::array();
    if (!radars.is_array() || radars.empty()) return out;
    const auto of_radars = [&](const Json& c) {
        return std::any_of(radars.begin(), radars.end(), [&](const Json& r) { return _radarin_kapsamasi(c, r); });
    };
    for (const auto& [cid, c] : own_on_server(win(), "coverage", of_radars)) {
        Json meta = values::member(*c, "_meta");
        if (!meta.is_object()) meta = Json::object();
        // The id comes from the key the record is held under, so the stub can be withdrawn even if
        // its own _meta lacks one.
        meta["client_id"] = cid;
        out.push_back(Json{{"_meta", std::move(meta)}});
    }
    return out;
}

// Goes to the log and, for 8 seconds, to the status bar, so the run that left these results behind
// continues without a box to answer.
void StudyControlMixin::_sunucuda_kalanlari_bildir(const QStringList& parts) {
    if (parts.isEmpty()) return;
    const QString text = _sunucuda_silinemedi(QString(), parts);
    log().warning(text.toStdString());
    win().statusBar()->showMessage(text, 8000);
}

// True means nothing is left to withdraw. The deletion is tried first in any case, and its failure
// counts only when a server project is open.
bool StudyControlMixin::_sonucu_geri_cek(const std::string& entity_type, const Json& entity, const SeenVersion& seen) {
    MainWindow& w = win();
    // Without a server project there is nothing stored to withdraw.
    return w._sync_push_delete(entity_type, entity, seen) || w.current_server_project_id.is_null();
}
