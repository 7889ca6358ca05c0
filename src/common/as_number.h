// Reading an AS number written as text: optional white space, an optional sign, decimal digits
// (leading zeros allowed; any Unicode decimal digit counts), optional white space. Anything
// else, the empty text and a number beyond 64 bits give nullopt. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/value_tree.h"

namespace tarvelin {

std::optional<std::int64_t> read_as_number(std::string_view text);

// An AS number value of a record: an integer within the signed 64-bit range, or a text read
// as above; nullopt for null, missing (nullptr) and any other kind.
std::optional<std::int64_t> as_number_of(const ValueTree* value);

}  // namespace tarvelin
