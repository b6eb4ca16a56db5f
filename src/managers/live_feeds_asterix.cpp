// The ASTERIX receiver's start and stop, its buttons and predicates, and the
// target picture each list of the receiver is spread into.

#include "managers/live_feeds.h"
#include "managers/live_feeds_internal.h"

#include "config.h"
#include "server/account_control.h"
#include "server/surveillance_reader.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/irtifa.h"
#include "utils/values.h"
#include "views/lookup_panel.h"
#include "views/surveillance_search.h"
#include "window/desk_shell.h"
#include "window/strip_widgets.h"

#include <QLabel>
#include <QStatusBar>
#include <QTime>

#include <chrono>

using live_feeds_internal::log;
using surveillance_reader::SurveillanceReader;

namespace {

// Runs one surveillance reader for the window and spreads each track list it emits. Starting
// builds the reader, connects its signals and marks tracking active; each list then passes through
// altitude enrichment, live analysis, the MSAW round, the search panel and the page, and last into
// asterix_targets. These steps share one lazily parsed tree, so what an earlier step writes into
// it is seen by the later ones. Stopping ends the reader first and then clears the state that was
// fed from it. asterix_tracking_active guards both ends: a start while active, or a stop while
// inactive, changes nothing.
QString metin(const char* anahtar) {
    return QString::fromStdString(live_feeds::ASTERIX_METIN().at(anahtar).get<std::string>());
}

// Decodes the receiver's text at most once per update, failure included.
class TekCozum {
public:
    explicit TekCozum(const QString& ts_json) : metin_(ts_json) {}
    // Hands out a mutable reference to the single parsed tree. After a failure each further call
    // throws the same text again, so every try block of the caller meets the error without a
    // second parse.
    Json& liste() {
        if (!denendi_) {
            // Set before the parse, so a text that throws is not tried again.
            denendi_ = true;
            try {
                veri_ = json_text::loads(metin_.toStdString());
                // Valid JSON of another kind, such as an object, counts as a failure too, and
                // callers may therefore iterate without checking.
                if (!veri_.is_array()) hata_ = "hedef listesi bir JSON dizisi değil";
            } catch (const std::exception& e) {
                hata_ = e.what();
            }
        }
        if (!hata_.empty()) throw std::runtime_error(hata_);
        return veri_;
    }

private:
    // A reference, not a copy: the text must outlive this object. It does in
    // _on_asterix_flights_updated, where both last for one call.
    const QString& metin_;
    bool denendi_ = false;
    Json veri_;
    std::string hata_;
};

}  // namespace

// ---- buttons, status bar and predicates ----

void LiveFeedsMixin::_asterix_dugme_guncelle(bool ikon) {
    MainWindow& w = win();
    std::vector<RibbonButton*> dugmeler;
    // Either button may be null. With neither present the tooltip is not even built.
    for (RibbonButton* b : {w.btn_asterix_run, w.btn_run_ast})
        if (b) dugmeler.push_back(b);
    if (dugmeler.empty()) return;
    const bool aktif = w.asterix_tracking_active;
    const QString ipucu = live_feeds::asterix_ipucu(aktif, _asterix_mod, w._asterix_son_durum, _asterix_son_veri);
    for (RibbonButton* b : dugmeler) {
        // The active state changes only on start and stop, so the refresh after each list passes
        // `ikon` false and touches the tooltip alone.
        if (ikon) durum_dugmesi_guncelle(b, aktif, ipucu);
        else b->setToolTip(ipucu);
    }
}

// Swallows every failure, because start and stop call it midway: a throw here would skip the label
// clean-up in stop, or report a failed start for a reader that is already running.
void LiveFeedsMixin::_asterix_durum_mesaji(const QString& metin) {
    try {
        win().statusBar()->showMessage(metin, 6000);
    } catch (...) {
    }
}

bool LiveFeedsMixin::_irtifa_zenginlestirme_etkin() const { return win().altimetre.etkin(); }

