#pragma once
// Asset group paths: the nested, named groups of radars, air-defence systems,
// routes and launch points. A record may carry its own path under "grup"; a
// per-user layout (KullaniciDuzeni) can override it without touching the
// record. Everything here is tolerant of bad data: a value of the wrong kind
// gives the empty form; only the group move and rename refuse, with GrupHatasi.

#include "utils/json_text.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

namespace group_model {

// A group as its names from the top (UTF-8); empty means ungrouped.
class AssetGroupPath {
public:
    AssetGroupPath() = default;
    AssetGroupPath(std::initializer_list<std::string> adlar) : _adlar(adlar) {}
    explicit AssetGroupPath(std::vector<std::string> adlar) : _adlar(std::move(adlar)) {}

    std::size_t size() const { return _adlar.size(); }
    bool empty() const { return _adlar.empty(); }
    const std::string& operator[](std::size_t i) const { return _adlar[i]; }
    const std::string& back() const { return _adlar.back(); }
    auto begin() const { return _adlar.begin(); }
    auto end() const { return _adlar.end(); }
    const std::vector<std::string>& adlar() const { return _adlar; }

    // The first n names (all when n is larger).
    AssetGroupPath onek(std::size_t n) const;
    // The path without its last name (empty stays empty).
    AssetGroupPath ust() const { return onek(_adlar.empty() ? 0 : _adlar.size() - 1); }
    AssetGroupPath eklenmis(const std::string& ad) const;
    // The stored form: a list of names.
    Json json() const;

    friend bool operator==(const AssetGroupPath&, const AssetGroupPath&) = default;
    // Name by name in code-point order (byte order of UTF-8), a prefix first.
    friend auto operator<=>(const AssetGroupPath& a, const AssetGroupPath& b) { return a._adlar <=> b._adlar; }

private:
    std::vector<std::string> _adlar;
};

using YolKumesi = std::set<AssetGroupPath>;
// Record to its path, and record plus new path to "the record changed".
using Okuyucu = std::function<AssetGroupPath(const Json&)>;
using Yazici = std::function<bool(Json&, const AssetGroupPath&)>;

// The refusal of a group move or rename; its text is shown to the user as it is.
class GrupHatasi : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr const char* GRUP_ALANI = "grup";
inline constexpr const char* YOL_AYRACI = " \u203a ";
inline constexpr const char* GRUPSUZ = "(Grupsuz)";

// ---- limits, read from the settings at every call ----
int _azami_uzunluk();  // GROUP_MODEL_AD_UZUNLUGU, 60: characters of one name
int _azami_derinlik();  // GROUP_MODEL_DERINLIGI, 6: names of one path
int _azami_atama();  // VARLIK_DUZENI_AZAMI_ATAMA, 800: overrides per category

// ---- paths ----
std::string ad_temizle(const Json& ad);
std::string ad_temizle(const std::string& ad);
// One name cleaned to `n` code points: white space folded, control characters dropped.
std::string _ad_kirp(std::string_view ad, std::size_t n);
inline std::string ad_temizle(const char* ad) { return ad_temizle(std::string(ad ? ad : "")); }
AssetGroupPath yolu_temizle(const Json& yol);
AssetGroupPath yolu_temizle(const AssetGroupPath& yol);
AssetGroupPath grup_yolu(const Json& kayit);
bool grup_ata(Json& kayit, const Json& yol);
bool grup_ata(Json& kayit, const AssetGroupPath& yol);
bool alt_yol_mu(const AssetGroupPath& yol, const AssetGroupPath& ust);
AssetGroupPath yolu_tasi(const AssetGroupPath& yol, const AssetGroupPath& kaynak, const AssetGroupPath& yeni);
std::string yol_metni(const AssetGroupPath& yol, const std::string& bos = GRUPSUZ);

// One piece of a natural sort key: a digit run (by value, any length) before a text.
struct SiraParcasi {
    int tur = 1;         // 0: number, 1: text
    std::string sayi;    // the digits without leading zeros ("" for zero)
    std::string metin;   // the folded text piece
    friend bool operator==(const SiraParcasi&, const SiraParcasi&) = default;
    friend std::strong_ordering operator<=>(const SiraParcasi& a, const SiraParcasi& b);
};
using SiraAnahtari = std::vector<SiraParcasi>;
SiraAnahtari siralama_anahtari(const Json& ad);
SiraAnahtari siralama_anahtari(std::string_view ad);
inline SiraAnahtari siralama_anahtari(const std::string& ad) { return siralama_anahtari(std::string_view(ad)); }
inline SiraAnahtari siralama_anahtari(const char* ad) { return siralama_anahtari(std::string_view(ad ? ad : "")); }
// A path's key: its names' keys, so a path sorts before its own sub-paths.
std::vector<SiraAnahtari> yol_siralama_anahtari(const AssetGroupPath& yol);

// The record's `_meta.client_id` when it is a non-empty text, else "".
std::string kayit_kimligi(const Json& kayit);

// ---- the per-user layout ----
class KullaniciDuzeni {
public:
    // Client id to override path, oldest first.
    using Atamalar = std::vector<std::pair<std::string, AssetGroupPath>>;

