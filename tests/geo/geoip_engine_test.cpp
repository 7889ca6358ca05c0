// Lookups of GeoIPEngine against the shared test databases and databases written at test time.
#include "geo/geoip_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/utf8.h"
#include "geo/geo_test_support.h"

namespace tarvelin {
namespace {

using geo_test::custom_db;
using geo_test::keys_of;
using geo_test::mmdb;

// Turns expected text into a tree, so that line breaks and indentation in the raw strings below
// vanish when expect_same dumps both sides. Values and key order are what remain to compare.
ValueTree json(const char* text) {
    return ValueTree::parse(text);
}

// Key order matters in the record, so records are compared by their text.
void expect_same(const ValueTree& actual, const ValueTree& expected) {
    EXPECT_EQ(actual.dump(), expected.dump());
}

// Builds a fresh engine for one lookup, so no case sees the databases of another. An empty path
// leaves its slot closed. A reload failure is recorded without stopping, so the lookup still runs
// and the caller's checks show what it gave. The engine is gone when the caller reads the result,
// so the result has to own its data.
GeoIPResult lookup_with(const std::string& city, const std::string& country, const std::string& asn,
                        const std::string& ip) {
    GeoIPEngine engine;
    const auto failure = engine.set_paths(city, country, asn);
    EXPECT_EQ(failure, std::nullopt);
    return engine.lookup(ip);
}

TEST(GeoIPEngine, BeforeAnyReloadNothingIsOpen) {
    GeoIPEngine engine;
    EXPECT_EQ(engine.city_path(), "");
    EXPECT_EQ(engine.country_path(), "");
    EXPECT_EQ(engine.asn_path(), "");
    // A valid address with no database open is reported through ok and error, not by an exception.
    // The record still carries the address, but no error key for a slot, because no slot was
    // asked.
    const GeoIPResult r = engine.lookup("81.2.69.160");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "No GeoIP databases loaded (City/Country/ASN).");
    expect_same(r.details, json(R"({"ip":"81.2.69.160"})"));
    expect_same(engine.metadata(), ValueTree::object());
}

// ---- The City object ----

struct CityCase {
    const char* name;
    // A function rather than a path, so the path is worked out inside the running test. GoogleTest
    // evaluates the parameter list while it registers tests. Calling custom_db there would run the
    // Perl script even when tests are just being listed, and its exception would not be tied to
    // one test.
    std::function<std::string()> db;
    const char* ip;
    // A borrowed pointer: the cases take it from the namespace-scope strings below, which live
    // until the program ends. A temporary string's c_str() would dangle by the time the test runs.
    const char* expected;  // the City object
};

// GoogleTest finds this by the type of its argument and uses it in failure messages. Without it a
// case would be printed as the raw bytes of the struct.
void PrintTo(const CityCase& c, std::ostream* os) {
    *os << c.name;
}

class GeoIPCityObject : public testing::TestWithParam<CityCase> {};

TEST_P(GeoIPCityObject, HoldsEveryKeyInOrderFromTheEntry) {
    const CityCase& c = GetParam();
    // With the City slot alone in use, the exact key list below also proves that closed slots add
    // neither an object nor an error key.
    const GeoIPResult r = lookup_with(c.db(), "", "", c.ip);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(keys_of(r.details), (std::vector<std::string>{"ip", "city"}));
    expect_same(r.details["city"], json(c.expected));
}

// A fragment without outer braces, holding the traits of an entry that has none: flags fall back
// to false and the two AS fields to null.
const char* NO_TRAITS = R"("traits":{"is_anonymous_proxy":false,"is_satellite_provider":false,
    "is_legitimate_proxy":false,"autonomous_system_number":null,
    "autonomous_system_organization":null})";

// Completes an object whose last closing brace was left off: a head of {"country":null becomes
// {"country":null,"traits":{...}}. The traits have to come last, because the comparison is
// sensitive to key order. A head that already ends with its final brace would give text that does
// not parse.
std::string with_no_traits(const std::string& head) {
    return head + "," + NO_TRAITS + "}";
}

