// The five extractors of the interpretation layer, each with its precedence rules and with
// records whose values are of unexpected kinds.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "analysis_engine/analysis_engine.h"

namespace tarvelin {
namespace {

ValueTree json(const char* text) {
    return ValueTree::parse(text);
}

// Shared by the three country tests: one JSON record and the trimmed, upper-cased code expected
// from it, empty when there is none.
struct TextCase {
    const char* name;
    const char* record;
    std::string expected;
};

// The presence of the "city" key decides, not its value. With {"city": null, "country":
// {"country_iso": "DE"}} the result is empty, not DE, because "country" is read only when "city"
// is absent.
TEST(AnalysisExtractors, GeoCountryPrefersThePresenceOfTheCityEntry) {
    // Upper-casing covers more than ASCII: the dotless i (U+0131) in the "full upper-casing" case
    // becomes a plain I, which gives IT. A number is not turned into text, so 49 gives an empty
    // code.
    const std::vector<TextCase> cases = {
        {"null record", "null", ""},
        {"empty record", "{}", ""},
        {"no country entry", R"({"ip": "192.0.2.1"})", ""},
        {"city wins", R"({"city": {"country_iso": "US"}, "country": {"country_iso": "DE"}})", "US"},
        {"null city country ends the search",
         R"({"city": {"country_iso": null}, "country": {"country_iso": "DE"}})", ""},
        {"empty city country ends the search",
         R"({"city": {"country_iso": ""}, "country": {"country_iso": "DE"}})", ""},
        {"null city entry ends the search", R"({"city": null, "country": {"country_iso": "DE"}})",
         ""},
        {"city of another kind ends the search",
         R"({"city": "Berlin", "country": {"country_iso": "DE"}})", ""},
        {"country database only", R"({"country": {"country_iso": "fr"}})", "FR"},
        {"trimmed and upper-cased", R"({"city": {"country_iso": "  de\t"}})", "DE"},
        {"Unicode blanks trimmed", "{\"city\": {\"country_iso\": \"\\u00a0gb\\u3000\"}}", "GB"},
        {"full upper-casing", "{\"city\": {\"country_iso\": \"\\u0131t\"}}", "IT"},
        {"number as country", R"({"city": {"country_iso": 49}})", ""},
        {"record of another kind", R"(["DE"])", ""},
    };
    // EXPECT rather than ASSERT, so one failing record does not hide the results of those after
    // it; the name tells them apart.
    for (const TextCase& c : cases) {
        EXPECT_EQ(AnalysisEngine::_get_geo_country(json(c.record)), c.expected) << c.name;
    }
}

// Only query.asn_country_code is read, and a query or code of another kind counts as absent. The
// result can be longer than the input: one sharp s gives the two letters SS, so the length must
// not be taken from the source text.
TEST(AnalysisExtractors, AsnCountryComesFromTheQuery) {
    const std::vector<TextCase> cases = {
        {"null record", "null", ""},
        {"no query", R"({"nets": []})", ""},
        {"null query", R"({"query": null})", ""},
        {"query of another kind", R"({"query": "192.0.2.1"})", ""},
        {"null code", R"({"query": {"asn_country_code": null}})", ""},
        {"code", R"({"query": {"asn_country_code": " us "}})", "US"},
        {"sharp s upper-cases to two letters", "{\"query\": {\"asn_country_code\": \"\\u00df\"}}",
         "SS"},
        {"code of another kind", R"({"query": {"asn_country_code": ["US"]}})", ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(AnalysisEngine::_get_asn_country(json(c.record)), c.expected) << c.name;
    }
}

// The nets are tried in order, and one counts only if its country is text that is not blank after
// trimming. In the "first named wins" case null is passed over, " us " gives US and GB is not
// reached. An element that is no object is skipped without ending the search, but "nets" has to be
// an array: an object with a country of its own gives nothing.
TEST(AnalysisExtractors, RirCountryIsTheFirstNetThatNamesOne) {
    const std::vector<TextCase> cases = {
        {"null record", "null", ""},
        {"no nets", R"({"query": {}})", ""},
        {"empty nets", R"({"nets": []})", ""},
        {"nets of another kind", R"({"nets": {"country": "US"}})", ""},
        {"first named wins",
         R"({"nets": [{"country": null}, {"country": " us "}, {"country": "GB"}]})", "US"},
        {"blank country skipped", R"({"nets": [{"country": "   "}, {"country": "se"}]})", "SE"},
        {"nets without countries", R"({"nets": [{"name": "A"}, {"country": ""}]})", ""},
        {"elements of other kinds skipped", R"({"nets": [5, "US", null, [], {"country": "gb"}]})",
         "GB"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(AnalysisEngine::_get_rir_country(json(c.record)), c.expected) << c.name;
    }
}

// Text is trimmed, Unicode blanks included, and must then be one optional sign and decimal digits,
// of other scripts too: five Arabic-Indic digits give 15169. Inner blanks, underscores, an "AS"
// prefix, a fraction or a second sign reject the whole text instead of yielding its leading
// digits. Among JSON values only integers count, so 15169.0 and true give no number.
TEST(AnalysisExtractors, AsnReadsIntegersAndDecimalTextOnly) {
    struct Case {
        const char* record;
        // An optional and not a reserved value, because -1 and both ends of the 64-bit range are
        // valid results.
        std::optional<std::int64_t> expected;
    };
    // The limits are those of std::int64_t: 9223372036854775807 is read, while one more, or the
    // unsigned 18446744073709551615, gives nullopt rather than a wrapped negative number.
    const std::vector<Case> cases = {
        {R"({"query": {"asn": 15169}})", 15169},
        {R"({"query": {"asn": "15169"}})", 15169},
        {R"({"query": {"asn": " 15169 "}})", 15169},
        {"{\"query\": {\"asn\": \"\\u00a015169\\n\"}}", 15169},
        {R"({"query": {"asn": "+15169"}})", 15169},
        {R"({"query": {"asn": "0015169"}})", 15169},
        {R"({"query": {"asn": "-1"}})", -1},
        {R"({"query": {"asn": "4200000000"}})", 4200000000},
        {"{\"query\": {\"asn\": \"\\u0661\\u0665\\u0661\\u0666\\u0669\"}}", 15169},  // Arabic-Indic
        {R"({"query": {"asn": "9223372036854775807"}})", 9223372036854775807},
        {R"({"query": {"asn": "-9223372036854775808"}})", std::numeric_limits<std::int64_t>::min()},
        {R"({"query": {"asn": "9223372036854775808"}})", std::nullopt},
        {R"({"query": {"asn": 18446744073709551615}})", std::nullopt},
        {R"({"query": {"asn": "AS15169"}})", std::nullopt},
        {R"({"query": {"asn": "15169.0"}})", std::nullopt},
        {R"({"query": {"asn": "15 169"}})", std::nullopt},
        {R"({"query": {"asn": "1_5169"}})", std::nullopt},
        {R"({"query": {"asn": ""}})", std::nullopt},
        {R"({"query": {"asn": " "}})", std::nullopt},
        {R"({"query": {"asn": "+"}})", std::nullopt},
        {R"({"query": {"asn": "--1"}})", std::nullopt},
        {"{\"query\": {\"asn\": \"\\u00b9\"}}",
         std::nullopt},  // superscript one is no decimal digit
        {R"({"query": {"asn": 15169.0}})", std::nullopt},
        {R"({"query": {"asn": true}})", std::nullopt},
        {R"({"query": {"asn": null}})", std::nullopt},
        {R"({"query": {}})", std::nullopt},
        {R"({"query": null})", std::nullopt},
        {R"({})", std::nullopt},
        {"null", std::nullopt},
    };
    // These cases have no name, so the record text identifies a failure.
    for (const Case& c : cases)
        EXPECT_EQ(AnalysisEngine::_get_asn(json(c.record)), c.expected) << c.record;
    // Built directly because a lone 0xFF byte cannot stand in valid JSON text. The digits before
    // that byte must not be taken as 15169.
    EXPECT_EQ(AnalysisEngine::_get_asn(ValueTree{{"query", {{"asn", "15169\xFF"}}}}), std::nullopt);
}

// The two-argument form asks the registry first, and there a missing or null number lets the
// search go on. The geo record follows another rule: once its "asn" entry is present it decides,
// so {"asn": null} next to city traits with 7 gives nullopt and not 7.
TEST(AnalysisExtractors, AsNumberPrefersRegistryThenGeoIpAsnThenCityTraits) {
    struct Case {
        const char* name;
        const char* geo;
        const char* rdap;
        std::optional<std::int64_t> expected;
    };
    // Both geo sources carry a number, and a different one, so the result shows which source
    // answered: 15169 the registry, 35994 the ASN entry, 7 the city traits.
    const char* geo_both =
        R"({"city": {"traits": {"autonomous_system_number": 7}}, "asn": {"asn": 35994}})";
    const std::vector<Case> cases = {
        {"registry wins", geo_both, R"({"query": {"asn": "15169"}})", 15169},
        {"no registry answer: the ASN database", geo_both, "{}", 35994},
        {"registry without a number falls through", geo_both, R"({"query": {"asn": null}})", 35994},
        {"ASN database number as text", R"({"asn": {"asn": "35994"}})", "{}", 35994},
        {"ASN answer without a number ends the search",
         R"({"city": {"traits": {"autonomous_system_number": 7}}, "asn": {"asn": null}})", "{}",
         std::nullopt},
        {"city traits last", R"({"city": {"traits": {"autonomous_system_number": 7}}})", "{}", 7},
        {"geo record with an error only", R"({"error": "not found"})", "{}", std::nullopt},
        {"nothing", "null", "null", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnalysisEngine::_get_asn(json(c.geo), json(c.rdap)), c.expected) << c.name;
}

// The search order is that of the AS number, but the registry's description counts only if it is
// non-empty text; null, "" and the number 15169 all fall through to the geo record. The text found
// is returned as it is: " GOOGLE, US " keeps its blanks, unlike the country codes, which are
// trimmed.
TEST(AnalysisExtractors, AsnOrgPrefersRegistryThenGeoIpAsnThenCityTraits) {
    struct Case {
        const char* name;
        const char* geo;
        const char* rdap;
        std::string expected;
    };
    // A different name in each source, so that the expected text tells which one was used.
    const char* geo_both =
        R"({"city": {"traits": {"autonomous_system_organization": "City Org"}},
            "asn": {"asn": 1, "org": "Asn Org"}})";
    // The org is present but null while the city traits hold a name: "City Org" must not come
    // back, since the "asn" entry has already ended the search.
    const char* geo_null_asn_org =
        R"({"city": {"traits": {"autonomous_system_organization": "City Org"}},
            "asn": {"asn": 1, "org": null}})";
    // An "asn" entry that is no object, such as "AS1", ends the search just as a null org does.
    // Null or wrongly typed traits give an empty name, and so do two null records.
    const std::vector<Case> cases = {
        {"registry wins, unchanged", geo_both, R"({"query": {"asn_description": " GOOGLE, US "}})",
         " GOOGLE, US "},
        {"empty description falls through", geo_both, R"({"query": {"asn_description": ""}})",
         "Asn Org"},
        {"null org ends the search", geo_null_asn_org, R"({"query": {"asn_description": null}})",
         ""},
        {"asn entry of another kind ends the search",
         R"({"city": {"traits": {"autonomous_system_organization": "City Org"}}, "asn": "AS1"})",
         "{}", ""},
        {"city traits last",
         R"({"city": {"traits": {"autonomous_system_organization": "City Org"}}})", "{}",
         "City Org"},
        {"null traits", R"({"city": {"traits": null}})", "{}", ""},
        {"traits of another kind", R"({"city": {"traits": "x"}})", "{}", ""},
        {"description of another kind falls through", geo_both,
         R"({"query": {"asn_description": 15169}})", "Asn Org"},
        {"country entry has no organisation", R"({"country": {"country_iso": "DE"}})", "{}", ""},
        {"nothing", "null", "null", ""},
        {"registry alone", "{}", R"({"query": {"asn_description": "Example"}})", "Example"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnalysisEngine::_get_asn_org(json(c.geo), json(c.rdap)), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tarvelin
