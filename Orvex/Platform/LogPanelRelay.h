// Lines that units below the log store must also show in the log panel (a data file set aside at start, the mDNS
// daemon out of reach): posted from any thread, kept until the app's log store takes them, then handed to it once
// each, in order, on its thread.
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <functional>

namespace orvex {

class LogPanelRelay {
public:
    // How a line reads in the panel: a fault the user should look at, or news that all is well again.
    enum class Level { info, warn };
    // What the log store does with one line; run on the thread of the receiver's context object.
    using Receiver = std::function<void(Level level, const QString& message)>;

    // A warning for the panel only.
    static void warn(const QString& message);
    // The same warning in `category` of the system log and in the panel.
    static void warn(const QLoggingCategory& category, const QString& message);
    // A line of news (a fault that is over) in `category` of the system log and in the panel.
    static void info(const QLoggingCategory& category, const QString& message);

    // `context` takes every line posted so far, at once, then each one as it is posted, until detach (call it before
    // `context` goes). Called on `context`'s thread. One receiver at a time; a second attach replaces the first.
    static void attach(QObject* context, Receiver receiver);
    // Does nothing unless `context` is the attached one.
    static void detach(QObject* context);

    // Without a receiver lines wait, but not without end: a process that never shows a panel (a tool, a test)
    // keeps only the first ones.
    static constexpr int kWaitingLimit = 200;
};

} // namespace orvex
