/*
 * Turns the simulator's variables into text lines of the form "TYPE ADDRESS VALUE" and back.
 * writeStateFile puts that text into a temporary file beside the target and renames it into place,
 * but it refuses whenever stateFileRefusal reports something at the path, both before writing and
 * again just before the rename. applyValuesFile reads such lines from a values file and makes each
 * value both the current and the initial one, returning the lines that name no known variable.
 * controllerStatePath gives each controller address a file of its own.
 */
#include "kvr/sim/statefile.h"

#include "kvr/sim/simfile.h"
#include "kvr/textfile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kvr::sim {

namespace {

long shown(const Variable& v) {
    return v.type == 'D' ? v.value : static_cast<long>(static_cast<std::int16_t>(v.value));
}

[[noreturn]] void bad(const std::string& path, int line, const std::string& why) {
    throw std::runtime_error(path + ":" + std::to_string(line) + ": " + why);
}

struct ValueLine {
    char type = 0;
    long address = 0;
    long value = 0;
};

ValueLine parseValueLine(const std::string& path, int n, const std::string& text) {
    std::istringstream in(text);
    std::string type, rest;
    ValueLine v;
    if (!(in >> type >> v.address >> v.value) || (in >> rest) || type.size() != 1)
        bad(path, n, "expected TYPE ADDRESS VALUE, e.g. A 12 -1234");
    v.type = type[0];
    if (v.type != 'A' && v.type != 'I' && v.type != 'D') bad(path, n, "type must be A, I or D");
    // Address 0 is refused, in line with Variables::addRow, which never keeps a row with address
    // 0.
    if (v.address < 1 || v.address > 255) bad(path, n, "address must be from 1 to 255");
    const bool ok =
        v.type == 'D' ? (v.value == 0 || v.value == 1) : (v.value >= -32768 && v.value <= 65535);
    if (!ok) bad(path, n, v.type == 'D' ? "a digital value is 0 or 1" : "value must fit 16 bits");
    return v;
}

} // namespace

// One line per variable, in the order of vars.all(). The 32-byte buffer fits the longest line: a
// letter, a three-digit address, a six-character value such as -32768, two spaces and the newline.
std::string stateText(const Variables& vars) {
    std::string text;
    char line[32];
    for (const Variable& v : vars.all()) {
        std::snprintf(line, sizeof line, "%c %u %ld\n", v.type, v.address, shown(v));
        text += line;
    }
    return text;
}

// Returns an empty string on success and otherwise the reason. An existing path is never replaced,
// whatever kind of entry it is.
std::string writeStateFile(const std::string& path, const Variables& vars) {
    if (const std::string there = stateFileRefusal(path); !there.empty())
        return there + " is there, and it is never written over";
    const std::string temp = path + ".tmp";
    // A temporary file left by an earlier run goes; anything else under its
    // name stays, and the exclusive create then fails on it.
    struct stat st {};
    if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());
    // O_EXCL with O_NOFOLLOW makes the open fail on anything still under the temporary name, a
    // symbolic link included, so the text never goes through a link.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errorText(errno);
    const std::string text = stateText(vars);
    std::size_t done = 0;
    // A write may take only part of the text, so the loop resumes at done. EINTR retries, and a
    // zero or failed write stops the loop, leaving done short.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A short write reports errno, or EIO when errno is zero.
    const int writeError = done == text.size() ? 0 : (errno ? errno : EIO);
    // close is checked on its own, because a failed close can also mean the text did not reach the
    // file. An earlier write error is still the one reported.
    const bool closed = ::close(fd) == 0;
    std::string why;
    if (writeError != 0)
        why = errorText(writeError);
    else if (!closed)
        why = errorText(errno);
    // Whatever came to the path meanwhile is not renamed over either.
    else if (const std::string there = stateFileRefusal(path); !there.empty())
        why = there + " is there, and it is never written over";
    else if (std::rename(temp.c_str(), path.c_str()) != 0)
        why = errorText(errno);
    // On any failure the temporary file is removed, so only a completely written and closed file
    // is ever renamed onto the path.
    if (!why.empty()) ::unlink(temp.c_str());
    return why;
}

// Inserts "-address" before the extension of the last path component. For "plant.cfg" and 20 the
// result is "plant-20.cfg". For "site.1/plant" and 3, the last dot lies in the folder before
// nameStart, so the address goes at the end: "site.1/plant-3". For ".state" and 5 the result is
// ".state-5".
std::string controllerStatePath(const std::string& path, std::uint8_t address) {
    const std::size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    std::size_t dot = path.rfind('.');
    // A dot that begins the name makes a hidden file, not an extension.
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(address) + path.substr(dot);
}

// Blank lines and lines whose first character is ';' are skipped; a ';' after leading spaces is
// parsed. A malformed line throws, but a well-formed line naming no variable is only collected as
// "path:n: text" and applying goes on.
std::vector<std::string> applyValuesFile(const std::string& path, Variables& vars) {
    const std::vector<std::string> lines = splitLines(readSimFile(path, "values file"));
    std::vector<std::string> unknown;
    for (int n = 1; n <= static_cast<int>(lines.size()); ++n) {
        const std::string& text = lines[static_cast<std::size_t>(n - 1)];
        if (text.find_first_not_of(" \t") == std::string::npos || text[0] == ';') continue;
        const ValueLine v = parseValueLine(path, n, text);
        const int pos = vars.find(v.type, static_cast<std::uint8_t>(v.address));
        if (pos < 0) {
            unknown.push_back(path + ":" + std::to_string(n) + ": " + text);
            continue;
        }
        Variable& var = vars.all()[pos];
        // The limit is compared on the unsigned 16-bit form, so -1 becomes 65535 and is beyond any
        // name list.
        if (var.limit != 0 && static_cast<std::uint16_t>(v.value) >= var.limit)
            bad(path, n, "index beyond the name list");
        vars.set(pos, static_cast<std::uint16_t>(v.value));
        // initial is copied from var.value after set has stored the value (normalised by
        // digitalValue for D), so a later reset returns to the loaded value.
        var.initial = var.value;
    }
    return unknown;
}

} // namespace kvr::sim
