#include "Orvex/Marketplace/MarketplaceDetailSheet.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Inspector/BusySpinner.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/ShareSheets/ShareSheetWidgets.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

const QColor kPurple(175, 82, 222);
const QColor kOrange(255, 149, 0);
const QColor kYellow(255, 204, 0);
const QColor kRed(255, 59, 48);

QColor secondary(const QWidget* widget)
{
    QColor color = widget ? widget->palette().color(QPalette::WindowText) : QColor(Qt::black);
    color.setAlphaF(0.6);
    return color;
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent = nullptr)
{
    auto label = new QLabel(parent);
    label->setPixmap(SymbolIcons::pixmap(symbol, color, size, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

void scaleFont(QWidget* widget, double factor, QFont::Weight weight = QFont::Normal)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    widget->setFont(font);
}

QHBoxLayout* row(QWidget* owner, int spacing)
{
    auto layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QPixmap rounded(const QPixmap& source, qreal radius)
{
    QPixmap out(source.size());
    out.setDevicePixelRatio(source.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QSizeF logical = QSizeF(source.size()) / source.devicePixelRatio();
    path.addRoundedRect(QRectF(QPointF(), logical), radius, radius);
    painter.setClipPath(path);
    painter.drawPixmap(0, 0, source);
    return out;
}

} // namespace

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->sizeHint());
    return size;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (QLayoutItem* item : m_items) {
        const QSize size = item->sizeHint();
        if (x > 0 && x + size.width() > rect.width()) {
            y += rowHeight + m_spacing;
            x = 0;
            rowHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(rect.x() + x, rect.y() + y), size));
        x += size.width() + m_spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    return y + rowHeight;
}

MarketplaceDetailSheet::MarketplaceDetailSheet(MarketplaceDetailModelBase* model, Texts texts,
                                               std::function<void()> onInstalled, std::function<void()> onClose,
                                               QWidget* parent)
    : QWidget(parent), m_model(model), m_texts(std::move(texts)), m_onInstalled(std::move(onInstalled)),
      m_onClose(std::move(onClose))
{
    setFixedSize(m_texts.size);
    setWindowTitle(m_texts.title);
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto divider = [this] {
        auto line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setStyleSheet(u"color: rgba(128,128,128,0.35);"_s);
        return line;
    };

    auto header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    auto heading = new QLabel(m_texts.title, this);
    scaleFont(heading, 1.0, QFont::Bold);
    header->addWidget(heading);
    header->addStretch();
    m_close = new QPushButton(this);
    m_close->setIcon(SymbolIcons::icon(u"xmark"_s));
    m_close->setFlat(true);
    m_close->setAccessibleName(u"關閉"_s);
    header->addWidget(m_close);
    column->addLayout(header);
    column->addWidget(divider());

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_scroll, 1);
    column->addWidget(divider());

    auto footer = new QHBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    m_link = new QPushButton(SymbolIcons::icon(u"safari"_s), u"查看評論"_s, this);
    m_link->setToolTip(u"在瀏覽器查看評分與留言（需登入網站）"_s);
    footer->addWidget(m_link);
    footer->addStretch();
    m_download = new sharewidgets::BusyButton(u"下載到本機"_s, this);
    m_download->setIcon(SymbolIcons::icon(u"arrow.down.to.line"_s));
    m_download->setDefault(true);
    m_download->setToolTip(m_texts.downloadHelp);
    footer->addWidget(m_download);
    column->addLayout(footer);

    connect(m_close, &QPushButton::clicked, this, [this] { finish(m_onClose); });
    auto escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { finish(m_onClose); });
    connect(m_link, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(communityPage()); });
    connect(m_download, &QPushButton::clicked, this, [this] { detachTask(install(), "市集下載"); });
    connect(m_model, &MarketplaceDetailModelBase::changed, this, &MarketplaceDetailSheet::refresh);
}

MarketplaceDetailSheet::~MarketplaceDetailSheet()
{
    m_model->release();
}

QPushButton* MarketplaceDetailSheet::downloadButton() const
{
    return m_download;
}

QWidget* MarketplaceDetailSheet::body() const
{
    return m_scroll->widget();
}

QUrl MarketplaceDetailSheet::communityPage() const
{
    return AuthEndpoints::appending(AuthEndpoints::webBaseURL(), m_texts.communityPath);
}

void MarketplaceDetailSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_scroll->widget())
        refresh();
    detachTask(runLoad(), "市集詳情載入");
}

