#pragma once
// What every client of the servers' JSON interfaces shares: the User-Agent it
// sends and the strict reading of an answer body.

#include "utils/json_text.h"

#include <QByteArray>

#include <string>
#include <string_view>

namespace api_client {

// HTTP_USER_AGENT as text; throws std::runtime_error when the setting is missing.
std::string user_agent();

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// An answer body as JSON: well-formed UTF-8 without a byte-order mark, else
// std::runtime_error ("yanıt geçerli UTF-8 değil") or the parser's error.
Json strict_json(std::string_view body);
Json strict_json(const QByteArray& body);

}  // namespace api_client
