#include "common/program_paths.h"

#include <system_error>

namespace tarvelin {

std::filesystem::path program_dir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    return std::filesystem::current_path(ec);
}

std::optional<std::string> ensure_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

}  // namespace tarvelin
