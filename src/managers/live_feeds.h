#pragma once
// Live tracking control: starts and stops the live feeds. The feed workers
// (flight web feed, AIS, ASTERIX receiver, OpenAIP, satellites) are not part
// of this build: a start reports that the feed is not available and leaves
// its running flag false.

#include "utils/json_text.h"

#include <QString>

#include <optional>
#include <string>

class MainWindow;

class LiveFeedsMixin {
public:
    void _start_fr24_tracking();
    void _stop_fr24_tracking();
    void _start_asterix_tracking();
    void _stop_asterix_tracking();
    void _fr24_dugme_guncelle(bool ikon = true);
    void _asterix_dugme_guncelle(bool ikon = true);
    void _rearm_server_workers();
    void _asterix_rcs_listesini_gonder();
    // The bearer token of the window's database client; nothing without a client or token.
    std::optional<std::string> _sunucu_oturum_token() const;

    // Slots of the ASTERIX dock.
    void _on_asterix_sim_toggled(bool calistir);
    void _on_asterix_config_changed(const Json& delta);
    void _on_asterix_clock_changed(const QString& baslangic, double hiz);
    void _on_asterix_flight_saved(const Json& ucus);
    void _on_asterix_flight_deleted(const QString& fid);
    void _on_asterix_flights_import(const Json& ucuslar);
    void _on_asterix_rebuild(int tohum);
    void _on_asterix_reset(const QString& kapsam);
    void _on_asterix_pick_point();
    void _on_asterix_draw_route();
    void _on_asterix_waypoints_changed(const Json& noktalar);
    void _asterix_refresh();
    void _sync_asterix_button(bool gorunur);
    // Picks on the map for the ASTERIX flight form (degrees; the drawn waypoints).
    void on_asterix_point_picked(double lat, double lon);
    void on_asterix_route_picked(const Json& noktalar);

    // The text of the last "feed not available" report (for the status bar and tests).
    QString son_akis_uyarisi;

protected:
    MainWindow& win();
    const MainWindow& win() const;

private:
    void _akis_yok(const QString& baslik, const QString& metin);
};
