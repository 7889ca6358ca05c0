// The registry cache in a PostgreSQL database (libpq), for a team that shares one: the same
// tables as the SQLite store, created and versioned on first use, one transaction per group of
// answers, parameters sent apart from the statements. Credentials come from where libpq looks
// (~/.pgpass, PGPASSWORD, a service file, the URL); a password written in the URL is used but
// never shown: every text this store gives has it removed. Private to the registry library;
// open it through open_registry_cache.
#pragma once

#include <string>

#include "registry/cache/registry_cache.h"

namespace tarvelin {

OpenedCache open_postgres_cache(const std::string& url);

}  // namespace tarvelin
