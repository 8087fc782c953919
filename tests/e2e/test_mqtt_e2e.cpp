// Publishing to an MQTT broker: the program without a display against the
// simulator, with Debian's mosquitto started on the loopback as the broker.

#include "broker.h"
#include "e2e_support.h"
#include "kvr/app/core/csvrow.h"
#include "kvr/app/core/trendsampler.h"
#include "kvr/app/publish/messages.h"
#include "kvr/app/sinks.h"
#include "kvr/app/uifile.h"
#include "program_series.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kvr;
using namespace kvr::app;
using namespace std::chrono_literals;

namespace {

using e2e::programSeries;

const std::string Base = "kvr630/COM1/1";

// The simulator's values, as its state file holds them (it does not drift here).
std::map<std::pair<char, int>, int> simulatorValues(const e2e::ProgramDir& program) {
    std::map<std::pair<char, int>, int> values;
    std::istringstream in(simdriver::readFile(program.file(e2e::ProgramDir::stateFile())));
    char type;
    int address, value;
    while (in >> type >> address >> value)
        values[{type, address}] = value;
    return values;
}

std::string logText(const e2e::ProgramDir& program) {
    std::string jot;
    for (const auto& entry : std::filesystem::directory_iterator(program.file("LOG")))
        jot += simdriver::readFile(entry.path().string());
    return jot;
}

std::size_t requestsSeen(const e2e::ProgramDir& program) {
    const std::string trace = simdriver::readFile(program.file("sim.err"));
    std::size_t count = 0;
    for (auto at = trace.find(" RX "); at != std::string::npos; at = trace.find(" RX ", at + 1))
        ++count;
    return count;
}

bool has(const std::vector<e2e::Received>& all, const std::string& topic,
         const std::string& payload) {
    for (const auto& r : all)
        if (r.topic == topic && r.payload == payload) return true;
    return false;
}

std::size_t documents(const std::vector<e2e::Received>& all) {
    return e2e::onTopic(all, Base).size();
}

// Documents of samples taken while the line was up.
std::size_t upDocuments(const std::vector<e2e::Received>& all) {
    std::size_t count = 0;
    for (const auto& r : e2e::onTopic(all, Base))
        count += r.payload.find("\"line\":\"up\"") != std::string::npos;
    return count;
}

class Publishing : public ::testing::Test {
  protected:
    // The setup file's section: this broker, the user and the password file.
    void configure(const e2e::Broker& broker, const std::string& password = e2e::Broker::Password,
                   mode_t mode = 0600, const std::string& extra = "") {
        const std::string pw = program().file("IN/mqtt.pw");
        std::ofstream(pw) << password << "\n";
        ::chmod(pw.c_str(), mode);
        std::ofstream(program().file("IN/KVR630UI.ini"), std::ios::app)
            << "\r\n[MQTT]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=" << broker.port()
            << "\r\nUser=kvr\r\nPasswordFile=IN/mqtt.pw\r\n"
            << extra;
    }
    std::unique_ptr<e2e::Broker> startBroker(bool tls = false) {
        return std::make_unique<e2e::Broker>(tls);
    }
    void waitForRequests(std::size_t count) {
        for (int i = 0; i < 300 && requestsSeen(program()) < count; ++i)
            std::this_thread::sleep_for(50ms);
    }

    // The program, started and stopped; one that an assertion leaves running
    // is killed at the test's end.
    pid_t start(const std::vector<std::string>& args) {
        const pid_t pid = program().start(args);
        running_.push_back(pid);
        return pid;
    }
    e2e::ProgramRun stop(pid_t pid, int signal) {
        std::erase(running_, pid);
        return program().stop(pid, signal);
    }
    void TearDown() override {
        for (const pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    e2e::ProgramDir& program() { return *dir_; }
    void freshProgram() { dir_ = std::make_unique<e2e::ProgramDir>(); }

  private:
    std::vector<pid_t> running_;
    std::unique_ptr<e2e::ProgramDir> dir_ = std::make_unique<e2e::ProgramDir>();
};

} // namespace

// The values as the panel shows them, a document a second, "online" while the
// program runs and "offline" once SIGTERM has ended it; the password appears
// nowhere the program writes.
TEST_F(Publishing, TopicsAndPayloadsOfTheSimulatorsValues) {
    program().startSimulator();
    auto broker = startBroker();
    configure(*broker);
    e2e::Subscriber live(*broker, "kvr630/#");
    ASSERT_TRUE(live.ready());
    const pid_t pid = start({});
    ASSERT_TRUE(live.waitFor([](const auto& all) { return upDocuments(all) >= 3; }, 30s));
    const e2e::ProgramRun run = stop(pid, SIGTERM);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(
        live.waitFor([](const auto& all) { return has(all, Base + "/status", "offline"); }, 5s));

    const std::vector<e2e::Received> all = live.received();
    const auto status = e2e::onTopic(all, Base + "/status");
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status.front().payload, "online");
    EXPECT_EQ(status.back().payload, "offline");

