#pragma once
// One read at a time away from the window thread: a job run once on a QThread
// of its own, its end handed back on the window thread. When the window goes
// the job is let go: its end never runs, its thread is waited for a bounded
// time and freed once it has ended, never destroyed while it runs. The
// data-package import and the package group names read through it.

#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class QObject;

namespace background_read {

// The thread of one job. `durdur` is set once the job is let go; a job looks
// at it between its steps. Whatever the job throws is logged with its prefix.
class _OkumaIsci : public QThread {
public:
    using Is = std::function<void(const std::atomic<bool>& durdur)>;
    _OkumaIsci(const QString& ad, Is is, std::string hata_oneki);
    void durdur() { _durdur = true; }

protected:
    void run() override;

private:
    Is _is;
    std::string _hata_oneki;
    std::atomic<bool> _durdur{false};
};

class TekOkuma {
public:
    static constexpr int VARSAYILAN_BEKLEME_MS = 2000;

    TekOkuma() = default;
    TekOkuma(const TekOkuma&) = delete;
    TekOkuma& operator=(const TekOkuma&) = delete;
    // Lets a job under way go.
    ~TekOkuma();

    bool suruyor() const { return !_isci.isNull(); }
    // The thread of the job under way, or null.
    QThread* isci() const { return _isci.data(); }
    // Runs `is` on a thread named `ad`; once it has ended `bitti` runs on the
    // thread of `baglam` (and not at all once `baglam` is gone or the job was
    // let go). An error of `bitti` is logged with `hata_oneki`. Throws
    // std::logic_error while another job is under way.
    void baslat(QObject* baglam, const QString& ad, _OkumaIsci::Is is, std::function<void()> bitti,
                std::string hata_oneki);
    // Lets the job under way go (see above); false when there was none.
    bool birak(int bekle_ms = VARSAYILAN_BEKLEME_MS);

private:
    QPointer<_OkumaIsci> _isci;
    std::uint64_t _nesil = 0;
};

}  // namespace background_read
