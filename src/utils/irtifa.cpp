/*
 * Converts between pressure altitude and QNH altitude, reads the aerodrome table from a workbook,
 * and gives tracks the altitude fields used for display and for comparison with limits. A track is
 * first reduced to a pressure altitude and a position; its governing aerodrome is looked up once,
 * and a display group and a reference group are written into the record. izin_irtifalari later
 * reads these fields back, and irtifa_bandinda compares its result with limits parsed by
 * sinir_coz; for a track that was not enriched, pressure altitude stands in for the QNH altitude.
 * Aerodromes, QNH and temperatures come from an AltimetreDurumu, which the functions only read.
 * Unusable text mostly gives an empty result, while a record without a required member throws.
 */
#include "utils/irtifa.h"

#include "config.h"
#include "utils/values.h"
#include "utils/xlsx_reader.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace irtifa {

namespace {

constexpr double kFtM = 0.3048;
// Lets a const reference be bound where a record has no such member.
const Json kNullJson;

// Nearest integer, exact halves to the even one. Refuses what cannot be an integer.
long long round_even(double x) {
    if (std::isnan(x)) throw std::invalid_argument("cannot round a value that is not a number");
    if (std::isinf(x)) throw std::overflow_error("cannot round an infinite value");
    const double r = values::round_half_even(x, 0);
    // The bound lies just below 2^63, about 9.223e18. Converting a larger double to long long
    // would be undefined, as it would be for the NaN and infinity refused above.
    if (r >= 9.2e18 || r <= -9.2e18) throw std::out_of_range("value out of range: " + json_text::repr(x));
    return static_cast<long long>(r);
}

// Drops the fraction toward zero, so -1.7 becomes -1; round_even would give -2.
long long trunc_int(double x) {
    if (std::isnan(x)) throw std::invalid_argument("cannot convert a value that is not a number to an integer");
    if (std::isinf(x)) throw std::overflow_error("cannot convert an infinite value to an integer");
    const double t = std::trunc(x);
    if (t >= 9.2e18 || t <= -9.2e18) throw std::out_of_range("value out of range: " + json_text::repr(x));
    return static_cast<long long>(t);
}

double number_or_throw(const Json& v, std::string_view what) {
    auto d = values::to_double(v);
    if (!d) throw std::invalid_argument(std::string(what) + " is not a number: " + values::text_of(v));
    return *d;
}

// Nothing is cached here: the setting is looked up on each call. A setting that is present but no
// number throws, with the key in the message.
double cfg_number(std::string_view key, const Json& fallback) {
    return number_or_throw(_cfg(key, fallback), key);
}

// Goes through QString because UTF-8 letters can take several bytes, which a bytewise conversion
// would miss. The result does not depend on the system language: "i" becomes "I" on a Turkish
// system too.
std::string upper(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size())).toUpper().toStdString();
}

// Used on header cells. "RAKIM (FT)" becomes "rakim (ft)" with a dotted i, while "Rakım (ft)"
// keeps its dotless one, so the column names list both spellings.
std::string lower(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size())).toLower().toStdString();
}

// The text of a value that may be absent or empty (absent, "", 0, false -> "").
std::string text_or_empty(const Json& v) { return values::truthy(v) ? values::text_of(v) : std::string(); }

// A member of an aerodrome record. The table reader writes its keys in a fixed
// order, so the member is first looked for at its usual place; any other
// record is searched. Absent: nullptr.
enum Slot : std::size_t { ICAO_AT = 0, LAT_AT = 2, LON_AT = 3, RAKIM_AT = 4, TA_AT = 5 };

// The key at the slot is compared before its value is used, so a record with another order costs a
// search but never gives the wrong member. The pointer goes into `rec` and lasts only while that
// is unchanged.
const Json* field(const Json& rec, Slot slot, std::string_view key) {
    if (!rec.is_object()) return nullptr;
    const auto& obj = rec.get_ref<const Json::object_t&>();
    if (obj.size() > slot) {
        const auto at = obj.begin() + std::ptrdiff_t(slot);
        if (at->first == key) return &at->second;
    }
    auto it = rec.find(key);
    return it == rec.end() ? nullptr : &*it;
}

const Json& required_field(const Json& rec, Slot slot, std::string_view key) {
    const Json* v = field(rec, slot, key);
    if (!v) throw std::out_of_range("aerodrome record has no \"" + std::string(key) + "\"");
    return *v;
}

std::string icao_of(const Json& rec) {
    const Json& v = required_field(rec, ICAO_AT, "icao");  // a record without "icao" is a caller's fault
    return v.is_string() ? v.get<std::string>() : values::text_of(v);
}

double coord_of(const Json& rec, Slot slot, const char* key) {
    const Json& v = required_field(rec, slot, key);
    // Records from read_table hold doubles, so this path skips the general conversion inside the
    // distance loop. Whole numbers and numeric texts take the path below.
    if (v.is_number_float()) return v.get<double>();
    return number_or_throw(v, key);
}

// Python-like quoting of a text, for messages that list header cells.
std::string py_quoted(const std::string& s) {
    // Double quotes are chosen only when the text holds a single quote and no double one. With
    // both present, single quotes are used and the inner ones escaped.
    const bool dq = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
    const char q = dq ? '"' : '\'';
    std::string out(1, q);
    // Unsigned, so bytes of UTF-8 letters (0x80 and up) do not compare as negative and get escaped
    // as control characters.
    for (unsigned char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == static_cast<unsigned char>(q)) { out += '\\'; out += char(c); }
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else out += char(c);
    }
    out += q;
    return out;
}

// Tests only that "hpa" is there and not null. Whether it is a number shows later, when
// number_or_throw reads it.
bool usable_qnh(const Json& rec) {
    if (!rec.is_object()) return false;
    auto it = rec.find("hpa");
    return it != rec.end() && !it->is_null();
}

double distance_limit_nm() {
    const Json v = _cfg("MEYDAN_AZAMI_MESAFE_NM", 0);
    // Zero, empty or missing means no limit. A negative setting has the same effect, because
    // nearest applies the limit only when it is positive.
    if (!values::truthy(v)) return 0.0;
    return number_or_throw(v, "MEYDAN_AZAMI_MESAFE_NM");
}

// Earth radius in NM of the distance formula; |dlat| in radians times it is a
// lower bound of the great-circle distance.
constexpr double kHalfNm = 6880.13 / 2.0;

