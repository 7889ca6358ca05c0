// The origin AS of an address from Team Cymru's IP-to-ASN service: DNS TXT first
// (origin.asn.cymru.com / origin6.asn.cymru.com, then AS<n>.asn.cymru.com for the AS name),
// the port-43 verbose query to whois.cymru.com when DNS cannot be reached. The parsers are
// pure and take any bytes; resolve_origin touches the network within the lookup's deadline.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "registry/rdap/deadline.h"
#include "registry/registry_options.h"

namespace tarvelin::rdap {

// One origin as the service gives it; an empty field stays empty here.
struct OriginRecord {
    std::string asn;  // the first AS number when the service lists several
    std::string cidr;
    std::string country_code;
    std::string registry;
    std::string date;
    std::string description;
    std::string other_asns;  // the other AS numbers, space-separated (several origins)
};

// "d.c.b.a.origin.asn.cymru.com" or the 32 reversed nibbles under "origin6.asn.cymru.com".
std::string origin_query_name(const IpAddress& address);
// "AS13335.asn.cymru.com".
std::string as_query_name(std::string_view asn);

// Origin TXT texts ("13335 | 1.1.1.0/24 | AU | apnic | 2011-08-11") to the record of the most
// specific prefix (the first of equals); nullopt when none of them names an AS.
std::optional<OriginRecord> parse_origin_txt(const std::vector<std::string>& texts);

// The AS name from an AS TXT text ("15169 | US | arin | 2007-03-13 | GOOGLE, US").
std::optional<std::string> parse_as_name_txt(const std::vector<std::string>& texts);

// A verbose port-43 answer (banner or header line, then
// "AS | IP | BGP Prefix | CC | Registry | Allocated | AS Name" rows) to the row for `address`,
// found by its IP column. An "NA" row (prefix not announced) and an answer that does not list
// the address give nullopt. A row is taken only when its AS number fits 32 bits, its BGP prefix
// is a block that holds its address and its country is two letters (or empty); a second row
// of the same address adds its AS number to other_asns. Control characters are removed.
std::optional<OriginRecord> parse_whois_verbose(std::string_view answer, const IpAddress& address);

// Every row of a verbose answer (one query or the bulk interface's), keyed by the canonical
// text of its IP column; an "NA" row maps to nullopt. Rows are matched by that column, never by
// their position.
std::map<std::string, std::optional<OriginRecord>> parse_bulk_whois(std::string_view answer);

// The bulk interface's request: "begin", "verbose", one address a line, "end".
std::string bulk_whois_request(const std::vector<std::string>& canonical);

// The request line of the verbose port-43 query.
std::string whois_verbose_request(const std::string& canonical);

struct OriginResult {
    enum class Status { Found, NoOrigin, Failed, TimedOut };
    Status status = Status::Failed;
    OriginRecord origin;  // when Found
    std::string source;   // "dns" or "whois"
    std::string error;    // when Failed
};

OriginResult resolve_origin(const IpAddress& address, const RegistryOptions& options,
                            const Deadline& deadline);

}  // namespace tarvelin::rdap
