// The value edit dialog: how it closes and what it offers.

#include "kvr/app/forms/editpar.h"
#include "kvr/app/shell/program.h"
#include "support.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace kvr::app;

namespace {

// Each test gets a fresh program directory from the base fixture and a new value edit form; the
// app strings are loaded before the form is built because the form takes its captions and title
// from them.
class EditParTest : public kvr::test::ProgramDirTest {
  protected:
    void SetUp() override {
        ProgramDirTest::SetUp();
        program.AppStrings = std::make_unique<TAppStrings>(dir, AppStringsFileName);
        form = std::make_unique<TEditParForm>(program);
    }
    // The result is reset to 0 before showing, so a case whose key does not close the form cannot
    // pass on the Accepted or rejected result left by the previous case.
    void showWith(const QString& text) {
        form->setValueText(text);
        form->setResult(0);
        form->show();
    }
    // Returns null when no child carries that object name, so a renamed widget fails the test at
    // its first use.
    template <class T> T* child(const char* name) { return form->findChild<T*>(name); }

    ProgramObjects program;
    std::unique_ptr<TEditParForm> form;
};

struct KeyCase {
    const char* focus;
    Qt::Key key;
    bool accepted;
};

TEST_F(EditParTest, EnterMeansOkEscAndF10MeanCancelWhereverTheFocusIs) {
    const KeyCase cases[] = {
        {"LEValue", Qt::Key_Return, true},  {"LEValue", Qt::Key_Enter, true},
        {"LEValue", Qt::Key_Escape, false}, {"LEValue", Qt::Key_F10, false},
        {"BApply", Qt::Key_Escape, false},  {"BApply", Qt::Key_F10, false},
        {"BApply", Qt::Key_Space, true},    {"BExit", Qt::Key_Return, false},
    };
    // The form is reopened for every case because each key in the table is expected to close it,
    // whichever answer it gives.
    for (const auto& c : cases) {
        showWith("1");
        QWidget* focus = child<QWidget>(c.focus);
        focus->setFocus();
        QTest::keyClick(focus, c.key);
        EXPECT_FALSE(form->isVisible()) << c.focus << " " << c.key;
        EXPECT_EQ(form->result() == QDialog::Accepted, c.accepted) << c.focus << " " << c.key;
    }
}

TEST_F(EditParTest, TheButtonsCloseByTheirTag) {
    const std::pair<const char*, bool> cases[] = {{"BApply", true}, {"BExit", false}};
    for (auto [name, accepted] : cases) {
        showWith("1");
        auto* button = child<QPushButton>(name);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(form->result() == QDialog::Accepted, accepted) << name;
        // The tag is the value the button closes with: 1 for BApply, 99 for BExit.
        EXPECT_EQ(button->property("Tag").toInt(), accepted ? 1 : 99);
    }
    EXPECT_EQ(child<QPushButton>("BApply")->text(), "APPLICA");
    EXPECT_EQ(child<QPushButton>("BExit")->text(), "F10 - ESCI");
}

TEST_F(EditParTest, ItOpensWithTheWholeTextSelectedSoTypingReplacesIt) {
    showWith("  45.2");
    EXPECT_EQ(form->windowTitle(), "EDIT VALUE");
    auto* field = child<QLineEdit>("LEValue");
    EXPECT_EQ(field->selectedText(), "  45.2");
    // Typing replaces the text only because the whole of it was selected on show; the comma comes
    // back as typed.
    QTest::keyClicks(field, "7,5");
    EXPECT_EQ(form->valueText(), "7,5");
    EXPECT_EQ(form->size(), QSize(300, 166)) << "room for the row's details and a refusal";
}

} // namespace
