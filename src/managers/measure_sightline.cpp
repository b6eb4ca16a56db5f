// Measured line of sight: request preparation on the window thread, one runner
// at a time on its own thread, the newest request parked, the result to the page.

#include "managers/measure_sightline.h"

#include "managers/terrain_wiring.h"
#include "window/desk_shell.h"
#include "window/terrain_service.h"

#include "analysis/sightline_runner.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/sightline.h"
#include "utils/values.h"

#include <QThread>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

logging::Logger& log() { return applog::logger(); }

using sightline_runner::SightlineRunner;

double coordinate(const Json& nokta, const char* key, std::size_t i) {
    const std::string ne = "nokta " + std::to_string(i);
    auto it = nokta.find(key);
    if (it == nokta.end()) throw std::invalid_argument(ne + ": '" + key + "' yok");
    const double v = sightline::sayi_zorunlu(*it, ne + "." + key);
    // NaN or infinity would only fail later, inside the runner's geodesics.
    if (!std::isfinite(v)) throw std::invalid_argument(ne + "." + key + " sonlu bir sayı değil");
    return v;
}

Json read_points(const Json& noktalar) {
    Json out = Json::array();
    if (noktalar.is_null()) return out;
    if (!noktalar.is_array()) throw std::invalid_argument("ölçüm noktaları bir liste değil");
    for (std::size_t i = 0; i < noktalar.size(); ++i) {
        const Json& el = noktalar[i];
        if (!el.is_object()) throw std::invalid_argument("nokta " + std::to_string(i) + " bir harita değil");
        const double lat = coordinate(el, "lat", i);
        const double lon = coordinate(el, "lon", i);
        double alt = 0.0;
        // Missing, null, zero and empty all mean the ground.
        if (auto a = el.find("alt"); a != el.end() && values::truthy(*a))
            alt = sightline::sayi_zorunlu(*a, "nokta " + std::to_string(i) + ".alt");
        out.push_back(Json{{"lat", lat}, {"lon", lon}, {"alt", alt}});
    }
    return out;
}

const Json& list_or_empty(const Json& v) {
    static const Json empty = Json::array();
    return v.is_null() ? empty : v;
}

}  // namespace

Json LosMeasureRequest::to_json() const {
    return Json{{"noktalar", noktalar}, {"engeller", engeller}, {"olcum_id", olcum_id}};
}

MeasureSightlineMixin::MeasureSightlineMixin() = default;

// The window's own shutdown stops the runner first (_olcum_los_durdur); this only
// makes sure a thread still running is never destroyed with the window.
MeasureSightlineMixin::~MeasureSightlineMixin() {
    QThread* t = _olcum_los_thread.data();
    SightlineRunner* r = _olcum_sightline_runner;
    _olcum_sightline_runner = nullptr;
    if (!t) {
        delete r;
        return;
    }
    if (r) r->stop();
    // After _olcum_los_durdur the thread has had its wait already.
    if (t->isRunning() && !_olcum_los_kapaniyor) {
        t->quit();
        t->wait(2000);
    }
    if (t->isRunning()) {
        // Left to end by itself; the runner goes with it, on its own thread.
        t->setParent(nullptr);
        QObject::connect(t, &QThread::finished, t, [t, r] {
            delete r;
            t->deleteLater();
        }, Qt::DirectConnection);
        return;
    }
    delete r;
}

MainWindow& MeasureSightlineMixin::win() { return static_cast<MainWindow&>(*this); }

LosMeasureRequest MeasureSightlineMixin::_olcum_los_istegi(const Json& noktalar, const Json& olcum_id,
                                                           const Json& obstacles, const Json& custom_shapes) {
    LosMeasureRequest istek;
    istek.noktalar = read_points(noktalar);
    // A request that will not run needs no obstacles.
    if (istek.noktalar.size() >= 2)
        istek.engeller = sightline::engelleri_hazirla(list_or_empty(obstacles), list_or_empty(custom_shapes));
    istek.olcum_id = olcum_id;
    return istek;
}

