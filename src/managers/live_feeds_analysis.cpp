// Live detection analysis of one ASTERIX track: the radars assess where the
// track is now, one run at a time, repeated with the target updates.

#include "managers/live_feeds.h"
#include "managers/live_feeds_internal.h"
#include "managers/terrain_wiring.h"

#include "analysis/detection_engine.h"
#include "config.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/irtifa.h"
#include "utils/msaw.h"
#include "utils/values.h"
#include "window/desk_shell.h"

#include <QLabel>
#include <QThread>

#include <chrono>
#include <cmath>
#include <limits>

using detection_engine::DetectionEngine;
using live_feeds_internal::log;

namespace {
// Follows one track at a time from selection to result. toggle_asterix_live_analysis sets the
// analysed id and model and starts the first run; _asterix_canli_analizi_isle then marks the track
// in a new target list, moves the analysis to a successor track if needed, and asks for the next
// run. A run is a DetectionEngine with its own QThread, and its finished or error signal first
// releases thread and worker, then updates the card. _ast_live_run_id ties a result to the track
// it was started for, so the result of a run that outlives a stop or a change of track is dropped.
int temizlik_ms() { return static_cast<int>(config::get_int("THREAD_CLEANUP_TIMEOUT_MS", 3000)); }

// The track of `targets` that carries on the aircraft of the vanished track
// `gone` (its last record, in the list that came at `gone_list_s`): a category
// switch gives the aircraft a new track. The same aircraft by the rule of the
// terrain warning, each heard where, how high and when it was; the nearest.
Json* devam_eden_iz(const Json& gone, const QString& gone_id, double gone_list_s, double now_s, Json& targets) {
    const auto lat0 = values::to_finite(values::member(gone, "lat"));
    const auto lon0 = values::to_finite(values::member(gone, "lon"));
    if (!lat0 || !lon0) return nullptr;
    // When a track was last heard: the time its list came minus its stale_s. A list that came at
    // 100 s with stale_s 4 gives 96; a missing or negative stale_s counts as 0.
    const auto heard_at = [](const Json& iz, double list_s) {
        return list_s - std::max(0.0, values::to_finite(values::member(iz, "stale_s")).value_or(0.0));
    };
    const Json kim = msaw::kimlik_duyuldu(gone, heard_at(gone, gone_list_s));
    Json* en_yakin = nullptr;
    double en_az = std::numeric_limits<double>::infinity();
    for (Json& iz : targets) {
        if (!iz.is_object() || !iz.contains("id") || QString::fromStdString(values::text_of(iz["id"])) == gone_id) continue;
        const auto lat = values::to_finite(values::member(iz, "lat"));
        const auto lon = values::to_finite(values::member(iz, "lon"));
        if (!lat || !lon || !msaw::ayni_ucak(kim, msaw::kimlik_duyuldu(iz, heard_at(iz, now_s)))) continue;
        const double m = irtifa::_mesafe_nm(*lat0, *lon0, *lat, *lon);
        // Strictly nearer wins, so of two equally near candidates the first in the list stays. The
        // pointer goes into targets and is good only while that list is not resized.
        if (m < en_az) {
            en_yakin = &iz;
            en_az = m;
        }
    }
    return en_yakin;
}

double simdi_sn() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Copies the radars out of either a list or a keyed map; a radar without an active field counts as
// active. Any other shape gives an empty array, which _run_asterix_live_analysis treats as no
// active radar.
Json LiveFeedsMixin::_canli_analiz_radarlari() const {
    const Json& radars = win().radars;
    Json sonuc = Json::array();
    auto al = [&](const Json& r) {
        if (r.is_object() && values::truthy_or_absent(r, "active")) sonuc.push_back(r);
    };
    if (radars.is_array()) {
        for (const Json& r : radars) al(r);
    } else if (radars.is_object()) {
        for (auto it = radars.begin(); it != radars.end(); ++it) al(it.value());
    }
    return sonuc;
}

bool LiveFeedsMixin::_tespit_hala_gecerli(const Json& tespit, const Json& hedef) const {
    try {
        const auto esik = values::to_double(config::get("LIVE_DET_STALE_DEG").value_or(Json(0.05)));
        if (!esik) return false;
        auto oku = [](const Json& kayit, const char* k) -> std::optional<double> {
            if (!kayit.is_object() || !kayit.contains(k)) return 0.0;
            return values::to_double(kayit[k]);
        };
        const auto a = oku(tespit, "lat"), b = oku(tespit, "lon"), c = oku(hedef, "lat"), d = oku(hedef, "lon");
        if (!a || !b || !c || !d) return false;
        return std::fabs(*a - *c) < *esik && std::fabs(*b - *d) < *esik;
    } catch (...) {
        return false;
    }
}

void LiveFeedsMixin::toggle_asterix_live_analysis(const Json& target_id, const QString& rcs_name) {
    guard::run("toggle_asterix_live_analysis hatası: ", [&] {
        MainWindow& w = win();
        const QString tid = QString::fromStdString(values::text_of(target_id));
        // A second call for the same track is the off switch. It comes before the right check, so
        // a user who has lost the right can still stop.
        if (asterix_live_analysis_id && *asterix_live_analysis_id == tid) {
            _stop_asterix_live_analysis();
            return;
        }
        if (!live_feeds_internal::yetkili()) {
            live_feeds_internal::kutu(&w, true, "Yetki Hatası", "Canlı tespit analizi yapma yetkiniz yok.");
            return;
        }
        if (!w.rcs_models.is_object() || w.rcs_models.empty()) {
            live_feeds_internal::kutu(&w, true, "RCS Modeli Yok", "Sistemde yüklü RCS modeli bulunamadı.");
            return;
        }
        const std::string ad = rcs_name.toStdString();
        if (ad.empty() || !w.rcs_models.contains(ad)) {
            live_feeds_internal::kutu(&w, true, "RCS Profili Seçilmedi",
                                      "Analizi başlatmadan önce bilgi kutusundan bir RCS profili seçin.");
            return;
        }
        // The state must be set before the run starts: _run_asterix_live_analysis returns if the
        // model is null, and it copies the run id from asterix_live_analysis_id.
        asterix_live_analysis_id = tid;
        asterix_live_rcs_model = w.rcs_models[ad];
        asterix_live_detection_result = Json();
        _ast_live_note.clear();
        _etiket_gecici("🟢 " + tid + " Canlı Analiz aktif (" + rcs_name + ")", "Canlı Analiz aktif");
        const std::string k = tid.toStdString();
        if (w.asterix_targets.is_object() && w.asterix_targets.contains(k)) {
            Json& kayit = w.asterix_targets[k];
            kayit["is_analyzed"] = true;
            kayit.erase("live_det");
            _asterix_analiz_yansit(tid.toStdString(), Json(), true);
            _run_asterix_live_analysis(kayit);
        }
        log().info("ASTERIX canlı analiz başladı: " + tid + " (RCS: " + rcs_name + ")");
    });
}

// Does not interrupt a run in progress: with the id reset, that run is released and its result
// discarded when it arrives. eski is kept because the page still has to be told which track's
// analysis ended.
void LiveFeedsMixin::_stop_asterix_live_analysis() {
    guard::run("ASTERIX canlı analiz durdurma hatası: ", [&] {
        MainWindow& w = win();
        const std::optional<QString> eski = asterix_live_analysis_id;
        asterix_live_analysis_id.reset();
        asterix_live_detection_result = Json();
        if (w.asterix_targets.is_object())
            for (auto& [k, kayit] : w.asterix_targets.items()) {
                (void)k;
                if (!kayit.is_object()) continue;
                kayit.erase("live_det");
                kayit["is_analyzed"] = false;
            }
        if (eski && !eski->isEmpty()) _asterix_analiz_yansit(eski->toStdString(), Json(), false);
        _etiket_gecici("🔴 ASTERIX Canlı Analiz durduruldu", "durduruldu");
        log().info("ASTERIX canlı analiz durduruldu: " + eski.value_or(QString()));
    });
}

void LiveFeedsMixin::_asterix_analiz_yansit(const Json& tid, const Json& tespit, bool acik, const std::string& not_) {
    guard::run("ASTERIX analiz yansıtma hatası: ", [&] {
        win().page().asterix_analysis_result(tid, tespit, acik, not_);
    });
}

void LiveFeedsMixin::_asterix_notu_soyle(const std::string& not_) {
    if (!asterix_live_analysis_id || asterix_live_analysis_id->isEmpty() || _ast_live_note == not_) return;
    _ast_live_note = not_;
    _asterix_analiz_yansit(asterix_live_analysis_id->toStdString(), Json(), true, not_);
}

void LiveFeedsMixin::_asterix_canli_analizi_isle(Json& targets) {
    const QString aktif = asterix_live_analysis_id.value_or(QString());
    // A copy, because isaretle may clear the member while son is still being compared.
    const Json son = asterix_live_detection_result;
    // The analysed track's marks: the last result while it still fits the track's position.
    const auto isaretle = [&](Json& iz) {
        iz["is_analyzed"] = true;
        if (!son.is_null() && _tespit_hala_gecerli(son, iz)) {
            iz["live_det"] = son;
        } else {
            iz.erase("live_det");
            asterix_live_detection_result = Json();
        }
    };
    Json* bulunan = nullptr;
    for (Json& iz : targets) {
        if (!iz.is_object()) continue;
        if (!iz.contains("id") || QString::fromStdString(values::text_of(iz["id"])) != aktif) continue;
        bulunan = &iz;
        isaretle(iz);
    }
    if (!bulunan) {
        // The aircraft flies on under a new track (a category switch): the analysis goes with it.
        const Json& onceki = win().asterix_targets;
        // The window's map is read here as the previous list, the one that still has the vanished
        // track's last record. This must therefore run before asterix_targets takes over the new
        // targets.
        const std::string eski = aktif.toStdString();
        const double simdi = simdi_sn();
        if (onceki.is_object() && onceki.contains(eski))
            bulunan = devam_eden_iz(onceki[eski], aktif, _asterix_liste_sn > 0.0 ? _asterix_liste_sn : simdi, simdi, targets);
        if (!bulunan) {
            // Its aircraft is lost: the analysis ends, and the card and the log say so.
            asterix_live_analysis_id.reset();
            asterix_live_detection_result = Json();
            _ast_live_note.clear();
            _asterix_analiz_yansit(eski, Json(), false, live_feeds_internal::CANLI_IZ_KAYBOLDU);
            _etiket_gecici("🔴 " + aktif + " ASTERIX Canlı Analiz bitti: iz kayboldu", "iz kayboldu");
            log().info("ASTERIX canlı analiz bitti, iz kayboldu: " + aktif);
            return;
        }
        const QString yeni = QString::fromStdString(values::text_of((*bulunan)["id"]));
        asterix_live_analysis_id = yeni;
        isaretle(*bulunan);
        _asterix_analiz_yansit(yeni.toStdString(), values::member(*bulunan, "live_det"), true, _ast_live_note);
        log().info("ASTERIX canlı analiz izi değişti: " + aktif + " -> " + yeni);
    }
    // A run started for an old id may still be going after a track change. Then this call starts
    // nothing, that run's result is dropped, and a later list starts a run for the new id.
    _run_asterix_live_analysis(*bulunan);
}

void LiveFeedsMixin::_run_asterix_live_analysis(const Json& hedef) {
    guard::run("ASTERIX canlı analiz başlatma hatası: ", [&] {
        MainWindow& w = win();
        // A track without a position is skipped quietly and the analysis stays on for the next
        // list. A position that is present but not numeric throws below, before a thread is made.
        if (!hedef.is_object() || !hedef.contains("lat") || !hedef.contains("lon") || hedef["lat"].is_null() ||
            hedef["lon"].is_null())
            return;
        if (asterix_live_rcs_model.is_null()) return;
        Json radars = _canli_analiz_radarlari();
        // Checked before the running test, so the card hears that no radar is active even while an
        // older run is still going.
        if (radars.empty()) {
            _asterix_notu_soyle(live_feeds_internal::CANLI_RADAR_YOK);
            return;
        }
        // Updates that come during a run are skipped, not queued; the first one after it ends
        // starts a run with its own fresh position.
        if (helpers::thread_calisiyor(_ast_live_thr)) return;

        const Json alt = hedef.contains("alt_m") ? hedef["alt_m"] : Json(0);
        const auto lat = values::to_double(hedef["lat"]);
        const auto lon = values::to_double(hedef["lon"]);
        if (!lat || !lon) throw std::invalid_argument("hedef konumu sayı değil");
        // The engine is given a route, so the single position becomes two points 0.00001 degrees
        // apart, about a metre in latitude, at the same altitude.
        Json yol = Json::array({Json{{"lat", *lat}, {"lon", *lon}, {"alt", alt}},
                                Json{{"lat", *lat + 0.00001}, {"lon", *lon + 0.00001}, {"alt", alt}}});
        detection_engine::Options o;
        o.route_name = "Live_ASTERIX_" + values::text_of(hedef.contains("id") ? hedef["id"] : Json());
        o.obstacles = w.obstacles;
        if (!_ast_live_lift_said) _ast_live_lift_said = std::make_shared<detection_engine::OnceSaid>();
        o.lift_said = _ast_live_lift_said;

        // Taken before std::move(radars) hands the list to the engine.
        const std::size_t motor_radar_sayisi = radars.size();
        auto* thr = new QThread(&w);
        thr->setObjectName("asterix_canli");
        _ast_live_thr = thr;
        auto* motor = new DetectionEngine(std::move(radars), std::move(yol), asterix_live_rcs_model, o);
        _ast_live_worker = motor;
        // Remembered apart from asterix_live_analysis_id, which can change while the engine works.
        _ast_live_run_id = asterix_live_analysis_id.value_or(QString());
        _ast_live_radar_sayisi = motor_radar_sayisi;
        auto wiring = live_feeds_internal::wire_feed(thr, motor, &w, nullptr);
        wiring.on(&DetectionEngine::finished, [this](const Json& results) { _on_asterix_live_analysis_finished(results); })
            // A run that fails is released like one that finished, so later runs go on.
            .on(&DetectionEngine::error, [this](const QString& text) {
                log().error("ASTERIX canlı analiz hatası: " + text);
                const QString kosu = _ast_live_run_id;
                _asterix_canli_kosuyu_birak();
                // An analysis stopped or moved to another track meanwhile must not get this run's
                // error on its card.
                if (asterix_live_analysis_id && *asterix_live_analysis_id == kosu)
                    _asterix_notu_soyle(live_feeds_internal::canli_hata_notu(text));
            });
        terrain_wiring::wire_terrain(w, motor);
        wiring.start(&DetectionEngine::run, "ASTERIX canlı analiz başlatılamadı: ");
    });
}

// Lets go of thread and worker at once so the next run can start, but deletes neither while the
// thread runs. If the bounded wait runs out, both are deleted on the thread's finished signal,
// because destroying a running QThread would end the program.
void LiveFeedsMixin::_asterix_canli_kosuyu_birak() {
    QThread* t = _ast_live_thr.data();
    bool bitti = true;
    if (t) {
        if (helpers::thread_calisiyor(_ast_live_thr)) {
            t->quit();
            bitti = t->wait(QDeadlineTimer(temizlik_ms()));
        }
        if (t->isRunning()) QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
        else t->deleteLater();
        _ast_live_thr = nullptr;
    }
    if (_ast_live_worker) {
        // Cut first, so the terrain service cannot signal a worker that is about to be deleted.
        QObject::disconnect(win().terrain_service(), nullptr, _ast_live_worker.data(), nullptr);
        // A stopped thread runs no more events, so a posted deleteLater would never come.
        if (bitti) delete _ast_live_worker.data();
        else QObject::connect(t, &QThread::finished, _ast_live_worker.data(), &QObject::deleteLater);
        _ast_live_worker = nullptr;
    }
}

void LiveFeedsMixin::_on_asterix_live_analysis_finished(const Json& results) {
    guard::run("ASTERIX canlı analiz sonuç hatası: ", [&] {
        MainWindow& w = win();
        const QString kosu = _ast_live_run_id;
        // Released before the checks below, so a discarded result also frees the thread; while it
        // counts as running, no later run can start.
        _asterix_canli_kosuyu_birak();
        if (!asterix_live_analysis_id || asterix_live_analysis_id->isEmpty()) return;
        // A run's result belongs to the track it was started for.
        if (*asterix_live_analysis_id != kosu) return;
        Json en_iyi;
        double en_iyi_snr = -std::numeric_limits<double>::infinity();
        if (results.is_array())
            for (const Json& r : results) {
                // A record with no snr, a non-number or NaN ranks lowest but is still taken if
                // nothing better comes. For NaN, 9.0, 12.5, 12.5 the first 12.5 wins, since an
                // equal value does not replace it.
                double snr = -std::numeric_limits<double>::infinity();
                if (r.is_object() && r.contains("snr"))
                    if (auto v = values::to_double(r["snr"]); v && !std::isnan(*v)) snr = *v;
                if (en_iyi.is_null() || snr > en_iyi_snr) {
                    en_iyi = r;
                    en_iyi_snr = snr;
                }
            }
        // Kept even if the track has already flown out of its range; the next target list tests it
        // again and clears it then.
        asterix_live_detection_result = en_iyi;
        const std::string k = asterix_live_analysis_id->toStdString();
        Json det;
        if (w.asterix_targets.is_object() && w.asterix_targets.contains(k)) {
            Json& kayit = w.asterix_targets[k];
            kayit["is_analyzed"] = true;
            if (!en_iyi.is_null() && _tespit_hala_gecerli(en_iyi, kayit)) kayit["live_det"] = en_iyi;
            else kayit.erase("live_det");
            det = kayit.contains("live_det") ? kayit["live_det"] : Json();
        }
        // A run that found nothing says so; one whose finding no longer fits the track waits for the next.
        _ast_live_note = live_feeds_internal::canli_sonuc_notu(results, _ast_live_radar_sayisi);
        _asterix_analiz_yansit(k, det, true, det.is_null() ? _ast_live_note : std::string());
    });
}

// Also called from the destructor, when the MainWindow part is gone, so it must not use win().
// stop() comes before quit() because quit() only ends the thread's event loop and does not
// interrupt an engine at work.
void LiveFeedsMixin::_canli_analizi_kapat() {
    if (_ast_live_worker)
        if (auto* m = qobject_cast<DetectionEngine*>(_ast_live_worker.data())) m->stop();
    if (!_ast_live_thr) return;
    QThread* t = _ast_live_thr.data();
    t->quit();
    // The thread was created as a child of the window, which would delete it along with itself; on
    // a timeout the parent is cleared to prevent that.
    if (!t->wait(QDeadlineTimer(temizlik_ms()))) {
        // Never destroyed while running: it goes once it ends.
        t->setParent(nullptr);
        QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
        log().warning("ASTERIX canlı analiz kapanışta bitmedi; bitince silinecek");
        if (_ast_live_worker) QObject::connect(t, &QThread::finished, _ast_live_worker.data(), &QObject::deleteLater);
    } else {
        delete _ast_live_worker.data();
    }
    _ast_live_worker = nullptr;
    _ast_live_thr = nullptr;
}

// An exception leaving a destructor would end the program, so whatever the two shutdown calls
// throw is swallowed.
LiveFeedsMixin::~LiveFeedsMixin() {
    try {
        _canli_analizi_kapat();
        _fr24_canli_kapat();
    } catch (...) {
    }
}
