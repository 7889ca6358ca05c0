/*
 * Feeds each row to two collectors, a cluster tally and a summary builder, and keeps them in step:
 * add and merge pass through both. to_text wraps the two parts in one JSON object marked with a
 * format name and a version, and from_text checks that mark before it hands each part to its own
 * reader.
 */
#include "export/batch_state.h"

#include "common/json_text.h"

namespace tarvelin {
namespace {

constexpr std::string_view STATE_FORMAT = "tarvelin-batch-state";
constexpr int STATE_VERSION = 1;

}  // namespace

void BatchState::add(const BatchRow& row, const std::optional<GeoPoint>& where,
                     std::string_view rating, std::span<const std::string> tor_flags,
                     bool country_only) {
    _clusters.add(row);
    _summary.add(row, where, rating, tor_flags, country_only);
}

void BatchState::merge(const BatchState& later) {
    _clusters.merge(later._clusters);
    _summary.merge(later._summary);
}

std::string BatchState::to_text() const {
    ValueTree v = ValueTree::object();
    v["format"] = STATE_FORMAT;
    v["version"] = STATE_VERSION;
    v["clusters"] = _clusters.to_value();
    v["summary"] = _summary.to_value();
    return compact_json(v) + "\n";
}

std::optional<BatchState> BatchState::from_text(std::string_view text, std::string& error) {
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value,
    // tested below.
    const ValueTree v = ValueTree::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded() || !v.is_object()) {
        error = "not a batch state (no JSON object)";
        return std::nullopt;
    }
    const auto format = v.find("format");
    const auto version = v.find("version");
    // Both marks must match exactly; a text with version 2 is refused rather than read in part.
    if (format == v.end() || *format != STATE_FORMAT || version == v.end() ||
        *version != STATE_VERSION) {
        error = "not a batch state of this version";
        return std::nullopt;
    }
    const auto clusters = v.find("clusters");
    const auto summary = v.find("summary");
    if (clusters == v.end() || summary == v.end()) {
        error = "a batch state without its clusters or summary";
        return std::nullopt;
    }
    std::optional<ClusterTally> tally = ClusterTally::from_value(*clusters, error);
    if (!tally) return std::nullopt;
    std::optional<BatchSummaryBuilder> counts = BatchSummaryBuilder::from_value(*summary, error);
    if (!counts) return std::nullopt;
    // Built only once both parts have been read, so a caller gets a whole state or none.
    BatchState state;
    state._clusters = std::move(*tally);
    state._summary = std::move(*counts);
    return state;
}

}  // namespace tarvelin
