#include "common/utf8.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace tarvelin {
namespace {

// Decodes one code point at `i`. Returns the code point and its length, or -1 with the length
// of the maximal invalid subpart (at least 1) when the bytes there are not UTF-8.
struct Decoded {
    std::int32_t cp;
    std::size_t len;
};

Decoded decode_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {c, 1};
    std::size_t need;
    std::int32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {-1, 1};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) return {-1, k};
        const unsigned char t = b(i + k);
        const unsigned char tlo = (k == 1) ? lo : 0x80;
        const unsigned char thi = (k == 1) ? hi : 0xBF;
        if (t < tlo || t > thi) return {-1, k};
        cp = (cp << 6) | (t & 0x3F);
    }
    return {cp, need + 1};
}

bool is_line_break(std::int32_t cp) {
    switch (cp) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    // Most texts are valid already (registry answers read back from the cache, every time):
    // one check and one copy.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Decoded d = decode_at(bytes, i);
        if (d.cp < 0) {
            out += REPLACEMENT_CHAR;
        } else {
            out.append(bytes.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Most texts are ASCII: eight bytes without a high bit are passed at once.
        if (std::uint64_t word = 0; i + 8 <= bytes.size()) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode_at(bytes, i);
        if (d.cp < 0) return false;
        i += d.len;
    }
    return true;
}

std::string truncate_code_points(std::string_view text, std::size_t max_code_points) {
    std::size_t i = 0;
    std::size_t n = 0;
    while (i < text.size() && n < max_code_points) {
        i += decode_at(text, i).len;
        ++n;
    }
    return std::string(text.substr(0, i));
}

std::size_t count_code_points(std::string_view text) {
    std::size_t i = 0;
    std::size_t n = 0;
    while (i < text.size()) {
        i += decode_at(text, i).len;
        ++n;
    }
    return n;
}

std::vector<std::string_view> split_line_views(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Every line break but U+0085, U+2028 and U+2029 is one ASCII byte.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode_at(text, i);
        if (d.cp >= 0 && is_line_break(d.cp)) {
            lines.push_back(text.substr(start, i - start));
            i += d.len;
            if (d.cp == '\r' && i < text.size() && text[i] == '\n') ++i;
            start = i;
        } else {
            i += d.len;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> split_lines(std::string_view text) {
    const std::vector<std::string_view> views = split_line_views(text);
    return {views.begin(), views.end()};
}

std::string normalize_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

bool is_space_at(std::string_view s, std::size_t i, std::size_t& len) {
    // The ASCII members of White_Space: TAB, LF, VT, FF, CR and the space.
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
        len = 1;
        return byte == ' ' || (byte >= '\t' && byte <= '\r');
    }
    const Decoded d = decode_at(s, i);
    len = d.len;
    return d.cp >= 0 && u_isUWhiteSpace(d.cp);
}

}  // namespace

std::string trim_unicode(std::string_view text) {
    // A text that starts and ends with a printable ASCII character other than the blank has
    // nothing to trim (most lines of a list).
    const auto printable = [](char c) { return c > ' ' && c < '\x7f'; };
    if (!text.empty() && printable(text.front()) && printable(text.back())) {
        return std::string(text);
    }
    std::size_t begin = 0;
    std::size_t len = 0;
    while (begin < text.size() && is_space_at(text, begin, len)) begin += len;
    // Walk forward and remember where the last non-space character ends: decoding backwards
    // is not safe on text that may hold invalid bytes.
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < text.size()) {
        const bool space = is_space_at(text, i, len);
        i += len;
        if (!space) end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

bool is_blank(std::string_view text) {
    std::size_t i = 0;
    std::size_t len = 0;
    while (i < text.size()) {
        if (!is_space_at(text, i, len)) return false;
        i += len;
    }
    return true;
}

std::vector<std::string> decode_utf8_lossy_each(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(decode_utf8_lossy(t));
    return out;
}

}  // namespace tarvelin
