// The feed that hands a bulk run's answers to a reader on another thread: a row's answer comes
// once published (or once the run ends), a reader waiting on another thread is woken by the
// end, and a run that ends without its answers gives none.
#include "registry/bulk_answer_feed.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "registry/bulk_lookup.h"

namespace tarvelin::testing {
namespace {

struct Answers {
    std::vector<BulkAnswer> unique = std::vector<BulkAnswer>(2);
    std::vector<std::uint32_t> rows = {1, 0, 1};
};

TEST(BulkAnswerFeed, ARowTakesItsAnswerOncePublishedAndTheRestOnceTheRunEnds) {
    // How the run ends, and what every row is given after it: every answer, or none once the
    // run failed (not even one published before).
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "failed");
        Answers a;
        BulkAnswerFeed feed;
        feed.begin(a.rows.data(), a.rows.size(), a.unique.data(), a.unique.size());
        feed.publish(1);
        EXPECT_EQ(feed.wait(0), &a.unique[1]);
        EXPECT_EQ(feed.wait(2), &a.unique[1]);
        // Row 1 waits for its answer on another thread until the run ends.
        auto row1 = std::async(std::launch::async, [&] { return feed.wait(1); });
        EXPECT_EQ(row1.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        feed.end(answered);
        feed.end(!answered);  // only the first end counts
        const std::vector<const BulkAnswer*> after =
            answered ? std::vector<const BulkAnswer*>{&a.unique[1], &a.unique[0], &a.unique[1]}
                     : std::vector<const BulkAnswer*>{nullptr, nullptr, nullptr};
        EXPECT_EQ(row1.get(), after[1]);
        for (std::size_t row = 0; row < a.rows.size(); ++row) {
            EXPECT_EQ(feed.wait(row), after[row]) << "row " << row;
        }
    }
}

TEST(BulkAnswerFeed, AReaderWaitingBeforeTheRunBeganIsWokenByItsRowsOrItsEnd) {
    for (const bool begins : {true, false}) {
        SCOPED_TRACE(begins ? "begins" : "fails before its rows are known");
        Answers a;
        BulkAnswerFeed feed;
        auto row2 = std::async(std::launch::async, [&] { return feed.wait(2); });
        if (begins) {
            feed.begin(a.rows.data(), a.rows.size(), a.unique.data(), a.unique.size());
            // More than one group of answers published: the reader is woken by them.
            for (int i = 0; i < 600; ++i) feed.publish(1);
            EXPECT_EQ(row2.get(), &a.unique[1]);
            feed.end(true);
        } else {
            feed.end(false);
            EXPECT_EQ(row2.get(), nullptr);
        }
    }
}

}  // namespace
}  // namespace tarvelin::testing
