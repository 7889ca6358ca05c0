/*
 * Runs decode_list_bytes over byte strings and compares the text or the error it returns. A UTF-16
 * byte-order mark has to be honoured before zero bytes count against a list, since each ASCII
 * character in UTF-16 holds one; the decoded text then starts with the UTF-8 byte-order mark.
 */
#include "common/list_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvelin {
namespace {

using namespace std::string_literals;

// What a list's bytes read as: text kept (UTF-8, lossy for a stray byte), UTF-16 after its
// byte-order mark decoded, bytes that are no text refused with the list's name.
TEST(ListText, ReadsTextAndUtf16AndRefusesWhatLooksBinary) {
    const std::string nul_error =
        "l.txt looks binary (a NUL byte in its first 64 KiB): give a text list, one address per "
        "line";
    const std::string noise_error =
        "l.txt looks binary (mostly undecodable bytes in its first 64 KiB): give a text list, "
        "one address per line";
    std::string noise;
    // The values run from 0x80 to 0xFE, each 7 above the last until they wrap, so no lead byte
    // gets a continuation byte after it, and no zero byte brings the other refusal.
    for (int i = 0; i < 4000; ++i) noise += static_cast<char>(0x80 + (i * 7) % 0x7F);
    std::string late_nul(LIST_SNIFF_BYTES, 'x');
    // The NUL lands at index LIST_SNIFF_BYTES + 1, just past the part that is looked at; the s
    // suffix keeps it in the literal.
    late_nul += "\n\0"s;
    const struct {
        const char* label;
        std::string bytes;
        bool ok;
        std::string text_or_error;
    } cases[] = {
        {"UTF-8", "192.0.2.1\n# caf\xC3\xA9\n", true, "192.0.2.1\n# caf\xC3\xA9\n"},
        {"a stray Latin-1 byte", "# caf\xE9\n192.0.2.1\n", true, "# caf\xEF\xBF\xBD\n192.0.2.1\n"},
        {"UTF-16LE",
         "\xFF\xFE"
         "1\0.\0"
         "2\0\n\0"s,
         true,
         "\xEF\xBB\xBF"
         "1.2\n"},
        {"UTF-16BE with a pair", "\xFE\xFF\0a\xD8\x3D\xDE\x00"s, true,
         "\xEF\xBB\xBF"
         "a\xF0\x9F\x98\x80"},
        {"UTF-16LE, a lone surrogate and an odd byte", "\xFF\xFE\x00\xD8x"s, true,
         "\xEF\xBB\xBF\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a NUL byte", "192.0.2.1\n\0\x01\x02"s, false, nul_error},
        {"undecodable bytes", noise, false, noise_error},
        {"a NUL byte after the first 64 KiB", late_nul, true, late_nul},
        {"empty", "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ListText list = decode_list_bytes(c.bytes, "l.txt");
        EXPECT_EQ(list.ok, c.ok);
        EXPECT_EQ(c.ok ? list.text : list.error, c.text_or_error);
    }
}

}  // namespace
}  // namespace tarvelin
