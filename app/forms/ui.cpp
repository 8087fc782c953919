/*
 * Builds the user panel window: a page of fixed size holds labels, seven parameter grids (four of
 * them on mode tabs), action buttons and two status bars, all at fixed pixel places, and the page
 * scrolls when the screen is smaller. A handler added to the program's tick list runs `PanelTick`.
 * It loads the picture each tick; while this form is active it also tracks the controller's mode
 * and type from window 7, shows versions and refreshes the grids and status. Tab order comes from
 * `tabStops_`, and the page paints the focus frame round buttons. An event filter on each child
 * catches F10, F5 and Ctrl+M. The trend and events windows are created here on first use.
 */
#include "kvr/app/forms/ui.h"

#include "kvr/app/forms/picture.h"
#include "kvr/app/forms/portsetup.h"
#include "kvr/app/forms/trend.h"
#include "kvr/app/shell/program.h"
#include "kvr/app/shell/qtsinks.h"
#include "kvr/app/texts.h"
#include "kvr/clock.h"
#include "kvr/onscreen.h"
#include "kvr/textfile.h"
#include "kvr_version.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>

namespace kvr::app {

namespace {

// The background of the mode and type captions.
const QColor SkyBlue(166, 202, 240);

// The page of the panel's contents; it draws the focus frame round the
// button or check box that has the focus.
class PanelPage : public QWidget {
  public:
    // The page paints nothing but what the callback draws. Its background comes from auto-fill.
    PanelPage(QWidget* parent, std::function<void(QPainter&)> paintFocus)
        : QWidget(parent), paintFocus_(std::move(paintFocus)) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintFocus_(painter);
    }

  private:
    std::function<void(QPainter&)> paintFocus_;
};
// Windows 3 to 6 are the mode-dependent grids on the tab pages. Windows 1, 2 and 7 sit on the page
// itself.
constexpr int FirstModeWindow = 3;
constexpr int ModePages = 4;

// Text from the UI file and string tables is read as Latin-1.
QString latin1(const std::string& text) {
    return QString::fromLatin1(text.c_str());
}

QString productVersion() {
    const char* version = KVR_PRODUCT_VERSION;
    // An empty version macro shows a fixed text instead of nothing.
    return *version ? QString(version) : QString("No version found");
}

} // namespace

TUIForm::TUIForm(ProgramObjects& program, TPanelCore& core, QWidget* menu, TEditParForm& editPar,
                 FormDialogs& dialogs)
    : program_(program), menu_(menu), editPar_(editPar), dialogs_(dialogs), core_(core),
      tables_(core.tables()), exchange_(core.exchange()) {
    setObjectName("UIForm");
    setProperty("kvrForm", true);
    // A window of fixed size with a title bar: the customize hint drops the default buttons, and
    // only the title hint is asked for.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    // The base font; every other font on the panel is derived from the form's font.
    QFont font("Courier New");
    font.setPixelSize(15);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, PanelColour);
    setPalette(pal);
    setAutoFillBackground(true);

    // The panel's contents lie on a page of their own size; on a screen too
    // small for it the window shrinks to the screen and the page scrolls.
    page_ = new PanelPage(this, [this](QPainter& painter) { paintFocusFrame(painter); });
    page_->setObjectName("PanelPage");
    page_->setFixedSize(PageSize);
    page_->setAutoFillBackground(true);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("PanelScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidget(page_);
    // The page's size until `fitTo` below adapts it to the screen.
    setFixedSize(PageSize);
    scroll_->setGeometry(rect());

    program_.AppStrings->registerDefault("UIFORM_TITLE", "USER PANEL", "USER PANEL", "USER PANEL",
                                         "USER PANEL");
    // `PanelTick` runs on each of the program's ticks, for as long as the handler stays in that
    // list.
    program_.TickHandlers->push_back(std::make_unique<TFuncPtr>(TFuncPtr{[this] { PanelTick(); }}));
    buildHeader();
    buildGrids();
    buildButtons();
    Strip = new TStatusStrip(page_);
    Strip->setObjectName("Strip");
    Strip->setGeometry(0, StripTop, PageSize.width(), TStatusStrip::Height);
    Strip->onEvents([this] { ShowEvents(); });
    SBMonitor = new PanelBar(page_, PanelColour);
    SBMonitor->setObjectName("SBMonitor");
    SBMonitor->setGeometry(0, PageSize.height() - SBMonitor->height(), PageSize.width(),
                           SBMonitor->height());
    // Only widgets that exist at this point get the key filter, so it comes after every build
    // step.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
    focusChanges_ =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            page_->update(focusFrameOf(old));
            page_->update(focusFrameOf(now));
            if (now && page_->isAncestorOf(now)) scroll_->ensureWidgetVisible(now, 8, 8);
        });

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        fitTo(screen->availableGeometry().size());
        // Centred on the primary screen's available area.
        move(screen->availableGeometry().center() - rect().center());
    }
    onscreen::keepOnScreen(*this, [this](QSize room) { fitTo(room); });
}

