// The full-scene redraw: requests coalesced by a 150 ms timer into one page
// call with all assets, routes and trajectories, then places, obstacles and
// drawn shapes.

#include "window/desk_shell.h"

#include "window/admin_location.h"

#include "views/holdings_tree.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/teshis.h"
#include "utils/values.h"

#include <QTimer>

#include <stdexcept>
#include <unordered_map>

namespace {

logging::Logger& log() { return applog::logger(); }

using values::truthy_or_absent;

// Throws instead of falling back to 0, so a bad speed or range costs its launch point alone: the
// callers of launcher catch it, put the text in a warning and go on with the next record.
double number(const Json& v, const char* what) {
    auto d = values::to_double(v);
    if (!d) throw std::invalid_argument(std::string(what) + " sayı değil: " + json_text::compact(v));
    return *d;
}

// One launch point as the page draws it.
Json launcher(const Json& lp, std::size_t index) {
    // max_speed_ms wins when it is truthy, otherwise velocity_ms, and 0 if that is missing too. A
    // velocity_ms of 300 with no max_speed_ms gives speed 300 and, further down, 300 * 1.94384 =
    // 583.152 knots.
    const Json max_speed = lp.value("max_speed_ms", Json());
    const double speed = number(values::truthy(max_speed) ? max_speed : lp.value("velocity_ms", Json(0)), "hız");
    const double range_m = number(lp.value("range_m", Json(0)), "range_m");
    const Json missile = lp.value("missile_model", Json());
    const bool has_missile = values::truthy(missile);

    // The record is copied whole first, so its other fields reach the page too; the assignments
    // below overwrite fields of the same name, name and range among them.
    Json c = lp;
    c["is_launcher"] = true;
    // Position in launch_points, not in the scene's asset array, where radars come first and
    // unreadable records are left out.
    c["lp_index"] = index;
    c["teshis_kaynak"] = teshis::kaynak_tanimi("launch_points", lp, index);
    c["name"] = has_missile ? missile : lp.value("name", Json("Launcher"));
    if (has_missile) c["rcsName"] = lp.value("rcs_model", Json());
    c["angle"] = lp.value("elevation_deg", Json(0));
    c["heading"] = lp.value("azimuth_deg", Json(0));
    c["speed_knts"] = speed * 1.94384;
    // Metres to kilometres: a range_m of 45000 gives 45.0. A range_m that is zero, negative or
    // missing leaves the value to max_range_km, taken as it stands.
    c["max_range"] = range_m > 0 ? Json(range_m / 1000.0) : lp.value("max_range_km", Json(0));
    c["alpha"] = truthy_or_absent(lp, "active") && truthy_or_absent(lp, "checked") ? 1.0 : 0.5;
    // Zero is also what radar_for_page writes to leave out a ring; a launch point's reach travels
    // in max_range instead.
    c["range"] = 0;
    return c;
}

// One radar as the page draws it: an unticked or inactive one has no ring.
Json radar_for_page(const Json& r, std::size_t index) {
    Json c = r;
    // Stays 1.0 for an unticked radar too; unlike launch points and routes, it is not dimmed but
    // loses its range.
    c["alpha"] = 1.0;
    c["teshis_kaynak"] = teshis::kaynak_tanimi("radars", r, index);
    if (!truthy_or_absent(r, "active") || !truthy_or_absent(r, "checked")) c["range"] = 0;
    return c;
}

// Whether the scene draws this route at all (shown, with points, each a record).
bool route_drawn(const Json& r) {
    // Must say yes exactly where _scene_route returns a line: _record_items counts positions with
    // this test, and a difference would shift the position of the routes that follow.
    if (!r.is_object() || !truthy_or_absent(r, "visible")) return false;
    auto pts = r.find("points");
    if (pts == r.end() || !pts->is_array() || pts->empty()) return false;
    for (const Json& p : *pts)
        if (!p.is_object()) return false;
    return true;
}

void skip(std::vector<std::string>& warnings, const char* kind, std::size_t index, const std::string& why) {
    warnings.push_back(std::string(kind) + " kaydı okunamadı, sahneye alınmadı (sıra " + std::to_string(index) + "): " + why);
}

}  // namespace

