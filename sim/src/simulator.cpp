/*
 * Runs the simulated line: one ppoll loop waits on a signalfd and the pseudo-terminal master,
 * feeds incoming bytes through RequestReader, routes each checked frame to the Controller with its
 * address, and queues the answer bytes with the time each is due. Arrival times are paced per
 * byte, answers start a turnaround later, and nextWake picks the earliest deadline among queued
 * output, a stalled frame, plant drift and a vanished port's return. Faults may drop a request or
 * spoil its answer, and a controller's state file is rewritten after requests and drift steps that
 * changed its variables. SIGINT, SIGTERM or SIGHUP ends the loop.
 */
#include "kvr/sim/simulator.h"

#include "kvr/protocol/records.h"
#include "kvr/sim/drift.h"
#include "kvr/sim/statefile.h"
#include "kvr/sim/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kvr::sim {

namespace {

using namespace std::chrono;

// A frame that stops half way is dropped after this long without a byte.
constexpr milliseconds staleFrame{1000};

void announce(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// In the order of Request::Kind.
const char* requestName(Request::Kind kind) {
    // Indexed by the enum value, so this table must keep the order and count of Request::Kind.
    static const char* const names[] = {"version", "force",     "force 1",      "force 2",
                                        "enquiry", "write one", "write packet", "not understood"};
    return names[static_cast<int>(kind)];
}

int signalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    // The signals are blocked and delivered through a descriptor, so ppoll sees them as input and
    // the loop can leave cleanly.
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) throw std::runtime_error("sigprocmask failed");
    const int fd = signalfd(-1, &set, SFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    return fd;
}

timespec until(steady_clock::time_point wake, steady_clock::time_point now) {
    // A deadline already passed gives a zero wait, so ppoll returns at once instead of receiving a
    // negative time.
    const auto left = wake <= now ? nanoseconds(0) : duration_cast<nanoseconds>(wake - now);
    return timespec{static_cast<time_t>(left.count() / 1000000000),
                    static_cast<long>(left.count() % 1000000000)};
}

} // namespace

Simulator::Simulator(const Options& options, std::vector<Variables>& vars)
    : options_(options), faults_(options.faults, options.seed), plantRng_(options.seed + 1) {
    controllers_.reserve(options.controllers.size());
    for (std::size_t i = 0; i < options.controllers.size(); ++i)
        controllers_.emplace_back(options.controllers[i], vars.at(i));
}

int Simulator::run() {
    const int sigfd = signalDescriptor();
    for (Controller& c : controllers_) {
        const std::string& path = c.setup.stateFile;
        if (!path.empty())
            if (const std::string why = writeStateFile(path, c.vars); !why.empty())
                throw std::runtime_error("cannot write the state file " + path + ": " + why);
        // Each state file is written once before the port opens, so an unwritable file stops the
        // start; savedChanges then records that everything is saved.
        c.savedChanges = c.vars.changes();
    }
    openPort();
    if (options_.drift.count() > 0) nextDrift_ = Clock::now() + options_.drift;
    for (;;) {
        Clock::time_point now = Clock::now();
        pollfd fds[2] = {
            {sigfd, POLLIN, 0},
            {port_.master(), static_cast<short>(POLLIN | (outputBlocked_ ? POLLOUT : 0)), 0}};
        const timespec wait = until(nextWake(), now);
        // With no deadline pending, ppoll gets a null timeout and waits only for input or a
        // signal.
        const bool forever = nextWake() == Clock::time_point::max();
        // While the port is gone only the signal descriptor is watched; EINTR just leads to
        // another pass.
        if (ppoll(fds, port_.isOpen() ? 2 : 1, forever ? nullptr : &wait, nullptr) < 0 &&
            errno != EINTR)
            throw std::runtime_error(std::string("ppoll: ") + std::strerror(errno));
        if (fds[0].revents & POLLIN) break;
        // The clock is read again after waking, so the checks below use the actual time rather
        // than the time before the wait.
        now = Clock::now();
        if (port_.isOpen() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) readInput(now);
        if (port_.isOpen() && (fds[1].revents & POLLOUT)) outputBlocked_ = false;
        // flushOutput and timers run on every pass, whether the loop was woken by input or by a
        // deadline.
        flushOutput(now);
        timers(now);
    }
    port_.close();
    ::close(sigfd);
    return 0;
}

void Simulator::openPort() {
    port_.open(options_.link);
    announce("slave " + port_.slavePath());
    if (!options_.link.empty()) announce("link " + options_.link);
    announce("ready");
}

