// Resident memory of the benchmark's own process, from /proc/self (Linux).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace tarvelin::bench {

// A "kB" figure of /proc/self/status ("VmRSS", "VmHWM"); -1 when it is not there.
inline std::int64_t status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
    }
    return -1;
}

// Resets the peak resident size (VmHWM) to the current one (Linux 4.0 and later).
inline bool reset_peak_rss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

}  // namespace tarvelin::bench
