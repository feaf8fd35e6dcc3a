#include "Orvex/Marketplace/MarketplaceDetailModel.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/ShareSheets/ShareFormSupport.h"

using namespace Qt::StringLiterals;

namespace orvex {

void logMarketplaceDetailError(const char* line, const std::exception& error)
{
    qCCritical(lcMarketplace).noquote() << QString::fromUtf8(line).arg(shareform::describe(error));
}

MarketplaceDetailModelBase::MarketplaceDetailModelBase(MarketplaceInstallService* installService, QObject* parent)
    : QObject(parent), m_installService(installService)
{
    // The model is the install service's only holder.
    if (m_installService && !m_installService->parent())
        m_installService->setParent(this);
}

MarketplaceDetailModelBase::Busy::Busy(MarketplaceDetailModelBase* model) : m_model(model)
{
    ++model->m_busy;
}

MarketplaceDetailModelBase::Busy::~Busy()
{
    if (!m_model)
        return;
    if (--m_model->m_busy == 0 && m_model->m_released)
        m_model->deleteLater();
}

void MarketplaceDetailModelBase::release()
{
    if (m_released)
        return;
    m_released = true;
    setParent(nullptr);
    if (m_busy == 0)
        deleteLater();
}

QString MarketplaceDetailModelBase::failureText(const std::exception& error, const QString& prefix)
{
    if (auto serviceError = dynamic_cast<const MarketplaceInstallService::Error*>(&error))
        return serviceError->userMessage();
    return prefix + shareform::describe(error) + u"\n請稍後再試。"_s;
}

void MarketplaceDetailModelBase::setInstalling(bool installing, std::optional<QString> error)
{
    m_isInstalling = installing;
    m_installError = std::move(error);
    Q_EMIT changed();
}

void MarketplaceDetailModelBase::startCoverDownload(const std::optional<QString>& coverText)
{
    if (!coverText)
        return;
    const QString trimmed = shareform::trimSpacesAndTabs(*coverText);
    if (trimmed.isEmpty())
        return;
    const std::optional<QUrl> url = shareform::resolveCoverURL(trimmed);
    if (!url)
        return;
    // An earlier fetch still running is left to finish: whichever ends last shows.
    detachTask(downloadCover(*url), "封面下載");
}

QCoro::Task<> MarketplaceDetailModelBase::downloadCover(QUrl url)
{
    Busy busy(this);
    QPointer<MarketplaceDetailModelBase> self = this;
    ++m_coverDownloads;
    HttpSession* session = m_coverSession ? m_coverSession.data() : &AuthEndpoints::sharedSession();
    HttpRequest request;
    request.url = std::move(url);
    std::optional<QByteArray> bytes;
    try {
        // A plain GET: the cover is public, and the sign-in never travels to wherever it points.
        bytes = (co_await session->send(std::move(request))).body;
    } catch (const std::exception& error) {
        logMarketplaceDetailError("封面下載失敗：%1", error);
    }
    if (!self)
        co_return;
    --m_coverDownloads;
    if (!bytes)
        co_return;
    // The status is not looked at: an error page is no image and so shows nothing.
    QImage image = QImage::fromData(*bytes);
    m_coverPreview = image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image));
    Q_EMIT changed();
}

} // namespace orvex
