/*
 * Keeps one progress row on a terminal up to date by rewriting it from its first column. Whether
 * to draw is decided once, in the constructor; each update() then formats a row with
 * progress_line() and hands it to draw(), which remembers its length for the next redraw. finish()
 * closes the row and silences later updates.
 */
#include "cli/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace tarvelin::cli {
namespace {

constexpr std::size_t BAR_WIDTH = 20;

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal can interrupt the write before a byte is out, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a terminal that went away: the bar is not worth an error
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string duration_clock(std::chrono::seconds seconds) {
    // A negative duration reads "0:00".
    const long long total = std::max<long long>(seconds.count(), 0);
    const long long h = total / 3600;
    const long long m = (total / 60) % 60;
    const long long s = total % 60;
    char buffer[48];
    if (h > 0) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", h, m, s);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", m, s);
    }
    return buffer;
}

std::string progress_line(std::size_t done, std::size_t total, std::chrono::microseconds elapsed) {
    // The cap keeps `filled` within BAR_WIDTH; beyond it the unsigned subtractions below would
    // wrap around.
    const std::size_t shown_done = std::min(done, total);
    // Rounded down, so a full bar means all is done: 199 of 200 gives 19 marks and 99%. A total of
    // zero counts as complete.
    const std::size_t filled = total == 0 ? BAR_WIDTH : shown_done * BAR_WIDTH / total;
    const std::size_t percent = total == 0 ? 100 : shown_done * 100 / total;

    std::string line = "[" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '-') + "]";
    line += "  " + std::to_string(shown_done) + "/" + std::to_string(total);
    line += "  " + std::to_string(percent) + "%";

    // Also guards the division by `rate` below.
    if (shown_done == 0) {
        line += "  -- IPs/s  ETA --";
        return line;
    }
    const double seconds = static_cast<double>(std::max<long long>(elapsed.count(), 1)) / 1e6;
    const double rate = static_cast<double>(shown_done) / seconds;
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.1f", rate);
    const double left = static_cast<double>(total - shown_done) / rate;
    // Rounded up: 11 addresses left at 3.1 per second are 3.5 s, shown as "0:04".
    line += "  " + std::string(rate_text) + " IPs/s  ETA " +
            duration_clock(std::chrono::seconds(std::llround(std::ceil(left))));
    return line;
}

ProgressBar::ProgressBar(int fd, std::size_t total)
    : _fd(fd), _total(total), _shown(::isatty(fd) == 1), _start(std::chrono::steady_clock::now()) {
    if (_shown) update(0);
}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::update(std::size_t done) {
    if (!_shown || _finished) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - _start);
    draw(progress_line(done, _total, elapsed));
}

void ProgressBar::finish() {
    if (!_shown || _finished) return;
    // Makes the destructor's call harmless after an explicit finish().
    _finished = true;
    write_all(_fd, "\n");
}

void ProgressBar::draw(const std::string& line) {
    // Blanks over whatever a longer line before left behind.
    std::string text = "\r" + line;
    if (line.size() < _last_width) text += std::string(_last_width - line.size(), ' ');
    // The length without the blanks, since those leave nothing visible to erase.
    _last_width = line.size();
    write_all(_fd, text);
}

}  // namespace tarvelin::cli
