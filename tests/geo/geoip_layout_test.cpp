// Files of other publishers' record layouts: recognition, the mapping into the details record,
// IPv4 / IPv6 split files, IPv4-mapped input, and what the metadata record says per slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geo/geo_test_support.h"
#include "geo/geoip_engine.h"
#include "geo/mmdb_layout.h"

namespace tarvelin {
namespace {

using geo_test::custom_db;
using geo_test::mmdb;

// Gives the path of a file in the ipinfo-samples folder below the one mmdb() resolves names
// against. The tables below take the rest of their files straight from mmdb() or from custom_db().
std::string sample(const std::string& name) {
    return mmdb("ipinfo-samples/" + name);
}

// Key order matters in the record, so records are compared by their text.
void expect_same(const ValueTree& actual, const char* expected) {
    // Parsing the expected text and dumping it again drops the line breaks and indentation of the
    // raw strings and prints both sides' numbers the same way. What is left to differ is the keys,
    // their order and the values.
    EXPECT_EQ(actual.dump(), ValueTree::parse(expected).dump());
}

// The details record of `ip` with `path` open in one slot only.
ValueTree lookup_in(DatabaseSlot slot, const std::string& path, const std::string& ip) {
    // A new engine for each call keeps the other two slots closed, so the record holds "ip" and
    // one more member: the slot's object, or its "_error" text when the slot can't answer.
    GeoIPEngine engine;
    // The arguments of set_paths are City, Country and ASN in that order, and an empty path leaves
    // its slot closed. A slot value other than City or Country falls through to the ASN argument.
    const auto failure = slot == DatabaseSlot::City      ? engine.set_paths(path, "", "")
                         : slot == DatabaseSlot::Country ? engine.set_paths("", path, "")
                                                         : engine.set_paths("", "", path);
    // EXPECT and not ASSERT, because the fatal assertions of googletest return without a value and
    // so don't compile in a function that returns one. A failure here is recorded and the lookup
    // still runs.
    EXPECT_EQ(failure, std::nullopt);
    const GeoIPResult r = engine.lookup(ip);
    // ok stays true when the slot itself fails: the table cases that expect "asn_error" or
    // "country_error" pass through this line too. Errors of a single slot are therefore read from
    // the details, not from this flag.
    EXPECT_TRUE(r.ok);
    return r.details;
}

// Reads what the engine says about an open file without looking up an address. It also succeeds
// for a file whose records aren't recognised, since opening such a file is not a failure.
ValueTree metadata_of(DatabaseSlot slot, const std::string& path) {
    GeoIPEngine engine;
    const auto failure = slot == DatabaseSlot::City      ? engine.set_paths(path, "", "")
                         : slot == DatabaseSlot::Country ? engine.set_paths("", path, "")
                                                         : engine.set_paths("", "", path);
    EXPECT_EQ(failure, std::nullopt);
    const ValueTree meta = engine.metadata();
    // A closed slot has no entry at all, rather than a null one, so a single open path must give
    // exactly one.
    EXPECT_EQ(meta.size(), 1u);
    // With one slot open the first entry is that slot's record, which spares callers the slot's
    // key name.
    return meta.begin().value();
}

// The City object with only the named parts filled; every other field null (flags false).
constexpr const char* NULL_LOCATION =
    R"("location":{"latitude":null,"longitude":null,"time_zone":null,"accuracy_radius_km":null})";

// One file opened in one slot and asked for one address. The char pointers are not owned, so
// whatever they point to must live until the tests have run.
struct MappingCase {
    const char* name;
    // A function instead of a string, so that the path is asked for when the test body runs and
    // not while the table is being built. Lambdas without captures convert to this pointer type.
    std::string (*path)();
    DatabaseSlot slot;
    const char* ip;
    const char* expected;  // the whole details record
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MappingCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const MappingCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state of its own: what a case needs comes in through its parameter, and each lookup
// makes its own engine.
class GeoIPLayoutMapping : public testing::TestWithParam<MappingCase> {};

// Compares the record as a whole, so a field that is filled by mistake, a missing null or a key in
// a new position fails as surely as a wrong value does.
TEST_P(GeoIPLayoutMapping, FillsWhatTheLayoutHoldsAndLeavesTheRestNull) {
    const MappingCase& c = GetParam();
    // c.path() is called here, inside the running test, which is the point of storing a function
    // in the case.
    const ValueTree details = lookup_in(c.slot, c.path(), c.ip);
    expect_same(details, c.expected);
}

// The City form of a Lite record: country and AS data are filled and the rest is null. The
// location object stays, with null members, and the three flags are false instead of null. The
// leading std::string is needed because two char pointers can't be added. Being a namespace-scope
// object, the string outlives the table that keeps its c_str().
const std::string LITE_IN_CITY =
    std::string(R"({"ip":"1.0.0.1","city":{"country":"Australia","country_iso":"AU",
    "subdivision":null,"subdivision_iso":null,"city":null,"postal":null,)") +
    NULL_LOCATION + R"(,"traits":{"is_anonymous_proxy":false,"is_satellite_provider":false,
    "is_legitimate_proxy":false,"autonomous_system_number":13335,
    "autonomous_system_organization":"Cloudflare, Inc."}}})";

