#include "Orvex/Account/AccountViewStyle.h"

#include <QTextDocument>

namespace orvex {

QString AccountViewStyle::plainToolTip(const QString& text)
{
    if (text.isEmpty() || !Qt::mightBeRichText(text))
        return text;
    // Escaped inside an explicit rich-text wrapper: the tip renders the characters, never the tags.
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

} // namespace orvex
