// The head of a kept answer in one value: what a list read needs of an answer besides its body
// (registry, network range, "no such network", request and final URL, HTTP status, time
// fetched), so that the SQLite store's list read takes it as one column instead of nine, from
// the addresses' own rows: the store keeps a copy with each address of the answer, written from
// the answer's columns whenever it writes the answer.
//   Form: a version byte, the family (4 or 6), the "no such network" flag, the range's first and
//   last address (16 bytes each), the status and the time fetched (8 bytes each, little-endian),
//   then the registry and the two URLs, each as a 4-byte little-endian length and its bytes.
//   Failure: read_answer_head gives false for a value that is not such a form in full (a
//   damaged head is never trusted; the store reads the answer's columns instead).
// Pure; thread-safe as any value type. Private to the registry library.
#pragma once

#include <string>
#include <string_view>

#include "registry/cache/registry_cache.h"

namespace tarvelin {

std::string answer_head(const CachedAnswer& answer);

// Into `out` (its texts' room reused); only the members the head holds are written. False, and
// `out` unspecified, for a value that does not read in full.
bool read_answer_head(std::string_view head, CachedAnswer& out);

}  // namespace tarvelin
