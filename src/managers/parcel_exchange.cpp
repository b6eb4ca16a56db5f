/*
 * Imports a JSON data package into the open project's radar, air defence and place lists. A chosen
 * file is read and checked in the background, compared with the project to form a plan, confirmed
 * by the user and then applied. The plan is one Json object that carries new records, counts and
 * warnings from step to step; applying alters it, and the framing and the closing text read it
 * afterwards. Applying appends the records, queues them for the server, redraws and moves the
 * camera, in that order. One import runs at a time, counting both the reading and the time its
 * boxes are open.
 */
#include "managers/parcel_exchange.h"

#include "window/desk_shell.h"

#include "config.h"
#include "managers/ordered_send.h"
#include "managers/replica_control.h"
#include "utils/group_model.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/parcel_format.h"
#include "utils/teshis.h"
#include "utils/values.h"
#include "views/defense.h"
#include "views/pin_board.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>

namespace pf = parcel_format;
namespace gm = group_model;
using parcel_exchange::ParcelPrompts;

namespace {

logging::Logger& log() { return applog::logger(); }

// fromStdString reads the bytes as UTF-8, so the Turkish letters in messages and names survive the
// change of string type.
QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr const char* BASLIK = "Parcel Format";
constexpr const char* SORU_BASLIGI = "Parcel Format İçe Aktar";
constexpr const char* YENI_YOK = "Paketteki kayıtların tamamı projede zaten var; eklenecek yeni kayıt yok.";
constexpr const char* SURUYOR = "Bir veri paketi içe aktarılıyor; bitince yeniden deneyin.";

// Tells whether records of this list may be given the package's group; _parcel_format_uygula asks
// before it assigns one.
bool gruplanan(std::string_view liste) {
    return std::find(parcel_exchange::GRUPLANAN_LISTELER.begin(), parcel_exchange::GRUPLANAN_LISTELER.end(), liste) !=
           parcel_exchange::GRUPLANAN_LISTELER.end();
}

// The entries of a package's lists, whatever they hold.
std::size_t paket_kayitlari(const Json& paket) {
    // Counted on the package as read, not on the cleaned lists, so that refused records are
    // included. yeni_yok_metni needs this total to work out how many were refused.
    std::size_t n = 0;
    for (const pf::Liste& satir : pf::LISTELER)
        if (const Json& l = values::member(paket, satir.liste); l.is_array()) n += l.size();
    return n;
}

// What a package that adds nothing is told: of the `gelen` records it brought,
// how many the project already holds and how many were refused.
std::string yeni_yok_metni(const Json& plan, std::size_t gelen) {
    // Refused is whatever the project does not already hold: with 10 records brought and 7 held, 3
    // are reported as refused. A place dropped because its id is taken lands in this number too,
    // since it never enters `mevcut`.
    std::size_t mevcut = 0;
    for (const auto& [liste, n] : values::member(plan, "mevcut").items())
        if (n.is_number_unsigned()) mevcut += n.get<std::size_t>();
    // The sizes are unsigned, so a plain subtraction would wrap round to a huge number if more
    // were held than brought.
    const std::size_t reddedilen = gelen > mevcut ? gelen - mevcut : 0;
    if (reddedilen == 0) return YENI_YOK;
    if (mevcut == 0)
        return "Paketteki kayıtların tamamı reddedildi (" + std::to_string(gelen) + " kayıt); eklenecek yeni kayıt yok.";
    return "Paketteki kayıtlardan " + std::to_string(mevcut) + " tanesi projede zaten var, " +
           std::to_string(reddedilen) + " tanesi reddedildi; eklenecek yeni kayıt yok.";
}

// A count of an AddedCounts map; a missing or odd entry counts as 0.
long long sayi(const Json& sayilar, std::string_view liste) {
    const Json& v = values::member(sayilar, liste);
    return v.is_number_integer() ? v.get<long long>() : 0;
}

// The first `n` records of the plan's `yeni` list: the ones that were added.
template <class F>
void eklenenler(const Json& plan, const Json& sonuc, F&& f) {
    // Relies on _parcel_format_uygula appending each list from its front, so a count is enough to
    // tell which records went in. The records seen here already carry what applying wrote on them.
    const Json& yeni = values::member(plan, "yeni");
    for (const pf::Liste& satir : pf::LISTELER) {
        const Json& kayitlar = values::member(yeni, satir.liste);
        if (!kayitlar.is_array()) continue;
        // The count is held between 0 and the list's length: a count of 5 against a list of 3
        // visits 3 records, and a negative one visits none.
        const auto n = std::min<long long>(std::max(0LL, sayi(sonuc, satir.liste)), (long long)kayitlar.size());
        for (long long i = 0; i < n; ++i) f(satir.liste, kayitlar[std::size_t(i)]);
    }
}

// Gives an empty string when the record has no text id under `_meta`. The push step treats that as
// a record it cannot look up and leaves it out.
std::string client_id_of(const Json& kayit) {
    const Json& meta = values::member(kayit, "_meta");
    const Json& cid = values::member(meta, "client_id");
    return cid.is_string() ? cid.get<std::string>() : std::string();
}

}  // namespace

