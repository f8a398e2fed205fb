#include "monitor/record_file.h"

#include <QSaveFile>

namespace monitor {

SaveResult writeRecordFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // In a folder the user may not write to, an existing file the user may write to is still
    // replaced, in place: the same file the user chose, only without the atomic swap.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) return {false, file.errorString()};
    if (file.write(bytes) != bytes.size()) {
        QString reason = file.errorString();
        file.cancelWriting();
        return {false, reason};
    }
    if (!file.commit()) return {false, file.errorString()};
    return {true, {}};
}

}  // namespace monitor
