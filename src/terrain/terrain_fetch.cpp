/*
 * Reads a remote elevation raster over pinned HTTPS and keeps its GDAL work on one thread. A
 * reader method wraps its work in a job, _iscide queues it on the shared worker, and the caller
 * blocks until the result, an exception or a time-out comes back. Opening asks for the remote size
 * first, then lets GDAL read through the reader's own file system. Process-wide state (worker,
 * registry of opened readers, factory record) sits in heap objects behind their own mutexes. At
 * exit, _kapat must close readers before it stops the worker, because closing is itself a job.
 */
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

}  // namespace

// ---------------------------------------------------------------- serial worker

_TekIsParcacigi::_TekIsParcacigi() {
    // Set before the thread starts, because _dongu clears the flag when it ends; setting it
    // afterwards could mark a finished worker as alive.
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

// Asks the loop to end and waits up to bekleme_sn for it; true means the loop has finished. A job
// already running is not interrupted, so a long one makes this return false. After the loop has
// ended, a further call returns true at once.
bool _TekIsParcacigi::durdur(double bekleme_sn) {
    {
        // The flag changes under the queue lock so that a worker between testing its wait
        // condition and going to sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> g(_kuyruk_kilit);
        _dur = true;
    }
    _kuyruk_cv.notify_all();
    // On the worker's own thread the wait could not succeed: the loop ends only after the job
    // making this call returns.
    if (bu_is_parcacigi_mi()) return false;
    std::unique_lock<std::mutex> lk(_bitis_kilit);
    return _bitis_cv.wait_for(lk, std::chrono::duration<double>(bekleme_sn), [this] { return _bitti; });
}

// Queues a job and blocks until it is done, rethrowing whatever the job threw. Without a limit it
// waits as long as needed. A time-out ends only the waiting: the job stays queued or running, and
// whatever it captured must still be valid then. Calling this on the worker's own thread would
// wait for a job that only that thread can run.
void _TekIsParcacigi::_gonder_ve_bekle(std::function<void()> gorev, std::optional<double> zaman_asimi_sn) {
    // Shared by the caller and the queue, so the mutex, condition variable and result outlive
    // whichever side leaves first.
    auto is = std::make_shared<Is>();
    is->gorev = std::move(gorev);
    {
        std::lock_guard<std::mutex> g(_kuyruk_kilit);
        // Tested under the lock that also guards the final draining of the queue, so no job can
        // slip in after the drain and wait for a loop that has ended.
        if (_dur) throw std::runtime_error("TerrainFetch iş parçacığı durduruldu");
        _kuyruk.push_back(is);
    }
    _kuyruk_cv.notify_one();
    std::unique_lock<std::mutex> lk(is->m);
    if (zaman_asimi_sn) {
        // A negative limit counts as zero, which tests once whether the job is done. The predicate
        // also covers a job that finished before the wait began.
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
            // Stopping wins over queued work: jobs still waiting are not run but get the error set
            // below.
            if (_dur) break;
            is = std::move(_kuyruk.front());
            _kuyruk.pop_front();
        }
        std::exception_ptr hata;
        // An exception leaving the thread function would end the process, so it is stored and
        // rethrown in the waiting caller instead.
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
        // The queue is moved out first, so no job's mutex is taken while the queue lock is held.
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
    // From here _dem_iscisi sees a dead worker and starts another. _bitti comes last, since durdur
    // takes it to mean that the remaining jobs have been answered.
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

// Declared ahead because _dem_iscisi has to run it first, while its body uses the registry and
// factory defined further down.
void bilesen_baslat();

}  // namespace

// Returns the current worker and replaces one that is absent, ended or stopping, so a request made
// after _kapat gets a fresh thread. The lock keeps two callers from each starting one.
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

// ---------------------------------------------------------------- the pinned reader's address

namespace {

struct UrlParcalari {
    std::string makine;
    int port = 443;
    std::string yol;
    std::string ad;
};

// Splits a URL into what a connection and GDAL need, throwing std::invalid_argument on a malformed
// one. The path keeps its percent-encoding, and a query string is not carried over. For the path
// "/dem/a.tif", yol is the whole path and ad is "a.tif"; a path ending in "/" gives an empty ad.
// The scheme is not tested here.
UrlParcalari parse_url(const std::string& url) {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid()) throw std::invalid_argument("Geçersiz DEM adresi (port sayı değil mi?): " + url);
    UrlParcalari p;
    p.makine = u.host().toLower().toStdString();
    const int port = u.port(-1);
    if (port < -1 || port > 65535) throw std::invalid_argument("Geçersiz port: " + url);
    // Both an absent port (-1) and port 0 become 443; 8443 stays 8443.
    p.port = port <= 0 ? 443 : port;
    p.yol = u.path(QUrl::FullyEncoded).toStdString();
    if (p.yol.empty()) p.yol = "/";
    const auto cut = p.yol.find_last_of('/');
    p.ad = cut == std::string::npos ? p.yol : p.yol.substr(cut + 1);
    return p;
}

}  // namespace

