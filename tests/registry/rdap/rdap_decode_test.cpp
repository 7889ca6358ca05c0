/*
 * Runs the RDAP decoder over captured registry answers and hand-built bodies, comparing the tree
 * it returns with values written down here. Network answers enter through decode_rdap_answer,
 * whose result carries an ok flag with an error text, the short nets rows, the fuller network
 * record, and objects, a map from handle to entity record. Contact cards are also decoded on their
 * own, and a separately fetched entity is merged into the objects of an earlier network answer.
 * The tests share no mutable state, so they can run in any order; the one shared piece is the
 * constant table of captures. Inputs that should fail must give an error text and no nets rows.
 */
#include "registry/rdap/rdap_decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>

#include "registry/rdap/testdata.h"

namespace tarvelin::rdap {
namespace {

using tarvelin::testing::rdap_testdata;
using tarvelin::testing::read_bytes;
using Text = std::optional<std::string>;

// Expected values for one entity record, looked up by handle. Two different absences are encoded:
// no name means the whole contact must be null, while a name without an e-mail means the card
// exists but its email field must be null. An email given without a name would never be compared.
struct ExpectedContact {
    std::string handle;
    Text name;
    Text email;                      // the first e-mail of the card
    std::vector<std::string> roles;  // empty: not checked
};

// One captured answer and what must come out of it. An empty optional is a check too: it demands a
// JSON null in that field, not just any value.
struct CaptureCase {
    std::string file;
    Text name;
    std::string handle;
    Text cidr;
    std::string range;
    Text country;
    // Compared as plain text, so the offset must survive as written: "2015-03-26T13:58:18-04:00"
    // is not converted to UTC. The same holds for updated.
    Text created;
    Text updated;
    // Number of distinct handles in the whole answer, nested entities included. It may exceed the
    // contacts listed below.
    std::size_t objects;
    // A sample, not the full list: one row has 14 objects and checks two of them. Handles left out
    // here are covered just by the count.
    std::vector<ExpectedContact> contacts;
};

// What the registries sent, read off the captured answers.
const std::vector<CaptureCase>& capture_cases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for both the parameterized suite and the directory check.
    static const std::vector<CaptureCase> cases = {
        {"afrinic-ip-v4-196.11.240.215-2015.json",
         "ORG-VSA1-AFRINIC",
         "196.11.239.0 - 196.11.246.255",
         "196.11.239.0/24, 196.11.240.0/22, 196.11.244.0/23, 196.11.246.0/24",
         "196.11.239.0 - 196.11.246.255",
         "ZA",
         {},
         {},
         2,
         {{"MBIP-AFRINIC", "MTN Business IP Maintainer", "ip-maint@mtnbusiness.co.za", {}},
          {"ORG-VSA1-AFRINIC", "ORG-VSA1-AFRINIC", "teixei_a@mtn.co.za", {}}}},
        {"afrinic-ip-v4-41.0.0.0-2020.json",
         {},
         "41.0.0.0 - 41.0.255.255",
         "41.0.0.0/16",
         "41.0.0.0 - 41.0.255.255",
         "ZA",
         {},
         {},
         1,
         {{"JH2-AFRINIC",
           "Jacques Hendricks",
           "Jacques.hendricks@vodacom.co.za",
           {"administrative", "technical"}}}},
        {"afrinic-ip-v6-2001_43f8_7b0__-2015.json",
         "ORG-TA38-AFRINIC",
         "2001:43f8:07b0::/48",
         "2001:43f8:7b0::/48",
         "2001:43f8:7b0:: - 2001:43f8:7b0:ffff:ffff:ffff:ffff:ffff",
         "KE",
         {},
         {},
         3,
         {{"TT8-AFRINIC", "TESPOK TESPOK", "jpmuga@tespok.co.ke", {}},
          {"ORG-TA38-AFRINIC", "ORG-TA38-AFRINIC", "mwangi@isoc.org", {}},
          {"Bm35-AfriNIC", "Barry macharia", "barry@tespok.co.ke", {}}}},
        {"apnic-ip-v4-1.1.1.1-2020.json",
         "APNIC-LABS",
         "1.1.1.0 - 1.1.1.255",
         "1.1.1.0/24",
         "1.1.1.0 - 1.1.1.255",
         "AU",
         {},
         "2018-03-30T01:51:28Z",
         2,
         {{"IRT-APNICRANDNET-AU", "IRT-APNICRANDNET-AU", "abuse@apnic.net", {"abuse"}},
          {"AR302-AP", "APNIC RESEARCH", "research@apnic.net", {"technical", "administrative"}}}},
        {"apnic-ip-v4-1.1.1.1-2024.json",
         "APNIC-LABS",
         "1.1.1.0 - 1.1.1.255",
         "1.1.1.0/24",
         "1.1.1.0 - 1.1.1.255",
         "AU",
         "2011-08-10T23:12:35Z",
         "2023-04-26T22:57:58Z",
         3,
         {{"AIC3-AP", "APNICRANDNET Infrastructure Contact", "research@apnic.net", {}},
          {"ORG-ARAD1-AP",
           "APNIC Research and Development",
           "helpdesk@apnic.net",
           {"registrant"}}}},
        {"apnic-ip-v4-210.107.73.73-2015.json",
         "BORANET-NET-210-107",
         "210.107.0.0 - 210.107.127.255",
         "210.107.0.0/17",
         "210.107.0.0 - 210.107.127.255",
         "KR",
         {},
         "2015-08-26T01:25:35Z",
         2,
         {{"DB50-AP", "DACOM BORANET", "ipadm@nic.bora.net", {}},
          {"IRT-KRNIC-KR", "IRT-KRNIC-KR", "hostmaster@nic.or.kr", {"abuse"}}}},
        {"apnic-ip-v4-cidr-1.1.1.0_24-2024.json",
         "APNIC-LABS",
         "1.1.1.0 - 1.1.1.255",
         "1.1.1.0/24",
         "1.1.1.0 - 1.1.1.255",
         "AU",
         "2011-08-10T23:12:35Z",
         "2023-04-26T22:57:58Z",
         3,
         {{"IRT-APNICRANDNET-AU", "IRT-APNICRANDNET-AU", "helpdesk@apnic.net", {"abuse"}}}},
        {"apnic-ip-v6-2001_240_10c_1__ca20_9d1d-2015.json",
         "IIJ-JPNIC-JP-20000308",
         "2001:0240::/32",
         "2001:240::/32",
         "2001:240:: - 2001:240:ffff:ffff:ffff:ffff:ffff:ffff",
         "JP",
         {},
         "2008-09-04T06:49:16Z",
         1,
         {{"JNIC1-AP", "Japan Network Information Center", "hostmaster@nic.ad.jp", {}}}},
        {"arin-ip-v4-13.64.0.0-2021.json",
         "MSFT",
         "NET-13-64-0-0-1",
         "13.64.0.0/11, 13.96.0.0/13, 13.104.0.0/14",
         "13.64.0.0 - 13.107.255.255",
         {},
         "2015-03-26T13:58:18-04:00",
         "2021-12-14T20:28:53-05:00",
         4,
         {{"MSFT", "Microsoft Corporation", {}, {"registrant"}},
          {"MAC74-ARIN", "Microsoft Abuse Contact", "abuse@microsoft.com", {"abuse"}},
          {"IPHOS5-ARIN", "IPHostmaster IPHostmaster", "iphostmaster@microsoft.com", {}}}},
        {"arin-ip-v4-192.198.0.0-2023.json",
         "RADIOLINK-ARIN-1",
         "NET-192-198-0-0-1",
         "192.198.0.0/22",
         "192.198.0.0 - 192.198.3.255",
         {},
         "2013-01-31T18:11:17-05:00",
         "2013-03-19T09:14:03-04:00",
         2,
         {{"DP-41", "Radio Link Internet", {}, {"registrant"}},
          // met twice (inside the registrant and on its own): one record, the roles of both
          {"PETSI-ARIN",
           "Daniel Petsinger",
           "daniel.petsinger@radiolinkinternet.com",
           {"noc", "technical", "administrative", "abuse"}}}},
        {"arin-ip-v4-3.3.3.3-2020.json",
         "AT-88-Z",
         "NET-3-0-0-0-1",
         "3.0.0.0/9",
         "3.0.0.0 - 3.127.255.255",
         {},
         "2017-12-20T15:57:53-05:00",
         "2018-03-30T09:56:01-04:00",
         6,
         {{"AT-88-Z", "Amazon Technologies Inc.", {}, {}},
          {"AEA8-ARIN", "Amazon EC2 Abuse", "abuse@amazonaws.com", {"abuse"}},
          {"IPMAN40-ARIN", "IP Management", "ipmanagement@amazon.com", {"administrative"}}}},
        {"arin-ip-v4-74.125.225.229-2015.json",
         "GOOGLE",
         "NET-74-125-0-0-1",
         "74.125.0.0/16",
         "74.125.0.0 - 74.125.255.255",
         {},
         "2007-03-13T12:09:54-04:00",
         "2012-02-24T09:44:34-05:00",
         2,
         {{"GOGL", "Google Inc.", {}, {"registrant"}},
          {"ZG39-ARIN", "Google Inc", "arin-contact@google.com", {}}}},
        {"arin-ip-v6-2001_4860_4860__8888-2015.json",
         "GOOGLE-IPV6",
         "NET6-2001-4860-1",
         "2001:4860::/32",
         "2001:4860:: - 2001:4860:ffff:ffff:ffff:ffff:ffff:ffff",
         {},
         "2005-03-14T11:31:08-05:00",
         "2012-02-24T09:44:34-05:00",
         2,
         {{"ZG39-ARIN",
           "Google Inc",
           "arin-contact@google.com",
           {"technical", "administrative", "abuse", "noc"}}}},
        {"arin-ip-v6-2606_4700_4700__1111-2024.json",
         "CLOUDFLARENET",
         "NET6-2606-4700-1",
         "2606:4700::/32",
         "2606:4700:: - 2606:4700:ffff:ffff:ffff:ffff:ffff:ffff",
         {},
         "2011-11-01T15:59:58-04:00",
         "2017-02-17T18:07:51-05:00",
         5,
         {{"CLOUD14", "Cloudflare, Inc.", {}, {"registrant"}},
          {"ABUSE2916-ARIN", "Abuse", "abuse@cloudflare.com", {"abuse"}},
          {"NOC11962-ARIN", "NOC", "noc@cloudflare.com", {"noc"}}}},
        {"arin-ip-v6-cidr-2606_4700___32-2024.json",
         "CLOUDFLARENET",
         "NET6-2606-4700-1",
         "2606:4700::/32",
         "2606:4700:: - 2606:4700:ffff:ffff:ffff:ffff:ffff:ffff",
         {},
         "2011-11-01T15:59:58-04:00",
         "2017-02-17T18:07:51-05:00",
         5,
         {{"ADMIN2521-ARIN", "Admin", "rir@cloudflare.com", {"technical", "administrative"}}}},
        {"lacnic-ip-v4-179.0.0.0-2020.json",
         {},
         "179.0.0.0/23",
         "179.0.0.0/23",
         "179.0.0.0 - 179.0.1.255",
         {},
         "2013-04-12T16:39:05Z",
         "2013-04-12T16:39:05Z",
         2,
         {{"AR-NESR9-LACNIC", "NEURALSOFT S.R.L.", {}, {"registrant"}},
          {"TOC6", "Tomas Cribb", "tomas.cribb@neuralsoft.com", {"technical", "abuse"}}}},
        {"lacnic-ip-v4-200.57.141.161-2015.json",
         "Triara.com, S.A. de C.V.",
         "200.57.141.161",
         "200.57.141.161/32",
         "200.57.141.161 - 200.57.141.161",
         "MX",
         {},
         "2014-07-16T15:43:45Z",
         2,
         {{"RYT2",
           "Arturo Alejandro Rodriguez Garcia",
           "operacion.redes@TRIARA.COM",
           {"administrative", "technical", "abuse", "registrant"}},
          {"MX-TSCV6-LACNIC", "Triara.com, S.A. de C.V.", {}, {"registrant"}}}},
        {"lacnic-ip-v6-2801_10_c000__-2015.json",
         "Universidad Catolica de Oriente",
         "2801:10:c000::",
         "2801:10:c000::/128",
         "2801:10:c000:: - 2801:10:c000::",
         "CO",
         {},
         "2013-10-29T19:26:00Z",
         2,
         {{"JDM7", "Juan Diego Garc\u00eda Mu\u00f1oz", "sistemas.red@UCO.EDU.CO", {}}}},
        {"lacnic-nir-registro.br-ip-v4-177.0.0.0_14-2020.json",
         "153304",
         "177.0.0.0/14",
         "177.0.0.0/14",
         "177.0.0.0 - 177.3.255.255",
         "BR",
         "2010-11-04T16:21:02Z",
         "2010-11-04T16:21:02Z",
         3,
         {{"76535764032690", "Brasil Telecom S/A - Filial Distrito Federal", {}, {"registrant"}},
          {"BTC14", "Brasil Telecom S. A. - CNRS", {}, {"administrative", "technical"}},
          {"CSIOI", "CSIRT OI", {}, {"abuse"}}}},
        {"ripe-ip-v4-130.59.0.0-2021.json",
         "SWITCH-LAN",
         "130.59.0.0 - 130.59.255.255",
         "130.59.0.0/16",
         "130.59.0.0 - 130.59.255.255",
         "CH",
         {},
         "2021-10-19T07:12:42Z",
         5,
         {{"AR31930-RIPE", "Abuse-C Role", "abuse@switch.ch", {"abuse"}},
          {"ORG-SG2-RIPE", {}, {}, {"registrant"}}}},
        {"ripe-ip-v4-193.0.0.0-2020.json",
         "RIPE-NCC",
         "193.0.0.0 - 193.0.7.255",
         "193.0.0.0/21",
         "193.0.0.0 - 193.0.7.255",
         "NL",
         {},
         "2017-12-04T15:42:31Z",
         14,
         {{"OPS4-RIPE", "RIPE NCC Operations", "ops@ripe.net", {"technical", "abuse"}},
          {"ORG-RIEN1-RIPE", {}, {}, {"registrant"}}}},
        {"ripe-ip-v4-62.239.237.1-2015.json",
         "BT-CORPORATE",
         "62.239.237.0 - 62.239.237.255",
         "62.239.237.0/24",
         "62.239.237.0 - 62.239.237.255",
         "GB",
         {},
         "2008-08-14T16:54:30Z",
         6,
         {{"BTCR3-RIPE", "BT Corporate Registry", "zzdnsr@bt.com", {"abuse"}}}},
        {"ripe-ip-v6-2a00_2381_ffff__1-2015.json",
         "BT-WORLD-IPVSIX-LAUNCH",
         "2a00:2381:ffff::/64",
         "2a00:2381:ffff::/64",
         "2a00:2381:ffff:: - 2a00:2381:ffff:0:ffff:ffff:ffff:ffff",
         "GB",
         {},
         "2012-05-29T09:49:44Z",
         6,
         {{"BTCR3-RIPE", "BT Corporate Registry", "zzdnsr@bt.com", {"abuse"}}}},
    };
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CaptureCase. Without it a failing case would be shown as a dump of raw bytes instead of its file
// name.
void PrintTo(const CaptureCase& c, std::ostream* os) {
    *os << c.file;
}

// Turns an absent text into JSON null, so that a field holding an empty string does not pass where
// the table expects no value.
ValueTree text_value(const Text& t) {
    return t ? ValueTree(*t) : ValueTree(nullptr);
}

// Empty fixture: it only ties the test body to the row type, and each row becomes a test of its
// own.
class CapturedAnswer : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CapturedAnswer, DecodesWhatTheRegistrySent) {
    const CaptureCase& c = GetParam();
    const DecodedNetwork d = decode_rdap_answer(read_bytes(rdap_testdata("rdap/" + c.file)));
    // Stops here on a refused answer, because everything after it reads the decoded parts; the
    // decoder's own error text is printed as the reason.
    ASSERT_TRUE(d.ok) << d.error;

