#include "analysis_engine/cluster_builder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/cluster_sets.h"
#include "analysis_engine/cluster_texts.h"
#include "analysis_engine/intel_tables.h"
#include "common/as_number.h"

namespace tarvelin {
namespace {

using cluster_sets::CountrySets;
using cluster_sets::mix;
using cluster_sets::TextHash;
using cluster_texts::ClusterId;
using cluster_texts::FirstTexts;
using cluster_texts::SmallestTextsByCluster;
using cluster_texts::TextKeeper;

// MULTI_COUNTRY_DENSITY: a cluster of at least this many addresses whose GeoIP countries or
// registry countries number at least MULTI_COUNTRY_MIN_COUNTRIES.
constexpr std::size_t MULTI_COUNTRY_MIN_IPS = 5;
constexpr std::size_t MULTI_COUNTRY_MIN_COUNTRIES = 4;

// What the rows of a cluster read and update, in two cache lines: the first holds what finds
// the cluster and the counters, the second its country sets. The texts shown of a cluster
// (sample addresses, network blocks) are listed elsewhere.
struct alignas(64) WorkingCluster {
    std::string key;
    std::uint64_t hash = 0;  // of the key, for growing the index
    std::size_t ip_count = 0;
    const std::string* asn_org = nullptr;  // of the first row, held by a TextKeeper
    bool exit_dense = false;
    bool hosting = false;
    CountrySets countries;
};
static_assert(sizeof(WorkingCluster) == 128);

// The working records by cluster number, in blocks that never move: a growing vector would
// copy every record each time it doubles, and the new memory costs as much as the copy.
class WorkingClusters {
  public:
    std::size_t size() const { return _size; }
    WorkingCluster& operator[](std::size_t i) { return _blocks[i / BLOCK][i % BLOCK]; }
    const WorkingCluster& operator[](std::size_t i) const { return _blocks[i / BLOCK][i % BLOCK]; }
    WorkingCluster& emplace_back() {
        if (_size == _blocks.size() * BLOCK) {
            _blocks.push_back(std::make_unique<WorkingCluster[]>(BLOCK));
        }
        return (*this)[_size++];
    }

  private:
    static constexpr std::size_t BLOCK = 1024;
    std::vector<std::unique_ptr<WorkingCluster[]>> _blocks;
    std::size_t _size = 0;
};

// Cluster key to cluster number, in a flat open-addressing table of 8-byte slots: the number
// and the high half of the key's hash, which rules out nearly every other key before the key
// itself is compared in the working record that the row is about to update anyway.
class ClusterIndex {
  public:
    static constexpr ClusterId NONE = static_cast<ClusterId>(-1);

    // The cluster stored for `key`, or NONE; `slot` receives where a new key would go.
    ClusterId find(std::string_view key, std::uint64_t hash, const WorkingClusters& working,
                   std::size_t& slot) const {
        const std::size_t mask = _slots.size() - 1;
        const std::uint32_t tag = tag_of(hash);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = _slots[i];
            if (s.cluster == NONE) {
                slot = i;
                return NONE;
            }
            if (s.tag == tag && working[s.cluster].key == key) return s.cluster;
        }
    }

    // A guess for look-ahead only: the cluster of the first entry with this tag, or NONE.
    ClusterId peek(std::uint64_t hash) const {
        const std::size_t mask = _slots.size() - 1;
        const std::uint32_t tag = tag_of(hash);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = _slots[i];
            if (s.cluster == NONE || s.tag == tag) return s.cluster;
        }
    }

    void prefetch(std::uint64_t hash) const {
        __builtin_prefetch(&_slots[hash & (_slots.size() - 1)]);
    }

    // Stores `cluster`, whose record already holds its hash, where find() said.
    void insert_at(std::size_t slot, std::uint64_t hash, ClusterId cluster,
                   const WorkingClusters& working) {
        _slots[slot] = {tag_of(hash), cluster};
        // Up to 70 % full: linear probing stays short, and eight slots share a cache line.
        if (++_count * 10 > _slots.size() * 7) grow(working);
    }

  private:
    struct Slot {
        std::uint32_t tag = 0;
        ClusterId cluster = NONE;
    };
    static std::uint32_t tag_of(std::uint64_t hash) {
        return static_cast<std::uint32_t>(hash >> 32);
    }

