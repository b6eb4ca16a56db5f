#include "window/admin_location.h"

#include "server/store_link.h"
#include "views/course_panel.h"
#include "views/lookup_panel.h"
#include "views/place_finder.h"
#include "window/desk_shell.h"

geodata_link::Metin admin_location::pencere_jetonu(MainWindow& w) {
    if (!w._idari_konum_baglami) {
        w._idari_konum_baglami = std::make_shared<PencereBaglami>();
        w._idari_konum_baglami->window = &w;
    }
    return [baglam = w._idari_konum_baglami]() -> std::optional<std::string> {
        std::lock_guard lock(baglam->mutex);
        if (!baglam->window) return std::nullopt;
        const std::shared_ptr<store_link::StoreLink> link = baglam->window->store_link;
        std::optional<std::string> t = link ? link->token() : std::nullopt;
        if (t && t->empty()) return std::nullopt;
        return t;
    };
}

void admin_location::arama_sekmelerini_bagla(MainWindow& w) {
    place_finder::YerlesimAramaWidget* yer = w.search_dock->yerlesim_widget;
    geodata_link::Metin url = [&w] { return w._get_server_url(); };
    // Read on the request's thread when it sends, so a later login or logout is seen.
    geodata_link::Metin token = pencere_jetonu(w);
    PageApi::Sink js = [&w](const QString& script) { w.run_js(script); };
    yer->baglan(url, token, js);
    if (auto* rota = w.search_dock->rota_widget) rota->baglan(url, token, js);
}

geodata_link::IdariKonumServisi& idari_konum_servisi(MainWindow& w) {
    if (w._idari_konum_servisi) return *w._idari_konum_servisi;
    // The server URL is asked on the GUI thread, before each request starts.
    geodata_link::Metin sunucu = [&w] { return w._get_server_url(); };
    // The token is asked on the request's thread, once per batch.
    geodata_link::Metin jeton = admin_location::pencere_jetonu(w);
    auto js = [&w](const Json& payload) { w.page().set_idari_konum(payload); };
    auto* s = new geodata_link::IdariKonumServisi(std::move(sunucu), std::move(jeton), std::move(js), &w);
    w._idari_konum_servisi = s;
    return *s;
}

void admin_location::pencere_gidiyor(MainWindow& w) {
    if (w._idari_konum_baglami) {
        std::lock_guard lock(w._idari_konum_baglami->mutex);
        w._idari_konum_baglami->window = nullptr;
    }
    // Gone before the members it reads: a running request is let go to end by itself.
    delete w._idari_konum_servisi.data();
}
