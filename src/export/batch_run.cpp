#include "export/batch_run.h"

#include <charconv>
#include <exception>
#include <mutex>
#include <thread>

#include "common/huge_pages.h"
#include "common/json_text.h"
#include "export/batch_csv.h"
#include "export/ordered_pool.h"
#include "export/sources.h"
#include "export/view_read_ahead.h"
#include "registry/bulk_answer_feed.h"

namespace tarvelin {

// The CSV text starts with the header and its LF, so a run without any address still gives a valid
// header line.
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
    advise_huge_pages_for(_ip_csv);
    if (_keep_rows) {
        _rows.reserve(_rows.size() + addresses);
        _row_extras.reserve(_row_extras.size() + addresses);
    }
}

BatchLine analyse_batch_line(const AnalysisEngine& analysis, std::string_view ip,
                             const GeoFields& geo, const RegistryFields& registry_fields,
                             std::string& ip_csv, const RegistryNote& registry) {
    AnalysisResult result =
        analysis.analyze(ip, geo, registry_fields, AnalysisEngine::IpText::Canonical);
    BatchLine line{make_batch_row(ip, result, registry_fields),
                   geo.where,
                   {},
                   {},
                   geo.country_only,
                   registry,
                   std::nullopt};
    append_ip_csv_line(ip_csv, line.row, geo, result);
    line.rating = std::move(result.confidence.rating);
    line.tor_flags = std::move(result.tor_flags);
    return line;
}

BatchLine analyse_batch_line(const AnalysisEngine& analysis, std::string_view ip,
                             const ValueTree& geo_details, const ValueTree& rdap_summary,
                             std::string& ip_csv, const RegistryNote& registry,
                             const std::string* exchange_observed) {
    if (exchange_observed == nullptr) {
        return analyse_batch_line(analysis, ip, geo_fields(geo_details),
                                  registry_fields(rdap_summary), ip_csv, registry);
    }
    const GeoFields geo = geo_fields(geo_details);
    const RegistryFields fields = registry_fields(rdap_summary);
    const AnalysisResult result =
        analysis.analyze(ip, geo, fields, AnalysisEngine::IpText::Canonical);
    BatchLine line{make_batch_row(ip, result, fields),
                   geo.where,
                   result.confidence.rating,
                   result.tor_flags,
                   geo.country_only,
                   registry,
                   std::nullopt};
    append_ip_csv_line(ip_csv, line.row, geo, result);
    line.exchange =
        exchange_entry_of_lookup(ip, geo_details, rdap_summary, result, *exchange_observed);
    return line;
}

namespace {

void append_text_member(std::string& out, std::string_view key, std::string_view text) {
    out += ",\"";
    out += key;
    out += "\":";
    append_json_string(out, text);
}

void append_place_member(std::string& out, std::string_view key, const std::optional<double>& v) {
    out += ",\"";
    out += key;
    out += "\":";
    if (v) {
        append_json_double(out, *v);
    } else {
        out += "null";
    }
}

// The line as compact_json writes summary_row_value with the two registry members after it,
// written straight from the row: a long run's rows build no tree.
void append_row_json(std::string& out, const BatchRow& row, const std::optional<GeoPoint>& where,
                     const std::string& rating, const std::vector<std::string>& tor_flags,
                     const RegistryNote& registry) {
    out += "{\"ip\":";
    append_json_string(out, row.ip);
    append_text_member(out, "geo_country", row.geo_country);
    out += ",\"asn\":";
    if (const auto* number = std::get_if<std::int64_t>(&row.asn)) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *number).ptr;
        out.append(digits, end);
    } else if (const auto* text = std::get_if<std::string>(&row.asn)) {
        append_json_string(out, *text);
    } else {
        out += "null";
    }
    append_text_member(out, "asn_org", row.asn_org);
    append_text_member(out, "asn_country", row.asn_country);
    append_text_member(out, "rir_country", row.rir_country);
    append_text_member(out, "best_cidr", row.best_cidr);
    append_place_member(out, "lat", where ? std::optional<double>(where->lat) : std::nullopt);
    append_place_member(out, "lon", where ? std::optional<double>(where->lon) : std::nullopt);
    append_text_member(out, "confidence_rating", rating);
    out += ",\"tor_flags\":[";
    for (std::size_t i = 0; i < tor_flags.size(); ++i) {
        if (i != 0) out += ',';
        append_json_string(out, tor_flags[i]);
    }
    // The status is one of a few fixed words.
    out += "],\"registry_status\":\"";
    out += registry.status;
    out += "\",\"registry_fetched_at\":";
    if (registry.fetched_at.empty()) {
        out += "null";
    } else {
        append_json_string(out, registry.fetched_at);
    }
    out += "}\n";
}

}  // namespace

