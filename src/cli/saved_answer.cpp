#include "cli/saved_answer.h"

#include <algorithm>
#include <cctype>

#include "registry/rdap/bootstrap.h"
#include "registry/rdap/rdap_decode.h"
#include "registry/registry_options.h"

namespace tarvelin::cli {
namespace {

ValueTree text_or_null(const std::string& text) {
    if (text.empty()) return nullptr;
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

ValueTree registry_of(const std::optional<IpAddress>& query,
                      const std::optional<rdap::OriginRecord>& origin) {
    const RegistryOptions production;
    if (origin && production.rdap_base_urls.count(lower(origin->registry)) != 0) {
        return lower(origin->registry);
    }
    if (query) {
        if (auto registry = rdap::bootstrap_registry(*query)) return *registry;
    }
    return nullptr;
}

}  // namespace

SavedRecord raw_record_of_answer(std::string_view body, const std::optional<IpAddress>& query,
                                 const std::optional<rdap::OriginRecord>& origin) {
    SavedRecord out;
    rdap::DecodedNetwork decoded = rdap::decode_rdap_answer(body);
    if (!decoded.ok) {
        out.error = decoded.error;
        return out;
    }
    const auto member = [&](std::string rdap::OriginRecord::*field) {
        return origin ? text_or_null((*origin).*field) : ValueTree(nullptr);
    };
    ValueTree& r = out.raw;
    r["query"] = query ? ValueTree(query->canonical()) : ValueTree(nullptr);
    r["asn_registry"] = member(&rdap::OriginRecord::registry);
    r["asn"] = member(&rdap::OriginRecord::asn);
    r["asn_cidr"] = member(&rdap::OriginRecord::cidr);
    r["asn_country_code"] = member(&rdap::OriginRecord::country_code);
    r["asn_date"] = member(&rdap::OriginRecord::date);
    r["asn_description"] = member(&rdap::OriginRecord::description);
    r["asn_source"] = nullptr;
    r["rdap_registry"] = registry_of(query, origin);
    r["rdap_url"] = nullptr;
    r["network"] = std::move(decoded.network);
    r["nets"] = std::move(decoded.nets);
    r["objects"] = std::move(decoded.objects);
    r["entities"] = std::move(decoded.entities);
    out.ok = true;
    return out;
}

}  // namespace tarvelin::cli
