// Reading a whole run (a `batch --rows` file or an IP CSV, the kind told by its first line) as
// `diff` does: the bytes come in pieces of whole lines (LF; a CR before it is not part of the
// line; a last line without LF counts), the lines of each piece are read on up to `jobs`
// threads (scan_run_line, the full parser for a line it leaves; run_lines.h), and the rows
// reach `add` in the order of the run, a piece's rows at a time, one call at a time, on the
// calling thread or a worker; the views are valid during the call. Memory
// holds a few pieces at a time, whatever the size of the run.
// Reading stops at the first line that is no row (its number and reason come back; the rows
// before it have reached `add`) or when the source fails. An exception from `add` ends the
// reading and is thrown again here, once the threads are joined. Thread-safe; the threads are
// joined before read_run returns.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "export/run_lines.h"

namespace tarvelin {

// Where the bytes come from: up to `room` bytes into `into`; their number (0 at the end), or
// nullopt when the source cannot be read.
using RunSource = std::function<std::optional<std::size_t>(char* into, std::size_t room)>;
using RunRowSink = std::function<void(std::span<const RunRowView>)>;

struct RunReading {
    bool unreadable = false;   // the source failed
    std::size_t bad_line = 0;  // the first line that is no row (1 = the first), or 0
    std::string error;         // its reason
    bool ok() const { return !unreadable && bad_line == 0; }
};

RunReading read_run(const RunSource& source, unsigned jobs, const RunRowSink& add);
// The same for a run held as a text.
RunReading read_run_text(std::string_view text, unsigned jobs, const RunRowSink& add);

}  // namespace tarvelin
