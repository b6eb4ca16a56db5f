// The window's side of the server's traffic simulator: batches on control
// workers, the connection state and the dock's refresh, the commands and their
// judgement, the manual flights (on the server, or in a local file while it is
// away), picking on the globe and the panel timer.

#include "managers/live_feeds.h"
#include "managers/live_feeds_internal.h"

#include "config.h"
#include "server/surveillance_reader.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/values.h"
#include "views/surveillance_panel.h"
#include "window/desk_shell.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <system_error>

using live_feeds_internal::log;
using sim_control_worker::AsterixControlWorker;
using sim_control_worker::SimulatorRequest;

namespace {

const char* const DOSYA_ADI = "asterix_manual_flights.json";

QString q(const std::string& s) { return QString::fromStdString(s); }

// The entry `key` of a result map's entry, or an empty map.
const Json& sonuc_girdisi(const Json& sonuc, const std::string& key) {
    // The function returns a reference, so the fallback has to outlive the call: one static empty
    // map serves each miss. An entry that is absent or not a map then reads as code 0 in kod_of.
    static const Json bos = Json::object();
    const Json& r = values::member(sonuc, key);
    return r.is_object() ? r : bos;
}

// The status code of one answer, with 0 for a code that is absent, not a number or not finite. The
// callers below take 0 to mean that the server was not reached. 200 and 200.0 both give 200, while
// the text "200" gives 0.
int kod_of(const Json& r) {
    const Json& c = values::member(r, "code");
    if (c.is_number_integer() || c.is_number_unsigned()) return c.get<int>();
    if (c.is_number_float() && std::isfinite(c.get<double>())) return int(c.get<double>());
    return 0;
}

// The data of a result; an empty map for missing or empty data.
Json veri_of(const Json& r) {
    const Json& d = values::member(r, "data");
    if (d.is_null() || (d.is_object() && d.empty())) return Json::object();
    return d;
}

// A map from the server that must be a map: anything else gives the defaults,
// with a warning naming what came.
Json harita_bekle(const Json& v, const char* ne) {
    if (v.is_object()) return v;
    log().warning(QString("ASTERIX: %1 bir nesne değil, varsayılanlar kullanıldı").arg(ne));
    return Json::object();
}

// A list under `key` of a server map: missing gives [], another shape [] with a warning.
Json liste_bekle(const Json& harita, const char* key, const char* ne) {
    const Json& v = values::member(harita, key);
    if (v.is_null()) return Json::array();
    if (v.is_array()) return v;
    log().warning(QString("ASTERIX: %1 bir liste değil, boş liste kullanıldı").arg(ne));
    return Json::array();
}

// Nested entries of a server map that must have a given shape: a wrong one is
// dropped (the reader's default then holds) with a warning.
void alt_bicimler(Json& harita, std::initializer_list<std::pair<const char*, bool>> beklenen, const char* ne) {
    for (const auto& [key, liste] : beklenen) {
        auto it = harita.find(key);
        if (it == harita.end() || it->is_null()) continue;
        // The flag beside a key chooses the shape: true wants a list, false a map. With
        // {"features", true}, a features entry holding text is erased, while a null one was
        // already left in place above.
        if (liste ? it->is_array() : it->is_object()) continue;
        log().warning(QString("ASTERIX: %1 içindeki '%2' beklenen biçimde değil, varsayılan kullanıldı").arg(ne, key));
        harita.erase(it);
    }
}

// A count of an import answer: a number as a whole number; anything else 0 with a warning.
long long sayi_of(const Json& data, const char* key) {
    const Json& v = values::member(data, key);
    if (v.is_null()) return 0;
    if (v.is_number()) {
        const double d = v.get<double>();
        if (std::isfinite(d)) return static_cast<long long>(d);
    }
    log().warning(QString("ASTERIX Import: '%1' bir sayı değil, 0 sayıldı").arg(key));
    return 0;
}

QString id_metni(const Json& ucus) {
    const Json& id = values::member(ucus, "id");
    return q(values::text_of(id));
}

// "MAN_" and six hexadecimal digits of a new random UUID, drawn again while `var` holds it.
QString yerel_id(const std::set<QString>& var) {
    for (;;) {
        // Id128 prints the UUID as 32 digits without dashes or braces. Six of them leave
        // 16,777,216 values, few enough for a repeat to be possible, hence the check against the
        // ids in use.
        const QString id = "MAN_" + QUuid::createUuid().toString(QUuid::Id128).left(6).toLower();
        if (!var.count(id)) return id;
    }
}

std::set<QString> idler(const Json& liste) {
    std::set<QString> s;
    for (const Json& r : liste)
        if (r.is_object() && r.contains("id")) s.insert(id_metni(r));
    return s;
}

// Whether the store exists but cannot be read; then `hata` says why.
bool okunamayan_depo(const QString& yol, QString& hata) {
    // An absent file is not an unreadable one: a first save may create it, so this answers false
    // and leaves `hata` untouched.
    if (!QFileInfo::exists(yol)) return false;
    const surveillance_panel::UcusDosyasi d = surveillance_panel::ucus_dosyasi_oku(yol);
    hata = d.okuma_hatasi;
    return !hata.isEmpty();
}

}  // namespace

