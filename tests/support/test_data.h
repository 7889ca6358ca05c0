// Where the tests find the shared test data: the folder ctest names in TARVELIN_TESTDATA
// (cmake/TarvelinTesting.cmake sets it for every test), read in place and never written.
// A test run without it (the program started by hand) fails with a text that says so.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarvelin::testing {

// The shared test data folder; throws std::runtime_error when TARVELIN_TESTDATA is unset.
inline std::filesystem::path testdata_dir() {
    const char* dir = std::getenv("TARVELIN_TESTDATA");
    if (dir == nullptr || *dir == '\0') {
        throw std::runtime_error("TARVELIN_TESTDATA is not set (run the tests with ctest)");
    }
    return dir;
}

// A file or folder of the shared test data, such as testdata_path("rdap/arin_ip.json").
inline std::filesystem::path testdata_path(const std::string& relative) {
    return testdata_dir() / relative;
}

// A database of the shared test data's mmdb folder, as the text the engines take.
inline std::string mmdb_path(const std::string& name) {
    return (testdata_dir() / "mmdb" / name).string();
}

}  // namespace tarvelin::testing
