/*
 * Sorts the window's four kinds of records (radar, defense, route, ballistic) into nested named
 * groups, shown as trees. The group commands rewrite record paths through the accessor pair from
 * _varlik_erisim, then hand over to _varlik_degisiklikleri_uygula, which refills the tree,
 * restores the selection, sends newly identified records to the server and asks for a save. The
 * layout object maps records to paths, while the trees themselves hold empty groups and collapsed
 * state, so varlik_duzeni_sozluk gathers both and varlik_duzenini_uygula puts both back. Tree rows
 * and positions in the record arrays are the same numbers throughout.
 */
#include "managers/group_control.h"

#include "window/desk_shell.h"

#include "config.h"
#include "server/account_control.h"
#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/parcel_format.h"
#include "views/defense.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace gm = group_model;

// The downcast is unchecked, so this mixin may only be used as a base of MainWindow, and not
// before that object is constructed.
MainWindow& GroupControlMixin::win() { return static_cast<MainWindow&>(*this); }

namespace {

logging::Logger& log() { return applog::logger(); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Package id to the group name of each package file in `klasor`. Uses nothing
// of the window, so it runs on any thread; a set `durdur` ends it between files.
Json paket_grup_adlari(const QString& klasor, const std::atomic<bool>* durdur = nullptr) {
    // A missing folder gives an empty object, the same result as a folder with no packages. A
    // stopped run returns what was gathered up to then.
    Json adlar = Json::object();
    QDir dir(klasor);
    if (!dir.exists()) return adlar;
    // Name order, so that of two files naming one package the same one wins every time.
    QStringList dosyalar = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::NoSort);
    std::sort(dosyalar.begin(), dosyalar.end());
    for (const QString& ad : dosyalar) {
        if (durdur && *durdur) break;
        Json paket;
        try {
            // Bounded and non-blocking: a huge file or a FIFO never holds the reader.
            paket = parcel_format::paketi_oku(dir.filePath(ad));
        } catch (...) {
            log().warning("[GROUP_MODEL] Paket okunamadı (" + ad.toStdString() + "): " + guard::current_what());
            // One unreadable file costs just its own entry; the remaining files are still read.
            continue;
        }
        if (!paket.is_object()) continue;
        const auto p = paket.find("paket");
        if (p == paket.end() || !p->is_string()) continue;
        const auto g = paket.find("grup");
        // A missing or non-string group becomes an empty name. Such a package still gets an entry
        // below, which differs from a package with no entry.
        const std::string grup = g != paket.end() && g->is_string() ? gm::ad_temizle(*g) : std::string();
        try {
            // Held to the rule its import holds it to: a package whose group the rule refuses names none.
            (void)parcel_format::paket_grubu(p->get<std::string>(), Json(grup));
            // Assignment overwrites, so the last file in name order wins: if a.json and b.json
            // both name package P, the group from b.json stays.
            adlar[p->get<std::string>()] = grup;
        } catch (const parcel_format::BicimHatasi& e) {
            log().warning("[GROUP_MODEL] Paketin grubu kullanılmadı (" + ad.toStdString() + "): " + e.what());
        }
    }
    return adlar;
}

// Looks a category up in the fixed table. The result points into that table and is null for an
// unknown category, which callers must test before use.
const GroupControlMixin::KategoriSatiri* satir(const QString& kategori) {
    for (const auto& s : GroupControlMixin::KATEGORILER)
        if (kategori == QLatin1String(s.anahtar)) return &s;
    return nullptr;
}

std::string kategori_anahtari(const QString& kategori) { return kategori.toStdString(); }

// A path's text for a menu entry: "&" is shown, not taken as a shortcut mark.
QString menu_metni(const QString& metin) {
    QString m = metin;
    return m.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A group's path as the user is told it: its names shown as text.
QString yol_yazisi(const gm::AssetGroupPath& yol, const std::string& bos = gm::GRUPSUZ) {
    // The text in bos stands in for the empty path, meaning no group; callers pass another wording
    // where "top level" reads better.
    return values::shown(gm::yol_metni(yol, bos));
}

// Keeps the order of the set, so the list comes out sorted and without duplicates.
std::vector<gm::AssetGroupPath> vektor(const gm::YolKumesi& k) { return {k.begin(), k.end()}; }

// Names are shown as the user typed them, never read as markup.
void uyari_kutusu(QWidget* ebeveyn, const QString& baslik, const QString& metin) {
    QMessageBox box(QMessageBox::Warning, baslik, metin, QMessageBox::Ok, ebeveyn);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// An empty optional means the user cancelled, while an accepted but blank entry comes back as an
// empty string. Callers rely on the difference: the first ends the command silently, the second
// earns a message.
std::optional<QString> ad_sor(QWidget* ebeveyn, const QString& baslik, const QString& etiket,
                              const QString& varsayilan = QString()) {
    QInputDialog d(ebeveyn);
    d.setInputMode(QInputDialog::TextInput);
    d.setWindowTitle(baslik);
    d.setLabelText(etiket);
    d.setTextEchoMode(QLineEdit::Normal);
    d.setTextValue(varsayilan);
    // Must follow setLabelText, since the label has to exist to be found. The label can carry a
    // parent group's name, which must not be read as rich text.
    for (QLabel* l : d.findChildren<QLabel*>()) l->setTextFormat(Qt::PlainText);
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return d.textValue();
}

// A typed group name held to the name rule; one that cleans to nothing is
// left to the empty-name message.
std::optional<QString> grup_adi_sorunu(const QString& girilen) {
    // Returns the message to show, or nothing when there is no objection. Nothing is therefore not
    // proof of a usable name: callers must still test the cleaned name for emptiness.
    if (gm::ad_temizle(girilen.toStdString()).empty()) return std::nullopt;
    return editor_dialogs::ad_sorunu("Group name", girilen.trimmed(), name_rule::Kind::group);
}

Json yol_listesi_json(const std::vector<gm::AssetGroupPath>& yollar) {
    Json out = Json::array();
    for (const auto& y : yollar) out.push_back(y.json());
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Binding and layout

VarlikAgaci* GroupControlMixin::_varlik_agaci(const QString& kategori) {
    // Null for an unknown category. Callers look the tree up afresh instead of storing it.
    MainWindow& w = win();
    if (kategori == "radar") return w.lst_rad;
    if (kategori == "defense") return w.lst_def;
    if (kategori == "route") return w.lst_routes;
    if (kategori == "ballistic") return w.lst_launch_points;
    return nullptr;
}

// Points at the window's live array, so writes through it change the real records. Null means an
// unknown category, or defense while there is no defense manager; null is not the same as an empty
// list.
Json* GroupControlMixin::_varlik_kayitlari(const QString& kategori) {
    MainWindow& w = win();
    if (kategori == "radar") return &w.radars;
    if (kategori == "defense") return w.defense_manager ? &w.defense_manager->systems : nullptr;
    if (kategori == "route") return &w.flight_routes;
    if (kategori == "ballistic") return &w.launch_points;
    return nullptr;
}

// Each kind of list has its own refill routine. An unknown category, or defense without its
// manager, does nothing.
void GroupControlMixin::_varlik_listesini_tazele(const QString& kategori) {
    MainWindow& w = win();
    if (kategori == "radar") w.update_radar_list();
    else if (kategori == "route") w.update_route_list();
    else if (kategori == "ballistic") w.update_launch_points_list();
    else if (kategori == "defense" && w.defense_manager) w.defense_manager->update_defense_list();
}

// Meant to run once, after the trees exist: each further call would add a second set of
// connections and every signal would then be handled twice. A missing tree is skipped without
// affecting the others.
void GroupControlMixin::varlik_agaclarini_bagla() {
    for (const auto& s : KATEGORILER) {
        const QString kategori = QString::fromLatin1(s.anahtar);
        VarlikAgaci* agac = _varlik_agaci(kategori);
        if (!agac) continue;
        // The category is captured by value because the handler outlives this loop. The body runs
        // inside guard::run since an exception must not travel out through Qt's signal delivery.
        // The window is the context object, so the connection ends with it.
        QObject::connect(agac, &VarlikAgaci::isaretlerDegisti, &win(), [this, kategori](const QList<int>& rows) {
            guard::run("İşaretler kaydedilemedi: ", [&] { _varlik_isaretleri_degisti(kategori, rows); });
        });
        QObject::connect(agac, &VarlikAgaci::tasimaIstendi, &win(),
                         [this, kategori](const QList<int>& rows, const QList<QStringList>& gruplar, const QStringList& hedef) {
                             guard::run("Varlıklar taşınamadı: ", [&] {
                                 std::vector<AssetGroupPath> g;
                                 // The tree reports paths as plain string lists; they become group
                                 // paths here, before the command sees them.
                                 for (const QStringList& y : gruplar) g.push_back(yol_of(y));
                                 varlik_tasi(kategori, std::vector<int>(rows.begin(), rows.end()), g, yol_of(hedef));
                             });
                         });
        QObject::connect(agac, &VarlikAgaci::gorunumDegisti, &win(), [this] {
            guard::run("Varlık düzeni kaydı istenemedi: ", [&] { win()._varlik_duzenini_kaydet(); });
        });
    }
}

// Creates an empty layout on first use, so the rest of the code can work before any saved layout
// has been applied.
gm::KullaniciDuzeni& GroupControlMixin::_varlik_duzeni() {
    if (!varlik_duzeni) varlik_duzeni.emplace();
    return *varlik_duzeni;
}

GroupControlMixin::AssetGroupPath GroupControlMixin::_varlik_kayit_yolu(const QString& kategori, const Json& kayit) {
    return _varlik_duzeni().yol(kategori_anahtari(kategori), kayit);
}

// Builds the read and write callbacks that the group_model functions use to reach a record's path.
// An unknown category throws here instead of returning null, so callers rule it out first by
// finding its tree or records.
GroupControlMixin::Erisim GroupControlMixin::_varlik_erisim(const QString& kategori) {
    const KategoriSatiri* s = satir(kategori);
    if (!s) throw std::invalid_argument("Bilinmeyen varlık kategorisi: " + kategori.toStdString());
    const std::string k = s->anahtar;
    const std::string tur = s->varlik_turu;
    // Shared between the write callback and the returned struct. It starts empty and fills as
    // records are written, so it has to be read after the group operation, not before.
    auto verilenler = std::make_shared<std::vector<std::string>>();
    Erisim e;
    e.kimlik_verilenler = verilenler;
    e.oku = [this, k](const Json& kayit) { return _varlik_duzeni().yol(k, kayit); };
    e.yaz = [this, k, tur, verilenler](Json& kayit, const AssetGroupPath& yol) {
        // Only a record can carry an identity; anything else has no place in the layout.
        if (!kayit.is_object()) return false;
        // The layout needs an identity to attach a path to, so a record without one is given it
        // before ata runs. Its id is noted because the record itself has now changed and the
        // server has to learn of it; a record that already had an id changes in the layout alone.
        if (gm::kayit_kimligi(kayit).empty()) {
            win()._attach_meta(kayit, tur);
            verilenler->push_back(gm::kayit_kimligi(kayit));
        }
        return _varlik_duzeni().ata(k, kayit, yol);
    };
    return e;
}

Json GroupControlMixin::varlik_duzeni_sozluk() {
    // A layout saved under another version number is handed back untouched, so saving does not
    // destroy it before the user first changes a group.
    if (!_varlik_yabanci_duzen.is_null()) return _varlik_yabanci_duzen;
    gm::KullaniciDuzeni& duzen = _varlik_duzeni();
    Json out = Json::object();
    for (const auto& s : KATEGORILER) {
        const QString kategori = QString::fromLatin1(s.anahtar);
        const Json* kayitlar = _varlik_kayitlari(kategori);
        Json bolum = Json::object();
        // Identities of the records present now, handed to the layout along with the category.
        // Records without one are left out, as the layout has nothing to know them by.
        std::set<std::string> kimlikler;
        if (kayitlar && kayitlar->is_array())
            for (const Json& r : *kayitlar)
                if (std::string id = gm::kayit_kimligi(r); !id.empty()) kimlikler.insert(std::move(id));
        Json atama = duzen.sozluk(s.anahtar, kimlikler);
        if (!atama.empty()) bolum["atama"] = std::move(atama);
        if (VarlikAgaci* agac = _varlik_agaci(kategori)) {
            // A set of paths is already in name-by-name order, a path before its sub-paths.
            const std::set<AssetGroupPath> tanimli = agac->tanimli_gruplar();
            if (!tanimli.empty()) bolum["gruplar"] = yol_listesi_json({tanimli.begin(), tanimli.end()});
            const std::vector<AssetGroupPath> kapali = agac->kapali_gruplar();
            if (!kapali.empty()) bolum["kapali"] = yol_listesi_json(kapali);
        }
        if (!bolum.empty()) out[s.anahtar] = std::move(bolum);
    }
    // Tested before the version is added; otherwise an empty layout would be stored as an object
    // holding nothing but its version. Null tells the caller there is nothing to keep.
    if (out.empty()) return nullptr;
    out["surum"] = DUZEN_SURUMU;
    return out;
}

void GroupControlMixin::varlik_duzenini_uygula(const Json& veri, const Json& eski_kapali) {
    const bool harita = veri.is_object();
    // A layout with no version is accepted as current. One with a different version is set aside
    // whole, and the session starts from an empty layout. Anything that is not an object, null
    // included, also gives an empty layout but leaves nothing to preserve.
    const bool surum_uyar = harita && (!veri.contains("surum") || veri["surum"] == Json(DUZEN_SURUMU));
    if (harita && !surum_uyar) {
        log().warning("[GROUP_MODEL] Kayıtlı varlık düzeni başka bir sürümde (" + json_text::dumps(veri["surum"]) +
                      "): uygulanmadı, ilk grup değişikliğine kadar olduğu gibi korunuyor");
        _varlik_yabanci_duzen = veri;
    } else {
        _varlik_yabanci_duzen = nullptr;
    }
    _varlik_duzeni_bilinir = true;
    static const Json BOS = Json::object();
    const Json& gecerli = surum_uyar ? veri : BOS;
    // Copies just the sections of known categories, which also keeps the version entry from being
    // taken for one.
    Json secilen = Json::object();
    for (const auto& s : KATEGORILER)
        if (const auto it = gecerli.find(s.anahtar); it != gecerli.end()) secilen[s.anahtar] = *it;
    // Replaces the whole layout, so placings made before this call do not mix with the loaded
    // ones.
    varlik_duzeni = gm::KullaniciDuzeni::sozlukten(secilen);

    // Collapsed groups from a separate, older setting, used per category where the layout has no
    // entry of its own.
    const Json& eski = eski_kapali.is_object() ? eski_kapali : BOS;
    for (const auto& s : KATEGORILER) {
        const QString kategori = QString::fromLatin1(s.anahtar);
        VarlikAgaci* agac = _varlik_agaci(kategori);
        if (!agac) continue;
        const auto b = gecerli.find(s.anahtar);
        const Json& bolum = b != gecerli.end() && b->is_object() ? *b : BOS;
        agac->tanimli_gruplari_ayarla(vektor(gm::yol_kumesi_coz(bolum.value("gruplar", Json()))));
        // The presence of the key decides, not its content: an empty list in the layout means
        // nothing is collapsed and still overrides the older setting.
        const Json kapali = bolum.contains("kapali") ? bolum["kapali"] : eski.value(s.anahtar, Json());
        agac->kapali_gruplari_ayarla(vektor(gm::yol_kumesi_coz(kapali)));
        const Json* kayitlar = _varlik_kayitlari(kategori);
        if (!kayitlar || !kayitlar->is_array() || kayitlar->empty()) continue;
        // A list that fails to refill is logged and passed over, so the other categories still get
        // their groups.
        try {
            _varlik_listesini_tazele(kategori);
        } catch (...) {
            log().warning(std::string("[GROUP_MODEL] ") + s.anahtar + " listesi yenilenemedi: " + guard::current_what());
        }
    }
}

void GroupControlMixin::_varlik_isaretleri_degisti(const QString& kategori, const QList<int>& indeksler) {
    Json* kayitlar = _varlik_kayitlari(kategori);
    VarlikAgaci* agac = _varlik_agaci(kategori);
    if (!kayitlar || !kayitlar->is_array() || !agac) return;
    for (int i : indeksler) {
        // Row i of the tree stands for record i. Both sides are checked, since the signal may
        // carry a row that no longer has an item or a record behind it.
        VarlikOgesi* leaf = agac->item(i);
        if (!leaf || i < 0 || std::size_t(i) >= kayitlar->size()) continue;
        Json& rec = (*kayitlar)[std::size_t(i)];
        if (!rec.is_object()) continue;
        rec["checked"] = leaf->checkState() == Qt::Checked;
    }
    MainWindow& w = win();
    // Defense marks redraw the defense systems alone; a mark in another category redraws the full
    // scene. The redraw comes after the loop, so many changed rows cost one.
    if (kategori == "defense") {
        if (w.defense_manager) w.visualize_defense_systems();
        return;
    }
    w.visualize_full_scene();
}

bool GroupControlMixin::_varlik_onay(const QString& baslik, const QString& metin) { return win().ask_yes_no(baslik, metin); }

void GroupControlMixin::_varlik_durum(const QString& metin) {
    // The message is a courtesy shown for five seconds. A failure to show it is swallowed, because
    // the command it reports has already taken effect.
    try {
        if (QStatusBar* bar = win().statusBar()) bar->showMessage(metin, 5000);
    } catch (...) {
    }
}

// Joins the groups the tree has been told of with those it currently shows. Commands take this set
// before the refill, so that a group losing its last record can be kept as an empty one.
GroupControlMixin::YolKumesi GroupControlMixin::_varlik_gorunen_gruplar(VarlikAgaci* agac) {
    YolKumesi out;
    if (!agac) return out;
    out = agac->tanimli_gruplar();
    for (AssetGroupPath& y : agac->grup_yollari()) out.insert(std::move(y));
    return out;
}

void GroupControlMixin::_varlik_duzeni_degisti() {
    // Cleared before the save is requested: while it is set, varlik_duzeni_sozluk returns it in
    // place of the user's new grouping. From here on the older layout is given up.
    _varlik_yabanci_duzen = nullptr;
    _varlik_duzeni_bilinir = true;
    win()._varlik_duzenini_kaydet();
}

void GroupControlMixin::_varlik_degisiklikleri_uygula(const QString& kategori,
                                                      const std::vector<std::string>& kimlik_verilenler,
                                                      const std::optional<Secim>& secim,
                                                      const std::optional<AssetGroupPath>& goster,
                                                      const std::optional<YolKumesi>& aday_gruplar) {
    // The shared last step of the group commands, run after the records have their new paths.
    // Without aday_gruplar the tree's own list of empty groups is left as it is; secim and goster
    // are optional in the same way.
    VarlikAgaci* agac = _varlik_agaci(kategori);
    if (agac && aday_gruplar) {
        static const Json BOS = Json::array();
        const Json* kayitlar = _varlik_kayitlari(kategori);
        // Groups that hold records follow from the records, so the tree is told only of the rest.
        // With candidates X and Y and a record placed in X, just Y is registered as a group of its
        // own.
        const YolKumesi dolu = gm::tum_gruplar(kayitlar ? *kayitlar : BOS, {}, _varlik_erisim(kategori).oku);
        std::vector<AssetGroupPath> bos_kalan;
        for (const AssetGroupPath& y : *aday_gruplar)
            if (!dolu.count(y)) bos_kalan.push_back(y);
        // Done before the refill, so the empty groups are known to the tree when it is rebuilt.
        agac->tanimli_gruplari_ayarla(bos_kalan);
    }
    _varlik_listesini_tazele(kategori);
    // The refill may have replaced the tree's items; the tree itself stays.
    agac = _varlik_agaci(kategori);
    if (agac) {
        // Both work on the refilled tree, so they cannot move above the refresh. The target group
        // is revealed first and the selection set afterwards. An empty path means top level, where
        // there is no group to reveal.
        if (goster && !goster->empty()) agac->grubu_goster(*goster);
        if (secim && (!secim->first.empty() || !secim->second.empty())) agac->secimi_ayarla(secim->first, secim->second);
    }
    // A user who may not change assets keeps the new placing in the layout
    // alone: the server would refuse the records and keep them queued.
    if (!kimlik_verilenler.empty() && account_control::account_control().has_permission("manage_assets"))
        _varlik_sirali_gonder(kategori, kimlik_verilenler);
    // Runs even when no record had to be sent, because a move between groups usually touches the
    // layout and not the records.
    _varlik_duzeni_degisti();
}

std::shared_ptr<ordered_send::SiraliGonderim> GroupControlMixin::_varlik_sirali_gonder(
    const QString& kategori, const std::vector<std::string>& kimlikler, std::optional<int> aralik_ms) {
    // No ids means no send and a null result, which a caller that keeps the handle must expect.
    if (kimlikler.empty()) return nullptr;
    const KategoriSatiri* s = satir(kategori);
    if (!s) throw std::invalid_argument("Bilinmeyen varlık kategorisi: " + kategori.toStdString());
    const std::string tur = s->varlik_turu;
    // An interval passed in is used as given; the configured one is limited before it is narrowed
    // to int. The upper limit is 86,400,000 ms, one day, so a setting of 200,000,000 becomes
    // 86,400,000 and a setting of -5 becomes -1.
    const int aralik = aralik_ms ? *aralik_ms
                                 : static_cast<int>(std::clamp<long long>(
                                       config::get_int("GROUP_MODEL_GONDERIM_ARALIGI_MS", 120), -1, 24LL * 3600 * 1000));
    // Where each id stood when the send began: a step checks that place first
    // and searches the list only when the record has moved since.
    auto yer = std::make_shared<std::unordered_map<std::string, std::size_t>>();
    // Built only for two or more ids, where it saves a full search per record. For a single id the
    // map stays empty and the step below goes straight to the search.
    if (const Json* kayitlar = _varlik_kayitlari(kategori); kayitlar && kayitlar->is_array() && kimlikler.size() > 1) {
        const std::set<std::string> aranan(kimlikler.begin(), kimlikler.end());
        for (std::size_t i = 0; i < kayitlar->size(); ++i) {
            std::string id = gm::kayit_kimligi((*kayitlar)[i]);
            // If two records share an id, emplace keeps the first position, which agrees with the
            // search below.
            if (!id.empty() && aranan.count(id)) yer->emplace(std::move(id), i);
        }
    }
    auto gonder = [this, kategori, tur, yer](const std::string& id) {
        // The list is fetched again at each step, since records can be added, removed or reordered
        // between sends. That also means the record goes out as it stands at that moment, not as
        // it was when the send began.
        const Json* kayitlar = _varlik_kayitlari(kategori);
        if (!kayitlar || !kayitlar->is_array()) return false;
        const Json* bulunan = nullptr;
        if (const auto it = yer->find(id); it != yer->end() && it->second < kayitlar->size() &&
                                           gm::kayit_kimligi((*kayitlar)[it->second]) == id)
            bulunan = &(*kayitlar)[it->second];
        // Runs only when the remembered place was missing or wrong, and stops at the first match.
        for (std::size_t i = 0; !bulunan && i < kayitlar->size(); ++i)
            if (gm::kayit_kimligi((*kayitlar)[i]) == id) bulunan = &(*kayitlar)[i];
        // A record deleted in the meantime is reported as not sent.
        if (!bulunan) return false;
        win()._sync_push_entity(tur, *bulunan);
        return true;
    };
    return ordered_send::SiraliGonderim::baslat(&win(), kimlikler, aralik, gonder,
                                                "[GROUP_MODEL] Kayıt sunucuya gönderilemedi: ");
}

// ---------------------------------------------------------------------------
// The group commands

bool GroupControlMixin::varlik_tasi(const QString& kategori, const std::vector<int>& indeksler,
                                    const std::vector<AssetGroupPath>& gruplar, const AssetGroupPath& hedef_ham) {
    // Moves whole groups first and then single records, to the same target; an empty target is the
    // top level. Nothing has been changed when this returns false at the top.
    Json* kayitlar = _varlik_kayitlari(kategori);
    VarlikAgaci* agac = _varlik_agaci(kategori);
    if (!kayitlar || !agac) return false;
    const Erisim e = _varlik_erisim(kategori);
    const AssetGroupPath hedef = gm::yolu_temizle(hedef_ham);
    // Both sets are taken while the tree still shows the old paths. They are then rewritten group
    // by group, so empty groups and collapsed state follow the move.
    YolKumesi aday = _varlik_gorunen_gruplar(agac);
    const std::vector<AssetGroupPath> kapali_liste = agac->kapali_gruplar();
    YolKumesi kapali(kapali_liste.begin(), kapali_liste.end());
    std::set<int> degisen;
    std::vector<AssetGroupPath> yeni_gruplar;
    QStringList hatalar;
    for (const AssetGroupPath& g : gruplar) {
        std::pair<std::vector<int>, AssetGroupPath> sonuc;
        try {
            sonuc = gm::grubu_tasi(*kayitlar, g, hedef, e.oku, e.yaz);
        } catch (const gm::GrupHatasi& h) {
            // A refused group leaves a line for the message and the loop goes on, so one bad move
            // does not block the rest.
            hatalar << yol_yazisi(g) + ": " + QString::fromUtf8(h.what());
            continue;
        }
        degisen.insert(sonuc.first.begin(), sonuc.first.end());
        const AssetGroupPath eski = gm::yolu_temizle(g);
        // Uses the path the move actually produced. If A lands at T/A, the entry A becomes T/A in
        // both sets. Rewriting in each round lets the next group start from the result of this
        // one.
        aday = gm::yollari_esle(aday, eski, sonuc.second);
        kapali = gm::yollari_esle(kapali, eski, sonuc.second);
        yeni_gruplar.push_back(sonuc.second);
    }
    // A set of indexes, so a record moved with its group and also named singly counts once in the
    // status text.
    for (int i : gm::gruba_tasi(*kayitlar, indeksler, hedef, e.yaz)) degisen.insert(i);
    // Keeps the target as a group even when no record ended up in it.
    if (!hedef.empty()) aday.insert(hedef);
    agac->kapali_gruplari_ayarla(vektor(kapali));
    // Shown once for all refused groups. The moves that succeeded stand and are still applied
    // below.
    if (!hatalar.isEmpty()) uyari_kutusu(&win(), "Move to Group", hatalar.join("\n"));
    _varlik_degisiklikleri_uygula(kategori, *e.kimlik_verilenler, Secim{indeksler, yeni_gruplar},
                                  hedef.empty() ? std::nullopt : std::optional<AssetGroupPath>(hedef), aday);
    if (!degisen.empty())
        _varlik_durum(QStringLiteral("%1 item(s) → %2").arg(degisen.size()).arg(yol_yazisi(hedef, "top level")));
    // Moving an empty group changes no record, yet it counts as a success.
    return !degisen.empty() || !yeni_gruplar.empty();
}

std::optional<GroupControlMixin::AssetGroupPath> GroupControlMixin::group_model_olustur(
    const QString& kategori, const AssetGroupPath& ust_ham, const std::optional<QString>& ad,
    const std::optional<std::vector<int>>& varliklar, const std::optional<std::vector<AssetGroupPath>>& gruplar) {
    // A given name skips the dialog but passes the same checks. The result is empty when the user
    // cancels or the name or depth is refused.
    VarlikAgaci* agac = _varlik_agaci(kategori);
    if (!agac) return std::nullopt;
    const AssetGroupPath ust = gm::yolu_temizle(ust_ham);
    const int derinlik = gm::_azami_derinlik();
    // The new group adds one level to its parent. With a limit of 3, a parent two levels deep is
    // allowed (2 + 1 = 3) and one three levels deep is refused. It is tested before the dialog, so
    // the user is not asked for a name that cannot be used.
    if (static_cast<long long>(ust.size()) + 1 > derinlik) {
        uyari_kutusu(&win(), "New Group", QStringLiteral("Groups can be nested up to %1 levels.").arg(derinlik));
        return std::nullopt;
    }
    std::optional<QString> girilen = ad;
    if (!girilen) {
        QString etiket = "Group name:";
        if (!ust.empty()) etiket += "\n" + QStringLiteral("(Parent group: %1)").arg(yol_yazisi(ust));
        girilen = ad_sor(&win(), "New Group", etiket);
        if (!girilen) return std::nullopt;
    }
    if (auto m = grup_adi_sorunu(*girilen)) {
        uyari_kutusu(&win(), "New Group", *m);
        return std::nullopt;
    }
    const std::string temiz = gm::ad_temizle(girilen->toStdString());
    // The rule check above stays silent on a name that cleans to nothing, so this test has to
    // follow it.
    if (temiz.empty()) {
        uyari_kutusu(&win(), "New Group", "Group name cannot be empty.");
        return std::nullopt;
    }
    const AssetGroupPath yeni = ust.eklenmis(temiz);
    // An existing group is not an error: the user is told, and the command goes on with that path,
    // so the chosen items still move into it.
    const std::vector<AssetGroupPath> mevcut = agac->grup_yollari();
    if (std::find(mevcut.begin(), mevcut.end(), yeni) != mevcut.end())
        _varlik_durum(QStringLiteral("'%1' group already exists.").arg(yol_yazisi(yeni)));
    // The group has to be in the tree before it can be shown and selected below.
    agac->grup_ekle(yeni);
    const bool tasinacak = (varliklar && !varliklar->empty()) || (gruplar && !gruplar->empty());
    if (tasinacak) {
        // varlik_tasi refreshes the tree and requests the save itself, which is why only the other
        // branch does so here.
        varlik_tasi(kategori, varliklar.value_or(std::vector<int>{}), gruplar.value_or(std::vector<AssetGroupPath>{}), yeni);
    } else {
        agac->grubu_goster(yeni);
        agac->secimi_ayarla({}, {yeni});
        _varlik_duzeni_degisti();
    }
    return yeni;
}

std::optional<GroupControlMixin::AssetGroupPath> GroupControlMixin::group_model_yeniden_adlandir(
    const QString& kategori, const AssetGroupPath& yol_ham, const std::optional<QString>& yeni_ad) {
    // Changes the last name of a path and keeps its parent. The top level has no name, so an empty
    // path is turned away.
    Json* kayitlar = _varlik_kayitlari(kategori);
    VarlikAgaci* agac = _varlik_agaci(kategori);
    const AssetGroupPath yol = gm::yolu_temizle(yol_ham);
    if (!kayitlar || !agac || yol.empty()) return std::nullopt;
    std::optional<QString> girilen = yeni_ad;
    if (!girilen) {
        girilen = ad_sor(&win(), "Rename Group", "New name:", qs(yol.back()));
        if (!girilen) return std::nullopt;
    }
    if (auto m = grup_adi_sorunu(*girilen)) {
        uyari_kutusu(&win(), "Rename Group", *m);
        return std::nullopt;
    }
    const std::string temiz = gm::ad_temizle(girilen->toStdString());
    const AssetGroupPath onerilen = yol.ust().eklenmis(temiz);
    // An unchanged name is let through, as it would otherwise clash with the group itself.
    // Renaming A/B to C while A/C exists is refused, so two groups do not merge by accident. An
    // empty name is not compared here but passed on, and a GrupHatasi it raises is shown below.
    if (!temiz.empty() && onerilen != yol) {
        const std::vector<AssetGroupPath> mevcut = agac->grup_yollari();
        if (std::find(mevcut.begin(), mevcut.end(), onerilen) != mevcut.end()) {
            uyari_kutusu(&win(), "Rename Group",
                         QStringLiteral("A group with this name already exists: %1").arg(yol_yazisi(onerilen)));
            return std::nullopt;
        }
    }
    const Erisim e = _varlik_erisim(kategori);
    std::pair<std::vector<int>, AssetGroupPath> sonuc;
    try {
        sonuc = gm::grubu_yeniden_adlandir(*kayitlar, yol, Json(temiz), e.oku, e.yaz);
    } catch (const gm::GrupHatasi& h) {
        uyari_kutusu(&win(), "Rename Group", QString::fromUtf8(h.what()));
        return std::nullopt;
    }
    const AssetGroupPath& yeni = sonuc.second;
    // Read from the tree, which still carries the old path because the refill has not run yet.
    // Empty groups and collapsed state are both carried to the new name.
    const YolKumesi aday = gm::yollari_esle(_varlik_gorunen_gruplar(agac), yol, yeni);
    const std::vector<AssetGroupPath> kapali_liste = agac->kapali_gruplar();
    agac->kapali_gruplari_ayarla(vektor(gm::yollari_esle(YolKumesi(kapali_liste.begin(), kapali_liste.end()), yol, yeni)));
    _varlik_degisiklikleri_uygula(kategori, *e.kimlik_verilenler, Secim{{}, {yeni}}, std::nullopt, aday);
    return yeni;
}

std::optional<std::vector<int>> GroupControlMixin::group_model_kaldir(const QString& kategori,
                                                                      const AssetGroupPath& yol_ham, bool onay) {
    // Removes the group but keeps its records, which go to the parent. An empty result means
    // nothing was done; an empty list means the group was removed and no record had to change.
    Json* kayitlar = _varlik_kayitlari(kategori);
    VarlikAgaci* agac = _varlik_agaci(kategori);
    const AssetGroupPath yol = gm::yolu_temizle(yol_ham);
    if (!kayitlar || !agac || yol.empty()) return std::nullopt;
    // This count serves the question alone; the contents are read again after the answer.
    const std::size_t sayi = agac->grup_icindekiler(yol).size();
    const AssetGroupPath ust = yol.ust();
    // A group without records is removed without asking, since no item would move.
    if (onay && sayi > 0) {
        const QString hedef = ust.empty() ? QStringLiteral("top level") : QStringLiteral("'%1' group").arg(yol_yazisi(ust));
        const QString metin = "'" + yol_yazisi(yol) + "' group will be removed.\n\n" + QString::number(sayi) +
                              " item(s) will NOT be deleted; moved to " + hedef + ".\n\nContinue?";
        if (!_varlik_onay("Remove Group", metin)) return std::nullopt;
    }
    // Asked again: the question ran an event loop.
    agac = _varlik_agaci(kategori);
    kayitlar = _varlik_kayitlari(kategori);
    if (!agac || !kayitlar) return std::nullopt;
    // Taken before the records are rewritten and the tree is refilled, while the group can still
    // be asked for its contents. These same rows are selected afterwards, so the user sees where
    // they went.
    const std::vector<int> icindekiler = agac->grup_icindekiler(yol);
    const Erisim e = _varlik_erisim(kategori);
    const std::vector<int> degisen = gm::grubu_kaldir(*kayitlar, yol, e.oku, e.yaz);
    // The tree still shows the removed group here. Left in the set, it would have no records and
    // come back as an empty group after the refill.
    const YolKumesi aday = gm::yollardan_kaldir(_varlik_gorunen_gruplar(agac), yol);
    const std::vector<AssetGroupPath> kapali_liste = agac->kapali_gruplar();
    agac->kapali_gruplari_ayarla(vektor(gm::yollardan_kaldir(YolKumesi(kapali_liste.begin(), kapali_liste.end()), yol)));
    _varlik_degisiklikleri_uygula(kategori, *e.kimlik_verilenler, Secim{icindekiler, {}},
                                  ust.empty() ? std::nullopt : std::optional<AssetGroupPath>(ust), aday);
    return degisen;
}

std::vector<int> GroupControlMixin::varlik_yeni_kayitlari_gruba_al(const QString& kategori, int onceki_sayi,
                                                                   const AssetGroupPath& yol) {
    Json* kayitlar = _varlik_kayitlari(kategori);
    VarlikAgaci* agac = _varlik_agaci(kategori);
    if (!kayitlar || !kayitlar->is_array()) return {};
    // Relies on new records being appended: those from position onceki_sayi onward are the new
    // ones. With 3 before and 5 now, records 3 and 4 are placed. A list that did not grow is left
    // alone.
    const long long n = static_cast<long long>(kayitlar->size());
    if (n <= onceki_sayi) return {};
    std::vector<int> yeniler;
    // A negative earlier count is treated as zero, so the indexes stay valid.
    for (long long i = std::max(0, onceki_sayi); i < n; ++i) yeniler.push_back(static_cast<int>(i));
    const Erisim e = _varlik_erisim(kategori);
    const std::vector<int> degisen = gm::gruba_tasi(*kayitlar, yeniler, yol, e.yaz);
    // Without a tree the groups are passed as absent, which skips the registering of empty groups
    // but still saves the layout.
    _varlik_degisiklikleri_uygula(kategori, *e.kimlik_verilenler, Secim{yeniler, {}}, gm::yolu_temizle(yol),
                                  agac ? std::optional<YolKumesi>(_varlik_gorunen_gruplar(agac)) : std::nullopt);
    return degisen;
}

bool GroupControlMixin::varlik_secili_grubu_kaldir() {
    for (const auto& s : KATEGORILER) {
        const QString kategori = QString::fromLatin1(s.anahtar);
        VarlikAgaci* agac = _varlik_agaci(kategori);
        if (!agac) continue;
        QTreeWidgetItem* oge = agac->mevcut_oge();
        // The first tree that has the focus or a current item decides, and later trees are not
        // looked at. If its current item is a record, or it has none, the result is false and the
        // caller may treat the key press otherwise.
        if (!agac->hasFocus() && !oge) continue;
        if (auto* g = dynamic_cast<GrupOgesi*>(oge)) {
            group_model_kaldir(kategori, g->yol, true);
            // True says that a group was picked, not that it was removed: the user may have
            // declined the question.
            return true;
        }
        return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Data packages and the group menu

GroupControlMixin::MenuIsleyici GroupControlMixin::group_model_menusu_ekle(QMenu* menu, QWidget* agac_widget,
                                                                           const QString& kategori, QTreeWidgetItem* oge) {
    if (!menu || !satir(kategori)) return {};
    VarlikAgaci* agac = _varlik_agaci(kategori);
    // The menu may have been opened on another widget. In that case nothing is added and the
    // returned handler is empty, so the caller must test it before calling.
    if (!agac || agac != agac_widget) return {};
    static const Json BOS = Json::array();
    const Json* kayitlar_p = _varlik_kayitlari(kategori);
    const Json& kayitlar = kayitlar_p ? *kayitlar_p : BOS;

    AssetGroupPath grup;
    // The cast is unchecked and holds only because grup_mu has just confirmed the item is a group.
    if (oge && agac->grup_mu(oge)) grup = static_cast<GrupOgesi*>(oge)->yol;
    std::vector<int> varliklar;
    std::vector<AssetGroupPath> gruplar;
    if (!grup.empty()) {
        gruplar.push_back(grup);
    } else if (oge) {
        // A right click inside the selection acts on all of it, one outside acts on the clicked
        // record alone: with rows 1 and 2 selected, clicking 2 gives both and clicking 5 gives
        // just 5.
        for (VarlikOgesi* leaf : agac->selectedItems()) varliklar.push_back(agac->row(leaf));
        const int tiklanan = agac->row(oge);
        if (tiklanan >= 0 && std::find(varliklar.begin(), varliklar.end(), tiklanan) == varliklar.end())
            varliklar = {tiklanan};
    }

    // The map lives in the handler: actions are compared by identity, never dereferenced.
    auto eylemler = std::make_shared<std::map<QAction*, std::function<void()>>>();
    // The expand and collapse entries touch the tree directly and later, so they hold a pointer
    // that turns null if the tree is destroyed first.
    const QPointer<VarlikAgaci> agac_p(agac);
    // The helper itself captures by reference and is used only within this call. The commands
    // given to it run after this method has returned, so they must capture by value.
    auto ekle = [&](QMenu* m, const QString& metin, std::function<void()> komut) {
        QAction* a = m->addAction(metin);
        (*eylemler)[a] = std::move(komut);
    };

    menu->addSeparator();
    if (!grup.empty()) {
        // The path is captured, not the tree item, because a refill can replace the items while
        // the path still names the group.
        ekle(menu, "New Subgroup…", [this, kategori, grup] { group_model_olustur(kategori, grup); });
        ekle(menu, "Rename Group…", [this, kategori, grup] { group_model_yeniden_adlandir(kategori, grup); });
        ekle(menu, "Remove Group (keep contents)", [this, kategori, grup] { group_model_kaldir(kategori, grup); });
    } else {
        ekle(menu, "New Group…", [this, kategori, varliklar] {
            group_model_olustur(kategori, {}, std::nullopt, varliklar);
        });
    }
    const std::vector<AssetGroupPath> tum = agac->grup_yollari();
    if (!varliklar.empty() || !gruplar.empty()) {
        QMenu* alt = menu->addMenu("Move to Group");
        ekle(alt, "(No Group — top level)", [this, kategori, varliklar, gruplar] {
            varlik_tasi(kategori, varliklar, gruplar, {});
        });
        // A group cannot be moved below itself, so paths that alt_yol_mu places under the clicked
        // group are not offered: for A, the target A/B is left out and C is listed.
        std::vector<AssetGroupPath> hedefler;
        for (const AssetGroupPath& y : tum)
            if (grup.empty() || !gm::alt_yol_mu(y, grup)) hedefler.push_back(y);
        if (!hedefler.empty()) {
            alt->addSeparator();
            for (const AssetGroupPath& y : hedefler)
                ekle(alt, menu_metni(yol_yazisi(y)), [this, kategori, varliklar, gruplar, y] {
                    varlik_tasi(kategori, varliklar, gruplar, y);
                });
        }
        alt->addSeparator();
        ekle(alt, "New Group…", [this, kategori, varliklar, gruplar] {
            group_model_olustur(kategori, {}, std::nullopt, varliklar, gruplar);
        });
    }
    // Offered only while some record could still be grouped by its package, so the entry does not
    // appear without effect.
    if (gm::gruplanmamis_paket_kaydi_var(kayitlar, _varlik_erisim(kategori).oku))
        ekle(menu, "Group by Data Packages", [this, kategori] { varlik_paketlere_gore_grupla_arka_planda(kategori); });
    if (!tum.empty()) {
        ekle(menu, "Expand All Groups", [agac_p] {
            if (agac_p) agac_p->hepsini_ac_kapa(true);
        });
        ekle(menu, "Collapse All Groups", [agac_p] {
            if (agac_p) agac_p->hepsini_ac_kapa(false);
        });
    }
    // Returns false for an action that is not among those added here, so the caller can go on to
    // its own entries. The handler owns the map, so the commands live as long as a copy of it
    // does.
    return [eylemler](QAction* eylem) {
        if (!eylem) return false;
        const auto it = eylemler->find(eylem);
        if (it == eylemler->end()) return false;
        it->second();
        return true;
    };
}

std::vector<int> GroupControlMixin::varlik_paketlere_gore_grupla(const QString& kategori) {
    // Reads the package files on the calling thread and so waits for the disk; the menu uses the
    // background variant below.
    return _varlik_paketlere_gore_grupla(kategori, _parcel_format_grup_adlari());
}

void GroupControlMixin::varlik_paketlere_gore_grupla_arka_planda(const QString& kategori) {
    // One reading at a time. A second request is refused with a message and is not queued.
    if (_varlik_paket_okumasi.suruyor()) {
        _varlik_durum("Veri paketleri okunuyor; bitince yeniden deneyin.");
        return;
    }
    // Owned by both callbacks, since this method returns while the reading is still going on. The
    // worker fills it and the closing step reads it.
    auto adlar = std::make_shared<Json>(Json::object());
    _varlik_paket_okumasi.baslat(
        &win(), "paket-grup-adlari",
        [adlar, klasor = ParcelExchangeMixin::_parcel_format_klasoru()](const std::atomic<bool>& durdur) {
            *adlar = paket_grup_adlari(klasor, &durdur);
        },
        // The records as they are now: the grouping reads them only here.
        [this, adlar, kategori] { _varlik_paketlere_gore_grupla(kategori, *adlar); },
        "[GROUP_MODEL] Veri paketine göre gruplanamadı: ");
    _varlik_durum("Veri paketleri okunuyor…");
}

void GroupControlMixin::varlik_paket_okumasini_durdur() { _varlik_paket_okumasi.birak(); }

std::vector<int> GroupControlMixin::_varlik_paketlere_gore_grupla(const QString& kategori, const Json& adlar) {
    Json* kayitlar = _varlik_kayitlari(kategori);
    VarlikAgaci* agac = _varlik_agaci(kategori);
    if (!kayitlar || !agac) return {};
    const Erisim e = _varlik_erisim(kategori);
    // Taken before the grouping, so a group emptied by it stays on as an empty group.
    const YolKumesi once = _varlik_gorunen_gruplar(agac);
    const std::vector<int> degisen = gm::paketlere_gore_grupla(*kayitlar, adlar, e.oku, e.yaz);
    YolKumesi yollar;
    // Read back after the grouping, so these are the new paths. A set opens each group once,
    // however many records went into it.
    for (int i : degisen) yollar.insert(e.oku((*kayitlar)[std::size_t(i)]));
    _varlik_degisiklikleri_uygula(kategori, *e.kimlik_verilenler, std::nullopt, std::nullopt, once);
    // Asked for again and opened last, because the refill before it may have replaced the tree's
    // items.
    if (VarlikAgaci* t = _varlik_agaci(kategori))
        for (const AssetGroupPath& y : yollar) t->grubu_goster(y);
    _varlik_durum(QStringLiteral("%1 kayıt veri paketine göre gruplandı.").arg(degisen.size()));
    return degisen;
}

Json GroupControlMixin::_parcel_format_grup_adlari() {
    // Passes no stop flag, so the reading runs through every file in the folder.
    return paket_grup_adlari(ParcelExchangeMixin::_parcel_format_klasoru());
}
