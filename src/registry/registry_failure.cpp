/*
 * Maps each failure kind to a short fixed text; the results are string literals, so callers
 * neither free nor copy them.
 */
#include "registry/registry_failure.h"

namespace tarvelin {

const char* registry_failure_name(RegistryFailure kind) {
    // There is no default label, so a compiler that warns about unhandled enumerators can report a
    // new kind without a name.
    switch (kind) {
        case RegistryFailure::None:
            return "none";
        case RegistryFailure::RateLimited:
            return "rate-limited";
        case RegistryFailure::TimedOut:
            return "timed out";
        case RegistryFailure::NotFound:
            return "not found";
        case RegistryFailure::Refused:
            return "refused";
        case RegistryFailure::ServerError:
            return "server error";
        case RegistryFailure::Unreachable:
            return "unreachable";
        case RegistryFailure::BadAnswer:
            return "bad answer";
        case RegistryFailure::NoRegistry:
            return "no registry";
        case RegistryFailure::SpecialPurpose:
            return "special-purpose";
        case RegistryFailure::GivenUp:
            return "given up";
        case RegistryFailure::Stopped:
            return "stopped";
    }
    // Reached only by a value outside the named kinds.
    return "unknown";
}

}  // namespace tarvelin
