// Heads of outside texts too large for a text box or a log line. A whois answer may run to
// hundreds of megabytes: laying that much out in a text box holds the UI thread for many
// seconds, so a box shows its head and a line naming what is left out, while the stored text
// stays whole. Pure functions of bytes (any bytes, UTF-8 or not); thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelin {

// Bytes of an answer that a text box shows at most.
inline constexpr std::size_t SHOWN_TEXT_LIMIT = std::size_t{1} << 20;
// Bytes of an outside text that one log entry carries at most.
inline constexpr std::size_t LOG_TEXT_LIMIT = 4096;

// The number of leading bytes of `text` to show within `limit`: all of them when they fit;
// otherwise up to and including the last line break (LF) among the first `limit` bytes, or,
// without one, the first `limit` bytes less the start of a UTF-8 character they would split.
std::size_t head_size(std::string_view text, std::size_t limit);

// A whois answer for the text box: whole when it fits SHOWN_TEXT_LIMIT; otherwise its head and,
// on a line of its own, "[whois answer of {n} bytes: the first {m} are shown here; Export Report
// writes it whole]".
std::string shown_whois_text(std::string_view text);

// An outside text for one log entry: whole when it fits LOG_TEXT_LIMIT (it may then run over
// several lines); otherwise its first line, cut within LOG_TEXT_LIMIT like head_size, followed
// by " [... cut, {n} bytes in all]".
std::string log_text(std::string_view text);

}  // namespace tarvelin
