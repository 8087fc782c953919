#include "kvr/app/shell/qtsinks.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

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

namespace {
QPointer<QWidget>& activeForm() {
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
