// The batch run over a list of canonical addresses: the registry lookups of the whole list
// through the bulk layer (registry/bulk_lookup.h; skipped when no WhoisEngine is given), then
// for each address, in order, the GeoIP lookup and the analysis; then the IP CSV, the ASN
// clusters and the cluster CSV. Lookup failures are not errors here: a failed GeoIP lookup
// contributes its empty record, a failed registry lookup what its origin gave, and the run
// goes on; the registry summary says what failed.
// Blocks for every lookup (RDAP may touch the network); run it on a worker thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/cluster_builder.h"
#include "common/list_pieces.h"
#include "export/batch_state.h"
#include "export/batch_summary.h"
#include "export/exchange_entry.h"
#include "geo/decoded_view.h"
#include "geo/geo_fields.h"
#include "geo/geoip_engine.h"
#include "registry/bulk_lookup.h"
#include "registry/registry_fields.h"
#include "registry/whois_engine.h"

namespace tarvelin {

// How the registry step of one row went, for the rows' JSON lines.
struct RegistryNote {
    std::string status = "not asked";  // registry_status (export/sources.h), or "not asked"
    std::string fetched_at;            // UTC; empty when nothing was fetched
};

// One analysed address of a run, as the worker threads hand it on: its batch row, and what the
// summary, the map, the rows' JSON lines and the exchange files add to it.
struct BatchLine {
    BatchRow row;
    std::optional<GeoPoint> where;
    std::string rating;
    std::vector<std::string> tor_flags;
    bool country_only = false;  // the place is only the country's stand-in point
    RegistryNote registry;
    std::optional<ExchangeEntry> exchange;  // when the run keeps exchange entries
};

// Analyses one address (its canonical text, as every list of a batch holds it) from its GeoIP
// details and RDAP summary, appends its IP CSV line to `ip_csv` and gives its batch line; with
// `exchange_observed` (the UTC time of observation) also its exchange entry. Thread-safe
// (AnalysisEngine is).
BatchLine analyse_batch_line(const AnalysisEngine& analysis, std::string_view ip,
                             const ValueTree& geo_details, const ValueTree& rdap_summary,
                             std::string& ip_csv, const RegistryNote& registry = RegistryNote{},
                             const std::string* exchange_observed = nullptr);
// The same from the fields of the two records (geo_fields, registry_fields), without an
// exchange entry (which reads the records themselves): the same line and the same IP CSV text.
BatchLine analyse_batch_line(const AnalysisEngine& analysis, std::string_view ip,
                             const GeoFields& geo, const RegistryFields& registry_fields,
                             std::string& ip_csv, const RegistryNote& registry = RegistryNote{});

// Calls `use(fields)` with the fields of the GeoIP answer for `ip` (canonical text) and returns
// what it returns: read straight from `view`'s answers `found` when both are given (no details
// record is built), else from the details record of the view's or `geo`'s lookup (an address
// with a zone goes this way, which cleans the zone up). The fields are valid only during the
// call.
template <typename Use>
decltype(auto) with_geo_fields(GeoIPEngine& geo, const GeoDecodedView* view, const std::string& ip,
                               const std::optional<GeoViewHits>& found, Use&& use) {
    if (view != nullptr && found) return use(geo_fields(*view, *found));
    GeoIPResult answer = view != nullptr ? view->lookup(ip) : geo.lookup(ip);
    return use(geo_fields(answer.details));
}
// The same, the view's answers found here.
template <typename Use>
decltype(auto) with_geo_fields(GeoIPEngine& geo, const GeoDecodedView* view, const std::string& ip,
                               Use&& use) {
    std::optional<GeoViewHits> found;
    if (view != nullptr) {
        const std::optional<IpAddress> address = parse_ip_address(ip);
        if (address && address->zone.empty()) found = view->find(*address);
    }
    return with_geo_fields(geo, view, ip, found, std::forward<Use>(use));
}

// The line of `rows` JSON Lines of one batch line (summary_row_value, then registry_status and
// registry_fetched_at), with its LF.
void append_batch_row_json(std::string& out, const BatchLine& line);

// Collects the IP CSV lines of a run, groups its rows into ASN clusters and counts what the
// summary and the map show, as the addresses are processed. The rows themselves are kept only
// when asked for: a long run then holds its IP CSV text and one record per cluster, AS,
// country and located coordinate, not one per address.
class BatchAccumulator {
  public:
    enum class Rows { Drop, Keep };
    // Skip leaves the summary empty (a caller that shows neither summary nor map).
    enum class Summary { Count, Skip };
    explicit BatchAccumulator(const AnalysisEngine& analysis, Rows rows = Rows::Keep,
                              Summary summary = Summary::Count);