// QNH at a position, given the nearest aerodrome with a TA already found.
std::pair<std::optional<std::string>, std::optional<double>> qnh_bul_from(const AltimetreDurumu& durum, const Json* m,
                                                                          double lat, double lon);

// Finds the closest record that `candidate` accepts. On equal distances the earlier one in the
// table stays, since only a strictly smaller distance replaces it. The pointer goes into
// `meydanlar` and is valid while that array is unchanged.
template <typename Pred>
const Json* nearest(const Json& meydanlar, double lat, double lon, Pred candidate) {
    const double limit = distance_limit_nm();
    const Json* best = nullptr;
    double best_d = 0.0;
    constexpr double rad = std::numbers::pi / 180.0;
    for (const Json& rec : meydanlar) {
        // Asked before the coordinates are read, so a rejected record may lack them without
        // causing an exception. One degree of latitude is about 60.04 NM; once a candidate at 30
        // NM is held, an aerodrome a degree north or south is skipped without trigonometry.
        if (!candidate(rec)) continue;
        const double rlat = coord_of(rec, LAT_AT, "lat");
        const double rlon = coord_of(rec, LON_AT, "lon");
        // Far in latitude alone: cannot be nearer than the best so far (the
        // margin keeps rounding from ever skipping a strictly nearer one).
        if (best && kHalfNm * std::fabs((rlat - lat) * rad) * (1.0 - 1e-9) > best_d + 1e-9) continue;
        const double d = _mesafe_nm(lat, lon, rlat, rlon);
        if (!best || d < best_d) {
            best = &rec;
            best_d = d;
        }
    }
    if (!best) return nullptr;
    // Testing the winner is enough: when the nearest is too far away, so are the others. A
    // distance equal to the limit is accepted.
    if (limit > 0.0 && best_d > limit) return nullptr;
    return best;
}

bool has_ta(const Json& rec) {
    const Json* v = field(rec, TA_AT, "ta_ft");
    return v && !v->is_null();
}

// The number of a limit: "," between groups of three digits separates
// thousands ("10,000 ft"), before one or two digits it is a decimal comma
// ("FL 95,5").
constexpr const char* kLimitNumber = "(?:[0-9]{1,3}(?:,[0-9]{3})+(?![0-9])(?:\\.[0-9]+)?|[0-9]+(?:[.,][0-9]+)?)";
// A signed number of feet or metres starts after no letter, digit, sign or
// separator, so "1e400 ft" or "x500 ft" holds no limit.
constexpr const char* kSignedStart = "(?<![\\w.,-])(-?";

// Case-insensitive, so "fl 95" matches too. The Unicode option makes \w cover letters beyond
// ASCII, so the lookbehind of the signed patterns also refuses a number glued to such a letter.
QRegularExpression limit_pattern(const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
}

// For the reference "STD", `ft` is a pressure altitude in feet, not a flight level: FL95 is stored
// as 9500.
Json limit_record(long long ft, const char* ref) {
    Json r = Json::object();
    r["ft"] = ft;
    r["ref"] = ref;
    return r;
}

// "ft" of a limit record: absent when the record is no map or holds no value.
std::optional<double> limit_ft(const Json& s) {
    if (!s.is_object()) return std::nullopt;
    auto it = s.find("ft");
    if (it == s.end() || it->is_null()) return std::nullopt;
    // A value that is there but no number throws, so a damaged limit is not mistaken for a missing
    // one.
    return number_or_throw(*it, "limit \"ft\"");
}

const Json& ref_of(const Json& s) { return values::member(s, "ref"); }

// Reads the record built by izin_irtifalari. A missing key throws, because a silent 0 would pass
// as an altitude at sea level.
double record_number(const Json& irt, const char* key) {
    if (!irt.is_object()) throw std::invalid_argument("altitude record is not a map");
    auto it = irt.find(key);
    if (it == irt.end()) throw std::invalid_argument(std::string("altitude record has no \"") + key + "\"");
    return number_or_throw(*it, key);
}

// The altitude of an enrichment: finite, or none (then the record stays as it was).
std::optional<double> finite(std::optional<double> v) {
    if (v && std::isfinite(*v)) return v;
    return std::nullopt;
}

// The members that soguk_hava_alanlari may leave out; the rest of the reference group is written
// on each pass. A further optional member has to be listed here, or its old value stays in the
// track.
const std::array<const char*, 3> kColdFields{"irtifa_sicaklik_c", "irtifa_soguk_ft", "irtifa_gercek_ft"};

// Overwrites members of the same name and keeps all others of the target.
void merge_into(Json& target, const Json& fields) {
    for (auto it = fields.begin(); it != fields.end(); ++it) target[it.key()] = it.value();
}

// The reference group, with cold-temperature fields of an earlier pass that
// this pass no longer gives taken out, so no stale corrected altitude survives.
void merge_reference(Json& target, const Json& fields) {
    for (const char* k : kColdFields)
        if (!fields.contains(k)) target.erase(k);
    merge_into(target, fields);
}

}  // namespace

// ---- Pressure altitude, QNH altitude, transition level, texts -------------

Json _cfg(std::string_view ad, const Json& varsayilan) {
    try {
        if (auto v = config::get(ad)) {
            if (!v->is_discarded()) return *v;
        }
    } catch (...) {
        // Any failure of the settings gives the caller's default.
    }
    return varsayilan;
}

// Pressure in hPa at a pressure altitude in the standard atmosphere; 0 ft gives P0_HPA. Above
// _ISA_K feet the base turns negative, and pow gives NaN for an exponent that is not whole.
double basinc_irtifasindan_basinc(double pa_ft) {
    const double t = pa_ft / _ISA_K;
    return P0_HPA * std::pow(1.0 - t, 1.0 / _ISA_US);
}

// Takes the pressure at `pa_ft` and finds the height at which an atmosphere with `qnh_hpa` at sea
// level has it. With a QNH equal to P0_HPA the altitude comes back unchanged apart from rounding;
// a higher QNH gives a higher altitude.
double qnh_irtifasi(double pa_ft, double qnh_hpa) {
    // Tested by hand, since a floating-point division by zero would not throw but give infinity.
    if (qnh_hpa == 0.0) throw std::domain_error("float division by zero (QNH 0)");
    const double p = basinc_irtifasindan_basinc(pa_ft);
    const double r = p / qnh_hpa;
    return _ISA_K * (1.0 - std::pow(r, _ISA_US));
}