// ---------------------------------------------------------------- open-reader registry

namespace {

// Weak references, so being listed does not keep a reader alive. An entry appears on a successful
// open and goes in the reader's destructor or in _kapat.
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
    // Atomic so that son_hata_pin_mi can read it without kilit, which a factory call holds for the
    // whole of an open.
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
    // Tested on each call, outside call_once, because the first call may come before the
    // application object exists. The exchange keeps the hook from being added twice.
    if (QCoreApplication::instance() && !uygulamaya_bagli.exchange(true)) qAddPostRoutine(kapat_hook);
}

}  // namespace

// ---------------------------------------------------------------- pinned reader

// The reader as the range files and the file system see it.
class TerrainFetchReader::_Kaynak final : public RangeSource {
public:
    // The reader owns this adapter, so the reference lasts as long as the adapter does.
    explicit _Kaynak(TerrainFetchReader& r) : r_(r) {}
    std::int64_t boy() const override { return r_._boy.load(); }
    const std::string& yol() const override { return r_.yol_; }
    const std::string& ad() const override { return r_.ad_; }
    _BlokOnbellegi& onbellek() override { return *r_.onbellek_; }
    void istek_sayildi() override { ++r_._istek_sayisi; }
    std::unique_ptr<RangeConnection> baglanti() override { return r_.baglanti(); }
    // A pin failure met while GDAL is reading comes out of the open as a plain IOError, which no
    // longer tells the cause. This flag keeps it for acma_pin_hatasi.
    void pin_hatasi_goruldu() override { r_._pin_hatasi = true; }

private:
    TerrainFetchReader& r_;
};

template <class F>
auto TerrainFetchReader::_iscide(F&& f) {
    // Holding the reader in the job keeps it alive after a caller has timed out and dropped it.
    // This needs a reader already owned by a shared_ptr, so _iscide cannot be used in the
    // constructor or destructor. The job's reference may be the last one, in which case the
    // destructor runs on the worker.
    auto self = shared_from_this();
    return _dem_iscisi()->calistir([self, f = std::forward<F>(f)]() mutable { return f(); }, _is_zaman_asimi());
}

_BlokOnbellegi& TerrainFetchReader::onbellek() { return *onbellek_; }

// The policy check comes before the reader is built, so a refused URL opens no connection. _load
// follows make_shared because it needs shared ownership. Without the raster library the reader is
// returned unopened, so callers have to test is_loaded.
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

// Parses the URL once for each const member and throws on a bad one before any network use. An
// onbellek_mb of 2 gives the cache 2 * 1024 * 1024 = 2097152. Members are destroyed in reverse
// order of declaration: _fs is declared last and so goes before the _kaynak and cache behind it.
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
    // Only a reader that still has a dataset needs the worker.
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
        // A destructor already running on the worker, after a job held the last reference, must
        // release directly; queueing would make the thread wait for itself.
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
    // Milliseconds to seconds: 120000 gives a limit of 120 s.
    return number_setting("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", 120000) / 1000.0;
}

