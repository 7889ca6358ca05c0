// FlatMap: a map of small values by a small key for the counting of a long run, in two flat
// vectors: the entries in the order they were added, and a table of slots (open addressing,
// linear probing, at most 70 % full) holding entry numbers. A lookup is a hash step and
// usually one probe, with none of the node chasing of std::unordered_map; iteration goes over
// the entries in the order they were added. Entries are never removed. Private to the export
// library. Not thread-safe; a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarvelin::export_detail {

// A 64-bit mix with every key bit reaching the high bits, which pick the slot.
inline std::uint64_t mix_bits(std::uint64_t x) {
    x ^= x >> 31;
    x *= 0x9E3779B97F4A7C15ULL;
    x ^= x >> 29;
    return x;
}

template <typename Key, typename Value, typename Hash>
class FlatMap {
  public:
    using Entry = std::pair<Key, Value>;

    // The entry of `key`, added with `value` when there is none; true when it was added.
    std::pair<Entry*, bool> try_emplace(const Key& key, Value value) {
        if (_slots.empty()) _slots.assign(16, 0);
        const std::uint64_t hash = Hash{}(key);
        const std::size_t mask = _slots.size() - 1;
        for (std::size_t i = slot_of(hash);; i = (i + 1) & mask) {
            const std::uint32_t s = _slots[i];
            if (s == 0) {
                _entries.emplace_back(key, std::move(value));
                _slots[i] = static_cast<std::uint32_t>(_entries.size());
                if (_entries.size() * 10 > _slots.size() * 7) grow();
                return {&_entries.back(), true};
            }
            if (_entries[s - 1].first == key) return {&_entries[s - 1], false};
        }
    }

    Value& operator[](const Key& key) { return try_emplace(key, Value{}).first->second; }

    std::size_t size() const { return _entries.size(); }
    // The entry added `number`-th (from 0), and the number of an entry.
    Entry& entry(std::size_t number) { return _entries[number]; }
    const Entry& entry(std::size_t number) const { return _entries[number]; }
    std::uint32_t number_of(const Entry* entry) const {
        return static_cast<std::uint32_t>(entry - _entries.data());
    }
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }

  private:
    std::size_t slot_of(std::uint64_t hash) const {
        return static_cast<std::size_t>(mix_bits(hash)) & (_slots.size() - 1);
    }
    void grow() {
        _slots.assign(_slots.size() * 2, 0);
        const std::size_t mask = _slots.size() - 1;
        for (std::size_t e = 0; e < _entries.size(); ++e) {
            std::size_t i = slot_of(Hash{}(_entries[e].first));
            while (_slots[i] != 0) i = (i + 1) & mask;
            _slots[i] = static_cast<std::uint32_t>(e + 1);
        }
    }

    std::vector<Entry> _entries;
    std::vector<std::uint32_t> _slots;  // entry number + 1; 0 is a free slot
};

}  // namespace tarvelin::export_detail
