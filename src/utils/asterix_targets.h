#pragma once
// Qt-free side of the surveillance receiver: datagrams of ASTERIX datablocks
// (CAT021, CAT048, CAT062) or JSON arrays turned into live target records, and
// targets encoded back into datablocks for the peer and the tests. Kept free of
// Qt so the fuzz build (clang, no Qt) links it alone.

#include "utils/asterix_codec.h"
#include "utils/json_map.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace asterix_targets {

using Json = ::Json;

// The categories the receiver reads and the encoder writes.
inline const std::set<int> SUPPORTED_CATS{21, 48, 62};

// Where a radar stands, for turning CAT048 polar positions into latitude and
// longitude; keyed by (SAC, SIC).
struct RadarSite {
    double lat_deg = 0.0;
    double lon_deg = 0.0;
    double alt_m = 0.0;
};
using SiteTable = std::map<std::pair<int, int>, RadarSite>;

// The ASTERIX_RADAR_SITES setting's text to a table; a malformed entry is
// skipped and named in `errors`. The text is JSON: a list of
// {"sac", "sic", "lat", "lon", "alt_m"} objects, or an object whose keys are
// "SAC/SIC" and whose values are {"lat", "lon", "alt_m"}; blank text is no site.
SiteTable parse_sites(std::string_view setting_text, std::vector<std::string>* errors = nullptr);

// Datagrams and records dropped, by reason (for example "truncated_block",
// "bad_len", "strict_record", "empty_fspec" (a record whose FSPEC names no
// item), "unknown_category", "oversize", "bad_utf8", "bad_json",
// "bad_element", "no_position", "no_target", "no_site", "not_array"); a record
// without an id is "no_target", a CAT048 plot whose radar site the table does
// not hold "no_site"; the receiver adds "no_identity" for a report with neither
// number nor address that no track of its table can be.
struct DropCounts {
    std::map<std::string, std::uint64_t> by_reason;
    void add(const std::string& reason, std::uint64_t n = 1) { by_reason[reason] += n; }
    std::uint64_t count(const std::string& reason) const
    {
        auto it = by_reason.find(reason);
        return it == by_reason.end() ? 0 : it->second;
    }
    std::uint64_t total() const
    {
        std::uint64_t n = 0;
        for (const auto& [_, v] : by_reason)
            n += v;
        return n;
    }
};

// Log lines of the walk go here (the reader forwards them to its logger);
// level as in utils/logger.h (10 debug, 20 info, 30 warning, 40 error).
using LogSink = std::function<void(int level, const std::string& text)>;

// How a target's id names its aircraft: by a number of its own (a track
// number, an address), by a value many aircraft share (a CAT048 plot named by
// its Mode 3/A code), or by nothing of the aircraft (the record's identity).
enum IdKind : std::uint8_t { ID_OWN = 0, ID_SHARED = 1, ID_NONE = 2 };

struct WalkContext {
    std::size_t max_packet_bytes = 65536;   // _MAKS_PAKET_BAYT
    const SiteTable* sites = nullptr;       // CAT048 positions; none: no CAT048 target
    DropCounts* drops = nullptr;            // may be null
    LogSink log;                            // may be empty
    // Record identity: a number unique for the reader's lifetime, given to
    // records whose own number is missing or 0 (advanced once per record).
    std::uint64_t* record_serial = nullptr;
    // (SAC, SIC) of every CAT048 plot dropped as no_site; may be null.
    std::set<std::pair<int, int>>* unknown_sites = nullptr;
    // One IdKind per target parse_datablock gives, in its order; may be null.
    std::vector<std::uint8_t>* id_kinds = nullptr;
};

// One datagram of back-to-back datablocks to targets, in record order.
// Never throws; faults are counted and logged as the walk's rules say.
std::vector<Json> parse_datablock(std::span<const std::uint8_t> datagram, WalkContext& ctx);

