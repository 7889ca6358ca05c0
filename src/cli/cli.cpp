#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/suggest.h"
#include "cli/test_endpoints.h"
#include "common/app_info.h"

namespace tarvelin::cli {
namespace {

constexpr const char* DESCRIPTION =
    "TARVELIN on the command line: GeoIP from local MaxMind DB files, RDAP registration data, "
    "exit flags and a confidence score, the JSON report record, and the batch run with its IP "
    "CSV and ASN cluster CSV, made by the window's own engines and formats.";

int usage_error(const std::string& text) {
    report_error(text + " (run with --help for usage)");
    return EXIT_USAGE;
}

// Two or three real command lines for each subcommand's help, and what it reads.
struct HelpFooter {
    const char* subcommand;
    const char* text;
};

constexpr HelpFooter HELP_FOOTERS[] = {
    {"lookup",
     "Examples:\n"
     "  tarvelin-cli --city GeoLite2-City.mmdb --asn GeoLite2-ASN.mmdb lookup 8.8.8.8 1.1.1.1\n"
     "  tarvelin-cli --asn GeoLite2-ASN.mmdb lookup --csv -f ip,asn,asn_org < addresses.txt\n"
     "  tarvelin-cli --no-rdap --country GeoLite2-Country.mmdb lookup --expand --jsonl -f ip,geoip "
     "192.0.2.0/30\n"
     "\n"
     "Reads: the addresses given, else standard input (one per line; blank lines and '#' comments\n"
     "skipped); the databases of --city, --country and --asn; the exit list of --assets; the RDAP\n"
     "registries unless --no-rdap (within --timeout); the system whois with --whois.\n"
     "Exit status: 0 all done; 1 an address was refused or a source asked for failed; 2 usage."},
    {"batch",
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
     "registries unless --no-rdap (within --timeout). An output that is the list is refused."},
    {"analyze",
     "Examples:\n"
     "  tarvelin-cli analyze 185.220.101.1 --geo geo.json --rdap rdap.json\n"
     "  tarvelin-cli --assets ./assets analyze 8.8.8.8\n"
     "\n"
     "Reads: the two JSON records named, and the exit list of --assets."},
    {"cluster",
     "Examples:\n"
     "  tarvelin-cli batch addresses.txt --csv ips.csv --rows rows.jsonl && tarvelin-cli cluster "
     "rows.jsonl\n"
     "  tarvelin-cli cluster --json < rows.jsonl\n"
     "\n"
     "Reads: the batch rows (a file, or standard input for - or none) and the exit list of "
     "--assets."},
    {"summary",
     "Examples:\n"
     "  tarvelin-cli --city GeoLite2-City.mmdb batch addresses.txt --csv ips.csv --rows rows.jsonl "
     "--map map.svg\n"
     "  tarvelin-cli summary rows.jsonl\n"
     "  tarvelin-cli summary --json < rows.jsonl\n"
     "\n"
     "Reads: the batch rows (a file, or standard input for - or none) and the exit list of "
     "--assets (for the clusters' flags). Any number of rows."},
    {"decode-rdap",
     "Examples:\n"
     "  tarvelin-cli decode-rdap answer.json --ip 8.8.8.8\n"
     "  curl -s https://rdap.arin.net/registry/ip/8.8.8.8 | tarvelin-cli decode-rdap - --origin "
     "'15169 | 8.8.8.0/24 | US | arin | 2023-12-28'\n"
     "\n"
     "Reads: the saved answer only; no network."},
    {"validate",
     "Examples:\n"
     "  tarvelin-cli validate 192.0.2.1:8080 '[2001:DB8::1]'\n"
     "  tarvelin-cli validate < addresses.txt > clean.txt\n"
     "\n"
     "Reads: the texts given, else standard input; nothing else."},
    {"meta",
     "Examples:\n"
     "  tarvelin-cli --city GeoLite2-City.mmdb --asn GeoLite2-ASN.mmdb meta\n"
     "\n"
     "Reads: the databases of --city, --country and --asn."},
};

// Every name of the options of `app` that a user may type, "--name" and "-n".
void add_option_names(const CLI::App& app, std::vector<std::string>& names) {
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty()) continue;  // hidden
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
}

// The one-line error for words the parser did not expect: an unknown option or subcommand
// named with the closest valid one, else the word itself.
int unexpected_words(const CLI::App& app, const CLI::App* active,
                     const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (word.size() < 2 || word.front() != '-') continue;
        const std::string name = word.substr(0, word.find('='));
        std::vector<std::string> names;
        add_option_names(app, names);
        if (active != nullptr) add_option_names(*active, names);
        if (const auto near = closest_word(name, names)) {
            report_error("unknown option '" + name + "'; did you mean '" + *near + "'?");
            return EXIT_USAGE;
        }
        return usage_error("unknown option '" + name + "'");
    }
    if (words.empty()) return usage_error("unexpected arguments");
    if (active == nullptr) {
        std::vector<std::string> names;
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            names.push_back(sub->get_name());
        }
        if (const auto near = closest_word(words.front(), names)) {
            report_error("unknown subcommand '" + words.front() + "'; did you mean '" + *near +
                         "'?");
            return EXIT_USAGE;
        }
        return usage_error("unknown subcommand '" + words.front() + "'");
    }
    return usage_error("unexpected argument '" + words.front() + "' for " + active->get_name());
}

}  // namespace

