/*
 * Runs kvr630sim as a child process and talks to it from the test side. spawn forks and execs the
 * simulator with its output on pipes. SimProcess keeps the stdout read end, splits it into lines
 * through pending_, and records the pty path from a "slave " line. runSimToEnd instead waits for
 * the end and then drains both pipes. SimLine opens that pty path raw and frames requests and
 * answers with the protocol code, and every wait is bounded by a deadline that remainingMs turns
 * into a poll timeout.
 */
#include "simprocess.h"

#include "kvr/protocol/frames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kvr::simdriver {

using namespace kvr::protocol;

namespace {

// errno is read when the message is built, so this must be called straight after the failing call,
// before anything else can change errno.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Clamped at zero so a passed deadline gives poll an immediate check rather than a negative
// timeout, which would wait forever.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // POLLHUP and POLLERR count as readable so the following read returns 0 or -1 at once and the
    // caller stops, instead of waiting out the deadline on a closed end.
    return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// Starts the simulator with standard output (and, without a file, standard
// error) on pipes; returns the pid and the read ends.
pid_t spawn(const std::vector<std::string>& args, const std::string& errFile, int& out, int& err) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the exec'd program; only the dup2 copies on 1 and 2,
    // which do not carry the flag, survive execv.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) fail("pipe2");
    const std::string exe = besideSelf("kvr630sim");
    // argv[0] is the full path; the pointers stay valid because exe and args are still alive when
    // execv runs in the child.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        const int errFd = errFile.empty()
                              ? errPipe[1]
                              : ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(outPipe[1], 1);
        dup2(errFd, 2);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the destructors and stream flushes copied
        // from the parent.
        _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent has closed the write ends, so once the child ends, reads see end of file.
    out = outPipe[0];
    err = errPipe[0];
    return pid;
}

