/*
 * Picks the registry for an address by longest-prefix match over the bootstrap entries of its IP
 * version, giving no value when none contains it.
 */
#include "registry/rdap/bootstrap.h"

#include <string_view>

#include "registry/rdap/ip_range.h"

namespace tarvelin::rdap {

std::optional<std::string> bootstrap_registry(const IpAddress& address) {
    std::optional<std::string> best;
    int best_length = -1;
    for (const BootstrapEntry& entry : bootstrap_entries(address.v4)) {
        const std::string_view prefix = entry.prefix;
        if (!cidr_contains(prefix, address)) continue;
        const int length = std::stoi(std::string(prefix.substr(prefix.find('/') + 1)));
        // Strictly longer wins, so of two equally long matches the earlier entry stays.
        if (length > best_length) {
            best_length = length;
            best = entry.registry;
        }
    }
    return best;
}

}  // namespace tarvelin::rdap