void Simulator::vanish(Clock::time_point now, const FaultRule& fault) {
    // The queued answer and the half-read frame are discarded before closing, so nothing from
    // before the vanish reaches the port when it comes back.
    dropOutput("the port vanished");
    reader_.abandon();
    port_.close();
    // timers reopens the port once this time passes; until then nextWake includes it.
    portBack_ = now + milliseconds(fault.ms);
    announce("gone");
}

// read() gives what has arrived; a hang-up or an error on our own master side
// cannot come while we hold the slave open, but if it does, the port is made
// anew instead of waiting on a descriptor that stays readable.
void Simulator::readInput(Clock::time_point now) {
    std::uint8_t buf[256];
    const ssize_t n = ::read(port_.master(), buf, sizeof buf);
    // EAGAIN on the non-blocking master just means nothing more to read.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        std::fprintf(stderr, "kvr630sim: the pseudo-terminal failed (%s); opening a new one\n",
                     n < 0 ? std::strerror(errno) : "hang-up");
        port_.close();
        openPort();
        return;
    }
    const nanoseconds perByte = byteTime(options_.line);
    // isOpen is checked for each byte because a vanish fault set off by a frame closes the port,
    // and the rest of the buffer is then discarded.
    for (ssize_t i = 0; i < n && port_.isOpen(); ++i) {
        // Paced, a byte has arrived one byte time after it was written, or
        // after the byte before it, whichever is later; unpaced, at once.
        requestWire_ = std::max(now, requestWire_) + perByte;
        onByte(buf[i], requestWire_);
    }
}

// `arrived` is when the byte came off the line; the answer to a frame starts
// a turnaround after its last byte arrived.
void Simulator::onByte(std::uint8_t byte, Clock::time_point arrived) {
    // lastByte_ drives the stale-frame timer and holds the paced arrival time, which can be later
    // than the wall clock.
    lastByte_ = arrived;
    switch (reader_.feed(byte)) {
    case RequestReader::Event::Frame: onFrame(reader_.frame(), arrived); break;
    case RequestReader::Event::Ack:
        traceFrame("RX", reader_.frame(), "acknowledged");
        // The acknowledgement goes to the controller that received the last checked request, if
        // there was one.
        if (lastAsked_) lastAsked_->responder.acknowledged();
        break;
    case RequestReader::Event::Junk:
        traceFrame("RX", reader_.frame(), "ignored between frames");
        break;
    case RequestReader::Event::Overflow:
        traceFrame("RX", reader_.frame(), "no ETX within 128 bytes, dropped");
        break;
    case RequestReader::Event::None: break;
    }
}

void Simulator::onFrame(const Bytes& frame, Clock::time_point now) {
    // A frame with a bad checksum or a foreign address is neither counted nor answered, and it
    // leaves queued output alone.
    if (!checksumMatches(frame)) {
        traceFrame("RX", frame, "bad checksum, not answered");
        return;
    }
    Controller* c = controllerAt(frameAddress(frame));
    if (!c) {
        traceFrame("RX", frame,
                   "for address " + std::to_string(frameAddress(frame)) + ", not answered");
        return;
    }
    const Request request = parseRequest(frame);
    // Requests are counted on the line, whichever controller they are for:
    // the faults pick them by these numbers.
    ++requestNo_;
    lastAsked_ = c;
    traceFrame("RX", frame, requestTag(*c) + " " + requestName(request.kind));
    // A new request for any of the controllers cancels whatever answer is still queued.
    dropOutput("a new request came");
    answer(*c, request, now);
}

Controller* Simulator::controllerAt(std::uint8_t address) {
    for (Controller& c : controllers_)
        if (c.setup.address == address) return &c;
    return nullptr;
}

std::string Simulator::requestTag(const Controller& c) const {
    const std::string number = "#" + std::to_string(requestNo_);
    return controllers_.size() == 1 ? number : number + " @" + std::to_string(c.setup.address);
}

void Simulator::answer(Controller& c, const Request& request, Clock::time_point now) {
    const std::string number = requestTag(c);
    // A drop fault skips handle, so the request changes no variable; only vanish and bel have any
    // further effect.
    if (const FaultRule* f = faults_.pickDrop(requestNo_)) {
        traceNote(number + " fault " + f->text + ": request not carried out");
        if (f->kind == FaultKind::Vanish) vanish(now, *f);
        if (f->kind == FaultKind::Bel) send(spoil(*f, {}), now, number + " fault " + f->text);
        return;
    }
    const Reply reply = c.responder.handle(request);
    // The state is saved before the answer is queued, so when the save succeeds, a write the reply
    // acknowledges is already on disk.
    saveState(c);
    const FaultRule* f = faults_.pickSpoil(requestNo_, reply.data);
    // reply.note is a C string; an empty one adds nothing to the trace note.
    const std::string note = number + (*reply.note ? std::string(" ") + reply.note : "") +
                             (f ? " fault " + f->text : "");
    send(f ? spoil(*f, reply.bytes) : Transmission{reply.bytes, 0, {}}, now, note);
}