    // Fatal for the same reason: nets[0] is read next and must exist.
    ASSERT_EQ(d.nets.size(), 1u);
    const ValueTree& net = d.nets[0];
    EXPECT_EQ(net["name"], text_value(c.name));
    EXPECT_EQ(net["handle"], c.handle);
    EXPECT_EQ(net["cidr"], text_value(c.cidr));
    EXPECT_EQ(net["range"], c.range);
    EXPECT_EQ(net["country"], text_value(c.country));
    EXPECT_EQ(net["created"], text_value(c.created));
    EXPECT_EQ(net["updated"], text_value(c.updated));

    // Catches handles that were lost or wrongly added, which the sampled contacts alone would
    // miss. The dump shows which ones are there.
    EXPECT_EQ(d.objects.size(), c.objects) << d.objects.dump(2);
    for (const auto& expected : c.contacts) {
        SCOPED_TRACE(expected.handle);
        // Must come before the lookup by handle, so that a missing record ends the test with a
        // clear failure instead of reading a key that is not there.
        ASSERT_TRUE(d.objects.contains(expected.handle));
        const ValueTree& entity = d.objects[expected.handle];
        EXPECT_EQ(entity["handle"], expected.handle);
        const ValueTree& contact = entity["contact"];
        // An entity sent as a bare handle has no card, and its contact must then be null and not
        // an object with empty fields.
        if (!expected.name) {
            EXPECT_TRUE(contact.is_null()) << contact.dump();
        } else {
            ASSERT_TRUE(contact.is_object());
            EXPECT_EQ(contact["name"], *expected.name);
            if (expected.email) {
                // The list must exist before its first element is read. Only that first e-mail is
                // compared; later ones may be present.
                ASSERT_TRUE(contact["email"].is_array());
                EXPECT_EQ(contact["email"][0]["value"], *expected.email);
            } else {
                // A card without e-mail gives null, not an empty array.
                EXPECT_TRUE(contact["email"].is_null());
            }
        }
        if (!expected.roles.empty()) {
            // Array comparison is sensitive to order, so the roles must also appear in the
            // sequence of the table. This matters where one handle is met several times and its
            // roles are combined.
            EXPECT_EQ(entity["roles"], ValueTree(expected.roles));
        }
    }
    // Every handle met anywhere in the answer is listed once, nested ones included.
    std::set<std::string> handles;
    for (const auto& [key, value] : d.objects.items()) handles.insert(key);
    EXPECT_EQ(handles.size(), d.objects.size());
}

INSTANTIATE_TEST_SUITE_P(RdapDecode, CapturedAnswer, ::testing::ValuesIn(capture_cases()),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             // Cuts the five characters of ".json". A capture with a shorter or
                             // longer extension would get a wrongly cut test name.
                             name = name.substr(0, name.size() - 5);
                             for (char& ch : name) {
                                 // The cast is needed because passing a negative char to isalnum
                                 // is undefined behaviour.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = 'x';
                             }
                             return name;
                         });

