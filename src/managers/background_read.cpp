#include "managers/background_read.h"

#include "utils/guard.h"
#include "utils/logger.h"

#include <QObject>

#include <stdexcept>

namespace background_read {

_OkumaIsci::_OkumaIsci(const QString& ad, Is is, std::string hata_oneki)
    : _is(std::move(is)), _hata_oneki(std::move(hata_oneki)) {
    setObjectName(ad);
}

void _OkumaIsci::run() {
    guard::run(_hata_oneki, [this] { _is(_durdur); });
}

TekOkuma::~TekOkuma() { birak(); }

void TekOkuma::baslat(QObject* baglam, const QString& ad, _OkumaIsci::Is is, std::function<void()> bitti,
                      std::string hata_oneki) {
    if (suruyor()) throw std::logic_error("bir okuma zaten sürüyor");
    auto* isci = new _OkumaIsci(ad, std::move(is), hata_oneki);
    const std::uint64_t nesil = ++_nesil;
    // Queued to `baglam`'s thread. `isci` is looked at only while it is still the
    // job under way, so never after it was let go and freed.
    QObject::connect(isci, &QThread::finished, baglam,
                     [this, nesil, isci, bitti = std::move(bitti), hata_oneki = std::move(hata_oneki)] {
                         if (nesil != _nesil || _isci != isci) return;
                         _isci = nullptr;
                         isci->deleteLater();
                         guard::run(hata_oneki, bitti);
                     });
    _isci = isci;
    isci->start();
}

bool TekOkuma::birak(int bekle_ms) {
    ++_nesil;
    _OkumaIsci* const isci = _isci.data();
    _isci = nullptr;
    if (!isci) return false;
    isci->durdur();
    if (!isci->wait(bekle_ms))
        applog::logger().warning("Arka plan okuması (" + isci->objectName().toStdString() + ") " +
                                 std::to_string(bekle_ms) + " ms içinde bitmedi; kendi bitince silinecek.");
    QObject::connect(isci, &QThread::finished, isci, &QObject::deleteLater);
    if (isci->isFinished()) isci->deleteLater();
    return true;
}

}  // namespace background_read
