#pragma once
// Analysis orchestration: one queue of analysis tasks, at most three engines
// running at once on threads of their own, and the result slots that keep,
// draw and push what the engines deliver. Runs on the window thread only; the
// engines report back through queued signals, so no lock is taken.
//
// State the window keeps for the analyses lives in the members below (the
// window's own data lists stay in MainWindow).

#include "ai_agent/tool_host.h"
#include "utils/json_text.h"
#include "utils/seen_version.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <deque>
#include <functional>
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
    // Analyses the assistant put aside while another ran, oldest first.
    std::deque<QueuedAnalysisRequest> _ai_bekleyen_analizler;

    // The boxes the analyses show; tests replace them. Answers true for "Yes"
    // (a question) or once an information box is closed.
    enum class AnalizKutusu { bilgi, uyari, kritik, soru };
    std::function<bool(AnalizKutusu kind, const QString& title, const QString& text)> _analiz_kutusu;
    // `details`: the box's "Show Details..." text (a list too long for the box
    // itself); while a replaced box runs it is in _kutu_ayrintisi.
    bool _analiz_kutusu_goster(AnalizKutusu kind, const QString& title, const QString& text,
                               const QString& details = QString());
    QString _kutu_ayrintisi;
    // The details of the batch's texts, for its summary box.
    QStringList analysis_details_buffer;

    // The dispatcher is re-entered from nested event loops (the weather wait of a
    // starter): a dispatch asked for while one runs is run by that one afterwards.
    bool _dagitim_suruyor = false;
    bool _dagitim_yinele = false;
    bool _ozet_gosteriliyor = false;
    // Raised by every stop, so a start that was under way when it came is stopped too.
    unsigned long long _durdurma_sayaci = 0;
    // One pass of the dispatcher; true when it ended the run.
    bool _dagit();
    void _calismayi_bitir();
    void _dagitimi_ertele();
    // A task thread has finished: its place is free, whatever its handlers did.
    void _thread_bitti(QThread* thread, QObject* worker);

    // A number still being typed in the Performance dock is taken first, as
    // leaving its box would take it; one held at a bound is said and the start
    // stops (true), so no analysis runs on a setting the user has not seen. Both
    // Saves ask it too (`ek` ends the box's lines), so what they store is what
    // the box shows.
    bool _performans_kutusu_soyledi(const QString& ek = QStringLiteral("\nCheck the value and start the analysis again."));

    // ---- analysis threads (study_threads.cpp) ----
    void _start_single_detection_worker(const Json& task_data);
    void _start_single_footprint_engine(const Json& data);
    void _start_trajectory_engine(Json& params);
    // The terrain preload at start: a thread of the analyses, with the progress bar
    // and the stop button; a stop leaves the program without a raster and says so.
    void _start_dem_preload();
    void _on_dem_preload_end(const QString& end);
    // Registers and starts a wired thread; the engine is stopped at once when a
    // stop came while its start was under way.
    void _thread_kaydet_baslat(QThread* thread, QObject* engine, unsigned long long durdurma_sayaci);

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
    // Whether detection work is still queued or running besides the engine
    // whose slot is asking (a stopped run ends once this is false).
    bool _tespit_isi_suruyor();
    // Colours a batch in place by its relative SNR (weakest red, strongest green).
    static void _tespit_renkle(Json& points);

    // Through _analiz_kutusu; kind: "warning", "information" or "critical".
    // The question answers true for Yes (No is the default button).
    void _analiz_mesaji(const QString& kind, const QString& title, const QString& text,
                        const QString& details = QString());
    bool _analiz_onayi(const QString& title, const QString& text);
    // Where the detection and coverage set-ups hand their job: queue_analysis_task
    // unless a test replaces it.
    std::function<void(const QString& task_type, const Json& task_data)> _analiz_kuyrugu;
    void _isi_kuyruga_ver(const QString& task_type, const Json& task_data);
    // A job's completion text: into the batch summary, then the next dispatch.
    void _is_bitti(const QString& title, const QString& text, const QStringList& details = {});
    // The first five of `names` joined by `sep`, then " ve N radar daha"; a
    // longer list is named whole in the log and in `details` under `heading`.
    static QString _ilk_bes(const QStringList& names, const QString& sep, const QString& heading, QStringList& details);

    // ---- coverage analysis (study_coverage.cpp) ----
    void start_coverage_analysis();
    void on_single_coverage_finished(const Json& result);
    void on_all_coverages_finished();

    Json cov_params;
    int cov_total = 0;
    int cov_done = 0;
    // "<radar>: <why>" of each radar of the job that delivered no result (counted in cov_done).
    QStringList cov_refused;
    // A radar of the job ended without a result: named in the completion text, and counted.
    void _kapsama_sonucsuz(const QString& radar_name, const QString& why);
    // The name a radar record or a coverage result is shown under ("Radar" when it has none).
    static QString _radar_adi(const Json& radar);
    // The radars a detection task runs with: its own, else the window's active
    // and ticked ones, else all of the window's.
    Json _tespit_radarlari(const Json& task_data);
    // The completion texts' lines naming the radars of a job that see nothing,
    // each with the field that makes it so and, where two share a name, with
    // its position (and id): those blind to every target (their coverage and
    // detection are empty), and those blind only to the target they were judged
    // on: coverage's reference target, or with `target_rcs` (one per radar, the
    // largest target a detection flew past it, NaN when unknown) the
    // detection's. One judged blind only from 1 km out that is named in
    // `saw_something` (it gave a result) is left out. Empty when none.
    static QString _gormeyen_radarlar_notu(const Json& radars, const QStringList& saw_something, QStringList& details,
                                           const std::vector<double>* target_rcs = nullptr);
    // The coverage dialog, run modally over (radars, ticked radars): the
    // CoverageRequest as a map, nullopt when not accepted or empty. Tests replace it.
    std::function<std::optional<Json>(const Json& radars, const Json& ticked)> _kapsama_diyalogu;
    std::optional<Json> _kapsama_istegi(const Json& ticked);
    // Colours of one result's altitudes, six in turn by ascending altitude.
    static Json _kapsama_renkleri(const Json& result);
    // Clears the page's coverages and draws the kept ones (merged when several) anew.
    void _kapsamalari_yeniden_ciz();

    // ---- deleting an asset's results (study_delete.cpp) ----
    void varlik_analizini_sil(const Json& ref);
    static bool _ayni_konum(const Json& lat1, const Json& lon1, const Json& lat2, const Json& lon2);
    // A list index from the page (number or numeric text); nullopt unless a whole number in [0, size).
    static std::optional<std::size_t> _liste_indeksi(const Json& value, std::size_t size);
    // Withdraws a result's server entity on the version `seen` (taken before any
    // question); false when the window holds a server project and the deletion
    // cannot be handed on (no client id, no synchroniser).
    bool _sonucu_geri_cek(const std::string& entity_type, const Json& entity, const SeenVersion& seen);
    // "<who>: the results were removed from this window, but <parts> could not
    // be deleted on the server."
    static QString _sunucuda_silinemedi(const QString& who, const QStringList& parts);
    // Detection batch (the client id the points carry as _task_id, "" for points
    // without one) -> how many of `points` belong to it, for the batches this
    // window's user made and for points without a batch: what a run or the cap
    // may withdraw. A batch whose maker is not known (an older file) counts as
    // another member's: it stays on the server.
    std::map<std::string, int> _kendi_tespit_gruplari(const Json& points);
    // A kept detection point names its batch: its client id as _task_id and, when
    // known, its maker's user name as _task_by (else what it names is left).
    static void _tespit_noktasini_bagla(Json& point, const Json& task, const std::string& maker);
    // A kept point as its batch's server entity holds it: without those two.
    static Json _tespit_noktasi_gonderilen(const Json& point);
    // The maker a detection entity's `_meta` names; empty when none.
    static std::string _tespit_grubunu_yapan(const Json& entity);
    // Whether `maker` (a result's created_by) is this window's signed-in user.
    bool _kullanicinin(const Json& maker);
    // Who made the result under `client_id`: `maker` (what the window holds of
    // it) when known, else what the server's record of it names; empty when unknown.
    std::string _sonucu_yapan(const std::string& client_id, const Json& maker);
    // Whether a run or a cap that drops the result here withdraws it from the
    // server too: only when this window's user made it. Another member's result
    // is theirs; one whose maker is not known (read from a document) leaves
    // this window only. The one rule of coverages, detections and ballistic results.
    bool _sunucudan_cekilir(const std::string& client_id, const Json& maker);
    // Each batch's version as the window holds it now (taken before a question).
    std::map<std::string, SeenVersion> _tespit_surumleri(const std::map<std::string, int>& batches);
    // After points of these batches left detection_results: what is left of a
    // batch is sent again, an emptied batch is withdrawn on its version in
    // `seen`. Returns how many of the dropped points still stand on the server
    // (no batch id, no synchroniser).
    int _tespit_gruplarini_esitle(const std::map<std::string, int>& dropped,
                                  const std::map<std::string, SeenVersion>& seen);
    // Withdraws the server records of the coverage results of `before` whose
    // client id `after` no longer holds and that this window's user made (another
    // member's stay on the server); false when one could not be withdrawn.
    bool _kapsama_birakilanlari_geri_cek(const Json& before, const Json& after);
    // A new run replaces this user's earlier results of the same route or radar
    // on the server, also those this window no longer holds ("Veri Temizle", an
    // earlier load, this user's other window): the batches of the routes the
    // tasks of `queue` run (batch -> points), and the coverages of `radars` as
    // records naming their server entity. Empty without an active synchroniser.
    std::map<std::string, int> _rotalarin_sunucudaki_tespitleri(const Json& queue);
    Json _radarlarin_sunucudaki_kapsamalari(const Json& radars);
    // Before a detection run of `queue` is queued: the batches it replaces
    // leave this window and the server (those _rotalarin_sunucudaki_tespitleri
    // names, and this user's the window holds). `whole_view`: every batch of
    // this user the window holds, and the window's detections are cleared
    // (the ribbon's run shows only its own); else those of the queued routes.
    void _onceki_tespitleri_birak(const Json& queue, bool whole_view);
    // Whether a coverage result is the radar's: its name and its place.
    static bool _radarin_kapsamasi(const Json& coverage, const Json& radar);
    // Results a new run or a cap dropped that still stand on the server: logged
    // and told in the status bar, the run goes on.
    void _sunucuda_kalanlari_bildir(const QStringList& parts);

    // ---- ballistic analyses (study_ballistic.cpp) ----
    static constexpr int MAX_BALLISTIC_TRAJECTORIES = 100;
    void start_ballistic_analysis();
    void run_ballistic_analysis_with_params(Json& params);
    void run_analysis_for_all_checked_launch_points();
    void start_ballistic_detection_analysis();
    // `engine` is the trajectory engine that sent the signal; without it (the
    // strike command's own run) the one in bal_worker.
    void on_ballistic_finished(const Json& trajectory_points, QObject* engine = nullptr);
    void on_ballistic_error(const QString& msg, QObject* engine = nullptr);
    // BallisticDialog run modally: (accepted, its data); tests replace it.
    std::function<std::pair<bool, std::optional<Json>>()> _balistik_diyalogu;
    bool _balistik_yetkisi();
    // Launch-point id -> the _meta its pushed ballistic_result got: a new run of the
    // same launch point updates that server entity, and deleting it can name it.
    Json _balistik_sonuc_meta = Json::object();
    // The client id a launch point's result is pushed under when it has none yet:
    // named after the launch point, so the result is found on the server again
    // after it was loaded from a project document that kept no server ids.
    static std::string _balistik_sonuc_kimligi(const std::string& lp_key);
    // Launch-point id -> the server version of its result when its run began: the
    // run's result goes on that, so a colleague's result laid meanwhile is a conflict.
    std::map<std::string, Json> _balistik_gorulen;
    // Notes that version as a run of the launch point in `params` begins.
    void _balistik_kosusu_basladi(const Json& params);
    // The key in ballistic_results of the result whose server record is `client_id`.
    std::optional<std::string> _balistik_sonuc_anahtari(const std::string& client_id);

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
