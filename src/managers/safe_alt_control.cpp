/*
 * Checks tracks round by round against terrain height and turns those too low into log lines,
 * history entries and a list for the globe. A round asks a worker for heights not yet cached and
 * goes straight on to evaluate with those it has. The worker's answer comes back on the window's
 * thread, fills the cache and evaluates the same candidates again. Caches, warnings in force and
 * last candidates belong to the window's thread; the worker touches none of them. Rounds and the
 * switch create this state on first use.
 */
#include "managers/safe_alt_control.h"

#include "analysis/sightline_runner.h"
#include "config.h"
#include "managers/baro_control.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "window/desk_shell.h"
#include "window/strip_widgets.h"

#include <QSignalBlocker>
#include <QStatusBar>

#include <chrono>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace safe_alt_control {

logging::Logger& log() { return logging::getLogger("managers.safe_alt_control"); }

// A bare {} is filled by a plain replace, named placeholders such as {pay} by name. A key renamed
// only here makes at() throw; a renamed placeholder stays visible in the text.
const std::map<std::string, QString> MSAW_METIN = {
    {"baslik", "MSAW — minimum safe altitude warning"},
    {"durum", "Status: {}"},
    {"acik", "ON"},
    {"kapali", "OFF"},
    {"aciklama",
     "Alerts with sound, card and map marker when an ASTERIX track is lower than {pay} ft above the terrain below "
     "it; logged in the alert history.\nTracks within {nm} NM of an aerodrome and slower than {kt} kt are exempt."},
    {"tur_yok", "No ASTERIX data checked yet (start the ASTERIX station)."},
    {"tur", "Last round: {iz} tracks checked, terrain read for {arazili}, {ikaz} alert(s)."},
    {"arazi_yok", "⚠ Terrain could not be read for {n} track(s) — they are not checked (no DEM?)."},
    {"arazi_disi", "⚠ {n} track(s) are outside the terrain data — they are not checked."},
    {"tikla_ac", "Click to turn on."},
    {"tikla_kapa", "Click to turn off."},
    {"mesaj_ac", "MSAW alert ON — tracks lower than {pay} ft above terrain will be alerted."},
    {"mesaj_kapa", "MSAW alert OFF — no terrain proximity alerts will be given."},
};

namespace {

QString metin(const char* k) { return MSAW_METIN.at(k); }

QString doldur(QString t, std::initializer_list<std::pair<const char*, QString>> yerler) {
    for (const auto& [ad, deger] : yerler) t.replace(QString("{%1}").arg(QLatin1String(ad)), deger);
    return t;
}

QString sayi_metni(const Json& v) {
    const auto d = values::to_double(v);
    return d ? QString::number(static_cast<long long>(*d)) : QString::fromStdString(values::text_of(v));
}

}  // namespace

// Asked from config on every call; nothing is held here. The general format drops trailing zeros,
// so 5.0 shows as 5 and 2.5 as 2.5.
Ayar _ayar() {
    return Ayar{config::get_int("MSAW_PAY_FT", 500),
                QString::fromStdString(values::format_g(config::get_double("MSAW_MEYDAN_MUAF_NM", 5.0), 6)),
                config::get_int("MSAW_ASGARI_HIZ_KT", 50)};
}

