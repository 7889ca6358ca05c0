// HeldRows: the rows of the old run that `diff` holds while the new run streams past, each
// address once, in the order of the run, packed one after another in blocks that never move
// (a mark bit and the carried fields as bits, then the address and each field as its length
// and bytes), with a flat open-addressing index from address to row. Each index slot holds the
// row's place and the address's hash, whose high half rules out nearly every other address
// before the held one is compared. Memory grows with the old run's texts plus about
// 40 bytes per address. Private to the library; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "export/run_lines.h"

namespace tarvelin {

class HeldRows {
  public:
    // A held row's place; stays valid as long as the rows.
    using Row = const char*;

    static std::uint64_t hash_of(std::string_view ip);

    std::size_t size() const { return _rows.size(); }
    Row at(std::size_t i) const { return _rows[i]; }

    // The row held for `ip` (whose hash is `hash`), or nullptr.
    Row find(std::string_view ip, std::uint64_t hash) const {
        const std::size_t mask = _slots.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = _slots[i];
            if (s.row == nullptr) return nullptr;
            if (s.tag == tag && ip_of(s.row) == ip) return s.row;
        }
    }

    // Holds `row`, whose address find() did not find.
    void add(const RunRowView& row, std::uint64_t hash);

    // Asks for the index slot of an address with this hash, and then (once that has come) for
    // the row that slot holds, so that a find some rows later meets both in the cache.
    void prefetch_slot(std::uint64_t hash) const {
        __builtin_prefetch(&_slots[hash & (_slots.size() - 1)]);
    }
    void prefetch_row(std::uint64_t hash) const {
        const Row row = _slots[hash & (_slots.size() - 1)].row;
        if (row != nullptr) __builtin_prefetch(row);
    }

    static std::string_view ip_of(Row row) {
        const char* in = row + 1;
        return text_at(in);
    }
    static RunRowView view_of(Row row);

    // The mark of a row (a new row met it); rows start unmarked.
    static bool marked(Row row) { return (static_cast<unsigned char>(*row) & MARK) != 0; }
    static void mark(Row row) { *const_cast<char*>(row) |= static_cast<char>(MARK); }

  private:
    static constexpr unsigned char MARK = 0x80;
    // A length below LONG is one byte; a longer one is LONG and its eight bytes.
    static constexpr unsigned char LONG = 0xFF;

    struct Slot {
        Row row = nullptr;
        std::uint32_t tag = 0;  // the high half of the hash
        std::uint32_t low = 0;  // and the low half, for growing
    };

    static std::string_view text_at(const char*& in) {
        std::size_t n = static_cast<unsigned char>(*in++);
        if (n == LONG) n = long_length(in);
        const std::string_view text(in, n);
        in += n;
        return text;
    }
    static std::size_t long_length(const char*& in);
    static char* put(char* out, std::string_view text);
    char* room(std::size_t need);
    static void place(std::vector<Slot>& slots, std::uint64_t hash, Row row);
    void grow();

    std::vector<std::unique_ptr<char[]>> _blocks;
    std::size_t _used = 0;  // of the last block
    std::vector<Row> _rows;
    std::vector<Slot> _slots = std::vector<Slot>(1024);
};

}  // namespace tarvelin