// The inverse of qnh_irtifasi: a QNH altitude goes in, the pressure altitude comes out.
double basinc_irtifasi(double qnh_irtifa_ft, double qnh_hpa) {
    const double p = qnh_hpa * std::pow(1.0 - qnh_irtifa_ft / _ISA_K, 1.0 / _ISA_US);
    const double r = p / P0_HPA;
    return _ISA_K * (1.0 - std::pow(r, _ISA_US));
}

// The lowest multiple of the step, as a flight level, that lies at least the layer thickness above
// the transition altitude. Example with QNH equal to P0_HPA, layer 1000 and step 10: a transition
// altitude of 10000 ft gives 11000 ft of pressure altitude and level 110. A lower QNH can push the
// level up.
long long gecis_seviyesi(double ta_ft, double qnh_hpa, std::optional<double> katman_ft, std::optional<double> adim_fl) {
    const double katman = katman_ft ? *katman_ft : cfg_number("GECIS_KATMANI_ASGARI_FT", 1000);
    const double adim = adim_fl ? *adim_fl : cfg_number("TL_ADIM_FL", 10);
    if (adim == 0.0) throw std::domain_error("float division by zero (transition level step 0)");
    const double h = ta_ft + katman;
    const double pa = basinc_irtifasi(h, qnh_hpa);
    // The small subtraction absorbs rounding noise. A computed 11.0000000001 would otherwise be
    // raised to 12 steps, giving level 120 instead of 110.
    const double x = pa / 100.0 / adim - 1e-09;
    return trunc_int(std::ceil(x) * adim);
}

long long _yuz_ft(double ft) {
    if (std::isnan(ft)) throw std::invalid_argument("altitude is not a number");
    if (std::isinf(ft)) throw std::overflow_error("altitude is infinite");
    // Halves go up here, unlike in round_even: 1250 ft gives 13 hundreds, not 12. Zero and
    // negative altitudes give 0, so a label never carries a minus sign and only the upper bound
    // needs a test.
    const double n = std::floor(ft / 100.0 + 0.5);
    if (n >= 9.2e18) throw std::out_of_range("altitude out of range");
    return n > 0 ? static_cast<long long>(n) : 0;
}

// Pads to at least three digits: 9500 ft becomes "FL095".
std::string fl_metni(double pa_ft) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "FL%03lld", _yuz_ft(pa_ft));
    return buf;
}

// Expects a QNH altitude, where fl_metni takes a pressure altitude: 4960 ft becomes "A050".
std::string a_metni(double irtifa_ft) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "A%03lld", _yuz_ft(irtifa_ft));
    return buf;
}

// Gives feet. A bare number is read as a flight level as well, so 95 and "FL 95" both give 9500.
// The result is not tested for being finite; callers pass it through finite().
std::optional<double> fl_coz(const Json& metin) {
    if (metin.is_null()) return std::nullopt;
    if (metin.is_number()) return metin.get<double>() * 100.0;
    std::string t = upper(values::strip(values::text_of(metin)));
    std::string no_blanks;
    no_blanks.reserve(t.size());
    for (char c : t)
        if (c != ' ') no_blanks += c;
    std::string_view rest = no_blanks;
    if (rest.starts_with("FL")) rest.remove_prefix(2);
    auto d = values::to_double(rest);
    if (!d) return std::nullopt;
    return *d * 100.0;
}

// ---- Aerodrome table and great-circle distance ----------------------------

namespace {

struct ColumnSpec {
    const char* key;
    std::vector<std::string> names;
};

// The order of the entries must follow the enum in read_table, which uses it to index the columns
// found. Names are written in lower case because header cells are lowered before the comparison.
const std::vector<ColumnSpec>& sutun_adlari() {
    static const std::vector<ColumnSpec> t{
        {"icao", {"icao"}},
        {"ad", {"meydan", "ad", "aerodrome", "name"}},
        {"lat", {"enlem", "lat", "latitude"}},
        {"lon", {"boylam", "lon", "longitude"}},
        {"rakim_ft", {"rakım (ft)", "rakim (ft)", "elevation (ft)"}},
        {"ta_ft", {"ta (ft)", "ta", "transition altitude (ft)"}},
    };
    return t;
}

// Takes numbers and numeric texts; a boolean or empty cell gives nothing.
std::optional<double> cell_number(const Json& c) {
    if (c.is_number()) return c.get<double>();
    if (c.is_string()) return values::to_double(std::string_view(c.get_ref<const std::string&>()));
    return std::nullopt;
}

// Elevation and transition altitude: absent for an empty or unusable cell.
Json optional_number(const Json& c) {
    if (values::is_blank(c)) return nullptr;
    auto d = cell_number(c);
    if (!d || !std::isfinite(*d)) return nullptr;
    return *d;
}

// Reads the first worksheet, with the header in its first row. Missing ICAO, latitude or longitude
// columns throw; the other columns are optional and leave an empty name or null numbers.
Json read_table(const xlsx_reader::Workbook& wb) {
    if (wb.sheet_count() == 0) throw std::out_of_range("list index out of range: workbook has no worksheet");
    const auto rows = wb.values(0);

    std::vector<std::string> header;
    if (!rows.empty()) {
        // Blank header cells are kept as empty strings, so an index into `header` is also the
        // column index in the data rows.
        for (const Json& c : rows.front()) header.push_back(lower(values::strip(text_or_empty(c))));
    }
    const auto& spec = sutun_adlari();
    std::vector<int> col(spec.size(), -1);
    for (std::size_t k = 0; k < spec.size(); ++k) {
        // The search ends at the first match, so the leftmost fitting column is used when a title
        // occurs twice.
        for (std::size_t i = 0; i < header.size() && col[k] < 0; ++i)
            for (const auto& n : spec[k].names)
                if (header[i] == n) {
                    col[k] = int(i);
                    break;
                }
    }
    enum { ICAO, AD, LAT, LON, RAKIM, TA };
    if (col[ICAO] < 0 || col[LAT] < 0 || col[LON] < 0) {
        std::string list = "[";
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (i) list += ", ";
            list += py_quoted(header[i]);
        }
        list += "]";
        throw std::invalid_argument("gecis_irtifasi.xlsx: ICAO/Enlem/Boylam sütunu yok (" + list + ")");
    }

