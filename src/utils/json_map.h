#pragma once
// The object type of our JSON values: entries in insertion order (a vector of
// pairs, as nlohmann::ordered_map) with a hashed index beside them once an
// object has more than a few keys, so finding a key, and so parsing an object,
// no longer walks every entry before it. Qt-free: the fuzz build links it.
//
// The index hashes keys with SipHash-1-3 under a key drawn at random once per
// process: keys are read from peers, files and model answers, and whoever
// could predict the hash could send keys that all land on one run of slots
// and make a parse quadratic again.
//
// Change the entries through these members. Entries appended to the vector
// underneath are still found (looked for one by one until the next change
// through the map indexes them); any other change made to the vector itself
// leaves the index wrong.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace json_map {

// The process's hash key: random, drawn at the first use.
struct HashKey {
    std::uint64_t k0, k1;
};
inline const HashKey& hash_key() {
    static const HashKey key = [] {
        std::uint64_t w[2] = {0, 0};
        try {
            std::random_device rd;
            for (auto& x : w) x = (std::uint64_t(rd()) << 32) ^ rd();
        } catch (...) {
            // No random source: the clock and an address, still unknown to a sender.
            static const int here = 0;
            w[0] = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            w[1] = reinterpret_cast<std::uintptr_t>(&here) * 0x9E3779B97F4A7C15ULL;
        }
        return HashKey{w[0], w[1]};
    }();
    return key;
}

