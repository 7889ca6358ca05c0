#include <algorithm>
#include <charconv>
#include <functional>
#include <unordered_map>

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

struct WorkingCluster {
    std::string key;
    std::string asn_org;
    std::size_t ip_count = 0;
    std::vector<std::string> sample_ips;  // only the first ones are ever shown
    TextSet geo_countries;
    TextSet asn_countries;
    TextSet rir_countries;
    TextSet cidrs;
    bool exit_dense = false;
    bool hosting = false;
};

void add_if_present(TextSet& set, const std::string& value) {
    if (value.empty()) return;
    if (set.find(std::string_view(value)) == set.end()) set.insert(value);
}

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
    if (const auto* number = std::get_if<std::int64_t>(&asn))
        return is_known_exit_dense_asn(*number);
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
    cluster.asn_org = std::move(working.asn_org);
    cluster.ip_count = working.ip_count;
    cluster.distinct_geo_countries = working.geo_countries.size();
    cluster.distinct_asn_countries = working.asn_countries.size();
    cluster.distinct_rir_countries = working.rir_countries.size();

    // Only the first 50 in text order are kept, so a partial sort is enough.
    std::vector<std::string> cidrs(working.cidrs.begin(), working.cidrs.end());
    const std::size_t kept = std::min(cidrs.size(), CLUSTER_CIDR_LIMIT);
    std::partial_sort(cidrs.begin(), cidrs.begin() + static_cast<std::ptrdiff_t>(kept),
                      cidrs.end());
    cidrs.resize(kept);
    cluster.cidrs = std::move(cidrs);

    // Text order of the three names is the order in which they are listed here.
    if (working.exit_dense) cluster.flags.emplace_back(EXIT_DENSE_ASN);
    if (working.hosting) cluster.flags.emplace_back(HOSTING_PROVIDER_ASN);
    const bool many_countries =
        working.geo_countries.size() >= 4 || working.rir_countries.size() >= 4;
    if (working.ip_count >= 5 && many_countries) cluster.flags.emplace_back(MULTI_COUNTRY_DENSITY);

    cluster.sample_ips = std::move(working.sample_ips);
    return cluster;
}

}  // namespace

std::vector<AsnCluster> AnalysisEngine::cluster_asn(const std::vector<BatchRow>& rows) const {
    std::vector<WorkingCluster> working;  // in the order in which the keys first appeared
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_of;

    for (const BatchRow& row : rows) {
        char buffer[24];
        const std::string_view key = cluster_key(row.asn, buffer);
        auto found = index_of.find(key);
        if (found == index_of.end()) {
            found = index_of.emplace(std::string(key), working.size()).first;
            WorkingCluster fresh;
            fresh.key = std::string(key);
            fresh.asn_org = row.asn_org;
            working.push_back(std::move(fresh));
        }
        WorkingCluster& cluster = working[found->second];

        ++cluster.ip_count;
        if (cluster.sample_ips.size() < CLUSTER_SAMPLE_LIMIT) cluster.sample_ips.push_back(row.ip);
        add_if_present(cluster.geo_countries, row.geo_country);
        add_if_present(cluster.asn_countries, row.asn_country);
        add_if_present(cluster.rir_countries, row.rir_country);
        add_if_present(cluster.cidrs, row.best_cidr);
        // Any one row flags its whole cluster; once set, later rows cannot change the flag.
        if (!cluster.exit_dense) cluster.exit_dense = row_is_exit_dense(row.asn);
        if (!cluster.hosting) cluster.hosting = contains_hosting_keyword(row.asn_org);
    }

    std::vector<AsnCluster> clusters;
    clusters.reserve(working.size());
    for (WorkingCluster& cluster : working) clusters.push_back(finish(cluster));
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const AsnCluster& a, const AsnCluster& b) {
                         if (a.ip_count != b.ip_count) return a.ip_count > b.ip_count;
                         return a.distinct_geo_countries > b.distinct_geo_countries;
                     });
    return clusters;
}

}  // namespace tarvelin
