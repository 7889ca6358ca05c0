/*
 * Reads standard input or a named file whole, by two routes: plain text is decoded lossily, while
 * lists stay raw bytes until decode_list_bytes accepts or refuses them.
 */
#include "cli/input_text.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/list_text.h"
#include "common/utf8.h"

namespace tarvelin::cli {
namespace {

ReadResult read_stdin_bytes() {
    ReadResult out;
    char buffer[65536];
    // A read interrupted by a signal (EINTR) matches no branch, so it is simply tried again.
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            out.text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            out.ok = true;
            return out;
        } else if (errno != EINTR) {
            // Drops the chunks already read, so a failure carries no partial text.
            out.text.clear();
            out.error =
                "standard input: " + std::error_code(errno, std::generic_category()).message();
            return out;
        }
    }
}

}  // namespace

ReadResult read_input_text(const std::string& path) {
    if (path != STDIN_NAME) return read_text_file(path);
    ReadResult in = read_stdin_bytes();
    if (in.ok) in.text = decode_utf8_lossy(in.text);
    return in;
}

ReadResult read_input_list(const std::string& path) {
    // Raw bytes are needed here: lossy UTF-8 decoding would turn a UTF-16 byte-order mark (FF FE)
    // into U+FFFD before it could be recognised.
    ReadResult in = path == STDIN_NAME ? read_stdin_bytes() : read_file_bytes(path);
    if (!in.ok) {
        in.error = "cannot read " + in.error;
        return in;
    }
    ListText list = decode_list_bytes(std::move(in.text), input_name(path));
    ReadResult out;
    out.ok = list.ok;
    out.text = std::move(list.text);
    out.error = std::move(list.error);
    return out;
}

std::string input_name(const std::string& path) {
    return path == STDIN_NAME ? "standard input" : path;
}

ItemsResult arguments_or_stdin_lines(const std::vector<std::string>& arguments) {
    ItemsResult out;
    // Any argument keeps standard input unread, so the call cannot block on it.
    if (!arguments.empty()) {
        out.ok = true;
        out.items = arguments;
        return out;
    }
    const ReadResult in = read_input_text(STDIN_NAME);
    if (!in.ok) {
        out.error = "cannot read " + in.error;
        return out;
    }
    for (std::string& line : split_lines(in.text)) {
        if (!is_blank(line)) out.items.push_back(std::move(line));
    }
    // Empty or all-blank input is still ok, with no items.
    out.ok = true;
    return out;
}

}  // namespace tarvelin::cli
