#pragma once

// Text from outside (a name in a file, a link's target, a system message) on
// its way to a terminal or the log: control characters are written as \xHH
// (two upper-case hex digits), so that an escape sequence hidden in a name
// cannot clear a screen, set a window title or split a log line.
//
// Escaped are the bytes below 0x20, 0x7F and the C1 controls: the bytes
// 0x80-0x9F of Latin-1 text, or the characters U+0080-U+009F when the whole
// text is valid UTF-8 (written with their code, \x9B). With KeepLineBreaks,
// an LF and a CR LF pair stay as they are (the program's own line breaks);
// a lone CR is escaped all the same.
//
// Threads: a plain function.

#include <string>
#include <string_view>

namespace kvr {

enum class LineBreaks { Keep, Escape };

std::string escapeControls(std::string_view text, LineBreaks breaks);

} // namespace kvr
