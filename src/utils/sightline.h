#pragma once
// Line of sight between two points on the globe: geodesic sampling, the ray
// over an effective earth radius, the terrain test, the project's obstacles
// (cylinders and drawn prisms) and the verdict that combines them.

#include "utils/json_text.h"

#include <geodesic.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace sightline {

// Polygon obstacles need GEOS, which is always linked here.
inline constexpr bool GEOMETRI_VAR = true;

// WGS-84 geodesic calculator.
class Geod {
public:
    Geod();
    struct Inverse {
        double azi1 = 0.0;  // forward azimuth at the first point, degrees (-180..180]
        double azi2 = 0.0;  // back azimuth, degrees
        double s12 = 0.0;   // distance, metres
    };
    Inverse inverse(double lon1, double lat1, double lon2, double lat2) const;
    // Point reached from (lon1, lat1) along azi1 after s12 metres: (lon, lat).
    std::pair<double, double> forward(double lon1, double lat1, double azi1, double s12) const;
    const geod_geodesic& raw() const { return g_; }

private:
    geod_geodesic g_;
};

struct PlanarLine;  // GEOS line through the samples; built on demand

// Sampled path from the first point to the second.
struct TerrainProfile {
    double toplam_m = 0.0;
    double azimut = 0.0;
    std::vector<double> mesafeler;
    std::vector<double> lon;
    std::vector<double> lat;

    // Planar line and cumulative planar lengths, cached from the first polygon test.
    std::shared_ptr<PlanarLine> hat;

    std::size_t size() const { return mesafeler.size(); }
    // The map form {toplam_m, azimut, mesafeler, lon, lat}.
    Json to_json() const;
};

// ---- settings and small utilities ----------------------------------------

// The setting `ad`, unchanged, or `varsayilan` when it is absent or cannot be read.
Json _cfg(std::string_view ad, const Json& varsayilan);
// Lenient number: numbers, booleans (1/0) and numeric text; non-finite and
// unreadable values give `varsayilan`.
std::optional<double> _sayi(const Json& deger, std::optional<double> varsayilan);
double _sayi(const Json& deger, double varsayilan);
// Strict number: as `_sayi` but anything unreadable throws std::invalid_argument.
double sayi_zorunlu(const Json& deger, std::string_view ne);
// Rounding to `basamak` decimals, exact ties to even; null stays null.
Json _yuvarla(const Json& v, int basamak = 2);
Json _yuvarla(double v, int basamak = 2);

// ---- geometry ------------------------------------------------------------

TerrainProfile profil_olustur(const Json& p1, const Json& p2, const Geod& geod,
                              std::optional<double> adim_m = std::nullopt,
                              std::optional<long long> azami_ornek = std::nullopt);

// One {lat, lon} per sample.
Json profil_sorgu_noktalari(const TerrainProfile& profil);

double tumsek_m(double d, double toplam_m, double r_etkin_m);
std::vector<double> tumsek_m(const std::vector<double>& d, double toplam_m, double r_etkin_m);
double isin_yuksekligi(double d, double toplam_m, double h1, double h2, double r_etkin_m);
std::vector<double> isin_yuksekligi(const std::vector<double>& d, double toplam_m, double h1,
                                    double h2, double r_etkin_m);

// (lat, lon) at distance d along the profile.
std::pair<double, double> _profil_konumu(const TerrainProfile& profil, double d);

struct TerrainLayerResult {
    bool degerlendirildi = false;  // false: fewer than 3 samples or no length
    bool engelliyor = false;
    std::optional<double> aciklik_m;
    double mesafe_m = 0.0;
    double kot_m = 0.0;
    bool egrilik_belirleyici = false;
    Json to_json() const;
};

TerrainLayerResult _arazi_katmani(const TerrainProfile& profil, const std::vector<double>& arazi,
                                  double h1, double h2, double r_etkin);

// ---- obstacles -----------------------------------------------------------

Json engelleri_hazirla(const Json& nokta_manialar = nullptr, const Json& sekiller = nullptr);
Json poligon_kose_noktalari(const Json& engeller);
// Heights per corner, NaN where no height is known.
void poligon_tabanlarini_uygula(Json& engeller, const std::vector<double>* kose_yukseklikleri);
// Same from a list of numbers, numeric texts or nulls; other entries throw.
void poligon_tabanlarini_uygula(Json& engeller, const Json& kose_yukseklikleri);

using Aralik = std::pair<double, double>;

std::vector<Aralik> _nokta_mania_araligi(const Json& engel, const Json& p1,
                                         const TerrainProfile& profil, const Geod* geod);
// Cumulative planar lengths at the samples (builds the cached line).
const std::vector<double>& _hat_geometrisi(TerrainProfile& profil);
std::optional<std::vector<Aralik>> _poligon_mania_araliklari(const Json& engel,
                                                             TerrainProfile& profil);
bool _uc_noktayi_iceriyor(const Json& engel, const Json& p1, const Json& p2, const Geod* geod);
Json _mania_katmani(const Json& engeller, const Json& p1, const Json& p2, TerrainProfile& profil,
                    double h1, double h2, double r_etkin, const Geod* geod);

// ---- verdict -------------------------------------------------------------

// Terrain heights aligned with the profile; NaN marks a height that was not read.
// A list of another length, or one with an unread height, is not usable: the
// verdict then judges curvature and obstacles only ("belirsiz" unless blocked).
Json sightline_hesapla(const Json& p1, const Json& p2, TerrainProfile& profil,
                       const std::vector<double>* arazi = nullptr, const Json& engeller = nullptr,
                       const Geod* geod = nullptr, std::optional<double> k = std::nullopt,
                       std::optional<double> zemin_payi_m = std::nullopt,
                       std::optional<double> r_dunya_m = std::nullopt);

// Heights as a JSON list (numbers, numeric text, null for unread) or null.
Json sightline_hesapla(const Json& p1, const Json& p2, TerrainProfile& profil, const Json& arazi,
                       const Json& engeller = nullptr, const Geod* geod = nullptr,
                       std::optional<double> k = std::nullopt,
                       std::optional<double> zemin_payi_m = std::nullopt,
                       std::optional<double> r_dunya_m = std::nullopt);

}  // namespace sightline
