/*
 * Turns a box's HTML into a small JSON record in two stages. libxml2's push parser sends tag and
 * text events through C callbacks to _TableTextParser, which sorts the text into table rows and
 * loose text; parse_info_card then cleans, cuts and joins these into label/value fields. finish()
 * has to follow feed_all(), because a row still open at the end of the input reaches `rows` only
 * there. Loose text is used only when no row gave a field. Lengths are counted in code points, so
 * a cut never falls inside a character.
 */
#include "ai_agent/info_card.h"

#include "config.h"
#include "utils/values.h"

#include <QList>
#include <QString>

#include <libxml/HTMLparser.h>

#include <limits>

namespace info_card {

namespace {

// An element name that HTML does not have, so ordinary markup in the box does not close it.
constexpr const char* WRAPPER = "tarvisk-bilgi-kutusu";

bool is_cell(const std::string& t) { return t == "th" || t == "td"; }
bool is_interactive(const std::string& t) {
    return t == "input" || t == "button" || t == "select" || t == "textarea" || t == "option";
}
bool is_skip(const std::string& t) { return t == "script" || t == "style"; }

// The blanks that split a text.
bool split_blank(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x20 || c == 0x85 || c == 0xA0;
}
// Unicode white space, as a cut's end is trimmed.
bool unicode_blank(char32_t c) {
    return split_blank(c) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string to_u32(const std::string& s) {
    // Bytes that are no UTF-8 become U+FFFD here; clean_text then turns them into blanks, since
    // that lies above U+02FF.
    const QList<uint> cps = QString::fromUtf8(s.data(), qsizetype(s.size())).toUcs4();
    return std::u32string(cps.begin(), cps.end());
}
std::string to_utf8(const std::u32string& s) {
    return QString::fromUcs4(s.data(), qsizetype(s.size())).toStdString();
}

std::string tag_name(const xmlChar* name) { return name ? reinterpret_cast<const char*>(name) : ""; }

// `ctx` is the user data given to htmlCreatePushParserCtxt, which is the parser object itself. The
// attributes are not used.
void on_start(void* ctx, const xmlChar* name, const xmlChar**) {
    static_cast<_TableTextParser*>(ctx)->handle_starttag(tag_name(name));
}
void on_end(void* ctx, const xmlChar* name) { static_cast<_TableTextParser*>(ctx)->handle_endtag(tag_name(name)); }
void on_text(void* ctx, const xmlChar* ch, int len) {
    if (ch && len > 0) static_cast<_TableTextParser*>(ctx)->handle_data(std::string(reinterpret_cast<const char*>(ch), std::size_t(len)));
}

// Zero counts as absent, so a caller cannot ask for a limit of 0; a negative value is taken as
// given.
long long limit_or_setting(std::optional<long long> given, const char* key) {
    if (given && *given != 0) return *given;
    return config::required_whole(key, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max());
}

}  // namespace

std::string clean_text(const std::string& text) {
    if (text.empty()) return {};
    std::u32string out;
    bool pending_space = false;
    for (char32_t c : to_u32(text)) {
        if (c > 0x02FF || split_blank(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(U' ');
        pending_space = false;
        out.push_back(c);
    }
    return to_utf8(out);
}

// The dots count towards the limit: with a limit of 10, a text of 12 characters keeps 7 and gets
// "...". Blanks trimmed at the cut can make the result shorter still.
std::string _kirp(const std::string& text, long long limit) {
    if (limit <= 3) return text;
    const std::u32string t = to_u32(text);
    if (static_cast<long long>(t.size()) <= limit) return text;
    std::u32string kept = t.substr(0, std::size_t(limit - 3));
    while (!kept.empty() && unicode_blank(kept.back())) kept.pop_back();
    return to_utf8(kept) + "...";
}

// ------------------------------------------------------------ table parser

void _TableTextParser::handle_starttag(const std::string& tag) {
    if (is_skip(tag)) {
        ++_skip_depth;
    } else if (is_interactive(tag)) {
        // One form control marks the whole row, and _close_row then drops it along with its other
        // cells.
        _row_interactive = true;
    } else if (tag == "tr") {
        // A new row ends the one before it, so a missing </tr> does not merge two rows. A table
        // nested in a cell ends the outer row the same way.
        _close_row();
        _row.emplace();
        _row_interactive = false;
    } else if (is_cell(tag)) {
        // A cell outside a <tr> opens a row of its own, which lasts until the next row start, a
        // row or table end, or finish().
        if (!_row) {
            _row.emplace();
            _row_interactive = false;
        }
        _close_cell();
        _cell.emplace();
    } else if (tag == "br" || tag == "hr") {
        // Keeps words apart that only a line break separates: "10<br>km" becomes "10 km", not
        // "10km".
        _push(" ");
    }
}

void _TableTextParser::handle_endtag(const std::string& tag) {
    if (is_skip(tag)) {
        // A stray end tag must not take the depth below zero: handle_data takes text only at
        // exactly 0, so the text after it would be lost.
        if (_skip_depth > 0) --_skip_depth;
    } else if (is_cell(tag)) {
        _close_cell();
    } else if (tag == "tr" || tag == "table") {
        _close_row();
    }
}

void _TableTextParser::handle_data(const std::string& data) {
    if (_skip_depth == 0) _push(data);
}

// Text goes to the open cell, or to loose_text when no row is open. Text inside a row but between
// its cells is dropped.
void _TableTextParser::_push(const std::string& data) {
    if (_cell)
        _cell->push_back(data);
    else if (!_row)
        loose_text.push_back(data);
}

void _TableTextParser::_close_cell() {
    if (!_cell) return;
    if (!_row) _row.emplace();
    std::string joined;
    // Joined without a separator, because the tokenizer may deliver one text in several pieces,
    // for instance around an entity.
    for (const std::string& piece : *_cell) joined += piece;
    _row->push_back(std::move(joined));
    _cell.reset();
}

// The cell is closed first so that its text still lands in this row. Both the row and its
// interactive mark are reset even when the row is dropped, so nothing carries over to the next
// one.
void _TableTextParser::_close_row() {
    _close_cell();
    if (_row && !_row_interactive) rows.push_back(std::move(*_row));
    _row.reset();
    _row_interactive = false;
}

_TableTextParser& _TableTextParser::finish() {
    _close_row();
    return *this;
}

void _TableTextParser::feed_all(const std::string& html) {
    // Handlers not set here stay null, so the parser builds no document tree and its only output
    // is the events sent to this object.
    htmlSAXHandler sax{};
    sax.startElement = on_start;
    sax.endElement = on_end;
    sax.characters = on_text;
    sax.ignorableWhitespace = on_text;
    sax.cdataBlock = on_text;  // script and style content
    htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    if (!ctxt) return;
    htmlCtxtUseOptions(ctxt, HTML_PARSE_NOIMPLIED | HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                 HTML_PARSE_NOWARNING);
    // The parser ends the document when its first top-level element closes:
    // an element of our own holds the whole box, so text and tables after a
    // first <div> are still read. Only its own end tag could close it.
    static const std::string open = "<" + std::string(WRAPPER) + ">";
    htmlParseChunk(ctxt, open.data(), int(open.size()), 0);
    // In slices, so a length never passes int; a stopped parser ends the feed.
    constexpr std::size_t slice = 1 << 20;
    // A box of 2.5 MiB goes in as three chunks: two full ones and a half.
    for (std::size_t at = 0; at < html.size() && !ctxt->disableSAX; at += slice) {
        const std::size_t n = std::min(slice, html.size() - at);
        htmlParseChunk(ctxt, html.data() + at, int(n), 0);
    }
    // The terminating call makes the parser process what it still holds back, such as text at the
    // very end of the box.
    htmlParseChunk(ctxt, nullptr, 0, 1);
    htmlFreeParserCtxt(ctxt);
}

// ------------------------------------------------------------ the record

Json parse_info_card(const std::string& html, const std::string& title, const std::string& entity_id,
                     std::optional<long long> max_fields, std::optional<long long> max_label_chars,
                     std::optional<long long> max_value_chars, std::optional<long long> max_chars) {
    const long long fields_max = limit_or_setting(max_fields, "AI_INFO_CARD_MAX_FIELDS");
    const long long label_max = limit_or_setting(max_label_chars, "AI_INFO_CARD_MAX_LABEL_CHARS");
    const long long value_max = limit_or_setting(max_value_chars, "AI_INFO_CARD_MAX_VALUE_CHARS");
    const long long chars_max = limit_or_setting(max_chars, "AI_INFO_CARD_MAX_CHARS");
    // The title and the identifier get twice the label limit: 40 allows 80. A limit too large to
    // double is used as it is, which avoids an overflow.
    const long long twice_label = label_max > std::numeric_limits<long long>::max() / 2 ? label_max : label_max * 2;

    const std::string baslik = _kirp(clean_text(title), twice_label);

    const long long html_max = config::required_whole("AI_INFO_CARD_MAX_HTML_CHARS", 0,
                                                      std::numeric_limits<long long>::max());
    // As text: a cut never splits a character, and bytes that are no UTF-8 become U+FFFD.
    QString ham = QString::fromUtf8(html.data(), qsizetype(html.size()));
    // size() counts UTF-16 units, never fewer than the code points, so a text that fits by this
    // test needs no conversion. Six emoji are 12 units but 6 code points, so a limit of 10 leaves
    // them whole.
    if (ham.size() > html_max) {
        const QList<uint> cps = ham.toUcs4();
        if (static_cast<long long>(cps.size()) > html_max)
            ham = QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), qsizetype(html_max));
    }

    _TableTextParser ayirici;
    try {
        ayirici.feed_all(ham.toStdString());
    } catch (...) {
        // What was collected before the failure is used.
    }
    ayirici.finish();

    Json alanlar = Json::object();
    // The title uses up part of the budget before the first row. The budget is checked before a
    // row is added, so the last row taken may carry the sum past chars_max.
    long long butce = static_cast<long long>(values::code_points(baslik));
    for (const auto& row : ayirici.rows) {
        if (static_cast<long long>(alanlar.size()) >= fields_max || butce >= chars_max) break;
        std::vector<std::string> hucreler;
        for (const std::string& cell : row) {
            // Cells that are blank after cleaning do not count: the cells "", "Ad", "X" give the
            // label "Ad" and the value "X".
            std::string c = clean_text(cell);
            if (!c.empty()) hucreler.push_back(std::move(c));
        }
        if (hucreler.size() < 2) continue;
        std::string etiket = _kirp(hucreler[0], label_max);
        std::string rest;
        // The cells after the label form one value: "Boyut", "10", "km" becomes "Boyut" with "10
        // km".
        for (std::size_t i = 1; i < hucreler.size(); ++i) rest += (i > 1 ? " " : "") + hucreler[i];
        const std::string deger = _kirp(rest, value_max);
        if (etiket.empty() || deger.empty()) continue;
        // A repeated label with the same value is dropped; with another value it gets the first
        // free number, so "Ad" is followed by "Ad (2)". The comparison is with the unnumbered
        // entry only. The number is added after the cut, so such a label can be longer than
        // label_max.
        if (alanlar.contains(etiket)) {
            if (alanlar[etiket] == deger) continue;
            for (long long k = 2;; ++k) {
                std::string candidate = etiket + " (" + std::to_string(k) + ")";
                if (!alanlar.contains(candidate)) {
                    etiket = std::move(candidate);
                    break;
                }
            }
        }
        // Each pair costs its label, its value and 6 more: 5 and 10 characters take 21 from the
        // budget.
        butce += static_cast<long long>(values::code_points(etiket) + values::code_points(deger)) + 6;
        alanlar[etiket] = deger;
    }

    Json kayit = Json::object();
    kayit["title"] = baslik.empty() ? std::string("Bilgi") : baslik;
    if (!entity_id.empty()) kayit["entity_id"] = _kirp(clean_text(entity_id), twice_label);
    if (!alanlar.empty()) {
        kayit["fields"] = std::move(alanlar);
        return kayit;
    }
    std::string joined;
    // The blank keeps texts from neighbouring elements apart; clean_text folds the runs this
    // makes.
    for (std::size_t i = 0; i < ayirici.loose_text.size(); ++i) joined += (i ? " " : "") + ayirici.loose_text[i];
    const std::string duz = clean_text(joined);
    // A title or an identifier alone makes no record: without fields or text the result is null.
    if (duz.empty()) return nullptr;
    kayit["text"] = _kirp(duz, std::min<long long>(chars_max, static_cast<long long>(_PLAIN_TEXT_CHARS)));
    return kayit;
}

}  // namespace info_card
