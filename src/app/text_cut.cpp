/*
 * Shortens long text for display and for the log, cutting after a line break if there is one
 * within the limit and otherwise before a UTF-8 character. head_size chooses the cut, and its
 * callers add a note with the full size. piece_end drops nothing: it only tells where the next
 * piece of a text ends.
 */
#include "app/text_cut.h"

#include <algorithm>

namespace tarvelin {
namespace {

// A byte of the form 10xxxxxx continues a UTF-8 character, one of the form 11xxxxxx starts a
// character of several bytes. A cut at `at` moves back to the start of the character that the
// byte at `at` continues, when there is one within three bytes; bytes that are not UTF-8 are
// cut where they are.
bool continues_character(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Reads the byte at `at`, so `at` must lie inside the text. With a three-byte character at 4 to 6,
// a cut at 6 steps back over two continuing bytes and returns 4.
std::size_t cut_before_character(std::string_view text, std::size_t at) {
    std::size_t start = at;
    while (start > 0 && at - start < 3 && continues_character(text[start])) --start;
    const bool starts_character = (static_cast<unsigned char>(text[start]) & 0xC0) == 0xC0;
    return start < at && starts_character ? start : at;
}

}  // namespace

std::size_t head_size(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    const std::size_t line_end = text.substr(0, limit).rfind('\n');
    // The line break belongs to the head: "ab\ncdef" with limit 5 gives 3.
    if (line_end != std::string_view::npos) return line_end + 1;
    return cut_before_character(text, limit);
}

std::string shown_whois_text(std::string_view text) {
    const std::size_t shown = head_size(text, SHOWN_TEXT_LIMIT);
    if (shown == text.size()) return std::string(text);
    std::string out(text.substr(0, shown));
    // A cut inside a line leaves no line break, so one is added to keep the note on its own line;
    // `shown` does not count it.
    if (out.empty() || out.back() != '\n') out += '\n';
    out += "[whois answer of " + std::to_string(text.size()) + " bytes: the first " +
           std::to_string(shown) + " are shown here; Export Report writes it whole]";
    return out;
}

std::string shown_lines(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit * 4));
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t line_break = text.find('\n', from);
        const std::size_t end = line_break == std::string_view::npos ? text.size() : line_break;
        const std::string_view line = text.substr(from, end - from);
        if (line.size() <= limit) {
            out += line;
        } else {
            const std::size_t shown = head_size(line, limit);
            out += line.substr(0, shown);
            out += " [line of " + std::to_string(line.size()) + " bytes: the first " +
                   std::to_string(shown) + " are shown]";
        }
        // A last line without a line break gets none added.
        if (line_break == std::string_view::npos) break;
        out += '\n';
        from = line_break + 1;
    }
    return out;
}

// Lines stay whole, so a piece may exceed `size`: "abcdef\ngh" from 0 with size 3 ends at 7. The
// result lies beyond `from` until the text is used up, so a loop over pieces advances.
std::size_t piece_end(std::string_view text, std::size_t from, std::size_t size) {
    if (from >= text.size()) return text.size();
    if (text.size() - from <= size) return text.size();
    const std::size_t last_break = text.substr(from, size).rfind('\n');
    if (last_break != std::string_view::npos) return from + last_break + 1;
    const std::size_t own_break = text.find('\n', from + size);
    return own_break == std::string_view::npos ? text.size() : own_break + 1;
}

std::string log_text(std::string_view text) {
    if (text.size() <= LOG_TEXT_LIMIT) return std::string(text);
    std::string_view head = text.substr(0, head_size(text, LOG_TEXT_LIMIT));
    // Only the first line of a cut text is kept; without a line break find gives npos and min
    // keeps the whole head.
    head = head.substr(0, std::min(head.size(), head.find('\n')));
    return std::string(head) + " [... cut, " + std::to_string(text.size()) + " bytes in all]";
}

}  // namespace tarvelin
