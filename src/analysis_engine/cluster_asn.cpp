#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <functional>
#include <memory>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/as_number.h"

namespace tarvelin {
namespace {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

std::uint64_t mix(std::uint64_t key) {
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

    std::vector<std::string> take() { return std::move(kept_); }

  private:
    std::vector<std::string> kept_;
    std::string last_;  // kept_.back() once the list is full
};

// What a row updates comes first, so that one row touches as few cache lines as possible.
struct WorkingCluster {
    std::string key;
    std::size_t ip_count = 0;
    bool exit_dense = false;
    bool hosting = false;
    CountrySets countries;
    std::vector<std::string_view> sample_ips;  // only the first ones are ever shown
    SmallestTexts<CLUSTER_CIDR_LIMIT> cidrs;
    std::string_view asn_org;  // of the first row; the rows outlive the call
};

// Cluster key to the position of its working record, in a flat open-addressing table that
// stores each key's hash beside the position: one probe usually settles a row, and the key
// itself is compared in the working record that the row is about to update anyway.
class ClusterIndex {
  public:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    // The position stored for `key`, or NONE; `slot` receives where a new key would go.
    std::size_t find(std::string_view key, std::uint64_t hash,
                     const std::deque<WorkingCluster>& working, std::size_t& slot) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.position == NONE) {
                slot = i;
                return NONE;
            }
            if (s.hash == hash && working[s.position].key == key) return s.position;
        }
    }

    void insert_at(std::size_t slot, std::uint64_t hash, std::size_t position) {
        slots_[slot] = {hash, position};
        if (++count_ * 2 > slots_.size()) grow();
    }

  private:
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t position = NONE;
    };

    void grow() {
        std::vector<Slot> bigger(slots_.size() * 2);
        const std::size_t mask = bigger.size() - 1;
        for (const Slot& s : slots_) {
            if (s.position == NONE) continue;
            std::size_t i = s.hash & mask;
            while (bigger[i].position != NONE) i = (i + 1) & mask;
            bigger[i] = s;
        }
        slots_ = std::move(bigger);
    }

    std::vector<Slot> slots_ = std::vector<Slot>(64);
    std::size_t count_ = 0;
};

// The cluster key: "UNKNOWN" without an AS number, else the AS number's text form. Texts are
// used as they stand, so " 15169" and "15169" are two clusters.
std::string_view cluster_key(const BatchAsn& asn, char (&buffer)[24]) {
    if (const auto* number = std::get_if<std::int64_t>(&asn)) {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, *number).ptr;
        return {buffer, static_cast<std::size_t>(end - buffer)};
    }
    if (const auto* text = std::get_if<std::string>(&asn)) {
        if (!text->empty()) return *text;
    }
    return UNKNOWN_ASN_KEY;
}

// The exit-dense test reads the row's own AS number, not the cluster key.
bool row_is_exit_dense(const BatchAsn& asn) {
    if (const auto* number = std::get_if<std::int64_t>(&asn)) {
        return is_known_exit_dense_asn(*number);
    }
    if (const auto* text = std::get_if<std::string>(&asn)) {
        if (text->empty() || *text == UNKNOWN_ASN_KEY) return false;
        const std::optional<std::int64_t> number = read_as_number(*text);
        return number && is_known_exit_dense_asn(*number);
    }
    return false;
}

AsnCluster finish(WorkingCluster& working) {
    AsnCluster cluster;
    cluster.asn = std::move(working.key);
    cluster.asn_org = std::string(working.asn_org);
    cluster.ip_count = working.ip_count;
    cluster.distinct_geo_countries = working.countries.count(CountrySets::GEO);
    cluster.distinct_asn_countries = working.countries.count(CountrySets::ASN);
    cluster.distinct_rir_countries = working.countries.count(CountrySets::RIR);
    cluster.cidrs = working.cidrs.take();

    // Text order of the three names is the order in which they are listed here.
    if (working.exit_dense) cluster.flags.emplace_back(EXIT_DENSE_ASN);
    if (working.hosting) cluster.flags.emplace_back(HOSTING_PROVIDER_ASN);
    const bool many_countries =
        cluster.distinct_geo_countries >= 4 || cluster.distinct_rir_countries >= 4;
    if (working.ip_count >= 5 && many_countries) cluster.flags.emplace_back(MULTI_COUNTRY_DENSITY);

    cluster.sample_ips.assign(working.sample_ips.begin(), working.sample_ips.end());
    return cluster;
}

}  // namespace

std::vector<AsnCluster> AnalysisEngine::cluster_asn(const std::vector<BatchRow>& rows) const {
    // In the order in which the keys first appeared; a deque never moves a record as it grows.
    std::deque<WorkingCluster> working;
    ClusterIndex index;

    for (const BatchRow& row : rows) {
        char buffer[24];
        const std::string_view key = cluster_key(row.asn, buffer);
        const std::uint64_t hash = mix(TextHash{}(key));
        std::size_t slot = 0;
        std::size_t position = index.find(key, hash, working, slot);
        if (position == ClusterIndex::NONE) {
            position = working.size();
            WorkingCluster& fresh = working.emplace_back();
            fresh.key = std::string(key);
            fresh.asn_org = row.asn_org;
            index.insert_at(slot, hash, position);
        }
        WorkingCluster& cluster = working[position];

        ++cluster.ip_count;
        if (cluster.sample_ips.size() < CLUSTER_SAMPLE_LIMIT) cluster.sample_ips.push_back(row.ip);
        if (!row.geo_country.empty()) cluster.countries.add(CountrySets::GEO, row.geo_country);
        if (!row.asn_country.empty()) cluster.countries.add(CountrySets::ASN, row.asn_country);
        if (!row.rir_country.empty()) cluster.countries.add(CountrySets::RIR, row.rir_country);
        if (!row.best_cidr.empty()) cluster.cidrs.add(row.best_cidr);
        // Any one row flags its whole cluster; once set, later rows cannot change the flag.
        if (!cluster.exit_dense) cluster.exit_dense = row_is_exit_dense(row.asn);
        if (!cluster.hosting) cluster.hosting = contains_hosting_keyword(row.asn_org);
    }

    std::vector<AsnCluster> clusters;
    clusters.reserve(working.size());
    // Each working record goes as soon as its cluster is built, so the two never both hold
    // everything.
    for (; !working.empty(); working.pop_front()) clusters.push_back(finish(working.front()));
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const AsnCluster& a, const AsnCluster& b) {
                         if (a.ip_count != b.ip_count) return a.ip_count > b.ip_count;
                         return a.distinct_geo_countries > b.distinct_geo_countries;
                     });
    return clusters;
}

}  // namespace tarvelin
