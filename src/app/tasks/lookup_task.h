// The address row's three lookups (GeoIP Lookup, CIDR + RDAP, RUN ALL) as one task each: the
// step or steps on a worker (geoip_task.h, registry_task.h), then the analysis of the entry
// (analysis_task.h). Each update goes to the tab that shows it, through the context's views.
#pragma once

#include "app/window_context.h"

namespace tarvelin {

enum class Lookups {
    GeoIP,            // the GeoIP step
    Registry,         // the registry step
    All,              // the GeoIP step, a short pause, the registry step
    RegistryRefresh,  // the registry step, asking the registries again past the cache
};

// Refused without a word while a task runs, even with an invalid entry; an invalid address
// entry gives "Invalid IP". Otherwise sets the busy flag and starts the task with the trimmed
// entry text (the engines canonicalise it themselves). UI thread.
void start_lookup(WindowContext& context, Lookups which);

}  // namespace tarvelin
