// Detection runs: routes thinned to the flight sampling interval and matched
// with the radars in range become one queued job; each finished task's points
// are coloured, tested against air defence, kept (bounded), drawn and pushed.

#include "managers/study_control.h"

#include "analysis/detection_engine.h"
#include "analysis/detection_geometry.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/route_stats.h"
#include "utils/values.h"
#include "views/defense.h"
#include "window/desk_shell.h"

#include "views/holdings_tree.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QThread>

#include <geodesic.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

namespace {

logging::Logger& log() { return applog::logger(); }

// Kept in the log and on the error output, where the stack trace would go.
void critical_trace(const std::string& line) {
    log().error(line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Latitude or longitude in degrees as a number, or a throw naming the key. Both users catch it:
// the route statistics then go without an entry, and _resample_route falls back to the path it was
// given.
double coord(const Json& point, const char* key) {
    const Json& v = values::member(point, key);
    if (v.is_null()) throw std::runtime_error(std::string("noktada '") + key + "' yok");
    const auto d = values::to_double(v);
    if (!d) throw std::runtime_error(std::string("noktanın '") + key + "' değeri okunamadı: " + values::text_of(v));
    return *d;
}

// The route as the detection engine walks it: every leg sampled at the flight
// interval, so a radar that sees only the middle of a long leg is in range too.
// The points as they are when a leg cannot be sampled.
Json legs_sampled(const Json& points, double interval_km, const geod_geodesic& geod) {
    // Fewer than two points make no leg, so the list goes back as it came and the range test sees
    // just those positions.
    if (!points.is_array() || points.size() < 2) return points;
    try {
        Json out = Json::array();
        for (std::size_t k = 0; k + 1 < points.size(); ++k)
            for (Json& p : detection_engine::generate_intermediate_points(points[k], points[k + 1], interval_km, geod))
                out.push_back(std::move(p));
        return out;
    } catch (...) {
        log().warning("Rota bacakları örneklenemedi, menzil yalnız rota noktalarında sınandı: " + guard::current_what());
        return points;
    }
}

// Length in metres of the geodesic on the WGS84 ellipsoid between two positions in degrees; the
// two azimuths are not asked for, hence the null pointers.
double geodesic_m(double lat1, double lon1, double lat2, double lon2) {
    double s12 = 0.0;
    geod_inverse(&helpers::wgs84(), lat1, lon1, lat2, lon2, &s12, nullptr, nullptr);
    return s12;
}

}  // namespace

// ---- boxes --------------------------------------------------------------------

void StudyControlMixin::_analiz_mesaji(const QString& kind, const QString& title, const QString& text,
                                       const QString& details) {
    // A kind other than "critical" or "information" ends up as a warning box, a misspelt one
    // included.
    const AnalizKutusu k = kind == "critical"      ? AnalizKutusu::kritik
                           : kind == "information" ? AnalizKutusu::bilgi
                                                   : AnalizKutusu::uyari;
    _analiz_kutusu_goster(k, title, text, details);
}

void StudyControlMixin::_isi_kuyruga_ver(const QString& task_type, const Json& task_data) {
    // When the _analiz_kuyrugu callback is set it takes the job in place of queue_analysis_task,
    // never in addition to it.
    if (_analiz_kuyrugu)
        _analiz_kuyrugu(task_type, task_data);
    else
        queue_analysis_task(task_type, task_data);
}

void StudyControlMixin::_is_bitti(const QString& title, const QString& text, const QStringList& details) {
    // In a batch the text joins the queue's summary; alone it comes in a box.
    if (analysis_message_buffer.is_array()) {
        analysis_message_buffer.push_back(text.toStdString());
        analysis_details_buffer << details;
    } else {
        _analiz_mesaji("information", title, text, details.join("\n\n"));
    }
    // Runs on both paths and comes last, so the text has been delivered or buffered before the
    // next queued job can start.
    process_next_analysis_task();
}

bool StudyControlMixin::_analiz_onayi(const QString& title, const QString& text) {
    return _analiz_kutusu_goster(AnalizKutusu::soru, title, text);
}

// ---- set-up -------------------------------------------------------------------

void StudyControlMixin::start_analysis() {
    guard::run("Tespit analizi başlatılamadı: ", [&] {
        if (_performans_kutusu_soyledi()) return;
        MainWindow& w = win();
        // Either error is empty and queue holds at least one task, or error is set and queue is an
        // empty array.
        auto [queue, error] = build_detection_queue();
        if (error) {
            // A refused run leaves the earlier results in place.
            QString text = *error;
            if (w.detection_results.is_array() && !w.detection_results.empty())
                text += "\n\nÖnceki tespit sonuçları korundu.";
            _analiz_mesaji("warning", "Analiz", text);
            return;
        }
        // Cleared only now that the new run is certain to be queued; the user's
        // earlier batches leave the server too, or the next load brings them
        // back. Other members' are theirs: they stay there and in their windows.
        _onceki_tespitleri_birak(queue, true);
        // Moved after the call above has read the queue; the other way round that call would be
        // handed an emptied value.
        analysis_queue = std::move(queue);
        // Both counters start together: det_total counts the tasks really built, not the routes
        // ticked, and det_done rises by one for each task that ends, well or badly.
        det_done = 0;
        det_total = static_cast<int>(analysis_queue.size());
        // The job gets a copy. The member stays filled because on_all_analysis_tasks_finished goes
        // through it again to collect the radars of the run.
        _isi_kuyruga_ver("detection", Json{{"queue", analysis_queue}});
    });
}

// Turns the chosen routes into engine tasks, or into a message for the user. It also writes to the
// window on the way: the checked flags of the routes, the flight_results entries and the list of
// radar names. These stay written even when it ends with a message, and an exception that gets
// this far becomes such a message too.
std::pair<Json, std::optional<QString>> StudyControlMixin::build_detection_queue(const std::optional<Json>& routes) {
    try {
        MainWindow& w = win();
        if (!w.radars.is_array() || w.radars.empty()) return {Json::array(), QString("En az bir radar tanımlı olmalıdır.")};

        std::vector<std::string> skipped;
        std::set<std::string> chosen_names;

        Json selected = Json::array();
        // Routes handed in are taken as they are, without looking at their flags. A value that is
        // not an array selects nothing and ends in the "choose a route" message.
        if (routes) {
            if (routes->is_array())
                for (const Json& r : *routes) selected.push_back(r);
        } else {
            if (w.lst_routes && w.flight_routes.is_array()) {
                const int rows = w.lst_routes->count();
                // Row i of the list stands for route i, so the loop stops at the shorter of the
                // two. A route beyond the last row keeps the flags it had.
                for (int i = 0; i < rows && std::size_t(i) < w.flight_routes.size(); ++i) {
                    VarlikOgesi* item = w.lst_routes->item(i);
                    const bool on = item && item->checkState() == Qt::Checked;
                    Json& route = w.flight_routes[std::size_t(i)];
                    if (!route.is_object()) continue;
                    route["checked"] = on;
                    route["active"] = on;
                }
            }
            if (w.flight_routes.is_array())
                for (const Json& r : w.flight_routes) {
                    // A missing flag counts as set.
                    const bool c = values::truthy_or_absent(r, "checked");
                    // Both flags must hold, so a route with checked true and active false is left
                    // out.
                    const bool a = values::truthy_or_absent(r, "active");
                    if (c && a) selected.push_back(r);
                }
        }

        Json kept = Json::array();
        for (const Json& r : selected) {
            const Json& pts = values::member(r, "points");
            // A single point has no leg to fly, so such a route is dropped before the tasks are
            // numbered.
            if (pts.is_array() && pts.size() >= 2) kept.push_back(r);
        }
        if (kept.empty())
            return {Json::array(), QString("Lütfen en az bir (en az 2 noktası olan) ve işaretli rota seçiniz.")};

        // Tested before flight_results and the radar names are touched, so a refusal here leaves
        // those of the running analysis as they were.
        if (helpers::thread_calisiyor(w.ana_thread))
            return {Json::array(), QString("Zaten bir tespit analizi çalışıyor.")};

        // The step the engine samples each leg at; the range test here runs on the
        // window thread, so a step of nothing is taken as 100 m.
        double interval_km = 2.0;
        // A missing or unreadable setting leaves the 2 km default standing.
        if (w.perf.is_object() && w.perf.contains("flight_interval_km"))
            if (const auto d = values::to_double(w.perf.at("flight_interval_km"))) interval_km = *d;
        // The lower bound keeps the sampling step positive: a setting of 0 or -5 becomes 0.1 km,
        // while 2 stays 2.
        interval_km = std::max(interval_km, 0.1);

        Json tasks = Json::array();
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const Json& route = kept[i];
            const std::string name = values::text_of(values::member(route, "name"));
            const std::string route_id = route_stats::route_key(route);
            const Json& key = values::member(route, "rcs_model");
            const std::string key_text = values::is_blank(key) ? std::string() : values::text_of(key);
            // This skip goes to the log but not into skipped, so if no route gets past this test,
            // the final message speaks of the RCS model and not of radar range.
            if (key_text.empty() || !w.rcs_models.is_object() || !w.rcs_models.contains(key_text)) {
                log().warning("Route '" + name + "' has no valid RCS model. Skipping.");
                continue;
            }
            const Json& model = w.rcs_models[key_text];
            // Thinned first, and this thinned list is what the task carries. The denser one made
            // from it below serves the range test alone.
            Json points = _resample_route(route["points"]);

            const Json along = legs_sampled(points, interval_km, w.geod ? *w.geod : helpers::wgs84());
            // The radars come back as pointers into w.radars, so that array must not change until
            // they have been copied below.
            const std::vector<const Json*> in_range = helpers::menzildeki_radarlari_sec(w.radars, along, w.geod.get());
            if (in_range.empty()) {
                skipped.push_back(name);
                log().info("Rota '" + name + "' hicbir radarin menziline girmiyor, atlandi.");
                continue;
            }
            Json task_radars = Json::array();
            for (const Json* r : in_range) {
                // The flags are set on a copy, so a radar the user has switched off takes part in
                // this task without its own entry being changed.
                Json copy = *r;
                copy["checked"] = true;
                copy["active"] = true;
                task_radars.push_back(std::move(copy));
                const Json& rn = values::member(*r, "name");
                // A set, so a radar in range of several routes is named once and the names come
                // out sorted. A radar without a name adds an empty string, which is left out
                // further down.
                chosen_names.insert(rn.is_null() ? std::string() : values::text_of(rn));
            }

            // Statistics are a side product: a failure inside this block costs the route its
            // flight_results entry and a log line, and the task is still built.
            try {
                if (!w.flight_results.is_object()) w.flight_results = Json::object();
                std::vector<double> alts;
                for (const Json& p : points) {
                    const Json& a = values::member(p, "alt");
                    // A missing altitude counts as 0 and so takes part in the minimum: altitudes
                    // of 3000, none and 5000 give a min_alt of 0 and a max_alt of 5000. One that
                    // is present but unreadable throws instead.
                    if (a.is_null()) {
                        alts.push_back(0.0);
                        continue;
                    }
                    const auto d = values::to_double(a);
                    if (!d) throw std::runtime_error("irtifa okunamadı: " + values::text_of(a));
                    alts.push_back(*d);
                }
                const double min_alt = alts.empty() ? 0.0 : *std::min_element(alts.begin(), alts.end());
                const double max_alt = alts.empty() ? 0.0 : *std::max_element(alts.begin(), alts.end());
                double total = 0.0;
                // Without a geodesic, or with a single point, the distance stays 0.
                if (points.size() > 1 && w.geod) {
                    double s = 0.0;
                    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
                        double s12 = 0.0;
                        geod_inverse(w.geod.get(), coord(points[k], "lat"), coord(points[k], "lon"),
                                     coord(points[k + 1], "lat"), coord(points[k + 1], "lon"), &s12, nullptr, nullptr);
                        s += s12;
                    }
                    // The sum is in metres and total_dist is kept in kilometres.
                    total = s / 1000.0;
                }
                if (!route.contains("name")) throw std::runtime_error("rotanın adı (name) yok");
                // Distance and altitudes come from the thinned points, num_points from the route
                // as it was drawn; the two can differ for a route with closely spaced points.
                Json entry{{"route_name", route["name"]}, {"total_dist", total}, {"min_alt", min_alt}, {"max_alt", max_alt},
                           {"num_points", route["points"].size()}};
                // Kept under the route's id: a rename carries them.
                if (!route_id.empty()) entry["route_id"] = route_id;
                w.flight_results[route_id.empty() ? name : route_id] = std::move(entry);
            } catch (...) {
                log().warning("Stats error for " + name + ": " + guard::current_what());
            }

            // Outside the inner try on purpose of effect: a route without a name ends the whole
            // build with an error message, where the same test above merely skips the statistics.
            if (!route.contains("name")) throw std::runtime_error("rotanın adı (name) yok");
            // The points are moved into the task, so the range test and the statistics have to
            // come before. task_idx is the place among the kept routes: if the second of three is
            // skipped, the tasks carry 1 and 3 of 3, while det_total becomes 2.
            tasks.push_back(Json{{"points", std::move(points)},
                                 {"rcs_data", model},
                                 {"route_name", route["name"]},
                                 {"radars", std::move(task_radars)},
                                 {"total_tasks", kept.size()},
                                 {"task_idx", i + 1}});
            if (!route_id.empty()) tasks.back()["route_id"] = route_id;
        }

        Json names = Json::array();
        for (const std::string& n : chosen_names)
            if (!n.empty()) names.push_back(n);
        // Replaced on each build that gets this far, also with an empty list, so the completion
        // text does not name the radars of an earlier run.
        _otomatik_secilen_radar_adlari = names;

        if (tasks.empty()) {
            // One route out of range is enough for this message, even if others were skipped for
            // their RCS model.
            if (!skipped.empty())
                return {Json::array(),
                        QString("Seçili rotaların hiçbiri tanımlı radarların menzili içine girmiyor; analiz edilecek "
                                "radar bulunamadı.")};
            return {Json::array(), QString("Seçili rotalar için geçerli RCS modeli veya nokta bulunamadı!")};
        }
        return {std::move(tasks), std::nullopt};
    } catch (...) {
        const std::string what = guard::current_what();
        critical_trace("CRITICAL ERROR in build_detection_queue: " + what);
        return {Json::array(), "Analiz hazırlanırken hata: " + QString::fromStdString(what)};
    }
}

