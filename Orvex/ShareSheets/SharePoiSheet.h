// The place share sheet: the form of a place's cloud share (name, category, cover, symbol, description,
// coordinates, tags, visibility), with publish, update and withdraw. The owner closes it from its callbacks.
#pragma once

#include "Orvex/Inspector/ShareSheetRequests.h"
#include "Orvex/ShareSheets/SharePoiViewModel.h"

#include <QPointer>
#include "Orvex/ShareSheets/ShareSheetWidgets.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QMimeData;
class QPlainTextEdit;
class QPushButton;
class QButtonGroup;

namespace orvex {

class BusySpinner;
class CategoryPickerView;
class SymbolPickerView;

// The framed area that shows the cover and takes a dropped file or picture.
class CoverWell : public QWidget {
    Q_OBJECT
public:
    explicit CoverWell(QWidget* parent = nullptr);
    void setPreview(const std::optional<QImage>& image);
    void setBusy(bool busy);
    bool isDropTargeted() const { return m_targeted; }
    // A local file first (only the first of several), then picture data; a link to elsewhere is no cover.
    bool handleCoverDrop(const QMimeData* data);
    static bool acceptsDrag(const QMimeData* data);

signals:
    void fileDropped(QUrl url);
    void imageDropped(QImage image);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::optional<QImage> m_preview;
    bool m_busy = false;
    bool m_targeted = false;
    BusySpinner* m_spinner;
};

class SharePoiSheet : public QWidget {
    Q_OBJECT
public:
    using Callbacks = ShareSheetPresenter::Callbacks<SharePoiSheetResult>;

    // Services: the app's category service (or one of its own) and a sharing service of its own.
    SharePoiSheet(LocationBookmark bookmark, SharePoiSheetMode mode, Callbacks callbacks, QWidget* parent = nullptr);
    // For tests and previews: the given services, which outlive the sheet's tasks.
    SharePoiSheet(std::shared_ptr<SharePoiViewModel> viewModel, Callbacks callbacks, QWidget* parent = nullptr);

    SharePoiViewModel& viewModel() const { return *m_viewModel; }
    CoverWell* coverWell() const { return m_well; }
    QPushButton* primaryButton() const;
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* withdrawButton() const;
    QPushButton* symbolButton() const { return m_symbolButton; }
    sharewidgets::Banner* errorBanner() const { return m_banner; }

    void submit();
    void confirmWithdraw();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void sync();
    void openSymbolPicker();

    std::shared_ptr<SharePoiViewModel> m_viewModel;
    Callbacks m_callbacks;
    bool m_started = false;

    BusySpinner* m_loadingSpinner = nullptr;
    QWidget* m_loadingStrip = nullptr;
    sharewidgets::Banner* m_loadFailure = nullptr;
    QPushButton* m_retryDetail = nullptr;
    QLineEdit* m_title = nullptr;
    CategoryPickerView* m_categories = nullptr;
    CoverWell* m_well = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_undo = nullptr;
    QLabel* m_coverError = nullptr;
    QPushButton* m_symbolButton = nullptr;
    QPointer<QWidget> m_symbolPopup;
    QPlainTextEdit* m_description = nullptr;
    QLineEdit* m_tags = nullptr;
    QButtonGroup* m_visibility = nullptr;
    sharewidgets::Banner* m_banner = nullptr;
    sharewidgets::BusyButton* m_withdraw = nullptr;
    QPushButton* m_cancel = nullptr;
    sharewidgets::BusyButton* m_primary = nullptr;
};

} // namespace orvex
