// The window's own forms of the live picture's seams.

#include "managers/live_seams.h"

#include "utils/logger.h"
#include "views/overlay_panel.h"
#include "window/desk_shell.h"

#include <QSignalBlocker>
#include <QTreeWidgetItem>

namespace live_seams {

namespace {

// The window's own MSAW control does the work.
class PencereMsaw : public MsawSeam {
public:
    explicit PencereMsaw(MainWindow& w) : w_(w) {}
    bool msaw_etkin() const override { return w_.msaw_etkin; }
    bool uyari_var() const override { return !w_._msaw_aktif.empty(); }
    void msaw_sifirla() override { w_.SafeAltControlMixin::msaw_sifirla(); }
    void msaw_tur(const Json& izler) override { w_.SafeAltControlMixin::msaw_tur(izler); }

private:
    MainWindow& w_;
};

// The window's own store: its identity operations do the work.
class PencereTeshis : public IdentitySeam {
public:
    explicit PencereTeshis(MainWindow& w) : w_(w) {}
    void teshis_canli_temizle(const QString& onek) override { w_.teshis_canli_temizle(onek); }
    const Json& _teshis_canli_deposu() override { return w_._teshis_canli_deposu(); }

private:
    MainWindow& w_;
};

class PencereAisOgeleri : public AisLayerItems {
public:
    explicit PencereAisOgeleri(MainWindow& w) : w_(w) {}
    bool var() const override { return dock() != nullptr; }
    QStringList ais_anahtarlari() const override {
        QStringList out;
        if (auto* d = dock())
            for (const QString& k : d->layer_items.keys())
                if (k.startsWith("ais:")) out << k;
        return out;
    }
    void ais_isaretlerini_kaldir() override {
        MapLayersDock* d = dock();
        if (!d || !d->tree_layers) return;
        const QSignalBlocker block(d->tree_layers);  // gives back the blocking state held before
        for (const auto& [k, item] : d->layer_items.entries())
            if (k.startsWith("ais:") && item) item->setCheckState(0, Qt::Unchecked);
        if (d->root_ais) d->root_ais->setCheckState(0, Qt::Unchecked);
    }

private:
    MapLayersDock* dock() const { return qobject_cast<MapLayersDock*>(w_.dck_layers); }
    MainWindow& w_;
};

}  // namespace

std::unique_ptr<MsawSeam> pencere_msaw(MainWindow& w) { return std::make_unique<PencereMsaw>(w); }
std::unique_ptr<IdentitySeam> pencere_teshis(MainWindow& w) { return std::make_unique<PencereTeshis>(w); }
std::unique_ptr<AisLayerItems> pencere_ais_ogeleri(MainWindow& w) { return std::make_unique<PencereAisOgeleri>(w); }

}  // namespace live_seams