// Guards against adding a capture and forgetting its row, which would otherwise leave the new file
// untested without notice. It works in that direction only: a row without a file is not noticed
// here.
TEST(RdapDecode, EveryCapturedNetworkAnswerHasARow) {
    std::set<std::string> listed;
    for (const auto& c : capture_cases()) listed.insert(c.file);
    for (const auto& entry : std::filesystem::directory_iterator(rdap_testdata("rdap"))) {
        const std::string name = entry.path().filename().string();
        // Captures of autnum, entity and error answers sit in the same directory and have no
        // network to describe, so they are passed over by name. A new network capture needs "-ip-"
        // in its name to be seen.
        if (name.find("-ip-") == std::string::npos) continue;
        EXPECT_TRUE(listed.count(name)) << name << " has no expected values";
    }
}

// Looks at the network record, which keeps fields that the nets row is not checked for here, such
// as the parent handle, remarks and events.
TEST(RdapDecode, NetworkKeepsTheDetailsAnAnalystReads) {
    const DecodedNetwork d =
        decode_rdap_answer(read_bytes(rdap_testdata("rdap/arin-ip-v4-3.3.3.3-2020.json")));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.network["parent_handle"], "NET-3-0-0-0-0");
    EXPECT_EQ(d.network["type"], "DIRECT ALLOCATION");
    EXPECT_EQ(d.network["ip_version"], "v4");
    EXPECT_EQ(d.network["start_address"], "3.0.0.0");
    EXPECT_EQ(d.network["remarks"][0]["title"], "Registration Comments");
    EXPECT_EQ(d.network["events"][0]["action"], "last changed");
    // The registrant's own contacts come nested; the network lists only its direct entities.
    EXPECT_EQ(d.entities, ValueTree({"AT-88-Z"}));
    // One direct entity plus these five nested ones gives the six objects that the capture table
    // expects for the same file.
    EXPECT_EQ(d.objects["AT-88-Z"]["entities"].size(), 5u);
    const ValueTree& abuse = d.objects["AEA8-ARIN"]["contact"];
    EXPECT_EQ(abuse["kind"], "group");
    ASSERT_TRUE(abuse["phone"].is_array());
    EXPECT_EQ(abuse["phone"][0]["value"], "+1-206-266-4064");
}

