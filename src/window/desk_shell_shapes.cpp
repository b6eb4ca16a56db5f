// Drawn shapes: the page's drawing notices routed to their consumer, the
// pending shape, the page calls that resend all shapes and obstacles, and the
// context menu and editing of shapes and obstacles.

#include "window/desk_shell.h"

#include "views/sketch_tools.h"

#include "utils/shown_text.h"
#include "utils/custom_shape.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/record_edit.h"
#include "utils/teshis.h"
#include "utils/values.h"
#include "views/lookup_panel.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>

#include <algorithm>
#include <stdexcept>

namespace {

logging::Logger& log() { return applog::logger(); }

double coordinate(const Json& vertex, const char* key) {
    auto it = vertex.find(key);
    if (it == vertex.end()) return 0.0;
    auto d = values::to_finite(*it);
    if (!d || it->is_boolean()) throw std::invalid_argument(std::string("köşe ") + key + " sayı değil: " + json_text::compact(*it));
    return *d;
}

// Where the record with this id is now: shapes compare ids as they are,
// obstacles by their text form. -1 once it has left its list.
int position_of(const Json& list, const Json& id, bool as_text, int hint = -1) {
    if (!list.is_array() || id.is_null()) return -1;
    auto same = [&](const Json& rec) {
        if (!rec.is_object() || !rec.contains("id")) return false;
        return as_text ? values::text_of(rec["id"]) == values::text_of(id) : rec["id"] == id;
    };
    if (hint >= 0 && hint < int(list.size()) && same(list[std::size_t(hint)])) return hint;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (same(list[i])) return int(i);
    return -1;
}

// The edited record now: by its id, or, when it has none, by its position as
// long as the same record is still there.
int position_of_record(const Json& list, const Json& record, bool as_text, int index) {
    const Json& id = values::member(record, "id");
    if (!id.is_null()) return position_of(list, id, as_text, index);
    if (!list.is_array()) return -1;
    if (index >= 0 && index < int(list.size()) && list[std::size_t(index)] == record) return index;
    return -1;
}

}  // namespace

// ---- drawing notices -------------------------------------------------------

void MainWindow::on_draw_started() {
    statusBar()->showMessage("Çizim Modu: Harita üzerinde noktalar seçin, sağ tık ile bitirin.", 5000);
}

void MainWindow::on_draw_canceled() {
    // A cancelled drawing ends a region selection for the assistant: the next
    // polygon, drawn for any purpose, is the user's shape again.
    _is_selecting_ai_region = false;
    statusBar()->showMessage("Çizim iptal edildi.", 2000);
}

