#include "ai_agent/prompts.h"

namespace prompts {

// The prompt texts are not in this build yet: the message carries no
// instructions, so the model answers as a plain chat.
Json build_system_message(const Json& /*app_context*/, bool /*with_tools*/)
{
    Json m = Json::object();
    m["role"] = "system";
    m["content"] = "";
    return m;
}

}  // namespace prompts
