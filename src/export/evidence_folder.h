// An evidence folder: every file of one run, written into a folder of its own, and SHA256SUMS
// over them in the form `sha256sum -c` checks (run in the folder).
//   open(): creates the folder (mode 0700), or takes an existing empty one; anything else
//     (a file, a folder with entries, a symbolic link) is refused before any work is done;
//   add(): writes one new file under the folder, through the folder's own descriptor: never
//     through a symbolic link, never over a file that is there already (O_EXCL), so nothing that
//     is not ours is followed or replaced. A name may hold sub-folders ("answers/1.json");
//     each is made here the same way;
//   finish(): writes SHA256SUMS over every file added, in the order added.
// Failure: the operating system's text, naming the file. Not thread-safe; the folder's
// descriptor is held until destruction. Touches only the folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value_tree.h"
#include "registry/rdap/http_attempt.h"

namespace tarvelin {

class EvidenceFolder {
  public:
    struct Opened {
        std::unique_ptr<EvidenceFolder> folder;  // null on failure
        std::string error;
    };
    static Opened open(const std::string& path);

    ~EvidenceFolder();
    EvidenceFolder(const EvidenceFolder&) = delete;
    EvidenceFolder& operator=(const EvidenceFolder&) = delete;

    const std::string& path() const { return _path; }

    // nullopt on success, else why the file could not be written.
    std::optional<std::string> add(const std::string& name, std::string_view bytes);

    // Writes SHA256SUMS; nullopt on success.
    std::optional<std::string> finish();

    // The names added so far, in order.
    std::vector<std::string> names() const;

  private:
    EvidenceFolder(std::string path, int fd) : _path(std::move(path)), _fd(fd) {}
    int folder_for(const std::string& name, std::string& leaf, std::string& error);

    std::string _path;
    int _fd = -1;
    std::vector<std::pair<std::string, std::string>> _sums;  // name, SHA-256
    std::vector<std::pair<std::string, int>> _subfolders;    // made so far, with descriptors
};

// "0007-81.2.69.160": the number of an address in its run and its text as a name part.
std::string evidence_item_name(std::size_t number, std::string_view ip);

// The registry answer of address number `number` (from 1): answers/NNNN-ADDRESS/request.json
// with the address, the answer's source (export/sources.h) and each HTTP request (method, URL,
// Accept, status, time, error, the file of its answer), and each answer's bytes verbatim
// beside it (answer-K.body; empty unless the registry options kept the bytes). nullopt on
// success, else the first failure.
std::optional<std::string> add_registry_answer(EvidenceFolder& folder, std::size_t number,
                                               const std::string& ip, const ValueTree& source,
                                               const std::vector<rdap::HttpAttempt>& attempts);

// What manifest.json says of the run besides its files.
struct EvidenceRun {
    std::string program;   // "tarvelin-cli", "tarvelin"
    ValueTree invocation;  // the command line without secrets (an array), or the window action
    std::string command;   // "lookup", "batch", "Export Evidence (address)", ...
    std::string started_at;
    std::string finished_at;
    ValueTree sources = ValueTree::object();
};

// {tool: {name, title, version}, command, command_line or action, started_at, finished_at,
// host: {system, release, machine}, sources, files}.
ValueTree evidence_manifest(const EvidenceRun& run, const std::vector<std::string>& files);

// Writes manifest.json, then SHA256SUMS; nullopt on success.
std::optional<std::string> finish_evidence(EvidenceFolder& folder, const EvidenceRun& run);

// A file name part made of an outside text (an address, a handle): letters, digits, '.', '-'
// and '_' kept, everything else '_'; never empty, never "." or "..".
std::string evidence_name_part(std::string_view text);

// The command line as it may be kept: the value of every option whose name says it is a
// password, secret or token, and the password of a URL (scheme://user:password@host), replaced
// by "***".
std::vector<std::string> command_line_without_secrets(const std::vector<std::string>& args);

// {system, release, machine} of the host (uname), without its name.
struct HostSystem {
    std::string system;
    std::string release;
    std::string machine;
};
HostSystem host_system();

}  // namespace tarvelin