Json MainWindow::_scene_assets(const Json& radars, const Json& launch_points, std::vector<std::string>& warnings) {
    Json out = Json::array();
    if (radars.is_array())
        for (std::size_t i = 0; i < radars.size(); ++i) {
            const Json& r = radars[i];
            if (!r.is_object()) {
                skip(warnings, "Radar", i, "bir nesne değil");
                continue;
            }
            out.push_back(radar_for_page(r, i));
        }
    if (launch_points.is_array())
        for (std::size_t i = 0; i < launch_points.size(); ++i) {
            const Json& lp = launch_points[i];
            try {
                if (!lp.is_object()) throw std::invalid_argument("bir nesne değil");
                out.push_back(launcher(lp, i));
            } catch (const std::exception& e) {
                skip(warnings, "Fırlatma noktası", i, e.what());
            }
        }
    return out;
}

// flight_path goes first and unchanged, without the fields _scene_route adds to each point. Hidden
// and unreadable routes come back as null and are dropped, so a position in the result is no index
// into flight_routes.
Json MainWindow::_scene_routes(const Json& flight_path, const Json& flight_routes,
                               const std::optional<QString>& selected_route, std::vector<std::string>& warnings) {
    Json out = Json::array();
    if (flight_path.is_array() && !flight_path.empty()) out.push_back(flight_path);
    if (!flight_routes.is_array()) return out;
    for (std::size_t i = 0; i < flight_routes.size(); ++i) {
        Json line = _scene_route(flight_routes[i], i, selected_route, warnings);
        if (!line.is_null()) out.push_back(std::move(line));
    }
    return out;
}

// Null means nothing to draw. A hidden route or one with an empty points list is left out
// silently, a malformed one with a warning. Full and single-record drawing both build their routes
// here and so send the same fields.
Json MainWindow::_scene_route(const Json& r, std::size_t i, const std::optional<QString>& selected_route,
                              std::vector<std::string>& warnings) {
    if (!r.is_object()) {
        skip(warnings, "Rota", i, "bir nesne değil");
        return nullptr;
    }
    if (!truthy_or_absent(r, "visible")) return nullptr;
    auto pts = r.find("points");
    if (pts == r.end() || !pts->is_array()) {
        skip(warnings, "Rota", i, pts == r.end() ? "points yok" : "points bir liste değil");
        return nullptr;
    }
    if (pts->empty()) return nullptr;
    // What every point of the route carries is read once for the route.
    const Json id = r.value("id", Json());
    // Both sides are id texts made by values::text_of. Routes that share an id text are all marked
    // as selected.
    const bool selected = selected_route && selected_route->toStdString() == values::text_of(id);
    const double alpha = truthy_or_absent(r, "active") && truthy_or_absent(r, "checked") ? 1.0 : 0.5;
    const Json name = r.value("name", Json(""));
    const Json rcs = r.value("rcs_model", Json());
    const Json teshis = r.value("teshis", Json(""));
    Json line = Json::array();
    line.get_ref<Json::array_t&>().reserve(pts->size());
    // The route's descriptor rides on its first point, where the page reads the route's fields.
    Json kaynak = teshis::kaynak_tanimi("flight_routes", r, i);
    for (const Json& p : *pts) {
        // One bad point drops the whole route; the points gathered so far are discarded instead of
        // being drawn as a line with a gap.
        if (!p.is_object()) {
            skip(warnings, "Rota", i, "bir nokta nesne değil");
            return nullptr;
        }
        Json c = p;
        c["lineAlpha"] = alpha;
        c["routeName"] = name;
        c["isSelected"] = selected;
        c["routeId"] = id;
        c["rcsName"] = rcs;
        c["teshis"] = teshis;
        // True for the first point only, because line grows at the end of each pass. That is what
        // allows kaynak to be moved from inside a loop.
        if (line.empty()) c["teshis_kaynak"] = std::move(kaynak);
        line.push_back(std::move(c));
    }
    return line;
}

