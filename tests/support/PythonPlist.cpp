// python3 helpers for property-list interop tests.
#include "tests/support/PythonPlist.h"

#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace orvex::test {

std::optional<QByteArray> runPython(const QString& script, const QByteArray& input)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return std::nullopt;
    QProcess process;
    const QString prelude = QStringLiteral("import plistlib, sys, base64\nfrom plistlib import UID\n");
    process.start(python, {QStringLiteral("-c"), prelude + script});
    if (!process.waitForStarted(5000))
        return std::nullopt;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(20000) || process.exitCode() != 0) {
        std::fprintf(stderr, "python3 failed: %s\n", process.readAllStandardError().constData());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

std::optional<QByteArray> pythonKeyedArchive(const QString& objectsExpr)
{
    return runPython(QStringLiteral("archive = {'$version': 100000, '$archiver': 'NSKeyedArchiver', "
                                    "'$top': {'root': UID(1)}, '$objects': %1}\n"
                                    "sys.stdout.buffer.write(plistlib.dumps(archive, fmt=plistlib.FMT_BINARY))\n")
                         .arg(objectsExpr));
}

} // namespace orvex::test
