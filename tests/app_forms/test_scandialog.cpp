// The scan of the bus from the port setup dialog, against a fake server that
// the test answers: the panel's exchange is held while the scan has the line,
// the controllers that answer fill the table, CANCEL stops after the request
// on the line, and SAVE ADDRESS makes the chosen address the one in use.

#include "forms_fixture.h"
#include "kvr/app/forms/scandialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <set>

using namespace kvr::app;
using kvr::protocol::DataBlock;
using kvr::test::versionAnswer;

namespace {

class ScanDialogTest : public kvr::test::FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        scan = std::make_unique<TScanForm>(program, server, core->exchange());
        setup->setScanForm(scan.get());
    }
    void TearDown() override {
        scan.reset();
        FormsTest::TearDown();
    }

    TExchange& exchange() { return core->exchange(); }
    template <class T> T* in(QWidget* form, const char* name) { return form->findChild<T*>(name); }
    void click(QWidget* form, const char* name) {
        QTest::mouseClick(in<QPushButton>(form, name), Qt::LeftButton);
    }
    std::string status() { return in<QLabel>(scan.get(), "LStatus")->text().toStdString(); }

    // The panel's exchange polls: its poll is on the line.
    void polling() {
        for (const DataBlock& answer : {kvr::test::ack(), versionAnswer(1)}) {
            exchange().turn();
            server.complete(0, answer);
        }
        exchange().turn();
        ASSERT_EQ(server.issued.back(), "E5");
    }
    // SCAN in the port setup dialog, over the addresses given.
    void pressScan(const char* addresses) {
        setup->show();
        in<QLineEdit>(scan.get(), "LEAddresses")->setText(addresses);
        click(setup.get(), "BScan");
        ASSERT_TRUE(scan->isVisible());
    }
    // Answers the scan's requests as they come (the present addresses with
    // their version, the others not at all) until it ends, or until stopAt
    // requests have been answered; the exchange takes its turns meanwhile.
    void answerScan(const std::set<int>& present, std::size_t stopAt = 1000) {
        std::size_t answered = 0;
        std::size_t seen = server.issued.size();
        for (int i = 0; i < 5000 && scan->scanning() && answered < stopAt; ++i) {
            exchange().turn();
            QTest::qWait(0);
            QCoreApplication::processEvents();
            if (server.issued.size() == seen) continue;
            seen = server.issued.size();
            const std::string& request = server.issued.back();
            ASSERT_EQ(request.rfind("R1 @", 0), 0u) << request;
            const int address = std::stoi(request.substr(4));
            if (present.count(address))
                server.complete(0, versionAnswer(address));
            else
                server.complete(kvr::protocol::ErrTimeoutAnswer);
            ++answered;
        }
    }
    std::vector<std::string> scanRequests() const {
        std::vector<std::string> requests;
        std::copy_if(server.issued.begin(), server.issued.end(), std::back_inserter(requests),
                     [](const std::string& r) { return r.rfind("R1 @", 0) == 0; });
        return requests;
    }
    void waitForEnd() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !scan->scanning(); }, 2000));
    }

    std::unique_ptr<TScanForm> scan;
};

TEST_F(ScanDialogTest, TheScanWaitsForThePollOnTheLineFindsTheControllersAndPollingResumes) {
    polling();
    pressScan("0-20,200");
    for (int i = 0; i < 20; ++i) {
        exchange().turn();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(scanRequests().empty()) << "the panel's poll is still on the line";
    EXPECT_EQ(status(), "ATTESA DELLA FINE DELLA RICHIESTA IN CORSO");
    EXPECT_FALSE(in<QPushButton>(scan.get(), "BExit")->isEnabled());
    server.complete(0, kvr::test::nothing());

    answerScan({3, 17, 200});
    waitForEnd();
    const std::vector<std::string> requests = scanRequests();
    ASSERT_EQ(requests.size(), 22u);
    // One try each, the address checked, the time-out of 9600 8E2.
    EXPECT_EQ(requests.front(), "R1 @0 tries 1 check 1 97ms");
    EXPECT_EQ(requests.back(), "R1 @200 tries 1 check 1 97ms");
    EXPECT_EQ(std::count(server.issued.begin(), server.issued.end(), "E5"), 1)
        << "no poll while the scan had the line";

    EXPECT_EQ(scan->foundAddresses(), (std::vector<int>{3, 17, 200}));
    auto* table = in<QTableWidget>(scan.get(), "TFound");
    ASSERT_EQ(table->rowCount(), 3);
    const char* const row17[] = {"17", "104", "2.3", "1.2", "1.0", "A"};
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(table->item(1, column)->text().toStdString(), row17[column]) << column;
    auto* progress = in<QProgressBar>(scan.get(), "PBScan");
    EXPECT_EQ(progress->value(), 22);
    EXPECT_EQ(progress->text().toStdString(), "22 / 22 - 0 s");
    EXPECT_EQ(status(), "CONTROLLORI TROVATI: 3");
    EXPECT_TRUE(in<QPushButton>(scan.get(), "BExit")->isEnabled());

    const std::size_t issued = server.issued.size();
    exchange().turn();
    ASSERT_EQ(server.issued.size(), issued + 1);
    EXPECT_EQ(server.issued.back(), "F1") << "polling resumes with a resync";
}

TEST_F(ScanDialogTest, CancelStopsOnceTheRequestOnTheLineHasEnded) {
    pressScan("0-207");
    answerScan({1}, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scanRequests().size() == 6; }, 1000))
        << "the sixth on the line";
    click(scan.get(), "BCancel");
    EXPECT_TRUE(scan->scanning());
    EXPECT_EQ(status(), "ANNULLAMENTO, ATTESA DELLA RISPOSTA IN CORSO");
    server.complete(0, versionAnswer(5));
    waitForEnd();
    EXPECT_EQ(scanRequests().size(), 6u);
    EXPECT_EQ(scan->foundAddresses(), (std::vector<int>{1, 5}));
    EXPECT_EQ(status(), "SCANSIONE ANNULLATA - CONTROLLORI TROVATI: 2");
    EXPECT_EQ(in<QProgressBar>(scan.get(), "PBScan")->value(), 6);
    EXPECT_TRUE(scan->isVisible());
    // The address in use (1) was found: its row is chosen.
    EXPECT_TRUE(in<QPushButton>(scan.get(), "BSaveAddress")->isEnabled());

    exchange().turn();
    EXPECT_EQ(server.issued.back(), "F1");
}

