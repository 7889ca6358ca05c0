// Running a program without a shell: found on PATH, arguments passed unchanged, both output
// streams captured to their end, one time limit over the whole run. Never throws: every
// failure is folded into the exit code (124 for the time limit, 1 otherwise) and a text.
// Thread-safe; starts one process per call.
#pragma once

#include <string>
#include <vector>

namespace tarvelin {

struct RunResult {
    int code = 0;
    std::string out;
    std::string err;
};

// True when an executable file of that name lies in one of the PATH folders.
bool is_cmd_available(const std::string& cmd);

RunResult run_cmd(const std::vector<std::string>& cmd, int timeout = 20);

}  // namespace tarvelin
