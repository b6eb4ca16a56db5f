#include "utils/net/net_ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace net_ip {

namespace {

struct Net {
    bool v6;
    std::array<std::uint8_t, 16> base;
    int prefix;
};

Net v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, int prefix) {
    Net n{false, {}, prefix};
    n.base[0] = a;
    n.base[1] = b;
    n.base[2] = c;
    n.base[3] = d;
    return n;
}

Net v6(std::initializer_list<std::uint16_t> groups, int prefix) {
    Net n{true, {}, prefix};
    int i = 0;
    for (auto g : groups) {
        n.base[i++] = static_cast<std::uint8_t>(g >> 8);
        n.base[i++] = static_cast<std::uint8_t>(g & 0xff);
    }
    return n;
}

bool in(const Address& a, const Net& n) {
    if (a.v6 != n.v6) return false;
    int bits = n.prefix;
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((a.bytes[i] & mask) != (n.base[i] & mask)) return false;
    }
    return true;
}

// Special-purpose ranges that are not globally reachable.
const Net kPrivate4[] = {
    v4(0, 0, 0, 0, 8),        v4(10, 0, 0, 0, 8),      v4(127, 0, 0, 0, 8),
    v4(169, 254, 0, 0, 16),   v4(172, 16, 0, 0, 12),   v4(192, 0, 0, 0, 24),
    v4(192, 0, 2, 0, 24),     v4(192, 168, 0, 0, 16),  v4(198, 18, 0, 0, 15),
    v4(198, 51, 100, 0, 24),  v4(203, 0, 113, 0, 24),  v4(240, 0, 0, 0, 4),
};
// Inside the ranges above but globally reachable (PCP and TURN anycast).
const Net kPublic4[] = {v4(192, 0, 0, 9, 32), v4(192, 0, 0, 10, 32)};

const Net kPrivate6[] = {
    v6({0, 0, 0, 0, 0, 0, 0, 1}, 128), v6({0, 0, 0, 0, 0, 0, 0, 0}, 128),
    v6({0x64, 0xff9b, 1}, 48),         v6({0x100, 0, 0, 0}, 64),
    v6({0x2001, 0}, 23),               v6({0x2001, 0xdb8}, 32),
    v6({0x3fff, 0}, 20),               v6({0x5f00}, 16),
    v6({0xfc00}, 7),                   v6({0xfe80}, 10),
};
const Net kPublic6[] = {
    v6({0x2001, 1, 0, 0, 0, 0, 0, 1}, 128), v6({0x2001, 1, 0, 0, 0, 0, 0, 2}, 128),
    v6({0x2001, 3}, 32),                    v6({0x2001, 4, 0x112}, 48),
    v6({0x2001, 0x20}, 28),                 v6({0x2001, 0x30}, 28),
};

// ::ffff:a.b.c.d is classified by its IPv4 address.
std::optional<Address> mapped_v4(const Address& a) {
    if (!a.v6) return std::nullopt;
    for (int i = 0; i < 10; ++i)
        if (a.bytes[i] != 0) return std::nullopt;
    if (a.bytes[10] != 0xff || a.bytes[11] != 0xff) return std::nullopt;
    Address r;
    std::copy(a.bytes.begin() + 12, a.bytes.end(), r.bytes.begin());
    return r;
}

std::optional<Address> parse_v4(std::string_view t) {
    Address a;
    int part = 0;
    std::size_t i = 0;
    while (part < 4) {
        if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
        std::size_t start = i;
        int value = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            value = value * 10 + (t[i] - '0');
            if (value > 255 || i - start >= 3) return std::nullopt;
            ++i;
        }
        if (i - start > 1 && t[start] == '0') return std::nullopt;
        a.bytes[part++] = static_cast<std::uint8_t>(value);
        if (part < 4) {
            if (i >= t.size() || t[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != t.size()) return std::nullopt;
    return a;
}

}  // namespace

std::optional<Address> parse(std::string_view text) {
    if (text.empty() || text.size() > 100) return std::nullopt;
    if (text.find(':') == std::string_view::npos) return parse_v4(text);
    std::string body(text);
    const auto pct = body.find('%');
    if (pct != std::string::npos) {
        if (pct + 1 == body.size()) return std::nullopt;  // an empty zone
        body.resize(pct);
    }
    Address a;
    a.v6 = true;
    if (inet_pton(AF_INET6, body.c_str(), a.bytes.data()) != 1) return std::nullopt;
    return a;
}

bool is_loopback(const Address& a) {
    if (auto m = mapped_v4(a)) return is_loopback(*m);
    return a.v6 ? in(a, v6({0, 0, 0, 0, 0, 0, 0, 1}, 128)) : in(a, v4(127, 0, 0, 0, 8));
}

bool is_link_local(const Address& a) {
    if (auto m = mapped_v4(a)) return is_link_local(*m);
    return a.v6 ? in(a, v6({0xfe80}, 10)) : in(a, v4(169, 254, 0, 0, 16));
}

bool is_private(const Address& a) {
    if (auto m = mapped_v4(a)) return is_private(*m);
    if (!a.v6) {
        for (const auto& n : kPublic4)
            if (in(a, n)) return false;
        for (const auto& n : kPrivate4)
            if (in(a, n)) return true;
        return false;
    }
    for (const auto& n : kPublic6)
        if (in(a, n)) return false;
    for (const auto& n : kPrivate6)
        if (in(a, n)) return true;
    return false;
}

bool is_loopback_host(std::string_view host) {
    std::string h(host);
    while (!h.empty() && h.front() == '[') h.erase(h.begin());
    while (!h.empty() && h.back() == ']') h.pop_back();
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    if (h == "localhost") return true;
    auto a = parse(h);
    return a && is_loopback(*a);
}

}  // namespace net_ip