QString msaw_ipucu(bool etkin, const Json& son_tur) {
    const Ayar a = _ayar();
    QStringList satirlar;
    satirlar << metin("baslik");
    satirlar << QString(metin("durum")).replace("{}", etkin ? metin("acik") : metin("kapali"));
    satirlar << doldur(metin("aciklama"),
                       {{"pay", QString::number(a.pay)}, {"nm", a.nm}, {"kt", QString::number(a.kt)}});
    if (etkin) {
        if (son_tur.is_object() && !son_tur.empty()) {
            const Json& iz = values::member(son_tur, "iz");
            const Json& arazili = values::member(son_tur, "arazili");
            satirlar << doldur(metin("tur"), {{"iz", sayi_metni(iz)},
                                              {"arazili", sayi_metni(arazili)},
                                              {"ikaz", sayi_metni(values::member(son_tur, "ikaz"))}});
            // Tracks off the raster are not a reading fault: said apart from those that could not be read.
            const double disi = values::to_double(values::member(son_tur, "raster_disi")).value_or(0);
            // Tracks neither read nor off the raster: 40 checked, 35 with terrain and 3 off the
            // raster leave 2 unread. A summary without raster_disi counts it as 0.
            const double eksik =
                values::to_double(iz).value_or(0) - values::to_double(arazili).value_or(0) - std::max(disi, 0.0);
            if (disi > 0) satirlar << doldur(metin("arazi_disi"), {{"n", QString::number(static_cast<long long>(disi))}});
            if (eksik > 0) satirlar << doldur(metin("arazi_yok"), {{"n", QString::number(static_cast<long long>(eksik))}});
        } else {
            satirlar << metin("tur_yok");
        }
    }
    satirlar << (etkin ? metin("tikla_kapa") : metin("tikla_ac"));
    return satirlar.join('\n');
}

Json arazi_oku(const Json& noktalar) {
    // Point by point where the whole read fails: a track off the raster leaves only
    // its own cell unread, not every cell of the round.
    Json out = Json::array();
    std::vector<bool> disi;
    const std::vector<double> h = sightline_runner::arazi_yukseklikleri_kismi(noktalar, &disi);
    // A finite height wins over the flag; NaN or infinity becomes RASTER_DISI where the flag is
    // set, else null. The size check covers a disi shorter than h.
    for (std::size_t i = 0; i < h.size(); ++i)
        out.push_back(std::isfinite(h[i]) ? Json(h[i]) : i < disi.size() && disi[i] ? Json(RASTER_DISI) : Json(nullptr));
    return out;
}

MsawAraziWorker::MsawAraziWorker(std::vector<msaw::Hucre> hucreler_, QObject* parent, Okuyucu okuyucu)
    : QThread(parent), hucreler(std::move(hucreler_)), okuyucu_(std::move(okuyucu)) {}

// Runs on the worker's thread and uses only its own members; the answer leaves through sonuc.
// Exceptions must end in here, because one that escaped a thread's run would end the program.
void MsawAraziWorker::run() {
    Json cevap = Json::array();
    try {
        // Each cell starts as [cell, null], so a failed read or an answer of the wrong length
        // still returns it, marked unread. Otherwise the window could not stamp it as failed and
        // would ask again at the next round.
        for (const msaw::Hucre& h : hucreler) cevap.push_back(Json::array({msaw::hucre_json(h), nullptr}));
        try {
            Json noktalar = Json::array();
            for (const msaw::Hucre& h : hucreler) noktalar.push_back(msaw::hucre_merkezi(h));
            const Json yukseklikler = okuyucu_ ? okuyucu_(noktalar) : arazi_oku(noktalar);
            // Heights are matched to cells by position, so a list of another length is dropped
            // whole: one missing entry would shift later heights onto the wrong cells.
            if (yukseklikler.is_array() && yukseklikler.size() == hucreler.size()) {
                for (std::size_t i = 0; i < hucreler.size(); ++i) {
                    // The reader gives metres and the cache holds feet, FT being metres per foot:
                    // 304.8 m becomes 1000 ft.
                    const Json& v = yukseklikler[i];
                    // Only a real height counts: no value, a text or NaN leave the cell unread.
                    if (v.is_number() && std::isfinite(v.get<double>())) cevap[i][1] = v.get<double>() / msaw::FT;
                    else if (v == Json(RASTER_DISI)) cevap[i][1] = v;
                }
            }
        } catch (...) {
            log().warning("MSAW: arazi okunamadı (" + std::to_string(hucreler.size()) + " hücre): " +
                          guard::current_what());
        }
    } catch (...) {
        // Building the answer itself failed (memory): the cells go back unread.
    }
    emit sonuc(cevap);
}

}  // namespace safe_alt_control

