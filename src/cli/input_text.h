// What the subcommands take in: a named file, or standard input for "-", read whole and decoded
// as UTF-8 text with U+FFFD for undecodable bytes, as every text file of the program is.
// Failure: a ReadResult that is not ok, with the file system's description. Blocks until
// standard input ends.
#pragma once

#include <string>
#include <vector>

#include "common/text_file.h"

namespace tarvelin::cli {

inline constexpr const char* STDIN_NAME = "-";

ReadResult read_input_text(const std::string& path);

// An address list from a named file or standard input ("-"): UTF-8, or UTF-16 after its
// byte-order mark; bytes that are no text refused (common/list_text.h). The error is a whole
// message: "cannot read {path}: {why}" or "{name} looks binary (...)".
ReadResult read_input_list(const std::string& path);

// The name of an input in messages: "standard input" for "-", else the path.
std::string input_name(const std::string& path);

// The items of a subcommand that takes them as arguments or, when there are none, one per line
// of standard input; blank lines of standard input are skipped.
struct ItemsResult {
    bool ok = false;
    std::vector<std::string> items;
    std::string error;
};

ItemsResult arguments_or_stdin_lines(const std::vector<std::string>& arguments);

}  // namespace tarvelin::cli