// A field without a value keeps its key and reads null, as postal does here, so the object has the
// same shape for each address.
const std::string LONDON = with_no_traits(R"({"country":"United Kingdom","country_iso":"GB",
    "subdivision":"England","subdivision_iso":"ENG","city":"London","postal":null,
    "location":{"latitude":51.5142,"longitude":-0.0931,"time_zone":"Europe/London",
    "accuracy_radius_km":100})");
// The subdivision and its code both come from the last element of the list, the most specific one.
// Taking the first would give a broader region in both fields.
const std::string BOXFORD = with_no_traits(R"({"country":"United Kingdom","country_iso":"GB",
    "subdivision":"West Berkshire","subdivision_iso":"WBK","city":"Boxford","postal":"OX1",
    "location":{"latitude":51.75,"longitude":-1.25,"time_zone":"Europe/London",
    "accuracy_radius_km":100})");
// The names stand here as plain UTF-8 characters, so this source file has to stay in UTF-8 for the
// comparison to hold.
const std::string LINKOPING = with_no_traits(R"({"country":"Sweden","country_iso":"SE",
    "subdivision":"Östergötland County","subdivision_iso":"E","city":"Linköping",
    "postal":null,"location":{"latitude":58.4167,"longitude":15.6167,
    "time_zone":"Europe/Stockholm","accuracy_radius_km":76})");
// Coordinates and time zone are filled although city and subdivision are null: the location does
// not depend on a city being named.
const std::string TOKYO_V6 = with_no_traits(R"({"country":"Japan","country_iso":"JP",
    "subdivision":null,"subdivision_iso":null,"city":null,"postal":null,
    "location":{"latitude":35.68536,"longitude":139.75309,"time_zone":"Asia/Tokyo",
    "accuracy_radius_km":100})");
// The entry holds only traits.is_anycast: every field null, every flag false.
const std::string ANYCAST_ONLY = with_no_traits(R"({"country":null,"country_iso":null,
    "subdivision":null,"subdivision_iso":null,"city":null,"postal":null,
    "location":{"latitude":null,"longitude":null,"time_zone":null,"accuracy_radius_km":null})");
// Spelled out in full because one flag is true, which with_no_traits cannot express. With a single
// flag set, a mix-up between the flags would show.
const std::string LEGACY_PROXY = R"({"country":"Bhutan","country_iso":"BT",
    "subdivision":null,"subdivision_iso":null,"city":null,"postal":null,
    "location":{"latitude":27.5,"longitude":90.5,"time_zone":"Asia/Thimphu",
    "accuracy_radius_km":534},"traits":{"is_anonymous_proxy":true,
    "is_satellite_provider":false,"is_legitimate_proxy":false,
    "autonomous_system_number":null,"autonomous_system_organization":null}})";
// No trait has its fallback value here, so one that is dropped or left at its default shows up.
// Three true flags cannot reveal a swap among themselves. LEGACY_PROXY and EMPTY_SUBDIVISIONS
// cover that, as each sets a different single flag.
const std::string EVERY_TRAIT = R"({"country":"United States","country_iso":"US",
    "subdivision":"Capitol District","subdivision_iso":"CAP","city":"Springfield",
    "postal":"62701","location":{"latitude":39.7817,"longitude":-89.6501,
    "time_zone":"America/Chicago","accuracy_radius_km":20},"traits":{
    "is_anonymous_proxy":true,"is_satellite_provider":true,"is_legitimate_proxy":true,
    "autonomous_system_number":64500,"autonomous_system_organization":"Example Transit"}})";
// No subdivisions, traits, location or postal code; the country has no English name.
const std::string SPARSE = with_no_traits(R"({"country":null,"country_iso":"DE",
    "subdivision":null,"subdivision_iso":null,"city":null,"postal":null,
    "location":{"latitude":null,"longitude":null,"time_zone":null,"accuracy_radius_km":null})");
// A list that is present but empty has no last element to take, and must give the same two nulls
// as a missing list. The legitimate proxy flag is the one set alone here.
const std::string EMPTY_SUBDIVISIONS = R"({"country":"France","country_iso":"FR",
    "subdivision":null,"subdivision_iso":null,"city":null,"postal":null,
    "location":{"latitude":null,"longitude":null,"time_zone":null,"accuracy_radius_km":null},
    "traits":{"is_anonymous_proxy":false,"is_satellite_provider":false,
    "is_legitimate_proxy":true,"autonomous_system_number":null,
    "autonomous_system_organization":null}})";
