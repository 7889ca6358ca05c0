#include "analysis_engine/cluster_texts.h"

#include <algorithm>

namespace tarvelin::cluster_texts {
namespace {

// The first eight bytes of `text` as a big-endian number, zeros after a shorter text: two texts
// whose prefixes differ compare as their prefixes do, so most comparisons never read the texts.
// Equal prefixes say nothing ("ab" and "ab\0" share one) and the texts decide.
std::uint64_t text_prefix(std::string_view text) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        prefix <<= 8;
        if (i < text.size()) prefix |= static_cast<unsigned char>(text[i]);
    }
    return prefix;
}

// A counting sort of `count` items by key(i), a number below `groups`: calls put(i, position)
// with each item's place in the sorted order, which keeps the order of the items within a
// group. `starts` receives where each group starts, for `groups` groups plus one.
template <typename Key, typename Put>
void group_by(std::size_t count, std::size_t groups, Key key, Put put,
              std::vector<std::size_t>& starts) {
    starts.assign(groups + 1, 0);
    for (std::size_t i = 0; i < count; ++i) ++starts[key(i) + 1];
    for (std::size_t g = 0; g < groups; ++g) starts[g + 1] += starts[g];
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < count; ++i) put(i, next[key(i)]++);
}

}  // namespace

std::vector<const std::string*> FirstTexts::grouped(const std::vector<ClusterId>& group,
                                                    std::size_t groups,
                                                    std::vector<std::size_t>& starts) const {
    std::vector<const std::string*> out(_texts.size());
    group_by(
        _texts.size(), groups, [&](std::size_t i) { return group[_clusters[i]]; },
        [&](std::size_t i, std::size_t position) { out[position] = _texts[i]; }, starts);
    return out;
}

void SmallestTextsByCluster::add(ClusterId cluster, const std::string& text) {
    if (cluster >= _cutoffs.size()) _cutoffs.resize(std::size_t{cluster} + 1);
    const Cutoff& cutoff = _cutoffs[cluster];
    if (cutoff.text != nullptr) {
        const std::uint64_t prefix = text_prefix(text);
        if (prefix > cutoff.prefix) return;
        if (prefix == cutoff.prefix && text >= *cutoff.text) return;
    }
    _texts.push_back(_keeper.keep(text));
    _clusters.push_back(cluster);
    // After a compaction at most _limit texts per cluster are left: waiting for twice that
    // many makes each compaction at least halve the list, so its cost spreads over the texts
    // that were added since the last one.
    if (_texts.size() >= std::max(2 * _limit * _cutoffs.size(), MIN_COMPACT_TEXTS)) compact();
}

std::vector<SmallestTextsByCluster::Sortable> SmallestTextsByCluster::smallest(
    const std::vector<ClusterId>* group, std::size_t groups,
    std::vector<std::size_t>& starts) const {
    // Grouped with a counting sort, then each (usually short) group sorted alone.
    std::vector<Sortable> grouped(_texts.size());
    const auto key = [&](std::size_t i) -> std::size_t {
        return group ? (*group)[_clusters[i]] : _clusters[i];
    };
    group_by(
        _texts.size(), groups, key,
        [&](std::size_t i, std::size_t position) {
            grouped[position] = {text_prefix(*_texts[i]), _texts[i]};
        },
        starts);

    const auto by_text = [](const Sortable& a, const Sortable& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return *a.text < *b.text;
    };
    const auto same_text = [](const Sortable& a, const Sortable& b) {
        return a.prefix == b.prefix && *a.text == *b.text;
    };
    // Each group is sorted, made distinct, cut, and moved down to where the kept ones end.
    std::size_t kept = 0;
    for (std::size_t c = 0; c < groups; ++c) {
        const auto first = grouped.begin() + static_cast<std::ptrdiff_t>(starts[c]);
        auto last = grouped.begin() + static_cast<std::ptrdiff_t>(starts[c + 1]);
        std::sort(first, last, by_text);
        last = std::unique(first, last, same_text);
        const auto count = std::min(static_cast<std::size_t>(last - first), _limit);
        if (kept != starts[c]) {
            std::move(first, first + static_cast<std::ptrdiff_t>(count),
                      grouped.begin() + static_cast<std::ptrdiff_t>(kept));
        }
        starts[c] = kept;
        kept += count;
    }
    starts[groups] = kept;
    grouped.resize(kept);
    return grouped;
}

void SmallestTextsByCluster::compact() {
    std::vector<std::size_t> starts;
    const std::vector<Sortable> kept = smallest(nullptr, _cutoffs.size(), starts);
    // Copies of dropped texts would stay in the keeper: the kept ones move to a new one.
    TextKeeper keeper(_keeper.mode());
    _texts.clear();
    _clusters.clear();
    for (std::size_t c = 0; c < _cutoffs.size(); ++c) {
        for (std::size_t i = starts[c]; i < starts[c + 1]; ++i) {
            _texts.push_back(keeper.keep(*kept[i].text));
            _clusters.push_back(static_cast<ClusterId>(c));
        }
        const std::size_t count = starts[c + 1] - starts[c];
        _cutoffs[c] = count != 0 && count == _limit
                          ? Cutoff{kept[starts[c + 1] - 1].prefix, _texts.back()}
                          : Cutoff{};
    }
    _keeper = std::move(keeper);
}

std::vector<const std::string*> SmallestTextsByCluster::grouped(
    const std::vector<ClusterId>& group, std::size_t groups,
    std::vector<std::size_t>& starts) const {
    const std::vector<Sortable> kept = smallest(&group, groups, starts);
    std::vector<const std::string*> out(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) out[i] = kept[i].text;
    return out;
}

}  // namespace tarvelin::cluster_texts
