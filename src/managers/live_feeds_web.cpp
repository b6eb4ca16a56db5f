// The web flight feed and the AIS vessel feed in the window: their start and
// stop, each list into the window's map, the page and the search dock, and the
// live detection analysis of one web-feed aircraft.

#include "managers/live_feeds.h"
#include "managers/live_feeds_internal.h"
#include "managers/terrain_wiring.h"

#include "analysis/detection_engine.h"
#include "config.h"
#include "server/flight_web_feed.h"
#include "server/store_link.h"
#include "server/vessel_feed.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/irtifa.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/lookup_panel.h"
#include "views/overlay_panel.h"
#include "window/desk_shell.h"
#include "window/strip_widgets.h"

#include <QInputDialog>
#include <QLabel>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>
#include <limits>

using detection_engine::DetectionEngine;
using flight_web_feed::FlightWebFeed;
using live_feeds_internal::log;
using vessel_feed::VesselFeed;

namespace {

// A thread that still runs is never destroyed: detached from the window, it and
// its worker go once it ends.
void bitince_sil(QThread* t, QObject* worker) {
    // The window is the thread's parent, and destroying a running QThread ends the program;
    // without this line closing the window could do so.
    t->setParent(nullptr);
    QPointer<QObject> wp(worker);
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    if (worker) QObject::connect(t, &QThread::finished, worker, &QObject::deleteLater);
    if (t->isFinished()) {
        // It ended before the connections: nothing will say so again. A worker the ending
        // thread already freed has cleared its pointer by now.
        delete wp.data();
        t->deleteLater();
    }
}

}  // namespace

namespace live_feeds_internal {

// True means that thread and worker are disposed of, false that they are left to go when the
// thread ends. quit() takes effect once the slot in progress returns, hence the wait. With 2000
// and 1000 the calling thread can be blocked for about 3 seconds, and `uyari` is logged after the
// first 2; with ek_ms 0 there is no second wait.
bool akis_threadini_bitir(QThread* t, QObject* worker, int ilk_ms, int ek_ms, const QString& uyari) {
    if (!t) {
        delete worker;
        return true;
    }
    bool bitti = true;
    if (t->isRunning()) {
        t->quit();
        bitti = t->wait(QDeadlineTimer(ilk_ms));
        if (!bitti) {
            log().warning(uyari);
            // Only a wait that saw the end counts: without one the thread may still be inside its worker.
            if (ek_ms > 0) bitti = t->wait(QDeadlineTimer(ek_ms)) || t->isFinished();
        }
    }
    if (bitti) {
        // The thread runs no more events: the worker goes now, not by a posted deletion.
        delete worker;
        t->deleteLater();
        return true;
    }
    bitince_sil(t, worker);
    return false;
}

// The weak pointer keeps the supplier from holding the link alive; once the link is gone there is
// no token. The locked copy keeps it in being for the length of one question. An empty token
// counts as none.
vessel_feed::TokenSupplier token_saglayici(const MainWindow& w) {
    // Asked on the worker's thread before every request: it reads only the link, never the window.
    std::weak_ptr<store_link::StoreLink> link = w.store_link;
    return [link]() -> std::optional<std::string> {
        auto l = link.lock();
        if (!l) return std::nullopt;
        auto t = l->token();
        if (!t || t->empty()) return std::nullopt;
        return t;
    };
}

// Throws when the text is not a list instead of giving an empty one: the assignment in the caller
// then does not happen, and the id map keeps its last contents while the error is logged.
Json liste_oku(const QString& metin, const char* ne) {
    Json v = json_text::loads(metin.toStdString());
    if (!v.is_array()) throw std::runtime_error(std::string(ne) + " listesi bir JSON dizisi değil");
    return v;
}

Json kayit_haritasi(const Json& liste, Json* gecerli, const QString& etiket) {
    Json harita = Json::object();
    // The ordered object looks a key up by walking its entries: the index keeps a
    // list of thousands linear. A repeated key keeps its first place and takes the later record.
    auto& girdiler = harita.get_ref<Json::object_t&>();
    // Holds the position of each key in `girdiler`, and the two must grow together since entries
    // are appended without a lookup. With ids a, b, a the third record replaces the value at
    // position 0, so the map has two entries in the order a, b, while `gecerli` receives all three
    // records.
    std::unordered_map<std::string, std::size_t> yer;
    yer.reserve(liste.size());
    int atlanan = 0;
    for (const Json& k : liste) {
        const auto id = k.is_object() ? k.find("id") : k.end();
        if (!k.is_object() || id == k.end() || id->is_null()) {
            ++atlanan;
            continue;
        }
        std::string anahtar = values::text_of(*id);
        if (auto it = yer.find(anahtar); it != yer.end()) {
            (girdiler.begin() + static_cast<std::ptrdiff_t>(it->second))->second = k;
        } else {
            // The key is copied into the index before the next line moves it away, and size() is
            // read while it is still the position of the coming entry. Swapping the two lines
            // would break both.
            yer.emplace(anahtar, girdiler.size());
            girdiler.emplace_back(std::move(anahtar), k);
        }
        if (gecerli) gecerli->push_back(k);
    }
    if (atlanan) log().warning(etiket + ": " + QString::number(atlanan) + " kayıt atlandı (harita değil ya da id yok)");
    return harita;
}

}  // namespace live_feeds_internal

