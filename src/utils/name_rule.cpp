#include "utils/name_rule.h"

#include "utils/field_limits.h"
#include "utils/group_model.h"
#include "utils/values.h"
#include "utils/zone_alert_rules.h"

#include <QList>
#include <QString>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace name_rule {

namespace {

// One checker, configured once; ICU lets threads share it for checks while it
// is not reconfigured. Null when ICU cannot open one: user names then pass on
// the other rules, as they did before.
const USpoofChecker* spoof_checker() {
    static const std::unique_ptr<USpoofChecker, void (*)(USpoofChecker*)> checker = [] {
        UErrorCode st = U_ZERO_ERROR;
        USpoofChecker* sc = uspoof_open(&st);
        if (U_FAILURE(st)) return std::unique_ptr<USpoofChecker, void (*)(USpoofChecker*)>(nullptr, uspoof_close);
        uspoof_setChecks(sc, USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS | USPOOF_CHAR_LIMIT,
                         &st);
        uspoof_setRestrictionLevel(sc, USPOOF_HIGHLY_RESTRICTIVE);
        // The characters identifiers are written with, and printable ASCII, which
        // names like "ali.veli@site" or "ali veli" have always used. A no-break
        // space, a Braille blank or a vowel that draws nothing is not among them.
        USet* allowed = uset_openEmpty();
        uset_addAll(allowed, uspoof_getRecommendedSet(&st));
        uset_addAll(allowed, uspoof_getInclusionSet(&st));
        uset_addRange(allowed, 0x20, 0x7E);
        uspoof_setAllowedChars(sc, allowed, &st);
        uset_close(allowed);
        if (U_FAILURE(st)) {
            uspoof_close(sc);
            sc = nullptr;
        }
        return std::unique_ptr<USpoofChecker, void (*)(USpoofChecker*)>(sc, uspoof_close);
    }();
    return checker.get();
}

bool spoofed(std::string_view utf8) {
    const USpoofChecker* sc = spoof_checker();
    if (!sc || utf8.empty()) return false;
    UErrorCode st = U_ZERO_ERROR;
    const int32_t r = uspoof_checkUTF8(sc, utf8.data(), int32_t(utf8.size()), nullptr, &st);
    // Text ICU cannot read as UTF-8 is no name either.
    return U_FAILURE(st) || r != 0;
}

using U16 = std::u16string;

// ICU's calls that write into a buffer, sized once more when it was short; empty on failure.
template <class F>
U16 icu_out(std::size_t guess, F&& call) {
    U16 out(guess + 16, u'\0');
    for (int tries = 0; tries < 2; ++tries) {
        UErrorCode st = U_ZERO_ERROR;
        const int32_t n = call(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &st);
        if (st == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(std::size_t(n) + 1, u'\0');
            continue;
        }
        if (U_FAILURE(st)) return U16();
        out.resize(std::size_t(n));
        return out;
    }
    return U16();
}

U16 utf16(std::string_view utf8) {
    return icu_out(utf8.size(), [&](UChar* d, int32_t cap, UErrorCode* st) {
        int32_t n = 0;
        u_strFromUTF8WithSub(d, cap, &n, utf8.data(), int32_t(utf8.size()), 0xFFFD, nullptr, st);
        return n;
    });
}

std::string utf8_of(const U16& s) {
    std::string out(s.size() * 3 + 4, '\0');
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8WithSub(out.data(), int32_t(out.size()), &n, reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()),
                       0xFFFD, nullptr, &st);
    if (U_FAILURE(st)) return std::string();
    out.resize(std::size_t(n));
    return out;
}

const UNormalizer2* normalizer(bool compat) {
    UErrorCode st = U_ZERO_ERROR;
    const UNormalizer2* n = compat ? unorm2_getNFKCInstance(&st) : unorm2_getNFCInstance(&st);
    return U_FAILURE(st) ? nullptr : n;
}

U16 normalized(const U16& s, bool compat) {
    const UNormalizer2* n = normalizer(compat);
    if (!n) return s;
    return icu_out(s.size() * 3, [&](UChar* d, int32_t cap, UErrorCode* st) {
        return unorm2_normalize(n, reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()), d, cap, st);
    });
}

