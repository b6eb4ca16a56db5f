#include "terrain/terrain_fetch_internal.h"

#include "config.h"
#include "utils/net/cert_anchor.h"
#include "utils/net/egress_rules.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QCoreApplication>
#include <QUrl>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace terrain_fetch {

namespace {

logging::Logger& log() { return logging::getLogger("terrain_fetch"); }

double number_setting(std::string_view ad, double varsayilan) {
    const Json v = _cfg(ad, varsayilan);
    const auto d = values::to_double(v);
    if (!d) throw std::invalid_argument("Ayar sayı değil: " + std::string(ad) + " = " + v.dump());
    return *d;
}

// A size setting: one that is not a finite number gives its fallback, as whole-number
// settings do; a huge one stays huge (no limit).
double size_setting(std::string_view ad, double varsayilan) {
    const double d = number_setting(ad, varsayilan);
    return std::isfinite(d) ? d : varsayilan;
}

// Bytes of a block-cache capacity: never below one block; beyond the range of a
// size (infinity included) no limit, where a cast would be undefined.
std::size_t capacity_bytes(double tavan_bayt) {
    if (!(tavan_bayt > static_cast<double>(BLOK))) return static_cast<std::size_t>(BLOK);  // NaN too
    if (tavan_bayt >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(tavan_bayt);
}

}  // namespace

Json _cfg(std::string_view ad, const Json& varsayilan) {
    try {
        auto v = config::get(ad);
        return v ? *v : varsayilan;
    } catch (...) {
        return varsayilan;
    }
}

// ---------------------------------------------------------------- block cache

_BlokOnbellegi::_BlokOnbellegi(double tavan_bayt) : _tavan(capacity_bytes(tavan_bayt)) {}

std::shared_ptr<const std::string> _BlokOnbellegi::al(std::int64_t i) {
    std::lock_guard<std::mutex> g(_kilit);
    auto it = _dizin.find(i);
    if (it == _dizin.end()) return nullptr;
    _bloklar.splice(_bloklar.end(), _bloklar, it->second);
    return it->second->second;
}

void _BlokOnbellegi::koy(std::int64_t i, std::string veri) {
    auto blok = std::make_shared<const std::string>(std::move(veri));
    std::lock_guard<std::mutex> g(_kilit);
    auto it = _dizin.find(i);
    if (it != _dizin.end()) {
        _boy -= it->second->second->size();
        _bloklar.erase(it->second);
        _dizin.erase(it);
    }
    _boy += blok->size();
    _bloklar.emplace_back(i, std::move(blok));
    _dizin[i] = std::prev(_bloklar.end());
    while (_boy > _tavan && _bloklar.size() > 1) {
        _boy -= _bloklar.front().second->size();
        _dizin.erase(_bloklar.front().first);
        _bloklar.pop_front();
    }
}

std::size_t _BlokOnbellegi::boy() const {
    std::lock_guard<std::mutex> g(_kilit);
    return _boy;
}

std::size_t _BlokOnbellegi::sayi() const {
    std::lock_guard<std::mutex> g(_kilit);
    return _bloklar.size();
}

// ---------------------------------------------------------------- range file

_AralikDosyasi::_AralikDosyasi(RangeSource& kaynak) : _k(kaynak) {}

_AralikDosyasi::~_AralikDosyasi() { close(); }

std::int64_t _AralikDosyasi::seek(std::int64_t ofset, int nereden) {
    if (nereden == 0)
        _konum = ofset;
    else if (nereden == 1)
        _konum += ofset;
    else
        _konum = _k.boy() + ofset;
    return _konum;
}

std::string _AralikDosyasi::read(std::int64_t n) {
    const std::int64_t size = _k.boy();
    const std::int64_t pos = _konum;
    if (pos < 0) throw IOError("DEM dosyasında negatif konumdan okunamaz");
    if (n < 0) n = size - pos;
    n = std::max<std::int64_t>(0, std::min(n, size - pos));
    if (n == 0) return {};
    const std::int64_t first = pos / BLOK, last = (pos + n - 1) / BLOK;
    std::vector<std::shared_ptr<const std::string>> bloklar;
    bloklar.reserve(static_cast<std::size_t>(last - first + 1));
    std::int64_t a = -1, b = -1;
    for (std::int64_t i = first; i <= last; ++i) {
        bloklar.push_back(_k.onbellek().al(i));
        if (!bloklar.back()) {
            if (a < 0) a = i;
            b = i;
        }
    }
    if (a >= 0) {
        // Read-ahead, where the source asks for it: more blocks after the read, up to a cached one.
        const std::int64_t blok_sayisi = (size + BLOK - 1) / BLOK;
        for (std::int64_t k = 0; k < _k.ileri_blok() && b == last + k && b + 1 < blok_sayisi; ++k) {
            if (_k.onbellek().al(b + 1)) break;
            ++b;
        }
        const std::string veri = _aralik(a * BLOK, std::min((b + 1) * BLOK, size) - 1);
        for (std::int64_t i = a; i <= b; ++i) {
            const std::size_t off = static_cast<std::size_t>((i - a) * BLOK);
            std::string parca = veri.substr(off, static_cast<std::size_t>(BLOK));
            _k.onbellek().koy(i, parca);
            if (i <= last)
                bloklar[static_cast<std::size_t>(i - first)] = std::make_shared<const std::string>(std::move(parca));
        }
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(n));
    std::int64_t skip = pos - first * BLOK;
    for (const auto& blk : bloklar) {
        if (static_cast<std::int64_t>(out.size()) >= n) break;
        const std::int64_t from = skip;
        skip = 0;
        if (from >= static_cast<std::int64_t>(blk->size())) continue;
        const std::int64_t take = std::min<std::int64_t>(static_cast<std::int64_t>(blk->size()) - from,
                                                         n - static_cast<std::int64_t>(out.size()));
        out.append(*blk, static_cast<std::size_t>(from), static_cast<std::size_t>(take));
    }
    _konum += static_cast<std::int64_t>(out.size());
    return out;
}

std::size_t _AralikDosyasi::readinto(void* tampon, std::size_t boy) {
    const std::string veri = read(static_cast<std::int64_t>(boy));
    std::memcpy(tampon, veri.data(), veri.size());
    return veri.size();
}

void _AralikDosyasi::close() {
    if (_baglanti) {
        try {
            _baglanti->close();
        } catch (...) {
        }
        _baglanti.reset();
    }
    _kapali = true;
}

std::string _AralikDosyasi::_aralik(std::int64_t bas, std::int64_t son) {
    const std::int64_t beklenen = son - bas + 1;
    const auto fail = [&](int status, std::int64_t uzunluk) {
        throw IOError("DEM aralık yanıtı beklenmedik: HTTP " + std::to_string(status) + ", " +
                      std::to_string(uzunluk) + "/" + std::to_string(beklenen) + " bayt");
    };
    for (int deneme = 1;; ++deneme) {
        try {
            if (!_baglanti) _baglanti = _k.baglanti();
            const ResponseHead head =
                _baglanti->request("GET", _k.yol(),
                                   {{"Range", "bytes=" + std::to_string(bas) + "-" + std::to_string(son)}}, beklenen);
            // A server that ignores the range sends the whole file: its declared
            // length tells so before the body is taken.
            if (head.status == 200 || head.status == 206) {
                if (const auto cl = head.header("Content-Length")) {
                    const auto n = values::to_double(std::string_view(*cl));
                    if (n && static_cast<std::int64_t>(*n) != beklenen) fail(head.status, static_cast<std::int64_t>(*n));
                }
            }
            const std::string govde = _baglanti->read_body(static_cast<std::size_t>(beklenen));
            if ((head.status != 200 && head.status != 206) || static_cast<std::int64_t>(govde.size()) != beklenen)
                fail(head.status, static_cast<std::int64_t>(govde.size()));
            _k.istek_sayildi();
            return govde;
        } catch (const cert_anchor::PinDogrulanamadi&) {
            // The connection has closed itself; no second attempt against a wrong certificate.
            _k.pin_hatasi_goruldu();
            throw;
        } catch (...) {
            if (_baglanti) {
                try {
                    _baglanti->close();
                } catch (...) {
                }
                _baglanti.reset();
            }
            if (deneme >= 2) throw;
        }
    }
}

// ---------------------------------------------------------------- GDAL plug-in

namespace {

constexpr const char* VSI_ONEK = "/vsitarviskdem/";

struct FsKayit {
    std::mutex kilit;
    std::map<std::uint64_t, _DosyaSistemi*> sistemler;
    std::uint64_t sonraki = 1;
};
FsKayit& fs_kayit() {
    static auto* k = new FsKayit;  // used by GDAL callbacks to the very end of the process
    return *k;
}

// "<no>/<rest>" (GDAL hands callbacks the name after the prefix) -> file system <no> and <rest>.
_DosyaSistemi* fs_of(const char* ad, std::string* rest) {
    if (!ad) return nullptr;
    std::string_view s(ad);
    const std::string_view onek(VSI_ONEK);
    if (s.substr(0, onek.size()) == onek) s.remove_prefix(onek.size());
    const auto slash = s.find('/');
    const std::string no(s.substr(0, slash));
    if (rest) *rest = slash == std::string_view::npos ? std::string() : std::string(s.substr(slash + 1));
    char* end = nullptr;
    const unsigned long long n = std::strtoull(no.c_str(), &end, 10);
    if (no.empty() || !end || *end) return nullptr;
    auto& k = fs_kayit();
    std::lock_guard<std::mutex> g(k.kilit);
    auto it = k.sistemler.find(n);
    return it == k.sistemler.end() ? nullptr : it->second;
}

void report(const std::exception& e) { CPLError(CE_Failure, CPLE_FileIO, "%s", e.what()); }

int cb_stat(void*, const char* ad, VSIStatBufL* st, int) {
    std::string rest;
    _DosyaSistemi* fs = fs_of(ad, &rest);
    if (!fs || !fs->isfile(rest)) {
        errno = ENOENT;
        return -1;
    }
    std::memset(st, 0, sizeof(*st));
    st->st_size = static_cast<decltype(st->st_size)>(fs->size(rest));
    st->st_mode = S_IFREG | 0444;
    st->st_mtime = static_cast<time_t>(fs->mtime(rest));
    return 0;
}

char** cb_read_dir(void*, const char*, int) { return static_cast<char**>(CPLCalloc(1, sizeof(char*))); }
char** cb_siblings(void*, const char*) { return static_cast<char**>(CPLCalloc(1, sizeof(char*))); }

void* cb_open(void*, const char* ad, const char* mode) {
    std::string rest;
    _DosyaSistemi* fs = fs_of(ad, &rest);
    if (!fs) {
        errno = ENOENT;
        return nullptr;
    }
    try {
        return fs->open(rest, mode ? mode : "rb").release();
    } catch (const std::exception&) {
        errno = ENOENT;
        return nullptr;
    }
}

vsi_l_offset cb_tell(void* f) { return static_cast<vsi_l_offset>(static_cast<_AralikDosyasi*>(f)->tell()); }

int cb_seek(void* f, vsi_l_offset off, int whence) {
    auto* r = static_cast<_AralikDosyasi*>(f);
    const auto o = static_cast<std::int64_t>(off);
    r->seek(o, whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2);
    return 0;
}

size_t cb_read(void* f, void* buf, size_t size, size_t count) {
    if (size == 0 || count == 0) return 0;
    try {
        return static_cast<_AralikDosyasi*>(f)->readinto(buf, size * count) / size;
    } catch (const std::exception& e) {
        report(e);
        return 0;
    } catch (...) {
        CPLError(CE_Failure, CPLE_FileIO, "DEM okuma hatası");
        return 0;
    }
}

int cb_eof(void* f) {
    auto* r = static_cast<_AralikDosyasi*>(f);
    return r->tell() >= r->boyut() ? 1 : 0;
}

int cb_close(void* f) {
    delete static_cast<_AralikDosyasi*>(f);
    return 0;
}

void install_plugin() {
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        VSIFilesystemPluginCallbacksStruct* cb = VSIAllocFilesystemPluginCallbacksStruct();
        cb->stat = cb_stat;
        cb->read_dir = cb_read_dir;
        cb->sibling_files = cb_siblings;
        cb->open = cb_open;
        cb->tell = cb_tell;
        cb->seek = cb_seek;
        cb->read = cb_read;
        cb->eof = cb_eof;
        cb->close = cb_close;
        cb->nBufferSize = 0;  // the range file has its own block cache
        cb->nCacheSize = 0;
        VSIInstallPluginHandler(VSI_ONEK, cb);
        VSIFreeFilesystemPluginCallbacksStruct(cb);
    });
}

}  // namespace

