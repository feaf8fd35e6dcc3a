#include "Orvex/Platform/RegionNames.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvex {

std::optional<QString> regionDisplayName(const QString& code)
{
    const QString upper = code.toUpper();
    // ICU parses the region out of a locale id; anything but letters and digits would be read as another part
    // of the id (a script, a variant) and answer for a different thing than was asked.
    if (upper.isEmpty() || upper.size() > 8)
        return std::nullopt;
    for (QChar c : upper) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            return std::nullopt;
    }
    static const icu::Locale display("zh_Hant_TW");
    const QByteArray region = upper.toLatin1();
    const icu::Locale locale("", region.constData());
    if (locale.isBogus())
        return std::nullopt;
    icu::UnicodeString name;
    locale.getDisplayCountry(display, name);
    std::string utf8;
    name.toUTF8String(utf8);
    const QString result = QString::fromStdString(utf8);
    if (result.isEmpty() || result == upper)
        return std::nullopt;
    return result;
}

} // namespace orvex
