// The program's own file dialogs on the offscreen platform, answered as an
// operator answers them: names that differ from a file's only in letter case
// are that file, as everywhere else in the program.

#include "kvr/app/forms/dialogs.h"
#include "scripted_dialogs.h"
#include "support.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using kvr::test::answerFileDialog;

struct FileCase {
    const char* name;
    const char* onDisk; // in USR; empty: none
    bool forSaving;
    const char* typed;  // empty: the name offered
    const char* chosen; // in USR
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class FileDialogs : public kvr::test::ProgramDirTest,
                    public ::testing::WithParamInterface<FileCase> {};

class FileDialogPurposes : public kvr::test::ProgramDirTest {};

TEST_P(FileDialogs, TakeANameThatDiffersOnlyInCaseForTheFile) {
    const FileCase& c = GetParam();
    write(std::string("USR/") + (*c.onDisk ? c.onDisk : "other.cfg"), "[COMMON]\r\n");
    const QString folder = QString::fromStdString(dir + "USR");
    kvr::app::FormDialogs dialogs;
    answerFileDialog(c.typed);
    const QString chosen = c.forSaving
                               ? dialogs.saveFileName(nullptr, folder, "Kvr6.cfg", "All files (*)")
                               : dialogs.openFileName(nullptr, folder, "Kvr6.cfg", "All files (*)");
    EXPECT_EQ(chosen.toStdString(), *c.chosen ? dir + "USR/" + c.chosen : "");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FileDialogs,
    ::testing::Values(FileCase{"OpenATypedName", "Kvr6.cfg", false, "KVR6.cfg", "Kvr6.cfg"},
                      FileCase{"OpenTheNameOffered", "KVR6.CFG", false, "", "KVR6.CFG"},
                      FileCase{"OpenAFileThatIsNotThere", "", false, "none.cfg", "none.cfg"},
                      FileCase{"SaveOverAFileAfterTheQuestion", "KVR6.cfg", true, "kvr6.cfg",
                               "KVR6.cfg"},
                      FileCase{"SaveANewFile", "", true, "", "Kvr6.cfg"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file dialog given a purpose names it in its title and on its accept
// button (RECORD, SAVE), instead of Qt's "Open" or "Save".
TEST_F(FileDialogPurposes, NameWhatTheyDo) {
    const QString folder = QString::fromStdString(dir);
    for (const bool forSaving : {false, true}) {
        QString title, accept;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle();
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            ASSERT_NE(buttons, nullptr);
            const QList<QAbstractButton*> accepting = buttons->buttons();
            for (QAbstractButton* b : accepting)
                if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = b->text();
            dialog->reject();
        });
        kvr::app::FormDialogs dialogs;
        const kvr::app::FileDialogPurpose purpose{"RECORD THE MEASUREMENTS INTO A FILE", "RECORD"};
        const QString chosen =
            forSaving ? dialogs.saveFileName(nullptr, folder, "x.csv", "CSV (*.csv)", purpose)
                      : dialogs.openFileName(nullptr, folder, "x.csv", "CSV (*.csv)", purpose);
        EXPECT_TRUE(chosen.isEmpty());
        EXPECT_EQ(title, purpose.title) << forSaving;
        EXPECT_EQ(accept, purpose.accept) << forSaving;
    }
}

} // namespace
