#include "Orvex/ShareSheets/ShareRouteSheet.h"

#include "Orvex/Inspector/BusySpinner.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/ShareSheets/ShareSheetWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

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
    parts << cFormat("%.0f km/h", route.speed);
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
        parts << (route.totalDistanceMeters < 1000 ? cFormat("%.0f m", route.totalDistanceMeters)
                                                   : cFormat("%.2f km", route.totalDistanceMeters / 1000));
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
    : ShareRouteSheet(makeShareModel<ShareRouteViewModel>([&](CategoryService* categories, SharingService* sharing) {
                          return new ShareRouteViewModel(std::move(route), std::move(mode), categories, sharing,
                                                         std::move(renderer));
                      }),
                      std::move(callbacks), parent)
{
}

ShareRouteSheet::ShareRouteSheet(std::shared_ptr<ShareRouteViewModel> viewModel, Callbacks callbacks,
                                 QWidget* parent)
    : ShareSheetFrame(viewModel, callbacks.onUnshared, callbacks.onClose, parent), m_viewModel(std::move(viewModel)),
      m_callbacks(std::move(callbacks))
{
    build();
}

QPushButton* ShareRouteSheet::renderButton() const
{
    return m_render;
}

void ShareRouteSheet::build()
{
    const bool edit = m_viewModel->mode().isEdit();
    m_render = new sharewidgets::BusyButton(u"重新生成截圖"_s, this);
    m_render->setIcon(SymbolIcons::icon(u"camera.viewfinder"_s, palette().color(QPalette::ButtonText), 14));
    buildFrame({edit ? u"編輯雲端分享路線"_s : u"分享路線"_s,
                edit ? u"pencil.and.outline"_s : u"map.circle.fill"_s,
                QSize(720, 760),
                u"雲端記錄會被下架，本地路線資料保留。\n取消後若想重新分享需重新發佈。"_s,
                "取消分享路線",
                true},
               m_render);

    auto coverSection = new QWidget(form());
    auto coverColumn = new QVBoxLayout(coverSection);
    coverColumn->setContentsMargins(0, 0, 0, 0);
    coverColumn->setSpacing(6);
    coverColumn->addWidget(sharewidgets::hintLabel(u"封面截圖（1024×640）"_s, coverSection, 0.9));
    m_cover = new RouteCoverView(coverSection);
    m_cover->setObjectName(u"routeCover"_s);
    coverColumn->addWidget(m_cover);
    static_cast<QVBoxLayout*>(form()->layout())->addWidget(coverSection);

    m_name = addTextRow(u"名稱"_s, true, u"路線名稱"_s);
    addTitleRow(u"標題"_s, u"市集顯示用標題"_s, u"給其他使用者看到的標題；可與名稱不同"_s);
    addCategoryRow();
    addDescriptionRow();
    addTagsRow(u"最多 20 個；例如：步行, 賞景"_s);
    addVisibilityRow();
    auto summary = sharewidgets::hintLabel(routeSummaryText(m_viewModel->route()), form(), 0.9);
    summary->setObjectName(u"routeSummary"_s);
    addRow(u"資訊"_s, false, false, summary);

    connect(m_name, &QLineEdit::textEdited, m_viewModel.get(), &ShareRouteViewModel::setName);
    connect(m_render, &QPushButton::clicked, this, [this] { detach(m_viewModel->renderCover(), "路線截圖"); });
    // A new route needs its picture before it can be published, so the render starts with the loads.
    if (!edit) {
        auto model = m_viewModel;
        m_loadAtStart = [model] { return model->renderCover(); };
    }
    finishForm();
}

void ShareRouteSheet::submit()
{
    if (!m_primary->isEnabled())
        return;
    detachTask(submitAndReport(m_viewModel, m_callbacks.onPublished), "分享路線");
}

void ShareRouteSheet::sync()
{
    const ShareRouteViewModel& model = *m_viewModel;
    static_cast<RouteCoverView*>(m_cover)->set(model.coverImagePreview(), model.isRenderingCover(), model.coverError());
    if (m_name->text() != model.name())
        m_name->setText(model.name());
    m_render->setBusy(model.isRenderingCover());
    m_render->setEnabled(!model.isRenderingCover() && !model.isSubmitting() && !model.isUnsharing());
}

} // namespace orvex
