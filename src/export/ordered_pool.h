// OrderedPool: items of work done on several threads, their results handed on in the order in
// which the items were given, so that the output of N threads is the output of one. A pool of
// one job has no thread at all: submit() does the work and hands the result on before it
// returns. With more, `jobs` threads take items as they come; the thread that finishes the next
// result in order hands it (and every later one that is ready) to `deliver`, one call at a
// time, so `deliver` needs no lock of its own; it runs on a worker thread. At most `window`
// items are submitted and not yet delivered: submit() waits for room, which keeps memory flat
// whatever the number of items. A submit() that waits is woken once half the window is free,
// not after every delivery, so the submitting thread takes a core from the workers once per
// half window rather than once per item.
// An exception thrown by `work` or `deliver` ends the pool: no later result is delivered, and
// finish() throws it again. finish() (or the destructor) waits for every item and joins.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/cores.h"

namespace tarvelin {

// The cores this process may run on, at least one.
inline unsigned default_jobs() {
    return usable_cores();
}

template <typename Item, typename Result>
class OrderedPool {
  public:
    using Work = std::function<Result(Item&)>;
    using Deliver = std::function<void(Result&)>;

    OrderedPool(unsigned jobs, Work work, Deliver deliver, std::size_t window = 0)
        : _work(std::move(work)),
          _deliver(std::move(deliver)),
          _window(window != 0 ? window : 4 * static_cast<std::size_t>(jobs < 1 ? 1 : jobs)) {
        if (jobs <= 1) return;
        _threads.reserve(jobs);
        for (unsigned i = 0; i < jobs; ++i) _threads.emplace_back([this] { run_worker(); });
    }

    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    ~OrderedPool() {
        try {
            finish();
        } catch (...) {  // NOLINT(bugprone-empty-catch): finish() was not called; nothing to tell
        }
    }

    void submit(Item item) {
        if (_threads.empty()) {
            Result result = _work(item);
            _deliver(result);
            return;
        }
        std::unique_lock lock(_lock);
        _room.wait(lock, [this] { return _in_flight < _window || _failure; });
        if (_failure) return;
        _pending.emplace_back(_next_item++, std::move(item));
        ++_in_flight;
        _has_work.notify_one();
    }

    // Waits for every submitted item to be delivered; rethrows the first failure.
    void finish() {
        {
            std::lock_guard lock(_lock);
            _closing = true;
        }
        _has_work.notify_all();
        for (std::thread& t : _threads) {
            if (t.joinable()) t.join();
        }
        if (_failure) std::rethrow_exception(std::exchange(_failure, nullptr));
    }

  private:
    void run_worker() {
        std::unique_lock lock(_lock);
        for (;;) {
            _has_work.wait(lock, [this] { return !_pending.empty() || _closing || _failure; });
            if (_failure || _pending.empty()) return;
            auto [number, item] = std::move(_pending.front());
            _pending.pop_front();
            lock.unlock();
            try {
                Result result = _work(item);
                lock.lock();
                _done.emplace(number, std::move(result));
            } catch (...) {
                lock.lock();
                fail(std::current_exception());
                return;
            }
            if (_delivering) continue;
            // This thread hands on every result that is next in order, until one is missing;
            // a thread that finishes meanwhile leaves its result for this loop to find.
            _delivering = true;
            while (!_done.empty() && _done.begin()->first == _next_delivery && !_failure) {
                Result ready = std::move(_done.begin()->second);
                _done.erase(_done.begin());
                lock.unlock();
                try {
                    _deliver(ready);
                } catch (...) {
                    lock.lock();
                    _delivering = false;
                    fail(std::current_exception());
                    return;
                }
                lock.lock();
                ++_next_delivery;
                --_in_flight;
                // The items in flight are delivered without help from the submitting thread,
                // so this point is always reached on the way down.
                if (_in_flight <= _window / 2) _room.notify_one();
            }
            _delivering = false;
        }
    }

    void fail(std::exception_ptr failure) {
        if (!_failure) _failure = failure;
        _room.notify_all();
        _has_work.notify_all();
    }

    Work _work;
    Deliver _deliver;
    std::size_t _window;
    std::vector<std::thread> _threads;

    std::mutex _lock;
    std::condition_variable _has_work;
    std::condition_variable _room;
    std::deque<std::pair<std::uint64_t, Item>> _pending;
    std::map<std::uint64_t, Result> _done;
    std::uint64_t _next_item = 0;
    std::uint64_t _next_delivery = 0;
    std::size_t _in_flight = 0;
    bool _delivering = false;
    bool _closing = false;
    std::exception_ptr _failure;
};

}  // namespace tarvelin