    const auto values = simulatorValues(program());
    const std::vector<SeriesInfo> series = programSeries(program());
    ASSERT_EQ(series.size(), 12u);
    std::string lastDocument;
    for (const auto& r : e2e::onTopic(all, Base))
        if (r.payload.find("\"line\":\"up\"") != std::string::npos) lastDocument = r.payload;
    for (const SeriesInfo& s : series) {
        const std::string expected = csvValue(
            displayValue(static_cast<std::int16_t>(values.at({s.type, s.address})), s.decimals),
            s.decimals);
        const std::string topic = Base + "/" + topicLevel(s.name);
        EXPECT_TRUE(has(all, topic, expected)) << topic << " = " << expected;
        EXPECT_NE(lastDocument.find(jsonString(s.name) + ":{\"value\":" + expected +
                                    ",\"units\":" + jsonString(s.units) + "}"),
                  std::string::npos)
            << s.name << " in " << lastDocument;
    }
    EXPECT_FALSE(e2e::onTopic(all, Base + "/Temp._mandata").empty()) << "blanks become _";
    EXPECT_EQ(lastDocument.rfind("{\"time\":\"", 0), 0u) << lastDocument;

    EXPECT_NE(run.err.find("MQTT: CONNESSO A 127.0.0.1:" + std::to_string(broker->port())),
              std::string::npos)
        << run.err;
    const std::string jot = logText(program());
    EXPECT_NE(jot.find("MQTT CONNECTED 127.0.0.1"), std::string::npos);
    EXPECT_NE(jot.find("MQTT DISCONNECTED 127.0.0.1:" + std::to_string(broker->port()) +
                       ", OFFLINE PUBLISHED"),
              std::string::npos);
    EXPECT_LT(jot.find("MQTT DISCONNECTED"), jot.find("PROTOCOL END")) << "before the line closes";
    for (const std::string& text :
         {jot, run.err, run.out, simdriver::readFile(program().file("IN/KVR630UI.ini"))})
        EXPECT_EQ(text.find(e2e::Broker::Password), std::string::npos);
}

// A subscriber that comes later gets the status and every value, retained;
// the document is not kept.
TEST_F(Publishing, ALateSubscriberGetsTheRetainedValues) {
    program().startSimulator();
    auto broker = startBroker();
    configure(*broker);
    const pid_t pid = start({});
    {
        e2e::Subscriber first(*broker, Base + "/#");
        ASSERT_TRUE(first.waitFor([](const auto& all) { return upDocuments(all) >= 2; }, 30s))
            << "the values are there";
    }
    e2e::Subscriber late(*broker, "kvr630/#");
    const std::size_t count = programSeries(program()).size() + 1;
    ASSERT_TRUE(late.waitFor(
        [count](const auto& all) {
            std::size_t retained = 0;
            for (const auto& r : all)
                retained += r.retained;
            return retained >= count;
        },
        10s));
    for (const auto& r : late.received()) {
        if (!r.retained) continue;
        EXPECT_NE(r.topic, Base) << "the document is not retained";
        if (r.topic == Base + "/status") {
            EXPECT_EQ(r.payload, "online");
        }
    }
    EXPECT_FALSE(e2e::onTopic(late.received(), Base + "/Press._impianto").empty());
    EXPECT_EQ(stop(pid, SIGTERM).exitCode, 0);
    e2e::Subscriber after(*broker, Base + "/status");
    EXPECT_TRUE(
        after.waitFor([](const auto& all) { return has(all, Base + "/status", "offline"); }, 5s));
}

// Killed, the program cannot say goodbye: the broker publishes its will.
TEST_F(Publishing, SigkillLeavesOfflineByTheWill) {
    program().startSimulator();
    auto broker = startBroker();
    configure(*broker);
    e2e::Subscriber live(*broker, Base + "/status");
    const pid_t pid = start({});
    ASSERT_TRUE(
        live.waitFor([](const auto& all) { return has(all, Base + "/status", "online"); }, 30s));
    stop(pid, SIGKILL);
    EXPECT_TRUE(
        live.waitFor([](const auto& all) { return has(all, Base + "/status", "offline"); }, 10s));
}

// The broker stopped while the program polls: the polling keeps its pace,
// the status line and the log say the broker is down, and publishing resumes
// once it is back.
TEST_F(Publishing, ABrokerThatGoesAwayNeitherSlowsThePollingNorStaysLost) {
    // Paced as a real line, so that the rate is the line's and not the machine's.
    program().startSimulator({"--baud", "9600"});
    auto broker = startBroker();
    configure(*broker);
    const pid_t pid = start({});
    {
        e2e::Subscriber first(*broker, Base);
        ASSERT_TRUE(first.waitFor([](const auto& all) { return documents(all) >= 2; }, 30s));
    }
    const auto window = 5s;
    std::size_t before = requestsSeen(program());
    std::this_thread::sleep_for(window);
    const std::size_t withBroker = requestsSeen(program()) - before;

    broker->stop();
    std::this_thread::sleep_for(1s);
    before = requestsSeen(program());
    std::this_thread::sleep_for(window);
    const std::size_t withoutBroker = requestsSeen(program()) - before;
    // A publisher that waited for the broker would stall the polling; the
    // wide margin is for a busy machine (the cost of publishing is measured
    // by bench/app/mqtt).
    EXPECT_GE(withoutBroker * 2, withBroker) << withBroker << " then " << withoutBroker;

    broker->start();
    e2e::Subscriber again(*broker, "kvr630/#");
    EXPECT_TRUE(again.waitFor(
        [](const auto& all) { return has(all, Base + "/status", "online") && documents(all) >= 2; },
        40s))
        << "the pause between tries is 30 s at most";
    const e2e::ProgramRun run = stop(pid, SIGTERM);
    EXPECT_EQ(run.exitCode, 0);
    const std::string port = std::to_string(broker->port());
    const auto down = run.err.find("MQTT: BROKER NON RAGGIUNGIBILE 127.0.0.1:" + port);
    EXPECT_NE(down, std::string::npos) << run.err;
    EXPECT_NE(run.err.find("MQTT: CONNESSO A 127.0.0.1:" + port, down), std::string::npos)
        << run.err;
    const std::string jot = logText(program());
    EXPECT_NE(jot.find("MQTT BROKER DOWN 127.0.0.1:" + port), std::string::npos);
    EXPECT_NE(jot.find("NEXT TRY IN 1 s"), std::string::npos);
}

// Publishing that cannot start, or a broker that refuses it, is told once;
// the polling goes on and the program ends as usual.
TEST_F(Publishing, AWrongPasswordOrAnOpenPasswordFileIsToldAndThePollingGoesOn) {
    const struct {
        const char* password;
        mode_t mode;
        const char* told;
    } cases[] = {
        {"wrong", 0600, "MQTT: CONNESSIONE RIFIUTATA DAL BROKER 127.0.0.1:"},
        {e2e::Broker::Password, 0644,
         "MQTT: PUBBLICAZIONE SPENTA: FILE DELLA PASSWORD ACCESSIBILE AD ALTRI UTENTI (chmod 600)"},
    };
    for (const auto& c : cases) {
        freshProgram();
        program().startSimulator();
        auto broker = startBroker();
        configure(*broker, c.password, c.mode);
        e2e::Subscriber live(*broker, "kvr630/#");
        const pid_t pid = start({});
        waitForRequests(20);
        std::this_thread::sleep_for(3s);
        const std::size_t seen = requestsSeen(program());
        std::this_thread::sleep_for(1s);
        EXPECT_GT(requestsSeen(program()), seen) << "the polling goes on";
        const e2e::ProgramRun run = stop(pid, SIGTERM);
        EXPECT_EQ(run.exitCode, 0);
        const auto at = run.err.find(c.told);
        EXPECT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(c.told, at + 1), std::string::npos) << "told once: " << run.err;
        EXPECT_TRUE(live.received().empty());
    }
}