using live_feeds_internal::akis_threadini_bitir;
using live_feeds_internal::kayit_haritasi;
using live_feeds_internal::liste_oku;

namespace {

QString fr24_metni(const char* anahtar) {
    return QString::fromStdString(live_feeds::FR24_METIN().at(anahtar).get<std::string>());
}

std::optional<Json> bolge(const char* anahtar) {
    Json b = config::required(anahtar);
    if (!values::truthy(b)) return std::nullopt;
    return b;
}

// 360 aspect angles of 10 m² each.
Json varsayilan_rcs_modeli() {
    Json acilar = Json::object();
    // The angles are text keys, "0" to "359", because JSON object keys are strings.
    // _run_fr24_live_analysis uses this model when the chosen one is empty.
    for (int a = 0; a < 360; ++a) acilar[std::to_string(a)] = 10.0;
    return Json{{"model_idx", 0}, {"target_type", "FR24 Commercial Plane"}, {"base_rcs", 10.0}, {"angle_rcs", acilar}};
}

}  // namespace

Json LiveFeedsMixin::_fr24_varsayilan_rcs_modeli() { return varsayilan_rcs_modeli(); }

namespace {

// What the start and stop of one server feed (the web flights, the AIS vessels)
// name of it in the window; `ad` is the feed in the messages ("FR24", "AIS").
struct SunucuAkisi {
    const char* ad;
    // These are references to the window's own members, so the struct can be passed by value or
    // built as a temporary and the start and stop still write into the window.
    QPointer<QThread>& thread;
    QPointer<QObject>& worker;
    bool& aktif;
};

// The feed's worker on a thread of its own, wired to the window: its lists, its
// errors and status, the server's word that the service is off.
template <class Feed>
void akisi_baslat(MainWindow& w, SunucuAkisi akis, const char* thread_adi,
                  const std::function<typename Feed::Args()>& ayarlar, void (Feed::*liste_sinyali)(const QString&),
                  std::function<void(const QString&)> liste, void (MainWindow::*hata)(const QString&),
                  void (MainWindow::*durum)(const QString&), std::function<void(const QString&)> servis_kapali) {
    auto* thr = new QThread(&w);
    thr->setObjectName(thread_adi);
    akis.thread = thr;
    auto* f = new Feed(ayarlar());
    akis.worker = f;
    const std::string ad = akis.ad;
    // Points at the window's member, not at the parameter, which is gone when a signal arrives.
    // The filter thus compares each sender with the worker current at delivery: after a stop the
    // member is null, and after a restart it is another worker, so signals of the old one are
    // refused both times.
    QPointer<QObject>* yer = &akis.worker;
    // What a stopped worker had queued never reaches the window.
    live_feeds_internal::wire_feed(thr, f, &w, [yer](const QObject* o) { return *yer == o; })
        .on(liste_sinyali, std::move(liste))
        .on(&Feed::error,
            [&w, hata, onek = ad + " hata bildirimi: "](const QString& t) { guard::run(onek, [&] { (w.*hata)(t); }); })
        .on(&Feed::status_changed,
            [&w, durum, onek = ad + " durum bildirimi: "](const QString& t) { guard::run(onek, [&] { (w.*durum)(t); }); })
        .on(&Feed::servis_kapali, std::move(servis_kapali))
        .start(&Feed::start_tracking, (ad + " akışı başlatılamadı: ").c_str());
    // Set last, so an exception on the way leaves the feed marked as off and the start can be
    // tried again.
    akis.aktif = true;
}

// Stops the feed's worker and ends its thread (logging `uyari` when it overruns).
template <class Feed>
void akisi_durdur(SunucuAkisi akis, const QString& uyari) {
    // A direct call, ahead of the quit() in akis_threadini_bitir, so it does not wait for the
    // worker's event loop to become free.
    if (auto* f = qobject_cast<Feed*>(akis.worker.data())) f->stop_tracking();
    QThread* t = akis.thread.data();
    QObject* wk = akis.worker.data();
    // Cleared before the wait, while `t` and `wk` keep the objects: results still queued are
    // refused by the filter of akisi_baslat, and a new start finds empty places even when the old
    // thread is still ending.
    akis.worker = nullptr;
    akis.thread = nullptr;
    akis_threadini_bitir(t, wk, 2000, 1000, uyari);
    akis.aktif = false;
}

// The feed's status line in the status bar, hidden and emptied.
void durum_etiketini_sil(QLabel* etiket) {
    if (!etiket) return;
    etiket->hide();
    etiket->setText(QString());
}

}  // namespace


