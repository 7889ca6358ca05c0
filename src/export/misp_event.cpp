/*
 * Goes through the entries once and collects two flat lists, address attributes and objects, which
 * the event takes over at the end. The address attribute's UUID is computed first, because the
 * UUIDs of its objects and their references are built from it, and attribute UUIDs in turn from
 * their object's. Changing any string that goes into a UUID therefore changes the identifiers
 * derived from it as well. Objects are made only where the entry has data for them.
 */
#include "export/misp_event.h"

#include <algorithm>

#include "common/json_text.h"
#include "export/stix_bundle.h"

namespace tarvelin {
namespace {

// The templates these objects follow (MISP's object templates: uuid and version).
struct Template {
    const char* name;
    const char* uuid;
    int version;
    const char* meta_category;
};
constexpr Template ASN_TEMPLATE = {"asn", "4ec55cc6-9e49-4c64-b794-03c25c1a6587", 6, "network"};
constexpr Template GEOLOCATION_TEMPLATE = {"geolocation", "cd6f2238-ba55-4888-82c4-104e6e1acf21", 8,
                                           "misc"};
constexpr Template WHOIS_TEMPLATE = {"whois", "429faea1-34ff-47af-8a00-7c62d3be5a6a", 10,
                                     "network"};

// The event's UUIDs are version-5 UUIDs of their content in this program's own namespace.
constexpr std::string_view MISP_NAMESPACE = "6f1f8e0c-5d0b-4c43-9a52-3c2b8f1d7a10";

// Equal content gives an equal UUID, so callers put a prefix or owner and '|' separators into it
// to keep different things apart.
std::string uuid_of(const std::string& content) {
    return uuid_v5(MISP_NAMESPACE, content);
}

ValueTree attribute(const std::string& owner, const std::string& relation, const std::string& type,
                    const std::string& category, ValueTree value) {
    // A value that is not a string is written as its JSON text, so "value" is a string in every
    // case.
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    // The owner is part of the UUID: the same network under an asn object and under another object
    // gets two different ones.
    return ValueTree{{"uuid", uuid_of(owner + "|" + relation + "|" + text)},
                     {"object_relation", relation},
                     {"type", type},
                     {"category", category},
                     {"to_ids", false},
                     {"disable_correlation", false},
                     {"value", text}};
}

class ObjectBuilder {
  public:
    // The UUID comes from the template name and the address alone, so an address can have only one
    // object of each template; a second would repeat the UUID.
    ObjectBuilder(const Template& t, const std::string& address_uuid)
        : _uuid(uuid_of(std::string(t.name) + "|" + address_uuid)) {
        _object = {{"uuid", _uuid},
                   {"name", t.name},
                   {"meta-category", t.meta_category},
                   {"template_uuid", t.uuid},
                   {"template_version", std::to_string(t.version)},
                   {"description", ""},
                   {"distribution", "5"},
                   {"sharing_group_id", "0"},
                   {"comment", ""},
                   {"Attribute", ValueTree::array()},
                   {"ObjectReference",
                    ValueTree::array({ValueTree{{"uuid", uuid_of(_uuid + "|related-to")},
                                                {"object_uuid", _uuid},
                                                {"referenced_uuid", address_uuid},
                                                {"relationship_type", "related-to"}}})}};
    }

    void add(const std::string& relation, const std::string& type, const std::string& category,
             ValueTree value) {
        _object["Attribute"].push_back(
            attribute(_uuid, relation, type, category, std::move(value)));
    }
    // True until the first add(), which lets a caller drop an object that got no data.
    bool empty() const { return _object["Attribute"].empty(); }
    // Moves the object out, so the builder must not be used afterwards.
    ValueTree take() { return std::move(_object); }

