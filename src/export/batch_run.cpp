#include "export/batch_run.h"

#include "common/json_text.h"
#include "export/batch_csv.h"
#include "export/ordered_pool.h"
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

BatchLine analyse_batch_line(const AnalysisEngine& analysis, std::string_view ip,
                             const ValueTree& geo_details, const ValueTree& rdap_summary,
                             std::string& ip_csv, const RegistryNote& registry,
                             const std::string* exchange_observed) {
    const AnalysisResult result = analysis.analyze_ip(ip, geo_details, rdap_summary);
    const std::optional<GeoPoint> where = geo_location(geo_details);
    BatchLine line{make_batch_row(ip, result, rdap_summary), where, result.confidence.rating,
                   result.tor_flags, where && country_level_location(geo_details)};
    append_ip_csv_line(ip_csv, line.row, geo_details, result);
    line.registry = registry;
    if (exchange_observed != nullptr) {
        line.exchange =
            exchange_entry_of_lookup(ip, geo_details, rdap_summary, result, *exchange_observed);
    }
    return line;
}

namespace {

void append_row_json(std::string& out, const BatchRow& row, const std::optional<GeoPoint>& where,
                     const std::string& rating, const std::vector<std::string>& tor_flags,
                     const RegistryNote& registry) {
    std::string line = compact_json(summary_row_value(row, where, rating, tor_flags));
    // The two members are appended to the line rather than to the tree: a long run's rows
    // are not built twice. The status is one of a few fixed words.
    line.pop_back();  // the closing brace
    line += ",\"registry_status\":\"";
    line += registry.status;
    line += "\",\"registry_fetched_at\":";
    line += registry.fetched_at.empty() ? std::string("null")
                                        : compact_json(ValueTree(registry.fetched_at));
    line += "}\n";
    out += line;
}

}  // namespace

void append_batch_row_json(std::string& out, const BatchLine& line) {
    append_row_json(out, line.row, line.where, line.rating, line.tor_flags, line.registry);
}

void BatchAccumulator::stream_to(Sink ip_csv, Sink rows_jsonl) {
    _ip_csv_sink = std::move(ip_csv);
    _rows_sink = std::move(rows_jsonl);
    if (_ip_csv_sink) {
        _ip_csv_sink(_ip_csv);
        _ip_csv = std::string();
    }
}

void BatchAccumulator::add(std::string_view ip, const ValueTree& geo_details,
                           const ValueTree& rdap_summary, const RegistryNote& registry) {
    if (!_count_summary && !_keep_rows && !_state && !_ip_csv_sink && !_keep_exchange) {
        // Only the IP CSV and the clusters: the batch line's extras are not needed.
        const AnalysisResult result = _analysis.analyze_ip(ip, geo_details, rdap_summary);
        const BatchRow row = make_batch_row(ip, result, rdap_summary);
        append_ip_csv_line(_ip_csv, row, geo_details, result);
        _clusters.add(row);
        return;
    }
    if (_ip_csv_sink) {
        std::string text;
        BatchLine line = analyse_batch_line(_analysis, ip, geo_details, rdap_summary, text,
                                            registry, exchange_observed());
        _ip_csv_sink(text);
        take(line);
    } else {
        BatchLine line = analyse_batch_line(_analysis, ip, geo_details, rdap_summary, _ip_csv,
                                            registry, exchange_observed());
        take(line);
    }
    flush_rows();
}

void BatchAccumulator::take(BatchLine& line) {
    _clusters.add(line.row);
    if (line.exchange) _exchange.push_back(std::move(*line.exchange));
    if (_count_summary) {
        _summary.add(line.row, line.where, line.rating, line.tor_flags, line.country_only);
    }
    if (_state) _state->add(line.row, line.where, line.rating, line.tor_flags, line.country_only);
    if (!_keep_rows) return;
    if (_rows_sink) {
        append_batch_row_json(_rows_text, line);
    } else {
        _rows.push_back(std::move(line.row));
        _row_extras.push_back({line.where, std::move(line.rating), std::move(line.tor_flags),
                               std::move(line.registry)});
    }
}

void BatchAccumulator::flush_rows() {
    if (_rows_sink && !_rows_text.empty()) {
        _rows_sink(_rows_text);
        _rows_text.clear();
    }
}

void BatchAccumulator::accept(std::vector<BatchLine>& lines, std::string_view ip_csv_lines) {
    if (_ip_csv_sink) {
        _ip_csv_sink(ip_csv_lines);
    } else {
        _ip_csv += ip_csv_lines;
    }
    for (BatchLine& line : lines) take(line);
    flush_rows();
}

std::string BatchAccumulator::rows_jsonl() const {
    std::string out;
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        const RowExtras& extras = _row_extras[i];
        append_row_json(out, _rows[i], extras.where, extras.rating, extras.tor_flags,
                        extras.registry);
    }
    return out;
}

