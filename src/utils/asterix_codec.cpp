/*
 * Turns layout texts into category descriptions, measures and reads records with them, and builds
 * records from field values. catalogue parses the built-in layouts once; the resulting Variation
 * trees drive both decoding and encoding. parse_record reads the presence bits, asks
 * variation_length for the size of each item and notes offset and length per slot, so later Record
 * and Item lookups point into the input octets, which must outlive them. In the other direction
 * the encode functions make the octets of one item, RecordBuilder puts items in slot order behind
 * their presence bits, and make_datablock adds the header.
 */
#include "utils/asterix_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

namespace asterix_codec {

namespace {

// The order of the entries does not decide which edition is newest, since catalogue groups them by
// category number and sorts each group by edition.
const char* const kLayouts[] = {
#include "asterix_layouts.inc"
};

// ---- layout text ----------------------------------------------------------

struct Line {
    int indent = 0;
    // A view into the layout text given to split_lines, so that text has to stay alive while the
    // parser runs.
    std::string_view text;
    // Counted from 1 with blank lines included, so error messages match the layout text although
    // blank lines are dropped from the list.
    int number = 0;
};

std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> out;
    int n = 0;
    while (!text.empty()) {
        ++n;
        const auto nl = text.find('\n');
        std::string_view l = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Trailing blanks and carriage returns must go, because the parser compares whole lines
        // with words such as "uap" and "-".
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t'))
            l.remove_suffix(1);
        std::size_t i = 0;
        while (i < l.size() && l[i] == ' ')
            ++i;
        if (i == l.size())
            continue;
        out.push_back({int(i), l.substr(i), n});
    }
    return out;
}

std::string_view first_word(std::string_view s) {
    return s.substr(0, s.find(' '));
}

std::string_view rest_after_word(std::string_view s) {
    const auto sp = s.find(' ');
    return sp == std::string_view::npos ? std::string_view{} : s.substr(sp + 1);
}

bool is_variation_word(std::string_view w) {
    return w == "element" || w == "group" || w == "extended" || w == "repetitive" || w == "explicit" ||
           w == "compound";
}

// The whole text has to be a number: "12x" and an empty text both give nothing. from_chars ignores
// the locale, so the decimal point is a dot everywhere.
std::optional<double> parse_number(std::string_view s) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

// "1/2^7", "360/2^16", "25", "1/100"
std::optional<double> parse_lsb(std::string_view s) {
    auto term = [](std::string_view t) -> std::optional<double> {
        const auto caret = t.find('^');
        if (caret == std::string_view::npos)
            return parse_number(t);
        auto b = parse_number(t.substr(0, caret));
        auto e = parse_number(t.substr(caret + 1));
        if (!b || !e)
            return std::nullopt;
        return std::pow(*b, *e);
    };
    // The text is split at the slash before any caret is handled, so powers bind tighter than the
    // division: "360/2^16" is 360 / 65536, about 0.0055.
    const auto slash = s.find('/');
    if (slash == std::string_view::npos)
        return term(s);
    auto n = term(s.substr(0, slash));
    auto d = term(s.substr(slash + 1));
    if (!n || !d || *d == 0)
        return std::nullopt;
    return *n / *d;
}

// Recursive descent over indented lines with one shared cursor, i_. Each parse method starts with
// the cursor on its first line and leaves it on the first line it did not consume; deeper
// indentation means that a line belongs to the one above it.
class LayoutParser {
public:
    LayoutParser(std::vector<Line> lines, Category& cat) : l_(std::move(lines)), cat_(cat) {}

    // A failed run can leave the Category half filled, so the caller has to discard it, as
    // parse_layout does.
    bool run(std::string* error) {
        try {
            parse();
            return true;
        } catch (const std::string& e) {
            if (error)
                *error = e;
            return false;
        }
    }

private:
    std::vector<Line> l_;
    std::size_t i_ = 0;
    Category& cat_;

    [[noreturn]] void fail(const std::string& what) const {
        // The number is that of the line under the cursor. For a check made after a block was
        // consumed, this is the line following the block, or the last line at the end of the text.
        const int line = i_ < l_.size() ? l_[i_].number : (l_.empty() ? 0 : l_.back().number);
        // The thrown object is a std::string, the one type run catches; throwing a plain character
        // literal here would escape it.
        throw "line " + std::to_string(line) + ": " + what;
    }
    bool at_end() const { return i_ >= l_.size(); }
    const Line& cur() const { return l_[i_]; }

    // Steps over the current line and everything indented deeper. The cursor must not be at the
    // end when this is called.
    void skip_block() {
        const int ind = cur().indent;
        ++i_;
        while (!at_end() && cur().indent > ind)
            ++i_;
    }

    // The pool owns every Variation of the category. Because it holds unique_ptrs, the raw
    // pointers kept in slots and sub-items stay valid when the pool grows.
    Variation* make() {
        cat_.pool.push_back(std::make_unique<Variation>());
        return cat_.pool.back().get();
    }

