// Whole-file reading and writing of UTF-8 text.
//   read_text_file: the bytes decoded with U+FFFD for invalid sequences; an error text when
//     the file cannot be opened or read (a folder, no permission, an input error).
//   write_file_atomic: writes an output wherever the user pointed it, touching nothing else.
//     - a name for one of this process's open descriptors (/dev/stdout, /dev/stderr, /dev/fd/N,
//       /proc/self/fd/N, or a link to one): written through that descriptor, at its position
//       and with its flags (appended when it was opened to append); never replaced;
//     - a regular file, or a name that does not exist yet: written to a temporary file in the
//       same folder, flushed to disk and renamed over the final name (the folder flushed too),
//       so a full disk or a crash never leaves a truncated file under that name; on failure
//       the temporary file is removed and the final name untouched. A replaced file keeps its
//       mode and owner; a file the user may not write is refused as the shell refuses it; a
//       file with other hard links, or whose owner cannot be kept, is written in place;
//     - a symbolic link: followed (through every link in the chain) and its target replaced as
//       above, in the target's folder; the link itself stays a link;
//     - a character device, a FIFO or a socket: written directly, without temporary file or
//       rename (a FIFO waits for its reader, as the shell's `>` does);
//     - a folder, a block device or a link loop: refused with the reason.
// Thread-safe; touches only the named files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvelin {

struct ReadResult {
    bool ok = false;
    std::string text;   // decoded text when ok
    std::string error;  // the file system's description when not ok
};

ReadResult read_text_file(const std::string& path);

// Raw bytes, without decoding.
ReadResult read_file_bytes(const std::string& path);

// nullopt on success, else the failure's text (the operating system's description).
std::optional<std::string> write_file_atomic(const std::string& path, std::string_view data);

}  // namespace tarvelin
