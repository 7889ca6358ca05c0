// The evidence folders of the window's two runs (export/evidence_folder.h), written once the
// run is over:
//   - one address: the address as typed, its registry answer verbatim with its requests, the
//     system whois text, the report (JSON and text), manifest.json and SHA256SUMS;
//   - a batch: the list as given, each unique address's registry answer, the IP CSV, the
//     cluster CSV, the rows, manifest.json and SHA256SUMS.
// nullopt on success, else the first failure (the files written before it stay). Touches only
// the folder; thread-safe for different folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value_tree.h"
#include "export/evidence_folder.h"
#include "export/report.h"
#include "registry/bulk_lookup.h"

namespace tarvelin {

// `report` is the report record of `last` (with its sources).
std::optional<std::string> write_lookup_evidence(EvidenceFolder& folder, std::string_view entry,
                                                 const ValueTree& report, const LastResults& last,
                                                 EvidenceRun run);

// What a finished batch leaves for its evidence.
struct BatchEvidence {
    std::string list;              // the list as run
    std::vector<std::string> ips;  // its addresses in order, canonical
    BulkAnswers answers;           // empty when the registries were not asked
    std::string ip_csv;
    std::string clusters_csv;
    std::string rows_jsonl;
    ValueTree sources = ValueTree::object();  // databases, registry summary, exit list
    std::string started_at;
    std::string finished_at;
};

// The registry answers of a batch, numbered by unique address in the order first met.
std::optional<std::string> add_registry_answers(EvidenceFolder& folder,
                                                const std::vector<std::string>& ips,
                                                const BulkAnswers& answers);

std::optional<std::string> write_batch_evidence(EvidenceFolder& folder, const BatchEvidence& batch,
                                                EvidenceRun run);

}  // namespace tarvelin
