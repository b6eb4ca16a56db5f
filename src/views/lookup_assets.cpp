// The search dock's asset tab: the project's radars, routes, air-defence
// systems and launch points by name, kind and the dock's region.

#include "views/lookup_panel.h"

#include "utils/values.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <tuple>

namespace lookup_panel {

namespace {
// One shared empty array that lives as long as the program, so its address can stand in for a list
// that has not been given yet and references to it stay valid.
const Json& no_list() {
    static const Json empty = Json::array();
    return empty;
}
// A null pointer or a value that is not an array becomes the shared empty list, so callers can
// take its size and index within it without a check of their own.
const Json& list_or_empty(const Json* l) { return l && l->is_array() ? *l : no_list(); }

constexpr int POSITION_ROLE = Qt::UserRole + 3;  // the key is the record's place in its list

QString client_id(const Json& rec) { return text_at(values::member(rec, "_meta"), "client_id"); }

QString coordinate(const Json& rec, const char* key) {
    return QString::fromStdString(values::format_fixed(number_at(rec, key), 4));
}
}  // namespace

// The keys must match the strings tested in _list_of and _apply_filters. "all" has to stay first,
// because _clear_filters goes back to index 0.
const std::vector<std::pair<QString, QString>>& AssetsSearchWidget::ASSET_TYPES() {
    static const std::vector<std::pair<QString, QString>> t{{"all", "All"},
                                                            {"radar", QString::fromUtf8("📡 Radars")},
                                                            {"route", QString::fromUtf8("✈️ Flight Routes")},
                                                            {"defense", QString::fromUtf8("🛡️ Air Defense (AD)")},
                                                            {"ballistic", QString::fromUtf8("🚀 Ballistic Sites")}};
    return t;
}

QString AssetsSearchWidget::_get_type_label(const QString& asset_type) {
    if (asset_type == "radar") return QString::fromUtf8("📡 Radar");
    if (asset_type == "route") return QString::fromUtf8("✈️ Route");
    if (asset_type == "defense") return QString::fromUtf8("🛡️ Air Defense");
    if (asset_type == "ballistic") return QString::fromUtf8("🚀 Ballistic");
    return asset_type;
}

// The four pointers start at the shared empty list, so filtering works before update_assets has
// delivered anything.
AssetsSearchWidget::AssetsSearchWidget(QWidget* parent)
    : RegionTab(parent, "Please select an asset from the list."), _radars(&no_list()), _routes(&no_list()), _defenses(&no_list()), _ballistics(&no_list()) {
    _build_ui();
}

void AssetsSearchWidget::_build_ui() {
    auto* lay = ui::tab_layout(this);
    txt_search = ui::search_box(lay, "Search by asset name...");
    QGridLayout* g = ui::filter_grid(lay);
    cmb_type = new QComboBox;
    for (const auto& [key, label] : ASSET_TYPES()) cmb_type->addItem(label, key);
    g->addWidget(new QLabel("Asset Type:"), 0, 0);
    g->addWidget(cmb_type, 0, 1);
    // The combo is filled before it is handed to _watch, and _wire_skeleton comes last, when the
    // widgets of the tab exist.
    _watch({cmb_type});
    std::tie(btn_clear, btn_fly_to) = ui::buttons(lay, QString::fromUtf8("🔄 Clear Filters"), QString::fromUtf8("📍 Show on Map"));
    lbl_count = ui::count_label(lay, "Results: 0 assets", "color: #666; font-size: 11px; font-weight: bold; margin-top: 2px;");
    tree_results = ui::results_tree(lay, {"Type", "Name", "Latitude", "Longitude"});
    _wire_skeleton();
}

// A null argument keeps the list from an earlier call. The addresses are stored, not copies, so
// the lists must outlive their use here. Call this again after a list changes, because the
// filtered entries point straight at its records.
void AssetsSearchWidget::update_assets(const Json* radars, const Json* routes, const Json* defenses, const Json* ballistics) {
    if (radars) _radars = radars;
    if (routes) _routes = routes;
    if (defenses) _defenses = defenses;
    if (ballistics) _ballistics = ballistics;
    _apply_filters();
}


const Json& AssetsSearchWidget::_list_of(const QString& type) const {
    if (type == "radar") return list_or_empty(_radars);
    if (type == "route") return list_or_empty(_routes);
    if (type == "defense") return list_or_empty(_defenses);
    if (type == "ballistic") return list_or_empty(_ballistics);
    return no_list();
}

void AssetsSearchWidget::_apply_filters() {
    const QString search = upper(txt_search->text().trimmed());
    QString t = cmb_type->currentData().toString();
    if (t.isEmpty()) t = "all";
    // Without a region every record counts as inside.
    auto inside = [&](const Json& r) { return !_bbox || in_box(*_bbox, number_at(r, "lat"), number_at(r, "lon")); };
    auto named = [&](const Json& r) { return search.isEmpty() || upper(text_at(r, "name")).contains(search); };
    // The key is the record's own id for routes and ballistic sites that have one, else its index
    // as text. The third radar gets "2" even if it carries an id. Indexes count the unfiltered
    // list, so _emit_for can look them up there.
    auto key_of = [](const Json& r, std::size_t i, bool by_id) {
        if (by_id && has_key(r, "id")) return r["id"];
        return Json(std::to_string(i));
    };
    _filtered_items.clear();
    for (const char* type : {"radar", "route", "defense", "ballistic"}) {
        if (t != "all" && t != type) continue;
        const bool by_id = QString(type) == "route" || QString(type) == "ballistic";
        const Json& list = _list_of(type);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Json& r = list[i];
            if (QString(type) == "route") {
                const Json& pts = values::member(r, "points");
                // A route passes the region test when at least one of its points lies in the box;
                // a leg that merely crosses the box does not count. A route without points is not
                // tested against the region and stays listed.
                if (_bbox && pts.is_array() && !pts.empty()) {
                    bool any = false;
                    for (const Json& p : pts)
                        if (inside(p)) {
                            any = true;
                            break;
                        }
                    if (!any) continue;
                }
            } else if (!inside(r)) {
                continue;
            }
            if (!named(r)) continue;
            // The entry keeps a pointer to the record, valid while the source list is left
            // unchanged.
            _filtered_items.push_back({type, key_of(r, i, by_id), &r});
        }
    }
    _update_results_tree();
}

