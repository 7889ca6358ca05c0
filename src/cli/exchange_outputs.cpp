/*
 * Turns one list of entries into up to two exchange documents, where an empty path means the
 * document is not wanted. refusal() is meant to run before the work, and write() builds and saves
 * the documents at the end.
 */
#include "cli/exchange_outputs.h"

#include <CLI/CLI.hpp>

#include "cli/outputs.h"
#include "common/json_text.h"
#include "export/misp_event.h"
#include "export/stix_bundle.h"

namespace tarvelin::cli {

void ExchangeOutputs::add_options(CLI::App& app) {
    app.add_option("--stix", stix_path,
                   "Save a STIX 2.1 bundle of the addresses here (-: standard output)")
        ->type_name("FILE");
    app.add_option("--misp", misp_path,
                   "Save a MISP event of the addresses here (-: standard output)")
        ->type_name("FILE");
}

std::optional<std::string> ExchangeOutputs::refusal() const {
    for (const std::string* path : {&stix_path, &misp_path}) {
        if (path->empty()) continue;
        if (auto why = output_refusal(*path)) return "cannot write " + *why;
    }
    return std::nullopt;
}

bool ExchangeOutputs::write(const std::vector<ExchangeEntry>& entries) const {
    // Taken once so that both documents carry the same creation time.
    const std::string created = utc_timestamp_now();
    bool ok = true;
    if (!stix_path.empty())
        ok = write_output(stix_path, safe_json(stix_bundle(entries, created)) + "\n") && ok;
    // write_output stands left of && so that this file is still written after the first one
    // failed; the other order would skip it.
    if (!misp_path.empty())
        ok = write_output(misp_path, safe_json(misp_event(entries, created)) + "\n") && ok;
    return ok;
}

}  // namespace tarvelin::cli
