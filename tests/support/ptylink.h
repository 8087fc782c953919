#pragma once

// A pseudo-terminal that stands for a serial device: the test holds the
// master side (the device's end), the code under test opens the slave
// through a COMn link in a device folder.
//
// Threads: a PtyLink belongs to the test's thread. Another thread may read
// or write the master descriptor that master() gives, on its own.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kvr::test {

class PtyLink {
  public:
    // A pty in a temporary folder of its own, which LINEDRV_DEVICE_DIR names
    // while the link lives; link() puts COMn entries there.
    PtyLink();
    // A pty linked as DIR/COM<port> in a folder that the caller owns. The
    // slave side stays open here as well, in raw mode, so that the code under
    // test can close and re-open its port without hanging the line up.
    PtyLink(const std::string& dir, int port);
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // COM<port> leads to the pty's slave side.
    void link(int port);
    // COM<port> is a link to a device that does not exist.
    void linkMissing(int port);

    void writeMaster(const std::vector<std::uint8_t>& bytes);
    // Reads until n bytes came or ms passed without one.
    std::vector<std::uint8_t> readMaster(std::size_t n, int ms = 2000);
    // The bytes that arrive within firstWithin, then until a quiet gap.
    std::vector<std::uint8_t>
    receive(std::chrono::milliseconds firstWithin = std::chrono::milliseconds(2000),
            std::chrono::milliseconds gap = std::chrono::milliseconds(30));
    void closeMaster();

    int master() const { return master_; }
    const std::string& slaveName() const { return slave_; }
    const std::string& folder() const { return dir_; }

  private:
    void open(bool holdSlave);
    void addLink(const std::string& target, int port);

    int master_ = -1;
    int heldSlave_ = -1;
    std::string slave_;
    std::string dir_;
    bool ownsDir_ = false;
    std::vector<std::string> links_;
};

// A pseudo-terminal and nothing else: a node that is a terminal, as a serial
// device is, for code that only looks at where a COM number leads. The
// master side stays open while it lives.
class Terminal {
  public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    const std::string& node() const { return node_; }

  private:
    int master_ = -1;
    std::string node_;
};

std::vector<std::uint8_t> patternBytes(std::size_t n);

} // namespace kvr::test
