/*
 * Answers questions about ground height along two roads that share one cache. Worker requests
 * arrive as JSON text and are answered by the terrainHeightsFor signal, at once from the cache or
 * later when the page replies. Blocking callers put the same question to the page and run the
 * event loop until the reply or a time-out. Replies from both roads meet in _on_answer, which
 * tells them apart by request id. Exact lookups try the raster source first and turn to the page
 * when it can't give every height.
 */
#include "window/terrain_service.h"

#include "views/page_api.h"

#include "window/bridge.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QCoreApplication>
#include <QThread>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace shell_builder {

namespace {

// The service's lines keep the window set-up's logger name.
logging::Logger& log() { return logging::getLogger("shell_builder"); }

Json parse_text(const QString& text) {
    // Held in a local because the string_view below only points into its bytes.
    const QByteArray b = text.toUtf8();
    return json_text::try_loads(std::string_view(b.constData(), std::size_t(b.size())));
}

double coord(const Json& p, const char* key) {
    if (!p.is_object() || !p.contains(key)) throw std::invalid_argument(std::string("terrain point without ") + key);
    auto d = values::to_double(p.at(key));
    if (!d) throw std::invalid_argument(std::string("terrain point ") + key + " is not a number");
    // NaN and infinity must stop here: _terrain_cache_key converts the value to an integer, which
    // is undefined for them.
    if (!std::isfinite(*d)) throw std::invalid_argument(std::string("terrain point ") + key + " is not finite");
    return *d;
}

// Only lat and lon travel to the page, as numbers.
Json clean_points(const Json& pts) {
    Json out = Json::array();
    if (pts.is_null()) return out;
    if (!pts.is_array()) throw std::invalid_argument("terrain points are not a list");
    for (const Json& p : pts) out.push_back(Json{{"lat", coord(p, "lat")}, {"lon", coord(p, "lon")}});
    return out;
}

// Gates the cache. An answer such as [0.0, 0.05] counts as no real terrain and is not kept, so it
// will be asked for again; [0.0, -0.2] passes.
bool has_real_height(const std::vector<double>& h) {
    for (double v : h)
        if (std::fabs(v) > 0.1) return true;
    return false;
}

// Every element a finite number (or numeric text); else nullopt.
std::optional<std::vector<double>> finite_numbers(const Json& arr) {
    if (!arr.is_array()) return std::nullopt;
    std::vector<double> out;
    out.reserve(arr.size());
    for (const Json& v : arr) {
        auto d = values::to_double(v);
        // One bad element voids the whole list. Skipping it would shift the later heights onto the
        // wrong points.
        if (!d || !std::isfinite(*d)) return std::nullopt;
        out.push_back(*d);
    }
    return out;
}

}  // namespace

TerrainService::TerrainService(Deps deps, std::size_t cache_size, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
    // Json travels as a signal argument, and a queued connection to another thread needs the type
    // registered.
    qRegisterMetaType<Json>("Json");
    if (deps_.cache) {
        // A cache passed in is borrowed and must outlive the service; otherwise the service owns
        // one of the given size.
        cache_ = deps_.cache;
    } else {
        own_cache_ = std::make_unique<helpers::TerrainCache<>>(cache_size);
        cache_ = own_cache_.get();
    }
    // The direct connection handles a reply inside the bridge's emission, so a blocking wait is
    // marked done before its processEvents call returns.
    if (deps_.bridge)
        connect(deps_.bridge, &bridge::Bridge::terrainHeightsResult, this,
                [this](const QString& text) { _on_answer(text); }, Qt::DirectConnection);
}

TerrainService::~TerrainService() = default;

// Latitude 41.01234 with longitude 28.5 gives "410123,285000;". Points that round alike, within
// some 11 m in latitude, share cached heights. The order of the points is part of the key, as the
// heights are stored by position.
std::string TerrainService::_terrain_cache_key(const Json& pts) {
    std::string key;
    if (pts.is_null()) return key;
    if (!pts.is_array()) throw std::invalid_argument("terrain points are not a list");
    key.reserve(pts.size() * 20);
    char buf[32];
    // Each coordinate rounded to 4 decimals (ties to even), written as whole ten-thousandths.
    auto put = [&](double v) {
        const long long q = static_cast<long long>(std::nearbyint(v * 1e4));
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, q);
        (void)ec;
        key.append(buf, end);
    };
    for (const Json& p : pts) {
        put(coord(p, "lat"));
        key += ',';
        put(coord(p, "lon"));
        key += ';';
    }
    return key;
}

// One counter serves both prefixes, so ids made here don't repeat: "w-1" may be followed by "s-2".
QString TerrainService::_next_id(const char* prefix) {
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(++counter_);
}

