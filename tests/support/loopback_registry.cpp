/*
 * Builds a registry environment on loopback from one table of captured addresses. The same rows
 * feed three services: the RDAP answers read from files, the TXT records for DNS and the rows of
 * the port-43 responder, so the origin data agrees whichever way it is fetched. The
 * LoopbackRegistry constructor starts the services that the named set calls for and writes their
 * addresses into options_ as it goes; a service that is down is represented by a port from
 * unused_loopback_port().
 */
#include "support/loopback_registry.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "common/address.h"
#include "registry/bulk_lookup.h"
#include "registry/rdap/cymru_origin.h"

namespace tarvelin::testing {
namespace {

std::vector<std::string> split_bars(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto bar = text.find('|', start);
        std::string field = text.substr(start, bar == std::string::npos ? bar : bar - start);
        const auto a = field.find_first_not_of(' ');
        const auto b = field.find_last_not_of(' ');
        out.push_back(a == std::string::npos ? "" : field.substr(a, b - a + 1));
        if (bar == std::string::npos) return out;
        start = bar + 1;
    }
}

}  // namespace

// Built once, on the first call, and constant from then on, so the server threads can read it
// without a lock. The address text is compared as a plain string and also forms the request path,
// so a new row needs the exact spelling that clients send.
const std::vector<CapturedAddress>& captured_addresses() {
    // Origins as the Cymru service gave them for these addresses when the answers were captured;
    // the addresses without one take the registry from the bootstrap ranges.
    static const std::vector<CapturedAddress> table = {
        {"74.125.225.229", "arin-ip-v4-74.125.225.229-2015.json", "arin",
         "15169 | 74.125.225.0/24 | US | arin | 2007-03-13",
         "15169 | US | arin | 2000-03-30 | GOOGLE, US"},
        {"2001:4860:4860::8888", "arin-ip-v6-2001_4860_4860__8888-2015.json", "arin",
         "15169 | 2001:4860::/32 | US | arin | 2005-03-14",
         "15169 | US | arin | 2000-03-30 | GOOGLE, US"},
        {"62.239.237.1", "ripe-ip-v4-62.239.237.1-2015.json", "ripencc",
         "2856 | 62.239.0.0/16 | GB | ripencc | 2001-01-02",
         "2856 | GB | ripencc | 1994-03-03 | BT-UK-AS BTnet UK Regional network, GB"},
        {"2a00:2381:ffff::1", "ripe-ip-v6-2a00_2381_ffff__1-2015.json", "ripencc",
         "2856 | 2a00:2380::/25 | GB | ripencc | 2007-08-29",
         "2856 | GB | ripencc | 1994-03-03 | BT-UK-AS BTnet UK Regional network, GB"},
        {"210.107.73.73", "apnic-ip-v4-210.107.73.73-2015.json", "apnic",
         "3786 | 210.107.0.0/17 | KR | apnic | ",
         "3786 | KR | apnic | 1997-08-29 | LGDACOM LG DACOM Corporation, KR"},
        {"2001:240:10c:1::ca20:9d1d", "apnic-ip-v6-2001_240_10c_1__ca20_9d1d-2015.json", "apnic",
         "2497 | 2001:240::/32 | JP | apnic | 2000-03-08",
         "2497 | JP | apnic | 1997-02-04 | IIJ Internet Initiative Japan Inc., JP"},
        {"200.57.141.161", "lacnic-ip-v4-200.57.141.161-2015.json", "lacnic",
         "19373 | 200.57.128.0/20 | MX | lacnic | 2000-12-04",
         "19373 | MX | lacnic | 2000-12-04 | Triara.com, S.A. de C.V., MX"},
        {"2801:10:c000::", "lacnic-ip-v6-2801_10_c000__-2015.json", "lacnic", "", ""},
        {"196.11.240.215", "afrinic-ip-v4-196.11.240.215-2015.json", "afrinic",
         "12091 | 196.11.240.0/24 | ZA | afrinic | 1994-07-21",
         "12091 | ZA | afrinic | 2001-01-24 | MTNNS-1, ZA"},
        {"2001:43f8:7b0::", "afrinic-ip-v6-2001_43f8_7b0__-2015.json", "afrinic",
         "37578 | 2001:43f8:7b0::/48 | KE | afrinic | 2013-03-22",
         "37578 | KE | afrinic | 2006-11-10 | Tespok, KE"},
        {"1.1.1.1", "apnic-ip-v4-1.1.1.1-2024.json", "apnic",
         "13335 | 1.1.1.0/24 | AU | apnic | 2011-08-11",
         "13335 | US | arin | 2010-07-14 | CLOUDFLARENET, US"},
        {"2606:4700:4700::1111", "arin-ip-v6-2606_4700_4700__1111-2024.json", "arin",
         "13335 | 2606:4700::/32 | US | arin | 2011-11-01",
         "13335 | US | arin | 2010-07-14 | CLOUDFLARENET, US"},
        {"192.198.0.1", "arin-ip-v4-192.198.0.0-2023.json", "arin",
         "53301 | 192.198.0.0/22 | US | arin | 2013-01-31",
         "53301 | US | arin | 2010-09-28 | RADIOLINK-ARIN-1, US"},
        {"3.3.3.3", "arin-ip-v4-3.3.3.3-2020.json", "arin", "", ""},
        {"13.64.0.1", "arin-ip-v4-13.64.0.0-2021.json", "arin", "", ""},
        {"41.0.0.1", "afrinic-ip-v4-41.0.0.0-2020.json", "afrinic", "", ""},
        {"179.0.0.1", "lacnic-ip-v4-179.0.0.0-2020.json", "lacnic", "", ""},
        {"177.0.0.1", "lacnic-nir-registro.br-ip-v4-177.0.0.0_14-2020.json", "lacnic", "", ""},
        {"193.0.0.1", "ripe-ip-v4-193.0.0.0-2020.json", "ripencc", "", ""},
        // Legacy space: the bootstrap points at ARIN, which redirects to the RIPE NCC.
        {"130.59.0.1", "ripe-ip-v4-130.59.0.0-2021.json", "ripencc", "", ""},
    };
    return table;
}

