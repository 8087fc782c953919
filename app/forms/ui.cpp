#include "ui.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <iostream>

#include "kvr/clock.h"
#include "kvr/textfile.h"
#include "program.h"
#include "qtsinks.h"

namespace kvr::app {

namespace {
// 816, 816 and 1000 per mille of full intensity.
const QColor PanelColour(208, 208, 255);
constexpr std::uint32_t MessageTimeout = 3000;
} // namespace

TUIForm::TUIForm(ProgramObjects& program, ProtocolApi& protocol, QWidget* menu)
    : program_(program), menu_(menu), exchange_(tables_, protocol, CmdLineData()),
      batch_(CmdLineData(), *program.UIFile, tables_, exchange_, protocol, *program.Messages,
             &std::cerr) {
    setProperty("kvrForm", true);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint);
    setFixedSize(796, 699);
    QFont font("Courier New");
    font.setPixelSize(15);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, PanelColour);
    setPalette(pal);
    setAutoFillBackground(true);

    KVR_Image = new QLabel(this);
    KVR_Image->setGeometry(11, 3, 100, 147);
    SBMonitor = new PanelBar(this, PanelColour);
    SBMonitor->setGeometry(0, height() - SBMonitor->height(), width(), SBMonitor->height());

    // FormCreate
    program_.AppStrings->registerDefault("UIFORM_TITLE", "USER PANEL", "USER PANEL", "USER PANEL",
                                         "USER PANEL");
    program_.Scheduler->AddTurnHandler(
        std::make_unique<TFuncPtr>(TFuncPtr{[this] { exchange_.step(); }}));
    program_.TickHandlers->push_back(
        std::make_unique<TFuncPtr>(TFuncPtr{[this] { PanelTick(); }}));

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TUIForm::showEvent(QShowEvent*) {
    const std::string caption = program_.AppStrings->lookup("APPLICATION_TITLE") + " - " +
                                program_.AppStrings->lookup("UIFORM_TITLE");
    setWindowTitle(QString::fromLatin1(caption.c_str()));
}

void TUIForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F10) {
        BackToMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TUIForm::BackToMenu() {
    menu_->show();
    SetActiveForm(menu_);
    hide();
}

void TUIForm::PanelTick() {
    batch_.tick();
    ShowPicture(exchange_.takePicture());
    if (ActiveForm() != this) return;
    ScreenRefresh();
}

void TUIForm::ShowPicture(Picture picture) {
    const char* name = nullptr;
    switch (picture) {
    case Picture::Null: name = "IN/Null.bmp"; break;
    case Picture::Kvr6: name = "IN/Kvr6.bmp"; break;
    case Picture::Key: name = "IN/Key.bmp"; break;
    case Picture::Unchanged: return;
    }
    QPixmap pixmap;
    // A picture that cannot be loaded leaves the previous one.
    if (pixmap.load(QString::fromStdString(resolvePath(joinPath(program_.ProgramDir, {name})))))
        KVR_Image->setPixmap(pixmap);
}

void TUIForm::ScreenRefresh() {
    const std::string date = Clock().DateText();
    const std::string time = Clock().TimeText();
    if (date != date_ || time != time_) {
        date_ = date;
        time_ = time;
        SBMonitor->setText(0, QString::fromStdString(date_));
        SBMonitor->setText(1, QString::fromStdString(time_));
    }
    StatusMessage message = exchange_.statusMessage();
    if (!message.text.empty() && tickAfter(Clock().CurrentTick(), message.tick + MessageTimeout)) {
        exchange_.clearStatusMessage();
        message.text.clear();
    }
    SBMonitor->setText(2, QString::fromLatin1(message.text.c_str()));
}

} // namespace kvr::app