// ---------------------------------------------------------------- one-file file system

_DosyaSistemi::_DosyaSistemi(RangeSource& kaynak)
    : _k(kaynak), _no([] {
          auto& k = fs_kayit();
          std::lock_guard<std::mutex> g(k.kilit);
          return k.sonraki++;
      }()) {
    install_plugin();
    auto& k = fs_kayit();
    std::lock_guard<std::mutex> g(k.kilit);
    k.sistemler[_no] = this;
}

_DosyaSistemi::~_DosyaSistemi() {
    auto& k = fs_kayit();
    std::lock_guard<std::mutex> g(k.kilit);
    k.sistemler.erase(_no);
}

bool _DosyaSistemi::_bu_mu(std::string_view yol) const {
    const auto cut = yol.find_last_of("/\\");
    const std::string_view son = cut == std::string_view::npos ? yol : yol.substr(cut + 1);
    return son == _k.ad();
}

std::int64_t _DosyaSistemi::size(std::string_view yol) const {
    if (!_bu_mu(yol)) throw FileNotFoundError(std::string(yol));
    return _k.boy();
}

std::unique_ptr<_AralikDosyasi> _DosyaSistemi::open(std::string_view yol, std::string_view) {
    if (!_bu_mu(yol)) throw FileNotFoundError(std::string(yol));
    return std::make_unique<_AralikDosyasi>(_k);
}

