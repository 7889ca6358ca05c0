// Messages on standard error, one line each. Texts from outside (a list line, an argument, a
// registry's failure text, a command's answer) are made safe first: bytes that are not UTF-8
// become U+FFFD, every line break a blank, and every other control character U+FFFD, so that
// no message spans two lines or sends control sequences to a terminal; and a message longer
// than MESSAGE_LIMIT characters is cut there, with a note of its full size, so that a list line
// of megabytes is named without being repeated whole. Thread-safe as standard error is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::cli {

// Characters (code points) of a message that reach standard error. Every message made of the
// program's own parts stays far below it; only an outside text can pass it.
inline constexpr std::size_t MESSAGE_LIMIT = 4096;

// The text as one line of printable characters, at most MESSAGE_LIMIT of them followed by
// " [... cut, {n} bytes in all]" when it is longer.
std::string one_line(std::string_view text);

// "tarvelin-cli: {text}" on standard error.
void report_error(std::string_view text);

// "{text}" alone on standard error: the messages about one input item ("Invalid IP: {s}").
void report_item(std::string_view text);

// The canonical text of a valid address; for any other text nullopt, after reporting
// "{where}Invalid IP: {s}" with report_item.
std::optional<std::string> validate_or_report(std::string_view text, std::string_view where = {});

}  // namespace tarvelin::cli
