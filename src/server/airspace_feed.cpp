// The airspace feed worker (cycle, layer chain, timer), the layer download
// with its area filter, the layer cache store, and the normalisation of one
// feature into a flat record.
#include "server/airspace_feed.h"

#include "config.h"
#include "utils/geos_context.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/net/http_opener.h"
#include "utils/values.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <stdexcept>

namespace airspace_feed {

namespace {

logging::Logger& log() { return logging::getLogger("airspace_feed"); }

// Wall-clock seconds, used for the cache stamps: they are written to disk and compared in later
// runs, which a steady clock's arbitrary start would not allow.
double system_now() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

// For the download time limit, where a change of the system clock must not shorten or lengthen the
// wait.
double steady_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QString q(const std::string& s) { return QString::fromStdString(s); }

bool valid_utf8(const QByteArray& bytes) {
    QStringDecoder dec(QStringDecoder::Utf8);
    (void)QString(dec(QByteArrayView(bytes)));
    return !dec.hasError();
}

std::string file_name(const std::string& path) { return QFileInfo(q(path)).fileName().toStdString(); }

// A layer's list as the cache and the receivers take it: ", " and ": ", raw UTF-8.
std::string list_text(const Json& list) {
    json_text::Style st;
    st.ensure_ascii = false;
    return json_text::dumps(list, st);
}

const Json& member_or_null(const Json& m, const char* key) { return values::member(m, key); }

}  // namespace

// ===================================================================== normalisation

std::string _limit_text(const Json& limit) { return airspace_classes::limit_metni(limit); }

// Picks at most max_points indices at an even stride, starting with 0. For n = 10 and a limit of 4
// the step is 2.5 and the picks are 0, 2, 5, 7. When thinning, the last index is never among them,
// so a closed ring comes out without its closing point. A limit of 0 or less counts as 1.
std::vector<std::size_t> _decimate_indices(std::size_t n, int max_points) {
    std::vector<std::size_t> out;
    const std::size_t m = max_points > 0 ? static_cast<std::size_t>(max_points) : 1;
    if (n <= m) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(i);
        return out;
    }
    const double step = static_cast<double>(n) / static_cast<double>(m);
    out.reserve(m);
    for (std::size_t i = 0; i < m; ++i) out.push_back(static_cast<std::size_t>(std::trunc(static_cast<double>(i) * step)));
    return out;
}

Json _decimate(const Json& ring, int max_points) {
    if (!ring.is_array() || ring.size() <= static_cast<std::size_t>(std::max(1, max_points))) return ring;
    Json out = Json::array();
    for (const std::size_t i : _decimate_indices(ring.size(), max_points)) out.push_back(ring[i]);
    return out;
}

