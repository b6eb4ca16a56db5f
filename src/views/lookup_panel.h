#pragma once
// The search dock. Its ASTERIX tab searches the live targets; the other search
// tabs are not part of this build and their tab says so.

#include "utils/json_text.h"

#include <QDockWidget>
#include <QList>
#include <QStringList>

#include <array>
#include <optional>

class QLabel;
class QTabWidget;
namespace surveillance_search { class AsterixSearchWidget; }

class SearchDockWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit SearchDockWidget(QWidget* parent = nullptr);

    QWidget* yerlesim_widget = nullptr;
    QWidget* rota_widget = nullptr;
    QTabWidget* tabs = nullptr;
    surveillance_search::AsterixSearchWidget* asterix_widget = nullptr;

    // Hands the live targets and the identity store to the ASTERIX tab.
    void update_asterix(const Json& targets_list, const Json& teshis_depo);
    // The feeds' lists (flight, vessel and satellite records). Their tabs are not in this build yet.
    void update_flights(const Json& flights_list);
    void update_vessels(const Json& vessels_list);
    void update_satellites(const Json& satellites_list);
    // (south, north, west, east) in degrees; nullopt clears it. The ASTERIX tab filters by it.
    void set_region_filter(const std::optional<std::array<double, 4>>& bbox);
    std::optional<std::array<double, 4>> region_filter;
    // Clears the filters of the current tab.
    void clear_current_filters();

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

private:
    QLabel* diger_ = nullptr;
};
