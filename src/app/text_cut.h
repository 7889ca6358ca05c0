// Heads of outside texts too large for a text box or a log line. A whois answer may run to
// hundreds of megabytes: laying that much out in a text box holds the UI thread for many
// seconds, so a box shows its head and a line naming what is left out, while the stored text
// stays whole. The same holds for one very long line (a list with a line of 10 MiB takes
// seconds to lay out): a box shows its head and a marker naming its size. A text goes into a
// box in pieces of whole lines (TextFeed), cut here. Pure functions of bytes (any bytes,
// UTF-8 or not); thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelin {

// Bytes of an answer that a text box shows at most.
inline constexpr std::size_t SHOWN_TEXT_LIMIT = std::size_t{1} << 20;
// Bytes of an outside text that one log entry carries at most.
inline constexpr std::size_t LOG_TEXT_LIMIT = 4096;
// Bytes of one line that a text box shows at most (laid out in a few milliseconds).
inline constexpr std::size_t SHOWN_LINE_LIMIT = 16 * 1024;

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

// `text` as a text box shows it: every line (the bytes up to a line break, LF, or the end)
// longer than `limit` bytes is cut like head_size cuts it and followed, on the same line, by
// " [line of {n} bytes: the first {m} are shown]"; every other byte as it is.
std::string shown_lines(std::string_view text, std::size_t limit = SHOWN_LINE_LIMIT);

// The end of the piece of `text` that starts at `from` and goes into a text box in one turn of
// the event loop: after the last line break (LF) within `size` bytes from `from`; when the line
// at `from` is longer, after its own line break; at the end of the text when no line break
// comes. A piece is never empty unless `from` is at the end.
std::size_t piece_end(std::string_view text, std::size_t from, std::size_t size);

}  // namespace tarvelin
