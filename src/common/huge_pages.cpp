#include "common/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tarvelin {
namespace {

constexpr std::uintptr_t HUGE_PAGE = HUGE_PAGE_BYTES;

}  // namespace

void advise_huge_pages(const void* data, std::size_t bytes) {
    if (data == nullptr || bytes < HUGE_PAGE) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (start + bytes) & ~(HUGE_PAGE - 1);
    if (end <= begin) return;
    // A system without them says EINVAL; nothing is lost then.
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace tarvelin
