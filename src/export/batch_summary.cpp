/*
 * Counts the rows of a batch as they arrive and turns the counts into a summary, map data, plain
 * text and tree values. add() numbers ASes, countries and places in the order first seen, and the
 * pair tables refer to them by those numbers. Located rows pass through a waiting block, so
 * finish(), merge() and to_value() call settle() before they read the dots. merge() translates the
 * later builder's numbers into its own, while to_value() and from_value() carry the state as lists
 * whose positions are the numbers. finish() sorts copies and turns numbers into names, so the
 * numbering stays as it was and counting can go on.
 */
#include "export/batch_summary.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "analysis_engine/analysis_result.h"
#include "common/utf8.h"
#include "export/dot_table.h"
#include "export/flat_map.h"
#include "export/world_map.h"

namespace tarvelin {
namespace {

// Stands for "no AS" where an AS index is expected. As the largest value it also loses each tie in
// top_asn_per_place, where the lower index wins.
constexpr std::uint32_t NO_ASN = UINT32_MAX;

// Ratings from worst to best; the index is the rank a dot keeps (lower is worse).
constexpr std::array<std::string_view, 3> RATINGS_WORST_FIRST{RATING_LOW, RATING_MEDIUM,
                                                              RATING_HIGH};
// One past the last rank, so std::min lets any real rank replace it. It is also the value a new
// dot's `worst` starts from.
constexpr std::uint8_t NO_RATING = 3;
// rating_rank() tells the ratings apart by length before it compares any letters, so two of equal
// length would break its switch.
static_assert(RATING_LOW.size() != RATING_MEDIUM.size() &&
              RATING_LOW.size() != RATING_HIGH.size() &&
              RATING_MEDIUM.size() != RATING_HIGH.size());

// Ties the literal ranks returned by rating_rank() to the positions in this array, since finish()
// uses a dot's rank as an index into it.
static_assert(RATINGS_WORST_FIRST[0] == RATING_LOW && RATINGS_WORST_FIRST[1] == RATING_MEDIUM &&
              RATINGS_WORST_FIRST[2] == RATING_HIGH);

// The rank of a rating, 0 for the worst to 2 for the best. Any other text, the empty one included,
// gives NO_RATING, so callers check for that before they use the rank as an index.
std::uint8_t rating_rank(std::string_view rating) {
    // The three ratings differ in length: one comparison of known length at most.
    const auto is = [rating](std::string_view known) {
        // Reads known.size() bytes from both texts, so it may be called only once the sizes are
        // known to be equal, as each case below ensures.
        return std::memcmp(rating.data(), known.data(), known.size()) == 0;
    };
    switch (rating.size()) {
        case RATING_LOW.size():
            return is(RATING_LOW) ? 0 : NO_RATING;
        case RATING_MEDIUM.size():
            return is(RATING_MEDIUM) ? 1 : NO_RATING;
        case RATING_HIGH.size():
            return is(RATING_HIGH) ? 2 : NO_RATING;
        default:
            return NO_RATING;
    }
}

struct AsnEntry {
    std::string key;  // the AS number's text
    std::string org;  // the first organisation seen for it
    std::size_t count = 0;
};

// A count under a text key, used for countries and for exit flags. For countries the position in
// the list is the number the pair tables use.
struct KeyCount {
    std::string key;
    std::size_t count = 0;
};

// Passes the key through without mixing: pair keys that differ only in their place give hashes
// that differ only in the upper 32 bits.
struct NumberHash {
    std::uint64_t operator()(std::uint64_t k) const { return k; }
};

// `is_transparent`, together with std::equal_to<>, lets the maps be searched with a string_view,
// so looking up a known key builds no std::string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>()(text);
    }
};

// Counts of (place, AS) pairs, the place being a country or a dot index.
using PairCounts = export_detail::FlatMap<std::uint64_t, std::size_t, NumberHash>;

// Packs the place into the upper 32 bits and the AS into the lower: place 2 and AS 5 give 2 * 2^32
// + 5 = 8589934597. The cast must come before the shift, as shifting a 32-bit value by 32 is
// undefined. Sorting such keys orders them by place, then by AS.
std::uint64_t pair_key(std::uint32_t place, std::uint32_t asn) {
    return (static_cast<std::uint64_t>(place) << 32) | asn;
}

// For each place, the AS with the most addresses there; ties go to the AS seen first.
std::vector<std::uint32_t> top_asn_per_place(const PairCounts& pairs, std::size_t places) {
    // A place with no pair in the table keeps NO_ASN, which callers must check before they use the
    // entry as an index.
    std::vector<std::uint32_t> top(places, NO_ASN);
    std::vector<std::size_t> best(places, 0);
    for (const auto& [key, count] : pairs) {
        const auto place = static_cast<std::uint32_t>(key >> 32);
        const auto asn = static_cast<std::uint32_t>(key & 0xFFFFFFFFU);
        // The result doesn't depend on the order in which the table is walked: with AS 4 and AS 1
        // both at 3 addresses, AS 1 wins whichever comes first. Indexes follow the first sighting
        // in the whole run, so "first" means first in the list, not first at this place.
        if (count > best[place] || (count == best[place] && asn < top[place])) {
            best[place] = count;
            top[place] = asn;
        }
    }
    return top;
}

// Sorted by count, most first; ties keep first-seen order.
template <typename T>
void sort_by_count(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const T& a, const T& b) { return a.count > b.count; });
}

