// The exit list file with any bytes: the engine reads it once at construction from the assets
// folder, so each input is written to tor_exit_nodes.txt in a folder under /dev/shm. Every
// address read is canonical, and an address of the list is flagged by analyze_ip.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "analysis_engine/analysis_engine.h"
#include "common/address.h"

namespace {

const std::filesystem::path& assets_folder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path p =
            std::filesystem::path("/dev/shm") / ("tarvelin-fuzz-exit-" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path folder = assets_folder();
    {
        std::ofstream out(folder / tarvelin::EXIT_LIST_FILE_NAME,
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const tarvelin::AnalysisEngine engine(folder);
    std::size_t checked = 0;
    for (const std::string& address : engine._exit_set) {
        const auto again = tarvelin::parse_ip(address);
        if (!again || *again != address) {
            std::fprintf(stderr, "exit list entry is not canonical: %s\n", address.c_str());
            std::abort();
        }
        if (++checked > 4) continue;
        const tarvelin::AnalysisResult result =
            engine.analyze_ip(address, tarvelin::empty_object(), tarvelin::empty_object());
        if (result.tor_flags.empty() ||
            result.tor_flags.front() != tarvelin::KNOWN_TOR_EXIT_LIST_MATCH) {
            std::fprintf(stderr, "exit list entry not flagged: %s\n", address.c_str());
            std::abort();
        }
    }
    return 0;
}
