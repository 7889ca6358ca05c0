// For tests only: the registry endpoints of the RDAP lookup read from a JSON file named by the
// hidden option --rdap-test-endpoints, so that tests point the program at loopback servers.
// Without that option the lookup uses RegistryOptions' production defaults; with it, every
// endpoint must be named in the file (no production endpoint is mixed in) and the program says
// on standard error that test endpoints are in use.
//
//   {"dns_server": "127.0.0.1:5353", "cymru_whois_host": "127.0.0.1", "cymru_whois_port": 4343,
//    "rdap_base_urls": {"arin": "http://127.0.0.1:8080/arin/", ...},
//    "ca_file": "/tmp/ca.pem", "allow_plain_http": true, "deadline_ms": 5000}
//
// The first four members are required, the last three optional; any other member is refused.
// Failure: a result that is not ok, with a one-line text. Pure apart from reading the file.
#pragma once

#include <string>
#include <string_view>

#include "registry/registry_options.h"

namespace tarvelin::cli {

inline constexpr const char* TEST_ENDPOINTS_OPTION = "--rdap-test-endpoints";

struct EndpointsResult {
    bool ok = false;
    RegistryOptions options;
    std::string error;
};

EndpointsResult parse_test_endpoints(std::string_view text);
EndpointsResult read_test_endpoints(const std::string& path);

}  // namespace tarvelin::cli
