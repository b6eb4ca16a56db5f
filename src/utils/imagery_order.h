#pragma once
// Imagery requests as the server lists them: the status table, display texts,
// the box of a drawn rectangle and the pure list functions (cleaning a server
// answer, the status of each drawn rectangle, status changes between polls,
// the polling need and the list window's search). No state, no failures.

#include "utils/json_text.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imagery_order {

struct Durum {
    const char* anahtar;
    const char* ad;
    const char* renk;
};

// In the order the statuses are offered wherever they are listed.
inline constexpr std::array<Durum, 4> DURUMLAR{{
    {"BEKLEMEDE", "Pending", "#ef6c00"},
    {"DEVAM", "In progress", "#039be5"},
    {"TAMAMLANDI", "Completed", "#43a047"},
    {"REDDEDILDI", "Rejected", "#e53935"},
}};

// Statuses the server is still working on; while one is held the manager polls.
inline constexpr std::array<const char*, 2> ACIK_DURUMLAR{{"BEKLEMEDE", "DEVAM"}};

inline constexpr const char* BILINMEYEN_RENK = "#757575";

bool bilinen_durum(const Json& durum);
bool acik_durum(const Json& durum);

// Display name: the table's, else the key's own text, else "?".
std::string durum_adi(const Json& durum);
// Colour "#rrggbb": the table's, else "#757575".
std::string durum_rengi(const Json& durum);

// "YYYY-MM-DDTHH:MM:SS..." as "DD.MM.YYYY HH:MM" (clock time as written, no zone
// conversion); anything else comes back as its text, missing as "".
std::string tarih_metni(const Json& iso);

// A finite number from a number or a numeric text; booleans are no numbers.
std::optional<double> _sayi(const Json& v);

// {min_lon, min_lat, max_lon, max_lat} of an axis-aligned rectangle given by its
// four corners (maps with lon/lat or [lon, lat, ...] lists, any order, a closed
// ring of five allowed) inside the valid ranges; nothing otherwise.
std::optional<Json> dikdortgen_kutusu(const Json& koseler);

// The request's identifier when it is a whole number that fits (not a boolean,
// not 4.0, not "4"); nothing otherwise.
std::optional<std::int64_t> istek_no(const Json& istek);

// The four top-level box numbers of a listed request, in the box's key order;
// nothing when one of them is missing or no finite number.
std::optional<Json> istek_kutusu(const Json& istek);

// The current list: the maps with an integer id and a known status, largest id
// first (stable). Anything that is no list counts as empty.
Json istekleri_suz(const Json& istekler);

// shape_id -> {id, durum, tarih} of the shape's request with the largest id,
// entries in that order (largest id first).
Json sekil_durum_haritasi(const Json& istekler);

// A request whose status differs from the one recorded for its id before.
struct DurumDegisimi {
    Json istek;
    std::string onceki;
};
// `onceki`: id -> status key of the previous list; an empty key counts as no entry.
std::vector<DurumDegisimi> degisen_durumlar(const std::map<std::int64_t, std::string>& onceki, const Json& istekler);

// True while one request is pending or in progress.
bool yoklama_gerekli(const Json& istekler);

// Whether a request passes the status filter (empty: all) and holds every
// search word in "#id note drawing-name sent-date", both sides folded.
bool istek_eslesir(const Json& istek, std::string_view arama = {}, std::string_view durum = {});

}  // namespace imagery_order
