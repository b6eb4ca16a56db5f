// The three starters: one queued task becomes one engine on a thread of its
// own, with its weather, obstacles and QNH gathered here on the window thread.

#include "managers/study_control.h"

#include "managers/dem_preload_task.h"
#include "managers/terrain_wiring.h"
#include "window/desk_shell.h"
#include "window/terrain_service.h"

#include "analysis/detection_engine.h"
#include "analysis/footprint_engine.h"
#include "analysis/trajectory_engine.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/irtifa.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

logging::Logger& log() { return applog::logger(); }

// Falls back only when the setting is missing or `perf` is not an object. A present value that
// does not convert throws; the detection starter reads its settings before it creates an engine or
// thread, so nothing has to be undone then.
double perf_number(const Json& perf, const char* key, double fallback) {
    if (!perf.is_object() || !perf.contains(key)) return fallback;
    const auto v = values::to_double(perf.at(key));
    if (!v) throw std::invalid_argument(std::string("perf ") + key + " sayı değil");
    return *v;
}

// One counter serves all kinds, so the number alone is unique within the run: "tespit" may get 1
// and the next "dem" 2.
QString next_thread_name(const char* kind) {
    static std::atomic<unsigned long long> n{0};
    return QString("analiz-%1-%2").arg(kind).arg(++n);
}

// Wiring shared by the three engines. The engine's own finished or error asks
// its thread to quit from the engine's side, so the thread ends (and its place
// is freed, in _thread_bitti) even when a handler on the window side fails.
template <class E, class Done, class Fail>
void wire(StudyControlMixin& mixin, MainWindow& w, QThread* thread, E* engine, Done on_done, Fail on_fail) {
    // The handlers below run later on the window thread, when the thread or engine may already be
    // deleted. A QPointer then yields null where a captured raw pointer would dangle.
    const QPointer<QThread> t(thread);
    const QPointer<QObject> e(engine);
    // The engine is the receiver and has been moved to the thread by the caller, so run executes
    // there and not on the window thread.
    QObject::connect(thread, &QThread::started, engine, &E::run);
    // With the window as context object the lambda is queued to the window's thread, and the
    // connection goes away with the window. Result and cleanup are guarded separately, so a
    // failure in on_done does not skip the cleanup.
    QObject::connect(engine, &E::finished, &w, [&mixin, t, e, on_done](const Json& results) {
        guard::run("Analiz sonucu işlenemedi: ", [&] { on_done(results, e.data()); });
        guard::run("Thread cleanup error: ", [&] { mixin._remove_completed_thread(t.data(), e.data()); });
    });
    QObject::connect(engine, &E::error, &w, [&mixin, t, e, on_fail](const QString& text) {
        guard::run("Analiz hatası işlenemedi: ", [&] { on_fail(text, e.data()); });
        guard::run("Thread cleanup error: ", [&] { mixin._remove_completed_thread(t.data(), e.data()); });
    });
    // The QThread object itself lives on the window thread, so a default connection would queue
    // quit there and wait for the window's event loop. Direct runs it on the engine's thread at
    // the moment of the signal, which is allowed because quit is thread-safe.
    QObject::connect(engine, &E::finished, thread, &QThread::quit, Qt::DirectConnection);
    QObject::connect(engine, &E::error, thread, &QThread::quit, Qt::DirectConnection);
    // QThread emits finished shortly before the thread has really ended, hence the wait, bounded
    // to 2 seconds. The place is freed before the status is refreshed and the next dispatch is
    // scheduled, since both depend on the places in use.
    QObject::connect(thread, &QThread::finished, &w, [&mixin, t, e] {
        guard::run("Thread cleanup error: ", [&] {
            if (t) t->wait(2000);
            mixin._thread_bitti(t.data(), e.data());
            mixin._update_queue_status();
            mixin._dagitimi_ertele();
        });
    });
}

template <class E>
void wire_progress(MainWindow& w, E* engine) {
    // The values cross from the engine's thread to the window's, and the bar is checked at every
    // delivery rather than once at wiring time.
    QObject::connect(engine, &E::progress, &w, [&w](int value) {
        if (w.progress) w.progress->setValue(value);
    });
}

}  // namespace

