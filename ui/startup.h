#pragma once

#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <functional>

namespace ui {

// The family the set-up installs (fonts-wqy-microhei) and the size the twips layout was drawn for.
inline constexpr char kFontFamily[] = "WenQuanYi Micro Hei";
inline constexpr int kFontPointSize = 9;

// What the start-up could not do; the program still runs, with Qt's English texts or another font.
struct SetupResult {
    QStringList problems;
    bool ok() const { return problems.isEmpty(); }
};

// Sets the application font the layout needs and installs Qt's own Chinese texts (standard
// buttons, the file dialog) from `translationsFolder`, whatever the locale. Call once the
// QApplication exists; the application owns the translator.
SetupResult setUpApplication(
    const QString& translationsFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath),
    const QString& fontFamily = QString::fromLatin1(kFontFamily));

// Qt draws a scaled pixmap or a large fill on helper threads of the global pool, as many as there
// are cores, and the first group-box frame the window paints starts them. Each idle helper holds
// a stack and a heap arena of its own for the rest of the run, while what the windows draw is too
// small to gain from more than two. Call once the QApplication exists.
inline constexpr int kHelperThreads = 2;
void limitHelperThreads();

// Where the windows are drawn, decided before the QApplication exists: Qt ends the program
// with an abort and English words when its platform finds no display.
enum class Display {
    Screen,     // the desktop's, or the platform QT_QPA_PLATFORM names
    Offscreen,  // in memory: a picture alone needs no screen
    None,       // nothing to show a window on
};

// The display for a run that draws a picture alone (`pictureOnly`) or shows a window. A picture
// is drawn offscreen unless QT_QPA_PLATFORM names a platform; a window needs DISPLAY or
// WAYLAND_DISPLAY, or a platform named. Sets QT_QPA_PLATFORM for the offscreen choice.
Display chooseDisplay(bool pictureOnly);

// What the program says, in Chinese, when it has no display to show its window on.
QString noDisplayText();

// Installs, before the QApplication exists, a filter over Qt's console messages:
// - Qt's note that XDG_RUNTIME_DIR is unset is dropped. Qt then takes its own fallback
//   (/tmp/runtime-USER, made for the user alone and checked to be theirs), which is all this
//   program needs the folder for; the note gives the user nothing to do and is English among
//   Chinese messages. A private folder instead would outlive a killed program and be handed to
//   the tools the About dialog starts. Every other warning about the folder still shows.
// - The offscreen platform's note that it ignores size hints is dropped: nothing is shown.
// - Until endStartup(), Qt's platform messages are held back; when the platform cannot start
//   (a display named but not reachable), `tellNoDisplay` gets noDisplayText() and the program
//   ends with status 1 instead of Qt's abort.
void installMessageFilter(std::function<void(const QString&)> tellNoDisplay);
// The QApplication exists: the messages held back are shown after all.
void endStartup();

}  // namespace ui
