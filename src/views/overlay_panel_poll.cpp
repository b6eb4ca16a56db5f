// The base-map poll: a worker on the dock's own thread reads the tile server's
// list at an interval, and the GUI thread merges the changes into the tree.

#include "views/overlay_panel.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QThread>
#include <QTimer>

#include <climits>
#include <cmath>

namespace overlay_panel {

namespace {

// How long the dock's end waits for a fetch under way before leaving it to finish alone.
constexpr unsigned long kDurmaBekleme = 2000;

bool sayi_mi(const Json& v) { return v.is_number() && !v.is_boolean(); }

// A list of names as the merge's log line writes it: ['a', 'b'] or [].
QString liste_metni(const QStringList& adlar) {
    QStringList q;
    for (const QString& a : adlar) q << "'" + a + "'";
    return "[" + q.join(", ") + "]";
}

}  // namespace

bool bilgi_esit(const Json& a, const Json& b) {
    if (sayi_mi(a) && sayi_mi(b)) {
        const bool ta = a.is_number_integer(), tb = b.is_number_integer();
        if (ta && tb) return a == b;  // exact for big integers
        return a.get<double>() == b.get<double>();
    }
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto o = b.find(it.key());
            if (o == b.end() || !bilgi_esit(it.value(), *o)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!bilgi_esit(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

void AltlikYoklayici::_cek() {
    AltlikSonucu sonuc;
    try {
        if (durdur) return;
        sonuc.liste = cek ? cek() : _fetch_tile_layers(std::nullopt, true, iptal);
    } catch (...) {
        try {
            log().debug(QString("Altlık yoklaması başarısız: %1").arg(QString::fromStdString(guard::current_what())));
        } catch (...) {
        }
        sonuc.liste.reset();
    }
    // A dock that is going away gets nothing; its connection is gone with it anyway.
    if (durdur) return;
    emit geldi(QVariant::fromValue(sonuc));
}

void MapLayersDock::_altlik_yoklamasini_baslat() {
    const auto ayar = config::get("TILE_LAYERS_REFRESH_MS");
    const Json v = ayar.value_or(Json());
    long long ms = 0;
    const bool bos = v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_string() && v.get<std::string>().empty());
    if (!bos) {
        const auto n = v.is_boolean() ? std::nullopt : values::to_double(v);
        if (!n || std::isnan(*n)) {
            // Activation goes on without a poll: the base maps stay as read at start-up.
            log().warning("TILE_LAYERS_REFRESH_MS bir sayı değil (" + json_text::compact(v) +
                          "); altlık listesi yoklanmayacak.");
            return;
        }
        const double t = std::trunc(*n);
        if (t > double(INT_MAX)) {
            log().warning(QString("TILE_LAYERS_REFRESH_MS zamanlayıcının sınırını aşıyor; %1 ms kullanılıyor.").arg(INT_MAX));
            ms = INT_MAX;
        } else {
            ms = t > 0 ? (long long)t : 0;
        }
    }
    if (ms > 0 && _altlik_yoklama_zamanlayici && !_altlik_yoklama_zamanlayici->isActive())
        _altlik_yoklama_zamanlayici->start(int(ms));
}

void MapLayersDock::_altliklari_yokla() {
    if (_altlik_yoklaniyor) return;
    _altlik_yoklaniyor = true;
    if (!_altlik_yoklama_ipligi) {
        // No parent: the thread may outlive the dock when a fetch does not end in time.
        auto* iplik = new QThread;
        iplik->setObjectName("altlik_yoklama");
        auto* is = new AltlikYoklayici;
        is->cek = altlik_cekici;
        is->moveToThread(iplik);
        connect(iplik, &QThread::finished, is, &QObject::deleteLater);
        // Made before any stop, so a thread left to finish alone never misses its own end.
        connect(iplik, &QThread::finished, iplik, &QObject::deleteLater);
        connect(is, &AltlikYoklayici::geldi, this, &MapLayersDock::_altlikListesiGeldi, Qt::QueuedConnection);
        // The application's end stops the poll as the dock's does.
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { _altlik_yoklamasini_durdur(); });
        _altlik_yoklama_ipligi = iplik;
        _altlik_yoklayici = is;
        iplik->start();
    }
    QMetaObject::invokeMethod(_altlik_yoklayici, "_cek", Qt::QueuedConnection);
}

void MapLayersDock::_altlik_yoklamasini_durdur() {
    if (_altlik_yoklama_zamanlayici) _altlik_yoklama_zamanlayici->stop();
    QThread* iplik = _altlik_yoklama_ipligi;
    if (!iplik) return;
    _altlik_yoklama_ipligi = nullptr;
    _altlik_yoklayici->durdur = true;
    // A fetch under way ends now rather than outliving the wait (at exit, the statics).
    _altlik_yoklayici->iptal->store(true);
    disconnect(_altlik_yoklayici, nullptr, this, nullptr);
    _altlik_yoklayici = nullptr;
    iplik->quit();
    if (iplik->wait(kDurmaBekleme)) {
        delete iplik;  // the worker went with the thread's last events
        return;
    }
    log().warning("Altlık yoklaması zamanında bitmedi; sonucu atılacak.");
}

void MapLayersDock::_altlik_yoklamasi_geldi(const QVariant& liste) {
    _altlik_yoklaniyor = false;
    const std::optional<BaseMapList> l =
        liste.canConvert<AltlikSonucu>() ? liste.value<AltlikSonucu>().liste : std::optional<BaseMapList>();
    try {
        altlik_listesini_guncelle(l);
    } catch (...) {
        log().warning(QString("Harita altlıkları güncellenemedi: %1").arg(QString::fromStdString(guard::current_what())));
    }
}

bool MapLayersDock::altlik_listesini_guncelle(const std::optional<BaseMapList>& liste) {
    if (!root_base || !liste) return false;
    if (tree_layers && tree_layers->suruklenen()) return false;

    SiraliHarita<std::pair<QString, Json>> yeni;
    for (const BaseMapEntry& e : *liste) {
        Json bilgi = e.bilgi;
        if (bilgi.is_object() && bilgi.empty()) bilgi = Json();
        yeni.insert("Local:" + e.katman_adi, {e.gorunen_ad, bilgi});
    }
    const QStringList yeni_sira = yeni.keys();
    const auto eski_bilgi = [&](const QString& id) -> Json {
        const auto it = layer_bounds.find(id.toStdString());
        return it == layer_bounds.end() || (it->is_object() && it->empty()) ? Json() : *it;
    };
    QStringList silinen, eklenen, degisen;
    for (const auto& [id, it] : base_map_items.entries())
        if (!yeni.contains(id)) silinen << id;
    for (const auto& [id, v] : yeni.entries()) {
        if (!base_map_items.contains(id))
            eklenen << id;
        else if (!bilgi_esit(eski_bilgi(id), v.second))
            degisen << id;
    }
    if (silinen.isEmpty() && eklenen.isEmpty() && degisen.isEmpty() && yeni_sira == _varsayilan_altlik_sirasi)
        return false;

    const bool hazir = _katmanlar_etkin;
    const QStringList onceki_sira = altlik_sirasi();
    const bool kume_degisti = !silinen.isEmpty() || !eklenen.isEmpty();
    Json kapsam = Json::object();
    QStringList acilacak;
    if (kume_degisti) _close_slider();
    {
        SinyalKilidi kilit(tree_layers);
        const int azami = _bekleyen_azami();
        for (const QString& id : silinen) {
            const QString komut = _katman_komutu(id, false);
            QTreeWidgetItem* it = base_map_items.value(id);
            base_map_items.remove(id);
            layer_items.remove(id);
            opacity_values.remove(id);
            const std::string k = id.toStdString();
            if (layer_bounds.contains(k)) {
                layer_bounds.erase(k);
                kapsam[k] = nullptr;
            }
            const bool isaretli = it && it->checkState(0) == Qt::Checked;
            // Kept newest last, so the cap drops the states of the longest-gone base maps;
            // other pending states (categories, groups of a restored layout) are not the merge's to drop.
            _bekleyen_durumlar.remove(id);
            _bekleyen_durumlar.insert(id, isaretli);
            _cekilen_altliklar.removeAll(id);
            _cekilen_altliklar.removeIf([this](const QString& c) { return !_bekleyen_durumlar.contains(c); });
            _cekilen_altliklar << id;
            while (_cekilen_altliklar.size() > azami) _bekleyen_durumlar.remove(_cekilen_altliklar.takeFirst());
            if (isaretli && hazir) run_js_safe(komut);
            delete it;
        }
        for (const QString& id : degisen) {
            const Json& b = yeni.value(id).second;
            const std::string k = id.toStdString();
            if (b.is_null())
                layer_bounds.erase(k);
            else
                layer_bounds[k] = b;
            kapsam[k] = b;
            if (QTreeWidgetItem* it = base_map_items.value(id)) it->setToolTip(0, _altlik_ipucu(b));
        }
        for (const QString& id : eklenen) {
            const auto& [ad, b] = yeni.value(id);
            bool acik;
            if (_bekleyen_durumlar.contains(id)) {
                acik = _bekleyen_durumlar.value(id);
                _bekleyen_durumlar.remove(id);
            } else {
                acik = _varsayilan_altlik_mi(Json(id.toStdString()));
            }
            _altlik_ogesi_kur(id, ad, b, acik ? Qt::Checked : Qt::Unchecked);
            if (!b.is_null()) kapsam[id.toStdString()] = b;
            if (acik) acilacak << id;
        }
    }
    _varsayilan_altlik_sirasi = yeni_sira;
    if (hazir && !kapsam.empty())
        page_.set_base_layer_bounds(kapsam);
    const bool sira_gitti = altlik_sirasini_uygula(liste_json(_altlik_sirasi_kisisel ? onceki_sira : yeni_sira));
    if (!sira_gitti && kume_degisti) _altlik_sirasini_gonder();
    if (hazir)
        for (const QString& id : acilacak) run_js_safe(_katman_komutu(id, true));
    if (kume_degisti && search_box && !search_box->text().isEmpty()) _filter_layers(search_box->text());

    QStringList eklenen_ad, silinen_ad, degisen_ad;
    for (const QString& id : eklenen) eklenen_ad << yeni.value(id).first;
    for (const QString& id : silinen) silinen_ad << id.mid(6);
    for (const QString& id : degisen) degisen_ad << yeni.value(id).first;
    log().info(QString("Harita altlıkları sunucudan güncellendi — eklenen: %1, silinen: %2, bilgisi değişen: %3")
                   .arg(liste_metni(eklenen_ad), liste_metni(silinen_ad), liste_metni(degisen_ad)));
    return true;
}

}  // namespace overlay_panel
