// The closest valid word to a mistyped one, for the one-line usage errors ("unknown subcommand
// 'lokup'; did you mean 'lookup'?"). Distance: insertions, deletions, substitutions and swaps
// of two neighbouring characters, each counting one. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::cli {

std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to `word`, when it is near enough to be what was meant: at most one
// edit for a word of up to five characters, two up to eight, three beyond. Of equally near
// candidates one that starts with the same character wins, else the first.
std::optional<std::string> closest_word(std::string_view word,
                                        const std::vector<std::string>& candidates);

}  // namespace tarvelin::cli