// ---- web flight feed: button, status bar, start and stop ----

void LiveFeedsMixin::_fr24_dugme_guncelle(bool ikon) {
    try {
        RibbonButton* b = win().btn_fr24_track;
        if (!b) return;
        const bool aktif = win().fr24_tracking_active;
        // The tooltip is built from the active flag and the last status, so both must be set
        // before this method is called. `ikon` false changes the tooltip alone, and a failure then
        // passes without a log line.
        const QString ipucu = live_feeds::fr24_ipucu(aktif, win()._fr24_son_durum);
        if (ikon) durum_dugmesi_guncelle(b, aktif, ipucu);
        else b->setToolTip(ipucu);
    } catch (...) {
        if (ikon) log().warning("FR24 düğmesi güncellenemedi: " + guard::current_what());
    }
}

void LiveFeedsMixin::_fr24_durum_mesaji(const QString& metin) {
    try {
        win().statusBar()->showMessage(metin, 6000);
    } catch (...) {
    }
}

void LiveFeedsMixin::_start_fr24_tracking() {
    MainWindow& w = win();
    if (!live_feeds_internal::yetkili()) {
        _fr24_dugme_guncelle();
        live_feeds_internal::kutu(&w, true, fr24_metni("yetki_baslik"), fr24_metni("yetki_yok"));
        return;
    }
    // A second worker would overwrite the pointers to the first, which could then no longer be
    // stopped.
    if (w.fr24_tracking_active) return;
    try {
        akisi_baslat<FlightWebFeed>(
            w, {"FR24", w.fr24_thread, w.fr24_worker, w.fr24_tracking_active}, "fr24",
            [&w] {
                // Runs on the window's thread while the feed is being built, so the window can be
                // read here; the token supplier it passes on holds only the store link. The
                // interval is requested within 1 to 86400, so the cast to int loses nothing.
                FlightWebFeed::Args a;
                a.bounds = bolge("FR24_DEFAULT_BOUNDS");
                a.update_interval_sec = static_cast<int>(config::required_whole("FR24_UPDATE_INTERVAL_SEC", 1, 86400));
                a.max_flights = config::required_whole("FR24_MAX_FLIGHTS", 0, 1000000);
                a.server_url = w._get_server_url();
                a.token = live_feeds_internal::token_saglayici(w);
                return a;
            },
            &FlightWebFeed::flights_updated, [this](const QString& j) { _on_fr24_flights_updated(j); },
            &MainWindow::_on_fr24_error, &MainWindow::_on_fr24_status,
            [this](const QString& t) { _on_sunucu_servisi_kapali("fr24", t); });
        w.page().toggle_fr24_layer(true);
        w._fr24_son_durum.reset();
        _fr24_dugme_guncelle();
        _fr24_durum_mesaji(fr24_metni("mesaj_basladi"));
        w._on_fr24_status("takip başlatıldı");
        log().info("FR24 takip başlatıldı");
    } catch (...) {
        const QString e = QString::fromStdString(guard::current_what());
        log().error("FR24 başlatma hatası: " + e);
        live_feeds_internal::kutu(&w, true, "FR24 Hatası", "Canlı uçuş takibi başlatılamadı:\n" + e);
    }
}

