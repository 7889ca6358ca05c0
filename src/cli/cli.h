// tarvelin-cli: the command-line companion of the window, over the same engines and formats.
// run_cli parses the command line, runs one subcommand and returns the exit status:
//   0 success; 1 an address failed validation, a file could not be read or written, or a
//   database could not be opened; 2 a usage error. Every error is one line on standard error.
// Reads standard input and writes standard output and standard error; touches the network only
// for the RDAP lookup and the system whois that a subcommand asks for. Not reentrant: one run
// per process. The subcommands are the list of commands.h, each in a file of its own that
// declares its options, help and run (command.h); run_cli adds the options they share.
#pragma once

namespace tarvelin::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

inline constexpr const char* PROGRAM_NAME = "tarvelin-cli";

int run_cli(int argc, char** argv);

}  // namespace tarvelin::cli