void AssetsSearchWidget::_update_results_tree() {
    tree_results->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(_filtered_items.size()));
    for (const Entry& e : _filtered_items) {
        const Json& r = *e.record;
        QString lat = has_key(r, "lat") ? coordinate(r, "lat") : TIRE;
        QString lon = has_key(r, "lon") ? coordinate(r, "lon") : TIRE;
        // A route with no position of its own shows its first point, even when a later point was
        // the one that matched the region.
        if (e.type == "route" && !has_key(r, "lat")) {
            const Json& pts = values::member(r, "points");
            if (pts.is_array() && !pts.empty()) {
                lat = coordinate(pts[0], "lat");
                lon = coordinate(pts[0], "lon");
            }
        }
        auto* row = new QTreeWidgetItem(QStringList{_get_type_label(e.type), cell(r, "name"), lat, lon});
        row->setData(0, Qt::UserRole, e.type);
        // A null id is stored as an invalid variant, which _emit_for takes as a row that cannot be
        // shown on the map.
        row->setData(0, KEY_ROLE, e.key.is_null() ? QVariant() : QVariant(QString::fromStdString(values::text_of(e.key))));
        row->setData(0, CLIENT_ROLE, client_id(r));
        // True when the key is an index, by the same test that chose the key in _apply_filters.
        // The two conditions must change together, or _emit_for would read an id as an index.
        row->setData(0, POSITION_ROLE, !((e.type == "route" || e.type == "ballistic") && has_key(r, "id")));
        rows << row;
    }
    // The rows are added in one call after the loop, so the tree takes a single insertion instead
    // of one per record.
    tree_results->addTopLevelItems(rows);
    // The total covers all four lists whatever type is chosen, so with the radar filter on it
    // still includes routes, defenses and sites.
    const std::size_t total = list_or_empty(_radars).size() + list_or_empty(_routes).size() +
                              list_or_empty(_defenses).size() + list_or_empty(_ballistics).size();
    lbl_count->setText(count_text(_filtered_items.size(), total, "assets"));
}

// A position names a record only while the list is unchanged: the row's client
// id says whether it still does, and finds the record where it has moved.
void AssetsSearchWidget::_emit_for(QTreeWidgetItem* item) {
    if (!item) return;
    const QString type = item->data(0, Qt::UserRole).toString();
    const QVariant key = item->data(0, KEY_ROLE);
    if (type.isEmpty() || !key.isValid()) return;
    // An id stays right when records move, so it is passed on without looking at the list.
    if (!item->data(0, POSITION_ROLE).toBool()) {
        emit flyToAsset(type, key.toString());
        return;
    }
    const Json& list = _list_of(type);
    const QString cid = item->data(0, CLIENT_ROLE).toString();
    bool ok = false;
    const qulonglong at = key.toString().toULongLong(&ok);
    // The index is accepted if it is still in range and the record there has the row's client id.
    // A row without a client id has nothing to compare, so its index alone decides.
    if (ok && at < list.size() && (cid.isEmpty() || client_id(list[at]) == cid)) {
        emit flyToAsset(type, key.toString());
        return;
    }
    // Say a radar was listed at index 2 and the record at index 0 is then removed. Index 2 now
    // holds another record or none, the scan finds the client id at index 1, and "1" is emitted.
    if (!cid.isEmpty())
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (client_id(list[i]) != cid) continue;
            const Json& r = list[i];
            // The record may have gained an id since the row was built, so the form of the key is
            // chosen again from its present content.
            if ((type == "route" || type == "ballistic") && has_key(r, "id")) {
                if (!r["id"].is_null()) emit flyToAsset(type, QString::fromStdString(values::text_of(r["id"])));
            } else {
                emit flyToAsset(type, QString::number(i));
            }
            return;
        }
    // The record is gone: show what is there now, once the click that found out is over.
    QTimer::singleShot(0, this, [this] { _apply_filters(); });
}

void AssetsSearchWidget::_on_item_double_clicked(QTreeWidgetItem* item, int) { _emit_for(item); }

void AssetsSearchWidget::_clear_filters() {
    txt_search->clear();
    cmb_type->setCurrentIndex(0);
    // Called directly because resetting controls that already hold their defaults gives no change
    // signal. The region is not touched and still applies.
    _apply_filters();
}

}  // namespace lookup_panel
