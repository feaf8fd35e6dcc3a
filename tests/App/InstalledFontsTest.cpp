// Every character the app's texts carry (labels, signs that stand in for symbols, log lines) is drawn by a font that
// scripts/install-deps installs. The check reads the font files of those packages, never whatever the machine
// running the test happens to have, so a sign that only some other font draws shows here and not as a box on a
// minimal system.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

struct PackagedFont {
    const char* package;
    const char* file;
};

// The text fonts of the install. The icon font draws symbols by name, not characters, and is left out.
const PackagedFont kTextFonts[] = {
    {"fonts-noto-cjk", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"},
    {"fonts-noto-color-emoji", "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"},
    {"fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
};

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The packages scripts/install-deps names (words of its PACKAGES list, comments left out).
QSet<QString> installedPackages()
{
    const QString script = readFile(QStringLiteral(ORVEX_SOURCE_DIR "/scripts/install-deps"));
    const qsizetype start = script.indexOf(QStringLiteral("PACKAGES=("));
    const qsizetype end = script.indexOf(QStringLiteral("\n)"), start);
    QSet<QString> packages;
    if (start < 0 || end < 0)
        return packages;
    for (QString line : script.mid(start, end - start).split(QLatin1Char('\n'))) {
        line = line.section(QLatin1Char('#'), 0, 0);
        for (const QString& word : line.split(QRegularExpression(QStringLiteral("[\\s(]+")), Qt::SkipEmptyParts))
            packages.insert(word);
    }
    return packages;
}

// The characters beyond ASCII inside the string and character literals of a C++ source (comments skipped).
QSet<char32_t> literalCharacters(const QString& source)
{
    QSet<char32_t> found;
    enum class In { code, string, character, lineComment, blockComment } in = In::code;
    const QList<uint> text = source.toUcs4();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uint c = text[i];
        const uint next = i + 1 < text.size() ? text[i + 1] : 0;
        switch (in) {
        case In::code:
            if (c == '/' && next == '/')
                in = In::lineComment;
            else if (c == '/' && next == '*')
                in = In::blockComment;
            else if (c == '"')
                in = In::string;
            else if (c == '\'')
                in = In::character;
            break;
        case In::string:
        case In::character:
            if (c == '\\')
                ++i;
            else if ((in == In::string && c == '"') || (in == In::character && c == '\'') || c == '\n')
                in = In::code;
            else if (c > 0x7F)
                found.insert(char32_t(c));
            break;
        case In::lineComment:
            if (c == '\n')
                in = In::code;
            break;
        case In::blockComment:
            if (c == '*' && next == '/') {
                in = In::code;
                ++i;
            }
            break;
        }
    }
    return found;
}

// Characters that draw nothing of their own: format controls (joiners, variation selectors) and spaces.
bool drawsNothing(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Format || category == QChar::Separator_Space || category == QChar::Mark_NonSpacing
           || (c >= 0xFE00 && c <= 0xFE0F);
}

} // namespace

TEST(InstalledFonts, EveryCharacterOfTheAppsTextsIsDrawnByAFontTheInstallProvides)
{
    const QSet<QString> packages = installedPackages();
    ASSERT_FALSE(packages.isEmpty()) << "no package list in scripts/install-deps";
    QList<QRawFont> fonts;
    for (const PackagedFont& font : kTextFonts) {
        if (!packages.contains(QString::fromLatin1(font.package)))
            continue;
        ASSERT_TRUE(QFileInfo::exists(QString::fromLatin1(font.file)))
            << font.file << " is missing: scripts/install-deps installs " << font.package;
        QRawFont raw(QString::fromLatin1(font.file), 16);
        ASSERT_TRUE(raw.isValid()) << font.file;
        fonts.append(raw);
    }

    QHash<char32_t, QString> whereUsed;
    QDirIterator sources(QStringLiteral(ORVEX_SOURCE_DIR "/Orvex"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                         QDir::Files, QDirIterator::Subdirectories);
    while (sources.hasNext()) {
        const QString path = sources.next();
        for (const char32_t c : literalCharacters(readFile(path)))
            whereUsed.insert(c, QDir(QStringLiteral(ORVEX_SOURCE_DIR)).relativeFilePath(path));
    }
    ASSERT_GT(whereUsed.size(), 100) << "the app's texts were not found";

    for (auto it = whereUsed.cbegin(); it != whereUsed.cend(); ++it) {
        const char32_t c = it.key();
        if (drawsNothing(c))
            continue;
        const bool drawn =
            std::any_of(fonts.begin(), fonts.end(), [c](const QRawFont& font) { return font.supportsCharacter(c); });
        EXPECT_TRUE(drawn) << "U+" << QString::number(uint(c), 16).toUpper().toStdString() << " ("
                           << QString::fromUcs4(&c, 1).toStdString() << ") in " << it.value().toStdString()
                           << " is drawn by no font scripts/install-deps installs";
    }
}
