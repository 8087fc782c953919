#pragma once

// A protocol server that takes requests at once and ends each one when the
// test says so, with the error and answer the test chooses.

#include "kvr/app/core/protocolapi.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kvr::test {

using protocol::DataBlock;

class FakeServer : public app::ProtocolApi {
  public:
    bool Force1Req() override { return take("F1"); }
    bool VersionReq() override { return take("V"); }
    bool Enq5Req() override { return take("E5"); }
    bool SndOneReq(const DataBlock& r) override {
        char text[32];
        std::snprintf(text, sizeof text, "W %c%d=%d", r.Cmd, r.Index,
                      static_cast<std::int16_t>(r.Value[0]));
        return take(text);
    }
    bool SendReq(const protocol::AddressedRequest& order) override {
        char text[48];
        std::snprintf(text, sizeof text, "R%u @%u tries %u check %u %ums", order.Code,
                      order.Address, order.Tries, order.CheckAddress, order.TimeoutMs);
        return take(text);
    }
    void SetAddress(std::uint8_t address) override {
        issued.push_back("A" + std::to_string(address));
    }
    protocol::DLLStat* GetDLLStatPtr() override { return &stat; }
    void GetData(DataBlock& out) override { out = answer; }
    protocol::LineStatus GetLineState() override { return line; }

    // Ends the current request.
    void complete(std::uint16_t error, const DataBlock& reply = DataBlock{}) {
        stat.LastError = error;
        std::memset(stat.ErrorText, 0, sizeof stat.ErrorText);
        std::strcpy(stat.ErrorText, protocol::errorText(error));
        if (error == 0) answer = reply;
        protocol::storeDone(stat, 1);
    }

    std::vector<std::string> issued;
    int refusals = 0; // the next calls that are refused
    int refused = 0;  // calls refused so far
    protocol::DLLStat stat{};
    DataBlock answer{};
    protocol::LineStatus line{1, 1, 0, 0, {}};

  private:
    bool take(const std::string& what) {
        if (refusals > 0) {
            --refusals;
            ++refused;
            return false;
        }
        issued.push_back(what);
        return true;
    }
};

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

} // namespace kvr::test
