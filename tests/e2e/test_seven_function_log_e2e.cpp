// The installed program with another log service in JotBox's place, one of
// the seven functions only (no trace function, no log level): the program
// starts, runs a batch read and hands every trace line of its requests to
// that service's _JOTBOXSendString, whatever the log level.

#include "e2e_support.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using namespace kvr;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool hasLineStarting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// The objects whose initialisers the loader ran, from its LD_DEBUG=files
// output (one file per process).
std::vector<std::string> loadedObjects(const std::string& folder, const std::string& prefix) {
    const std::string mark = "calling init: ";
    std::vector<std::string> objects;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
        for (const auto& line : linesOf(simdriver::readFile(entry.path().string())))
            if (const auto at = line.find(mark); at != std::string::npos)
                objects.push_back(line.substr(at + mark.size()));
    }
    return objects;
}

bool namesJotBox(const std::string& path) {
    return path.find("JotBox") != std::string::npos;
}

// The stand-in must be what the test says it is: a log service without the
// eighth function, otherwise the runs below prove nothing.
TEST(SevenFunctionLogService, HasTheSevenFunctionsAndNoTraceFunction) {
    void* library = ::dlopen(KVR_SEVEN_FUNCTION_LOG, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const char* name :
         {"_JOTBOXSubscribe", "_JOTBOXCreate", "_JOTBOXEnDisReq", "_JOTBOXSendString", "_JOTBOXEnd",
          "_JOTBOXDestroy", "_JOTBOXUnsubscribe"})
        EXPECT_NE(::dlsym(library, name), nullptr) << name;
    EXPECT_EQ(::dlsym(library, "_JOTBOXSendTrace"), nullptr);
    ::dlclose(library);
}

// The log level of the configuration file; the other service has no use for
// it, and gets the trace of every request at both.
class ProgramWithSevenFunctionLog : public ::testing::TestWithParam<int> {
  protected:
    // The program directory's libJotBox.so is the stand-in, so that neither
    // the preload nor the program's own link can reach ours.
    void SetUp() override {
        fs::remove(library());
        fs::copy_file(KVR_SEVEN_FUNCTION_LOG, library());
        fs::create_directories(program_.file("loader"));
    }

    std::string library() const { return program_.file("libJotBox.so"); }

    e2e::ProgramRun runBatchRead() {
        const std::string preload = library();
        const std::string lines = program_.file("lines.txt");
        const std::string loader = program_.file("loader/ld");
        const pid_t pid = program_.start({"/Rread.cfg", "/X"}, [&] {
            ::setenv("LD_PRELOAD", preload.c_str(), 1);
            // Built with the address sanitizer, the program would refuse a
            // library loaded ahead of the sanitizer's runtime.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                        "verify_asan_link_order=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
            ::setenv("SEVEN_FUNCTION_LOG", lines.c_str(), 1);
            ::setenv("LD_DEBUG", "files", 1);
            ::setenv("LD_DEBUG_OUTPUT", loader.c_str(), 1);
        });
        return program_.stop(pid, 0);
    }

    e2e::ProgramDir program_;
};

TEST_P(ProgramWithSevenFunctionLog, ReadsAndSendsTheTraceThroughSendString) {
    const int level = GetParam();
    program_.startSimulator();
    simdriver::writeFile(program_.file("IN/KVR630UI.cfg"),
                         "#FIELDS 2 DIRECTORIES\r\nDATA LOG\r\n#FIELDS 2 OTHER\r\n1 " +
                             std::to_string(level) + "\r\n");

    const e2e::ProgramRun run = runBatchRead();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("batch ended: OK"), std::string::npos) << run.err;

    const auto lines = linesOf(simdriver::readFile(program_.file("lines.txt")));
    ASSERT_FALSE(lines.empty()) << "the stand-in got no call";
    EXPECT_TRUE(hasLine(lines, "_JOTBOXCreate level " + std::to_string(level)));
    EXPECT_TRUE(hasLine(lines, "_JOTBOXSendString BEGIN APPLICATION"));
    EXPECT_TRUE(hasLine(lines, "_JOTBOXSendString DXIF:DXLNKEnq5Req"));
    EXPECT_TRUE(hasLineStarting(lines, "_JOTBOXSendString Protocol:Tx:05 31 "));
    EXPECT_TRUE(hasLineStarting(lines, "_JOTBOXSendString Frame Len: "));
    EXPECT_TRUE(hasLine(lines, "_JOTBOXUnsubscribe "));

    const auto objects = loadedObjects(program_.file("loader"), "ld.");
    ASSERT_FALSE(objects.empty()) << "no output of the loader";
    std::vector<std::string> logServices;
    std::copy_if(objects.begin(), objects.end(), std::back_inserter(logServices), namesJotBox);
    EXPECT_EQ(logServices, std::vector<std::string>{library()});
}

INSTANTIATE_TEST_SUITE_P(LogLevels, ProgramWithSevenFunctionLog, ::testing::Values(0, 1),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

} // namespace