void TUIForm::fitTo(QSize room) {
    // A scroll bar in one direction takes room from the other: the window
    // grows by it where the screen has that room, so that only one scrolls.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    // A page taller than the room gives a vertical scroll bar, so the window widens by the bar's
    // width. A page wider than the room widens its height in the same way. Both are then capped at
    // the room, so with room to spare only one bar appears.
    QSize size = PageSize;
    if (PageSize.height() > room.height()) size.rwidth() += bar;
    if (PageSize.width() > room.width()) size.rheight() += bar;
    size = size.boundedTo(room);
    // The window is resized only when the size changes.
    if (size != this->size()) {
        setFixedSize(size);
        scroll_->setGeometry(rect());
    }
}

TUIForm::~TUIForm() {
    // Disconnected before the base destructor deletes the children, so focus changes during that
    // do not reach the lambda, which uses this form's members.
    disconnect(focusChanges_);
}

QLabel* TUIForm::makeLabel(const char* name, const QString& caption, QRect place,
                           Qt::Alignment align) {
    // Every label is a child of the page, so it scrolls with it.
    auto* label = new QLabel(caption, page_);
    label->setObjectName(name);
    label->setGeometry(place);
    label->setAlignment(align);
    return label;
}

void TUIForm::makeFrame(const char* name, int style, QRect place) {
    auto* frame = new QFrame(page_);
    frame->setObjectName(name);
    frame->setFrameStyle(style);
    frame->setGeometry(place);
}

void TUIForm::buildHeader() {
    KVR_Image = makeLabel("KVR_Image", QString(), {11, 3, 100, 147});
    // Disabled: it takes no mouse input, and its picture keeps its colours.
    KVR_Image->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The null picture until the first tick brings another.
    ShowPicture(Picture::Null);

    makeFrame("Shape1", QFrame::Box | QFrame::Plain, {120, 4, 226, 92});
    QLabel* label1 = makeLabel("Label1", "KVR version", {133, 9, 200, 20}, Qt::AlignCenter);
    QFont italic = font();
    italic.setItalic(true);
    label1->setFont(italic);
    label1->setStyleSheet("color: grey");
    // The product version replaces this text on each showing.
    StaticText2 = makeLabel("StaticText2", "1.0", {121, 30, 224, 60}, Qt::AlignCenter);
    QFont large = font();
    large.setPixelSize(44);
    large.setBold(true);
    large.setItalic(true);
    StaticText2->setFont(large);
    StaticText2->setStyleSheet("color: red");

    QFont bold = font();
    bold.setBold(true);
    makeLabel("StaticText4", "MODE", {122, 110, 52, 22});
    STRegMode = makeLabel("STRegMode", "MODO", {174, 110, 172, 22}, Qt::AlignCenter);
    makeLabel("StaticText5", "TYPE", {122, 142, 52, 22});
    STRegType = makeLabel("STRegType", "TIPO", {174, 142, 172, 22}, Qt::AlignCenter);
    for (QLabel* caption : {STRegMode, STRegType}) {
        caption->setFont(bold);
        caption->setAutoFillBackground(true);
        QPalette sky = caption->palette();
        sky.setColor(QPalette::Window, SkyBlue);
        caption->setPalette(sky);
    }
    buildVersionBlock();
}

