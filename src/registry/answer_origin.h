// Where one registry answer came from: the registry asked, the request and the final URL after
// redirects, the HTTP status, when it was fetched (UTC) and whether it came from the registry
// cache instead of the network. Live answers and cached ones carry the same record, so every
// output can say which it shows and how old it is.
#pragma once

#include <string>

namespace tarvelin {

struct AnswerOrigin {
    std::string registry;     // the registry's name ("ripencc"); empty when none was asked
    std::string request_url;  // the first URL asked
    std::string final_url;    // where the answer came from, after redirects
    long http_status = 0;     // 0 when no answer came
    std::string fetched_at;   // "2026-12-14T10:02:00Z"; empty when nothing was fetched
    bool from_cache = false;
};

}  // namespace tarvelin
