// Messages on standard error, one line each. Texts from outside (a list line, an argument, a
// registry's failure text) are made safe first: bytes that are not UTF-8 become U+FFFD, every
// line break a blank, and every other control character U+FFFD, so that no message spans two
// lines or sends control sequences to a terminal. Thread-safe as standard error is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::cli {

// The text as one line of printable characters.
std::string one_line(std::string_view text);

// "tarvelin-cli: {text}" on standard error.
void report_error(std::string_view text);

// "{text}" alone on standard error: the messages about one input item ("Invalid IP: {s}").
void report_item(std::string_view text);

// The canonical text of a valid address; for any other text nullopt, after reporting
// "{where}Invalid IP: {s}" with report_item.
std::optional<std::string> validate_or_report(std::string_view text, std::string_view where = {});

}  // namespace tarvelin::cli
