#pragma once
// The globe page's information box as a small record for the assistant: the
// title, the object's identifier and the label/value rows of its tables, or a
// short plain text when it has no usable rows. Everything is cut to limits.

#include "utils/json_text.h"

#include <optional>
#include <string>
#include <vector>

namespace info_card {

inline constexpr std::size_t _PLAIN_TEXT_CHARS = 400;

// Markup-free text: characters above U+02FF become blanks, blank runs one space,
// no blanks at the ends.
std::string clean_text(const std::string& text);

// At most `limit` characters, "..." at the end of a cut text; a limit of 3 or
// less never cuts.
std::string _kirp(const std::string& text, long long limit);

// Collects table rows (cells' texts) and the text outside rows from the tag,
// end-tag and text events of the HTML tokenizer.
class _TableTextParser {
public:
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> loose_text;

    void handle_starttag(const std::string& tag);
    void handle_endtag(const std::string& tag);
    void handle_data(const std::string& data);
    // Feeds the HTML to the tokenizer and ends the input; a tokenizer failure
    // stops the feed, and what was collected stays.
    void feed_all(const std::string& html);
    _TableTextParser& finish();

private:
    std::optional<std::vector<std::string>> _row;
    std::optional<std::vector<std::string>> _cell;
    bool _row_interactive = false;
    int _skip_depth = 0;

    void _push(const std::string& data);
    void _close_cell();
    void _close_row();
};

// The record {title, entity_id?, fields? | text?}, or null when nothing was read.
// A limit that is absent or zero is the setting's (AI_INFO_CARD_*); a missing
// setting throws.
Json parse_info_card(const std::string& html, const std::string& title = "", const std::string& entity_id = "",
                     std::optional<long long> max_fields = std::nullopt,
                     std::optional<long long> max_label_chars = std::nullopt,
                     std::optional<long long> max_value_chars = std::nullopt,
                     std::optional<long long> max_chars = std::nullopt);

}  // namespace info_card
