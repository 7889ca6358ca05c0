// The STIX bundle: version-5 UUIDs, the deterministic identifiers of observables, and the
// objects one address gives with the links between them.
#include "export/stix_bundle.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvelin {
namespace {

// Pins the UUID code to fixed outside values, so a change in byte order, version bits or hashing
// shows here before it silently changes the identifiers built on it.
TEST(StixIdentifiers, VersionFiveUuidMatchesTheRfcNamespaceExample) {
    // The DNS namespace of RFC 4122 and a name every UUID library documents.
    EXPECT_EQ(uuid_v5("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org"),
              "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    // A namespace that cannot be read as a UUID gives an empty string, not an exception. The next
    // check adds two hex digits to a valid namespace, so the whole text must fit, not just its
    // start.
    EXPECT_EQ(uuid_v5("not-a-uuid", "python.org"), "");
    EXPECT_EQ(uuid_v5("6ba7b810-9dad-11d1-80b4-00c04fd430c8aa", "x"), "");
}

TEST(StixIdentifiers, ObservablesTakeTheUuidOfTheirCanonicalContributingProperties) {
    struct Case {
        const char* type;
        // Just the properties the identifier is derived from. The expected text is the type, two
        // dashes and the UUID over these properties.
        ValueTree contributing;
        const char* expected;
    };
    // Expected values from an independent UUIDv5 over the canonical JSON of the properties.
    const std::vector<Case> cases = {
        {"ipv4-addr",
         {{"value", "198.51.100.3"}},
         "ipv4-addr--28bb3599-77cd-5a82-a950-b5bc3caf07c4"},
        {"ipv6-addr",
         {{"value", "2001:db8::1"}},
         "ipv6-addr--6469e3a9-b053-5e34-a025-9396ae051d26"},
        {"autonomous-system",
         {{"number", 35994}},
         "autonomous-system--8d8f59c4-ae85-5f4a-a56f-3d1fb3dc4470"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stix_deterministic_id(c.type, c.contributing), c.expected) << c.type;
    // Key order does not matter: the canonical form sorts the keys.
    EXPECT_EQ(stix_deterministic_id("x", ValueTree{{"b", 1}, {"a", 2}}),
              stix_deterministic_id("x", ValueTree{{"a", 2}, {"b", 1}}));
}

// Returns the first object of the type in bundle order, or null when there is none. The pointer
// leads into the bundle, so the bundle must outlive it; the tests keep theirs in a named variable
// for that reason.
const ValueTree* find_type(const ValueTree& bundle, std::string_view type) {
    for (const ValueTree& object : bundle["objects"])
        if (object["type"] == type) return &object;
    return nullptr;
}

TEST(StixBundle, OneAddressGivesItsObservablesLocationObservationAndNote) {
    ExchangeEntry e;
    e.ip = "23.32.0.1";
    e.country = "US";
    e.city = "Boston";
    e.latitude = 42.36;
    e.longitude = -71.06;
    e.accuracy_radius_km = 20;
    e.asn = 35994;
    e.asn_org = "Akamai Technologies";
    e.asn_registry = "arin";
    e.score = 0.4;
    e.rating = "MEDIUM";
    e.flags = {"HOSTING_PROVIDER_ASN"};
    e.observed = "2026-01-02T03:04:05.000Z";
    // One second later than the observation, so the check of first_observed fails if the two times
    // are mixed up.
    const std::string created = "2026-01-02T03:04:06.000Z";
    const ValueTree bundle = stix_bundle({e}, created);

    EXPECT_EQ(bundle["type"], "bundle");
    const ValueTree* identity = find_type(bundle, "identity");
    const ValueTree* address = find_type(bundle, "ipv4-addr");
    const ValueTree* as = find_type(bundle, "autonomous-system");
    const ValueTree* location = find_type(bundle, "location");
    const ValueTree* relationship = find_type(bundle, "relationship");
    const ValueTree* observed = find_type(bundle, "observed-data");
    const ValueTree* note = find_type(bundle, "note");
    // Stops the test here if an object is missing, because the checks below dereference all seven
    // pointers.
    ASSERT_TRUE(identity && address && as && location && relationship && observed && note);

    EXPECT_EQ((*identity)["name"], "TARVELIN");
    // Recomputed from the address text alone: the AS, place and score set on the entry must not
    // change the address's identifier.
    EXPECT_EQ((*address)["id"], stix_deterministic_id("ipv4-addr", {{"value", "23.32.0.1"}}));
    EXPECT_EQ((*address)["belongs_to_refs"], ValueTree::array({(*as)["id"]}));
    EXPECT_EQ((*as)["number"], 35994);
    EXPECT_EQ((*as)["name"], "Akamai Technologies");
    EXPECT_EQ((*as)["rir"], "arin");
    // STIX gives precision in metres, so the radius of 20 km becomes 20 * 1000 = 20000.0.
    EXPECT_EQ((*location)["precision"], 20000.0);
    EXPECT_EQ((*location)["country"], "US");
    EXPECT_EQ((*relationship)["source_ref"], (*address)["id"]);
    EXPECT_EQ((*relationship)["target_ref"], (*location)["id"]);
    EXPECT_EQ((*observed)["first_observed"], e.observed);
    EXPECT_EQ((*observed)["number_observed"], 1);
    // Arrays compare in order: address, AS, then the relationship. The location is not listed
    // itself; it is reached through the relationship's target.
    EXPECT_EQ((*observed)["object_refs"],
              ValueTree::array({(*address)["id"], (*as)["id"], (*relationship)["id"]}));
    for (const ValueTree* sdo : {location, relationship, observed, note})
        EXPECT_EQ((*sdo)["created_by_ref"], (*identity)["id"]);
    EXPECT_EQ((*note)["object_refs"], ValueTree::array({(*address)["id"]}));
    EXPECT_EQ((*note)["content"],
              "Confidence rating MEDIUM, score 0.4; exit flags: HOSTING_PROVIDER_ASN");

    // The same entries give the same bundle.
    EXPECT_EQ(stix_bundle({e}, created), bundle);
}

TEST(StixBundle, AnAddressWithoutAsOrPlaceHasNoSuchObjects) {
    // Only the address and the time are set. The rest keeps its defaults, which the note at the
    // end shows as LOW, 0.0 and none.
    ExchangeEntry e;
    e.ip = "2001:db8::1";
    e.observed = "2026-01-02T03:04:05.000Z";
    // The entry is passed twice, so a repeated address must also give a bundle. The lookups below
    // see the first match of each type.
    const ValueTree bundle = stix_bundle({e, e}, "2026-01-02T03:04:06.000Z");
    EXPECT_NE(find_type(bundle, "ipv6-addr"), nullptr);
    EXPECT_EQ(find_type(bundle, "autonomous-system"), nullptr);
    EXPECT_EQ(find_type(bundle, "location"), nullptr);
    // The key itself must be absent; an empty list or a null would fail here.
    EXPECT_FALSE(find_type(bundle, "ipv6-addr")->contains("belongs_to_refs"));
    EXPECT_EQ((*find_type(bundle, "note"))["content"],
              "Confidence rating LOW, score 0.0; exit flags: none");
}

}  // namespace
}  // namespace tarvelin
