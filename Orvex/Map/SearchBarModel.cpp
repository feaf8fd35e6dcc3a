#include "Orvex/Map/SearchBarModel.h"

#include "Orvex/Map/CoordinateParsing.h"
#include "Orvex/Map/MapViewModel.h"

namespace orvex {

namespace {

// White space other than line breaks, at both ends.
QString trimmedOfSpaces(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto isSpace = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    while (start < end && isSpace(text[start]))
        ++start;
    while (end > start && isSpace(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

SearchBarModel::SearchBarModel(MapViewModel& map, QObject* parent) : QObject(parent), m_map(&map)
{
    connect(&map, &MapViewModel::searchResultsChanged, this, &SearchBarModel::changed);
    connect(&map, &MapViewModel::isSearchingChanged, this, &SearchBarModel::changed);
    connect(&map, &MapViewModel::searchFailedChanged, this, &SearchBarModel::changed);
    connect(&map, &MapViewModel::searchTextChanged, this, &SearchBarModel::changed);
}

QString SearchBarModel::text() const
{
    return m_map ? m_map->searchText() : QString();
}

bool SearchBarModel::isSearching() const
{
    return m_map && m_map->isSearching();
}

QString SearchBarModel::statusText() const
{
    if (isSearching())
        return QStringLiteral("搜尋中...");
    if (m_map && m_map->searchFailed())
        return QStringLiteral("無法連線到搜尋服務");
    return QStringLiteral("無搜尋結果");
}

QList<SearchCompletion> SearchBarModel::suggestions() const
{
    return m_map ? m_map->searchResults().mid(0, kMaxSuggestions) : QList<SearchCompletion>{};
}

void SearchBarModel::setShowSuggestions(bool value)
{
    if (m_showSuggestions == value)
        return;
    m_showSuggestions = value;
    Q_EMIT changed();
}

void SearchBarModel::toggle()
{
    if (m_isExpanded)
        fold();
    else
        unfold();
}

void SearchBarModel::unfold()
{
    if (m_isExpanded)
        return;
    m_isExpanded = true;
    Q_EMIT changed();
}

void SearchBarModel::fold()
{
    // Folding always empties the search, so a folded bar never holds a half-typed query.
    setShowSuggestions(false);
    if (m_map) {
        m_map->setSearchText(QString());
        m_map->setSearchResults({});
    }
    if (m_isExpanded) {
        m_isExpanded = false;
        Q_EMIT changed();
    }
}

void SearchBarModel::setText(const QString& text)
{
    if (!m_map)
        return;
    m_map->setSearchText(text);
    const QString trimmed = trimmedOfSpaces(text);
    // A typed coordinate is not searched as a place name: Return jumps straight to it.
    setShowSuggestions(parseCoordinate(trimmed) ? false : !trimmed.isEmpty());
}

void SearchBarModel::clear()
{
    if (m_map)
        m_map->setSearchText(QString());
    setShowSuggestions(false);
}

void SearchBarModel::submit()
{
    if (!m_map)
        return;
    if (const std::optional<LocationCoordinate> point = parseCoordinate(m_map->searchText())) {
        const CodableCoordinate coordinate{point->latitude, point->longitude};
        m_map->clearMarkers();
        if (m_onResultSelected)
            m_onResultSelected(coordinate);
        m_map->setTargetLocation(coordinate);
        m_map->navigateTo(coordinate);
        fold();
        return;
    }
    const QList<SearchCompletion> results = m_map->searchResults();
    if (results.isEmpty())
        return;
    m_map->selectSearchCompletion(results.first(), m_onResultSelected);
    fold();
}

void SearchBarModel::pick(int index)
{
    const QList<SearchCompletion> listed = suggestions();
    if (!m_map || index < 0 || index >= listed.size())
        return;
    m_map->selectSearchCompletion(listed[index], m_onResultSelected);
    fold();
}

} // namespace orvex