void MainWindow::on_draw_finished(const QString& geojson_message) {
    try {
        const QByteArray bytes = geojson_message.toUtf8();
        const Json data = json_text::loads(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        if (!data.is_object()) throw std::invalid_argument("çizim mesajı bir nesne değil");
        const Json points = data.contains("points") ? data["points"] : Json::array();
        if (!points.is_array()) throw std::invalid_argument("points bir liste değil");
        // Checked before anything changes: a bad vertex leaves the flags and the pending shape as they were.
        for (const Json& p : points)
            if (!p.is_object()) throw std::invalid_argument("köşe bir nesne değil: " + json_text::compact(p));
        const Json type = data.contains("type") ? data["type"] : Json();

        if (type == "point") {
            if (!points.empty()) on_asterix_point_picked(coordinate(points[0], "lat"), coordinate(points[0], "lon"));
            return;
        }
        if (type == "route") {
            if (!points.empty()) on_asterix_route_picked(points);
            return;
        }
        if (points.size() < 3) {
            _is_selecting_ai_region = false;  // too short for a region: the selection ends
            return;
        }
        if (_is_selecting_ai_region) {
            _is_selecting_ai_region = false;
            _on_agent_region_drawn(points);
            return;
        }
        if (_is_selecting_search_region) {
            std::array<double, 4> bbox{};
            for (std::size_t i = 0; i < points.size(); ++i) {
                const double lat = coordinate(points[i], "lat");
                const double lon = coordinate(points[i], "lon");
                if (i == 0) {
                    bbox = {lat, lat, lon, lon};
                    continue;
                }
                bbox[0] = std::min(bbox[0], lat);
                bbox[1] = std::max(bbox[1], lat);
                bbox[2] = std::min(bbox[2], lon);
                bbox[3] = std::max(bbox[3], lon);
            }
            _is_selecting_search_region = false;
            if (search_dock) {
                search_dock->set_region_filter(bbox);
                statusBar()->showMessage("Arama bölgesi başarıyla sınırlandırıldı.", 5000);
            }
            return;
        }
        const long long n = custom_shapes.is_array() ? static_cast<long long>(custom_shapes.size()) + 1 : 1;
        last_drawn_shape = custom_shape::pending(points, n, helpers::uuid_hex8());
        visualize_custom_shapes();
        statusBar()->showMessage("Çizim algılandı. Üst menüden 'Yükseklik Oluştur' düğmesine basarak kalıcı hale "
                                 "getirin. Haritada boşluğa tıklarsanız silinecektir.",
                                 10000);
    } catch (...) {
        const QString what = QString::fromStdString(guard::current_what());
        log().error("Draw Finished islenirken hata: " + what);
        QMessageBox::critical(this, "Hata", "Çizim verisi işlenemedi:\n" + what);
    }
}

// ---- page calls ------------------------------------------------------------

void MainWindow::visualize_custom_shapes() {
    if (!is_cesium_ready) return;
    try {
        Json shapes = custom_shapes.is_array() ? custom_shapes : Json::array();
        for (std::size_t i = 0; i < shapes.size(); ++i)
            if (shapes[i].is_object()) shapes[i]["teshis_kaynak"] = teshis::kaynak_tanimi("custom_shapes", shapes[i], i);
        // The pending shape is no record yet: it has no descriptor.
        if (values::truthy(last_drawn_shape)) shapes.push_back(last_drawn_shape);
        page().visualize_custom_shapes(shapes);
    } catch (...) {
        log().error("Şekiller görselleştirilirken hata oluştu: " + guard::current_what());
    }
}

void MainWindow::visualize_obstacles() {
    if (!is_cesium_ready) return;
    try {
        Json list = obstacles.is_array() ? obstacles : Json::array();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].is_object()) list[i]["teshis_kaynak"] = teshis::kaynak_tanimi("obstacles", list[i], i);
        page().visualize_obstacles(list);
    } catch (...) {
        log().error("Engeller görselleştirilirken hata oluştu: " + guard::current_what());
    }
}

Json MainWindow::_obstacle_or_shape_items(const std::string& kind, const std::vector<std::string>& client_ids) {
    const bool shape = kind == "custom_shape";
    const Json& list = shape ? custom_shapes : obstacles;
    Json items = Json::array();
    for (const std::string& cid : client_ids) {
        Json item{{"cid", cid}, {"rec", nullptr}};
        if (list.is_array())
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i].is_object() && _record_cid(list[i]) == cid) {
                    Json r = list[i];
                    r["teshis_kaynak"] = teshis::kaynak_tanimi(shape ? "custom_shapes" : "obstacles", r, i);
                    item["rec"] = std::move(r);
                    item["at"] = i;
                    break;
                }
        items.push_back(std::move(item));
    }
    return items;
}

// ---- context menu and editing ------------------------------------------------

