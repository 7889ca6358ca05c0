// SHA-256 digests of bytes and of files, as lower-case hex: the name of a database's decoded
// view in the cache and the identity of a database as a source.
// Failure: sha256_file_hex gives nullopt when the file cannot be opened or read. Pure apart
// from reading the file; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarvelin {

// 64 hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The digest of the file's content, read in blocks.
std::optional<std::string> sha256_file_hex(const std::string& path);

}  // namespace tarvelin