namespace {

// Stops the live run and takes its thread and worker out of their places, for the caller to end.
std::pair<QThread*, QObject*> canli_kosuyu_al(QPointer<QThread>& thr, QPointer<QObject>& worker) {
    // The thread is not waited for after stop() and may still be running when this returns.
    // Clearing the two places makes the filter in _run_fr24_live_analysis refuse a late result,
    // and the caller now has both objects and must dispose of them.
    if (worker)
        if (auto* m = qobject_cast<DetectionEngine*>(worker.data())) m->stop();
    const std::pair<QThread*, QObject*> alinan{thr.data(), worker.data()};
    thr = nullptr;
    worker = nullptr;
    return alinan;
}

}  // namespace

void LiveFeedsMixin::_fr24_canli_kosuyu_birak(int bekle_ms) {
    const auto [t, wk] = canli_kosuyu_al(_live_thr, _live_worker);
    // Cuts the terrain service's connections to this worker, so nothing more is sent to an object
    // about to be deleted.
    if (wk) QObject::disconnect(win().terrain_service(), nullptr, wk, nullptr);
    if (t || wk)
        akis_threadini_bitir(t, wk, bekle_ms, 0, "FR24 canlı analiz thread'i " + QString::number(bekle_ms) +
                                                     " ms içinde bitmedi; bitince silinecek");
}

void LiveFeedsMixin::_fr24_canli_kapat() {
    const auto [t, wk] = canli_kosuyu_al(_live_thr, _live_worker);
    if (t) {
        t->quit();
        if (!t->wait(QDeadlineTimer(3000))) {
            // Never destroyed with the window while it runs.
            bitince_sil(t, wk);
            return;
        }
    }
    // The thread has ended or there was none, so the worker can go directly. The thread object
    // stays: it is a child of the window and is deleted with it.
    delete wk;
}

void LiveFeedsMixin::_stop_fr24_tracking() {
    MainWindow& w = win();
    // Comes before the active check, so a live run is let go even when the feed itself is already
    // off.
    if (helpers::thread_calisiyor(_live_thr)) _fr24_canli_kosuyu_birak(1000);
    if (!w.fr24_tracking_active) return;
    try {
        akisi_durdur<FlightWebFeed>({"FR24", w.fr24_thread, w.fr24_worker, w.fr24_tracking_active},
                                    "FR24 thread did not finish within 2000ms; it is deleted once it ends");
        w.fr24_flights = Json::object();
        // Reset together with the map: otherwise the first list after a new start would resume the
        // analysis of the aircraft chosen before.
        fr24_live_analysis_id.reset();
        w.page().clear_fr24_flights();
        w.page().clear_fr24_live_detections();
        w._fr24_son_durum.reset();
        _fr24_dugme_guncelle();
        _fr24_durum_mesaji(fr24_metni("mesaj_durdu"));
        durum_etiketini_sil(w.lbl_fr24_status);
        log().info("FR24 takip durduruldu");
    } catch (...) {
        log().error("FR24 durdurma hatası: " + guard::current_what());
    }
}

// ---- web flight feed: each flight list ----

