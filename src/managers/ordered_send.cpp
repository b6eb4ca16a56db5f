#include "managers/ordered_send.h"

#include "utils/guard.h"
#include "utils/logger.h"

#include <QTimer>

namespace ordered_send {

std::shared_ptr<SiraliGonderim> SiraliGonderim::baslat(QObject* baglam, std::vector<std::string> kimlikler,
                                                       int aralik_ms, Gonder gonder, std::string hata_oneki) {
    if (kimlikler.empty() || !gonder) return nullptr;
    std::shared_ptr<SiraliGonderim> s(new SiraliGonderim);
    s->_baglam = baglam;
    s->_kuyruk.assign(std::make_move_iterator(kimlikler.begin()), std::make_move_iterator(kimlikler.end()));
    s->_aralik_ms = aralik_ms;
    s->_gonder = std::move(gonder);
    s->_hata_oneki = std::move(hata_oneki);
    if (aralik_ms <= 0) {
        // Bounded: every step takes at least one id off the queue.
        while (s->adim()) {
        }
        return nullptr;
    }
    if (!s->adim()) return nullptr;
    s->_sonrakini_kur();
    return s;
}

bool SiraliGonderim::adim() {
    while (!_kuyruk.empty()) {
        const std::string kimlik = std::move(_kuyruk.front());
        _kuyruk.pop_front();
        if (_gonder(kimlik)) break;
    }
    return !_kuyruk.empty();
}

void SiraliGonderim::_sonrakini_kur() {
    if (!_baglam || _kuyruk.empty()) return;
    QTimer::singleShot(_aralik_ms, _baglam.data(), [self = shared_from_this()] {
        bool kalan = false;
        // The id that failed is already off the queue: the send goes on with the next one.
        guard::run(self->_hata_oneki, [&] { kalan = self->adim(); });
        if (kalan || !self->_kuyruk.empty()) self->_sonrakini_kur();
    });
}

}  // namespace ordered_send
