/*
 * Chooses where reports and assets live. program_folders() gathers the surroundings into
 * FolderPlaces, and the overload taking that struct decides from them and from lookups on disk. A
 * writable program folder outside an installed layout holds everything itself; otherwise files go
 * below the user's data home, with a shared assets folder as the second place to search. Choosing
 * creates nothing; ensure_folder and ensure_private_folders do that.
 */
#include "common/program_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tarvelin {
namespace {

constexpr const char* PROGRAM_FOLDER_NAME = "tarvelin";

// The layout an installation gives: <prefix>/bin/<program> beside <prefix>/share/tarvelin.
bool in_installed_layout(const std::filesystem::path& program_dir) {
    if (program_dir.filename() != "bin") return false;
    std::error_code ec;
    return std::filesystem::is_directory(program_dir.parent_path() / "share" / PROGRAM_FOLDER_NAME,
                                         ec);
}

bool holds_exit_list(const std::filesystem::path& folder) {
    std::error_code ec;
    return std::filesystem::is_regular_file(folder / EXIT_LIST_FILE_NAME, ec);
}

std::string xdg_data_home_variable() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    return xdg != nullptr ? xdg : "";
}

std::filesystem::path user_home() {
    const char* home = std::getenv("HOME");
    // A relative HOME is passed over like a missing one, as its meaning would change with the
    // working directory.
    if (home != nullptr && std::filesystem::path(home).is_absolute()) return home;
    // The account entry; the reentrant call keeps other threads' lookups intact.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr &&
        std::filesystem::path(found->pw_dir).is_absolute()) {
        // The returned path copies the text, which is needed because pw_dir points into `buffer`,
        // a local of this function.
        return found->pw_dir;
    }
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

}  // namespace

std::filesystem::path data_home(const std::string& xdg_data_home,
                                const std::filesystem::path& home) {
    const std::filesystem::path xdg = xdg_data_home;
    // A relative XDG_DATA_HOME is ignored: with home /home/u the result is then
    // /home/u/.local/share.
    if (!xdg_data_home.empty() && xdg.is_absolute()) return xdg;
    return home / ".local" / "share";
}

std::filesystem::path user_data_home() {
    return data_home(xdg_data_home_variable(), user_home());
}

std::filesystem::path program_dir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    return std::filesystem::current_path(ec);
}

bool folder_writable(const std::filesystem::path& folder) {
    return access(folder.c_str(), W_OK) == 0;
}

ProgramFolders folders_beside(const std::filesystem::path& base) {
    ProgramFolders folders;
    folders.reports = base / "reports";
    folders.user_assets = base / "assets";
    folders.assets_search = {folders.user_assets};
    folders.assets = folders.user_assets;
    return folders;
}

ProgramFolders program_folders(const FolderPlaces& places) {
    const bool layout = in_installed_layout(places.program_dir);
    // An installed layout goes past this even when its bin folder is writable, as it is for root;
    // otherwise reports would land in bin.
    if (!layout && places.program_dir_writable) return folders_beside(places.program_dir);

    ProgramFolders folders;
    // Also set for an unpacked folder that cannot be written, not just for the bin and share
    // layout.
    folders.installed = true;
    const std::filesystem::path mine =
        data_home(places.xdg_data_home, places.home) / PROGRAM_FOLDER_NAME;
    folders.reports = mine / "reports";
    folders.user_assets = mine / "assets";
    // The package's shared data: <prefix>/share/tarvelin/assets when installed, else the
    // `assets` that came with an unpacked folder.
    const std::filesystem::path shared =
        layout ? places.program_dir.parent_path() / "share" / PROGRAM_FOLDER_NAME / "assets"
               : places.program_dir / "assets";
    // The order matters: the loop stops at the first folder with an exit list, so the user's own
    // wins over the shared one. With no hit, `assets` stays the user's folder.
    folders.assets_search = {folders.user_assets, shared};
    folders.assets = folders.user_assets;
    for (const std::filesystem::path& folder : folders.assets_search) {
        if (holds_exit_list(folder)) {
            folders.assets = folder;
            break;
        }
    }
    return folders;
}

ProgramFolders program_folders() {
    FolderPlaces places;
    places.program_dir = program_dir();
    places.program_dir_writable = folder_writable(places.program_dir);
    places.xdg_data_home = xdg_data_home_variable();
    places.home = user_home();
    return program_folders(places);
}

std::optional<std::string> ensure_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // Makes one level only: a missing parent is an error, an existing folder is not.
    std::filesystem::create_directory(folder, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

// Works through the path from its first part, making missing folders with mode 0700; folders
// already there keep their mode.
std::optional<std::string> ensure_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const std::filesystem::path& part : folder) {
        partial /= part;
        // An existing entry is looked at once, at the end: only the last one must be a folder,
        // and a file on the way makes the next mkdir fail with "Not a directory".
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::error_code(errno, std::generic_category()).message();
        }
    }
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return std::nullopt;
    if (ec) return ec.message();
    // The last entry exists but is no folder, which the loop let pass as EEXIST.
    return std::make_error_code(std::errc::file_exists).message();
}

}  // namespace tarvelin
