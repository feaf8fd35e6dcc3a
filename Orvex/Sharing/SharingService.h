// The signed-in user's own shared places and routes on the web service: publish, read back, update and withdraw.
// One service per open share sheet; every request goes through the authenticated request core with the sharing
// interface's error table, and every failure reaches the sheet as a SharingService::Error with its own text.
#pragma once

#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Sharing/AuthorizedRequestCore.h"
#include "Orvex/Sharing/SharingTransferTypes.h"

#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

// The cases of `SharingService::Error`.
enum class SharingErrorKind {
    http,
    unauthenticated,
    alreadyPublished,
    invalidCategory,
    subcategoryMismatch,
    invalidVisibility,
    invalidMovementMode,
    invalidCoverImage,
    coverImageRequired,
    coverImageTooLarge,
    coverImageInvalidFormat,
    invalidPayload,
    notFound,
    preconditionFailed,
    rateLimited,
    batchTooLarge,
    offline,
    decode,
};

class SharingService : public QObject {
    Q_OBJECT
public:
    class Error : public AuthorizedRequestError<Error, SharingErrorKind> {
    public:
        using Kind = SharingErrorKind;
        using AuthorizedRequestError::AuthorizedRequestError;
        QString userMessage() const override;
    };

    // `services.session` none: the service's own session; the token refresh always takes the account client.
    explicit SharingService(QUrl baseURL, AuthorizedRequestServices services = {}, QObject* parent = nullptr);
    // On the API base address.
    explicit SharingService(QObject* parent = nullptr);
    ~SharingService() override;

    // The error a reply outside 2xx stands for (after the 401 rules).
    static Error mapErrorResponse(qint64 status, const QByteArray& body);
    // The sharing interface's error table, for the request core.
    static AuthorizedRequestErrors errorTable();

    AuthorizedRequestCore& core() const { return *m_core; }

    // Each throws SharingService::Error, JSONEncodingError for an input that does not encode (nothing is sent), or
    // CancelledError when `cancel` fires during a back-off wait.
    QCoro::Task<SharedPoiResponse> publishPoi(CreateSharedPoiInput input, CancellationToken cancel = {});
    QCoro::Task<SharedPoiDetailDto> fetchOwnedPoi(QString id, CancellationToken cancel = {});
    QCoro::Task<SharedPoiResponse> updatePoi(QString id, UpdateSharedPoiInput input, CancellationToken cancel = {});
    QCoro::Task<SharedRouteDetailDto> fetchOwnedRoute(QString id, CancellationToken cancel = {});
    QCoro::Task<SharedRouteResponse> updateRoute(QString id, UpdateSharedRouteInput input,
                                                 CancellationToken cancel = {});
    QCoro::Task<SharedRouteResponse> publishRoute(CreateSharedRouteInput input, CancellationToken cancel = {});
    QCoro::Task<> deletePoi(QString id, CancellationToken cancel = {});
    QCoro::Task<> deleteRoute(QString id, CancellationToken cancel = {});

private:
    template<class T, class Reader>
    QCoro::Task<T> request(QByteArray method, QStringList segments, std::optional<QByteArray> body, Reader reader,
                           QString operation, CancellationToken cancel);

    template<class T, class BodyReader>
    QCoro::Task<T> requestLarge(QByteArray method, QStringList segments, std::optional<QByteArray> body,
                                BodyReader reader, QString operation, CancellationToken cancel);

    AuthorizedRequestCore* m_core;
};

// The reply date rule, shared with the marketplace's install client.
inline QDateTime sharingDateDecodingStrategy(const QString& text)
{
    return parseSharingDate(text);
}

} // namespace orvex