Json MainWindow::_scene_ballistics(const Json& ballistic_results, const Json& launch_points,
                                   const Json& ballistic_path, std::vector<std::string>& warnings) {
    Json out = Json::array();
    // Identifier text -> launch point; of records with the same text the last counts.
    std::unordered_map<std::string, const Json*> by_id;
    // The map holds pointers into launch_points, so that list must not change while they are in
    // use.
    if (launch_points.is_array())
        for (const Json& lp : launch_points)
            if (lp.is_object() && lp.contains("id")) by_id[values::text_of(lp["id"])] = &lp;
    if (ballistic_results.is_object()) {
        std::size_t n = 0;
        for (auto it = ballistic_results.begin(); it != ballistic_results.end(); ++it, ++n) {
            auto lp = by_id.find(it.key());
            // A result whose launch point is gone or unticked is left out without a warning; an
            // inactive but ticked one is still drawn, at half opacity. n advances all the same,
            // since it is raised in the loop header.
            if (lp == by_id.end() || !truthy_or_absent(*lp->second, "checked")) continue;
            const double alpha = truthy_or_absent(*lp->second, "active") ? 1.0 : 0.5;
            const Json& pts = it.value();
            Json line = Json::array();
            bool ok = pts.is_array();
            if (ok)
                for (const Json& p : pts) {
                    if (!p.is_object()) {
                        ok = false;
                        break;
                    }
                    Json c = p;
                    c["lineAlpha"] = alpha;
                    line.push_back(std::move(c));
                }
            if (!ok) {
                skip(warnings, "Balistik sonuç", n, "noktalar okunamadı");
                continue;
            }
            out.push_back(std::move(line));
        }
    }
    if (ballistic_path.is_array() && !ballistic_path.empty()) out.push_back(ballistic_path);
    return out;
}

std::optional<QString> MainWindow::_selected_route_id() const {
    // Row i is route i of flight_routes; its id is compared as text.
    if (!lst_routes) return std::nullopt;
    const int row = lst_routes->currentRow();
    if (row < 0 || !flight_routes.is_array() || std::size_t(row) >= flight_routes.size()) return std::nullopt;
    const Json& id = values::member(flight_routes[std::size_t(row)], "id");
    if (id.is_null()) return std::nullopt;
    return QString::fromStdString(values::text_of(id));
}

void MainWindow::_idari_konum_ekle(Json& assets) { idari_konum_servisi(*this).kayitlara_ekle(assets); }

void MainWindow::visualize_full_scene(bool fit_view) {
    // A request made before the page is ready is dropped, its wish to fit the view included;
    // nothing here repeats it later.
    if (!is_cesium_ready) return;
    // Sticky until the next drawing: with a fitting request at 0 ms and a plain one at 100 ms, the
    // timer starts anew, fires at about 250 ms and draws once, still fitted.
    if (fit_view) _viz_fit_pending = true;
    if (!_viz_timer) {
        _viz_timer = new QTimer(this);
        _viz_timer->setSingleShot(true);
        connect(_viz_timer, &QTimer::timeout, this,
                [this] { guard::run("Sahne çizilemedi: ", [this] { _do_visualize_full_scene(); }); });
    }
    _viz_timer->start(150);
}

