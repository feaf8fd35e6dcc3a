#include "Orvex/ShareSheets/SharePoiSheet.h"

#include "Orvex/Inspector/BusySpinner.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/ShareSheets/ShareSheetWidgets.h"
#include "Orvex/ShareSheets/SymbolPickerView.h"

#include <QDragEnterEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

// --- cover well ---

CoverWell::CoverWell(QWidget* parent) : QWidget(parent)
{
    setAcceptDrops(true);
    setFixedHeight(200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_spinner = new BusySpinner(this);
    m_spinner->setVisible(false);
}

void CoverWell::setPreview(const std::optional<QImage>& image)
{
    m_preview = image;
    m_spinner->setVisible(m_busy && !m_preview);
    update();
}

void CoverWell::setBusy(bool busy)
{
    m_busy = busy;
    m_spinner->setVisible(m_busy && !m_preview);
    update();
}

bool CoverWell::acceptsDrag(const QMimeData* data)
{
    if (!data)
        return false;
    if (data->hasUrls() && !data->urls().isEmpty())
        return data->urls().first().isLocalFile();
    return data->hasImage();
}

bool CoverWell::handleCoverDrop(const QMimeData* data)
{
    if (!data)
        return false;
    if (data->hasUrls() && !data->urls().isEmpty()) {
        const QUrl url = data->urls().first();
        // Only a file on this machine: a link would make the app fetch whatever the drag pointed at.
        if (!url.isLocalFile())
            return false;
        emit fileDropped(url);
        return true;
    }
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull())
            emit imageDropped(image);
        return true;
    }
    return false;
}

void CoverWell::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptsDrag(event->mimeData()))
        return;
    event->acceptProposedAction();
    m_targeted = true;
    update();
}

void CoverWell::dragLeaveEvent(QDragLeaveEvent* event)
{
    QWidget::dragLeaveEvent(event);
    m_targeted = false;
    update();
}

void CoverWell::dropEvent(QDropEvent* event)
{
    m_targeted = false;
    update();
    if (handleCoverDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CoverWell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(area, 6, 6);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05);
    painter.fillPath(shape, fill);
    if (m_preview) {
        painter.save();
        painter.setClipPath(shape);
        QSizeF size = QSizeF(m_preview->size()).scaled(area.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), size);
        target.moveCenter(area.center());
        painter.drawImage(target, *m_preview);
        painter.restore();
    } else if (m_busy) {
        m_spinner->move(width() / 2 - 8, height() / 2 - 8);
    } else {
        const QColor secondary = palette().color(QPalette::PlaceholderText);
        SymbolIcons::draw(painter, QRectF(area.center().x() - 14, area.center().y() - 26, 28, 28),
                          u"photo.on.rectangle.angled"_s, secondary);
        painter.setPen(secondary);
        QFont font = this->font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        painter.setFont(font);
        painter.drawText(QRectF(area.left(), area.center().y() + 8, area.width(), 20), Qt::AlignCenter,
                         m_targeted ? u"放開以使用此圖片"_s : u"尚未設定封面（可拖曳圖片到此）"_s);
    }
    if (m_targeted) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawPath(shape);
    }
}

// --- sheet ---

SharePoiSheet::SharePoiSheet(LocationBookmark bookmark, SharePoiSheetMode mode, Callbacks callbacks, QWidget* parent)
    : SharePoiSheet(makeShareModel<SharePoiViewModel>([&](CategoryService* categories, SharingService* sharing) {
                        return new SharePoiViewModel(std::move(bookmark), std::move(mode), categories, sharing);
                    }),
                    std::move(callbacks), parent)
{
}

SharePoiSheet::SharePoiSheet(std::shared_ptr<SharePoiViewModel> viewModel, Callbacks callbacks, QWidget* parent)
    : ShareSheetFrame(viewModel, callbacks.onUnshared, callbacks.onClose, parent), m_viewModel(std::move(viewModel)),
      m_callbacks(std::move(callbacks))
{
    build();
}