    // Room for the lines of `addresses` more addresses, so that the IP CSV text is not copied
    // as it grows.
    void reserve(std::size_t addresses);

    // Analyses one address from its GeoIP details and RDAP summary and appends its row and line.
    void add(std::string_view ip, const ValueTree& geo_details, const ValueTree& rdap_summary,
             const RegistryNote& registry = RegistryNote{});
    // The same from the fields of the two records; not for a run that keeps exchange entries
    // (keep_exchange_entries), whose entries read the records.
    void add(std::string_view ip, const GeoFields& geo, const RegistryFields& registry_fields,
             const RegistryNote& registry = RegistryNote{});

    // Lines analysed elsewhere (analyse_batch_line), in order, with their IP CSV text.
    void accept(std::vector<BatchLine>& lines, std::string_view ip_csv_lines);

    // False when a line gives nothing but its row to the clusters (no rows kept, no state, no
    // summary, no exchange entries): the rows alone may then be handed on, with accept_rows.
    bool takes_whole_lines() const {
        return _keep_rows || _state || _count_summary || _keep_exchange;
    }
    // Whether the rows' registry notes (status, time fetched) are read: only of kept rows, for
    // their JSON lines.
    bool reads_registry_notes() const { return _keep_rows; }
    // The rows of lines analysed elsewhere, in order, with their IP CSV text; only when
    // takes_whole_lines() is false.
    void accept_rows(const std::vector<BatchRow>& rows, std::string_view ip_csv_lines);

    // Where the IP CSV lines and the rows' JSON lines go as they come, instead of being held:
    // the IP CSV header is handed on at once; the rows are then not kept (rows() stays empty)
    // but handed on with Rows::Keep. Either sink may be empty; set before the first address.
    using Sink = std::function<void(std::string_view text)>;
    void stream_to(Sink ip_csv, Sink rows_jsonl);

    // Also keeps the merge state of the run (batch_state.h), from the first address on.
    void keep_state() { _state.emplace(); }
    const std::optional<BatchState>& state() const { return _state; }

    // The header and every line so far.
    const std::string& ip_csv() const { return _ip_csv; }
    // The same text, moved out; the accumulator's own text is empty after.
    std::string take_ip_csv() { return std::move(_ip_csv); }

    // Every row so far, in order (always empty with Rows::Drop).
    const std::vector<BatchRow>& rows() const { return _rows; }

    // From now on each row also gives its exchange entry (STIX, MISP), read from the row's own
    // records (location precision, registry and network name included), observed at
    // `observed_utc`.
    void keep_exchange_entries(std::string observed_utc) {
        _exchange_observed = std::move(observed_utc);
        _keep_exchange = true;
    }
    const std::vector<ExchangeEntry>& exchange_entries() const { return _exchange; }
    // The time of observation for analyse_batch_line; null when no entries are kept.
    const std::string* exchange_observed() const {
        return _keep_exchange ? &_exchange_observed : nullptr;
    }
    bool keeps_exchange_entries() const { return _keep_exchange; }

    // The rows as `batch --rows` writes them (summary_row_value, then registry_status and
    // registry_fetched_at), one JSON line each.
    std::string rows_jsonl() const;

    // The clusters of every row so far (cluster_asn), as CSV text.
    std::string cluster_csv() const;

    // The clusters of every row so far, in cluster_asn order.
    std::vector<AsnCluster> clusters() const { return _clusters.clusters(); }

    // The summary and map layers of every row so far; `clusters` are this run's clusters when
    // the caller has them already.
    BatchSummary summary() const { return _summary.finish(_clusters.clusters()); }
    BatchSummary summary(const std::vector<AsnCluster>& clusters) const {
        return _summary.finish(clusters);
    }

