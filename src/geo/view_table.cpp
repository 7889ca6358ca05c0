/*
 * Flattens an address search tree into one contiguous block of sorted ranges, indexes, decoded
 * records and texts, and answers lookups from it. build() lays the block out in anonymous memory,
 * write() stores it as it stands, and load() maps such a file; both ways end in attach(), which
 * derives the section pointers from the header's counts. A lookup goes from an index entry to a
 * range and gives that range's value, which is a record index or one of the VIEW_ codes. The
 * lookups follow indexes without testing them, so load() runs check() before it hands a table out.
 * The order of the sections is fixed in layout_of() alone, which building and attaching share.
 */
#include "geo/view_table.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "geo/cache_file.h"

namespace tarvelin::geo_detail {
namespace {

constexpr char MAGIC[8] = {'T', 'V', 'G', 'E', 'O', 'V', 'W', '\n'};
// The top 20 bits of an address pick the index entry, so one bucket covers 4096 addresses and the
// index takes 8 MiB.
constexpr int V4_INDEX_BITS = 20;
constexpr std::size_t V4_INDEX_ENTRIES = std::size_t{1} << V4_INDEX_BITS;
// An IPv4 index entry of a bucket that lies within one range: that range's value and mask.
constexpr std::uint64_t V4_SINGLE = std::uint64_t{1} << 63;
// The IPv6 index goes by the top 16 bits; the one entry more lets find() read entry k + 1 as its
// upper bound even for k = 65535.
constexpr std::size_t INDEX_ENTRIES = (std::size_t{1} << 16) + 1;
constexpr std::uint32_t HOLDS_IPV4 = 1;
constexpr std::uint32_t HOLDS_IPV6 = 2;
// Tells a file written on a machine of the other byte order.
constexpr std::uint32_t BYTE_ORDER_MARK = 0x01020304u;

// Copied to and from the block as raw bytes, so a change to the order or size of a field changes
// the file format, which VIEW_LAYOUT_VERSION has to tell apart.
struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t byte_order;
    char source_sha256[64];
    std::uint32_t slot;
    std::uint32_t ip_version;
    std::uint32_t holds;
    std::uint32_t reserved;
    std::uint64_t v4_count;
    std::uint64_t v6_count;
    std::uint64_t record_count;
    std::uint64_t text_count;
    std::uint64_t text_bytes;
    std::uint64_t total_bytes;
    std::uint64_t checksum;  // of every byte after the header
};
// The first section starts right after the header and holds 64-bit words, so the header's size has
// to keep it aligned.
static_assert(sizeof(Header) % 8 == 0);

// Where each section starts; every section begins on an 8-byte boundary, the records on a
// cache line's.
struct Layout {
    std::size_t v4_index, v4_ranges;
    std::size_t v6_index, v6_hi, v6_lo, v6_value, v6_mask;
    std::size_t records, numbers, text_offsets, text_bytes, total;
};

// Counts below this fit the 32-bit indexes and offsets in the block, and keep the products in
// layout_of() within 64 bits.
constexpr std::uint64_t MAX_COUNT = std::uint64_t{1} << 32;

// Rounds up to a multiple of 8 and leaves multiples alone: 13 gives 20 & ~7 = 16, and 16 stays 16.
std::size_t align8(std::size_t n) {
    return (n + 7) & ~std::size_t{7};
}

std::size_t align64(std::size_t n) {
    return (n + 63) & ~std::size_t{63};
}

// nullopt-free: false when the counts are beyond what a table can hold.
bool layout_of(const Header& h, Layout& l) {
    // The counts may come from a file that is not checked yet, so they are bounded before they are
    // multiplied. Record indexes share their 32 bits with the VIEW_ codes, hence the lower limit
    // for records.
    if (h.v4_count >= MAX_COUNT || h.v6_count >= MAX_COUNT || h.record_count >= VIEW_CORRUPT - 2 ||
        h.text_count >= MAX_COUNT - 1 || h.text_bytes >= MAX_COUNT) {
        return false;
    }
    const auto n4 = static_cast<std::size_t>(h.v4_count);
    const auto n6 = static_cast<std::size_t>(h.v6_count);
    std::size_t at = sizeof(Header);
    // Reserves the next section and returns its start. The header is 152 bytes, so the first
    // section starts at 152 and, being 8388608 bytes long, puts the second at 8388760. The order
    // of the calls below is the order in the file.
    const auto take = [&](std::size_t bytes) {
        const std::size_t start = at;
        at = align8(at + bytes);
        return start;
    };
    l.v4_index = take(V4_INDEX_ENTRIES * 8);
    l.v4_ranges = take(n4 * sizeof(ViewRange4));
    l.v6_index = take(INDEX_ENTRIES * 4);
    l.v6_hi = take(n6 * 8);
    l.v6_lo = take(n6 * 8);
    l.v6_value = take(n6 * 4);
    l.v6_mask = take(n6);
    // A mapping starts on a page boundary, so an offset aligned to 64 bytes gives an address
    // aligned to 64 bytes.
    at = align64(at);
    l.records = take(static_cast<std::size_t>(h.record_count) * sizeof(ViewRecord));
    l.numbers = take(static_cast<std::size_t>(h.record_count) * sizeof(ViewNumbers));
    // One offset more than there are texts: the last one is the end of the last text, so each
    // text's size is the difference of two neighbours.
    l.text_offsets = take((static_cast<std::size_t>(h.text_count) + 1) * 4);
    l.text_bytes = take(static_cast<std::size_t>(h.text_bytes));
    // Includes the padding after the texts, so the total is a multiple of 8; attach() wants the
    // file to be exactly this long.
    l.total = at;
    return true;
}

// A fast checksum over 8-byte words in four lanes; it finds damage, not tampering (the
// folder it is kept in belongs to the user alone).
std::uint64_t checksum(const std::uint8_t* bytes, std::size_t size) {
    // Both factors are odd, so multiplying by them modulo 2^64 can be undone and no bits of the
    // state are lost.
    constexpr std::uint64_t K1 = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t K2 = 0xC2B2AE3D27D4EB4Full;
    std::uint64_t lane[4] = {K1, K2, K1 ^ K2, ~K1};
    std::size_t i = 0;
    // The lanes do not depend on each other, so the processor can work on the four multiplications
    // side by side. Words are read in the machine's own byte order; load() refuses a file of the
    // other order before it gets here.
    for (; i + 32 <= size; i += 32) {
        for (int k = 0; k < 4; ++k) {
            std::uint64_t w;
            std::memcpy(&w, bytes + i + 8 * k, 8);
            lane[k] = std::rotl((lane[k] ^ w) * K1, 29) * K2;
        }
    }
    // The size is the starting value, then come the bytes left over from the last whole 32, then
    // the lanes in a fixed order.
    std::uint64_t h = size;
    for (; i < size; ++i) h = (h ^ bytes[i]) * K1;
    for (const std::uint64_t l : lane) h = std::rotl(h ^ l, 23) * K2;
    return h ^ (h >> 31);
}

// The IPv4 index entry of every bucket of 2^(32 - V4_INDEX_BITS) addresses, in order, from
// the ranges (at least one; rising starts, the first at 0): a bucket within one range holds
// that range's value and mask (V4_SINGLE set), so that a lookup there reads nothing else; any
// other names the range of its first address and how many more its addresses reach.
template <typename Each>
void each_v4_index_entry(const ViewRange4* ranges, std::size_t count, Each&& each) {
    // With ranges starting at 0, 1000 and 5000, bucket 0 (0 to 4095) gives first 0 and one more,
    // bucket 1 (4096 to 8191) gives first 1 and one more, and bucket 2 lies wholly in range 2 and
    // gets a V4_SINGLE entry.
    constexpr std::uint32_t BUCKET = std::uint32_t{1} << (32 - V4_INDEX_BITS);
    std::size_t first = 0;
    for (std::size_t k = 0; k < V4_INDEX_ENTRIES; ++k) {
        const auto start = static_cast<std::uint32_t>(k) * BUCKET;
        while (first + 1 < count && ranges[first + 1].start <= start) ++first;
        // The last address of the bucket is written as start + (BUCKET - 1), which for the last
        // bucket is exactly 0xFFFFFFFF; start + BUCKET would wrap to 0 there.
        std::size_t last = first;
        while (last + 1 < count && ranges[last + 1].start <= start + (BUCKET - 1)) ++last;
        // The starts rise strictly, so at most 4095 further ranges begin within a bucket and the
        // count in the upper half cannot reach the V4_SINGLE bit. In a single entry the mask takes
        // bits 32 to 39 and the value the low 32 bits.
        each(k, last == first
                    ? V4_SINGLE | (std::uint64_t{ranges[first].mask} << 32) | ranges[first].value
                    : (std::uint64_t{last - first} << 32) | first);
        first = last;  // the next bucket starts in this range or the next: one pass in all
    }
}

// The first byte becomes the highest, so comparing the numbers compares the addresses. Each byte
// is widened before the shift to keep it out of the sign bit of an int.
std::uint32_t v4_of(const std::uint8_t* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

// The same for eight bytes: an IPv6 address is compared by its upper half first and by its lower
// half when the upper ones are equal.
std::uint64_t u64_of(const std::uint8_t* b) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return v;
}

// Texts of the records, each stored once.
class Interner {
  public:
    // Gives the id of the text, adding it if it is new. Ids count up from 0 in the order first
    // met, so an id is also the text's place in texts().
    std::uint32_t add(std::string_view text) {
        // Most texts are met before: looked up without a copy.
        if (const auto it = _ids.find(text); it != _ids.end()) return it->second;
        const auto id = static_cast<std::uint32_t>(_texts.size());
        // The list points at the map's own keys. An unordered_map does not move its elements when
        // it rehashes, so the pointers hold as long as the map does.
        _texts.push_back(&_ids.emplace(std::string(text), id).first->first);
        return id;
    }
    const std::vector<const std::string*>& texts() const { return _texts; }

