#pragma once

// The records and codes that cross the protocol server's boundary.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the records are little-endian byte layouts");

namespace kvr::protocol {

// Request codes; the worker holds the current one, 0 meaning none.
enum RequestCode : std::uint8_t {
    ReqNone = 0,
    ReqVersion = 1,
    ReqEnq = 2,
    ReqEnq5 = 3,
    ReqForce = 4,
    ReqForce1 = 5,
    ReqForce2 = 6,
    ReqSndOne = 7,
    ReqSndPacket = 8,
};

// Control bytes of the wire protocol.
enum Ctrl : std::uint8_t {
    NUL = 0x00,
    SOH = 0x01,
    STX = 0x02,
    ETX = 0x03,
    ENQ = 0x05,
    ACK = 0x06,
    BEL = 0x07,
};

inline constexpr int BlockValues = 8;

#pragma pack(push, 1)
// Request block in, answer block out: 20 bytes.
struct DataBlock {
    std::uint8_t Ctrl;
    std::uint8_t Cmd;
    std::uint8_t Index;
    std::uint8_t Count;
    std::uint16_t Value[BlockValues];
};

// A request that carries its own controller, tries and answer time-out, for
// a bus of controllers: a scan asks each address once with a short time-out.
// Zero for Tries or TimeoutMs takes the server's own (6 transmissions,
// 1000 ms). A time-out of its own counts the line's time; through an
// Ethernet serial gateway the server adds the network's measured round trip
// to it. With CheckAddress set, a data answer whose address character is
// not the request's is another controller's (a late answer on the bus): it
// is dropped, logged, and the request goes on waiting for its own.
struct AddressedRequest {
    std::uint8_t Code;
    std::uint8_t Address;
    std::uint8_t Tries;
    std::uint8_t CheckAddress;
    std::uint16_t TimeoutMs;
    DataBlock Block; // the values of a write (codes 7 and 8)
};

// Status block of the protocol server: 324 bytes.
struct DLLStat {
    std::uint32_t TxFrames;
    std::uint32_t OkRequests;
    std::uint32_t GoodAnswers;
    std::uint32_t Retries;
    std::uint32_t Errors;
    std::uint16_t LastError;
    std::uint8_t Done;
    char ErrorText[100];
    char Reserved1[100];
    char Reserved2[100];
    // The fields end at byte 323; the block is 324 bytes long, so the last
    // byte is spare and, like the rest, zero after a reset.
    std::uint8_t Spare;
};
#pragma pack(pop)

static_assert(sizeof(DataBlock) == 20);
static_assert(offsetof(DataBlock, Ctrl) == 0);
static_assert(offsetof(DataBlock, Cmd) == 1);
static_assert(offsetof(DataBlock, Index) == 2);
static_assert(offsetof(DataBlock, Count) == 3);
static_assert(offsetof(DataBlock, Value) == 4);

static_assert(sizeof(DLLStat) == 324);
static_assert(offsetof(DLLStat, TxFrames) == 0);
static_assert(offsetof(DLLStat, OkRequests) == 4);
static_assert(offsetof(DLLStat, GoodAnswers) == 8);
static_assert(offsetof(DLLStat, Retries) == 12);
static_assert(offsetof(DLLStat, Errors) == 16);
static_assert(offsetof(DLLStat, LastError) == 20);
static_assert(offsetof(DLLStat, Done) == 22);
static_assert(offsetof(DLLStat, ErrorText) == 23);
static_assert(offsetof(DLLStat, Reserved1) == 123);
static_assert(offsetof(DLLStat, Reserved2) == 223);
static_assert(offsetof(DLLStat, Spare) == 323);

// Done is the one byte that both sides write: the worker sets it after it has
// filled the block and the answer, the client clears it after it has taken
// them. Both go through these two functions so that the hand-over is ordered.
inline std::uint8_t loadDone(DLLStat& stat) {
    return std::atomic_ref<std::uint8_t>(stat.Done).load(std::memory_order_acquire);
}
inline void storeDone(DLLStat& stat, std::uint8_t value) {
    std::atomic_ref<std::uint8_t>(stat.Done).store(value, std::memory_order_release);
}

// Error codes of a request (LastError).
enum ErrorCode : std::uint8_t {
    ErrNone = 0,
    ErrBadChecksum = 1,
    ErrTimeoutAnswer = 2,
    ErrTimeoutChar = 3,
    ErrUnknownRequest = 4,
    ErrIgnored = 5,
    // The port could not be used during the request's last try (not present,
    // busy, no permission, lost, no serial device); ErrorText names the port
    // and the cause.
    ErrPortUnusable = 6,
    // The line brought more bytes in one try than any answer holds (a peer
    // that sends without a pause); the try ended without waiting on.
    ErrFlooded = 7,
};

// Text of an error code; empty for 0 and for codes without a text.
inline const char* errorText(unsigned code) {
    static const char* const texts[] = {
        "",
        "BAD CHECKSUM",
        "T.O. WAITING ANSWER",
        "T.O. WAITING CHAR",
        "UNKNOWN REQUEST FROM PROGRAM",
        "COMMAND IGNORED BY TARGET",
        "PORT NOT USABLE",
        "LINE FLOODED",
    };
    return code < std::size(texts) ? texts[code] : "";
}

// What the protocol server knows of its port (_DXLNKGetLineState): whether it
// is open, and why not. Cause holds the numbers of kvr::PortCause (0 none,
// 1 not present, 2 busy, 3 no permission, 4 lost, 5 settings refused,
// 6 another error; no serial device: 7 a regular file, 8 a folder, 9 a
// character device that is no terminal, 10 a pipe, socket or block device);
// an open port may carry SettingsRefused.
struct LineStatus {
    std::uint8_t Port = 0;   // the COM number in use
    std::uint8_t Usable = 1; // 1 while the port is open
    std::uint8_t Cause = 0;
    // Why the last try that failed on the port found it not usable: the
    // cause behind a request that ended with ErrPortUnusable.
    std::uint8_t TryCause = 0;
    char Group[64] = {}; // the device's group, when the permission is missing
};

} // namespace kvr::protocol
