#include "common/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/utf8.h"

namespace tarvelin {

void append_json_string(std::string& out, std::string_view raw) {
    // Bytes that are not UTF-8 must not reach a file or a widget: they become U+FFFD.
    std::string repaired;
    // Views either the caller's bytes or `repaired`, which is declared outside the branch so that
    // it outlives this view; valid text is not copied.
    std::string_view s = raw;
    if (!is_valid_utf8(raw)) {
        repaired = decode_utf8_lossy(raw);
        s = repaired;
    }
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i];
        // Unsigned, because a signed char would make the bytes of non-ASCII characters negative
        // and so look like controls below 0x20.
        const auto c = static_cast<unsigned char>(ch);
        // C1 controls (U+0080..U+009F, 0xC2 0x80..0x9F in UTF-8) act on terminals as the C0
        // ones do: escaped the same way.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(s[i + 1]));
            out += buf;
            ++i;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void append_json_double(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "NaN";
    } else if (std::isinf(d)) {
        out += d < 0 ? "-Infinity" : "Infinity";
    } else {
        out += float_text(d);
    }
}

namespace {

void append_indent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void append_scalar_json(std::string& out, const ValueTree& v) {
    switch (v.type()) {
        case ValueTree::value_t::null:
        case ValueTree::value_t::discarded:
            out += "null";
            break;
        case ValueTree::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case ValueTree::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case ValueTree::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case ValueTree::value_t::number_float:
            append_json_double(out, v.get<double>());
            break;
        case ValueTree::value_t::string:
            append_json_string(out, v.get_ref<const std::string&>());
            break;
        default:
            // Any other kind is written as the JSON string of its text form.
            append_json_string(out, text_form(v));
    }
}

// level < 0 writes the compact form: one line, no spaces after ',' and ':'.
void append_json(std::string& out, const ValueTree& v, int level) {
    const bool compact = level < 0;
    if (compact && (v.is_object() || v.is_array())) {
        bool first = true;
        if (v.is_object()) {
            out += '{';
            for (const auto& [key, member] : v.items()) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, key);
                out += ':';
                // The level is passed on unchanged: adding one to -1 would give 0 and switch the
                // members to the indented form.
                append_json(out, member, level);
            }
            out += '}';
        } else {
            out += '[';
            for (const auto& element : v) {
                if (!first) out += ',';
                first = false;
                append_json(out, element, level);
            }
            out += ']';
        }
        return;
    }
    if (v.is_object()) {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : v.items()) {
            if (!first) out += ",\n";
            first = false;
            // Members stand one level deeper than their closing brace: at level 1 they get four
            // spaces and the brace two.
            append_indent(out, level + 1);
            append_json_string(out, key);
            out += ": ";
            append_json(out, member, level + 1);
        }
        out += '\n';
        append_indent(out, level);
        out += '}';
    } else if (v.is_array()) {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : v) {
            if (!first) out += ",\n";
            first = false;
            append_indent(out, level + 1);
            append_json(out, element, level + 1);
        }
        out += '\n';
        append_indent(out, level);
        out += ']';
    } else {
        append_scalar_json(out, v);
    }
}

// Coordinates and scores have a few decimal places (or none: zero). A value below 1e7 that a
// decimal of at most 6 places gives back exactly is written from the shortest such decimal:
// the 6-place one without its trailing zeros (any decimal of fewer places is the same number
// with fewer zeros). It has the fewest digits that give the value back, and it is the only
// one of its places that does (the spacing of doubles there is far below 1e-6), so it is the
// text of the shortest digits. False for any other value.
bool few_places_text(double value, std::string& out) {
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return true;
    }
    constexpr std::size_t PLACES = 6;
    constexpr double SCALE = 1e6;
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 1e-4 && magnitude < 1e7)) return false;
    // Rounded by a conversion, not a library call: the check decides anyway.
    const auto scaled = static_cast<std::uint64_t>(magnitude * SCALE + 0.5);
    if (static_cast<double>(scaled) / SCALE != magnitude) return false;
    char digits[24] = {};
    const auto size = static_cast<std::size_t>(
        std::to_chars(digits, digits + sizeof digits, scaled).ptr - digits);
    // The decimals: the last PLACES digits, with the zeros in front that a short number lacks.
    char decimals[PLACES];
    for (std::size_t i = 0; i < PLACES; ++i) {
        decimals[i] = i + size >= PLACES ? digits[i + size - PLACES] : '0';
    }
    std::size_t places = PLACES;
    while (places > 0 && decimals[places - 1] == '0') --places;
    if (value < 0) out += '-';
    if (size > PLACES) {
        out.append(digits, size - PLACES);
    } else {
        out += '0';
    }
    out += '.';
    if (places == 0) {
        out += '0';
    } else {
        out.append(decimals, places);
    }
    return true;
}

}  // namespace

void append_float_text(std::string& out, double value) {
    if (std::isfinite(value) && few_places_text(value, out)) return;
    out += float_text(value);
}

std::string float_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (std::string fast; few_places_text(value, fast)) return fast;
    // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]XX".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    const std::string_view mantissa = sci.substr(0, e_pos);
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }

    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ebuf;
        return out;
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len, std::string::npos);
    }
    return out;
}

std::string safe_json(const ValueTree& value) {
    std::string out;
    append_json(out, value, 0);
    return out;
}

std::string compact_json(const ValueTree& value) {
    std::string out;
    append_json(out, value, -1);
    return out;
}

std::string text_form(const ValueTree& value) {
    switch (value.type()) {
        case ValueTree::value_t::null:
        case ValueTree::value_t::discarded:
            return "";
        case ValueTree::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case ValueTree::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case ValueTree::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case ValueTree::value_t::number_float:
            return float_text(value.get<double>());
        case ValueTree::value_t::string:
            return value.get<std::string>();
        // Two lower-case hexadecimal digits per byte without a separator: 0x0a 0xff gives 0aff.
        case ValueTree::value_t::binary: {
            std::string hex;
            char buf[4];
            for (auto b : value.get_binary()) {
                std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(b));
                hex += buf;
            }
            return hex;
        }
        case ValueTree::value_t::object:
        case ValueTree::value_t::array:
            return safe_json(value);
    }
    return "";
}

}  // namespace tarvelin
