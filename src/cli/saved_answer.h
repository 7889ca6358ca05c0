// A saved RDAP answer for an ip network turned into the raw RDAP record, with the decoder that
// the lookup uses and the members the lookup adds around it:
//   query            the address given, or null
//   asn_registry, asn, asn_cidr, asn_country_code, asn_date, asn_description
//                    from the origin AS given (a Team Cymru origin line and the AS name), or
//                    null without one; an empty field is null
//   asn_source       null: no origin AS service was asked
//   rdap_registry    the registry the lookup would have asked (the origin's registry when it is
//                    one of the five, else the bootstrap ranges' registry of the address), or null
//   rdap_url         null: the answer came from a file
//   network, nets, objects, entities   as decoded
// Entities referred to without a contact card are not fetched. Pure: no network, no exceptions;
// any bytes are taken and a broken answer gives an error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/value_tree.h"
#include "registry/rdap/cymru_origin.h"

namespace tarvelin::cli {

struct SavedRecord {
    bool ok = false;
    std::string error;
    ValueTree raw = ValueTree::object();
};

SavedRecord raw_record_of_answer(std::string_view body, const std::optional<IpAddress>& query,
                                 const std::optional<rdap::OriginRecord>& origin);

}  // namespace tarvelin::cli
