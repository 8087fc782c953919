#include "kvr/app/shell/dxlnkapi.h"

#include "dxlnk.h"

namespace kvr::app {

bool DxLnkApi::Force1Req() {
    return _DXLNKForce1Req() != 0;
}
bool DxLnkApi::VersionReq() {
    return _DXLNKVersionReq() != 0;
}
bool DxLnkApi::Enq5Req() {
    return _DXLNKEnq5Req() != 0;
}
bool DxLnkApi::SndOneReq(const protocol::DataBlock& request) {
    return _DXLNKSndOneReq(&request) != 0;
}
protocol::DLLStat* DxLnkApi::GetDLLStatPtr() {
    return _DXLNKGetDLLStatPtr();
}
void DxLnkApi::GetData(protocol::DataBlock& answer) {
    _DXLNKGetData(&answer);
}
bool DxLnkApi::SendReq(const protocol::AddressedRequest& order) {
    return _DXLNKSendReq(&order) != 0;
}

void DxLnkApi::SetAddress(std::uint8_t address) {
    _DXLNKSetConfig(address);
}

protocol::LineStatus DxLnkApi::GetLineState() {
    protocol::LineStatus line;
    _DXLNKGetLineState(&line);
    return line;
}

} // namespace kvr::app
