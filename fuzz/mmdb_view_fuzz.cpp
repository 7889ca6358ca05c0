// The decoded view against the tree walk on damaged or hostile MaxMind DB files: the bytes are
// written to a file under /dev/shm and opened in one slot of a GeoIPEngine (chosen by the last
// byte); when a view can be made of it, both answer the same addresses, which must give the
// same details record byte for byte. The addresses are IPv4, IPv4-mapped and IPv6 ones drawn
// from a generator seeded by the input, and runs of the input's own bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "common/address.h"
#include "geo/decoded_view.h"
#include "geo/geoip_engine.h"

namespace {

const std::string& database_path() {
    static const std::string path =
        "/dev/shm/tarvelin-fuzz-mmdb-view-" + std::to_string(getpid()) + ".mmdb";
    return path;
}

constexpr int ADDRESSES = 96;

void compare(tarvelin::GeoIPEngine& engine, const tarvelin::GeoDecodedView& view,
             const tarvelin::IpAddress& address) {
    const std::string text = address.canonical();
    const std::string walked = engine.lookup(text).details.dump();
    const std::string decoded = view.lookup(text).details.dump();
    if (walked != decoded) {
        std::fprintf(stderr, "different answers for %s:\n  tree walk: %s\n  view:      %s\n",
                     text.c_str(), walked.c_str(), decoded.c_str());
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
    const unsigned slot = size == 0 ? 0 : data[size - 1] % 3;
    tarvelin::GeoIPEngine engine;
    const auto error =
        engine.set_paths(slot == 0 ? path : "", slot == 1 ? path : "", slot == 2 ? path : "");
    if (error) return 0;
    tarvelin::GeoViewOptions options;
    options.use_cache = false;
    options.threads = 1;
    const auto view = tarvelin::GeoDecodedView::open(engine, options);
    if (!view) return 0;

    std::uint64_t seed = size;
    for (std::size_t i = 0; i < size && i < 64; ++i) seed = seed * 131 + data[i];
    std::mt19937_64 random(seed);
    for (int i = 0; i < ADDRESSES; ++i) {
        tarvelin::IpAddress a;
        const int kind = i % 4;
        for (auto& b : a.bytes) b = static_cast<std::uint8_t>(random());
        if (kind == 3 && size >= 16) {
            // A run of the input itself: tree records and data make likely network starts.
            const std::size_t at = random() % (size - 15);
            for (int k = 0; k < 16; ++k) a.bytes[k] = data[at + k];
        }
        if (kind == 0) {
            a.v4 = true;
            for (int k = 4; k < 16; ++k) a.bytes[k] = 0;
        } else if (kind == 1) {
            // IPv4-mapped, or IPv4-compatible (the IPv4 part of an IPv6 tree).
            for (int k = 0; k < 10; ++k) a.bytes[k] = 0;
            const std::uint8_t fill = (random() & 1) != 0 ? 0xFF : 0;
            a.bytes[10] = fill;
            a.bytes[11] = fill;
        }
        compare(engine, *view, a);
    }
    engine.close();
    return 0;
}
