// The place share sheet: the form of a place's cloud share (name, category, cover, symbol, description,
// coordinates, tags, visibility), with publish, update and withdraw. The owner closes it from its callbacks.
#pragma once

#include "Orvex/Inspector/ShareSheetRequests.h"
#include "Orvex/ShareSheets/SharePoiViewModel.h"
#include "Orvex/ShareSheets/ShareSheetFrame.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QMimeData;
class QPushButton;

namespace orvex {

class BusySpinner;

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

class SharePoiSheet : public ShareSheetFrame {
    Q_OBJECT
public:
    using Callbacks = ShareSheetPresenter::Callbacks<SharePoiSheetResult>;

    // Services: the app's category service (or one of its own) and a sharing service of its own.
    SharePoiSheet(LocationBookmark bookmark, SharePoiSheetMode mode, Callbacks callbacks, QWidget* parent = nullptr);
    // For tests and previews: the given services, which outlive the sheet's tasks.
    SharePoiSheet(std::shared_ptr<SharePoiViewModel> viewModel, Callbacks callbacks, QWidget* parent = nullptr);

    SharePoiViewModel& viewModel() const { return *m_viewModel; }
    CoverWell* coverWell() const { return m_well; }
    QPushButton* symbolButton() const { return m_symbolButton; }

    void submit() override;

protected:
    void sync() override;

private:
    void build();
    void openSymbolPicker();

    std::shared_ptr<SharePoiViewModel> m_viewModel;
    Callbacks m_callbacks;

    CoverWell* m_well = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_undo = nullptr;
    QLabel* m_coverError = nullptr;
    QPushButton* m_symbolButton = nullptr;
    QPointer<QWidget> m_symbolPopup;
};

} // namespace orvex