void TUIForm::buildVersionBlock() {
    makeFrame("Shape2", QFrame::Box | QFrame::Plain, {354, 4, 340, 166});
    // Heads the block that `ShowVersion` fills in each tick.
    QLabel* caption = makeLabel("StaticText3", "CONTROLLER", {364, 10, 320, 22}, Qt::AlignCenter);
    QFont bold = font();
    bold.setBold(true);
    caption->setFont(bold);
    makeFrame("Bevel1", QFrame::HLine | QFrame::Sunken, {364, 34, 320, 4});

    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    makeLabel("Label2", "Firmware rev.", {374, 46, 180, 22});
    StFWVersion = makeLabel("StFWVersion", "X", {574, 46, 100, 22}, right);
    makeLabel("Label3", "Param key rev.", {374, 76, 180, 22});
    StKeyVersion = makeLabel("StKeyVersion", "X", {574, 76, 100, 22}, right);
    makeLabel("Label4", "Hardware rev.", {374, 106, 180, 22});
    StHWVersion = makeLabel("StHWVersion", "X", {574, 106, 100, 22}, right);
    makeLabel("Label5", "Network address", {374, 136, 180, 22});
    StNetAddress = makeLabel("StNetAddress", "X", {574, 136, 100, 22}, right);
}

std::vector<const TUIWinDefRow*> TUIForm::rowsOf(int window) const {
    std::vector<const TUIWinDefRow*> rows;
    // Pointers into the UI file's rows, valid while those rows are unchanged.
    for (const TUIWinDefRow& row : program_.UIFile->rows())
        if (row.windowIndex == window) rows.push_back(&row);
    return rows;
}

const TUIWinDefRow* TUIForm::windowRow(int window, std::size_t position) const {
    // Windows are numbered from 1, and `SGWin` holds window n at n-1. A position past the grid's
    // rows gives null.
    const auto& rows = SGWin.at(static_cast<std::size_t>(window - 1))->gridModel().rows();
    return position < rows.size() ? rows[position] : nullptr;
}

void TUIForm::buildGrids() {
    PC1 = new QTabWidget(page_);
    PC1->setObjectName("PC1");
    PC1->setGeometry(350, 180, 348, 253);
    PC1->setToolTip("Mode dependent parameters");
    // Four mode names side by side in the width of the page control.
    QFont tabs = font();
    tabs.setPixelSize(11);
    PC1->tabBar()->setFont(tabs);
    PC1->tabBar()->setStyleSheet(
        "QTabBar::tab { padding: 3px 1px; border: 1px solid #8080a0; border-bottom: none;"
        " background: #b4b4dc; }"
        "QTabBar::tab:selected { background: rgb(208, 208, 255); }"
        // The tab of the page shown, while the tabs have the focus; as large
        // as without it.
        "QTabBar::tab:selected:focus { border: 2px solid rgb(0, 0, 128); border-bottom: none;"
        " padding: 2px 0px 3px 0px; }");
    const std::vector<std::string>& modes = program_.UIFile->modeNames();
    // Each window from 1 to 7 gets a model of its UI file rows and a grid. Window 2 has two
    // columns and the others three.
    for (int window = 1; window <= 7; ++window) {
        const bool onPage = window >= FirstModeWindow && window < FirstModeWindow + ModePages;
        auto* page = onPage ? new QWidget(PC1) : nullptr;
        auto* model = new PanelGridModel(rowsOf(window), window == 2 ? 2 : 3, tables_, currentType_,
                                         stale_, this);
        auto* grid = new PanelGrid(page ? page : page_, window, model, window != 1);
        // The tab bar comes in the tab order just before the first mode grid, so the order runs
        // windows 1 and 2, the tabs, windows 3 to 7.
        if (window == FirstModeWindow) tabStops_.push_back(PC1->tabBar());
        tabStops_.push_back(grid);
        grid->onRowEdit([this, window](int row) { RowEdit(window, row); });
        SGWin.at(static_cast<std::size_t>(window - 1)) = grid;
        if (page) {
            const auto index = static_cast<std::size_t>(window - FirstModeWindow);
            page->setObjectName(QString("TabSheet%1").arg(index + 1));
            auto* fill = new QVBoxLayout(page);
            fill->setContentsMargins(0, 0, 0, 0);
            fill->addWidget(grid);
            // A tab with no mode name in the UI file gets an empty caption.
            PC1->addTab(page, index < modes.size() ? latin1(modes[index]) : QString());
        }
    }
    // The grids not on tab pages are placed on the page directly.
    grid(1).setGeometry(3, 207, 340, 226);
    grid(1).setToolTip("System measurements");
    grid(2).setGeometry(3, 439, 340, 226);
    grid(2).setToolTip("Digital variables");
    grid(7).setGeometry(354, 439, 340, 226);
    grid(7).setToolTip("Global parameters");
}