// With a country-only file the two AS fields are null as well, yet the City slot still answers
// because it can fill the country pair. The same file in the ASN slot has nothing to give and
// yields "asn_error".
const std::string OLD_COUNTRY_IN_CITY =
    std::string(R"({"ip":"1.0.0.1","city":{"country":"Australia","country_iso":"AU",
    "subdivision":null,"subdivision_iso":null,"city":null,"postal":null,)") +
    NULL_LOCATION + R"(,"traits":{"is_anonymous_proxy":false,"is_satellite_provider":false,
    "is_legitimate_proxy":false,"autonomous_system_number":null,
    "autonomous_system_organization":null}}})";

// The mirror case: the AS pair in traits is all that an ASN file can fill here, and even the
// country fields are null. In the Country slot, where no field fits, the same file yields
// "country_error" instead.
const std::string ASN_IN_CITY =
    std::string(R"({"ip":"1.0.0.1","city":{"country":null,"country_iso":null,
    "subdivision":null,"subdivision_iso":null,"city":null,"postal":null,)") +
    NULL_LOCATION + R"(,"traits":{"is_anonymous_proxy":false,"is_satellite_provider":false,
    "is_legitimate_proxy":false,"autonomous_system_number":13335,
    "autonomous_system_organization":"Cloudflare, Inc."}}})";

// The AS values in traits are what prove the choice of layout: they come from the Lite keys of the
// records, whatever the declared type of the file suggests.
const std::string LYING_TYPE_IN_CITY =
    std::string(R"({"ip":"203.0.113.9","city":{"country":"United States","country_iso":"US",
    "subdivision":null,"subdivision_iso":null,"city":null,"postal":null,)") +
    NULL_LOCATION + R"(,"traits":{"is_anonymous_proxy":false,"is_satellite_provider":false,
    "is_legitimate_proxy":false,"autonomous_system_number":64500,
    "autonomous_system_organization":"Example Transit"}}})";

