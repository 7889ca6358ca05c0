#include "export/evidence_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/app_info.h"
#include "common/ascii.h"
#include "common/json_text.h"
#include "common/sha256.h"

namespace tarvelin {
namespace {

constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t FILE_MODE = 0600;
constexpr const char* SUMS_NAME = "SHA256SUMS";

std::string os_text(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

// True when the folder open at `fd` holds nothing but "." and "..".
bool folder_is_empty(int fd, std::string& error) {
    const int copy = ::dup(fd);
    if (copy < 0) {
        error = std::strerror(errno);
        return false;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        error = std::strerror(errno);
        ::close(copy);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool is_secret_option(std::string_view name) {
    std::string lower = ascii_lower(name);
    for (const char* word : {"password", "passwd", "secret", "token"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

// scheme://user:password@host... with the password replaced; other texts unchanged. Also a
// "password=..." pair of a connection string.
std::string without_url_password(const std::string& text) {
    std::string out = text;
    const auto scheme = out.find("://");
    if (scheme != std::string::npos) {
        const auto start = scheme + 3;
        const auto at = out.find('@', start);
        const auto slash = out.find('/', start);
        if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
            const auto colon = out.find(':', start);
            if (colon != std::string::npos && colon < at) {
                out.replace(colon + 1, at - colon - 1, "***");
            }
        }
    }
    for (std::size_t pos = ascii_lower(out).find("password="); pos != std::string::npos;
         pos = ascii_lower(out).find("password=", pos)) {
        const auto begin = pos + 9;
        auto end = out.find_first_of(" ;&", begin);
        if (end == std::string::npos) end = out.size();
        out.replace(begin, end - begin, "***");
        pos = begin + 3;
    }
    return out;
}

}  // namespace

EvidenceFolder::Opened EvidenceFolder::open(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        return {nullptr, "the evidence folder needs a name"};
    }
    if (::mkdir(path.c_str(), FOLDER_MODE) != 0 && errno != EEXIST) {
        return {nullptr, os_text("cannot make the evidence folder " + path, errno)};
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOTDIR || err == ELOOP) {
            struct stat st {};
            const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            return {nullptr, "the evidence folder " + path + " is not a folder (" +
                                 (link ? "a symbolic link" : "a file") + ")"};
        }
        return {nullptr, os_text("cannot open the evidence folder " + path, err)};
    }
    std::string error;
    if (!folder_is_empty(fd, error)) {
        ::close(fd);
        if (!error.empty())
            return {nullptr, "cannot read the evidence folder " + path + ": " + error};
        return {nullptr, "the evidence folder " + path + " exists and is not empty"};
    }
    return {std::unique_ptr<EvidenceFolder>(new EvidenceFolder(path, fd)), ""};
}

EvidenceFolder::~EvidenceFolder() {
    for (const auto& [name, fd] : _subfolders) ::close(fd);
    if (_fd >= 0) ::close(_fd);
}

int EvidenceFolder::folder_for(const std::string& name, std::string& leaf, std::string& error) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) {
        leaf = name;
        return _fd;
    }
    leaf = name.substr(slash + 1);
    const std::string sub = name.substr(0, slash);
    for (const auto& [made, fd] : _subfolders) {
        if (made == sub) return fd;
    }
    std::string parent_leaf;
    const int parent = folder_for(sub, parent_leaf, error);
    if (parent < 0) return -1;
    if (::mkdirat(parent, parent_leaf.c_str(), FOLDER_MODE) != 0 && errno != EEXIST) {
        error = os_text(_path + "/" + sub, errno);
        return -1;
    }
    const int fd =
        ::openat(parent, parent_leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = os_text(_path + "/" + sub, errno);
        return -1;
    }
    _subfolders.emplace_back(sub, fd);
    return fd;
}

std::optional<std::string> EvidenceFolder::add(const std::string& name, std::string_view bytes) {
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos ||
        name.find('\0') != std::string::npos || name == SUMS_NAME) {
        return "not a name for an evidence file: " + name;
    }
    std::string leaf;
    std::string error;
    const int folder = folder_for(name, leaf, error);
    if (folder < 0) return error;
    const int fd = ::openat(folder, leaf.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE);
    if (fd < 0) return os_text(_path + "/" + name, errno);
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!written) return os_text(_path + "/" + name, err);
    _sums.emplace_back(name,
                       sha256_hex(std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    return std::nullopt;
}

std::optional<std::string> EvidenceFolder::finish() {
    std::string sums;
    for (const auto& [name, digest] : _sums) sums += digest + "  " + name + "\n";
    const int fd =
        ::openat(_fd, SUMS_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE);
    if (fd < 0) return os_text(_path + "/" + SUMS_NAME, errno);
    const bool written = write_all(fd, sums) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!written) return os_text(_path + "/" + SUMS_NAME, err);
    ::fsync(_fd);
    return std::nullopt;
}

std::vector<std::string> EvidenceFolder::names() const {
    std::vector<std::string> out;
    for (const auto& [name, digest] : _sums) out.push_back(name);
    return out;
}

std::string evidence_item_name(std::size_t number, std::string_view ip) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%04zu", number);
    return std::string(digits) + "-" + evidence_name_part(ip);
}