// Over TLS the broker's certificate is checked against the CA file: the
// right CA connects, another one does not.
TEST_F(Publishing, OverTlsTheBrokersCertificateIsVerified) {
    auto broker = startBroker(true);
    const struct {
        std::string ca;
        bool connects;
    } cases[] = {{broker->caFile(), true}, {broker->otherCaFile(), false}};
    for (const auto& c : cases) {
        program().startSimulator();
        configure(*broker, e2e::Broker::Password, 0600, "CAFile=" + c.ca + "\r\n");
        e2e::Subscriber live(*broker, Base + "/status");
        ASSERT_TRUE(live.ready());
        const pid_t pid = start({});
        const bool online =
            live.waitFor([](const auto& all) { return has(all, Base + "/status", "online"); }, 15s);
        const e2e::ProgramRun run = stop(pid, SIGTERM);
        EXPECT_EQ(online, c.connects) << run.err;
        if (!c.connects) {
            const std::string told = "MQTT: CERTIFICATO DEL BROKER NON ATTENDIBILE 127.0.0.1:" +
                                     std::to_string(broker->port()) +
                                     " (certificate verify failed)\n";
            EXPECT_NE(run.err.find(told), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("NON RAGGIUNGIBILE"), std::string::npos) << run.err;
            EXPECT_NE(logText(program()).find("MQTT CERTIFICATE NOT TRUSTED 127.0.0.1:"),
                      std::string::npos);
        }
        freshProgram();
    }
}

