/*
 * Records one run in a folder: open() takes ownership of it, the add methods hand it content as
 * the run goes, and finish() closes it with a description of the run. Write results pass through
 * failed(), which reports an error and clears a flag that nothing sets again, so one lost file
 * makes finish() return false even when later writes succeed. Before a successful open(), adding
 * and finishing return false without a message.
 */
#include "cli/evidence_output.h"

#include <CLI/CLI.hpp>

#include "cli/diagnostics.h"
#include "common/timestamps.h"
#include "export/evidence_runs.h"
#include "export/sources.h"

namespace tarvelin::cli {

void EvidenceOutput::add_option(CLI::App& app) {
    app.add_option("--evidence", path,
                   "Keep the run in this folder (made here, or empty): manifest.json, the input, "
                   "every registry answer verbatim, the whois texts, the outputs and SHA256SUMS")
        ->type_name("DIR");
}

std::optional<std::string> EvidenceOutput::open() {
    EvidenceFolder::Opened opened = EvidenceFolder::open(path);
    if (!opened.folder) return opened.error;
    _folder = std::move(opened.folder);
    _started_at = now_utc_iso();
    return std::nullopt;
}

// Takes the error of a write and turns it around: true means trouble, so callers return its
// negation.
bool EvidenceOutput::failed(const std::optional<std::string>& error) {
    if (!error) return false;
    report_error("evidence: cannot write " + *error);
    _ok = false;
    return true;
}

bool EvidenceOutput::add(const std::string& name, std::string_view bytes) {
    // The test of _folder must stay first, as the right side dereferences it.
    return _folder && !failed(_folder->add(name, bytes));
}

bool EvidenceOutput::add_registry_answer(std::size_t n, const std::string& ip,
                                         const WhoisResult& result) {
    // The namespace is spelled out because the member of the same name would otherwise hide the
    // free function.
    return _folder &&
           !failed(tarvelin::add_registry_answer(
               *_folder, n, ip,
               registry_source_value(result.ok, result.kind, result.error, result.origin),
               result.attempts));
}

bool EvidenceOutput::add_registry_answers(const std::vector<std::string>& ips,
                                          const BulkAnswers& answers) {
    return _folder && !failed(tarvelin::add_registry_answers(*_folder, ips, answers));
}

bool EvidenceOutput::add_whois_text(std::size_t n, const std::string& ip, const std::string& text) {
    return add("whois/" + evidence_item_name(n, ip) + ".txt", text);
}

bool EvidenceOutput::finish(const CommonOptions& common, const std::string& command,
                            ValueTree sources) {
    if (!_folder) return false;
    EvidenceRun run;
    run.program = "tarvelin-cli";
    run.invocation = ValueTree::array();
    for (std::string& word : command_line_without_secrets(common.command_line)) {
        run.invocation.push_back(std::move(word));
    }
    run.command = command;
    run.started_at = _started_at;
    run.finished_at = now_utc_iso();
    run.sources = std::move(sources);
    // The result can be dropped here, since failed() has already put it into _ok, which also holds
    // earlier failures.
    failed(finish_evidence(*_folder, run));
    return _ok;
}

}  // namespace tarvelin::cli
