// The registry cache in an SQLite file (libsqlite3): WAL mode and a busy time-out so that the
// window and several CLIs share one file, one transaction per group of answers, prepared
// statements only. The folder is created 0700 and the file 0600. A file that is not a database
// (or is damaged) is moved aside, renamed with the time, never deleted, and a fresh one is
// started. Private to the registry library; open it through open_registry_cache.
#pragma once

#include <memory>
#include <string>

#include "registry/cache/registry_cache.h"

namespace tarvelin {

// The cache at `path`, or null with the warning's text. A repair (a damaged file moved aside)
// gives a store and a warning.
OpenedCache open_sqlite_cache(const std::string& path, std::uint64_t size_cap);

}  // namespace tarvelin