void drain(int fd, std::string& into) {
    char buf[4096];
    // Ends at end of file, or on the non-blocking fds that runSimToEnd sets, at -1 once nothing
    // more is buffered.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        into.append(buf, static_cast<std::size_t>(n));
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A signal gives 128 plus its number, so SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits for the end of the process; -1 when it is still running after the time.
int waitEnd(pid_t pid, milliseconds within) {
    const auto deadline = Clock::now() + within;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return exitCodeOf(status);
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

void kill9(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    // The blocking waitpid reaps the killed child so no zombie is left.
    waitpid(pid, &status, 0);
}

} // namespace

std::string besideSelf(const std::string& name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, which is why it gets the writable
    // pattern.data().
    std::string pattern = (std::filesystem::temp_directory_path() / "kvrsim.XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

RunResult runSimToEnd(const std::vector<std::string>& args, milliseconds within) {
    int out = -1, err = -1;
    const pid_t pid = spawn(args, "", out, err);
    RunResult r;
    r.exitCode = waitEnd(pid, within);
    if (r.exitCode == -1) kill9(pid);
    // Non-blocking so drain stops at what is already buffered and never blocks on a pipe.
    fcntl(out, F_SETFL, O_NONBLOCK);
    fcntl(err, F_SETFL, O_NONBLOCK);
    drain(out, r.out);
    drain(err, r.err);
    ::close(out);
    ::close(err);
    return r;
}

SimProcess::SimProcess(const std::vector<std::string>& args, const std::string& errFile) {
    int err = -1;
    pid_ = spawn(args, errFile, out_, err);
    ::close(err);
    // One 10 s budget for all lines before "ready", not 10 s per line.
    const auto deadline = Clock::now() + milliseconds(10000);
    while (auto line = readLine(milliseconds(remainingMs(deadline)))) {
        // The six characters of "slave " are cut off: "slave /dev/pts/3" gives "/dev/pts/3". Other
        // lines are skipped.
        if (line->rfind("slave ", 0) == 0) slave_ = line->substr(6);
        if (*line == "ready") return;
    }
    // The destructor does not run when the constructor throws, so the child and the pipe are
    // cleaned up here.
    stop();
    ::close(out_);
    throw std::runtime_error("kvr630sim did not report ready");
}

SimProcess::~SimProcess() {
    stop();
    if (out_ >= 0) ::close(out_);
}

std::optional<std::string> SimProcess::readLine(milliseconds within) {
    const auto deadline = Clock::now() + within;
    for (;;) {
        // Bytes after the newline stay in pending_, so a read that brought two lines returns them
        // one call at a time.
        const std::size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        if (!readable(out_, remainingMs(deadline))) return std::nullopt;
        char buf[256];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        // 0 means the child closed its stdout, so no later call can return a line either.
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

bool SimProcess::waitFor(const std::string& line, milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (auto got = readLine(milliseconds(remainingMs(deadline)))) {
        if (got->rfind("slave ", 0) == 0) slave_ = got->substr(6);
        if (*got == line) return true;
    }
    return false;
}

int SimProcess::stop(int signal) {
    // pid_ is -1 after the first stop, so later calls and the destructor return the kept code
    // without signalling a reused pid.
    if (pid_ < 0) return exitCode_;
    ::kill(pid_, signal);
    exitCode_ = waitEnd(pid_, milliseconds(5000));
    if (exitCode_ == -1) kill9(pid_);
    pid_ = -1;
    return exitCode_;
}

SimLine::SimLine(const std::string& path) {
    // O_NOCTTY keeps the pty from becoming the controlling terminal; O_NONBLOCK keeps reads and
    // writes from blocking.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) fail("open " + path);
    termios t{};
    if (tcgetattr(fd_, &t) != 0) fail("tcgetattr");
    // Raw mode turns off echo, line editing and byte translation, so frame bytes pass unchanged.
    cfmakeraw(&t);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) fail("tcsetattr");
    // Discards anything queued on the line before this end was opened.
    tcflush(fd_, TCIOFLUSH);
}

SimLine::~SimLine() {
    if (fd_ >= 0) ::close(fd_);
}

void SimLine::write(const Bytes& bytes) {
    // A partial write throws, as does a full buffer on this non-blocking fd.
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        fail("write");
}

void SimLine::writeRequest(std::uint8_t code, std::uint8_t address, const DataBlock& block) {
    Buffer tx{};
    const std::int16_t len = buildFrame(code, address, block, tx);
    write(Bytes(tx, tx + len));
}

std::optional<std::uint8_t> SimLine::readByte(milliseconds within) {
    if (!readable(fd_, static_cast<int>(within.count()))) return std::nullopt;
    std::uint8_t b = 0;
    if (::read(fd_, &b, 1) != 1) return std::nullopt;
    return b;
}

SimLine::Answer SimLine::readAnswer(milliseconds firstByte, milliseconds betweenBytes) {
    Answer a;
    bool data = false;
    int checksumLeft = -1;
    while (a.bytes.size() < 8192) {
        const auto b = readByte(a.bytes.empty() ? firstByte : betweenBytes);
        if (!b) return a;
        a.bytes.push_back(*b);
        a.at.push_back(Clock::now());
        // A NUL, ACK or BEL as the first byte is a whole answer on its own.
        if (!data && a.bytes.size() == 1 && (*b == NUL || *b == ACK || *b == BEL)) break;
        // This runs before the ETX test below, so the ETX byte itself is not counted: ETX sets 2,
        // and the next two bytes bring it to 1 and then 0, which ends the answer.
        if (checksumLeft > 0 && --checksumLeft == 0) break;
        if (!data && *b == STX)
            data = true;
        else if (data && checksumLeft < 0 && *b == ETX)
            checksumLeft = 2;
    }
    // Only the break paths get here; a time-out returns earlier with complete false.
    a.complete = true;
    return a;
}

Bytes SimLine::readFor(milliseconds within) {
    Bytes got;
    const auto deadline = Clock::now() + within;
    // At the deadline poll gets 0 ms, but still reports buffered bytes, so the loop ends only once
    // nothing more is waiting.
    while (auto b = readByte(milliseconds(remainingMs(deadline))))
        got.push_back(*b);
    return got;
}

SimLine::Answer SimLine::exchange(std::uint8_t code, std::uint8_t address, const DataBlock& block) {
    writeRequest(code, address, block);
    return readAnswer();
}

DataBlock SimLine::decodeAndAck(const Bytes& answer) {
    Buffer rx{}, tx{};
    // The answer is copied into a fixed Buffer, so bytes past BufSize are cut off.
    std::copy_n(answer.begin(), std::min(answer.size(), BufSize), rx);
    DataBlock block{};
    // Only a decoder result of 1 sends tx[0] back; other results send nothing.
    if (decodeAnswer(rx, block, tx) == 1) write(Bytes{tx[0]});
    return block;
}

bool checksumOk(const Bytes& answer) {
    const auto stx = std::find(answer.begin(), answer.end(), STX);
    const auto etx = std::find(stx, answer.end(), ETX);
    // Needs an ETX after the first STX and exactly two bytes after it; with no STX, the ETX search
    // starts at the end and fails.
    if (etx == answer.end() || answer.end() - etx != 3) return false;
    std::uint16_t sum = 0;
    for (auto it = stx; it <= etx; ++it)
        sum = checksumAdd(sum, *it);
    return receivedChecksum(etx[1], etx[2]) == sum;
}

DataBlock writeBlock(char cmd, std::uint8_t index, std::vector<std::uint16_t> values) {
    DataBlock b{};
    b.Ctrl = STX;
    b.Cmd = static_cast<std::uint8_t>(cmd);
    b.Index = index;
    b.Count = static_cast<std::uint8_t>(values.size());
    std::copy_n(values.begin(), std::min<std::size_t>(values.size(), BlockValues), b.Value);
    return b;
}

} // namespace kvr::simdriver