void MarketplaceDetailSheet::closeEvent(QCloseEvent* event)
{
    // Closed by the window system: the same as the close button, once.
    finish(m_onClose);
    QWidget::closeEvent(event);
}

void MarketplaceDetailSheet::finish(const std::function<void()>& callback)
{
    if (m_finished)
        return;
    m_finished = true;
    if (callback)
        callback();
}

QCoro::Task<> MarketplaceDetailSheet::install()
{
    QPointer<MarketplaceDetailSheet> self = this;
    const bool installed = co_await runInstall();
    if (self && installed)
        finish(m_onInstalled);
}

void MarketplaceDetailSheet::refresh()
{
    m_download->setBusy(m_model->isInstalling());
    m_download->setText(m_model->isInstalling() ? QString() : u"下載到本機"_s);
    m_download->setIcon(m_model->isInstalling() ? QIcon() : SymbolIcons::icon(u"arrow.down.to.line"_s));
    m_download->setEnabled(m_model->canInstall());

    QWidget* content = buildDetails();
    if (!content) {
        content = new QWidget;
        auto centred = new QVBoxLayout(content);
        centred->setSpacing(12);
        centred->addStretch();
        const std::optional<QString> failure = m_model->failureMessage();
        if (failure) {
            centred->addWidget(symbolLabel(u"exclamationmark.triangle"_s, kOrange, 32), 0, Qt::AlignHCenter);
            auto message = plainLabel(*failure);
            message->setAlignment(Qt::AlignHCenter);
            message->setContentsMargins(8, 0, 8, 0);
            centred->addWidget(message);
            auto retry = new QPushButton(u"重試"_s);
            connect(retry, &QPushButton::clicked, this, [this] { detachTask(runLoad(), "市集詳情重試"); });
            centred->addWidget(retry, 0, Qt::AlignHCenter);
        } else {
            centred->addWidget(new BusySpinner, 0, Qt::AlignHCenter);
            auto loading = new QLabel(u"載入中…"_s);
            QPalette palette = loading->palette();
            palette.setColor(QPalette::WindowText, secondary(this));
            loading->setPalette(palette);
            centred->addWidget(loading, 0, Qt::AlignHCenter);
        }
        centred->addStretch();
        content->setMinimumHeight(360);
    }
    content->setContentsMargins(16, 12, 16, 12);
    const int scroll = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
    m_scroll->setWidget(content);
    m_scroll->verticalScrollBar()->setValue(scroll);
}

QLabel* MarketplaceDetailSheet::plainLabel(const QString& text, QWidget* parent)
{
    auto label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    return label;
}

QWidget* MarketplaceDetailSheet::symbolIcon(const QString& symbol, const QColor& color, int size)
{
    return symbolLabel(symbol, color, size);
}

QColor MarketplaceDetailSheet::secondaryColor()
{
    return secondary(nullptr);
}

QLabel* MarketplaceDetailSheet::tintedLabel(const QString& text, const QColor& color)
{
    auto label = plainLabel(text);
    label->setWordWrap(false);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QWidget* MarketplaceDetailSheet::captionLabel(const QString& text)
{
    auto label = plainLabel(text);
    scaleFont(label, 0.85);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary(nullptr));
    label->setPalette(palette);
    return label;
}

