// The analysis task queue: queueing, the dispatcher that keeps at most
// MAX_CONCURRENT_TASKS engines running, the clean-up of a task's thread, the
// stop command, the busy state of the run buttons and the batch summary.

#include "managers/study_control.h"

#include "managers/dem_preload_task.h"

#include "window/desk_shell.h"
#include "window/terrain_service.h"

#include "analysis/detection_engine.h"
#include "analysis/footprint_engine.h"
#include "analysis/trajectory_engine.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/number_field.h"

#include <QAbstractButton>
#include <QDockWidget>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QProgressBar>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <set>
#include <stdexcept>

// Takes a task from queue_analysis_task to the batch summary. Each dispatch pulls tasks off the
// window's global_analysis_queue, splits a multi-part job into single tasks and hands those to the
// starters, while active_threads tells how many places are taken. When a thread is cleaned up,
// _thread_bitti frees its place and a delayed dispatch fills it; a dispatch that finds both queue
// and threads empty ends the run and shows the collected messages. Starters and message boxes can
// run nested event loops, so flags guard the dispatcher and the summary against re-entry.
MainWindow& StudyControlMixin::win() { return static_cast<MainWindow&>(*this); }

namespace {

logging::Logger& log() { return applog::logger(); }

const char* const STOP_BUSY_STYLE = "background-color: #ff4444; color: white; border-radius: 4px; font-weight: bold;";
// Object names that _set_ui_busy looks up below the window; a button created under another name
// stays enabled during a run.
const char* const RUN_BUTTONS[] = {"btn_run_det", "btn_run_cov", "btn_run_bal", "btn_run_bal_det", "btn_clear_data"};

// Removes `thread` (and every entry whose thread is already gone) from the list.
void unlist(QList<QPointer<QThread>>& threads, QThread* thread) {
    // With a null `thread` only the entries whose thread was deleted go, which is how callers
    // sweep the list before they count it.
    threads.erase(std::remove_if(threads.begin(), threads.end(),
                                 [thread](const QPointer<QThread>& t) { return !t || t.data() == thread; }),
                  threads.end());
}

}  // namespace

// ---- boxes -------------------------------------------------------------------

