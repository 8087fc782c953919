/*
 * Edits the MQTT publishing settings in a dialog. Each time it is shown, it reloads the settings
 * held by the PublishRun. While it is visible, a one-second timer refreshes the topic preview and
 * the publisher's status text; the timer stops when the dialog hides. Save reads the fields into
 * MqttSettings and stores them in the setup file when there is one, then passes them to
 * PublishRun::apply. Cancel only hides the dialog, so unsaved edits are replaced on the next show.
 */
#include "kvr/app/forms/publishsetup.h"

#include "kvr/app/publish/messages.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/publishrun.h"
#include "kvr/app/texts.h"
#include "kvr/onscreen.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace kvr::app {

namespace {

QString latin1(const std::string& text) {
    return QString::fromLatin1(text.c_str());
}

QString caption(const char* key) {
    return latin1(text(key));
}

// The field text is trimmed and converted to Latin-1, where characters outside that set become
// question marks.
std::string fromField(const QLineEdit* edit) {
    return edit->text().trimmed().toLatin1().toStdString();
}

} // namespace

TPublishForm::TPublishForm(ProgramObjects& program, PublishRun& publish)
    : program_(program), publish_(publish) {
    setObjectName("PublishForm");
    setWindowTitle(caption("MQTT_TITLE"));
    onscreen::keepOnScreen(*this);
    QFont font("Courier New");
    font.setPixelSize(13);
    setFont(font);

    auto* grid = new QGridLayout(this);
    CBEnabled = new QCheckBox(caption("MQTT_ENABLED"), this);
    CBEnabled->setObjectName("CBEnabled");
    grid->addWidget(CBEnabled, 0, 0, 1, 2);
    EHost = addLine("EHost", "MQTT_HOST", 1);
    EPort = new QSpinBox(this);
    EPort->setObjectName("EPort");
    EPort->setRange(0, 65535);
    grid->addWidget(new QLabel(caption("MQTT_PORT"), this), 2, 0);
    grid->addWidget(EPort, 2, 1);
    EPrefix = addLine("EPrefix", "MQTT_PREFIX", 3);
    EClientId = addLine("EClientId", "MQTT_CLIENT_ID", 4);
    EUser = addLine("EUser", "MQTT_USER", 5);
    EPasswordFile = addLine("EPasswordFile", "MQTT_PASSWORD_FILE", 6);
    ECAFile = addLine("ECAFile", "MQTT_CA_FILE", 7);

    LTopics = new QLabel(this);
    LTopics->setObjectName("LTopics");
    LTopics->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(LTopics, 8, 0, 1, 2);
    auto* readOnly = new QLabel(caption("MQTT_READ_ONLY"), this);
    readOnly->setWordWrap(true);
    grid->addWidget(readOnly, 9, 0, 1, 2);
    LState = new QLabel(this);
    LState->setObjectName("LState");
    LState->setWordWrap(true);
    LState->setStyleSheet("color: #a00000");
    grid->addWidget(LState, 10, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(caption("MQTT_SAVE"), this);
    save->setObjectName("BSave");
    save->setDefault(true);
    auto* cancel = new QPushButton(caption("MQTT_CANCEL"), this);
    cancel->setObjectName("BCancel");
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 11, 0, 1, 2);
    grid->setColumnMinimumWidth(1, 320);
    // The dialog hides only when BSaveClick succeeds, so a rejected entry leaves it open with the
    // user's edits intact.
    connect(save, &QPushButton::clicked, this, [this] {
        if (BSaveClick()) hide();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
    // The topic preview follows the prefix as it is typed, without waiting for the next timer
    // tick.
    connect(EPrefix, &QLineEdit::textChanged, this, [this] { refreshState(); });

    refresh_.setInterval(1000);
    connect(&refresh_, &QTimer::timeout, this, [this] { refreshState(); });
}

// Needs the grid to be this dialog's layout already, as the constructor sets up before its first
// call; the label goes in column 0 and the edit in column 1 of the given row.
QLineEdit* TPublishForm::addLine(const char* name, const char* key, int row) {
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    grid->addWidget(new QLabel(caption(key), this), row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

MqttSettings TPublishForm::fields() const {
    MqttSettings s;
    s.enabled = CBEnabled->isChecked();
    s.host = fromField(EHost);
    s.port = EPort->value();
    s.prefix = fromField(EPrefix);
    s.clientId = fromField(EClientId);
    s.user = fromField(EUser);
    s.passwordFile = fromField(EPasswordFile);
    s.caFile = fromField(ECAFile);
    return s;
}

void TPublishForm::showSettings(const MqttSettings& s) {
    CBEnabled->setChecked(s.enabled);
    EHost->setText(latin1(s.host));
    // A zero or negative stored port shows as 0, the bottom of the spin box range.
    EPort->setValue(s.port > 0 ? s.port : 0);
    EPrefix->setText(latin1(s.prefix));
    EClientId->setText(latin1(s.clientId));
    EUser->setText(latin1(s.user));
    EPasswordFile->setText(latin1(s.passwordFile));
    ECAFile->setText(latin1(s.caFile));
    refreshState();
}

void TPublishForm::showEvent(QShowEvent* event) {
    showSettings(publish_.settings());
    refresh_.start();
    QDialog::showEvent(event);
}

void TPublishForm::hideEvent(QHideEvent* event) {
    refresh_.stop();
    QDialog::hideEvent(event);
}

// Builds the preview from the prefix in the field, not the saved one, with the serial port and
// network address from the setup file, or 0 for both when there is none; a base topic B is shown
// as "B/...   B/status".
void TPublishForm::refreshState() {
    const TSetupFile* setup = program_.SetupFile.get();
    const std::string base =
        baseTopic(fromField(EPrefix), setup ? setup->serial.com : 0, setup ? setup->netAddress : 0);
    LTopics->setText(QString::fromUtf8(base + "/...   " + base + "/status"));
    LState->setText(latin1(publish_.statusText()));
}

bool TPublishForm::BSaveClick() {
    const MqttSettings s = fields();
    // A disabled configuration is accepted even when checkMqttSettings returns a message key, so
    // fields that fail the check can still be stored while publishing is off.
    if (const std::string key = checkMqttSettings(s); s.enabled && !key.empty()) {
        program_.Messages->show("ATTENZIONE", text(key), false);
        return false;
    }
    if (TSetupFile* setup = program_.SetupFile.get()) {
        setup->mqtt = s;
        // A failed save only warns; the settings stay in memory and are still applied below.
        if (!setup->saveMqtt())
            program_.Messages->show("ATTENZIONE", text("MQTT_NOT_SAVED") + ": " + setup->filePath(),
                                    false);
    }
    publish_.apply(s);
    return true;
}

} // namespace kvr::app
