// One HTTP exchange of a registry lookup as it happened: the client keeps every one, and the
// results hand them on, so that a slow or failed lookup can be explained. Plain data.
#pragma once

#include <string>

namespace tarvelin::rdap {

struct HttpAttempt {
    std::string url;
    long status = 0;  // 0 when no answer came
    long elapsed_ms = 0;
    std::string error;       // empty when an answer came
    std::string fetched_at;  // when the exchange ended, UTC ("2026-12-14T10:02:00Z")
    // The answer's bytes as they came, kept only when the options ask for them (an evidence
    // folder holds every answer verbatim).
    std::string body;
};

}  // namespace tarvelin::rdap
