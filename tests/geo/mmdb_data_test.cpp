// The data section reader on hand-made bytes: every encoding rule, and damage of every kind.
#include "geo/mmdb_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvelin::geo_detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Control bytes: the type in the top three bits (types above 7 through an extension byte), the
// size in the low five.
Bytes control(std::uint32_t type, std::uint32_t size) {
    // The size is OR-ed in unmasked, so a plain size must stay at 28 or below: 29 to 31 announce
    // extra size bytes, and 32 would spill into the type bits. A text of five bytes gives (2 << 5)
    // | 5 = 0x45.
    if (type <= 7) return {static_cast<std::uint8_t>((type << 5) | size)};
    // Zero in the top three bits says that the type follows in the next byte, less 7. An array
    // (type 11) of two elements becomes 0x02, 0x04.
    return {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(type - 7)};
}

// The left operand is taken by value, so appending to it leaves the caller's bytes as they were
// and calls can be chained.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Type 2 is a UTF-8 string. The length goes straight into the control byte, so this suits texts of
// up to 28 bytes; "hi" becomes 0x42, 'h', 'i'.
Bytes text(const std::string& s) {
    Bytes out = control(2, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Passes the vector's own pointer and length, so callers keep the vector alive and unchanged for
// as long as they use the section.
DataSection section(const Bytes& b) {
    return DataSection(b.data(), b.size());
}

struct ScalarCase {
    const char* name;
    Bytes bytes;
    DataType type;
    std::uint64_t value;  // unsigned_value of the item, or the boolean
};

// GoogleTest calls this to show a parameter in its output; without it the struct would be printed
// as raw bytes.
void PrintTo(const ScalarCase& c, std::ostream* os) {
    *os << c.name;
}

class GeoIPDataScalar : public testing::TestWithParam<ScalarCase> {};

TEST_P(GeoIPDataScalar, DecodesTypeSizeAndValue) {
    const ScalarCase& c = GetParam();
    const DataSection data = section(c.bytes);
    DataItem item;
    ASSERT_TRUE(data.read(0, item));
    EXPECT_EQ(item.type, c.type);
    // A boolean has no payload: its value is stored in the size bits of the control byte, so the
    // size is what gets compared.
    if (c.type == DataType::Boolean) {
        EXPECT_EQ(item.size, c.value);
    } else {
        EXPECT_EQ(data.unsigned_value(item), c.value);
    }
    // Each case holds exactly one value, so skipping it must land on the end of the bytes. The
    // short Uint32 takes one control byte and three payload bytes, hence 4.
    std::uint32_t next = 0;
    ASSERT_TRUE(data.skip(0, next));
    EXPECT_EQ(next, c.bytes.size());
}

// Integers are big-endian and may drop leading zero bytes, so 01 00 00 is 65536 and no payload at
// all is 0. The value is the raw bit pattern, not a conversion: Int32 -2 is expected as 0xFFFFFFFE
// without sign extension, and both floating-point cases hold the bits of 1.5.
INSTANTIATE_TEST_SUITE_P(
    , GeoIPDataScalar,
    testing::Values(
        ScalarCase{"Uint16Empty", control(5, 0), DataType::Uint16, 0},
        ScalarCase{"Uint16", control(5, 2) + Bytes{0x01, 0x02}, DataType::Uint16, 0x0102},
        ScalarCase{"Uint32ShortForm", control(6, 3) + Bytes{0x01, 0x00, 0x00}, DataType::Uint32,
                   0x010000},
        ScalarCase{"Int32", control(8, 4) + Bytes{0xFF, 0xFF, 0xFF, 0xFE}, DataType::Int32,
                   0xFFFFFFFE},
        ScalarCase{"Uint64", control(9, 8) + Bytes{1, 2, 3, 4, 5, 6, 7, 8}, DataType::Uint64,
                   0x0102030405060708},
        ScalarCase{"Uint128LowBytes", control(10, 16) + Bytes(15, 0) + Bytes{9}, DataType::Uint128,
                   9},
        ScalarCase{"Double", control(3, 8) + Bytes{0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, DataType::Double,
                   0x3FF8000000000000},
        ScalarCase{"Float", control(15, 4) + Bytes{0x3F, 0xC0, 0, 0}, DataType::Float, 0x3FC00000},
        ScalarCase{"BooleanTrue", control(14, 1), DataType::Boolean, 1},
        ScalarCase{"BooleanFalse", control(14, 0), DataType::Boolean, 0}),
    [](const testing::TestParamInfo<ScalarCase>& info) { return std::string(info.param.name); });

TEST(GeoIPDataSection, SizesAbove28TakeOneTwoOrThreeMoreBytes) {
    struct Case {
        Bytes head;
        std::uint32_t size;
    };
    // Low bits of 29, 30 and 31 add one, two or three big-endian bytes to a base of 29, 285 or
    // 65821. So 29 with 0xFF gives 29 + 255 = 284, the last size of that form, and 30 with two
    // zero bytes continues at 285. The 0x40 is type 2 in the top bits.
    const std::vector<Case> cases = {
        {Bytes{0x40 | 28}, 28},
        {Bytes{0x40 | 29, 0x00}, 29},
        {Bytes{0x40 | 29, 0xFF}, 284},
        {Bytes{0x40 | 30, 0x00, 0x00}, 285},
        {Bytes{0x40 | 30, 0x01, 0x02}, 285 + 0x0102},
        {Bytes{0x40 | 31, 0x00, 0x00, 0x00}, 65821},
    };
    for (const Case& c : cases) {
        const Bytes bytes = c.head + Bytes(c.size, 'x');
        const DataSection data = section(bytes);
        DataItem item;
        ASSERT_TRUE(data.read(0, item)) << c.size;
        EXPECT_EQ(item.type, DataType::Utf8String);
        EXPECT_EQ(item.size, c.size);
        // The payload is an offset into the section and starts right after the control byte and
        // any size bytes, here 1 to 4.
        EXPECT_EQ(item.payload, c.head.size());
        // One byte short of the announced size is damage.
        const Bytes cut(bytes.begin(), bytes.end() - 1);
        EXPECT_FALSE(section(cut).read(0, item)) << c.size;
    }
}

TEST(GeoIPDataSection, PointersOfEveryWidthLeadToTheirTarget) {
    // The target, a text, sits at offset 0; big pointers need a big section behind them.
    struct Case {
        Bytes pointer;
        std::uint32_t target;
    };
    // After the type bits 0x20, two bits choose the width and the low three bits are the top of
    // the value, except in the widest form, which ignores them. The second and third forms add a
    // base so that their ranges follow on: 0x29 0x00 0x02 is 0x010002 + 2048 = 67586. The first
    // form has no base: 0x25 0x10 is 0x510.
    const std::vector<Case> cases = {
        {Bytes{0x20 | 0x05, 0x10}, 0x510},
        {Bytes{0x20 | 0x08 | 0x01, 0x00, 0x02}, 2048 + 0x010002},
        {Bytes{0x20 | 0x10, 0x00, 0x00, 0x10}, 526336 + 0x10},
        {Bytes{0x20 | 0x18, 0x00, 0x0A, 0x00, 0x00}, 0x0A0000},
    };
    for (const Case& c : cases) {
        // The pointer goes to offset 0 and the text to the target offset. Eight bytes past the
        // target leave room for the three bytes of the text.
        Bytes bytes(c.target + 8, 0);
        const Bytes target = text("hi");
        std::copy(target.begin(), target.end(), bytes.begin() + c.target);
        std::copy(c.pointer.begin(), c.pointer.end(), bytes.begin());
        const DataSection data = section(bytes);
        DataItem item;
        ASSERT_TRUE(data.read(0, item)) << c.target;
        // Reading resolves the pointer, so the item describes the text and never shows up as a
        // pointer.
        EXPECT_EQ(item.type, DataType::Utf8String);
        EXPECT_EQ(data.bytes(item), "hi");
        // Skipping a pointer passes the pointer only.
        std::uint32_t next = 0;
        ASSERT_TRUE(data.skip(0, next));
        EXPECT_EQ(next, c.pointer.size());
    }
}

struct DamageCase {
    const char* name;
    Bytes bytes;
    bool header_whole = false;  // the damage lies below the first value's own bytes
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class GeoIPDataDamage : public testing::TestWithParam<DamageCase> {};

// Damage in the value itself fails every operation; damage further in fails the walk that
// reaches it. Nothing is read past the end of the bytes (the sanitizer build checks this).
TEST_P(GeoIPDataDamage, IsReportedNotRead) {
    const DamageCase& c = GetParam();
    const DataSection data = section(c.bytes);
    std::uint32_t found[1];
    const std::string_view key = "zz";
    // No case holds the key "zz", so the search cannot stop early at a match and has to walk into
    // the damage. False means damage here; a key that is merely absent gives true with NOT_FOUND.
    EXPECT_FALSE(data.find(0, &key, 1, found));
    // In these cases the map's own control and size bytes are intact, so only the search, which
    // walks the entries, is required to fail.
    if (c.header_whole) return;
    DataItem item;
    std::uint32_t next = 0;
    EXPECT_FALSE(data.read(0, item));
    EXPECT_FALSE(data.skip(0, next));
}

// The wrong-width numbers carry their full payload, so it is the width that must be rejected, not
// a lack of bytes. The pointer past the end leads to offset 64 in a section of two bytes, and even
// skipping it must fail. A size of all ones announces 65821 + 16777215 = 16843036 bytes.
INSTANTIATE_TEST_SUITE_P(
    , GeoIPDataDamage,
    testing::Values(
        DamageCase{"Empty", {}}, DamageCase{"TextPastTheEnd", control(2, 5) + Bytes{'a', 'b'}},
        DamageCase{"DoubleOfSevenBytes", control(3, 7) + Bytes(7, 0)},
        DamageCase{"FloatOfEightBytes", control(15, 8) + Bytes(8, 0)},
        DamageCase{"BooleanOfSizeTwo", control(14, 2)},
        DamageCase{"Uint16OfThreeBytes", control(5, 3) + Bytes(3, 0)},
        DamageCase{"Uint32OfFiveBytes", control(6, 5) + Bytes(5, 0)},
        DamageCase{"Uint64OfNineBytes", control(9, 9) + Bytes(9, 0)},
        DamageCase{"Uint128OfSeventeenBytes", control(10, 17) + Bytes(17, 0)},
        DamageCase{"Container", control(12, 0)}, DamageCase{"EndMarker", control(13, 0)},
        DamageCase{"ExtendedTypeBeyondTheFormat", Bytes{0x00, 0x09}},
        DamageCase{"ExtensionByteMissing", Bytes{0x00}},
        DamageCase{"SizeBytesMissing", Bytes{0x40 | 31, 0x00}},
        DamageCase{"PointerBytesMissing", Bytes{0x20 | 0x18, 0x00}},
        DamageCase{"PointerPastTheEnd", Bytes{0x20, 0x40}},
        DamageCase{"SizeOfAllOnes", Bytes{0x40 | 31, 0xFF, 0xFF, 0xFF}},
        // A map announcing far more entries than the section holds.
        DamageCase{"MapLargerThanTheSection", Bytes{0xE0 | 31, 0xFF, 0xFF, 0xFF} + text("a"), true},
        DamageCase{"MapWithANumberForKey", control(7, 1) + control(5, 0) + control(5, 0), true},
        DamageCase{"KeyTextPastTheEnd", control(7, 1) + control(2, 9) + Bytes{'z'}, true}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST(GeoIPDataSection, FindPicksEveryKeyInOneWalkPastNestedValues) {
    // {"skip": {"deep": [1, 2]}, "a": "x", "ptr": -> "a"'s value, "a": "second"}
    const Bytes bytes = control(7, 4) + text("skip") + control(7, 1) + text("deep") +
                        control(11, 2) + control(5, 1) + Bytes{1} + control(5, 1) + Bytes{2} +
                        text("a") + text("x") + text("ptr") + Bytes{0x20, 0x00} + text("a") +
                        text("second");
    // The pointer under "ptr" is 0x20 0x00, offset 0, which is the outermost map itself. A walk
    // that followed pointers while passing over values would go round in this loop for ever.
    const DataSection data = section(bytes);
    const std::string_view keys[] = {"a", "missing", "ptr", "skip"};
    std::uint32_t found[4];
    // Each result is stored at the index of its key, whatever the order in the map, and an absent
    // key does not make the call fail.
    ASSERT_TRUE(data.find(0, keys, 4, found));
    EXPECT_EQ(found[1], DataSection::NOT_FOUND);
    DataItem item;
    ASSERT_TRUE(data.read(found[0], item));
    EXPECT_EQ(data.bytes(item), "x");  // the first of two equal keys wins
    ASSERT_TRUE(data.read(found[2], item));
    EXPECT_EQ(item.type, DataType::Map);  // through the pointer to the whole entry
    ASSERT_TRUE(data.read(found[3], item));
    EXPECT_EQ(item.type, DataType::Map);
    // The size of a map counts its pairs, not its bytes, so 1 identifies the inner map rather than
    // the outer one with 4.
    EXPECT_EQ(item.size, 1u);

    // What is not a map finds nothing, without damage.
    const Bytes scalar = text("not a map");
    ASSERT_TRUE(section(scalar).find(0, keys, 4, found));
    // The array still holds an offset from the search above, so this also shows that find
    // overwrites the result when there is no map to search.
    EXPECT_EQ(found[0], DataSection::NOT_FOUND);
}

TEST(GeoIPDataSection, LastElementOfAnArray) {
    // The middle element is a map, which has to be passed as a whole with its key and value. The
    // header takes 2 bytes, "one" 4 and the map 5, so the last element starts at offset 11.
    const Bytes array =
        control(11, 3) + text("one") + (control(7, 1) + text("k") + text("v")) + text("three");
    std::uint32_t last = 0;
    ASSERT_TRUE(section(array).last_element(0, last));
    DataItem item;
    ASSERT_TRUE(section(array).read(last, item));
    EXPECT_EQ(section(array).bytes(item), "three");

    // An empty array and a value that is no array are both answered with NOT_FOUND and without
    // failure.
    for (const Bytes& none : {control(11, 0), text("no array")}) {
        ASSERT_TRUE(section(none).last_element(0, last));
        EXPECT_EQ(last, DataSection::NOT_FOUND);
    }
    // Three elements are announced but the bytes end after the first, so the walk to the last one
    // runs out of data and fails.
    const Bytes short_array = control(11, 3) + text("one");
    EXPECT_FALSE(section(short_array).last_element(0, last));
}

TEST(GeoIPDataSection, PointerToAPointerIsDamageWhenFollowed) {
    // Two pointers that lead to each other: the one at offset 0 to offset 2, and that one back to
    // 0. Refusing a second hop is what keeps a read from circling.
    const Bytes bytes = {0x20, 0x02, 0x20, 0x00};
    const DataSection data = section(bytes);
    DataItem item;
    EXPECT_FALSE(data.read(0, item));
    // Passing over it does not follow it.
    std::uint32_t next = 0;
    ASSERT_TRUE(data.skip(0, next));
    EXPECT_EQ(next, 2u);
}

// Nesting costs no stack: a value nested a hundred thousand deep is passed like any other.
TEST(GeoIPDataSection, DeepNestingIsWalkedWithoutRecursion) {
    const int depth = 100000;
    Bytes bytes = control(7, 2) + text("deep");
    const Bytes level = control(11, 1);
    // Each level is a two-byte header of a one-element array, so the loop adds 200000 bytes
    // without having to grow the vector.
    bytes.reserve(bytes.size() + depth * level.size() + 32);
    for (int i = 0; i < depth; ++i) bytes.insert(bytes.end(), level.begin(), level.end());
    // An empty Uint16 closes the innermost array, and with it all the levels at once. The walk
    // must then be back in the outer map to take "after" as its second key.
    bytes = bytes + control(5, 0) + text("after") + text("found");
    const std::string_view key = "after";
    std::uint32_t found = 0;
    const DataSection data = section(bytes);
    // The match is the value's offset, not the key's: 6 bytes of map header and first key, 200000
    // of nesting, 1 for the number and 6 for "after" put it at 200013.
    ASSERT_TRUE(data.find(0, &key, 1, &found));
    DataItem item;
    ASSERT_TRUE(data.read(found, item));
    EXPECT_EQ(data.bytes(item), "found");
}

}  // namespace
}  // namespace tarvelin::geo_detail
