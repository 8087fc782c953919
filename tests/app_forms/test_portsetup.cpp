// The port setup dialog: the items it shows for the stored settings, what
// SAVE and EXIT do with them, where the chosen COM number leads and the
// binding of a COM number to a device of the catalogue.

#include "kvr/app/forms/portsetup.h"
#include "kvr/app/shell/program.h"
#include "ptylink.h"
#include "support.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

using namespace kvr::app;

namespace {

// The stored settings every test starts from: COM1 at 9600 with parity E, 8 data bits and 2 stop
// bits. They are read back as port(1, 9600, 2, 8, 2), the value that ExitAfterChanges and the
// failed binding expect to find unchanged.
constexpr const char* StoredIni = "[SERPORT]\r\nPort=1\r\nCom=1\r\nBaudRate=9600\r\nParity=E\r\n"
                                  "ByteSize=8\r\nStopBits=2\r\nPAddr=1\r\n";

// Builds the TSPort the tests compare against, with the port field always 1. The narrowing casts
// are harmless for the values passed here: COM numbers up to 8 and rates up to 19200.
TSPort port(int com, int baud, int parity, int byteSize, int stopBits) {
    TSPort p;
    p.port = 1;
    p.com = static_cast<std::uint8_t>(com);
    p.baudRate = static_cast<std::uint16_t>(baud);
    p.parity = static_cast<std::uint8_t>(parity);
    p.byteSize = static_cast<std::uint8_t>(byteSize);
    p.stopBits = static_cast<std::uint8_t>(stopBits);
    return p;
}

// Each test gets a program folder holding the stored ini file and a TSetupForm over it. The form's
// hand-over callback only records each TSPort in calls, and the device catalogue is a
// FixedCatalogue whose list the test sets.
class SetupTest : public kvr::test::ProgramDirTest {
  protected:
    void SetUp() override {
        ProgramDirTest::SetUp();
        ::unsetenv("LINEDRV_DEVICE_DIR");
        write("IN/KVR630UI.ini", StoredIni);
        program.ProgramDir = dir;
        program.Messages = &messages;
        program.AppStrings = std::make_unique<TAppStrings>(dir, AppStringsFileName);
        program.SetupFile =
            std::make_unique<TSetupFile>(*program.AppStrings, messages, dir, SetupFileName);
        // Read before the form is built, so stored() already holds the file's values when a test
        // first shows the dialog.
        program.SetupFile->read();
        form = std::make_unique<TSetupForm>(
            program, [this](const TSPort& p) { calls.push_back(p); }, &catalogue);
    }
    void TearDown() override {
        // The dialog goes before the base tear-down. The variable is cleared again so the folder
        // set by one test never reaches the next.
        form.reset();
        ::unsetenv("LINEDRV_DEVICE_DIR");
        ProgramDirTest::TearDown();
    }
    // Returns a reference, so tests assign to it to change what the dialog shows at its next
    // show().
    TSPort& stored() { return program.SetupFile->serial; }
    QComboBox* box(const char* name) { return form->findChild<QComboBox*>(name); }
    void click(const char* name) {
        QTest::mouseClick(form->findChild<QPushButton*>(name), Qt::LeftButton);
    }

    // A label's text as the operator reads it (without the places where a
    // long path may wrap).
    std::string label(const char* name) {
        // Converting with toLatin1 keeps the separator byte of Dot equal to the one in the
        // expected std::string.
        return form->findChild<QLabel*>(name)
            ->text()
            .remove(QChar(0x200B))
            .toLatin1()
            .toStdString();
    }

