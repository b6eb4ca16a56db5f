// The search dock's satellite tab: the tracked satellites by text, orbit class
// and altitude band; at most 2000 rows, rebuilt on every pass.

#include "views/lookup_panel.h"

#include "utils/values.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace lookup_panel {

namespace {
constexpr int INDEX_ROLE = Qt::UserRole + 1;  // the record's place in the list the rows were made from

// The range is tested before the cast, since converting a double outside int is undefined in C++.
// NaN fails both comparisons as well. So 25544 comes back unchanged, while 3000000000 gives 0,
// which the click handler reads as "no number".
int norad_of(const Json& s) {
    const double v = number_at(s, "id");
    return v >= INT_MIN && v <= INT_MAX ? static_cast<int>(v) : 0;
}
}  // namespace

// The first of each pair is stored as the combo entry's data and compared with the record's
// "orbit" text; the second is what the user reads. "all" is a key of its own that switches the
// orbit test off.
const std::vector<std::pair<QString, QString>>& SatelliteSearchWidget::ORBIT_CLASSES() {
    static const std::vector<std::pair<QString, QString>> t{{"all", "All"},
                                                            {"LEO", QString::fromUtf8("LEO — Low Earth Orbit")},
                                                            {"MEO", QString::fromUtf8("MEO — Medium Earth Orbit")},
                                                            {"GEO", QString::fromUtf8("GEO — Geostationary Orbit")},
                                                            {"HEO", QString::fromUtf8("HEO — Highly Elliptical Orbit")}};
    return t;
}

SatelliteSearchWidget::SatelliteSearchWidget(QWidget* parent) : FilteredTab(parent, "Please select a satellite from the list.") {
    _build_ui();
}

void SatelliteSearchWidget::_build_ui() {
    auto* lay = ui::tab_layout(this);
    txt_search = ui::search_box(lay, "Search satellite name or NORAD ID...");
    QGridLayout* g = ui::filter_grid(lay);
    cmb_orbit = new QComboBox;
    for (const auto& [key, label] : ORBIT_CLASSES()) cmb_orbit->addItem(label, key);
    g->addWidget(new QLabel("Orbit:"), 0, 0);
    g->addWidget(cmb_orbit, 0, 1);
    spn_alt_min = ui::spin(g, 1, "Min Altitude (km):", MAX_ALT_KM, 100, 0, true);
    spn_alt_max = ui::spin(g, 2, "Max Altitude (km):", MAX_ALT_KM, 100, MAX_ALT_KM, false);
    _watch({cmb_orbit});
    _watch({spn_alt_min, spn_alt_max});
    std::tie(btn_clear, btn_fly_to) = ui::buttons(lay, "Clear Filters", "Show on Map");
    lbl_count = ui::count_label(lay, "Results: 0 satellites", "color: #666; font-size: 11px; font-weight: bold; margin-top: 2px;");
    tree_results = ui::results_tree(lay, {"Satellite Name", "NORAD", "Orbit", "Altitude", "Speed"});
    QHeaderView* h = tree_results->header();
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    h->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    connect(tree_results, &QTreeWidget::itemClicked, this, &SatelliteSearchWidget::_on_item_clicked);
    // The shared wiring is called last, once the tab's widgets have been created.
    _wire_skeleton();
}

// The filtered list holds pointers into _all_satellites, so it is emptied before the assignment
// frees the old records. The tab keeps its own copy, and input that is not an array counts as an
// empty list.
void SatelliteSearchWidget::update_satellites(const Json& satellites_list) {
    _filtered_satellites.clear();
    tree_results->clear();  // its rows name places in the list being replaced
    _all_satellites = satellites_list.is_array() ? satellites_list : Json::array();
    _apply_filters();
}


void SatelliteSearchWidget::_apply_filters() {
    const QString search = upper(txt_search->text().trimmed());
    QString orbit = cmb_orbit->currentData().toString();
    // A box without a current entry yields empty data, which is treated like "all".
    if (orbit.isEmpty()) orbit = "all";
    const int alt_min = spn_alt_min->value(), alt_max = spn_alt_max->value();
    // A maximum at the top of its box is open: higher satellites stay listed.
    const bool alt_capped = alt_max < MAX_ALT_KM;
    // This tells a narrowed list from an untouched one and decides which signal the map gets at
    // the end. A maximum at its top counts as no filter.
    const bool active = !search.isEmpty() || orbit != "all" || alt_min > 0 || alt_capped;
    _filtered_satellites.clear();
    for (const Json& s : _all_satellites) {
        // The id is matched as text, so typing 255 finds 25544. Name and international designator
        // are upper-cased like the search text.
        if (!search.isEmpty() && !upper(text_at(s, "name")).contains(search) && !text_at(s, "id").contains(search) &&
            !upper(text_at(s, "intl")).contains(search))
            continue;
        // A record without an orbit class is listed under "all" and under no specific class.
        if (orbit != "all" && (!has_key(s, "orbit") || text_at(s, "orbit") != orbit)) continue;
        const double alt = number_at(s, "alt");
        // Both limits are inclusive. With 500 and 1000 set, 500 and 1000 stay while 499.9 and
        // 1000.5 are dropped.
        if (alt < alt_min || (alt_capped && alt > alt_max)) continue;
        _filtered_satellites.push_back(&s);
    }
    _update_results_tree();
    if (active) {
        // The map receives the number of each match, including those beyond the row limit, so it
        // can show more than the table lists.
        QList<int> ids;
        ids.reserve(static_cast<qsizetype>(_filtered_satellites.size()));
        for (const Json* s : _filtered_satellites) ids << norad_of(*s);
        emit mapFilterApplied(ids);
    } else {
        emit mapFilterCleared();
    }
}

