// Pins the process's local time zone for one test, so local-time text and day boundaries come out exact.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <ctime>

namespace orvex::test {

// Local time is read from TZ; the old value (or its absence) comes back when the scope ends.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        // Without the zone database, the same fixed offset spelled the POSIX way.
        const bool known = QFile::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromUtf8(zone));
        qputenv("TZ", known ? QByteArray(zone) : QByteArray("CST-8"));
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace orvex::test
