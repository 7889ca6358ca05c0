/*
 * Checks the record of where a result came from: the databases, the registry's answer, the system
 * whois and the exit list. Each source is first turned into a value of its own; sources_value
 * joins the four, and the report carries the result as its last key and as a closing text section.
 * The tests feed in fixed origins and times, so ages and texts come out the same on every run. The
 * status line for the registry step is checked apart from the report.
 */
#include "export/sources.h"

#include <gtest/gtest.h>

#include "common/json_text.h"
#include "export/report.h"

namespace tarvelin {
namespace {

constexpr std::time_t NOW = 1'767'225'600;  // 2026-01-01T00:00:00Z
constexpr std::int64_t DAY = 86400;

// An answer with all its origin fields filled in. from_cache is left at its default, which the
// test below expects to read as "live".
AnswerOrigin live_origin() {
    AnswerOrigin origin;
    origin.registry = "arin";
    origin.request_url = "https://rdap.arin.net/registry/ip/74.125.225.229";
    origin.final_url = "https://rdap.arin.net/registry/ip/74.125.225.229";
    origin.http_status = 200;
    origin.fetched_at = "2026-01-01T00:00:05Z";
    return origin;
}

TEST(Sources, RegistryAnswerCarriesItsStatusOriginAndFailure) {
    struct Case {
        bool ok;
        RegistryFailure kind;
        // Says whether a server replied, which is separate from success: "not found" is a reply
        // with an origin, while a timeout has none.
        bool fetched;
        const char* status;
        const char* failure_kind;  // null: no failure
    };
    // Not found and special-purpose each have a status of their own. The timeout and the server
    // error share "failed", and only the failure's kind tells them apart.
    const Case cases[] = {
        {true, RegistryFailure::None, true, "answered", nullptr},
        {false, RegistryFailure::NotFound, true, "not found", "not found"},
        {false, RegistryFailure::SpecialPurpose, false, "special-purpose", "special-purpose"},
        {false, RegistryFailure::TimedOut, false, "failed", "timed out"},
        {false, RegistryFailure::ServerError, true, "failed", "server error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const AnswerOrigin origin = c.fetched ? live_origin() : AnswerOrigin{};
        const ValueTree v = registry_source_value(c.ok, c.kind, "why", origin);
        EXPECT_EQ(v.at("status"), c.status);
        if (c.failure_kind == nullptr) {
            EXPECT_TRUE(v.at("failure").is_null());
        } else {
            EXPECT_EQ(v.at("failure").at("kind"), c.failure_kind);
            EXPECT_EQ(v.at("failure").at("text"), "why");
        }
        if (c.fetched) {
            EXPECT_EQ(v.at("registry"), "arin");
            EXPECT_EQ(v.at("http_status"), 200);
            EXPECT_EQ(v.at("fetched_at"), "2026-01-01T00:00:05Z");
            EXPECT_EQ(v.at("from"), "live");
        } else {
            // Without a reply the keys are still present and hold null, so a reader finds the same
            // keys either way.
            EXPECT_TRUE(v.at("request_url").is_null());
            EXPECT_TRUE(v.at("fetched_at").is_null());
            EXPECT_TRUE(v.at("from").is_null());
        }
    }
    AnswerOrigin cached = live_origin();
    cached.from_cache = true;
    EXPECT_EQ(registry_source_value(true, RegistryFailure::None, "", cached).at("from"), "cache");
}

TEST(Sources, DatabasesOlderThanThirtyDaysAreNamedWithTheirAge) {
    std::vector<DatabaseSource> databases(3);
    // The ages lie on both sides of the limit: 30 days is not yet old, 31 is.
    const std::int64_t ages[] = {0, 30, 31};
    const char* slots[] = {"City", "Country", "ASN"};
    for (std::size_t i = 0; i < 3; ++i) {
        databases[i].slot = slots[i];
        databases[i].file_name = std::string(slots[i]) + ".mmdb";
        databases[i].path = "/db/" + databases[i].file_name;
        databases[i].sha256 = std::string(64, 'a');
        // The 5 extra seconds show that ages are whole days, rounded down: 31 * 86400 + 5 =
        // 2678405 seconds is still 31 days.
        databases[i].build_epoch = NOW - ages[i] * DAY - 5;
        databases[i].build_date = "2025-12-01";
    }
    const ValueTree value = database_sources_value(databases, NOW);
    ASSERT_EQ(value.size(), 3u);
    EXPECT_EQ(value[0].at("age_days"), 0);
    EXPECT_EQ(value[2].at("age_days"), 31);
    EXPECT_EQ(value[2].at("sha256"), std::string(64, 'a'));
    // Only the 31-day database is named. The age in the note follows from build_epoch, while the
    // date is the build_date text as given.
    EXPECT_EQ(
        old_database_notes(value),
        std::vector<std::string>{"the ASN database ASN.mmdb is 31 days old (built 2025-12-01)"});
    // A build in the future is not a negative age.
    EXPECT_EQ(database_age_days(NOW + DAY, NOW), 0);
}

TEST(Sources, StatusLineSaysWhatFailedAndNeverCallsAPrivateAddressFailed) {
    struct Case {
        bool rdap_ok;
        RegistryFailure kind;
        bool whois_ok;
        const char* status;
    };
    // A failed lookup names its kind in brackets. The special-purpose case also has rdap_ok false,
    // but it must say that no registry was asked and not that RDAP failed.
    const Case cases[] = {
        {true, RegistryFailure::None, true, "CIDR / RDAP / WHOIS complete."},
        {true, RegistryFailure::None, false, "CIDR / RDAP complete; WHOIS failed."},
        {false, RegistryFailure::TimedOut, true, "RDAP failed (timed out); WHOIS complete."},
        {false, RegistryFailure::NotFound, false, "RDAP failed (not found); WHOIS failed."},
        {false, RegistryFailure::SpecialPurpose, true,
         "Private or special-purpose address: no registry asked; WHOIS complete."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registry_step_status(c.rdap_ok, c.kind, c.whois_ok), c.status);
    }
}

TEST(Sources, ReportHoldsSourcesLastAndTheTextReportASourcesSection) {
    DatabaseSource db;
    db.slot = "City";
    db.file_name = "City.mmdb";
    db.path = "/db/City.mmdb";
    db.sha256 = std::string(64, 'b');
    db.type = "GeoLite2-City";
    // Exactly two days before NOW, which the text below shows as "2 days old".
    db.build_epoch = NOW - 2 * DAY;
    db.build_date = "2025-12-30";
    LastResults last;
    // Joined in a fixed order: databases, registry, system whois, exit list. The text section
    // lists them in the same order.
    last.sources = sources_value(database_sources_value({db}, NOW),
                                 registry_source_value(false, RegistryFailure::SpecialPurpose,
                                                       "private-use network", AnswerOrigin{}),
                                 whois_source_value(true, true, "2026-01-01T00:00:09Z", "text"),
                                 ValueTree{{"file", "tor_exit_nodes.txt"},
                                           {"path", "/a/tor_exit_nodes.txt"},
                                           {"entries", 2},
                                           {"date", "2025-12-31T10:00:00Z"}});
    const ValueTree report = build_report_record("10.0.0.1", "2026-01-01T01:00:00", last);
    // The record keeps its keys in the order they were added, so the first and last key can be
    // checked by position.
    EXPECT_EQ(report.items().begin().key(), "app");
    EXPECT_EQ((--report.end()).key(), "sources");
    const std::string text = _human_report(report);
    // Takes everything from the heading to the end of the text, so the exact comparison also
    // proves that no section follows. If the heading were absent, substr would throw and the test
    // would fail.
    const std::string section = text.substr(text.find("[SOURCES]\n"));
    EXPECT_EQ(section,
              "[SOURCES]\n"
              "Database City: /db/City.mmdb (type GeoLite2-City, built 2025-12-30, 2 days old)\n"
              "  SHA-256 " +
                  std::string(64, 'b') +
                  "\n"
                  "Registry:     special-purpose\n"
                  "  special-purpose: private-use network\n"
                  "System whois: answered at 2026-01-01T00:00:09Z\n"
                  "Exit list:    /a/tor_exit_nodes.txt, 2 entries, dated 2025-12-31T10:00:00Z\n");
    // Without sources the record and the text are as before.
    const ValueTree plain = build_report_record("10.0.0.1", "x", LastResults{});
    // The key is left out altogether when there are no sources, not written as an empty object, so
    // a record without them keeps its former shape.
    EXPECT_FALSE(plain.contains("sources"));
    EXPECT_EQ(_human_report(plain).find("[SOURCES]"), std::string::npos);
}

}  // namespace
}  // namespace tarvelin
