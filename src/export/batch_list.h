// The address list of a batch run: the text of the input area (or a list file) split at every
// Unicode line break; each line trimmed; empty lines and lines starting with '#' skipped;
// every other line validated with clean-up (brackets, IPv4 port). Invalid lines are skipped
// without a word. Repeats stay. A byte-order mark at the very start of the text is not part of
// the first line. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvelin {

std::vector<std::string> parse_batch_list(std::string_view text);

}  // namespace tarvelin