// Fills the table from the first ROW_CAP matches in list order. Each row carries two hidden
// values: the number that a single click sends on, and the record's index, which leads a double
// click back to the full record.
void SatelliteSearchWidget::_update_results_tree() {
    tree_results->clear();
    const std::size_t shown = std::min<std::size_t>(_filtered_satellites.size(), ROW_CAP);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(shown));
    // The elements of a JSON array lie next to each other, so subtracting the first element's
    // address from a record's gives its index: the third record yields 2. With an empty list the
    // pointer is null, but then the loop does not run.
    const Json* first = _all_satellites.empty() ? nullptr : &_all_satellites[0];
    for (std::size_t i = 0; i < shown; ++i) {
        const Json& s = *_filtered_satellites[i];
        const double alt = number_at(s, "alt"), speed = number_at(s, "speed");
        const QString alt_text = whole_text(values::round_half_even(alt)) + " km";
        auto* row = new SortRow(QStringList{cell(s, "name"), text_at(s, "id"), cell(s, "orbit"), alt_text,
                                            QString::fromStdString(values::format_fixed(speed, 2)) + " km/s"});
        row->setData(0, Qt::UserRole, norad_of(s));
        row->setData(0, INDEX_ROLE, static_cast<qulonglong>(&s - first));
        // The number, altitude and speed columns get numeric sort keys beside their texts, since
        // as plain text "1000 km" would come before "550 km".
        row->set_key(1, number_at(s, "id"));
        row->set_key(3, alt);
        row->set_key(4, speed);
        rows << row;
    }
    tree_results->addTopLevelItems(rows);
    const std::size_t f = _filtered_satellites.size(), a = _all_satellites.size();
    // Above the limit the label names three figures: rows shown, matches and all records. With a
    // limit of 2000, 3500 matches among 9000 satellites read "2000 / 3500 displayed (9000 total)".
    if (f > ROW_CAP)
        lbl_count->setText(QString("Results: %1 / %2 displayed (%3 total)").arg(ROW_CAP).arg(f).arg(a));
    else
        lbl_count->setText(count_text(f, a, "satellites"));
}

// Turns a row back into its record through the stored index. The result is null for no row, a row
// without an index, or an index past the end, so callers must test it. The pointer lasts until the
// list is replaced.
const Json* SatelliteSearchWidget::_record_of(QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    const QVariant at = item->data(0, INDEX_ROLE);
    if (!at.isValid()) return nullptr;
    const qulonglong i = at.toULongLong();
    return i < _all_satellites.size() ? &_all_satellites[i] : nullptr;
}

// Works from the number in the row alone and does not look up the record. Rows whose number is 0
// are ignored, which leaves the earlier selection standing.
void SatelliteSearchWidget::_on_item_clicked(QTreeWidgetItem* item, int) {
    if (!item) return;
    const int id = item->data(0, Qt::UserRole).toInt();
    if (id == 0) return;
    _selected_norad_id = id;
    emit selectSatellite(id);
}

void SatelliteSearchWidget::_on_item_double_clicked(QTreeWidgetItem* item, int) {
    const Json* s = _record_of(item);
    if (!s || !s->is_object() || s->empty()) return;
    const int id = norad_of(*s);
    const Json& alt = values::member(*s, "alt");
    // A missing altitude is replaced by 400 km so the map has a height to fly to; a stored 0 is
    // kept as 0.
    const double alt_km = alt.is_null() ? 400.0 : number_at(*s, "alt");
    _selected_norad_id = id;
    emit selectSatellite(id);
    emit flyToSatellite(id, number_at(*s, "lat"), number_at(*s, "lon"), alt_km);
}

// Puts the widgets back to the values that _apply_filters counts as inactive, so the closing pass
// ends with mapFilterCleared.
void SatelliteSearchWidget::_clear_filters() {
    txt_search->clear();
    cmb_orbit->setCurrentIndex(0);
    spn_alt_min->setValue(0);
    spn_alt_max->setValue(MAX_ALT_KM);
    _apply_filters();
}

}  // namespace lookup_panel