    AssetGroupPath yol(const std::string& kategori, const Json& kayit) const;
    bool ata(const std::string& kategori, const Json& kayit, const Json& yol);
    bool ata(const std::string& kategori, const Json& kayit, const AssetGroupPath& yol);
    Atamalar atamalar(const std::string& kategori) const;
    bool bos_mu() const;
    // The stored form of the category's overrides; prunes beyond the limit.
    Json sozluk(const std::string& kategori, const std::set<std::string>& mevcut_kimlikler = {});
    static KullaniciDuzeni sozlukten(const Json& veri);

private:
    bool _ata_temiz(const std::string& kategori, const Json& kayit, const AssetGroupPath& temiz);
    void _dizini_kur(const std::string& kategori);
    // Drops the places left by reassigned ids.
    void _sikistir(const std::string& kategori);
    std::map<std::string, Atamalar> _atama;
    // Places in `_atama` left empty by a reassignment, per category.
    std::map<std::string, std::size_t> _olu;
    // Client id to position in `_atama`, for the look-up of every record.
    std::map<std::string, std::unordered_map<std::string, std::size_t>> _dizin;
};

// ---- group operations over records and path sets ----
YolKumesi yol_kumesi_coz(const Json& ham);
YolKumesi tum_gruplar(const Json& kayitlar, const std::vector<AssetGroupPath>& bos_gruplar = {},
                      const Okuyucu& oku = {});
std::vector<int> gruba_tasi(Json& kayitlar, const std::vector<int>& indeksler, const AssetGroupPath& hedef,
                            const Yazici& yaz = {});
std::vector<int> _yollari_esle(Json& kayitlar, const AssetGroupPath& kaynak, const AssetGroupPath& yeni,
                               const Okuyucu& oku, const Yazici& yaz);
std::pair<std::vector<int>, AssetGroupPath> grubu_tasi(Json& kayitlar, const AssetGroupPath& kaynak,
                                                       const AssetGroupPath& hedef_ust, const Okuyucu& oku = {},
                                                       const Yazici& yaz = {});
std::pair<std::vector<int>, AssetGroupPath> grubu_yeniden_adlandir(Json& kayitlar, const AssetGroupPath& yol,
                                                                   const Json& yeni_ad, const Okuyucu& oku = {},
                                                                   const Yazici& yaz = {});
std::vector<int> grubu_kaldir(Json& kayitlar, const AssetGroupPath& yol, const Okuyucu& oku = {},
                              const Yazici& yaz = {});
YolKumesi yollari_esle(const YolKumesi& yollar, const AssetGroupPath& kaynak, const AssetGroupPath& yeni);
YolKumesi yollardan_kaldir(const YolKumesi& yollar, const AssetGroupPath& yol);
std::string paket_kimligi(const Json& kayit);
std::string paket_grup_adi(const std::string& paket, const Json& adlar = Json());
std::vector<int> paketlere_gore_grupla(Json& kayitlar, const Json& adlar = Json(), const Okuyucu& oku = {},
                                       const Yazici& yaz = {});
bool gruplanmamis_paket_kaydi_var(const Json& kayitlar, const Okuyucu& oku = {});

}  // namespace group_model
