// Decoding of RDAP answers (RFC 9083 with the cidr0 extension) into the parts of the raw RDAP
// record. Pure: bytes or parsed JSON in, records out; no network, no exceptions. Any bytes are
// taken: answers are parsed with the bounded JSON parser, so a broken or hostile answer gives
// an error text in bounded time, never a crash.
// Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_json.h"
#include "common/value_tree.h"

namespace tarvelin::rdap {

// What a registry says about refusing: an error object (errorCode, title, description) or a
// rate-limit notice in an answer that carries no ip network.
struct RegistryNotice {
    enum class Kind { None, Error, RateLimited };
    Kind kind = Kind::None;
    long code = 0;     // errorCode when given
    std::string text;  // title and description, for failure texts
};

RegistryNotice registry_notice(const ValueTree& answer);

// An ip network answer decoded.
struct DecodedNetwork {
    bool ok = false;
    std::string error;
    bool rate_limited = false;                 // not ok: the registry's rate-limit notice
    ValueTree network = ValueTree::object();   // the network object with its details
    ValueTree nets = ValueTree::array();       // net records, the matched block first
    ValueTree objects = ValueTree::object();   // entity records by handle, in order met
    ValueTree entities = ValueTree::array();   // handles of the network's own entities
    std::vector<std::string> without_contact;  // handles whose record has no contact card
};

DecodedNetwork decode_ip_network(const ValueTree& answer);

// parse_bounded_json, registry_notice and decode_ip_network in one step.
DecodedNetwork decode_rdap_answer(std::string_view body, std::size_t max_bytes = JSON_TEXT_CAP);

// A jCard ("vcardArray") to the contact record {name, kind, address, phone, email, role,
// title}; null when it is not a jCard.
ValueTree decode_jcard(const ValueTree& vcard_array);

// Adds an entity answer fetched by its handle to `objects`: its contact card, events, remarks,
// links, and its own entities. False when the answer is not an entity object.
bool merge_entity_answer(ValueTree& objects, const std::string& handle, const ValueTree& answer);

}  // namespace tarvelin::rdap
