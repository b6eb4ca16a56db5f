// The route list and its commands, and the flight points of the current route.
// Points are entered above ground (AGL) and stored above sea level (MSL), so
// every entry goes through the terrain height at its position.

#include "window/desk_shell.h"

#include "server/account_control.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/record_edit.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"

#include <QListWidget>
#include <QMessageBox>
#include <QStatusBar>

#include <cmath>

namespace {
using editor_dialogs::FlightPointDialog;
using editor_dialogs::RouteEditDialog;
using editor_dialogs::_m_to_ft;

logging::Logger& log() { return applog::logger(); }

const char* const ROUTE = "flight_route";

std::string id_text(const Json& rec) {
    return rec.is_object() && rec.contains("id") ? values::text_of(rec["id"]) : std::string();
}

std::string client_id_of(const Json& rec) {
    if (!rec.is_object()) return {};
    auto m = rec.find("_meta");
    if (m == rec.end() || !m->is_object()) return {};
    auto c = m->find("client_id");
    return c != m->end() && c->is_string() ? c->get<std::string>() : std::string();
}

// The position of the route with this id; `fallback` when the id is empty and
// that position still holds a route without one; else -1.
int route_position(const Json& routes, const std::string& id, int fallback) {
    if (!routes.is_array()) return -1;
    if (!id.empty()) {
        for (std::size_t i = 0; i < routes.size(); ++i)
            if (id_text(routes[i]) == id) return int(i);
        return -1;
    }
    return fallback >= 0 && fallback < int(routes.size()) && id_text(routes[std::size_t(fallback)]).empty() ? fallback
                                                                                                            : -1;
}

// The list text of point j: position from 1, the altitude and its unit. A
// stored whole number stays whole; a height that is no number lists as 0.
QString point_row(const Json& p, std::size_t j, bool imperial) {
    Json alt = p.is_object() ? p.value("alt", Json(0)) : Json(0);
    if (!values::is_number(alt)) {
        auto d = values::to_double(alt);
        if (!d || !std::isfinite(*d)) {
            log().warning("Uçuş noktası " + std::to_string(j + 1) + ": irtifa sayı değil (" + json_text::compact(alt) +
                          "), 0 gösteriliyor");
            alt = Json(0);
        } else {
            alt = Json(*d);
        }
    }
    const double m = alt.get<double>();
    std::string text;
    if (imperial) {
        text = std::to_string(static_cast<long long>(values::round_half_even(_m_to_ft(m), 0))) + " ft (MSL)";
    } else if (values::is_integer_number(alt)) {
        text = values::text_of(alt) + " m (MSL)";
    } else {
        text = json_text::repr(values::round_half_even(m, 1)) + " m (MSL)";
    }
    return QString::fromStdString(std::to_string(j + 1) + ". " + text);
}

// The route dialog, or the test's stand-in: {name, rcs_model} on acceptance.
std::optional<Json> route_dialog(MainWindow& w, const QString& name, const QString& rcs_key) {
    if (w._rota_diyalogu) return w._rota_diyalogu(name, rcs_key);
    auto show_diag = [&w](const std::string& key) { w.show_rcs_diagram(QString::fromStdString(key), true); };
    RouteEditDialog dlg(&w, name, rcs_key.isEmpty() ? std::nullopt : std::optional<std::string>(rcs_key.toStdString()),
                        w.rcs_models, show_diag);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.get_data();
}

// The point dialog, or the test's stand-in: the point (height AGL) on acceptance.
std::optional<Json> point_dialog(MainWindow& w, const Json& start) {
    if (w._nokta_diyalogu) return w._nokta_diyalogu(start);
    FlightPointDialog dlg(start, &w);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.get_data();
}

}  // namespace

VarlikAgaci* MainWindow::_rota_agaci() const { return qobject_cast<VarlikAgaci*>(lst_routes); }

// -- route list --------------------------------------------------------------------

