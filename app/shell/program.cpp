#include "kvr/app/shell/program.h"

#include "dxlnk.h"
#include "jotbox.h"
#include "kvr/app/core/busscan.h"
#include "kvr/app/core/panelcore.h"
#include "kvr/app/core/serialdevices.h"
#include "kvr/app/core/trendrecord.h"
#include "kvr/app/core/trendsampler.h"
#include "kvr/app/encoding.h"
#include "kvr/app/shell/language.h"
#include "kvr/app/shell/qtsinks.h"
#include "kvr/app/shell/serialcatalogue.h"
#include "kvr/app/texts.h"
#include "kvr/comdevice.h"
#include "kvr/inifile.h"
#include "kvr/textfile.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace kvr::app {

ProgramObjects& Program() {
    static ProgramObjects objects;
    return objects;
}

void RequestTerminate() {
    // Queued, so that it also ends a message loop that has not started yet.
    // exit(), not quit(): Qt's quit first closes every window, which would run
    // the menu's close handler also when Alt+F4 ends the program.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

int ExitCode() {
    if (Program().StartFailed) return ExitStartFailed;
    const _CmdLineData& cmd = CmdLineData();
    if (cmd.BatchError != 0) return ExitBatchFailed;
    return cmd.BatchDiffers ? ExitDiffers : ExitOk;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!caught_) caught_ = std::current_exception();
        QCoreApplication::exit();
        return false;
    }
}

void TApplication::rethrowCaught() {
    if (!caught_) return;
    std::exception_ptr caught = std::exchange(caught_, nullptr);
    std::rethrow_exception(caught);
}

// A handler that failed before the loop started has asked no loop to end:
// the loop then does not run at all.
int TApplication::run() {
    rethrowCaught();
    const int code = exec();
    rethrowCaught();
    return code;
}

namespace {

void showException(MessageSink& messages, const std::string& text) {
    messages.show(ExceptionCaption, text, true);
}

} // namespace

int MainFunction(TApplication& app, MessageSink& messages, const std::function<void()>& start) {
    bool started = false;
    try {
        start();
        app.rethrowCaught();
        started = true;
        const int code = app.run();
        return code != 0 ? code : ExitCode();
    } catch (const std::exception& e) {
        showException(messages, e.what());
    } catch (...) {
        showException(messages, "");
    }
    _CmdLineData& cmd = CmdLineData();
    if (!started) {
        Program().StartFailed = true;
    } else if (cmd.BatchFlags.has(bfBatchMode)) {
        cmd.BatchFlags.set(bfFailed);
        return ExitBatchFailed;
    }
    return ExitCode();
}

void OrderlyExit() {
    const int code = ExitCode();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}