  private:
    // Marked transparent, together with std::equal_to<>, so that find() takes a string_view
    // without making a string. Stored keys are hashed through the same string_view overload, so
    // both sides agree.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> _ids;
    std::vector<const std::string*> _texts;
};

// The data offsets of the entries that the networks find, each numbered in the order first
// met: open addressing in a power-of-two table. A data offset is below 2^32 - 1 (the data
// section's size is a 32-bit number), so that value marks a free slot.
class EntryNumbers {
  public:
    // Gives the number of the offset, the next free one if it is new. Growing comes before probing
    // and keeps the table at most half full (1024 slots hold 512 offsets), so the loop always
    // meets the offset or a free slot.
    std::uint32_t number_of(std::uint32_t offset) {
        if ((_offsets.size() + 1) * 2 > _slots.size()) grow();
        for (std::size_t i = slot_of(offset);; i = (i + 1) & (_slots.size() - 1)) {
            Slot& s = _slots[i];
            if (s.offset == offset) return s.number;
            if (s.offset == FREE) {
                s = {offset, static_cast<std::uint32_t>(_offsets.size())};
                _offsets.push_back(offset);
                return s.number;
            }
        }
    }
    // Ends the numbering: the slots are freed and the offsets moved out. An offset's place in the
    // returned vector is its number.
    std::vector<std::uint32_t> take_offsets() {
        _slots = {};
        return std::move(_offsets);
    }

