#pragma once
// What the live picture needs of three neighbours: the minimum-safe-altitude
// round, the live identity store and the layer panel's
// AIS items. The window holds one of each; tests put fakes in their place.

#include "utils/json_text.h"

#include <QString>
#include <QStringList>

#include <memory>

class MainWindow;

namespace live_seams {

class MsawSeam {
public:
    virtual ~MsawSeam() = default;
    // Whether the user switched the warning on, and whether alerts are shown.
    virtual bool msaw_etkin() const = 0;
    virtual bool uyari_var() const = 0;
    virtual void msaw_sifirla() = 0;
    virtual void msaw_tur(const Json& izler) = 0;
};

class IdentitySeam {
public:
    virtual ~IdentitySeam() = default;
    virtual void teshis_canli_temizle(const QString& onek) = 0;
    virtual const Json& _teshis_canli_deposu() = 0;
};

class AisLayerItems {
public:
    virtual ~AisLayerItems() = default;
    // Whether a layer panel is there at all.
    virtual bool var() const = 0;
    // Keys of the AIS category items ("ais:cargo", ...), in the panel's order.
    virtual QStringList ais_anahtarlari() const = 0;
    // Unticks the AIS items and the AIS root, the tree's signals blocked meanwhile.
    virtual void ais_isaretlerini_kaldir() = 0;
};

// The window's own forms: the window's MSAW control, the window's identity operations on its `teshis_canli`, its layer dock.
std::unique_ptr<MsawSeam> pencere_msaw(MainWindow& w);
std::unique_ptr<IdentitySeam> pencere_teshis(MainWindow& w);
std::unique_ptr<AisLayerItems> pencere_ais_ogeleri(MainWindow& w);

}  // namespace live_seams
