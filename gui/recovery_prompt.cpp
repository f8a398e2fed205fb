/*
 * Passes two callbacks to recoverJournals: one turns each offer into a choice, the other receives
 * what became of it. Saves and failures are told as they are reported, while journals without rows
 * gather in a local list told once, after the pass. Both callbacks hold references to locals and
 * to the prompt, so they are usable only until offerRecoveries returns.
 */
#include "gui/recovery_prompt.h"

#include <QStringList>

#include "monitor/journal.h"

namespace monitor {
namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

void offerRecoveries(const std::string& journalFolder, const RecoveryPrompt& prompt) {
    QStringList removed;
    recoverJournals(
        journalFolder,
        [&](const RecoveryOffer& offer) {
            // A request to end the program closed the prompt, or came before it: the journals
            // stay for the next start.
            if (prompt.ending()) return RecoveryChoice::Keep;
            // The request to end can arrive while the question is open, so ending() is read again:
            // a Discard returned by then becomes Keep, and the journal stays.
            const RecoveryChoice choice = prompt.ask(offer);
            return prompt.ending() ? RecoveryChoice::Keep : choice;
        },
        [&](const RecoveryOffer& offer, const RecoveryOutcome& outcome) {
            switch (outcome.kind) {
                case RecoveryOutcome::Kind::Saved:
                    prompt.show(qs(recoverySavedText(offer, outcome, prompt.decode)));
                    break;
                case RecoveryOutcome::Kind::Failed:
                    // Both values go into one arg() call, so a "%2" inside the path is not taken
                    // for the place of the error.
                    prompt.show(
                        QStringLiteral("无法保存记录文件“%1”：%2\n恢复文件已保留，下次启动时"
                                       "会再次询问。")
                            .arg(qs(prompt.decode(offer.savePath)), qs(outcome.error)));
                    break;
                case RecoveryOutcome::Kind::Empty:
                    removed << QStringLiteral("%1（开始于 %2）")
                                   .arg(qs(prompt.decode(offer.recordPath)),
                                        qs(readableStartTime(offer.startedAt)));
                    break;
                // Neither changes anything the user has yet to learn, so no message follows.
                case RecoveryOutcome::Kind::Discarded:
                case RecoveryOutcome::Kind::Kept:
                    break;
            }
        });
    if (!removed.isEmpty() && !prompt.ending())
        prompt.show(QStringLiteral("以下记录在写入第一行数据之前程序就退出了，没有可保存的内容，"
                                   "它们的恢复文件已删除：\n%1")
                        .arg(removed.join('\n')));
}

}  // namespace monitor