QPushButton* TUIForm::makeButton(const char* name, const QString& caption, int tag,
                                 const QString& hint, QRect place) {
    auto* button = new QPushButton(caption, page_);
    button->setObjectName(name);
    // The tag is kept as a property of the button. The clicked handlers below capture it
    // themselves.
    button->setProperty("Tag", tag);
    button->setToolTip(hint);
    button->setGeometry(place);
    // Enter presses the button that has the focus, as Space does.
    button->setAutoDefault(true);
    QFont small = font();
    small.setPixelSize(12);
    small.setBold(true);
    button->setFont(small);
    return button;
}

void TUIForm::buildButtons() {
    struct Action {
        const char* name;
        const char* caption;
        int tag;
        const char* hint;
    };
    const Action actions[] = {{"BRead", "READ", 1, "Read data from target"},
                              {"BWrite", "WRITE", 2, "Write changed data to target"},
                              {"BLoad", "LOAD", 3, "Load data from file"},
                              {"BSave", "SAVE", 4, "Save data to file"}};
    // Buttons 38 pixels apart from 244: READ at 244, WRITE 282, LOAD 320, SAVE 358.
    int top = 244;
    std::vector<QWidget*> buttons;
    for (const Action& a : actions) {
        QPushButton* button = makeButton(a.name, a.caption, a.tag, a.hint, {703, top, 88, 30});
        connect(button, &QPushButton::clicked, this, [this, tag = a.tag] { BUIClick(tag); });
        buttons.push_back(button);
        top += 38;
    }
    AutoWriteCheckBox = new QCheckBox("Auto WRITE", page_);
    AutoWriteCheckBox->setObjectName("AutoWriteCheckBox");
    AutoWriteCheckBox->setToolTip("Issues a WRITE command after editing a value");
    AutoWriteCheckBox->setChecked(true);
    AutoWriteCheckBox->setGeometry(703, 210, 93, 24);
    QFont small = font();
    small.setPixelSize(11);
    small.setBold(true);
    AutoWriteCheckBox->setFont(small);

    QPushButton* back = makeButton("BMenu", "F10 - MENU", 99, QString(), {703, 629, 88, 36});
    connect(back, &QPushButton::clicked, this, [this] { BClick(99); });
    QPushButton* trend = makeButton("BTrend", QString::fromStdString(text("TREND_BUTTON")), 0,
                                    QString(), {703, 585, 88, 36});
    connect(trend, &QPushButton::clicked, this, [this] { ShowTrend(); });
    QPushButton* mqtt = makeButton("BMqtt", QString::fromStdString(text("MQTT_BUTTON")), 0,
                                   QString(), {703, 541, 88, 36});
    connect(mqtt, &QPushButton::clicked, this, [this] {
        // No publish form, so the button does nothing.
        if (!publishForm_) return;
        publishForm_->show();
        publishForm_->raise();
        publishForm_->activateWindow();
    });
    ComSetup = makeButton("ComSetup", "COM SETUP", 0, QString(), {703, 8, 88, 30});
    connect(ComSetup, &QPushButton::clicked, this, [this] { ComSetupClick(); });
    // The controller the panel talks to, under the button that changes it.
    StAddressInUse = makeLabel("StAddressInUse", QString(), {699, 42, 96, 18}, Qt::AlignCenter);
    StAddressInUse->setFont(small);
    ShowAddressInUse();

    // Top to bottom along the right-hand column.
    tabStops_.push_back(ComSetup);
    tabStops_.push_back(AutoWriteCheckBox);
    tabStops_.insert(tabStops_.end(), buttons.begin(), buttons.end());
    tabStops_.push_back(mqtt);
    tabStops_.push_back(trend);
    tabStops_.push_back(back);
}

