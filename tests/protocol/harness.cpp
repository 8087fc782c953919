#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "kvr/progdir.h"
#include "kvr/protocol/frames.h"

namespace kvr::test {

namespace {

int remainingMs(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

} // namespace

Bytes bytes(const std::string& spec) {
    Bytes out;
    for (std::size_t i = 0; i < spec.size();) {
        if (spec[i] == ' ') {
            ++i;
        } else if (spec[i] == '\'') {
            const auto end = spec.find('\'', i + 1);
            for (std::size_t k = i + 1; k < end; ++k) out.push_back(static_cast<std::uint8_t>(spec[k]));
            i = end + 1;
        } else {
            out.push_back(static_cast<std::uint8_t>(std::stoul(spec.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

Bytes frame(const std::string& body, std::uint8_t address) {
    Bytes out{protocol::STX, static_cast<std::uint8_t>(address + 0x30)};
    for (char c : body) out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(protocol::ETX);
    std::uint16_t sum = 0;
    for (auto b : out) sum = protocol::checksumAdd(sum, b);
    out.push_back(protocol::checksumHigh(sum));
    out.push_back(protocol::checksumLow(sum));
    return out;
}

protocol::DataBlock block(std::uint8_t cmd, std::uint8_t index, std::uint8_t count,
                          std::initializer_list<std::uint16_t> values) {
    protocol::DataBlock b{};
    b.Cmd = cmd;
    b.Index = index;
    b.Count = count;
    int k = 0;
    for (auto v : values) b.Value[k++] = v;
    return b;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TempDir::TempDir() {
    char name[] = "/tmp/kvrdxlnk-XXXXXX";
    check(::mkdtemp(name) != nullptr, "mkdtemp");
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

PtyPeer::PtyPeer(const std::string& dir, int comNumber)
    : link_(dir + "/COM" + std::to_string(comNumber)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0, "openpty");
    const std::string slavePath = ::ptsname(master_);
    slave_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(slave_ >= 0, "open pty slave");
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    check(::symlink(slavePath.c_str(), link_.c_str()) == 0, "symlink");
}

PtyPeer::~PtyPeer() {
    ::unlink(link_.c_str());
    ::close(slave_);
    ::close(master_);
}

Bytes PtyPeer::receive(std::chrono::milliseconds firstWithin, std::chrono::milliseconds gap) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + firstWithin;
    int wait = remainingMs(end);
    std::uint8_t buf[256];
    while (readable(master_, wait)) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
        wait = static_cast<int>(gap.count());
    }
    return got;
}

void PtyPeer::send(const Bytes& data) {
    check(::write(master_, data.data(), data.size()) == static_cast<ssize_t>(data.size()), "write");
}

SimProcess::SimProcess(const std::string& dir, const std::vector<std::string>& options)
    : outputPath_(dir + "/sim.out") {
    const std::string program = programDirectory() + "kvr630sim";
    std::vector<std::string> args{program, "--link", dir + "/COM1"};
    args.insert(args.end(), options.begin(), options.end());
    const int out = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(out >= 0, "simulator output file");
    pid_ = ::fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        ::dup2(out, STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out);
    ready_ = waitUntil([this] { return exited() || said("ready"); }, 5000ms) && !exited();
}

SimProcess::~SimProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

bool SimProcess::exited() {
    return ::waitpid(pid_, nullptr, WNOHANG) == pid_;
}

bool SimProcess::said(const std::string& text) {
    for (const auto& line : output())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::string> SimProcess::output() const {
    std::vector<std::string> lines;
    std::ifstream in(outputPath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool RecordingWindow::post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    std::lock_guard lock(mutex_);
    ++attempts_;
    if (refusals_ == RefuseAll) return false;
    if (refusals_ > 0) {
        --refusals_;
        return false;
    }
    accepted_.push_back({msg, wParam, lParam});
    return true;
}

void RecordingWindow::refuse(int count) {
    std::lock_guard lock(mutex_);
    refusals_ = count;
}

std::vector<RecordingWindow::Post> RecordingWindow::accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

int RecordingWindow::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

} // namespace kvr::test
