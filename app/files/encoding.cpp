/*
 * Moves text between the program's single-byte Latin-1 and UTF-8. decodeAt validates one UTF-8
 * sequence, and isUtf8 walks a whole text with it. latin1Text uses both to decide whether file
 * bytes need decoding, and records the lines whose characters lie above U+00FF. terminalText
 * converts through iconv to the locale's codeset, and utf8FromLatin1 encodes the other way.
 */
#include "kvr/app/encoding.h"

#include "kvr/controltext.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <optional>

namespace kvr::app {

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// The code point of the UTF-8 sequence at text[i], and its length; nothing
// when it is not a valid, shortest-form sequence.
std::optional<std::pair<char32_t, std::size_t>> decodeAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return std::pair{char32_t(lead), std::size_t(1)};
    // Bytes 80 to C1 get length 0: they are continuation bytes, or leads of overlong two-byte
    // forms. Bytes F5 to FF get 3 here, but the next check refuses them.
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (lead > 0xF4 || length == 0 || i + length > text.size()) return std::nullopt;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07. For C3 A9, (0xC3 & 0x1F) is 3,
    // and (3 << 6) | 0x29 gives 0xE9.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(k) & 0x3F);
    }
    // These are the smallest code points per length, which reject overlong forms such as E0 80 80.
    // Surrogates are refused as well.
    const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return std::pair{code, length};
}

bool isUtf8(std::string_view text, bool& beyondAscii) {
    beyondAscii = false;
    for (std::size_t i = 0; i < text.size();) {
        auto decoded = decodeAt(text, i);
        if (!decoded) return false;
        beyondAscii = beyondAscii || decoded->second > 1;
        i += decoded->second;
    }
    return true;
}

std::string convert(std::string_view text, const char* from, const std::string& to) {
    iconv_t cd = ::iconv_open((to + "//TRANSLIT").c_str(), from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
    // The output has room for four bytes per input byte plus 16. Running out of room ends the
    // loop, and only what was written is kept.
    std::string in(text), out(text.size() * 4 + 16, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t left = in.size(), room = out.size();
    while (left > 0) {
        if (::iconv(cd, &src, &left, &dst, &room) != static_cast<std::size_t>(-1)) break;
        if (errno != EILSEQ && errno != EINVAL) break;
        // An invalid or incomplete sequence costs one input byte, which is written out as '?', and
        // then conversion resumes. This needs one byte of room.
        if (room == 0) break;
        *dst++ = '?';
        --room;
        ++src;
        --left;
    }
    ::iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

} // namespace

Latin1Text latin1Text(std::string_view bytes) {
    Latin1Text result;
    const bool marked = bytes.substr(0, ByteOrderMark.size()) == ByteOrderMark;
    if (marked) bytes.remove_prefix(ByteOrderMark.size());
    bool beyondAscii = false;
    // Bytes that are not valid UTF-8, or pure ASCII without the mark, are returned unchanged as
    // Latin-1.
    if (!isUtf8(bytes, beyondAscii) || (!beyondAscii && !marked)) {
        result.text = bytes;
        return result;
    }
    int line = 1;
    for (std::size_t i = 0; i < bytes.size();) {
        auto [code, length] = *decodeAt(bytes, i);
        i += length;
        // LF, or a CR not followed by LF, starts a new line. In CR LF only the LF counts.
        if (code == '\n' || (code == '\r' && (i >= bytes.size() || bytes[i] != '\n'))) ++line;
        if (code <= 0xFF) {
            result.text += static_cast<char>(code);
            continue;
        }
        result.text += '?';
        if (result.unmappedLines.empty() || result.unmappedLines.back() != line)
            result.unmappedLines.push_back(line);
    }
    return result;
}

std::string terminalText(std::string_view raw) {
    const std::string escaped = escapeControls(raw, LineBreaks::Keep);
    const std::string_view text = escaped;
    bool beyondAscii = false;
    const bool utf8 = isUtf8(text, beyondAscii);
    if (!beyondAscii && utf8) return std::string(text);
    const std::string terminal = ::nl_langinfo(CODESET);
    const char* from = utf8 ? "UTF-8" : "ISO-8859-1";
    if (terminal == from) return std::string(text);
    return convert(text, from, terminal);
}

std::string utf8FromLatin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // For example, é (0xE9) becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

} // namespace kvr::app
