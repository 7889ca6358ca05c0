// Reading values from the data section of a MaxMind DB file (private to the geo library).
//
// The details record needs a dozen values from deep inside one entry. Asking libmaxminddb for
// each by its path walks the keys of the same maps again and again; this reader walks each
// map once and picks out every key it needs on the way, which makes a lookup several times
// cheaper. It knows only the format's data section: maps, arrays, pointers and scalars.
//
// Every offset is checked against the section's end before a byte is read; a value that runs
// past it, a pointer to a pointer or out of the section, an unknown type or a number wider
// than its type is damage, and the reader reports it instead of a value. Walks are iterative,
// so deep nesting costs no stack. Stateless apart from the byte range; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::geo_detail {

// Type numbers of the format.
enum class DataType : std::uint32_t {
    Pointer = 1,
    Utf8String = 2,
    Double = 3,
    Bytes = 4,
    Uint16 = 5,
    Uint32 = 6,
    Map = 7,
    Int32 = 8,
    Uint64 = 9,
    Uint128 = 10,
    Array = 11,
    Container = 12,
    EndMarker = 13,
    Boolean = 14,
    Float = 15,
};

// One decoded value. For a map or an array, `size` counts its entries and `payload` is the
// offset of the first; for a boolean, `size` is its value; otherwise `size` bytes of payload
// start at `payload`.
struct DataItem {
    DataType type = DataType::Map;
    std::uint32_t size = 0;
    std::uint32_t payload = 0;
};

// Results come through out-parameters with a success flag rather than std::optional: the
// engaged byte of an optional, stored and reloaded with the value, stalls the processor on
// every call of these hot functions.
class DataSection {
  public:
    static constexpr std::uint32_t NOT_FOUND = 0xFFFFFFFFu;

    DataSection(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}

    // The value at `offset`, through one pointer. False when the bytes are damaged.
    bool read(std::uint32_t offset, DataItem& item) const;

    // `next` = the offset just past the whole value at `offset`, pointers not followed.
    bool skip(std::uint32_t offset, std::uint32_t& next) const;

    // For the map at `offset` (through one pointer): found[i] = offset of the value of keys[i],
    // or NOT_FOUND. A value that is not a map finds nothing. False when the bytes are damaged.
    bool find(std::uint32_t offset, const std::string_view* keys, std::size_t count,
              std::uint32_t* found) const;

    // The keys of the map at `offset` (through one pointer) with the type of each value
    // (through one pointer), in stored order; nothing for a value that is not a map. False
    // when the bytes are damaged.
    bool entries(std::uint32_t offset,
                 std::vector<std::pair<std::string_view, DataType>>& out) const;

    // `last` = the offset of the last element of the array at `offset` (through one pointer),
    // or NOT_FOUND when it is no array or empty. False when the bytes are damaged.
    bool last_element(std::uint32_t offset, std::uint32_t& last) const;

    // Asks the processor to load what the pointer at `offset` points to, if it is a pointer,
    // so that several independent misses overlap. Reads nothing else.
    void prefetch(std::uint32_t offset) const;

    // Payload readers for an item that read() returned.
    std::string_view bytes(const DataItem& item) const;
    std::uint64_t unsigned_value(const DataItem& item) const;  // big-endian, up to 8 bytes

  private:
    struct Header {
        DataItem item;
        std::uint32_t next = 0;  // the offset after the value, or its first entry for a container
    };
    bool header(std::uint32_t offset, Header& h) const;
    bool target(const Header& h, DataItem& item) const;  // through a pointer, if one

    const std::uint8_t* _data;
    std::size_t _size;
};

}  // namespace tarvelin::geo_detail
