/*
 * Reads an AS number from text or from a record's value into a signed 64-bit integer. as_number_of
 * chooses by the kind of value and passes strings to read_as_number, which trims if needed, takes
 * one sign and gathers the digits. A number out of range gives nullopt, never a clamped or wrapped
 * value.
 */
#include "common/as_number.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

#include "common/utf8.h"

namespace tarvelin {

std::optional<std::int64_t> read_as_number(std::string_view text) {
    // Registry answers carry plain ASCII digits; trimming is only needed when the text
    // does not start and end with one.
    std::string trimmed;
    // Must come first, as front() and back() need a non-empty text.
    if (text.empty()) return std::nullopt;
    const auto edge_is_plain = [](char c) {
        return (c >= '0' && c <= '9') || c == '+' || c == '-';
    };
    if (!edge_is_plain(text.front()) || !(text.back() >= '0' && text.back() <= '9')) {
        trimmed = trim_unicode(text);
        text = trimmed;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Catches a lone sign and a text that was only white space.
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number, whose range holds the magnitude of every int64.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    while (i < text.size()) {
        int digit;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < '0' || byte > '9') return std::nullopt;
            digit = byte - '0';
            ++i;
        } else {
            UChar32 cp;
            std::int32_t pos = 0;
            const std::size_t rest = text.size() - i;
            // Four bytes are the longest UTF-8 sequence.
            const auto len = static_cast<std::int32_t>(rest < 4 ? rest : 4);
            U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data() + i), pos, len, cp);
            if (cp < 0 || u_charType(cp) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
            digit = u_charDigitValue(cp);
            if (digit < 0 || digit > 9) return std::nullopt;
            i += static_cast<std::size_t>(pos);
        }
        // Tested before multiplying, which could overflow. At -922337203685477580 a digit 8 still
        // passes and gives exactly min; a 9 is refused.
        if (value < (min + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The magnitude of min has no positive int64, so negating it would overflow.
    if (value == min) return std::nullopt;
    return -value;
}

std::optional<std::int64_t> as_number_of(const ValueTree* value) {
    if (!value) return std::nullopt;
    // Tested before the signed case so that a value above the int64 maximum is refused, not
    // converted.
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_string()) return read_as_number(value->get_ref<const ValueTree::string_t&>());
    return std::nullopt;
}

}  // namespace tarvelin
