// The satellite feed worker: load chain, cache files, table build, orbit
// classes and constellations, position step and orbit path.
#include "server/orbit_feed.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/net/http_opener.h"
#include "utils/values.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <limits>
#include <list>
#include <stdexcept>

namespace orbit_feed {

namespace {

constexpr double kPi = 3.14159265358979323846;

logging::Logger& log() { return logging::getLogger("orbit_feed"); }

// Gives Unix time in seconds as a double, cut to whole microseconds. It is the default of `clock`,
// which also stamps the cache and dates the positions, so a replacement has to count from the same
// epoch in the same unit.
double system_now() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

// The cast to unsigned char matters: std::toupper has undefined behaviour for a negative char,
// which a byte above 127 is where char is signed.
std::string upper_class(const std::string& c) {
    std::string u = c;
    for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u;
}

// The returned position doubles as the index into the four-element arrays of Slice, so the order
// of ORBIT_CLASSES ties the name of a class to its texts and counts. An unknown name gives -1,
// which callers must test before indexing.
int class_index(const std::string& c) {
    for (std::size_t i = 0; i < ORBIT_CLASSES.size(); ++i)
        if (ORBIT_CLASSES[i] == c) return static_cast<int>(i);
    return -1;
}

// ---- lenient reads of one element set ----

double number_field(const Json& omm, const char* key, double fallback) {
    // A missing key and a null are different cases: the first takes the fallback, the second
    // throws and costs the whole element set its place in the table. Booleans are handled before
    // the general conversion and read as 1 or 0.
    if (!omm.contains(key)) return fallback;
    const Json& v = omm[key];
    if (v.is_null()) throw std::runtime_error(std::string(key) + " boş");
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    const auto d = values::to_double(v);
    if (!d) throw std::runtime_error(std::string(key) + " sayı değil");
    // NaN and infinity are stopped here, before they can reach the propagator's initialisation or
    // the orbit classification.
    if (!std::isfinite(*d)) throw std::runtime_error(std::string(key) + " sonlu değil");
    return *d;
}

std::string text_field(const Json& omm, const char* key) {
    // A missing text is empty, but a key that is present with null or a number throws, because
    // null is not a string either.
    if (!omm.contains(key)) return {};
    const Json& v = omm[key];
    if (!v.is_string()) throw std::runtime_error(std::string(key) + " metin değil");
    return v.get<std::string>();
}

// ---- the pattern caches ----

struct PatternCache {
    // Guards both containers below. The group look-up releases it while compiling; the
    // single-pattern look-up keeps it throughout.
    std::mutex mutex;
    // Group tables by their content, most recently used first.
    std::list<std::pair<Json, std::shared_ptr<const TakimDesenleri>>> groups;
    std::unordered_map<std::string, QRegularExpression> single;
};

// The cache is allocated on first use and never freed, so it stays usable for threads and static
// destructors that run late at process exit. The initialisation of a function-local static is
// itself thread-safe.
PatternCache& patterns() {
    static PatternCache* c = new PatternCache;
    return *c;
}

QRegularExpression compile(const std::string& pattern) {
    QRegularExpression re(QString::fromStdString(pattern));
    if (!re.isValid())
        throw std::runtime_error("desen derlenemedi: " + pattern + " (" + re.errorString().toStdString() + ")");
    // Compiles the expression now instead of at its first match, so the cost falls on the cache
    // miss and not on the first satellite name tested.
    re.optimize();
    return re;
}

}  // namespace

// Finds the compiled table by comparing the whole setting, not a name or a version, so an edited
// setting misses the cache and is compiled anew without any explicit invalidation. Every call pays
// for that comparison. A malformed entry or pattern throws, and nothing is stored then.
std::shared_ptr<const TakimDesenleri> _takim_desenleri(const Json& takimlar) {
    PatternCache& c = patterns();
    {
        std::lock_guard lk(c.mutex);
        for (auto it = c.groups.begin(); it != c.groups.end(); ++it) {
            if (it->first == takimlar) {
                // splice relinks the node without copying or invalidating it, so the entry just
                // found becomes the front one, and the least recently used entry is the one
                // dropped at the back.
                c.groups.splice(c.groups.begin(), c.groups, it);
                return c.groups.front().second;
            }
        }
    }
    if (!takimlar.is_array()) throw std::runtime_error("SATELLITE_TAKIMLAR liste değil");
    auto list = std::make_shared<TakimDesenleri>();
    for (const Json& e : takimlar) {
        // Each entry needs exactly three elements, of which only the first (the key returned on a
        // match) and the third (the pattern) are read here. The second may be of any type.
        if (!e.is_array() || e.size() != 3 || !e[0].is_string() || !e[2].is_string())
            throw std::runtime_error("SATELLITE_TAKIMLAR girdisi üç öğeli değil");
        list->emplace_back(e[0].get<std::string>(), compile(e[2].get<std::string>()));
    }
    // The lock is taken again only after compiling, so slow patterns do not block other readers.
    // Two threads that miss at the same time may both compile and insert equal tables; the search
    // then finds the one nearer the front, and the limit of four still holds.
    std::lock_guard lk(c.mutex);
    c.groups.emplace_front(takimlar, list);
    while (c.groups.size() > 4) c.groups.pop_back();
    return list;
}

namespace {

// Returns a copy of the expression, so clearing the cache later does not affect a caller still
// matching with it. QRegularExpression is implicitly shared, which keeps that copy cheap.
QRegularExpression single_pattern(const std::string& pattern) {
    PatternCache& c = patterns();
    std::lock_guard lk(c.mutex);
    if (auto it = c.single.find(pattern); it != c.single.end()) return it->second;
    QRegularExpression re = compile(pattern);
    // The test comes before the insertion, so the map can reach 65 entries. The next unknown
    // pattern then empties it and starts again with one.
    if (c.single.size() > 64) c.single.clear();
    c.single.emplace(pattern, re);
    return re;
}

Json required_setting(const char* key) {
    auto v = config::get(key);
    if (!v) throw std::runtime_error(std::string("ayar yok: ") + key);
    return *v;
}

// `ok` tells a failure from an empty file, since both return an empty string. The error is checked
// again after readAll, which returns what it got even when the read broke off; a partial file must
// not be taken for a whole one.
std::string read_file_bytes(const std::string& path, bool& ok) {
    QFile f(QString::fromStdString(path));
    ok = f.open(QIODevice::ReadOnly);
    if (!ok) return {};
    const QByteArray b = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        ok = false;
        return {};
    }
    return b.toStdString();
}

bool valid_utf8(const std::string& bytes) {
    // Calling the decoder only returns a lazy object; the conversion to QString is what runs the
    // decoding. Without it hasError would have nothing to report.
    QStringDecoder dec(QStringDecoder::Utf8);
    (void)QString(dec(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))));
    return !dec.hasError();
}

// A JSON value of a UTF-8 file, or nothing.
std::optional<Json> read_json_file(const std::string& path) {
    // Missing file, failed read, bad UTF-8 and bad JSON all end as nothing, so callers treat a
    // damaged file just like an absent one.
    bool ok = false;
    const std::string bytes = read_file_bytes(path, ok);
    if (!ok || !valid_utf8(bytes)) return std::nullopt;
    Json v = json_text::try_loads(bytes);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

}  // namespace

