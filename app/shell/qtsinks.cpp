/*
 * Shows the program's message boxes through Qt and routes Qt's own diagnostics into the log. On
 * the offscreen platform, boxes go to the headless sink instead. sendQtMessagesToLog() must run
 * first: it resets the route and installs the handler. Until qtMessagesLogOpened() is called, Qt
 * lines are held in a bounded list; after it, they are sent at once. The active form is kept in a
 * QPointer.
 */
#include "kvr/app/shell/qtsinks.h"

#include "jotbox.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <mutex>
#include <vector>

namespace kvr::app {

void QtMessages::show(const std::string& caption, const std::string& text, bool owned) {
    if (QGuiApplication::platformName() == "offscreen") {
        headless_.show(caption, text, owned);
        return;
    }
    QWidget* parent = owned ? ActiveForm() : nullptr;
    // Caption and text bytes are taken as Latin-1.
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(caption.c_str()),
                    QString::fromLatin1(text.c_str()), QMessageBox::Ok, parent);
    box.exec();
}

namespace {

struct QtMessageRoute {
    // Qt can call the message handler from any thread, so the held list and the flag are guarded.
    std::mutex mutex;
    bool logOpen = false;
    std::vector<std::string> held;
};

QtMessageRoute& qtMessageRoute() {
    static QtMessageRoute route;
    return route;
}

const char* typeName(QtMsgType type) {
    if (type == QtDebugMsg) return "debug";
    if (type == QtInfoMsg) return "info";
    if (type == QtWarningMsg) return "warning";
    if (type == QtCriticalMsg) return "critical";
    return "fatal";
}

void qtMessageToLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Fatal messages go straight to standard error in Qt's own format, because Qt aborts after the
    // handler returns and a held line would never reach the log.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        return;
    }
    std::string line = std::string("QT ") + typeName(type) + ": " + text.toLatin1().toStdString();
    QtMessageRoute& route = qtMessageRoute();
    std::lock_guard lock(route.mutex);
    // Before the log opens, lines beyond MaxHeldQtMessages are dropped.
    if (route.logOpen)
        _JOTBOXSendString(line.c_str());
    else if (route.held.size() < MaxHeldQtMessages)
        route.held.push_back(std::move(line));
}

} // namespace

// A route starts with the log not open yet: one left open by an earlier
// start-up in the same process (its log has closed since) would send the new
// start's early messages to no log at all instead of holding them.
void sendQtMessagesToLog() {
    QtMessageRoute& route = qtMessageRoute();
    {
        std::lock_guard lock(route.mutex);
        route.logOpen = false;
        route.held.clear();
    }
    qInstallMessageHandler(qtMessageToLog);
}

void qtMessagesLogOpened() {
    QtMessageRoute& route = qtMessageRoute();
    std::lock_guard lock(route.mutex);
    for (const std::string& line : route.held)
        _JOTBOXSendString(line.c_str());
    route.held.clear();
    // Set under the same lock as the flush, so no new line can come out before the held ones.
    route.logOpen = true;
}

namespace {
QPointer<QWidget>& activeForm() {
    // A QPointer turns null when its form is destroyed, so ActiveForm() never returns a dangling
    // pointer.
    static QPointer<QWidget> form;
    return form;
}
} // namespace

QWidget* ActiveForm() {
    return activeForm();
}
void SetActiveForm(QWidget* form) {
    activeForm() = form;
}

} // namespace kvr::app
