// Every endpoint of the registry lookup, with the production values as defaults. Tests point
// them at loopback servers; none of it is a user setting.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "common/bounded_json.h"

namespace tarvelin {

struct RegistryOptions {
    // DNS server for the origin-AS TXT queries, "host:port"; empty: the system's resolvers.
    std::string dns_server;
    // Port-43 fallback for the origin AS.
    std::string cymru_whois_host = "whois.cymru.com";
    int cymru_whois_port = 43;
    // Registry name (arin, ripencc, apnic, lacnic, afrinic) to RDAP base URL, ending in '/'.
    std::map<std::string, std::string> rdap_base_urls = {
        {"arin", "https://rdap.arin.net/registry/"},   {"ripencc", "https://rdap.db.ripe.net/"},
        {"apnic", "https://rdap.apnic.net/"},          {"lacnic", "https://rdap.lacnic.net/rdap/"},
        {"afrinic", "https://rdap.afrinic.net/rdap/"},
    };
    // One deadline for the whole lookup: DNS, every request, every redirect.
    std::chrono::milliseconds deadline{20000};
    std::size_t body_cap = JSON_TEXT_CAP;
    int max_redirects = 5;
    // Test options: a CA bundle for a throw-away test CA, and plain http for loopback servers.
    std::string ca_file;
    bool allow_plain_http = false;
    // Every HTTP attempt keeps the answer's bytes (an evidence folder holds them verbatim).
    bool keep_answer_bodies = false;
    // The whois command run by lookup_system_whois and its time limit in seconds.
    std::string whois_command = "whois";
    int whois_timeout = 20;
};

}  // namespace tarvelin