// ---- records ----

std::optional<ElementSetRecord> read_element_set(const Json& omm) {
    // Has three outcomes that _build_satrecs treats differently: a record is used, nothing is
    // skipped silently, and an exception is counted as a failed set.
    if (!omm.is_object()) throw std::runtime_error("öğe kümesi nesne değil");
    ElementSetRecord e;
    // A missing id becomes 0 and then takes the same path as any other value that does not count
    // as true: no record and no error.
    const Json id = omm.contains("NORAD_CAT_ID") ? omm["NORAD_CAT_ID"] : Json(0);
    if (!values::truthy(id)) return std::nullopt;
    double n = 0;
    if (id.is_number_integer()) {
        n = static_cast<double>(id.get<long long>());
    } else if (id.is_number_float()) {
        n = id.get<double>();
    } else if (id.is_string()) {
        const std::string t = values::ascii_trim(id.get<std::string>());
        if (t.empty() || t.find_first_not_of("+-0123456789") != std::string::npos || t.find_first_of("0123456789") == std::string::npos)
            throw std::runtime_error("NORAD_CAT_ID tam sayı değil");
        try {
            n = static_cast<double>(std::stoll(t));
        } catch (const std::exception&) {
            throw std::runtime_error("NORAD_CAT_ID aralık dışında");
        }
    } else {
        throw std::runtime_error("NORAD_CAT_ID tam sayı değil");
    }
    // Integer, float and text ids all meet here as a double, which holds the permitted range
    // exactly. A float id of 25544.0 passes, 25544.5 does not.
    if (!std::isfinite(n) || n != std::floor(n)) throw std::runtime_error("NORAD_CAT_ID tam sayı değil");
    // The range is checked before the cast, because converting a double that does not fit into
    // long is undefined, and long has 32 bits on some platforms. 2147483647 is the largest signed
    // 32-bit value.
    if (n < 1 || n > 2147483647.0) throw std::runtime_error("NORAD_CAT_ID aralık dışında");
    e.norad_cat_id = static_cast<long>(n);

    // Unlike the other texts, an EPOCH of the wrong type does not throw here. The table build
    // reads the epoch from the JSON itself and rejects the set there, with a warning naming the
    // satellite.
    e.epoch = omm.contains("EPOCH") && omm["EPOCH"].is_string() ? omm["EPOCH"].get<std::string>() : std::string();
    // Remembers whether the key was there, which the value alone cannot tell once a missing mean
    // motion has become 0. The period calculation in _build_satrecs treats the two cases
    // differently.
    e.mean_motion_given = omm.contains("MEAN_MOTION");
    e.mean_motion = number_field(omm, "MEAN_MOTION", 0.0);
    e.eccentricity = number_field(omm, "ECCENTRICITY", 0.0);
    e.inclination = number_field(omm, "INCLINATION", 0.0);
    e.ra_of_asc_node = number_field(omm, "RA_OF_ASC_NODE", 0.0);
    e.arg_of_pericenter = number_field(omm, "ARG_OF_PERICENTER", 0.0);
    e.mean_anomaly = number_field(omm, "MEAN_ANOMALY", 0.0);
    e.bstar = number_field(omm, "BSTAR", 0.0);
    e.object_name = text_field(omm, "OBJECT_NAME");
    e.object_id = text_field(omm, "OBJECT_ID");
    return e;
}

// The order of the assignments is part of the contract: lat, lon, alt and speed must stay next to
// each other, with orbit straight after them, because _prepare_record_text cuts the serialised
// text at those two places. The rounding digits must also match those in satellite_record_text.
Json SatelliteRecord(const PropagatorRecord& rec, double lat, double lon, double alt, double speed) {
    Json r = Json::object();
    r["id"] = rec.norad_id;
    r["name"] = rec.name;
    r["lat"] = values::round_half_even(lat, 4);
    r["lon"] = values::round_half_even(lon, 4);
    r["alt"] = values::round_half_even(alt, 1);
    r["speed"] = values::round_half_even(speed, 2);
    r["orbit"] = upper_class(rec.orbit_class);
    r["incl"] = values::round_half_even(rec.inclination, 1);
    r["period"] = values::round_half_even(rec.period_min, 1);
    r["ecc"] = values::round_half_even(rec.eccentricity, 5);
    r["intl"] = rec.intl_des;
    r["takim"] = rec.takim;
    return r;
}

// Serialises the unchanging part of a record once, so that a tick only has to insert four numbers.
// It must run after every other field of the record is set; a field changed later would not show
// in the stored text.
void _prepare_record_text(PropagatorRecord& rec) {
    json_text::Style raw;
    raw.ensure_ascii = false;
    // The record with placeholders, cut around the four numbers of the run.
    const std::string full = json_text::dumps(SatelliteRecord(rec, 0.0, 0.0, 0.0, 0.0), raw);
    const std::string lat_key = "\"lat\": ";
    const std::string after = ", \"orbit\": ";
    // A name containing the text of this key cannot be hit by mistake, since its quotes are
    // escaped in the JSON. The head ends right after "lat": and the tail starts at the comma
    // before "orbit".
    const auto a = full.find(lat_key);
    const auto b = full.find(after, a);
    rec._text_head = full.substr(0, a + lat_key.size());
    rec._text_tail = full.substr(b);
}

// Builds the same text as dumping SatelliteRecord with these numbers, but by joining the stored
// head, the four values and the stored tail. _prepare_record_text must have filled the record
// first.
std::string satellite_record_text(const PropagatorRecord& rec, double lat, double lon, double alt, double speed) {
    const double vals[4] = {values::round_half_even(lat, 4), values::round_half_even(lon, 4),
                            values::round_half_even(alt, 1), values::round_half_even(speed, 2)};
    // NaN and infinity have no form in JSON, and one of them would spoil the whole list of its
    // class. The exception drops just this satellite, since propagate_slice catches it.
    for (double v : vals)
        if (!std::isfinite(v)) throw std::runtime_error("sonlu olmayan konum");
    std::string out;
    // The fixed labels between the numbers take 29 characters, so the 80 leave 51 for the four
    // numbers themselves and the string normally grows no further.
    out.reserve(rec._text_head.size() + rec._text_tail.size() + 80);
    out += rec._text_head;
    out += json_text::repr(vals[0]);
    out += ", \"lon\": ";
    out += json_text::repr(vals[1]);
    out += ", \"alt\": ";
    out += json_text::repr(vals[2]);
    out += ", \"speed\": ";
    out += json_text::repr(vals[3]);
    out += rec._text_tail;
    return out;
}

Json OrbitPathRecord(long norad_id, const PropagatorRecord& rec, const std::vector<OrbitPathPoint>& points) {
    Json pts = Json::array();
    for (const auto& p : points) {
        Json o = Json::object();
        o["lat"] = values::round_half_even(p.lat, 3);
        o["lon"] = values::round_half_even(p.lon, 3);
        o["alt"] = values::round_half_even(p.alt, 1);
        pts.push_back(std::move(o));
    }
    Json r = Json::object();
    r["norad_id"] = norad_id;
    r["name"] = rec.name;
    r["orbit_class"] = upper_class(rec.orbit_class);
    r["period_min"] = values::round_half_even(rec.period_min, 1);
    r["points"] = std::move(pts);
    return r;
}

