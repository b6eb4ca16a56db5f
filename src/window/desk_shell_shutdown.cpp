// Closing the window: confirmation, view-state save, ordered shutdown, logout.

#include "window/desk_shell.h"

#include "server/account_control.h"
#include "managers/replica_control.h"
#include "managers/replica_queue_file.h"
#include "server/uplink_monitor.h"
#include "utils/guard.h"
#include "utils/logger.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

namespace {

logging::Logger& log() { return applog::logger(); }

// quit(), a bounded wait, one warning on time-out; the thread is never terminated.
bool stop_thread(QThread* t, const char* warning) {
    if (!t || !helpers::thread_calisiyor(QPointer<QThread>(t))) return true;
    t->quit();
    if (t->wait(2000)) return true;
    log().warning(warning);
    return false;
}

void call_by_name(QObject* o, const char* method) {
    if (!QMetaObject::invokeMethod(o, method, Qt::DirectConnection))
        throw std::runtime_error(std::string(o->metaObject()->className()) + " bir " + method + "() sunmuyor");
}

}  // namespace

bool MainWindow::_kapanis_sor() {
    if (_kapanis_onayi) return _kapanis_onayi();
    QMessageBox box(this);
    box.setWindowTitle("Exit Confirmation");
    box.setText("Are you sure you want to exit the application?");
    box.setIcon(QMessageBox::Question);
    QPushButton* yes = box.addButton("Yes", QMessageBox::YesRole);
    QPushButton* no = box.addButton("No", QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

bool MainWindow::_bekleyenleri_sor(int adet) {
    if (_bekleyen_degisiklik_onayi) return _bekleyen_degisiklik_onayi(adet);
    QMessageBox box(this);
    box.setWindowTitle("Unsent Changes");
    box.setIcon(QMessageBox::Warning);
    box.setText(QString("%1 change(s) have not reached the server yet. They are kept and sent the next time this project is open.").arg(adet));
    box.setInformativeText("Exit anyway?");
    QPushButton* yes = box.addButton("Exit", QMessageBox::AcceptRole);
    QPushButton* no = box.addButton("Stay", QMessageBox::RejectRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    bool go_on = false;
    guard::run("Kapanış onayı alınamadı: ", [&] { go_on = _kapanis_sor(); });
    if (!go_on) {
        event->ignore();
        return;
    }
    // Local edits that the synchroniser could not push yet are lost with the
    // process: say how many before going on.
    int pending = 0, refused = 0;
    guard::run("Bekleyen değişiklikler okunamadı: ", [&] {
        pending = replica_control ? replica_control->pending_count() : 0;
        refused = replica_control ? replica_control->refused_count() : 0;
    });
    // Changes the server refused are kept until the user deals with them (a
    // crash included): one question for them and the waiting ones, with a way
    // to keep a copy; leaving drops them, as the question says.
    if (refused > 0) {
        QString choice = "stay";
        guard::run("Reddedilen değişiklik onayı alınamadı: ", [&] { choice = _reddedilenleri_sor(pending, refused); });
        bool go = choice == "exit";
        if (choice == "export") guard::run("Reddedilenler dışa aktarılamadı: ", [&] { go = _export_refused_prompt(); });
        if (!go) {
            event->ignore();
            return;
        }
        log().warning("Kapanış: sunucunun reddettiği " + std::to_string(refused) + " değişiklik " +
                      (choice == "export" ? "dışa aktarıldı" : "bırakıldı"));
        guard::run("Reddedilenler bırakılamadı: ", [this] { replica_control->discard_refused(); });
    }
    if (pending > 0) {
        bool leave = refused > 0;  // asked above
        if (!leave) guard::run("Bekleyen değişiklik onayı alınamadı: ", [&] { leave = _bekleyenleri_sor(pending); });
        if (!leave) {
            event->ignore();
            return;
        }
        std::string failed;
        try {
            _save_pending_pushes();
        } catch (...) {
            failed = guard::current_what();
        }
        if (!failed.empty()) {
            // Closing now would lose them: the window stays.
            log().error("Bekleyen değişiklikler saklanamadı: " + failed);
            const QString title = "Unsent Changes";
            const QString text = QString::fromStdString("The unsent changes could not be kept:\n" + failed +
                                                        "\n\nThe window stays open so that they are not lost.");
            guard::run("Uyarı gösterilemedi: ", [&] {
                if (_prompts.box)
                    _prompts.box("critical", title, text);
                else
                    QMessageBox::critical(this, title, text);
            });
            event->ignore();
            return;
        }
    } else if (replica_queue_file) {
        // Nothing unsent: the file keeps only taken changes whose follow-ups
        // have not run, or goes.
        guard::run("Bekleyen değişiklik dosyası silinemedi: ", [this] { replica_queue_file->write_now(); });
    }
    // Its last state is on disk: the file is the next copy's to take from here on.
    if (replica_queue_file) replica_queue_file->release();
    guard::run("Oturum görünümü kaydetme hatası: ", [this] { save_ui_state(); });
    safe_shutdown();
    try {
        account_control::account_control().logout(3.0);
    } catch (const std::exception& e) {
        log().debug(std::string("Kapanışta sunucu çıkışı yapılamadı: ") + e.what());
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::_save_pending_pushes() {
    if (!replica_control) return;
    if (!replica_queue_file)
        replica_queue_file = new ReplicaQueueFile(replica_control.data(), [path = _pending_pushes_path()] { return path; }, this);
    replica_queue_file->write_now();
    log().warning("Kapanış: sunucuya gönderilmemiş " + std::to_string(replica_control->pending_count()) +
                  " değişiklik sonraki açılış için saklandı: " + replica_queue_file->path().toStdString());
}

void MainWindow::safe_shutdown() {
    try {
        log().info("Uygulama kapatılıyor, kaynaklar temizleniyor...");
        // A form still waiting for a pick will never be accepted: its uploads go.
        _end_link_selection();
        _clear_pin_file_cache();
        if (uplink_monitor) {
            try {
                uplink_monitor->stop();
            } catch (...) {
                QCoreApplication::processEvents();
            }
        }
        shutdown_ai_agent();
        goruntu_isteklerini_durdur();
        parcel_format_durdur();
        varlik_paket_okumasini_durdur();
        _cleanup_all_threads();
        altimetre_kapat();
        msaw_kapat();
        if (weather_thread) stop_thread(weather_thread, "Weather thread timeout, kapatılması bekleniyor...");
        cov_queue = Json::array();
        global_analysis_queue = Json::array();

        // The feeds' own stops: bounded waits, the workers freed, a thread still busy let go
        // to end by itself. One that fails must not keep the others running.
        guard::run("FR24 kapanışta durdurulamadı: ", [this] { _stop_fr24_tracking(); });
        guard::run("AIS kapanışta durdurulamadı: ", [this] { _stop_ais_tracking(); });
        if (surveillance_reader) {
            try {
                call_by_name(surveillance_reader.data(), "stop_tracking");
            } catch (...) {
            }
        }
        guard::run("OpenAIP kapanışta durdurulamadı: ", [this] { _stop_openaip_tracking(); });
        guard::run("Uydu takibi kapanışta durdurulamadı: ", [this] { _stop_satellite_tracking(); });

        launch_points = Json::array();
        places = Json::array();
        obstacles = Json::array();
        ballistic_prep_data = nullptr;
        log().info("Temizlik tamamlandı.");
    } catch (...) {
        log().error("safe_shutdown sırasında hata: " + guard::current_what());
    }
}
