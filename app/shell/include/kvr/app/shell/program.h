#pragma once

// The program-wide objects of the operator program, its start-up routine and
// its exit routine.
//
// Threads: everything here runs on the GUI thread. The objects are created by
// StartUp(), reached through Program() and released by ExitRoutine().

#include "kvr/app/appstrings.h"
#include "kvr/app/conffile.h"
#include "kvr/app/core/cmdline.h"
#include "kvr/app/core/schedule.h"
#include "kvr/app/setupfile.h"
#include "kvr/app/shell/appwindow.h"
#include "kvr/app/shell/scanrun.h"
#include "kvr/app/sinks.h"
#include "kvr/app/uifile.h"

#include <QApplication>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr::app {

class TPanelCore;

// Exit codes of the process.
inline constexpr int ExitOk = 0;
inline constexpr int ExitBatchFailed = 1;
inline constexpr int ExitStartFailed = 2;
// A compare (/C) that ended well found rows that differ from the file.
inline constexpr int ExitDiffers = 3;

struct ProgramObjects {
    std::string ProgramDir; // ends with '/'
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
    // What /B scans, checked at start before anything is sent.
    ScanPlan Scan;
    // Warnings of the start that did not stop it, for the status line.
    std::vector<std::string> StartWarnings;
};

ProgramObjects& Program();

// Runs the start-up sequence. False when the program is to end at once (the
// application has then been asked to terminate).
// programDir is the program directory, ending with '/' (kvr::programDirectory()).
bool StartUp(const std::vector<std::string>& args, const std::string& programDir,
             ApplicationWindow& window, MessageSink& messages, LogSink& log);

// Starts the recording that the L option asks for, into the file of that name
// in the data folder. A name that a batch read could not use, or a file that
// cannot be opened, is told in a warning box with a display; without one the
// program ends as after a fatal start-up error, as it would otherwise run
// unseen for nothing.
void StartCommandLineRecording(TPanelCore& core);

// Shows the warnings of the start (an unwritable log folder, a gateway
// address that cannot be used) in the panel's status line; standard error
// had them at once.
void ShowStartWarnings(TPanelCore& core);
// Gives the core the staleness limit of the setup file; a value that cannot
// be used is told in a warning (a box, or standard error without a display)
// and the default is taken.
void ApplyStaleLimit(TPanelCore& core);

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

// The application object. Qt does not let exceptions pass through its code,
// so an exception that an event handler lets escape is kept here (the first
// one), every running message loop is asked to end, and run() or
// rethrowCaught() throws it again outside Qt.
class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
    // Throws the exception that an event handler let escape, if any.
    void rethrowCaught();
    // Runs the message loop; its exit code.
    int run();

  private:
    std::exception_ptr caught_;
};

// The caption of the box that shows an exception: the program's title.
inline constexpr const char* ExceptionCaption = "KVR630UI";

// The main function: start (the start-up routine and the forms), then the
// message loop. An exception that escapes either is shown in a box owned by
// the application, with the exception's text (empty for anything else than a
// std::exception), and the function returns; the caller runs the exit
// routine. The exit code: after an exception in start, that of a failed
// start-up; after one in the loop, ExitCode() with a batch still running
// counted as failed; otherwise the loop's code when not 0, else ExitCode().
int MainFunction(TApplication& app, MessageSink& messages, const std::function<void()>& start);

} // namespace kvr::app