// ---- epoch, time and geodesy ----

namespace {

// Reads exactly `count` digits. The position moves only on success, while `out` may already hold a
// partial number after a failure, so callers must not use it then.
bool read_digits(const std::string& s, std::size_t& i, int count, int& out) {
    if (i + count > s.size()) return false;
    out = 0;
    for (int k = 0; k < count; ++k) {
        const char c = s[i + k];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    i += count;
    return true;
}

struct EpochParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0;
    // Seconds east of UTC: +03:00 is 10800. It has to be subtracted from the local time to get
    // UTC.
    int offset_s = 0;
};

// Month and day bounds are checked before the month indexes the table. The time fields need no
// lower bound because read_digits cannot produce a negative number. A leap second written as :60
// is refused. By the century rule 2000 is a leap year and 1900 is not.
bool valid_date(const EpochParts& p) {
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (p.year < 1 || p.month < 1 || p.month > 12 || p.day < 1) return false;
    int dim = mdays[p.month - 1];
    const bool leap = (p.year % 4 == 0 && p.year % 100 != 0) || p.year % 400 == 0;
    if (p.month == 2 && leap) dim = 29;
    return p.day <= dim && p.hour <= 23 && p.minute <= 59 && p.second <= 59;
}

// Accepts two forms, told apart by the letter T. With T, minutes, seconds, fraction and offset are
// optional, so "2024-05-01T12" is valid. Without it the text must be exactly "YYYY-MM-DD
// HH:MM:SS", with no fraction or offset. Without an offset the time counts as UTC.
std::optional<EpochParts> parse_epoch(std::string s) {
    EpochParts p;
    std::size_t i = 0;
    const bool iso = s.find('T') != std::string::npos;
    if (iso) {
        std::string r;
        for (char c : s) {
            // Z is rewritten as a zero offset, so the one offset branch further down handles both
            // spellings.
            if (c == 'Z')
                r += "+00:00";
            else
                r += c;
        }
        s = r;
    }
    // The order of the conditions matters: each bounds check stands before the s[i++] it protects,
    // and short-circuiting keeps the index from running past the end.
    if (!read_digits(s, i, 4, p.year) || i >= s.size() || s[i++] != '-' || !read_digits(s, i, 2, p.month) ||
        i >= s.size() || s[i++] != '-' || !read_digits(s, i, 2, p.day))
        return std::nullopt;
    if (i >= s.size() || s[i] != (iso ? 'T' : ' ')) return std::nullopt;
    ++i;
    if (!read_digits(s, i, 2, p.hour)) return std::nullopt;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!read_digits(s, i, 2, p.minute)) return std::nullopt;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!read_digits(s, i, 2, p.second)) return std::nullopt;
        } else if (!iso) {
            return std::nullopt;
        }
    } else if (!iso) {
        return std::nullopt;
    }
    if (iso && i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        int digits = 0;
        int micro = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Digits after the sixth are read but dropped, not rounded: ".123456789" gives 123456
            // microseconds.
            if (digits < 6) micro = micro * 10 + (s[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction up to microseconds: ".5" is read as 5 and multiplied by ten five
        // times, giving 500000.
        for (int k = digits; k < 6; ++k) micro *= 10;
        p.micro = micro;
    }
    if (iso && i < s.size() && (s[i] == '+' || s[i] == '-')) {
        const int sign = s[i] == '-' ? -1 : 1;
        ++i;
        int oh = 0, om = 0, os = 0;
        if (!read_digits(s, i, 2, oh)) return std::nullopt;
        // The colon is optional, so "+03:00" and "+0300" give the same offset.
        if (i < s.size() && s[i] == ':') ++i;
        if (!read_digits(s, i, 2, om)) return std::nullopt;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!read_digits(s, i, 2, os)) return std::nullopt;
        }
        if (oh > 23 || om > 59 || os > 59) return std::nullopt;
        p.offset_s = sign * (oh * 3600 + om * 60 + os);
    }
    // Anything left over makes the whole text invalid, so trailing characters are never silently
    // ignored.
    if (i != s.size()) return std::nullopt;
    if (!valid_date(p)) return std::nullopt;
    return p;
}

// Days from 0000-03-01 of a proleptic Gregorian date, in whole numbers only.
long long civil_days(int y, int m, int d) {
    // January and February are counted with the year before, which puts the leap day at the very
    // end of the counting year and lets one formula serve all months. For example, 31 December
    // 1949 is day 305 of its counting year and 1 January 1950 day 306, so they differ by one.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

}  // namespace

std::optional<EpochDays> _epoch_days(const Json& epoch_str) {
    if (!epoch_str.is_string()) return std::nullopt;
    const auto parts = parse_epoch(epoch_str.get<std::string>());
    if (!parts) return std::nullopt;
    // Whole days and microseconds of the day stay integers: a Julian date in one
    // double keeps only about 40 µs.
    constexpr long long kMicroPerDay = 86400LL * 1000000LL;
    // Day 0 is 31 December 1949, the reference date from which sgp4init expects its epoch.
    long long days = civil_days(parts->year, parts->month, parts->day) - civil_days(1949, 12, 31);
    // The offset is applied: the fields give local time, the epoch is UTC.
    long long micro = ((parts->hour * 60LL + parts->minute) * 60LL + parts->second - parts->offset_s) * 1000000LL +
                      parts->micro;
    // Division rounded down, because the offset can push the time into the day before. 01:00 at
    // +03:00 is -7200 s: the carry is -1 and 79200 s remain, which is 22:00 UTC of the previous
    // day. Plain integer division would give 0 and leave a negative fraction. A negative offset
    // can carry forward the same way.
    const long long carry = micro >= 0 ? micro / kMicroPerDay : -((-micro + kMicroPerDay - 1) / kMicroPerDay);
    days += carry;
    micro -= carry * kMicroPerDay;
    return EpochDays{days, static_cast<double>(micro) / static_cast<double>(kMicroPerDay)};
}

// An unreadable epoch gives 0.0, which is also the true value of 31 December 1949, 00:00 UTC. A
// caller that must tell the two apart has to use _epoch_days.
double _epoch_to_jdsatepoch(const Json& epoch_str) {
    const auto e = _epoch_days(epoch_str);
    return e ? static_cast<double>(e->days) + e->fraction : 0.0;
}

// Returns the sidereal angle in radians from 0 up to one full turn.
double _gmst_from_jd(double jd, double fr) {
    // Subtracting the reference date before adding the fraction keeps the small digits, which a
    // sum with the full Julian date would lose. At jd 2451545.0 with fr 0, T is 0 and theta
    // 67310.54841 s, or about 280.46 degrees.
    const double T = ((jd - 2451545.0) + fr) / 36525.0;
    const double theta = 67310.54841 + (3155760000.0 + 8640184.812866) * T + 0.093104 * T * T - 6.2e-6 * T * T * T;
    return values::floor_mod(theta, 86400.0) / 86400.0 * 2 * kPi;
}

