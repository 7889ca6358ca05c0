/*
 * Looks up the registry record of one IP address and turns the answer into a raw record or a
 * described failure. A full lookup parses the address, sets special-purpose blocks aside, resolves
 * the origin, picks a registry, sends the query, decodes the answer, checks that its range holds
 * the address and, at depth 1, fetches the entities without contact data. A caller that already
 * knows the origin enters at the registry step with its own HTTP client. All steps share one
 * deadline and one client, whose attempts are copied into every result.
 */
#include "registry/rdap/rdap_client.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/address.h"
#include "common/ascii.h"
#include "common/utf8.h"
#include "registry/rdap/bootstrap.h"
#include "registry/rdap/cymru_origin.h"
#include "registry/rdap/deadline.h"
#include "registry/rdap/ip_range.h"
#include "registry/rdap/network_lookup.h"
#include "registry/rdap/rdap_decode.h"
#include "registry/rdap/reserved_ranges.h"

namespace tarvelin::rdap {
namespace {

// Depth 1 asks for each referenced entity in turn; past this many the deadline would be spent
// on entities rather than on the answer.
constexpr std::size_t MAX_ENTITY_FETCHES = 32;

// Whole mebibytes are written short and everything else exactly: 2097152 gives "2 MiB", 1500000
// gives "1500000 bytes".
std::string size_text(std::size_t bytes) {
    constexpr std::size_t MIB = 1024u * 1024u;
    if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// The record shows an absent value as null, not as an empty string.
ValueTree text_or_null(const std::string& text) {
    if (text.empty()) return nullptr;
    return text;
}

// "title: description" of an RDAP error body, when the body is one.
std::string error_body_text(const std::string& body, std::size_t cap) {
    // An error body that does not parse is no failure of its own; the caller then reports the HTTP
    // status without detail.
    const ParsedJson parsed = parse_bounded_json(body, {.max_bytes = cap});
    if (!parsed.ok) return {};
    return registry_notice(parsed.value).text;
}

// The service that answered: the URL up to its "ip/" path, so that entity handles are asked
// where the network was found (after a redirect to another registry, too).
std::string service_base(const std::string& final_url, const std::string& fallback) {
    // Searches from the end, so an earlier "/ip/" in the path does no harm. A path "/rdap/ip/x" is
    // cut to "/rdap/", with the slash kept so that "entity/" can follow directly.
    const auto pos = final_url.rfind("/ip/");
    if (pos == std::string::npos) return fallback;
    return final_url.substr(0, pos + 1);
}

// True when the answer's range holds `address`; an answer that names no range says nothing of
// the address and is not taken.
bool range_holds(const ValueTree& network, const IpAddress& address) {
    const auto range = network_range(network);
    return range && range->holds(address);
}

using Kind = RegistryFailure;

// State of a single lookup. It copies the address but refers to the options, deadline and client,
// which must outlive it. The client must already run within the same deadline, as the time checks
// here and those in the client are made separately.
class Lookup {
  public:
    Lookup(const std::string& address, const RegistryOptions& options, const Deadline& deadline,
           HttpClient& http)
        : _address(address), _options(options), _deadline(deadline), _http(http) {}

    RdapLookup run(int depth);
    // The network answer once the origin is known.
    RdapLookup answer(const IpAddress& address, const OriginResult& origin, int depth);

  private:
    // Every failure is built here. with_attempts governs only the bracketed summary in the text;
    // the attempts themselves are copied in any case.
    RdapLookup fail(Kind kind, const std::string& text, bool with_attempts = true) {
        RdapLookup out;
        out.kind = kind;
        out.error = text;
        if (with_attempts && !_http.attempts().empty()) {
            out.error += " [" + attempts_text(_http.attempts()) + "]";
        }
        out.error = decode_utf8_lossy(out.error);  // a redirect target may hold any bytes
        out.attempts = _http.attempts();
        return out;
    }
    RdapLookup timed_out(const std::string& during) {
        return fail(Kind::TimedOut, "RDAP lookup timed out after " +
                                        duration_text(_deadline.limit()) + " (" + during + ")");
    }
    std::optional<RdapLookup> failure_of(const HttpResponse& response);
    void fetch_entities(const std::string& base, DecodedNetwork& decoded, ValueTree& unresolved,
                        std::map<std::string, std::string>& bodies);

    std::string _address;
    const RegistryOptions& _options;
    const Deadline& _deadline;
    HttpClient& _http;
};

// Maps the outcome of the exchange and then the HTTP status to a failure kind. nullopt means a 2xx
// status, whose body still has to be decoded and checked.
std::optional<RdapLookup> Lookup::failure_of(const HttpResponse& response) {
    using Outcome = HttpResponse::Outcome;
    switch (response.outcome) {
        case Outcome::TimedOut:
            return timed_out("waiting for the registry");
        case Outcome::TooLarge:
            return fail(Kind::BadAnswer, "RDAP answer larger than " + size_text(_options.body_cap));
        case Outcome::RedirectRefused:
            return fail(Kind::Refused, response.error);
        case Outcome::TooManyRedirects:
            return fail(Kind::BadAnswer, "too many redirects (" + response.error + ")");
        case Outcome::Failed:
            return fail(Kind::Unreachable, "RDAP request failed: " + response.error);
        case Outcome::Answered:
            break;
    }
    const long status = response.status;
    if (status >= 200 && status < 300) return std::nullopt;
    const std::string detail = error_body_text(response.body, _options.body_cap);
    const std::string http = "HTTP " + std::to_string(status);
    if (status == 404) {
        return fail(Kind::NotFound, "no RDAP record for " + _address + " (" + http + ")");
    }
    if (status == 429) {
        std::string text = std::string(RATE_LIMITED_TEXT) + " (" + http;
        if (response.retry_after) text += ", Retry-After: " + *response.retry_after;
        // Retry-After goes into the text for a reader and into its own field for code that waits.
        RdapLookup out = fail(Kind::RateLimited, text + ")");
        out.retry_after = response.retry_after;
        return out;
    }
    // Closes the bracket that the message opened. A 503 with Retry-After 120 and a body text
    // "busy" gives "registry server error (HTTP 503, Retry-After: 120: busy)".
    const std::string tail = detail.empty() ? ")" : ": " + detail + ")";
    if (status >= 500) {
        // A 503 may say when to come back, as a 429 does.
        std::string text = "registry server error (" + http;
        if (response.retry_after) text += ", Retry-After: " + *response.retry_after;
        RdapLookup out = fail(Kind::ServerError, text + tail);
        out.retry_after = response.retry_after;
        return out;
    }
    // Takes what is left: 4xx codes other than 404 and 429, and any status below 500 that is
    // neither a success nor a redirect followed by the client.
    return fail(Kind::Refused, "the registry refused the query (" + http + tail);
}

// Each entity is asked within what the deadline leaves; an entity that is not fetched (slow,
// refused, rate limited, past the count) is listed as unresolved and the network answer stands.
void Lookup::fetch_entities(const std::string& base, DecodedNetwork& decoded, ValueTree& unresolved,
                            std::map<std::string, std::string>& bodies) {
    // rate_limited and out_of_time stay set once they are true, so the remaining handles are
    // listed with a reason without another request.
    std::size_t fetched = 0;
    bool rate_limited = false;
    bool out_of_time = false;
    for (const std::string& handle : decoded.without_contact) {
        std::string why;
        if (rate_limited) {
            why = "not asked: " + std::string(RATE_LIMITED_TEXT);
        } else if (out_of_time || _deadline.expired()) {
            out_of_time = true;
            why = "not asked: the time limit passed";
        } else if (fetched >= MAX_ENTITY_FETCHES) {
            why = "not asked: more than " + std::to_string(MAX_ENTITY_FETCHES) + " entities";
        } else {
            // Counted before the request, so failed fetches use up the allowance too.
            ++fetched;
            const HttpResponse r = _http.get(base + "entity/" + path_segment(handle));
            if (r.outcome == HttpResponse::Outcome::TimedOut) {
                out_of_time = true;
                why = "not fetched: the time limit passed";
            } else if (r.outcome != HttpResponse::Outcome::Answered) {
                // Other failures set no flag, so the next handle is still asked.
                why = r.error;
            } else if (r.status == 429) {
                rate_limited = true;
                why = std::string(RATE_LIMITED_TEXT) + " (HTTP 429)";
            } else if (r.status != 200) {
                why = "HTTP " + std::to_string(r.status);
            } else {
                const ParsedJson parsed =
                    parse_bounded_json(r.body, {.max_bytes = _options.body_cap});
                if (!parsed.ok) {
                    why = "bad answer: " + parsed.error;
                } else if (const RegistryNotice notice = registry_notice(parsed.value);
                           notice.kind == RegistryNotice::Kind::RateLimited) {
                    rate_limited = true;
                    why = std::string(RATE_LIMITED_TEXT) + ": " + notice.text;
                } else if (!merge_entity_answer(decoded.objects, handle, parsed.value)) {
                    why = "bad answer: not an entity";
                } else {
                    // A body is kept only once it has been merged.
                    bodies[handle] = r.body;
                }
            }
        }
        // why stays empty only for a merged entity, so every other handle is listed with its
        // reason.
        if (!why.empty()) unresolved.push_back({{"handle", handle}, {"error", why}});
    }
}

RdapLookup Lookup::run(int depth) {
    const auto address = parse_ip_address(_address);
    if (!address) {
        return fail(Kind::Refused, "address refused: '" + _address + "' is not an IP address");
    }
    // Decided from the address alone, before the origin service or a registry is contacted.
    if (const auto block = special_purpose_block(*address)) {
        return fail(Kind::SpecialPurpose, special_purpose_text(*block), false);
    }
    // The registries know an IPv4-mapped address by its IPv4 address.
    const IpAddress asked = mapped_ipv4(*address).value_or(*address);
    const OriginResult origin = resolve_origin(asked, _options, _deadline);
    // Only these two states end the lookup. An origin that was simply not found goes on, and the
    // registry is then chosen by address.
    if (origin.status == OriginResult::Status::TimedOut) return timed_out("origin AS lookup");
    if (origin.status == OriginResult::Status::Failed) return fail(Kind::Unreachable, origin.error);
    return answer(asked, origin, depth);
}

// Expects an address already reduced from its IPv4-mapped form. The checks run from cheap to
// costly, and the entities are fetched only after the network answer has been accepted.
RdapLookup Lookup::answer(const IpAddress& address, const OriginResult& origin, int depth) {
    const bool found = origin.status == OriginResult::Status::Found;
    const std::optional<std::string> registry =
        rdap_registry_for(&address, found ? &origin.origin : nullptr, _options);
    // An unknown registry and a registry without a configured base URL both come out as end(), so
    // the one test below covers both.
    const auto base_it =
        registry ? _options.rdap_base_urls.find(*registry) : _options.rdap_base_urls.end();
    if (base_it == _options.rdap_base_urls.end()) {
        return fail(Kind::NoRegistry, "no RDAP registry known for " + _address +
                                          " (not allocated to a regional registry)");
    }
    std::string base = base_it->second;
    // The path is appended directly, so the base has to end in a slash.
    if (base.empty() || base.back() != '/') base += '/';

    // IPv4 is asked in canonical form, which also covers a mapped address given as IPv6. An IPv6
    // address is asked as the caller wrote it.
    const std::string asked = address.v4 ? address.canonical() : _address;
    const std::string request_url = base + "ip/" + path_segment(asked);
    const HttpResponse response = _http.get(request_url);
    // Adds the registry and request URL to failures that come after a query. Earlier failures lack
    // them, and answer_origin takes an empty request URL as a sign that nothing was asked.
    const auto named = [&](RdapLookup out) {
        out.registry = *registry;
        out.request_url = request_url;
        return out;
    };
    if (auto failure = failure_of(response)) {
        if (failure->kind == Kind::NotFound) {  // kept for a while by the registry cache
            failure->final_url = response.url;
            failure->http_status = response.status;
        }
        return named(std::move(*failure));
    }

    DecodedNetwork decoded = decode_rdap_answer(response.body, _options.body_cap);
    // A decoded answer can itself be a rate limit notice despite its 2xx status, so it gets the
    // same kind as a 429.
    if (!decoded.ok) {
        return named(
            fail(decoded.rate_limited ? Kind::RateLimited : Kind::BadAnswer, decoded.error));
    }
    // Guards against an answer about some other network, which would otherwise be recorded for
    // this address.
    if (!range_holds(decoded.network, address)) {
        const ValueTree& range = decoded.network["range"];
        if (!range.is_string()) {
            return named(fail(Kind::BadAnswer,
                              "the registry answered without an address range for " + _address));
        }
        return named(
            fail(Kind::BadAnswer, "the registry answered with a range that does not hold " +
                                      _address + " (" + range.get<std::string>() + ")"));
    }

    ValueTree unresolved = ValueTree::array();
    RdapLookup out;
    if (depth >= 1) {
        // Uses the URL that really answered, so after a redirect the entities are asked at the
        // registry that holds the network.
        fetch_entities(service_base(response.url, base), decoded, unresolved, out.entity_bodies);
    }
    out.ok = true;
    out.registry = *registry;
    out.body = response.body;
    out.request_url = request_url;
    out.final_url = response.url;
    out.http_status = response.status;
    // Copied after the entity fetches, so their exchanges are included.
    out.attempts = _http.attempts();
    RawRecordHead head;
    head.query = _address;
    // Points into the caller's origin and is used only until the record is built below.
    head.origin = found ? &origin.origin : nullptr;
    head.asn_source = text_or_null(origin.source);
    head.rdap_registry = *registry;
    head.rdap_url = decode_utf8_lossy(response.url);
    // decoded is moved from here and must not be read afterwards.
    out.record = raw_rdap_record(head, std::move(decoded));
    ValueTree& r = out.record;
    // The key is present only when an entity could not be fetched, so its absence at depth 1 means
    // that none was missed.
    if (!unresolved.empty()) r["unresolved_entities"] = std::move(unresolved);
    return out;
}

}  // namespace

// Finds which exchange produced the network answer by searching the attempts for the request URL.
// If nothing was asked or no attempt matches, only the registry and request URL are filled in.
AnswerOrigin answer_origin(const RdapLookup& lookup) {
    AnswerOrigin origin;
    origin.registry = lookup.registry;
    origin.request_url = lookup.request_url;
    if (lookup.request_url.empty()) return origin;
    const auto& attempts = lookup.attempts;
    std::size_t i = 0;
    while (i < attempts.size() && attempts[i].url != lookup.request_url) ++i;
    if (i == attempts.size()) return origin;
    // The redirect hops follow the request; the first hop that is no redirect answered it.
    while (i + 1 < attempts.size() && attempts[i].status >= 300 && attempts[i].status < 400) ++i;
    // With attempts of status 302 and 200 this is the second one. Later entity fetches are not
    // reached, and if the list ends on a redirect, that last hop is taken.
    origin.final_url = decode_utf8_lossy(attempts[i].url);
    origin.http_status = attempts[i].status;
    origin.fetched_at = attempts[i].fetched_at;
    return origin;
}

std::optional<std::string> rdap_registry_for(const IpAddress* address, const OriginRecord* origin,
                                             const RegistryOptions& options) {
    // The origin's registry is preferred, but only when a base URL is configured under its
    // lower-case name; otherwise the address decides.
    if (origin != nullptr && options.rdap_base_urls.count(ascii_lower(origin->registry)) != 0) {
        return ascii_lower(origin->registry);
    }
    // This name is not checked against the configured URLs; Lookup::answer does that.
    if (address != nullptr) return bootstrap_registry(*address);
    return std::nullopt;
}

// Lays out the record with a fixed set of keys, so a reader finds each one whether or not an
// origin was known. decoded is taken by value so that its trees can be moved in rather than
// copied.
ValueTree raw_rdap_record(const RawRecordHead& head, DecodedNetwork decoded) {
    // Takes a pointer to a member, so that one helper covers both a missing origin and an empty
    // field; either gives null.
    const auto from_origin = [&](std::string OriginRecord::*field) {
        return head.origin != nullptr ? text_or_null(head.origin->*field) : ValueTree(nullptr);
    };
    ValueTree r = ValueTree::object();
    r["query"] = head.query;
    r["asn_registry"] = from_origin(&OriginRecord::registry);
    r["asn"] = from_origin(&OriginRecord::asn);
    r["asn_cidr"] = from_origin(&OriginRecord::cidr);
    r["asn_country_code"] = from_origin(&OriginRecord::country_code);
    r["asn_date"] = from_origin(&OriginRecord::date);
    r["asn_description"] = from_origin(&OriginRecord::description);
    r["asn_source"] = head.asn_source;
    r["rdap_registry"] = head.rdap_registry;
    r["rdap_url"] = head.rdap_url;
    r["network"] = std::move(decoded.network);
    r["nets"] = std::move(decoded.nets);
    r["objects"] = std::move(decoded.objects);
    r["entities"] = std::move(decoded.entities);
    return r;
}

// Percent-encodes everything but the listed characters, so "A B/1" becomes "A%20B%2F1" and a slash
// in a handle cannot start a new path segment. The colon stays as it is, which keeps IPv6
// addresses readable.
std::string path_segment(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Without the cast, a byte above 0x7F could be negative and index HEX out of bounds. The
        // byte 0xC3 gives indexes 12 and 3, hence "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~' || c == ':';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

RdapClient::RdapClient(std::string address, RegistryOptions options)
    : _address(std::move(address)), _options(std::move(options)) {}

RdapLookup RdapClient::lookup(int depth, std::chrono::milliseconds time_limit) {
    // Declared before the client, which keeps a pointer to it; locals are destroyed in reverse
    // order, so the deadline outlives the client. Time starts to count here and covers the origin
    // query as well.
    const Deadline deadline(time_limit);
    HttpClient http(_options, deadline);
    Lookup lookup(_address, _options, deadline, http);
    return lookup.run(depth);
}

RdapLookup lookup_network(const std::string& address, const OriginResult& origin,
                          const RegistryOptions& options, HttpClient& http,
                          const Deadline& deadline) {
    // Must come before any request: it points the kept client at the new deadline and clears the
    // attempts of the previous address, which would otherwise appear in this result.
    http.start_lookup(deadline);
    Lookup lookup(address, options, deadline, http);
    const auto parsed = parse_ip_address(address);
    if (!parsed) return lookup.run(0);  // refused there, with its text
    // Applies the same IPv4-mapped reduction as run, because answer expects it. Depth 0 means that
    // no entities are fetched.
    return lookup.answer(mapped_ipv4(*parsed).value_or(*parsed), origin, 0);
}

}  // namespace tarvelin::rdap
