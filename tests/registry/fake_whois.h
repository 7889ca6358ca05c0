// Fake programs for the command runner and system whois tests: a temporary folder of small
// shell scripts that becomes the whole PATH while the object lives, so that no real command
// of that name can answer in place of the fake.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarvelin::testing {

class FakeBin {
  public:
    FakeBin() {
        std::string templ = (std::filesystem::temp_directory_path() / "tarvelin-fake-XXXXXX");
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = templ;
        if (const char* p = std::getenv("PATH")) saved_path_ = p;
        set_path(dir_.string());
    }
    FakeBin(const FakeBin&) = delete;
    FakeBin& operator=(const FakeBin&) = delete;
    ~FakeBin() {
        if (saved_path_) {
            ::setenv("PATH", saved_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path path_of(const std::string& name) const { return dir_ / name; }

    // A sub-folder, for tests that need several PATH folders.
    std::filesystem::path folder(const std::string& name) const {
        std::filesystem::create_directories(dir_ / name);
        return dir_ / name;
    }

    static void set_path(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

    // Writes a /bin/sh script; the script's own PATH reaches the system tools.
    std::filesystem::path script(const std::string& name, const std::string& body,
                                 mode_t mode = 0755) const {
        return write_file(dir_ / name, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n", mode);
    }
    static std::filesystem::path script_at(const std::filesystem::path& path,
                                           const std::string& body, mode_t mode = 0755) {
        return write_file(path, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n", mode);
    }

    // The file is written under a temporary name and renamed into place, with its descriptor
    // closed on exec: a command started meanwhile by another thread of the test never holds
    // the script open for writing, which would make starting the script fail ("Text file
    // busy"), and the script never exists half written under its name.
    static std::filesystem::path write_file(const std::filesystem::path& path,
                                            const std::string& content, mode_t mode) {
        std::string tmp = path.string() + ".tmp-XXXXXX";
        const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot create " + tmp);
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        const bool ok = done == content.size() && ::fchmod(fd, mode) == 0;
        if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
            ::unlink(tmp.c_str());
            throw std::runtime_error("cannot write " + path.string());
        }
        return path;
    }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

  private:
    std::filesystem::path dir_;
    std::optional<std::string> saved_path_;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// True once the process is gone or only a zombie left for its new parent to reap; polls for
// at most `bound`.
inline bool process_ends_within(pid_t pid, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        if (!stat) return true;
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The pid a fake script wrote to `file`, waiting a bounded time for the file to be complete.
inline pid_t read_pid_file(const std::filesystem::path& file) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const std::string text = FakeBin::read_file(file);
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace tarvelin::testing