// ---- manual flights offline store ----

QString LiveFeedsMixin::_asterix_yerel_ucus_yolu() const {
    const QString klasor = q(config::get_app_dir()) + QDir::separator() + "_data";
    QDir().mkpath(klasor);  // a failure shows at the read or the write
    return klasor + QDir::separator() + DOSYA_ADI;
}

// An absent, an unreadable and a wrongly shaped store all give an empty list, so the result alone
// cannot tell an empty store from a damaged one. A caller that writes the list back must ask
// depo_yazilamaz first, or it would replace an unreadable file with almost nothing.
Json LiveFeedsMixin::_asterix_yerel_ucuslari_oku() {
    try {
        const QString yol = _asterix_yerel_ucus_yolu();
        if (!QFileInfo::exists(yol)) return Json::array();
        const surveillance_panel::UcusDosyasi d = surveillance_panel::ucus_dosyasi_oku(yol);
        if (!d.okuma_hatasi.isEmpty()) {
            log().warning("ASTERIX yerel uçuş dosyası okunamadı: " + d.okuma_hatasi);
            return Json::array();
        }
        return d.liste.is_array() ? d.liste : Json::array();
    } catch (...) {
        log().warning("ASTERIX yerel uçuş dosyası okunamadı: " + q(guard::current_what()));
        return Json::array();
    }
}

bool LiveFeedsMixin::_asterix_yerel_ucuslari_yaz(const Json& ucuslar) {
    QString hata;
    try {
        const QString yol = _asterix_yerel_ucus_yolu();
        json_text::Style st;
        st.indent = 1;
        st.ensure_ascii = false;
        // The whole text is built before the file is touched, so a failure while serialising
        // leaves the store as it was. The list is wrapped as {"version": 1, "flights": [...]}, and
        // anything but a list is stored as an empty one.
        const std::string metin =
            json_text::dumps(Json{{"version", 1}, {"flights", ucuslar.is_array() ? ucuslar : Json::array()}}, st);
        // Beside the old file, on disk, then in its place: a reader sees the old file or the new one.
        helpers::write_file_whole(yol, metin, _asterix_yerel_yazim_kancasi);
    } catch (...) {
        hata = q(guard::current_what());
    }
    if (hata.isEmpty()) return true;
    log().warning("ASTERIX yerel uçuş dosyası yazılamadı: " + hata);
    return false;
}

// ---- batches, connection state, refresh ----

