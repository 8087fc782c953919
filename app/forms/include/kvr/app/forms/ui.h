#pragma once

// The user panel: the screen of the panel core's data (header, seven value
// grids, status bar) and the operator's actions (READ, WRITE, LOAD, SAVE,
// Auto WRITE, row edit).
//
// Keys: Tab and Shift+Tab move the focus round the measurements, the digital
// variables, the mode page tabs, the grid of the mode page shown, the global
// parameters, then COM SETUP, Auto WRITE, READ, WRITE, LOAD, SAVE, MQTT,
// F5 - TREND and F10 - MENU. Space and Enter edit a grid's current row (not on the
// measurements) and press a focused button; F10 goes back to the menu, F5
// opens the trend window and Ctrl+M the serial traffic monitor wherever the
// focus is.
//
// Threads: GUI thread only. The panel core's exchange machine runs on the
// timing thread; what the panel shares with it goes through the value tables
// (which lock themselves) and the exchange machine's atomic and locked
// getters.

#include "kvr/app/core/loadcheck.h"
#include "kvr/app/core/panelcore.h"
#include "kvr/app/forms/grid.h"
#include "kvr/app/forms/panelbar.h"
#include "kvr/app/forms/picture.h"
#include "kvr/app/forms/statusstrip.h"
#include "kvr/app/valuetables.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QTimer;

namespace kvr::app {

struct ProgramObjects;
class FormDialogs;
class TEditParForm;
class TSetupForm;
class TTrendForm;

class TUIForm : public QWidget {
  public:
    TUIForm(ProgramObjects& program, TPanelCore& core, QWidget* menu, TEditParForm& editPar,
            FormDialogs& dialogs);
    ~TUIForm() override;

    // The port setup dialog that COM SETUP opens.
    void setSetupForm(TSetupForm* setup) { setupForm_ = setup; }
    // The publishing dialog that MQTT opens, and the state of publishing
    // that the status line shows beside the line's (empty while it is well).
    void setPublishing(QWidget* dialog, std::function<std::string()> state) {
        publishForm_ = dialog;
        publishState_ = std::move(state);
    }
    // The trend window, once F5 or its button opened it.
    TTrendForm* trendForm() const { return trend_.get(); }
    // The list of recent events, once EVENTI opened it.
    TEventsForm* eventsForm() const { return events_.get(); }

    // The panel's contents: 796 x 721, the status strip above the status bar.
    static constexpr QSize PageSize{796, 721};
    static constexpr int StripTop = 680;
    // As large as the page where room allows, else as large as room, the
    // page scrolling (the room a screen leaves, told whenever the panel
    // shows and its window manager frames it).
    void fitTo(QSize room);

    ValueTables& tables() { return tables_; }
    TExchange& exchange() { return exchange_; }
    PanelGrid& grid(int window) { return *SGWin.at(static_cast<std::size_t>(window - 1)); }
    std::uint8_t currentMode() const { return currentMode_; }
    std::uint8_t currentType() const { return currentType_; }
    bool refreshAllPending() const { return refreshAll_; }

    // The check of the rows that LOAD wrote; null before the first.
    const TLoadCheck* loadCheck() const { return loadCheck_.get(); }

    void PanelTick();
    // The row edit of a grid's row (window 1 to 7).
    void RowEdit(int window, int row);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    StatusLine statusLine();
    void paintFocusFrame(QPainter& painter);
    void ShowEvents();
    void buildHeader();
    void buildVersionBlock();
    void buildGrids();
    void buildButtons();
    QLabel* makeLabel(const char* name, const QString& caption, QRect place,
                      Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
    void makeFrame(const char* name, int style, QRect place);
    QPushButton* makeButton(const char* name, const QString& caption, int tag, const QString& hint,
                            QRect place);
    std::vector<QWidget*> shownTabStops() const;
    QRect focusFrameOf(const QWidget* widget) const;
    std::vector<const TUIWinDefRow*> rowsOf(int window) const;
    const TUIWinDefRow* windowRow(int window, std::size_t position) const;

    void BackToMenu();
    void BClick(int tag);
    void BUIClick(int tag);
    void ComSetupClick();
    void ShowTrend();
    void EditDigital(const TUIWinDefRow& row);
    void EditValue(const TUIWinDefRow& row, const PanelGrid& grid);
    std::string editDetails(const TUIWinDefRow& row, const std::string& current) const;
    bool ChooseParameterFile(bool forSaving);
    void Load();
    // The dialog that lists the lines a loaded file cannot take; true when
    // the operator writes the valid rows anyway.
    bool WriteValidRowsAnyway(const TApplyResult& applied);
    void LoadAll(bool validRowsOnly);
    void WriteDifferences(std::unique_ptr<TLoadCheck> check);
    void FollowLoadCheck();
    void Save();

    bool TrackIndex(std::size_t position, std::uint8_t& current,
                    const std::vector<std::string>& names, QLabel* caption);
    void TrackModeAndType();
    void ShowVersion();
    void ShowAddressInUse();
    void ScreenRefresh();
    void ShowPicture(Picture picture);

    ProgramObjects& program_;
    QWidget* menu_;
    TEditParForm& editPar_;
    FormDialogs& dialogs_;
    TSetupForm* setupForm_ = nullptr;
    QWidget* publishForm_ = nullptr;
    std::function<std::string()> publishState_;
    TPanelCore& core_;
    std::unique_ptr<TTrendForm> trend_;
    std::unique_ptr<TEventsForm> events_;
    ValueTables& tables_;
    TExchange& exchange_;

    // LOAD's rows written and read back, followed on its own timer.
    std::unique_ptr<TLoadCheck> loadCheck_;
    QTimer* loadCheckTimer_ = nullptr;

    bool refreshAll_ = false;
    std::uint8_t currentMode_ = NoIndex;
    std::uint8_t currentType_ = NoIndex;
    // The values in the grids are not current: drawn dimmed (screen refresh).
    bool stale_ = true;

    PictureCache pictures_; // the controller pictures, read once each
    QLabel* KVR_Image;
    QLabel* StFWVersion;
    QLabel* StKeyVersion;
    QLabel* StHWVersion;
    QLabel* StNetAddress;
    QLabel* StaticText2;
    QLabel* STRegMode;
    QLabel* STRegType;
    QTabWidget* PC1;
    std::array<PanelGrid*, 7> SGWin{};
    QCheckBox* AutoWriteCheckBox;
    QPushButton* ComSetup;
    QLabel* StAddressInUse;
    PanelBar* SBMonitor;
    TStatusStrip* Strip;
    QWidget* page_;
    QScrollArea* scroll_;
    // In the order of Tab.
    std::vector<QWidget*> tabStops_;
    // Repaints the focus frames; ended before the children go.
    QMetaObject::Connection focusChanges_;
};

} // namespace kvr::app
