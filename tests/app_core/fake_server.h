#pragma once

// A protocol server that takes requests at once and ends each one when the
// test says so, with the error and answer the test chooses, handing the
// result to the request's handler on the thread that ends it.

#include "kvr/app/core/protocolapi.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kvr::test {

using protocol::DataBlock;

class FakeServer : public app::ProtocolApi {
  public:
    // Records the request as text ("F1", "V", "E5", "W A5=50", "R1 @3 tries
    // 1 check 1 97ms"); a request on the server's terms to another
    // controller than the one before is preceded by "A<address>", as the
    // server is given its new address.
    bool submit(const protocol::Request& request, protocol::ResultHandler done) override {
        std::lock_guard lock(mutex_);
        if (refusals > 0 || done_) {
            if (refusals > 0) --refusals;
            ++refused;
            return false;
        }
        if (request.serverTerms() && request.address != address) {
            address = request.address;
            issued.push_back("A" + std::to_string(address));
        }
        issued.push_back(describe(request));
        requests.push_back(request);
        done_ = std::move(done);
        return true;
    }
    protocol::LineStatus GetLineState() override {
        std::lock_guard lock(mutex_);
        return line;
    }

    // Ends the current request: its handler gets the error with its text
    // and, without an error, the answer (otherwise the last good answer).
    // dataAnswers: the data answers with a good checksum during the request
    // (by default one for a data answer of its own). False when no request
    // was on the line.
    bool complete(std::uint16_t error, const DataBlock& reply = DataBlock{}, int dataAnswers = -1) {
        protocol::ResultHandler done;
        protocol::Result result;
        {
            std::lock_guard lock(mutex_);
            if (!done_) return false;
            done = std::exchange(done_, nullptr);
            if (error == 0) answer = reply;
            result.code = requests.back().code;
            result.address = requests.back().address;
            result.error = error;
            result.text = protocol::errorText(error);
            result.answer = answer;
            result.dataAnswers = dataAnswers >= 0 ? static_cast<std::uint32_t>(dataAnswers)
                                 : error == 0 && reply.Ctrl == protocol::STX ? 1
                                                                             : 0;
            result.line = line;
        }
        done(result);
        return true;
    }
    // A request is on the line.
    bool busy() {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(done_);
    }

    std::vector<std::string> issued;
    std::vector<protocol::Request> requests;
    int refusals = 0; // the next calls that are refused
    int refused = 0;  // calls refused so far
    DataBlock answer{};
    protocol::LineStatus line{1, 1, 0, 0, {}};
    std::uint8_t address = 0; // the controller the server was last given

  private:
    static std::string describe(const protocol::Request& r) {
        char text[48];
        if (!r.serverTerms()) {
            std::snprintf(text, sizeof text, "R%u @%u tries %u check %u %ums", r.code, r.address,
                          r.tries, r.checkAddress ? 1 : 0, r.timeoutMs);
            return text;
        }
        switch (r.code) {
        case protocol::ReqForce1: return "F1";
        case protocol::ReqVersion: return "V";
        case protocol::ReqEnq5: return "E5";
        case protocol::ReqSndOne:
            std::snprintf(text, sizeof text, "W %c%d=%d", r.block.Cmd, r.block.Index,
                          static_cast<std::int16_t>(r.block.Value[0]));
            return text;
        default: return "R" + std::to_string(r.code);
        }
    }

    std::mutex mutex_;
    protocol::ResultHandler done_;
};

// The one builder of the tests' data blocks.
inline DataBlock reply(std::uint8_t ctrl, char cmd = 0, std::uint8_t index = 0,
                       std::uint8_t count = 0, std::initializer_list<std::uint16_t> values = {}) {
    DataBlock b{};
    b.Ctrl = ctrl;
    b.Cmd = static_cast<std::uint8_t>(cmd);
    b.Index = index;
    b.Count = count;
    int k = 0;
    for (auto v : values)
        b.Value[k++] = v;
    return b;
}

inline DataBlock ack() {
    return reply(6);
}
inline DataBlock nothing() {
    return reply(0);
}
// The version answer of product 104, firmware 2.3, variant "A", parameter
// key 1.2 and hardware 1.0 at a network address.
inline DataBlock versionAnswer(int address) {
    return reply(2, 'V', 0, 7, {104, 23, 'A', 0, 12, 10, static_cast<std::uint16_t>(address)});
}

} // namespace kvr::test
