// The aviation-data group: categories and counts of each airspace source as its
// records arrive, single records hidden through the record filter, the source and
// category ticks, and the airspace feed started when a source is wanted.

#include "views/overlay_panel.h"

#include "config.h"
#include "utils/airspace_classes.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/airspace_filter_view.h"

#include <QHash>

#include <cmath>
#include <stdexcept>
#include <unordered_set>

namespace overlay_panel {

namespace {

constexpr const char* kRenk = "#1abc9c";
constexpr const char* kIpucu = "Right-click: select records to display";
// Used when the setting is absent or is not a usable number; a negative setting gives 0 instead,
// see _openaip_gizli_azami.
constexpr long long kGizliAzamiVarsayilan = 3000;

// A JSON string is taken as its bare content, without quotes; any other value goes through
// values::text_of, so numeric ids and keys become text before they are compared or stored.
std::string metin(const Json& v) { return v.is_string() ? v.get<std::string>() : values::text_of(v); }

// A missing key yields a shared null value instead of an exception, so callers can chain type
// checks on the result. The result is a reference into p when the key exists, so p has to outlive
// it.
const Json& alan(const Json& p, const char* k) {
    static const Json yok;
    const auto it = p.find(k);
    return it == p.end() ? yok : *it;
}

QString kaynak_adi(const QString& kaynak) {
    for (const auto& [k, ad] : airspace_classes::KAYNAK_ADLARI)
        if (QString::fromStdString(k) == kaynak) return QString::fromStdString(ad);
    return kaynak;
}

// A null item and a partially checked item both count as not ticked.
bool isaretli(const QTreeWidgetItem* it) { return it && it->checkState(0) == Qt::Checked; }

// Name (the feed's, shown as text), " (", count, ")", or with hidden records the shown count before the count.
QString sayili_metin(const QString& ad, long long sayi, long long gizli) {
    if (gizli == 0) return values::shown(ad) + " (" + MapLayersDock::_uydu_sayi_metni(sayi) + ")";
    // The count and the hidden number come from separate deliveries and can disagree, so the
    // difference is held at zero: sayi 12 with gizli 3 shows 9 of 12, while sayi 3 with gizli 5
    // shows 0 of 3, not -2.
    const long long gorunen = std::max(0LL, sayi - gizli);
    return values::shown(ad) + " (" + MapLayersDock::_uydu_sayi_metni(gorunen) + "/" + MapLayersDock::_uydu_sayi_metni(sayi) + ")";
}

// One category row: anahtar goes into the row's layer id and is matched with a record's kat, ad is
// the label and sayi the delivered total before hidden records are taken off.
struct KatSayisi {
    QString anahtar, ad;
    long long sayi = 0;
};

// The whole counts argument, checked before the tree is touched.
std::vector<KatSayisi> sayilari_oku(const Json& sayilar) {
    std::vector<KatSayisi> out;
    // Null means no categories and gives an empty list; any other value that is not an array is
    // rejected.
    if (sayilar.is_null()) return out;
    if (!sayilar.is_array()) throw std::invalid_argument("kategori sayıları bir liste değil: " + json_text::compact(sayilar));
    std::unordered_set<std::string> gorulen;
    for (const Json& e : sayilar) {
        // Each entry must be a triple of key, name and count. The key may not be null, though the
        // name may be. An unsigned count too large for long long turns negative in the conversion
        // and is refused by the same sign check.
        if (!e.is_array() || e.size() != 3 || e[0].is_structured() || e[0].is_null() || e[1].is_structured() ||
            !(e[2].is_number_integer() || e[2].is_number_unsigned()) || e[2].get<long long>() < 0)
            throw std::invalid_argument("kategori sayısı (anahtar, ad, sayı) değil: " + json_text::compact(e));
        const std::string k = metin(e[0]);
        // Keys are compared in their text form. A repeated key would give two rows the same layer
        // id, so the whole list is refused.
        if (!gorulen.insert(k).second) throw std::invalid_argument("kategori iki kez sayılmış: " + k);
        out.push_back({QString::fromStdString(k), QString::fromStdString(metin(e[1])), e[2].get<long long>()});
    }
    return out;
}

}  // namespace

std::optional<AirspaceRecordEntry> kayit_girdisi(const Json& kayit) {
    if (!kayit.is_object()) return std::nullopt;
    const Json& pr = alan(kayit, "properties");
    // Accepts both a record that keeps its fields under "properties" and a flat one that carries
    // them directly.
    const Json& p = pr.is_object() ? pr : kayit;
    const Json& id = alan(p, "_id");
    // Hiding works by id, so a record without one could be neither hidden nor shown again; the
    // caller counts it as skipped.
    if (id.is_null()) return std::nullopt;
    AirspaceRecordEntry g;
    g.kimlik = metin(id);
    g.ad = values::strip(metin(alan(p, "name")));
    if (g.ad.empty()) g.ad = "(unnamed)";
    g.kat = metin(alan(p, "_kat"));
    g.kat_adi = metin(alan(p, "_kat_adi"));
    g.kod = values::strip(metin(alan(p, "icaoCode")));
    // The identifier field stands in only when the icaoCode field is missing or blank; kod can
    // still end up empty.
    if (g.kod.empty()) g.kod = values::strip(metin(alan(p, "identifier")));
    return g;
}

// -- records and hidden sets ------------------------------------------------------------

void MapLayersDock::openaip_kayitlarini_ayarla(const QString& kaynak, const Json& kayitlar) {
    // A value of the wrong type leaves the earlier records and the hidden set as they were. Null
    // passes this check and replaces the stored records with an empty list.
    if (!kayitlar.is_null() && !kayitlar.is_array() && !kayitlar.is_object()) {
        log().warning("Hava sahası kayıtları bir liste değil; teslim yok sayıldı: " + kaynak.toStdString());
        return;
    }
    std::vector<AirspaceRecordEntry> liste;
    int atlanan = 0;
    const auto ekle = [&](const Json& e) {
        if (auto g = kayit_girdisi(e))
            liste.push_back(std::move(*g));
        else
            ++atlanan;
    };
    if (kayitlar.is_object())
        ekle(kayitlar);  // one record is a list of one
    else if (kayitlar.is_array()) {
        liste.reserve(kayitlar.size());
        for (const Json& e : kayitlar) ekle(e);
    }
    if (atlanan)
        log().debug(QString("%1 kaydı atlandı (harita değil ya da _id yok): %2").arg(kaynak).arg(atlanan));
    const std::string key = kaynak.toStdString();
    const auto g = _openaip_gizli.find(key);
    // Hidden ids that the new delivery no longer contains are dropped. With an empty list the
    // pruning is skipped, otherwise one empty delivery would erase the user's whole selection for
    // this source.
    if (g != _openaip_gizli.end() && !g->second.empty() && !liste.empty()) {
        std::unordered_set<std::string> var;
        var.reserve(liste.size());
        for (const auto& e : liste) var.insert(e.kimlik);
        for (auto it = g->second.begin(); it != g->second.end();)
            it = var.count(*it) ? std::next(it) : g->second.erase(it);
    }
    // The move comes after the pruning, which still reads liste. The page then gets the hidden set
    // as it stands after pruning.
    _openaip_kayitlar[key] = std::move(liste);
    _openaip_gizli_gonder(kaynak);
}

// Sends the complete set for the source, not a difference. With nothing hidden the array is empty
// and is still sent, so bringing back the last hidden record also reaches the page.
void MapLayersDock::_openaip_gizli_gonder(const QString& kaynak) {
    Json ids = Json::array();
    if (const auto g = _openaip_gizli.find(kaynak.toStdString()); g != _openaip_gizli.end())
        for (const std::string& id : g->second) ids.push_back(id);
    page_.set_openaip_hidden(kaynak, ids);
}

MapLayersDock::GizliSayilar MapLayersDock::_openaip_gizli_sayilari(const std::string& kaynak) const {
    GizliSayilar out;
    const auto g = _openaip_gizli.find(kaynak);
    const auto k = _openaip_kayitlar.find(kaynak);
    if (g == _openaip_gizli.end() || g->second.empty() || k == _openaip_kayitlar.end()) return out;
    // Walks the records rather than the hidden ids, because the category is known only from the
    // record. Hidden ids with no delivered record, such as those restored before any delivery, are
    // not counted, and two records sharing an id count twice.
    for (const auto& e : k->second)
        if (g->second.count(e.kimlik)) {
            ++out.toplam;
            ++out.kat[e.kat];
        }
    return out;
}

// Without anahtar the text uses the hidden total of the whole source; with it, only the hidden
// records of that category, or 0 if there are none.
QString MapLayersDock::_openaip_metin(const QString& kaynak, const std::optional<QString>& anahtar, const QString& ad,
                                      long long sayi) const {
    const GizliSayilar g = _openaip_gizli_sayilari(kaynak.toStdString());
    long long gizli = g.toplam;
    if (anahtar) {
        const auto it = g.kat.find(anahtar->toStdString());
        gizli = it == g.kat.end() ? 0 : it->second;
    }
    return sayili_metin(ad, sayi, gizli);
}

long long MapLayersDock::_openaip_gizli_azami() {
    const auto v = config::get("OPENAIP_SUZGEC_AZAMI_GIZLI");
    if (!v) return kGizliAzamiVarsayilan;
    // A boolean is refused before the conversion, so true or false leads to the warning and the
    // default instead of being taken as a number.
    const auto n = v->is_boolean() ? std::nullopt : values::to_double(*v);
    if (!n || std::isnan(*n)) {
        log().warning(QString("OPENAIP_SUZGEC_AZAMI_GIZLI bir tam sayı değil; %1 kullanılıyor.").arg(kGizliAzamiVarsayilan));
        return kGizliAzamiVarsayilan;
    }
    // Fractions are cut towards zero, so 2.9 becomes 2. Negative values become 0, which lets no
    // hidden id be saved or restored.
    const double t = std::trunc(*n);
    if (t < 0) return 0;
    // Casting a double beyond the range of long long is undefined, so very large and infinite
    // values are capped before the cast.
    return t > 1e15 ? (long long)1e15 : (long long)t;
}

// Builds the saved form of the hidden sets. The limit is shared by all sources: with azami 5, a
// first source with 4 ids and a second with 3, the first keeps all 4 and the second only 1. The
// sets in memory are not shortened.
Json MapLayersDock::_openaip_gizli_sozlugu() const {
    const long long azami = _openaip_gizli_azami();
    Json out = Json::object();
    long long toplam = 0;
    for (const auto& [kaynak, ids] : _openaip_gizli) {  // ascending keys, each set ascending
        const long long kalan = std::max(0LL, azami - toplam);
        if (kalan == 0) break;
        Json l = Json::array();
        for (const std::string& id : ids) {
            if ((long long)l.size() >= kalan) break;
            l.push_back(id);
        }
        // Sources with an empty set, which _openaip_suzgec_uygula can leave behind, are not
        // written out.
        if (l.empty()) continue;
        toplam += (long long)l.size();
        out[kaynak] = std::move(l);
    }
    return out;
}

// Replaces all hidden sets with the saved ones; a kayit that is not an object clears them. Only
// sources listed in KAYNAK_ADLARI are taken over, and the limit is used up in the order of that
// table.
void MapLayersDock::_openaip_gizli_kur(const Json& kayit) {
    const long long azami = _openaip_gizli_azami();
    std::map<std::string, std::set<std::string>> yeni;
    long long toplam = 0;
    if (kayit.is_object()) {
        for (const auto& [kaynak, ad] : airspace_classes::KAYNAK_ADLARI) {
            const Json& l = alan(kayit, kaynak.c_str());
            if (!l.is_array()) continue;
            std::set<std::string> kume;
            for (const Json& e : l) {
                if (toplam >= azami) break;
                // Entries that are not strings, empty strings and repeats are passed over without
                // using up the limit.
                if (!e.is_string() || e.get_ref<const std::string&>().empty()) continue;
                if (kume.insert(e.get<std::string>()).second) ++toplam;
            }
            if (!kume.empty()) yeni[kaynak] = std::move(kume);
        }
    }
    _openaip_gizli = std::move(yeni);
    // Goes through every known source, not only those with saved ids, so that a source whose set
    // has just become empty is also updated on the page and in its row texts.
    for (const auto& [kaynak, ad] : airspace_classes::KAYNAK_ADLARI) {
        const QString k = QString::fromStdString(kaynak);
        // The page is told only while _katmanlar_etkin is set; the row texts are refreshed either
        // way.
        if (_katmanlar_etkin) _openaip_gizli_gonder(k);
        _openaip_metinleri_tazele(k);
    }
}

// -- the filter pop-up --------------------------------------------------------------------

void MapLayersDock::_openaip_suzgec_ac(const QString& layer_id, const QPoint& genel_konum) {
    using airspace_filter_view::OpenAIPSuzgecKutusu;
    using airspace_filter_view::SuzgecKaydi;
    const QStringList p = layer_id.split(':');
    const QString kaynak = p.size() > 1 ? p[1] : QString();
    std::optional<QString> kat;
    // The key is everything after the second colon, so a key that itself contains colons survives:
    // "openaip_kat:x:a:b" gives source x and key "a:b". For any other id kat stays unset and the
    // box lists the whole source.
    if (p.size() > 2 && p[0] == "openaip_kat") kat = p.mid(2).join(':');

    QList<SuzgecKaydi> satirlar;
    if (const auto k = _openaip_kayitlar.find(kaynak.toStdString()); k != _openaip_kayitlar.end()) {
        const std::string kat_s = kat ? kat->toStdString() : std::string();
        for (const AirspaceRecordEntry& e : k->second) {
            if (kat && e.kat != kat_s) continue;
            std::string etiket = e.ad;
            if (!e.kod.empty() && e.kod != e.ad) etiket += " (" + e.kod + ")";
            // When the whole source is listed, the label also names the category, cut at the first
            // " — ". In a box for a single category the title already says it.
            if (!kat && !e.kat_adi.empty()) {
                const auto ayrac = e.kat_adi.find(" — ");
                etiket += "  —  " + (ayrac == std::string::npos ? e.kat_adi : e.kat_adi.substr(0, ayrac));
            }
            satirlar.push_back({QString::fromStdString(e.kimlik), QString::fromStdString(etiket),
                                QString::fromStdString(e.kat_adi)});
        }
    }
    QString baslik = kaynak_adi(kaynak);
    if (kat)
        if (QTreeWidgetItem* it = layer_items.value(layer_id)) {
            const QString t = it->text(0);
            // Cuts the count off the row text to get the bare name. The last " (" is used so that
            // a name with its own brackets stays whole: "Zone (upper) (4)" gives "Zone (upper)".
            const auto i = t.lastIndexOf(" (");
            baslik += "  ›  " + (i < 0 ? t : t.left(i));
        }

    if (_openaip_suzgec) _openaip_suzgec->close();
    // The box receives the hidden ids of the whole source, even when its rows cover just one
    // category.
    QSet<QString> gizli;
    if (const auto g = _openaip_gizli.find(kaynak.toStdString()); g != _openaip_gizli.end())
        for (const std::string& id : g->second) gizli.insert(QString::fromStdString(id));
    OpenAIPSuzgecKutusu* kutu = suzgec_fabrikasi ? suzgec_fabrikasi(baslik, satirlar, gizli, this)
                                                 : new OpenAIPSuzgecKutusu(baslik, satirlar, gizli, this);
    if (!kutu) return;
    // kaynak is captured by value because the box outlives this call. The work runs inside
    // guard::run since an exception must not travel out of a slot into Qt's event handling.
    connect(kutu, &OpenAIPSuzgecKutusu::secimDegisti, this,
            [this, kaynak](const QSet<QString>& gorunen, const QSet<QString>& gizlenen) {
                guard::run("Kayıt seçimi uygulanamadı: ", [&] { _openaip_suzgec_uygula(kaynak, gorunen, gizlenen); },
                           &log());
            });
    // The pointer clears itself when this box goes; a replaced box's end leaves its successor's alone.
    _openaip_suzgec = kutu;
    kutu->ac(genel_konum);
}

// Applies the selection as a change to the existing set: ids in neither argument keep their state,
// so a box opened for one category leaves the hidden records of the others alone. An id present in
// both ends up hidden.
void MapLayersDock::_openaip_suzgec_uygula(const QString& kaynak, const QSet<QString>& gorunen,
                                           const QSet<QString>& gizlenen) {
    auto& kume = _openaip_gizli[kaynak.toStdString()];
    for (const QString& id : gorunen) kume.erase(id.toStdString());
    for (const QString& id : gizlenen) kume.insert(id.toStdString());
    _openaip_gizli_gonder(kaynak);
    _openaip_metinleri_tazele(kaynak);
    emit duzenDegisti();
}

// -- categories and their counts ----------------------------------------------------------

void MapLayersDock::airspace_classeslerini_goster(const QString& kaynak, const Json& sayilar) {
    QTreeWidgetItem* kaynak_ogesi = _openaip_kaynak_ogeleri.value(kaynak);
    if (!kaynak_ogesi) return;
    // Parsed before anything is changed, so a malformed list throws while the rows and the stored
    // counts are still intact.
    const std::vector<KatSayisi> katlar = sayilari_oku(sayilar);
    const std::string key = kaynak.toStdString();

    // The slider belongs to one of the rows about to be detached and possibly deleted, so it is
    // closed first.
    if (current_slider_item && current_slider_item->parent() == kaynak_ogesi) _close_slider();
    // Keeps the raw counts so that _openaip_metinleri_tazele can rebuild the texts when only the
    // hidden set changes.
    _openaip_sayilar[key] = sayilar.is_array() ? sayilar : Json::array();
    const Qt::CheckState varsayilan = isaretli(kaynak_ogesi) ? Qt::Checked : Qt::Unchecked;
    const GizliSayilar gizli = _openaip_gizli_sayilari(key);
    Json sayfa = Json::object();
    {
        // Held while rows are built and ticked, so that these changes are not handled as if the
        // user had clicked. The page is told once, after the lock is released.
        SinyalKilidi kilit(tree_layers);
        const QList<QTreeWidgetItem*> eski = kaynak_ogesi->takeChildren();
        QHash<QString, QTreeWidgetItem*> dizin;
        for (QTreeWidgetItem* c : eski) {
            const QString id = kimlik_of(c);
            // For rows with the same id the first one is kept for reuse; later ones stay detached
            // and are deleted at the end.
            if (dizin.contains(id)) continue;
            dizin.insert(id, c);
        }
        QList<QTreeWidgetItem*> yeniler;
        try {
            long long toplam = 0;
            for (const KatSayisi& k : katlar) {
                const QString id = "openaip_kat:" + kaynak + ":" + k.anahtar;
                // A row that already exists is reused, which keeps its tick; only a new row gets
                // the pending state or the source's own tick as its default.
                QTreeWidgetItem* it = dizin.take(id);
                if (!it) {
                    it = new QTreeWidgetItem(QStringList{values::shown(k.ad)});
                    yeniler << it;
                    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
                    it->setCheckState(0, _bekleyen_durum(id, varsayilan));
                    it->setData(0, Qt::UserRole, id);
                    it->setForeground(0, QBrush(QColor(kRenk)));
                    it->setToolTip(0, kIpucu);
                    layer_items.insert(id, it);
                }
                const auto h = gizli.kat.find(k.anahtar.toStdString());
                it->setText(0, sayili_metin(k.ad, k.sayi, h == gizli.kat.end() ? 0 : h->second));
                kaynak_ogesi->addChild(it);
                sayfa[(kaynak + ":" + k.anahtar).toStdString()] = isaretli(it);
                toplam += k.sayi;
            }
            kaynak_ogesi->setText(0, sayili_metin(kaynak_adi(kaynak), toplam, gizli.toplam));
        } catch (...) {
            // The old children go back; what this call made goes.
            kaynak_ogesi->takeChildren();
            // Only rows created in this call are deleted. Reused ones are also in eski, which is
            // put back under the source in its old order.
            for (QTreeWidgetItem* y : yeniler) {
                layer_items.remove(kimlik_of(y));
                delete y;
            }
            kaynak_ogesi->addChildren(eski);
            throw;
        }
        // Categories no longer listed: their items and entries go.
        for (QTreeWidgetItem* c : eski) {
            // Rows that were reused have the source as parent again; those still detached are the
            // ones no longer listed.
            if (c->parent() == kaynak_ogesi) continue;
            const QString id = kimlik_of(c);
            // The entry is removed only if it points to this very row, because a duplicate's id
            // may belong to the row that was kept.
            if (layer_items.value(id) == c) layer_items.remove(id);
            delete c;
        }
    }
    page_.toggle_layer(PageApi::Layer::openaip, kaynak, isaretli(kaynak_ogesi));
    if (!sayfa.empty())
        page_.set_airspace_classes(sayfa);
}

void MapLayersDock::_openaip_metinleri_tazele(const QString& kaynak) {
    QTreeWidgetItem* kaynak_ogesi = _openaip_kaynak_ogeleri.value(kaynak);
    const std::string key = kaynak.toStdString();
    const auto s = _openaip_sayilar.find(key);
    if (!kaynak_ogesi || s == _openaip_sayilar.end()) return;
    // The stored list was accepted by sayilari_oku before airspace_classeslerini_goster saved it,
    // so it is parsed again here without a handler of its own.
    const std::vector<KatSayisi> katlar = sayilari_oku(s->second);
    QHash<QString, const KatSayisi*> dizin;
    long long toplam = 0;
    for (const KatSayisi& k : katlar) {
        // The index holds pointers into katlar, so that vector must not grow or go away while
        // dizin is in use.
        dizin.insert("openaip_kat:" + kaynak + ":" + k.anahtar, &k);
        toplam += k.sayi;
    }
    const GizliSayilar gizli = _openaip_gizli_sayilari(key);
    SinyalKilidi kilit(tree_layers);
    for (int i = 0; i < kaynak_ogesi->childCount(); ++i) {
        QTreeWidgetItem* c = kaynak_ogesi->child(i);
        const KatSayisi* k = dizin.value(kimlik_of(c));
        if (!k) continue;
        const auto h = gizli.kat.find(k->anahtar.toStdString());
        c->setText(0, sayili_metin(k->ad, k->sayi, h == gizli.kat.end() ? 0 : h->second));
    }
    kaynak_ogesi->setText(0, sayili_metin(kaynak_adi(kaynak), toplam, gizli.toplam));
}

// -- ticks and the feed ----------------------------------------------------------------------

void MapLayersDock::_openaip_takibini_esitle() {
    if (!feed_host) return;
    const auto aktif = feed_host->openaip_tracking_active();
    // Nothing happens when the state is unknown or the feed already runs. This method only starts
    // the feed; unticking the last source does not stop it here.
    if (!aktif || *aktif) return;
    // One ticked source is enough, and returning at the first keeps the start to a single call.
    for (const auto& [k, it] : _openaip_kaynak_ogeleri.entries())
        if (isaretli(it)) return feed_host->_start_openaip_tracking();
}

void MapLayersDock::_openaip_kaynagi_degisti(QTreeWidgetItem* kaynak_ogesi) {
    const bool acik = isaretli(kaynak_ogesi);
    const QString id = kimlik_of(kaynak_ogesi);
    const QString kaynak = id.mid(id.indexOf(':') + 1);
    // The source's tick now decides for all its categories, so states still waiting for rows not
    // yet built are dropped; otherwise a row created later would take the old state.
    _bekleyenleri_birak("openaip_kat:" + kaynak + ":");
    Json sayfa = Json::object();
    {
        // Without the lock, each child's change could be handled as a click of its own and feed
        // back into the source's tick.
        SinyalKilidi kilit(tree_layers);
        for (int i = 0; i < kaynak_ogesi->childCount(); ++i) {
            QTreeWidgetItem* c = kaynak_ogesi->child(i);
            const QString cid = kimlik_of(c);
            if (!cid.startsWith("openaip_kat:")) continue;
            c->setCheckState(0, acik ? Qt::Checked : Qt::Unchecked);
            // The page key is the id without its prefix: "openaip_kat:x:a" becomes "x:a", the same
            // form that airspace_classeslerini_goster sends.
            sayfa[cid.mid(cid.indexOf(':') + 1).toStdString()] = acik;
        }
    }
    if (!sayfa.empty())
        page_.set_airspace_classes(sayfa);
    page_.toggle_layer(PageApi::Layer::openaip, kaynak, acik);
    _openaip_takibini_esitle();
}

void MapLayersDock::_airspace_classessi_degisti(QTreeWidgetItem* item, const QString& layer_id) {
    const bool acik = isaretli(item);
    const int a = layer_id.indexOf(':');
    // Splits at the first two colons only, so colons inside the category key stay part of it. An
    // id with fewer than two is logged and ignored.
    const int b = a < 0 ? -1 : layer_id.indexOf(':', a + 1);
    if (b < 0) {
        log().warning("Hava sahası kategori kimliği eksik: " + layer_id.toStdString());
        return;
    }
    const QString kaynak = layer_id.mid(a + 1, b - a - 1);
    const QString kat = layer_id.mid(b + 1);
    Json tek = Json::object();
    tek[(kaynak + ":" + kat).toStdString()] = acik;
    page_.set_airspace_classes(tek);
    QTreeWidgetItem* kaynak_ogesi = _openaip_kaynak_ogeleri.value(kaynak);
    if (!kaynak_ogesi) return;
    // The source is ticked exactly when at least one of its categories is. The loop stops at the
    // first ticked one.
    bool herhangi = false;
    for (int i = 0; i < kaynak_ogesi->childCount() && !herhangi; ++i) {
        QTreeWidgetItem* c = kaynak_ogesi->child(i);
        herhangi = kimlik_of(c).startsWith("openaip_kat:") && isaretli(c);
    }
    if (herhangi != isaretli(kaynak_ogesi)) {
        {
            // Setting the source's tick must not run _openaip_kaynagi_degisti, which would copy it
            // to every child: ticking one of three categories would then tick all three.
            SinyalKilidi kilit(tree_layers);
            kaynak_ogesi->setCheckState(0, herhangi ? Qt::Checked : Qt::Unchecked);
        }
        page_.toggle_layer(PageApi::Layer::openaip, kaynak, herhangi);
    }
    _openaip_takibini_esitle();
}

}  // namespace overlay_panel
