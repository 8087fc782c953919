// Feeds arbitrary bytes to the Telnet decoder of the RFC 2217 client, cut
// into two reads at the first byte's position, and answers every event as the
// client does: data never grows past the input, sub-negotiations stay short.
#include "kvr/serial/telnet.h"

#include <vector>

using namespace kvr::serial::telnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t cut = data[0] % size;
    Decoder decoder;
    Negotiator negotiator;
    negotiator.start();
    std::vector<std::uint8_t> out;
    std::vector<Event> events;
    decoder.feed(data, cut, out, events);
    decoder.feed(data + cut, size - cut, out, events);
    if (out.size() > size) __builtin_trap();
    std::vector<std::uint8_t> reply;
    for (const Event& e : events) {
        if (e.payload.size() > MaxSubLength) __builtin_trap();
        negotiator.answer(e, reply);
    }
    if (reply.size() > 3 * events.size()) __builtin_trap();
    // What the encoder makes of the data decodes to the same data.
    std::vector<std::uint8_t> escaped, again;
    escape(out.data(), out.size(), escaped);
    Decoder fresh;
    events.clear();
    fresh.feed(escaped.data(), escaped.size(), again, events);
    if (again != out || !events.empty()) __builtin_trap();
    return 0;
}
