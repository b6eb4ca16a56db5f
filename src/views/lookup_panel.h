#pragma once
// The search dock: a region bar over eight search tabs (places, own assets,
// web-feed flights, ASTERIX tracks, satellites, AIS vessels, settlements, road
// distance). The tabs filter what the feeds and the project hold, tell the
// window which records pass and ask it to fly to one.

#include "utils/json_text.h"
#include "views/filtered_tab.h"

#include <QDockWidget>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QWidget>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class QGridLayout;
class QVBoxLayout;
class QEvent;
namespace surveillance_search { class AsterixSearchWidget; }
// The settlement and road-distance tabs (views/place_finder, views/course_panel).
namespace place_finder { class YerlesimAramaWidget; }
namespace course_panel { class RotaMesafeWidget; }

namespace lookup_panel {

// Left to the application's theme.
inline const QString SEARCH_INPUT_STYLE;
inline const QString FILTER_GROUP_STYLE;
inline const QString TREE_STYLE;

// (min lat, max lat, min lon, max lon) in degrees.
using Box = std::array<double, 4>;

// A region box from loosely typed input: null or an empty list is "no region"
// (nullopt with `ok`), four finite numbers a box; anything else is refused (!ok).
struct BoxReading {
    bool ok = false;
    std::optional<Box> box;
};
BoxReading read_box(const Json& v);
// All four bounds included, no wrap at the date line.
bool in_box(const Box& b, double lat, double lon);

// Locale-independent full Unicode upper case (ß gives SS, ı gives I, İ stays).
QString upper(const QString& s);
// A record's field as text (numbers as their digits, null or missing as "").
QString text_at(const Json& rec, const char* key);
// A record's field as a number: numbers, numeric text; anything else 0.
double number_at(const Json& rec, const char* key);
bool has_key(const Json& rec, const char* key);
// A whole-valued double as its digits, however large (1e300 as all its digits, never an overflowed cast).
QString whole_text(double v);
// Texts ordered by Unicode code point: plain UTF-16 order puts U+E000..U+FFFF after characters beyond U+FFFF.
struct CodePointLess {
    bool operator()(const QString& a, const QString& b) const;
};

// A result row whose number columns sort by their values (texts unchanged).
class SortRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override;
    // Sets the value column `col` sorts by; true when it changed.
    bool set_key(int col, double v);
    std::optional<double> key(int col) const;

private:
    static constexpr int COLUMNS = 8;
    std::array<double, COLUMNS> keys_{};
    unsigned has_ = 0;
};

// The tabs' shared pieces: the search box, the "Filters" grid, the two buttons,
// the count line and the results tree, added to `lay` in that order.
namespace ui {
QVBoxLayout* tab_layout(QWidget* tab);
QLineEdit* search_box(QVBoxLayout* lay, const QString& placeholder);
QGridLayout* filter_grid(QVBoxLayout* lay);
QComboBox* combo(QGridLayout* g, int row, const QString& label);
QSpinBox* spin(QGridLayout* g, int row, const QString& label, int top, int step, int value, bool dash);
std::pair<QPushButton*, QPushButton*> buttons(QVBoxLayout* lay, const QString& clear, const QString& fly);
QLabel* count_label(QVBoxLayout* lay, const QString& text, const QString& style);
QTreeWidget* results_tree(QVBoxLayout* lay, const QStringList& headers);
}  // namespace ui
// "Total: N noun" when nothing is filtered out, else "Results: n / N noun".
QString count_text(std::size_t shown, std::size_t total, const QString& noun);
// Refills a drop-down with "All" and `items`, signals blocked, restoring `restore` when present.
void populate_combo(QComboBox* combo, const QStringList& items, const QString& restore);
// A field's text for a cell: "—" when the key is missing (or, with `empty_dash`, empty).
QString cell(const Json& rec, const char* key, bool empty_dash = false);
extern const QString TIRE;

// (category key, label) of the vessel categories, with an English list when
// the code tables cannot be had; (code, text) of the navigational statuses.
std::vector<std::pair<QString, QString>> _ais_kategorileri();
std::vector<std::pair<int, QString>> _ais_seyir_durumlari();

// A tab the dock's region narrows (places, assets, flights, vessels): a new
// region applies the filters at once.
class RegionTab : public filtered_tab::FilteredTab {
    Q_OBJECT
public:
    using FilteredTab::FilteredTab;
    void set_region_filter(const std::optional<Box>& bbox = std::nullopt);

    std::optional<Box> _bbox;
};

// A region tab of a live feed's records (flights, vessels) that tells the map
// which of them pass, or that nothing is filtered.
class LiveFeedTab : public RegionTab {
    Q_OBJECT
public:
    using RegionTab::RegionTab;

signals:
    void filterApplied(const QStringList& ids);
    void filterCleared();
};

