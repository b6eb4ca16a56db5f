#pragma once
// Records pushed to the server one at a time, a fixed spacing apart, so that a
// command that touches thousands of records does not flood the synchroniser in
// one window-thread turn. The asset-group commands and the data-package import
// send through it.

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ordered_send {

class SiraliGonderim : public std::enable_shared_from_this<SiraliGonderim> {
public:
    // Tries one id; true when something was sent for it (the step ends there),
    // false when there was nothing to send (the step goes on with the next id).
    using Gonder = std::function<bool(const std::string& kimlik)>;

    // Runs the first step now; the next ones follow on single-shot timers of
    // `baglam` (they die with it), `aralik_ms` apart, or all now when
    // `aralik_ms` <= 0. An error of a step run during the call reaches the
    // caller; one of a timed step is logged with `hata_oneki` and the next id
    // still goes. Null when there is nothing to send or nothing is left.
    static std::shared_ptr<SiraliGonderim> baslat(QObject* baglam, std::vector<std::string> kimlikler, int aralik_ms,
                                                  Gonder gonder, std::string hata_oneki);

    // One step: ids off the queue until one is sent. True while ids remain.
    bool adim();
    std::size_t kalan() const { return _kuyruk.size(); }

private:
    SiraliGonderim() = default;
    void _sonrakini_kur();

    QPointer<QObject> _baglam;
    std::deque<std::string> _kuyruk;
    int _aralik_ms = 0;
    Gonder _gonder;
    std::string _hata_oneki;
};

}  // namespace ordered_send
