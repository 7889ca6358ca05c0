/*
 * Turns investigated addresses into one JSON tree: an identity first, then for each new address
 * its observables, place, sighting and assessment. Identifiers tie it together: uuid_v5 hashes
 * them from content, objects refer to each other by them, and three lists of them stop a second
 * description of the same thing. Those lists live for a single call. The bundle's own identifier
 * comes last, because it is hashed from those of the objects.
 */
#include "export/stix_bundle.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/json_text.h"

namespace tarvelin {
namespace {

constexpr const char* TOOL_NAME = "TARVELIN";

// Two hex digits make a byte: the first waits in high, the second completes it, so "4a" gives 4 *
// 16 + 10 = 74. Hyphens are skipped wherever they stand.
std::optional<std::array<unsigned char, 16>> uuid_bytes(std::string_view text) {
    std::array<unsigned char, 16> out{};
    std::size_t n = 0;
    int high = -1;
    for (char c : text) {
        if (c == '-') continue;
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        // The size test refuses a 33rd digit before it could be written past the array.
        if (v < 0 || n >= out.size()) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out[n++] = static_cast<unsigned char>(high * 16 + v);
            high = -1;
        }
    }
    if (n != out.size() || high >= 0) return std::nullopt;
    return out;
}

// The canonical JSON of a value: object keys sorted, no white space, UTF-8 as it stands.
std::string canonical_json(const ValueTree& value) {
    // Reparsing into nlohmann::json sorts the keys, since its objects are ordered maps; the hash
    // would otherwise depend on the order in which a caller listed them.
    const nlohmann::json sorted = nlohmann::json::parse(value.dump(), nullptr, false);
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// The domain objects' identifiers: version-5 UUIDs of their content, so a bundle is
// reproducible; STIX only asks that they be unique.
std::string content_id(std::string_view type, const std::string& content) {
    // The type is hashed too, so equal content under two types gets two UUIDs; the identity hashes
    // "identity|TARVELIN".
    return std::string(type) + "--" + uuid_v5(STIX_NAMESPACE, std::string(type) + "|" + content);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

}  // namespace

std::string uuid_v5(std::string_view namespace_uuid, std::string_view name) {
    const auto ns = uuid_bytes(namespace_uuid);
    if (!ns) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The chain stops at the first step that fails, a null context included. The namespace bytes
    // must go in before the name, or the UUIDs change.
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, ns->data(), ns->size()) == 1 &&
                    EVP_DigestUpdate(ctx, name.data(), name.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || length < 16) return {};
    // The high half of byte 6 becomes the version: 0xa7 turns into 0x57.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
    // The two top bits of byte 8 become 10, the RFC variant: 0xc3 turns into 0x83.
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0x0F];
    }
    return out;
}

std::string stix_deterministic_id(std::string_view type, const ValueTree& contributing) {
    return std::string(type) + "--" + uuid_v5(STIX_NAMESPACE, canonical_json(contributing));
}