TEST(RdapDecode, DescriptionJoinsTheRemarkLines) {
    const DecodedNetwork d =
        decode_rdap_answer(read_bytes(rdap_testdata("rdap/apnic-ip-v4-1.1.1.1-2024.json")));
    ASSERT_TRUE(d.ok) << d.error;
    const std::string description = d.nets[0]["description"];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The newline inside the prefix proves that the first remark line ends there and that another
    // is joined after it.
    EXPECT_EQ(description.rfind("APNIC and Cloudflare DNS Resolver project\n", 0), 0u)
        << description;
}

TEST(RdapDecode, HandleOnlyEntitiesAreListedForDepthOne) {
    const DecodedNetwork d =
        decode_rdap_answer(read_bytes(rdap_testdata("rdap/ripe-ip-v4-193.0.0.0-2020.json")));
    ASSERT_TRUE(d.ok) << d.error;
    // OPS4-RIPE appears bare and again with a card: it has its contact already.
    EXPECT_EQ(std::count(d.without_contact.begin(), d.without_contact.end(), "OPS4-RIPE"), 0);
    // The answer has 14 distinct handles and one of them, OPS4-RIPE, has a card, which leaves 13
    // still to be fetched.
    EXPECT_EQ(d.without_contact.size(), 13u);
    // The order of the list is part of what is checked, not just its content.
    EXPECT_EQ(d.without_contact.front(), "BRD-RIPE");
}

