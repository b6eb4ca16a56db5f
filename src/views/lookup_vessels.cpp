// The search dock's vessel tab: AIS vessels by text, category, flag, status,
// destination, speed, length, freshness and the dock's region, kept in place.

#include "views/lookup_panel.h"

#include "utils/values.h"

#include <QCheckBox>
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
// The dropdown and the filter both take the flag from here, so the chosen entry compares equal to
// the text of the vessels it came from. The country code steps in when the name is empty.
QString flag_of(const Json& v) {
    const QString name = text_at(v, "country_name");
    return name.isEmpty() ? text_at(v, "country") : name;
}

// Separates a missing or null value from a real zero, which matters for course and length.
bool known(const Json& v, const char* key) { return !values::member(v, key).is_null(); }

// The speed as the feed gives it (12.3, 14.0); "0" when there is none.
QString speed_text(const Json& v) {
    // A stored number keeps its own text form. A value of another type is first read as a number,
    // so what is shown agrees with the figure used for filtering and sorting.
    const Json& s = values::member(v, "sog_kts");
    if (s.is_null()) return "0";
    if (s.is_number()) return QString::fromStdString(values::text_of(s));
    return QString::fromStdString(values::text_of(Json(number_at(v, "sog_kts"))));
}
}  // namespace

AISSearchWidget::AISSearchWidget(QWidget* parent) : LiveFeedTab(parent, "Please select a vessel from the list.") {
    _build_ui();
}

void AISSearchWidget::_build_ui() {
    auto* lay = ui::tab_layout(this);
    txt_search = ui::search_box(lay, "Search vessel name, MMSI, IMO or callsign...");
    QGridLayout* g = ui::filter_grid(lay);
    cmb_type = ui::combo(g, 0, "Vessel Type:");
    cmb_type->setMinimumWidth(100);
    for (const auto& [key, label] : _ais_kategorileri()) cmb_type->addItem(label, key);
    cmb_flag = ui::combo(g, 1, "Flag:");
    cmb_navstat = ui::combo(g, 2, "Nav Status:");
    // The code goes in as an int, and _apply_filters recognises a chosen status by that type.
    for (const auto& [code, text] : _ais_seyir_durumlari()) cmb_navstat->addItem(text, code);
    cmb_destination = ui::combo(g, 3, "Destination Port:");
    // The port box can be typed into, but NoInsert keeps typed text from becoming an entry of its
    // own.
    cmb_destination->setEditable(true);
    cmb_destination->setInsertPolicy(QComboBox::NoInsert);
    spn_speed_min = ui::spin(g, 4, "Min Speed (kn):", MAX_HIZ_KN, 1, 0, true);
    spn_speed_max = ui::spin(g, 5, "Max Speed (kn):", MAX_HIZ_KN, 1, MAX_HIZ_KN, false);
    spn_len_min = ui::spin(g, 6, "Min Length (m):", MAX_BOY_M, 10, 0, true);
    spn_len_max = ui::spin(g, 7, "Max Length (m):", MAX_BOY_M, 10, MAX_BOY_M, false);
    chk_fresh = new QCheckBox(QString::fromUtf8("Fresh targets only (≤ 2 min)"));
    g->addWidget(chk_fresh, 8, 0, 1, 2);
    _watch({cmb_type, cmb_flag, cmb_navstat, cmb_destination});
    _watch({spn_speed_min, spn_speed_max, spn_len_min, spn_len_max});
    _watch(chk_fresh);
    std::tie(btn_clear, btn_fly_to) = ui::buttons(lay, QString::fromUtf8("🔄 Clear Filters"), QString::fromUtf8("📍 Show on Map"));
    lbl_count = ui::count_label(lay, "Results: 0 vessels", "color: #666; font-size: 11px; font-weight: bold; margin-top: 2px;");
    tree_results = ui::results_tree(lay, {"Vessel Name", "MMSI", "Type", "Speed", "Course", "Destination"});
    _wire_skeleton();
}

// The old pointers are dropped before the records they refer to are replaced. The rows may stay,
// because they hold vessel ids and not positions in the list. The dropdowns come next, since the
// filter reads their current entries.
void AISSearchWidget::update_vessels(const Json& vessels_list) {
    _filtered_vessels.clear();
    _all_vessels = vessels_list.is_array() ? vessels_list : Json::array();
    _update_dropdowns();
    _apply_filters();
}


