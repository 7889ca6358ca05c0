// Where the subcommands put what they make: a file named by an option, or standard output for
// "-". A file is written whole by write_file_atomic (common/text_file.h), so a link, a device
// or a FIFO is written as what it is. An output that is the very file being read is refused
// before anything is written.
// Writes standard output and the named files; reports each failure on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::cli {

inline constexpr const char* STDOUT_NAME = "-";

// True when `output` names the same file as `input` (through links, or another name of it).
// A standard stream or a name that does not exist yet is never the same.
bool same_file(const std::string& output, const std::string& input);

// The text on standard output for "-", else in the file. False after reporting a failure
// ("cannot write {path}: {why}").
bool write_output(const std::string& path, const std::string& text);

// Asked before any work: why the output cannot be written ("{path}: {why}"), else nullopt.
// Standard output always can; a folder never; an existing file (through its links) must be
// writable, a new name must stand in a writable folder.
std::optional<std::string> output_refusal(const std::string& path);

// An output written as it goes, for texts too long to hold: standard output for "-" (each
// write() reaches it at once); a name of one of this process's streams (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, or a link to one) through that descriptor; a FIFO, a character device or a
// socket directly; any other name through a temporary file in the target's folder (links
// followed, the link itself kept) that close() renames over the name, keeping an existing
// file's mode, so that a failed run never leaves a cut file under that name. (Unlike
// write_output, a file with other hard links is replaced too.) A temporary file is synced before
// the rename; the disk is asked to take what was written every WRITE_BACK_BYTES meanwhile, so that
// the sync at the end waits for the last piece only. Every failure is reported once ("cannot
// write {path}: {why}"); later writes are then dropped and close() returns false. Not
// thread-safe.
class StreamOutput {
  public:
    explicit StreamOutput(std::string path);
    ~StreamOutput();  // without close(): the temporary file is removed
    StreamOutput(const StreamOutput&) = delete;
    StreamOutput& operator=(const StreamOutput&) = delete;

    // Written in pieces of at least BUFFER_SIZE bytes; flush() writes what is held at once.
    void write(std::string_view text);
    void flush();
    bool close();
    bool ok() const { return _ok; }

  private:
    static constexpr std::size_t BUFFER_SIZE = 1 << 16;
    static constexpr std::uint64_t WRITE_BACK_BYTES = 8 << 20;
    void fail(const std::string& why);
    void write_all(std::string_view text);  // what is held, then `text`; the buffer emptied
    void start_write_back();

    std::string _path;
    std::string _temporary;  // empty when written directly
    std::string _buffer;
    int _fd = -1;
    std::uint64_t _written = 0;       // bytes written to the temporary file
    std::uint64_t _written_back = 0;  // of them, the ones the disk was asked to take
    bool _ok = true;
    bool _closed = false;
};

}  // namespace tarvelin::cli
