/*
 * Gives the tests their files: paths into the shared data, self-removing folders, and databases
 * that a Perl script builds at most once in a successful process. custom_db_dir ties the parts
 * together by running that script through run_program into a TempDir kept until the process ends.
 */
#include "geo/geo_test_support.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/test_data.h"

extern char** environ;

namespace tarvelin::geo_test {

std::string mmdb(const std::string& name) {
    return testing::mmdb_path(name);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvelin-geo-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
}

const std::string& custom_db_dir() {
    // The folder must exist before the script fills it. If the script fails, the throw leaves
    // written uninitialised, so the next call runs the script again in the same folder.
    static TempDir dir;
    static const bool written = [] {
        if (run_program({"perl", TARVELIN_GEO_WRITER_SCRIPT, dir.path()}) != 0) {
            throw std::runtime_error("write_test_databases.pl failed (libmaxmind-db-writer-perl)");
        }
        return true;
    }();
    (void)written;
    return dir.path();
}

// argv needs at least the program name, since args[0] is what gets started.
int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait, so EINTR means waiting again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace tarvelin::geo_test
