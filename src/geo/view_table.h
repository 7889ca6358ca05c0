// The decoded table of one open database (private to the geo library): every network of the
// file as a range of a sorted table, and every distinct entry decoded once into a fixed-size
// record of the slot's fields.
//
// Layout, one block of bytes that is also the file kept in the cache:
//   header (magic, layout version, slot, the source file's SHA-256, counts, checksum)
//   IPv4: index u64[2^20] on the leading 20 bits (a bucket within one range holds its value
//   and mask, any other its first range and how many follow), then ranges {start, value,
//   mask}[]
//   IPv6: index u32[65537] on the leading 16 bits, then starts as two u64[], values, masks
//   records ViewRecord[] (one cache line each: the texts, kinds, flags and status), their
//   numbers ViewNumbers[], text offsets u32[texts + 1], text bytes
// Besides the entry's own texts, a record holds the text form of its latitude and longitude
// joined by ',' (COORDINATES), as a batch row writes them, so that no row formats a number.
// Each table covers its whole family: range i holds the addresses from starts[i] up to the
// next start. A value is a record index or one of the VIEW_* codes; a mask is the netmask of
// the walk that a tree lookup reports (for VIEW_IPV4_ALIAS: the depth of the link).
//
// A lookup is an index step and a binary search over the few ranges that the index leaves
// (none for most IPv4 addresses), with no allocation. A table read from a file is checked whole
// before use (header, checksum, every index, value and text reference within bounds), so a damaged
// file gives no table, never a read out of bounds. Immutable after construction; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/address.h"
#include "geo/mmdb_reader.h"

namespace tarvelin::geo_detail {

inline constexpr std::uint32_t VIEW_NOT_FOUND = 0xFFFFFFFFu;
inline constexpr std::uint32_t VIEW_CORRUPT = 0xFFFFFFFEu;
inline constexpr std::uint32_t VIEW_IPV4_PART = 0xFFFFFFFDu;   // IPv6 table only
inline constexpr std::uint32_t VIEW_IPV4_ALIAS = 0xFFFFFFFCu;  // IPv6 table only
// The size of a text that an entry lacks; a text of VIEW_NO_TEXT - 1 bytes or more is not
// laid out.
inline constexpr std::uint16_t VIEW_NO_TEXT = 0xFFFFu;
// A text this short is held in the record itself, in place of its offset.
inline constexpr std::size_t VIEW_INLINE_TEXT = 4;

// Bumped whenever the layout of the file or the meaning of a record changes.
inline constexpr std::uint32_t VIEW_LAYOUT_VERSION = 5;

enum ViewText : std::uint8_t {
    COUNTRY,
    COUNTRY_ISO,
    SUBDIVISION,
    SUBDIVISION_ISO,
    CITY,
    POSTAL,
    TIME_ZONE,
    ORG,
    COORDINATES,  // the latitude's and the longitude's text forms joined by ','
    VIEW_TEXTS
};
enum ViewNumber : std::uint8_t { LATITUDE, LONGITUDE, ACCURACY, ASN, VIEW_NUMBERS };
enum class NumberKind : std::uint8_t { Null, Double, Unsigned, Signed };
enum class RecordStatus : std::uint8_t { Object, Damaged, Unusable };

inline constexpr std::uint8_t FLAG_ANONYMOUS = 1;
inline constexpr std::uint8_t FLAG_SATELLITE = 2;
inline constexpr std::uint8_t FLAG_LEGITIMATE = 4;

// The fields of one entry in its slot that a row reads first, in one cache line. A text is
// `text_size` bytes (VIEW_NO_TEXT: none): up to VIEW_INLINE_TEXT bytes (ISO codes) in `text`
// itself, else at offset `text` of the text bytes. The numbers sit apart (ViewNumbers).
struct alignas(64) ViewRecord {
    std::uint32_t text[VIEW_TEXTS];
    std::uint16_t text_size[VIEW_TEXTS];
    NumberKind kind[VIEW_NUMBERS];
    std::uint8_t flags;
    RecordStatus status;
    std::uint8_t reserved[4];
};
static_assert(sizeof(ViewRecord) == 64);

// The numbers of one entry, with their bits: a double's, or the integer's.
struct ViewNumbers {
    std::uint64_t number[VIEW_NUMBERS];
};
static_assert(sizeof(ViewNumbers) == 32);

// One IPv4 range: its first address, its value and its mask, read together.
struct ViewRange4 {
    std::uint32_t start;
    std::uint32_t value;
    std::uint8_t mask;
    std::uint8_t reserved[3];
};
static_assert(sizeof(ViewRange4) == 12);

class ViewTable {
  public:
    struct Found {
        std::uint32_t value = VIEW_NOT_FOUND;  // a record index, VIEW_NOT_FOUND or VIEW_CORRUPT
        int netmask = 0;
    };