// Thins a path by walking it and keeping a point once the distance since the last kept one reaches
// the interval. The first and last positions survive. With 2 km and points at 0, 0.8, 1.6, 2.4 and
// 3.0 km along the path, those at 0, 2.4 and 3.0 remain. It never adds points, so long legs stay
// long.
Json StudyControlMixin::_resample_route(const Json& path) {
    const Json copy = path.is_array() ? path : Json::array();
    Json result = Json::array();
    try {
        const Json& perf = win().perf;
        if (!perf.is_object()) throw std::runtime_error("perf yok");
        const Json& iv = values::member(perf, "flight_interval_km");
        double interval_km = 2.0;
        if (!iv.is_null()) {
            const auto d = values::to_double(iv);
            // An absent interval means 2 km, but an unreadable one throws, and the path is then
            // returned unthinned.
            if (!d) throw std::runtime_error("flight_interval_km sayı değil: " + values::text_of(iv));
            interval_km = *d;
        }
        const double interval_m = interval_km * 1000.0;
        if (copy.size() < 2) {
            result = copy;
        } else {
            result.push_back(copy[0]);
            double run = 0.0;
            for (std::size_t i = 1; i < copy.size(); ++i) {
                // Measured from the previous point of the path, not the previous kept one.
                run += geodesic_m(coord(copy[i - 1], "lat"), coord(copy[i - 1], "lon"), coord(copy[i], "lat"),
                                  coord(copy[i], "lon"));
                // An interval of 0 or less is reached at every step, so all points are kept.
                if (run >= interval_m) {
                    result.push_back(copy[i]);
                    // The overshoot is not carried over: after keeping a point at 2.4 km the next
                    // 2 km are counted from there, not from 2.0.
                    run = 0.0;
                }
            }
            const Json& last = copy.back();
            const Json& kept_last = result.back();
            // Compared by position, so an end point the loop has just kept is not added twice.
            if (values::member(kept_last, "lat") != values::member(last, "lat") ||
                values::member(kept_last, "lon") != values::member(last, "lon"))
                result.push_back(last);
        }
    } catch (...) {
        log().warning("Resampling error: " + guard::current_what());
        // Whatever was gathered before the failure is thrown away; half a thinned route would end
        // too early.
        result = copy;
    }
    return result.empty() ? copy : result;
}

