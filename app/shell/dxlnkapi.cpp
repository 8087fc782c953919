#include "kvr/app/shell/dxlnkapi.h"

#include "dxlnk.h"

#include <cstring>
#include <utility>

namespace kvr::app {

using protocol::Request;
using protocol::Result;

void DxLnkApi::configured(std::uint8_t address) {
    std::lock_guard lock(mutex_);
    address_ = address;
}

bool DxLnkApi::submit(const Request& request, protocol::ResultHandler done) {
    std::lock_guard lock(mutex_);
    if (busy_ || !start(request)) return false;
    busy_ = true;
    current_ = request;
    done_ = std::move(done);
    return true;
}

bool DxLnkApi::start(const Request& request) {
    if (!request.serverTerms()) {
        protocol::AddressedRequest order{};
        order.Code = request.code;
        order.Address = request.address;
        order.Tries = request.tries;
        order.CheckAddress = request.checkAddress ? 1 : 0;
        order.TimeoutMs = request.timeoutMs;
        order.Block = request.block;
        return _DXLNKSendReq(&order) != 0;
    }
    if (!address_) address_ = request.address;
    if (*address_ != request.address) {
        if (_DXLNKSetConfig(request.address) == 0) return false;
        address_ = request.address;
    }
    switch (request.code) {
    case protocol::ReqVersion: return _DXLNKVersionReq() != 0;
    case protocol::ReqEnq: return _DXLNKEnqReq() != 0;
    case protocol::ReqEnq5: return _DXLNKEnq5Req() != 0;
    case protocol::ReqForce: return _DXLNKForceReq() != 0;
    case protocol::ReqForce1: return _DXLNKForce1Req() != 0;
    case protocol::ReqForce2: return _DXLNKForce2Req() != 0;
    case protocol::ReqSndOne: return _DXLNKSndOneReq(&request.block) != 0;
    case protocol::ReqSndPacket: return _DXLNKSndPacketReq(&request.block) != 0;
    default: return false;
    }
}

// The worker has filled the status block and the answer block and sleeps:
// they hold this request's result.
Result DxLnkApi::result() {
    Result result;
    result.code = current_.code;
    result.address = current_.address;
    if (protocol::DLLStat* stat = _DXLNKGetDLLStatPtr()) {
        result.error = stat->LastError;
        result.text.assign(stat->ErrorText, strnlen(stat->ErrorText, sizeof stat->ErrorText));
        const std::uint32_t good = stat->GoodAnswers;
        result.dataAnswers = good >= goodAnswers_ ? good - goodAnswers_ : good;
        goodAnswers_ = good;
        protocol::storeDone(*stat, 0);
    }
    _DXLNKGetData(&result.answer);
    _DXLNKGetLineState(&result.line);
    return result;
}

void DxLnkApi::completionMessage() {
    protocol::ResultHandler done;
    Result ended;
    {
        std::lock_guard lock(mutex_);
        if (!busy_) return;
        ended = result();
        busy_ = false;
        done = std::exchange(done_, nullptr);
    }
    if (done) done(ended);
}

protocol::LineStatus DxLnkApi::GetLineState() {
    protocol::LineStatus line;
    _DXLNKGetLineState(&line);
    return line;
}

} // namespace kvr::app