namespace {

void fatal(const std::string& text) {
    ProgramObjects& p = Program();
    p.Messages->show("FATAL ERROR", text, true);
    p.StartFailed = true;
    RequestTerminate();
}

void reportUnmapped(ProgramObjects& p, const TAppStrings& strings) {
    for (int line : strings.unmappedLines())
        p.Messages->show("ATTENZIONE",
                         text("TEXT_NOT_LATIN1") + " " + std::to_string(line) + "\r\n" +
                             strings.filePath(),
                         false);
}

std::string noBatchText(NoBatchReason reason) {
    const char* key = reason == NoBatchReason::ReadAndWrite        ? "CMDLINE_READ_AND_WRITE"
                      : reason == NoBatchReason::NoFileName        ? "CMDLINE_NO_NAME"
                      : reason == NoBatchReason::TwoBatches        ? "CMDLINE_TWO_BATCHES"
                      : reason == NoBatchReason::CompareNoFileName ? "CMDLINE_COMPARE_NO_NAME"
                                                                   : "CMDLINE_X_ALONE";
    return text("CMDLINE_NO_BATCH") + ": " + text(key);
}

// /X without a batch would leave a program without a display running unseen:
// it says why and ends. With a display the operator sees the box and goes on.
bool refuseLoneExit(ProgramObjects& p) {
    const _CmdLineData& cmd = CmdLineData();
    if (cmd.NoBatch == NoBatchReason::None || cmd.Scan) return false;
    if (QGuiApplication::platformName() != "offscreen") {
        p.Messages->show("ATTENZIONE", noBatchText(cmd.NoBatch), false);
        return false;
    }
    fatal(noBatchText(cmd.NoBatch));
    return true;
}

// Parameters that would be dropped without a word end the program before
// anything is sent, with a display or without.
bool refuseCommandLine() {
    const _CmdLineData& cmd = CmdLineData();
    if (cmd.RefusedKey.empty()) return false;
    fatal(cmd.RefusedParameters + ": " + text(cmd.RefusedKey));
    return true;
}

// A warning that does not stop the start: on standard error at once, and in
// the panel's status line once the panel exists (ShowStartWarnings).
void startWarning(ProgramObjects& p, const std::string& warning) {
    std::cerr << terminalText("ATTENZIONE: " + warning) << std::endl;
    p.StartWarnings.push_back(warning);
}

// The log service's folder, as it places it.
std::string logFolderPath(const ProgramObjects& p) {
    std::string folder = p.ConfFile->logFolder();
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return !folder.empty() && folder.front() == '/' ? folder : joinPath(p.ProgramDir, {folder});
}

// The log service's file of today, as it names it.
std::string todaysLogPath(const ProgramObjects& p) {
    const std::string dir = logFolderPath(p);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    return joinPath(dir, {std::string("jotbox-") + day + ".log"});
}

// The log service leaves a link or a pipe at its file untouched and writes
// nothing: the operator learns of it here, since the log cannot tell.
void warnOfIrregularLogFile(ProgramObjects& p) {
    const std::string path = todaysLogPath(p);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
    p.Messages->show("ATTENZIONE", text("LOG_NOT_REGULAR") + ": " + path, false);
}

// The log service cannot say that it writes nothing, and the program has no
// other audit trail: a folder that cannot be made or written is told here.
void warnOfUnwritableLogFolder(ProgramObjects& p) {
    if (!p.ConfFile->logEnable()) return;
    const std::string folder = logFolderPath(p);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int error = ec.value();
    if (!ec && ::access(folder.c_str(), W_OK | X_OK) != 0) error = errno;
    if (error == 0) return;
    startWarning(p,
                 text("LOG_FOLDER_NOT_WRITABLE") + ": " + folder + " (" + errorText(error) + ")");
}

void openLogService(ProgramObjects& p) {
    warnOfUnwritableLogFolder(p);
    warnOfIrregularLogFile(p);
    _JOTBOXSubscribe(p.AppWindow->handle());
    _JOTBOXCreate(p.ProgramDir.c_str(), p.ConfFile->logFolder().c_str(),
                  static_cast<std::int16_t>(p.ConfFile->logLevel() & 0xFFFF));
    _JOTBOXEnDisReq(p.ConfFile->logEnable() ? 1 : 0);
    qtMessagesLogOpened();
}

void loadUIDefinition(ProgramObjects& p) {
    _CmdLineData& cmd = CmdLineData();
    if (cmd.UIFileName.empty()) cmd.UIFileName = DefaultUIFileName;
    p.UIFile =
        std::make_unique<TUIFile>(p.ProgramDir, p.ConfFile->dataFolder(), *p.Messages, *p.Log);
    p.UIFile->setFileName(cmd.UIFileName);
    if (!p.UIFile->load()) fatal(p.UIFile->errorText());
    p.UIFile->logRows();
}

void readSetup(ProgramObjects& p) {
    p.SetupFile =
        std::make_unique<TSetupFile>(*p.AppStrings, *p.Messages, p.ProgramDir, SetupFileName);
    p.SetupFile->onTerminate([&p] {
        p.StartFailed = true;
        RequestTerminate();
    });
    p.SetupFile->read();
}

// The controllers of /A, checked before anything is sent.
bool checkAddressList(ProgramObjects& p) {
    _CmdLineData& cmd = CmdLineData();
    if (!cmd.ManyAddresses || p.StartFailed) return true;
    const AddressList list = parseAddresses(cmd.AddressText, true, false);
    if (list.error.empty()) {
        cmd.BatchAddresses = list.addresses;
        return true;
    }
    fatal("/A" + cmd.AddressText + ": " + text("ADDRESS_" + list.error));
    return false;
}

// /M, checked before anything is sent.
bool checkPublishTarget(ProgramObjects& p) {
    const _CmdLineData& cmd = CmdLineData();
    if (!cmd.Publish || p.StartFailed) return true;
    MqttSettings settings;
    const std::string key = applyPublishTarget(cmd.PublishTarget, settings);
    if (key.empty()) return true;
    fatal("/M" + cmd.PublishTarget + ": " + text(key));
    return false;
}

// A COM number whose link names a gateway in a form that cannot be used
// leads nowhere: a batch or a scan would only fail on it later, so it ends
// here with what is wrong; the panel warns and waits, as the link is looked
// up again at each try of the port.
bool checkGatewayAddress(ProgramObjects& p) {
    if (p.StartFailed) return true;
    const int com = p.SetupFile->serial.com;
    const ComEntry entry = lookupCom(com, deviceDirFromEnvironment(), p.ProgramDir);
    if (entry.gatewayFault == GatewayFault::None) return true;
    const std::string problem =
        comName(com) + ": " + gatewayFaultText(entry.badGateway, entry.gatewayFault);
    const _CmdLineData& cmd = CmdLineData();
    if (cmd.Scan || cmd.BatchFlags.has(bfBatchMode)) {
        fatal(problem);
        return false;
    }
    startWarning(p, problem);
    return true;
}

void openProtocolServer(ProgramObjects& p) {
    const TSPort& port = p.SetupFile->serial;
    _DXLNKSubscribe(p.AppWindow->handle());
    _DXLNKProtocolCreate();
    _DXLNKSetComParams(port.com, port.baudRate, port.parity, port.byteSize, port.stopBits);
    _DXLNKSetConfig(p.SetupFile->netAddress);
    _DXLNKResetDLLStat();
    _DXLNKProtocolBegin();
}

} // namespace