// First turns the inertial position about the z axis by the sidereal angle, then solves for
// latitude and height on the ellipsoid. `gmst` must belong to the same moment as the position, or
// the longitude is off by the Earth's rotation in between. Longitude comes from atan2 and lies
// within -180 to 180 degrees.
Geodetic _eci_to_geodetic(double x, double y, double z, double gmst) {
    const double c = std::cos(gmst), s = std::sin(gmst);
    const double xe = c * x + s * y;
    const double ye = -s * x + c * y;
    const double lon = std::atan2(ye, xe);
    const double p = std::sqrt(xe * xe + ye * ye);
    double lat = std::atan2(z, p * (1 - _E2));
    // Latitude and the curvature radius N depend on each other, so a fixed five rounds refine the
    // first guess. N is computed once more after the loop, because the height needs the value for
    // the final latitude.
    for (int i = 0; i < 5; ++i) {
        const double sl = std::sin(lat);
        const double N = _A_EARTH / std::sqrt(1 - _E2 * sl * sl);
        lat = std::atan2(z + _E2 * N * sl, p);
    }
    const double sl = std::sin(lat);
    const double N = _A_EARTH / std::sqrt(1 - _E2 * sl * sl);
    double h;
    // Near a pole both p and the cosine go towards zero and their quotient becomes meaningless, so
    // the height is taken from z there.
    if (std::fabs(std::cos(lat)) > 1e-10)
        h = p / std::cos(lat) - N;
    else
        h = std::fabs(z) - N * (1 - _E2);
    return {lat * 180.0 / kPi, lon * 180.0 / kPi, h};
}

// Splitting with floor keeps the fraction non-negative even before 1970. With `whole_seconds` the
// fraction is dropped, though a carry from rounding still counts.
sgp4::JulianDate julian_of_unix(double unix_s, bool whole_seconds) {
    double secs = std::floor(unix_s);
    long long micro = std::llround((unix_s - secs) * 1e6);
    // Rounding can fill up the second: a fraction of 0.9999996 becomes 1000000 microseconds, which
    // must move into the seconds.
    if (micro >= 1000000) {
        secs += 1;
        micro -= 1000000;
    }
    const QDateTime t = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(secs), Qt::UTC);
    const QDate d = t.date();
    const QTime tm = t.time();
    double sec = tm.second();
    if (!whole_seconds) sec += micro / 1e6;
    return sgp4::jday(d.year(), d.month(), d.day(), tm.hour(), tm.minute(), sec);
}

// ---- orbit classes and constellations ----

std::string _classify_orbit(double mean_motion, double eccentricity) {
    // Written as a negated comparison so that NaN lands here as well as zero and negative values;
    // it also guards the division below.
    if (!(mean_motion > 0)) return "leo";
    const double period = 1440.0 / mean_motion;
    const double r = period * 60 / (2 * kPi);
    // Kepler's third law gives the semi-major axis from the period. With 1.0027 revolutions a day
    // the period is about 1436 minutes and the axis about 42164 km, so the height is near 35786 km
    // and the class is geo.
    const double a = std::pow(_MU * (r * r), 0.3333333333333333);
    const double height = a - _A_EARTH;
    // Eccentricity is tested before height, so a strongly elongated orbit is heo whatever its mean
    // height. A near-circular orbit at 37786 km or above also ends as heo, by the last line.
    if (eccentricity > 0.25) return "heo";
    if (height < 2000) return "leo";
    if (height < 33786) return "meo";
    if (height < 37786) return "geo";
    return "heo";
}

bool _aralikta(std::optional<double> deger, const Json& aralik) {
    // A missing value is simply outside every range, and the range itself is not even checked
    // then. Both ends of a range are inclusive.
    if (!deger) return false;
    if (!aralik.is_array() || aralik.size() < 2) throw std::runtime_error("aralık iki öğeli değil");
    const auto lo = values::to_double(aralik[0]);
    const auto hi = values::to_double(aralik[1]);
    if (!lo || !hi) throw std::runtime_error("aralık sayı değil");
    return *lo <= *deger && *deger <= *hi;
}

namespace {

// The three settings of the constellation rules, read together.
struct TakimAyarlari {
    std::optional<Json> takimlar, imzalar, diger;
    // Reads without judging: a setting that is absent stays empty here, and `ayar` throws only
    // when a rule really needs it. A satellite matched by its name therefore does not need the
    // other two settings.
    static TakimAyarlari oku() {
        return {config::get("SATELLITE_TAKIMLAR"), config::get("SATELLITE_TAKIM_YORUNGE_IMZALARI"),
                config::get("SATELLITE_TAKIM_DIGER")};
    }
};

const Json& ayar(const std::optional<Json>& v, const char* key) {
    if (!v) throw std::runtime_error(std::string("ayar yok: ") + key);
    return *v;
}

// Tries the rules in a fixed order: name patterns, then orbit signatures, then the catch-all key.
// The mean motion in revolutions per day is what the table build passes as `tur_gun`. A malformed
// signature throws only for satellites that get as far as the faulty part.
std::string takim_bul_with(const TakimAyarlari& ayarlar, const std::optional<std::string>& ad,
                           std::optional<double> tur_gun, std::optional<double> egim,
                           std::optional<double> eksantriklik) {
    // The name is trimmed and upper-cased before matching, so a case-sensitive pattern has to be
    // written in capitals. A missing name is matched as empty text.
    const QString text = ad ? QString::fromStdString(values::strip(*ad)).toUpper() : QString();

    for (const auto& [key, re] : *_takim_desenleri(ayar(ayarlar.takimlar, "SATELLITE_TAKIMLAR")))
        if (re.match(text).hasMatch()) return key;

    const Json& imzalar = ayar(ayarlar.imzalar, "SATELLITE_TAKIM_YORUNGE_IMZALARI");
    if (!imzalar.is_object()) throw std::runtime_error("SATELLITE_TAKIM_YORUNGE_IMZALARI eşlem değil");
    for (auto it = imzalar.begin(); it != imzalar.end(); ++it) {
        const Json& imza = it.value();
        if (!imza.is_object() || !imza.contains("ad") || !imza["ad"].is_string())
            throw std::runtime_error("yörünge imzasında ad yok: " + it.key());
        if (!single_pattern(imza["ad"].get<std::string>()).match(text).hasMatch()) continue;
        // The exclusion pattern is optional and wins over the name match above: a satellite that
        // fits both is not given this signature, though a later one may still take it.
        if (imza.contains("haric") && imza["haric"].is_string() && !imza["haric"].get<std::string>().empty() &&
            single_pattern(imza["haric"].get<std::string>()).match(text).hasMatch())
            continue;
        if (!imza.contains("tur_gun")) throw std::runtime_error("yörünge imzasında tur_gun yok: " + it.key());
        if (!_aralikta(tur_gun, imza["tur_gun"])) continue;
        if (!imza.contains("egim_derece")) throw std::runtime_error("yörünge imzasında egim_derece yok: " + it.key());
        if (!_aralikta(egim, imza["egim_derece"])) continue;
        // Without a known eccentricity the upper limit cannot be verified, so the signature does
        // not apply.
        if (!eksantriklik) continue;
        if (!imza.contains("eksantriklik_azami"))
            throw std::runtime_error("yörünge imzasında eksantriklik_azami yok: " + it.key());
        const auto emax = values::to_double(imza["eksantriklik_azami"]);
        if (!emax) throw std::runtime_error("eksantriklik_azami sayı değil: " + it.key());
        if (*eksantriklik <= *emax) return it.key();
    }

    const Json& diger = ayar(ayarlar.diger, "SATELLITE_TAKIM_DIGER");
    if (!diger.is_array() || diger.empty() || !diger[0].is_string())
        throw std::runtime_error("SATELLITE_TAKIM_DIGER anahtarı yok");
    return diger[0].get<std::string>();
}

}  // namespace

