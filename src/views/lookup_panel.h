#pragma once
// The search dock. Its search tabs are not part of this build; the dock and
// its signals exist so the window wires them, and it says the search is not available.

#include "utils/json_text.h"

#include <QDockWidget>
#include <QList>
#include <QStringList>

#include <array>
#include <optional>

class SearchDockWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit SearchDockWidget(QWidget* parent = nullptr);

    QWidget* yerlesim_widget = nullptr;
    QWidget* rota_widget = nullptr;

    // (south, north, west, east) in degrees; nullopt clears it. Without search
    // tabs in this build the dock only keeps and shows the region.
    void set_region_filter(const std::optional<std::array<double, 4>>& bbox);
    std::optional<std::array<double, 4>> region_filter;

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
};
