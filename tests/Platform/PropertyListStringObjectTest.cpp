// Binary property lists whose string objects libplist cannot read back consistently: refused, never an abort.
#include "Orvex/Platform/PropertyList.h"
#include "tests/support/PythonPlist.h"

#include <gtest/gtest.h>

using namespace orvex;

TEST(PropertyListStringObjects, HostileStringsAreRefusedNotFatal)
{
    // Keys and values with a NUL (ASCII and UTF-16 objects) and a raw high byte patched into an ASCII object.
    const auto out = test::runPython(
        "for obj in [{'\\u4e2d\\x00': 1}, {'k': '\\u4e2d\\x00'}, {'a\\x00b': 1}]:\n"
        "    sys.stdout.write(base64.b64encode(plistlib.dumps(obj, fmt=plistlib.FMT_BINARY)).decode() + '\\n')\n"
        "b = bytearray(plistlib.dumps({'key': 1}, fmt=plistlib.FMT_BINARY))\n"
        "b[b.index(b'key')] = 0xe3\n"
        "sys.stdout.write(base64.b64encode(bytes(b)).decode() + '\\n')\n");
    ASSERT_TRUE(out) << "python3 with plistlib is needed";
    const QList<QByteArray> lines = out->trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4);
    for (const QByteArray& line : lines)
        EXPECT_THROW(PlistValue::fromBinary(QByteArray::fromBase64(line)), PlistError) << line.constData();

    // Ordinary non-ASCII text still reads (plistlib writes it as UTF-16).
    const auto fine = test::runPython(
        "sys.stdout.buffer.write(plistlib.dumps({'名稱': '台北 😀'}, fmt=plistlib.FMT_BINARY))\n");
    ASSERT_TRUE(fine);
    EXPECT_EQ(PlistValue::fromBinary(*fine)["名稱"].toString(), QString::fromUtf8("台北 😀"));
}
