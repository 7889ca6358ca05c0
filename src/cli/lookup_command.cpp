// lookup: the single-address steps of the window (GeoIP, RDAP with its summary and raw record,
// optionally the system whois, the analysis) for each address, and the report record of the
// JSON report made from them: one record alone, several as one JSON array, one compact line
// each with --jsonl, or the IP CSV's columns with --csv.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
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
#include "common/address.h"
#include "common/json_text.h"
#include "common/timestamps.h"
#include "export/batch_csv.h"
#include "export/batch_run.h"
#include "export/report.h"
#include "export/sources.h"

namespace tarvelin::cli {
namespace {

// lookup [ADDRESS...]: the report record of each address, as the JSON report holds it.
// Several addresses give one JSON array; --jsonl one compact line each, --csv the IP CSV.
struct LookupArgs {
    std::vector<std::string> addresses;  // empty: one per line of standard input
    bool jsonl = false;                  // one compact line per address
    bool csv = false;                    // the IP CSV columns
    std::string fields;                  // -f: dotted paths of the record, or CSV columns
    bool expand = false;                 // networks and ranges give their addresses
    std::size_t expand_limit = EXPAND_TOTAL_LIMIT;  // addresses from networks and ranges, in all
    bool whois = false;                             // also run the system whois
    bool verbose = false;      // each registry request and its outcome on stderr
    ExchangeOutputs exchange;  // --stix, --misp
    EvidenceOutput evidence;   // --evidence
};

constexpr const char* LOOKUP_DESCRIPTION =
    "The JSON report record of each address (app, timestamp, ip, geoip, rdap_summary, rdap_raw, "
    "system_whois, analysis, sources)";

constexpr const char* LOOKUP_HELP_FOOTER =
    "Examples:\n"
    "  tarvelin-cli --city GeoLite2-City.mmdb --asn GeoLite2-ASN.mmdb lookup 8.8.8.8 1.1.1.1\n"
    "  tarvelin-cli --asn GeoLite2-ASN.mmdb lookup --csv -f ip,asn,asn_org < addresses.txt\n"
    "  tarvelin-cli --no-rdap --country GeoLite2-Country.mmdb lookup --expand --jsonl -f ip,geoip "
    "192.0.2.0/30\n"
    "\n"
    "Reads: the addresses given, else standard input (one per line; blank lines and '#' comments\n"
    "skipped); the databases of --city, --country and --asn; the exit list of --assets; the RDAP\n"
    "registries unless --no-rdap (within --timeout); the system whois with --whois.\n"
    "Writes: the records on standard output; a STIX 2.1 bundle with --stix, a MISP event with\n"
    "--misp; with --evidence DIR the input, every registry answer verbatim, the whois texts,\n"
    "the reports, manifest.json and SHA256SUMS in DIR (made, or empty).\n"
    "Exit status: 0 all done; 1 an address was refused or a source asked for failed; 2 usage.";

using Clock = std::chrono::steady_clock;

std::string seconds_since(Clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s",
                  std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

// "  GET URL: HTTP 200 in 31 ms", or the error of a request that got no answer.
std::string attempt_line(const rdap::HttpAttempt& attempt) {
    std::string line = "  GET " + attempt.url + ": ";
    line += attempt.error.empty() ? "HTTP " + std::to_string(attempt.status) : attempt.error;
    return line + " in " + std::to_string(attempt.elapsed_ms) + " ms";
}

int run_lookup(const CommonOptions& given, LookupArgs& args) {
    CommonOptions common = given;
    common.keep_answer_bodies = args.evidence.wanted();
    const std::vector<std::string> fields = split_fields(args.fields);
    if (!args.fields.empty()) {
        const auto wrong = args.csv ? check_csv_fields(fields, IP_CSV_HEADER)
                                    : check_record_fields(fields, REPORT_FIELDS);
        if (wrong) {
            report_error(*wrong + " (run with --help for usage)");
            return EXIT_USAGE;
        }
    }
    // The records go to standard output, so the exchange files must be files.
    for (const std::string* path : {&args.exchange.stix_path, &args.exchange.misp_path}) {
        if (*path == STDOUT_NAME) {
            report_error(
                "lookup writes its records on standard output; --stix and --misp need "
                "a file (run with --help for usage)");
            return EXIT_USAGE;
        }
    }
    if (const auto refused = args.exchange.refusal()) {
        report_error(*refused + "; nothing was looked up");
        return EXIT_FAILED;
    }
    // --jsonl and --csv read standard input line by line and answer each line as it comes, so
    // that a pipe kept open gets its records; the other forms read it whole first.
    // An evidence folder keeps the input as given, so it reads the input whole.
    const bool streaming =
        args.addresses.empty() && (args.jsonl || args.csv) && !args.evidence.wanted();
    EvidenceOutput& evidence = args.evidence;
    if (evidence.wanted()) {
        if (const auto refused = evidence.open()) {
            report_error(*refused + "; nothing was looked up");
            return EXIT_FAILED;
        }
    }
    std::vector<AddressLine> lines;
    if (args.addresses.empty() && !streaming) {
        const ReadResult in = read_input_list(STDIN_NAME);
        if (!in.ok) {
            report_error(in.error);
            return EXIT_FAILED;
        }
        lines = address_lines(in.text);
        if (evidence.wanted()) evidence.add("input.txt", in.text);
    } else {
        std::string given_text;
        for (const std::string& text : args.addresses) {
            lines.push_back({0, text});
            given_text += text + "\n";
        }
        if (evidence.wanted()) evidence.add("input.txt", given_text);
    }
    // What goes to standard output is also kept in the evidence folder.
    std::string printed;
    const auto emit = [&](const std::string& text) {
        std::cout << text << std::flush;
        if (evidence.wanted()) printed += text;
    };
    ValueTree registry_sources = ValueTree::array();
    ValueTree whois_sources = ValueTree::array();
    std::size_t number = 0;
    const AskedAddresses asked = collect_addresses(lines, "", args.expand, args.expand_limit);
    int status = asked.any_refused ? EXIT_FAILED : EXIT_OK;
    if (asked.valid.empty() && !streaming) {
        if (evidence.wanted() && !evidence.finish(common, "lookup", ValueTree::object())) {
            status = EXIT_FAILED;
        }
        return status;
    }

    Engines engines;
    if (const auto failure = open_engines(engines, common)) {
        report_error(*failure);
        return EXIT_FAILED;
    }
    GeoIPEngine& geo = engines.geo;
    const AnalysisSetup& analysis = engines.analysis;
    const RegistrySetup& registry = engines.registry;
    // What the asked fields need of the databases: all of them unless some are picked.
    DatabaseNeeds needs;
    if (!fields.empty()) {
        needs = {false, false};
        for (const std::string& field : fields) {
            needs.location = needs.location || field.starts_with("geo") || field == "lat" ||
                             field == "lon" || field == "tz";
            needs.as = needs.as || field.find("asn") != std::string::npos;
        }
    }
    warn_about_databases(geo, common, needs);
    // The system whois needs no registry endpoint; with --no-rdap it still runs when asked.
    const WhoisEngine plain_whois(with_timeout({}, common));
    const WhoisEngine& whois = registry.engine ? *registry.engine : plain_whois;

    // The databases and the exit list are the same for every address of the run.
    const ValueTree databases = database_sources_value(geo.database_sources(), std::time(nullptr));
    for (const std::string& note : old_database_notes(databases)) report_error("warning: " + note);
    const ValueTree exit_list = exit_list_source_value(*analysis.engine);

    const bool as_array = !args.jsonl && !args.csv && asked.asked > 1;
    ValueTree records = ValueTree::array();
    std::vector<ExchangeEntry> exchanged;
    if (args.csv) {
        const std::string header = std::string(IP_CSV_HEADER) + "\n";
        emit(fields.empty() ? header : select_csv_columns(header, IP_CSV_HEADER, fields));
    }
    const auto answer = [&](const AskedAddress& address) {
        const std::string& ip = address.ip;
        ++number;
        LastResults last;
        GeoIPResult located = geo.lookup(ip);
        if (!located.details.is_null()) last.geo = std::move(located.details);

        ValueTree registry_source = registry_not_asked_value();
        if (registry.engine) {
            const auto start = Clock::now();
            if (args.verbose) report_error("RDAP lookup for " + ip + " ...");
            WhoisResult rdap = registry.engine->lookup_rdap(ip);
            registry_source = registry_source_value(rdap.ok, rdap.kind, rdap.error, rdap.origin);
            if (evidence.wanted() && !evidence.add_registry_answer(number, ip, rdap)) {
                status = EXIT_FAILED;
            }
            if (rdap.ok) {
                if (args.verbose) {
                    report_error("RDAP lookup for " + ip + ": ok in " + seconds_since(start) +
                                 (rdap.origin.from_cache ? " (from the registry cache, fetched " +
                                                               rdap.origin.fetched_at + ")"
                                                         : ""));
                }
                last.who_summary = std::move(rdap.summary);
                last.who_raw = std::move(rdap.raw);
            } else if (rdap.kind == RegistryFailure::SpecialPurpose) {
                // Nothing failed: the address is not routed, so no registry was asked.
                report_error("RDAP not asked for " + ip + ": " + rdap.error);
            } else {
                report_error("RDAP lookup failed for " + ip + ": " + rdap.error +
                             (args.verbose ? " (after " + seconds_since(start) + ")" : ""));
                status = EXIT_FAILED;
            }
            if (args.verbose) {
                for (const auto& attempt : rdap.attempts) report_error(attempt_line(attempt));
            }
            last.who_failure = rdap.kind;
            last.who_attempts = std::move(rdap.attempts);
        }
        ValueTree whois_source = whois_source_value(false, false, "", "");
        if (args.whois) {
            const auto start = Clock::now();
            if (args.verbose) report_error("system whois for " + ip + " ...");
            SystemWhoisResult answer = whois.lookup_system_whois(ip);
            whois_source = whois_source_value(true, answer.ok, now_utc_iso(), answer.text);
            if (evidence.wanted() && answer.ok &&
                !evidence.add_whois_text(number, ip, answer.text)) {
                status = EXIT_FAILED;
            }
            if (answer.ok) {
                if (args.verbose)
                    report_error("system whois for " + ip + ": ok in " + seconds_since(start));
                last.system_whois = std::move(answer.text);
            } else {
                report_error("System WHOIS not available for " + ip + ": " + answer.text);
                status = EXIT_FAILED;
            }
        }
        const AnalysisResult result = analysis.engine->analyze_ip(ip, last.geo, last.who_summary);
        if (args.exchange.wanted()) {
            exchanged.push_back(exchange_entry_of_lookup(ip, last.geo, last.who_summary, result,
                                                         utc_timestamp_now()));
        }

        if (args.csv) {
            std::string line;
            append_ip_csv_line(line, make_batch_row(ip, result, last.who_summary), last.geo,
                               result);
            emit(fields.empty() ? line : select_csv_columns(line, IP_CSV_HEADER, fields));
            registry_sources.push_back(std::move(registry_source));
            whois_sources.push_back(std::move(whois_source));
            return;
        }
        last.analysis = result.to_value();
        if (evidence.wanted()) {
            registry_sources.push_back(registry_source);
            whois_sources.push_back(whois_source);
        }
        last.sources = sources_value(databases, std::move(registry_source), std::move(whois_source),
                                     exit_list);
        // The address as given, like the window's entry: the record normalises it itself.
        ValueTree report = build_report_record(address.text, now_iso(), last);
        if (evidence.wanted()) {
            const std::string base = "reports/" + report_base_name(ip, std::to_string(number));
            evidence.add(base + ".json", safe_json(report) + "\n");
            evidence.add(base + ".txt", _human_report(report));
        }
        if (!fields.empty()) report = select_record_fields(report, fields);
        if (as_array) {
            records.push_back(std::move(report));
        } else {
            emit((args.jsonl ? compact_json(report) : safe_json(report)) + '\n');
        }
    };
    if (streaming) {
        std::size_t expanded = 0;
        for (std::string text; std::getline(std::cin, text);) {
            const AskedAddresses some = collect_addresses(address_lines(text), "", args.expand,
                                                          args.expand_limit, expanded);
            if (some.any_refused) status = EXIT_FAILED;
            expanded = std::max(expanded, some.expanded);
            for (const AskedAddress& address : some.valid) answer(address);
        }
    } else {
        for (const AskedAddress& address : asked.valid) answer(address);
    }
    if (as_array) emit(safe_json(records) + '\n');
    if (registry.engine) report_cache_trouble(registry.engine->cache());
    if (args.exchange.wanted() && !args.exchange.write(exchanged)) status = EXIT_FAILED;
    if (evidence.wanted()) {
        evidence.add(args.csv ? "output.csv" : (args.jsonl ? "output.jsonl" : "output.json"),
                     printed);
        if (!evidence.finish(common, "lookup",
                             sources_value(databases, std::move(registry_sources),
                                           std::move(whois_sources), exit_list))) {
            status = EXIT_FAILED;
        }
    }
    return status;
}

class LookupCommand final : public Command {
  public:
    LookupCommand() : Command("lookup", LOOKUP_DESCRIPTION, LOOKUP_HELP_FOOTER) {}

    void add_options(CLI::App& app) override {
        app.add_option("addresses", _args.addresses,
                       "Addresses; none: one per line on standard input")
            ->type_name("ADDRESS");
        CLI::Option* jsonl =
            app.add_flag("--jsonl", _args.jsonl, "One compact JSON line per address");
        app.add_flag("--csv", _args.csv,
                     "The IP CSV's columns (as batch writes them) instead of JSON")
            ->excludes(jsonl);
        app.add_option(
               "-f,--fields", _args.fields,
               "Only these fields: dotted paths of the JSON record (ip,geoip.city.country_iso), "
               "or columns with --csv")
            ->type_name("LIST");
        app.add_flag("--expand", _args.expand,
                     "A network (1.2.3.0/24) or range (1.2.3.0 - 1.2.3.255) gives its addresses "
                     "(at most 65536 each)");
        app.add_option("--expand-limit", _args.expand_limit,
                       "At most this many addresses from networks and ranges in all (default "
                       "1048576)")
            ->type_name("N")
            ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 32));
        app.add_flag("-v,--verbose", _args.verbose,
                     "Each registry request and its outcome on standard error");
        _args.exchange.add_options(app);
        _args.evidence.add_option(app);
    }

    // --whois stands with the shared options, before or after the subcommand's name.
    void add_program_options(CLI::App& program) override {
        program.add_flag("--whois", _args.whois, "lookup only: also run the system whois command");
    }

    std::optional<std::string> misplaced_option() const override {
        if (_args.whois) return "--whois is an option of lookup only";
        return std::nullopt;
    }

    int run(const CommonOptions& common) override { return run_lookup(common, _args); }

  private:
    LookupArgs _args;
};

}  // namespace

std::unique_ptr<Command> make_lookup_command() {
    return std::make_unique<LookupCommand>();
}

}  // namespace tarvelin::cli
