#include "export/map_svg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "common/json_text.h"
#include "common/utf8.h"

namespace tarvelin {
namespace {

// A coordinate with one decimal, independent of the locale, as std::to_chars rounds it (by the
// exact binary value). A map has tens of thousands of them: away from a tie, and within the
// map's range, the tenths are the scaled value rounded; only the rest goes the general way.
// Written at `to`, which has room for NUMBER_ROOM characters; gives the end.
constexpr std::size_t NUMBER_ROOM = 32;
char* number_chars(char* to, double value) {
    const double scaled = value * 10.0;
    const double nearest = std::nearbyint(scaled);
    if (std::fabs(scaled) < 1e6 && std::fabs(std::fabs(scaled - nearest) - 0.5) > 1e-6) {
        const auto tenths = static_cast<std::uint64_t>(std::fabs(nearest));
        char* end = to;
        if (std::signbit(value)) *end++ = '-';
        end = std::to_chars(end, to + NUMBER_ROOM - 2, tenths / 10).ptr;
        *end++ = '.';
        *end++ = static_cast<char>('0' + tenths % 10);
        return end;
    }
    return std::to_chars(to, to + NUMBER_ROOM, value, std::chars_format::fixed, 1).ptr;
}

void append_number(std::string& out, double value) {
    char text[NUMBER_ROOM];
    out.append(text, number_chars(text, value));
}

std::string number(double value) {
    std::string out;
    append_number(out, value);
    return out;
}

// Text for XML character data and attribute values: the five special characters escaped,
// and the characters XML 1.0 cannot hold (C0 controls other than tab, LF and CR; U+FFFE,
// U+FFFF) replaced by U+FFFD.
std::string xml_text(std::string_view raw) {
    // Decoding comes first, so that the byte comparisons below work on well-formed UTF-8.
    const std::string text = decode_utf8_lossy(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Each `continue` goes on with the for loop, not just out of the switch, so an escaped
        // character is not appended a second time.
        switch (c) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += "&quot;";
                continue;
            case '\'':
                out += "&apos;";
                continue;
            default:
                break;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            out += REPLACEMENT_CHAR;
        } else if (c == 0xEF && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
                    static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
            out += REPLACEMENT_CHAR;
            // U+FFFE and U+FFFF take three bytes, EF BF BE and EF BF BF; with the loop's own step
            // this passes all three.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void append_count(std::string& out, std::size_t count) {
    char digits[24] = {};  // set: gcc cannot see that to_chars writes what is appended
    out.append(digits, std::to_chars(digits, digits + sizeof digits, count).ptr);
}

void append_as_text(std::string& out, std::string_view asn, std::string_view org) {
    if (asn.empty()) return;
    out += "AS";
    out += asn;
    if (!org.empty()) {
        out += ' ';
        out += org;
    }
}

std::string as_text(std::string_view asn, std::string_view org) {
    std::string out;
    append_as_text(out, asn, org);
    return out;
}

void append_addresses(std::string& out, std::size_t count) {
    append_count(out, count);
    out += count == 1 ? " address" : " addresses";
}

std::string addresses(std::size_t count) {
    std::string out;
    append_addresses(out, count);
    return out;
}

// Appends the path's d attribute with its leading space, so the caller must still have the tag
// open. Each ring becomes a closed subpath of its own, which lets one element hold a country with
// several islands.
void append_outline_path(std::string& out, const OutlineCountry& country, const MapFrame& frame) {
    out += " d=\"";
    for (std::uint32_t r = 0; r < country.ring_count; ++r) {
        bool first = true;
        for (const OutlinePoint& p : outline_ring(country, r)) {
            out += first ? 'M' : 'L';
            first = false;
            // Outline points are in hundredths of a degree: 1234 is 12.34 degrees.
            append_number(out, frame.x(p.lon / 100.0));
            out += ' ';
            append_number(out, frame.y(p.lat / 100.0));
        }
        out += 'Z';
    }
    out += '"';
}

// Draws in the strip below the map. Its lowest baseline is top + 38, that is frame.height + 48,
// which stays within MAP_LEGEND_HEIGHT; a further row would need a larger height.
void append_legend(std::string& out, const BatchSummary& summary, const MapFrame& frame) {
    std::size_t max_count = 0;
    for (const MapCountry& c : summary.countries) max_count = std::max(max_count, c.count);
    const double top = frame.height + 10.0;
    out += "<g id=\"legend\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"11\" fill=\"" +
           MAP_TEXT.hex() + "\">\n";
    out += "<defs><linearGradient id=\"shade\">";
    for (int i = 0; i <= 4; ++i) {
        // Evenly spaced on the log scale of the shading.
        const double t = i / 4.0;
        // Stop i stands for the count max_count^(i/4): with a maximum of 100 the stops are 1, 3,
        // 10, 32 and 100. The inner max keeps the base at 1 for a batch without counted countries.
        const auto count = static_cast<std::size_t>(
            std::lround(std::pow(static_cast<double>(std::max<std::size_t>(max_count, 1)), t)));
        // Uses the map's own shading function, so the gradient follows any change made there.
        out += "<stop offset=\"" + number(t * 100.0) + "%\" stop-color=\"" +
               country_shade(std::max<std::size_t>(count, 1), max_count).hex() + "\"/>";
    }
    out += "</linearGradient></defs>\n";
    out +=
        "<text x=\"10\" y=\"" + number(top + 11) + "\">Addresses per country (log scale)</text>\n";
    out += "<rect x=\"10\" y=\"" + number(top + 16) +
           "\" width=\"200\" height=\"10\" fill=\"url(#shade)\"/>\n";
    out += "<text x=\"10\" y=\"" + number(top + 38) + "\">1</text>\n";
    out += "<text x=\"210\" y=\"" + number(top + 38) + "\" text-anchor=\"end\">" +
           std::to_string(std::max<std::size_t>(max_count, 1)) + "</text>\n";
    // x is the left edge of the next key: the ratings stand at 260, 340 and 420, the neutral dot
    // at 500 and the hollow one at 630.
    double x = 260.0;
    out += "<text x=\"" + number(x) + "\" y=\"" + number(top + 11) +
           "\">Worst confidence rating at a place</text>\n";
    for (std::string_view rating : {"LOW", "MEDIUM", "HIGH"}) {
        out += "<circle cx=\"" + number(x + 5) + "\" cy=\"" + number(top + 25) +
               "\" r=\"5\" fill=\"" + rating_colour(rating).hex() + "\"/>";
        out += "<text x=\"" + number(x + 14) + "\" y=\"" + number(top + 29) + "\">" +
               std::string(rating) + "</text>\n";
        x += 80.0;
    }
    // A place without registry data has no verdict: the neutral colour.
    out += "<circle cx=\"" + number(x + 5) + "\" cy=\"" + number(top + 25) + "\" r=\"5\" fill=\"" +
           rating_colour("").hex() + "\"/>";
    out += "<text x=\"" + number(x + 14) + "\" y=\"" + number(top + 29) +
           "\">no registry data</text>\n";
    x += 130.0;
    // Hollow, like the country-only dots on the map.
    out += "<circle cx=\"" + number(x + 5) + "\" cy=\"" + number(top + 25) +
           "\" r=\"4.5\" fill=\"none\" stroke=\"" + MAP_TEXT.hex() + "\" stroke-width=\"1.5\"/>";
    out +=
        "<text x=\"" + number(x + 14) + "\" y=\"" + number(top + 29) + "\">country only</text>\n";
    out += "</g>\n";
}

}  // namespace

// Gives, for example, "Germany (DE): 3 addresses; top AS64500 Example". The result is not escaped,
// so a caller writing XML must do that.
std::string country_tooltip(std::string_view code, std::string_view name, std::size_t count,
                            std::string_view top_asn, std::string_view top_asn_org) {
    std::string out(name);
    out += " (";
    out += code;
    out += ")";
    // A country without addresses shows its name and code alone.
    if (count == 0) return out;
    out += ": " + addresses(count);
    const std::string as = as_text(top_asn, top_asn_org);
    if (!as.empty()) out += "; top " + as;
    return out;
}

namespace {

void append_dot_tooltip(std::string& out, const MapDot& dot) {
    // A country's stand-in point is no place of its own: the tooltip says so first.
    append_float_text(out, dot.where.lat);
    out += ", ";
    append_float_text(out, dot.where.lon);
    out += dot.country_only ? " (country only): " : ": ";
    append_addresses(out, dot.count);
    if (!dot.worst_rating.empty()) {
        out += "; worst rating ";
        out += dot.worst_rating;
    }
    if (!dot.top_asn.empty()) {
        out += "; top ";
        append_as_text(out, dot.top_asn, dot.top_asn_org);
    }
}

// True when xml_text gives `text` as it is: printable ASCII without the five special characters.
bool plain_xml(std::string_view text) {
    for (const char c : text) {
        if (c < ' ' || c > '~' || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') {
            return false;
        }
    }
    return true;
}

// The dots' circles, written straight into `out`: a map holds tens of thousands of them.
void append_dots(std::string& out, const BatchSummary& summary, const MapFrame& frame) {
    std::size_t max_dot = 0;
    for (const MapDot& d : summary.dots) max_dot = std::max(max_dot, d.count);
    // Nearly every dot has one of a few ratings: the colour's text is made when it changes.
    const std::string* rating = nullptr;
    std::string colour;
    std::string tooltip;
    for (const MapDot& dot : summary.dots) {  // most first, so the small ones lie on top
        if (rating == nullptr || dot.worst_rating != *rating) {
            rating = &dot.worst_rating;
            colour = rating_colour(*rating).hex();
        }
        // The circle up to its title, put together on the stack and appended at once: every
        // piece of it has a known longest length.
        char head[512];
        char* at = head;
        const auto put = [&at](std::string_view piece) {
            std::memcpy(at, piece.data(), piece.size());
            at += piece.size();
        };
        put("<circle class=\"dot\" cx=\"");
        at = number_chars(at, frame.x(dot.where.lon));
        put("\" cy=\"");
        at = number_chars(at, frame.y(dot.where.lat));
        put("\" r=\"");
        at = number_chars(at, dot_radius(dot.count, max_dot));
        put("\" data-count=\"");
        at = std::to_chars(at, at + 24, dot.count).ptr;
        if (dot.country_only) {
            put("\" fill=\"none\" stroke=\"");
            put(colour);
            put("\" stroke-width=\"1.5");
        } else {
            put("\" fill=\"");
            put(colour);
        }
        put("\"><title>");
        out.append(head, at);
        if (dot.top_asn.empty() && dot.top_asn_org.empty() && plain_xml(dot.worst_rating)) {
            // Numbers and plain words only: nothing to escape.
            append_dot_tooltip(out, dot);
        } else {
            tooltip.clear();
            append_dot_tooltip(tooltip, dot);
            if (plain_xml(tooltip)) {
                out += tooltip;
            } else {
                out += xml_text(tooltip);
            }
        }
        out += "</title></circle>\n";
    }
}

}  // namespace

std::string dot_tooltip(const MapDot& dot) {
    std::string out;
    append_dot_tooltip(out, dot);
    return out;
}

std::string world_map_svg(const BatchSummary& summary, const MapFrame& frame) {
    std::unordered_map<std::string_view, const MapCountry*> by_code;
    std::size_t max_country = 0;
    for (const MapCountry& c : summary.countries) {
        by_code.emplace(c.code, &c);
        max_country = std::max(max_country, c.count);
    }
    const double total_height = frame.height + MAP_LEGEND_HEIGHT;
    std::string out;
    out.reserve(200000 + summary.dots.size() * 160);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(frame.width) +
           "\" height=\"" + number(total_height) + "\" viewBox=\"0 0 " + number(frame.width) + " " +
           number(total_height) + "\">\n";
    out += "<title>" +
           xml_text("Batch map: " + addresses(summary.addresses) + ", " +
                    std::to_string(summary.located) + " located") +
           "</title>\n";
    out += "<rect id=\"sea\" x=\"0\" y=\"0\" width=\"" + number(frame.width) + "\" height=\"" +
           number(total_height) + "\" fill=\"" + MAP_SEA.hex() + "\"/>\n";

    out += "<g id=\"countries\" stroke=\"" + MAP_BORDER.hex() +
           "\" stroke-width=\"0.5\" stroke-linejoin=\"round\">\n";
    for (const OutlineCountry& country : world_countries()) {
        const auto it = by_code.find(country.code);
        const MapCountry* counted = it == by_code.end() ? nullptr : it->second;
        const std::size_t count = counted == nullptr ? 0 : counted->count;
        out += "<path class=\"country\" data-code=\"";
        out += country.code;
        out += "\" data-count=\"" + std::to_string(count) + "\" fill=\"" +
               country_shade(count, max_country).hex() + "\"";
        append_outline_path(out, country, frame);
        out += "><title>" +
               xml_text(country_tooltip(country.code, country.name, count,
                                        counted ? counted->top_asn : "",
                                        counted ? counted->top_asn_org : "")) +
               "</title></path>\n";
    }
    out += "</g>\n";

    out += "<g id=\"dots\" stroke=\"#0b101a\" stroke-width=\"0.6\" fill-opacity=\"0.85\">\n";
    append_dots(out, summary, frame);
    out += "</g>\n";

    if (summary.located == 0) {
        out += "<text id=\"no-location\" x=\"" + number(frame.width / 2) + "\" y=\"" +
               number(frame.height / 2) +
               "\" text-anchor=\"middle\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"16\" "
               "fill=\"" +
               MAP_TEXT.hex() + "\">" + xml_text(NO_LOCATED_TEXT) + "</text>\n";
    }
    append_legend(out, summary, frame);
    out += "</svg>\n";
    return out;
}

}  // namespace tarvelin
