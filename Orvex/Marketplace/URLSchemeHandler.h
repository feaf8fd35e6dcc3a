// Links of the app's scheme ("vantrel-orvex://install/route/<id>", "…://route/import?rid=<id>", and the place forms)
// ask to download one marketplace item. The handler reads the link, explains a malformed one, and starts the
// route or place import; it neither talks to the web service nor writes anything itself.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

class MarketplaceAlertPresenter;
class PoiImportCoordinator;
class RouteImportCoordinator;

class URLSchemeHandler : public QObject {
    Q_OBJECT
public:
    struct Command {
        enum class Kind { importRoute, importPoi, invalid };
        Kind kind = Kind::invalid;
        QString text; // the id, or what is wrong with the link

        bool operator==(const Command&) const = default;
    };

    URLSchemeHandler(RouteImportCoordinator* routeImporter, PoiImportCoordinator* poiImporter,
                     MarketplaceAlertPresenter* alerts, QObject* parent = nullptr);

    // None for a link of another scheme.
    static std::optional<Command> parse(const QUrl& url);
    // Ends when the link's alert is answered or its import (with its own dialogs) has ended.
    QCoro::Task<> handle(QUrl url);

private:
    QPointer<RouteImportCoordinator> m_routeImporter;
    QPointer<PoiImportCoordinator> m_poiImporter;
    MarketplaceAlertPresenter* m_alerts;
};

} // namespace orvex