void TUIForm::showEvent(QShowEvent* event) {
    const std::string caption = program_.AppStrings->lookup("APPLICATION_TITLE") + " - " +
                                program_.AppStrings->lookup("UIFORM_TITLE");
    setWindowTitle(latin1(caption));
    StaticText2->setText(productVersion());
    // The first showing starts on the measurements; later ones where the
    // focus was left.
    if (!focusWidget()) grid(1).setFocus(Qt::OtherFocusReason);
    QWidget::showEvent(event);
}

// A button or the check box with the focus gets a frame of the grids' focus
// colour round it; the grids and the tabs draw their own. Empty for any
// other widget.
QRect TUIForm::focusFrameOf(const QWidget* widget) const {
    // Null, a grid, a tab bar or a widget that is no tab stop gets an empty rectangle, and so no
    // frame. The others are children of the page, so their geometry is in the page's own
    // coordinates.
    if (!widget || dynamic_cast<const PanelGrid*>(widget) || qobject_cast<const QTabBar*>(widget) ||
        std::find(tabStops_.begin(), tabStops_.end(), widget) == tabStops_.end())
        return {};
    const int w = FocusFrameWidth;
    return widget->geometry().adjusted(-w, -w, w, w);
}

void TUIForm::paintFocusFrame(QPainter& painter) {
    const QWidget* focus = focusWidget();
    // `focusWidget` stays set while the window is inactive, and `hasFocus` is then false, so an
    // inactive panel draws no frame.
    const QRect frame = focus && focus->hasFocus() ? focusFrameOf(focus) : QRect();
    if (frame.isEmpty()) return;
    for (int i = 0; i < FocusFrameWidth; ++i) {
        // `FocusFrameWidth` rings of one pixel, each one pixel inside the last.
        const QRect ring = frame.adjusted(i, i, -i, -i);
        painter.fillRect(QRect(ring.left(), ring.top(), ring.width(), 1), FocusColour);
        painter.fillRect(QRect(ring.left(), ring.bottom(), ring.width(), 1), FocusColour);
        painter.fillRect(QRect(ring.left(), ring.top(), 1, ring.height()), FocusColour);
        painter.fillRect(QRect(ring.right(), ring.top(), 1, ring.height()), FocusColour);
    }
}

// The port setup dialog that the panel opened goes with it, as EXIT; a
// window manager's hiding (minimised) is no closing.
void TUIForm::hideEvent(QHideEvent* event) {
    // A hide the program asks for, such as going back to the menu, also closes the setup dialog
    // through its EXIT and closes the trend window.
    if (!event->spontaneous() && setupForm_ && setupForm_->isVisible()) setupForm_->BExitClick();
    if (!event->spontaneous() && trend_) trend_->close();
    QWidget::hideEvent(event);
}

