#pragma once
// Live tracking control: starts and stops the live feeds, turns each ASTERIX
// list of a feed into the window's track map, the page's picture and the search
// dock, drives the server's ASTERIX simulator, and runs the live detection
// analysis of one ASTERIX track or one web-feed aircraft.

#include "managers/live_seams.h"
#include "server/sim_control_worker.h"
#include "utils/json_text.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class MainWindow;
class QThread;
namespace detection_engine {
class OnceSaid;
}
class QTimer;

namespace live_feeds {

// Key → English text of the two live-feed buttons.
const Json& ASTERIX_METIN();
const Json& FR24_METIN();

QString asterix_ipucu(bool calisiyor, const std::optional<QString>& mod = std::nullopt,
                      const std::optional<QString>& son_durum = std::nullopt, const Json& son_veri = Json());
QString fr24_ipucu(bool calisiyor, const std::optional<QString>& son_durum = std::nullopt);
// Flights in input order, each chunk's ASCII JSON size (plus 2 per item) within
// `tavan_bayt` unless one flight alone is larger. Empty input: one empty chunk.
std::vector<Json> asterix_ucuslarini_parcala(const Json& ucuslar, long long tavan_bayt);

}  // namespace live_feeds

class LiveFeedsMixin {
public:
    ~LiveFeedsMixin();
    // 1: a server-fed worker reports its service switched off on the server.
    void _on_sunucu_servisi_kapali(const QString& kaynak, const QString& mesaj);
    // 2-10: web flight feed and AIS.
    void _start_fr24_tracking();
    void _stop_fr24_tracking();
    void _fr24_dugme_guncelle(bool ikon = true);
    void _fr24_durum_mesaji(const QString& metin);
    void _start_ais_tracking();
    void _stop_ais_tracking();
    void _sync_ais_checkboxes(bool checked);
    void _on_ais_vessels_updated(const QString& vessels_json);
    void _on_fr24_flights_updated(const QString& flights_json);
    // 11: the session switch's "Live tracking" step.
    QStringList yetkisiz_canli_takipleri_durdur();
    // 12-19: the ASTERIX receiver and its picture.
    void _asterix_dugme_guncelle(bool ikon = true);
    void _asterix_durum_mesaji(const QString& metin);
    void _start_asterix_tracking();
    void _stop_asterix_tracking();
    void _on_asterix_flights_updated(const QString& ts_json);
    bool _irtifa_zenginlestirme_etkin() const;
    bool _asterix_aramasi_beslenmeli() const;
    void _asterix_rcs_listesini_gonder();
    // 20-25: live detection analysis of one ASTERIX track.
    void toggle_asterix_live_analysis(const Json& target_id, const QString& rcs_name = QString());
    void _stop_asterix_live_analysis();
    void _asterix_analiz_yansit(const Json& tid, const Json& tespit = Json(), bool acik = false,
                                const std::string& not_ = {});
    // Says on the analysed track's card what its last run said without a detection (once per change).
    void _asterix_notu_soyle(const std::string& not_);
    // The analysed aircraft's record gets `live_note` (what its card says without a detection) or loses it.
    void _fr24_notu_yaz(Json& u);
    void _asterix_canli_analizi_isle(Json& targets);
    void _run_asterix_live_analysis(const Json& hedef);
    void _on_asterix_live_analysis_finished(const Json& results);
    // 26-35: airspaces and satellites.
    void _start_openaip_tracking();
    void _rearm_server_workers();
    void _stop_openaip_tracking();
    void _on_openaip_data_updated(const QString& resource_type, const QString& json_data);
    void _cache_openaip_items(const QString& resource_type, const Json& items);
    void _start_satellite_tracking();
    void _stop_satellite_tracking();
    void _on_satellite_data_updated(const QString& orbit_class, const QString& json_data);
    // The same for a list that arrives already parsed.
    void _on_satellite_data_updated(const QString& orbit_class, const Json& satellites);
    void _on_satellite_takim_sayilari(const QString& sayilar_json);
    void _on_satellite_orbit_path(const QString& path_json);
    // 36-40: shared live-analysis helpers and the live analysis of one web-feed aircraft.
    Json _canli_analiz_radarlari() const;
    bool _tespit_hala_gecerli(const Json& tespit, const Json& hedef) const;
    void toggle_fr24_live_analysis(const QString& flight_id);
    void _run_fr24_live_analysis(const Json& flight_data);
    void _on_live_analysis_finished(const Json& results);
    // 41-43: the manual flights kept in a local file while the server is away.
    QString _asterix_yerel_ucus_yolu() const;
    Json _asterix_yerel_ucuslari_oku();
    bool _asterix_yerel_ucuslari_yaz(const Json& ucuslar);
    // Runs between the store's new bytes and their replacing the old file (tests).
    std::function<void()> _asterix_yerel_yazim_kancasi;
    // 44-47: the simulator client: the token, the batch runner, the connection state, the refresh.
    // The bearer token of the window's database client; nothing without a client or token.
    std::optional<std::string> _sunucu_oturum_token() const;
    void _surveillance_reader_calistir(const std::vector<sim_control_worker::SimulatorRequest>& istekler,
                                       const std::function<void(const Json&)>& geri_cagirma);
    // (state, detail) for a result map; null `sonuc` is no result.
    std::pair<QString, QString> _asterix_baglanti_durumu(const Json& sonuc) const;
    void _asterix_refresh();
    // 48-58: the simulator commands and the manual flights.
    void _asterix_gonder(const QString& yol, const Json& govde, const std::optional<QString>& basari_mesaji = std::nullopt);
    void _on_asterix_sim_toggled(bool calistir);
    void _on_asterix_config_changed(const Json& delta);
    bool _asterix_cekme_araligini_uygula(const Json& saniye);
    void _on_asterix_clock_changed(const QString& baslangic, double hiz);
    void _on_asterix_flight_saved(const Json& ucus);
    void _on_asterix_flight_deleted(const QString& fid);
    void _on_asterix_flights_import(const Json& ucuslar, bool uzerine_yaz = false);
    void _asterix_yerel_ice_aktar(const Json& ucuslar, bool uzerine_yaz = false);
    void _on_asterix_rebuild(long long tohum);
    void _on_asterix_reset(const QString& kapsam);
    // 59-66: the panel button, picking on the globe, the route preview, the panel timer.
    void _sync_asterix_button(bool gorunur);
    void _on_asterix_pick_point(const QString& hangi = QString());
    void _on_asterix_draw_route();
    void on_asterix_point_picked(double lat, double lon);
    void _on_asterix_waypoints_changed(const Json& noktalar);
    void on_asterix_route_picked(const Json& noktalar);
    void _asterix_timer_kur();
    void _asterix_timer_tetik();

