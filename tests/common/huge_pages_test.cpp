// The huge-page hint lands on the buffer it names and nowhere else: the system's map of this
// process shows the advice on whole 2 MiB pages inside the buffer, and the buffer's bytes stay
// what they were written.
#include "common/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarvelin {
namespace {

struct Mapping {
    std::uintptr_t begin = 0, end = 0;
    bool advised = false;  // "hg" among its VmFlags
};

// The mappings of this process that hold any byte of [begin, end).
std::vector<Mapping> mappings_over(std::uintptr_t begin, std::uintptr_t end) {
    std::ifstream smaps("/proc/self/smaps");
    std::vector<Mapping> out;
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from < end && to > begin;
            if (inside) out.push_back({from, to, false});
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            out.back().advised = (" " + line + " ").find(" hg ") != std::string::npos;
        }
    }
    return out;
}

TEST(HugePages, TheAdviceCoversWholeHugePagesInsideTheBufferOnly) {
    constexpr std::size_t HUGE = std::size_t{2} << 20;
    // Mapped by hand, so that the buffer starts off a huge-page boundary on purpose.
    const std::size_t room = 12 * HUGE;
    void* mapped =
        ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto base = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (base + HUGE - 1) & ~(HUGE - 1);
    auto* data = reinterpret_cast<std::uint8_t*>(aligned + 4096);  // 4 KiB past a boundary
    const std::size_t bytes = 7 * HUGE;                            // ends 4 KiB past one too
    advise_huge_pages(data, bytes);
    for (std::size_t i = 0; i < bytes; i += 4096) data[i] = static_cast<std::uint8_t>(i >> 12);

    const std::uintptr_t first = aligned + HUGE;  // the whole huge pages inside the buffer
    const std::uintptr_t last = aligned + 7 * HUGE;
    bool covered = false;
    for (const Mapping& m : mappings_over(base, base + room)) {
        if (!m.advised) continue;
        EXPECT_GE(m.begin, first) << "advice before the buffer's first whole huge page";
        EXPECT_LE(m.end, last) << "advice past the buffer's last whole huge page";
        covered = covered || (m.begin == first && m.end == last);
    }
    // A kernel without huge pages refuses the advice; this one has them.
    if (::madvise(mapped, 4096, MADV_NOHUGEPAGE) == 0) EXPECT_TRUE(covered);
    for (std::size_t i = 0; i < bytes; i += 4096) {
        ASSERT_EQ(data[i], static_cast<std::uint8_t>(i >> 12)) << i;
    }
    ::munmap(mapped, room);
}

// A buffer smaller than a huge page, or none, is left alone.
TEST(HugePages, ASmallBufferIsLeftAlone) {
    std::vector<char> small(HUGE_PAGE_BYTES - 4096, 'x');
    advise_huge_pages_for(small);
    advise_huge_pages(nullptr, 64u << 20);
    const auto begin = reinterpret_cast<std::uintptr_t>(small.data());
    for (const Mapping& m : mappings_over(begin, begin + small.size())) EXPECT_FALSE(m.advised);
}

}  // namespace
}  // namespace tarvelin
