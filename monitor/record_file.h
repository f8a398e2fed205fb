#pragma once

#include <QByteArray>
#include <QString>

namespace monitor {

struct SaveResult {
    bool ok = false;
    QString error;  // the system's reason when the write failed
};

// Writes `bytes` as the whole content of the file at `path`, replacing any earlier content. The
// write is atomic (a new file takes the old one's place) wherever the folder allows it: then a
// failed write leaves a file already at `path` as it was. In a folder that takes no new file, an
// existing writable file is overwritten in place.
SaveResult writeRecordFile(const QString& path, const QByteArray& bytes);

}  // namespace monitor