void LiveFeedsMixin::_on_fr24_flights_updated(const QString& flights_json) {
    MainWindow& w = win();
    try {
        const std::optional<QString> aid = fr24_live_analysis_id;
        const bool analiz = aid && !aid->isEmpty();
        bool zengin = false;
        // Three uses need more than the raw text: the analysis, the altitude display and a visible
        // search dock. A failed altitude check counts as switched off, so the list is still shown.
        try {
            zengin = _irtifa_zenginlestirme_etkin();
        } catch (...) {
            log().warning("FR24 irtifa gösterimi atlandı: " + guard::current_what());
        }
        const bool dock = w.search_dock && w.search_dock->isVisible();
        if (!analiz && !zengin && !dock) {
            // Nobody needs more than the id map: the worker's text goes to the page as it came.
            w.page().update_fr24_flights(flights_json.toStdString());
            // The page has its text before the parse, so records that the map leaves out still
            // reach it here. On the longer path below the page receives only records with an id.
            w.fr24_flights = kayit_haritasi(liste_oku(flights_json, "uçuş"), nullptr, "FR24");
            return;
        }
        Json liste = liste_oku(flights_json, "uçuş");
        if (zengin) {
            try {
                for (Json& u : liste)
                    if (u.is_object()) irtifa::fr24_izini_zenginlestir(u, &w.altimetre);
            } catch (...) {
                log().warning("FR24 irtifa gösterimi atlandı: " + guard::current_what());
            }
        }
        if (analiz) {
            for (Json& u : liste) {
                if (!u.is_object() || !u.contains("id") || u["id"].is_null()) continue;
                if (QString::fromStdString(values::text_of(u["id"])) == *aid) {
                    // Each list brings new records without the detection, so the last one is
                    // copied onto the analysed aircraft as long as it still fits. When it does
                    // not, null is written and the stored result is dropped, so a later list
                    // cannot bring it back.
                    if (!fr24_live_detection_result.is_null()) {
                        if (_tespit_hala_gecerli(fr24_live_detection_result, u)) {
                            u["live_det"] = fr24_live_detection_result;
                        } else {
                            u["live_det"] = nullptr;
                            fr24_live_detection_result = Json();
                        }
                    }
                    u["is_analyzed"] = true;
                    // Must follow live_det, because a note is written only when no detection
                    // stands beside it.
                    _fr24_notu_yaz(u);
                } else {
                    u["is_analyzed"] = false;
                }
            }
        }
        Json gecerli = Json::array();
        w.fr24_flights = kayit_haritasi(liste, &gecerli, "FR24");
        if (analiz) {
            const std::string k = aid->toStdString();
            // Each list offers the aircraft for a new run, which is turned down while the last is
            // still going. If the aircraft is absent its result is dropped but the chosen id
            // stays, so the analysis takes up again when it returns.
            if (w.fr24_flights.contains(k)) _run_fr24_live_analysis(w.fr24_flights[k]);
            else fr24_live_detection_result = Json();
        }
        w.page().update_fr24_flights(json_text::dumps(gecerli));
        if (dock) w.search_dock->update_flights(gecerli);
    } catch (...) {
        log().error("FR24 güncelleme hatası: " + guard::current_what());
    }
}

// ---- AIS vessel feed ----

void LiveFeedsMixin::_start_ais_tracking() {
    MainWindow& w = win();
    if (!live_feeds_internal::yetkili()) {
        // The marks are taken back by a timer event 10 ms later, not directly in this call. The
        // helper is created on first use and kept for later ones.
        QTimer::singleShot(10, &w, [this] {
            try {
                if (!ais_ogeleri_seam) ais_ogeleri_seam = live_seams::pencere_ais_ogeleri(win());
                if (ais_ogeleri_seam->var()) ais_ogeleri_seam->ais_isaretlerini_kaldir();
            } catch (...) {
                log().warning("AIS katman tiki geri alınamadı: " + guard::current_what());
            }
        });
        live_feeds_internal::kutu(&w, true, "Yetki Hatası", "Canlı deniz trafiği izleme başlatma yetkiniz yok.");
        return;
    }
    if (w.ais_tracking_active) return;
    try {
        akisi_baslat<VesselFeed>(
            w, {"AIS", w.ais_thread, w.vessel_feed, w.ais_tracking_active}, "ais",
            [&w] {
                VesselFeed::Args a;
                a.bounds = bolge("AIS_DEFAULT_BOUNDS");
                a.update_interval_sec = static_cast<int>(config::required_whole("AIS_UPDATE_INTERVAL_SEC", 1, 86400));
                a.max_vessels = config::required_whole("AIS_MAX_VESSELS", 0, 10000000);
                a.server_url = w._get_server_url();
                a.stale_seconds = config::get("AIS_STALE_SEC").value_or(Json(600));
                a.token = live_feeds_internal::token_saglayici(w);
                return a;
            },
            &VesselFeed::vessels_updated, [this](const QString& j) { _on_ais_vessels_updated(j); },
            &MainWindow::_on_ais_error, &MainWindow::_on_ais_status,
            [this](const QString& t) { _on_sunucu_servisi_kapali("ais", t); });
        w._on_ais_status("takip başlatıldı");
        log().info("AIS takip başlatıldı");
    } catch (...) {
        const QString e = QString::fromStdString(guard::current_what());
        log().error("AIS başlatma hatası: " + e);
        live_feeds_internal::kutu(&w, true, "AIS Hatası", "Canlı deniz trafiği takibi başlatılamadı:\n" + e);
    }
}

