// The per-cluster sets of ASN clustering, built so that one row touches few cache lines and
// the usual small sets allocate nothing. Private to the interpretation layer; not thread-safe
// (each belongs to one call).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarvelin::cluster_sets {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

inline std::uint64_t mix(std::uint64_t key) {
    key *= 0x9E3779B97F4A7C15ull;
    return key ^ (key >> 29);
}

// The distinct non-empty texts of the three country fields of one cluster, in one cache line.
// Texts of up to six bytes (every country code) are packed with their length and field into
// one integer; the first seven distinct ones are kept in the line itself, so the usual handful
// of countries of an AS costs no allocation and no pointer to follow. More, and longer texts,
// go to a table on the heap.
class alignas(64) CountrySets {
  public:
    enum Field : unsigned { GEO = 0, ASN = 1, RIR = 2 };

    void add(Field field, std::string_view text) {
        if (text.size() <= 6) {
            const std::uint64_t key = pack(field, text);
            // Filled from the front, so the first free slot ends the search.
            for (std::uint64_t& slot : _inline) {
                if (slot == key) return;
                if (slot == 0) {
                    slot = key;
                    return;
                }
            }
            overflow().add_packed(key);
            return;
        }
        overflow().add_long(field, text);
    }

    std::size_t count(Field field) const {
        std::size_t n = 0;
        for (const std::uint64_t slot : _inline) n += slot != 0 && field_of(slot) == field;
        return n + (_overflow ? _overflow->count(field) : 0);
    }

  private:
    // Bytes in the low six, the length in the seventh, the field plus one in the top byte:
    // "A" and "A\0" stay apart, and no key is zero, which marks a free slot.
    static std::uint64_t pack(Field field, std::string_view text) {
        std::uint64_t key = (static_cast<std::uint64_t>(field) + 1) << 56 |
                            static_cast<std::uint64_t>(text.size()) << 48;
        for (std::size_t i = 0; i < text.size(); ++i) {
            key |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
        }
        return key;
    }
    static unsigned field_of(std::uint64_t key) { return static_cast<unsigned>(key >> 56) - 1; }

    // The packed texts beyond the first seven, in an open-addressing table, and every longer
    // text in a hash set per field.
    class Overflow {
      public:
        void add_packed(std::uint64_t key) {
            const std::size_t mask = _table.size() - 1;
            for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
                if (_table[i] == key) return;
                if (_table[i] == 0) {
                    _table[i] = key;
                    ++_counts[field_of(key)];
                    if (++_used * 2 > _table.size()) grow();
                    return;
                }
            }
        }
        void add_long(Field field, std::string_view text) {
            if (_long[field].find(text) == _long[field].end()) _long[field].emplace(text);
        }
        std::size_t count(Field field) const { return _counts[field] + _long[field].size(); }

      private:
        void grow() {
            std::vector<std::uint64_t> old(_table.size() * 4);
            old.swap(_table);
            _used = 0;
            _counts = {};
            for (const std::uint64_t key : old) {
                if (key != 0) add_packed(key);
            }
        }

        std::vector<std::uint64_t> _table = std::vector<std::uint64_t>(16);
        std::size_t _used = 0;
        std::array<std::size_t, 3> _counts{};
        std::array<TextSet, 3> _long;
    };

    Overflow& overflow() {
        if (!_overflow) _overflow = std::make_unique<Overflow>();
        return *_overflow;
    }

    std::array<std::uint64_t, 7> _inline {};
    std::unique_ptr<Overflow> _overflow;
};
static_assert(sizeof(CountrySets) == 64);

}  // namespace tarvelin::cluster_sets
