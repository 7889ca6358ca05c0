// The batch run's progress on a terminal: one line on standard error, redrawn in place after
// every address, with a bar, the count, the rate and the estimated time left:
//   [#########-----------]  9/20  45%  3.1 IPs/s  ETA 0:04
// Shown only when standard error is a terminal; elsewhere (a file, a pipe) nothing is written.
// Not thread-safe: one bar per run, updated from the thread that runs the batch.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace tarvelin::cli {

// The line for `done` of `total` addresses after `elapsed`. Before the first address is done
// the rate and the time left are unknown and read "--". Once all are done the time left is
// "0:00" and the rate the real one, however short the run was: a time below the clock's
// microsecond counts as one microsecond.
std::string progress_line(std::size_t done, std::size_t total, std::chrono::microseconds elapsed);

// "0:07", "12:34", "1:02:03".
std::string duration_clock(std::chrono::seconds seconds);

class ProgressBar {
  public:
    // `fd` is where the bar goes; it stays silent unless `fd` is a terminal.
    ProgressBar(int fd, std::size_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool shown() const { return _shown; }
    void update(std::size_t done);
    // Ends the line, so that what follows on the terminal starts on a line of its own.
    void finish();

  private:
    void draw(const std::string& line);

    int _fd;
    std::size_t _total;
    bool _shown;
    bool _finished = false;
    std::size_t _last_width = 0;
    std::chrono::steady_clock::time_point _start;
};

}  // namespace tarvelin::cli
