/*
 * Calls each maker of commands.h once and hands the caller sole ownership of the objects. The
 * makers share one signature, so a braced list of plain function pointers is enough to drive the
 * loop.
 */
#include "cli/commands.h"

namespace tarvelin::cli {

std::vector<std::unique_ptr<Command>> make_commands() {
    std::vector<std::unique_ptr<Command>> commands;
    for (const auto make : {
             make_lookup_command,
             make_batch_command,
             make_enrich_command,
             make_merge_command,
             make_analyze_command,
             make_cluster_command,
             make_summary_command,
             make_diff_command,
             make_decode_rdap_command,
             make_validate_command,
             make_meta_command,
             make_cache_command,
         }) {
        commands.push_back(make());
    }
    return commands;
}

}  // namespace tarvelin::cli
