/*
 * Removes control characters from single texts and from whole value trees. The tree walk changes
 * values in place and tests each text with needs_cleaning first, so that clean ones are not
 * rebuilt.
 */
#include "common/text_clean.h"

#include <utility>

#include "common/utf8.h"

namespace tarvelin {

std::string strip_control_characters(std::string_view bytes, bool keep_newlines) {
    // Decoding comes first: in valid UTF-8 a 0xC2 byte always starts a two-byte character, which
    // the C1 test below relies on.
    const std::string text = decode_utf8_lossy(bytes);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            out += '\t';
        } else if (c == '\r' || c == '\n') {
            if (!keep_newlines) continue;
            // The CR of a CR LF pair is skipped and the LF adds the break: "a\r\nb" becomes
            // "a\nb", and so does "a\rb".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            out += '\n';
        } else if (c < 0x20 || c == 0x7F) {
            continue;
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            ++i;  // U+0080 .. U+009F, two bytes in UTF-8 (the second is a continuation byte)
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// CR counts as unclean even where line breaks are kept, since it has to be rewritten as LF.
bool needs_cleaning(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || c >= 0x80) {
            if (c < 0x80) return true;
            if (c == 0xC2 && i + 1 < text.size() &&
                static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                return true;
            }
            if (!is_valid_utf8(text)) return true;
        }
    }
    return false;
}

}  // namespace

void strip_control_characters_in(ValueTree& tree) {
    if (tree.is_string()) {
        auto& text = tree.get_ref<std::string&>();
        if (needs_cleaning(text)) text = strip_control_characters(text, true);
    } else if (tree.is_array()) {
        for (ValueTree& item : tree) strip_control_characters_in(item);
    } else if (tree.is_object()) {
        bool keys_clean = true;
        for (auto& [key, value] : tree.items()) {
            if (needs_cleaning(key)) keys_clean = false;
            strip_control_characters_in(value);
        }
        if (!keys_clean) {
            // Keys are changed by building a new object; the values moved into it were cleaned in
            // the loop above. Keys that become equal share one entry, which holds the later value.
            ValueTree cleaned = ValueTree::object();
            for (auto& [key, value] : tree.items()) {
                cleaned[strip_control_characters(key)] = std::move(value);
            }
            tree = std::move(cleaned);
        }
    }
}

}  // namespace tarvelin