// /M names the broker for one run; a port that cannot be one ends the start.
TEST_F(Publishing, SlashMNamesTheBrokerAndABadPortEndsTheStart) {
    program().startSimulator();
    auto broker = startBroker();
    configure(*broker);
    // The file's broker is elsewhere: /M wins.
    std::ofstream(program().file("IN/KVR630UI.ini"), std::ios::app) << "Port=1\r\n";
    e2e::Subscriber live(*broker, Base + "/status");
    const pid_t pid = start({"/M127.0.0.1:" + std::to_string(broker->port())});
    EXPECT_TRUE(
        live.waitFor([](const auto& all) { return has(all, Base + "/status", "online"); }, 30s));
    EXPECT_EQ(stop(pid, SIGTERM).exitCode, 0);

    const e2e::ProgramRun bad = program().run({"/M127.0.0.1:70000", "/Rread.cfg", "/X"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("/M127.0.0.1:70000: PORTA NON VALIDA (1..65535)"), std::string::npos)
        << bad.err;
}

// The documents of a topic, in the order received.
std::vector<std::string> documentsOn(const std::vector<e2e::Received>& all,
                                     const std::string& base) {
    std::vector<std::string> out;
    for (const auto& r : e2e::onTopic(all, base))
        out.push_back(r.payload);
    return out;
}

std::string causeOf(const std::string& document) {
    const std::string key = "\"cause\":\"";
    const auto at = document.find(key);
    if (at == std::string::npos) return {};
    return document.substr(at + key.size(), document.find('"', at + key.size()) - at - key.size());
}

// Before the line's first result only "online" goes out: no line that is
// "down" and no empty values at the start of every run. The first document
// then says what the line gave: values, what the request ended with, or the
// port's own cause (the gateway's refusal, a device that is not there). A
// prefix with empty levels loses them.
TEST_F(Publishing, BeforeTheLinesFirstResultNothingOfItIsPublished) {
    const int gateway = e2e::freePort(); // nothing listens there
    const struct {
        const char* what;
        std::function<void(e2e::ProgramDir&)> line;
        std::string cause; // empty: the line is up
    } cases[] = {
        {"a controller", [](e2e::ProgramDir& p) { p.startSimulator(); }, ""},
        {"a silent controller",
         [](e2e::ProgramDir& p) {
             p.startSimulator({"--fault", "silence:rate=1"});
         },
         "T.O. WAITING ANSWER"},
        {"no device",
         [](e2e::ProgramDir& p) {
             std::filesystem::create_directories(p.file("dev"));
             std::filesystem::create_symlink(p.file("nowhere"), p.file("dev/COM1"));
         },
         "COM1: DISPOSITIVO NON PRESENTE"},
        {"a gateway that refuses",
         [gateway](e2e::ProgramDir& p) {
             std::filesystem::create_directories(p.file("dev"));
             std::filesystem::create_symlink("tcp://127.0.0.1:" + std::to_string(gateway),
                                             p.file("dev/COM1"));
         },
         "COM1: IL GATEWAY RIFIUTA LA CONNESSIONE 127.0.0.1:" + std::to_string(gateway)},
    };
    const std::string base = "plant/hall2/COM1/1";
    for (const auto& c : cases) {
        freshProgram();
        c.line(program());
        auto broker = startBroker();
        configure(*broker, e2e::Broker::Password, 0600, "Prefix=/plant//hall2/\r\n");
        e2e::Subscriber live(*broker, "#");
        ASSERT_TRUE(live.ready());
        const pid_t pid = start({});
        ASSERT_TRUE(
            live.waitFor([&](const auto& all) { return documentsOn(all, base).size() >= 2; }, 30s))
            << c.what;
        EXPECT_EQ(stop(pid, SIGTERM).exitCode, 0) << c.what;
        const std::vector<e2e::Received> all = live.received();
        const std::vector<std::string> docs = documentsOn(all, base);
        const bool up = c.cause.empty();
        EXPECT_NE(docs.front().find(up ? "\"line\":\"up\"" : "\"line\":\"down\""),
                  std::string::npos)
            << c.what << ": " << docs.front();
        EXPECT_EQ(causeOf(docs.front()).rfind(c.cause, 0), 0u) << c.what << ": " << docs.front();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front().topic, base + "/status") << c.what;
        EXPECT_EQ(all.front().payload, "online") << c.what;
        // Up from the first document on: no value went out empty before it.
        for (const auto& r : all) {
            if (!up || r.topic == base) break;
            if (r.topic == base + "/status") continue;
            EXPECT_FALSE(r.payload.empty()) << c.what << ": " << r.topic << " empty first";
        }
    }
}

