#include "analysis/detection_engine.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/range_budget.h"
#include "utils/values.h"

#include <QFileInfo>
#include <QThread>

#include <geodesic.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <typeinfo>

namespace detection_engine {

namespace svc = engine_services;
using engine_services::stdout_line;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

logging::Logger& log() { return logging::getLogger("detection_engine"); }

}  // namespace

const LibrarySettings& library_settings() {
    static const LibrarySettings s = [] {
        LibrarySettings x;
        engine_services::read_settings(x);
        return x;
    }();
    return s;
}

bool TERRAIN_SOURCE_AVAILABLE() { return svc::terrain_available(); }

// ---- profile cache ----

std::size_t ProfileKeyHash::operator()(const ProfileKey& k) const noexcept {
    auto h = [](double v) { return std::hash<double>()(v == 0.0 ? 0.0 : v); };
    std::size_t x = h(k.rlat);
    x = x * 1000003u ^ h(k.rlon);
    x = x * 1000003u ^ h(k.plat);
    x = x * 1000003u ^ h(k.plon);
    x = x * 1000003u ^ std::hash<long long>()(k.step);
    x = x * 1000003u ^ std::hash<long long>()(k.cap);
    x = x * 1000003u ^ std::hash<long long>()(k.cut_dm);
    return x;
}

const CachedProfile* ProfileCache::find(const ProfileKey& k) const {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &it->second->second;
}

void ProfileCache::store(const ProfileKey& k, CachedProfile v) {
    auto it = index_.find(k);
    if (it != index_.end()) {
        // A second store replaces the value and keeps the entry's place.
        it->second->second = std::move(v);
        return;
    }
    if (order_.size() >= max_size_) {
        const std::size_t drop = max_size_ / 5;
        for (std::size_t i = 0; i < drop && !order_.empty(); ++i) {
            index_.erase(order_.front().first);
            order_.pop_front();
        }
    }
    order_.emplace_back(k, std::move(v));
    index_.emplace(k, std::prev(order_.end()));
}

void ProfileCache::clear() {
    index_.clear();
    order_.clear();
}

// ---- construction ----

DetectionEngine::DetectionEngine(Json radars_, Json flight_path_, Json rcs_model_, const Options& o)
    : QObject(nullptr),
      radars(std::move(radars_)),
      flight_path(std::move(flight_path_)),
      rcs_model(std::move(rcs_model_)),
      route_name(o.route_name),
      route_id(o.route_id),
      _page_wait("tespit", is_running, [this](const QString& request) { emit requestTerrain(request); }) {
    qRegisterMetaType<Json>("Json");
    _page_wait.on_timeout = [this] { _on_terrain_timeout(); };
    const LibrarySettings& lib = library_settings();
    obstacles = (o.obstacles.is_array() && !o.obstacles.empty()) ? o.obstacles : Json::array();
    step_m_profile = config::get_double("PROFILE_STEP_M", step_m_profile);
    max_profile_samples = (long long)config::get_double("MAX_PROFILE_SAMPLES", double(max_profile_samples));
    segment_interval_km = config::get_double("FLIGHT_INTERVAL_KM", segment_interval_km);
    _weather_by_point = o.weather_by_point;
    _lift_said = o.lift_said;

    // Unreadable run settings: the library's raster path as it stands, and no weather source named.
    svc::set_up_run(*this, o.weather_data, lib,
                    {lib.DEM_PATH.empty() ? std::nullopt : std::optional<std::string>(lib.DEM_PATH), false});
}

DetectionEngine::~DetectionEngine() { _deleted.store(true); }

void DetectionEngine::stop() {
    is_running.store(false);
    _page_wait.stop();
}


// ---- geometry ----

double DetectionEngine::calculate_distance(double lat1, double lon1, double lat2, double lon2) const {
    return detection_engine::calculate_distance(lat1, lon1, lat2, lon2);
}

double DetectionEngine::calculate_3d_distance(double lat1, double lon1, double alt1, double lat2, double lon2,
                                              double alt2) const {
    return detection_engine::calculate_3d_distance(lat1, lon1, alt1, lat2, lon2, alt2);
}

Json DetectionEngine::generate_intermediate_points(const Json& start, const Json& end,
                                                   std::optional<double> interval_km) const {
    return detection_engine::generate_intermediate_points(start, end, interval_km.value_or(segment_interval_km),
                                                          helpers::wgs84());
}

Profile DetectionEngine::_geodesic_profile(const Json& radar, const Json& point, std::optional<double> max_dist_m) const {
    return geodesic_profile(radar, point, helpers::wgs84(), max_dist_m, step_m_profile, max_profile_samples);
}

ProfileKey DetectionEngine::profile_key(const Json& radar, const Json& point, std::optional<double> cut_m) const {
    ProfileKey k;
    k.rlat = values::round_half_even(num_req(radar, "lat"), 4);
    k.rlon = values::round_half_even(num_req(radar, "lon"), 4);
    k.plat = values::round_half_even(num_req(point, "lat"), 4);
    k.plon = values::round_half_even(num_req(point, "lon"), 4);
    k.step = (long long)std::trunc(step_m_profile);
    k.cap = max_profile_samples;
    k.cut_dm = cut_m ? (long long)std::llround(*cut_m * 10.0) : -1;
    return k;
}

