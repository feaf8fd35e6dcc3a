// What both share sheets draw and do alike: the header, the cloud-copy loading and failure strips, the scrolling form
// with its listing rows, the error banner and the footer with withdraw, "取消" and the primary button, the Return and
// Escape keys, the withdrawal confirmation and the start-up loads. Each sheet adds its own rows and its submit.
#pragma once

#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/ShareSheets/ShareFormModel.h"
#include "Orvex/ShareSheets/ShareSheetWidgets.h"
#include "Orvex/Sharing/CategoryService.h"
#include "Orvex/Sharing/PendingShares.h"
#include "Orvex/Sharing/SharingService.h"

#include <QFuture>
#include <QWidget>

#include <qcoro/qcorofuture.h>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace orvex {

class CategoryPickerView;

// A sheet's model with a sharing service of its own and the app's category service (or one of its own when the app
// has none). The model owns what it was given, so a task that outlives the sheet still has its services.
template<class Model, class Make>
std::shared_ptr<Model> makeShareModel(Make make)
{
    auto sharing = new SharingService();
    CategoryService* categories = CategoryService::shared();
    CategoryService* own = categories ? nullptr : new CategoryService();
    std::shared_ptr<Model> model(make(categories ? categories : own, sharing), [](Model* m) { m->deleteLater(); });
    sharing->setParent(model.get());
    if (own)
        own->setParent(model.get());
    return model;
}

// Publishes or updates, then hands the owner the result. It holds the model, not the sheet: a publish that ends after
// the sheet closed still reports.
template<class Model, class Result>
QCoro::Task<> submitAndReport(std::shared_ptr<Model> model, std::function<QFuture<bool>(const Result&)> done)
{
    // The reply is the only record of a new share: a quit (a signal, the session ending) waits for it and for the
    // owner taking it in, a few seconds at most. Not for the file: a disk that stalls would hold every quit, and
    // the note below keeps the share until the file holds it.
    QuitHolds::Hold hold = QuitHolds::shared().take(QuitHolds::shareUpload);
    const bool ok = co_await model->submit();
    if (!ok)
        co_return;
    const auto result = model->result();
    if (!result)
        co_return;
    const QFuture<bool> written = done ? done(*result) : QtFuture::makeReadyFuture(false);
    hold.release();
    co_await QFuture<void>(written);
    // The note kept in case a quit cut the upload off goes once the place or route file holds the share. Until then
    // (a file that cannot be written, no owner to write it) the note stays, and the next start writes the share in
    // from it instead of leaving it unknown to the app.
    if (written.resultCount() == 0 || !written.result())
        co_return;
    auto forgetting = PendingShares::removeAsync(result->response.id);
    co_await std::move(forgetting);
}

class ShareSheetFrame : public QWidget {
    Q_OBJECT
public:
    QPushButton* primaryButton() const;
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* withdrawButton() const;
    sharewidgets::Banner* errorBanner() const { return m_banner; }

    virtual void submit() = 0;
    void confirmWithdraw();
    // Text the user typed into the form and has not sent: a quit asks before it drops it.
    bool hasTypedText() const { return m_model->hasTypedText(); }
    // The item the form shares, as the quit names it.
    QString itemTitle() const { return m_model->title(); }

protected:
    struct Look {
        QString title;            // the window's and the header's
        QString symbol;           // beside the header title
        QSize size;               // fixed
        QString withdrawMessage;  // what the confirmation says is kept and lost
        const char* withdrawTask; // the withdrawal's name in the log
        // Which failure names the banner when both a submit and a withdrawal failed.
        bool withdrawalNamesBanner;
    };

    ShareSheetFrame(std::shared_ptr<ShareFormModel> model, std::function<void()> onUnshared,
                    std::function<void()> onClose, QWidget* parent);

    // The header, the strips and an empty form; `leading` (if any) opens the footer.
    void buildFrame(const Look& look, QPushButton* leading = nullptr);
    QWidget* form() const { return m_form; }
    void addRow(const QString& label, bool required, bool alignTop, QWidget* content);
    // A single-line field with its placeholder and, when given, a hint under it.
    QLineEdit* addTextRow(const QString& label, bool required, const QString& placeholder,
                          const QString& hint = QString());
    void addTitleRow(const QString& label, const QString& placeholder, const QString& hint = QString());
    void addCategoryRow();
    void addDescriptionRow();
    void addTagsRow(const QString& hint);
    void addVisibilityRow();
    // The banner closes the form; the listing rows are bound to the model and everything is shown once.
    void finishForm();

    // Redraws from the model: the frame's part, then the sheet's own (sync()).
    void refresh();
    virtual void sync() {}

    // Runs `task` while keeping the model alive, whatever happens to the sheet.
    void detach(QCoro::Task<> task, const char* name);

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    std::shared_ptr<ShareFormModel> m_model;
    std::function<void()> m_onUnshared;
    std::function<void()> m_onClose;
    // Started with the loads when the sheet first shows (the route's cover in create mode).
    std::function<QCoro::Task<>()> m_loadAtStart;

    sharewidgets::BusyButton* m_primary = nullptr;
    QPushButton* m_cancel = nullptr;
    sharewidgets::BusyButton* m_withdraw = nullptr;
    sharewidgets::Banner* m_banner = nullptr;
    QLineEdit* m_title = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QLineEdit* m_tags = nullptr;
    QButtonGroup* m_visibility = nullptr;
    CategoryPickerView* m_categories = nullptr;

private:
    Look m_look;
    bool m_started = false;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_form = nullptr;
    QVBoxLayout* m_formColumn = nullptr;
    QWidget* m_loadingStrip = nullptr;
    QWidget* m_failureHolder = nullptr;
    sharewidgets::Banner* m_loadFailure = nullptr;
    QPushButton* m_retryDetail = nullptr;
};

} // namespace orvex
