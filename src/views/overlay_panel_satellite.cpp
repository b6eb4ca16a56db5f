// The satellite group: the constellations the feed counted under each orbit
// class, their ticks and the class ticks, and the satellite feed run while a
// class is wanted.

#include "views/overlay_panel.h"

#include "utils/logger.h"
#include "utils/values.h"

#include <QHash>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace overlay_panel {

namespace {

constexpr const char* kRenk = "#e74c3c";

// A null item reads as unticked, and so does a partially checked one, since the test is for
// Qt::Checked itself.
bool isaretli(const QTreeWidgetItem* it) { return it && it->checkState(0) == Qt::Checked; }

// A group's count when it is one: an integer of at least 1.
std::optional<long long> takim_sayisi(const Json& v) {
    // Unsigned values are taken first because is_number_integer is true for them as well, and
    // reading one above LLONG_MAX as signed would make it negative. 18446744073709551615 comes
    // back as LLONG_MAX, while 0 gives nothing and so counts as no group.
    if (v.is_number_unsigned()) {
        const auto u = v.get<unsigned long long>();
        if (u >= 1) return (long long)std::min<unsigned long long>(u, LLONG_MAX);
        return std::nullopt;
    }
    // A float such as 3.0 is not an integer to the JSON library, so it gives nothing, like text or
    // null.
    if (v.is_number_integer() && v.get<long long>() >= 1) return v.get<long long>();
    return std::nullopt;
}

}  // namespace

// Rebuilds the children of each class item in the order of _uydu_takim_adlari. A child whose id is
// still counted is reused and keeps its tick; a new one is made with a pending state or the
// class's tick. The page is told of the new ones alone, since the others have not changed state.
void MapLayersDock::uydu_takim_sayilarini_goster(const Json& sayilar) {
    // The whole argument first: a refused call leaves the tree as it was.
    if (!sayilar.is_object()) throw std::invalid_argument("uydu takım sayıları bir sözlük değil: " + json_text::compact(sayilar));
    // Filled in the iteration order of _uydu_sinif_ogeleri and read back by index in the rebuild,
    // so both loops must walk the same map. The pointers lead into `sayilar` or the static empty
    // object, and both outlive the call.
    std::vector<const Json*> siniflar;
    static const Json bos = Json::object();
    for (const auto& [sinif, oge] : _uydu_sinif_ogeleri.entries()) {
        const auto it = sayilar.find(sinif.toStdString());
        // A class that is absent or falsy counts as empty instead of being refused, so its
        // constellations leave the tree.
        if (it == sayilar.end() || !values::truthy(*it)) {
            siniflar.push_back(&bos);
            continue;
        }
        if (!it->is_object())
            throw std::invalid_argument("uydu sınıfı " + sinif.toStdString() + " bir sözlük değil: " + json_text::compact(*it));
        siniflar.push_back(&*it);
    }

    // The slider may be open on a child that is deleted below, so it is closed while that item
    // still exists.
    if (current_slider_item)
        for (const auto& [k, oge] : _uydu_sinif_ogeleri.entries())
            if (current_slider_item->parent() == oge) {
                _close_slider();
                break;
            }

    Json yeni = Json::object();
    int i = 0;
    for (const auto& [sinif, oge] : _uydu_sinif_ogeleri.entries()) {
        const Json& s = *siniflar[std::size_t(i++)];
        const Qt::CheckState durum = isaretli(oge) ? Qt::Checked : Qt::Unchecked;
        // Out of the tree the items raise no change notification: no blocking needed.
        const QList<QTreeWidgetItem*> eski = oge->takeChildren();
        // Children by id. The first with a given id wins, and a duplicate goes to the list deleted
        // at the end.
        QHash<QString, QTreeWidgetItem*> dizin;
        QList<QTreeWidgetItem*> birakilan;  // children not taken back
        for (QTreeWidgetItem* c : eski)
            if (dizin.contains(kimlik_of(c)))
                birakilan << c;
            else
                dizin.insert(kimlik_of(c), c);
        for (const auto& [ad, etiket] : _uydu_takim_adlari.entries()) {
            const QString id = "satellite_takim:" + sinif + ":" + ad;
            const auto v = s.find(ad.toStdString());
            const auto n = v == s.end() ? std::nullopt : takim_sayisi(*v);
            // Taking the item out of the index means that what remains after the loop is exactly
            // the children no known name claimed.
            QTreeWidgetItem* it = dizin.take(id);
            if (!n) {
                // When an item is there, the registry entry goes only if it points to this item,
                // so another item registered under the same id keeps its place.
                if (!it || layer_items.value(id) == it) layer_items.remove(id);
                delete it;
                continue;
            }
            if (!it) {
                it = new QTreeWidgetItem(QStringList{etiket});
                it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
                it->setCheckState(0, _bekleyen_durum(id, durum));
                it->setData(0, Qt::UserRole, id);
                it->setForeground(0, QBrush(QColor(kRenk)));
                layer_items.insert(id, it);
                // The page's key leaves out the prefix: the item "satellite_takim:a:b" is sent as
                // "a:b".
                yeni[(sinif + ":" + ad).toStdString()] = isaretli(it);
            }
            it->setText(0, etiket + " (" + _uydu_sayi_metni(*n) + ")");
            oge->addChild(it);
        }
        birakilan += dizin.values();
        for (QTreeWidgetItem* c : birakilan) {
            const QString id = kimlik_of(c);
            if (layer_items.value(id) == c) layer_items.remove(id);
            delete c;
        }
    }
    if (!yeni.empty())
        page_.set_satellite_groups(yeni);
}

