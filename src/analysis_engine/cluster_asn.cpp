#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/as_number.h"
#include "analysis_engine/cluster_builder.h"
#include "analysis_engine/cluster_sets.h"

namespace tarvelin {
namespace {

using cluster_sets::CountrySets;
using cluster_sets::mix;
using cluster_sets::SmallestTexts;
using cluster_sets::TextHash;

// What a row updates comes first, so that one row touches as few cache lines as possible.
struct WorkingCluster {
    std::string key;
    std::size_t ip_count = 0;
    bool exit_dense = false;
    bool hosting = false;
    CountrySets countries;
    std::vector<std::string> sample_ips;  // only the first ones are ever shown
    SmallestTexts<CLUSTER_CIDR_LIMIT> cidrs;
    std::string asn_org;  // of the first row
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

    // A guess for look-ahead only: the position of the first entry with this hash, or NONE.
    std::size_t peek(std::uint64_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.position == NONE || s.hash == hash) return s.position;
        }
    }

    void prefetch(std::uint64_t hash) const {
        __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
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

// The cluster of a working record: its texts are copied from an lvalue, moved from an rvalue.
template <typename Working>
AsnCluster finish(Working&& working) {
    AsnCluster cluster;
    cluster.asn = std::forward<Working>(working).key;
    cluster.asn_org = std::forward<Working>(working).asn_org;
    cluster.ip_count = working.ip_count;
    cluster.distinct_geo_countries = working.countries.count(CountrySets::GEO);
    cluster.distinct_asn_countries = working.countries.count(CountrySets::ASN);
    cluster.distinct_rir_countries = working.countries.count(CountrySets::RIR);
    if constexpr (std::is_rvalue_reference_v<Working&&>) {
        cluster.cidrs = working.cidrs.take();
    } else {
        cluster.cidrs = working.cidrs.items();
    }

    // Text order of the three names is the order in which they are listed here.
    if (working.exit_dense) cluster.flags.emplace_back(EXIT_DENSE_ASN);
    if (working.hosting) cluster.flags.emplace_back(HOSTING_PROVIDER_ASN);
    const bool many_countries =
        cluster.distinct_geo_countries >= 4 || cluster.distinct_rir_countries >= 4;
    if (working.ip_count >= 5 && many_countries) cluster.flags.emplace_back(MULTI_COUNTRY_DENSITY);

    cluster.sample_ips = std::forward<Working>(working).sample_ips;
    return cluster;
}

void sort_clusters(std::vector<AsnCluster>& clusters) {
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const AsnCluster& a, const AsnCluster& b) {
                         if (a.ip_count != b.ip_count) return a.ip_count > b.ip_count;
                         return a.distinct_geo_countries > b.distinct_geo_countries;
                     });
}

}  // namespace

struct AsnClusterBuilder::State {
    // In the order in which the keys first appeared; a deque never moves a record as it grows.
    std::deque<WorkingCluster> working;
    ClusterIndex index;

    // Prefetches the working record that the index holds for `hash` now, if any.
    void prefetch_record(std::uint64_t hash) const {
        const std::size_t guess = index.peek(hash);
        if (guess == ClusterIndex::NONE) return;
        const char* record = reinterpret_cast<const char*>(&working[guess]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + 64);
        __builtin_prefetch(record + 128);
    }

    void add(const BatchRow& row, std::string_view key, std::uint64_t hash) {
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
};

namespace {

std::uint64_t row_hash(const BatchRow& row) {
    char buffer[24];
    return mix(TextHash{}(cluster_key(row.asn, buffer)));
}

}  // namespace

AsnClusterBuilder::AsnClusterBuilder() : state_(std::make_unique<State>()) {}
AsnClusterBuilder::~AsnClusterBuilder() = default;
AsnClusterBuilder::AsnClusterBuilder(AsnClusterBuilder&&) noexcept = default;
AsnClusterBuilder& AsnClusterBuilder::operator=(AsnClusterBuilder&&) noexcept = default;

void AsnClusterBuilder::add(const BatchRow& row) {
    char buffer[24];
    const std::string_view key = cluster_key(row.asn, buffer);
    state_->add(row, key, mix(TextHash{}(key)));
}

void AsnClusterBuilder::add_all(const std::vector<BatchRow>& rows) {
    // With many clusters nearly every row misses the cache twice, on its index slot and on its
    // working record. Both are asked for some rows ahead, so that the misses of the coming
    // rows overlap with the work on this one: the slot SLOT_AHEAD rows ahead, the record (at
    // the position the index holds then) RECORD_AHEAD rows ahead.
    constexpr std::size_t SLOT_AHEAD = 16;
    constexpr std::size_t RECORD_AHEAD = 8;
    constexpr std::size_t RING = 32;  // hashes of the rows from this one to SLOT_AHEAD
    State& st = *state_;
    std::array<std::uint64_t, RING> hashes{};
    const std::size_t n = rows.size();
    const auto hash_ahead = [&](std::size_t i) {
        hashes[i % RING] = row_hash(rows[i]);
        st.index.prefetch(hashes[i % RING]);
    };
    for (std::size_t i = 0; i < std::min(n, SLOT_AHEAD); ++i) hash_ahead(i);

    for (std::size_t i = 0; i < n; ++i) {
        if (i + SLOT_AHEAD < n) hash_ahead(i + SLOT_AHEAD);
        if (i + RECORD_AHEAD < n) st.prefetch_record(hashes[(i + RECORD_AHEAD) % RING]);
        char buffer[24];
        st.add(rows[i], cluster_key(rows[i].asn, buffer), hashes[i % RING]);
    }
}

std::vector<AsnCluster> AsnClusterBuilder::clusters() const {
    std::vector<AsnCluster> out;
    out.reserve(state_->working.size());
    for (const WorkingCluster& w : state_->working) out.push_back(finish(w));
    sort_clusters(out);
    return out;
}

std::vector<AsnCluster> AsnClusterBuilder::take() {
    std::vector<AsnCluster> out;
    out.reserve(state_->working.size());
    // Each working record lets go of its sets as soon as its cluster is built, so the two
    // never both hold everything.
    for (auto& working = state_->working; !working.empty(); working.pop_front()) {
        out.push_back(finish(std::move(working.front())));
    }
    state_ = std::make_unique<State>();
    sort_clusters(out);
    return out;
}

std::vector<AsnCluster> AnalysisEngine::cluster_asn(const std::vector<BatchRow>& rows) const {
    AsnClusterBuilder builder;
    builder.add_all(rows);
    return builder.take();
}

}  // namespace tarvelin
