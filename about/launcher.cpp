/*
 * Takes the first word of the split command line as the program, passes the rest as its arguments
 * and returns without waiting.
 */
#include "about/launcher.h"

#include <QProcess>
#include <QStringList>

namespace about {

bool launchDetached(const QString& commandLine) {
    QStringList arguments = QProcess::splitCommand(commandLine);
    if (arguments.isEmpty()) return false;
    QString program = arguments.takeFirst();
    if (program.isEmpty()) return false;
    return QProcess::startDetached(program, arguments);
}

}  // namespace about
