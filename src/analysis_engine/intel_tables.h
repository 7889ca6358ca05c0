// The two built-in tables of the interpretation layer: AS numbers known to hold many exit
// nodes, and words that mark a hosting provider in an AS organisation name.
// Both are compile-time constants; every function here is pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarvelin {

// Ascending, so membership is a binary search. One member needs more than 16 bits.
inline constexpr std::array<std::int64_t, 12> KNOWN_EXIT_DENSE_ASNS = {
    8075, 9009, 12876, 14061, 14618, 15169, 16276, 16509, 20473, 24940, 63949, 132203};

// Matched as substrings of the lower-cased organisation, without word boundaries.
inline constexpr std::array<std::string_view, 25> HOSTING_KEYWORDS = {
    "hosting", "vps",       "cloud",    "colo",    "colocation", "datacenter",   "data center",
    "server",  "servers",   "virtual",  "compute", "amazon",     "aws",          "google",
    "gcp",     "microsoft", "azure",    "ovh",     "hetzner",    "digitalocean", "linode",
    "vultr",   "scaleway",  "leaseweb", "m247"};

bool is_known_exit_dense_asn(std::int64_t asn);

// True when one of HOSTING_KEYWORDS occurs in `organisation` once it is lower-cased. Works on
// the bytes as they stand and allocates nothing. Lowering only ASCII letters gives the same
// answer as full Unicode lowering: the only characters outside ASCII whose lower case holds an
// ASCII letter are the Kelvin sign (to "k", which no keyword holds) and the capital I with dot
// (to "i" plus a combining dot, so its "i" could only end a match, and no keyword ends in "i").
bool contains_hosting_keyword(std::string_view organisation);

}  // namespace tarvelin
