#include "export/batch_run.h"

#include "common/json_text.h"
#include "export/batch_csv.h"
#include "export/sources.h"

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
                           const ValueTree& rdap_summary, const RegistryNote& registry) {
    const AnalysisResult result = _analysis.analyze_ip(ip, geo_details, rdap_summary);
    BatchRow row = make_batch_row(ip, result, rdap_summary);
    append_ip_csv_line(_ip_csv, row, geo_details, result);
    if (_keep_exchange) {
        _exchange.push_back(
            exchange_entry_of_lookup(ip, geo_details, rdap_summary, result, _exchange_observed));
    }
    _clusters.add(row);
    if (!_count_summary && !_keep_rows) return;
    const std::optional<GeoPoint> where = geo_location(geo_details);
    if (_count_summary) _summary.add(row, where, result.confidence.rating, result.tor_flags);
    if (_keep_rows) {
        _rows.push_back(std::move(row));
        _row_extras.push_back({where, result.confidence.rating, result.tor_flags, registry});
    }
}

std::string BatchAccumulator::rows_jsonl() const {
    std::string out;
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        const RowExtras& extras = _row_extras[i];
        std::string line = compact_json(
            summary_row_value(_rows[i], extras.where, extras.rating, extras.tor_flags));
        // The two members are appended to the line rather than to the tree: a long run's rows
        // are not built twice. The status is one of a few fixed words.
        line.pop_back();  // the closing brace
        line += ",\"registry_status\":\"";
        line += extras.registry.status;
        line += "\",\"registry_fetched_at\":";
        const std::string& fetched = extras.registry.fetched_at;
        line += fetched.empty() ? std::string("null") : compact_json(ValueTree(fetched));
        line += '}';
        out += line;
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
        RegistryOptions options = sources.who->options();
        if (registry.keep_answer_bodies) options.keep_answer_bodies = *registry.keep_answer_bodies;
        BulkRegistryLookup bulk(std::move(options), registry.options);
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
        GeoIPResult geo =
            sources.geo_view != nullptr ? sources.geo_view->lookup(ip) : sources.geo.lookup(ip);
        if (geo.details.is_null()) geo.details = ValueTree::object();
        if (answer != nullptr) {
            // A row without its origin AS (asn, AS name) lacks registry data too.
            if ((!answer->result.ok && answer->kind != RegistryFailure::SpecialPurpose) ||
                !answer->origin_error.empty()) {
                ++incomplete;
            }
            acc.add(ip, geo.details, answer->result.summary,
                    {registry_status(answer->result.ok, answer->kind),
                     answer->result.origin.fetched_at});
        } else {
            acc.add(ip, geo.details, EMPTY);
        }
        if (progress) progress(++done);
    }
    if (registry.answers != nullptr) *registry.answers = std::move(answers);
    return incomplete;
}

}  // namespace tarvelin
