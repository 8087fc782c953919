/*
 * The program's menu window: a fixed-size form with two large buttons, USER PANEL and EXIT, a
 * small MQTT button and a status bar. The constructor installs the message hook, registers the
 * default title texts and adds MenuTick to the program's tick handlers. MenuCommand hides the menu
 * behind the user panel or closes the form. Closing stores the window's frame and state in the
 * setup file and asks the program to end. While batch mode is set, no command acts and the buttons
 * are hidden.
 */
#include "kvr/app/forms/menu.h"

#include "kvr/app/core/cmdline.h"
#include "kvr/app/forms/picture.h"
#include "kvr/app/shell/appwindow.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/qtsinks.h"
#include "kvr/app/texts.h"
#include "kvr/onscreen.h"
#include "kvr/textfile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>

namespace kvr::app {

namespace {
const QColor MoneyGreen(192, 220, 192);
const QColor SkyBlue(166, 202, 240);
// The button tags that MenuCommand acts on; they are also the keys' commands.
constexpr int MenuCommandPanel = 3;
constexpr int MenuCommandExit = 10;
} // namespace

TMenuForm::TMenuForm(ProgramObjects& program, MessageHook& hook) : program_(program) {
    // The hook is installed before anything else on the form.
    hook.install();
    setProperty("kvrForm", true);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The size is fixed before the status bar below is placed from height().
    setFixedSize(425, 228);
    onscreen::keepOnScreen(*this);
    QFont font("Courier New");
    font.setPixelSize(13);
    setFont(font);

    setObjectName("MenuForm");
    // Two 200-pixel buttons side by side, at x = 8 and x = 216.
    SBMonitor = makeButton(MenuCommandPanel, "F3 - USER PANEL", "F3 - MONITOR", 8);
    SBMonitor->setObjectName("SBMonitor");
    // The controller's picture, where the program directory has it.
    const QPixmap controller = loadPicture(joinPath(program_.ProgramDir, {"IN/Kvr6.bmp"}));
    SBMonitor->setIcon(controller.isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                           : QIcon(controller));
    SBLogout = makeButton(MenuCommandExit, "F10 - EXIT", "F10 - EXIT", 216);
    SBLogout->setObjectName("SBLogout");
    SBLogout->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    SBMqtt = new QToolButton(this);
    SBMqtt->setObjectName("SBMqtt");
    SBMqtt->setText(QString::fromLatin1(text("MQTT_BUTTON").c_str()));
    SBMqtt->setToolTip(QString::fromLatin1(text("MQTT_TITLE").c_str()));
    SBMqtt->setAutoRaise(true);
    SBMqtt->setCursor(Qt::PointingHandCursor);
    SBMqtt->setFocusPolicy(Qt::NoFocus);
    SBMqtt->setGeometry(339, 190, 78, 18);
    connect(SBMqtt, &QToolButton::clicked, this, [this] {
        // In batch mode, or before a publishing dialog is given, the button does nothing.
        if (CmdLineData().BatchFlags.has(bfBatchMode) || !publishForm_) return;
        publishForm_->show();
        publishForm_->raise();
        publishForm_->activateWindow();
    });
    SBMenu = new PanelBar(this, SkyBlue);
    SBMenu->setObjectName("SBMenu");
    SBMenu->setGeometry(0, height() - SBMenu->height(), width(), SBMenu->height());

    // The defaults of the two keys that showEvent joins into the window title.
    program_.AppStrings->registerDefault("APPLICATION_TITLE", "KVR630 USER INTERFACE",
                                         "KVR630 USER INTERFACE", "KVR630 USER INTERFACE",
                                         "KVR630 USER INTERFACE");
    program_.AppStrings->registerDefault("MENUFORM_TITLE", "MENU", "MENU", "MENU", "MENU");
    // MenuTick runs on each program tick; the handler holds a pointer to this form.
    program_.TickHandlers->push_back(std::make_unique<TFuncPtr>(TFuncPtr{[this] { MenuTick(); }}));

    // Centred on the primary screen when there is one; without one the position is left alone.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QToolButton* TMenuForm::makeButton(int tag, const QString& caption, const QString& hint, int x) {
    auto* button = new QToolButton(this);
    // The tag is kept both as a property and in the click handler; NoFocus leaves the keys to the
    // form's keyPressEvent.
    button->setProperty("Tag", tag);
    button->setText(caption);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(64, 64));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    QFont bold = font();
    bold.setBold(true);
    button->setFont(bold);
    button->setGeometry(x, 8, 200, 180);
    connect(button, &QToolButton::clicked, this, [this, tag] { MenuCommand(tag); });
    return button;
}

