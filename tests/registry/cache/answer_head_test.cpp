// The head of a kept answer in one value: every member back as written, IPv4 and IPv6, and a
// value that is not a whole head (cut anywhere, one byte too many, another version, a family
// or flag out of range, a length past the end) never reads.
#include "registry/cache/answer_head.h"

#include <gtest/gtest.h>

namespace tarvelin::testing {
namespace {

CachedAnswer kept(const char* start, const char* end, bool not_found) {
    CachedAnswer a;
    a.registry = "ripencc";
    a.range_start = *parse_ip_address(start);
    a.range_end = *parse_ip_address(end);
    a.request_url = "https://rdap.db.ripe.net/ip/31.10.0.5";
    a.final_url = "https://rdap.db.ripe.net/ip/31.10.0.0/24";
    a.http_status = not_found ? 404 : 200;
    a.fetched_at = 1797242520;
    a.not_found = not_found;
    return a;
}

TEST(AnswerHead, GivesBackEveryMemberItHolds) {
    const CachedAnswer answers[] = {kept("31.10.0.0", "31.10.0.255", false),
                                    kept("2001:db8::", "2001:db8::ffff", false),
                                    kept("41.10.0.3", "41.10.0.3", true)};
    for (const CachedAnswer& a : answers) {
        SCOPED_TRACE(a.range_start.canonical());
        CachedAnswer out;
        out.registry = "a text already there, longer than the one read into it";
        ASSERT_TRUE(read_answer_head(answer_head(a), out));
        EXPECT_EQ(out.registry, a.registry);
        EXPECT_EQ(out.range_start.canonical(), a.range_start.canonical());
        EXPECT_EQ(out.range_end.canonical(), a.range_end.canonical());
        EXPECT_EQ(out.range_start.v4, a.range_start.v4);
        EXPECT_EQ(out.request_url, a.request_url);
        EXPECT_EQ(out.final_url, a.final_url);
        EXPECT_EQ(out.http_status, a.http_status);
        EXPECT_EQ(out.fetched_at, a.fetched_at);
        EXPECT_EQ(out.not_found, a.not_found);
    }
}

TEST(AnswerHead, AValueThatIsNotAWholeHeadNeverReads) {
    const std::string head = answer_head(kept("31.10.0.0", "31.10.0.255", false));
    CachedAnswer out;
    for (std::size_t cut = 0; cut < head.size(); ++cut) {
        EXPECT_FALSE(read_answer_head(head.substr(0, cut), out)) << "cut at " << cut;
    }
    std::string longer = head + 'x';
    std::string version = head;
    version[0] = 2;
    std::string family = head;
    family[1] = 5;
    std::string flag = head;
    flag[2] = 2;
    std::string length = head;
    length[3 + 32 + 16] = '\x7f';  // the registry's length, far past the end
    for (const std::string* bad : {&longer, &version, &family, &flag, &length}) {
        EXPECT_FALSE(read_answer_head(*bad, out));
    }
    EXPECT_TRUE(read_answer_head(head, out));
}

}  // namespace
}  // namespace tarvelin::testing