  private:
    std::string _uuid;
    ValueTree _object;
};

}  // namespace

ValueTree misp_event(const std::vector<ExchangeEntry>& entries, const std::string& created) {
    ValueTree attributes = ValueTree::array();
    ValueTree objects = ValueTree::array();
    // The distinct addresses in order, one per line, as input for the event's UUID.
    std::string all;
    std::vector<std::string> seen;
    for (const ExchangeEntry& e : entries) {
        // An address listed twice is described once.
        if (std::find(seen.begin(), seen.end(), e.ip) != seen.end()) continue;
        // The first entry of an address wins; later ones are skipped whole, even if their fields
        // differ.
        seen.push_back(e.ip);
        all += e.ip + "\n";
        const std::string address_uuid = uuid_of("ip-src|" + e.ip);
        attributes.push_back({{"uuid", address_uuid},
                              {"type", "ip-src"},
                              {"category", "Network activity"},
                              {"to_ids", false},
                              {"distribution", "5"},
                              {"comment", "confidence " + (e.rating.empty() ? "LOW" : e.rating) +
                                              " (" + float_text(e.score) + ")"},
                              {"value", e.ip}});
        // The exit flags go on the address as tags of this program's own namespace.
        if (!e.flags.empty()) {
            ValueTree tags = ValueTree::array();
            for (const std::string& flag : e.flags) tags.push_back({{"name", "tarvelin:" + flag}});
            // back() is the address attribute just pushed, so this must come before another
            // attribute is added.
            attributes.back()["Tag"] = std::move(tags);
        }

        // Tests for presence, not for a nonzero number.
        if (e.asn) {
            ObjectBuilder as(ASN_TEMPLATE, address_uuid);
            as.add("asn", "AS", "Network activity", "AS" + std::to_string(*e.asn));
            if (!e.asn_org.empty()) as.add("description", "text", "Other", e.asn_org);
            if (!e.network.empty())
                as.add("subnet-announced", "ip-src", "Network activity", e.network);
            objects.push_back(as.take());
        }

        // Built for every address, but kept only if at least one field was added.
        ObjectBuilder geo(GEOLOCATION_TEMPLATE, address_uuid);
        if (!e.country.empty()) geo.add("countrycode", "text", "Other", e.country);
        if (!e.region.empty()) geo.add("region", "text", "Other", e.region);
        if (!e.city.empty()) geo.add("city", "text", "Other", e.city);
        // Coordinates go in as a pair or not at all, and the radius only with them, since it means
        // nothing without a centre.
        if (e.latitude && e.longitude) {
            geo.add("latitude", "float", "Other", float_text(*e.latitude));
            geo.add("longitude", "float", "Other", float_text(*e.longitude));
            if (e.accuracy_radius_km)
                geo.add("accuracy-radius", "float", "Other", std::to_string(*e.accuracy_radius_km));
        }
        if (!geo.empty()) objects.push_back(geo.take());

        // A network name alone does not make a whois object; it only adds to the text of one that
        // has other data.
        if (!e.network.empty() || !e.asn_registry.empty() || !e.rir_country.empty()) {
            ObjectBuilder whois(WHOIS_TEMPLATE, address_uuid);
            whois.add("ip-address", "ip-src", "Network activity", e.ip);
            if (!e.asn_registry.empty())
                whois.add("registrar", "whois-registrar", "Attribution", e.asn_registry);
            std::string text;
            // Joins what is there, for example "network N, NAME; registry country NL"; each
            // separator is written only if text precedes it.
            if (!e.network.empty()) text += "network " + e.network;
            if (!e.network_name.empty()) text += (text.empty() ? "" : ", ") + e.network_name;
            if (!e.rir_country.empty())
                text +=
                    (text.empty() ? "" : "; ") + std::string("registry country ") + e.rir_country;
            if (!text.empty()) whois.add("text", "text", "Other", text);
            objects.push_back(whois.take());
        }
    }
    // The first ten characters of "2026-01-31T15:45:02.000Z" are the date, so `created` must begin
    // with it.
    const std::string date = created.substr(0, 10);
    // The event's UUID depends on `created` and on the addresses in their order, but not on the
    // other fields: a changed score alone leaves it the same.
    return ValueTree{{"Event",
                      {{"uuid", uuid_of("event|" + created + "|" + all)},
                       {"info", "TARVELIN investigation of " + std::to_string(entries.size()) +
                                    (entries.size() == 1 ? " address" : " addresses")},
                       {"date", date},
                       {"threat_level_id", "4"},
                       {"analysis", "2"},
                       {"distribution", "0"},
                       {"published", false},
                       {"Orgc", {{"name", "TARVELIN"}}},
                       {"Attribute", std::move(attributes)},
                       {"Object", std::move(objects)}}}};
}

}  // namespace tarvelin
