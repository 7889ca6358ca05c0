/*
 * Packs the bodiless part of a cached answer into one byte string and reads it back. Writer and
 * reader walk the same layout, fixed-size fields first and then three length-prefixed texts, so a
 * change to one must be matched in the other. The reader checks the size, version, family and flag
 * before writing to its output, but a bad text length shows only after the fixed fields are set.
 */
#include "registry/cache/answer_head.h"

#include <cstdint>
#include <cstring>

namespace tarvelin {
namespace {

// Raise this with any layout change: the reader refuses other values instead of misreading them.
constexpr char HEAD_VERSION = 1;
constexpr std::size_t ADDRESS_BYTES = 16;
// Version, family, flag, two addresses, two numbers.
constexpr std::size_t FIXED_BYTES = 3 + 2 * ADDRESS_BYTES + 2 * 8;

void put_number(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t number_at(const char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        // Through unsigned char, since a signed char of 0xAD would sign-extend over the higher
        // bytes; 429 is stored as AD 01 and zeros.
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    }
    return value;
}

void put_text(std::string& out, const std::string& text) {
    put_number(out, text.size(), 4);
    out += text;
}

// The text at `rest`'s start into `out`; `rest` moves past it. False when it does not fit.
bool take_text(std::string_view& rest, std::string& out) {
    if (rest.size() < 4) return false;
    const std::uint64_t size = number_at(rest.data(), 4);
    // The check above keeps this subtraction from wrapping, and no sum with the stored length can
    // overflow.
    if (size > rest.size() - 4) return false;
    out.assign(rest.data() + 4, static_cast<std::size_t>(size));
    rest.remove_prefix(4 + static_cast<std::size_t>(size));
    return true;
}

}  // namespace

std::string answer_head(const CachedAnswer& answer) {
    std::string out;
    // The 12 is three 4-byte text lengths.
    out.reserve(FIXED_BYTES + 12 + answer.registry.size() + answer.request_url.size() +
                answer.final_url.size());
    out += HEAD_VERSION;
    // One family byte serves both ends, so range_end must be of range_start's family.
    out += static_cast<char>(answer.range_start.v4 ? 4 : 6);
    out += static_cast<char>(answer.not_found ? 1 : 0);
    out.append(reinterpret_cast<const char*>(answer.range_start.bytes.data()), ADDRESS_BYTES);
    out.append(reinterpret_cast<const char*>(answer.range_end.bytes.data()), ADDRESS_BYTES);
    put_number(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(answer.http_status)), 8);
    put_number(out, static_cast<std::uint64_t>(answer.fetched_at), 8);
    put_text(out, answer.registry);
    put_text(out, answer.request_url);
    put_text(out, answer.final_url);
    return out;
}

bool read_answer_head(std::string_view head, CachedAnswer& out) {
    if (head.size() < FIXED_BYTES || head[0] != HEAD_VERSION) return false;
    if ((head[1] != 4 && head[1] != 6) || (head[2] != 0 && head[2] != 1)) return false;
    const bool v4 = head[1] == 4;
    out.range_start.v4 = v4;
    out.range_end.v4 = v4;
    out.not_found = head[2] == 1;
    const char* at = head.data() + 3;
    std::memcpy(out.range_start.bytes.data(), at, ADDRESS_BYTES);
    std::memcpy(out.range_end.bytes.data(), at + ADDRESS_BYTES, ADDRESS_BYTES);
    at += 2 * ADDRESS_BYTES;
    out.http_status = static_cast<long>(static_cast<std::int64_t>(number_at(at, 8)));
    out.fetched_at = static_cast<std::int64_t>(number_at(at + 8, 8));
    std::string_view rest = head.substr(FIXED_BYTES);
    // Same order as written; leftover bytes also fail the read.
    return take_text(rest, out.registry) && take_text(rest, out.request_url) &&
           take_text(rest, out.final_url) && rest.empty();
}

}  // namespace tarvelin