// Only registered_country, which never stands in for country; a name of invalid UTF-8.
const std::string REGISTERED_ONLY = with_no_traits(R"({"country":null,"country_iso":null,
    "subdivision":null,"subdivision_iso":null,
    "city":"Bad\ufffd(\ufffd\ufffdna\ufffdme!\ufffd","postal":null,
    "location":{"latitude":null,"longitude":null,"time_zone":null,"accuracy_radius_km":null})");
// JSON has no way to write NaN or infinity, so such a coordinate becomes null. The radius of 5
// beside it survives: one unusable value does not discard the rest of the location.
const std::string NON_FINITE = with_no_traits(R"({"country":"Netherlands","country_iso":"NL",
    "subdivision":null,"subdivision_iso":null,"city":null,"postal":null,
    "location":{"latitude":null,"longitude":null,"time_zone":null,"accuracy_radius_km":5})");
// Values of other types: an integer stands in for a coordinate, nothing else does; a number
// is no flag; a key asked of an array, or an index asked of a map, reads as absent.
const std::string WRONG_TYPES = R"({"country":"United States","country_iso":null,
    "subdivision":null,"subdivision_iso":null,"city":null,"postal":null,
    "location":{"latitude":null,"longitude":42.0,"time_zone":null,"accuracy_radius_km":null},
    "traits":{"is_anonymous_proxy":false,"is_satellite_provider":false,
    "is_legitimate_proxy":false,"autonomous_system_number":null,
    "autonomous_system_organization":null}})";

// The first macro argument is empty, so the test names get no prefix. The lambda at the end
// appends the case name, as in HoldsEveryKeyInOrderFromTheEntry/London. GoogleTest therefore needs
// names that are unique within the suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    , GeoIPCityObject,
    testing::Values(CityCase{"London", [] { return mmdb("GeoLite2-City-Test.mmdb"); },
                             "81.2.69.160", LONDON.c_str()},
                    CityCase{"LastOfTwoSubdivisions", [] { return mmdb("GeoIP2-City-Test.mmdb"); },
                             "2.125.160.216", BOXFORD.c_str()},
                    CityCase{"NonAsciiNames", [] { return mmdb("GeoIP2-City-Test.mmdb"); },
                             "89.160.20.130", LINKOPING.c_str()},
                    CityCase{"IPv6WithoutCity", [] { return mmdb("GeoLite2-City-Test.mmdb"); },
                             "2001:218::1", TOKYO_V6.c_str()},
                    CityCase{"EntryWithoutAnyField", [] { return mmdb("GeoIP2-City-Test.mmdb"); },
                             "214.1.1.1", ANYCAST_ONLY.c_str()},
                    CityCase{"LegacyProxyTrait",
                             [] { return mmdb("legacy-2025-02/GeoLite2-City-Test.mmdb"); },
                             "67.43.156.1", LEGACY_PROXY.c_str()},
                    CityCase{"EveryTraitAndThreeSubdivisions",
                             [] { return custom_db("city-custom.mmdb"); }, "203.0.113.7",
                             EVERY_TRAIT.c_str()},
                    CityCase{"SparseEntry", [] { return custom_db("city-custom.mmdb"); },
                             "198.51.100.7", SPARSE.c_str()},
                    CityCase{"EmptySubdivisionList", [] { return custom_db("city-custom.mmdb"); },
                             "198.51.100.200", EMPTY_SUBDIVISIONS.c_str()},
                    CityCase{"RegisteredCountryOnlyAndInvalidUtf8",
                             [] { return custom_db("city-custom.mmdb"); }, "192.0.2.1",
                             REGISTERED_ONLY.c_str()},
                    CityCase{"NonFiniteCoordinates", [] { return custom_db("city-custom.mmdb"); },
                             "2001:db8::1", NON_FINITE.c_str()},
                    CityCase{"ValuesOfOtherTypes", [] { return custom_db("city-wrongtypes.mmdb"); },
                             "203.0.113.7", WRONG_TYPES.c_str()}),
    [](const testing::TestParamInfo<CityCase>& info) { return std::string(info.param.name); });

