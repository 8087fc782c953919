#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::test {

// A pseudo-terminal that stands for a serial device: the test holds the
// master side, the library opens the slave through a COMn link in a temporary
// folder named by LINEDRV_DEVICE_DIR.
class PtyLink {
public:
    PtyLink();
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
    void closeMaster();

    int master() const { return master_; }
    const std::string& slaveName() const { return slave_; }
    const std::string& folder() const { return dir_; }

private:
    int master_ = -1;
    std::string slave_;
    std::string dir_;
};

std::vector<std::uint8_t> patternBytes(std::size_t n);

} // namespace kvr::test
