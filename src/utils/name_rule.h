#pragma once
// The one rule for every name a user gives: a record's, a place category's
// (its name, emoji and field names), a group's, a server project's, a display
// name, a user name and a zone alert's name and label. The editors, the data-package import, the assistant's
// tools and the peer's account routes all ask it, so a name refused at one door
// is refused at every other.

#include "utils/json_text.h"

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
        loose_mark,  // a user name with a mark typed apart from its letter, or one that draws nothing new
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
// letters), no blank at either end, its letters written whole (composed, NFC)
// with no mark that draws nothing new (a dot above an i, which has its own),
// and must pass the spoof checker: one script
// (Common and Inherited aside, as a Turkish, Persian or Cyrillic name is), only
// characters identifiers are written with (and printable ASCII); the other kinds take the joiners and
// variation selectors that are part of the writing.
std::optional<Fault> check(Kind kind, std::string_view utf8);

// The keys a user name is told from others by: its compatibility form (NFKC)
// without marks that draw nothing new, folded to one case and mapped to its
// confusable skeleton (UTS #39), with the dotless ı kept apart from i, as in
// Turkish they are two letters ("ılgın" and "ilgin" are two names). A capital I
// is read both ways: as the capital of ı (Turkish case rules, `turkish`) and of
// i (every other language's, `other`, where İ stays an i with a dot), so
// "ADMIN" is "admin"'s name and "ILGIN" is "ılgın"'s, yet "ILGIN" and "İLGİN"
// are two. Two names are one when either key is.
struct UserNameKeys {
    std::string turkish;
    std::string other;
};
UserNameKeys user_name_keys(std::string_view utf8);
// Whether two user names read alike to whoever reads them: one of their keys is one.
bool reads_alike(std::string_view a, std::string_view b);
// Which rule the keys are made by (this code's and ICU's data): keys stored
// under another are made again.
std::string user_name_keys_version();

// The first name or identifier of a stored record of `type` that the rule
// refuses: its own name and its route points' names with the record's whole
// rule, and every other name, label, title, model, call sign, group, category
// and identifier it carries at any depth (and whatever is nested under one),
// and every key of its maps, held to one line, nothing hidden and a record
// name's bound. Free texts (notes, descriptions, a custom field's value under
// a field that names nothing) stay free. `field` is where it stands
// ("points[2].name", "files[0].name", keys' hidden characters written out);
// `own` tells the record's own name.
struct RecordFault {
    std::string field;
    Fault fault;
    bool own = false;
};
std::optional<RecordFault> record_fault(std::string_view type, const Json& data);
// The refusal of such a record in the server's words: "Kayıt adı (name) …" or
// "Kayıt alanı (files[0].name) …", `kayit` naming the record ("Kayıt", "places
// listesinin 2. kaydının"). Every door that makes or changes a record, in the
// window and on the server, says this; none when the record passes.
std::optional<std::string> record_refusal(std::string_view type, const Json& data, const std::string& kayit = "Kayıt");
// The same rule for a change's own entity type and client id.
std::optional<Fault> identifier_fault(std::string_view utf8);

// The fault in Turkish, for the import's and the peer's messages: `alan` names
// the field ("ad (name)", "Kullanıcı adı").
std::string turkce(const std::string& alan, const Fault& fault);

// Whether a new password is shorter than an account's shortest, counted in
// characters.
bool short_password(std::string_view utf8);

}  // namespace name_rule
