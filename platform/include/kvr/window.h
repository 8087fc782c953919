#pragma once

#include <cstdint>

namespace kvr {

// Message numbers that travel between the modules.
inline constexpr std::uint32_t WmUser = 0x0400;
inline constexpr std::uint32_t MsgSlowTick = WmUser + 101;      // 1125
inline constexpr std::uint32_t MsgSchedulerTick = WmUser + 102; // 1126
inline constexpr std::uint32_t MsgRequestDone = WmUser + 201;   // 1225

// Receiver of posted messages. The program that owns a window implements it;
// post() may be called from any thread and must not block. It answers false
// when the message could not be queued (the sender may try again).
class MessageTarget {
  public:
    virtual bool post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;

  protected:
    ~MessageTarget() = default;
};

// An opaque window handle as it crosses a module boundary: the address of a
// MessageTarget, or 0 for none.
using WindowHandle = std::uintptr_t;

inline WindowHandle handleOf(MessageTarget* target) {
    return reinterpret_cast<WindowHandle>(target);
}

// Posts a message to the window behind the handle. False when the handle is 0
// or the receiver refused the message.
inline bool postMessage(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam,
                        std::intptr_t lParam) {
    if (window == 0) return false;
    return reinterpret_cast<MessageTarget*>(window)->post(msg, wParam, lParam);
}

} // namespace kvr
