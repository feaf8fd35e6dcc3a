#include "Orvex/ShareSheets/ShareRouteSheet.h"

#include "Orvex/Inspector/BusySpinner.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/ShareSheets/CategoryPickerView.h"
#include "Orvex/ShareSheets/ShareSheetWidgets.h"
#include "Orvex/Sharing/CategoryService.h"
#include "Orvex/Sharing/SharingService.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

QCoro::Task<> runSubmit(std::shared_ptr<ShareRouteViewModel> model,
                        std::function<void(const ShareRouteSheetResult&)> done)
{
    const bool ok = co_await model->submit();
    if (!ok)
        co_return;
    if (auto result = model->result(); result && done)
        done(*result);
}

QCoro::Task<> runUnshare(std::shared_ptr<ShareRouteViewModel> model, std::function<void()> done)
{
    // Awaited on its own line: GCC 12 miscompiles a co_await inside a condition.
    const bool gone = co_await model->unshare();
    if (gone && done)
        done();
}

QCoro::Task<> runStartup(std::shared_ptr<ShareRouteViewModel> model)
{
    auto categories = model->loadCategories(false);
    auto detail = model->loadDetail();
    std::optional<QCoro::Task<>> cover;
    if (!model->mode().isEdit())
        cover.emplace(model->renderCover());
    co_await categories;
    co_await detail;
    if (cover)
        co_await *cover;
}

QCoro::Task<> runTask(std::shared_ptr<ShareRouteViewModel> model, QCoro::Task<> task)
{
    co_await task;
    Q_UNUSED(model);
}

std::shared_ptr<ShareRouteViewModel> makeModel(Route route, ShareRouteSheetMode mode,
                                               ShareRouteViewModel::Renderer renderer)
{
    auto sharing = new SharingService();
    CategoryService* categories = CategoryService::shared();
    CategoryService* own = categories ? nullptr : new CategoryService();
    std::shared_ptr<ShareRouteViewModel> model(
        new ShareRouteViewModel(std::move(route), std::move(mode), categories ? categories : own, sharing,
                                std::move(renderer)),
        [](ShareRouteViewModel* m) { m->deleteLater(); });
    sharing->setParent(model.get());
    if (own)
        own->setParent(model.get());
    return model;
}

// The rendered cover at 1.6:1, the render's progress or its failure.
class RouteCoverView : public QWidget {
public:
    explicit RouteCoverView(QWidget* parent) : QWidget(parent)
    {
        setFixedHeight(280);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_spinner = new BusySpinner(this);
        m_spinner->setVisible(false);
    }
    void set(const std::optional<QImage>& preview, bool rendering, const std::optional<QString>& error)
    {
        m_preview = preview;
        m_rendering = rendering;
        m_error = error;
        m_spinner->setVisible(!m_preview && m_rendering);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QSizeF size = QSizeF(1.6, 1).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
        QRectF frame(QPointF(0, 0), size);
        frame.moveCenter(QRectF(rect()).center());
        QPainterPath shape;
        shape.addRoundedRect(frame, 6, 6);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.05);
        painter.fillPath(shape, fill);
        const QColor secondary = palette().color(QPalette::PlaceholderText);
        if (m_preview) {
            painter.setClipPath(shape);
            painter.drawImage(frame, *m_preview);
        } else if (m_rendering) {
            m_spinner->move(int(frame.center().x()) - 8, int(frame.center().y()) - 20);
            painter.setPen(secondary);
            painter.drawText(QRectF(frame.left(), frame.center().y(), frame.width(), 20), Qt::AlignCenter,
                             u"產生截圖中…"_s);
        } else if (m_error) {
            SymbolIcons::draw(painter, QRectF(frame.center().x() - 10, frame.center().y() - 26, 20, 20),
                              u"exclamationmark.triangle"_s, QColor(0xff, 0x95, 0x00));
            painter.setPen(secondary);
            painter.drawText(QRectF(frame.left() + 12, frame.center().y() - 2, frame.width() - 24, 60),
                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, *m_error);
        }
    }

private:
    std::optional<QImage> m_preview;
    bool m_rendering = false;
    std::optional<QString> m_error;
    BusySpinner* m_spinner;
};

} // namespace

QString ShareRouteSheet::routeSummaryText(const Route& route)
{
    QStringList parts;
    switch (route.movementMode) {
    case MovementMode::walk: parts << u"步行"_s; break;
    case MovementMode::car: parts << u"汽車"_s; break;
    case MovementMode::direct: parts << u"直線"_s; break;
    }
    parts << QString::asprintf("%.0f km/h", route.speed);
    int primary = 0;
    int stopovers = 0;
    for (const auto& waypoint : route.waypoints) {
        if (waypoint.type == WaypointType::waypoint)
            ++primary;
        else if (waypoint.type == WaypointType::stopover)
            ++stopovers;
    }
    parts << u"%1 必經點"_s.arg(primary);
    if (stopovers > 0)
        parts << u"%1 停靠點"_s.arg(stopovers);
    if (route.totalDistanceMeters > 0)
        parts << (route.totalDistanceMeters < 1000 ? QString::asprintf("%.0f m", route.totalDistanceMeters)
                                                   : QString::asprintf("%.2f km", route.totalDistanceMeters / 1000));
    QStringList flags;
    if (route.isLooping)
        flags << u"循環"_s;
    if (route.isReversed)
        flags << u"反向"_s;
    if (route.isReturnToStart)
        flags << u"回起點"_s;
    const QString first = parts.join(u" · "_s);
    return flags.isEmpty() ? first : first + u'\n' + flags.join(u" · "_s);
}

