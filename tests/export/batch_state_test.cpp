// The merge state of a batch: a list cut into shards, each shard's state built on its own and
// the states merged in list order, in several groupings, gives the clusters, summary, map and
// state text of one state fed the whole list; the clusters are those of AsnClusterBuilder.
#include "export/batch_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis_engine/cluster_builder.h"
#include "export/batch_csv.h"
#include "export/map_svg.h"

namespace tarvelin {
namespace {

struct StateRow {
    BatchRow row;
    std::optional<GeoPoint> where;
    std::string rating;
    std::vector<std::string> tor_flags;
};

// Rows that reach every rule: clusters of more than 25 rows and more than 50 network blocks,
// many countries, an exit-dense and a hosting AS, text and missing AS numbers, an organisation
// that is empty on a cluster's first row, repeated places, every rating, exit flags.
std::vector<StateRow> sample_rows() {
    static const char* COUNTRIES[] = {"US", "DE", "FR", "NL", "JP", "BR", ""};
    static const char* RATINGS[] = {"HIGH", "MEDIUM", "LOW", ""};
    std::vector<StateRow> rows;
    for (int i = 0; i < 600; ++i) {
        StateRow r;
        r.row.ip = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1";
        switch (i % 9) {
            case 0:
                r.row.asn = std::int64_t{16509};
                break;  // an exit-dense AS
            case 1:
                r.row.asn = std::string("AS64500");
                break;
            case 2:
                r.row.asn = std::monostate{};
                break;
            case 3:
                r.row.asn = std::string();
                break;
            default:
                r.row.asn = std::int64_t{64496 + i % 7};
                break;
        }
        r.row.asn_org = (i < 12) ? "" : (i % 5 == 0 ? "Example Hosting Ltd" : "Example Net");
        r.row.geo_country = COUNTRIES[(i / 3) % 7];
        r.row.asn_country = COUNTRIES[(i / 5) % 7];
        r.row.rir_country = COUNTRIES[(i / 11) % 7];
        r.row.best_cidr = (i % 4 == 0) ? "" : "10." + std::to_string(i % 97) + ".0.0/16";
        if (i % 3 != 0) r.where = GeoPoint{static_cast<double>(i % 13) * 1.5 - 9.0, i % 17 * -2.25};
        r.rating = RATINGS[i % 4];
        if (i % 10 == 0) r.tor_flags = {"TOR_EXIT"};
        if (i % 15 == 0) r.tor_flags.push_back("DENSE");
        rows.push_back(std::move(r));
    }
    return rows;
}

BatchState state_of(const std::vector<StateRow>& rows, std::size_t from, std::size_t to) {
    BatchState state;
    for (std::size_t i = from; i < to; ++i) {
        state.add(rows[i].row, rows[i].where, rows[i].rating, rows[i].tor_flags);
    }
    return state;
}

struct Outputs {
    std::string clusters, summary, map, state;
};

Outputs outputs_of(const BatchState& state) {
    const BatchSummary summary = state.summary();
    return {cluster_csv(state.clusters()), summary_text(summary) + summary.to_value().dump(),
            world_map_svg(summary), state.to_text()};
}

TEST(BatchState, ClustersAreThoseOfTheClusterBuilder) {
    const std::vector<StateRow> rows = sample_rows();
    AsnClusterBuilder builder;
    for (const StateRow& r : rows) builder.add(r.row);
    const std::vector<AsnCluster> expected = builder.clusters();
    ASSERT_GT(expected.size(), 4u);
    EXPECT_EQ(state_of(rows, 0, rows.size()).clusters(), expected);
}

// Shards at these cuts, merged as ((a b) c) ..., as (a (b (c ...))) and through text.
class BatchStateShards : public ::testing::TestWithParam<std::vector<std::size_t>> {};

TEST_P(BatchStateShards, MergedInAnyGroupingGiveTheWholeListsOutputs) {
    const std::vector<StateRow> rows = sample_rows();
    const Outputs whole = outputs_of(state_of(rows, 0, rows.size()));
    std::vector<std::size_t> cuts = {0};
    for (const std::size_t c : GetParam()) cuts.push_back(c);
    cuts.push_back(rows.size());
    const std::size_t count = cuts.size() - 1;
    const auto shard = [&](std::size_t i) { return state_of(rows, cuts[i], cuts[i + 1]); };

    BatchState left = shard(0);
    for (std::size_t i = 1; i < count; ++i) left.merge(shard(i));
    const Outputs from_left = outputs_of(left);

    BatchState right = shard(count - 1);
    for (std::size_t i = count - 1; i-- > 0;) {
        BatchState earlier = shard(i);
        earlier.merge(right);
        right = std::move(earlier);
    }
    const Outputs from_right = outputs_of(right);

    // Each shard through its text, as merge reads them from files.
    std::string error;
    std::optional<BatchState> texts;
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<BatchState> read = BatchState::from_text(shard(i).to_text(), error);
        ASSERT_TRUE(read) << error;
        if (texts) {
            texts->merge(*read);
        } else {
            texts = std::move(read);
        }
    }
    const Outputs from_texts = outputs_of(*texts);

    for (const Outputs* merged : {&from_left, &from_right, &from_texts}) {
        EXPECT_EQ(merged->clusters, whole.clusters);
        EXPECT_EQ(merged->summary, whole.summary);
        EXPECT_EQ(merged->map, whole.map);
        EXPECT_EQ(merged->state, whole.state);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, BatchStateShards,
                         ::testing::Values(std::vector<std::size_t>{}, std::vector<std::size_t>{1},
                                           std::vector<std::size_t>{300},
                                           std::vector<std::size_t>{7, 8, 250, 599},
                                           std::vector<std::size_t>{100, 200, 300, 400, 500}));

TEST(BatchState, AnEmptyShardChangesNothing) {
    const std::vector<StateRow> rows = sample_rows();
    BatchState state = state_of(rows, 0, 50);
    const std::string before = state.to_text();
    state.merge(BatchState());
    EXPECT_EQ(state.to_text(), before);
    BatchState empty;
    empty.merge(state_of(rows, 0, 50));
    EXPECT_EQ(empty.to_text(), before);
}

TEST(BatchState, RefusesTextsThatAreNoState) {
    const std::string good = state_of(sample_rows(), 0, 40).to_text();
    std::string other_version = good;
    other_version.replace(other_version.find("\"version\":1"), 11, "\"version\":9");
    std::string negative = good;
    negative.replace(negative.find("\"addresses\":"), 12, "\"addresses\":-");
    for (const std::string& text :
         {std::string(), std::string("[]"), std::string("{\"format\":\"x\"}"), other_version,
          negative, good.substr(0, good.size() / 2),
          std::string("{\"format\":\"tarvelin-batch-state\",\"version\":1,\"clusters\":[{}],"
                      "\"summary\":{}}")}) {
        std::string error;
        EXPECT_FALSE(BatchState::from_text(text, error)) << text.substr(0, 80);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace tarvelin