QWidget* MarketplaceDetailSheet::coverLabel(const QImage& image, int maxHeight)
{
    const int width = 460 - 32;
    QPixmap pixmap = QPixmap::fromImage(image).scaled(QSize(width, maxHeight), Qt::KeepAspectRatio,
                                                      Qt::SmoothTransformation);
    auto label = new QLabel;
    label->setPixmap(rounded(pixmap, 8));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

QWidget* MarketplaceDetailSheet::titleRow(const QString& symbol, const QString& title)
{
    auto widget = new QWidget;
    auto layout = row(widget, 8);
    layout->addWidget(symbolLabel(symbol, kPurple, 24));
    auto text = plainLabel(title);
    scaleFont(text, 1.4, QFont::DemiBold);
    layout->addWidget(text, 1);
    return widget;
}

QWidget* MarketplaceDetailSheet::ratingLabel(double averageRating, qint64 ratingCount)
{
    auto widget = new QWidget;
    auto layout = row(widget, 4);
    layout->addWidget(symbolLabel(u"star.fill"_s, kYellow, 14));
    if (ratingCount >= 1) {
        auto average = new QLabel(cFormat("%.1f", averageRating));
        scaleFont(average, 1.0, QFont::Medium);
        layout->addWidget(average);
        layout->addSpacing(-4);
        auto count = new QLabel(u" ("_s + QString::asprintf("%lld", static_cast<long long>(ratingCount)) + u" 評分)"_s);
        QPalette palette = count->palette();
        palette.setColor(QPalette::WindowText, secondary(nullptr));
        count->setPalette(palette);
        layout->addWidget(count);
    } else {
        auto none = new QLabel(u"尚無評分"_s);
        QPalette palette = none->palette();
        palette.setColor(QPalette::WindowText, secondary(nullptr));
        none->setPalette(palette);
        layout->addWidget(none);
    }
    return widget;
}

QWidget* MarketplaceDetailSheet::countLabel(const QString& symbol, qint64 count, const QString& suffix)
{
    auto widget = new QWidget;
    auto layout = row(widget, 4);
    layout->addWidget(symbolLabel(symbol, secondary(nullptr), 14));
    auto text = new QLabel(QString::asprintf("%lld", static_cast<long long>(count)) + suffix);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, secondary(nullptr));
    text->setPalette(palette);
    layout->addWidget(text);
    return widget;
}

QWidget* MarketplaceDetailSheet::authorRow(const MarketplaceOwnerDto& owner)
{
    auto widget = new QWidget;
    auto layout = row(widget, 8);
    auto avatar = symbolLabel(u"person.crop.circle.fill"_s, secondary(nullptr), 32);
    layout->addWidget(avatar);
    if (!m_avatar.isNull()) {
        avatar->setPixmap(m_avatar);
    } else if (owner.avatarUrl && !m_avatarRequested) {
        // Fetched once per sheet; the body is rebuilt on every change of the model.
        const QUrl url(*owner.avatarUrl, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) {
            m_avatarRequested = true;
            detachTask(loadAvatar(url, avatar), "頭像下載");
        }
    }
    auto names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(captionLabel(u"作者"_s));
    names->addWidget(plainLabel(owner.displayName));
    layout->addLayout(names, 1);
    return widget;
}

QCoro::Task<> MarketplaceDetailSheet::loadAvatar(QUrl url, QPointer<QLabel> label)
{
    QPointer<MarketplaceDetailSheet> self = this;
    HttpRequest request;
    request.url = std::move(url);
    request.maxResponseBytes = 4 * 1024 * 1024;
    QImage image;
    try {
        image = QImage::fromData((co_await AuthEndpoints::sharedSession().send(std::move(request))).body);
    } catch (const std::exception&) {
        co_return; // the placeholder stays
    }
    if (!self || image.isNull())
        co_return;
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(image).scaled(QSize(32, 32) * ratio, Qt::KeepAspectRatioByExpanding,
                                                      Qt::SmoothTransformation);
    pixmap = pixmap.copy((pixmap.width() - int(32 * ratio)) / 2, (pixmap.height() - int(32 * ratio)) / 2,
                         int(32 * ratio), int(32 * ratio));
    pixmap.setDevicePixelRatio(ratio);
    m_avatar = rounded(pixmap, 16);
    if (label)
        label->setPixmap(m_avatar);
}

QWidget* MarketplaceDetailSheet::descriptionBlock(const QString& description)
{
    auto widget = new QWidget;
    auto layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(captionLabel(u"描述"_s));
    auto text = plainLabel(description);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    return widget;
}

QWidget* MarketplaceDetailSheet::tagsBlock(const QStringList& tags)
{
    auto widget = new QWidget;
    auto layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(captionLabel(u"標籤"_s));
    auto chips = new QWidget;
    auto flow = new FlowLayout(chips, 6);
    for (const QString& tag : tags) {
        auto chip = new QLabel;
        chip->setTextFormat(Qt::PlainText);
        chip->setText(u"# "_s + tag);
        scaleFont(chip, 0.85);
        chip->setContentsMargins(8, 4, 8, 4);
        chip->setStyleSheet(u"background: rgba(128,128,128,0.15); border-radius: 9px;"_s);
        flow->addWidget(chip);
    }
    layout->addWidget(chips);
    return widget;
}

QWidget* MarketplaceDetailSheet::installErrorLabel() const
{
    if (!m_model->installError())
        return nullptr;
    auto label = plainLabel(*m_model->installError());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kRed);
    label->setPalette(palette);
    label->setContentsMargins(0, 4, 0, 0);
    return label;
}

} // namespace orvex
