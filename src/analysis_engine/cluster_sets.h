// The per-cluster sets of ASN clustering, built so that one row touches few cache lines and
// the usual small sets allocate nothing. Private to the interpretation layer; not thread-safe
// (each belongs to one call).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarvelin::cluster_sets {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

inline std::uint64_t mix(std::uint64_t key) {
    key *= 0x9E3779B97F4A7C15ull;
    return key ^ (key >> 29);
}

// The distinct non-empty texts of the three country fields of one cluster. Texts of up to six
// bytes (every country code) are packed with their length and field into one integer and kept
// in a flat open-addressing table shared by the three fields, whose first slots (one cache
// line) live inside the record itself: the usual handful of countries of an AS costs no
// allocation and no pointer to follow. Longer texts go to a hash set per field.
class CountrySets {
  public:
    enum Field : unsigned { GEO = 0, ASN = 1, RIR = 2 };

    void add(Field field, std::string_view text) {
        if (text.size() <= 6) {
            if (insert(slots(), capacity_, pack(field, text))) {
                ++counts_[field];
                if (++used_ * 2 > capacity_) grow();
            }
            return;
        }
        auto& set = long_[field];
        if (!set) set = std::make_unique<TextSet>();
        if (set->find(text) == set->end()) set->emplace(text);
    }

    std::size_t count(Field field) const {
        return counts_[field] + (long_[field] ? long_[field]->size() : 0);
    }

  private:
    // Bytes in the low six, the length in the seventh, the field plus one in the top byte:
    // "A" and "A\0" stay apart, and no key is zero, which marks a free slot.
    static std::uint64_t pack(Field field, std::string_view text) {
        std::uint64_t key = (static_cast<std::uint64_t>(field) + 1) << 56 |
                            static_cast<std::uint64_t>(text.size()) << 48;
        for (std::size_t i = 0; i < text.size(); ++i) {
            key |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
        }
        return key;
    }

    std::uint64_t* slots() { return heap_ ? heap_.get() : inline_.data(); }

    // False when the key was there already.
    static bool insert(std::uint64_t* table, std::size_t capacity, std::uint64_t key) {
        const std::size_t mask = capacity - 1;
        for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
            if (table[i] == key) return false;
            if (table[i] == 0) {
                table[i] = key;
                return true;
            }
        }
    }

    void grow() {
        const std::size_t bigger_capacity = static_cast<std::size_t>(capacity_) * 4;
        auto bigger = std::make_unique<std::uint64_t[]>(bigger_capacity);  // zeroed
        const std::uint64_t* old = slots();
        for (std::size_t i = 0; i < capacity_; ++i) {
            if (old[i] != 0) insert(bigger.get(), bigger_capacity, old[i]);
        }
        heap_ = std::move(bigger);
        capacity_ = bigger_capacity;
    }

    std::array<std::uint64_t, 8> inline_{};
    std::unique_ptr<std::uint64_t[]> heap_;
    std::size_t capacity_ = 8;
    std::size_t used_ = 0;
    std::array<std::uint32_t, 3> counts_{};
    std::array<std::unique_ptr<TextSet>, 3> long_;
};

// The smallest distinct texts seen, in text order, at most `limit_` of them. Only these are
// ever shown, so once the list is full a text that sorts after its last entry is dropped at
// once: each row then costs one comparison, against a copy of that last entry held in the
// record itself, and memory stays bounded per cluster.
template <std::size_t limit_>
class SmallestTexts {
  public:
    void add(std::string_view text) {
        if (kept_.size() == limit_ && text >= std::string_view(last_)) return;
        const auto at = std::lower_bound(
            kept_.begin(), kept_.end(), text,
            [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
        if (at != kept_.end() && *at == text) return;
        if (kept_.size() == limit_) kept_.pop_back();
        kept_.emplace(at, text);
        if (kept_.size() == limit_) last_ = kept_.back();
    }

    const std::vector<std::string>& items() const { return kept_; }
    std::vector<std::string> take() { return std::move(kept_); }

  private:
    std::vector<std::string> kept_;
    std::string last_;  // kept_.back() once the list is full
};

}  // namespace tarvelin::cluster_sets
