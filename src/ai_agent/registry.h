#pragma once
// The assistant's tool registry: the declared tools, their schemas as the model
// sees them, and the one door through which a call runs (`execute`, on the
// window thread). Declarations are made once while the catalogue loads; after
// that the table is only read, from the window thread and the run's worker.

#include "ai_agent/tool_host.h"
#include "utils/json_text.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry {

// A tool body: the window first, then the call's arguments map.
using ToolFn = std::function<Json(ToolHost& window, const Json& args)>;
// An approval test on the call's arguments map.
using ConfirmFn = std::function<bool(const Json& args)>;
// A rule on the arguments past what the schema says (a name's characters,
// say): why the call breaks it, or empty when it fits.
using ArgsRuleFn = std::function<std::string(const Json& args)>;

struct ToolSpec {
    std::string name{};
    std::string description{};
    Json parameters{};        // JSON-schema object, or NO_ARGS()
    std::string kind{};       // "read", "write" or "job"
    std::string permission{}; // empty: no permission needed
    // Absent: by kind; false: never asks; a test: asks when it says so.
    std::optional<bool> confirm_flag{};
    ConfirmFn confirm{};
    ToolFn fn{};
    // What the body gets for a parameter the call leaves out (or sends as null);
    // a parameter not named here reaches the body only when the call gives it.
    Json defaults = Json::object();
    // Checked with the schema, so a call the body would refuse for it gets no card.
    ArgsRuleFn args_rule{};

    // True when this call needs the user's approval.
    bool onay_gerekli(const Json& args) const;
};

using ToolPtr = std::shared_ptr<const ToolSpec>;

// The parameter schema of a tool without arguments.
Json NO_ARGS();

// Registers one declaration; a second declaration of a name replaces nothing
// and throws std::logic_error, as does an empty name or an unknown kind.
void tool(ToolSpec spec);

// Every declared tool by name.
std::map<std::string, ToolPtr> all_tools();
// The tool of that name, or null.
ToolPtr get(std::string_view name);

// The tools whose kind is in `kinds`, in declaration order, each as
// {"type": "function", "function": {name, description, parameters}}.
Json schemas(const std::vector<std::string>& kinds);

// The longest declared tool name (0 when none is declared).
std::size_t longest_name();

// The longest text and the longest list an argument may be.
inline constexpr std::size_t ARG_TEXT_MAX = 2000;
inline constexpr std::size_t ARG_LIST_MAX = 1000;

// Checks `args` against the declared schema and the tool's own argument rule:
// null when they fit, else the refusal text naming the parameter or the rule.
std::optional<std::string> check_args(const ToolSpec& spec, const Json& args);

// Why a call would be refused before its approval is asked, or nothing when it
// would run once approved: an undeclared name, arguments that do not fit the
// declared schema (bounds included), a declared permission the logged-in user
// lacks. Reads the session: window thread only. `permission` names the
// missing permission for the last case.
struct Refusal {
    std::string text;
    std::string permission;
};
std::optional<Refusal> check_call(const std::string& name, const Json& args);

// Runs the tool on the window thread and gives its result as JSON text.
// Refused with {"error": ...} and nothing run, in this order: an undeclared
// name; arguments that do not fit the declared schema; a declared permission
// the logged-in user lacks (nobody logged in included), asked on every call;
// a call that needs approval when `onaylandi` is false. The body then runs with
// the declared defaults for absent parameters; a failure inside it is logged
// and answered as {"error": ...}.
std::string execute(ToolHost& window, const std::string& name, const Json& args, bool onaylandi = false);

// The JSON text of `value` in at most about `azami` characters (code points):
// unchanged when it fits, else long texts and lists are cut, and as a last
// resort a prefix of the text under the key `mode` ("kırpma").
std::string _sigdir(const Json& value, std::string_view mode, std::size_t azami);

// Tests only: forgets every declaration.
void _clear_for_tests();

}  // namespace registry

namespace ai_agent {

// Runs the catalogue's declarations once (thread-safe; later calls return at once).
void load_tools();
// load_tools(), then registry::schemas(kinds).
Json tool_schemas(const std::vector<std::string>& kinds = {"read"});

}  // namespace ai_agent
