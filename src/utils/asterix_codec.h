#pragma once
// ASTERIX records of the categories the receiver reads (CAT021 2.7, CAT048 1.32,
// CAT062 1.21), from the layouts embedded at build time (data/asterix). Parsing
// only indexes the caller's octets: a record is a table of item offsets, a
// fault is an error value, and nothing reads past the span. Qt-free, so the
// fuzz build links it alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace asterix_codec {

enum class VarKind : std::uint8_t { element, group, extended, repetitive, explicit_, compound };
enum class ContentKind : std::uint8_t { none, raw, table, string, quantity, integer, bds };

struct Variation;

// One entry of a group, extended or compound variation. A spare (or, in an
// extended variation, the FX bit) has no variation.
struct SubItem {
    std::string name;
    const Variation* var = nullptr;
    std::uint32_t bits = 0;      // fixed width (group, extended); 0 in a compound
    std::uint32_t bit_off = 0;   // from the start of the parent (group, extended)
    std::uint32_t slot = 0;      // compound: subfield position (FX bits not counted)
    bool fx = false;             // extended: this entry is an FX bit
};

struct Variation {
    VarKind kind = VarKind::element;
    std::uint32_t bits = 0;   // element and group: width; extended: bits of all extents
    ContentKind content = ContentKind::none;
    bool is_signed = false;
    double lsb = 1.0;
    std::string unit;
    std::vector<SubItem> subs;
    std::vector<std::uint32_t> extent_ends;   // extended: octet count after each extent
    bool last_extent_fx = true;               // extended: the last extent ends in an FX bit
    std::uint32_t max_slot = 0;               // compound: highest subfield position defined
    bool rep_fx = false;                      // repetitive: FX after each copy, else a count octet
    const Variation* inner = nullptr;         // repetitive: the repeated variation

    // Sub-item definition by name (group, extended, compound), or null.
    const SubItem* sub(std::string_view name) const;
    bool fixed() const { return kind == VarKind::element || kind == VarKind::group; }
};

struct UapSlot {
    std::string name;                 // empty: a spare FRN
    const Variation* var = nullptr;
};

struct Category {
    int number = 0;
    std::string edition;
    std::vector<UapSlot> uap;         // FRN 1 first
    std::vector<std::unique_ptr<Variation>> pool;
    std::array<std::int8_t, 1000> by_number{};   // three-digit item name to UAP index + 1

    int slot_of(std::string_view item) const;
    const Variation* item(std::string_view name) const;
};

constexpr std::size_t kMaxSlots = 64;

enum class ParseError : std::uint8_t {
    none,
    unaligned,            // a record must start on an octet
    fspec_truncated,
    fspec_past_uap,       // an FRN beyond the UAP, or a spare FRN, is set
    fspec_empty,          // the FSPEC sets no FRN: a record of nothing (zero padding, say)
    item_truncated,
    extended_past_definition,
    compound_past_definition,
    explicit_zero,
    explicit_past_end,
    repetition_past_end,
};
const char* error_text(ParseError e);

// A value read from an element (or the raw bits of an element or group).
struct Value {
    enum Kind : std::uint8_t { real, signed_int, unsigned_int } kind = real;
    double r = 0.0;
    std::int64_t s = 0;
    std::uint64_t u = 0;
    double as_double() const { return kind == real ? r : kind == signed_int ? double(s) : double(u); }
    bool is_zero() const { return kind == real ? r == 0.0 : kind == signed_int ? s == 0 : u == 0; }
};

// An item or sub-item of a parsed record: its definition and where its bits are.
struct Item {
    const Variation* var = nullptr;
    const std::uint8_t* data = nullptr;   // first octet of the item
    std::uint32_t byte_len = 0;           // octets the item (or its parent item) spans
    std::uint32_t bit_off = 0;            // a sub-item of a group or extended item
    std::uint32_t bit_len = 0;            // fixed-width items

