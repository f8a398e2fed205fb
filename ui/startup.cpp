#include "ui/startup.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QThreadPool>
#include <QTranslator>
#include <algorithm>
#include <memory>

namespace ui {
namespace {

// Qt's texts are loaded by file name, not through the locale: the interface is Chinese on
// every system, so its buttons and dialogs are too.
constexpr char kQtCatalogue[] = "qtbase_zh_CN.qm";

QString installQtCatalogue(const QString& folder) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(kQtCatalogue));
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(path))
        return QStringLiteral("无法加载Qt的中文文本“%1”，对话框和按钮将显示英文。").arg(path);
    // The application owns it, so it lives as long as the texts are shown.
    translator->setParent(qApp);
    QCoreApplication::installTranslator(translator.release());
    return {};
}

QString applyFont(const QString& family) {
    QApplication::setFont(QFont(family, kFontPointSize));
    // Under a Chinese locale fontconfig names the font by its Chinese name ("文泉驿微米黑"), which
    // QFontInfo then reports, and the English name is an alias of it; the database knows both.
    // Its aliases are known only once it is filled, which hasFamily() alone does not wait for:
    // the first call answers false for an alias.
    (void)QFontDatabase::families();
    if (!QFontDatabase::hasFamily(family))
        return QStringLiteral("找不到字体“%1”，部分文字可能显示不全。").arg(family);
    return {};
}

}  // namespace

void limitHelperThreads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::min(pool->maxThreadCount(), kHelperThreads));
}

SetupResult setUpApplication(const QString& translationsFolder, const QString& fontFamily) {
    SetupResult result;
    for (const QString& problem : {applyFont(fontFamily), installQtCatalogue(translationsFolder)})
        if (!problem.isEmpty()) result.problems << problem;
    return result;
}

}  // namespace ui
