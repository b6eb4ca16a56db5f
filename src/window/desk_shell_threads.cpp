// Stopping worker threads, and the weather feed's slots.

#include "window/desk_shell.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QMetaObject>
#include <QThread>

#include <set>

namespace {

logging::Logger& log() { return applog::logger(); }

int cleanup_timeout_ms() {
    auto v = config::get("THREAD_CLEANUP_TIMEOUT_MS");
    const auto ms = v ? values::to_double(*v) : std::nullopt;
    if (!ms) throw std::runtime_error("THREAD_CLEANUP_TIMEOUT_MS ayarı yok");
    return static_cast<int>(*ms);
}

// Threads that outlived their wait: kept out of any parent so nothing destroys
// them while they run, deleted once they report finished.
std::set<QThread*>& left_running() {
    static std::set<QThread*> s;
    return s;
}

}  // namespace

void MainWindow::_thread_birak(QThread* thread) {
    if (!thread) return;
    if (!thread->isRunning()) {
        thread->deleteLater();
        return;
    }
    // Still running: it must not be destroyed with its parent.
    thread->setParent(nullptr);
    if (left_running().insert(thread).second) {
        QObject::connect(thread, &QThread::finished, thread, [thread] {
            left_running().erase(thread);
            thread->deleteLater();
        });
        if (thread->isFinished()) {
            left_running().erase(thread);
            thread->deleteLater();
        }
    }
}

int MainWindow::_bekleyen_thread_sayisi() const { return static_cast<int>(left_running().size()); }

QPointer<QThread>* MainWindow::_thread_uyesi(const std::string& name) {
    if (name == "ana_thread") return &ana_thread;
    if (name == "cov_thread") return &cov_thread;
    if (name == "bal_thread") return &bal_thread;
    if (name == "fr24_thread") return &fr24_thread;
    if (name == "ais_thread") return &ais_thread;
    if (name == "openaip_thread") return &openaip_thread;
    if (name == "satellite_thread") return &satellite_thread;
    return nullptr;
}

QPointer<QObject>* MainWindow::_worker_uyesi(const std::string& name) {
    if (name == "ana_worker") return &ana_worker;
    if (name == "cov_worker") return &cov_worker;
    if (name == "bal_worker") return &bal_worker;
    if (name == "fr24_worker") return &fr24_worker;
    if (name == "vessel_feed") return &vessel_feed;
    if (name == "airspace_feed") return &airspace_feed;
    if (name == "orbit_feed") return &orbit_feed;
    return nullptr;
}

void MainWindow::_cleanup_thread(const std::string& thread_attr, const std::string& worker_attr) {
    QPointer<QThread>* t_slot = _thread_uyesi(thread_attr);
    QPointer<QObject>* w_slot = _worker_uyesi(worker_attr);
    QThread* thread = t_slot ? t_slot->data() : nullptr;
    QObject* worker = w_slot ? w_slot->data() : nullptr;

    if (worker) {
        try {
            if (!QMetaObject::invokeMethod(worker, "stop", Qt::DirectConnection))
                throw std::runtime_error(std::string(worker->metaObject()->className()) + " bir stop() sunmuyor");
        } catch (const std::exception& e) {
            log().debug(std::string("Worker durdurma hatası: ") + e.what());
        }
    }
    if (thread && helpers::thread_calisiyor(QPointer<QThread>(thread))) {
        thread->quit();
        if (!thread->wait(cleanup_timeout_ms())) log().warning(thread_attr + " timeout, kapatılması bekleniyor...");
    }
    if (thread) _thread_birak(thread);
    if (t_slot) *t_slot = nullptr;
    if (w_slot) *w_slot = nullptr;
}

void MainWindow::_cleanup_all_threads() {
    _cleanup_thread("ana_thread", "ana_worker");
    _cleanup_thread("cov_thread", "cov_worker");
    _cleanup_thread("bal_thread", "bal_worker");
    _olcum_los_durdur(cleanup_timeout_ms());
    const auto copy = active_threads;
    for (const QPointer<QThread>& t : copy) {
        if (!t) continue;  // its native object is already gone
        auto* worker = t->property("_worker").value<QObject*>();
        if (worker) _durdur_worker(worker);
        if (helpers::thread_calisiyor(t)) {
            t->quit();
            if (!t->wait(cleanup_timeout_ms())) {
                log().warning("Analiz thread'i zamanaşımı, kapatılması bekleniyor...");
                // Never destroyed with the window while it runs.
                if (t->parent() == this) _thread_birak(t.data());
            }
        }
    }
    active_threads.clear();
}

void MainWindow::on_weather_received(const Json& data) {
    auto part = [&](const char* key) {
        auto it = data.is_object() ? data.find(key) : data.end();
        return it == data.end() ? std::string("0") : values::text_of(*it);
    };
    log().info("Hava durumu güncellendi: Hava: " + part("temp_c") + "°C, Yağış: " + part("rain_mmh") + " mm/h");
}

void MainWindow::on_weather_error(const QString& msg) { (void)msg; }

void MainWindow::_weather_received_slot(const Json& data) {
    guard::run("Hava durumu işlenemedi: ", [&] { on_weather_received(data); });
}

void MainWindow::_weather_error_slot(const QString& msg) {
    guard::run("Hava durumu hatası işlenemedi: ", [&] { on_weather_error(msg); });
}
