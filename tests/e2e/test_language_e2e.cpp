// One language a run: on a real start-up with the setup file's Language set,
// every window of the program shows no text of the other language where the
// string table has both, and Qt's own dialogs speak the language of the run.
#include "box_texts.h"
#include "capture_log.h"
#include "e2e_support.h"
#include "kvr/app/appstrings.h"
#include "kvr/app/forms/menu.h"
#include "kvr/app/forms/portsetup.h"
#include "kvr/app/forms/scandialog.h"
#include "kvr/app/forms/trend.h"
#include "kvr/app/forms/ui.h"
#include "kvr/app/forms/wiring.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/qtsinks.h"
#include "kvr/inifile.h"
#include "linedrvmonitor.h"
#include "scripted_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <iostream>
#include <set>

using namespace kvr;
using namespace kvr::app;

namespace {

struct LanguageCase {
    const char* setting; // the value of Language in the setup file
    int column;          // the string table's column shown
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.setting;
}

// Every text a window shows: its title, and the texts, tool tips and items of
// its widgets.
std::vector<QString> shownTexts(QWidget& window) {
    std::vector<QString> texts{window.windowTitle()};
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.push_back(&window);
    for (QWidget* w : widgets) {
        texts.push_back(w->toolTip());
        if (auto* label = qobject_cast<QLabel*>(w)) texts.push_back(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) texts.push_back(button->text());
        if (auto* group = qobject_cast<QGroupBox*>(w)) texts.push_back(group->title());
        if (auto* box = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < box->count(); ++i)
                texts.push_back(box->itemText(i));
    }
    texts.erase(std::remove(texts.begin(), texts.end(), QString()), texts.end());
    return texts;
}

class OneLanguage : public ::testing::TestWithParam<LanguageCase> {
  protected:
    void SetUp() override {
        test::clearCapturedLines();
        ::setenv("LINEDRV_DEVICE_DIR", dir_.file("dev").c_str(), 1);
        dir_.startSimulator();
        IniFile(dir_.file("IN/KVR630UI.ini")).writeString("UI", "Language", GetParam().setting);
        Program().StartFailed = false;
        program_ =
            std::make_unique<ProgramWiring>(window_, boxes_, log_, dialogs_, WiringOptions{[] {}});
        ASSERT_TRUE(program_->start({}, dir_.path() + "/"));
        menu_ = program_->menu();
        editPar_ = program_->editPar();
        core_ = program_->core();
        panel_ = program_->panel();
        setup_ = program_->setup();
        scan_ = program_->scanForm();
        QTest::keyClick(menu_, Qt::Key_F3);
        ASSERT_TRUE(panel_->isVisible());
    }

    void TearDown() override {
        ExitRoutine();
        program_.reset();
        QCoreApplication::removePostedEvents(&window_);
        SetActiveForm(nullptr);
    }

    // The texts of the other column where the string table's two differ,
    // less those that this column has as well.
    std::set<QString> otherLanguage() const {
        const int column = GetParam().column;
        std::set<QString> mine, other;
        for (const _StringItem& item : Program().AppStrings->items()) {
            if (item.texts[0] == item.texts[1]) continue;
            mine.insert(QString::fromLatin1(item.texts[static_cast<std::size_t>(column)].c_str()));
            other.insert(
                QString::fromLatin1(item.texts[static_cast<std::size_t>(1 - column)].c_str()));
        }
        for (const QString& text : mine)
            other.erase(text);
        return other;
    }

    void expectOneLanguage(QWidget& window, const char* name) {
        window.show();
        QCoreApplication::processEvents();
        const std::set<QString> other = otherLanguage();
        for (const QString& text : shownTexts(window))
            EXPECT_EQ(other.count(text), 0u) << name << ": " << text.toStdString();
    }

    e2e::ProgramDir dir_;
    ApplicationWindow window_;
    kvr::test::BoxTexts boxes_;
    JotBoxLog log_;
    test::ScriptedDialogs dialogs_;
    // The program as its main function puts it together, and its parts.
    std::unique_ptr<ProgramWiring> program_;
    TMenuForm* menu_ = nullptr;
    TEditParForm* editPar_ = nullptr;
    TPanelCore* core_ = nullptr;
    TUIForm* panel_ = nullptr;
    TSetupForm* setup_ = nullptr;
    TScanForm* scan_ = nullptr;
};

TEST_P(OneLanguage, EveryWindowShowsOnlyItsTexts) {
    EXPECT_EQ(Program().AppStrings->column(), GetParam().column);
    const bool italian = GetParam().column == 0;
    setup_->show();
    EXPECT_EQ(setup_->findChild<QLabel*>("Label1")->text(), italian ? "Porta" : "Port");
    EXPECT_EQ(panel_->findChild<QPushButton*>("BRead")->text(), italian ? "LEGGI" : "READ");
    editPar_->show();
    EXPECT_EQ(editPar_->findChild<QPushButton*>("BApply")->text(), italian ? "APPLICA" : "APPLY");
    expectOneLanguage(*menu_, "menu");
    expectOneLanguage(*panel_, "user panel");
    expectOneLanguage(*setup_, "port setup");
    expectOneLanguage(*scan_, "scan");
    expectOneLanguage(*editPar_, "edit dialog");
    QTest::keyClick(&panel_->grid(1), Qt::Key_F5);
    ASSERT_NE(panel_->trendForm(), nullptr);
    expectOneLanguage(*panel_->trendForm(), "trend window");
    panel_->trendForm()->close();

    ASSERT_EQ(_ComShowMonitor(), 1);
    QWidget* monitor = QApplication::activeWindow();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().startsWith("COM1")) monitor = w;
    ASSERT_NE(monitor, nullptr);
    expectOneLanguage(*monitor, "traffic monitor");
    monitor->close();

    QMessageBox box(QMessageBox::Warning, "ATTENZIONE", "", QMessageBox::Ok | QMessageBox::Cancel);
    expectOneLanguage(box, "message box");
}

// The texts Qt draws itself come from its translations: in Italian none of
// the file dialog's texts is left in English where Qt has a translation.
TEST_P(OneLanguage, QtsOwnDialogsSpeakTheLanguageOfTheRun) {
    QFileDialog dialog(nullptr, "x", QString::fromStdString(dir_.path()));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    const bool italian = GetParam().column == 0;
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    EXPECT_EQ(cancel != "Cancel", italian) << cancel.toStdString();
    if (!italian) return;
    for (const QString& text : shownTexts(dialog))
        for (const char* context : {"QFileDialog", "QPlatformTheme", "QFileSystemModel"})
            EXPECT_EQ(QCoreApplication::translate(context, text.toLatin1().constData()), text)
                << "left in English: " << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, OneLanguage,
                         ::testing::Values(LanguageCase{"IT", 0}, LanguageCase{"EN", 1}),
                         [](const auto& info) { return std::string(info.param.setting); });

} // namespace