void LiveFeedsMixin::_stop_ais_tracking() {
    MainWindow& w = win();
    if (!w.ais_tracking_active) return;
    try {
        akisi_durdur<VesselFeed>({"AIS", w.ais_thread, w.vessel_feed, w.ais_tracking_active},
                                 "AIS thread 2000 ms içinde bitmedi; bitince silinecek");
        w.ais_vessels = Json::object();
        w.page().clear_ais_vessels();
        _sync_ais_checkboxes(false);
        durum_etiketini_sil(w.lbl_ais_status);
        log().info("AIS takip durduruldu");
    } catch (...) {
        log().error("AIS durdurma hatası: " + guard::current_what());
    }
}

void LiveFeedsMixin::_sync_ais_checkboxes(bool checked) {
    auto* d = qobject_cast<MapLayersDock*>(win().dck_layers);
    if (!d || !d->tree_layers) return;
    try {
        // Restores the tree's blocking state on every way out, a throw included.
        const QSignalBlocker kilit(d->tree_layers);
        // setCheckState makes the tree emit itemChanged; with its signals blocked, this change is
        // not taken for a tick by the user.
        const Qt::CheckState s = checked ? Qt::Checked : Qt::Unchecked;
        for (const auto& [k, item] : d->layer_items.entries())
            if (k.startsWith("ais:") && item) item->setCheckState(0, s);
        if (d->root_ais) d->root_ais->setCheckState(0, s);
    } catch (...) {
        log().warning("AIS katman tiki eşitlenemedi: " + guard::current_what());
    }
}

void LiveFeedsMixin::_on_ais_vessels_updated(const QString& vessels_json) {
    MainWindow& w = win();
    try {
        // The page takes the worker's text unparsed, before the list is checked. The dock below
        // gets the whole parsed list, records without an id included, since no filtered copy is
        // asked for.
        w.page().update_ais_vessels(vessels_json.toStdString());
        Json liste = liste_oku(vessels_json, "gemi");
        w.ais_vessels = kayit_haritasi(liste, nullptr, "AIS");
        if (w.search_dock && w.search_dock->isVisible()) w.search_dock->update_vessels(liste);
    } catch (...) {
        log().error("AIS güncelleme hatası: " + guard::current_what());
    }
}

// ---- live detection of one web-feed aircraft ----

void LiveFeedsMixin::toggle_fr24_live_analysis(const QString& flight_id) {
    try {
        MainWindow& w = win();
        if (!w.fr24_flights.is_object()) w.fr24_flights = Json::object();
        if (fr24_live_analysis_id && *fr24_live_analysis_id == flight_id) {
            fr24_live_analysis_id.reset();
            fr24_live_detection_result = Json();
            fr24_live_note.clear();
            // The marks are removed from the stored records because the page is redrawn from them
            // right below, without waiting for the next list. A run still under way is not stopped
            // here; if no aircraft is chosen when it ends, the page stays as it is.
            for (auto& [k, u] : w.fr24_flights.items()) {
                (void)k;
                if (!u.is_object()) continue;
                u["is_analyzed"] = false;
                u.erase("live_det");
                u.erase("live_note");
            }
            _fr24_sayfayi_guncelle();
            _etiket_gecici("🔴 FR24 Canlı Analiz durduruldu", "durduruldu");
            return;
        }
        if (!w.rcs_models.is_object() || w.rcs_models.empty()) {
            live_feeds_internal::kutu(&w, true, "Hata", "Sistemde yüklü RCS modeli bulunamadı.");
            return;
        }
        // Each profile by its name, as the ASTERIX card shows it, written out as
        // text; the model is found by its row, not by the text shown.
        QStringList adlar;
        std::vector<std::string> anahtarlar;
        for (auto it = w.rcs_models.begin(); it != w.rcs_models.end(); ++it) anahtarlar.push_back(it.key());
        std::sort(anahtarlar.begin(), anahtarlar.end());
        // The names are added in the order of the sorted keys, so a row number in one list is
        // valid in the other. With keys b, a the rows are a, b, and row 1 leads back to b.
        for (const auto& a : anahtarlar) adlar << values::shown(values::name_or_key(w.rcs_models[a], a));
        bool ok = false;
        const QString secim = QInputDialog::getItem(&w, "RCS Modeli Seçimi",
                                                    "'" + values::shown(flight_id) + "' uçuşu için RCS profilini seçin:",
                                                    adlar, 0, false, &ok);
        const qsizetype sira = adlar.indexOf(secim);
        // Up to here nothing has been changed, so cancelling the dialog leaves an analysis of
        // another aircraft going as before.
        if (!ok || secim.isEmpty() || sira < 0) return;
        fr24_live_analysis_id = flight_id;
        fr24_live_rcs_model = w.rcs_models.value(anahtarlar[std::size_t(sira)], Json());
        fr24_live_detection_result = Json();
        fr24_live_note.clear();
        _etiket_gecici("🟢 " + values::shown(flight_id) + " Canlı Analiz aktif", "Canlı Analiz aktif");
        const std::string k = flight_id.toStdString();
        // If a run for another aircraft is still going, this call starts nothing and a later
        // flight list starts the new one.
        if (w.fr24_flights.contains(k) && values::truthy(w.fr24_flights[k])) _run_fr24_live_analysis(w.fr24_flights[k]);
    } catch (...) {
        log().error("toggle_fr24_live_analysis hatası: " + guard::current_what());
    }
}

