// Huge pages for a large buffer about to be written for the first time (a long list's text and
// its addresses): its memory then comes in a few faults of 2 MiB instead of one fault per 4 KiB
// page, which for a list of a million lines is most of the time spent taking it in.
// Also for a table of some megabytes read at random places (fewer misses of the address
// translation cache). Only a hint to the system: no byte changes, and nothing happens where it
// has no huge pages, or for a buffer that holds no whole huge page. Thread-safe.
#pragma once

#include <cstddef>

namespace tarvelin {

inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// Asks for huge pages for the whole 2 MiB pages inside [data, data + bytes).
void advise_huge_pages(const void* data, std::size_t bytes);

// The same for the room a vector or a string holds (its capacity).
template <typename Buffer>
void advise_huge_pages_for(const Buffer& buffer) {
    advise_huge_pages(buffer.data(), buffer.capacity() * sizeof(*buffer.data()));
}

}  // namespace tarvelin