// Uses the entry behind REGISTERED_ONLY, whose expected city shows U+FFFD in place of the bad
// bytes. That case compares the exact text; this one states the general rule, that the string is
// valid UTF-8 and the record can be written out.
TEST(GeoIPEngine, NamesFromTheDatabaseAreAlwaysValidUtf8) {
    const GeoIPResult r = lookup_with(custom_db("city-custom.mmdb"), "", "", "192.0.2.1");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(is_valid_utf8(r.details["city"]["city"].get<std::string>()));
    EXPECT_NO_THROW((void)r.details.dump());
}

// ---- Which databases answer ----

TEST(GeoIPEngine, CountryIsNotReadWhenTheCityDatabaseAnswers) {
    // 214.1.1.1 is an entry of every field null in the City database and a traits-only entry
    // in the Country database: the City answer wins even so.
    const GeoIPResult r = lookup_with(mmdb("GeoIP2-City-Test.mmdb"),
                                      mmdb("GeoIP2-Country-Test.mmdb"), "", "214.1.1.1");
    ASSERT_TRUE(r.ok);
    // The exact list matters more than the presence of city: neither country nor country_error may
    // appear, even though the Country slot is open.
    EXPECT_EQ(keys_of(r.details), (std::vector<std::string>{"ip", "city"}));
}

// A miss in the City database is kept as city_error and the Country database is asked next. The
// lookup as a whole still succeeds, and the error key stands before the object that replaced the
// City answer.
TEST(GeoIPEngine, CountryAnswersWhenTheCityDatabaseLacksTheAddress) {
    const GeoIPResult r = lookup_with(mmdb("GeoLite2-City-Test.mmdb"),
                                      mmdb("GeoLite2-Country-Test.mmdb"), "", "50.114.0.1");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(keys_of(r.details), (std::vector<std::string>{"ip", "city_error", "country"}));
    EXPECT_EQ(r.details["city_error"], "The address 50.114.0.1 is not in the City database.");
    expect_same(r.details["country"], json(R"({"country":"United States","country_iso":"US",
        "traits":{"is_anonymous_proxy":false,"is_satellite_provider":false}})"));
}

// Damaged data leads to the same fallback as a missing address. The file opens without failure, as
// lookup_with checks, so the damage is met at the lookup and must stay confined to the City slot.
TEST(GeoIPEngine, CountryAnswersWhenTheCityDataIsDamaged) {
    const GeoIPResult r = lookup_with(mmdb("GeoIP2-City-Test-Broken-Double-Format.mmdb"),
                                      mmdb("GeoLite2-Country-Test.mmdb"), "", "81.2.69.160");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(keys_of(r.details), (std::vector<std::string>{"ip", "city_error", "country"}));
    EXPECT_NE(r.details["city_error"].get<std::string>().find("bad data"), std::string::npos)
        << r.details["city_error"];
    EXPECT_EQ(r.details["country"]["country_iso"], "GB");
}

// Success does not mean that something was found. With at least one database open, misses go into
// the error keys while ok stays true and error stays empty. Here City misses first, then Country
// is tried and misses too, and ASN is asked independently of both.
TEST(GeoIPEngine, PrivateAddressGivesErrorKeysAndStillSucceeds) {
    const GeoIPResult r =
        lookup_with(mmdb("GeoLite2-City-Test.mmdb"), mmdb("GeoLite2-Country-Test.mmdb"),
                    mmdb("GeoLite2-ASN-Test.mmdb"), "10.0.0.1");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, "");
    expect_same(r.details, json(R"({"ip":"10.0.0.1",
        "city_error":"The address 10.0.0.1 is not in the City database.",
        "country_error":"The address 10.0.0.1 is not in the Country database.",
        "asn_error":"The address 10.0.0.1 is not in the ASN database."})"));
}

struct CountryCase {
    const char* name;
    // A bare file name that the test passes through mmdb, so these cases can use the shared
    // databases but not those from custom_db. A plain pointer is enough because the path is built
    // in the test body.
    const char* db;
    const char* ip;
    const char* expected;
};

void PrintTo(const CountryCase& c, std::ostream* os) {
    *os << c.name;
}

class GeoIPCountryObject : public testing::TestWithParam<CountryCase> {};

