#include "kvr/serial/porttable.h"
#include "linedrvmonitor.h"
#include "unitcom.h"

#include <QApplication>
#include <QPointer>
#include <QThread>

namespace kvr::serial::monitor {

namespace {

// The one monitor of the process; cleared by Qt when the closed form is freed.
QPointer<TComForm> monitorForm;

bool onGuiThread() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

void bringToFront(TComForm& form) {
    if (form.isMinimized()) form.showNormal();
    form.raise();
    form.activateWindow();
}

// A monitor still open when the application ends stops its thread before the
// application object goes.
TComForm* openMonitor() {
    auto* form = new TComForm;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, form, [form] { form->deleteLater(); });
    form->startDisplay();
    form->show();
    return form;
}

} // namespace

TComForm* currentMonitor() {
    return monitorForm;
}

TComForm* showMonitor(std::int16_t port) {
    if (!onGuiThread()) return nullptr;
    if (monitorForm)
        bringToFront(*monitorForm);
    else
        monitorForm = openMonitor();
    if (port >= 0) monitorForm->selectPort(port);
    return monitorForm;
}

} // namespace kvr::serial::monitor

std::uint8_t _ComShowMonitor() {
    return kvr::serial::monitor::showMonitor() ? 1 : 0;
}

std::uint8_t _ComShowMonitorPort(std::int16_t port) {
    if (!kvr::serial::findSlot(port)) return 0;
    return kvr::serial::monitor::showMonitor(port) ? 1 : 0;
}
