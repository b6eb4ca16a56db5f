#include "terrain/range_reading.h"

#include "config.h"
#include "utils/net/cert_anchor.h"
#include "utils/net/egress_rules.h"
#include "utils/sent_number.h"
#include "utils/values.h"

#include <QUrl>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace terrain_fetch {

Json _cfg(std::string_view ad, const Json& varsayilan) {
    try {
        auto v = config::get(ad);
        return v ? *v : varsayilan;
    } catch (...) {
        return varsayilan;
    }
}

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

namespace {

// Bytes of a block-cache capacity: never below one block; beyond the range of a
// size (infinity included) no limit, where a cast would be undefined.
std::size_t capacity_bytes(double tavan_bayt) {
    if (!(tavan_bayt > static_cast<double>(BLOK))) return static_cast<std::size_t>(BLOK);  // NaN too
    if (tavan_bayt >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(tavan_bayt);
}

}  // namespace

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
                    const auto n = sent_number::whole(values::ascii_trim(*cl), 0, LLONG_MAX, sent_number::Past::refuse);
                    if (n && *n != beklenen) fail(head.status, *n);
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

}  // namespace

std::unique_ptr<RangeConnection> transport_range_connection(std::unique_ptr<http_opener::Connection> c,
                                                            bool elden_ele) {
    return std::make_unique<AktarimBaglantisi>(std::move(c), elden_ele);
}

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
            const auto whole = sent_number::whole(values::ascii_trim(cl), 0, LLONG_MAX, sent_number::Past::refuse);
            if (!whole) throw std::invalid_argument("Content-Length sayı değil: " + cl);
            n = *whole;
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

}  // namespace terrain_fetch
