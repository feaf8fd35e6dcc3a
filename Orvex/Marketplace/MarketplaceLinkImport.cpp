#include "Orvex/Marketplace/MarketplaceLinkImport.h"

#include "Orvex/Marketplace/MarketplaceInstallService.h"
#include "Orvex/Marketplace/RouteImportCoordinator.h"
#include "Orvex/Platform/SystemLog.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace orvex {

MarketplaceAlert signInHeldBackNotice(const QString& action)
{
    return {MarketplaceAlert::Style::warning, u"鑰匙圈沒有解鎖，無法"_s + action,
            u"鑰匙圈沒有解鎖，Orvex 讀不到登入資料（仍然是登入狀態），"_s + action + u"需要先讀到登入資料。\n"
            "可能原因：桌面登入時沒有解鎖鑰匙圈（例如自動登入或指紋登入），或鑰匙圈的解鎖詢問被關閉\n"
            "解決方式：按「解鎖鑰匙圈」並在鑰匙圈詢問時解鎖，Orvex 會接著"_s + action
                + u"；或先從桌面解鎖鑰匙圈，再重新點擊連結。"_s,
            {u"解鎖鑰匙圈"_s, u"取消"_s}};
}

MarketplaceAlert signInStillHeldBackNotice(const QString& action)
{
    return {MarketplaceAlert::Style::warning, u"鑰匙圈仍未解鎖，未"_s + action,
            u"Orvex 仍讀不到登入資料（仍然是登入狀態），這個連結沒有處理。\n"
            "可能原因：鑰匙圈的解鎖詢問被關閉，或解鎖沒有完成\n"
            "解決方式：從桌面解鎖鑰匙圈，或按帳號按鈕選「解鎖鑰匙圈」，再重新點擊連結。"_s,
            {u"知道了"_s}};
}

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
    const auto signedIn = [&services] { return services.isSignedIn && services.isSignedIn(); };
    const auto heldBack = [&services] { return services.isSignInLockedAway && services.isSignInLockedAway(); };
    if (!signedIn() && !heldBack()) {
        if (alerts) {
            auto telling = alerts->present(texts.signInNotice);
            co_await std::move(telling);
        }
        co_return;
    }
    running.insert(normalized);
    if (!signedIn()) {
        // Still signed in, the sign-in out of reach: sending the user to sign in would make a second sign-in beside
        // the kept one. A second link meanwhile is ignored rather than open a second prompt.
        int choice = -1;
        if (alerts) {
            auto telling = alerts->present(signInHeldBackNotice(texts.heldBackAction));
            choice = co_await std::move(telling);
        }
        if (!self)
            co_return;
        if (choice == 0 && !signedIn() && services.unlockSignIn) {
            auto unlocking = services.unlockSignIn();
            co_await std::move(unlocking);
            if (!self)
                co_return;
        }
        if (choice != 0 || !signedIn()) {
            running.remove(normalized);
            if (choice == 0 && alerts) {
                // Unlocked but not signed in (the kept sign-in was refused, or gone): the usual words for that.
                auto telling = alerts->present(heldBack() ? signInStillHeldBackNotice(texts.heldBackAction)
                                                          : texts.signInNotice);
                co_await std::move(telling);
            }
            co_return;
        }
    }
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
