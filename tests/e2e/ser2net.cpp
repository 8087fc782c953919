/*
 * Runs ser2net as a child process that serves one serial device on two loopback ports, one raw TCP
 * and one telnet with RFC 2217. The constructor picks both ports, writes the YAML configuration
 * and starts the server. start() forks and execs ser2net, then polls until both ports accept
 * connections; stop() sends SIGTERM and reaps the child. The ports are kept across stop() and
 * start(), so a restart serves the same addresses.
 */
#include "ser2net.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kvr::e2e {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // htons and htonl put the port and the address in network byte order.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

bool listens(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    // A successful connect means the accepter is up.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose; the bound port is read back and the socket closed.
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Set up as the README tells users to: nodelay on the accepters (else the
// answer's bytes wait for Nagle's algorithm) and no character delay (else
// ser2net holds each answer's last byte back for two character times).
Ser2net::Ser2net(const std::string& device, const std::string& line) {
    raw_ = freeLoopbackPort();
    rfc2217_ = freeLoopbackPort();
    std::ofstream conf(dir_.file("ser2net.yaml"));
    // Both connections name the same device and line settings, so either port reaches the same
    // serial line.
    conf << "connection: &raw\n"
         << "  accepter: tcp(nodelay),127.0.0.1," << raw_ << "\n"
         << "  connector: serialdev," << device << "," << line << ",local\n"
         << "  options:\n    chardelay: false\n"
         << "connection: &rfc2217\n"
         << "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1," << rfc2217_ << "\n"
         << "  connector: serialdev," << device << "," << line << ",local\n"
         << "  options:\n    chardelay: false\n";
    conf.close();
    start();
}

Ser2net::~Ser2net() {
    stop();
}

void Ser2net::start() {
    // Does nothing while a child is running.
    if (pid_ > 0) return;
    const std::string conf = dir_.file("ser2net.yaml");
    const std::string log = dir_.file("ser2net.log");
    const std::string pidFile = dir_.file("ser2net.pid");
    pid_ = ::fork();
    if (pid_ == 0) {
        // -n keeps ser2net in the foreground, so pid_ is the server itself and SIGTERM and waitpid
        // reach it; the pid file stays in the temporary folder.
        std::freopen(log.c_str(), "a", stderr);
        std::freopen("/dev/null", "w", stdout);
        // -u: no UUCP lock files in /var/lock, which an ordinary user may not write.
        ::execl("/usr/sbin/ser2net", "ser2net", "-n", "-u", "-P", pidFile.c_str(), "-c",
                conf.c_str(), static_cast<char*>(nullptr));
        ::execlp("ser2net", "ser2net", "-n", "-u", "-P", pidFile.c_str(), "-c", conf.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
        // Ready only when both accepters listen; up to 200 × 25 ms, about 5 s.
        if (listens(raw_) && listens(rfc2217_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("ser2net does not listen on " + std::to_string(raw_));
}

void Ser2net::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Reset so a later stop() or the destructor does nothing.
    pid_ = -1;
}

} // namespace kvr::e2e
