#include "export/batch_run.h"

#include "common/json_text.h"
#include "export/batch_csv.h"

namespace tarvelin {

BatchAccumulator::BatchAccumulator(const AnalysisEngine& analysis, Rows rows, Summary summary)
    : _analysis(analysis),
      _keep_rows(rows == Rows::Keep),
      _count_summary(summary == Summary::Count),
      _ip_csv(IP_CSV_HEADER) {
    _ip_csv += '\n';
}

void BatchAccumulator::reserve(std::size_t addresses) {
    // Most lines are shorter; pages reserved and never written cost no memory.
    constexpr std::size_t LINE_ROOM = 128;
    _ip_csv.reserve(_ip_csv.size() + addresses * LINE_ROOM);
    if (_keep_rows) {
        _rows.reserve(_rows.size() + addresses);
        _row_extras.reserve(_row_extras.size() + addresses);
    }
}

void BatchAccumulator::add(std::string_view ip, const ValueTree& geo_details,
                           const ValueTree& rdap_summary) {
    const AnalysisResult result = _analysis.analyze_ip(ip, geo_details, rdap_summary);
    BatchRow row = make_batch_row(ip, result, rdap_summary);
    append_ip_csv_line(_ip_csv, row, geo_details, result);
    _clusters.add(row);
    if (!_count_summary && !_keep_rows) return;
    const std::optional<GeoPoint> where = geo_location(geo_details);
    if (_count_summary) {
        _summary.add(row, where, result.confidence.rating, result.tor_flags,
                     where && country_level_location(geo_details));
    }
    if (_keep_rows) {
        _rows.push_back(std::move(row));
        _row_extras.push_back({where, result.confidence.rating, result.tor_flags});
    }
}

std::string BatchAccumulator::rows_jsonl() const {
    std::string out;
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        const RowExtras& extras = _row_extras[i];
        out += compact_json(
            summary_row_value(_rows[i], extras.where, extras.rating, extras.tor_flags));
        out += '\n';
    }
    return out;
}

std::string BatchAccumulator::cluster_csv() const {
    return tarvelin::cluster_csv(_clusters.clusters());
}

std::shared_ptr<const GeoDecodedView> open_batch_view(
    GeoIPEngine& geo, std::size_t addresses,
    const std::function<void(std::size_t, std::size_t)>& progress) {
    GeoViewOptions options;
    options.build = addresses >= BATCH_VIEW_BUILD_ADDRESSES;
    options.progress = progress;
    return GeoDecodedView::open(geo, options);
}

std::size_t run_batch_lookups(const std::vector<std::string>& ips, const BatchSources& sources,
                              BatchAccumulator& acc,
                              const std::function<void(std::size_t)>& progress,
                              const BatchRegistryRun& registry) {
    static const ValueTree EMPTY = ValueTree::object();
    BulkAnswers answers;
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
        const bool unasked = answer != nullptr && answer->kind == RegistryFailure::Stopped;
        if (unasked && (registry.keep_unasked == nullptr || !registry.keep_unasked->load())) {
            continue;
        }
        GeoIPResult geo =
            sources.geo_view != nullptr ? sources.geo_view->lookup(ip) : sources.geo.lookup(ip);
        if (geo.details.is_null()) geo.details = ValueTree::object();
        if (unasked) {
            ++incomplete;
            acc.add(ip, geo.details, EMPTY);
        } else if (answer != nullptr) {
            // A row without its origin AS (asn, AS name) lacks registry data too.
            if ((!answer->result.ok && answer->kind != RegistryFailure::SpecialPurpose) ||
                !answer->origin_error.empty()) {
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
