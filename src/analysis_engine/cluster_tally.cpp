/*
 * Folds batch rows into per-key clusters, joins such partial results, and turns them into sorted
 * AsnCluster records or a ValueTree and back. Adding and merging both reach their cluster through
 * entry_for, which keeps the entry vector and the key index in step. Country and CIDR lists stay
 * sorted and distinct at all times, because insertion by binary search, the union and the check on
 * reading all depend on it. Ordering by size and the multi-country flag are worked out only when
 * clusters are asked for, since both can change with each further row or merge.
 */
#include "analysis_engine/cluster_tally.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "analysis_engine/analysis_result.h"
#include "analysis_engine/intel_tables.h"
#include "common/as_number.h"

namespace tarvelin {
namespace {

// As the builder keys and flags a cluster (cluster_builder.cpp).
constexpr std::size_t TALLY_MULTI_COUNTRY_MIN_IPS = 5;
constexpr std::size_t TALLY_MULTI_COUNTRY_MIN_COUNTRIES = 4;

// A number and its decimal text share a cluster: 64500 and "64500" give the same key, while
// "AS64500" is kept as written and forms its own. Empty text and a value that is neither number
// nor text both fall under UNKNOWN_ASN_KEY.
std::string tally_key(const BatchAsn& asn) {
    if (const auto* number = std::get_if<std::int64_t>(&asn)) return std::to_string(*number);
    if (const auto* text = std::get_if<std::string>(&asn)) {
        if (!text->empty()) return *text;
    }
    return std::string(UNKNOWN_ASN_KEY);
}

// Text is parsed to a number here although the key leaves it unparsed. Text that read_as_number
// cannot read gives false.
bool tally_exit_dense(const BatchAsn& asn) {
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

// lower_bound finds the first element not less than the text, so the text is either exactly there
// or missing, and inserting at that point keeps the order.
void tally_insert_sorted(std::vector<std::string>& set, const std::string& text) {
    const auto at = std::lower_bound(set.begin(), set.end(), text);
    if (at == set.end() || *at != text) set.insert(at, text);
}

// The sorted union of two sorted distinct lists, cut to `limit` when given.
std::vector<std::string> tally_union(const std::vector<std::string>& a,
                                     const std::vector<std::string>& b,
                                     std::size_t limit = static_cast<std::size_t>(-1)) {
    std::vector<std::string> out;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    // Cutting after the union keeps the smallest entries. Inputs already cut to the same limit
    // lose nothing: a text dropped from one side had `limit` smaller ones before it, and those are
    // in the union too.
    if (out.size() > limit) out.resize(limit);
    return out;
}

ValueTree tally_text_list(const std::vector<std::string>& texts) {
    ValueTree list = ValueTree::array();
    for (const std::string& t : texts) list.push_back(t);
    return list;
}

// Appends as it goes, so `out` may be partly filled when this returns false; the caller then
// discards the whole entry.
bool tally_read_texts(const ValueTree& object, const char* key, std::vector<std::string>& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return false;
    for (const ValueTree& t : *it) {
        if (!t.is_string()) return false;
        out.push_back(t.get<std::string>());
    }
    return true;
}

bool tally_sorted_distinct(const std::vector<std::string>& texts) {
    // Looks for a neighbour pair whose left side is greater or equal, which catches disorder and
    // repeats in one pass: "DE", "FR", "FR" fails at the second pair. Empty and one-element lists
    // pass.
    return std::adjacent_find(texts.begin(), texts.end(), std::greater_equal<>()) == texts.end();
}

}  // namespace

// The index stores the position the new entry is about to take, so the size must be read before
// the append. `asn_org` is used only for a new key, so the first one stays even if empty. The
// returned reference holds only until the next new key, which may reallocate the vector.
ClusterTally::Entry& ClusterTally::entry_for(const std::string& key, const std::string& asn_org) {
    const auto [it, added] = _index.try_emplace(key, _clusters.size());
    if (added) {
        Entry& fresh = _clusters.emplace_back();
        fresh.key = key;
        fresh.asn_org = asn_org;
    }
    return _clusters[it->second];
}

void ClusterTally::add(const BatchRow& row) {
    Entry& e = entry_for(tally_key(row.asn), row.asn_org);
    // Repeated addresses count again and can be sampled again. The sample therefore holds
    // min(ip_count, CLUSTER_SAMPLE_LIMIT) addresses, which merge relies on.
    if (++e.ip_count <= CLUSTER_SAMPLE_LIMIT) e.sample_ips.push_back(row.ip);
    if (!row.geo_country.empty()) tally_insert_sorted(e.geo_countries, row.geo_country);
    if (!row.asn_country.empty()) tally_insert_sorted(e.asn_countries, row.asn_country);
    if (!row.rir_country.empty()) tally_insert_sorted(e.rir_countries, row.rir_country);
    if (!row.best_cidr.empty()) {
        const auto at = std::lower_bound(e.cidrs.begin(), e.cidrs.end(), row.best_cidr);
        if ((at == e.cidrs.end() || *at != row.best_cidr) &&
            (e.cidrs.size() < CLUSTER_CIDR_LIMIT || at != e.cidrs.end())) {
            e.cidrs.insert(at, row.best_cidr);
            if (e.cidrs.size() > CLUSTER_CIDR_LIMIT) e.cidrs.pop_back();
        }
    }
    if (!e.exit_dense) e.exit_dense = tally_exit_dense(row.asn);
    // Tests every row's organisation until one matches, not just the one the entry keeps.
    if (!e.hosting) e.hosting = contains_hosting_keyword(row.asn_org);
}

// The order of the two sides matters: this tally's organisation, sample addresses and key
// positions come first, and new keys follow in the order `later` holds them.
void ClusterTally::merge(const ClusterTally& later) {
    for (const Entry& b : later._clusters) {
        Entry& a = entry_for(b.key, b.asn_org);
        a.ip_count += b.ip_count;
        for (const std::string& ip : b.sample_ips) {
            // If there is room left, this side's sample holds all of its rows, so the first
            // addresses of `later` are exactly the next ones in the joined list.
            if (a.sample_ips.size() >= CLUSTER_SAMPLE_LIMIT) break;
            a.sample_ips.push_back(ip);
        }
        a.geo_countries = tally_union(a.geo_countries, b.geo_countries);
        a.asn_countries = tally_union(a.asn_countries, b.asn_countries);
        a.rir_countries = tally_union(a.rir_countries, b.rir_countries);
        a.cidrs = tally_union(a.cidrs, b.cidrs, CLUSTER_CIDR_LIMIT);
        a.exit_dense = a.exit_dense || b.exit_dense;
        a.hosting = a.hosting || b.hosting;
    }
}

std::vector<AsnCluster> ClusterTally::clusters() const {
    std::vector<std::size_t> order(_clusters.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions rather than entries, leaving the tally unchanged; the stable sort keeps ties
    // in order of first appearance.
    std::stable_sort(order.begin(), order.end(), [this](std::size_t x, std::size_t y) {
        const Entry& a = _clusters[x];
        const Entry& b = _clusters[y];
        if (a.ip_count != b.ip_count) return a.ip_count > b.ip_count;
        return a.geo_countries.size() > b.geo_countries.size();
    });
    std::vector<AsnCluster> out;
    out.reserve(order.size());
    for (const std::size_t i : order) {
        const Entry& e = _clusters[i];
        AsnCluster& c = out.emplace_back();
        c.asn = e.key;
        c.asn_org = e.asn_org;
        c.ip_count = e.ip_count;
        c.distinct_geo_countries = e.geo_countries.size();
        c.distinct_asn_countries = e.asn_countries.size();
        c.distinct_rir_countries = e.rir_countries.size();
        // Judged on merged totals, as shards may each fall short: 3 rows from 2 countries plus 3
        // rows from 2 others make 6 rows and 4 countries, which qualifies. The ASN country count
        // plays no part.
        const bool many_countries = c.distinct_geo_countries >= TALLY_MULTI_COUNTRY_MIN_COUNTRIES ||
                                    c.distinct_rir_countries >= TALLY_MULTI_COUNTRY_MIN_COUNTRIES;
        if (e.exit_dense) c.flags.emplace_back(EXIT_DENSE_ASN);
        if (e.hosting) c.flags.emplace_back(HOSTING_PROVIDER_ASN);
        if (e.ip_count >= TALLY_MULTI_COUNTRY_MIN_IPS && many_countries) {
            c.flags.emplace_back(MULTI_COUNTRY_DENSITY);
        }
        c.cidrs = e.cidrs;
        c.sample_ips = e.sample_ips;
    }
    return out;
}

// List order carries the order of first appearance, so it must survive transport. The index is
// left out because from_value rebuilds it.
ValueTree ClusterTally::to_value() const {
    ValueTree list = ValueTree::array();
    for (const Entry& e : _clusters) {
        ValueTree v = ValueTree::object();
        v["key"] = e.key;
        v["asn_org"] = e.asn_org;
        v["ip_count"] = e.ip_count;
        v["geo_countries"] = tally_text_list(e.geo_countries);
        v["asn_countries"] = tally_text_list(e.asn_countries);
        v["rir_countries"] = tally_text_list(e.rir_countries);
        v["sample_ips"] = tally_text_list(e.sample_ips);
        v["cidrs"] = tally_text_list(e.cidrs);
        v["exit_dense"] = e.exit_dense;
        v["hosting"] = e.hosting;
        list.push_back(std::move(v));
    }
    return list;
}

std::optional<ClusterTally> ClusterTally::from_value(const ValueTree& value, std::string& error) {
    if (!value.is_array()) {
        error = "the clusters are not a list";
        return std::nullopt;
    }
    ClusterTally tally;
    for (const ValueTree& v : value) {
        Entry e;
        const auto key = v.is_object() ? v.find("key") : v.end();
        const auto org = v.is_object() ? v.find("asn_org") : v.end();
        const auto count = v.is_object() ? v.find("ip_count") : v.end();
        const auto exit_dense = v.is_object() ? v.find("exit_dense") : v.end();
        const auto hosting = v.is_object() ? v.find("hosting") : v.end();
        // The tests run left to right and stop at the first failure, so no iterator is
        // dereferenced before it is known to point at a member.
        const bool ok = v.is_object() && key != v.end() && key->is_string() && org != v.end() &&
                        org->is_string() && count != v.end() && count->is_number_unsigned() &&
                        exit_dense != v.end() && exit_dense->is_boolean() && hosting != v.end() &&
                        hosting->is_boolean() &&
                        tally_read_texts(v, "geo_countries", e.geo_countries) &&
                        tally_read_texts(v, "asn_countries", e.asn_countries) &&
                        tally_read_texts(v, "rir_countries", e.rir_countries) &&
                        tally_read_texts(v, "sample_ips", e.sample_ips) &&
                        tally_read_texts(v, "cidrs", e.cidrs);
        // Later add and merge calls search and join these lists as sorted ones, and add drops just
        // one block per insertion, so order and size limits must already hold here.
        if (!ok || !tally_sorted_distinct(e.geo_countries) ||
            !tally_sorted_distinct(e.asn_countries) || !tally_sorted_distinct(e.rir_countries) ||
            !tally_sorted_distinct(e.cidrs) || e.cidrs.size() > CLUSTER_CIDR_LIMIT ||
            e.sample_ips.size() > CLUSTER_SAMPLE_LIMIT) {
            error = "a cluster is not as a tally writes it";
            return std::nullopt;
        }
        e.key = key->get<std::string>();
        e.asn_org = org->get<std::string>();
        e.ip_count = count->get<std::size_t>();
        e.exit_dense = exit_dense->get<bool>();
        e.hosting = hosting->get<bool>();
        // A repeated key is refused because the index can point at only one entry per key; a
        // second would never be found by entry_for.
        if (!tally._index.try_emplace(e.key, tally._clusters.size()).second) {
            error = "the cluster " + e.key + " is listed twice";
            return std::nullopt;
        }
        tally._clusters.push_back(std::move(e));
    }
    return tally;
}

}  // namespace tarvelin