std::vector<TxtRecord> captured_txt_records() {
    std::vector<TxtRecord> records;
    for (const auto& c : captured_addresses()) {
        if (c.origin_txt.empty()) continue;
        // Dereferenced below without a check: a row with an origin must hold an address that
        // parses.
        const auto address = parse_ip_address(c.address);
        records.push_back({rdap::origin_query_name(*address), c.origin_txt});
        if (!c.as_name_txt.empty()) {
            const std::string asn = c.origin_txt.substr(0, c.origin_txt.find(' '));
            const TxtRecord name{rdap::as_query_name(asn), c.as_name_txt};
            // Several addresses can share an AS. The two rows of 15169 give two origin records but
            // a single AS record, because name and text both match the one already added.
            const bool known = std::any_of(records.begin(), records.end(), [&](const auto& r) {
                return r.name == name.name && r.text == name.text;
            });
            if (!known) records.push_back(name);
        }
    }
    return records;
}

namespace {

std::string verbose_row(const std::string& ip) {
    for (const auto& c : captured_addresses()) {
        // A row without an origin is skipped like a foreign one, so both end in the not-announced
        // row below.
        if (c.address != ip || c.origin_txt.empty()) continue;
        const auto origin = split_bars(c.origin_txt);
        const auto name = split_bars(c.as_name_txt);
        return origin[0] + " | " + ip + " | " + origin[1] + " | " + origin[2] + " | " + origin[3] +
               " | " + origin[4] + " | " + (name.size() > 4 ? name[4] : "") + "\n";
    }
    return "NA      | " + ip + " | NA | | | | NA\n";
}

std::string trim_line(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

}  // namespace

std::string cymru_verbose_answer(const std::string& request) {
    const std::string header =
        "AS      | IP               | BGP Prefix          | CC | Registry | "
        "Allocated  | AS Name\n";
    // A prefix test: rfind from position 0 can match at the start only.
    if (request.rfind("begin", 0) == 0) {
        // The bulk interface: "begin", "verbose", one address a line, "end".
        std::string out = "Bulk mode; whois.cymru.com [2026-01-01 00:00:00 +0000]\n";
        std::size_t start = 0;
        while (start < request.size()) {
            auto end = request.find('\n', start);
            // A last line without a newline still counts as a line.
            if (end == std::string::npos) end = request.size();
            const std::string line = trim_line(request.substr(start, end - start));
            start = end + 1;
            if (line == "begin" || line == "verbose" || line.empty()) continue;
            if (line == "end") break;
            out += verbose_row(line);
        }
        return out;
    }
    std::string ip = request;
    const auto v = ip.find("-v ");
    if (v != std::string::npos) ip = ip.substr(v + 3);
    return header + verbose_row(trim_line(ip));
}

std::string LoopbackRegistry::base_path(const std::string& registry) {
    return "/" + registry + "/";
}

LoopbackRegistry::LoopbackRegistry(std::string_view set_name, FakeRdapServer::Scheme scheme) {
    // Checked before anything starts, so a misspelt name costs no server or certificate.
    const bool known = set_name == "captured" || set_name == "captured-dns-down" ||
                       set_name == "as-service-down" || set_name == "slow-registry";
    if (!known) throw std::invalid_argument("unknown registry set: " + std::string(set_name));

    // The CA has to exist before the RDAP server, which takes its certificate from it. Over HTTP
    // ca_ stays null and the options must allow plain HTTP instead.
    if (scheme == FakeRdapServer::Scheme::Https) {
        ca_ = std::make_unique<TestCa>();
        options_.ca_file = ca_->ca_file();
    } else {
        options_.allow_plain_http = true;
    }
    rdap_ = std::make_unique<FakeRdapServer>(scheme, ca_.get());
    for (const char* registry : BULK_REGISTRIES) {
        // The base URL and the paths of the canned answers below both come from base_path(), so
        // they cannot drift apart.
        options_.rdap_base_urls[registry] = rdap_->url(base_path(registry));
    }
    const auto folder = testdata_dir() / "rdap";
    const bool slow = set_name == "slow-registry";
    for (const auto& c : captured_addresses()) {
        CannedAnswer answer = CannedAnswer::file(folder / c.file);
        // One minute against the one-second deadline set below: the deadline runs out long before
        // the answer is released.
        if (slow) answer.delay = std::chrono::minutes(1);
        rdap_->set(base_path(c.registry) + "ip/" + c.address, std::move(answer));
    }
    // The table files this address under ripencc, so without this entry the arin path would give a
    // 404. The redirect carries no delay of its own; in the slow set its target does.
    rdap_->set("/arin/ip/130.59.0.1",
               CannedAnswer::redirect(rdap_->url("/ripencc/ip/130.59.0.1"), 301));
    rdap_->set("/ripencc/entity/ORG-RIEN1-RIPE",
               CannedAnswer::file(folder / "ripe-entity-ORG-RIEN1-RIPE-2020.json"));
    if (slow) options_.deadline = std::chrono::seconds(1);

    // DNS is down in two sets, port 43 in just one of them, which leaves "captured-dns-down" with
    // the port-43 service as its source of origins.
    const bool dns_up = set_name == "captured" || slow;
    const bool whois_up = set_name != "as-service-down";
    if (dns_up) {
        dns_ = std::make_unique<Dnsmasq>(captured_txt_records());
        options_.dns_server = dns_->server();
    } else {
        options_.dns_server = "127.0.0.1:" + std::to_string(unused_loopback_port());
    }
    options_.cymru_whois_host = "127.0.0.1";
    if (whois_up) {
        whois_ = std::make_unique<Port43Server>(cymru_verbose_answer);
        options_.cymru_whois_port = whois_->port();
    } else {
        options_.cymru_whois_port = unused_loopback_port();
    }
}

// Members are destroyed in reverse order of declaration, so the RDAP server stops before the CA
// that supplied its certificate goes.
LoopbackRegistry::~LoopbackRegistry() = default;

}  // namespace tarvelin::testing