CachedProfile DetectionEngine::_profile_with_cache(const Json& radar, const Json& point) {
    const ProfileKey key = profile_key(radar, point, std::nullopt);
    if (const CachedProfile* hit = _terrain_cache.find(key)) return *hit;
    Profile p = _geodesic_profile(radar, point);
    CachedProfile v;
    v.dists = p.dists;
    if (p.lats.empty()) return v;
    Json pts = Json::array();
    for (std::size_t i = 0; i < p.lats.size(); ++i) pts.push_back(Json{{"lat", p.lats[i]}, {"lon", p.lons[i]}});
    Json h = _query_terrain(pts);
    if (!h.is_array() || h.size() != pts.size()) {
        // No heights (or not one per point): not cached, so a later call asks again.
        note_terrain_problem("Tespit: profil için arazi yüksekliği alınamadı.");
        return v;
    }
    v.heights.reserve(h.size());
    bool unread = false;
    for (const Json& x : h) {
        auto d = values::to_double(x);
        v.heights.push_back(d ? *d : kNaN);
        unread = unread || !d;
    }
    // A profile with a point of unknown height is asked for again next time.
    if (!unread) _terrain_cache.store(key, v);
    return v;
}

bool DetectionEngine::_within_radio_horizon(double ra, double ta, double d, double k) const {
    return within_radio_horizon(R_EARTH_M, ra, ta, d, k);
}

std::optional<double> DetectionEngine::_los_kesme_mesafesi(const Json& radar, const Json& pt, double k_factor,
                                                           std::optional<double> horiz_m) const {
    const double offset = config::get_double("DEM_OFFSET_M", 0.0);
    const double tmax = config::get_double("LOS_TERRAIN_MAX_M", 5000.0);
    return los_kesme_mesafesi(R_EARTH_M, radar, pt, k_factor, horiz_m, step_m_profile, offset, tmax, helpers::wgs84());
}

bool DetectionEngine::_los_clear_with_dem(double ra, double ta, const std::vector<double>& d,
                                          const std::vector<double>& h, std::optional<double> k,
                                          std::optional<double> off) const {
    const double kf = k ? *k : config::get_double("K_FACTOR_DEFAULT", helpers::K_FACTOR_DEFAULT);
    const double of = off ? *off : config::get_double("DEM_OFFSET_M", 0.0);
    return los_clear_with_dem(R_EARTH_M, ra, ta, d, h, kf, of);
}

// ---- weather, frequency, k ----

const std::pair<Json, std::string>& DetectionEngine::resolved_weather(const Json& radar) {
    auto it = _weather_resolved.find(&radar);
    if (it != _weather_resolved.end()) return it->second;
    std::pair<Json, std::string> pair{_weather_data, _weather_source};
    if (!_weather_by_point.empty()) {
        if (!radar.is_object()) throw std::invalid_argument("radar kaydi bir nesne degil");
        auto key = helpers::weather_key(radar.value("lat", Json()), radar.value("lon", Json()));
        if (key) {
            auto w = _weather_by_point.find(*key);
            if (w != _weather_by_point.end() && w->second.is_object() && !w->second.empty())
                pair = {w->second, "OWM_RADAR"};
        }
    }
    return _weather_resolved.emplace(&radar, std::move(pair)).first->second;
}

std::pair<Json, std::string> DetectionEngine::_resolve_weather(const Json& radar) { return resolved_weather(radar); }

Json DetectionEngine::_weather_for(const Json& radar) { return _resolve_weather(radar).first; }

std::string DetectionEngine::_weather_source_for(const Json& radar) { return _resolve_weather(radar).second; }

double DetectionEngine::_resolve_frequency_ghz(const Json& radar) const { return helpers::resolve_frequency_ghz(radar); }

double DetectionEngine::_resolve_k_factor(const Json& radar) {
    if (!radar.is_object()) throw std::invalid_argument("radar kaydi bir nesne degil");
    return helpers::resolve_k_factor(radar, resolved_weather(radar).first);
}

// ---- terrain ----

void DetectionEngine::note_terrain_problem(const std::string& text) {
    if (!_terrain_warning.empty()) return;
    _terrain_warning = text;
    log().warning(text);
    emit warning(QString::fromStdString(text));
}

Json DetectionEngine::_query_terrain(const Json& points, std::optional<int> timeout_ms) {
    if (terrain_query_replaced()) return terrain_query_override(points, timeout_ms);
    const int timeout = timeout_ms ? *timeout_ms : int(_config_dem_timeout_ms);
    const bool local = _config_use_local_dem;
    if (!_dem_debug_logged) {
        stdout_line(std::string("[DEM CONFIG-ANA] USE_LOCAL_DEM=") + (local ? "True" : "False") +
                    ", DEM_PATH=" + (_config_dem_path ? *_config_dem_path : std::string("None")) +
                    ", READER_AVAIL=" + (svc::terrain_available() ? "True" : "False"));
        _dem_debug_logged = true;
    }
    if (local && svc::terrain_available() && _config_dem_path && !_config_dem_path->empty()) {
        try {
            // A raster that cannot be opened answers zeros: that is no terrain, so ask the page.
            if (!svc::terrain_loaded(_config_dem_path)) {
                note_terrain_problem("Tespit: yerel DEM açılamadı (" + *_config_dem_path + "); arazi küreden alınıyor.");
                throw std::runtime_error("DEM acilamadi: " + *_config_dem_path);
            }
            svc::HeightsReport rep;
            auto h = svc::heights_from_dem(points, _config_dem_path, &rep);
            Json out = Json::array();
            for (std::size_t i = 0; i < h.size(); ++i)
                out.push_back((i < rep.mask.size() && rep.mask[i]) ? Json() : Json(h[i]));
            return out;
        } catch (const std::exception& e) {
            stdout_line(std::string("[DEM LOCAL] Hata: ") + e.what() + ", JavaScript fallback...");
        }
    }
    return page_query(points, timeout);
}