// The cast is unchecked: it is valid only because this object is the mixin part of a MainWindow,
// whose full definition must be included here.
MainWindow& ParcelExchangeMixin::win() { return static_cast<MainWindow&>(*this); }

// Hands out the window's own list, not a copy, so appending through the pointer changes the
// project. Null means an unknown list name or a window without a defence manager; callers also
// test that the value is an array before using it.
Json* ParcelExchangeMixin::_parcel_format_listesi(std::string_view liste) {
    MainWindow& w = win();
    if (liste == "defense_systems") return w.defense_manager ? &w.defense_manager->systems : nullptr;
    if (liste == "radars") return &w.radars;
    if (liste == "places") return &w.places;
    return nullptr;
}

QString ParcelExchangeMixin::_parcel_format_klasoru() {
    return QDir(qs(config::get_app_dir()))
        .filePath(QStringLiteral("_data/") + qs(config::get_string("PARCEL_FORMAT_KLASORU", "veri_paketleri")));
}

// ---- the dialogs -------------------------------------------------------------------------------

void ParcelExchangeMixin::_pf_kutu(ParcelPrompts::Kutu kind, const QString& title, const QString& text) {
    // A handler set in `_parcel_prompts` replaces the real box, so the import can run without
    // opening a window. The question, file and category steps can be replaced in the same way.
    if (_parcel_prompts.box) return _parcel_prompts.box(kind, title, text);
    const QMessageBox::Icon icon = kind == ParcelPrompts::Kutu::kritik ? QMessageBox::Critical
                                   : kind == ParcelPrompts::Kutu::uyari ? QMessageBox::Warning
                                                                        : QMessageBox::Information;
    QMessageBox box(icon, title, text, QMessageBox::Ok, &win());
    // Names in a package are shown as written, markup and "&" included.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Anything other than Yes counts as a refusal, closing the box included.
bool ParcelExchangeMixin::_pf_soru(const QString& title, const QString& text) {
    if (_parcel_prompts.question) return _parcel_prompts.question(title, text);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, &win());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

// ---- reading and checking, on any thread ----

namespace parcel_exchange {

// Touches neither the window nor the project, which is what lets it run on a worker thread.
// Failures come back as `sonuc` and `neden` instead of exceptions, and _pf_okunandan turns them
// into boxes on the other side. The category set is passed by the caller because loading it
// belongs to the window's side.
OkunanPaket paketi_oku_ve_dogrula(const QString& yol, const std::optional<pf::MetinKumesi>& kategoriler,
                                  const std::atomic<bool>* durdur) {
    using Sonuc = OkunanPaket::Sonuc;
    OkunanPaket o;
    try {
        Json paket;
        try {
            paket = pf::paketi_oku(yol);
        } catch (const pf::OkumaHatasi& e) {
            o.sonuc = Sonuc::okunamadi;
            o.neden = e.what();
            return o;
        }
        // The stop flag is looked at once, between reading and checking, so a stop asked for
        // during the read takes effect when the read ends. A null pointer means the run cannot be
        // stopped, as in the direct call from _parcel_format_dosyadan.
        if (durdur && *durdur) {
            o.neden = "içe aktarma durduruldu";
            return o;
        }
        try {
            // Unknown categories go in as a null pointer, which keeps "could not be loaded" apart
            // from a loaded list that is empty.
            auto [temiz, uyarilar] = pf::paketi_dogrula(paket, kategoriler ? &*kategoriler : nullptr);
            o.kayit_sayisi = paket_kayitlari(paket);
            o.temiz = std::move(temiz);
            o.uyarilar = std::move(uyarilar);
        } catch (const pf::BicimHatasi& e) {
            o.sonuc = Sonuc::reddedildi;
            o.neden = e.what();
            return o;
        }
        // Only what the plan reads goes on; the rest of a large file is freed here.
        for (const char* k : {"paket", "baslik", "varsayilan_teshis", "grup"})
            if (const auto it = paket.find(k); it != paket.end()) o.bas[k] = std::move(*it);
        o.sonuc = Sonuc::tamam;
    } catch (...) {
        // Catches what is neither a read error nor a format error. _pf_okunandan throws it again,
        // so that it ends in the same box as other unexpected failures.
        o.sonuc = Sonuc::hata;
        o.neden = guard::current_what();
    }
    return o;
}

}  // namespace parcel_exchange

// ---- the command -------------------------------------------------------------------------------

bool ParcelExchangeMixin::parcel_format_suruyor() const { return _pf_okuma.suruyor() || _pf_uygulaniyor; }

// Runs one step of the import and turns an exception into a log line and an error box. Code after
// the call still runs, so callers must be ready for a step that did nothing.
template <class F>
void ParcelExchangeMixin::_pf_kenar(F&& f) {
    // Whatever else fails is told here, never left to the process-wide handler.
    // Application adds all or nothing, so the project is whole whichever step it was.
    try {
        std::forward<F>(f)();
    } catch (...) {
        const std::string neden = guard::current_what();
        log().warning("[PARCEL_FORMAT] İçe aktarılamadı: " + neden);
        // Showing the box can itself fail. That second failure is dropped, as the reason is
        // already in the log.
        try {
            _pf_kutu(ParcelPrompts::Kutu::kritik, BASLIK, "Veri paketi içe aktarılamadı:\n" + qs(neden));
        } catch (...) {
        }
    }
}

void ParcelExchangeMixin::parcel_format_ice_aktar() {
    // One import at a time: a second one would ask its question over the first's.
    if (parcel_format_suruyor()) {
        win().statusBar()->showMessage(SURUYOR, 5000);
        return;
    }
    QString yol;
    _pf_kenar([&] {
        const QString klasor = _parcel_format_klasoru();
        // If the package folder does not exist, the start path is left empty and the file dialog
        // picks its own starting place.
        const QString baslangic = QFileInfo(klasor).isDir() ? klasor : QString();
        const QString baslik = "Parcel Format Seç";
        const QString filtre = "KIRVO Parcel Format (*.json)";
        yol = _parcel_prompts.open_file ? _parcel_prompts.open_file(baslik, baslangic, filtre)
                                        : QFileDialog::getOpenFileName(&win(), baslik, baslangic, filtre);
    });
    // Covers both a cancelled dialog and one that failed inside _pf_kenar, since `yol` stays empty
    // either way.
    if (yol.isEmpty()) return;
    _parcel_format_arka_planda(yol);
}

// The same import without the background step: it returns after the file is read, the boxes are
// answered and the records applied. It does not ask parcel_format_suruyor itself.
void ParcelExchangeMixin::_parcel_format_dosyadan(const QString& yol) {
    _pf_kenar([&] { _pf_okunandan(yol, parcel_exchange::paketi_oku_ve_dogrula(yol, _pf_kategoriler())); });
}

void ParcelExchangeMixin::_parcel_format_arka_planda(const QString& yol) {
    // Asked again although the menu command has asked: the file dialog runs its own event loop, so
    // another import may have begun while it was open.
    if (parcel_format_suruyor()) {
        win().statusBar()->showMessage(SURUYOR, 5000);
        return;
    }
    _pf_kenar([&] {
        // Shared by both callbacks: the worker fills it and the finishing one moves it out. Shared
        // ownership keeps it alive after this function has returned.
        auto okunan = std::make_shared<parcel_exchange::OkunanPaket>();
        _pf_okuma.baslat(
            &win(), "parcel-format-okuma",
            [okunan, yol, kategoriler = _pf_kategoriler()](const std::atomic<bool>& durdur) {
                *okunan = parcel_exchange::paketi_oku_ve_dogrula(yol, kategoriler, &durdur);
            },
            [this, okunan, yol] {
                // The status bar is cleared only if it still shows this import's text, so a newer
                // message from elsewhere is not wiped.
                if (QStatusBar* bar = win().statusBar(); bar && bar->currentMessage() == _pf_durum_metni)
                    bar->clearMessage();
                _pf_kenar([&] { _pf_okunandan(yol, std::move(*okunan)); });
            },
            "[PARCEL_FORMAT] İçe aktarılamadı: ");
        // Set after the start succeeded; if starting throws, no "reading" message is left behind
        // for work that never began.
        _pf_okunan_yol = yol;
        _pf_durum_metni = "Veri paketi okunuyor: " + QFileInfo(yol).fileName() + "…";
        win().statusBar()->showMessage(_pf_durum_metni);
    });
}

// Lets go of a package still being read. It does not undo or interrupt one that is already being
// applied.
void ParcelExchangeMixin::parcel_format_durdur() {
    if (_pf_okuma.suruyor()) {
        log().info("[PARCEL_FORMAT] Pencere kapanıyor; okunan paket bırakıldı: " + _pf_okunan_yol.toStdString());
        if (QStatusBar* bar = win().statusBar(); bar && bar->currentMessage() == _pf_durum_metni) bar->clearMessage();
    }
    _pf_okuma.birak();
}

void ParcelExchangeMixin::_pf_okunandan(const QString& yol, parcel_exchange::OkunanPaket okunan) {
    using Sonuc = parcel_exchange::OkunanPaket::Sonuc;
    // The boxes below run their own event loops, so commands can arrive while they are open. The
    // flag makes parcel_format_suruyor answer yes in that time; the scope guard drops it on every
    // way out, exceptions included.
    _pf_uygulaniyor = true;
    const auto bitince = qScopeGuard([this] { _pf_uygulaniyor = false; });
    switch (okunan.sonuc) {
    case Sonuc::okunamadi:
        log().warning("[PARCEL_FORMAT] Okunamadı: " + yol.toStdString() + " — " + okunan.neden);
        _pf_kutu(ParcelPrompts::Kutu::kritik, BASLIK, "Dosya okunamadı:\n" + qs(okunan.neden));
        return;
    case Sonuc::reddedildi:
        _pf_kutu(ParcelPrompts::Kutu::uyari, BASLIK, qs(okunan.neden));
        return;
    case Sonuc::hata:
        // Leaves through _pf_kenar, which both callers wrap around this method.
        throw std::runtime_error(okunan.neden);
    case Sonuc::tamam:
        break;
    }
    ImportPlan plan = _pf_plan(okunan.bas, std::move(okunan.temiz), std::move(okunan.uyarilar));
    if (plan["yeni_toplam"].get<long long>() == 0) {
        // The question text, which otherwise logs the warnings, is not built on this path, so they
        // are logged here. The box may show just the first few of them.
        for (const Json& u : plan["uyarilar"]) log().warning("[PARCEL_FORMAT] " + values::text_of(u));
        _pf_kutu(ParcelPrompts::Kutu::bilgi, BASLIK, qs(yeni_yok_metni(plan, okunan.kayit_sayisi) + _parcel_format_uyari_metni(plan["uyarilar"])));
        return;
    }
    // Up to this point the project has not been changed, so answering No needs nothing undone.
    if (!_pf_soru(SORU_BASLIGI, qs(_parcel_format_ozet(plan)))) return;
    // Must come before the result text: applying fills in fields of the plan's records that the
    // text's hints look at.
    const AddedCounts sonuc = _parcel_format_uygula(plan);
    _pf_kutu(ParcelPrompts::Kutu::bilgi, BASLIK, qs(_parcel_format_sonuc_metni(plan, sonuc)));
}

// ---- preparing and applying ----------------------------------------------------------------------

std::optional<pf::MetinKumesi> ParcelExchangeMixin::_pf_kategoriler() {
    try {
        const Json liste = _parcel_prompts.categories ? _parcel_prompts.categories() : pin_board::load_categories();
        if (!liste.is_array()) throw std::runtime_error("kategori listesi bir liste değil");
        pf::MetinKumesi kimlikler;
        for (const Json& k : liste)
            if (k.is_object()) kimlikler.insert(values::text_of(values::member(k, "id")));
        return kimlikler;
    } catch (...) {
        log().warning("[PARCEL_FORMAT] Kategoriler okunamadı: " + guard::current_what());
        return std::nullopt;
    }
}

// Checks a package already in memory and makes its plan, without changing the project. The file
// route does the same two steps separately, with the check on the worker.
ParcelExchangeMixin::ImportPlan ParcelExchangeMixin::_parcel_format_hazirla(const Json& paket) {
    const std::optional<pf::MetinKumesi> kategoriler = _pf_kategoriler();
    auto [temiz, uyarilar] = pf::paketi_dogrula(paket, kategoriler ? &*kategoriler : nullptr);
    return _pf_plan(paket, std::move(temiz), std::move(uyarilar));
}

// Sorts the checked records into new ones and ones the project holds, then settles ids and links
// among the places. It reads the project's lists but does not write to them. `paket` must hold a
// text under "paket", otherwise this throws; `temiz` is emptied as its records move into the plan.
ParcelExchangeMixin::ImportPlan ParcelExchangeMixin::_pf_plan(const Json& paket, Json temiz,
                                                              std::vector<std::string> uyarilar) {
    const std::string paket_adi = paket.at("paket").get<std::string>();

    Json yeni = Json::object();
    Json mevcut = Json::object();
    for (const pf::Liste& satir : pf::LISTELER) {
        const std::string liste(satir.liste);
        const Json* hedef = _parcel_format_listesi(liste);
        // A list absent from `temiz` is created here as null, which loops and counts as empty.
        Json& kayitlar = temiz[liste];
        Json yeniler = Json::array();
        if (hedef && hedef->is_array()) {
            const std::set<pf::PaketAnahtari> var = pf::mevcut_anahtarlar(*hedef);
            for (Json& k : kayitlar) {
                const auto anahtar = pf::paket_anahtari(k);
                // A record without a package key cannot be matched with the project, so it counts
                // as new.
                if (!anahtar || !var.count(*anahtar)) yeniler.push_back(std::move(k));
            }
            // Moving a record out leaves its slot in `kayitlar`, so the size is still the number
            // that came. With 8 records and 5 found new, 3 are already held.
            mevcut[liste] = kayitlar.size() - yeniler.size();
        } else {
            if (!kayitlar.empty())
                uyarilar.push_back(std::string(satir.etiket) + " listesi uygulamada yok; " +
                                   std::to_string(kayitlar.size()) + " kayıt atlandı.");
            mevcut[liste] = 0;
        }
        yeni[liste] = std::move(yeniler);
    }

    if (const Json* yerler = _parcel_format_listesi("places"); yerler && yerler->is_array()) {
        // `alinan` holds every id in use and decides whether a place may come in. `bilinen` is
        // narrower: ids a link may point to, meaning places this same package brought earlier plus
        // those accepted now. Say the project has A from this package and B from elsewhere, and
        // the package brings B and C: B is dropped, C is accepted, and A and C are valid link
        // targets.
        pf::MetinKumesi alinan;
        pf::MetinKumesi bilinen;
        for (const Json& y : *yerler) {
            if (!y.is_object()) continue;
            const Json& id = values::member(y, "id");
            if (id.is_null()) continue;
            alinan.insert(values::text_of(id));
            if (const auto a = pf::paket_anahtari(y); a && a->first == paket_adi) bilinen.insert(values::text_of(id));
        }
        Json kalan = Json::array();
        for (Json& y : yeni["places"]) {
            const std::string id = values::text_of(values::member(y, "id"));
            // Accepted ids join the set at once, so a second place with the same id inside one
            // package is dropped as well.
            if (alinan.count(id)) {
                uyarilar.push_back("Yer \"" + values::text_of(values::member(y, "name")) + "\" atlandı: kimliği (" + id +
                                   ") projede başka bir yerde kullanılıyor.");
                continue;
            }
            alinan.insert(id);
            bilinen.insert(id);
            kalan.push_back(std::move(y));
        }
        // Runs after the loop because a place may link to one further down the list; filtering
        // during the loop would lose such links.
        if (const std::size_t n = pf::baglantilari_suz(kalan, bilinen))
            uyarilar.push_back(std::to_string(n) + " yer bağlantısı hedefi bulunamadığı için eklenmedi.");
        yeni["places"] = std::move(kalan);
    }

    // Summed after places have been dropped, so a package whose places all clash and that brings
    // nothing else new gives 0 and no question is asked.
    std::size_t toplam = 0;
    for (const auto& [liste, kayitlar] : yeni.items()) toplam += kayitlar.size();
    const Json& baslik = values::member(paket, "baslik");

    ImportPlan plan = Json::object();
    plan["paket"] = paket.at("paket");
    // A blank title falls back to the package's name, so the question has something to show as its
    // heading.
    plan["baslik"] = values::is_blank(baslik) ? paket.at("paket") : baslik;
    plan["teshis"] = paket.contains("varsayilan_teshis") ? paket.at("varsayilan_teshis") : Json("");
    plan["grup"] = pf::paket_grubu(paket_adi, values::member(paket, "grup"));
    plan["yeni"] = std::move(yeni);
    plan["mevcut"] = std::move(mevcut);
    plan["yeni_toplam"] = toplam;
    Json u = Json::array();
    for (std::string& s : uyarilar) u.push_back(std::move(s));
    plan["uyarilar"] = std::move(u);
    return plan;
}

// Appends the plan's records to the project and returns how many went into each list. The plan is
// changed on the way: missing parts are created, lists the window cannot take are emptied, and
// records gain their group, switch and metadata.
ParcelExchangeMixin::AddedCounts ParcelExchangeMixin::_parcel_format_uygula(ImportPlan& plan) {
    const std::string grup = values::text_of(values::member(plan, "grup"));
    const std::string paket = values::text_of(values::member(plan, "paket"));
    if (!plan.is_object()) throw std::invalid_argument("içe aktarma planı bir eşlem değil");
    if (!plan["yeni"].is_object()) plan["yeni"] = Json::object();
    Json& yeni = plan["yeni"];

    // Every record of the plan is made ready first; only then are the lists
    // appended, so that a failure on the way leaves the project as it was.
    std::vector<std::pair<const pf::Liste*, Json*>> hedefler;
    for (const pf::Liste& satir : pf::LISTELER) {
        const std::string liste(satir.liste);
        Json* hedef = _parcel_format_listesi(liste);
        Json& kayitlar = yeni[liste];
        // A list the window lacks (or that went since preparation) takes nothing.
        if (!kayitlar.is_array() || !hedef || !hedef->is_array()) kayitlar = Json::array();
        if (!hedef || !hedef->is_array()) hedef = nullptr;
        const std::string tur(satir.varlik_turu);
        for (Json& k : kayitlar) {
            // A record that already has a group path keeps it; the package's group is for those
            // without one.
            if (gruplanan(satir.liste) && !values::is_blank(grup) && gm::grup_yolu(k).empty())
                gm::grup_ata(k, gm::AssetGroupPath{grup});
            // A new radar's coverage ring starts switched off unless the file says otherwise.
            if (satir.liste == "radars" && k.is_object() && !k.contains("checked")) k["checked"] = false;
            // Must run before the push entries are built, as those take the client id from the
            // record's `_meta`.
            win()._attach_meta(k, tur);
        }
        hedefler.emplace_back(&satir, hedef);
    }

    AddedCounts sayilar = Json::object();
    std::vector<PushEntry> gonderilecek;
    for (const auto& [satir, hedef] : hedefler) {
        const std::string liste(satir->liste);
        const Json& kayitlar = yeni[liste];
        const std::size_t n = hedef ? kayitlar.size() : 0;
        // Written before the null test, so the counts name each list, with 0 for those that took
        // nothing.
        sayilar[liste] = n;
        if (!hedef) continue;
        // Room is made once, before the first append. Growing an array moves its records, so a
        // pointer to one of them must not be kept across this step.
        hedef->get_ref<Json::array_t&>().reserve(hedef->size() + n);
        for (const Json& k : kayitlar) {
            // Copied, not moved: the plan's records are still needed for the camera and the
            // closing text.
            hedef->push_back(k);
            gonderilecek.push_back({liste, std::string(satir->varlik_turu), client_id_of(k)});
        }
        if (n) log().info("[PARCEL_FORMAT] " + paket + ": " + std::to_string(n) + " " + liste + " eklendi");
    }

    _parcel_format_gonder(gonderilecek);
    _parcel_format_ciz(sayilar);
    _parcel_format_kameraya_al(plan);
    return sayilar;
}

// ---- pushing -----------------------------------------------------------------------------------

void ParcelExchangeMixin::_parcel_format_gonder(const std::vector<PushEntry>& ogeler, std::optional<int> aralik_ms) {
    // Entries hold names and ids, not records or pointers, so edits and deletions in the project
    // stay possible while the queue is being worked through.
    if (ogeler.empty()) return;
    // An interval passed in is used as it is; the configured one is held between -1 and 86,400,000
    // ms before it is narrowed to int. A setting of 100,000,000 becomes 86,400,000.
    const int aralik = aralik_ms ? *aralik_ms
                                 : static_cast<int>(std::clamp<long long>(
                                       config::get_int("PARCEL_FORMAT_GONDERIM_ARALIGI_MS",
                                                       parcel_exchange::VARSAYILAN_GONDERIM_ARALIGI_MS),
                                       -1, 24LL * 3600 * 1000));
    // This call's own queue: the entries by their place in a copy.
    auto kuyruk = std::make_shared<const std::vector<PushEntry>>(ogeler);
    std::vector<std::string> sira;
    sira.reserve(ogeler.size());
    // The ordered sender works with text keys, so each entry goes in as its position ("0", "1",
    // ...) and is turned back into a number when its turn comes.
    for (std::size_t i = 0; i < ogeler.size(); ++i) sira.push_back(std::to_string(i));
    auto gonder = [this, kuyruk](const std::string& no) {
        const PushEntry& e = (*kuyruk)[std::stoul(no)];
        // Looked up again now: a record deleted since is skipped, an edited one goes as it is.
        const Json* liste = _parcel_format_listesi(e.liste);
        if (!liste || !liste->is_array() || e.client_id.empty()) return false;
        for (const Json& k : *liste) {
            if (!k.is_object() || client_id_of(k) != e.client_id) continue;
            // One record's failure is logged; the next one still goes.
            try {
                win()._sync_push_entity(e.varlik_turu, k);
            } catch (...) {
                log().warning("[PARCEL_FORMAT] Kayıt sunucuya gönderilemedi: " + e.varlik_turu + " / " + e.client_id +
                              " — " + guard::current_what());
            }
            // Answers that the record was found and tried, even if the push failed and was logged.
            // False is kept for an entry with no record behind it.
            return true;
        }
        return false;
    };
    ordered_send::SiraliGonderim::baslat(&win(), std::move(sira), aralik, gonder,
                                         "[PARCEL_FORMAT] Kayıt sunucuya gönderilemedi: ");
}

// ---- drawing and framing -----------------------------------------------------------------------

void ParcelExchangeMixin::_parcel_format_ciz(const AddedCounts& eklenen) {
    MainWindow& w = win();
    try {
        if (sayi(eklenen, "radars") > 0) w.update_radar_list();
        if (sayi(eklenen, "defense_systems") > 0 && w.defense_manager) w.defense_manager->update_defense_list();
        if (sayi(eklenen, "places") > 0) w.visualize_places();
        w.visualize_full_scene();
    } catch (...) {
        log().warning("[PARCEL_FORMAT] Çizim tazelenemedi: " + guard::current_what());
    }
}

// Frames the added records with half a degree to spare on each side, so even a single point gives
// an area. One record at latitude 39.9, longitude 32.8 gives west 32.3, south 39.4, east 33.3,
// north 40.4.
void ParcelExchangeMixin::_parcel_format_kameraya_al(const ImportPlan& plan) {
    constexpr double pay = 0.5;
    // The bounds start inside out, at plus and minus infinity, so the first usable record sets all
    // four.
    double guney = std::numeric_limits<double>::infinity(), kuzey = -guney, bati = guney, dogu = -guney;
    bool var = false;
    for (const auto& [liste, kayitlar] : values::member(plan, "yeni").items()) {
        if (!kayitlar.is_array()) continue;
        for (const Json& k : kayitlar) {
            const auto lat = values::to_finite(values::member(k, "lat"));
            const auto lon = values::to_finite(values::member(k, "lon"));
            // A record lacking a finite latitude or longitude is passed over; if none is usable,
            // the camera stays where it is.
            if (!lat || !lon) continue;
            var = true;
            guney = std::min(guney, *lat);
            kuzey = std::max(kuzey, *lat);
            bati = std::min(bati, *lon);
            dogu = std::max(dogu, *lon);
        }
    }
    if (!var) return;
    // A bound beyond the globe's edge is the edge itself; longitudes are not wrapped.
    const auto sinirla = [](double v, double sinir, bool alt) {
        // `alt` picks the side: a lower bound is raised to the limit, an upper one brought down to
        // it. West -180.3 becomes -180 and north 90.2 becomes 90, while 40.4 passes unchanged.
        return (alt ? v < sinir : v > sinir) ? Json(static_cast<int>(sinir)) : Json(v);
    };
    win().page().fly_to_parcel_records(sinirla(bati - pay, -180, true), sinirla(guney - pay, -90, true),
                                       sinirla(dogu + pay, 180, false), sinirla(kuzey + pay, 90, false));
}

// ---- texts -------------------------------------------------------------------------------------

std::string ParcelExchangeMixin::_parcel_format_uyari_metni(const Json& uyarilar, int azami) {
    // Gives nothing for no warnings, so callers can append the result without testing. With 12
    // warnings and `azami` 10, ten are listed and a last line says 2 more are in the log; a
    // negative `azami` lists none.
    if (!uyarilar.is_array() || uyarilar.empty()) return {};
    const std::size_t n = uyarilar.size();
    const std::size_t gosterilen = std::min<std::size_t>(n, std::size_t(std::max(0, azami)));
    std::string out = "\n\nUyarılar:";
    // A warning names the package's records: one line each, whatever a name holds.
    for (std::size_t i = 0; i < gosterilen; ++i) out += "\n• " + values::visible_controls(values::text_of(uyarilar[i]));
    if (n > gosterilen) out += "\n• … ve " + std::to_string(n - gosterilen) + " uyarı daha (ayrıntı: app.log)";
    return out;
}

// Builds the question shown before applying. It also writes every warning to the log, which the
// shortened list in the box refers to, so calling it twice logs them twice.
std::string ParcelExchangeMixin::_parcel_format_ozet(const ImportPlan& plan) {
    std::vector<std::string> satirlar;
    satirlar.push_back("\"" + values::visible_controls(values::text_of(values::member(plan, "baslik"))) + "\"");
    satirlar.emplace_back();
    const Json& yeni = values::member(plan, "yeni");
    const Json& mevcut = values::member(plan, "mevcut");
    for (const pf::Liste& satir : pf::LISTELER) {
        const Json& y = values::member(yeni, satir.liste);
        const long long yeni_n = y.is_array() ? (long long)y.size() : 0;
        const long long var_n = sayi(mevcut, satir.liste);
        // A list that brings nothing new and has nothing already held gets no line.
        if (yeni_n == 0 && var_n == 0) continue;
        std::string s = "• " + std::string(satir.etiket) + ": " + std::to_string(yeni_n) + " yeni";
        if (var_n > 0) s += " (" + std::to_string(var_n) + " zaten projede, dokunulmayacak)";
        satirlar.push_back(std::move(s));
    }
    const Json& kod = values::member(plan, "teshis");
    if (!values::text_of(kod).empty()) {
        satirlar.emplace_back();
        satirlar.push_back("Teşhis: " + teshis::etiket(kod));
    }
    const std::string grup = values::visible_controls(values::text_of(values::member(plan, "grup")));
    if (!grup.empty()) satirlar.push_back("Grup: \"" + grup + "\" (Radar ve Hava Savunma listelerinde klasör)");
    satirlar.emplace_back();
    satirlar.push_back("Kayıtlar açık projeye eklenecek. Devam edilsin mi?");
    std::string out;
    for (std::size_t i = 0; i < satirlar.size(); ++i) out += (i ? "\n" : "") + satirlar[i];
    const Json& uyarilar = values::member(plan, "uyarilar");
    out += _parcel_format_uyari_metni(uyarilar);
    if (uyarilar.is_array())
        for (const Json& u : uyarilar) log().warning("[PARCEL_FORMAT] " + values::text_of(u));
    return out;
}

// Builds the closing message from the counts and the plan as applying left it. With 3 radars, 2
// defence systems and 5 places it reports 10 records in total.
std::string ParcelExchangeMixin::_parcel_format_sonuc_metni(const ImportPlan& plan, const AddedCounts& sonuc) {
    const long long r = sayi(sonuc, "radars"), d = sayi(sonuc, "defense_systems"), y = sayi(sonuc, "places");
    std::vector<std::string> paragraflar;
    paragraflar.push_back(std::to_string(r + d + y) + " kayıt projeye eklendi (" + std::to_string(r) + " radar, " +
                          std::to_string(d) + " hava savunma, " + std::to_string(y) + " yer).");
    MainWindow& w = win();
    paragraflar.push_back(w.replica_control && w.replica_control->is_active()
                              ? "Kayıtlar sunucu projesine sırayla gönderiliyor."
                              : "Sunucu senkronu kapalı: kalıcı olması için projeyi kaydedin.");
    // Both hints speak of the records that came in, not of the package's defaults.
    bool teshisli = false, kapali_radar = false;
    eklenenler(plan, sonuc, [&](std::string_view liste, const Json& k) {
        if (teshis::gecerli_mi(values::member(k, "teshis"))) teshisli = true;
        // Compared with a JSON false, so a missing or numeric `checked` does not count. Radars
        // that came without the field do count, because applying has set it to false in the plan.
        if (liste == "radars" && values::member(k, "checked") == Json(false)) kapali_radar = true;
    });
    if (teshisli && !w.app6_mode)
        paragraflar.push_back("Teşhis sembollerini (ör. Şüpheli çerçevesi) görmek için Görünüm → \"APP-6D Semboloji\" "
                              "düğmesini açın.");
    if (kapali_radar)
        paragraflar.push_back("Radarların kapsama halkaları kalabalık etmesin diye kapalı gelir; Radar listesinden "
                              "işaretleyerek açabilirsiniz.");
    std::string out;
    for (std::size_t i = 0; i < paragraflar.size(); ++i) out += (i ? "\n\n" : "") + paragraflar[i];
    return out;
}