std::string BatchAccumulator::cluster_csv() const {
    return tarvelin::cluster_csv(_clusters.clusters());
}

std::shared_ptr<const GeoDecodedView> open_batch_view(
    GeoIPEngine& geo, std::size_t addresses,
    const std::function<void(std::size_t, std::size_t)>& progress, std::size_t build_addresses) {
    GeoViewOptions options;
    options.build = addresses >= build_addresses;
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
        // The engine's registry cache serves the list too, unless the run names its own.
        RegistryOptions options = sources.who->options();
        if (registry.keep_answer_bodies) options.keep_answer_bodies = *registry.keep_answer_bodies;
        BulkOptions bulk_options = registry.options;
        if (!bulk_options.cache.store) bulk_options.cache = sources.who->cache();
        BulkRegistryLookup bulk(std::move(options), std::move(bulk_options));
        answers = bulk.run(ips, registry.progress, registry.stop);
        if (registry.summary != nullptr) *registry.summary = bulk.summary();
    }
    // A row without its origin AS (asn, AS name) lacks registry data too; so does an address
    // left unasked by a stop.
    const auto registry_data_missing = [](const BulkAnswer& answer) {
        return (!answer.result.ok && answer.kind != RegistryFailure::SpecialPurpose) ||
               !answer.origin_error.empty();
    };
    // A stopped run keeps the unasked addresses' rows (without registry data) when asked to.
    const bool keep_unasked = registry.keep_unasked != nullptr && registry.keep_unasked->load();
    const auto skipped = [keep_unasked](const BulkAnswer* answer) {
        return answer != nullptr && answer->kind == RegistryFailure::Stopped && !keep_unasked;
    };
    const auto summary_of = [](const BulkAnswer* answer) -> const ValueTree& {
        if (answer == nullptr || answer->kind == RegistryFailure::Stopped) return EMPTY;
        return answer->result.summary;
    };
    const auto note_of = [](const BulkAnswer* answer) {
        if (answer == nullptr) return RegistryNote{};
        return RegistryNote{registry_status(answer->result.ok, answer->kind),
                            answer->result.origin.fetched_at};
    };
    const std::string* exchange_observed = acc.exchange_observed();
    const auto geo_details = [&sources](const std::string& ip) {
        GeoIPResult geo =
            sources.geo_view != nullptr ? sources.geo_view->lookup(ip) : sources.geo.lookup(ip);
        if (geo.details.is_null()) geo.details = ValueTree::object();
        return std::move(geo.details);
    };
    std::size_t done = 0;
    std::size_t incomplete = 0;
    // Blocks of addresses go to the worker threads; a list of one block stays on this thread,
    // which tells its progress after every address.
    constexpr std::size_t BLOCK = 512;
    if (sources.jobs <= 1 || ips.size() <= BLOCK) {
        acc.reserve(ips.size());
        for (std::size_t i = 0; i < ips.size(); ++i) {
            const std::string& ip = ips[i];
            const BulkAnswer* answer = answers.empty() ? nullptr : &answers[i];
            if (skipped(answer)) continue;
            const ValueTree details = geo_details(ip);
            if (answer != nullptr && registry_data_missing(*answer)) ++incomplete;
            acc.add(ip, details, summary_of(answer), note_of(answer));
            if (progress) progress(++done);
        }
        if (registry.answers != nullptr) *registry.answers = std::move(answers);
        return incomplete;
    }

    // The blocks' lines come back in list order.
    struct Block {
        std::size_t from = 0, to = 0;
        std::vector<BatchLine> lines;
        std::string ip_csv;
        std::size_t incomplete = 0;
    };
    OrderedPool<Block, Block> pool(
        sources.jobs,
        [&](Block& block) {
            block.lines.reserve(block.to - block.from);
            for (std::size_t i = block.from; i < block.to; ++i) {
                const std::string& ip = ips[i];
                const BulkAnswer* answer = answers.empty() ? nullptr : &answers[i];
                if (skipped(answer)) continue;
                const ValueTree details = geo_details(ip);
                if (answer != nullptr && registry_data_missing(*answer)) ++block.incomplete;
                block.lines.push_back(analyse_batch_line(sources.analysis, ip, details,
                                                         summary_of(answer), block.ip_csv,
                                                         note_of(answer), exchange_observed));
            }
            return std::move(block);
        },
        [&](Block& block) {
            acc.accept(block.lines, block.ip_csv);
            incomplete += block.incomplete;
            done += block.lines.size();
            if (progress && !block.lines.empty()) progress(done);
        });
    for (std::size_t from = 0; from < ips.size(); from += BLOCK) {
        pool.submit(Block{from, std::min(ips.size(), from + BLOCK), {}, {}, 0});
    }
    pool.finish();
    if (registry.answers != nullptr) *registry.answers = std::move(answers);
    return incomplete;
}

}  // namespace tarvelin
