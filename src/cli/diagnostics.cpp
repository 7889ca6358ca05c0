#include "cli/diagnostics.h"

#include <iostream>

#include "cli/cli.h"
#include "common/address.h"
#include "common/utf8.h"

namespace tarvelin::cli {

namespace {

// No character of the result takes more than four bytes of the text (a UTF-8 sequence, an
// invalid one that becomes U+FFFD, a CR LF that becomes a blank), so this many bytes give
// more characters than a message keeps; the rest of a longer text is never looked at.
constexpr std::size_t HEAD_BYTES = 4 * (MESSAGE_LIMIT + 2);

}  // namespace

std::string one_line(std::string_view text) {
    const bool long_text = text.size() > HEAD_BYTES;
    std::string joined;
    bool first = true;
    for (const std::string& line : split_lines(decode_utf8_lossy(text.substr(0, HEAD_BYTES)))) {
        if (!first) joined += ' ';
        first = false;
        joined += line;
    }
    std::string out;
    out.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        const auto c = static_cast<unsigned char>(joined[i]);
        if (c == '\t') {
            out += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            out += REPLACEMENT_CHAR;
        } else if (c == 0xC2 && i + 1 < joined.size() &&
                   static_cast<unsigned char>(joined[i + 1]) <= 0x9F) {
            // U+0080..U+009F: the 8-bit control characters, which some terminals obey.
            out += REPLACEMENT_CHAR;
            ++i;
        } else {
            out += joined[i];
        }
    }
    if (!long_text && count_code_points(out) <= MESSAGE_LIMIT) return out;
    return truncate_code_points(out, MESSAGE_LIMIT) + " [... cut, " + std::to_string(text.size()) +
           " bytes in all]";
}

void report_error(std::string_view text) {
    std::cerr << PROGRAM_NAME << ": " << one_line(text) << '\n' << std::flush;
}

void report_item(std::string_view text) {
    std::cerr << one_line(text) << '\n' << std::flush;
}

std::optional<std::string> validate_or_report(std::string_view text, std::string_view where) {
    try {
        return validate_ip(text);
    } catch (const InvalidIpError& e) {
        report_item(std::string(where) + e.what());
        return std::nullopt;
    }
}

}  // namespace tarvelin::cli
