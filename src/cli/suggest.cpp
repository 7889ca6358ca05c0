#include "cli/suggest.h"

#include <algorithm>

namespace tarvelin::cli {

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Three rows of the table: two back for the swap of neighbours.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::optional<std::string> closest_word(std::string_view word,
                                        const std::vector<std::string>& candidates) {
    const std::size_t allowed = word.size() <= 5 ? 1 : (word.size() <= 8 ? 2 : 3);
    // Twice the distance, and one more when the first character differs: of equally near
    // words the one that starts alike wins ("ipp": "ip" before "app").
    std::optional<std::string> best;
    std::size_t best_score = 2 * allowed + 2;
    for (const std::string& candidate : candidates) {
        const std::size_t d = edit_distance(word, candidate);
        if (d > allowed) continue;
        const bool same_start = !word.empty() && !candidate.empty() && word[0] == candidate[0];
        const std::size_t score = 2 * d + (same_start ? 0 : 1);
        if (score < best_score) {
            best_score = score;
            best = candidate;
        }
    }
    return best;
}

}  // namespace tarvelin::cli