std::string _DosyaSistemi::gdal_yolu() const { return std::string(VSI_ONEK) + std::to_string(_no) + "/" + _k.ad(); }

// ---------------------------------------------------------------- serial worker

_TekIsParcacigi::_TekIsParcacigi() {
    _canli = true;
    _thread = std::thread([this] { _dongu(); });
    _kimlik = _thread.get_id();
}

_TekIsParcacigi::~_TekIsParcacigi() {
    if (durdur(2.0)) {
        if (_thread.joinable()) _thread.join();
    } else if (_thread.joinable()) {
        // A job still runs past its network time-outs; it holds what it needs.
        _thread.detach();
    }
}

bool _TekIsParcacigi::durdur(double bekleme_sn) {
    {
        std::lock_guard<std::mutex> g(_kuyruk_kilit);
        _dur = true;
    }
    _kuyruk_cv.notify_all();
    if (bu_is_parcacigi_mi()) return false;
    std::unique_lock<std::mutex> lk(_bitis_kilit);
    return _bitis_cv.wait_for(lk, std::chrono::duration<double>(bekleme_sn), [this] { return _bitti; });
}

void _TekIsParcacigi::_gonder_ve_bekle(std::function<void()> gorev, std::optional<double> zaman_asimi_sn) {
    auto is = std::make_shared<Is>();
    is->gorev = std::move(gorev);
    {
        std::lock_guard<std::mutex> g(_kuyruk_kilit);
        if (_dur) throw std::runtime_error("TerrainFetch iş parçacığı durduruldu");
        _kuyruk.push_back(is);
    }
    _kuyruk_cv.notify_one();
    std::unique_lock<std::mutex> lk(is->m);
    if (zaman_asimi_sn) {
        const bool bitti = is->cv.wait_for(lk, std::chrono::duration<double>(std::max(0.0, *zaman_asimi_sn)),
                                           [&] { return is->bitti; });
        if (!bitti)
            throw TimeoutError("TerrainFetch işi " + json_text::repr(*zaman_asimi_sn) + " sn içinde bitmedi");
    } else {
        is->cv.wait(lk, [&] { return is->bitti; });
    }
    if (is->hata) std::rethrow_exception(is->hata);
}

