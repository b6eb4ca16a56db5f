#pragma once
// The assistant's system message: the fixed prompt, the tool rules and the
// application context handed to the model as data.

#include "utils/json_text.h"

namespace prompts {

// {"role": "system", "content": ...}, put first in the message list.
Json build_system_message(const Json& app_context = nullptr, bool with_tools = false);

}  // namespace prompts