    std::optional<Item> field(std::string_view name) const;
    // The same for a sub-item definition of `var` looked up once beforehand.
    inline std::optional<Item> field(const SubItem* s) const;
    inline std::optional<double> quantity() const;          // element of quantity content
    inline std::optional<std::int64_t> integer() const;     // element of integer content
    inline std::optional<std::uint64_t> raw() const;        // element or group of at most 64 bits
    // Repetitive: the number of copies and one copy.
    std::size_t repetitions() const;
    std::optional<Item> repetition(std::size_t i) const;
    // Explicit: the octets after the length octet.
    std::span<const std::uint8_t> explicit_body() const;
};

// Octets seen as bits; records always start and end on an octet.
struct BitString {
    std::span<const std::uint8_t> bytes;
    std::size_t bit_off = 0;
    std::size_t bit_len = 0;

    static BitString of(std::span<const std::uint8_t> b) { return {b, 0, b.size() * 8}; }
    bool empty() const { return bit_len == 0; }
    std::size_t size() const { return bit_len; }
};

struct Record {
    const Category* cat = nullptr;
    const std::uint8_t* base = nullptr;
    std::uint32_t size = 0;   // octets, FSPEC included
    std::array<std::uint32_t, kMaxSlots> off{};
    std::array<std::uint32_t, kMaxSlots> len{};   // 0: item absent

    bool has(std::string_view item) const;
    std::optional<Item> item(std::string_view name) const;
    // The item at UAP position `slot` (FRN - 1, from Category::slot_of), if present.
    inline std::optional<Item> at(int slot) const;
};

enum class Mode : std::uint8_t { strict };

struct ParseResult {
    ParseError error = ParseError::none;
    Record record;
    BitString rest;
    bool ok() const { return error == ParseError::none; }
};

// One record from the front of `bits` under the category's UAP.
ParseResult parse_record(const Category& cat, const BitString& bits, Mode mode = Mode::strict);

// Octets a variation spans at `p` (at most `avail`), or 0 and `err` set.
std::size_t variation_length(const Variation& v, const std::uint8_t* p, std::size_t avail, ParseError& err);

// The categories and editions defined, oldest edition first.
class Catalogue {
public:
    bool defines(int cat) const;
    const std::vector<const Category*>& editions(int cat) const;
    const Category* newest(int cat) const;
    const std::string& load_error() const { return error_; }
    std::vector<int> categories() const;

    // Reads the layouts' text (the .ast format); a fault names its line.
    static std::unique_ptr<Category> parse_layout(std::string_view text, std::string* error);

private:
    friend const Catalogue& catalogue();
    std::vector<std::unique_ptr<Category>> owned_;
    std::vector<std::pair<int, std::vector<const Category*>>> by_cat_;
    std::string error_;
};
const Catalogue& catalogue();

// Bits read big-endian from `bit_off`, n <= 64; the caller keeps them in the span.
inline std::uint64_t read_bits(const std::uint8_t* data, std::size_t bit_off, unsigned n);

// ---- reads kept inline: the receiver makes several per item ---------------

namespace detail {
std::uint64_t read_bits_wide(const std::uint8_t* data, std::size_t bit_off, unsigned n);
std::optional<Item> compound_field(const Item& parent, const SubItem* s);
}   // namespace detail

inline std::uint64_t read_bits(const std::uint8_t* data, std::size_t bit_off, unsigned n) {
    if (n == 0)
        return 0;
    const std::uint8_t* p = data + bit_off / 8;
    const unsigned total = unsigned(bit_off % 8) + n;
    if (total > 64)
        return detail::read_bits_wide(data, bit_off, n);
    // Only the octets the bits touch are read.
    const unsigned octets = (total + 7) / 8;
    std::uint64_t v = 0;
    for (unsigned i = 0; i < octets; ++i)
        v = (v << 8) | p[i];
    v >>= octets * 8 - total;
    return n == 64 ? v : v & ((std::uint64_t(1) << n) - 1);
}

inline std::optional<Item> Record::at(int slot) const {
    if (!cat || slot < 0 || std::size_t(slot) >= cat->uap.size() || len[std::size_t(slot)] == 0)
        return std::nullopt;
    const Variation* v = cat->uap[std::size_t(slot)].var;
    const std::uint32_t n = len[std::size_t(slot)];
    return Item{v, base + off[std::size_t(slot)], n, 0, v->fixed() ? v->bits : n * 8};
}

