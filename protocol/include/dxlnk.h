#pragma once

// The protocol server DxLnk: runs the master side of the controller's serial
// protocol on a worker thread, one request at a time.
//
// Calling order: subscribe a window, create the worker, hand it the serial
// settings and the controller's address, reset the statistics, begin; then
// requests one at a time; at the end: end, destroy, unsubscribe.
//
// A request function returns 1 when the request was accepted (no request
// pending and the worker asleep), 0 otherwise; the caller repeats it until it
// is accepted. When the request has ended the worker fills DLLStat (LastError,
// ErrorText, counters), posts MsgRequestDone (wParam = request code) to the
// subscribed window and then sets Done to 1. The client waits for Done = 1
// (loadDone), takes LastError and, when it is 0, the answer through
// _DXLNKGetData, and sets Done back to 0 (storeDone).
//
// Results: 8-bit booleans, 1 true and 0 false. Every accepted call except
// _DXLNKIsProtocolBusy, _DXLNKGetDLLStatPtr, _DXLNKGetData and
// _DXLNKGetLineState sends its own
// name to the log service; a refused call sends nothing (_DXLNKSetComParams
// and _DXLNKSetConfig log also when they refuse).
//
// Threads: call these from the client's threads; the calls are serialised
// among themselves, so a settings call from one thread and requests from
// another are fine. The completion message is posted from the worker thread.
// The serial port stays open after _DXLNKProtocolEnd of an asleep worker and is
// closed when the worker ends (_DXLNKProtocolEnd of an awake one, or
// _DXLNKProtocolDestroy).
//
// A port that is lost or cannot be opened is opened again by the worker, a
// few times a second while requests run; a request whose tries found it not
// usable ends with ErrPortUnusable and an ErrorText that names the port and
// the cause ("COM1: BUSY, IN USE BY ANOTHER PROGRAM").

#include "kvr/export.h"
#include "kvr/protocol/records.h"
#include "kvr/window.h"

#include <cstdint>

// Remembers the window that receives the completion message. Refused when a
// window is already subscribed.
KVR_EXPORT std::uint8_t _DXLNKSubscribe(kvr::WindowHandle window);
// Forgets the window. Refused when none is subscribed.
KVR_EXPORT std::uint8_t _DXLNKUnsubscribe();

// Creates the worker asleep; it opens COM1 at 9600 baud, even parity, 8 data
// bits, 2 stop bits at once. Refused when a worker exists.
KVR_EXPORT std::uint8_t _DXLNKProtocolCreate();
// Ends the worker (waking it if it sleeps), waits for its thread and releases
// it; the DLLStat address becomes invalid. Refused without a worker.
KVR_EXPORT std::uint8_t _DXLNKProtocolDestroy();
// Wakes an asleep worker. Refused without a worker or when it is awake.
KVR_EXPORT std::uint8_t _DXLNKProtocolBegin();
// Asks an awake worker to sleep at the end of its current turn, also in the
// middle of a request (which goes on after _DXLNKProtocolBegin). Refused
// without a worker or when it is asleep.
KVR_EXPORT std::uint8_t _DXLNKProtocolSuspend();
// Ends an awake worker and waits for its thread; an asleep one is left as it
// is. Refused without a worker.
KVR_EXPORT std::uint8_t _DXLNKProtocolEnd();

// Serial settings (codes as _ComOpen takes them) and the controller's network
// address; the worker applies them at the start of its next turn. Refused
// without a worker.
KVR_EXPORT std::uint8_t _DXLNKSetComParams(std::uint8_t port, std::uint16_t baud,
                                           std::uint8_t parity, std::uint8_t byteSize,
                                           std::uint8_t stopBits);
KVR_EXPORT std::uint8_t _DXLNKSetConfig(std::uint8_t address);

// 0 exactly when a worker exists, no request is pending and it is asleep.
KVR_EXPORT std::uint8_t _DXLNKIsProtocolBusy();
// The worker's status block, valid until _DXLNKProtocolDestroy; null without
// a worker.
KVR_EXPORT kvr::protocol::DLLStat* _DXLNKGetDLLStatPtr();
// Clears all of DLLStat at the start of the worker's next turn. Does nothing
// without a worker.
KVR_EXPORT void _DXLNKResetDLLStat();

// Requests. Refused without a worker, while a request is pending or while the
// worker is awake.
KVR_EXPORT std::uint8_t _DXLNKVersionReq();
KVR_EXPORT std::uint8_t _DXLNKEnqReq();
KVR_EXPORT std::uint8_t _DXLNKEnq5Req();
KVR_EXPORT std::uint8_t _DXLNKForceReq();
KVR_EXPORT std::uint8_t _DXLNKForce1Req();
KVR_EXPORT std::uint8_t _DXLNKForce2Req();
// Write one value; the 20-byte block is copied in. Also refused for a null
// block.
KVR_EXPORT std::uint8_t _DXLNKSndOneReq(const kvr::protocol::DataBlock* request);
// Write up to eight values; also refused for a null block or a Count above 8.
KVR_EXPORT std::uint8_t _DXLNKSndPacketReq(const kvr::protocol::DataBlock* request);

// A request of any code to the controller at order->Address, with the tries
// and the answer time-out it names (see AddressedRequest); refused as the others
// are, and for a null order or a code outside 1..8. The configured address
// and the other requests are not changed by it.
KVR_EXPORT std::uint8_t _DXLNKSendReq(const kvr::protocol::AddressedRequest* order);

// Copies the last answer block out. Does nothing without a worker.
KVR_EXPORT void _DXLNKGetData(kvr::protocol::DataBlock* answer);

// The worker's port: its COM number, whether it is open and, when not, why
// (also while a request waits for it). 0 without a worker or for a null
// pointer. Logs nothing.
KVR_EXPORT std::uint8_t _DXLNKGetLineState(kvr::protocol::LineStatus* line);