    // Static, so the lambda below can return a reference to it for a column that is not there or a
    // row shorter than the header.
    static const Json kAbsent;
    Json out = Json::array();
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        auto cell = [&](int k) -> const Json& {
            const int c = col[std::size_t(k)];
            return (c >= 0 && std::size_t(c) < row.size()) ? row[std::size_t(c)] : kAbsent;
        };
        const std::string code = upper(values::strip(values::is_blank(cell(ICAO)) ? std::string() : values::text_of(cell(ICAO))));
        auto lat = cell_number(cell(LAT));
        auto lon = cell_number(cell(LON));
        // A position that is not finite is as unusable as a missing one.
        if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) continue;
        // Counts characters, not bytes, so a letter beyond ASCII counts once. Rows that fail this
        // or the position test are skipped without a message.
        if (values::code_points(code) != 4) continue;
        // The insertion order of these keys is what the Slot values stand for. Changing it would
        // leave lookups correct but send them through the slower search.
        Json rec = Json::object();
        rec["icao"] = code;
        rec["ad"] = text_or_empty(cell(AD));
        rec["lat"] = *lat;
        rec["lon"] = *lon;
        rec["rakim_ft"] = optional_number(cell(RAKIM));
        rec["ta_ft"] = optional_number(cell(TA));
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace

Json meydan_tablosu_oku(const QString& path) { return read_table(xlsx_reader::Workbook::open(path)); }

Json meydan_tablosu_oku(const QByteArray& data) { return read_table(xlsx_reader::Workbook::from_bytes(data)); }

// Haversine formula, with degrees in and nautical miles out. Longitudes need no wrapping: 179 and
// -179 count as 2 degrees apart, because the squared sine repeats after a full turn.
double _mesafe_nm(double lat1, double lon1, double lat2, double lon2) {
    constexpr double rad = std::numbers::pi / 180.0;
    const double p1 = lat1 * rad;
    const double p2 = lat2 * rad;
    const double dp = p2 - p1;
    const double dl = (lon2 - lon1) * rad;
    const double sp = std::sin(dp / 2.0);
    const double sl = std::sin(dl / 2.0);
    const double a = sp * sp + std::cos(p1) * std::cos(p2) * sl * sl;
    const double root = std::sqrt(a);
    // Rounding can lift the root slightly above 1 for opposite points, where asin would give NaN.
    // The comparison is also false for a NaN root, so that case gives the greatest distance, about
    // 10807 NM.
    const double s = root < 1.0 ? root : 1.0;
    return 6880.13 * std::asin(s);
}

// ---- Altimeter state ------------------------------------------------------

AltimetreDurumu::AltimetreDurumu(Json meydanlar_, Json qnh_, Json sicaklik_) {
    // An argument of the wrong kind is dropped and the member keeps its default, so the loops over
    // the table always see what they expect.
    if (meydanlar_.is_array()) meydanlar = std::move(meydanlar_);
    if (qnh_.is_object()) qnh = std::move(qnh_);
    if (sicaklik_.is_object()) sicaklik = std::move(sicaklik_);
}

// Compares the code exactly; read_table stores codes in upper case, so the argument has to be
// upper case too. The pointer goes into `meydanlar`.
const Json* AltimetreDurumu::meydan(std::string_view icao) const {
    for (const Json& rec : meydanlar) {
        const Json* v = field(rec, ICAO_AT, "icao");
        if (v && v->is_string() && v->get_ref<const std::string&>() == icao) return &rec;
    }
    return nullptr;
}

// Returns copies of the records, whereas the other lookups return pointers into the state.
Json AltimetreDurumu::ta_meydanlari() const {
    Json out = Json::array();
    for (const Json& rec : meydanlar)
        if (has_ta(rec)) out.push_back(rec);
    return out;
}

// An entry without a usable "hpa" is treated like no entry. Callers rely on this when they read
// "hpa" from the result without testing for it again.
const Json* AltimetreDurumu::qnh_kaydi(std::string_view icao) const {
    if (!qnh.is_object()) return nullptr;
    auto it = qnh.find(std::string(icao));
    if (it == qnh.end() || !usable_qnh(*it)) return nullptr;
    return &*it;
}

// Only codes that occur in the aerodrome table count; a QNH for some other code does not make the
// state active.
bool AltimetreDurumu::qnh_etkin() const {
    for (const Json& rec : meydanlar)
        if (qnh_kaydi(icao_of(rec))) return true;
    return false;
}

bool AltimetreDurumu::etkin() const {
    for (const Json& rec : meydanlar)
        if (has_ta(rec)) return true;
    return qnh_etkin();
}

// The governing aerodrome is chosen by transition altitude alone, whether or not a QNH is known
// for it.
const Json* AltimetreDurumu::en_yakin_meydan(double lat, double lon) const {
    return nearest(meydanlar, lat, lon, has_ta);
}

const Json* AltimetreDurumu::en_yakin_qnh_meydani(double lat, double lon) const {
    // The usable QNH codes once per call, not one walk of the map per aerodrome.
    std::unordered_set<std::string_view> usable;
    if (qnh.is_object())
        for (auto it = qnh.begin(); it != qnh.end(); ++it)
            if (usable_qnh(it.value())) usable.insert(it.key());
    if (usable.empty()) {
        // Still walk the table: a record without "icao" must fail as it would.
        for (const Json& rec : meydanlar) (void)icao_of(rec);
        return nullptr;
    }
    return nearest(meydanlar, lat, lon, [&usable](const Json& rec) {
        const Json& v = required_field(rec, ICAO_AT, "icao");
        if (v.is_string()) return usable.count(v.get_ref<const std::string&>()) > 0;
        return usable.count(values::text_of(v)) > 0;
    });
}

// Age in hours of the record's "zaman", which must be a UTC time ending in Z; anything else gives
// nothing. A record 90 minutes old gives 1.5, and a time after `simdi` gives a negative age.
std::optional<double> qnh_yasi_saat(const Json& kayit, std::optional<QDateTime> simdi) {
    const Json& z = values::member(kayit, "zaman");
    if (!z.is_string()) return std::nullopt;
    thread_local const QRegularExpression re(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})T(\\d{1,2}):(\\d{1,2}):(\\d{1,2})Z$"));
    const auto m = re.match(QString::fromStdString(z.get<std::string>()));
    if (!m.hasMatch()) return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime t(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks only digit counts; this refuses dates such as 30 February and hours such
    // as 25.
    if (!d.isValid() || !t.isValid()) return std::nullopt;
    const QDateTime at(d, t, Qt::UTC);
    const QDateTime ref = simdi ? *simdi : QDateTime::currentDateTimeUtc();
    return double(at.msecsTo(ref)) / 1000.0 / 3600.0;
}