    using Progress = std::function<void(std::size_t done, std::size_t total)>;

    // Lays out the open reader's tree and decodes its entries on `threads` threads; `progress`
    // (may be empty) is told on the calling thread. Null when the tree cannot be laid out as
    // networks (nodes shared by several parents), an entry holds a text of 65534 bytes or more, or
    // `source_sha256` is not 64 characters.
    static std::unique_ptr<ViewTable> build(const MmdbReader& reader,
                                            const std::string& source_sha256, unsigned threads,
                                            const Progress& progress);

    // Maps the file and checks it for `slot` and `source_sha256`, its checksum on a second
    // thread when `threads` allows one. Null with `why` set when it cannot be read or does not
    // match.
    static std::unique_ptr<ViewTable> load(const std::string& path, Slot slot,
                                           const std::string& source_sha256, std::string& why,
                                           unsigned threads = 1);

    // Writes the table to `path`: a new file beside it, then renamed over it. False with
    // `why` set on failure; nothing is left behind then.
    bool write(const std::string& path, std::string& why) const;

    ~ViewTable();
    ViewTable(const ViewTable&) = delete;
    ViewTable& operator=(const ViewTable&) = delete;

    // The range of an address (not IPv4-mapped: the caller maps those). An IPv6 address asked
    // of an IPv4 table is the caller's to answer.
    Found find(const IpAddress& address) const;
    Found find_v4(std::uint32_t address) const;
    // Hints for a find_v4 to come: the processor is asked to fetch the index entry of
    // `address`, or, once that is near, what find_v4 and a reader of its record read after it
    // (the bucket's ranges, or, for a bucket within one range, its record and numbers). They
    // change no answer.
    void prefetch_v4_index(std::uint32_t address) const;
    void prefetch_v4_entries(std::uint32_t address) const;
    // Once the ranges are near too (most buckets hold several): the record that find_v4 gives
    // and its numbers. Gives find_v4's value, for prefetch_texts.
    std::uint32_t prefetch_v4_record(std::uint32_t address) const;
    // Once the record of `value` (a find's value) is near as well: the bytes of its texts that
    // a row reads (the city, the coordinates, the time zone, the organisation) where they lie
    // outside the record.
    void prefetch_texts(std::uint32_t value) const;

    const ViewRecord& record(std::uint32_t index) const { return _records[index]; }
    const ViewNumbers& numbers(std::uint32_t index) const { return _numbers[index]; }
    // A text of a record; "" for VIEW_NO_TEXT. An inline text points into the record.
    std::string_view text(const ViewRecord& r, ViewText field) const {
        const std::uint16_t size = r.text_size[field];
        if (size <= VIEW_INLINE_TEXT) {
            return {reinterpret_cast<const char*>(&r.text[field]), size};
        }
        if (size == VIEW_NO_TEXT) return {};
        return {_text_bytes + r.text[field], size};
    }
    static bool has_text(const ViewRecord& r, ViewText field) {
        return r.text_size[field] != VIEW_NO_TEXT;
    }

    Slot slot() const;
    int ip_version() const;
    bool holds_ipv4() const;
    bool holds_ipv6() const;
    std::size_t size_bytes() const { return _size; }
    std::size_t record_count() const;
    std::size_t network_count() const;

  private:
    ViewTable() = default;
    // Points the sections into the bytes; false when the counts do not fit the size.
    bool attach(const std::uint8_t* bytes, std::size_t size);
    bool check(std::string& why, unsigned threads) const;
    bool check_sections(std::string& why) const;  // everything but the checksum

    // The bytes: an anonymous mapping of a table built here, or a mapping of a file.
    void* _mapping = nullptr;
    const std::uint8_t* _bytes = nullptr;
    std::size_t _size = 0;

    const std::uint64_t* _v4_index = nullptr;
    const ViewRange4* _v4 = nullptr;
    std::size_t _v4_count = 0;
    const std::uint32_t* _v6_index = nullptr;
    const std::uint64_t* _v6_hi = nullptr;
    const std::uint64_t* _v6_lo = nullptr;
    const std::uint32_t* _v6_value = nullptr;
    const std::uint8_t* _v6_mask = nullptr;
    std::size_t _v6_count = 0;
    const ViewRecord* _records = nullptr;
    const ViewNumbers* _numbers = nullptr;
    const std::uint32_t* _text_offsets = nullptr;
    const char* _text_bytes = nullptr;
};

}  // namespace tarvelin::geo_detail