void _TekIsParcacigi::_dongu() {
    pthread_setname_np(pthread_self(), "TerrainFetch");
    for (;;) {
        std::shared_ptr<Is> is;
        {
            std::unique_lock<std::mutex> lk(_kuyruk_kilit);
            _kuyruk_cv.wait(lk, [this] { return _dur.load() || !_kuyruk.empty(); });
            if (_dur) break;
            is = std::move(_kuyruk.front());
            _kuyruk.pop_front();
        }
        std::exception_ptr hata;
        try {
            is->gorev();
        } catch (...) {
            hata = std::current_exception();
        }
        // The job (and what it holds) goes before its caller hears of it.
        is->gorev = nullptr;
        {
            std::lock_guard<std::mutex> g(is->m);
            is->hata = std::move(hata);
            is->bitti = true;
        }
        is->cv.notify_all();
    }
    // Jobs left in the queue are told, not left waiting.
    std::deque<std::shared_ptr<Is>> kalan;
    {
        std::lock_guard<std::mutex> g(_kuyruk_kilit);
        kalan.swap(_kuyruk);
    }
    for (auto& is : kalan) {
        {
            std::lock_guard<std::mutex> g(is->m);
            is->hata = std::make_exception_ptr(std::runtime_error("TerrainFetch iş parçacığı durduruldu"));
            is->bitti = true;
        }
        is->cv.notify_all();
    }
    _canli = false;
    {
        std::lock_guard<std::mutex> g(_bitis_kilit);
        _bitti = true;
    }
    _bitis_cv.notify_all();
}

namespace {

struct IsciDurumu {
    std::mutex kilit;
    std::shared_ptr<_TekIsParcacigi> isci;
};
IsciDurumu& isci_durumu() {
    static auto* d = new IsciDurumu;  // outlives static destruction: jobs may still be queued at exit
    return *d;
}

void bilesen_baslat();

}  // namespace

std::shared_ptr<_TekIsParcacigi> _dem_iscisi() {
    bilesen_baslat();
    auto& d = isci_durumu();
    std::lock_guard<std::mutex> g(d.kilit);
    if (!d.isci || !d.isci->canli() || d.isci->durduruluyor()) {
        // The old worker is kept, never destroyed: a job still running on its thread
        // may hold the last reference, and a thread cannot outlive its own object.
        if (d.isci) new std::shared_ptr<_TekIsParcacigi>(std::move(d.isci));
        d.isci = std::make_shared<_TekIsParcacigi>();
    }
    return d.isci;
}

// ---------------------------------------------------------------- transport connections