    // The slots hold only half of each hash; the records hold all of it.
    void grow(const WorkingClusters& working) {
        std::vector<Slot> bigger(_slots.size() * 2);
        const std::size_t mask = bigger.size() - 1;
        for (std::size_t c = 0; c < working.size(); ++c) {
            const std::uint64_t hash = working[c].hash;
            std::size_t i = hash & mask;
            while (bigger[i].cluster != NONE) i = (i + 1) & mask;
            bigger[i] = {tag_of(hash), static_cast<ClusterId>(c)};
        }
        _slots = std::move(bigger);
    }

    std::vector<Slot> _slots = std::vector<Slot>(64);
    std::size_t _count = 0;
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

std::uint64_t key_hash(std::string_view key) {
    // Rows without an AS number are common (no registry, no ASN database): their key's hash is
    // taken once.
    static const std::uint64_t UNKNOWN_HASH = mix(TextHash{}(UNKNOWN_ASN_KEY));
    if (key.data() == UNKNOWN_ASN_KEY.data()) return UNKNOWN_HASH;
    return mix(TextHash{}(key));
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

// The clustering itself. With TextKeeper::BORROW it keeps pointers to the rows' own texts,
// so the rows must outlive it; with COPY it keeps copies.
class Clustering {
  public:
    explicit Clustering(TextKeeper::Mode mode)
        : _orgs(mode), _sample_ips(mode), _cidrs(CLUSTER_CIDR_LIMIT, mode) {}

    void add(const BatchRow& row) {
        char buffer[24];
        const std::string_view key = cluster_key(row.asn, buffer);
        add(row, key, key_hash(key), ClusterIndex::NONE);
    }

    void add_all(const std::vector<BatchRow>& rows);

    // The clusters, sorted.
    std::vector<AsnCluster> clusters() const { return assemble(group()); }
    // The same, letting go of the working state on the way; the clustering is empty after.
    std::vector<AsnCluster> take();

  private:
    // The clusters are built one after another in their final order, each whole: the result
    // is written front to back, and each cluster's memory is allocated in the order in which
    // it will be freed. For that the texts are grouped by place in the result beforehand.
    struct Grouped {
        std::vector<ClusterId> order;  // the cluster numbers in the order of the result
        std::vector<const std::string*> samples, cidrs;
        std::vector<std::size_t> sample_starts, cidr_starts;  // by place, plus one
    };
    Grouped group() const;
    std::vector<AsnCluster> assemble(const Grouped& g) const;
    // The cluster numbers in the order of the result.
    std::vector<ClusterId> order() const;
    // `guess` is a cluster that may be the row's (see look_ahead), or NONE.
    void add(const BatchRow& row, std::string_view key, std::uint64_t hash, ClusterId guess);
    ClusterId look_ahead(std::uint64_t hash) const;

    WorkingClusters _working;
    ClusterIndex _index;
    TextKeeper _orgs;
    FirstTexts _sample_ips;
    SmallestTextsByCluster _cidrs;
};

void Clustering::add(const BatchRow& row, std::string_view key, std::uint64_t hash,
                     ClusterId guess) {
    ClusterId id = guess;
    std::size_t slot = 0;
    if (id == ClusterIndex::NONE || _working[id].key != key) {
        id = _index.find(key, hash, _working, slot);
    }
    if (id == ClusterIndex::NONE) {
        // Cluster numbers have 32 bits: far more clusters than memory can hold records for.
        if (_working.size() >= ClusterIndex::NONE) throw std::length_error("too many clusters");
        id = static_cast<ClusterId>(_working.size());
        WorkingCluster& fresh = _working.emplace_back();
        fresh.key = std::string(key);
        fresh.hash = hash;
        fresh.asn_org = _orgs.keep(row.asn_org);
        _index.insert_at(slot, hash, id, _working);
    }
    WorkingCluster& cluster = _working[id];

    if (++cluster.ip_count <= CLUSTER_SAMPLE_LIMIT) _sample_ips.add(id, row.ip);
    if (!row.geo_country.empty()) cluster.countries.add(CountrySets::GEO, row.geo_country);
    if (!row.asn_country.empty()) cluster.countries.add(CountrySets::ASN, row.asn_country);
    if (!row.rir_country.empty()) cluster.countries.add(CountrySets::RIR, row.rir_country);
    if (!row.best_cidr.empty()) _cidrs.add(id, row.best_cidr);
    // Any one row flags its whole cluster; once set, later rows cannot change the flag.
    if (!cluster.exit_dense) cluster.exit_dense = row_is_exit_dense(row.asn);
    if (!cluster.hosting) cluster.hosting = contains_hosting_keyword(row.asn_org);
}

// The cluster that the index holds now for a key with this hash, or NONE; what a row of that
// cluster will touch is asked for. A later row may add the key meanwhile, and another key may
// share the part of the hash that the index keeps, so the answer is only a guess.
ClusterId Clustering::look_ahead(std::uint64_t hash) const {
    const ClusterId guess = _index.peek(hash);
    if (guess != ClusterIndex::NONE) {
        const char* record = reinterpret_cast<const char*>(&_working[guess]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + 64);
        _cidrs.prefetch(guess);
    }
    return guess;
}

void Clustering::add_all(const std::vector<BatchRow>& rows) {
    _sample_ips.reserve_more(rows.size());
    _cidrs.reserve_more(rows.size());
    // With many clusters nearly every row misses the cache on its index slot and on its
    // working record. Both are asked for some rows ahead, so that the misses of the coming
    // rows overlap with the work on this one: the slot SLOT_AHEAD rows ahead, the record (of
    // the cluster the index holds then) RECORD_AHEAD rows ahead. The cluster found then is
    // kept and tried first when the row's turn comes. (Using it also keeps the look-ahead
    // in the program: a call that does nothing but prefetch may be dropped by the compiler.)
    constexpr std::size_t SLOT_AHEAD = 16;
    constexpr std::size_t RECORD_AHEAD = 8;
    constexpr std::size_t RING = 32;  // for the rows from this one to SLOT_AHEAD
    std::array<std::uint64_t, RING> hashes{};
    std::array<ClusterId, RING> guesses{};
    const std::size_t n = rows.size();
    const auto hash_ahead = [&](std::size_t i) {
        char buffer[24];
        hashes[i % RING] = key_hash(cluster_key(rows[i].asn, buffer));
        _index.prefetch(hashes[i % RING]);
    };
    for (std::size_t i = 0; i < std::min(n, SLOT_AHEAD); ++i) hash_ahead(i);
    for (std::size_t i = 0; i < std::min(n, RECORD_AHEAD); ++i) {
        guesses[i % RING] = look_ahead(hashes[i % RING]);
    }

    for (std::size_t i = 0; i < n; ++i) {
        if (i + SLOT_AHEAD < n) hash_ahead(i + SLOT_AHEAD);
        if (i + RECORD_AHEAD < n) {
            guesses[(i + RECORD_AHEAD) % RING] = look_ahead(hashes[(i + RECORD_AHEAD) % RING]);
        }
        char buffer[24];
        add(rows[i], cluster_key(rows[i].asn, buffer), hashes[i % RING], guesses[i % RING]);
    }
}

std::vector<ClusterId> Clustering::order() const {
    // Sorting by the number as the last key gives the order of a stable sort: ties in the
    // order in which their keys first appeared.
    struct SortKey {
        std::size_t ip_count;
        std::size_t geo_countries;
        ClusterId cluster;
    };
    std::vector<SortKey> keys(_working.size());
    for (std::size_t c = 0; c < keys.size(); ++c) {
        keys[c] = {_working[c].ip_count, _working[c].countries.count(CountrySets::GEO),
                   static_cast<ClusterId>(c)};
    }
    std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        if (a.ip_count != b.ip_count) return a.ip_count > b.ip_count;
        if (a.geo_countries != b.geo_countries) return a.geo_countries > b.geo_countries;
        return a.cluster < b.cluster;
    });
    std::vector<ClusterId> order(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].cluster;
    return order;
}