// ---- web-feed flights ----
class FR24SearchWidget : public LiveFeedTab {
    Q_OBJECT
public:
    static constexpr int MAX_ALT_FT = 60000;
    static constexpr int MAX_SPEED_KTS = 1000;

    explicit FR24SearchWidget(QWidget* parent = nullptr);

    void update_flights(const Json& flights_list);
    void _clear_filters() override;
    void _on_item_double_clicked(QTreeWidgetItem* item, int column) override;
    void _update_dropdowns();
    void _apply_filters() override;
    void _update_results_tree();

    Json _all_flights = Json::array();
    std::vector<const Json*> _filtered_flights;
    std::optional<QHash<QString, SortRow*>> _tree_items_cache;
    std::optional<QStringList> _last_aircraft, _last_airline, _last_origin, _last_dest;

    QComboBox *cmb_aircraft = nullptr, *cmb_airline = nullptr, *cmb_origin = nullptr, *cmb_destination = nullptr;
    QSpinBox *spn_alt_min = nullptr, *spn_alt_max = nullptr, *spn_speed_min = nullptr, *spn_speed_max = nullptr;

signals:
    void flyToFlight(const QString& flight_id);

private:
    void _build_ui();
};

// ---- AIS vessels ----
class AISSearchWidget : public LiveFeedTab {
    Q_OBJECT
public:
    static constexpr int TAZE_ESIK_S = 120;
    static constexpr int MAX_HIZ_KN = 40;
    static constexpr int MAX_BOY_M = 450;

    explicit AISSearchWidget(QWidget* parent = nullptr);

    void update_vessels(const Json& vessels_list);
    void _clear_filters() override;
    void _on_item_double_clicked(QTreeWidgetItem* item, int column) override;
    void _update_dropdowns();
    void _apply_filters() override;
    void _update_results_tree();

    Json _all_vessels = Json::array();
    std::vector<const Json*> _filtered_vessels;
    std::optional<QStringList> _last_flag, _last_dest;
    QHash<QString, SortRow*> _tree_items_cache;

    QComboBox *cmb_type = nullptr, *cmb_flag = nullptr, *cmb_navstat = nullptr, *cmb_destination = nullptr;
    QSpinBox *spn_speed_min = nullptr, *spn_speed_max = nullptr, *spn_len_min = nullptr, *spn_len_max = nullptr;
    QCheckBox* chk_fresh = nullptr;

signals:
    void flyToVessel(const QString& mmsi);

private:
    void _build_ui();
};

// ---- place pins ----
class PlaceSearchWidget : public RegionTab {
    Q_OBJECT
public:
    explicit PlaceSearchWidget(QWidget* parent = nullptr);

    // The window's own pin list, read at every pass and never changed (null: none).
    // A null `categories` keeps the ones held.
    void update_places(const Json* places_list, const Json& categories = Json());
    void _clear_filters() override;
    void _on_item_double_clicked(QTreeWidgetItem* item, int column) override;
    void _update_category_dropdown();
    void _apply_filters() override;
    void _update_results_tree();
    const Json& places() const;

    const Json* _all_places = nullptr;
    std::vector<const Json*> _filtered_places;
    Json _categories = Json::array();

    QComboBox* cmb_category = nullptr;

signals:
    void flyToPlace(const QString& place_id);

private:
    void _build_ui();
};

// ---- own assets ----
class AssetsSearchWidget : public RegionTab {
    Q_OBJECT
public:
    static const std::vector<std::pair<QString, QString>>& ASSET_TYPES();
    static constexpr int KEY_ROLE = Qt::UserRole + 1;
    static constexpr int CLIENT_ROLE = Qt::UserRole + 2;

    explicit AssetsSearchWidget(QWidget* parent = nullptr);

    // The window's own lists, read at every pass and never changed; a null
    // argument keeps the list held.
    void update_assets(const Json* radars = nullptr, const Json* routes = nullptr, const Json* defenses = nullptr,
                       const Json* ballistics = nullptr);
    void _clear_filters() override;
    void _on_item_double_clicked(QTreeWidgetItem* item, int column) override;
    void _apply_filters() override;
    void _update_results_tree();
    static QString _get_type_label(const QString& asset_type);

    struct Entry {
        QString type;
        Json key;  // text, or whatever the record's "id" holds
        const Json* record;
    };
    const Json* _radars;
    const Json* _routes;
    const Json* _defenses;
    const Json* _ballistics;
    std::vector<Entry> _filtered_items;

    QComboBox* cmb_type = nullptr;

signals:
    void flyToAsset(const QString& asset_type, const QString& asset_id);

private:
    void _build_ui();
    void _emit_for(QTreeWidgetItem* item);
    const Json& _list_of(const QString& type) const;
};

