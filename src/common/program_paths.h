// The program's folder and the two folders beside it. No Qt; usable before the toolkit starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarvelin {

// The folder that holds the running program, absolute, links resolved. Falls back to the
// current folder when the system does not say where the program is.
std::filesystem::path program_dir();

// Creates `folder` unless it is already a folder; its parent is not created. nullopt on
// success, else the file system's description of the failure ("File exists" for a file of
// that name, "Permission denied", ...).
std::optional<std::string> ensure_folder(const std::filesystem::path& folder);

}  // namespace tarvelin