Clustering::Grouped Clustering::group() const {
    Grouped g;
    g.order = order();
    std::vector<ClusterId> place(g.order.size());
    for (std::size_t i = 0; i < g.order.size(); ++i) place[g.order[i]] = static_cast<ClusterId>(i);
    g.samples = _sample_ips.grouped(place, place.size(), g.sample_starts);
    g.cidrs = _cidrs.grouped(place, place.size(), g.cidr_starts);
    return g;
}

std::vector<AsnCluster> Clustering::assemble(const Grouped& g) const {
    // The texts are mostly the rows' own strings, scattered over memory: each string is
    // asked for TEXT_AHEAD texts ahead of its turn, and the characters of a long one (which
    // it points to) half as far ahead, when the string itself has arrived. Each record is
    // asked for some clusters ahead.
    constexpr std::size_t TEXT_AHEAD = 16;
    constexpr std::size_t RECORD_AHEAD = 4;
    const auto copy_texts = [](const std::vector<const std::string*>& texts, std::size_t from,
                               std::size_t to, std::vector<std::string>& into) {
        into.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) {
            if (i + TEXT_AHEAD < texts.size()) __builtin_prefetch(texts[i + TEXT_AHEAD]);
            if (i + TEXT_AHEAD / 2 < texts.size()) {
                __builtin_prefetch(texts[i + TEXT_AHEAD / 2]->data());
            }
            into.push_back(*texts[i]);
        }
    };

    const std::size_t n = g.order.size();
    std::vector<AsnCluster> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + RECORD_AHEAD < n) {
            const auto* record =
                reinterpret_cast<const char*>(&_working[g.order[i + RECORD_AHEAD]]);
            __builtin_prefetch(record);
            __builtin_prefetch(record + 64);
        }
        const WorkingCluster& w = _working[g.order[i]];
        AsnCluster& cluster = out[i];
        cluster.asn = w.key;
        cluster.asn_org = *w.asn_org;
        cluster.ip_count = w.ip_count;
        cluster.distinct_geo_countries = w.countries.count(CountrySets::GEO);
        cluster.distinct_asn_countries = w.countries.count(CountrySets::ASN);
        cluster.distinct_rir_countries = w.countries.count(CountrySets::RIR);
        const bool many_countries = cluster.distinct_geo_countries >= MULTI_COUNTRY_MIN_COUNTRIES ||
                                    cluster.distinct_rir_countries >= MULTI_COUNTRY_MIN_COUNTRIES;
        const bool multi_country = w.ip_count >= MULTI_COUNTRY_MIN_IPS && many_countries;
        // Text order of the three names is the order in which they are listed here.
        cluster.flags.reserve(w.exit_dense + w.hosting + multi_country);
        if (w.exit_dense) cluster.flags.emplace_back(EXIT_DENSE_ASN);
        if (w.hosting) cluster.flags.emplace_back(HOSTING_PROVIDER_ASN);
        if (multi_country) cluster.flags.emplace_back(MULTI_COUNTRY_DENSITY);
        copy_texts(g.cidrs, g.cidr_starts[i], g.cidr_starts[i + 1], cluster.cidrs);
        copy_texts(g.samples, g.sample_starts[i], g.sample_starts[i + 1], cluster.sample_ips);
    }
    return out;
}

