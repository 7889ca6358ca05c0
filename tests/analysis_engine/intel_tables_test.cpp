#include "analysis_engine/intel_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis_engine/analysis_engine.h"
#include "common/utf8.h"

namespace tarvelin {
namespace {

std::string utf8_of(char32_t cp) {
    std::string out;
    append_utf8(out, static_cast<std::uint32_t>(cp));
    return out;
}

// The hosting test written the slow, obvious way: full lowering, then every keyword searched.
bool hosting_by_full_lowering(const std::string& organisation) {
    const std::string lowered = AnalysisEngine::_safe_lower(ValueTree(organisation));
    for (std::string_view keyword : HOSTING_KEYWORDS) {
        if (lowered.find(keyword) != std::string::npos) return true;
    }
    return false;
}

TEST(AnalysisTables, ExitDenseSetHoldsExactlyItsTwelveMembers) {
    for (std::int64_t asn : KNOWN_EXIT_DENSE_ASNS) EXPECT_TRUE(is_known_exit_dense_asn(asn)) << asn;
    for (std::int64_t asn :
         {0L, 1L, 8074L, 8076L, 15168L, 132202L, 132204L, -15169L, 15169L + (1L << 32)}) {
        EXPECT_FALSE(is_known_exit_dense_asn(asn)) << asn;
    }
}

TEST(AnalysisHosting, MatchesKeywordsAnywhereWhateverTheCase) {
    struct Case {
        const char* organisation;
        bool hosting;
    };
    const std::vector<Case> cases = {
        {"BIG HOSTING LTD", true},
        {"Colorado Rural Telephone", true},  // "colo" inside a word
        {"Observer Media", true},            // "server"
        {"Jaws Inc", true},                  // "aws"
        {"EXAMPLE DATA CENTER", true},
        {"Example Data  Center", false},  // two blanks
        {"M247 Europe SRL", true},
        {"AS-CHOOPA / VuLtR", true},
        {"leasewe", false},     // a keyword cut short at the end
        {"Example VPS", true},  // a keyword that ends the text
        {"v", false},
        {"Deutsche Telekom AG", false},
        {"", false},
        {"g\xC3\xB6ogle", false},       // a letter outside ASCII splits the word
        {"\xFF\xFEhosting\xC0", true},  // bytes that are not UTF-8 around a keyword
        {"M\xC4\xB0"
         "CROSOFT",
         false},  // capital I with dot lowers to "i" and a dot
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnalysisEngine::_is_hosting(std::string_view(c.organisation)), c.hosting)
            << c.organisation;
        EXPECT_EQ(hosting_by_full_lowering(c.organisation), c.hosting) << c.organisation;
    }
    EXPECT_FALSE(AnalysisEngine::_is_hosting(ValueTree(nullptr)));
    EXPECT_TRUE(AnalysisEngine::_is_hosting(ValueTree("Cloudflare")));
    EXPECT_FALSE(AnalysisEngine::_is_hosting(ValueTree(15169)));
}

// The fast test lowers ASCII only. Every character whose full lower case holds an ASCII byte
// is put in place of each letter of each keyword, and before and after it: the fast test must
// agree with full lowering in every such text.
TEST(AnalysisHosting, AsciiLoweringAgreesWithFullUnicodeLowering) {
    std::vector<std::string> lowering_to_ascii;
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string lowered = AnalysisEngine::_safe_lower(ValueTree(utf8_of(cp)));
        for (char c : lowered) {
            if (static_cast<unsigned char>(c) < 0x80) {
                lowering_to_ascii.push_back(utf8_of(cp));
                break;
            }
        }
    }
    ASSERT_FALSE(lowering_to_ascii.empty());  // the Kelvin sign at least
    for (const std::string& special : lowering_to_ascii) {
        for (std::string_view keyword : HOSTING_KEYWORDS) {
            std::vector<std::string> texts = {std::string(keyword) + special,
                                              special + std::string(keyword)};
            for (std::size_t i = 0; i < keyword.size(); ++i) {
                std::string replaced(keyword);
                replaced.replace(i, 1, special);
                texts.push_back(replaced);
            }
            for (const std::string& text : texts) {
                EXPECT_EQ(AnalysisEngine::_is_hosting(std::string_view(text)),
                          hosting_by_full_lowering(text))
                    << text;
            }
        }
    }
}

TEST(AnalysisHosting, SafeLowerGivesTheLowerCasedTextForm) {
    struct Case {
        ValueTree value;
        std::string lowered;
    };
    const std::vector<Case> cases = {
        {nullptr, ""},
        {"", ""},
        {"MiXeD Case", "mixed case"},
        {"\xC3\x80"
         "BC",
         "\xC3\xA0"
         "bc"},  // À
        {"\xE2\x84\xAA"
         "elvin",
         "kelvin"},                    // Kelvin sign
        {"\xC4\xB0", "i\xCC\x87"},     // İ to i with a combining dot
        {"AB\xFF", "ab\xEF\xBF\xBD"},  // not UTF-8: U+FFFD
        {true, "true"},
        {1.0, "1.0"},
        {15169, "15169"},
    };
    for (const Case& c : cases) EXPECT_EQ(AnalysisEngine::_safe_lower(c.value), c.lowered);
}

}  // namespace
}  // namespace tarvelin
