// The exchange files of lookup and batch: --stix FILE (a STIX 2.1 bundle) and --misp FILE (a
// MISP event), refused before any work when they cannot be written, written whole at the end
// the way every other output is (outputs.h). Not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "export/exchange_entry.h"

namespace CLI {
class App;
}

namespace tarvelin::cli {

struct ExchangeOutputs {
    std::string stix_path;
    std::string misp_path;

    bool wanted() const { return !stix_path.empty() || !misp_path.empty(); }

    // Declares --stix and --misp on the subcommand.
    void add_options(CLI::App& app);

    // The first output that cannot be written, as "cannot write {path}: {why}"; nullopt when
    // both can (or are not asked for).
    std::optional<std::string> refusal() const;

    // Writes the files asked for; false after reporting a failure on standard error.
    bool write(const std::vector<ExchangeEntry>& entries) const;
};

}  // namespace tarvelin::cli