void MeasureSightlineMixin::olcum_los_iste(const Json& noktalar, const Json& olcum_id) {
    MainWindow& w = win();
    std::optional<LosMeasureRequest> istek;
    try {
        istek = _olcum_los_istegi(noktalar, olcum_id, w.obstacles, w.custom_shapes);
    } catch (...) {
        log().warning("Ölçüm LOS isteği hazırlanamadı: " + guard::current_what());
        return;
    }
    if (istek->noktalar.size() < 2) return;
    // After the shutdown's stop nothing new starts.
    if (_olcum_los_kapaniyor) return;
    if (_olcum_los_thread) {
        _olcum_los_bekleyen = std::move(istek);
        return;
    }
    guard::run("Ölçüm LOS başlatılamadı: ", [&] { _olcum_los_baslat(*istek); });
}

void MeasureSightlineMixin::_olcum_los_baslat(const LosMeasureRequest& istek) {
    MainWindow& w = win();
    auto runner = std::make_unique<SightlineRunner>(istek.noktalar, istek.engeller, istek.olcum_id);
    auto thread = std::make_unique<QThread>(&w);
    thread->setObjectName("olcum-los");
    runner->moveToThread(thread.get());
    SightlineRunner* r = runner.get();
    QThread* t = thread.get();

    QObject::connect(t, &QThread::started, r, &SightlineRunner::run);
    terrain_wiring::wire_terrain(w, r);
    // The result first, then the thread's quit: both reach the window in this order.
    QObject::connect(r, &SightlineRunner::finished, &w, [this](const Json& sonuc) { _olcum_los_bitti(sonuc); });
    QObject::connect(r, &SightlineRunner::finished, t, &QThread::quit, Qt::DirectConnection);
    const QPointer<QThread> tp(t);
    QObject::connect(t, &QThread::finished, &w, [this, tp, r] {
        guard::run("Ölçüm LOS thread'i kapatılamadı: ", [&] {
            if (tp && tp == _olcum_los_thread) {
                _olcum_los_thread_bitti();
            } else if (tp) {
                // Not the recorded run (a start made over a running one): free it alone.
                tp->wait();
                delete r;
                tp->deleteLater();
            }
        });
    });

    t->start();
    // A short run may already be over here.
    if (!t->isRunning() && !t->isFinished()) throw std::runtime_error("ölçüm LOS thread'i başlamadı");
    // The busy mark only once the thread runs: a failed start leaves none.
    _olcum_los_thread = thread.release();
    _olcum_sightline_runner = runner.release();
    _olcum_los_bekleyen.reset();
}

void MeasureSightlineMixin::_olcum_los_bitti(const Json& sonuc) {
    if (_olcum_los_kapaniyor) return;
    guard::run("Ölçüm LOS sonucu gösterilemedi: ", [&] { win().page().show_los(sonuc); });
}

void MeasureSightlineMixin::_olcum_los_thread_bitti() {
    QThread* t = _olcum_los_thread.data();
    SightlineRunner* r = _olcum_sightline_runner;
    _olcum_los_thread = nullptr;
    _olcum_sightline_runner = nullptr;
    if (t) t->wait();  // finished is emitted just before the thread itself returns
    // Its thread has ended, so nothing runs in it any more: deleted here, on
    // the window thread, where the only pointer to it lives (and with it its connections).
    delete r;
    if (t) t->deleteLater();

    std::optional<LosMeasureRequest> bekleyen = std::move(_olcum_los_bekleyen);
    _olcum_los_bekleyen.reset();
    if (bekleyen && !_olcum_los_kapaniyor)
        guard::run("Ölçüm LOS başlatılamadı: ", [&] { _olcum_los_baslat(*bekleyen); });
}

void MeasureSightlineMixin::_olcum_los_durdur(int bekle_ms) {
    _olcum_los_kapaniyor = true;
    _olcum_los_bekleyen.reset();
    if (_olcum_sightline_runner) _olcum_sightline_runner->stop();
    QThread* t = _olcum_los_thread.data();
    if (t && helpers::thread_calisiyor(_olcum_los_thread)) {
        t->quit();
        if (!t->wait(bekle_ms)) log().warning("Ölçüm LOS thread'i zamanında durmadı");
    }
}
