// The subcommands of tarvelin-cli, each given the shared options and its own arguments, each
// returning the exit status (cli.h). They write their results on standard output and every
// error as one line on standard error (diagnostics.h).
#pragma once

#include <string>
#include <vector>

#include "cli/common_options.h"

namespace tarvelin::cli {

// lookup [ADDRESS...]: the report record of each address, as the JSON report holds it.
// Several addresses give one JSON array; --jsonl one compact line each, --csv the IP CSV.
struct LookupArgs {
    std::vector<std::string> addresses;  // empty: one per line of standard input
    bool jsonl = false;                  // one compact line per address
    bool csv = false;                    // the IP CSV columns
    std::string fields;                  // -f: dotted paths of the record, or CSV columns
    bool expand = false;                 // networks and ranges give their addresses
    bool whois = false;                  // also run the system whois
    bool verbose = false;                // each registry request and its outcome on stderr
};
int run_lookup(const CommonOptions& common, const LookupArgs& args);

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
    std::vector<std::string> registry_rates;  // "NAME=N/s" or "NAME=N/min", in order given
    bool reuse_networks = false;
};
int run_batch(const CommonOptions& common, const BatchArgs& args);

// analyze ADDRESS --geo FILE --rdap FILE: the analysis record of the two records.
struct AnalyzeArgs {
    std::string address;
    std::string geo_path;   // empty: an empty record
    std::string rdap_path;  // empty: an empty record
};
int run_analyze(const CommonOptions& common, const AnalyzeArgs& args);

// cluster [FILE|-]: ASN clusters of batch rows given as JSON Lines.
struct ClusterArgs {
    std::string rows = "-";
    bool json = false;  // the cluster records as JSON Lines instead of the cluster CSV
};
int run_cluster(const CommonOptions& common, const ClusterArgs& args);

// summary [FILE|-]: what a batch found, from its rows as JSON Lines.
struct SummaryArgs {
    std::string rows = "-";
    bool json = false;  // the summary record as JSON instead of the text with bars
};
int run_summary(const CommonOptions& common, const SummaryArgs& args);

// decode-rdap FILE: the raw RDAP record and the summary of a saved answer.
struct DecodeRdapArgs {
    std::string answer;
    std::string origin;   // a Team Cymru origin line; empty: none
    std::string as_name;  // the AS name, or the whole AS line; only with an origin
    std::string ip;       // the address asked about; empty: none
};
int run_decode_rdap(const DecodeRdapArgs& args);

// validate [TEXT...]: the canonical text of each valid address.
int run_validate(const std::vector<std::string>& texts);

// meta: the metadata record of the databases named.
int run_meta(const CommonOptions& common);

}  // namespace tarvelin::cli
