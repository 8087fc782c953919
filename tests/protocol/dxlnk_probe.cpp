// Starts and ends the protocol server in a process of its own, as the
// operator program does, with the port COM1 of LINEDRV_DEVICE_DIR.
// Exit status: 0 when the worker had COM1 open, 1 when it could not open it.
#include "dxlnk.h"
#include "linedrv.h"

int main() {
    _DXLNKProtocolCreate();
    ComLineState state{};
    _ComGetLineState(1, &state);
    _DXLNKProtocolDestroy();
    return state.State == 1 ? 0 : 1;
}
