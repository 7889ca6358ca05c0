// The texts that ASN clustering shows of each cluster: the addresses of its first rows and its
// smallest network blocks. A row adds a pointer to its text and its cluster number to one list,
// in row order, instead of adding the text to a container of its own cluster: with tens of
// thousands of clusters, a container per cluster costs allocations and cache misses on every
// row, while appending at the end of one list stays in the cache. The lists are grouped by
// cluster when the clusters are built. Private to the interpretation layer; not thread-safe
// (each belongs to one builder).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::cluster_texts {

// Clusters are numbered 0, 1, 2 ... in the order in which their keys first appeared.
using ClusterId = std::uint32_t;

// Grows `v` ahead of `extra` more elements, never by less than doubling (so that many small
// calls stay linear). Reserved pages that are never written cost no memory.
template <typename T>
void reserve_more(std::vector<T>& v, std::size_t extra) {
    if (v.capacity() - v.size() >= extra) return;
    v.reserve(std::max(v.size() + extra, 2 * v.capacity()));
}

// Where a builder finds the texts it keeps: either the caller's own strings, which must then
// outlive every use of the pointers (a whole-list clustering call), or copies of them.
// Copying wastes nothing for a batch that drops its rows as it goes; borrowing spares the
// copy, and the memory that it takes, when all rows are there anyway.
class TextKeeper {
  public:
    enum Mode { BORROW, COPY };
    explicit TextKeeper(Mode mode) : _mode(mode) {}

    const std::string* keep(const std::string& text) {
        return _mode == BORROW ? &text : &_copies.emplace_back(text);
    }
    Mode mode() const { return _mode; }

  private:
    Mode _mode;
    std::deque<std::string> _copies;  // a deque never moves what it holds
};

// The texts of the first rows of each cluster (the caller decides which rows count), kept in
// row order.
class FirstTexts {
  public:
    explicit FirstTexts(TextKeeper::Mode mode) : _keeper(mode) {}

    void add(ClusterId cluster, const std::string& text) {
        _texts.push_back(_keeper.keep(text));
        _clusters.push_back(cluster);
    }
    void reserve_more(std::size_t extra) {
        cluster_texts::reserve_more(_texts, extra);
        cluster_texts::reserve_more(_clusters, extra);
    }

    // The texts grouped by group[cluster] (groups in ascending order, texts in the order
    // added); `starts` receives where each group starts, for `groups` groups plus one.
    std::vector<const std::string*> grouped(const std::vector<ClusterId>& group, std::size_t groups,
                                            std::vector<std::size_t>& starts) const;
    // Lets go of the list, keeping the texts that grouped() pointed at.
    void release_list() {
        _texts = {};
        _clusters = {};
    }

  private:
    TextKeeper _keeper;
    // Two lists rather than one of pairs: 12 bytes a text instead of 16.
    std::vector<const std::string*> _texts;
    std::vector<ClusterId> _clusters;
};

// The smallest `limit` distinct texts of each cluster, in text order (byte by byte, as
// std::string compares). Texts are listed as they come; when the list has grown well beyond
// what can be shown, it is compacted: grouped by cluster, sorted, cut to the smallest `limit`
// distinct texts of each. A cluster that has `limit` texts after a compaction then drops at
// once every text that does not sort before its largest kept one, so memory stays bounded by
// the number of clusters.
class SmallestTextsByCluster {
  public:
    SmallestTextsByCluster(std::size_t limit, TextKeeper::Mode mode)
        : _limit(limit), _keeper(mode) {}

    void add(ClusterId cluster, const std::string& text);
    void reserve_more(std::size_t extra) {
        cluster_texts::reserve_more(_texts, extra);
        cluster_texts::reserve_more(_clusters, extra);
    }

    // Asks for the memory that add(cluster, ...) reads first, for callers that know the
    // cluster of a coming row.
    void prefetch(ClusterId cluster) const {
        if (cluster < _cutoffs.size()) __builtin_prefetch(&_cutoffs[cluster]);
    }

    // Each cluster's smallest distinct texts, in text order, grouped by group[cluster] as
    // FirstTexts::grouped does.
    std::vector<const std::string*> grouped(const std::vector<ClusterId>& group, std::size_t groups,
                                            std::vector<std::size_t>& starts) const;
    // Lets go of the list, keeping the texts that grouped() pointed at.
    void release_list() {
        _texts = {};
        _clusters = {};
        _cutoffs = {};
    }

  private:
    // A text with its first eight bytes as a number (see text_prefix), which settles most
    // comparisons without reading the text.
    struct Sortable {
        std::uint64_t prefix;
        const std::string* text;
    };
    // The largest text that a full cluster keeps; text is null while the cluster is not full.
    struct Cutoff {
        std::uint64_t prefix = 0;
        const std::string* text = nullptr;
    };
    // Compaction waits for at least this many texts, so that few clusters do not compact
    // over and over.
    static constexpr std::size_t MIN_COMPACT_TEXTS = std::size_t{1} << 16;

    // The texts grouped by group[cluster] (by cluster when `group` is null), each group in
    // text order, distinct and at most _limit long; `starts` receives where each group starts.
    std::vector<Sortable> smallest(const std::vector<ClusterId>* group, std::size_t groups,
                                   std::vector<std::size_t>& starts) const;
    void compact();

    std::size_t _limit;
    TextKeeper _keeper;
    std::vector<const std::string*> _texts;
    std::vector<ClusterId> _clusters;  // the cluster of each of _texts
    std::vector<Cutoff> _cutoffs;      // by cluster; as long as the largest cluster seen + 1
};

}  // namespace tarvelin::cluster_texts
