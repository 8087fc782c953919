#pragma once

// The way a port slot reaches its line, chosen when the port opens from what
// COMn leads to: a serial device (tty), or an Ethernet serial gateway over
// TCP, raw or with the Com Port Control option (RFC 2217). Each transport
// maps its own errors to the port's causes and tells the slot when a port
// that is lost or could not be opened is worth another try. The POSIX tty
// transport lives in transport_tty.cpp, the gateways in transport_tcp.cpp;
// another system's transport is one more file that CMake picks.
//
// Threads: a transport belongs to its slot and is called by the one thread
// that uses the slot (the protocol server's worker); the waker it is handed
// may be signalled from any thread.

#include "kvr/comdevice.h"
#include "kvr/portaccess.h"
#include "kvr/serial/backend.h"
#include "kvr/serial/reopen.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kvr::serial {

struct OpenResult {
    int handle = 0; // the descriptor, never 0; 0 when the open failed
    PortCause cause = PortCause::None;
    int err = 0;
    std::string device; // the device a missing permission is about, else the target
    std::string group;  // the device's group, or for a gateway cause the gateway
};

class Transport {
  public:
    virtual ~Transport() = default;

    // The target as COMn led to it: a device path or a gateway's text.
    virtual const std::string& target() const = 0;
    // A signal of waker ends a wait inside the open (the connect) early.
    virtual OpenResult open(int waker) = 0;
    // Applies the line settings: None, or why they did not take.
    virtual PortCause configure(const backend::LineSettings& settings) = 0;
    virtual std::optional<backend::LineSettings> readBack() = 0;
    virtual bool setLine(backend::Line line, bool raise) = 0;
    virtual backend::Status status(backend::StatusQuery ask) = 0;
    virtual backend::Transfer read(std::uint8_t* buffer, std::int32_t count) = 0;
    virtual backend::Transfer write(const std::uint8_t* data, std::int32_t count) = 0;
    virtual backend::WaitResult waitInput(int waker, std::int32_t ms) = 0;
    virtual bool close() = 0;
    // The cause a failed transfer's errno stands for: Lost or GatewayLost
    // when the line is gone (the slot then closes it), else Failed.
    virtual PortCause transferCause(int err) const = 0;
    // While the port is lost or its open failed: Changed as soon as there is
    // news of the line (a device's folders changed), Quiet after ms or when
    // the waker is signalled.
    virtual backend::WaitResult waitForReturn(int waker, std::int32_t ms) = 0;
    // When an open that failed with this cause is worth another try.
    virtual ReopenSchedule::Plan retryAfter(PortCause cause) const = 0;
    // Lines for the log that the last open or configure left (a gateway's
    // acknowledge that did not come or did not match), then empty.
    virtual std::string takeWarning() { return {}; }
    // The network's round trip to a gateway in microseconds, measured by the
    // last open and configure; 0 for a device.
    virtual std::uint32_t roundTripUs() const { return 0; }
    // What names a lost line beside its cause: a gateway's address, with
    // the words it sent before it closed the connection when all it sent
    // was a line of text (ser2net's "Port already in use"); empty for a
    // device.
    virtual std::string lossNote() const { return {}; }
};

// The transport for what COMn leads to: the gateway named by a text that
// parseGateway takes, else the device at that path.
std::unique_ptr<Transport> makeTransport(const std::string& target);
std::unique_ptr<Transport> makeTtyTransport(const std::string& path);
std::unique_ptr<Transport> makeGatewayTransport(const Gateway& gateway);

// Gateways: how long a connect may take, and how long each acknowledge of a
// line setting is waited for.
inline constexpr std::chrono::milliseconds ConnectDeadline{3000};
inline constexpr std::chrono::milliseconds AcknowledgeDeadline{500};
// A gateway that refused or dropped the connection is tried again this often.
inline constexpr std::chrono::milliseconds GatewayRetry = SoonAfterTry;
// Data bytes that a gateway's connection keeps decoded and not yet read: a
// gateway that sends faster than the line is read waits in its socket (TCP
// holds it back) rather than in the program's memory.
inline constexpr std::size_t GatewayRxLimit = 16 * 1024;

// Takes a gateway's words from the data of a connection that it closed: the
// text when everything it sent (at most a line of 120 bytes) was printable
// text with a word in it, without its line ends; else empty.
std::string refusalText(const std::string& heard);

// The cause of a failed connect (errno) and of a failed name lookup
// (getaddrinfo's code).
PortCause causeOfConnectError(int err);
PortCause causeOfResolveError(int code);
// Names under .invalid never resolve (RFC 6761): they are refused without
// asking a name server.
bool neverResolves(const std::string& host);

} // namespace kvr::serial