void LiveFeedsMixin::_run_fr24_live_analysis(const Json& flight_data) {
    try {
        MainWindow& w = win();
        if (!flight_data.is_object()) return;
        // A key that is absent, null, not a number or not finite gives nullopt. Returning an
        // optional keeps 0 a valid latitude, longitude or altitude.
        auto sayi = [&](const char* k) -> std::optional<double> {
            if (!flight_data.contains(k) || flight_data[k].is_null()) return std::nullopt;
            auto v = values::to_double(flight_data[k]);
            if (!v || !std::isfinite(*v)) return std::nullopt;
            return v;
        };
        const auto lat = sayi("lat"), lon = sayi("lon");
        if (!lat || !lon) return;
        // An aircraft without a usable altitude cannot be assessed: the engine would only fail.
        const auto alt = sayi("alt_m");
        if (!alt) return;
        Json radars = _canli_analiz_radarlari();
        if (radars.empty()) return;
        Json model = values::truthy(fr24_live_rcs_model) ? fr24_live_rcs_model : varsayilan_rcs_modeli();
        // One run at a time: a list arriving meanwhile starts nothing, and a later one tries again
        // with a newer position.
        if (helpers::thread_calisiyor(_live_thr)) return;
        // The single position becomes a path of two points at the same altitude, 0.00001 degrees
        // apart in each direction: latitude 40 gives 40 and 40.00001, about 1.1 m further north.
        Json yol = Json::array({Json{{"lat", *lat}, {"lon", *lon}, {"alt", *alt}},
                                Json{{"lat", *lat + 0.00001}, {"lon", *lon + 0.00001}, {"alt", *alt}}});
        detection_engine::Options o;
        const std::string id = values::text_of(flight_data.contains("id") ? flight_data["id"] : Json());
        o.route_name = "Live_FR24_" + id;
        o.obstacles = w.obstacles.is_array() ? w.obstacles : Json::array();
        if (_live_thr || _live_worker) _fr24_canli_kosuyu_birak(0);
        auto* thr = new QThread(&w);
        thr->setObjectName("fr24_canli");
        _live_thr = thr;
        // Copies: the window may edit the project while the run reads them.
        _fr24_live_radar_sayisi = radars.size();
        auto* motor = new DetectionEngine(std::move(radars), std::move(yol), std::move(model), o);
        _live_worker = motor;
        // Remembers which aircraft this run is for; by the time it ends the user may have chosen
        // another, and both end handlers compare the two.
        _fr24_live_run_id = QString::fromStdString(id);
        // A run let go earlier may still end later: only the current one's end counts.
        auto wiring = live_feeds_internal::wire_feed(thr, motor, &w,
                                                     [this](const QObject* o) { return _live_worker.data() == o; });
        wiring.on(&DetectionEngine::finished, [this](const Json& results) { _on_live_analysis_finished(results); })
            // A run that fails is released like one that finished, so later runs go on.
            .on(&DetectionEngine::error, [this](const QString& text) {
                log().error("FR24 canlı analiz hatası: " + text);
                const QString kosu = _fr24_live_run_id;
                _fr24_canli_kosuyu_birak(1000);
                if (!fr24_live_analysis_id || *fr24_live_analysis_id != kosu) return;
                fr24_live_note = live_feeds_internal::canli_hata_notu(text);
                if (win().fr24_flights.is_object() && win().fr24_flights.contains(kosu.toStdString())) {
                    _fr24_notu_yaz(win().fr24_flights[kosu.toStdString()]);
                    _fr24_sayfayi_guncelle();
                }
            });
        // Wired before start(), so the engine has its terrain link from its first step.
        terrain_wiring::wire_terrain(w, motor);
        wiring.start(&DetectionEngine::run, "FR24 canlı analiz başlatılamadı: ");
    } catch (...) {
        log().error("FR24_Live_Analysis başlatma hatası: " + guard::current_what());
    }
}