// ---- satellites ----
class SatelliteSearchWidget : public filtered_tab::FilteredTab {
    Q_OBJECT
public:
    static const std::vector<std::pair<QString, QString>>& ORBIT_CLASSES();
    static constexpr int MAX_ALT_KM = 50000;
    static constexpr int ROW_CAP = 2000;

    explicit SatelliteSearchWidget(QWidget* parent = nullptr);

    void update_satellites(const Json& satellites_list);
    void _clear_filters() override;
    void _on_item_clicked(QTreeWidgetItem* item, int column);
    void _on_item_double_clicked(QTreeWidgetItem* item, int column) override;
    void _apply_filters() override;
    void _update_results_tree();

    Json _all_satellites = Json::array();
    std::vector<const Json*> _filtered_satellites;
    std::optional<int> _selected_norad_id;

    QComboBox* cmb_orbit = nullptr;
    QSpinBox *spn_alt_min = nullptr, *spn_alt_max = nullptr;

signals:
    void flyToSatellite(int norad_id, double lat, double lon, double alt_km);
    void selectSatellite(int norad_id);
    void mapFilterApplied(const QList<int>& norad_ids);
    void mapFilterCleared();

private:
    void _build_ui();
    const Json* _record_of(QTreeWidgetItem* item) const;
};

}  // namespace lookup_panel

using lookup_panel::AISSearchWidget;
using lookup_panel::AssetsSearchWidget;
using lookup_panel::FR24SearchWidget;
using lookup_panel::PlaceSearchWidget;
using lookup_panel::SatelliteSearchWidget;
namespace lookup_panel {
using course_panel::RotaMesafeWidget;
using place_finder::YerlesimAramaWidget;
}  // namespace lookup_panel
using course_panel::RotaMesafeWidget;
using place_finder::YerlesimAramaWidget;

class SearchDockWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit SearchDockWidget(QWidget* parent = nullptr);

    // The region block above the tabs; it paints in the theme's colours.
    QWidget* region_bar = nullptr;
    QLabel* lbl_region_title = nullptr;
    QLabel* lbl_region_status = nullptr;
    QPushButton* btn_select_region = nullptr;
    QPushButton* btn_clear_region = nullptr;
    QTabWidget* tabs = nullptr;
    PlaceSearchWidget* place_widget = nullptr;
    AssetsSearchWidget* assets_widget = nullptr;
    FR24SearchWidget* fr24_widget = nullptr;
    surveillance_search::AsterixSearchWidget* asterix_widget = nullptr;
    SatelliteSearchWidget* satellite_widget = nullptr;
    AISSearchWidget* ais_widget = nullptr;
    YerlesimAramaWidget* yerlesim_widget = nullptr;
    RotaMesafeWidget* rota_widget = nullptr;

    // A box of four finite numbers restricts the region-aware tabs; null or an
    // empty list clears; anything else is refused before anything changes (false).
    bool set_region_filter(const Json& bbox);
    void set_region_filter(const std::optional<lookup_panel::Box>& bbox);
    void set_region_filter(const lookup_panel::Box& bbox) { set_region_filter(std::optional<lookup_panel::Box>(bbox)); }
    void clear_region_filter();
    // The last box set, for the window's own use.
    std::optional<lookup_panel::Box> region_filter;
    void _clear_filters();
    void clear_current_filters() { _clear_filters(); }
    void _rota_noktasi(const QString& alan, const Json& yer);

    void update_flights(const Json& flights_list);
    void update_asterix(const Json& targets_list, const Json& teshis_depo = Json());
    void update_vessels(const Json& vessels_list);
    void update_places(const Json* places_list, const Json& categories = Json());
    void update_assets(const Json* radars = nullptr, const Json* routes = nullptr, const Json* defenses = nullptr,
                       const Json* ballistics = nullptr);
    void update_satellites(const Json& satellites_list);

signals:
    void flyToFlight(const QString& flight_id);
    void filterApplied(const QStringList& ids);
    void filterCleared();
    void flyToAsterix(const QString& target_id);
    void asterixFilterApplied(const QStringList& ids);
    void asterixFilterCleared();
    void flyToVessel(const QString& mmsi);
    void aisFilterApplied(const QStringList& ids);
    void aisFilterCleared();
    void flyToPlace(const QString& place_id);
    void flyToAsset(const QString& kind, const QString& id);
    void flyToSatellite(int norad_id, double lat, double lon, double alt_km);
    void selectSatellite(int norad_id);
    void satelliteFilterApplied(const QList<int>& norad_ids);
    void satelliteFilterCleared();
    void requestRegionSelect();
    void regionCleared();

protected:
    void changeEvent(QEvent* e) override;

private:
    void _pass_region(const std::optional<lookup_panel::Box>& bbox);
    // The region block's colours from the applied theme's palette.
    void _apply_region_colours();
    bool _theme_check_due = false;
};
