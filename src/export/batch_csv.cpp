#include "export/batch_csv.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/json_text.h"

namespace tarvelin {
namespace {

// Keep passes commas through unchanged, so it suits only values that hold none; in unquoted text
// each extra comma would shift the columns after it.
enum class Commas { Keep, ToBlank };

// Line breaks always become blanks, commas where the column says so.
bool becomes_blank(char c, Commas commas) {
    return c == '\n' || c == '\r' || (c == ',' && commas == Commas::ToBlank);
}

// Each byte as a field of the column holds it: becomes_blank, looked up.
const std::array<char, 256>& written_as(Commas commas) {
    static const auto table = [](Commas column) {
        std::array<char, 256> out{};
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto c = static_cast<char>(i);
            out[i] = becomes_blank(c, column) ? ' ' : c;
        }
        return out;
    };
    static const std::array<char, 256> keep = table(Commas::Keep);
    static const std::array<char, 256> to_blank = table(Commas::ToBlank);
    return commas == Commas::Keep ? keep : to_blank;
}

// Appends one field. Most fields hold nothing that becomes a blank and are appended whole.
void append_field(std::string& out, std::string_view value, Commas commas) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (becomes_blank(value[i], commas)) {
            out.append(value.data() + from, i - from);
            out += ' ';
            from = i + 1;
        }
    }
    out.append(value.data() + from, value.size() - from);
}

// The separator goes before every value but the first, so an empty list adds nothing. With
// ToBlank, the values "a,b" and "c" become "a b;c".
void append_joined(std::string& out, const std::vector<std::string>& values, Commas commas) {
    bool first = true;
    for (const auto& v : values) {
        if (!first) out += ';';
        first = false;
        append_field(out, v, commas);
    }
}

}  // namespace

BatchRow make_batch_row(std::string_view ip, const AnalysisResult& analysis,
                        const ValueTree& rdap_summary) {
    return make_batch_row(ip, analysis, registry_fields(rdap_summary));
}

BatchRow make_batch_row(std::string_view ip, const AnalysisResult& analysis,
                        const RegistryFields& registry) {
    BatchRow row;
    row.ip = std::string(ip);
    row.geo_country = analysis.confidence.geo_country;
    if (analysis.summary.asn && *analysis.summary.asn != 0) {
        row.asn = *analysis.summary.asn;
    } else {
        row.asn = std::string();
    }
    row.asn_org = analysis.summary.asn_org;
    for (char& c : row.asn_org) {
        if (c == ',') c = ' ';
    }
    row.asn_country = analysis.confidence.asn_country;
    row.rir_country = analysis.confidence.rir_country;
    row.best_cidr = registry.best_cidr;
    return row;
}

namespace {

// The text form of a confidence score (float_text). A score is rounded to three places within
// [0, 1], so its text is one of a table made once; any other value is formatted into `spare`.
std::string_view score_text(double score, std::string& spare) {
    static const std::array<std::string, 1001> TEXTS = [] {
        std::array<std::string, 1001> out;
        for (std::size_t k = 0; k < out.size(); ++k) {
            out[k] = float_text(static_cast<double>(k) / 1000.0);
        }
        return out;
    }();
    const double scaled = score * 1000.0;
    if (scaled >= 0.0 && scaled <= 1000.0) {
        const auto k = static_cast<std::size_t>(std::lround(scaled));
        if (std::bit_cast<std::uint64_t>(score) ==
            std::bit_cast<std::uint64_t>(static_cast<double>(k) / 1000.0)) {
            return TEXTS[k];
        }
    }
    spare = float_text(score);
    return spare;
}

// Calls `field(value, commas)` for each of the 15 columns of the IP CSV, in order.
template <typename Field>
void visit_ip_csv_fields(const BatchRow& row, const GeoFields& geo, const AnalysisResult& analysis,
                         Field&& field) {
    field(row.ip, Commas::Keep);
    field(row.geo_country, Commas::Keep);
    field(geo.subdivision_iso.text(), Commas::ToBlank);
    field(geo.city.text(), Commas::ToBlank);
    field(geo.latitude.text(), Commas::Keep);
    field(geo.longitude.text(), Commas::Keep);
    field(geo.time_zone.text(), Commas::ToBlank);
    if (const auto* n = std::get_if<std::int64_t>(&row.asn)) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *n).ptr;
        field(std::string_view(digits, static_cast<std::size_t>(end - digits)), Commas::Keep);
    } else if (const auto* s = std::get_if<std::string>(&row.asn)) {
        field(*s, Commas::Keep);
    } else {
        field(std::string_view(), Commas::Keep);
    }
    field(row.asn_org, Commas::ToBlank);
    field(row.asn_country, Commas::Keep);
    field(row.rir_country, Commas::Keep);
    field(row.best_cidr, Commas::Keep);
    std::string spare;
    field(score_text(analysis.confidence.score, spare), Commas::Keep);
    field(analysis.confidence.rating, Commas::Keep);
    if (analysis.tor_flags.empty()) {
        field(std::string_view(), Commas::Keep);
    } else {
        std::string flags;
        append_joined(flags, analysis.tor_flags, Commas::ToBlank);
        field(flags, Commas::Keep);
    }
}

}  // namespace