// SipHash-1-3 of `s` under `key`. Only compared within this process, so the
// words are read in the machine's own byte order.
inline std::uint64_t sip13(std::string_view s, const HashKey& key) {
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0, v1 = 0x646f72616e646f6dULL ^ key.k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0, v3 = 0x7465646279746573ULL ^ key.k1;
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    const std::size_t n = s.size(), whole = n & ~std::size_t(7);
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m;
        std::memcpy(&m, s.data() + i, 8);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    std::uint64_t last = std::uint64_t(n) << 56;
    for (std::size_t i = 0; i < (n & 7); ++i)
        last |= std::uint64_t(static_cast<unsigned char>(s[whole + i])) << (8 * i);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedMap : public nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
public:
    using Base = nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>;
    using Container = typename Base::Container;
    using key_type = Key;
    using mapped_type = T;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using value_type = typename Container::value_type;
    using key_compare = std::equal_to<>;

    // Objects of at most this many keys are searched entry by entry: as fast
    // at that size, and they carry no index.
    static constexpr std::size_t kIndexFrom = 32;

    IndexedMap() noexcept(noexcept(Base())) : Base() {}
    explicit IndexedMap(const Allocator& alloc) : Base(alloc) {}
    template <class It>
    IndexedMap(It first, It last, const Allocator& alloc = Allocator()) : Base(alloc) {
        insert(first, last);
    }
    IndexedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Base(alloc) {
        insert(init.begin(), init.end());
    }
    IndexedMap(const IndexedMap& o) : Base(o), index_(o.index_ ? std::make_unique<Index>(*o.index_) : nullptr) {}
    IndexedMap(IndexedMap&& o) noexcept : Base(std::move(o)), index_(std::move(o.index_)) {}
    IndexedMap& operator=(const IndexedMap& o) {
        if (this != &o) {
            Base::operator=(o);
            index_ = o.index_ ? std::make_unique<Index>(*o.index_) : nullptr;
        }
        return *this;
    }
    IndexedMap& operator=(IndexedMap&& o) noexcept {
        Base::operator=(std::move(o));
        index_ = std::move(o.index_);
        return *this;
    }
    ~IndexedMap() = default;

    void swap(IndexedMap& o) noexcept {
        Container::swap(o);
        index_.swap(o.index_);
    }

    // -- look-up (never changes the map, so readers on several threads are safe)

    template <class K>
    iterator find(const K& key) {
        return Container::begin() + static_cast<std::ptrdiff_t>(position(key));
    }
    template <class K>
    const_iterator find(const K& key) const {
        return Container::begin() + static_cast<std::ptrdiff_t>(position(key));
    }
    template <class K>
    size_type count(const K& key) const {
        return position(key) != this->size() ? 1 : 0;
    }
    template <class K>
    bool contains(const K& key) const {
        return position(key) != this->size();
    }
    template <class K>
    T& at(const K& key) {
        const std::size_t p = position(key);
        if (p == this->size()) throw std::out_of_range("key not found");
        return (*this)[p].second;
    }
    template <class K>
    const T& at(const K& key) const {
        const std::size_t p = position(key);
        if (p == this->size()) throw std::out_of_range("key not found");
        return Container::operator[](p).second;
    }

    // -- insertion: an existing key keeps its place and its value

    template <class K>
    std::pair<iterator, bool> emplace(K&& key, T&& t) {
        // Small objects have no index: their keys are never hashed.
        const std::uint32_t h = index_ ? hash_of(key) : 0;
        const std::size_t p = position(key, h);
        if (p != this->size()) return {Container::begin() + static_cast<std::ptrdiff_t>(p), false};
        Container::emplace_back(std::forward<K>(key), std::move(t));
        note_appended(h);
        return {std::prev(Container::end()), true};
    }
    T& operator[](const key_type& key) { return emplace(key, T{}).first->second; }
    template <class K, std::enable_if_t<!std::is_integral_v<std::decay_t<K>>, int> = 0>
    T& operator[](K&& key) {
        return emplace(std::forward<K>(key), T{}).first->second;
    }
    const T& operator[](const key_type& key) const { return at(key); }
    // Entry by position, as on the vector.
    value_type& operator[](size_type i) { return Container::operator[](i); }
    const value_type& operator[](size_type i) const { return Container::operator[](i); }

    std::pair<iterator, bool> insert(value_type&& value) {
        return emplace(value.first, std::move(value.second));
    }
    std::pair<iterator, bool> insert(const value_type& value) {
        return emplace(value.first, T(value.second));
    }
    template <typename InputIt,
              typename = std::enable_if_t<std::is_convertible_v<
                  typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
    void insert(InputIt first, InputIt last) {
        for (auto it = first; it != last; ++it) emplace(it->first, T(it->second));
    }

    // Appends without looking for the key: the caller knows it is new.
    template <class... Args>
    value_type& emplace_back(Args&&... args) {
        value_type& v = Container::emplace_back(std::forward<Args>(args)...);
        // Bytes, not entries: no division on the path every small record takes.
        if (index_ || reinterpret_cast<const char*>(&v) - reinterpret_cast<const char*>(Container::data()) >=
                          static_cast<std::ptrdiff_t>(kIndexFrom * sizeof(value_type)))
            note_appended(hash_of(v.first));
        return v;
    }
    void push_back(const value_type& v) { emplace_back(v); }
    void push_back(value_type&& v) { emplace_back(std::move(v)); }

    // -- removal

    template <class K, std::enable_if_t<!std::is_convertible_v<K, const_iterator>, int> = 0>
    size_type erase(const K& key) {
        const std::size_t p = position(key);
        if (p == this->size()) return 0;
        erase(Container::begin() + static_cast<std::ptrdiff_t>(p));
        return 1;
    }
    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(iterator first, iterator last) {
        const auto from = static_cast<std::size_t>(first - Container::begin());
        const auto n = static_cast<std::size_t>(last - first);
        iterator out = Base::erase(first, last);
        if (index_ && n > 0) {
            if (index_->hashes.size() >= from + n) {
                index_->hashes.erase(index_->hashes.begin() + static_cast<std::ptrdiff_t>(from),
                                     index_->hashes.begin() + static_cast<std::ptrdiff_t>(from + n));
                index_->rebuild_table();
            } else {
                index_.reset();
                reindex();
            }
        }
        return out;
    }
    void clear() noexcept {
        Container::clear();
        index_.reset();
    }

private:
    struct Index {
        std::vector<std::uint32_t> hashes;  // of entries [0, hashes.size())
        std::vector<std::uint32_t> table;   // position + 1; 0 is free
        void put(std::uint32_t pos) {
            const std::size_t mask = table.size() - 1;
            std::size_t i = hashes[pos] & mask;
            while (table[i] != 0) i = (i + 1) & mask;
            table[i] = pos + 1;
        }
        void rebuild_table() {
            std::size_t cap = 16;
            while (cap < hashes.size() * 2) cap *= 2;
            table.assign(cap, 0);
            for (std::size_t p = 0; p < hashes.size(); ++p) put(static_cast<std::uint32_t>(p));
        }
    };

    template <class K>
    static std::uint32_t hash_of(const K& key) {
        return static_cast<std::uint32_t>(sip13(std::string_view(key), hash_key()));
    }

    template <class K>
    std::size_t position(const K& key) const {
        return position(key, index_ ? hash_of(key) : 0);
    }
    // The entry's position, or size() when the key is not there.
    template <class K>
    std::size_t position(const K& key, std::uint32_t h) const {
        const std::string_view k(key);
        const std::size_t n = this->size();
        std::size_t from = 0;
        if (index_ && index_->hashes.size() <= n) {
            const auto& ix = *index_;
            const std::size_t mask = ix.table.size() - 1;
            for (std::size_t i = h & mask; ix.table[i] != 0; i = (i + 1) & mask) {
                const std::size_t p = ix.table[i] - 1;
                if (ix.hashes[p] == h && std::string_view(Container::operator[](p).first) == k) return p;
            }
            from = ix.hashes.size();
        }
        for (std::size_t p = from; p < n; ++p)
            if (std::string_view(Container::operator[](p).first) == k) return p;
        return n;
    }

    // The entry just appended (its key's hash `h`) joins the index, and so do
    // any appended to the vector underneath before it.
    void note_appended(std::uint32_t h) {
        const std::size_t n = this->size();
        if (!index_) {
            if (n <= kIndexFrom) return;
            reindex();
            return;
        }
        auto& ix = *index_;
        if (ix.hashes.size() > n - 1) {
            index_.reset();
            reindex();
            return;
        }
        const std::size_t from = ix.hashes.size();
        while (ix.hashes.size() < n - 1) ix.hashes.push_back(hash_of(Container::operator[](ix.hashes.size()).first));
        ix.hashes.push_back(h);
        if (ix.hashes.size() * 2 > ix.table.size()) {
            ix.rebuild_table();
        } else {
            for (std::size_t p = from; p < n; ++p) ix.put(static_cast<std::uint32_t>(p));
        }
    }
    void reindex() {
        if (this->size() <= kIndexFrom) {
            index_.reset();
            return;
        }
        index_ = std::make_unique<Index>();
        index_->hashes.reserve(this->size());
        for (const auto& e : static_cast<const Container&>(*this)) index_->hashes.push_back(hash_of(e.first));
        index_->rebuild_table();
    }

    std::unique_ptr<Index> index_;
};

}  // namespace json_map

// Records keep their keys in insertion order; stored and sent texts depend on it.
using Json = nlohmann::basic_json<json_map::IndexedMap>;
