// The data-section reader of the GeoIP engine over any bytes, walked the way a City entry is
// read: the value at offset 0 (and at offsets named by the first bytes) as an entry, its maps
// searched for the record's keys level by level, the last element of an array, every scalar
// read. Property: every value that is reported read lies inside the section.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "geo/mmdb_data.h"

namespace {

using tarvelin::geo_detail::DataItem;
using tarvelin::geo_detail::DataSection;
using tarvelin::geo_detail::DataType;

constexpr std::uint32_t NONE = DataSection::NOT_FOUND;

[[noreturn]] void fail(const char* what, std::uint32_t offset) {
    std::fprintf(stderr, "mmdb data property broken: %s at %u\n", what, offset);
    std::abort();
}

class Walker {
  public:
    Walker(const std::uint8_t* data, std::size_t size) : _section(data, size), _size(size) {}

    void value(std::uint32_t at) {
        if (at == NONE) return;
        DataItem item;
        if (!_section.read(at, item)) return;
        const std::uint64_t end = std::uint64_t{item.payload} +
                                  (item.type == DataType::Map || item.type == DataType::Array ||
                                           item.type == DataType::Boolean
                                       ? 0
                                       : item.size);
        if (end > _size) fail("a value runs past the section", at);
        switch (item.type) {
            case DataType::Utf8String:
            case DataType::Bytes:
                (void)_section.bytes(item);
                break;
            case DataType::Uint16:
            case DataType::Uint32:
            case DataType::Int32:
            case DataType::Uint64:
            case DataType::Uint128:
            case DataType::Double:
            case DataType::Float:
                (void)_section.unsigned_value(item);
                break;
            default:
                break;
        }
        std::uint32_t next = 0;
        if (_section.skip(at, next) && (next <= at || next > _size)) fail("skip went nowhere", at);
    }

    template <std::size_t N>
    std::array<std::uint32_t, N> find(std::uint32_t at,
                                      const std::array<std::string_view, N>& keys) {
        std::array<std::uint32_t, N> found;
        found.fill(NONE);
        if (at == NONE) return found;
        if (!_section.find(at, keys.data(), N, found.data())) return found;
        // A key found last is not followed by a check of its value: the value may begin right
        // at the end of the section, where reading it reports the damage.
        for (const std::uint32_t f : found) {
            if (f == NONE) continue;
            if (f > _size) fail("a key's value outside the section", at);
            DataItem item;
            if (f == _size && _section.read(f, item)) fail("a value read at the end", at);
        }
        return found;
    }

    std::uint32_t last(std::uint32_t at) {
        std::uint32_t l = NONE;
        if (at == NONE || !_section.last_element(at, l)) return NONE;
        // As with a key found last, the element may begin right at the end of the section.
        if (l != NONE && l > _size) fail("last element outside the section", at);
        DataItem item;
        if (l == _size && _section.read(l, item)) fail("an element read at the end", at);
        return l;
    }

    void entry(std::uint32_t root) {
        _section.prefetch(root);
        value(root);
        const auto top =
            find(root, std::array<std::string_view, 8>{
                           "country", "subdivisions", "city", "postal", "location", "traits",
                           "autonomous_system_number", "autonomous_system_organization"});
        for (const std::uint32_t v : top) value(v);
        const auto country = find(top[0], std::array<std::string_view, 2>{"names", "iso_code"});
        value(find(country[0], std::array<std::string_view, 1>{"en"})[0]);
        value(country[1]);
        const std::uint32_t sub = last(top[1]);
        const auto sub_keys = find(sub, std::array<std::string_view, 2>{"names", "iso_code"});
        value(find(sub_keys[0], std::array<std::string_view, 1>{"en"})[0]);
        value(find(find(top[2], std::array<std::string_view, 1>{"names"})[0],
                   std::array<std::string_view, 1>{"en"})[0]);
        value(find(top[3], std::array<std::string_view, 1>{"code"})[0]);
        for (const std::uint32_t v :
             find(top[4], std::array<std::string_view, 4>{"latitude", "longitude", "time_zone",
                                                          "accuracy_radius"})) {
            value(v);
        }
        for (const std::uint32_t v : find(top[5], std::array<std::string_view, 3>{
                                                      "is_anonymous_proxy", "is_satellite_provider",
                                                      "is_legitimate_proxy"})) {
            value(v);
        }
    }

  private:
    DataSection _section;
    std::size_t _size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Walker walker(data, size);
    walker.entry(0);
    // Entries need not start the section: two more roots from the first bytes.
    if (size >= 4) {
        walker.entry((std::uint32_t{data[0]} << 8 | data[1]) % static_cast<std::uint32_t>(size));
        walker.entry(static_cast<std::uint32_t>(data[2] << 8 | data[3]));
    }
    walker.entry(NONE - 1);
    return 0;
}