    // Reads three parts in a fixed order: header lines, the items block and the uap block. Items
    // come first because the uap refers to them by name and is resolved at once.
    void parse() {
        while (!at_end() && !(cur().indent == 0 && cur().text == "items")) {
            const auto w = first_word(cur().text);
            if (cur().indent == 0 && w == "asterix") {
                auto num = parse_number(first_word(rest_after_word(cur().text)));
                if (!num)
                    fail("bad category number");
                cat_.number = int(*num);
            } else if (cur().indent == 0 && w == "edition") {
                cat_.edition = std::string(rest_after_word(cur().text));
            }
            ++i_;
        }
        if (at_end())
            fail("no items");
        ++i_;
        // Needed only during parsing to resolve uap names. An item that no uap line names stays in
        // the pool but has no slot, so it cannot be looked up through the category.
        std::map<std::string, const Variation*, std::less<>> items;
        while (!at_end() && cur().indent > 0) {
            if (cur().indent != 4)
                fail("item expected");
            std::string name(first_word(cur().text));
            const int ind = cur().indent;
            ++i_;
            const Variation* var = nullptr;
            while (!at_end() && cur().indent > ind) {
                // Nested lines that do not start a structure, such as descriptive text, are
                // skipped. If an item had several structures, the last one would be kept.
                if (is_variation_word(first_word(cur().text)))
                    var = parse_variation();
                else
                    skip_block();
            }
            if (!var)
                fail("item " + name + " has no structure");
            // variation_length divides the bit width by 8, so a 12-bit item would be measured as
            // one octet and shift everything after it.
            if (!whole_octets(*var))
                fail("item " + name + " is not whole octets");
            items[name] = var;
        }
        if (at_end() || cur().text != "uap")
            fail("no uap");
        ++i_;
        while (!at_end() && cur().indent > 0) {
            UapSlot s;
            // A dash reserves a slot without an item. It still counts as a position, and
            // parse_record rejects a record that sets its bit.
            if (cur().text != "-") {
                s.name = std::string(cur().text);
                auto it = items.find(s.name);
                if (it == items.end())
                    fail("uap names unknown item " + s.name);
                s.var = it->second;
            }
            cat_.uap.push_back(std::move(s));
            ++i_;
        }
        // The limit keeps slot numbers within the per-slot storage of a Record and the 64-bit
        // presence mask in parse_record.
        if (cat_.uap.empty() || cat_.uap.size() > kMaxSlots)
            fail("uap size");
        for (std::size_t k = 0; k < cat_.uap.size(); ++k) {
            const auto& n = cat_.uap[k].name;
            // Three-digit names get a direct table so that slot_of need not search. The slot is
            // stored plus one, leaving 0 for "not defined": "010" in the first slot makes
            // by_number[10] equal to 1.
            if (n.size() == 3 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
                cat_.by_number[std::size_t(std::atoi(n.c_str()))] = std::int8_t(k + 1);
        }
    }

    static bool whole_octets(const Variation& v) {
        if (v.fixed())
            return v.bits % 8 == 0;
        // Variable structures have no single width to test; extents and repeated copies are
        // checked where they are parsed.
        return true;
    }

    // Width of a fixed variation (element, group), else 0.
    static std::uint32_t fixed_bits(const Variation* v) { return v && v->fixed() ? v->bits : 0; }

    // Handles one structure and everything nested in it, calling itself for repeated parts and,
    // through parse_subs, for sub-items. The keyword's own indentation marks where the structure
    // ends.
    const Variation* parse_variation() {
        const int ind = cur().indent;
        const auto text = cur().text;
        const auto w = first_word(text);
        const auto arg = rest_after_word(text);
        Variation* v = make();
        ++i_;
        if (w == "element") {
            v->kind = VarKind::element;
            auto n = parse_number(arg);
            // Values are carried in 64-bit integers, so a wider element could not be represented.
            if (!n || *n < 1 || *n > 64)
                fail("bad element width");
            v->bits = std::uint32_t(*n);
            if (!at_end() && cur().indent > ind)
                parse_content(*v);
        } else if (w == "group" || w == "extended" || w == "compound") {
            v->kind = w == "group" ? VarKind::group : w == "extended" ? VarKind::extended : VarKind::compound;
            parse_subs(*v, ind + 4);
            finish_subs(*v);
        } else if (w == "repetitive") {
            v->kind = VarKind::repetitive;
            v->rep_fx = arg == "fx";
            if (!v->rep_fx && arg != "1")
                fail("unknown repetition");
            // Lines between the keyword and the repeated structure are passed over until a
            // structure word turns up.
            while (!at_end() && cur().indent > ind && !is_variation_word(first_word(cur().text)))
                skip_block();
            if (at_end() || cur().indent <= ind)
                fail("repetition without content");
            v->inner = parse_variation();
            const auto b = fixed_bits(v->inner);
            // In the fx form each copy carries one extra continuation bit, so a 7-bit part is
            // valid (7 + 1 = 8) and an 8-bit part is not. Width 0 means a part of variable size,
            // which could not be stepped over by a constant stride.
            if (b == 0 || (v->rep_fx ? (b + 1) % 8 : b % 8) != 0)
                fail("repeated part is not whole octets");
        } else if (w == "explicit") {
            v->kind = VarKind::explicit_;
        }
        // Whatever else lies deeper (text) belongs to this variation.
        while (!at_end() && cur().indent > ind)
            skip_block();
        return v;
    }

    void parse_content(Variation& v) {
        const auto text = cur().text;
        const auto w = first_word(text);
        if (w == "raw") {
            v.content = ContentKind::raw;
        } else if (w == "table") {
            v.content = ContentKind::table;
        } else if (w == "string") {
            v.content = ContentKind::string;
        } else if (w == "bds") {
            v.content = ContentKind::bds;
        } else if (w == "case") {
            // Content that depends on another item's value: read as raw bits.
            v.content = ContentKind::raw;
        } else if (w == "signed" || w == "unsigned") {
            v.is_signed = w == "signed";
            auto rest = rest_after_word(text);
            const auto kind = first_word(rest);
            if (kind == "integer") {
                v.content = ContentKind::integer;
            } else if (kind == "quantity") {
                // For the text `signed quantity 1/2^7 "NM"` the step becomes 1/128 = 0.0078125 and
                // the unit NM.
                v.content = ContentKind::quantity;
                rest = rest_after_word(rest);
                auto lsb = parse_lsb(first_word(rest));
                if (!lsb)
                    fail("bad lsb");
                v.lsb = *lsb;
                // The unit is searched by its quotes rather than by words, so it may contain
                // spaces. Without a closed pair of quotes it is left unset.
                const auto q1 = rest.find('"');
                const auto q2 = q1 == std::string_view::npos ? q1 : rest.find('"', q1 + 1);
                if (q2 != std::string_view::npos)
                    v.unit = std::string(rest.substr(q1 + 1, q2 - q1 - 1));
            } else {
                fail("unknown content");
            }
        } else {
            fail("unknown content");
        }
        // Also consumes the deeper lines of the content, such as table rows, so the caller
        // continues behind them.
        skip_block();
    }

    // Collects the direct children of a structure, which must all sit at exactly the given
    // indentation. Offsets and extents are left to finish_subs, which needs the complete list.
    void parse_subs(Variation& v, int ind) {
        std::uint32_t slot = 0;
        while (!at_end() && cur().indent >= ind) {
            if (cur().indent > ind)
                fail("unexpected indentation");
            const auto text = cur().text;
            SubItem s;
            if (text == "-") {
                // The dash has two meanings: an unused position in a compound, and a one-bit
                // extension flag in other structures. In a compound it only advances the slot
                // number, so the children A, -, B get slots 0 and 2.
                if (v.kind == VarKind::compound) {
                    ++slot;   // an unused subfield position
                    ++i_;
                    continue;
                }
                s.fx = true;
                s.bits = 1;
                ++i_;
            } else if (first_word(text) == "spare") {
                auto n = parse_number(rest_after_word(text));
                if (!n || *n < 1)
                    fail("bad spare");
                s.bits = std::uint32_t(*n);
                ++i_;
            } else {
                s.name = std::string(first_word(text));
                ++i_;
                while (!at_end() && cur().indent > ind) {
                    if (is_variation_word(first_word(cur().text)) && !s.var)
                        s.var = parse_variation();
                    else
                        skip_block();
                }
                if (!s.var)
                    fail("sub-item " + s.name + " has no structure");
                // Groups and extended items rely on constant bit offsets, which a child of
                // variable length would break. Compound subfields are located at read time and may
                // vary.
                if (v.kind != VarKind::compound) {
                    if (!s.var->fixed())
                        fail("sub-item " + s.name + " is not of fixed width");
                    s.bits = s.var->bits;
                }
            }
            if (v.kind == VarKind::compound) {
                if (!s.var)
                    fail("spare in a compound");
                s.slot = slot++;
            }
            v.subs.push_back(std::move(s));
        }
    }

    // Assigns each child its bit offset and notes, in octets, where each extent ends. Two extents
    // of 7 data bits plus a flag give extent_ends {1, 2}.
    void finish_subs(Variation& v) {
        if (v.subs.empty())
            fail("empty structure");
        std::uint32_t off = 0;
        for (auto& s : v.subs) {
            s.bit_off = off;
            off += s.bits;
            if (v.kind == VarKind::extended && s.fx) {
                if (off % 8 != 0)
                    fail("extent is not whole octets");
                v.extent_ends.push_back(off / 8);
            }
        }
        if (v.kind == VarKind::extended) {
            // Remembers whether the definition closes with an extension flag. If it does not, the
            // last bit of the final extent is data and must not be tested as a flag.
            v.last_extent_fx = v.subs.back().fx;
            if (!v.last_extent_fx) {
                if (off % 8 != 0)
                    fail("extent is not whole octets");
                v.extent_ends.push_back(off / 8);
            }
        }
        // A compound has no width of its own, since its length depends on which subfields are
        // present.
        if (v.kind != VarKind::compound)
            v.bits = off;
        for (const auto& s : v.subs)
            v.max_slot = std::max(v.max_slot, s.slot);
        if (v.kind == VarKind::group && off > 0 && v.bits == 0)
            fail("empty group");
    }
};

// ---- lengths --------------------------------------------------------------

std::size_t compound_primary(const Variation& v, const std::uint8_t* p, std::size_t avail, ParseError& err,
                             std::uint64_t& mask) {
    // Returns the number of primary octets read, with one mask bit per present subfield. At least
    // one octet is read on success, so 0 can stand for failure, with err giving the reason.
    const std::uint32_t max_slot = v.max_slot;
    // Seven slots fit in an octet beside the extension bit: a highest slot of 8 needs 8 / 7 + 1 =
    // 2 octets.
    const std::size_t max_octets = max_slot / 7 + 1;
    mask = 0;
    std::size_t i = 0;
    for (;;) {
        // Nine octets reach slot 62 at most, which keeps the shift into the 64-bit mask in range
        // whatever the layout says.
        if (i >= max_octets || i >= 9) {
            err = ParseError::compound_past_definition;
            return 0;
        }
        if (i >= avail) {
            err = ParseError::item_truncated;
            return 0;
        }
        const std::uint8_t b = p[i];
        for (unsigned j = 0; j < 7; ++j)
            if (b & (0x80u >> j)) {
                // The highest bit is the lowest slot: 0x80 in the second octet is 1 * 7 + 0 = slot
                // 7.
                const std::uint32_t slot = std::uint32_t(i * 7 + j);
                if (slot > max_slot) {
                    err = ParseError::compound_past_definition;
                    return 0;
                }
                mask |= std::uint64_t(1) << slot;
            }
        ++i;
        if (!(b & 1))
            return i;
    }
}

// Slots need not be contiguous, so the list is searched by slot number rather than indexed; an
// unused position gives null.
const SubItem* compound_slot(const Variation& v, std::uint32_t slot) {
    for (const auto& s : v.subs)
        if (s.slot == slot)
            return &s;
    return nullptr;
}

}   // namespace

const char* error_text(ParseError e) {
    switch (e) {
    case ParseError::none: return "no error";
    case ParseError::unaligned: return "record not on an octet boundary";
    case ParseError::fspec_truncated: return "FSPEC runs past the data";
    case ParseError::fspec_past_uap: return "FSPEC names an item the UAP does not define";
    case ParseError::fspec_empty: return "FSPEC names no item";
    case ParseError::item_truncated: return "item runs past the data";
    case ParseError::extended_past_definition: return "extended item longer than its definition";
    case ParseError::compound_past_definition: return "compound subfield not defined";
    case ParseError::explicit_zero: return "explicit item of length 0";
    case ParseError::explicit_past_end: return "explicit item runs past the data";
    case ParseError::repetition_past_end: return "repetition runs past the data";
    }
    return "unknown error";
}

namespace detail {

// Bits spread over nine octets (an unaligned 58- to 64-bit field).
std::uint64_t read_bits_wide(const std::uint8_t* data, std::size_t bit_off, unsigned n) {
    // The caller must make sure that all n bits lie within the data. With an offset of 4 and n =
    // 64 the result is put together from 4 bits, seven whole octets and the top 4 bits of a ninth.
    std::size_t byte = bit_off / 8;
    const unsigned shift = unsigned(bit_off % 8);
    const unsigned avail = 8 - shift;
    std::uint64_t v = data[byte] & (0xFFu >> shift);
    if (n <= avail)
        return v >> (avail - n);
    n -= avail;
    ++byte;
    while (n >= 8) {
        v = (v << 8) | data[byte++];
        n -= 8;
    }
    // When the field ends on an octet boundary nothing is left to fetch, and the test avoids
    // reading one octet past it.
    if (n)
        v = (v << n) | (std::uint64_t(data[byte]) >> (8 - n));
    return v;
}

}   // namespace detail

const SubItem* Variation::sub(std::string_view name) const {
    // Spares and extension flags have no var and are passed over, so an empty name does not match
    // them.
    for (const auto& s : subs)
        if (s.var && s.name == name)
            return &s;
    return nullptr;
}

// Gives the zero-based slot or -1. Three-digit names are answered from by_number alone; other
// names are searched in the uap.
int Category::slot_of(std::string_view item) const {
    if (item.size() == 3 && item[0] >= '0' && item[0] <= '9' && item[1] >= '0' && item[1] <= '9' &&
        item[2] >= '0' && item[2] <= '9') {
        const int k = by_number[std::size_t((item[0] - '0') * 100 + (item[1] - '0') * 10 + (item[2] - '0'))];
        // An undefined number is stored as 0 and so comes out as -1.
        return k - 1;
    }
    for (std::size_t k = 0; k < uap.size(); ++k)
        if (uap[k].var && uap[k].name == item)
            return int(k);
    return -1;
}

const Variation* Category::item(std::string_view name) const {
    const int k = slot_of(name);
    return k < 0 ? nullptr : uap[std::size_t(k)].var;
}

// Measures one item from its first octet without reading beyond avail. A result of 0 means failure
// with the reason in err; a valid item takes at least one octet, an explicit one included, because
// it counts its own length octet.
std::size_t variation_length(const Variation& v, const std::uint8_t* p, std::size_t avail, ParseError& err) {
    switch (v.kind) {
    case VarKind::element:
    case VarKind::group: {
        const std::size_t n = v.bits / 8;
        if (n > avail) {
            err = ParseError::item_truncated;
            return 0;
        }
        return n;
    }
    case VarKind::extended: {
        // Follows the extension bits from extent to extent. With extent_ends {1, 2} and the octets
        // 0x81 0x80, the first flag is set, the second is clear, and the length is 2.
        for (std::size_t k = 0; k < v.extent_ends.size(); ++k) {
            const std::size_t end = v.extent_ends[k];
            if (end > avail) {
                err = ParseError::item_truncated;
                return 0;
            }
            const bool last = k + 1 == v.extent_ends.size();
            // This extent carries no flag, so the item ends here whatever its last bit holds.
            if (last && !v.last_extent_fx)
                return end;
            if (!(p[end - 1] & 1))
                return end;
            if (last) {
                err = ParseError::extended_past_definition;
                return 0;
            }
        }
        err = ParseError::extended_past_definition;
        return 0;
    }
    case VarKind::repetitive: {
        // The layout parser has ensured that this is a whole number of octets and not 0, so the
        // loop below moves forward on each pass.
        const std::size_t copy = (v.inner->bits + (v.rep_fx ? 1 : 0)) / 8;
        if (v.rep_fx) {
            std::size_t pos = 0;
            for (;;) {
                if (pos + copy > avail) {
                    err = ParseError::repetition_past_end;
                    return 0;
                }
                pos += copy;
                if (!(p[pos - 1] & 1))
                    return pos;
            }
        }
        if (avail < 1) {
            err = ParseError::repetition_past_end;
            return 0;
        }
        // The first octet is the number of copies: a count of 3 with 2-octet copies takes 1 + 3 *
        // 2 = 7 octets. A count of 0 is accepted and takes one octet.
        const std::size_t total = 1 + std::size_t(p[0]) * copy;
        if (total > avail) {
            err = ParseError::repetition_past_end;
            return 0;
        }
        return total;
    }
    case VarKind::explicit_: {
        if (avail < 1) {
            err = ParseError::explicit_past_end;
            return 0;
        }
        const std::size_t n = p[0];
        if (n == 0) {
            err = ParseError::explicit_zero;
            return 0;
        }
        if (n > avail) {
            err = ParseError::explicit_past_end;
            return 0;
        }
        return n;
    }
    case VarKind::compound: {
        std::uint64_t mask = 0;
        std::size_t pos = compound_primary(v, p, avail, err, mask);
        if (pos == 0)
            return 0;
        // Subfields follow the primary part in slot order, so the position is right only if each
        // earlier one has been measured. Shifting the mask ends the loop after the highest present
        // slot.
        for (std::uint32_t slot = 0; mask; ++slot, mask >>= 1) {
            if (!(mask & 1))
                continue;
            const SubItem* s = compound_slot(v, slot);
            if (!s) {
                err = ParseError::compound_past_definition;
                return 0;
            }
            const std::size_t n = variation_length(*s->var, p + pos, avail - pos, err);
            if (n == 0)
                return 0;
            pos += n;
        }
        return pos;
    }
    }
    err = ParseError::item_truncated;
    return 0;
}

ParseResult parse_record(const Category& cat, const BitString& bits, Mode) {
    ParseResult r;
    // rest starts as the whole input and is advanced only on success, so after an error nothing
    // counts as consumed. The record may then already hold earlier items, so the error has to be
    // checked before it is used.
    r.rest = bits;
    // Everything below counts in octets, so a start or length within an octet is refused, as is a
    // range that ends beyond the stored bytes.
    if (bits.bit_off % 8 != 0 || bits.bit_len % 8 != 0 || bits.bit_off / 8 + bits.bit_len / 8 > bits.bytes.size()) {
        r.error = ParseError::unaligned;
        return r;
    }
    const std::uint8_t* p = bits.bytes.data() + bits.bit_off / 8;
    const std::size_t avail = bits.bit_len / 8;
    const std::size_t nslots = cat.uap.size();
    std::uint64_t present = 0;
    std::size_t pos = 0;
    for (;;) {
        if (pos >= avail) {
            r.error = ParseError::fspec_truncated;
            return r;
        }
        // An octet is read only while it can still name a slot: with 14 slots, a set extension bit
        // in the second octet leads to an error rather than to a third octet. This also bounds the
        // shift into the presence mask.
        if (pos * 7 >= nslots) {
            r.error = ParseError::fspec_past_uap;
            return r;
        }
        const std::uint8_t b = p[pos];
        for (unsigned j = 0; j < 7; ++j)
            if (b & (0x80u >> j)) {
                const std::size_t frn = pos * 7 + j;
                if (frn >= nslots || !cat.uap[frn].var) {
                    r.error = ParseError::fspec_past_uap;
                    return r;
                }
                present |= std::uint64_t(1) << frn;
            }
        ++pos;
        if (!(b & 1))
            break;
    }
    if (!present) {
        r.error = ParseError::fspec_empty;
        return r;
    }
    Record& rec = r.record;
    rec.cat = &cat;
    rec.base = p;
    // Items lie in slot order with no gaps, so each start is the sum of the lengths before it, and
    // one item that cannot be measured ends the parse.
    for (std::size_t frn = 0; present; ++frn, present >>= 1) {
        if (!(present & 1))
            continue;
        ParseError err = ParseError::none;
        const std::size_t n = variation_length(*cat.uap[frn].var, p + pos, avail - pos, err);
        if (n == 0) {
            // A zero length without a reason would otherwise leave the error at none and look like
            // success.
            r.error = err == ParseError::none ? ParseError::item_truncated : err;
            return r;
        }
        // Offsets count from the start of the record, presence octets included, to match rec.base.
        rec.off[frn] = std::uint32_t(pos);
        rec.len[frn] = std::uint32_t(n);
        pos += n;
    }
    rec.size = std::uint32_t(pos);
    // The remainder begins right behind this record, so records packed back to back can be read by
    // passing rest in again.
    r.rest.bit_off = bits.bit_off + pos * 8;
    r.rest.bit_len = bits.bit_len - pos * 8;
    return r;
}

bool Record::has(std::string_view item) const {
    if (!cat)
        return false;
    const int k = cat->slot_of(item);
    // No parsed item has length 0, so a zero length marks an absent one.
    return k >= 0 && len[std::size_t(k)] != 0;
}

std::optional<Item> Record::item(std::string_view name) const {
    if (!cat)
        return std::nullopt;
    return at(cat->slot_of(name));
}

std::optional<Item> Item::field(std::string_view name) const {
    if (!var || !data)
        return std::nullopt;
    return field(var->sub(name));
}

namespace detail {

// Finds one subfield by measuring the present ones before it, since their lengths may vary. s has
// to be an element of the parent's own subs, because the match is made by address.
std::optional<Item> compound_field(const Item& parent, const SubItem* s) {
    const Variation* var = parent.var;
    const std::uint8_t* data = parent.data;
    const std::uint32_t byte_len = parent.byte_len;
    ParseError err = ParseError::none;
    std::uint64_t mask = 0;
    std::size_t pos = compound_primary(*var, data, byte_len, err, mask);
    if (pos == 0 || !(mask >> s->slot & 1))
        return std::nullopt;
    for (std::uint32_t slot = 0; slot <= s->slot; ++slot) {
        if (!(mask >> slot & 1))
            continue;
        const SubItem* c = compound_slot(*var, slot);
        if (!c)
            return std::nullopt;
        const std::size_t n = variation_length(*c->var, data + pos, byte_len - pos, err);
        if (n == 0)
            return std::nullopt;
        // A fixed subfield reports its declared width in bits; a variable one reports all the
        // octets it was measured to take.
        if (c == s)
            return Item{c->var, data + pos, std::uint32_t(n), 0, c->var->fixed() ? c->var->bits : std::uint32_t(n * 8)};
        pos += n;
    }
    return std::nullopt;
}

}   // namespace detail

std::size_t Item::repetitions() const {
    if (!var || var->kind != VarKind::repetitive || byte_len == 0)
        return 0;
    if (!var->rep_fx)
        return data[0];
    // Nothing stores the number of copies in the fx form, so they are counted by walking to the
    // copy whose last bit is clear.
    const std::size_t copy = (var->inner->bits + 1) / 8;
    std::size_t n = 0;
    for (std::size_t pos = 0; pos + copy <= byte_len; pos += copy) {
        ++n;
        if (!(data[pos + copy - 1] & 1))
            break;
    }
    return n;
}

std::optional<Item> Item::repetition(std::size_t i) const {
    if (i >= repetitions())
        return std::nullopt;
    const Variation* in = var->inner;
    if (var->rep_fx) {
        const std::size_t copy = (in->bits + 1) / 8;
        // The stride includes the continuation bit, but the reported width does not, so a value
        // read from the copy leaves the flag out.
        return Item{in, data + i * copy, std::uint32_t(copy), 0, in->bits};
    }
    const std::size_t copy = in->bits / 8;
    // The 1 skips the count octet: with 2-octet copies, copy 1 starts at offset 1 + 1 * 2 = 3.
    return Item{in, data + 1 + i * copy, std::uint32_t(copy), 0, in->bits};
}

std::span<const std::uint8_t> Item::explicit_body() const {
    if (!var || var->kind != VarKind::explicit_ || byte_len == 0)
        return {};
    // The leading length octet is left out, so an item of length 1 has an empty body, just like an
    // item of another kind.
    return {data + 1, byte_len - 1};
}

// ---- catalogue ------------------------------------------------------------

std::unique_ptr<Category> Catalogue::parse_layout(std::string_view text, std::string* error) {
    // Names, units and the edition are copied into the Category, so the text may be released after
    // the call. On failure the half-built object is dropped and null returned.
    auto cat = std::make_unique<Category>();
    LayoutParser p(split_lines(text), *cat);
    if (!p.run(error))
        return nullptr;
    return cat;
}

bool Catalogue::defines(int cat) const {
    return !editions(cat).empty();
}

const std::vector<const Category*>& Catalogue::editions(int cat) const {
    // One shared empty list lets the function return a reference for an unknown category too.
    static const std::vector<const Category*> none;
    for (const auto& [n, list] : by_cat_)
        if (n == cat)
            return list;
    return none;
}

const Category* Catalogue::newest(int cat) const {
    const auto& e = editions(cat);
    // The last entry is the newest because catalogue sorts each list by ascending edition.
    return e.empty() ? nullptr : e.back();
}

std::vector<int> Catalogue::categories() const {
    std::vector<int> out;
    for (const auto& [n, _] : by_cat_)
        out.push_back(n);
    return out;
}

namespace {
// Splits the edition into numbers so that it compares numerically: "1.10" becomes {1, 10} and
// ranks above {1, 9}, whereas plain text would put it below.
std::vector<int> edition_key(const std::string& e) {
    std::vector<int> k;
    std::size_t i = 0;
    while (i < e.size()) {
        k.push_back(std::atoi(e.c_str() + i));
        const auto dot = e.find('.', i);
        if (dot == std::string::npos)
            break;
        i = dot + 1;
    }
    return k;
}
}   // namespace

const Catalogue& catalogue() {
    // Built on the first call and constant afterwards; the language makes the initialisation of a
    // local static run once even with several threads.
    static const Catalogue c = [] {
        Catalogue out;
        for (const char* text : kLayouts) {
            std::string err;
            auto cat = Catalogue::parse_layout(text, &err);
            if (!cat) {
                // A layout that fails to parse is left out and its message collected, while the
                // other layouts remain usable.
                out.error_ += (out.error_.empty() ? "" : "; ") + err;
                continue;
            }
            out.owned_.push_back(std::move(cat));
        }
        for (const auto& cat : out.owned_) {
            auto it = std::find_if(out.by_cat_.begin(), out.by_cat_.end(),
                                   [&](const auto& e) { return e.first == cat->number; });
            if (it == out.by_cat_.end()) {
                out.by_cat_.push_back({cat->number, {}});
                it = std::prev(out.by_cat_.end());
            }
            // These raw pointers refer to objects held through owned_, so they stay valid when the
            // finished catalogue is moved out.
            it->second.push_back(cat.get());
        }
        for (auto& [_, list] : out.by_cat_)
            std::sort(list.begin(), list.end(), [](const Category* a, const Category* b) {
                return edition_key(a->edition) < edition_key(b->edition);
            });
        return out;
    }();
    return c;
}

// ---- encoding -------------------------------------------------------------

void BitWriter::put(std::uint64_t value, unsigned bits) {
    // Writes the highest bit first: 5 in 3 bits gives 1, 0, 1. Bits of value above the given width
    // are silently dropped, which is why the encoders check with fits beforehand.
    for (unsigned k = bits; k-- > 0;) {
        if (nbits_ % 8 == 0)
            out_.push_back(0);
        if ((value >> k) & 1)
            out_.back() |= std::uint8_t(0x80u >> (nbits_ % 8));
        ++nbits_;
    }
}

std::vector<std::uint8_t> BitWriter::take() {
    nbits_ = 0;
    return std::move(out_);
}

// The inverse of scaling by lsb: with a step of 1/128 the value 1.5 becomes 192. Values that do
// not fit are refused rather than clamped, and widths of 64 are excluded because the mask below
// shifts by the width.
std::optional<std::uint64_t> quantity_to_raw(const Variation& el, double value) {
    if (el.kind != VarKind::element || el.bits >= 64 || !std::isfinite(value) || el.lsb == 0)
        return std::nullopt;
    const double q = std::nearbyint(value / el.lsb);
    const unsigned n = el.bits;
    if (el.is_signed) {
        // Two's complement range: 8 bits allow -128 to 127.
        const double lo = -std::ldexp(1.0, int(n) - 1), hi = std::ldexp(1.0, int(n) - 1) - 1;
        if (q < lo || q > hi)
            return std::nullopt;
        // The mask cuts the sign extension down to the field width, so -1 in 8 bits becomes 255.
        return std::uint64_t(std::int64_t(q)) & ((std::uint64_t(1) << n) - 1);
    }
    if (q < 0 || q > std::ldexp(1.0, int(n)) - 1)
        return std::nullopt;
    return std::uint64_t(q);
}

namespace {
const std::uint64_t* find_field(const Fields& f, std::string_view name) {
    for (const auto& [k, v] : f)
        if (k == name)
            return &v;
    return nullptr;
}
bool fits(std::uint64_t v, unsigned bits) {
    // Shifting a 64-bit value by 64 is undefined, and every value fits such a field anyway.
    return bits >= 64 || v < (std::uint64_t(1) << bits);
}
}   // namespace

std::optional<std::vector<std::uint8_t>> encode_fixed(const Variation& v, const Fields& fields) {
    BitWriter w;
    if (v.kind == VarKind::element) {
        // A plain element has no named parts, so the first entry is used whatever its name, and an
        // empty list writes 0.
        const std::uint64_t val = fields.empty() ? 0 : fields.front().second;
        if (!fits(val, v.bits))
            return std::nullopt;
        w.put(val, v.bits);
        return w.take();
    }
    if (v.kind != VarKind::group)
        return std::nullopt;
    for (const auto& s : v.subs) {
        const std::uint64_t* val = s.var ? find_field(fields, s.name) : nullptr;
        if (val && !fits(*val, s.bits))
            return std::nullopt;
        // Spares and fields the caller did not give are written as zeros, which keeps the later
        // fields at their offsets.
        w.put(val ? *val : 0, s.bits);
    }
    return w.take();
}

std::optional<std::vector<std::uint8_t>> encode_extended(const Variation& v, const Fields& fields,
                                                         std::size_t min_extents) {
    if (v.kind != VarKind::extended)
        return std::nullopt;
    // Counts the extents that end at or before the sub-item's offset: with extent_ends {1, 2}, bit
    // offset 7 lies in extent 0 and bit offset 8 in extent 1.
    auto extent_of = [&](const SubItem& s) {
        std::size_t k = 0;
        while (k < v.extent_ends.size() && v.extent_ends[k] * 8 <= s.bit_off)
            ++k;
        return k;
    };
    // The item becomes just long enough for the furthest named field, or longer if the caller asks
    // for more extents. An unknown name fails the whole call.
    std::size_t n = std::max<std::size_t>(min_extents, 1);
    for (const auto& [name, _] : fields) {
        const SubItem* s = v.sub(name);
        if (!s)
            return std::nullopt;
        n = std::max(n, extent_of(*s) + 1);
    }
    if (n > v.extent_ends.size())
        return std::nullopt;
    BitWriter w;
    for (const auto& s : v.subs) {
        const std::size_t k = extent_of(s);
        // Sub-items are kept in bit order, so the first one beyond the wanted extents ends the
        // output.
        if (k >= n)
            break;
        if (s.fx) {
            // The flag is 1 while another extent follows and 0 in the last one written, which is
            // what variation_length stops on.
            w.put(k + 1 < n ? 1 : 0, 1);
            continue;
        }
        const std::uint64_t* val = s.var ? find_field(fields, s.name) : nullptr;
        if (val && !fits(*val, s.bits))
            return std::nullopt;
        w.put(val ? *val : 0, s.bits);
    }
    return w.take();
}

std::optional<std::vector<std::uint8_t>> encode_compound(
    const Variation& v, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& subfields) {
    if (v.kind != VarKind::compound)
        return std::nullopt;
    std::vector<std::pair<std::uint32_t, const std::vector<std::uint8_t>*>> present;
    for (const auto& [name, octets] : subfields) {
        const SubItem* s = v.sub(name);
        if (!s)
            return std::nullopt;
        present.push_back({s->slot, &octets});
    }
    // Readers expect the subfields in slot order, so the caller's order must not reach the output.
    std::sort(present.begin(), present.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::uint32_t max_slot = present.empty() ? 0 : present.back().first;
    // The primary part reaches up to the highest slot used. Slots 0 and 8 give 0x81 0x40: the low
    // bit of the first octet announces the second, and 8 % 7 = 1 selects 0x40.
    std::vector<std::uint8_t> out(max_slot / 7 + 1, 0);
    for (const auto& [slot, _] : present)
        out[slot / 7] |= std::uint8_t(0x80u >> (slot % 7));
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        out[i] |= 1;
    for (const auto& [_, octets] : present)
        out.insert(out.end(), octets->begin(), octets->end());
    return out;
}

std::optional<std::vector<std::uint8_t>> encode_repetitive(const Variation& v,
                                                           const std::vector<std::vector<std::uint8_t>>& copies) {
    if (v.kind != VarKind::repetitive)
        return std::nullopt;
    const std::size_t copy = (v.inner->bits + (v.rep_fx ? 1 : 0)) / 8;
    std::vector<std::uint8_t> out;
    if (!v.rep_fx) {
        // The count is a single octet and cannot express more than 255 copies.
        if (copies.size() > 255)
            return std::nullopt;
        out.push_back(std::uint8_t(copies.size()));
    } else if (copies.empty()) {
        return std::nullopt;   // at least one copy carries the FX
    }
    for (std::size_t i = 0; i < copies.size(); ++i) {
        // A copy of another size would shift all later copies, since readers step by a constant
        // stride.
        if (copies[i].size() != copy)
            return std::nullopt;
        out.insert(out.end(), copies[i].begin(), copies[i].end());
        if (v.rep_fx) {
            // In this form the lowest bit of each copy is the continuation flag, so whatever the
            // caller left there is overwritten.
            out.back() &= 0xFE;
            if (i + 1 < copies.size())
                out.back() |= 1;
        }
    }
    return out;
}

std::vector<std::uint8_t> encode_explicit(std::span<const std::uint8_t> body) {
    // The length octet counts itself, so 254 body octets give the maximum of 255. A longer body
    // returns an empty vector, which RecordBuilder::put refuses.
    if (body.size() > 254)
        return {};
    std::vector<std::uint8_t> out;
    out.reserve(body.size() + 1);
    out.push_back(std::uint8_t(body.size() + 1));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Putting an item twice replaces its octets, so each slot occurs at most once. Empty octets are
// refused because the presence bit would announce an item without data.
bool RecordBuilder::put(std::string_view item, std::vector<std::uint8_t> octets) {
    const int slot = cat_.slot_of(item);
    if (slot < 0 || octets.empty())
        return false;
    for (auto& [s, o] : items_)
        if (s == slot) {
            o = std::move(octets);
            return true;
        }
    items_.push_back({slot, std::move(octets)});
    return true;
}

bool RecordBuilder::remove(std::string_view item) {
    const int slot = cat_.slot_of(item);
    const auto n = items_.size();
    // An unknown item has slot -1, which put does not store, so nothing is erased and the result
    // is false.
    std::erase_if(items_, [slot](const auto& e) { return e.first == slot; });
    return items_.size() != n;
}

bool RecordBuilder::put_fields(std::string_view item, const Fields& fields) {
    const Variation* v = cat_.item(item);
    if (!v)
        return false;
    // Kinds other than element, group and extended give no octets here, and the call returns
    // false; their octets have to be encoded separately and passed to put.
    auto octets = v->kind == VarKind::extended ? encode_extended(*v, fields) : encode_fixed(*v, fields);
    return octets && put(item, std::move(*octets));
}

bool RecordBuilder::put_quantity(std::string_view item, double value) {
    const Variation* v = cat_.item(item);
    if (!v || v->kind != VarKind::element)
        return false;
    auto raw = quantity_to_raw(*v, value);
    return raw && put_fields(item, {{std::string(item), *raw}});
}

// Sorts a copy, so items may be put in any order and the builder can be used further. Slots 0 and
// 10 give the presence octets 0x81 0x10. Without items the result is one zero octet, which
// parse_record reports as fspec_empty.
std::vector<std::uint8_t> RecordBuilder::bytes() const {
    auto sorted = items_;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const int max_slot = sorted.empty() ? 0 : sorted.back().first;
    std::vector<std::uint8_t> out(std::size_t(max_slot / 7 + 1), 0);
    for (const auto& [slot, _] : sorted)
        out[std::size_t(slot / 7)] |= std::uint8_t(0x80u >> (slot % 7));
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        out[i] |= 1;
    for (const auto& [_, o] : sorted)
        out.insert(out.end(), o.begin(), o.end());
    return out;
}

std::vector<std::uint8_t> make_datablock(int cat, std::span<const std::vector<std::uint8_t>> records) {
    // The header's three octets, the category and a two-octet length with the high octet first,
    // count towards the length: one 10-octet record gives 13.
    std::size_t len = 3;
    for (const auto& r : records)
        len += r.size();
    std::vector<std::uint8_t> out;
    // A total above 65535 does not fit the length field, and an empty vector signals that no block
    // was made.
    if (len > 0xFFFF)
        return out;
    out.reserve(len);
    out.push_back(std::uint8_t(cat));
    out.push_back(std::uint8_t(len >> 8));
    out.push_back(std::uint8_t(len & 0xFF));
    for (const auto& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

}   // namespace asterix_codec
