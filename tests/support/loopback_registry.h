// The whole registry side of a lookup on loopback, for tests of anything that calls
// WhoisEngine::lookup_rdap (the registry tab, the batch run, the CLI):
//   - dnsmasq serving Team Cymru TXT names for the captured addresses,
//   - a port-43 server answering the verbose Cymru query for the same addresses,
//   - a fake RDAP service (HTTPS with a throw-away CA, or HTTP) serving the real captured
//     registry answers of $TARVELIN_TESTDATA/rdap under /arin/, /ripencc/, /apnic/, /lacnic/,
//     /afrinic/,
// started as a named set, with options() pointing a WhoisEngine at them:
//   "captured"          everything up; captured_addresses() lists what answers
//   "captured-dns-down" DNS refuses, the origin comes from the port-43 server
//   "as-service-down"   DNS and port 43 both refuse: every lookup fails on the origin AS
//   "slow-registry"     as "captured", but the RDAP service holds every answer back and
//                       options() carries a 1-second deadline: every lookup times out
// An address not in the table has no origin and gets the RDAP 404: "no RDAP record".
// Throws std::runtime_error when a part cannot start, std::invalid_argument for an unknown
// set name.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry_options.h"
#include "support/dnsmasq.h"
#include "support/fake_rdap_server.h"
#include "support/port43_server.h"
#include "support/test_ca.h"
#include "support/test_data.h"

namespace tarvelin::testing {

struct CapturedAddress {
    std::string address;      // canonical text
    std::string file;         // the registry's answer, under testdata_dir() / "rdap"
    std::string registry;     // whose service serves it (arin, ripencc, apnic, lacnic, afrinic)
    std::string origin_txt;   // origin.asn.cymru.com text; empty: the address has no origin
    std::string as_name_txt;  // AS<n>.asn.cymru.com text; empty when none
};

const std::vector<CapturedAddress>& captured_addresses();

// The Cymru verbose row for an address of the table ("AS | IP | BGP Prefix | ..."), or the
// not-announced row; for a bulk request ("begin", "verbose", addresses, "end") one row per
// address after the bulk banner.
std::string cymru_verbose_answer(const std::string& request);

class LoopbackRegistry {
  public:
    explicit LoopbackRegistry(std::string_view set_name,
                              FakeRdapServer::Scheme scheme = FakeRdapServer::Scheme::Https);
    ~LoopbackRegistry();
    LoopbackRegistry(const LoopbackRegistry&) = delete;
    LoopbackRegistry& operator=(const LoopbackRegistry&) = delete;

    const RegistryOptions& options() const { return options_; }
    FakeRdapServer& rdap() { return *rdap_; }
    Port43Server* whois() { return whois_.get(); }  // null when the set has none
    Dnsmasq* dns() { return dns_.get(); }           // null when the set has none

    // "/arin/": where a registry's service lives on the fake server.
    static std::string base_path(const std::string& registry);

  private:
    std::unique_ptr<TestCa> ca_;
    std::unique_ptr<FakeRdapServer> rdap_;
    std::unique_ptr<Port43Server> whois_;
    std::unique_ptr<Dnsmasq> dns_;
    RegistryOptions options_;
};

// The TXT records of the table, for a Dnsmasq of one's own.
std::vector<TxtRecord> captured_txt_records();

}  // namespace tarvelin::testing
