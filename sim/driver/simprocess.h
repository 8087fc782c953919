#pragma once

// Drives kvr630sim from tests and benchmarks: starts the process beside the
// running executable, waits for its ready line, talks to it through its
// pseudo-terminal with plain POSIX calls and the project's frame code, and
// stops it by its own pid. Everything here runs on the caller's thread.

#include "kvr/protocol/records.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kvr::simdriver {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The path of a file in the folder of the running executable.
std::string besideSelf(const std::string& name);

// A fresh folder under the temporary folder, removed with what it holds.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);

struct RunResult {
    int exitCode = -1; // -1 when it did not end by itself in time
    std::string out;
    std::string err;
};

// Runs kvr630sim with the arguments until it ends (or the time is up).
RunResult runSimToEnd(const std::vector<std::string>& args, milliseconds within);

class SimProcess {
  public:
    // Starts kvr630sim; standard error goes to errFile when given. Waits up
    // to 10 s for "ready"; throws std::runtime_error when it does not come.
    explicit SimProcess(const std::vector<std::string>& args, const std::string& errFile = "");
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& slavePath() const { return slave_; }
    // The next line of standard output, without its line end.
    std::optional<std::string> readLine(milliseconds within);
    // Reads lines until this one; false when it does not come in time.
    bool waitFor(const std::string& line, milliseconds within);
    // Sends the signal and waits for the end; returns the exit code (-1 when
    // it did not end in 5 s and was killed, 128+n when a signal ended it).
    // Once stopped, it gives the same code again.
    int stop(int signal = 15);

  private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
    int out_ = -1;
    std::string pending_;
    std::string slave_;
};

// The tool's end of the line, opened as a raw tty.
class SimLine {
  public:
    explicit SimLine(const std::string& path);
    ~SimLine();
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    int fd() const { return fd_; }
    void write(const Bytes& bytes);
    void writeRequest(std::uint8_t code, std::uint8_t address,
                      const protocol::DataBlock& block = {});

    struct Answer {
        Bytes bytes;
        std::vector<Clock::time_point> at; // arrival of each byte
        bool complete = false;
    };
    // Reads one answer as the master recognises it: 0x00, 0x06 and 0x07 on
    // their own, or STX up to the first ETX and two checksum characters
    // (bytes before the STX are kept). Stops early on a time-out.
    Answer readAnswer(milliseconds firstByte = milliseconds(1500),
                      milliseconds betweenBytes = milliseconds(1500));
    // Everything that arrives within the time.
    Bytes readFor(milliseconds within);
    // Sends a request and reads its answer.
    Answer exchange(std::uint8_t code, std::uint8_t address = 1,
                    const protocol::DataBlock& block = {});
    // Decodes an answer with the project's decoder and sends the ACK it calls for.
    protocol::DataBlock decodeAndAck(const Bytes& answer);

  private:
    std::optional<std::uint8_t> readByte(milliseconds within);

    int fd_ = -1;
};

// Sum of the bytes from STX through ETX against the two checksum characters.
bool checksumOk(const Bytes& answer);

// A request block for a write.
protocol::DataBlock writeBlock(char cmd, std::uint8_t index, std::vector<std::uint16_t> values);

} // namespace kvr::simdriver
