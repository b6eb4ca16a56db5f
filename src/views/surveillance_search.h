#pragma once
// The search dock's ASTERIX tab: filters the live targets by text, identity,
// type, sensor, radar, source, altitude, speed, Mode 5 and region, lists them
// in a tree kept in place, and tells the map which tracks pass.

#include "utils/json_text.h"
#include "views/filtered_tab.h"

#include <QHash>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QWidget>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace surveillance_search {

// (status key, label), in the identity box's order.
const std::vector<std::pair<QString, QString>>& TESHIS_DURUMLARI();
inline const QString SENTETIK_ONEK = "SYN_";
inline constexpr int _SIRA_ROLU = Qt::UserRole + 1;
inline constexpr std::array<int, 2> _SAYISAL_SUTUNLAR{4, 5};

// The identity of a target: the assigned code's identity digit, else its Mode 5 reply.
QString asterix_teshis(const Json& hedef, const Json& teshis_depo = Json());
// (code, label) of the simulator's target types; empty when they cannot be had.
std::vector<std::pair<QString, QString>> _hedef_tipleri();

// The lenient readings of a target's keys.
QString alan_metni(const Json& hedef, const char* anahtar);
double alan_sayisi(const Json& hedef, const char* anahtar);

// A result row: altitude and speed sort by their numbers.
class _IzOgesi : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override;
};

class AsterixSearchWidget : public filtered_tab::FilteredTab {
    Q_OBJECT
public:
    static constexpr int MAX_IRTIFA_M = 30000;
    static constexpr int MAX_HIZ_KMH = 4000;

    explicit AsterixSearchWidget(QWidget* parent = nullptr);

    void update_targets(const Json& targets_list, const Json& teshis_depo = Json());
    bool filtre_etkin() const { return _filtre_etkin; }
    // (min lat, max lat, min lon, max lon) in degrees; nothing clears it.
    void set_region_filter(const std::optional<std::array<double, 4>>& bbox = std::nullopt);
    void _update_dropdowns();
    static void _populate_combo(QComboBox* combo, const QStringList& items);

    void _apply_filters() override;
    void _update_results_tree();
    void _on_item_double_clicked(QTreeWidgetItem* item, int column) override;
    void _clear_filters() override;

    Json _all_targets = Json::array();
    Json _filtered_targets = Json::array();
    Json _teshis_depo = Json::object();
    std::optional<std::array<double, 4>> _bbox;
    bool _filtre_etkin = false;
    std::optional<QStringList> _last_sensor_list, _last_radar_list;
    std::optional<QHash<QString, _IzOgesi*>> _tree_items_cache;

    QComboBox *cmb_teshis = nullptr, *cmb_type = nullptr, *cmb_sensor = nullptr, *cmb_radar = nullptr,
              *cmb_kaynak = nullptr;
    QSpinBox *spn_alt_min = nullptr, *spn_alt_max = nullptr, *spn_speed_min = nullptr, *spn_speed_max = nullptr;
    QCheckBox* chk_mod5 = nullptr;

signals:
    void flyToTarget(const QString& target_id);
    void filterApplied(const QStringList& ids);
    void filterCleared();

private:
    void _build_ui();
};

}  // namespace surveillance_search

using surveillance_search::AsterixSearchWidget;