void LiveFeedsMixin::_surveillance_reader_calistir(const std::vector<SimulatorRequest>& istekler,
                                                   const std::function<void(const Json&)>& geri_cagirma) {
    // Each batch gets a worker thread of its own. `geri_cagirma` receives a map of answers by
    // request key, or null when there is no server address, the worker could not be built or the
    // batch failed. In the first two cases it runs before this method returns, so a caller must
    // have its state ready beforehand.
    MainWindow& w = win();
    // The callback runs once, and nothing it throws escapes into the event loop.
    auto once = std::make_shared<bool>(false);
    // The lambda is copied into two connections, so the flag is shared through a pointer; a plain
    // captured bool would let each copy fire once. It is set before the call, so a callback that
    // throws does not run again either.
    auto ilet = [once, geri_cagirma](const Json& sonuc) {
        if (*once) return;
        *once = true;
        guard::run("ASTERIX simülatör sonucu işlenemedi: ", [&] { geri_cagirma(sonuc); }, &log());
    };
    std::optional<std::string> url;
    try {
        url = w._get_server_url();
    } catch (...) {
        url.reset();
    }
    if (!url || url->empty()) {
        ilet(Json());
        return;
    }
    AsterixControlWorker* isci = nullptr;
    try {
        isci = new AsterixControlWorker(url, istekler, live_feeds_internal::token_saglayici(w),
                                        config::get_double("ASTERIX_API_TIMEOUT", 10.0));
    } catch (...) {
        log().warning("ASTERIX kontrol işçisi kurulamadı: " + q(guard::current_what()));
        ilet(Json());
        return;
    }
    _asterix_ctrl_workers.append(isci);
    // With the window as context object, the results are delivered on the window's thread and are
    // dropped if the window is gone. The connections are made before start(), so a quick answer
    // cannot slip past them.
    QObject::connect(isci, &AsterixControlWorker::finished_ok, &w, [ilet](const Json& s) { ilet(s); });
    QObject::connect(isci, &AsterixControlWorker::failed, &w, [ilet](const QString&) { ilet(Json()); });
    QPointer<AsterixControlWorker> p(isci);
    // The worker is itself the thread object, and destroying a running QThread is fatal. Deletion
    // therefore waits for QThread::finished and not for the result signals, which can arrive while
    // run() is still on its way out.
    QObject::connect(isci, &QThread::finished, &w, [this, p] {
        _asterix_ctrl_workers.removeAll(p);
        if (p) p->deleteLater();
    });
    isci->start();
}

// The first rule that matches decides. Null is offline; an active UDP reader gives udp even when
// no request got through; nothing but zero codes, or no entries, is offline; a single 401 or 403
// gives nopriv although others succeeded. Of the rest, status data with `features` and a config
// code other than 404 means server. For example, status 200 with features but config 404 gives
// legacy_server.
std::pair<QString, QString> LiveFeedsMixin::_asterix_baglanti_durumu(const Json& sonuc) const {
    const MainWindow& w = win();
    if (sonuc.is_null()) return {"offline", ""};
    auto* r = qobject_cast<surveillance_reader::SurveillanceReader*>(w.surveillance_reader.data());
    if (w.asterix_tracking_active && r && r->_udp_modunda.load()) return {"udp", ""};
    std::vector<int> kodlar;
    if (sonuc.is_object())
        for (const auto& [k, v] : sonuc.items()) kodlar.push_back(kod_of(v));
    bool hepsi_sifir = true;
    for (int c : kodlar) hepsi_sifir = hepsi_sifir && c == 0;
    if (hepsi_sifir) return {"offline", ""};
    for (int c : kodlar)
        if (c == 401 || c == 403) return {"nopriv", ""};
    const Json status_veri = veri_of(sonuc_girdisi(sonuc, "status"));
    const Json& config_r = sonuc_girdisi(sonuc, "config");
    if (status_veri.is_object() && status_veri.contains("features") && kod_of(config_r) != 404) return {"server", ""};
    return {"legacy_server", "sunucu güncellenmeli"};
}

namespace {

// The data of a refresh key: only a 200 answer counts.
Json yenileme_verisi(const Json& sonuc, const char* key) {
    const Json& r = sonuc_girdisi(sonuc, key);
    if (kod_of(r) != 200) return Json::object();
    return veri_of(r);
}

}  // namespace