namespace {
std::pair<std::optional<std::string>, std::optional<double>> qnh_bul_from(const AltimetreDurumu& durum, const Json* m,
                                                                          double lat, double lon) {
    // The QNH of the given aerodrome comes first. Without one, the nearest aerodrome that has a
    // QNH is used, which may be a different one, so its own code is returned with the value. Both
    // parts of the result are set or both are empty.
    if (!m || !durum.qnh_kaydi(icao_of(*m))) m = durum.en_yakin_qnh_meydani(lat, lon);
    if (!m) return {std::nullopt, std::nullopt};
    const std::string icao = icao_of(*m);
    const Json* k = durum.qnh_kaydi(icao);
    return {icao, number_or_throw(k->at("hpa"), "hpa")};
}
}  // namespace

std::pair<std::optional<std::string>, std::optional<double>> qnh_bul(const AltimetreDurumu* durum, double lat, double lon) {
    if (!durum) return {std::nullopt, std::nullopt};
    return qnh_bul_from(*durum, durum->en_yakin_meydan(lat, lon), lat, lon);
}

// ---- Track altitude fields ------------------------------------------------

namespace {

// The display fields with the governing aerodrome `m` already looked up.
Json display_fields(double pa_ft, const AltimetreDurumu* durum, const Json* m, std::optional<double> dikey_hiz_fpm,
                    const std::optional<QDateTime>& simdi) {
    // Each field gets a value before the first early return. The group is therefore always
    // complete, and merging it replaces the values of an earlier pass.
    Json out = Json::object();
    out["irtifa_etiketi"] = fl_metni(pa_ft);
    out["irtifa_turu"] = "FL";
    out["irtifa_qnh_ft"] = nullptr;
    out["irtifa_meydan"] = "";
    out["irtifa_qnh_hpa"] = nullptr;
    out["irtifa_ta_ft"] = nullptr;
    out["irtifa_tl_fl"] = nullptr;
    out["irtifa_qnh_eski"] = false;
    out["irtifa_neden"] = "";

    // governing gives null for a null `durum`, so beyond this point `durum` can be dereferenced.
    if (!m) {
        out["irtifa_neden"] = "ta_yok";
        return out;
    }
    const std::string icao = icao_of(*m);
    const double ta = number_or_throw(required_field(*m, TA_AT, "ta_ft"), "ta_ft");
    out["irtifa_meydan"] = icao;
    out["irtifa_ta_ft"] = round_even(ta);

    // Only the governing aerodrome's own QNH counts for the label; there is no fallback to a
    // neighbour as in qnh_bul_from. Without it the label stays a flight level.
    const Json* k = durum->qnh_kaydi(icao);
    if (!k) {
        out["irtifa_neden"] = "qnh_yok";
        return out;
    }
    const double qnh = number_or_throw(k->at("hpa"), "hpa");
    const auto age = qnh_yasi_saat(*k, simdi);
    out["irtifa_qnh_hpa"] = qnh;
    // A record whose age cannot be determined is not marked old, nor is one exactly at the
    // threshold.
    out["irtifa_qnh_eski"] = age && *age > cfg_number("QNH_ESKIME_SAAT", 3.0);

    const double h = qnh_irtifasi(pa_ft, qnh);
    const long long tl = gecis_seviyesi(ta, qnh);
    out["irtifa_qnh_ft"] = round_even(h);
    out["irtifa_tl_fl"] = tl;

    // At or above the transition level the label is a flight level, at or below the transition
    // altitude an altitude. In between, only a known descent gives an altitude. With transition
    // altitude 10000, level 110 and QNH equal to P0_HPA, a track at 10500 ft shows "A105" when
    // descending and "FL105" when climbing, level or of unknown rate.
    bool a_label;
    if (pa_ft >= double(tl) * 100.0) a_label = false;
    else if (h <= ta) a_label = true;
    else a_label = dikey_hiz_fpm && *dikey_hiz_fpm < 0.0;
    out["irtifa_turu"] = a_label ? "A" : "FL";
    out["irtifa_etiketi"] = a_label ? a_metni(h) : fl_metni(pa_ft);
    return out;
}

Json reference_fields(double pa_ft, double lat, double lon, const AltimetreDurumu* durum, const Json* m) {
    Json out = Json::object();
    const long long pa_r = round_even(pa_ft);
    // Standard-pressure values are written first and stay in place when no QNH is found, so
    // readers always find irtifa_msl_ft and can tell its origin from irtifa_msl_kaynak.
    out["irtifa_pa_ft"] = pa_r;
    out["irtifa_msl_ft"] = pa_r;
    out["irtifa_msl_kaynak"] = "STD";
    out["irtifa_msl_meydan"] = "";
    out["irtifa_msl_hpa"] = nullptr;

    if (!durum) return out;
    // `m` may be null; the search for an aerodrome with a QNH then still runs. Testing `icao`
    // alone is enough, because the QNH is set together with it.
    const auto [icao, qnh] = qnh_bul_from(*durum, m, lat, lon);
    if (!icao) return out;
    const double msl = qnh_irtifasi(pa_ft, *qnh);
    out["irtifa_msl_ft"] = round_even(msl);
    out["irtifa_msl_kaynak"] = "QNH";
    out["irtifa_msl_meydan"] = *icao;
    out["irtifa_msl_hpa"] = *qnh;
    // Uses the unrounded altitude and the aerodrome that supplied the QNH, so pressure and
    // temperature belong to the same place.
    merge_into(out, soguk_hava_alanlari(msl, *icao, durum));
    return out;
}

const Json* governing(const AltimetreDurumu* durum, double lat, double lon) {
    return durum ? durum->en_yakin_meydan(lat, lon) : nullptr;
}

// Both groups into a track, the governing aerodrome looked up once.
void enrich(Json& iz, double pa, double lat, double lon, const AltimetreDurumu* durum, std::optional<double> v,
            const std::optional<QDateTime>& simdi) {
    const Json* m = governing(durum, lat, lon);
    // The display group writes all its members each time, so a plain merge suffices; the reference
    // group also has to remove optional members.
    merge_into(iz, display_fields(pa, durum, m, v, simdi));
    merge_reference(iz, reference_fields(pa, lat, lon, durum, m));
}

}  // namespace