// A class tick overrides its constellations: each one takes the class's state, and the page gets
// their states in one map before the class toggle. The feed is matched last, once the ticks are
// final.
void MapLayersDock::_uydu_sinifi_degisti(QTreeWidgetItem* sinif_ogesi) {
    const bool acik = isaretli(sinif_ogesi);
    const QString id = kimlik_of(sinif_ogesi);
    const QString sinif = id.mid(id.indexOf(':') + 1);
    _bekleyenleri_birak("satellite_takim:" + sinif + ":");
    Json harita = Json::object();
    {
        // Held while the children are ticked, so that these changes do not come back as clicks on
        // single constellations.
        SinyalKilidi kilit(tree_layers);
        for (int i = 0; i < sinif_ogesi->childCount(); ++i) {
            QTreeWidgetItem* c = sinif_ogesi->child(i);
            const QString cid = kimlik_of(c);
            if (!cid.startsWith("satellite_takim:")) continue;
            c->setCheckState(0, acik ? Qt::Checked : Qt::Unchecked);
            harita[cid.mid(cid.indexOf(':') + 1).toStdString()] = acik;
        }
    }
    if (!harita.empty())
        page_.set_satellite_groups(harita);
    page_.toggle_layer(PageApi::Layer::satellite, sinif, acik);
    _uydu_takibini_esitle();
}

// Handles one constellation's tick and derives the class tick from it: the class is on while at
// least one of its constellations is on.
void MapLayersDock::_uydu_takimi_degisti(QTreeWidgetItem* item, const QString& layer_id) {
    const bool acik = isaretli(item);
    const int a = layer_id.indexOf(':');
    // In "satellite_takim:a:b" the colons stand at 15 and 17, so the class is "a" and the name
    // "b". A further colon stays part of the name, and an id with fewer than two is refused.
    const int b = a < 0 ? -1 : layer_id.indexOf(':', a + 1);
    if (b < 0) {
        log().warning("Uydu takımı kimliği eksik: " + layer_id.toStdString());
        return;
    }
    const QString sinif = layer_id.mid(a + 1, b - a - 1);
    const QString ad = layer_id.mid(b + 1);
    page_.set_satellite_group(sinif, ad, acik);
    QTreeWidgetItem* sinif_ogesi = _uydu_sinif_ogeleri.value(sinif);
    if (!sinif_ogesi) return;
    bool herhangi = false;
    for (int i = 0; i < sinif_ogesi->childCount() && !herhangi; ++i) {
        QTreeWidgetItem* c = sinif_ogesi->child(i);
        herhangi = kimlik_of(c).startsWith("satellite_takim:") && isaretli(c);
    }
    // The class changes just when its tick disagrees with its children. The lock keeps this from
    // being taken for a click on the class, which would set all its constellations alike.
    if (herhangi != isaretli(sinif_ogesi)) {
        {
            SinyalKilidi kilit(tree_layers);
            sinif_ogesi->setCheckState(0, herhangi ? Qt::Checked : Qt::Unchecked);
        }
        page_.toggle_layer(PageApi::Layer::satellite, sinif, herhangi);
    }
    _uydu_takibini_esitle();
}

// Compares whether a class is ticked with whether the feed runs and acts when they differ, so a
// repeated call does nothing. Without a host, or when the host gives no answer, the feed is left
// as it is.
void MapLayersDock::_uydu_takibini_esitle() {
    if (!feed_host) return;
    const auto aktif = feed_host->satellite_tracking_active();
    if (!aktif) return;
    bool isteniyor = false;
    for (const auto& [k, it] : _uydu_sinif_ogeleri.entries()) isteniyor = isteniyor || isaretli(it);
    if (isteniyor && !*aktif)
        feed_host->_start_satellite_tracking();
    else if (!isteniyor && *aktif)
        feed_host->_stop_satellite_tracking();
}

}  // namespace overlay_panel