std::unique_ptr<RangeConnection> TerrainFetchReader::baglanti() {
    return transport_range_connection(
        std::make_unique<cert_anchor::PinliHTTPSConnection>(makine, port, pin, cert_anchor::pinli_baglam(),
                                                            zaman_asimi_sn),
        false);
}

void TerrainFetchReader::_ac() {
    std::lock_guard<std::mutex> g(_lock);
    _open_locked();
}

// Opens the raster or reopens it, with _lock already held by the caller. A failure derived from
// std::exception is logged and leaves the reader not loaded instead of being thrown, so callers
// look at is_loaded and acma_pin_hatasi.
void TerrainFetchReader::_open_locked() {
    try {
        // Cleared first, so a pin failure from an earlier open is not reported for this one.
        _pin_hatasi = false;
        _boy = 0;
        // The size has to be known before GDAL opens the file, since the range files take it from
        // boy().
        _boy = _uzak_boy(*baglanti(), yol_, dem_path());
        // The old dataset reads through the old file system, so it must be closed before _fs is
        // replaced.
        _close_dataset_locked();
        _fs.reset();
        _fs = std::make_unique<_DosyaSistemi>(*_kaynak);
        GDALDataset* ds = nullptr;
        {
            CPLPushErrorHandler(CPLQuietErrorHandler);
            // Resetting makes sure that a message found after the open belongs to this open and
            // not to an earlier GDAL call.
            CPLErrorReset();
            // GeoTIFF only, as for local rasters: a VRT from the server could name a source the pin never saw.
            static const char* const allowed[] = {"GTiff", nullptr};
            ds = GDALDataset::FromHandle(GDALOpenEx(_fs->gdal_yolu().c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                                    allowed, nullptr, nullptr));
            // Copied into a string at once, because GDAL reuses its message buffer on later calls.
            const std::string msg = CPLGetLastErrorMsg();
            CPLPopErrorHandler();
            if (!ds) throw IOError(msg.empty() ? "GDAL açamadı: " + ad_ : msg);
        }
        _set_dataset_locked(ds);
        _set_loaded(true);
        {
            auto& k = kayit();
            std::lock_guard<std::mutex> lk(k.kilit);
            // Keyed by address, so reopening the same reader replaces its entry rather than adding
            // a second.
            k.okuyucular[this] = weak_from_this();
        }
        log().info("Pinli HTTPS DEM açıldı: " + dem_path() + " (" + std::to_string(width()) + "x" +
                   std::to_string(height()) + ")");
    } catch (const std::exception& e) {
        // Catches a pin refusal thrown directly by the size request; one met during GDAL's own
        // reads has already set the flag through _Kaynak.
        if (dynamic_cast<const cert_anchor::PinDogrulanamadi*>(&e)) _pin_hatasi = true;
        _close_dataset_locked();
        _set_loaded(false);
        log().warning("Pinli HTTPS DEM açılamadı (" + dem_path() + "): " + e.what());
    }
}

void TerrainFetchReader::_load() {
    // The base class is named explicitly here and in the methods below. A plain virtual call would
    // land in this override again and queue another job from inside the worker.
    _iscide([this] { TerrainSource::_load(); });
}

double TerrainFetchReader::get_height(double lat, double lon, bool* missing) {
    // The job returns the flag with the height instead of writing through `missing`, because that
    // pointer may be gone once the caller has timed out.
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
    // The points are copied into the job, so it does not depend on the caller's object after a
    // time-out.
    auto r = _iscide([this, points] {
        terrain_source::MissingMask m;
        auto h = TerrainSource::get_heights_batch(points, &m);
        return std::make_pair(std::move(h), std::move(m));
    });
    if (missing) *missing = std::move(r.second);
    return std::move(r.first);
}

void TerrainFetchReader::close() {
    // Subject to the same job limit as a read, so it can throw; the factory and _kapat therefore
    // wrap their calls in try blocks.
    _iscide([this] { TerrainSource::close(); });
}

