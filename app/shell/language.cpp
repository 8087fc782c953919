/*
 * Applies the run's language: sets the string table's column, swaps Qt's translator, gives the
 * serial library its monitor texts, and installs an application-wide filter that rewrites each
 * window's captions when the window is shown. A caption changes only when captionKeyOf maps its
 * Latin-1 text to a key.
 */
#include "kvr/app/shell/language.h"

#include "kvr/app/appstrings.h"
#include "kvr/app/texts.h"
#include "linedrvmonitor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <memory>

namespace kvr::app {

namespace {

// Each name is looked up in the string table as MONITOR_ followed by the name, and the result is
// handed to the serial library.
constexpr const char* MonitorTexts[] = {
    "CLOSED_CAPTION", "CLOSED",  "NO_PORT",       "RESET",          "PAUSE",          "RESUME",
    "NOT_OPEN",       "LOST",    "BYTES_READ",    "BYTES_WRITTEN",  "IN_QUEUE",       "OUT_QUEUE",
    "RX_OVERFLOWS",   "TX_FULL", "PARITY_ERRORS", "FRAMING_ERRORS", "OVERRUN_ERRORS", "BREAKS"};

// The caption in the language of the run, or the text unchanged.
QString translated(const QString& shown) {
    if (shown.isEmpty()) return shown;
    const std::string key = captionKeyOf(shown.toLatin1().toStdString());
    // An empty key means the caption has no entry, so it stays as shown.
    return key.empty() ? shown : QString::fromLatin1(text(key).c_str());
}

template <class Get, class Set> void translate(Get get, Set set) {
    const QString shown = get();
    const QString caption = translated(shown);
    // The setter runs only when the translation actually differs from the current text.
    if (caption != shown) set(caption);
}

void translateWidget(QWidget& w) {
    translate([&] { return w.toolTip(); }, [&](const QString& t) { w.setToolTip(t); });
    // Every widget gets its tool tip translated. After that, only the first matching kind is
    // handled: a label's text, a button's text, a group box's title, or each item of a drop-down
    // box.
    if (auto* label = qobject_cast<QLabel*>(&w))
        translate([&] { return label->text(); }, [&](const QString& t) { label->setText(t); });
    else if (auto* button = qobject_cast<QAbstractButton*>(&w))
        translate([&] { return button->text(); }, [&](const QString& t) { button->setText(t); });
    else if (auto* group = qobject_cast<QGroupBox*>(&w))
        translate([&] { return group->title(); }, [&](const QString& t) { group->setTitle(t); });
    else if (auto* box = qobject_cast<QComboBox*>(&w))
        for (int i = 0; i < box->count(); ++i)
            translate([&] { return box->itemText(i); },
                      [&](const QString& t) { box->setItemText(i, t); });
}

// Translates each window as it is shown.
class CaptionWatch : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow()) translateCaptions(*widget);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Qt's own texts in Italian: the translations that Debian ships for Qt.
void useQtTranslations(Language language) {
    // Static, so each call first removes the translator that an earlier call installed. For any
    // language other than Italian, none is left installed.
    static std::unique_ptr<QTranslator> installed;
    if (installed) QCoreApplication::removeTranslator(installed.get());
    installed.reset();
    if (language != Language::Italian) return;
    auto translator = std::make_unique<QTranslator>();
    // If loading or installing fails, the translator is destroyed and Qt keeps its own texts.
    if (translator->load(QLocale(QLocale::Italian), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
        installed = std::move(translator);
}

void watchWindows() {
    // A guarded pointer, so the filter is made and installed only once. Nothing is installed
    // before the application object exists.
    static QPointer<QObject> watch;
    if (watch || !qApp) return;
    watch = new CaptionWatch(qApp);
    qApp->installEventFilter(watch);
}

} // namespace

void useLanguage(TAppStrings& strings, Language language) {
    strings.setColumn(textColumn(language));
    useQtTranslations(language);
    watchWindows();
    for (const char* name : MonitorTexts)
        _ComSetMonitorText(name, text(std::string("MONITOR_") + name).c_str());
}

void translateCaptions(QWidget& window) {
    translate([&] { return window.windowTitle(); },
              [&](const QString& t) { window.setWindowTitle(t); });
    translateWidget(window);
    // Child windows are skipped here, since they are translated in their own pass when they are
    // shown.
    for (QWidget* child : window.findChildren<QWidget*>())
        if (!child->isWindow()) translateWidget(*child);
}

} // namespace kvr::app