// A hidden dock still has to be fed while its filter is in force. True also implies that
// search_dock and its asterix_widget exist, which lets the list handler use the dock without a
// check of its own.
bool LiveFeedsMixin::_asterix_aramasi_beslenmeli() const {
    const SearchDockWidget* dock = win().search_dock;
    if (!dock || !dock->asterix_widget) return false;
    return dock->isVisible() || dock->asterix_widget->filtre_etkin();
}

// ---- start and stop ----

void LiveFeedsMixin::_start_asterix_tracking() {
    MainWindow& w = win();
    if (!live_feeds_internal::yetkili()) {
        live_feeds_internal::kutu(&w, true, "Yetki Hatası", "ASTERIX izleme başlatma yetkiniz yok.");
        return;
    }
    if (w.asterix_tracking_active) return;
    try {
        const std::optional<std::string> server_url = w._get_server_url();
        w.asterix_thread = nullptr;
        // The receiver asks for the token before every request, from its own thread:
        // it reads the link it was started with, so a renewed token there is used.
        std::weak_ptr<store_link::StoreLink> link = w.store_link;
        // Holds the link weakly, so the reader does not keep it alive. A link that is gone and a
        // link without a token both give an empty string.
        SurveillanceReader::TokenSupplier token = [link]() -> std::string {
            auto l = link.lock();
            if (!l) return {};
            auto t = l->token();
            return t ? *t : std::string();
        };
        auto* r = new SurveillanceReader(std::nullopt, std::nullopt, std::nullopt, server_url, std::nullopt,
                                         std::nullopt, token);
        w.surveillance_reader = r;
        // Becomes null when the reader is deleted, so `guncel` is false for a deleted reader as
        // well as for a replaced one, and no dangling pointer is compared.
        QPointer<SurveillanceReader> rp(r);
        // Lists still queued from a reader that was stopped meanwhile are dropped.
        auto guncel = [this, rp] { return rp && win().surveillance_reader == rp.data(); };
        // The window is the context object, so Qt runs the slot on the window's thread although
        // the reader emits from its own.
        QObject::connect(r, &SurveillanceReader::flights_updated, &w, [this, guncel](const QString& ts) {
            if (guncel()) _on_asterix_flights_updated(ts);
        });
        QObject::connect(r, &SurveillanceReader::error, &w, [this](const QString& text) {
            guard::run("ASTERIX hata kutusu: ", [&] { live_feeds_internal::kutu(&win(), true, "ASTERIX Hatası", text); });
        });
        QObject::connect(r, &SurveillanceReader::status_changed, &w, [this, guncel](const QString& text) {
            if (guncel()) guard::run("ASTERIX durum hatası: ", [&] { win()._on_asterix_status(text); });
        });
        QObject::connect(r, &SurveillanceReader::servis_kapali, &w, [this](const QString& text) {
            _on_sunucu_servisi_kapali("asterix", text);
        });
        // Started after all the connections are in place; a signal emitted before its connection
        // would be lost.
        r->start();
        // Set only once start() has returned. A throw above leaves the flag false, and a later
        // start is not turned away.
        w.asterix_tracking_active = true;
        const QString mod = server_url && !server_url->empty()
                                ? QString("sunucu")
                                : "UDP:" + QString::fromStdString(values::text_of(config::get("ASTERIX_UDP_PORT").value_or(Json())));
        _asterix_mod = mod;
        // Cleared before the button refresh below, whose tooltip would otherwise show the time and
        // count of the previous run.
        _asterix_son_veri = Json();
        w._on_asterix_status("dinleniyor (" + mod + ")");
        _asterix_dugme_guncelle();
        _asterix_durum_mesaji(metin("mesaj_basladi").replace("{}", mod));
        log().info("ASTERIX takip başlatıldı (mod: " + mod + ")");
    } catch (...) {
        const QString e = QString::fromStdString(guard::current_what());
        log().error("ASTERIX başlatma hatası: " + e);
        live_feeds_internal::kutu(&w, true, "ASTERIX Hatası", "Takibin başlatılmasında hata oluştu:\n" + e);
    }
}

