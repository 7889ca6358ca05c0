// The slot reader of a build without libmaxminddb: nothing can be opened. The engine asks
// reader_available() first and never reaches the other functions.
#include "geo/mmdb_reader.h"

namespace tarvelin::geo_detail {

class MmdbReader {};

void MmdbReaderDeleter::operator()(MmdbReader* reader) const {
    delete reader;
}

bool reader_available() {
    return false;
}

OpenResult open_reader(const std::string&, Slot) {
    return {nullptr, "This build has no MaxMind DB reader."};
}

void lookup_into(const MmdbReader&, Slot, const IpAddress&, const std::string&, ValueTree&) {}

const std::string& content_sha256(const MmdbReader&, const std::string&) {
    static const std::string none;
    return none;
}

DatabaseSource source_of(const MmdbReader&, bool, const std::string&) {
    return {};
}

ValueTree describe(const MmdbReader&) {
    return ValueTree{{"error", "This build has no MaxMind DB reader."}};
}

}  // namespace tarvelin::geo_detail
