#include "Orvex/ShareSheets/SharePoiSheet.h"

#include "Orvex/Inspector/BusySpinner.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/ShareSheets/CategoryPickerView.h"
#include "Orvex/ShareSheets/ShareSheetWidgets.h"
#include "Orvex/ShareSheets/SymbolPickerView.h"
#include "Orvex/Sharing/CategoryService.h"
#include "Orvex/Sharing/SharingService.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

// The tasks hold the view model, not the sheet: a publish that ends after the sheet closed still reports.
QCoro::Task<> runSubmit(std::shared_ptr<SharePoiViewModel> model, std::function<void(const SharePoiSheetResult&)> done)
{
    const bool ok = co_await model->submit();
    if (!ok)
        co_return;
    if (auto result = model->result(); result && done)
        done(*result);
}

QCoro::Task<> runUnshare(std::shared_ptr<SharePoiViewModel> model, std::function<void()> done)
{
    // Awaited on its own line: GCC 12 miscompiles a co_await inside a condition.
    const bool gone = co_await model->unshare();
    if (gone && done)
        done();
}

QCoro::Task<> runStartup(std::shared_ptr<SharePoiViewModel> model)
{
    auto categories = model->loadCategories(false);
    auto detail = model->loadDetail();
    co_await categories;
    co_await detail;
}

QCoro::Task<> runTask(std::shared_ptr<SharePoiViewModel> model, QCoro::Task<> task)
{
    co_await task;
    Q_UNUSED(model);
}

// The model owns the services it was given, so a task that outlives the sheet still has them.
std::shared_ptr<SharePoiViewModel> makeModel(LocationBookmark bookmark, SharePoiSheetMode mode)
{
    auto sharing = new SharingService();
    CategoryService* categories = CategoryService::shared();
    CategoryService* own = categories ? nullptr : new CategoryService();
    std::shared_ptr<SharePoiViewModel> model(
        new SharePoiViewModel(std::move(bookmark), std::move(mode), categories ? categories : own, sharing),
        [](SharePoiViewModel* m) { m->deleteLater(); });
    sharing->setParent(model.get());
    if (own)
        own->setParent(model.get());
    return model;
}

} // namespace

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
    : QWidget(parent), m_viewModel(makeModel(std::move(bookmark), std::move(mode))), m_callbacks(std::move(callbacks))
{
    build();
}