// A body that must be refused. Only a part of the error text is given, so the wording around it
// can change without breaking the test.
struct FailureCase {
    std::string label;
    std::string body;
    std::string error_part;
};

TEST(RdapDecode, BrokenAndForeignAnswersGiveAClearText) {
    // Covers text that is not JSON, JSON that is not an object, objects of another class, and
    // error answers. The "deep" body is also never closed, yet the expected text is the one about
    // depth, so that limit has to be noticed before the missing brackets are. The "rate notice"
    // body carries no error code and is recognised by its notice alone.
    const std::vector<FailureCase> cases = {
        {"empty", "", "not valid JSON"},
        {"null", "null", "not a JSON object"},
        {"array", "[1,2]", "not a JSON object"},
        {"garbage", "\xff\xfe<html>", "not valid JSON"},
        {"truncated",
         read_bytes(rdap_testdata("rdap/arin-ip-v4-3.3.3.3-2020.json")).substr(0, 4000),
         "not valid JSON"},
        {"deep", std::string(100000, '['), "nested deeper than 64"},
        {"autnum", read_bytes(rdap_testdata("rdap/arin-autnum-13335-2024.json")),
         "'autnum' object, not an ip network"},
        {"entity", read_bytes(rdap_testdata("rdap/ripe-entity-ORG-RIEN1-RIPE-2020.json")),
         "'entity' object"},
        {"ripe 404", read_bytes(rdap_testdata("rdap/ripe-error-404-2020.json")),
         "error 404: nameservers not found"},
        {"apnic 400 as text", read_bytes(rdap_testdata("rdap/apnic-error-400-2020.json")),
         "error 400: Bad Request Request could not be understood"},
        {"ripe 501", read_bytes(rdap_testdata("rdap/ripe-error-501-2023.json")),
         "error 501: 501 Not Implemented"},
        {"rate notice",
         R"({"notices":[{"title":"Rate Limit Exceeded","description":["slow down"]}]})",
         "rate limited by the registry: Rate Limit Exceeded slow down"},
        {"error 429", R"({"errorCode":429,"title":"Too Many Requests"})",
         "rate limited by the registry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const DecodedNetwork d = decode_rdap_answer(c.body);
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.error.find(c.error_part), std::string::npos) << d.error;
        // A refused answer must leave no half-filled row behind for a caller who looks at nets.
        EXPECT_TRUE(d.nets.empty());
    }
}

