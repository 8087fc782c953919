// The publishing dialog, reached from the user panel: SAVE writes the
// section "MQTT" of the setup file and starts publishing with it; settings
// that cannot be used are refused in a box, and publishing that cannot start
// stays on the panel's status line.

#include "forms_fixture.h"
#include "kvr/app/forms/publishsetup.h"
#include "kvr/app/shell/publishrun.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <sstream>
#include <sys/stat.h>

using namespace kvr::app;

// A PublishRun over the program writes what it has to tell into told. The form edits the run's
// settings. The panel gets the form, which its BMqtt button opens, and a callback whose status
// text PanelTick puts on the status line.
class PublishDialog : public kvr::test::FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        run = std::make_unique<PublishRun>(program, *core, &told);
        form = std::make_unique<TPublishForm>(program, *run);
        panel->setPublishing(form.get(), [this] { return run->statusText(); });
    }
    void TearDown() override {
        // The form, built over *run, is destroyed before the run.
        form.reset();
        run.reset();
        FormsTest::TearDown();
    }
    // Host, port and user are the same in every test. Only the switch, the prefix and the password
    // file path vary.
    void fill(bool enabled, const char* prefix, const char* passwordFile) {
        form->findChild<QCheckBox*>("CBEnabled")->setChecked(enabled);
        form->findChild<QLineEdit*>("EHost")->setText("127.0.0.1");
        form->findChild<QSpinBox*>("EPort")->setValue(18830);
        form->findChild<QLineEdit*>("EPrefix")->setText(prefix);
        form->findChild<QLineEdit*>("EUser")->setText("kvr");
        form->findChild<QLineEdit*>("EPasswordFile")->setText(passwordFile);
    }

    std::ostringstream told;
    std::unique_ptr<PublishRun> run;
    std::unique_ptr<TPublishForm> form;
};

TEST_F(PublishDialog, OpensFromThePanelAndSavesTheSectionWithThePasswordFilesPathOnly) {
    QTest::mouseClick(child<QPushButton>("BMqtt"), Qt::LeftButton);
    ASSERT_TRUE(form->isVisible());
    // Publishing is switched off, and the prefix has a slash and a space. The password file is
    // saved as the path typed, relative and not read.
    fill(false, "plant/hall 2", "IN/mqtt.pw");
    QTest::mouseClick(form->findChild<QPushButton*>("BSave"), Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(messages.boxes.empty());

    const MqttSettings saved = readMqttSettings(kvr::IniFile(dir + "IN/KVR630UI.ini"));
    EXPECT_FALSE(saved.enabled);
    EXPECT_EQ(saved.host, "127.0.0.1");
    EXPECT_EQ(saved.port, 18830);
    EXPECT_EQ(saved.prefix, "plant/hall 2");
    EXPECT_EQ(saved.passwordFile, "IN/mqtt.pw");
    EXPECT_EQ(program.SetupFile->mqtt, saved);
    EXPECT_EQ(run->settings(), saved);
    // Saving the MQTT section leaves the SERPORT section in place.
    EXPECT_NE(read("IN/KVR630UI.ini").find("[SERPORT]\r\nPort=1"), std::string::npos);

    form->show();
    EXPECT_EQ(form->fields(), saved) << "a later showing starts from the settings in use";
    EXPECT_EQ(form->findChild<QLabel*>("LTopics")->text(),
              "plant/hall 2/COM1/1/...   plant/hall 2/COM1/1/status");
}

TEST_F(PublishDialog, RefusesWhatCannotBeUsedAndTellsAnOpenPasswordFile) {
    // The prefix holds #, so SAVE returns false with one box and no MQTT section is written.
    fill(true, "plant/#", "");
    EXPECT_FALSE(form->BSaveClick());
    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].text, "PREFISSO NON VALIDO (VUOTO, + O #)");
    EXPECT_EQ(read("IN/KVR630UI.ini").find("[MQTT]"), std::string::npos) << "nothing saved";

    write("IN/mqtt.pw", "secret\n");
    ::chmod((dir + "IN/mqtt.pw").c_str(), 0644);
    fill(true, "plant", "IN/mqtt.pw");
    EXPECT_TRUE(form->BSaveClick());
    const std::string told = "MQTT: PUBBLICAZIONE SPENTA: FILE DELLA PASSWORD ACCESSIBILE AD "
                             "ALTRI UTENTI (chmod 600): " +
                             dir + "IN/mqtt.pw";
    ASSERT_EQ(messages.boxes.size(), 2u);
    EXPECT_EQ(messages.boxes[1].text, told);
    EXPECT_EQ(run->statusText(), told);
    panel->PanelTick();
    EXPECT_EQ(child<PanelBar>("SBMonitor")->text(2), QString::fromLatin1(told.c_str()))
        << "the panel's status line";
    EXPECT_EQ(run->publisher().state(), TPublisher::State::Off);
    EXPECT_TRUE(readMqttSettings(kvr::IniFile(dir + "IN/KVR630UI.ini")).enabled);
}
