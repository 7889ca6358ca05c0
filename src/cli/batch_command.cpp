// batch: the window's batch run over an address list, its two CSV texts saved as the window
// saves them, and a progress bar while it runs; with the registry on, its summary per registry
// on standard error and exit status 1 when a row lacks its registry data.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ctime>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/address_lines.h"
#include "cli/cli.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/evidence_output.h"
#include "cli/exchange_outputs.h"
#include "cli/field_selection.h"
#include "cli/input_text.h"
#include "cli/outputs.h"
#include "cli/progress_bar.h"
#include "common/json_text.h"
#include "common/output_check.h"
#include "common/stop_signal.h"
#include "export/batch_csv.h"
#include "export/batch_run.h"
#include "export/map_svg.h"
#include "export/ordered_pool.h"
#include "export/sources.h"

namespace tarvelin::cli {
namespace {

// batch [FILE|-]: the batch run over an address list; the IP CSV on standard output unless
// --csv names a file. "-" for an output is standard output; one output at most goes there.
struct BatchArgs {
    std::string list = "-";
    std::string csv_path;
    std::string clusters_path;
    std::string rows_path;  // the batch rows as JSON Lines, the input of `cluster` and `summary`
    std::string map_path;   // the world map of the run as SVG
    std::string fields;     // -f: columns of the IP CSV
    bool expand = false;    // networks and ranges give their addresses
    std::size_t expand_limit = EXPAND_TOTAL_LIMIT;  // addresses from networks and ranges, in all
    std::vector<std::string> registry_rates;        // "NAME=N/s" or "NAME=N/min", in order given
    bool reuse_networks = false;
    ExchangeOutputs exchange;  // --stix, --misp
    std::string state_path;    // what the clusters, summary and map need, for `merge`
    unsigned jobs = 0;         // threads for the offline work; 0: one per core
    EvidenceOutput evidence;   // --evidence
};

constexpr const char* BATCH_DESCRIPTION =
    "The batch run (GeoIP + RDAP-lite) over an address list: IP CSV and cluster CSV";

constexpr const char* BATCH_HELP_FOOTER =
    "Examples:\n"
    "  tarvelin-cli --asn GeoLite2-ASN.mmdb batch addresses.txt --csv ips.csv --clusters "
    "clusters.csv\n"
    "  tarvelin-cli --no-rdap --city GeoLite2-City.mmdb batch --expand -f ip,geo_country,geo_city "
    "- < ranges.txt\n"
    "  tarvelin-cli --asn GeoLite2-ASN.mmdb batch addresses.txt --csv ips.csv --clusters - | "
    "sort\n"
    "\n"
    "Reads: the list file, or standard input for - or none (blank lines and '#' comments\n"
    "skipped); the databases of --city, --country and --asn; the exit list of --assets; the RDAP\n"
    "registries unless --no-rdap (within --timeout). An output that is the list is refused.";

// The outputs asked for, checked before the list is read: at most one of them on standard
// output, none over the input list or over another output. The failure's text, else nullopt.
std::optional<std::string> check_outputs(const BatchArgs& args) {
    const std::string csv = args.csv_path.empty() ? STDOUT_NAME : args.csv_path;
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--csv", &csv},
        {"--clusters", &args.clusters_path},
        {"--rows", &args.rows_path},
        {"--map", &args.map_path},
        {"--state", &args.state_path},
        {"--stix", &args.exchange.stix_path},
        {"--misp", &args.exchange.misp_path}};
    int on_stdout = 0;
    for (const auto& [option, path] : outputs) {
        if (*path == STDOUT_NAME) ++on_stdout;
        if (path->empty() || *path == STDOUT_NAME) continue;
        if (*path == args.list || same_file(*path, args.list)) {
            return output_is_input_text(std::string(option) + " " + *path);
        }
        for (const auto& [other_option, other] : outputs) {
            if (other == path) break;
            if (*other == *path || same_file(*path, *other)) {
                return std::string(other_option) + " and " + option + " name the same file " +
                       *path;
            }
        }
    }
    if (on_stdout > 1) {
        return "only one output can go to standard output (-); the IP CSV goes there unless "
               "--csv names a file";
    }
    return std::nullopt;
}

// When nothing came back from the origin AS service or from any registry asked, the way to run
// the list without them.
std::optional<std::string> offline_hint(const BulkSummary& summary) {
    if (summary.stopped) return std::nullopt;
    bool any_asked = false;
    bool any_answered = false;
    for (const auto& [name, tally] : summary.registries) {
        any_asked = any_asked || tally.answered + tally.reused + tally.failed > 0;
        any_answered = any_answered || tally.answered + tally.reused > 0;
    }
    // The origin service is down when its bulk interface failed and addresses were left
    // without their origin by the other route too.
    const bool origin_down = summary.origin_failed > 0 && !summary.origin_note.empty();
    const bool registries_down = any_asked && !any_answered;
    if (!origin_down && !registries_down) return std::nullopt;
    const char* what = origin_down && registries_down
                           ? "the origin AS service and the registries gave no answer"
                       : origin_down ? "the origin AS service could not be reached"
                                     : "no registry answered";
    return std::string("hint: ") + what +
           "; --no-rdap runs the list without them (GeoIP and analysis only, at once)";
}

// What the IP CSV's columns ask of the databases: every column unless some are picked.
DatabaseNeeds database_needs(const std::vector<std::string>& fields) {
    if (fields.empty()) return {};
    DatabaseNeeds needs{false, false};
    for (const std::string& field : fields) {
        if (field.starts_with("geo_") || field == "lat" || field == "lon" || field == "tz")
            needs.location = true;
        if (field == "asn" || field == "asn_org") needs.as = true;
    }
    return needs;
}

int run_batch(const CommonOptions& given, BatchArgs& args) {
    CommonOptions common = given;
    common.keep_answer_bodies = args.evidence.wanted();
    EvidenceOutput& evidence = args.evidence;
    const std::vector<std::string> fields = split_fields(args.fields);
    std::optional<std::string> wrong = check_outputs(args);
    if (!wrong && !args.fields.empty()) wrong = check_csv_fields(fields, IP_CSV_HEADER);
    if (wrong) {
        report_error(*wrong + " (run with --help for usage)");
        return EXIT_USAGE;
    }
    // Every file named for an output is checked before the list is read: a long registry run
    // never ends in "cannot write".
    for (const std::string* path :
         {&args.csv_path, &args.clusters_path, &args.rows_path, &args.map_path}) {
        if (path->empty()) continue;
        if (const auto why = output_refusal(*path)) {
            report_error("cannot write " + *why + "; nothing was looked up");
            return EXIT_FAILED;
        }
    }
    if (const auto refused = args.exchange.refusal()) {
        report_error(*refused + "; nothing was looked up");
        return EXIT_FAILED;
    }
    if (evidence.wanted()) {
        if (const auto refused = evidence.open()) {
            report_error(*refused + "; nothing was looked up");
            return EXIT_FAILED;
        }
    }
    const unsigned jobs = args.jobs == 0 ? default_jobs() : args.jobs;
    // With more than one job the databases are opened (each copied into memory, which takes a
    // while for a large file) on a thread of their own while the list is read on this one; the
    // exit list and the registry follow here, in the same order as ever, so every message comes
    // as it would. One job keeps to one thread. A list that gives nothing to look up drops the
    // opened databases unused.
    Engines engines;
    std::optional<std::string> databases_failure;
    // Once the list is read, that thread is told whether it has lines enough to be looked up
    // through the decoded view; it then also takes the view the cache holds (never building
    // one, which shows a bar), with the digests kept beside it: what open_batch_view below
    // gives for the list whatever its length turns out to be.
    std::promise<bool> many_lines;
    std::shared_ptr<const GeoDecodedView> cached_view;
    std::jthread opening_databases;
    if (jobs > 1) {
        opening_databases = std::jthread([&engines, &databases_failure, &common, &cached_view,
                                          told = many_lines.get_future()]() mutable {
            databases_failure = open_databases(engines.geo, common);
            bool take_view = false;
            try {
                take_view = told.get();
            } catch (const std::future_error&) {  // the list was never read
            }
            if (databases_failure || !take_view) return;
            engines.geo.database_sources(true, prepared_view_cache_dir());
            cached_view = open_batch_view(engines.geo, 0);
        });
    }
    ReadResult list = read_input_list(args.list);
    if (jobs > 1) {
        // The cache folder is not made for a list that may turn out short.
        const std::string cache_dir = view_cache_dir();
        struct stat st {};
        many_lines.set_value(
            list.ok && !cache_dir.empty() && ::lstat(cache_dir.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode) &&
            static_cast<std::size_t>(std::count(list.text.begin(), list.text.end(), '\n')) >=
                BATCH_VIEW_BUILD_ADDRESSES);
    }
    if (!list.ok) {
        report_error(list.error);
        return EXIT_FAILED;
    }
    if (evidence.wanted()) evidence.add("input.txt", list.text);
    // The list's own threads leave one job to the databases while they are opened.
    ListAddresses asked = collect_list_addresses(list.text, input_name(args.list), args.expand,
                                                 args.expand_limit, jobs > 1 ? jobs - 1 : jobs);
    int status = asked.any_refused ? EXIT_FAILED : EXIT_OK;
    if (asked.ips.empty()) {
        report_error("No valid IPs found in input.");
        return EXIT_FAILED;
    }
    // Only the canonical addresses are kept: the list's text goes.
    list = ReadResult();
    const std::vector<std::string> ips = std::move(asked.ips);
    const std::vector<KnownIpv4> known_ipv4 = std::move(asked.ipv4);
    std::optional<std::string> failure;
    if (opening_databases.joinable()) {
        opening_databases.join();
        failure = std::move(databases_failure);
        if (!failure) failure = open_engines_after_databases(engines, common);
    } else {
        failure = open_engines(engines, common);
    }
    if (failure) {
        report_error(*failure);
        return EXIT_FAILED;
    }
    GeoIPEngine& geo = engines.geo;
    const AnalysisSetup& analysis = engines.analysis;
    const RegistrySetup& registry = engines.registry;
    warn_about_databases(geo, common, database_needs(fields));
    const ValueTree databases = database_sources_value(
        geo.database_sources(true, batch_digest_dir(ips.size())), std::time(nullptr));
    for (const std::string& note : old_database_notes(databases)) report_error("warning: " + note);

    BatchRegistryRun registry_run;
    BulkAnswers kept_answers;
    if (evidence.wanted()) registry_run.answers = &kept_answers;
    registry_run.options.reuse_networks = args.reuse_networks;
    for (const std::string& text : args.registry_rates) {
        const RegistryRateSetting setting = parse_registry_rate_setting(text);
        if (!setting.error.empty()) {
            report_error("--registry-rate " + text + ": " + setting.error +
                         " (run with --help for usage)");
            return EXIT_USAGE;
        }
        registry_run.options.rates[setting.registry] = setting.per_second;
    }
    BulkSummary summary;
    registry_run.summary = &summary;
    // Ctrl-C or SIGTERM stops asking; the finished rows are still written below.
    install_stop_signals();
    registry_run.stop = &stop_signal_flag();

    // The rows are kept only when they are to be saved, the summary counted only for a map.
    BatchAccumulator acc(
        *analysis.engine,
        args.rows_path.empty() && !evidence.wanted() ? BatchAccumulator::Rows::Drop
                                                     : BatchAccumulator::Rows::Keep,
        args.map_path.empty() ? BatchAccumulator::Summary::Skip : BatchAccumulator::Summary::Count);
    if (!args.state_path.empty()) acc.keep_state();
    if (args.exchange.wanted()) acc.keep_exchange_entries(utc_timestamp_now());
    // The IP CSV and the rows are written as they come; the exchange files and the evidence
    // folder need the whole IP CSV, and the evidence folder the rows, so they are held for them.
    const std::string csv_path = args.csv_path.empty() ? STDOUT_NAME : args.csv_path;
    std::optional<StreamOutput> csv_out;
    std::optional<StreamOutput> rows_out;
    if (!args.exchange.wanted() && !evidence.wanted()) csv_out.emplace(csv_path);
    if (!args.rows_path.empty() && !evidence.wanted()) rows_out.emplace(args.rows_path);
    BatchAccumulator::Sink csv_sink;
    if (csv_out) {
        csv_sink = [&csv_out, &fields](std::string_view text) {
            csv_out->write(fields.empty() ? text : select_csv_columns(text, IP_CSV_HEADER, fields));
        };
    }
    BatchAccumulator::Sink rows_sink;
    if (rows_out) rows_sink = [&rows_out](std::string_view text) { rows_out->write(text); };
    acc.stream_to(std::move(csv_sink), std::move(rows_sink));
    // A long list is looked up through the decoded view of the databases; building it (once
    // per database, then kept in the cache) shows a bar of its own.
    std::optional<ProgressBar> view_bar;
    std::shared_ptr<const GeoDecodedView> view = std::move(cached_view);
    if (!view) {
        view = open_batch_view(geo, ips.size(), [&view_bar](std::size_t done, std::size_t total) {
            if (!view_bar) view_bar.emplace(STDERR_FILENO, total);
            view_bar->update(done);
        });
    }
    if (view_bar) view_bar->finish();
    std::size_t incomplete = 0;
    if (registry.engine) {
        // The registry lookups take the time: the bar follows the unique addresses they ask.
        std::optional<ProgressBar> bar;
        registry_run.progress = [&bar](const BulkProgress& p) {
            if (!bar) bar.emplace(STDERR_FILENO, p.total);
            bar->update(p.done);
        };
        incomplete = run_batch_lookups(ips,
                                       BatchSources{geo, registry.engine.get(), *analysis.engine,
                                                    view.get(), jobs, &known_ipv4},
                                       acc, {}, registry_run);
        if (bar) bar->finish();
        std::istringstream lines(bulk_summary_text(summary));
        for (std::string line; std::getline(lines, line);) report_error("registry " + line);
        report_cache_trouble(registry.engine->cache());
        if (const auto hint = offline_hint(summary)) report_error(*hint);
        if (summary.stopped) {
            report_error("stopped: " + std::to_string(summary.stopped_addresses) +
                         " addresses were left unasked; the finished rows are written");
        } else if (incomplete != 0) {
            report_error(std::to_string(incomplete) + " of " + std::to_string(ips.size()) +
                         " rows lack their registry data");
            status = EXIT_FAILED;
        }
    } else {
        ProgressBar bar(STDERR_FILENO, ips.size());
        run_batch_lookups(
            ips, BatchSources{geo, nullptr, *analysis.engine, view.get(), jobs, &known_ipv4}, acc,
            [&bar](std::size_t done) { bar.update(done); });
        bar.finish();
    }

    // Nothing reads the view or the databases after the rows. With more than one job they are
    // let go on a thread of their own while the outputs are written and synced, so that their
    // memory goes back to the system during the wait for the disk rather than after it.
    std::jthread releasing;
    if (jobs > 1) {
        releasing = std::jthread([view = std::move(view), &geo]() mutable {
            view.reset();
            geo.close();
        });
    }
    bool evidence_kept = true;
    if (csv_out) {
        if (!csv_out->close()) status = EXIT_FAILED;
    } else {
        // The whole IP CSV is not copied when no column is picked out of it.
        const std::string selected = fields.empty()
                                         ? std::string()
                                         : select_csv_columns(acc.ip_csv(), IP_CSV_HEADER, fields);
        const std::string& ip_csv = fields.empty() ? acc.ip_csv() : selected;
        if (!write_output(csv_path, ip_csv)) status = EXIT_FAILED;
        if (evidence.wanted()) evidence_kept = evidence.add("ips.csv", ip_csv);
    }
    if (!args.clusters_path.empty() && !write_output(args.clusters_path, acc.cluster_csv())) {
        status = EXIT_FAILED;
    }
    if (rows_out) {
        if (!rows_out->close()) status = EXIT_FAILED;
    } else if (!args.rows_path.empty() && !write_output(args.rows_path, acc.rows_jsonl())) {
        status = EXIT_FAILED;  // held for the evidence folder
    }
    if (!args.state_path.empty() && !write_output(args.state_path, acc.state()->to_text())) {
        status = EXIT_FAILED;
    }
    if (!args.map_path.empty() && !write_output(args.map_path, world_map_svg(acc.summary()))) {
        status = EXIT_FAILED;
    }
    // The exchange files read each row's own records, whatever columns were picked for the CSV.
    if (args.exchange.wanted() && !args.exchange.write(acc.exchange_entries())) {
        status = EXIT_FAILED;
    }
    if (evidence.wanted()) {
        bool kept = evidence.add_registry_answers(ips, kept_answers) && evidence_kept;
        kept = evidence.add("clusters.csv", acc.cluster_csv()) && kept;
        kept = evidence.add("rows.jsonl", acc.rows_jsonl()) && kept;
        if (!args.map_path.empty())
            kept = evidence.add("map.svg", world_map_svg(acc.summary())) && kept;
        ValueTree registry_source = registry.engine ? batch_registry_source_value(summary, true)
                                                    : registry_not_asked_value();
        const bool finished =
            evidence.finish(common, "batch",
                            sources_value(databases, std::move(registry_source),
                                          whois_source_value(false, false, "", ""),
                                          exit_list_source_value(*analysis.engine)));
        if (!kept || !finished) status = EXIT_FAILED;
    }
    if (stop_signal_exit_status() != 0) return stop_signal_exit_status();  // 130 or 143
    return status;
}

class BatchCommand final : public Command {
  public:
    BatchCommand() : Command("batch", BATCH_DESCRIPTION, BATCH_HELP_FOOTER) {}