// The numbers of the dots, most addresses first; ties in the order first seen, as
// sort_by_count leaves them. A long run has tens of thousands of dots, nearly all of them with
// few addresses: those are sorted by counting, the few with many by comparing.
std::vector<std::uint32_t> dots_by_count(const export_detail::DotTable& dots) {
    const std::size_t n = dots.size();
    // The limit bounds the counting table below at 4n + 66 entries, however large a single count
    // is. One dot with a million addresses among ten would otherwise ask for a million slots.
    const std::uint64_t few = 4 * std::uint64_t{n} + 64;  // counts sorted by counting
    std::vector<std::uint32_t> order;
    order.reserve(n);
    std::uint64_t most = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t count = dots[i].count;
        // Dots above the limit go in by rising number, which lets the stable sort below keep ties
        // in first-seen order. `most` is the largest count among the others.
        if (count > few) {
            order.push_back(static_cast<std::uint32_t>(i));
        } else {
            most = std::max(most, count);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&dots](std::uint32_t a, std::uint32_t b) {
        return dots[a].count > dots[b].count;
    });
    // Where the dots of each count start, from the most down, after the dots with many.
    std::vector<std::size_t> start(static_cast<std::size_t>(most) + 2, 0);
    // The counted dots begin right after those sorted by comparing.
    start[0] = order.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Each dot is tallied one slot after its own, so that the running sum leaves in every slot
        // the position where its count begins. With counts 5, 2, 5, 1, `most` is 5 and the slots
        // become 0, 2, 2, 2, 3, 4, 4: the fives start at 0, the two at 2 and the one at 3.
        if (dots[i].count <= few) ++start[static_cast<std::size_t>(most - dots[i].count) + 1];
    }
    for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
    // Grows the vector to its full length; the dots already sorted keep their places at the front.
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (dots[i].count <= few) {
            // The slot moves on after each use, so dots of equal count land side by side by rising
            // number. The counts 5, 2, 5, 1 give the order 0, 2, 1, 3.
            order[start[static_cast<std::size_t>(most - dots[i].count)]++] =
                static_cast<std::uint32_t>(i);
        }
    }
    return order;
}

// Registry texts may hold terminal control sequences: every control character becomes a
// blank before a text reaches a terminal.
std::string printable(std::string_view text) {
    std::string out = decode_utf8_lossy(text);
    std::string clean;
    clean.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c == 0x7F) {
            clean += ' ';
        } else if (c == 0xC2 && i + 1 < out.size() &&
                   static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
            clean += ' ';  // C1 controls, U+0080..U+009F
            // Skips the second byte of the pair, so that U+009B, stored as C2 9B, becomes one
            // blank and leaves no stray continuation byte behind.
            ++i;
        } else {
            clean += static_cast<char>(c);
        }
    }
    return clean;
}

// `text` cut or padded with blanks to `width` code points.
std::string fit(std::string_view text, std::size_t width) {
    std::string out = truncate_code_points(text, width);
    const std::size_t n = count_code_points(out);
    if (n < width) out.append(width - n, ' ');
    return out;
}

