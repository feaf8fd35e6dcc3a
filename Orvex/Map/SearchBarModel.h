// The toolbar's place search, headless: folded it is a button, unfolded a field whose text the map model searches
// as the user types. Return takes a typed "latitude, longitude" pair or else the first suggestion; a picked
// suggestion is taken the same way; Escape, a click elsewhere or leaving the field folds the bar and empties it.
#pragma once

#include "Orvex/Data/CodableCoordinate.h"
#include "Orvex/Platform/Maps/GeoTypes.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace orvex {

class MapViewModel;

class SearchBarModel : public QObject {
    Q_OBJECT
public:
    // At most this many suggestions are listed.
    static constexpr int kMaxSuggestions = 12;

    explicit SearchBarModel(MapViewModel& map, QObject* parent = nullptr);

    // Called with the coordinate of the chosen place.
    void setOnResultSelected(std::function<void(CodableCoordinate)> callback) { m_onResultSelected = std::move(callback); }

    bool isExpanded() const { return m_isExpanded; }
    bool showSuggestions() const { return m_showSuggestions; }
    QString text() const;
    bool isSearching() const;
    // The line shown where suggestions would be when there are none: searching, the service out of reach, or no
    // results.
    QString statusText() const;
    // The listed suggestions: the first twelve, the first of them highlighted and taken by Return.
    QList<SearchCompletion> suggestions() const;

    void toggle();               // the magnifying-glass button
    void unfold();
    void fold();                 // Escape, Tab, a click elsewhere, the button while unfolded
    void setText(const QString& text);   // each edit of the field
    void clear();                // the clear button: the bar stays open
    void submit();               // Return
    void pick(int index);        // a click on a suggestion

Q_SIGNALS:
    void changed();

private:
    void setShowSuggestions(bool value);

    QPointer<MapViewModel> m_map;
    std::function<void(CodableCoordinate)> m_onResultSelected;
    bool m_isExpanded = false;
    bool m_showSuggestions = false;
};

} // namespace orvex