// Esc cancels a scan that waits for the panel's request; the panel goes on.
TEST_F(ScanDialogTest, EscWhileWaitingForTheLineCancelsAndSendsNothing) {
    polling();
    pressScan("0-207");
    QTest::keyClick(scan.get(), Qt::Key_Escape);
    EXPECT_FALSE(scan->scanning());
    EXPECT_EQ(status(), "SCANSIONE ANNULLATA");
    server.complete(0, kvr::test::nothing());
    exchange().turn();
    EXPECT_TRUE(scanRequests().empty());
    EXPECT_EQ(server.issued.back(), "E5") << "not held: polling goes on";
    QTest::keyClick(scan.get(), Qt::Key_Escape);
    EXPECT_FALSE(scan->isVisible());
}

TEST_F(ScanDialogTest, AnAddressListThatCannotBeReadSendsNothing) {
    pressScan("3-300");
    EXPECT_FALSE(scan->scanning());
    EXPECT_EQ(status(), "3-300: INDIRIZZO OLTRE 207");
    exchange().turn();
    EXPECT_EQ(server.issued, std::vector<std::string>{"F1"});
}

TEST_F(ScanDialogTest, SaveAddressStoresPAddrHandsItToTheServerAndThePanelResyncsOnIt) {
    panel->PanelTick();
    EXPECT_EQ(child<QLabel>("StAddressInUse")->text().toStdString(), "INDIRIZZO 1");
    pressScan("0-20");
    answerScan({3, 17});
    waitForEnd();
    auto* table = in<QTableWidget>(scan.get(), "TFound");
    EXPECT_FALSE(in<QPushButton>(scan.get(), "BSaveAddress")->isEnabled()) << "no row chosen";
    table->selectRow(1);
    click(scan.get(), "BSaveAddress");
    EXPECT_FALSE(scan->isVisible());
    EXPECT_EQ(program.SetupFile->netAddress, 17);
    EXPECT_NE(read("IN/KVR630UI.ini").find("PAddr=17\r\n"), std::string::npos);
    EXPECT_NE(read("IN/KVR630UI.ini").find("BaudRate=9600\r\n"), std::string::npos);

    // The exchange had resumed at the old address; it starts again on 17,
    // which its first request hands to the server.
    exchange().turn();
    EXPECT_EQ(std::count(server.issued.begin(), server.issued.end(), "A17"), 1);
    server.complete(0, kvr::test::ack());
    exchange().turn();
    ASSERT_EQ(server.issued.back(), "V");
    server.complete(0, versionAnswer(17));
    exchange().turn();
    panel->PanelTick();
    EXPECT_EQ(child<QLabel>("StAddressInUse")->text().toStdString(), "INDIRIZZO 17");
    EXPECT_EQ(child<QLabel>("StNetAddress")->text().toStdString(), "17");

    // The address in use chosen again changes nothing.
    ASSERT_EQ(server.issued.back(), "E5");
    server.complete(0, kvr::test::nothing());
    pressScan("17");
    EXPECT_EQ(in<QLabel>(scan.get(), "LAddressInUse")->text().toStdString(),
              "INDIRIZZO IN USO: 17");
    answerScan({17});
    waitForEnd();
    const std::size_t issued = server.issued.size();
    click(scan.get(), "BSaveAddress");
    EXPECT_FALSE(scan->isVisible());
    EXPECT_EQ(server.issued.size(), issued);
}

// Tab goes down the boxes, to the adapter and the gateway beside them, then
// along the buttons; in the scan dialog from the field down to the buttons.
TEST_F(ScanDialogTest, TabFollowsTheLayoutOfBothDialogs) {
    auto chain = [](QWidget* form, const char* first) {
        std::vector<std::string> names;
        QWidget* start = form->findChild<QWidget*>(first);
        QWidget* w = start;
        do {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->window() == form &&
                w != form)
                names.push_back(w->objectName().toStdString());
            w = w->nextInFocusChain();
        } while (w != start && names.size() < 30);
        return names;
    };
    EXPECT_EQ(chain(setup.get(), "CBPort"),
              (std::vector<std::string>{"CBPort", "CBBaudRate", "CBParity", "CBByteSize",
                                        "CBStopBits", "CBDevice", "EGatewayHost", "EGatewayPort",
                                        "CBGatewayKind", "BSave", "BExit", "BMonitor", "BScan"}));
    EXPECT_EQ(chain(scan.get(), "LEAddresses"),
              (std::vector<std::string>{"LEAddresses", "BStart", "TFound", "BExit"}))
        << "idle, nothing chosen: SAVE ADDRESS and CANCEL are disabled";
}

} // namespace
