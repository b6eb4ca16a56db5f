#include "utils/view_flags.h"

#include <set>

namespace view_flags {

namespace {
constexpr const char* VIEW_FLAGS[] = {"active", "checked", "visible"};
}  // namespace

Json with_window_view(const std::string& type, Json server_copy, const Json& window_copy) {
    static const std::set<std::string> flagged = {"radar", "flight_route", "launch_point", "defense_system"};
    if (!flagged.count(type) || !server_copy.is_object() || !window_copy.is_object()) return server_copy;
    for (const char* key : VIEW_FLAGS) {
        if (window_copy.contains(key))
            server_copy[key] = window_copy.at(key);
        else
            server_copy.erase(key);
    }
    return server_copy;
}

}  // namespace view_flags