// The common last step of the starters. Everything must be wired by now, since signals can come as
// soon as the thread starts. The counter is the value the starter read on entry: if it read 3 and
// a stop made it 4 during the weather wait, the values differ and the new engine is stopped at
// once.
void StudyControlMixin::_thread_kaydet_baslat(QThread* thread, QObject* engine, unsigned long long durdurma_sayaci) {
    MainWindow& w = win();
    // Listed before the status refresh and the start, so the thread already has its place when its
    // first signal is handled.
    w.active_threads.append(QPointer<QThread>(thread));
    _update_queue_status();
    thread->start();
    // Ties the engine to its thread, so that code holding only the thread can reach the engine.
    thread->setProperty("_worker", QVariant::fromValue<QObject*>(engine));
    // A stop that came while this start waited for its weather applies to it too.
    if (durdurma_sayaci != _durdurma_sayaci) _durdur_worker(engine);
}

// The task's own list wins and is taken unfiltered. Otherwise the window's radars that are both
// active and checked are used, an absent flag counting as set. If none qualifies the whole list is
// used: of three radars with one unchecked two remain, with all unchecked all three do.
Json StudyControlMixin::_tespit_radarlari(const Json& task_data) {
    MainWindow& w = win();
    Json radars = Json::array();
    const Json own = values::member(task_data, "radars");
    if (own.is_array() && !own.empty()) {
        radars = own;
    } else if (w.radars.is_array()) {
        for (const Json& r : w.radars)
            if (values::truthy_or_absent(r, "active") && values::truthy_or_absent(r, "checked")) radars.push_back(r);
        if (radars.empty()) radars = w.radars;
    }
    return radars;
}

void StudyControlMixin::_start_single_detection_worker(const Json& task_data) {
    MainWindow& w = win();
    // Read before the weather is fetched, because that fetch can run a local event loop in which a
    // stop may be handled.
    const auto sayac = _durdurma_sayaci;
    // These are references into the task, so `task_data` must stay alive and unchanged through the
    // weather wait. A task missing either member throws here, before anything is started.
    const Json& points = task_data.at("points");
    const Json& rcs_data = task_data.at("rcs_data");

    const Json radars = _tespit_radarlari(task_data);
    // Weather only for the radars in use, even when the task named its own.
    Json weather_radars = Json::array();
    // This filter affects the weather only; the engine still receives the full `radars` list.
    for (const Json& r : radars)
        if (values::truthy_or_absent(r, "active") && values::truthy_or_absent(r, "checked")) weather_radars.push_back(r);
    auto by_radar = w._fetch_weather_by_radar(weather_radars);
    // One record for the area as a whole, next to the records per position. It stays null in the
    // options when there is none.
    const std::optional<Json> area = w._fetch_weather_for_analysis();

    detection_engine::Options o;
    o.route_name = task_data.contains("route_name") ? task_data.at("route_name") : Json();
    o.route_id = task_data.contains("route_id") ? task_data.at("route_id") : Json();
    o.obstacles = w.get_merged_obstacles();
    o.weather_data = area ? *area : Json();
    o.weather_by_point = std::move(by_radar);
    const double interval = perf_number(w.perf, "flight_interval_km", 2.0);
    const double samples = perf_number(w.perf, "max_profile_samples", 100.0);

    auto engine = std::make_unique<detection_engine::DetectionEngine>(radars, points, rcs_data, o);
    engine->segment_interval_km = interval;
    // The cast drops the fraction, so 100.9 becomes 100.
    engine->max_profile_samples = static_cast<long long>(samples);
    // The window is the thread's parent, but the engine gets none, because Qt refuses to move an
    // object that has a parent. The unique_ptr owners cover an exception during the wiring;
    // ownership is given up only in the final call.
    auto thread = std::make_unique<QThread>(&w);
    thread->setObjectName(next_thread_name("tespit"));
    engine->moveToThread(thread.get());

    auto* e = engine.get();
    wire(
        *this, w, thread.get(), e, [&w](const Json& results, QObject*) { w.on_single_analysis_finished(results); },
        [&w](const QString& text, QObject*) { w.on_analysis_error(text); });
    terrain_wiring::wire_terrain(w, e);
    if (w.progress) w.progress->setFormat("Tespit Analizi %p%");
    wire_progress(w, e);
    _thread_kaydet_baslat(thread.release(), engine.release(), sayac);
}