  private:
    static constexpr std::uint32_t FREE = 0xFFFFFFFFu;
    struct Slot {
        std::uint32_t offset = FREE;
        std::uint32_t number = 0;
    };
    // Takes the top _bits of the 64-bit product. _bits is at least 10 once grow() has run, so the
    // shift stays below 64; number_of() sees to that before it calls this.
    std::size_t slot_of(std::uint32_t offset) const {
        return static_cast<std::size_t>((offset * 0x9E3779B97F4A7C15ull) >> (64 - _bits));
    }
    // Doubles the table, starting at 1024 slots, and enters the offsets again under their old
    // numbers. They are known to be distinct, so only a free slot is looked for.
    void grow() {
        _bits = _slots.empty() ? 10 : _bits + 1;
        _slots.assign(std::size_t{1} << _bits, Slot{});
        for (std::uint32_t n = 0; n < _offsets.size(); ++n) {
            std::size_t i = slot_of(_offsets[n]);
            while (_slots[i].offset != FREE) i = (i + 1) & (_slots.size() - 1);
            _slots[i] = {_offsets[n], n};
        }
    }
    std::vector<Slot> _slots;
    std::vector<std::uint32_t> _offsets;
    int _bits = 0;
};

// One entry's fields while the table is built: a short text is in place already, a longer one
// is an id of the decoding thread's texts, with size TEXT_PENDING until the texts are laid
// out.
constexpr std::uint16_t TEXT_PENDING = VIEW_NO_TEXT - 1;

struct Decoded {
    ViewRecord record;
    ViewNumbers numbers;
};

// The text word has three uses: the bytes of a short text, an id while building, and at the end an
// offset into the text section. text_size tells which one applies.
void set_text(ViewRecord& r, ViewText field, std::string_view text, Interner& texts) {
    if (text.size() <= VIEW_INLINE_TEXT) {
        // Cleared first so that the bytes after a shorter text are zero rather than left over.
        r.text[field] = 0;
        std::memcpy(&r.text[field], text.data(), text.size());
        r.text_size[field] = static_cast<std::uint16_t>(text.size());
        return;
    }
    r.text[field] = texts.add(text);
    r.text_size[field] = TEXT_PENDING;
}

// A missing or non-string value is marked VIEW_NO_TEXT, which stays distinct from an empty string
// with its size of 0.
void set_text(ViewRecord& r, ViewText field, const ValueTree* v, Interner& texts) {
    if (v == nullptr || !v->is_string()) {
        r.text[field] = 0;
        r.text_size[field] = VIEW_NO_TEXT;
        return;
    }
    set_text(r, field, v->get_ref<const std::string&>(), texts);
}

// The text form of a coordinate as the record holds it: a number's (text_form), else empty,
// as the view's details record holds only numbers there.
std::string coordinate_text(const ValueTree* v) {
    return v != nullptr && v->is_number() ? text_form(*v) : std::string();
}

// Stores the value as 64 raw bits and its type in `kind`; a signed -1 becomes 2^64 - 1 and is told
// from the unsigned number by the kind alone. Anything that is not a number stays Null with 0.
// Unsigned is tested before integer, so a value that answers to both is stored as Unsigned.
void set_number(Decoded& d, ViewNumber field, const ValueTree* v) {
    d.record.kind[field] = NumberKind::Null;
    d.numbers.number[field] = 0;
    if (v == nullptr) return;
    if (v->is_number_float()) {
        d.record.kind[field] = NumberKind::Double;
        d.numbers.number[field] = std::bit_cast<std::uint64_t>(v->get<double>());
    } else if (v->is_number_unsigned()) {
        d.record.kind[field] = NumberKind::Unsigned;
        d.numbers.number[field] = v->get<std::uint64_t>();
    } else if (v->is_number_integer()) {
        d.record.kind[field] = NumberKind::Signed;
        d.numbers.number[field] = static_cast<std::uint64_t>(v->get<std::int64_t>());
    }
}

// Only ever sets the bit: a missing, false or non-boolean value leaves the flags as they are.
void set_flag(ViewRecord& r, std::uint8_t flag, const ValueTree* v) {
    if (v != nullptr && v->is_boolean() && v->get<bool>()) r.flags |= flag;
}

// The fields of one entry's answer; its texts are ids of `texts`.
Decoded record_of(const EntryAnswer& answer, Interner& texts) {
    Decoded d{};
    ViewRecord& r = d.record;
    // Fields that are not reached below, such as the time zone of an entry without a location,
    // must read as missing; the zeros of the initialisation would mean an empty text.
    std::fill(std::begin(r.text_size), std::end(r.text_size), VIEW_NO_TEXT);
    r.status = answer.status == EntryAnswer::Status::Object    ? RecordStatus::Object
               : answer.status == EntryAnswer::Status::Damaged ? RecordStatus::Damaged
                                                               : RecordStatus::Unusable;
    // An entry that gave no object keeps only its status, with no texts and no numbers.
    if (r.status != RecordStatus::Object) return d;
    const ValueTree& o = answer.object;
    set_text(r, COUNTRY, find_member(o, "country"), texts);
    set_text(r, COUNTRY_ISO, find_member(o, "country_iso"), texts);
    set_text(r, SUBDIVISION, find_member(o, "subdivision"), texts);
    set_text(r, SUBDIVISION_ISO, find_member(o, "subdivision_iso"), texts);
    set_text(r, CITY, find_member(o, "city"), texts);
    set_text(r, POSTAL, find_member(o, "postal"), texts);
    const ValueTree* loc = find_member(o, "location");
    if (loc != nullptr) {
        set_number(d, LATITUDE, find_member(*loc, "latitude"));
        set_number(d, LONGITUDE, find_member(*loc, "longitude"));
        set_text(r, TIME_ZONE, find_member(*loc, "time_zone"), texts);
        set_number(d, ACCURACY, find_member(*loc, "accuracy_radius_km"));
    }
    const ValueTree* lat = loc != nullptr ? find_member(*loc, "latitude") : nullptr;
    const ValueTree* lon = loc != nullptr ? find_member(*loc, "longitude") : nullptr;
    // Set for every object, so an entry without coordinates holds a lone comma here, not
    // VIEW_NO_TEXT.
    set_text(r, COORDINATES, coordinate_text(lat) + ',' + coordinate_text(lon), texts);
    if (const ValueTree* traits = find_member(o, "traits")) {
        set_flag(r, FLAG_ANONYMOUS, find_member(*traits, "is_anonymous_proxy"));
        set_flag(r, FLAG_SATELLITE, find_member(*traits, "is_satellite_provider"));
        set_flag(r, FLAG_LEGITIMATE, find_member(*traits, "is_legitimate_proxy"));
        set_number(d, ASN, find_member(*traits, "autonomous_system_number"));
        set_text(r, ORG, find_member(*traits, "autonomous_system_organization"), texts);
    }
    // The ASN slot's object.
    if (const ValueTree* asn = find_member(o, "asn")) set_number(d, ASN, asn);
    // Comes after the traits and so replaces the name taken from them. A member that is present
    // but not a string replaces it too, with VIEW_NO_TEXT.
    if (const ValueTree* org = find_member(o, "org")) set_text(r, ORG, org, texts);
    return d;
}

// A range has no end of its own: it runs up to the start of the next one, and the last runs to the
// end of the address space.
struct Range4 {
    std::uint32_t start;
    std::uint32_t value;
    std::uint8_t mask;
};
// `mask` is the netmask of the answer, except in an alias range, where it is the length of the
// link's prefix.
struct Range6 {
    std::uint64_t hi;
    std::uint64_t lo;
    std::uint32_t value;
    std::uint8_t mask;
};

}  // namespace

