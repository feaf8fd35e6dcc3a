// A start that meets the app while it is quitting. The ending app takes no more links (it would drop them), so the
// start waits for it to end and then runs by itself with its own links, or says why it could not.
#pragma once

#include "Orvex/Platform/SingleInstance.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvex {

class EndingRun {
public:
    // How a start that stops tells the user: title and text.
    using Notice = std::function<void(const QString& title, const QString& text)>;

    // An app past this is stuck rather than quitting: a quit waits a few seconds at most for work it must not cut
    // off, then saves and leaves.
    static constexpr int kWaitMs = 15000;
    // While it waits, a start asks the ending app again every this many polls (a tenth of a second each).
    static constexpr int kAskAgainPolls = 10;
    static constexpr int kAskAgainTimeoutMs = 2000;

    enum class Wait { gone, timedOut, interrupted };
    // Asks `gone` every tenth of a second until it holds or `timeoutMs` pass. On the GUI thread a quit signal ends
    // the wait too (`interrupted`): the start was not wanted any more.
    static Wait waitUntil(const std::function<bool()>& gone, int timeoutMs = kWaitMs);

    // A start that found the running app over the single-instance socket: hands its links over (exit status 0),
    // or, when that app is ending, waits for it and goes on as the app (none), or stops and says why (a status).
    static std::optional<int> handOver(SingleInstance& instance, const QStringList& links, const Notice& notice,
                                       int timeoutMs = kWaitMs);

    // What a start says when the running app did not answer it (`failed` or `unanswered`, with where its links were
    // left); returns the status it leaves with.
    static int notAnswering(SingleInstance::Handover outcome, const SingleInstance::Leftovers& left,
                            const Notice& notice);

    // What a start that waited in vain says; returns the status it leaves with. `who` names the ending app.
    static int giveUp(const QString& who, const QStringList& links, const Notice& notice);
};

} // namespace orvex
