/*
 * Takes a free-text layer name and an on/off flag, works out which map layers are meant, checks
 * the user's rights and makes the switch, answering in JSON with counts or an error text. A name
 * goes through the alias table and, when that gives no single entry, through the texts of the live
 * panel; a name with a base-map word tries the panel first. Both searches compare loose keys, so
 * table words and item texts must be folded alike. The rights are asked before anything is
 * switched, and wildcard identifiers are expanded against the panel after that. The alias table is
 * built once and kept, while the panel's items are asked for again on each search and before the
 * switch.
 */
#include "ai_agent/tools_layers.h"

#include "ai_agent/tools.h"
#include "config.h"
#include "server/account_control.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

namespace tools {

namespace {

using Ids = std::vector<std::string>;

// Shared by the "ais" alias entry and the permission table, so a class added here is switched with
// the rest of the sea traffic and also gets its right check. An identifier written only into an
// alias entry would get no live-data check.
const Ids AIS_CLASSES = {"ais:cargo",         "ais:tanker",      "ais:passenger", "ais:fishing", "ais:hsc_pleasure",
                         "ais:tug_special",   "ais:military",    "ais:atonav",    "ais:other"};

// Aliases must be written as loose keys: lower case, with no blanks, underscores or hyphens,
// because they are compared with an already folded name. The order matters when two entries hold
// the same word: the exact search returns the first one.
std::vector<LayerAlias> fixed_aliases() {
    return {
        {{"havadurumu", "owm", "meteoroloji", "hava", "weather"}, {"clouds", "precipitation", "temperature"},
         "Hava Durumu (OWM)"},
        {{"bulut", "bulutlar", "clouds"}, {"clouds"}, "Bulutlar"},
        {{"yagis", "yagmur", "precipitation"}, {"precipitation"}, "Yağış"},
        {{"sicaklik", "isi", "temperature"}, {"temperature"}, "Sıcaklık"},
        {{"fr24", "canliucuslar", "ucuslar", "ucus", "ucak", "flightradar", "flights"}, {"fr24:flights"},
         "Canlı Uçuşlar (FR24)"},
        {{"openaip", "havacilikverileri", "havacilik"},
         {"openaip:tile_combined", "openaip:airports", "openaip:airspaces", "openaip:navaids",
          "openaip:reporting_points"},
         "Havacılık Verileri (OpenAIP)"},
        {{"havaalanlari", "havaalani", "airports", "airport"}, {"openaip:airports"}, "Havaalanları"},
        {{"havasahalari", "havasahasi", "airspaces", "airspace"}, {"openaip:airspaces"}, "Hava Sahaları"},
        {{"navaid", "navaidler", "navaids", "seyrusefer"}, {"openaip:navaids"}, "Seyrüsefer Yardımcıları"},
        {{"raporlamanoktalari", "raporlamanoktasi", "reportingpoints"}, {"openaip:reporting_points"},
         "Raporlama Noktaları"},
        {{"uydu", "uydular", "uydutakibi", "satellite", "satellites"},
         {"satellite:leo", "satellite:meo", "satellite:geo", "satellite:heo"},
         "Uydu Takibi (CelesTrak)"},
        {{"leo"}, {"satellite:leo"}, "LEO uyduları"},
        {{"meo"}, {"satellite:meo"}, "MEO uyduları"},
        {{"geo"}, {"satellite:geo"}, "GEO uyduları"},
        {{"heo"}, {"satellite:heo"}, "HEO uyduları"},
        {{"asterix"}, {"asterix"}, "ASTERIX canlı radar verisi"},
        {{"ais", "gemi", "gemiler", "gemileri", "gemiyi", "aisgemileri", "deniztrafigi", "deniztrafigini", "deniz",
          "vessels", "ships", "sea"},
         AIS_CLASSES,
         "Canlı Deniz Trafiği (AIS)"},
        {{"tanker", "tankerler"}, {"ais:tanker"}, "Tankerler"},
        {{"kargogemisi", "kargogemileri", "kargogemilerini", "kargo"}, {"ais:cargo"}, "Kargo gemileri"},
        {{"balikci", "balikcilar", "balikciteknesi"}, {"ais:fishing"}, "Balıkçı tekneleri"},
        {{"yolcugemisi", "feribot", "feribotlar"}, {"ais:passenger"}, "Yolcu gemileri / feribotlar"},
        {{"romorkor", "romorkorler"}, {"ais:tug_special"}, "Römorkörler"},
        {{"samandira", "samandiralar", "aton", "seyiryardimcisi"}, {"ais:atonav"}, "Seyir yardımcıları (AtoN)"},
        {{"sinirlar", "idarisinirlar", "idarisinirlari", "haritasinirlari", "vektorsinirlar", "ulkeilsinirlari"},
         {"vektor:ulke", "vektor:il", "vektor:ilce"},
         "Sınırlar (Ülke/İl/İlçe)"},
        {{"ulkesinirlari", "ulkesiniri", "ulkesinir", "ulkesinirlarini"}, {"vektor:ulke"}, "Ülke Sınırları"},
        {{"ilsinirlari", "ilsiniri", "ilsinir", "ilsinirlarini", "iller", "ilsinirlar"}, {"vektor:il"},
         "İl Sınırları"},
        {{"ilcesinirlari", "ilcesiniri", "ilcesinir", "ilcesinirlarini", "ilceler", "ilcesinirlar"}, {"vektor:ilce"},
         "İlçe Sınırları"},
        {{"karayollari", "karayolu", "karayollarini", "yollar", "otoyol", "otoyollar", "yollari"}, {"vektor:yol"},
         "Karayolları"},
        {{"demiryollari", "demiryolu", "demiryollarini", "trenyolu", "trenyollari", "trenhatti"},
         {"vektor:demiryolu"},
         "Demiryolları"},
        {{"yeradlari", "yeradi", "yeradlarini", "yerler", "sehiradlari", "kasaba", "kasabalar", "koyler", "yerlesim",
          "yerlesimler"},
         {"vektor:yerler"},
         "Yer Adları (şehir/kasaba/köy)"},
    };
}

// A count in brackets at the very end of an item text, with its blanks.
const QRegularExpression& sayi_eki() {
    // The content of the brackets is not checked to be a number, so "Ships (live)" loses its
    // ending just as "Ships (12)" does. The inside may not hold a closing bracket, so a nested
    // ending such as "A (b (3))" does not match and stays whole.
    static const QRegularExpression re(QStringLiteral(R"(\s*[\(\[][^)\]]*[\)\]]\s*$)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// The order prefix "N#" of a base-map name.
const QRegularExpression& altlik_oneki() {
    // Digits are required before the sign: "3 # Dark" becomes "Dark", while "# Dark" is left as it
    // is. ascii_without_prefix must follow the same rule.
    static const QRegularExpression re(QStringLiteral(R"(^\s*\d+\s*#\s*)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Keeps case and inner blanks, so it serves for names shown to the model as well as for the first
// step of a non-ASCII key.
std::string without_count(const std::string& s) {
    return QString::fromStdString(s).remove(sayi_eki()).toStdString();
}

// Counting code points rather than bytes keeps a multi-byte letter at the limit from being split,
// which would leave invalid UTF-8 in the JSON answer.
std::string cut(const std::string& s) { return values::first_code_points(s, LAYER_TEXT_MAX); }

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Expects a loose key. The word may stand anywhere in it: "uydualtligi" counts as a base-map wish
// because it contains "altligi".
bool base_map_wish(const std::string& q) {
    for (const auto& w : _ALTLIK_SOZCUKLERI())
        if (contains(q, w)) return true;
    return false;
}

// Two texts A and B give 'A', 'B'; an empty list gives an empty string.
std::string quoted_list(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", '" : "'") + texts[i] + "'";
    return out;
}

// The closing sentence tells the model to ask the user which layer was meant, so an ambiguous name
// ends in a question and not in a guess.
std::string several(const std::string& name, const std::vector<std::string>& texts) {
    return "'" + name + "' birden fazla katmana uyuyor: " + quoted_list(texts) +
           ". Kullanıcıya hangisini kastettiğini sor.";
}

// Shell-style wildcard over whole identifiers: `*` any run, `?` one character.
bool glob_match(std::string_view pat, std::string_view s) {
    // Only the latest star is remembered: star is its place in the pattern and mark the place in
    // the text where its run ends. On a mismatch the run grows by one character and matching
    // resumes after the star. For "satellite_takim:*:gps" against "satellite_takim:leo:gps" the
    // run grows from nothing to "leo", then ":gps" fits to the end.
    std::size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
    while (i < s.size()) {
        if (p < pat.size() && (pat[p] == '?' || pat[p] == s[i])) {
            ++p;
            ++i;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = i;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    // Leftover stars may stand for nothing, but any other leftover pattern character means the
    // text ended too early.
    return p == pat.size();
}

// Follows table order and stops at MAX_ROWS, so if the table is longer, it is the satellite groups
// at its end that drop out first.
Json available_layers() {
    Json out = Json::array();
    for (const auto& l : _layer_labels()) {
        if (out.size() >= std::size_t(MAX_ROWS)) break;
        out.push_back(cut(l));
    }
    return out;
}

// The list of layers is asked for where another name could help the model, such as an unknown or
// ambiguous one. Refused rights and failed switches go without it.
Json failure(const std::string& text, bool with_layers = false) {
    Json out{{"error", text}};
    if (with_layers) out["available_layers"] = available_layers();
    return out;
}

// The members are bound to a window only at the call, so these two records hold no window and no
// state of their own.
const LiveSwitch FR24{"FR24", &ToolHost::fr24_tracking_active, &ToolHost::start_fr24_tracking,
                      &ToolHost::stop_fr24_tracking};
const LiveSwitch ASTERIX{"ASTERIX", &ToolHost::asterix_tracking_active, &ToolHost::start_asterix_tracking,
                         &ToolHost::stop_asterix_tracking};

// The user's right, asked of the shared account manager at the moment of the
// check; nullopt when asking failed (logged).
std::optional<bool> has_right(const std::string& right, const std::string& id) {
    // Nothing thrown by the check leaves this function. The caller must keep the empty answer
    // apart from a plain no: both stop the switch, but with different texts.
    try {
        return account_control::account_control().has_permission(right);
    } catch (const std::exception& e) {
        applog::logger().warning("YZ katman izni kontrol edilemedi (" + id + "): " + e.what());
    } catch (...) {
        applog::logger().warning("YZ katman izni kontrol edilemedi (" + id + "): bilinmeyen hata");
    }
    return std::nullopt;
}

}  // namespace

// The keys must equal the group keys of the settings exactly; an entry whose group is not in the
// settings has no effect. The words are loose keys, and for groups other than "diger" the
// "satellite" endings are added to them later.
const std::map<std::string, std::vector<std::string>>& _UYDU_TAKIM_EK_TAKMA() {
    static const std::map<std::string, std::vector<std::string>> t = {
        {"iridium", {"iridyum"}},   {"glonass", {"glonas"}},        {"gps", {"navstar"}},
        {"beidou", {"beydou"}},     {"kuiper", {"amazonkuiper"}},   {"guowang", {"hulianwang"}},
        {"diger", {"digeruydular", "digeruydu"}},
    };
    return t;
}

// Holds only rights needed beyond "view_layers", which toggle_layer adds by itself for panel
// layers. The lookup uses identifiers as the alias table or the panel gave them, before wildcards
// are expanded, so an entry for one expanded satellite group would not be found through its
// pattern.
const std::map<std::string, std::string>& _LAYER_PERMISSIONS() {
    static const std::map<std::string, std::string> t = [] {
        std::map<std::string, std::string> m{{"fr24:flights", "run_live_analysis"}, {"asterix", "run_live_analysis"}};
        for (const auto& id : AIS_CLASSES) m[id] = "run_live_analysis";
        return m;
    }();
    return t;
}

// Compared with the end of a loose key, so "osm haritasi", folded to "osmharitasi", is searched as
// "osm".
const std::vector<std::string>& _KATMAN_EKLERI() {
    static const std::vector<std::string> t = {"altliklarini", "altliklari",   "altligini",   "altligi",
                                               "altlik",       "haritasini",   "haritasi",    "katmanlarini",
                                               "katmanlari",   "katmanini",    "katmani",     "katman"};
    return t;
}

// Each of these words is also among the endings above. That lets the panel search first note the
// wish for a base map and then cut the word off; a word listed only here would stay in the key and
// spoil the comparison with item texts.
const std::vector<std::string>& _ALTLIK_SOZCUKLERI() {
    static const std::vector<std::string> t = {"altlik", "altligi", "altligini", "altliklari", "altliklarini"};
    return t;
}

std::vector<LayerAlias> _uydu_takim_takma_adlari() {
    // The settings' groups; an entry of the wrong shape is skipped with a line
    // in the log, so one bad entry costs its group, not every tool.
    std::vector<std::pair<std::string, std::string>> groups;
    // A missing setting becomes null, which is not an array, and so takes the same logged path as
    // a value of the wrong type. The fixed aliases go on working either way.
    const Json takimlar = config::get("SATELLITE_TAKIMLAR").value_or(Json());
    if (takimlar.is_array()) {
        for (const auto& e : takimlar) {
            // The third element must be there but is not read here; only the group key and its
            // display name are used.
            if (e.is_array() && e.size() == 3 && e[0].is_string() && e[1].is_string())
                groups.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
            else
                applog::logger().warning("YZ katman adları: SATELLITE_TAKIMLAR girdisi üç öğeli değil; atlandı: " +
                                         json_text::compact(e));
        }
    } else {
        applog::logger().warning("YZ katman adları: SATELLITE_TAKIMLAR bir liste değil; uydu takımları yok.");
    }
    // The catch-all group is a pair and not a triple, and it is appended last, which also puts it
    // at the end of the finished alias table.
    const Json diger = config::get("SATELLITE_TAKIM_DIGER").value_or(Json());
    if (diger.is_array() && diger.size() == 2 && diger[0].is_string() && diger[1].is_string())
        groups.emplace_back(diger[0].get<std::string>(), diger[1].get<std::string>());
    else
        applog::logger().warning("YZ katman adları: SATELLITE_TAKIM_DIGER iki öğeli bir liste değil; atlandı.");

    std::vector<LayerAlias> out;
    for (const auto& [k, ad] : groups) {
        const auto it = _UYDU_TAKIM_EK_TAKMA().find(k);
        const std::vector<std::string> extra = it == _UYDU_TAKIM_EK_TAKMA().end() ? std::vector<std::string>{}
                                                                                   : it->second;
        LayerAlias e;
        // The star stands for the orbit class, since one group can be listed under several.
        // toggle_layer replaces the pattern with the matching panel items, so it must never reach
        // the window as an identifier.
        e.ids = {"satellite_takim:*:" + k};
        // The catch-all group gets only its extra words and its plain name; adding the satellite
        // endings to its key would make forms its extra words already cover in part.
        if (k == "diger") {
            e.aliases = extra;
            e.label = ad;
        } else {
            std::vector<std::string> base{k};
            base.insert(base.end(), extra.begin(), extra.end());
            e.aliases = base;
            // Walks the separate list base because e.aliases grows inside the loop, and growing a
            // vector while walking it would invalidate the iterators. For "gps" with the extra
            // word "navstar" the result is six aliases: the two words, "gpsuydulari", "gpsuydusu",
            // "navstaruydulari" and "navstaruydusu".
            for (const auto& a : base) {
                e.aliases.push_back(a + "uydulari");
                e.aliases.push_back(a + "uydusu");
            }
            e.label = ad + " uyduları";
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Later changes of the satellite settings are not seen until the program restarts. The fixed
// entries come first and so win an exact match against a group with the same word. The table does
// not change once built, so pointers to its entries stay valid.
const std::vector<LayerAlias>& _LAYER_ALIASES() {
    static const std::vector<LayerAlias> t = [] {
        std::vector<LayerAlias> all = fixed_aliases();
        for (auto& e : _uydu_takim_takma_adlari()) all.push_back(std::move(e));
        return all;
    }();
    return t;
}

// Exact aliases are tried over the whole table before any partial fit. Without that, "hava" would
// also fit the airport and airspace aliases and be refused as ambiguous, though it is a weather
// alias.
LayerMatch _resolve_layer(const Json& name) {
    const std::string q = _loose(name);
    if (q.empty()) return {{}, std::nullopt, "layer adı zorunlu."};
    for (const auto& e : _LAYER_ALIASES())
        if (std::find(e.aliases.begin(), e.aliases.end(), q) != e.aliases.end()) return {e.ids, e.label, std::nullopt};
    std::vector<const LayerAlias*> matches;
    // Containment counts both ways, and an entry counts once however many of its aliases fit.
    // "tankerleri" contains "tanker" and finds the tanker entry, while "sinir" is part of aliases
    // in four border entries and so gives an ambiguity error. Short aliases therefore reach far: a
    // new one can make longer names ambiguous.
    for (const auto& e : _LAYER_ALIASES()) {
        const bool fits = std::any_of(e.aliases.begin(), e.aliases.end(), [&](const std::string& a) {
            return contains(a, q) || contains(q, a);
        });
        if (fits) matches.push_back(&e);
    }
    if (matches.size() == 1) return {matches[0]->ids, matches[0]->label, std::nullopt};
    const std::string shown = values::text_of(name);
    if (matches.empty()) return {{}, std::nullopt, "'" + shown + "' diye bir katman yok."};
    std::vector<std::string> labels;
    for (const auto* m : matches) labels.push_back(m->label);
    return {{}, std::nullopt, several(shown, labels)};
}

std::vector<std::string> _layer_labels() {
    std::vector<std::string> out;
    out.reserve(_LAYER_ALIASES().size());
    for (const auto& e : _LAYER_ALIASES()) out.push_back(e.label);
    return out;
}

namespace {

// ASCII white space as values::strip counts it.
bool ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F); }

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
// ASCII.
bool is_ascii(const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The count pattern's match removed from an ASCII text, without the pattern:
// the leftmost opening bracket with no closing one between it and the closing
// bracket that ends the text (blanks aside), with the blanks before it.
std::string ascii_without_count(const std::string& s) {
    // From here n is the length without trailing blanks, so s[n - 1] is the last visible
    // character.
    std::size_t n = s.size();
    while (n && ascii_blank(s[n - 1])) --n;
    if (!n || (s[n - 1] != ')' && s[n - 1] != ']')) return s;
    std::size_t open = std::string::npos;
    // The test lowers i before the body runs, so the scan starts just left of the closing bracket
    // and ends after index 0 without the unsigned index being used below zero.
    for (std::size_t i = n - 1; i-- > 0;) {
        // The pattern allows no closing bracket inside, so the scan must not pass one. "A (1) (2)"
        // therefore loses only "(2)".
        if (s[i] == ')' || s[i] == ']') break;
        // Overwritten on the way left, so the leftmost opening bracket wins: "Ships (a [3)"
        // becomes "Ships".
        if (s[i] == '(' || s[i] == '[') open = i;
    }
    if (open == std::string::npos) return s;
    while (open && ascii_blank(s[open - 1])) --open;
    return s.substr(0, open);
}

// The order prefix "N#" removed from an ASCII text, without the pattern.
std::string ascii_without_prefix(const std::string& s) {
    // Any step that does not fit returns the text untouched, leading blanks included: "12 # Map"
    // gives "Map", but "12 Map" stays whole.
    std::size_t i = 0;
    while (i < s.size() && ascii_blank(s[i])) ++i;
    const std::size_t digits = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == digits) return s;
    while (i < s.size() && ascii_blank(s[i])) ++i;
    if (i == s.size() || s[i] != '#') return s;
    ++i;
    while (i < s.size() && ascii_blank(s[i])) ++i;
    return s.substr(i);
}

// The loose key, with a byte-wise road for plain ASCII: the panel search folds
// thousands of item texts per call, and most are ASCII.
std::string loose_text(const std::string& s) {
    // Must give the same key as _loose for ASCII text, because panel keys made here are compared
    // with a name folded by _loose. A change to the folding there has to be made here too, or
    // ASCII items stop matching.
    if (!is_ascii(s)) return _loose(s);
    std::size_t b = 0, e = s.size();
    while (b < e && ascii_blank(s[b])) ++b;
    while (e > b && ascii_blank(s[e - 1])) --e;
    std::string out;
    out.reserve(e - b);
    for (std::size_t i = b; i < e; ++i) {
        const char c = s[i];
        // Only these three characters vanish from the inside; tabs and other blanks go only at the
        // ends. " Air_Ports-2 " gives "airports2".
        if (c == ' ' || c == '_' || c == '-') continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

// "2# Dark Map (14)" gives "darkmap". Count and prefix have to go before folding, which removes
// the blanks around them but not the brackets, the digits or the sign.
std::string _agac_metni(const Json& metin) {
    // Most item texts carry neither a count nor a prefix: the patterns run only where they can match.
    std::string text = values::text_of(metin);
    if (is_ascii(text)) {
        text = ascii_without_prefix(ascii_without_count(text));
        return loose_text(text);
    }
    if (text.find_first_of(")]") != std::string::npos) text = without_count(text);
    if (text.find('#') != std::string::npos) text = QString::fromStdString(text).remove(altlik_oneki()).toStdString();
    return _loose(text);
}

// Has three outcomes the caller must tell apart: one identifier with its label, an error naming
// several items, or an entirely empty result when there is no panel, no name or no fit.
LayerMatch _agac_katmani_bul(const ToolHost& window, const Json& ad) {
    const auto items = window.layer_panel_items();
    if (!items || items->empty()) return {};
    std::string q = _loose(ad);
    // Has to be read before the ending is cut, because the cut may remove the very word that shows
    // the wish.
    const bool wish = base_map_wish(q);
    for (const auto& e : _KATMAN_EKLERI()) {
        // The strict size test keeps a name that is nothing but an ending, such as "katman", from
        // becoming empty; an empty key would be contained in every item text. At most one ending
        // is cut.
        if (q.size() > e.size() && q.compare(q.size() - e.size(), e.size(), e) == 0) {
            q.erase(q.size() - e.size());
            break;
        }
    }
    if (q.empty()) return {};

    struct Candidate {
        const ToolHost::LayerPanelItem* item;
        std::string key;
    };
    // Candidates point into items, and fit points into candidates. Neither list may change once
    // the pointers are taken, so candidates is filled completely before the search starts.
    std::vector<Candidate> candidates;
    candidates.reserve(items->size());
    for (const auto& it : *items) {
        if (wish && !it.base_map) continue;
        candidates.push_back({&it, _agac_metni(it.text)});
    }
    // The full key or the identifier is tried first, so an item called exactly as asked is found
    // even if longer texts contain the same word. The second round looks only for the name inside
    // the item text and not the reverse, so a very short item text does not fit every long name.
    std::vector<const Candidate*> fit;
    for (const auto& c : candidates)
        if (c.key == q || _agac_metni(c.item->id) == q) fit.push_back(&c);
    if (fit.empty())
        for (const auto& c : candidates)
            if (contains(c.key, q)) fit.push_back(&c);

    if (fit.size() == 1) return {{fit[0]->item->id}, cut(without_count(fit[0]->item->text)), std::nullopt};
    if (fit.empty()) return {};
    std::vector<std::string> named;
    // At most eight items are named, to keep the answer short; further ones are left out without a
    // hint.
    for (std::size_t i = 0; i < fit.size() && i < 8; ++i) named.push_back(cut(without_count(fit[i]->item->text)));
    return {{}, std::nullopt, several(values::text_of(ad), named)};
}

// The flag is read before and after the routine. The first reading avoids starting a running feed
// again; the second decides success, because the routine's result is used only to tell whether the
// application offers it, not whether the feed really changed state.
Json _toggle_canli(ToolHost& window, bool on, const std::string& label, const LiveSwitch& feed) {
    const std::string ad = feed.ad;
    if ((window.*feed.bayrak)() == on)
        return Json{{"layer", label}, {"on", on}, {"changed", 0}, {"already", 1},
                    {"note", ad + " zaten " + (on ? "açıktı" : "kapalıydı") + "."}};
    const bool offered = on ? (window.*feed.baslat)() : (window.*feed.durdur)();
    if (!offered) return failure("Uygulama " + ad + " arayüzünü sunmuyor.");
    if ((window.*feed.bayrak)() != on) return failure(ad + " " + (on ? "başlatılamadı" : "durdurulamadı") + ".");
    applog::logger().info("YZ ajanı " + ad + " takibini " + (on ? "başlattı" : "durdurdu"));
    return Json{{"layer", label}, {"on", on}, {"changed", 1}, {"already", 0}};
}

Json _toggle_asterix(ToolHost& window, bool on, const std::string& label) {
    return _toggle_canli(window, on, label, ASTERIX);
}

// Arguments that are not an object are read as two nulls and so end in the error about the missing
// switch value.
Json toggle_layer(ToolHost& window, const Json& args) {
    const Json layer = args.is_object() ? args.value("layer", Json()) : Json();
    const Json on_arg = args.is_object() ? args.value("on", Json()) : Json();
    // Only a true boolean switches: a text such as "false" is no answer.
    if (!on_arg.is_boolean()) return failure("on zorunlu: true = aç, false = kapat.");
    const bool on = on_arg.get<bool>();

    // The panel goes first for base maps because the alias search would take "uydu altligi" for
    // the satellite layers: its key contains "uydu". If the panel finds nothing the alias table
    // still gets its turn, but an ambiguity found in the panel is final.
    LayerMatch m;
    if (base_map_wish(_loose(layer))) m = _agac_katmani_bul(window, layer);
    if (m.ids.empty() && !m.error) {
        m = _resolve_layer(layer);
        if (m.error) {
            // A panel hit replaces the whole result and so clears the alias error. A panel
            // ambiguity replaces only the error text, since it names items that are really there;
            // otherwise the alias error stands.
            LayerMatch panel = _agac_katmani_bul(window, layer);
            if (!panel.ids.empty()) m = std::move(panel);
            else if (panel.error) m.error = panel.error;
        }
    }
    if (m.error) return failure(*m.error, true);
    Ids ids = m.ids;
    const std::string label = m.label.value_or("");

    const bool live = ids == Ids{"asterix"} || ids == Ids{"fr24:flights"};
    // A panel item is reached by a user only through the panel, which the
    // window opens for "view_layers"; the live feeds ask their own right.
    std::vector<std::pair<std::string, std::string>> rights;  // (identifier, right)
    // Asked once for the whole request; the first identifier serves only to name the layer in the
    // log if the check fails.
    if (!live && !ids.empty()) rights.emplace_back(ids.front(), "view_layers");
    for (const auto& id : ids) {
        const auto it = _LAYER_PERMISSIONS().find(id);
        if (it == _LAYER_PERMISSIONS().end()) continue;
        // Each right is asked once, however many identifiers need it: the nine AIS classes lead to
        // two checks, "view_layers" and "run_live_analysis".
        const bool seen = std::any_of(rights.begin(), rights.end(), [&](const auto& r) { return r.second == it->second; });
        if (!seen) rights.emplace_back(id, it->second);
    }
    // All rights must be granted before the first switch, for switching off as well as on, so a
    // refusal leaves no layer half switched. A check that could not be made also refuses.
    for (const auto& [id, right] : rights) {
        const auto ok = has_right(right, id);
        if (!ok) return failure("İzin kontrolü yapılamadı.");
        if (!*ok) return failure("'" + label + "' katmanı için '" + right + "' yetkiniz yok.");
    }

    if (ids == Ids{"asterix"}) return _toggle_asterix(window, on, label);
    if (ids == Ids{"fr24:flights"}) return _toggle_canli(window, on, label, FR24);

    // Only panel layers get this far; the two live feeds were handled above and work without a
    // panel.
    const auto items = window.layer_panel_items();
    if (!items || items->empty()) return failure("Katman paneli kullanılamıyor.");

    if (std::any_of(ids.begin(), ids.end(), [](const std::string& id) { return contains(id, "*"); })) {
        Ids expanded;
        for (const auto& id : ids) {
            if (!contains(id, "*")) {
                expanded.push_back(id);
                continue;
            }
            // Sorted, so the switching order does not depend on the order of the panel. With "gps"
            // listed under two orbit classes, the single pattern becomes two identifiers.
            Ids hits;
            for (const auto& it : *items)
                if (glob_match(id, it.id)) hits.push_back(it.id);
            std::sort(hits.begin(), hits.end());
            expanded.insert(expanded.end(), hits.begin(), hits.end());
        }
        // An empty expansion gets its own text because the name was understood: the group items
        // appear only after satellite data has loaded, and the model is told to switch on that
        // layer first.
        if (expanded.empty())
            return failure("'" + label +
                           "' henüz listelenmedi: uydu takımları uydu verisi yüklenince yörünge sınıflarının altına "
                           "eklenir. Önce 'uydu' katmanını aç, veri gelince tekrar dene.");
        ids = std::move(expanded);
    }

    // Each identifier ends in exactly one of the three lists. An item that is there but could not
    // be switched counts as missing too. With five identifiers to switch on, two already on and
    // one unknown, the answer reports 2 changed, 2 already on, and names the fifth in the note.
    Ids changed, already, missing;
    for (const auto& id : ids) {
        const auto state = window.layer_checked(id);
        if (!state) missing.push_back(id);
        else if (*state == on) already.push_back(id);
        else if (window.set_layer_checked(id, on)) changed.push_back(id);
        else missing.push_back(id);
    }
    // Fails only if no identifier was switched or already in the wanted state; a partial success
    // is reported as a success with a note.
    if (changed.empty() && already.empty()) return failure("'" + label + "' katmanı bu projede tanımlı değil.", true);

    applog::logger().info("YZ ajanı katman " + label + ": " + (on ? "açtı" : "kapattı") + " (" +
                          std::to_string(changed.size()) + " değişti, " + std::to_string(already.size()) +
                          " zaten öyleydi)");
    Json out{{"layer", label}, {"on", on}, {"changed", changed.size()}, {"already", already.size()}};
    std::string note;
    if (changed.empty()) note = "'" + label + "' zaten " + (on ? "açıktı" : "kapalıydı") + ".";
    if (!missing.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < missing.size(); ++i) joined += (i ? ", " : "") + missing[i];
        // The strip removes the leading blank left when the first half of the note is empty, that
        // is, when something was changed.
        note = values::strip(note + " Bulunamayan alt katman: " + joined);
    }
    if (!note.empty()) out["note"] = note;
    return out;
}

}  // namespace tools
