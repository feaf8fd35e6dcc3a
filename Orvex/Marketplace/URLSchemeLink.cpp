// Reading a link of the app's scheme into a command: kept apart from the handler so it depends on QtCore alone.
#include "Orvex/Marketplace/URLSchemeHandler.h"

#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

// Spaces of every kind (the ideographic one included) and tabs, but not line breaks.
QString trimSpaces(const QString& text)
{
    auto isSpace = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpace(text[start]))
        ++start;
    while (end > start && isSpace(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

URLSchemeHandler::Command invalid(QString text)
{
    return {URLSchemeHandler::Command::Kind::invalid, std::move(text)};
}

URLSchemeHandler::Command fromQuery(const QUrl& url, const QString& name, URLSchemeHandler::Command::Kind kind)
{
    const QString missing = u"缺少 "_s + name + u" 參數"_s;
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key != name)
            continue;
        if (trimSpaces(value).isEmpty())
            return invalid(missing);
        return {kind, value};
    }
    return invalid(missing);
}

} // namespace

std::optional<URLSchemeHandler::Command> URLSchemeHandler::parse(const QUrl& url)
{
    if (url.scheme().isEmpty() || url.scheme().toLower() != u"vantrel-orvex"_s)
        return std::nullopt;
    if (!url.isValid())
        return invalid(u"URL 格式錯誤"_s);
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    const QString path = url.path(QUrl::FullyDecoded);
    QStringList segments = path.split(u'/', Qt::SkipEmptyParts);
    if (host == u"install"_s) {
        if (segments.size() != 2)
            return invalid(u"install 需要 type 與 id："_s + host + path);
        const QString kind = segments[0].toLower();
        const QString id = trimSpaces(segments[1]);
        if (id.isEmpty())
            return invalid(u"install 缺少 id"_s);
        if (kind == u"route"_s)
            return Command{Command::Kind::importRoute, id};
        if (kind == u"poi"_s)
            return Command{Command::Kind::importPoi, id};
        return invalid(u"install 不支援的型別："_s + kind);
    }
    if (host == u"route"_s && path == u"/import"_s)
        return fromQuery(url, u"rid"_s, Command::Kind::importRoute);
    if (host == u"poi"_s && path == u"/import"_s)
        return fromQuery(url, u"pid"_s, Command::Kind::importPoi);
    return invalid(u"未知的指令："_s + host + path);
}

} // namespace orvex
