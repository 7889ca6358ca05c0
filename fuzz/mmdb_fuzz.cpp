// A damaged or hostile MaxMind DB file: the bytes are written to a file under /dev/shm, opened
// in one of the three slots of a GeoIPEngine, described, and asked for a few fixed addresses of
// either family. Opening may fail and lookups may carry error keys; nothing may crash, and
// every text that comes out must be valid UTF-8.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json_text.h"
#include "common/utf8.h"
#include "geo/geoip_engine.h"

namespace {

const std::string& database_path() {
    static const std::string path =
        "/dev/shm/tarvelin-fuzz-mmdb-" + std::to_string(getpid()) + ".mmdb";
    return path;
}

constexpr const char* ADDRESSES[] = {"81.2.69.160", "2.125.160.216",  "89.160.20.130",
                                     "1.128.0.0",   "2001:218::1",    "::1.1.1.1",
                                     "::",          "255.255.255.255"};

void check_text(const tarvelin::ValueTree& v) {
    const std::string text = tarvelin::safe_json(v);
    if (!tarvelin::is_valid_utf8(text)) {
        std::fprintf(stderr, "GeoIP output is not valid UTF-8: %s\n", text.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = database_path();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // One slot per input, chosen by the last byte: opening the file three times would cost
    // three times as much for little more coverage.
    const unsigned slot = size == 0 ? 0 : data[size - 1] % 3;
    tarvelin::GeoIPEngine engine;
    const auto error =
        engine.set_paths(slot == 0 ? path : "", slot == 1 ? path : "", slot == 2 ? path : "");
    if (error && !tarvelin::is_valid_utf8(*error)) std::abort();
    check_text(engine.metadata());
    if (!error) {
        for (const char* address : ADDRESSES) {
            const tarvelin::GeoIPResult result = engine.lookup(address);
            check_text(result.details);
        }
    }
    engine.close();
    return 0;
}
