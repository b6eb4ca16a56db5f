#pragma once
// Keep-alive pool of idle HTTP(S) connections, and the pooled request that
// carries one request over it.

#include "utils/net/http_opener.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace session_pool {

inline constexpr int AZAMI_BOSTA = 6;
inline constexpr double BOSTA_OMRU_SN = 15.0;

// (host, port, pin); an absent pin is a key value of its own.
struct Anahtar {
    std::string makine;
    int port = 0;
    std::optional<std::string> pin;
    bool operator==(const Anahtar&) const = default;
    bool operator<(const Anahtar& o) const {
        return std::tie(makine, port, pin) < std::tie(o.makine, o.port, o.pin);
    }
};

// A pooled connection: anything that can be closed. The pooled request stores
// http_opener::Connection objects.
using Baglanti = std::shared_ptr<http_opener::Connection>;

class SessionPool {
public:
    using Clock = std::function<double()>;  // monotonic seconds

    explicit SessionPool(int azami_bosta = AZAMI_BOSTA, double bosta_omru_sn = BOSTA_OMRU_SN, Clock clock = {});
    ~SessionPool();
    SessionPool(const SessionPool&) = delete;
    SessionPool& operator=(const SessionPool&) = delete;

    // The newest idle connection of the key when it is fresh; expired ones met
    // on the way are closed.
    Baglanti al(const Anahtar& anahtar);
    // Keeps the connection idle from now; evicts the oldest beyond the limit.
    void birak(const Anahtar& anahtar, Baglanti baglanti);
    int bosta_sayisi(const std::optional<Anahtar>& anahtar = std::nullopt) const;
    void hepsini_kapat();
    // Closes and swallows any failure.
    static void _kapat(const Baglanti& baglanti);

    const int azami_bosta;
    const double bosta_omru_sn;

    std::atomic<long long> yeni_baglanti{0};
    std::atomic<long long> yeniden_kullanim{0};
    std::atomic<long long> bayat_yineleme{0};

private:
    double now() const;
    Clock clock_;
    mutable std::mutex _kilit;
    std::map<Anahtar, std::list<std::pair<Baglanti, double>>> _bosta;
};

// The process-wide pool; what is idle at exit is closed.
SessionPool& HAVUZ();

// The answer of a pooled request: the opener's response type.
using Yanit = http_opener::Response;

// Builds a new, not yet connected connection; the argument is the caller's
// time-out in seconds, or nothing for the default.
using BaglantiOlustur = std::function<Baglanti(std::optional<double>)>;

// One request over a kept-alive connection (GET/HEAD without a body), or over a
// fresh one closed after the answer. A stale pooled connection costs one silent
// retry on a new connection. Throws http_opener::URLError.
Yanit havuzlu_istek(const http_opener::Request& req, const std::string& makine, int port,
                    const BaglantiOlustur& baglanti_olustur, SessionPool* havuz = nullptr,
                    const std::optional<std::string>& pin = std::nullopt);

std::optional<double> _zaman_asimi(const http_opener::Request& req);
// The transport's own request headers and answers (http_opener::request_headers
// and make_response), under the pool's names.
http_opener::HeaderList _istek_basliklari(const http_opener::Request& req, bool kalici);
Yanit _yanit_olustur(const http_opener::Request& req, const http_opener::RawResponse& r, const QByteArray& veri);

}  // namespace session_pool