// Collects the flags and ports present in the feed and refills a box only if its values changed.
// On a live feed this spares an open box, or one being typed in, from being rebuilt at each
// update.
void AISSearchWidget::_update_dropdowns() {
    const QString flag = cmb_flag->currentData().toString();
    QString dest = cmb_destination->currentText();
    if (dest == "All") dest.clear();
    // The sets remove duplicates and fix the order, so two lists are equal exactly when the same
    // values occur, whatever the order of the vessels.
    std::set<QString, CodePointLess> flags, dests;
    for (const Json& v : _all_vessels) {
        const QString f = flag_of(v);
        if (!f.isEmpty()) flags.insert(f);
        const QString d = text_at(v, "destination");
        if (!d.isEmpty()) dests.insert(d);
    }
    const QStringList fl(flags.begin(), flags.end()), dl(dests.begin(), dests.end());
    // The remembered list is unset at first, so the first call fills the box even when there are
    // no values.
    if (!_last_flag || *_last_flag != fl) {
        _last_flag = fl;
        populate_combo(cmb_flag, fl, flag);
    }
    if (!_last_dest || *_last_dest != dl) {
        _last_dest = dl;
        populate_combo(cmb_destination, dl, dest);
    }
}

void AISSearchWidget::_apply_filters() {
    const QString search = upper(txt_search->text().trimmed());
    const QString cat = cmb_type->currentData().toString();
    const QString flag = cmb_flag->currentData().toString();
    // Reads the data of the current entry and not the text in the edit line, so the comparison is
    // with a whole port name.
    const QString dest = cmb_destination->currentData().toString();
    const QVariant st = cmb_navstat->currentData();
    // The type is tested, not the value, because 0 is a status code like the others and must not
    // read as "no choice".
    const bool status_set = st.typeId() == QMetaType::Int;
    const int status = st.toInt();
    const int spd_min = spn_speed_min->value(), spd_max = spn_speed_max->value();
    const int len_min = spn_len_min->value(), len_max = spn_len_max->value();
    // A maximum at the top of its box is open: AIS sends 102.3 kn for "no speed".
    const bool spd_capped = spd_max < MAX_HIZ_KN, len_capped = len_max < MAX_BOY_M;
    // True while both length limits are at their ends; vessels of unknown length are kept only in
    // that case.
    const bool len_default = len_min == 0 && !len_capped;
    const bool fresh = chk_fresh->isChecked();
    // The region counts as a filter too, so with a region alone the listeners still receive a list
    // of ids.
    const bool active = !search.isEmpty() || !cat.isEmpty() || !flag.isEmpty() || !dest.isEmpty() || status_set ||
                        spd_min > 0 || spd_capped || len_min > 0 || len_capped || fresh || _bbox.has_value();

    _filtered_vessels.clear();
    for (const Json& v : _all_vessels) {
        if (_bbox && !in_box(*_bbox, number_at(v, "lat"), number_at(v, "lon"))) continue;
        if (!search.isEmpty()) {
            bool hit = false;
            for (const char* k : {"name", "mmsi", "imo", "callsign", "destination"})
                if (upper(text_at(v, k)).contains(search)) {
                    hit = true;
                    break;
                }
            if (!hit) continue;
        }
        if (!cat.isEmpty() && text_at(v, "ship_type_cat") != cat) continue;
        if (!flag.isEmpty() && flag_of(v) != flag) continue;
        if (status_set) {
            // A vessel without a readable status yields no value here and is dropped, so it does
            // not pass for status 0.
            const auto code = values::to_finite(values::member(v, "nav_status"));
            if (!code || *code != status) continue;
        }
        if (!dest.isEmpty() && text_at(v, "destination") != dest) continue;
        const double spd = number_at(v, "sog_kts");
        // With a maximum of 20, a vessel at 20.0 stays and one at 20.1 goes, and so does one
        // reporting 102.3.
        if (spd < spd_min || (spd_capped && spd > spd_max)) continue;
        if (known(v, "length_m")) {
            const double len = number_at(v, "length_m");
            if (len < len_min || (len_capped && len > len_max)) continue;
        } else if (!len_default) {
            // With a minimum of 100, a vessel of 100 m stays, but one of unknown length goes,
            // since nothing shows that it fits.
            continue;
        }
        if (fresh && number_at(v, "age_s") > TAZE_ESIK_S) continue;
        _filtered_vessels.push_back(&v);
    }
    _update_results_tree();
    if (active) {
        QStringList ids;
        ids.reserve(static_cast<qsizetype>(_filtered_vessels.size()));
        for (const Json* v : _filtered_vessels) ids << text_at(*v, "id");
        emit filterApplied(ids);
    } else {
        emit filterCleared();
    }
}