void LiveFeedsMixin::_asterix_refresh() {
    AsterixDockWidget* dock = win().asterix_dock;
    if (!dock) return;
    // The answer may come after the dock is destroyed; the guarded pointer then reads null and the
    // callback stops.
    QPointer<AsterixDockWidget> dp(dock);
    // With refreshes 7 and 8 under way, 8 may answer first and set the shown number to 8; 7 is
    // then dropped because 7 < 8. The number is taken at the request, so it follows the order of
    // asking, not of answering.
    const quint64 no = ++_asterix_yenileme_no;
    const std::vector<SimulatorRequest> istekler = {
        {"status", "GET", "/api/asterix/status", std::nullopt},
        {"config", "GET", "/api/asterix/config", std::nullopt},
        {"flights", "GET", "/api/asterix/flights", std::nullopt},
        {"schedule", "GET", "/api/asterix/schedule?limit=200", std::nullopt},
        {"profile", "GET", "/api/asterix/profile", std::nullopt},
    };
    _surveillance_reader_calistir(istekler, [this, dp, no](const Json& sonuc) {
        // Refreshes end in any order: never show older data over newer.
        if (no < _asterix_yenileme_gosterilen) return;
        _asterix_yenileme_gosterilen = no;
        if (!dp) return;
        AsterixDockWidget& d = *dp;
        const auto [durum, detay] = _asterix_baglanti_durumu(sonuc);
        d.set_connection_state(durum, detay);
        if (sonuc.is_null() || durum == "offline") {
            d.update_manual_flights(_asterix_yerel_ucuslari_oku());
            return;
        }
        Json status = harita_bekle(yenileme_verisi(sonuc, "status"), "durum");
        alt_bicimler(status, {{"features", true}, {"counts", false}, {"clock", false}}, "durum");
        d.apply_status(status);
        // In the udp, nopriv and legacy_server states only the status is applied. Settings,
        // flights, schedule and profile keep what the dock last showed, since those answers may be
        // absent or refused.
        if (durum != "server") return;
        Json cfg = harita_bekle(yenileme_verisi(sonuc, "config"), "ayar");
        alt_bicimler(cfg, {{"traffic", false}, {"clock", false}}, "ayar");
        d.apply_config(cfg);
        // The server's interval is handed on to the running reader, so its polling follows the
        // setting shown in the dock. An absent value leaves the reader's own interval alone.
        if (const Json& aralik = values::member(cfg, "update_interval"); !aralik.is_null())
            _asterix_cekme_araligini_uygula(aralik);
        d.update_manual_flights(
            liste_bekle(harita_bekle(yenileme_verisi(sonuc, "flights"), "uçuş listesi"), "flights", "uçuşlar"));
        d.update_schedule(
            liste_bekle(harita_bekle(yenileme_verisi(sonuc, "schedule"), "tarife"), "schedule", "tarife"));
        d.update_profile(liste_bekle(harita_bekle(yenileme_verisi(sonuc, "profile"), "profil"), "profile", "profil"));
    });
}

// ---- commands ----

void LiveFeedsMixin::_asterix_gonder(const QString& yol, const Json& govde, const std::optional<QString>& basari_mesaji) {
    // One request under the key "istek", whose code picks the message below. A nonzero code below
    // 400 counts as success; it is logged, without a box, and only if the caller gave a text.
    const std::vector<SimulatorRequest> istek = {{"istek", "POST", yol.toStdString(), govde}};
    _surveillance_reader_calistir(istek, [this, basari_mesaji](const Json& sonuc) {
        MainWindow& w = win();
        const Json& r = sonuc_girdisi(sonuc, "istek");
        const int code = kod_of(r);
        if (code == 401 || code == 403) {
            live_feeds_internal::kutu(&w, true, "Yetki Hatası", "Bu işlem için sunucuda admin yetkisi gerekiyor.");
        } else if (code == 0) {
            live_feeds_internal::kutu(&w, true, "ASTERIX Sunucusu", "Sunucuya ulaşılamadı; ayar uygulanmadı.");
        } else if (code >= 400) {
            const Json data = veri_of(r);
            const Json& e = values::member(data, "error");
            live_feeds_internal::kutu(&w, true, "ASTERIX Hatası", e.is_null() ? "Bilinmeyen hata" : q(values::text_of(e)));
        } else if (basari_mesaji && !basari_mesaji->isEmpty()) {
            log().info("ASTERIX: " + *basari_mesaji);
        }
        // Runs after a refusal too, so that the dock is brought back to the server's state and not
        // left on a change that was turned down.
        _asterix_refresh();
    });
}