// The empty first argument leaves the test names without a prefix. "network" is the range of the
// entry that matched, so the same address gives a /24 from Lite and a /31 from Core. In the mapped
// IPv4 case, "ip" is printed in hexadecimal groups: the octets 192, 0, 2 and 1 are c0, 00, 02 and
// 01, hence c000:201. The address is still searched as IPv4, which is why the IPv6-only file
// reports it as missing.
INSTANTIATE_TEST_SUITE_P(
    , GeoIPLayoutMapping,
    testing::Values(
        // IPinfo Lite serves the Country and the ASN slot at once, and the City slot too.
        MappingCase{"LiteInCity", [] { return sample("ipinfo_lite_sample.mmdb"); },
                    DatabaseSlot::City, "1.0.0.1", LITE_IN_CITY.c_str()},
        MappingCase{"LiteInCountry", [] { return sample("ipinfo_lite_sample.mmdb"); },
                    DatabaseSlot::Country, "1.0.0.1",
                    R"({"ip":"1.0.0.1","country":{"country":"Australia","country_iso":"AU",
                    "traits":{"is_anonymous_proxy":false,"is_satellite_provider":false}}})"},
        MappingCase{"LiteInAsn", [] { return sample("ipinfo_lite_sample.mmdb"); },
                    DatabaseSlot::Asn, "1.0.0.1",
                    R"({"ip":"1.0.0.1","asn":{"asn":13335,"org":"Cloudflare, Inc.",
                    "network":"1.0.0.0/24"}})"},
        // A Lite entry without AS data: the AS fields are null, not "" or 0.
        MappingCase{"LiteWithoutAs", [] { return sample("ipinfo_lite_sample.mmdb"); },
                    DatabaseSlot::Asn, "1.0.1.1",
                    R"({"ip":"1.0.1.1","asn":{"asn":null,"org":null,"network":"1.0.1.0/24"}})"},
        MappingCase{"CoreInCity", [] { return sample("ipinfo_core_sample.mmdb"); },
                    DatabaseSlot::City, "1.0.0.1",
                    R"({"ip":"1.0.0.1","city":{"country":"Australia","country_iso":"AU",
                    "subdivision":"New South Wales","subdivision_iso":"NSW","city":"Sydney",
                    "postal":"1001","location":{"latitude":-33.86785,"longitude":151.20732,
                    "time_zone":"Australia/Sydney","accuracy_radius_km":null},
                    "traits":{"is_anonymous_proxy":false,"is_satellite_provider":false,
                    "is_legitimate_proxy":false,"autonomous_system_number":13335,
                    "autonomous_system_organization":"Cloudflare, Inc."}}})"},
        MappingCase{"CoreInAsn", [] { return sample("ipinfo_core_sample.mmdb"); },
                    DatabaseSlot::Asn, "1.0.0.1",
                    R"({"ip":"1.0.0.1","asn":{"asn":13335,"org":"Cloudflare, Inc.",
                    "network":"1.0.0.0/31"}})"},
        // The older free files: `country` is the ISO code, `country_name` the name.
        MappingCase{"OldCountryInCountry", [] { return sample("ip_country_sample.mmdb"); },
                    DatabaseSlot::Country, "1.0.0.1",
                    R"({"ip":"1.0.0.1","country":{"country":"Australia","country_iso":"AU",
                    "traits":{"is_anonymous_proxy":false,"is_satellite_provider":false}}})"},
        MappingCase{"OldCountryInCity", [] { return sample("ip_country_sample.mmdb"); },
                    DatabaseSlot::City, "1.0.0.1", OLD_COUNTRY_IN_CITY.c_str()},
        MappingCase{
            "OldCountryInAsn", [] { return sample("ip_country_sample.mmdb"); }, DatabaseSlot::Asn,
            "1.0.0.1",
            R"({"ip":"1.0.0.1","asn_error":"GeoIP database 'ip_country_sample.mmdb': a Country database: choose it in the Country slot"})"},
        MappingCase{"OldCountryAsnInAsn", [] { return sample("ip_country_asn_sample.mmdb"); },
                    DatabaseSlot::Asn, "1.0.0.1",
                    R"({"ip":"1.0.0.1","asn":{"asn":13335,"org":"Cloudflare, Inc.",
                    "network":"1.0.0.0/24"}})"},
        MappingCase{"OldCountryAsnEmptyAsIsNull",
                    [] { return sample("ip_country_asn_sample.mmdb"); }, DatabaseSlot::Country,
                    "1.0.1.1",
                    R"({"ip":"1.0.1.1","country":{"country":"China","country_iso":"CN",
                    "traits":{"is_anonymous_proxy":false,"is_satellite_provider":false}}})"},
        MappingCase{"OldAsnInAsn", [] { return sample("ip_asn_sample.mmdb"); }, DatabaseSlot::Asn,
                    "1.0.0.1",
                    R"({"ip":"1.0.0.1","asn":{"asn":13335,"org":"Cloudflare, Inc.",
                    "network":"1.0.0.0/24"}})"},
        MappingCase{"OldAsnInCity", [] { return sample("ip_asn_sample.mmdb"); }, DatabaseSlot::City,
                    "1.0.0.1", ASN_IN_CITY.c_str()},
        MappingCase{
            "OldAsnInCountry", [] { return sample("ip_asn_sample.mmdb"); }, DatabaseSlot::Country,
            "1.0.0.1",
            R"({"ip":"1.0.0.1","country_error":"GeoIP database 'ip_asn_sample.mmdb': an ASN database: choose it in the ASN slot"})"},
        // A DB-IP City Lite shaped entry: no subdivision code, postal code or time zone.
        MappingCase{"DbipCityLite", [] { return custom_db("dbip-city-lite.mmdb"); },
                    DatabaseSlot::City, "203.0.113.9",
                    R"({"ip":"203.0.113.9","city":{"country":"United States","country_iso":"US",
                    "subdivision":"Illinois","subdivision_iso":null,"city":"Springfield",
                    "postal":null,"location":{"latitude":39.7817,"longitude":-89.6501,
                    "time_zone":null,"accuracy_radius_km":null},
                    "traits":{"is_anonymous_proxy":false,"is_satellite_provider":false,
                    "is_legitimate_proxy":false,"autonomous_system_number":null,
                    "autonomous_system_organization":null}}})"},
        // The declared type says GeoLite2-City; the records are IPinfo Lite's, and they win.
        MappingCase{"KeysWinOverTheType", [] { return custom_db("lying-type.mmdb"); },
                    DatabaseSlot::City, "203.0.113.9", LYING_TYPE_IN_CITY.c_str()},
        MappingCase{"FlatCountryIPv4", [] { return custom_db("flat-country-v4.mmdb"); },
                    DatabaseSlot::Country, "192.0.2.1",
                    R"({"ip":"192.0.2.1","country":{"country":null,"country_iso":"NL",
                    "traits":{"is_anonymous_proxy":false,"is_satellite_provider":false}}})"},
        MappingCase{"FlatCountryIPv6", [] { return custom_db("flat-country-v6.mmdb"); },
                    DatabaseSlot::Country, "2001:db8::1",
                    R"({"ip":"2001:db8::1","country":{"country":null,"country_iso":"JP",
                    "traits":{"is_anonymous_proxy":false,"is_satellite_provider":false}}})"},
        // The split files name the other half instead of "not found".
        MappingCase{
            "IPv4FileAsked IPv6", [] { return custom_db("flat-country-v4.mmdb"); },
            DatabaseSlot::Country, "2001:db8::1",
            R"({"ip":"2001:db8::1","country_error":"The address 2001:db8::1 is not in the Country database: this database holds IPv4 addresses only"})"},
        // An IPv6 tree that holds IPv4 addresses only, as IPinfo's samples do.
        MappingCase{
            "IPv6TreeWithIPv4OnlyAskedIPv6", [] { return sample("ipinfo_lite_sample.mmdb"); },
            DatabaseSlot::Asn, "2606:4700::1111",
            R"({"ip":"2606:4700::1111","asn_error":"The address 2606:4700::1111 is not in the ASN database: this database holds IPv4 addresses only"})"},
        MappingCase{
            "IPv6FileAskedIPv4", [] { return custom_db("flat-country-v6.mmdb"); },
            DatabaseSlot::Country, "192.0.2.1",
            R"({"ip":"192.0.2.1","country_error":"The address 192.0.2.1 is not in the Country database: this database holds IPv6 addresses only"})"},
        MappingCase{
            "IPv6FileAskedMappedIPv4", [] { return custom_db("flat-country-v6.mmdb"); },
            DatabaseSlot::Country, "::ffff:192.0.2.1",
            R"({"ip":"::ffff:c000:201","country_error":"The address ::ffff:c000:201 is not in the Country database: this database holds IPv6 addresses only"})"},
        // Records with none of the known keys, in every slot.
        MappingCase{
            "UnknownLayoutInCity", [] { return custom_db("unknown-layout.mmdb"); },
            DatabaseSlot::City, "203.0.113.9",
            R"({"ip":"203.0.113.9","city_error":"GeoIP database 'unknown-layout.mmdb': record layout not recognised"})"},
        MappingCase{
            "UnknownLayoutInCountry", [] { return custom_db("unknown-layout.mmdb"); },
            DatabaseSlot::Country, "203.0.113.9",
            R"({"ip":"203.0.113.9","country_error":"GeoIP database 'unknown-layout.mmdb': record layout not recognised"})"},
        MappingCase{
            "UnknownLayoutInAsn", [] { return custom_db("unknown-layout.mmdb"); },
            DatabaseSlot::Asn, "203.0.113.9",
            R"({"ip":"203.0.113.9","asn_error":"GeoIP database 'unknown-layout.mmdb': record layout not recognised"})"}),
    [](const testing::TestParamInfo<MappingCase>& info) {
        // Names for googletest may hold letters, digits and underscores only, and must be unique
        // within the suite.
        std::string name = info.param.name;
        // "IPv4FileAsked IPv6" has a space and would be rejected as it stands; it becomes
        // "IPv4FileAskedIPv6". Two names that differ only in spaces would collide after this step.
        std::erase(name, ' ');
        return name;
    });

