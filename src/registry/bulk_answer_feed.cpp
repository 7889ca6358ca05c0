/*
 * Passes answers from a publishing run to waiting readers through atomic flags; a reader whose row
 * is already marked takes no lock. Each release store follows the data it covers, and readers load
 * the flag with acquire before touching that data.
 */
#include "registry/bulk_answer_feed.h"

#include "registry/bulk_lookup.h"

namespace tarvelin {

void BulkAnswerFeed::begin(const std::uint32_t* rows, std::size_t row_count,
                           const BulkAnswer* unique, std::size_t unique_count) {
    _rows = rows;
    _row_count = row_count;
    _unique = unique;
    _final = std::make_unique<std::atomic<bool>[]>(unique_count);
    _begun.store(true, std::memory_order_release);
    wake();
}

void BulkAnswerFeed::publish(std::size_t unique) {
    _final[unique].store(true, std::memory_order_release);
    // fetch_add gives the count before this answer, so 255 (the 256th answer) wakes, then 511.
    if (_published.fetch_add(1, std::memory_order_relaxed) % WAKE_EVERY == WAKE_EVERY - 1) {
        wake();
    }
}

void BulkAnswerFeed::flush() {
    wake();
}

void BulkAnswerFeed::end(bool answered) {
    if (_ended.load(std::memory_order_acquire)) return;
    // Must precede the release store of _ended, which makes this relaxed value visible to readers.
    _answered.store(answered, std::memory_order_relaxed);
    _ended.store(true, std::memory_order_release);
    wake();
}

void BulkAnswerFeed::wake() {
    // Taken between the readers' look and their sleep, so that no wake-up falls in between.
    { const std::lock_guard lock(_mutex); }
    _cv.notify_all();
}

const BulkAnswer* BulkAnswerFeed::wait(std::size_t row) {
    const auto ready = [&] {
        // _begun guards the plain fields after it; a row past the list waits for the end.
        if (_begun.load(std::memory_order_acquire) && row < _row_count &&
            _final[_rows[row]].load(std::memory_order_acquire)) {
            return true;
        }
        return _ended.load(std::memory_order_acquire);
    };
    if (!ready()) {
        std::unique_lock lock(_mutex);
        _cv.wait(lock, ready);
    }
    // After a failed run even a published row gives null.
    if (_ended.load(std::memory_order_acquire) && !_answered.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    if (!_begun.load(std::memory_order_acquire) || row >= _row_count) return nullptr;
    return &_unique[_rows[row]];
}

}  // namespace tarvelin
