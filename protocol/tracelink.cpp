#include "kvr/protocol/tracelink.h"

#include "jotbox.h"

#include <dlfcn.h>

namespace kvr::protocol {

namespace {

using TraceFunction = void (*)(const char*);

// The first loaded object that defines the function, in the loader's order
// (the program, then its libraries), as a link by name would bind it.
TraceFunction lookUpTrace() {
    if (void* found = ::dlsym(RTLD_DEFAULT, "_JOTBOXSendTrace"))
        return reinterpret_cast<TraceFunction>(found);
    return nullptr;
}

// A function-local static: a caller that comes before the load-time lookup
// below (another library's initialiser) still finds the function looked up.
TraceFunction traceFunction() {
    static const TraceFunction function = lookUpTrace();
    return function;
}

// The lookup at the library's load, before any thread of the server exists.
[[maybe_unused]] const TraceFunction lookedUpAtLoad = traceFunction();

} // namespace

void sendTrace(const char* line) {
    if (const TraceFunction trace = traceFunction())
        trace(line);
    else
        _JOTBOXSendString(line);
}

} // namespace kvr::protocol
