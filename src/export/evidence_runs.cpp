#include "export/evidence_runs.h"

#include "common/json_text.h"
#include "export/sources.h"

namespace tarvelin {

std::optional<std::string> write_lookup_evidence(EvidenceFolder& folder, std::string_view entry,
                                                 const ValueTree& report, const LastResults& last,
                                                 EvidenceRun run) {
    const std::string ip = report.value("ip", std::string());
    if (auto error = folder.add("input.txt", std::string(entry) + "\n")) return error;
    if (!last.who_source.is_null()) {
        if (auto error = add_registry_answer(folder, 1, ip, last.who_source, last.who_attempts)) {
            return error;
        }
    }
    if (!last.system_whois.empty()) {
        if (auto error =
                folder.add("whois/" + evidence_item_name(1, ip) + ".txt", last.system_whois)) {
            return error;
        }
    }
    const std::string base = "reports/" + evidence_item_name(1, ip);
    if (auto error = folder.add(base + ".json", safe_json(report) + "\n")) return error;
    if (auto error = folder.add(base + ".txt", _human_report(report))) return error;
    if (run.sources.empty()) {
        if (const ValueTree* sources = find_member(report, "sources")) run.sources = *sources;
    }
    return finish_evidence(folder, run);
}

std::optional<std::string> add_registry_answers(EvidenceFolder& folder,
                                                const std::vector<std::string>& ips,
                                                const BulkAnswers& answers) {
    std::vector<const std::string*> first_ip(answers.unique.size(), nullptr);
    for (std::size_t row = 0; row < answers.rows.size() && row < ips.size(); ++row) {
        if (first_ip[answers.rows[row]] == nullptr) first_ip[answers.rows[row]] = &ips[row];
    }
    for (std::size_t u = 0; u < answers.unique.size(); ++u) {
        if (first_ip[u] == nullptr) continue;
        const BulkAnswer& answer = answers.unique[u];
        const ValueTree source = registry_source_value(answer.result.ok, answer.kind,
                                                       answer.result.error, answer.result.origin);
        if (auto error =
                add_registry_answer(folder, u + 1, *first_ip[u], source, answer.result.attempts)) {
            return error;
        }
    }
    return std::nullopt;
}

std::optional<std::string> write_batch_evidence(EvidenceFolder& folder, const BatchEvidence& batch,
                                                EvidenceRun run) {
    if (auto error = folder.add("input.txt", batch.list)) return error;
    if (auto error = add_registry_answers(folder, batch.ips, batch.answers)) return error;
    const std::pair<const char*, const std::string*> outputs[] = {
        {"ips.csv", &batch.ip_csv},
        {"clusters.csv", &batch.clusters_csv},
        {"rows.jsonl", &batch.rows_jsonl}};
    for (const auto& [name, text] : outputs) {
        if (auto error = folder.add(name, *text)) return error;
    }
    run.sources = batch.sources;
    if (run.started_at.empty()) run.started_at = batch.started_at;
    if (run.finished_at.empty()) run.finished_at = batch.finished_at;
    return finish_evidence(folder, run);
}

}  // namespace tarvelin
