#include "managers/live_feeds.h"

#include "window/desk_shell.h"
#include "server/store_link.h"
#include "utils/logger.h"

#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>

#include <algorithm>
#include <vector>

MainWindow& LiveFeedsMixin::win() { return static_cast<MainWindow&>(*this); }
const MainWindow& LiveFeedsMixin::win() const { return static_cast<const MainWindow&>(*this); }

std::optional<std::string> LiveFeedsMixin::_sunucu_oturum_token() const {
    if (!win().store_link) return std::nullopt;
    auto t = win().store_link->token();
    if (!t || t->empty()) return std::nullopt;
    return t;
}

void LiveFeedsMixin::_akis_yok(const QString& baslik, const QString& metin) {
    son_akis_uyarisi = metin;
    applog::logger().warning(baslik + ": " + metin);
    win().statusBar()->showMessage(metin, 8000);
}

void LiveFeedsMixin::_start_fr24_tracking() {
    if (win().fr24_tracking_active) return;
    _akis_yok("FR24 başlatma hatası", "Uçuş akışı bu sürümde yok; takip başlatılmadı.");
    _fr24_dugme_guncelle();
}

void LiveFeedsMixin::_stop_fr24_tracking() {
    win().fr24_tracking_active = false;
    win().fr24_flights = Json::object();
    if (win().lbl_fr24_status) {
        win().lbl_fr24_status->hide();
        win().lbl_fr24_status->clear();
    }
    _fr24_dugme_guncelle();
    applog::logger().info("FR24 takip durduruldu");
}

void LiveFeedsMixin::_start_asterix_tracking() {
    if (win().asterix_tracking_active) return;
    _akis_yok("ASTERIX başlatma hatası", "ASTERIX alıcısı bu sürümde yok; takip başlatılmadı.");
    _asterix_dugme_guncelle();
}

void LiveFeedsMixin::_stop_asterix_tracking() {
    win().asterix_tracking_active = false;
    win().asterix_targets = Json::object();
    if (win().lbl_asterix_status) {
        win().lbl_asterix_status->hide();
        win().lbl_asterix_status->clear();
    }
    _asterix_dugme_guncelle();
    applog::logger().info("ASTERIX takip durduruldu");
}

void LiveFeedsMixin::_fr24_dugme_guncelle(bool ikon) { (void)ikon; }
void LiveFeedsMixin::_asterix_dugme_guncelle(bool ikon) { (void)ikon; }

void LiveFeedsMixin::_rearm_server_workers() {
    // Only the airspace worker takes the address, and it is never started in this build.
}

void LiveFeedsMixin::_asterix_rcs_listesini_gonder() {
    try {
        std::vector<std::string> adlar;
        const Json& modeller = win().rcs_models;
        if (modeller.is_object())
            for (auto it = modeller.begin(); it != modeller.end(); ++it) adlar.push_back(it.key());
        std::sort(adlar.begin(), adlar.end());
        Json liste = Json::array();
        for (const auto& a : adlar) liste.push_back(a);
        json_text::Style raw;
        raw.ensure_ascii = false;
        win().run_js(QString::fromStdString("window.ZEF && window.ZEF.rcsModelleriAyarla && window.ZEF.rcsModelleriAyarla(" +
                                            json_text::dumps(liste, raw) + ");"));
    } catch (const std::exception& e) {
        applog::logger().warning(std::string("RCS profil listesi haritaya gönderilemedi: ") + e.what());
    }
}

void LiveFeedsMixin::_on_asterix_sim_toggled(bool calistir) {
    if (calistir) _start_asterix_tracking();
    else _stop_asterix_tracking();
}
void LiveFeedsMixin::_on_asterix_config_changed(const Json&) { _akis_yok("ASTERIX", "ASTERIX simülatörü bu sürümde yok."); }
void LiveFeedsMixin::_on_asterix_clock_changed(const QString&, double) { _akis_yok("ASTERIX", "ASTERIX simülatörü bu sürümde yok."); }
void LiveFeedsMixin::_on_asterix_flight_saved(const Json&) { _akis_yok("ASTERIX", "ASTERIX simülatörü bu sürümde yok; uçuş kaydedilmedi."); }
void LiveFeedsMixin::_on_asterix_flight_deleted(const QString&) { _akis_yok("ASTERIX", "ASTERIX simülatörü bu sürümde yok; uçuş silinmedi."); }
void LiveFeedsMixin::_on_asterix_flights_import(const Json&) { _akis_yok("ASTERIX", "ASTERIX simülatörü bu sürümde yok; uçuşlar aktarılmadı."); }
void LiveFeedsMixin::_on_asterix_rebuild(int) { _akis_yok("ASTERIX", "ASTERIX simülatörü bu sürümde yok."); }
void LiveFeedsMixin::_on_asterix_reset(const QString&) { _akis_yok("ASTERIX", "ASTERIX simülatörü bu sürümde yok."); }
void LiveFeedsMixin::_on_asterix_pick_point() {}
void LiveFeedsMixin::_on_asterix_draw_route() {}
void LiveFeedsMixin::_on_asterix_waypoints_changed(const Json&) {}
void LiveFeedsMixin::_asterix_refresh() {}
void LiveFeedsMixin::_sync_asterix_button(bool) {}
// The flight form never waits for a point: the simulator dock is not built.
void LiveFeedsMixin::on_asterix_point_picked(double, double) {}
void LiveFeedsMixin::on_asterix_route_picked(const Json&) {
    _akis_yok("ASTERIX", "ASTERIX simülatörü bu sürümde yok; rota uçuş profiline yazılmadı.");
}
