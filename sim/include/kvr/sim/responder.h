#pragma once

// What the controller does with a request addressed to it, and the answer it
// gives. Single-threaded, called from the simulator's event loop.

#include "kvr/sim/enumerator.h"
#include "kvr/sim/variables.h"
#include "kvr/sim/wire.h"

namespace kvr::sim {

struct Reply {
    Bytes bytes;
    bool data = false; // a data answer (STX ... ETX C1 C2), not a single byte
    const char* note = "";
};

class Responder {
  public:
    Responder(Variables& vars, std::uint8_t address, VersionInfo version)
        : vars_(vars), enumerator_(vars), address_(address), version_(version) {}

    Reply handle(const Request& request);
    // The master's ACK after a data answer.
    void acknowledged() { enumerator_.acknowledged(); }

  private:
    Reply enquiry();
    Reply writeOne(const Request& r);
    Reply writePacket(const Request& r);

    Variables& vars_;
    Enumerator enumerator_;
    std::uint8_t address_;
    VersionInfo version_;
};

} // namespace kvr::sim