    // Collects the message boxes the program raises, so tests can check their caption and text, or
    // that none came.
    kvr::test::CapturedMessages messages;
    FixedCatalogue catalogue;
    ProgramObjects program;
    std::unique_ptr<TSetupForm> form;
    // One entry for each hand-over of settings, in order. An empty list means the port was not
    // reopened.
    std::vector<TSPort> calls;
};

// The stored settings and the item expected in each of the five boxes, in the order port, rate,
// parity, byte size, stop bits. For example, COM1, 9600, parity 2, 8 bits and 2 stop bits give {0,
// 3, 2, 1, 1}.
struct ItemsCase {
    TSPort stored;
    PortItems items;
};

TEST_F(SetupTest, TheBoxesShowTheStoredSettings) {
    // Read from the cases: COM n shows item n-1, and the rates 1200 to 19200 are items 0 to 4. The
    // rate 300, which is not listed, shows item 2. Byte sizes 7 and 8 are items 0 and 1, and 5 has
    // no item (-1). Parities 3 and 4 have no item, and stop bits 0 and 1 both show item 0.
    const ItemsCase cases[] = {
        {port(1, 9600, 2, 8, 2), {0, 3, 2, 1, 1}},  {port(8, 1200, 0, 7, 0), {7, 0, 0, 0, 0}},
        {port(3, 2400, 1, 8, 0), {2, 1, 1, 1, 0}},  {port(2, 4800, 0, 8, 0), {1, 2, 0, 1, 0}},
        {port(2, 19200, 0, 8, 0), {1, 4, 0, 1, 0}}, {port(2, 300, 0, 8, 0), {1, 2, 0, 1, 0}},
        {port(2, 9600, 3, 8, 1), {1, 3, -1, 1, 0}}, {port(2, 9600, 4, 5, 2), {1, 3, -1, -1, 1}},
    };
    // The dialog is shown and hidden for each case, so each showing loads the boxes from the newly
    // stored settings. The COM number and rate in the failure text name the case.
    for (const auto& c : cases) {
        stored() = c.stored;
        form->show();
        EXPECT_EQ(form->items(), c.items) << int(c.stored.com) << " " << c.stored.baudRate;
        form->hide();
    }
}

// Pick-only boxes mean a value outside the lists can come only from the setup file. There are 8
// port items, COM1 to COM8.
TEST_F(SetupTest, TheBoxesArePickOnly) {
    for (const char* name : {"CBPort", "CBBaudRate", "CBParity", "CBByteSize", "CBStopBits"})
        EXPECT_FALSE(box(name)->isEditable()) << name;
    EXPECT_EQ(box("CBPort")->count(), 8);
    EXPECT_EQ(box("CBParity")->itemText(0), "NO PARITY");
}

// The boxes show 300 as item 2 and stop bits 1 as item 0, yet SAVE without a change keeps the
// stored values. The file is removed first, so its absence afterwards proves nothing was written.
TEST_F(SetupTest, SaveWithoutAChangeWritesNothingAndCallsNothing) {
    stored().baudRate = 300;
    stored().stopBits = 1;
    std::filesystem::remove(dir + "IN/KVR630UI.ini");
    form->show();
    click("BSave");
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(exists("IN/KVR630UI.ini"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(stored(), port(1, 300, 2, 8, 1));
}

// Item 2 is COM3. The other settings are handed over as stored, once, and the written file holds
// Com=3.
TEST_F(SetupTest, ChangingThePortWritesTheFileAndHandsTheSettingsOver) {
    form->show();
    box("CBPort")->setCurrentIndex(2);
    click("BSave");
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(calls, std::vector<TSPort>{port(3, 9600, 2, 8, 2)});
    EXPECT_NE(read("IN/KVR630UI.ini").find("Com=3\r\n"), std::string::npos);
    EXPECT_TRUE(messages.boxes.empty());
}

struct SaveCase {
    const char* what;
    TSPort before;
    TSPort after;
};

// After a change, a box that shows an item stores that item's value. Traced through the cases: 300
// was shown as item 2, so 4800 is stored, and stop bits 1 shown as item 0 becomes 0. A box with no
// item keeps the stored value, so mark parity (3) and byte size 5 survive.
TEST_F(SetupTest, AChangeStoresWhatTheBoxesShow) {
    const SaveCase cases[] = {
        {"rate not in the list", port(1, 300, 2, 8, 2), port(3, 4800, 2, 8, 2)},
        {"one and a half stop bits", port(1, 9600, 2, 8, 1), port(3, 9600, 2, 8, 0)},
        {"mark parity", port(1, 9600, 3, 8, 2), port(3, 9600, 3, 8, 2)},
        {"byte size 5", port(1, 9600, 2, 5, 2), port(3, 9600, 2, 5, 2)},
    };
    for (const auto& c : cases) {
        stored() = c.before;
        // Cleared for each case, so each case checks a single hand-over.
        calls.clear();
        form->show();
        box("CBPort")->setCurrentIndex(2);
        click("BSave");
        EXPECT_EQ(stored(), c.after) << c.what;
        EXPECT_EQ(calls, std::vector<TSPort>{c.after}) << c.what;
    }
}

// COM5 and rate item 0 are chosen, then EXIT is pressed. The boxes go back to the stored items at
// once and again at the next showing. Nothing is handed over and nothing is stored.
TEST_F(SetupTest, ExitAfterChangesKeepsTheStoredSettings) {
    form->show();
    box("CBPort")->setCurrentIndex(4);
    box("CBBaudRate")->setCurrentIndex(0);
    click("BExit");
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->items(), (PortItems{0, 3, 2, 1, 1}));
    form->show();
    EXPECT_EQ(form->items(), (PortItems{0, 3, 2, 1, 1}));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(stored(), port(1, 9600, 2, 8, 2));
}

// The separator between the node, the vendor and product, and the serial in a device line. It is a
// Latin-1 byte, so label text is compared through toLatin1.
const std::string Dot = " \xB7 ";

// A catalogue entry whose vendor, product and USB fields are always the same. Only the node, the
// by-id path (empty when it has none) and the serial vary.
SerialDevice adapter(const std::string& node, const std::string& byId, const char* serial) {
    return {node, byId, "FTDI", "FT232R USB UART", serial, 0x0403, 0x6001, "ftdi_sio"};
}

struct LineCase {
    int portItem;
    std::string line;
};

// COM1 links to a terminal found in the catalogue, so the line shows that device. COM2 links to
// /dev/zero, a character device that is not a terminal, and COM3 links to a target that does not
// exist. Going back to item 0 shows that the label follows every change of the port box, not only
// the first.
TEST_F(SetupTest, TheLineBesideThePortBoxFollowsIt) {
    const kvr::test::Terminal terminal;
    catalogue.set({adapter(terminal.node(), "", "A1B2C3")});
    std::filesystem::create_directories(dir + "dev");
    std::filesystem::create_symlink(terminal.node(), dir + "dev/COM1");
    std::filesystem::create_symlink("/dev/zero", dir + "dev/COM2");
    std::filesystem::create_symlink(dir + "gone", dir + "dev/COM3");
    form->show();
    const LineCase cases[] = {
        {0, terminal.node() + Dot + "FTDI FT232R USB UART" + Dot + "A1B2C3"},
        {1, "/dev/zero\nCOM2: NON E' UN DISPOSITIVO SERIALE (DISPOSITIVO A CARATTERI, NON UN "
            "TERMINALE)"},
        {2, dir + "gone: DISPOSITIVO NON PRESENTE"},
        {0, terminal.node() + Dot + "FTDI FT232R USB UART" + Dot + "A1B2C3"},
    };
    for (const auto& c : cases) {
        box("CBPort")->setCurrentIndex(c.portItem);
        EXPECT_EQ(label("LComRoute"), c.line) << c.portItem;
    }
}

// The names of the widgets that Tab (or Shift+Tab) reaches from the port box
// once round, the port box last.
std::vector<std::string> tabRound(QWidget& form, QWidget* start, bool forward) {
    // Focus is given with TabFocusReason, and the name of the focused widget is taken after each
    // key. The walk stops when focus leaves the dialog or comes back to start. The limit of 40
    // keys ends the walk if focus never returns.
    std::vector<std::string> names;
    start->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                        forward ? Qt::NoModifier : Qt::ShiftModifier);
        QWidget* now = QApplication::focusWidget();
        if (!now || now->window() != &form) break;
        names.push_back(now->objectName().toStdString());
        if (now == start) break;
    }
    return names;
}

