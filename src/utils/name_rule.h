#pragma once
// The one rule for every name a user gives: a record's, a place category's
// (its name, emoji and field names), a group's, a server project's, a display
// name, a user name and a zone alert's name and label. The editors, the data-package import, the assistant's
// tools and the peer's account routes all ask it, so a name refused at one door
// is refused at every other.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace name_rule {

// What the name names; each kind has its own length bound.
// A zone alert's name and label are held to it as well: the name to the zone
// alert's fixed bound, the label to the setting BOLGE_UYARI_ETIKET_AZAMI.
enum class Kind { record, category, group, project, display_name, user_name, zone_alert, zone_label };

struct Fault {
    enum class What {
        too_long,    // more characters than the kind's bound
        hidden,      // a control, bidi or other hidden character
        blank_ends,  // a user name beginning or ending with a blank
        spoof,       // a user name mixing scripts, or with a character names are not written with
        reads_alike, // a user name that reads as another account's (see reads_alike)
    };
    What what;
    std::size_t length = 0;  // characters (code points) of the name
    std::size_t max = 0;     // the kind's bound
};

// The most characters a name of this kind may have.
std::size_t max_chars(Kind kind);

// Why the UTF-8 name is refused, or none. An empty name passes: whether a name
// is required, and what stands for a missing one, is each door's business. A
// user name takes no hidden character at all (not even a joiner between
// letters), no blank at either end, and must pass the spoof checker: one script
// (Common and Inherited aside, as a Turkish, Persian or Cyrillic name is), only
// characters identifiers are written with (and printable ASCII); the other kinds take the joiners and
// variation selectors that are part of the writing.
std::optional<Fault> check(Kind kind, std::string_view utf8);

// A user name's skeleton (Unicode's confusable mapping, UTS #39): two names with
// one skeleton read alike ("adm\u0131n" and "admin", "adrnin" and "admin").
std::string skeleton(std::string_view utf8);
// Whether two user names read alike to whoever reads them: one skeleton.
bool reads_alike(std::string_view a, std::string_view b);

// The fault in Turkish, for the import's and the peer's messages: `alan` names
// the field ("ad (name)", "Kullanıcı adı").
std::string turkce(const std::string& alan, const Fault& fault);

// Whether a new password is shorter than an account's shortest, counted in
// characters.
bool short_password(std::string_view utf8);

}  // namespace name_rule
