#include "utils/name_rule.h"

#include "utils/field_limits.h"
#include "utils/group_model.h"
#include "utils/values.h"
#include "utils/zone_alert_rules.h"

#include <QList>
#include <QString>

#include <algorithm>

namespace name_rule {

std::size_t max_chars(Kind kind) {
    switch (kind) {
    case Kind::user_name: return field_limits::USERNAME_MAX_CHARS;
    case Kind::display_name: return field_limits::DISPLAY_NAME_MAX_CHARS;
    case Kind::group: return std::size_t(std::max(0, group_model::_azami_uzunluk()));
    case Kind::zone_alert: return zone_alert::AD_AZAMI;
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
    }
    return alan + " geçersiz";
}

bool short_password(std::string_view utf8) {
    return values::code_points(utf8) < std::size_t(field_limits::PASSWORD_MIN_CHARS);
}

}  // namespace name_rule
