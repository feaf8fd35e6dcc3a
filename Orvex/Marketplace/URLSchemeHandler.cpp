#include "Orvex/Marketplace/URLSchemeHandler.h"

#include "Orvex/Marketplace/MarketplaceAlerts.h"
#include "Orvex/Marketplace/PoiImportCoordinator.h"
#include "Orvex/Marketplace/RouteImportCoordinator.h"
#include "Orvex/Platform/SystemLog.h"

using namespace Qt::StringLiterals;

namespace orvex {

URLSchemeHandler::URLSchemeHandler(RouteImportCoordinator* routeImporter, PoiImportCoordinator* poiImporter,
                                   MarketplaceAlertPresenter* alerts, QObject* parent)
    : QObject(parent), m_routeImporter(routeImporter), m_poiImporter(poiImporter), m_alerts(alerts)
{
}

QCoro::Task<> URLSchemeHandler::handle(QUrl url)
{
    const QString scheme = url.scheme().isEmpty() ? u"nil"_s : url.scheme();
    const QString host = url.host().isEmpty() ? u"nil"_s : url.host();
    qCInfo(lcURLScheme, "收到 URL：scheme=%s host=%s", qUtf8Printable(scheme), qUtf8Printable(host));
    const std::optional<Command> command = parse(url);
    if (!command) {
        qCCritical(lcURLScheme, "URL scheme 不符，忽略");
        co_return;
    }
    if (m_alerts)
        m_alerts->activateApplication();
    switch (command->kind) {
    case Command::Kind::invalid:
        qCCritical(lcURLScheme, "不支援的 URL 指令：%s", qUtf8Printable(command->text));
        if (m_alerts) {
            MarketplaceAlert alert{MarketplaceAlert::Style::warning, u"無法處理此連結"_s,
                                   command->text + u"\n請確認連結來源後再試，或更新到最新版 Orvex。"_s, {u"確定"_s}};
            co_await m_alerts->present(std::move(alert));
        }
        co_return;
    case Command::Kind::importRoute:
        if (QPointer<RouteImportCoordinator> importer = m_routeImporter)
            co_await importer->importRoute(command->text);
        co_return;
    case Command::Kind::importPoi:
        if (QPointer<PoiImportCoordinator> importer = m_poiImporter)
            co_await importer->importPoi(command->text);
        co_return;
    }
}

} // namespace orvex
