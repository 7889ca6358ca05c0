// Whether an output file can be written, asked before any work so that a long run never ends
// in "cannot write". The texts are the same wherever they are shown (the command line, the
// window's dialogs), each naming the path it is about. Touches nothing; thread-safe.
#pragma once

#include <optional>
#include <string>

namespace tarvelin {

// True when `output` names the same file as `input` (through links, or another name of it).
// A name that does not exist yet is never the same.
bool same_file(const std::string& output, const std::string& input);

// Why the output cannot be written ("{path}: {why}"), else nullopt. A folder never can; an
// existing file (through its links) must be writable; a new name must stand in a folder that
// exists ("{path}: the folder {folder} does not exist") and takes a new file.
std::optional<std::string> output_refusal(const std::string& path);

// "{path} is the input list; nothing was written": an output over the list being run.
std::string output_is_input_text(const std::string& shown_path);

}  // namespace tarvelin
