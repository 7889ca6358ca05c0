// DotTable: the located places of a batch summary (the dots of its map) by their coordinates,
// each with its counts, in one flat table of open addressing (linear probing, at most half
// full) whose slot holds the coordinates and the counts together. A long run counts each row at
// one of tens of thousands of places, far more than the processor's caches hold: a row then
// waits on one line of memory, not on a slot and then on an entry elsewhere. The dots are
// numbered in the order first seen; where each was first seen is kept apart, in that order.
// Private to the export library. Not thread-safe; a plain value.
#pragma once

#include <sys/mman.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "common/huge_pages.h"
#include "export/flat_map.h"
#include "geo/geo_location.h"

namespace tarvelin::export_detail {

// Memory of a table of some megabytes, each row of a run at a random place of it, that may be
// given huge pages: a lookup then seldom misses the address translation cache.
template <typename T>
struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <typename U>
    explicit HugePageAllocator(const HugePageAllocator<U>&) {}
    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < HUGE_PAGE_BYTES) return std::allocator<T>().allocate(n);
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        advise_huge_pages(p, bytes);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) {
        if (n * sizeof(T) < HUGE_PAGE_BYTES) return std::allocator<T>().deallocate(p, n);
        munmap(p, n * sizeof(T));
    }
    bool operator==(const HugePageAllocator&) const = default;
};

class DotTable {
  public:
    // Two to a cache line, none across two.
    struct alignas(32) Dot {
        std::uint64_t lat_bits;  // of lat + 0.0 and lon + 0.0: -0.0 and 0.0 are one place
        std::uint64_t lon_bits;
        std::uint64_t count;
        std::uint32_t number;  // NONE for a free slot
        std::uint8_t worst;
        bool country_only;
    };
    static_assert(sizeof(Dot) == 32);
    static constexpr std::uint32_t NONE = UINT32_MAX;

    // The place's hash, for prefetch() and at(): its first slot in a table of any size.
    static std::uint64_t hash_of(const GeoPoint& where) {
        return hash_of(bits(where.lat), bits(where.lon));
    }

    // The dot at `where` (whose hash_of is `hash`), added when new with no addresses, `worst`
    // and country_only set; `added` (may be null) tells which. The reference holds until the
    // next dot is added.
    Dot& at(const GeoPoint& where, std::uint64_t hash, std::uint8_t worst, bool* added = nullptr) {
        if ((_where.size() + 1) * 2 > _slots.size()) grow();
        const std::uint64_t lat = bits(where.lat);
        const std::uint64_t lon = bits(where.lon);
        const std::size_t mask = _slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Dot& d = _slots[i];
            if (d.number == NONE) [[unlikely]] {
                add(i, where, worst);
                if (added != nullptr) *added = true;
                return d;
            }
            if (d.lat_bits == lat && d.lon_bits == lon) {
                if (added != nullptr) *added = false;
                return d;
            }
        }
    }

    Dot& at(const GeoPoint& where, std::uint8_t worst, bool* added = nullptr) {
        return at(where, hash_of(where), worst, added);
    }

    // A hint for an at() of the place hashed `hash` to come: the processor is asked for its
    // first slot. It changes nothing.
    void prefetch(std::uint64_t hash) const {
        if (!_slots.empty()) __builtin_prefetch(&_slots[hash & (_slots.size() - 1)], 1, 0);
    }

    std::size_t size() const { return _where.size(); }
    // The dot numbered `number` (below size()), and where it was first seen.
    Dot& operator[](std::size_t number) { return _slots[_slot_of_number[number]]; }
    const Dot& operator[](std::size_t number) const { return _slots[_slot_of_number[number]]; }
    const GeoPoint& where(std::size_t number) const { return _where[number]; }

  private:
    // A new dot in the free slot `i`; most rows find their dot, so this stays out of at().
    [[gnu::noinline]] void add(std::size_t i, const GeoPoint& where, std::uint8_t worst) {
        _slots[i] = {bits(where.lat),
                     bits(where.lon),
                     0,
                     static_cast<std::uint32_t>(_where.size()),
                     worst,
                     true};
        _where.push_back(where);
        _slot_of_number.push_back(static_cast<std::uint32_t>(i));
    }

    // Of lat + 0.0: -0.0 and 0.0 are one place.
    static std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x + 0.0); }
    static std::uint64_t hash_of(std::uint64_t lat, std::uint64_t lon) {
        return mix_bits(mix_bits(lat) ^ lon);
    }
    [[gnu::noinline]] void grow() {
        std::vector<Dot, HugePageAllocator<Dot>> old = std::move(_slots);
        _slots.assign(old.empty() ? 16 : old.size() * 2, Dot{0, 0, 0, NONE, 0, false});
        const std::size_t mask = _slots.size() - 1;
        for (const Dot& d : old) {
            if (d.number == NONE) continue;
            std::size_t i = hash_of(d.lat_bits, d.lon_bits) & mask;
            while (_slots[i].number != NONE) i = (i + 1) & mask;
            _slots[i] = d;
            _slot_of_number[d.number] = static_cast<std::uint32_t>(i);
        }
    }

    std::vector<Dot, HugePageAllocator<Dot>> _slots;
    std::vector<GeoPoint> _where;                // by number
    std::vector<std::uint32_t> _slot_of_number;  // by number
};

}  // namespace tarvelin::export_detail