std::vector<AsnCluster> Clustering::take() {
    const Grouped g = group();
    // What grouping has used goes before the result is built, so that the two never both
    // hold everything.
    _index = ClusterIndex();
    _sample_ips.release_list();
    _cidrs.release_list();
    std::vector<AsnCluster> out = assemble(g);
    *this = Clustering(_orgs.mode());
    return out;
}

}  // namespace

struct AsnClusterBuilder::State {
    Clustering clustering{TextKeeper::COPY};
};

AsnClusterBuilder::AsnClusterBuilder() : _state(std::make_unique<State>()) {}
AsnClusterBuilder::~AsnClusterBuilder() = default;
AsnClusterBuilder::AsnClusterBuilder(AsnClusterBuilder&&) noexcept = default;
AsnClusterBuilder& AsnClusterBuilder::operator=(AsnClusterBuilder&&) noexcept = default;

void AsnClusterBuilder::add(const BatchRow& row) {
    _state->clustering.add(row);
}

void AsnClusterBuilder::add_all(const std::vector<BatchRow>& rows) {
    _state->clustering.add_all(rows);
}

std::vector<AsnCluster> AsnClusterBuilder::clusters() const {
    return _state->clustering.clusters();
}

std::vector<AsnCluster> AsnClusterBuilder::take() {
    return _state->clustering.take();
}

std::vector<AsnCluster> AnalysisEngine::cluster_asn(const std::vector<BatchRow>& rows) const {
    // The rows outlive the clustering, so it points at their texts instead of copying them.
    Clustering clustering(TextKeeper::BORROW);
    clustering.add_all(rows);
    return clustering.take();
}

}  // namespace tarvelin
