// The fast reader of a run's lines: one pass over a rows line, the compared members taken as
// views (or decoded into the scratch text when they hold escapes), everything else checked
// for the JSON grammar and passed over. Whatever it cannot answer exactly as the full parser
// of run_lines.cpp would, it leaves to that parser (LineScan::Full).
#include <cstdint>

#include "common/bounded_json.h"
#include "common/utf8.h"
#include "export/batch_csv.h"
#include "export/run_line_parts.h"
#include "export/run_lines.h"

namespace tarvelin {
namespace {

// The bound of the full parser on the members of one object (common/bounded_json.h).
constexpr std::size_t MAX_MEMBERS = JsonBounds{}.max_members;
// The index of the address among the compared members.
constexpr int IP_MEMBER = static_cast<int>(RUN_FIELD_COUNT);
// Integers of up to this many digits are read as the parser reads them (and dump() writes
// them back): well inside 64 bits.
constexpr std::size_t INTEGER_DIGITS = 18;

// Which compared member a key names, or -1. The length and the first and last bytes rule out
// nearly every other key before the bytes are compared.
int member_of(std::string_view key) {
    const auto same = [key](std::string_view name) {
        return key.size() == name.size() && key.front() == name.front() &&
               key.back() == name.back() && key == name;
    };
    if (key.empty()) return -1;
    if (same("ip")) return IP_MEMBER;
    for (std::size_t i = 0; i < RUN_DIFF_FIELDS.size(); ++i) {
        if (same(RUN_DIFF_FIELDS[i])) return static_cast<int>(i);
    }
    return -1;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One rows line, read front to back. Every member function returns false for what it does not
// read exactly as the full parser would; the line then goes to that parser.
class RowsScanner {
  public:
    RowsScanner(std::string_view line, std::string& scratch)
        : _p(line.data()), _end(line.data() + line.size()), _scratch(scratch) {}

    bool row(RunRowView& row) {
        skip_space();
        if (!take('{')) return false;
        unsigned seen = 0;
        std::size_t members = 0;
        skip_space();
        for (;;) {
            std::string_view key;
            if (!take('"') || !plain_key(key) || ++members > MAX_MEMBERS) return false;
            skip_space();
            if (!take(':')) return false;
            skip_space();
            const int which = member_of(key);
            if (which >= 0) {
                // A repeated member: the parser keeps the last one; left to it.
                if ((seen & (1u << which)) != 0) return false;
                seen |= 1u << which;
            }
            if (which == IP_MEMBER) {
                if (!take('"') || !string(Text::Keep, row.ip) || row.ip.empty()) return false;
            } else if (which >= 0) {
                if (!compared_value(row.fields[static_cast<std::size_t>(which)])) return false;
                row.carried[static_cast<std::size_t>(which)] = true;
            } else if (!passed_value()) {
                return false;
            }
            skip_space();
            if (take(',')) {
                skip_space();
                continue;
            }
            if (!take('}')) return false;
            break;
        }
        skip_space();
        return _p == _end && (seen & (1u << IP_MEMBER)) != 0;
    }

    // A byte of a multi-byte character was seen in a text: the line must be checked as UTF-8.
    bool saw_high_bytes() const { return _high; }

  private:
    enum class Text {
        Pass,    // checked only
        Keep,    // a view into the line, or the decoded text appended to the scratch text
        Append,  // appended to the scratch text in any case
    };

    bool at_end() const { return _p == _end; }
    bool take(char c) {
        if (_p == _end || *_p != c) return false;
        ++_p;
        return true;
    }
    void skip_space() {
        while (_p != _end && (*_p == ' ' || *_p == '\t' || *_p == '\r' || *_p == '\n')) ++_p;
    }

    // A key without escapes, control characters or bytes beyond ASCII (after its quote).
    bool plain_key(std::string_view& key) {
        const char* start = _p;
        while (_p != _end) {
            const auto c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                key = {start, static_cast<std::size_t>(_p - start)};
                ++_p;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) return false;
            ++_p;
        }
        return false;
    }

    // A string after its opening quote.
    bool string(Text mode, std::string_view& text) {
        const char* start = _p;
        while (_p != _end) {
            const auto c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                text = {start, static_cast<std::size_t>(_p - start)};
                if (mode == Text::Append) _scratch.append(text);
                ++_p;
                return true;
            }
            if (c == '\\') break;
            if (c < 0x20) return false;
            if (c >= 0x80) _high = true;
            ++_p;
        }
        if (_p == _end) return false;
        const bool decode = mode != Text::Pass;
        const std::size_t from = _scratch.size();
        if (decode) _scratch.append(start, static_cast<std::size_t>(_p - start));
        while (_p != _end) {
            const auto c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                ++_p;
                if (decode) text = std::string_view(_scratch).substr(from);
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) _high = true;
            if (c != '\\') {
                if (decode) _scratch += static_cast<char>(c);
                ++_p;
                continue;
            }
            if (++_p == _end) return false;
            char plain = 0;
            switch (*_p) {
                case '"':
                case '\\':
                case '/':
                    plain = *_p;
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case 'n':
                    plain = '\n';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'u': {
                    if (_end - _p < 5) return false;
                    std::uint32_t cp = 0;
                    for (int i = 1; i <= 4; ++i) {
                        const int digit = hex_value(_p[i]);
                        if (digit < 0) return false;
                        cp = cp * 16 + static_cast<std::uint32_t>(digit);
                    }
                    // Surrogates (paired or not) are left to the parser.
                    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
                    if (decode) append_utf8(_scratch, cp);
                    _p += 5;
                    continue;
                }
                default:
                    return false;
            }
            if (decode) _scratch += plain;
            ++_p;
        }
        return false;
    }