ShareRouteSheet::ShareRouteSheet(Route route, ShareRouteSheetMode mode, ShareRouteViewModel::Renderer renderer,
                                 Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_viewModel(makeModel(std::move(route), std::move(mode), std::move(renderer))),
      m_callbacks(std::move(callbacks))
{
    build();
}

ShareRouteSheet::ShareRouteSheet(std::shared_ptr<ShareRouteViewModel> viewModel, Callbacks callbacks,
                                 QWidget* parent)
    : QWidget(parent), m_viewModel(std::move(viewModel)), m_callbacks(std::move(callbacks))
{
    build();
}

QPushButton* ShareRouteSheet::primaryButton() const
{
    return m_primary;
}

QPushButton* ShareRouteSheet::withdrawButton() const
{
    return m_withdraw;
}

QPushButton* ShareRouteSheet::renderButton() const
{
    return m_render;
}

void ShareRouteSheet::build()
{
    const bool edit = m_viewModel->mode().isEdit();
    setFixedSize(720, 760);
    setWindowTitle(edit ? u"編輯雲端分享路線"_s : u"分享路線"_s);
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 12);
    auto headerIcon = new QLabel(this);
    headerIcon->setPixmap(SymbolIcons::pixmap(edit ? u"pencil.and.outline"_s : u"map.circle.fill"_s,
                                              palette().color(QPalette::Highlight), 20));
    header->addWidget(headerIcon);
    auto headerTitle = new QLabel(edit ? u"編輯雲端分享路線"_s : u"分享路線"_s, this);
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
    loadingRow->addWidget(new BusySpinner(m_loadingStrip));
    loadingRow->addWidget(sharewidgets::hintLabel(u"載入雲端資料中…"_s, m_loadingStrip, 1.0));
    loadingRow->addStretch();
    column->addWidget(m_loadingStrip);

    m_failureHolder = new QWidget(this);
    auto failureLayout = new QVBoxLayout(m_failureHolder);
    failureLayout->setContentsMargins(16, 8, 16, 0);
    m_loadFailure = new sharewidgets::Banner(m_failureHolder);
    m_retryDetail = new QPushButton(u"重試"_s, m_loadFailure);
    m_retryDetail->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    static_cast<QVBoxLayout*>(m_loadFailure->layout())->addSpacing(4);
    m_loadFailure->layout()->addWidget(m_retryDetail);
    failureLayout->addWidget(m_loadFailure);
    column->addWidget(m_failureHolder);

    auto scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto form = new QWidget(scroll);
    auto formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(16, 16, 16, 16);
    formColumn->setSpacing(14);

    auto coverSection = new QVBoxLayout;
    coverSection->setSpacing(6);
    coverSection->addWidget(sharewidgets::hintLabel(u"封面截圖（1024×640）"_s, form, 0.9));
    auto cover = new RouteCoverView(form);
    cover->setObjectName(u"routeCover"_s);
    coverSection->addWidget(cover);
    formColumn->addLayout(coverSection);

    m_name = new QLineEdit(form);
    m_name->setPlaceholderText(u"路線名稱"_s);
    formColumn->addWidget(sharewidgets::fieldRow(u"名稱"_s, true, true, m_name, form));

    auto title = new QWidget(form);
    auto titleColumn = new QVBoxLayout(title);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(4);
    m_title = new QLineEdit(title);
    m_title->setPlaceholderText(u"市集顯示用標題"_s);
    titleColumn->addWidget(m_title);
    titleColumn->addWidget(sharewidgets::hintLabel(u"給其他使用者看到的標題；可與名稱不同"_s, title, 0.75));
    formColumn->addWidget(sharewidgets::fieldRow(u"標題"_s, true, true, title, form));

    m_categories = new CategoryPickerView(form);
    formColumn->addWidget(sharewidgets::fieldRow(u"分類"_s, true, true, m_categories, form));

    m_description = new QPlainTextEdit(form);
    m_description->setFixedHeight(60);
    formColumn->addWidget(sharewidgets::fieldRow(u"描述"_s, false, true, m_description, form));

    auto tags = new QWidget(form);
    auto tagsColumn = new QVBoxLayout(tags);
    tagsColumn->setContentsMargins(0, 0, 0, 0);
    tagsColumn->setSpacing(4);
    m_tags = new QLineEdit(tags);
    m_tags->setPlaceholderText(u"以逗號或空白分隔"_s);
    tagsColumn->addWidget(m_tags);
    tagsColumn->addWidget(sharewidgets::hintLabel(u"最多 20 個；例如：步行, 賞景"_s, tags, 0.75));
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

    auto summary = sharewidgets::hintLabel(routeSummaryText(m_viewModel->route()), form, 0.9);
    summary->setObjectName(u"routeSummary"_s);
    formColumn->addWidget(sharewidgets::fieldRow(u"資訊"_s, false, false, summary, form));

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
    footer->setSpacing(8);
    m_render = new sharewidgets::BusyButton(u"重新生成截圖"_s, this);
    m_render->setIcon(SymbolIcons::icon(u"camera.viewfinder"_s, palette().color(QPalette::ButtonText), 14));
    footer->addWidget(m_render);
    if (edit) {
        m_withdraw = new sharewidgets::BusyButton(u"取消分享"_s, this);
        m_withdraw->setStyleSheet(u"color: #ff3b30;"_s);
        footer->addWidget(m_withdraw);
        connect(m_withdraw, &QPushButton::clicked, this, &ShareRouteSheet::confirmWithdraw);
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
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (focusWidget() == m_description)
                return;
            if (m_primary->isEnabled())
                m_primary->click();
        });
    }

    ShareRouteViewModel* model = m_viewModel.get();
    connect(m_name, &QLineEdit::textEdited, model, &ShareRouteViewModel::setName);
    connect(m_title, &QLineEdit::textEdited, model, &ShareRouteViewModel::setTitle);
    connect(m_description, &QPlainTextEdit::textChanged, this,
            [this] { m_viewModel->setDescription(m_description->toPlainText()); });
    connect(m_tags, &QLineEdit::textEdited, model, &ShareRouteViewModel::setTagsRaw);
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
    connect(m_render, &QPushButton::clicked, this,
            [this] { detachTask(runTask(m_viewModel, m_viewModel->renderCover()), "路線截圖"); });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_callbacks.onClose)
            m_callbacks.onClose();
    });
    connect(m_primary, &QPushButton::clicked, this, &ShareRouteSheet::submit);
    connect(model, &ShareRouteViewModel::changed, this, &ShareRouteSheet::sync);
    sync();
}

void ShareRouteSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    detachTask(runStartup(m_viewModel), "分享表單載入");
}

void ShareRouteSheet::closeEvent(QCloseEvent* event)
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

void ShareRouteSheet::submit()
{
    if (!m_primary->isEnabled())
        return;
    detachTask(runSubmit(m_viewModel, m_callbacks.onPublished), "分享路線");
}

void ShareRouteSheet::confirmWithdraw()
{
    auto box = new QMessageBox(QMessageBox::Warning, u"確定要取消分享嗎？"_s, u"確定要取消分享嗎？"_s,
                               QMessageBox::NoButton, this);
    box->setInformativeText(u"雲端記錄會被下架，本地路線資料保留。\n取消後若想重新分享需重新發佈。"_s);
    box->setTextFormat(Qt::PlainText);
    auto destroy = box->addButton(u"取消分享"_s, QMessageBox::DestructiveRole);
    box->addButton(u"再想想"_s, QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(u"unshareConfirm"_s);
    auto model = m_viewModel;
    auto done = m_callbacks.onUnshared;
    connect(box, &QMessageBox::buttonClicked, this, [model, done, destroy](QAbstractButton* button) {
        if (button == destroy)
            detachTask(runUnshare(model, done), "取消分享路線");
    });
    box->open();
}

void ShareRouteSheet::sync()
{
    const ShareRouteViewModel& model = *m_viewModel;
    const bool edit = model.mode().isEdit();
    m_loadingStrip->setVisible(edit && model.isLoadingDetail());
    if (edit && model.loadDetailError()) {
        m_loadFailure->present(u"載入失敗"_s, *model.loadDetailError());
        m_failureHolder->setVisible(true);
    } else {
        m_failureHolder->setVisible(false);
    }
    static_cast<RouteCoverView*>(findChild<QWidget*>(u"routeCover"_s))
        ->set(model.coverImagePreview(), model.isRenderingCover(), model.coverError());

    if (m_name->text() != model.name())
        m_name->setText(model.name());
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

    if (model.unshareError())
        m_banner->present(u"取消分享失敗"_s, model.submitError().value_or(*model.unshareError()));
    else if (model.submitError())
        m_banner->present(u"分享失敗"_s, *model.submitError());
    else
        m_banner->setVisible(false);

    m_render->setBusy(model.isRenderingCover());
    m_render->setEnabled(!model.isRenderingCover() && !model.isSubmitting() && !model.isUnsharing());
    if (m_withdraw) {
        m_withdraw->setBusy(model.isUnsharing());
        m_withdraw->setEnabled(!model.isSubmitting() && !model.isUnsharing() && !model.isLoadingDetail());
    }
    m_cancel->setEnabled(!model.isSubmitting() && !model.isUnsharing());
    m_primary->setBusy(model.isSubmitting());
    m_primary->setEnabled(model.canSubmit() && !model.isUnsharing());
}

} // namespace orvex