std::vector<UChar32> code_points_of(const U16& s) {
    std::vector<UChar32> out;
    for (int32_t i = 0; i < int32_t(s.size());) {
        UChar32 c;
        U16_NEXT(s.data(), i, int32_t(s.size()), c);
        out.push_back(c);
    }
    return out;
}

constexpr UChar32 DOT_ABOVE = 0x0307;
constexpr UChar32 DOTLESS_I = 0x0131;
constexpr UChar32 DOTLESS_J = 0x0237;

// A mark that adds nothing to what its letter already draws: a dot above an i
// or j (which have their own; above a dotless ı or ȷ it draws the i or j), or the
// same mark again right after itself.
bool draws_nothing_new(UChar32 prev, UChar32 mark) {
    if (mark == DOT_ABOVE && (u_hasBinaryProperty(prev, UCHAR_SOFT_DOTTED) || prev == DOTLESS_I || prev == DOTLESS_J))
        return true;
    return prev == mark && u_getCombiningClass(mark) != 0;
}

bool has_mark_drawing_nothing(const U16& s) {
    const auto cps = code_points_of(normalized(s, false));
    for (std::size_t i = 1; i < cps.size(); ++i)
        if (draws_nothing_new(cps[i - 1], cps[i])) return true;
    return false;
}

// The name as a reader sees it, before its case is folded: compatibility forms
// as their letters, and the marks that draw nothing new gone (ı with a dot is i).
U16 as_seen(std::string_view utf8) {
    const auto cps = code_points_of(normalized(utf16(utf8), true));
    U16 out;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        UChar32 c = cps[i];
        if (i + 1 < cps.size() && cps[i + 1] == DOT_ABOVE && (c == DOTLESS_I || c == DOTLESS_J)) {
            c = c == DOTLESS_I ? U'i' : U'j';
            ++i;
        }
        if (!out.empty()) {
            int32_t k = int32_t(out.size());
            UChar32 prev;
            U16_PREV(out.data(), 0, k, prev);
            if (draws_nothing_new(prev, c)) continue;
        }
        if (U_IS_BMP(c)) {
            out.push_back(char16_t(c));
        } else {
            out.push_back(char16_t(U16_LEAD(c)));
            out.push_back(char16_t(U16_TRAIL(c)));
        }
    }
    return out;
}

// The dotless ı stands in a private-use character while the skeleton is made:
// the confusable table maps it to i, which a Turkish reader never does.
constexpr char16_t DOTLESS_I_KEPT = 0xF131;

std::string key_of(const U16& seen, uint32_t fold) {
    U16 folded = icu_out(seen.size() * 3, [&](UChar* d, int32_t cap, UErrorCode* st) {
        return u_strFoldCase(d, cap, reinterpret_cast<const UChar*>(seen.data()), int32_t(seen.size()), fold, st);
    });
    for (char16_t& c : folded)
        if (c == DOTLESS_I) c = DOTLESS_I_KEPT;
    const USpoofChecker* sc = spoof_checker();
    if (!sc) return utf8_of(folded);
    const U16 skel = icu_out(folded.size() * 4, [&](UChar* d, int32_t cap, UErrorCode* st) {
        return uspoof_getSkeleton(sc, 0, reinterpret_cast<const UChar*>(folded.data()), int32_t(folded.size()), d, cap,
                                  st);
    });
    return utf8_of(skel.empty() && !folded.empty() ? folded : skel);
}

}  // namespace

UserNameKeys user_name_keys(std::string_view utf8) {
    const U16 seen = as_seen(utf8);
    return UserNameKeys{key_of(seen, U_FOLD_CASE_EXCLUDE_SPECIAL_I), key_of(seen, U_FOLD_CASE_DEFAULT)};
}

bool reads_alike(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const UserNameKeys ka = user_name_keys(a), kb = user_name_keys(b);
    return ka.turkish == kb.turkish || ka.other == kb.other;
}

std::string user_name_keys_version() { return std::string("1/icu ") + U_ICU_VERSION + "/" + U_UNICODE_VERSION; }

std::size_t max_chars(Kind kind) {
    switch (kind) {
    case Kind::user_name: return field_limits::USERNAME_MAX_CHARS;
    case Kind::display_name: return field_limits::DISPLAY_NAME_MAX_CHARS;
    case Kind::group: return std::size_t(std::max(0, group_model::_azami_uzunluk()));
    case Kind::zone_alert: return zone_alert::AD_AZAMI;
    case Kind::zone_label: return zone_alert::etiket_azami();
    case Kind::record:
    case Kind::category:
    case Kind::project: break;
    }
    return field_limits::NAME_MAX_CHARS;
}

