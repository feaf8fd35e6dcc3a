// A profile whose data folder is a link to a disk that can be taken away and brought back: what the app writes
// there fails with "the folder is gone" in between, as on an unplugged drive. Header-only.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvex::test {

class RemovableDisk {
public:
    RemovableDisk()
    {
        QDir().mkpath(disk());
        QDir().mkpath(m_home.filePath(QStringLiteral("data")));
        QFile::link(disk(), m_home.filePath(QStringLiteral("data/com.kestrand.Orvex")));
    }

    QString profile() const { return m_home.path(); }
    QString disk() const { return m_home.filePath(QStringLiteral("disk")); }
    QString unmounted() const { return m_home.filePath(QStringLiteral("unmounted")); }
    void unmount() { ASSERT_TRUE(QDir().rename(disk(), unmounted())); }
    void mount() { ASSERT_TRUE(QDir().rename(unmounted(), disk())); }

private:
    QTemporaryDir m_home;
};

} // namespace orvex::test
