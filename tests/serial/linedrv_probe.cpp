// Opens a port through libLineDrv.so from a process of its own.
// usage: linedrv_probe PORT
// Exit status: 1 opened, 0 refused with every result slot 0, 2 usage, 3 a
// refusal that left something behind.
#include "linedrv.h"

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto port = static_cast<std::uint8_t>(std::atoi(argv[1]));
    if (_ComOpen(port, 9600, 0, 8, 0) == 1) return 1;
    for (std::int16_t i = 0; i < 10; ++i)
        if (_ComGetResult(port, i) != 0) return 3;
    return 0;
}