// A controller that falls silent: its last values are withdrawn once its
// last answer is older than the staleness limit, while its tries still run,
// and told as no recent answer; a limit of ten minutes (the setup file's)
// keeps them until the tries have failed. The values come back with it.
TEST_F(Publishing, ASilentControllersValuesAreWithdrawnAfterTheStalenessLimit) {
    const struct {
        const char* setting;
        const char* firstCause;
    } cases[] = {
        {"", "NESSUNA RISPOSTA RECENTE DAL CONTROLLORE"},
        {"\r\n[SAMPLES]\r\nStaleAfterMs=600000\r\n", "T.O. WAITING ANSWER"},
    };
    for (const auto& c : cases) {
        freshProgram();
        program().startSimulator();
        auto broker = startBroker();
        configure(*broker);
        std::ofstream(program().file("IN/KVR630UI.ini"), std::ios::app) << c.setting;
        e2e::Subscriber live(*broker, Base + "/#");
        const pid_t pid = start({});
        ASSERT_TRUE(live.waitFor([](const auto& all) { return upDocuments(all) >= 2; }, 30s));
        const std::size_t before = live.received().size();
        const pid_t simulator = program().simulator().pid();
        ::kill(simulator, SIGSTOP);
        const auto downAfter = [before](const std::vector<e2e::Received>& all) {
            for (std::size_t i = before; i < all.size(); ++i)
                if (all[i].topic == Base &&
                    all[i].payload.find("\"line\":\"down\"") != std::string::npos)
                    return all[i].payload;
            return std::string();
        };
        const bool down =
            live.waitFor([&](const auto& all) { return !downAfter(all).empty(); }, 20s);
        ::kill(simulator, SIGCONT);
        ASSERT_TRUE(down) << c.setting;
        const std::string document = downAfter(live.received());
        EXPECT_EQ(causeOf(document), c.firstCause) << document;
        EXPECT_NE(document.find("{\"value\":null,"), std::string::npos) << document;
        EXPECT_TRUE(live.waitFor(
            [](const auto& all) { return has(all, Base + "/Temp._mandata", ""); }, 10s))
            << "withdrawn: a retained empty value";
        EXPECT_TRUE(live.waitFor(
            [&](const auto& all) {
                const auto docs = documentsOn(all, Base);
                return docs.back().find("\"line\":\"up\"") != std::string::npos;
            },
            30s))
            << "back";
        EXPECT_EQ(stop(pid, SIGTERM).exitCode, 0);
    }
}