// The counterpart of the "rate notice" case above: similar words in a notice must not turn an
// answer into a refusal when it does carry a network.
TEST(RdapDecode, RateLimitPolicyNoticeBesideANetworkIsNoRefusal) {
    ValueTree answer = ValueTree::parse(
        read_bytes(rdap_testdata("rdap/apnic-ip-v4-1.1.1.1-2024.json")), nullptr, false);
    answer["notices"].push_back({{"title", "Rate limiting policy"}, {"description", {"x"}}});
    // Written back to text so that the changed answer takes the same path as one received from a
    // registry.
    const DecodedNetwork d = decode_rdap_answer(answer.dump());
    EXPECT_TRUE(d.ok) << d.error;
}

TEST(RdapDecode, InvalidUtf8InAStringIsReplacedNotFatal) {
    std::string body = read_bytes(rdap_testdata("rdap/apnic-ip-v4-1.1.1.1-2024.json"));
    const auto at = body.find("APNIC-LABS");
    ASSERT_NE(at, std::string::npos);
    // Offset 5 is the hyphen of "APNIC-LABS", so the body keeps its length and its JSON structure.
    body[at + 5] = '\xC3';  // a lead byte followed by an ASCII letter
    const DecodedNetwork d = decode_rdap_answer(body);
    ASSERT_TRUE(d.ok) << d.error;
    // EF BF BD is U+FFFD, the replacement character. Only the broken lead byte is replaced; the L
    // after it is no continuation byte and must be kept, not swallowed with it.
    EXPECT_EQ(d.nets[0]["name"], "APNIC\xEF\xBF\xBDLABS");
}

// Pins the boundary: a body exactly as long as the cap is accepted, and one byte more is refused.
TEST(RdapDecode, SizeCapIsCheckedBeforeParsing) {
    const std::string body = read_bytes(rdap_testdata("rdap/apnic-ip-v4-1.1.1.1-2024.json"));
    EXPECT_FALSE(decode_rdap_answer(body, body.size() - 1).ok);
    EXPECT_TRUE(decode_rdap_answer(body, body.size()).ok);
}

