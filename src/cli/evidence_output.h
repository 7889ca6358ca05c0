// --evidence DIR of lookup and batch: the folder is made (or an empty one taken) before any
// work, and filled as the run goes: the input as given, every registry answer verbatim with
// its requests, the whois texts, the outputs, then manifest.json and SHA256SUMS
// (export/evidence_folder.h). A file that cannot be written is reported on standard error and
// makes the run fail. Not thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/common_options.h"
#include "common/value_tree.h"
#include "export/evidence_folder.h"
#include "registry/bulk_lookup.h"
#include "registry/whois_engine.h"

namespace CLI {
class App;
}

namespace tarvelin::cli {

class EvidenceOutput {
  public:
    std::string path;  // --evidence; empty: none

    bool wanted() const { return !path.empty(); }

    void add_option(CLI::App& app);

    // Makes or takes the folder; the failure's text, else nullopt. Notes the start time.
    std::optional<std::string> open();

    // One file; false (reported) when it cannot be written.
    bool add(const std::string& name, std::string_view bytes);

    // A registry answer of address number `n` (from 1): answers/NNNN-ADDRESS/request.json with
    // the request data and the outcome, and each answer's bytes beside it.
    bool add_registry_answer(std::size_t n, const std::string& ip, const WhoisResult& result);

    // The registry answers of a batch (add_registry_answers of export/evidence_runs.h).
    bool add_registry_answers(const std::vector<std::string>& ips, const BulkAnswers& answers);

    // The system whois text of address number `n`.
    bool add_whois_text(std::size_t n, const std::string& ip, const std::string& text);

    // manifest.json (tool, command line without secrets, start and end in UTC, host system,
    // `sources`, the files), then SHA256SUMS. False when anything failed in the run.
    bool finish(const CommonOptions& common, const std::string& command, ValueTree sources);

  private:
    bool failed(const std::optional<std::string>& error);  // reports it; true when there was one

    std::unique_ptr<EvidenceFolder> _folder;
    std::string _started_at;
    bool _ok = true;
};

}  // namespace tarvelin::cli
