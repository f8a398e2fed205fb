#pragma once

#include <QLibraryInfo>
#include <QString>
#include <QStringList>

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

}  // namespace ui
