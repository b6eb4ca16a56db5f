/*
 * Holds the table of tools the assistant may call and runs them. Tools are declared once into the
 * table, whose schemas are then offered to the model. A call passes through `execute`, which
 * checks name, arguments, permission and approval in that order, fills in defaults and runs the
 * tool; refusals and tool failures come back as JSON with an `error` key. Readers share the
 * table's lock and hold it only for the look-up, so a tool runs without it.
 */
#include "ai_agent/registry.h"

#include "ai_agent/tools.h"

#include "server/account_control.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace registry {

namespace {

// Both containers point to the same specs: the map serves look-ups by name, the vector keeps the
// order of declaration for `schemas`. The transparent comparator lets `get` search with a string
// view without building a string.
struct Table {
    std::shared_mutex mutex;
    std::map<std::string, ToolPtr, std::less<>> by_name;
    std::vector<ToolPtr> in_order;
};

Table& table() {
    static Table t;
    return t;
}

std::string refusal(const std::string& text) { return json_text::compact(Json{{"error", text}}); }

// Code points of a UTF-8 text.
std::size_t code_points(const std::string& s) {
    // Bytes of the form 10xxxxxx continue a code point and are not counted, so "ö" (C3 B6) counts
    // once.
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The first `n` code points of a UTF-8 text.
std::string first_points(const std::string& s, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Cuts where the next code point begins, so no sequence is split; `n` 0 gives an empty
            // text.
            if (seen == n) return s.substr(0, i);
            ++seen;
        }
    }
    return s;
}

// A copy with every text cut to `text_max` code points and every list to
// `list_max` items (a note of how many went follows the kept ones).
Json cut(const Json& v, std::size_t text_max, std::size_t list_max, std::string_view mode) {
    // Applies at every depth, but leaves keys, numbers and flags as they are. A shortened text
    // ends up one code point over `text_max` because of its ellipsis.
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (code_points(s) <= text_max) return v;
        return first_points(s, text_max) + "…";
    }
    if (v.is_array()) {
        Json out = Json::array();
        const std::size_t keep = std::min(list_max, v.size());
        for (std::size_t i = 0; i < keep; ++i) out.push_back(cut(v[i], text_max, list_max, mode));
        // Ten items with a limit of 3 leave three and a fourth entry that tells of the other 7.
        if (keep < v.size()) out.push_back(std::string(mode) + ": " + std::to_string(v.size() - keep) + " öğe daha");
        return out;
    }
    if (v.is_object()) {
        Json out = Json::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = cut(it.value(), text_max, list_max, mode);
        return out;
    }
    return v;
}

bool finite_number(const Json& v) {
    return v.is_number_integer() || (v.is_number_float() && std::isfinite(v.get<double>()));
}

// Takes a float without a fraction too: 3.0 passes, 3.5 and infinity do not.
bool whole_number(const Json& v) {
    if (v.is_number_integer()) return true;
    if (!v.is_number_float()) return false;
    const double d = v.get<double>();
    return std::isfinite(d) && d == std::floor(d);
}

std::string quoted_list(const Json& values) {
    std::string out;
    for (const auto& v : values) {
        if (!out.empty()) out += ", ";
        out += json_text::compact(v);
    }
    return out;
}

// The bound a number breaks ("minimum", "maximum" of its property), or empty.
std::string outside_bounds(const Json& prop, const Json& v) {
    // The bounds themselves are allowed. When both are declared the text names both, whichever was
    // broken: 12 against 1 and 10 gives "1 ile 10 arasında olmalı".
    const double d = v.get<double>();
    const auto lo = prop.find("minimum");
    const auto hi = prop.find("maximum");
    const bool below = lo != prop.end() && lo->is_number() && d < lo->get<double>();
    const bool above = hi != prop.end() && hi->is_number() && d > hi->get<double>();
    if (!below && !above) return {};
    if (lo != prop.end() && hi != prop.end())
        return json_text::compact(*lo) + " ile " + json_text::compact(*hi) + " arasında olmalı";
    return below ? "en az " + json_text::compact(*lo) + " olmalı" : "en çok " + json_text::compact(*hi) + " olmalı";
}

