#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSessionManager>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "app/app_info.h"
#include "app/file_paths.h"
#include "app/open_file_limit.h"
#include "app/termination_signals.h"
#include "gui/chart_command.h"
#include "monitor/journal_file.h"
#include "monitor/record_table.h"
#include "gui/monitor_window.h"
#include "procinfo/process_query.h"
#include "ui/startup.h"
#include "ui/termination_watch.h"

namespace {

struct Options {
    bool chart = false;               // --chart: the chart window alone
    QString record;                   // its record file; none: the window asks for one
    monitor::ExportRequest exported;  // --export: the picture, without a window
};

// The help, all of it in Chinese: Qt's parser writes its own words in English.
QString helpText() {
    const QString journals = QFile::decodeName(QByteArray::fromStdString(monitor::journalFolder()));
    return QStringLiteral(
               "用法：tessvane [选项]\n"
               "\n"
               "记录所选进程的内存使用和线程数量随时间的变化。不带选项时打开主窗口。\n"
               "\n"
               "选项：\n"
               "  --chart [FILE]        只打开“资源图表”窗口，显示记录文件 FILE；不给 FILE 时\n"
               "                        先让你选择记录文件（以“-”开头的文件名写成 --chart=FILE）\n"
               "  --export IMAGE        与 --chart FILE 一起：把图表保存为图片，不显示窗口；\n"
               "                        IMAGE 以 .svg 结尾时为 SVG，否则为 PNG。每个进程名一组\n"
               "                        （标题、图表和线的列表），上下排列\n"
               "  --name NAME           与 --export 一起：只画进程名 NAME（可重复）；默认画记录中\n"
               "                        的每个进程名\n"
               "  --metric M            与 --export 一起：只画这些指标的线：内存使用 (rss)、\n"
               "                        内存高峰 (peak)、线程计数 (threads)；可重复或用逗号分隔\n"
               "  --size WxH            与 --export 一起：每个进程名一组的尺寸，单位像素，\n"
               "                        宽和高各为 200 到 10000；默认 1200x700；线多时图片加宽\n"
               "  -h, --help            显示这段说明\n"
               "  -v, --version         显示版本\n"
               "\n"
               "没有图形界面时（例如通过 ssh 登录的服务器），用 tessvane-record 记录，\n"
               "它写出同样的记录文件，用法见 tessvane-record --help。\n"
               "\n"
               "恢复文件：从“开始记录”起，每一行都同时写进 %1 下的恢复文件；\n"
               "程序意外结束后，下次启动时会提出保存\n"
               "（也可以用 tessvane-record --recover --save 保存）。\n"
               "\n"
               "退出状态：\n"
               "  0  正常结束\n"
               "  1  没有图形显示而无法打开窗口（--export 不需要显示）、记录文件无法读取、\n"
               "     --export 的要求与记录不符（如没有的进程名、超出范围的尺寸）、\n"
               "     图片无法保存、保存记录失败，或内存不足\n"
               "  2  命令行参数有误（不打开窗口，也不写任何文件）\n")
        .arg(journals.isEmpty()
                 ? QStringLiteral("$XDG_STATE_HOME/tessvane/（默认 ~/.local/state/tessvane/）")
                 : journals);
}

// Memory that runs out where nothing catches it ends the program with a word, not an abort; a
// recording's rows are in its journal, which the next start offers back.
[[noreturn]] void endOnUncaughtException() {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            monitor::printError(
                QStringLiteral("内存不足，tessvane 无法继续而退出；"
                               "正在记录的行保留在恢复文件中，下次启动时可以保存。"));
            std::_Exit(1);
        } catch (...) {
        }
    }
    std::abort();
}

int argumentError(const QString& text) {
    monitor::printError(QStringLiteral("命令行参数有误：%1\n用法见 tessvane --help。").arg(text));
    return 2;
}

// The value of option `name` at args[i]: after "=" in the same argument, else the next argument
// (taken whatever it holds, as a file name may start with "-"). Moves `i` past what it takes.
std::optional<QString> optionValue(const QStringList& args, qsizetype& i, const QString& name) {
    const QString& arg = args[i];
    if (arg.size() > name.size()) return arg.mid(name.size() + 1);
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
}

std::string absoluteName(const QString& path) {
    return QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString();
}

// The picture would take the place of what the chart reads, the record or the table beside it
// (its instances' names and times): refused as --summary-json refuses them, whatever name or
// link leads to them.
std::optional<QString> overwriteRefusal(const QString& image, const QString& record) {
    const std::string picture = absoluteName(image);
    const std::string recordName = absoluteName(record);
    if (app::samePath(picture, recordName))
        return QStringLiteral("图片文件“%1”就是要读的记录文件，不能用图片覆盖记录").arg(image);
    const std::string table = monitor::tablePathFor(recordName);
    if (app::samePath(picture, table))
        return QStringLiteral("图片文件“%1”就是记录旁的表格文件“%2”，不能用图片覆盖记录的表格；"
                              "请换一个图片文件名")
            .arg(image, QFile::decodeName(QByteArray::fromStdString(table)));
    return std::nullopt;
}