Json DetectionEngine::page_query(const Json& points, int timeout_ms) {
    const page_terrain_wait::PageHeights got = _page_wait.ask(points, timeout_ms);
    Json out = Json::array();
    if (got.end != page_terrain_wait::End::answered || !got.well_formed) return out;
    // A word for a height (got.non_numeric) is no error here: like null, its point
    // is unread and its paths go by the radio horizon.
    for (double h : got.heights) out.push_back(std::isnan(h) ? Json() : Json(h));
    return out;
}

void DetectionEngine::_on_terrain_timeout() { _page_wait.time_out(); }

void DetectionEngine::on_terrain_heights_result(const QString& request_id, const Json& heights) {
    guard::run("[TESPIT] arazi yaniti: ", [&] { _page_wait.answer(request_id, heights); }, &log());
}

// ---- the analysis ----

struct Task {
    // The radar with its antenna where it stands (a lifted copy, or the record itself).
    const Json* radar = nullptr;
    const Json* stored = nullptr;  // the record as stored, for what the result reports
    Json pt;
    double track_bearing = 0.0;
    double k_factor = 4.0 / 3.0;
    double slant_range_m = 0.0;
    double slant_range_km = 0.0;
    double horiz_m = 0.0;
    bool has_profile = false;
    bool degraded = false;  // some or all of the terrain could not be had
    std::vector<double> profile_dists;
    std::vector<double> profile_heights;
    // The cache's entry in place of the two lists above, when no store of this run can evict it.
    const CachedProfile* shared_profile = nullptr;
    std::optional<ProfileKey> cache_key;
    std::size_t q_start = 0, q_end = 0;
};

int DetectionEngine::worker_threads() const {
    return max_workers > 0 ? max_workers : svc::pool_threads(QThread::idealThreadCount());
}