void StudyControlMixin::_start_single_footprint_engine(const Json& data) {
    MainWindow& w = win();
    const auto sayac = _durdurma_sayaci;
    const Json& radar = data.at("radar");
    const Json& params = data.at("params");
    const Json& altitudes = params.at("altitudes");
    // Unlike the detection settings these have no fallback: a missing key throws and the run does
    // not start.
    const Json& num_azimuths = w.perf.at("coverage_azimuths");
    const Json& profile_step = w.perf.at("profile_step_m");

    // A missing coordinate is passed on as null and not as 0, which would be a real place.
    const std::optional<Json> weather = w._fetch_weather_at(radar.value("lat", Json()), radar.value("lon", Json()));
    const std::string referans = irtifa::kapsama_referansi(params.value("referans", Json()));
    Json qnh_hpa, qnh_meydan;
    // Only the STD reference needs a pressure. For the others both values stay null and no lookup
    // is made.
    if (referans == "STD") {
        try {
            const auto lat = values::to_double(radar.value("lat", Json()));
            const auto lon = values::to_double(radar.value("lon", Json()));
            if (!lat || !lon) throw std::invalid_argument("radar konumu sayı değil");
            // The two results are independent: either may be absent, and the matching option then
            // stays null.
            const auto [meydan, hpa] = irtifa::qnh_bul(&w.altimetre, *lat, *lon);
            if (meydan) qnh_meydan = *meydan;
            if (hpa) qnh_hpa = *hpa;
        } catch (...) {
            // A failed lookup costs only the QNH; the coverage run still starts, with both values
            // reset to null.
            log().warning("Kapsama: QNH bulunamadı, FL = MSL sayılacak: " + guard::current_what());
            qnh_hpa = Json();
            qnh_meydan = Json();
        }
    }

    footprint_engine::Options o;
    o.num_azimuths = num_azimuths;
    o.profile_step_m = profile_step;
    // Without a sector in the task the whole circle, 0 to 360 degrees, is computed.
    o.azimuth_start_deg = params.contains("az_start") ? params.at("az_start") : Json(0.0);
    o.azimuth_end_deg = params.contains("az_end") ? params.at("az_end") : Json(360.0);
    o.obstacles = w.get_merged_obstacles();
    o.weather_data = weather ? *weather : Json();
    o.hedef_referans = referans;
    o.qnh_hpa = qnh_hpa;
    o.qnh_meydan = qnh_meydan;

    auto engine = std::make_unique<footprint_engine::FootprintEngine>(radar, altitudes, o);
    auto thread = std::make_unique<QThread>(&w);
    thread->setObjectName(next_thread_name("kapsama"));
    engine->moveToThread(thread.get());

    // The radar's name is copied into the error handler below, since the `radar` reference belongs
    // to the task and may be gone when an error arrives.
    auto* e = engine.get();
    wire(
        *this, w, thread.get(), e, [&w](const Json& result, QObject*) { w.on_single_coverage_finished(result); },
        [&w, name = _radar_adi(radar)](const QString& text, QObject*) { w.on_coverage_error(text, name); });
    terrain_wiring::wire_terrain(w, e);
    if (w.progress) {
        w.progress->setFormat("Kapsama Analizi %p%");
        w.progress->setRange(0, 100);
    }
    wire_progress(w, e);
    _thread_kaydet_baslat(thread.release(), engine.release(), sayac);
}

// Takes the task's parameters by non-const reference, because weather found here is written back
// into them.
void StudyControlMixin::_start_trajectory_engine(Json& params) {
    MainWindow& w = win();
    const auto sayac = _durdurma_sayaci;
    // Weather the task already carries is kept; a null counts as missing. An empty record is not
    // stored either, so the member then stays absent or null.
    if (params.is_object() && (!params.contains("weather") || params.at("weather").is_null())) {
        const auto weather = w._fetch_weather_at(params.value("lat", Json()), params.value("lon", Json()));
        if (weather && !weather->is_null() && !weather->empty()) params["weather"] = *weather;
    }

    // Comes after the weather is merged and before the engine copies the parameters, so both are
    // given them with the weather in place.
    _balistik_kosusu_basladi(params);
    // The engine flies its own copy of the parameters; the window takes the run
    // results from it once its finished signal arrives, never while it runs.
    auto engine = std::make_unique<trajectory_engine::TrajectoryEngine>(params);
    auto thread = std::make_unique<QThread>(&w);
    thread->setObjectName(next_thread_name("balistik"));
    engine->moveToThread(thread.get());

    // Both handlers also receive the engine, because the window takes the run's results from it.
    // It is null if the engine is gone by then.
    auto* e = engine.get();
    wire(
        *this, w, thread.get(), e, [&w](const Json& traj, QObject* eng) { w.on_ballistic_finished(traj, eng); },
        [&w](const QString& text, QObject* eng) { w.on_ballistic_error(text, eng); });
    if (w.progress) {
        w.progress->setFormat("Balistik Analiz %p%");
        w.progress->setRange(0, 100);
    }
    wire_progress(w, e);
    // Set before the thread starts, so the window knows the current run when its first signal is
    // handled.
    w.bal_thread = thread.get();
    w.bal_worker = e;
    _thread_kaydet_baslat(thread.release(), engine.release(), sayac);
}

