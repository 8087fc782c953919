#pragma once

// A request to a protocol server and its result, each one value: the client
// hands the request over together with what to do with its result, and the
// server hands the result to that once, after the request's final state.

#include "kvr/protocol/records.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kvr::protocol {

// What a client asks: the request code (ReqVersion to ReqSndPacket), the
// controller it goes to, how many times it is sent at most and how long an
// answer may keep it waiting (0: the server's own, 6 and 1000 ms), whether a
// data answer must carry the request's address (a scan: another address's
// answer came late and is dropped), and the values of a write.
struct Request {
    std::uint8_t code = ReqNone;
    std::uint8_t address = 0;
    std::uint8_t tries = 0;
    std::uint16_t timeoutMs = 0;
    bool checkAddress = false;
    DataBlock block{};

    // Tries, time-out and address check are the server's own.
    bool serverTerms() const { return tries == 0 && timeoutMs == 0 && !checkAddress; }
};

// A request of code to the controller at address on the server's terms.
inline Request requestTo(std::uint8_t code, std::uint8_t address, const DataBlock& block = {}) {
    Request request;
    request.code = code;
    request.address = address;
    request.block = block;
    return request;
}

// The request that an AddressedRequest of the exported interface describes.
inline Request requestOf(const AddressedRequest& order) {
    Request request;
    request.code = order.Code;
    request.address = order.Address;
    request.tries = order.Tries;
    request.timeoutMs = order.TimeoutMs;
    request.checkAddress = order.CheckAddress != 0;
    request.block = order.Block;
    return request;
}

// How a request ended. error 0: answer is the controller's answer to it
// (data, ACK or NUL); otherwise the error code and its text as the status
// block has them ("T.O. WAITING ANSWER"; for ErrPortUnusable the port and
// its cause, "COM1: BUSY, IN USE BY ANOTHER PROGRAM"), and answer as the
// last good answer left it. dataAnswers counts the data answers with a good
// checksum that came during the request, another address's too (more than
// one: late answers of an earlier request). line is the server's port as
// the request ended; its TryCause tells why a try found it unusable.
struct Result {
    std::uint8_t code = ReqNone;
    std::uint8_t address = 0;
    std::uint16_t error = ErrNone;
    std::string text;
    DataBlock answer{};
    std::uint32_t dataAnswers = 0;
    std::uint64_t endedAt = 0; // the server's clock, 100-ns units
    LineStatus line{};

    bool ok() const { return error == ErrNone; }
};

// Called once with the result, on the server's thread, at the moment the
// server takes its next request: a handler may hand over the next request
// at once. It must not wait for anything the server does.
using ResultHandler = std::function<void(const Result&)>;

} // namespace kvr::protocol
