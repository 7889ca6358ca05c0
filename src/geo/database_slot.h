// The three database slots of the GeoIP engine, in the order in which it opens them: what each
// file is asked for (City, Country or ASN data). Plain data.
#pragma once

#include <array>

namespace tarvelin {

enum class DatabaseSlot { City, Country, Asn };

inline constexpr std::array<DatabaseSlot, 3> DATABASE_SLOTS{
    DatabaseSlot::City, DatabaseSlot::Country, DatabaseSlot::Asn};

}  // namespace tarvelin