// The Country object has a smaller traits part than the City object: two flags, with no legitimate
// proxy flag and no AS fields. The exact comparison fails if one of those slips in.
TEST_P(GeoIPCountryObject, HoldsCountryAndTwoFlags) {
    const CountryCase& c = GetParam();
    const GeoIPResult r = lookup_with("", mmdb(c.db), "", c.ip);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(keys_of(r.details), (std::vector<std::string>{"ip", "country"}));
    expect_same(r.details["country"], json(c.expected));
}

// SatelliteOnly shows that a flag is still read when the entry yields no country, and BothFlags
// that the two flags can be true together.
INSTANTIATE_TEST_SUITE_P(
    , GeoIPCountryObject,
    testing::Values(CountryCase{"Japan", "GeoLite2-Country-Test.mmdb", "2001:218::1",
                                R"({"country":"Japan","country_iso":"JP","traits":{
                        "is_anonymous_proxy":false,"is_satellite_provider":false}})"},
                    CountryCase{"BothFlags", "legacy-2025-02/GeoIP2-Country-Test.mmdb",
                                "74.209.24.1",
                                R"({"country":"United States","country_iso":"US","traits":{
                        "is_anonymous_proxy":true,"is_satellite_provider":true}})"},
                    CountryCase{"SatelliteOnly", "legacy-2025-02/GeoIP2-Country-Test.mmdb",
                                "212.47.235.82",
                                R"({"country":null,"country_iso":null,"traits":{
                        "is_anonymous_proxy":false,"is_satellite_provider":true}})"}),
    [](const testing::TestParamInfo<CountryCase>& info) { return std::string(info.param.name); });

// ---- The ASN object ----

struct AsnCase {
    const char* name;
    // Returns a full path, because the cases draw on both the shared and the generated databases.
    // It is called in the test body, so the generated ones are not written while tests are being
    // registered.
    std::function<std::string()> db;
    const char* ip;
    const char* expected;
};

void PrintTo(const AsnCase& c, std::ostream* os) {
    *os << c.name;
}

class GeoIPAsnObject : public testing::TestWithParam<AsnCase> {};

