/*
 * Parses a serial line setting such as 9600 or 9600,E,8,2 into LineSettings and turns it into the
 * time one character takes on the wire. parseLine splits the text on commas and checks each field,
 * throwing invalid_argument with a usage hint on any mistake. bitsPerByte, byteTime and describe
 * then read the result, and a baud of 0, which parseLine never yields, means unpaced.
 */
#include "kvr/sim/linetiming.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace kvr::sim {

namespace {

[[noreturn]] void bad(const std::string& text) {
    throw std::invalid_argument("line settings '" + text +
                                "': give BAUD[,PARITY,BITS,STOP], e.g. 9600,E,8,2 "
                                "(parity N O E M S, bits 5 to 8, stop 1, 1.5 or 2)");
}

unsigned wholeNumber(const std::string& text, const std::string& field) {
    // At most seven digits keeps stoul well inside unsigned range, so the only failure left is a
    // non-digit, which bad reports before stoul could throw.
    if (field.empty() || field.size() > 7) bad(text);
    for (char c : field)
        if (!std::isdigit(static_cast<unsigned char>(c))) bad(text);
    return static_cast<unsigned>(std::stoul(field));
}

} // namespace

LineSettings parseLine(const std::string& text) {
    std::string fields[4];
    int n = 0;
    for (char c : text) {
        if (c == ',') {
            // n counts commas; a fourth comma is refused at once, so fields[n] never indexes past
            // the four-element array.
            if (++n > 3) bad(text);
        } else {
            fields[n] += c;
        }
    }
    // Only the baud alone (no comma) or all four fields (three commas) are accepted, so 9600,E is
    // refused.
    if (n != 0 && n != 3) bad(text);
    LineSettings line;
    line.baud = wholeNumber(text, fields[0]);
    if (line.baud < 50) bad(text);
    if (n == 0) return line;
    const std::string parities = "NOEMS";
    if (fields[1].size() != 1 ||
        parities.find(std::toupper(static_cast<unsigned char>(fields[1][0]))) == std::string::npos)
        bad(text);
    line.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(fields[1][0])));
    line.dataBits = wholeNumber(text, fields[2]);
    if (line.dataBits < 5 || line.dataBits > 8) bad(text);
    // Stop bits are matched as exact text, so 1.50 or 2.0 are refused and stod only ever sees the
    // three listed forms.
    if (fields[3] != "1" && fields[3] != "1.5" && fields[3] != "2") bad(text);
    line.stopBits = std::stod(fields[3]);
    return line;
}

double bitsPerByte(const LineSettings& line) {
    // Start bit, data bits, a parity bit unless N, then stop bits: 9600,E,8,2 gives 1+8+1+2 = 12
    // bits.
    return 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
}

std::chrono::nanoseconds byteTime(const LineSettings& line) {
    if (line.baud == 0) return std::chrono::nanoseconds(0);
    // Rounded to the nearest nanosecond: 12 bits at 9600 baud is 12e9 / 9600 = 1250000 ns.
    return std::chrono::nanoseconds(
        static_cast<long long>(bitsPerByte(line) * 1e9 / line.baud + 0.5));
}

std::string describe(const LineSettings& line) {
    if (line.baud == 0) return "unpaced";
    char text[48];
    // %g prints 1.5 as 1.5 and whole stop bits without a decimal point, the same forms parseLine
    // accepts.
    std::snprintf(text, sizeof text, "%u,%c,%u,%g", line.baud, line.parity, line.dataBits,
                  line.stopBits);
    return text;
}

} // namespace kvr::sim
