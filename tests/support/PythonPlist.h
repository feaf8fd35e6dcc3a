// Python's plistlib as an independent reader and writer of property lists and keyed archives in tests.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvex::test {

// Runs `script` with python3, feeding `input` on stdin; its stdout, or nothing when python3 is missing or fails
// (the failure is printed). The script may use `plistlib`, `sys` and `base64`, all imported.
std::optional<QByteArray> runPython(const QString& script, const QByteArray& input = {});

// A keyed archive written by plistlib: `objectsExpr` is a Python expression for the $objects list (use UID(n)
// for references) and the root is UID(1).
std::optional<QByteArray> pythonKeyedArchive(const QString& objectsExpr);

} // namespace orvex::test
