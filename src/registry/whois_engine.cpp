// The RDAP half of WhoisEngine: one client per lookup, its answer kept whole as the raw record
// and reduced to the fixed-shape summary that the rest of the program reads.
#include "registry/whois_engine.h"

#include <exception>

#include "common/address.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "registry/cache/cached_rdap.h"
#include "registry/cache/fields_form.h"
#include "registry/rdap/rdap_client.h"
#include "registry/rdap/reserved_ranges.h"

namespace tarvelin {
namespace {

// Caps on what the summary keeps. The entity cap limits the output only: of 30 entities the first
// 25 become contacts, yet a malformed entity 28 still fails the record. The role cap limits the
// reading as well, so a fourth role is not looked at.
constexpr std::size_t MAX_CONTACTS = 25;
constexpr std::size_t MAX_ROLES = 3;
constexpr int RDAP_DEPTH = 1;

// Copied under their own names from the top level of the raw record into the summary's query
// object. The address is not listed because it changes its name on the way: raw query becomes ip.
constexpr const char* QUERY_MEMBERS[] = {"asn_registry",     "asn",      "asn_cidr",
                                         "asn_country_code", "asn_date", "asn_description"};
constexpr const char* NET_MEMBERS[] = {"name",        "handle",  "cidr",    "range",
                                       "description", "country", "created", "updated"};

// Missing, null, false, zero and empty values all read as "nothing here".
bool is_empty_value(const ValueTree* v) {
    if (v == nullptr || v->is_null()) return true;
    if (v->is_boolean()) return !v->get<bool>();
    if (v->is_number()) return v->get<double>() == 0.0;
    if (v->is_string()) return v->get_ref<const std::string&>().empty();
    return v->empty();
}

// Gives a copy, with null standing for a missing member. Records built through it hold the same
// keys whatever the answer left out.
ValueTree copy_member(const ValueTree& object, const char* key) {
    const ValueTree* v = find_member(object, key);
    return v == nullptr ? ValueTree(nullptr) : *v;
}

// Quotes an entity key for an error text. Decoding comes before the cut so that the limit of 64
// counts characters rather than bytes and cannot split a multi-byte one.
std::string entity_name(const std::string& key) {
    std::string name = "'";
    name += truncate_code_points(decode_utf8_lossy(key), 64);
    name += '\'';
    return name;
}

// Being noreturn, it lets callers use a value straight after its shape check, without a branch of
// their own for the bad case.
[[noreturn]] void malformed(const std::string& what) {
    throw RdapShapeError("Malformed RDAP answer: " + what);
}

// Throws RdapShapeError for a non-empty contact or a first email that is not an object. Name, kind
// and email value are copied as they come, whatever their type.
ValueTree contact_record(const std::string& key, const ValueTree& entity) {
    ValueTree roles = ValueTree::array();
    // roles that are not an array read as none: the summary keeps role texts only.
    if (const ValueTree* r = find_member(entity, "roles"); r != nullptr && r->is_array()) {
        for (std::size_t i = 0; i < r->size() && i < MAX_ROLES; ++i) roles.push_back((*r)[i]);
    }
    // The contact is read in place: only its name, first email and kind are kept.
    static const ValueTree NO_CONTACT = ValueTree::object();
    const ValueTree* contact = &NO_CONTACT;
    // The emptiness check lets null, false, an empty text or an empty array stand for no contact;
    // a filled array or text gets past it and fails the record.
    if (const ValueTree* c = find_member(entity, "contact"); !is_empty_value(c)) {
        if (!c->is_object())
            malformed("the contact of entity " + entity_name(key) + " is not an object");
        contact = c;
    }
    ValueTree email = nullptr;
    if (const ValueTree* e = find_member(*contact, "email");
        e != nullptr && e->is_array() && !e->empty()) {
        const ValueTree& first = e->front();
        if (!first.is_object()) {
            malformed("the first email of entity " + entity_name(key) + " is not an object");
        }
        email = copy_member(first, "value");
    }
    ValueTree record = ValueTree::object();
    record["roles"] = std::move(roles);
    record["name"] = copy_member(*contact, "name");
    record["email"] = std::move(email);
    record["kind"] = copy_member(*contact, "kind");
    return record;
}

WhoisResult failed_result(RegistryFailure kind, std::string error,
                          std::vector<rdap::HttpAttempt> attempts = {}) {
    WhoisResult result;
    result.ok = false;
    result.kind = kind;
    result.error = std::move(error);
    result.attempts = std::move(attempts);
    return result;
}

// The registry whose service a URL belongs to; empty when none of `options` is.
std::string registry_of_url(const RegistryOptions& options, const std::string& url) {
    for (const auto& [name, base] : options.rdap_base_urls) {
        // rfind with position 0 is a prefix test. An empty base has to be skipped, since it is a
        // prefix of any URL; among several matching bases the first in iteration order wins.
        if (!base.empty() && url.rfind(base, 0) == 0) return name;
    }
    return {};
}

}  // namespace

WhoisEngine::WhoisEngine(RegistryOptions options, CacheUse cache)
    : _options(std::move(options)), _cache(std::move(cache)) {}

namespace {

// The kept answer for `address`, when the cache holds a young enough one that still decodes.
std::optional<WhoisResult> cached_result(const CacheUse& cache, const std::string& address,
                                         std::size_t body_cap) {
    const auto parsed = parse_ip_address(address);
    // Special-purpose addresses bypass the cache, so a lookup for one goes on to the client.
    if (!parsed || rdap::special_purpose_block(*parsed)) return std::nullopt;
    const IpAddress asked = mapped_ipv4(*parsed).value_or(*parsed);
    const auto hit = cache.store->find_address(address);
    if (!hit || !cache_fresh(hit->answer, cache.max_age, cache_now())) return std::nullopt;
    auto result = result_from_cache(address, asked, hit->answer, hit->origin, body_cap);
    // Touched only once decoding has worked: a kept answer that cannot be decoded is not marked as
    // used, and the caller goes on as if nothing were kept.
    if (result) cache.store->touch({UsedAnswer{hit->answer.id, 0}});
    return result;
}

// Stores a live answer; `summary` (null for a failed one) gives the stored form of its row.
void store_answer(const CacheUse& cache, const RegistryOptions& options, const std::string& address,
                  const rdap::RdapLookup& answer, const ValueTree* summary) {
    // A successful record names its registry itself; a failed answer, or a record without that
    // name, falls back to matching the request URL against the configured bases.
    const ValueTree* named = find_member(answer.record, "rdap_registry");
    const std::string registry = answer.ok && named != nullptr && named->is_string()
                                     ? named->get<std::string>()
                                     : registry_of_url(options, answer.request_url);
    if (registry.empty()) return;
    const std::string origin = answer.ok ? origin_members_json(answer.record) : "{}";
    // Held in a local because the call below receives a pointer into it; a failed answer has no
    // summary and passes null instead.
    const std::optional<RegistryFields> fields =
        summary != nullptr ? std::optional(kept_fields(*summary)) : std::nullopt;
    if (auto to_store = answer_to_store(address, registry, answer, origin, cache_now(),
                                        fields ? &*fields : nullptr)) {
        cache.store->store({std::move(*to_store)}, {});
    }
}

}  // namespace

ValueTree summarize_rdap_record(const ValueTree& raw) {
    if (!raw.is_object()) malformed("the answer is not an object");

    ValueTree query = ValueTree::object();
    query["ip"] = copy_member(raw, "query");
    for (const char* key : QUERY_MEMBERS) query[key] = copy_member(raw, key);

    ValueTree nets = ValueTree::array();
    // Missing, null or otherwise empty nets mean no networks and leave an empty array; only a
    // filled value of another kind is an error.
    if (const ValueTree* raw_nets = find_member(raw, "nets"); !is_empty_value(raw_nets)) {
        if (!raw_nets->is_array()) malformed("nets is not an array");
        for (std::size_t i = 0; i < raw_nets->size(); ++i) {
            const ValueTree& net = (*raw_nets)[i];
            if (!net.is_object()) malformed("nets[" + std::to_string(i) + "] is not an object");
            ValueTree record = ValueTree::object();
            for (const char* key : NET_MEMBERS) record[key] = copy_member(net, key);
            nets.push_back(std::move(record));
        }
    }

    ValueTree best_cidr = nullptr;
    for (const auto& net : nets) {
        const ValueTree& cidr = net["cidr"];
        if (cidr.is_null() || (cidr.is_string() && cidr.get_ref<const std::string&>().empty())) {
            continue;
        }
        best_cidr = cidr;
        break;
    }

    ValueTree contacts = ValueTree::array();
    if (const ValueTree* objects = find_member(raw, "objects"); !is_empty_value(objects)) {
        if (!objects->is_object()) malformed("objects is not an object");
        // Every entity is read, also past the kept ones: one malformed entity fails them all.
        for (const auto& [key, entity] : objects->items()) {
            if (!entity.is_object()) malformed("entity " + entity_name(key) + " is not an object");
            ValueTree record = contact_record(key, entity);
            if (contacts.size() < MAX_CONTACTS) contacts.push_back(std::move(record));
        }
    }

    return {{"query", std::move(query)},
            {"nets", std::move(nets)},
            {"best_cidr", std::move(best_cidr)},
            {"contacts", std::move(contacts)}};
}

std::string best_cidr_text(const ValueTree& rdap_summary) {
    const auto text_of = [](const ValueTree& object, const char* key) -> std::string {
        const ValueTree* v = find_member(object, key);
        if (v == nullptr || v->is_null()) return "";
        if (v->is_string()) return v->get<std::string>();
        return text_form(*v);
    };
    std::string best = text_of(rdap_summary, "best_cidr");
    if (best.empty()) {
        if (const ValueTree* query = find_member(rdap_summary, "query")) {
            best = text_of(*query, "asn_cidr");
        }
    }
    return best;
}

std::optional<WhoisResult> WhoisEngine::cached_rdap(std::string_view ip) const {
    if (!_cache.store) return std::nullopt;
    const std::optional<std::string> address = try_validate_ip(ip);
    if (!address) return std::nullopt;
    return cached_result(_cache, *address, _options.body_cap);
}

WhoisResult WhoisEngine::lookup_rdap(std::string_view ip, bool refresh) const {
    // An invalid text leaves the call as InvalidIpError; no client is created for it.
    const std::string address = validate_ip(ip);
    // Past validation, exceptions from the cache, the client or the storing end in the handlers
    // below, as a BadAnswer result without attempts or origin.
    try {
        if (_cache.store && !refresh && !_cache.refresh) {
            if (auto hit = cached_result(_cache, address, _options.body_cap)) return *hit;
        }
        // Our client always takes the time limit, so the request is never repeated without it.
        rdap::RdapClient client(address, _options);
        rdap::RdapLookup answer = client.lookup(RDAP_DEPTH, _options.deadline);
        // Taken before the error, attempts and record are moved out of the answer below.
        const AnswerOrigin origin = rdap::answer_origin(answer);
        if (!answer.ok) {
            if (_cache.store) store_answer(_cache, _options, address, answer, nullptr);
            WhoisResult failed =
                failed_result(answer.kind, std::move(answer.error), std::move(answer.attempts));
            failed.origin = origin;
            return failed;
        }
        WhoisResult result;
        result.origin = origin;
        result.attempts = std::move(answer.attempts);
        // An inner handler of its own, so that an answer of the wrong shape still returns its
        // attempts and origin; the outer handlers have neither at hand.
        try {
            result.summary = _summarize(answer.record);
        } catch (const RdapShapeError& e) {
            if (_cache.store) store_answer(_cache, _options, address, answer, nullptr);
            WhoisResult failed =
                failed_result(RegistryFailure::BadAnswer, e.what(), std::move(result.attempts));
            failed.origin = origin;
            return failed;
        }
        // Stored before the record is moved into the result, since store_answer reads the registry
        // name and the origin members from it.
        if (_cache.store) store_answer(_cache, _options, address, answer, &result.summary);
        result.raw = std::move(answer.record);
        result.ok = true;
        return result;
    } catch (const std::exception& e) {
        return failed_result(RegistryFailure::BadAnswer, e.what());
    } catch (...) {
        return failed_result(RegistryFailure::BadAnswer,
                             "RDAP lookup failed for an unknown reason");
    }
}

}  // namespace tarvelin
