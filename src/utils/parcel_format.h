#pragma once
// Data packages: JSON files prepared elsewhere that bring radars, air-defence
// systems and places into the project. The reader (bounded, the file comes
// from anyone), the check of a read package record by record, the package
// keys by which imported records are known again, the fields an asset keeps
// across edits (its identity code, the package that brought it, its group
// path) and the filtering of place links. No state.

#include "utils/field_limits.h"
#include "utils/json_text.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parcel_format {

inline constexpr std::string_view PAKET_TURU = "kirvo_parcel_format";
inline constexpr std::array<int, 1> DESTEKLENEN_SURUMLER = {1};

struct Liste {
    std::string_view liste;        // key in the package, and the project list that receives the records
    std::string_view varlik_turu;  // entity type of the imported records
    std::string_view etiket;       // names records and lists in warnings and summaries
};
inline constexpr std::array<Liste, 3> LISTELER = {{
    {"radars", "radar", "Radar"},
    {"defense_systems", "defense_system", "Hava Savunma Sistemi"},
    {"places", "place", "Yer"},
}};

// Most records one list may hold.
inline constexpr std::size_t AZAMI_KAYIT = 5000;

inline constexpr std::array<std::string_view, 3> KALICI_ALANLAR = {"teshis", "parcel_format", "grup"};

// Largest file read, in MB, when the setting PARCEL_FORMAT_AZAMI_MB is not given.
inline constexpr long long VARSAYILAN_AZAMI_MB = 64;

// The file could not be read: missing, not a regular file, too large, not
// UTF-8 or not JSON. what() is the description shown to the user.
class OkumaHatasi : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The package as a whole cannot be used. what() is the message shown unchanged.
class BicimHatasi : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The JSON value of the file at `yol`, whatever its kind. Only a regular file
// (links followed) of at most `azami_bayt` bytes is read, and never more than
// that + 1 bytes of it; the file is opened read-only and closed before the
// call returns. Without `azami_bayt` the limit is PARCEL_FORMAT_AZAMI_MB.
// Throws OkumaHatasi.
Json paketi_oku(const QString& yol, std::optional<std::uint64_t> azami_bayt = std::nullopt);

// The bytes of a package file as JSON: strict UTF-8 first, a byte-order mark
// skipped, NaN and the infinities taken as numbers, the last repeated key
// winning. Throws OkumaHatasi.
Json paket_metnini_coz(std::string_view bayt);

// Texts looked up by std::string_view without a copy.
using MetinKumesi = std::set<std::string, std::less<>>;
using DogrulamaSonucu = std::pair<Json, std::vector<std::string>>;

// The accepted records of each list of LISTELER (a map of exactly those three
// keys, in that order; deep copies, `_meta` removed, the package name in
// `parcel_format.paket`, `teshis` valid or absent) and the warnings in the
// order they arose. Places are tested against `gecerli_kategoriler` when it is
// given. Throws BicimHatasi when the package as a whole cannot be used.
DogrulamaSonucu paketi_dogrula(const Json& paket, const MetinKumesi* gecerli_kategoriler = nullptr);

// The group the radars and systems of package `paket_adi` are listed under,
// as each of them carries it: its `grup` cleaned, or a name made from the
// package name. Throws BicimHatasi when the name rule refuses it. The import
// and the grouping by packages both take a package's group from here.
std::string paket_grubu(const std::string& paket_adi, const Json& grup);

// The message of the first rule that the entry `kayit` of list `liste` breaks.
std::optional<std::string> _kayit_hatasi(std::string_view liste, const Json& kayit);

// A rule on a record's values that the record breaks: the field it tests
// (empty when the entry is no map) and the message.
struct KuralIhlali {
    std::string alan;
    std::string mesaj;
    // The bound the field breaks, when the rule is one of field_limits.
    std::optional<field_limits::Limit> sinir = std::nullopt;
};

// The first of the rules of `_kayit_hatasi` on the record's own values (name,
// position, altitude, the list's fields) that `kayit` breaks; the package-key
// rule is not among them. After the list's own rules come the bounds of
// field_limits::RECORD_FIELDS (a field the record holds must be a number
// inside its bound) and the name's length and single line. The editors and
// the assistant hold the records they make to these.
std::optional<KuralIhlali> deger_kurali(std::string_view liste, const Json& kayit);

// A finite double of a JSON number; nothing for booleans, other kinds, NaN and
// the infinities (a number beyond the double range reads as an infinity).
std::optional<double> _sayi(const Json& deger);

using PaketAnahtari = std::pair<std::string, std::string>;  // (package name, record key)

// (parcel_format.paket, parcel_format.anahtar) when both are non-empty texts.
std::optional<PaketAnahtari> paket_anahtari(const Json& kayit);

// The package keys of those records of `kayitlar` that have one; an empty set
// when `kayitlar` is null or no list.
std::set<PaketAnahtari> mevcut_anahtarlar(const Json& kayitlar);

// Copies into `yeni` each persistent field that `eski` holds and `yeni` lacks
// (a deep copy; fields `yeni` holds stay). Records that are no maps are left alone.
Json& kalici_alanlari_tasi(Json& yeni, const Json& eski);

// Keeps in each place's `links` only the links that are maps whose `target_id`
// is among `bilinen_kimlikler` (a missing or non-list `links` becomes an empty
// list). Returns the number of links removed.
std::size_t baglantilari_suz(Json& yerler, const MetinKumesi& bilinen_kimlikler);

}  // namespace parcel_format
