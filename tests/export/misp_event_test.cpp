// The MISP event: one address attribute per address, and asn, geolocation and whois objects
// of MISP's templates, each tied to that attribute by related-to.
#include "export/misp_event.h"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

// Gives the first object of that name, as a pointer into the event passed in, so it is good only
// while that event lives and stays unchanged. Null means no object has the name, which a caller
// must rule out before it dereferences.
const ValueTree* object_named(const ValueTree& event, std::string_view name) {
    for (const ValueTree& object : event["Event"]["Object"])
        if (object["name"] == name) return &object;
    return nullptr;
}

// Keeps the attributes in the order they stand in the object, so comparing the result pins their
// order as well as their values. Values are read as strings, which is why a latitude is expected
// as the text "38.9".
std::vector<std::pair<std::string, std::string>> relations(const ValueTree& object) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ValueTree& a : object["Attribute"])
        out.emplace_back(a["object_relation"].get<std::string>(), a["value"].get<std::string>());
    return out;
}

TEST(MispEvent, AnAddressWithRegistryDataGivesItsThreeObjectsTiedToIt) {
    ExchangeEntry e;
    e.ip = "192.0.2.1";
    e.country = "US";
    e.city = "Reston";
    e.latitude = 38.9;
    e.longitude = -77.3;
    e.accuracy_radius_km = 50;
    e.asn = 64500;
    e.asn_org = "Example Net";
    e.asn_registry = "arin";
    e.rir_country = "US";
    e.network = "192.0.2.0/24";
    e.network_name = "EXAMPLE-NET";
    e.rating = "HIGH";
    e.score = 0.9;
    e.flags = {"KNOWN_TOR_EXIT_LIST_MATCH"};
    e.observed = "2026-01-02T03:04:05.000Z";
    // The same entry goes in twice, to show that attributes and objects are made per address and
    // not per entry.
    const ValueTree event = misp_event({e, e}, "2026-01-02T03:04:06.000Z");

    ASSERT_EQ(event["Event"]["Attribute"].size(), 1u);  // the repeated address once
    const ValueTree& address = event["Event"]["Attribute"][0];
    EXPECT_EQ(address["type"], "ip-src");
    EXPECT_EQ(address["value"], "192.0.2.1");
    EXPECT_EQ(address["Tag"][0]["name"], "tarvelin:KNOWN_TOR_EXIT_LIST_MATCH");
    EXPECT_EQ(event["Event"]["date"], "2026-01-02");

    const ValueTree* as = object_named(event, "asn");
    const ValueTree* geo = object_named(event, "geolocation");
    const ValueTree* whois = object_named(event, "whois");
    // Stops the test here if an object is absent, since the checks below dereference all three
    // pointers.
    ASSERT_TRUE(as && geo && whois);
    using Relations = std::vector<std::pair<std::string, std::string>>;
    // The number gains the prefix "AS" here, so 64500 becomes "AS64500".
    EXPECT_EQ(relations(*as), (Relations{{"asn", "AS64500"},
                                         {"description", "Example Net"},
                                         {"subnet-announced", "192.0.2.0/24"}}));
    EXPECT_EQ(relations(*geo), (Relations{{"countrycode", "US"},
                                          {"city", "Reston"},
                                          {"latitude", "38.9"},
                                          {"longitude", "-77.3"},
                                          {"accuracy-radius", "50"}}));
    EXPECT_EQ(relations(*whois),
              (Relations{{"ip-address", "192.0.2.1"},
                         {"registrar", "arin"},
                         {"text", "network 192.0.2.0/24, EXAMPLE-NET; registry country US"}}));
    for (const ValueTree* object : {as, geo, whois}) {
        ASSERT_EQ((*object)["ObjectReference"].size(), 1u);
        EXPECT_EQ((*object)["ObjectReference"][0]["relationship_type"], "related-to");
        // The tie is by uuid: the objects must carry the very uuid written on the attribute, or
        // the reference leads nowhere.
        EXPECT_EQ((*object)["ObjectReference"][0]["referenced_uuid"], address["uuid"]);
    }
    EXPECT_EQ((*as)["template_uuid"], "4ec55cc6-9e49-4c64-b794-03c25c1a6587");
}

// With only ip set, the address must still be listed as an attribute, while no object with blank
// values is made for it.
TEST(MispEvent, AnAddressKnownToNoSourceHasNoObjects) {
    ExchangeEntry e;
    e.ip = "2001:db8::1";
    const ValueTree event = misp_event({e}, "2026-01-02T03:04:06.000Z");
    EXPECT_EQ(event["Event"]["Attribute"].size(), 1u);
    EXPECT_TRUE(event["Event"]["Object"].empty());
}

}  // namespace
}  // namespace tarvelin