// ---- results ------------------------------------------------------------------

void StudyControlMixin::_tespit_renkle(Json& points) {
    // A missing snr counts as -999 among the values; an unreadable one as no value.
    constexpr double MISSING = -999.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> snr;
    snr.reserve(points.size());
    for (const Json& p : points) {
        // Every point puts exactly one entry into snr, objects or not, so that snr[i] below
        // belongs to points[i].
        if (!p.is_object() || !p.contains("snr")) {
            snr.push_back(MISSING);
            continue;
        }
        // NaN keeps an unreadable value out of the lowest and highest, since the loop below takes
        // finite values only.
        snr.push_back(values::to_double(p["snr"]).value_or(nan));
    }
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    bool any = false;
    for (double v : snr)
        if (std::isfinite(v)) {
            any = true;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    const double span = hi - lo;
    for (std::size_t i = 0; i < points.size(); ++i) {
        Json& p = points[i];
        if (!p.is_object()) continue;
        // Not one finite value to scale against, so every point turns plain green.
        if (!any) {
            p["color"] = "#00ff00";
            continue;
        }
        // A point without a value of its own is drawn as the weakest of the batch.
        double v = p.contains("snr") ? snr[i] : lo;
        if (!std::isfinite(v)) v = lo;
        // Position between weakest (red) and strongest (green). With values from 10 to 30, a 15
        // gives t = 0.25, red 191 and green 63, so "#bf3f00". When all values are practically
        // equal, t is 1 and they are green, which also avoids dividing by zero.
        double t = span > 1e-9 ? (v - lo) / span : 1.0;
        t = std::clamp(t, 0.0, 1.0);
        const int red = static_cast<int>(255.0 * (1.0 - t));
        const int green = static_cast<int>(255.0 * t);
        // Seven characters and the terminating zero.
        char buf[8];
        std::snprintf(buf, sizeof buf, "#%02x%02x00", red, green);
        p["color"] = buf;
    }
}

// Tells whether detection work remains besides the task whose end is being handled, looking first
// at the waiting jobs and then at the running threads.
bool StudyControlMixin::_tespit_isi_suruyor() {
    MainWindow& w = win();
    for (const Json& t : w.global_analysis_queue) {
        const Json& type = values::member(t, "type");
        if (type == "detection" || type == "single_detection") return true;
    }
    // The engine whose slot asks is still listed until its thread is cleaned up.
    int engines = 0;
    for (const QPointer<QThread>& t : w.active_threads) {
        // The list may hold pointers whose thread is already deleted; QPointer reads as null then.
        if (!t) continue;
        // The cast gives null for a worker of another kind, so threads of other analyses do not
        // count.
        if (qobject_cast<detection_engine::DetectionEngine*>(t->property("_worker").value<QObject*>())) ++engines;
    }
    return engines > 1;
}

// Takes in the points of one finished task. The order matters: colours and interceptions are
// written first because the points are then copied into the kept list, the cap is applied before
// drawing, and the server is told last, once it is settled what stays.
void StudyControlMixin::on_single_analysis_finished(const Json& new_points) {
    MainWindow& w = win();
    guard::run("Error in on_single_analysis_finished: ", [&] {
        Json points = new_points.is_array() ? new_points : Json::array();
        if (!new_points.is_array()) log().warning("Tespit sonucu liste değil; boş sayıldı");
        // Without a defence manager the points go on as the engine delivered them, neither
        // coloured nor tested here.
        if (w.defense_manager) {
            _tespit_renkle(points);
            int unreadable = 0;
            for (Json& p : points) {
                if (!p.is_object()) {
                    ++unreadable;
                    continue;
                }
                const auto lat = values::to_double(values::member(p, "lat"));
                const auto lon = values::to_double(values::member(p, "lon"));
                if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) {
                    ++unreadable;
                    continue;
                }
                // Unlike the position, a missing or unreadable altitude does not exclude the
                // point; it is tested at 0.
                const double alt = values::to_finite(values::member(p, "alt")).value_or(0.0);
                Json hits = w.defense_manager->check_interception(*lat, *lon, alt);
                // The key is set just on points with at least one hit, so its presence alone means
                // intercepted.
                if (hits.is_array() && !hits.empty()) p["intercepted_by"] = std::move(hits);
            }
            if (unreadable)
                log().warning("Tespit noktası konumu okunamadı, hava savunma denetimi atlandı: " +
                              std::to_string(unreadable) + " nokta");
        }

        // The batch's server entity; the kept points carry its client id, so a
        // deletion finds it again, also after the project was saved and opened.
        Json entity = Json{{"points", points}, {"count", points.size()}};
        // Has to run before the next line, which reads the client id from the _meta it attaches.
        w._attach_meta(entity, "detection");
        const Json task = entity["_meta"]["client_id"];
        const std::string maker = _tespit_grubunu_yapan(entity);
        if (!w.detection_results.is_array()) w.detection_results = Json::array();
        // Index of the first new point: with 40 held and 10 arriving it is 40, and the page is
        // sent the points from there on. It is 0 for the first batch, which draws the whole list.
        std::size_t drawn = w.detection_results.size();
        for (const Json& p : points) {
            w.detection_results.push_back(p);
            _tespit_noktasini_bagla(w.detection_results.back(), task, maker);
        }

        // A negative limit counts as 0, which keeps nothing.
        const long long limit = std::max(0, w.MAX_DETECTION_RESULTS);
        const long long size = static_cast<long long>(w.detection_results.size());
        std::map<std::string, int> trimmed_batches;
        if (size > limit) {
            // New points are appended at the end, so the front of the list is the oldest. With a
            // limit of 1000 and 1030 points, indices 0 to 29 are dropped and the order of the rest
            // is unchanged.
            const long long excess = size - limit;
            Json trimmed = Json::array(), dropped = Json::array();
            for (std::size_t i = 0; i < w.detection_results.size(); ++i)
                (i < std::size_t(excess) ? dropped : trimmed).push_back(std::move(w.detection_results[i]));
            w.detection_results = std::move(trimmed);
            // Only the user's own batches follow the cut on the server.
            trimmed_batches = _kendi_tespit_gruplari(dropped);
            log().warning("Tespit sonuçları limite ulaştı, en eski " + std::to_string(excess) + " nokta silindi");
            drawn = 0;  // the oldest are gone: the page draws the list anew
        }

        // Only the batch, when the page holds the points before it.
        if (drawn) w.page().add_detections(w.detection_results, drawn);
        else w.page().visualize_detections(w.detection_results);

        // The server holds what is kept here: a batch the cap cut into goes with what is left of it.
        const std::string own = task.is_string() ? task.get<std::string>() : std::string();
        // True when the cut reached into the batch that has just arrived. Erasing it here leaves
        // only older batches for the reconciling step below, while this one is pushed with its
        // remaining points.
        if (trimmed_batches.erase(own)) {
            Json rest = Json::array();
            for (const Json& p : w.detection_results)
                if (p.is_object() && p.value("_task_id", Json()) == task) rest.push_back(_tespit_noktasi_gonderilen(p));
            entity["points"] = std::move(rest);
            // Follows the points just replaced, so the two fields agree in what is sent.
            entity["count"] = entity["points"].size();
        }
        // A batch without points goes nowhere: no window takes one in, and a later
        // run, which withdraws the earlier batches through their points, would never find it.
        if (!entity["points"].empty()) w._sync_push_entity("detection", entity);
        // By now the map names the older batches that lost points; a result other than 0 is
        // reported to the user.
        if (const int kept = _tespit_gruplarini_esitle(trimmed_batches, _tespit_surumleri(trimmed_batches)))
            _sunucuda_kalanlari_bildir({QString::number(kept) + " of the oldest detection points"});
    });
    // Every ended task counts, so the run reaches its completion text even
    // when one batch could not be handled.
    guard::run("Error in on_single_analysis_finished: ", [&] {
        ++det_done;
        if (det_total > 0) {
            // Rounded down: one of three tasks done shows 33, and 100 appears once all have ended.
            const int percent = static_cast<int>(double(det_done) / double(det_total) * 100.0);
            if (w.progress) {
                w.progress->setFormat("Tespit Analizi (%p%) - " + QString::number(det_done) + "/" +
                                      QString::number(det_total));
                w.progress->setValue(percent);
            }
        }
        // Either the count is full or no other detection work is left. The second test closes a
        // run whose count can no longer fill up, for example because waiting jobs were taken out
        // of the queue.
        if (det_done >= det_total || !_tespit_isi_suruyor()) on_all_analysis_tasks_finished();
    });
}

