/*
 * Turns live registry answers into cache rows and cache rows back into lookup results. On the way
 * in, answer_to_store and origin_to_store work out the address range a row covers and give nothing
 * when no range can be named. On the way out, fields_from_cache reads the short stored form, while
 * result_from_cache decodes the kept body, merges the kept entity bodies and lays the address's
 * origin members over the record. The origin members travel as one JSON object with the same keys
 * in both directions. A row that fails a check gives no result, so the caller sees a miss.
 */
#include "registry/cache/cached_rdap.h"

#include <algorithm>

#include "common/bounded_json.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "registry/cache/fields_form.h"
#include "registry/rdap/ip_range.h"
#include "registry/rdap/rdap_decode.h"

namespace tarvelin {
namespace {

// The OriginResult overload and origin_from_json spell these keys out themselves, so a change here
// must be made there too.
constexpr const char* ORIGIN_MEMBERS[] = {"asn_registry",     "asn",      "asn_cidr",
                                          "asn_country_code", "asn_date", "asn_description",
                                          "asn_source"};

// Empty text becomes null, which text_of reads back as empty, so the two survive a round trip.
ValueTree text_or_null(const std::string& text) {
    if (text.empty()) return nullptr;
    return text;
}

std::string text_of(const ValueTree& object, const char* key) {
    const ValueTree* v = find_member(object, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

std::string origin_members_json(const ValueTree& raw) {
    ValueTree out = ValueTree::object();
    for (const char* key : ORIGIN_MEMBERS) {
        const ValueTree* v = find_member(raw, key);
        // A missing member is written as null, so the object has all seven keys whatever `raw`
        // holds.
        out[key] = v != nullptr ? *v : ValueTree(nullptr);
    }
    return compact_json(out);
}

std::string origin_members_json(const rdap::OriginResult& origin) {
    const bool found = origin.status == rdap::OriginResult::Status::Found;
    // Used when nothing was found: the six record members become null while the source is still
    // written. `o` may refer to it, so it must outlive `o`.
    const rdap::OriginRecord empty;
    const rdap::OriginRecord& o = found ? origin.origin : empty;
    const ValueTree out = {{"asn_registry", text_or_null(o.registry)},
                           {"asn", text_or_null(o.asn)},
                           {"asn_cidr", text_or_null(o.cidr)},
                           {"asn_country_code", text_or_null(o.country_code)},
                           {"asn_date", text_or_null(o.date)},
                           {"asn_description", text_or_null(o.description)},
                           {"asn_source", text_or_null(origin.source)}};
    return compact_json(out);
}

std::optional<rdap::OriginResult> origin_from_json(const std::string& json) {
    const ParsedJson parsed = parse_bounded_json(json);
    if (!parsed.ok || !parsed.value.is_object()) return std::nullopt;
    const ValueTree& v = parsed.value;
    rdap::OriginResult out;
    out.origin.asn = text_of(v, "asn");
    out.origin.cidr = text_of(v, "asn_cidr");
    // Both are required: an AS number with a null asn_cidr gives nullopt.
    if (out.origin.asn.empty() || out.origin.cidr.empty()) return std::nullopt;
    out.status = rdap::OriginResult::Status::Found;
    out.origin.registry = text_of(v, "asn_registry");
    out.origin.country_code = text_of(v, "asn_country_code");
    out.origin.date = text_of(v, "asn_date");
    out.origin.description = text_of(v, "asn_description");
    out.source = text_of(v, "asn_source");
    return out;
}

std::optional<AnswerToStore> answer_to_store(const std::string& address,
                                             const std::string& registry,
                                             const rdap::RdapLookup& lookup,
                                             std::string origin_json, std::int64_t fetched_at,
                                             const RegistryFields* fields) {
    AnswerToStore out;
    out.address = address;
    out.origin = std::move(origin_json);
    if (fields != nullptr) {
        out.fields = fields_form(*fields);
        out.fields_version = FIELDS_FORM_VERSION;
    }
    CachedAnswer& a = out.answer;
    a.registry = registry;
    a.request_url = lookup.request_url;
    a.final_url = lookup.final_url;
    a.http_status = lookup.http_status;
    a.fetched_at = fetched_at;
    if (lookup.ok) {
        const ValueTree* network = find_member(lookup.record, "network");
        const auto range = network != nullptr ? rdap::network_range(*network) : std::nullopt;
        // The range is what lets find_network serve other addresses from this answer, so an answer
        // without one is not kept.
        if (!range || lookup.body.empty()) return std::nullopt;
        a.range_start = range->start;
        a.range_end = range->end;
        a.body = lookup.body;
        if (!lookup.entity_bodies.empty()) {
            ValueTree bodies = ValueTree::object();
            for (const auto& [handle, body] : lookup.entity_bodies) {
                // Handles that decode to the same text share one key, and the later body wins.
                bodies[decode_utf8_lossy(handle)] = decode_utf8_lossy(body);
            }
            a.entity_bodies = compact_json(bodies);
        }
        return out;
    }
    // Of the failures only NotFound is kept, and only when the lookup names the URL it requested.
    if (lookup.kind != RegistryFailure::NotFound || lookup.request_url.empty()) {
        return std::nullopt;
    }
    const auto parsed = parse_ip_address(address);
    if (!parsed) return std::nullopt;
    const IpAddress asked = mapped_ipv4(*parsed).value_or(*parsed);
    a.range_start = asked;
    a.range_end = asked;
    a.not_found = true;
    return out;
}

std::optional<OriginToStore> origin_to_store(const rdap::OriginResult& origin,
                                             std::int64_t fetched_at) {
    if (origin.status != rdap::OriginResult::Status::Found) return std::nullopt;
    const auto slash = origin.origin.cidr.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto prefix = parse_ip_address(origin.origin.cidr.substr(0, slash));
    if (!prefix) return std::nullopt;
    int length = 0;
    for (std::size_t i = slash + 1; i < origin.origin.cidr.size(); ++i) {
        const char c = origin.origin.cidr[i];
        // The limit is tested before each digit is added, so `length` cannot pass 1289 or
        // overflow, however long the text is.
        if (c < '0' || c > '9' || length > 128) return std::nullopt;
        length = length * 10 + (c - '0');
    }
    const int bits = prefix->v4 ? 32 : 128;
    if (length > bits || slash + 1 == origin.origin.cidr.size()) return std::nullopt;
    OriginToStore out;
    out.prefix_start = *prefix;
    out.prefix_end = *prefix;
    for (int bit = length; bit < bits; ++bit) {
        const auto byte = static_cast<std::size_t>(bit / 8);
        const auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
        out.prefix_start.bytes[byte] &= static_cast<std::uint8_t>(~mask);
        out.prefix_end.bytes[byte] |= mask;
    }
    out.origin = origin_members_json(origin);
    out.fetched_at = fetched_at;
    return out;
}

AnswerOrigin cached_answer_origin(const CachedAnswer& answer) {
    AnswerOrigin origin;
    cached_answer_origin_into(answer, utc_text(answer.fetched_at), origin);
    return origin;
}

void cached_answer_origin_into(const CachedAnswer& answer, const std::string& fetched_at,
                               AnswerOrigin& out, bool urls) {
    out.registry = answer.registry;
    if (urls) {
        out.request_url = answer.request_url;
        out.final_url = answer.final_url;
    }
    out.http_status = answer.http_status;
    out.fetched_at = fetched_at;
    out.from_cache = true;
}

bool fields_from_cache(const CachedAddress& hit, const IpAddress& asked, RegistryFields& out) {
    const CachedAnswer& answer = hit.answer;
    if (answer.not_found || hit.fields_version != FIELDS_FORM_VERSION) return false;
    if (!rdap::AddressRange{answer.range_start, answer.range_end}.holds(asked)) return false;
    return read_fields_form(hit.fields, out);
}

std::optional<WhoisResult> result_from_cache(const std::string& query, const IpAddress& asked,
                                             const CachedAnswer& answer,
                                             const std::string& origin_json, std::size_t body_cap) {
    // An answer read without its body cannot be rebuilt; it has to be read again with the body.
    if (answer.body_left_out) return std::nullopt;
    const ParsedJson origin = parse_bounded_json(origin_json);
    if (!origin.ok || !origin.value.is_object()) return std::nullopt;
    WhoisResult result;
    result.origin = cached_answer_origin(answer);
    // A kept "no such network" is a hit, returned as a failed result and not as nullopt, so the
    // caller can tell it from a miss.
    if (answer.not_found) {
        result.ok = false;
        result.kind = RegistryFailure::NotFound;
        result.error = "no RDAP record for " + query + " (HTTP " +
                       std::to_string(answer.http_status) + ", from the registry cache)";
        return result;
    }
    rdap::DecodedNetwork decoded = rdap::decode_rdap_answer(answer.body, body_cap);
    if (!decoded.ok) return std::nullopt;
    const auto range = rdap::network_range(decoded.network);
    // Tested against the range in the body just decoded, not the stored range_start and range_end.
    if (!range || !range->holds(asked)) return std::nullopt;
    if (!answer.entity_bodies.empty()) {
        const ParsedJson bodies = parse_bounded_json(answer.entity_bodies);
        if (!bodies.ok || !bodies.value.is_object()) return std::nullopt;
        for (const auto& [handle, body] : bodies.value.items()) {
            if (!body.is_string()) return std::nullopt;
            const ParsedJson entity =
                parse_bounded_json(body.get_ref<const std::string&>(), {.max_bytes = body_cap});
            // One entity that does not parse or merge makes the whole answer a miss, so no partly
            // merged record is returned.
            if (!entity.ok || !rdap::merge_entity_answer(decoded.objects, handle, entity.value)) {
                return std::nullopt;
            }
        }
    }
    rdap::RawRecordHead head;
    head.query = query;
    head.rdap_registry = answer.registry;
    head.rdap_url = decode_utf8_lossy(answer.final_url);
    ValueTree raw = rdap::raw_rdap_record(head, std::move(decoded));
    // The origin belongs to the address, not to the shared answer, so it is laid over the record
    // here.
    for (const char* key : ORIGIN_MEMBERS) {
        const ValueTree* v = find_member(origin.value, key);
        raw[key] = v != nullptr ? *v : ValueTree(nullptr);
    }
    try {
        // The summary is read from `raw`, so it must be made before `raw` is moved into the
        // result.
        result.summary = summarize_rdap_record(raw);
    } catch (const RdapShapeError&) {
        return std::nullopt;
    }
    result.raw = std::move(raw);
    result.ok = true;
    return result;
}

}  // namespace tarvelin
