#include "export/batch_run.h"

#include "common/json_text.h"
#include "export/batch_csv.h"

namespace tarvelin {

BatchAccumulator::BatchAccumulator(const AnalysisEngine& analysis, Rows rows, Summary summary)
    : analysis_(analysis),
      keep_rows_(rows == Rows::Keep),
      count_summary_(summary == Summary::Count),
      ip_csv_(IP_CSV_HEADER) {
    ip_csv_ += '\n';
}

void BatchAccumulator::reserve(std::size_t addresses) {
    // Most lines are shorter; pages reserved and never written cost no memory.
    constexpr std::size_t LINE_ROOM = 128;
    ip_csv_.reserve(ip_csv_.size() + addresses * LINE_ROOM);
    if (keep_rows_) {
        rows_.reserve(rows_.size() + addresses);
        row_extras_.reserve(row_extras_.size() + addresses);
    }
}

void BatchAccumulator::add(std::string_view ip, const ValueTree& geo_details,
                           const ValueTree& rdap_summary) {
    const AnalysisResult result = analysis_.analyze_ip(ip, geo_details, rdap_summary);
    BatchRow row = make_batch_row(ip, result, rdap_summary);
    append_ip_csv_line(ip_csv_, row, geo_details, result);
    clusters_.add(row);
    if (!count_summary_ && !keep_rows_) return;
    const std::optional<GeoPoint> where = geo_location(geo_details);
    if (count_summary_) summary_.add(row, where, result.confidence.rating, result.tor_flags);
    if (keep_rows_) {
        rows_.push_back(std::move(row));
        row_extras_.push_back({where, result.confidence.rating, result.tor_flags});
    }
}

std::string BatchAccumulator::rows_jsonl() const {
    std::string out;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const RowExtras& extras = row_extras_[i];
        out += compact_json(summary_row_value(rows_[i], extras.where, extras.rating, extras.tor_flags));
        out += '\n';
    }
    return out;
}

std::string BatchAccumulator::cluster_csv() const {
    return tarvelin::cluster_csv(clusters_.clusters());
}

std::size_t run_batch_lookups(const std::vector<std::string>& ips, const BatchSources& sources,
                              BatchAccumulator& acc,
                              const std::function<void(std::size_t)>& progress,
                              const BatchRegistryRun& registry) {
    static const ValueTree EMPTY = ValueTree::object();
    std::vector<BulkAnswer> answers;
    if (sources.who != nullptr) {
        BulkRegistryLookup bulk(sources.who->options(), registry.options);
        answers = bulk.run(ips, registry.progress, registry.stop);
        if (registry.summary != nullptr) *registry.summary = bulk.summary();
    }
    std::size_t done = 0;
    std::size_t incomplete = 0;
    acc.reserve(ips.size());
    for (std::size_t i = 0; i < ips.size(); ++i) {
        const std::string& ip = ips[i];
        const BulkAnswer* answer = answers.empty() ? nullptr : &answers[i];
        if (answer != nullptr && answer->kind == RegistryFailure::Stopped) continue;
        GeoIPResult geo = sources.geo.lookup(ip);
        if (geo.details.is_null()) geo.details = ValueTree::object();
        if (answer != nullptr) {
            if (!answer->result.ok && answer->kind != RegistryFailure::SpecialPurpose) {
                ++incomplete;
            }
            acc.add(ip, geo.details, answer->result.summary);
        } else {
            acc.add(ip, geo.details, EMPTY);
        }
        if (progress) progress(++done);
    }
    return incomplete;
}

}  // namespace tarvelin
