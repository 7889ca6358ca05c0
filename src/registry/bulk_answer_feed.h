// BulkAnswerFeed: the answers of a bulk registry run (bulk_lookup.h) handed to a reader on
// another thread while the run goes on, so that the rows of a list are made as their answers
// come instead of after the last one. The run says when the rows of its list are known
// (begin), publishes each answer once nothing more is written to it (the local answers and the
// registry cache's, as they are made), wakes the readers before a wait of its own (flush), and
// ends: from then on every answer is final, or, when the run failed, none is given. A reader
// asks for the answer of a row and waits until it is published.
//   Failure: wait() gives null once the run ended without its answers (it threw).
//   Lifetime: the answers stay where the run keeps them, in the BulkAnswers it returns; a
//     reader's pointers are good until that value is gone.
// Thread-safe: one run publishes, any number of threads wait. Waiting readers are woken once
// per group of published answers, by flush() and at the end, not once per answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tarvelin {

struct BulkAnswer;

class BulkAnswerFeed {
  public:
    // For the run. begin() comes once, before any publish(): `rows` gives for each row of the
    // list the place of its answer in `unique`; both stay where they are until the run's value
    // is gone.
    void begin(const std::uint32_t* rows, std::size_t row_count, const BulkAnswer* unique,
               std::size_t unique_count);
    // The answer at `unique` is final.
    void publish(std::size_t unique);
    // Wakes the readers for the answers published so far, which may be fewer than a group:
    // the run calls it before it waits for anything else (the origins, the registries).
    void flush();
    // Every answer is final (`answered`), or the run ends without them. Only the first call
    // counts; a run that never began may end too.
    void end(bool answered);

    // For a reader: the answer of `row` once it is final; null when the run ended without its
    // answers. Blocks until then.
    const BulkAnswer* wait(std::size_t row);

  private:
    // Published answers between two wake-ups of the waiting readers.
    static constexpr std::size_t WAKE_EVERY = 256;

    void wake();

    // What the readers look at on every row, written once each...
    const std::uint32_t* _rows = nullptr;
    const BulkAnswer* _unique = nullptr;
    std::size_t _row_count = 0;
    std::unique_ptr<std::atomic<bool>[]> _final;
    std::atomic<bool> _begun{false};
    std::atomic<bool> _ended{false};
    std::atomic<bool> _answered{false};
    // ... apart from what the run writes on every answer, so that one does not slow the other.
    alignas(64) std::atomic<std::size_t> _published{0};
    alignas(64) std::mutex _mutex;
    std::condition_variable _cv;
};

}  // namespace tarvelin
