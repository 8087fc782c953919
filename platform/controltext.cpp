/*
 * Rewrites control characters as \xHH so that a text stays readable on one line. Only when the
 * whole text is valid UTF-8 are its multibyte characters kept, and C1 controls encoded as two
 * bytes are escaped by code point. In any other text, each byte from 0x80 to 0x9F is escaped on
 * its own.
 */
#include "kvr/controltext.h"

namespace kvr {

namespace {

// The length of the valid, shortest-form UTF-8 sequence at text[i], or 0.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4  ? 4
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                                                             : 0;
    if (length == 0 || i + length > text.size()) return 0;
    // The lead byte keeps 5, 4 or 3 payload bits for lengths 2, 3 and 4.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(k) & 0x3F);
    }
    const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    // This rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values above U+10FFFF and
    // surrogates.
    if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

void appendEscaped(std::string& out, unsigned code) {
    constexpr char Hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += Hex[(code >> 4) & 0xF];
    out += Hex[code & 0xF];
}

bool isControl(unsigned code) {
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
}

} // namespace

std::string escapeControls(std::string_view text, LineBreaks breaks) {
    const bool utf8 = isUtf8(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Only "\n" and a "\r" directly followed by "\n" survive under Keep; a lone "\r" is
        // escaped.
        const bool keep =
            breaks == LineBreaks::Keep &&
            (byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
        // For example, C2 85 in UTF-8 text becomes "\x85" rather than two escaped bytes.
        if (utf8 && byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next <= 0x9F) { // U+0080-U+009F
                appendEscaped(out, next);
                ++i;
                continue;
            }
        }
        // In text that is not UTF-8, a byte such as 0xE9 is kept as it is, while 0x85 becomes
        // "\x85".
        if (keep || !isControl(byte) || (utf8 && byte >= 0x80))
            out += text[i];
        else
            appendEscaped(out, byte);
    }
    return out;
}

} // namespace kvr