namespace {

// A connection of the transport layer (pinned, plain or verified), as a range connection.
// It never follows a redirect: the answer is the caller's to judge.
class AktarimBaglantisi : public RangeConnection {
public:
    // `elden_ele`: the connection is released after every answer, so that the next
    // request may come from another thread (reads of a raster under its lock).
    AktarimBaglantisi(std::unique_ptr<http_opener::Connection> c, bool elden_ele)
        : c_(std::move(c)), elden_ele_(elden_ele) {}

    ResponseHead request(const std::string& method, const std::string& target, const http_opener::HeaderList& headers,
                         std::int64_t max_body) override {
        last_ = c_->request(method, target, QByteArray(), headers, method == "HEAD", max_body);
        if (last_.will_close) c_->close();
        else if (elden_ele_) c_->release();
        return ResponseHead{last_.status, last_.headers};
    }
    std::string read_body(std::size_t limit) override {
        const auto n = static_cast<std::size_t>(last_.body.size());
        std::string out(last_.body.constData(), std::min(n, limit + 1));
        last_.body.clear();
        return out;
    }
    void close() override { c_->close(); }

private:
    std::unique_ptr<http_opener::Connection> c_;
    const bool elden_ele_;
    http_opener::RawResponse last_;
};

struct UrlParcalari {
    std::string makine;
    int port = 443;
    std::string yol;
    std::string ad;
};

UrlParcalari parse_url(const std::string& url) {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid()) throw std::invalid_argument("Geçersiz DEM adresi (port sayı değil mi?): " + url);
    UrlParcalari p;
    p.makine = u.host().toLower().toStdString();
    const int port = u.port(-1);
    if (port < -1 || port > 65535) throw std::invalid_argument("Geçersiz port: " + url);
    p.port = port <= 0 ? 443 : port;
    p.yol = u.path(QUrl::FullyEncoded).toStdString();
    if (p.yol.empty()) p.yol = "/";
    const auto cut = p.yol.find_last_of('/');
    p.ad = cut == std::string::npos ? p.yol : p.yol.substr(cut + 1);
    return p;
}

}  // namespace

// ---------------------------------------------------------------- size of the remote file

std::int64_t _uzak_boy(RangeConnection& c, const std::string& yol, const std::string& url) {
    try {
        const ResponseHead head = c.request("HEAD", yol, {});
        c.read_body(0);
        const int st = head.status;
        if (st == 301 || st == 302 || st == 303 || st == 307 || st == 308) {
            const auto location = head.header("Location").value_or("");
            const std::string hedef =
                QUrl(QString::fromStdString(url)).resolved(QUrl(QString::fromStdString(location))).toString().toStdString();
            // Off the allowed hosts it is the gate's refusal, counted and logged as one.
            if (!egress_rules::url_izinli(hedef)) egress_rules::guard(hedef, "DEM");
            throw IOError("DEM adresi yönlendiriliyor (HTTP " + std::to_string(st) + " → " + hedef +
                          "); yönlendirme izlenmez, adres dosyanın kendisini göstermeli");
        }
        if (st != 200) throw IOError("DEM HEAD HTTP " + std::to_string(st));
        std::int64_t n = 0;
        const std::string cl = head.header("Content-Length").value_or("");
        if (!cl.empty()) {
            std::size_t used = 0;
            n = std::stoll(cl, &used);
            if (used != cl.size()) throw std::invalid_argument("Content-Length sayı değil: " + cl);
        }
        if (n <= 0) throw IOError("DEM boyutu bilinmiyor");
        c.close();
        return n;
    } catch (...) {
        try {
            c.close();
        } catch (...) {
        }
        throw;
    }
}

// ---------------------------------------------------------------- unpinned remote raster

_HttpKaynagi::_HttpKaynagi(const std::string& url)
    : onbellek_(size_setting("OLCUM_LOS_DEM_ONBELLEK_MB", 64) * 1024.0 * 1024.0) {
    const http_opener::UrlParts p = http_opener::split_url(url);
    makine_ = p.host;
    port_ = p.port;
    tls_ = p.scheme == "https";
    zaman_asimi_sn_ = number_setting("NET_API_TIMEOUT", 10);
    yol_ = p.selector;
    const std::string path = yol_.substr(0, yol_.find('?'));
    ad_ = path.substr(path.find_last_of('/') + 1);
    boy_ = _uzak_boy(*baglanti(), yol_, url);
    fs_ = std::make_unique<_DosyaSistemi>(*this);
}

_HttpKaynagi::~_HttpKaynagi() = default;

std::string _HttpKaynagi::gdal_yolu() const { return fs_->gdal_yolu(); }

std::unique_ptr<RangeConnection> _HttpKaynagi::baglanti() {
    return std::make_unique<AktarimBaglantisi>(
        std::make_unique<http_opener::Connection>(makine_, port_, tls_, nullptr, zaman_asimi_sn_), true);
}