// The rule a value breaks against its declared property, or empty when it fits.
std::string broken_rule(const Json& prop, const Json& v) {
    // The type is checked first, then the bounds, then the list of allowed values. A property that
    // declares no type goes straight to the last of these.
    const std::string type = prop.value("type", std::string());
    if (type == "string") {
        if (!v.is_string()) return "metin olmalı";
        if (code_points(v.get_ref<const std::string&>()) > ARG_TEXT_MAX)
            return "en çok " + std::to_string(ARG_TEXT_MAX) + " karakter olmalı";
    } else if (type == "number") {
        if (!finite_number(v)) return "sonlu bir sayı olmalı";
    } else if (type == "integer") {
        if (!whole_number(v)) return "tam sayı olmalı";
    } else if (type == "boolean") {
        if (!v.is_boolean()) return "true/false olmalı";
    } else if (type == "array") {
        if (!v.is_array()) return "liste olmalı";
        if (v.size() > ARG_LIST_MAX) return "en çok " + std::to_string(ARG_LIST_MAX) + " öğe içermeli";
        const auto items = prop.find("items");
        if (items != prop.end() && items->value("type", std::string()) == "number")
            for (const auto& item : v)
                if (!finite_number(item)) return "listesinin her öğesi sayı olmalı";
    } else if (type == "object") {
        if (!v.is_object()) return "nesne olmalı";
    }
    if ((type == "number" || type == "integer") && v.is_number()) {
        if (std::string r = outside_bounds(prop, v); !r.empty()) return r;
    } else if (type == "array" && v.is_array()) {
        // Bounds declared on the items apply to each number in the list; entries of another kind
        // are passed over here.
        const auto items = prop.find("items");
        if (items != prop.end() && items->is_object())
            for (const auto& item : v)
                if (item.is_number())
                    if (std::string r = outside_bounds(*items, item); !r.empty()) return "listesinin her öğesi " + r;
    }
    const auto allowed = prop.find("enum");
    if (allowed != prop.end() && allowed->is_array() &&
        std::find(allowed->begin(), allowed->end(), v) == allowed->end())
        return "şunlardan biri olmalı: " + quoted_list(*allowed);
    return {};
}

// The key comes from the call itself, so it is shortened and its control characters are made
// visible before it is quoted.
std::string arg_refusal(const std::string& key, const std::string& rule) {
    return "Araç argümanı geçersiz: '" + values::visible_controls(first_points(key, 60)) + "' " + rule +
           ". Hiçbir işlem yapılmadı.";
}

}  // namespace

// Returns nothing when the arguments fit, otherwise the text for the first rule broken. Required
// keys are looked at before the ones that were sent, so a missing key is reported ahead of a wrong
// value.
std::optional<std::string> check_args(const ToolSpec& spec, const Json& args) {
    if (!args.is_object()) return "Araç argümanı geçersiz: argümanlar bir nesne olmalı. Hiçbir işlem yapılmadı.";
    static const Json no_props = Json::object();
    const auto props_it = spec.parameters.find("properties");
    const Json& props = props_it != spec.parameters.end() && props_it->is_object() ? *props_it : no_props;
    const auto req_it = spec.parameters.find("required");
    if (req_it != spec.parameters.end() && req_it->is_array()) {
        for (const auto& key : *req_it) {
            if (!key.is_string()) continue;
            const auto it = args.find(key.get<std::string>());
            // Null does not satisfy a required key, even though it is accepted for an optional
            // one.
            if (it == args.end() || it->is_null()) return arg_refusal(key.get<std::string>(), "zorunlu");
        }
    }
    for (auto it = args.begin(); it != args.end(); ++it) {
        const auto prop = props.find(it.key());
        // Comes before the null test: an undeclared key is refused even when its value is null.
        if (prop == props.end()) return arg_refusal(it.key(), "bu araçta tanımlı değil");
        if (it.value().is_null()) continue;  // an optional key sent as null counts as absent
        const std::string rule = broken_rule(*prop, it.value());
        if (!rule.empty()) return arg_refusal(it.key(), rule);
    }
    // Runs last, so the tool's own rule can rely on declared keys and checked types. It still sees
    // the arguments as sent: optional keys may be null and defaults are not filled in yet.
    if (spec.args_rule)
        if (const std::string broken = spec.args_rule(args); !broken.empty())
            return "Araç argümanı geçersiz: " + broken + " Hiçbir işlem yapılmadı.";
    return std::nullopt;
}

