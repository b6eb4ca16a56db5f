#pragma once
// Everything behind the pinned terrain reader, for terrain_fetch itself and its tests.

#include "terrain/range_reading.h"
#include "terrain/terrain_fetch.h"

namespace terrain_fetch {

// ---------------------------------------------------------------- the serial worker

class _TekIsParcacigi {
public:
    _TekIsParcacigi();  // starts the "TerrainFetch" thread
    ~_TekIsParcacigi();
    _TekIsParcacigi(const _TekIsParcacigi&) = delete;
    _TekIsParcacigi& operator=(const _TekIsParcacigi&) = delete;

    // Runs `is_` on the worker and waits up to `zaman_asimi_sn` (none: no limit).
    // On the worker itself it runs at once. The job's own error comes back as it is.
    template <class F>
    auto calistir(F&& is_, std::optional<double> zaman_asimi_sn = std::nullopt) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if (bu_is_parcacigi_mi()) return is_();
        if constexpr (std::is_void_v<R>) {
            _gonder_ve_bekle(std::function<void()>(std::forward<F>(is_)), zaman_asimi_sn);
        } else {
            auto kutu = std::make_shared<std::optional<R>>();
            _gonder_ve_bekle(
                [kutu, f = std::forward<F>(is_)]() mutable { kutu->emplace(f()); }, zaman_asimi_sn);
            return std::move(**kutu);
        }
    }

    bool canli() const { return _canli.load(); }
    bool durduruluyor() const { return _dur.load(); }
    bool bu_is_parcacigi_mi() const { return std::this_thread::get_id() == _kimlik; }
    // Cooperative stop: the loop ends after the job it is running; waits up to
    // `bekleme_sn` for the thread. True when it has ended.
    bool durdur(double bekleme_sn);

private:
    struct Is {
        std::function<void()> gorev;
        std::mutex m;
        std::condition_variable cv;
        bool bitti = false;
        std::exception_ptr hata;
    };
    void _gonder_ve_bekle(std::function<void()> gorev, std::optional<double> zaman_asimi_sn);
    void _dongu();

    std::mutex _kuyruk_kilit;
    std::condition_variable _kuyruk_cv;
    std::deque<std::shared_ptr<Is>> _kuyruk;
    std::atomic<bool> _dur{false};
    std::atomic<bool> _canli{false};
    std::mutex _bitis_kilit;
    std::condition_variable _bitis_cv;
    bool _bitti = false;
    std::thread _thread;
    std::thread::id _kimlik;
};

// The process's one worker, made on demand (again when its thread has ended).
std::shared_ptr<_TekIsParcacigi> _dem_iscisi();

}  // namespace terrain_fetch
