#pragma once

// The program-wide objects of the operator program, its start-up routine and
// its exit routine.
//
// Threads: everything here runs on the GUI thread. The objects are created by
// StartUp(), reached through Program() and released by ExitRoutine().

#include <memory>
#include <string>
#include <vector>

#include "appwindow.h"
#include "cmdline.h"
#include "kvr/app/appstrings.h"
#include "kvr/app/conffile.h"
#include "kvr/app/setupfile.h"
#include "kvr/app/sinks.h"
#include "kvr/app/uifile.h"
#include "schedule.h"

namespace kvr::app {

// Exit codes of the process.
inline constexpr int ExitOk = 0;
inline constexpr int ExitBatchFailed = 1;
inline constexpr int ExitStartFailed = 2;

struct ProgramObjects {
    std::string ProgramDir;  // ends with '/'
    std::unique_ptr<TFuncList> TickHandlers;
    std::unique_ptr<TAppStrings> AppStrings;
    std::unique_ptr<TConfFile> ConfFile;
    std::unique_ptr<TUIFile> UIFile;
    std::unique_ptr<TSetupFile> SetupFile;
    std::unique_ptr<TScheduler> Scheduler;

    ApplicationWindow* AppWindow = nullptr;
    MessageSink* Messages = nullptr;
    LogSink* Log = nullptr;
    // A fatal start-up error or invalid serial settings ended the program.
    bool StartFailed = false;
};

ProgramObjects& Program();

// Runs the start-up sequence. False when the program is to end at once (the
// application has then been asked to terminate).
// programDir is the folder of the executable, ending with '/'.
bool StartUp(const std::vector<std::string>& args, const std::string& programDir,
             ApplicationWindow& window, MessageSink& messages, LogSink& log);

// Runs the exit sequence; every call to the log service and the protocol
// server is made also when start-up ended early.
void ExitRoutine();

// Asks the application to end: the message loop ends on its next pass.
void RequestTerminate();

// Ends the program after a batch with the X option: the message loop ends
// with the exit code that the batch result gives.
void OrderlyExit();

// The exit code that the program's state gives.
int ExitCode();

} // namespace kvr::app
