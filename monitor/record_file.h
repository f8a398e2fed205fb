#pragma once

#include <QByteArray>
#include <QString>

namespace monitor {

struct SaveResult {
    bool ok = false;
    QString error;  // the system's reason when the write failed
};

// Writes `bytes` as the whole content of the file at `path`, replacing any earlier content. The
// write is atomic: when it fails, a file already at `path` is left as it was.
SaveResult writeRecordFile(const QString& path, const QByteArray& bytes);

}  // namespace monitor
