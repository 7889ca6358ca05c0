/*
 * Walks the data section of a MaxMind DB file in place, without building a tree or copying text.
 * One header decoder turns an offset into a type, a size and a payload position, and checks them
 * against the end of the section. The search, listing and skipping methods are built on it and
 * move from value to value by the offset it returns. False means damaged data, while a missing key
 * or a value of another type is a normal result marked by NOT_FOUND or an empty list.
 */
#include "geo/mmdb_data.h"

#include <cstring>

namespace tarvelin::geo_detail {

// Decodes the control byte at offset: the top three bits are the type, the low five the size. 0x45
// gives type 2, a string, with 5 bytes of payload. On success h.next is the offset just after the
// value, except for a map or array, where it is the first entry. On false, h must not be used.
bool DataSection::header(std::uint32_t offset, Header& h) const {
    if (offset >= _size) return false;
    const std::uint8_t* p = _data + offset;
    const std::uint8_t* const end = _data + _size;
    const std::uint32_t control = *p++;
    std::uint32_t type = control >> 5;
    std::uint32_t size = control & 0x1F;

    if (type == static_cast<std::uint32_t>(DataType::Pointer)) {
        // Two size bits choose the width, the other three are the top bits of the value.
        const std::uint32_t width = (size >> 3) & 0x3;
        if (end - p < static_cast<std::ptrdiff_t>(width) + 1) return false;
        // The widest form has four value bytes, which fill all 32 bits, so the three spare bits of
        // the control byte are ignored.
        std::uint32_t value = width == 3 ? 0 : (size & 0x7);
        for (std::uint32_t i = 0; i <= width; ++i) value = (value << 8) | *p++;
        // Each width starts where the shorter one ends. Control byte 0x28 has width 1 and top bits
        // 0; with the bytes 00 05 the target is 5 + 2048 = 2053.
        static constexpr std::uint32_t BIAS[] = {0, 2048, 526336, 0};
        const std::uint64_t target = std::uint64_t{value} + BIAS[width];
        if (target >= _size) return false;
        h.item = {DataType::Pointer, 0, static_cast<std::uint32_t>(target)};
        // The next value follows the pointer's own bytes, not the place it points to.
        h.next = static_cast<std::uint32_t>(p - _data);
        return true;
    }
    if (type == 0) {  // an extended type: the next byte holds the type less 7
        if (p == end) return false;
        type = *p++ + 7u;
    }
    if (type < 2 || type > 15) return false;
    // Sizes up to 28 stand in the control byte itself. A size field of 30 followed by the bytes 01
    // 00 gives 285 + 256 = 541.
    if (size >= 29) {
        // 29, 30 and 31 announce one, two or three more size bytes.
        static constexpr std::uint32_t BASE[] = {29, 285, 65821};
        const std::uint32_t extra = size - 28;
        if (end - p < static_cast<std::ptrdiff_t>(extra)) return false;
        std::uint32_t value = 0;
        for (std::uint32_t i = 0; i < extra; ++i) value = (value << 8) | *p++;
        size = BASE[extra - 1] + value;
    }

    const auto kind = static_cast<DataType>(type);
    const auto at = static_cast<std::uint32_t>(p - _data);
    std::uint32_t payload_bytes = size;
    switch (kind) {
        case DataType::Map:
        case DataType::Array:
            // Entries follow; they are walked, not measured here.
            h.item = {kind, size, at};
            h.next = at;
            return true;
        case DataType::Boolean:
            // A boolean keeps its value, 0 or 1, in the size field and has no payload bytes.
            if (size > 1) return false;
            payload_bytes = 0;
            break;
        case DataType::Double:
            if (size != 8) return false;
            break;
        case DataType::Float:
            if (size != 4) return false;
            break;
        case DataType::Uint16:
            if (size > 2) return false;
            break;
        case DataType::Uint32:
        case DataType::Int32:
            if (size > 4) return false;
            break;
        case DataType::Uint64:
            if (size > 8) return false;
            break;
        case DataType::Uint128:
            if (size > 16) return false;
            break;
        case DataType::Utf8String:
        case DataType::Bytes:
            break;
        default:  // a container or end marker has no place in the data
            return false;
    }
    // Compared by subtraction: at is never past _size, so the difference cannot wrap, as a sum of
    // at and a large size might.
    if (payload_bytes > _size - at) return false;
    h.item = {kind, size, at};
    h.next = at + payload_bytes;
    return true;
}

// Follows at most one pointer, so pointers that form a loop cannot trap a reader. h.next is left
// alone, and callers use it to continue after the pointer.
bool DataSection::target(const Header& h, DataItem& item) const {
    if (h.item.type != DataType::Pointer) {
        item = h.item;
        return true;
    }
    Header pointed;
    // A pointer to a pointer is not allowed.
    if (!header(h.item.payload, pointed) || pointed.item.type == DataType::Pointer) return false;
    item = pointed.item;
    return true;
}

bool DataSection::read(std::uint32_t offset, DataItem& item) const {
    Header h;
    return header(offset, h) && target(h, item);
}

bool DataSection::skip(std::uint32_t offset, std::uint32_t& next) const {
    // Values still to pass; every step consumes at least one byte, so the walk ends at the
    // latest at the end of the section.
    std::uint64_t pending = 1;
    // A counter takes the place of recursion, so deep nesting cannot exhaust the stack. A map of 2
    // entries adds 4 values, its keys and values; a pointer counts as one value and is not
    // followed. The counter has 64 bits because nested containers can claim sizes whose sum
    // exceeds 32.
    std::uint32_t at = offset;
    while (pending > 0) {
        Header h;
        if (!header(at, h)) return false;
        --pending;
        if (h.item.type == DataType::Map) pending += 2 * std::uint64_t{h.item.size};
        if (h.item.type == DataType::Array) pending += h.item.size;
        at = h.next;
    }
    next = at;
    return true;
}

// Looks up several keys in one pass over a map. Each found[i] receives the offset of the value,
// which may itself hold a pointer. If the map repeats a key, the first one wins. After false,
// found may be partly filled.
bool DataSection::find(std::uint32_t offset, const std::string_view* keys, std::size_t count,
                       std::uint32_t* found) const {
    for (std::size_t i = 0; i < count; ++i) found[i] = NOT_FOUND;
    DataItem map;
    if (!read(offset, map)) return false;
    if (map.type != DataType::Map) return true;
    std::size_t missing = count;
    std::uint32_t at = map.payload;
    for (std::uint32_t entry = 0; entry < map.size; ++entry) {
        Header key_header;
        DataItem key;
        if (!header(at, key_header) || !target(key_header, key) ||
            key.type != DataType::Utf8String) {
            return false;
        }
        const std::uint32_t value = key_header.next;
        const std::string_view name = bytes(key);
        for (std::size_t i = 0; i < count; ++i) {
            if (found[i] == NOT_FOUND && keys[i] == name) {
                found[i] = value;
                --missing;
                break;
            }
        }
        // Stops at the last wanted key, so the entries after it are neither read nor checked.
        if (missing == 0) break;
        if (!skip(value, at)) return false;
    }
    return true;
}

// Lists keys in file order, repeats included, with the type of each value after following its
// pointer. The names are views into the section and must not outlive it. On false, out holds the
// entries read before the damage.
bool DataSection::entries(std::uint32_t offset,
                          std::vector<std::pair<std::string_view, DataType>>& out) const {
    out.clear();
    DataItem map;
    if (!read(offset, map)) return false;
    if (map.type != DataType::Map) return true;
    std::uint32_t at = map.payload;
    for (std::uint32_t entry = 0; entry < map.size; ++entry) {
        Header key_header;
        DataItem key;
        DataItem value;
        if (!header(at, key_header) || !target(key_header, key) ||
            key.type != DataType::Utf8String || !read(key_header.next, value)) {
            return false;
        }
        out.emplace_back(bytes(key), value.type);
        if (!skip(key_header.next, at)) return false;
    }
    return true;
}

bool DataSection::last_element(std::uint32_t offset, std::uint32_t& last) const {
    last = NOT_FOUND;
    DataItem array;
    if (!read(offset, array)) return false;
    if (array.type != DataType::Array || array.size == 0) return true;
    std::uint32_t at = array.payload;
    // Elements have no index, so the earlier ones must be skipped one by one: an array of 3 takes
    // two skips. Writing i + 1 < size avoids subtracting from the size.
    for (std::uint32_t i = 0; i + 1 < array.size; ++i) {
        if (!skip(at, at)) return false;
    }
    last = at;
    return true;
}

void DataSection::prefetch(std::uint32_t offset) const {
    Header h;
    // Only a pointer is worth fetching ahead, as its target may lie far from the bytes just read.
    // Damaged data are ignored here, since this is merely a hint to the processor.
    if (offset != NOT_FOUND && header(offset, h) && h.item.type == DataType::Pointer) {
        __builtin_prefetch(_data + h.item.payload);
    }
}

// Meaningful only where size counts payload bytes; for a map or array it counts entries, and for a
// boolean it is the value.
std::string_view DataSection::bytes(const DataItem& item) const {
    return std::string_view(reinterpret_cast<const char*>(_data + item.payload), item.size);
}

std::uint64_t DataSection::unsigned_value(const DataItem& item) const {
    std::uint64_t value = 0;
    // Integers are stored with the high byte first and may be shortened: the bytes 01 02 give 258,
    // and no bytes give 0. From a longer item only the last eight bytes are taken, the low 64
    // bits.
    const std::uint32_t n = item.size < 8 ? item.size : 8;
    const std::uint8_t* p = _data + item.payload + (item.size - n);
    for (std::uint32_t i = 0; i < n; ++i) value = (value << 8) | p[i];
    return value;
}

}  // namespace tarvelin::geo_detail
