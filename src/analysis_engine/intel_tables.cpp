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

// Keywords grouped by their first byte, so one pass over the organisation compares only the
// few keywords that can start at each position.
struct KeywordIndex {
    std::array<std::array<std::uint8_t, HOSTING_KEYWORDS.size()>, 128> by_first{};
    std::array<std::uint8_t, 128> count{};

    constexpr KeywordIndex() {
        for (std::size_t i = 0; i < HOSTING_KEYWORDS.size(); ++i) {
            const auto first = static_cast<unsigned char>(HOSTING_KEYWORDS[i][0]);
            by_first[first][count[first]++] = static_cast<std::uint8_t>(i);
        }
    }
};

constexpr KeywordIndex KEYWORD_INDEX{};

bool matches_at(std::string_view text, std::size_t pos, std::string_view keyword) {
    if (text.size() - pos < keyword.size()) return false;
    for (std::size_t k = 1; k < keyword.size(); ++k) {
        if (ascii_lower(text[pos + k]) != keyword[k]) return false;
    }
    return true;
}

}  // namespace

bool is_known_exit_dense_asn(std::int64_t asn) {
    return std::binary_search(KNOWN_EXIT_DENSE_ASNS.begin(), KNOWN_EXIT_DENSE_ASNS.end(), asn);
}

bool contains_hosting_keyword(std::string_view organisation) {
    for (std::size_t pos = 0; pos < organisation.size(); ++pos) {
        const auto c = static_cast<unsigned char>(ascii_lower(organisation[pos]));
        if (c >= 0x80) continue;
        const std::size_t n = KEYWORD_INDEX.count[c];
        for (std::size_t j = 0; j < n; ++j) {
            if (matches_at(organisation, pos, HOSTING_KEYWORDS[KEYWORD_INDEX.by_first[c][j]])) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace tarvelin