std::optional<Fault> check(Kind kind, std::string_view utf8) {
    const std::size_t max = max_chars(kind);
    const std::size_t n = values::code_points(utf8);
    if (n > max) return Fault{Fault::What::too_long, n, max};
    if (kind == Kind::user_name) {
        // Two accounts whose names read alike are one account to whoever reads them.
        for (const uint cp : QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUcs4())
            if (values::is_hidden_control(char32_t(cp))) return Fault{Fault::What::hidden, n, max};
        if (values::strip(utf8) != utf8) return Fault{Fault::What::blank_ends, n, max};
        // A mark typed apart from its letter ("editor\u0307" for "editoṙ") or
        // one that draws nothing new ("edi\u0307tor") reads as the name without it.
        const U16 s = utf16(utf8);
        if (normalized(s, false) != s || has_mark_drawing_nothing(s)) return Fault{Fault::What::loose_mark, n, max};
        if (spoofed(utf8)) return Fault{Fault::What::spoof, n, max};
        return std::nullopt;
    }
    if (values::has_hidden_controls(utf8)) return Fault{Fault::What::hidden, n, max};
    return std::nullopt;
}

std::string turkce(const std::string& alan, const Fault& fault) {
    switch (fault.what) {
    case Fault::What::too_long:
        return alan + " en çok " + std::to_string(fault.max) + " karakter olabilir (" + std::to_string(fault.length) +
               " karakter)";
    case Fault::What::hidden: return alan + " tek satır olmalı, denetim karakteri içeremez";
    case Fault::What::blank_ends: return alan + " boşlukla başlayamaz ya da bitemez";
    case Fault::What::spoof:
        return alan + " tek bir yazı sisteminde, adlarda kullanılan karakterlerle yazılmalı (karışık alfabe, "
                      "bölünmez boşluk ya da görünmeyen harf olamaz)";
    case Fault::What::reads_alike: return alan + " var olan bir hesabın adıyla aynı okunuyor";
    case Fault::What::loose_mark:
        return alan + " harflerini birleşik yazmalı: harften ayrı eklenmiş ya da yeni bir şey çizmeyen işaret "
                      "(i'nin üstünde ikinci bir nokta gibi) olamaz";
    }
    return alan + " geçersiz";
}

bool short_password(std::string_view utf8) {
    return values::code_points(utf8) < std::size_t(field_limits::PASSWORD_MIN_CHARS);
}

namespace {

// The kinds of record a user names, each with where its name is kept: a
// drawing keeps it in its properties.
struct NamedKind {
    std::string_view type;
    const char* holder;
};
constexpr std::array<NamedKind, 7> NAMED_KINDS = {{{"radar", nullptr},
                                                   {"flight_route", nullptr},
                                                   {"launch_point", nullptr},
                                                   {"place", nullptr},
                                                   {"obstacle", nullptr},
                                                   {"custom_shape", "properties"},
                                                   {"defense_system", nullptr}}};

// The keys that name or identify something wherever they stand in a record:
// what the window shows as a name, a label or a title (a link's target name, a
// model, a package row's key and its package) or matches records by. A note's, a description's
// or any other free text's key is not among them.
constexpr std::array<std::string_view, 20> IDENTIFIER_KEYS = {
    "name",      "label",     "etiket",     "callsign",    "call_sign",   "id",        "client_id",
    "grup",      "group",     "category",   "teshis",      "created_by",  "modified_by", "rcs_model",
    "missile_model", "model", "title",      "target_name", "anahtar",     "paket"};

bool identifier_key(std::string_view key) {
    return std::find(IDENTIFIER_KEYS.begin(), IDENTIFIER_KEYS.end(), key) != IDENTIFIER_KEYS.end();
}

// An identifier is a name too: one line, nothing hidden, and no longer than a
// record's name may be (a call sign of ten thousand characters is no call sign).
std::optional<Fault> hidden_fault(std::string_view utf8) {
    const std::size_t n = values::code_points(utf8);
    const std::size_t max = max_chars(Kind::record);
    if (values::has_hidden_controls(utf8)) return Fault{Fault::What::hidden, n, max};
    if (n > max) return Fault{Fault::What::too_long, n, max};
    return std::nullopt;
}

}  // namespace