// ---------------------------------------------------------------- open-reader registry

namespace {

struct Kayit {
    std::mutex kilit;
    std::map<const TerrainFetchReader*, std::weak_ptr<TerrainFetchReader>> okuyucular;
};
Kayit& kayit() {
    static auto* k = new Kayit;
    return *k;
}

struct Fabrika {
    std::mutex kilit;
    std::shared_ptr<TerrainFetchReader> okuyucu;
    std::optional<std::chrono::steady_clock::time_point> son_hata;
    std::atomic<bool> son_hata_pin{false};
};
Fabrika& fabrika() {
    static auto* f = new Fabrika;
    return *f;
}

void kapat_hook() { _kapat(); }

void bilesen_baslat() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Everything the exit hook touches exists before it is registered.
        (void)kayit();
        (void)fabrika();
        (void)isci_durumu();
        (void)log();
        (void)logging::getLogger("terrain_source");
        std::atexit(kapat_hook);
    });
    // Closing a TLS connection needs Qt's TLS backend, which cannot be reached
    // once the application object is gone: the readers close with it, the exit
    // hook is left for a process without one.
    static std::atomic<bool> uygulamaya_bagli{false};
    if (QCoreApplication::instance() && !uygulamaya_bagli.exchange(true)) qAddPostRoutine(kapat_hook);
}

}  // namespace

// ---------------------------------------------------------------- pinned reader

// The reader as the range files and the file system see it.
class TerrainFetchReader::_Kaynak final : public RangeSource {
public:
    explicit _Kaynak(TerrainFetchReader& r) : r_(r) {}
    std::int64_t boy() const override { return r_._boy.load(); }
    const std::string& yol() const override { return r_.yol_; }
    const std::string& ad() const override { return r_.ad_; }
    _BlokOnbellegi& onbellek() override { return *r_.onbellek_; }
    void istek_sayildi() override { ++r_._istek_sayisi; }
    std::unique_ptr<RangeConnection> baglanti() override { return r_.baglanti(); }
    void pin_hatasi_goruldu() override { r_._pin_hatasi = true; }

private:
    TerrainFetchReader& r_;
};

template <class F>
auto TerrainFetchReader::_iscide(F&& f) {
    auto self = shared_from_this();
    return _dem_iscisi()->calistir([self, f = std::forward<F>(f)]() mutable { return f(); }, _is_zaman_asimi());
}

_BlokOnbellegi& TerrainFetchReader::onbellek() { return *onbellek_; }

std::shared_ptr<TerrainFetchReader> TerrainFetchReader::create(const std::string& url, const std::string& pin,
                                                               std::optional<double> onbellek_mb,
                                                               std::optional<double> zaman_asimi_sn) {
    bilesen_baslat();
    egress_rules::guard(url, "DEM (pinli)");
    auto r = std::make_shared<TerrainFetchReader>(Passkey{}, url, pin, onbellek_mb, zaman_asimi_sn);
    if (terrain_source::raster_library_available()) r->_load();
    return r;
}

namespace {
UrlParcalari parse_or_throw(const std::string& url) { return parse_url(url); }
}  // namespace

TerrainFetchReader::TerrainFetchReader(Passkey, const std::string& url, const std::string& pin_,
                                       std::optional<double> onbellek_mb, std::optional<double> zaman_asimi)
    : TerrainSource(url, DeferOpen{}),
      makine(parse_or_throw(url).makine),
      port(parse_or_throw(url).port),
      pin(pin_),
      zaman_asimi_sn(zaman_asimi ? *zaman_asimi : number_setting("NET_API_TIMEOUT", 10)),
      yol_(parse_or_throw(url).yol),
      ad_(parse_or_throw(url).ad),
      onbellek_(std::make_unique<_BlokOnbellegi>(
          (onbellek_mb ? *onbellek_mb : size_setting("OLCUM_LOS_DEM_ONBELLEK_MB", 64)) * 1024.0 * 1024.0)),
      _kaynak(std::make_unique<_Kaynak>(*this)) {}

TerrainFetchReader::~TerrainFetchReader() {
    {
        auto& k = kayit();
        std::lock_guard<std::mutex> g(k.kilit);
        k.okuyucular.erase(this);
    }
    if (!_has_dataset()) return;  // nothing reads through _fs any more
    // The dataset reads through this reader's range files: release it here, on
    // the worker (where its connections live), before the members go.
    auto release = [this] {
        std::lock_guard<std::mutex> g(_lock);
        _close_dataset_locked();
        _fs.reset();
    };
    try {
        auto isci = _dem_iscisi();
        if (isci->bu_is_parcacigi_mi())
            release();
        else
            isci->calistir(release);
    } catch (...) {
        // No worker to run it (stopped at exit): nothing else can be reading now.
        try {
            release();
        } catch (...) {
        }
    }
}

