#pragma once
// Keys made to collide in an object index that hashes with the unseeded
// std::hash and probes linearly on its low bits (the index before its hash
// took a per-process key): every key's hash lands in the first 1,024 slots of
// a table of 2^18, so, up to 100,000 keys, they all join one run of slots and
// each new key walks the run. Generated, not stored: a second or so for 100,000.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace colliding_keys {

inline std::vector<std::string> make(std::size_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    char buf[32] = "carpisan_";
    constexpr std::size_t head = 9;
    for (std::uint64_t i = 0; out.size() < n; ++i) {
        const auto r = std::to_chars(buf + head, buf + sizeof buf, i);
        const std::string_view key(buf, static_cast<std::size_t>(r.ptr - buf));
        const auto h = static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
        if ((h & 0x3FFFFu) < 1024u) out.emplace_back(key);
    }
    return out;
}

// One object of those keys, each with its position as the value.
inline std::string object_text(const std::vector<std::string>& keys) {
    std::string t = "{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) t += ", ";
        t += "\"" + keys[i] + "\": " + std::to_string(i);
    }
    return t + "}";
}

}  // namespace colliding_keys
