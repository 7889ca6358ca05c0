// The subcommands of tarvelin-cli. Each lives in its own file, named after it, which declares
// its arguments, options, help footer and run (command.h) and makes it here; make_commands
// (commands.cpp) lists them in the order the help shows them. A new subcommand is its file, its
// maker below and its line in that list.
#pragma once

#include <memory>
#include <vector>

#include "cli/command.h"

namespace tarvelin::cli {

std::unique_ptr<Command> make_lookup_command();       // lookup_command.cpp
std::unique_ptr<Command> make_batch_command();        // batch_command.cpp
std::unique_ptr<Command> make_analyze_command();      // analyze_command.cpp
std::unique_ptr<Command> make_cluster_command();      // cluster_command.cpp
std::unique_ptr<Command> make_summary_command();      // summary_command.cpp
std::unique_ptr<Command> make_diff_command();         // diff_command.cpp
std::unique_ptr<Command> make_enrich_command();       // enrich_command.cpp
std::unique_ptr<Command> make_merge_command();        // merge_command.cpp
std::unique_ptr<Command> make_decode_rdap_command();  // decode_rdap_command.cpp
std::unique_ptr<Command> make_validate_command();     // validate_command.cpp
std::unique_ptr<Command> make_meta_command();         // meta_command.cpp
std::unique_ptr<Command> make_cache_command();        // cache_command.cpp

// Every subcommand, in the order the help lists them.
std::vector<std::unique_ptr<Command>> make_commands();

}  // namespace tarvelin::cli