void append_batch_row_json(std::string& out, const BatchLine& line) {
    append_row_json(out, line.row, line.where, line.rating, line.tor_flags, line.registry);
}

void BatchAccumulator::stream_to(Sink ip_csv, Sink rows_jsonl) {
    _ip_csv_sink = std::move(ip_csv);
    _rows_sink = std::move(rows_jsonl);
    if (_ip_csv_sink) {
        // Hands on all the text held so far, which is just the header when no address has been
        // added yet. Lines go straight to the sink afterwards, so ip_csv() then stays empty.
        _ip_csv_sink(_ip_csv);
        _ip_csv = std::string();
    }
}

void BatchAccumulator::add(std::string_view ip, const ValueTree& geo_details,
                           const ValueTree& rdap_summary, const RegistryNote& registry) {
    if (!_keep_exchange) {
        add(ip, geo_fields(geo_details), registry_fields(rdap_summary), registry);
        return;
    }
    std::string text;
    BatchLine line = analyse_batch_line(_analysis, ip, geo_details, rdap_summary, text, registry,
                                        exchange_observed());
    take_line(line, text);
}

void BatchAccumulator::add(std::string_view ip, const GeoFields& geo,
                           const RegistryFields& registry_fields, const RegistryNote& registry) {
    if (!_keep_rows && !_state && !_ip_csv_sink) {
        // Only the IP CSV, the clusters and the summary: no batch line is needed.
        const AnalysisResult result =
            _analysis.analyze(ip, geo, registry_fields, AnalysisEngine::IpText::Canonical);
        const BatchRow row = make_batch_row(ip, result, registry_fields);
        append_ip_csv_line(_ip_csv, row, geo, result);
        _clusters.add(row);
        if (_count_summary) {
            _summary.add(row, geo.where, result.confidence.rating, result.tor_flags,
                         geo.country_only);
        }
        return;
    }
    if (_ip_csv_sink) {
        std::string text;
        BatchLine line = analyse_batch_line(_analysis, ip, geo, registry_fields, text, registry);
        _ip_csv_sink(text);
        take(line);
    } else {
        BatchLine line = analyse_batch_line(_analysis, ip, geo, registry_fields, _ip_csv, registry);
        take(line);
    }
    flush_rows();
}

void BatchAccumulator::take_line(BatchLine& line, const std::string& text) {
    if (_ip_csv_sink) {
        _ip_csv_sink(text);
    } else {
        _ip_csv += text;
    }
    take(line);
    flush_rows();
}