void LiveFeedsMixin::_on_live_analysis_finished(const Json& results) {
    try {
        MainWindow& w = win();
        const QString kosu = _fr24_live_run_id;
        // Released before the results are judged, so that each return below leaves the places free
        // for the next run.
        _fr24_canli_kosuyu_birak(1000);
        Json en_iyi;
        double en_iyi_snr = -std::numeric_limits<double>::infinity();
        bool snr_var = false;
        if (results.is_array())
            for (const Json& r : results) {
                std::optional<double> snr;
                if (r.is_object() && r.contains("snr"))
                    if (auto v = values::to_double(r["snr"]); v && !std::isnan(*v)) snr = *v;
                // The result with the highest SNR wins, and the first stands in until one with an
                // SNR turns up. For the values none, 4, 9, 9 the third entry is kept, as a tie
                // does not replace. NaN is dropped above because no "greater than" test against it
                // is true, so it could not be beaten once chosen.
                if (en_iyi.is_null() || (snr && (!snr_var || *snr > en_iyi_snr))) {
                    en_iyi = r;
                    if (snr) {
                        en_iyi_snr = *snr;
                        snr_var = true;
                    }
                }
            }
        if (!fr24_live_analysis_id || fr24_live_analysis_id->isEmpty()) {
            fr24_live_detection_result = en_iyi;
            return;
        }
        // A result belongs to the aircraft its run was started for, never to one switched on since.
        if (*fr24_live_analysis_id != kosu) return;
        fr24_live_detection_result = en_iyi;
        // A run that found nothing says so on the card.
        fr24_live_note = live_feeds_internal::canli_sonuc_notu(results, _fr24_live_radar_sayisi);
        for (auto& [k, u] : w.fr24_flights.items()) {
            (void)k;
            if (!u.is_object() || !u.contains("id")) throw std::runtime_error("uçuş kaydında id yok");
            if (QString::fromStdString(values::text_of(u["id"])) != *fr24_live_analysis_id) continue;
            u["live_det"] = fr24_live_detection_result;
            u["is_analyzed"] = true;
            _fr24_notu_yaz(u);
            break;
        }
        _fr24_sayfayi_guncelle();
    } catch (...) {
        log().error("FR24_Live render error: " + guard::current_what());
    }
}

void LiveFeedsMixin::_fr24_notu_yaz(Json& u) {
    // Why no run can give a detection is known before one starts.
    std::string not_ = fr24_live_note;
    const Json& alt = values::member(u, "alt_m");
    const auto m = alt.is_null() ? std::nullopt : values::to_double(alt);
    // Causes that rule out a run take precedence over the note of the last one, the lack of radars
    // before the lack of an altitude.
    if (_canli_analiz_radarlari().empty()) not_ = live_feeds_internal::CANLI_RADAR_YOK;
    else if (!m || !std::isfinite(*m)) not_ = live_feeds_internal::CANLI_IRTIFA_YOK;
    // The note is shown only in place of a detection. In the other cases it is erased, so an old
    // one does not stay on the card beside a new result.
    if (!not_.empty() && !values::member(u, "live_det").is_object()) u["live_note"] = not_;
    else u.erase("live_note");
}

void LiveFeedsMixin::_fr24_sayfayi_guncelle() {
    // Rebuilt from the id map for changes between two feed lists, such as the end of a run or
    // switching the analysis off. The page receives the full set of stored flights, not just the
    // changed one.
    Json liste = Json::array();
    if (win().fr24_flights.is_object())
        for (auto it = win().fr24_flights.begin(); it != win().fr24_flights.end(); ++it) liste.push_back(it.value());
    win().page().update_fr24_flights(json_text::dumps(liste));
}
