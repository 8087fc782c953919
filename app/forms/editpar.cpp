/*
 * Builds the fixed-size value edit dialog by hand: a caption, a details text, a line edit, a red
 * refusal line and two buttons whose tags route clicks to BClick. Apply checks the typed text
 * against the decimals given to setValueRules, keeps the raw number when it passes and otherwise
 * shows the fault and reselects the text; the exit button, Esc and F10 reject. Key presses on the
 * edit and both buttons go through eventFilter, so Esc and F10 work whichever child has the focus.
 * Each showing refreshes the title from AppStrings and clears the last refusal, and showing and
 * hiding tell activeForm_ so the earlier active form gets its role back.
 */
#include "kvr/app/forms/editpar.h"

#include "kvr/app/numbers.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/uifile.h"
#include "kvr/onscreen.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kvr::app {

namespace {
// Stored on each button and handed to BClick; makeButton names the button BApply for TagApply and
// BExit for any other tag.
constexpr int TagApply = 1;
constexpr int TagExit = 99;
} // namespace

TEditParForm::TEditParForm(ProgramObjects& program) : program_(program) {
    setObjectName("EditParForm");
    setProperty("kvrForm", true);
    // CustomizeWindowHint with only WindowTitleHint leaves a title bar without window buttons, so
    // the dialog is left through its exit button, Esc or F10.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    setFixedSize(300, 166);
    onscreen::keepOnScreen(*this);
    QFont font("Courier New");
    font.setPixelSize(13);
    setFont(font);

    LEValueLabel = new QLabel("Value", this);
    LEValueLabel->setObjectName("LEValueLabel");
    LEValueLabel->setGeometry(8, 4, 284, 16);
    LDetails = new QLabel(this);
    LDetails->setObjectName("LDetails");
    LDetails->setGeometry(8, 22, 284, 48);
    LDetails->setWordWrap(true);
    LDetails->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LEValue = new QLineEdit(this);
    LEValue->setObjectName("LEValue");
    LEValue->setGeometry(8, 74, 284, 24);
    LEValueLabel->setBuddy(LEValue);
    LRefusal = new QLabel(this);
    LRefusal->setObjectName("LRefusal");
    LRefusal->setGeometry(8, 100, 284, 28);
    LRefusal->setWordWrap(true);
    LRefusal->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LRefusal->setStyleSheet("color: rgb(192, 0, 0); font-weight: bold;");
    BApply = makeButton(TagApply, "APPLICA", 8);
    BExit = makeButton(TagExit, "F10 - ESCI", 189);
    // Filters the focusable children so FormKeyDown sees Esc and F10 before the child handles
    // them.
    for (QWidget* child : {static_cast<QWidget*>(LEValue), static_cast<QWidget*>(BApply),
                           static_cast<QWidget*>(BExit)})
        child->installEventFilter(this);

    // Gives EDITPAR_TITLE a default so the lookup in showEvent finds a text.
    program_.AppStrings->registerDefault("EDITPAR_TITLE", "EDIT VALUE", "EDIT VALUE", "EDIT VALUE",
                                         "EDIT VALUE");
}

QPushButton* TEditParForm::makeButton(int tag, const QString& caption, int x) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(tag == TagApply ? "BApply" : "BExit");
    button->setProperty("Tag", tag);
    button->setGeometry(x, 132, 103, 26);
    connect(button, &QPushButton::clicked, this, [this, tag] { BClick(tag); });
    return button;
}

void TEditParForm::setValueLabel(const QString& text) {
    LEValueLabel->setText(text);
}
QString TEditParForm::valueLabel() const {
    return LEValueLabel->text();
}
void TEditParForm::setValueText(const QString& text) {
    LEValue->setText(text);
}
QString TEditParForm::valueText() const {
    return LEValue->text();
}

void TEditParForm::setValueRules(int decimals, const QString& details) {
    decimals_ = decimals;
    LDetails->setText(details);
}

QString TEditParForm::details() const {
    return LDetails->text();
}

QString TEditParForm::refusal() const {
    return LRefusal->text();
}

// The text the operator typed, checked as a parameter file's value is: a
// number, no finer than the row's decimals, within what the row can hold.
bool TEditParForm::takeValue() {
    const CheckedValue value = checkedRawValue(LEValue->text().toStdString(), decimals_);
    if (value.fault != ValueFault::None) {
        // The refusal stays on screen until the next showing; a later successful apply closes the
        // dialog without clearing it.
        LRefusal->setText(QString::fromLatin1(valueFaultText(value.fault, decimals_).c_str()));
        LEValue->setFocus();
        LEValue->selectAll();
        return false;
    }
    // raw_ changes only when the check passes; a refused text leaves the last accepted value.
    raw_ = value.raw;
    return true;
}

void TEditParForm::showEvent(QShowEvent* event) {
    setWindowTitle(QString::fromLatin1(program_.AppStrings->lookup("EDITPAR_TITLE").c_str()));
    LEValue->setFocus();
    LEValue->selectAll();
    LRefusal->clear();
    // Makes Return in the line edit press Apply.
    BApply->setDefault(true);
    activeForm_.shown(this);
    QDialog::showEvent(event);
}

void TEditParForm::hideEvent(QHideEvent* event) {
    activeForm_.hidden(this);
    QDialog::hideEvent(event);
}

void TEditParForm::BClick(int tag) {
    if (tag == TagApply) {
        // A refused value leaves the dialog open for another try.
        if (takeValue()) accept();
    } else if (tag == TagExit)
        reject();
}

// Esc and F10 close the dialog with cancel, wherever the focus is.
bool TEditParForm::FormKeyDown(int key) {
    // Any other key returns false, so the default dialog and child handling still run.
    if (key != Qt::Key_Escape && key != Qt::Key_F10) return false;
    reject();
    return true;
}

void TEditParForm::keyPressEvent(QKeyEvent* event) {
    if (!FormKeyDown(event->key())) QDialog::keyPressEvent(event);
}

bool TEditParForm::eventFilter(QObject* watched, QEvent* event) {
    // Returning true consumes the key before the watched child sees it.
    if (event->type() == QEvent::KeyPress && FormKeyDown(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QDialog::eventFilter(watched, event);
}

} // namespace kvr::app
