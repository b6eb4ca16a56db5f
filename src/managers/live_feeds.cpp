// The live-feed frame: button texts, the chunker, the service-off reaction,
// the withdrawal without the right, and the feeds that are not in this build.

#include "managers/live_feeds.h"
#include "managers/live_feeds_internal.h"

#include "window/desk_shell.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "server/surveillance_reader.h"
#include "utils/values.h"
#include "utils/guard.h"
#include "utils/shown_text.h"
#include "utils/logger.h"

#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

namespace live_feeds {

// Builds the button hints from key-to-text tables, splits flight lists into size-limited chunks,
// and holds small helpers that the live analysis shares: the message box, the right check and the
// card notes. The LiveFeedsMixin part reaches the window through win() and stops feeds on two
// occasions: when a worker reports its service off, and when the user lacks the run_live_analysis
// right. Both paths go through the feeds' own _stop_ methods and catch a stop that throws, so the
// box or the remaining feeds still follow.
const Json& ASTERIX_METIN() {
    static const Json t = {
        {"baslik", "ASTERIX live radar data"},
        {"durum", "Status: {}"},
        {"calisiyor", "RUNNING"},
        {"durdu", "STOPPED"},
        {"kaynak", "Source: {}"},
        {"baglanti", "Connection: {}"},
        {"veri_yok", "No data received yet."},
        {"veri", "Last data: {saat} \u2014 {iz} tracks"},
        {"tikla_baslat", "Click to start."},
        {"tikla_durdur", "Click to stop."},
        {"mesaj_basladi", "ASTERIX tracking STARTED ({}) \u2014 tracks are coming to the map."},
        {"mesaj_durdu", "ASTERIX tracking STOPPED \u2014 tracks removed from the map."},
    };
    return t;
}

// Has no kaynak or veri entry, unlike the ASTERIX table, so a hint that needs those keys cannot be
// built from this one.
const Json& FR24_METIN() {
    static const Json t = {
        {"baslik", "Live flights (FR24)"},
        {"durum", "Status: {}"},
        {"calisiyor", "ON"},
        {"durdu", "OFF"},
        {"baglanti", "Last status: {}"},
        {"veri_yok", "No data received yet."},
        {"tikla_baslat", "Click to turn on."},
        {"tikla_durdur", "Click to turn off."},
        {"mesaj_basladi", "Live flights (FR24) ON \u2014 flights are coming to the map."},
        {"mesaj_durdu", "Live flights (FR24) OFF \u2014 flights removed from the map."},
        {"yetki_baslik", "Permission Error"},
        {"yetki_yok", "You do not have permission to start live flight tracking."},
    };
    return t;
}

namespace {
// A missing key is a programming error: at() throws.
QString metin(const Json& tablo, const char* anahtar) { return QString::fromStdString(tablo.at(anahtar).get<std::string>()); }
QString doldur(const Json& tablo, const char* anahtar, const QString& deger) {
    return metin(tablo, anahtar).replace("{}", deger);
}
bool var(const std::optional<QString>& s) { return s && !s->isEmpty(); }
}  // namespace

// Source, connection and data lines appear only while the feed runs, and an absent or empty mod or
// son_durum drops its line. A stopped feed gives three lines: title, status and click prompt.
QString asterix_ipucu(bool calisiyor, const std::optional<QString>& mod, const std::optional<QString>& son_durum,
                      const Json& son_veri) {
    const Json& T = ASTERIX_METIN();
    QStringList satirlar{metin(T, "baslik"), doldur(T, "durum", metin(T, calisiyor ? "calisiyor" : "durdu"))};
    if (calisiyor) {
        if (var(mod)) satirlar << doldur(T, "kaynak", *mod);
        if (var(son_durum)) satirlar << doldur(T, "baglanti", *son_durum);
        if (values::truthy(son_veri)) {
            QString v = metin(T, "veri");
            v.replace("{saat}", QString::fromStdString(values::text_of(son_veri.at("saat"))));
            v.replace("{iz}", QString::fromStdString(values::text_of(son_veri.at("iz"))));
            satirlar << v;
        } else {
            satirlar << metin(T, "veri_yok");
        }
    }
    satirlar << metin(T, calisiyor ? "tikla_durdur" : "tikla_baslat");
    return satirlar.join('\n');
}

QString fr24_ipucu(bool calisiyor, const std::optional<QString>& son_durum) {
    const Json& T = FR24_METIN();
    QStringList satirlar{metin(T, "baslik"), doldur(T, "durum", metin(T, calisiyor ? "calisiyor" : "durdu"))};
    if (calisiyor) satirlar << (var(son_durum) ? doldur(T, "baglanti", *son_durum) : metin(T, "veri_yok"));
    satirlar << metin(T, calisiyor ? "tikla_durdur" : "tikla_baslat");
    return satirlar.join('\n');
}

// Fills a chunk until the next flight would pass the limit, then opens a new one. With tavan_bayt
// 100 and three flights of 40 bytes each costs 42: two make 84, a third would make 126, so the
// result is a chunk of two and a chunk of one.
std::vector<Json> asterix_ucuslarini_parcala(const Json& ucuslar, long long tavan_bayt) {
    std::vector<Json> sonuc;
    Json parca = Json::array();
    long long boy = 0;
    for (const Json& ucus : ucuslar) {
        const long long olcu = static_cast<long long>(json_text::dumps(ucus).size()) + 2;
        // The empty check keeps a flight larger than the limit from pushing an empty chunk ahead
        // of itself; it goes in alone and the next flight closes its chunk.
        if (!parca.empty() && boy + olcu > tavan_bayt) {
            sonuc.push_back(std::move(parca));
            parca = Json::array();
            boy = 0;
        }
        parca.push_back(ucus);
        boy += olcu;
    }
    sonuc.push_back(std::move(parca));
    return sonuc;
}

}  // namespace live_feeds

