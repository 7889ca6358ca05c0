// enrich: a filter from standard input to standard output for pipes and cluster engines. One
// row per input line, in input order, each block of rows written as soon as the input pauses;
// the input is read a block at a time and never held, so memory stays flat however long it
// runs. The offline work (GeoIP, analysis, rows) runs on --jobs threads with the output of one.
#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/address_lines.h"
#include "cli/cli.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/field_selection.h"
#include "cli/outputs.h"
#include "common/address.h"
#include "common/json_text.h"
#include "export/batch_csv.h"
#include "export/batch_run.h"
#include "export/batch_state.h"
#include "export/ordered_pool.h"

namespace tarvelin::cli {
namespace {

struct EnrichArgs {
    bool jsonl = false;
    bool csv = false;
    bool ip_csv = false;     // batch's IP CSV lines, for a list cut into shards
    std::string fields;      // -f
    bool registry = false;   // live registry lookups, paced as in batch
    std::string state_path;  // the merge state of the rows, written at the end
    std::string rows_path;   // the batch rows as JSON Lines (with --ip-csv)
    unsigned jobs = 0;       // 0: one per core
};

constexpr const char* ENRICH_DESCRIPTION =
    "A filter: one row per line of standard input, in order, on standard output as the input "
    "comes (tab-separated, --jsonl or --csv)";

constexpr const char* ENRICH_HELP_FOOTER =
    "Examples:\n"
    "  tail -f access.log | cut -d' ' -f1 | tarvelin-cli --city GeoLite2-City.mmdb enrich\n"
    "  tarvelin-cli --asn GeoLite2-ASN.mmdb enrich --jsonl -f ip,asn,asn_org,error < ips.txt\n"
    "  tarvelin-cli --city GeoLite2-City.mmdb enrich --ip-csv --state shard.state < shard.txt\n"
    "\n"
    "Reads: standard input, one row out per line in; the databases of --city, --country and\n"
    "--asn; the exit list of --assets; the registries only with --registry (paced as batch\n"
    "paces them, a block of lines at a time).\n"
    "Each row: the address first, then the IP CSV's columns and 'error', which says why a line\n"
    "is no address (its other columns then empty). Tab-separated without a header by default;\n"
    "--csv has a header and quotes as RFC 4180; --jsonl one object a line. --ip-csv writes\n"
    "batch's IP CSV lines instead (no header; blank, '#' and refused lines give none), for the\n"
    "shards of a list whose states `merge` joins.\n"
    "Exit status: 0 done; 1 an output failed (with --ip-csv also: a line was refused).";

constexpr std::string_view ERROR_FIELD = "error";
// A line is cut here: the rest of it, up to its line break, is read and dropped.
constexpr std::size_t LINE_LIMIT = 1 << 20;
// Lines per block at most; a pause of the input sends a shorter one.
constexpr std::size_t BLOCK_LINES = 512;

// The registry data of an address when no live lookup is allowed. The read-only lookup of the
// registry cache answers here; without a cache there is no answer, and a row carries what the
// GeoIP databases (the ASN database among them) give.
using RegistryCacheLookup = std::function<std::optional<ValueTree>(const std::string& ip)>;

std::vector<std::string> enrich_columns() {
    std::vector<std::string> columns;
    std::string_view header = IP_CSV_HEADER;
    for (std::size_t start = 0;;) {
        const std::size_t comma = header.find(',', start);
        columns.emplace_back(header.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    columns.emplace_back(ERROR_FIELD);
    return columns;
}

std::string all_columns_text() {
    std::string text(IP_CSV_HEADER);
    text += ',';
    text += ERROR_FIELD;
    return text;
}

// One line of input: its bytes without the line break, or a line past LINE_LIMIT.
struct InputLine {
    std::string text;
    bool too_long = false;
};

struct Block {
    std::vector<InputLine> lines;
    std::unordered_map<std::string, ValueTree> registry;  // live answers by address
    // Filled by the work:
    std::string out;                   // the rows' text
    std::string rows_jsonl;            // with --rows
    std::vector<BatchLine> analysed;   // for the state
    std::vector<std::string> refused;  // with --ip-csv: the messages, in order
};

class Formatter {
  public:
    Formatter(const EnrichArgs& args, const std::vector<std::string>& picked)
        : _args(args), _columns(enrich_columns()) {
        for (const std::string& name : picked) {
            _picked.push_back(static_cast<std::size_t>(
                std::find(_columns.begin(), _columns.end(), name) - _columns.begin()));
        }
        if (_picked.empty()) {
            for (std::size_t i = 0; i < _columns.size(); ++i) _picked.push_back(i);
        }
    }

    std::string header() const {
        std::string out;
        for (std::size_t i = 0; i < _picked.size(); ++i) {
            if (i > 0) out += ',';
            append_csv_value(out, _columns[_picked[i]]);
        }
        return out + "\n";
    }

    // One row of the IP CSV's values and the error text.
    void append_row(std::string& out, const std::vector<std::string>& values,
                    std::string_view error) const {
        const auto value = [&](std::size_t column) -> std::string_view {
            if (column < values.size()) return values[column];
            return column == IP_CSV_COLUMNS ? error : std::string_view();
        };
        if (_args.jsonl) {
            ValueTree row = ValueTree::object();
            for (const std::size_t c : _picked) row[_columns[c]] = std::string(value(c));
            out += compact_json(row);
        } else {
            for (std::size_t i = 0; i < _picked.size(); ++i) {
                if (i > 0) out += _args.csv ? ',' : '\t';
                if (_args.csv) {
                    append_csv_value(out, value(_picked[i]));
                } else {
                    append_tsv_value(out, value(_picked[i]));
                }
            }
        }
        out += '\n';
    }

  private:
    // RFC 4180: a value with a comma, a quote or a line break is quoted, its quotes doubled.
    static void append_csv_value(std::string& out, std::string_view v) {
        if (v.find_first_of(",\"\r\n") == std::string_view::npos) {
            out += v;
            return;
        }
        out += '"';
        for (const char c : v) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    static void append_tsv_value(std::string& out, std::string_view v) {
        for (const char c : v) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    }

    const EnrichArgs& _args;
    std::vector<std::string> _columns;
    std::vector<std::size_t> _picked;
};

// The error of a line that is no address ("Invalid IP: ...").
std::string address_error(std::string_view text) {
    try {
        validate_ip(text);
    } catch (const InvalidIpError& e) {
        return e.what();
    }
    return "Invalid IP: " + std::string(text);
}

// Waits for input; true when some is there right now without waiting.
bool input_waiting(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

int run_enrich(const CommonOptions& common, const EnrichArgs& args) {
    const std::vector<std::string> fields = split_fields(args.fields);
    if (!args.fields.empty()) {
        const auto wrong = args.ip_csv ? check_csv_fields(fields, IP_CSV_HEADER)
                                       : check_csv_fields(fields, all_columns_text());
        if (wrong) {
            report_error(*wrong + " (run with --help for usage)");
            return EXIT_USAGE;
        }
    }
    if (!args.rows_path.empty() && !args.ip_csv) {
        report_error("--rows goes with --ip-csv (run with --help for usage)");
        return EXIT_USAGE;
    }
    for (const std::string* path : {&args.state_path, &args.rows_path}) {
        if (*path == STDOUT_NAME) {
            report_error(
                "enrich writes its rows on standard output; --state and --rows need a "
                "file (run with --help for usage)");
            return EXIT_USAGE;
        }
        if (!path->empty()) {
            if (const auto refused = output_refusal(*path)) {
                report_error("cannot write " + *refused);
                return EXIT_FAILED;
            }
        }
    }
    CommonOptions options = common;
    if (!args.registry) options.no_rdap = true;
    Engines engines;
    if (const auto failure = open_engines(engines, options)) {
        report_error(*failure);
        return EXIT_FAILED;
    }
    GeoIPEngine& geo = engines.geo;
    const AnalysisEngine& analysis = *engines.analysis.engine;
    const WhoisEngine* registry = engines.registry.engine.get();
    // Without live lookups the registry cache answers what it holds young enough; the rest of
    // the rows carry what the databases give.
    std::optional<WhoisEngine> cache_reader;
    if (registry == nullptr) {
        if (CacheUse use = open_cache_reader(common); use.store) {
            cache_reader.emplace(RegistryOptions{}, std::move(use));
        }
    }
    RegistryCacheLookup cached;
    if (cache_reader) {
        cached = [&cache_reader](const std::string& ip) -> std::optional<ValueTree> {
            std::optional<WhoisResult> hit = cache_reader->cached_rdap(ip);
            if (!hit || !hit->ok) return std::nullopt;
            return std::move(hit->summary);
        };
    }
    // The stream has no known length: the decoded view of the databases is used (built once
    // and cached) as for a long batch.
    const std::shared_ptr<const GeoDecodedView> view =
        open_batch_view(geo, BATCH_VIEW_BUILD_ADDRESSES);

    const Formatter formatter(args, fields);
    const std::vector<std::string> ip_csv_fields = fields;
    std::optional<BatchState> state;
    if (!args.state_path.empty()) state.emplace();
    std::optional<StreamOutput> rows_out;
    if (!args.rows_path.empty()) rows_out.emplace(args.rows_path);
    StreamOutput out(STDOUT_NAME);
    bool any_refused = false;

    // What a row reads of the registry: the block's live answer, else the cache's, else none.
    const auto registry_of = [&](const Block& block, const std::string& ip) -> RegistryFields {
        if (const auto it = block.registry.find(ip); it != block.registry.end()) {
            return registry_fields(it->second);
        }
        if (cached) {
            if (const std::optional<ValueTree> answer = cached(ip)) return registry_fields(*answer);
        }
        return {};
    };
    const auto analyse = [&](Block& block, const std::string& ip, std::string& ip_csv_line) {
        const RegistryFields registry = registry_of(block, ip);
        BatchLine line = with_geo_fields(geo, view.get(), ip, [&](const GeoFields& geo_fields) {
            return analyse_batch_line(analysis, ip, geo_fields, registry, ip_csv_line);
        });
        if (rows_out) append_batch_row_json(block.rows_jsonl, line);
        return line;
    };

    const auto work = [&](Block& block) -> Block {
        for (const InputLine& input : block.lines) {
            if (args.ip_csv) {
                if (input.too_long) {
                    block.refused.push_back("line longer than " + std::to_string(LINE_LIMIT) +
                                            " bytes");
                    continue;
                }
                // batch's rules for the lines of a list (comments, blank lines, clean-up).
                for (const AddressLine& line : address_lines(input.text)) {
                    const std::optional<std::string> ip = try_validate_ip(line.text);
                    if (!ip) {
                        block.refused.push_back(address_error(line.text));
                        continue;
                    }
                    std::string csv_line;
                    BatchLine analysed = analyse(block, *ip, csv_line);
                    block.out += ip_csv_fields.empty()
                                     ? csv_line
                                     : select_csv_columns(csv_line, IP_CSV_HEADER, ip_csv_fields);
                    if (state) block.analysed.push_back(std::move(analysed));
                }
                continue;
            }
            std::string text = input.text;
            if (!text.empty() && text.back() == '\r') text.pop_back();
            const std::optional<std::string> ip =
                input.too_long ? std::nullopt : try_validate_ip(text);
            if (!ip) {
                std::vector<std::string> values(IP_CSV_COLUMNS);
                values[0] = one_line(text);
                formatter.append_row(
                    block.out, values,
                    input.too_long ? "line longer than " + std::to_string(LINE_LIMIT) + " bytes"
                                   : address_error(text));
                continue;
            }
            const RegistryFields registry = registry_of(block, *ip);
            with_geo_fields(geo, view.get(), *ip, [&](const GeoFields& geo_fields) {
                const AnalysisResult result = analysis.analyze(*ip, geo_fields, registry);
                const BatchRow row = make_batch_row(*ip, result, registry);
                formatter.append_row(block.out, ip_csv_values(row, geo_fields, result), {});
                // The state counts what the batch run counts, the country's stand-in points
                // included.
                if (state) {
                    block.analysed.push_back({row, geo_fields.where, result.confidence.rating,
                                              result.tor_flags, geo_fields.country_only,
                                              RegistryNote{}, std::nullopt});
                }
            });
        }
        block.lines.clear();
        block.registry.clear();
        return std::move(block);
    };
    const auto deliver = [&](Block& block) {
        for (const std::string& message : block.refused) report_item(message);
        any_refused = any_refused || !block.refused.empty();
        out.write(block.out);
        // Each block reaches the reader at once: a pause of the input is a pause of the rows.
        out.flush();
        if (rows_out) rows_out->write(block.rows_jsonl);
        if (state) {
            for (const BatchLine& line : block.analysed) {
                state->add(line.row, line.where, line.rating, line.tor_flags, line.country_only);
            }
        }
    };

    const unsigned jobs = args.jobs == 0 ? default_jobs() : args.jobs;
    OrderedPool<Block, Block> pool(jobs, work, deliver);
    if (args.csv && !args.ip_csv) out.write(formatter.header());

    Block block;
    const auto send = [&]() {
        if (block.lines.empty()) return;
        if (registry != nullptr) {
            // Live lookups a block at a time, through the bulk layer and its pacing.
            std::vector<std::string> ips;
            for (const InputLine& line : block.lines) {
                if (line.too_long) continue;
                if (args.ip_csv) {
                    for (const AddressLine& a : address_lines(line.text)) {
                        if (std::optional<std::string> ip = try_validate_ip(a.text)) {
                            ips.push_back(std::move(*ip));
                        }
                    }
                } else if (std::optional<std::string> ip = try_validate_ip(line.text)) {
                    ips.push_back(std::move(*ip));
                }
            }
            BulkOptions bulk_options;
            bulk_options.cache = registry->cache();
            BulkRegistryLookup bulk(registry->options(), std::move(bulk_options));
            BulkAnswers answers = bulk.run(ips);
            for (std::size_t i = 0; i < ips.size() && i < answers.size(); ++i) {
                block.registry.try_emplace(ips[i], std::move(answers[i].result.summary));
            }
        }
        pool.submit(std::move(block));
        block = Block();
    };

    std::string partial;
    bool dropping = false;  // the rest of a line past LINE_LIMIT
    std::vector<char> buffer(1 << 16);
    for (;;) {
        if (!block.lines.empty() && (block.lines.size() >= BLOCK_LINES || !input_waiting(0))) {
            send();
        }
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            report_error(std::string("cannot read standard input: ") + std::strerror(errno));
            pool.finish();
            return EXIT_FAILED;
        }
        if (n == 0) break;
        std::string_view data(buffer.data(), static_cast<std::size_t>(n));
        while (!data.empty()) {
            const std::size_t end = data.find('\n');
            const std::string_view piece = data.substr(0, end);
            if (!dropping) {
                partial.append(
                    piece.substr(0, LINE_LIMIT + 1 - std::min(partial.size(), LINE_LIMIT + 1)));
                if (partial.size() > LINE_LIMIT) {
                    dropping = true;
                    partial.clear();
                }
            }
            if (end == std::string_view::npos) break;
            block.lines.push_back({std::move(partial), dropping});
            partial.clear();
            dropping = false;
            data.remove_prefix(end + 1);
            if (block.lines.size() >= BLOCK_LINES) send();
        }
    }
    if (!partial.empty() || dropping) block.lines.push_back({std::move(partial), dropping});
    send();
    pool.finish();
    if (cache_reader) report_cache_trouble(cache_reader->cache());
    if (registry != nullptr) report_cache_trouble(registry->cache());

    int status = EXIT_OK;
    if (!out.close()) status = EXIT_FAILED;
    if (rows_out && !rows_out->close()) status = EXIT_FAILED;
    if (state && !write_output(args.state_path, state->to_text())) status = EXIT_FAILED;
    if (args.ip_csv && any_refused && status == EXIT_OK) status = EXIT_FAILED;
    return status;
}

class EnrichCommand final : public Command {
  public:
    EnrichCommand() : Command("enrich", ENRICH_DESCRIPTION, ENRICH_HELP_FOOTER) {}

    void add_options(CLI::App& app) override {
        CLI::Option* jsonl = app.add_flag("--jsonl", _args.jsonl, "One JSON object per row");
        CLI::Option* csv = app.add_flag("--csv", _args.csv, "CSV with a header, quoted as RFC 4180")
                               ->excludes(jsonl);
        app.add_flag("--ip-csv", _args.ip_csv,
                     "batch's IP CSV lines (no header, no error rows), for the shards of a list")
            ->excludes(jsonl)
            ->excludes(csv);
        app.add_option("-f,--fields", _args.fields,
                       "Only these columns: those of the IP CSV, and error")
            ->type_name("LIST");
        app.add_flag("--registry", _args.registry,
                     "Ask the registries for each address (paced as in batch); default: offline");
        app.add_option("--state", _args.state_path,
                       "At the end, save what merge needs for the clusters, summary and map here")
            ->type_name("FILE");
        app.add_option("--rows", _args.rows_path,
                       "With --ip-csv: save the batch rows here as JSON Lines")
            ->type_name("FILE");
        app.add_option("-j,--jobs", _args.jobs,
                       "Threads for the offline work; default: one per core. The output is the "
                       "same for any number")
            ->type_name("N")
            ->check(CLI::Range(1U, 1024U));
    }

    int run(const CommonOptions& common) override { return run_enrich(common, _args); }

  private:
    EnrichArgs _args;
};

}  // namespace

std::unique_ptr<Command> make_enrich_command() {
    return std::make_unique<EnrichCommand>();
}

}  // namespace tarvelin::cli