void append_ip_csv_line(std::string& out, const BatchRow& row, const ValueTree& geo,
                        const AnalysisResult& analysis) {
    append_ip_csv_line(out, row, geo_fields(geo), analysis);
}

namespace {

// One IP CSV line put together on the stack and appended at once: a long run writes millions
// of short fields. Each field is copied whole and looked over as it is copied, a word at a
// time; the rare field with a byte that becomes a blank is mended in place (a blank takes the
// place of one byte). A line too long for the buffer goes on in the output itself.
class LineBuffer {
  public:
    explicit LineBuffer(std::string& out) : _out(out) {}

    void field(std::string_view value, Commas commas) {
        if (_spilled || _size + value.size() + 1 > ROOM) {
            spill(value, commas);
        } else {
            char* at = _line + _size;
            if (_fields != 0) *at++ = ',';
            if (!copy_clean(at, value, commas)) mend(at, value.size(), commas);
            _size = static_cast<std::size_t>(at - _line) + value.size();
        }
        ++_fields;
    }

    // The line so far and its LF, appended to the output.
    void finish() {
        if (!_spilled) _out.append(_line, _size);
        _out += '\n';
    }

  private:
    static constexpr std::size_t ROOM = 512;

    // True when no byte of `word` lies below `bound`: subtracting `bound` from every byte
    // borrows into a clear top bit exactly then. (',' is 44, CR 13, LF 10.)
    template <typename Word>
    static bool none_below(Word word, Word bound) {
        constexpr Word ONES = static_cast<Word>(0x0101010101010101u);
        constexpr Word TOPS = static_cast<Word>(0x8080808080808080u);
        return static_cast<Word>((word - ONES * bound) & ~word & TOPS) == 0;
    }