void LiveFeedsMixin::_stop_asterix_tracking() {
    MainWindow& w = win();
    if (!w.asterix_tracking_active) return;
    try {
        // Gives null when no reader is held; the clearing below still runs.
        if (auto* r = qobject_cast<SurveillanceReader*>(w.surveillance_reader.data())) {
            // Watches the reader across stop_tracking(), after which `r` may already be deleted.
            // From here on only `rp` is tested and used.
            QPointer<SurveillanceReader> rp(r);
            // Bounded: a reader still in a request deletes itself when it ends.
            const bool bitti = r->stop_tracking();
            if (bitti && rp) {
                rp->deleteLater();
            } else if (rp && helpers::thread_calisiyor(QPointer<QThread>(rp.data()))) {
                // Blocks the window's thread for at most the configured time, 3000 ms by default,
                // and then goes on whether or not the reader has ended.
                rp->wait(QDeadlineTimer(config::get_int("THREAD_CLEANUP_TIMEOUT_MS", 3000)));
            }
        }
        // From here `guncel` is false for the old reader, so a list still queued cannot refill the
        // picture cleared below.
        w.surveillance_reader = nullptr;
        w.asterix_thread = nullptr;
        w.asterix_tracking_active = false;
        w.asterix_targets = Json::object();
        // The page's card goes with the tracks; the log says the analysis ended too.
        if (asterix_live_analysis_id && !asterix_live_analysis_id->isEmpty())
            log().info("ASTERIX canlı analiz bitti, takip durduruldu: " + *asterix_live_analysis_id);
        asterix_live_analysis_id.reset();
        asterix_live_detection_result = Json();
        _asterix_liste_sn = 0.0;
        w.page().clear_asterix_targets();
        _msaw_sifirla_gec();
        _teshis_seami().teshis_canli_temizle("asterix:");
        if (w.search_dock && w.search_dock->asterix_widget)
            w.search_dock->update_asterix(Json::array(), _teshis_seami()._teshis_canli_deposu());
        w._asterix_son_durum.reset();
        _asterix_son_veri = Json();
        _asterix_dugme_guncelle();
        _asterix_durum_mesaji(metin("mesaj_durdu"));
        if (w.lbl_asterix_status) {
            w.lbl_asterix_status->hide();
            w.lbl_asterix_status->setText(QString());
        }
        log().info("ASTERIX takip durduruldu");
    } catch (...) {
        log().error("ASTERIX durdurma hatası: " + guard::current_what());
    }
}

// ---- the target picture ----

