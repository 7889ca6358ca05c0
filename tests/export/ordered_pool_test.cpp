// OrderedPool: results handed on in the order the items were given whatever thread finishes
// first, never more than the window in flight, and a failure of the work ends the pool and
// reaches finish(). Runs under ThreadSanitizer (scripts/tsan.sh).
#include "export/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace tarvelin {
namespace {

// Work whose cost varies a lot from item to item, so that later items often finish first.
std::uint64_t uneven_work(int item) {
    std::uint64_t x = static_cast<std::uint64_t>(item) + 1;
    const int rounds = (item * 7919) % 13 == 0 ? 200000 : 10;
    for (int i = 0; i < rounds; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return x;
}

class OrderedPoolJobs : public ::testing::TestWithParam<unsigned> {};

TEST_P(OrderedPoolJobs, DeliversEveryResultInSubmissionOrderWithinTheWindow) {
    // A waiting submit() is woken when half the window is free: a window of one or two wakes
    // it only once every item in flight is delivered.
    for (const std::size_t window : {std::size_t{1}, std::size_t{2}, std::size_t{6}}) {
        SCOPED_TRACE(window);
        std::atomic<int> in_flight{0};
        std::atomic<int> most_in_flight{0};
        std::vector<std::pair<int, std::uint64_t>> delivered;
        OrderedPool<int, std::pair<int, std::uint64_t>> pool(
            GetParam(),
            [&](int& item) {
                const int now = ++in_flight;
                int seen = most_in_flight.load();
                while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
                }
                return std::pair<int, std::uint64_t>{item, uneven_work(item)};
            },
            [&](std::pair<int, std::uint64_t>& result) {
                --in_flight;
                delivered.push_back(result);
            },
            window);
        for (int i = 0; i < 500; ++i) pool.submit(i);
        pool.finish();
        ASSERT_EQ(delivered.size(), 500u);
        for (int i = 0; i < 500; ++i) {
            EXPECT_EQ(delivered[i].first, i);
            EXPECT_EQ(delivered[i].second, uneven_work(i));
        }
        EXPECT_LE(most_in_flight.load(), static_cast<int>(window));
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, OrderedPoolJobs, ::testing::Values(1u, 2u, 4u));

TEST(OrderedPool, AFailingItemEndsThePoolAndFinishThrowsIt) {
    std::vector<int> delivered;
    OrderedPool<int, int> pool(
        3,
        [](int& item) {
            if (item == 40) throw std::runtime_error("item 40");
            return item;
        },
        [&](int& result) { delivered.push_back(result); });
    for (int i = 0; i < 200; ++i) pool.submit(i);
    EXPECT_THROW(pool.finish(), std::runtime_error);
    // What was delivered is a prefix before the failed item.
    ASSERT_LE(delivered.size(), 40u);
    for (std::size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], static_cast<int>(i));
}

}  // namespace
}  // namespace tarvelin
