#include "utils/net/session_pool.h"

#include <QCoreApplication>

#include <chrono>

namespace session_pool {

using http_opener::HeaderList;
using http_opener::Request;
using http_opener::URLError;

SessionPool::SessionPool(int azami, double omur, Clock clock)
    : azami_bosta(azami), bosta_omru_sn(omur), clock_(std::move(clock)) {}

SessionPool::~SessionPool() { hepsini_kapat(); }

double SessionPool::now() const {
    if (clock_) return clock_();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Baglanti SessionPool::al(const Anahtar& anahtar) {
    const double simdi = now();
    Baglanti sonuc;
    std::vector<Baglanti> eskiler;
    {
        std::lock_guard lk(_kilit);
        auto it = _bosta.find(anahtar);
        if (it != _bosta.end()) {
            auto& liste = it->second;
            while (!liste.empty()) {
                auto giris = std::move(liste.back());
                liste.pop_back();
                if (simdi - giris.second <= bosta_omru_sn) {
                    sonuc = std::move(giris.first);
                    break;
                }
                eskiler.push_back(std::move(giris.first));
            }
        }
    }
    for (const auto& b : eskiler) _kapat(b);
    return sonuc;
}

void SessionPool::birak(const Anahtar& anahtar, Baglanti baglanti) {
    Baglanti atilan;
    {
        std::lock_guard lk(_kilit);
        auto& liste = _bosta[anahtar];
        liste.emplace_back(std::move(baglanti), now());
        if (static_cast<int>(liste.size()) > azami_bosta) {
            atilan = std::move(liste.front().first);
            liste.pop_front();
        }
    }
    if (atilan) _kapat(atilan);
}

int SessionPool::bosta_sayisi(const std::optional<Anahtar>& anahtar) const {
    std::lock_guard lk(_kilit);
    if (anahtar) {
        auto it = _bosta.find(*anahtar);
        return it == _bosta.end() ? 0 : static_cast<int>(it->second.size());
    }
    int n = 0;
    for (const auto& [k, v] : _bosta) n += static_cast<int>(v.size());
    return n;
}

void SessionPool::hepsini_kapat() {
    std::vector<Baglanti> hepsi;
    {
        std::lock_guard lk(_kilit);
        for (auto& [k, liste] : _bosta)
            for (auto& g : liste) hepsi.push_back(std::move(g.first));
        _bosta.clear();
    }
    for (const auto& b : hepsi) _kapat(b);
}

void SessionPool::_kapat(const Baglanti& baglanti) {
    if (!baglanti) return;
    try {
        baglanti->close();
    } catch (...) {
    }
}

SessionPool& HAVUZ() {
    // Never destroyed: its sockets are closed while Qt is still up, when the
    // application object goes (or at process exit when there is none).
    static SessionPool* havuz = [] {
        auto* p = new SessionPool();
        if (QCoreApplication::instance()) qAddPostRoutine([] { HAVUZ().hepsini_kapat(); });
        return p;
    }();
    return *havuz;
}

std::optional<double> _zaman_asimi(const Request& req) { return req.explicit_timeout(); }

HeaderList _istek_basliklari(const Request& req, bool kalici) { return http_opener::request_headers(req, kalici); }

Yanit _yanit_olustur(const Request& req, const http_opener::RawResponse& r, const QByteArray& veri) {
    return http_opener::make_response(req, r, veri);
}

Yanit havuzlu_istek(const Request& req, const std::string& makine, int port, const BaglantiOlustur& baglanti_olustur,
                    SessionPool* havuz, const std::optional<std::string>& pin) {
    SessionPool& h = havuz ? *havuz : HAVUZ();
    const std::string& yontem = req.method;
    const bool kalici = (yontem == "GET" || yontem == "HEAD") && !req.has_body();
    const Anahtar anahtar{makine, port, pin};
    const auto ilk_zaman = _zaman_asimi(req);
    const HeaderList basliklar = _istek_basliklari(req, kalici);
    const http_opener::UrlParts parca = http_opener::split_url(req.url);

    // One budget for the request: a retry after a stale connection gets what is left.
    const auto bitis = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(req.effective_timeout()));
    bool from_havuz = kalici;
    bool yineleme = false;
    for (;;) {
        std::optional<double> zaman = ilk_zaman;
        if (yineleme) {
            const double kalan = std::chrono::duration<double>(bitis - std::chrono::steady_clock::now()).count();
            if (kalan <= 0) throw URLError(URLError::Kind::Timeout, "Zaman aşımı (istek süresi doldu)");
            zaman = kalan;
        }
        Baglanti baglanti = from_havuz ? h.al(anahtar) : nullptr;
        const bool eski = baglanti != nullptr;
        if (eski) {
            ++h.yeniden_kullanim;
            baglanti->adopt();
            if (baglanti->has_socket() && zaman) baglanti->set_timeout(*zaman);
        } else {
            ++h.yeni_baglanti;
            baglanti = baglanti_olustur(zaman);
        }
        http_opener::RawResponse r;
        try {
            r = baglanti->request(yontem, parca.selector, req.body, basliklar, yontem == "HEAD", req.max_body);
        } catch (const URLError& e) {
            SessionPool::_kapat(baglanti);
            if (e.stale() && eski) {
                ++h.bayat_yineleme;
                from_havuz = false;
                yineleme = true;
                continue;
            }
            throw;
        } catch (...) {
            SessionPool::_kapat(baglanti);
            throw;
        }
        if (kalici && !r.will_close) {
            baglanti->release();
            h.birak(anahtar, baglanti);
        } else {
            SessionPool::_kapat(baglanti);
        }
        return _yanit_olustur(req, r, r.body);
    }
}

}  // namespace session_pool