void MainWindow::update_route_list() {
    // Every road that changes the routes ends here: a route gone takes its statistics along.
    _stats_of_routes_held(flight_results, flight_routes);
    VarlikAgaci* tree = _rota_agaci();
    if (!tree) return;
    std::string keep;
    if (VarlikOgesi* cur = tree->currentItem()) keep = cur->data(Qt::UserRole).toString().toStdString();

    const bool was = tree->blockSignals(true);
    tree->clear();
    int keep_row = -1;
    const std::size_t n = flight_routes.is_array() ? flight_routes.size() : 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Json& r = flight_routes[i];
        // A record that is no map still takes its row, so rows keep matching records.
        if (!r.is_object()) log().warning("Rota " + std::to_string(i) + " bir nesne değil; listede boş satır");
        const Json name = r.is_object() ? r.value("name", Json("")) : Json("");
        const std::string id = id_text(r);
        auto* item = new VarlikOgesi(QString::fromStdString(values::text_of(name)));
        item->setData(Qt::UserRole, QString::fromStdString(id));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        const bool checked = !r.is_object() || values::truthy_or_absent(r, "checked");
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        if (r.is_object() && !values::truthy_or_absent(r, "active")) {
            item->setForeground(QBrush(Qt::red));
            QFont f = item->font();
            f.setStrikeOut(true);
            item->setFont(f);
        }
        _mark_refused(*item, r);
        tree->addItem(item);
        if (keep_row < 0 && !keep.empty() && id == keep) keep_row = int(i);
    }
    tree->blockSignals(was);

    if (tree->count() > 0 && tree->selectedItems().isEmpty()) tree->setCurrentRow(keep_row >= 0 ? keep_row : 0);
    // An empty list emits no selection change: the points shown were of a route that is gone.
    if (tree->currentRow() < 0) update_flight_list();
}

void MainWindow::add_new_route() { _rota_ekle(true); }

bool MainWindow::_rota_ekle(bool push) {
    QString name;
    for (;;) {
        if (!account_control::account_control().has_permission("manage_assets")) {
            QMessageBox::warning(this, "Yetki Hatası", "Hedef/Rota oluşturma yetkiniz bulunmuyor.");
            return false;
        }
        Json route = Json::object();
        route["id"] = helpers::uuid4_text();
        // A dialog opened again keeps the name the user typed.
        if (name.isEmpty()) name = QString("Rota %1").arg(flight_routes.is_array() ? flight_routes.size() + 1 : 1);
        route["name"] = name.toStdString();
        route["points"] = Json::array();
        route["visible"] = true;
        route["checked"] = true;
        route["rcs_model"] = "";

        const std::optional<Json> result = route_dialog(*this, name, QString());
        if (!result || !result->is_object() || result->empty()) return false;
        const Json rcs = result->value("rcs_model", Json());
        const std::string rcs_key = rcs.is_null() ? std::string() : values::text_of(rcs);
        if (result->contains("name")) name = QString::fromStdString(values::text_of((*result)["name"]));
        if (rcs_key.empty()) {
            QMessageBox::warning(this, "Uyarı",
                                 "Lütfen bir RCS modeli (Hava Aracı) seçiniz. Tespit analizi için RCS modeli zorunludur.");
            continue;
        }
        route["name"] = name.toStdString();
        route["rcs_model"] = rcs_key;
        _attach_meta(route, ROUTE);
        if (!flight_routes.is_array()) flight_routes = Json::array();
        flight_routes.push_back(route);
        if (push) _sync_push_entity(ROUTE, flight_routes.back());
        update_route_list();
        if (VarlikAgaci* tree = _rota_agaci()) tree->setCurrentRow(tree->count() - 1);
        return true;
    }
}

void MainWindow::edit_selected_route(QTreeWidgetItem* /*item*/) {
    _check_permission("manage_assets", [this] {
        VarlikAgaci* tree = _rota_agaci();
        const int row = tree ? tree->currentRow() : -1;
        if (row < 0 || !flight_routes.is_array() || row >= int(flight_routes.size())) return;
        const Json before = flight_routes[std::size_t(row)];  // a copy: the dialog runs its own event loop
        if (!before.is_object()) return;
        const Json seen = _version_seen(before);
        const std::string id = id_text(before);
        const Json rcs = before.value("rcs_model", Json(""));
        const std::optional<Json> result =
            route_dialog(*this, QString::fromStdString(values::text_of(before.value("name", Json("")))),
                           QString::fromStdString(rcs.is_null() ? std::string() : values::text_of(rcs)));
        if (!result || !result->is_object() || result->empty()) return;
        auto edit = [&](const Json& route) {
            Json made = Json::object();
            made["name"] = result->value("name", Json(""));
            // A model choice nobody changed leaves the route's as it is (or absent).
            if (result->contains("rcs_model")) {
                const Json new_rcs = result->at("rcs_model");
                made["rcs_model"] = new_rcs.is_null() ? Json("") : Json(values::text_of(new_rcs));
            }
            return record_edit::over(route, made, {"name"});
        };
        int at = route_position(flight_routes, id, row);
        Json base = seen;
        const bool restored = at < 0;
        if (restored) {
            // Deleted while the editor was open.
            std::optional<Json> back = _edit_of_deleted(ROUTE, before, edit(before));
            if (!back) return;
            flight_routes.push_back(std::move(*back));
            at = int(flight_routes.size()) - 1;
            base = nullptr;  // the user has just been shown the deletion
        }
        Json& route = flight_routes[std::size_t(at)];
        route = edit(route);
        _attach_meta(route, ROUTE, client_id_of(route));
        _sync_push_entity(ROUTE, route, base);
        update_route_list();
        if (VarlikAgaci* t = _rota_agaci()) t->setCurrentRow(at);
        if (restored) visualize_full_scene();
    });
}

