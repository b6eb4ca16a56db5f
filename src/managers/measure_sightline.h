#pragma once
// The window's side of a line of sight measured on the globe: the page's
// request becomes a LosMeasureRequest with a snapshot of the map's obstacles,
// one SightlineRunner works at a time on a thread of its own (the newest
// request waits), and each result goes to the page's ZEF_Measure.showLos.

#include "utils/json_text.h"

#include <QPointer>
#include <QString>

#include <optional>

class MainWindow;
class QThread;

namespace sightline_runner {
class SightlineRunner;
}

// One measurement as it was asked: the points read from the page, the
// obstacles prepared at request time, and the page's measurement id.
struct LosMeasureRequest {
    Json noktalar = Json::array();  // {lat, lon, alt} doubles, in the page's order
    Json engeller = Json::array();  // engelleri_hazirla of obstacles and drawn shapes
    Json olcum_id;                  // as the page sent it; null when absent

    Json to_json() const;
};

class MeasureSightlineMixin {
public:
    MeasureSightlineMixin();
    ~MeasureSightlineMixin();
    MeasureSightlineMixin(const MeasureSightlineMixin&) = delete;
    MeasureSightlineMixin& operator=(const MeasureSightlineMixin&) = delete;

    // The bridge's "measure_los" message, on the window thread.
    void olcum_los_iste(const Json& noktalar, const Json& olcum_id = nullptr);
    // Starts a runner for the request; nothing here is caught.
    void _olcum_los_baslat(const LosMeasureRequest& istek);
    // The runner's result, to the page.
    void _olcum_los_bitti(const Json& sonuc);
    // After the runner's thread has ended: frees both, starts the parked request.
    void _olcum_los_thread_bitti();
    // At shutdown: final; drops the parked request and waits for the thread at most bekle_ms.
    void _olcum_los_durdur(int bekle_ms = 3000);

    // The request made of the page's points and the window's obstacle lists;
    // throws std::invalid_argument for a point that cannot be read.
    static LosMeasureRequest _olcum_los_istegi(const Json& noktalar, const Json& olcum_id, const Json& obstacles,
                                               const Json& custom_shapes);

    // The runner at work and its thread (the busy mark); null when idle.
    QPointer<QThread> _olcum_los_thread;
    sightline_runner::SightlineRunner* _olcum_sightline_runner = nullptr;
    // The one request waiting for the runner.
    std::optional<LosMeasureRequest> _olcum_los_bekleyen;
    // Set by _olcum_los_durdur, never cleared.
    bool _olcum_los_kapaniyor = false;

protected:
    MainWindow& win();
};
