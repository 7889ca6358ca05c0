#include "export/held_rows.h"

#include <algorithm>
#include <cstring>

namespace tarvelin {
namespace {

// Rows are packed into blocks of this size (a longer row gets a block of its own).
constexpr std::size_t BLOCK = std::size_t{1} << 20;
constexpr std::size_t LENGTH_ROOM = 1 + sizeof(std::size_t);

}  // namespace

std::uint64_t HeldRows::hash_of(std::string_view ip) {
    // Addresses are short: eight bytes at a time, each word multiplied in, then mixed.
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = ip.size() * K;
    std::size_t i = 0;
    for (; i + 8 <= ip.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, ip.data() + i, 8);
        h = (h ^ word) * K;
        h ^= h >> 32;
    }
    if (i < ip.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, ip.data() + i, ip.size() - i);
        h = (h ^ word) * K;
        h ^= h >> 32;
    }
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
}

std::size_t HeldRows::long_length(const char*& in) {
    std::size_t n = 0;
    std::memcpy(&n, in, sizeof n);
    in += sizeof n;
    return n;
}

char* HeldRows::put(char* out, std::string_view text) {
    if (text.size() < LONG) {
        *out++ = static_cast<char>(text.size());
    } else {
        *out++ = static_cast<char>(LONG);
        const std::size_t n = text.size();
        std::memcpy(out, &n, sizeof n);
        out += sizeof n;
    }
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

char* HeldRows::room(std::size_t need) {
    if (_blocks.empty() || BLOCK - _used < need) {
        _blocks.push_back(std::make_unique<char[]>(std::max(BLOCK, need)));
        _used = 0;
    }
    return _blocks.back().get() + _used;
}

void HeldRows::add(const RunRowView& row, std::uint64_t hash) {
    std::size_t need = 1 + row.ip.size() + LENGTH_ROOM;
    for (const std::string_view field : row.fields) need += field.size() + LENGTH_ROOM;
    char* const start = room(need);
    unsigned char carried = 0;
    for (std::size_t i = 0; i < row.carried.size(); ++i) {
        if (row.carried[i]) carried |= static_cast<unsigned char>(1u << i);
    }
    char* out = start;
    *out++ = static_cast<char>(carried);
    out = put(out, row.ip);
    for (const std::string_view field : row.fields) out = put(out, field);
    _used += static_cast<std::size_t>(out - start);
    _rows.push_back(start);
    // Up to half full: probes stay short.
    if (_rows.size() * 2 > _slots.size()) grow();
    place(_slots, hash, start);
}

RunRowView HeldRows::view_of(Row row) {
    RunRowView view;
    const auto carried = static_cast<unsigned char>(*row);
    const char* in = row + 1;
    view.ip = text_at(in);
    for (std::size_t f = 0; f < view.fields.size(); ++f) {
        view.fields[f] = text_at(in);
        view.carried[f] = (carried & (1u << f)) != 0;
    }
    return view;
}

void HeldRows::place(std::vector<Slot>& slots, std::uint64_t hash, Row row) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = hash & mask;
    while (slots[i].row != nullptr) i = (i + 1) & mask;
    slots[i] = {row, static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(hash)};
}

void HeldRows::grow() {
    std::vector<Slot> bigger(_slots.size() * 2);
    for (const Slot& s : _slots) {
        if (s.row != nullptr) place(bigger, (std::uint64_t{s.tag} << 32) | s.low, s.row);
    }
    _slots = std::move(bigger);
}

}  // namespace tarvelin
