// The program's folder and the folders of its data: `reports` (written) and `assets` (the exit
// list, read). No Qt; usable before the toolkit starts.
//
// The folder rule, the only one of both programs:
// - Run from a build or an unpacked folder that the user may write, both folders lie beside
//   the program: <program>/reports and <program>/assets.
// - Installed (the program in a `bin` folder beside which `share/tarvelin` exists, as a
//   package or `cmake --install` lays it out), or run from a folder the user may not write:
//   reports go to the user's data folder, <data>/tarvelin/reports, where <data> is
//   $XDG_DATA_HOME when it is an absolute path and ~/.local/share otherwise; the exit list is
//   read from <data>/tarvelin/assets, then from the package's shared data folder
//   (<prefix>/share/tarvelin/assets, or `assets` beside a program in an unpacked folder).
// Nothing here creates a folder but ensure_folder and ensure_private_folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin {

// The name of the exit list inside an assets folder.
inline constexpr std::string_view EXIT_LIST_FILE_NAME = "tor_exit_nodes.txt";

// The folder that holds the running program, absolute, links resolved. Falls back to the
// current folder when the system does not say where the program is.
std::filesystem::path program_dir();

// True when the running user may create files in `folder` (access(2) with W_OK).
bool folder_writable(const std::filesystem::path& folder);

// The base of a user's data files: `xdg_data_home` ($XDG_DATA_HOME) when it is an absolute
// path (a relative or empty one counts as unset), else <home>/.local/share.
std::filesystem::path data_home(const std::string& xdg_data_home,
                                const std::filesystem::path& home);

// data_home of the running user: $XDG_DATA_HOME, and $HOME when it is absolute, else the home
// folder of the user's account entry, else the current folder.
std::filesystem::path user_data_home();

// What the folder rule reads; program_folders() without arguments fills it from the running
// program and its environment.
struct FolderPlaces {
    std::filesystem::path program_dir;  // absolute
    bool program_dir_writable = true;
    std::string xdg_data_home;   // $XDG_DATA_HOME as set; empty when unset
    std::filesystem::path home;  // the user's home folder
};

struct ProgramFolders {
    bool installed = false;             // false: both folders beside the program
    std::filesystem::path reports;      // where reports are written
    std::filesystem::path user_assets;  // where the user's own exit list goes
    // The assets folders in the order they are searched for the exit list: the user's first.
    std::vector<std::filesystem::path> assets_search;
    // The first folder of assets_search that holds the exit list as a regular file, else
    // user_assets: the folder the exit list is read from.
    std::filesystem::path assets;
};

// Both folders beside `base` (a build or unpacked run, or a folder a caller chose).
ProgramFolders folders_beside(const std::filesystem::path& base);

// The folder rule over `places`; looks at the file system (the `share/tarvelin` folder, the
// exit lists) but changes nothing.
ProgramFolders program_folders(const FolderPlaces& places);

// The folder rule for the running program: its folder, $XDG_DATA_HOME, and $HOME (else the
// home folder of the user's account entry, else the current folder).
ProgramFolders program_folders();

// Creates `folder` unless it is already a folder; its parent is not created. nullopt on
// success, else the file system's description of the failure ("File exists" for a file of
// that name, "Permission denied", ...).
std::optional<std::string> ensure_folder(const std::filesystem::path& folder);

// Creates `folder` and every missing parent, each with mode 0700 (the user's data folders are
// theirs alone). nullopt on success, else the file system's description of the failure.
std::optional<std::string> ensure_private_folders(const std::filesystem::path& folder);

}  // namespace tarvelin
