#include "analysis_engine/intel_tables.h"

#include <algorithm>

namespace tarvelin {
namespace {

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

static_assert(std::is_sorted(KNOWN_EXIT_DENSE_ASNS.begin(), KNOWN_EXIT_DENSE_ASNS.end()));
// What makes ASCII-only lowering exact (see the header): no keyword holds a "k" or ends in "i".
static_assert(std::all_of(HOSTING_KEYWORDS.begin(), HOSTING_KEYWORDS.end(), [](std::string_view k) {
    const bool ascii_lower_case = std::all_of(k.begin(), k.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && ascii_lower(c) == c;
    });
    return !k.empty() && ascii_lower_case && k.find('k') == std::string_view::npos &&
           k.back() != 'i';
}));

// One pass over the organisation: at each position the lower-cased pair of bytes there is
// looked up in a bit table of the pairs that start a keyword, so most positions cost a few
// instructions; only at a match are the keywords with that first byte compared.
struct KeywordIndex {
    std::array<unsigned char, 256> lower{};
    std::array<std::uint64_t, 65536 / 64> starts{};  // bit per (first, second) byte pair
    std::array<std::array<std::uint8_t, HOSTING_KEYWORDS.size()>, 128> by_first{};
    std::array<std::uint8_t, 128> count{};

    constexpr KeywordIndex() {
        for (std::size_t c = 0; c < 256; ++c) {
            lower[c] = static_cast<unsigned char>(ascii_lower(static_cast<char>(c)));
        }
        for (std::size_t i = 0; i < HOSTING_KEYWORDS.size(); ++i) {
            const auto first = static_cast<unsigned char>(HOSTING_KEYWORDS[i][0]);
            const auto second = static_cast<unsigned char>(HOSTING_KEYWORDS[i][1]);
            const std::size_t pair = static_cast<std::size_t>(first) << 8 | second;
            starts[pair / 64] |= std::uint64_t{1} << (pair % 64);
            by_first[first][count[first]++] = static_cast<std::uint8_t>(i);
        }
    }
};

constexpr KeywordIndex KEYWORD_INDEX{};

static_assert(std::all_of(HOSTING_KEYWORDS.begin(), HOSTING_KEYWORDS.end(),
                          [](std::string_view k) { return k.size() >= 2; }));

bool matches_at(std::string_view text, std::size_t pos, std::string_view keyword) {
    if (text.size() - pos < keyword.size()) return false;
    for (std::size_t k = 2; k < keyword.size(); ++k) {
        if (KEYWORD_INDEX.lower[static_cast<unsigned char>(text[pos + k])] !=
            static_cast<unsigned char>(keyword[k])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_known_exit_dense_asn(std::int64_t asn) {
    return std::binary_search(KNOWN_EXIT_DENSE_ASNS.begin(), KNOWN_EXIT_DENSE_ASNS.end(), asn);
}

bool contains_hosting_keyword(std::string_view organisation) {
    if (organisation.size() < 2) return false;
    const auto& index = KEYWORD_INDEX;
    for (std::size_t pos = 0; pos + 1 < organisation.size(); ++pos) {
        const unsigned char first = index.lower[static_cast<unsigned char>(organisation[pos])];
        const unsigned char second = index.lower[static_cast<unsigned char>(organisation[pos + 1])];
        const std::size_t pair = static_cast<std::size_t>(first) << 8 | second;
        if ((index.starts[pair / 64] >> (pair % 64) & 1) == 0) continue;
        // A pair that starts a keyword has an ASCII first byte.
        const std::size_t n = index.count[first];
        for (std::size_t j = 0; j < n; ++j) {
            const std::string_view keyword = HOSTING_KEYWORDS[index.by_first[first][j]];
            if (static_cast<unsigned char>(keyword[1]) == second &&
                matches_at(organisation, pos, keyword)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace tarvelin