// Whether the names hold the wanted ones in this order (others may stand
// between them), each once.
bool holdsInOrder(const std::vector<std::string>& names, const std::vector<std::string>& wanted) {
    // Each wanted name must occur exactly once in the whole list, and each search starts at the
    // previous match. For names {A, X, B}, wanted {A, B} holds. Wanted {B, A} fails, because A is
    // not found at or after B.
    auto at = names.begin();
    for (const std::string& name : wanted) {
        if (std::count(names.begin(), names.end(), name) != 1) return false;
        at = std::find(at, names.end(), name);
        if (at == names.end()) return false;
    }
    return true;
}

// Tab goes down the boxes, on to the adapter list and the gateway row beside
// them, then along the buttons from the left; Shift+Tab the other way.
TEST_F(SetupTest, TabFollowsTheLayout) {
    // One adapter in the catalogue keeps the device box filled, so it takes part in the Tab walk.
    catalogue.set({adapter("/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-A", "A")});
    form->show();
    form->activateWindow();
    // Key clicks move focus only in the active window, so without it the walk would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const std::vector<std::string> order{
        "CBBaudRate",   "CBParity",      "CBByteSize", "CBStopBits", "CBDevice", "EGatewayHost",
        "EGatewayPort", "CBGatewayKind", "BSave",      "BExit",      "BMonitor", "CBPort"};
    const auto forward = tabRound(*form, box("CBPort"), true);
    EXPECT_TRUE(holdsInOrder(forward, order)) << ::testing::PrintToString(forward);
    // The reverse of order without its trailing CBPort, with CBPort added at the end. Shift+Tab
    // from CBPort reaches BMonitor first and CBBaudRate last before coming back.
    std::vector<std::string> backOrder(order.rbegin() + 1, order.rend());
    backOrder.push_back("CBPort");
    const auto back = tabRound(*form, box("CBPort"), false);
    EXPECT_TRUE(holdsInOrder(back, backOrder)) << ::testing::PrintToString(back);
}

