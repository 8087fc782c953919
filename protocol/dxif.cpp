// The exported interface of the protocol server.

#include "dxif.h"

#include "dxlnk.h"
#include "jotbox.h"
#include "kvr/protocol/tracelink.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

using kvr::protocol::DataBlock;
using kvr::protocol::DLLStat;
using kvr::protocol::TimeSource;
using kvr::protocol::TProtocol;

namespace {

// The client's calls take clientLock, which guards worker and workerClock.
// The worker thread reads the subscribed window on its own, hence the atomic.
std::mutex clientLock;
// Created by _DXLNKProtocolCreate and deleted by _DXLNKProtocolDestroy, always under clientLock.
TProtocol* worker = nullptr;
// Read only when a worker is created, so setWorkerClock affects only later workers.
TimeSource workerClock = kvr::time100ns;
// 0 means no window; storing window 0 therefore leaves nothing subscribed.
std::atomic<kvr::WindowHandle> subscribed{0};

using Guard = std::lock_guard<std::mutex>;

std::uint8_t flag(bool value) {
    return value ? 1 : 0;
}

void logLine(const char* text) {
    _JOTBOXSendString(text);
}

// Acceptance rule of every request: a worker, no request pending, asleep.
std::uint8_t request(std::uint8_t code, const char* line, const DataBlock* block = nullptr,
                     const kvr::protocol::AddressedRequest* order = nullptr) {
    Guard lock(clientLock);
    // A refused request returns 0 and writes no trace line.
    if (!worker || !worker->acceptsRequest()) return 0;
    kvr::protocol::sendTrace(line);
    worker->startRequest(code, block, order);
    return 1;
}

} // namespace

void kvr::protocol::setWorkerClock(TimeSource now) {
    Guard lock(clientLock);
    workerClock = std::move(now);
}

KVR_EXPORT std::uint8_t _DXLNKSubscribe(kvr::WindowHandle window) {
    Guard lock(clientLock);
    // Only one window at a time: a second subscribe returns 0 until the first is unsubscribed.
    if (subscribed.load() != 0) return 0;
    logLine("DXLNKSubscribe");
    subscribed.store(window);
    return 1;
}

KVR_EXPORT std::uint8_t _DXLNKUnsubscribe() {
    Guard lock(clientLock);
    if (subscribed.load() == 0) return 0;
    logLine("DXLNKUnsubscribe");
    subscribed.store(0);
    return 1;
}

KVR_EXPORT std::uint8_t _DXLNKProtocolCreate() {
    Guard lock(clientLock);
    if (worker) return 0;
    logLine("DXLNKProtocolCreate");
    try {
        // A std::exception from allocation or construction returns 0 and leaves worker null.
        worker = new TProtocol(subscribed, workerClock);
    } catch (const std::exception&) {
        return 0;
    }
    return 1;
}

KVR_EXPORT std::uint8_t _DXLNKProtocolDestroy() {
    Guard lock(clientLock);
    if (!worker) return 0;
    logLine("DXLNKProtocolDestroy");
    // The TProtocol destructor terminates and joins its thread, so other client calls wait on
    // clientLock until that is done.
    delete worker;
    worker = nullptr;
    return 1;
}

KVR_EXPORT std::uint8_t _DXLNKProtocolBegin() {
    Guard lock(clientLock);
    // Begin applies only to a sleeping worker; a running one returns 0.
    if (!worker || !worker->asleep()) return 0;
    logLine("DXLNKProtocolBegin");
    worker->wake();
    return 1;
}

KVR_EXPORT std::uint8_t _DXLNKProtocolSuspend() {
    Guard lock(clientLock);
    if (!worker || worker->asleep()) return 0;
    logLine("DXLNKProtocolSuspend");
    worker->suspend();
    return 1;
}

KVR_EXPORT std::uint8_t _DXLNKProtocolEnd() {
    Guard lock(clientLock);
    if (!worker) return 0;
    logLine("DXLNKProtocolEnd");
    // end() terminates only a worker that is not asleep, yet 1 is returned either way.
    worker->end();
    return 1;
}