void MainWindow::_do_visualize_full_scene() {
    if (!is_cesium_ready) return;
    std::vector<std::string> warnings;
    // Read once, so the isSelected marks on the points and the selection handed to the page agree.
    const std::optional<QString> selected = _selected_route_id();
    Json assets = _scene_assets(radars, launch_points, warnings);
    const Json routes = _scene_routes(flight_path, flight_routes, selected, warnings);
    const Json ballistics = _scene_ballistics(ballistic_results, launch_points, ballistic_path, warnings);
    for (const std::string& w : warnings) log().warning(w);
    try {
        _idari_konum_ekle(assets);
    } catch (...) {
        log().warning("İdari konum eklenemedi: " + guard::current_what());
    }
    const bool fit = _viz_fit_pending;
    // Cleared before the page is called, so a drawing that throws does not leave its fit to the
    // next one.
    _viz_fit_pending = false;
    page().visualize_scene(assets, routes, ballistics, fit, selected);
    visualize_places();
    visualize_obstacles();
    visualize_custom_shapes();
}


// Gives one item per asked id, in the order asked. In a list A, B, C with B hidden, C gets its
// record and an at of 1, counting only A; B and an unknown id get a null rec and no at.
Json MainWindow::_record_items(const Json& list, const std::vector<std::string>& client_ids,
                               const std::function<bool(const Json&)>& drawn,
                               const std::function<Json(const Json&, std::size_t)>& make) {
    Json items = Json::array();
    for (const std::string& cid : client_ids) {
        Json item{{"cid", cid}, {"rec", nullptr}};
        std::size_t at = 0;
        if (list.is_array())
            for (std::size_t i = 0; i < list.size(); ++i) {
                const Json& r = list[i];
                if (_record_cid(r) == cid) {
                    if (drawn(r)) {
                        item["rec"] = make(r, i);
                        item["at"] = at;
                    }
                    // The first record with the id decides; later ones with the same id are not
                    // looked at.
                    break;
                }
                if (drawn(r)) ++at;
            }
        items.push_back(std::move(item));
    }
    return items;
}

// Radars, launch points and routes are built by the same functions as in the full scene. Ids whose
// record is gone or hidden are sent as well, with a null rec.
void MainWindow::visualize_records(const std::string& kind, const std::vector<std::string>& client_ids) {
    if (!is_cesium_ready || client_ids.empty()) return;
    // A full drawing on its way draws these as well.
    if (_viz_timer && _viz_timer->isActive()) return;
    std::vector<std::string> warnings;
    Json items = Json::array();
    const auto each = [&](const Json& list, const std::function<bool(const Json&)>& drawn,
                          const std::function<Json(const Json&, std::size_t)>& make) {
        items = _record_items(list, client_ids, drawn, make);
    };
    const auto is_object = [](const Json& r) { return r.is_object(); };
    if (kind == "radar") {
        each(radars, is_object, [&](const Json& r, std::size_t i) {
            // _idari_konum_ekle works on an array of assets, so the single radar is wrapped in one
            // and taken out again.
            Json one = Json::array({radar_for_page(r, i)});
            try {
                _idari_konum_ekle(one);
            } catch (...) {
                log().warning("İdari konum eklenemedi: " + guard::current_what());
            }
            return one[0];
        });
    } else if (kind == "launch_point") {
        each(launch_points, is_object, [&](const Json& lp, std::size_t i) {
            try {
                Json one = Json::array({launcher(lp, i)});
                _idari_konum_ekle(one);
                return one[0];
            } catch (const std::exception& e) {
                skip(warnings, "Fırlatma noktası", i, e.what());
                return Json();
            }
        });
    } else if (kind == "flight_route") {
        const std::optional<QString> selected = _selected_route_id();
        // Positions are counted among flight_routes alone; the flight_path that _scene_routes may
        // put in front is not included.
        each(flight_routes, route_drawn,
             [&](const Json& r, std::size_t i) { return _scene_route(r, i, selected, warnings); });
    } else if (kind == "place") {
        items = _place_items(client_ids);
    } else if (kind == "obstacle" || kind == "custom_shape") {
        items = _obstacle_or_shape_items(kind, client_ids);
    } else {
        return;
    }
    for (const std::string& w : warnings) log().warning(w);
    page().update_records(kind, items);
}
