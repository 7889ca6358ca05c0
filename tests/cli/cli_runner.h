// Runs the built tarvelin-cli as a user would: a child process with the given arguments, the
// given bytes on its standard input, extra environment variables, and both output streams
// captured. Standard error may instead be a terminal (a pseudo-terminal), to see what a user at
// a terminal sees. Every run is bounded in time: a child that does not end is killed and the
// run fails the test.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tarvelin::testing {

struct CliRun {
    int status = -1;  // the exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct CliCall {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::pair<std::string, std::string>> env;  // added or replaced
    bool stderr_terminal = false;
    std::string stdout_file;  // standard output opened on this file instead of captured
    int signal = 0;           // sent to the program once it has run for signal_after
    std::chrono::milliseconds signal_after{0};
};

// The path of the program under test.
const char* cli_program();

CliRun run_cli(const CliCall& call);
CliRun run_cli(const std::vector<std::string>& args, const std::string& input = "");

// The lines of a text without their line feeds (a last line without one counts too).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace tarvelin::testing