std::optional<Fault> identifier_fault(std::string_view utf8) { return hidden_fault(utf8); }

std::optional<RecordFault> record_fault(std::string_view type, const Json& data) {
    if (!data.is_object()) return std::nullopt;
    // The names shown as the record's and its points': held to the record's whole rule.
    const auto named = std::find_if(NAMED_KINDS.begin(), NAMED_KINDS.end(), [&](const NamedKind& k) { return k.type == type; });
    if (named != NAMED_KINDS.end()) {
        const auto named_in = [](const Json& holder, std::string field, bool own) -> std::optional<RecordFault> {
            const Json& n = values::member(holder, "name");
            if (!n.is_string()) return std::nullopt;
            if (const auto f = check(Kind::record, n.get_ref<const std::string&>()))
                return RecordFault{std::move(field), *f, own};
            return std::nullopt;
        };
        if (auto f = named_in(data, "name", true)) return f;
        if (named->holder)
            if (auto f = named_in(values::member(data, named->holder), std::string(named->holder) + ".name", true)) return f;
        const Json& points = values::member(data, "points");
        if (type == "flight_route" && points.is_array())
            for (std::size_t i = 0; i < points.size(); ++i)
                if (auto f = named_in(points[i], "points[" + std::to_string(i) + "].name", false)) return f;
    }
    // Every other name and identifier, at any depth, for what hides or turns the text around.
    // Each value met is a node naming its parent, so a field's path is written only for a fault.
    struct Node {
        const Json* value;
        int parent;
        const std::string* key;  // null for a list's element
        std::size_t index;
        bool identifier;
    };
    // Kept between calls on a thread: a document's many records reuse one allocation.
    thread_local std::vector<Node> nodes;
    thread_local std::vector<int> todo;
    nodes.clear();
    todo.clear();
    nodes.push_back({&data, -1, nullptr, 0, false});
    todo.push_back(0);
    const auto path_of = [](int n) {
        std::vector<int> chain;
        for (; n > 0; n = nodes[std::size_t(n)].parent) chain.push_back(n);
        std::string path;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const Node& at = nodes[std::size_t(*it)];
            // A key is written out in the path, so the message cannot hide it.
            if (at.key)
                path += (path.empty() ? "" : ".") + values::visible_controls(*at.key);
            else
                path += "[" + std::to_string(at.index) + "]";
        }
        return path;
    };
    // Taken in the record's order, so the first fault said is the first a reader meets.
    while (!todo.empty()) {
        const int n = todo.back();
        todo.pop_back();
        const Json& v = *nodes[std::size_t(n)].value;
        const bool identifier = nodes[std::size_t(n)].identifier;
        if (v.is_string()) {
            if (identifier)
                if (const auto f = hidden_fault(v.get_ref<const std::string&>())) return RecordFault{path_of(n), *f};
        } else if (v.is_object()) {
            const int first = int(nodes.size());
            for (auto it = v.begin(); it != v.end(); ++it) {
                // A key is shown as the label of what it holds (a custom field's name).
                // Whatever a name holds is a name: one nested in a map under it too.
                nodes.push_back({&it.value(), n, &it.key(), 0, identifier || identifier_key(it.key())});
                if (const auto f = hidden_fault(it.key())) return RecordFault{path_of(int(nodes.size()) - 1), *f};
            }
            for (int k = int(nodes.size()) - 1; k >= first; --k) todo.push_back(k);
        } else if (v.is_array()) {
            // A group path's names are identifiers as the path is.
            const int first = int(nodes.size());
            for (std::size_t i = 0; i < v.size(); ++i) nodes.push_back({&v[i], n, nullptr, i, identifier});
            for (int k = int(nodes.size()) - 1; k >= first; --k) todo.push_back(k);
        }
    }
    return std::nullopt;
}

std::optional<std::string> record_refusal(std::string_view type, const Json& data, const std::string& kayit) {
    const auto f = record_fault(type, data);
    if (!f) return std::nullopt;
    return turkce(f->own ? kayit + " adı (name)" : kayit + " alanı (" + f->field + ")", f->fault);
}

}  // namespace name_rule
