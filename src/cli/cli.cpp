#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "cli/diagnostics.h"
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
                   "program)")
        ->type_name("DIR");
    app.add_flag("--no-rdap", common.no_rdap,
                 "Offline: skip the RDAP lookup; the RDAP summary stays empty");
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
    lookup->add_flag("--jsonl", lookup_args.jsonl, "One compact JSON line per address");

    BatchArgs batch_args;
    CLI::App* batch = app.add_subcommand(
        "batch", "The batch run (GeoIP + RDAP-lite) over an address list: IP CSV and cluster CSV");
    batch
        ->add_option("list", batch_args.list,
                     "Address list, one per line ('#' comments); - or none: standard input")
        ->type_name("FILE");
    batch
        ->add_option("--csv", batch_args.csv_path,
                     "Save the IP CSV here (default: the IP CSV on standard output)")
        ->type_name("FILE");
    batch->add_option("--clusters", batch_args.clusters_path, "Save the ASN cluster CSV here")
        ->type_name("FILE");
    batch
        ->add_option("--rows", batch_args.rows_path,
                     "Save the batch rows here as JSON Lines (the input of cluster and summary)")
        ->type_name("FILE");
    batch
        ->add_option("--map", batch_args.map_path,
                     "Save the world map of the run here as SVG: countries shaded by address "
                     "count, a dot per located place coloured by its worst confidence rating")
        ->type_name("FILE");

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

    try {
        app.parse(argc, argv);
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