void LiveFeedsMixin::_on_asterix_flights_updated(const QString& ts_json) {
    MainWindow& w = win();
    TekCozum cozum(ts_json);
    // True when the tree may differ from the received text; it selects which form the page gets at
    // the end.
    bool degisti = false;
    try {
        // A failure inside costs only the altitudes. Text that cannot be parsed is remembered by
        // `cozum` and stops the later steps as well.
        try {
            if (_irtifa_zenginlestirme_etkin()) {
                Json& liste = cozum.liste();
                for (Json& iz : liste)
                    if (iz.is_object()) irtifa::asterix_izini_zenginlestir(iz, &w.altimetre);
                degisti = true;
            }
        } catch (...) {
            log().warning("ASTERIX irtifa gösterimi atlandı: " + guard::current_what());
        }
        // After the altitudes: a follow reads the new tracks' heights as it read the old one's.
        if (asterix_live_analysis_id && !asterix_live_analysis_id->isEmpty()) {
            // Has no try of its own: a throw here skips MSAW, the search panel and the page for
            // this list, while the block that stores the targets still runs.
            _asterix_canli_analizi_isle(cozum.liste());
            degisti = true;
        }
        try {
            if (!msaw_seam) msaw_seam = live_seams::pencere_msaw(w);
            // A round also runs with the check switched off as long as a warning stands, so that
            // an old warning is still processed.
            if (msaw_seam->msaw_etkin() || msaw_seam->uyari_var()) _msaw_tur_gec(cozum.liste());
        } catch (...) {
            log().warning("MSAW denetimi atlandı: " + guard::current_what());
        }
        try {
            if (_asterix_aramasi_beslenmeli()) w.search_dock->update_asterix(cozum.liste(), _teshis_seami()._teshis_canli_deposu());
        } catch (...) {
            log().warning("ASTERIX arama paneli güncellenemedi: " + guard::current_what());
        }
        // Only a text that reads as a list reaches the page; unchanged, it goes as received.
        const Json& liste = cozum.liste();
        if (degisti)
            w.page().update_asterix_targets(liste);
        else
            w.page().update_asterix_targets(ts_json, liste);
    } catch (...) {
        log().error("ASTERIX JS güncelleme hatası: " + guard::current_what());
    }
    // Separate from the block above, so the targets are stored even if the page call threw.
    // Unreadable text throws again here and leaves the previous targets in place.
    try {
        const Json& liste = cozum.liste();
        Json yeni = Json::object();
        for (std::size_t i = 0; i < liste.size(); ++i) {
            const Json& iz = liste[i];
            if (!iz.is_object()) continue;
            // Keyed by the id's text, or by position when there is no id. Ids "A", none, "A" give
            // the keys "A" and "1", the last "A" winning, and the count below is then 2, not 3.
            const std::string anahtar = iz.contains("id") ? values::text_of(iz["id"]) : std::to_string(i);
            yeni[anahtar] = iz;
        }
        // Swapped in whole: tracks missing from the new list disappear, and a throw inside the
        // loop leaves the old map untouched.
        w.asterix_targets = std::move(yeni);
        // Seconds of the steady clock, meaningful only as a difference to another such reading and
        // unmoved by changes of the system time. The wall-clock time is kept separately in `saat`.
        _asterix_liste_sn = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        _asterix_son_veri = Json{{"saat", QTime::currentTime().toString("HH:mm:ss").toStdString()},
                                 {"iz", w.asterix_targets.size()}};
        _asterix_dugme_guncelle(false);
    } catch (...) {
        log().warning("ASTERIX hedefleri belleğe alınamadı: " + guard::current_what());
    }
}

void LiveFeedsMixin::_asterix_rcs_listesini_gonder() {
    try {
        std::vector<std::string> adlar;
        const Json& modeller = win().rcs_models;
        // When rcs_models is not an object the names stay empty, and an empty list is still sent.
        if (modeller.is_object())
            for (auto it = modeller.begin(); it != modeller.end(); ++it) adlar.push_back(it.key());
        std::sort(adlar.begin(), adlar.end());  // by code point in UTF-8 byte order
        // The card shows each profile by its name, as the route dialog does, and sends back its key.
        Json liste = Json::array();
        for (const auto& a : adlar) liste.push_back(Json{{"key", a}, {"name", values::name_or_key(modeller[a], a)}});
        win().page().set_rcs_models(liste);
    } catch (...) {
        log().warning("RCS profil listesi haritaya gönderilemedi: " + guard::current_what());
    }
}

// ---- identity and MSAW seams ----

void LiveFeedsMixin::_msaw_sifirla_gec() {
    if (!msaw_seam) msaw_seam = live_seams::pencere_msaw(win());
    msaw_seam->msaw_sifirla();
}
void LiveFeedsMixin::_msaw_tur_gec(const Json& izler) {
    if (!msaw_seam) msaw_seam = live_seams::pencere_msaw(win());
    msaw_seam->msaw_tur(izler);
}
live_seams::IdentitySeam& LiveFeedsMixin::_teshis_seami() {
    // Created on first use and then kept, so every caller works on the same seam.
    if (!teshis_seam) teshis_seam = live_seams::pencere_teshis(win());
    return *teshis_seam;
}