void LiveFeedsMixin::_on_asterix_sim_toggled(bool calistir) {
    (void)calistir;  // the receiver's own flag decides: start when stopped, stop when running
    guard::run("ASTERIX başlat/durdur hatası: ", [&] { win().toggle_asterix_tracking(); }, &log());
    // The refresh reads the tracking flag and the UDP mode as they stand 1200 ms after the toggle,
    // not at the click. It needs a guard of its own because the one above has long returned when
    // the timer fires.
    QTimer::singleShot(1200, &win(), [this] { guard::run("ASTERIX yenileme hatası: ", [&] { _asterix_refresh(); }, &log()); });
}

void LiveFeedsMixin::_on_asterix_config_changed(const Json& delta) {
    guard::run("ASTERIX ayar hatası: ", [&] {
        if (!delta.is_object() || delta.empty()) return;
        // The local reader takes the new interval at once, before the server has accepted it. The
        // contains test is required: operator[] with an absent key on a const Json is undefined.
        if (delta.contains("update_interval")) _asterix_cekme_araligini_uygula(delta["update_interval"]);
        _asterix_gonder("/api/asterix/config", Json(delta), "ayar uygulandı: " + q(json_text::dumps(delta, {.ensure_ascii = false})));
    }, &log());
}

bool LiveFeedsMixin::_asterix_cekme_araligini_uygula(const Json& saniye) {
    auto* r = qobject_cast<surveillance_reader::SurveillanceReader*>(win().surveillance_reader.data());
    if (!r) return false;
    return r->set_poll_interval(saniye);
}

void LiveFeedsMixin::_on_asterix_clock_changed(const QString& baslangic, double hiz) {
    guard::run("ASTERIX saat hatası: ", [&] {
        _asterix_gonder("/api/asterix/clock", Json{{"start", baslangic.toStdString()}, {"speed", double(hiz)}},
                        QString("sanal saat güncellendi"));
    }, &log());
}

void LiveFeedsMixin::_on_asterix_rebuild(long long tohum) {
    guard::run("ASTERIX tarife hatası: ", [&] {
        // Cleared before the answer, whatever it will be.
        win().page().clear_asterix_targets();
        _msaw_sifirla_gec();
        _teshis_seami().teshis_canli_temizle("asterix:");
        _asterix_gonder("/api/asterix/rebuild", Json{{"seed", tohum}}, QString("tarife yeniden üretildi"));
    }, &log());
}

void LiveFeedsMixin::_on_asterix_reset(const QString& kapsam) {
    guard::run("ASTERIX sıfırlama hatası: ", [&] {
        _asterix_gonder("/api/asterix/reset", Json{{"scope", kapsam.toStdString()}}, "sıfırlandı: " + kapsam);
    }, &log());
}

// ---- manual flight upkeep ----

namespace {

// Tells only whether an address is configured, not whether the server answers. With an address
// set, a change goes to the server even when it is down: the user gets the error box and the local
// file is not touched.
bool sunucu_var(const MainWindow& w) {
    try {
        auto u = w._get_server_url();
        return u && !u->empty();
    } catch (...) {
        return false;
    }
}

// A store that exists but cannot be read is never overwritten: the change is refused.
bool depo_yazilamaz(LiveFeedsMixin& m, QWidget* ebeveyn) {
    const QString yol = m._asterix_yerel_ucus_yolu();
    QString hata;
    // Must run before the list is read, because _asterix_yerel_ucuslari_oku turns an unreadable
    // store into an empty list. True means that the user has been told and the caller has to stop.
    if (!okunamayan_depo(yol, hata)) return false;
    log().warning("ASTERIX yerel uçuş dosyası okunamadı: " + hata);
    live_feeds_internal::kutu(ebeveyn, true, "ASTERIX Yerel Kayıt",
                              "Yerel uçuş dosyası okunamadı; değişiklik yapılmadı ve dosya korunuyor:\n" + yol + "\n\n" + hata);
    return true;
}

}  // namespace

