#include "window/admin_location.h"

#include "server/store_link.h"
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