void TerrainService::clear_cache() { cache_->clear(); }
bool TerrainService::cache_contains(const std::string& key) const { return cache_->contains(key); }
std::size_t TerrainService::pending_worker_requests() const { return pending_.size(); }

// No timer drives this. It runs on new worker requests and on replies, so an expired entry can
// linger until the next of them.
void TerrainService::_purge_expired() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.deadline <= now)
            it = pending_.erase(it);
        else
            ++it;
    }
}

// -- worker road ---------------------------------------------------------------

void TerrainService::on_worker_terrain_request(const QString& json_str) {
    guard::run("Arazi isteği hazırlanamadı: ", [&] {
        const Json req = parse_text(json_str);
        if (req.is_object() && req.contains("points")) {
            const Json id = req.value("request_id", Json());
            // A missing, empty or non-text id is replaced by a generated one. A bare list of
            // points, handled below, gets one too.
            const QString rid = id.is_string() && !id.get<std::string>().empty()
                                    ? QString::fromStdString(id.get<std::string>())
                                    : _next_id("w");
            _ask_page(rid, req.at("points"));
            return;
        }
        if (req.is_array()) {
            _ask_page(_next_id("w"), req);
            return;
        }
        // Nothing readable to ask for; the worker's own time-out ends its wait.
        log().warning("Arazi isteği okunamadı (JSON değil), sayfaya sorulmadı.");
    }, &log());
}

void TerrainService::_ask_page(const QString& request_id, const Json& points) {
    const Json pts = clean_points(points);
    const std::string key = _terrain_cache_key(pts);
    _purge_expired();

    if (auto held = cache_->get(key)) {
        emit terrainHeightsFor(request_id, Json(*held));
        return;
    }

    // Entered before the page is asked, so that even an immediate reply finds its key. A repeated
    // id replaces the earlier entry.
    pending_[request_id] = Pending{key, std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(std::max(0, worker_answer_ttl_ms))};
    // The points are written anew, never spliced in as received.
    if (deps_.run_direct) PageApi(deps_.run_direct).get_terrain_heights_direct(pts, request_id.toStdString());
}

// Every page answer passes here once: a blocking wait takes its own, the rest
// go to the workers as a value.
void TerrainService::_on_answer(const QString& text) {
    guard::run("Arazi yanıtı işlenemedi: ", [&] {
        const Json v = parse_text(text);
        if (!v.is_object()) return;  // an answer that names no request is nobody's here
        auto idv = v.find("request_id");
        auto hv = v.find("heights");
        if (idv == v.end() || !idv->is_string() || hv == v.end()) return;
        const QString id = QString::fromStdString(idv->get<std::string>());

        if (auto s = sync_waits_.find(id); s != sync_waits_.end()) {
            // A reply whose heights are no list still ends the wait; the waiter then finds no
            // heights and treats it as a failure.
            if (hv->is_array()) s->second->heights = *hv;
            s->second->done = true;
            return;
        }
        // Expiry costs a reply its place in the cache, not its delivery: the heights are emitted
        // below all the same.
        _purge_expired();
        if (auto p = pending_.find(id); p != pending_.end()) {
            // Copied first, because erasing the entry destroys the string it refers to.
            const std::string key = p->second.key;
            pending_.erase(p);
            // Only a whole answer of real heights is kept; one with an unread point is asked again.
            if (auto h = finite_numbers(*hv); h && has_real_height(*h)) cache_->set(key, *h);
        }
        // Late or unknown ids too: the worker that named it decides.
        emit terrainHeightsFor(id, *hv);
    }, &log());
}

// -- blocking road -------------------------------------------------------------