ValueTree stix_bundle(const std::vector<ExchangeEntry>& entries, const std::string& created) {
    ValueTree objects = ValueTree::array();
    const std::string identity_id = content_id("identity", TOOL_NAME);
    objects.push_back({{"type", "identity"},
                       {"spec_version", "2.1"},
                       {"id", identity_id},
                       {"created", created},
                       {"modified", created},
                       {"name", TOOL_NAME},
                       {"identity_class", "system"}});
    // Domain objects share the creator and times; the address and autonomous-system objects are
    // observables and are built without them.
    const auto domain_object = [&](std::string_view type, const std::string& id) {
        return ValueTree{{"type", type},       {"spec_version", "2.1"},
                         {"id", id},           {"created_by_ref", identity_id},
                         {"created", created}, {"modified", created}};
    };

    std::vector<std::string> seen_addresses;
    std::vector<std::string> seen_as;
    std::vector<std::string> seen_locations;
    for (const ExchangeEntry& e : entries) {
        const bool v6 = e.ip.find(':') != std::string::npos;
        const std::string address_type = v6 ? "ipv6-addr" : "ipv4-addr";
        const std::string address_id =
            stix_deterministic_id(address_type, ValueTree{{"value", e.ip}});
        ValueTree address = {
            {"type", address_type}, {"spec_version", "2.1"}, {"id", address_id}, {"value", e.ip}};
        // An address listed twice is described once.
        if (std::find(seen_addresses.begin(), seen_addresses.end(), address_id) !=
            seen_addresses.end())
            continue;
        // The first entry for an address wins: a repeat was skipped above before it could add an
        // AS, a place, a sighting or a note.
        seen_addresses.push_back(address_id);
        ValueTree refs = ValueTree::array({address_id});

        if (e.asn) {
            const std::string as_id =
                stix_deterministic_id("autonomous-system", ValueTree{{"number", *e.asn}});
            address["belongs_to_refs"] = ValueTree::array({as_id});
            refs.push_back(as_id);
            // The AS object is written once, with name and registry from the first entry that has
            // the number, while the references above are made for each address.
            if (std::find(seen_as.begin(), seen_as.end(), as_id) == seen_as.end()) {
                seen_as.push_back(as_id);
                ValueTree as = {{"type", "autonomous-system"},
                                {"spec_version", "2.1"},
                                {"id", as_id},
                                {"number", *e.asn}};
                if (!e.asn_org.empty()) as["name"] = e.asn_org;
                if (!e.asn_registry.empty()) as["rir"] = e.asn_registry;
                objects.push_back(std::move(as));
            }
        }
        // Pushed only now, as belongs_to_refs had to be set first; after the move, later steps
        // must use address_id instead.
        objects.push_back(std::move(address));

        // A location needs a country, an area or both coordinates.
        const bool placed = e.latitude && e.longitude;
        if (placed || !e.country.empty()) {
            // Empty parts keep their bars, so fields cannot shift: country DE with 52.5 and 13.4
            // gives "DE|||52.500000|13.400000". The radius counts too, so places that differ in it
            // stay apart.
            std::string key = e.country + "|" + e.region + "|" + e.city;
            if (placed) key += "|" + number_text(*e.latitude) + "|" + number_text(*e.longitude);
            if (e.accuracy_radius_km) key += "|" + std::to_string(*e.accuracy_radius_km);
            const std::string location_id = content_id("location", key);
            if (std::find(seen_locations.begin(), seen_locations.end(), location_id) ==
                seen_locations.end()) {
                seen_locations.push_back(location_id);
                ValueTree location = domain_object("location", location_id);
                if (!e.country.empty()) location["country"] = e.country;
                if (!e.region.empty()) location["administrative_area"] = e.region;
                if (!e.city.empty()) location["city"] = e.city;
                // Coordinates go in as a pair, and the radius only with them: 20 km is written as
                // 20000.0, a negative radius is left out.
                if (placed) {
                    location["latitude"] = *e.latitude;
                    location["longitude"] = *e.longitude;
                    // Precision is in metres; the databases give the radius in kilometres.
                    if (e.accuracy_radius_km && *e.accuracy_radius_km >= 0)
                        location["precision"] = static_cast<double>(*e.accuracy_radius_km) * 1000.0;
                }
                objects.push_back(std::move(location));
            }
            // Made even when the location was already described, since each address needs its own
            // link to it.
            const std::string relationship_id =
                content_id("relationship", address_id + "|located-at|" + location_id);
            ValueTree relationship = domain_object("relationship", relationship_id);
            relationship["relationship_type"] = "located-at";
            relationship["source_ref"] = address_id;
            relationship["target_ref"] = location_id;
            objects.push_back(std::move(relationship));
            refs.push_back(relationship_id);
        }

        // The creation time is not hashed, so exporting the same sighting later gives the same
        // identifier.
        ValueTree observed = domain_object(
            "observed-data", content_id("observed-data", address_id + "|" + e.observed));
        observed["first_observed"] = e.observed;
        observed["last_observed"] = e.observed;
        observed["number_observed"] = 1;
        observed["object_refs"] = refs;
        objects.push_back(std::move(observed));

        std::string content = "Confidence rating " + (e.rating.empty() ? "LOW" : e.rating) +
                              ", score " + float_text(e.score) +
                              "; exit flags: " + (e.flags.empty() ? "none" : joined(e.flags, ", "));
        if (!e.network.empty()) content += "; network " + e.network;
        // Hashing the full text gives a changed rating, score, flag or network a new note
        // identifier.
        ValueTree note = domain_object("note", content_id("note", address_id + "|" + content));
        note["abstract"] = "TARVELIN assessment of " + e.ip;
        note["content"] = content;
        note["object_refs"] = ValueTree::array({address_id});
        objects.push_back(std::move(note));
    }
    std::string all;
    // Order matters: the same objects listed otherwise give another bundle identifier. This text
    // must be complete before objects is moved away below.
    for (const ValueTree& object : objects) all += object["id"].get<std::string>() + "\n";
    return ValueTree{{"type", "bundle"},
                     {"id", content_id("bundle", created + "\n" + all)},
                     {"objects", std::move(objects)}};
}

}  // namespace tarvelin
