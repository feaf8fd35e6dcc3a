#include "Orvex/Marketplace/MarketplaceLinkImport.h"

#include "Orvex/Marketplace/MarketplaceInstallService.h"
#include "Orvex/Marketplace/RouteImportCoordinator.h"
#include "Orvex/Platform/SystemLog.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace orvex {

QCoro::Task<> runMarketplaceLinkImport(QObject* owner, const MarketplaceImportServices& services,
                                       QSet<QString>& running, QString normalized, MarketplaceLinkImportTexts texts,
                                       std::function<QCoro::Task<>()> install)
{
    QPointer<QObject> self(owner);
    const QString shortId = shortMarketplaceId(normalized);
    qCInfo(lcURLScheme).noquote() << texts.startLine.arg(shortId);
    if (running.contains(normalized)) {
        qCInfo(lcURLScheme).noquote() << texts.duplicateLine.arg(shortId);
        co_return;
    }
    MarketplaceAlertPresenter* alerts = services.alerts;
    if (!services.isSignedIn || !services.isSignedIn()) {
        if (alerts) {
            auto telling = alerts->present(texts.signInNotice);
            co_await std::move(telling);
        }
        co_return;
    }
    running.insert(normalized);
    int answer = -1;
    if (alerts) {
        auto asking = alerts->present(texts.question);
        answer = co_await std::move(asking);
    }
    if (!self)
        co_return;
    if (answer != 0) {
        running.remove(normalized);
        qCInfo(lcURLScheme, "使用者取消下載");
        co_return;
    }
    QString failure;
    try {
        auto installing = install();
        co_await std::move(installing);
    } catch (const MarketplaceInstallService::Error& error) {
        qCCritical(lcURLScheme, "下載失敗：%s", qUtf8Printable(error.userMessage()));
        failure = error.userMessage();
    } catch (const MarketplaceSaveError& error) {
        failure = error.userMessage();
    } catch (const CancelledError&) {
        co_return;
    } catch (const std::exception& error) {
        qCCritical(lcURLScheme, "下載失敗（未預期錯誤）：%s", error.what());
        failure = u"下載失敗：未預期錯誤。\n"_s + QString::fromUtf8(error.what()) + u"\n請稍後再試。"_s;
    }
    if (!self)
        co_return;
    running.remove(normalized);
    if (!failure.isEmpty() && alerts) {
        auto telling = alerts->present({MarketplaceAlert::Style::warning, texts.failureTitle, failure, {u"確定"_s}});
        co_await std::move(telling);
    }
}

} // namespace orvex
