#pragma once

// The publishing dialog: the broker, the topics' prefix, the client id, the
// user, the password file and the CA file of publishing the measurements to
// an MQTT broker, and whether it is on. SAVE checks them, writes the section
// "MQTT" of the setup file (the password file's path, never a password) and
// starts publishing anew with them; CANCEL leaves everything as it was. Below
// the fields, the topics and the state of the connection. Every showing
// starts from the settings in use.
//
// Threads: GUI thread only.

#include "kvr/app/mqttsettings.h"

#include <QDialog>
#include <QTimer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace kvr::app {

struct ProgramObjects;
class PublishRun;

class TPublishForm : public QDialog {
  public:
    TPublishForm(ProgramObjects& program, PublishRun& publish);

    // The settings the fields show.
    MqttSettings fields() const;
    void showSettings(const MqttSettings& settings);
    // SAVE: false when a setting cannot be used (told in a box, nothing saved).
    bool BSaveClick();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QLineEdit* addLine(const char* name, const char* key, int row);
    void refreshState();

    ProgramObjects& program_;
    PublishRun& publish_;
    QCheckBox* CBEnabled;
    QLineEdit* EHost;
    QSpinBox* EPort;
    QLineEdit* EPrefix;
    QLineEdit* EClientId;
    QLineEdit* EUser;
    QLineEdit* EPasswordFile;
    QLineEdit* ECAFile;
    QLabel* LTopics;
    QLabel* LState;
    QTimer refresh_;
};

} // namespace kvr::app
