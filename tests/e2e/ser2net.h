#pragma once

// The gateway peer of the end-to-end tests: Debian's ser2net on the loopback,
// with a raw and an RFC 2217 accepter on free ports in front of one serial
// device (the simulator's pseudo-terminal), stopped by its own process id.

#include "simprocess.h"

#include <string>
#include <sys/types.h>

namespace kvr::e2e {

// A port on 127.0.0.1 that nothing listens on now.
int freeLoopbackPort();

class Ser2net {
  public:
    // line: ser2net's own settings of the device, as "9600e82".
    Ser2net(const std::string& device, const std::string& line);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    int rawPort() const { return raw_; }
    int rfc2217Port() const { return rfc2217_; }
    std::string rawTarget() const { return "tcp://127.0.0.1:" + std::to_string(raw_); }
    std::string rfc2217Target() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217_); }
    // Ends ser2net (SIGTERM, then waits); start() brings it back on the same ports.
    void stop();
    void start();

  private:
    simdriver::TempDir dir_;
    int raw_ = 0;
    int rfc2217_ = 0;
    pid_t pid_ = -1;
};

} // namespace kvr::e2e
