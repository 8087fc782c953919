#pragma once

// The time a byte takes on a real serial line: start bit, data bits, parity
// bit, stop bits, at the baud rate.

#include <chrono>
#include <string>

namespace kvr::sim {

struct LineSettings {
    unsigned baud = 0; // 0: no pacing, answers go out at once
    char parity = 'N'; // N, O, E, M, S
    unsigned dataBits = 8;
    double stopBits = 1.0; // 1, 1.5 or 2
};

// "9600,E,8,2" or "9600" (8N1); throws std::invalid_argument.
LineSettings parseLine(const std::string& text);

double bitsPerByte(const LineSettings& line);
std::chrono::nanoseconds byteTime(const LineSettings& line);
std::string describe(const LineSettings& line);

} // namespace kvr::sim