void StudyControlMixin::on_all_analysis_tasks_finished() {
    MainWindow& w = win();
    _set_ui_busy(false);
    const std::size_t n = w.detection_results.is_array() ? w.detection_results.size() : 0;
    QString text = "Tespit Analizi tamamlandı.\nToplam bulunan tespit noktası: " + QString::number(n);
    if (_otomatik_secilen_radar_adlari && _otomatik_secilen_radar_adlari->is_array() &&
        !_otomatik_secilen_radar_adlari->empty()) {
        QStringList names;
        for (const Json& v : *_otomatik_secilen_radar_adlari) names << QString::fromStdString(values::text_of(v));
        text += "\n\nMenzile göre otomatik seçilen radarlar (" + QString::number(names.size()) + "): " + names.join(", ");
    }
    // The job's radars that can see nothing, and why: each once, judged on the
    // largest target of the routes it was run on.
    Json used = Json::array();
    // Runs parallel to used: largest[i] is the target size for used[i], and place gives the index
    // for a radar's key.
    std::vector<double> largest;
    std::map<std::string, std::size_t> place;
    if (analysis_queue.is_array())
        for (const Json& task : analysis_queue) {
            // NaN stands for "size unknown" and remains if the model cannot be prepared.
            double rcs = std::nan("");
            try {
                const auto m = detection_engine::RcsModel::prepare(values::member(task, "rcs_data"));
                // The highest table value is converted from dB to square metres; a model without a
                // table gives its base value.
                rcs = m.rcs_db.empty() ? m.base_rcs : detection_engine::dbsm_to_m2(*std::max_element(m.rcs_db.begin(), m.rcs_db.end()));
            } catch (...) {
                // The engine says why; the radars are judged on their fields alone.
            }
            // Taken by value, so the erasing below does not reach the queue.
            for (Json r : _tespit_radarlari(task)) {
                // The queue builder added these flags to its copies. They go before the key is
                // formed, as a radar without a client id is recognised by its whole content.
                r.erase("checked");
                r.erase("active");
                const Json& cid = values::member(values::member(r, "_meta"), "client_id");
                const std::string key = cid.is_null() ? json_text::compact(r) : "#" + values::text_of(cid);
                // used.size() is the slot a new radar is about to fill; for a known one,
                // try_emplace leaves the stored index alone.
                const auto [at, fresh] = place.try_emplace(key, used.size());
                if (fresh) {
                    used.push_back(std::move(r));
                    largest.push_back(rcs);
                } else if (std::isfinite(rcs)) {
                    double& was = largest[at->second];
                    // A known size replaces an unknown one, and otherwise the larger wins: 2 and
                    // then 5 gives 5, unknown and then 2 gives 2.
                    was = std::isfinite(was) ? std::max(was, rcs) : rcs;
                }
            }
        }
    // One name per kept point that carries a radar name, so repeats are normal.
    QStringList saw;
    if (w.detection_results.is_array())
        for (const Json& p : w.detection_results)
            if (p.is_object() && p.contains("radar_name")) saw << _radar_adi(p);
    QStringList details;
    text += _gormeyen_radarlar_notu(used, saw, details, &largest);
    if (n == 0)
        text += "\n\n(Not: Rota noktaları radar menzili dışında kalmış veya arazi/görüş hattı (LoS) engeline takılmış "
                "olabilir.)";
    // Comes last because it also starts the next queued job, which may replace the state read
    // above.
    _is_bitti("Tespit Analizi", text, details);
}

// Does nothing with the points: they are taken in task by task in on_single_analysis_finished.
void StudyControlMixin::on_analysis_finished(const Json& /*points*/) {}

// Ends a task that delivered no result. A cancellation, recognised by the wording of the message,
// goes to the log alone; other errors open a box.
void StudyControlMixin::on_analysis_error(const QString& msg) {
    guard::run("Tespit hata bildirimi işlenemedi: ", [&] {
        const QString lower = msg.toLower();
        if (lower.contains("iptal") || lower.contains("cancel"))
            log().info("Tespit analizi iptal edildi: " + msg);
        else
            _analiz_mesaji("critical", "Tespit", "Hata: " + msg);
        _set_ui_busy(false);
        // A failed or cancelled task has ended too: the run still completes.
        ++det_done;
        // With a det_total of 0 no run is being counted, so an error then brings no completion
        // text.
        if (det_total > 0 && (det_done >= det_total || !_tespit_isi_suruyor())) on_all_analysis_tasks_finished();
    });
}
