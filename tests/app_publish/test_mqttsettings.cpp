// The section "MQTT" of the setup file, /M, and the password file.

#include "kvr/app/mqttsettings.h"
#include "support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kvr::app;

// Uses the program-folder fixture for dir and write.
class MqttSettingsFile : public kvr::test::ProgramDirTest {};

TEST_F(MqttSettingsFile, AFileWithoutTheSectionGivesTheDefaults) {
    write("IN/KVR630UI.ini", "[SERPORT]\r\nCom=1\r\n");
    const MqttSettings s = readMqttSettings(kvr::IniFile(dir + "IN/KVR630UI.ini"));
    // With no MQTT section, every field keeps its default; the default port resolves to 1883.
    EXPECT_EQ(s, MqttSettings{});
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.prefix, "kvr630");
    EXPECT_EQ(s.effectivePort(), 1883);
}

TEST_F(MqttSettingsFile, SavesTheSectionAndReadsItBackLeavingTheOtherKeys) {
    write("IN/KVR630UI.ini", "[SERPORT]\r\nCom=1\r\n");
    kvr::IniFile ini(dir + "IN/KVR630UI.ini");
    MqttSettings s;
    s.enabled = true;
    s.host = "127.0.0.1";
    s.port = 18830;
    s.prefix = "plant/line2";
    s.clientId = "bench-1";
    s.user = "kvr";
    s.passwordFile = "IN/mqtt.pw";
    s.caFile = "/etc/ssl/ca.pem";
    // The section is written through the same IniFile object that is read back, and the SERPORT
    // key still holds.
    ASSERT_TRUE(saveMqttSettings(ini, s));
    EXPECT_EQ(readMqttSettings(ini), s);
    EXPECT_EQ(ini.readString("SERPORT", "Com", ""), "1");
}

TEST_F(MqttSettingsFile, ReadsKeysInAnyLetterCase) {
    // The section and key names are matched regardless of letter case.
    write("IN/KVR630UI.ini",
          "[mqtt]\r\nenabled=1\r\nHOST=broker\r\nport=8884\r\ncafile=ca.pem\r\n");
    const MqttSettings s = readMqttSettings(kvr::IniFile(dir + "IN/KVR630UI.ini"));
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.host, "broker");
    EXPECT_EQ(s.effectivePort(), 8884);
    // Setting a CA file is enough for tls() to be true.
    EXPECT_TRUE(s.tls());
}

TEST(MqttSettingsCheck, RefusesWhatCannotBeUsed) {
    const struct {
        const char* host;
        int port;
        const char* prefix;
        const char* problem;
    } cases[] = {
        {"127.0.0.1", 0, "kvr630", ""},
        {"", 0, "kvr630", "MQTT_NO_HOST"},
        {"h", -1, "kvr630", "MQTT_BAD_PORT"},
        {"h", 0, "", "MQTT_BAD_PREFIX"},
        {"h", 0, "a/+/b", "MQTT_BAD_PREFIX"},
        {"h", 0, "a/#", "MQTT_BAD_PREFIX"},
        {"h", 1, "a/b c", ""},
        {"h", 0, "/", "MQTT_BAD_PREFIX"},
        {"h", 0, "//", "MQTT_BAD_PREFIX"},
        {"h", 0, "plant/", ""}, // cleaned when the topics are made
    };
    for (const auto& c : cases) {
        MqttSettings s;
        s.host = c.host;
        s.port = c.port;
        s.prefix = c.prefix;
        EXPECT_EQ(checkMqttSettings(s), c.problem) << c.host << " " << c.port << " " << c.prefix;
    }
}

TEST(PublishTarget, HostAndOptionalPort) {
    const struct {
        const char* target;
        const char* problem;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1", "", "127.0.0.1", 0},
        {"127.0.0.1:1884", "", "127.0.0.1", 1884},
        {"broker.local:65535", "", "broker.local", 65535},
        {"[::1]:1884", "", "::1", 1884},
        {"::1", "", "::1", 0},
        {"127.0.0.1:", "MQTT_BAD_PORT", "", 0},
        {"127.0.0.1:0", "MQTT_BAD_PORT", "", 0},
        {"127.0.0.1:65536", "MQTT_BAD_PORT", "", 0},
        {"127.0.0.1:18x", "MQTT_BAD_PORT", "", 0},
        {"127.0.0.1:-5", "MQTT_BAD_PORT", "", 0},
        {"", "MQTT_NO_HOST", "", 0},
        {":1883", "MQTT_NO_HOST", "", 0},
    };
    for (const auto& c : cases) {
        MqttSettings s;
        s.prefix = "site";
        EXPECT_EQ(applyPublishTarget(c.target, s), c.problem) << c.target;
        // After a refusal the settings are not checked further.
        if (*c.problem) continue;
        EXPECT_TRUE(s.enabled) << c.target;
        EXPECT_EQ(s.host, c.host);
        EXPECT_EQ(s.port, c.port);
        // On success only enabled, host and port change.
        EXPECT_EQ(s.prefix, "site") << "the rest of the settings stays";
    }
}

TEST_F(MqttSettingsFile, APasswordFileOnlyItsOwnerMayReadGivesItsFirstLine) {
    const struct {
        mode_t mode;
        bool taken;
        const char* problem;
    } cases[] = {
        {0600, true, ""},
        {0400, true, ""},
        {0640, false, "MQTT_PASSWORD_OPEN"},
        {0604, false, "MQTT_PASSWORD_OPEN"},
        {0620, false, "MQTT_PASSWORD_OPEN"},
    };
    for (const auto& c : cases) {
        write("IN/mqtt.pw", "s3cret pass\r\nsecond line\r\n");
        ASSERT_EQ(::chmod((dir + "IN/mqtt.pw").c_str(), c.mode), 0);
        std::string password, problem, reason;
        // The password is the file's first line, without its CR LF.
        EXPECT_EQ(readPasswordFile(dir + "IN/mqtt.pw", password, problem, reason), c.taken);
        // The problem is only compared when the file is refused.
        EXPECT_EQ(c.taken ? std::string() : problem, c.problem) << std::oct << c.mode;
        EXPECT_EQ(password, c.taken ? "s3cret pass" : "");
    }
}

TEST_F(MqttSettingsFile, AMissingFileOrAFolderIsUnreadable) {
    std::string password, problem, reason;
    EXPECT_FALSE(readPasswordFile(dir + "IN/none.pw", password, problem, reason));
    EXPECT_EQ(problem, "MQTT_PASSWORD_UNREADABLE");
    // The reason is the system's text for the failed open.
    EXPECT_EQ(reason, "No such file or directory");
    // A folder cannot be read as a password file either.
    EXPECT_FALSE(readPasswordFile(dir + "IN", password, problem, reason));
    EXPECT_EQ(problem, "MQTT_PASSWORD_UNREADABLE");
}
