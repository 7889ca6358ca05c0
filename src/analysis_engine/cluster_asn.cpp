#include <algorithm>
#include <charconv>
#include <deque>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/as_number.h"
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