// One JSON datagram (an array of ready-made targets) to targets. Never throws;
// an element that cannot be converted is skipped, the others kept. Nesting
// deeper than 64 levels refuses the datagram as bad_json.
std::vector<Json> parse_json(std::span<const std::uint8_t> datagram, WalkContext& ctx);

// The target record (26 keys) of one ready-made target (a JSON datagram's
// element or a server target) whose position the caller has read and checked.
// Throws std::runtime_error on a value it cannot convert or a non-object.
Json target_record(const Json& element, double lat, double lon);

// Targets (records with at least id, lat, lon; alt_m, heading, speed_kmh,
// callsign, mod3a, icao_addr, track_no as far as present) as datablocks of
// `category` (21, 48 or 62), each datagram at most `max_datagram_bytes`.
// CAT048 needs the site of (sac, sic) in `sites`; without it nothing is made.
// Every record is stamped with `time_of_day_s` (UTC seconds since midnight;
// nothing: the time of the call) in I062/070, I048/140 or I021/073.
// `left_out` names items no record carries (a sender without track numbers or
// addresses: "161", "220", "080").
std::vector<std::vector<std::uint8_t>> encode_targets(int category, const std::vector<Json>& targets, int sac,
                                                      int sic, const SiteTable* sites = nullptr,
                                                      std::size_t max_datagram_bytes = 1400,
                                                      std::optional<double> time_of_day_s = std::nullopt,
                                                      const std::set<std::string>& left_out = {});

// UTC seconds since midnight of now.
double utc_time_of_day();

// Reading one decoded record; every codec fault reads as nothing.
// A quantity as its physical value, an integer content as its integer, any
// other element or group as its raw bits; other variations nothing.
std::optional<asterix_codec::Value> _get_quantity(const std::optional<asterix_codec::Item>& item);
std::optional<asterix_codec::Item> _get_field(const std::optional<asterix_codec::Item>& parent,
                                              std::string_view name);

// What one decoded record gives before it is laid out as a target record;
// reading and laying out are apart so that decoding can be timed alone.
struct TargetFields {
    std::string id;
    bool has_id = false;
    std::optional<double> lat, lon;
    double alt = 0.0, speed = 0.0;
    std::int64_t heading = 0;
    std::string callsign;
    std::string mod1, mod2, mod3a, mod_c, mod5, icao_addr, track_no, sensor_type, psr_ssr, flight_level, vert_rate,
        ground_speed_kt, sac_sic;
    std::optional<std::int64_t> geo_alt_ft;   // a number in the target; empty text when absent
    std::int64_t sac = 0, sic = 0;
    bool no_site = false;   // CAT048 without a known site: no position to read
    std::uint8_t id_of = ID_OWN;
};

// Reads the items of `rec` that a target needs into `out`; false for a
// category other than 21, 48 and 62.
bool read_target_fields(int cat, const asterix_codec::Record& rec, std::uint64_t identity, const SiteTable* sites,
                        TargetFields& out);
// The target record (22 keys) of those values, or nothing without an id or a
// valid position.
std::optional<Json> target_from_fields(TargetFields&& fields);

// One decoded record of category `cat` to a target (22 keys), or nothing.
// `identity` numbers a record whose own number is missing or 0; CAT048
// positions need the record's site in `sites`.
std::optional<Json> _extract_from_record(int cat, const asterix_codec::Record& rec, std::uint64_t identity,
                                         const SiteTable* sites = nullptr);

// Value rules of utils/values.h in a Qt-free form (values.h needs Qt), for
// this module and the test that holds them to the originals.
namespace rules {
double round_even(double x, int decimals);            // values::round_half_even
std::string text_form(const Json& v);                 // values::text_of, scalars
bool truthy(const Json& v);                           // values::truthy
double to_number(const Json& v, const char* key);     // values::to_double; throws std::runtime_error
std::string fixed1(double v);                         // values::format_fixed(v, 1)
std::string_view trim(std::string_view s);            // values::ascii_trim
}   // namespace rules

}   // namespace asterix_targets
