#pragma once
// The weather at geographic points, from the data server's point-weather
// endpoint, as WeatherRecords {"temp_c", "cloud_cover", "rain_mmh",
// "pressure_hpa"}: one blocking call per point, or a list of points fetched
// in parallel and answered with one signal.
//
// The object lives on the window's weather thread (it is moved there; its own
// run() does nothing). get_weather_at_point may be called from any thread.

#include "utils/json_text.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <stdexcept>
#include <mutex>
#include <optional>
#include <string>

namespace meteo_feed {

// Members of a WeatherRecord with the value taken when the server's answer lacks them.
inline constexpr const char* WEATHER_KEYS[] = {"temp_c", "cloud_cover", "rain_mmh", "pressure_hpa"};
inline constexpr double WEATHER_DEFAULTS[] = {15.0, 0.0, 0.0, 1013.0};

// The base URL setting is missing: the one failure a caller sees.
class SettingMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "40.0,33.0": the key of a point in an answer.
std::string point_key(double lat, double lon);

class MeteoFeed : public QThread {
    Q_OBJECT
public:
    explicit MeteoFeed(QObject* parent = nullptr);
    ~MeteoFeed() override;

    // One blocking request. A WeatherRecord, or nothing after a failure that
    // has been logged here. Throws SettingMissing without VOV_SERVER_URL.
    std::optional<Json> get_weather_at_point(double lat, double lon);
    std::optional<Json> get_current_weather_sync(double lat, double lon);

    // Logs a failure: a warning the first time, a debug line while the same
    // failure repeats (until a success or a different failure).
    void _hata_bildir(const std::string& url, const std::string& kind, const std::string& message);

    // The signature of the last reported failure ("kind: message"), if any.
    std::optional<std::string> son_hata_imzasi() const;

public Q_SLOTS:
    // {"id": ..., "points": [[lat, lon], ...]} (or the list alone). Always ends
    // with pointsFetched {"id": text, "points": {key: WeatherRecord}}; an
    // unexpected failure emits errorOccurred first.
    void fetch_points(const QString& points_json);

Q_SIGNALS:
    void weatherReceived(const Json& record);
    void errorOccurred(const QString& message);
    void pointsFetched(const QString& answer);

protected:
    void run() override {}

private:
    mutable std::mutex mutex_;
    std::optional<std::string> _son_hata_imzasi;
    std::atomic<bool> destroying_{false};
};

}  // namespace meteo_feed