using safe_alt_control::log;
using safe_alt_control::MsawAraziWorker;

MainWindow& SafeAltControlMixin::win() { return static_cast<MainWindow&>(*this); }

// Taking away the parent keeps the window from destroying, with its other children, a QThread that
// still runs, which Qt answers by aborting the program.
SafeAltControlMixin::~SafeAltControlMixin() {
    // The worker is the window's child and cannot be stopped: one still running outlives the window.
    if (MsawAraziWorker* w = _msaw_worker.data())
        if (w->isRunning()) w->setParent(nullptr);
}

// Failure stamps and alert times are compared as differences, so they must all come from this one
// clock. A steady clock keeps a change of system time from stretching or cutting a wait.
double SafeAltControlMixin::_msaw_simdi() {
    if (_msaw_saat) return _msaw_saat();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SafeAltControlMixin::msaw_baslat() {
    msaw_etkin = config::get_bool("MSAW_ETKIN_VARSAYILAN", true);
    _msaw_arazi.clear();
    _msaw_basarisiz.clear();
    _msaw_raster_disi.clear();
    _msaw_aktif = Json::object();
    _msaw_son_uyari = Json::object();
    _msaw_kimlikler = Json::object();
    _msaw_worker = nullptr;
    _msaw_son_izler = Json::array();
    _msaw_son_tur = nullptr;
    _msaw_kuruldu = true;
}

void SafeAltControlMixin::msaw_tur(const Json& izler) {
    if (!_msaw_kuruldu) msaw_baslat();
    if (!msaw_etkin) {
        if (!_msaw_aktif.empty()) {
            _msaw_aktif = Json::object();
            _msaw_sahneye_it(Json::array());
        }
        return;
    }
    const Json& meydanlar = win().altimetre.meydanlar;
    Json adaylar = msaw::adaylar(izler, meydanlar.is_array() ? meydanlar : Json::array());
    // A round that fails (a bad setting) leaves the last round's candidates in place.
    Json onceki_izler = std::exchange(_msaw_son_izler, std::move(adaylar));
    try {
        // Only starts a read; the answer arrives later through the event loop. The evaluation
        // below uses the heights already cached, and cells asked for the first time count as
        // waiting.
        _msaw_eksik_arazi_iste(_msaw_son_izler);
        _msaw_degerlendir(_msaw_son_izler);
    } catch (...) {
        // Restored before the rethrow, so a terrain answer that arrives after the failure
        // evaluates the earlier round's candidates.
        _msaw_son_izler = std::move(onceki_izler);
        throw;
    }
}

void SafeAltControlMixin::_msaw_eksik_arazi_iste(const Json& adaylar) {
    // One worker at a time: cells missed while it runs are still missing in a later round and are
    // picked up then.
    if (baro_control::isci_calisiyor(_msaw_worker)) return;
    const double simdi = _msaw_simdi();
    const double bekleme = config::get_double("MSAW_ARAZI_TEKRAR_SN", 30.0);
    std::vector<msaw::Hucre> eksik;
    std::unordered_set<msaw::Hucre, msaw::HucreHash> listede;
    for (const Json& a : adaylar) {
        const msaw::Hucre h = msaw::hucre_of(values::member(a, "hucre"));
        if (_msaw_arazi.count(h) || listede.count(h)) continue;
        auto b = _msaw_basarisiz.find(h);
        // A failed or off-raster cell is asked again only after the wait: with 30 s, one stamped
        // at 100 is skipped at 129 and asked at 130.
        if (b != _msaw_basarisiz.end() && simdi - b->second < bekleme) continue;
        listede.insert(h);
        eksik.push_back(h);
    }
    if (eksik.empty()) return;
    auto* w = new MsawAraziWorker(std::move(eksik), &win(), _msaw_arazi_okuyucu);
    // With the window as context, the lambda runs on the window's thread although the worker's
    // thread emits the signal, so the caches need no lock.
    QObject::connect(w, &MsawAraziWorker::sonuc, &win(), [this](const Json& cevap) {
        guard::run("MSAW arazi cevabı işlenemedi: ", [&] { _msaw_arazi_geldi(cevap); }, &log());
    });
    QObject::connect(w, &QThread::finished, &win(), [this, w] { _msaw_isci_bitti(w); });
    QObject::connect(w, &QThread::finished, w, &QObject::deleteLater);
    _msaw_worker = w;
    w->start();
}

// By the time an old worker's finished signal is handled, _msaw_arazi_geldi may have cleared the
// pointer and a round may have started another worker. The comparison keeps that newer one in
// place.
void SafeAltControlMixin::_msaw_isci_bitti(QThread* w) {
    if (_msaw_worker.data() == w) _msaw_worker = nullptr;
}

void SafeAltControlMixin::_msaw_arazi_geldi(const Json& cevap) {
    const double simdi = _msaw_simdi();
    const long long azami = config::get_int("MSAW_ARAZI_ONBELLEK_AZAMI", 50000);
    const std::size_t adet = cevap.is_array() ? cevap.size() : 0;
    // The whole cache goes at once, not its oldest cells: 49,980 held and 30 arriving make 50,010,
    // past a limit of 50,000, so it is emptied and then holds 30 at most. Cells still in use are
    // asked for again.
    if (static_cast<long long>(_msaw_arazi.size() + adet) > azami) _msaw_arazi.clear();
    // The cells off the raster grow with a long watch as the heights do.
    if (static_cast<long long>(_msaw_raster_disi.size() + adet) > azami) _msaw_raster_disi.clear();
    for (std::size_t i = 0; i < adet; ++i) {
        const Json& e = cevap[i];
        if (!e.is_array() || e.size() != 2) throw std::invalid_argument("MSAW arazi cevabı [hücre, yükseklik] değil");
        const msaw::Hucre h = msaw::hucre_of(e[0]);
        const Json& v = e[1];
        if (v.is_number() && std::isfinite(v.get<double>())) {
            _msaw_arazi[h] = v.get<double>();
            _msaw_basarisiz.erase(h);
            _msaw_raster_disi.erase(h);
        } else {
            // Off-raster cells get the failure stamp too, so the same wait applies to them; the
            // extra set only tells the two apart for the tool tip.
            _msaw_basarisiz[h] = simdi;
            if (v == Json(safe_alt_control::RASTER_DISI)) _msaw_raster_disi.insert(h);
            else _msaw_raster_disi.erase(h);
        }
    }
    _msaw_worker = nullptr;
    // New heights count at once instead of at the next round. With the switch off they are cached
    // and nothing is evaluated.
    if (msaw_etkin && !_msaw_son_izler.empty()) _msaw_degerlendir(_msaw_son_izler);
}

// Finds new and changed warnings by comparing this round with _msaw_aktif, which must therefore
// keep the previous round's warnings until both comparisons are done.
void SafeAltControlMixin::_msaw_degerlendir(const Json& adaylar) {
    // The cells still waiting for their first read (only there does an alert
    // outlive unknown ground), and the counts of the tool tip, in one pass.
    msaw::HucreKumesi bekleyen;
    long long arazili = 0, disi = 0;
    for (const Json& a : adaylar) {
        const msaw::Hucre h = msaw::hucre_of(values::member(a, "hucre"));
        if (_msaw_arazi.count(h)) {
            ++arazili;
            continue;
        }
        if (_msaw_raster_disi.count(h)) ++disi;
        // A failed cell keeps its stamp until a read succeeds, so it does not count as waiting
        // even while it is being asked for again.
        if (!_msaw_basarisiz.count(h)) bekleyen.insert(h);
    }
    if (!_msaw_kimlikler.is_object()) _msaw_kimlikler = Json::object();
    const double simdi = _msaw_simdi();
    Json simdiki = msaw::degerlendir(adaylar, &_msaw_arazi, _msaw_aktif, Json(), &bekleyen, &_msaw_kimlikler, simdi);
    // Who each alerted track is and where it was last heard, for the next
    // rounds' "the same aircraft under another name". The few ids that need it
    // are gathered first (copied: the map below grows): each candidate then costs one cheap look-up.
    std::unordered_set<std::string> izlenen;
    for (const Json* m : {&simdiki, &_msaw_kimlikler})
        for (auto it = m->begin(); it != m->end(); ++it) izlenen.insert(it.key());
    for (const Json& a : adaylar) {
        if (izlenen.empty()) break;
        const Json& id = values::member(a, "id");
        if (!id.is_string() || !izlenen.count(id.get_ref<const std::string&>())) continue;
        msaw::kimligi_tazele(_msaw_kimlikler[id.get_ref<const std::string&>()], a, simdi);
    }
    const Json yeni = msaw::yeni_girenler(_msaw_aktif, simdiki, _msaw_son_uyari, simdi, std::nullopt, &_msaw_kimlikler);
    _msaw_kimlikleri_buda(simdiki, simdi);
    _msaw_son_tur = Json{{"iz", static_cast<long long>(adaylar.size())},
                         {"arazili", arazili},
                         {"ikaz", static_cast<long long>(simdiki.size())}};
    if (disi > 0) _msaw_son_tur["raster_disi"] = disi;
    _msaw_dugme_guncelle(false);

    // With equal counts, finding every new key among the old ones proves the tracks are the same,
    // so one pass over simdiki is enough. A changed agl_ft also counts as a change.
    bool degisti = _msaw_aktif.size() != simdiki.size();
    for (auto it = simdiki.begin(); it != simdiki.end() && !degisti; ++it) {
        auto o = _msaw_aktif.find(it.key());
        degisti = o == _msaw_aktif.end() || values::member(*o, "agl_ft") != values::member(it.value(), "agl_ft");
    }
    _msaw_aktif = simdiki;

    std::unordered_set<std::string> yeni_idler;
    for (const Json& u : yeni) {
        const std::string id = values::text_of(values::member(u, "id"));
        yeni_idler.insert(id);
        std::string ad = values::text_of(values::member(u, "callsign"));
        if (ad.empty()) ad = id;
        auto tam = [&](const char* k) { return values::text_of(values::member(u, k)); };
        log().warning("MSAW İKAZI: " + ad + " " + tam("agl_ft") + " ft AGL (arazi " + tam("arazi_ft") +
                      " ft, irtifa " + tam("msl_ft") + " ft MSL" +
                      (values::truthy(values::member(u, "qnh_yok")) ? ", QNH yok" : "") + ")");
        // A failed history write must not keep the remaining warnings from the history or the list
        // from the globe.
        try {
            Json kayit = u;
            // Feet times metres per foot: 2,500 ft is stored as 762 m, an unreadable altitude as
            // 0.
            kayit["alt_m"] = values::to_double(values::member(u, "msl_ft")).value_or(0.0) * msaw::FT;
            win().ikaz_ekle("msaw", kayit);
        } catch (...) {
            log().warning("MSAW ikazı geçmişe yazılamadı: " + guard::current_what());
        }
    }
    if (!degisti && yeni.empty()) return;
    Json liste = Json::array();
    for (auto it = simdiki.begin(); it != simdiki.end(); ++it) {
        Json u = it.value();
        u["yeni"] = yeni_idler.count(values::text_of(values::member(u, "id"))) > 0;
        liste.push_back(std::move(u));
    }
    _msaw_sahneye_it(liste);
}

void SafeAltControlMixin::_msaw_kimlikleri_buda(const Json& simdiki, double simdi) {
    // A long watch alerts many tracks: past a bound, those neither in alert nor
    // announced within the wait are forgotten (nothing can ask for them again).
    if (_msaw_kimlikler.size() <= 4096) return;
    const double bekleme = config::get_double("MSAW_TEKRAR_BEKLEME_SN", 60.0);
    Json kalan = Json::object();
    // The bound only triggers this pass; more than 4096 can remain. With a 60 s wait, a track
    // announced 59 s ago stays, and one announced 60 s ago goes unless it is still in alert.
    for (auto it = _msaw_kimlikler.begin(); it != _msaw_kimlikler.end(); ++it) {
        const auto t = values::to_double(values::member(_msaw_son_uyari, it.key()));
        if (simdiki.contains(it.key()) || (t && simdi - *t < bekleme)) kalan[it.key()] = it.value();
    }
    _msaw_kimlikler = std::move(kalan);
}

void SafeAltControlMixin::_msaw_sahneye_it(const Json& liste) { win().page().msaw_guncelle(liste); }

// Heights, failure stamps and announcement times stay. With no candidates left, a terrain answer
// that arrives later is cached without an evaluation.
void SafeAltControlMixin::msaw_sifirla() {
    if (!_msaw_kuruldu) return;
    _msaw_aktif = Json::object();
    _msaw_son_izler = Json::array();
}

bool SafeAltControlMixin::msaw_ac_kapat(std::optional<bool> etkin) {
    if (!_msaw_kuruldu) msaw_baslat();
    msaw_etkin = etkin ? *etkin : !msaw_etkin;
    MainWindow& w = win();
    if (RibbonButton* b = w.btn_msaw) {
        if (b->isCheckable() && b->isChecked() != msaw_etkin) {
            // Without the blocker, setChecked would emit toggled and could lead back into this
            // method.
            const QSignalBlocker block(b);
            b->setChecked(msaw_etkin);
        }
    }
    // Switching off clears the globe at once; switching on leaves the drawing to the next round or
    // terrain answer.
    if (!msaw_etkin) {
        _msaw_aktif = Json::object();
        _msaw_sahneye_it(Json::array());
    }
    log().info(std::string("MSAW ikazı ") + (msaw_etkin ? "açıldı" : "kapatıldı"));
    _msaw_dugme_guncelle(true);
    try {
        const QString mesaj = msaw_etkin ? QString(safe_alt_control::MSAW_METIN.at("mesaj_ac"))
                                               .replace("{pay}", QString::number(safe_alt_control::_ayar().pay))
                                         : safe_alt_control::MSAW_METIN.at("mesaj_kapa");
        w.statusBar()->showMessage(mesaj, 6000);
    } catch (...) {
    }
    return msaw_etkin;
}

// Evaluations pass false because they change only the tip; the icon follows the switch.
void SafeAltControlMixin::_msaw_dugme_guncelle(bool ikon) {
    RibbonButton* b = win().btn_msaw;
    if (!b) return;
    const QString tip = safe_alt_control::msaw_ipucu(msaw_etkin, _msaw_son_tur);
    if (ikon) durum_dugmesi_guncelle(b, msaw_etkin, tip);
    else b->setToolTip(tip);
}

void SafeAltControlMixin::msaw_kapat(int bekleme_ms) {
    MsawAraziWorker* w = _msaw_worker.data();
    if (!w || !w->isRunning()) return;
    // Blocks the calling thread. A negative limit becomes 0, which only checks whether the thread
    // has already ended.
    if (w->wait(std::max(0, bekleme_ms))) return;
    log().warning("MSAW arazi thread'i zamanaşımı, kendi bitmesi bekleniyor...");
    // Kept alive and counted among the threads left running until it finishes.
    win()._thread_birak(w);
}