namespace live_feeds_internal {

logging::Logger& log() { return applog::logger(); }

void kutu(QWidget* ebeveyn, bool uyari, const QString& baslik, const QString& metin) {
    QMessageBox box(uyari ? QMessageBox::Warning : QMessageBox::Information, baslik, metin, QMessageBox::Ok, ebeveyn);
    // Server, receiver and page texts are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool yetkili() { return account_control::account_control().has_permission("run_live_analysis"); }

// Returns an empty note when the run gave records; a null, non-array or empty result counts as no
// detection. radar_sayisi is the radar count of that run: 1 gives the single-radar sentence, 3
// gives "none of the 3 active radars".
std::string canli_sonuc_notu(const Json& results, std::size_t radar_sayisi) {
    if (results.is_array() && !results.empty()) return {};
    if (radar_sayisi == 1) return "No detection: the active radar does not detect it here";
    return "No detection: none of the " + std::to_string(radar_sayisi) + " active radars detects it here";
}

std::string canli_hata_notu(const QString& metin) {
    // The engine's text may quote a record's name: shown as text, on one line.
    const QString t = values::shown(metin.simplified());
    return "Analysis failed" + (t.isEmpty() ? std::string() : ": " + t.toStdString());
}

}  // namespace live_feeds_internal

using live_feeds_internal::log;

// The downcast holds only because the mixin is a base of MainWindow, so win() must not be used
// once the MainWindow part is destroyed, as in ~LiveFeedsMixin.
MainWindow& LiveFeedsMixin::win() { return static_cast<MainWindow&>(*this); }
const MainWindow& LiveFeedsMixin::win() const { return static_cast<const MainWindow&>(*this); }

std::optional<std::string> LiveFeedsMixin::_sunucu_oturum_token() const {
    if (!win().store_link) return std::nullopt;
    auto t = win().store_link->token();
    if (!t || t->empty()) return std::nullopt;
    return t;
}

// After four seconds the label is cleared only if it still contains kalirsa_sil. A start message
// followed two seconds later by a stop message is the usual case: the first timer finds other
// words and leaves the newer text alone. The QPointer covers a label deleted in the meantime.
void LiveFeedsMixin::_etiket_gecici(const QString& metin, const QString& kalirsa_sil) {
    QLabel* l = win().lbl_queue_status;
    if (!l) return;
    l->setTextFormat(Qt::PlainText);
    l->setText(metin);
    QPointer<QLabel> p(l);
    QTimer::singleShot(4000, &win(), [p, kalirsa_sil] {
        if (p && p->text().contains(kalirsa_sil)) p->clear();
    });
}

// ---- service switched off on the server ----

void LiveFeedsMixin::_on_sunucu_servisi_kapali(const QString& kaynak, const QString& mesaj) {
    guard::run("Servis kapalı bildirimi işlenemedi: ", [&] {
        log().warning(kaynak.toUpper() + ": sunucuda kapalı — " + mesaj);
        // A stop that throws is logged here, so the user still gets the box. A kaynak other than
        // these three stops nothing, but its message is shown too.
        try {
            if (kaynak == "fr24") _stop_fr24_tracking();
            else if (kaynak == "ais") _stop_ais_tracking();
            else if (kaynak == "asterix") _stop_asterix_tracking();
        } catch (...) {
            log().error(kaynak + " takibi durdurulamadı: " + QString::fromStdString(guard::current_what()));
        }
        live_feeds_internal::kutu(&win(), false, "Servis sunucuda kapalı", mesaj);
    });
}

// ---- withdrawal of the live functions without the right ----

QStringList LiveFeedsMixin::yetkisiz_canli_takipleri_durdur() {
    MainWindow& w = win();
    // Done before the right check, so it also applies when the new user may run live analysis.
    _ast_live_lift_said.reset();   // a new session hears the lift lines again
    if (live_feeds_internal::yetkili()) return {};
    QStringList durdu;
    if (asterix_live_analysis_id && !asterix_live_analysis_id->isEmpty()) _stop_asterix_live_analysis();
    struct Satir {
        const char* etiket;
        bool calisiyor;
        void (LiveFeedsMixin::*dur)();
    };
    // The running flags are read once here, before the first of these stops is called, so one stop
    // cannot change whether the next is attempted.
    const Satir tablo[] = {
        {"FR24", w.fr24_tracking_active, &LiveFeedsMixin::_stop_fr24_tracking},
        {"AIS", w.ais_tracking_active, &LiveFeedsMixin::_stop_ais_tracking},
        {"ASTERIX", w.asterix_tracking_active, &LiveFeedsMixin::_stop_asterix_tracking},
    };
    for (const Satir& s : tablo) {
        if (!s.calisiyor) continue;
        try {
            (this->*s.dur)();
            // Reached only when the stop returned, so a feed whose stop threw is logged but
            // missing from the returned names.
            durdu << s.etiket;
        } catch (...) {
            log().warning(QString(s.etiket) + " takibi durdurulamadı: " + QString::fromStdString(guard::current_what()));
        }
    }
    if (!ais_ogeleri_seam) ais_ogeleri_seam = live_seams::pencere_ais_ogeleri(w);
    if (ais_ogeleri_seam->var()) {
        ais_ogeleri_seam->ais_isaretlerini_kaldir();
        w.page().toggle_fr24_layer(false);
        // section(':', 1) keeps what follows the first colon, so a key "x:y" switches off layer
        // "y".
        for (const QString& k : ais_ogeleri_seam->ais_anahtarlari()) w.page().toggle_ais_layer(k.section(':', 1), false);
    }
    if (!durdu.isEmpty()) log().info("Yetkisiz kullanıcı: canlı takipler durduruldu (" + durdu.join(", ") + ")");
    return durdu;
}