    void add_options(CLI::App& app) override {
        app.add_option("list", _args.list,
                       "Address list, one per line ('#' comments); - or none: standard input")
            ->type_name("FILE");
        app.add_option("--csv", _args.csv_path,
                       "Save the IP CSV here (default or -: standard output)")
            ->type_name("FILE");
        app.add_option("--clusters", _args.clusters_path,
                       "Save the ASN cluster CSV here (-: standard output)")
            ->type_name("FILE");
        app.add_option("--rows", _args.rows_path,
                       "Save the batch rows here as JSON Lines, the input of cluster and summary "
                       "(-: standard output)")
            ->type_name("FILE");
        app.add_option("--map", _args.map_path,
                       "Save the world map of the run here as SVG: countries shaded by address "
                       "count, a dot per located place coloured by its worst confidence rating "
                       "(-: standard output)")
            ->type_name("FILE");
        app.add_option("-f,--fields", _args.fields, "Only these columns of the IP CSV")
            ->type_name("LIST");
        app.add_flag("--expand", _args.expand,
                     "A network (1.2.3.0/24) or range (1.2.3.0 - 1.2.3.255) gives its addresses "
                     "(at most 65536 each)");
        app.add_option("--expand-limit", _args.expand_limit,
                       "At most this many addresses from networks and ranges in all (default "
                       "1048576)")
            ->type_name("N")
            ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 32));
        app.add_option("--registry-rate", _args.registry_rates,
                       "Requests a registry may get: NAME=N/s or NAME=N/min, NAME one of arin, "
                       "ripencc, apnic, lacnic, afrinic (repeatable; default lacnic=10/min, the "
                       "others 3/s)")
            ->type_name("NAME=RATE")
            ->allow_extra_args(false);
        app.add_flag("--reuse-networks", _args.reuse_networks,
                     "An address inside a network already answered in this run takes that "
                     "answer (fewer requests; a more specific registration inside that range is "
                     "then not seen)");
        app.add_option("--state", _args.state_path,
                       "Save what the cluster CSV, the summary and the map need here, for merge "
                       "(-: standard output)")
            ->type_name("FILE");
        app.add_option("-j,--jobs", _args.jobs,
                       "Threads for the offline work (GeoIP, analysis, rows); default: one per "
                       "core. The output is the same for any number")
            ->type_name("N")
            ->check(CLI::Range(1U, 1024U));
        _args.exchange.add_options(app);
        _args.evidence.add_option(app);
    }

    int run(const CommonOptions& common) override { return run_batch(common, _args); }

  private:
    BatchArgs _args;
};

}  // namespace

std::unique_ptr<Command> make_batch_command() {
    return std::make_unique<BatchCommand>();
}

}  // namespace tarvelin::cli
