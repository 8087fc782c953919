/*
 * Records the read and ioctl calls the tested code makes: the linker-wrapped __wrap_ functions
 * note each one as a DeviceCall in the one DeviceCalls instance, then pass it to the real call.
 * Nothing is kept until start clears the list and turns recording on. Queries copy out the calls
 * on one descriptor, in order, under the same mutex that record takes.
 */
#include "devicecalls.h"

#include <cstdarg>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kvr::test {

DeviceCalls& DeviceCalls::instance() {
    // A function-local static, built once on first use, so every wrapper shares one record.
    static DeviceCalls calls;
    return calls;
}

void DeviceCalls::start() {
    std::lock_guard lock(mutex_);
    recording_ = true;
    calls_.clear();
}

void DeviceCalls::record(const DeviceCall& call) {
    std::lock_guard lock(mutex_);
    if (recording_) calls_.push_back(call);
}

std::vector<DeviceCall> DeviceCalls::on(int fd) {
    std::lock_guard lock(mutex_);
    std::vector<DeviceCall> out;
    for (const auto& c : calls_)
        if (c.fd == fd) out.push_back(c);
    return out;
}

int DeviceCalls::readsOn(int fd) {
    int n = 0;
    for (const auto& c : on(fd))
        n += c.isRead ? 1 : 0;
    return n;
}

std::vector<unsigned long> DeviceCalls::ioctlsOn(int fd) {
    std::vector<unsigned long> out;
    for (const auto& c : on(fd))
        if (!c.isRead) out.push_back(c.request);
    return out;
}

// Keeps only the modem set and clear requests, paired with the bits they carried.
std::vector<std::pair<unsigned long, int>> DeviceCalls::modemRequestsOn(int fd) {
    std::vector<std::pair<unsigned long, int>> out;
    for (const auto& c : on(fd))
        if (!c.isRead && (c.request == TIOCMBIS || c.request == TIOCMBIC))
            out.emplace_back(c.request, c.modemBits);
    return out;
}

} // namespace kvr::test

using kvr::test::DeviceCall;
using kvr::test::DeviceCalls;

extern "C" {

int __real_ioctl(int fd, unsigned long request, ...);
ssize_t __real_read(int fd, void* buffer, size_t count);

int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    // The variadic third argument is read as a pointer whatever the request; only the two modem
    // requests dereference it, and only when it is non-null.
    void* arg = va_arg(args, void*);
    va_end(args);
    DeviceCall call;
    call.fd = fd;
    call.request = request;
    if ((request == TIOCMBIS || request == TIOCMBIC) && arg)
        call.modemBits = *static_cast<int*>(arg);
    DeviceCalls::instance().record(call);
    // The pointer is passed on as the only extra argument.
    return __real_ioctl(fd, request, arg);
}

ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    DeviceCall call;
    call.fd = fd;
    call.isRead = true;
    DeviceCalls::instance().record(call);
    return __real_read(fd, buffer, count);
}

} // extern "C"