// Answers built to make decoding slow. A very wide object is refused before parsing; very many
// entities and an entity with very many roles are read up to their bounds.
TEST(RdapDecode, HostileAnswersDecodeInBoundedWork) {
    std::string wide = R"({"objectClassName":"ip network","padding":{)";
    for (int i = 0; i < 300000; ++i) wide += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    wide += "}}";
    // Keeps the test meaningful: the body is about 3.5 MB, and if it passed the size cap it would
    // be refused for its length and never reach the member limit.
    ASSERT_LT(wide.size(), JSON_TEXT_CAP);
    const DecodedNetwork refused = decode_rdap_answer(wide);
    EXPECT_FALSE(refused.ok);
    // The whole text is compared, to be sure that the member limit was the cause and not another
    // check.
    EXPECT_EQ(refused.error, "bad RDAP answer: a JSON object with more than 256 members");

    // R comes first among the entities, so its record is made before the limit on objects is
    // reached.
    std::string many = R"({"objectClassName":"ip network","startAddress":"192.0.2.0",)"
                       R"("endAddress":"192.0.2.255","entities":[{"handle":"R","roles":[)";
    for (int i = 0; i < 20000; ++i) many += (i == 0 ? "\"r" : ",\"r") + std::to_string(i) + "\"";
    many += "]}";
    // The 30000 entries run through the handles E0 to E1999 fifteen times. With R that makes 2001
    // distinct handles, about twice what is kept.
    for (int i = 0; i < 30000; ++i) many += ",{\"handle\":\"E" + std::to_string(i % 2000) + "\"}";
    many += "]}";
    const DecodedNetwork d = decode_rdap_answer(many);
    ASSERT_TRUE(d.ok) << d.error;
    // Going over a bound is not an error: the surplus is dropped and the answer still decodes,
    // with 1000 of 2001 handles and 32 of 20000 roles.
    EXPECT_EQ(d.objects.size(), 1000u);
    EXPECT_EQ(d.objects["R"]["roles"].size(), 32u);
    EXPECT_EQ(d.nets[0]["cidr"], "192.0.2.0/24");
}

// One handle met again and again, each time with other roles: its record keeps 32 roles in all,
// as each new role is searched for among those kept (an answer of 330 kB with one handle met
// 1000 times with 32 roles each took most of a minute to decode before).
TEST(RdapDecode, AHandleMetAgainKeepsItsRolesBounded) {
    // The answer has no addresses at all, which does not stop it from being decoded.
    std::string answer = R"({"objectClassName":"ip network","entities":[)";
    for (int visit = 0; visit < 3; ++visit) {
        answer += visit == 0 ? R"({"handle":"X","roles":[)" : R"(,{"handle":"X","roles":[)";
        for (int r = 0; r < 20; ++r) {
            // Gives each visit its own roles: r0 to r19, then r20 to r39, then r40 to r59. None
            // repeats, so the limit is reached by new roles and not by duplicates.
            answer += (r == 0 ? "\"r" : ",\"r") + std::to_string(visit * 20 + r) + "\"";
        }
        answer += "]}";
    }
    answer += "]}";
    const DecodedNetwork d = decode_rdap_answer(answer);
    ASSERT_TRUE(d.ok) << d.error;
    const ValueTree& roles = d.objects["X"]["roles"];
    ASSERT_EQ(roles.size(), 32u);
    EXPECT_EQ(roles.front(), "r0");
    // The first visit fills 20 places, the second adds r20 to r31 and fills the remaining 12, and
    // the third adds nothing. Earlier roles are kept in preference to later ones.
    EXPECT_EQ(roles.back(), "r31");
    // Three direct mentions of the same handle give one entry in the network's list.
    EXPECT_EQ(d.entities, ValueTree::array({"X"}));
}

TEST(RdapDecode, MangledAnswersNeverCrash) {
    const std::vector<std::string> seeds = {
        read_bytes(rdap_testdata("rdap/arin-ip-v4-3.3.3.3-2020.json")),
        read_bytes(rdap_testdata("rdap/ripe-ip-v4-193.0.0.0-2020.json")),
        read_bytes(rdap_testdata("rdap/lacnic-ip-v6-2801_10_c000__-2015.json")),
    };
    // A fixed seed makes each run damage the answers in the same way, so a failing round can be
    // repeated.
    std::mt19937 rng(20240131);
    const std::string specials = "{}[]\":,\\\x00\xff\xc3\x80 0-e.";
    for (int round = 0; round < 600; ++round) {
        // Starts again from an undamaged copy, so edits do not pile up over the rounds. The 600
        // rounds give each of the three answers 200 turns.
        std::string body = seeds[static_cast<std::size_t>(round) % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // The modulo needs a body that is not empty. Up to eight edits can erase 63 bytes
            // each, 504 in all, so a seed has to be longer than that.
            const std::size_t at = rng() % body.size();
            switch (rng() % 3) {
                case 0:
                    body[at] = specials[rng() % specials.size()];
                    break;
                case 1:
                    // Removes 0 to 63 bytes; erase stops at the end of the string if fewer are
                    // left.
                    body.erase(at, rng() % 64);
                    break;
                default:
                    body.insert(at, 1, specials[rng() % specials.size()]);
                    break;
            }
        }
        const DecodedNetwork d = decode_rdap_answer(body);
        // Either outcome is allowed, since an edit inside a string may leave the answer valid.
        // What may not happen is a refusal without a reason.
        EXPECT_TRUE(d.ok || !d.error.empty());
        if (d.ok) {
            EXPECT_EQ(d.nets.size(), 1u);
        }
    }
}

