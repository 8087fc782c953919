#include "qtsinks.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "dxlnk.h"

namespace kvr::app {

void QtMessages::show(const std::string& caption, const std::string& text, bool owned) {
    if (QGuiApplication::platformName() == "offscreen") {
        headless_.show(caption, text, owned);
        return;
    }
    QWidget* parent = owned ? ActiveForm() : nullptr;
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(caption.c_str()),
                    QString::fromLatin1(text.c_str()), QMessageBox::Ok, parent);
    box.exec();
}

bool DxLnkApi::Force1Req() { return _DXLNKForce1Req() != 0; }
bool DxLnkApi::VersionReq() { return _DXLNKVersionReq() != 0; }
bool DxLnkApi::Enq5Req() { return _DXLNKEnq5Req() != 0; }
bool DxLnkApi::SndOneReq(const protocol::DataBlock& request) {
    return _DXLNKSndOneReq(&request) != 0;
}
protocol::DLLStat* DxLnkApi::GetDLLStatPtr() { return _DXLNKGetDLLStatPtr(); }
void DxLnkApi::GetData(protocol::DataBlock& answer) { _DXLNKGetData(&answer); }

namespace {
QPointer<QWidget>& activeForm() {
    static QPointer<QWidget> form;
    return form;
}
} // namespace

QWidget* ActiveForm() { return activeForm(); }
void SetActiveForm(QWidget* form) { activeForm() = form; }

} // namespace kvr::app
