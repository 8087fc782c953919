#include "kvr/app/forms/editpar.h"

#include "kvr/app/shell/program.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kvr::app {

namespace {
constexpr int TagApply = 1;
constexpr int TagExit = 99;
} // namespace

TEditParForm::TEditParForm(ProgramObjects& program) : program_(program) {
    setObjectName("EditParForm");
    setProperty("kvrForm", true);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    setFixedSize(231, 98);
    QFont font("Courier New");
    font.setPixelSize(13);
    setFont(font);

    LEValueLabel = new QLabel("Value", this);
    LEValueLabel->setObjectName("LEValueLabel");
    LEValueLabel->setGeometry(8, 4, 215, 16);
    LEValue = new QLineEdit(this);
    LEValue->setObjectName("LEValue");
    LEValue->setGeometry(8, 30, 215, 24);
    LEValueLabel->setBuddy(LEValue);
    BApply = makeButton(TagApply, "APPLICA", 8);
    BExit = makeButton(TagExit, "F10 - ESCI", 120);
    for (QWidget* child : {static_cast<QWidget*>(LEValue), static_cast<QWidget*>(BApply),
                           static_cast<QWidget*>(BExit)})
        child->installEventFilter(this);

    program_.AppStrings->registerDefault("EDITPAR_TITLE", "EDIT VALUE", "EDIT VALUE", "EDIT VALUE",
                                         "EDIT VALUE");
}

QPushButton* TEditParForm::makeButton(int tag, const QString& caption, int x) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(tag == TagApply ? "BApply" : "BExit");
    button->setProperty("Tag", tag);
    button->setGeometry(x, 64, 103, 26);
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

void TEditParForm::showEvent(QShowEvent* event) {
    setWindowTitle(QString::fromLatin1(program_.AppStrings->lookup("EDITPAR_TITLE").c_str()));
    LEValue->setFocus();
    LEValue->selectAll();
    BApply->setDefault(true);
    activeForm_.shown(this);
    QDialog::showEvent(event);
}

void TEditParForm::hideEvent(QHideEvent* event) {
    activeForm_.hidden(this);
    QDialog::hideEvent(event);
}

void TEditParForm::BClick(int tag) {
    if (tag == TagApply)
        accept();
    else if (tag == TagExit)
        reject();
}

// Esc and F10 close the dialog with cancel, wherever the focus is.
bool TEditParForm::FormKeyDown(int key) {
    if (key != Qt::Key_Escape && key != Qt::Key_F10) return false;
    reject();
    return true;
}

void TEditParForm::keyPressEvent(QKeyEvent* event) {
    if (!FormKeyDown(event->key())) QDialog::keyPressEvent(event);
}

bool TEditParForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && FormKeyDown(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QDialog::eventFilter(watched, event);
}

} // namespace kvr::app
