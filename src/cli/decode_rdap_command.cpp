// decode-rdap: a saved RDAP answer for an ip network decoded into the raw RDAP record and its
// summary, with the origin AS from a Team Cymru line given on the command line.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/input_text.h"
#include "cli/saved_answer.h"
#include "common/json_text.h"
#include "common/text_file.h"
#include "common/utf8.h"

namespace tarvelin::cli {
namespace {

// decode-rdap FILE: the raw RDAP record and the summary of a saved answer.
struct DecodeRdapArgs {
    std::string answer;
    std::string origin;   // a Team Cymru origin line; empty: none
    std::string as_name;  // the AS name, or the whole AS line; only with an origin
    std::string ip;       // the address asked about; empty: none
};

constexpr const char* DECODE_RDAP_DESCRIPTION =
    "Decode a saved RDAP answer for an IP network into the raw record and its summary: "
    "{\"raw\": ..., \"summary\": ...}";

constexpr const char* DECODE_RDAP_HELP_FOOTER =
    "Examples:\n"
    "  tarvelin-cli decode-rdap answer.json --ip 8.8.8.8\n"
    "  curl -s https://rdap.arin.net/registry/ip/8.8.8.8 | tarvelin-cli decode-rdap - --origin "
    "'15169 | 8.8.8.0/24 | US | arin | 2023-12-28'\n"
    "\n"
    "Reads: the saved answer only; no network.";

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
        summary = summarize_rdap_record(record.raw);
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

class DecodeRdapCommand final : public Command {
  public:
    DecodeRdapCommand()
        : Command("decode-rdap", DECODE_RDAP_DESCRIPTION, DECODE_RDAP_HELP_FOOTER) {}

    void add_options(CLI::App& app) override {
        app.add_option("answer", _args.answer, "The saved answer (JSON file, or -)")
            ->required()
            ->type_name("FILE");
        CLI::Option* origin =
            app.add_option("--origin", _args.origin,
                           "Origin AS line of Team Cymru: 'ASN | CIDR | CC | registry | date'");
        app.add_option("--as-name", _args.as_name, "The AS name (or its whole AS line)")
            ->needs(origin);
        app.add_option("--ip", _args.ip, "The address asked about (the record's query)")
            ->type_name("ADDRESS");
    }

    // The saved answer alone: no database, exit list or registry.
    int run(const CommonOptions& /*common*/) override { return run_decode_rdap(_args); }

  private:
    DecodeRdapArgs _args;
};

}  // namespace

std::unique_ptr<Command> make_decode_rdap_command() {
    return std::make_unique<DecodeRdapCommand>();
}

}  // namespace tarvelin::cli
