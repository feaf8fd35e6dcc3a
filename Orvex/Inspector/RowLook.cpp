#include "Orvex/Inspector/RowLook.h"

namespace orvex {

namespace {
bool isSpaceNotBreak(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}
} // namespace

QString trimmedOfSpaces(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceNotBreak(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceNotBreak(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace orvex