// Every widget of the dialog lies inside it and on no other, with the
// gateway row in the column beside the boxes, under the adapter list and
// above the buttons; captions fit their labels and each note holds four
// lines at the dialog's font.
TEST_F(SetupTest, TheWidgetsLieSideBySideInsideTheDialog) {
    form->show();
    const QRect inside = form->rect();
    const QList<QWidget*> shown = form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Only the visible direct children are checked. Each pair (i, j) with j > i is tested once for
    // overlap.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QWidget* a = shown[i];
        if (!a->isVisible()) continue;
        const std::string name = a->objectName().toStdString();
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(inside.contains(a->geometry())) << name;
        for (qsizetype j = i + 1; j < shown.size(); ++j) {
            if (shown[j]->isVisible()) {
                EXPECT_FALSE(a->geometry().intersects(shown[j]->geometry()))
                    << name << " " << shown[j]->objectName().toStdString();
            }
        }
        if (const auto* label = qobject_cast<const QLabel*>(a)) {
            // A label that wraps must be tall enough for four lines. Any other label must be at
            // least as wide as its size hint, so its caption is not cut.
            if (label->wordWrap())
                EXPECT_GE(label->height(), 4 * label->fontMetrics().lineSpacing()) << name;
            else
                EXPECT_LE(label->sizeHint().width(), label->width()) << name;
        }
    }
    EXPECT_LE(form->height(), 224);

    const auto at = [this](const char* name) {
        return form->findChild<QWidget*>(name)->geometry();
    };
    const QRect adapters = at("CBDevice");
    // The bounding rectangle of the whole gateway row, compared as one block with the device box,
    // the SCAN button and the stop bits box.
    const QRect gateway =
        at("LGateway") | at("EGatewayHost") | at("EGatewayPort") | at("CBGatewayKind");
    EXPECT_EQ(gateway.left(), adapters.left());
    EXPECT_EQ(gateway.right(), adapters.right());
    EXPECT_GT(gateway.top(), adapters.bottom());
    EXPECT_LT(gateway.bottom(), at("BScan").top());
    EXPECT_GT(gateway.left(), at("CBStopBits").right());
}