    // Copies `value` to `to` and tells whether none of its bytes can become a blank in the
    // column (every ',', CR and LF lies below the column's bound). Most fields are a few bytes
    // long: copied inline by two words (or half- or quarter-words) that may overlap, each read
    // within the field and looked over as it passes, rather than by a call.
    static bool copy_clean(char* to, std::string_view value, Commas commas) {
        const unsigned bound = commas == Commas::Keep ? '\r' + 1 : ',' + 1;
        const char* from = value.data();
        const std::size_t n = value.size();
        const auto pair = [&](auto word) {
            using Word = decltype(word);
            Word last = 0;
            std::memcpy(&word, from, sizeof word);
            std::memcpy(&last, from + n - sizeof word, sizeof word);
            std::memcpy(to, &word, sizeof word);
            std::memcpy(to + n - sizeof word, &last, sizeof word);
            return none_below<Word>(word, static_cast<Word>(bound)) &&
                   none_below<Word>(last, static_cast<Word>(bound));
        };
        if (n >= 8 && n <= 16) return pair(std::uint64_t{0});
        if (n >= 4 && n < 8) return pair(std::uint32_t{0});
        if (n >= 2 && n < 4) return pair(std::uint16_t{0});
        if (n == 1) {
            *to = *from;
            return static_cast<unsigned char>(*from) >= bound;
        }
        if (n == 0) return true;
        std::memcpy(to, from, n);
        bool clean = true;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, from + i, 8);
            clean = clean && none_below<std::uint64_t>(word, bound);
        }
        std::uint64_t last = 0;
        std::memcpy(&last, from + n - 8, 8);
        return clean && none_below<std::uint64_t>(last, bound);
    }

    [[gnu::noinline]] static void mend(char* at, std::size_t size, Commas commas) {
        const std::array<char, 256>& as_written = written_as(commas);
        for (std::size_t i = 0; i < size; ++i)
            at[i] = as_written[static_cast<unsigned char>(at[i])];
    }

    // The line so far to the output, and this field and every later one after it.
    [[gnu::noinline]] void spill(std::string_view value, Commas commas) {
        if (!_spilled) {
            _out.append(_line, _size);
            _spilled = true;
        }
        if (_fields != 0) _out += ',';
        append_field(_out, value, commas);
    }

    std::string& _out;
    char _line[ROOM];
    std::size_t _size = 0;
    std::size_t _fields = 0;
    bool _spilled = false;
};

}  // namespace

void append_ip_csv_line(std::string& out, const BatchRow& row, const GeoFields& geo,
                        const AnalysisResult& analysis) {
    LineBuffer line(out);
    visit_ip_csv_fields(row, geo, analysis, [&line](std::string_view value, Commas commas) {
        line.field(value, commas);
    });
    line.finish();
}

std::vector<std::string> ip_csv_values(const BatchRow& row, const ValueTree& geo,
                                       const AnalysisResult& analysis) {
    return ip_csv_values(row, geo_fields(geo), analysis);
}

std::vector<std::string> ip_csv_values(const BatchRow& row, const GeoFields& geo,
                                       const AnalysisResult& analysis) {
    std::vector<std::string> values;
    values.reserve(IP_CSV_COLUMNS);
    visit_ip_csv_fields(row, geo, analysis, [&](std::string_view value, Commas commas) {
        append_field(values.emplace_back(), value, commas);
    });
    return values;
}

std::string cluster_csv(const std::vector<AsnCluster>& clusters) {
    std::string out(CLUSTER_CSV_HEADER);
    out += '\n';
    for (const auto& cl : clusters) {
        // The order of these writes must match CLUSTER_CSV_HEADER; nothing checks it.
        append_field(out, cl.asn, Commas::Keep);
        out += ',';
        append_field(out, cl.asn_org, Commas::ToBlank);
        out += ',';
        out += std::to_string(cl.ip_count);
        out += ',';
        out += std::to_string(cl.distinct_geo_countries);
        out += ',';
        out += std::to_string(cl.distinct_asn_countries);
        out += ',';
        out += std::to_string(cl.distinct_rir_countries);
        out += ',';
        append_joined(out, cl.flags, Commas::Keep);
        out += ',';
        append_joined(out, cl.cidrs, Commas::Keep);
        out += ',';
        append_joined(out, cl.sample_ips, Commas::Keep);
        out += '\n';
    }
    return out;
}

std::vector<std::vector<std::string>> split_csv_lines(std::string_view csv, std::size_t max_lines) {
    std::vector<std::vector<std::string>> lines;
    while (!csv.empty() && lines.size() < max_lines) {
        const std::size_t end = csv.find('\n');
        const std::string_view line = csv.substr(0, end);
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = line.find(',', from);
            // Without a further comma the count is huge and substr cuts it to the rest of the
            // line. "a,,b" gives "a", "" and "b"; an empty line gives one empty field.
            fields.emplace_back(line.substr(from, comma - from));
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        lines.push_back(std::move(fields));
        // The npos case is handled apart because npos + 1 wraps to 0, which would remove nothing
        // and read the same line again.
        csv.remove_prefix(end == std::string_view::npos ? csv.size() : end + 1);
    }
    return lines;
}

}  // namespace tarvelin
