// The kind of a failed registry lookup, beside its text: callers branch on the kind, the text
// is for people.
#pragma once

#include <string_view>

namespace tarvelin {

enum class RegistryFailure {
    None,            // not a failure
    RateLimited,     // HTTP 429 or the registry's rate-limit notice
    TimedOut,        // the time limit passed
    NotFound,        // the registry holds no record (HTTP 404)
    Refused,         // the registry or the client refused the query (4xx, redirect refused)
    ServerError,     // HTTP 5xx
    Unreachable,     // no connection, TLS or protocol failure, origin service unreachable
    BadAnswer,       // an answer that is no usable ip network
    NoRegistry,      // no regional registry known for the address
    SpecialPurpose,  // a special-purpose address: answered locally, nothing sent
    GivenUp,         // not asked: the registry failed too often in this run
    Stopped,         // not asked: the run was stopped
};

// The failure texts that more than one place writes, each written here once.
inline constexpr std::string_view RATE_LIMITED_TEXT = "rate limited by the registry";
inline constexpr std::string_view ORIGIN_TIMED_OUT_TEXT = "origin AS lookup timed out";

// "rate-limited", "timed out", ...: a short name for summaries.
const char* registry_failure_name(RegistryFailure kind);

// Failures that say the registry itself is in trouble (a breaker counts these).
inline bool is_registry_trouble(RegistryFailure kind) {
    return kind == RegistryFailure::TimedOut || kind == RegistryFailure::ServerError ||
           kind == RegistryFailure::Unreachable;
}

}  // namespace tarvelin
