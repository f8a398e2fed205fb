#include "ui/startup.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QThreadPool>
#include <QTranslator>
#include <QMessageLogContext>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Qt's notes whose whole text is known and which tell the user nothing to do.
constexpr const char* kDroppedNotes[] = {
    "QStandardPaths: XDG_RUNTIME_DIR not set",
    "This plugin does not support propagateSizeHints()",
};

struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

struct MessageFilter {
    QtMessageHandler previous = nullptr;
    std::function<void(const QString&)> tellNoDisplay;
    bool starting = false;
    std::vector<HeldMessage> held;
};

MessageFilter& filter() {
    static MessageFilter state;
    return state;
}

bool isDroppedNote(const QString& text) {
    return std::any_of(std::begin(kDroppedNotes), std::end(kDroppedNotes),
                       [&](const char* note) { return text.startsWith(QLatin1String(note)); });
}

bool isPlatformMessage(const QMessageLogContext& context) {
    return context.category && std::string_view(context.category).starts_with("qt.qpa");
}

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    MessageFilter& state = filter();
    if (state.starting && type == QtFatalMsg) {
        // The platform could not start: Qt would abort after its English lines.
        if (state.tellNoDisplay) state.tellNoDisplay(noDisplayText());
        std::_Exit(1);
    }
    if (isDroppedNote(text)) return;
    if (state.starting && isPlatformMessage(context)) {
        state.held.push_back({type, context.category, text});
        return;
    }
    if (state.previous) state.previous(type, context, text);
}

bool isSet(const char* name) {
    return !qEnvironmentVariableIsEmpty(name);
}

}  // namespace

Display chooseDisplay(bool pictureOnly) {
    if (isSet("QT_QPA_PLATFORM")) return Display::Screen;
    if (pictureOnly) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return Display::Offscreen;
    }
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") ? Display::Screen : Display::None;
}

QString noDisplayText() {
    return QStringLiteral(
        "无法打开窗口：没有可用的图形显示（DISPLAY 和 WAYLAND_DISPLAY 都没有设置，或连接不上）。"
        "请在图形桌面中启动 tessvane；没有图形界面时（例如通过 ssh 登录），用 tessvane-record "
        "记录，或用 tessvane --chart FILE --export IMAGE 把图表保存为图片。");
}

void installMessageFilter(std::function<void(const QString&)> tellNoDisplay) {
    MessageFilter& state = filter();
    state.tellNoDisplay = std::move(tellNoDisplay);
    state.starting = true;
    state.previous = qInstallMessageHandler(filterMessage);
}

void endStartup() {
    MessageFilter& state = filter();
    state.starting = false;
    for (const HeldMessage& message : std::exchange(state.held, {})) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        if (state.previous) state.previous(message.type, context, message.text);
    }
}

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