Json irtifa_gosterimi(double pa_ft, double lat, double lon, const AltimetreDurumu* durum,
                      std::optional<double> dikey_hiz_fpm, std::optional<QDateTime> simdi) {
    return display_fields(pa_ft, durum, governing(durum, lat, lon), dikey_hiz_fpm, simdi);
}

Json iz_irtifalari(double pa_ft, double lat, double lon, const AltimetreDurumu* durum) {
    return reference_fields(pa_ft, lat, lon, durum, governing(durum, lat, lon));
}

Json& asterix_izini_zenginlestir(Json& iz, const AltimetreDurumu* durum, std::optional<QDateTime> simdi) {
    if (!iz.is_object()) return iz;
    // The flight level has priority; the metric altitude is used only when that is missing or
    // unusable. Example: 3048 m gives 10000 ft.
    auto pa = finite(fl_coz(values::member(iz, "flight_level")));
    if (!pa) {
        auto m = finite(values::to_double(values::member(iz, "alt_m")));
        if (!m) return iz;
        pa = *m / kFtM;
        // Dividing by a number below 1 can turn a huge finite altitude into infinity.
        if (!std::isfinite(*pa)) return iz;
    }
    auto lat = finite(values::to_double(values::member(iz, "lat")));
    auto lon = finite(values::to_double(values::member(iz, "lon")));
    // Without a position nothing is written, and fields from an earlier pass stay as they are.
    if (!lat || !lon) return iz;
    enrich(iz, *pa, *lat, *lon, durum, _dikey_hiz(values::member(iz, "vert_rate")), simdi);
    return iz;
}

Json& fr24_izini_zenginlestir(Json& ucus, const AltimetreDurumu* durum, std::optional<QDateTime> simdi) {
    if (!ucus.is_object()) return ucus;
    // The feet value is taken directly as pressure altitude; unlike the function above, there is
    // no second source to fall back on.
    auto pa = finite(values::to_double(values::member(ucus, "alt_ft")));
    auto lat = finite(values::to_double(values::member(ucus, "lat")));
    auto lon = finite(values::to_double(values::member(ucus, "lon")));
    if (!pa || !lat || !lon) return ucus;
    enrich(ucus, *pa, *lat, *lon, durum, _dikey_hiz(values::member(ucus, "vertical_speed")), simdi);
    return ucus;
}

// Vertical rate from a number or from the first word of a text: "+1200 fpm" gives 1200. Without a
// usable number there is no rate, which display_fields treats like level flight.
std::optional<double> _dikey_hiz(const Json& metin) {
    if (metin.is_null()) return std::nullopt;
    if (metin.is_string() && metin.get_ref<const std::string&>().empty()) return std::nullopt;
    if (metin.is_number()) return metin.get<double>();
    const QString text = QString::fromStdString(values::text_of(metin));
    qsizetype b = 0;
    while (b < text.size() && text[b].isSpace()) ++b;
    qsizetype e = b;
    while (e < text.size() && !text[e].isSpace()) ++e;
    if (e == b) return std::nullopt;
    QString w = text.mid(b, e - b);
    // Removes each plus sign, the one in an exponent included, which is why the pattern below
    // allows only a minus there: "1e+3" is tested as "1e3".
    w.remove(u'+');
    // Admits plain decimal notation only, so words such as "inf" or "nan" do not reach the
    // conversion.
    thread_local const QRegularExpression num(QStringLiteral("^-?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE]-?[0-9]+)?$"));
    if (!num.match(w).hasMatch()) return std::nullopt;
    const std::string ws = w.toStdString();
    return values::to_double(std::string_view(ws));
}

// Ignores case and surrounding blanks and takes "FL" as another name for "STD". An empty or
// unknown reference gives the caller's default.
std::string referans_temizle(const Json& ref, const std::string& varsayilan) {
    std::string t = upper(values::strip(text_or_empty(ref)));
    if (t == "FL") t = "STD";
    for (const auto& r : REFERANSLAR)
        if (t == r) return t;
    return varsayilan;
}

// ---- Altitude limits and bands --------------------------------------------

const QRegularExpression& sinir_fl_deseni() {
    thread_local const QRegularExpression re =
        limit_pattern(QStringLiteral("FL\\s*(") + QLatin1String(kLimitNumber) + QStringLiteral(")"));
    return re;
}
// kSignedStart opens the capture group and the text after the number closes it, so group 1 holds
// the sign and the number, as sinir_olcusu expects. The reference is to an object of the calling
// thread.
const QRegularExpression& sinir_ft_deseni() {
    thread_local const QRegularExpression re =
        limit_pattern(QLatin1String(kSignedStart) + QLatin1String(kLimitNumber) + QStringLiteral(")\\s*ft"));
    return re;
}
// The word boundary after "m" keeps "500 MSL" from being read as 500 metres.
const QRegularExpression& sinir_m_deseni() {
    thread_local const QRegularExpression re =
        limit_pattern(QLatin1String(kSignedStart) + QLatin1String(kLimitNumber) + QStringLiteral(")\\s*m\\b"));
    return re;
}

