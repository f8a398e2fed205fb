#include "gui/launcher.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <system_error>

#include "about/program_start.h"
#include "about/sys_info.h"

namespace about {

bool launchDetached(const std::string& commandLine) {
    // Splitting would cut a path at characters no quoting covers (an ideographic space, a CR),
    // and QString cannot carry a folder name that is not in the locale's character set.
    if (fileExists(commandLine)) {
        std::error_code error;
        return startProgramDetached(commandLine, error);
    }
    QStringList arguments = QProcess::splitCommand(
        QString::fromLocal8Bit(commandLine.data(), static_cast<qsizetype>(commandLine.size())));
    if (arguments.isEmpty()) return false;
    QString program = arguments.takeFirst();
    if (program.isEmpty()) return false;
    return QProcess::startDetached(program, arguments);
}

}  // namespace about