// The flat city layout stores 32-bit floats; "" is unknown, and the second state level is the
// subdivision only when it is known.
TEST(GeoIPLayout, FlatCityReadsFloatsAndTakesEmptyTextsAsNull) {
    // Kept by value, since the details record it is taken from is a temporary that ends with this
    // statement. It is used again at the end of the test.
    const ValueTree springfield =
        lookup_in(DatabaseSlot::City, custom_db("flat-city.mmdb"), "203.0.113.9")["city"];
    // The zeros for latitude and longitude keep those two keys in their place in the order; both
    // are overwritten below. Adding the keys afterwards could put them elsewhere and change the
    // dumped text.
    ValueTree expected = ValueTree::parse(R"({"country":null,"country_iso":"US",
        "subdivision":"Illinois","subdivision_iso":null,"city":"Springfield","postal":"62701",
        "location":{"latitude":0,"longitude":0,"time_zone":"America/Chicago",
        "accuracy_radius_km":null},"traits":{"is_anonymous_proxy":false,
        "is_satellite_provider":false,"is_legitimate_proxy":false,
        "autonomous_system_number":null,"autonomous_system_organization":null}})");
    // The stored value is the 32-bit float nearest to 39.7817, which widens to about 39.78170013
    // as a double. The expected value has to take the same route, because the double 39.7817 is a
    // different number and would dump as different text.
    expected["location"]["latitude"] = static_cast<double>(39.7817f);
    expected["location"]["longitude"] = static_cast<double>(-89.6501f);
    EXPECT_EQ(springfield.dump(), expected.dump());

    // The second record has gaps where the first has values. Each empty text turns into null by
    // itself and leaves its neighbours filled.
    const ValueTree bavaria =
        lookup_in(DatabaseSlot::City, custom_db("flat-city.mmdb"), "198.51.100.1")["city"];
    EXPECT_EQ(bavaria["country_iso"], "DE");
    // Here the finer state level is known and is the one reported, while Springfield above shows
    // the state itself.
    EXPECT_EQ(bavaria["subdivision"], "Oberbayern");
    EXPECT_TRUE(bavaria["city"].is_null());
    EXPECT_TRUE(bavaria["postal"].is_null());
    // 48.125 and 11.5 are sums of powers of two, so a 32-bit float holds them exactly and plain
    // double literals compare equal without a cast.
    EXPECT_EQ(bavaria["location"]["latitude"], 48.125);
    EXPECT_EQ(bavaria["location"]["longitude"], 11.5);
    EXPECT_TRUE(bavaria["location"]["time_zone"].is_null());

    // An IPv4-only file: IPv6 is named as such, IPv4-mapped input is answered as IPv4.
    EXPECT_EQ(
        lookup_in(DatabaseSlot::City, custom_db("flat-city.mmdb"), "2001:db8::1")["city_error"],
        "The address 2001:db8::1 is not in the City database: this database holds IPv4 "
        "addresses only");
    // Only the "city" part is compared, because "ip" repeats the address in its mapped form and
    // would differ from the plain lookup.
    EXPECT_EQ(
        lookup_in(DatabaseSlot::City, custom_db("flat-city.mmdb"), "::ffff:203.0.113.9")["city"]
            .dump(),
        springfield.dump());
}

