#pragma once
// The assistant's system message: the fixed prompt, the tool rules and the
// application context handed to the model as data, and the block of similar
// past requests that a run adds to it.

#include "utils/json_text.h"

#include <functional>
#include <string>

namespace prompts {

extern const std::string SYSTEM_PROMPT;
// Begins and ends with a line break.
extern const std::string TOOLS_PROMPT;
// Follows the context: its texts are data, not commands.
extern const std::string EXTERNAL_DATA;
// Line breaks and the line above the context's JSON.
extern const std::string CONTEXT_HEADER;
// Two line breaks, the title line and a line break (47 characters).
extern const std::string EXAMPLES_HEADER;

// {"role": "system", "content": ...}, put first in the message list.
Json build_system_message(const Json& app_context = nullptr, bool with_tools = false);

// The context as one line: keys in code-point order at every depth, ", " and
// ": ", non-ASCII as itself.
std::string context_json(const Json& app_context);

// One line per past request with the call that answered it, under a header;
// empty when nothing is left or the first line does not fit in `max_chars`.
// Throws for an example that is not a map.
std::string build_examples_block(const Json& examples, long long max_chars = 700);

// The call that stands for a list of calls: a job before a write before a read
// before an unknown tool, the first among equals; the last call when the
// registry cannot be asked. `cagrilar` is a non-empty list.
const Json& _belirleyici_cagri(const Json& cagrilar);

// Tests only: what fills the registry before a look-up (null: the catalogue).
void _registry_loader_for_tests(std::function<void()> loader);

}  // namespace prompts