// Tab and Shift+Tab go round the tab stops in view, whichever widget has the
// focus, so that no grid keeps them.
bool TUIForm::focusNextPrevChild(bool next) {
    const std::vector<QWidget*> stops = shownTabStops();
    // With no tab stop in view, Qt's own order applies.
    if (stops.empty()) return QWidget::focusNextPrevChild(next);
    const std::size_t count = stops.size();
    // Focus on no stop goes to the first stop for Tab and the last for Shift+Tab. Example: three
    // stops, focus on the first, Shift+Tab gives (0 + 3 - 1) % 3 = 2, the last.
    std::size_t index = next ? 0 : count - 1;
    const auto at = std::find(stops.begin(), stops.end(), focusWidget());
    if (at != stops.end()) {
        const auto here = static_cast<std::size_t>(at - stops.begin());
        index = next ? (here + 1) % count : (here + count - 1) % count;
    }
    stops[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

std::vector<QWidget*> TUIForm::shownTabStops() const {
    std::vector<QWidget*> shown;
    for (QWidget* stop : tabStops_)
        if (stop->isVisibleTo(this) && stop->isEnabled()) shown.push_back(stop);
    return shown;
}

// Key preview: F10 goes back to the menu, F5 opens the trend window and
// Ctrl+M the serial traffic monitor, wherever the focus is.
bool TUIForm::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on every child, so these keys work wherever the focus is. Returning true
    // keeps them from the widget.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F10) {
            BackToMenu();
            return true;
        }
        if (key->key() == Qt::Key_F5) {
            ShowTrend();
            return true;
        }
        // Only Ctrl alone: Ctrl+Shift+M is passed on.
        if (key->key() == Qt::Key_M && key->modifiers() == Qt::ControlModifier) {
            ShowLineMonitor(program_, *this);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TUIForm::BackToMenu() {
    menu_->show();
    SetActiveForm(menu_);
    // Hiding calls `hideEvent` as a request of the program, which closes the setup and trend
    // windows.
    hide();
}

void TUIForm::ShowTrend() {
    // Created once, then the same window is shown and brought forward each time.
    if (!trend_) trend_ = std::make_unique<TTrendForm>(program_, core_, dialogs_);
    trend_->show();
    trend_->raise();
    trend_->activateWindow();
}

void TUIForm::PanelTick() {
    // The picture is taken even when another form is active. The rest only updates a panel in use.
    ShowPicture(exchange_.takePicture());
    if (ActiveForm() != this) return;
    TrackModeAndType();
    ShowVersion();
    ScreenRefresh();
}

// Steps of the controller's index in the first (mode) or second (type) row
// of window 7: a known index is taken and named, any other is put back.
bool TUIForm::TrackIndex(std::size_t position, std::uint8_t& current,
                         const std::vector<std::string>& names, QLabel* caption) {
    const TUIWinDefRow* row = windowRow(7, position);
    if (!row) return false;
    // The value shown for this row's address in the 'I' table, read as an unsigned index.
    const auto index = static_cast<std::uint16_t>(tables_.shown('I', row->address));
    if (index == current) return false;
    // A new index below both the name count and `NoIndex` is taken and its name shown.
    if (index < names.size() && index < NoIndex) {
        current = static_cast<std::uint8_t>(index);
        caption->setText(latin1(names[index]));
    } else {
        // Any other index puts the cell back to the last known one, with its write flag cleared so
        // nothing is sent. Example: four names, current 1, controller shows 7, so the cell shows 1
        // again.
        const auto back = static_cast<std::int16_t>(current);
        tables_.update('I', row->address, [back](ValueCell& cell) {
            cell.shown = back;
            cell.pending = back;
            cell.flags &= static_cast<std::uint8_t>(~WriteFlag);
        });
    }
    // Both an accepted and a put-back change count, so the grids redraw either way.
    return true;
}

void TUIForm::TrackModeAndType() {
    const TUIFile& ui = *program_.UIFile;
    if (TrackIndex(0, currentMode_, ui.modeNames(), STRegMode)) grid(7).invalidate();
    // A type change also redraws the four mode pages, whose models were given `currentType_`.
    if (TrackIndex(1, currentType_, ui.typeNames(), STRegType)) {
        grid(7).invalidate();
        for (int window = FirstModeWindow; window < FirstModeWindow + ModePages; ++window)
            grid(window).invalidate();
    }
}

void TUIForm::ShowVersion() {
    const VersionData version = exchange_.version();
    // Revisions come in tenths: 23 shows as 2.3.
    auto revision = [](int value) { return QString::asprintf("%d.%01d", value / 10, value % 10); };
    StFWVersion->setText(revision(version.firmwareRevision));
    StKeyVersion->setText(revision(version.keyRevision));
    StHWVersion->setText(revision(version.hardwareRevision));
    StNetAddress->setText(QString::asprintf("%d", version.networkAddress));
    ShowAddressInUse();
}

void TUIForm::ShowAddressInUse() {
    const QString shown =
        latin1(text("PANEL_ADDRESS") + " " + std::to_string(program_.SetupFile->netAddress));
    // The text is set only when it differs.
    if (StAddressInUse->text() != shown) StAddressInUse->setText(shown);
}

void TUIForm::ShowPicture(Picture picture) {
    const char* name = nullptr;
    switch (picture) {
    case Picture::Null: name = "IN/Null.bmp"; break;
    case Picture::Kvr6: name = "IN/Kvr6.bmp"; break;
    case Picture::Key: name = "IN/Key.bmp"; break;
    // `Unchanged` keeps whatever is on show.
    case Picture::Unchanged: return;
    }
    // A picture that cannot be loaded leaves the previous one; the one on
    // show is not drawn again.
    const QPixmap pixmap = pictures_.load(joinPath(program_.ProgramDir, {name}));
    // Equal cache keys mean the same pixmap is already shown.
    if (!pixmap.isNull() && pixmap.cacheKey() != KVR_Image->pixmap().cacheKey())
        KVR_Image->setPixmap(pixmap);
}

// A recording that cannot write and a broker that cannot be reached stay in
// sight beside the line's own state, as warnings at least.
StatusLine TUIForm::statusLine() {
    StatusLine line = exchange_.statusLine(Clock().CurrentTick());
    for (const std::string& more :
         {core_.recordingFailure(), publishState_ ? publishState_() : std::string()}) {
        if (more.empty()) continue;
        line.text = line.text.empty() ? more : line.text + " - " + more;
        line.severity = std::max(line.severity, Severity::Warning);
    }
    return line;
}

void TUIForm::ShowEvents() {
    // Created on first use on the exchange's events, then reused.
    if (!events_) events_ = std::make_unique<TEventsForm>(exchange_.events(), this);
    events_->show();
    events_->raise();
    events_->activateWindow();
}

void TUIForm::ScreenRefresh() {
    SBMonitor->showDateAndTime();
    const StatusLine line = statusLine();
    SBMonitor->setText(2, latin1(line.text), severityColour(line.severity));
    Strip->showStatus(panelStatus(exchange_, program_.SetupFile->serial,
                                  program_.SetupFile->netAddress, tables_, core_.recordingPath(),
                                  Clock().CurrentTick()));
    if (events_ && events_->isVisible()) events_->refresh();
    // Values that become current or stop being so change their look.
    const bool stale = !exchange_.valuesCurrent();
    const bool restyle = stale != stale_;
    stale_ = stale;
    // A full redraw, when asked for, replaces this tick's per-grid refresh.
    if (refreshAll_) {
        refreshAll_ = false;
        for (PanelGrid* g : SGWin)
            g->invalidate();
        return;
    }
    for (PanelGrid* g : SGWin) {
        g->refresh(tables_);
        if (restyle) g->invalidate();
    }
}

} // namespace kvr::app
