#include "Orvex/Marketplace/MarketplaceRouteDetailSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

QLabel* flagChip(const QString& text, const QColor& color)
{
    auto chip = new QLabel(text);
    QFont font = chip->font();
    font.setPointSizeF(font.pointSizeF() * 0.8);
    chip->setFont(font);
    chip->setContentsMargins(8, 3, 8, 3);
    chip->setStyleSheet(u"background: rgba(%1,%2,%3,0.18); color: %4; border-radius: 8px;"_s.arg(color.red())
                            .arg(color.green())
                            .arg(color.blue())
                            .arg(color.name()));
    return chip;
}

} // namespace

MarketplaceRouteDetailSheet::MarketplaceRouteDetailSheet(MarketplaceRouteDetailViewModel* viewModel,
                                                         std::function<void()> onInstalled,
                                                         std::function<void()> onClose, QWidget* parent)
    : MarketplaceDetailSheet(viewModel,
                             {u"路線詳情"_s, u"下載這條路線到本機"_s, u"community/route/"_s + viewModel->routeId(),
                              QSize(460, 580)},
                             std::move(onInstalled), std::move(onClose), parent),
      m_viewModel(viewModel)
{
}

QCoro::Task<> MarketplaceRouteDetailSheet::runLoad()
{
    return m_viewModel->load();
}

QCoro::Task<bool> MarketplaceRouteDetailSheet::runInstall()
{
    return m_viewModel->install();
}

QWidget* MarketplaceRouteDetailSheet::buildDetails()
{
    const auto& state = m_viewModel->loadState();
    if (!state.detail || state.state != MarketplaceRouteDetailViewModel::LoadState::Case::loaded)
        return nullptr;
    const MarketplaceRouteDetailDto& route = *state.detail;
    const QColor secondary = secondaryColor();
    auto content = new QWidget;
    auto column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    if (m_viewModel->coverPreview())
        column->addWidget(coverLabel(*m_viewModel->coverPreview(), 200));
    column->addWidget(titleRow(u"point.topleft.down.to.point.bottomright.curvepath"_s, route.title));

    auto counters = new QHBoxLayout;
    counters->setSpacing(12);
    counters->addWidget(ratingLabel(route.averageRating, route.ratingCount));
    counters->addWidget(countLabel(u"arrow.down.circle"_s, route.installCount, u" 次下載"_s));
    counters->addWidget(countLabel(u"eye"_s, route.viewCount, u" 次瀏覽"_s));
    counters->addStretch();
    column->addLayout(counters);

    column->addWidget(authorRow(route.owner));
    if (!route.description.isEmpty())
        column->addWidget(descriptionBlock(route.description));

    auto overview = new QVBoxLayout;
    overview->setSpacing(6);
    overview->addWidget(captionLabel(u"路線概覽"_s));
    auto facts = new QHBoxLayout;
    facts->setSpacing(10);
    const auto mode = routeoverview::modeText(route.movementMode);
    facts->addWidget(tintedLabel(mode.symbol + u' ' + mode.label, palette().color(QPalette::WindowText)));
    facts->addWidget(tintedLabel(u"速度 "_s + routeoverview::speedText(route.speed) + u" km/h"_s, secondary));
    facts->addWidget(tintedLabel(u"·"_s, secondary));
    facts->addWidget(tintedLabel(
        u"航點 "_s + QString::asprintf("%lld", static_cast<long long>(routeoverview::waypointCount(route))), secondary));
    facts->addWidget(tintedLabel(u"·"_s, secondary));
    facts->addWidget(
        tintedLabel(u"總長 "_s + routeoverview::lengthText(routeoverview::lengthMeters(route)), secondary));
    facts->addStretch();
    overview->addLayout(facts);
    auto flags = new QHBoxLayout;
    flags->setSpacing(6);
    if (route.isLooping)
        flags->addWidget(flagChip(u"環狀"_s, QColor(0, 122, 255)));
    if (route.isReversed)
        flags->addWidget(flagChip(u"反向"_s, QColor(88, 86, 214)));
    if (route.isReturnToStart)
        flags->addWidget(flagChip(u"回到起點"_s, QColor(48, 176, 199)));
    flags->addStretch();
    overview->addLayout(flags);
    column->addLayout(overview);

    if (!route.tags.isEmpty())
        column->addWidget(tagsBlock(route.tags));

    if (!route.waypoints.isEmpty()) {
        auto start = new QHBoxLayout;
        start->setSpacing(6);
        start->addWidget(symbolIcon(u"flag.fill"_s, QColor(52, 199, 89), 14));
        start->addWidget(captionLabel(u"起點："_s));
        const auto& first = route.waypoints.first();
        auto coordinates = plainLabel(QString::asprintf("%.6f, %.6f", first.latitude, first.longitude));
        coordinates->setFont(QFont(u"monospace"_s, coordinates->font().pointSize() - 1));
        coordinates->setTextInteractionFlags(Qt::TextSelectableByMouse);
        start->addWidget(coordinates, 1);
        column->addLayout(start);
    }

    if (QWidget* error = installErrorLabel())
        column->addWidget(error);
    // The spare height goes below the details, never between their rows.
    column->addStretch(1);
    return content;
}

} // namespace orvex