double TerrainFetchReader::_is_zaman_asimi() const {
    return number_setting("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", 120000) / 1000.0;
}

std::unique_ptr<RangeConnection> TerrainFetchReader::baglanti() {
    return std::make_unique<AktarimBaglantisi>(
        std::make_unique<cert_anchor::PinliHTTPSConnection>(makine, port, pin, cert_anchor::pinli_baglam(),
                                                            zaman_asimi_sn),
        false);
}

void TerrainFetchReader::_ac() {
    std::lock_guard<std::mutex> g(_lock);
    _open_locked();
}

void TerrainFetchReader::_open_locked() {
    try {
        _pin_hatasi = false;
        _boy = 0;
        _boy = _uzak_boy(*baglanti(), yol_, dem_path());
        _close_dataset_locked();
        _fs.reset();
        _fs = std::make_unique<_DosyaSistemi>(*_kaynak);
        GDALDataset* ds = nullptr;
        {
            CPLPushErrorHandler(CPLQuietErrorHandler);
            CPLErrorReset();
            // GeoTIFF only, as for local rasters: a VRT from the server could name a source the pin never saw.
            static const char* const allowed[] = {"GTiff", nullptr};
            ds = GDALDataset::FromHandle(GDALOpenEx(_fs->gdal_yolu().c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                                    allowed, nullptr, nullptr));
            const std::string msg = CPLGetLastErrorMsg();
            CPLPopErrorHandler();
            if (!ds) throw IOError(msg.empty() ? "GDAL açamadı: " + ad_ : msg);
        }
        _set_dataset_locked(ds);
        _set_loaded(true);
        {
            auto& k = kayit();
            std::lock_guard<std::mutex> lk(k.kilit);
            k.okuyucular[this] = weak_from_this();
        }
        log().info("Pinli HTTPS DEM açıldı: " + dem_path() + " (" + std::to_string(width()) + "x" +
                   std::to_string(height()) + ")");
    } catch (const std::exception& e) {
        if (dynamic_cast<const cert_anchor::PinDogrulanamadi*>(&e)) _pin_hatasi = true;
        _close_dataset_locked();
        _set_loaded(false);
        log().warning("Pinli HTTPS DEM açılamadı (" + dem_path() + "): " + e.what());
    }
}

void TerrainFetchReader::_load() {
    _iscide([this] { TerrainSource::_load(); });
}

double TerrainFetchReader::get_height(double lat, double lon, bool* missing) {
    const auto r = _iscide([this, lat, lon] {
        bool m = true;
        const double h = TerrainSource::get_height(lat, lon, &m);
        return std::make_pair(h, m);
    });
    if (missing) *missing = r.second;
    return r.first;
}

bool TerrainFetchReader::preload_area(double min_lat, double min_lon, double max_lat, double max_lon, double) {
    return _iscide([=, this] { return TerrainSource::preload_area(min_lat, min_lon, max_lat, max_lon); });
}

bool TerrainFetchReader::preload_coverage_area(double center_lat, double center_lon, double range_km) {
    return _iscide([=, this] { return TerrainSource::preload_coverage_area(center_lat, center_lon, range_km); });
}

std::vector<double> TerrainFetchReader::get_heights_from_coords(const std::vector<double>& lats,
                                                                const std::vector<double>& lons,
                                                                terrain_source::MissingMask* missing) {
    // Points wholly inside the preloaded window are answered here, without queueing.
    if (is_loaded()) {
        const auto cw = cached_window();
        const auto inf = info();
        if (cw && inf) {
            try {
                if (auto ans = _answer_from_window(*cw, *inf, lats, lons, missing)) return std::move(*ans);
            } catch (...) {
            }
        }
    }
    // The job owns its copies: a caller that gives up leaves nothing dangling.
    auto r = _iscide([this, lats, lons] {
        terrain_source::MissingMask m;
        auto h = TerrainSource::get_heights_from_coords(lats, lons, &m);
        return std::make_pair(std::move(h), std::move(m));
    });
    if (missing) *missing = std::move(r.second);
    return std::move(r.first);
}

std::vector<double> TerrainFetchReader::get_heights_batch(const Json& points, terrain_source::MissingMask* missing) {
    auto r = _iscide([this, points] {
        terrain_source::MissingMask m;
        auto h = TerrainSource::get_heights_batch(points, &m);
        return std::make_pair(std::move(h), std::move(m));
    });
    if (missing) *missing = std::move(r.second);
    return std::move(r.first);
}

void TerrainFetchReader::close() {
    _iscide([this] { TerrainSource::close(); });
}

// ---------------------------------------------------------------- factory and exit

