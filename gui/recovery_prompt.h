#pragma once

#include <QString>
#include <functional>
#include <string>

#include "monitor/recording_session.h"

namespace monitor {

// What the window's recovery at start needs of it: its question, its message box, how names and
// paths read, and whether the program is to end.
struct RecoveryPrompt {
    std::function<RecoveryChoice(const RecoveryOffer&)> ask;
    std::function<void(const QString& text)> show;
    DecodeText decode;
    std::function<bool()> ending;  // a request to end came: nothing more is asked or told
};

// Offers back, in turn, the records of recordings whose program ended without saving them, and
// tells what became of each: a save where it went, a failure why, the journals without a row
// that went, in one word at the end.
void offerRecoveries(const std::string& journalFolder, const RecoveryPrompt& prompt);

}  // namespace monitor
