// Special-purpose address blocks (the IANA registries of RFC 6890 and its updates: private,
// loopback, link-local, documentation, shared 100.64/10, multicast, ...). No regional
// registry holds them, so a lookup answers them locally and sends nothing. Also the
// IPv4-mapped form (::ffff:a.b.c.d), which registries know by its IPv4 address. Pure.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "common/address.h"

namespace tarvelin::rdap {

struct SpecialBlock {
    const char* cidr;  // "10.0.0.0/8"
    const char* name;  // "Private-Use"
};

// Every special-purpose block, in the order a lookup checks them.
std::span<const SpecialBlock> special_purpose_blocks();

// The special-purpose block that holds `address`, or nullopt for a global address.
std::optional<SpecialBlock> special_purpose_block(const IpAddress& address);

// "special-purpose address: 10.0.0.0/8 (Private-Use, RFC 6890); no regional registry holds it,
// nothing was sent".
std::string special_purpose_text(const SpecialBlock& block);

}  // namespace tarvelin::rdap
