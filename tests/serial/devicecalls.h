#pragma once

#include <mutex>
#include <vector>

namespace kvr::test {

// Calls that the library made on one descriptor, seen through the linker's
// --wrap of read and ioctl in the test executable.
struct DeviceCall {
    int fd = -1;
    bool isRead = false;
    unsigned long request = 0; // ioctl request
    int modemBits = 0;         // argument of TIOCMBIS and TIOCMBIC
};

class DeviceCalls {
  public:
    static DeviceCalls& instance();
    // Forgets what was seen and starts recording.
    void start();
    void record(const DeviceCall& call);
    std::vector<DeviceCall> on(int fd);
    int readsOn(int fd);
    std::vector<unsigned long> ioctlsOn(int fd);
    // Modem-line requests (TIOCMBIS / TIOCMBIC) with their bits, in order.
    std::vector<std::pair<unsigned long, int>> modemRequestsOn(int fd);

  private:
    std::mutex mutex_;
    bool recording_ = false;
    std::vector<DeviceCall> calls_;
};

} // namespace kvr::test