std::optional<std::string> add_registry_answer(EvidenceFolder& folder, std::size_t number,
                                               const std::string& ip, const ValueTree& source,
                                               const std::vector<rdap::HttpAttempt>& attempts) {
    const std::string dir = "answers/" + evidence_item_name(number, ip) + "/";
    ValueTree requests = ValueTree::array();
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        const rdap::HttpAttempt& a = attempts[i];
        ValueTree request = {{"method", "GET"},
                             {"url", a.url},
                             {"accept", "application/rdap+json"},
                             {"http_status", a.status},
                             {"elapsed_ms", a.elapsed_ms},
                             {"fetched_at", a.fetched_at},
                             {"error", a.error.empty() ? ValueTree(nullptr) : ValueTree(a.error)},
                             {"answer_file", nullptr}};
        if (a.error.empty()) {
            const std::string body_name = "answer-" + std::to_string(i + 1) + ".body";
            if (auto error = folder.add(dir + body_name, a.body)) return error;
            request["answer_file"] = body_name;
        }
        requests.push_back(std::move(request));
    }
    const ValueTree record = {{"ip", ip}, {"source", source}, {"requests", std::move(requests)}};
    return folder.add(dir + "request.json", safe_json(record) + "\n");
}

ValueTree evidence_manifest(const EvidenceRun& run, const std::vector<std::string>& files) {
    const HostSystem host = host_system();
    ValueTree names = ValueTree::array();
    for (const std::string& name : files) names.push_back(name);
    ValueTree manifest = ValueTree::object();
    manifest["tool"] = {{"name", run.program}, {"title", APP_TITLE}, {"version", APP_VERSION}};
    manifest["command"] = run.command;
    manifest[run.invocation.is_array() ? "command_line" : "action"] = run.invocation;
    manifest["started_at"] = run.started_at;
    manifest["finished_at"] = run.finished_at;
    manifest["host"] = {
        {"system", host.system}, {"release", host.release}, {"machine", host.machine}};
    manifest["sources"] = run.sources;
    manifest["files"] = std::move(names);
    return manifest;
}

std::optional<std::string> finish_evidence(EvidenceFolder& folder, const EvidenceRun& run) {
    if (auto error =
            folder.add("manifest.json", safe_json(evidence_manifest(run, folder.names())) + "\n")) {
        return error;
    }
    return folder.finish();
}

std::string evidence_name_part(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        out += keep ? c : '_';
    }
    if (out.empty() || out == "." || out == ".." || out.find("..") != std::string::npos) {
        for (char& c : out) {
            if (c == '.') c = '_';
        }
    }
    if (out.empty()) out = "_";
    return out;
}

std::vector<std::string> command_line_without_secrets(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    bool next_is_secret = false;
    for (const std::string& arg : args) {
        if (next_is_secret) {
            out.emplace_back("***");
            next_is_secret = false;
            continue;
        }
        if (arg.size() > 1 && arg.front() == '-') {
            const auto eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            if (is_secret_option(name)) {
                if (eq == std::string::npos) {
                    next_is_secret = true;
                    out.push_back(arg);
                } else {
                    out.push_back(name + "=***");
                }
                continue;
            }
        }
        out.push_back(without_url_password(arg));
    }
    return out;
}

HostSystem host_system() {
    utsname names{};
    if (::uname(&names) != 0) return {};
    return {names.sysname, names.release, names.machine};
}

}  // namespace tarvelin