// ---- the terrain preload -------------------------------------------------------

void StudyControlMixin::_start_dem_preload() {
    // Wired by hand and not through wire(), because the end of a preload treats the bar and the
    // busy state differently from the end of an analysis.
    MainWindow& w = win();
    auto task = std::make_unique<DemPreloadTask>();
    auto thread = std::make_unique<QThread>(&w);
    thread->setObjectName(next_thread_name("dem"));
    task->moveToThread(thread.get());
    auto* e = task.get();
    const QPointer<QThread> t(thread.get());
    const QPointer<QObject> eo(e);
    QObject::connect(thread.get(), &QThread::started, e, &DemPreloadTask::run);
    // Direct for the same reason as in wire(): the thread must be able to end without the window's
    // event loop.
    QObject::connect(e, &DemPreloadTask::finished, thread.get(), &QThread::quit, Qt::DirectConnection);
    QObject::connect(e, &DemPreloadTask::error, thread.get(), &QThread::quit, Qt::DirectConnection);
    QObject::connect(e, &DemPreloadTask::progress, &w, [&w](int value) {
        // An analysis started meanwhile owns the bar.
        if (w.progress && !w.is_analysis_running) w.progress->setValue(value);
    });
    QObject::connect(e, &DemPreloadTask::finished, &w, [this](const Json& result) {
        guard::run("DEM önyükleme sonucu işlenemedi: ", [&] {
            _on_dem_preload_end(QString::fromStdString(values::text_of(values::member(result, "end"))));
        });
    });
    QObject::connect(e, &DemPreloadTask::error, &w, [this](const QString& text) {
        log().error("DEM önyükleme hatası: " + text.toStdString());
        // An error is passed on as "none", which the handler reports as a failed load.
        guard::run("DEM önyükleme sonucu işlenemedi: ", [&] { _on_dem_preload_end(QStringLiteral("none")); });
    });
    // Its place among the analysis threads is freed once the thread has ended.
    QObject::connect(thread.get(), &QThread::finished, &w, [this, &w, t, eo] {
        guard::run("Thread cleanup error: ", [&] {
            if (t) t->wait(2000);
            _thread_bitti(t.data(), eo.data());
            _update_queue_status();
            // While an analysis runs, the busy state and the bar are its own, so only the next
            // dispatch is scheduled. Otherwise nothing else would release them, and both are reset
            // here.
            if (w.is_analysis_running) {
                _dagitimi_ertele();
            } else {
                _set_ui_busy(false);
                if (w.progress) {
                    w.progress->setFormat("Hazır");
                    w.progress->setValue(0);
                }
            }
        });
    });
    if (!w.is_analysis_running) _set_ui_busy(true, "DEM Önyükleme");
    // Nothing was waited for in this starter, so the current counter is passed directly.
    _thread_kaydet_baslat(thread.release(), task.release(), _durdurma_sayaci);
}

// "loaded" needs no message and "stopped" has its own. Any other text, including "none" or an
// empty one, is reported as a failed load. The message stays for ten seconds.
void StudyControlMixin::_on_dem_preload_end(const QString& end) {
    MainWindow& w = win();
    if (end == "loaded") return;
    QString text;
    if (end == "stopped") text = "DEM önyükleme durduruldu: arazi rasterı olmadan devam ediliyor.";
    else text = "Arazi verisi (DEM) yüklenemedi: arazi rasterı olmadan devam ediliyor.";
    w.statusBar()->showMessage(text, 10000);
}