inline std::optional<Item> Item::field(const SubItem* s) const {
    if (!var || !data || !s || !s->var)
        return std::nullopt;
    switch (var->kind) {
    case VarKind::group: return Item{s->var, data, byte_len, bit_off + s->bit_off, s->bits};
    case VarKind::extended:
        if ((bit_off + s->bit_off + s->bits + 7) / 8 > byte_len)
            return std::nullopt;
        return Item{s->var, data, byte_len, bit_off + s->bit_off, s->bits};
    case VarKind::compound: return detail::compound_field(*this, s);
    default: return std::nullopt;
    }
}

inline std::optional<double> Item::quantity() const {
    if (!var || var->kind != VarKind::element || var->content != ContentKind::quantity)
        return std::nullopt;
    const unsigned n = var->bits;
    const std::uint64_t raw = read_bits(data, bit_off, n);
    if (var->is_signed && n < 64 && (raw >> (n - 1)) & 1)
        return double(std::int64_t(raw) - (std::int64_t(1) << n)) * var->lsb;
    if (var->is_signed && n == 64)
        return double(std::int64_t(raw)) * var->lsb;
    return double(raw) * var->lsb;
}

inline std::optional<std::int64_t> Item::integer() const {
    if (!var || var->kind != VarKind::element || var->content != ContentKind::integer)
        return std::nullopt;
    const unsigned n = var->bits;
    const std::uint64_t raw = read_bits(data, bit_off, n);
    if (var->is_signed && n < 64 && (raw >> (n - 1)) & 1)
        return std::int64_t(raw) - (std::int64_t(1) << n);
    return std::int64_t(raw);
}

inline std::optional<std::uint64_t> Item::raw() const {
    if (!var || !var->fixed() || bit_len == 0 || bit_len > 64)
        return std::nullopt;
    return read_bits(data, bit_off, bit_len);
}

// ---- encoding -------------------------------------------------------------

class BitWriter {
public:
    void put(std::uint64_t value, unsigned bits);
    std::vector<std::uint8_t> take();   // pads the last octet with zeros
    std::size_t bits() const { return nbits_; }

private:
    std::vector<std::uint8_t> out_;
    std::size_t nbits_ = 0;
};

// Raw bits of an element for a physical value (rounded to the LSB); none when
// it does not fit the element's width.
std::optional<std::uint64_t> quantity_to_raw(const Variation& element, double value);

using Fields = std::vector<std::pair<std::string, std::uint64_t>>;

// Element or group from sub-item raw values by name (missing ones 0); an
// element takes the value under its own item name or the empty name.
std::optional<std::vector<std::uint8_t>> encode_fixed(const Variation& v, const Fields& fields);
// Extended: the given sub-items in as many extents as the last one named needs
// (at least `min_extents`).
std::optional<std::vector<std::uint8_t>> encode_extended(const Variation& v, const Fields& fields,
                                                         std::size_t min_extents = 1);
// Compound: the subfields' encoded octets by name, put in slot order.
std::optional<std::vector<std::uint8_t>> encode_compound(
    const Variation& v, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& subfields);
std::optional<std::vector<std::uint8_t>> encode_repetitive(const Variation& v,
                                                           const std::vector<std::vector<std::uint8_t>>& copies);
std::vector<std::uint8_t> encode_explicit(std::span<const std::uint8_t> body);

// A record: FSPEC and the items in UAP order.
class RecordBuilder {
public:
    explicit RecordBuilder(const Category& cat) : cat_(cat) {}
    bool put(std::string_view item, std::vector<std::uint8_t> octets);
    bool put_fields(std::string_view item, const Fields& fields);
    bool put_quantity(std::string_view item, double value);
    std::vector<std::uint8_t> bytes() const;
    void clear() { items_.clear(); }
    // Leaves the item out again; false when it was not put.
    bool remove(std::string_view item);

private:
    const Category& cat_;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> items_;
};

// CAT, LEN and the records back to back.
std::vector<std::uint8_t> make_datablock(int cat, std::span<const std::vector<std::uint8_t>> records);

}   // namespace asterix_codec
