/*
 * Makes a temporary copy of the program folder, starts simulators linked as its COM ports, and
 * runs KVR630UI in it as a child process. start() forks, and the child goes through execProgram:
 * stdin comes from /dev/null, stdout and stderr go to program.out and program.err in the folder,
 * the display variables are removed, the optional hook runs, and the program replaces the child.
 * stop() sends a signal if one is given, waits for the end and reads both files back. run() is
 * start() followed by stop() with no signal.
 */
#include "e2e_support.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kvr::e2e {

namespace fs = std::filesystem;

ProgramDir::ProgramDir() {
    fs::copy(KVR_E2E_PROGRAM, dir_.path(), fs::copy_options::recursive);
}

std::string ProgramDir::stateFile(int com) {
    // COM1 keeps the plain name; COM 3 gives "state3.txt".
    return com == 1 ? "state.txt" : "state" + std::to_string(com) + ".txt";
}

void ProgramDir::startSimulator(const std::vector<std::string>& extra, int com) {
    const std::string port = std::to_string(com);
    std::vector<std::string> args = {
        "--ui",    file("DATA/UI.csv"),  "--link",     file("dev/COM" + port),
        "--state", file(stateFile(com)), "--drift-ms", "0",
        "--trace"};
    // The extra arguments follow the fixed ones.
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string trace = com == 1 ? "sim.err" : "sim" + port + ".err";
    sims_.push_back(std::make_unique<simdriver::SimProcess>(args, file(trace)));
}

namespace {

[[noreturn]] void execProgram(const std::string& dir, const std::vector<std::string>& args,
                              const std::string& errFile, const std::string& outFile,
                              const std::function<void()>& inChild) {
    // O_TRUNC makes each run replace the output of the one before.
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string exe = dir + "/KVR630UI";
    // argv points into exe and args, which stay alive until execv replaces the process.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The hook runs after the redirection and only in the child.
    if (inChild) inChild();
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
}

} // namespace

ProgramRun ProgramDir::run(const std::vector<std::string>& args, std::chrono::seconds within) {
    // A signal of 0 sends nothing; stop() only waits.
    return stop(start(args), 0, within);
}

pid_t ProgramDir::start(const std::vector<std::string>& args,
                        const std::function<void()>& inChild) {
    pid_t pid = ::fork();
    if (pid == 0) execProgram(path(), args, file("program.err"), file("program.out"), inChild);
    return pid;
}

ProgramRun ProgramDir::stop(pid_t pid, int signal, std::chrono::seconds within) {
    const std::string errFile = file("program.err");
    if (signal != 0) ::kill(pid, signal);
    ProgramRun result;
    const auto deadline = std::chrono::steady_clock::now() + within;
    int status = 0;
    // WNOHANG returns 0 while the child runs, so it polls every 20 ms; past the deadline the child
    // is killed and reaped and exitCode stays -1.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.err = simdriver::readFile(errFile);
            result.out = simdriver::readFile(file("program.out"));
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A death by signal gives 128 plus the signal number: SIGTERM (15) gives 143.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = simdriver::readFile(errFile);
    result.out = simdriver::readFile(file("program.out"));
    return result;
}

} // namespace kvr::e2e
