// Opens a port through libLineDrv.so from a process of its own.
// usage: linedrv_probe PORT
// Exit status: 1 opened, 0 refused with every result slot 0, 2 usage, 3 a
// refusal that left something behind. Prints the port's line state:
// "state S cause C group G".
#include "linedrv.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto port = static_cast<std::uint8_t>(std::atoi(argv[1]));
    const bool opened = _ComOpen(port, 9600, 0, 8, 0) == 1;
    ComLineState state{};
    _ComGetLineState(port, &state);
    std::printf("state %d cause %d group %s\n", static_cast<int>(state.State),
                static_cast<int>(state.Cause), state.Group);
    if (opened) return 1;
    for (std::int16_t i = 0; i < 10; ++i)
        if (_ComGetResult(port, i) != 0) return 3;
    return 0;
}
