// lookup: the single-address steps of the window (GeoIP, RDAP with its summary and raw record,
// optionally the system whois, the analysis) for each address, and the report record of the
// JSON report made from them.
#include <iostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/input_text.h"
#include "common/json_text.h"
#include "common/timestamps.h"
#include "export/report.h"

namespace tarvelin::cli {

int run_lookup(const CommonOptions& common, const LookupArgs& args) {
    const ItemsResult items = arguments_or_stdin_lines(args.addresses);
    if (!items.ok) {
        report_error(items.error);
        return EXIT_FAILED;
    }
    Engines engines;
    if (const auto failure = open_engines(engines, common)) {
        report_error(*failure);
        return EXIT_FAILED;
    }
    GeoIPEngine& geo = engines.geo;
    const AnalysisSetup& analysis = engines.analysis;
    const RegistrySetup& registry = engines.registry;
    // The system whois needs no registry endpoint; with --no-rdap it still runs when asked.
    const WhoisEngine plain_whois;
    const WhoisEngine& whois = registry.engine ? *registry.engine : plain_whois;

    int status = EXIT_OK;
    for (const std::string& text : items.items) {
        const std::optional<std::string> ip = validate_or_report(text);
        if (!ip) {
            status = EXIT_FAILED;
            continue;
        }
        LastResults last;
        GeoIPResult located = geo.lookup(*ip);
        if (!located.details.is_null()) last.geo = std::move(located.details);

        if (registry.engine) {
            WhoisResult rdap = registry.engine->lookup_rdap(*ip);
            if (rdap.ok) {
                last.who_summary = std::move(rdap.summary);
                last.who_raw = std::move(rdap.raw);
            } else {
                report_error("RDAP lookup failed for " + *ip + ": " + rdap.error);
            }
        }
        if (args.whois) {
            SystemWhoisResult answer = whois.lookup_system_whois(*ip);
            if (answer.ok) {
                last.system_whois = std::move(answer.text);
            } else {
                report_error("System WHOIS not available for " + *ip + ": " + answer.text);
            }
        }
        last.analysis = analysis.engine->analyze_ip(*ip, last.geo, last.who_summary).to_value();

        // The address as given, like the window's entry: the record normalises it itself.
        const ValueTree report = build_report_record(text, now_iso(), last);
        std::cout << (args.jsonl ? compact_json(report) : safe_json(report)) << '\n' << std::flush;
    }
    return status;
}

}  // namespace tarvelin::cli