TEST_P(GeoIPAsnObject, HoldsNumberOrganisationAndMatchedNetwork) {
    const AsnCase& c = GetParam();
    const GeoIPResult r = lookup_with("", "", c.db(), c.ip);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(keys_of(r.details), (std::vector<std::string>{"ip", "asn"}));
    expect_same(r.details["asn"], json(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    , GeoIPAsnObject,
    testing::Values(
        // IPv4 under an IPv6 root: the library's prefix of 107 is /11 within IPv4.
        AsnCase{"IPv4UnderIPv6Root", [] { return mmdb("GeoLite2-ASN-Test.mmdb"); }, "1.128.0.1",
                R"({"asn":1221,"org":"Telstra Pty Ltd","network":"1.128.0.0/11"})"},
        AsnCase{"NoOrganisation", [] { return mmdb("GeoLite2-ASN-Test.mmdb"); }, "12.81.96.1",
                R"({"asn":7018,"org":null,"network":"12.81.96.0/19"})"},
        AsnCase{"HostBitsCleared", [] { return mmdb("GeoLite2-ASN-Test.mmdb"); }, "38.108.80.30",
                R"({"asn":174,"org":"Cogent Communications","network":"38.0.0.0/8"})"},
        AsnCase{"IPv6", [] { return mmdb("GeoLite2-ASN-Test.mmdb"); }, "2a02:a440::1",
                R"({"asn":8737,"org":"Koninklijke KPN N.V.","network":"2a02:a440::/26"})"},
        AsnCase{"IPv6Prefix24", [] { return mmdb("GeoLite2-ASN-Test.mmdb"); }, "2600:7000:1234::1",
                R"({"asn":6939,"org":"Hurricane Electric, Inc.","network":"2600:7000::/24"})"},
        // An IPv4 search tree counts the prefix within 32 bits already.
        AsnCase{"IPv4Tree", [] { return custom_db("asn-ipv4.mmdb"); }, "203.0.113.77",
                R"({"asn":64512,"org":"Small Number","network":"203.0.113.0/24"})"},
        AsnCase{"NumberTooLargeIsNull", [] { return custom_db("asn-ipv4.mmdb"); }, "198.51.101.9",
                R"({"asn":null,"org":"Too Large","network":"198.51.100.0/23"})"},
        AsnCase{"SingleAddressNetwork", [] { return custom_db("ipinfo-asn-texts.mmdb"); },
                "10.0.7.7", R"({"asn":64501,"org":"Single Address","network":"10.0.7.7/32"})"},
        // An IPv4-mapped address is looked up as the IPv4 address: the network is IPv4 too.
        AsnCase{"IPv4MappedIPv6", [] { return mmdb("GeoLite2-ASN-Test.mmdb"); }, "::ffff:1.128.0.1",
                R"({"asn":1221,"org":"Telstra Pty Ltd","network":"1.128.0.0/11"})"},
        AsnCase{"ValuesOfOtherTypes", [] { return custom_db("asn-wrongtypes.mmdb"); },
                "203.0.113.7", R"({"asn":null,"org":null,"network":"203.0.113.0/24"})"}),
    [](const testing::TestParamInfo<AsnCase>& info) { return std::string(info.param.name); });

// One open slot of any kind is enough for ok, even when it has no entry for the address. The City
// and Country slots are closed here and so leave no error keys.
TEST(GeoIPEngine, OnlyAsnOpenIsEnoughForASuccessfulLookup) {
    const GeoIPResult r = lookup_with("", "", mmdb("GeoLite2-ASN-Test.mmdb"), "8.8.8.8");
    EXPECT_TRUE(r.ok);
    expect_same(r.details, json(R"({"ip":"8.8.8.8",
        "asn_error":"The address 8.8.8.8 is not in the ASN database."})"));
}

// ---- Failures of one database for one address ----

struct SlotFailureCase {
    const char* name;
    // An empty name here or in asn leaves that slot closed. Each case fills exactly one of the
    // two, which is what lets the test expect a single error key.
    const char* city;
    const char* asn;
    const char* ip;
    const char* error_key;
    const char* text_part;  // a piece of the failure text
};

void PrintTo(const SlotFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class GeoIPSlotFailure : public testing::TestWithParam<SlotFailureCase> {};

TEST_P(GeoIPSlotFailure, LandsInTheSlotsErrorKey) {
    const SlotFailureCase& c = GetParam();
    // An empty name must reach set_paths as an empty path, the mark of a closed slot. Passing it
    // through mmdb would turn it into a path in the test data.
    const auto path = [](const char* name) { return *name ? mmdb(name) : std::string(); };
    const GeoIPResult r = lookup_with(path(c.city), "", path(c.asn), c.ip);
    ASSERT_TRUE(r.ok);
    // Two members means the address plus one error key, so a partly filled object beside the error
    // would fail here. These checks stop the test on failure because the lines after them read a
    // string from that key.
    ASSERT_EQ(r.details.size(), 2u) << r.details.dump();
    ASSERT_TRUE(r.details.contains(c.error_key)) << r.details.dump();
    const std::string text = r.details[c.error_key].get<std::string>();
    EXPECT_NE(text.find(c.text_part), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    , GeoIPSlotFailure,
    testing::Values(SlotFailureCase{"IPv6InIPv4OnlyDatabase", "", "MaxMind-DB-test-ipv4-24.mmdb",
                                    "2001:db8::1", "asn_error",
                                    "2001:db8::1 is not in the ASN database: this database "
                                    "holds IPv4 addresses only"},
                    SlotFailureCase{"BrokenPointer", "MaxMind-DB-test-broken-pointers-24.mmdb", "",
                                    "1.1.1.16", "city_error", "bad data"},
                    SlotFailureCase{"CorruptSearchTree", "MaxMind-DB-test-broken-pointers-24.mmdb",
                                    "", "1.1.1.32", "city_error", "search tree is corrupt"},
                    SlotFailureCase{"DamagedDouble", "GeoIP2-City-Test-Broken-Double-Format.mmdb",
                                    "", "81.2.69.160", "city_error", "bad data"},
                    SlotFailureCase{"NotFoundNamesTheAddress", "GeoLite2-City-Test.mmdb", "",
                                    "2001:db8::7", "city_error",
                                    "2001:db8::7 is not in the City database"}),
    [](const testing::TestParamInfo<SlotFailureCase>& info) {
        return std::string(info.param.name);
    });

// A database of another kind in a slot fills what it can; one that can fill nothing there
// says which slot it belongs in, and one whose records fit no layout says so.
TEST(GeoIPEngine, DatabasesInTheWrongSlotsFillWhatTheyCanOrSaySo) {
    const GeoIPResult r = lookup_with(mmdb("GeoLite2-ASN-Test.mmdb"), "",
                                      mmdb("GeoLite2-City-Test.mmdb"), "81.2.69.160");
    ASSERT_TRUE(r.ok);
    // The ASN database has no entry for this address, so the City slot reports an ordinary miss.
    // The ASN slot does get an entry, but one with nothing it can use, and so gives the advice.
    // That text names the file without its folder.
    EXPECT_EQ(r.details["city_error"], "The address 81.2.69.160 is not in the City database.");
    EXPECT_EQ(r.details["asn_error"],
              "GeoIP database 'GeoLite2-City-Test.mmdb': a City database: choose it in the City "
              "slot");

    // An ASN database in the City slot fills the AS of the traits, nothing else.
    const GeoIPResult in_city = lookup_with(mmdb("GeoLite2-ASN-Test.mmdb"), "", "", "1.128.0.1");
    ASSERT_TRUE(in_city.ok);
    expect_same(in_city.details["city"], json(R"({"country":null,"country_iso":null,
        "subdivision":null,"subdivision_iso":null,"city":null,"postal":null,
        "location":{"latitude":null,"longitude":null,"time_zone":null,"accuracy_radius_km":null},
        "traits":{"is_anonymous_proxy":false,"is_satellite_provider":false,
        "is_legitimate_proxy":false,"autonomous_system_number":1221,
        "autonomous_system_organization":"Telstra Pty Ltd"}})"));
    // ... and nothing at all in the Country slot.
    const GeoIPResult in_country = lookup_with("", mmdb("GeoLite2-ASN-Test.mmdb"), "", "1.128.0.1");
    // The whole record is compared, which also shows that no country object of nulls is left
    // beside the error.
    expect_same(in_country.details, json(R"({"ip":"1.128.0.1","country_error":
        "GeoIP database 'GeoLite2-ASN-Test.mmdb': an ASN database: choose it in the ASN slot"})"));

    // Every data type of the format at the top of the entry, none of the expected keys.
    const GeoIPResult decoder = lookup_with(mmdb("MaxMind-DB-test-decoder.mmdb"), "",
                                            mmdb("MaxMind-DB-test-decoder.mmdb"), "1.1.1.1");
    ASSERT_TRUE(decoder.ok);
    // The same file is open in two slots at once, and each slot judges the record for itself and
    // reports under its own key.
    expect_same(decoder.details, json(R"({"ip":"1.1.1.1",
        "city_error":"GeoIP database 'MaxMind-DB-test-decoder.mmdb': record layout not recognised",
        "asn_error":"GeoIP database 'MaxMind-DB-test-decoder.mmdb': record layout not recognised"})"));
}

// ---- The address ----

struct AddressCase {
    const char* typed;
    const char* canonical;
};

// PrintToString adds quotes and escapes, so the blanks and the tab in a typed address can be seen
// in a failure message.
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.typed));
}

class GeoIPAddressForms : public testing::TestWithParam<AddressCase> {};

// The asn check shows that the cleaned-up address was really looked up, not just echoed into ip. A
// new case therefore needs an address that GeoLite2-ASN-Test.mmdb holds.
TEST_P(GeoIPAddressForms, RecordCarriesTheCanonicalText) {
    const GeoIPResult r = lookup_with("", "", mmdb("GeoLite2-ASN-Test.mmdb"), GetParam().typed);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.details["ip"], GetParam().canonical);
    EXPECT_TRUE(r.details.contains("asn")) << r.details.dump();
}

