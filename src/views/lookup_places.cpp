// The search dock's place tab: the window's pins by name, note, custom fields,
// category and the dock's region; the tree is rebuilt on every pass.

#include "views/lookup_panel.h"

#include "utils/shown_text.h"
#include "utils/values.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <tuple>

#include <set>

namespace lookup_panel {

namespace {
// The empty array is a function-local static, so places() can hand out a reference that stays
// valid after the call.
const Json& no_list() {
    static const Json empty = Json::array();
    return empty;
}

const QString PIN = QString::fromUtf8("📍");

// The map's values point into the array passed in, so a map must not outlive a change to that
// array. Both callers build one from _categories for a single pass and drop it. Entries that are
// not objects are skipped.
QHash<QString, const Json*> by_id(const Json& categories) {
    QHash<QString, const Json*> out;  // a later category of the same id wins
    if (categories.is_array())
        for (const Json& c : categories)
            if (c.is_object()) out.insert(text_at(c, "id"), &c);
    return out;
}

QString category_text(const Json& c) {
    const QString emoji = has_key(c, "emoji") ? text_at(c, "emoji") : PIN;
    return values::shown(emoji + " " + text_at(c, "name"));
}

// A coordinate as the record holds it: a number to four places; anything else
// as stored ("—" when absent), never a made-up 0.0000.
QString coordinate(const Json& rec, const char* key) {
    // Numbers whose size is above 1000 take the second path and appear as stored, since four
    // decimals on a broken value would only make it longer. So 41.01238 reads as 41.0124, while
    // 5000 stays 5000. Stored text is cut at 24 characters.
    const Json& v = values::member(rec, key);
    if (const auto d = values::to_finite(v); d && std::abs(*d) <= 1000.0)
        return QString::fromStdString(values::format_fixed(*d, 4));
    return v.is_null() ? QString::fromUtf8("—") : QString::fromStdString(values::text_of(v)).left(24);
}
}  // namespace

PlaceSearchWidget::PlaceSearchWidget(QWidget* parent) : RegionTab(parent, "Please select a place from the list.") {
    _build_ui();
}

void PlaceSearchWidget::_build_ui() {
    auto* lay = ui::tab_layout(this);
    txt_search = ui::search_box(lay, "Search by place name or note...");
    QGridLayout* g = ui::filter_grid(lay);
    cmb_category = ui::combo(g, 0, "Category:");
    _watch({cmb_category});
    std::tie(btn_clear, btn_fly_to) = ui::buttons(lay, QString::fromUtf8("🔄 Clear Filters"), QString::fromUtf8("📍 Show on Map"));
    lbl_count = ui::count_label(lay, "Results: 0 places", "font-size: 11px; font-weight: bold; margin-top: 2px;");
    tree_results = ui::results_tree(lay, {"Name", "Category", "Latitude", "Longitude"});
    _wire_skeleton();
}

const Json& PlaceSearchWidget::places() const {
    return _all_places && _all_places->is_array() ? *_all_places : no_list();
}

// The list is held by pointer and not copied, so the caller must keep it alive and call again when
// it changes. Null categories leave the previous ones in place; any other value that is not an
// array empties them. The dropdown is refilled before filtering because the filter reads its
// current choice.
void PlaceSearchWidget::update_places(const Json* places_list, const Json& categories) {
    _all_places = places_list;
    if (!categories.is_null()) _categories = categories.is_array() ? categories : Json::array();
    _update_category_dropdown();
    _apply_filters();
}


// The choice is remembered by category id, because positions shift as categories come and go. If
// that id is no longer used by any place, the box rests on its first entry, "All".
void PlaceSearchWidget::_update_category_dropdown() {
    const QString chosen = cmb_category->currentData().toString();
    // Without the block, clearing and refilling would send index changes while the box is half
    // filled.
    const QSignalBlocker block(cmb_category);
    cmb_category->clear();
    cmb_category->addItem("All", QString());
    std::set<QString, CodePointLess> used;
    for (const Json& p : places()) used.insert(text_at(p, "category"));
    const auto cats = by_id(_categories);
    for (const QString& id : used) {
        if (id.isEmpty()) continue;
        // An id that places use but no category defines is still offered under its raw id, so
        // those places can be filtered too.
        const Json* c = cats.value(id, nullptr);
        cmb_category->addItem(c ? category_text(*c) : PIN + " " + id, id);
    }
    if (!chosen.isEmpty()) {
        const int i = cmb_category->findData(chosen);
        if (i >= 0) cmb_category->setCurrentIndex(i);
    }
}

// A place must pass the region, the text and the category together. The text itself may match in
// the name, the note or a custom value, and both sides are upper-cased so case does not matter.
void PlaceSearchWidget::_apply_filters() {
    const QString search = upper(txt_search->text().trimmed());
    const QString category = cmb_category->currentData().toString();
    _filtered_places.clear();
    for (const Json& p : places()) {
        if (_bbox && !in_box(*_bbox, number_at(p, "lat"), number_at(p, "lon"))) continue;
        if (!search.isEmpty()) {
            bool hit = upper(text_at(p, "name")).contains(search) || upper(text_at(p, "note")).contains(search);
            if (!hit) {
                // Custom values are gathered only after name and note miss. They are joined by a
                // space, so a search may span two neighbours: values "red" and "boat" match "red
                // boat". Field names are not searched.
                QStringList parts;
                const Json& fields = values::member(p, "custom_fields");
                if (fields.is_object())
                    for (const auto& [k, v] : fields.items()) parts << QString::fromStdString(values::text_of(v));
                hit = upper(parts.join(' ')).contains(search);
            }
            if (!hit) continue;
        }
        if (!category.isEmpty() && text_at(p, "category") != category) continue;
        // These pointers go into the caller's list and last as long as its elements stay where
        // they are.
        _filtered_places.push_back(&p);
    }
    _update_results_tree();
}

void PlaceSearchWidget::_update_results_tree() {
    tree_results->clear();
    const auto cats = by_id(_categories);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(_filtered_places.size()));
    for (const Json* pp : _filtered_places) {
        const Json& p = *pp;
        const Json* c = cats.value(text_at(p, "category"), nullptr);
        auto* row = new QTreeWidgetItem(
            QStringList{cell(p, "name"), c ? category_text(*c) : PIN, coordinate(p, "lat"), coordinate(p, "lon")});
        // The first column carries the place id, which the double-click handler reads back; the
        // visible texts are not unique enough for that.
        row->setData(0, Qt::UserRole, text_at(p, "id"));
        rows << row;
    }
    tree_results->addTopLevelItems(rows);
    lbl_count->setText(count_text(_filtered_places.size(), places().size(), "places"));
}

void PlaceSearchWidget::_on_item_double_clicked(QTreeWidgetItem* item, int) {
    if (!item) return;
    const QString id = item->data(0, Qt::UserRole).toString();
    if (!id.isEmpty()) emit flyToPlace(id);
}

// The pass is started explicitly, because widgets already at their defaults send no change signal.
// The region is left as it is.
void PlaceSearchWidget::_clear_filters() {
    txt_search->clear();
    cmb_category->setCurrentIndex(0);
    _apply_filters();
}

}  // namespace lookup_panel