bool StudyControlMixin::_analiz_kutusu_goster(AnalizKutusu kind, const QString& title, const QString& text,
                                              const QString& details) {
    // A replaced box has no parameter for the details, so they are held in _kutu_ayrintisi just
    // for the length of the call.
    if (_analiz_kutusu) {
        _kutu_ayrintisi = details;
        const bool answer = _analiz_kutusu(kind, title, text);
        _kutu_ayrintisi.clear();
        return answer;
    }
    MainWindow& w = win();
    // The question form shows no details. Its default is No, and only an explicit Yes returns
    // true, so closing the box counts as a refusal.
    if (kind == AnalizKutusu::soru)
        return QMessageBox::question(&w, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    const QMessageBox::Icon icon = kind == AnalizKutusu::bilgi   ? QMessageBox::Information
                                   : kind == AnalizKutusu::uyari ? QMessageBox::Warning
                                                                 : QMessageBox::Critical;
    QMessageBox box(icon, title, text, QMessageBox::Ok, &w);
    if (!details.isEmpty()) box.setDetailedText(details);
    box.exec();
    return true;
}

bool StudyControlMixin::_performans_kutusu_soyledi(const QString& ek) {
    MainWindow& w = win();
    // Without the dock or its content no number can be pending, so the caller may go on.
    if (!w.dck_perf || !w.dck_perf->widget()) return false;
    return number_field::tutulani_soyle(w.dck_perf->widget(), ek);
}

// ---- queue -------------------------------------------------------------------

void StudyControlMixin::queue_analysis_task(const QString& task_type, const Json& task_data) {
    MainWindow& w = win();
    if (!w.global_analysis_queue.is_array()) w.global_analysis_queue = Json::array();
    // Dead entries are swept first, or a thread that is already gone would make the next check
    // believe a batch is still running.
    unlist(w.active_threads, nullptr);
    // Nothing queued and nothing running means a new batch begins, so texts left from the previous
    // one are dropped. A task added while others run joins their batch and its summary.
    if (w.global_analysis_queue.empty() && w.active_threads.isEmpty()) {
        analysis_message_buffer = Json::array();
        analysis_details_buffer.clear();
    }
    w.global_analysis_queue.push_back(Json{{"type", task_type.toStdString()}, {"data", task_data}});
    _update_queue_status();
    process_next_analysis_task();
}

void StudyControlMixin::_update_queue_status() {
    MainWindow& w = win();
    if (!w.lbl_queue_status) return;
    const auto q = w.global_analysis_queue.is_array() ? w.global_analysis_queue.size() : 0;
    const auto r = w.active_threads.size();
    // With three engines running and two tasks waiting the label reads "İşleniyor: 3 | Kuyruk: 2".
    if (r > 0 || q > 0)
        w.lbl_queue_status->setText(QString("İşleniyor: %1 | Kuyruk: %2").arg(r).arg(q));
    else
        w.lbl_queue_status->setText("Kuyruk: 0");
}

void StudyControlMixin::process_next_analysis_task() {
    // A dispatch asked for from inside a start (its weather wait runs an event
    // loop) is run once the current one is through, never half-way into it.
    if (_dagitim_suruyor) {
        // Only a flag is kept, not a count: several requests during one pass are met by a single
        // further pass, since a pass fills all free places anyway.
        _dagitim_yinele = true;
        return;
    }
    _dagitim_suruyor = true;
    bool ended = false;
    try {
        do {
            _dagitim_yinele = false;
            // A true result leaves the loop even when another pass was asked for, because queue
            // and threads were both found empty.
            ended = _dagit();
        } while (_dagitim_yinele && !ended);
    } catch (...) {
        // The flag has to fall on this path too; left set, every later dispatch would only note
        // its request and return, and the queue would stand still.
        _dagitim_suruyor = false;
        throw;
    }
    _dagitim_suruyor = false;
    // Done after the flag is down, because the summary box runs an event loop and a dispatch from
    // inside it must be able to start new tasks.
    if (ended) _calismayi_bitir();
}

bool StudyControlMixin::_dagit() {
    MainWindow& w = win();
    if (!w.global_analysis_queue.is_array()) w.global_analysis_queue = Json::array();
    unlist(w.active_threads, nullptr);
    Json& queue = w.global_analysis_queue;
    // The one place that reports the end of a run. It is tested before the busy state is set, so
    // an idle dispatch does not lock the buttons.
    if (queue.empty() && w.active_threads.isEmpty()) return true;

    w.is_analysis_running = true;
    _set_ui_busy(true, "Analiz");

    // Both conditions are read anew on each round, as a starter can add a thread and a nested
    // event loop can empty the queue through a stop. Splitting a job takes no place: a detection
    // job of five with no thread active becomes five single tasks, three of which can start while
    // two wait.
    while (w.active_threads.size() < w.MAX_CONCURRENT_TASKS && !queue.empty()) {
        // The task is copied and removed before it is started, so one that fails is not tried
        // again and the starters work on data that no longer depends on the queue.
        Json task = queue.front();
        queue.erase(queue.begin());
        _update_queue_status();
        std::string type = "?";
        try {
            type = task.at("type").get<std::string>();
            Json& data = task.at("data");
            if (type == "detection") {
                // Each part goes to the very front, so the parts run before whatever was queued
                // earlier, and the last part of the job comes first.
                const Json jobs = data.is_object() ? data.value("queue", Json::array()) : Json::array();
                if (jobs.is_array())
                    for (const Json& dt : jobs)
                        queue.insert(queue.begin(), Json{{"type", "single_detection"}, {"data", dt}});
            } else if (type == "single_detection") {
                _start_single_detection_worker(data);
            } else if (type == "coverage") {
                const Json radars = data.is_object() ? data.value("queue", Json::array()) : Json::array();
                const Json params = data.is_object() ? data.value("params", Json()) : Json();
                if (radars.is_array()) {
                    // `idx` counts from 1 and keeps the radar's position in the job, though the
                    // front insertion reverses the running order: radars A, B, C are taken as C (3
                    // of 3), B (2 of 3), A (1 of 3).
                    const std::size_t total = radars.size();
                    for (std::size_t i = 0; i < total; ++i)
                        queue.insert(queue.begin(),
                                     Json{{"type", "single_coverage"},
                                          {"data", {{"radar", radars[i]}, {"params", params}, {"idx", i + 1},
                                                    {"total", total}}}});
                }
            } else if (type == "single_coverage") {
                try {
                    _start_single_footprint_engine(data);
                } catch (...) {
                    // Its place in the job ends here, or the job never completes.
                    const QString why = QString::fromStdString(guard::current_what());
                    // Runs under its own guard so that trouble while counting does not replace the
                    // start error, which the rethrow below passes to the outer handler for the log
                    // and the summary.
                    guard::run("Kapsama görevi sayılamadı: ", [&] {
                        _kapsama_sonucsuz(_radar_adi(values::member(data, "radar")), "başlatılamadı: " + why);
                    });
                    throw;
                }
            } else if (type == "ballistic") {
                _start_trajectory_engine(data.at("params"));
            }
        } catch (...) {
            // The task is lost, but the user hears of it and the rest of the queue goes on.
            const std::string what = guard::current_what();
            log().error("Analiz görevi başlatılamadı (" + type + "): " + what);
            const QString msg = QString::fromStdString("Analiz başlatılamadı (" + type + "): " + what);
            // The text joins the batch's messages, so a task that never started still shows up in
            // the summary beside the finished ones.
            if (!analysis_message_buffer.is_array()) analysis_message_buffer = Json::array();
            analysis_message_buffer.push_back(msg.toStdString());
            w.statusBar()->showMessage(msg, 5000);
        }
        unlist(w.active_threads, nullptr);
    }
    _update_queue_status();
    // Nothing started and nothing left (an empty job, a failed start): the next
    // dispatch ends the run, so the window never stays busy with nothing to wait for.
    if (queue.empty() && w.active_threads.isEmpty()) _dagitimi_ertele();
    return false;
}

void StudyControlMixin::_calismayi_bitir() {
    MainWindow& w = win();
    if (_ozet_gosteriliyor) return;  // the end already being reported, from a dispatch inside its box
    // The window is made idle before the box opens, so the user is not left with locked buttons
    // while reading the summary.
    w.is_analysis_running = false;
    _set_ui_busy(false);
    _update_queue_status();
    if (w.progress) {
        w.progress->setFormat("Hazır");
        w.progress->setValue(0);
    }
    // One summary per batch: the buffer is taken before the box opens, so a
    // dispatch that runs while the box is open has nothing left to show.
    if (analysis_message_buffer.is_array() && !analysis_message_buffer.empty() && !_ozet_gosteriliyor) {
        const Json texts = analysis_message_buffer;
        analysis_message_buffer = Json::array();
        const QString details = analysis_details_buffer.join("\n\n");
        analysis_details_buffer.clear();
        const std::size_t n = texts.size();
        QString text = QString("Toplam %1 işlem tamamlandı.\n\n").arg(n);
        QStringList first;
        // At most ten texts go into the box; an entry that is not a string is shown as its JSON
        // text. With 12 results the box lists ten and ends with "... ve 2 diğer sonuç."
        for (std::size_t i = 0; i < n && i < 10; ++i)
            first << QString::fromStdString(texts[i].is_string() ? texts[i].get<std::string>() : texts[i].dump());
        text += first.join("\n");
        if (n > 10) text += QString("\n... ve %1 diğer sonuç.").arg(n - 10);
        _ozet_gosteriliyor = true;
        try {
            _analiz_kutusu_goster(AnalizKutusu::bilgi, "Analiz Özeti", text, details);
        } catch (...) {
            // Reset before the rethrow, or the early return at the top would swallow the end of
            // every later run.
            _ozet_gosteriliyor = false;
            throw;
        }
        _ozet_gosteriliyor = false;
    }
    w.statusBar()->showMessage("Tüm analizler tamamlandı.");
    w._notify_ai_analysis_done();
}

void StudyControlMixin::_dagitimi_ertele() {
    // The dispatch runs from the event loop, after the caller has unwound. The window is the
    // timer's context object, so the call is dropped if the window is destroyed within the 50 ms.
    QTimer::singleShot(50, &win(), [this] {
        guard::run("Analiz kuyruğu işlenemedi: ", [this] { process_next_analysis_task(); });
    });
}

// ---- stopping ----------------------------------------------------------------

std::vector<QObject*> StudyControlMixin::_calisan_workerlar() {
    MainWindow& w = win();
    std::vector<QObject*> out;
    // The same engine can be found here and again through its thread's "_worker" property, so the
    // result may hold duplicates that the caller has to filter.
    for (QObject* o : {w.cov_worker.data(), w.ana_worker.data(), w.bal_worker.data()})
        if (o) out.push_back(o);
    const auto copy = w.active_threads;
    for (const QPointer<QThread>& t : copy) {
        if (!t) continue;
        if (auto* worker = t->property("_worker").value<QObject*>()) out.push_back(worker);
    }
    return out;
}

// True means a known engine type was told to stop, not that it has stopped. Null, an unknown type
// or an exception gives false, so one engine that fails does not keep the caller from stopping the
// others.
bool StudyControlMixin::_durdur_worker(QObject* worker) {
    if (!worker) return false;
    // Each engine has an atomic run flag and a stop() that also ends its terrain wait.
    try {
        if (auto* e = qobject_cast<detection_engine::DetectionEngine*>(worker)) {
            e->is_running = false;
            e->stop();
            return true;
        }
        if (auto* e = qobject_cast<footprint_engine::FootprintEngine*>(worker)) {
            e->is_running = false;
            e->stop();
            return true;
        }
        if (auto* e = qobject_cast<trajectory_engine::TrajectoryEngine*>(worker)) {
            e->is_running = false;
            e->stop();
            return true;
        }
        if (auto* e = qobject_cast<DemPreloadTask*>(worker)) {
            e->stop();
            return true;
        }
    } catch (...) {
    }
    return false;
}

void StudyControlMixin::stop_current_analysis() {
    MainWindow& w = win();
    log().info("Analiz durdurma isteği alındı");
    // Raised before anything else, so a start in progress can compare the value it took earlier
    // and see that a stop came.
    ++_durdurma_sayaci;
    if (!_ai_bekleyen_analizler.empty()) {
        log().info("YZ sırasındaki " + std::to_string(_ai_bekleyen_analizler.size()) + " analiz isteği iptal edildi");
        _ai_bekleyen_analizler.clear();
    }
    // The queues are emptied before the engines are told, so a place freed by a stopping engine is
    // not filled with the next task of the cancelled batch.
    if (w.global_analysis_queue.is_array()) w.global_analysis_queue.clear();
    if (analysis_queue.is_array()) analysis_queue.clear();
    std::set<QObject*> seen;
    int told = 0;
    for (QObject* worker : _calisan_workerlar()) {
        if (!seen.insert(worker).second) continue;
        if (_durdur_worker(worker)) ++told;
    }
    // The buttons are released at once, while the threads may still be winding down. They stay in
    // active_threads and keep their places until their clean-up.
    _set_ui_busy(false);
    _update_queue_status();
    log().info("Analiz durdurma sinyali gönderildi (" + std::to_string(told) + " worker)");
}

// ---- thread clean-up ---------------------------------------------------------

void StudyControlMixin::_remove_completed_thread(QThread* thread_in, QObject* worker_in) {
    MainWindow& w = win();
    // Guarded pointers turn null when the object is deleted, so the checks below hold even if
    // thread or engine disappears during the clean-up.
    const QPointer<QThread> thread(thread_in);
    const QPointer<QObject> worker(worker_in);
    try {
        if (worker) {
            // The engine is told to stop before quit(), which only ends the thread's event loop
            // and cannot interrupt a calculation still running in it.
            _durdur_worker(worker);
            // Its terrain answers end with it.
            QObject::disconnect(w.terrain_service(), nullptr, worker.data(), nullptr);
        }
        if (helpers::thread_calisiyor(thread)) {
            thread->quit();
            // This blocks the window thread for up to five seconds. On a timeout the thread stays
            // listed and still counts against the limit, and its engine is not deleted.
            if (!thread->wait(5000)) {
                // Never terminated: it keeps its place until it has really ended.
                log().warning("Thread " + thread->objectName() +
                              " 5 saniye içinde durmadı; bitene kadar bekletiliyor");
            }
        }
        if (thread && !thread->isRunning()) _thread_bitti(thread, worker);
        if (!thread) unlist(w.active_threads, nullptr);
        _update_queue_status();
    } catch (...) {
        log().error("Thread cleanup error: " + guard::current_what());
        // Even after an error a running thread keeps its entry, otherwise the dispatcher would
        // start one engine too many.
        if (!thread || !thread->isRunning()) unlist(w.active_threads, thread.data());
        _update_queue_status();
    }
    // Reached on success and failure alike, so the queue moves on and the end of the run is
    // noticed.
    _dagitimi_ertele();
}

// May be called more than once for the same thread. Only the call that still finds it in
// active_threads deletes the engine; a later one sees `listed` false and leaves both objects
// alone. A thread that is still running is refused, as its engine could be in use.
void StudyControlMixin::_thread_bitti(QThread* thread, QObject* worker) {
    MainWindow& w = win();
    if (!thread || thread->isRunning()) return;
    const bool listed = std::any_of(w.active_threads.begin(), w.active_threads.end(),
                                    [thread](const QPointer<QThread>& t) { return t.data() == thread; });
    unlist(w.active_threads, thread);
    if (listed) {
        // Its thread has ended, so nothing runs in the engine any more; it is
        // deleted here, on the window thread, where every pointer to it lives.
        thread->setProperty("_worker", QVariant());
        if (w.bal_worker.data() == worker) w.bal_worker = nullptr;
        delete worker;
        // Deferred, unlike the engine's deletion, because callers still hold the thread pointer
        // when this returns; _remove_completed_thread tests it again right afterwards.
        thread->deleteLater();
    }
}

// ---- busy state --------------------------------------------------------------

void StudyControlMixin::_set_ui_busy(bool busy, const QString& status_text) {
    MainWindow& w = win();
    try {
        // The buttons and the progress bar are handled in separate blocks, so a failure in one
        // does not leave the others in the wrong state.
        try {
            if (w.btn_stop_analysis) {
                w.btn_stop_analysis->setEnabled(busy);
                w.btn_stop_analysis->setStyleSheet(busy ? STOP_BUSY_STYLE : "");
            }
        } catch (...) {
        }
        try {
            // Created by the ribbon's analysis tab when it has them; skipped otherwise.
            for (const char* name : RUN_BUTTONS)
                if (auto* b = w.findChild<QAbstractButton*>(name)) b->setEnabled(!busy);
        } catch (...) {
        }
        if (!w.progress) throw std::runtime_error("ilerleme çubuğu yok");
        if (busy) {
            // Qt replaces %p with the percentage, so the bar starts as "Analiz 0%" for the
            // dispatcher's text.
            w.progress->setFormat(status_text + " %p%");
            w.progress->setValue(0);
        } else {
            // The range is put back to 0 to 100 as well as the value, so whatever range a task has
            // set does not carry over into the idle bar.
            w.progress->setRange(0, 100);
            w.progress->setValue(0);
            w.progress->setFormat("Hazır");
        }
    } catch (...) {
        log().error("ERROR in _set_ui_busy: " + guard::current_what());
    }
}
