#pragma once
// Minimum-safe-altitude warning rules for live surveillance tracks: which
// tracks are checked (candidates), the grid cell each one's terrain is read
// for, the margin with its hysteresis, and which alerts are new enough to be
// announced. Plain functions; the caller keeps everything that lasts between
// rounds. Settings are read at every call.
//
// Units: degrees, feet, nautical miles, knots, seconds.

#include "utils/json_text.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace msaw {

// Metres in one foot.
inline constexpr double FT = 0.3048;

// A grid cell: (latitude index, longitude index).
using Hucre = std::pair<long long, long long>;
struct HucreHash {
    std::size_t operator()(const Hucre& h) const noexcept {
        return std::hash<long long>()(h.first) * 1000003u ^ std::hash<long long>()(h.second);
    }
};
// Cell -> terrain height in feet above mean sea level (only cells whose height is known).
using AraziHaritasi = std::unordered_map<Hucre, double, HucreHash>;
using HucreKumesi = std::unordered_set<Hucre, HucreHash>;

// A cell as the candidate records carry it ([i, j]) and back; a value that is
// not a pair of whole numbers throws std::invalid_argument.
Json hucre_json(const Hucre& h);
Hucre hucre_of(const Json& v);

// The setting `ad`, or `varsayilan` when it is missing or the settings cannot be read.
Json _cfg(std::string_view ad, const Json& varsayilan);

// A finite number from a number, a boolean (1 or 0) or a numeric text; else nothing.
std::optional<double> _sayi(const Json& v);

// Ground speed in knots: `ground_speed_kt`, else `speed_kmh` / 1.852, else nothing.
std::optional<double> iz_hiz_kt(const Json& iz);

// The cell of a position: floor(x / s + 0.5) per axis, s = `derece` when given
// and non-zero, else MSAW_HUCRE_DERECE. A cell size of 0 throws
// std::domain_error; an index beyond the 64-bit range std::overflow_error.
Hucre hucre(double lat, double lon, std::optional<double> derece = std::nullopt);
// {"lat": i * s, "lon": j * s}.
Json hucre_merkezi(const Hucre& h, std::optional<double> derece = std::nullopt);

// The `icao` ("?" without one) of the first listed aerodrome within
// `yaricap_nm` (distance not greater), or "" (also for a radius not above 0).
std::string meydana_yakin(double lat, double lon, const Json& meydanlar, std::optional<double> yaricap_nm);

// Who the aircraft of a track is, whatever its track is called: a category
// switch renames the track, not the aircraft. {"adres": ICAO address,
// "cagri": call sign (none when it is only the track's id), "kod": Mode 3/A
// (none for the codes many aircraft squawk at once), "ortak": such a code,
// "kaynak": the sensor of an ASTERIX track id ("C48_25_1")}, each "" when
// unknown; upper case, trimmed. A candidate record reads as its track.
Json kimlik(const Json& iz);
// The same with where, how high and when the track was heard: "lat", "lon",
// "ft" (a candidate's `msl_ft`, else the displayed MSL altitude, else `alt_m`)
// and "t" (seconds on the caller's clock; null when not known).
Json kimlik_duyuldu(const Json& iz, std::optional<double> t);
// Two identities name one aircraft: by the address when both have one, else by
// the call sign when both have one. A code alone joins them only when both
// carry a place and one aircraft can be at both: within 1 NM and 1,000 ft when
// heard at the same "t" (never one sensor's two tracks at once), 1 NM more for
// every 6 s between their times (never past 10 NM, the bound, too, without
// times) and 100 ft more a second. A code many squawk joins the same way, only
// with both times known and, heard at once, only two sensors known apart. The follow of a track's card and live analysis, the
// receiver's tracks of ids many aircraft share, and the page's follow and zone
// alert join their tracks by the same rule.
bool ayni_ucak(const Json& a, const Json& b);
// Brings `kayit` (the identity kept for a track, or null) up to date with its
// candidate `aday` heard at `simdi_sn`: its marks, its place and "t"; a silent
// track ("stale_s") keeps the "t" of when it was last heard.
void kimligi_tazele(Json& kayit, const Json& aday, double simdi_sn);

// The MsawCandidate records of a round, in track order, each with its track's
// "icao_addr", "mod3a" and "stale_s" when it has them. `ayar` may override
// "muaf_nm" and "asgari_hiz_kt".
Json adaylar(const Json& izler, const Json& meydanlar = Json(), const Json& ayar = Json());

// id -> MsawAlert for the candidates lower above their cell's terrain than the
// margin (plus the hysteresis for one in alert in `onceki`: by its id, or by
// its aircraft under another id when `kimlikler`, id -> kimlik of the alerted
// tracks, is given, the candidates heard at `simdi_sn`; by the code alone, an
// alerted track still heard in the same list is taken where it is now). Of
// two tracks of one aircraft in alert, one keeps it: the one heard, of two
// heard the later listed. A candidate whose cell has no height gives no alert,
// unless its cell is in `bekleyen` (waiting for its first read): then an
// alert it had is kept as it was, so one conflict stays one. A null `arazi_ft`
// gives no alerts. `ayar` may override "pay_ft" and "histerezis_ft".
Json degerlendir(const Json& aday_listesi, const AraziHaritasi* arazi_ft, const Json& onceki = Json(),
                 const Json& ayar = Json(), const HucreKumesi* bekleyen = nullptr, const Json* kimlikler = nullptr,
                 std::optional<double> simdi_sn = std::nullopt);

// The alerts of `simdiki` (in its order) whose id is not in `onceki` and was
// not announced within the wait (`bekleme_sn`, else MSAW_TEKRAR_BEKLEME_SN);
// each chosen one gets `simdi_sn` in `son_uyari`. With `kimlikler` (id ->
// kimlik, for the ids of both maps and of `son_uyari`) the aircraft counts, not
// the track: one in alert or announced under another id is not new.
Json yeni_girenler(const Json& onceki, const Json& simdiki, Json& son_uyari, double simdi_sn,
                   std::optional<double> bekleme_sn = std::nullopt, const Json* kimlikler = nullptr);

}  // namespace msaw