void SharePoiSheet::build()
{
    const bool edit = m_viewModel->mode().isEdit();
    buildFrame({edit ? u"編輯雲端分享"_s : u"分享地點"_s,
                edit ? u"pencil.and.outline"_s : u"square.and.arrow.up.on.square"_s,
                QSize(600, 720),
                u"雲端記錄會被下架，本地資料保留。\n取消後若想重新分享需重新發佈。"_s,
                "取消分享地點",
                false});

    addTitleRow(u"名稱"_s, u"地點名稱"_s);
    addCategoryRow();

    auto cover = new QWidget(form());
    auto coverColumn = new QVBoxLayout(cover);
    coverColumn->setContentsMargins(0, 0, 0, 0);
    coverColumn->setSpacing(6);
    m_well = new CoverWell(cover);
    coverColumn->addWidget(m_well);
    auto coverButtons = new QHBoxLayout;
    coverButtons->setSpacing(8);
    m_choose = new QPushButton(cover);
    m_choose->setIcon(SymbolIcons::icon(u"photo.badge.plus"_s, palette().color(QPalette::ButtonText), 14));
    coverButtons->addWidget(m_choose);
    m_undo = new QPushButton(u"還原"_s, cover);
    m_undo->setToolTip(u"撤銷剛剛選的新圖（保留原封面）"_s);
    coverButtons->addWidget(m_undo);
    coverButtons->addStretch();
    coverColumn->addLayout(coverButtons);
    coverColumn->addWidget(sharewidgets::hintLabel(
        u"選填；jpg / png / webp，可拖曳圖片或點按鈕選擇；將自動縮到最長邊 1600px 與 ≤ 2 MB。\n"
        "編輯模式不上傳新圖時，server 會保留原封面。"_s,
        cover, 0.75));
    m_coverError = sharewidgets::hintLabel(QString(), cover, 0.85);
    m_coverError->setStyleSheet(u"color: #ff9500;"_s);
    coverColumn->addWidget(m_coverError);
    addRow(u"封面"_s, false, true, cover);

    auto symbol = new QWidget(form());
    auto symbolColumn = new QVBoxLayout(symbol);
    symbolColumn->setContentsMargins(0, 0, 0, 0);
    symbolColumn->setSpacing(4);
    m_symbolButton = new QPushButton(symbol);
    m_symbolButton->setStyleSheet(
        u"QPushButton { text-align: left; padding: 6px 8px; border: 1px solid rgba(128,128,128,80); "
        "border-radius: 4px; background: transparent; }"_s);
    m_symbolButton->setIconSize(QSize(22, 22));
    symbolColumn->addWidget(m_symbolButton);
    symbolColumn->addWidget(
        sharewidgets::hintLabel(u"選填；未設定時地圖將使用所選分類的預設圖示"_s, symbol, 0.75));
    addRow(u"圖示"_s, false, true, symbol);

    addDescriptionRow();

    const auto& coordinate = m_viewModel->bookmark().coordinate;
    auto coordinates = new QLabel(QString::asprintf("%.6f, %.6f", coordinate.latitude, coordinate.longitude), form());
    coordinates->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    coordinates->setForegroundRole(QPalette::PlaceholderText);
    addRow(u"座標"_s, false, false, coordinates);

    addTagsRow(u"最多 20 個；例如：景點, 必訪"_s);
    addVisibilityRow();

    SharePoiViewModel* model = m_viewModel.get();
    connect(m_choose, &QPushButton::clicked, this, [this] { detach(m_viewModel->pickCover(), "選擇封面"); });
    connect(m_undo, &QPushButton::clicked, model, &SharePoiViewModel::clearCover);
    connect(m_well, &CoverWell::fileDropped, this,
            [this](QUrl url) { detach(m_viewModel->loadCoverFromFile(url), "拖放封面"); });
    connect(m_well, &CoverWell::imageDropped, this,
            [this](QImage image) { detach(m_viewModel->loadCoverFromImage(image), "拖放封面"); });
    connect(m_symbolButton, &QPushButton::clicked, this, &SharePoiSheet::openSymbolPicker);
    finishForm();
}

void SharePoiSheet::submit()
{
    if (!m_primary->isEnabled())
        return;
    detachTask(submitAndReport(m_viewModel, m_callbacks.onPublished), "分享地點");
}

void SharePoiSheet::openSymbolPicker()
{
    if (m_symbolPopup)
        return;
    auto popup = new QWidget(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    auto picker = new SymbolPickerView(m_viewModel->symbolName(), popup);
    layout->addWidget(picker);
    connect(picker, &SymbolPickerView::symbolChosen, this, [this, popup](const QString& name) {
        m_viewModel->setSymbolName(name);
        popup->close();
    });
    popup->adjustSize();
    popup->move(m_symbolButton->mapToGlobal(QPoint(0, m_symbolButton->height())));
    m_symbolPopup = popup;
    popup->show();
}

void SharePoiSheet::sync()
{
    const SharePoiViewModel& model = *m_viewModel;
    m_well->setBusy(model.isPickingCover());
    m_well->setPreview(model.coverImagePreview());
    m_choose->setText(model.coverImagePreview() ? u"更換封面圖"_s : u"選擇封面圖"_s);
    m_choose->setEnabled(!model.isPickingCover() && !model.isSubmitting());
    m_undo->setVisible(model.coverImageBase64().has_value());
    m_undo->setEnabled(!model.isSubmitting());
    m_coverError->setVisible(model.coverError().has_value());
    m_coverError->setText(model.coverError().value_or(QString()));

    const bool hasSymbol = model.symbolName().has_value();
    const QString symbolText = model.symbolName().value_or(QString());
    m_symbolButton->setIcon(SymbolIcons::icon(hasSymbol ? symbolText : u"questionmark.circle"_s,
                                              palette().color(QPalette::Highlight), 22));
    m_symbolButton->setText(symbolText.isEmpty() ? u"未選擇"_s : symbolText);
}

} // namespace orvex