// build() and load() store the mapping right after mmap succeeds, so each of their later early
// returns releases it here.
ViewTable::~ViewTable() {
    if (_mapping != nullptr) munmap(_mapping, _size);
}

// This and the accessors below read the header inside the block, so they need a successful
// attach() first.
Slot ViewTable::slot() const {
    return static_cast<Slot>(reinterpret_cast<const Header*>(_bytes)->slot);
}
int ViewTable::ip_version() const {
    return static_cast<int>(reinterpret_cast<const Header*>(_bytes)->ip_version);
}
bool ViewTable::holds_ipv4() const {
    return (reinterpret_cast<const Header*>(_bytes)->holds & HOLDS_IPV4) != 0;
}
bool ViewTable::holds_ipv6() const {
    return (reinterpret_cast<const Header*>(_bytes)->holds & HOLDS_IPV6) != 0;
}
std::size_t ViewTable::record_count() const {
    return static_cast<std::size_t>(reinterpret_cast<const Header*>(_bytes)->record_count);
}
std::size_t ViewTable::network_count() const {
    return _v4_count + _v6_count;
}

// Points the table at a block without copying it or taking ownership, which lies with _mapping. It
// tests sizes only, not what the sections hold; on false the members are unchanged.
bool ViewTable::attach(const std::uint8_t* bytes, std::size_t size) {
    if (size < sizeof(Header)) return false;
    Header h;
    std::memcpy(&h, bytes, sizeof h);
    Layout l{};
    // The size must match exactly, so a file that was cut short or extended is refused before a
    // section pointer is formed. layout_of() goes first because `l` is only filled when it returns
    // true.
    if (!layout_of(h, l) || l.total != size || h.total_bytes != size) return false;
    _bytes = bytes;
    _size = size;
    _v4_index = reinterpret_cast<const std::uint64_t*>(bytes + l.v4_index);
    _v4 = reinterpret_cast<const ViewRange4*>(bytes + l.v4_ranges);
    _v4_count = static_cast<std::size_t>(h.v4_count);
    _v6_index = reinterpret_cast<const std::uint32_t*>(bytes + l.v6_index);
    _v6_hi = reinterpret_cast<const std::uint64_t*>(bytes + l.v6_hi);
    _v6_lo = reinterpret_cast<const std::uint64_t*>(bytes + l.v6_lo);
    _v6_value = reinterpret_cast<const std::uint32_t*>(bytes + l.v6_value);
    _v6_mask = bytes + l.v6_mask;
    _v6_count = static_cast<std::size_t>(h.v6_count);
    _records = reinterpret_cast<const ViewRecord*>(bytes + l.records);
    _numbers = reinterpret_cast<const ViewNumbers*>(bytes + l.numbers);
    _text_offsets = reinterpret_cast<const std::uint32_t*>(bytes + l.text_offsets);
    _text_bytes = reinterpret_cast<const char*>(bytes + l.text_bytes);
    return true;
}