// The cases cover a port, surrounding white space, brackets, uncompressed zeros and capital hex
// digits. No name function is given, since the typed texts contain characters that test names may
// not have; GoogleTest numbers the cases from 0 instead.
INSTANTIATE_TEST_SUITE_P(, GeoIPAddressForms,
                         testing::Values(AddressCase{"1.128.0.1:8080", "1.128.0.1"},
                                         AddressCase{"  1.128.0.1\t", "1.128.0.1"},
                                         AddressCase{"[2600:7000::1]", "2600:7000::1"},
                                         AddressCase{"2600:7000:0:0:0:0:0:0001", "2600:7000::1"},
                                         AddressCase{"2A02:A440::1", "2a02:a440::1"}));

TEST(GeoIPEngine, InvalidAddressIsAFailureNotAResult) {
    GeoIPEngine engine;
    // A database is open, so the exceptions below come from the address text and not from a lack
    // of databases.
    ASSERT_EQ(engine.set_paths(mmdb("GeoLite2-City-Test.mmdb"), "", ""), std::nullopt);
    // The explicit length of 9 keeps the embedded zero byte: seven characters, the zero and the x.
    // Without it the string would end at the zero and be the valid address 1.1.1.1.
    const std::vector<std::string> bad = {
        "",         "not an ip",     "1.2.3", "256.1.1.1", "1::2::3", std::string("1.1.1.1\0x", 9),
        "\xff\xfe", "81.2.69.160/24"};
    for (const auto& text : bad) {
        try {
            (void)engine.lookup(text);
            ADD_FAILURE() << "no failure for " << testing::PrintToString(text);
        } catch (const InvalidIpError& e) {
            // Searching backwards from position 0 can match at the start alone, so this checks
            // that the message begins with the prefix.
            EXPECT_EQ(std::string(e.what()).rfind("Invalid IP: ", 0), 0u) << e.what();
        }
    }
    // Without any database a valid address gives a result with ok false, yet a bad one still
    // throws: the address is checked before the engine looks at which slots are open.
    EXPECT_THROW((void)GeoIPEngine().lookup("bogus"), InvalidIpError);
}