// Item 0 of the device box leaves the binding as it is, and each catalogue device follows it. The
// waits of up to 3 s show that the list follows catalogue changes while the dialog stays shown.
TEST_F(SetupTest, TheListOfDevicesFollowsTheCatalogueWhileShown) {
    const SerialDevice first = adapter("/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-A", "A");
    const SerialDevice second = adapter("/dev/ttyUSB1", "", "B");
    catalogue.set({first});
    form->show();
    QComboBox* devices = box("CBDevice");
    ASSERT_EQ(devices->count(), 2);
    EXPECT_EQ(devices->currentIndex(), 0) << "the binding is left as it is";
    EXPECT_EQ(devices->itemText(1).toLatin1().toStdString(),
              "/dev/ttyUSB0" + Dot + "FTDI FT232R USB UART" + Dot + "A");

    catalogue.set({first, second});
    EXPECT_TRUE(QTest::qWaitFor([&] { return devices->count() == 3; }, 3000)) << "plugged in";
    devices->setCurrentIndex(2);
    // Item 2 is the second adapter, and the port box is still at COM1, so the note shows the
    // binding that SAVE would make.
    EXPECT_EQ(label("LDeviceNote"), "COM1 -> /dev/ttyUSB1");
    catalogue.set({second});
    EXPECT_TRUE(QTest::qWaitFor([&] { return devices->count() == 2; }, 3000)) << "unplugged";
    // rfind at 0 is a prefix test. After the first adapter goes, the chosen one moves to item 1
    // but stays chosen.
    EXPECT_EQ(devices->currentText().toLatin1().toStdString().rfind("/dev/ttyUSB1", 0), 0u)
        << "the device chosen stays chosen";
    catalogue.set({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return devices->count() == 1; }, 3000));
    EXPECT_EQ(devices->currentIndex(), 0);
}

// The link dev/COMn points to the by-id path when the device has one, otherwise to its node. In
// the first case no setting changes, yet the settings are still handed over once.
TEST_F(SetupTest, SaveWithADeviceChosenBindsItAndReopensThePort) {
    catalogue.set(
        {adapter("/dev/null", "/dev/serial/by-id/usb-FTDI-A", "A"), adapter("/dev/zero", "", "B")});
    const struct {
        int portItem;
        int deviceItem;
        std::string entry;
        std::string target;
        std::vector<TSPort> calls;
    } cases[] = {
        {0, 1, dir + "dev/COM1", "/dev/serial/by-id/usb-FTDI-A", {port(1, 9600, 2, 8, 2)}},
        {2, 2, dir + "dev/COM3", "/dev/zero", {port(3, 9600, 2, 8, 2)}},
    };
    for (const auto& c : cases) {
        calls.clear();
        form->show();
        box("CBPort")->setCurrentIndex(c.portItem);
        box("CBDevice")->setCurrentIndex(c.deviceItem);
        click("BSave");
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(std::filesystem::read_symlink(c.entry), c.target);
        EXPECT_EQ(calls, c.calls) << "re-opened also when no setting changed";
    }
    EXPECT_TRUE(messages.boxes.empty());
}

// dev/COM1 is a plain file here, not a link, so binding fails. The file keeps its content, the
// rate chosen in the same showing is not stored, nothing is handed over, and the dialog stays open
// with one warning.
TEST_F(SetupTest, ABindingThatFailsChangesNothingAndKeepsTheDialogOpen) {
    catalogue.set({adapter("/dev/zero", "", "B")});
    write("dev/COM1", "kept");
    form->show();
    box("CBBaudRate")->setCurrentIndex(0);
    box("CBDevice")->setCurrentIndex(1);
    click("BSave");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(stored(), port(1, 9600, 2, 8, 2));
    EXPECT_EQ(read("dev/COM1"), "kept");
    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].caption, "ATTENZIONE");
    EXPECT_EQ(messages.boxes[0].text, "ASSEGNAZIONE NON ESEGUITA: " + dir +
                                          "dev/COM1\r\nNON E' UN COLLEGAMENTO, LASCIATO COM'E'");
}