// The first answer counts: a read needs no approval, a flag holding false switches the question
// off, and only then does the tool's own function judge the arguments. With neither flag nor
// function, a write or job needs approval.
bool ToolSpec::onay_gerekli(const Json& args) const {
    if (kind == "read") return false;
    if (confirm_flag && !*confirm_flag) return false;
    if (confirm) return confirm(args);
    return true;
}

// With no properties declared, `check_args` refuses any argument sent to such a tool.
Json NO_ARGS() { return Json{{"type", "object"}, {"properties", Json::object()}}; }

void tool(ToolSpec spec) {
    if (spec.name.empty()) throw std::logic_error("araç adı boş");
    if (spec.kind != "read" && spec.kind != "write" && spec.kind != "job")
        throw std::logic_error("araç türü bilinmiyor: " + spec.kind);
    if (spec.parameters.is_null()) spec.parameters = NO_ARGS();
    auto& t = table();
    std::unique_lock lock(t.mutex);
    // Tested under the exclusive lock that also covers the insertions, so two threads cannot both
    // register one name.
    if (t.by_name.count(spec.name)) throw std::logic_error("araç iki kez tanımlandı: " + spec.name);
    // Constant from here on, so a reader can go on using a spec after the lock is released, or
    // even after the table has been cleared.
    auto p = std::make_shared<const ToolSpec>(std::move(spec));
    t.by_name.emplace(p->name, p);
    t.in_order.push_back(std::move(p));
}

std::map<std::string, ToolPtr> all_tools() {
    auto& t = table();
    std::shared_lock lock(t.mutex);
    // Copies the map but shares the specs; tools declared later do not show up in it.
    return {t.by_name.begin(), t.by_name.end()};
}

// Gives null for an unknown name. It does not load the catalogue, so `load_tools` must have run
// before.
ToolPtr get(std::string_view name) {
    auto& t = table();
    std::shared_lock lock(t.mutex);
    const auto it = t.by_name.find(name);
    return it == t.by_name.end() ? nullptr : it->second;
}

Json schemas(const std::vector<std::string>& kinds) {
    auto& t = table();
    std::shared_lock lock(t.mutex);
    Json out = Json::array();
    for (const auto& p : t.in_order) {
        if (std::find(kinds.begin(), kinds.end(), p->kind) == kinds.end()) continue;
        out.push_back(Json{{"type", "function"},
                           {"function", Json{{"name", p->name}, {"description", p->description},
                                             {"parameters", p->parameters}}}});
    }
    return out;
}

// Gives nothing when the call may go ahead. Only the refusal for a missing permission carries that
// permission's name, which lets a caller tell it from the others.
std::optional<Refusal> check_call(const std::string& name, const Json& args) {
    const ToolPtr spec = get(name);
    if (!spec)
        return Refusal{"Bilinmeyen araç: '" + values::visible_controls(first_points(name, 60)) + "'. Hiçbir işlem yapılmadı.",
                       {}};
    if (auto bad = check_args(*spec, args)) return Refusal{*bad, {}};
    if (!spec->permission.empty() && !account_control::account_control().has_permission(spec->permission))
        return Refusal{"'" + name + "' için yetkiniz yok (gereken izin: " + spec->permission + ").", spec->permission};
    return std::nullopt;
}

// Measured in bytes, not code points; 0 for an empty table.
std::size_t longest_name() {
    auto& t = table();
    std::shared_lock lock(t.mutex);
    std::size_t n = 0;
    for (const auto& p : t.in_order) n = std::max(n, p->name.size());
    return n;
}