// Reads the command line before any window exists, so that --help, --version and a bad option
// answer on a machine without a display. Returns the exit status when the program is to end.
std::optional<int> readCommandLine(int argc, char* argv[], Options& options) {
    QCoreApplication core(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString chart = QStringLiteral("--chart");
    const QString image = QStringLiteral("--export");
    const QString name = QStringLiteral("--name");
    const QString metric = QStringLiteral("--metric");
    const QString size = QStringLiteral("--size");
    auto isOption = [](const QString& arg, const QString& name) {
        return arg == name || arg.startsWith(name + QLatin1Char('='));
    };
    bool help = false;
    bool version = false;
    bool imageGiven = false;
    bool sizeGiven = false;
    // The options that say what the picture shows (checked once the record is read): they
    // mean nothing without one.
    QStringList pictureOptions;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help") ||
            arg == QLatin1String("-?")) {
            help = true;
        } else if (arg == QLatin1String("-v") || arg == QLatin1String("--version")) {
            version = true;
        } else if (isOption(arg, chart)) {
            if (options.chart) return argumentError(QStringLiteral("--chart 只能给一次"));
            options.chart = true;
            // Without a file (the desktop entry's action with none given) the window asks.
            const bool fileFollows = i + 1 < args.size() && !args[i + 1].startsWith('-');
            if (arg != chart || fileFollows) {
                options.record = *optionValue(args, i, chart);
                if (options.record.isEmpty())
                    return argumentError(QStringLiteral("--chart 后面的记录文件名是空的"));
            }
        } else if (isOption(arg, image)) {
            if (imageGiven) return argumentError(QStringLiteral("--export 只能给一次"));
            imageGiven = true;
            const std::optional<QString> value = optionValue(args, i, image);
            if (!value) return argumentError(QStringLiteral("--export 后面缺少图片文件名"));
            if (value->isEmpty())
                return argumentError(QStringLiteral("--export 后面的图片文件名是空的"));
            options.exported.image = *value;
        } else if (isOption(arg, name) || isOption(arg, metric)) {
            const QString& option = isOption(arg, name) ? name : metric;
            const std::optional<QString> value = optionValue(args, i, option);
            if (!value) return argumentError(QStringLiteral("%1 后面缺少值").arg(option));
            if (value->isEmpty())
                return argumentError(QStringLiteral("%1 后面的值是空的").arg(option));
            (option == name ? options.exported.names : options.exported.metrics) << *value;
            pictureOptions << option;
        } else if (isOption(arg, size)) {
            if (sizeGiven) return argumentError(QStringLiteral("--size 只能给一次"));
            sizeGiven = true;
            const std::optional<QString> value = optionValue(args, i, size);
            if (!value) return argumentError(QStringLiteral("--size 后面缺少图片尺寸"));
            if (value->isEmpty())
                return argumentError(QStringLiteral("--size 后面的图片尺寸是空的"));
            options.exported.size = *value;
            pictureOptions << size;
        } else if (arg.startsWith('-') && arg.size() > 1) {
            return argumentError(QStringLiteral("未知的选项“%1”").arg(arg));
        } else {
            return argumentError(QStringLiteral("多余的参数“%1”").arg(arg));
        }
    }
    if (help || version) {
        const QString text =
            help ? helpText()
                 : QStringLiteral("tessvane %1\n").arg(QStringLiteral(TESSVANE_VERSION));
        if (monitor::printText(stdout, text)) return 0;
        monitor::printError(QStringLiteral("无法写出到标准输出"));
        return 1;
    }
    if (imageGiven && options.record.isEmpty())
        return argumentError(QStringLiteral("--export 只能与 --chart FILE 一起使用"));
    if (!imageGiven && !pictureOptions.isEmpty())
        return argumentError(
            QStringLiteral("%1 只能与 --export 一起使用").arg(pictureOptions.constFirst()));
    if (imageGiven) {
        if (std::optional<QString> refusal = overwriteRefusal(options.exported.image, options.record))
            return argumentError(*refusal);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The record file is written in the locale's character set, which Qt would hide by switching
    // the process to UTF-8 as it starts.
    app::captureSystemCodeset();
    // A request to end that comes while the program starts waits until it can be answered.
    app::holdTerminationRequests();
    std::set_terminate(endOnUncaughtException);
    Options options;
    if (std::optional<int> status = readCommandLine(argc, argv, options)) return *status;
    app::raiseOpenFileLimit();
    ui::installMessageFilter(monitor::printError);
    if (ui::chooseDisplay(!options.exported.image.isEmpty()) == ui::Display::None) {
        monitor::printError(ui::noDisplayText());
        return 1;
    }
    QApplication application(argc, argv);
    ui::endStartup();
    ui::limitHelperThreads();
    QApplication::setApplicationName(QString::fromStdString(app::applicationTitle()));
    // The program runs on without Qt's Chinese texts or the font; the console says what is amiss.
    const ui::SetupResult setup = ui::setUpApplication();
    for (const QString& problem : setup.problems) qWarning("%s", qUtf8Printable(problem));

    // A chart of a saved record stands alone: no recording, so no journals and no signals.
    if (options.chart) {
        app::releaseTerminationRequests();
        return monitor::runChart(options.record, options.exported);
    }

    monitor::Form2 window(procinfo::makeSystemProcessQuery());

    // A signal, or the session manager at logout, saves a running recording as "保存并停止" does.
    // Watched before the processes are listed, so that a request during the listing or a
    // recovery prompt is answered as soon as an event loop runs.
    std::optional<int> ended;
    const app::RequestWaitable requests = app::watchTerminationRequests();
    std::unique_ptr<QObject> watch;
    if (requests != app::kNoRequests) {
        watch = ui::watchRequests(requests, [&] {
            if (app::takeTerminationRequest(requests) == 0 || ended) return;
            ended = window.endOnRequest();
            QApplication::exit(*ended);
        });
    }
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                     [&](QSessionManager&) { window.saveForLogout(); });

    window.load();
    // Records of recordings that ended with the program are offered back before anything else.
    window.recoverJournals();
    // A request during the prompts closed them: the program ends, its journals kept. A request
    // that waits unread since the listing is taken here, before the window shows.
    QCoreApplication::processEvents();
    if (ended) return *ended;
    window.show();
    return application.exec();
}
