#pragma once
// What terrain reading needs of the network policy: whether a raster URL may be
// reached, and the certificate pin configured for the data server.

#include <stdexcept>
#include <string>

namespace terrain_policy {

// Throws std::runtime_error when the URL's host lies outside the allowed network.
void guard(const std::string& url, const std::string& kaynak);

// The configured certificate pin (lower case, no separators), or empty.
std::string pin_oku();

}  // namespace terrain_policy
