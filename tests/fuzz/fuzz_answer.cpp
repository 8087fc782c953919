// Feeds arbitrary receive buffers to the answer decoder, and arbitrary request
// blocks to the frame builder.
#include "kvr/protocol/frames.h"

#include <cstring>

using namespace kvr::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Buffer rx{}, tx{};
    std::memcpy(rx, data, size < BufSize ? size : BufSize);
    DataBlock answer{};
    std::int16_t ack = decodeAnswer(rx, answer, tx);
    if (ack < 0 || ack > 1) __builtin_trap();
    if (answer.Cmd == 'B' && answer.Count > 64) __builtin_trap();
    if ((answer.Cmd == 'S' || answer.Cmd == 'U') && answer.Count > 8) __builtin_trap();

    if (size >= 2 + sizeof(DataBlock)) {
        DataBlock request;
        std::memcpy(&request, data + 2, sizeof request);
        std::int16_t len = buildFrame(data[0], data[1], request, tx);
        if (len < 0 || len > 40) __builtin_trap();
    }
    return 0;
}