SharePoiSheet::SharePoiSheet(std::shared_ptr<SharePoiViewModel> viewModel, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_viewModel(std::move(viewModel)), m_callbacks(std::move(callbacks))
{
    build();
}

QPushButton* SharePoiSheet::primaryButton() const
{
    return m_primary;
}

QPushButton* SharePoiSheet::withdrawButton() const
{
    return m_withdraw;
}

void SharePoiSheet::build()
{
    const bool edit = m_viewModel->mode().isEdit();
    setFixedSize(600, 720);
    setWindowTitle(edit ? u"編輯雲端分享"_s : u"分享地點"_s);
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 12);
    auto headerIcon = new QLabel(this);
    headerIcon->setPixmap(SymbolIcons::pixmap(edit ? u"pencil.and.outline"_s : u"square.and.arrow.up.on.square"_s,
                                              palette().color(QPalette::Highlight), 20));
    header->addWidget(headerIcon);
    auto headerTitle = new QLabel(edit ? u"編輯雲端分享"_s : u"分享地點"_s, this);
    QFont headline = headerTitle->font();
    headline.setBold(true);
    headerTitle->setFont(headline);
    header->addWidget(headerTitle);
    header->addStretch();
    column->addLayout(header);
    auto topLine = new QFrame(this);
    topLine->setFrameShape(QFrame::HLine);
    column->addWidget(topLine);

    m_loadingStrip = new QWidget(this);
    auto loadingRow = new QHBoxLayout(m_loadingStrip);
    loadingRow->setContentsMargins(0, 12, 0, 12);
    loadingRow->setSpacing(8);
    loadingRow->addStretch();
    m_loadingSpinner = new BusySpinner(m_loadingStrip);
    loadingRow->addWidget(m_loadingSpinner);
    loadingRow->addWidget(sharewidgets::hintLabel(u"載入雲端資料中…"_s, m_loadingStrip, 1.0));
    loadingRow->addStretch();
    column->addWidget(m_loadingStrip);

    auto failureHolder = new QWidget(this);
    auto failureLayout = new QVBoxLayout(failureHolder);
    failureLayout->setContentsMargins(16, 8, 16, 0);
    m_loadFailure = new sharewidgets::Banner(failureHolder);
    m_retryDetail = new QPushButton(u"重試"_s, m_loadFailure);
    m_retryDetail->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    static_cast<QVBoxLayout*>(m_loadFailure->layout())->addSpacing(4);
    m_loadFailure->layout()->addWidget(m_retryDetail);
    failureLayout->addWidget(m_loadFailure);
    column->addWidget(failureHolder);
    failureHolder->setVisible(false);
    m_loadFailure->setProperty("holder", QVariant::fromValue<QObject*>(failureHolder));

    auto scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto form = new QWidget(scroll);
    auto formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(16, 16, 16, 16);
    formColumn->setSpacing(14);

    m_title = new QLineEdit(form);
    m_title->setPlaceholderText(u"地點名稱"_s);
    formColumn->addWidget(sharewidgets::fieldRow(u"名稱"_s, true, true, m_title, form));

    m_categories = new CategoryPickerView(form);
    formColumn->addWidget(sharewidgets::fieldRow(u"分類"_s, true, true, m_categories, form));

    auto cover = new QWidget(form);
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
    formColumn->addWidget(sharewidgets::fieldRow(u"封面"_s, false, true, cover, form));

    auto symbol = new QWidget(form);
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
    formColumn->addWidget(sharewidgets::fieldRow(u"圖示"_s, false, true, symbol, form));

    m_description = new QPlainTextEdit(form);
    m_description->setFixedHeight(60);
    formColumn->addWidget(sharewidgets::fieldRow(u"描述"_s, false, true, m_description, form));

    const auto& coordinate = m_viewModel->bookmark().coordinate;
    auto coordinates = new QLabel(QString::asprintf("%.6f, %.6f", coordinate.latitude, coordinate.longitude), form);
    coordinates->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    coordinates->setForegroundRole(QPalette::PlaceholderText);
    formColumn->addWidget(sharewidgets::fieldRow(u"座標"_s, false, false, coordinates, form));

    auto tags = new QWidget(form);
    auto tagsColumn = new QVBoxLayout(tags);
    tagsColumn->setContentsMargins(0, 0, 0, 0);
    tagsColumn->setSpacing(4);
    m_tags = new QLineEdit(tags);
    m_tags->setPlaceholderText(u"以逗號或空白分隔"_s);
    tagsColumn->addWidget(m_tags);
    tagsColumn->addWidget(sharewidgets::hintLabel(u"最多 20 個；例如：景點, 必訪"_s, tags, 0.75));
    formColumn->addWidget(sharewidgets::fieldRow(u"標籤"_s, false, true, tags, form));

    auto visibility = new QWidget(form);
    auto visibilityRow = new QHBoxLayout(visibility);
    visibilityRow->setContentsMargins(0, 0, 0, 0);
    visibilityRow->setSpacing(0);
    m_visibility = new QButtonGroup(visibility);
    const QString texts[] = {u"公開"_s, u"不公開列表"_s};
    for (int i = 0; i < 2; ++i) {
        auto segment = new QPushButton(texts[i], visibility);
        segment->setCheckable(true);
        m_visibility->addButton(segment, i);
        visibilityRow->addWidget(segment);
    }
    visibilityRow->addStretch();
    formColumn->addWidget(sharewidgets::fieldRow(u"顯示"_s, false, true, visibility, form));

    m_banner = new sharewidgets::Banner(form);
    formColumn->addWidget(m_banner);
    formColumn->addStretch();
    scroll->setWidget(form);
    column->addWidget(scroll, 1);

    auto bottomLine = new QFrame(this);
    bottomLine->setFrameShape(QFrame::HLine);
    column->addWidget(bottomLine);
    auto footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    if (edit) {
        m_withdraw = new sharewidgets::BusyButton(u"取消分享"_s, this);
        m_withdraw->setStyleSheet(u"color: #ff3b30;"_s);
        footer->addWidget(m_withdraw);
        connect(m_withdraw, &QPushButton::clicked, this, &SharePoiSheet::confirmWithdraw);
    }
    footer->addStretch();
    m_cancel = new QPushButton(u"取消"_s, this);
    footer->addWidget(m_cancel);
    m_primary = new sharewidgets::BusyButton(edit ? u"更新"_s : u"分享"_s, this);
    m_primary->setMinimumWidth(60);
    m_primary->setDefault(true);
    footer->addWidget(m_primary);
    column->addLayout(footer);

    auto escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_cancel->isEnabled())
            m_cancel->click();
    });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // Return in the description is a line break, not a submit.
            if (focusWidget() == m_description)
                return;
            if (m_primary->isEnabled())
                m_primary->click();
        });
    }

    // The form writes through to the model; the model's changes come back through sync().
    SharePoiViewModel* model = m_viewModel.get();
    connect(m_title, &QLineEdit::textEdited, model, &SharePoiViewModel::setTitle);
    connect(m_description, &QPlainTextEdit::textChanged, this,
            [this] { m_viewModel->setDescription(m_description->toPlainText()); });
    connect(m_tags, &QLineEdit::textEdited, model, &SharePoiViewModel::setTagsRaw);
    connect(m_visibility, &QButtonGroup::idClicked, this, [this](int id) {
        m_viewModel->setVisibility(id == 1 ? SharedVisibility::unlisted : SharedVisibility::public_);
    });
    connect(m_categories, &CategoryPickerView::selectionChanged, this,
            [this](std::optional<QString> category, std::optional<QString> subcategory) {
                m_viewModel->setCategoryId(category);
                m_viewModel->setSubcategoryId(subcategory);
            });
    connect(m_categories, &CategoryPickerView::retryRequested, this,
            [this] { detachTask(runTask(m_viewModel, m_viewModel->loadCategories(true)), "重新載入分類"); });
    connect(m_retryDetail, &QPushButton::clicked, this,
            [this] { detachTask(runTask(m_viewModel, m_viewModel->loadDetail()), "重新載入雲端資料"); });
    connect(m_choose, &QPushButton::clicked, this,
            [this] { detachTask(runTask(m_viewModel, m_viewModel->pickCover()), "選擇封面"); });
    connect(m_undo, &QPushButton::clicked, model, &SharePoiViewModel::clearCover);
    connect(m_well, &CoverWell::fileDropped, this, [this](QUrl url) {
        detachTask(runTask(m_viewModel, m_viewModel->loadCoverFromFile(url)), "拖放封面");
    });
    connect(m_well, &CoverWell::imageDropped, this, [this](QImage image) {
        detachTask(runTask(m_viewModel, m_viewModel->loadCoverFromImage(image)), "拖放封面");
    });
    connect(m_symbolButton, &QPushButton::clicked, this, &SharePoiSheet::openSymbolPicker);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_callbacks.onClose)
            m_callbacks.onClose();
    });
    connect(m_primary, &QPushButton::clicked, this, &SharePoiSheet::submit);
    connect(model, &SharePoiViewModel::changed, this, &SharePoiSheet::sync);
    sync();
}

void SharePoiSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    detachTask(runStartup(m_viewModel), "分享表單載入");
}

void SharePoiSheet::closeEvent(QCloseEvent* event)
{
    // The window's own close button is "取消": refused while a request runs, and the owner hears of it either way.
    if (!m_cancel->isEnabled()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    if (m_callbacks.onClose)
        m_callbacks.onClose();
}

void SharePoiSheet::submit()
{
    if (!m_primary->isEnabled())
        return;
    detachTask(runSubmit(m_viewModel, m_callbacks.onPublished), "分享地點");
}

void SharePoiSheet::confirmWithdraw()
{
    auto box = new QMessageBox(QMessageBox::Warning, u"確定要取消分享嗎？"_s,
                               u"確定要取消分享嗎？"_s, QMessageBox::NoButton, this);
    box->setInformativeText(u"雲端記錄會被下架，本地資料保留。\n取消後若想重新分享需重新發佈。"_s);
    box->setTextFormat(Qt::PlainText);
    auto destroy = box->addButton(u"取消分享"_s, QMessageBox::DestructiveRole);
    box->addButton(u"再想想"_s, QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(u"unshareConfirm"_s);
    auto model = m_viewModel;
    auto done = m_callbacks.onUnshared;
    connect(box, &QMessageBox::buttonClicked, this, [model, done, destroy](QAbstractButton* button) {
        if (button == destroy)
            detachTask(runUnshare(model, done), "取消分享地點");
    });
    box->open();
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
    const bool edit = model.mode().isEdit();
    m_loadingStrip->setVisible(edit && model.isLoadingDetail());
    auto failureHolder = qobject_cast<QWidget*>(m_loadFailure->property("holder").value<QObject*>());
    if (edit && model.loadDetailError()) {
        m_loadFailure->present(u"載入失敗"_s, *model.loadDetailError());
        failureHolder->setVisible(true);
    } else {
        failureHolder->setVisible(false);
    }

    if (m_title->text() != model.title())
        m_title->setText(model.title());
    if (m_description->toPlainText() != model.description()) {
        QSignalBlocker block(m_description);
        m_description->setPlainText(model.description());
    }
    if (m_tags->text() != model.tagsRaw())
        m_tags->setText(model.tagsRaw());
    m_visibility->button(model.visibility() == SharedVisibility::unlisted ? 1 : 0)->setChecked(true);

    m_categories->setCategories(model.categories());
    m_categories->setLoading(model.isLoadingCategories());
    m_categories->setLoadError(model.categoryLoadError());
    m_categories->setSelection(model.categoryId(), model.subcategoryId());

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

    if (model.submitError())
        m_banner->present(u"分享失敗"_s, *model.submitError());
    else if (model.unshareError())
        m_banner->present(u"取消分享失敗"_s, *model.unshareError());
    else
        m_banner->setVisible(false);

    if (m_withdraw) {
        m_withdraw->setBusy(model.isUnsharing());
        m_withdraw->setEnabled(!model.isSubmitting() && !model.isUnsharing() && !model.isLoadingDetail());
    }
    m_cancel->setEnabled(!model.isSubmitting() && !model.isUnsharing());
    m_primary->setBusy(model.isSubmitting());
    m_primary->setEnabled(model.canSubmit() && !model.isUnsharing());
}

} // namespace orvex
