// The airspace and satellite feeds in the window: start and stop of their
// workers, each delivery kept in memory, handed to the layer panel and the
// search dock, and sent to the page in bounded calls.

#include "managers/live_feeds.h"
#include "managers/live_feeds_internal.h"

#include "config.h"
#include "server/airspace_feed.h"
#include "server/orbit_feed.h"
#include "utils/airspace_classes.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "views/lookup_panel.h"
#include "views/overlay_panel.h"
#include "window/desk_shell.h"

#include <QLabel>
#include <QMetaObject>
#include <QThread>

using airspace_feed::AirspaceFeed;
using live_feeds_internal::akis_threadini_bitir;
using live_feeds_internal::log;
using orbit_feed::OrbitFeed;

namespace {

// Runs the airspace and satellite workers, each on its own QThread, and passes their deliveries to
// the window. Starting creates thread and worker, stores both in the window, wires the signals and
// sets an active flag; stopping tells the worker to stop, clears the window's pointers and then
// ends the thread. A delivery is parsed, kept under its resource type or orbit class, and sent to
// the page in slices when it is long. Airspace records are stored before they are sent, satellites
// only after the page call succeeded. An empty server address counts as none for both feeds.
std::optional<std::string> sunucu_adresi(const MainWindow& w) {
    auto url = w._get_server_url();
    if (url && url->empty()) url.reset();
    return url;
}

// A cache folder of the settings, or empty for the worker's own under the application folder.
std::string onbellek_klasoru(const char* anahtar) {
    const auto v = config::get(anahtar);
    // A missing setting and one that is not a string both give the empty result.
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

json_text::Style ham() {
    json_text::Style s;
    s.ensure_ascii = false;
    return s;
}

// A list's items [bas, bas + n) as a list.
Json dilim(const Json& liste, std::size_t bas, std::size_t n) {
    Json d = Json::array();
    // Clipped to the list's end: of 10 items, bas 8 and n 4 give min(10, 12) = 10, so items 8 and
    // 9. A start past the end gives an empty list.
    const std::size_t son = std::min(liste.size(), bas + n);
    for (std::size_t i = bas; i < son; ++i) d.push_back(liste[i]);
    return d;
}

}  // namespace

// ---- airspaces and airports ----

void LiveFeedsMixin::_start_openaip_tracking() {
    MainWindow& w = win();
    if (w.openaip_tracking_active) return;
    try {
        const auto url = sunucu_adresi(w);
        // Not a reason to give up: the worker starts without an address, and _rearm_server_workers
        // can hand it one later.
        if (!url) log().warning("OpenAIP: sunucu bağlı değil — önbellekten okunacak");
        auto* thr = new QThread(&w);
        thr->setObjectName("openaip");
        w.openaip_thread = thr;
        // Created without a parent on purpose of the move: wire_feed puts it on `thr`, and Qt
        // refuses to move an object that has a parent.
        auto* f = new AirspaceFeed(config::get("OPENAIP_DEFAULT_BOUNDS").value_or(Json()), onbellek_klasoru("OPENAIP_CACHE_DIR"),
                                   config::get_double("OPENAIP_CACHE_TTL_HOURS", 24), url);
        w.airspace_feed = f;
        // No filter for stopped workers, unlike the satellite feed: a delivery already queued at a
        // stop is still handled. That fits the stop below, which leaves the stored records and the
        // drawn layers in place.
        live_feeds_internal::wire_feed(thr, f, &w, nullptr)
            .on(&AirspaceFeed::data_updated,
                [this](const QString& kaynak, const QString& json) { _on_openaip_data_updated(kaynak, json); })
            // Log only, so they may run on the worker's thread.
            .direct(&AirspaceFeed::error, [](const QString& t) { log().warning("OpenAIP: " + t); })
            .direct(&AirspaceFeed::status_changed, [](const QString& t) { log().info("OpenAIP: " + t); })
            .start(&AirspaceFeed::start_fetching, "OpenAIP başlatılamadı: ");
        w.openaip_tracking_active = true;
        log().info("OpenAIP veri yükleme başlatıldı");
    } catch (...) {
        log().error("OpenAIP başlatma hatası: " + guard::current_what());
    }
}

void LiveFeedsMixin::_stop_openaip_tracking() {
    MainWindow& w = win();
    if (!w.openaip_tracking_active) return;
    try {
        // A direct call from the window's thread. A queued one would have to wait until the
        // worker's event loop is free.
        if (auto* f = qobject_cast<AirspaceFeed*>(w.airspace_feed.data())) f->stop_fetching();
        // Both pointers are taken out before the fields are cleared. The thread may outlive this
        // call and is then deleted later along with its worker, so the window must no longer refer
        // to either.
        QThread* t = w.openaip_thread.data();
        QObject* wk = w.airspace_feed.data();
        w.airspace_feed = nullptr;
        w.openaip_thread = nullptr;
        // Waits up to 3000 + 1000 = 4000 ms on the calling thread; a thread still running after
        // that is left to end by itself.
        akis_threadini_bitir(t, wk, 3000, 1000, "OpenAIP thread 3000 ms içinde bitmedi; bitince silinecek");
        w.openaip_tracking_active = false;
        log().info("Airspace feed durduruldu");
    } catch (...) {
        log().error("OpenAIP durdurma hatası: " + guard::current_what());
    }
}

void LiveFeedsMixin::_rearm_server_workers() {
    try {
        MainWindow& w = win();
        const auto url = sunucu_adresi(w);
        // Without an address there is nothing to pass on, and a feed started later reads the
        // address itself.
        if (!url || !w.airspace_feed) return;
        const QString adres = QString::fromStdString(*url);
        // Queued, so the setter runs on the worker's own thread and not in parallel with its work.
        // It is looked up by name at run time: renaming the slot or changing its parameter
        // compiles but no longer reaches it.
        QMetaObject::invokeMethod(w.airspace_feed.data(), "set_server_url", Qt::QueuedConnection, Q_ARG(QString, adres));
        log().info("Airspace feed'a sunucu adresi iletildi: " + adres);
    } catch (...) {
        log().warning("Worker'lara sunucu adresi iletilemedi: " + guard::current_what());
    }
}

void LiveFeedsMixin::_on_openaip_data_updated(const QString& resource_type, const QString& json_data) {
    MainWindow& w = win();
    const QString& kaynak = resource_type;
    try {
        // Counts QString's UTF-16 units, not bytes, and rounds down. The limit below therefore
        // skips a text from 10241 * 1024 = 10486784 units on, before any parsing.
        const qsizetype boy = json_data.size() / 1024;
        log().info("OpenAIP " + kaynak + ": " + QString::number(boy) + "KB veri alındı");
        if (boy > 10240) {
            log().warning("OpenAIP " + kaynak + ": " + QString::number(boy) + "KB veri çok büyük, atlanıyor");
            return;
        }
        Json ozellikler = json_text::loads(json_data.toStdString());
        // A lone value is wrapped into a list of one, so everything after this line deals with
        // arrays only.
        if (!ozellikler.is_array()) ozellikler = Json::array({std::move(ozellikler)});
        // Catches its own errors, so a failed memory copy does not keep the records from the panel
        // and the page.
        _cache_openaip_items(kaynak, ozellikler);
        const std::string k = kaynak.toStdString();
        const auto sayilar = airspace_classes::etiketle(k, ozellikler);
        // Null when the dock is absent or of another type; the page is still served.
        if (auto* d = qobject_cast<MapLayersDock*>(w.dck_layers)) {
            d->openaip_kayitlarini_ayarla(kaynak, ozellikler);
            d->airspace_classeslerini_goster(kaynak, airspace_classes::to_json(sayilar));
        }
        const std::size_t n = ozellikler.size();
        if (n > static_cast<std::size_t>(OPENAIP_PARCA)) {
            log().info("OpenAIP " + kaynak + ": " + QString::number(n) + " kayıt " + QString::number(OPENAIP_PARCA) +
                       "'lik parçalar halinde gönderiliyor");
            // Each slice is a complete JSON array of its own, and the last argument is false only
            // for the first. With a slice size of 500, 1200 records would go as 0-499, 500-999 and
            // 1000-1199, flagged false, true, true.
            for (std::size_t bas = 0; bas < n; bas += OPENAIP_PARCA) {
                const std::string parca = json_text::dumps(dilim(ozellikler, bas, OPENAIP_PARCA), ham());
                w.page().update_openaip_entities(k, parca, bas != 0);
            }
            log().info("OpenAIP " + kaynak + ": " + QString::number(n) + " kayıt gönderildi (parçalı)");
        } else {
            // Written out anew, since the list may no longer match the received text: a lone
            // object was wrapped above.
            const std::string metin = json_text::dumps(ozellikler, ham());
            w.page().update_openaip_entities(k, metin);
            log().info("OpenAIP " + kaynak + " haritaya gönderildi (" + QString::number(boy) + "KB)");
        }
    } catch (...) {
        log().error("OpenAIP güncelleme hatası: " + guard::current_what());
    }
}

void LiveFeedsMixin::_cache_openaip_items(const QString& resource_type, const Json& items) {
    MainWindow& w = win();
    try {
        // The keyed write at the end needs an object; anything else is replaced by an empty one.
        if (!w.openaip_data.is_object()) w.openaip_data = Json::object();
        const long long tavan = config::get_int("OPENAIP_MAX_CACHE_ITEMS", 20000);
        const std::string k = resource_type.toStdString();
        Json liste = Json::array();
        // Returns false only once the ceiling is reached, which ends the loop below. A record that
        // normalize_item rejects returns true and does not count: with a ceiling of 3, two
        // rejected and three accepted records are all read, and three are stored.
        auto al = [&](const Json& f) {
            auto r = airspace_feed::normalize_item(k, f);
            if (!r) return true;
            liste.push_back(std::move(*r));
            if (static_cast<long long>(liste.size()) >= tavan) {
                log().warning("OpenAIP " + resource_type + ": kayıt tavanına ulaşıldı (" + QString::number(tavan) +
                              "), fazlası belleğe alınmadı.");
                return false;
            }
            return true;
        };
        if (items.is_array()) {
            for (const Json& f : items)
                if (!al(f)) break;
        } else if (!items.is_null()) {
            // A single record outside a list is taken as it is; null leaves the list empty.
            al(items);
        }
        const std::size_t n = liste.size();
        // Replaces everything held for this resource type, even with an empty list, and leaves the
        // other types alone.
        w.openaip_data[k] = std::move(liste);
        log().info("OpenAIP " + resource_type + ": " + QString::number(n) + " kayıt belleğe alındı");
    } catch (...) {
        log().warning("OpenAIP kayıtları belleğe alınamadı (" + resource_type + "): " + QString::fromStdString(guard::current_what()));
    }
}

// ---- satellites ----

void LiveFeedsMixin::_start_satellite_tracking() {
    MainWindow& w = win();
    if (w.satellite_tracking_active) return;
    try {
        auto* thr = new QThread(&w);
        thr->setObjectName("uydu");
        w.satellite_thread = thr;
        const std::string klasor = onbellek_klasoru("SATELLITE_CACHE_DIR");
        auto* f = new OrbitFeed(klasor.empty() ? std::nullopt : std::optional<std::string>(klasor),
                                config::get_double("SATELLITE_CACHE_TTL_HOURS", 6),
                                static_cast<int>(config::get_int("SATELLITE_UPDATE_INTERVAL_SEC", 60)),
                                sunucu_adresi(w));
        // Must be set before the worker starts: the filter below compares each sender with this
        // field, and would drop the signals of a worker not yet stored here.
        w.orbit_feed = f;
        // What a stopped worker had queued never reaches the window.
        live_feeds_internal::wire_feed(thr, f, &w, [this](const QObject* o) { return win().orbit_feed == o; })
            .on(&OrbitFeed::data_updated,
                [this](const QString& sinif, const QString& json) { _on_satellite_data_updated(sinif, json); })
            .on(&OrbitFeed::takim_sayilari, [this](const QString& json) { _on_satellite_takim_sayilari(json); })
            .on(&OrbitFeed::orbit_path, [this](const QString& json) { _on_satellite_orbit_path(json); })
            .on(&OrbitFeed::error,
                [this](const QString& t) { guard::run("Uydu hata bildirimi: ", [&] { win()._on_satellite_error(t); }); })
            .on(&OrbitFeed::status_changed,
                [this](const QString& t) { guard::run("Uydu durum bildirimi: ", [&] { win()._on_satellite_status(t); }); })
            .start(&OrbitFeed::start_fetching, "Uydu akışı başlatılamadı: ");
        w.satellite_tracking_active = true;
        log().info("Uydu takibi başlatıldı");
    } catch (...) {
        log().error("Uydu takip başlatma hatası: " + guard::current_what());
    }
}

void LiveFeedsMixin::_stop_satellite_tracking() {
    MainWindow& w = win();
    if (!w.satellite_tracking_active) return;
    try {
        if (auto* f = qobject_cast<OrbitFeed*>(w.orbit_feed.data())) f->stop_fetching();
        QThread* t = w.satellite_thread.data();
        QObject* wk = w.orbit_feed.data();
        // Makes the filter reject whatever the worker has queued, so a late delivery cannot redraw
        // satellites after clear_satellites() below.
        w.orbit_feed = nullptr;
        w.satellite_thread = nullptr;
        akis_threadini_bitir(t, wk, 3000, 1000, "Uydu thread 3000 ms içinde bitmedi; bitince silinecek");
        w.page().clear_satellites();
        if (w.lbl_satellite_status) {
            w.lbl_satellite_status->hide();
            w.lbl_satellite_status->setText(QString());
        }
        w.satellite_tracking_active = false;
        // Otherwise the merged list for the search dock would mix satellites of the ended run with
        // those of the next.
        _satellite_cache = Json::object();
        log().info("Uydu takibi durduruldu");
    } catch (...) {
        log().error("Uydu takip durdurma hatası: " + guard::current_what());
    }
}

namespace {

// `metin` is the text `liste` was parsed from, or null when the caller has only the parsed list.
void uydulari_gonder(MainWindow& w, const QString& sinif, const Json& liste, const QString* metin) {
    const std::size_t n = liste.size();
    const qsizetype boy = (metin ? metin->size() : static_cast<qsizetype>(n)) / 1024;
    log().debug("Satellite " + sinif + ": " + QString::number(boy) + "KB veri (" + QString::number(n) + " uydu)");
    // Passes the full count `n` with every call, not the size of the slice.
    auto cagir = [&](const std::string& json, bool ekle) {
        w.page().update_satellites(sinif.toStdString(), json, ekle, static_cast<long long>(n));
    };
    const auto parca = static_cast<std::size_t>(LiveFeedsMixin::UYDU_PARCA);
    // Also covers an empty list, which still makes one call with `ekle` false; the slicing loop
    // would make none.
    if (n <= parca) {
        // A text of one call goes as it came, without a second serialisation.
        cagir(metin ? metin->toStdString() : json_text::dumps(liste, ham()), false);
        return;
    }
    log().debug("Satellite " + sinif + ": " + QString::number(n) + " uydu " + QString::number(parca) +
                "'lik parçalar halinde gönderiliyor");
    // Slices are always serialised from the parsed list, as the received text cannot be cut at
    // record borders.
    for (std::size_t bas = 0; bas < n; bas += parca) cagir(json_text::dumps(dilim(liste, bas, parca), ham()), bas != 0);
}

}  // namespace

void LiveFeedsMixin::_on_satellite_data_updated(const QString& orbit_class, const QString& json_data) {
    // Declared outside the try, so that it can be moved into the cache once the page has been
    // served.
    Json liste;
    try {
        liste = json_text::loads(json_data.toStdString());
        // Valid JSON that is not a list is dropped without a log line, and the cache keeps the
        // last good list of the class.
        if (!liste.is_array()) return;
        uydulari_gonder(win(), orbit_class, liste, &json_data);
    } catch (...) {
        log().error("Uydu güncelleme hatası: " + guard::current_what());
        return;
    }
    _uydu_bellegi_guncelle(orbit_class, std::move(liste));
}

// Takes a list that is already parsed. There is no text to reuse, so even a short list is
// serialised, and the cache gets a copy.
void LiveFeedsMixin::_on_satellite_data_updated(const QString& orbit_class, const Json& satellites) {
    if (!satellites.is_array()) return;
    try {
        uydulari_gonder(win(), orbit_class, satellites, nullptr);
    } catch (...) {
        log().error("Uydu güncelleme hatası: " + guard::current_what());
        // A list that could not be sent is not cached either, so the search dock does not run
        // ahead of the page.
        return;
    }
    _uydu_bellegi_guncelle(orbit_class, satellites);
}

// Takes the list by value: the text overload moves its own in without a copy, while the other
// overload leaves its caller's list intact.
void LiveFeedsMixin::_uydu_bellegi_guncelle(const QString& orbit_class, Json liste) {
    try {
        MainWindow& w = win();
        if (!_satellite_cache.is_object()) _satellite_cache = Json::object();
        _satellite_cache[orbit_class.toStdString()] = std::move(liste);
        // The merge copies every satellite of every class, so it is done only while the dock is
        // visible.
        if (w.search_dock && w.search_dock->isVisible()) w.search_dock->update_satellites(_uydu_listesi_birlesik());
    } catch (...) {
        // The page shows the new positions already; the memory copy is only for the dock.
    }
}

// Builds a fresh list from all classes, one class after another. Nothing is deduplicated: a
// satellite delivered under two classes appears twice.
Json LiveFeedsMixin::_uydu_listesi_birlesik() const {
    Json hepsi = Json::array();
    if (!_satellite_cache.is_object()) return hepsi;
    for (auto it = _satellite_cache.begin(); it != _satellite_cache.end(); ++it)
        if (it.value().is_array())
            for (const Json& s : it.value()) hepsi.push_back(s);
    return hepsi;
}

void LiveFeedsMixin::_on_satellite_takim_sayilari(const QString& sayilar_json) {
    try {
        Json sayilar = json_text::loads(sayilar_json.toStdString());
        // Thrown so that a wrong kind of JSON ends in the same warning as text that does not
        // parse.
        if (!sayilar.is_object()) throw std::runtime_error("takım sayıları bir JSON nesnesi değil");
        if (auto* d = qobject_cast<MapLayersDock*>(win().dck_layers)) d->uydu_takim_sayilarini_goster(sayilar);
    } catch (...) {
        log().warning("Uydu takım sayıları gösterilemedi: " + guard::current_what());
    }
}

void LiveFeedsMixin::_on_satellite_orbit_path(const QString& path_json) {
    try {
        const std::string metin = path_json.toStdString();
        // Parsed before anything is drawn, so a broken path never reaches the page. The call below
        // gets both the received text and the parsed object.
        const Json yol = json_text::loads(metin);
        if (!yol.is_object()) throw std::runtime_error("yörünge yolu bir JSON nesnesi değil");
        win().page().show_satellite_orbit(metin, yol);
    } catch (...) {
        log().error("Yörünge çizim hatası: " + guard::current_what());
    }
}
