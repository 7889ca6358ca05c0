// Files of the cache folder: written whole under a temporary name and renamed into place, so a
// reader sees the old file or the new one, never half of one; read back without following a
// link and only when the file is a regular one of a bounded size.
// Failure: write_cache_file gives false with the reason in `why` (the temporary file is
// removed); read_cache_file gives nullopt. Thread-safe; touches only the files named.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::geo_detail {

bool write_cache_file(const std::string& path, const void* bytes, std::size_t size,
                      std::string& why);

// The whole content of a regular file of at most `limit` bytes.
std::optional<std::string> read_cache_file(const std::string& path, std::size_t limit);

// The text of an errno value.
std::string errno_text(int error);

}  // namespace tarvelin::geo_detail