// The variable is set after the dialog is built and takes effect by the time it is shown. The
// device box is disabled, the route is read from the outside folder, SAVE hands nothing over and
// creates no link under dir + "dev".
TEST_F(SetupTest, ADeviceFolderSetFromOutsideFixesTheBinding) {
    const kvr::test::Terminal terminal;
    catalogue.set({adapter(terminal.node(), "", "B")});
    std::filesystem::create_directories(dir + "outside");
    std::filesystem::create_symlink(terminal.node(), dir + "outside/COM1");
    ::setenv("LINEDRV_DEVICE_DIR", (dir + "outside").c_str(), 1);
    form->show();
    EXPECT_FALSE(box("CBDevice")->isEnabled());
    EXPECT_EQ(label("LComRoute"), terminal.node() + Dot + "FTDI FT232R USB UART" + Dot + "B");
    EXPECT_EQ(label("LDeviceNote"),
              "FISSATA DALL'ESTERNO DA LINEDRV_DEVICE_DIR: " + dir + "outside");
    click("BSave");
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir + "dev/COM1")));
}

// A gateway typed beside the adapters binds the COM number to it: the link's
// text is the gateway; the line beside the port then says where it leads.
TEST_F(SetupTest, SaveWithAGatewayTypedBindsTheComNumberToIt) {
    const struct {
        int portItem;
        const char* host;
        const char* port;
        int kind;
        std::string entry;
        std::string target;
        std::string route;
    } cases[] = {
        {2, "127.0.0.1", "7102", 0, dir + "dev/COM3", "rfc2217://127.0.0.1:7102",
         "GATEWAY ETHERNET 127.0.0.1:7102 (RFC 2217)"},
        {0, "gw1.plant.invalid", "4001", 1, dir + "dev/COM1", "tcp://gw1.plant.invalid:4001",
         "GATEWAY ETHERNET gw1.plant.invalid:4001 (TCP)"},
    };
    for (const auto& c : cases) {
        calls.clear();
        form->show();
        box("CBPort")->setCurrentIndex(c.portItem);
        form->findChild<QLineEdit*>("EGatewayHost")->setText(c.host);
        form->findChild<QLineEdit*>("EGatewayPort")->setText(c.port);
        box("CBGatewayKind")->setCurrentIndex(c.kind);
        EXPECT_NE(label("LDeviceNote").find(c.target), std::string::npos);
        click("BSave");
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(std::filesystem::read_symlink(c.entry), c.target);
        EXPECT_EQ(calls.size(), 1u) << "re-opened";
        form->show();
        box("CBPort")->setCurrentIndex(c.portItem);
        EXPECT_EQ(label("LComRoute"), c.route);
        form->hide();
    }
    EXPECT_TRUE(messages.boxes.empty());
}

// The message says what is wrong with the address; nothing is bound.
TEST_F(SetupTest, AGatewayThatCannotBeNamedIsRefused) {
    // The kind box is left at item 0, so each refused address is composed with rfc2217.
    const struct {
        const char* host;
        const char* port;
        const char* message;
    } cases[] = {
        {"gw 1", "4001",
         "INDIRIZZO DEL GATEWAY NON VALIDO: rfc2217://gw 1:4001 (HOST CON SPAZI O CARATTERI NON "
         "AMMESSI)"},
        {"gw1", "",
         "INDIRIZZO DEL GATEWAY NON VALIDO: rfc2217://gw1: (MANCA LA PORTA (HOST:PORTA))"},
    };
    // Shown once only: a refusal keeps the dialog open, so both attempts run in the same showing.
    // The boxes are cleared for each attempt, so each one must raise exactly one message.
    form->show();
    for (const auto& c : cases) {
        messages.boxes.clear();
        form->findChild<QLineEdit*>("EGatewayHost")->setText(c.host);
        form->findChild<QLineEdit*>("EGatewayPort")->setText(c.port);
        click("BSave");
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir + "dev/COM1")));
        ASSERT_EQ(messages.boxes.size(), 1u);
        EXPECT_EQ(messages.boxes[0].text, c.message);
    }
}

} // namespace