// ---------------------------------------------------------------- factory and exit

std::shared_ptr<TerrainFetchReader> terrain_fetch_okuyucu(const std::string& url, const std::string& pin) {
    if (!terrain_source::raster_library_available() || url.empty() || url.rfind("https://", 0) != 0 || pin.empty())
        return nullptr;
    bilesen_baslat();
    auto& f = fabrika();
    // Held through the whole open, so a second caller waits and then finds either the new reader
    // or the recorded failure, instead of opening in parallel.
    std::lock_guard<std::mutex> g(f.kilit);
    if (f.okuyucu && f.okuyucu->dem_path() == url && f.okuyucu->is_loaded()) return f.okuyucu;
    // Comes after the test for the current reader, so an open one is still handed out during the
    // pause. The failure time is not tied to a URL. With the 60 s pause, a request 59 s after a
    // failure gets nothing and one at 60 s tries again.
    if (f.son_hata && std::chrono::steady_clock::now() - *f.son_hata <
                          std::chrono::duration<double>(_BASARISIZ_BEKLEME_SN))
        return nullptr;
    // An exception here leaves the factory state untouched, so it does not start the pause.
    auto yeni = TerrainFetchReader::create(url, pin);
    if (!yeni->is_loaded()) {
        f.son_hata = std::chrono::steady_clock::now();
        f.son_hata_pin = yeni->acma_pin_hatasi();
        return nullptr;
    }
    // The previous reader is closed only once the new one is open; a failed open leaves it in
    // place.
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

// Order matters: close readers, drop references to them, then stop the worker. A second call finds
// an empty registry and normally just asks an already finished worker to stop.
void _kapat() {
    std::vector<std::shared_ptr<TerrainFetchReader>> hepsi;
    {
        auto& k = kayit();
        std::lock_guard<std::mutex> g(k.kilit);
        // Strong references are taken under the lock, but closing happens outside it: closing can
        // wait for the worker, where a reader's destructor may need this same lock.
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
    // Dropped while the worker still runs, so a reader whose last reference was here can still use
    // it in its destructor.
    hepsi.clear();
    {
        auto& f = fabrika();
        // Only tried, because a factory call in progress holds this mutex for its whole open and
        // exit should not wait for that.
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
    // The lock on the worker state is already released here, so the wait of up to 2 s does not
    // block _dem_iscisi.
    if (isci && !isci->bu_is_parcacigi_mi()) isci->durdur(2.0);
}

bool install_pinned_opener() {
    terrain_source::set_pinned_opener(
        [](const std::string& url, const std::string& pin, bool& pin_refused) -> terrain_source::TerrainSourcePtr {
            auto reader = terrain_fetch_okuyucu(url, pin);
            if (reader && reader->is_loaded()) return reader;
            // Written only when no reader is returned. During the pause it repeats the cause of
            // the recorded failure, as no new open was tried.
            pin_refused = son_hata_pin_mi();
            return nullptr;
        });
    return true;
}

namespace {
// Any program that links the pinned reader reads pinned rasters through it.
[[maybe_unused]] const bool g_opener_installed = install_pinned_opener();
}  // namespace

void _son_hatayi_eskit(double sn) {
    auto& f = fabrika();
    std::lock_guard<std::mutex> g(f.kilit);
    // A failure 5 s old moved by 60 counts as 65 s old, which is past the pause, so the next
    // factory call tries again. Without a recorded failure nothing changes.
    if (f.son_hata)
        *f.son_hata -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(sn));
}

void _fabrikayi_sifirla() {
    auto& f = fabrika();
    // Declared outside the locked block so that the reader's destructor, which may wait for the
    // worker, runs after the factory lock is released.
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
    // A closed reader that still exists is counted, since closing does not remove its entry. One
    // whose last reference is gone but whose destructor has not yet erased it is not.
    for (auto& [p, w] : k.okuyucular) n += w.expired() ? 0 : 1;
    return n;
}

}  // namespace terrain_fetch