void MainWindow::edit_route_by_index(int idx) {
    VarlikAgaci* tree = _rota_agaci();
    if (!tree || !flight_routes.is_array() || idx < 0 || idx >= int(flight_routes.size())) return;
    tree->setCurrentRow(idx);
    edit_selected_route();
}

void MainWindow::remove_selected_route() {
    _check_permission("manage_assets", [this] {
        VarlikAgaci* tree = _rota_agaci();
        const int row = tree ? tree->currentRow() : -1;
        if (row < 0 || !flight_routes.is_array() || row >= int(flight_routes.size())) return;
        const std::string id = id_text(flight_routes[std::size_t(row)]);
        // Before the question: a poll under it may lay another's change on the route.
        const SeenVersion seen = _seen_for_delete(flight_routes[std::size_t(row)]);
        if (QMessageBox::question(this, "Sil", "Seçili rotayı silmek istediğinize emin misiniz?",
                                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        const int at = route_position(flight_routes, id, row);
        if (at < 0) return;  // already gone (others' change)
        const Json removed = flight_routes[std::size_t(at)];
        flight_routes.erase(std::size_t(at));
        _sync_push_delete(ROUTE, removed, seen);
        update_route_list();
        visualize_full_scene();
    });
}

void MainWindow::on_map_route_clicked(const Json& route_id) {
    VarlikAgaci* tree = _rota_agaci();
    if (!tree) return;
    const QString want = QString::fromStdString(values::text_of(route_id));
    for (int i = 0; i < tree->count(); ++i) {
        if (tree->item(i)->data(Qt::UserRole).toString() == want) {
            tree->setCurrentRow(i);
            return;
        }
    }
}

void MainWindow::_js_update_route_selection() {
    if (!is_cesium_ready) return;
    std::optional<QString> id;
    VarlikAgaci* tree = _rota_agaci();
    if (VarlikOgesi* cur = tree ? tree->currentItem() : nullptr) id = cur->data(Qt::UserRole).toString();
    page().set_selected_route(id);
}

// -- flight points ------------------------------------------------------------------

void MainWindow::update_flight_list() {
    if (lst_flt) lst_flt->clear();
    _js_update_route_selection();
    VarlikAgaci* tree = _rota_agaci();
    VarlikOgesi* cur = tree ? tree->currentItem() : nullptr;
    if (!cur || !lst_flt || !flight_routes.is_array()) return;
    const std::string id = cur->data(Qt::UserRole).toString().toStdString();
    for (const Json& r : flight_routes) {
        if (id_text(r) != id) continue;
        static const Json no_points = Json::array();
        const Json& given = values::member(r, "points");
        const Json& pts = given.is_null() ? no_points : given;
        if (!pts.is_array()) {
            log().warning("Rota '" + id + "': points bir liste değil");
            return;
        }
        const bool imperial = unit_mode == "imperial";
        for (std::size_t j = 0; j < pts.size(); ++j) lst_flt->addItem(point_row(pts[j], j, imperial));
        return;
    }
}

void MainWindow::add_flight_point(const Json* point_data) {
    _check_permission("manage_assets", [this, point_data] {
        VarlikAgaci* tree = _rota_agaci();
        int r = tree ? tree->currentRow() : -1;
        // Without any route one is made for the point, but only once the point's terrain is known.
        const bool route_for_point = r < 0 && (!flight_routes.is_array() || flight_routes.empty());
        if (!route_for_point && (r < 0 || r >= int(flight_routes.size()))) {
            QMessageBox::warning(this, "Hata", "Lütfen önce bir rota seçin veya oluşturun.");
            return;
        }
        if (!route_for_point) {
            const Json& route = flight_routes[std::size_t(r)];
            if (!route.is_object() || (route.contains("points") && !route["points"].is_array())) {
                log().warning("Rota " + std::to_string(r) + ": points bir liste değil; nokta eklenmedi");
                statusBar()->showMessage("Rotanın noktaları okunamadı; nokta eklenmedi.", 5000);
                return;
            }
        }

        // The dialog takes a height above the terrain.
        Json start;
        if (point_data && point_data->is_object() && !point_data->empty()) {
            start = *point_data;
            std::optional<std::vector<double>> h;
            try {
                h = _arazi_yukseklikleri_kesin(Json::array({Json{{"lat", start.value("lat", Json())},
                                                                 {"lon", start.value("lon", Json())}}}));
            } catch (...) {
                log().warning("Uçuş noktasının konumu okunamadı: " + guard::current_what());
            }
            if (!h || h->size() != 1) {
                _arazi_okunamadi_uyarisi();
                return;
            }
            // A stored altitude that is no number goes to the dialog as it is: the
            // dialog says it and takes none until one is typed.
            const Json& stored_alt = values::member(start, "alt");
            const auto given = stored_alt.is_null() ? std::optional<double>(0.0) : values::to_finite(stored_alt);
            if (given) {
                const double agl = *given - (*h)[0];
                start["alt"] = agl > 0 ? agl : 0.0;
            }
        }

        // A route made here reaches the server with its first point, not before.
        if (route_for_point) {
            if (!_rota_ekle(false) || !flight_routes.is_array() || flight_routes.empty()) return;
            r = tree ? tree->currentRow() : -1;
            if (r < 0 || r >= int(flight_routes.size())) return;
        }
        // A copy: the dialog runs its own event loop, and others' changes may take the route away.
        const Json& listed = flight_routes[std::size_t(r)];
        const int edited = listed.contains("points") ? kimlik_indeksi(listed["points"], point_data) : -1;
        const Json route = listed;
        const std::string route_id = id_text(route);
        Json seen = _version_seen(route);
        const Json original = edited >= 0 ? *point_data : Json();

        // Back to MSL at the position the dialog returns; while the terrain cannot
        // be read the dialog comes back with what was entered.
        Json point;
        bool refused = false;
        for (;;) {
            const std::optional<Json> result = point_dialog(*this, start);
            if (!result || !result->is_object() || result->empty()) {
                if (route_for_point) _rota_birak(route_id, r, refused);
                return;
            }
            // The position left as the dialog opened on it: the stored point's own, no terrain read back.
            const auto same = [&](const char* k) { return result->contains(k) && start.contains(k) && (*result)[k] == start[k]; };
            if (original.is_object() && same("lat") && same("lon") && same("alt")) {
                Json renamed = *result;
                for (const char* k : {"lat", "lon", "alt"}) renamed.erase(k);
                point = record_edit::over(original, renamed, {});
                break;
            }
            Json pts = Json::array({*result});
            bool ok = false;
            try {
                ok = _convert_flight_points_agl_to_msl(pts);
            } catch (...) {
                log().warning("Uçuş noktası MSL'e çevrilemedi: " + guard::current_what());
            }
            if (ok) {
                // What the point dialog does not show stays as stored.
                point = original.is_object() ? record_edit::over(original, pts[0], {"name", "lat", "lon", "alt"}) : pts[0];
                break;
            }
            _arazi_okunamadi_uyarisi();
            refused = true;
            start = *result;
        }

        // The point into the route as it stands: the one edited where it still is, else at the end.
        auto with_point = [&](Json target) {
            if (!target.contains("points") || !target["points"].is_array()) target["points"] = Json::array();
            Json& points = target["points"];
            int pos = -1;
            if (edited >= 0) {
                if (edited < int(points.size()) && points[std::size_t(edited)] == original) {
                    pos = edited;
                } else {
                    for (std::size_t j = 0; j < points.size(); ++j)
                        if (points[j] == original) {
                            pos = int(j);
                            break;
                        }
                }
            }
            if (pos >= 0)
                points[std::size_t(pos)] = point;
            else
                points.push_back(point);
            return target;
        };
        int at = route_position(flight_routes, route_id, r);
        if (at < 0) {
            // Deleted while the editor was open: asked as every editor asks.
            std::optional<Json> back = _edit_of_deleted(ROUTE, route, with_point(route));
            if (!back) return;
            flight_routes.push_back(std::move(*back));
            at = int(flight_routes.size()) - 1;
            seen = nullptr;  // the user has just been shown the deletion
            update_route_list();
            if (VarlikAgaci* t = _rota_agaci()) t->setCurrentRow(at);
        } else {
            flight_routes[std::size_t(at)] = with_point(flight_routes[std::size_t(at)]);
        }

        update_flight_list();
        visualize_full_scene();
        // A route without a client id gets one here, so that it reaches the server too.
        Json& stored = flight_routes[std::size_t(at)];
        _attach_meta(stored, ROUTE, client_id_of(stored));
        _sync_push_entity(ROUTE, stored, seen);
    });
}

void MainWindow::_rota_birak(const std::string& route_id, int row, bool refused) {
    const int at = route_position(flight_routes, route_id, row);
    if (at < 0) return;
    // The user gave up on a point the terrain refused: the route made for it
    // goes too. A plain cancel keeps the route the user named, stored as usual.
    if (!refused) {
        _sync_push_entity(ROUTE, flight_routes[std::size_t(at)]);
        return;
    }
    flight_routes.erase(std::size_t(at));
    update_route_list();
    update_flight_list();
}

void MainWindow::edit_selected_flight_point(QListWidgetItem* /*item*/) {
    VarlikAgaci* tree = _rota_agaci();
    const int r = tree ? tree->currentRow() : -1;
    if (r < 0 || !lst_flt || !flight_routes.is_array() || r >= int(flight_routes.size())) return;
    const int j = lst_flt->currentRow();
    Json& route = flight_routes[std::size_t(r)];
    if (j < 0 || !route.is_object() || !route.contains("points") || !route["points"].is_array() ||
        j >= int(route["points"].size()))
        return;
    add_flight_point(&route["points"][std::size_t(j)]);
}

void MainWindow::remove_selected_flight_point() {
    _check_permission("manage_assets", [this] {
        VarlikAgaci* tree = _rota_agaci();
        const int r = tree ? tree->currentRow() : -1;
        if (r < 0 || !lst_flt || !flight_routes.is_array() || r >= int(flight_routes.size())) return;
        const int j = lst_flt->currentRow();
        if (j < 0) return;
        const Json& route = flight_routes[std::size_t(r)];
        if (!route.is_object() || !route.contains("points") || !route["points"].is_array() ||
            j >= int(route["points"].size()))
            return;
        const std::string route_id = id_text(route);
        const Json original = route["points"][std::size_t(j)];
        if (!ask_yes_no("Sil", "Seçili uçuş noktasını silmek istediğinize emin misiniz?")) return;
        // The question's loop may have let others' changes in: remove what was asked about.
        const int at = route_position(flight_routes, route_id, r);
        if (at < 0) {
            QMessageBox::warning(this, "Uyarı", "Rota siz sorarken başka bir kullanıcı tarafından silindi.");
            return;
        }
        Json& points = flight_routes[std::size_t(at)]["points"];
        int pos = -1;
        if (points.is_array()) {
            pos = j < int(points.size()) && points[std::size_t(j)] == original ? j : -1;
            for (std::size_t k = 0; pos < 0 && k < points.size(); ++k)
                if (points[k] == original) pos = int(k);
        }
        if (pos < 0) {
            // Another's change of the point is not removed unseen: the user looks again.
            const Json& by = values::member(values::member(flight_routes[std::size_t(at)], "_meta"), "modified_by");
            const QString who =
                values::is_blank(by) ? QStringLiteral("başka bir kullanıcı") : values::shown(values::text_of(by));
            QMessageBox::warning(this, "Uyarı",
                                 QStringLiteral("Silmek istediğiniz uçuş noktası siz sorarken ") + who +
                                     QStringLiteral(" tarafından değiştirildi; silmeniz uygulanmadı."));
            update_flight_list();
            return;
        }
        points.erase(std::size_t(pos));
        update_flight_list();
        visualize_full_scene();
        Json& stored = flight_routes[std::size_t(at)];
        _attach_meta(stored, ROUTE, client_id_of(stored));
        _sync_push_entity(ROUTE, stored);
    });
}

void MainWindow::edit_flight_point_by_index(int pt_idx, int route_idx) {
    VarlikAgaci* tree = _rota_agaci();
    if (tree && flight_routes.is_array() && route_idx >= 0 && route_idx < int(flight_routes.size())) {
        tree->setCurrentRow(route_idx);
        update_flight_list();
    }
    if (!lst_flt || pt_idx < 0 || pt_idx >= lst_flt->count()) return;
    lst_flt->setCurrentRow(pt_idx);
    edit_selected_flight_point();
}