    // A number by the JSON grammar; `integer` when it has neither fraction nor exponent.
    bool number(std::string_view& token, bool& integer) {
        const char* start = _p;
        take('-');
        if (at_end()) return false;
        if (*_p == '0') {
            ++_p;
        } else if (*_p >= '1' && *_p <= '9') {
            while (_p != _end && is_digit(*_p)) ++_p;
        } else {
            return false;
        }
        integer = true;
        const auto digits = [this] {
            const char* first = _p;
            while (_p != _end && is_digit(*_p)) ++_p;
            return _p != first;
        };
        if (take('.')) {
            integer = false;
            if (!digits()) return false;
        }
        if (_p != _end && (*_p == 'e' || *_p == 'E')) {
            integer = false;
            ++_p;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        token = {start, static_cast<std::size_t>(_p - start)};
        return true;
    }

    // An integer whose text the parser's dump() gives back unchanged ("-0" comes back as "0";
    // a long one may become a float).
    bool kept_number(std::string_view& token) {
        bool integer = false;
        if (!number(token, integer) || !integer || token == "-0") return false;
        return token.size() - (token.front() == '-' ? 1 : 0) <= INTEGER_DIGITS;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(_end - _p) < word.size() ||
            std::string_view(_p, word.size()) != word) {
            return false;
        }
        _p += word.size();
        return true;
    }

    // true, false or null, its text as dump() writes it.
    bool word(std::string_view& text) {
        for (const std::string_view w :
             {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
            if (literal(w)) {
                text = w;
                return true;
            }
        }
        return false;
    }

    // An item of a compared array, appended to the scratch text as the full reader joins it:
    // a string's text, anything else as dump() writes it.
    bool appended_item() {
        if (at_end()) return false;
        std::string_view text;
        if (take('"')) return string(Text::Append, text);
        if (*_p == '-' || is_digit(*_p)) {
            if (!kept_number(text)) return false;
        } else if (!word(text)) {
            return false;
        }
        _scratch.append(text);
        return true;
    }

    // A compared member's text: a string's own text, an array's items joined by ';' (an empty
    // text adds no ';' before the next), null as the empty text, anything else as dump().
    bool compared_value(std::string_view& text) {
        if (at_end()) return false;
        if (take('"')) return string(Text::Keep, text);
        if (take('[')) {
            skip_space();
            if (take(']')) {
                text = {};
                return true;
            }
            const std::size_t from = _scratch.size();
            for (;;) {
                if (_scratch.size() > from) _scratch += ';';
                if (!appended_item()) return false;
                skip_space();
                if (take(',')) {
                    skip_space();
                    continue;
                }
                if (!take(']')) return false;
                break;
            }
            text = std::string_view(_scratch).substr(from);
            return true;
        }
        if (*_p == '-' || is_digit(*_p)) return kept_number(text);
        if (!word(text)) return false;
        if (text == "null") text = {};
        return true;
    }

    // A scalar, checked and passed over.
    bool passed_scalar() {
        if (at_end()) return false;
        std::string_view text;
        if (take('"')) return string(Text::Pass, text);
        if (*_p == '-' || is_digit(*_p)) {
            bool integer = false;
            return number(text, integer);
        }
        return word(text);
    }

    // A member that is not compared: a scalar or an array of scalars (anything nested deeper
    // is left to the parser).
    bool passed_value() {
        if (!take('[')) return passed_scalar();
        skip_space();
        if (take(']')) return true;
        for (;;) {
            if (!passed_scalar()) return false;
            skip_space();
            if (take(',')) {
                skip_space();
                continue;
            }
            return take(']');
        }
    }

    const char* _p;
    const char* _end;
    std::string& _scratch;
    bool _high = false;
};

LineScan scan_rows_line(std::string_view line, RunRowView& row, std::string& scratch) {
    // Longer lines are refused by the full parser, with their reason.
    if (line.size() > JSON_TEXT_CAP || scratch.capacity() - scratch.size() < line.size()) {
        return LineScan::Full;
    }
    const std::size_t scratch_size = scratch.size();
    row = RunRowView();
    RowsScanner scanner(line, scratch);
    // Bytes that are not UTF-8 are replaced before the full parser reads the texts.
    if (!scanner.row(row) || (scanner.saw_high_bytes() && !is_valid_utf8(line))) {
        scratch.resize(scratch_size);
        return LineScan::Full;
    }
    return LineScan::Row;
}

}  // namespace

LineScan scan_run_line(std::string_view line, RunFormat format, RunRowView& row,
                       std::string& scratch) {
    line = run_line_parts::without_cr(line);
    if (run_line_parts::is_blank_line(line)) return LineScan::Blank;
    if (format == RunFormat::Rows) return scan_rows_line(line, row, scratch);
    if (line == IP_CSV_HEADER) return LineScan::Blank;
    row = RunRowView();
    return run_line_parts::csv_row(line, row) ? LineScan::Row : LineScan::Full;
}

}  // namespace tarvelin