// "AS13335" is 13335; "AS", non-digits, "" and numbers over 4294967295 are null.
TEST(GeoIPLayout, AsNumbersWrittenAsTextAreReadStrictly) {
    // The third octet picks the record, one /24 for each way of writing the number. A text that
    // can't be read makes "asn" null and nothing else: "org" and "network" are still reported and
    // there is no "asn_error". 4294967295 is the largest 32-bit value and is kept; anything above
    // it is null instead of being cut down to 32 bits.
    const struct {
        const char* ip;
        const char* expected;
    } cases[] = {
        {"10.0.0.1", R"({"asn":13335,"org":"Cloudflare, Inc.","network":"10.0.0.0/24"})"},
        {"10.0.1.1", R"({"asn":4294967295,"org":"Largest","network":"10.0.1.0/24"})"},
        {"10.0.2.1", R"({"asn":null,"org":"Too Large","network":"10.0.2.0/24"})"},
        {"10.0.3.1", R"({"asn":null,"org":"No Digits","network":"10.0.3.0/24"})"},
        {"10.0.4.1", R"({"asn":null,"org":"Trailing","network":"10.0.4.0/24"})"},
        {"10.0.5.1", R"({"asn":null,"org":null,"network":"10.0.5.0/24"})"},
        {"10.0.6.1", R"({"asn":64500,"org":"Bare Digits","network":"10.0.6.0/24"})"},
    };
    for (const auto& c : cases) {
        // The loop checks each row on the same source line, so the address in the trace is what
        // tells the rows apart in a failure.
        SCOPED_TRACE(c.ip);
        expect_same(lookup_in(DatabaseSlot::Asn, custom_db("ipinfo-asn-texts.mmdb"), c.ip)["asn"],
                    c.expected);
    }
}