// One card in jCard form and the contact expected from it, both as JSON text.
struct JcardCase {
    std::string label;
    std::string vcard;
    std::string expected;  // the contact as JSON, or "null"
};

TEST(RdapDecode, JcardToContact) {
    // An address is taken from its label if it has one; otherwise the components are joined by
    // newlines, with empty ones skipped and a nested list spread out, so ["Town","Region"] gives
    // two lines. Several types are joined by a comma. In the odd case the numeric "fn" is passed
    // over and the later "FN" is used, so property names match in either case, and an e-mail whose
    // parameters are an empty array still counts, with a null type.
    const std::vector<JcardCase> cases = {
        {"full",
         R"(["vcard",[["version",{},"text","4.0"],["fn",{},"text","Ops"],["kind",{},"text","group"],
            ["adr",{"label":"1 Main St\nTown"},"text",["","","","","","",""]],
            ["tel",{"type":["work","voice"]},"uri","tel:+1-555-0100"],
            ["email",{"type":"work"},"text","ops@example.net"],
            ["email",{},"text","noc@example.net"],["role",{},"text","NOC"],
            ["title",{},"text","Team"]]])",
         R"({"name":"Ops","kind":"group","address":[{"type":null,"value":"1 Main St\nTown"}],
            "phone":[{"type":"work,voice","value":"tel:+1-555-0100"}],
            "email":[{"type":"work","value":"ops@example.net"},{"type":null,"value":"noc@example.net"}],
            "role":"NOC","title":"Team"})"},
        {"address from components",
         R"(["vcard",[["adr",{},"text",["","","Street 1",["Town","Region"],"","12345","NL"]]]])",
         R"({"name":null,"kind":null,"address":[{"type":null,"value":"Street 1\nTown\nRegion\n12345\nNL"}],
            "phone":null,"email":null,"role":null,"title":null})"},
        {"odd properties skipped",
         R"(["vcard",[["fn"],"x",5,["fn",{},"text",7],["FN",{},"text","Late"],["email",[],"text","a@b"]]])",
         R"({"name":"Late","kind":null,"address":null,"phone":null,
            "email":[{"type":null,"value":"a@b"}],"role":null,"title":null})"},
        {"not a card", R"(["vcard"])", "null"},
        {"not an array", R"({"vcard":[]})", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ValueTree contact = decode_jcard(ValueTree::parse(c.vcard));
        // Compared as trees, so spacing in the expected text does not matter. Fields missing from
        // the card must be present as null, which is why the expected objects spell out all seven.
        EXPECT_EQ(contact, ValueTree::parse(c.expected)) << contact.dump();
    }
}

// Follows the two-step path: the network answer names the entity without a card, and the entity's
// own answer then supplies it. The decoded result is not const because the merge writes into its
// objects.
TEST(RdapDecode, FetchedEntityFillsTheContact) {
    DecodedNetwork d =
        decode_rdap_answer(read_bytes(rdap_testdata("rdap/ripe-ip-v4-193.0.0.0-2020.json")));
    ASSERT_TRUE(d.ok) << d.error;
    const ValueTree entity = ValueTree::parse(
        read_bytes(rdap_testdata("rdap/ripe-entity-ORG-RIEN1-RIPE-2020.json")), nullptr, false);
    // Fatal, since the contact read below is null until the merge has succeeded.
    ASSERT_TRUE(merge_entity_answer(d.objects, "ORG-RIEN1-RIPE", entity));
    const ValueTree& org = d.objects["ORG-RIEN1-RIPE"];
    EXPECT_EQ(org["contact"]["name"],
              "Reseaux IP Europeens Network Coordination Centre (RIPE NCC)");
    EXPECT_EQ(org["contact"]["email"][0]["value"], "ncc@ripe.net");
    EXPECT_EQ(org["roles"], ValueTree({"registrant"}));  // kept from the network answer
    EXPECT_EQ(org["events"][0]["timestamp"], "2019-11-11T13:52:29Z");
    // Its own entities join the list; RIPE-NCC-HM-MNT was not in the network answer.
    EXPECT_TRUE(d.objects.contains("RIPE-NCC-HM-MNT"));

    // An error answer and a value that is not an object are both turned down, and the check at the
    // end shows that a refused merge adds no empty record under the requested handle.
    EXPECT_FALSE(merge_entity_answer(d.objects, "X", ValueTree::parse(R"({"errorCode":404})")));
    EXPECT_FALSE(merge_entity_answer(d.objects, "X", ValueTree::parse("[]")));
    EXPECT_FALSE(d.objects.contains("X"));
}

}  // namespace
}  // namespace tarvelin::rdap
