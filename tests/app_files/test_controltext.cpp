// Control characters from outside text made visible before a terminal or the
// log sees them.

#include "kvr/app/encoding.h"
#include "kvr/controltext.h"

#include <clocale>
#include <gtest/gtest.h>
#include <string>

using namespace kvr;

namespace {

TEST(ControlText, EscapesEveryControlButTheProgramsLineBreaks) {
    const struct {
        std::string text;
        std::string kept;    // LineBreaks::Keep (the terminal)
        std::string escaped; // LineBreaks::Escape (the log)
    } cases[] = {
        {"plain text", "plain text", "plain text"},
        {"\x1B]0;title\x07", "\\x1B]0;title\\x07", "\\x1B]0;title\\x07"},
        {"\x1B[2J\x1B[H", "\\x1B[2J\\x1B[H", "\\x1B[2J\\x1B[H"},
        {"a\r\nb\nc", "a\r\nb\nc", "a\\x0D\\x0Ab\\x0Ac"},
        {"lone\rcr\r", "lone\\x0Dcr\\x0D", "lone\\x0Dcr\\x0D"},
        {"\r\r\n", "\\x0D\r\n", "\\x0D\\x0D\\x0A"},
        {std::string("nul\0tab\tdel\x7F", 12), "nul\\x00tab\\x09del\\x7F",
         "nul\\x00tab\\x09del\\x7F"},
        // Latin-1: the bytes 0x80-0x9F are C1 controls, letters stay.
        {"CSI\x9B"
         "2J \xE8\xA0\xFF",
         "CSI\\x9B"
         "2J \xE8\xA0\xFF",
         "CSI\\x9B"
         "2J \xE8\xA0\xFF"},
        // UTF-8: U+009B is the control, written with its code; the
        // continuation bytes of other characters are no controls.
        {"CSI\xC2\x9B"
         "2J \xC3\xA8 \xE2\x82\xAC \xC2\x85",
         "CSI\\x9B"
         "2J \xC3\xA8 \xE2\x82\xAC \\x85",
         "CSI\\x9B"
         "2J \xC3\xA8 \xE2\x82\xAC \\x85"},
        {"\xC2\xA0\xC2\x80", "\xC2\xA0\\x80", "\xC2\xA0\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeControls(c.text, LineBreaks::Keep), c.kept) << c.text;
        EXPECT_EQ(escapeControls(c.text, LineBreaks::Escape), c.escaped) << c.text;
    }
}

// Escaped before the conversion to the terminal's set, which could not tell
// a C1 control from a letter any more.
TEST(ControlText, TerminalTextHasNoControlLeft) {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(app::terminalText("NOME \x1B]0;title\x07 \xE8\x9B\r\nX"),
              "NOME \\x1B]0;title\\x07 \xC3\xA8\\x9B\r\nX");
    std::setlocale(LC_CTYPE, saved.c_str());
}

} // namespace