std::string execute(ToolHost& window, const std::string& name, const Json& args, bool onaylandi) {
    // Checked here whatever the caller checked before, so no path through `execute` reaches the
    // tool with unfit arguments or a missing permission.
    if (auto refused = check_call(name, args)) return refusal(refused->text);
    const ToolPtr spec = get(name);
    if (!spec) return refusal("Bilinmeyen araç: '" + first_points(name, 60) + "'. Hiçbir işlem yapılmadı.");
    if (!onaylandi && spec->onay_gerekli(args)) return refusal("Kullanıcı onayı alınmadı; işlem yapılmadı.");
    // Absent and null parameters take their declared defaults.
    Json call = Json::object();
    for (auto it = args.begin(); it != args.end(); ++it)
        if (!it.value().is_null()) call[it.key()] = it.value();
    // Only fills gaps, so a value that was sent wins. Arguments {"a": null, "b": 2} with defaults
    // {"a": 5, "b": 1} give a = 5 and b = 2.
    for (auto it = spec->defaults.begin(); it != spec->defaults.end(); ++it)
        if (!call.contains(it.key())) call[it.key()] = it.value();
    std::string text;
    std::string failure;
    // Writing the result as JSON happens inside the guard too, so a failure there is reported like
    // one of the tool itself. A spec without a function yields an empty map.
    const bool ran = guard::run("YZ aracı '" + name + "' hata verdi: ", [&] {
        const Json result = spec->fn ? spec->fn(window, call) : Json::object();
        text = json_text::dumps(result, json_text::Style{.ensure_ascii = false});
    }, nullptr, [&](const std::string& what) { failure = what; });
    if (!ran) return refusal("'" + name + "' aracı çalışırken hata oluştu: " + first_points(failure, 300));
    return text;
}

std::string _sigdir(const Json& value, std::string_view mode, std::size_t azami) {
    std::string text = json_text::dumps(value, json_text::Style{.ensure_ascii = false});
    if (code_points(text) <= azami) return text;
    // Ever tighter cuts of texts and lists, while the shape stays readable.
    for (std::size_t text_max : {400u, 200u, 80u, 30u}) {
        // Lists tighten before texts do: 400 with 20, 8, 3 and 1 items, then 200 with 20 again.
        // Each try cuts the original value, so the counts in the notes stay true, and the first
        // result that fits is returned.
        for (std::size_t list_max : {20u, 8u, 3u, 1u}) {
            text = json_text::dumps(cut(value, text_max, list_max, mode), json_text::Style{.ensure_ascii = false});
            if (code_points(text) <= azami) return text;
        }
    }
    // Still too long: a prefix of the whole text under the mode's key.
    const std::string whole = json_text::dumps(value, json_text::Style{.ensure_ascii = false});
    const std::string key(mode.empty() ? std::string_view("kırpma") : mode);
    std::size_t n = azami;
    for (int round = 0; round < 64; ++round) {
        text = json_text::dumps(Json{{key, first_points(whole, n) + "…"}}, json_text::Style{.ensure_ascii = false});
        const std::size_t len = code_points(text);
        if (len <= azami || n == 0) break;
        const std::size_t over = len - azami;
        // Shortens by exactly the excess. With `azami` 100, a wrapper of 15 and nothing to escape,
        // the first round gives 115, so `n` drops to 85 and the next gives 100. Escaped characters
        // only free more room. If `n` reaches 0, the bare wrapper is returned whatever its length.
        n = over >= n ? 0 : n - over;
    }
    return text;
}

// `load_tools` does not refill the table after this if it has already run, because its once flag
// stays set.
void _clear_for_tests() {
    auto& t = table();
    std::unique_lock lock(t.mutex);
    t.by_name.clear();
    t.in_order.clear();
}

}  // namespace registry

namespace ai_agent {

namespace {
void declare_catalogue() { tools::declare_tools(); }
}  // namespace

// Threads arriving during the first load wait until it has ended, so none goes on with a
// half-filled table.
void load_tools() {
    static std::once_flag once;
    std::call_once(once, declare_catalogue);
}

Json tool_schemas(const std::vector<std::string>& kinds) {
    load_tools();
    return registry::schemas(kinds);
}

}  // namespace ai_agent
