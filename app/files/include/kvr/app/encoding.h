#pragma once

// Character sets at the program's edges. The program's files and texts are
// single-byte Latin-1; a modern editor may save them as UTF-8, and a terminal
// may show another set than Latin-1.

#include <string>
#include <string_view>
#include <vector>

namespace kvr::app {

struct Latin1Text {
    std::string text;
    // Lines (from 1) that held a character without a Latin-1 code; each such
    // character became '?'.
    std::vector<int> unmappedLines;
};

// A file's bytes as single-byte text. Bytes that form valid UTF-8 with at
// least one character outside ASCII (or that start with the UTF-8 byte order
// mark, which is dropped) are decoded; any other bytes are Latin-1 already
// and kept as they are. A Latin-1 text with accented letters is practically
// never valid UTF-8, so the two are told apart safely.
Latin1Text latin1Text(std::string_view bytes);

// A text for the terminal: valid UTF-8 is taken as UTF-8, anything else as
// Latin-1, and converted to the character set of the process locale
// (characters it lacks are approximated). Unchanged when the sets agree or
// the conversion is not available. Control characters come out as \xHH
// (kvr/controltext.h); LF and CR LF stay line breaks.
std::string terminalText(std::string_view text);

// A Latin-1 text as UTF-8, for files that other programs read.
std::string utf8FromLatin1(std::string_view text);

} // namespace kvr::app