void LiveFeedsMixin::_on_asterix_flight_saved(const Json& ucus) {
    guard::run("ASTERIX uçuş kaydı hatası: ", [&] {
        MainWindow& w = win();
        if (!ucus.is_object()) return;
        if (sunucu_var(w)) {
            const bool var = values::truthy(values::member(ucus, "id"));
            _asterix_gonder(var ? "/api/asterix/flights/update" : "/api/asterix/flights/add", ucus,
                            QString("uçuş kaydedildi"));
            return;
        }
        if (depo_yazilamaz(*this, &w)) return;
        Json liste = _asterix_yerel_ucuslari_oku();
        QString uid = values::is_blank(values::member(ucus, "id")) ? QString() : id_metni(ucus);
        Json kayit = ucus;
        if (uid.isEmpty()) {
            uid = yerel_id(idler(liste));
            kayit["id"] = uid.toStdString();
        }
        // A match is replaced where it stands, so the order of the list stays the same after an
        // edit; without a match the record goes to the end. Only the first entry with the id is
        // replaced.
        bool yerinde = false;
        for (Json& r : liste) {
            if (r.is_object() && r.contains("id") && id_metni(r) == uid) {
                r = kayit;
                yerinde = true;
                break;
            }
        }
        if (!yerinde) liste.push_back(kayit);
        _asterix_yerel_ucuslari_yaz(liste);
        if (w.asterix_dock) {
            w.asterix_dock->update_manual_flights(liste);
            w.asterix_dock->set_connection_state("offline", "uçuş yerel olarak kaydedildi");
        }
    }, &log());
}

void LiveFeedsMixin::_on_asterix_flight_deleted(const QString& fid) {
    guard::run("ASTERIX uçuş silme hatası: ", [&] {
        MainWindow& w = win();
        if (sunucu_var(w)) {
            _asterix_gonder("/api/asterix/flights/delete", Json{{"id", fid.toStdString()}}, QString("uçuş silindi"));
            return;
        }
        if (depo_yazilamaz(*this, &w)) return;
        // The remaining flights are collected into a new list. Unlike saving, this takes out every
        // entry with the id, and entries without an id or of another shape are kept as they are.
        Json kalan = Json::array();
        for (const Json& r : _asterix_yerel_ucuslari_oku())
            if (!(r.is_object() && r.contains("id") && id_metni(r) == fid)) kalan.push_back(r);
        _asterix_yerel_ucuslari_yaz(kalan);
        if (w.asterix_dock) w.asterix_dock->update_manual_flights(kalan);
    }, &log());
}

void LiveFeedsMixin::_on_asterix_flights_import(const Json& ucuslar, bool uzerine_yaz) {
    guard::run("ASTERIX içe aktarma hatası: ", [&] {
        MainWindow& w = win();
        Json F = Json::array();
        if (ucuslar.is_array())
            for (const Json& u : ucuslar)
                if (u.is_object()) F.push_back(u);
        if (!sunucu_var(w)) {
            _asterix_yerel_ice_aktar(F, uzerine_yaz);
            return;
        }
        const long long tavan = config::get_int("ASTERIX_ICE_AKTARMA_PARCA_BAYT", 262144);
        const std::vector<Json> parcalar = live_feeds::asterix_ucuslarini_parcala(F, tavan);
        std::vector<SimulatorRequest> istekler;
        // Only the first part may carry replace: with three parts the flags are true, false,
        // false. Were it set on a later one, that part would wipe out the flights the earlier ones
        // had just brought in. This also relies on the parts being handled in list order.
        for (std::size_t i = 0; i < parcalar.size(); ++i)
            istekler.push_back({"parca_" + std::to_string(i), "POST", "/api/asterix/flights/import",
                                Json{{"flights", parcalar[i]}, {"replace", i == 0 && uzerine_yaz}}});
        const std::size_t ucus_sayisi = F.size();
        // The answer can come after this method has returned, so the requests are captured by
        // copy. They are needed again: their keys find the answers and their bodies tell how many
        // flights a refused part held.
        _surveillance_reader_calistir(istekler, [this, istekler, ucus_sayisi](const Json& sonuc) {
            long long eklenen = 0, guncellenen = 0, atlanan = 0;
            QStringList hatalar;
            for (const SimulatorRequest& r : istekler) {
                const Json& g = sonuc_girdisi(sonuc, r.key);
                const int code = kod_of(g);
                const Json data = veri_of(g);
                if (code >= 200 && code < 300) {
                    // Any success answer carries its counts.
                    eklenen += sayi_of(data, "added");
                    guncellenen += sayi_of(data, "updated");
                    atlanan += sayi_of(data, "skipped");
                } else if (code == 401 || code == 403) {
                    hatalar << "admin privileges required";
                } else if (code == 0) {
                    hatalar << "server unreachable";
                } else {
                    const Json& e = values::member(data, "error");
                    hatalar << (values::truthy(e) ? q(values::text_of(e)) : QString("HTTP %1").arg(code));
                    // A refused part of 40 flights adds 40 to the skipped count. Parts that failed
                    // for lack of rights or of a connection appear in the error list only. The
                    // body can be dereferenced because each request built above has one.
                    atlanan += static_cast<long long>(values::member(*r.body, "flights").size());
                }
            }
            const QString ozet = QString("Added: %1\nUpdated: %2\nSkipped: %3").arg(eklenen).arg(guncellenen).arg(atlanan);
            MainWindow& w = win();
            // One failed part is enough for the warning. It quotes the first error only, while the
            // totals still include the parts that went through.
            if (!hatalar.isEmpty()) {
                live_feeds_internal::kutu(&w, true, "ASTERIX Import",
                                          QString("%1 of %2 parts could not be imported: %3\n\n%4")
                                              .arg(hatalar.size())
                                              .arg(istekler.size())
                                              .arg(hatalar.first(), ozet));
            } else {
                log().info(QString("ASTERIX: %1 uçuş içe aktarıldı (%2 parça) — eklenen %3, güncellenen %4, atlanan %5")
                               .arg(ucus_sayisi)
                               .arg(istekler.size())
                               .arg(eklenen)
                               .arg(guncellenen)
                               .arg(atlanan));
                live_feeds_internal::kutu(&w, false, "ASTERIX Import",
                                          QString("%1 flights imported.\n\n%2").arg(ucus_sayisi).arg(ozet));
            }
            _asterix_refresh();
        });
    }, &log());
}