std::string takim_bul(const std::optional<std::string>& ad, std::optional<double> tur_gun, std::optional<double> egim,
                      std::optional<double> eksantriklik) {
    return takim_bul_with(TakimAyarlari::oku(), ad, tur_gun, egim, eksantriklik);
}

// ---- the feed ----

OrbitFeed::OrbitFeed(std::optional<std::string> cache_dir_arg, std::optional<double> ttl, std::optional<int> interval,
                     std::optional<std::string> url)
    : QObject(nullptr) {
    if (ttl) {
        cache_ttl_hours = *ttl;
    } else {
        const auto v = values::to_double(required_setting("SATELLITE_CACHE_TTL_HOURS"));
        if (!v) throw std::runtime_error("SATELLITE_CACHE_TTL_HOURS sayı değil");
        cache_ttl_hours = *v;
    }
    long long iv = 0;
    if (interval) {
        iv = *interval;
    } else {
        const auto v = config::clamped_whole(required_setting("SATELLITE_UPDATE_INTERVAL_SEC"));
        if (!v) throw std::runtime_error("SATELLITE_UPDATE_INTERVAL_SEC tam sayı değil");
        iv = *v;
    }
    // A timer of 0 s would spin the thread; 1 s is the shortest period.
    if (iv < 1) {
        log().warning("Uydu güncelleme aralığı " + std::to_string(iv) + " sn geçersiz; 1 sn kullanılıyor");
        iv = 1;
    }
    // The interval is later multiplied by 1000 into an int of milliseconds. The limit of 2147483
    // s, a little under 25 days, keeps that product from overflowing.
    update_interval_sec = static_cast<int>(std::min<long long>(iv, std::numeric_limits<int>::max() / 1000));
    server_url = url;
    if (cache_dir_arg && !cache_dir_arg->empty())
        cache_dir = *cache_dir_arg;
    else
        cache_dir = config::get_app_dir() + "/_data/satellites";
    clock = system_now;
    if (!QDir().mkpath(QString::fromStdString(cache_dir)))
        throw std::runtime_error("Uydu cache klasörü oluşturulamadı: " + cache_dir);
    // The feed has a pool of its own, so waitForDone in the destructor waits for the feed's slices
    // alone and not for unrelated work. The size is the number of processor threads, kept between
    // 1 and 8.
    _pool = std::make_unique<QThreadPool>();
    _pool->setMaxThreadCount(std::max(1, std::min(QThread::idealThreadCount(), 8)));
}

OrbitFeed::~OrbitFeed() {
    _running = false;
    if (_pool) _pool->waitForDone();
}

void OrbitFeed::set_worker_threads(int n) { _pool->setMaxThreadCount(std::max(1, n)); }
int OrbitFeed::worker_threads() const { return _pool->maxThreadCount(); }

// Hands out a snapshot: the lock covers only the copy of the pointer. A rebuild swaps in a new
// table, while a reader keeps the old one alive and unchanged for as long as it holds the pointer.
std::shared_ptr<const SatTable> OrbitFeed::table() const {
    std::lock_guard lk(_table_lock);
    return _satrecs;
}

// The test of _running and the emit share one lock with stop_fetching, so a message from a running
// load cannot appear after the "stopped" status. A directly connected slot runs while this lock is
// held. The result tells whether the text was sent.
bool OrbitFeed::_emit_status(const QString& text) {
    std::lock_guard lk(_emit_lock);
    if (!_running) return false;
    Q_EMIT status_changed(text);
    return true;
}

bool OrbitFeed::_emit_error(const QString& text) {
    std::lock_guard lk(_emit_lock);
    if (!_running) return false;
    Q_EMIT error(text);
    return true;
}

void OrbitFeed::start_fetching() {
    {
        std::lock_guard lk(_emit_lock);
        _start_seen = true;
        if (_stop_requested) {  // stopped before this start ran
            _stop_requested = false;
            return;
        }
        // Every start gets a fresh flag, because a stop leaves the old one set for good and would
        // end the next download at once. An earlier download keeps its own flag through its shared
        // pointer.
        _cancel = std::make_shared<std::atomic<bool>>(false);
        _running = true;
        Q_EMIT status_changed(QStringLiteral("Uydu verisi yükleniyor..."));
    }
    log().info("Orbit feed başlatıldı");
    bool loaded = false;
    try {
        _load_tle_data();
        loaded = true;
    } catch (...) {
        const std::string msg = "TLE yükleme hatası: " + guard::current_what();
        log().error(msg);
        log().debug("yükleme yığını: " + msg);
        _emit_error(QString::fromStdString(msg));
    }
    if (!loaded) return;
    if (_satellites.empty()) {
        _emit_error(QStringLiteral("Uydu verisi bulunamadı"));
        return;
    }
    // A stop during the load ends the start quietly: no counts, no timer.
    if (!_running) return;

    bool built = guard::run("Uydu takibi hatası: ", [&] {
        // The table must be in place before the counts and the first tick, as both read it through
        // table().
        _build_satrecs();
        const Json counts = takim_sayilarini_hesapla();
        std::lock_guard lk(_emit_lock);
        if (_running) Q_EMIT takim_sayilari(QString::fromStdString(json_text::dumps(counts)));
    }, &log(), [&](const std::string& what) { _emit_error(QString::fromStdString("Uydu takibi hatası: " + what)); });
    if (!built || !_running) return;

    // The first positions go out at once; otherwise nothing would be shown until a whole interval
    // had passed.
    _on_tick();
    if (!_running) return;

    guard::run("Uydu takibi hatası: ", [&] {
        // The timer is made here, on the thread that runs the feed, since a QTimer has to be
        // started and stopped on its own thread. It is absent on the first start and after a stop;
        // a second start without a stop reuses it, so the slot is not connected twice.
        if (!_position_timer) {
            _position_timer = new QTimer(this);
            connect(_position_timer, &QTimer::timeout, this, &OrbitFeed::_on_tick);
        }
        _position_timer->setInterval(update_interval_sec * 1000);
        _position_timer->start();
        _emit_status(QString("Uydu takibi aktif (%1 uydu)").arg(_satellites.size()));
    }, &log(), [&](const std::string& what) { _emit_error(QString::fromStdString("Uydu takibi hatası: " + what)); });
}

// A failure in one tick is reported as an error and leaves the timer alone, so the next tick tries
// again.
void OrbitFeed::_on_tick() {
    guard::run("Uydu konum hatası: ", [&] { _propagate_and_emit(); }, &log(),
               [&](const std::string& what) { _emit_error(QString::fromStdString("Uydu konum hatası: " + what)); });
}