std::optional<double> sinir_sayisi(const QString& yakalanan) {
    thread_local const QRegularExpression thousands(QStringLiteral("^-?[0-9]{1,3}(?:,[0-9]{3})+(?:\\.[0-9]+)?$"));
    QString t = yakalanan;
    // With full groups of three digits the commas are dropped, so "10,000" is 10000. Otherwise the
    // comma becomes a decimal point, so "95,5" is 95.5.
    if (thousands.match(t).hasMatch()) t.remove(u',');
    else t.replace(u',', u'.');
    const auto d = values::to_double(std::string_view(t.toStdString()));
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

// Units are tried in the order FL, ft, m, and the first one found decides, wherever it stands in
// the text.
std::optional<SinirOlcusu> sinir_olcusu(const QString& metin) {
    const std::pair<const QRegularExpression*, SinirOlcusu::Birim> order[] = {
        {&sinir_fl_deseni(), SinirOlcusu::FL}, {&sinir_ft_deseni(), SinirOlcusu::FT}, {&sinir_m_deseni(), SinirOlcusu::M}};
    for (const auto& [re, birim] : order) {
        const auto m = re->match(metin);
        if (!m.hasMatch()) continue;
        const auto sayi = sinir_sayisi(m.captured(1));
        // A number that matched but cannot be used ends the search; another unit in the same text
        // is not tried instead.
        if (!sayi) return std::nullopt;
        return SinirOlcusu{birim, *sayi};
    }
    return std::nullopt;
}

// Turns limit text into feet and a reference: "500 ft AGL" gives 500 and AGL, "1000 m" gives 3281
// and MSL. Null means that no limit could be read.
Json sinir_coz(const Json& metin) {
    if (metin.is_null()) return nullptr;
    const std::string t = values::strip(values::text_of(metin));
    if (t.empty()) return nullptr;
    const std::string u = upper(t);
    if (u == "GND" || u == "SFC") return limit_record(0, "AGL");
    const char* ref = "MSL";
    // Ground words are looked for before "STD", so a text holding both is taken as above ground.
    if (u.find("AGL") != std::string::npos || u.find("GND") != std::string::npos || u.find("SFC") != std::string::npos)
        ref = "AGL";
    else if (u.find("STD") != std::string::npos)
        ref = "STD";

    const auto olcu = sinir_olcusu(QString::fromStdString(t));
    if (!olcu) return nullptr;
    const double ft = olcu->birim == SinirOlcusu::FL ? olcu->sayi * 100.0
                      : olcu->birim == SinirOlcusu::FT ? olcu->sayi
                                                      : olcu->sayi / kFtM;
    // Written as a negated comparison so that NaN is refused as well. It keeps round_even below
    // from throwing on a huge limit.
    if (!(std::fabs(ft) < 1e18)) return nullptr;
    // A flight level always refers to standard pressure, even when the text names another
    // reference.
    return limit_record(round_even(ft), olcu->birim == SinirOlcusu::FL ? "STD" : ref);
}

std::string sinir_metni(const Json& s, bool alt_sinir, const std::string& sinirsiz) {
    const auto ft = limit_ft(s);
    if (!ft) return alt_sinir ? "GND" : sinirsiz;
    const std::string ref = referans_temizle(ref_of(s), "MSL");
    // Only a lower limit at or below ground reads "GND"; an upper limit of 0 ft above ground is
    // printed as "0 ft AGL".
    if (ref == "AGL" && *ft <= 0.0 && alt_sinir) return "GND";
    if (ref == "STD") return fl_metni(*ft);
    return std::to_string(trunc_int(*ft)) + " ft " + ref;
}

bool sinirlar_ters_mi(const Json& alt, const Json& ust) {
    const auto fa = limit_ft(alt);
    const auto fu = limit_ft(ust);
    if (!fa || !fu) return false;
    const std::string ra = referans_temizle(ref_of(alt), "MSL");
    const std::string ru = referans_temizle(ref_of(ust), "MSL");
    // A height above ground cannot be ordered against the other references without terrain, so
    // such a pair is not called inverted. MSL and STD are compared by their numbers.
    if (ra != ru && (ra == "AGL" || ru == "AGL")) return false;
    // Equal limits count as inverted too, since they leave no band between them.
    return *fu <= *fa;
}

bool sinir_etkin(const Json& s, bool alt_sinir) {
    const auto ft = limit_ft(s);
    if (!ft) return false;
    if (!alt_sinir) return true;
    // A lower limit at or below ground excludes nothing and counts as no limit. An upper limit
    // with the same value remains active.
    return !(referans_temizle(ref_of(s), "MSL") == "AGL" && *ft <= 0.0);
}

// Gives the track's altitude in the reference of a limit, plus the reasons why it may be inexact.
// An altitude of 5000 ft MSL over ground at 1200 ft gives 3800 for AGL.
std::pair<double, Nedenler> referans_irtifasi(const Json& irt, const Json& ref, std::optional<double> zemin_ft) {
    const std::string r = referans_temizle(ref, "MSL");
    Nedenler e;
    if (r == "STD") return {record_number(irt, "pa_ft"), e};
    // The value is still returned without a QNH: izin_irtifalari has then put the pressure
    // altitude into "msl_ft", and the reason tells the caller so.
    if (!values::truthy(values::member(irt, "qnh"))) e.insert("qnh_yok");
    if (r == "MSL") return {record_number(irt, "msl_ft"), e};
    // Unknown ground is taken as sea level, which makes the AGL value equal to the MSL one and is
    // reported as "arazi_yok".
    double zemin = 0.0;
    if (zemin_ft) zemin = *zemin_ft;
    else e.insert("arazi_yok");
    return {record_number(irt, "msl_ft") - zemin, e};
}

// Both limits are inclusive, and with no active limit the result is true. Reasons are collected up
// to the decision: when the lower limit already fails, the upper one is not examined and adds
// none.
std::pair<bool, Nedenler> irtifa_bandinda(const Json& irt, const Json& alt, const Json& ust, std::optional<double> zemin_ft) {
    Nedenler e;
    for (int i = 0; i < 2; ++i) {
        const bool lower_limit = i == 0;
        const Json& s = lower_limit ? alt : ust;
        if (!sinir_etkin(s, lower_limit)) continue;
        auto [deger, reasons] = referans_irtifasi(irt, ref_of(s), zemin_ft);
        e.insert(reasons.begin(), reasons.end());
        // Has a value here, because sinir_etkin is false for a limit without one.
        const double ft = *limit_ft(s);
        if (lower_limit && deger < ft) return {false, e};
        if (!lower_limit && deger > ft) return {false, e};
    }
    return {true, e};
}

// ---- Cold-temperature correction and clearance altitudes ------------------

double soguk_hava_duzeltmesi_ft(double h_meydan_ustu_ft, double meydan_sicaklik_c, std::optional<double> meydan_rakim_ft) {
    // Heights at or below the aerodrome give 0 and thus no correction. Calculation is in metres,
    // and the result is turned back into feet at the end.
    const double h = h_meydan_ustu_ft > 0.0 ? h_meydan_ustu_ft * kFtM : 0.0;
    const double hss = (meydan_rakim_ft && *meydan_rakim_ft > 0.0) ? *meydan_rakim_ft * kFtM : 0.0;
    // The aerodrome temperature reduced to sea level. At exactly 15 degrees the correction is 0;
    // above that it turns negative, which soguk_hava_alanlari discards.
    const double t0 = meydan_sicaklik_c + L0_C_PER_M * hss;
    const double payda = 273.0 + t0 - 0.5 * L0_C_PER_M * (hss + h);
    // Temperatures far below any real one would make the divisor zero or flip its sign.
    if (payda <= 0.0) return 0.0;
    const double d = (h * (15.0 - t0) / payda) / kFtM;
    // An unknown temperature gives no correction rather than a NaN.
    return std::isfinite(d) ? d : 0.0;
}

Json soguk_hava_alanlari(double msl_ft, const std::string& icao, const AltimetreDurumu* durum) {
    Json out = Json::object();
    if (!durum || !durum->sicaklik.is_object()) return out;
    auto it = durum->sicaklik.find(icao);
    if (it == durum->sicaklik.end() || !it->is_object()) return out;
    const auto t = _sonlu(values::member(*it, "temp_c"));
    if (!t) return out;
    const double esik = cfg_number("SOGUK_HAVA_ESIK_C", 0.0);
    out["irtifa_sicaklik_c"] = values::round_half_even(*t, 1);
    // The temperature is reported whenever it is known, the correction only at or below the
    // threshold. With a threshold of 0, a reading of 5 degrees adds just the temperature, while
    // exactly 0 is corrected.
    if (*t > esik) return out;

    double rakim = 0.0;
    if (const Json* m = durum->meydan(icao)) {
        const Json* rp = field(*m, RAKIM_AT, "rakim_ft");
        const Json& r = rp ? *rp : kNullJson;
        // An aerodrome without an elevation is treated as lying at sea level.
        if (values::truthy(r)) rakim = number_or_throw(r, "rakim_ft");
    }
    // The correction applies to the height above the aerodrome that measured the temperature, not
    // to the whole altitude.
    const double duz = soguk_hava_duzeltmesi_ft(msl_ft - rakim, *t, rakim);
    if (duz <= 0.0) return out;
    out["irtifa_soguk_ft"] = round_even(duz);
    // In cold air the true altitude lies below the indicated one: 5000 ft with a correction of 300
    // gives 4700.
    out["irtifa_gercek_ft"] = round_even(msl_ft - duz);
    return out;
}

// Collects the altitudes that limits are compared with. Pressure altitude comes from the enriched
// field, else the flight level, else feet, else metres; nothing is returned when none of them is
// usable.
std::optional<Json> izin_irtifalari(const Json& iz) {
    if (!iz.is_object()) return std::nullopt;
    auto pa = _sonlu(values::member(iz, "irtifa_pa_ft"));
    if (!pa) {
        const Json& fl = values::member(iz, "flight_level");
        if (!values::is_blank(fl)) pa = finite(fl_coz(fl));
    }
    if (!pa) pa = _sonlu(values::member(iz, "alt_ft"));
    if (!pa) {
        if (auto m = _sonlu(values::member(iz, "alt_m"))) pa = finite(*m / kFtM);
    }
    if (!pa) return std::nullopt;
    const auto msl = _sonlu(values::member(iz, "irtifa_msl_ft"));
    const Json& kaynak = values::member(iz, "irtifa_msl_kaynak");
    // The stored MSL altitude counts only when its source is "QNH". After a pass without QNH that
    // field holds the rounded pressure altitude, and `pa_ft` is used instead.
    const bool qnh = msl && kaynak.is_string() && kaynak.get_ref<const std::string&>() == "QNH";
    Json out = Json::object();
    out["pa_ft"] = *pa;
    out["msl_ft"] = qnh ? *msl : *pa;
    out["qnh"] = qnh;
    return out;
}

GercekIrtifa gercek_irtifa_ft(const Json& iz) {
    GercekIrtifa r;
    const auto a = izin_irtifalari(iz);
    if (!a) return r;
    const bool qnh = (*a)["qnh"].get<bool>();
    std::optional<double> g;
    // The corrected altitude is derived from a QNH altitude, so it is read only when the track has
    // one. Without it the uncorrected MSL value is returned.
    if (qnh) g = _sonlu(values::member(iz, "irtifa_gercek_ft"));
    if (g) {
        r.ft = *g;
        r.qnh = true;
        const auto s = _sonlu(values::member(iz, "irtifa_soguk_ft"));
        r.soguk_ft = s ? trunc_int(*s) : 0;
        return r;
    }
    r.ft = (*a)["msl_ft"].get<double>();
    r.qnh = qnh;
    return r;
}

std::optional<double> _sonlu(const Json& v) { return values::to_finite(v); }

// ---- Coverage target altitude reference -----------------------------------

std::string kapsama_referansi(const Json& ref) {
    std::string t = upper(values::strip(text_or_empty(ref)));
    if (t == "FL") t = "STD";
    for (const auto& r : KAPSAMA_REFERANSLARI)
        if (t == r) return t;
    // An unknown reference means height above ground here, whereas the limit functions in this
    // namespace fall back to MSL.
    return "AGL";
}

std::optional<double> hedef_msl_m(const Json& alt_m, const Json& ref, const Json& qnh_hpa) {
    const std::string r = kapsama_referansi(ref);
    // Nothing stands for a height above ground, which has no single MSL value without terrain.
    // This comes before the altitude is read, so an unusable one does not throw in this case.
    if (r == "AGL") return std::nullopt;
    const double a = number_or_throw(alt_m, "target altitude");
    // A target altitude must be a real height; NaN or infinity would travel into results.
    if (!std::isfinite(a)) throw std::invalid_argument("target altitude is not finite: " + values::text_of(alt_m));
    // A standard-pressure target without a known QNH is returned as it is, as if the QNH were
    // P0_HPA.
    if (r == "MSL" || qnh_hpa.is_null()) return a;
    const double q = number_or_throw(qnh_hpa, "QNH");
    // The pressure formulas work in feet, so the metres are converted before and after.
    const double h = qnh_irtifasi(a / kFtM, q) * kFtM;
    // A negative QNH, for example, can make pow give NaN; this stops it from being returned as a
    // height.
    if (!std::isfinite(h)) throw std::invalid_argument("QNH gives no altitude: " + values::text_of(qnh_hpa));
    return h;
}

std::string hedef_metni(const Json& alt_m, const Json& ref, bool imperial) {
    const std::string r = kapsama_referansi(ref);
    const double a = number_or_throw(alt_m, "target altitude");
    // A flight level looks the same in both unit systems, so `imperial` is not consulted: 3048 m
    // gives "FL100".
    if (r == "STD") return fl_metni(a / kFtM);
    if (imperial) return std::to_string(round_even(a / kFtM)) + " ft " + r;
    return std::to_string(round_even(a)) + " m " + r;
}

}  // namespace irtifa