void LiveFeedsMixin::_asterix_yerel_ice_aktar(const Json& ucuslar, bool uzerine_yaz) {
    guard::run("ASTERIX yerel içe aktarma hatası: ", [&] {
        MainWindow& w = win();
        // Even an overwrite is refused: the unreadable file may hold flights the user still wants.
        if (depo_yazilamaz(*this, &w)) return;
        Json taban = uzerine_yaz ? Json::array() : _asterix_yerel_ucuslari_oku();
        // Maps an id to its position in `taban`, so a repeated id replaces instead of adding. With
        // [A, B] stored and B2, C, C2 coming in, where the number marks a later version of the
        // same id, B2 takes position 1, C is appended at 2 and C2 replaces it: [A, B2, C2].
        std::map<QString, std::size_t> dizin;
        for (std::size_t i = 0; i < taban.size(); ++i)
            if (taban[i].is_object() && !values::is_blank(values::member(taban[i], "id"))) dizin[id_metni(taban[i])] = i;
        std::set<QString> kullanilan = idler(taban);
        for (const Json& u : ucuslar) {
            if (!u.is_object()) continue;
            QString uid = values::is_blank(values::member(u, "id")) ? QString() : id_metni(u);
            if (uid.isEmpty()) uid = yerel_id(kullanilan);
            kullanilan.insert(uid);
            Json kayit = u;
            kayit["id"] = uid.toStdString();
            if (auto it = dizin.find(uid); it != dizin.end()) {
                taban[it->second] = kayit;
            } else {
                // The size before push_back is the index the new record is about to get; the two
                // lines cannot be swapped.
                dizin[uid] = taban.size();
                taban.push_back(kayit);
            }
        }
        if (!_asterix_yerel_ucuslari_yaz(taban)) {
            live_feeds_internal::kutu(&w, true, "ASTERIX Import", "Flights could not be written to the local file.");
            return;
        }
        if (w.asterix_dock) {
            w.asterix_dock->update_manual_flights(taban);
            w.asterix_dock->set_connection_state("offline", "flights imported locally");
        }
    }, &log());
}

// ---- panel button, picking, preview, timer ----

