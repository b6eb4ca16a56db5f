#pragma once
// IP literal parsing and the address classes the network rules use, from a
// table of our own (IANA special-purpose registries).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net_ip {

struct Address {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
};

// Dotted-decimal IPv4 (four parts, 0..255, no leading zeros) or IPv6, with an
// optional "%zone" on IPv6. Nothing for any other text.
std::optional<Address> parse(std::string_view text);

bool is_loopback(const Address& a);
bool is_link_local(const Address& a);
// Not globally reachable by the special-purpose registries.
bool is_private(const Address& a);

// "localhost" or a loopback IP literal (brackets allowed).
bool is_loopback_host(std::string_view host);

}  // namespace net_ip