namespace {

// Five decimals, half to even on the stored value. Away from a tie the scaled
// value rounds to the same whole number as the exact decimal rounding, and the
// division of that whole number is correctly rounded; near a tie the exact way.
double r5(double v) {
    const double y = v * 1e5;
    if (std::isfinite(y) && std::fabs(y) < 1e9) {  // the product is then good to 1e-7
        const double f = std::fabs(y - std::trunc(y));
        // 41.123456 scales to 4112345.6, well away from a tie, and gives 41.12346 here. A scaled
        // fraction within a millionth of 0.5 goes to the exact rounding below, as do huge and
        // non-finite values.
        if (std::fabs(f - 0.5) > 1e-6) return std::round(y) / 1e5;
    }
    return values::round_half_even(v, 5);
}

// A finite coordinate from a number or a numeric text.
std::optional<double> coordinate(const Json& v) { return values::to_finite(v); }

// The outer rings of a polygon or of each polygon of a multipolygon, in
// order; empty when the nesting does not hold one.
std::vector<const Json*> outer_rings(const std::string& type, const Json& coords) {
    std::vector<const Json*> out;
    if (!coords.is_array() || coords.empty()) return out;
    if (type != "MultiPolygon") {
        // Only the first ring of a polygon is taken; the holes after it are not used. The pointers
        // lead into the caller's coordinates and hold only while that item lives. An unreadable
        // part of a multipolygon stays as a null, so the caller must test each entry.
        if (coords[0].is_array()) out.push_back(&coords[0]);
        return out;
    }
    for (const Json& polygon : coords)
        out.push_back(polygon.is_array() && !polygon.empty() && polygon[0].is_array() ? &polygon[0] : nullptr);
    return out;
}

// The (lat, lon) points of a GeoJSON ring; nothing when a point is not two finite numbers.
std::optional<std::vector<std::pair<double, double>>> ring_points(const Json& ring) {
    std::vector<std::pair<double, double>> pts;
    pts.reserve(ring.size());
    for (const Json& pt : ring) {
        // One bad point rejects the whole ring, since leaving it out would change the outline.
        // Numeric text is not accepted here, unlike in coordinate().
        if (!pt.is_array() || pt.size() < 2 || !pt[0].is_number() || !pt[1].is_number()) return std::nullopt;
        const double x = pt[0].get<double>(), y = pt[1].get<double>();
        if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
        // GeoJSON writes longitude first and the records keep latitude first: [32.5, 39.9] becomes
        // (39.9, 32.5).
        pts.emplace_back(y, x);
    }
    return pts;
}

Json stored_ring(const std::vector<std::pair<double, double>>& pts) {
    Json out = Json::array();
    // Thins first and rounds afterwards, so only the points that stay are rounded.
    for (const std::size_t i : _decimate_indices(pts.size()))
        out.push_back(Json::array({r5(pts[i].first), r5(pts[i].second)}));
    return out;
}

// The ICAO class name of a whole class code, if the table lists it.
std::optional<std::string> icao_class_of(const Json& v) {
    std::optional<std::string> whole;
    if (v.is_number_integer()) whole = v.dump();
    else if (v.is_number_float() && std::isfinite(v.get<double>()) && std::trunc(v.get<double>()) == v.get<double>())
        whole = airspace_classes::tam_sayi_metni(v);
    else if (v.is_string()) whole = airspace_classes::tam_sayi_metni(v);
    // Three characters at most reach std::stoi, so a long digit text cannot make it throw for
    // being out of range.
    if (!whole || whole->size() > 3) return std::nullopt;
    const auto it = ICAO_CLASS_NAMES.find(std::stoi(*whole));
    if (it == ICAO_CLASS_NAMES.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// Turns one feature into a flat record, or nothing when it has no usable position. The position is
// settled first, for all kinds alike; then the branch for res_key adds its own fields, and the
// name's fallback comes last because it needs the results of both.
std::optional<AirspaceItemRecord> normalize_item(const std::string& res_key, const Json& item) {
    if (!item.is_object()) return std::nullopt;
    // A member that is there but of the wrong kind makes the feature unusable, not the layer.
    const Json& p_member = member_or_null(item, "properties");
    if (values::truthy(p_member) && !p_member.is_object()) return std::nullopt;
    // Without properties the item itself is read, so a flat record and a GeoJSON feature take the
    // same path.
    const Json& props = values::truthy(p_member) ? p_member : item;
    const Json& g_member = member_or_null(item, "geometry");
    if (values::truthy(g_member) && !g_member.is_object()) return std::nullopt;
    // Static, because geom is a reference and needs an object that outlives this statement.
    static const Json kEmpty = Json::object();
    const Json& geom = values::truthy(g_member) ? g_member : kEmpty;
    const Json& coords = member_or_null(geom, "coordinates");
    const Json& gtype_v = member_or_null(geom, "type");
    const std::string gtype = gtype_v.is_string() ? gtype_v.get<std::string>() : std::string();

    Json rec = Json::object();
    const Json& name_v = member_or_null(props, "name");
    rec["name"] = values::truthy(name_v) ? values::strip(values::text_of(name_v)) : std::string();
    const Json& id_v = member_or_null(props, "_id");
    if (values::truthy(id_v)) rec["id"] = values::text_of(id_v);

    std::optional<double> lat, lon;
    if ((gtype == "Polygon" || gtype == "MultiPolygon") && values::truthy(coords)) {
        const std::vector<const Json*> rings = outer_rings(gtype, coords);
        // The first polygon is required, since it becomes `ring` and starts the box. The later
        // ones may fail without losing the feature.
        if (rings.empty() || !rings[0] || rings[0]->empty()) return std::nullopt;
        const auto first = ring_points(*rings[0]);
        if (!first) return std::nullopt;
        // The other polygons of a multipolygon count too (a part that cannot be read is left out):
        // the box holds them all, and `rings` lists every outer ring, the first being `ring`.
        std::vector<std::vector<std::pair<double, double>>> parts{*first};
        for (std::size_t k = 1; k < rings.size(); ++k) {
            if (!rings[k]) continue;
            auto part = ring_points(*rings[k]);
            if (part && part->size() >= 3) parts.push_back(std::move(*part));
        }
        // Starting from the infinities lets the first vertex set all four sides. The box is taken
        // from the full outlines, before thinning, so a dropped corner point cannot shrink it.
        double s = std::numeric_limits<double>::infinity(), n = -s, w = s, e = -s;
        for (const auto& part : parts)
            for (const auto& [y, x] : part) {
                s = std::min(s, y);
                n = std::max(n, y);
                w = std::min(w, x);
                e = std::max(e, x);
            }
        rec["bbox"] = Json{{"south", r5(s)}, {"north", r5(n)}, {"west", r5(w)}, {"east", r5(e)}};
        // The position is the middle of the box, not the centroid of the area: south 39 and north
        // 41 give latitude 40. For a bent shape it can lie outside the outline.
        lat = (s + n) / 2;
        lon = (w + e) / 2;
        rec["ring"] = stored_ring(parts[0]);
        // `rings` is written only when more than one part could be read; a reader that finds no
        // such key uses `ring`.
        if (parts.size() > 1) {
            Json all = Json::array();
            for (const auto& part : parts) all.push_back(stored_ring(part));
            rec["rings"] = std::move(all);
        }
    } else if (gtype == "Point" && values::truthy(coords)) {
        if (!coords.is_array() || coords.size() < 2) return std::nullopt;
        // Here numeric text is accepted too. A value that does not convert leaves its optional
        // empty, and the check after the branches drops the feature.
        lon = coordinate(coords[0]);
        lat = coordinate(coords[1]);
    } else {
        // A present key wins even when its value is null.
        lon = coordinate(props.contains("lon") ? props["lon"] : member_or_null(props, "longitude"));
        lat = coordinate(props.contains("lat") ? props["lat"] : member_or_null(props, "latitude"));
    }
    if (!lat || !lon) return std::nullopt;
    rec["lat"] = r5(*lat);
    rec["lon"] = r5(*lon);

    const Json& type_v = member_or_null(props, "type");
    // A boolean is kept away from the conversion so that it cannot pass for a type number.
    // Whatever yields no whole number becomes -1 and still goes through the same name lookup.
    const auto whole = type_v.is_boolean() ? std::nullopt : airspace_classes::tam_sayi_metni(type_v);
    const Json code = whole ? Json(*whole) : Json(-1);

    if (res_key == "airports") {
        rec["type"] = airspace_classes::tur_adi(res_key, code);
        const Json& a = member_or_null(props, "icaoCode");
        const Json& b = member_or_null(props, "icao");
        if (values::truthy(a)) rec["icao"] = values::text_of(a);
        else if (values::truthy(b)) rec["icao"] = values::text_of(b);
        const Json& elev = member_or_null(props, "elevation");
        // The value is compared with null instead of tested for truth, so an airport at elevation
        // 0 keeps its elevation. The frequency further down is tested for truth, and a 0 there is
        // left out.
        if (elev.is_object() && !member_or_null(elev, "value").is_null()) {
            if (auto v = values::to_finite(elev["value"])) {
                // Unit 1 is feet; metres or no unit are taken as written.
                const Json& unit = member_or_null(elev, "unit");
                if (unit.is_number() && unit.get<double>() == 1.0) *v *= 0.3048;
                // Rounded after the conversion: 3128 feet is 953.4144 m and is stored as 953.4.
                rec["elev_m"] = values::round_half_even(*v, 1);
            }
        }
    } else if (res_key == "airspaces") {
        rec["type"] = airspace_classes::tur_adi(res_key, code);
        const std::string lower = _limit_text(member_or_null(props, "lowerLimit"));
        const std::string upper = _limit_text(member_or_null(props, "upperLimit"));
        // An empty limit text leaves the key out, so a reader can take a present `lower` or
        // `upper` as a real limit.
        if (!lower.empty()) rec["lower"] = lower;
        if (!upper.empty()) rec["upper"] = upper;
        if (const auto cls = icao_class_of(member_or_null(props, "icaoClass"))) rec["icao_class"] = *cls;
    } else if (res_key == "navaids") {
        rec["type"] = airspace_classes::tur_adi(res_key, code);
        const Json& a = member_or_null(props, "identifier");
        const Json& b = member_or_null(props, "ident");
        if (values::truthy(a)) rec["icao"] = values::text_of(a);
        else if (values::truthy(b)) rec["icao"] = values::text_of(b);
        const Json& freq = member_or_null(props, "frequency");
        if (freq.is_object() && values::truthy(member_or_null(freq, "value")))
            rec["freq"] = values::text_of(freq["value"]);
    } else {
        rec["type"] = "Raporlama Noktası";
    }
    // A name that was missing or only blanks is empty by now. The code is tried first, then the
    // type name; airspaces and reporting points have no code in the record, so they get the type.
    if (rec["name"].get_ref<const std::string&>().empty()) {
        const Json& icao = member_or_null(rec, "icao");
        rec["name"] = values::truthy(icao) ? icao : rec["type"];
    }
    return rec;
}

// ===================================================================== the worker

bool sunucu_suzdu_mu(const std::vector<std::pair<std::string, std::string>>& headers) {
    // Only the exact value "1" counts. A missing header reads as unfiltered, which costs a second
    // filtering here but lets no far-away items through.
    return http_opener::find_header(headers, "X-BBox-Filtered").value_or("") == "1";
}

// The reporting points are the one layer whose file on the server has another name than its key;
// the cache file still uses the key.
std::string server_file(const std::string& res_key) {
    if (res_key == "reporting_points") return "waypoints.geojson";
    return res_key + ".geojson";
}

AirspaceFeed::AirspaceFeed(const Json& bounds_arg, const std::string& cache_dir_arg, double ttl,
                           std::optional<std::string> url)
    : QObject(nullptr) {
    // An empty or non-object area is replaced by a default one: longitude 25 to 45, latitude 35.5
    // to 42.5. tl_x is the west side, tl_y the north, br_x the east and br_y the south.
    bounds = bounds_arg.is_object() && !bounds_arg.empty()
                 ? bounds_arg
                 : Json{{"tl_y", 42.5}, {"tl_x", 25.0}, {"br_y", 35.5}, {"br_x", 45.0}};
    cache_ttl_hours = ttl;
    server_url = std::move(url);
    clock = system_now;
    cache_dir = !cache_dir_arg.empty() ? cache_dir_arg
                                       : QDir(q(config::get_app_dir())).filePath("_data/openaip").toStdString();
    // The constructor throws when the folder cannot be made, so the creator has to expect an
    // exception. The rest of the class relies on the folder being there.
    if (!QDir().mkpath(q(cache_dir)))
        throw std::runtime_error("OpenAIP önbellek klasörü oluşturulamadı: " + cache_dir);
    _meta_path = QDir(q(cache_dir)).filePath("cache_meta.json").toStdString();
}

AirspaceFeed::~AirspaceFeed() {
    // As in stop_fetching(), one flag ends the loops and the other the request in progress.
    _running = false;
    _cancel->store(true);
    if (!_timer) return;
    // A timer is stopped only on its own thread; once that thread has ended it may go from here.
    QThread* owner = _timer->thread();
    if (owner && owner != QThread::currentThread() && owner->isRunning()) _timer->deleteLater();
    else delete _timer;
}

long long AirspaceFeed::timer_interval_ms() const {
    const double ms = cache_ttl_hours * 3600.0 * 1000.0;
    if (!std::isfinite(ms)) return ms > 0 ? MAX_TIMER_MS : MIN_TIMER_MS;  // NaN: the shortest
    // The clamp is done on the double, before the cast, because converting a double too large for
    // the integer type is undefined. A TTL of 0.5 hours asks for 1,800,000 ms before the limits
    // apply.
    return static_cast<long long>(
        std::clamp(std::round(ms), static_cast<double>(MIN_TIMER_MS), static_cast<double>(MAX_TIMER_MS)));
}

void AirspaceFeed::start_fetching() {
    guard::run("OpenAIP başlatma hatası: ", [&] {
        // Without a server address the feed runs only if at least one layer file is in the cache.
        // The stamp file does not count, as it holds no layer.
        if (!server_url || server_url->empty()) {
            int cache_files = 0;
            const QDir dir(q(cache_dir));
            if (dir.exists())
                for (const QString& n : dir.entryList(QDir::Files))
                    if (n.endsWith(".json") && n != "cache_meta.json") ++cache_files;
            if (cache_files == 0) {
                Q_EMIT error("OpenAIP: sunucu bağlantısı yok ve önbellek boş. Havacılık verisi yalnızca sunucudan gelir.");
                return;
            }
            log().info("OpenAIP: sunucu yok, önbellekten yükleniyor");
        }
        // Running first, then the flag cleared: a stop meanwhile either wins or leaves it clear.
        _running = true;
        _cancel->store(false);
        Q_EMIT status_changed("OpenAIP veri yükleme başlatıldı");
        log().info("Airspace feed başlatıldı");
        // The first cycle runs right here, so this call returns only after every layer was tried
        // or a stop came. The timer is made afterwards and cannot fire into it.
        _fetch_all();
        if (!_running) return;  // stopped during the first cycle
        // A second start replaces the old timer; otherwise two timers would each drive the cycle.
        // The new one is made in this call so that it belongs to the thread that does the
        // fetching.
        delete _timer;
        _timer = new QTimer();
        const long long ms = timer_interval_ms();
        const double asked = cache_ttl_hours * 3600.0 * 1000.0;
        // True whenever the limits or the rounding changed the interval, and also for NaN, which
        // equals nothing.
        if (!(asked == static_cast<double>(ms)))
            log().warning("OpenAIP: yenileme aralığı " + values::format_g(asked, 12) + " ms yerine " +
                          std::to_string(ms) + " ms");
        _timer->setInterval(static_cast<int>(ms));
        connect(_timer, &QTimer::timeout, this, &AirspaceFeed::_fetch_all);
        _timer->start();
    }, &log(), [this](const std::string& what) { Q_EMIT error(q("OpenAIP başlatma hatası: " + what)); });
}

void AirspaceFeed::set_server_url(const QString& url) {
    guard::run("OpenAIP adres hatası: ", [&] {
        const std::string u = url.trimmed().toStdString();
        // An empty or unchanged address does nothing. A new one starts the feed if it is idle, or
        // else runs a cycle at once without waiting for the timer, whose schedule stays as it was.
        if (u.empty() || (server_url && *server_url == u)) return;
        server_url = u;
        log().info("OpenAIP: VOV Sunucu adresi alındı (" + u + "), veri tazeleniyor");
        if (!_running) start_fetching();
        else _fetch_all();
    }, &log());
}

void AirspaceFeed::stop_fetching() {
    // _running goes down before the cancel flag goes up. The download tells a stop from a network
    // failure by finding _running false after an abort; in the other order an abort could be
    // noticed while it is still true.
    _running = false;
    _cancel->store(true);
    // Queued, because a QTimer may be stopped only from its own thread and the stop can come from
    // another. The method is called by its name as text, so renaming it must include this string.
    QMetaObject::invokeMethod(this, "_do_stop_timer", Qt::QueuedConnection);
    Q_EMIT status_changed("OpenAIP takip durduruldu");
    log().info("Airspace feed durduruldu");
}

void AirspaceFeed::_do_stop_timer() {
    if (_timer) {
        _timer->stop();
        delete _timer;
        // Cleared so that a repeated stop, a later start and the destructor do not meet a deleted
        // timer.
        _timer = nullptr;
    }
}

void AirspaceFeed::_fetch_all() {
    guard::run("OpenAIP döngü hatası: ", [&] { _fetch_all_here(); }, &log());
}

void AirspaceFeed::_fetch_all_here() {
    if (!_running) return;
    // Loaded once per cycle and passed through all layers. Each cache write adds its stamp to this
    // same map and saves it whole, so the stamps of earlier layers are kept.
    Json meta = _load_meta();
    int total = 0;
    for (const std::string& key : KAYNAK_TIPLERI) {
        if (!_running) break;
        // One try per layer: a failure is reported and the next layer still gets its turn.
        try {
            const auto veri = _fetch_resource(key, meta);
            // Checked again because the fetch may have taken long; a layer that arrives after a
            // stop is not sent out.
            if (veri && _running) {
                Q_EMIT data_updated(q(key), q(*veri));
                ++total;
            }
        } catch (const std::exception& e) {
            const std::string text = "OpenAIP " + key + " hatası: " + e.what();
            log().warning(text);
            log().debug(std::string("OpenAIP ") + key + " izi: " + typeid(e).name() + ": " + e.what());
            Q_EMIT error(q(text));
        }
    }
    if (total > 0) {
        Q_EMIT status_changed(q("OpenAIP: " + std::to_string(total) + " veri katmanı yüklendi"));
    } else if (_running) {
        // Reached only when no layer came and nobody stopped the feed, so a stop is not reported
        // as a failure.
        const std::string text = "OpenAIP: hiçbir katman yüklenemedi \u2014 sunucu erişilemiyor ve önbellek boş.";
        log().warning(text);
        Q_EMIT error(q(text));
    }
}

// Tries three sources in turn: the cache while its stamp is younger than the TTL, then the server,
// then the same cache file whatever its age. Nothing is returned only when all three fail. The TTL
// thus decides when to ask again, not when data is thrown away.
std::optional<std::string> AirspaceFeed::_fetch_resource(const std::string& key, Json& meta) {
    const std::string cache_file = QDir(q(cache_dir)).filePath(q(key + ".json")).toStdString();
    const Json& cached_ts = values::member(meta, key);
    // Fresh cache; a stamp that is no number skips it.
    if (values::truthy(cached_ts) && QFileInfo::exists(q(cache_file))) {
        try {
            // to_finite() also takes numeric text, so a stamp stored as text is excluded
            // separately.
            if (const auto ts = values::to_finite(cached_ts); ts && !cached_ts.is_string()) {
                const double age_hours = (clock() - *ts) / 3600.0;
                // A stamp 7200 seconds old gives 2.0 hours, which is fresh under a TTL of 6. A
                // fresh file that cannot be read falls through to the server.
                if (age_hours < cache_ttl_hours) {
                    if (auto veri = _cache_oku(cache_file); veri && !veri->empty()) {
                        log().info("OpenAIP " + key + ": önbellekten yüklendi (" + values::format_fixed(age_hours, 1) +
                                   "h)");
                        return veri;
                    }
                }
            }
        } catch (...) {
        }
    }
    if (auto veri = _sunucudan_cek(key, cache_file, meta); veri && !veri->empty()) return veri;
    if (auto veri = _cache_oku(cache_file); veri && !veri->empty()) {
        log().warning("OpenAIP " + key + ": sunucu erişilemedi; BAYAT önbellekten sunuluyor (" +
                      std::to_string(values::code_points(*veri) / 1024) + "KB)");
        // Tells the receiver that the layer is old, since the data itself carries no sign of its
        // age.
        Q_EMIT status_changed(q("OpenAIP " + key + ": çevrimdışı (eski veri)"));
        return veri;
    }
    log().warning("OpenAIP " + key + ": hiçbir kaynaktan veri alınamadı (sunucu ve önbellek boş)");
    return std::nullopt;
}

// ===================================================================== download

std::string AirspaceFeed::bbox_query() const {
    const auto corner = [&](const char* k) -> std::string {
        if (!bounds.is_object() || !bounds.contains(k)) throw std::runtime_error(std::string("bounds içinde ") + k + " yok");
        return values::text_of(bounds[k]);
    };
    std::string q = "?bbox=";
    // The order is west, south, east, north: the default area sends 25, 35.5, 45 and 42.5. The 6
    // is the length of "?bbox=", so the first corner gets no comma before it.
    for (const char* k : {"tl_x", "br_y", "br_x", "tl_y"}) q += (q.size() > 6 ? "," : "") + corner(k);
    return q;
}

// Downloads, parses, filters and caches one layer. Failures inside the try, a stop and an empty
// result all come back as nothing, which sends the caller on to the stale cache.
std::optional<std::string> AirspaceFeed::_sunucudan_cek(const std::string& res_key, const std::string& cache_file,
                                                        Json& meta) {
    if (!server_url || server_url->empty()) return std::nullopt;
    // Built before the try: a missing corner is an error in the settings and goes up to the
    // cycle's handler, instead of passing for an unreachable server.
    const std::string url = *server_url + "/data/openaip/" + server_file(res_key) + bbox_query();
    try {
        log().info("OpenAIP " + res_key + ": VOV Sunucudan çekiliyor...");
        Q_EMIT status_changed(q("VOV Sunucu: OpenAIP " + res_key + " indiriliyor..."));

        http_opener::Request req;
        req.url = url;
        req.headers = {{"User-Agent", config::required_text("HTTP_USER_AGENT")}, {"Accept", "application/json"}};
        req.timeout_s = config::required_number("OPENAIP_API_TIMEOUT");
        // The flag is shared with stop_fetching(), so a stop can end a request that is waiting for
        // the network, when no callback runs.
        req.cancel = _cancel;
        // An error answer is read whole: it gets the same cap as a streamed body.
        req.max_body = max_body_bytes;

        // The two ways to end early differ. After a stop everything received is thrown away; after
        // the time limit the part that arrived is still tried and counts as partial.
        bool sunucu_suzdu = false, zaman_asimi = false, durdu = false;
        double started = 0;
        QByteArray chunks;
        // Between reads: the stop first, then the clock.
        const auto go_on = [&]() -> bool {
            if (!_running) {
                durdu = true;
                return false;
            }
            if (steady_s() - started > download_limit_s) {
                log().warning("OpenAIP " + res_key + " indirme zaman aşımı!");
                zaman_asimi = true;
                return false;
            }
            return true;
        };
        auto stream = std::make_shared<http_opener::BodyStream>();
        stream->chunk_size = READ_SIZE;
        // The time limit starts with the answer's head, so connecting and waiting for the server
        // do not use it up; the request's own timeout is for that. The callbacks hold locals by
        // reference, so they must not be used after this function.
        stream->on_head = [&](const http_opener::RawResponse& head) {
            sunucu_suzdu = sunucu_suzdu_mu(head.headers);
            started = steady_s();
            return go_on();
        };
        stream->on_chunk = [&](const QByteArray& piece) {
            // Tested before appending, so the buffer never grows past the cap. Going over it fails
            // the download as a whole; no partial data is taken from it.
            if (chunks.size() + piece.size() > max_body_bytes)
                throw std::runtime_error("yanıt " + std::to_string(max_body_bytes) + " bayt sınırını aşıyor");
            chunks += piece;
            return go_on();
        };
        req.stream = stream;
        try {
            http_opener::open(req);
        } catch (const http_opener::URLError& e) {
            // An abort counts as a stop only if the feed is no longer running; otherwise it is a
            // real failure and goes on to the outer handler.
            if (e.kind() != http_opener::URLError::Kind::Aborted || _running) throw;
            durdu = true;
        }
        if (durdu) {
            log().info("OpenAIP " + res_key + " indirmesi durduruldu.");
            return std::nullopt;
        }

        // The way through QString replaces invalid bytes, such as a character cut in half by the
        // time limit, so the parser gets valid UTF-8.
        const std::string body = QString::fromUtf8(chunks).toStdString();
        chunks = QByteArray();
        // A body cut off by the time limit counts as partial even if it happens to parse.
        bool kismi = zaman_asimi;
        Json value;
        try {
            value = json_text::loads(body);
        } catch (const json_text::JsonError& first) {
            log().warning("VOV Sunucu OpenAIP " + res_key + ": JSON parse hatası (pos " +
                          std::to_string(first.char_position) + "), kısmi veri deneniyor...");
            // Cuts the text after its last "}]": [{"id":1}]xyz becomes [{"id":1}]. If there is no
            // such place the first error is thrown on, and if the shortened text does not parse
            // either, the second attempt throws.
            const auto end = body.rfind("}]");
            if (end == std::string::npos || end == 0) throw;
            value = json_text::loads(std::string_view(body).substr(0, end + 2));
            kismi = true;
            log().info("VOV Sunucu OpenAIP " + res_key + ": kısmi JSON parse başarılı");
        }
        // Both a feature collection and a bare list are accepted; from here on the value is the
        // list itself.
        if (value.is_object() && value.contains("features")) value = std::move(value["features"]);
        // Only a list is layer data: an error object of the server is a failure.
        if (!value.is_array()) {
            const Json& err = values::member(value, "error");
            throw std::runtime_error(!err.is_null() ? "sunucu hatası: " + values::text_of(err)
                                                    : std::string("yanıt katman verisi değil"));
        }
        if (!sunucu_suzdu) value = _filter_by_bounds(value);
        // Also reached when the filter removed everything. An empty layer is not written, so the
        // earlier cache file stays in place.
        if (value.empty()) {
            log().warning("VOV Sunucu OpenAIP " + res_key + ": boş yanıt, zincir devam ediyor");
            return std::nullopt;
        }
        // The same text goes to the cache and to the receiver, and _cache_oku() returns the file's
        // bytes unchanged, so a layer looks the same from either source.
        std::string data_json = list_text(value);
        // Partial data is shown but not stored: with a stamp it would count as fresh for the whole
        // TTL and hold back the next full download.
        if (kismi) log().warning("OpenAIP " + res_key + ": veri kısmi, önbelleğe yazılmadı");
        else _cache_yaz(cache_file, data_json, res_key, meta);
        log().info("VOV Sunucu OpenAIP " + res_key + ": " + std::to_string(value.size()) + " kayıt" +
                   (sunucu_suzdu ? " (sunucuda süzüldü)" : ""));
        return data_json;
    } catch (const std::exception& e) {
        log().warning("VOV Sunucu OpenAIP " + res_key + " başarısız, fallback: " + e.what());
        return std::nullopt;
    }
}

namespace {

struct Limits {
    double west, east, south, north;
};

Limits limits_of(const Json& bounds) {
    // A corner that is missing or no number becomes NaN. Comparisons with NaN are false, so then
    // no point counts as inside and no area shape is built.
    const auto at = [&](const char* k) { return values::to_double(values::member(bounds, k)).value_or(NAN); };
    return {at("tl_x"), at("br_x"), at("br_y"), at("tl_y")};
}

// The longitude first; the latitude is not looked at when it fails.
bool inside(const Json& pair, const Limits& a) {
    if (!pair.is_array() || pair.size() < 2) return false;
    const auto lon = values::to_double(pair[0]);
    if (!lon || !(a.west <= *lon && *lon <= a.east)) return false;
    const auto lat = values::to_double(pair[1]);
    // The borders belong to the area: with the default bounds, a point at longitude 25 and
    // latitude 42.5 is inside.
    return lat && a.south <= *lat && *lat <= a.north;
}

}  // namespace

bool AirspaceFeed::icinde(const Json& pair) const { return inside(pair, limits_of(bounds)); }

namespace {

// The area as a prepared GEOS rectangle, for outlines that cross it without a vertex inside.
struct AreaShape {
    double w, s, e, n;
    geos_context::GeomPtr rect;
    // Declared after rect so that it is destroyed first: a prepared geometry refers to the one it
    // was made from.
    geos_context::PreparedPtr prepared;

    AreaShape(double w_, double s_, double e_, double n_) : w(w_), s(s_), e(e_), n(n_) {
        if (!(w <= e && s <= n)) return;  // an inverted area holds nothing
        auto& g = geos_context::geos();
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(g.h(), 5, 2);
        // Five points for four corners, because a GEOS ring must end where it starts.
        const double xs[5] = {w, e, e, w, w}, ys[5] = {s, s, n, n, s};
        for (unsigned i = 0; i < 5; ++i) GEOSCoordSeq_setXY_r(g.h(), seq, i, xs[i], ys[i]);
        // GEOS takes over the sequence here and the shell in the next step, so neither is freed in
        // this code.
        GEOSGeometry* shell = GEOSGeom_createLinearRing_r(g.h(), seq);
        if (!shell) return;
        rect.reset(GEOSGeom_createPolygon_r(g.h(), shell, nullptr, 0));
        if (rect) prepared.reset(GEOSPrepare_r(g.h(), rect.get()));
    }

    // The polygon of one outer ring meets the area; unreadable rings meet nothing.
    bool meets(const Json& ring) const {
        if (!prepared || !ring.is_array() || ring.size() < 3) return false;
        std::vector<double> xy;
        xy.reserve(ring.size() * 2 + 2);
        double minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
        for (const Json& p : ring) {
            if (!p.is_array() || p.size() < 2) return false;
            const auto x = values::to_finite(p[0]), y = values::to_finite(p[1]);
            if (!x || !y) return false;
            xy.push_back(*x);
            xy.push_back(*y);
            minx = std::min(minx, *x), maxx = std::max(maxx, *x), miny = std::min(miny, *y), maxy = std::max(maxy, *y);
        }
        // A cheap test of the boxes first; an outline wholly to one side of the area needs no GEOS
        // geometry.
        if (maxx < w || minx > e || maxy < s || miny > n) return false;
        // Adds the closing point if the ring lacks it, since GEOS refuses an open one. The two
        // extra places reserved above are for this.
        if (xy[0] != xy[xy.size() - 2] || xy[1] != xy[xy.size() - 1]) {
            xy.push_back(xy[0]);
            xy.push_back(xy[1]);
        }
        // Eight numbers are four points, the least for a closed ring. Three different points pass
        // once closed; three points that already end at the start do not.
        if (xy.size() < 8) return false;
        auto& g = geos_context::geos();
        const unsigned count = static_cast<unsigned>(xy.size() / 2);
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(g.h(), count, 2);
        if (!seq) return false;
        for (unsigned i = 0; i < count; ++i) GEOSCoordSeq_setXY_r(g.h(), seq, i, xy[2 * i], xy[2 * i + 1]);
        GEOSGeometry* shell = GEOSGeom_createLinearRing_r(g.h(), seq);
        if (!shell) return false;
        geos_context::GeomPtr poly(GEOSGeom_createPolygon_r(g.h(), shell, nullptr, 0));
        if (!poly) return false;
        // The call gives 1 for yes, 0 for no and 2 for an error, so the comparison makes an error
        // count as no meeting.
        return GEOSPreparedIntersects_r(g.h(), prepared.get(), poly.get()) == 1;
    }
};

}  // namespace

// Keeps an item when its point, one of its vertices or its outline falls in the area. The vertex
// test is cheap and goes first; the GEOS test is for what it misses, such as a large region that
// covers the whole area with all its corners outside.
Json AirspaceFeed::_filter_by_bounds(const Json& items) const {
    Json kept = Json::array();
    if (!items.is_array()) return kept;
    static const Json kEmptyMap = Json::object();
    static const Json kNull;
    const Limits lim = limits_of(bounds);
    std::optional<AreaShape> area;  // made at the first polygon that needs it
    const auto area_shape = [&]() -> const AreaShape& {
        if (!area) area.emplace(lim.west, lim.south, lim.east, lim.north);
        return *area;
    };
    const auto any_vertex = [&](const Json& rings) {
        if (!rings.is_array()) return false;
        for (const Json& ring : rings) {
            if (!ring.is_array()) continue;
            for (const Json& pos : ring)
                if (inside(pos, lim)) return true;
        }
        return false;
    };
    for (const Json& item : items) {
        const Json& geom = item.is_object() ? values::member(item, "geometry") : kNull;
        if (!values::truthy(geom)) {
            // An item without geometry is judged by its lon and lat, with the same precedence of
            // keys as in normalize_item(). An item that is no object finds no coordinates and is
            // dropped.
            const Json& props = !item.is_object() ? kEmptyMap : item.contains("properties") ? item["properties"] : item;
            if (!props.is_object()) throw std::runtime_error("properties bir harita değil");
            const Json& lon = props.contains("lon") ? props["lon"] : values::member(props, "longitude");
            const Json& lat = props.contains("lat") ? props["lat"] : values::member(props, "latitude");
            if (!lon.is_null() && !lat.is_null() && inside(Json::array({lon, lat}), lim)) kept.push_back(item);
            continue;
        }
        // A wrong kind here throws for the whole layer, and the download then counts as failed. An
        // item with geometry but no coordinates is merely left out.
        if (!geom.is_object()) throw std::runtime_error("geometry bir harita değil");
        const Json& coords = values::member(geom, "coordinates");
        if (!values::truthy(coords)) continue;
        const Json& type_v = values::member(geom, "type");
        const std::string type = type_v.is_string() ? type_v.get<std::string>() : std::string();
        bool keep = false;
        if (type == "Point") {
            keep = inside(coords, lim);
        } else if (type == "Polygon") {
            keep = any_vertex(coords) || (coords.is_array() && area_shape().meets(coords[0]));
        } else if (type == "MultiPolygon" && coords.is_array()) {
            // All parts go through the vertex test before any goes to GEOS, so the costlier test
            // runs only if no part has a vertex inside.
            for (const Json& poly : coords)
                if (any_vertex(poly)) { keep = true; break; }
            for (std::size_t i = 0; !keep && i < coords.size(); ++i)
                keep = coords[i].is_array() && !coords[i].empty() && area_shape().meets(coords[i][0]);
        }
        if (keep) kept.push_back(item);
    }
    if (kept.size() != items.size())
        log().info("OpenAIP bbox filtresi: " + std::to_string(items.size()) + " -> " + std::to_string(kept.size()) +
                   " kayıt");
    return kept;
}

// ===================================================================== cache store

std::optional<std::string> AirspaceFeed::_cache_oku(const std::string& cache_file) const {
    QFile f(q(cache_file));
    if (!f.exists()) return std::nullopt;
    Json value;
    QByteArray bytes;
    try {
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
        bytes = f.readAll();
        // readAll() returns what it got even after an error, so the error state has to be asked
        // for separately.
        if (f.error() != QFileDevice::NoError) throw std::runtime_error(f.errorString().toStdString());
        if (!valid_utf8(bytes)) throw std::runtime_error("geçerli UTF-8 değil");
        value = json_text::loads(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const std::exception& e) {
        log().warning("OpenAIP önbellek okunamadı (" + file_name(cache_file) + "): " + e.what());
        return std::nullopt;
    }
    const Json* list = &value;
    if (value.is_object()) list = &values::member(value, "features");
    if (!list->is_array() || list->empty()) return std::nullopt;
    // The parse above only proves that the file holds a non-empty list, bare or under "features".
    // The text is returned as stored, without writing it out anew.
    return bytes.toStdString();
}

void AirspaceFeed::_cache_yaz(const std::string& cache_file, const std::string& data_json, const std::string& res_key,
                              Json& meta) const {
    // The temporary file lies beside the target, since a rename works only within one file system.
    // The inner block closes it before the rename.
    const QString tmp = q(cache_file + ".tmp");
    try {
        {
            QFile f(tmp);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error(f.errorString().toStdString());
            if (f.write(data_json.data(), static_cast<qint64>(data_json.size())) != static_cast<qint64>(data_json.size()))
                throw std::runtime_error(f.errorString().toStdString());
            if (!f.flush()) throw std::runtime_error(f.errorString().toStdString());
        }
        // rename(2) replaces the old file in one step.
        if (std::rename(tmp.toLocal8Bit().constData(), q(cache_file).toLocal8Bit().constData()) != 0)
            throw std::runtime_error(std::strerror(errno));
        if (!meta.is_object()) meta = Json::object();
        // Stamped only after the rename succeeded, so a failed write leaves the old file with its
        // old stamp and the next cycle asks the server again.
        meta[res_key] = clock();
    } catch (const std::exception& e) {
        log().warning("OpenAIP önbellek yazma hatası (" + res_key + "): " + e.what());
        QFile::remove(tmp);
        return;
    }
    _save_meta(meta);
}

Json AirspaceFeed::_load_meta() const {
    QFile f(q(_meta_path));
    // A missing or unreadable stamp file gives an empty map. Each layer then counts as old and is
    // asked from the server, while its cache file still serves as the fallback.
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) return Json::object();
    const QByteArray bytes = f.readAll();
    if (!valid_utf8(bytes)) return Json::object();
    Json v = json_text::try_loads(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // Anything but a map holds no stamps.
    if (v.is_discarded() || !v.is_object()) return Json::object();
    return v;
}

void AirspaceFeed::_save_meta(const Json& meta) const {
    try {
        QFile f(q(_meta_path));
        // Written in place, without a temporary file. A half-written file costs the stamps but no
        // layer data, because _load_meta() takes text that does not parse as an empty map.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error(f.errorString().toStdString());
        const std::string text = json_text::dumps(meta);
        if (f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
            throw std::runtime_error(f.errorString().toStdString());
    } catch (const std::exception& e) {
        log().warning(std::string("Cache meta kaydetme hatası: ") + e.what());
    }
}

void AirspaceFeed::clear_cache() const {
    const QDir dir(q(cache_dir));
    const auto remove = [](const QString& path) {
        // A file that is not there is fine; one that cannot be deleted throws to the caller and
        // ends the clearing at that point. The stamps go last, and a stamp without its layer file
        // does no harm, as _fetch_resource() also checks that the file exists.
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw std::runtime_error("silinemedi: " + path.toStdString());
    };
    for (const std::string& key : KAYNAK_TIPLERI) remove(dir.filePath(q(key + ".json")));
    remove(q(_meta_path));
    log().info("OpenAIP cache temizlendi");
}

}  // namespace airspace_feed
