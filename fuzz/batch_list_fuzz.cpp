// The text of the batch input area or of a list file, any bytes: every address in the list is
// canonical and validates to itself, and a list never holds more entries than the text has
// lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/utf8.h"
#include "export/batch_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto list = tarvelin::parse_batch_list(text);
    if (list.size() > tarvelin::split_lines(text).size()) {
        std::fprintf(stderr, "batch list longer than its lines\n");
        std::abort();
    }
    for (const std::string& address : list) {
        // A zone ending in white space or a bracket is kept as typed (see address_fuzz.cpp);
        // every list entry is canonical by the strict grammar all the same.
        const auto again = tarvelin::parse_ip(address);
        if (!again || *again != address) {
            std::fprintf(stderr, "batch list entry is not canonical: %s\n", address.c_str());
            std::abort();
        }
    }
    return 0;
}