// Pads on the left and cuts nothing: a number wider than its column pushes the rest of the line
// along instead of losing digits. Width is counted in bytes, which suits the digits and
// percentages passed here.
std::string right(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// A share with one decimal: 1 of 3 gives "33.3%". A total of zero gives "0.0%" and avoids the
// division.
std::string share_text(std::size_t count, std::size_t total) {
    char text[16];
    std::snprintf(
        text, sizeof text, "%.1f%%",
        total == 0 ? 0.0 : 100.0 * static_cast<double>(count) / static_cast<double>(total));
    return text;
}

// A bar of `width` cells at full scale, in eighths of a cell.
std::string bar(std::size_t count, std::size_t full, std::size_t width) {
    static constexpr std::array<std::string_view, 8> PARTS{"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
    if (full == 0 || count == 0) return {};
    // With count 5, full 16 and width 30 this is 5 / 16 * 30 * 8 = 75 eighths: nine whole cells
    // and a part of three eighths.
    const auto eighths = static_cast<std::size_t>(
        std::lround(static_cast<double>(count) / static_cast<double>(full) * width * 8.0));
    std::string out;
    for (std::size_t i = 0; i < eighths / 8; ++i) out += "█";
    out += PARTS[eighths % 8];
    if (out.empty()) out = PARTS[1];  // a count that rounds to nothing still shows
    return out;
}

// Label width in code points, and the cells of the longest bar in a list.
constexpr std::size_t LABEL_WIDTH = 36;
constexpr std::size_t BAR_WIDTH = 30;
// Limits the text form alone; the tree value of a summary holds all flagged clusters.
constexpr std::size_t CLUSTERS_SHOWN = 20;

// Writes one titled list. Shares are taken of `total` but bars of the largest count in the list,
// so counts 50 and 25 of 1000 show 5.0% with a bar of 30 cells and 2.5% with one of 15. With a key
// column the key takes 8 code points and a blank, which leaves 27 of the label width for the name.
void append_counts(std::string& out, std::string_view title, const std::vector<SummaryCount>& items,
                   std::size_t total, bool with_key_column) {
    out += title;
    out += '\n';
    if (items.empty()) {
        out += "  (none)\n";
        return;
    }
    std::size_t full = 0;
    for (const SummaryCount& item : items) full = std::max(full, item.count);
    for (const SummaryCount& item : items) {
        // The text is cleaned before fit() measures it, so the width is that of what is really
        // printed.
        std::string label = with_key_column
                                ? fit(printable(item.key), 8) + " " + printable(item.label)
                                : printable(item.key);
        out += "  ";
        out += fit(label, LABEL_WIDTH);
        out += right(std::to_string(item.count), 9);
        out += right(share_text(item.count, total), 8);
        out += "  ";
        out += bar(item.count, full, BAR_WIDTH);
        out += '\n';
    }
}

}  // namespace

// The running counts. An entry's position in `asns`, `countries` or `dots` is its number, and the
// index maps, pair tables and lookup shortcuts all hold such numbers. Entries are therefore added
// at the end and neither removed nor reordered; whoever needs another order sorts a copy.
struct BatchSummaryBuilder::State {
    std::size_t addresses = 0;
    std::size_t located = 0;
    std::size_t without_asn = 0;
    std::size_t without_country = 0;
    // Indexed by rating_rank(), worst first. Rows with no known rating are left out, so the sum
    // can be below `addresses`.
    std::array<std::size_t, 3> ratings{};

    std::vector<AsnEntry> asns;
    // From an AS key to its position in `asns`; the two grow together, and each key appears once
    // in both.
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> asn_index;

    std::vector<KeyCount> countries;
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> country_index;
    // Addresses per country and AS, for the rows that have both.
    PairCounts country_asns;

    // The dots by their place, in the order first seen.
    export_detail::DotTable dots;
    // Addresses per dot and AS, keyed by the dot's number. It is filled in count_dot(), so it lags
    // behind `country_asns` while rows are waiting.
    PairCounts dot_asns;

    // Located rows wait in a block before they reach their dots, counted together when the
    // block is full: a long run's dots are far more than the processor's caches hold, and in
    // a loop of their own the dots' slots are asked of memory WAIT_AHEAD rows ahead, many at
    // once, instead of one between the rows' own waits. Rows are counted in the order they
    // came, so the dots are numbered as if each were counted at once; settle() counts those
    // still waiting before anything reads the dots.
    struct WaitingDot {
        GeoPoint where;
        // Worked out once on arrival and used twice, for the prefetch and for the lookup.
        std::uint64_t hash = 0;
        std::uint32_t asn = NO_ASN;
        std::uint8_t rank = NO_RATING;
        bool registry_data = false;
        bool country_only = false;
    };
    static constexpr std::size_t WAITING_BLOCK = 1024;
    static constexpr std::size_t WAIT_AHEAD = 16;
    std::vector<WaitingDot> waiting;

    // Moves one waiting row into its dot, which is created on first sight with no rating yet.
    void count_dot(const WaitingDot& w) {
        export_detail::DotTable::Dot& dot = dots.at(w.where, w.hash, NO_RATING);
        ++dot.count;
        // Can go from true to false but not back: a single row that is not country-only clears it
        // for the dot.
        dot.country_only = dot.country_only && w.country_only;
        // A rating given without registry data leaves the dot's rating alone. A dot at rank 2
        // stays there after such a row of rank 0, and drops to 0 once a row with registry data
        // brings that rank.
        if (w.registry_data) dot.worst = std::min(dot.worst, w.rank);
        if (w.asn != NO_ASN) ++dot_asns[pair_key(dot.number, w.asn)];
    }

    void wait_for_dot(const GeoPoint& where, std::uint32_t asn, std::uint8_t rank,
                      bool registry_data, bool country_only) {
        // Emptying the block before the row is added keeps it at WAITING_BLOCK rows at most: the
        // 1025th located row first sends the 1024 before it to their dots.
        if (waiting.size() == WAITING_BLOCK) settle();
        // Reserves on the first located row, so a state that locates nothing takes no memory for
        // the block.
        if (waiting.capacity() == 0) waiting.reserve(WAITING_BLOCK);
        waiting.push_back({where, export_detail::DotTable::hash_of(where), asn, rank, registry_data,
                           country_only});
    }

    // Counts the waiting rows in arrival order and empties the block; with nothing waiting it
    // changes nothing. It has to run before any code reads `dots` or `dot_asns`.
    void settle() {
        const std::size_t n = waiting.size();
        // The first WAIT_AHEAD rows are asked for up front, and the loop below asks for the rest,
        // each row once. With 20 rows this covers 0 to 15, and rows 16 to 19 are asked for while 0
        // to 3 are counted.
        for (std::size_t i = 0; i < n && i < WAIT_AHEAD; ++i) dots.prefetch(waiting[i].hash);
        for (std::size_t i = 0; i < n; ++i) {
            if (i + WAIT_AHEAD < n) dots.prefetch(waiting[i + WAIT_AHEAD].hash);
            count_dot(waiting[i]);
        }
        // clear() keeps the capacity, so the next block needs no new allocation.
        waiting.clear();
    }

    std::vector<KeyCount> flags;  // few kinds: searched in order

    // The AS's index, keyed as the clusters key it: an AS number by its text form, a text as
    // it stands; NO_ASN for a row without one.
    // An AS number's index by the number itself, so that most rows skip its text.
    export_detail::FlatMap<std::uint64_t, std::uint32_t, NumberHash> asn_number_index;

    // Also counts the row towards its AS and may fill in the organisation, so it must be called
    // exactly once per row.
    std::uint32_t asn_of(const BatchRow& row) {
        // Most rows of a list without an ASN database: none, or an empty text.
        if (const auto* text = std::get_if<std::string>(&row.asn); text != nullptr) {
            if (text->empty()) return NO_ASN;
        } else if (std::holds_alternative<std::monostate>(row.asn)) {
            return NO_ASN;
        }
        return counted_asn(row);
    }

    // The counting half of asn_of(), for rows that may have an AS. A value that is neither a
    // number nor a text gives NO_ASN and counts nothing.
    std::uint32_t counted_asn(const BatchRow& row) {
        std::uint32_t index = NO_ASN;
        if (const auto* n = std::get_if<std::int64_t>(&row.asn)) {
            const auto [entry, added] =
                asn_number_index.try_emplace(static_cast<std::uint64_t>(*n), NO_ASN);
            // On first sight the number is looked up by its decimal text, so the number 64500 and
            // the text "64500" share one entry. This table is a shortcut to index_of() and nothing
            // more: merge() and from_value() leave it unfilled, and it stays right because an AS
            // keeps its index.
            if (added) {
                // Room for the longest 64-bit value, 19 digits and a sign, so to_chars cannot run
                // out of space.
                char buffer[24];
                const auto end = std::to_chars(buffer, buffer + sizeof buffer, *n).ptr;
                // index_of() doesn't touch asn_number_index, so `entry` still points at the new
                // slot when the result is stored.
                entry->second = index_of({buffer, static_cast<std::size_t>(end - buffer)});
            }
            index = entry->second;
        } else if (const auto* text = std::get_if<std::string>(&row.asn)) {
            if (!text->empty()) index = index_of(*text);
        }
        if (index == NO_ASN) return NO_ASN;
        AsnEntry& entry = asns[index];
        ++entry.count;
        // The first non-empty organisation stays. A later row may fill in a missing one but does
        // not replace it, and merge() follows the same rule.
        if (entry.org.empty() && !row.asn_org.empty()) entry.org = row.asn_org;
        return index;
    }

    // A two-letter code's country index by its letters, so that most rows skip the hashing.
    static constexpr std::uint32_t NO_COUNTRY = UINT32_MAX;
    // One slot for each pair of capital letters, 676 in all. Like asn_number_index it fills on use
    // and needs no care in merge() or from_value().
    std::array<std::uint32_t, 26 * 26> two_letter_index = filled(NO_COUNTRY);

    static std::array<std::uint32_t, 26 * 26> filled(std::uint32_t value) {
        std::array<std::uint32_t, 26 * 26> out;
        out.fill(value);
        return out;
    }

    // The index of the country `code` (not empty), added (with no addresses yet) when new.
    std::uint32_t country_of(const std::string& code) {
        const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
        std::uint32_t* known = nullptr;
        // The letter test keeps the slot number within 0 to 675. Any other code, such as one in
        // small letters, goes through the map and counts as a country of its own.
        if (code.size() == 2 && letter(code[0]) && letter(code[1])) {
            // "DE" gives 3 * 26 + 4 = 82.
            known = &two_letter_index[static_cast<std::size_t>(code[0] - 'A') * 26 +
                                      static_cast<std::size_t>(code[1] - 'A')];
            if (*known != NO_COUNTRY) return *known;
        }
        // The size is read before the entry is appended, so it is the position the new country is
        // about to take.
        const auto [it, added] =
            country_index.try_emplace(code, static_cast<std::uint32_t>(countries.size()));
        if (added) countries.push_back({code, 0});
        // Also reached when the country is in the map but not yet in the shortcut, as after a
        // merge or a read from a value.
        if (known != nullptr) *known = it->second;
        return it->second;
    }

    // The index of the AS keyed `key`, added (with no addresses yet) when new.
    std::uint32_t index_of(std::string_view key) {
        // Searches with the view first, so that a key string is built for new ASes alone.
        auto it = asn_index.find(key);
        if (it == asn_index.end()) {
            // The index must be taken from asns.size() before the push_back below, or it would
            // point one past the new entry.
            it = asn_index.emplace(std::string(key), static_cast<std::uint32_t>(asns.size())).first;
            asns.push_back({std::string(key), {}, 0});
        }
        return it->second;
    }
};

// The special members are defined here because destroying the owned State needs its complete type.
// A moved-from builder has no State, and the methods use it unchecked, so assign to such a builder
// before calling them.
BatchSummaryBuilder::BatchSummaryBuilder() : _state(std::make_unique<State>()) {}
BatchSummaryBuilder::~BatchSummaryBuilder() = default;
BatchSummaryBuilder::BatchSummaryBuilder(BatchSummaryBuilder&&) noexcept = default;
BatchSummaryBuilder& BatchSummaryBuilder::operator=(BatchSummaryBuilder&&) noexcept = default;

// Either a network prefix or a registry country is enough to count as registry data; both must be
// empty for this to be true.
bool lacks_registry_data(const BatchRow& row) {
    return row.best_cidr.empty() && row.rir_country.empty();
}

// Marks a rating that was given without registry data. An empty rating stays empty, so the note
// does not appear on its own.
std::string shown_rating(std::string_view rating, bool registry_data) {
    if (registry_data || rating.empty()) return std::string(rating);
    return std::string(rating) + " (no registry data)";
}

// Counts one row. Rows must come in list order, since the order of first sight decides the
// numbering, the ties and which organisation is kept.
void BatchSummaryBuilder::add(const BatchRow& row, const std::optional<GeoPoint>& where,
                              std::string_view rating, std::span<const std::string> tor_flags,
                              bool country_only) {
    State& s = *_state;
    ++s.addresses;
    // Must come first: both the country pair and the waiting dot below need the AS index.
    const std::uint32_t asn = s.asn_of(row);
    if (asn == NO_ASN) ++s.without_asn;

    if (row.geo_country.empty()) {
        ++s.without_country;
    } else {
        // country_of() adds a new country with a count of zero; the row itself is counted on the
        // next line.
        const std::uint32_t country = s.country_of(row.geo_country);
        ++s.countries[country].count;
        if (asn != NO_ASN) ++s.country_asns[pair_key(country, asn)];
    }

    const std::uint8_t rank = rating_rank(rating);
    if (rank != NO_RATING) ++s.ratings[rank];

    if (where) {
        ++s.located;
        // The row is in `located` from here on but reaches its dot only at the next settle().
        s.wait_for_dot(*where, asn, rank, !lacks_registry_data(row), country_only);
    }

    // Each occurrence counts, so a flag listed twice for one row adds two. A row with several
    // flags adds to several counts, and the flag shares can exceed 100% together.
    for (const std::string& flag : tor_flags) {
        auto it = std::find_if(s.flags.begin(), s.flags.end(),
                               [&flag](const KeyCount& k) { return k.key == flag; });
        if (it == s.flags.end()) {
            s.flags.push_back({flag, 1});
        } else {
            ++it->count;
        }
    }
}

// Builds the summary without using up the state, so rows may be added afterwards and finish()
// called again. The clusters come from the caller, as this builder counts none.
BatchSummary BatchSummaryBuilder::finish(const std::vector<AsnCluster>& clusters) const {
    // Without this, up to WAITING_BLOCK rows would be in `located` but missing from the map's
    // dots. The const method can do it because State sits behind a pointer, so even this call
    // changes shared data.
    _state->settle();  // changes no count, only when the waiting rows reach their dots
    const State& s = *_state;
    BatchSummary out;
    out.addresses = s.addresses;
    out.located = s.located;
    out.without_asn = s.without_asn;
    out.without_country = s.without_country;

    // A copy is sorted because the order of s.asns is the numbering that the pair tables and the
    // lookups below rely on.
    std::vector<AsnEntry> asns = s.asns;
    sort_by_count(asns);
    for (std::size_t i = 0; i < asns.size() && i < SUMMARY_TOP; ++i) {
        out.top_asns.push_back({asns[i].key, asns[i].org, asns[i].count});
    }

    std::vector<KeyCount> countries = s.countries;
    sort_by_count(countries);
    for (std::size_t i = 0; i < countries.size() && i < SUMMARY_TOP; ++i) {
        // The name is empty when country_name() doesn't know the code; the code itself is still
        // listed.
        out.top_countries.push_back(
            {countries[i].key, std::string(country_name(countries[i].key)), countries[i].count});
    }

    std::vector<KeyCount> flags = s.flags;
    sort_by_count(flags);
    for (const KeyCount& f : flags) out.tor_flags.push_back({f.key, {}, f.count});

    // Best first, the reverse of the rank order. All three are listed, even with a count of zero.
    for (std::string_view rating : {RATING_HIGH, RATING_MEDIUM, RATING_LOW}) {
        out.ratings.push_back({std::string(rating), {}, s.ratings[rating_rank(rating)]});
    }

    for (const AsnCluster& cluster : clusters) {
        if (!cluster.flags.empty()) out.flagged_clusters.push_back(cluster);
    }

    // Uses the state's own unsorted order, so country_top[i] belongs to s.countries[i].
    const std::vector<std::uint32_t> country_top =
        top_asn_per_place(s.country_asns, s.countries.size());
    for (std::size_t i = 0; i < s.countries.size(); ++i) {
        MapCountry c{s.countries[i].key, s.countries[i].count, {}, {}};
        // NO_ASN here means that no row of the country had an AS; its AS fields then stay empty.
        if (country_top[i] != NO_ASN) {
            c.top_asn = s.asns[country_top[i]].key;
            c.top_asn_org = s.asns[country_top[i]].org;
        }
        out.countries.push_back(std::move(c));
    }
    // Sorting waits until the AS names are filled in, because from here on a position no longer
    // matches a country's number. Unlike `top_countries`, this list holds all countries.
    sort_by_count(out.countries);

    const std::vector<std::uint32_t> dot_top = top_asn_per_place(s.dot_asns, s.dots.size());
    out.dots.reserve(s.dots.size());
    // `i` is the dot's number, not its rank, so it fits both s.dots and dot_top while the output
    // comes out sorted.
    for (const std::uint32_t i : dots_by_count(s.dots)) {
        const export_detail::DotTable::Dot& d = s.dots[i];
        // The rating text is empty for a dot none of whose rows had both registry data and a known
        // rating.
        MapDot dot{s.dots.where(i),
                   d.count,
                   d.worst == NO_RATING ? std::string() : std::string(RATINGS_WORST_FIRST[d.worst]),
                   {},
                   {},
                   d.country_only};
        if (dot_top[i] != NO_ASN) {
            dot.top_asn = s.asns[dot_top[i]].key;
            dot.top_asn_org = s.asns[dot_top[i]].org;
        }
        out.dots.push_back(std::move(dot));
    }
    return out;
}

// Appends the counts of the rows that follow this builder's own. The order matters: a.merge(b) and
// b.merge(a) can differ in ties and in which organisation is kept.
void BatchSummaryBuilder::merge(const BatchSummaryBuilder& later) {
    // This builder's waiting rows must have their dots before the later ones are added. Otherwise
    // the later dots would take lower numbers, and ties would come out differently from a single
    // run.
    _state->settle();
    later._state->settle();
    State& a = *_state;
    const State& b = *later._state;
    a.addresses += b.addresses;
    a.located += b.located;
    a.without_asn += b.without_asn;
    a.without_country += b.without_country;
    for (std::size_t i = 0; i < a.ratings.size(); ++i) a.ratings[i] += b.ratings[i];

    // b's numbering of ASes, countries and dots in a's, new ones after a's own.
    std::vector<std::uint32_t> asn_map(b.asns.size());
    // Walking b in its own order gives new ASes the numbers one run would give them. If a holds X,
    // Y and b holds Y, Z, then Z becomes number 2 and asn_map is 1, 2.
    for (std::size_t i = 0; i < b.asns.size(); ++i) {
        const AsnEntry& entry = b.asns[i];
        const auto [it, added] =
            a.asn_index.try_emplace(entry.key, static_cast<std::uint32_t>(a.asns.size()));
        if (added) a.asns.push_back({entry.key, {}, 0});
        AsnEntry& into = a.asns[it->second];
        into.count += entry.count;
        // Keeps a's organisation when it has one, since a's rows came first.
        if (into.org.empty()) into.org = entry.org;
        asn_map[i] = it->second;
    }
    std::vector<std::uint32_t> country_map(b.countries.size());
    for (std::size_t i = 0; i < b.countries.size(); ++i) {
        const auto [it, added] = a.country_index.try_emplace(
            b.countries[i].key, static_cast<std::uint32_t>(a.countries.size()));
        if (added) a.countries.push_back({b.countries[i].key, 0});
        a.countries[it->second].count += b.countries[i].count;
        country_map[i] = it->second;
    }
    std::vector<std::uint32_t> dot_map(b.dots.size());
    for (std::size_t i = 0; i < b.dots.size(); ++i) {
        const export_detail::DotTable::Dot& d = b.dots[i];
        // Finds the dot at the same place or adds one with no rating, so that the minimum below
        // simply takes over b's rating.
        export_detail::DotTable::Dot& into = a.dots.at(b.dots.where(i), NO_RATING);
        into.count += d.count;
        into.worst = std::min(into.worst, d.worst);
        into.country_only = into.country_only && d.country_only;
        dot_map[i] = into.number;
    }
    const auto merge_pairs = [&asn_map](PairCounts& into, const PairCounts& from,
                                        const std::vector<std::uint32_t>& place_map) {
        for (const auto& [key, count] : from) {
            const auto place = static_cast<std::uint32_t>(key >> 32);
            const auto asn = static_cast<std::uint32_t>(key & 0xFFFFFFFFU);
            // Adds rather than assigns, as a may already hold the pair. The walk order of the
            // table doesn't matter: sums are the same in any order, and the readers of these
            // tables settle ties by number or sort the keys.
            into[pair_key(place_map[place], asn_map[asn])] += count;
        }
    };
    // The pair tables come after all three maps are complete, because each key is translated
    // through the AS map and a place map.
    merge_pairs(a.country_asns, b.country_asns, country_map);
    merge_pairs(a.dot_asns, b.dot_asns, dot_map);
    for (const KeyCount& flag : b.flags) {
        auto it = std::find_if(a.flags.begin(), a.flags.end(),
                               [&flag](const KeyCount& k) { return k.key == flag.key; });
        if (it == a.flags.end()) {
            // New flags go to the end in b's order, which keeps ties in the order first seen.
            a.flags.push_back(flag);
        } else {
            it->count += flag.count;
        }
    }
}

namespace {

// A pair table as [[place, asn, count], ...], sorted so that equal counts give equal text.
ValueTree summary_pairs_value(const PairCounts& pairs) {
    std::vector<std::pair<std::uint64_t, std::size_t>> sorted(pairs.begin(), pairs.end());
    // Keys are unique, so the order is by place, then by AS. Table order won't do, as it may
    // depend on how the counts were gathered.
    std::sort(sorted.begin(), sorted.end());
    ValueTree list = ValueTree::array();
    for (const auto& [key, count] : sorted) {
        list.push_back(ValueTree::array({key >> 32, key & 0xFFFFFFFFU, count}));
    }
    return list;
}

// Reads a count that must be present and unsigned: -1, 2.5 or a text is refused. On failure `out`
// keeps its value.
bool summary_read_count(const ValueTree& object, const char* key, std::size_t& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return false;
    out = it->get<std::size_t>();
    return true;
}

// Like summary_read_count(), for a text. An empty text is accepted.
bool summary_read_text(const ValueTree& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Reads what summary_pairs_value() writes. `places` and `asns` are the lengths of lists already
// read. A refusal can leave `out` partly filled, so the caller must drop it.
bool summary_read_pairs(const ValueTree& object, const char* key, std::size_t places,
                        std::size_t asns, PairCounts& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return false;
    for (const ValueTree& v : *it) {
        if (!v.is_array() || v.size() != 3 || !v[0].is_number_unsigned() ||
            !v[1].is_number_unsigned() || !v[2].is_number_unsigned()) {
            return false;
        }
        const auto place = v[0].get<std::uint64_t>();
        const auto asn = v[1].get<std::uint64_t>();
        // Later code uses both numbers as indexes without checking them, so the bounds are
        // enforced here. The comparison is made in 64 bits before the cast below, which would turn
        // 4294967296 into 0.
        if (place >= places || asn >= asns) return false;
        out[pair_key(static_cast<std::uint32_t>(place), static_cast<std::uint32_t>(asn))] =
            v[2].get<std::size_t>();
    }
    return true;
}

}  // namespace

// Writes the state so that from_value() can rebuild it. The lists keep their order because the
// pairs refer to entries by position; the index maps and shortcuts are left out, as they follow
// from the lists.
ValueTree BatchSummaryBuilder::to_value() const {
    // Waiting rows have no place in the written form and would be missing from the dots.
    _state->settle();
    const State& s = *_state;
    ValueTree v = ValueTree::object();
    v["addresses"] = s.addresses;
    v["located"] = s.located;
    v["without_asn"] = s.without_asn;
    v["without_country"] = s.without_country;
    // In rank order, worst first, and read back by position.
    v["ratings"] = ValueTree::array({s.ratings[0], s.ratings[1], s.ratings[2]});
    ValueTree asns = ValueTree::array();
    for (const AsnEntry& e : s.asns) {
        asns.push_back(ValueTree::object({{"key", e.key}, {"org", e.org}, {"count", e.count}}));
    }
    v["asns"] = std::move(asns);
    ValueTree countries = ValueTree::array();
    for (const KeyCount& c : s.countries) {
        countries.push_back(ValueTree::object({{"key", c.key}, {"count", c.count}}));
    }
    v["countries"] = std::move(countries);
    v["country_asns"] = summary_pairs_value(s.country_asns);
    ValueTree dots = ValueTree::array();
    for (std::size_t i = 0; i < s.dots.size(); ++i) {
        const export_detail::DotTable::Dot& d = s.dots[i];
        dots.push_back(ValueTree::object({{"lat", s.dots.where(i).lat},
                                          {"lon", s.dots.where(i).lon},
                                          {"count", static_cast<std::size_t>(d.count)},
                                          {"worst", d.worst},
                                          {"country_only", d.country_only}}));
    }
    v["dots"] = std::move(dots);
    v["dot_asns"] = summary_pairs_value(s.dot_asns);
    ValueTree flags = ValueTree::array();
    for (const KeyCount& f : s.flags) {
        flags.push_back(ValueTree::object({{"key", f.key}, {"count", f.count}}));
    }
    v["flags"] = std::move(flags);
    return v;
}

// Rebuilds a builder from what to_value() writes. Everything goes into a local builder, so a
// refusal at any point drops the partial state and gives nullopt with one reason for all cases.
std::optional<BatchSummaryBuilder> BatchSummaryBuilder::from_value(const ValueTree& value,
                                                                   std::string& error) {
    BatchSummaryBuilder builder;
    State& s = *builder._state;
    const auto fail = [&error]() {
        error = "the summary counts are not as a batch writes them";
        return std::nullopt;
    };
    if (!value.is_object() || !summary_read_count(value, "addresses", s.addresses) ||
        !summary_read_count(value, "located", s.located) ||
        !summary_read_count(value, "without_asn", s.without_asn) ||
        !summary_read_count(value, "without_country", s.without_country)) {
        return fail();
    }
    const auto ratings = value.find("ratings");
    if (ratings == value.end() || !ratings->is_array() || ratings->size() != s.ratings.size()) {
        return fail();
    }
    for (std::size_t i = 0; i < s.ratings.size(); ++i) {
        if (!(*ratings)[i].is_number_unsigned()) return fail();
        s.ratings[i] = (*ratings)[i].get<std::size_t>();
    }
    // The named member if it is a list, otherwise null, so that all four can be checked together
    // before any is read.
    const auto list = [&value](const char* key) -> const ValueTree* {
        const auto it = value.find(key);
        return it != value.end() && it->is_array() ? &*it : nullptr;
    };
    const ValueTree* asns = list("asns");
    const ValueTree* countries = list("countries");
    const ValueTree* dots = list("dots");
    const ValueTree* flags = list("flags");
    if (asns == nullptr || countries == nullptr || dots == nullptr || flags == nullptr) {
        return fail();
    }
    for (const ValueTree& e : *asns) {
        AsnEntry entry;
        // try_emplace comes last in the condition, so it runs once the fields are read. It refuses
        // a repeated key, which would leave two entries for one index, and it copies the key, so
        // `entry` is still whole when it is moved into the list below.
        if (!e.is_object() || !summary_read_text(e, "key", entry.key) ||
            !summary_read_text(e, "org", entry.org) ||
            !summary_read_count(e, "count", entry.count) ||
            !s.asn_index.try_emplace(entry.key, static_cast<std::uint32_t>(s.asns.size())).second) {
            return fail();
        }
        s.asns.push_back(std::move(entry));
    }
    for (const ValueTree& e : *countries) {
        KeyCount entry;
        if (!e.is_object() || !summary_read_text(e, "key", entry.key) ||
            !summary_read_count(e, "count", entry.count) ||
            !s.country_index.try_emplace(entry.key, static_cast<std::uint32_t>(s.countries.size()))
                 .second) {
            return fail();
        }
        s.countries.push_back(std::move(entry));
    }
    for (const ValueTree& e : *dots) {
        std::size_t count = 0;
        std::size_t worst = 0;
        // For an entry that is no object the iterators are mere placeholders; the condition below
        // tests is_object() first and stops there.
        const auto lat = e.is_object() ? e.find("lat") : e.end();
        const auto lon = e.is_object() ? e.find("lon") : e.end();
        const auto country_only = e.is_object() ? e.find("country_only") : e.end();
        // `worst` is checked against NO_RATING at full width, before the cast to eight bits below,
        // where 256 would become 0.
        if (!e.is_object() || lat == e.end() || !lat->is_number() || lon == e.end() ||
            !lon->is_number() || country_only == e.end() || !country_only->is_boolean() ||
            !summary_read_count(e, "count", count) || !summary_read_count(e, "worst", worst) ||
            worst > NO_RATING) {
            return fail();
        }
        bool added = false;
        export_detail::DotTable::Dot& dot = s.dots.at({lat->get<double>(), lon->get<double>()},
                                                      static_cast<std::uint8_t>(worst), &added);
        // A place that occurs twice is refused: the second entry would get no number of its own,
        // and the numbers of all dots after it would no longer match their positions in the list.
        if (!added) return fail();
        dot.count = count;
        dot.country_only = country_only->get<bool>();
    }
    for (const ValueTree& e : *flags) {
        KeyCount entry;
        if (!e.is_object() || !summary_read_text(e, "key", entry.key) ||
            !summary_read_count(e, "count", entry.count)) {
            return fail();
        }
        s.flags.push_back(std::move(entry));
    }
    // Has to follow the lists, whose lengths bound the numbers in the pairs.
    if (!summary_read_pairs(value, "country_asns", s.countries.size(), s.asns.size(),
                            s.country_asns) ||
        !summary_read_pairs(value, "dot_asns", s.dots.size(), s.asns.size(), s.dot_asns)) {
        return fail();
    }
    return builder;
}

// The summary as a tree value. The full country list and the dots, which finish() also fills, are
// not part of it.
ValueTree BatchSummary::to_value() const {
    // The caller names the key and label members; a null `label_name` leaves the label out, as for
    // flags and ratings, whose labels are empty.
    auto counts = [](const std::vector<SummaryCount>& items, const char* key_name,
                     const char* label_name) {
        ValueTree list = ValueTree::array();
        for (const SummaryCount& item : items) {
            ValueTree v = ValueTree::object();
            v[key_name] = item.key;
            if (label_name != nullptr) v[label_name] = item.label;
            v["count"] = item.count;
            list.push_back(std::move(v));
        }
        return list;
    };
    ValueTree v = ValueTree::object();
    v["addresses"] = addresses;
    v["located"] = located;
    v["not_located"] = not_located();
    v["without_asn"] = without_asn;
    v["without_country"] = without_country;
    v["top_asns"] = counts(top_asns, "asn", "asn_org");
    v["top_countries"] = counts(top_countries, "country", "name");
    v["tor_flags"] = counts(tor_flags, "flag", nullptr);
    v["ratings"] = counts(ratings, "rating", nullptr);
    ValueTree clusters = ValueTree::array();
    for (const AsnCluster& c : flagged_clusters) clusters.push_back(c.to_value());
    v["flagged_clusters"] = std::move(clusters);
    return v;
}

// The row's own members plus what the summary needs beside them. A row without a place has null
// for both `lat` and `lon`. summary_row_from_value() reads the same names, so change them
// together.
ValueTree summary_row_value(const BatchRow& row, const std::optional<GeoPoint>& where,
                            std::string_view rating, std::span<const std::string> tor_flags) {
    ValueTree v = row.to_value();
    v["lat"] = where ? ValueTree(where->lat) : ValueTree(nullptr);
    v["lon"] = where ? ValueTree(where->lon) : ValueTree(nullptr);
    v["confidence_rating"] = std::string(rating);
    ValueTree flags = ValueTree::array();
    for (const std::string& f : tor_flags) flags.push_back(f);
    v["tor_flags"] = std::move(flags);
    return v;
}

// Takes what it can: a missing member or one of the wrong type is left at its default and reported
// nowhere, unlike in from_value(), which refuses.
SummaryRowInput summary_row_from_value(const ValueTree& value) {
    SummaryRowInput in;
    in.row = BatchRow::from_value(value);
    if (!value.is_object()) return in;
    const auto lat = value.find("lat");
    const auto lon = value.find("lon");
    // Both coordinates are needed; one alone gives no place.
    if (lat != value.end() && lon != value.end() && lat->is_number() && lon->is_number()) {
        const GeoPoint point{lat->get<double>(), lon->get<double>()};
        // The limits themselves are allowed. A latitude of 91 gives a row without a place, which
        // add() counts as an address but not as located.
        if (std::fabs(point.lat) <= 90.0 && std::fabs(point.lon) <= 180.0) in.where = point;
    }
    if (const auto rating = value.find("confidence_rating");
        rating != value.end() && rating->is_string()) {
        in.rating = rating->get<std::string>();
    }
    if (const auto flags = value.find("tor_flags"); flags != value.end() && flags->is_array()) {
        for (const ValueTree& flag : *flags) {
            if (flag.is_string()) in.tor_flags.push_back(flag.get<std::string>());
        }
    }
    return in;
}

// Binary search, so world_countries() must be sorted by code in byte order. An unknown code gives
// an empty name.
std::string_view country_name(std::string_view code) {
    const auto countries = world_countries();
    const auto it = std::lower_bound(
        countries.begin(), countries.end(), code,
        [](const OutlineCountry& c, std::string_view k) { return std::string_view(c.code) < k; });
    // lower_bound finds the first code not less than the one sought, which may be a different
    // country or the end of the table.
    if (it == countries.end() || std::string_view(it->code) != code) return {};
    return it->name;
}

// Lays the summary out as fixed-width text: label, count right-aligned to 9, share right-aligned
// to 8, then a bar in the lists. The shares in each list are of all addresses, not of the rows
// listed.
std::string summary_text(const BatchSummary& s) {
    std::string out;
    out += fit("Addresses", 16) + right(std::to_string(s.addresses), 9) + "\n";
    out += fit("Located", 16) + right(std::to_string(s.located), 9) +
           right(share_text(s.located, s.addresses), 8) + "\n";
    out += fit("Not located", 16) + right(std::to_string(s.not_located()), 9) +
           right(share_text(s.not_located(), s.addresses), 8) + "\n";
    out += '\n';
    append_counts(out, "Top ASNs", s.top_asns, s.addresses, true);
    // These rows are in no AS entry, so they get a line of their own, without a bar and only when
    // there are some.
    if (s.without_asn > 0) {
        out += "  " + fit("(no AS number)", LABEL_WIDTH) + right(std::to_string(s.without_asn), 9) +
               right(share_text(s.without_asn, s.addresses), 8) + "\n";
    }
    out += '\n';
    append_counts(out, "Top countries", s.top_countries, s.addresses, true);
    if (s.without_country > 0) {
        out += "  " + fit("(no country)", LABEL_WIDTH) +
               right(std::to_string(s.without_country), 9) +
               right(share_text(s.without_country, s.addresses), 8) + "\n";
    }
    out += '\n';
    append_counts(out, "Exit flags", s.tor_flags, s.addresses, false);
    out += '\n';
    append_counts(out, "Confidence ratings", s.ratings, s.addresses, false);
    out += '\n';
    out += "Clusters with density flags\n";
    if (s.flagged_clusters.empty()) out += "  (none)\n";
    for (std::size_t i = 0; i < s.flagged_clusters.size() && i < CLUSTERS_SHOWN; ++i) {
        const AsnCluster& c = s.flagged_clusters[i];
        std::string flags;
        // Joins the flags with semicolons: the separator goes before each flag but the first.
        for (const std::string& f : c.flags) flags += (flags.empty() ? "" : ";") + f;
        out += "  " + fit(printable(c.asn) + " " + printable(c.asn_org), LABEL_WIDTH) +
               right(std::to_string(c.ip_count), 9) + "  " + flags + "\n";
    }
    // With 23 flagged clusters, 20 are listed and this line says "... and 3 more".
    if (s.flagged_clusters.size() > CLUSTERS_SHOWN) {
        out += "  ... and " + std::to_string(s.flagged_clusters.size() - CLUSTERS_SHOWN) +
               " more (the cluster CSV lists them all)\n";
    }
    return out;
}

}  // namespace tarvelin
