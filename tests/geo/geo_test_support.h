// Helpers of the GeoIP tests: the shared test databases, databases written at test time by
// write_test_databases.pl, temporary folders and small file and process helpers.
#pragma once

#include <string>
#include <vector>

#include "common/value_tree.h"

namespace tarvelin::geo_test {

// A file of the shared test data: $TARVELIN_TESTDATA/mmdb/<name>.
std::string mmdb(const std::string& name);

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

  private:
    std::string _path;
};

// The folder with the databases that write_test_databases.pl writes, on first use.
const std::string& custom_db_dir();
inline std::string custom_db(const std::string& name) {
    return custom_db_dir() + "/" + name;
}

// Runs a program found on PATH with the given arguments, without a shell; its exit status,
// or -1 when it could not be started or did not exit normally.
int run_program(const std::vector<std::string>& argv);

// The member names of a record, in their order.
inline std::vector<std::string> keys_of(const ValueTree& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);

}  // namespace tarvelin::geo_test
