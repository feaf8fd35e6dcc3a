// A fake sysfs tree for the USB scan: device folders, the bus links to them, interface folders with net/<name>.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvex::test {

// A sysfs tree as the kernel lays it out: real device folders under devices/, bus/usb/devices/ linking to them,
// interface folders with net/<name> below, and links that point back up the tree.
class FakeSysfs {
public:
    FakeSysfs()
    {
        EXPECT_TRUE(m_dir.isValid());
        QDir().mkpath(root() + "/bus/usb/devices");
        addFolder("usb1", {{"idVendor", "1d6b"}, {"idProduct", "0002"}});
    }

    QString root() const { return m_dir.path(); }

    void addDevice(const QString& busPort, QHash<QString, QString> attributes, QStringList interfaces = {})
    {
        addFolder(busPort, attributes);
        const QString path = devicePath(busPort);
        // Links back up the tree, as sysfs has them: a walk that followed them would never end.
        QFile::link(root() + "/devices/pci0000:00/usb1", path + "/port");
        for (qsizetype i = 0; i < interfaces.size(); ++i) {
            const QString interfaceDir = path + QStringLiteral("/%1:1.%2").arg(busPort).arg(i + 1);
            QDir().mkpath(interfaceDir + "/net/" + interfaces[i]);
            QFile::link(interfaceDir, root() + "/bus/usb/devices/" + QFileInfo(interfaceDir).fileName());
        }
    }

private:
    QString devicePath(const QString& name) const
    {
        return name.startsWith("usb") ? root() + "/devices/pci0000:00/" + name
                                      : root() + "/devices/pci0000:00/usb1/" + name;
    }

    void addFolder(const QString& name, const QHash<QString, QString>& attributes)
    {
        const QString path = devicePath(name);
        QDir().mkpath(path);
        for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
            QFile file(path + "/" + it.key());
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(it.value().toUtf8() + "\n");
        }
        QFile::link(path, root() + "/bus/usb/devices/" + name);
    }

    QTemporaryDir m_dir;
};

inline QHash<QString, QString> apple(const QString& product, const QString& serial, const QString& name, const QString& devpath)
{
    QHash<QString, QString> attributes{{"idVendor", "05ac"}, {"idProduct", product}, {"serial", serial},
                                       {"busnum", "1"},      {"devpath", devpath}};
    if (!name.isEmpty())
        attributes.insert("product", name);
    return attributes;
}

} // namespace orvex::test