void TMenuForm::showEvent(QShowEvent*) {
    // With the defaults above, the title reads "KVR630 USER INTERFACE - MENU".
    const std::string caption = program_.AppStrings->lookup("APPLICATION_TITLE") + " - " +
                                program_.AppStrings->lookup("MENUFORM_TITLE");
    setWindowTitle(QString::fromLatin1(caption.c_str()));
    // Marks the menu as the active form, which MenuTick requires before it does anything.
    SetActiveForm(this);
}

void TMenuForm::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    // Return, Enter and F3 open the panel; Escape and F10 close; the key then goes on to the base
    // handler.
    case Qt::Key_F3: MenuCommand(MenuCommandPanel); break;
    case Qt::Key_Escape:
    case Qt::Key_F10: MenuCommand(MenuCommandExit); break;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

void TMenuForm::MenuCommand(int tag) {
    // Batch mode blocks every command, exit included.
    if (CmdLineData().BatchFlags.has(bfBatchMode)) return;
    // Without a panel set, the panel command does nothing.
    if (tag == MenuCommandPanel && panel_) {
        panel_->show();
        // The panel becomes the active form before the menu hides, so MenuTick stops working while
        // the panel is up.
        SetActiveForm(panel_);
        hide();
    } else if (tag == MenuCommandExit) {
        close();
    }
}

void TMenuForm::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TMenuForm::FormClose() {
    // Without a setup file nothing is stored, but termination is still requested.
    if (TSetupFile* setup = program_.SetupFile.get()) {
        const Qt::WindowStates state = windowState();
        // The frame is only stored for a normal window, so a minimized or maximized frame never
        // replaces the normal one; the state is 1 for minimized, 2 for maximized and 0 otherwise,
        // with minimized checked first.
        if (!(state & (Qt::WindowMinimized | Qt::WindowMaximized))) {
            const QRect frame = frameGeometry();
            setup->window.top = frame.top();
            setup->window.left = frame.left();
            setup->window.width = frame.width();
            setup->window.height = frame.height();
        }
        setup->window.state = (state & Qt::WindowMinimized)   ? 1
                              : (state & Qt::WindowMaximized) ? 2
                                                              : 0;
        setup->save();
    }
    RequestTerminate();
}

void TMenuForm::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), MoneyGreen);
}

void TMenuForm::MenuTick() {
    // Acts only while the menu is the active form.
    if (ActiveForm() != this) return;
    _CmdLineData& cmd = CmdLineData();
    const bool batch = cmd.BatchFlags.has(bfBatchMode);
    // The exit-after flag is honoured only outside batch mode and is cleared first, so a later
    // tick cannot start a second exit.
    if (!batch && cmd.BatchFlags.has(bfExitAfter)) {
        cmd.BatchFlags.clear(bfExitAfter);
        OrderlyExit();
        return;
    }
    SBMenu->showDateAndTime();
    // The port's trouble outweighs the batch's mark: the missing buttons
    // tell a batch too.
    const std::string down = lineText_ ? lineText_() : std::string();
    // The message panel shows the line's trouble if there is any, else the batch mode text, else
    // nothing.
    SBMenu->setText(2, !down.empty() ? QString::fromLatin1(down.c_str())
                       : batch       ? QString::fromLatin1(text("MENU_BATCH_MODE").c_str())
                                     : QString());
    SBMonitor->setVisible(!batch);
    // EXIT and MQTT follow the panel button's visibility, so in batch mode all three hide
    // together.
    SBLogout->setVisible(SBMonitor->isVisibleTo(this));
    SBMqtt->setVisible(SBMonitor->isVisibleTo(this));
}

} // namespace kvr::app
