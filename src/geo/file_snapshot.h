// A sealed copy in memory of a database file (private to the geo library).
//
// The MaxMind DB reader maps the file it opens. A database rewritten in place while it is open
// (copying a new file over it truncates the old one first) would change under running lookups,
// and reading a mapped page past the new end of the file kills the process with SIGBUS. The
// engine therefore opens a copy: the file is read once into a memory file that is then sealed
// against writing, shrinking and growing, and the database stays exactly as it was read until
// the next reload. The copy costs as much memory as the file (the pages a lookup touches would
// be resident anyway).
//
// Failure: reading the file fails with its errno; where the system offers no memory file (or
// no /proc to open it by), `path()` names the original file and nothing is copied.
// Not thread-safe; the snapshot owns its descriptor, which open_path() names until destruction.
#pragma once

#include <string>

namespace tarvelin::geo_detail {

class FileSnapshot {
  public:
    // Reads `path` into a sealed memory file. error() != 0 when the file could not be read.
    explicit FileSnapshot(const std::string& path);
    ~FileSnapshot();
    FileSnapshot(const FileSnapshot&) = delete;
    FileSnapshot& operator=(const FileSnapshot&) = delete;

    // errno of opening or reading the file; 0 on success.
    int error() const { return _error; }
    // True when the error came from opening the file rather than from reading it.
    bool failed_to_open() const { return _failed_to_open; }

    // The path that opens the copy (or the original file when no copy could be made).
    const std::string& open_path() const { return _open_path; }

  private:
    int _fd = -1;
    int _error = 0;
    bool _failed_to_open = false;
    std::string _open_path;
};

}  // namespace tarvelin::geo_detail