// Byte k of an answer leaves the line when its last stop bit is out: at the
// start plus k+1 byte times; unpaced, the whole answer goes at the start.
void Simulator::send(const Transmission& t, Clock::time_point now, const std::string& note) {
    traceFrame("TX", t.bytes, note);
    const Clock::time_point start = now + options_.turnaround;
    const nanoseconds perByte = byteTime(options_.line);
    for (std::size_t k = 0; k < t.bytes.size(); ++k) {
        // With a 50 ms turnaround at 9600,N,8,1, byte 0 is due at now + 51.04 ms and byte 1 at now
        // + 52.08 ms.
        Clock::time_point at = start + perByte * static_cast<long>(k + 1);
        // A pause delays byte pauseBefore and every byte after it; a pauseBefore of 0 applies no
        // pause.
        if (t.pauseBefore != 0 && k >= t.pauseBefore) at += t.pause;
        output_.push_back({t.bytes[k], at});
    }
    flushOutput(now);
}

void Simulator::flushOutput(Clock::time_point now) {
    if (outputBlocked_ || !port_.isOpen()) return;
    Bytes due;
    // Each answer is queued in increasing time after the queue was cleared, so collecting stops at
    // the first byte not yet due.
    for (const Due& d : output_) {
        if (d.at > now) break;
        due.push_back(d.byte);
    }
    if (due.empty()) return;
    const ssize_t n = ::write(port_.master(), due.data(), due.size());
    // A real write error discards the queue instead of retrying it on every pass.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return dropOutput(std::strerror(errno));
    const std::size_t written = n > 0 ? static_cast<std::size_t>(n) : 0;
    // Only the bytes the kernel took are removed; a short write sets outputBlocked_, and the loop
    // then waits for POLLOUT before trying the rest.
    output_.erase(output_.begin(), output_.begin() + static_cast<long>(written));
    outputBlocked_ = written < due.size();
}

void Simulator::dropOutput(const char* why) {
    if (output_.empty()) return;
    traceNote(std::to_string(output_.size()) + " answer bytes not sent: " + why);
    output_.clear();
    outputBlocked_ = false;
}

void Simulator::timers(Clock::time_point now) {
    // A frame with no byte for a second is dropped, so a half-sent request cannot swallow the next
    // one.
    if (reader_.inFrame() && now - lastByte_ >= staleFrame)
        traceFrame("RX", reader_.abandon(), "frame stopped half way, dropped");
    if (now >= nextDrift_) {
        for (Controller& c : controllers_)
            if (driftStep(c.vars, plantRng_)) saveState(c);
        // Drift keeps a fixed rhythm; if the loop fell more than a period behind, the next step is
        // scheduled from now instead of firing repeatedly to catch up.
        nextDrift_ += options_.drift;
        if (nextDrift_ < now) nextDrift_ = now + options_.drift;
    }
    if (now >= portBack_) {
        // Set back to max before reopening, so nextWake no longer waits on it.
        portBack_ = Clock::time_point::max();
        openPort();
    }
}

Simulator::Clock::time_point Simulator::nextWake() const {
    Clock::time_point wake = std::min(nextDrift_, portBack_);
    // Queued output counts only while writes can proceed; when they are blocked, POLLOUT wakes the
    // loop instead.
    if (!output_.empty() && !outputBlocked_) wake = std::min(wake, output_.front().at);
    if (reader_.inFrame()) wake = std::min(wake, lastByte_ + staleFrame);
    return wake;
}

void Simulator::saveState(Controller& c) {
    const std::string& path = c.setup.stateFile;
    // Nothing is written unless changes() has moved since the last successful save.
    if (path.empty() || c.vars.changes() == c.savedChanges) return;
    const std::string why = writeStateFile(path, c.vars);
    if (why.empty()) {
        c.savedChanges = c.vars.changes();
        c.stateWarned = false;
    } else if (!c.stateWarned) {
        std::fprintf(stderr, "kvr630sim: cannot write the state file %s: %s\n", path.c_str(),
                     why.c_str());
        c.stateWarned = true;
    }
}

} // namespace kvr::sim