// Can be called from another thread while the worker is busy loading: the flags take effect
// immediately, whereas a queued call would wait until the load was over.
void OrbitFeed::stop_fetching() {
    {
        std::lock_guard lk(_emit_lock);
        // Only a stop before the first start holds that start back; a stopped feed
        // can still be started again.
        if (!_start_seen) _stop_requested = true;
        _running = false;
        _cancel->store(true);  // a download under way ends now
        // Queued because the timer may only be touched on the feed's own thread, which may not be
        // this one.
        QMetaObject::invokeMethod(this, "_do_stop_timer", Qt::QueuedConnection);
        // Emitted directly, since _emit_status would drop the text now that _running is false.
        Q_EMIT status_changed(QStringLiteral("Uydu takibi durduruldu"));
    }
    log().info("Orbit feed durduruldu");
}

// Runs on the feed's thread. Clearing the pointer makes the next start build a new timer, and
// deleteLater leaves the object valid until control is back in the event loop.
void OrbitFeed::_do_stop_timer() {
    if (!_position_timer) return;
    _position_timer->stop();
    _position_timer->deleteLater();
    _position_timer = nullptr;
}

// Tries the sources in turn: a cache younger than the time to live, the server, then the cache at
// any age. It throws only when none of them yields a list, with the collected reasons joined into
// one message.
void OrbitFeed::_load_tle_data() {
    const std::string cache_file = cache_dir + "/active.json";
    const std::string meta_file = cache_dir + "/cache_meta.json";
    const CacheRead cached = _read_cache(cache_file, meta_file);
    const bool have_cache = cached.list && !cached.list->empty();

    if (have_cache && cached.age_hours && *cached.age_hours < cache_ttl_hours) {
        log().info("Uydu TLE: cache'ten yükleniyor (" + values::format_fixed(*cached.age_hours, 1) + "h)");
        _satellites = *cached.list;
        _emit_status(QString("Cache'ten %1 uydu yüklendi").arg(_satellites.size()));
        return;
    }

    std::vector<std::string> errors;
    if (server_url && !server_url->empty()) {
        try {
            const std::string server_tle_url = *server_url + "/data/celestrak/tle_active.json";
            log().info("Uydu TLE: VOV Sunucudan indiriliyor...");
            _emit_status(QStringLiteral("VOV Sunucudan TLE indiriliyor..."));
            const auto timeout = values::to_double(required_setting("SATELLITE_SERVER_TIMEOUT"));
            if (!timeout) throw std::runtime_error("SATELLITE_SERVER_TIMEOUT sayı değil");
            std::shared_ptr<std::atomic<bool>> cancel;
            {
                // The pointer is copied under the lock because start_fetching replaces it under
                // the same lock.
                std::lock_guard lk(_emit_lock);
                cancel = _cancel;
            }
            auto [sats, body] = _fetch_url(server_tle_url, *timeout, cancel);
            // The list is replaced only after the download has been fully checked and parsed, so a
            // failure leaves the previous one as it was.
            _satellites = std::move(sats);
            log().info("VOV Sunucu: " + std::to_string(_satellites.size()) + " uydu indirildi");
            // A download that cannot be cached is still the newest list.
            try {
                _save_cache(cache_file, meta_file, body);
            } catch (const std::exception& e) {
                log().warning(std::string("Uydu TLE cache yazılamadı: ") + e.what());
            }
            return;
        } catch (const std::exception& e) {
            errors.push_back(std::string("VOV Sunucu: ") + e.what());
            log().warning(std::string("VOV Sunucu TLE başarısız, fallback: ") + e.what());
        }
    } else {
        errors.push_back("sunucu adresi tanımlı değil");
    }

    if (have_cache) {
        const double age = cached.age_hours ? *cached.age_hours : std::numeric_limits<double>::infinity();
        log().warning("Tüm TLE kaynakları başarısız; bayat cache kullanılıyor (" + values::format_fixed(age, 1) +
                      "h, " + std::to_string(cached.list->size()) + " uydu)");
        _satellites = *cached.list;
        _emit_status(QString::fromStdString("Çevrimdışı: " + values::format_fixed(age, 0) + " saatlik cache'ten " +
                                            std::to_string(_satellites.size()) + " uydu"));
        return;
    }
    std::string joined;
    for (std::size_t i = 0; i < errors.size(); ++i) joined += (i ? "; " : "") + errors[i];
    throw std::runtime_error("TLE alınamadı \u2014 " + joined);
}

// A missing, damaged or empty list gives an empty result, whatever the meta file says. Otherwise
// both the list and an age are set, so callers need no further source for the age.
OrbitFeed::CacheRead OrbitFeed::_read_cache(const std::string& cache_file, const std::string& meta_file) const {
    CacheRead out;
    const auto list = read_json_file(cache_file);
    if (!list || !list->is_array() || list->empty()) return out;
    const double now = clock();
    std::optional<double> age;
    if (const auto meta = read_json_file(meta_file); meta && meta->is_object()) {
        // Zero stands for "no usable stamp", whether the key is missing, not a finite number or a
        // boolean. The age then comes from the file's modification time, and if that is unknown
        // too it is infinite, which makes the cache a last resort only.
        double ts = 0;
        if (meta->contains("active")) {
            const auto v = values::to_finite((*meta)["active"]);
            ts = v && !(*meta)["active"].is_boolean() ? *v : 0.0;
        }
        if (ts != 0) age = (now - ts) / 3600.0;
    }
    if (!age) {
        const QFileInfo fi(QString::fromStdString(cache_file));
        const QDateTime m = fi.lastModified();
        if (m.isValid())
            age = (now - m.toMSecsSinceEpoch() / 1000.0) / 3600.0;
        else
            age = std::numeric_limits<double>::infinity();
    }
    out.list = *list;
    out.age_hours = age;
    return out;
}

// Returns the parsed list together with the exact text received, so the cache stores the served
// bytes and not a re-encoded version.
std::pair<Json, std::string> OrbitFeed::_fetch_url(const std::string& url, double timeout,
                                                   std::shared_ptr<const std::atomic<bool>> cancel) const {
    http_opener::Request req;
    req.url = url;
    const Json ua = required_setting("HTTP_USER_AGENT");
    req.headers = {{"User-Agent", values::text_of(ua)}, {"Accept", "application/json"}};
    req.timeout_s = timeout;
    req.max_body = MAX_BODY_BYTES;  // read no further than the limit, raw or inflated
    // The opener gets the shared flag itself, so a stop from another thread can end the transfer
    // while this call is still blocked in it.
    req.cancel = std::move(cancel);
    const auto too_big = [] { return std::runtime_error("yanıt 64 MiB sınırını aşıyor"); };
    http_opener::Response res;
    try {
        res = http_opener::open(req);
    } catch (const http_opener::URLError& e) {
        using K = http_opener::URLError::Kind;
        // The opener's own words for a body cut at the limit, raw or inflated.
        if ((e.kind() == K::Protocol || e.kind() == K::Decode) && e.reason().find("sınırı aşıyor") != std::string::npos)
            throw too_big();
        throw;
    }
    // The size is tested again on the finished body, so the limit does not rest on the opener
    // alone.
    if (res.body.size() > MAX_BODY_BYTES) throw too_big();
    const std::string body = res.body.toStdString();
    if (!valid_utf8(body)) throw std::runtime_error("yanıt geçerli UTF-8 değil");
    return {_parse_tle_body(body), body};
}

