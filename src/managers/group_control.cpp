#include "managers/group_control.h"

#include "window/desk_shell.h"

#include "utils/guard.h"
#include "utils/logger.h"
#include "views/defense.h"
#include "views/holdings_tree.h"

MainWindow& GroupControlMixin::win() { return static_cast<MainWindow&>(*this); }

namespace {
const char* const KATEGORILER[] = {"radar", "defense", "route", "ballistic"};
}

VarlikAgaci* GroupControlMixin::_varlik_agaci(const QString& kategori) {
    MainWindow& w = win();
    if (kategori == "radar") return w.lst_rad;
    if (kategori == "defense") return w.lst_def;
    if (kategori == "route") return w.lst_routes;
    if (kategori == "ballistic") return w.lst_launch_points;
    return nullptr;
}

Json* GroupControlMixin::_varlik_kayitlari(const QString& kategori) {
    MainWindow& w = win();
    if (kategori == "radar") return &w.radars;
    if (kategori == "defense") return w.defense_manager ? &w.defense_manager->systems : nullptr;
    if (kategori == "route") return &w.flight_routes;
    if (kategori == "ballistic") return &w.launch_points;
    return nullptr;
}

void GroupControlMixin::varlik_agaclarini_bagla() {
    for (const char* k : KATEGORILER) {
        const QString kategori = QString::fromLatin1(k);
        VarlikAgaci* agac = _varlik_agaci(kategori);
        if (!agac) continue;
        QObject::connect(agac, &VarlikAgaci::isaretlerDegisti, &win(), [this, kategori](const QList<int>& rows) {
            guard::run("İşaretler kaydedilemedi: ", [&] { _varlik_isaretleri_degisti(kategori, rows); });
        });
    }
}

void GroupControlMixin::_varlik_isaretleri_degisti(const QString& kategori, const QList<int>& indeksler) {
    Json* kayitlar = _varlik_kayitlari(kategori);
    VarlikAgaci* agac = _varlik_agaci(kategori);
    if (!kayitlar || !kayitlar->is_array() || !agac) return;
    for (int i : indeksler) {
        VarlikOgesi* leaf = agac->item(i);
        if (!leaf || i < 0 || std::size_t(i) >= kayitlar->size()) continue;
        Json& rec = (*kayitlar)[std::size_t(i)];
        if (!rec.is_object()) continue;
        rec["checked"] = leaf->checkState() == Qt::Checked;
    }
    MainWindow& w = win();
    if (kategori == "defense") {
        if (w.defense_manager) w.visualize_defense_systems();
        return;
    }
    w.visualize_full_scene();
}