void LiveFeedsMixin::_sync_asterix_button(bool gorunur) {
    QAbstractButton* b = win().btn_toggle_asterix_panel;
    if (!b) return;
    if (b->isChecked() != gorunur) b->setChecked(gorunur);
}

void LiveFeedsMixin::_on_asterix_pick_point(const QString& hangi) {
    // Kept until on_asterix_point_picked uses it, and handed back to the dock unchanged. Asking
    // for another point before the click simply replaces the target.
    _asterix_nokta_hedefi = hangi;
    try {
        win().page().start_drawing("point");
        win().statusBar()->showMessage("Haritada waypoint noktasını seçin...", 5000);
    } catch (...) {
        log().warning("ASTERIX nokta seçimi başlatılamadı: " + q(guard::current_what()));
    }
}

void LiveFeedsMixin::_on_asterix_draw_route() {
    try {
        win().page().start_drawing("route");
        win().statusBar()->showMessage("Uçuş profili: haritada sol tıkla waypoint ekleyin, sağ tıkla bitirin.", 10000);
    } catch (...) {
        log().warning("ASTERIX rota çizimi başlatılamadı: " + q(guard::current_what()));
    }
}

void LiveFeedsMixin::on_asterix_point_picked(double lat, double lon) {
    guard::run("ASTERIX nokta seçimi işlenemedi: ", [&] {
        AsterixDockWidget* dock = win().asterix_dock;
        // A point that arrives without a pending target is ignored, so one drawn for another
        // purpose does not land in the dock.
        if (!_asterix_nokta_hedefi || _asterix_nokta_hedefi->isEmpty() || !dock) return;
        const QString hedef = *_asterix_nokta_hedefi;
        dock->set_picked_point(hedef, lat, lon);
        // Cleared only after the dock has taken the point, so one request fills one target and the
        // next point drawn is not taken for it.
        _asterix_nokta_hedefi.reset();
    }, &log());
}

void LiveFeedsMixin::_on_asterix_waypoints_changed(const Json& noktalar) {
    try {
        const Json liste = noktalar.is_array() ? noktalar : Json::array();
        win().page().show_asterix_route_preview(liste);
    } catch (...) {
        log().warning("ASTERIX rota önizlemesi çizilemedi: " + q(guard::current_what()));
    }
}

void LiveFeedsMixin::on_asterix_route_picked(const Json& noktalar) {
    guard::run("ASTERIX rota işlenemedi: ", [&] {
        AsterixDockWidget* dock = win().asterix_dock;
        // An empty route is ignored rather than passed on, so a drawing ended without points does
        // not replace the waypoints in the dock.
        if (!dock || !noktalar.is_array() || noktalar.empty()) return;
        dock->set_route_points(noktalar);
        try {
            win().statusBar()->showMessage(QString("%1 waypoint uçuş profiline yazıldı.").arg(noktalar.size()), 5000);
        } catch (...) {
        }
    }, &log());
}

void LiveFeedsMixin::_asterix_timer_kur() {
    if (_asterix_timer) return;
    auto* t = new QTimer(&win());
    _asterix_timer = t;
    // The test below is written as !(sn > 0) so that NaN, for which sn > 0 is false, also falls
    // back to 5 seconds.
    double sn = config::get_double("ASTERIX_PANEL_REFRESH_SEC", 5.0);
    // A period of zero would make an idle window poll without pause.
    if (!(sn > 0) || !std::isfinite(sn)) sn = 5.0;
    // A day at most: beyond that the milliseconds would not fit an int.
    sn = std::min(sn, 86400.0);
    // 2.5 seconds become 2500 ms, and the upper bound of a day gives 86,400,000, well under the
    // int limit of 2,147,483,647.
    t->setInterval(int(sn * 1000.0));
    QObject::connect(t, &QTimer::timeout, &win(), [this] { _asterix_timer_tetik(); });
    t->start();
}

void LiveFeedsMixin::_asterix_timer_tetik() {
    guard::run("ASTERIX panel yenileme hatası: ", [&] {
        AsterixDockWidget* dock = win().asterix_dock;
        // A hidden dock sends no requests; the timer keeps running, so refreshes resume at the
        // next tick once it is shown.
        if (dock && dock->isVisible()) _asterix_refresh();
    }, &log());
}
