// The search dock's flight tab: web-feed aircraft by text, type, airline,
// airports, altitude and speed bands and the dock's region, kept in place.

#include "views/lookup_panel.h"

#include "utils/values.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <set>

namespace lookup_panel {

namespace {
// Whole numbers as their digits, others in their shortest form.
QString number_text(double v) {
    // 35000.0 becomes "35000". The finite test and the bound keep the cast to an integer within
    // range, and below 9e15 a double still holds whole numbers exactly.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e15) return QString::number(static_cast<long long>(v));
    return QString::fromStdString(values::text_of(Json(v)));
}
}  // namespace

FR24SearchWidget::FR24SearchWidget(QWidget* parent) : LiveFeedTab(parent, "Please select a flight from the list.") {
    _build_ui();
}

void FR24SearchWidget::_build_ui() {
    auto* lay = ui::tab_layout(this);
    txt_search = ui::search_box(lay, "Search callsign, airline or airport...");
    QGridLayout* g = ui::filter_grid(lay);
    cmb_aircraft = ui::combo(g, 0, "Aircraft Type:");
    cmb_aircraft->setMinimumWidth(100);
    cmb_airline = ui::combo(g, 1, "Airline:");
    cmb_origin = ui::combo(g, 2, "Origin:");
    cmb_destination = ui::combo(g, 3, "Destination:");
    for (QComboBox* c : {cmb_origin, cmb_destination}) {
        // Editable, so an airport can be typed as well as picked; NoInsert keeps typed text from
        // being added to the list as a new entry.
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
    }
    spn_alt_min = ui::spin(g, 4, "Min Altitude (ft):", MAX_ALT_FT, 1000, 0, true);
    // The maximum boxes start at their top value, which _apply_filters reads as no upper limit.
    spn_alt_max = ui::spin(g, 5, "Max Altitude (ft):", MAX_ALT_FT, 1000, MAX_ALT_FT, false);
    spn_speed_min = ui::spin(g, 6, "Min Speed (kts):", MAX_SPEED_KTS, 50, 0, true);
    spn_speed_max = ui::spin(g, 7, "Max Speed (kts):", MAX_SPEED_KTS, 50, MAX_SPEED_KTS, false);
    _watch({cmb_aircraft, cmb_airline, cmb_origin, cmb_destination});
    _watch({spn_alt_min, spn_alt_max, spn_speed_min, spn_speed_max});
    std::tie(btn_clear, btn_fly_to) = ui::buttons(lay, QString::fromUtf8("🔄 Clear Filters"), QString::fromUtf8("📍 Show on Map"));
    lbl_count = ui::count_label(lay, "Results: 0 flights", "color: #666; font-size: 11px; font-weight: bold; margin-top: 2px;");
    tree_results = ui::results_tree(lay, {"Callsign", "Type", "Origin", "Destination", "Altitude", "Speed"});
    _wire_skeleton();
}

void FR24SearchWidget::update_flights(const Json& flights_list) {
    // The feed hands a fresh list each time; the rows point into the one kept here.
    _filtered_flights.clear();
    _all_flights = flights_list.is_array() ? flights_list : Json::array();
    // The combos are refreshed before filtering, since _apply_filters reads its choices from them.
    _update_dropdowns();
    _apply_filters();
}


void FR24SearchWidget::_update_dropdowns() {
    // The current choices are read before anything is refilled, so they can be handed to
    // populate_combo as the value to keep.
    const QString aircraft = cmb_aircraft->currentData().toString();
    const QString airline = cmb_airline->currentData().toString();
    // The editable boxes are read by their text, so a half-typed airport is carried over too. The
    // text "All" means no choice.
    QString origin = cmb_origin->currentText(), dest = cmb_destination->currentText();
    if (origin == "All") origin.clear();
    if (dest == "All") dest.clear();
    using Texts = std::set<QString, CodePointLess>;
    // Sets drop duplicates and give a fixed order, so two feeds naming the same values in a
    // different order produce equal lists.
    Texts types, airlines, origins, dests;
    for (const Json& f : _all_flights) {
        auto add = [&](Texts& to, const char* key) {
            const QString v = text_at(f, key);
            if (!v.isEmpty()) to.insert(v);
        };
        add(types, "aircraft");
        add(airlines, "airline");
        add(origins, "origin");
        add(dests, "destination");
    }
    auto refresh = [](std::optional<QStringList>& last, const Texts& now, QComboBox* c, const QString& keep) {
        const QStringList list(now.begin(), now.end());
        // An unchanged list leaves its combo alone, so a routine feed update does not disturb it
        // while the user is choosing. On the first call there is no earlier list, and the combo is
        // filled even when the new one is empty.
        if (last && *last == list) return;
        last = list;
        populate_combo(c, list, keep);
    };
    refresh(_last_aircraft, types, cmb_aircraft, aircraft);
    refresh(_last_airline, airlines, cmb_airline, airline);
    refresh(_last_origin, origins, cmb_origin, origin);
    refresh(_last_dest, dests, cmb_destination, dest);
}

void FR24SearchWidget::_apply_filters() {
    const QString search = upper(txt_search->text().trimmed());
    const QString aircraft = cmb_aircraft->currentData().toString();
    const QString airline = cmb_airline->currentData().toString();
    // The data of the current entry is used here, not the box's text, so typed text has no effect
    // on the filter until it selects an entry.
    const QString origin = cmb_origin->currentData().toString();
    const QString dest = cmb_destination->currentData().toString();
    const int alt_min = spn_alt_min->value(), alt_max = spn_alt_max->value();
    const int spd_min = spn_speed_min->value(), spd_max = spn_speed_max->value();
    // A maximum at the top of its box is open: faster or higher aircraft stay listed.
    const bool alt_capped = alt_max < MAX_ALT_FT, spd_capped = spd_max < MAX_SPEED_KTS;
    // Tells a real filter from the default state, in which listeners get filterCleared instead of
    // a list of ids. Any new criterion must be added here as well.
    const bool active = !search.isEmpty() || !aircraft.isEmpty() || !airline.isEmpty() || !origin.isEmpty() ||
                        !dest.isEmpty() || alt_min > 0 || alt_capped || spd_min > 0 || spd_capped || _bbox.has_value();

    _filtered_flights.clear();
    for (const Json& f : _all_flights) {
        if (_bbox && !in_box(*_bbox, number_at(f, "lat"), number_at(f, "lon"))) continue;
        if (!search.isEmpty()) {
            bool hit = false;
            // One field containing the search text is enough; the aircraft type is not searched.
            for (const char* k : {"callsign", "airline", "origin", "destination"})
                if (upper(text_at(f, k)).contains(search)) {
                    hit = true;
                    break;
                }
            if (!hit) continue;
        }
        if (!aircraft.isEmpty() && text_at(f, "aircraft") != aircraft) continue;
        if (!airline.isEmpty() && text_at(f, "airline") != airline) continue;
        if (!origin.isEmpty() && text_at(f, "origin") != origin) continue;
        if (!dest.isEmpty() && text_at(f, "destination") != dest) continue;
        const double alt = number_at(f, "alt_ft"), spd = number_at(f, "speed_kts");
        // With a maximum of 10000 an aircraft at 12000 is dropped and one at exactly 10000 stays.
        // Both limits are inclusive.
        if (alt < alt_min || (alt_capped && alt > alt_max)) continue;
        if (spd < spd_min || (spd_capped && spd > spd_max)) continue;
        // Points into _all_flights, so it holds until update_flights replaces that list.
        _filtered_flights.push_back(&f);
    }
    _update_results_tree();
    if (active) {
        QStringList ids;
        ids.reserve(static_cast<qsizetype>(_filtered_flights.size()));
        for (const Json* f : _filtered_flights) ids << text_at(*f, "id");
        // The list may be empty: an active filter that matches nothing is reported as such, which
        // differs from filterCleared.
        emit filterApplied(ids);
    } else {
        emit filterCleared();
    }
}

void FR24SearchWidget::_update_results_tree() {
    // The selected flight is remembered by id, because removing rows further down can move the
    // current item.
    QTreeWidgetItem* cur = tree_results->currentItem();
    const std::optional<QString> noted = cur ? std::optional<QString>(cur->data(0, Qt::UserRole).toString()) : std::nullopt;
    // Sorting is off while rows change; otherwise a new text in the sorted column could move rows
    // during the update.
    tree_results->setSortingEnabled(false);
    if (!_tree_items_cache) _tree_items_cache.emplace();
    // Maps a flight id to its row, so a flight that stays listed keeps its row from one update to
    // the next. The pointers are raw: rows must be deleted together with their entry, as below,
    // and never by clearing the tree alone.
    auto& cache = *_tree_items_cache;
    QSet<QString> seen;
    seen.reserve(static_cast<qsizetype>(_filtered_flights.size()));
    SortRow* keep = nullptr;
    for (const Json* fp : _filtered_flights) {
        const Json& f = *fp;
        const QString id = text_at(f, "id");
        seen.insert(id);
        const double alt = number_at(f, "alt_ft"), spd = number_at(f, "speed_kts");
        const QString texts[6] = {cell(f, "callsign"), cell(f, "aircraft"), cell(f, "origin"), cell(f, "destination"),
                                  number_text(alt), number_text(spd)};
        SortRow* row = cache.value(id, nullptr);
        if (row && row->treeWidget() == tree_results) {
            for (int c = 0; c < 6; ++c)
                if (row->text(c) != texts[c]) row->setText(c, texts[c]);
            // The plain numbers go in beside the texts, since compared as text "9000" would come
            // after "35000".
            row->set_key(4, alt);
            row->set_key(5, spd);
        } else {
            row = new SortRow(QStringList(std::begin(texts), std::end(texts)));
            row->setData(0, Qt::UserRole, id);
            row->set_key(4, alt);
            row->set_key(5, spd);
            tree_results->addTopLevelItem(row);
            cache.insert(id, row);
        }
        if (noted && *noted == id) keep = row;
    }
    // Rows whose flight was not seen in this pass are removed. The iterator continues from what
    // erase returns, as the erased one is no longer valid.
    for (auto it = cache.begin(); it != cache.end();) {
        if (seen.contains(it.key())) {
            ++it;
            continue;
        }
        delete it.value();  // leaves the tree with it
        it = cache.erase(it);
    }
    // If the selected flight was filtered out, nothing is restored here.
    if (keep) tree_results->setCurrentItem(keep);
    // Turning sorting back on sorts the tree at once, by the column and direction in use.
    tree_results->setSortingEnabled(true);
    lbl_count->setText(count_text(_filtered_flights.size(), _all_flights.size(), "flights"));
}

void FR24SearchWidget::_on_item_double_clicked(QTreeWidgetItem* item, int) {
    if (!item) return;
    const QString id = item->data(0, Qt::UserRole).toString();
    if (!id.isEmpty()) emit flyToFlight(id);
}

void FR24SearchWidget::_clear_filters() {
    txt_search->clear();
    for (QComboBox* c : {cmb_aircraft, cmb_airline, cmb_origin, cmb_destination}) c->setCurrentIndex(0);
    spn_alt_min->setValue(0);
    spn_alt_max->setValue(MAX_ALT_FT);
    spn_speed_min->setValue(0);
    spn_speed_max->setValue(MAX_SPEED_KTS);
    // This must come before _apply_filters. If a region is still set, that call emits
    // filterApplied with the region's flights, and a later filterCleared would cancel it for the
    // listeners.
    emit filterCleared();
    _apply_filters();
}

}  // namespace lookup_panel
