// One deadline for a whole lookup: DNS, the port-43 fallback, every HTTP request and every
// redirect draw on the same remaining time. Plain value; not shared between threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>

namespace tarvelin::rdap {

class Deadline {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(std::chrono::milliseconds limit)
        : _limit(std::max(limit, std::chrono::milliseconds(0))), _end(Clock::now() + _limit) {}

    std::chrono::milliseconds remaining() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(_end - Clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }
    bool expired() const { return Clock::now() >= _end; }
    std::chrono::milliseconds limit() const { return _limit; }

  private:
    std::chrono::milliseconds _limit;
    Clock::time_point _end;
};

// "20 s" for whole seconds, "750 ms" otherwise: the limit as failure texts show it.
inline std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

}  // namespace tarvelin::rdap