std::optional<std::vector<double>> TerrainService::_get_terrain_heights_sync(const Json& points, bool kesin) {
    // `kesin` decides what failure looks like: nullopt when set, otherwise zeros or the readable
    // part of the reply. An empty list returns at once without asking.
    const Json pts = clean_points(points);
    const std::size_t n = pts.size();
    if (n == 0) return std::vector<double>{};
    const std::vector<double> zeros(n, 0.0);
    if (!deps_.scene_ready || !deps_.scene_ready()) {
        if (kesin) return std::nullopt;
        return zeros;
    }
    const std::string key = _terrain_cache_key(pts);
    if (auto held = cache_->get(key)) return *held;

    const QString id = _next_id("s");
    SyncWait wait;
    sync_waits_[id] = &wait;
    // The map holds a pointer to `wait` on this stack frame. The destructor removes it on every
    // way out, exceptions included; otherwise a late reply would write into a dead frame.
    struct Unregister {
        std::map<QString, SyncWait*>& m;
        QString id;
        ~Unregister() { m.erase(id); }
    } unregister{sync_waits_, id};

    if (deps_.run_js) PageApi(deps_.run_js).get_terrain_heights(pts, id.toStdString());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(blocking_timeout_ms);
    // The reply is delivered by processEvents in this same thread, so sleeping alone would never
    // see it. Other handlers can run here too and even start another wait; separate ids keep them
    // apart.
    while (!wait.done && std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(10);
        QCoreApplication::processEvents();
    }

    // A whole answer of finite heights; an unread point (null) is no height of 0 m.
    std::optional<std::vector<double>> exact;
    // The count must match the request, as heights belong to points by position.
    if (wait.heights && wait.heights->size() == n) exact = finite_numbers(*wait.heights);
    if (exact && has_real_height(*exact)) cache_->set(key, *exact);
    if (exact || kesin) return exact;
    if (wait.heights && wait.heights->is_array() && !wait.heights->empty()) {
        std::vector<double> h;
        for (const Json& x : *wait.heights) {
            auto d = values::to_double(x);
            // Reached only without `kesin`: a reply of [120, null] becomes 120 and 0.
            h.push_back(d && std::isfinite(*d) ? *d : 0.0);
        }
        return h;
    }
    return zeros;
}

// A return of 0.0 can mean ground at zero or no answer. Callers that must tell these apart need
// the exact lookup.
double TerrainService::sample_terrain_sync(double lat, double lon) {
    Json pts = Json::array({Json{{"lat", lat}, {"lon", lon}}});
    auto h = _get_terrain_heights_sync(pts, false);
    if (!h || h->empty()) return 0.0;
    return (*h)[0];
}

std::optional<std::vector<double>> TerrainService::_arazi_yukseklikleri_kesin(const Json& points) {
    // Reset first and set again only when both sources fail, so it describes the latest call.
    last_off_raster_ = false;
    const Json pts = clean_points(points);
    if (pts.empty()) return std::vector<double>{};
    bool off_raster = false;
    if (deps_.raster) {
        try {
            RasterHeights r = deps_.raster(pts);
            off_raster = r.off_raster;
            // The raster's result is taken whole or not at all. If one height is missing or not
            // finite, the page is asked for all the points.
            if (r.heights && r.heights->size() == pts.size()) {
                bool finite = true;
                for (double v : *r.heights) finite = finite && std::isfinite(v);
                if (finite) return r.heights;
                log().warning("Arazi yüksekliği: " + r.source + " geçersiz değer döndürdü, Cesium deneniyor");
            }
        } catch (...) {
            log().warning("Arazi yüksekliği: DEM okunamadı, Cesium deneniyor: " + guard::current_what());
        }
    }
    auto h = _get_terrain_heights_sync(pts, true);
    if (!h) {
        log().warning("Arazi yüksekliği okunamadı (DEM ve Cesium) — " + std::to_string(pts.size()) + " nokta" +
                      (off_raster ? ", arazi verisi noktayı kapsamıyor" : ""));
        last_off_raster_ = off_raster;
        return std::nullopt;
    }
    return h;
}

// Asks the raster alone and does not wait on the page. `off_raster` may be null; it stays false on
// success and when the source throws.
std::optional<double> TerrainService::raster_height(double lat, double lon, bool* off_raster) {
    if (off_raster) *off_raster = false;
    if (!deps_.raster || !std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
    try {
        const RasterHeights r = deps_.raster(Json::array({Json{{"lat", lat}, {"lon", lon}}}));
        if (r.heights && r.heights->size() == 1 && std::isfinite(r.heights->front())) return r.heights->front();
        if (off_raster) *off_raster = r.off_raster;
    } catch (...) {
        log().warning("Arazi yüksekliği: DEM okunamadı: " + guard::current_what());
    }
    return std::nullopt;
}

// Adds the ground height to each altitude in place: 50 over ground at 850 becomes 900, and a
// missing altitude counts as 0. Heights are fetched before the first write, so a false return
// leaves `pts` as it was. Converting the same points twice would add the ground twice.
bool TerrainService::_convert_flight_points_agl_to_msl(Json& pts) {
    if (pts.is_null() || (pts.is_array() && pts.empty())) return true;
    auto h = _arazi_yukseklikleri_kesin(pts);
    if (!h || h->size() != pts.size()) return false;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        Json& p = pts[i];
        double alt = 0.0;
        if (p.contains("alt")) {
            auto a = values::to_double(p["alt"]);
            if (!a) throw std::invalid_argument("flight point alt is not a number");
            alt = *a;
        }
        p["alt"] = alt + (*h)[i];
    }
    return true;
}

}  // namespace shell_builder