// Uses up the line: its exchange entry and, when rows are held, its row and texts are moved out.
// The clusters, summary and state read the line first, so the moves into _rows have to stay last.
void BatchAccumulator::take(BatchLine& line) {
    _clusters.add(line.row);
    if (line.exchange) _exchange.push_back(std::move(*line.exchange));
    if (_count_summary) {
        _summary.add(line.row, line.where, line.rating, line.tor_flags, line.country_only);
    }
    if (_state) _state->add(line.row, line.where, line.rating, line.tor_flags, line.country_only);
    if (!_keep_rows) return;
    if (_rows_sink) {
        // The JSON is only gathered here; the caller hands it on with flush_rows, so a block of
        // lines reaches the sink in one call.
        append_batch_row_json(_rows_text, line);
    } else {
        _rows.push_back(std::move(line.row));
        // Pushed together with the row, since rows_jsonl pairs the two vectors by index.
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

// The text must hold the lines of the same addresses in the same order. Nothing here is locked, so
// calls must not overlap.
void BatchAccumulator::accept(std::vector<BatchLine>& lines, std::string_view ip_csv_lines) {
    if (_ip_csv_sink) {
        _ip_csv_sink(ip_csv_lines);
    } else {
        _ip_csv += ip_csv_lines;
    }
    for (BatchLine& line : lines) take(line);
    flush_rows();
}

void BatchAccumulator::accept_rows(const std::vector<BatchRow>& rows,
                                   std::string_view ip_csv_lines) {
    if (_ip_csv_sink) {
        _ip_csv_sink(ip_csv_lines);
    } else {
        _ip_csv += ip_csv_lines;
    }
    _clusters.add_all(rows);
}

std::string BatchAccumulator::rows_jsonl() const {
    std::string out;
    // Gives the empty text when rows were dropped or went to a sink, as _rows is then empty.
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        const RowExtras& extras = _row_extras[i];
        append_row_json(out, _rows[i], extras.where, extras.rating, extras.tor_flags,
                        extras.registry);
    }
    return out;
}

std::string BatchAccumulator::cluster_csv() const {
    // The namespace is spelled out because the plain name would find this member function, which
    // takes no arguments.
    return tarvelin::cluster_csv(_clusters.clusters());
}

std::string batch_digest_dir(std::size_t addresses, std::size_t build_addresses) {
    return addresses >= build_addresses ? prepared_view_cache_dir() : std::string();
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
    // The registry run goes on a thread of its own and hands each answer on as it is final:
    // the rows whose answers come from the cache are made while the rest are still read or
    // asked, each row in list order once its answer is final.
    BulkAnswerFeed feed;
    // Set once the rows are made: answers the caller does not keep are let go on the thread
    // that made them, whose memory they are (freeing them elsewhere leaves that thread's free
    // lists to a later run).
    std::atomic<bool> rows_made{false};
    std::exception_ptr registry_failure;
    std::jthread registry_thread;  // joined before the answers and the feed go
    // The rows are made, or given up by a throw: the registry thread may end.
    const auto rows_end = [&rows_made] {
        rows_made = true;
        rows_made.notify_one();
    };
    struct RowsEnd {
        const decltype(rows_end)& end;
        ~RowsEnd() { end(); }
    };
    if (sources.who != nullptr) {
        // The engine's registry cache serves the list too, unless the run names its own.
        RegistryOptions options = sources.who->options();
        if (registry.keep_answer_bodies) options.keep_answer_bodies = *registry.keep_answer_bodies;
        BulkOptions bulk_options = registry.options;
        if (!bulk_options.cache.store) bulk_options.cache = sources.who->cache();
        // A row reads only its answer's fields; exchange entries read the summary (the evidence
        // reads where each answer came from, which every answer keeps).
        bulk_options.summaries = acc.exchange_observed() != nullptr;
        // Where each answer came from is read only of the answers the caller keeps.
        bulk_options.answer_urls = registry.answers != nullptr;
        registry_thread = std::jthread(
            [&, options = std::move(options), bulk_options = std::move(bulk_options)]() mutable {
                try {
                    BulkRegistryLookup bulk(std::move(options), std::move(bulk_options));
                    answers = bulk.run(ips, registry.progress, registry.stop, &feed);
                    if (registry.summary != nullptr) *registry.summary = bulk.summary();
                } catch (...) {
                    registry_failure = std::current_exception();
                    feed.end(false);
                }
                rows_made.wait(false);
                if (registry.answers == nullptr) answers = BulkAnswers{};
            });
    }
    const RowsEnd rows_end_on_throw{rows_end};
    const bool asking = registry_thread.joinable();
    // The registry run's end: its answers are whole here; its failure goes on to the caller.
    const auto registry_done = [&] {
        rows_end();
        if (registry_thread.joinable()) registry_thread.join();
        if (registry_failure) std::rethrow_exception(registry_failure);
    };
    // The answer of row `i` once final; null without the registries. `lost` is set when the
    // registry run failed (its failure is thrown once the rows stop).
    const auto answer_of = [&](std::size_t i, bool& lost) -> const BulkAnswer* {
        if (!asking) return nullptr;
        const BulkAnswer* answer = feed.wait(i);
        lost = answer == nullptr;
        return answer;
    };
    // A row without its origin AS (asn, AS name) lacks registry data too; so does an address
    // left unasked by a stop.
    const auto registry_data_missing = [](const BulkAnswer& answer) {
        return (!answer.result.ok && answer.kind != RegistryFailure::SpecialPurpose) ||
               !answer.origin_error.empty();
    };
    // A stopped run keeps the unasked addresses' rows (without registry data) when asked to.
    // That choice comes with the stop, while the rows are made: it is read at each row left
    // unasked.
    const auto skipped = [&registry](const BulkAnswer* answer) {
        return answer != nullptr && answer->kind == RegistryFailure::Stopped &&
               !(registry.keep_unasked != nullptr && registry.keep_unasked->load());
    };
    // An answer that carries its fields alone gives the summary of those fields.
    const auto summary_of = [](const BulkAnswer* answer, ValueTree& thin) -> const ValueTree& {
        if (answer == nullptr || answer->kind == RegistryFailure::Stopped) return EMPTY;
        if (!answer->summary_left_out) return answer->result.summary;
        thin = fields_summary(answer->fields);
        return thin;
    };
    // What a row reads of the registry answer: the fields the bulk layer read of its summary,
    // or kept beside a cached answer.
    const auto fields_of = [](const BulkAnswer* answer) -> const RegistryFields& {
        static const RegistryFields NONE;
        if (answer == nullptr || answer->kind == RegistryFailure::Stopped) return NONE;
        return answer->fields;
    };
    // A note is made only where the accumulator reads it.
    const bool notes = acc.reads_registry_notes();
    const auto note_of = [notes](const BulkAnswer* answer) {
        if (answer == nullptr || !notes) return RegistryNote{};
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
    // Hands one address's answers on: as the fields a row reads (`by_fields`), or, when the run
    // keeps exchange entries, as the records themselves (`by_records`). Through the view, the
    // fields are read from the view's answer and no record is built.
    const auto through = [&](const std::string& ip, const std::optional<GeoViewHits>& found,
                             const BulkAnswer* answer, auto&& by_fields, auto&& by_records) {
        if (exchange_observed == nullptr) {
            return with_geo_fields(
                sources.geo, sources.geo_view, ip, found,
                [&](const GeoFields& geo) { return by_fields(geo, fields_of(answer)); });
        }
        const ValueTree details = geo_details(ip);
        ValueTree thin;
        return by_records(details, summary_of(answer, thin));
    };
    std::size_t done = 0;
    std::size_t incomplete = 0;
    // Blocks of addresses go to the worker threads; a list of one block stays on this thread,
    // which tells its progress after every address.
    constexpr std::size_t BLOCK = 512;
    if (sources.jobs <= 1 || ips.size() <= BLOCK) {
        acc.reserve(ips.size());
        ViewReadAhead ahead(sources.geo_view, ips, sources.known_ipv4, 0, ips.size());
        bool lost = false;
        for (std::size_t i = 0; i < ips.size(); ++i) {
            ahead.before(i);
            const std::string& ip = ips[i];
            const BulkAnswer* answer = answer_of(i, lost);
            if (lost) break;
            if (skipped(answer)) continue;
            if (answer != nullptr && registry_data_missing(*answer)) ++incomplete;
            const RegistryNote note = note_of(answer);
            through(
                ip, ahead.find(i), answer,
                [&](const GeoFields& geo, const RegistryFields& fields) {
                    acc.add(ip, geo, fields, note);
                },
                [&](const ValueTree& details, const ValueTree& summary) {
                    acc.add(ip, details, summary, note);
                });
            if (progress) progress(++done);
        }
        registry_done();
        if (registry.answers != nullptr) *registry.answers = std::move(answers);
        return incomplete;
    }

    // The blocks' lines come back in list order: whole, or only their rows when the
    // accumulator takes nothing else of them (a line is far larger than its row, and a block is
    // often handed on by another thread than the one that made it).
    const bool whole_lines = acc.takes_whole_lines();
    struct Block {
        std::size_t from = 0, to = 0;
        std::vector<BatchLine> lines;
        std::vector<BatchRow> rows;
        std::string ip_csv;
        std::size_t incomplete = 0;
    };
    // A delivered block gives its buffers back for a later one: the lines' and the IP CSV's
    // room is taken once per block in flight, not once per block.
    std::mutex spare_lock;
    std::vector<Block> spare;
    OrderedPool<Block, Block> pool(
        sources.jobs,
        [&](Block& block) {
            if (whole_lines) {
                block.lines.reserve(block.to - block.from);
            } else {
                block.rows.reserve(block.to - block.from);
            }
            ViewReadAhead ahead(sources.geo_view, ips, sources.known_ipv4, block.from, block.to);
            bool lost = false;
            for (std::size_t i = block.from; i < block.to; ++i) {
                ahead.before(i);
                const std::string& ip = ips[i];
                const BulkAnswer* answer = answer_of(i, lost);
                if (lost) break;
                if (skipped(answer)) continue;
                if (answer != nullptr && registry_data_missing(*answer)) ++block.incomplete;
                const RegistryNote note = note_of(answer);
                BatchLine line = through(
                    ip, ahead.find(i), answer,
                    [&](const GeoFields& geo, const RegistryFields& fields) {
                        return analyse_batch_line(sources.analysis, ip, geo, fields, block.ip_csv,
                                                  note);
                    },
                    [&](const ValueTree& details, const ValueTree& summary) {
                        return analyse_batch_line(sources.analysis, ip, details, summary,
                                                  block.ip_csv, note, exchange_observed);
                    });
                if (whole_lines) {
                    block.lines.push_back(std::move(line));
                } else {
                    block.rows.push_back(std::move(line.row));
                }
            }
            return std::move(block);
        },
        [&](Block& block) {
            if (whole_lines) {
                acc.accept(block.lines, block.ip_csv);
            } else {
                acc.accept_rows(block.rows, block.ip_csv);
            }
            const std::size_t count = whole_lines ? block.lines.size() : block.rows.size();
            incomplete += block.incomplete;
            done += count;
            if (progress && count != 0) progress(done);
            block.lines.clear();
            block.rows.clear();
            block.ip_csv.clear();
            const std::lock_guard guard(spare_lock);
            spare.push_back(std::move(block));
        });
    for (std::size_t from = 0; from < ips.size(); from += BLOCK) {
        Block block;
        {
            const std::lock_guard guard(spare_lock);
            if (!spare.empty()) {
                block = std::move(spare.back());
                spare.pop_back();
            }
        }
        block.from = from;
        block.to = std::min(ips.size(), from + BLOCK);
        block.incomplete = 0;
        pool.submit(std::move(block));
    }
    pool.finish();
    registry_done();
    if (registry.answers != nullptr) *registry.answers = std::move(answers);
    return incomplete;
}

}  // namespace tarvelin
