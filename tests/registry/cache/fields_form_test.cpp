// The stored form of a row's fields: every field comes back as written, a damaged form reads as
// nothing (the body is then decoded again), and the summary made of fields gives them back.
#include "registry/cache/fields_form.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tarvelin::testing {
namespace {

const RegistryFields KINDS[] = {
    {},
    {64500, "EXAMPLE-AS, ZZ", "ZZ", "DE", "23.10.0.0/24"},
    {std::nullopt, "", "", "", "2001:db8::/32"},
    {-1, "name; with 12:colons;", "US", "", ""},
    {4200000000, std::string("\xff\xfe bytes\0kept", 13), "", "NL", "10.0.0.0/8"},
    {std::numeric_limits<std::int64_t>::max(), "", "", "", ""},  // the ends of the number's range
    {std::numeric_limits<std::int64_t>::min(), "", "", "", ""},
    {0, "", "", "", ""},
};

TEST(FieldsForm, EveryFieldComesBackAsWritten) {
    for (const RegistryFields& f : KINDS) {
        const std::string form = fields_form(f);
        SCOPED_TRACE(form);
        const auto back = fields_from_form(form);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, f);
    }
}

// A list read decodes each form into the one value of the answer it builds: nothing of the
// fields read before it stays.
TEST(FieldsForm, ReadIntoAFieldsValueLeavesNothingOfItsFormerFields) {
    for (const RegistryFields& before : KINDS) {
        for (const RegistryFields& f : KINDS) {
            RegistryFields out = before;
            ASSERT_TRUE(read_fields_form(fields_form(f), out));
            EXPECT_EQ(out, f) << fields_form(before) << " then " << fields_form(f);
        }
    }
}

TEST(FieldsForm, DamagedFormReadsAsNothing) {
    const std::string good = fields_form(KINDS[1]);
    ASSERT_TRUE(fields_from_form(good));
    const std::string damaged[] = {
        "",
        "64500",                          // no separator
        good.substr(0, good.size() - 1),  // cut short
        good + "x",                       // more than the fields
        "6450x;0:0:0:0:",                 // not a number
        "64500;0:0:0:",                   // a text missing
        "64500;99:ab0:0:0:",              // a length past the end
        "64500;-1:0:0:0:",                // a length that is no length
        "99999999999999999999;0:0:0:0:",  // past the range of an AS number
        "9223372036854775808;0:0:0:0:",   // one past the largest
        "-9223372036854775809;0:0:0:0:",  // one past the smallest
        "+5;0:0:0:0:",                    // a sign the form never writes
        "-;0:0:0:0:",                     // a sign alone
        "5;18446744073709551616:0:0:0:",  // a length past any size
        "5;:0:0:0:",                      // a length missing
    };
    for (const std::string& form : damaged) EXPECT_FALSE(fields_from_form(form)) << form;
}

TEST(FieldsSummary, GivesItsFieldsBack) {
    for (const RegistryFields& f : KINDS) {
        SCOPED_TRACE(fields_form(f));
        EXPECT_EQ(registry_fields(fields_summary(f)), f);
    }
}

TEST(FieldsForm, KeptFieldsAreThoseOfTheSummaryWithoutControlCharacters) {
    ValueTree summary = {
        {"query",
         {{"asn", "64500"}, {"asn_description", "EXAMPLE\x07-AS"}, {"asn_country_code", " zz "}}},
        {"nets", ValueTree::array({{{"country", "de\x1b"}}})},
        {"best_cidr", "23.10.0.0/24"}};
    const RegistryFields kept = kept_fields(summary);
    EXPECT_EQ(kept.asn, 64500);
    EXPECT_EQ(kept.asn_description, "EXAMPLE-AS");
    EXPECT_EQ(kept.asn_country, "ZZ");
    EXPECT_EQ(kept.rir_country, "DE");
    EXPECT_EQ(kept.best_cidr, "23.10.0.0/24");
    EXPECT_EQ(summary["query"]["asn_description"], "EXAMPLE\x07-AS")
        << "the summary itself is left as it is";
}

}  // namespace
}  // namespace tarvelin::testing