void MainWindow::show_feature_context_menu(const QString& feature_id) {
    const bool is_shape = feature_id.startsWith("shape_");
    if (!is_shape && !feature_id.startsWith("obstacle_")) return;
    QString bare = feature_id;
    bare.remove(is_shape ? "shape_" : "obstacle_");
    Json& list = is_shape ? custom_shapes : obstacles;
    const std::string kind = is_shape ? custom_shape::ENTITY_TYPE : "obstacle";
    const Json wanted = Json(bare.toStdString());
    const int at = position_of(list, wanted, !is_shape);
    if (at < 0) return;
    const Json record = list[std::size_t(at)];
    const Json id = record["id"];
    // Before the menu and the question: a poll under them may lay another's change on it.
    const SeenVersion seen = _seen_for_delete(record);
    const QString name = values::shown(
        is_shape ? custom_shape::name_of(record)
                 : (record.value("name", Json()).is_null() ? std::string() : values::text_of(record["name"])));

    QMenu menu(this);
    menu.addAction("Seçili: " + name)->setEnabled(false);
    menu.addSeparator();
    QAction* edit = menu.addAction("Düzenle (Özellikler)");
    QAction* remove = menu.addAction("Haritadan Sil");
    QAction* chosen = _feature_menu_exec ? _feature_menu_exec(&menu) : menu.exec(QCursor::pos());
    if (!chosen) return;

    // The menu and the question run nested event loops: a remote change may have
    // moved or removed the record, so it is found again by its id each time.
    if (chosen == remove) {
        _check_permission("manage_drawings", [&] {
            if (QMessageBox::question(this, "Silme Onayı", "'" + name + "' silinecek, emin misiniz?",
                                      QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
                return;
            const int pos = position_of(list, id, !is_shape, at);
            if (pos < 0) return;
            _sync_push_delete(kind, list[std::size_t(pos)], seen);
            list.erase(std::size_t(pos));
            if (is_shape)
                visualize_custom_shapes();
            else
                visualize_obstacles();
            statusBar()->showMessage("'" + name + "' isimli nesne silindi.");
        });
    } else if (chosen == edit) {
        const int pos = position_of(list, id, !is_shape, at);
        if (pos >= 0) _edit_feature_obj(list[std::size_t(pos)], QString::fromStdString(kind), pos);
    }
}

void MainWindow::_edit_feature_obj(const Json& obj_data, const QString& obj_type, int obj_index) {
    const Json original = obj_data;  // the caller's record may live in the list we change
    _check_permission("manage_drawings", [&] {
        const bool is_obstacle = obj_type == "obstacle";
        Json args = Json::object();
        args["is_point_obstacle"] = is_obstacle;
        args["points"] = is_obstacle ? Json::array() : custom_shape::ring_of(original);
        // Only the dialog's fallbacks: it reads the record's own values and says
        // what it cannot take, so a stored value that is no number can be mended.
        auto fallback = [&](const char* key) {
            return is_obstacle ? values::to_finite(values::member(original, key)).value_or(0.0) : 0.0;
        };
        args["lat"] = fallback("lat");
        args["lon"] = fallback("lon");
        args["alt"] = fallback("alt_msl");
        args["obj_data"] = original;
        const Json seen = _version_seen(original);
        std::optional<Json> edited = _open_feature_editor(args);
        if (!edited || !edited->is_object()) return;

        // What the form does not show (a shape's outline among it) stays as stored.
        static const std::vector<std::string> obstacle_keys = {"type",   "name",     "lat",     "lon",   "alt_msl",
                                                               "height", "radius",   "material", "loss_db", "color",
                                                               "note",   "blade_length", "rpm"};
        Json laid = *edited;
        if (!is_obstacle && original.contains("geometry")) laid.erase("geometry");  // shown, never edited here
        Json fresh = record_edit::over(original, laid, is_obstacle ? obstacle_keys : std::vector<std::string>{});
        fresh["id"] = original.value("id", Json());
        const Json& cid = values::member(values::member(fresh, "_meta"), "client_id");
        _attach_meta(fresh, obj_type.toStdString(), cid.is_null() ? std::string() : values::text_of(cid));

        Json& list = is_obstacle ? obstacles : custom_shapes;
        const int pos = position_of_record(list, original, is_obstacle, obj_index);
        Json base = seen;
        if (pos >= 0) {
            list[std::size_t(pos)] = fresh;
        } else {
            // Deleted while the editor was open.
            std::optional<Json> back = _edit_of_deleted(obj_type.toStdString(), original, std::move(fresh));
            if (!back) return;
            fresh = std::move(*back);
            list.push_back(fresh);
            base = nullptr;  // the user has just been shown the deletion
        }
        _sync_push_entity(obj_type.toStdString(), fresh, base);
        if (is_obstacle) {
            visualize_obstacles();
            statusBar()->showMessage("Yapay Mania güncellendi.");
        } else {
            visualize_custom_shapes();
            statusBar()->showMessage("Çizim nesnesi güncellendi.");
        }
    });
}

std::optional<Json> MainWindow::_open_feature_editor(const Json& args) {
    if (_feature_editor) return _feature_editor(args);
    sketch_tools::FeatureEditDialog dlg(this, args.value("is_point_obstacle", false), args.value("points", Json::array()),
                                        args.value("props", Json::object()), args.value("lat", 0.0),
                                        args.value("lon", 0.0), args.value("alt", 0.0),
                                        args.value("obj_data", Json::object()));
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.get_data();
}
