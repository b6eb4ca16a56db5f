#include "utils/name_rule.h"

#include "utils/field_limits.h"
#include "utils/group_model.h"
#include "utils/values.h"
#include "utils/zone_alert_rules.h"

#include <QList>
#include <QString>

#include <unicode/uset.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <memory>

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

}  // namespace

std::string skeleton(std::string_view utf8) {
    const USpoofChecker* sc = spoof_checker();
    if (!sc) return std::string(utf8);
    std::string out(utf8.size() * 4 + 16, '\0');
    for (int tries = 0; tries < 2; ++tries) {
        UErrorCode st = U_ZERO_ERROR;
        const int32_t n = uspoof_getSkeletonUTF8(sc, 0, utf8.data(), int32_t(utf8.size()), out.data(),
                                                 int32_t(out.size()), &st);
        if (st == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(std::size_t(n) + 1, '\0');
            continue;
        }
        if (U_FAILURE(st)) return std::string(utf8);
        out.resize(std::size_t(n));
        return out;
    }
    return std::string(utf8);
}

bool reads_alike(std::string_view a, std::string_view b) { return a == b || skeleton(a) == skeleton(b); }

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
    }
    return alan + " geçersiz";
}

bool short_password(std::string_view utf8) {
    return values::code_points(utf8) < std::size_t(field_limits::PASSWORD_MIN_CHARS);
}

}  // namespace name_rule
