/*
 * Changes the case of text and brings country codes into one comparable form. unicode_upper and
 * unicode_lower convert ASCII bytes in a copy; at the first byte beyond ASCII they drop that copy
 * and pass the whole original text to map_unicode, which calls ICU. country_code_text trims where
 * needed, then upper-cases.
 */
#include "common/case_mapping.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <cstdint>
#include <limits>

#include "common/utf8.h"

namespace tarvelin {
namespace {

using Utf8Mapper = void (*)(const char*, std::uint32_t, icu::StringPiece, icu::ByteSink&,
                            icu::Edits*, UErrorCode&);

std::string map_unicode(std::string_view text, Utf8Mapper mapper) {
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = decode_utf8_lossy(text);
        // `text` now views `repaired`, which therefore lives outside this block.
        text = repaired;
    }
    // ICU takes 32-bit signed lengths here, so a longer text comes back with its case unchanged.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::string(text);
    }
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name is the root locale, so "i" gives "I" even on a Turkish system.
    mapper("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
           nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return map_unicode(text, &icu::CaseMap::utf8ToUpper);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string unicode_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return map_unicode(text, &icu::CaseMap::utf8ToLower);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string country_code_text(std::string_view text) {
    if (text.empty()) return {};
    // Printable ASCII at both ends is never white space, so there is nothing to trim.
    const auto printable = [](char c) { return c > ' ' && c < '\x7F'; };
    if (printable(text.front()) && printable(text.back())) return unicode_upper(text);
    return unicode_upper(trim_unicode(text));
}

}  // namespace tarvelin
