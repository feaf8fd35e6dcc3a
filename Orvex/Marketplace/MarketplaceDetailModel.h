// What the place and route detail models share: the load state with its texts, the cover preview fetched without
// the sign-in, the download's busy flag and error, and a lifetime that outlasts the sheet while work is in flight
// (a download into the library must finish and be announced even when the sheet was closed meanwhile).
#pragma once

#include "Orvex/Marketplace/MarketplaceInstallService.h"
#include "Orvex/Platform/OrvexError.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace orvex {

class HttpSession;

template<class Detail>
struct MarketplaceDetailLoadState {
    enum class Case { idle, loading, loaded, failed };
    Case state = Case::idle;
    std::optional<Detail> detail; // when loaded
    QString message;              // when failed

    static MarketplaceDetailLoadState idle() { return {}; }
    static MarketplaceDetailLoadState loading() { return {Case::loading, {}, {}}; }
    static MarketplaceDetailLoadState loaded(Detail d) { return {Case::loaded, std::move(d), {}}; }
    static MarketplaceDetailLoadState failed(QString m) { return {Case::failed, {}, std::move(m)}; }
};

class MarketplaceDetailModelBase : public QObject {
    Q_OBJECT
public:
    const std::optional<QImage>& coverPreview() const { return m_coverPreview; }
    bool isInstalling() const { return m_isInstalling; }
    const std::optional<QString>& installError() const { return m_installError; }
    virtual bool isLoaded() const = 0;
    // The message shown instead of the details after a failed load.
    virtual std::optional<QString> failureMessage() const = 0;
    // The download button's condition: details shown and no download running.
    bool canInstall() const { return isLoaded() && !m_isInstalling; }

    // The sheet is gone: the model deletes itself once its load, download and cover fetch have ended.
    void release();
    // The session covers are fetched on; none: the app's shared one. For tests.
    void setCoverSession(HttpSession* session) { m_coverSession = session; }
    // How many cover fetches are running.
    int coverDownloadsRunning() const { return m_coverDownloads; }

Q_SIGNALS:
    // After every change of a shown field.
    void changed();

protected:
    explicit MarketplaceDetailModelBase(MarketplaceInstallService* installService, QObject* parent);

    // Keeps the model alive across one piece of work in flight.
    class Busy {
    public:
        explicit Busy(MarketplaceDetailModelBase* model);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        QPointer<MarketplaceDetailModelBase> m_model;
    };

    // The cover text of loaded details: trimmed of spaces and tabs, resolved under the web address, fetched.
    void startCoverDownload(const std::optional<QString>& coverText);
    // The text a failed load or download shows: the service's own, or `prefix` with the error's description.
    static QString failureText(const std::exception& error, const QString& prefix);

    void setInstalling(bool installing, std::optional<QString> error);

    MarketplaceInstallService* m_installService;

private:
    QCoro::Task<> downloadCover(QUrl url);

    std::optional<QImage> m_coverPreview;
    bool m_isInstalling = false;
    std::optional<QString> m_installError;
    QPointer<HttpSession> m_coverSession;
    int m_busy = 0;
    int m_coverDownloads = 0;
    bool m_released = false;
};

// An error-level line of the "Marketplace" log with the error's description as its one argument.
void logMarketplaceDetailError(const char* line, const std::exception& error);

// The load and install steps both models run, over the detail type each shows.
template<class Detail>
class MarketplaceDetailModel : public MarketplaceDetailModelBase {
public:
    using LoadState = MarketplaceDetailLoadState<Detail>;

    const LoadState& loadState() const { return m_loadState; }
    bool isLoaded() const override { return m_loadState.state == LoadState::Case::loaded; }
    std::optional<QString> failureMessage() const override
    {
        if (m_loadState.state == LoadState::Case::failed)
            return m_loadState.message;
        return std::nullopt;
    }

protected:
    using MarketplaceDetailModelBase::MarketplaceDetailModelBase;

    // `unexpectedLine` is the log line for an error that is neither the service's nor a cancellation.
    QCoro::Task<> loadWith(std::function<QCoro::Task<Detail>()> fetch, const char* unexpectedLine)
    {
        if (m_loadState.state == LoadState::Case::loading)
            co_return;
        Busy busy(this);
        QPointer<MarketplaceDetailModelBase> self = this;
        setLoadState(LoadState::loading());
        std::optional<Detail> detail;
        LoadState outcome;
        try {
            detail = co_await fetch();
        } catch (const MarketplaceInstallService::Error& error) {
            outcome = LoadState::failed(error.userMessage());
        } catch (const CancelledError&) {
            outcome = LoadState::idle();
        } catch (const std::exception& error) {
            logMarketplaceDetailError(unexpectedLine, error);
            outcome = LoadState::failed(failureText(error, QStringLiteral("載入失敗：")));
        }
        if (!self)
            co_return;
        if (!detail) {
            setLoadState(std::move(outcome));
            co_return;
        }
        const std::optional<QString> cover = detail->coverImageUrl;
        setLoadState(LoadState::loaded(std::move(*detail)));
        startCoverDownload(cover);
    }

    QCoro::Task<bool> installWith(std::function<QCoro::Task<>(const Detail&)> run)
    {
        if (!isLoaded())
            co_return false;
        Busy busy(this);
        QPointer<MarketplaceDetailModelBase> self = this;
        setInstalling(true, std::nullopt);
        std::optional<QString> failure;
        try {
            co_await run(*m_loadState.detail);
        } catch (const std::exception& error) {
            failure = failureText(error, QStringLiteral("下載失敗："));
        }
        if (!self)
            co_return false;
        setInstalling(false, failure);
        co_return !failure;
    }

private:
    void setLoadState(LoadState state)
    {
        m_loadState = std::move(state);
        Q_EMIT changed();
    }
    LoadState m_loadState;
};

} // namespace orvex