bool StartUp(const std::vector<std::string>& args, const std::string& programDir,
             ApplicationWindow& window, MessageSink& messages, LogSink& log) {
    ProgramObjects& p = Program();
    p.AppWindow = &window;
    p.Messages = &messages;
    p.Log = &log;

    p.StartWarnings.clear();
    parseCommandLine(CmdLineData(), args);
    p.ProgramDir = programDir;
    p.TickHandlers = std::make_unique<TFuncList>();

    p.AppStrings = std::make_unique<TAppStrings>(p.ProgramDir, AppStringsFileName);
    if (!p.AppStrings->load()) {
        fatal(p.AppStrings->errorText());
        return false;
    }
    useStringTable(p.AppStrings.get());
    useLanguage(*p.AppStrings, readLanguage(p.ProgramDir));
    reportUnmapped(p, *p.AppStrings);
    if (CmdLineData().ListPorts) {
        ListPorts(p.ProgramDir);
        RequestTerminate();
        return false;
    }
    if (refuseCommandLine() || refuseLoneExit(p)) return false;
    p.ConfFile = std::make_unique<TConfFile>(*p.AppStrings, p.ProgramDir, ConfFileName);
    if (!p.ConfFile->load()) {
        fatal(p.ConfFile->errorText());
        return false;
    }
    openLogService(p);
    loadUIDefinition(p);
    readSetup(p);
    if (!checkAddressList(p) || !checkPublishTarget(p) || !checkGatewayAddress(p)) return false;
    if (CmdLineData().Scan && !p.StartFailed) {
        p.Scan = planScan(CmdLineData(), p.SetupFile->serial);
        if (!p.Scan.error.empty()) {
            fatal(p.Scan.error);
            return false;
        }
    }
    p.Scheduler = std::make_unique<TScheduler>(window.handle());
    openProtocolServer(p);
    p.Scheduler->Resume();
    _JOTBOXSendString("BEGIN APPLICATION");
    return !p.StartFailed;
}

void StartCommandLineRecording(TPanelCore& core) {
    ProgramObjects& p = Program();
    const std::string& name = CmdLineData().RecordFileName;
    if (name.empty() || !p.UIFile || p.StartFailed) return;
    std::string error = refusedRecordingName(*p.UIFile, name, CmdLineData().BatchFileName);
    // With date fields, today's file is checked as well: it is the one
    // written first.
    if (const std::string today = datedPath(name, TRecorder::currentTime());
        error.empty() && today != name)
        error = refusedRecordingName(*p.UIFile, today, CmdLineData().BatchFileName);
    if (error.empty()) {
        if (core.startRecording(resolvePath(p.UIFile->batchPath(name)), &error)) return;
        error = text("TREND_NOT_RECORDING") + ": " + error;
    }
    if (QGuiApplication::platformName() != "offscreen")
        p.Messages->show("ATTENZIONE", error, false);
    else
        fatal(error);
}

void ShowStartWarnings(TPanelCore& core) {
    for (const std::string& warning : Program().StartWarnings)
        core.exchange().showMessage(warning, Severity::Warning);
}

void ApplyStaleLimit(TPanelCore& core) {
    ProgramObjects& p = Program();
    if (!p.SetupFile) return;
    const IniFile ini(p.SetupFile->filePath());
    const std::string value = ini.readString(SamplesSection, StaleLimitKey, "");
    const std::optional<std::uint32_t> limit = parseStaleLimit(value);
    if (!limit)
        p.Messages->show("ATTENZIONE",
                         text("STALE_LIMIT_BAD") + ": [" + SamplesSection + "] " + StaleLimitKey +
                             "=" + value,
                         false);
    core.setStaleLimit(limit.value_or(DefaultStaleLimitMs));
}

void ExitRoutine() {
    ProgramObjects& p = Program();
    if (p.AppWindow) p.AppWindow->onRequestDone(nullptr);
    // The scheduler's thread ends here; the object stays until the protocol
    // server has ended, since a result that the server hands over meanwhile
    // may still wake it.
    if (p.Scheduler) p.Scheduler->Terminate();
    _JOTBOXSendString("PROTOCOL END");
    _DXLNKProtocolEnd();
    _JOTBOXSendString("PROTOCOL DESTROY");
    _DXLNKProtocolDestroy();
    p.Scheduler.reset();
    _JOTBOXSendString("PROTOCOL UNSUBSCRIBE");
    _DXLNKUnsubscribe();
    p.UIFile.reset();
    p.ConfFile.reset();
    p.SetupFile.reset();
    useStringTable(nullptr);
    p.AppStrings.reset();
    _JOTBOXEnd();
    _JOTBOXDestroy();
    _JOTBOXUnsubscribe();
    p.TickHandlers.reset();
}

} // namespace kvr::app