  private:
    void take(BatchLine& line);  // one line's row, summary, state and rows' JSON line
    void take_line(BatchLine& line, const std::string& text);  // with its IP CSV text
    void flush_rows();  // the rows' JSON lines so far to their sink
    const AnalysisEngine& _analysis;
    bool _keep_rows;
    bool _count_summary;
    std::string _ip_csv;
    std::vector<BatchRow> _rows;
    // What the kept rows' JSON lines add to the row: location, rating and exit flags.
    struct RowExtras {
        std::optional<GeoPoint> where;
        std::string rating;
        std::vector<std::string> tor_flags;
        RegistryNote registry;
    };
    std::vector<RowExtras> _row_extras;
    Sink _ip_csv_sink;
    Sink _rows_sink;
    std::string _rows_text;  // the rows' JSON lines of one accept, for the sink
    std::optional<BatchState> _state;
    AsnClusterBuilder _clusters;
    BatchSummaryBuilder _summary;
    bool _keep_exchange = false;
    std::string _exchange_observed;
    std::vector<ExchangeEntry> _exchange;
};

struct BatchSources {
    GeoIPEngine& geo;
    const WhoisEngine* who = nullptr;  // nullptr: RDAP skipped, every summary empty
    const AnalysisEngine& analysis;
    // When set, the GeoIP answers come from this view of `geo`'s databases (the same records,
    // without the tree walk and the decoding per address).
    const GeoDecodedView* geo_view = nullptr;
    // Threads for the offline work (GeoIP, analysis, lines); the result is that of one.
    unsigned jobs = 1;
    // When set, one entry per address of the list: its IPv4 address as the list's reader read
    // it, so that it is not parsed again for the view.
    const std::vector<KnownIpv4>* known_ipv4 = nullptr;
};

// A list at least this long builds the decoded view of the databases when the cache has none.
inline constexpr std::size_t BATCH_VIEW_BUILD_ADDRESSES = 100'000;

// The decoded view for a batch of `addresses` addresses: taken from the cache whenever it is
// there, built (and cached) only for a list of `build_addresses` or more; null when the batch
// keeps the tree walk. `progress` (may be empty) is told while a view is built, on the calling
// thread; the view's sources() say which databases were built.
// The folder in which a batch of `addresses` addresses keeps the databases' digests: the view
// cache when the batch would build views there, else empty (the files are read for them).
std::string batch_digest_dir(std::size_t addresses,
                             std::size_t build_addresses = BATCH_VIEW_BUILD_ADDRESSES);

std::shared_ptr<const GeoDecodedView> open_batch_view(
    GeoIPEngine& geo, std::size_t addresses,
    const std::function<void(std::size_t done, std::size_t total)>& progress = {},
    std::size_t build_addresses = BATCH_VIEW_BUILD_ADDRESSES);

// How the registry side of a batch runs, and what it tells on the way.
struct BatchRegistryRun {
    BulkOptions options;  // rates per registry, network reuse, ...
    // Registry progress (may be empty): unique addresses done, and a registry waited for.
    std::function<void(const BulkProgress&)> progress;
    const std::atomic<bool>* stop = nullptr;  // set: the run ends soon, finished rows kept
    // Set (with stop): the addresses left unasked by the stop still get their GeoIP and
    // analysis row, without registry data (counted among the rows that lack it).
    const std::atomic<bool>* keep_unasked = nullptr;
    BulkSummary* summary = nullptr;  // filled at the end when given
    BulkAnswers* answers = nullptr;  // the run's answers, kept here when given
    // Set: whether the answers keep their bytes (registry options' keep_answer_bodies),
    // instead of what the engine's options say.
    std::optional<bool> keep_answer_bodies;
};

// Looks up and analyses every address into `acc`; `progress` (may be empty) is told how many
// addresses are done: after every address with one job or a short list, else after every block
// of addresses, on a worker thread, one call at a time. With the registries asked, their run has
// a thread of its own beside the rows' (joined before the return; registry.progress is called
// from it and its workers), and each row is made once its answer is final. A stopped run adds only
// the rows whose registry lookup finished, unless keep_unasked is set. Returns the number of rows
// that lack their registry data (special-purpose addresses have none to lack).
std::size_t run_batch_lookups(const std::vector<std::string>& ips, const BatchSources& sources,
                              BatchAccumulator& acc,
                              const std::function<void(std::size_t done)>& progress = {},
                              const BatchRegistryRun& registry = {});

}  // namespace tarvelin
