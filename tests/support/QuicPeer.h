// The quic-go peer (quicpeer/main.go), built once per build folder from Debian's Go sources, offline.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvex::test {

// The peer's binary, or empty with the reason in *why (Go or quic-go's sources missing, the build failed).
inline QString quicPeerBinary(QString* why)
{
    if (QStandardPaths::findExecutable("go").isEmpty() || !QFileInfo::exists("/usr/share/gocode/src/github.com/lucas-clemente/quic-go")) {
        *why = "the quic-go peer needs golang-go and golang-github-lucas-clemente-quic-go-dev";
        return {};
    }
    const QString folder = qEnvironmentVariable("ORVEX_TEST_BINARY_DIR", QDir::tempPath()) + "/quicpeer";
    QDir().mkpath(folder);
    const QString binary = folder + "/quicpeer";
    // Several test processes may start at once: one builds, the others wait for it.
    const int lock = open((folder + "/build.lock").toLocal8Bit().constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    flock(lock, LOCK_EX);
    const QString source = QStringLiteral(ORVEX_TEST_SUPPORT_DIR) + "/quicpeer/main.go";
    if (!QFileInfo::exists(binary) || QFileInfo(binary).lastModified() < QFileInfo(source).lastModified()) {
        QProcess go;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("GO111MODULE", "off");
        environment.insert("GOPATH", "/usr/share/gocode");
        environment.insert("GOCACHE", folder + "/cache");
        environment.insert("GOFLAGS", "");
        go.setProcessEnvironment(environment);
        go.setProcessChannelMode(QProcess::MergedChannels);
        go.start("go", {"build", "-o", binary, source});
        if (!go.waitForFinished(240000) || go.exitCode() != 0) {
            *why = "building the quic-go peer failed: " + QString::fromLocal8Bit(go.readAll());
            QFile::remove(binary);
        }
    }
    flock(lock, LOCK_UN);
    ::close(lock);
    return why->isEmpty() ? binary : QString();
}

} // namespace orvex::test