// Every family answers ::ffff:a.b.c.d exactly as it answers a.b.c.d, whether or not its tree
// links the mapped range to the IPv4 part.
TEST(GeoIPLayout, IPv4MappedInputIsLookedUpAsIPv4InEveryFamily) {
    // Unlike MappingCase, this table is built inside the running test, so the paths can be plain
    // strings. It mixes files with IPv4 only and files with both address versions.
    const struct {
        std::string path;
        DatabaseSlot slot;
        const char* ipv4;
    } cases[] = {
        {sample("ipinfo_lite_sample.mmdb"), DatabaseSlot::Country, "1.0.0.1"},
        {sample("ipinfo_core_sample.mmdb"), DatabaseSlot::City, "1.0.0.1"},
        {sample("ip_country_sample.mmdb"), DatabaseSlot::Country, "1.0.0.1"},
        {sample("ip_country_asn_sample.mmdb"), DatabaseSlot::Asn, "1.0.0.1"},
        {sample("ip_asn_sample.mmdb"), DatabaseSlot::Asn, "1.0.0.1"},
        {mmdb("GeoLite2-City-Test.mmdb"), DatabaseSlot::City, "81.2.69.160"},
        {mmdb("GeoLite2-ASN-Test.mmdb"), DatabaseSlot::Asn, "1.128.0.1"},
        {custom_db("flat-country-v4.mmdb"), DatabaseSlot::Country, "192.0.2.1"},
        {custom_db("dbip-city-lite.mmdb"), DatabaseSlot::City, "203.0.113.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Two separate engines answer the two forms, so the second result can't come from anything
        // the first lookup left behind. Neither record is const, because "ip" is erased from both.
        ValueTree plain = lookup_in(c.slot, c.path, c.ipv4);
        ValueTree mapped = lookup_in(c.slot, c.path, std::string("::ffff:") + c.ipv4);
        // Only the address text of the record differs.
        EXPECT_EQ(mapped["ip"].get<std::string>().rfind("::ffff:", 0), 0u);
        // "ip" is the one member that may differ; with it gone, the remaining texts must be
        // identical.
        plain.erase("ip");
        mapped.erase("ip");
        // One open slot leaves one member, which also makes the look at the first key below valid.
        EXPECT_EQ(plain.size(), 1u);
        // Without this check, two lookups that fail with the same error text would pass the
        // comparison that follows.
        EXPECT_FALSE(plain.begin().key().ends_with("_error")) << plain.dump();
        EXPECT_EQ(mapped.dump(), plain.dump());
    }
}

// ---- What the metadata record says per slot ----

TEST(GeoIPLayout, MetadataNamesFamilyDateVersionsFieldsAndABetterSlot) {
    // The record is compared whole once, here; the table below checks just the parts that vary.
    // "IPv4 only" describes the addresses the file holds, not its tree, which is an IPv6 one.
    // "hint" is null because Lite belongs in the Country slot.
    const ValueTree lite = metadata_of(DatabaseSlot::Country, sample("ipinfo_lite_sample.mmdb"));
    expect_same(lite, R"({"database_type":"ipinfo bundle_location_lite_sample.mmdb",
        "build_epoch":1785850184,"languages":["en"],"node_count":256,"record_size":32,
        "family":"IPinfo Lite","build_date":"2026-08-04","ip_versions":"IPv4 only",
        "fills":["country","country_iso"],"hint":null})");

    // A hint is advice and not an error: in the City slot this file still fills the two fields
    // listed.
    const ValueTree asn_in_city = metadata_of(DatabaseSlot::City, mmdb("GeoLite2-ASN-Test.mmdb"));
    EXPECT_EQ(asn_in_city["family"], "GeoIP2 ASN layout");
    // Entries of "fills" are paths inside the slot's own object, with a dot for each level, so
    // traits.autonomous_system_number is the member of "traits" in the City record.
    EXPECT_EQ(asn_in_city["fills"].dump(),
              R"(["traits.autonomous_system_number","traits.autonomous_system_organization"])");
    EXPECT_EQ(asn_in_city["hint"], "an ASN database: choose it in the ASN slot");

    // The same file appears under several slots on purpose: family and ip_versions depend on the
    // file alone, while the hint depends on the slot too. A file that suits two slots names both
    // in its hint when it is opened in the third.
    const struct {
        DatabaseSlot slot;
        std::string path;
        const char* family;
        const char* ip_versions;
        const char* hint;  // nullptr: none
    } cases[] = {
        {DatabaseSlot::City, mmdb("GeoLite2-City-Test.mmdb"), "GeoIP2 layout", "IPv4 and IPv6",
         nullptr},
        {DatabaseSlot::City, mmdb("GeoLite2-Country-Test.mmdb"), "GeoIP2 layout", "IPv4 and IPv6",
         "a Country database: choose it in the Country slot"},
        {DatabaseSlot::Asn, mmdb("GeoLite2-City-Test.mmdb"), "GeoIP2 layout", "IPv4 and IPv6",
         "a City database: choose it in the City slot"},
        {DatabaseSlot::Asn, sample("ipinfo_lite_sample.mmdb"), "IPinfo Lite", "IPv4 only", nullptr},
        {DatabaseSlot::City, sample("ipinfo_lite_sample.mmdb"), "IPinfo Lite", "IPv4 only",
         "a Country and ASN database: choose it in the Country or the ASN slot"},
        {DatabaseSlot::Country, sample("ipinfo_core_sample.mmdb"), "IPinfo Core", "IPv4 only",
         "a City and ASN database: choose it in the City or the ASN slot"},
        {DatabaseSlot::Country, sample("ip_country_sample.mmdb"), "IPinfo free country",
         "IPv4 only", nullptr},
        {DatabaseSlot::Asn, sample("ip_country_asn_sample.mmdb"), "IPinfo free country_asn",
         "IPv4 only", nullptr},
        {DatabaseSlot::Asn, sample("ip_asn_sample.mmdb"), "IPinfo free asn", "IPv4 only", nullptr},
        {DatabaseSlot::City, custom_db("flat-city.mmdb"), "flat city layout", "IPv4 only", nullptr},
        {DatabaseSlot::Country, custom_db("flat-country-v4.mmdb"), "flat country layout",
         "IPv4 only", nullptr},
        {DatabaseSlot::Country, custom_db("flat-country-v6.mmdb"), "flat country layout",
         "IPv6 only", nullptr},
        {DatabaseSlot::City, custom_db("lying-type.mmdb"), "IPinfo Lite", "IPv4 only",
         "a Country and ASN database: choose it in the Country or the ASN slot"},
        {DatabaseSlot::City, custom_db("unknown-layout.mmdb"), "record layout not recognised",
         "IPv4 only", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ValueTree meta = metadata_of(c.slot, c.path);
        EXPECT_EQ(meta["family"], c.family);
        EXPECT_EQ(meta["ip_versions"], c.ip_versions);
        // A missing hint must be a null value, so an empty text would fail here.
        if (c.hint == nullptr) {
            EXPECT_TRUE(meta["hint"].is_null()) << meta["hint"].dump();
        } else {
            EXPECT_EQ(meta["hint"], c.hint);
        }
    }
    // The file opens and has metadata although its layout is unknown, but it fills nothing. The
    // error text appears when an address is looked up.
    EXPECT_EQ(metadata_of(DatabaseSlot::City, custom_db("unknown-layout.mmdb"))["fills"].dump(),
              "[]");
    // "fills" tells what the layout can hold, not what each record has: "city" is listed although
    // one record of this file has none. "country" is absent because the layout carries just the
    // ISO code.
    EXPECT_EQ(metadata_of(DatabaseSlot::City, custom_db("flat-city.mmdb"))["fills"].dump(),
              R"(["country_iso","subdivision","city","postal","location.latitude",)"
              R"("location.longitude","location.time_zone"])");
}

TEST(GeoIPLayout, SummaryTextListsEachOpenSlot) {
    // One engine serves both steps, first with no slot open and then with two.
    GeoIPEngine engine;
    EXPECT_EQ(format_database_summary(engine.metadata()), "No database open.\n");
    // The arguments differ in kind and the Country path is left empty, to show that a closed slot
    // is left out of the text. ASSERT ends the test here, as the summary means nothing if the
    // files didn't open.
    ASSERT_EQ(engine.set_paths(sample("ip_asn_sample.mmdb"), "", sample("ipinfo_lite_sample.mmdb")),
              std::nullopt);
    // Slots are listed as City before ASN. The indented hint line is present only where there is a
    // hint, so the ASN entry stops after its fields.
    EXPECT_EQ(format_database_summary(engine.metadata()),
              "City: ipinfo generic_asn_free_sample.mmdb (IPinfo free asn), built 2026-08-04, "
              "IPv4 only\n"
              "  fills: traits.autonomous_system_number, traits.autonomous_system_organization\n"
              "  an ASN database: choose it in the ASN slot\n"
              "ASN: ipinfo bundle_location_lite_sample.mmdb (IPinfo Lite), built 2026-08-04, "
              "IPv4 only\n"
              "  fills: asn, org, network\n");
}

// ---- The pure rules ----

TEST(MmdbLayoutRules, DeclaredTypesNameTheirLayouts) {
    // The country_asn type contains the words of both the plain country and the plain ASN type, so
    // a rule that looks for parts of the text has to try the combined one first. std::nullopt
    // means that the type says nothing, which is not the same as MmdbLayout::Unknown, the verdict
    // on records whose keys fit no layout.
    const struct {
        const char* type;
        std::optional<MmdbLayout> layout;
    } cases[] = {
        {"GeoLite2-City", MmdbLayout::GeoIP2},
        {"GeoIP2-Enterprise", MmdbLayout::GeoIP2},
        {"GeoLite2-ASN", MmdbLayout::GeoIP2Asn},
        {"GeoIP2-ISP", MmdbLayout::GeoIP2Asn},
        {"DBIP-City-Lite", MmdbLayout::GeoIP2},
        {"DBIP-Country-Lite (compat=GeoLite2-Country)", MmdbLayout::GeoIP2},
        {"DBIP-ASN-Lite (compat=GeoLite2-ASN)", MmdbLayout::GeoIP2Asn},
        {"ipinfo bundle_location_lite_sample.mmdb", MmdbLayout::IpinfoLite},
        {"ipinfo bundle_location_core_sample.mmdb", MmdbLayout::IpinfoCore},
        {"ipinfo generic_country_free_country_asn_sample.mmdb", MmdbLayout::IpinfoCountryAsn},
        {"ipinfo generic_country_free_sample.mmdb", MmdbLayout::IpinfoCountry},
        {"ipinfo generic_asn_free_sample.mmdb", MmdbLayout::IpinfoAsn},
        {"city ipv4", MmdbLayout::FlatCity},
        {"country ipvAll", MmdbLayout::FlatCountry},
        {"Tarvelin-Test-City", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(layout_from_type(c.type), c.layout);
    }
    // With no record to read, the type decides; with records, their keys do.
    EXPECT_EQ(recognise_layout("city ipv4", {}, false), MmdbLayout::FlatCity);
    // The last argument tells whether there was a record to read. With one, a text key
    // country_code is enough to make this a flat country file in spite of its "city" type.
    EXPECT_EQ(recognise_layout("city ipv4", {{"country_code", MmdbKeyKind::Text}}, true),
              MmdbLayout::FlatCountry);
    // The type is no fallback once a record has been seen: the name GeoLite2-City doesn't help
    // when the keys match no known layout.
    EXPECT_EQ(recognise_layout("GeoLite2-City", {{"n", MmdbKeyKind::Other}}, true),
              MmdbLayout::Unknown);
}

TEST(MmdbLayoutRules, AsNumbersAndBuildDates) {
    // The prefix is optional, so both spellings give the same number.
    EXPECT_EQ(parse_as_number("AS13335"), 13335u);
    EXPECT_EQ(parse_as_number("13335"), 13335u);
    EXPECT_EQ(parse_as_number("AS4294967295"), 4294967295u);
    // The two large numbers guard against wrapping: in 32 bits, 4294967296 would become 0 and
    // 99999999999 would become 1215752191, which looks like a real AS number. The others show that
    // a sign, a space, half a prefix, an extra letter in the prefix or trailing text makes the
    // whole text unreadable instead of being skipped.
    for (const char* bad : {"", "AS", "AS4294967296", "AS99999999999", "AS-1", "AS 1", "A13335",
                            "AS1x", "ASN13335"}) {
        EXPECT_EQ(parse_as_number(bad), std::nullopt) << bad;
    }
    // Zero is taken as the first day of the Unix epoch, not as a missing date.
    EXPECT_EQ(build_date_text(0), "1970-01-01");
    // This is 20669 full days of 86400 seconds plus 48584 seconds, and the remainder is dropped.
    EXPECT_EQ(build_date_text(1785850184), "2026-08-04");
    // The last second of a leap day: one more would be the first of March, so rounding up or
    // leaving out the leap day would show here.
    EXPECT_EQ(build_date_text(1709251199), "2024-02-29");
}

}  // namespace
}  // namespace tarvelin