// Updates the table in place: rows are looked up by vessel id, changed where needed, added when
// new and deleted when no longer listed. Rows that remain are the same objects, so a live update
// does not throw away the user's current row.
void AISSearchWidget::_update_results_tree() {
    QTreeWidgetItem* cur = tree_results->currentItem();
    // The id is copied out because the current row itself may be deleted further down.
    const std::optional<QString> noted = cur ? std::optional<QString>(cur->data(0, Qt::UserRole).toString()) : std::nullopt;
    // With sorting on, a changed text or a new row could move rows in the middle of the loop.
    // Switching it on again at the end sorts once.
    tree_results->setSortingEnabled(false);
    QHash<QString, QString> labels;
    for (const auto& [key, label] : _ais_kategorileri()) labels.insert(key, label);
    QSet<QString> seen;
    seen.reserve(static_cast<qsizetype>(_filtered_vessels.size()));
    SortRow* keep = nullptr;
    for (const Json* vp : _filtered_vessels) {
        const Json& v = *vp;
        const QString id = text_at(v, "id");
        seen.insert(id);
        const double spd = number_at(v, "sog_kts");
        const bool has_course = known(v, "vov");
        // The fraction is cut off and not rounded, so 359.7 reads 359° and does not become 360°.
        // The sort key uses the same whole number.
        const double course = has_course ? std::trunc(number_at(v, "vov")) : 0.0;
        const QString texts[6] = {cell(v, "name"),
                                  cell(v, "mmsi"),
                                  has_key(v, "ship_type_cat") ? labels.value(text_at(v, "ship_type_cat"), TIRE) : TIRE,
                                  speed_text(v),
                                  has_course ? whole_text(course) + QString::fromUtf8("°") : TIRE,
                                  cell(v, "destination", true)};
        const double course_key = has_course ? course : -1.0;  // no course sorts first
        SortRow* row = _tree_items_cache.value(id, nullptr);
        // A cached row is reused only while it sits in this tree; otherwise it is deleted and
        // built anew, and deleting null does nothing. If two records share an id, the second finds
        // the first one's row and overwrites it, so there is one row per id.
        if (row && row->treeWidget() == tree_results) {
            for (int c = 0; c < 6; ++c)
                if (row->text(c) != texts[c]) row->setText(c, texts[c]);
            row->set_key(3, spd);
            row->set_key(4, course_key);
        } else {
            delete row;
            row = new SortRow(QStringList(std::begin(texts), std::end(texts)));
            row->setData(0, Qt::UserRole, id);
            row->set_key(3, spd);
            row->set_key(4, course_key);
            tree_results->addTopLevelItem(row);
            _tree_items_cache.insert(id, row);
        }
        if (noted && *noted == id) keep = row;
    }
    for (auto it = _tree_items_cache.begin(); it != _tree_items_cache.end();) {
        if (seen.contains(it.key())) {
            ++it;
            continue;
        }
        // Deleting the item also takes it out of the tree. The cache entry goes with it, or the
        // next pass would find a dangling pointer.
        delete it.value();
        it = _tree_items_cache.erase(it);
    }
    // The noted vessel becomes current again if it is still listed, as deletions can move the
    // current row elsewhere.
    if (keep) tree_results->setCurrentItem(keep);
    tree_results->setSortingEnabled(true);
    lbl_count->setText(count_text(_filtered_vessels.size(), _all_vessels.size(), "vessels"));
}

void AISSearchWidget::_on_item_double_clicked(QTreeWidgetItem* item, int) {
    if (!item) return;
    const QString id = item->data(0, Qt::UserRole).toString();
    if (!id.isEmpty()) emit flyToVessel(id);
}

void AISSearchWidget::_clear_filters() {
    txt_search->clear();
    for (QComboBox* c : {cmb_type, cmb_flag, cmb_navstat, cmb_destination}) c->setCurrentIndex(0);
    spn_speed_min->setValue(0);
    spn_speed_max->setValue(MAX_HIZ_KN);
    spn_len_min->setValue(0);
    spn_len_max->setValue(MAX_BOY_M);
    chk_fresh->setChecked(false);
    // The region is not reset here. If one is set, the pass below still counts as filtered and
    // ends with filterApplied.
    emit filterCleared();
    _apply_filters();
}

}  // namespace lookup_panel