    // Identity and MSAW seams of the picture (the window's own unless a test swaps them).
    void _msaw_sifirla_gec();
    void _msaw_tur_gec(const Json& izler);
    // The live identity store as the picture reaches it (the window's own store
    // unless a test swaps the seam); the store's operations live on the window.
    live_seams::IdentitySeam& _teshis_seami();

    // ---- state of the ASTERIX picture and its live analysis ----
    std::optional<QString> _asterix_mod;
    Json _asterix_son_veri;  // null: not set
    std::optional<QString> asterix_live_analysis_id;
    Json asterix_live_rcs_model;         // null: none
    Json asterix_live_detection_result;  // null: none
    QPointer<QThread> _ast_live_thr;
    QPointer<QObject> _ast_live_worker;
    QString _ast_live_run_id;  // the track the current run was started for
    std::size_t _ast_live_radar_sayisi = 0;  // the active radars of the current run
    std::string _ast_live_note;              // what the card last heard without a detection
    double _asterix_liste_sn = 0.0;          // when the last target list came (monotonic seconds; 0: none yet)
    // The live runs' lift lines already logged, for the session (a new user's starts empty).
    std::shared_ptr<detection_engine::OnceSaid> _ast_live_lift_said;

    // ---- state of the web-feed live analysis and the satellite picture ----
    std::optional<QString> fr24_live_analysis_id;
    Json fr24_live_rcs_model;         // null: none
    Json fr24_live_detection_result;  // null: none
    QPointer<QThread> _live_thr;
    QPointer<QObject> _live_worker;
    QString _fr24_live_run_id;  // the aircraft the current run was started for
    std::size_t _fr24_live_radar_sayisi = 0;
    // What the analysed aircraft's card says without a detection ("": waiting), its record's `live_note`.
    std::string fr24_live_note;
    // Orbit class → its last satellite list; null until the first update.
    Json _satellite_cache;
    // The built-in model of a run whose chosen model is empty.
    static Json _fr24_varsayilan_rcs_modeli();
    // Ends the current run's thread (bounded) and lets go of it and its worker.
    void _fr24_canli_kosuyu_birak(int bekle_ms);
    // The same when the window closes: touches no member of the window.
    void _fr24_canli_kapat();
    // All flights of the window's map to the page.
    void _fr24_sayfayi_guncelle();
    // Stores one class's list and refills a visible search dock; never reports.
    void _uydu_bellegi_guncelle(const QString& orbit_class, Json liste);
    // Every class's satellites in one list, class after class in the order they came.
    Json _uydu_listesi_birlesik() const;
    // Satellite records per page call and airspace features per page call.
    static constexpr int UYDU_PARCA = 2000;
    static constexpr int OPENAIP_PARCA = 500;

    std::unique_ptr<live_seams::MsawSeam> msaw_seam;
    std::unique_ptr<live_seams::IdentitySeam> teshis_seam;
    std::unique_ptr<live_seams::AisLayerItems> ais_ogeleri_seam;

    // ---- the ASTERIX simulator client ----
    // Control workers from their start until their thread has finished; at
    // close the running ones get a bounded wait and go only once they end.
    sim_control_worker::WorkerList _asterix_ctrl_workers;
    // The pending point pick's tag; nothing while no pick is pending.
    std::optional<QString> _asterix_nokta_hedefi;
    QPointer<QTimer> _asterix_timer;
    // Refreshes started, and the newest one whose answer the dock shows: an
    // answer older than the one shown is dropped.
    quint64 _asterix_yenileme_no = 0;
    quint64 _asterix_yenileme_gosterilen = 0;

    // Ends a live run still going when the window closes (bounded).
    void _canli_analizi_kapat();

protected:
    MainWindow& win();
    const MainWindow& win() const;

private:
    void _etiket_gecici(const QString& metin, const QString& kalirsa_sil);
    // Ends the current run's thread (bounded) and schedules it and its worker for deletion.
    void _asterix_canli_kosuyu_birak();
};
