// The address list of the batch benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvelin::bench {

// The list file's text: pseudo-random IPv4 addresses, one per line, with a repeat now and
// then (a batch is looked up again for each repeat) and an invalid line every 10 000.
inline std::string list_text(std::size_t count) {
    std::string text;
    text.reserve(count * 16);
    std::uint64_t seed = 20240131;
    for (std::size_t i = 0; i < count; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        if (i % 10'000 == 9'999) {
            text += "not-an-address\n";
            continue;
        }
        const auto v = static_cast<std::uint32_t>(seed >> 16);
        text += std::to_string(v >> 24) + '.' + std::to_string((v >> 16) & 255) + '.' +
                std::to_string((v >> 8) & 255) + '.' + std::to_string(v & 255) + '\n';
    }
    return text;
}

}  // namespace tarvelin::bench
