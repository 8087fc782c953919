#pragma once

// The binding of the panel core to the protocol server: its exports.
//
// Threads: as ProtocolApi says; the exports take care of their own.

#include "kvr/app/core/protocolapi.h"

namespace kvr::app {

class DxLnkApi final : public ProtocolApi {
  public:
    bool Force1Req() override;
    bool VersionReq() override;
    bool Enq5Req() override;
    bool SndOneReq(const protocol::DataBlock& request) override;
    bool SendReq(const protocol::AddressedRequest& order) override;
    void SetAddress(std::uint8_t address) override;
    protocol::DLLStat* GetDLLStatPtr() override;
    void GetData(protocol::DataBlock& answer) override;
    protocol::LineStatus GetLineState() override;
};

} // namespace kvr::app
