/*
 * Turns the raw bytes of a list into UTF-8 text or a refusal, by tests in a fixed order where the
 * first match decides. The byte-order mark comes first, because ASCII text in UTF-16 is half NUL
 * bytes and would fail the NUL test. Both refusals judge only the head, while validation and
 * repair cover all the bytes.
 */
#include "common/list_text.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/utf8.h"

namespace tarvelin {
namespace {

// UTF-16 after its byte-order mark, into UTF-8; a lone surrogate or an odd last byte becomes
// U+FFFD. The mark itself is kept (as U+FEFF), as a UTF-8 list keeps its own.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
    constexpr std::uint32_t REPLACEMENT = 0xFFFD;
    std::string out;
    out.reserve(bytes.size() / 2 + 4);
    const auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? (b0 | (b1 << 8)) : ((b0 << 8) | b1);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? REPLACEMENT : u);
    }
    // The loop stops when fewer than two bytes remain, so i is at the odd last byte, if there is
    // one.
    if (i < bytes.size()) append_utf8(out, REPLACEMENT);
    return out;
}

}  // namespace

ListText decode_list_bytes(std::string_view bytes, const std::string& name) {
    // The temporary string selects the rvalue overload, so this does not call itself.
    return decode_list_bytes(std::string(bytes), name);
}

ListText decode_list_bytes(std::string&& bytes, const std::string& name) {
    ListText out;
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        const auto b1 = static_cast<unsigned char>(bytes[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            out.ok = true;
            out.text = utf16_to_utf8(bytes, b0 == 0xFF);
            return out;
        }
    }
    const std::string_view head =
        std::string_view(bytes).substr(0, std::min(bytes.size(), LIST_SNIFF_BYTES));
    if (head.find('\0') != std::string_view::npos) {
        out.error = name + " looks binary (a NUL byte in its first 64 KiB): give a text list, " +
                    "one address per line";
        return out;
    }
    if (is_valid_utf8(bytes)) {
        out.ok = true;
        out.text = std::move(bytes);
        return out;
    }
    // More than a quarter of the head undecodable: no text a person wrote.
    const std::string decoded = decode_utf8_lossy(head);
    std::size_t replaced = 0;
    // The search resumes 3 bytes on, the length of U+FFFD in UTF-8; a U+FFFD already in the input
    // counts too.
    for (std::size_t at = decoded.find("\xEF\xBF\xBD"); at != std::string::npos;
         at = decoded.find("\xEF\xBF\xBD", at + 3)) {
        ++replaced;
    }
    // Of 100 code points, 25 replaced still pass and 26 are refused.
    if (replaced * 4 > count_code_points(decoded)) {
        out.error = name + " looks binary (mostly undecodable bytes in its first 64 KiB): give " +
                    "a text list, one address per line";
        return out;
    }
    out.ok = true;
    out.text = decode_utf8_lossy(bytes);
    return out;
}

}  // namespace tarvelin