bool DetectionEngine::profiles_stage(std::vector<Task>& tasks, const geod_geodesic& geod) {
    // Every task's cut, key, samples and raster heights are its own: they are
    // worked out on the pool into the task's slot, while the cache is read and
    // filled here, in task order, so any thread count gives the same results,
    // order and cache.
    const int threads = worker_threads();
    const std::size_t nt = tasks.size();
    std::vector<std::optional<double>> cuts(nt);
    std::vector<std::optional<ProfileKey>> keys(nt);
    std::vector<std::exception_ptr> failures(nt);
    if (!svc::parallel_for(
            nt, threads,
            [&](std::size_t i) {
                try {
                    cuts[i] = _los_kesme_mesafesi(*tasks[i].radar, tasks[i].pt, tasks[i].k_factor, tasks[i].horiz_m);
                    keys[i] = profile_key(*tasks[i].radar, tasks[i].pt, cuts[i]);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            },
            &is_running))
        return false;

    // Cache look-ups, in order; a task that failed ends the stage there.
    // The hits are copied on the pool: nothing is stored, so none is evicted, before that.
    std::size_t end = nt;
    std::vector<Task*> queried;
    std::vector<std::pair<Task*, const CachedProfile*>> hits;
    for (std::size_t i = 0; i < nt; ++i) {
        if (!is_running.load()) return false;
        if (failures[i]) {
            end = i;
            break;
        }
        Task& t = tasks[i];
        if (const CachedProfile* hit = _terrain_cache.find(*keys[i])) {
            hits.emplace_back(&t, hit);
            continue;
        }
        t.cache_key = keys[i];
        queried.push_back(&t);
    }
    // Fewer stores than the cache has room for evict nothing: its entries can then be read in place.
    const bool no_eviction = _terrain_cache.size() + queried.size() <= MAX_TERRAIN_CACHE_SIZE;
    svc::parallel_for(hits.size(), threads, [&](std::size_t k) {
        Task& t = *hits[k].first;
        if (no_eviction) {
            t.shared_profile = hits[k].second;
        } else {
            t.profile_dists = hits[k].second->dists;
            t.profile_heights = hits[k].second->heights;
        }
        t.has_profile = true;
    });

    const bool local = !terrain_query_replaced() && _config_use_local_dem && svc::terrain_available() &&
                       _config_dem_path && !_config_dem_path->empty();
    std::vector<Profile> profiles(queried.size());
    std::vector<std::array<double, 4>> bounds(queried.size());  // lat and lon, lowest then highest
    std::vector<std::exception_ptr> sample_failures(queried.size());
    if (!svc::parallel_for(
            queried.size(), threads,
            [&](std::size_t q) {
                Task& t = *queried[q];
                try {
                    Profile& p = profiles[q];
                    p = geodesic_profile(*t.radar, t.pt, geod, cuts[std::size_t(&t - tasks.data())], step_m_profile,
                                         max_profile_samples);
                    if (!p.lats.empty()) {
                        const auto [la0, la1] = std::minmax_element(p.lats.begin(), p.lats.end());
                        const auto [lo0, lo1] = std::minmax_element(p.lons.begin(), p.lons.end());
                        bounds[q] = {*la0, *lo0, *la1, *lo1};
                    }
                } catch (...) {
                    sample_failures[q] = std::current_exception();
                }
            },
            &is_running))
        return false;
    // The first failure in task order is the one a single thread meets first.
    for (std::size_t q = 0; q < queried.size(); ++q)
        if (sample_failures[q]) std::rethrow_exception(sample_failures[q]);
    if (end < nt) std::rethrow_exception(failures[end]);

    // Each kept task's points keep their place in the gathered order (q_start,
    // q_end) but stay in its profile: the raster is read from there, and the
    // points are joined into one list only for the page's batches.
    std::vector<Task*> kept;
    std::vector<std::size_t> kept_q;
    kept.reserve(queried.size());
    kept_q.reserve(queried.size());
    std::size_t total = 0;
    for (std::size_t q = 0; q < queried.size(); ++q) {
        Task& t = *queried[q];
        Profile& p = profiles[q];
        t.has_profile = false;
        if (p.lats.empty()) {
            t.cache_key.reset();
            continue;
        }
        t.q_start = total;
        total += p.lats.size();
        t.q_end = total;
        t.profile_dists = std::move(p.dists);
        kept.push_back(&t);
        kept_q.push_back(q);
    }
    if (total == 0) return true;

    enum : std::uint8_t { kUnread = 1, kNoData = 2 };
    std::vector<std::vector<double>> got(kept.size());  // heights per kept task
    std::vector<std::uint8_t> flags(kept.size(), 0);
    bool have = false;
    bool mask_unread = false, mask_no_data = false;
    _safe_emit(&DetectionEngine::progress, 10);
    if (local) {
        try {
            if (!svc::terrain_loaded(_config_dem_path)) {
                note_terrain_problem("Tespit: yerel DEM açılamadı (" + *_config_dem_path + "); arazi küreden alınıyor.");
                throw std::runtime_error("DEM acilamadi: " + *_config_dem_path);
            }
            // Many points: one window over every path first, so that the pool's
            // reads are answered from memory instead of each reading a window of its own.
            if (total >= PRELOAD_MIN_POINTS) {
                std::array<double, 4> box = bounds[kept_q.front()];
                for (std::size_t q : kept_q) {
                    const std::array<double, 4>& b = bounds[q];
                    box = {std::min(box[0], b[0]), std::min(box[1], b[1]), std::max(box[2], b[2]), std::max(box[3], b[3])};
                }
                svc::preload_dem_area(box[0], box[1], box[2], box[3], _config_dem_path);
            }
            std::atomic<bool> bad_size{false};
            if (!svc::parallel_for(
                    kept.size(), threads,
                    [&](std::size_t k) {
                        const Profile& p = profiles[kept_q[k]];
                        svc::HeightsReport rep;
                        std::vector<double> part = svc::heights_from_coords(p.lats, p.lons, _config_dem_path, &rep);
                        if (part.size() != p.lats.size()) {
                            bad_size = true;
                            return;
                        }
                        if (rep.mask.size() == part.size())
                            for (std::uint8_t m : rep.mask) {
                                if (m == svc::HEIGHT_UNREAD) flags[k] |= kUnread;
                                else if (m == svc::HEIGHT_NO_DATA) flags[k] |= kNoData;
                            }
                        got[k] = std::move(part);
                    },
                    &is_running))
                return false;
            if (!bad_size.load()) {
                have = true;
                for (std::uint8_t f : flags) {
                    mask_unread = mask_unread || (f & kUnread);
                    mask_no_data = mask_no_data || (f & kNoData);
                }
                _safe_emit(&DetectionEngine::progress, 75);
            }
        } catch (const std::exception& e) {
            stdout_line(std::string("[DEM LOCAL-ANA] Vektörel okuma hatası: ") + e.what() + ", fallback...");
        }
    }
    if (!have) {
        std::vector<double> all_lats, all_lons;
        all_lats.reserve(total);
        all_lons.reserve(total);
        for (std::size_t q : kept_q) {
            all_lats.insert(all_lats.end(), profiles[q].lats.begin(), profiles[q].lats.end());
            all_lons.insert(all_lons.end(), profiles[q].lons.begin(), profiles[q].lons.end());
        }
        std::vector<double> heights;
        std::vector<std::uint8_t> failed(total, 0);  // 1: the point got no usable height (not cached)
        heights.reserve(total);
        for (std::size_t i = 0; i < total; i += BATCH_SIZE) {
            if (!is_running.load()) return false;
            const std::size_t e = std::min(i + BATCH_SIZE, total);
            Json batch = Json::array();
            for (std::size_t k = i; k < e; ++k) batch.push_back(Json{{"lat", all_lats[k]}, {"lon", all_lons[k]}});
            Json res = _query_terrain(batch, int(_config_dem_timeout_ms));
            if (!is_running.load()) return false;
            if (!res.is_array() || res.size() != e - i) {
                note_terrain_problem("Tespit: arazi yüksekliği alınamadı (" + std::to_string(e - i) +
                                     " nokta); bu yollar radyo ufku ile değerlendirildi.");
                for (std::size_t k = i; k < e; ++k) {
                    heights.push_back(0.0);
                    failed[k] = 1;
                }
            } else {
                // A point without a height is no point at sea level: its paths go by the radio horizon.
                std::size_t unread = 0;
                for (std::size_t k = i; k < e; ++k) {
                    auto d = values::to_double(res[k - i]);
                    heights.push_back(d ? *d : 0.0);
                    if (!d) {
                        failed[k] = 1;
                        ++unread;
                    }
                }
                if (unread > 0)
                    note_terrain_problem("Tespit: " + std::to_string(unread) + "/" + std::to_string(e - i) +
                                         " nokta için arazi yüksekliği gelmedi; bu yollar radyo ufku ile değerlendirildi.");
            }
            _safe_emit(&DetectionEngine::progress, 10 + int(double(i) / double(total) * 70.0));
        }
        for (std::size_t k = 0; k < kept.size(); ++k) {
            const Task& t = *kept[k];
            const auto s0 = std::ptrdiff_t(t.q_start), s1 = std::ptrdiff_t(t.q_end);
            got[k].assign(heights.begin() + s0, heights.begin() + s1);
            if (std::find(failed.begin() + s0, failed.begin() + s1, std::uint8_t(1)) != failed.begin() + s1)
                flags[k] |= kUnread;
        }
    }
    if (mask_unread)
        note_terrain_problem("Tespit: bazı profil noktaları için DEM bloğu okunamadı; bu yollar radyo ufku ile "
                             "değerlendirildi.");
    if (mask_no_data)
        note_terrain_problem("Tespit: bazı profil noktaları için DEM yüksekliği yok (DEM dışı ya da boşluk); "
                             "bu noktalar deniz seviyesi sayıldı.");

    // A task's profile moves into the cache and is read there, unless a later
    // store may evict it or replace it (a second task with the same key): those
    // keep their own and the cache gets a copy, made on the pool. The cache
    // itself is filled here, in task order.
    std::vector<std::uint8_t> moves(kept.size(), 0);
    if (no_eviction) {
        std::unordered_map<ProfileKey, std::size_t, ProfileKeyHash> uses;
        for (std::size_t k = 0; k < kept.size(); ++k)
            if (!(flags[k] & kUnread)) ++uses[*kept[k]->cache_key];
        for (std::size_t k = 0; k < kept.size(); ++k)
            moves[k] = !(flags[k] & kUnread) && uses[*kept[k]->cache_key] == 1;
    }
    std::vector<CachedProfile> copies(kept.size());
    svc::parallel_for(kept.size(), threads, [&](std::size_t k) {
        Task& t = *kept[k];
        // On several threads the samples' positions are freed here, on the pool,
        // instead of by this thread at the stage's end: thousands of blocks of other
        // threads' arenas. One thread frees them at the end, where freeing them
        // early would hand the heap's top back to the system and fault it in again.
        if (threads > 1) {
            Profile& p = profiles[kept_q[k]];
            std::vector<double>().swap(p.lats);
            std::vector<double>().swap(p.lons);
        }
        // A point whose block could not be read is unread, never sea level: zeros
        // stand for heights that never came, so this path goes by the radio horizon.
        if (flags[k] & kUnread) return;
        t.profile_heights = std::move(got[k]);
        if (moves[k]) copies[k] = CachedProfile{std::move(t.profile_dists), std::move(t.profile_heights)};
        else copies[k] = CachedProfile{t.profile_dists, t.profile_heights};
    });
    for (std::size_t k = 0; k < kept.size(); ++k) {
        Task& t = *kept[k];
        if (flags[k] & kUnread) {
            t.has_profile = false;
            t.degraded = true;
            continue;
        }
        t.has_profile = true;
        // One the raster has no height for counts as sea level.
        t.degraded = (flags[k] & kNoData) != 0;
        _terrain_cache.store(*t.cache_key, std::move(copies[k]));
        if (moves[k]) t.shared_profile = _terrain_cache.find(*t.cache_key);
    }
    return true;
}

bool DetectionEngine::stand_antennas(const std::vector<std::size_t>& which, std::vector<Json>& copies,
                                     std::vector<const Json*>& standing) {
    const double margin = library_settings().RADAR_ANTENNA_MIN_AGL_M;
    struct Site {
        std::size_t j;
        double lat, lon, alt;
        std::optional<double> ground;
    };
    std::vector<Site> sites;
    Json points = Json::array();
    std::vector<std::size_t> asked;  // indices into sites
    for (std::size_t j : which) {
        const Json& r = radars[j];
        const auto lat = values::to_double(r.value("lat", Json()));
        const auto lon = values::to_double(r.value("lon", Json()));
        const auto alt = values::to_double(r.value("alt", Json()));
        // A radar that cannot be placed fails later, at its first pair, as it always has.
        if (!lat || !lon || !alt || !std::isfinite(*lat) || !std::isfinite(*lon)) continue;
        Site site{j, *lat, *lon, *alt, std::nullopt};
        if (auto it = _ground_cache.find({*lat, *lon}); it != _ground_cache.end()) {
            site.ground = it->second;
        } else {
            asked.push_back(sites.size());
            points.push_back(Json{{"lat", *lat}, {"lon", *lon}});
        }
        sites.push_back(site);
    }
    if (!points.empty()) {
        const Json h = _query_terrain(points);
        if (!is_running.load()) return false;
        // No answer, or none for a radar: no ground, and the antenna stands as entered.
        if (h.is_array() && h.size() == points.size())
            for (std::size_t k = 0; k < asked.size(); ++k) {
                const auto g = values::to_double(h[k]);
                if (!g || !std::isfinite(*g)) continue;
                Site& site = sites[asked[k]];
                site.ground = *g;
                _ground_cache[{site.lat, site.lon}] = *g;
            }
    }
    for (const Site& site : sites) {
        const svc::AntennaStand a = svc::stand_antenna(site.alt, site.ground, margin);
        if (!a.lifted) continue;
        const Json& r = radars[site.j];
        copies[site.j] = r;
        copies[site.j]["alt"] = a.alt_eff;
        standing[site.j] = &copies[site.j];
        const std::string line = svc::lift_warning("Tespit", r.contains("name") ? values::text_of(r["name"]) : "Radar", a, margin);
        if (!_lift_said || _lift_said->first(line)) log().warning(line);
    }
    return true;
}

Json DetectionEngine::realistic_detection_analysis() {
    const RcsModel rcs = RcsModel::prepare(rcs_model);
    Json all_detected = Json::array();
    const geod_geodesic& geod = helpers::wgs84();
    if (!flight_path.is_array() || flight_path.size() < 2) return all_detected;
    if (!radars.is_array()) throw std::invalid_argument("radar listesi bir liste degil");
    const LibrarySettings& lib = library_settings();

    const int threads = worker_threads();
    // Each radar's k factor, worked out once (it depends on the radar and its
    // weather only); a radar that cannot give one fails the first pair that needs it.
    struct RadarGate {
        bool in_use = false;
        double k = 4.0 / 3.0;
        std::exception_ptr error;
    };
    std::vector<RadarGate> gates(radars.size());
    for (std::size_t j = 0; j < radars.size(); ++j) {
        const Json& radar = radars[j];
        RadarGate& g = gates[j];
        try {
            if (!radar.is_object()) throw std::invalid_argument("radar kaydi bir nesne degil");
            if (!values::truthy_or_absent(radar, "active") || !values::truthy_or_absent(radar, "checked")) continue;
            g.in_use = true;
            g.k = _resolve_k_factor(radar);
        } catch (...) {
            g.in_use = true;
            g.error = std::current_exception();
        }
    }
    // Every sight line starts where coverage stands the antenna; a lifted
    // radar is looked at through a copy, the record stays as stored.
    std::vector<Json> lifted_copies(radars.size());
    std::vector<const Json*> standing(radars.size());
    for (std::size_t j = 0; j < radars.size(); ++j) standing[j] = &radars[j];
    std::vector<std::size_t> to_stand;
    for (std::size_t j = 0; j < radars.size(); ++j)
        if (gates[j].in_use && !gates[j].error) to_stand.push_back(j);
    if (!stand_antennas(to_stand, lifted_copies, standing)) return Json::array();

    // The pairs of a segment's points are gated on the pool, each point's into
    // its own slot, and joined here in point order: the tasks, and the error
    // that ends the list, are those of one thread going through them in order.
    std::vector<Task> tasks;
    struct PointTasks {
        std::vector<Task> tasks;
        std::exception_ptr error;
    };
    std::vector<PointTasks> per_point;
    const Json& radar_list = radars;
    for (std::size_t si = 0; si + 1 < flight_path.size(); ++si) {
        if (!is_running.load()) return Json::array();
        const Json& p0 = flight_path[si];
        const Json& p1 = flight_path[si + 1];
        double s = 0, trk = 0, b = 0;
        geod_inverse(&geod, num_req(p0, "lat"), num_req(p0, "lon"), num_req(p1, "lat"), num_req(p1, "lon"), &s, &trk, &b);
        const double track_bearing = floor_mod(trk, 360.0);
        const Json seg = generate_intermediate_points(p0, p1, segment_interval_km);
        per_point.assign(seg.size(), PointTasks{});
        // A densely sampled segment holds thousands of points: a stop is seen between them.
        const bool all_gated = svc::parallel_for(
            seg.size(), threads,
            [&](std::size_t pi) {
                const Json& pt = seg[pi];
                PointTasks& out = per_point[pi];
                try {
                    const double t_alt = num_req(pt, "alt");
                    for (std::size_t j = 0; j < radar_list.size(); ++j) {
                        const Json& radar = *standing[j];
                        const RadarGate& g = gates[j];
                        if (g.error) std::rethrow_exception(g.error);
                        if (!g.in_use) continue;
                        double horiz = 0, az12 = 0, az21 = 0;
                        geod_inverse(&geod, num_req(radar, "lat"), num_req(radar, "lon"), num_req(pt, "lat"),
                                     num_req(pt, "lon"), &horiz, &az12, &az21);
                        const double r_alt = num_req(radar, "alt");
                        const double slant_m = std::sqrt(horiz * horiz + (t_alt - r_alt) * (t_alt - r_alt));
                        const double slant_km = slant_m / 1000.0;
                        if (slant_km > num_req(radar, "range")) continue;
                        double min_t = num_or(radar, "min_tilt_angle", range_budget::DEFAULT_MIN_TILT_DEG) * M_PI / 180.0;
                        double max_t = num_or(radar, "max_tilt_angle", range_budget::DEFAULT_MAX_TILT_DEG) * M_PI / 180.0;
                        if (min_t > max_t) std::swap(min_t, max_t);
                        const double elev = std::atan2(t_alt - r_alt, horiz);
                        if (!(min_t <= elev && elev <= max_t)) continue;
                        Task t;
                        t.radar = &radar;
                        t.stored = &radar_list[j];
                        t.pt = pt;
                        t.track_bearing = track_bearing;
                        t.k_factor = g.k;
                        t.slant_range_m = slant_m;
                        t.slant_range_km = slant_km;
                        t.horiz_m = horiz;
                        out.tasks.push_back(std::move(t));
                    }
                } catch (...) {
                    out.error = std::current_exception();
                }
            },
            &is_running);
        if (!all_gated) return Json::array();
        for (PointTasks& p : per_point) {
            if (p.error) std::rethrow_exception(p.error);
            for (Task& t : p.tasks) tasks.push_back(std::move(t));
        }
    }
    last_task_count = tasks.size();
    if (tasks.empty()) {
        stdout_line("[DETECTION ENGINE] Uyari: Rota noktalari secili radarlarin menzil veya tilt sinirlari disinda "
                    "kaldi (0 analiz gorevi).");
        return all_detected;
    }

    if (!profiles_stage(tasks, geod)) return Json::array();

    const std::size_t total_tasks = tasks.size();
    const double dem_offset = config::get_double("DEM_OFFSET_M", 0.0);
    const bool turbine = svc::turbine_model_available();
    // What a task needs of its radar and does not change with the target, made
    // here once per radar so that the pool only reads it: the weather (already
    // resolved by the task list) and the radar-to-obstacle geometry. An obstacle
    // that cannot be read fails the first task that needs it, as it would in order.
    struct RadarShared {
        const std::pair<Json, std::string>* weather = nullptr;
        std::vector<ObstacleView> views;
        std::exception_ptr views_error;
    };
    std::unordered_map<const Json*, RadarShared> shared;
    std::vector<std::pair<const Json*, RadarShared*>> task_radars;
    const bool with_obstacles = obstacles.is_array() && !obstacles.empty();
    for (const Task& t : tasks) {
        auto [it, fresh] = shared.try_emplace(t.radar);
        if (!fresh) continue;
        // By the stored record: the weather entries outlive this call, a lifted copy does not.
        it->second.weather = &resolved_weather(*t.stored);
        task_radars.emplace_back(t.radar, &it->second);
    }
    // Each radar's obstacle geometry on the pool, one radar an item.
    if (with_obstacles) {
        const Json& obstacle_list = obstacles;
        svc::parallel_for(task_radars.size(), threads, [&](std::size_t j) {
            RadarShared& rs = *task_radars[j].second;
            try {
                rs.views = obstacle_views(*task_radars[j].first, obstacle_list, geod);
            } catch (...) {
                rs.views_error = std::current_exception();
            }
        });
    }

    struct Outcome {
        bool done = false;
        bool visible = false;  // passed the sight test: a progress step
        std::optional<Json> record;
        std::exception_ptr error;
    };
    auto evaluate = [&](Task& t, Outcome& out) {
        const Json& radar = *t.radar;
        const Json& pt = t.pt;
        const RadarShared& rs = shared.at(t.radar);
        bool dem_ok;
        const std::vector<double>& pd = t.shared_profile ? t.shared_profile->dists : t.profile_dists;
        const std::vector<double>& ph = t.shared_profile ? t.shared_profile->heights : t.profile_heights;
        if (t.has_profile && !ph.empty() && !pd.empty()) {
            // A height without a value counts as 0 here, in a copy: the cache keeps its own.
            std::vector<double> zeroed;
            const std::vector<double>* hp = &ph;
            if (std::any_of(ph.begin(), ph.end(), [](double x) { return std::isnan(x); })) {
                zeroed = ph;
                for (double& x : zeroed)
                    if (std::isnan(x)) x = 0.0;
                hp = &zeroed;
            }
            dem_ok = _los_clear_with_dem(num_req(radar, "alt"), num_req(pt, "alt"), pd, *hp, t.k_factor, dem_offset);
        } else {
            double s = 0, a1 = 0, a2 = 0;
            geod_inverse(&geod, num_req(radar, "lat"), num_req(radar, "lon"), num_req(pt, "lat"), num_req(pt, "lon"), &s,
                         &a1, &a2);
            dem_ok = _within_radio_horizon(num_req(radar, "alt"), num_req(pt, "alt"), s, t.k_factor);
        }
        if (!dem_ok) return;
        out.visible = true;

        double s = 0, brg = 0, back = 0;
        geod_inverse(&geod, num_req(pt, "lat"), num_req(pt, "lon"), num_req(radar, "lat"), num_req(radar, "lon"), &s, &brg,
                     &back);
        const double f_ghz = _resolve_frequency_ghz(radar);
        const double atm_oneway = svc::calculate_total_atmospheric_loss(f_ghz, t.slant_range_km, rs.weather->first);
        const double loss_atm_db = atm_oneway * 2.0;
        const double aspect = floor_mod(floor_mod(brg, 360.0) - t.track_bearing, 360.0);
        const double rcs_dbsm = rcs.interp_dbsm(aspect);
        const double sigma = dbsm_to_m2(rcs_dbsm);
        ObstacleLossInputs oi;
        oi.R_earth_m = R_EARTH_M;
        oi.k_factor = t.k_factor;
        oi.freq_ghz = f_ghz;
        oi.turbine_model = turbine;
        double obs_loss = 0.0;
        if (with_obstacles) {
            if (rs.views_error) std::rethrow_exception(rs.views_error);
            obs_loss = obstacle_loss_db(radar, pt, rs.views, oi, geod);
        }
        const double L_db = num_or(radar, "system_losses_db", range_budget::DEFAULT_SYSTEM_LOSSES_DB) + obs_loss * 2.0 + loss_atm_db;
        const double snr_int = svc::integrated_snr_linear(radar, t.slant_range_m, sigma, L_db, f_ghz);
        const double threshold = num_or(radar, "detection_threshold", lib.DEFAULT_DETECTION_THRESHOLD);
        const double snr_min = svc::snr_min_linear(Json(threshold));
        const double det_p = svc::detection_probability(snr_int, snr_min);
        if (!(det_p >= threshold)) return;
        const double snr_db = snr_int > 0.0 ? 10.0 * std::log10(snr_int) : -std::numeric_limits<double>::infinity();
        const Json& stored = *t.stored;
        if (!stored.contains("name")) throw std::out_of_range("'name' eksik");
        Json rec = Json::object();
        rec["lat"] = pt["lat"];
        rec["lon"] = pt["lon"];
        rec["alt"] = pt["alt"];
        rec["radar_name"] = stored["name"];
        rec["radar_lat"] = stored["lat"];
        rec["radar_lon"] = stored["lon"];
        rec["radar_alt"] = stored["alt"];
        rec["detection_prob"] = det_p;
        // No signal has no finite SNR: written as null, never as -Infinity.
        rec["snr"] = std::isfinite(snr_db) ? Json(snr_db) : Json();
        rec["color"] = snr_color(snr_db);
        rec["k_factor"] = t.k_factor;
        rec["slant_range_km"] = t.slant_range_km;
        rec["aspect_angle"] = aspect;
        rec["route_name"] = route_name;
        if (!route_id.is_null()) rec["route_id"] = route_id;
        rec["atm_loss_db"] = loss_atm_db;
        rec["obs_loss_db"] = obs_loss;
        rec["weather_source"] = rs.weather->second;
        if (t.degraded) rec["terrain_degraded"] = true;
        out.record = std::move(rec);
    };

    // Tasks are evaluated on the pool a slice at a time; their outcomes are
    // joined here in task order, so records, progress and the error that ends
    // a run are those of one thread going through them in order.
    constexpr std::size_t kSlice = 2048;
    std::vector<Outcome> outcomes;
    bool stopped = false;
    for (std::size_t base = 0; base < total_tasks && !stopped; base += kSlice) {
        const std::size_t count = std::min(kSlice, total_tasks - base);
        outcomes.assign(count, Outcome{});
        svc::parallel_for(
            count, threads,
            [&](std::size_t i) {
                Outcome& out = outcomes[i];
                try {
                    evaluate(tasks[base + i], out);
                } catch (...) {
                    out.error = std::current_exception();
                }
                out.done = true;
            },
            &is_running);
        for (std::size_t i = 0; i < count; ++i) {
            Outcome& out = outcomes[i];
            // A stop leaves the rest unevaluated: the records so far are the result.
            if (!out.done) {
                stopped = true;
                break;
            }
            if (out.error) std::rethrow_exception(out.error);
            if (out.record) all_detected.push_back(std::move(*out.record));
            const std::size_t idx = base + i;
            if (out.visible && idx % 100 == 0)
                _safe_emit(&DetectionEngine::progress, 80 + int(double(idx) / double(total_tasks) * 20.0));
        }
    }
    _safe_emit(&DetectionEngine::progress, 100);
    return all_detected;
}

void DetectionEngine::run() {
    // Set before an end signal goes out, so that a receiver's failure cannot add a second one.
    bool ended = false;
    try {
        Json results = realistic_detection_analysis();
        if (_is_deleted()) return;
        ended = true;
        if (is_running.load()) emit finished(results);
        else emit error(QString::fromUtf8(CANCEL_TEXT));
    } catch (...) {
        const std::string what = guard::current_what();
        std::string kind = "unknown";
        try {
            throw;
        } catch (const std::exception& e) {
            kind = typeid(e).name();
        } catch (...) {
        }
        try {
            log().error("Tespit analizi hatasi: " + what + "\n  tur: " + kind + "\n  rota: " + values::text_of(route_name));
        } catch (...) {
        }
        if (_is_deleted() || ended) return;
        try {
            // A stopped run still reports its end, as a cancellation.
            if (is_running.load()) emit error(QString::fromStdString(what));
            else emit error(QString::fromUtf8(CANCEL_TEXT));
        } catch (...) {
        }
    }
}

}  // namespace detection_engine
