// decode-rdap: a saved RDAP answer for an ip network decoded into the raw RDAP record and its
// summary, with the origin AS from a Team Cymru line given on the command line.
#include <iostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/input_text.h"
#include "cli/saved_answer.h"
#include "common/json_text.h"
#include "common/text_file.h"
#include "common/utf8.h"

namespace tarvelin::cli {

int run_decode_rdap(const DecodeRdapArgs& args) {
    std::optional<rdap::OriginRecord> origin;
    if (!args.origin.empty()) {
        origin = rdap::parse_origin_txt({decode_utf8_lossy(args.origin)});
        if (!origin) {
            report_error("--origin: no AS number in \"" + args.origin +
                         "\" (expected \"ASN | CIDR | CC | registry | date\")");
            return EXIT_USAGE;
        }
        if (!args.as_name.empty()) {
            // The AS name alone, or the whole line of the AS name service.
            const std::string text = decode_utf8_lossy(args.as_name);
            origin->description = rdap::parse_as_name_txt({text}).value_or(text);
        }
    }
    std::optional<IpAddress> query;
    if (!args.ip.empty()) {
        const std::optional<std::string> canonical = validate_or_report(args.ip);
        if (!canonical) return EXIT_FAILED;
        query = parse_ip_address(*canonical);
    }

    const ReadResult body =
        args.answer == STDIN_NAME ? read_input_text(args.answer) : read_file_bytes(args.answer);
    if (!body.ok) {
        report_error("cannot read " + body.error);
        return EXIT_FAILED;
    }
    SavedRecord record = raw_record_of_answer(body.text, query, origin);
    if (!record.ok) {
        report_error(input_name(args.answer) + ": " + record.error);
        return EXIT_FAILED;
    }
    ValueTree summary;
    try {
        summary = WhoisEngine::_summarize(record.raw);
    } catch (const RdapShapeError& e) {
        report_error(input_name(args.answer) + ": " + e.what());
        return EXIT_FAILED;
    }
    ValueTree out = ValueTree::object();
    out["raw"] = std::move(record.raw);
    out["summary"] = std::move(summary);
    std::cout << safe_json(out) << '\n' << std::flush;
    return EXIT_OK;
}

}  // namespace tarvelin::cli