// Finds the range that holds the address. Most of the work is done by the index entry: either it
// is the answer, or it bounds a binary search to the ranges of one bucket.
ViewTable::Found ViewTable::find_v4(std::uint32_t address) const {
    const std::uint64_t entry = _v4_index[address >> (32 - V4_INDEX_BITS)];
    if ((entry & V4_SINGLE) != 0) {
        // The cast keeps the low 32 bits, the value; the netmask sits in the byte above them.
        return {static_cast<std::uint32_t>(entry), static_cast<int>((entry >> 32) & 0xFF)};
    }
    std::uint32_t lo = static_cast<std::uint32_t>(entry);
    std::uint32_t hi = lo + static_cast<std::uint32_t>(entry >> 32);
    // Looks for the last range that starts at or before the address. Range `lo` qualifies from the
    // outset, as it holds the bucket's first address, so the search always ends on a valid range.
    while (lo < hi) {
        // Rounded up: with hi = lo + 1 a middle rounded down would be lo again, and the loop would
        // not end. For starts 0 and 1000 and address 1500, lo = 0 and hi = 1 give mid = 1, and lo
        // becomes 1.
        const std::uint32_t mid = lo + (hi - lo + 1) / 2;
        if (_v4[mid].start <= address) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return {_v4[lo].value, _v4[lo].mask};
}

// First step of a lookup spread over a batch: index entry, then ranges or record, then texts, each
// step asking for memory that the next one reads. These are hints only; find() gives the same
// answer without them.
void ViewTable::prefetch_v4_index(std::uint32_t address) const {
    __builtin_prefetch(&_v4_index[address >> (32 - V4_INDEX_BITS)]);
}

// Reads the index entry itself, so it gains from prefetch_v4_index() having been called for the
// address some time before.
void ViewTable::prefetch_v4_entries(std::uint32_t address) const {
    const std::uint64_t entry = _v4_index[address >> (32 - V4_INDEX_BITS)];
    if ((entry & V4_SINGLE) == 0) {
        // The search reads a few of the bucket's ranges, which lie together: the lines they
        // fill, up to four.
        const auto lo = static_cast<std::uint32_t>(entry);
        const auto hi = lo + static_cast<std::uint32_t>(entry >> 32);
        constexpr std::uintptr_t LINE = 64;
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(&_v4[lo]) & ~(LINE - 1);
        const std::uintptr_t last =
            reinterpret_cast<std::uintptr_t>(&_v4[hi]) + sizeof(ViewRange4) - 1;
        // A bucket can hold thousands of ranges, so the number of lines is capped.
        for (std::uintptr_t line = first; line <= last && line < first + 4 * LINE; line += LINE) {
            __builtin_prefetch(reinterpret_cast<const void*>(line));
        }
        // Which record is needed is not known before the search among these ranges, so that is
        // left to prefetch_v4_record().
        return;
    }
    // Every value was checked when the table was read: below the codes, a record index.
    const auto value = static_cast<std::uint32_t>(entry);
    // The codes name no record, so there is nothing to fetch.
    if (value >= VIEW_IPV4_ALIAS) return;
    __builtin_prefetch(&_records[value]);
    __builtin_prefetch(&_numbers[value]);
}

// Does the whole search and hands back the value, which the caller can pass on to
// prefetch_texts(). For a single-range bucket the record is merely asked for again.
std::uint32_t ViewTable::prefetch_v4_record(std::uint32_t address) const {
    const std::uint32_t value = find_v4(address).value;
    if (value >= VIEW_IPV4_ALIAS) return value;
    __builtin_prefetch(&_records[value]);
    __builtin_prefetch(&_numbers[value]);
    return value;
}

// Takes a value that came from this table and reads its record, which should have been prefetched
// by then.
void ViewTable::prefetch_texts(std::uint32_t value) const {
    // Every value was checked when the table was read: below the codes, a record index.
    if (value >= VIEW_IPV4_ALIAS) return;
    const ViewRecord& r = _records[value];
    for (const ViewText field : {CITY, COORDINATES, TIME_ZONE, ORG}) {
        const std::uint16_t size = r.text_size[field];
        // Short texts lie in the record itself; only longer ones are offsets into the text
        // section. Only the line where a text begins is fetched.
        if (size > VIEW_INLINE_TEXT && size != VIEW_NO_TEXT) {
            __builtin_prefetch(_text_bytes + r.text[field]);
        }
    }
}

ViewTable::Found ViewTable::find(const IpAddress& address) const {
    if (address.v4) return find_v4(v4_of(address.bytes.data()));
    const std::uint64_t ahi = u64_of(address.bytes.data());
    const std::uint64_t alo = u64_of(address.bytes.data() + 8);
    const auto k = static_cast<std::uint32_t>(ahi >> 48);
    std::uint32_t lo = _v6_index[k];
    // The range that holds the first address of the next bucket is the last one that can matter
    // for this bucket. For the last bucket the extra index entry names the last range.
    std::uint32_t hi = _v6_index[k + 1];
    // The same search as in find_v4(), over addresses compared as two 64-bit halves.
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo + 1) / 2;
        if (_v6_hi[mid] < ahi || (_v6_hi[mid] == ahi && _v6_lo[mid] <= alo)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    const std::uint32_t value = _v6_value[lo];
    // The IPv4 part is ::/96, so the last 32 bits are the IPv4 address. Its answers carry the
    // netmask as the tree counts it, with the 96 leading bits.
    if (value == VIEW_IPV4_PART) return find_v4(static_cast<std::uint32_t>(alo));
    if (value == VIEW_IPV4_ALIAS) {
        // The 32 bits after the link, answered by the IPv4 part.
        const int depth = _v6_mask[lo];
        // Shifts the address left by `depth` bits so that the wanted 32 end up on top. For a link
        // at 2002::/16, the address 2002:c000:201:: shifted by 16 begins with c0000201, which is
        // 192.0.2.1. Depth 0 is a case of its own because a shift by 64 is undefined.
        // check_sections() holds depth to 96 at most, so 32 bits remain.
        const std::uint64_t word = depth == 0   ? ahi
                                   : depth < 64 ? (ahi << depth) | (alo >> (64 - depth))
                                                : alo << (depth - 64);
        const auto v4 = static_cast<std::uint32_t>(word >> 32);
        Found f = find_v4(v4);
        // The IPv4 answer counts 96 bits down to the IPv4 part, while this address came by `depth`
        // bits: netmask 120 under a link of 16 bits becomes 120 - 96 + 16 = 40. The two codes
        // without an entry keep the netmask of the IPv4 range.
        if (f.value != VIEW_NOT_FOUND && f.value != VIEW_CORRUPT)
            f.netmask = f.netmask - 96 + depth;
        return f;
    }
    return {value, _v6_mask[lo]};
}

// Tests all that the lookups rely on, and names the first failure in `why`. Needs a successful
// attach(), which sets the bounds it reads within.
bool ViewTable::check(std::string& why, unsigned threads) const {
    Header h;
    std::memcpy(&h, _bytes, sizeof h);
    const auto fail = [&](const char* text) {
        why = text;
        return false;
    };
    if (h.ip_version != 4 && h.ip_version != 6) return fail("unknown IP version");
    if (h.slot > static_cast<std::uint32_t>(Slot::Asn)) return fail("unknown slot");
    const auto sum_holds = [this, &h] {
        return checksum(_bytes + sizeof(Header), _size - sizeof(Header)) == h.checksum;
    };
    // The sections are checked within the bounds attach() set, whatever the bytes hold, so
    // they can be checked while the checksum is taken; a checksum that fails is named first,
    // as when the two run one after the other.
    if (threads <= 1) {
        if (!sum_holds()) return fail("checksum mismatch");
        return check_sections(why);
    }
    bool sum_ok = false;
    std::string sections_why;
    bool sections_ok = false;
    {
        // The thread is joined at the end of this block, so sum_ok is read only after it was
        // written. The sections report into a string of their own, which keeps `why` free for the
        // checksum's message.
        std::jthread summing([&sum_ok, &sum_holds] { sum_ok = sum_holds(); });
        sections_ok = check_sections(sections_why);
    }
    if (!sum_ok) return fail("checksum mismatch");
    if (!sections_ok) why = std::move(sections_why);
    return sections_ok;
}

bool ViewTable::check_sections(std::string& why) const {
    Header h;
    std::memcpy(&h, _bytes, sizeof h);
    const auto fail = [&](const char* text) {
        why = text;
        return false;
    };
    const std::uint64_t records = h.record_count;
    // The part and alias codes send a lookup on to the IPv4 table, so they are accepted only in
    // IPv6 ranges; find_v4() would return them as if they were answers.
    const auto value_ok = [&](std::uint32_t v, bool ipv6) {
        return v < records || v == VIEW_NOT_FOUND || v == VIEW_CORRUPT ||
               (ipv6 && (v == VIEW_IPV4_PART || v == VIEW_IPV4_ALIAS));
    };
    // IPv4: the ranges start at 0 and rise; every index entry names the range of its address.
    if (_v4_count == 0 || _v4[0].start != 0) return fail("IPv4 table incomplete");
    // The order has to be established before the index is looked at, because each_v4_index_entry()
    // takes rising starts for granted.
    for (std::size_t i = 0; i < _v4_count; ++i) {
        if (i > 0 && _v4[i].start <= _v4[i - 1].start) return fail("IPv4 table out of order");
        if (!value_ok(_v4[i].value, false) || _v4[i].mask > 128) return fail("IPv4 value");
    }
    bool index_ok = true;
    // Works the index out again with the function that build() uses and compares every entry, so
    // no separate bounds test of the entries is needed.
    each_v4_index_entry(_v4, _v4_count, [&](std::size_t k, std::uint64_t entry) {
        index_ok = index_ok && _v4_index[k] == entry;
    });
    if (!index_ok) return fail("IPv4 index");
    if (h.ip_version == 6) {
        if (_v6_count == 0 || _v6_hi[0] != 0 || _v6_lo[0] != 0) return fail("IPv6 table");
        for (std::size_t i = 0; i < _v6_count; ++i) {
            // Strictly rising as 128-bit numbers, since the binary search in find() depends on it.
            if (i > 0 && (_v6_hi[i] < _v6_hi[i - 1] ||
                          (_v6_hi[i] == _v6_hi[i - 1] && _v6_lo[i] <= _v6_lo[i - 1]))) {
                return fail("IPv6 table out of order");
            }
            // An alias deeper than 96 bits would leave fewer than 32 bits for the IPv4 address
            // that find() takes from behind it.
            if (!value_ok(_v6_value[i], true) || _v6_mask[i] > 128 ||
                (_v6_value[i] == VIEW_IPV4_ALIAS && _v6_mask[i] > 96)) {
                return fail("IPv6 value");
            }
        }
        for (std::size_t k = 0; k < INDEX_ENTRIES; ++k) {
            // Entry k has to name the range that holds the first address with the top 16 bits k;
            // the extra entry at the end names the last range.
            const std::uint32_t at = _v6_index[k];
            if (at >= _v6_count) return fail("IPv6 index");
            if (k + 1 == INDEX_ENTRIES) {
                if (at != _v6_count - 1) return fail("IPv6 index");
                continue;
            }
            const std::uint64_t address = std::uint64_t{k} << 48;
            // Ranges start on whole prefixes, so comparing the high half is enough here.
            if (_v6_hi[at] > address || (_v6_hi[at] == address && _v6_lo[at] != 0) ||
                (at + 1 < _v6_count && _v6_hi[at + 1] <= address &&
                 !(_v6_hi[at + 1] == address && _v6_lo[at + 1] != 0))) {
                return fail("IPv6 index");
            }
        }
    } else if (_v6_count != 0) {
        return fail("IPv6 table in an IPv4 view");
    }
    for (std::size_t i = 0; i < records; ++i) {
        const ViewRecord& r = _records[i];
        for (std::size_t f = 0; f < VIEW_TEXTS; ++f) {
            const std::uint16_t size = r.text_size[f];
            // Sizes up to VIEW_INLINE_TEXT mean the text is in the record and VIEW_NO_TEXT means
            // none, so only the others are offsets to bound. The sum is taken in 64 bits and
            // cannot wrap.
            if (size > VIEW_INLINE_TEXT && size != VIEW_NO_TEXT &&
                std::uint64_t{r.text[f]} + size > h.text_bytes) {
                return fail("text reference");
            }
        }
        for (const NumberKind kind : r.kind) {
            if (kind > NumberKind::Signed) return fail("number kind");
        }
        if (r.status > RecordStatus::Unusable) return fail("record status");
    }
    // The first offset is 0, the last is the length of the section, and the loop below shows that
    // none goes down, which together keep every text within the section.
    if (_text_offsets[0] != 0 || _text_offsets[h.text_count] != h.text_bytes) {
        return fail("text offsets");
    }
    for (std::size_t i = 0; i < h.text_count; ++i) {
        if (_text_offsets[i + 1] < _text_offsets[i]) return fail("text offsets");
    }
    return true;
}

// Works in four stages: collect the networks, decode each distinct entry once, merge the threads'
// texts, then fill one block laid out as the file is. Returns nullptr when the tree has too many
// networks, a count or text is too large, or memory cannot be mapped. `progress` is called on the
// calling thread only.
std::unique_ptr<ViewTable> ViewTable::build(const MmdbReader& reader,
                                            const std::string& source_sha256, unsigned threads,
                                            const Progress& progress) {
    if (source_sha256.size() != 64) return nullptr;
    const ReaderFacts f = facts(reader);
    const SearchTree& tree = *f.tree;

    // The networks, each found entry numbered in the order first met.
    std::vector<Range4> v4;
    std::vector<Range6> v6;
    EntryNumbers numbers;
    // Turns a result into what a range stores. Networks that lead to the same data offset get the
    // same number and so share one record.
    const auto value_of = [&](const SearchTree::Result& r) {
        switch (r.outcome) {
            case SearchTree::Outcome::Found:
                break;
            case SearchTree::Outcome::NotFound:
                return VIEW_NOT_FOUND;
            default:
                return VIEW_CORRUPT;
        }
        return numbers.number_of(r.offset);
    };
    // A tree has one more final record than nodes; more networks than that mean shared nodes.
    const std::size_t max_networks = std::size_t{tree.node_count()} * 2 + 64;
    // The networks arrive in address order and cover the family without gaps, so the ranges start
    // at 0 and need no sorting. All IPv4 networks come first, which gives their entries the lowest
    // numbers.
    const bool laid_out = tree.networks(
        max_networks,
        [&](const SearchTree::Network& n) {
            v4.push_back({v4_of(n.first.data()), value_of(n.result),
                          static_cast<std::uint8_t>(n.result.netmask)});
        },
        [&](const SearchTree::Network& n) {
            Range6 r{u64_of(n.first.data()), u64_of(n.first.data() + 8), 0,
                     static_cast<std::uint8_t>(n.result.netmask)};
            if (n.kind == SearchTree::Network::Kind::Ipv4Part) {
                r.value = VIEW_IPV4_PART;
            } else if (n.kind == SearchTree::Network::Kind::Ipv4Alias) {
                r.value = VIEW_IPV4_ALIAS;
                // find() needs the length of the link's prefix to cut the IPv4 address out, so it
                // takes the place of a netmask here.
                r.mask = static_cast<std::uint8_t>(n.prefix);
            } else {
                r.value = value_of(n.result);
            }
            v6.push_back(r);
        });
    const std::vector<std::uint32_t> offsets = numbers.take_offsets();
    if (!laid_out || offsets.size() >= VIEW_CORRUPT - 2 || v4.size() >= MAX_COUNT ||
        v6.size() >= MAX_COUNT) {
        return nullptr;
    }

    // Every entry decoded once, in blocks handed out to the threads.
    const std::size_t total = offsets.size();
    // No more than one thread for each started 256 entries, and at least one even if `threads` is
    // 0: 1000 entries allow 1000 / 256 + 1 = 4.
    const unsigned workers =
        std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(total / 256 + 1)));
    constexpr std::size_t BLOCK = 1024;
    std::vector<Decoded> records(total);
    std::vector<std::uint8_t> decoded_by(total);
    // One for each worker, so that adding texts needs no lock; decoded_by remembers whose ids a
    // record holds.
    std::vector<Interner> interners(workers);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    const auto work = [&](unsigned w) {
        for (;;) {
            // Each call claims a block that no other thread gets, so every record is written by
            // one thread and lands at its own number whatever the timing. A start at or past the
            // total means that the work is handed out.
            const std::size_t first = next.fetch_add(BLOCK);
            if (first >= total) return;
            const std::size_t end = std::min(total, first + BLOCK);
            for (std::size_t i = first; i < end; ++i) {
                records[i] = record_of(decode_entry(reader, offsets[i]), interners[w]);
                decoded_by[i] = static_cast<std::uint8_t>(w);
            }
            done.fetch_add(end - first);
        }
    };
    {
        std::vector<std::thread> pool;
        // Starts at 1 because the calling thread is worker 0.
        for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work, w);
        if (progress) {
            // The calling thread tells the progress while the others decode.
            while (done.load() < total && next.load() < total && workers > 1) {
                progress(done.load(), total);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        // Without a progress callback, or as the only worker, the calling thread decodes here.
        // After the loop above has run, every block is handed out and this returns at once,
        // leaving the join to wait for the last ones.
        work(0);
        for (std::thread& t : pool) t.join();
        if (progress) progress(total, total);
    }

    // One text table: the threads' texts merged, their ids renumbered.
    Interner texts;
    std::vector<std::vector<std::uint32_t>> renumber(workers);
    for (unsigned w = 0; w < workers; ++w) {
        // renumber[w] maps worker w's ids to the merged ones. If worker 0 met A, B and worker 1
        // met B, C, the merged ids are A 0, B 1, C 2, and renumber[1] is {1, 2}.
        for (const std::string* t : interners[w].texts()) renumber[w].push_back(texts.add(*t));
    }
    for (std::size_t i = 0; i < total; ++i) {
        ViewRecord& r = records[i].record;
        for (std::size_t f = 0; f < VIEW_TEXTS; ++f) {
            // Only pending words hold an id; the others hold a short text's bytes or 0 and must
            // stay as they are.
            if (r.text_size[f] == TEXT_PENDING) r.text[f] = renumber[decoded_by[i]][r.text[f]];
        }
    }
    std::size_t text_bytes = 0;
    for (const std::string* t : texts.texts()) text_bytes += t->size();
    // Offsets into the texts are stored in 32 bits.
    if (text_bytes >= MAX_COUNT) return nullptr;

    // The counts have to be set before layout_of() can place the sections; the total follows from
    // it, and the checksum comes last of all.
    Header h{};
    std::memcpy(h.magic, MAGIC, sizeof MAGIC);
    h.version = VIEW_LAYOUT_VERSION;
    h.byte_order = BYTE_ORDER_MARK;
    std::memcpy(h.source_sha256, source_sha256.data(), 64);
    h.slot = static_cast<std::uint32_t>(f.slot);
    h.ip_version = static_cast<std::uint32_t>(f.ip_version);
    h.holds = (f.holds_ipv4 ? HOLDS_IPV4 : 0) | (f.holds_ipv6 ? HOLDS_IPV6 : 0);
    h.v4_count = v4.size();
    h.v6_count = v6.size();
    h.record_count = total;
    h.text_count = texts.texts().size();
    h.text_bytes = text_bytes;
    Layout l{};
    if (!layout_of(h, l)) return nullptr;
    h.total_bytes = l.total;

    std::unique_ptr<ViewTable> table(new ViewTable);
    // Anonymous memory, zeroed, that may be given huge pages: a lookup's few reads then seldom
    // miss the address translation cache.
    void* mapping =
        mmap(nullptr, l.total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    table->_mapping = mapping;
    table->_size = l.total;
    // Only advice: if the kernel declines, the table works on ordinary pages, so the result is not
    // looked at.
    madvise(mapping, l.total, MADV_HUGEPAGE);
    auto* bytes = static_cast<std::uint8_t*>(mapping);
    // An empty piece is skipped, as memcpy must not be given a null pointer even for a size of 0.
    const auto put = [&](std::size_t at, const void* from, std::size_t size) {
        if (size != 0) std::memcpy(bytes + at, from, size);
    };
    // Writes for each prefix k the last range that starts at or before it, in one pass, as the
    // range only moves forward. The extra last entry names the last range. With no ranges, as for
    // an IPv4 tree, all entries are 0.
    const auto put_index = [&](std::size_t at, std::size_t entries, std::size_t count,
                               auto start_of_prefix) {
        auto* index = reinterpret_cast<std::uint32_t*>(bytes + at);
        std::size_t range = 0;
        for (std::size_t k = 0; k + 1 < entries; ++k) {
            while (range + 1 < count && start_of_prefix(range + 1, k)) ++range;
            index[k] = static_cast<std::uint32_t>(range);
        }
        index[entries - 1] = count == 0 ? 0 : static_cast<std::uint32_t>(count - 1);
    };
    for (std::size_t i = 0; i < v4.size(); ++i) {
        // The last member is given zeros explicitly, so that these bytes, which the checksum
        // covers, are defined.
        const ViewRange4 r{v4[i].start, v4[i].value, v4[i].mask, {}};
        put(l.v4_ranges + sizeof(ViewRange4) * i, &r, sizeof r);
    }
    auto* v4_index = reinterpret_cast<std::uint64_t*>(bytes + l.v4_index);
    // Reads the ranges back from the block, so they have to be in place already.
    each_v4_index_entry(reinterpret_cast<const ViewRange4*>(bytes + l.v4_ranges), v4.size(),
                        [&](std::size_t k, std::uint64_t entry) { v4_index[k] = entry; });
    put_index(l.v6_index, INDEX_ENTRIES, v6.size(), [&](std::size_t i, std::size_t k) {
        return v6[i].hi < (std::uint64_t{k} << 48) ||
               (v6[i].hi == (std::uint64_t{k} << 48) && v6[i].lo == 0);
    });
    // One array for each field: the search in find() needs the low halves only where the high
    // halves are equal, and the values only at its end.
    for (std::size_t i = 0; i < v6.size(); ++i) {
        put(l.v6_hi + 8 * i, &v6[i].hi, 8);
        put(l.v6_lo + 8 * i, &v6[i].lo, 8);
        put(l.v6_value + 4 * i, &v6[i].value, 4);
        bytes[l.v6_mask + i] = v6[i].mask;
    }
    auto* text_offsets = reinterpret_cast<std::uint32_t*>(bytes + l.text_offsets);
    std::size_t at = 0;
    for (std::size_t i = 0; i < texts.texts().size(); ++i) {
        // Texts lie end to end with no terminator: sizes 6 and 9 give the offsets 0, 6 and 15, the
        // last written after the loop.
        text_offsets[i] = static_cast<std::uint32_t>(at);
        put(l.text_bytes + at, texts.texts()[i]->data(), texts.texts()[i]->size());
        at += texts.texts()[i]->size();
    }
    text_offsets[texts.texts().size()] = static_cast<std::uint32_t>(at);
    // Each record names its longer texts by offset and size (a short one it holds itself), so
    // that reading one takes one step.
    for (std::size_t i = 0; i < records.size(); ++i) {
        ViewRecord& r = records[i].record;
        for (std::size_t f = 0; f < VIEW_TEXTS; ++f) {
            if (r.text_size[f] != TEXT_PENDING) continue;
            // The id is read before the word that holds it is overwritten with the offset.
            const std::uint32_t id = r.text[f];
            const std::uint32_t size = text_offsets[id + 1] - text_offsets[id];
            // Sizes from here up mean TEXT_PENDING or VIEW_NO_TEXT in a record, or do not fit 16
            // bits, so a text this long makes the whole build fail.
            if (size >= TEXT_PENDING) return nullptr;
            r.text_size[f] = static_cast<std::uint16_t>(size);
            r.text[f] = text_offsets[id];
        }
        put(l.records + sizeof(ViewRecord) * i, &r, sizeof r);
        put(l.numbers + sizeof(ViewNumbers) * i, &records[i].numbers, sizeof(ViewNumbers));
    }
    // Taken when all sections are final. The header is left out because it holds the checksum
    // itself.
    h.checksum = checksum(bytes + sizeof(Header), l.total - sizeof(Header));
    put(0, &h, sizeof h);
    if (!table->attach(bytes, l.total)) return nullptr;
    // The table is not written after this; a stray write would now fault instead of changing
    // answers.
    mprotect(mapping, l.total, PROT_READ);
    return table;
}

// Maps a stored view and accepts it only for the given slot and source hash. The tests go from
// cheap to costly, and each failure leaves its reason in `why` and returns nullptr.
std::unique_ptr<ViewTable> ViewTable::load(const std::string& path, Slot slot,
                                           const std::string& source_sha256, std::string& why,
                                           unsigned threads) {
    // A link is never followed: the file must be the cache's own.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = errno_text(errno);
        return nullptr;
    }
    struct stat st {};
    // The header is copied out of the mapping below, so the file must be at least that long.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) < sizeof(Header)) {
        ::close(fd);
        why = "not a view file";
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // The check below reads every byte: the pages are mapped at once rather than one fault at
    // a time.
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    // The mapping stays valid after the descriptor is closed.
    if (mapping == MAP_FAILED) {
        why = errno_text(errno);
        return nullptr;
    }
    std::unique_ptr<ViewTable> table(new ViewTable);
    table->_mapping = mapping;
    table->_size = size;
    Header h;
    std::memcpy(&h, mapping, sizeof h);
    if (std::memcmp(h.magic, MAGIC, sizeof MAGIC) != 0) {
        why = "not a view file";
        return nullptr;
    }
    // Comes before the remaining fields are used, since another layout or byte order would give
    // them another meaning.
    if (h.version != VIEW_LAYOUT_VERSION || h.byte_order != BYTE_ORDER_MARK) {
        why = "another layout version";
        return nullptr;
    }
    // The stored hash ties the view to one exact database content, so a view of a database that
    // has since been replaced is refused here.
    if (source_sha256.size() != 64 || std::memcmp(h.source_sha256, source_sha256.data(), 64) != 0 ||
        h.slot != static_cast<std::uint32_t>(slot)) {
        why = "made from another database or for another slot";
        return nullptr;
    }
    if (!table->attach(static_cast<const std::uint8_t*>(mapping), size)) {
        why = "truncated or sizes do not match";
        return nullptr;
    }
    // On failure `why` is already filled, and the table's destructor unmaps the file.
    if (!table->check(why, threads)) return nullptr;
    return table;
}

// Stores the block byte for byte, header and padding included, which is the form load() maps;
// nothing is converted on either way.
bool ViewTable::write(const std::string& path, std::string& why) const {
    return write_cache_file(path, _bytes, _size, why);
}

}  // namespace tarvelin::geo_detail
