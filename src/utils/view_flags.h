#pragma once
// A tick, an asset switched off, a route hidden: each window's own view of a
// shared record, never taken from another member.

#include "utils/json_text.h"

#include <string>

namespace view_flags {

// The server's copy of a record with this window's view flags in place of its
// own. A flag the window lacks counts as set, so it goes from the copy too.
Json with_window_view(const std::string& type, Json server_copy, const Json& window_copy);

}  // namespace view_flags