// ---- Damaged files ----

// Bytes of a real database changed at many places: every lookup still ends in a City object
// or city_error, and a file whose metadata no longer parses fails at reload.
TEST(GeoIPEngine, DamagedFilesNeverCrashALookup) {
    // Read once and copied in each round, so damage does not pile up from one round to the next.
    const std::string original = geo_test::read_bytes(mmdb("GeoIP2-City-Test.mmdb"));
    geo_test::TempDir dir;
    const std::string path = dir.file("damaged.mmdb");
    const std::vector<std::string> addresses = {
        "81.2.69.160", "2.125.160.216",  "175.16.199.1",  "89.160.20.130",
        "2001:218::1", "2a02:cf80::1",   "202.196.224.1", "10.0.0.1",
        "::",          "255.255.255.255"};
    // A fixed seed gives the same damage on each run, so a failing round can be repeated. The
    // unsigned arithmetic wraps at 32 bits, which is well defined.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator are poor: with an odd factor and an odd increment, the
        // lowest one just flips on each call. Dropping eight bits avoids them and leaves values
        // below 2^24, which also bounds the offsets that can be hit.
        return seed >> 8;
    };
    // Guards against an empty success: if each damaged file were refused at reload, the loop would
    // skip the lookups and prove nothing.
    int opened = 0;
    for (int round = 0; round < 60; ++round) {
        std::string bytes = original;
        // Makes one to eight changes: one in round 0, eight in round 7, then one again in round 8.
        // Fewer bytes may really differ, since an offset can repeat or a byte can receive its old
        // value.
        for (int k = 0; k < 1 + round % 8; ++k) {
            bytes[next() % bytes.size()] = static_cast<char>(next() & 0xFF);
        }
        geo_test::write_bytes(path, bytes);
        // Local to the round, so it is destroyed before the next round truncates and rewrites the
        // same path. An engine kept across rounds would have its open file changed underneath it.
        GeoIPEngine engine;
        // Being refused at reload is an accepted outcome for a damaged file, so the round ends
        // here without a failure.
        if (engine.set_paths(path, "", "").has_value()) continue;
        ++opened;
        for (const auto& ip : addresses) {
            const GeoIPResult r = engine.lookup(ip);
            ASSERT_TRUE(r.ok);
            // On two booleans this is an exclusive or: a record with both keys fails just like one
            // with neither.
            EXPECT_TRUE(r.details.contains("city") != r.details.contains("city_error"))
                << r.details.dump();
            EXPECT_NO_THROW((void)r.details.dump());
        }
    }
    // Most changes land in the search tree or the data, which the reader opens fine.
    EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace tarvelin