int run_cli(int argc, char** argv) {
    CLI::App app(DESCRIPTION, PROGRAM_NAME);
    app.set_version_flag("--version", std::string(PROGRAM_NAME) + " " + APP_VERSION,
                         "Print the program's name and version and exit");
    // No require_subcommand: an unknown name is then reported as such rather than as a
    // missing subcommand.
    app.require_subcommand(0, 1);
    // The shared options may also follow the subcommand's name.
    app.fallthrough();

    CommonOptions common;
    app.add_option("--city", common.city, "GeoLite2 City database (.mmdb)")->type_name("FILE");
    app.add_option("--country", common.country, "GeoLite2 Country database (.mmdb)")
        ->type_name("FILE");
    app.add_option("--asn", common.asn, "GeoLite2 ASN database (.mmdb)")->type_name("FILE");
    app.add_option("--assets", common.assets,
                   "Folder of the exit list tor_exit_nodes.txt (default: assets beside the "
                   "program; installed: ~/.local/share/tarvelin/assets, then "
                   "/usr/share/tarvelin/assets)")
        ->type_name("DIR");
    app.add_flag("--no-rdap", common.no_rdap,
                 "Offline: skip the RDAP lookup; the RDAP summary stays empty");
    app.add_option("--timeout", common.timeout,
                   "Seconds for the registry step of each address (RDAP, and the system whois "
                   "with --whois; default 20)")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, 3600));
    bool whois = false;
    app.add_flag("--whois", whois, "lookup only: also run the system whois command");
    // For tests only, and so left out of the help: see test_endpoints.h.
    app.add_option(TEST_ENDPOINTS_OPTION, common.test_endpoints)->group("");

    LookupArgs lookup_args;
    CLI::App* lookup = app.add_subcommand(
        "lookup",
        "The JSON report record of each address (app, timestamp, ip, geoip, rdap_summary, "
        "rdap_raw, system_whois, analysis)");
    lookup
        ->add_option("addresses", lookup_args.addresses,
                     "Addresses; none: one per line on standard input")
        ->type_name("ADDRESS");
    CLI::Option* jsonl =
        lookup->add_flag("--jsonl", lookup_args.jsonl, "One compact JSON line per address");
    lookup
        ->add_flag("--csv", lookup_args.csv,
                   "The IP CSV's columns (as batch writes them) instead of JSON")
        ->excludes(jsonl);
    lookup
        ->add_option(
            "-f,--fields", lookup_args.fields,
            "Only these fields: dotted paths of the JSON record (ip,geoip.city.country_iso), or "
            "columns with --csv")
        ->type_name("LIST");
    lookup->add_flag("--expand", lookup_args.expand,
                     "A network (1.2.3.0/24) or range (1.2.3.0 - 1.2.3.255) gives its addresses "
                     "(at most 65536 each)");
    lookup->add_flag("-v,--verbose", lookup_args.verbose,
                     "Each registry request and its outcome on standard error");

    BatchArgs batch_args;
    CLI::App* batch = app.add_subcommand(
        "batch", "The batch run (GeoIP + RDAP-lite) over an address list: IP CSV and cluster CSV");
    batch
        ->add_option("list", batch_args.list,
                     "Address list, one per line ('#' comments); - or none: standard input")
        ->type_name("FILE");
    batch
        ->add_option("--csv", batch_args.csv_path,
                     "Save the IP CSV here (default or -: standard output)")
        ->type_name("FILE");
    batch
        ->add_option("--clusters", batch_args.clusters_path,
                     "Save the ASN cluster CSV here (-: standard output)")
        ->type_name("FILE");
    batch
        ->add_option("--rows", batch_args.rows_path,
                     "Save the batch rows here as JSON Lines, the input of cluster and summary "
                     "(-: standard output)")
        ->type_name("FILE");
    batch
        ->add_option("--map", batch_args.map_path,
                     "Save the world map of the run here as SVG: countries shaded by address "
                     "count, a dot per located place coloured by its worst confidence rating "
                     "(-: standard output)")
        ->type_name("FILE");
    batch->add_option("-f,--fields", batch_args.fields, "Only these columns of the IP CSV")
        ->type_name("LIST");
    batch->add_flag("--expand", batch_args.expand,
                    "A network (1.2.3.0/24) or range (1.2.3.0 - 1.2.3.255) gives its addresses "
                    "(at most 65536 each)");
    batch
        ->add_option("--registry-rate", batch_args.registry_rates,
                     "Requests a registry may get: NAME=N/s or NAME=N/min, NAME one of arin, "
                     "ripencc, apnic, lacnic, afrinic (repeatable; default lacnic=10/min, the "
                     "others 3/s)")
        ->type_name("NAME=RATE")
        ->allow_extra_args(false);
    batch->add_flag("--reuse-networks", batch_args.reuse_networks,
                    "An address inside a network already answered in this run takes that "
                    "answer (fewer requests; a more specific registration inside that range is "
                    "then not seen)");

    AnalyzeArgs analyze_args;
    CLI::App* analyze = app.add_subcommand(
        "analyze", "The analysis record of an address from a GeoIP record and an RDAP summary");
    analyze->add_option("address", analyze_args.address, "The address")
        ->required()
        ->type_name("ADDRESS");
    analyze
        ->add_option("--geo", analyze_args.geo_path,
                     "GeoIP details record (JSON file; default: an empty record)")
        ->type_name("FILE");
    analyze
        ->add_option("--rdap", analyze_args.rdap_path,
                     "RDAP summary record (JSON file; default: an empty record)")
        ->type_name("FILE");

    ClusterArgs cluster_args;
    CLI::App* cluster = app.add_subcommand(
        "cluster", "ASN clusters of batch rows given as JSON Lines: the cluster CSV");
    cluster
        ->add_option("rows", cluster_args.rows,
                     "Batch rows, one JSON object per line; - or none: standard input")
        ->type_name("FILE");
    cluster->add_flag("--json", cluster_args.json,
                      "The cluster records as JSON Lines instead of the CSV");

    SummaryArgs summary_args;
    CLI::App* summary = app.add_subcommand(
        "summary",
        "What a batch found, from the rows of batch --rows: located addresses, top ASNs and "
        "countries with bars, exit flags, confidence ratings, clusters with density flags");
    summary
        ->add_option("rows", summary_args.rows,
                     "Batch rows, one JSON object per line; - or none: standard input")
        ->type_name("FILE");
    summary->add_flag("--json", summary_args.json, "The summary as one JSON object");

    DecodeRdapArgs decode_args;
    CLI::App* decode =
        app.add_subcommand("decode-rdap",
                           "Decode a saved RDAP answer for an IP network into the raw record and "
                           "its summary: {\"raw\": ..., \"summary\": ...}");
    decode->add_option("answer", decode_args.answer, "The saved answer (JSON file, or -)")
        ->required()
        ->type_name("FILE");
    CLI::Option* origin =
        decode->add_option("--origin", decode_args.origin,
                           "Origin AS line of Team Cymru: 'ASN | CIDR | CC | registry | date'");
    decode->add_option("--as-name", decode_args.as_name, "The AS name (or its whole AS line)")
        ->needs(origin);
    decode->add_option("--ip", decode_args.ip, "The address asked about (the record's query)")
        ->type_name("ADDRESS");

    std::vector<std::string> validate_texts;
    CLI::App* validate = app.add_subcommand(
        "validate", "The canonical text of each address, or \"Invalid IP: {s}\" on standard error");
    validate->add_option("texts", validate_texts, "Texts; none: one per line on standard input");

    CLI::App* meta = app.add_subcommand("meta", "The metadata record of the databases named");

    for (const HelpFooter& footer : HELP_FOOTERS) {
        app.get_subcommand(footer.subcommand)->footer(footer.text);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError&) {
        const CLI::App* active = nullptr;
        for (const CLI::App* sub :
             std::as_const(app).get_subcommands([](const CLI::App*) { return true; })) {
            if (sub->parsed()) active = sub;
        }
        std::vector<std::string> words = app.remaining();
        if (active != nullptr) {
            const std::vector<std::string> more = active->remaining();
            words.insert(words.end(), more.begin(), more.end());
        }
        return unexpected_words(app, active, words);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        return usage_error(e.what());
    }
    if (whois && !lookup->parsed()) return usage_error("--whois is an option of lookup only");
    lookup_args.whois = whois;

    int status = EXIT_OK;
    try {
        if (lookup->parsed()) {
            status = run_lookup(common, lookup_args);
        } else if (batch->parsed()) {
            status = run_batch(common, batch_args);
        } else if (analyze->parsed()) {
            status = run_analyze(common, analyze_args);
        } else if (cluster->parsed()) {
            status = run_cluster(common, cluster_args);
        } else if (summary->parsed()) {
            status = run_summary(common, summary_args);
        } else if (decode->parsed()) {
            status = run_decode_rdap(decode_args);
        } else if (validate->parsed()) {
            status = run_validate(validate_texts);
        } else if (meta->parsed()) {
            status = run_meta(common);
        } else {
            return usage_error(
                "a subcommand is required: lookup, batch, analyze, cluster, summary, "
                "decode-rdap, validate or meta");
        }
    } catch (const std::exception& e) {
        report_error(e.what());
        status = EXIT_FAILED;
    }
    std::cout.flush();
    if (!std::cout.good()) {
        report_error("cannot write to standard output");
        return EXIT_FAILED;
    }
    return status;
}

}  // namespace tarvelin::cli