std::shared_ptr<TerrainFetchReader> terrain_fetch_okuyucu(const std::string& url, const std::string& pin) {
    if (!terrain_source::raster_library_available() || url.empty() || url.rfind("https://", 0) != 0 || pin.empty())
        return nullptr;
    bilesen_baslat();
    auto& f = fabrika();
    std::lock_guard<std::mutex> g(f.kilit);
    if (f.okuyucu && f.okuyucu->dem_path() == url && f.okuyucu->is_loaded()) return f.okuyucu;
    if (f.son_hata && std::chrono::steady_clock::now() - *f.son_hata <
                          std::chrono::duration<double>(_BASARISIZ_BEKLEME_SN))
        return nullptr;
    auto yeni = TerrainFetchReader::create(url, pin);
    if (!yeni->is_loaded()) {
        f.son_hata = std::chrono::steady_clock::now();
        f.son_hata_pin = yeni->acma_pin_hatasi();
        return nullptr;
    }
    if (f.okuyucu) {
        try {
            f.okuyucu->close();
        } catch (...) {
        }
    }
    f.okuyucu = yeni;
    return yeni;
}

bool son_hata_pin_mi() { return fabrika().son_hata_pin.load(); }

void _kapat() {
    std::vector<std::shared_ptr<TerrainFetchReader>> hepsi;
    {
        auto& k = kayit();
        std::lock_guard<std::mutex> g(k.kilit);
        for (auto& [p, w] : k.okuyucular)
            if (auto r = w.lock()) hepsi.push_back(std::move(r));
        k.okuyucular.clear();
    }
    for (auto& r : hepsi) {
        try {
            r->close();
        } catch (...) {
        }
    }
    if (!hepsi.empty())
        terrain_source::dem_log("[DEM] Çıkış: " + std::to_string(hepsi.size()) + " pinli DEM okuyucusu kapatıldı");
    hepsi.clear();
    {
        auto& f = fabrika();
        std::unique_lock<std::mutex> g(f.kilit, std::try_to_lock);
        std::shared_ptr<TerrainFetchReader> old;
        if (g.owns_lock()) old = std::move(f.okuyucu);
    }
    auto& d = isci_durumu();
    std::shared_ptr<_TekIsParcacigi> isci;
    {
        std::lock_guard<std::mutex> g(d.kilit);
        isci = d.isci;
    }
    if (isci && !isci->bu_is_parcacigi_mi()) isci->durdur(2.0);
}

void _son_hatayi_eskit(double sn) {
    auto& f = fabrika();
    std::lock_guard<std::mutex> g(f.kilit);
    if (f.son_hata)
        *f.son_hata -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(sn));
}

void _fabrikayi_sifirla() {
    auto& f = fabrika();
    std::shared_ptr<TerrainFetchReader> old;
    {
        std::lock_guard<std::mutex> g(f.kilit);
        old = std::move(f.okuyucu);
        f.son_hata.reset();
        f.son_hata_pin = false;
    }
}

std::size_t _acik_okuyucu_sayisi() {
    auto& k = kayit();
    std::lock_guard<std::mutex> g(k.kilit);
    std::size_t n = 0;
    for (auto& [p, w] : k.okuyucular) n += w.expired() ? 0 : 1;
    return n;
}

}  // namespace terrain_fetch

namespace terrain_source {

// The choice of reader stands here, above both: a pinned reader for an HTTPS
// address when a pin is known, else the plain source (local file or unpinned HTTP).
TerrainSourcePtr _create_terrain_source(const std::string& dem_path) {
    if (dem_path.empty()) return nullptr;
    if (values::ascii_lower(dem_path.substr(0, 8)) == "https://") {
        auto setting_text = [](const char* key) { return values::text_of(terrain_fetch::_cfg(key, "")); };
        try {
            std::string pin = cert_anchor::pin_oku().value_or("");
            if (pin.empty()) pin = setting_text("_CERT_ANCHOR");
            if (pin.empty()) pin = setting_text("VOV_SERVER_CERT_ANCHOR");
            if (!pin.empty()) {
                // The pinned reader knows the scheme in lower case only; "HTTPS://" must not skip the pin.
                auto reader = terrain_fetch::terrain_fetch_okuyucu("https://" + dem_path.substr(8), pin);
                if (reader && reader->is_loaded()) return reader;
                // The server did not show the pinned certificate: an unpinned reader on
                // the same address would trust whoever answers there.
                if (terrain_fetch::son_hata_pin_mi()) {
                    dem_log("[DEM] Sunucu sertifikası pin ile uyuşmuyor; pinsiz HTTPS DEM'e geçilmiyor: " + dem_path);
                    return nullptr;
                }
            }
        } catch (const std::exception& e) {
            dem_log(std::string("[DEM] Pinli HTTPS DEM oluşturulamadı: ") + e.what());
        }
    }
    return std::make_shared<TerrainSource>(dem_path);
}

}  // namespace terrain_source