Json OrbitFeed::_parse_tle_body(const std::string& body) {
    Json v = json_text::loads(body);
    if (!v.is_array()) throw std::runtime_error("yanıt JSON listesi değil");
    // An empty list counts as a failed download. Otherwise it would overwrite a good cache and
    // leave nothing to fall back on.
    if (v.empty()) throw std::runtime_error("boş liste döndü (kaynakta veri yok)");
    return v;
}

// The list is written first and its time stamp after it. If the stamp cannot be updated, the new
// list keeps an older stamp or falls back to its file time, which at worst causes another
// download.
void OrbitFeed::_save_cache(const std::string& cache_file, const std::string& meta_file, const std::string& body) const {
    // The temporary file lies next to the target, because a rename works in one step only within
    // one file system.
    const QString tmp = QString::fromStdString(cache_file + ".tmp");
    {
        QFile f(tmp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cache yazılamadı: " + f.errorString().toStdString());
        // The flush belongs to the test: a buffered write can report success although the disk is
        // full. The half-written file is removed and the old cache stays in place.
        if (f.write(body.data(), static_cast<qint64>(body.size())) != static_cast<qint64>(body.size()) || !f.flush()) {
            const std::string why = f.errorString().toStdString();
            f.close();
            QFile::remove(tmp);
            throw std::runtime_error("cache yazılamadı: " + why);
        }
        f.close();
    }
    // rename(2) replaces the old file in one step.
    if (std::rename(tmp.toLocal8Bit().constData(), QString::fromStdString(cache_file).toLocal8Bit().constData()) != 0) {
        QFile::remove(tmp);
        throw std::runtime_error("cache dosyası değiştirilemedi: " + cache_file);
    }
    Json meta = Json::object();
    // Existing entries of the meta file are kept, and only "active" is replaced. An unreadable
    // file is started afresh.
    if (const auto m = read_json_file(meta_file); m && m->is_object()) meta = *m;
    // Seconds from the same clock that _read_cache subtracts from later.
    meta["active"] = clock();
    QFile mf(QString::fromStdString(meta_file));
    if (!mf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cache_meta yazılamadı: " + mf.errorString().toStdString());
    const std::string text = json_text::dumps(meta);
    // Buffered: a full disk shows only at the flush.
    if (mf.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !mf.flush() ||
        mf.error() != QFileDevice::NoError)
        throw std::runtime_error("cache_meta yazılamadı: " + mf.errorString().toStdString());
    mf.close();
    if (mf.error() != QFileDevice::NoError)
        throw std::runtime_error("cache_meta yazılamadı: " + mf.errorString().toStdString());
}

void OrbitFeed::_build_satrecs() {
    // The new table is filled privately and published only when complete, so readers see either
    // the old or the new one and never a half-built table.
    auto next = std::make_shared<SatTable>();
    next->records.reserve(_satellites.size());
    int failed = 0;
    // The constellation settings as they stand at this build.
    const TakimAyarlari ayarlar = TakimAyarlari::oku();
    for (const Json& omm : _satellites) {
        try {
            const auto e = read_element_set(omm);
            // A set without an id is skipped without entering the count of failures.
            if (!e) continue;
            // Without its epoch a set would be drawn where it stood in 1949: a
            // deep-space orbit propagates that far without an error.
            const auto epoch = _epoch_days(omm.contains("EPOCH") ? omm["EPOCH"] : Json(""));
            if (!epoch) {
                ++failed;
                log().warning("sgp4: NORAD " + std::to_string(e->norad_cat_id) + " öğe kümesinin EPOCH değeri okunamadı, atlandı");
                continue;
            }
            PropagatorRecord rec;
            // Angles go in as radians and the mean motion as radians per minute: 15 revolutions a
            // day become 15 * 2 * pi / 1440, about 0.0654. The epoch is passed as whole days and
            // fraction to keep its precision. The two zeros are the derivatives of the mean
            // motion.
            sgp4::sgp4init(sgp4::GravConst::wgs72, 'i', e->norad_cat_id,
                           sgp4::EpochParts{static_cast<double>(epoch->days), epoch->fraction}, e->bstar, 0.0, 0.0,
                           e->eccentricity, e->arg_of_pericenter * kPi / 180, e->inclination * kPi / 180,
                           e->mean_anomaly * kPi / 180, (e->mean_motion * 2) * kPi / 1440.0,
                           e->ra_of_asc_node * kPi / 180, rec.satrec);
            rec.name = values::strip(e->object_name);
            rec.norad_id = e->norad_cat_id;
            rec.intl_des = values::strip(e->object_id);
            rec.mean_motion = e->mean_motion;
            rec.eccentricity = e->eccentricity;
            rec.inclination = e->inclination;
            // A missing mean motion gives a period of 1440 minutes, while a given 0 is raised to
            // 0.001 and gives 1440000, so the division is always by a positive number.
            rec.period_min = 1440.0 / std::max(e->mean_motion_given ? e->mean_motion : 1.0, 0.001);
            rec.orbit_class = _classify_orbit(rec.mean_motion, rec.eccentricity);
            rec.takim = takim_bul_with(ayarlar, e->object_name, rec.mean_motion, rec.inclination, rec.eccentricity);
            // Has to stay after all the assignments above, since it freezes name, class,
            // constellation and orbit figures into the record's text.
            _prepare_record_text(rec);
            // For a repeated NORAD number the later set wins, but it takes the place of the
            // earlier one. The positions stored in `index` stay valid that way.
            if (auto it = next->index.find(rec.norad_id); it != next->index.end()) {
                next->records[it->second] = std::move(rec);
            } else {
                next->index.emplace(rec.norad_id, next->records.size());
                next->records.push_back(std::move(rec));
            }
        } catch (const std::exception&) {
            ++failed;
        }
    }
    {
        std::lock_guard lk(_table_lock);
        _satrecs = std::move(next);
    }
    log().info("sgp4: " + std::to_string(table()->size()) + " uydu hazır, " + std::to_string(failed) + " başarısız");
}

Json OrbitFeed::takim_sayilarini_hesapla() const {
    Json counts = Json::object();
    // Each class is entered even if no satellite belongs to it, so a reader finds all the class
    // keys, some perhaps with an empty object.
    for (const auto& c : ORBIT_CLASSES) counts[c] = Json::object();
    for (const auto& rec : table()->records) {
        // Checked before indexing, because operator[] would otherwise quietly add a new class to
        // the answer.
        if (class_index(rec.orbit_class) < 0) throw std::runtime_error("bilinmeyen yörünge sınıfı: " + rec.orbit_class);
        Json& m = counts[rec.orbit_class];
        if (m.contains(rec.takim))
            m[rec.takim] = m[rec.takim].get<long long>() + 1;
        else
            m[rec.takim] = 1;
    }
    return counts;
}

namespace {

// One slice of the table: per class, the records' JSON texts joined by ", ".
struct Slice {
    // Both arrays are indexed by class_index. The count, not the text, decides whether a separator
    // is needed and whether the slice contributes anything to a class.
    std::string text[4];
    std::size_t count[4] = {0, 0, 0, 0};
};

// Needs no lock: the table is only read, and each call writes to its own Slice alone. Satellites
// keep their table order within the slice.
void propagate_slice(const SatTable& t, std::size_t from, std::size_t to, const sgp4::JulianDate& when, double gmst,
                     Slice& out) {
    for (std::size_t i = from; i < to; ++i) {
        const PropagatorRecord& rec = t.records[i];
        // One satellite's exception must not leave the loop: inside a pool task it would skip the
        // promise that _propagate_and_emit is waiting for.
        try {
            const int c = class_index(rec.orbit_class);
            if (c < 0) continue;
            const sgp4::Result r = sgp4::propagate(rec.satrec, when.jd, when.fr);
            // A satellite the propagator reports an error for is left out of this run, but it
            // stays in the table and is tried again at the next tick.
            if (r.error != 0) continue;
            const Geodetic g = _eci_to_geodetic(r.r[0], r.r[1], r.r[2], gmst);
            const double speed = std::sqrt(r.v[0] * r.v[0] + r.v[1] * r.v[1] + r.v[2] * r.v[2]);
            if (!std::isfinite(g.lat) || !std::isfinite(g.lon) || !std::isfinite(g.alt) || !std::isfinite(speed))
                continue;
            const std::string one = satellite_record_text(rec, g.lat, g.lon, g.alt, speed);
            if (out.count[c]) out.text[c] += ", ";
            out.text[c] += one;
            ++out.count[c];
        } catch (const std::exception&) {
            // This satellite is left out of this run only.
        }
    }
}

}  // namespace

void OrbitFeed::_propagate_and_emit() {
    // The snapshot is held for the whole run, so a rebuild cannot swap the records away under the
    // worker threads.
    const auto t = table();
    if (!_running || t->empty()) return;
    // Time and sidereal angle are computed once, so all satellites of a run show the same moment
    // however long the run takes.
    const sgp4::JulianDate when = julian_of_unix(clock());
    const double gmst = _gmst_from_jd(when.jd, when.fr);

    // Slices in table order; each thread fills its own.
    const std::size_t n = t->size();
    const std::size_t threads = static_cast<std::size_t>(std::max(1, _pool->maxThreadCount()));
    // About four slices per thread let a thread that finishes early take another one, and there
    // are never more slices than satellites.
    const std::size_t parts = std::min(n, threads * 4);
    std::vector<Slice> slices(parts);
    if (parts <= 1 || threads == 1) {
        propagate_slice(*t, 0, n, when, gmst, slices[0]);
    } else {
        std::vector<std::promise<void>> done(parts);
        std::vector<std::future<void>> waits;
        waits.reserve(parts);
        for (auto& d : done) waits.push_back(d.get_future());
        for (std::size_t k = 0; k < parts; ++k) {
            // Integer arithmetic makes the slices meet without gaps or overlaps: 10 records in 4
            // parts give 0-2, 2-5, 5-7 and 7-10, each end excluded.
            const std::size_t from = n * k / parts, to = n * (k + 1) / parts;
            // The tasks use this function's local variables by reference, so it must not return
            // before all of them are done. The loop values are copied because they change while
            // earlier tasks are still running.
            _pool->start([&, k, from, to] {
                propagate_slice(*t, from, to, when, gmst, slices[k]);
                done[k].set_value();
            });
        }
        for (auto& w : waits) w.wait();
    }

    std::size_t per[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c) {
        for (const auto& s : slices) per[c] += s.count[c];
        // A class without any position in this run sends no signal at all, not an empty list.
        if (!per[c]) continue;
        std::string text;
        std::size_t len = 2;
        for (const auto& s : slices) len += s.text[c].size() + 2;
        text.reserve(len);
        text += '[';
        bool first = true;
        for (const auto& s : slices) {
            // Empty slices are passed over, since joining them would leave two separators in a row
            // and break the JSON.
            if (!s.count[c]) continue;
            if (!first) text += ", ";
            text += s.text[c];
            first = false;
        }
        text += ']';
        // The lock is taken anew for each class, so a stop waits for one signal at most and the
        // remaining classes are then dropped.
        std::lock_guard lk(_emit_lock);
        if (!_running) return;
        Q_EMIT data_updated(QString::fromStdString(ORBIT_CLASSES[c]), QString::fromStdString(text));
    }
    const std::size_t total = per[0] + per[1] + per[2] + per[3];
    log().debug("Uydu konumları güncellendi: " + std::to_string(total) + " toplam (LEO:" + std::to_string(per[0]) +
                ", MEO:" + std::to_string(per[1]) + ", GEO:" + std::to_string(per[2]) +
                ", HEO:" + std::to_string(per[3]) + ")");
}

void OrbitFeed::compute_orbit_path(int norad_id) {
    if (QThread::currentThread() != thread()) {
        // Called from another thread, the work is queued to the feed's own thread, so it does not
        // run beside a tick. The feed is also the context object, so a call still waiting when the
        // feed is destroyed is discarded.
        QMetaObject::invokeMethod(this, [this, norad_id] { _compute_orbit_path_here(norad_id); }, Qt::QueuedConnection);
        return;
    }
    _compute_orbit_path_here(norad_id);
}

void OrbitFeed::_compute_orbit_path_here(long norad_id) {
    guard::run("Uydu yörünge hatası: ", [&] {
        // `rec` points into this table, so `t` has to live until the end of the function. An
        // unknown number returns without any signal.
        const auto t = table();
        const PropagatorRecord* rec = t->find(norad_id);
        if (!rec) return;
        const double P = rec->period_min;
        constexpr int steps = 120;
        const sgp4::JulianDate start = julian_of_unix(clock(), true);
        std::vector<OrbitPathPoint> points;
        points.reserve(steps + 1);
        // Both ends are included, giving up to 121 points over one period. For a period of 96
        // minutes they are 0.8 minutes apart.
        for (int i = 0; i <= steps; ++i) {
            const double tmin = (static_cast<double>(i) / steps) * P;
            const double fr = start.fr + tmin / 1440.0;
            // The sidereal angle is computed for every point, so the path follows the turning
            // Earth and does not close: over 92.9 minutes the end lies about 23 degrees from the
            // start in longitude.
            const double gmst = _gmst_from_jd(start.jd, fr);
            const sgp4::Result r = sgp4::propagate(rec->satrec, start.jd, fr);
            // A point that fails is left out and the rest of the path is still sent, so a reader
            // must not count on a fixed number of points.
            if (r.error != 0) continue;
            const Geodetic g = _eci_to_geodetic(r.r[0], r.r[1], r.r[2], gmst);
            if (!std::isfinite(g.lat) || !std::isfinite(g.lon) || !std::isfinite(g.alt)) continue;
            points.push_back({g.lat, g.lon, g.alt});
        }
        json_text::Style raw;
        raw.ensure_ascii = false;
        Q_EMIT orbit_path(QString::fromStdString(json_text::dumps(OrbitPathRecord(norad_id, *rec, points), raw)));
    }, &log());
}

}  // namespace orbit_feed
