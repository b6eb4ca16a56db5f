#pragma once
// Analysis orchestration: one queue of analysis tasks, at most three engines
// running at once on threads of their own, and the result slots that keep,
// draw and push what the engines deliver. Runs on the window thread only; the
// engines report back through queued signals, so no lock is taken.
//
// State the window keeps for the analyses lives in the members below (the
// window's own data lists stay in MainWindow).

#include "utils/json_text.h"

#include <QPointer>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class MainWindow;
class QObject;
class QThread;

class StudyControlMixin {
public:
    // ---- task queue and run control (study_control.cpp) ----
    static constexpr int MAX_CONCURRENT_TASKS = 3;
    void queue_analysis_task(const QString& task_type, const Json& task_data);
    void process_next_analysis_task();
    void _update_queue_status();
    void stop_current_analysis();
    std::vector<QObject*> _calisan_workerlar();
    bool _durdur_worker(QObject* worker);
    void _remove_completed_thread(QThread* thread, QObject* worker);
    void _set_ui_busy(bool busy, const QString& status_text = QString());

    Json analysis_message_buffer = Json::array();
    Json _ai_bekleyen_analizler = Json::array();

    // ---- analysis threads (study_threads.cpp) ----
    void _start_single_detection_worker(const Json& task_data);
    void _start_single_footprint_engine(const Json& data);
    void _start_trajectory_engine(Json& params);

    // ---- detection set-up and results (study_detection.cpp) ----
    void start_analysis();
    std::pair<Json, std::optional<QString>> build_detection_queue(const std::optional<Json>& routes = std::nullopt);
    Json _resample_route(const Json& path);
    void on_single_analysis_finished(const Json& new_points);
    void on_all_analysis_tasks_finished();
    void on_analysis_finished(const Json& points);
    void on_analysis_error(const QString& msg);

    Json analysis_queue = Json::array();
    int det_done = 0;
    int det_total = 0;
    std::optional<Json> _otomatik_secilen_radar_adlari;

    // ---- coverage analysis (study_coverage.cpp) ----
    void start_coverage_analysis();
    void on_single_coverage_finished(const Json& result);
    void on_all_coverages_finished();

    Json cov_params;
    int cov_total = 0;
    int cov_done = 0;

    // ---- deleting an asset's results (study_delete.cpp) ----
    void varlik_analizini_sil(const Json& ref);
    static bool _ayni_konum(const Json& lat1, const Json& lon1, const Json& lat2, const Json& lon2);

    // ---- ballistic analyses (study_ballistic.cpp) ----
    static constexpr int MAX_BALLISTIC_TRAJECTORIES = 100;
    void start_ballistic_analysis();
    void run_ballistic_analysis_with_params(Json& params);
    void run_analysis_for_all_checked_launch_points();
    void start_ballistic_detection_analysis();
    void on_ballistic_finished(const Json& trajectory_points);
    void on_ballistic_error(const QString& msg);

    // ---- weather for analyses (study_weather.cpp) ----
    // A weather key is (latitude, longitude) as helpers::weather_key rounds
    // them; a weather map holds only the keys a record was obtained for (the
    // detection engine's weather_by_point takes it as it is).
    using WeatherKey = std::pair<double, double>;
    using WeatherMap = std::map<WeatherKey, Json>;
    std::pair<WeatherMap, std::vector<WeatherKey>> _weather_cache_read(const std::vector<WeatherKey>& anahtarlar);
    WeatherMap _weather_fetch_off_thread(const std::vector<WeatherKey>& eksik);
    WeatherMap _fetch_weather_points(const std::vector<std::optional<WeatherKey>>& anahtarlar);
    std::optional<Json> _fetch_weather_at(const Json& lat, const Json& lon);
    WeatherMap _fetch_weather_by_radar(const Json& radars);
    std::optional<Json> _fetch_weather_for_analysis();

    // key -> (fetch time in wall-clock seconds, WeatherRecord); never pruned.
    std::map<WeatherKey, std::pair<double, Json>> _weather_cache;
    long long _weather_request_seq = 0;

    // ---- obstacles for analyses (study_obstacles.cpp) ----
    Json get_merged_obstacles();
    // The merge on plain lists: the obstacle records, then point obstacles for
    // the drawn obstacle and wind-turbine polygons (at most 80 per polygon).
    static Json _merge_obstacles(const Json& obstacles, const Json& custom_shapes);

protected:
    MainWindow& win();
};
