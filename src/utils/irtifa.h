#pragma once
// Altitude arithmetic of aviation: ISA pressure altitude, QNH altitude and
// back, transition levels, "FL"/"A" texts, the aerodrome transition-altitude
// table, the altimeter state and its nearest-aerodrome look-ups, the altitude
// fields of live tracks, altitude limits and bands, the cold-temperature
// correction and the reference of coverage target altitudes.
//
// Altitudes in feet, pressures in hPa, flight levels in hundreds of feet;
// 1 ft = 0.3048 m. Records are Json objects; an absent value inside a record
// is null. Nothing here keeps state: every setting is read at each call.

#include "utils/json_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

class QRegularExpression;

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace irtifa {

// ---- Pressure altitude, QNH altitude, transition level, texts -------------

inline constexpr double P0_HPA = 1013.25;
inline constexpr double _ISA_K = 145366.45;
inline constexpr double _ISA_US = 0.190284;
inline constexpr double QNH_ASGARI_HPA = 900.0;
inline constexpr double QNH_AZAMI_HPA = 1100.0;

// The value of a setting, or `varsayilan` when it is missing or cannot be read.
Json _cfg(std::string_view ad, const Json& varsayilan);

double basinc_irtifasindan_basinc(double pa_ft);
// Throws std::domain_error for a QNH of zero.
double qnh_irtifasi(double pa_ft, double qnh_hpa);
double basinc_irtifasi(double qnh_irtifa_ft, double qnh_hpa);

// Transition level as a flight-level number (60 = FL060). An absent layer or
// step is read from GECIS_KATMANI_ASGARI_FT (1000) and TL_ADIM_FL (10).
// Throws std::domain_error for a step of zero or a non-finite result,
// std::invalid_argument for a setting that is not a number.
long long gecis_seviyesi(double ta_ft, double qnh_hpa, std::optional<double> katman_ft = std::nullopt,
                         std::optional<double> adim_fl = std::nullopt);

// Whole hundreds of feet, halves up, never below 0. Throws for non-finite input.
long long _yuz_ft(double ft);
std::string fl_metni(double pa_ft);   // "FL%03d"
std::string a_metni(double irtifa_ft);  // "A%03d"
// A flight level (number or text such as " fl 350") in feet; absent when unreadable.
std::optional<double> fl_coz(const Json& metin);

// ---- Aerodrome table and great-circle distance ----------------------------

// Reads the first worksheet of the workbook at `path` (or held in `data`)
// into AerodromeRecords {"icao", "ad", "lat", "lon", "rakim_ft", "ta_ft"}.
// Throws xlsx_reader::XlsxError when the workbook cannot be read,
// std::out_of_range when it has no worksheet and std::invalid_argument when
// the ICAO, latitude or longitude column is missing.
Json meydan_tablosu_oku(const QString& path);
Json meydan_tablosu_oku(const QByteArray& data);

// Haversine distance in nautical miles (earth radius 3440.065 NM).
double _mesafe_nm(double lat1, double lon1, double lat2, double lon2);

// ---- Altimeter state ------------------------------------------------------

class AltimetreDurumu {
public:
    AltimetreDurumu() = default;
    explicit AltimetreDurumu(Json meydanlar_, Json qnh_ = nullptr, Json sicaklik_ = nullptr);

    Json meydanlar = Json::array();   // AerodromeRecords in table order
    Json qnh = Json::object();        // ICAO -> QnhRecord
    Json sicaklik = Json::object();   // ICAO -> {"temp_c": ...}

    // Look-ups return pointers into `meydanlar`/`qnh`, or nullptr; they stay
    // valid until the members are replaced.
    const Json* meydan(std::string_view icao) const;
    Json ta_meydanlari() const;
    const Json* qnh_kaydi(std::string_view icao) const;
    bool qnh_etkin() const;
    bool etkin() const;
    // Nearest aerodrome with a transition altitude / with a usable QNH, within
    // MEYDAN_AZAMI_MESAFE_NM when that is positive.
    const Json* en_yakin_meydan(double lat, double lon) const;
    const Json* en_yakin_qnh_meydani(double lat, double lon) const;
};

// Age in hours of a QnhRecord's "zaman" ("%Y-%m-%dT%H:%M:%SZ") at `simdi`
// (now when absent); absent when the time cannot be read.
std::optional<double> qnh_yasi_saat(const Json& kayit, std::optional<QDateTime> simdi = std::nullopt);
// (ICAO, hPa) of the QNH that applies at a position, or (absent, absent).
std::pair<std::optional<std::string>, std::optional<double>> qnh_bul(const AltimetreDurumu* durum, double lat,
                                                                     double lon);

// ---- Track altitude fields ------------------------------------------------

inline const std::array<std::string, 3> REFERANSLAR{"STD", "MSL", "AGL"};

// The nine display fields (label, kind, QNH altitude, governing aerodrome, ...).
Json irtifa_gosterimi(double pa_ft, double lat, double lon, const AltimetreDurumu* durum,
                      std::optional<double> dikey_hiz_fpm = std::nullopt,
                      std::optional<QDateTime> simdi = std::nullopt);
// The five reference fields, plus the cold-temperature fields when a QNH was found.
Json iz_irtifalari(double pa_ft, double lat, double lon, const AltimetreDurumu* durum);
// Enrich an ASTERIX target / a web-feed flight in place and return it. A
// record without a readable, finite position or altitude is left unchanged.
// Cold-temperature fields of an earlier pass that this pass does not give are
// removed.
Json& asterix_izini_zenginlestir(Json& iz, const AltimetreDurumu* durum,
                                 std::optional<QDateTime> simdi = std::nullopt);
Json& fr24_izini_zenginlestir(Json& ucus, const AltimetreDurumu* durum,
                              std::optional<QDateTime> simdi = std::nullopt);
std::optional<double> _dikey_hiz(const Json& metin);
std::string referans_temizle(const Json& ref, const std::string& varsayilan = "MSL");

// ---- Altitude limits and bands --------------------------------------------

using Nedenler = std::set<std::string>;  // "qnh_yok", "arazi_yok"

// The three readings of a limit text, tried in this order: a flight level
// ("FL" and an unsigned number), a signed number of feet, a signed number of
// metres ("m" then no letter). Letter case does not count; the first capture
// is the number.
const QRegularExpression& sinir_fl_deseni();
const QRegularExpression& sinir_ft_deseni();
const QRegularExpression& sinir_m_deseni();
// A captured number: "," between groups of three digits separates
// thousands, otherwise it is the decimal point; absent unless finite.
std::optional<double> sinir_sayisi(const QString& yakalanan);
// The first reading that matches anywhere in the text: its unit and number;
// absent when none matches or its number does not read.
struct SinirOlcusu {
    enum Birim { FL, FT, M } birim;
    double sayi;
};
std::optional<SinirOlcusu> sinir_olcusu(const QString& metin);
// {"ft": integer, "ref": "AGL"|"MSL"|"STD"}, or null when the text holds no limit.
Json sinir_coz(const Json& metin);
std::string sinir_metni(const Json& s, bool alt_sinir, const std::string& sinirsiz = "Sınırsız");
bool sinirlar_ters_mi(const Json& alt, const Json& ust);
bool sinir_etkin(const Json& s, bool alt_sinir);
// Throws std::invalid_argument when `irt` lacks the value the reference needs.
std::pair<double, Nedenler> referans_irtifasi(const Json& irt, const Json& ref,
                                              std::optional<double> zemin_ft = std::nullopt);
std::pair<bool, Nedenler> irtifa_bandinda(const Json& irt, const Json& alt, const Json& ust,
                                          std::optional<double> zemin_ft = std::nullopt);

// ---- Cold-temperature correction and clearance altitudes ------------------

inline constexpr double L0_C_PER_M = 0.0065;

double soguk_hava_duzeltmesi_ft(double h_meydan_ustu_ft, double meydan_sicaklik_c,
                                std::optional<double> meydan_rakim_ft = 0.0);
// 0, 1 ("irtifa_sicaklik_c") or 3 fields (+ "irtifa_soguk_ft", "irtifa_gercek_ft").
Json soguk_hava_alanlari(double msl_ft, const std::string& icao, const AltimetreDurumu* durum);
// {"pa_ft", "msl_ft", "qnh"}, or absent when the track has no altitude.
std::optional<Json> izin_irtifalari(const Json& iz);

struct GercekIrtifa {
    std::optional<double> ft;  // feet above mean sea level
    bool qnh = false;          // rests on a QNH altitude
    long long soguk_ft = 0;    // cold correction applied, feet
};
GercekIrtifa gercek_irtifa_ft(const Json& iz);
std::optional<double> _sonlu(const Json& v);

// ---- Coverage target altitude reference -----------------------------------

inline const std::array<std::string, 3> KAPSAMA_REFERANSLARI{"AGL", "MSL", "STD"};

std::string kapsama_referansi(const Json& ref);
// Metres above mean sea level, or absent for "AGL". Throws
// std::invalid_argument for an altitude or QNH that is not numeric.
std::optional<double> hedef_msl_m(const Json& alt_m, const Json& ref, const Json& qnh_hpa = nullptr);
// "FL100", "3281 ft MSL", "1000 m AGL".
std::string hedef_metni(const Json& alt_m, const Json& ref, bool imperial = false);

}  // namespace irtifa