KVR_EXPORT std::uint8_t _DXLNKSetComParams(std::uint8_t port, std::uint16_t baud,
                                           std::uint8_t parity, std::uint8_t byteSize,
                                           std::uint8_t stopBits) {
    Guard lock(clientLock);
    // The log line comes before the worker check, so a call with no worker is logged too.
    logLine("DXLNKSetComParams");
    if (!worker) return 0;
    // Only stores the values and raises the reopen flag; the worker's thread reopens the port on
    // its next turn.
    worker->setComParams(port, baud, parity, byteSize, stopBits);
    return 1;
}

KVR_EXPORT std::uint8_t _DXLNKSetConfig(std::uint8_t address) {
    Guard lock(clientLock);
    logLine("DXLNKSetConfig");
    if (!worker) return 0;
    worker->setConfig(address);
    return 1;
}

KVR_EXPORT std::uint8_t _DXLNKIsProtocolBusy() {
    Guard lock(clientLock);
    // With no worker, the answer is busy (1).
    return flag(!worker || !worker->acceptsRequest());
}

KVR_EXPORT DLLStat* _DXLNKGetDLLStatPtr() {
    Guard lock(clientLock);
    return worker ? worker->stat() : nullptr;
}

KVR_EXPORT void _DXLNKResetDLLStat() {
    Guard lock(clientLock);
    if (!worker) return;
    logLine("DXLNKResetDLLStat");
    worker->resetStat();
}

KVR_EXPORT std::uint8_t _DXLNKVersionReq() {
    return request(kvr::protocol::ReqVersion, "DXIF:DXLNKVersionReq");
}

KVR_EXPORT std::uint8_t _DXLNKEnqReq() {
    return request(kvr::protocol::ReqEnq, "DXIF:DXLNKEnqReq");
}

KVR_EXPORT std::uint8_t _DXLNKEnq5Req() {
    return request(kvr::protocol::ReqEnq5, "DXIF:DXLNKEnq5Req");
}

KVR_EXPORT std::uint8_t _DXLNKForceReq() {
    return request(kvr::protocol::ReqForce, "DXIF:DXLNKForceReq");
}

KVR_EXPORT std::uint8_t _DXLNKForce1Req() {
    return request(kvr::protocol::ReqForce1, "DXIF:DXLNKForce1Req");
}

KVR_EXPORT std::uint8_t _DXLNKForce2Req() {
    return request(kvr::protocol::ReqForce2, "DXIF:DXLNKForce2Req");
}

KVR_EXPORT std::uint8_t _DXLNKSndOneReq(const DataBlock* block) {
    // A null block is refused before clientLock is taken.
    if (!block) return 0;
    return request(kvr::protocol::ReqSndOne, "DXIF:DXLNKSndOneReq", block);
}

KVR_EXPORT std::uint8_t _DXLNKSndPacketReq(const DataBlock* block) {
    // A packet with more than BlockValues values is refused.
    if (!block || block->Count > kvr::protocol::BlockValues) return 0;
    return request(kvr::protocol::ReqSndPacket, "DXIF:DXLNKSndPacketReq", block);
}

KVR_EXPORT std::uint8_t _DXLNKSendReq(const kvr::protocol::AddressedRequest* order) {
    // Only codes from ReqVersion to ReqSndPacket are accepted.
    if (!order || order->Code < kvr::protocol::ReqVersion ||
        order->Code > kvr::protocol::ReqSndPacket)
        return 0;
    if (order->Code == kvr::protocol::ReqSndPacket &&
        order->Block.Count > kvr::protocol::BlockValues)
        return 0;
    // The order's own Block is passed as the data block, next to the order itself.
    return request(order->Code, "DXIF:DXLNKSendReq", &order->Block, order);
}

KVR_EXPORT void _DXLNKGetData(DataBlock* answer) {
    Guard lock(clientLock);
    // A null answer pointer, or no worker, leaves nothing copied.
    if (worker && answer) worker->copyAnswer(*answer);
}

KVR_EXPORT std::uint8_t _DXLNKGetLineState(kvr::protocol::LineStatus* line) {
    Guard lock(clientLock);
    if (!worker || !line) return 0;
    *line = worker->lineStatus();
    return 1;
}
